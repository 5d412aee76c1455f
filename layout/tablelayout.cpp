// Table layout: every cell laid out as a block in its column rectangle, the
// rows sized from their cells (row spans shared over their rows), the
// cells' content aligned, the caption placed above or below.
#include <algorithm>
#include <cstring>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/task/task.h"
#include "graphics/clippath.h"
#include "graphics/path.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "layout/tablegrid.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "layout/block.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/table.h"

namespace {

int32_t sat(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

Edr_NodeExtra *extraOf(Edr_Node *node)
{
    return node ? static_cast<Edr_NodeExtra *>(Edr_Node_getExtra(node)) : nullptr;
}

constexpr uint32_t kTableWebPageType = 227; // the document type of a web page

uint32_t keyword(const Edr_Style *style, uint32_t id)
{
    return style ? Edr_Style_get(style, id, nullptr) : 0;
}

int32_t lengthOf(const Edr_Style *style, uint32_t id)
{
    int32_t v = 0;
    return Edr_Style_getLength(style, id, &v) ? std::max(v, 0) : 0;
}

// A cell laid out and waiting for its rows' final heights.
struct PendingCell {
    PendingCell *next;
    Edr_Node *node;
    Edr_Style *style; // one reference
    LayerList *items; // laid out with the content's top at y 0
    LayerList *rest;  // what a page break kept back for the next page
    int32_t restHeight;
    // Rows of a row span below the part of the table it was finished in
    // (a page break crossed the span): the cell goes on over them in the
    // next part.
    int32_t spanLeft;
    int32_t spanNeeded; // the height those rows need on the next part
    int32_t row, rowSpan, column, columnSpan;
    int32_t contentHeight;
    Edr_Edges border, padding;
    uint32_t align;
    bool rtl;
    bool exact; // the row is exactly its specified height: the content is cut to it
    // The box's hidden flag when the cell was walked (its own, its row's
    // and its row group's visibility): its border and background follow
    // its content.
    uint32_t hidden;
    // A word processor's table: the cell stands at its row's running offset
    // (from the table's first column), as wide as it says.
    bool running;
    int32_t runLeft, runWidth;
};

struct RowSpan {
    RowSpan *next;
    int32_t row, span, needed;
};

struct Table {
    LayoutBox **box;
    Edr_Doc *doc;
    Edr_Node *node;
    Edr_NodeExtra *x;
    int32_t *columns; // resolved widths
    int32_t *rows;    // heights
    int32_t *specifiedRows;
    // Running sums of the columns of the window (colStarts[i], the widths
    // before column i) and of the rows of the part being finished
    // (rowStarts): a cell's place is two lookups, not a sum over the
    // columns or rows before it.
    int64_t *colStarts;
    int64_t *rowStarts;
    int32_t rowCount;
    int32_t left; // x of the first column (after border, padding)
    int32_t hspace, vspace;
    PendingCell *cells;
    RowSpan *spans;
    int32_t colFirst, colLast; // the column window being laid out
    // A word processor's table places the cells of a row side by side, each
    // as wide as it says, instead of on the column grid: the row being
    // placed, its next child not yet counted and the offset reached.
    bool sideBySide;
    Edr_Node *runRow, *runNext;
    int64_t runX;
    // The least offset a row may start at, INT64_MIN when rows start
    // wherever they say: a row of a table in the page's flow of a document
    // whose rows may reach into the page margin stops at the page's edge.
    // A table inside a cell keeps its rows where they say, out into the
    // cell's padding.
    int64_t runLowest;
};

// The column after the last of a cell's columns inside the window.
int32_t spanEnd(const Table &t, const PendingCell *p)
{
    return int32_t(std::min<int64_t>(int64_t(p->column) + p->columnSpan, int64_t(t.colLast) + 1));
}

int32_t sumOf(const int32_t *values, int32_t first, int32_t count, int32_t limit)
{
    int64_t s = 0;
    for (int32_t i = std::max(first, 0); i < first + count && i < limit; i++)
        s += values[i];
    return sat(s);
}

// The sum of starts' values from first to first + count (within 0 to
// limit), as sumOf gives it over the values the running sums were made of.
int32_t sumFrom(const int64_t *starts, int32_t first, int32_t count, int32_t limit)
{
    int64_t lo = std::clamp<int64_t>(first, 0, std::max(limit, 0));
    int64_t hi = std::clamp<int64_t>(int64_t(first) + count, lo, std::max(limit, 0));
    return sat(starts[hi] - starts[lo]);
}

// starts[i] for i from first to end: the sum of values[first .. i - 1].
void fillStarts(int64_t *starts, const int32_t *values, int32_t first, int32_t end)
{
    starts[first] = 0;
    for (int32_t i = first; i < end; i++)
        starts[i + 1] = starts[i] + values[i];
}

// The left and right x of a cell's box: on the column grid, or at its row's
// running offset. A column's width holds one whole horizontal spacing
// (measured with its cells' edges) and the table's edges one more: the
// cell stands half a spacing in from either side of its columns, so that
// every gap, the outer ones too, is one spacing wide.
void cellSides(const Table &t, const PendingCell *p, int64_t *x0, int64_t *x1)
{
    int32_t n = t.x->colCount;
    int64_t start = int64_t(t.left) + t.hspace / 2;
    if (p->running) {
        *x0 = start + p->runLeft + t.hspace / 2;
        *x1 = start + p->runLeft + p->runWidth - t.hspace / 2;
        return;
    }
    *x0 = start + sumFrom(t.colStarts, t.colFirst, p->column - t.colFirst, n) + t.hspace / 2;
    *x1 = start + sumFrom(t.colStarts, t.colFirst, spanEnd(t, p) - t.colFirst, n) - t.hspace / 2;
}

// The width a row's child asks for: its style's width, 0 when it gives
// none (a cell a merge covers keeps the width of its place in the row).
int childWidth(Edr_Doc *doc, Edr_Style *parent, Edr_Node *child, int32_t *out)
{
    *out = 0;
    if (Edr_Node_type(child) != Edr_NodeType_group)
        return Res_ok;
    if (const Edr_NodeExtra *x = static_cast<const Edr_NodeExtra *>(Edr_Node_getExtra(child));
        x && x->width > 0) {
        *out = x->width;
        return Res_ok;
    }
    Edr_Style *style = nullptr;
    if (int err = Edr_Style_computeForNode(doc, &style, parent, child))
        return err;
    int32_t w = 0;
    if (Edr_Style_getLength(style, PropId_width, &w) && w > 0)
        *out = w;
    Edr_Style_release(style);
    return Res_ok;
}

// Sets a cell of a word processor's table at its row's running offset: the
// offset starts at the row's left margin (where the row's first cell edge
// stands, which may lie left of the table's own left), the children of the
// row before it (the cells merges cover among them) move it by their
// widths, the cell then by its own.
int placeSideBySide(Table &t, Edr_Node *cell, Edr_Style *style, PendingCell *p)
{
    Edr_Node *row = Edr_Node_parent(cell);
    if (row != t.runRow) {
        t.runRow = row;
        t.runNext = row ? Edr_Node_firstChild(row) : nullptr;
        const Edr_NodeExtra *rx = row ? extraOf(row) : nullptr;
        t.runX = std::max<int64_t>(rx ? rx->sizeWord : 0, t.runLowest);
    }
    for (Edr_Node *c = t.runNext; c && c != cell; c = Edr_Node_nextSibling(c)) {
        int32_t w = 0;
        if (int err = childWidth(t.doc, style, c, &w))
            return err;
        t.runX += w;
    }
    const Edr_NodeExtra *cx = extraOf(cell);
    int64_t own = cx && cx->width > 0
                      ? cx->width
                      : sumFrom(t.colStarts, p->column, spanEnd(t, p) - p->column, t.x->colCount);
    p->running = true;
    p->runLeft = sat(t.runX);
    p->runWidth = sat(own);
    t.runX += own;
    t.runNext = Edr_Node_nextSibling(cell);
    return Res_ok;
}

// Lays the content of a cell or caption out between x0 and x1 with its top
// at y 0, unbounded below, into own: *height is the content's height.
int layoutContent(LayoutBox **box, Edr_Node *node, Edr_Style *style, int32_t x0, int32_t x1,
                  LayerList *own, int32_t *height)
{
    *height = 0;
    LayoutBox *b = *box;
    if (b->context && Task_hasCurrent(b->context))
        if (int stop = Task_checkStop(b->context))
            return stop;
    Rect cell{x0, INT32_MIN, std::max(x1, sat(int64_t(x0) + 1)), 0};
    FloatArea *area = nullptr;
    if (int err = FloatArea_create(&cell, &area))
        return err;
    Rect outerBounds = Box_boundsRect(b);
    int32_t outerMaxX = b->maxX, outerMinY = b->minY, outerFloatBottom = b->floatBottom;
    if (int err = Box_pushState(b)) {
        FloatArea_destroy(area);
        return err;
    }
    Box_applyStyle(b, style);
    // The table draws the cell's edges: the content fills the rectangle.
    std::memset(b->block.margin, 0, sizeof(b->block.margin));
    std::memset(b->block.border, 0, sizeof(b->block.border));
    std::memset(b->block.padding, 0, sizeof(b->block.padding));
    b->block.boxFlags &= ~uint32_t(BoxFlag_width | BoxFlag_outOfFlow | BoxFlag_positioned);
    b->block.width = 0;
    b->block.leftOffset = b->block.rightOffset = 0;
    b->block.contentLeft = b->block.contentRight = 0;
    FloatArea *savedItems = b->items;
    LayerList *savedLayers = b->layers;
    auto savedOverflow = b->overflow;
    int32_t savedWidth = b->availableWidth;
    int32_t savedAvail[4];
    std::memcpy(savedAvail, b->avail, sizeof(savedAvail));
    uint32_t savedFlags = b->stateFlags;
    b->items = area;
    b->layers = own;
    b->overflow = Layout_noRegion;
    b->availableWidth = sat(int64_t(cell.x1) - cell.x0);
    b->avail[0] = cell.x0;
    b->avail[1] = cell.y0;
    b->avail[2] = cell.x1;
    b->avail[3] = cell.y1;
    b->stateFlags |= BoxState_tableCell;
    b->floatBottom = 0;
    // The table draws the node's borders and background around the whole
    // cell (addEdgeItem): the content's own block item would paint them a
    // second time.
    Edr_Node *savedEdgesNode = b->edgesDrawnNode;
    b->edgesDrawnNode = node;
    FloatArea_setBand(area, 0, 0, 0, 0);
    // The content's line counter lives here: the box gets its own back, so
    // that nothing read later points into this frame.
    LineCounter *savedLines = b->lines;
    LineCounter lines{};
    int err = Layout_layoutByDisplay(box, node, style, &lines);
    b = *box;
    b->edgesDrawnNode = savedEdgesNode;
    b->lines = savedLines;
    Rect content = Box_boundsRect(b);
    if (Rect_isNonEmpty(&content))
        *height = sat(int64_t(0) - content.y0 + LineCounter_extent(&lines));
    // Objects anchored beside the cell's text stay inside the cell.
    if (b->floatBottom < 0)
        *height = std::max(*height, sat(-int64_t(b->floatBottom)));
    b->items = savedItems;
    b->layers = savedLayers;
    b->overflow = savedOverflow;
    b->availableWidth = savedWidth;
    std::memcpy(b->avail, savedAvail, sizeof(savedAvail));
    b->stateFlags = savedFlags;
    Box_popState(b);
    Box_setBoundsRect(b, outerBounds);
    b->maxX = outerMaxX;
    b->minY = outerMinY;
    b->floatBottom = outerFloatBottom;
    FloatArea_destroy(area);
    return err;
}

int layoutCell(Table &t, Edr_Node *cell, Edr_Style *cellStyle)
{
    Edr_NodeExtra *cx = extraOf(cell);
    if (!cx || cx->row < 0 || cx->column < 0 || cx->row >= t.rowCount ||
        cx->column >= t.x->colCount || cx->column < t.colFirst || cx->column > t.colLast)
        return Res_ok;
    Edr_Style *style = nullptr;
    if (int err = TableLayout_cellStyle(t.doc, t.x, cellStyle, cx->column, &style))
        return err;
    PendingCell *p = static_cast<PendingCell *>(Mem_calloc(1, sizeof(PendingCell)));
    LayerList *own = p ? LayerList_create() : nullptr;
    if (!own) {
        Mem_free(p);
        Edr_Style_release(style);
        return Res_noMemory;
    }
    p->node = cell;
    p->style = style;
    p->items = own;
    p->row = cx->row;
    p->rowSpan = std::max(cx->rowSpan, 1);
    p->column = cx->column;
    p->columnSpan = std::max(cx->columnSpan, 1);
    p->align = cx->verticalAlign;
    // A cell aligned to the baseline (the initial value) takes its row's
    // alignment.
    if (p->align == KwId_baseline)
        if (const Edr_NodeExtra *rx = extraOf(Edr_Node_parent(cell));
            rx && (rx->flags & Table_keywordMask) == TableKw_row && rx->verticalAlign)
            p->align = rx->verticalAlign;
    // On pages (a word processor's document) a cell that neither it nor
    // its row aligns keeps its content at its top, as such documents do;
    // a web page centres it.
    const SectionRec *section = (*t.box)->section;
    if (p->align == KwId_baseline && section && section->paged == 1)
        p->align = KwId_top;
    p->rtl = keyword(style, PropId_direction) == KwId_rtl;
    p->hidden = (*t.box)->hiddenItems;
    Edr_Style_getEdges(style, nullptr, &p->border, &p->padding, (*t.box)->availableWidth);
    p->next = t.cells;
    t.cells = p;
    if (t.sideBySide) {
        if (int err = placeSideBySide(t, cell, style, p))
            return err;
    }
    int64_t x0 = 0, x1 = 0;
    cellSides(t, p, &x0, &x1);
    int64_t innerLeft = x0 + p->border.left + p->padding.left;
    int64_t innerRight = x1 - p->border.right - p->padding.right;
    int32_t h = 0;
    int err = layoutContent(t.box, cell, style, sat(innerLeft),
                            sat(std::max(innerRight, innerLeft + 1)), own, &h);
    if (err)
        return err;
    p->contentHeight = h;
    cx->contentHeight = h;
    // The row heights the cell asks for.
    int64_t V =
        int64_t(p->border.top) + p->border.bottom + p->padding.top + p->padding.bottom + t.vspace;
    int64_t bare = int64_t(p->border.top) + p->border.bottom + t.vspace;
    auto term = [&](int32_t height) { return height > 0 ? height + V : bare; };
    int32_t specified = std::max(cx->height, 0);
    // A cell of a row that hides its overflow under a specified height (a
    // word processor's exact row height) asks for that height alone; a web
    // page's rows grow to their content whatever they say.
    p->exact = specified > 0 && p->rowSpan < 2 && (cx->flags & Table_exactHeight) &&
               Edr_Doc_getTypeCode(t.doc) != kTableWebPageType;
    // The cell's least height (min-height) counts as its content does.
    int32_t minimum = lengthOf(style, PropId_minHeight);
    if (p->rowSpan < 2) {
        int32_t &row = t.rows[p->row];
        row = sat(std::max({int64_t(row), p->exact ? term(specified) : term(h), term(specified),
                            p->exact ? int64_t(0) : term(minimum)}));
        t.specifiedRows[p->row] = std::max(t.specifiedRows[p->row], specified);
    } else {
        RowSpan *s = static_cast<RowSpan *>(Mem_calloc(1, sizeof(RowSpan)));
        if (!s)
            return Res_noMemory;
        *s = RowSpan{t.spans, p->row, p->rowSpan, sat(std::max(h, specified) + V)};
        t.spans = s;
    }
    return Res_ok;
}

int TableLayout_layoutCellFn(void *table, Edr_Node *cell, Edr_Style *style)
{
    return layoutCell(*static_cast<Table *>(table), cell, style);
}

// Frees the pending cells and row spans, keeping the arrays.
void freeCells(Table &t)
{
    while (PendingCell *p = t.cells) {
        t.cells = p->next;
        for (LayerList *l : {p->items, p->rest})
            if (l) {
                LayerList_freeItems(l);
                LayerList_destroy(l);
            }
        Edr_Style_release(p->style);
        Mem_free(p);
    }
    while (RowSpan *s = t.spans) {
        t.spans = s->next;
        Mem_free(s);
    }
}

void freeTable(Table &t)
{
    freeCells(t);
    Mem_free(t.columns);
    Mem_free(t.rows);
    Mem_free(t.specifiedRows);
    Mem_free(t.colStarts);
    Mem_free(t.rowStarts);
}

// Adds the border-and-background item of a box around content (y up) with
// borders and paddings {top, bottom, left, right} first in list.
int addEdgeItem(LayoutBox *box, Edr_Node *node, Edr_Style *style, LayerList *list,
                const Rect &content, const Edr_Edges &border, const Edr_Edges &padding)
{
    const int32_t b[4] = {border.top, border.bottom, border.left, border.right};
    const int32_t p[4] = {padding.top, padding.bottom, padding.left, padding.right};
    ObjHeader *item = nullptr;
    Rect extent{};
    // A background picture goes into the same list as the box, so that it
    // moves with the cell or table when the list is moved (a mirrored cell,
    // a centred table, a caption above); both go first in the lowest layer,
    // the picture over the colour, under everything the content holds.
    LayerList *boxLayers = box->layers;
    box->layers = list;
    LayerList_selectFirst(list);
    int err = Layout_makeBoxItem(box, node, &item, &extent, style, &content, b, p, 0, 0);
    box->layers = boxLayers;
    if (!err && item)
        LayerList_prepend(list, item);
    LayerList_selectKey(list, LayerList_normalKey);
    return err;
}

// Cuts the content of a cell of an exact row at the row: the items wholly
// outside go, the rest are drawn inside a clip group of the row's part of
// the cell (a list in payload mode keeps its items as they are). 0 or 1.
int cutToRow(LayerList *items, const Rect &keep)
{
    if (int err = LayerList_clipToRect(items, &keep, 0))
        return err;
    if (LayerList_isPayloadMode(items))
        return Res_ok;
    Path *path = nullptr;
    int err = Path_create(&path, 0x10000);
    if (!err)
        err = Path_addRect(path, &keep);
    if (err) {
        Path_destroy(path);
        return err;
    }
    ClipPath *clip = nullptr;
    if ((err = ClipPath_create(path, &clip)) != Res_ok) // takes the path, failing or not
        return err;
    ObjHeader *group = nullptr;
    err = ClipGroup_create(clip, 0, 0, 0, &group);
    ClipPath_release(clip);
    if (err)
        return err;
    ObjHeader *chain = nullptr;
    LayerList_takeItems(items, &chain);
    if (!chain) {
        Obj_destroy(group);
        return Res_ok;
    }
    Obj_setChildren(group, chain);
    Obj_setBox(group, &keep);
    LayerList_selectKey(items, LayerList_normalKey);
    LayerList_append(items, group);
    return Res_ok;
}

// Moves every finished cell to its place under the table's top y and
// hands its items to list.
int TableLayout_finishCells(Table &t, int32_t top, int32_t firstRow, int32_t lastRow,
                            LayerList *list)
{
    LayoutBox *box = *t.box;
    int32_t n = t.x->colCount;
    int32_t tableLeft = t.left,
            tableRight = sat(int64_t(t.left) + t.hspace +
                             sumFrom(t.colStarts, t.colFirst, t.colLast + 1 - t.colFirst, n));
    // The running sums of the rows from firstRow to the last row a cell
    // finished here reaches.
    int32_t reach = std::clamp(firstRow, 0, t.rowCount);
    for (const PendingCell *p = t.cells; p; p = p->next)
        if (p->row >= firstRow && p->row <= lastRow && p->items)
            reach = int32_t(std::clamp<int64_t>(int64_t(p->row) + p->rowSpan, reach, t.rowCount));
    if (firstRow >= 0 && firstRow <= t.rowCount)
        fillStarts(t.rowStarts, t.rows, firstRow, reach);
    for (PendingCell *p = t.cells; p; p = p->next) {
        if (p->row < firstRow || p->row > lastRow || !p->items)
            continue;
        int64_t y0 = int64_t(top) - t.vspace / 2 -
                     sumFrom(t.rowStarts, firstRow, p->row - firstRow, t.rowCount) - t.vspace / 2;
        int64_t y1 = int64_t(top) - t.vspace / 2 -
                     sumFrom(t.rowStarts, firstRow, p->row + p->rowSpan - firstRow, t.rowCount) +
                     t.vspace / 2;
        int64_t x0 = 0, x1 = 0;
        cellSides(t, p, &x0, &x1);
        if (y1 >= y0)
            y1 = y0 - 1;
        if (x1 <= x0)
            x1 = x0 + 1;
        int64_t innerTop = y0 - p->border.top - p->padding.top;
        int64_t innerBottom = y1 + p->border.bottom + p->padding.bottom;
        int32_t shift =
            TableLayout_alignCell(p->align, sat(innerTop - innerBottom), p->contentHeight);
        // Content taller than an exact row starts at the row's top and is
        // cut at its bottom.
        bool cut = p->exact && int64_t(p->contentHeight) > innerTop - innerBottom;
        if (cut)
            shift = 0;
        LayerList_translate(p->items, 0, sat(innerTop - shift));
        Rect content{sat(x0 + p->border.left + p->padding.left), sat(innerBottom),
                     sat(x1 - p->border.right - p->padding.right), sat(innerTop)};
        if (cut) {
            Rect keep{sat(x0), sat(innerBottom), sat(x1), sat(innerTop)};
            if (int err = cutToRow(p->items, keep))
                return err;
        }
        if (content.x1 < content.x0)
            content.x1 = content.x0;
        if (content.y0 > content.y1)
            content.y0 = content.y1;
        uint32_t tableHidden = box->hiddenItems;
        box->hiddenItems = p->hidden;
        int edgeErr = addEdgeItem(box, p->node, p->style, p->items, content, p->border, p->padding);
        box->hiddenItems = tableHidden;
        if (edgeErr)
            return edgeErr;
        if (p->rtl) {
            // A right-to-left cell is mirrored inside the table.
            int64_t dx = int64_t(tableLeft) + tableRight - (x0 + x1);
            LayerList_translate(p->items, sat(dx), 0);
        }
        // A merge that fails has moved nothing: the cell keeps its items,
        // freed with the pending cells.
        if (int err = LayerList_merge(list, p->items))
            return err;
        LayerList_destroy(p->items);
        p->items = nullptr;
    }
    return Res_ok;
}

// A caption laid out across a table's width, its content's top at y 0,
// waiting for its place.
struct Caption {
    Edr_Style *style; // one reference
    LayerList *own;
    Edr_Edges margin, border, padding;
    int64_t x0, x1; // its content's sides
    int32_t height; // its content's height
    int64_t total;  // its height with its margins, borders and paddings
    bool below;
};

void freeCaption(Caption &c)
{
    if (c.own) {
        LayerList_freeItems(c.own);
        LayerList_destroy(c.own);
    }
    Edr_Style_release(c.style);
    c = Caption{};
}

int layoutCaption(LayoutBox **box, Edr_Node *caption, Edr_Style *tableStyle, int32_t left,
                  int32_t right, Caption *c)
{
    *c = Caption{};
    if (int err = Edr_Style_computeForNode((*box)->document, &c->style, tableStyle, caption))
        return err;
    c->own = LayerList_create();
    if (!c->own) {
        freeCaption(*c);
        return Res_noMemory;
    }
    Edr_Style_getEdges(c->style, &c->margin, &c->border, &c->padding, sat(int64_t(right) - left));
    c->x0 = int64_t(left) + c->margin.left + c->border.left + c->padding.left;
    c->x1 = int64_t(right) - c->margin.right - c->border.right - c->padding.right;
    int err = layoutContent(box, caption, c->style, sat(c->x0), sat(std::max(c->x1, c->x0 + 1)),
                            c->own, &c->height);
    c->total = int64_t(c->height) + c->margin.top + c->margin.bottom + c->border.top +
               c->border.bottom + c->padding.top + c->padding.bottom;
    c->below = keyword(c->style, PropId_verticalAlign) == KwId_bottom;
    if (err)
        freeCaption(*c);
    return err;
}

// Puts a laid-out caption with its top margin's top at top and hands its
// items to list.
int placeCaption(LayoutBox *box, Edr_Node *caption, Caption &c, int64_t top, LayerList *list)
{
    int64_t innerTop = top - c.margin.top - c.border.top - c.padding.top;
    LayerList_translate(c.own, 0, sat(innerTop));
    Rect content{sat(c.x0), sat(innerTop - c.height), sat(std::max(c.x1, c.x0)), sat(innerTop)};
    int err = addEdgeItem(box, caption, c.style, c.own, content, c.border, c.padding);
    if (!err)
        err = LayerList_merge(list, c.own);
    return err;
}

int TableLayout_caption(LayoutBox **box, Edr_Node *caption, Edr_Style *tableStyle,
                        const Rect &table, LayerList *list, Rect *extent)
{
    Caption c{};
    if (int err = layoutCaption(box, caption, tableStyle, table.x0, table.x1, &c))
        return err;
    int64_t top = c.below ? int64_t(table.y0) : int64_t(table.y1);
    if (!c.below)
        LayerList_translate(list, 0, sat(-c.total));
    int err = placeCaption(*box, caption, c, top, list);
    int64_t total = c.total;
    freeCaption(c);
    if (!err)
        extent->y0 = sat(int64_t(extent->y0) - total);
    return err;
}

// Splits the items of a cell (laid out with their content's top at y 0) at
// room, the height its rows may take on this page: the items below the
// break are kept back for the next page, moved up to start at y 0. With
// whole, so are the items the break crosses, unless they start at the
// content's top (the next page would have no more room for them).
int keepBack(const Table &t, PendingCell *p, int64_t room, bool whole)
{
    int64_t inner =
        room - t.vspace - p->border.top - p->padding.top - p->border.bottom - p->padding.bottom;
    int32_t breakY = sat(-std::max<int64_t>(inner, 0));
    ObjHeader *chain = nullptr;
    // Always 0: the items only move.
    (void)LayerList_takeItems(p->items, &chain);
    LayerList *later = LayerList_create();
    if (!later) {
        for (ObjHeader *o = chain; o;) {
            ObjHeader *next = Obj_next(o);
            Obj_setNext(o, nullptr);
            LayerList_append(p->items, o);
            o = next;
        }
        return Res_noMemory;
    }
    int32_t top = INT32_MIN, bottom = 0;
    for (ObjHeader *o = chain; o;) {
        ObjHeader *next = Obj_next(o);
        Obj_setNext(o, nullptr);
        Rect box = Obj_box(o);
        if (box.y1 <= breakY || (whole && box.y0 < breakY && box.y1 < 0)) {
            LayerList_append(later, o);
            top = std::max(top, box.y1);
            bottom = std::min(bottom, box.y0);
        } else {
            LayerList_append(p->items, o);
        }
        o = next;
    }
    if (!LayerList_hasItems(later)) {
        LayerList_destroy(later);
        p->rest = nullptr;
        return Res_ok;
    }
    LayerList_translate(later, 0, sat(-int64_t(top)));
    p->rest = later;
    p->restHeight = sat(int64_t(top) - bottom);
    return Res_ok;
}

// Splits the cells of row at room, the height the row may take on this
// page.
int TableLayout_continueCells(Table &t, int32_t row, int32_t room)
{
    for (PendingCell *p = t.cells; p; p = p->next)
        if (p->row == row && p->items)
            if (int err = keepBack(t, p, room, false))
                return err;
    return Res_ok;
}

// Ends the part of the table at row last: a cell whose row span runs
// below it keeps on this part what fits whole in its rows here (a split
// row's cells were split already) and stands over those rows only; the
// rest of its content and of its rows wait for the next part.
int TableLayout_breakSpans(Table &t, int32_t first, int32_t last, bool rowSplit)
{
    for (PendingCell *p = t.cells; p; p = p->next) {
        if (!p->items || p->row < first || p->row > last)
            continue;
        int64_t end = int64_t(p->row) + p->rowSpan - 1;
        if (end <= last)
            continue;
        if (!(rowSplit && p->row == last))
            if (int err =
                    keepBack(t, p, sumOf(t.rows, p->row, last + 1 - p->row, t.rowCount), true))
                return err;
        p->spanLeft = sat(end - last);
        p->rowSpan = last + 1 - p->row;
    }
    return Res_ok;
}

// Whether row may be split at room: every cell of the row must keep some
// of its content on this page. A cell whose top and bottom edges take all
// of room would move its whole content to the next page, again and again.
bool TableLayout_rowCanSplit(const Table &t, int32_t row, int32_t room)
{
    for (const PendingCell *p = t.cells; p; p = p->next) {
        if (p->row != row)
            continue;
        int64_t edges = int64_t(t.vspace) + p->border.top + p->padding.top + p->border.bottom +
                        p->padding.bottom;
        if (int64_t(room) <= edges)
            return false;
    }
    return true;
}

// The first row of the next part of the table: the split row again, with
// its cells' kept-back items, or the row after last. A cell whose row
// span crossed the break goes on from that row over the rest of its rows,
// with its kept-back items at its top; its rows grow when they lack the
// height that content and the cell's edges need on the new part.
int32_t TableLayout_continueRow(Table &t, int32_t last, int32_t rest)
{
    int32_t next = rest > 0 ? last : last + 1;
    int32_t need = rest;
    bool spans = false;
    for (PendingCell *p = t.cells; p; p = p->next) {
        bool splitRow = rest > 0 && p->row == last;
        if (!splitRow && p->spanLeft <= 0)
            continue;
        if (p->items) {
            LayerList_freeItems(p->items);
            LayerList_destroy(p->items);
        }
        p->items = p->rest;
        p->rest = nullptr;
        p->contentHeight = p->items ? p->restHeight : 0;
        p->align = 0;
        if (!p->items)
            p->items = LayerList_create();
        int64_t v = int64_t(p->contentHeight) + t.vspace + p->border.top + p->padding.top +
                    p->border.bottom + p->padding.bottom;
        if (p->spanLeft > 0) {
            p->rowSpan = p->spanLeft + (next == last ? 1 : 0);
            p->row = next;
            p->spanLeft = 0;
            p->spanNeeded = sat(v);
            spans = true;
            continue;
        }
        need = std::max(need, sat(v));
    }
    if (rest > 0)
        t.rows[last] = need;
    if (spans)
        for (PendingCell *p = t.cells; p; p = p->next)
            if (p->spanNeeded > 0) {
                TableLayout_shareSpan(t.rows, next, std::min(p->rowSpan, t.rowCount - next),
                                      p->spanNeeded);
                p->spanNeeded = 0;
            }
    return next;
}

// Shares out the height the row spans still lack, in the order their rows
// end (the order the rows are finished in), the cells of one row from the
// first: a span settled early has grown its rows before a later span
// that overlaps them measures what it lacks, so two overlapping spans
// take no more height than the later one needs. The list holds the
// spans newest first. 0, or 1 when memory runs out.
int TableLayout_settleSpans(Table &t)
{
    size_t n = 0;
    for (RowSpan *s = t.spans; s; s = s->next)
        n++;
    if (n == 0)
        return Res_ok;
    struct Pending {
        const RowSpan *span;
        size_t order; // 0 for the first cell walked
    };
    Pending *pending = static_cast<Pending *>(Mem_malloc(n * sizeof(Pending)));
    if (!pending)
        return Res_noMemory;
    size_t i = n;
    for (RowSpan *s = t.spans; s; s = s->next) {
        i--;
        pending[i] = Pending{s, i};
    }
    auto lastRow = [](const RowSpan *s) { return int64_t(s->row) + s->span - 1; };
    std::sort(pending, pending + n, [&](const Pending &a, const Pending &b) {
        int64_t ea = lastRow(a.span), eb = lastRow(b.span);
        return ea != eb ? ea < eb : a.order < b.order;
    });
    for (i = 0; i < n; i++) {
        const RowSpan *s = pending[i].span;
        int32_t span = std::min(s->span, t.rowCount - s->row);
        if (span > 0)
            TableLayout_shareSpan(t.rows, s->row, span, s->needed);
    }
    Mem_free(pending);
    return Res_ok;
}

// The rows of the current column window: every cell of every row is laid
// out (a collapsed row takes no room and its cells are not laid out), then
// the row spans share out the height their rows still lack. 0 or the first
// error.
int TableLayout_body(Table &t, Edr_Node *table, Edr_Style *style)
{
    int err = TableLayout_forEachCell(t.doc, table, style, 1, TableLayout_layoutCellFn, &t,
                                      &(*t.box)->hiddenItems);
    if (err)
        return err;
    return TableLayout_settleSpans(t);
}

} // namespace

int32_t TableLayout_columnWindow(const Edr_NodeExtra *table, int32_t *columns, int32_t width,
                                 int32_t start, int32_t *end)
{
    int32_t n = table->colCount;
    const TableWidths *mins = table->widths[TableWidths_minimum];
    const TableWidths *maxs = table->widths[TableWidths_maximum];
    int64_t w = width, spare = 0;
    int32_t last = start;
    for (int32_t i = start; i < n; i++) {
        if (i > start && w < columns[i])
            break;
        w -= columns[i];
        if (mins && maxs)
            spare += std::max<int64_t>(int64_t(maxs->widths[i]) - mins->widths[i], 0);
        last = i;
    }
    *end = last;
    int64_t total = 0;
    bool whole = start == 0 && last == n - 1;
    for (int32_t i = start; i <= last; i++) {
        if (!whole && w > 0 && spare > 0 && mins && maxs) {
            // What is left of the width goes to the columns by their spare
            // room, none beyond it.
            int64_t room = std::max<int64_t>(int64_t(maxs->widths[i]) - mins->widths[i], 0);
            columns[i] = sat(columns[i] + std::min(room, w * room / spare));
        }
        total += columns[i];
    }
    return sat(total);
}

void TableLayout_shareSpan(int32_t *rows, int32_t first, int32_t span, int32_t needed)
{
    int64_t have = 0;
    for (int32_t i = 0; i < span; i++)
        have += rows[first + i];
    int64_t missing = int64_t(needed) - have;
    if (missing <= 0 || span < 1)
        return;
    if (have <= 0) {
        // Rows without height share evenly, adding up exactly.
        for (int32_t i = 0; i < span; i++)
            rows[first + i] = sat(rows[first + i] + (missing + span - 1 - i) / span);
        return;
    }
    int64_t given = 0;
    for (int32_t i = 0; i < span; i++) {
        int64_t add = missing * rows[first + i] / have;
        given += add;
        rows[first + i] = sat(rows[first + i] + add);
    }
    // What truncation left over goes to the last row.
    rows[first + span - 1] = sat(rows[first + span - 1] + (missing - given));
}

int32_t TableLayout_alignCell(uint32_t align, int32_t innerHeight, int32_t contentHeight)
{
    int64_t spare = int64_t(innerHeight) - contentHeight;
    if (spare <= 0)
        return 0;
    if (align == KwId_bottom)
        return sat(spare);
    if (align == KwId_middle || align == KwId_baseline)
        return sat(spare / 2);
    return 0;
}

int TableLayout_cellStyle(Edr_Doc *doc, const Edr_NodeExtra *table, Edr_Style *style,
                          int32_t column, Edr_Style **out)
{
    *out = nullptr;
    Edr_Style *colStyle =
        table && table->columns && column >= 0 && uint32_t(column) < table->columnCount
            ? table->columns[column].style
            : nullptr;
    Edr_Style *set = Edr_Style_retain(style);
    if (!colStyle || !colStyle->ownCount) {
        *out = set;
        return Res_ok;
    }
    if (int err = Edr_Style_makeWritable(&set, doc)) {
        Edr_Style_release(set);
        return err;
    }
    // The column's own values apply where the cell sets none of its own.
    for (uint32_t i = 0; i < colStyle->ownCount; i++) {
        const Prop &v = colStyle->ownValues[i];
        bool own = false;
        for (uint32_t k = 0; k < style->ownCount && !own; k++)
            own = style->ownValues[k].id == v.id;
        if (own || v.id == PropId_display)
            continue;
        if (int err = Edr_Style_setValue(set, &v)) {
            Edr_Style_release(set);
            return err;
        }
    }
    *out = set;
    return Res_ok;
}

int Layout_layoutTable(LayoutBox *box, Edr_Node *table, Edr_Style *style)
{
    int32_t minWidth = 0, maxWidth = 0;
    return TableLayout_measure(box, table, style, &minWidth, &maxWidth);
}

namespace {

// What every part of one column window shares: the table, its edges, the
// window's width and what the rows leave of the table's own height.
struct TableWindow {
    Table *t;
    Edr_Node *table;
    Edr_Style *style;
    Edr_Edges border, padding;
    int32_t partWidth;
    int64_t edgesV;   // the vertical borders, paddings and spacing
    int64_t unshared; // what of a specified height no row takes
    Rect startRegion; // the region the window's cells were laid out for
};

// Gives the table record its arrays; on failure every one is freed.
int TableLayout_start(Table &t, LayoutBox **box, Edr_Node *table, Edr_NodeExtra *x)
{
    t.box = box;
    t.doc = (*box)->document;
    t.node = table;
    t.x = x;
    t.rowCount = std::max(x->rowCount, 0);
    int32_t n = std::max(x->colCount, 0);
    t.columns = static_cast<int32_t *>(Mem_calloc(size_t(n) + 1, sizeof(int32_t)));
    t.rows = static_cast<int32_t *>(Mem_calloc(size_t(t.rowCount) + 1, sizeof(int32_t)));
    t.specifiedRows = static_cast<int32_t *>(Mem_calloc(size_t(t.rowCount) + 1, sizeof(int32_t)));
    t.colStarts = static_cast<int64_t *>(Mem_calloc(size_t(n) + 1, sizeof(int64_t)));
    t.rowStarts = static_cast<int64_t *>(Mem_calloc(size_t(t.rowCount) + 1, sizeof(int64_t)));
    if (!t.columns || !t.rows || !t.specifiedRows || !t.colStarts || !t.rowStarts) {
        freeTable(t);
        return Res_noMemory;
    }
    return Res_ok;
}

// Sets up the column window that starts at column window: its widths,
// the columns that fit (in flow mode 1 a table wider than the room is laid
// out in windows of the columns that fit, one below the other) and a fresh
// row state. Answers the window's width.
int32_t TableLayout_openWindow(Table &t, Edr_Style *style, const int32_t *full, int32_t n,
                               int32_t tableWidth, int32_t available, int32_t window, int32_t left)
{
    LayoutBox *start = *t.box;
    std::memcpy(t.columns, full, size_t(n) * sizeof(int32_t));
    t.colFirst = window;
    t.colLast = n - 1;
    int32_t partWidth = tableWidth;
    if (start->flowMode == 1 && tableWidth > available && n > 0) {
        int32_t edges = TableLayout_edges(style);
        int32_t inner = TableLayout_columnWindow(t.x, t.columns, sat(int64_t(available) - edges),
                                                 window, &t.colLast);
        partWidth = sat(int64_t(inner) + edges);
    }
    fillStarts(t.colStarts, t.columns, 0, n);
    // A word processor's table shown whole places the cells of each row
    // side by side, each as wide as it says.
    t.sideBySide = keyword(style, PropId_tableLayout) == KwId_tableCellsSideBySide &&
                   t.colFirst == 0 && t.colLast == n - 1;
    t.runRow = t.runNext = nullptr;
    t.runX = 0;
    freeCells(t);
    std::memset(t.rows, 0, (size_t(t.rowCount) + 1) * sizeof(int32_t));
    std::memset(t.specifiedRows, 0, (size_t(t.rowCount) + 1) * sizeof(int32_t));
    t.left = left;
    t.runLowest = INT64_MIN;
    if (start->marginIndents && start->flowMode == 0 && start->inTable <= 1 && start->items)
        t.runLowest = std::min<int64_t>(int64_t(start->items->area.x0) - t.left - t.hspace, 0);
    return partWidth;
}

// Shares what a specified height larger than the rows' adds out over the
// rows without a height of their own. Answers what no row takes (every row
// has a height of its own): that stays below the last row, so the table is
// as tall as it says either way.
int64_t TableLayout_shareHeight(Table &t, int32_t specified, int64_t height)
{
    if (specified <= height)
        return 0;
    int64_t excess = specified - height;
    int32_t open = 0;
    for (int32_t i = 0; i < t.rowCount; i++)
        open += t.specifiedRows[i] <= 0 ? 1 : 0;
    for (int32_t i = 0; i < t.rowCount && open > 0; i++) {
        if (t.specifiedRows[i] > 0)
            continue;
        int64_t add = excess / open--;
        t.rows[i] = sat(t.rows[i] + add);
        excess -= add;
    }
    return excess;
}

// On a page: the rows from first that fit in region (*last), splitting a
// first row taller than the page (*rest, what it leaves for the next page),
// and the row spans the page's end cuts.
int TableLayout_fitRows(Table &t, const TableWindow &w, const Rect &region, int32_t first,
                        int32_t *last, int32_t *rest)
{
    int64_t room = int64_t(region.y1) - region.y0 - w.edgesV, used = 0;
    for (int32_t i = first; i < t.rowCount; i++) {
        if (i > first && used + t.rows[i] > room) {
            *last = i - 1;
            break;
        }
        used += t.rows[i];
    }
    if (*last == first && t.rows[first] > room && room > 0 &&
        TableLayout_rowCanSplit(t, first, sat(room))) {
        // A row taller than the page: its cells are split.
        if (int err = TableLayout_continueCells(t, first, sat(room)))
            return err;
        *rest = sat(int64_t(t.rows[first]) - room);
        t.rows[first] = sat(room);
        *last = first;
    }
    if (*last < t.rowCount - 1 || *rest > 0)
        return TableLayout_breakSpans(t, first, *last, *rest > 0);
    return Res_ok;
}

// Places rows first to last as one part of the table, its top at region's
// top: the cells, the table's border and background, and a caption laid
// out for it. *grid is the part's rectangle.
int TableLayout_placePart(TableWindow &w, const Rect &region, int32_t first, int32_t last,
                          int64_t partHeight, Caption &caption, int64_t partTop, LayerList *part,
                          Rect *grid)
{
    Table &t = *w.t;
    LayoutBox *cur = *t.box;
    int32_t top = region.y1;
    *grid =
        Rect{region.x0, sat(int64_t(top) - partHeight), sat(int64_t(region.x0) + w.partWidth), top};
    int32_t dx = region.x0 - w.startRegion.x0;
    if (dx)
        for (PendingCell *p = t.cells; p; p = p->next)
            if (p->items && p->row >= first && p->row <= last)
                LayerList_translate(p->items, dx, 0);
    t.left = sat(int64_t(region.x0) + w.border.left + w.padding.left);
    int err = TableLayout_finishCells(t, sat(int64_t(top) - w.border.top - w.padding.top), first,
                                      last, part);
    if (!err) {
        Rect content{sat(int64_t(grid->x0) + w.border.left + w.padding.left),
                     sat(int64_t(grid->y0) + w.border.bottom + w.padding.bottom),
                     sat(int64_t(grid->x1) - w.border.right - w.padding.right),
                     sat(int64_t(grid->y1) - w.border.top - w.padding.top)};
        if (content.x1 < content.x0)
            content.x1 = content.x0;
        if (content.y0 > content.y1)
            content.y0 = content.y1;
        err = addEdgeItem(cur, w.table, w.style, part, content, w.border, w.padding);
    }
    if (caption.own) {
        if (!err)
            err = placeCaption(cur, t.x->caption, caption, partTop, part);
        freeCaption(caption);
        grid->y1 = sat(partTop);
    }
    return err;
}

// Puts a page's part of the table onto its page, set where the table's
// alignment says as its last part will be, and moves the flow on to the
// next page. *next is that page's first region, null when there is none.
int TableLayout_sendPart(TableWindow &w, const Rect &region, const Rect &grid, LayerList *part,
                         int err, const Rect **next)
{
    LayoutBox **box = w.t->box;
    LayoutBox *cur = *box;
    *next = nullptr;
    if (!err) {
        int32_t shift =
            Layout_tableAlignShift(cur, int64_t(region.x1) - region.x0, int64_t(grid.x1) - grid.x0);
        if (shift)
            LayerList_translate(part, shift, 0);
        err = LayerList_merge(cur->layers, part);
    }
    if (err)
        LayerList_freeItems(part);
    LayerList_destroy(part);
    if (!err) {
        Rect taken{INT32_MIN, grid.y0, INT32_MAX, grid.y1};
        err = FloatArea_occupy(cur->items, &taken);
    }
    int moved = 0;
    if (!err)
        err = cur->overflow(box, &moved);
    if (!err && moved && (*box)->items)
        FloatArea_first((*box)->items, next, FloatArea_fromLeft);
    return err;
}

// Lays the rows of one column window out in parts, one a page on a paged
// section (a paged table taller than its region continues on the next
// page: the rows that do not fit start a new part of the table there), and
// leaves region below the last part.
int TableLayout_layParts(TableWindow &w, Rect &region, bool &captionPlaced, LayerList *layers,
                         Rect *extent)
{
    Table &t = *w.t;
    int32_t first = 0;
    Caption caption{};
    int err = Res_ok;
    while (!err) {
        LayoutBox *cur = *t.box;
        bool paged = cur->section && cur->section->paged && cur->overflow &&
                     region.y0 > INT32_MIN + 1 && region.y0 != Layout_unset;
        int32_t last = t.rowCount - 1;
        int32_t rest = 0; // what a row split at the page's end leaves
        int64_t partTop = region.y1;
        // A caption above a table laid out on pages goes with the table's
        // first part, on the first page.
        if (paged && first == 0 && t.colFirst == 0 && t.x->caption && !captionPlaced) {
            err = layoutCaption(t.box, t.x->caption, w.style, region.x0,
                                sat(int64_t(region.x0) + w.partWidth), &caption);
            if (err)
                break;
            if (caption.below) {
                freeCaption(caption);
            } else {
                // The rows start below it and fit in what it leaves.
                captionPlaced = true;
                region.y1 = sat(int64_t(region.y1) - caption.total);
            }
        }
        if (paged && (err = TableLayout_fitRows(t, w, region, first, &last, &rest)) != 0)
            break;
        int64_t partHeight = sumOf(t.rows, first, last - first + 1, t.rowCount) + w.edgesV;
        bool more = last < t.rowCount - 1 || rest > 0;
        if (!more)
            partHeight += w.unshared;
        LayerList *part = more ? LayerList_create() : layers;
        if (!part) {
            err = Res_noMemory;
            break;
        }
        Rect grid{};
        err = TableLayout_placePart(w, region, first, last, partHeight, caption, partTop, part,
                                    &grid);
        Rect_unionNonEmpty(extent, &grid);
        if (!more) {
            // The next window starts below this part.
            region.y1 = grid.y0;
            break;
        }
        const Rect *next = nullptr;
        err = TableLayout_sendPart(w, region, grid, part, err, &next);
        if (err || !next) {
            // No further page: the rest of the table stays below.
            if (!err) {
                region.y1 = grid.y0;
                region.y0 = Layout_unset;
                first = TableLayout_continueRow(t, last, rest);
            }
            continue;
        }
        region = *next;
        *extent = Rect_emptyBound;
        first = TableLayout_continueRow(t, last, rest);
    }
    freeCaption(caption);
    return err;
}

} // namespace

int TableLayout_run(LayoutBox **box, Edr_Node *table, Edr_Style *style, const Rect *rect,
                    LayerList *layers, Rect *extent)
{
    *extent = Rect_emptyBound;
    LayoutBox *start = *box;
    Edr_NodeExtra *x = extraOf(table);
    if (!x || !x->widths[TableWidths_minimum]) {
        int32_t a = 0, c = 0;
        if (int err = TableLayout_measure(start, table, style, &a, &c))
            return err;
        x = extraOf(table);
        if (!x || !x->widths[TableWidths_minimum])
            return Res_ok;
    }
    Table t{};
    if (int err = TableLayout_start(t, box, table, x))
        return err;
    int32_t n = std::max(x->colCount, 0);
    int32_t tableWidth = 0;
    TableLayout_resolveWidths(start, x, style, sat(int64_t(rect->x1) - rect->x0), t.columns,
                              &tableWidth);
    bool collapse = keyword(style, PropId_borderCollapse) == KwId_collapse;
    t.hspace = collapse ? 0 : lengthOf(style, PropId_borderSpacingX);
    t.vspace = collapse ? 0 : lengthOf(style, PropId_borderSpacingY);
    TableWindow w{};
    w.t = &t;
    w.table = table;
    w.style = style;
    Edr_Style_getEdges(style, nullptr, &w.border, &w.padding, sat(int64_t(rect->x1) - rect->x0));
    int32_t available = sat(int64_t(rect->x1) - rect->x0);
    int32_t *full = static_cast<int32_t *>(Mem_calloc(size_t(n) + 1, sizeof(int32_t)));
    if (!full) {
        freeTable(t);
        return Res_noMemory;
    }
    std::memcpy(full, t.columns, size_t(n) * sizeof(int32_t));
    Rect region = *rect;
    int err = Res_ok;
    bool captionPlaced = false;
    for (int32_t window = 0; window < std::max(n, 1) && !err;) {
        w.partWidth =
            TableLayout_openWindow(t, style, full, n, tableWidth, available, window,
                                   sat(int64_t(region.x0) + w.border.left + w.padding.left));
        window = std::max(t.colLast, window) + 1;
        err = TableLayout_body(t, table, style);
        if (err)
            break;
        w.edgesV =
            int64_t(w.border.top) + w.border.bottom + w.padding.top + w.padding.bottom + t.vspace;
        int64_t height = sumOf(t.rows, 0, t.rowCount, t.rowCount) + w.edgesV;
        w.unshared = TableLayout_shareHeight(t, lengthOf(style, PropId_height), height);
        w.startRegion = region;
        err = TableLayout_layParts(w, region, captionPlaced, layers, extent);
    }
    if (!err && x->caption && !captionPlaced && Rect_isNonEmpty(extent)) {
        Rect grid = *extent;
        err = TableLayout_caption(box, x->caption, style, grid, layers, extent);
    }
    Mem_free(full);
    freeTable(t);
    return err;
}
