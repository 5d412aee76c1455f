// Smooth reduction with the cubic B-spline: weights, refused sizes and
// formats, and results against ImageMagick's spline resize of the same
// pictures (tests/fixtures/cubic/make_cubic_fixtures.py made them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/cubic.h"
#include "graphics/pixelbuf.h"
#include "graphics/resample.h"
#include "tests/support/heap_fixture.h"

namespace {

// Holds a decoded netpbm picture: channels is 1 for grey or 3 for colour, and data packs the
// samples row by row with no padding and the channels interleaved.
struct Pnm {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
};

// Reads the text header (magic, width, height, maxval) and then the raw samples, one byte each.
// Maxval is read only to step past it, and any magic other than P5 counts as three channels. A
// short or missing file leaves the stream not good, which fails the expectation without stopping
// the test; whatever was not read stays zero.
Pnm readPnm(const std::string &name)
{
    // The path is built from the VEXLAN_FIXTURES macro, so the fixtures are found the same way
    // whatever the working directory is.
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/cubic/" + name, std::ios::binary);
    Pnm p;
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Skips the single whitespace byte after maxval; without this the first sample read would be
    // that separator.
    in.get();
    p.channels = magic == "P5" ? 1 : 3;
    p.data.resize(size_t(p.width) * size_t(p.height) * size_t(p.channels));
    in.read(reinterpret_cast<char *>(p.data.data()), std::streamsize(p.data.size()));
    EXPECT_TRUE(in.good()) << name;
    return p;
}

// Runs each test on a leak-checked heap of 16u << 20 bytes. Buffers created through make are
// recorded so they can be destroyed even when an ASSERT ends the test early.
class CubicTest : public LeakCheckedHeapTest<(16u << 20)> {
  protected:
    std::vector<PixelBuf *> made;
    void TearDown() override
    {
        for (PixelBuf *b : made)
            PixelBuf_destroy(b);
        // Runs after the loop above, so the base class checks the heap only once every recorded
        // buffer has been destroyed.
        LeakCheckedHeapTest<(16u << 20)>::TearDown();
    }
    // Creates a buffer and zeroes all stride * h bytes, padding included, so unused bytes compare
    // as 0. If creation fails, the expectation fails, null is returned and nothing is recorded.
    PixelBuf *make(int32_t w, int32_t h, uint32_t format)
    {
        PixelBuf *b = nullptr;
        EXPECT_EQ(PixelBuf_create(&b, w, h, format, 0x10000), Res_ok);
        if (b) {
            std::memset(b->pixels, 0, size_t(b->stride) * size_t(h));
            made.push_back(b);
        }
        return b;
    }
    // The picture in format 0 (grey) or 6 (colour, the fourth byte 0).
    PixelBuf *load(const Pnm &p)
    {
        // Grey samples take one byte per pixel. Colour samples take bytes 0 to 2 of each 4-byte
        // pixel; the fourth byte keeps the zero that make wrote. Rows are placed using the
        // buffer's stride, which may be wider than the picture.
        PixelBuf *b =
            make(p.width, p.height, p.channels == 1 ? Pixel_formatGrey8 : Pixel_formatRGBA);
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = 0; x < p.width; x++)
                for (int32_t c = 0; c < p.channels; c++)
                    b->pixels[size_t(y) * b->stride + size_t(x) * (p.channels == 1 ? 1 : 4) +
                              size_t(c)] =
                        p.data[(size_t(y) * size_t(p.width) + size_t(x)) * size_t(p.channels) +
                               size_t(c)];
        return b;
    }
};

TEST_F(CubicTest, WeightsAddUpAndFollowTheSpline)
{
    int32_t w[4];
    // The position is a fraction where 1u << 30 is one whole pixel, and the weights are in
    // 1024ths. At 0 the weights 171 + 683 + 170 + 0 add up to exactly 1024.
    Image_cubicWeights(0, w);
    // At a pixel: 1/6, 4/6, 1/6 of 1024.
    EXPECT_EQ(w[0], 171);
    EXPECT_EQ(w[1], 683);
    EXPECT_EQ(w[2], 170);
    EXPECT_EQ(w[3], 0);
    Image_cubicWeights(1u << 29, w); // halfway: symmetric
    EXPECT_EQ(w[0], w[3]);
    EXPECT_EQ(w[1], w[2]);
    EXPECT_EQ(w[0], 21); // 1/48 of 1024
    // A step of 12345679 visits 87 positions across [0, 1u << 30), so rounding is checked at many
    // fractions besides 0 and one half.
    for (uint32_t t = 0; t < (1u << 30); t += 12345679) {
        Image_cubicWeights(t, w);
        EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 1024);
        for (int k = 0; k < 4; k++)
            EXPECT_GE(w[k], 0);
    }
}

