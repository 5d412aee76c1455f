// Sheet layout: the grid of a worksheet built from its load-time store.
#include "spreadsheet/reader/sheetlayout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "core/text/ustr.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/cellstyle.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/exceldraw.h"
#include "spreadsheet/reader/hyperlink.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetobj.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetspan.h"

namespace {

const ExcelXf *xfOf(const ExcelLoad *load, uint32_t xf)
{
    const ExcelWorkbook *wb = load->workbook;
    return xf < wb->xfCount ? &wb->xfs[xf] : nullptr;
}

// The cell format a column record gives its column, or null for none (the
// default XF, a missing XF, or a style XF, which is no cell's format).
const ExcelXf *columnFormat(const ExcelLoad *load, uint32_t index)
{
    const ExcelXf *xf = index != Excel_defaultXf ? xfOf(load, index) : nullptr;
    return xf && !xf->styleXf ? xf : nullptr;
}

// The XF of a column slot of a row: a slot that no record filled has its
// column's format. A missing slot (past the row's end, or a row that does
// not exist) is a cell of its column's format where `columns` gives the
// columns' formats, else a default cell.
const ExcelXf *slotXf(const ExcelLoad *load, const ExcelRow *row, uint32_t column,
                      const ExcelXf *const *columns = nullptr)
{
    if (row && column < row->slots) {
        const ExcelCellValue &v = row->cells[column];
        if (v.kind != Excel_valFiller)
            return xfOf(load, v.xf);
        const ExcelXf *xf = columnFormat(load, v.xf);
        return xf ? xf : xfOf(load, Excel_defaultXf);
    }
    return columns ? columns[column] : xfOf(load, Excel_defaultXf);
}

// The formats of the grid's columns, the default XF for a column without
// one of its own: the empty cells of a column show its fill and borders in
// every row, as those of its cells that no record fills do. Null when no
// column has a format that shows (a fill or a border), or out of memory
// (*failed set).
const ExcelXf **columnXfs(const ExcelLoad *load, const ExcelLoadSheet *sheet, uint32_t cols,
                          bool *failed)
{
    *failed = false;
    bool shows = false;
    for (const ExcelColInfo *c = sheet->colInfo; c && !shows; c = c->next)
        shows = c->first < cols && Excel_xfShows(columnFormat(load, c->xf));
    if (!shows)
        return nullptr;
    const ExcelXf **xfs = static_cast<const ExcelXf **>(Mem_malloc(cols * sizeof(ExcelXf *)));
    if (!xfs) {
        *failed = true;
        return nullptr;
    }
    const ExcelXf *def = xfOf(load, Excel_defaultXf);
    for (uint32_t c = 0; c < cols; c++) {
        const ExcelXf *xf = c < 256 ? columnFormat(load, Excel_colDefaultXf(sheet, c)) : nullptr;
        xfs[c] = xf ? xf : def;
    }
    return xfs;
}

// The line between `before` and `after` (either may be null beyond the
// grid's edge): the side of the cell after the line when it has a border,
// else the facing side of the cell before; without either the grid line,
// unless a cell has a fill.
ExcelLineCell lineBetween(const ExcelXf *before, uint32_t beforeSide, const ExcelXf *after,
                          uint32_t afterSide)
{
    if (after && after->borderStyle[afterSide])
        return {after->borderStyle[afterSide], after->borderColour[afterSide]};
    if (before && before->borderStyle[beforeSide])
        return {before->borderStyle[beforeSide], before->borderColour[beforeSide]};
    if ((after && after->pattern) || (before && before->pattern))
        return {0, 0};
    return {Excel_gridLineStyle, Excel_gridLineColour};
}

} // namespace

int Excel_borderLineSet(const ExcelLineCell *cells, uint32_t count, GridEdgeList *list)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++)
        if (i == 0 || cells[i].style != cells[i - 1].style ||
            cells[i].colour != cells[i - 1].colour)
            n++;
    GridSegment *s = static_cast<GridSegment *>(Mem_calloc(n ? n : 1, sizeof(GridSegment)));
    if (!s)
        return Res_noMemory;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (i == 0 || cells[i].style != cells[i - 1].style ||
            cells[i].colour != cells[i - 1].colour) {
            s[k].start = i;
            s[k].kind = cells[i].style;
            s[k].colour = cells[i].colour;
            k++;
        }
        s[k - 1].end = i;
    }
    Mem_free(list->segments);
    list->segments = s;
    list->count = n;
    return Res_ok;
}

namespace {

// The segments of one line, built from its start to its end: a run that
// goes on from the last one with the same line joins it.
struct SheetlayoutRuns {
    GridSegment *segments;
    uint32_t count;
    uint32_t capacity;
};

// A span of a line (columns or rows, inclusive) inside merged ranges,
// where the line is not drawn.
struct SheetlayoutSpan {
    uint32_t first;
    uint32_t last;
};

int sheetlayoutRunAdd(SheetlayoutRuns *runs, uint32_t start, uint32_t end, ExcelLineCell line)
{
    if (runs->count) {
        GridSegment &last = runs->segments[runs->count - 1];
        if (last.end + 1 == start && last.kind == line.style && last.colour == line.colour) {
            last.end = end;
            return Res_ok;
        }
    }
    if (runs->count == runs->capacity) {
        uint32_t cap = runs->capacity ? runs->capacity * 2 : 64;
        GridSegment *s =
            static_cast<GridSegment *>(Mem_realloc(runs->segments, cap * sizeof(GridSegment)));
        if (!s)
            return Res_noMemory;
        runs->segments = s;
        runs->capacity = cap;
    }
    GridSegment &s = runs->segments[runs->count++];
    s = GridSegment{};
    s.start = start;
    s.end = end;
    s.kind = line.style;
    s.colour = line.colour;
    return Res_ok;
}

// Adds the run from start to end (inclusive) of `line`, with its parts
// inside the spans (sorted and apart) as no line; *next is the first span
// the line has not yet passed.
int sheetlayoutRunPut(SheetlayoutRuns *runs, uint32_t start, uint32_t end, ExcelLineCell line,
                      const SheetlayoutSpan *spans, uint32_t spanCount, uint32_t *next)
{
    int rc = Res_ok;
    uint32_t k = *next;
    while (rc == Res_ok) {
        while (k < spanCount && spans[k].last < start)
            k++;
        if (k == spanCount || spans[k].first > end) {
            rc = sheetlayoutRunAdd(runs, start, end, line);
            break;
        }
        if (spans[k].first > start) {
            rc = sheetlayoutRunAdd(runs, start, spans[k].first - 1, line);
            start = spans[k].first;
        }
        uint32_t stop = std::min(spans[k].last, end);
        if (rc == Res_ok)
            rc = sheetlayoutRunAdd(runs, start, stop, {0, 0});
        if (stop == end)
            break;
        start = stop + 1;
    }
    *next = k;
    return rc;
}

// Gives the line its segments: a copy of the runs at their size (one
// empty segment when there are none).
int sheetlayoutRunsSet(const SheetlayoutRuns *runs, GridEdgeList *list)
{
    uint32_t n = runs->count;
    GridSegment *s = static_cast<GridSegment *>(Mem_malloc((n ? n : 1) * sizeof(GridSegment)));
    if (!s)
        return Res_noMemory;
    if (n)
        memcpy(s, runs->segments, n * sizeof(GridSegment));
    else
        s[0] = GridSegment{};
    Mem_free(list->segments);
    list->segments = s;
    list->count = n;
    return Res_ok;
}

// The scratch of the border pass: the merged ranges that cover more than
// one row or column, by first row; the spans of the current line; the
// coverage changes along a horizontal line; the rows in row order still
// reaching the current column (linked) and the rows by slot count.
struct SheetlayoutBorderWork {
    const ExcelRange **ranges;
    uint32_t rangeCount;
    const ExcelRange **byLast; // the same ranges by last row
    SheetlayoutSpan *spans;
    uint32_t spanCount;
    // The columns of the horizontal lines that merged ranges hide, kept as
    // a segment tree over the ranges' column ends (edges, sorted, apart):
    // per node its cover count and whether it is covered whole (bit 0) or
    // in part (bit 1), so that a line's spans come from the covered nodes
    // alone. Summing coverage changes along every column would cost, for
    // every row a range starts or ends at, the grid's columns.
    uint32_t *edges;
    uint32_t edgeCount;
    int32_t *cover;
    uint8_t *covered;
    uint32_t *next; // row count + 1 (the last: the list's head)
    uint32_t *prev;
    uint32_t *bySlots;
    // The ranges whose inside a vertical line crosses (first column before
    // it, last column at or after it): a bit per range of ranges, set and
    // cleared as the lines go right by the ranges in order of first and of
    // last column, so that a line looks only at the ranges it crosses.
    uint64_t *crossing;
    uint32_t *byFirstColumn;
    uint32_t *byLastColumn;
    SheetlayoutRuns runs;
};

void sheetlayoutBorderWorkFree(SheetlayoutBorderWork *w)
{
    Mem_free(w->ranges);
    Mem_free(w->byLast);
    Mem_free(w->spans);
    Mem_free(w->edges);
    Mem_free(w->cover);
    Mem_free(w->covered);
    Mem_free(w->next);
    Mem_free(w->prev);
    Mem_free(w->bySlots);
    Mem_free(w->crossing);
    Mem_free(w->byFirstColumn);
    Mem_free(w->byLastColumn);
    Mem_free(w->runs.segments);
}

// Adds d to the cover of the columns of elementary pieces first..last
// (piece j runs from edge j to edge j + 1) below node, which holds pieces
// l..r.
void sheetlayoutCover(SheetlayoutBorderWork *w, uint32_t node, uint32_t l, uint32_t r,
                      uint32_t first, uint32_t last, int32_t d)
{
    if (last < l || r < first)
        return;
    uint32_t mid = l + (r - l) / 2;
    if (first <= l && r <= last) {
        w->cover[node] += d;
    } else {
        sheetlayoutCover(w, 2 * node, l, mid, first, last, d);
        sheetlayoutCover(w, 2 * node + 1, mid + 1, r, first, last, d);
    }
    if (w->cover[node] > 0)
        w->covered[node] = 3;
    else if (l == r)
        w->covered[node] = 0;
    else
        w->covered[node] = uint8_t((w->covered[2 * node] & w->covered[2 * node + 1] & 1) |
                                   ((w->covered[2 * node] | w->covered[2 * node + 1]) & 2));
}

// A merged range with more than one row enters (d 1) or leaves (d -1) the
// coverage of the horizontal lines.
void sheetlayoutRangeCover(SheetlayoutBorderWork *w, const ExcelRange &m, uint32_t cols, int32_t d)
{
    const uint32_t *e = w->edges, *end = w->edges + w->edgeCount;
    uint32_t first = uint32_t(std::lower_bound(e, end, uint32_t(m.firstColumn)) - e);
    uint32_t after =
        uint32_t(std::lower_bound(e, end, std::min<uint32_t>(m.lastColumn, cols - 1) + 1) - e);
    sheetlayoutCover(w, 1, 0, w->edgeCount - 2, first, after - 1, d);
}

// The spans of the covered pieces below node (pieces l..r), in order and
// joined where they touch.
void sheetlayoutCoveredSpans(SheetlayoutBorderWork *w, uint32_t node, uint32_t l, uint32_t r)
{
    if (!(w->covered[node] & 2))
        return;
    if (!(w->covered[node] & 1)) {
        uint32_t mid = l + (r - l) / 2;
        sheetlayoutCoveredSpans(w, 2 * node, l, mid);
        sheetlayoutCoveredSpans(w, 2 * node + 1, mid + 1, r);
        return;
    }
    uint32_t first = w->edges[l], last = w->edges[r + 1] - 1;
    if (w->spanCount && w->spans[w->spanCount - 1].last + 1 == first)
        w->spans[w->spanCount - 1].last = last;
    else
        w->spans[w->spanCount++] = {first, last};
}

// The spans along a horizontal line from the ranges covering it.
void sheetlayoutRowSpans(SheetlayoutBorderWork *w)
{
    w->spanCount = 0;
    if (w->edgeCount >= 2)
        sheetlayoutCoveredSpans(w, 1, 0, w->edgeCount - 2);
}

// The spans along vertical line `line`: the rows of the ranges it crosses
// inside, joined (the ranges come by first row). The lines are asked from
// left to right: the crossing set is brought up to this line first.
void sheetlayoutColumnSpans(SheetlayoutBorderWork *w, uint32_t line, uint32_t rows,
                            uint32_t *entered, uint32_t *left)
{
    for (; *entered < w->rangeCount && w->ranges[w->byFirstColumn[*entered]]->firstColumn < line;
         ++*entered)
        w->crossing[w->byFirstColumn[*entered] / 64] |= uint64_t(1)
                                                        << (w->byFirstColumn[*entered] % 64);
    for (; *left < w->rangeCount && w->ranges[w->byLastColumn[*left]]->lastColumn < line; ++*left)
        w->crossing[w->byLastColumn[*left] / 64] &= ~(uint64_t(1) << (w->byLastColumn[*left] % 64));
    w->spanCount = 0;
    for (uint32_t word = 0; word < (w->rangeCount + 63) / 64; word++)
        for (uint64_t bits = w->crossing[word]; bits; bits &= bits - 1) {
            const uint32_t i = word * 64 + uint32_t(std::countr_zero(bits));
            const ExcelRange &r = *w->ranges[i];
            if (line <= r.firstColumn || line > r.lastColumn || r.firstRow >= rows)
                continue;
            uint32_t last = std::min<uint32_t>(r.lastRow, rows - 1);
            if (w->spanCount && r.firstRow <= w->spans[w->spanCount - 1].last + 1)
                w->spans[w->spanCount - 1].last = std::max(w->spans[w->spanCount - 1].last, last);
            else
                w->spans[w->spanCount++] = {r.firstRow, last};
        }
}

} // namespace

