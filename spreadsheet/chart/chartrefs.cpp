// Chart series references: after the workbook is loaded, the name, values
// and categories that a series takes from worksheet cells (BRAI records
// with a 3-D reference token) become cell and range references of its
// lists; after rows or columns of a sheet are inserted or deleted they are
// shifted with the sheet.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/stream/bytestream.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/ranges.h"

namespace {

// A 3-D reference as the chart uses it.
struct Ref3d {
    bool area;
    uint32_t sheetIndex; // BIFF8 EXTERNSHEET index; BIFF5 the chart's own table index
    uint32_t firstSheet; // BIFF5 itabFirst (0xFFFF: none)
    uint32_t firstRow, lastRow, firstColumn, lastColumn;
};

// Decodes the first token: ptgRef3d or ptgArea3d of any class. False for
// any other token or a token cut short.
bool decode(const uint8_t *t, uint32_t n, uint32_t version, Ref3d *out)
{
    *out = Ref3d{};
    if (n < 1)
        return false;
    int32_t id = Excel_Ptg_fold(t[0]);
    if (id != Excel_ptgRef3d && id != Excel_ptgArea3d)
        return false;
    out->area = id == Excel_ptgArea3d;
    if (version >= Excel_biff8) {
        if (n < (out->area ? 11u : 7u))
            return false;
        out->sheetIndex = Bytes_peekU16Le(t + 1);
        out->firstSheet = 0xFFFF;
        if (out->area) {
            out->firstRow = Bytes_peekU16Le(t + 3);
            out->lastRow = Bytes_peekU16Le(t + 5);
            out->firstColumn = Bytes_peekU16Le(t + 7) & 0x3FFF;
            out->lastColumn = Bytes_peekU16Le(t + 9) & 0x3FFF;
        } else {
            out->firstRow = out->lastRow = Bytes_peekU16Le(t + 3);
            out->firstColumn = out->lastColumn = Bytes_peekU16Le(t + 5) & 0x3FFF;
        }
        return true;
    }
    if (n < (out->area ? 21u : 18u))
        return false;
    int16_t ixals = int16_t(Bytes_peekU16Le(t + 1));
    out->sheetIndex = ixals < 0 ? uint32_t(-int32_t(ixals) - 1) : 0xFFFF;
    out->firstSheet = Bytes_peekU16Le(t + 11);
    if (out->area) {
        out->firstRow = Bytes_peekU16Le(t + 15) & 0x3FFF;
        out->lastRow = Bytes_peekU16Le(t + 17) & 0x3FFF;
        out->firstColumn = t[19];
        out->lastColumn = t[20];
    } else {
        out->firstRow = out->lastRow = Bytes_peekU16Le(t + 15) & 0x3FFF;
        out->firstColumn = out->lastColumn = t[17];
    }
    return true;
}

// The most ranges of one link that are read.
constexpr uint32_t maxRanges = 64;

// The most points a series has (those of a whole sheet column), and the
// most cells one chart's value lists, or its category lists, read in all:
// the most points a chart of the file format holds. A damaged chart of
// many series over whole sheets reads no more than that.
constexpr uint32_t maxSeriesPoints = 65536;
constexpr uint32_t maxChartPoints = 256000;

// Cuts a list of n cells to what is left of the chart's budget (at least
// one cell, so that every list keeps its first) and takes them from it.
uint32_t takeBudget(uint32_t *budget, uint64_t n)
{
    uint64_t kept = n < *budget ? n : *budget;
    if (kept == 0)
        kept = 1;
    *budget -= kept < *budget ? uint32_t(kept) : *budget;
    return uint32_t(kept);
}

// Decodes every 3-D reference of a link formula in order: a single
// reference, or the ranges of a union (references joined by union
// operators, in parentheses or under a reference-expression token).
// Deleted references among them are passed over; any other token ends the
// walk. The number of references read.
uint32_t decodeAll(const uint8_t *t, uint32_t n, uint32_t version, Ref3d *out, uint32_t max)
{
    const bool biff8 = version >= Excel_biff8;
    uint32_t count = 0;
    for (uint32_t pos = 0; pos < n && count < max;) {
        int32_t id = Excel_Ptg_fold(t[pos]);
        uint32_t size;
        switch (id) {
        case Excel_ptgRef3d:
        case Excel_ptgRefErr3d: size = biff8 ? 7u : 18u; break;
        case Excel_ptgArea3d:
        case Excel_ptgAreaErr3d: size = biff8 ? 11u : 21u; break;
        case 0x10: // union
        case 0x15: // parentheses
            size = 1;
            break;
        case 0x26: // the reference expressions: their tokens follow
        case 0x27:
        case 0x28: size = 7; break;
        case 0x29:
        case 0x2E:
        case 0x2F: size = 3; break;
        default: return count;
        }
        if (size > n - pos)
            return count;
        if ((id == Excel_ptgRef3d || id == Excel_ptgArea3d) &&
            decode(t + pos, n - pos, version, &out[count]))
            count++;
        pos += size;
    }
    return count;
}

} // namespace

