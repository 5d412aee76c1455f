// The BIFF record stream: records, strings across CONTINUE records, the
// workbook globals, the worksheet records and the load-time cell store.
#include "spreadsheet/reader/biff.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/errortext.h"
#include "office/ole2/ole.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/format/palette.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/cellstyle.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/sheetobj.h"

namespace {

// Record type of CONTINUE, which carries the rest of a record body that did not fit in one record.
enum : uint16_t {
    recContinue = 0x003C,
};

// Moves the stream back over a header that was read but not wanted.
int pushBack(OleStream *stream)
{
    // The offset 0 - 4 wraps to the 32-bit pattern of -4. Passed with mode 1, the mode
    // Excel_skipRecord uses to step forward over a body, it moves back over the four header bytes
    // just read, so the next header read returns that record again.
    return Ole_streamSeek(stream, uint32_t(0) - 4u, 1);
}

// A copy of n 8-bit or 16-bit characters as UTF-16 text.
char16_t *widen(const uint8_t *p, uint32_t n, int wide)
{
    // Room for n + 1 units, so the copy always ends with a zero terminator. Wide input is read as
    // little-endian pairs, so p must hold 2n bytes when wide and n bytes otherwise.
    char16_t *t = static_cast<char16_t *>(Mem_malloc((size_t(n) + 1) * sizeof(char16_t)));
    if (!t)
        return nullptr;
    for (uint32_t i = 0; i < n; i++)
        t[i] = wide ? char16_t(Bytes_peekU16Le(p + 2 * i)) : char16_t(p[i]);
    t[n] = 0;
    return t;
}

// Frees the entry's owned text and runs and then zeroes the entry, so a second call frees nothing.
void sstEntryFree(ExcelSstEntry *e)
{
    Mem_free(e->text);
    Mem_free(e->runs);
    *e = ExcelSstEntry{};
}

void valueInit(ExcelCellValue *v, uint16_t xf, uint32_t kind)
{
    // The whole value is zeroed first so that no field carries over. An sst of -1 marks a value
    // not taken from the shared string table, and Excel_cellValueFree frees text only for such
    // values.
    memset(v, 0, sizeof *v);
    v->xf = xf;
    v->kind = kind;
    v->sst = -1;
}

} // namespace

// ------------------------------------------------------------------ records

int Excel_readRecordHeader(OleStream *stream, ExcelRecordHeader *out)
{
    if (!stream || !out)
        return Res_missingArgument;
    *out = ExcelRecordHeader{};
    // The header is the record type and the body length, two little-endian 16-bit words. *out is
    // zeroed first, so a failed read leaves no stale fields.
    uint8_t b[4];
    int rc = Ole_streamReadExact(stream, b, 4);
    if (rc != Res_ok)
        return rc;
    out->type = Bytes_peekU16Le(b);
    out->length = Bytes_peekU16Le(b + 2);
    return Res_ok;
}

// Reads the version and sheet-type words at the start of a BOF body. Only BIFF5 and BIFF8 are
// accepted; version 0x0680 gets its own error code, apart from every other unknown version.
int Excel_parseBof(const uint8_t *body, size_t length, ExcelBof *out)
{
    if (!body || !out)
        return Res_missingArgument;
    *out = ExcelBof{};
    if (length < 4)
        return Excel_errMalformed;
    out->version = Bytes_peekU16Le(body);
    out->type = Bytes_peekU16Le(body + 2);
    if (out->version == Excel_biff5 || out->version == Excel_biff8)
        return Res_ok;
    return out->version == 0x0680 ? Excel_errBiff4 : Excel_errVersion;
}

int Excel_skipRecord(OleStream *stream, const ExcelRecordHeader *header)
{
    if (!stream || !header)
        return Res_missingArgument;
    // An empty body needs no seek.
    if (header->length == 0)
        return Res_ok;
    return Ole_streamSeek(stream, header->length, 1);
}

void Excel_decodeRk(uint32_t rk, ExcelCellValue *value)
{
    // An RK value packs a number into 32 bits. Bit 1 set means the upper 30 bits are a signed
    // integer; bit 0 set means the value is divided by 100.
    if (rk & 2) {
        // The arithmetic shift keeps the sign. Example: rk 0x192 (402) has bit 1 set and bit 0
        // clear, so the result is the integer 402 >> 2 = 100.
        int32_t v = int32_t(rk) >> 2;
        if (!(rk & 1)) {
            value->kind = Excel_valInteger;
            value->value.integer = v;
        } else if (v >= 0 && v % 100 == 0) {
            value->kind = Excel_valInteger;
            value->value.integer = v / 100;
        } else {
            value->kind = Excel_valNumber;
            value->value.number = v / 100.0;
        }
        return;
    }
    // Otherwise the upper 30 bits, with both flag bits cleared, become the high half of an IEEE
    // double whose low 32 bits are zero.
    uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
    double d;
    memcpy(&d, &bits, sizeof d);
    value->kind = Excel_valNumber;
    value->value.number = (rk & 1) ? d / 100.0 : d;
}