int Excel_buildBorders(const ExcelLoad *load, const ExcelLoadSheet *sheet, SheetGrid *grid)
{
    const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
    const ExcelXf *def = xfOf(load, Excel_defaultXf);
    SheetlayoutBorderWork w{};
    uint32_t rangeCount = 0;
    for (uint32_t m = 0; m < sheet->mergedCount; m++) {
        const ExcelRange &r = sheet->merged[m];
        if (r.firstRow <= r.lastRow && r.firstColumn <= r.lastColumn &&
            (r.firstRow < r.lastRow || r.firstColumn < r.lastColumn))
            rangeCount++;
    }
    const uint32_t rowCount = sheet->rowCount;
    w.ranges =
        static_cast<const ExcelRange **>(Mem_malloc((rangeCount + 1) * sizeof(ExcelRange *)));
    w.byLast =
        static_cast<const ExcelRange **>(Mem_malloc((rangeCount + 1) * sizeof(ExcelRange *)));
    w.spans = static_cast<SheetlayoutSpan *>(
        Mem_malloc((std::max(rows, cols) + 1) * sizeof(SheetlayoutSpan)));
    w.edges = static_cast<uint32_t *>(Mem_malloc((2 * rangeCount + 1) * sizeof(uint32_t)));
    w.cover = static_cast<int32_t *>(Mem_calloc(8 * rangeCount + 4, sizeof(int32_t)));
    w.covered = static_cast<uint8_t *>(Mem_calloc(8 * rangeCount + 4, 1));
    w.next = static_cast<uint32_t *>(Mem_malloc((rowCount + 1) * sizeof(uint32_t)));
    w.prev = static_cast<uint32_t *>(Mem_malloc((rowCount + 1) * sizeof(uint32_t)));
    w.bySlots = static_cast<uint32_t *>(Mem_malloc((rowCount + 1) * sizeof(uint32_t)));
    w.crossing = static_cast<uint64_t *>(Mem_calloc(rangeCount / 64 + 1, sizeof(uint64_t)));
    w.byFirstColumn = static_cast<uint32_t *>(Mem_malloc((rangeCount + 1) * sizeof(uint32_t)));
    w.byLastColumn = static_cast<uint32_t *>(Mem_malloc((rangeCount + 1) * sizeof(uint32_t)));
    bool failed = false;
    const ExcelXf **columns = columnXfs(load, sheet, cols, &failed);
    if (!w.ranges || !w.byLast || !w.spans || !w.edges || !w.cover || !w.covered || !w.next ||
        !w.prev || !w.bySlots || !w.crossing || !w.byFirstColumn || !w.byLastColumn || failed) {
        sheetlayoutBorderWorkFree(&w);
        Mem_free(columns);
        return Res_noMemory;
    }
    for (uint32_t m = 0; m < sheet->mergedCount; m++) {
        const ExcelRange &r = sheet->merged[m];
        if (r.firstRow <= r.lastRow && r.firstColumn <= r.lastColumn &&
            (r.firstRow < r.lastRow || r.firstColumn < r.lastColumn)) {
            w.ranges[w.rangeCount] = w.byLast[w.rangeCount] = &r;
            w.rangeCount++;
        }
    }
    std::sort(w.ranges, w.ranges + w.rangeCount,
              [](const ExcelRange *a, const ExcelRange *b) { return a->firstRow < b->firstRow; });
    std::sort(w.byLast, w.byLast + w.rangeCount,
              [](const ExcelRange *a, const ExcelRange *b) { return a->lastRow < b->lastRow; });
    // The column ends of the ranges that hide horizontal lines: the
    // pieces of the coverage tree.
    for (uint32_t i = 0; i < w.rangeCount; i++) {
        const ExcelRange &m = *w.ranges[i];
        if (m.firstRow < m.lastRow && m.firstColumn < cols) {
            w.edges[w.edgeCount++] = m.firstColumn;
            w.edges[w.edgeCount++] = std::min<uint32_t>(m.lastColumn, cols - 1) + 1;
        }
    }
    std::sort(w.edges, w.edges + w.edgeCount);
    w.edgeCount = uint32_t(std::unique(w.edges, w.edges + w.edgeCount) - w.edges);
    int rc = Res_ok;
    // Past the last column whose format is not the default one, a line
    // beyond the slots of its two rows is that of two default cells: it
    // goes in as one run, rather than column by column (a shape anchored
    // far out makes tens of thousands of columns in as many rows).
    uint32_t formatted = 0;
    for (uint32_t c = 0; columns && c < cols; c++)
        if (columns[c] != def)
            formatted = c + 1;
    // A workbook none of whose formats has a border or a fill draws the
    // grid line between any two cells: each line is then one run (less
    // what merged ranges hide), without a look at the slots of every row
    // on either side of it.
    bool plain = true;
    for (uint32_t i = 0; plain && i < load->workbook->xfCount; i++) {
        const ExcelXf &xf = load->workbook->xfs[i];
        plain = !xf.pattern && !xf.borderStyle[0] && !xf.borderStyle[1] && !xf.borderStyle[2] &&
                !xf.borderStyle[3];
    }
    const ExcelLineCell gridLine = lineBetween(nullptr, 0, nullptr, 0);
    // Horizontal lines: line r runs along the top of row r. Only the slots
    // of the rows on either side are looked at; past them (and between
    // rows that do not exist) the line is that of two default cells, or of
    // two cells of the columns' formats where columns have formats. A
    // merged range hides the lines inside it: the ranges come into the
    // coverage changes at the line below their first row and leave it at
    // the line below their last.
    uint32_t k = 0, entered = 0, left = 0;
    for (uint32_t r = 0; r <= rows && rc == Res_ok; r++) {
        bool changed = false;
        for (; entered < w.rangeCount && w.ranges[entered]->firstRow < r; entered++) {
            const ExcelRange &m = *w.ranges[entered];
            if (m.firstRow < m.lastRow && m.firstColumn < cols) {
                sheetlayoutRangeCover(&w, m, cols, 1);
                changed = true;
            }
        }
        for (; left < w.rangeCount && w.byLast[left]->lastRow < r; left++) {
            const ExcelRange &m = *w.byLast[left];
            if (m.firstRow < m.lastRow && m.firstColumn < cols) {
                sheetlayoutRangeCover(&w, m, cols, -1);
                changed = true;
            }
        }
        if (changed)
            sheetlayoutRowSpans(&w);
        while (k < rowCount && sheet->rows[k]->row < r)
            k++;
        const ExcelRow *above =
            k > 0 && r > 0 && sheet->rows[k - 1]->row == r - 1 ? sheet->rows[k - 1] : nullptr;
        const ExcelRow *below =
            r < rows && k < rowCount && sheet->rows[k]->row == r ? sheet->rows[k] : nullptr;
        uint32_t width = std::min<uint32_t>(
            std::max({above ? above->slots : 0u, below ? below->slots : 0u, formatted}), cols);
        w.runs.count = 0;
        uint32_t at = 0;
        if (plain) {
            if (cols)
                rc = sheetlayoutRunPut(&w.runs, 0, cols - 1, gridLine, w.spans, w.spanCount, &at);
            width = cols;
        }
        for (uint32_t c = 0; c < width && !plain && rc == Res_ok; c++)
            rc = sheetlayoutRunPut(
                &w.runs, c, c,
                lineBetween(r > 0 ? slotXf(load, above, c, columns) : nullptr, Excel_borderBottom,
                            r < rows ? slotXf(load, below, c, columns) : nullptr, Excel_borderTop),
                w.spans, w.spanCount, &at);
        if (rc == Res_ok && width < cols)
            rc = sheetlayoutRunPut(&w.runs, width, cols - 1,
                                   lineBetween(r > 0 ? def : nullptr, Excel_borderBottom,
                                               r < rows ? def : nullptr, Excel_borderTop),
                                   w.spans, w.spanCount, &at);
        if (rc == Res_ok)
            rc = sheetlayoutRunsSet(&w.runs, &grid->edgeLists->rows[r]);
        // Between lines the job yields, and ends here when asked to stop.
        if (rc == Res_ok && load->context)
            rc = Task_checkStop(load->context);
    }
    // Vertical lines: line c runs along the left of column c. The rows
    // whose slots reach column c - 1 are kept in row order in a list, from
    // which each column drops those that end before it; between them the
    // line is that of two default cells (of the columns' formats where
    // columns have formats).
    const uint32_t head = rowCount;
    for (uint32_t i = 0; i < rowCount; i++) {
        w.next[i] = i + 1 < rowCount ? i + 1 : head;
        w.prev[i] = i > 0 ? i - 1 : head;
        w.bySlots[i] = i;
    }
    w.next[head] = rowCount ? 0 : head;
    w.prev[head] = rowCount ? rowCount - 1 : head;
    std::sort(w.bySlots, w.bySlots + rowCount, [sheet](uint32_t a, uint32_t b) {
        return sheet->rows[a]->slots < sheet->rows[b]->slots;
    });
    for (uint32_t i = 0; i < w.rangeCount; i++)
        w.byFirstColumn[i] = w.byLastColumn[i] = i;
    const ExcelRange **ranges = w.ranges;
    std::sort(w.byFirstColumn, w.byFirstColumn + w.rangeCount, [ranges](uint32_t a, uint32_t b) {
        return ranges[a]->firstColumn < ranges[b]->firstColumn;
    });
    std::sort(w.byLastColumn, w.byLastColumn + w.rangeCount, [ranges](uint32_t a, uint32_t b) {
        return ranges[a]->lastColumn < ranges[b]->lastColumn;
    });
    uint32_t dropped = 0, enteredColumns = 0, leftColumns = 0;
    for (uint32_t c = 0; c <= cols && rc == Res_ok; c++) {
        for (; dropped < rowCount && sheet->rows[w.bySlots[dropped]]->slots < c; dropped++) {
            uint32_t i = w.bySlots[dropped];
            w.next[w.prev[i]] = w.next[i];
            w.prev[w.next[i]] = w.prev[i];
        }
        sheetlayoutColumnSpans(&w, c, rows, &enteredColumns, &leftColumns);
        const ExcelXf *before = c > 0 ? (columns ? columns[c - 1] : def) : nullptr;
        const ExcelXf *after = c < cols ? (columns ? columns[c] : def) : nullptr;
        ExcelLineCell between = lineBetween(before, Excel_borderRight, after, Excel_borderLeft);
        w.runs.count = 0;
        uint32_t at = 0, from = 0;
        for (uint32_t i = w.next[head]; i != head && !plain && rc == Res_ok; i = w.next[i]) {
            const ExcelRow *row = sheet->rows[i];
            if (row->row >= rows)
                break;
            if (row->row > from)
                rc = sheetlayoutRunPut(&w.runs, from, row->row - 1u, between, w.spans, w.spanCount,
                                       &at);
            if (rc == Res_ok)
                rc = sheetlayoutRunPut(
                    &w.runs, row->row, row->row,
                    lineBetween(
                        c > 0 ? slotXf(load, row, c - 1, columns) : nullptr, Excel_borderRight,
                        c < cols ? slotXf(load, row, c, columns) : nullptr, Excel_borderLeft),
                    w.spans, w.spanCount, &at);
            from = row->row + 1u;
        }
        if (rc == Res_ok && from < rows)
            rc = sheetlayoutRunPut(&w.runs, from, rows - 1, between, w.spans, w.spanCount, &at);
        if (rc == Res_ok)
            rc = sheetlayoutRunsSet(&w.runs, &grid->edgeLists->columns[c]);
        if (rc == Res_ok && load->context)
            rc = Task_checkStop(load->context);
    }
    sheetlayoutBorderWorkFree(&w);
    Mem_free(columns);
    return rc;
}

