// Resampling and orientation transforms: the scaler against an independent
// re-implementation of its integer rules (tests/fixtures/resample, made by
// make_resample_fixtures.py), its edge cases and errors, tiles and the
// four-column lanes; the seven transforms against PIL's transpose, in place
// and copying, and their errors; the pattern kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/orient.h"
#include "graphics/pixelbuf.h"
#include "graphics/resample.h"
#include "tests/support/heap_fixture.h"

namespace {

class ResampleTest : public LeakCheckedHeapTest<16u << 20> {};

// Packs each value as one byte, or as two bytes low first when wide, so 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> bytesOf(const std::vector<uint32_t> &v, bool wide)
{
    std::vector<uint8_t> out;
    for (uint32_t x : v) {
        out.push_back(uint8_t(x));
        if (wide)
            out.push_back(uint8_t(x >> 8));
    }
    return out;
}

// A deterministic picture whose neighbours differ. For example, pattern(2, 3, false) is 74 + 273 +
// 78 = 425, which & 0xFF gives 169. The 16-bit form is masked to 0xFFFF.
uint32_t pattern(int32_t x, int32_t y, bool wide)
{
    return wide ? uint32_t(x * 1237 + y * 4567 + x * y * 331) & 0xFFFF
                : uint32_t(x * 37 + y * 91 + x * y * 13) & 0xFF;
}

// Scales a packed picture; the result packed, or empty on failure (*err).
std::vector<uint32_t> scale(const std::vector<uint32_t> &src, int32_t sw, int32_t sh, int32_t dw,
                            int32_t dh, uint32_t fmt, int *err, int32_t tx = 0, int32_t ty = 0,
                            int32_t tw = -1, int32_t th = -1, int32_t pad = 0)
{
    bool wide = fmt == Pixel_format565;
    uint32_t bpp = wide ? 2 : 1;
    if (tw < 0)
        tw = dw, th = dh;
    std::vector<uint8_t> in = bytesOf(src, wide);
    ptrdiff_t stride = ptrdiff_t(tw) * bpp + pad;
    // The 0xEE fill and 8 spare bytes make any byte the scaler leaves unwritten, or writes past
    // the tile, visible in the output.
    std::vector<uint8_t> out(size_t(stride) * size_t(th) + 8, 0xEE);
    *err = Image_resample(in.data(), sw, sh, ptrdiff_t(sw) * bpp, out.data() + pad, dw, dh, stride,
                          tw, th, tx, ty, fmt, fmt);
    std::vector<uint32_t> r;
    // On failure only *err carries the outcome, and the result is empty.
    if (*err)
        return r;
    for (int32_t y = 0; y < th; y++)
        for (int32_t x = 0; x < tw; x++) {
            const uint8_t *p = out.data() + pad + y * stride + x * bpp;
            r.push_back(wide ? uint32_t(p[0] | p[1] << 8) : p[0]);
        }
    return r;
}

std::vector<uint32_t> picture(int32_t w, int32_t h, bool wide)
{
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(pattern(x, y, wide));
    return v;
}

// Reads the whole fixture file. A missing file gives an empty string, which the tests catch
// through their case counts.
std::string fixture(const char *name)
{
    std::ifstream f(std::string(VEXLAN_FIXTURES) + "/resample/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each case is a header line (format, source size, scaled size, tile origin and size), then th
// rows of expected values; blank and '#' lines are skipped. A header format of 4 selects the
// 16-bit picture. Exactly 10 cases must be read, so a truncated file fails.
TEST_F(ResampleTest, MatchesTheReferenceExactlyForBothFormats)
{
    std::istringstream in(fixture("resample_expected.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream head(line);
        int32_t fmt, sw, sh, dw, dh, tx, ty, tw, th;
        head >> fmt >> sw >> sh >> dw >> dh >> tx >> ty >> tw >> th;
        std::vector<uint32_t> expected;
        for (int32_t y = 0; y < th; y++) {
            std::getline(in, line);
            std::istringstream row(line);
            uint32_t v;
            while (row >> v)
                expected.push_back(v);
        }
        int err = -1;
        std::vector<uint32_t> got =
            scale(picture(sw, sh, fmt == 4), sw, sh, dw, dh, uint32_t(fmt), &err, tx, ty, tw, th);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(got, expected) << "format " << fmt << " " << sw << "x" << sh << " to " << dw
                                 << "x" << dh << " tile " << tx << "," << ty;
        cases++;
    }
    EXPECT_EQ(cases, 10);
}

TEST_F(ResampleTest, EdgeCasesOfTheKernel)
{
    int err = -1;
    // Edges replicate; the inner pixels take k(0.25) = 27 and k(0.75) = 5.
    EXPECT_EQ(scale({0, 255, 0, 255}, 2, 2, 4, 2, Pixel_formatGrey8, &err),
              (std::vector<uint32_t>{0, 39, 215, 255, 0, 39, 215, 255}));
    // An integer factor puts the exact source values where centres meet.
    std::vector<uint32_t> src = picture(3, 3, false);
    // Tripling puts destination pixel 3i + 1 on source pixel i, since (3i + 1.5) / 3 - 0.5 = i. So
    // big[4 * 9 + 7] must equal src[1 * 3 + 2].
    std::vector<uint32_t> big = scale(src, 3, 3, 9, 9, Pixel_formatGrey8, &err);
    ASSERT_EQ(err, 0);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(big[size_t(3 * y + 1) * 9 + size_t(3 * x + 1)], src[size_t(3 * y + x)]);
    // Four equal pixels reduce to their value; white 5-6-5 stays white
    // whatever the dither offset.
    EXPECT_EQ(scale({77, 77, 77, 77}, 2, 2, 1, 1, Pixel_formatGrey8, &err),
              std::vector<uint32_t>{77});
    std::vector<uint32_t> white(40 * 40, 0xFFFF);
    // Covers both directions, a reduction (40 to 13 by 7) and an enlargement (40 to 77 by 41).
    EXPECT_EQ(scale(white, 40, 40, 13, 7, Pixel_format565, &err),
              std::vector<uint32_t>(13 * 7, 0xFFFF));
    EXPECT_EQ(scale(white, 40, 40, 77, 41, Pixel_format565, &err),
              std::vector<uint32_t>(77 * 41, 0xFFFF));
}

TEST_F(ResampleTest, RefusesWhatItCannotScaleAndWritesNothing)
{
    struct Case {
        int32_t sw, sh, dw, dh;
        uint32_t sf, df;
        int result;
    } cases[] = {
        {1, 5, 4, 10, 0, 0, Resample_badSize}, // a 1-pixel side
        {5, 1, 10, 4, 0, 0, Resample_badSize},
        {3, 3, 6, 2, 0, 0, Resample_badSize}, // one side grows, the other shrinks
        {3, 3, 2, 6, 4, 4, Resample_badSize},
        {3, 3, 6, 6, 0, 4, Resample_badFormat}, // formats differ
        {3, 3, 6, 6, 6, 6, Resample_badFormat}, // not 0 or 4
    };
    // The cases share one destination, so the check after the loop shows that none of them wrote a
    // byte.
    std::vector<uint8_t> src(64, 9), dst(256, 0xEE);
    for (const Case &c : cases) {
        EXPECT_EQ(Image_resample(src.data(), c.sw, c.sh, 16, dst.data(), c.dw, c.dh, 32, c.dw, c.dh,
                                 0, 0, c.sf, c.df),
                  c.result)
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.end()), std::vector<uint8_t>(256, 0xEE));
    // A tile outside the scaled picture.
    EXPECT_EQ(Image_resample(src.data(), 4, 4, 4, dst.data(), 8, 8, 8, 4, 4, 6, 0, 0, 0),
              Resample_badSize);
}

// Running out of memory anywhere, the weights of a strong reduction's long
// groups included, answers 1 and writes nothing; every other run gives the
// pixels of an unhindered one.
TEST_F(ResampleTest, OutOfMemoryAnswersOneAndWritesNothing)
{
    // Both formats go through the same reduction, and expected is computed before any failure is
    // injected.
    for (uint32_t fmt : {uint32_t(Pixel_formatGrey8), uint32_t(Pixel_format565)}) {
        SCOPED_TRACE(fmt);
        bool wide = fmt == Pixel_format565;
        // 600 -> 2 columns: groups of about 600 source pixels each.
        std::vector<uint32_t> src = picture(600, 4, wide);
        int err = 0;
        std::vector<uint32_t> expected = scale(src, 600, 4, 2, 2, fmt, &err);
        ASSERT_EQ(err, 0);
        std::vector<uint8_t> in = bytesOf(src, wide);
        ptrdiff_t bpp = wide ? 2 : 1;
        bool failed = false;
        // Failure points 1 to 11 are tried in turn. Each point either fails with Res_noMemory and
        // an untouched buffer, or completes with the unhindered pixels. failed must be set at
        // least once, so at least one failure point is actually reached.
        for (uint32_t fail = 1; fail < 12; fail++) {
            SCOPED_TRACE(fail);
            // Exactly two rows of 2 * bpp bytes with no spare room, so any stray write beyond the
            // picture lands outside out.
            std::vector<uint8_t> out(size_t(4 * bpp), 0xEE);
            Mem_failAfter(fail);
            err = Image_resample(in.data(), 600, 4, 600 * bpp, out.data(), 2, 2, 2 * bpp, 2, 2, 0,
                                 0, fmt, fmt);
            // Reset immediately after the call, so the test's own checks do not run under the
            // injected limit.
            Mem_failAfter(0);
            if (err) {
                failed = true;
                EXPECT_EQ(err, Res_noMemory);
                EXPECT_EQ(out, std::vector<uint8_t>(size_t(4 * bpp), 0xEE));
                continue;
            }
            std::vector<uint32_t> got;
            for (int32_t i = 0; i < 4; i++)
                got.push_back(wide ? uint32_t(out[2 * i] | out[2 * i + 1] << 8) : out[i]);
            EXPECT_EQ(got, expected);
        }
        EXPECT_TRUE(failed);
    }
}

// The same picture scaled in one piece or in tiles gives the same pixels,
// and the word-lane column pass (aligned rows) equals the pixel-by-pixel one
// (rows shifted by a byte).
TEST_F(ResampleTest, TilesAndLanesGiveTheSamePixels)
{
    struct Case {
        int32_t sw, sh, dw, dh;
        uint32_t fmt;
    } cases[] = {
        {23, 17, 61, 45, 0}, {61, 45, 23, 17, 0}, {23, 17, 61, 45, 4}, {61, 45, 23, 17, 4}};
    for (const Case &c : cases) {
        bool wide = c.fmt == Pixel_format565;
        std::vector<uint32_t> src = picture(c.sw, c.sh, wide);
        int err = -1;
        std::vector<uint32_t> whole = scale(src, c.sw, c.sh, c.dw, c.dh, c.fmt, &err);
        ASSERT_EQ(err, 0);
        // A pad of 1 starts every destination row on an odd address.
        std::vector<uint32_t> unaligned =
            scale(src, c.sw, c.sh, c.dw, c.dh, c.fmt, &err, 0, 0, c.dw, c.dh, 1);
        EXPECT_EQ(unaligned, whole);
        std::vector<uint32_t> tiled(whole.size(), 0);
        // Tiles are 9 by 7 and clipped at the far edges; for 61 by 45, the last column of tiles
        // starts at 54 and is 7 wide, and the last row starts at 42 and is 3 high. Together the
        // tiles cover every pixel, so every zero in tiled is overwritten.
        for (int32_t ty = 0; ty < c.dh; ty += 7)
            for (int32_t tx = 0; tx < c.dw; tx += 9) {
                int32_t tw = std::min(9, c.dw - tx), th = std::min(7, c.dh - ty);
                std::vector<uint32_t> t =
                    scale(src, c.sw, c.sh, c.dw, c.dh, c.fmt, &err, tx, ty, tw, th);
                ASSERT_EQ(err, 0);
                for (int32_t y = 0; y < th; y++)
                    for (int32_t x = 0; x < tw; x++)
                        tiled[size_t(ty + y) * size_t(c.dw) + size_t(tx + x)] =
                            t[size_t(y * tw + x)];
            }
        EXPECT_EQ(tiled, whole) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST_F(ResampleTest, TapStreamsCarryTheirSteps)
{
    uint8_t s[8];
    int32_t used = 0;
    EXPECT_EQ(Resample_enlargeTaps(s, 2, 4, 0, 4, &used), 0);
    EXPECT_EQ(used, 2);
    // The first destination pixel lies at or before the first source centre, so that pixel gets
    // the full weight of 32 alone.
    EXPECT_EQ(s[0], 32);
    EXPECT_EQ(s[1], 27);
    EXPECT_EQ(s[2], 5 | 0x80); // then the next source pixel
    EXPECT_EQ(s[3] & 63, 0);   // beyond the last centre
    // Reduce 4 to 1: one group over every pixel adding up to 32, last tap
    // marked.
    uint8_t r[32];
    int32_t taps = 0;
    // The low 6 bits of each tap are its weight and bit 0x80 marks a group's end, as the masks
    // here read them.
    EXPECT_EQ(Resample_reduceTaps(r, 4, 1, 0, 1, &taps, &used), 0);
    EXPECT_EQ(used, 4);
    int sum = 0;
    for (int32_t i = 0; i < taps; i++)
        sum += r[i] & 63;
    EXPECT_EQ(sum, 32);
    EXPECT_EQ(r[taps - 1] & 0x80, 0x80);
}

// The source row stride arguments are 3, 6 and 12 bytes, that is 3 pixels of 1, 2 and 4 bytes.
// Because rows are written bottom up, out[1] holds source row 0.
TEST_F(ResampleTest, PatternKernelsRepeatAndMirror)
{
    const uint8_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
    uint8_t out[2][7];
    // One pixel per step along u, rows of v one source row apart; the
    // destination is written from its last row up.
    Pattern_repeat8(&src[0][0], &out[0][0], 2, 7, 0, 0, 3, 2, 0x10000, 0, 3, 0, 0x10000);
    EXPECT_EQ(std::vector<uint8_t>(out[1], out[1] + 7),
              (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(std::vector<uint8_t>(out[0], out[0] + 7),
              (std::vector<uint8_t>{4, 5, 6, 4, 5, 6, 4}));
    // Mirroring has a period of 6: positions 3 to 5 run 3, 2, 1, and position 6 wraps back to
    // pixel 1.
    Pattern_mirror8(&src[0][0], &out[0][0], 2, 7, 0, 0, 3, 2, 0x10000, 0, 3, 0, 0x10000);
    EXPECT_EQ(std::vector<uint8_t>(out[1], out[1] + 7),
              (std::vector<uint8_t>{1, 2, 3, 3, 2, 1, 1}));
    // Negative steps wrap too; 16-bit pixels.
    const uint16_t wide[3] = {10, 20, 30};
    uint16_t w[5];
    // Stepping back one pixel from 0 wraps to pixel 2, then reaches 1, 0 and 2 again, hence 10,
    // 30, 20, 10, 30.
    Pattern_repeat16(reinterpret_cast<const uint8_t *>(wide), reinterpret_cast<uint8_t *>(w), 1, 5,
                     0, 0, 3, 1, -0x10000, 0, 6, 0, 0);
    EXPECT_EQ(std::vector<uint16_t>(w, w + 5), (std::vector<uint16_t>{10, 30, 20, 10, 30}));
    // The wider kernels: every pixel size repeats and mirrors alike.
    const uint16_t s16[3] = {0x1111, 0x2222, 0x3333};
    uint16_t m16[7];
    Pattern_mirror16(reinterpret_cast<const uint8_t *>(s16), reinterpret_cast<uint8_t *>(m16), 1, 7,
                     0, 0, 3, 1, 0x10000, 0, 6, 0, 0);
    EXPECT_EQ(std::vector<uint16_t>(m16, m16 + 7),
              (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x3333, 0x2222, 0x1111, 0x1111}));
    const uint32_t s32[2][3] = {{0x01010101u, 0x02020202u, 0x03030303u},
                                {0x04040404u, 0x05050505u, 0x06060606u}};
    uint32_t r32[2][7], m32[2][7];
    Pattern_repeat32(reinterpret_cast<const uint8_t *>(s32), reinterpret_cast<uint8_t *>(r32), 2, 7,
                     0, 0, 3, 2, 0x10000, 0, 12, 0, 0x10000);
    Pattern_mirror32(reinterpret_cast<const uint8_t *>(s32), reinterpret_cast<uint8_t *>(m32), 2, 7,
                     0, 0, 3, 2, 0x10000, 0, 12, 0, 0x10000);
    EXPECT_EQ(std::vector<uint32_t>(r32[1], r32[1] + 7),
              (std::vector<uint32_t>{0x01010101u, 0x02020202u, 0x03030303u, 0x01010101u,
                                     0x02020202u, 0x03030303u, 0x01010101u}));
    EXPECT_EQ(std::vector<uint32_t>(r32[0], r32[0] + 7),
              (std::vector<uint32_t>{0x04040404u, 0x05050505u, 0x06060606u, 0x04040404u,
                                     0x05050505u, 0x06060606u, 0x04040404u}));
    EXPECT_EQ(std::vector<uint32_t>(m32[1], m32[1] + 7),
              (std::vector<uint32_t>{0x01010101u, 0x02020202u, 0x03030303u, 0x03030303u,
                                     0x02020202u, 0x01010101u, 0x01010101u}));
}

// -------------------------------------------------------- orientations

class OrientTest : public LeakCheckedHeapTest<> {
  protected:
    // Each pixel gets (x * 17 + y * 83 + 1) & 255. On the 5 by 3 picture these values run up to
    // 235 without repeating, so every moved pixel can be identified. Wider formats take the
    // leading bytes of that value.
    PixelBuf *make(int32_t w, int32_t h, uint32_t fmt)
    {
        PixelBuf *b = nullptr;
        EXPECT_EQ(PixelBuf_create(&b, w, h, fmt, 0x10000), Res_ok);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t v = uint32_t(x * 17 + y * 83 + 1) & 255;
                uint8_t *p =
                    b->pixels + size_t(y) * b->stride + size_t(x) * Pixel_bytesPerPixel(fmt);
                if (fmt == Pixel_formatGrey8)
                    *p = uint8_t(v);
                else
                    std::memcpy(p, &v, Pixel_bytesPerPixel(fmt));
            }
        return b;
    }
    // Copies bpp bytes into a zeroed word, the same bytes make wrote, so values and make agree for
    // 1, 2 and 4 byte pixels.
    static std::vector<uint32_t> values(const PixelBuf *b)
    {
        std::vector<uint32_t> v;
        uint32_t bpp = Pixel_bytesPerPixel(b->format);
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++) {
                uint32_t p = 0;
                std::memcpy(&p, b->pixels + size_t(y) * b->stride + size_t(x) * bpp, bpp);
                v.push_back(p);
            }
        return v;
    }
};

// Each fixture line is a code, the resulting width and height, and the row-major values expected
// from make's 5 by 3 picture. Both formats must match. The copying call must leave the source
// alone, and codes that keep the size are also run in place with no output pointer.
TEST_F(OrientTest, EveryTransformMatchesPilTranspose)
{
    std::istringstream in(fixture("orient_expected.txt"));
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row(line);
        uint32_t code;
        int32_t w, h;
        row >> code >> w >> h;
        std::vector<uint32_t> expected;
        uint32_t v;
        while (row >> v)
            expected.push_back(v);
        int known = 0;
        OrientFn fn = Orient_routine(code, &known);
        ASSERT_TRUE(known && fn) << code;
        for (uint32_t fmt : {uint32_t(Pixel_formatGrey8), uint32_t(Pixel_format565)}) {
            PixelBuf *src = make(5, 3, fmt);
            std::vector<uint32_t> before = values(src);
            PixelBuf *out = nullptr;
            ASSERT_EQ(fn(src, &out), Res_ok) << code;
            EXPECT_EQ(out->width, w);
            EXPECT_EQ(out->height, h);
            EXPECT_EQ(out->format, fmt);
            EXPECT_EQ(values(out), expected) << code << " format " << fmt;
            EXPECT_EQ(values(src), before) << "the source is left as it was";
            PixelBuf_destroy(out);
            if (Orient_keepsSize(code)) {
                ASSERT_EQ(fn(src, nullptr), Res_ok);
                EXPECT_EQ(values(src), expected) << code << " in place";
            }
            PixelBuf_destroy(src);
        }
        seen++;
    }
    EXPECT_EQ(seen, 7);
    // known reports whether the code was recognised. Identity is recognised but has no routine,
    // while 0x55 is unrecognised and clears known.
    int known = 1;
    EXPECT_EQ(Orient_routine(Orient_identity, &known), nullptr);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(Orient_routine(0x55, &known), nullptr);
    EXPECT_EQ(known, 0);
}

TEST_F(OrientTest, InPlaceHalfTurnOfAnOddHeightAndTurningBack)
{
    PixelBuf *src = make(4, 5, Pixel_format565);
    std::vector<uint32_t> start = values(src);
    // With 5 rows, the middle row is reversed within itself, and the whole sequence must come out
    // reversed.
    ASSERT_EQ(PixelBuf_rotate180(src, nullptr), Res_ok);
    std::vector<uint32_t> turned = values(src);
    for (size_t i = 0; i < start.size(); i++)
        EXPECT_EQ(turned[i], start[start.size() - 1 - i]);
    PixelBuf *a = nullptr, *b = nullptr;
    ASSERT_EQ(PixelBuf_rotateAnticlockwise(src, &a), Res_ok);
    ASSERT_EQ(PixelBuf_rotateClockwise(a, &b), Res_ok);
    EXPECT_EQ(values(b), turned);
    PixelBuf_destroy(a);
    PixelBuf_destroy(b);
    PixelBuf_destroy(src);
}

TEST_F(OrientTest, FourBytePixelsOnlyFlipVertically)
{
    PixelBuf *src = make(3, 2, Pixel_formatRGBA);
    for (OrientFn fn : {PixelBuf_flipHorizontal, PixelBuf_rotate180, PixelBuf_rotateClockwise,
                        PixelBuf_rotateAnticlockwise, PixelBuf_transpose, PixelBuf_antiTranspose}) {
        // out starts as a non-null value, so the test can tell that each refusal also stores
        // nullptr.
        PixelBuf *out = reinterpret_cast<PixelBuf *>(1);
        EXPECT_EQ(fn(src, &out), Orient_badPixelSize);
        EXPECT_EQ(out, nullptr);
    }
    std::vector<uint32_t> v = values(src);
    ASSERT_EQ(PixelBuf_flipVertical(src, nullptr), Res_ok);
    EXPECT_EQ(values(src), (std::vector<uint32_t>{v[3], v[4], v[5], v[0], v[1], v[2]}));
    PixelBuf_destroy(src);
}

TEST_F(OrientTest, OutOfMemoryLeavesTheSourceAndStoresNothing)
{
    PixelBuf *src = make(6, 4, Pixel_format565);
    std::vector<uint32_t> v = values(src);
    for (OrientFn fn : {PixelBuf_flipVertical, PixelBuf_rotateClockwise, PixelBuf_transpose}) {
        PixelBuf *out = nullptr;
        // The first allocation fails, so each copying transform must fail before it stores an
        // output.
        Mem_failAfter(1);
        EXPECT_EQ(fn(src, &out), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(out, nullptr);
    }
    // The in-place vertical flip also allocates, and when that fails the source must keep every
    // pixel.
    Mem_failAfter(1);
    EXPECT_EQ(PixelBuf_flipVertical(src, nullptr), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(values(src), v);
    PixelBuf_destroy(src);
}

} // namespace
