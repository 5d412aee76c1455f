// Worksheet grid layout: fills, border lines and cell text of a sheet grid
// into one cell grid item and the text items beside it.
#include "spreadsheet/gridlayout.h"

#include <algorithm>

#include "core/container/intern.h"
#include "core/context/context.h"
#include "layout/layerlist.h"
#include "layout/rectcollector.h"
#include "core/geom/fixed.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "document/edr/docstate.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "graphics/cellgrid.h"
#include "layout/boxiter.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/replaced.h"
#include "spreadsheet/formula/funcnames.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetspan.h"
#include "spreadsheet/sheetgrid.h"

namespace {

enum : uint32_t {
    kRowsPerYield = 128,
    kColumnsPerYield = 256,
    kNoColumn = 65535,
};

int32_t sat(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

const SheetMetrics *metricsOf(const GridLayoutCtx *ctx)
{
    return ctx->grid->metrics;
}

// The sum of the widths of columns first..last - 1 (clamped to the grid),
// from the context's column edges: a cell rectangle is asked for every
// border segment and every cell, and summing the widths afresh each time
// would cost the column count each.
int64_t widthOf(const GridLayoutCtx *ctx, uint32_t first, uint32_t last)
{
    const SheetMetrics *m = ctx->grid->metrics;
    last = std::min(last, m->columnCount);
    if (first >= last || !m->columnWidths)
        return 0;
    if (ctx->columnLefts)
        return ctx->columnLefts[last] - ctx->columnLefts[first];
    int64_t w = 0;
    for (uint32_t c = first; c < last; c++)
        w += m->columnWidths[c];
    return w;
}

// The distance from the grid's top to the top of row r (0 for row 0; the
// bottom of the last row for r at the row count or beyond).
int64_t rowTop(const SheetMetrics *m, uint32_t r)
{
    if (r == 0 || !m->rowPositions || m->rowCount == 0)
        return 0;
    return m->rowPositions[std::min(r, m->rowCount) - 1];
}

int32_t mirrorX(const GridLayoutCtx *ctx, int64_t x)
{
    return ctx->rightToLeft ? sat(int64_t(ctx->mirror) - x) : sat(x);
}

// The x of the left edge of column c in the grid's own (unmirrored) frame.
int64_t columnLeft(const GridLayoutCtx *ctx, uint32_t c)
{
    return int64_t(ctx->originX) + widthOf(ctx, 0, c);
}

uint32_t keywordOf(const Edr_Style *style, uint32_t id)
{
    return style ? Edr_Style_get(style, id, nullptr) : 0;
}

// The placement words of the style set as it stands.
GridFormatWords readFormatWords(const Edr_Style *style)
{
    GridFormatWords w{};
    w.rule = style ? style->overrides : nullptr;
    w.textAlign = keywordOf(style, PropId_textAlign);
    w.verticalAnchor = keywordOf(style, PropId_verticalAnchor);
    w.whiteSpace = keywordOf(style, PropId_whiteSpace);
    w.hasAngle = style && Edr_Style_getKeyword(style, GridLayout_propRotation, &w.angle);
    w.rotation =
        style ? reinterpret_cast<const Matrix *>(Edr_Style_getType11(style, PropId_transform))
              : nullptr;
    w.hasIndent = style && Edr_Style_getLength(style, PropId_textIndent, &w.indent);
    return w;
}

// The placement words for a cell. Under a cell format's rule the style set
// answers from that rule alone, so the words read for the format's first
// cell stand for all its cells; they are kept while the set still points
// at the same rule (a set without a rule is read every time).
GridFormatWords formatWordsOf(const GridLayoutCtx *ctx, const ExcelCell *cell)
{
    const StyleRule *now = ctx->style ? ctx->style->overrides : nullptr;
    GridFormatWords *kept =
        ctx->formatWords && cell->rule < ctx->formatCount ? &ctx->formatWords[cell->rule] : nullptr;
    if (kept && now && kept->rule == now)
        return *kept;
    GridFormatWords w = readFormatWords(ctx->style);
    if (kept && now)
        *kept = w;
    return w;
}

} // namespace

// The merged ranges over a segment tree of the grid's rows: each range's
// first and last column are listed at the nodes whose rows together make
// up its rows (at most two per level), and each node's lists are sorted,
// so that the ranges holding a row are those on the path from the row's
// leaf to the root, and the nearest of them on either side of a cell is a
// binary search at each node. Looking through every range for every cell
// whose text spills would cost the cells times the ranges.
struct GridMergedRows {
    uint32_t leaves;  // rows 0 to leaves - 1 are indexed
    uint32_t lastRow; // rows after it are looked through range by range
    uint32_t *start;  // per node (1 to 2 x leaves - 1) its first entry; one more at the end
    int32_t *firsts;  // the first columns of each node's ranges, in order
    int32_t *lasts;   // the last columns of each node's ranges, in order
};

namespace {

void freeMergedRows(GridMergedRows *x)
{
    if (!x)
        return;
    Mem_free(x->start);
    Mem_free(x->firsts);
    Mem_free(x->lasts);
    Mem_free(x);
}

// A range's rows within 0..lastRow (false when it holds none there).
bool mergedRowsOf(const SheetMergedRange &r, uint32_t lastRow, uint32_t *first, uint32_t *last)
{
    if (r.lastRow < 0 || r.firstRow > r.lastRow || int64_t(r.firstRow) > int64_t(lastRow))
        return false;
    *first = uint32_t(std::max(r.firstRow, 0));
    *last = uint32_t(std::min<int64_t>(r.lastRow, lastRow));
    return true;
}

// The index of the sheet's merged ranges over its rows; null when there
// are none or memory runs out (the ranges are then looked through).
GridMergedRows *buildMergedRows(const GridLayoutCtx *ctx)
{
    const SheetCellTable *t = ctx->grid->cellTable;
    const SheetMetrics *m = metricsOf(ctx);
    if (!t->merged || t->mergedCount == 0 || m->rowCount == 0)
        return nullptr;
    const uint32_t lastRow = m->rowCount - 1;
    uint32_t top = 0;
    for (uint32_t i = 0; i < t->mergedCount; i++) {
        uint32_t first, last;
        if (mergedRowsOf(t->merged[i], lastRow, &first, &last))
            top = std::max(top, last);
    }
    auto *x = static_cast<GridMergedRows *>(Mem_calloc(1, sizeof(GridMergedRows)));
    if (!x)
        return nullptr;
    x->leaves = 1;
    while (x->leaves <= top)
        x->leaves <<= 1;
    x->lastRow = lastRow;
    x->start = static_cast<uint32_t *>(Mem_calloc(size_t(x->leaves) * 2 + 1, sizeof(uint32_t)));
    if (!x->start) {
        freeMergedRows(x);
        return nullptr;
    }
    bool made = SheetRows_buildLists(
        x->leaves, x->start, t->mergedCount,
        [&](uint32_t i, uint32_t *first, uint32_t *last) {
            return mergedRowsOf(t->merged[i], lastRow, first, last);
        },
        [&](size_t total) {
            x->firsts =
                static_cast<int32_t *>(Mem_malloc(std::max<size_t>(total, 1) * sizeof(int32_t)));
            x->lasts =
                static_cast<int32_t *>(Mem_malloc(std::max<size_t>(total, 1) * sizeof(int32_t)));
            return x->firsts && x->lasts;
        },
        [&](uint32_t i, uint32_t slot) {
            x->firsts[slot] = t->merged[i].firstColumn;
            x->lasts[slot] = t->merged[i].lastColumn;
        });
    if (!made) {
        freeMergedRows(x);
        return nullptr;
    }
    for (uint32_t node = 1; node < x->leaves * 2; node++) {
        std::sort(x->firsts + x->start[node], x->firsts + x->start[node + 1]);
        std::sort(x->lasts + x->start[node], x->lasts + x->start[node + 1]);
    }
    return x;
}

// ------------------------------------------------------------ cell text

// The room to the right of the cell's last column and to the left of its
// first, up to the nearest cell that holds something or merged range.
void GridLayout_overflowLimits(const GridLayoutCtx *ctx, uint32_t index, uint32_t lastColumn,
                               int64_t *left, int64_t *right)
{
    const SheetCellTable *t = ctx->grid->cellTable;
    const ExcelCell *cell = &t->cells[index];
    uint32_t rightLimit = kNoColumn;
    for (uint32_t i = index + 1; i < t->count && t->cells[i].row == cell->row; i++)
        if (t->cells[i].kind != Excel_cellNoText && t->cells[i].column > lastColumn) {
            rightLimit = t->cells[i].column;
            break;
        }
    int64_t leftLimit = -1;
    for (uint32_t i = index; i-- > 0 && t->cells[i].row == cell->row;)
        if (t->cells[i].kind != Excel_cellNoText && t->cells[i].column < cell->column) {
            leftLimit = t->cells[i].column;
            break;
        }
    const GridMergedRows *x = ctx->mergedRows;
    if (x && cell->row <= x->lastRow) {
        // The nearest range after the cell's last column and the nearest
        // before its first, among the ranges listed on the row's path.
        for (uint32_t node = cell->row < x->leaves ? cell->row + x->leaves : 0; node; node >>= 1) {
            const int32_t *firsts = x->firsts + x->start[node];
            const int32_t *firstsEnd = x->firsts + x->start[node + 1];
            const int32_t *after =
                std::upper_bound(firsts, firstsEnd, int64_t(lastColumn),
                                 [](int64_t v, int32_t e) { return v < int64_t(e); });
            if (after != firstsEnd)
                rightLimit = std::min(rightLimit, uint32_t(*after));
            const int32_t *lasts = x->lasts + x->start[node];
            const int32_t *before = std::lower_bound(
                lasts, static_cast<const int32_t *>(x->lasts + x->start[node + 1]),
                int64_t(cell->column), [](int32_t e, int64_t v) { return int64_t(e) < v; });
            if (before != lasts)
                leftLimit = std::max<int64_t>(leftLimit, before[-1]);
        }
    } else {
        for (uint32_t i = 0; t->merged && i < t->mergedCount; i++) {
            const SheetMergedRange &r = t->merged[i];
            if (int64_t(cell->row) < r.firstRow || int64_t(cell->row) > r.lastRow)
                continue;
            if (r.firstColumn > int64_t(lastColumn))
                rightLimit = std::min(rightLimit, uint32_t(r.firstColumn));
            if (r.lastColumn < int64_t(cell->column))
                leftLimit = std::max<int64_t>(leftLimit, r.lastColumn);
        }
    }
    *right = rightLimit == kNoColumn ? int64_t(GridLayout_openRight)
                                     : widthOf(ctx, lastColumn + 1, rightLimit);
    *left = cell->column == 0 ? 0 : widthOf(ctx, uint32_t(leftLimit + 1), cell->column);
}

// The horizontal alignment of the text-align keyword k.
uint32_t horizontalAlign(uint32_t k)
{
    switch (k) {
    case KwId_right:
    case KwId_center:
    case KwId_justify:
    case KwId_left:
    case GridLayout_kwFill: return k;
    case GridLayout_kwCentreAcross: return KwId_center;
    default: return KwId_left;
    }
}

// The vertical alignment of the vertical-anchor keyword k.
uint32_t verticalAlign(uint32_t k)
{
    return k == KwId_center || k == KwId_justify || k == KwId_top ? k : uint32_t(KwId_bottom);
}

// Level text with an indent starts that far in from the side it is
// aligned to: the left edge of its box for left-aligned text, the right
// edge for right-aligned text. Centred, justified and filled text keeps
// its box.
void indentText(int32_t indent, uint32_t horizontal, GridTextPlacement *p)
{
    if (indent <= 0)
        return;
    bool fromRight = horizontal == KwId_right;
    if (!fromRight && horizontal != KwId_left)
        return;
    // The box keeps at least the room of its two insets.
    int64_t room = int64_t(p->box[1]) - p->box[0] - 2 * GridLayout_textInset;
    if (room <= 0)
        return;
    int64_t move = std::min<int64_t>(indent, room);
    if (fromRight)
        p->box[1] = sat(int64_t(p->box[1]) - move);
    else
        p->box[0] = sat(int64_t(p->box[0]) + move);
}

// The limits {L, W, a, b} of the extent table.
void GridLayout_textExtent(uint32_t rawAlign, bool rotated, bool wraps, bool merged, int64_t w,
                           int64_t fl, int64_t fr, int64_t out[4])
{
    bool centre = rawAlign == KwId_center || rawAlign == GridLayout_kwCentreAcross;
    int64_t openRight = GridLayout_openRight, openLeft = GridLayout_openLeft;
    int64_t centred = w - 0x20000000;
    auto set = [out](int64_t l, int64_t width, int64_t a, int64_t b) {
        out[0] = l, out[1] = width, out[2] = a, out[3] = b;
    };
    if (rotated)
        set(0, w, 0, w);
    else if (wraps)
        set(0, w, 0, rawAlign == GridLayout_kwFill ? openRight : w);
    else if (merged) {
        if (centre)
            set(0, w, centred, openRight);
        else if (rawAlign == KwId_justify)
            set(0, w, 0, w);
        else if (rawAlign == KwId_right)
            set(0, w, openLeft, w);
        else
            set(0, w, 0, openRight);
    } else if (centre)
        set(fl, w + fr, centred, openRight);
    else if (rawAlign == KwId_justify)
        set(0, w, 0, w);
    else if (rawAlign == KwId_left || rawAlign == GridLayout_kwStart)
        // Text of the general alignment starts at the left edge and spills
        // to the right as left-aligned text does.
        set(0, w + fr, 0, openRight);
    else if (rawAlign == KwId_right)
        set(fl, w, openLeft, w);
    else
        set(0, w, 0, openRight);
}

// Rotated text trades its alignments: the horizontal becomes the vertical
// and the vertical the horizontal.
void turnAlignments(GridTextPlacement *p)
{
    bool positive = p->angle > 0;
    uint32_t h = p->horizontal, v = p->vertical;
    p->vertical = h == KwId_center  ? uint32_t(KwId_center)
                  : h == KwId_right ? (positive ? uint32_t(KwId_bottom) : uint32_t(KwId_top))
                                    : (positive ? uint32_t(KwId_top) : uint32_t(KwId_bottom));
    p->horizontal = v == KwId_center ? uint32_t(KwId_center)
                    : v == KwId_top  ? (positive ? uint32_t(KwId_right) : uint32_t(KwId_left))
                                     : (positive ? uint32_t(KwId_left) : uint32_t(KwId_right));
}

// One formatting run of a cell's text: its characters (the run entry's
// own, which live as long as the grid), its rule and text format, and
// whether it is raised or lowered (superscript, subscript).
struct GridRunPiece {
    char16_t *chars;
    uint32_t length;
    const StyleRule *rule;
    const TextFormat *format;
    uint32_t raised;
};

struct GridRuns {
    GridRunPiece *pieces;
    uint32_t count;
};

// Leaves a scratch layer list of the context as a new one is: items not
// handed over (after a failure) are freed, and a list that a merge turned
// to payload mode is made afresh (null when out of memory), so that the
// next cell's lines merge as before.
void emptyScratch(LayerList **list)
{
    LayerList_freeItems(*list);
    if ((*list)->payloadMode) {
        LayerList_destroy(*list);
        *list = LayerList_create();
        return;
    }
    LayerList_clear(*list);
    (*list)->first->lower = (*list)->first->higher = nullptr;
}

// Spaces that start a cell's text indent its first line as they were
// typed: they are placed as they stand (as preserved white space) rather
// than skipped as white space at a line's start is. The line then starts
// afresh after them, so that what follows is placed as before.
int placeLeadingSpaces(LayoutBox *box, LineState *st, IterEntry *entry, const TextFormat *format,
                       Edr_TextNode *text)
{
    uint32_t n = 0;
    while (n < text->length && text->chars[n] == u' ')
        n++;
    if (n == 0 || n == text->length)
        return Res_ok;
    const uint32_t whole = text->length;
    text->length = n;
    int r = Layout_placeTextRun(box, st, nullptr, entry, format, nullptr, st->span, KwId_pre);
    text->length = whole;
    st->startOfLine = 1;
    return r == Layout_contentEnd || r == Layout_lineFull ? int(Res_ok) : r;
}

// Lays the lines of one cell's text into cell, from the top of the text
// box down. *used = the height the lines take. With runs the text is the
// runs' in turn, each placed in its own format and rule, so that a line
// goes on with the next run where one ends; the text node's payload is
// the last run's afterwards.
int layoutLines(GridLayoutCtx *ctx, const GridTextPlacement *p, const TextFormat *format,
                Edr_Node *textNode, uint32_t ws, const GridRuns *runs, LayerList *cell,
                int32_t *used)
{
    LayoutBox *box = ctx->box;
    IterEntry entry{ctx->style, textNode, 0, 0, 0, 0, 0};
    Edr_TextNode *text = Edr_Node_textPayload(textNode);
    uint32_t direction = keywordOf(ctx->style, PropId_direction);
    int32_t left = sat(int64_t(p->box[0]) + GridLayout_textInset);
    int32_t right = sat(int64_t(p->box[1]) - GridLayout_textInset);
    int32_t y = p->box[2];
    int err = Res_ok;
    *used = 0;
    uint32_t piece = 0;
    uint64_t base = 0;  // the characters of the runs before the current one
    uint32_t lines = 0; // the lines placed so far
    auto select = [&](uint32_t k) {
        if (k > 0)
            base += text->length;
        piece = k;
        const GridRunPiece &g = runs->pieces[k];
        *text = Edr_TextNode{g.chars, g.length};
        entry.resume = 0;
        format = g.format;
        Edr_Style_setOverrides(ctx->style, g.rule);
    };
    auto lastPiece = [&]() { return !runs || piece + 1 >= runs->count; };
    auto done = [&]() { return uint32_t(entry.resume) >= text->length && lastPiece(); };
    auto at = [&]() { return base + uint32_t(entry.resume); };
    if (runs)
        select(0);
    while (!err && !done()) {
        LayerList *line = ctx->lineItems;
        if (!line)
            return Res_noMemory;
        box->block.lineLeft = left;
        box->block.lineRight = right;
        LineState st{
            line, nullptr, {left, right}, sat(int64_t(right) - left), direction, ctx->style, 1,
            0,    0};
        st.tabRef[0] = left;
        st.tabRef[1] = right;
        uint64_t before = at();
        const uint64_t lineStart = before;
        int r = Res_ok;
        if (lineStart == 0 && ws != KwId_pre)
            r = placeLeadingSpaces(box, &st, &entry, format, text);
        while (r == Res_ok && !done()) {
            if (runs && uint32_t(entry.resume) >= text->length)
                select(piece + 1);
            // Raised and lowered runs move off the baseline as the text of
            // an inline element does.
            st.blockStyle = runs && runs->pieces[piece].raised ? nullptr : ctx->style;
            r = Layout_placeTextRun(box, &st, nullptr, &entry, format, nullptr, st.span, ws);
            st.startOfLine = 0;
            // The end of a run that is not the last: the line goes on.
            if (r == Layout_contentEnd && !lastPiece() && uint32_t(entry.resume) >= text->length)
                r = Res_ok;
            if (r == Res_ok && at() == before)
                break;
            before = at();
        }
        bool stop = false;
        if (r == Layout_contentEnd || r == Layout_nothingFits) {
            stop = at() == before && !LayerList_hasItems(line);
            r = Res_ok;
        } else if (r == Layout_lineFull) {
            r = Res_ok;
        }
        if (r) {
            emptyScratch(&ctx->lineItems);
            return r;
        }
        // The line's extent above and below the baseline.
        int32_t ascent = 0, descent = 0;
        bool any = false;
        for (Layer *l = line->first; l; l = l->next)
            for (ObjHeader *o = l->first; o; o = Obj_next(o)) {
                Rect b = Obj_box(o);
                ascent = any ? std::max(ascent, b.y1) : b.y1;
                descent = any ? std::max(descent, -b.y0) : -b.y0;
                any = true;
            }
        if (!any)
            Layout_formatAscent(format, &ascent, &descent);
        // Items were placed from the left limit on; alignment and the
        // shear of rotated text move them as a whole.
        int32_t freeWidth = sat(int64_t(box->block.lineRight) - box->block.lineLeft);
        int64_t dx = int64_t(Layout_alignOffset(p->horizontal, ws, direction, freeWidth)) +
                     (p->angle ? Fixed_shearForAngle(sat(int64_t(ascent) + descent), p->angle) : 0);
        int32_t baseline = sat(int64_t(y) - ascent);
        // Level text taller than its cell: a line after the first that
        // would show less than half of itself above the cell's bottom ends
        // the text, instead of being drawn over the row below (the clip
        // to the cell drops only what lies wholly outside it).
        if (lines > 0 && p->angle == 0 && !p->stacked &&
            (int64_t(y) + baseline - descent) / 2 < p->clip[3]) {
            emptyScratch(&ctx->lineItems);
            break;
        }
        lines++;
        LayerList_translate(line, sat(dx), baseline);
        y = sat(int64_t(baseline) - descent);
        err = LayerList_merge(cell, line);
        emptyScratch(&ctx->lineItems);
        // An empty line (a line break right after another) still takes
        // its height and the text goes on below it; only a line that
        // neither placed nor passed over anything ends the text.
        if (stop || (!any && at() == lineStart))
            break;
    }
    *used = sat(int64_t(p->box[2]) - y);
    return err;
}

// Lays stacked text: each character (a surrogate pair kept whole) on a
// line of its own, from the top of the text box down. *used = the height
// the lines take.
int layoutStacked(GridLayoutCtx *ctx, const GridTextPlacement *p, const TextFormat *format,
                  Edr_Node *textNode, LayerList *cell, int32_t *used)
{
    Edr_TextNode *text = Edr_Node_textPayload(textNode);
    const Edr_TextNode whole = *text;
    GridTextPlacement line = *p;
    int err = Res_ok;
    *used = 0;
    for (uint32_t i = 0; i < whole.length && !err;) {
        uint32_t n = 1;
        char16_t c = whole.chars[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < whole.length && whole.chars[i + 1] >= 0xDC00 &&
            whole.chars[i + 1] < 0xE000)
            n = 2;
        // A line break of the cell's text adds no line of its own.
        if (c == u'\n' || c == u'\r') {
            i += n;
            continue;
        }
        *text = Edr_TextNode{whole.chars + i, n};
        int32_t h = 0;
        err = layoutLines(ctx, &line, format, textNode, KwId_nowrap, nullptr, cell, &h);
        line.box[2] = sat(int64_t(line.box[2]) - h);
        *used = sat(int64_t(*used) + h);
        i += n;
    }
    *text = whole;
    return err;
}

// Hands the text items to the grid's node instead of the scratch text
// node they were made for.
void adoptItems(LayerList *list, Edr_Node *node)
{
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o))
            o->node = node;
}

