// Shared-formula re-basing: references of a shared formula made absolute
// from the cell that uses it, references of a copied formula moved by the
// distance between two cells, other tokens passed over, short tokens
// refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "spreadsheet/reader/formularec.h"

namespace {

std::vector<uint8_t> ref(uint8_t id, uint16_t row, uint16_t column)
{
    // Five bytes: the id, the row low byte first, then the column word, whose high bits hold the
    // relative flags.
    return {id, uint8_t(row), uint8_t(row >> 8), uint8_t(column), uint8_t(column >> 8)};
}

std::vector<uint8_t> area(uint8_t id, uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2)
{
    // Nine bytes: the id, both rows, then both column words, matching the layout ftok::area
    // writes.
    return {id,          uint8_t(r1),      uint8_t(r1 >> 8), uint8_t(r2),     uint8_t(r2 >> 8),
            uint8_t(c1), uint8_t(c1 >> 8), uint8_t(c2),      uint8_t(c2 >> 8)};
}

TEST(FormulaRebase, SharedReferencesBecomeAbsoluteAndCopiesMove)
{
    // Flags in the column word: rowRel is the top bit and colRel the next. rel sets both.
    const uint16_t rel = 0xC000, rowRel = 0x8000, colRel = 0x4000;
    const struct {
        const char *name;
        std::vector<uint8_t> token;
        uint32_t baseRow, baseColumn;
        int32_t dRow, dColumn;
        std::vector<uint8_t> want;
        // end is the expected position after the token. It is the token's length, since each case
        // starts at 0.
        size_t end;
    } cases[] = {
        // Defined at B2 as "the cell above", used from B5: B4.
        {"ptgRefN one row up from B5", ref(0x2C, 0xFFFF, 0 | rel), 4, 1, 0, 0,
         ref(0x24, 3, 1 | rel), 5},
        {"ptgRefN of the value class two columns left", ref(0x4C, 2, 0xFE | colRel), 7, 5, 0, 0,
         ref(0x44, 2, 3 | colRel), 5},
        {"ptgRefN with an absolute row keeps it", ref(0x2C, 9, 1 | colRel), 4, 1, 0, 0,
         ref(0x24, 9, 2 | colRel), 5},
        {"ptgAreaN of the array class", area(0x6D, 0, 2, 0 | rel, 1 | rel), 10, 3, 0, 0,
         area(0x65, 10, 12, 3 | rel, 4 | rel), 9},
        {"ptgRef moved three down and two right", ref(0x24, 1, 1 | rel), 0, 0, 3, 2,
         ref(0x24, 4, 3 | rel), 5},
        {"ptgRef with only its row relative", ref(0x24, 1, 1 | rowRel), 0, 0, 3, 2,
         ref(0x24, 4, 1 | rowRel), 5},
        {"absolute ptgRef stays", ref(0x24, 1, 1), 0, 0, 3, 2, ref(0x24, 1, 1), 5},
        {"ptgArea moved up", area(0x25, 5, 8, 2 | rel, 2 | rel), 0, 0, -2, 0,
         area(0x25, 3, 6, 2 | rel, 2 | rel), 9},
        {"a number is passed over", {0x1E, 7, 0}, 0, 0, 3, 2, {0x1E, 7, 0}, 3},
    };
    // In the first case, row 0xFFFF read as signed 16-bit is -1, and 4 - 1 gives row 3 (B4). The
    // column offset 0 plus base 1 gives column 1, and the id 0x2C becomes 0x24. In the second
    // case, the column byte 0xFE is -2, so 5 - 2 gives 3, while the absolute row stays 2.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> t = k.token;
        size_t pos = 0;
        ASSERT_EQ(Excel_Formula_rebase(t.data(), t.size(), &pos, k.baseRow, k.baseColumn, k.dRow,
                                       k.dColumn),
                  0);
        EXPECT_EQ(t, k.want);
        EXPECT_EQ(pos, k.end);
    }
    // Tokens cut short, and a position at the end.
    std::vector<uint8_t> cut = ref(0x24, 1, 1 | rel);
    // Four of a ref's five bytes remain. The code 0x6600 is returned, and pos is left at 0.
    cut.pop_back();
    size_t pos = 0;
    EXPECT_EQ(Excel_Formula_rebase(cut.data(), cut.size(), &pos, 0, 0, 1, 1), 0x6600);
    EXPECT_EQ(pos, 0u);
    std::vector<uint8_t> shortArea = area(0x2D, 0, 1, 0, 1);
    // Six of an area's nine bytes remain, which is also refused.
    shortArea.resize(6);
    EXPECT_EQ(Excel_Formula_rebase(shortArea.data(), shortArea.size(), &pos, 0, 0, 0, 0), 0x6600);
    // Position 5 is the end of a five-byte ref, so no token starts there, and it is refused.
    pos = 5;
    std::vector<uint8_t> one = ref(0x24, 1, 1);
    EXPECT_EQ(Excel_Formula_rebase(one.data(), one.size(), &pos, 0, 0, 0, 0), 0x6600);
}

} // namespace
