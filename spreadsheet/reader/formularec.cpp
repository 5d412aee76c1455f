// FORMULA records and the records that follow them.
#include "spreadsheet/reader/formularec.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "spreadsheet/errortext.h"
#include "office/ole2/ole.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"

namespace {

enum : uint16_t {
    recString = 0x0207,
    recShrFmla = 0x04BC,
    recShrFmlaOld = 0x00BC,
    recArray = 0x0221,
    recTable = 0x0236,
    ptgExp = 0x01,
    ptgTbl = 0x02,
    ptgRef = 0x24,
    ptgArea = 0x25,
    ptgRefN = 0x2C,
    ptgAreaN = 0x2D,
};

constexpr int kBadToken = 0x6600;

// The copies of shared formulas' tokens a load makes for their cells, at
// most this many times the workbook stream's size plus the slack.
constexpr uint64_t sharedCopyFactor = 8;
constexpr uint64_t sharedCopySlack = uint64_t(1) << 20;

double rdDouble(const uint8_t *p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; i--)
        bits = (bits << 8) | p[i];
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// One row and column word pair made absolute (from) or moved (by).
void fixRef(uint8_t *row, uint8_t *col, int fromBase, uint32_t baseRow, uint32_t baseColumn,
            int32_t dRow, int32_t dColumn)
{
    uint16_t c = Bytes_peekU16Le(col);
    uint16_t r = Bytes_peekU16Le(row);
    if (c & 0x8000)
        r = fromBase ? uint16_t(baseRow + uint32_t(int32_t(int16_t(r))))
                     : uint16_t(int32_t(r) + dRow);
    uint8_t low = uint8_t(c & 0xFF);
    if (c & 0x4000)
        low = fromBase ? uint8_t(baseColumn + uint32_t(int32_t(int8_t(low))))
                       : uint8_t(int32_t(low) + dColumn);
    Bytes_putU16Le(row, r);
    Bytes_putU16Le(col, uint16_t((c & 0xFF00) | low));
}

int copyTokens(const uint8_t *src, uint32_t length, uint8_t **out)
{
    *out = static_cast<uint8_t *>(Mem_malloc(length ? length : 1));
    if (!*out)
        return Res_noMemory;
    if (length)
        memcpy(*out, src, length);
    return Res_ok;
}

// Re-bases every reference of a token string. 0 or 0x6600.
int rebaseAll(uint8_t *tokens, size_t length, uint32_t baseRow, uint32_t baseColumn, int32_t dRow,
              int32_t dColumn)
{
    size_t pos = 0;
    while (pos < length) {
        uint8_t id = 0;
        int rc = Excel_Ptg_nextRef(tokens, length, &pos, &id);
        if (rc != Res_ok)
            return rc;
        if (pos >= length || id == 0)
            return Res_ok;
        rc = Excel_Formula_rebase(tokens, length, &pos, baseRow, baseColumn, dRow, dColumn);
        if (rc != Res_ok)
            return rc;
    }
    return Res_ok;
}

int addFormula(ExcelLoadSheet *sheet, uint16_t row, uint16_t column, uint16_t options,
               uint8_t *tokens, uint32_t length, uint32_t extra)
{
    ExcelLoadFormula *f = static_cast<ExcelLoadFormula *>(Mem_calloc(1, sizeof(ExcelLoadFormula)));
    if (!f) {
        Mem_free(tokens);
        return Res_noMemory;
    }
    f->row = row;
    f->column = column;
    f->options = options;
    f->tokens = tokens;
    f->length = length;
    f->extra = extra;
    f->next = sheet->formulas;
    sheet->formulas = f;
    return Res_ok;
}

int readBodyInto(OleStream *stream, const ExcelRecordHeader *h, uint8_t **out)
{
    *out = static_cast<uint8_t *>(Mem_malloc(h->length ? h->length : 1));
    if (!*out)
        return Res_noMemory;
    int rc = h->length ? Ole_streamReadExact(stream, *out, h->length) : Res_ok;
    if (rc != Res_ok) {
        Mem_free(*out);
        *out = nullptr;
    }
    return rc;
}

} // namespace