// A cell of a hidden row or column (one of no height or width) shows no
// text, where its text would otherwise spill or turn out of it; a merged
// range shows it while one of its rows and one of its columns are shown.
bool hiddenCell(const GridLayoutCtx *ctx, const ExcelCell *cell)
{
    const SheetMetrics *m = metricsOf(ctx);
    uint32_t lastRow = cell->row, lastColumn = cell->column;
    if (Sheet_isMerged(ctx->grid, cell)) {
        uint32_t end[2];
        Sheet_mergedEnd(end, ctx->grid, cell);
        lastRow = end[0];
        lastColumn = end[1];
    }
    return widthOf(ctx, cell->column, lastColumn + 1) == 0 ||
           rowTop(m, lastRow + 1) == rowTop(m, cell->row);
}

// Text that shrinks to fit: when its lines are wider than the cell's room
// (between the insets) they are scaled down about the point of the cell
// that their alignments hold: the left, right or middle of the text and
// the cell's bottom, top or middle.
int shrinkToFit(LayerList *list, const GridTextPlacement *p)
{
    int64_t left = INT64_MAX, right = INT64_MIN;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o)) {
            Rect r = Obj_shownBox(o);
            left = std::min<int64_t>(left, r.x0);
            right = std::max<int64_t>(right, r.x1);
        }
    int64_t room = int64_t(p->clip[1]) - p->clip[0] - 2 * GridLayout_textInset;
    if (left >= right || room <= 0 || right - left <= room)
        return Res_ok;
    int32_t scale = sat((room << 16) / (right - left));
    Matrix m{scale, 0, 0, scale, 0, 0};
    int64_t x = p->horizontal == KwId_right    ? right
                : p->horizontal == KwId_center ? (left + right) / 2
                                               : left;
    int64_t y = p->vertical == KwId_top      ? p->box[2]
                : p->vertical == KwId_center ? (int64_t(p->box[2]) + p->box[3]) / 2
                                             : p->box[3];
    Point anchor{sat(x), sat(y)};
    return LayerList_transform(list, &m, &anchor, 0);
}

