// The substream walk of a workbook stream: the globals, then each
// worksheet's records into its load-time store.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/stream/bytestream.h"
#include "core/context/context.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/errortext.h"
#include "office/ole2/ole.h"
#include "core/text/fmt.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/format/palette.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/cellstyle.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/exceldraw.h"
#include "spreadsheet/reader/formularec.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/sheetobj.h"
#include "spreadsheet/reader/workbook.h"

namespace {

enum : uint16_t {
    recFormula = 0x0006,
    // The formula record's number in Excel 4 files, which some programs
    // still write into later workbooks: the body is the same.
    recFormula4 = 0x0406,
    recEof = 0x000A,
    recHeader = 0x0014,
    recFooter = 0x0015,
    recExternSheet = 0x0017,
    recNote = 0x001C,
    recDateMode = 0x0022,
    recLeftMargin = 0x0026,
    recBottomMargin = 0x0029,
    recFilePass = 0x002F,
    recFont = 0x0031,
    recDefColWidth = 0x0055,
    recStandardWidth = 0x0099,
    recObj = 0x005D,
    recTxo = 0x01B6,
    recHlink = 0x01B8,
    recDrawing = 0x00EC,
    recColInfo = 0x007D,
    recBoundSheet = 0x0085,
    recPalette = 0x0092,
    recSxView = 0x00B0,
    recMulRk = 0x00BD,
    recMulBlank = 0x00BE,
    recRString = 0x00D6,
    recXf = 0x00E0,
    recMerged = 0x00E5,
    recDrawingGroup = 0x00EB,
    recSst = 0x00FC,
    recLabelSst = 0x00FD,
    recSupBook = 0x01AE,
    recDimensions = 0x0200,
    recBlank = 0x0201,
    recNumber = 0x0203,
    recLabel = 0x0204,
    recBoolErr = 0x0205,
    recUserViewBegin = 0x01AA,
    recUserViewEnd = 0x01AB,
    recRow = 0x0208,
    recDefRowHeight = 0x0225,
    recFont2 = 0x0231,
    recWindow2 = 0x023E,
    recRk = 0x027E,
    recStyle = 0x0293,
    recFormat = 0x041E,
    recBof = 0x0809,
};

double rdDouble(const uint8_t *p)
{
    uint64_t bits = uint64_t(Bytes_peekU32Le(p)) | (uint64_t(Bytes_peekU32Le(p + 4)) << 32);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

int readBody(ExcelLoad *load, const ExcelRecordHeader *h)
{
    if (h->length > load->bodyCapacity || !load->body) {
        uint32_t cap = std::max<uint32_t>(h->length, 256);
        uint8_t *b = static_cast<uint8_t *>(Mem_realloc(load->body, cap));
        if (!b)
            return Res_noMemory;
        load->body = b;
        load->bodyCapacity = cap;
    }
    return h->length ? Ole_streamReadExact(load->stream, load->body, h->length) : Res_ok;
}

int biff8(const ExcelLoad *load)
{
    return load->version == Excel_biff8 ? 1 : 0;
}

void cellInit(ExcelCellValue *v, uint16_t xf, uint32_t kind)
{
    memset(v, 0, sizeof *v);
    v->xf = xf;
    v->kind = kind;
    v->sst = -1;
}

// ------------------------------------------------------------------ globals

int addFont(ExcelLoad *load, ExcelFont *font)
{
    if (load->fontCount == load->fontCapacity) {
        if (load->fontCapacity >= 0x8000) {
            Mem_free(font);
            return Res_ok; // the table is full: further fonts are dropped
        }
        uint16_t cap = load->fontCapacity ? uint16_t(load->fontCapacity * 2) : 16;
        ExcelFont **f =
            static_cast<ExcelFont **>(Mem_realloc(load->fonts, cap * sizeof(ExcelFont *)));
        if (!f) {
            Mem_free(font);
            return Res_noMemory;
        }
        load->fonts = f;
        load->fontCapacity = cap;
    }
    load->fonts[load->fontCount++] = font;
    // The workbook frees the table: it is shared from the start.
    load->workbook->fonts = load->fonts;
    load->workbook->fontCount = load->fontCount;
    return Res_ok;
}

int readSst(ExcelLoad *load, const ExcelRecordHeader *h)
{
    ExcelBody body;
    int rc = Excel_readContinue(load->stream, h, &body);
    if (rc != Res_ok)
        return rc;
    if (body.size < 8) {
        Excel_bodyFree(&body);
        return Res_ok;
    }
    uint32_t unique = Bytes_peekU32Le(body.data + 4);
    // Every string takes at least 3 bytes: the count cannot ask for more
    // entries than the bodies hold.
    uint32_t room = (body.size - 8) / 3;
    uint32_t n = std::min(unique, room);
    ExcelSstEntry *entries =
        n ? static_cast<ExcelSstEntry *>(Mem_calloc(n, sizeof(ExcelSstEntry))) : nullptr;
    if (n && !entries) {
        Excel_bodyFree(&body);
        return Res_noMemory;
    }
    body.pos = 8;
    uint32_t got = 0;
    while (got < n) {
        int r = Excel_readRichString(&body, &entries[got], 1);
        if (r == Res_noMemory) {
            rc = r;
            break;
        }
        if (r != Res_ok)
            break;
        got++;
    }
    Excel_bodyFree(&body);
    if (rc != Res_ok) {
        Excel_sstFree(entries, got);
        return rc;
    }
    if (got == 0) {
        Mem_free(entries);
        entries = nullptr;
    }
    Excel_sstSet(load->workbook, entries, got);
    return Res_ok;
}

} // namespace

int Excel_readWorkbookGlobals(ExcelLoad *load)
{
    ExcelWorkbook *wb = load->workbook;
    ExcelSheetEntry **tail = &load->sheets;
    while (*tail)
        tail = &(*tail)->next;
    for (;;) {
        ExcelRecordHeader h;
        int rc = Excel_readRecordHeader(load->stream, &h);
        if (rc != Res_ok)
            return rc;
        // A BIFF8 workbook lists every globals record for the writer.
        uint32_t bodyAt = Ole_streamTell(load->stream);
        RecListEntry *kept = nullptr;
        if (biff8(load)) {
            rc = RecList_append(&wb->recHead, &wb->recTail, RecList_appendAtEnd, h.type, h.length,
                                bodyAt, &kept);
            if (rc != Res_ok)
                return rc;
        }
        switch (h.type) {
        case recEof: return Res_ok;
        case recFilePass: return Res_excelEncrypted;
        case recSst: rc = readSst(load, &h); break;
        case recDrawingGroup:
            if (!biff8(load))
                return Excel_errDrawingGroupBiff5;
            rc = ExcelDraw_openGroup(load, &h);
            break;
        default: {
            rc = readBody(load, &h);
            if (rc != Res_ok)
                return rc;
            const uint8_t *b = load->body;
            uint32_t n = h.length;
            switch (h.type) {
            case recDateMode:
                if (n >= 2) {
                    load->date1904 = Bytes_peekU16Le(b) == 1 ? 1 : 0;
                    load->workbook->date1904 =
                        load->date1904; // later edits format and read dates alike
                }
                break;
            case recFont:
            case recFont2: {
                ExcelFont *f = nullptr;
                rc = Excel_parseFont(b, n, &f, load->version);
                if (rc == Res_ok)
                    rc = addFont(load, f);
                else if (rc != Res_noMemory)
                    rc = Res_ok; // a font too short to read is left out
                break;
            }
            case recXf: {
                ExcelXf xf;
                int r = Excel_parseXf(b, n, &xf, load->version);
                if (r == Res_noMemory)
                    rc = r;
                else if (r == Res_ok && wb->xfCount < 0xFFFF && Excel_xfAdd(wb, &xf, 0) < 0)
                    rc = Res_noMemory;
                break;
            }
            case recFormat: {
                ExcelFormatRecord fr{};
                int r = Excel_parseFormat(b, n, &fr, load->version);
                if (r == Res_noMemory)
                    rc = r;
                else if (r == Res_ok) {
                    r = Excel_formatSet(wb, fr.index, fr.text);
                    if (r == Res_noMemory)
                        rc = r;
                }
                break;
            }
            case recPalette: Excel_Palette_readRecord(b, n, &wb->palette); break;
            case recBoundSheet: {
                ExcelSheetEntry *e = nullptr;
                int r = Excel_parseBoundSheet(b, n, &e, load->version);
                if (r == Res_noMemory)
                    return r;
                if (r != Res_ok)
                    break;
                if (e->type == 0) {
                    e->sheet = Excel_loadSheetCreate();
                    if (!e->sheet) {
                        Mem_free(e->name);
                        Mem_free(e);
                        return Res_noMemory;
                    }
                }
                *tail = e;
                tail = &e->next;
                load->sheetCount++;
                break;
            }
            case recExternSheet:
                if (biff8(load) && n >= 2) {
                    // A later table replaces an earlier one: references
                    // index the last one read.
                    wb->externSheetCount = 0;
                    uint32_t count = std::min<uint32_t>(Bytes_peekU16Le(b), (n - 2) / 6);
                    for (uint32_t i = 0; i < count && rc == Res_ok; i++)
                        rc = Excel_bookAddExternSheet(wb, Bytes_peekU16Le(b + 2 + 6 * i),
                                                      Bytes_peekU16Le(b + 4 + 6 * i),
                                                      Bytes_peekU16Le(b + 6 + 6 * i));
                }
                break;
            case recSupBook:
                if (n >= 4)
                    rc = Excel_bookAddSupBook(wb, b, n);
                break;
            case recStyle:
                if (n >= 4 && (Bytes_peekU16Le(b) & 0x8000))
                    rc = Excel_styleAdd(wb, Bytes_peekU32Le(b));
                break;
            default: break;
            }
        }
        }
        if (rc != Res_ok)
            return rc;
        // A handler that read CONTINUE records after the body: the entry
        // says how far.
        uint32_t end = bodyAt + h.length;
        uint32_t now = Ole_streamTell(load->stream);
        if (kept && now > end) {
            rc = RecList_setExtent(kept, end, now - end);
            if (rc != Res_ok)
                return rc;
        }
    }
}

namespace {

// --------------------------------------------------------------- worksheets

int putCell(ExcelLoadSheet *sheet, ExcelCellValue *v, uint32_t row, uint32_t column)
{
    return Excel_putCell(sheet, v, row, column);
}

// A string of a LABEL, HEADER, FOOTER or STRING body at offset at:
// BIFF8 with a flags byte, BIFF5 without. twoByteCount: the character count is
// 16-bit (else 8-bit, BIFF5 headers).
int readText(ExcelLoad *load, const uint8_t *b, uint32_t n, uint32_t at, int twoByteCount,
             ExcelSstEntry *out)
{
    *out = ExcelSstEntry{};
    if (biff8(load) || twoByteCount) {
        ExcelBody body{};
        body.data = const_cast<uint8_t *>(b);
        body.size = n;
        body.pos = at;
        return Excel_readRichString(&body, out, biff8(load));
    }
    if (n <= at)
        return Excel_errMalformed;
    uint32_t count = b[at];
    if (n - at - 1 < count)
        return Excel_errMalformed;
    out->text = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
    if (!out->text)
        return Res_noMemory;
    for (uint32_t i = 0; i < count; i++)
        out->text[i] = b[at + 1 + i];
    out->text[count] = 0;
    return Res_ok;
}

// RSTRING: BIFF8 keeps its own string layout (count, flags, characters,
// u16 run count, 4-byte runs); BIFF5 has 8-bit characters and 2-byte runs.
int readRString(ExcelLoad *load, const uint8_t *b, uint32_t n, ExcelCellValue *v)
{
    ExcelSstEntry e{};
    if (biff8(load)) {
        if (n < 9)
            return Excel_errMalformed;
        uint32_t count = Bytes_peekU16Le(b + 6);
        int wide = b[8] & 1;
        uint32_t at = 9;
        if ((n - at) < (count << wide))
            return Excel_errMalformed;
        e.text = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
        if (!e.text)
            return Res_noMemory;
        for (uint32_t i = 0; i < count; i++)
            e.text[i] = wide ? char16_t(Bytes_peekU16Le(b + at + 2 * i)) : char16_t(b[at + i]);
        e.text[count] = 0;
        at += count << wide;
        uint32_t runs = 0;
        if (n - at >= 2) {
            runs = std::min<uint32_t>(Bytes_peekU16Le(b + at), (n - at - 2) / 4);
            at += 2;
        }
        if (runs) {
            e.runs = static_cast<ExcelRun *>(Mem_malloc(runs * sizeof(ExcelRun)));
            if (!e.runs) {
                Mem_free(e.text);
                return Res_noMemory;
            }
            for (uint32_t i = 0; i < runs; i++) {
                e.runs[i].first = Bytes_peekU16Le(b + at + 4 * i);
                e.runs[i].font = Bytes_peekU16Le(b + at + 4 * i + 2);
            }
            e.runCount = int16_t(std::min<uint32_t>(runs, 0x7FFF));
        }
    } else {
        if (n < 8)
            return Excel_errMalformed;
        uint32_t count = Bytes_peekU16Le(b + 6);
        uint32_t at = 8;
        if (n - at < count)
            return Excel_errMalformed;
        e.text = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
        if (!e.text)
            return Res_noMemory;
        for (uint32_t i = 0; i < count; i++)
            e.text[i] = b[at + i];
        e.text[count] = 0;
        at += count;
        uint32_t runs = 0;
        if (n - at >= 1) {
            runs = std::min<uint32_t>(b[at], (n - at - 1) / 2);
            at += 1;
        }
        if (runs) {
            e.runs = static_cast<ExcelRun *>(Mem_malloc(runs * sizeof(ExcelRun)));
            if (!e.runs) {
                Mem_free(e.text);
                return Res_noMemory;
            }
            for (uint32_t i = 0; i < runs; i++) {
                e.runs[i].first = b[at + 2 * i];
                e.runs[i].font = b[at + 2 * i + 1];
            }
            e.runCount = int16_t(runs);
        }
    }
    v->kind = Excel_valString;
    v->sst = -1;
    v->value.text = e;
    return Res_ok;
}

// Skips a pivot-table block: this record and every following one of the
// block's types; the first other header is pushed back.
int skipPivotBlock(ExcelLoad *load)
{
    static constexpr uint16_t kinds[] = {
        0x003C, 0x00B0, 0x00B1, 0x00B2, 0x00B4, 0x00B5, 0x00B6, 0x00C5, 0x00C6, 0x00CD, 0x00D0,
        0x00D1, 0x00D2, 0x00D5, 0x00DC, 0x00E3, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5,
        0x00F7, 0x00F8, 0x00F9, 0x00FB, 0x0100, 0x0103, 0x0122, 0x01BB, 0x0802, 0x0810, 0x0864};
    for (;;) {
        ExcelRecordHeader h;
        int rc = Excel_readRecordHeader(load->stream, &h);
        if (rc != Res_ok)
            return rc;
        const uint16_t *end = kinds + sizeof kinds / sizeof kinds[0];
        if (std::find(kinds, end, h.type) == end)
            return Ole_streamSeek(load->stream, uint32_t(0) - 4u, 1);
        rc = Excel_skipRecord(load->stream, &h);
        if (rc != Res_ok)
            return rc;
    }
}

int sheetText(ExcelLoad *load, const uint8_t *b, uint32_t n, char16_t **slot)
{
    if (*slot || n == 0)
        return Res_ok; // a later header or footer is dropped
    ExcelSstEntry e;
    int rc = readText(load, b, n, 0, 0, &e);
    if (rc == Res_noMemory)
        return rc;
    if (rc != Res_ok)
        return Res_ok;
    Mem_free(e.runs);
    *slot = e.text;
    return Res_ok;
}

// Gives the empty cells of whole-row formats within the rows the sheet
// holds their row's XF (cells already read keep theirs).
int placeRowFormats(ExcelLoad *load, ExcelLoadSheet *sheet)
{
    // The least grid's rows keep their formats, as the layout keeps them.
    uint32_t rows = 0;
    Excel_heldExtent(load, sheet, &rows, nullptr);
    rows = std::max<uint32_t>(rows, Excel_minLayoutRows);
    int rc = Res_ok;
    for (uint32_t i = 0; i < sheet->rowCount && rc == Res_ok; i++) {
        ExcelRow *row = sheet->rows[i];
        if (!row->formatColumns || row->row >= rows)
            continue;
        for (uint32_t c = 0; c < row->formatColumns && rc == Res_ok; c++) {
            if (c < row->slots && row->cells[c].kind != Excel_valFiller)
                continue;
            ExcelCellValue v;
            cellInit(&v, row->formatXf, Excel_valBlank);
            rc = putCell(sheet, &v, row->row, c);
        }
    }
    return rc;
}

int endSheet(ExcelLoad *load, ExcelLoadSheet *sheet)
{
    int rc = Excel_placeStrayCells(sheet);
    if (rc == Res_ok)
        rc = placeRowFormats(load, sheet);
    if (rc == Res_ok)
        rc = Excel_finishSheet(sheet);
    // Cells a damaged or foreign writer put past the grid are not shown:
    // say so once for the workbook rather than lose them without a word.
    if (sheet->outsideGrid && !load->warnedGrid) {
        load->warnedGrid = 1;
        Fmt_debugLevel(1, "Excel warning: %s\n",
                       "cells outside the sheet's grid (65536 rows, 256 columns) were left out");
    }
    // The XFs resolved at an earlier sheet's end keep their fonts and
    // formats (the tables they name change only in the globals): only
    // those added since are resolved, so that every sheet does not go over
    // every XF again.
    ExcelWorkbook *wb = load->workbook;
    if (rc == Res_ok && (!wb->xfs || load->xfResolved < wb->xfCount))
        rc = Excel_resolveXfRefs(wb->xfs ? wb->xfs + load->xfResolved : nullptr,
                                 wb->xfCount - load->xfResolved, wb->fonts, wb->fontCount,
                                 wb->formats, wb->formatCount);
    if (rc == Res_ok)
        load->xfResolved = wb->xfCount;
    return rc;
}

// One sheet record as its handler sees it: the header, the body read into
// the load's buffer and the stream position of that body.
struct SheetRecord {
    const ExcelRecordHeader *h;
    const uint8_t *b;
    uint32_t n;
    uint32_t bodyAt;
};

// The per-sheet load state the record handlers share.
struct SheetLoadState {
    ExcelLoad *load;
    ExcelLoadSheet *sheet;
    bool inView;         // inside a custom view's block
    uint32_t viewAt;     // the body position of the block's first record
    uint16_t viewLength; // the length of the block's first record
};

// Keeps an HLINK record in the sheet's hyperlink list and queues its
// notice for the end of the sheet.
int keepHyperlink(SheetLoadState &st, const SheetRecord &rec)
{
    ExcelLoadSheet *sheet = st.sheet;
    uint32_t before = sheet->linkCount;
    int rc = Excel_keepHyperlink(sheet, rec.b, rec.n, rec.bodyAt);
    if (rc != Res_ok || sheet->linkCount == before)
        return rc;
    ExcelLoad *load = st.load;
    if (load->linkPostCount == load->linkPostCapacity) {
        uint32_t cap = load->linkPostCapacity ? load->linkPostCapacity * 2 : 16;
        uint32_t *grown = cap > load->linkPostCount
                              ? static_cast<uint32_t *>(
                                    Mem_realloc(load->linkPosts, size_t(cap) * sizeof(uint32_t)))
                              : nullptr;
        if (!grown)
            return Res_noMemory;
        load->linkPosts = grown;
        load->linkPostCapacity = cap;
    }
    uint32_t *posts = load->linkPosts;
    const ExcelRange &r = sheet->links[before].range;
    posts[load->linkPostCount++] = uint32_t(r.firstRow) << 8 | (r.firstColumn & 0xFF);
    return Res_ok;
}

// Posts the notices of the sheet's hyperlinks and empties the list. A
// notice that cannot be posted is lost; the sheet is read either way.
void postHyperlinks(ExcelLoad *load)
{
    EventProc *processor = load->context ? load->context->eventProc : nullptr;
    for (uint32_t i = 0; processor && i < load->linkPostCount; i++) {
        EventProcCodeMsg m{DocMsg_codeSheetHyperlink, load->doc, nullptr,
                           intptr_t(load->linkPosts[i])};
        (void)EventProc_postCode(processor, &m);
    }
    Mem_free(load->linkPosts);
    load->linkPosts = nullptr;
    load->linkPostCount = 0;
    load->linkPostCapacity = 0;
}

// Keeps a record as read for the writer to copy.
int keepRecord(ExcelLoadSheet *sheet, const SheetRecord &rec)
{
    return RecList_append(&sheet->kept[0], &sheet->kept[1], RecList_appendAtEnd, rec.h->type,
                          rec.h->length, rec.bodyAt, nullptr);
}

// A custom view carries its own page setup, headers, footers and margins:
// they are another view's, not the sheet's, and neither replace the sheet's
// own nor are saved as them. The writer copies a whole block (kept as its
// first record with the rest as its extent) where the sheet's views go.
int skipCustomViewRecord(SheetLoadState &st, ExcelRecordHeader &h)
{
    ExcelLoad *load = st.load;
    ExcelLoadSheet *sheet = st.sheet;
    if (h.type == recUserViewBegin) {
        st.viewAt = Ole_streamTell(load->stream);
        st.viewLength = h.length;
    }
    st.inView = h.type != recUserViewEnd;
    int rc = Excel_skipRecord(load->stream, &h);
    if (rc == Res_ok && !st.inView && biff8(load) && st.viewAt) {
        uint32_t rest = st.viewAt + st.viewLength;
        rc = RecList_append(&sheet->kept[0], &sheet->kept[1], RecList_appendAtEnd, recUserViewBegin,
                            st.viewLength, st.viewAt, nullptr);
        if (rc == Res_ok)
            rc = RecList_setExtent(sheet->kept[1], rest, Ole_streamTell(load->stream) - rest);
        st.viewAt = 0;
    }
    return rc;
}

int readNumberCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    if (rec.n < 14)
        return Excel_errMalformed;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valNumber);
    v.value.number = rdDouble(b + 6);
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readRkCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    if (rec.n < 10)
        return Excel_errMalformed;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valNumber);
    Excel_decodeRk(Bytes_peekU32Le(b + 6), &v);
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readBlankCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    if (rec.n < 6)
        return Excel_errMalformed;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valBlank);
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readBoolErrCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    if (rec.n < 8)
        return Excel_errMalformed;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valBoolean);
    if (b[7]) {
        v.kind = Excel_valError;
        v.errorCode = b[6];
        v.value.error = Excel_errorText(b[6]);
    } else {
        v.value.boolean = b[6];
    }
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readSharedStringCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    ExcelWorkbook *wb = st.load->workbook;
    if (rec.n < 10)
        return Excel_errMalformed;
    uint32_t index = Bytes_peekU32Le(b + 6);
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valBlank);
    if (index < wb->sstCount) {
        v.kind = Excel_valString;
        v.sst = int32_t(index);
        v.value.text = wb->sst[index];
    }
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readLabelCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    ExcelWorkbook *wb = st.load->workbook;
    if (rec.n < 6)
        return Excel_errMalformed;
    ExcelSstEntry e;
    int rc = readText(st.load, b, rec.n, 6, 1, &e);
    if (rc != Res_ok)
        return rc;
    uint32_t index = 0;
    int taken = 0;
    rc = Excel_sstAdd(wb, &e, &index, &taken);
    if (!taken) {
        Mem_free(e.text);
        Mem_free(e.runs);
    }
    if (rc != Res_ok)
        return rc;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valString);
    v.sst = int32_t(index);
    v.value.text = wb->sst[index];
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

