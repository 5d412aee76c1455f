// Spreadsheet editing in the viewer (see sheetview.h): the eight handler
// slots of the edit-mode record for spreadsheets (type code 228), the
// current cell, and the viewer's events for the spreadsheet state.
//
// The grid is read under the document's read lock and changed under its
// write lock; the lock is released before the relayout is queued.
#include "viewer/sheetview.h"

#include <algorithm>
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "core/text/charset.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "core/time/localeset.h"
#include "core/time/locale.h"
#include "spreadsheet/edit/celledit.h"
#include "document/edit/editdata.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "fonts/textrun.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "graphics/rectlist.h"
#include "platform/api/app.h"
#include "platform/api/appqueue.h"
#include "platform/api/editing.h"
#include "viewer/api/editing.h"
#include "viewer/api/forward.h"
#include "viewer/api/textedit.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/formula/formulatext.h"
#include "spreadsheet/reader/hyperlink.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/sheetstyle.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetedit.h"
#include "spreadsheet/sheetgrid.h"
#include "viewer/display/viewerstate.h"
#include "viewer/pageview/docview.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/api/keys.h"
#include "viewer/navigate.h"
#include "viewer/select/highlight.h"
#include "viewer/view.h"
#include "viewer/viewer.h"
#include "viewer/zoompan.h"
#include "core/container/obj.h"
#include "document/edr/pageview.h"
#include "graphics/cellgrid.h"
#include "graphics/pagerec.h"

namespace {

// The sheet's words of the edit-mode report (words 2 to 7 of the record the
// host reads): word 2 bit 0x20, a press held on a cell of an editable
// workbook selects it; word 3 non-zero, the document is a spreadsheet (Go
// to cell, "*.xls" saves).
constexpr uint32_t sheetDefaults[6] = {0x20, 1, 0, 0, 0, 0};
constexpr int32_t hostOutOfMemory = 0x10006;
constexpr int32_t requestLayoutFailed = 0x10019; // the host request on a failed layout pass
constexpr int32_t requestPassedOn = 4096;        // the host request code 42 is passed on as

FvViewer *viewerOf(EngineInstance *instance)
{
    return Fv_fromApp(instance);
}

SheetEditState *stateOf(FvViewer *viewer)
{
    return viewer ? viewer->sheetEdit : nullptr;
}

// The view that keys are dispatched to, or null.
FvView *keyViewOf(FvViewer *viewer)
{
    return viewer ? Viewer_keyView(viewer->context) : nullptr;
}

void notify(FvViewer *viewer, int32_t code)
{
    App_notifyHost(viewer, code);
}

EngineInstance *sheetViewInstanceOf(FvViewer *viewer)
{
    return viewer && viewer->context ? viewer->context->instance : nullptr;
}

// Reports an engine error: 1 when something was reported.
int Excel_CellEdit_reportError(FvViewer *viewer, int code)
{
    int32_t notice = 0, host = 0;
    Excel_CellEdit_errorReport(code, &notice, &host);
    if (notice)
        notify(viewer, notice);
    else if (host)
        App_reportError(sheetViewInstanceOf(viewer), host, 0);
    return code ? 1 : 0;
}

// The n-th grid record node in document order (read lock held).
SheetGrid *nthGrid(Edr_Node *node, uint32_t *n)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_grid) {
            if ((*n)-- == 0)
                return static_cast<SheetGrid *>(
                    static_cast<Edr_GridNode *>(Edr_Node_payload(c))->record);
        } else if (Edr_Node_type(c) == Edr_NodeType_group) {
            if (SheetGrid *g = nthGrid(c, n))
                return g;
        }
    }
    return nullptr;
}

// The page position of the display item in the chain that draws grid,
// moved by dx, dy.
bool gridItemIn(ObjHeader *items, const SheetGrid *grid, int64_t dx, int64_t dy, Point *out)
{
    for (ObjHeader *o = items; o; o = Obj_next(o)) {
        if (!CellGrid_part(o) || !o->node || Edr_Node_type(o->node) != Edr_NodeType_grid)
            continue;
        const Edr_GridNode *g = static_cast<const Edr_GridNode *>(Edr_Node_payload(o->node));
        if (!g || g->record != grid)
            continue;
        out->x = int32_t(std::clamp<int64_t>(dx + o->origin[0], INT32_MIN, INT32_MAX));
        out->y = int32_t(std::clamp<int64_t>(dy + o->origin[1], INT32_MIN, INT32_MAX));
        return true;
    }
    return false;
}

// The same over a chain of page views as highlights place their runs: a
// leaf's items at the leaf's origin, a group's children in turn.
bool gridItemInViews(const PageView *view, const SheetGrid *grid, Point *out)
{
    for (const PageView *v = view; v; v = v->next) {
        if (v->kind == PageView_group && gridItemInViews(v->firstChild, grid, out))
            return true;
        if (v->kind == PageView_leaf && gridItemIn(v->items, grid, v->origin[0], v->origin[1], out))
            return true;
    }
    return false;
}

// The same over a page: its views, else the display items of its laid-out
// pieces.
bool gridItemOnPage(const Edr_PageEntry *entry, const SheetGrid *grid, Point *out)
{
    if (entry->views)
        return gridItemInViews(entry->views, grid, out);
    for (const Edr_PageRec *p = entry->rec; p; p = p->nextRec)
        if (p->buildState == Edr_PageBuild_ready && gridItemIn(p->objects, grid, 0, 0, out))
            return true;
    return false;
}

// The shown document, its page index and that page's grid.
bool currentSheet(FvViewer *viewer, Edr_Doc **doc, int32_t *index, SheetGrid **grid)
{
    *doc = nullptr;
    *index = -1;
    *grid = nullptr;
    if (!viewer || !viewer->page || !viewer->page->pageView ||
        !Edr_Fwd_findSubdocPage(viewer->page->pageView, doc, index) || !*doc || *index < 0)
        return false;
    Edr_Doc_readLock(*doc);
    uint32_t n = uint32_t(*index);
    Edr_Node *root = (*doc)->root;
    *grid = root ? nthGrid(root, &n) : nullptr;
    Edr_Doc_readUnlock(*doc);
    return *grid != nullptr;
}

// The edit-mode record when the cells can be worked on: the viewer has one
// and an edit state, and the contents editor is not open. Otherwise null,
// with App_noticeNoRecord or, for an open contents editor, busyNotice
// reported.
EditModeRecord *cellRecord(FvViewer *viewer, int32_t busyNotice)
{
    EditModeRecord *record = viewer ? viewer->editMode : nullptr;
    if (!record || !stateOf(viewer)) {
        notify(viewer, App_noticeNoRecord);
        return nullptr;
    }
    if (record->contentsEditing) {
        notify(viewer, busyNotice);
        return nullptr;
    }
    return record;
}

