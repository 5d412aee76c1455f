// Row operations: every key of the table against a pixel-by-pixel model of
// the weight and blend formulas (opaque and translucent alphas, mask
// buffers, every operation, odd addresses and lengths), the hand-computed
// values (alpha 254, coverage 128, alpha 128 on 8 bits), the drivers, and
// the run-coded rows played through a recording set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/glyphmask.h"
#include "graphics/rowops.h"

namespace {

// ------------------------------------------------------------ the model

uint32_t w32(uint32_t t)
{
    // Maps a weight of 0-255 onto 0-32 levels; adding t >> 7 lets 255 reach the full 32. For
    // example 255 gives (255 + 1) >> 3 = 32, 254 gives 255 >> 3 = 31, and 128 gives 129 >> 3 = 16.
    return (t + (t >> 7)) >> 3;
}

// Maps a weight of 0-255 onto 0-256 levels. Values above 127 gain one, so 255 becomes 256 (full
// weight) and 128 becomes 129.
uint32_t w256(uint32_t t)
{
    return t + (t >> 7);
}

// Scales coverage c by alpha a, with a first widened to 0-256 the way w256 does it. At a = 255 the
// product is c * 256 >> 8 = c, so opaque drawing leaves coverage as it is; at a = 128 and c = 255
// it gives 255 * 129 >> 8 = 128.
uint32_t combined(uint32_t c, uint32_t a)
{
    return (c * (a + (a >> 7))) >> 8;
}

// Computes d + w (s - d) / 2^bits without going negative, because d << bits is never below w * d
// while w is at most 2^bits. Full weight 2^bits gives s exactly. Example: d = 0, s = 31, w = 16,
// bits 5 gives 496 >> 5 = 15.
uint32_t mix(uint32_t d, uint32_t s, uint32_t w, int bits)
{
    return ((d << bits) + w * s - w * d) >> bits;
}

// A 5-6-5 pixel blended channel by channel in 32 levels.
uint32_t mix565(uint32_t d, uint32_t s, uint32_t w)
{
    // Red is bits 11-15, green bits 5-10 and blue bits 0-4; all three use the same 32-level
    // weight.
    uint32_t r = mix(d >> 11, s >> 11, w, 5), g = mix((d >> 5) & 63, (s >> 5) & 63, w, 5);
    uint32_t b = mix(d & 31, s & 31, w, 5);
    return (r << 11) | (g << 5) | b;
}

// Gives each channel its own weight on 256 levels, for sub-pixel coverage.
uint32_t mix565RGB(uint32_t d, uint32_t s, uint32_t wr, uint32_t wg, uint32_t wb)
{
    uint32_t r = mix(d >> 11, s >> 11, wr, 8), g = mix((d >> 5) & 63, (s >> 5) & 63, wg, 8);
    uint32_t b = mix(d & 31, s & 31, wb, 8);
    return (r << 11) | (g << 5) | b;
}

// A 5-6-5 pixel blended channel by channel in 256 levels, rounded to the
// nearest: d + (s - d) t / 255 (5-6-5 pictures, keys 0x490 and 0x491).
uint32_t exact565(uint32_t d, uint32_t s, uint32_t t)
{
    // Adding 127 before dividing by 255 rounds to the nearest value. At t = 255 the result is sv
    // exactly, and at t = 0 it is dv.
    auto one = [t](uint32_t dv, uint32_t sv) { return (dv * (255 - t) + sv * t + 127) / 255; };
    return (one(d >> 11, s >> 11) << 11) | (one((d >> 5) & 63, (s >> 5) & 63) << 5) |
           one(d & 31, s & 31);
}

// Takes the low byte as red, byte 1 as green and byte 2 as blue, and drops the top byte. For
// example 0x000080FF gives red 31, green 0x80 >> 2 = 32 and blue 0, and 0xFF000000 gives 0.
uint32_t to565(uint32_t c)
{
    return (((c & 0xFF) >> 3) << 11) | ((((c >> 8) & 0xFF) >> 2) << 5) | (((c >> 16) & 0xFF) >> 3);
}

// One pixel-exact run of a random operation sequence, in the model and in
// the routines.
struct Scene {
    // The table key that picks the routine under test; it also picks the model's rounding, see
    // weigh.
    uint32_t key;
    bool wide; // 5-6-5 destination
    // The source is a pixel buffer that advances with the destination, not one constant colour.
    bool srcBuffer;
    // Each pixel takes its opacity from a mask byte instead of the single alpha.
    bool maskBuffer;
    uint32_t colour; // constant source: a format-6 word, or a byte
    uint8_t alpha;
    std::vector<uint16_t> dst16, src16;
    std::vector<uint8_t> dst8, src8, mask, coverage;
};

// One value for each operation of a RowOpSet that the random sequence drives.
enum Op { opSpan, opSkip, opCoverage, opPixel, opRGB };

// n counts pixels; c is used only by opPixel as its coverage, and may exceed 255.
struct Step {
    Op op;
    uint32_t n;
    uint32_t c;
};

// Applies each step to the Scene it holds by reference, through the same position counters the
// routines advance.
class Model {
  public:
    explicit Model(Scene &s) : s(s) {}
    void run(const Step &st)
    {
        switch (st.op) {
        case opSpan:
            for (uint32_t i = 0; i < st.n; i++)
                weigh(opacity());
            break;
        // A skip moves past pixels without touching them.
        case opSkip: pos += st.n; break;
        case opCoverage:
            for (uint32_t i = 0; i < st.n; i++)
                weigh(combined(s.coverage[cov++], opacity()));
            // Rounds the read position up to an even offset, so a run read from an odd count of
            // bytes also skips one pad byte.
            cov += cov & 1;
            break;
        // Coverage above 255 is clamped to 255 before the alpha scales it.
        case opPixel: weigh(combined(st.c > 255 ? 255 : st.c, opacity())); break;
        case opRGB:
            // Three coverage bytes per pixel and no even rounding. These weights go straight to
            // mix565RGB on 256 levels, for every key.
            for (uint32_t i = 0; i < st.n; i++, cov += 3) {
                uint32_t wr = w256(combined(s.coverage[cov], opacity()));
                uint32_t wg = w256(combined(s.coverage[cov + 1], opacity()));
                uint32_t wb = w256(combined(s.coverage[cov + 2], opacity()));
                s.dst16[pos] = uint16_t(mix565RGB(s.dst16[pos], source(), wr, wg, wb));
                pos++;
            }
            break;
        }
    }
    // Indexes the destination, source and mask alike; the test sets it to the start pixel.
    size_t pos = 0; // pixels done
    // Offset into Scene::coverage; the test compares it with the routines' coverage pointer after
    // every step.
    size_t cov = 0; // coverage bytes read