int readRichStringCell(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    if (rec.n < 6)
        return Excel_errMalformed;
    ExcelCellValue v;
    cellInit(&v, Bytes_peekU16Le(b + 4), Excel_valString);
    int rc = readRString(st.load, b, rec.n, &v);
    if (rc != Res_ok)
        return rc;
    return putCell(st.sheet, &v, Bytes_peekU16Le(b), Bytes_peekU16Le(b + 2));
}

// A run of RK numbers or of blanks along one row.
int readMultipleCells(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    uint32_t unit = rec.h->type == recMulRk ? 6 : 2;
    if (n < 6)
        return Excel_errMalformed;
    uint32_t first = Bytes_peekU16Le(b + 2), last = Bytes_peekU16Le(b + n - 2);
    // The body must hold every entry from the first to the last
    // column: a record that cannot is refused, the sheet goes on.
    if (last < first || (last - first + 1) * unit > n - 6)
        return Res_ok;
    uint32_t row = Bytes_peekU16Le(b);
    int rc = Res_ok;
    for (uint32_t c = first; c <= last && rc == Res_ok; c++) {
        const uint8_t *p = b + 4 + (c - first) * unit;
        ExcelCellValue v;
        cellInit(&v, Bytes_peekU16Le(p), Excel_valBlank);
        if (unit == 6)
            Excel_decodeRk(Bytes_peekU32Le(p + 2), &v);
        rc = putCell(st.sheet, &v, row, c);
    }
    return rc;
}