// The kind of the cell's loaded value (0: none), found by the context's
// cursor that moves along the grid's sorted values as the cells come in
// order; a cell before the cursor is searched for.
uint32_t loadedKind(GridLayoutCtx *ctx, const ExcelCell *cell)
{
    const SheetValueTable &v = ctx->grid->values;
    uint32_t i = ctx->loadedCursor;
    if (cell->row > 0xFFFF || cell->column > 0xFF || i > v.count)
        return Excel_Sheet_valueAt(ctx->grid, cell->row, cell->column, nullptr);
    uint32_t key = cell->row << 8 | cell->column;
    if (i > 0 && (v.keys[i - 1] & Excel_valueKeyMask) >= key)
        return Excel_Sheet_valueAt(ctx->grid, cell->row, cell->column, nullptr);
    while (i < v.count && (v.keys[i] & Excel_valueKeyMask) < key)
        i++;
    ctx->loadedCursor = i;
    return i < v.count && (v.keys[i] & Excel_valueKeyMask) == key
               ? v.keys[i] >> Excel_valueKindShift
               : 0;
}

// Whether the cell holds a number (dates and times among them): the value
// of its pending edit, found by the context's cursor that moves along the
// sorted edits as the cells come in order, or else its loaded value.
bool holdsNumber(GridLayoutCtx *ctx, const ExcelCell *cell)
{
    const ExcelCellEdit *e = ctx->valueCursor;
    while (e && (e->row < cell->row || (e->row == cell->row && e->column < cell->column)))
        e = e->next;
    ctx->valueCursor = e;
    uint32_t kind =
        e && e->row == cell->row && e->column == cell->column ? e->kind : loadedKind(ctx, cell);
    return kind == Excel_editInteger || kind == Excel_editNumber;
}

