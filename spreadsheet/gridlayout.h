// Worksheet grid layout: a sheet grid node (node type 10, its record a
// SheetGrid, spreadsheet/sheetgrid.h) becomes one cell grid item
// (graphics/cellgrid.h) with the cell fills and the horizontal, vertical
// and slanted border lines, and the text of every cell is laid out beside
// it, aligned, wrapped, spilled into free neighbours, rotated or clipped.
//
// All lengths are 16.16 layout units. The grid's top is at y 0 and its
// rows run toward negative y; its left edge is the left limit of the
// current line (a right-to-left sheet is mirrored about its own middle).
// The grid item goes to the front of layer 0 of the box's layer list and
// the text items join the box's layer list; the line's left limit then
// moves to the item's right edge. Layout reaches GridLayout_run through
// the routine that Excel_installGridLayout puts on the engine context.
#pragma once

#include <cstdint>

#include "core/geom/geom.h"

struct EngineContext;
struct Edr_Node;
struct Edr_Style;
struct ExcelCell;
struct ExcelCellEdit;
struct GridFillList;
struct GridLineList;
struct GridMergedRows;
struct InternNode;
struct LayerList;
struct LayoutBox;
struct Matrix;
struct SheetGrid;
struct StyleRule;

enum : int32_t {
    GridLayout_textInset = 1747,                // room kept free on each side of a cell's text
    GridLayout_lineWidth = 1638,                // a straight border line
    GridLayout_slantWidth = 819,                // a slanted border line
    GridLayout_openRight = 0x1FFFFFFF,          // a text limit that does not bind on the right
    GridLayout_openLeft = int32_t(0xE0000000u), // likewise on the left
    GridLayout_lineKindDouble = 6,              // doubles the line width
};

// The engine keywords of cell alignment.
enum : uint32_t {
    GridLayout_kwCentreAcross = 170, // centre across the selection
    GridLayout_kwStart = 171,        // the start side
    GridLayout_kwFill = 196,         // repeated to fill the cell
    GridLayout_propRotation = 144,   // the text's rotation in whole degrees
    GridLayout_angleStacked = 255,   // rotation value of text stacked one character under another
};

// The style words that place a cell format's text, read from the layout's
// style set under the format's rule: the same for every cell of the
// format, so read once a layout and kept (rule null: not read yet).
struct GridFormatWords {
    const StyleRule *rule; // the override rule they were read under
    const Matrix *rotation;
    uint32_t textAlign; // the keywords as the style gives them (0: none)
    uint32_t verticalAnchor;
    uint32_t whiteSpace;
    int32_t angle;
    int32_t indent;
    uint32_t hasAngle;
    uint32_t hasIndent;
};

// The state of one layout of a grid, freed at its end.
// A vertical grid line (column line, the x of that column's left edge)
// hidden in one row by text that runs over it.
struct GridCoveredLine {
    uint32_t column;
    uint32_t row;
};

struct GridLayoutCtx {
    SheetGrid *grid;
    Edr_Node *node;
    LayoutBox *box;
    Edr_Style *style;                // the node's style set, retained
    const StyleRule *savedOverrides; // the set's own override rule, restored at the end
    InternNode **formats;            // one interned text format per cell format (or null)
    // The placement words of each cell format (formatCount entries, in the
    // block of formats; null without formats).
    GridFormatWords *formatWords;
    InternNode *plainFormat; // the node's own text format, for formats without a rule
    uint32_t formatCount;
    int32_t originX;
    int32_t height;
    int32_t bottom; // minus the height
    int32_t width;
    int32_t mirror; // right-to-left sheets: width + 2 x origin x
    // The y of the grid's top on the page: 0, or below the room an unpaged
    // page keeps for its header. The grid's own coordinates keep its top
    // at 0; the item and the cell text are moved down by it.
    int32_t originY;
    uint32_t rightToLeft;
    GridFillList *fills; // owned until the grid item takes them
    GridLineList *lines;
    // The vertical lines that text spilling into empty neighbours covers:
    // {column line, row} pairs, left out when the lines are built.
    GridCoveredLine *covered;
    uint32_t coveredCount;
    uint32_t coveredCapacity;
    // The first value (the grid's pending edits, sorted by cell) not before
    // the cell being laid out: cells come in row and column order.
    const ExcelCellEdit *valueCursor;
    // The first of the grid's loaded values not before the cell being laid
    // out, likewise.
    uint32_t loadedCursor;
    // The left edge of every column, and the right edge of the last, from
    // the grid's left (column count + 1 entries; null when the grid has no
    // column widths): the width of any run of columns is one difference.
    int64_t *columnLefts;
    // The merged ranges' first and last columns by the rows they hold,
    // for the room spilled text has (null: none, or looked through one
    // by one).
    GridMergedRows *mergedRows;
    // Scratch records used again from cell to cell instead of made and
    // freed for each of tens of thousands of cells: the text node a cell's
    // items are made for (lending the cell's characters), the layer list
    // of the cell's items and that of the line being placed. Each is empty
    // between cells.
    Edr_Node *textNode;
    LayerList *cellItems;
    LayerList *lineItems;
};