int readRow(SheetLoadState &st, const SheetRecord &rec)
{
    ExcelLoad *load = st.load;
    ExcelLoadSheet *sheet = st.sheet;
    ExcelWorkbook *wb = load->workbook;
    const uint8_t *b = rec.b;
    if (rec.n < 16)
        return Excel_errMalformed;
    uint32_t number = Bytes_peekU16Le(b);
    uint16_t options = Bytes_peekU16Le(b + 12);
    uint16_t xf = Bytes_peekU16Le(b + 14) & 0x0FFF;
    ExcelRow *r = static_cast<ExcelRow *>(Mem_calloc(1, sizeof(ExcelRow)));
    if (!r)
        return Res_noMemory;
    r->row = uint16_t(number);
    r->first = 0xFFFF;
    r->height = Bytes_peekU16Le(b + 6);
    r->xf = xf;
    r->options = options;
    // A row flagged as of the default height, or of a height not
    // marked as set by hand, grows to its content where it is
    // opened, a row's format applies to its empty cells, and a
    // hidden row (0x0020) or one of an outline level or collapsed
    // keeps its height and state: the writer reads the kept record
    // to save such a row the same way. A row of a height of its own
    // is kept too: past the cells the sheet holds (a row of empty
    // cells alone) the grid has no height for it.
    bool grows = (r->height & 0x8000) ||
                 (!(options & 0x0040) && uint32_t(r->height) << 16 != sheet->defaultRowHeight);
    bool ownHeight = uint32_t(r->height & 0x7FFF) << 16 != sheet->defaultRowHeight;
    if (biff8(load) && (grows || ownHeight || (options & 0x00B7))) {
        int rc = keepRecord(sheet, rec);
        if (rc != Res_ok) {
            Mem_free(r);
            return rc;
        }
    }
    int rc = Excel_rowsInsert(sheet, &r);
    if (rc != Res_ok) {
        Mem_free(r);
        return rc;
    }
    if ((options & 0x0080) && xf >= 16 && xf <= wb->xfCount) {
        // The row's empty cells take its format (option bit 0x0080,
        // whatever the row's height, outline or hidden bits say); they
        // are made when the sheet ends, so that rows of formats alone
        // past what the sheet holds cost no cells.
        ExcelRow *held = r ? r : Excel_rowsLookup(sheet->rows, sheet->rowCount, number);
        if (held) {
            held->formatXf = xf;
            held->formatColumns =
                uint16_t(std::min<uint32_t>(std::max<uint32_t>(Bytes_peekU16Le(b + 4), 10), 256));
        }
    }
    return Res_ok;
}

