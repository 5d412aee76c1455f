// RGB565 to packed YCbCr 4:2:2 for screen captures, over one constant
// table of BT.601 coefficients.
//
// A channel is the sum of three table entries shifted right by 16; the
// rounding half and the chroma offset of 128 live in the table, so the
// per-pixel work is three lookups and two adds per channel.
#include "platform/api/pixel.h"

#include <cstddef>

namespace {

constexpr int tableSize = 256;

// The eight sub-tables: red, green, blue of Y; red, green of Cb; blue of Cb
// (also red of Cr); green and blue of Cr.
constexpr int32_t entryOf(int table, int i)
{
    switch (table) {
    case 0: return i * 19595;
    case 1: return i * 38470;
    case 2: return i * 7471 + 32768;
    case 3: return -i * 11059;
    case 4: return -i * 21709;
    case 5: return i * 32768 + 8421375;
    case 6: return -i * 27439;
    default: return -i * 5329;
    }
}

struct YccTable {
    int32_t e[8][tableSize];
};

constexpr YccTable makeTable()
{
    YccTable t{};
    for (int s = 0; s < 8; s++)
        for (int i = 0; i < tableSize; i++)
            t.e[s][i] = entryOf(s, i);
    return t;
}

constexpr YccTable Pixel_yccTable = makeTable();

// Component indices in the studio range.
int studioOf5Bits(uint32_t c)
{
    return 16 + int(c * 1752 / 256);
}

int studioOf6Bits(uint32_t c)
{
    return 16 + int(c * 876 / 256);
}

int studioOfPair5Bits(uint32_t a, uint32_t b)
{
    return 16 + int((((a + b) * 8) / 2 * 219) >> 8);
}

int studioOfPair6Bits(uint32_t a, uint32_t b)
{
    return 16 + int((((a + b) * 4) / 2 * 219) >> 8);
}

uint32_t red(uint16_t p)
{
    return p >> 11;
}

uint32_t green(uint16_t p)
{
    return (p >> 5) & 0x3F;
}

uint32_t blue(uint16_t p)
{
    return p & 0x1F;
}

uint32_t luma(uint16_t p)
{
    int32_t y = Pixel_yccTable.e[0][studioOf5Bits(red(p))] +
                Pixel_yccTable.e[1][studioOf6Bits(green(p))] +
                Pixel_yccTable.e[2][studioOf5Bits(blue(p))];
    return uint32_t(y >> 16) & 0xFF;
}

// Cb and Cr from three component indices.
uint32_t chromaB(int r, int g, int b)
{
    return uint32_t((Pixel_yccTable.e[3][r] + Pixel_yccTable.e[4][g] + Pixel_yccTable.e[5][b]) >>
                    16) &
           0xFF;
}

uint32_t chromaR(int r, int g, int b)
{
    return uint32_t((Pixel_yccTable.e[5][r] + Pixel_yccTable.e[6][g] + Pixel_yccTable.e[7][b]) >>
                    16) &
           0xFF;
}

// Cb and Cr of a pixel pair, from the averaged component indices.
void pairChroma(uint16_t p0, uint16_t p1, uint32_t *cb, uint32_t *cr)
{
    int r = studioOfPair5Bits(red(p0), red(p1));
    int g = studioOfPair6Bits(green(p0), green(p1));
    int b = studioOfPair5Bits(blue(p0), blue(p1));
    *cb = chromaB(r, g, b);
    *cr = chromaR(r, g, b);
}

} // namespace

int32_t Pixel_yccEntry(int table, int index)
{
    if (table < 0 || table > 7 || index < 0 || index >= tableSize)
        return 0;
    return Pixel_yccTable.e[table][index];
}

void Pixel_rgb565ToYcc422Packed(const uint16_t *src, uint16_t *dst, int32_t srcPitch, int32_t width,
                                int32_t height, int32_t dstPitch)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    for (int32_t row = 0; row < height; row++) {
        for (int32_t x = 0; x < width; x += 2) {
            uint16_t p0 = src[0];
            uint16_t p1 = x + 1 < width ? src[1] : p0;
            uint32_t cb, cr;
            pairChroma(p0, p1, &cb, &cr);
            dst[0] = uint16_t((luma(p0) << 8) | cb);
            dst[1] = uint16_t((luma(p1) << 8) | cr);
            dst += 2;
            src += x + 1 < width ? 2 : 1;
        }
        src += srcPitch / 2 - width;
        // An odd width wrote one word more than it read (its last pixel
        // twice): the next row still starts one pitch after this one.
        dst += dstPitch / 2 - width - (width & 1);
    }
}

void Pixel_rgb565ToYcc32(const uint16_t *src, uint32_t *dst, int32_t srcPitch, int32_t width,
                         int32_t height, int32_t dstPitch)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    for (int32_t row = 0; row < height; row++) {
        for (int32_t x = 0; x < width; x++) {
            uint16_t p = *src++;
            int r = studioOf5Bits(red(p)), g = studioOf6Bits(green(p)), b = studioOf5Bits(blue(p));
            *dst++ = (luma(p) << 16) | (chromaB(r, g, b) << 8) | chromaR(r, g, b);
        }
        src += srcPitch / 2 - width;
        dst += dstPitch / 4 - width;
    }
}

void Pixel_rgb565ToYcc422Planar(const uint16_t *src, uint8_t *dst, int32_t srcPitch, int32_t width,
                                int32_t height)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    size_t w = size_t(width + (width & 1)), h = size_t(height + (height & 1));
    uint8_t *y = dst;
    uint8_t *cb = dst + w * h;
    uint8_t *cr = cb + w * h / 2;
    for (int32_t row = 0; row < height; row++) {
        for (int32_t x = 0; x < width; x += 2) {
            uint16_t p0 = src[0];
            uint16_t p1 = x + 1 < width ? src[1] : p0;
            uint32_t b, r;
            pairChroma(p0, p1, &b, &r);
            *y++ = uint8_t(luma(p0));
            *cb++ = uint8_t(b);
            *cr++ = uint8_t(r);
            *y++ = uint8_t(luma(p1));
            src += x + 1 < width ? 2 : 1;
        }
        src += srcPitch / 2 - width;
    }
}