// The sheet entries by index and by name (the first of a name in file
// order first), and a bit for each number format an XF uses.
struct XlsChartLookup {
    const ExcelSheetEntry **byIndex;
    uint32_t *byName; // indexes of the named entries, ordered by name, then index
    uint32_t count, named;
    uint32_t formats[65536 / 32];
};

namespace {

void lookupFree(XlsChartLookup *l)
{
    if (!l)
        return;
    Mem_free(l->byIndex);
    Mem_free(l->byName);
    Mem_free(l);
}

// Makes the lookup of the load's sheets and XFs; null when memory runs
// out (the references are then found by walking the lists).
XlsChartLookup *lookupMake(const ExcelLoad *load)
{
    XlsChartLookup *l = static_cast<XlsChartLookup *>(Mem_calloc(1, sizeof(XlsChartLookup)));
    if (!l)
        return nullptr;
    uint32_t n = 0;
    for (const ExcelSheetEntry *e = load->sheets; e; e = e->next)
        n++;
    if (n) {
        l->byIndex = static_cast<const ExcelSheetEntry **>(
            Mem_malloc(size_t(n) * sizeof(const ExcelSheetEntry *)));
        l->byName = static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof(uint32_t)));
        if (!l->byIndex || !l->byName) {
            lookupFree(l);
            return nullptr;
        }
    }
    for (const ExcelSheetEntry *e = load->sheets; e; e = e->next) {
        if (e->name)
            l->byName[l->named++] = l->count;
        l->byIndex[l->count++] = e;
    }
    // Entries of one name keep their file order: the first is found first.
    const ExcelSheetEntry **entries = l->byIndex;
    std::sort(l->byName, l->byName + l->named, [entries](uint32_t a, uint32_t b) {
        int c = Ustr_cmp(entries[a]->name, entries[b]->name);
        return c != 0 ? c < 0 : a < b;
    });
    const ExcelWorkbook *wb = load->workbook;
    for (uint32_t i = 0; wb && wb->xfs && i < wb->xfCount; i++) {
        uint32_t f = wb->xfs[i].formatIndex;
        l->formats[f >> 5] |= 1u << (f & 31);
    }
    return l;
}

const ExcelSheetEntry *entryAt(const ExcelLoad *load, uint32_t index)
{
    if (const XlsChartLookup *l = load->chartLookup)
        return index < l->count ? l->byIndex[index] : nullptr;
    const ExcelSheetEntry *e = load->sheets;
    for (uint32_t i = 0; e && i < index; i++)
        e = e->next;
    return e;
}

const ExcelLoadSheet *loadSheetNamed(const ExcelLoad *load, const char16_t *name)
{
    if (!name)
        return nullptr;
    if (const XlsChartLookup *l = load->chartLookup) {
        const ExcelSheetEntry **entries = l->byIndex;
        const uint32_t *first = l->byName, *end = first + l->named;
        const uint32_t *it =
            std::lower_bound(first, end, name, [entries](uint32_t i, const char16_t *n) {
                return Ustr_cmp(entries[i]->name, n) < 0;
            });
        return it != end && Ustr_cmp(entries[*it]->name, name) == 0 ? entries[*it]->sheet : nullptr;
    }
    for (const ExcelSheetEntry *e = load->sheets; e; e = e->next)
        if (e->name && Ustr_cmp(e->name, name) == 0)
            return e->sheet;
    return nullptr;
}

