// Small font-data utilities that other subsystems share.
#include "fonts/fontdata.h"

#include <cstring>

#include "core/stream/bytestream.h"

namespace {

// Pixel_namedColour indexes this table. Each entry is 0xAABBGGRR with alpha 0xFF, so red's own
// byte sits lowest: red is 0xFF0000FF.
constexpr uint32_t namedColours[Pixel_namedColourCount] = {
    0xFFFFFF00, // aqua
    0xFF000000, // black
    0xFFFF0000, // blue
    0xFFFF00FF, // fuchsia
    0xFF808080, // gray
    0xFF008000, // green
    0xFF00FF00, // lime
    0xFF000080, // maroon
    0xFF800000, // navy
    0xFF008080, // olive
    0xFF00A5FF, // orange
    0xFF800080, // purple
    0xFF0000FF, // red
    0xFFC0C0C0, // silver
    0xFF808000, // teal
    0xFF00FFFF, // yellow
    0xFFFFFFFF, // white
};

} // namespace

// The value goes out most significant byte first, so 0x12345678 becomes the bytes 12 34 56 78.
void FontFile_putU32BE(uint8_t *bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// This reverses FontFile_putU32BE: the bytes 12 34 56 78 read back as 0x12345678.
uint32_t FontFile_getU32BE(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

int FontFile_tagEqual(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a, b, 4) == 0 ? 1 : 0;
}

// The two halves of each unit trade places, so 0x1234 becomes 0x3412.
void Ustr_byteSwap(char16_t *units, size_t n)
{
    for (size_t i = 0; i < n; i++)
        units[i] = char16_t(uint16_t(units[i]) >> 8 | uint16_t(units[i]) << 8);
}

void Bytes_swap32(uint32_t *words, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t w = words[i];
        // 0x11223344 becomes 0x44332211. The outer bytes shift by 24, and the masks keep only the
        // inner byte that lands in place after an 8-bit shift.
        words[i] = w >> 24 | (w >> 8 & 0xFF00u) | (w << 8 & 0xFF0000u) | w << 24;
    }
}

// Any index outside 0 to 16, negative ones included, yields 0 instead of a table read.
void Pixel_namedColour(uint32_t *out, int32_t index)
{
    if (!out)
        return;
    *out = index >= 0 && index < Pixel_namedColourCount ? namedColours[index] : 0;
}

// Only bits 24 to 31 change, and any bits of value above its low byte are dropped, so 0x1AB gives
// alpha 0xAB.
void Pixel_setColourAlpha(uint32_t *colour, uint32_t value)
{
    *colour = (*colour & 0x00FFFFFFu) | (value & 0xFFu) << 24;
}