int Excel_readContinue(OleStream *stream, const ExcelRecordHeader *header, ExcelBody *out)
{
    if (!stream || !header || !out)
        return Res_missingArgument;
    *out = ExcelBody{};
    // At least 16 bytes, so an empty first body still gets a buffer.
    uint32_t cap = std::max<uint32_t>(header->length, 16);
    out->data = static_cast<uint8_t *>(Mem_malloc(cap));
    if (!out->data)
        return Res_noMemory;
    int rc = header->length ? Ole_streamReadExact(stream, out->data, header->length) : Res_ok;
    out->size = header->length;
    uint32_t breakCap = 0;
    while (rc == Res_ok) {
        ExcelRecordHeader next;
        // A failed header read is taken as the end of the stream. The body read so far is kept and
        // rc stays 0.
        if (Excel_readRecordHeader(stream, &next) != Res_ok)
            break; // the stream ends: the body is complete
        if (next.type != recContinue) {
            // The header of the following non-CONTINUE record is pushed back, so the caller's next
            // header read returns it.
            rc = pushBack(stream);
            break;
        }
        if (out->size + next.length > cap) {
            // The capacity at least doubles. Example: cap 16, size 10 and a next length of 30 give
            // want = max(32, 40) = 40.
            uint32_t want = std::max(cap * 2, out->size + next.length);
            uint8_t *d = static_cast<uint8_t *>(Mem_realloc(out->data, want));
            if (!d) {
                rc = Res_noMemory;
                break;
            }
            out->data = d;
            cap = want;
        }
        // The break table grows to 8, then 16, 32 and so on.
        if (out->breakCount == breakCap) {
            uint32_t want = breakCap ? breakCap * 2 : 8;
            uint32_t *b =
                static_cast<uint32_t *>(Mem_realloc(out->breaks, want * sizeof(uint32_t)));
            if (!b) {
                rc = Res_noMemory;
                break;
            }
            out->breaks = b;
            breakCap = want;
        }
        // Each break is the body offset where a CONTINUE record's data starts. The offsets rise,
        // which the binary searches in segmentEnd and isBreak rely on.
        out->breaks[out->breakCount++] = out->size;
        if (next.length)
            rc = Ole_streamReadExact(stream, out->data + out->size, next.length);
        out->size += next.length;
    }
    // On any failure the partial body and its breaks are freed and *out is zeroed, so the caller
    // owns nothing unless 0 is returned.
    if (rc != Res_ok)
        Excel_bodyFree(out);
    return rc;
}

void Excel_bodyFree(ExcelBody *body)
{
    if (!body)
        return;
    Mem_free(body->data);
    Mem_free(body->breaks);
    *body = ExcelBody{};
}

namespace {

// Where the continued body holding pos ends (the next break, or the size).
uint32_t segmentEnd(const ExcelBody *b, uint32_t pos)
{
    const uint32_t *first = b->breaks;
    const uint32_t *end = first + b->breakCount;
    // upper_bound finds the first break after pos. Example: with breaks {100, 200} and size 250,
    // pos 50 gives 100, pos 100 gives 200 and pos 210 gives 250.
    const uint32_t *it = std::upper_bound(first, end, pos);
    return it == end ? b->size : *it;
}

int isBreak(const ExcelBody *b, uint32_t pos)
{
    // 1 only when pos is exactly where a CONTINUE record's data starts.
    return std::binary_search(b->breaks, b->breaks + b->breakCount, pos) ? 1 : 0;
}

} // namespace