  private:
    // The alpha, or the mask byte of the pixel.
    uint32_t opacity() const
    {
        return s.maskBuffer ? s.mask[pos] : s.alpha;
    }
    // 5-6-5 destinations blend in 32 levels, byte destinations in 256.
    uint32_t scale(uint32_t t) const
    {
        return s.wide ? w32(t) : w256(t);
    }
    uint32_t source() const
    {
        if (s.srcBuffer)
            return s.wide ? s.src16[pos] : s.src8[pos];
        // A constant source is the format-6 word converted to 5-6-5, or its low byte for byte
        // destinations.
        return s.wide ? to565(s.colour) : s.colour & 0xFF;
    }
    // Blends the pixel with weight t (0-255).
    void weigh(uint32_t t)
    {
        // These two keys round to the nearest value on 256 levels instead of using the shifted
        // weights.
        if (s.key == 0x491 || s.key == 0x490) {
            s.dst16[pos] = uint16_t(exact565(s.dst16[pos], source(), t));
            pos++;
            return;
        }
        put(scale(t));
    }
    void put(uint32_t w)
    {
        if (s.wide)
            s.dst16[pos] = uint16_t(mix565(s.dst16[pos], source(), w));
        else
            s.dst8[pos] = uint8_t(mix(s.dst8[pos], source(), w, 8));
        pos++;
    }
    // Writes go into the caller's Scene, the copy the test keeps as the expected result.
    Scene &s;
};

TEST(RowOps, EveryKeyMatchesTheModel)
{
    // A fixed seed makes every scene repeat from run to run.
    std::mt19937 rng(114);
    // Opaque and zero alpha take the extremes; 254 and 128 sit where the weight rounding changes.
    const uint8_t alphas[] = {255, 254, 200, 128, 7, 0};
    int scenes = 0;
    for (const RowOpEntry &e : RowOp_table) {
        // Key bits 8 and up give the destination format (4 is 5-6-5), bit 4 marks a source buffer
        // and bit 0 a mask buffer.
        bool wide = (e.key >> 8) == 4;
        bool srcBuffer = e.key & 0x10;
        bool maskBuffer = e.key & 1;
        for (uint8_t alpha : alphas) {
            if (maskBuffer && alpha != 255)
                continue; // the alpha is not read: one round is enough
            for (int round = 0; round < 40; round++, scenes++) {
                SCOPED_TRACE("key " + std::to_string(e.key) + " alpha " + std::to_string(alpha) +
                             " round " + std::to_string(round));
                const size_t N = 600;
                // The constant colour is a random word; only its low three bytes, or its low byte,
                // are read.
                Scene s{e.key, wide, srcBuffer, maskBuffer, uint32_t(rng()), alpha, {}, {},
                        {},    {},   {},        {}};
                // Pixels of a few kinds: random, and the extremes that take
                // the shortcuts.
                auto px = [&]() { return rng() % 4 == 0 ? (rng() % 2 ? 0xFFFFu : 0u) : rng(); };
                auto byte = [&]() {
                    return uint8_t(rng() % 4 == 0 ? (rng() % 2 ? 255 : 0) : rng());
                };
                for (size_t i = 0; i < N + 1; i++) {
                    s.dst16.push_back(uint16_t(px()));
                    s.src16.push_back(uint16_t(px()));
                    s.dst8.push_back(byte());
                    s.src8.push_back(byte());
                    s.mask.push_back(byte());
                }
                // A pixel uses at most three coverage bytes, so 4N bytes cover any sequence of at
                // most N pixels.
                for (size_t i = 0; i < 4 * N; i++)
                    s.coverage.push_back(byte());
                // Start at pixel 0 or 1 (an odd pixel of a 5-6-5 row sits at
                // an address that is not a multiple of 4).
                size_t start = rng() % 2;
                // The expected copy is taken before the routines write, so it starts from the same
                // pixels.
                Scene want = s;
                Model model(want);
                model.pos = start;

                RowOpSet set;
                const uint8_t *srcBase =
                    wide ? reinterpret_cast<const uint8_t *>(s.src16.data() + start)
                         : s.src8.data() + start;
                const void *source = srcBuffer ? static_cast<const void *>(srcBase) : &s.colour;
                uint8_t value = uint8_t(s.colour);
                // A byte destination with a constant source reads one byte, so it gets a byte that
                // holds the colour's low byte, which matches the model.
                if (!srcBuffer && !wide)
                    source = &value;
                const void *mask =
                    maskBuffer ? static_cast<const void *>(s.mask.data() + start) : &s.alpha;
                // dst is assigned only after setup has filled the set from the source and mask.
                e.setup(&set, source, mask);
                set.dst = wide ? reinterpret_cast<uint8_t *>(s.dst16.data() + start)
                               : s.dst8.data() + start;
                // The three-byte coverage operation exists exactly for 5-6-5 destinations.
                ASSERT_EQ(set.spanCoverageRGB == nullptr, !wide);
                const uint8_t *coverage = s.coverage.data();
                size_t done = start;
                while (true) {
                    // Byte destinations draw from the first four operations only; c runs up to 299
                    // so that the clamp at 255 is exercised.
                    Step st{Op(rng() % (wide ? 5 : 4)), 1 + uint32_t(rng() % 40),
                            uint32_t(rng() % 300)};
                    // Stops before a step would pass pixel N, so no step runs off the buffers.
                    if (done + st.n > N)
                        break;
                    model.run(st);
                    switch (st.op) {
                    case opSpan: set.span(&set, st.n); break;
                    case opSkip: set.skip(&set, st.n); break;
                    case opCoverage: set.spanCoverage(&set, st.n, &coverage); break;
                    case opPixel: set.pixel(&set, st.c); break;
                    case opRGB: set.spanCoverageRGB(&set, st.n, &coverage); break;
                    }
                    done = model.pos;
                    // The routine must consume exactly the bytes the model read, pad bytes
                    // included.
                    ASSERT_EQ(coverage, s.coverage.data() + model.cov);
                }
                // Whole buffers are compared, so pixels outside the drawn range must also stay
                // unchanged. The destination pointer must end just past the last pixel done.
                if (wide) {
                    ASSERT_EQ(s.dst16, want.dst16);
                    ASSERT_EQ(set.dst, reinterpret_cast<uint8_t *>(s.dst16.data() + done));
                } else {
                    ASSERT_EQ(s.dst8, want.dst8);
                    ASSERT_EQ(set.dst, s.dst8.data() + done);
                }
                if (srcBuffer) {
                    ASSERT_EQ(set.src,
                              wide ? reinterpret_cast<const uint8_t *>(s.src16.data() + done)
                                   : s.src8.data() + done);
                }
                if (maskBuffer) {
                    ASSERT_EQ(set.mask, s.mask.data() + done);
                }
            }
        }
    }
    // Guards against the table or the loops quietly running too few scenes.
    EXPECT_GT(scenes, 1000);
}

// ------------------------------------------------------- hand-computed

uint16_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    // Packs 5-bit red, 6-bit green and 5-bit blue channels into one 5-6-5 value.
    return uint16_t((r << 11) | (g << 5) | b);
}