// What the cell operations work on: the edit state with its current cell
// and the shown sheet (document, page index and grid).
struct CellSheet {
    SheetEditState *state;
    Edr_Doc *doc;
    int32_t index;
    SheetGrid *grid;
};

// Fills sheet; false when there is no edit state with a current cell or no
// sheet is shown. A current cell belongs to the sheet it was chosen on: on
// another sheet there is none (its row and column name nothing there).
bool currentCellSheet(FvViewer *viewer, CellSheet *sheet)
{
    *sheet = CellSheet{stateOf(viewer), nullptr, -1, nullptr};
    return sheet->state && sheet->state->current.hasCell &&
           currentSheet(viewer, &sheet->doc, &sheet->index, &sheet->grid) &&
           sheet->state->current.sheet == sheet->grid;
}

void setCurrent(SheetCurrentCell &cur, SheetGrid *grid, uint32_t row, uint32_t column)
{
    cur.sheet = grid;
    cur.hasCell = 1;
    cur.row = row;
    cur.column = column;
    uint32_t r = row, c = column;
    const SheetMergedRange *m = Excel_Sheet_findRangeAt(grid, &r, &c);
    cur.range[0] = m ? uint32_t(m->firstColumn) : column;
    cur.range[1] = m ? uint32_t(m->firstRow) : row;
    cur.range[2] = m ? uint32_t(m->lastColumn) : column;
    cur.range[3] = m ? uint32_t(m->lastRow) : row;
}

// A UTF-16 text as a new UTF-8 string ("" for null); null without memory.
char *utf8Of(const char16_t *s)
{
    char *out = nullptr;
    if (!s)
        return Cstr_dup("");
    return Charset_fromUstr(nullptr, s, &out, CharsetCode_utf8) == Res_ok ? out : nullptr;
}

// Gathers the cell (read lock held) into a new record.
int Excel_CellEdit_gather(FvViewer *viewer, SheetGrid *grid, uint32_t row, uint32_t column,
                          CellEdit **out)
{
    *out = nullptr;
    uint32_t r = row, c = column;
    Excel_Sheet_findRangeAt(grid, &r, &c);
    CellEdit *e = Excel_CellEdit_new(r, c);
    if (!e)
        return Res_noMemory;
    e->rowHeight = Excel_Sheet_getRowHeight(grid, r);
    e->columnWidth = Excel_Sheet_getColWidth(grid, c);
    const ExcelCell *cell = Excel_Sheet_cellAt(grid, r, c);
    const ExcelWorkbook *wb = grid->workbook;
    int err = Res_ok;
    if (cell && wb && cell->xf < wb->xfCount) {
        const ExcelXf &xf = wb->xfs[cell->xf];
        e->formatIndex = xf.formatIndex;
        if (xf.format && !(e->formatString = utf8Of(xf.format)))
            err = Res_noMemory;
    }
    const EditModeRecord *record = viewer->editMode;
    const uint32_t *palette = record ? record->report.palette : nullptr;
    uint32_t count = record ? uint32_t(record->report.paletteCount) : 0;
    const SheetFormatTable *formats = grid->formatTable;
    if (cell && formats && formats->rules && cell->rule < formats->count &&
        formats->rules[cell->rule])
        for (StylePropItem *p = StyleRule_firstProp(formats->rules[cell->rule]); p; p = p->next)
            Excel_CellEdit_takeProp(e, &p->value, palette, count);
    // The edit text: a formula as its text; a value the cell was given
    // since loading in its edit format; else the text the cell shows. A
    // formula that cannot be written as text shows its value.
    char *formula = nullptr;
    const SheetFormula *f = Excel_Sheet_findFormula(grid, r, c);
    if (err == Res_ok && f && f->tokens && f->length) {
        int rc = Excel_Formula_toText(viewer->context, f->tokens, f->length, &formula);
        if (rc == Res_noMemory)
            err = rc;
        else if (rc != Res_ok)
            e->formulaReadable = 0;
    }
    ExcelCellEdit *pending = nullptr;
    const char16_t *shown = nullptr;
    uint16_t shownXf = 0;
    uint32_t date1904 = wb && wb->date1904 ? 1 : 0;
    // Dates and times edit in the engine's current language ("ja-jp" puts
    // the year first).
    const LocaleEntry *locale = Locale_getCurrentRow();
    const char *language = locale ? locale->tag : nullptr;
    if (err == Res_ok && formula)
        err = Excel_CellEdit_valueText(viewer->context, nullptr, formula, language, date1904,
                                       &e->text);
    else if (err == Res_ok &&
             Excel_Sheet_getCellEdit(grid, r, c, &pending, &shown, &shownXf) == Res_ok && pending)
        err = Excel_CellEdit_valueText(viewer->context, pending, nullptr, language, date1904,
                                       &e->text);
    else if (err == Res_ok && cell && cell->kind != Excel_cellNoText) {
        // A text in formatting runs edits whole.
        char16_t *whole = nullptr;
        err = Excel_cellJoinText(cell, &whole);
        if (err == Res_ok && !(e->text = utf8Of(whole)))
            err = Res_noMemory;
        Mem_free(whole);
    }
    Mem_free(formula);
    if (err == Res_ok)
        err = Excel_CellEdit_finish(e);
    if (err != Res_ok) {
        Excel_CellEdit_free(e);
        return err;
    }
    *out = e;
    return Res_ok;
}

// The frame of the current cell on its page's views.
int Excel_View_drawCurrentCell(FvViewer *viewer, Edr_Doc *doc, int32_t index, const Rect &rect)
{
    Edr_PageEntry *entry = nullptr;
    int err = Edr_Page_findByIndex(&entry, doc, uint32_t(index), 0);
    if (err != Res_ok)
        return err == Edr_Page_noSuchPage ? Res_ok : err;
    const EditModeRecord *record = viewer->editMode;
    // The settings' colours are 0xRRGGBBAA words, the records' 0xAABBGGRR.
    uint32_t border = Edr_Sel_swapColour(record ? record->borderColour : 0xFF0000FF);
    uint32_t fill = record ? Edr_Sel_swapColour(record->fillColour) : 0;
    int width = record && record->borderWidth ? int(record->borderWidth) : 1;
    for (PageView *v = entry->views; v && err == Res_ok; v = v->next) {
        Select_removeHighlights(v, 1);
        RectList *list = nullptr;
        Path *path = nullptr;
        err = RectList_create(&list);
        if (err == Res_ok)
            err = RectList_add(list, 0, rect.x0, rect.y0, rect.x1, rect.y1);
        if (err == Res_ok)
            err = RectList_toPath(list, &path);
        RectList_destroy(&list);
        if (err == Res_ok && path)
            // The frame's border, filled only when the record gives a fill colour.
            err = Select_addHighlight(viewer->context, v->pageKey, v, nullptr, path, nullptr, width,
                                      border, fill != 0, fill, 1);
    }
    Edr_Page_release(entry, 0);
    return err;
}

