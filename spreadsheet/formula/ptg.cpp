// Formula tokens: sizes, the reference scanner, the area iterator and the
// 3-D reference tokens.
#include "spreadsheet/formula/ptg.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "office/pack/pack.h"

// Works out the byte length of formula tokens, scans a token string for cell and area references,
// walks the cells of an area row by row, reads and writes 3-D reference tokens, and converts a
// whole BIFF5 token string to the BIFF8 layout. Every id is first folded into 0x00-0x3F by
// Excel_Ptg_fold, and that index picks a fixed size from this table unless the token is a string,
// an extended token or an attribute, whose sizes depend on their own bytes. The area walk keeps
// its place in an Excel_AreaIter, so begin must run before next. Conversion makes two passes: the
// first rewrites each token and records where it lands, and the second patches the sub-expression
// size words from those offsets.
const uint8_t Excel_Ptg_size[64] = {
    1, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1, 1,  1, 1, // 0x00-0x0F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  2, 2,  3, 9, // 0x10-0x1F
    8, 3, 4, 5, 5, 9, 7, 7, 7, 3, 5, 9,  5, 9,  3, 3, // 0x20-0x2F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 7, 7, 11, 7, 11, 1, 1, // 0x30-0x3F
};

// Ids 0x60-0x7F drop 0x40 and ids 0x40-0x5F drop 0x20, so 0x64, 0x44 and 0x24 all fold to 0x24;
// ids from 0x80 up have no base id and give -1.
int32_t Excel_Ptg_fold(uint32_t id)
{
    if (id >= 0x80)
        return -1;
    if (id >= 0x60)
        return static_cast<int32_t>(id - 0x40);
    if (id >= 0x40)
        return static_cast<int32_t>(id - 0x20);
    return static_cast<int32_t>(id);
}

namespace {

// Only these attribute bytes have a known size rule; any other byte makes the whole token
// unreadable, so it is refused rather than given a wrong size.
bool attributeAccepted(uint8_t a)
{
    switch (a) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x08:
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x41: return true;
    default: return false;
    }
}

} // namespace

// The result counts the id byte too. *size stays 0 on any failure: an id that does not fold, a
// header that runs past length, or a token that would end beyond length.
int Excel_Ptg_tokenSize(const uint8_t *tokens, size_t length, size_t pos, size_t *size)
{
    *size = 0;
    if (!tokens || pos >= length)
        return Res_formulaBadToken;
    int32_t id = Excel_Ptg_fold(tokens[pos]);
    if (id < 0)
        return Res_formulaBadToken;
    size_t left = length - pos;
    size_t n;
    switch (id) {
    case Excel_ptgStr:
        // id, count, options, then count bytes or count 16-bit characters.
        if (left < 3)
            return Res_formulaBadToken;
        // A count of 4 with options bit 0 set gives 3 + 8 = 11 bytes; with the bit clear it gives
        // 7.
        n = 3 + size_t(tokens[pos + 1]) * ((tokens[pos + 2] & 1) ? 2 : 1);
        break;
    case Excel_ptgExtended:
        if (left < 2)
            return Res_formulaBadToken;
        // Subtype bytes 10 and 11 take 16 bytes; every other subtype takes 7.
        n = tokens[pos + 1] == 10 || tokens[pos + 1] == 11 ? 16 : 7;
        break;
    // The 4-byte header plus n + 1 two-byte offsets gives 6 + 2n, so a choose with count 3 takes
    // 12 bytes; every other accepted attribute takes 4.
    case Excel_ptgAttr:
        if (left < 4 || !attributeAccepted(tokens[pos + 1]))
            return Res_formulaBadToken;
        // choose: a count n and a jump table of n + 1 offsets.
        n = tokens[pos + 1] == Excel_attrChoose ? 6 + 2 * size_t(Bytes_peekU16Le(tokens + pos + 2))
                                                : 4;
        break;
    default: n = Excel_Ptg_size[id]; break;
    }
    // This applies to the table sizes as well, so the size returned never reaches past length.
    if (n > left)
        return Res_formulaBadToken;
    *size = n;
    return Res_ok;
}