TEST(RowOps, FindsOnlyTheEightKeys)
{
    // Tries every destination, source and mask format from 0 to 7 with both flags. RowOp_find must
    // return the table's setup for that key, or nullptr when the table has none.
    for (uint32_t d = 0; d < 8; d++)
        for (uint32_t s = 0; s < 8; s++)
            for (uint32_t m = 0; m < 8; m++)
                for (int sb = 0; sb < 2; sb++)
                    for (int mb = 0; mb < 2; mb++) {
                        // The key layout: bit 0 mask buffer, bits 1-3 mask format, bit 4 source
                        // buffer, bits 5-7 source format, bits 8 and up destination format.
                        uint32_t key = mb + 2 * m + 16 * sb + 32 * s + 256 * d;
                        RowOpSetupFn want = nullptr;
                        for (const RowOpEntry &e : RowOp_table)
                            if (e.key == key)
                                want = e.setup;
                        EXPECT_EQ(RowOp_find(d, s, m, sb, mb), want) << key;
                    }
    EXPECT_EQ(RowOp_find(4, 4, 0, 0, 0), nullptr); // a constant 5-6-5 source has none
    EXPECT_NE(RowOp_find(4, 4, 0, 1, 0), nullptr);
    EXPECT_NE(RowOp_find(4, 6, 0, 0, 1), nullptr);
    // A format of 8 is outside the table's range and finds nothing.
    EXPECT_EQ(RowOp_find(8, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(RowOp_find(0, 0, 8, 0, 0), nullptr);
    EXPECT_EQ(RowOp_find(0, 0, 0, 2, 0), RowOp_find(0, 0, 0, 1, 0)); // flags are booleans
}

TEST(RowOps, AlphaAndCoverageWeights)
{
    const uint32_t white = 0x00FFFFFF;
    uint16_t px[8] = {};
    // 5-6-5 destination, constant format-6 colour, one alpha for every pixel.
    RowOpSetupFn colour = RowOp_find(4, 6, 0, 0, 0);
    // Alpha 255: the exact colour; 254: weight 31 of 32.
    uint8_t alpha = 255;
    // Two pixels of one row, at a row stride of 0.
    RowOp_runRows(px, colour, &white, 2, &alpha, 1, 0);
    EXPECT_EQ(px[0], 0xFFFF);
    EXPECT_EQ(px[1], 0xFFFF);
    uint32_t orange = 0x000080FF;
    RowOp_runRows(px, colour, &orange, 1, &alpha, 1, 0);
    EXPECT_EQ(px[0], rgb(31, 32, 0));
    memset(px, 0, sizeof px);
    // w32(254) = 31, so channel 31 becomes 31 * 31 >> 5 = 30 and channel 63 becomes 1953 >> 5 =
    // 61.
    alpha = 254;
    RowOp_runRows(px, colour, &white, 8, &alpha, 1, 0);
    for (uint16_t p : px)
        EXPECT_EQ(p, rgb(30, 61, 30));

    // Coverage 128 is half weight (16 of 32), 255 full, 0 nothing.
    memset(px, 0, sizeof px);
    alpha = 255;
    RowOpSet set;
    colour(&set, &white, &alpha);
    set.dst = reinterpret_cast<uint8_t *>(px);
    // combined(128, 255) = 128 and w32(128) = 16, so red becomes 31 * 16 >> 5 = 15 and green 63 *
    // 16 >> 5 = 31.
    set.pixel(&set, 128);
    set.pixel(&set, 255);
    set.pixel(&set, 0);
    set.pixel(&set, 1000); // above 255 counts as 255
    EXPECT_EQ(px[0], rgb(15, 31, 15));
    EXPECT_EQ(px[1], 0xFFFF);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 0xFFFF);

    // Format 0, alpha 128: weight 129 of 256 for every pixel of the row.
    uint8_t bytes[11];
    memset(bytes, 0, 5);
    memset(bytes + 5, 255, 6);
    uint8_t zero = 0, full = 255;
    alpha = 128;
    // Runs of 5 and 6 bytes, the second from an odd address. With 0 under 255 the result is 32895
    // >> 8 = 128; with 255 under 0 it is 32385 >> 8 = 126.
    RowOp_runRows(bytes, RowOp_find(0, 0, 0, 0, 0), &full, 5, &alpha, 1, 0);
    RowOp_runRows(bytes + 5, RowOp_find(0, 0, 0, 0, 0), &zero, 6, &alpha, 1, 0);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(bytes[i], (129 * 255) >> 8);
    for (int i = 5; i < 11; i++)
        EXPECT_EQ(bytes[i], (255 * 256 - 129 * 255) >> 8);
}

TEST(RowOps, CoverageRunsStartAtEvenAddresses)
{
    // Aligned so that the odd starting addresses below are odd offsets in memory too.
    alignas(4) uint8_t coverage[16] = {255, 255, 255, 9, 128, 128, 0, 0};
    uint16_t px[16] = {};
    uint32_t white = 0x00FFFFFF;
    uint8_t alpha = 255;
    RowOpSet set;
    RowOp_find(4, 6, 0, 0, 0)(&set, &white, &alpha);
    set.dst = reinterpret_cast<uint8_t *>(px);
    const uint8_t *c = coverage;
    // Three bytes from offset 0 end at 3, which rounds up to 4.
    set.spanCoverage(&set, 3, &c);
    EXPECT_EQ(c, coverage + 4); // past the pad byte
    set.spanCoverage(&set, 2, &c);
    EXPECT_EQ(c, coverage + 6);
    // From an odd address the run also ends on an even one.
    c = coverage + 1;
    // Two bytes from offset 1 end at 3 and round up to 4: the rounding applies to the address, not
    // to the run length.
    set.spanCoverage(&set, 2, &c);
    EXPECT_EQ(c, coverage + 4);
    // Three bytes a pixel for sub-pixel coverage.
    c = coverage;
    set.spanCoverageRGB(&set, 2, &c);
    EXPECT_EQ(c, coverage + 6);
}

TEST(RowOps, SubPixelCoverageBlendsEachChannel)
{
    uint16_t px[2] = {0, 0xFFFF};
    uint32_t white = 0x00FFFFFF, black = 0xFF000000;
    uint8_t alpha = 255;
    const uint8_t coverage[6] = {255, 128, 0, 0, 64, 255};
    RowOpSet set;
    RowOp_find(4, 6, 0, 0, 0)(&set, &white, &alpha);
    set.dst = reinterpret_cast<uint8_t *>(px);
    const uint8_t *c = coverage;
    set.spanCoverageRGB(&set, 1, &c);
    // Red full, green 129 of 256 of 63, blue nothing.
    EXPECT_EQ(px[0], rgb(31, (129 * 63) >> 8, 0));
    // The second pixel reads the next triplet, since c has already moved by three bytes. Black
    // converts to 0, so coverage 0, 64 and 255 keep red, pull green down by 64 of 256 and clear
    // blue.
    RowOp_find(4, 6, 0, 0, 0)(&set, &black, &alpha);
    set.dst = reinterpret_cast<uint8_t *>(px + 1);
    set.spanCoverageRGB(&set, 1, &c);
    EXPECT_EQ(px[1], rgb(31, (63 * 256 - 64 * 63) >> 8, 0));
}

TEST(RowOps, DriversMoveByTheirStrides)
{
    // A 3 x 4 destination of 5-6-5 pixels with a 4-pixel stride; a source
    // of 3 x 4 with its own stride of 5 pixels; a mask repeated every row.
    uint16_t dst[16] = {};
    uint16_t src[20];
    for (int i = 0; i < 20; i++)
        src[i] = uint16_t(100 + i);
    uint8_t mask[3] = {255, 0, 255};
    // Destination stride 8 bytes (4 pixels), source stride 10 bytes (5 pixels), 3 by 4 pixels, and
    // a mask stride of 0 that reuses the mask on every row. Mask 255 copies the source and mask 0
    // leaves the destination.
    RowOp_runRect(dst, 8, 3, 4, src, 10, mask, 0, RowOp_find(4, 4, 0, 1, 1));
    for (int r = 0; r < 4; r++) {
        EXPECT_EQ(dst[4 * r], 100 + 5 * r);
        EXPECT_EQ(dst[4 * r + 1], 0);
        EXPECT_EQ(dst[4 * r + 2], 102 + 5 * r);
        EXPECT_EQ(dst[4 * r + 3], 0);
    }
    // Rows run upward with a negative stride.
    uint8_t bytes[12] = {};
    uint8_t v = 7, alpha = 255;
    // Starts at bytes + 8; a stride of -4 puts the second row at bytes + 4.
    RowOp_runRows(bytes + 8, RowOp_find(0, 0, 0, 0, 0), &v, 2, &alpha, 2, -4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12),
              (std::vector<uint8_t>{0, 0, 0, 0, 7, 7, 0, 0, 7, 7, 0, 0}));
}