// For each destination pixel i, the taps give a first source index, a count and an offset into one
// shared weight array. The cases cover strong reduction, equal size (5 to 5) and enlargement (4 to
// 9).
TEST_F(CubicTest, TapsAddUpToOneAndStayInside)
{
    // 2000 to 2 and 1500 to 1 round many small weights up: none may turn
    // negative to make up the sum.
    for (auto [s, d] :
         {std::pair{64, 20}, {5, 5}, {1000, 3}, {7, 1}, {4, 9}, {2000, 2}, {1500, 1}}) {
        CubicTaps t{};
        ASSERT_EQ(Image_cubicTaps(s, d, &t), Res_ok);
        for (int32_t i = 0; i < d; i++) {
            EXPECT_GE(t.first[i], 0);
            EXPECT_LE(t.first[i] + t.count[i], s);
            int32_t sum = 0;
            for (int32_t k = 0; k < t.count[i]; k++) {
                EXPECT_GE(t.weights[t.offset[i] + k], 0) << s << " " << d << " " << i << " " << k;
                sum += t.weights[t.offset[i] + k];
            }
            EXPECT_EQ(sum, 1024) << s << " " << d << " " << i;
        }
        // Freed after each case so that the leak check in TearDown sees nothing left over.
        CubicTaps_free(&t);
    }
    CubicTaps t{};
    // Makes later allocations fail, so Image_cubicTaps has to report Res_noMemory. t is not freed
    // afterwards, so the leak check also shows that the call released what it had already
    // allocated.
    Mem_failAfter(2);
    EXPECT_EQ(Image_cubicTaps(64, 20, &t), Res_noMemory);
    // Restores ordinary allocation; the rest of the test and TearDown rely on this.
    Mem_failAfter(0);
}

// A row takes at most as many taps as the source has: a long source
// reduced to one pixel fits in memory (four times the source's length of
// taps would not), and sizes at the 32-bit range's end end with "no
// memory", never a count or position taken past the range.
TEST_F(CubicTest, ExtremeReductionsKeepTheirRowsToTheSource)
{
    // Covers a 500000-to-1 reduction that must succeed, and sizes at INT32_MAX that must fail
    // cleanly with Res_noMemory.
    struct {
        int32_t source, destination;
        int result;
    } cases[] = {
        {500000, 1, Res_ok},
        {INT32_MAX, 1, Res_noMemory},
        {INT32_MAX, 3, Res_noMemory},
        {1, INT32_MAX, Res_noMemory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " to " << c.destination);
        CubicTaps t{};
        ASSERT_EQ(Image_cubicTaps(c.source, c.destination, &t), c.result);
        // A failed call leaves nothing in t to inspect or free.
        if (c.result != Res_ok)
            continue;
        EXPECT_EQ(t.first[0], 0);
        // A one-pixel destination takes the whole source as its taps, starting at index 0.
        EXPECT_EQ(t.count[0], c.source);
        int32_t sum = 0;
        for (int32_t k = 0; k < t.count[0]; k++)
            sum += t.weights[t.offset[0] + k];
        EXPECT_EQ(sum, 1024);
        CubicTaps_free(&t);
    }
}

// A dark picture with a bright middle, reduced strongly, stays dark: its
// middle counts for little, and no weight wraps the sum around.
TEST_F(CubicTest, AStrongReductionKeepsTheShadesInRange)
{
    PixelBuf *src = make(1500, 4, Pixel_formatGrey8);
    PixelBuf *dst = make(1, 4, Pixel_formatGrey8);
    ASSERT_TRUE(src && dst);
    // The bright band covers columns 740 to 759 of every row; everything else is 0 from make.
    for (int32_t y = 0; y < 4; y++)
        std::memset(src->pixels + size_t(y) * src->stride + 740, 255, 20);
    ASSERT_EQ(Image_reduceSmooth(src, dst), Res_ok);
    for (int32_t y = 0; y < 4; y++)
        EXPECT_LE(dst->pixels[size_t(y) * dst->stride], 20) << y;
}

