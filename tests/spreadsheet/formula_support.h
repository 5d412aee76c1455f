// Test tooling for the formula evaluator: token strings built by hand and
// a sheet of cells held in the test, read through the context's reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "spreadsheet/formula/eval.h"

namespace ftok {

// Returns a one-byte string. Every token helper below builds its bytes from this.
inline std::string b(uint8_t v)
{
    return std::string(1, char(v));
}

// Writes a 16-bit value low byte first. For example, w(0x1234) gives the bytes 0x34 then 0x12.
inline std::string w(uint16_t v)
{
    return b(uint8_t(v & 0xFF)) + b(uint8_t(v >> 8));
}

inline std::string num(double d)
{
    // The double's bit pattern is copied into an integer so that it can be shifted out. memcpy
    // avoids reading the double through a pointer of another type.
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    std::string s = b(0x1F);
    // Bytes are taken by shifting, least significant first, so the eight bytes come out in the
    // same order on any host. The result is always nine bytes, the 0x1F id included.
    for (int i = 0; i < 8; i++)
        s += b(uint8_t(bits >> (8 * i)));
    return s;
}

// Three bytes: the id 0x1E, then v low byte first. For example, integer(1000) gives 1E E8 03.
inline std::string integer(uint16_t v)
{
    return b(0x1E) + w(v);
}

// Two bytes: the id 0x1D, then 1 for true or 0 for false.
inline std::string boolean(bool v)
{
    return b(0x1D) + b(v ? 1 : 0);
}

// An 8-bit string token.
inline std::string str(const std::string &s)
{
    // The count byte is the size cut to one byte. The third byte, 0, marks one byte per character,
    // and the characters follow unchanged.
    return b(0x17) + b(uint8_t(s.size())) + b(0) + s;
}

// A 16-bit string token.
inline std::string wstr(const std::u16string &s)
{
    // The flag byte 1 marks two bytes per character. The count is still the number of characters,
    // not bytes: u"ab" gives a count of 2 and four data bytes.
    std::string out = b(0x17) + b(uint8_t(s.size())) + b(1);
    for (char16_t c : s)
        out += w(uint16_t(c));
    return out;
}

// Five bytes: the id, the row as two bytes, then a column word. The column is in its low byte, and
// its top bits are 0xC000, the two bits the rebase test names rowRel and colRel. So ref(0, 0) is a
// fully relative A1.
inline std::string ref(uint16_t row, uint8_t col, uint8_t id = 0x44)
{
    return b(id) + w(row) + w(uint16_t(0xC000 | col));
}

// Nine bytes: both rows first, then both columns. Each column word carries the same 0xC000
// relative bits as in ref.
inline std::string area(uint16_t r0, uint8_t c0, uint16_t r1, uint8_t c1, uint8_t id = 0x25)
{
    return b(id) + w(r0) + w(r1) + w(uint16_t(0xC000 | c0)) + w(uint16_t(0xC000 | c1));
}

// Three bytes: the fixed-argument call id 0x41, then the function id low byte first. The argument
// count is not stored in the token.
inline std::string func(uint16_t id)
{
    return b(0x41) + w(id);
}

// Four bytes: the id 0x42, the argument count n, then the function id. ifThen uses this form for
// IF with n of 2 or 3.
inline std::string funcVar(uint8_t n, uint16_t id)
{
    return b(0x42) + b(n) + w(id);
}

// Four bytes: the attribute id 0x19, the attribute byte a, then a 16-bit data word.
inline std::string attr(uint8_t a, uint16_t data)
{
    return b(0x19) + b(a) + w(data);
}

// IF(cond, t[, f]) as a BIFF8 writer lays it out: the if attribute jumps
// over the true branch and the goto to the false branch; the goto lands on
// the IF call.
inline std::string ifThen(const std::string &cond, const std::string &t, const std::string &f)
{
    // The if attribute's data is t.size() + 4: the true branch plus the four-byte goto attribute
    // that follows it. With t = integer(1), which is three bytes, the data is 7.
    std::string out = cond + attr(0x02, uint16_t(t.size() + 4)) + t;
    if (f.empty())
        return out + attr(0x08, 3) + funcVar(2, 1);
    return out + attr(0x08, uint16_t(f.size() + 3)) + f + funcVar(3, 1);
}

// Single-byte operator tokens, built once. Being const at namespace scope, they have internal
// linkage, so each file that includes this header gets its own copies without clashing
// definitions.
const std::string opAdd = b(0x03), opSub = b(0x04), opMul = b(0x05), opDiv = b(0x06),
                  opPow = b(0x07), opConcat = b(0x08), opLt = b(0x09), opLe = b(0x0A),
                  opEq = b(0x0B), opGe = b(0x0C), opGt = b(0x0D), opNe = b(0x0E), opUplus = b(0x12),
                  opUminus = b(0x13), opPercent = b(0x14), opParen = b(0x15), opMissing = b(0x16);

} // namespace ftok

