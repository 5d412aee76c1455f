// Table column widths: the fixed, minimum and maximum width records
// measured from the cells, span constraints spread over their columns, and
// the widths resolved against the room a table is given.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/task/task.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "layout/tablegrid.h"
#include "document/style/lookup.h"
#include "layout/measure.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "layout/layout.h"
#include "layout/table.h"

namespace {

// Free stack below which a table is not measured: one level of measuring
// with its style sets, for 64-bit frames and the sanitizer build.
constexpr size_t kMeasureStackMargin = 32 * 1024;

// Narrows a 64-bit sum to int32 by clamping rather than wrapping: a total of widths past INT32_MAX
// comes back as INT32_MAX, so later comparisons and additions stay meaningful.
int32_t sat(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

Edr_NodeExtra *extraOf(Edr_Node *node)
{
    return static_cast<Edr_NodeExtra *>(Edr_Node_getExtra(node));
}

// A null style reads as 0, so a comparison against any keyword id other than 0 comes out false.
uint32_t keyword(const Edr_Style *style, uint32_t id)
{
    return style ? Edr_Style_get(style, id, nullptr) : 0;
}

int32_t lengthOf(const Edr_Style *style, uint32_t id)
{
    int32_t v = 0;
    // A length that is unset or negative reads as 0, so callers can use the result as a width
    // without further checks.
    return Edr_Style_getLength(style, id, &v) ? std::max(v, 0) : 0;
}

bool collapsed(const Edr_Style *style)
{
    return keyword(style, PropId_borderCollapse) == KwId_collapse;
}

void postStackEvent(Edr_Doc *doc)
{
    // Posts DocMsg_codeLayoutFailed to the engine's event procedure; without a document, engine
    // context or event procedure nothing is posted.
    EngineContext *app = doc ? doc->app : nullptr;
    if (!app || !app->eventProc)
        return;
    EventProcCodeMsg m{DocMsg_codeLayoutFailed, doc, nullptr, 0};
    // A notice that cannot be posted is lost; what it reports is done either way.
    (void)EventProc_postCode(app->eventProc, &m);
}

// State shared by every measureCell call during one table's cell walk; rec holds the fixed,
// minimum and maximum width records, indexed by TableWidths_fixed, TableWidths_minimum and
// TableWidths_maximum.
struct Measure {
    LayoutBox *box;
    Edr_Doc *doc;
    TableWidths *rec[3];
    bool fixedLayout;
    // A word processor's table: a cell's width is the whole width it takes
    // (edges and spacing within it), nothing is added to it.
    bool sideBySide;
    int32_t spacing; // horizontal spacing, 0 when collapsed
};

int TableLayout_measureCell(Measure &m, Edr_Node *cell, Edr_Style *style)
{
    Edr_NodeExtra *x = extraOf(cell);
    // Cells the grid gave no row or column are skipped. Under fixed table layout only row 0 sets
    // the widths, so later rows are not measured at all.
    if (!x || x->row < 0 || x->column < 0)
        return Res_ok;
    if (m.fixedLayout && x->row != 0)
        return Res_ok;
    // The content's narrowest and widest widths.
    LayoutCursor cursor{};
    int32_t start[2] = {0, 0};
    LayoutCursor_init(&cursor, start, style);
    cursor.box = m.box;
    cursor.document = m.doc;
    int ended = 0;
    int fixedWidth = x->width > 0 ? 1 : 0;
    // The cursor reports the content's narrowest width in extentX and its widest in extentY. A
    // cell with its own width is measured with fixedWidth set.
    if (int err = Edr_Measure_group(&cursor, cell, style, fixedWidth, &ended))
        return err;
    // The minimum is at least 1 and the maximum is at least the minimum, so an empty cell still
    // counts as 1 wide.
    x->minWidth = std::max(cursor.extentX, 1);
    x->maxWidth = std::max(cursor.extentY, x->minWidth);
    if (x->columnSpan < 1)
        x->columnSpan = 1;
    int32_t borders[2] = {0, 0}, paddings[2] = {0, 0};
    Edr_Style_getHorizontalEdges(style, nullptr, borders, paddings, m.box->availableWidth);
    // What a cell adds to its content: both borders, both paddings and one horizontal spacing. For
    // example, content 40 wide with borders 1+1, paddings 2+2 and spacing 2 is recorded as 48.
    int64_t extra =
        m.sideBySide ? 0 : int64_t(borders[0]) + borders[1] + paddings[0] + paddings[1] + m.spacing;
    int32_t first = x->column, span = x->columnSpan;
    TableWidths *fixed = m.rec[TableWidths_fixed];
    // Reserves the fixed record through the cell's last column, so widths[first] can be read in
    // the branch below.
    if (int err = TableWidths_reserve(fixed, first + span - 1))
        return err;
    if (x->width > 0 || x->widthPercent > 0) {
        // A percentage alone gives the column no fixed width: its edges as
        // one would be raised to the minimum width below and then stand for
        // the column's preferred width, squeezing a table of percentage
        // columns to its minimum wherever its container shrinks to fit.
        int32_t w = x->width > 0 ? sat(x->width + extra) : 0;
        if (int err = TableWidths_add(fixed, w, x->widthPercent, first, span))
            return err;
    } else if (span == 1 && fixed->widths[first] > 0 &&
               fixed->widths[first] < int64_t(x->maxWidth) + extra) {
        // A wider cell without a width: the column's fixed width is given up.
        fixed->widths[first] = -1;
    }
    // The minimum and maximum records get every cell, with or without a width. A spanning cell is
    // stored as a span constraint and is spread over its columns later.
    if (int err = TableWidths_add(m.rec[TableWidths_minimum], sat(x->minWidth + extra),
                                  x->widthPercent, first, span))
        return err;
    return TableWidths_add(m.rec[TableWidths_maximum], sat(x->maxWidth + extra), x->widthPercent,
                           first, span);
}

// Adapts measureCell to the untyped TableCellFn callback that forEachCell passes its argument
// through.
int TableLayout_measureCellFn(void *measure, Edr_Node *cell, Edr_Style *style)
{
    return TableLayout_measureCell(*static_cast<Measure *>(measure), cell, style);
}

void freeRecords(TableWidths *rec[3])
{
    // Each pointer is nulled after freeing, so the array can be freed again or refilled without a
    // double free.
    for (int i = 0; i < 3; i++) {
        Layout_freeTripleBuf(rec[i]);
        rec[i] = nullptr;
    }
}

} // namespace

// ------------------------------------------------------------ cell walk

int TableLayout_forEachCell(Edr_Doc *doc, Edr_Node *node, Edr_Style *style, int skipCollapsedRows,
                            TableCellFn visit, void *argument, uint32_t *hidden)
{
    // The last footer group met is held back and walked once the children run out. It then goes
    // through the loop again with last set, and the walk returns after it.
    Edr_Node *footer = nullptr;
    for (Edr_Node *c = Edr_Node_firstChild(node);; c = Edr_Node_nextSibling(c)) {
        bool last = false;
        if (!c) {
            if (!footer)
                return Res_ok;
            c = footer;
            last = true;
        }
        // Only group nodes can be rows, cells or row groups; text and other node types are passed
        // over.
        if (Edr_Node_type(c) != Edr_NodeType_group)
            continue;
        Edr_Style *cs = nullptr;
        // The child's style is computed from the parent's style and released after the child is
        // walked, including when visiting it fails.
        if (int err = Edr_Style_computeForNode(doc, &cs, style, c))
            return err;
        // The group's visibility holds while it and what it holds are
        // walked.
        uint32_t savedHidden = hidden ? *hidden : 0;
        if (hidden)
            *hidden = Edr_Style_testProp87(cs, 1, int(savedHidden)) ? 1 : 0;
        int err = Res_ok;
        // Columns, captions and nested tables are not entered, so only this table's own cells are
        // visited. A nested table's cells are measured through its cell's content instead.
        switch (keyword(cs, PropId_display)) {
        case KwId_tableColumn:
        case KwId_tableColumnGroup:
        case KwId_inlineTable:
        case KwId_table:
        case KwId_tableCaption: break;
        case KwId_tableCell: err = visit(argument, c, cs); break;
        case KwId_tableRow:
            // Rows with visibility collapse are left out only when the caller asks for that;
            // measuring passes 0 and so counts them.
            if (!skipCollapsedRows || keyword(cs, PropId_visibility) != KwId_collapse)
                err =
                    TableLayout_forEachCell(doc, c, cs, skipCollapsedRows, visit, argument, hidden);
            break;
        case KwId_tableFooterGroup:
            // A footer met during the walk replaces any earlier one and is skipped for now. When
            // it comes back with last set it falls through and is walked like any other group.
            if (!last) {
                // Only the last footer group counts; it comes after the rest.
                footer = c;
                break;
            }
            [[fallthrough]];
        default:
            err = TableLayout_forEachCell(doc, c, cs, skipCollapsedRows, visit, argument, hidden);
            break;
        }
        if (hidden)
            *hidden = savedHidden;
        Edr_Style_release(cs);
        // Visiting the held-back footer ends the walk, so it is visited only once.
        if (err || last)
            return err;
    }
}

// ------------------------------------------------------------ records

TableWidths *TableWidths_create()
{
    // The record is zeroed: capacity and count are 0 and all three arrays are null until the first
    // reserve.
    return static_cast<TableWidths *>(Mem_calloc(1, sizeof(TableWidths)));
}

int TableWidths_reserve(TableWidths *w, int32_t lastColumn)
{
    // Growth is exact (capacity becomes lastColumn+1), not geometric. The widths, percents and
    // spans arrays always share one capacity.
    if (lastColumn < w->capacity)
        return Res_ok;
    // Column indexes outside 0..0xFFFFF are refused as Res_noMemory before anything is allocated.
    if (lastColumn < 0 || lastColumn >= 0x100000)
        return Res_noMemory;
    int32_t cap = lastColumn + 1;
    int32_t *widths = static_cast<int32_t *>(Mem_calloc(size_t(cap), sizeof(int32_t)));
    int32_t *percents = static_cast<int32_t *>(Mem_calloc(size_t(cap), sizeof(int32_t)));
    TableSpan **spans = static_cast<TableSpan **>(Mem_calloc(size_t(cap), sizeof(TableSpan *)));
    // If any allocation fails, the new arrays are freed and the record is left as it was.
    if (!widths || !percents || !spans) {
        Mem_free(widths);
        Mem_free(percents);
        Mem_free(spans);
        return Res_noMemory;
    }
    // Existing entries are copied over; new slots stay zero, meaning no width, no percentage and
    // no spans.
    if (w->capacity) {
        std::memcpy(widths, w->widths, size_t(w->capacity) * sizeof(int32_t));
        std::memcpy(percents, w->percents, size_t(w->capacity) * sizeof(int32_t));
        std::memcpy(spans, w->spans, size_t(w->capacity) * sizeof(TableSpan *));
    }
    Mem_free(w->widths);
    Mem_free(w->percents);
    Mem_free(w->spans);
    w->widths = widths;
    w->percents = percents;
    w->spans = spans;
    w->capacity = cap;
    return Res_ok;
}

int TableWidths_add(TableWidths *w, int32_t width, int32_t percent, int32_t first, int32_t span)
{
    // A cell without a valid column or span is ignored without error.
    if (first < 0 || span < 1)
        return Res_ok;
    int32_t last = sat(int64_t(first) + span - 1);
    if (int err = TableWidths_reserve(w, last))
        return err;
    // count grows to cover the highest column any cell reached, which may lie past the grid's own
    // column count.
    w->count = std::max(w->count, last + 1);
    if (span == 1) {
        // A column marked -1 (fixed width given up) stays at -1; otherwise the column keeps the
        // largest width any of its cells asked for.
        if (w->widths[first] != -1)
            w->widths[first] = std::max(w->widths[first], width);
        // A column takes the largest percentage any of its cells asks for:
        // a later cell that gives a plain width (or none) does not take
        // away the share an earlier one asked for.
        w->percents[first] = std::max(w->percents[first], percent);
        return Res_ok;
    }
    // A spanning constraint is listed at its last column, kept in ascending span order. For
    // example, a cell at column 2 spanning 3 columns goes into spans[4] with span 3.
    TableSpan **at = &w->spans[last];
    while (*at && (*at)->span < span)
        at = &(*at)->next;
    // A second cell with the same last column and span only raises the stored width and
    // percentage; no entry is added.
    if (*at && (*at)->span == span) {
        (*at)->width = std::max((*at)->width, width);
        (*at)->percent = std::max((*at)->percent, percent);
        return Res_ok;
    }
    TableSpan *s = static_cast<TableSpan *>(Mem_calloc(1, sizeof(TableSpan)));
    if (!s)
        return Res_noMemory;
    *s = TableSpan{*at, width, percent, span};
    *at = s;
    return Res_ok;
}

// Frees every span list but keeps the widths and percents; a null record is accepted.
void TableWidths_clearSpans(TableWidths *w)
{
    for (int32_t i = 0; w && i < w->capacity; i++)
        while (TableSpan *s = w->spans[i]) {
            w->spans[i] = s->next;
            Mem_free(s);
        }
}

void Layout_freeTripleBuf(TableWidths *w)
{
    // Frees one record with its span lists and arrays; a null record is accepted.
    if (!w)
        return;
    TableWidths_clearSpans(w);
    Mem_free(w->widths);
    Mem_free(w->percents);
    Mem_free(w->spans);
    Mem_free(w);
}

void TableWidths_spread(TableWidths *w, TableWidths *maximum, const TableWidths *fixed)
{
    // Reads a column's width from a record, or 0 when the record is null or too short.
    auto at = [](const TableWidths *r, int32_t i) -> int64_t {
        return r && i < r->capacity ? r->widths[i] : 0;
    };
    // Span lists are consumed here: each span is unlinked and freed once applied. Columns are
    // taken from left to right, and within a column narrower spans come first, so narrower
    // constraints have already settled when wider ones are weighed.
    for (int32_t last = 0; last < w->capacity; last++) {
        while (TableSpan *s = w->spans[last]) {
            w->spans[last] = s->next;
            // A span reaching left of column 0 is cut to the columns that exist.
            int32_t first = std::max(0, last - s->span + 1);
            int32_t span = last - first + 1;
            int64_t have = 0, weights = 0, freeWeights = 0, freeCount = 0, percents = 0;
            for (int32_t i = first; i <= last; i++) {
                // A column's weight is the larger of its maximum and fixed widths. What the
                // columns have is their current width, raised to the fixed width where that is
                // greater.
                int64_t weight = std::max(at(maximum, i), at(fixed, i));
                have += std::max(int64_t(w->widths[i]), at(fixed, i));
                weights += weight;
                if (w->percents[i] > 0) {
                    percents += w->percents[i];
                } else {
                    freeCount++;
                    freeWeights += weight;
                }
            }
            int64_t e = s->width - have;
            if (e > 0) {
                int64_t total = 0;
                for (int32_t i = first; i <= last; i++) {
                    int64_t v;
                    // With nothing to weigh by, each column of the span is set to an even share
                    // plus 1. For example, 100 over 3 columns gives 34 each.
                    if (have < 1 || weights < 1)
                        v = e / span + 1;
                    else
                        v = std::max(at(fixed, i), int64_t(w->widths[i])) +
                            e * std::max(at(maximum, i), at(fixed, i)) / weights;
                    w->widths[i] = sat(v);
                    total += w->widths[i];
                    // Growing the minimum record also lifts the maximum record in the same
                    // columns, so no column's maximum falls below its minimum.
                    if (w != maximum && w != fixed && maximum && i < maximum->capacity)
                        maximum->widths[i] = std::max(maximum->widths[i], w->widths[i]);
                }
                // Whatever rounding left unassigned goes to the span's first column, so the
                // columns together reach the span's width.
                if (total < s->width)
                    w->widths[first] = sat(w->widths[first] + (s->width - total));
            }
            // The span's percentage, less what its percentage columns already ask for, is shared
            // among its columns without a percentage by weight, or evenly when all weights are 0.
            // For example, a 50% span with one column at 20% gives 30% to the others.
            int64_t q = s->percent - percents;
            if (q > 0 && freeCount > 0) {
                for (int32_t i = first; i <= last; i++) {
                    if (w->percents[i] > 0)
                        continue;
                    int64_t weight = std::max(at(maximum, i), at(fixed, i));
                    w->percents[i] =
                        sat(freeWeights > 0 ? q * weight / freeWeights : q / freeCount);
                }
            }
            Mem_free(s);
        }
    }
}

// ------------------------------------------------------------ measuring

int32_t TableLayout_edges(Edr_Style *style)
{
    // Both horizontal borders and paddings of the table, resolved against a width of 0, plus one
    // horizontal border spacing when borders are not collapsed.
    int32_t borders[2] = {0, 0}, paddings[2] = {0, 0};
    Edr_Style_getHorizontalEdges(style, nullptr, borders, paddings, 0);
    int64_t e = int64_t(borders[0]) + borders[1] + paddings[0] + paddings[1];
    if (!collapsed(style))
        e += lengthOf(style, PropId_borderSpacingX);
    return sat(e);
}

int TableLayout_measure(LayoutBox *box, Edr_Node *table, Edr_Style *style, int32_t *minWidth,
                        int32_t *maxWidth)
{
    *minWidth = *maxWidth = 0;
    // Both outputs are 0 on every early return, so a table that is not measured takes no width.
    Edr_Doc *doc = box->document;
    // A table nested too deep is left out: it takes no width.
    if (box->inTable >= Layout_maxTableNesting) {
        postStackEvent(doc);
        return Res_ok;
    }
    // Measuring recurses through the cells' content into nested tables:
    // with too little stack left nothing is measured and the caller learns
    // why.
    if (Edr_Style_stackLeft(doc) <= kMeasureStackMargin) {
        postStackEvent(doc);
        return Res_stackExhausted;
    }
    // Measuring can be stopped between tables when a task is running; the stop code is passed back
    // to the caller.
    if (box->context && Task_hasCurrent(box->context))
        if (int stop = Task_checkStop(box->context))
            return stop;
    // A table inside a table being measured or placed was measured (and
    // its grid built) with the enclosing one: it is not measured again.
    Edr_NodeExtra *x = extraOf(table);
    // inTable above 1 means measuring is inside another table's cell walk. A nested table that
    // already has a grid and a minimum record reuses the widths stored in its extra.
    bool nested = box->inTable > 1 && x && x->rowCount >= 0 && (x->flags & Table_keywordMask);
    if (nested && x->widths[TableWidths_minimum]) {
        *minWidth = x->minWidth;
        *maxWidth = x->maxWidth;
        return Res_ok;
    }
    if (!nested) {
        TableBuilder builder{};
        TableBuilder_init(&builder, doc);
        // The node's extra is read again after the grid is built, since the grid's counts and
        // columns are what is measured.
        if (int err = Table_buildGrid(&builder, table, style))
            return err;
        x = extraOf(table);
    }
    if (!x)
        return Res_ok;
    int32_t n = std::max(x->colCount, 0);
    Measure m{};
    m.box = box;
    m.doc = doc;
    m.fixedLayout = keyword(style, PropId_tableLayout) == KwId_fixed;
    m.sideBySide = keyword(style, PropId_tableLayout) == KwId_tableCellsSideBySide;
    m.spacing = collapsed(style) ? 0 : lengthOf(style, PropId_borderSpacingX);
    int err = Res_ok;
    // The maximum record is reserved one column further than the others. count is set whenever a
    // record exists, including after an error, and freeRecords below tolerates records that are
    // null or partly set up.
    for (int i = 0; i < 3 && !err; i++) {
        m.rec[i] = TableWidths_create();
        if (!m.rec[i])
            err = Res_noMemory;
        else if (n > 0)
            err = TableWidths_reserve(m.rec[i], i == TableWidths_maximum ? n : n - 1);
        if (m.rec[i])
            m.rec[i]->count = n;
    }
    uint32_t savedInTable = box->inTable;
    // Raises inTable to at least 2 during the walk, so tables inside these cells take the nested
    // path above. For example, a top-level table at 0 walks at 2. The old value is restored after
    // the walk, whether or not it failed.
    box->inTable = std::max(savedInTable, 1u) + 1;
    if (!err)
        err = TableLayout_forEachCell(m.doc, table, style, 0, TableLayout_measureCellFn, &m,
                                      &box->hiddenItems);
    // A column's own width (a col element's) counts as a width of its
    // cells where none of them gives one.
    for (uint32_t i = 0; !err && x->columns && i < x->columnCount; i++) {
        const TableColumn &c = x->columns[i];
        TableWidths *fixed = m.rec[TableWidths_fixed];
        // A failing reserve sets err, and the loop condition then ends the loop.
        if ((c.width <= 0 && c.widthPercent <= 0) || (err = TableWidths_reserve(fixed, int32_t(i))))
            continue;
        // A column whose cells already gave a width or percentage keeps them. A col width adds the
        // spacing, but not cell borders or padding.
        if (int32_t(i) < fixed->count && (fixed->widths[i] > 0 || fixed->percents[i] > 0))
            continue;
        err = TableWidths_add(fixed, c.width > 0 ? sat(int64_t(c.width) + m.spacing) : 0,
                              c.widthPercent, int32_t(i), 1);
    }
    box->inTable = savedInTable;
    if (err) {
        freeRecords(m.rec);
        return err;
    }
    TableWidths *fixed = m.rec[TableWidths_fixed], *mins = m.rec[TableWidths_minimum],
                *maxs = m.rec[TableWidths_maximum];
    // Cells and spans can reach past the grid's column count, so every record is widened to the
    // largest count found, keeping all three the same length.
    n = std::max({n, fixed->count, mins->count, maxs->count});
    for (int i = 0; i < 3 && !err; i++) {
        err = n > 0 ? TableWidths_reserve(m.rec[i], n) : Res_ok;
        m.rec[i]->count = n;
    }
    if (err) {
        freeRecords(m.rec);
        return err;
    }
    // Columns whose fixed width was given up (-1) go back to 0, meaning no fixed width, before
    // spreading.
    for (int32_t i = 0; i < n; i++)
        if (fixed->widths[i] == -1)
            fixed->widths[i] = 0;
    // The minimum record is spread first, so its growth also lifts the maximum record. Then the
    // maximum record is spread against itself, and the fixed record last. All three are weighted
    // by the maximum widths.
    TableWidths_spread(mins, maxs, fixed);
    TableWidths_spread(maxs, maxs, fixed);
    TableWidths_spread(fixed, maxs, fixed);
    // Under automatic layout, each column's maximum is at least its minimum, and a fixed width is
    // never below the minimum.
    if (!m.fixedLayout)
        for (int32_t i = 0; i < n; i++) {
            maxs->widths[i] = std::max(maxs->widths[i], mins->widths[i]);
            if (fixed->widths[i] > 0 && fixed->widths[i] < mins->widths[i])
                fixed->widths[i] = mins->widths[i];
        }
    // The node's extra takes ownership of the new records; any from an earlier measure are freed
    // first.
    freeRecords(x->widths);
    for (int i = 0; i < 3; i++)
        x->widths[i] = m.rec[i];
    x->colCount = n;
    int64_t edges = TableLayout_edges(style);
    // For example, columns with min 50/60, max 200/80 and fixed 0/100, plus edges 10, give low 120
    // and high 10+200+100 = 310.
    int64_t low = edges, high = edges;
    for (int32_t i = 0; i < n; i++) {
        low += mins->widths[i];
        high +=
            std::max(fixed->widths[i] > 0 ? fixed->widths[i] : maxs->widths[i], mins->widths[i]);
    }
    x->minWidth = sat(low);
    x->maxWidth = sat(high);
    int32_t specified = lengthOf(style, PropId_width);
    x->fixedWidth = specified;
    // A table's own width replaces the maximum but never goes below the minimum. For example,
    // width 250 with minimum 120 gives 250.
    if (specified > 0)
        x->maxWidth = std::max(specified, x->minWidth);
    *minWidth = x->minWidth;
    *maxWidth = x->maxWidth;
    return Res_ok;
}

// ------------------------------------------------------------ resolving

void TableLayout_distribute(int32_t *c, TableWidths *fixed, TableWidths *maximum, int32_t specified,
                            int32_t available, int32_t edges)
{
    // c holds the columns' current widths (the minimums when called from resolveWidths) and is
    // only ever increased. The clamped percentages are written into maximum->percents, replacing
    // what was there.
    int32_t n = std::min(fixed->count, maximum->count);
    const int32_t *f = fixed->widths, *pIn = fixed->percents, *m = maximum->widths;
    int32_t *p = maximum->percents;
    int64_t P = 0, sumC = 0, S = 0, Sa = 0, Sf = 0, Sx = 0;
    for (int32_t i = 0; i < n; i++) {
        int64_t want = std::max(pIn[i], 0);
        // Percentages are capped so their running total never passes 100. For example, 60 and 60
        // become 60 and 40.
        p[i] = int32_t(std::min(want, 100 - P));
        P += p[i];
        sumC += c[i];
        if (p[i] > 0)
            continue;
        // S is the width wanted by the columns without a percentage, Sa their automatic maximums,
        // Sf how far fixed columns are below their fixed widths, and Sx the fixed widths.
        if (f[i] <= 0) {
            S += std::max(f[i], m[i]);
            Sa += m[i];
        } else {
            S += std::max(f[i], c[i]);
            Sf += std::max(f[i] - c[i], 0);
            Sx += f[i];
        }
    }
    int64_t target;
    if (specified > 0) {
        target = int64_t(specified) - edges;
    } else if (P < 100) {
        // Scales S so that the columns without a percentage fill the remaining (100-P)%. For
        // example, S 300 with P 40 gives 500. Each percentage column's current width must also fit
        // its share: width 120 at 20% asks for 600.
        target = S * P / (100 - P) + S;
        for (int32_t i = 0; i < n; i++)
            if (p[i] > 0)
                target = std::max(target, int64_t(100) * c[i] / p[i]);
        target = std::min(target, int64_t(available) - edges);
    } else {
        target = int64_t(available) - edges;
    }
    // Nothing is done when the target is not above what the columns already have. Every phase
    // below only hands out this excess.
    int64_t extra = target - sumC;
    if (extra < 1)
        return;
    auto give = [&](int32_t i, int64_t v) {
        // Each grant is clamped to what is left, between 0 and extra, and taken off extra, so the
        // columns never get more than the target in total.
        v = std::max<int64_t>(std::min(v, extra), 0);
        c[i] = sat(c[i] + v);
        extra -= v;
    };
    // a. Percentage columns up to their share of the target.
    int64_t Sw = 0;
    // Sw is how far the percentage columns together fall short of their shares of the target.
    for (int32_t i = 0; i < n; i++)
        if (p[i] > 0)
            Sw += std::max<int64_t>(p[i] * target / 100 - c[i], 0);
    for (int32_t i = 0; i < n && extra > 0 && Sw > 0; i++) {
        if (p[i] <= 0)
            continue;
        int64_t want = p[i] * target / 100 - c[i];
        if (want <= 0)
            continue;
        int64_t base = extra;
        // When extra cannot cover Sw, each column gets its share of it. Sw drops by the column's
        // want, so later columns divide what is left and the last one takes the rest.
        give(i, std::min(want, want * base / Sw));
        Sw -= want;
    }
    if (extra < 1)
        return;
    // b. Fixed columns up to their fixed width.
    for (int32_t i = 0; i < n && extra > 0 && Sf >= 1; i++) {
        if (f[i] <= 0 || p[i] > 0)
            continue;
        int64_t want = std::max(f[i] - c[i], 0);
        give(i, std::min(want, want * extra / Sf));
        Sf -= want;
    }
    if (extra < 1)
        return;
    // c. Automatic columns up to their maximum width.
    int64_t Sm = 0;
    // Sm is how far automatic columns without a percentage are below their maximum widths.
    for (int32_t i = 0; i < n; i++)
        if (f[i] == 0 && p[i] <= 0 && m[i] > c[i])
            Sm += m[i] - c[i];
    for (int32_t i = 0; i < n && extra > 0 && Sm > 0; i++) {
        if (f[i] != 0 || p[i] > 0 || m[i] <= c[i])
            continue;
        int64_t want = m[i] - c[i];
        give(i, std::min(want, want * extra / Sm));
        Sm -= want;
    }
    if (extra < 1)
        return;
    // d. The rest over automatic columns by their maximum widths,
    for (int32_t i = 0; i < n && extra > 0 && Sa > 0; i++) {
        if (f[i] > 0 || p[i] > 0)
            continue;
        give(i, m[i] * extra / Sa);
        Sa -= m[i];
    }
    if (extra < 1)
        return;
    // e. else over fixed columns by their fixed widths,
    for (int32_t i = 0; i < n && extra > 0 && Sx > 0; i++) {
        if (f[i] <= 0 || p[i] > 0)
            continue;
        give(i, f[i] * extra / Sx);
        Sx -= f[i];
    }
    if (extra < 1)
        return;
    // f. else over percentage columns by their percentages.
    for (int32_t i = 0; i < n && extra > 0 && P > 0; i++) {
        if (p[i] <= 0)
            continue;
        give(i, extra * p[i] / P);
        P -= p[i];
    }
}

void TableLayout_resolveWidths(const LayoutBox *box, Edr_NodeExtra *x, Edr_Style *style,
                               int32_t availableWidth, int32_t *columns, int32_t *tableWidth)
{
    int32_t n = x->colCount;
    TableWidths *fixed = x->widths[TableWidths_fixed], *mins = x->widths[TableWidths_minimum],
                *maxs = x->widths[TableWidths_maximum];
    // The room is never less than the table's minimum width, so the minimum column widths always
    // fit.
    int32_t available = std::max(availableWidth, x->minWidth);
    int32_t edges = TableLayout_edges(style);
    int32_t specified = lengthOf(style, PropId_width);
    Edr_StylePayload pw{};
    if (Edr_Style_get(style, PropId_width, &pw) == PropType_percent) {
        // The percentage is stored scaled by 65536. For example, 50% on 800 of room gives 800 ×
        // 50·65536 / (100·65536) = 400.
        int64_t percent = int32_t(uint32_t(pw.word));
        specified = sat(int64_t(available) * percent / (100 * 65536));
    }
    // In flow mode, a specified width is capped at the room available.
    if (specified > 0 && box->flowMode && specified >= available)
        specified = available;
    // Columns start at their minimum widths and are then widened toward the target. columns must
    // have room for colCount entries.
    for (int32_t i = 0; i < n; i++)
        columns[i] = mins ? mins->widths[i] : 0;
    if (fixed && maxs)
        TableLayout_distribute(columns, fixed, maxs, specified, available, edges);
    // The table's width is its edges plus the resolved columns, clamped to int32.
    int64_t sum = edges;
    for (int32_t i = 0; i < n; i++)
        sum += columns[i];
    *tableWidth = sat(sum);
}