TEST_F(CubicTest, RefusedSizesAndFormats)
{
    PixelBuf *narrow = make(3, 10, Pixel_formatGrey8);
    PixelBuf *low = make(10, 3, Pixel_formatGrey8);
    PixelBuf *out = make(2, 2, Pixel_formatGrey8);
    // Sources three pixels wide or three pixels high are refused, whatever the destination.
    EXPECT_EQ(Image_reduceSmooth(narrow, out), Resample_badSize);
    EXPECT_EQ(Image_reduceSmooth(low, out), Resample_badSize);
    PixelBuf *src = make(8, 8, Pixel_formatGrey8);
    PixelBuf *larger = make(9, 4, Pixel_formatGrey8);
    EXPECT_EQ(Image_reduceSmooth(src, larger), Resample_badSize); // growing is not reducing
    PixelBuf *s565 = make(8, 8, Pixel_format565);
    PixelBuf *d565 = make(4, 4, Pixel_format565);
    // Image_resampleCubic refuses both a 565 pair and a grey source going into an RGBA
    // destination.
    EXPECT_EQ(Image_resampleCubic(s565, d565), Resample_badFormat);
    PixelBuf *rgba = make(4, 4, Pixel_formatRGBA);
    EXPECT_EQ(Image_resampleCubic(src, rgba), Resample_badFormat);
    // A constant picture stays constant.
    std::memset(src->pixels, 77, size_t(src->stride) * 8);
    // Reduces 8x8 to 3x5, with a different factor in each direction.
    PixelBuf *half = make(3, 5, Pixel_formatGrey8);
    ASSERT_EQ(Image_reduceSmooth(src, half), Res_ok);
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(half->pixels[size_t(y) * half->stride + size_t(x)], 77);
    // Out of memory leaves the destination as it was.
    std::memset(half->pixels, 5, size_t(half->stride) * 5);
    // Moves the failure point through the first six allocations. Each failing run must return
    // Res_noMemory and leave the destination's first pixel at 5, which shows that nothing is
    // written until every allocation has succeeded. The loop stops at the first run that succeeds.
    for (uint64_t n = 1; n <= 6; n++) {
        Mem_failAfter(n);
        int r = Image_reduceSmooth(src, half);
        Mem_failAfter(0);
        if (r == Res_ok)
            break;
        EXPECT_EQ(r, Res_noMemory);
        EXPECT_EQ(half->pixels[0], 5);
    }
}

TEST_F(CubicTest, MatchesTheReferenceSplineResize)
{
    struct {
        const char *source, *reduced;
    } cases[] = {
        {"grey.pgm", "grey_20x15.pgm"},   {"grey.pgm", "grey_64x24.pgm"},
        {"grey.pgm", "grey_13x11.pgm"},   {"colour.ppm", "colour_25x20.ppm"},
        {"colour.ppm", "colour_7x9.ppm"},
    };
    for (auto &c : cases) {
        Pnm src = readPnm(c.source), ref = readPnm(c.reduced);
        PixelBuf *in = load(src);
        // The destination takes the loaded format, so grey stays one byte per pixel and colour
        // keeps four.
        PixelBuf *out = make(ref.width, ref.height, in->format);
        ASSERT_EQ(Image_reduceSmooth(in, out), Res_ok) << c.reduced;
        int worst = 0;
        // bpp is 1 or 4 here, and only the first ref.channels bytes of each pixel are compared.
        uint32_t bpp = Pixel_bytesPerPixel(out->format);
        for (int32_t y = 0; y < ref.height; y++)
            for (int32_t x = 0; x < ref.width; x++)
                for (int32_t ch = 0; ch < ref.channels; ch++) {
                    int got = out->pixels[size_t(y) * out->stride + size_t(x) * bpp + size_t(ch)];
                    int want = ref.data[(size_t(y) * size_t(ref.width) + size_t(x)) *
                                            size_t(ref.channels) +
                                        size_t(ch)];
                    worst = std::max(worst, std::abs(got - want));
                }
        EXPECT_LE(worst, 2) << c.reduced;
        // The source's fourth byte is zero everywhere, so a filter that treats it as its own
        // channel must keep it at zero.
        if (bpp == 4) { // the fourth byte is filtered as a channel of its own
            EXPECT_EQ(out->pixels[3], 0);
        }
    }
}

