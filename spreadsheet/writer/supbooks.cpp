// The supporting books (SUPBOOK) and EXTERNSHEET entries of a save: the
// tables the source kept, extended before the globals are written with the
// books and sheets that the charts' own external-sheet tables and their
// converted series references need, and the records written from them.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/ustr.h"
#include "office/pack/pack.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/writer/xlswriter.h"
#include "spreadsheet/writer/xlswriter_internal.h"

namespace {

enum : uint16_t {
    recSupBook = 0x01AE,
    recExternSheet = 0x0017,
};

// Kinds of the entries of a chart's external-sheet table (as the chart
// reader keeps them).
enum : uint32_t {
    externSheetHere = 1,
    externOwnBook = 2,
    externBook = 3,
    externDeleted = 4,
    externSkipped = 5,
};

// The file name of a kept external SUPBOOK body {u16 sheet count, u16
// character count, flags, characters} as an 8-bit string ("" when the body
// holds none).
char *keptBookName(const ExcelSupBook &k)
{
    uint32_t n = k.length >= 5 ? Bytes_peekU16Le(k.body + 2) : 0;
    uint32_t wide = k.length >= 5 ? k.body[4] & 1u : 0;
    uint32_t room = k.length >= 5 ? (k.length - 5) >> wide : 0;
    if (n > room)
        n = room;
    char *name = static_cast<char *>(Mem_malloc(n + 1));
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < n; i++)
        name[i] = char(k.body[5 + (i << wide)]);
    name[n] = 0;
    return name;
}

// The source's own books and EXTERNSHEET entries open the writer's tables
// in their order, so that the indexes the kept records use stay valid: the
// 4-byte self reference is this workbook's book.
int takeKept(XlsWriter *w)
{
    const ExcelWorkbook *wb = w->workbook;
    // Appended at the tail held here: a walk to the end for each book would
    // make a source of many books cost their count squared.
    Excel_SupBook **tail = &w->tables.supBooks;
    while (*tail)
        tail = &(*tail)->next;
    for (uint32_t i = 0; i < wb->supBookCount; i++) {
        Excel_SupBook *b = static_cast<Excel_SupBook *>(Mem_calloc(1, sizeof(Excel_SupBook)));
        if (!b)
            return Res_noMemory;
        if (wb->supBooks[i].length != 4 && !(b->fileName = keptBookName(wb->supBooks[i]))) {
            Mem_free(b);
            return Res_noMemory;
        }
        *tail = b;
        tail = &b->next;
        w->tables.supBookCount++;
    }
    w->keptSupBooks = wb->supBookCount;
    // Copied as they are: a repeated entry keeps its own index.
    if (wb->externSheetCount) {
        w->tables.externSheets = static_cast<Excel_ExternSheet *>(
            Mem_calloc(wb->externSheetCount, sizeof(Excel_ExternSheet)));
        if (!w->tables.externSheets)
            return Res_noMemory;
    }
    for (uint32_t i = 0; i < wb->externSheetCount; i++) {
        const ExcelExternEntry &e = wb->externSheets[i];
        w->tables.externSheets[i] = Excel_ExternSheet{int32_t(e.book), e.first, e.last};
    }
    w->tables.externSheetCount = wb->externSheetCount;
    w->keptExternSheets = wb->externSheetCount;
    return Res_ok;
}

// The books of one chart's external-sheet table into its map.
int mapChart(XlsWriter *w, const XlsChart *c)
{
    if (!c->externCount)
        return Res_ok;
    void *p = Mem_realloc(w->chartMaps, (w->chartMapCount + 1) * sizeof(XlsChartSheetMap));
    if (!p)
        return Res_noMemory;
    w->chartMaps = static_cast<XlsChartSheetMap *>(p);
    XlsChartSheetMap *m = &w->chartMaps[w->chartMapCount++];
    *m = XlsChartSheetMap{c, {}};
    m->map.entries =
        static_cast<Excel_SheetMapEntry *>(Mem_calloc(c->externCount, sizeof(Excel_SheetMapEntry)));
    if (!m->map.entries)
        return Res_noMemory;
    for (uint32_t i = 0; i < c->externCount; i++) {
        const XlsChartExtern &e = c->externs[i];
        uint32_t book = 0;
        int rc = Res_ok;
        switch (e.kind) {
        case externSheetHere:
        case externOwnBook: rc = Excel_SupBook_self(&w->tables, &book); break;
        case externBook:
        case externDeleted: {
            const char16_t *name = e.name ? e.name : u"";
            char *file = Cstr_fromUstrN(name, Ustr_len(name));
            if (!file)
                return Res_noMemory;
            rc = Excel_SupBook_external(&w->tables, file, &book);
            Mem_free(file);
            break;
        }
        case externSkipped: continue;
        default: return Res_unexpectedKind;
        }
        if (rc != Res_ok)
            return rc;
        m->map.entries[m->map.count++] = Excel_SheetMapEntry{i, book};
    }
    return Res_ok;
}

// Converts a copy of each older chart's series link formula, every 3-D
// reference in it: the EXTERNSHEET entries they name are made now, and the
// chart writer's conversion of the same records finds them again.
int convertLinks(XlsWriter *w, const XlsChart *c)
{
    if (c->version >= Excel_biff8)
        return Res_ok;
    const Excel_SheetMap *map = XlsWriter_chartSheetMap(w, c);
    for (uint32_t s = 0; s < c->seriesCount; s++) {
        const XlsChartSeries *series = c->series[s];
        for (uint32_t k = 0; series && k < 3; k++) {
            const XlsChartRef &ref = series->refs[k];
            if (ref.type != 2 || !ref.tokens || !ref.length)
                continue;
            size_t room = 2 * size_t(ref.length) + 1;
            uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(room));
            if (!copy)
                return Res_noMemory;
            size_t n = 0;
            int rc = Excel_Tokens_fromOlderLayout(ref.tokens, ref.length, copy, room, &n, map,
                                                  &w->tables);
            Mem_free(copy);
            if (rc != Res_ok)
                return rc;
        }
    }
    return Res_ok;
}