// Reports the folded id of the next Ref, Area, RefN or AreaN token, in any id class, and leaves
// *pos on it without stepping over it, so the caller must skip it before the next call or it finds
// the same token again. At the end *pos becomes length and *id stays 0. A malformed token stops
// the scan with that token's error, with *pos left on it.
int Excel_Ptg_nextRef(const uint8_t *tokens, size_t length, size_t *pos, uint8_t *id)
{
    *id = 0;
    while (*pos < length) {
        int32_t folded = Excel_Ptg_fold(tokens[*pos]);
        size_t size;
        int rc = Excel_Ptg_tokenSize(tokens, length, *pos, &size);
        if (rc != Res_ok)
            return rc;
        if (folded == Excel_ptgRef || folded == Excel_ptgArea || folded == Excel_ptgRefN ||
            folded == Excel_ptgAreaN) {
            *id = static_cast<uint8_t>(folded);
            return Res_ok;
        }
        *pos += size;
    }
    *pos = length;
    return Res_ok;
}

// ------------------------------------------------------------ area walk

namespace {

// Unless the caller asks to stay on the token, *pos moves past the 9-byte area token, so the scan
// carries on after it; pos may be null.
void finish(Excel_AreaIter *iter, size_t *pos, int keepPosition)
{
    iter->more = 0;
    if (!keepPosition && pos)
        *pos += 9;
}

} // namespace

// Rows are read as 16-bit words, but columns only from the low byte of each column word, so
// relative flags in the high byte are left out. A bound larger than its partner gives a step of
// -1, so reversed areas are walked backward. The first cell is yielded at once.
void Excel_AreaIter_begin(Excel_AreaIter *iter, const uint8_t *tokens, size_t *pos,
                          int keepPosition, Excel_RefCell *cell)
{
    const uint8_t *op = tokens + *pos + 1;
    iter->firstRow = Bytes_peekU16Le(op);
    iter->lastRow = Bytes_peekU16Le(op + 2);
    iter->firstColumn = op[4];
    iter->lastColumn = op[6];
    iter->rowStep = iter->firstRow > iter->lastRow ? -1 : 1;
    iter->columnStep = iter->firstColumn > iter->lastColumn ? -1 : 1;
    iter->row = iter->firstRow;
    iter->column = iter->firstColumn;
    iter->more = 1;
    *cell = Excel_RefCell{iter->row, iter->column};
    // A one-cell area, such as rows 5-5 and columns 2-2, finishes here, so *pos may already be
    // advanced when begin returns.
    if (iter->row == iter->lastRow && iter->column == iter->lastColumn)
        finish(iter, pos, keepPosition);
}

// Cells come in row-major order: rows 1-2 and columns 3-4 give (1,3) from begin, then (1,4), (2,3)
// and (2,4), and the last one clears more. After that, each call repeats the final cell and leaves
// *pos alone.
void Excel_AreaIter_next(Excel_AreaIter *iter, Excel_RefCell *cell, size_t *pos, int keepPosition)
{
    if (!iter->more) {
        *cell = Excel_RefCell{iter->row, iter->column};
        return;
    }
    if (iter->column == iter->lastColumn) {
        iter->column = iter->firstColumn;
        iter->row = static_cast<uint16_t>(iter->row + iter->rowStep);
    } else {
        iter->column = static_cast<uint16_t>(iter->column + iter->columnStep);
    }
    *cell = Excel_RefCell{iter->row, iter->column};
    if (iter->row == iter->lastRow && iter->column == iter->lastColumn)
        finish(iter, pos, keepPosition);
}

// ------------------------------------------------------- 3-D references

