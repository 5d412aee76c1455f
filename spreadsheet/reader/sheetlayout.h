// Sheet layout: a worksheet's load-time store turned into the sheet grid
// (spreadsheet/sheetgrid.h) that the page of the sheet carries: row and
// column geometry, border lines, cell entries with their display texts
// and style rules, merged ranges and formulas.
#pragma once

#include <cstdint>

struct ExcelLoad;
struct ExcelLoadSheet;
struct ExcelSheetEntry;
struct SheetGrid;
struct SheetMetrics;

enum : int {
    Excel_errEmptySheet = 12558, // nothing to lay out (not a failure of the load)
    Excel_errBorderCell = 12560,
    Excel_errNoDefaultFont = 12562,
};

enum : uint32_t {
    Excel_minLayoutRows = 30,
    Excel_minLayoutColumns = 10,
    Excel_defaultRawWidth = 2048, // 8 characters in 1/256 character
    Excel_gridLineStyle = 14,     // the ordinary grid line
    Excel_gridLineColour = 15,    // its palette slot
};

// The laid-out extent: rows at least 30 and the used row limit; columns at
// least 10 and the widest row's slot count.
void Excel_sheetExtent(const ExcelLoadSheet *sheet, uint32_t *rows, uint32_t *columns);

// A new metrics record for the sheet: column scale 506 x the points of
// XF 15's font, raw widths (beyond the used columns the width of the
// last column-information record over the column, else the sheet's
// default width), cumulative row positions (16.16 twentieths of a point / 1440;
// rows beyond the used ones take the sheet's default row height), column
// widths scale x raw / 256 + 3494. 0;
// 12558 for an empty sheet; 12562 when XF 15 or its font is missing or the
// scale is 0; 1; 16.
[[nodiscard]] int Excel_gridCreate(const ExcelLoad *load, const ExcelLoadSheet *sheet,
                                   SheetMetrics **out);

// The modes of a worksheet layout: as the workbook loads, or again later
// (1 and 2), when the new layout takes the place of the sheet's earlier one.
enum : uint32_t {
    Excel_layoutLoad = 0,
    Excel_layoutAgain = 1,
    Excel_layoutLater = 2,
};

// Lays one worksheet out into a new grid (*out, freed with
// Excel_gridLayoutFree) that keeps the workbook record through a worksheet
// item, whose word becomes mode + 1. Mode 0 adds the item; modes 1 and 2
// put it in the place of the workbook's worksheet item of the same name
// (added when there is none): the old item's records and drawing pass to
// the new one when the sheet has none of its own, and the old grid lets go
// of the workbook (its caller frees it). 0 with *out null for an empty
// sheet; 8 for a mode other than 0, 1 or 2; 1; 16; the errors of
// Excel_gridCreate.
[[nodiscard]] int Excel_sheetLayout(ExcelLoad *load, ExcelSheetEntry *entry, SheetGrid **out,
                                    uint32_t mode);

enum : uint32_t {
    Excel_notMerged = 0xFFFF, // Excel_mergedIndex of a cell outside every merged range
};

// The rows and columns the sheet really holds (last + 1 of each): cells
// with a value or a visible format (a fill or a border), whole-row formats
// that show, merged ranges, notes and hyperlinks. Empty cells of plain
// formats past them (whole rows of them, formatted column slots) are not
// shown. 0 and 0 for a sheet that holds nothing.
void Excel_heldExtent(const ExcelLoad *load, const ExcelLoadSheet *sheet, uint32_t *rows,
                      uint32_t *columns);

// The index of the merged range holding (row, column), or Excel_notMerged.
uint32_t Excel_mergedIndex(const struct ExcelRange *ranges, uint32_t count, uint32_t row,
                           uint32_t column);

// One cell of a border line before it is compressed into segments: its
// line style (0 none) and colour slot.
struct ExcelLineCell {
    uint8_t style;
    uint8_t colour;
};
struct GridEdgeList;
// Run-length compresses count cells of a line into the list's segments
// (equal neighbours share one segment), replacing what the list held. 0;
// 1 when memory runs out (the list is unchanged).
[[nodiscard]] int Excel_borderLineSet(const ExcelLineCell *cells, uint32_t count,
                                      GridEdgeList *list);

