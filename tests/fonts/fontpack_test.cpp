// The engine's font packs (tests/fixtures/fonts/make_truetype_fixtures.py):
// the CJK bitmap map with its remapped codes and the private-use area,
// advances from 'ffhm', locations from 'sloc', the 'ffst' settings, and
// packs the reader refuses.
#include "tests/fonts/font_engine_support.h"
#include "fonts/strokefont.h"

#include "fonts/cmap.h"
#include "graphics/glyphpath.h"

namespace {

class FontPackTest : public FontEngineTest {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FontEngineTest::SetUp());
        ASSERT_EQ(FontPack_installOps(&FontEngine_of(ctx)->packOps), 1);
        ASSERT_EQ(Cmap_installBitmapFormat(FontEngine_of(ctx)), 1);
    }
};

TEST_F(FontPackTest, MapsThroughTheBitmap)
{
    FontFace *f = open("pack.ffs");
    ASSERT_NE(f, nullptr);
    struct Case {
        uint16_t code, glyph;
    } cases[] = {
        {0x20, 1},    {0x41, 34},   {0x7E, 95},   {0x7F, 0},
        {0x1F, 0},    {0xA0, 1}, // no-break space draws the space
        {0x2002, 1},             // en space too
        {0x3000, 96}, {0x3002, 98}, {0x3003, 0},  {0x30FB, 99},
        {149, 99},    {183, 99},    {0x2022, 99}, // bullets draw the katakana middle dot
        {0x20A9, 0}, // the won sign's stand-in U+FFE6 is not in this pack
        {0xE000, 0}, // private use: never, though its bit is set
        {0xF8FF, 0},  {0xFFFF, 0},
    };
    std::vector<uint16_t> codes;
    for (const Case &c : cases)
        codes.push_back(c.code);
    std::vector<uint16_t> got = map(f, codes);
    for (size_t i = 0; i < codes.size(); i++)
        EXPECT_EQ(got[i], cases[i].glyph) << "code 0x" << std::hex << cases[i].code;
}

TEST_F(FontPackTest, AdvancesLocationsAndSettings)
{
    FontFace *f = open("pack.ffs");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->advance, FontPack_getAdvances);
    EXPECT_EQ(f->outline, FontPack_glyphOutline);
    EXPECT_EQ(f->tables->packThinWeight, 1);
    EXPECT_EQ(f->tables->packBoldWeight, 10);
    // Listed glyphs 1 (128) and 3 (200); the rest the default 256 = 1 em.
    auto m = metrics(f, {1, 2, 3, 99, 65535});
    EXPECT_EQ(m, (std::vector<std::pair<int, int>>{
                     {8192, 0}, {16384, 0}, {12800, 0}, {16384, 0}, {0, 0}}));
    EXPECT_EQ(locate(f, 0), 0u);
    EXPECT_EQ(locate(f, 1), 12u);
    for (uint16_t g = 1; g <= 100; g++)
        EXPECT_EQ(locate(f, g), 12u * g - ((g - 1) * 3) % 8) << "glyph " << g;
    EXPECT_EQ(locate(f, 101), 0u);
    EXPECT_EQ(locate(f, 65535), 0u);
    GlyphPath *o = nullptr;
    ASSERT_EQ(f->outline(f, 5, &o), Res_ok);
    GlyphPath_destroy(o);
}

// Advances are 16-bit 16384ths of an em, so a pack glyph four ems wide or
// more (1024 units at 256 per em) keeps the largest advance instead of
// wrapping to almost nothing, listed or by the default.
TEST_F(FontPackTest, WideAdvancesStopAtTheLargest)
{
    FontFace *f = open("pack.ffs");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->unitsPerEm, 256);
    ASSERT_EQ(metrics(f, {1})[0].first, 8192); // loads the widths
    FontPackWidths *t = f->widths;
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->count, 2u);
    ASSERT_EQ(t->codes[0], 1);
    ASSERT_EQ(t->codes[1], 3);
    struct Case {
        uint16_t listed, fallback;
        int wantListed, wantDefault;
    } cases[] = {
        {1023, 256, 65472, 16384},  // just under four ems
        {1024, 1025, 65535, 65535}, // four ems
        {65535, 4096, 65535, 65535},
    };
    for (const Case &c : cases) {
        t->advances[0] = c.listed;
        t->defaultAdvance = c.fallback;
        auto m = metrics(f, {1, 2, 65535});
        EXPECT_EQ(m[0].first, c.wantListed) << c.listed;
        EXPECT_EQ(m[1].first, c.wantDefault) << c.fallback;
        EXPECT_EQ(m[2].first, 0);
    }
}