int Excel_Ref3d_read(const uint8_t *tokens, size_t length, Excel_Ref3d *ref)
{
    // ref is zeroed first, so an id outside the 3-D range returns Res_ok with id 0. The layout is
    // the id, a 16-bit ixti, then two words (7 bytes) or four words (11 bytes).
    if (!ref || !tokens)
        return Res_nullInput;
    *ref = Excel_Ref3d{};
    if (length < 1)
        return Res_formulaBadToken;
    int32_t id = Excel_Ptg_fold(tokens[0]);
    if (id < Excel_ptgRef3d || id > Excel_ptgAreaErr3d)
        return Res_ok;
    bool area = id == Excel_ptgArea3d || id == Excel_ptgAreaErr3d;
    if (length < (area ? 11u : 7u))
        return Res_formulaBadToken;
    uint8_t tokenId;
    uint16_t ixti;
    int at = Pack_read(tokens, "cs", &tokenId, &ixti);
    ref->id = static_cast<uint8_t>(id);
    ref->ixti = ixti;
    if (area) {
        uint16_t firstRowField, lastRowField, firstColumnField, lastColumnField;
        Pack_read(tokens + at, "4s", &firstRowField, &lastRowField, &firstColumnField,
                  &lastColumnField);
        ref->firstRow = firstRowField;
        ref->lastRow = lastRowField;
        // Bits 0-13 hold the column, bit 14 the column-relative flag and bit 15 the row-relative
        // flag; 0xC005 is column 5 with both flags set.
        ref->firstColumn = firstColumnField & 0x3FFF;
        ref->firstColumnRelative = (firstColumnField >> 14) & 1;
        ref->firstRowRelative = (firstColumnField >> 15) & 1;
        ref->lastColumn = lastColumnField & 0x3FFF;
        ref->lastColumnRelative = (lastColumnField >> 14) & 1;
        ref->lastRowRelative = (lastColumnField >> 15) & 1;
    } else {
        uint16_t r, c;
        Pack_read(tokens + at, "2s", &r, &c);
        ref->firstRow = ref->lastRow = r;
        ref->firstColumn = ref->lastColumn = c & 0x3FFF;
        ref->firstColumnRelative = ref->lastColumnRelative = (c >> 14) & 1;
        ref->firstRowRelative = ref->lastRowRelative = (c >> 15) & 1;
    }
    return Res_ok;
}

// Writes 7 bytes for a single reference or 11 for an area and sets *written to that count. There
// is no capacity argument, so buffer needs room for 11. An id outside the 3-D range writes nothing
// and returns Res_ok with *written 0.
int Excel_Ref3d_write(const Excel_Ref3d *ref, uint8_t *buffer, size_t *written)
{
    if (written)
        *written = 0;
    if (!ref || !buffer || !written)
        return Res_missingArgument;
    if (ref->id < Excel_ptgRef3d || ref->id > Excel_ptgAreaErr3d)
        return Res_ok;
    // The column is masked to 14 bits so it cannot spill into the flags; column 5 with only the
    // column-relative flag gives 0x4005.
    auto columnWord = [](uint16_t column, uint8_t columnRelative, uint8_t rowRelative) {
        return uint32_t(column & 0x3FFF) | (columnRelative ? 0x4000u : 0) |
               (rowRelative ? 0x8000u : 0);
    };
    int n = Pack_write(buffer, "cs", uint32_t(ref->id), uint32_t(ref->ixti));
    if (ref->id == Excel_ptgArea3d || ref->id == Excel_ptgAreaErr3d)
        n += Pack_write(
            buffer + n, "4s", uint32_t(ref->firstRow), uint32_t(ref->lastRow),
            columnWord(ref->firstColumn, ref->firstColumnRelative, ref->firstRowRelative),
            columnWord(ref->lastColumn, ref->lastColumnRelative, ref->lastRowRelative));
    else
        n += Pack_write(
            buffer + n, "2s", uint32_t(ref->firstRow),
            columnWord(ref->firstColumn, ref->firstColumnRelative, ref->firstRowRelative));
    *written = static_cast<size_t>(n);
    return Res_ok;
}