// Makes an area one-dimensional for a list of texts (categories, names):
// one row when it spans a single row, else its first column; and orders
// its corners.
void textArea(Ref3d *r, bool numbers)
{
    if (r->lastRow < r->firstRow)
        r->lastRow = r->firstRow;
    if (r->lastColumn < r->firstColumn)
        r->lastColumn = r->firstColumn;
    if (!numbers) {
        if (r->lastRow <= r->firstRow)
            r->lastRow = r->firstRow;
        else
            r->lastColumn = r->firstColumn;
    }
}

// A list over several ranges (a union): one cell reference per cell, the
// ranges in order and each area column by column as an area list is, at
// most `entries` cells when that is not 0.
int resolveRanges(ExcelLoad *load, XlsChart *chart, XlsChartSeries *s, uint32_t which,
                  Ref3d *ranges, uint32_t count, uint32_t entries, uint32_t *budget)
{
    const bool numbers =
        which == XlsChart_linkValues || (which == XlsChart_linkCategories && s->categoryType != 3);
    uint64_t total = 0;
    for (uint32_t k = 0; k < count; k++) {
        textArea(&ranges[k], numbers);
        total += uint64_t(ranges[k].lastRow - ranges[k].firstRow + 1) *
                 (ranges[k].lastColumn - ranges[k].firstColumn + 1);
    }
    if (entries && total > entries)
        total = entries;
    if (total > maxSeriesPoints)
        total = maxSeriesPoints;
    total = takeBudget(budget, total);
    Excel_RefArray *a = Excel_RefArray_create(uint32_t(total));
    if (!a)
        return Res_noMemory;
    uint32_t i = 0;
    int rc = Res_ok;
    for (uint32_t k = 0; k < count && i < total && rc == Res_ok; k++) {
        const Ref3d &r = ranges[k];
        const char16_t *sheet = Excel_chartSheetByIndex(load, chart, r.sheetIndex, r.firstSheet);
        for (uint32_t c = r.firstColumn; c <= r.lastColumn && i < total && rc == Res_ok; c++)
            for (uint32_t row = r.firstRow; row <= r.lastRow && i < total && rc == Res_ok;
                 row++, i++)
                // A range on a sheet that is not found stays an empty point.
                rc = sheet ? Excel_RefArray_setCell(sheet, row, c, a, i) : int(Res_ok);
    }
    if (rc != Res_ok) {
        Excel_RefArray_free(a);
        return rc;
    }
    Excel_RefArray_free(s->lists[which]);
    s->lists[which] = a;
    return Res_ok;
}