bool isChart(const ExcelBookItem *i)
{
    return (i->kind == Excel_itemChart || i->kind == Excel_itemChartSheet) && i->payload;
}

uint32_t sheetCount(const XlsWriter *w)
{
    uint32_t n = 0;
    for (const XlsSheetEntry *e = w->entries; e; e = e->next)
        n++;
    return n;
}

// A SUPBOOK of the writer: this workbook's {sheet count, 01 04}, or an
// external book's {sheet count, its file name, its sheet names}.
int writeBook(XlsWriter *w, const Excel_SupBook *b)
{
    uint8_t *at = w->buffer;
    const uint8_t *end = w->buffer + XlsWriter_recordMax;
    if (!b->fileName) {
        at += Pack_write(at, "s2c", sheetCount(w), 1u, 4u);
        return XlsWriter_writeRecord(w, recSupBook, w->buffer, size_t(at - w->buffer));
    }
    at += Pack_write(at, "s", b->sheetCount);
    for (uint32_t i = 0; i <= b->sheetCount; i++) {
        const char *text = i == 0 ? b->fileName : b->sheetNames[i - 1];
        size_t n = text ? strlen(text) : 0;
        if (n > 0xFFFF || at + 2 > end)
            return Res_tableFull;
        at += Pack_write(at, "s", uint32_t(n));
        char16_t *wide = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
        if (!wide)
            return Res_noMemory;
        for (size_t j = 0; j < n; j++)
            wide[j] = char16_t(uint8_t(text[j]));
        int rc = XlsWriter_writeString(&at, end, wide, n, 0);
        Mem_free(wide);
        if (rc != Res_ok)
            return rc;
    }
    return XlsWriter_writeRecord(w, recSupBook, w->buffer, size_t(at - w->buffer));
}

} // namespace

int XlsWriter_prepareSupBooks(XlsWriter *w)
{
    if (!w || !w->workbook)
        return Res_missingArgument;
    if (w->tables.supBookCount || w->tables.externSheetCount)
        return Res_nullInput;
    w->tables.workbook = w->workbook;
    int rc = takeKept(w);
    for (ExcelBookItem *i = w->workbook->items; i && rc == Res_ok; i = i->next)
        if (isChart(i))
            rc = mapChart(w, static_cast<const XlsChart *>(i->payload));
    for (ExcelBookItem *i = w->workbook->items; i && rc == Res_ok; i = i->next)
        if (isChart(i))
            rc = convertLinks(w, static_cast<const XlsChart *>(i->payload));
    return rc;
}

const Excel_SheetMap *XlsWriter_chartSheetMap(const XlsWriter *w, const XlsChart *chart)
{
    for (uint32_t i = 0; w && i < w->chartMapCount; i++)
        if (w->chartMaps[i].chart == chart)
            return &w->chartMaps[i].map;
    return nullptr;
}

int XlsWriter_externalsAdded(const XlsWriter *w)
{
    return w->tables.supBookCount > w->keptSupBooks ||
           w->tables.externSheetCount > w->keptExternSheets;
}

int XlsWriter_writeExternals(XlsWriter *w)
{
    const ExcelWorkbook *wb = w->workbook;
    for (uint32_t i = 0; i < wb->supBookCount; i++) {
        int rc =
            XlsWriter_writeLongRecord(w, recSupBook, wb->supBooks[i].body, wb->supBooks[i].length);
        if (rc != Res_ok)
            return rc;
    }
    uint32_t index = 0;
    for (const Excel_SupBook *b = w->tables.supBooks; b; b = b->next, index++) {
        if (index < w->keptSupBooks)
            continue;
        int rc = writeBook(w, b);
        if (rc != Res_ok)
            return rc;
    }
    bool added = XlsWriter_externalsAdded(w);
    uint32_t count = added ? w->tables.externSheetCount : wb->externSheetCount;
    if (!count)
        return Res_ok;
    if (count > (XlsWriter_recordMax - 2) / 6)
        return Res_tableFull;
    uint8_t *b = w->buffer;
    b += Pack_write(b, "s", count);
    for (uint32_t i = 0; i < count; i++) {
        if (added) {
            const Excel_ExternSheet &x = w->tables.externSheets[i];
            b += Pack_write(b, "3s", uint32_t(x.supbook), x.firstSheet, x.lastSheet);
        } else {
            const ExcelExternEntry &x = wb->externSheets[i];
            b += Pack_write(b, "3s", uint32_t(x.book), uint32_t(x.first), uint32_t(x.last));
        }
    }
    return XlsWriter_writeRecord(w, recExternSheet, w->buffer, size_t(b - w->buffer));
}

void XlsWriter_freeExternals(XlsWriter *w)
{
    if (!w)
        return;
    Excel_RefTables_free(&w->tables);
    for (uint32_t i = 0; i < w->chartMapCount; i++)
        Mem_free(w->chartMaps[i].map.entries);
    Mem_free(w->chartMaps);
    w->chartMaps = nullptr;
    w->chartMapCount = 0;
    Mem_free(w->namedItems);
    w->namedItems = nullptr;
    w->namedItemCount = 0;
    w->keptSupBooks = 0;
    w->keptExternSheets = 0;
}