// Notes the vertical lines that a cell's level text runs over in its row
// (text spilling into empty neighbours, or across a centred span): the
// lines strictly inside the text's extent are not drawn under it.
int coverSpilledLines(GridLayoutCtx *ctx, const ExcelCell *cell, LayerList *list)
{
    RectCollector collector{};
    LayerList_collectRects(list, &collector);
    const Rect &b = collector.bounds;
    if (b.x0 >= b.x1)
        return Res_ok;
    const SheetMetrics *m = metricsOf(ctx);
    auto cover = [ctx](uint32_t c, uint32_t row) {
        if (ctx->coveredCount == ctx->coveredCapacity) {
            uint32_t grown = ctx->coveredCapacity ? 2 * ctx->coveredCapacity : 16;
            auto *more = static_cast<GridCoveredLine *>(
                Mem_realloc(ctx->covered, size_t(grown) * sizeof(GridCoveredLine)));
            if (!more)
                return false;
            ctx->covered = more;
            ctx->coveredCapacity = grown;
        }
        ctx->covered[ctx->coveredCount++] = GridCoveredLine{c, row};
        return true;
    };
    auto inside = [ctx, &b](int64_t left) {
        int32_t x = mirrorX(ctx, left);
        return x > b.x0 && x < b.x1;
    };
    // Outwards from the cell's own edges, while the lines stay under the
    // text: its right edge and the lines after it, its left edge and the
    // lines before it.
    int64_t left = columnLeft(ctx, cell->column);
    int64_t x = left;
    for (uint32_t c = cell->column + 1; c <= m->columnCount; c++) {
        x += m->columnWidths ? m->columnWidths[c - 1] : 0;
        if (!inside(x))
            break;
        if (!cover(c, cell->row))
            return Res_noMemory;
    }
    x = left;
    for (uint32_t c = cell->column + 1; c-- > 0;) {
        if (c < cell->column)
            x -= m->columnWidths ? m->columnWidths[c] : 0;
        if (!inside(x))
            break;
        if (!cover(c, cell->row))
            return Res_noMemory;
    }
    return Res_ok;
}

bool coveredBefore(const GridCoveredLine &a, const GridCoveredLine &b)
{
    return a.column != b.column ? a.column < b.column : a.row < b.row;
}

// Calls piece(first, last) for each run of rows of segment s of column line
// c that no text covers; answers the number of runs.
template <typename Piece>
uint32_t uncoveredRuns(const GridLayoutCtx *ctx, uint32_t c, const GridSegment &s, Piece piece)
{
    const GridCoveredLine *begin = ctx->covered, *end = ctx->covered + ctx->coveredCount;
    const GridCoveredLine *at =
        std::lower_bound(begin, end, GridCoveredLine{c, s.start}, coveredBefore);
    uint32_t runs = 0;
    uint32_t first = s.start;
    for (; at != end && at->column == c && at->row <= s.end; at++) {
        if (at->row < first)
            continue; // the same row noted twice
        if (at->row > first) {
            piece(first, at->row - 1);
            runs++;
        }
        first = at->row + 1;
    }
    if (first <= s.end) {
        piece(first, s.end);
        runs++;
    }
    return runs;
}