namespace {

void fillPalette(const ExcelWorkbook *wb, SheetGrid *grid)
{
    for (uint32_t i = 0; i < SheetGrid_paletteSize; i++) {
        uint8_t c[4] = {0, 0, 0, 255};
        Excel_paletteColour(c, &wb->palette, i == SheetGrid_paletteSize - 1 ? 64 : i);
        grid->palette[i] = Bytes_peekU32Le(c);
    }
}

char16_t *copyText(const char16_t *t)
{
    size_t n = 0;
    while (t && t[n])
        n++;
    char16_t *c = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (c) {
        if (n)
            memcpy(c, t, n * sizeof(char16_t));
        c[n] = 0;
    }
    return c;
}

// One piece of a text with formatting runs: from character `first` up to
// the next piece's first, in the run font `font` (run 0: the XF's own).
struct RunPiece {
    uint32_t first;
    uint16_t font;
    uint16_t run;
    uint32_t order; // the run's place in the file
};

// Turns a text with formatting runs into a chain of entries, one per run,
// in the order of their first characters: the head goes into *head (whose
// XF and key are set), the others hang from it. Every piece's text is its
// own copy, except that the last piece of a shared string points into the
// shared text (with a reference of its own); the head keeps the shared
// string's index, so that a save writes the string with its runs. Each
// piece gets the rule of its font. Text before the first run shows in the
// XF's font; a run at or after the end shows nothing; of runs starting at
// one character the last counts. On failure nothing is left built.
int buildRunChain(ExcelLoad *load, ExcelRuleTable *rules, const ExcelCellValue *v, ExcelCell *head)
{
    ExcelWorkbook *wb = load->workbook;
    const ExcelSstEntry &t = v->value.text;
    const char16_t *text = t.text ? t.text : u"";
    uint32_t length = 0;
    while (text[length])
        length++;
    uint32_t n = t.runCount > 0 ? uint32_t(t.runCount) : 0;
    RunPiece *pieces = static_cast<RunPiece *>(Mem_malloc((size_t(n) + 1) * sizeof(RunPiece)));
    if (!pieces)
        return Res_noMemory;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++)
        if (t.runs[i].first < length)
            pieces[count++] = {t.runs[i].first, t.runs[i].font, 1, i};
    std::sort(pieces, pieces + count, [](const RunPiece &a, const RunPiece &b) {
        return a.first != b.first ? a.first < b.first : a.order < b.order;
    });
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (k && pieces[k - 1].first == pieces[i].first)
            k--;
        pieces[k++] = pieces[i];
    }
    count = k;
    if (count == 0 || pieces[0].first > 0) {
        memmove(pieces + 1, pieces, count * sizeof(RunPiece));
        const ExcelXf *xf = xfOf(load, head->xf);
        pieces[0] = {0, uint16_t(xf ? xf->fontIndex : 0), 0, 0};
        count++;
    }
    bool shared = v->sst >= 0 && uint32_t(v->sst) < wb->sstCount && wb->sst[v->sst].text &&
                  wb->sst[v->sst].text == t.text;
    const ExcelCell base = *head;
    bool built = false;
    ExcelCell **link = &head->next;
    int rc = Res_ok;
    for (uint32_t i = 0; i < count && rc == Res_ok; i++) {
        uint32_t from = pieces[i].first, to = i + 1 < count ? pieces[i + 1].first : length;
        ExcelCell e = base;
        e.next = nullptr;
        e.sst = -1;
        e.font = pieces[i].font;
        if (i + 1 == count && shared) {
            e.kind = Excel_cellSharedText;
            e.sst = v->sst;
            e.text = wb->sst[v->sst].text + from;
            Excel_sstAddRef(wb, uint32_t(v->sst));
        } else {
            e.kind = Excel_cellOwnText;
            e.text =
                static_cast<char16_t *>(Mem_malloc((size_t(to - from) + 1) * sizeof(char16_t)));
            if (!e.text) {
                rc = Res_noMemory;
                break;
            }
            memcpy(e.text, text + from, size_t(to - from) * sizeof(char16_t));
            e.text[to - from] = 0;
        }
        uint32_t index = 0;
        rc = pieces[i].run ? Excel_cellRunRule(rules, load, &e, &index)
                           : Excel_cellRule(rules, load, Excel_valString, &e, &index, nullptr);
        if (rc == Res_ok && i == 0) {
            *head = e;
            if (shared)
                head->sst = head->kind == Excel_cellSharedText ? head->sst : v->sst;
            link = &head->next;
            built = true;
            continue;
        }
        ExcelCell *made =
            rc == Res_ok ? static_cast<ExcelCell *>(Mem_malloc(sizeof(ExcelCell))) : nullptr;
        if (!made) {
            Excel_cellClearText(wb, &e);
            rc = rc == Res_ok ? int(Res_noMemory) : rc;
            break;
        }
        *made = e;
        *link = made;
        link = &made->next;
    }
    Mem_free(pieces);
    if (rc != Res_ok && built)
        Excel_cellClear(wb, head);
    return rc;
}