int Excel_readRichString(ExcelBody *body, ExcelSstEntry *out, int biff8)
{
    if (!body || !out)
        return Res_missingArgument;
    *out = ExcelSstEntry{};
    uint32_t pos = body->pos;
    uint32_t size = body->size;
    const uint8_t *d = body->data;
    // The body must hold the 16-bit character count and, in BIFF8, the flags byte. size < pos is
    // tested first so that the subtraction cannot wrap.
    if (size < pos || size - pos < (biff8 ? 3u : 2u))
        return Excel_errMalformed;
    uint32_t count = Bytes_peekU16Le(d + pos);
    pos += 2;
    // Before BIFF8 there is no flags byte: the string has 8-bit characters, no runs and no extra
    // block. In BIFF8, bit 0 selects 16-bit characters, bit 3 means a run count follows and bit 2
    // means a 32-bit size of an extra block follows.
    uint8_t flags = biff8 ? d[pos++] : 0;
    uint32_t runCount = 0, extra = 0;
    if (flags & 8) {
        if (size - pos < 2)
            return Excel_errMalformed;
        runCount = Bytes_peekU16Le(d + pos);
        pos += 2;
    }
    if (flags & 4) {
        if (size - pos < 4)
            return Excel_errMalformed;
        // Only the low 16 bits of the extra size are used. The block itself is skipped after the
        // runs.
        extra = Bytes_peekU32Le(d + pos) & 0xFFFF;
        pos += 4;
    }
    char16_t *text = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
    if (!text)
        return Res_noMemory;
    int wide = flags & 1;
    uint32_t got = 0;
    while (got < count) {
        // In BIFF8 a string's characters may be split across CONTINUE records. Each new record
        // begins with a flags byte whose bit 0 sets the width of the characters that follow, and
        // that width may differ from the first part's.
        if (biff8 && isBreak(body, pos)) {
            // The characters continue in a new record, which starts with
            // its own flags byte.
            if (pos >= size) {
                Mem_free(text);
                return Excel_errMalformed;
            }
            wide = d[pos++] & 1;
        }
        // Characters are taken only up to the end of the current record's data, so no character is
        // read across a break. Example: count 5, 8-bit, pos 96 and a break at 100: four characters
        // are taken, then the flags byte at 100 is read and the fifth character is read at the new
        // width.
        uint32_t end = segmentEnd(body, pos);
        uint32_t unit = wide ? 2 : 1;
        uint32_t avail = (end - pos) / unit;
        // When no whole character is left before the break or the end of the data, the string is
        // cut short. This also stops the loop from spinning without progress.
        if (avail == 0) {
            Mem_free(text);
            return Excel_errMalformed;
        }
        uint32_t take = std::min(avail, count - got);
        for (uint32_t i = 0; i < take; i++)
            text[got + i] =
                wide ? char16_t(Bytes_peekU16Le(d + pos + 2 * i)) : char16_t(d[pos + i]);
        got += take;
        pos += take * unit;
    }
    // The buffer holds count + 1 units, so the text is always zero-terminated, and it is empty
    // when count is 0.
    text[count] = 0;
    ExcelRun *runs = nullptr;
    // Each run is 4 bytes: the 16-bit index of its first character and a 16-bit font index.
    if (runCount) {
        if (size - pos < 4 * runCount) {
            Mem_free(text);
            return Excel_errMalformed;
        }
        runs = static_cast<ExcelRun *>(Mem_malloc(runCount * sizeof(ExcelRun)));
        if (!runs) {
            Mem_free(text);
            return Res_noMemory;
        }
        for (uint32_t i = 0; i < runCount; i++) {
            runs[i].first = Bytes_peekU16Le(d + pos + 4 * i);
            runs[i].font = Bytes_peekU16Le(d + pos + 4 * i + 2);
        }
        pos += 4 * runCount;
    }
    if (size - pos < extra) {
        Mem_free(text);
        Mem_free(runs);
        return Excel_errMalformed;
    }
    pos += extra;
    // pos now lies past the string's runs and extra block, so the next call reads the next string.
    // The body position moves only on success.
    body->pos = pos;
    out->text = text;
    // The stored run count is 16-bit signed, so it is held to 0x7FFF, while the runs array keeps
    // all runCount entries.
    out->runCount = int16_t(std::min<uint32_t>(runCount, 0x7FFF));
    out->runs = runs;
    return Res_ok;
}

int Excel_readSheetName(const uint8_t *bytes, size_t *length, char16_t **name, uint32_t version)
{
    // *name is cleared before the argument checks, so the caller can free it on any return.
    if (name)
        *name = nullptr;
    if (!bytes || !length || !name)
        return Res_missingArgument;
    size_t have = *length;
    // The name starts with a one-byte character count; BIFF8 adds a flags byte whose bit 0 selects
    // 16-bit characters. *length comes in as the bytes available and goes out as the bytes used.
    // Example: BIFF8, count 3, wide: 2 + 6 = 8 bytes.
    size_t at = version == Excel_biff8 ? 2 : 1;
    if (have < at)
        return Excel_errMalformed;
    uint32_t n = bytes[0];
    int wide = version == Excel_biff8 ? bytes[1] & 1 : 0;
    if (have - at < size_t(n) << wide)
        return Excel_errMalformed;
    *name = widen(bytes + at, n, wide);
    if (!*name)
        return Res_noMemory;
    *length = at + (size_t(n) << wide);
    return Res_ok;
}

int Excel_parseBoundSheet(const uint8_t *body, size_t length, ExcelSheetEntry **out,
                          uint32_t version)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!body)
        return Res_missingArgument;
    if (length < 8)
        return Excel_errMalformed;
    // The body holds a 32-bit stream position, a visibility byte and a sheet-type byte, then the
    // name from offset 6.
    size_t n = length - 6;
    char16_t *name = nullptr;
    int rc = Excel_readSheetName(body + 6, &n, &name, version);
    if (rc != Res_ok)
        return rc;
    ExcelSheetEntry *e = static_cast<ExcelSheetEntry *>(Mem_calloc(1, sizeof(ExcelSheetEntry)));
    if (!e) {
        Mem_free(name);
        return Res_noMemory;
    }
    e->name = name;
    e->position = Bytes_peekU32Le(body);
    // Only the low two bits of the visibility byte are kept.
    e->visibility = body[4] & 3;
    e->type = body[5];
    *out = e;
    return Res_ok;
}

// ---------------------------------------------------------- load-time store