int Excel_Formula_rebase(uint8_t *tokens, size_t length, size_t *pos, uint32_t baseRow,
                         uint32_t baseColumn, int32_t dRow, int32_t dColumn)
{
    size_t at = *pos;
    if (at >= length)
        return kBadToken;
    int32_t folded = Excel_Ptg_fold(tokens[at]);
    size_t size = folded == ptgRef || folded == ptgRefN     ? 5
                  : folded == ptgArea || folded == ptgAreaN ? 9
                                                            : 0;
    if (size == 0) {
        size_t s = 0;
        int rc = Excel_Ptg_tokenSize(tokens, length, at, &s);
        if (rc != Res_ok)
            return rc;
        *pos = at + s;
        return Res_ok;
    }
    if (length - at < size)
        return kBadToken;
    int fromBase = folded == ptgRefN || folded == ptgAreaN;
    uint8_t *t = tokens + at;
    if (fromBase)
        t[0] = uint8_t(t[0] - 8); // the same class of ptgRef or ptgArea
    if (size == 5) {
        fixRef(t + 1, t + 3, fromBase, baseRow, baseColumn, dRow, dColumn);
    } else {
        fixRef(t + 1, t + 5, fromBase, baseRow, baseColumn, dRow, dColumn);
        fixRef(t + 3, t + 7, fromBase, baseRow, baseColumn, dRow, dColumn);
    }
    *pos = at + size;
    return Res_ok;
}