// ------------------------------------------------------------ coded rows

// A set that records its calls into the string given as its source.
std::string &logOf(RowOpSet *set)
{
    // recSetup stores the std::string pointer as the set's source.
    return *reinterpret_cast<std::string *>(const_cast<uint8_t *>(set->src));
}

void recSpan(RowOpSet *set, uint32_t n)
{
    logOf(set) += "span " + std::to_string(n) + "; ";
}

void recSkip(RowOpSet *set, uint32_t n)
{
    logOf(set) += "skip " + std::to_string(n) + "; ";
}

// Advances by n only, with no even rounding of its own.
void recCoverage(RowOpSet *set, uint32_t n, const uint8_t **coverage)
{
    std::string &log = logOf(set);
    log += "cov";
    for (uint32_t i = 0; i < n; i++)
        log += " " + std::to_string((*coverage)[i]);
    log += "; ";
    *coverage += n;
}

void recPixel(RowOpSet *set, uint32_t c)
{
    logOf(set) += "pixel " + std::to_string(c) + "; ";
}

// Clears the whole set and keeps only the four recorders and the log; the mask is ignored.
void recSetup(RowOpSet *set, const void *source, const void *)
{
    *set = RowOpSet{};
    set->span = recSpan;
    set->skip = recSkip;
    set->spanCoverage = recCoverage;
    set->pixel = recPixel;
    set->src = static_cast<const uint8_t *>(source);
}