void removeFrames(FvViewer *viewer)
{
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    SheetGrid *grid = nullptr;
    if (!currentSheet(viewer, &doc, &index, &grid))
        return;
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_findByIndex(&entry, doc, uint32_t(index), 0) != Res_ok)
        return;
    for (PageView *v = entry->views; v; v = v->next)
        Select_removeHighlights(v, 1);
    Edr_Page_release(entry, 0);
}

// The format string's index in the workbook: an equal one, else the next
// free index from 164. 0, 1 without memory.
int Excel_Book_internFormat(ExcelWorkbook *wb, const char *format, uint32_t *index)
{
    *index = CellEdit_userFormat;
    if (!wb)
        return Res_ok;
    char16_t *wide = nullptr;
    int err = Charset_toUstr(nullptr, format, &wide, CharsetCode_utf8);
    if (err != Res_ok)
        return err;
    int32_t found = Excel_Fmt_findFormat(wb, wide);
    if (found >= 0) {
        *index = uint32_t(found);
        Mem_free(wide);
        return Res_ok;
    }
    uint32_t i = CellEdit_userFormat;
    while (i < wb->formatCount && wb->formats[i])
        i++;
    *index = i;
    return Excel_formatSet(wb, i, wide); // takes the text, also on failure
}

void Excel_CellEdit_markChanged(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    Edr_Node *root = doc->root;
    Edr_Doc_readUnlock(doc);
    if (root)
        // Fails only when asked to stop or when no pass can be scheduled now; the next
        // change schedules one.
        (void)Edr_Node_touch(doc, root);
}

// The format rule the cell at (row, column) is shown in, or null.
const StyleRule *formatRuleAt(const SheetGrid *grid, uint32_t row, uint32_t column)
{
    const ExcelCell *cell = Excel_Sheet_cellAt(grid, row, column);
    const SheetFormatTable *formats = grid->formatTable;
    return cell && formats && formats->rules && cell->rule < formats->count
               ? formats->rules[cell->rule]
               : nullptr;
}

// Builds the style rule of a returned record over the cell's present one
// and makes it the cell's style; the notices of replaced fields are told
// when asked.
int applyCellStyle(FvViewer *viewer, const CellEdit *e, const CellEdit *cur, const CellSheet *sheet,
                   bool tell)
{
    EditModeRecord *record = viewer->editMode;
    StyleRule *rule = nullptr;
    int32_t notices[3];
    uint32_t noticeCount = 0;
    int err = Excel_CellEdit_makeRule(e, cur, formatRuleAt(sheet->grid, cur->row, cur->column),
                                      record->report.palette, uint32_t(record->report.paletteCount),
                                      &rule, notices, &noticeCount);
    for (uint32_t i = 0; tell && i < noticeCount; i++)
        notify(viewer, notices[i]);
    if (err == Res_ok) {
        err = Excel_Sheet_setCellStyle(sheet->grid, cur->row, cur->column, rule);
        if (err == Res_ok)
            rule = nullptr;
    }
    StyleRule_destroy(rule);
    return err;
}

// Applies a returned record to the current cell.
void Excel_CellEdit_apply(FvViewer *viewer, CellEdit *e)
{
    EditModeRecord *record = viewer->editMode;
    CellSheet sheet;
    if (!currentCellSheet(viewer, &sheet)) {
        notify(viewer, App_noticeNoRecord);
        return;
    }
    EngineContext *ctx = viewer->context;
    CellEdit *cur = nullptr;
    Edr_Doc_readLock(sheet.doc);
    int err = Excel_CellEdit_gather(viewer, sheet.grid, sheet.state->current.row,
                                    sheet.state->current.column, &cur);
    Edr_Doc_readUnlock(sheet.doc);
    if (err == Res_ok)
        err = Edr_Doc_writeLock(sheet.doc);
    if (err != Res_ok) {
        Excel_CellEdit_reportError(viewer, err);
        Excel_CellEdit_free(cur);
        return;
    }
    record->modified = 1;
    if (!e->formatString || !*e->formatString) {
        Mem_free(e->formatString);
        e->formatString = Cstr_dup(cur->formatString ? cur->formatString : "General");
        notify(viewer, CellEdit_noticeNoFormat);
        if (!e->formatString)
            err = Res_noMemory;
    }
    uint32_t formatIndex = 0;
    if (err == Res_ok)
        err = Excel_Book_internFormat(sheet.grid->workbook, e->formatString, &formatIndex);
    bool changed = strcmp(e->text ? e->text : "", cur->text ? cur->text : "") != 0 ||
                   formatIndex != cur->formatIndex;
    if (err == Res_ok && changed)
        err = Excel_CellEdit_setValue(ctx, sheet.grid, cur->row, cur->column,
                                      e->text ? e->text : "", formatIndex);
    // A cell left without a value holds no value record to carry the
    // format: the cell's format record takes it instead.
    if (err == Res_ok && changed && !(e->text && *e->text) && formatIndex != cur->formatIndex)
        err = Excel_Sheet_setCellFormat(sheet.grid, cur->row, cur->column, formatIndex);
    const ExcelCell *cell = Excel_Sheet_cellAt(sheet.grid, cur->row, cur->column);
    const uint32_t xfBefore = cell ? cell->xf : UINT32_MAX;
    if (err == Res_ok)
        err = applyCellStyle(viewer, e, cur, &sheet, true);
    // A style that gave the cell another format record while its value
    // stayed: the value is stored again under that record (so that its
    // result format and the formulas reading it follow), the style once
    // more over it, and the workbook is recalculated as for a new value.
    cell = Excel_Sheet_cellAt(sheet.grid, cur->row, cur->column);
    if (err == Res_ok && !changed && cell && cell->xf != xfBefore) {
        changed = true;
        err = Excel_CellEdit_setValue(ctx, sheet.grid, cur->row, cur->column,
                                      e->text ? e->text : "", formatIndex);
        if (err == Res_ok)
            err = applyCellStyle(viewer, e, cur, &sheet, false);
    }
    uint32_t mode = e->resizeMode;
    // Automatic sizes measure the cells' texts with layout's fonts.
    SheetTextMeasure measure{ctx, sheet.doc, nullptr};
    if (err == Res_ok)
        err = Edr_Style_create(sheet.doc, &measure.style);
    ExcelMeasurer measurer{Excel_View_measureText, &measure};
    if (err == Res_ok && mode != CellEdit_resizeHeightAuto && mode != CellEdit_resizeNone) {
        if (e->rowHeight != cur->rowHeight)
            err = Excel_Sheet_setRowHeight(sheet.grid, cur->row,
                                           Excel_CellEdit_clampRowHeight(e->rowHeight));
        if (err == Res_ok)
            err = Excel_Sheet_setRowMode(ctx, sheet.grid, cur->row, 0, &measurer);
    } else if (err == Res_ok) {
        err = Excel_Sheet_setRowMode(ctx, sheet.grid, cur->row, 2, &measurer);
    }
    if (err == Res_ok && mode == CellEdit_resizeResetColumn) {
        err = Excel_Sheet_setColumnMode(ctx, sheet.grid, cur->column, 0, &measurer);
    } else if (err == Res_ok && mode != CellEdit_resizeWidthAuto && mode != CellEdit_resizeNone) {
        uint32_t least =
            sheet.grid->metrics
                ? 2 * uint32_t(sheet.grid->metrics->scale > 0 ? sheet.grid->metrics->scale : 0)
                : 0;
        if (e->columnWidth != cur->columnWidth)
            err = Excel_Sheet_setColWidth(ctx, sheet.grid, cur->column,
                                          e->columnWidth < least ? least : e->columnWidth);
    } else if (err == Res_ok) {
        err = Excel_Sheet_setColumnMode(ctx, sheet.grid, cur->column, 2, &measurer);
    }
    Edr_Style_release(measure.style);
    Edr_Doc_writeUnlock(sheet.doc);
    // A formula stored on a circle of references was recorded by the
    // recalculation: the host hears of it once.
    Excel_CellEdit_checkCircular(viewer, sheet.doc);
    Excel_CellEdit_free(cur);
    // Charts that plot the cell are drawn again from the new value.
    if (err == Res_ok && changed && sheet.grid->workbook)
        err = Excel_bindCharts(sheet.grid->workbook, sheet.doc);
    // What a failed step left changed (a value stored before memory ran
    // out) stays in the workbook: it is laid out again all the same.
    Excel_CellEdit_markChanged(sheet.doc);
    if (err != Res_ok) {
        Excel_CellEdit_reportError(viewer, err);
        return;
    }
    notify(viewer, App_noticeApplied);
}