// Expands a border line's segments into a new cell array of *count cells
// (freed with Mem_free): direction Excel_verticalLines takes vertical line
// `line` (left of column `line`) spanning the rows, any other direction
// horizontal line `line` (above row `line`) spanning the columns. Cells
// that no segment covers have no line. 0; 16 without a grid, its edge
// lists or an out pointer; 14 for a line beyond the grid; 1.
enum : uint32_t {
    Excel_verticalLines = 2,
};
[[nodiscard]] int Excel_borderLineGet(const SheetGrid *grid, uint32_t line, uint32_t direction,
                                      ExcelLineCell **cells, uint32_t *count);
// Takes the line off cells first to last (inclusive) of an expanded line
// of count cells. 0; 12560 when a cell of that span is missing (past the
// line's end, or first after last).
[[nodiscard]] int Excel_borderLineClear(ExcelLineCell *cells, uint32_t count, uint32_t first,
                                        uint32_t last);
// Sets every cell of an expanded line to the ordinary grid line (style 14
// in colour slot 15).
void Excel_borderLineDefault(ExcelLineCell *cells, uint32_t count);
// Gives every line of one direction (Excel_verticalLines, else the
// horizontal lines) that has no segment one ordinary grid line segment
// over all its cells. 0; 16 without a grid; 1 (lines done so far keep
// their segment).
[[nodiscard]] int Excel_borderLinesEnsure(SheetGrid *grid, uint32_t direction);
// Takes the lines inside a merged range off the grid: the horizontal lines
// between its rows over its columns and the vertical lines between its
// columns over its rows (the range is clipped to the grid). Between lines
// it yields on the load's task and stops with 48 when asked to. 0; 16
// without a grid; 1 (the lines done so far stay cleared).
[[nodiscard]] int Excel_clearMergedBorders(const ExcelLoad *load, SheetGrid *grid,
                                           uint32_t firstRow, uint32_t firstColumn,
                                           uint32_t lastRow, uint32_t lastColumn);

// Builds the grid's border lines from the cells' XFs: each line between
// two cells takes the border of the cell after it, else that of the cell
// before it, else the ordinary grid line (no line beside a filled cell);
// lines inside merged ranges are not drawn; past the rows' slots the line
// is that of two default cells. Yields between lines. 0; 1; 48 when the
// job is asked to stop.
[[nodiscard]] int Excel_buildBorders(const ExcelLoad *load, const ExcelLoadSheet *sheet,
                                     SheetGrid *grid);

struct ExcelRuleTable;
// Builds the grid's cell entries: the values go to the value table, each
// cell with an XF gets an entry with its display text (a shared string
// without runs is referenced, other texts copied) and its style rule from
// the rule table, and the merged ranges become the grid's merged-range
// array. Yields before each cell. 0; 1; 48 when the job is asked to stop;
// the errors of the display text.
[[nodiscard]] int Excel_buildCells(ExcelLoad *load, const ExcelLoadSheet *sheet, SheetGrid *grid,
                                   ExcelRuleTable *rules);

struct ExcelRow;
// The rotation pair of a cell whose text is turned by other than a right
// angle: {its own angle, the next cell's angle in the row or its own when
// that one is upright}, a new two-entry block (Mem_free). Null for an
// upright or right-angled cell, or when memory runs out.
int16_t *Excel_cellRotations(const ExcelLoad *load, const ExcelRow *row, uint32_t column);

// Where the sheet's window options hide grid lines: segments of the
// ordinary grid line on the top edge take colour slot 1; on every other
// line they become style 0 (no line).
void Excel_hideGridLines(SheetGrid *grid);

struct ExcelCell;
struct TaggedRecord;

// Registers a copy of data (size bytes) for the cell range under handler
// in the grid's tagged lists (TaggedList_append on them). 0; 8 without a
// grid; 1 when memory runs out.
[[nodiscard]] int Excel_rangeHandlerAdd(SheetGrid *grid, void (*handler)(TaggedRecord *),
                                        uint32_t firstRow, uint32_t firstColumn, uint32_t lastRow,
                                        uint32_t lastColumn, const void *data, uint32_t size);

// The note handler's tag: a note's record holds {object id, record
// position, drawing}; nothing to dispose.
void Excel_noteTag(TaggedRecord *record);

// A note registered over its cell.
struct ExcelNoteData {
    uint32_t objectId;
    uint32_t position;
    void *drawing;
};

// The index-th cell entry of the grid, counting a text centred across the
// selection (XF alignment 6) with the empty entries of the same XF that
// follow it in its row as one; null beyond the count.
const ExcelCell *Excel_cellEntryAt(const SheetGrid *grid, uint32_t index);