// Codes as 16-bit little-endian words with their data bytes.
struct Codes {
    std::vector<uint8_t> bytes;
    // Low byte first. The kind and last-code bits share the word with the count.
    Codes &code(uint32_t c)
    {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
        return *this;
    }
    Codes &data(std::vector<uint8_t> d)
    {
        bytes.insert(bytes.end(), d.begin(), d.end());
        // An odd data length gets one pad byte, so the next code starts at an even offset.
        if (d.size() & 1)
            bytes.push_back(0xEE); // pad
        return *this;
    }
};

// One row per offset at a destination stride of 0, with no mask; the recording set logs calls
// instead of drawing, so dst is never read.
std::string play(const Codes &c, uint32_t skip, uint32_t width, std::vector<uint32_t> rows = {0})
{
    std::string log;
    uint8_t dst[64];
    RowOp_runCodedRows(dst, 0, rows.data(), c.bytes.data(), skip, width, uint32_t(rows.size()),
                       &log, 0, nullptr, 0, recSetup);
    return log;
}

// Shorter names for the code kinds and the last-code mark.
constexpr uint32_t last = GlyphMask_lastCode, kSkip = GlyphMask_kindSkip,
                   kLit = GlyphMask_kindLiteral, kPix = GlyphMask_kindPixel;