ExcelLoadSheet *Excel_loadSheetCreate()
{
    ExcelLoadSheet *s = static_cast<ExcelLoadSheet *>(Mem_calloc(1, sizeof(ExcelLoadSheet)));
    if (!s)
        return nullptr;
    s->margins[0] = s->margins[1] = 0.2;
    s->margins[2] = s->margins[3] = 0.3;
    // The extent is {first row, row end, first column, column end}, with exclusive ends. A first
    // row of -1 means no cell yet, and a first column of 0xFFFF lets the first cell's column lower
    // it; growExtent relies on both.
    s->extent[0] = -1;
    s->extent[1] = 0;
    s->extent[2] = 0xFFFF;
    s->extent[3] = 0;
    // The default row height is kept in 16.16, like the heights that biffRowHeight returns.
    s->defaultRowHeight = 255u << 16;
    s->defaultColWidth = 8;
    // Without a WINDOW2 record the sheet shows grid lines, headings and
    // zero values.
    s->window2Options = 0x00B6;
    // The row pointer block starts with room for 256 rows and a rowFront of 0 (zeroed by calloc).
    // All free room lies behind the rows until Excel_rowsInsert makes a new block.
    s->rows = static_cast<ExcelRow **>(Mem_malloc(256 * sizeof(ExcelRow *)));
    if (!s->rows) {
        Mem_free(s);
        return nullptr;
    }
    s->rowCapacity = 256;
    return s;
}

void Excel_cellValueFree(ExcelCellValue *value)
{
    if (!value)
        return;
    // A string value whose sst is negative owns its text and runs. A value with sst 0 or more is
    // left alone.
    if (value->kind == Excel_valString && value->sst < 0)
        sstEntryFree(&value->value.text);
    // The XF and the formula flag survive, and the slot becomes a blank cell of the same format.
    // Calling this twice on the same value frees nothing the second time.
    uint16_t xf = value->xf;
    uint8_t formula = value->formula;
    valueInit(value, xf, Excel_valBlank);
    value->formula = formula;
}

namespace {

void rowFree(ExcelRow *row)
{
    if (!row)
        return;
    // slots, not capacity, counts the initialised cells, so only those values are released before
    // the array.
    for (uint32_t i = 0; i < row->slots; i++)
        Excel_cellValueFree(&row->cells[i]);
    Mem_free(row->cells);
    Mem_free(row);
}

// The entries of a block of stray cells, right after its header.
ExcelStrayCell *strayEntries(ExcelStrayBlock *block)
{
    // The entries follow the header in the same allocation, so the header's size must keep them
    // aligned.
    static_assert(sizeof(ExcelStrayBlock) % alignof(ExcelStrayCell) == 0);
    return reinterpret_cast<ExcelStrayCell *>(block + 1);
}

// Frees the blocks the stray cells' entries came from.
void strayBlocksFree(ExcelLoadSheet *sheet)
{
    while (ExcelStrayBlock *b = sheet->strayBlocks) {
        sheet->strayBlocks = b->next;
        Mem_free(b);
    }
}

void straysFree(ExcelLoadSheet *sheet)
{
    // Only the values are released entry by entry. The entries themselves live in the blocks,
    // which are freed together afterwards.
    while (ExcelStrayCell *c = sheet->strays) {
        sheet->strays = c->next;
        Excel_cellValueFree(&c->value);
    }
    strayBlocksFree(sheet);
}

// The number of used columns of the extent (0 when nothing is used).
uint32_t extentColumns(const ExcelLoadSheet *s)
{
    // extent[3] is the exclusive column end, so it is the column count from 0. With no cell
    // placed, extent[3] (0) is not above extent[2] (0xFFFF), and the count is 0.
    return s->extent[3] > s->extent[2] ? uint32_t(s->extent[3]) : 0;
}

} // namespace

namespace {

// Gives the columns an entry names that no earlier entry named its XF.
void colXfApply(ExcelLoadSheet *sheet, const ExcelColInfo *info)
{
    // colNamed is a 256-bit set of columns that already have an XF, so the first entry naming a
    // column wins. Example: column 37 is bit 5 of word 1. Columns from 256 on are not held in the
    // table.
    for (uint32_t k = info->first; k <= info->last && k < 256; k++)
        if (!(sheet->colNamed[k >> 5] & (1u << (k & 31)))) {
            sheet->colNamed[k >> 5] |= 1u << (k & 31);
            sheet->colXf[k] = info->xf;
        }
}

// Makes the table of the columns' default XFs from the sheet's list.
bool colXfBuild(ExcelLoadSheet *sheet)
{
    // The table is built once; later calls return at once. On failure colXf stays null, and
    // Excel_colDefaultXf walks the list instead.
    if (sheet->colXf)
        return true;
    sheet->colXf = static_cast<uint16_t *>(Mem_malloc(256 * sizeof(uint16_t)));
    if (!sheet->colXf)
        return false;
    for (uint32_t i = 0; i < 256; i++)
        sheet->colXf[i] = Excel_defaultXf;
    // The whole list is applied in order, so the table agrees with the first-match walk in
    // Excel_colDefaultXf.
    memset(sheet->colNamed, 0, sizeof sheet->colNamed);
    for (const ExcelColInfo *i = sheet->colInfo; i; i = i->next)
        colXfApply(sheet, i);
    return true;
}

} // namespace

