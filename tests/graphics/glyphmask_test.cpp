// Glyph masks: made from outlines and drawn through the draw item against
// the same outlines filled as paths, sub-pixel bits raised to 3, empty
// outlines, other scales, chunked painting, hit tests and the block copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/mem/mem.h"
#include "graphics/glyphmask.h"
#include "tests/graphics/raster_support.h"

namespace {

class GlyphMaskTest : public RasterTest {
  protected:
    void TearDown() override
    {
        for (GlyphMask *m : masks)
            GlyphMask_free(m);
        RasterTest::TearDown();
    }
    GlyphMask *make(const FillRequest &req, Bitmap *b)
    {
        GlyphMask *m = nullptr;
        EXPECT_EQ(GlyphMask_create(&m, &req, b), Res_ok);
        if (m)
            masks.push_back(m);
        return m;
    }
    static DrawItem *maskItem(Bitmap *b, const GlyphMask *m, int32_t x = 0, int32_t y = 0)
    {
        DrawItem *item = b->drawItem;
        item->kind = DrawItem_kindGlyphMask;
        item->shape.glyph = {m, 0x10000, x, y};
        item->paintKind = DrawItem_sourceSolid;
        item->paint.solid = {Pixel_formatGrey8, 255};
        item->maskKind = DrawItem_sourceSolid;
        item->mask.solid = {Pixel_formatGrey8, 255};
        item->cachedRowOp = nullptr;
        return item;
    }
    // A glyph-like outline in device units (1/256 pixel): a slanted
    // stroke and a ring with a hole, edges off the pixel grid.
    Path *glyph()
    {
        return polygons({{300, 200, 1500, 4100, 2300, 4000, 1000, 150},
                         {2600, 500, 2600, 3000, 5300, 3000, 5300, 500},
                         {3200, 1100, 4700, 1100, 4700, 2400, 3200, 2400}});
    }
    std::vector<GlyphMask *> masks;
};

TEST_F(GlyphMaskTest, MaskDrawsLikeThePathFill)
{
    const int32_t w = 28, h = 20;
    Path *p = glyph();
    Bitmap *viaPath = bitmap(w, h, Pixel_formatGrey8);
    DrawTarget pathTarget{viaPath, nullptr, 3, 2};
    ASSERT_EQ(
        DrawItem_render(pathItem(viaPath, request(p, 3, Fill_ruleEvenOdd), Pixel_formatGrey8, 255),
                        nullptr, nullptr, &pathTarget),
        Res_ok);
    Bitmap *viaMask = bitmap(w, h, Pixel_formatGrey8);
    GlyphMask *m = make(request(p, 3, Fill_ruleEvenOdd), viaMask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 1);
    EXPECT_EQ(m->y, 0);
    EXPECT_EQ(m->rowsSize, uint32_t(m->height) * 4);
    DrawTarget target{viaMask, nullptr, 3, 2};
    ASSERT_EQ(DrawItem_render(maskItem(viaMask, m), nullptr, nullptr, &target), Res_ok);
    std::vector<uint8_t> a = bytes(viaPath), b = bytes(viaMask);
    int inked = 0;
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_LE(std::abs(int(a[i]) - int(b[i])), 2) << "pixel " << i;
        inked += a[i] != 0;
    }
    EXPECT_GT(inked, 100);

    // One sub-pixel bit asked for gives the mask of three.
    GlyphMask *low = make(request(p, 1, Fill_ruleEvenOdd), viaMask);
    ASSERT_NE(low, nullptr);
    ASSERT_EQ(low->codesSize, m->codesSize);
    EXPECT_EQ(memcmp(low->codes, m->codes, m->codesSize), 0);
    EXPECT_EQ(memcmp(low->rows, m->rows, m->rowsSize), 0);

    // Hit tests: inside the stroke, in the ring's hole, outside.
    int hit = -1;
    DrawItem *item = maskItem(viaMask, m);
    ASSERT_EQ(DrawItem_hitTest(item, 0, 0, viaMask, 3, 3, &hit), Res_ok);
    EXPECT_EQ(hit, 1);
    ASSERT_EQ(DrawItem_hitTest(item, 0, 0, viaMask, 15, 7, &hit), Res_ok);
    EXPECT_EQ(hit, 0);
    ASSERT_EQ(DrawItem_hitTest(item, 0, 0, viaMask, 11, 3, &hit), Res_ok);
    EXPECT_EQ(hit, 1);
    ASSERT_EQ(DrawItem_hitTest(item, 0, 0, viaMask, 25, 3, &hit), Res_ok);
    EXPECT_EQ(hit, 0);
}