namespace {

// A FORMULA record being read with the records that belong to it.
struct FormulaRead {
    ExcelLoad *load;
    ExcelLoadSheet *sheet;
    OleStream *stream;
    const uint8_t *b; // the FORMULA record's body
    uint32_t n;
    uint16_t row, column, options;
    uint32_t cce; // the length of the record's own tokens
    int biff8;
    int unsupported;
    uint8_t *tokens; // the cell's tokens, with the bytes that follow them
    uint32_t tokenLength, extraLength;
    ExcelRecordHeader next; // the record after the ones read so far
    int haveNext;
};

// The result the record holds: a number, or a flagged boolean, error,
// blank or text (whose text comes in a STRING record); *textResult for
// the last. False for a flagged result of another type: the 0xFFFF in its
// top two bytes makes the eight bytes a NaN, never a number the format
// stores, and the format knows no other result type, so the record is
// damaged (it is not shown as a blank cell, which would pass a result the
// file does not hold for an empty one).
bool cachedResult(const uint8_t *b, ExcelCellValue *v, int *textResult)
{
    if (Bytes_peekU16Le(b + 12) == 0xFFFF) {
        switch (b[6]) {
        case 0:
            *textResult = 1;
            v->kind = Excel_valBlank;
            break;
        case 1:
            v->kind = Excel_valBoolean;
            v->value.boolean = b[8];
            break;
        case 2:
            v->kind = Excel_valError;
            v->errorCode = b[8];
            v->value.error = Excel_errorText(b[8]);
            break;
        case 3: v->kind = Excel_valBlank; break; // empty text
        default: return false;
        }
    } else {
        v->kind = Excel_valNumber;
        v->value.number = rdDouble(b + 6);
    }
    return true;
}

// The slot of the shared-definition index where the anchor (row, column)
// is or would go.
uint32_t sharedSlot(const ExcelLoadSheet *sheet, uint32_t row, uint32_t column)
{
    const uint32_t mask = sheet->sharedSlots - 1;
    uint32_t h = (row << 8 ^ column) * 2654435761u;
    uint32_t i = (h ^ h >> 16) & mask;
    for (;;) {
        const ExcelSharedFormula *e = sheet->sharedIndex[i];
        if (!e || (e->range.firstRow == row && e->range.firstColumn == column))
            return i;
        i = (i + 1) & mask;
    }
}

// Puts a new SHRFMLA entry of the sheet's list in the index, in the place
// of an older one of the same anchor; the table doubles when three
// quarters full. 0; 1.
int indexSharedDefinition(ExcelLoadSheet *sheet, ExcelSharedFormula *sf)
{
    if ((uint64_t(sheet->sharedIndexed) + 1) * 4 > uint64_t(sheet->sharedSlots) * 3) {
        const uint32_t slots = sheet->sharedSlots ? sheet->sharedSlots * 2 : 64;
        ExcelSharedFormula **grown =
            static_cast<ExcelSharedFormula **>(Mem_calloc(slots, sizeof(ExcelSharedFormula *)));
        if (!grown)
            return Res_noMemory;
        ExcelSharedFormula **old = sheet->sharedIndex;
        const uint32_t oldSlots = sheet->sharedSlots;
        sheet->sharedIndex = grown;
        sheet->sharedSlots = slots;
        for (uint32_t i = 0; i < oldSlots; i++)
            if (old[i])
                grown[sharedSlot(sheet, old[i]->range.firstRow, old[i]->range.firstColumn)] =
                    old[i];
        Mem_free(old);
    }
    ExcelSharedFormula **slot =
        &sheet->sharedIndex[sharedSlot(sheet, sf->range.firstRow, sf->range.firstColumn)];
    if (!*slot)
        sheet->sharedIndexed++;
    *slot = sf;
    return Res_ok;
}

// A SHRFMLA record after the first cell of a shared formula: its tokens,
// rebased to that cell, are the cell's and are kept for the other cells.
int readSharedDefinition(FormulaRead &f)
{
    OleStream *stream = f.stream;
    const ExcelRecordHeader &next = f.next;
    uint8_t *s = nullptr;
    int rc = readBodyInto(stream, &next, &s);
    if (rc == Res_ok && f.biff8) {
        uint32_t sc = next.length >= 10 ? Bytes_peekU16Le(s + 8) : 0;
        if (next.length < 10 || sc > uint32_t(next.length - 10)) {
            f.unsupported = 1;
        } else {
            // The bytes after the tokens (array constants' values)
            // stay with them.
            uint32_t se = uint32_t(next.length - 10) - sc;
            rc = copyTokens(s + 10, sc + se, &f.tokens);
            if (rc == Res_ok && rebaseAll(f.tokens, sc, f.row, f.column, 0, 0) != Res_ok) {
                f.unsupported = 1;
                Mem_free(f.tokens);
                f.tokens = nullptr;
            }
            if (rc == Res_ok && f.tokens) {
                ExcelSharedFormula *sf =
                    static_cast<ExcelSharedFormula *>(Mem_calloc(1, sizeof(ExcelSharedFormula)));
                uint8_t *copy = nullptr;
                if (!sf || copyTokens(f.tokens, sc + se, &copy) != Res_ok) {
                    Mem_free(sf);
                    rc = Res_noMemory;
                } else {
                    sf->type = recShrFmla;
                    sf->range = {Bytes_peekU16Le(s), Bytes_peekU16Le(s + 2), s[4], s[5]};
                    // The definition is kept for the cell that read it.
                    sf->range.firstRow = f.row;
                    sf->range.firstColumn = f.column;
                    sf->tokens = copy;
                    sf->length = sc;
                    sf->extra = se;
                    sf->next = f.sheet->shared;
                    f.sheet->shared = sf;
                    f.tokenLength = sc;
                    f.extraLength = se;
                    rc = indexSharedDefinition(f.sheet, sf);
                }
            }
        }
    }
    Mem_free(s);
    f.haveNext = rc == Res_ok && Excel_readRecordHeader(stream, &f.next) == Res_ok;
    return rc;
}

// A member of a shared formula defined at (exp row, exp column): the
// definition's tokens moved by the distance from it.
int useSharedFormula(FormulaRead &f)
{
    const uint8_t *b = f.b;
    uint16_t er = Bytes_peekU16Le(b + 23), ec = Bytes_peekU16Le(b + 25);
    ExcelSharedFormula *sf =
        f.sheet->sharedSlots ? f.sheet->sharedIndex[sharedSlot(f.sheet, er, ec)] : nullptr;
    if (!sf) {
        f.unsupported = 1;
        return Res_ok;
    }
    // Every cell of a shared formula gets a copy of the definition's
    // tokens, up to a record's size of them for the few bytes of the
    // cell's own record: a small file of many cells naming one long
    // definition would hold hundreds of times its size in copies. Copies
    // past sharedCopyFactor times the stream's size (and a MiB) are not
    // made; those cells keep their cached results and lose the formula,
    // as the workbook's note says.
    const uint64_t cost = uint64_t(sf->length) + sf->extra;
    const uint64_t budget = sharedCopyFactor * Ole_streamSize(f.stream) + sharedCopySlack;
    if (f.load->sharedCopied + cost > budget) {
        f.unsupported = 1;
        return Res_ok;
    }
    f.load->sharedCopied += cost;
    int rc = copyTokens(sf->tokens, sf->length + sf->extra, &f.tokens);
    if (rc == Res_ok) {
        f.tokenLength = sf->length;
        f.extraLength = sf->extra;
        if (rebaseAll(f.tokens, f.tokenLength, f.row, f.column, int32_t(f.row) - er,
                      int32_t(f.column) - ec) != Res_ok) {
            Mem_free(f.tokens);
            f.tokens = nullptr;
            f.unsupported = 1;
        }
    }
    return rc;
}

// An ARRAY or TABLE record after the formula is kept whole on the sheet.
int readArrayOrTable(FormulaRead &f)
{
    const ExcelRecordHeader &next = f.next;
    uint8_t *s = nullptr;
    int rc = readBodyInto(f.stream, &next, &s);
    if (rc == Res_ok && f.biff8) {
        ExcelSharedFormula *sf =
            static_cast<ExcelSharedFormula *>(Mem_calloc(1, sizeof(ExcelSharedFormula)));
        if (!sf) {
            rc = Res_noMemory;
        } else {
            sf->type = next.type;
            if (next.length >= 6)
                sf->range = {Bytes_peekU16Le(s), Bytes_peekU16Le(s + 2), s[4], s[5]};
            sf->tokens = s;
            sf->length = next.length;
            s = nullptr;
            sf->next = f.sheet->shared;
            f.sheet->shared = sf;
        }
    }
    Mem_free(s);
    f.haveNext = rc == Res_ok && Excel_readRecordHeader(f.stream, &f.next) == Res_ok;
    return rc;
}

// The tokens and what follows them in the record, when no shared formula
// gave the cell its tokens.
int takeOwnTokens(FormulaRead &f)
{
    const uint8_t *b = f.b;
    const uint32_t n = f.n, cce = f.cce;
    if (n < 23 || cce > n - 22) {
        f.unsupported = 1;
        return Res_ok;
    }
    if (cce == 5 && b[22] == ptgExp && (f.options & 0x0008))
        return Res_ok;
    int rc = copyTokens(b + 22, n - 22, &f.tokens);
    f.tokenLength = cce;
    f.extraLength = n - 22 - cce;
    return rc;
}

// The text of a text result from the STRING record that follows (one other
// record may stand between).
int readStringResult(FormulaRead &f, ExcelCellValue *v)
{
    OleStream *stream = f.stream;
    int rc = Res_ok;
    if (f.haveNext && f.next.type != recString) {
        rc = Excel_skipRecord(stream, &f.next);
        f.haveNext = rc == Res_ok && Excel_readRecordHeader(stream, &f.next) == Res_ok;
    }
    if (rc == Res_ok && (!f.haveNext || f.next.type != recString))
        rc = Excel_errMalformed;
    if (rc == Res_ok) {
        ExcelBody body;
        rc = Excel_readContinue(stream, &f.next, &body);
        if (rc == Res_ok) {
            ExcelSstEntry e;
            int r = Excel_readRichString(&body, &e, f.biff8);
            if (r == Res_ok && e.text && e.text[0]) {
                v->kind = Excel_valString;
                v->value.text = e;
            } else if (r == Res_ok) {
                Mem_free(e.text);
                Mem_free(e.runs);
            } else if (r == Res_noMemory) {
                rc = r;
            }
            Excel_bodyFree(&body);
        }
    }
    f.haveNext = 0;
    return rc;
}

// The workbook's note names the first sheet that lost a formula.
int noteUnsupported(ExcelLoad *load, ExcelLoadSheet *sheet)
{
    sheet->unsupported = 1;
    // Once the note is made, a later lost formula adds nothing to it: the
    // sheet's place among the sheets is not looked for again (a sheet of
    // many lost formulas after thousands of sheets walked them all for
    // each formula).
    const ExcelWorkbook *book = load->workbook;
    for (uint32_t i = 0; book && i < book->noteCount; i++)
        if (book->notes[i].code == Excel_unsupportedFormula)
            return Res_ok;
    uint32_t index = 0;
    for (const ExcelSheetEntry *e = load->sheets; e && e->sheet != sheet; e = e->next)
        index++;
    return load->workbook ? Excel_bookNote(load->workbook, Excel_unsupportedFormula, index)
                          : int(Res_ok);
}

} // namespace