int layoutCell(GridLayoutCtx *ctx, uint32_t index)
{
    const ExcelCell *cell = &ctx->grid->cellTable->cells[index];
    if (hiddenCell(ctx, cell))
        return Res_ok;
    const SheetFormatTable *formats = ctx->grid->formatTable;
    const StyleRule *rule = formats && formats->rules && cell->rule < formats->count
                                ? formats->rules[cell->rule]
                                : nullptr;
    // A format without a rule shows its text in the node's own style.
    InternNode *interned = rule ? ctx->formats[cell->rule] : ctx->plainFormat;
    if (!interned || !cell->text)
        return Res_ok;
    Edr_Style_setOverrides(ctx->style, rule ? rule : ctx->savedOverrides);
    GridTextPlacement p{};
    GridLayout_placeText(ctx, index, &p);
    if (int64_t(p.box[1]) - p.box[0] <= 2 * GridLayout_textInset)
        return Res_ok;
    const TextFormat *format = static_cast<const TextFormat *>(interned->record);
    uint32_t ws = formatWordsOf(ctx, cell).whiteSpace;

    uint32_t length = 0;
    while (cell->text[length])
        length++;
    // A text in formatting runs: one piece per run entry, each in its own
    // rule's format.
    GridRuns runs{};
    if (cell->next) {
        for (const ExcelCell *c = cell; c; c = c->next)
            runs.count++;
        runs.pieces = static_cast<GridRunPiece *>(Mem_calloc(runs.count, sizeof(GridRunPiece)));
        if (!runs.pieces)
            return Res_noMemory;
        uint32_t k = 0;
        for (const ExcelCell *c = cell; c; c = c->next, k++) {
            GridRunPiece &g = runs.pieces[k];
            g.chars = c->text;
            while (g.chars && g.chars[g.length])
                g.length++;
            const StyleRule *own = formats && formats->rules && c->rule < formats->count
                                       ? formats->rules[c->rule]
                                       : nullptr;
            InternNode *f = own ? ctx->formats[c->rule] : nullptr;
            g.rule = f ? own : (rule ? rule : ctx->savedOverrides);
            g.format = f ? static_cast<const TextFormat *>(f->record) : format;
            const StylePropItem *va = own ? StyleRule_findProp(own, PropId_verticalAlign) : nullptr;
            uint32_t kw = va ? Prop_getType(&va->value) : 0;
            g.raised = kw == KwId_super || kw == KwId_sub;
        }
    }
    Edr_Node *textNode = ctx->textNode;
    // The node as a new one stands; the items lend the cell's own
    // characters, which live as long as the grid's node.
    *textNode =
        Edr_Node{Edr_Node_newFlags | (Edr_NodeType_text & Edr_Node_typeMask), 0, nullptr, nullptr};
    *Edr_Node_textPayload(textNode) = Edr_TextNode{cell->text, length};
    LayerList *list = ctx->cellItems;
    if (!list) {
        Mem_free(runs.pieces);
        return Res_noMemory;
    }
    int err = Res_ok;
    int32_t used = 0;
    if (p.stacked && runs.pieces) {
        // Stacked runs follow one another down the cell, each in its format.
        GridTextPlacement rest = p;
        for (uint32_t k = 0; k < runs.count && !err; k++) {
            const GridRunPiece &g = runs.pieces[k];
            *Edr_Node_textPayload(textNode) = Edr_TextNode{g.chars, g.length};
            Edr_Style_setOverrides(ctx->style, g.rule);
            int32_t h = 0;
            err = layoutStacked(ctx, &rest, g.format, textNode, list, &h);
            rest.box[2] = sat(int64_t(rest.box[2]) - h);
            used = sat(int64_t(used) + h);
        }
    } else if (p.stacked) {
        err = layoutStacked(ctx, &p, format, textNode, list, &used);
    } else
        err =
            layoutLines(ctx, &p, format, textNode, ws, runs.pieces ? &runs : nullptr, list, &used);
    if (runs.pieces)
        Edr_Style_setOverrides(ctx->style, rule ? rule : ctx->savedOverrides);
    Mem_free(runs.pieces);
    adoptItems(list, ctx->node);
    if (!err) {
        int64_t rest = int64_t(p.box[2]) - p.box[3] - used;
        if (rest > 0 && p.vertical == KwId_bottom)
            LayerList_translate(list, 0, sat(-rest));
        else if (rest > 0 && p.vertical == KwId_center)
            LayerList_translate(list, 0, sat(-(rest / 2)));
        if (p.angle) {
            Matrix turn;
            if (p.rotation) {
                turn = *p.rotation;
            } else {
                int32_t s = Fixed_sinDeg(p.angle), c = Fixed_sinDeg(90 - p.angle);
                turn = Matrix{c, s, -s, c, 0, 0};
            }
            // The lines were laid out below the cell (the text box's top is
            // the cell's bottom); turning them about the box's top corner on
            // the side the text starts from brings them into the cell.
            Point anchor{p.angle > 0 ? p.box[0] : p.box[1], p.box[2]};
            err = LayerList_transform(list, &turn, &anchor, 0);
        } else {
            // A number is never cut to the digits that fit (a lost
            // leading digit or sign reads as another value): one wider
            // than its room, as a font wider than the sheet's may make
            // it, is narrowed to fit as shrink-to-fit text is.
            if (p.shrinks || (!p.wraps && !p.stacked && !runs.count && holdsNumber(ctx, cell)))
                err = shrinkToFit(list, &p);
            Rect clip{p.clip[0], p.clip[3], p.clip[1], p.clip[2]};
            if (!err)
                err = LayerList_clipToRect(list, &clip, 0);
            if (!err && !p.stacked && !p.wraps && !Sheet_isMerged(ctx->grid, cell))
                err = coverSpilledLines(ctx, cell, list);
        }
    }
    if (!err) {
        LayerList_translate(list, 0, ctx->originY);
        err = LayerList_merge(ctx->box->layers, list);
    }
    emptyScratch(&ctx->cellItems);
    return err;
}

void setFillCorners(const GridLayoutCtx *ctx, const GridFillEntry &e, GridFill *out)
{
    uint32_t lastRow = e.second ? e.second->row : e.first.row;
    uint32_t lastColumn = e.second ? e.second->column : e.first.column;
    Point tl, br;
    GridLayout_cellRect(ctx, e.first.row, e.first.column, lastRow, lastColumn, &tl, &br);
    int32_t h = sat(int64_t(tl.y) - br.y);
    int32_t shearRight = e.angles ? Fixed_shearForAngle(h, e.angles[1]) : 0;
    int32_t shearLeft = e.angles ? Fixed_shearForAngle(h, e.angles[0]) : 0;
    out->corners[0] = tl;
    out->corners[1] = {br.x, tl.y};
    out->corners[2] = {sat(int64_t(br.x) + shearRight), br.y};
    out->corners[3] = {sat(int64_t(tl.x) + shearLeft), br.y};
}

uint32_t fillColour(const SheetGrid *grid, const GridFillEntry &e)
{
    uint32_t second = GridLayout_colour(grid, e.foreColour);
    if (e.pattern < 2)
        return second;
    // A pattern shows as the mean of its two colours, alpha included.
    uint32_t first = GridLayout_colour(grid, e.backColour), out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((first >> shift) & 0xFF) + ((second >> shift) & 0xFF)) / 2 << shift;
    return out;
}

} // namespace

int32_t Fixed_shearForAngle(int32_t length, int32_t degrees)
{
    if (degrees == 0 || degrees < -89 || degrees > 89)
        return 0;
    int32_t t = Fixed_tanDeg(degrees > 0 ? degrees - 90 : degrees + 90);
    return sat(-(int64_t(length) * t) / 65536);
}

uint32_t GridLayout_colour(const SheetGrid *grid, uint32_t index)
{
    return grid->palette[index < SheetGrid_paletteSize ? index : 0];
}