TEST(RowOps, CodedRowCases)
{
    struct Case {
        const char *name;
        Codes codes;
        uint32_t skip, width;
        const char *want;
    } cases[] = {
        {"a full run cut by skip and width", Codes().code(last | 10), 3, 4, "span 4; "},
        {"a pixel code after a literal run and its pad",
         Codes().code(kLit | 3).data({10, 20, 30}).code(last | kPix | 77), 0, 100,
         "cov 10 20 30; pixel 77; "},
        {"a pixel and a skip run passed over",
         Codes().code(kPix | 5).code(kSkip | 1).code(last | 4), 2, 100, "span 4; "},
        {"a literal run cut: its coverage starts after the skipped bytes",
         Codes().code(kLit | 5).data({1, 2, 3, 4, 5}).code(last | 2), 2, 100,
         "cov 3 4 5; span 2; "},
        {"a skip run cut", Codes().code(kSkip | 6).code(last | 2), 4, 100, "skip 2; span 2; "},
        {"everything skipped", Codes().code(3).code(last | kPix | 9), 4, 100, ""},
        {"skip ends on the last code", Codes().code(3).code(last | 2), 5, 100, ""},
        {"the width stops before the row's end", Codes().code(4).code(kSkip | 3).code(last | 8), 0,
         5, "span 4; skip 1; "},
        {"the width ends exactly at a code", Codes().code(4).code(last | kPix | 1), 0, 4,
         "span 4; "},
        {"a literal run cut by the width", Codes().code(last | kLit | 4).data({9, 8, 7, 6}), 1, 2,
         "cov 8 7; "},
        {"nothing drawn at width 0", Codes().code(last | 4), 0, 0, ""},
    };
    // Skip drops whole pixels from the row's start and width caps what follows. For example, a
    // literal run of 5 at skip 2 hands over coverage bytes 3 to 5.
    for (const Case &c : cases)
        EXPECT_EQ(play(c.codes, c.skip, c.width), c.want) << c.name;
}