// Resolves one list of a series; an area or ranges take their cells from
// the chart's budget.
int resolveList(ExcelLoad *load, XlsChart *chart, XlsChartSeries *s, uint32_t which,
                uint32_t *budget)
{
    const XlsChartRef &ref = s->refs[which];
    if (ref.type != 2 || !ref.tokens || !ref.length)
        return Res_ok;
    Ref3d ranges[maxRanges];
    uint32_t count = decodeAll(ref.tokens, ref.length, chart->version, ranges, maxRanges);
    if (count == 0)
        return Res_ok;
    Ref3d r = ranges[0];
    const char16_t *sheet = Excel_chartSheetByIndex(load, chart, r.sheetIndex, r.firstSheet);
    if (!sheet)
        return Res_ok;
    uint32_t entries = 1;
    if (which != XlsChart_linkName) {
        entries = s->lists[which] ? Excel_RefArray_count(s->lists[which]) : 0;
        uint32_t declared = s->declared[which == XlsChart_linkValues ? 1 : 0];
        if (declared > entries)
            entries = declared;
    }
    if (count > 1 && which != XlsChart_linkName) {
        int rc = resolveRanges(load, chart, s, which, ranges, count, entries, budget);
        if (rc != Res_ok || which != XlsChart_linkValues)
            return rc;
        uint32_t flag = 0;
        s->numberFormat =
            Excel_chartSeriesFormat(load, chart, ref.length, ref.tokens, &flag, ref.format);
        return Res_ok;
    }
    if (!s->lists[which]) {
        s->lists[which] = Excel_RefArray_create(r.area ? 0 : 1);
        if (!s->lists[which])
            return Res_noMemory;
    }
    Excel_RefArray *a = s->lists[which];
    if (!r.area) {
        if (a->kind != Excel_refList)
            return Res_noMemory;
        if (a->count == 0) {
            Excel_RefArray *n = Excel_RefArray_create(1);
            if (!n)
                return Res_noMemory;
            Excel_RefArray_free(a);
            s->lists[which] = a = n;
        }
        return Excel_RefArray_setCell(sheet, r.firstRow, r.firstColumn, a, 0);
    }
    // Texts (categories, names) take one row, or the first column.
    textArea(&r, which == XlsChart_linkValues ||
                     (which == XlsChart_linkCategories && s->categoryType != 3));
    if (entries) {
        if (r.lastRow - r.firstRow + 1 > entries)
            r.lastRow = r.firstRow + entries - 1;
        if (r.lastColumn - r.firstColumn + 1 > entries)
            r.lastColumn = r.firstColumn + entries - 1;
    } else if (const ExcelLoadSheet *held = loadSheetNamed(load, sheet)) {
        // Nothing gives the list's length: the cells the sheet holds bound
        // what it can read (a cell past them is empty), so that an area
        // over the whole sheet is not read, bound and summed cell by cell.
        uint32_t rows = held->extent[1] > 0 ? uint32_t(held->extent[1]) : 0;
        uint32_t columns = held->extent[3] > held->extent[2] ? uint32_t(held->extent[3]) : 0;
        if (r.lastRow >= rows)
            r.lastRow = rows > r.firstRow ? rows - 1 : r.firstRow;
        if (r.lastColumn >= columns)
            r.lastColumn = columns > r.firstColumn ? columns - 1 : r.firstColumn;
    }
    // A series has at most the points of a whole sheet column, and takes
    // them from the chart's budget: a wider area keeps the columns that
    // fit, an area of one column the rows.
    uint64_t rows = r.lastRow - r.firstRow + 1;
    uint64_t columns = r.lastColumn - r.firstColumn + 1;
    uint64_t cells = rows * columns;
    uint32_t kept = takeBudget(budget, cells < maxSeriesPoints ? cells : maxSeriesPoints);
    if (cells > kept) {
        if (rows > kept) {
            r.lastRow = r.firstRow + kept - 1;
            r.lastColumn = r.firstColumn;
        } else {
            r.lastColumn = r.firstColumn + uint32_t(kept / rows) - 1;
        }
    }
    if (which == XlsChart_linkValues) {
        uint32_t flag = 0;
        s->numberFormat =
            Excel_chartSeriesFormat(load, chart, ref.length, ref.tokens, &flag, ref.format);
    }
    return Excel_RefArray_setArea(sheet, r.firstRow, r.firstColumn, r.lastRow, r.lastColumn, a);
}

} // namespace

const char16_t *Excel_chartSheetByIndex(ExcelLoad *load, const XlsChart *chart, uint32_t index,
                                        uint32_t firstSheet)
{
    if (!load || !chart)
        return nullptr;
    if (index == 0xFFFF && firstSheet == 0xFFFF)
        return chart->sheetName;
    if (chart->version >= Excel_biff8) {
        const ExcelWorkbook *wb = load->workbook;
        if (index == 0xFFFF || !wb || index >= wb->externSheetCount)
            return nullptr;
        const ExcelExternEntry &e = wb->externSheets[index];
        if (e.book >= wb->supBookCount || wb->supBooks[e.book].length != 4)
            return nullptr;
        const ExcelSheetEntry *s = entryAt(load, e.first);
        return s ? s->name : nullptr;
    }
    if (index < chart->externCount) {
        const XlsChartExtern &e = chart->externs[index];
        if (e.kind == 1 && e.name)
            return e.name;
        if (e.kind != 2)
            return nullptr;
    }
    const ExcelSheetEntry *s = firstSheet != 0xFFFF ? entryAt(load, firstSheet) : nullptr;
    return s ? s->name : nullptr;
}