// ------------------------------------------------------------ handlers

// Makes the cell under a view point current, draws its frame and turns
// edit mode on (4); 48 in a document without a node test, 5 when no cell
// lies under the point.
void Excel_View_selectAtPoint(FvViewer *viewer, EditModeRecord *record, int32_t x, int32_t y)
{
    SheetEditState *state = stateOf(viewer);
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    SheetGrid *grid = nullptr;
    if (!currentSheet(viewer, &doc, &index, &grid)) {
        notify(viewer, App_noticeNotSelected);
        return;
    }
    if (!Edr_Doc_hasNodeTest(doc)) {
        notify(viewer, App_noticeNotEditable);
        return;
    }
    Point in{x, y}, page{};
    Fv_orientPoint(viewer, &in.x, &in.y);
    uint32_t row = 0, column = 0;
    int none = Edr_Fwd_pagePoint(viewer->page->pageView, doc, &in, &page) != 0;
    Edr_Doc_readLock(doc);
    Point origin{};
    Excel_View_gridOrigin(doc, index, grid, &origin);
    none = none || Excel_View_cellAtPagePoint(grid, &origin, &page, &row, &column) != 0;
    if (!none)
        setCurrent(state->current, grid, row, column);
    Edr_Doc_readUnlock(doc);
    if (none) {
        notify(viewer, App_noticeNotSelected);
        return;
    }
    // The cell is current either way; bringing it into view is best effort.
    (void)Excel_View_showCurrentCell(viewer, 1);
    state->current.selected = 1;
    record->editMode = 1;
    notify(viewer, App_noticeSelected);
}

void Excel_View_onSelect(EngineInstance *instance, const intptr_t *args)
{
    FvViewer *viewer = viewerOf(instance);
    EditModeRecord *record = cellRecord(viewer, App_noticeContentsOpen);
    if (!record)
        return;
    if (args[2] != 0x10005) {
        notify(viewer, App_noticeBadMode);
        return;
    }
    Excel_View_selectAtPoint(viewer, record, int32_t(args[0]), int32_t(args[1]));
}

void Excel_View_endEdit(EngineInstance *instance)
{
    FvViewer *viewer = viewerOf(instance);
    if (!viewer) {
        notify(viewer, App_noticeNotCleared);
        return;
    }
    if (viewer->editMode) {
        viewer->editMode->editMode = 0;
        viewer->editMode->contentsEditing = 0;
    }
    if (SheetEditState *state = stateOf(viewer))
        state->current.selected = 0;
    removeFrames(viewer);
    notify(viewer, App_noticeCleared);
}

void Excel_View_onArrow(EngineInstance *instance, intptr_t value)
{
    FvViewer *viewer = viewerOf(instance);
    if (!cellRecord(viewer, App_noticeValueWhileContents))
        return;
    switch (value) {
    case 0x10000: Excel_View_moveCell(viewer, -1, 0); break;
    case 0x10001: Excel_View_moveCell(viewer, 1, 0); break;
    case 0x10002: Excel_View_moveCell(viewer, 0, -1); break;
    case 0x10003: Excel_View_moveCell(viewer, 0, 1); break;
    default: notify(viewer, 13); break;
    }
}

void Excel_View_gotoCell(EngineInstance *instance, const char *text, intptr_t select)
{
    FvViewer *viewer = viewerOf(instance);
    EditModeRecord *record = cellRecord(viewer, App_noticeNamedWhileContents);
    if (!record)
        return;
    SheetEditState *state = stateOf(viewer);
    int32_t row = 0, column = 0;
    if (Excel_CellEdit_parseRef(text, &row, &column) != Res_ok) {
        notify(viewer, CellEdit_noticeGotoBadRef);
        return;
    }
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    SheetGrid *grid = nullptr;
    if (!currentSheet(viewer, &doc, &index, &grid) || !grid->metrics || row < 0 ||
        uint32_t(row) >= grid->metrics->rowCount ||
        uint32_t(column) >= grid->metrics->columnCount) {
        notify(viewer, CellEdit_noticeGotoOutside);
        return;
    }
    Edr_Doc_readLock(doc);
    setCurrent(state->current, grid, uint32_t(row), uint32_t(column));
    Edr_Doc_readUnlock(doc);
    if (select) {
        state->current.selected = 1;
        record->editMode = 1;
    }
    notify(viewer, Excel_View_showCurrentCell(viewer, 1) == Res_ok ? CellEdit_noticeGotoDone
                                                                   : CellEdit_noticeGotoNotShown);
}