TEST_F(GlyphMaskTest, EmptyOutlinesOtherScalesAndUntestableMasks)
{
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    GlyphMask *m = reinterpret_cast<GlyphMask *>(1);
    FillRequest req = request(emptyPath(), 3, 0);
    EXPECT_EQ(GlyphMask_create(&m, &req, b), Res_pathEmptyArea);
    EXPECT_EQ(m, nullptr);

    GlyphMask *box =
        make(request(polygons({{256, 256, 1024, 256, 1024, 1024, 256, 1024}}), 3, 0), b);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->scale, 0x10000u);
    Bitmap *half = bitmap(8, 8, Pixel_formatGrey8, 0x8000);
    DrawTarget target{half, nullptr, 0, 0};
    EXPECT_EQ(DrawItem_render(maskItem(half, box), nullptr, nullptr, &target), Res_glyphOtherScale);
    for (uint8_t v : bytes(half))
        EXPECT_EQ(v, 0);
    // A whole-pixel square is full runs only.
    EXPECT_EQ(box->width, 3);
    EXPECT_EQ(box->codesSize, 3u * 2);
    GlyphMask marked = *box;
    marked.scale |= 0x80000000u;
    int hit = -1;
    EXPECT_EQ(DrawItem_hitTest(maskItem(b, &marked), 0, 0, b, 2, 2, &hit), Res_glyphNoHitTest);
    // Drawn into a probed bitmap, such a mask covers the pixel asked about.
    DrawProbe probe{2, 2, 0, 0};
    b->probe = &probe;
    DrawTarget whole{b, nullptr, 0, 0};
    EXPECT_EQ(DrawItem_render(maskItem(b, &marked), nullptr, nullptr, &whole), Res_ok);
    b->probe = nullptr;
    EXPECT_EQ(probe.asked, 1u);
    EXPECT_EQ(probe.covered, 1u);
}

// A shape whose box holds pixels but whose outline covers no sample of
// them (a sliver 1/256 pixel wide) has only empty rows: no code area is
// kept, and painting or hit-testing it changes and finds nothing.
TEST_F(GlyphMaskTest, AMaskOfEmptyRowsHasNoCodes)
{
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    GlyphMask *m = make(request(polygons({{256, 256, 257, 256, 257, 1024, 256, 1024}}), 3, 0), b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 1);
    EXPECT_EQ(m->height, 3);
    EXPECT_EQ(m->codes, nullptr);
    EXPECT_EQ(m->codesSize, 0u);
    for (uint32_t i = 0; i < m->height; i++)
        EXPECT_EQ(m->rows[i], GlyphMask_emptyRow) << i;
    DrawTarget target{b, nullptr, 0, 0};
    ASSERT_EQ(DrawItem_render(maskItem(b, m), nullptr, nullptr, &target), Res_ok);
    for (uint8_t v : bytes(b))
        EXPECT_EQ(v, 0);
    int hit = -1;
    ASSERT_EQ(DrawItem_hitTest(maskItem(b, m), 0, 0, b, 1, 1, &hit), Res_ok);
    EXPECT_EQ(hit, 0);
    // Its copy into one block keeps no codes either.
    alignas(8) uint8_t block[sizeof(GlyphMask) + 3 * 4];
    GlyphMask_copyTo(block, m);
    EXPECT_EQ(reinterpret_cast<const GlyphMask *>(block)->codes, nullptr);
}

// Memory running out at any allocation while a mask is made (the row
// table, the work rows, the code area as it doubles past 1024 bytes, the
// trim) leaves no mask and nothing allocated; the first attempt that is
// not cut short gives the same mask as a plain run.
TEST_F(GlyphMaskTest, MemoryRunningOutLeavesNoMask)
{
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    // A tall slanted band with edge pixels on every row: its codes pass
    // 1024 bytes, so the code area grows while the rows are encoded.
    FillRequest req = request(
        polygons({{100, 50, 300 * 256, 0, 360 * 256 + 77, 200 * 256, 60 * 256, 200 * 256 + 30}}), 3,
        0);
    GlyphMask *plain = make(req, b);
    ASSERT_NE(plain, nullptr);
    ASSERT_GT(plain->codesSize, 2048u);
    size_t before = TestHeap_usedBytes();
    bool made = false;
    for (uint64_t n = 1; n < 64 && !made; n++) {
        GlyphMask *m = reinterpret_cast<GlyphMask *>(1);
        Mem_failAfter(n);
        int r = GlyphMask_create(&m, &req, b);
        Mem_failAfter(0);
        (void)Mem_takeOutOfMemory();
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory) << n;
            EXPECT_EQ(m, nullptr) << n;
            EXPECT_EQ(TestHeap_usedBytes(), before) << n;
            continue;
        }
        masks.push_back(m);
        made = true;
        ASSERT_EQ(m->codesSize, plain->codesSize);
        EXPECT_EQ(memcmp(m->codes, plain->codes, m->codesSize), 0);
        EXPECT_EQ(memcmp(m->rows, plain->rows, m->rowsSize), 0);
    }
    EXPECT_TRUE(made);
}