uint32_t Excel_chartSeriesFormat(ExcelLoad *load, const XlsChart *chart, uint32_t length,
                                 const uint8_t *formula, uint32_t *flag, uint32_t format)
{
    if (flag)
        *flag = 0;
    if (!load || !load->workbook)
        return 0;
    const ExcelWorkbook *wb = load->workbook;
    Ref3d r;
    if (formula && decode(formula, length, chart->version, &r) && r.area) {
        const ExcelLoadSheet *sheet =
            loadSheetNamed(load, Excel_chartSheetByIndex(load, chart, r.sheetIndex, r.firstSheet));
        const ExcelCellValue *v =
            sheet ? Excel_loadCellAt(sheet, r.firstRow, r.firstColumn) : nullptr;
        if (v && v->xf < wb->xfCount) {
            if (flag)
                *flag = 1;
            return wb->xfs[v->xf].formatIndex;
        }
    }
    bool used = false;
    if (const XlsChartLookup *l = load->chartLookup)
        used = format <= 0xFFFF && (l->formats[format >> 5] & (1u << (format & 31)));
    else
        for (uint32_t i = 0; i < wb->xfCount && !used; i++)
            used = wb->xfs[i].formatIndex == format;
    if (!used)
        return 0;
    if (flag)
        *flag = 1;
    return format;
}

int Excel_resolveChartRefsOf(ExcelLoad *load, XlsChart *chart)
{
    if (!load || !chart)
        return Res_missingArgument;
    // The cells the chart's value lists and its category lists may still
    // read (a name is one cell).
    uint32_t budget[3] = {maxChartPoints, maxChartPoints, maxChartPoints};
    for (uint32_t i = 0; i < chart->seriesCount; i++) {
        XlsChartSeries *s = chart->series[i];
        for (uint32_t which = 0; which < 3; which++) {
            int rc = resolveList(load, chart, s, which, &budget[which]);
            if (rc != Res_ok)
                return rc;
        }
    }
    return Res_ok;
}

int Excel_resolveChartRefs(ExcelLoad *load)
{
    if (!load || !load->workbook)
        return Res_mapNotFound;
    ExcelBookItem **items = nullptr;
    uint32_t count = 0;
    int rc = Excel_bookCharts(load->workbook, &items, &count);
    if (rc != Res_ok)
        return rc == Res_noMemory ? rc : Res_mapNotFound;
    // Every reference names a sheet and may ask for a format: they are
    // looked up in tables made once rather than by walks of the sheet list
    // and the XF table, which would cost the references times the sheets.
    XlsChartLookup *made = count && !load->chartLookup ? lookupMake(load) : nullptr;
    if (made)
        load->chartLookup = made;
    for (uint32_t i = 0; i < count && rc == Res_ok; i++)
        rc = Excel_resolveChartRefsOf(load, static_cast<XlsChart *>(items[i]->payload));
    if (made) {
        load->chartLookup = nullptr;
        lookupFree(made);
    }
    Mem_free(items);
    return rc;
}

// ------------------------------------------------------------ shifting

namespace {

// Shifts the 3-D token at pos of a link (id its folded id, size its bytes)
// for a change; returns its size afterwards. A removed cell or area
// becomes a reference error: shrunk to 7 bytes with the later tokens moved
// down when `shrink` is set, else of its own size (inside a reference
// expression, whose recorded length must stay right).
uint32_t adjustToken(XlsChartRef *ref, uint32_t pos, int32_t id, uint32_t size, bool shrink,
                     uint32_t change, const uint16_t *indices, uint32_t n, uint32_t at,
                     uint32_t count)
{
    uint8_t *t = ref->tokens + pos;
    uint16_t ixti = Bytes_peekU16Le(t + 1);
    bool mine = false;
    for (uint32_t i = 0; indices && i < n; i++)
        mine = mine || indices[i] == ixti;
    if (!mine)
        return size;
    // The cell or area moves as the cell store's ranges do: an end pushed
    // past the last row or column is cut there; a start pushed past it, or
    // a cell or area removed whole, no longer exists.
    bool area = id != Excel_ptgRef3d;
    uint16_t firstRow = Bytes_peekU16Le(t + 3);
    uint16_t lastRow = area ? Bytes_peekU16Le(t + 5) : firstRow;
    uint16_t firstWord = Bytes_peekU16Le(t + (area ? 7 : 5));
    uint16_t lastWord = area ? Bytes_peekU16Le(t + 9) : firstWord;
    // An area whose corners come in reverse order is shifted and written
    // back in order; each column keeps its own relative flags.
    if ((firstWord & 0x3FFFu) > (lastWord & 0x3FFFu))
        std::swap(firstWord, lastWord);
    ExcelCellKey first{std::min(firstRow, lastRow), firstWord & 0x3FFFu};
    ExcelCellKey last{std::max(firstRow, lastRow), lastWord & 0x3FFFu};
    uint32_t valid = 1;
    if (Excel_rangeShift(&first, &last, Excel_rangeOperationOf(change), at, count, &valid) !=
        Res_ok)
        return size;
    // A removed cell, or an area whose every row (or column) was removed,
    // no longer exists: the reference becomes a reference error.
    if (!valid) {
        // The class bits with the error id's low bits (0x3C, 0x3D).
        uint8_t cls = t[0] & 0x60;
        if (!shrink) {
            t[0] = uint8_t(cls | (id == Excel_ptgRef3d ? 0x1C : 0x1D));
            memset(t + 3, 0, size - 3);
            return size;
        }
        t[0] = uint8_t(cls | 0x1C);
        memset(t + 3, 0, 4);
        uint32_t after = ref->length - pos - size;
        if (after)
            memmove(t + 7, t + size, after);
        ref->length = uint16_t(ref->length - (size - 7));
        return 7;
    }
    Bytes_putU16Le(t + 3, uint16_t(first.row));
    if (area) {
        Bytes_putU16Le(t + 5, uint16_t(last.row));
        Bytes_putU16Le(t + 7, uint16_t((firstWord & 0xC000u) | first.column));
        Bytes_putU16Le(t + 9, uint16_t((lastWord & 0xC000u) | last.column));
    } else {
        Bytes_putU16Le(t + 5, uint16_t((firstWord & 0xC000u) | first.column));
    }
    return size;
}

} // namespace