int addCell(SheetCellTable *table, uint32_t *capacity, const ExcelCell *cell)
{
    if (table->count == *capacity) {
        uint32_t cap = *capacity ? *capacity * 2 : 64;
        ExcelCell *c = static_cast<ExcelCell *>(Mem_realloc(table->cells, cap * sizeof(ExcelCell)));
        if (!c)
            return Res_noMemory;
        table->cells = c;
        *capacity = cap;
    }
    table->cells[table->count++] = *cell;
    return Res_ok;
}

// The value kind a loaded cell keeps beside its display text (an edit's
// value kind), or 0 for texts and blanks.
uint32_t valueKind(const ExcelCellValue *v)
{
    switch (v->kind) {
    case Excel_valBoolean: return Excel_editBoolean;
    case Excel_valInteger: return Excel_editInteger;
    case Excel_valNumber: return Excel_editNumber;
    case Excel_valError: return Excel_editError;
    default: return 0;
    }
}

double valueOf(const ExcelCellValue *v)
{
    switch (v->kind) {
    case Excel_valBoolean: return v->value.boolean ? 1.0 : 0.0;
    case Excel_valInteger: return double(v->value.integer);
    case Excel_valNumber: return v->value.number;
    default: return double(v->errorCode);
    }
}

// Keeps a loaded cell's value (not only its display text) in the sheet
// store's value table, under the edit kind of the value.
int Excel_makeCellEdit(SheetGrid *grid, uint32_t row, uint32_t column, const ExcelCellValue *v)
{
    return Excel_Sheet_putValue(grid, row, column, valueKind(v), valueOf(v));
}

// The loaded values of the sheet's cells go into the sheet store's value
// table, counted first so that it is made once at its size.
int buildValues(const ExcelLoad *load, const ExcelLoadSheet *sheet, SheetGrid *grid)
{
    const ExcelWorkbook *wb = load->workbook;
    uint32_t count = 0;
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots; c++)
            if (row->cells[c].xf < wb->xfCount && valueKind(&row->cells[c]))
                count++;
    }
    if (count == 0)
        return Res_ok;
    int rc = Excel_Sheet_reserveValues(grid, count);
    for (uint32_t i = 0; i < sheet->rowCount && rc == Res_ok; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots && rc == Res_ok; c++) {
            const ExcelCellValue *v = &row->cells[c];
            if (v->xf < wb->xfCount && valueKind(v))
                rc = Excel_makeCellEdit(grid, row->row, c, v);
        }
    }
    return rc;
}

// Frees what a cell entry that did not join the table holds: its chain of
// run entries, or its own text or its hold on a shared text.
void Excel_buildFree(ExcelWorkbook *wb, ExcelCell *cell, bool chain)
{
    if (chain)
        Excel_cellClear(wb, cell);
    else if (cell->kind == Excel_cellOwnText)
        Mem_free(cell->text);
    else if (cell->kind == Excel_cellSharedText)
        Excel_sstRelease(wb, uint32_t(cell->sst));
}

} // namespace

// The rotation pair of a cell whose text is turned by other than a right
// angle: its own angle, then that of the next cell of the row (its own
// again when the next one is upright). Null otherwise, or when memory runs
// out (the fill is then drawn upright).
int16_t *Excel_cellRotations(const ExcelLoad *load, const ExcelRow *row, uint32_t column)
{
    int32_t own = Excel_xfRotation(slotXf(load, row, column));
    if (own == 0 || own == 90 || own == -90)
        return nullptr;
    int32_t next = column + 1 < row->slots ? Excel_xfRotation(slotXf(load, row, column + 1)) : 0;
    int16_t *pair = static_cast<int16_t *>(Mem_malloc(2 * sizeof(int16_t)));
    if (pair) {
        pair[0] = int16_t(own);
        pair[1] = int16_t(next ? next : own);
    }
    return pair;
}

namespace {

// The merged ranges that cover the rows as they come in order: the
// ranges by first row, and those still reaching the current row.
struct SheetlayoutFillRanges {
    const ExcelRange **byFirst;
    const ExcelRange **active;
    uint32_t count;
    uint32_t entered;
    uint32_t activeCount;
};

// Brings the active ranges to row `row` (rows come in increasing order).
void fillRangesAdvance(SheetlayoutFillRanges *f, uint32_t row)
{
    uint32_t k = 0;
    for (uint32_t i = 0; i < f->activeCount; i++)
        if (f->active[i]->lastRow >= row)
            f->active[k++] = f->active[i];
    f->activeCount = k;
    for (; f->entered < f->count && f->byFirst[f->entered]->firstRow <= row; f->entered++)
        if (f->byFirst[f->entered]->lastRow >= row)
            f->active[f->activeCount++] = f->byFirst[f->entered];
}

// The active range that holds column `column`, or null.
const ExcelRange *fillRangeAt(const SheetlayoutFillRanges *f, uint32_t column)
{
    for (uint32_t i = 0; i < f->activeCount; i++)
        if (column >= f->active[i]->firstColumn && column <= f->active[i]->lastColumn)
            return f->active[i];
    return nullptr;
}

// The merged ranges that cross column `column`, in the sheet's order, into
// `out` (room for all of them); their count.
uint32_t columnRanges(const ExcelLoadSheet *sheet, uint32_t column, const ExcelRange **out)
{
    uint32_t n = 0;
    for (uint32_t m = 0; out && m < sheet->mergedCount; m++) {
        const ExcelRange &r = sheet->merged[m];
        if (r.firstRow <= r.lastRow && column >= r.firstColumn && column <= r.lastColumn)
            out[n++] = &r;
    }
    return n;
}

// The runs down a filled column of the grid's cells that have no slot (rows
// that do not exist, rows that end before the column), which show the
// column's fill: one call of `run` per run, with its first and last row
// and the merged range it stands for (a missing top-left cell of a merged
// range fills the range; its other cells are left to it). `ranges` are the
// merged ranges that cross the column.
template <typename Run>
void columnFillRuns(const ExcelLoadSheet *sheet, uint32_t rows, uint32_t column,
                    const ExcelRange *const *ranges, uint32_t rangeCount, Run run)
{
    uint32_t k = 0, start = 0;
    bool open = false;
    for (uint32_t r = 0; r <= rows; r++) {
        bool missing = false;
        const ExcelRange *merged = nullptr;
        if (r < rows) {
            while (k < sheet->rowCount && sheet->rows[k]->row < r)
                k++;
            missing = !(k < sheet->rowCount && sheet->rows[k]->row == r &&
                        column < sheet->rows[k]->slots);
            for (uint32_t i = 0; missing && i < rangeCount && !merged; i++)
                if (r >= ranges[i]->firstRow && r <= ranges[i]->lastRow)
                    merged = ranges[i];
            if (merged)
                missing = false;
        }
        if (!missing && open) {
            run(start, r - 1, nullptr);
            open = false;
        }
        if (merged && merged->firstRow == r && merged->firstColumn == column)
            run(r, r, merged);
        if (missing && !open) {
            start = r;
            open = true;
        }
    }
}

// One fill entry for every cell (a column's formatted empty slots
// included) whose XF has a fill pattern: the pattern, its background as
// the first colour and its foreground as the second, which a solid fill
// shows. A merged range shows as one cell with the format of its top-left
// cell: that cell's fill reaches over the whole range and the fills of its
// other cells are not drawn. The cells of a filled column that have no
// slot show its fill too, a run of them down the column in one entry.
// Counted first, so that the table is made once at its size (at most).
int buildFills(const ExcelLoad *load, const ExcelLoadSheet *sheet, SheetGrid *grid)
{
    GridFillTable *table = grid->fillTable;
    if (!table)
        return Res_ok;
    const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
    bool failed = false;
    const ExcelXf **columns = columnXfs(load, sheet, cols, &failed);
    if (failed)
        return Res_noMemory;
    const ExcelRange **crossing = nullptr;
    if (columns && sheet->mergedCount) {
        crossing =
            static_cast<const ExcelRange **>(Mem_malloc(sheet->mergedCount * sizeof(ExcelRange *)));
        if (!crossing) {
            Mem_free(columns);
            return Res_noMemory;
        }
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots; c++) {
            const ExcelXf *xf = xfOf(load, row->cells[c].xf);
            if (xf && xf->pattern)
                count++;
        }
    }
    for (uint32_t c = 0; columns && c < cols; c++)
        if (columns[c]->pattern)
            columnFillRuns(sheet, rows, c, crossing, columnRanges(sheet, c, crossing),
                           [&count](uint32_t, uint32_t, const ExcelRange *) { count++; });
    if (count == 0) {
        Mem_free(columns);
        Mem_free(crossing);
        return Res_ok;
    }
    SheetlayoutFillRanges ranges{};
    if (sheet->merged && sheet->mergedCount) {
        ranges.byFirst =
            static_cast<const ExcelRange **>(Mem_malloc(sheet->mergedCount * sizeof(ExcelRange *)));
        ranges.active =
            static_cast<const ExcelRange **>(Mem_malloc(sheet->mergedCount * sizeof(ExcelRange *)));
        if (!ranges.byFirst || !ranges.active) {
            Mem_free(ranges.byFirst);
            Mem_free(ranges.active);
            Mem_free(columns);
            Mem_free(crossing);
            return Res_noMemory;
        }
        for (uint32_t m = 0; m < sheet->mergedCount; m++) {
            const ExcelRange &r = sheet->merged[m];
            if (r.firstRow <= r.lastRow && r.firstColumn <= r.lastColumn)
                ranges.byFirst[ranges.count++] = &r;
        }
        std::sort(
            ranges.byFirst, ranges.byFirst + ranges.count,
            [](const ExcelRange *a, const ExcelRange *b) { return a->firstRow < b->firstRow; });
    }
    GridFillEntry *entries = static_cast<GridFillEntry *>(Mem_calloc(count, sizeof(GridFillEntry)));
    int rc = entries ? Res_ok : Res_noMemory;
    uint32_t k = 0;
    for (uint32_t i = 0; i < sheet->rowCount && rc == Res_ok; i++) {
        const ExcelRow *row = sheet->rows[i];
        fillRangesAdvance(&ranges, row->row);
        for (uint32_t c = 0; c < row->slots && k < count; c++) {
            const ExcelXf *xf = xfOf(load, row->cells[c].xf);
            if (!xf || !xf->pattern)
                continue;
            const ExcelRange *merged = fillRangeAt(&ranges, c);
            if (merged && (merged->firstRow != row->row || merged->firstColumn != c))
                continue; // covered by the range's top-left cell
            GridCorner *last = nullptr;
            if (merged && (merged->lastRow != row->row || merged->lastColumn != c)) {
                last = static_cast<GridCorner *>(Mem_malloc(sizeof(GridCorner)));
                if (!last) {
                    rc = Res_noMemory;
                    break;
                }
                *last = {merged->lastRow, merged->lastColumn};
            }
            GridFillEntry &e = entries[k++];
            e.first = {row->row, c};
            e.second = last;
            e.backColour = xf->patternBg;
            e.foreColour = xf->patternFg;
            e.pattern = xf->pattern;
            // A merged cell's fill is drawn upright.
            e.angles = merged ? nullptr : Excel_cellRotations(load, row, c);
        }
    }
    for (uint32_t c = 0; columns && c < cols && rc == Res_ok; c++) {
        const ExcelXf *xf = columns[c];
        if (!xf->pattern)
            continue;
        columnFillRuns(sheet, rows, c, crossing, columnRanges(sheet, c, crossing),
                       [&](uint32_t first, uint32_t lastRow, const ExcelRange *merged) {
                           if (rc != Res_ok || k >= count)
                               return;
                           uint32_t lastColumn = merged ? merged->lastColumn : c;
                           if (merged)
                               lastRow = merged->lastRow;
                           GridCorner *last = nullptr;
                           if (lastRow != first || lastColumn != c) {
                               last = static_cast<GridCorner *>(Mem_malloc(sizeof(GridCorner)));
                               if (!last) {
                                   rc = Res_noMemory;
                                   return;
                               }
                               *last = {lastRow, lastColumn};
                           }
                           GridFillEntry &e = entries[k++];
                           e.first = {first, c};
                           e.second = last;
                           e.backColour = xf->patternBg;
                           e.foreColour = xf->patternFg;
                           e.pattern = xf->pattern;
                           e.angles = nullptr;
                       });
    }
    Mem_free(columns);
    Mem_free(crossing);
    Mem_free(ranges.byFirst);
    Mem_free(ranges.active);
    if (rc != Res_ok) {
        for (uint32_t i = 0; entries && i < k; i++) {
            Mem_free(entries[i].second);
            Mem_free(entries[i].angles);
        }
        Mem_free(entries);
        return rc;
    }
    table->entries = entries;
    table->count = k;
    return Res_ok;
}