// Every sub-pixel count the fill accepts (up to 8 bits: 65536 samples per
// pixel) gives a whole pixel full coverage and a half-covered one half.
TEST_F(GlyphMaskTest, CoverageHoldsAtEverySubpixelCount)
{
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    // Two whole pixels and a half one on each of two rows.
    Path *p = polygons({{256, 256, 1024 - 128, 256, 1024 - 128, 768, 256, 768}});
    for (uint32_t s = 3; s <= 8; s++) {
        GlyphMask *m = make(request(p, s, 0), b);
        ASSERT_NE(m, nullptr) << s;
        ASSERT_EQ(m->width, 3) << s;
        ASSERT_EQ(m->height, 2) << s;
        // Row code: full run of 2, then one pixel of about half coverage.
        ASSERT_NE(m->codes, nullptr) << s;
        ASSERT_EQ(m->rows[0] & GlyphMask_emptyRow, 0u) << s;
        const uint8_t *c = m->codes + m->rows[0];
        uint32_t first = c[0] | uint32_t(c[1]) << 8, second = c[2] | uint32_t(c[3]) << 8;
        EXPECT_EQ(first, GlyphMask_kindFull | 2u) << s;
        EXPECT_EQ(second & ~0xFFu, GlyphMask_kindPixel | GlyphMask_lastCode) << s;
        EXPECT_NEAR(int(second & 0xFF), 128, 2) << s;
    }
}