int Excel_sheetAddColInfo(ExcelLoadSheet *sheet, ExcelColInfo *info)
{
    // The entry is taken over in every case: it is freed on failure and linked into the list on
    // success.
    if (!sheet || !info) {
        Mem_free(info);
        return Res_missingArgument;
    }
    if (!colXfBuild(sheet)) {
        Mem_free(info);
        return Res_noMemory;
    }
    info->next = nullptr;
    // The tail is found once when the list was filled by other means.
    if (!sheet->colInfoTail || sheet->colInfoTail->next) {
        ExcelColInfo *t = sheet->colInfoTail ? sheet->colInfoTail : sheet->colInfo;
        while (t && t->next)
            t = t->next;
        sheet->colInfoTail = t;
    }
    // Appending keeps list order. Because colXfApply keeps the first entry for a column, a later
    // entry's XF reaches only the columns that no earlier entry named.
    if (sheet->colInfoTail)
        sheet->colInfoTail->next = info;
    else
        sheet->colInfo = info;
    sheet->colInfoTail = info;
    colXfApply(sheet, info);
    return Res_ok;
}

// The caller sets row->slots to the new count first and passes the old count as from; slots from
// through slots - 1 become filler cells. The array grows only when there is none or the slots
// outgrew the capacity. Example: capacity 4 and slots 5 give room = max(5, 8) = 8.
int Excel_rowGrow(ExcelLoadSheet *sheet, ExcelRow *row, uint32_t from)
{
    if (!sheet || !row)
        return Res_missingArgument;
    ExcelCellValue *c = row->cells;
    if (!c || row->slots > row->capacity) {
        // Room for at least twice the slots held before, so that a row
        // widened one column after another (cells written column by
        // column) is moved a few times rather than once per cell.
        uint32_t room =
            std::max<uint32_t>(row->slots, std::min<uint32_t>(2u * row->capacity, 0xFFFF));
        c = static_cast<ExcelCellValue *>(Mem_realloc(row->cells, room * sizeof(ExcelCellValue)));
        if (!c)
            return Res_noMemory;
        row->cells = c;
        row->capacity = uint16_t(room);
    }
    // The columns' formats from a table kept for the column records, not a
    // walk of the records per slot.
    colXfBuild(sheet);
    ExcelCellValue filler;
    valueInit(&filler, Excel_defaultXf, Excel_valFiller);
    filler.sst = 0;
    // Each new slot gets its column's default XF. The XF comes from the table for columns below
    // 256 when the table exists, and from a walk of the list otherwise.
    for (uint32_t i = from; i < row->slots; i++) {
        c[i] = filler;
        c[i].xf = sheet->colXf && i < 256 ? sheet->colXf[i] : Excel_colDefaultXf(sheet, i);
    }
    return Res_ok;
}

static void growExtent(ExcelLoadSheet *s, uint32_t row, uint32_t column)
{
    // The first row and first column only fall, and the ends only rise. Example: a first cell at
    // row 3, column 2 gives {3, 4, 2, 3}.
    if (s->extent[0] < 0 || int32_t(row) < s->extent[0])
        s->extent[0] = int32_t(row);
    if (int32_t(row) + 1 > s->extent[1])
        s->extent[1] = int32_t(row) + 1;
    if (int32_t(column) < s->extent[2])
        s->extent[2] = int32_t(column);
    if (int32_t(column) + 1 > s->extent[3])
        s->extent[3] = int32_t(column) + 1;
}

// The slot count a row gets when it must hold column: widened to the
// sheet's column count when the columns carry a format of their own.
static uint32_t wantedSlots(const ExcelLoadSheet *sheet, uint32_t column, uint32_t atLeast)
{
    // atLeast lets a row's first cell give the row the widest width seen so far. Example: column
    // 2, with 10 extent columns whose column 9 has its own XF, gives 10 slots.
    uint32_t n = std::max(column + 1, atLeast);
    uint32_t cols = extentColumns(sheet);
    if (cols > n && cols < 257 && Excel_colDefaultXf(sheet, cols - 1) != Excel_defaultXf)
        n = cols;
    return n;
}

int Excel_rowPutCell(ExcelLoadSheet *sheet, ExcelRow *row, ExcelCellValue *value, uint32_t column)
{
    if (!sheet || !row || !value)
        return Res_missingArgument;
    if (column > 0xFFFE) {
        // Beyond what a slot count can hold.
        Excel_cellValueFree(value);
        return Res_nullInput;
    }
    // An existing slot's value is released before it is overwritten, so the later value for a cell
    // wins.
    if (column < row->slots) {
        Excel_cellValueFree(&row->cells[column]);
    } else {
        uint32_t from = row->slots;
        // A row with no cells yet asks for at least the widest width seen, so rows share a width
        // instead of growing one slot at a time.
        uint32_t n = wantedSlots(sheet, column, row->cells ? 0 : sheet->widest);
        if (n > 0xFFFF)
            n = 0xFFFF;
        uint16_t old = row->slots;
        row->slots = uint16_t(n);
        // On failure slots returns to its old count, so the row never claims uninitialised slots.
        // The value is released, since the caller handed it over.
        if (Excel_rowGrow(sheet, row, from) != Res_ok) {
            row->slots = old;
            Excel_cellValueFree(value);
            return Res_noMemory;
        }
        // widest records only widths up to 256 columns.
        if (n > sheet->widest && n < 257)
            sheet->widest = n;
    }
    // The value is taken by struct copy: its text now belongs to the row, and the caller must not
    // free it.
    row->cells[column] = *value;
    // first tracks the lowest column that holds a placed cell; 0xFFFF means none.
    if (column < row->first)
        row->first = uint16_t(column);
    return Res_ok;
}