int readColumnInfo(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    if (n < 8)
        return Res_ok;
    ExcelColInfo *c = static_cast<ExcelColInfo *>(Mem_calloc(1, sizeof(ExcelColInfo)));
    if (!c)
        return Res_noMemory;
    c->first = Bytes_peekU16Le(b);
    c->last = Bytes_peekU16Le(b + 2);
    // A hidden column (option bit 0) takes no room; the writer
    // saves its width from the kept record.
    c->width = n >= 10 && (Bytes_peekU16Le(b + 8) & 1) ? 0 : Bytes_peekU16Le(b + 4);
    c->xf = Bytes_peekU16Le(b + 6);
    return Excel_sheetAddColInfo(st.sheet, c);
}

int readNote(SheetLoadState &st, const SheetRecord &rec)
{
    ExcelLoadSheet *sheet = st.sheet;
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    if (!biff8(st.load) || n < 8)
        return Res_ok;
    if (sheet->noteCount == sheet->noteCapacity) {
        uint32_t cap = sheet->noteCapacity ? sheet->noteCapacity * 2 : 16;
        ExcelNote *grown = cap > sheet->noteCount
                               ? static_cast<ExcelNote *>(
                                     Mem_realloc(sheet->notes, size_t(cap) * sizeof(ExcelNote)))
                               : nullptr;
        if (!grown)
            return Res_noMemory;
        sheet->notes = grown;
        sheet->noteCapacity = cap;
    }
    ExcelNote *notes = sheet->notes;
    ExcelNote &note = notes[sheet->noteCount++];
    note.row = Bytes_peekU16Le(b);
    note.column = Bytes_peekU16Le(b + 2);
    note.position = Ole_streamTell(st.load->stream) - n - 4;
    note.objectId = Bytes_peekU16Le(b + 6);
    return Res_ok;
}