// Inserts or deletes the selected range's rows or columns.
void changeLines(FvViewer *viewer, bool insert, bool columns)
{
    CellSheet sheet;
    if (!currentCellSheet(viewer, &sheet)) {
        // Nothing changes, so no relayout ends the busy state that the
        // insert or delete call opened: code 1 ends it.
        notify(viewer, App_noticeNoRecord);
        notify(viewer, App_noticeDone);
        return;
    }
    SheetCurrentCell &cur = sheet.state->current;
    uint32_t first = columns ? cur.range[0] : cur.range[1];
    uint32_t last = columns ? cur.range[2] : cur.range[3];
    uint32_t n = last >= first ? last - first + 1 : 1;
    int err = Edr_Doc_writeLock(sheet.doc);
    if (err != Res_ok) {
        Excel_CellEdit_reportError(viewer, err);
        return;
    }
    // A merged range read from the file may reach past the sheet's last
    // line: a delete stops at the sheet's end, so that deleting every line
    // there is is answered as done rather than as a failed delete.
    if (!insert) {
        const SheetMetrics *m = sheet.grid->metrics;
        uint32_t count = m ? (columns ? m->columnCount : m->rowCount) : 0;
        if (first < count)
            n = std::min(n, count - first);
    }
    if (insert && Excel_Sheet_edgeLinesUsed(sheet.grid, columns ? 1 : 0, n)) {
        Edr_Doc_writeUnlock(sheet.doc);
        notify(viewer, CellEdit_noticeLinesInUse);
        return;
    }
    EngineContext *ctx = viewer->context;
    uint32_t done = 0;
    err =
        Excel_Sheet_changeLines(ctx, sheet.grid, first, n, insert ? 1 : 0, columns ? 1 : 0, &done);
    // Lines already inserted or deleted stay so when a later one fails:
    // what follows the lines (the current cell, ranges, formulas, links,
    // charts, the modified flag and the relayout) is brought along for
    // those, and the failure is reported after.
    const int failed = err;
    err = Res_ok;
    if (done) {
        // The range's first line becomes current; when the lines deleted
        // were the sheet's last, that line is gone and the new last one is
        // current (a value given to a cell past the sheet's end would be
        // stored where no row or column holds it).
        const SheetMetrics *m = sheet.grid->metrics;
        uint32_t count = columns ? m->columnCount : m->rowCount;
        uint32_t line = count ? std::min(first, count - 1) : 0;
        setCurrent(cur, sheet.grid, columns ? cur.row : line, columns ? line : cur.column);
    }
    // Hyperlink and note ranges and the charts' series references follow
    // the moved lines; the charts are drawn again below, unlocked, as after
    // a cell edit.
    if (done && sheet.grid->workbook)
        err = Excel_sheetStructureChanged(sheet.grid->workbook, sheet.grid,
                                          (insert ? 0u : 1u) + (columns ? 2u : 0u), first, done,
                                          nullptr);
    // The formulas read their moved references again; what they cannot
    // evaluate keeps its value, and only running out of memory fails.
    if (done && err == Res_ok &&
        Excel_Formula_recalcCells(ctx, sheet.grid, UINT32_MAX, UINT32_MAX, 1) == Res_noMemory)
        err = Res_noMemory;
    Edr_Doc_writeUnlock(sheet.doc);
    Excel_CellEdit_checkCircular(viewer, sheet.doc);
    // The hyperlinks' nodes are made again over their moved ranges.
    if (done && err == Res_ok)
        err = Excel_placeLinkNodes(sheet.doc, sheet.grid);
    if (done && err == Res_ok && sheet.grid->workbook)
        err = Excel_bindCharts(sheet.grid->workbook, sheet.doc);
    if (done) {
        if (viewer->editMode)
            viewer->editMode->modified = 1;
        Excel_CellEdit_markChanged(sheet.doc);
        // The cell is current either way; bringing it into view is best effort.
        (void)Excel_View_showCurrentCell(viewer, 1);
    }
    if (failed != Res_ok || err != Res_ok) {
        Excel_CellEdit_reportError(viewer, failed != Res_ok ? failed : err);
        return;
    }
    notify(viewer, insert ? CellEdit_noticeInserted : CellEdit_noticeDeleted);
}

void Excel_View_insertRows(FvViewer *viewer)
{
    changeLines(viewer, true, false);
}

void Excel_View_insertColumns(FvViewer *viewer)
{
    changeLines(viewer, true, true);
}

void Excel_View_deleteRows(FvViewer *viewer)
{
    changeLines(viewer, false, false);
}

void Excel_View_deleteColumns(FvViewer *viewer)
{
    changeLines(viewer, false, true);
}

void Excel_View_onInsert(EngineInstance *instance, intptr_t value)
{
    FvViewer *viewer = viewerOf(instance);
    if (value == 0x10000)
        Excel_View_insertRows(viewer);
    else if (value == 0x10002)
        Excel_View_insertColumns(viewer);
    else
        // The host shows 28 as an alert, which ends the busy state.
        notify(viewer, CellEdit_noticeInsertBadCode);
}

void Excel_View_onDelete(EngineInstance *instance, intptr_t value)
{
    FvViewer *viewer = viewerOf(instance);
    if (value == 0x10001)
        Excel_View_deleteRows(viewer);
    else if (value == 0x10002)
        Excel_View_deleteColumns(viewer);
    else {
        // The host takes 32 for no more than a notice, and nothing was
        // changed to be laid out again: code 1 ends the busy state that the
        // delete call opened.
        notify(viewer, CellEdit_noticeDeleteBadCode);
        notify(viewer, App_noticeDone);
    }
}

void Excel_View_editCell(EngineInstance *instance)
{
    FvViewer *viewer = viewerOf(instance);
    CellSheet sheet;
    if (!viewer || !viewer->editMode || !currentCellSheet(viewer, &sheet)) {
        notify(viewer, App_noticeNoRecord);
        return;
    }
    CellEdit *e = nullptr;
    Edr_Doc_readLock(sheet.doc);
    int err = Excel_CellEdit_gather(viewer, sheet.grid, sheet.state->current.row,
                                    sheet.state->current.column, &e);
    Edr_Doc_readUnlock(sheet.doc);
    EditData data{};
    if (err == Res_ok)
        err = EditData_fromCell(e, viewer->editMode, &data);
    Excel_CellEdit_free(e);
    if (err != Res_ok) {
        Excel_CellEdit_reportError(viewer, err);
        return;
    }
    viewer->editMode->contentsEditing = 1;
    App_sendRequest(instance, App_requestContents, &data);
    EditData_freeStrings(&data);
}