int GridLayout_create(GridLayoutCtx **out, Edr_Node *node, Edr_Style *style, LayoutBox *box)
{
    *out = nullptr;
    if (!node || Edr_Node_type(node) != Edr_NodeType_grid)
        return Res_nullInput;
    SheetGrid *grid =
        static_cast<SheetGrid *>(static_cast<Edr_GridNode *>(Edr_Node_payload(node))->record);
    if (!grid || !grid->metrics || !grid->cellTable || !grid->edgeLists || !grid->fillTable)
        return Res_nullInput;
    GridLayoutCtx *ctx = static_cast<GridLayoutCtx *>(Mem_calloc(1, sizeof(GridLayoutCtx)));
    if (!ctx)
        return Res_noMemory;
    ctx->grid = grid;
    ctx->node = node;
    ctx->box = box;
    ctx->style = style ? Edr_Style_retain(style) : nullptr;
    ctx->savedOverrides = style ? style->overrides : nullptr;
    ctx->valueCursor = grid->widthCells;
    ctx->formatCount = grid->formatTable ? grid->formatTable->count : 0;
    // The formats' interned text formats and their placement words in one
    // block.
    ctx->formats =
        ctx->formatCount
            ? static_cast<InternNode **>(Mem_calloc(
                  1, ctx->formatCount * (sizeof(InternNode *) + sizeof(GridFormatWords))))
            : nullptr;
    ctx->formatWords = ctx->formats
                           ? reinterpret_cast<GridFormatWords *>(ctx->formats + ctx->formatCount)
                           : nullptr;
    const SheetMetrics *m = grid->metrics;
    if (m->columnWidths) {
        ctx->columnLefts =
            static_cast<int64_t *>(Mem_malloc((size_t(m->columnCount) + 1) * sizeof(int64_t)));
        if (!ctx->columnLefts) {
            GridLayout_free(ctx, 1);
            return Res_noMemory;
        }
        ctx->columnLefts[0] = 0;
        for (uint32_t c = 0; c < m->columnCount; c++)
            ctx->columnLefts[c + 1] = ctx->columnLefts[c] + m->columnWidths[c];
    }
    // Without memory for it the ranges are looked through one by one.
    ctx->mergedRows = buildMergedRows(ctx);
    ctx->fills = static_cast<GridFillList *>(Mem_calloc(1, sizeof(GridFillList)));
    ctx->lines = static_cast<GridLineList *>(Mem_calloc(1, sizeof(GridLineList)));
    int err = Edr_Node_allocate(&ctx->textNode, Edr_NodeType_text, sizeof(Edr_TextNode));
    ctx->cellItems = LayerList_create();
    ctx->lineItems = LayerList_create();
    if ((ctx->formatCount && !ctx->formats) || !ctx->fills || !ctx->lines || err ||
        !ctx->cellItems || !ctx->lineItems) {
        GridLayout_free(ctx, 1);
        return Res_noMemory;
    }
    *out = ctx;
    return Res_ok;
}

void GridLayout_free(GridLayoutCtx *ctx, int failed)
{
    if (!ctx)
        return;
    if (ctx->style) {
        Edr_Style_setOverrides(ctx->style, ctx->savedOverrides);
        Edr_Style_release(ctx->style);
    }
    for (uint32_t i = 0; ctx->formats && i < ctx->formatCount; i++)
        InternList_release(ctx->formats[i]);
    InternList_release(ctx->plainFormat);
    Mem_free(ctx->formats);
    Mem_free(ctx->covered);
    Mem_free(ctx->columnLefts);
    freeMergedRows(ctx->mergedRows);
    Edr_Node_destroy(nullptr, ctx->textNode);
    LayerList_destroy(ctx->cellItems);
    LayerList_destroy(ctx->lineItems);
    if (failed == 1) {
        GridFillList_free(ctx->fills);
        GridLineList_free(ctx->lines);
    }
    Mem_free(ctx);
}

int GridLayout_loadFonts(GridLayoutCtx *ctx)
{
    const SheetFormatTable *formats = ctx->grid->formatTable;
    LayoutCache *cache = ctx->box && ctx->box->document
                             ? static_cast<LayoutCache *>(Edr_Page_listHead2(ctx->box->document))
                             : nullptr;
    if (!ctx->style || !cache)
        return Res_ok;
    for (uint32_t i = 0; i <= ctx->formatCount; i++) {
        // The formats in order, then the node's own style.
        const StyleRule *rule = i < ctx->formatCount
                                    ? (formats && formats->rules ? formats->rules[i] : nullptr)
                                    : ctx->savedOverrides;
        if (i < ctx->formatCount && !rule)
            continue;
        Edr_Style_setOverrides(ctx->style, rule);
        TextFormat format{};
        int err = Layout_textFormat(ctx->box, ctx->style, &format);
        if (err)
            return err;
        // Cell text keeps its runs of spaces.
        format.decoration &= ~uint32_t(TextDecor_collapse);
        InternNode **slot = i < ctx->formatCount ? &ctx->formats[i] : &ctx->plainFormat;
        err = InternList_acquire(&cache->textStyles, &format, sizeof(TextFormat),
                                 Layout_textFormatEqual, slot);
        if (err)
            return err;
    }
    Edr_Style_setOverrides(ctx->style, ctx->savedOverrides);
    return Res_ok;
}

void GridLayout_cellRect(const GridLayoutCtx *ctx, uint32_t firstRow, uint32_t firstColumn,
                         uint32_t lastRow, uint32_t lastColumn, Point *topLeft, Point *bottomRight)
{
    const SheetMetrics *m = metricsOf(ctx);
    uint32_t lastC = m->columnCount ? m->columnCount - 1 : 0;
    uint32_t lastR = m->rowCount ? m->rowCount - 1 : 0;
    firstColumn = std::min(firstColumn, lastC);
    lastColumn = std::min(lastColumn, lastC);
    firstRow = std::min(firstRow, lastR);
    lastRow = std::min(lastRow, lastR);
    int64_t left = columnLeft(ctx, firstColumn);
    int64_t right = left + widthOf(ctx, firstColumn, lastColumn + 1);
    int32_t top = sat(-rowTop(m, firstRow));
    int32_t bottom = sat(-rowTop(m, lastRow + 1));
    if (ctx->rightToLeft) {
        int32_t l = mirrorX(ctx, right), r = mirrorX(ctx, left);
        *topLeft = {l, top};
        *bottomRight = {r, bottom};
    } else {
        *topLeft = {sat(left), top};
        *bottomRight = {sat(right), bottom};
    }
}

int GridLayout_buildFills(GridLayoutCtx *ctx)
{
    const GridFillTable *t = ctx->grid->fillTable;
    uint32_t n = t->entries ? t->count : 0;
    if (n == 0)
        return Res_ok;
    GridFill *fills = static_cast<GridFill *>(Mem_calloc(n, sizeof(GridFill)));
    if (!fills)
        return Res_noMemory;
    for (uint32_t i = 0; i < n; i++) {
        fills[i].colour = fillColour(ctx->grid, t->entries[i]);
        setFillCorners(ctx, t->entries[i], &fills[i]);
    }
    ctx->fills->entries = fills;
    ctx->fills->count = n;
    return Res_ok;
}