// Where and how a cell's text goes: the text box {left, right, top,
// bottom}, the clip box, the alignments, the rotation (0: none) and its
// matrix, whether lines wrap.
struct GridTextPlacement {
    int32_t box[4];
    int32_t clip[4];
    uint32_t horizontal;
    uint32_t vertical;
    int32_t angle;
    const Matrix *rotation;
    uint32_t wraps;
    uint32_t stacked; // 1: one character under the other, level, clipped to the cell
    uint32_t shrinks; // 1: level text that shrinks to fit its cell (no spill)
};

// *out = a new context over the node's grid, with the node's style set
// retained, an empty fill list and line lists. 0, 1 when out of memory,
// 8 when the node holds no grid.
[[nodiscard]] int GridLayout_create(GridLayoutCtx **out, Edr_Node *node, Edr_Style *style,
                                    LayoutBox *box);
// Releases the style set and the text formats and, when failed is 1, the
// fill list and line lists; then the context. Null is ignored.
void GridLayout_free(GridLayoutCtx *ctx, int failed);
// Interns one text format per cell format that has a style rule, and the
// node's own for cells whose format has none.
[[nodiscard]] int GridLayout_loadFonts(GridLayoutCtx *ctx);
// The corners of the rectangle of rows firstRow..lastRow and columns
// firstColumn..lastColumn (indexes clamped to the last row and column),
// mirrored on a right-to-left sheet.
void GridLayout_cellRect(const GridLayoutCtx *ctx, uint32_t firstRow, uint32_t firstColumn,
                         uint32_t lastRow, uint32_t lastColumn, Point *topLeft, Point *bottomRight);
// The fills, the cells' text, the horizontal and the vertical lines, and
// the grid item with them. 0 or an error.
[[nodiscard]] int GridLayout_buildFills(GridLayoutCtx *ctx);
[[nodiscard]] int GridLayout_layoutCells(GridLayoutCtx *ctx);
[[nodiscard]] int GridLayout_buildLines(GridLayoutCtx *ctx);
[[nodiscard]] int GridLayout_buildEdgeLines(GridLayoutCtx *ctx);
[[nodiscard]] int GridLayout_emit(GridLayoutCtx *ctx);
// Lays out the sheet grid node under its style set into box; a node
// without a grid places nothing (0). 0 or an error.
[[nodiscard]] int GridLayout_run(LayoutBox *box, Edr_Node *node, Edr_Style *style);
// Installs GridLayout_run as the grid node layout that layout calls, in the
// document layer's record (again is harmless). 0; 16 for a null context; 1
// when the record cannot be made.
[[nodiscard]] int Excel_installGridLayout(EngineContext *context);
// The spreadsheet's setting word, in the spreadsheet's record (SheetState):
// one word, zero when made, made with the engine's modules and freed with
// them. Excel_createSettingWord makes the record when there is none: 0
// (also when it exists); 1 without memory; 16 for a null context.
// Excel_freeSettingWord accepts a context without the record.
// Excel_settingWord reads the word: 0 when there is none.
[[nodiscard]] int Excel_createSettingWord(EngineContext *context);
void Excel_freeSettingWord(EngineContext *context);
uint32_t Excel_settingWord(const EngineContext *context);
// The text placement of cell index under the context's style set (already
// pointed at the cell's format).
void GridLayout_placeText(const GridLayoutCtx *ctx, uint32_t index, GridTextPlacement *out);
// The palette colour of an index; 57 and above read entry 0.
uint32_t GridLayout_colour(const SheetGrid *grid, uint32_t index);

// The sideways shift of a cell edge of the length whose text is turned by
// the angle in degrees: 0 for 0 and outside -89..89, else
// -(length x tan(angle -+ 90)) / 65536.
int32_t Fixed_shearForAngle(int32_t length, int32_t degrees);