// Checks the text of a returned record as a formula against the current
// sheet; a failure is reported. 1 when one was.
bool checkFormula(FvViewer *viewer, const char *text)
{
    if (!text || !Excel_CellEdit_isFormulaText(text))
        return false;
    CellSheet sheet;
    bool shown = currentCellSheet(viewer, &sheet);
    if (shown)
        Edr_Doc_readLock(sheet.doc);
    int err = Excel_CellEdit_checkFormula(viewer->context, shown ? sheet.grid : nullptr,
                                          shown ? sheet.state->current.row : 0,
                                          shown ? sheet.state->current.column : 0, text);
    if (shown)
        Edr_Doc_readUnlock(sheet.doc);
    if (err == Res_ok)
        return false;
    Excel_CellEdit_reportError(viewer, err);
    return true;
}

void Excel_View_applyEdit(EngineInstance *instance, EditData *data, intptr_t mode)
{
    FvViewer *viewer = viewerOf(instance);
    if (!viewer || !viewer->editMode) {
        notify(viewer, App_noticeNoRecord);
        return;
    }
    CellEdit *e = nullptr;
    int err = EditData_toCellEdit(data, viewer->editMode, &e);
    if (err != Res_ok) {
        Excel_CellEdit_reportError(viewer, err == Res_noMemory ? err : int(Res_noMemory));
        return;
    }
    if (mode == 1) {
        int32_t code = Excel_CellEdit_validate(e);
        if (code) {
            notify(viewer, code);
        } else if (!checkFormula(viewer, e->text)) {
            notify(viewer, CellEdit_noticeValid);
        }
    } else {
        viewer->editMode->contentsEditing = 0;
        Excel_CellEdit_apply(viewer, e);
    }
    Excel_CellEdit_free(e);
}

// The viewer's document events (kind 1) for the spreadsheet state.
void Excel_View_onEvent(EngineContext *, EventProcMsg *msg, void *context, int *)
{
    FvViewer *viewer = static_cast<FvViewer *>(context);
    SheetEditState *state = stateOf(viewer);
    if (!state || !msg || msg->kind != 1 || !msg->payload)
        return;
    int32_t code = static_cast<const EventProcCodeMsg *>(msg->payload)->code;
    switch (code) {
    case DocMsg_codeDocClosed:
        Mem_free(state->pages);
        state->pages = nullptr;
        state->pageCount = 0;
        state->current = SheetCurrentCell{};
        break;
    case DocMsg_codePassEnded:
        if (state->current.hasCell)
            // The cell is current either way; bringing it into view is best effort.
            (void)Excel_View_showCurrentCell(viewer, 1);
        break;
    case DocMsg_codeSettled: {
        Edr_Doc *doc = viewer->page ? viewer->page->document : nullptr;
        uint32_t count = 0;
        if (!doc || Edr_Doc_getTypeCodeLocked(doc) != TextEdit_typeSheet ||
            Edr_Page_count(doc, &count) != Res_ok)
            break;
        SheetPageRecord *pages =
            count ? static_cast<SheetPageRecord *>(Mem_calloc(count, sizeof(SheetPageRecord)))
                  : nullptr;
        if (count && !pages) {
            App_reportError(sheetViewInstanceOf(viewer), hostOutOfMemory, 0);
            break;
        }
        for (uint32_t i = 0; i < count; i++)
            pages[i].index = i;
        Mem_free(state->pages);
        state->pages = pages;
        state->pageCount = count;
        break;
    }
    case DocMsg_codeLayoutFailed:
        App_sendRequest(sheetViewInstanceOf(viewer), requestLayoutFailed, nullptr);
        break;
    case 42: // no engine module posts it; the host hears of it as request 4096
        App_sendRequest(sheetViewInstanceOf(viewer), requestPassedOn, nullptr);
        break;
    default: break;
    }
}

void detachCleanup(EngineInstance *instance)
{
    Excel_View_detach(viewerOf(instance));
}

} // namespace

// ------------------------------------------------------------ measuring

int Excel_View_measureText(void *arg, const StyleRule *rule, const char16_t *text, int32_t *width,
                           int32_t *height)
{
    SheetTextMeasure *m = static_cast<SheetTextMeasure *>(arg);
    if (!m || !m->style || !width || !height)
        return Res_missingArgument;
    *width = *height = 0;
    LayoutBox box{};
    box.context = m->context;
    box.document = m->document;
    const StyleRule *saved = m->style->overrides;
    if (rule)
        Edr_Style_setOverrides(m->style, rule);
    TextFormat format{};
    int err = Layout_textFormat(&box, m->style, &format);
    Edr_Style_setOverrides(m->style, saved);
    if (err != Res_ok)
        return err;
    int32_t ascent = 0, descent = 0;
    Layout_formatAscent(&format, &ascent, &descent);
    int64_t widest = 0, lines = 0;
    for (const char16_t *p = text; p;) {
        const char16_t *end = p;
        while (*end && *end != u'\n')
            end++;
        Rect r{};
        err = TextRun_measureFit(format.font, format.size, format.decoration, nullptr, p,
                                 uint32_t(end - p), format.letterSpacing, format.wordSpacing,
                                 0x7FFFFFFF, nullptr, &r);
        if (err != Res_ok)
            return err;
        if (end > p)
            widest = std::max<int64_t>(widest, int64_t(r.x1) - r.x0 + 1);
        lines++;
        p = *end ? end + 1 : nullptr;
    }
    *width = int32_t(std::min<int64_t>(widest, 0x3FFFFFFF));
    *height = int32_t(std::min<int64_t>(lines * (int64_t(ascent) + descent), 0x3FFFFFFF));
    return Res_ok;
}

// ------------------------------------------------------------ geometry