// The display widths of the cells that are shown formatted to their
// width (Excel_cellWidth), worked out for a whole sheet at once. A cell
// lookup walks every merged range: with many ranges and many numbers that
// is their product. Here each range, in the sheet's order, claims the
// cells it covers that no earlier range claimed, found per column by a
// binary search over the rows and a skip over those already claimed: the
// first range holding a cell gives its width, as the lookup finds it. The
// widths are kept per column in row order; `cursor` walks them as the
// cells come in row and column order.
struct CellWidths {
    uint32_t *widths;     // per column, then row
    uint32_t start[257];  // each column's first entry
    uint32_t cursor[256]; // entries of each column handed out
};

// Whether the cell build shows the value formatted to its width.
bool widthShown(const ExcelWorkbook *wb, const ExcelCellValue *v)
{
    return v->kind != Excel_valFiller && v->kind != Excel_valBlank && v->kind != Excel_valString &&
           v->xf < wb->xfCount;
}

// The entry with the skips followed from p: the first unclaimed one from
// p on (its column's end when none).
uint32_t unclaimedFrom(uint32_t *skip, uint32_t p)
{
    uint32_t q = p;
    while (skip[q] != q)
        q = skip[q];
    while (skip[p] != q) {
        uint32_t next = skip[p];
        skip[p] = q;
        p = next;
    }
    return q;
}

// Fills out->widths, or leaves it null when the sheet has no merged range
// (the lookup is quick then), a cell lies past column 255 or memory is
// short: the cells then look their widths up one by one.
void cellWidthsMake(const ExcelLoad *load, const ExcelLoadSheet *sheet, CellWidths *out)
{
    memset(out, 0, sizeof *out);
    const ExcelWorkbook *wb = load->workbook;
    if (!sheet->mergedCount)
        return;
    uint32_t count[256] = {};
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots; c++) {
            if (!widthShown(wb, &row->cells[c]))
                continue;
            if (c >= 256)
                return;
            count[c]++;
        }
    }
    for (uint32_t c = 0; c < 256; c++)
        out->start[c + 1] = out->start[c] + count[c];
    const uint32_t n = out->start[256];
    if (!n)
        return;
    uint16_t *rows = static_cast<uint16_t *>(Mem_malloc(n * sizeof(uint16_t)));
    // One skip entry per cell and one past each column's end.
    uint32_t *skip = static_cast<uint32_t *>(Mem_malloc((size_t(n) + 256) * sizeof(uint32_t)));
    out->widths = static_cast<uint32_t *>(Mem_malloc(n * sizeof(uint32_t)));
    if (!rows || !skip || !out->widths) {
        Mem_free(rows);
        Mem_free(skip);
        Mem_free(out->widths);
        out->widths = nullptr;
        return;
    }
    auto rawWidth = [sheet](uint32_t c) -> uint32_t {
        return c < sheet->colTableCount ? sheet->colWidths[c] : 2048u;
    };
    // Entry e of column c sits at e + c in the skips, so that each
    // column has an end entry of its own.
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots; c++) {
            if (!widthShown(wb, &row->cells[c]))
                continue;
            uint32_t e = out->start[c] + out->cursor[c]++;
            rows[e] = uint16_t(row->row);
            out->widths[e] = rawWidth(c);
        }
    }
    for (uint32_t j = 0; j < n + 256; j++)
        skip[j] = j;
    uint32_t left = n;
    for (uint32_t m = 0; m < sheet->mergedCount && left; m++) {
        const ExcelRange &r = sheet->merged[m];
        if (r.firstRow > r.lastRow || r.firstColumn > r.lastColumn)
            continue;
        bool summed = false;
        uint32_t sum = 0;
        const uint32_t last = std::min<uint32_t>(r.lastColumn, 255);
        for (uint32_t c = r.firstColumn; c <= last; c++) {
            const uint16_t *from = rows + out->start[c], *to = rows + out->start[c + 1];
            if (from == to)
                continue;
            uint32_t e = uint32_t(std::lower_bound(from, to, r.firstRow) - rows);
            for (uint32_t p = unclaimedFrom(skip, e + c);
                 p < out->start[c + 1] + c && rows[p - c] <= r.lastRow;
                 p = unclaimedFrom(skip, p + 1)) {
                if (!summed) {
                    for (uint32_t k = r.firstColumn; k <= r.lastColumn; k++)
                        sum += rawWidth(k);
                    summed = true;
                }
                out->widths[p - c] = sum;
                skip[p] = p + 1;
                left--;
            }
        }
    }
    Mem_free(rows);
    Mem_free(skip);
    memset(out->cursor, 0, sizeof out->cursor);
}

// The width of the cell at (row, column), the next of its column.
uint32_t cellWidthNext(CellWidths *w, const ExcelLoadSheet *sheet, uint32_t row, uint32_t column)
{
    if (!w->widths)
        return Excel_cellWidth(sheet, row, column);
    return w->widths[w->start[column] + w->cursor[column]++];
}

// The cell entries of the sheet's rows, in row and column order.
int buildCellEntries(ExcelLoad *load, const ExcelLoadSheet *sheet, SheetCellTable *table,
                     uint32_t *capacity, ExcelRuleTable *rules, CellWidths *widths)
{
    ExcelWorkbook *wb = load->workbook;
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        for (uint32_t c = 0; c < row->slots; c++) {
            const ExcelCellValue *v = &row->cells[c];
            if (v->kind == Excel_valFiller || v->xf >= wb->xfCount)
                continue;
            // The job yields before each cell and ends the build when asked
            // to stop (the caller frees what was built).
            if (load->context)
                if (int rc = Task_checkStop(load->context))
                    return rc;
            ExcelCell cell{};
            cell.xf = v->xf;
            cell.row = row->row;
            cell.column = c;
            cell.sst = -1;
            cell.kind = Excel_cellNoText;
            uint32_t kind = v->kind;
            if (v->kind == Excel_valString && v->value.text.runCount > 0 && v->value.text.text &&
                v->value.text.text[0]) {
                // A text with formatting runs: one entry per run, each
                // with the rule of its font.
                int rc = buildRunChain(load, rules, v, &cell);
                if (rc == Res_ok)
                    rc = addCell(table, capacity, &cell);
                if (rc != Res_ok) {
                    Excel_buildFree(wb, &cell, true);
                    return rc;
                }
                continue;
            }
            if (v->kind != Excel_valBlank) {
                if (v->kind == Excel_valString && v->sst >= 0 && v->value.text.runCount == 0 &&
                    uint32_t(v->sst) < wb->sstCount) {
                    // The shared text itself is shown.
                    cell.kind = Excel_cellSharedText;
                    cell.sst = v->sst;
                    cell.text = wb->sst[v->sst].text;
                    Excel_sstAddRef(wb, uint32_t(v->sst));
                } else {
                    char16_t *shown = nullptr;
                    int rc = v->kind == Excel_valString
                                 ? ((shown = copyText(v->value.text.text)) ? 0 : 1)
                                 : Excel_cellDisplayText(load, sheet, v,
                                                         cellWidthNext(widths, sheet, row->row, c),
                                                         &shown);
                    if (rc != Res_ok)
                        return rc;
                    cell.kind = Excel_cellOwnText;
                    cell.text = shown;
                    // A shared text shown from a copy keeps its index.
                    if (v->kind == Excel_valString && v->sst >= 0 &&
                        uint32_t(v->sst) < wb->sstCount)
                        cell.sst = v->sst;
                }
            }
            uint32_t index = 0;
            int rc = Excel_cellRule(rules, load, kind, &cell, &index, nullptr);
            if (rc == Res_ok)
                rc = addCell(table, capacity, &cell);
            if (rc != Res_ok) {
                Excel_buildFree(wb, &cell, false);
                return rc;
            }
        }
    }
    return Res_ok;
}

} // namespace