void GridLayout_placeText(const GridLayoutCtx *ctx, uint32_t index, GridTextPlacement *out)
{
    *out = GridTextPlacement{};
    const ExcelCell *cell = &ctx->grid->cellTable->cells[index];
    const GridFormatWords words = formatWordsOf(ctx, cell);
    uint32_t raw = words.textAlign;
    out->horizontal = horizontalAlign(raw);
    out->vertical = verticalAlign(words.verticalAnchor);
    if (words.hasAngle) {
        if (words.angle == int32_t(GridLayout_angleStacked))
            out->stacked = 1;
        else
            out->angle = words.angle;
    }
    out->rotation = words.rotation;
    out->wraps = words.whiteSpace != KwId_nowrap;

    bool merged = Sheet_isMerged(ctx->grid, cell);
    uint32_t lastColumn = cell->column, lastRow = cell->row;
    if (merged) {
        uint32_t end[2];
        Sheet_mergedEnd(end, ctx->grid, cell);
        lastRow = end[0];
        lastColumn = end[1];
    } else if (const ExcelCell *span = Sheet_spanEnd(ctx->grid, index)) {
        lastColumn = span->column;
    }
    int64_t w = widthOf(ctx, cell->column, lastColumn + 1);
    int64_t fl = 0, fr = 0;
    // Level, unwrapped text of a format that shrinks to fit stays in its
    // cell and is made smaller there when it is too wide.
    const ExcelWorkbook *wb = ctx->grid->workbook;
    out->shrinks = !out->wraps && out->angle == 0 && !out->stacked && wb && wb->xfs &&
                   cell->xf < wb->xfCount && (wb->xfs[cell->xf].shrinkMerge & 0x10);
    bool spills = !merged && !out->wraps && out->angle == 0 && !out->stacked && !out->shrinks;
    if (spills) {
        GridLayout_overflowLimits(ctx, index, lastColumn, &fl, &fr);
        if (ctx->rightToLeft)
            std::swap(fl, fr);
    }
    int64_t e[4];
    GridLayout_textExtent(raw, out->angle != 0 || out->stacked, out->wraps, merged, w, fl, fr, e);
    Point tl, br;
    GridLayout_cellRect(ctx, cell->row, cell->column, lastRow, lastColumn, &tl, &br);
    out->clip[0] = sat(tl.x - e[0]);
    out->clip[1] = sat(tl.x + e[1]);
    out->clip[2] = tl.y;
    out->clip[3] = br.y;
    out->box[0] = sat(tl.x + e[2]);
    out->box[1] = sat(tl.x + e[3]);
    out->box[2] = tl.y;
    out->box[3] = br.y;
    if (out->angle == 0 && !out->stacked && words.hasIndent)
        indentText(words.indent, out->horizontal, out);
    if (out->angle == 0)
        return;

    if (ctx->rightToLeft) {
        out->angle = -out->angle;
        if (out->horizontal == GridLayout_kwStart || out->horizontal == KwId_left)
            out->horizontal = KwId_right;
        else if (out->horizontal == KwId_right)
            out->horizontal = KwId_left;
    }
    int64_t height = int64_t(tl.y) - br.y;
    int32_t s = Fixed_sinDeg(out->angle < 0 ? -out->angle : out->angle);
    int64_t along = s > 0 ? (height << 16) / s : height;
    int64_t left = tl.x - (out->angle < 0 ? along - w : 0);
    out->box[0] = sat(left);
    out->box[1] = sat(left + along);
    out->box[2] = br.y;
    out->box[3] = sat(int64_t(br.y) - w);
    turnAlignments(out);
}

int GridLayout_layoutCells(GridLayoutCtx *ctx)
{
    const SheetCellTable *t = ctx->grid->cellTable;
    if (!t->cells || !ctx->style || !ctx->box || !ctx->box->layers)
        return Res_ok;
    for (uint32_t i = 0; i < t->count; i++) {
        if (t->cells[i].kind == Excel_cellNoText)
            continue;
        Task_yield(ctx->box->context);
        int err = layoutCell(ctx, i);
        // A text that does not fit ends where it is.
        if (err == Layout_lineFull || err == Layout_cannotMeasure)
            err = Res_ok;
        if (err)
            return err;
    }
    return Res_ok;
}

int GridLayout_buildLines(GridLayoutCtx *ctx)
{
    const SheetMetrics *m = metricsOf(ctx);
    const GridEdgeList *rows = ctx->grid->edgeLists->rows;
    if (!rows)
        return Res_ok;
    uint32_t n = 0;
    for (uint32_t r = 0; r <= m->rowCount; r++)
        for (uint32_t i = 0; rows[r].segments && i < rows[r].count; i++)
            n += rows[r].segments[i].kind != 0;
    if (n == 0)
        return Res_ok;
    GridLine *lines = static_cast<GridLine *>(Mem_calloc(n, sizeof(GridLine)));
    if (!lines)
        return Res_noMemory;
    uint32_t k = 0;
    for (uint32_t r = 0; r <= m->rowCount; r++) {
        if (r && r % kRowsPerYield == 0 && ctx->box)
            Task_yield(ctx->box->context);
        int32_t y = sat(-rowTop(m, r));
        uint32_t heightRow = r < m->rowCount ? r : (r ? r - 1 : 0);
        int32_t rowHeight = sat(rowTop(m, heightRow + 1) - rowTop(m, heightRow));
        for (uint32_t i = 0; rows[r].segments && i < rows[r].count; i++) {
            const GridSegment &s = rows[r].segments[i];
            if (s.kind == 0)
                continue;
            Point a, b, c, d;
            GridLayout_cellRect(ctx, heightRow, s.start, heightRow, s.start, &a, &b);
            GridLayout_cellRect(ctx, heightRow, s.end, heightRow, s.end, &c, &d);
            int32_t x0 = std::min(a.x, c.x), x1 = std::max(b.x, d.x);
            lines[k++] = GridLine{GridLayout_colour(ctx->grid, s.colour),
                                  sat(int64_t(x0) + Fixed_shearForAngle(rowHeight, s.angleStart)),
                                  sat(int64_t(x1) + Fixed_shearForAngle(rowHeight, s.angleEnd)),
                                  y,
                                  s.kind == GridLayout_lineKindDouble ? 2 * GridLayout_lineWidth
                                                                      : GridLayout_lineWidth,
                                  GridLine_endsSquare | (s.kind << GridLine_styleShift)};
        }
    }
    ctx->lines->horizontal = lines;
    ctx->lines->horizontalCount = k;
    return Res_ok;
}

int GridLayout_buildEdgeLines(GridLayoutCtx *ctx)
{
    const SheetMetrics *m = metricsOf(ctx);
    const GridEdgeList *columns = ctx->grid->edgeLists->columns;
    if (!columns)
        return Res_ok;
    if (ctx->coveredCount)
        std::sort(ctx->covered, ctx->covered + ctx->coveredCount, coveredBefore);
    uint32_t straight = 0, slanted = 0;
    for (uint32_t c = 0; c <= m->columnCount; c++)
        for (uint32_t i = 0; columns[c].segments && i < columns[c].count; i++) {
            const GridSegment &s = columns[c].segments[i];
            if (s.kind == 0)
                continue;
            if (s.angleStart)
                slanted++;
            else
                straight += uncoveredRuns(ctx, c, s, [](uint32_t, uint32_t) {});
        }
    GridLine *lines =
        straight ? static_cast<GridLine *>(Mem_calloc(straight, sizeof(GridLine))) : nullptr;
    GridSlantLine *slants =
        slanted ? static_cast<GridSlantLine *>(Mem_calloc(slanted, sizeof(GridSlantLine)))
                : nullptr;
    if ((straight && !lines) || (slanted && !slants)) {
        Mem_free(lines);
        Mem_free(slants);
        return Res_noMemory;
    }
    uint32_t k = 0, j = 0;
    // The left edge advances by each column's width in turn: summing the
    // widths afresh for every column would cost the square of the count.
    int64_t left = columnLeft(ctx, 0);
    for (uint32_t c = 0; c <= m->columnCount; c++) {
        if (c && c % kColumnsPerYield == 0 && ctx->box)
            Task_yield(ctx->box->context);
        if (c && m->columnWidths)
            left += m->columnWidths[c - 1];
        int32_t x = mirrorX(ctx, left);
        for (uint32_t i = 0; columns[c].segments && i < columns[c].count; i++) {
            const GridSegment &s = columns[c].segments[i];
            if (s.kind == 0)
                continue;
            uint32_t colour = GridLayout_colour(ctx->grid, s.colour);
            bool doubled = s.kind == GridLayout_lineKindDouble;
            if (!s.angleStart) {
                // A straight line is drawn in the runs of its rows that no
                // spilled text covers.
                uncoveredRuns(ctx, c, s, [&](uint32_t first, uint32_t last) {
                    Point a, b2, e, f;
                    GridLayout_cellRect(ctx, first, 0, first, 0, &a, &b2);
                    GridLayout_cellRect(ctx, last, 0, last, 0, &e, &f);
                    lines[k++] = GridLine{colour,
                                          x,
                                          a.y,
                                          f.y,
                                          doubled ? 2 * GridLayout_lineWidth : GridLayout_lineWidth,
                                          GridLine_endsSquare | (s.kind << GridLine_styleShift)};
                });
                continue;
            }
            Point tl, br, endTopLeft, endBottomRight;
            GridLayout_cellRect(ctx, s.start, 0, s.start, 0, &tl, &br);
            GridLayout_cellRect(ctx, s.end, 0, s.end, 0, &endTopLeft, &endBottomRight);
            int32_t top = tl.y, bottom = endBottomRight.y;
            int32_t shear = Fixed_shearForAngle(sat(int64_t(top) - bottom), s.angleStart);
            slants[j++] = GridSlantLine{colour,
                                        {sat(int64_t(x) + shear), top},
                                        {x, bottom},
                                        doubled ? 2 * GridLayout_slantWidth : GridLayout_slantWidth,
                                        s.kind};
        }
    }
    ctx->lines->vertical = lines;
    ctx->lines->verticalCount = k;
    ctx->lines->slant = slants;
    ctx->lines->slantCount = j;
    return Res_ok;
}