// Cells held by the test; read through Excel_FormulaContext::readCell.
struct FakeSheet {
    // Keyed by (row, column). The map's order is row-major, which next relies on to find the
    // following stored cell.
    std::map<std::pair<uint32_t, uint32_t>, Excel_FormulaCell> cells;
    // Text is kept apart from the cell record, and read points value.text into the string stored
    // here. That pointer stays valid only while this entry is left unchanged.
    std::map<std::pair<uint32_t, uint32_t>, std::u16string> texts;

    // Counts every read call, whether or not a cell is found, so a test can check how often the
    // evaluator looked at the sheet.
    uint64_t reads = 0; // calls of read

    static int read(void *data, uint32_t row, uint32_t column, Excel_FormulaCell *cell)
    {
        FakeSheet *s = static_cast<FakeSheet *>(data);
        s->reads++;
        *cell = Excel_FormulaCell{};
        auto it = s->cells.find({row, column});
        if (it == s->cells.end())
            return 0;
        *cell = it->second;
        // The text pointer is filled in at read time, from texts, rather than when the cell is
        // stored.
        if (cell->type == Excel_cellText)
            cell->value.text = s->texts[{row, column}].c_str();
        return 0;
    }
    // Where the sheet's cells are (Excel_CellNextFn).
    static bool next(void *data, uint32_t *row, uint32_t *column)
    {
        FakeSheet *s = static_cast<FakeSheet *>(data);
        // lower_bound gives the first stored cell at or after the given position in row-major
        // order. For example, with cells at (0,3) and (2,0), a call from (0,4) moves to (2,0) and
        // returns true. It returns false when no cell remains.
        auto it = s->cells.lower_bound({*row, *column});
        if (it == s->cells.end())
            return false;
        *row = it->first.first;
        *column = it->first.second;
        return true;
    }
    // Replaces whatever cell was at that position. The other setters below do the same.
    void number(uint32_t row, uint32_t col, double d, uint16_t format = 0)
    {
        Excel_FormulaCell c{};
        c.format = format;
        c.type = Excel_cellNumber;
        c.value.number = d;
        cells[{row, col}] = c;
    }
    void integer(uint32_t row, uint32_t col, int32_t v)
    {
        Excel_FormulaCell c{};
        c.type = Excel_cellInteger;
        c.value.integer = v;
        cells[{row, col}] = c;
    }
    void boolean(uint32_t row, uint32_t col, bool v)
    {
        Excel_FormulaCell c{};
        c.type = Excel_cellBoolean;
        c.value.boolean = v;
        cells[{row, col}] = c;
    }
    void text(uint32_t row, uint32_t col, const std::u16string &t)
    {
        Excel_FormulaCell c{};
        c.type = Excel_cellText;
        // value.text is left unset here; read fills it from texts.
        cells[{row, col}] = c;
        texts[{row, col}] = t;
    }
    void error(uint32_t row, uint32_t col, uint8_t code, uint16_t format = 0)
    {
        Excel_FormulaCell c{};
        c.format = format;
        c.type = Excel_cellError;
        c.value.error = code;
        cells[{row, col}] = c;
    }
    void erase(uint32_t row, uint32_t col)
    {
        // Only the cell record is removed, so read reports the position as empty even if a texts
        // entry remains.
        cells.erase({row, col});
    }
};