int Excel_buildCells(ExcelLoad *load, const ExcelLoadSheet *sheet, SheetGrid *grid,
                     ExcelRuleTable *rules)
{
    SheetCellTable *table = grid->cellTable;
    uint32_t capacity = 0;
    if (int rc = buildValues(load, sheet, grid))
        return rc;
    CellWidths widths;
    cellWidthsMake(load, sheet, &widths);
    int rc = buildCellEntries(load, sheet, table, &capacity, rules, &widths);
    Mem_free(widths.widths);
    if (rc != Res_ok)
        return rc;
    if (sheet->mergedCount) {
        uint32_t n = std::min<uint32_t>(sheet->mergedCount, 0xFFFF);
        table->merged = static_cast<SheetMergedRange *>(Mem_malloc(n * sizeof(SheetMergedRange)));
        if (!table->merged)
            return Res_noMemory;
        for (uint32_t i = 0; i < n; i++) {
            const ExcelRange &r = sheet->merged[i];
            table->merged[i] = {r.firstColumn, r.firstRow, r.lastColumn, r.lastRow};
        }
        table->mergedCount = uint16_t(n);
    }
    return Res_ok;
}

namespace {

// The store entry of a loaded shared formula, array or table.
SheetSharedFormula sharedEntry(const ExcelSharedFormula *f)
{
    SheetSharedFormula e{};
    e.words[0] = f->range.firstRow;
    e.words[1] = f->range.firstColumn;
    e.type = f->type;
    e.range[0] = f->range.firstRow;
    e.range[1] = f->range.lastRow;
    e.range[2] = f->range.firstColumn;
    e.range[3] = f->range.lastColumn;
    e.tokens = f->tokens;
    e.length = f->length;
    return e;
}

// Hands the sheet's shared formulas to an empty store at once, as putting
// them one by one would leave it (Excel_Sheet_putSharedFormula): a later
// entry of an anchor replaces the earlier one in its place. One by one,
// every entry would look through all those before it: a sheet of many
// arrays would cost the square of their number. When the store is not
// empty, or memory for the sorting is short, nothing is done here and the
// entries go one by one.
int putSharedAtOnce(ExcelLoadSheet *sheet, SheetGrid *grid)
{
    uint32_t n = 0;
    for (const ExcelSharedFormula *f = sheet->shared; f; f = f->next)
        n++;
    if (n < 2 || grid->sharedCount || grid->sharedFormulas)
        return Res_ok;
    SheetSharedFormula *all =
        static_cast<SheetSharedFormula *>(Mem_malloc(size_t(n) * sizeof(SheetSharedFormula)));
    uint32_t *order = static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof(uint32_t)));
    uint8_t *dropped = static_cast<uint8_t *>(Mem_calloc(n, 1));
    if (!all || !order || !dropped) {
        Mem_free(all);
        Mem_free(order);
        Mem_free(dropped);
        return Res_ok;
    }
    uint32_t i = 0;
    for (const ExcelSharedFormula *f = sheet->shared; f; f = f->next, i++) {
        all[i] = sharedEntry(f);
        order[i] = i;
    }
    // By anchor, then in the order they would have been put.
    std::sort(order, order + n, [all](uint32_t a, uint32_t b) {
        if (all[a].words[0] != all[b].words[0])
            return all[a].words[0] < all[b].words[0];
        if (all[a].words[1] != all[b].words[1])
            return all[a].words[1] < all[b].words[1];
        return a < b;
    });
    for (uint32_t start = 0; start < n;) {
        uint32_t end = start + 1;
        while (end < n && all[order[end]].words[0] == all[order[start]].words[0] &&
               all[order[end]].words[1] == all[order[start]].words[1])
            end++;
        // The first of an anchor keeps its place and takes the last one's
        // entry; the tokens of the others go.
        const uint32_t first = order[start], last = order[end - 1];
        if (first != last) {
            for (uint32_t k = start; k + 1 < end; k++)
                Mem_free(all[order[k]].tokens);
            all[first] = all[last];
            for (uint32_t k = start + 1; k < end; k++)
                dropped[order[k]] = 1;
        }
        start = end;
    }
    uint32_t kept = 0;
    for (i = 0; i < n; i++)
        if (!dropped[i])
            all[kept++] = all[i];
    Mem_free(order);
    Mem_free(dropped);
    // Every entry's tokens are the store's now: the loaded list goes.
    while (ExcelSharedFormula *f = sheet->shared) {
        sheet->shared = f->next;
        Mem_free(f);
    }
    grid->sharedFormulas = all;
    grid->sharedCount = kept;
    return Res_ok;
}

int moveFormulas(ExcelLoadSheet *sheet, SheetGrid *grid)
{
    SheetFormula **tail = &grid->formulaCells;
    while (*tail)
        tail = &(*tail)->next;
    while (ExcelLoadFormula *f = sheet->formulas) {
        if (f->length + f->extra > 0xFFFF) {
            sheet->formulas = f->next;
            Mem_free(f->tokens);
            Mem_free(f);
            continue;
        }
        SheetFormula *s = static_cast<SheetFormula *>(Mem_calloc(1, sizeof(SheetFormula)));
        if (!s)
            return Res_noMemory;
        sheet->formulas = f->next;
        s->words[0] = f->row;
        s->words[1] = f->column;
        s->tokens = f->tokens;
        s->length = uint16_t(f->length);
        s->extra = uint16_t(f->extra);
        if (s->length == 0) {
            Mem_free(s->tokens);
            s->tokens = nullptr;
        }
        Mem_free(f);
        *tail = s;
        tail = &s->next;
    }
    // The shared formulas, arrays and tables go to the sheet store under
    // their anchors, for the writer and for structural edits; their index
    // goes with the list.
    Mem_free(sheet->sharedIndex);
    sheet->sharedIndex = nullptr;
    sheet->sharedSlots = sheet->sharedIndexed = 0;
    int rc = putSharedAtOnce(sheet, grid);
    if (rc != Res_ok)
        return rc;
    while (ExcelSharedFormula *f = sheet->shared) {
        SheetSharedFormula e = sharedEntry(f);
        if (Excel_Sheet_putSharedFormula(grid, &e) != Res_ok)
            return Res_noMemory;
        sheet->shared = f->next;
        Mem_free(f);
    }
    return Res_ok;
}

} // namespace

void Excel_heldExtent(const ExcelLoad *load, const ExcelLoadSheet *sheet, uint32_t *rows,
                      uint32_t *columns)
{
    uint32_t r = 0, c = 0;
    for (uint32_t i = 0; sheet && load && load->workbook && i < sheet->rowCount; i++) {
        const ExcelRow *row = sheet->rows[i];
        if (row->formatColumns && Excel_xfShows(xfOf(load, row->formatXf))) {
            r = std::max<uint32_t>(r, row->row + 1u);
            c = std::max<uint32_t>(c, row->formatColumns);
        }
        for (uint32_t k = row->slots; k > 0; k--) {
            const ExcelCellValue &v = row->cells[k - 1];
            if (v.kind == Excel_valFiller)
                continue;
            if (v.kind == Excel_valBlank && !v.formula && !Excel_xfShows(xfOf(load, v.xf)))
                continue;
            r = std::max<uint32_t>(r, row->row + 1u);
            c = std::max(c, k);
            break;
        }
    }
    for (uint32_t m = 0; sheet && m < sheet->mergedCount; m++) {
        r = std::max<uint32_t>(r, sheet->merged[m].lastRow + 1u);
        c = std::max<uint32_t>(c, sheet->merged[m].lastColumn + 1u);
    }
    for (uint32_t n = 0; sheet && n < sheet->noteCount; n++) {
        r = std::max<uint32_t>(r, sheet->notes[n].row + 1u);
        c = std::max<uint32_t>(c, sheet->notes[n].column + 1u);
    }
    for (uint32_t l = 0; sheet && l < sheet->linkCount; l++) {
        const ExcelRange &range = sheet->links[l].range;
        r = std::max<uint32_t>(r, std::max(range.firstRow, range.lastRow) + 1u);
        c = std::max<uint32_t>(c, std::max(range.firstColumn, range.lastColumn) + 1u);
    }
    if (rows)
        *rows = r;
    if (columns)
        *columns = c;
}

void Excel_sheetExtent(const ExcelLoadSheet *sheet, uint32_t *rows, uint32_t *columns)
{
    uint32_t r = Excel_minLayoutRows, c = Excel_minLayoutColumns;
    if (sheet) {
        if (sheet->extent[1] > 0)
            r = std::max(r, uint32_t(sheet->extent[1]));
        for (uint32_t i = 0; i < sheet->rowCount; i++)
            c = std::max<uint32_t>(c, sheet->rows[i]->slots);
        if (sheet->extent[3] > sheet->extent[2])
            c = std::max(c, uint32_t(sheet->extent[3]));
        // Shapes anchored past the cells widen the grid to reach them.
        uint32_t dc = 0, dr = 0;
        Excel_objectsExtent(sheet, &dc, &dr);
        r = std::max(r, dr);
        c = std::max(c, dc);
    }
    if (rows)
        *rows = r;
    if (columns)
        *columns = c;
}

uint32_t Excel_mergedIndex(const ExcelRange *ranges, uint32_t count, uint32_t row, uint32_t column)
{
    for (uint32_t i = 0; ranges && i < count && i < Excel_notMerged; i++)
        if (row >= ranges[i].firstRow && row <= ranges[i].lastRow &&
            column >= ranges[i].firstColumn && column <= ranges[i].lastColumn)
            return i;
    return Excel_notMerged;
}