// Rewrites the 18- or 21-byte BIFF5 token in place as the 7- or 11-byte BIFF8 token and sets
// *length to the new size. The external index is turned into a supbook through sheetMap, and then
// into an ixti through Excel_ExternSheet_find.
int Excel_Ref3d_fromBiff5(uint8_t *token, size_t *length, const Excel_SheetMap *sheetMap,
                          Excel_RefTables *tables)
{
    if (!token || !length || !tables)
        return Res_missingArgument;
    if (*length < 1)
        return Res_formulaBadToken;
    // A reference to a deleted sheet has the layout of the live one.
    int32_t id = Excel_Ptg_fold(token[0]);
    bool area = id == Excel_ptgArea3d || id == Excel_ptgAreaErr3d;
    if ((id != Excel_ptgRef3d && id != Excel_ptgRefErr3d && !area) || *length < (area ? 21u : 18u))
        return Res_formulaBadToken;
    int16_t ixals = static_cast<int16_t>(Bytes_peekU16Le(token + 1));
    int16_t firstSheet = static_cast<int16_t>(Bytes_peekU16Le(token + 11));
    int16_t lastSheet = static_cast<int16_t>(Bytes_peekU16Le(token + 13));
    uint32_t external;
    uint32_t first = 0, last = 0;
    // With ixals -3, external is 2 and the sheet words at offsets 11 and 13 are kept; with ixals
    // 3, external is also 2, but first and last stay 0.
    if (ixals < 0) {
        external = static_cast<uint32_t>(-int32_t(ixals)) - 1;
        first = static_cast<uint16_t>(firstSheet);
        last = static_cast<uint16_t>(lastSheet);
    } else {
        external = static_cast<uint32_t>(ixals) - 1;
    }
    uint32_t supbook = 0;
    // The first entry whose external matches wins; if none matches, or sheetMap is null, supbook
    // stays 0.
    for (uint32_t i = 0; sheetMap && i < sheetMap->count; i++) {
        if (sheetMap->entries[i].external == external) {
            supbook = sheetMap->entries[i].supbook;
            break;
        }
    }
    uint32_t ixti = 0;
    // A failure here returns before anything is written, so the token is left unchanged.
    int rc = Excel_ExternSheet_find(tables, static_cast<int32_t>(supbook), first, last, &ixti);
    if (rc != Res_ok)
        return rc;
    Excel_Ref3d ref{};
    ref.id = static_cast<uint8_t>(id);
    ref.ixti = static_cast<uint16_t>(ixti);
    // Row words: bits 0-13 the row, bit 14 column relative, bit 15 row
    // relative; columns are bytes.
    auto split = [](uint16_t word, uint16_t *row, uint8_t *columnRelative, uint8_t *rowRelative) {
        *row = word & 0x3FFF;
        *columnRelative = (word >> 14) & 1;
        *rowRelative = (word >> 15) & 1;
    };
    // Area: row words at 15 and 17, column bytes at 19 and 20, 21 bytes in all. Single reference:
    // a row word at 15 and a column byte at 17, 18 bytes.
    if (area) {
        uint16_t firstRowField, lastRowField;
        uint8_t firstColumnField, lastColumnField;
        Pack_read(token + 15, "2s2c", &firstRowField, &lastRowField, &firstColumnField,
                  &lastColumnField);
        split(firstRowField, &ref.firstRow, &ref.firstColumnRelative, &ref.firstRowRelative);
        split(lastRowField, &ref.lastRow, &ref.lastColumnRelative, &ref.lastRowRelative);
        ref.firstColumn = firstColumnField;
        ref.lastColumn = lastColumnField;
    } else {
        uint16_t r;
        uint8_t c;
        Pack_read(token + 15, "sc", &r, &c);
        split(r, &ref.firstRow, &ref.firstColumnRelative, &ref.firstRowRelative);
        ref.lastRow = ref.firstRow;
        ref.lastColumnRelative = ref.firstColumnRelative;
        ref.lastRowRelative = ref.firstRowRelative;
        ref.firstColumn = ref.lastColumn = c;
    }
    // Writing over the source bytes works because every field has already been copied into ref.
    return Excel_Ref3d_write(&ref, token, length);
}

// ------------------------------------------------ BIFF5 token strings