namespace {

// Widens bounds to the cells that hold text: a sheet whose lines and fills
// end above its last rows of text (grid lines hidden, no borders there)
// still reaches them.
void gridlayoutTextReach(const GridLayoutCtx *ctx, Rect *bounds)
{
    const SheetCellTable *t = ctx->grid->cellTable;
    uint32_t lastRow = 0, lastColumn = 0;
    bool any = false;
    for (uint32_t i = 0; t && t->cells && i < t->count; i++) {
        const ExcelCell &c = t->cells[i];
        if (c.kind == Excel_cellNoText || !c.text || !c.text[0])
            continue;
        lastRow = std::max(lastRow, c.row);
        lastColumn = std::max(lastColumn, c.column);
        any = true;
    }
    if (!any)
        return;
    Point topLeft, bottomRight;
    GridLayout_cellRect(ctx, 0, 0, lastRow, lastColumn, &topLeft, &bottomRight);
    Rect cells{std::min(topLeft.x, bottomRight.x), sat(int64_t(bottomRight.y) + ctx->originY),
               std::max(topLeft.x, bottomRight.x), sat(int64_t(topLeft.y) + ctx->originY)};
    if (bounds->x0 <= bounds->x1)
        Rect_union(bounds, &cells);
    else
        *bounds = cells;
}

} // namespace

namespace {

// The y of the grid's top: the page's top, less the room an unpaged page
// keeps above its content for its header (the drawings anchored on the
// cells move by the same room).
int32_t gridlayoutTop(const LayoutBox *box)
{
    const SectionRec *rec = box ? box->section : nullptr;
    return rec ? sat(-int64_t(rec->decorRoom)) : 0;
}

} // namespace

int GridLayout_emit(GridLayoutCtx *ctx)
{
    ObjHeader *item = CellGrid_create(ctx->fills, ctx->lines);
    // The item owns the lists from here on, made or not.
    ctx->fills = nullptr;
    ctx->lines = nullptr;
    if (!item)
        return Res_noMemory;
    item->node = ctx->node;
    item->origin[1] = ctx->originY;
    Rect bounds = Rect_emptyBound;
    const ObjItemOps *ops = Obj_itemOps(item);
    int err = ops ? ops->bounds(ctx->box ? ctx->box->context : nullptr, item, &bounds)
                  : int(Res_unexpectedKind);
    if (err) {
        Obj_destroy(item);
        return err;
    }
    gridlayoutTextReach(ctx, &bounds);
    // The item's box lies in its own frame, less its origin.
    Rect own = bounds;
    if (own.x0 <= own.x1) {
        own.y0 = sat(int64_t(own.y0) - ctx->originY);
        own.y1 = sat(int64_t(own.y1) - ctx->originY);
    }
    Obj_setBox(item, &own);
    LayoutBox *box = ctx->box;
    if (!box || !box->layers) {
        Obj_destroy(item);
        return Res_nullInput;
    }
    LayerList_selectKey(box->layers, 0);
    LayerList_prepend(box->layers, item);
    LayerList_selectKey(box->layers, LayerList_normalKey);
    if (bounds.x0 <= bounds.x1) {
        box->block.lineLeft = bounds.x1;
        // The grid takes no room in its line, yet a page sized by its
        // content reaches the grid's far corner: the page shows every cell
        // as well as the shapes anchored on them.
        box->maxX = std::max(box->maxX, bounds.x1);
        box->minY = std::min(box->minY, bounds.y0);
    }
    return Res_ok;
}

int GridLayout_run(LayoutBox *box, Edr_Node *node, Edr_Style *style)
{
    GridLayoutCtx *ctx = nullptr;
    int err = GridLayout_create(&ctx, node, style, box);
    // A node that holds no grid has nothing to show; the rest of the page
    // still lays out.
    if (err == Res_nullInput)
        return Res_ok;
    if (err)
        return err;
    const int32_t lineLeft = box ? box->block.lineLeft : 0;
    const int32_t lineRight = box ? box->block.lineRight : 0;
    err = GridLayout_loadFonts(ctx);
    if (!err) {
        const SheetMetrics *m = metricsOf(ctx);
        ctx->height = m->totalHeight;
        ctx->width = m->totalWidth;
        ctx->originX = lineLeft;
        ctx->originY = gridlayoutTop(box);
        ctx->grid->layoutLeft = lineLeft;
        ctx->grid->layoutTop = ctx->originY;
        ctx->bottom = sat(-int64_t(m->totalHeight));
        ctx->rightToLeft = ctx->grid->rightToLeft == 1;
        if (ctx->rightToLeft)
            ctx->mirror = sat(int64_t(m->totalWidth) + 2 * int64_t(lineLeft));
        err = GridLayout_buildFills(ctx);
    }
    if (!err)
        err = GridLayout_layoutCells(ctx);
    if (box) {
        // Cell text borrows the line limits; the grid item moves the left
        // one past itself.
        box->block.lineLeft = lineLeft;
        box->block.lineRight = lineRight;
    }
    if (!err)
        err = GridLayout_buildLines(ctx);
    if (!err)
        err = GridLayout_buildEdgeLines(ctx);
    if (!err)
        err = GridLayout_emit(ctx);
    GridLayout_free(ctx, err ? 1 : 0);
    return err;
}

int Excel_installGridLayout(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    DocumentState *state = Document_makeState(context);
    if (!state)
        return Res_noMemory;
    state->layoutGridNode = GridLayout_run;
    return Res_ok;
}

int Excel_createSettingWord(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    return Sheet_makeState(context) ? Res_ok : Res_noMemory;
}

void Excel_freeSettingWord(EngineContext *context)
{
    SheetState *state = Sheet_state(context);
    if (!state)
        return;
    state->setting = 0;
    Sheet_dropEmptyState(context);
}

uint32_t Excel_settingWord(const EngineContext *context)
{
    const SheetState *state =
        context ? static_cast<const SheetState *>(context->spreadsheetState) : nullptr;
    return state ? state->setting : 0;
}