namespace {

// The raw widths of the grid's columns: the column table's, then for the
// columns past it the width of the last column-information record over
// the column, else the sheet's default width (Excel_sheetDefaultWidth). A
// record reaches past the used columns as often as not (a whole sheet's
// widths in one run); the last one read wins, as it does for the used
// columns. The records are taken from the last back, each giving its width
// to the columns no later one took, found by skipping over the taken ones:
// asking every record for every column would cost records times columns,
// and a shape anchored far to the right makes tens of thousands of
// columns. false when out of memory.
bool unusedColumnWidths(const ExcelLoadSheet *sheet, uint32_t cols, uint16_t *widths)
{
    const uint32_t from = std::min(sheet->colTableCount, cols);
    for (uint32_t c = 0; c < from; c++)
        widths[c] = sheet->colWidths[c];
    if (from == cols)
        return true;
    const uint16_t fallback = Excel_sheetDefaultWidth(sheet);
    for (uint32_t c = from; c < cols; c++)
        widths[c] = fallback;
    uint32_t count = 0;
    for (const ExcelColInfo *c = sheet->colInfo; c; c = c->next)
        count++;
    if (!count)
        return true;
    const uint32_t n = cols - from;
    const ExcelColInfo **infos =
        static_cast<const ExcelColInfo **>(Mem_malloc(size_t(count) * sizeof(ExcelColInfo *)));
    // next[k]: the first column at or after from + k that no record took
    // yet (n past the last), kept short by halving the paths walked.
    uint32_t *next = static_cast<uint32_t *>(Mem_malloc((size_t(n) + 1) * sizeof(uint32_t)));
    if (!infos || !next) {
        Mem_free(infos);
        Mem_free(next);
        return false;
    }
    uint32_t k = 0;
    for (const ExcelColInfo *c = sheet->colInfo; c; c = c->next)
        infos[k++] = c;
    for (uint32_t i = 0; i <= n; i++)
        next[i] = i;
    auto untaken = [next](uint32_t i) {
        while (next[i] != i) {
            next[i] = next[next[i]];
            i = next[i];
        }
        return i;
    };
    for (uint32_t i = count; i-- > 0;) {
        const ExcelColInfo *c = infos[i];
        if (c->last < from || c->first > c->last)
            continue;
        const uint32_t lo = std::max<uint32_t>(c->first, from) - from;
        const uint32_t hi = std::min<uint32_t>(c->last, cols - 1);
        if (lo + from > hi)
            continue;
        for (uint32_t at = untaken(lo); at + from <= hi; at = untaken(at)) {
            widths[from + at] = c->width;
            next[at] = at + 1;
        }
    }
    Mem_free(infos);
    Mem_free(next);
    return true;
}

} // namespace

int Excel_gridCreate(const ExcelLoad *load, const ExcelLoadSheet *sheet, SheetMetrics **out)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!load || !sheet || !load->workbook)
        return Res_missingArgument;
    // A sheet without cells still shows the shapes anchored on it: its grid
    // reaches them with the default row and column sizes.
    uint32_t drawnColumns = 0, drawnRows = 0;
    ExcelDraw_anchorExtent(sheet, &drawnColumns, &drawnRows);
    bool cells =
        sheet->extent[1] > 0 && sheet->rowCount != 0 && sheet->rowHeights && sheet->colWidths;
    if (!cells && (drawnColumns == 0 || drawnRows == 0) && !load->layoutEmpty)
        return Excel_errEmptySheet;
    const ExcelXf *xf = xfOf(load, Excel_defaultXf);
    if (!xf || !xf->font)
        return Excel_errNoDefaultFont;
    int32_t scale = 506 * (xf->font->height / 20);
    if (scale == 0)
        return Excel_errNoDefaultFont;
    uint32_t rows = 0, cols = 0;
    Excel_sheetExtent(sheet, &rows, &cols);
    SheetMetrics *m = static_cast<SheetMetrics *>(Mem_calloc(1, sizeof(SheetMetrics)));
    if (!m)
        return Res_noMemory;
    m->rawWidths = static_cast<uint16_t *>(Mem_malloc(cols * sizeof(uint16_t)));
    m->columnWidths = static_cast<uint32_t *>(Mem_malloc(cols * sizeof(uint32_t)));
    m->rowPositions = static_cast<uint32_t *>(Mem_malloc(rows * sizeof(uint32_t)));
    if (!m->rawWidths || !m->columnWidths || !m->rowPositions) {
        Mem_free(m->rawWidths);
        Mem_free(m->columnWidths);
        Mem_free(m->rowPositions);
        Mem_free(m);
        return Res_noMemory;
    }
    m->rowCount = rows;
    m->columnCount = cols;
    m->scale = scale;
    m->defaultColumnChars = sheet->defaultColWidth;
    m->defaultColumnRaw = sheet->standardWidth;
    m->defaultRowHeight = int32_t(sheet->defaultRowHeight / 1440);
    m->lastWord = Excel_defaultXf;
    if (!unusedColumnWidths(sheet, cols, m->rawWidths)) {
        Mem_free(m->rawWidths);
        Mem_free(m->columnWidths);
        Mem_free(m->rowPositions);
        Mem_free(m);
        return Res_noMemory;
    }
    // Rows past the used ones (the grid's least extent, rows reaching
    // shapes) are as high as the sheet's default row. Tens of thousands of
    // very high rows reach past the coordinate range: the positions stop at
    // its edge rather than wrap back to the top.
    uint32_t defaultHeight = sheet->defaultRowHeight ? sheet->defaultRowHeight : (255u << 16);
    uint64_t sum = 0;
    for (uint32_t r = 0; r < rows; r++) {
        sum += r < sheet->rowTableCount ? sheet->rowHeights[r] : defaultHeight;
        m->rowPositions[r] = uint32_t(std::min<uint64_t>(sum / 1440, INT32_MAX));
    }
    m->totalHeight = int32_t(rows ? m->rowPositions[rows - 1] : 0);
    // The column widths in layout units and their total.
    SheetGrid probe{};
    probe.metrics = m;
    Excel_colWidthsCompute(&probe);
    *out = m;
    return Res_ok;
}

void Excel_hideGridLines(SheetGrid *grid)
{
    if (!grid || !grid->edgeLists || !grid->metrics)
        return;
    for (uint32_t r = 0; r <= grid->metrics->rowCount; r++) {
        GridEdgeList &l = grid->edgeLists->rows[r];
        for (uint32_t i = 0; i < l.count; i++)
            if (l.segments[i].kind == Excel_gridLineStyle) {
                if (r == 0)
                    l.segments[i].colour = 1;
                else
                    l.segments[i].kind = 0;
            }
    }
    for (uint32_t c = 0; c <= grid->metrics->columnCount; c++) {
        GridEdgeList &l = grid->edgeLists->columns[c];
        for (uint32_t i = 0; i < l.count; i++)
            if (l.segments[i].kind == Excel_gridLineStyle)
                l.segments[i].kind = 0;
    }
}

namespace {

// The list of a line and the number of cells it spans; null for a line
// beyond the grid.
GridEdgeList *sheetlayoutLine(const SheetGrid *grid, uint32_t line, uint32_t direction,
                              uint32_t *cells)
{
    const SheetMetrics *m = grid->metrics;
    if (direction == Excel_verticalLines) {
        *cells = m->rowCount;
        return line <= m->columnCount ? &grid->edgeLists->columns[line] : nullptr;
    }
    *cells = m->columnCount;
    return line <= m->rowCount ? &grid->edgeLists->rows[line] : nullptr;
}

// Clears cells first to last of one line of the grid and compresses it
// back into its segments.
int sheetlayoutClearSpan(SheetGrid *grid, uint32_t line, uint32_t direction, uint32_t first,
                         uint32_t last)
{
    ExcelLineCell *cells = nullptr;
    uint32_t count = 0;
    int rc = Excel_borderLineGet(grid, line, direction, &cells, &count);
    if (rc == Res_ok)
        rc = Excel_borderLineClear(cells, count, first, last);
    if (rc == Res_ok) {
        uint32_t ignored = 0;
        rc = Excel_borderLineSet(cells, count, sheetlayoutLine(grid, line, direction, &ignored));
    }
    Mem_free(cells);
    return rc;
}

} // namespace

int Excel_borderLineGet(const SheetGrid *grid, uint32_t line, uint32_t direction,
                        ExcelLineCell **cells, uint32_t *count)
{
    if (cells)
        *cells = nullptr;
    if (count)
        *count = 0;
    if (!grid || !grid->metrics || !grid->edgeLists || !cells || !count)
        return Res_missingArgument;
    uint32_t n = 0;
    const GridEdgeList *list = sheetlayoutLine(grid, line, direction, &n);
    if (!list)
        return Res_tableFull;
    ExcelLineCell *c = static_cast<ExcelLineCell *>(Mem_calloc(n ? n : 1, sizeof(ExcelLineCell)));
    if (!c)
        return Res_noMemory;
    for (uint32_t i = 0; i < list->count; i++) {
        const GridSegment &s = list->segments[i];
        for (uint32_t k = s.start; k <= s.end && k < n; k++)
            c[k] = {uint8_t(s.kind), s.colour};
    }
    *cells = c;
    *count = n;
    return Res_ok;
}

int Excel_borderLineClear(ExcelLineCell *cells, uint32_t count, uint32_t first, uint32_t last)
{
    if (!cells || first > last || last >= count)
        return Excel_errBorderCell;
    for (uint32_t i = first; i <= last; i++)
        cells[i] = {0, 0};
    return Res_ok;
}

void Excel_borderLineDefault(ExcelLineCell *cells, uint32_t count)
{
    for (uint32_t i = 0; cells && i < count; i++)
        cells[i] = {uint8_t(Excel_gridLineStyle), uint8_t(Excel_gridLineColour)};
}

int Excel_borderLinesEnsure(SheetGrid *grid, uint32_t direction)
{
    if (!grid || !grid->metrics || !grid->edgeLists)
        return Res_missingArgument;
    uint32_t lines =
        direction == Excel_verticalLines ? grid->metrics->columnCount : grid->metrics->rowCount;
    for (uint32_t line = 0; line <= lines; line++) {
        uint32_t n = 0;
        GridEdgeList *list = sheetlayoutLine(grid, line, direction, &n);
        if (!list || list->count || n == 0)
            continue;
        GridSegment *s = static_cast<GridSegment *>(Mem_calloc(1, sizeof(GridSegment)));
        if (!s)
            return Res_noMemory;
        s->start = 0;
        s->end = n - 1;
        s->kind = Excel_gridLineStyle;
        s->colour = Excel_gridLineColour;
        Mem_free(list->segments);
        list->segments = s;
        list->count = 1;
    }
    return Res_ok;
}