void Excel_Ref3d_adjust(XlsChartRef *ref, uint32_t change, const uint16_t *indices, uint32_t n,
                        uint32_t at, uint32_t count)
{
    if (!ref || !ref->tokens)
        return;
    // Every reference of the link in turn: one reference, or the ranges of
    // a union with its operators, parentheses and reference-expression
    // tokens. The id with its class folded away; any other token, including
    // ids that only share a reference's low bits, ends the walk.
    bool expression = false;
    for (uint32_t pos = 0; pos < ref->length;) {
        int32_t id = Excel_Ptg_fold(ref->tokens[pos]);
        uint32_t size;
        switch (id) {
        case Excel_ptgRef3d:
        case Excel_ptgRefErr3d: size = 7; break;
        case Excel_ptgArea3d:
        case Excel_ptgAreaErr3d: size = 11; break;
        case 0x10: // union
        case 0x15: // parentheses
            size = 1;
            break;
        case 0x26:
        case 0x27:
        case 0x28:
            size = 7;
            expression = true;
            break;
        case 0x29:
        case 0x2E:
        case 0x2F:
            size = 3;
            expression = true;
            break;
        default: return;
        }
        if (size > ref->length - pos)
            return;
        if (id == Excel_ptgRef3d || id == Excel_ptgArea3d)
            size = adjustToken(ref, pos, id, size, !expression, change, indices, n, at, count);
        pos += size;
    }
}

int Excel_Chart_adjustRefs(XlsChart *chart, uint32_t change, const char16_t *sheetName,
                           const uint16_t *externIndices, uint32_t externCount, uint32_t at,
                           uint32_t count)
{
    if (!chart || !sheetName)
        return Res_missingArgument;
    for (uint32_t i = 0; i < chart->seriesCount; i++) {
        XlsChartSeries *s = chart->series[i];
        for (uint32_t which = 0; which < 3; which++) {
            Excel_RefArray *list = s->lists[which];
            // Categories that stand in for the values were adjusted with them.
            bool shared = which == XlsChart_linkCategories && list == s->lists[XlsChart_linkValues];
            if (list && !shared) {
                int alive = 1;
                int rc = Excel_RefArray_adjust(list, change, sheetName, at, count, &alive);
                if (rc != Res_ok)
                    return rc;
                // Categories whose cells are gone fall back to the values
                // rather than showing a reference error as every label.
                if (!alive && which == XlsChart_linkCategories && s->lists[XlsChart_linkValues]) {
                    Excel_RefArray_free(list);
                    s->lists[which] = s->lists[XlsChart_linkValues];
                }
            }
            if (chart->version >= Excel_biff8 && externIndices)
                Excel_Ref3d_adjust(&s->refs[which], change, externIndices, externCount, at, count);
        }
    }
    return Res_ok;
}