TEST_F(CubicTest, DrawScaledLadder)
{
    PixelBuf *src = make(16, 16, Pixel_formatGrey8);
    // Builds a 0/200 checkerboard whose mean is 100.
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++)
            src->pixels[size_t(y) * src->stride + size_t(x)] = uint8_t((x + y) & 1 ? 200 : 0);
    // Smooth reduction of a checkerboard averages it; the plain drawing
    // picks pixels.
    PixelBuf *smooth = make(8, 8, Pixel_formatGrey8);
    PixelBuf *plain = make(8, 8, Pixel_formatGrey8);
    // The two calls differ only in the last argument: 2 gives the averaged result checked below,
    // and 0 gives picked pixels.
    ASSERT_EQ(Image_drawScaled(nullptr, smooth, src, 4, 4, 2, 2, 2), Res_ok);
    ASSERT_EQ(Image_drawScaled(nullptr, plain, src, 4, 4, 2, 2, 0), Res_ok);
    // Pixel (3, 3) lies inside the drawn area, and averaging the checkerboard puts it within 3 of
    // 100.
    EXPECT_NEAR(smooth->pixels[3 * smooth->stride + 3], 100, 3);
    uint8_t p = plain->pixels[3 * plain->stride + 3];
    EXPECT_TRUE(p == 0 || p == 200);
    EXPECT_EQ(smooth->pixels[0], 0); // outside the drawn area
    // A picture too small for the smooth reduction still draws.
    PixelBuf *tiny = make(3, 3, Pixel_formatGrey8);
    std::memset(tiny->pixels, 90, size_t(tiny->stride) * 3);
    PixelBuf *target = make(4, 4, Pixel_formatGrey8);
    ASSERT_EQ(Image_drawScaled(nullptr, target, tiny, 2, 2, 0, 0, 2), Res_ok);
    EXPECT_EQ(target->pixels[0], 90);
    // A null source is reported as Res_nullInput.
    EXPECT_EQ(Image_drawScaled(nullptr, target, nullptr, 2, 2, 0, 0, 2), Res_nullInput);
}

} // namespace

namespace {

// The rounding written out channel by channel on a copy.
std::vector<uint16_t> halveReference(const std::vector<uint16_t> &in, int32_t pitch, int32_t w,
                                     int32_t h)
{
    // Works on a copy, so everything outside the top-left w/2 by h/2 block keeps its input value.
    // The integer halving drops an odd last row or column.
    std::vector<uint16_t> out = in;
    for (int32_t y = 0; y < h / 2; y++)
        for (int32_t x = 0; x < w / 2; x++) {
            int shifts[3] = {11, 5, 0}, masks[3] = {31, 63, 31};
            uint16_t v = 0;
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        sum += (in[size_t(2 * y + dy) * size_t(pitch) + size_t(2 * x + dx)] >>
                                shifts[c]) &
                               masks[c];
                // Rounds the average of four channel values, with halves going up. For example,
                // blue values 1, 2, 2, 2 sum to 7, and (7 + 2) / 4 = 2.
                v = uint16_t(v | (((sum + 2) / 4) << shifts[c]));
            }
            out[size_t(y) * size_t(pitch) + size_t(x)] = v;
        }
    return out;
}

TEST(HalveRgb565Test, MatchesTheRoundingOnRandomPictures)
{
    // A fixed-seed linear congruential generator. The shift drops the low bits, and the cast keeps
    // bits 8 to 23 as the pixel.
    uint32_t seed = 86;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // The cases include odd sizes, a pitch wider than the width, and a 1x4 picture where w / 2 is
    // 0, so nothing may change.
    for (auto [w, h, pitch] :
         {std::tuple{8, 6, 8}, {7, 5, 9}, {2, 2, 2}, {33, 17, 40}, {1, 4, 1}}) {
        std::vector<uint16_t> pic(size_t(pitch) * size_t(h));
        for (auto &v : pic)
            v = uint16_t(next());
        std::vector<uint16_t> want = halveReference(pic, pitch, w, h);
        Pixel_halveRgb565(pic.data(), pitch, w, h);
        EXPECT_EQ(pic, want) << w << "x" << h;
    }
    // White stays white, and 1 + 2 + 2 + 2 rounds up to 2.
    std::vector<uint16_t> white(4, 0xFFFF);
    Pixel_halveRgb565(white.data(), 2, 2, 2);
    EXPECT_EQ(white[0], 0xFFFF);
    std::vector<uint16_t> blue = {1, 2, 2, 2};
    Pixel_halveRgb565(blue.data(), 2, 2, 2);
    EXPECT_EQ(blue[0], 2);
    // Called with a null pixel pointer; the test only requires that this returns.
    Pixel_halveRgb565(nullptr, 2, 2, 2);
}

} // namespace
