// Font data utilities: big-endian words, byte swapping, named colours and
// their alpha.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fonts/fontdata.h"

namespace {

// The word written big-endian must spell the four tag bytes in order, and tagEqual compares all
// four of them, so a change in the last byte alone is enough to fail.
TEST(FontDataTest, BigEndianWordsAndTags)
{
    uint8_t b[4];
    FontFile_putU32BE(b, 0x636D6170);
    EXPECT_EQ(memcmp(b, "cmap", 4), 0);
    EXPECT_EQ(FontFile_tagEqual(b, reinterpret_cast<const uint8_t *>("cmap")), 1);
    EXPECT_EQ(FontFile_tagEqual(b, reinterpret_cast<const uint8_t *>("cmaq")), 0);
    // The values cover zero, the top bit alone, all ones and mixed bytes. The first byte written
    // is always the top eight bits, and reading the word back gives the same value.
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00010000u, 0xA0B0C0D0u}) {
        FontFile_putU32BE(b, v);
        EXPECT_EQ(b[0], v >> 24);
        EXPECT_EQ(FontFile_getU32BE(b), v);
    }
    const uint8_t head[4] = {0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(FontFile_getU32BE(head), 0x00010000u);
}

TEST(FontDataTest, ByteSwaps)
{
    char16_t u[3] = {0x1234, 0xFF00, 0x00AB};
    // Only the first n units are swapped, so with n = 2 the unit 0xFF00 becomes 0x00FF.
    Ustr_byteSwap(u, 2);
    EXPECT_EQ(u[0], 0x3412);
    EXPECT_EQ(u[1], 0x00FF);
    EXPECT_EQ(u[2], 0x00AB); // past n
    uint32_t w[2] = {0x11223344, 0xA0B0C0D0};
    Bytes_swap32(w, 2);
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[1], 0xD0C0B0A0u);
    // A count of zero leaves the array as the first call left it.
    Bytes_swap32(w, 0);
    EXPECT_EQ(w[0], 0x44332211u);
}

TEST(FontDataTest, NamedColoursAndAlpha)
{
    struct Case {
        int32_t index;
        uint32_t colour;
    } cases[] = {{0, 0xFFFFFF00},  {1, 0xFF000000}, {10, 0xFF00A5FF},
                 {16, 0xFFFFFFFF}, {17, 0},         {-1, 0}};
    for (const Case &c : cases) {
        // The output is seeded with a pattern so that a call writing nothing cannot pass,
        // including the zero results expected for indices 17 and -1.
        uint32_t out = 0x12345678;
        Pixel_namedColour(&out, c.index);
        EXPECT_EQ(out, c.colour) << c.index;
    }
    // A null output pointer is accepted without a crash.
    Pixel_namedColour(nullptr, 1);
    uint32_t colour = 0xFF0000FF; // red
    // Only the top byte changes, and it takes the low eight bits of the argument, so 0x180 gives
    // 0x80.
    Pixel_setColourAlpha(&colour, 0x180);
    EXPECT_EQ(colour, 0x800000FFu);
    // The fourth byte in memory holds the top byte only on a little-endian host.
    uint8_t bytes[4];
    memcpy(bytes, &colour, 4);
    EXPECT_EQ(bytes[3], 0x80); // the fourth byte in memory
}

} // namespace