int readMergedRanges(SheetLoadState &st, const SheetRecord &rec)
{
    ExcelLoadSheet *sheet = st.sheet;
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    if (n < 2)
        return Res_ok;
    uint32_t count = std::min<uint32_t>(Bytes_peekU16Le(b), (n - 2) / 8);
    if (!count)
        return Res_ok;
    ExcelRange *m = static_cast<ExcelRange *>(
        Mem_realloc(sheet->merged, (sheet->mergedCount + count) * sizeof(ExcelRange)));
    if (!m)
        return Res_noMemory;
    sheet->merged = m;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = b + 2 + 8 * i;
        ExcelRange &r = m[sheet->mergedCount++];
        r = {Bytes_peekU16Le(p), Bytes_peekU16Le(p + 2), Bytes_peekU16Le(p + 4),
             Bytes_peekU16Le(p + 6)};
        // The grid reaches a merged range as it reaches a cell
        // (within the sheet's 256 columns).
        if (r.firstRow <= r.lastRow && r.firstColumn <= r.lastColumn) {
            if (sheet->extent[0] < 0 || r.firstRow < sheet->extent[0])
                sheet->extent[0] = r.firstRow;
            sheet->extent[1] = std::max<int32_t>(sheet->extent[1], r.lastRow + 1);
            sheet->extent[2] = std::min<int32_t>(sheet->extent[2], r.firstColumn);
            sheet->extent[3] = std::max<int32_t>(sheet->extent[3], std::min(r.lastColumn + 1, 256));
        }
    }
    return Res_ok;
}