int Excel_View_cellRect(const SheetGrid *grid, uint32_t row, uint32_t column, Rect *out)
{
    *out = Rect{};
    const SheetMetrics *m = grid ? grid->metrics : nullptr;
    if (!m || !m->rowPositions || !m->columnWidths || row >= m->rowCount ||
        column >= m->columnCount)
        return Res_missingArgument;
    uint32_t firstRow = row, firstColumn = column, lastRow = row, lastColumn = column;
    const SheetMergedRange *range = Excel_Sheet_findRangeAt(grid, &firstRow, &firstColumn);
    if (range) {
        lastRow =
            range->lastRow < 0 ? firstRow : std::min(uint32_t(range->lastRow), m->rowCount - 1);
        lastColumn = range->lastColumn < 0
                         ? firstColumn
                         : std::min(uint32_t(range->lastColumn), m->columnCount - 1);
    }
    int64_t left = 0, right = 0, total = 0;
    for (uint32_t c = 0; c < m->columnCount; c++) {
        if (c < firstColumn)
            left += m->columnWidths[c];
        if (c <= lastColumn)
            right += m->columnWidths[c];
        total += m->columnWidths[c];
    }
    if (grid->rightToLeft) {
        int64_t l = total - right;
        right = total - left;
        left = l;
    }
    out->x0 = int32_t(left);
    out->x1 = int32_t(right);
    out->y0 = firstRow == 0 ? 0 : int32_t(m->rowPositions[firstRow - 1]);
    out->y1 = int32_t(m->rowPositions[lastRow]);
    return Res_ok;
}

int Excel_View_cellAtPagePoint(const SheetGrid *grid, const Point *origin, const Point *page,
                               uint32_t *row, uint32_t *column)
{
    int64_t x = int64_t(page->x) - origin->x, y = int64_t(origin->y) - page->y;
    if (x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX)
        return 1;
    const Point at{int32_t(x), int32_t(y)};
    return Excel_Sheet_cellAtPoint(grid, &at, row, column);
}

int Excel_View_cellPageRect(const SheetGrid *grid, const Point *origin, uint32_t row,
                            uint32_t column, Rect *out)
{
    Rect r{};
    int err = Excel_View_cellRect(grid, row, column, &r);
    *out = Rect{};
    if (err != Res_ok)
        return err;
    auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    out->x0 = clamp(int64_t(origin->x) + r.x0);
    out->x1 = clamp(int64_t(origin->x) + r.x1);
    out->y0 = clamp(int64_t(origin->y) - r.y1);
    out->y1 = clamp(int64_t(origin->y) - r.y0);
    return Res_ok;
}

void Excel_View_gridOrigin(Edr_Doc *doc, int32_t index, const SheetGrid *grid, Point *origin)
{
    *origin = Point{grid ? grid->layoutLeft : 0, 0};
    Edr_PageEntry *entry = nullptr;
    if (!doc || !grid || index < 0 ||
        Edr_Page_findByIndex(&entry, doc, uint32_t(index), 0) != Res_ok)
        return;
    Point at{};
    bool found = gridItemOnPage(entry, grid, &at);
    Edr_Page_release(entry, 0);
    if (found)
        *origin = Point{
            int32_t(std::clamp<int64_t>(int64_t(at.x) + grid->layoutLeft, INT32_MIN, INT32_MAX)),
            at.y};
}

void Excel_View_stepCell(const SheetGrid *grid, uint32_t *row, uint32_t *column, int32_t dcol,
                         int32_t drow)
{
    const SheetMetrics *m = grid ? grid->metrics : nullptr;
    if (!m)
        return;
    if (grid->rightToLeft)
        dcol = -dcol;
    uint32_t startRow = *row, startColumn = *column;
    const SheetMergedRange *start = Excel_Sheet_findRangeAt(grid, &startRow, &startColumn);
    int64_t r = *row, c = *column;
    for (;;) {
        int64_t nr = r + drow, nc = c + dcol;
        if (nr < 0 || nc < 0 || nr >= m->rowCount || nc >= m->columnCount)
            break;
        r = nr;
        c = nc;
        if (!start || r < start->firstRow || r > start->lastRow || c < start->firstColumn ||
            c > start->lastColumn)
            break;
    }
    *row = uint32_t(r);
    *column = uint32_t(c);
}

void Excel_View_moveCell(FvViewer *viewer, int32_t dcol, int32_t drow)
{
    CellSheet sheet;
    if (!currentCellSheet(viewer, &sheet)) {
        notify(viewer, App_noticeNoRecord);
        return;
    }
    Edr_Doc_readLock(sheet.doc);
    uint32_t row = sheet.state->current.row, column = sheet.state->current.column;
    Excel_View_stepCell(sheet.grid, &row, &column, dcol, drow);
    setCurrent(sheet.state->current, sheet.grid, row, column);
    Edr_Doc_readUnlock(sheet.doc);
    // The cell is current either way; bringing it into view is best effort.
    (void)Excel_View_showCurrentCell(viewer, 1);
}

int Excel_View_showCurrentCell(FvViewer *viewer, int redraw)
{
    CellSheet sheet;
    if (!currentCellSheet(viewer, &sheet))
        return Res_notFound;
    Point origin{};
    Excel_View_gridOrigin(sheet.doc, sheet.index, sheet.grid, &origin);
    Edr_Doc_readLock(sheet.doc);
    int err = Excel_View_cellPageRect(sheet.grid, &origin, sheet.state->current.row,
                                      sheet.state->current.column, &sheet.state->current.rect);
    Edr_Doc_readUnlock(sheet.doc);
    if (err == Res_ok && redraw)
        err = Excel_View_drawCurrentCell(viewer, sheet.doc, sheet.index, sheet.state->current.rect);
    if (err == Res_ok)
        Fv_showRect(viewer, viewer->page, &sheet.state->current.rect, 0, 0);
    return err;
}

// ------------------------------------------------------------ set-up

int Excel_View_attach(FvViewer *viewer)
{
    if (!viewer)
        return 0;
    if (viewer->sheetEdit)
        return 1; // already attached
    SheetEditState *state = static_cast<SheetEditState *>(Mem_calloc(1, sizeof(SheetEditState)));
    if (!state)
        return 0;
    if (App_addListener(viewer, EventProc_kindCode, Excel_View_onEvent, viewer) != Res_ok) {
        Mem_free(state);
        return 0;
    }
    if (App_pushCleanup(viewer, detachCleanup) != Res_ok) {
        // A listener that is already gone needs no removing; teardown goes on.
        (void)App_removeListener(viewer, EventProc_kindCode, Excel_View_onEvent, viewer);
        Mem_free(state);
        return 0;
    }
    // The key hook goes on the key view, where the keys are dispatched, and
    // on the viewer's list of pushed values, which records it.
    FvView *view = keyViewOf(viewer);
    if (view && Key_pushHook(view, Excel_View_keyHook) == Res_ok)
        state->keyHooked = 1;
    // The list value only records the hook; one that cannot be pushed
    // changes nothing.
    (void)Engine_pushListValue(viewer, reinterpret_cast<intptr_t>(Excel_View_keyHook));
    viewer->sheetEdit = state;
    return 1;
}

