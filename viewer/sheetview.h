// Spreadsheet editing in the viewer: the current cell and its frame, moves
// by keys and typed references, rows and columns inserted and deleted, and
// the cell editor's round trip (celledit.h) through the edit-mode record's
// handler slots.
//
// The viewer keeps one SheetEditState (FvViewer::sheetEdit), made by
// Excel_View_attach and freed at teardown. The sheet being edited is the
// grid record of the shown page: the n-th grid record node of the document
// for page n.
#pragma once

#include <cstdint>

#include "core/geom/geom.h"
#include "core/geom/rect.h"

struct Edr_Doc;
struct EngineInstance;
struct FvViewer;
struct SheetGrid;
struct EditModeRecord;

// One record per page of a shown spreadsheet.
struct SheetPageRecord {
    uint32_t index;
};

struct SheetCurrentCell {
    SheetGrid *sheet; // the grid of the current cell (lent by the tree)
    uint32_t hasCell;
    uint32_t row;
    uint32_t column;
    uint32_t range[4]; // selected range: first column, first row, last column, last row
    Rect rect;         // the cell's rectangle on its page
    uint32_t selected;
};

struct SheetEditState {
    SheetPageRecord *pages; // owned
    uint32_t pageCount;
    SheetCurrentCell current;
    uint32_t keyHooked; // 1: Excel_View_keyHook is on the key view
};

// The rectangle of a cell in grid units (the merged range holding it when
// there is one; columns mirrored on a right-to-left grid). 0; 16 outside
// the sheet or without metrics.
[[nodiscard]] int Excel_View_cellRect(const SheetGrid *grid, uint32_t row, uint32_t column,
                                      Rect *out);
// Pages put y upward (a row lies below the grid's top at a lower y) and
// place the grid's left edge at the laid-out left limit of its line, not
// at the page's left. origin is the grid's top-left corner on the page.
// The cell under a page point: the point is taken to grid units (x right
// of the left edge, y down from the top) and looked up; non-zero when no
// cell lies there.
[[nodiscard]] int Excel_View_cellAtPagePoint(const SheetGrid *grid, const Point *origin,
                                             const Point *page, uint32_t *row, uint32_t *column);
// The rectangle of a cell on the page (Excel_View_cellRect placed at
// origin, y upward; corners ordered). 0; 16 outside the sheet or without
// metrics.
[[nodiscard]] int Excel_View_cellPageRect(const SheetGrid *grid, const Point *origin, uint32_t row,
                                          uint32_t column, Rect *out);
// The top-left corner on page index of doc of the laid-out grid (read from
// the grid's display item on the page's views), else where its last
// layout left it in its own box.
void Excel_View_gridOrigin(Edr_Doc *doc, int32_t index, const SheetGrid *grid, Point *origin);
// One move from (*row, *column) by (dcol, drow): steps while the position
// stays inside the sheet and, when the start lay in a merged range, until
// the position leaves it (a right-to-left grid reverses the column step).
void Excel_View_stepCell(const SheetGrid *grid, uint32_t *row, uint32_t *column, int32_t dcol,
                         int32_t drow);

struct EngineContext;
struct StyleRule;

// Layout's text measuring for the cells of a sheet, the argument of an
// ExcelMeasurer (spreadsheet/reader/sheetstyle.h): the engine and the
// document whose layout cache holds the fonts, and a style set of that
// document that each cell's rule overrides while it is measured.
struct SheetTextMeasure {
    EngineContext *context;
    Edr_Doc *document;
    struct Edr_Style *style;
};
// Measures a cell text in a rule's font the way layout lays it out: the text
// format of the set under the rule (Layout_textFormat), the extent of each line
// (lines end at line feeds; TextRun_measureFit) and one line height of the
// format's ascent and descent per line. A rule-less text takes the set's own
// format. 0, Res_missingArgument for null arguments, or layout's error.
[[nodiscard]] int Excel_View_measureText(void *arg, const StyleRule *rule, const char16_t *text,
                                         int32_t *width, int32_t *height);

// The current-cell operations behind the handler slots (notification
// codes through App_notifyHost).
void Excel_View_moveCell(FvViewer *viewer, int32_t dcol, int32_t drow);
// Tells the host once (notification 4099) that a recalculation of the
// document's workbook met a circular reference: the workbook's
// circular-reference word, reached through the document's grid-record
// finder, is taken and cleared. Takes the document's write lock (the
// caller holds no tree lock).
void Excel_CellEdit_checkCircular(FvViewer *viewer, Edr_Doc *doc);
// Looks for circles of references among the formulas of every sheet of
// the shown spreadsheet (without evaluating them), recording one in the
// workbook, then reports it as Excel_CellEdit_checkCircular does.
void Excel_Doc_checkFormulas(FvViewer *viewer);
// The key hook of spreadsheet editing: while a current cell is selected
// in edit mode and the contents editor is closed, the arrow keys (press
// and repeat) move the current cell, as the host's arrows do. 1 when it
// took the key.
struct FvView;
int Excel_View_keyHook(FvView *view, int32_t key, int32_t repeatCount, int isRelease);
[[nodiscard]] int Excel_View_showCurrentCell(FvViewer *viewer, int redraw);
void Excel_View_detach(FvViewer *viewer);

// Edit mode of spreadsheets (type code 228). Attaching gives the viewer its spreadsheet
// edit state (1, also when it has one already; 0 on failure), with the key
// hook on the viewer's key view and its listener and teardown; the other
// three fill the edit-mode record for a shown spreadsheet: the cell rules'
// font names, the handlers of the cell editor, the defaults and the
// workbook palette (56 entries as 0xRRGGBBAA), and then a check of the
// workbook's formulas for circles (Excel_Doc_checkFormulas).
int Excel_View_attach(FvViewer *viewer);
void Excel_Doc_fontList(FvViewer *viewer, EditModeRecord *record);
void Excel_View_installHandlers(FvViewer *viewer, EditModeRecord *record);
void Excel_Edit_init(FvViewer *viewer, EditModeRecord *record);