int Excel_Formula_readRecord(ExcelLoad *load, ExcelLoadSheet *sheet,
                             const ExcelRecordHeader *header)
{
    if (!load || !sheet || !header)
        return Res_missingArgument;
    OleStream *stream = load->stream;
    uint8_t *b = nullptr;
    int rc = readBodyInto(stream, header, &b);
    if (rc != Res_ok)
        return rc;
    uint32_t n = header->length;
    // The cached result and the option flags make a FORMULA record; one too
    // short for its tokens keeps its result and loses only the formula.
    if (n < 16) {
        Mem_free(b);
        return Excel_errMalformed;
    }
    FormulaRead f{};
    f.load = load;
    f.sheet = sheet;
    f.stream = stream;
    f.b = b;
    f.n = n;
    f.row = Bytes_peekU16Le(b);
    f.column = Bytes_peekU16Le(b + 2);
    ExcelCellValue v;
    memset(&v, 0, sizeof v);
    v.xf = Bytes_peekU16Le(b + 4);
    v.sst = -1;
    v.formula = 1;
    int textResult = 0;
    if (!cachedResult(b, &v, &textResult)) {
        Mem_free(b);
        return Excel_errMalformed;
    }
    f.options = Bytes_peekU16Le(b + 14);
    f.cce = n >= 22 ? Bytes_peekU16Le(b + 20) : 0;
    f.biff8 = load->version == Excel_biff8;
    const uint16_t options = f.options;

    // The records that belong to the formula.
    f.haveNext = Excel_readRecordHeader(stream, &f.next) == Res_ok;
    if (f.haveNext && (f.next.type == recShrFmla || f.next.type == recShrFmlaOld) &&
        (options & 0x0008))
        rc = readSharedDefinition(f);
    else if (f.haveNext && f.biff8 && f.cce == 5 && n >= 27 && b[22] == ptgExp &&
             (options & 0x0008))
        rc = useSharedFormula(f);
    if (rc == Res_ok && f.haveNext && (f.next.type == recArray || f.next.type == recTable))
        rc = readArrayOrTable(f);
    if (rc == Res_ok && f.biff8 && !f.tokens && !f.unsupported)
        rc = takeOwnTokens(f);
    Mem_free(b);
    f.b = nullptr;
    if (rc == Res_ok && textResult)
        rc = readStringResult(f, &v);
    else if (rc == Res_ok && f.haveNext)
        rc = Ole_streamSeek(stream, uint32_t(0) - 4u, 1);
    if (rc == Res_ok && f.unsupported)
        rc = noteUnsupported(load, sheet);
    if (rc != Res_ok) {
        Mem_free(f.tokens);
        Excel_cellValueFree(&v);
        return rc;
    }
    if (f.tokens) {
        rc = addFormula(sheet, f.row, f.column, options, f.tokens, f.tokenLength, f.extraLength);
        if (rc != Res_ok) {
            Excel_cellValueFree(&v);
            return rc;
        }
    }
    return Excel_putCell(sheet, &v, f.row, f.column);
}