void Excel_View_detach(FvViewer *viewer)
{
    SheetEditState *state = stateOf(viewer);
    if (!state)
        return;
    // A listener that is already gone needs no removing; teardown goes on.
    (void)App_removeListener(viewer, EventProc_kindCode, Excel_View_onEvent, viewer);
    FvView *view = state->keyHooked ? keyViewOf(viewer) : nullptr;
    for (KeyHook **link = view ? &view->hooks : nullptr; link && *link; link = &(*link)->next) {
        if ((*link)->hook == Excel_View_keyHook) {
            KeyHook *gone = *link;
            *link = gone->next;
            Mem_free(gone);
            break;
        }
    }
    Mem_free(state->pages);
    Mem_free(state);
    viewer->sheetEdit = nullptr;
}

int Excel_View_keyHook(FvView *view, int32_t key, int32_t, int isRelease)
{
    FvViewer *viewer = view ? view->viewer : nullptr;
    SheetEditState *state = stateOf(viewer);
    EditModeRecord *record = viewer ? viewer->editMode : nullptr;
    if (isRelease || !state || !record || !record->editMode || record->contentsEditing ||
        !state->current.hasCell || !state->current.selected)
        return 0;
    switch (key) {
    case Key_left: Excel_View_moveCell(viewer, -1, 0); return 1;
    case Key_right: Excel_View_moveCell(viewer, 1, 0); return 1;
    case Key_up: Excel_View_moveCell(viewer, 0, -1); return 1;
    case Key_down: Excel_View_moveCell(viewer, 0, 1); return 1;
    default: return 0;
    }
}

void Excel_CellEdit_checkCircular(FvViewer *viewer, Edr_Doc *doc)
{
    uint32_t circular = 0;
    // A document without a workbook has nothing to report.
    if (doc && Edr_Doc_takeGridWord(doc, &circular, 0, Edr_gridWordCircular) == Res_ok && circular)
        notify(viewer, CellEdit_noticeCircular);
}

namespace {

// Calls fn with every grid record under node, in document order (read or
// write lock held). One walk visits them all: looking each grid up from the
// root again would cost a workbook of many sheets the square of their
// number.
void eachGrid(Edr_Node *node, void (*fn)(SheetGrid *grid, void *arg), void *arg)
{
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c)) {
        if (Edr_Node_type(c) == Edr_NodeType_group) {
            eachGrid(c, fn, arg);
        } else if (Edr_Node_type(c) == Edr_NodeType_grid) {
            if (SheetGrid *grid = static_cast<SheetGrid *>(
                    static_cast<Edr_GridNode *>(Edr_Node_payload(c))->record))
                fn(grid, arg);
        }
    }
}

// Adds the family names of the grid's cell rules to the font list.
void addGridFonts(SheetGrid *grid, void *arg)
{
    EditModeRecord *record = static_cast<EditModeRecord *>(arg);
    const SheetFormatTable *t = grid->formatTable;
    for (uint16_t i = 0; t && t->rules && i < t->count; i++) {
        StylePropItem *p = t->rules[i] ? StyleRule_findProp(t->rules[i], 37) : nullptr;
        if (!p || Prop_getType(&p->value) != PropType_ustr)
            continue;
        char16_t *name = Prop_dupUstr(&p->value);
        char *utf8 = name ? utf8Of(name) : nullptr;
        if (utf8 && *utf8)
            // A font that cannot be added (no memory) is only missing from the font list.
            (void)FontList_add(record, utf8);
        Mem_free(utf8);
        Mem_free(name);
    }
}

// Records the circles of references of the grid's formulas.
void findGridCircles(SheetGrid *grid, void *)
{
    uint32_t circular = 0;
    // A sheet that cannot be checked (no memory) is simply not reported.
    (void)Excel_Sheet_findCircular(grid, &circular);
}

} // namespace

void Excel_Doc_checkFormulas(FvViewer *viewer)
{
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    if (!viewer || !viewer->page || !viewer->page->pageView ||
        !Edr_Fwd_findSubdocPage(viewer->page->pageView, &doc, &index) || !doc)
        return;
    if (Edr_Doc_writeLock(doc) != Res_ok)
        return;
    if (doc->root)
        eachGrid(doc->root, findGridCircles, nullptr);
    Edr_Doc_writeUnlock(doc);
    Excel_CellEdit_checkCircular(viewer, doc);
}

void Excel_View_installHandlers(FvViewer *, EditModeRecord *record)
{
    if (!record)
        return;
    record->handlers = EditHandlers{};
    record->handlers.editCall = Excel_View_onSelect;
    record->handlers.endEdit = Excel_View_endEdit;
    record->handlers.value = Excel_View_onArrow;
    record->handlers.valueHook = Excel_View_gotoCell;
    record->handlers.insert = Excel_View_onInsert;
    record->handlers.remove = Excel_View_onDelete;
    record->handlers.openContents = Excel_View_editCell;
    record->handlers.contents = Excel_View_applyEdit;
}

void Excel_Edit_init(FvViewer *viewer, EditModeRecord *record)
{
    if (!record)
        return;
    memcpy(record->report.defaults, sheetDefaults, sizeof sheetDefaults);
    Mem_free(record->report.palette);
    record->report.palette = nullptr;
    record->report.paletteCount = 0;
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    SheetGrid *grid = nullptr;
    uint32_t *palette =
        currentSheet(viewer, &doc, &index, &grid) && grid->workbook
            ? static_cast<uint32_t *>(Mem_malloc(CellEdit_paletteSize * sizeof(uint32_t)))
            : nullptr;
    if (palette) {
        // Each entry read as a big-endian word: 0xRRGGBBAA.
        for (uint32_t i = 0; i < CellEdit_paletteSize; i++) {
            const uint8_t *b = grid->workbook->palette.entries[i];
            palette[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        }
        record->report.palette = palette;
        record->report.paletteCount = CellEdit_paletteSize;
    }
    // A workbook that holds a circle of references says so as it opens
    // for editing.
    Excel_Doc_checkFormulas(viewer);
}

void Excel_Doc_fontList(FvViewer *viewer, EditModeRecord *record)
{
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    if (!record || !viewer || !viewer->page || !viewer->page->pageView ||
        !Edr_Fwd_findSubdocPage(viewer->page->pageView, &doc, &index) || !doc)
        return;
    Edr_Doc_readLock(doc);
    if (doc->root)
        eachGrid(doc->root, addGridFonts, record);
    Edr_Doc_readUnlock(doc);
}