namespace {

// The size of the BIFF5 token at pos. The cell references, strings and
// 3-D references have layouts of their own; tokens whose layout is the
// same in both versions take the BIFF8 rules. Names, relative references
// and extended tokens have no conversion and are refused.
int olderTokenSize(const uint8_t *tokens, size_t length, size_t pos, size_t *size)
{
    *size = 0;
    // Relies on pos < length, which both loops in Excel_Tokens_fromOlderLayout keep.
    int32_t id = Excel_Ptg_fold(tokens[pos]);
    size_t left = length - pos;
    size_t n;
    switch (id) {
    case Excel_ptgStr:
        // id, count, then count 8-bit characters.
        if (left < 2)
            return Res_formulaBadToken;
        // A count of 4 takes 6 bytes here, and 7 once conversion adds the options byte.
        n = 2 + size_t(tokens[pos + 1]);
        break;
    // A reference is the id, a row word and a column byte; an area is the id, two row words and
    // two column bytes.
    case Excel_ptgRef:
    case Excel_ptgRefErr: n = 4; break;
    case Excel_ptgArea:
    case Excel_ptgAreaErr: n = 7; break;
    case Excel_ptgRef3d:
    case Excel_ptgRefErr3d: n = 18; break;
    case Excel_ptgArea3d:
    case Excel_ptgAreaErr3d: n = 21; break;
    case Excel_ptgExtended:
    case Excel_ptgName:
    case Excel_ptgNameX:
    case Excel_ptgRefN:
    case Excel_ptgAreaN: return Res_formulaBadToken;
    default: return Excel_Ptg_tokenSize(tokens, length, pos, size);
    }
    if (n > left)
        return Res_formulaBadToken;
    *size = n;
    return Res_ok;
}

// A BIFF5 row word (row in bits 0-13, column and row relative in bits 14
// and 15) and a column byte as the BIFF8 row and column word.
void putCell(uint8_t *out, uint16_t rowWord, uint8_t column)
{
    // Row word 0x8003 with column 2 becomes row word 3 and column word 0x8002.
    Bytes_putU16Le(out, rowWord & 0x3FFFu);
    Bytes_putU16Le(out + 2, uint32_t(column) | (rowWord & 0xC000u));
}

// Converts the BIFF5 token at in (size bytes) to out, which has room for
// it in either layout; sets *written.
int convertToken(const uint8_t *in, size_t size, uint8_t *out, size_t *written,
                 const Excel_SheetMap *sheetMap, Excel_RefTables *tables)
{
    // out must have room for the larger layout; *written can differ from size by growing one or
    // two bytes, or by shrinking for 3-D tokens.
    switch (Excel_Ptg_fold(in[0])) {
    case Excel_ptgStr:
        out[0] = in[0];
        out[1] = in[1];
        // The inserted options byte makes a string one byte longer than its source.
        out[2] = 0; // 8-bit characters
        memcpy(out + 3, in + 2, size - 2);
        *written = size + 1;
        return Res_ok;
    case Excel_ptgRef:
    case Excel_ptgRefErr:
        out[0] = in[0];
        putCell(out + 1, Bytes_peekU16Le(in + 1), in[3]);
        *written = 5;
        return Res_ok;
    case Excel_ptgArea:
    case Excel_ptgAreaErr: {
        uint16_t firstRow = Bytes_peekU16Le(in + 1), lastRow = Bytes_peekU16Le(in + 3);
        out[0] = in[0];
        Bytes_putU16Le(out + 1, firstRow & 0x3FFFu);
        Bytes_putU16Le(out + 3, lastRow & 0x3FFFu);
        // The relative flags move from each row word to its column word, as putCell does for a
        // single cell.
        Bytes_putU16Le(out + 5, uint32_t(in[5]) | (firstRow & 0xC000u));
        Bytes_putU16Le(out + 7, uint32_t(in[6]) | (lastRow & 0xC000u));
        *written = 9;
        return Res_ok;
    }
    case Excel_ptgRef3d:
    case Excel_ptgArea3d:
    case Excel_ptgRefErr3d:
    case Excel_ptgAreaErr3d:
        // Copying first lets Excel_Ref3d_fromBiff5 convert inside out, so out needs room for the
        // full 18 or 21 bytes even though 7 or 11 remain.
        memcpy(out, in, size);
        *written = size;
        return Excel_Ref3d_fromBiff5(out, written, sheetMap, tables);
    default:
        memcpy(out, in, size);
        *written = size;
        return Res_ok;
    }
}

// The offset of the size word of a token that carries the size of the
// sub-expression after it; 0 for other tokens.
size_t memSizeAt(uint8_t id)
{
    // A folded 0x26 token keeps its word at offset 5, after the id and four more bytes; the 0x29
    // group keeps it right after the id.
    switch (Excel_Ptg_fold(id)) {
    case 0x26:           // ptgMemArea
    case 0x27:           // ptgMemErr
    case 0x28: return 5; // ptgMemNoMem
    case 0x29:           // ptgMemFunc
    case 0x2E:           // ptgMemAreaN
    case 0x2F: return 1; // ptgMemNoMemN
    default: return 0;
    }
}

} // namespace