int readWindow2(SheetLoadState &st, const SheetRecord &rec)
{
    return Excel_parseWindow2(rec.b, rec.n, st.sheet);
}

int readObject(SheetLoadState &st, const SheetRecord &rec)
{
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    int added = 0;
    int rc = Excel_sheetAddObject(st.load, st.sheet, b, n, rec.bodyAt - 4, &added);
    // An object of the older kind (not opened by the common object
    // data 0x0015), outside any drawing, is kept for the writer to
    // copy: it has no drawing model to be written from. A chart
    // (type 5) is not: its substream would not follow it.
    bool older = n >= 6 && Bytes_peekU16Le(b) != 0x0015 && Bytes_peekU16Le(b + 4) != 5;
    if (rc == Res_ok && biff8(st.load) && older && !st.sheet->drawing[0])
        rc = keepRecord(st.sheet, rec);
    return rc;
}

int readDrawing(SheetLoadState &st, const SheetRecord &rec)
{
    if (!biff8(st.load))
        return Res_ok;
    int rc = RecList_append(&st.sheet->drawing[0], &st.sheet->drawing[1], RecList_appendAtEnd,
                            rec.h->type, rec.h->length, rec.bodyAt, nullptr);
    if (rc == Res_ok) {
        // A drawing that cannot be read leaves the sheet without
        // shapes; its cells load all the same.
        rc = ExcelDraw_readSheetDrawing(st.load, st.sheet, rec.b, rec.n);
        if (rc != Res_noMemory && rc != Res_stopRequested)
            rc = Res_ok;
    }
    return rc;
}

// Hands one sheet record, its body read, to the handler of its kind; a
// kind the reader does not take is passed over.
int readSheetRecord(SheetLoadState &st, const SheetRecord &rec)
{
    ExcelLoadSheet *sheet = st.sheet;
    const uint8_t *b = rec.b;
    uint32_t n = rec.n;
    uint16_t type = rec.h->type;
    switch (type) {
    case recNumber: return readNumberCell(st, rec);
    case recRk: return readRkCell(st, rec);
    case recBlank: return readBlankCell(st, rec);
    case recBoolErr: return readBoolErrCell(st, rec);
    case recLabelSst: return readSharedStringCell(st, rec);
    case recLabel: return readLabelCell(st, rec);
    case recRString: return readRichStringCell(st, rec);
    case recMulRk:
    case recMulBlank: return readMultipleCells(st, rec);
    case recRow: return readRow(st, rec);
    case recColInfo: return readColumnInfo(st, rec);
    case recDimensions:
    case 0x0000:
        // The declared extent is not taken on trust: a sheet may claim
        // every row and column while holding a few cells, and the cells
        // read make its extent.
        return Res_ok;
    case recHeader: return sheetText(st.load, b, n, &sheet->header);
    case recFooter: return sheetText(st.load, b, n, &sheet->footer);
    case recNote: return readNote(st, rec);
    case recLeftMargin:
    case recLeftMargin + 1:
    case recLeftMargin + 2:
    case recBottomMargin:
        // A record too short for a margin keeps the default one.
        (void)Excel_readMargin(b, n, &sheet->margins[type - recLeftMargin]);
        return Res_ok;
    case recDefColWidth:
        if (n >= 2)
            sheet->defaultColWidth = Bytes_peekU16Le(b);
        return Res_ok;
    case recStandardWidth:
        // The default width of the sheet's columns, the padding included,
        // as a column-information record gives a width; it takes precedence
        // over the default width in characters, wherever either stands.
        if (n >= 2)
            sheet->standardWidth = Bytes_peekU16Le(b);
        return Res_ok;
    case recDefRowHeight:
        if (n >= 4)
            sheet->defaultRowHeight = uint32_t(Bytes_peekU16Le(b + 2)) << 16;
        return Res_ok;
    case recMerged: return readMergedRanges(st, rec);
    case recWindow2: return readWindow2(st, rec);
    case recObj: return readObject(st, rec);
    case recTxo: {
        int attached = 0;
        return Excel_sheetAddText(st.load, sheet, b, n, rec.bodyAt - 4, &attached);
    }
    case recHlink: return keepHyperlink(st, rec);
    case recDrawing: return readDrawing(st, rec);
    default: return Res_ok;
    }
}

} // namespace

int Excel_parseWindow2(const uint8_t *body, uint32_t length, ExcelLoadSheet *sheet)
{
    if (!sheet || (!body && length))
        return Res_missingArgument;
    if (length >= 2)
        sheet->window2Options = Bytes_peekU16Le(body);
    if (length >= 6) {
        sheet->topRow = Bytes_peekU16Le(body + 2);
        sheet->leftColumn = Bytes_peekU16Le(body + 4);
    }
    if (length >= 10)
        sheet->gridColour = Bytes_peekU32Le(body + 6);
    return Res_ok;
}

int Excel_readSheet(ExcelLoad *load, ExcelLoadSheet *sheet)
{
    if (!load || !sheet)
        return Res_missingArgument;
    SheetLoadState st = {load, sheet, false, 0, 0};
    for (;;) {
        if (load->context)
            Task_yield(load->context);
        if (load->substreamEnd && Ole_streamTell(load->stream) >= load->substreamEnd) {
            // The next sheet entry's substream starts here: a sheet that
            // has not met its EOF by then ends as if it had, rather than
            // taking that substream's records for its own.
            postHyperlinks(load);
            return endSheet(load, sheet);
        }
        ExcelRecordHeader h;
        int rc = Excel_readRecordHeader(load->stream, &h);
        if (rc != Res_ok)
            return rc;
        if (h.type == recUserViewBegin || (st.inView && h.type != recEof)) {
            rc = skipCustomViewRecord(st, h);
            if (rc != Res_ok)
                return rc;
            continue;
        }
        st.inView = false;
        uint32_t bodyAt = Ole_streamTell(load->stream);
        if (biff8(load)) {
            rc = Excel_keepSheetRecord(sheet, &h, bodyAt);
            if (rc != Res_ok)
                return rc;
        }
        if (h.type == recSxView && biff8(load)) {
            rc = Excel_skipRecord(load->stream, &h);
            if (rc == Res_ok)
                rc = skipPivotBlock(load);
            if (rc != Res_ok)
                return rc;
            continue;
        }
        if (h.type == recFormula || h.type == recFormula4) {
            rc = Excel_Formula_readRecord(load, sheet, &h);
            if (rc != Res_ok)
                return rc;
            continue;
        }
        rc = readBody(load, &h);
        if (rc != Res_ok)
            return rc;
        SheetRecord rec = {&h, load->body, h.length, bodyAt};
        if (h.type == recEof) {
            if (biff8(load)) {
                rc = keepRecord(sheet, rec);
                if (rc != Res_ok)
                    return rc;
            }
            postHyperlinks(load);
            return endSheet(load, sheet);
        }
        rc = readSheetRecord(st, rec);
        if (rc != Res_ok)
            return rc;
    }
}