int Excel_clearMergedBorders(const ExcelLoad *load, SheetGrid *grid, uint32_t firstRow,
                             uint32_t firstColumn, uint32_t lastRow, uint32_t lastColumn)
{
    if (!grid || !grid->metrics || !grid->edgeLists)
        return Res_missingArgument;
    const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
    if (firstRow > lastRow || firstColumn > lastColumn || firstRow >= rows || firstColumn >= cols)
        return Res_ok;
    lastRow = std::min(lastRow, rows - 1);
    lastColumn = std::min(lastColumn, cols - 1);
    EngineContext *context = load ? load->context : nullptr;
    // Horizontal lines between the range's rows, over its columns.
    for (uint32_t r = firstRow + 1; r <= lastRow; r++) {
        if (context && Task_checkStop(context))
            return Res_stopRequested;
        if (int rc = sheetlayoutClearSpan(grid, r, 0, firstColumn, lastColumn))
            return rc;
    }
    // Vertical lines between its columns, over its rows.
    for (uint32_t c = firstColumn + 1; c <= lastColumn; c++) {
        if (context && Task_checkStop(context))
            return Res_stopRequested;
        if (int rc = sheetlayoutClearSpan(grid, c, Excel_verticalLines, firstRow, lastRow))
            return rc;
    }
    return Res_ok;
}

namespace {

// The worksheet item of the workbook laid out under name, or null.
ExcelBookItem *sheetItemNamed(ExcelWorkbook *workbook, const char16_t *name)
{
    for (ExcelBookItem *i = workbook->items; i; i = i->next)
        if (i->kind == Excel_itemWorksheet &&
            (i->name && name ? Ustr_cmp(i->name, name) == 0 : i->name == name))
            return i;
    return nullptr;
}

// Puts item in the place of old in the workbook's list and frees old. The
// records and drawing the sheet no longer has stay with the sheet through
// the new item; the old grid lets go of the workbook, whose life the new
// item now keeps.
void replaceSheetItem(ExcelWorkbook *workbook, ExcelBookItem *old, ExcelBookItem *item)
{
    ExcelBookItem **link = &workbook->items;
    while (*link != old)
        link = &(*link)->next;
    item->next = old->next;
    *link = item;
    old->next = nullptr;
    for (int list = 0; list < 2; list++)
        if (!item->records[list][0]) {
            item->records[list][0] = old->records[list][0];
            item->records[list][1] = old->records[list][1];
            old->records[list][0] = old->records[list][1] = nullptr;
        }
    if (!item->drawing) {
        item->drawing = old->drawing;
        old->drawing = nullptr;
    }
    if (SheetGrid *before = static_cast<SheetGrid *>(old->payload))
        before->workbook = nullptr;
    Excel_bookItemFree(old);
}

} // namespace

int Excel_sheetLayout(ExcelLoad *load, ExcelSheetEntry *entry, SheetGrid **out, uint32_t mode)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!load || !entry || !entry->sheet || !load->workbook)
        return Res_missingArgument;
    if (mode > Excel_layoutLater)
        return Res_nullInput;
    ExcelLoadSheet *sheet = entry->sheet;
    uint32_t contentRows = 0, contentColumns = 0;
    Excel_heldExtent(load, sheet, &contentRows, &contentColumns);
    // The least grid keeps its cells, so that a sheet of empty cells alone
    // still shows.
    Excel_trimSheet(sheet, std::max<uint32_t>(contentRows, Excel_minLayoutRows),
                    std::max<uint32_t>(contentColumns, Excel_minLayoutColumns));
    SheetMetrics *m = nullptr;
    int rc = Excel_gridCreate(load, sheet, &m);
    if (rc == Excel_errEmptySheet)
        return Res_ok;
    if (rc != Res_ok)
        return rc;
    SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    if (!grid) {
        Mem_free(m->rawWidths);
        Mem_free(m->columnWidths);
        Mem_free(m->rowPositions);
        Mem_free(m);
        return Res_noMemory;
    }
    if (Excel_gridLayoutCreate(m, grid) != Res_ok) {
        grid->metrics = m;
        Excel_gridLayoutFree(grid);
        return Res_noMemory;
    }
    rc = Excel_buildBorders(load, sheet, grid);
    if (rc == Res_ok && !(sheet->window2Options & 0x0002))
        Excel_hideGridLines(grid);
    load->window2Options = sheet->window2Options;
    ExcelRuleTable rules{};
    if (rc == Res_ok)
        rc = Excel_defaultRules(load, &rules);
    grid->rightToLeft = (sheet->window2Options >> 6) & 1;
    grid->displayFlags = ((sheet->window2Options & 0x0010) ? uint32_t(Excel_fmtShowZero) : 0u) |
                         (load->date1904 ? uint32_t(Excel_fmtDate1904) : 0u);
    if (rc == Res_ok)
        rc = buildFills(load, sheet, grid);
    if (rc == Res_ok)
        rc = Excel_buildCells(load, sheet, grid, &rules);
    // The rules go to the grid's format table, which destroys them.
    Excel_ruleIndexFree(&rules);
    if (rules.rules) {
        grid->formatTable->rules = rules.rules;
        grid->formatTable->count = uint16_t(std::min<uint32_t>(rules.count, 0xFFFF));
        for (uint32_t i = grid->formatTable->count; i < rules.count; i++)
            if (rules.rules[i])
                StyleRule_destroy(rules.rules[i]);
    }
    if (rc == Res_ok)
        rc = moveFormulas(sheet, grid);
    fillPalette(load->workbook, grid);
    if (rc == Res_ok) {
        ExcelBookItem *item = Excel_bookItemCreate(Excel_itemWorksheet, grid, entry->name);
        ExcelBookItem *old =
            mode != Excel_layoutLoad ? sheetItemNamed(load->workbook, entry->name) : nullptr;
        if (!item)
            rc = Res_noMemory;
        else if (!old && (rc = Excel_bookAddItem(load->workbook, item)) != Res_ok)
            Excel_bookItemFree(item);
        else {
            // The item remembers the mode it was laid out in.
            item->word = mode + 1;
            grid->workbook = load->workbook;
            // The kept records go with the sheet's item to the writer.
            for (int i = 0; i < 2; i++) {
                item->records[0][i] = sheet->kept[i];
                item->records[1][i] = sheet->drawing[i];
                sheet->kept[i] = sheet->drawing[i] = nullptr;
            }
            // So does the drawing model; the sheet keeps it lent for placing.
            ExcelSheetDrawing *sd = sheet->drawingState;
            if (sd && sd->group && !sd->groupLent) {
                item->drawing = sd->group;
                sd->groupLent = 1;
            }
            if (old)
                replaceSheetItem(load->workbook, old, item);
        }
    }
    if (rc != Res_ok) {
        Excel_gridLayoutFree(grid);
        return rc;
    }
    *out = grid;
    return Res_ok;
}

void Excel_gridDetachWorkbook(SheetGrid *grid)
{
    if (!grid)
        return;
    ExcelWorkbook *wb = grid->workbook;
    grid->workbook = nullptr;
    for (ExcelBookItem *i = wb ? wb->items : nullptr; i; i = i->next) {
        if (i->kind == Excel_itemWorksheet && i->payload == grid) {
            // The item was just found in the list, so the removal cannot miss it.
            (void)Excel_bookRemoveItem(wb, i);
            return;
        }
    }
}

int Excel_rangeHandlerAdd(SheetGrid *grid, void (*handler)(TaggedRecord *), uint32_t firstRow,
                          uint32_t firstColumn, uint32_t lastRow, uint32_t lastColumn,
                          const void *data, uint32_t size)
{
    if (!grid)
        return Res_nullInput;
    return TaggedList_append(&grid->taggedLists, handler, firstRow, firstColumn, lastRow,
                             lastColumn, data, size);
}

void Excel_noteTag(TaggedRecord *) {}

const ExcelCell *Excel_cellEntryAt(const SheetGrid *grid, uint32_t index)
{
    const SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t)
        return nullptr;
    const ExcelWorkbook *wb = grid->workbook;
    auto centredAcross = [wb](const ExcelCell &c) {
        return wb && c.xf < wb->xfCount && (wb->xfs[c.xf].alignment & 7) == 6;
    };
    uint32_t i = 0;
    for (uint32_t n = 0; i < t->count; n++) {
        if (n == index)
            return &t->cells[i];
        const ExcelCell &c = t->cells[i++];
        if (centredAcross(c) && c.text) {
            while (i < t->count && t->cells[i].row == c.row && t->cells[i].xf == c.xf &&
                   !t->cells[i].text)
                i++;
        }
    }
    return nullptr;
}

namespace {

// Attaches the sheet's note at index over its cell: the cell carries the
// note's object id and record position, and the drawing group that holds
// the note's shape.
int Excel_noteAnchor(SheetGrid *grid, const ExcelLoadSheet *sheet, uint32_t index)
{
    const ExcelNote &n = sheet->notes[index];
    // The note names the sheet's drawing group, which moves to the sheet's
    // item and lives as long as the sheet.
    ExcelNoteData data{n.objectId, n.position,
                       sheet->drawingState ? static_cast<void *>(sheet->drawingState->group)
                                           : nullptr};
    return TaggedList_append(&grid->taggedLists, Excel_noteTag, n.row, n.column, n.row, n.column,
                             &data, sizeof data);
}

} // namespace

int Excel_Sheet_buildGrid(ExcelLoad *book, SheetGrid *grid, Edr_Node *body)
{
    // The grid record is already in the page body; what is left is to
    // register the notes of the sheet over their cells.
    if (!book || !grid || !body)
        return Res_missingArgument;
    const ExcelLoadSheet *sheet = book->layoutSheet;
    for (uint32_t i = 0; sheet && i < sheet->noteCount; i++)
        if (int rc = Excel_noteAnchor(grid, sheet, i))
            return rc;
    int rc = Excel_registerHyperlinks(book, grid, book->doc ? body : nullptr);
    if (rc == Res_ok && book->doc)
        rc = ExcelDraw_placeSheet(book, grid, book->doc, body);
    if (rc == Res_ok)
        ExcelDraw_keepGroup(book, grid);
    return rc;
}