// On success *written is the output length; on any failure it stays 0. tables is required and
// sheetMap may be null.
int Excel_Tokens_fromOlderLayout(const uint8_t *tokens, size_t length, uint8_t *out,
                                 size_t capacity, size_t *written, const Excel_SheetMap *sheetMap,
                                 Excel_RefTables *tables)
{
    if (written)
        *written = 0;
    if (!tokens || !out || !written || !tables)
        return Res_missingArgument;
    // Where each token of the source starts in the output, to carry the
    // sizes of sub-expressions over; an offset that starts no token stays
    // unset.
    constexpr uint32_t unset = 0xFFFFFFFFu;
    // length + 1 entries, so a sub-expression that ends exactly at the end of the source still has
    // an output offset.
    uint32_t *at = static_cast<uint32_t *>(Mem_malloc((length + 1) * sizeof(uint32_t)));
    if (!at)
        return Res_noMemory;
    for (size_t i = 0; i <= length; i++)
        at[i] = unset;
    int rc = Res_ok;
    size_t pos = 0, n = 0;
    while (rc == Res_ok && pos < length) {
        size_t size = 0;
        rc = olderTokenSize(tokens, length, pos, &size);
        if (rc != Res_ok)
            break;
        // An area grows by two bytes (its column bytes become words), a
        // cell reference or a string by one; the 3-D references are
        // converted in place before they shrink.
        int32_t id = Excel_Ptg_fold(tokens[pos]);
        size_t grows = id == Excel_ptgArea || id == Excel_ptgAreaErr ? 2 : 1;
        // The check reserves the growth before converting, so a 7-byte area needs 9 bytes free;
        // when out is too small, the loop stops with an error.
        if (n + size + grows > capacity) {
            rc = Res_nullInput;
            break;
        }
        // Recorded before conversion so the second pass can map this source offset to its output
        // offset.
        at[pos] = uint32_t(n);
        size_t w = 0;
        rc = convertToken(tokens + pos, size, out + n, &w, sheetMap, tables);
        pos += size;
        n += w;
    }
    at[length] = uint32_t(n);
    // The sub-expression sizes follow the converted tokens they cover.
    for (pos = 0; rc == Res_ok && pos < length;) {
        size_t size = 0;
        rc = olderTokenSize(tokens, length, pos, &size);
        size_t word = rc == Res_ok ? memSizeAt(tokens[pos]) : 0;
        if (word) {
            // A token at 0 of size 7 with a word of 10 gives end 17; if no token started at 17,
            // the sizes do not line up and the string is refused.
            size_t end = pos + size + Bytes_peekU16Le(tokens + pos + word);
            if (end > length || at[end] == unset) {
                rc = Res_formulaBadToken;
                break;
            }
            // These tokens are copied unchanged, so at[pos] + size is where the token ends in out;
            // with at[pos] 4, size 7 and at[end] 30, the new word is 19.
            Bytes_putU16Le(out + at[pos] + word, at[end] - (at[pos] + uint32_t(size)));
        }
        pos += size;
    }
    // Freed on every path once allocated, including errors from either pass.
    Mem_free(at);
    if (rc == Res_ok)
        *written = n;
    return rc;
}