// A lower bound over rows sorted by rising row number: the index of the row, or the index where it
// would be inserted. Example: with rows {2, 5, 9}, row 5 gives 1, row 6 gives 2 and row 10 gives
// 3.
uint32_t Excel_rowsIndex(ExcelRow *const *rows, uint32_t count, uint32_t row)
{
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (rows[mid]->row < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

ExcelRow *rowCreate(uint32_t number, uint16_t height, uint16_t xf, uint16_t options)
{
    ExcelRow *r = static_cast<ExcelRow *>(Mem_calloc(1, sizeof(ExcelRow)));
    if (!r)
        return nullptr;
    r->row = uint16_t(number);
    r->first = 0xFFFF;
    r->height = height;
    r->xf = xf;
    r->options = options;
    return r;
}

} // namespace

ExcelRow *Excel_rowsLookup(ExcelRow **rows, uint32_t count, uint32_t row)
{
    if (!rows)
        return nullptr;
    uint32_t i = Excel_rowsIndex(rows, count, row);
    return i < count && rows[i]->row == row ? rows[i] : nullptr;
}

int Excel_rowsInsert(ExcelLoadSheet *sheet, ExcelRow **row)
{
    if (!sheet || !row || !*row)
        return Res_missingArgument;
    uint32_t i = Excel_rowsIndex(sheet->rows, sheet->rowCount, (*row)->row);
    // A row number that is already present keeps the old row. The new row is freed and *row is
    // nulled, so the caller must not use it afterwards.
    if (i < sheet->rowCount && sheet->rows[i]->row == (*row)->row) {
        rowFree(*row);
        *row = nullptr;
        return Res_ok;
    }
    // The rows on the shorter side of the new one move, into the free room
    // on that side: rows read in rising or in falling order move none.
    uint32_t n = sheet->rowCount;
    // rows points into a block that has rowFront free entries before it and back free entries
    // after it. Example: with n 10 and i 3, front is true, and three pointers move one place left
    // into the front room.
    bool front = i < n - i;
    uint32_t back = sheet->rowCapacity - sheet->rowFront - n;
    if (front ? sheet->rowFront == 0 : back == 0) {
        // A new block with free room on both sides, the rows in its middle.
        uint32_t cap = 2 * n + 256;
        ExcelRow **block = static_cast<ExcelRow **>(Mem_malloc(size_t(cap) * sizeof(ExcelRow *)));
        if (!block)
            return Res_noMemory;
        uint32_t lead = (cap - n) / 2;
        if (n)
            memcpy(block + lead, sheet->rows, n * sizeof(ExcelRow *));
        // The old block starts rowFront entries before rows.
        Mem_free(sheet->rows ? sheet->rows - sheet->rowFront : nullptr);
        sheet->rows = block + lead;
        sheet->rowFront = lead;
        sheet->rowCapacity = cap;
    }
    if (front) {
        // Moving the first i pointers one place down opens slot i at the front; rows and rowFront
        // both step down.
        memmove(sheet->rows - 1, sheet->rows, i * sizeof(ExcelRow *));
        sheet->rows--;
        sheet->rowFront--;
    } else {
        memmove(sheet->rows + i + 1, sheet->rows + i, (n - i) * sizeof(ExcelRow *));
    }
    sheet->rows[i] = *row;
    sheet->rowCount++;
    return Res_ok;
}

uint16_t Excel_sheetDefaultWidth(const ExcelLoadSheet *sheet)
{
    if (!sheet)
        return uint16_t(Excel_defaultRawWidth);
    // An explicit standard width is used as given. Otherwise the default width is shifted left by
    // 8 and held to 16 bits. Example: 8 gives 2048.
    if (sheet->standardWidth)
        return sheet->standardWidth;
    return uint16_t(std::min<uint32_t>(uint32_t(sheet->defaultColWidth) << 8, 0xFFFF));
}

uint16_t Excel_colDefaultXf(const ExcelLoadSheet *sheet, uint32_t column)
{
    // Columns below 256 read the table when it exists. Other columns, or every column when the
    // table could not be made, take the first list entry whose range holds the column.
    if (sheet && sheet->colXf && column < 256)
        return sheet->colXf[column];
    for (const ExcelColInfo *c = sheet ? sheet->colInfo : nullptr; c; c = c->next)
        if (column >= c->first && column <= c->last)
            return c->xf;
    return Excel_defaultXf;
}

int Excel_putCell(ExcelLoadSheet *sheet, ExcelCellValue *value, uint32_t row, uint32_t column)
{
    if (!sheet || !value)
        return Res_missingArgument;
    // A cell outside the format's grid (65536 rows, columns 0 to 255) is
    // skipped: a damaged column number would otherwise widen every row of
    // the sheet to it. The sheet remembers it, so that the user is told.
    if (row > 0xFFFF || column > 0xFF) {
        sheet->outsideGrid = 1;
        Excel_cellValueFree(value);
        return Res_ok;
    }
    // The extent grows before the row is looked up, so cells waiting in the stray list still count
    // toward it.
    growExtent(sheet, row, column);
    // lastRow caches the row written last, so a run of cells in one row skips the binary search.
    ExcelRow *r = sheet->lastRow && sheet->lastRow->row == row
                      ? sheet->lastRow
                      : Excel_rowsLookup(sheet->rows, sheet->rowCount, row);
    if (r) {
        sheet->lastRow = r;
        return Excel_rowPutCell(sheet, r, value, column);
    }
    // A new block when the last is full, twice its size up to 4096
    // entries.
    ExcelStrayBlock *block = sheet->strayBlocks;
    if (!block || block->used == block->capacity) {
        // Blocks hold 64 entries, then 128, 256 and so on up to 4096. Each new block is pushed in
        // front of the previous one.
        uint32_t cap = block ? std::min<uint32_t>(2 * block->capacity, 4096) : 64;
        ExcelStrayBlock *b = static_cast<ExcelStrayBlock *>(
            Mem_malloc(sizeof(ExcelStrayBlock) + size_t(cap) * sizeof(ExcelStrayCell)));
        if (!b) {
            Excel_cellValueFree(value);
            return Res_noMemory;
        }
        b->next = block;
        b->used = 0;
        b->capacity = cap;
        sheet->strayBlocks = block = b;
    }
    // A cell whose row has no record yet waits in the stray list. It is pushed on the head, so the
    // list runs newest first.
    ExcelStrayCell *s = &strayEntries(block)[block->used++];
    s->row = uint16_t(row);
    s->column = uint16_t(column);
    s->value = *value;
    s->next = sheet->strays;
    sheet->strays = s;
    return Res_ok;
}

int Excel_placeStrayCells(ExcelLoadSheet *sheet)
{
    if (!sheet)
        return Res_missingArgument;
    // The list is newest first: place oldest first so that a later value
    // for the same cell wins.
    ExcelStrayCell *rev = nullptr;
    while (ExcelStrayCell *c = sheet->strays) {
        sheet->strays = c->next;
        c->next = rev;
        rev = c;
    }
    sheet->strays = rev;
    int rc = Res_ok;
    while (ExcelStrayCell *c = sheet->strays) {
        sheet->strays = c->next;
        // Once rc is non-zero, the remaining entries' values are only released.
        if (rc == Res_ok) {
            ExcelRow *r = Excel_rowsLookup(sheet->rows, sheet->rowCount, c->row);
            if (!r) {
                // A row made for stray cells gets the whole part of the default height with the
                // 0x8000 flag set. biffRowHeight turns this back into that height, with the
                // fraction dropped.
                r = rowCreate(c->row, 0x8000 | uint16_t(sheet->defaultRowHeight >> 16),
                              Excel_defaultXf, 0);
                rc = r ? Excel_rowsInsert(sheet, &r) : Res_noMemory;
                if (rc != Res_ok)
                    rowFree(r);
            }
            if (rc == Res_ok) {
                // Excel_rowPutCell takes the value over whether it succeeds or fails, so continue
                // skips the release below.
                rc = Excel_rowPutCell(sheet, r, &c->value, c->column);
                continue;
            }
        }
        Excel_cellValueFree(&c->value);
    }
    // The entries go with their blocks, all at once.
    strayBlocksFree(sheet);
    // lastRow is cleared, so the next Excel_putCell looks its row up again.
    sheet->lastRow = nullptr;
    return rc;
}

namespace {

// The height of a row read from its ROW record (16.16 twentieths of a
// point).
uint32_t biffRowHeight(const ExcelLoadSheet *sheet, const ExcelRow *row)
{
    // A hidden row takes no room. A row flagged as of the default height
    // still has its own height where it gives one, as it is opened
    // elsewhere; of height 0 it is of the sheet's default height.
    if (row->options & 0x0020)
        return 0;
    // The low 15 bits are the height and 0x8000 is the flag. Example: 0x012C gives 300 << 16;
    // 0x8000 gives the sheet's default height.
    uint32_t own = row->height & 0x7FFFu;
    if ((row->height & 0x8000) && own == 0)
        return sheet->defaultRowHeight;
    return own << 16;
}

} // namespace

int Excel_finishSheet(ExcelLoadSheet *sheet)
{
    if (!sheet)
        return Res_missingArgument;
    // rows is the extent's row end and cols its column count. Nothing is built when either is 0 or
    // when no row was read.
    uint32_t rows = sheet->extent[1] > 0 ? uint32_t(sheet->extent[1]) : 0;
    uint32_t cols = extentColumns(sheet);
    if (rows == 0 || cols == 0 || sheet->rowCount == 0)
        return Res_ok;
    // Rows are sorted, so every row at or past the extent's end sits at the tail.
    while (sheet->rowCount && sheet->rows[sheet->rowCount - 1]->row >= rows)
        rowFree(sheet->rows[--sheet->rowCount]);
    sheet->lastRow = nullptr;
    // A row without cells is a row of the columns' own formats; where no
    // column has one it stays without slots (a missing slot reads as a
    // default cell), so that rows of heights alone cost no cells.
    bool columnFormats = false;
    // Empty rows get slots only when some column range that starts inside the extent carries a
    // non-default XF.
    for (const ExcelColInfo *c = sheet->colInfo; c && !columnFormats; c = c->next)
        columnFormats = c->xf != Excel_defaultXf && c->first < cols;
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        ExcelRow *r = sheet->rows[i];
        // An empty row gets cols filler slots. A row wider than cols has its extra slots released.
        if (r->slots == 0 && columnFormats) {
            r->slots = uint16_t(std::min<uint32_t>(cols, 0xFFFF));
            if (Excel_rowGrow(sheet, r, 0) != Res_ok) {
                r->slots = 0;
                return Res_noMemory;
            }
        } else if (r->slots > cols) {
            for (uint32_t c = cols; c < r->slots; c++)
                Excel_cellValueFree(&r->cells[c]);
            r->slots = uint16_t(cols);
        }
    }
    // One height per row up to the extent's end and one width per column. Defaults are set first,
    // then each read row's height and each column entry's width; a later entry overwrites an
    // earlier one for the same column.
    uint32_t *heights = static_cast<uint32_t *>(Mem_malloc(rows * sizeof(uint32_t)));
    uint16_t *widths = static_cast<uint16_t *>(Mem_malloc(cols * sizeof(uint16_t)));
    if (!heights || !widths) {
        Mem_free(heights);
        Mem_free(widths);
        return Res_noMemory;
    }
    for (uint32_t i = 0; i < rows; i++)
        heights[i] = sheet->defaultRowHeight;
    // Every row number here is below rows, since rows at or past it were dropped above.
    for (uint32_t i = 0; i < sheet->rowCount; i++)
        heights[sheet->rows[i]->row] = biffRowHeight(sheet, sheet->rows[i]);
    for (uint32_t i = 0; i < cols; i++)
        widths[i] = Excel_sheetDefaultWidth(sheet);
    for (const ExcelColInfo *c = sheet->colInfo; c; c = c->next)
        for (uint32_t k = c->first; k <= c->last && k < cols; k++)
            widths[k] = c->width;
    // Tables from an earlier call are replaced.
    Mem_free(sheet->rowHeights);
    Mem_free(sheet->colWidths);
    sheet->rowHeights = heights;
    sheet->colWidths = widths;
    sheet->rowTableCount = rows;
    sheet->colTableCount = cols;
    return Res_ok;
}