namespace {

// Marks the sheet entries whose BOF position an earlier entry already
// names: a workbook of many entries at one substream would otherwise read
// (and hold) that substream once for each. Gives each entry the position
// of the nearest other BOF after its own as the limit of its substream.
int markRepeatedSheets(ExcelLoad *load)
{
    struct At {
        uint32_t position, order;
    };
    uint32_t n = 0;
    for (const ExcelSheetEntry *e = load->sheets; e; e = e->next)
        n++;
    if (n < 2)
        return Res_ok;
    At *all = static_cast<At *>(Mem_malloc(size_t(n) * sizeof(At)));
    ExcelSheetEntry **entries =
        static_cast<ExcelSheetEntry **>(Mem_malloc(size_t(n) * sizeof(ExcelSheetEntry *)));
    if (!all || !entries) {
        Mem_free(all);
        Mem_free(entries);
        return Res_noMemory;
    }
    uint32_t i = 0;
    for (ExcelSheetEntry *e = load->sheets; e; e = e->next, i++) {
        all[i] = At{e->position, i};
        entries[i] = e;
    }
    std::sort(all, all + n, [](const At &a, const At &b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    });
    for (i = 1; i < n; i++)
        if (all[i].position == all[i - 1].position)
            entries[all[i].order]->repeated = 1;
    // Walking back, the nearest greater position is carried along.
    uint32_t after = 0;
    for (i = n; i-- > 0;) {
        if (i + 1 < n && all[i + 1].position != all[i].position)
            after = all[i + 1].position;
        entries[all[i].order]->limit = after;
    }
    Mem_free(all);
    Mem_free(entries);
    return Res_ok;
}

int readBof(ExcelLoad *load, ExcelBof *bof, int strict, ExcelRecordHeader *header = nullptr)
{
    ExcelRecordHeader local;
    ExcelRecordHeader &h = header ? *header : local;
    int rc = Excel_readRecordHeader(load->stream, &h);
    if (rc != Res_ok)
        return rc;
    if (h.type != recBof)
        return Excel_errMalformed;
    rc = readBody(load, &h);
    if (rc != Res_ok)
        return rc;
    rc = Excel_parseBof(load->body, h.length, bof);
    if (!strict && rc != Res_ok && rc != Excel_errMalformed)
        rc = Res_ok; // a sheet is read with the globals' version
    return rc;
}

// Reads the substream of each sheet entry in turn: worksheets into their
// cell stores, the others passed over (modules and macro sheets kept as
// extents). Each is bounded by the entry's limit.
int readSubstreams(ExcelLoad *load)
{
    ExcelBof bof{};
    int rc = Res_ok;
    for (ExcelSheetEntry *e = load->sheets; e; e = e->next) {
        if (e->repeated) {
            Excel_sheetDataFree(e->sheet);
            e->sheet = nullptr;
            continue;
        }
        rc = Ole_streamSeek(load->stream, e->position, 0);
        if (rc != Res_ok)
            return Excel_errMalformed;
        load->substreamEnd = e->limit;
        rc = readBof(load, &bof, 0);
        if (rc != Res_ok)
            return rc;
        if (bof.type != Excel_subWorksheet && e->sheet) {
            Excel_sheetDataFree(e->sheet);
            e->sheet = nullptr;
        }
        switch (bof.type) {
        case Excel_subWorksheet:
            if (!e->sheet) {
                e->sheet = Excel_loadSheetCreate();
                if (!e->sheet)
                    return Res_noMemory;
            }
            rc = Excel_readSheet(load, e->sheet);
            break;
        case Excel_subChart: {
            // A chart sheet has no cells: its substream is passed over here
            // and read by the chart reader when the pages are built, in the
            // sheets' order, so that its page comes after the pages of the
            // worksheets before it (and the cells-only reading needs no
            // document).
            ExcelExtent skipped;
            rc = Excel_skipSubstream(load, &skipped);
            if (rc == Res_ok && load->substreamCut)
                e->unclosed = 1;
            break;
        }
        case Excel_subModule:
        case Excel_subMacro: {
            ExcelExtent *x = static_cast<ExcelExtent *>(Mem_malloc(sizeof(ExcelExtent)));
            if (!x)
                return Res_noMemory;
            rc = Excel_skipSubstream(load, x);
            ExcelBookItem *item = nullptr;
            if (rc == Res_ok)
                rc = Excel_bookAddExtent(bof.type == Excel_subModule ? Excel_itemModule
                                                                     : Excel_itemMacroSheet,
                                         load->workbook, x, e->name, &item);
            if (rc != Res_ok)
                Mem_free(x);
            break;
        }
        case Excel_subWorkspace: break;
        default: {
            // A substream of a kind not read here (an embedded chart some
            // writers mark 0x8000, say) is passed over and its sheet left
            // out: the other sheets of the workbook still show.
            ExcelExtent skipped;
            rc = Excel_skipSubstream(load, &skipped);
            break;
        }
        }
        if (rc != Res_ok)
            return rc;
    }
    return Res_ok;
}

} // namespace