// A set that draws the operations' one-pixel formulas for one opaque
// 5-6-5 colour (set->value), to check the coded-row player of that case.
void modelSpan(RowOpSet *set, uint32_t n)
{
    // memcpy writes each pixel, since the row can start at an odd address.
    for (uint32_t i = 0; i < n; i++, set->dst += 2) {
        uint16_t v = uint16_t(set->value);
        memcpy(set->dst, &v, 2);
    }
}

void modelSkip(RowOpSet *set, uint32_t n)
{
    set->dst += 2 * n;
}

void modelPixel(RowOpSet *set, uint32_t c)
{
    uint16_t d;
    memcpy(&d, set->dst, 2);
    // Opaque drawing leaves coverage unchanged (combined(c, 255) = c), so the weight is the
    // clamped coverage on 32 levels.
    d = uint16_t(mix565(d, set->value, w32(c > 255 ? 255 : c)));
    memcpy(set->dst, &d, 2);
    set->dst += 2;
}

void modelCoverage(RowOpSet *set, uint32_t n, const uint8_t **coverage)
{
    for (uint32_t i = 0; i < n; i++)
        modelPixel(set, (*coverage)[i]);
    *coverage += n;
}

// Reads the colour word with memcpy and keeps it as a 5-6-5 value; the mask is ignored because the
// model covers only opaque drawing.
void modelSetup(RowOpSet *set, const void *source, const void *)
{
    *set = RowOpSet{};
    set->span = modelSpan;
    set->skip = modelSkip;
    set->spanCoverage = modelCoverage;
    set->pixel = modelPixel;
    uint32_t colour;
    memcpy(&colour, source, 4);
    set->value = to565(colour);
}