// The settings table 'ffst' read through a face's reader: the version
// word and a reserved word come before the entries, so an entry is never
// read from the reserved word, and the table is found at its own offset in
// the file.
TEST_F(FontPackTest, SettingsTableThroughTheReader)
{
    struct Case {
        std::vector<uint8_t> table;
        int first, second;
    } cases[] = {
        {{}, 2, 10},                                                     // missing
        {{0, 1}, 2, 10},                                                 // the version only
        {{0, 1, 0, 0, 0, 1, 0, 7, 0, 2, 0, 3}, 7, 3},                    // both ids
        {{0, 1, 0, 0, 0, 2, 0xFF, 0xFE, 0, 1, 0, 3}, 3, 65534},          // any order, unsigned
        {{0, 1, 0, 0, 0xFF, 0xFF, 0, 9, 0, 5, 0, 9, 0, 3, 0, 0}, 2, 10}, // other ids skipped
        {{0, 2, 0, 0, 0, 1, 0, 7}, 2, 10},                               // another version
        {{0, 1, 0, 0, 0, 1, 0, 7, 0, 2, 0}, 7, 10},                      // a cut-off entry
        {{0, 1, 0, 0, 0, 1, 0, 1, 0, 2, 0, 10, 0, 3, 0, 0, 0, 4, 0, 0}, 1, 10}, // built-in
    };
    for (const Case &c : cases) {
        // Three bytes of something else in front of the table.
        std::vector<uint8_t> file = {0x55, 0x66, 0x77};
        file.insert(file.end(), c.table.begin(), c.table.end());
        FontFace *face = nullptr;
        ASSERT_EQ(Font_faceCreate(ctx, 0, 0, nullptr, &face), Res_ok);
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_openMemory(ctx, file.data(), file.size(), 0, Vfs_modeRead | Vfs_modeSeekable,
                                 &h, &accepted),
                  Res_ok);
        BufStream *reader = nullptr;
        ASSERT_EQ(
            BufStream_open(ctx, nullptr, h, uint32_t(file.size()), BufStream_bigEndian, &reader),
            Res_ok);
        FontTableDir dir{};
        dir.packThinWeight = dir.packBoldWeight = 0xAAAA;
        dir.tables[FontTable_ffst] = {3, uint32_t(c.table.size())};
        EXPECT_EQ(Font_readSettingsTable(face, reader, &dir), Res_ok);
        EXPECT_EQ(dir.packThinWeight, c.first) << c.table.size();
        EXPECT_EQ(dir.packBoldWeight, c.second) << c.table.size();
        // A table that runs past the end of the file is the reader's error.
        dir.tables[FontTable_ffst] = {3, uint32_t(c.table.size()) + 1};
        EXPECT_NE(Font_readSettingsTable(face, reader, &dir), Res_ok);
        BufStream_close(reader);
        Font_faceRelease(face);
    }
}

TEST_F(FontPackTest, PacksTheReaderRefuses)
{
    // Advances of an unknown version and a segment of one glyph (whose
    // share of the span would divide by zero).
    for (const char *file : {"pack-ffhm2.ffs", "pack-sloc1.ffs"}) {
        int r = 0;
        EXPECT_EQ(open(file, &r), nullptr) << file;
        EXPECT_EQ(r, Res_fontUnsupported) << file;
    }
    // Without the font-pack operations a pack cannot be read.
    Mem_free(FontEngine_of(ctx)->packOps);
    FontEngine_of(ctx)->packOps = nullptr;
    int r = 0;
    EXPECT_EQ(open("pack.ffs", &r), nullptr);
    EXPECT_EQ(r, Res_fontUnsupported);
}

TEST_F(FontPackTest, AFaceSharingItsParentsFileSharesItsTables)
{
    FontFace *parent = open("pack.ffs");
    ASSERT_NE(parent, nullptr);
    FontFace *child = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, 0, 0, parent, &child), Res_ok);
    child->reader = parent->reader;
    child->tables = parent->tables;
    child->flags |= FontFace_sharesParent;
    child->advance = parent->advance;
    child->locateGlyph = parent->locateGlyph;
    EXPECT_EQ(locate(child, 2), 21u);
    EXPECT_EQ(parent->glyphOffsets, child->glyphOffsets);
    EXPECT_EQ(metrics(child, {3})[0].first, 12800);
    EXPECT_EQ(parent->widths, child->widths);
    EXPECT_EQ(locate(parent, 3), 30u);
    Font_faceRelease(child);
}

} // namespace