void Excel_trimSheet(ExcelLoadSheet *sheet, uint32_t rows, uint32_t columns)
{
    if (!sheet)
        return;
    // Rows at or past the limit are dropped from the tail, then each row is cut to the given
    // number of slots. first becomes 0xFFFF when every placed cell lay at or past the cut.
    while (sheet->rowCount && sheet->rows[sheet->rowCount - 1]->row >= rows)
        rowFree(sheet->rows[--sheet->rowCount]);
    sheet->lastRow = nullptr;
    for (uint32_t i = 0; i < sheet->rowCount; i++) {
        ExcelRow *r = sheet->rows[i];
        if (r->slots <= columns)
            continue;
        for (uint32_t c = columns; c < r->slots; c++)
            Excel_cellValueFree(&r->cells[c]);
        r->slots = uint16_t(columns);
        if (r->first >= columns)
            r->first = 0xFFFF;
    }
    // The extent's ends shrink to the cut but never grow.
    if (sheet->extent[1] > int32_t(rows))
        sheet->extent[1] = int32_t(rows);
    if (sheet->extent[3] > int32_t(columns))
        sheet->extent[3] = int32_t(columns);
    // The row heights stay: the grid may reach past the rows kept (shapes,
    // the least grid) and those rows keep the heights the sheet gave them.
    sheet->colTableCount = std::min(sheet->colTableCount, columns);
}