TEST(RowOps, CodedRowsInOneOpaqueColourMatchTheModel)
{
    // Text in one opaque colour on 5-6-5 pixels has a player of its own:
    // every code kind, cut by skip and width, long runs (past the block
    // sizes) and coverages 0 and 255 beside mid values must come out as
    // the operations draw them, on an odd row address too.
    std::vector<uint8_t> ramp;
    for (uint32_t i = 0; i < 37; i++)
        ramp.push_back(uint8_t(i * 7 == 252 ? 255 : i * 7));
    // Puts 0 and 255 among the middle values of the ramp.
    ramp[3] = 0;
    ramp[5] = 255;
    struct Case {
        const char *name;
        Codes codes;
        uint32_t skip, width;
    } cases[] = {
        {"all kinds",
         Codes()
             .code(kLit | 3)
             .data({10, 128, 255})
             .code(kSkip | 2)
             .code(kPix | 77)
             .code(5)
             .code(last | kPix | 1),
         0, 100},
        {"a long full run and a long literal run",
         Codes().code(21).code(last | kLit | 37).data(ramp), 0, 100},
        {"cut on both sides",
         Codes()
             .code(kPix | 150)
             .code(kLit | 5)
             .data({40, 80, 120, 160, 200})
             .code(12)
             .code(last | kLit | 3)
             .data({200, 0, 90}),
         3, 13},
        {"a skip run cut", Codes().code(kSkip | 6).code(last | 2), 4, 100},
        {"everything skipped", Codes().code(3).code(last | kPix | 9), 4, 100},
        {"the width ends inside a literal run",
         Codes().code(2).code(last | kLit | 4).data({90, 80, 70, 60}), 1, 3},
        {"the width ends exactly at a code", Codes().code(4).code(last | kPix | 1), 0, 4},
        {"nothing drawn at width 0", Codes().code(last | 4), 0, 0},
    };
    uint32_t colours[] = {0x00000000, 0x00FFFFFF, 0x0033CC99};
    uint8_t alpha = 255;
    RowOpSetupFn opaque565 = RowOp_find(4, 6, 0, 0, 0);
    ASSERT_NE(opaque565, nullptr);
    for (const Case &c : cases)
        for (uint32_t colour : colours)
            for (uint32_t odd = 0; odd < 2; odd++) {
                // Two rows, the second the same codes, over varied pixels.
                uint8_t want[2 * 128 + 1], got[2 * 128 + 1];
                // Both buffers start from the same varied pattern, so untouched bytes must also
                // match.
                for (uint32_t i = 0; i < sizeof want; i++)
                    want[i] = got[i] = uint8_t(i * 37 + 11);
                // Both rows start at offset 0, so they play the same codes.
                uint32_t rows[2] = {0, 0};
                // The model draws want and the table's opaque 5-6-5 setup draws got, from the same
                // codes, skip and width.
                RowOp_runCodedRows(want + odd, 128, rows, c.codes.bytes.data(), c.skip, c.width, 2,
                                   &colour, 0, &alpha, 0, modelSetup);
                RowOp_runCodedRows(got + odd, 128, rows, c.codes.bytes.data(), c.skip, c.width, 2,
                                   &colour, 0, &alpha, 0, opaque565);
                EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof got),
                          std::vector<uint8_t>(want, want + sizeof want))
                    << c.name << ", colour " << colour << ", odd " << odd;
            }
}

TEST(RowOps, CodedRowsAdvanceEveryRow)
{
    // Row 0 empty, row 1 a 3-pixel run at full coverage, row 2 a pixel.
    Codes c;
    c.code(last | 3).code(last | kPix | 200);
    // Row 0 has no codes, row 1 starts at byte 0 and row 2 at byte 2, where the second code
    // begins.
    uint32_t rows[3] = {GlyphMask_emptyRow, 0, 2};
    uint16_t dst[3 * 4];
    for (uint16_t &p : dst)
        p = 0x1234;
    uint32_t white = 0x00FFFFFF;
    uint8_t alpha = 255;
    RowOp_runCodedRows(dst, 8, rows, c.bytes.data(), 0, 4, 3, &white, 0, &alpha, 0,
                       RowOp_find(4, 6, 0, 0, 0));
    // Row 0 keeps its pixels, row 1 gets three white pixels and row 2 gets one pixel at coverage
    // 200; the fourth column stays unchanged in every row.
    std::vector<uint16_t> want = {0x1234, 0x1234, 0x1234, 0x1234, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234};
    uint16_t p200 = uint16_t(mix565(0x1234, 0xFFFF, w32(200)));
    want.insert(want.end(), {p200, 0x1234, 0x1234, 0x1234});
    EXPECT_EQ(std::vector<uint16_t>(dst, dst + 12), want);

    // A source buffer and a mask buffer move on by their strides too, also
    // past an empty row.
    uint8_t out[3 * 2] = {};
    // Source rows are 3 bytes apart and mask rows 2, with 2 pixels drawn per row.
    uint8_t src[3 * 3] = {1, 2, 0, 3, 4, 0, 5, 6, 0};
    uint8_t mask[3 * 2] = {255, 255, 255, 255, 255, 0};
    Codes two;
    two.code(last | 2);
    uint32_t offsets[3] = {0, GlyphMask_emptyRow, 0};
    RowOp_runCodedRows(out, 2, offsets, two.bytes.data(), 0, 2, 3, src, 3, mask, 2,
                       RowOp_find(0, 0, 0, 1, 1));
    // The empty row leaves zeros but still moves the source and mask on. Row 2 therefore reads 5
    // and 6 under mask 255 and 0, and mask 0 keeps the last byte at 0.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 0, 0, 5, 0}));
}

} // namespace