int Excel_readWorkbookStream(ExcelLoad *load, OleHandle *ole)
{
    if (!load || !ole)
        return Res_missingArgument;
    int rc = Ole_streamOpenByName(ole, &load->stream, 0, u"Workbook");
    bool book = rc == 3586; // the older stream name, of BIFF5 workbooks
    if (book)
        rc = Ole_streamOpenByName(ole, &load->stream, 0, u"Book");
    if (rc == 3586)
        return Excel_errNoStream;
    if (rc != Res_ok)
        return rc;
    if (!load->workbook) {
        rc = Excel_workbookCreate(&load->workbook);
        if (rc != Res_ok)
            return rc;
        Excel_Palette_setDefault(&load->workbook->palette);
        // The workbook keeps its own copy of where the document came from.
        if (load->doc) {
            rc = Edr_Doc_getUrl(load->doc, &load->workbook->url);
            if (rc != Res_ok)
                return rc;
        }
    }
    ExcelBof bof;
    ExcelRecordHeader bofHeader{};
    rc = readBof(load, &bof, 1, &bofHeader);
    if (rc == Excel_errVersion) {
        // A version word of neither kind (0x0580 from some writers): the
        // stream's own kind decides, BIFF5 in "Book", BIFF8 in "Workbook".
        bof.version = book ? Excel_biff5 : Excel_biff8;
        rc = Res_ok;
    }
    if (rc != Res_ok)
        return rc;
    if (bof.type != Excel_subGlobals)
        return Excel_errMalformed;
    load->version = bof.version;
    if (biff8(load)) {
        // The globals list starts with the BOF itself.
        rc = RecList_append(&load->workbook->recHead, &load->workbook->recTail, RecList_appendAtEnd,
                            bofHeader.type, bofHeader.length,
                            Ole_streamTell(load->stream) - bofHeader.length, nullptr);
        if (rc != Res_ok)
            return rc;
    }
    rc = Excel_addBuiltinFormats(load->context, load->workbook);
    if (rc == Res_ok)
        rc = Excel_readWorkbookGlobals(load);
    if (rc == Res_ok)
        rc = Excel_fontsToRules(load);
    if (rc == Res_ok)
        rc = markRepeatedSheets(load);
    if (rc != Res_ok)
        return rc;
    rc = readSubstreams(load);
    // Later reads (the chart pages, a save) are not bounded.
    load->substreamEnd = 0;
    if (rc != Res_ok)
        return rc;
    // The document reaches its workbook's words and pending updates
    // through the sheets' grid records.
    if (load->doc) {
        Edr_Doc_setGridFinder(load->doc, Excel_walkFindRecord, Excel_bookWord);
        Edr_Doc_setGridUpdates(load->doc, Excel_pendingUpdates);
    }
    return Res_ok;
}

int Excel_nodeEditable(Edr_Doc *, intptr_t, intptr_t *flag)
{
    *flag = 1;
    return Res_ok;
}

void Excel_loadFree(ExcelLoad *load)
{
    if (!load)
        return;
    while (ExcelSheetEntry *e = load->sheets) {
        load->sheets = e->next;
        Excel_sheetDataFree(e->sheet);
        Mem_free(e->name);
        Mem_free(e);
    }
    load->sheetCount = 0;
    ExcelDraw_free(load);
    Mem_free(load->body);
    load->body = nullptr;
    load->bodyCapacity = 0;
    Mem_free(load->linkPosts);
    load->linkPosts = nullptr;
    load->linkPostCount = 0;
    load->linkPostCapacity = 0;
    if (load->stream)
        // The stream was only read: closing unlinks it whatever it answers.
        (void)Ole_streamClose(&load->stream);
    Excel_rulesFree(load->fontRules, load->fontRules ? load->fontCount : 0);
    load->fontRules = nullptr;
    if (load->workbook) {
        // The font table belongs to the workbook record.
        load->fonts = nullptr;
        load->fontCount = load->fontCapacity = 0;
        Excel_workbookRelease(load->workbook);
        load->workbook = nullptr;
    } else {
        for (uint16_t i = 0; i < load->fontCount; i++)
            Mem_free(load->fonts[i]);
        Mem_free(load->fonts);
        load->fonts = nullptr;
        load->fontCount = load->fontCapacity = 0;
    }
}

uint32_t Excel_cellWidth(const ExcelLoadSheet *sheet, uint32_t row, uint32_t column)
{
    auto rawWidth = [sheet](uint32_t c) -> uint32_t {
        return sheet && c < sheet->colTableCount ? sheet->colWidths[c] : 2048u;
    };
    for (uint32_t i = 0; sheet && i < sheet->mergedCount; i++) {
        const ExcelRange &m = sheet->merged[i];
        if (row >= m.firstRow && row <= m.lastRow && column >= m.firstColumn &&
            column <= m.lastColumn) {
            uint32_t sum = 0;
            for (uint32_t c = m.firstColumn; c <= m.lastColumn; c++)
                sum += rawWidth(c);
            return sum;
        }
    }
    return rawWidth(column);
}

int Excel_cellDisplayText(const ExcelLoad *load, const ExcelLoadSheet *sheet,
                          const ExcelCellValue *value, uint32_t width, char16_t **out)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!load || !value || !load->workbook)
        return Res_missingArgument;
    const ExcelWorkbook *wb = load->workbook;
    Excel_FmtRequest r{};
    if (value->xf < wb->xfCount) {
        r.formatIndex = wb->xfs[value->xf].formatIndex;
        r.code = wb->xfs[value->xf].format;
        if (!r.code && r.formatIndex < wb->formatCount && wb->formats)
            r.code = wb->formats[r.formatIndex];
    }
    r.workbook = wb;
    r.flags = load->date1904 ? uint32_t(Excel_fmtDate1904) : 0u;
    // Zero values show unless the sheet's window hides them.
    if (!sheet || (sheet->window2Options & 0x0010))
        r.flags |= Excel_fmtShowZero;
    r.width = Excel_Fmt_columnChars(width);
    r.context = load->context;
    switch (value->kind) {
    case Excel_valBoolean:
        r.kind = Excel_fmtBoolean;
        r.value = &value->value.boolean;
        break;
    case Excel_valInteger:
        r.kind = Excel_fmtInteger;
        r.value = &value->value.integer;
        break;
    case Excel_valNumber:
        r.kind = Excel_fmtNumber;
        r.value = &value->value.number;
        break;
    case Excel_valError:
        r.kind = Excel_fmtError;
        r.value = value->value.error ? value->value.error : "";
        break;
    case Excel_valString:
        r.kind = Excel_fmtText;
        r.value = value->value.text.text ? value->value.text.text : u"";
        break;
    default:
        r.kind = Excel_fmtEmpty;
        r.value = nullptr;
        break;
    }
    return Excel_Fmt_formatValue(&r, out);
}