// A mask keeps its box in 16-bit fields (x, y signed, width, height
// unsigned): a shape whose pixel box does not fit them, or holds more
// pixels than a mask may, is refused with its own code, so that the glyph
// is drawn as a path instead of being placed at a wrapped position or
// failing as if memory had run out.
TEST_F(GlyphMaskTest, BoxesBeyondTheMaskFieldsAreRefused)
{
    struct Case {
        int32_t x0, y0, w, h; // the box in pixels
        int fits;
    } cases[] = {
        {40000, 0, 2, 2, 0},      // x0 past +32767
        {0, -40000, 2, 2, 0},     // y0 past -32768
        {0, 0, 70000, 2, 0},      // wider than 65535
        {-32768, 32765, 2, 2, 1}, // the extremes that fit
        {0, 0, 65535, 1, 1},
        // More pixels than a mask may hold, though its fields fit: making
        // it would cost the whole box, however little of it shows.
        {0, 0, 2048, 2048, 1},
        {0, 0, 2049, 2048, 0},
        {0, 0, 65535, 65, 0},
        {-30000, -30000, 60000, 60000, 0},
    };
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    for (const Case &c : cases) {
        // Device units are 1/256 pixel.
        int32_t x0 = c.x0 * 256, y0 = c.y0 * 256, x1 = (c.x0 + c.w) * 256, y1 = (c.y0 + c.h) * 256;
        FillRequest req = request(polygons({{x0, y0, x1, y0, x1, y1, x0, y1}}), 3, 0);
        GlyphMask *m = reinterpret_cast<GlyphMask *>(1);
        int r = GlyphMask_create(&m, &req, b);
        if (!c.fits) {
            EXPECT_EQ(r, GlyphMask_tooLarge) << c.x0 << "," << c.y0 << " " << c.w;
            if (r == Res_ok)
                masks.push_back(m);
            else
                EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_EQ(r, Res_ok) << c.x0 << "," << c.y0 << " " << c.w;
        masks.push_back(m);
        EXPECT_EQ(m->x, c.x0);
        EXPECT_EQ(m->y, c.y0);
        EXPECT_EQ(m->width, c.w);
        EXPECT_EQ(m->height, c.h);
    }
}

TEST_F(GlyphMaskTest, TwoChunksPaintLikeOne)
{
    const int32_t w = 24, h = 20;
    Bitmap *b = bitmap(w, h, Pixel_formatGrey8);
    GlyphMask *m = make(request(glyph(), 3, Fill_ruleEvenOdd), b);
    ASSERT_NE(m, nullptr);
    RowOpSetupFn setup = RowOp_find(Pixel_formatGrey8, Pixel_formatGrey8, Pixel_formatGrey8, 0, 0);
    ASSERT_NE(setup, nullptr);
    auto paint = [&](std::vector<uint8_t> &pixels, std::vector<int32_t> chunks) {
        pixels.assign(size_t(w) * h, 0);
        GlyphMaskShape shape{m, 0x10000, 0, 0};
        SpanRecord spans{};
        Rect rect = {0, 0, w, h};
        ASSERT_EQ(GlyphMask_prepare(&shape, b, 1, 1, &spans, &rect), Res_ok);
        spans.width = rect.x1 - rect.x0;
        spans.height = rect.y1 - rect.y0;
        const uint8_t colour = 200, alpha = 255;
        for (int32_t rows : chunks) {
            spans.chunkRows = rows;
            int32_t top = h - rect.y1 + spans.rowsDone; // memory row of the chunk's top
            ASSERT_EQ(GlyphMask_emit(&spans, setup, pixels.data() + top * w + rect.x0, w, &colour,
                                     0, &alpha, 0, nullptr),
                      Res_ok);
            spans.rowsDone += rows;
        }
        ASSERT_EQ(spans.rowsDone, spans.height);
    };
    std::vector<uint8_t> one, two;
    paint(one, {m->height});
    paint(two, {5, m->height - 5});
    EXPECT_EQ(one, two);
    int inked = 0;
    for (uint8_t v : one)
        inked += v != 0;
    EXPECT_GT(inked, 100);
}

// A mask is placed where its outline's coverage puts it: the origin is
// rounded to the nearest pixel for either sign (page origins lie below the
// top edge, so their y is negative), as the same outline filled as a path
// at that origin draws it.
TEST_F(GlyphMaskTest, MasksLandWhereTheOutlineFillsForOriginsOfEitherSign)
{
    struct Case {
        int32_t scale;  // the bitmap's scale word
        int32_t x, y;   // the origin in units of the shape's divisor 0x10000
        int32_t dx, dy; // the target's offset
        int32_t px, py; // the origin's pixel: (x, y) x scale / 0x10000 + (dx, dy)
    } cases[] = {
        {0x10000, 5, -6, 0, 12, 5, 6},  {0x10000, -2, -11, 6, 12, 4, 1},
        {0x10000, 3, 4, 0, 0, 3, 4},    {0x8000, 6, -12, 0, 12, 3, 6},
        {0x8000, -4, -20, 4, 12, 2, 2}, {0x8000, 7, -13, 0, 12, 4, 6}, // halves go upwards
    };
    Path *p = polygons({{256, 256, 1024, 256, 1024, 768, 512, 1280}});
    for (const Case &c : cases) {
        const int32_t w = 16, h = 16;
        Bitmap *viaMask = bitmap(w, h, Pixel_formatGrey8, c.scale);
        GlyphMask *m = make(request(p, 3, 0), viaMask);
        ASSERT_NE(m, nullptr);
        DrawTarget target{viaMask, nullptr, c.dx, c.dy};
        ASSERT_EQ(DrawItem_render(maskItem(viaMask, m, c.x, c.y), nullptr, nullptr, &target),
                  Res_ok);
        Bitmap *viaPath = bitmap(w, h, Pixel_formatGrey8, c.scale);
        DrawTarget pathTarget{viaPath, nullptr, c.px, c.py};
        ASSERT_EQ(DrawItem_render(pathItem(viaPath, request(p, 3, 0), Pixel_formatGrey8, 255),
                                  nullptr, nullptr, &pathTarget),
                  Res_ok);
        std::vector<uint8_t> a = bytes(viaPath), b = bytes(viaMask);
        int inked = 0;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_LE(std::abs(int(a[i]) - int(b[i])), 2)
                << "scale " << c.scale << " origin " << c.x << "," << c.y << " pixel " << i;
            inked += a[i] != 0;
        }
        EXPECT_GT(inked, 2) << "scale " << c.scale << " origin " << c.x << "," << c.y;
    }
}

TEST_F(GlyphMaskTest, CopyIntoOneBlock)
{
    Bitmap *b = bitmap(8, 8, Pixel_formatGrey8);
    GlyphMask *m = make(request(glyph(), 3, 0), b);
    ASSERT_NE(m, nullptr);
    size_t size = sizeof(GlyphMask) + m->rowsSize + m->codesSize;
    void *block = Mem_malloc(size);
    ASSERT_NE(block, nullptr);
    GlyphMask_copyTo(block, m);
    const GlyphMask *c = static_cast<const GlyphMask *>(block);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->rows),
              static_cast<uint8_t *>(block) + sizeof(GlyphMask));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(c->codes),
              reinterpret_cast<const uint8_t *>(c->rows) + m->rowsSize);
    EXPECT_EQ(memcmp(c->rows, m->rows, m->rowsSize), 0);
    EXPECT_EQ(memcmp(c->codes, m->codes, m->codesSize), 0);
    Mem_free(block);
}

} // namespace