const ExcelCellValue *Excel_loadCellAt(const ExcelLoadSheet *sheet, uint32_t row, uint32_t column)
{
    if (!sheet)
        return nullptr;
    ExcelRow *r = Excel_rowsLookup(sheet->rows, sheet->rowCount, row);
    // Null when the row has no record or the column lies beyond its slots.
    return r && column < r->slots ? &r->cells[column] : nullptr;
}

void Excel_sheetDataFree(ExcelLoadSheet *sheet)
{
    if (!sheet)
        return;
    Mem_free(sheet->header);
    Mem_free(sheet->footer);
    for (uint32_t i = 0; i < sheet->rowCount; i++)
        rowFree(sheet->rows[i]);
    // The block is freed from its start, rowFront entries before rows.
    Mem_free(sheet->rows ? sheet->rows - sheet->rowFront : nullptr);
    // Stray cells that were never placed release their values, then their blocks.
    straysFree(sheet);
    while (ExcelColInfo *c = sheet->colInfo) {
        sheet->colInfo = c->next;
        Mem_free(c);
    }
    Mem_free(sheet->colXf);
    while (ExcelLoadFormula *f = sheet->formulas) {
        sheet->formulas = f->next;
        Mem_free(f->tokens);
        Mem_free(f);
    }
    Mem_free(sheet->sharedIndex);
    while (ExcelSharedFormula *f = sheet->shared) {
        sheet->shared = f->next;
        Mem_free(f->tokens);
        Mem_free(f);
    }
    Mem_free(sheet->rowHeights);
    Mem_free(sheet->colWidths);
    Mem_free(sheet->merged);
    Mem_free(sheet->notes);
    Excel_sheetKeptFree(sheet);
    Mem_free(sheet);
}
