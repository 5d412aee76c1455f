// Embedded font objects and document fonts: glyph tables and their
// visibility, outline expansion, registration in the engine's fonts,
// embedded TrueType programs and width-override faces.
#include "tests/fonts/font_engine_support.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/container/array.h"
#include "fonts/cmap.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/fontmap.h"
#include "fonts/fontsupport.h"
#include "graphics/glyphpath.h"

namespace {

// A document face's name: the prefix, a number the engine gave no other
// face, and the rest (a name never holds the face's address).
bool namedByNumber(const char *name, const char *prefix, const char *rest = "")
{
    const size_t n = std::strlen(prefix);
    if (!name || std::strncmp(name, prefix, n) != 0)
        return false;
    const char *p = name + n;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        p++;
    return p > digits && *digits != '0' && std::strcmp(p, rest) == 0;
}

class DocFontsTest : public FontEngineTest {
  protected:
    EmbeddedFont *font = nullptr;

    void TearDown() override
    {
        EmbeddedFont_release(font);
        font = nullptr;
        FontEngineTest::TearDown();
    }

    void create(uint16_t unitsPerEm = 1000)
    {
        ASSERT_EQ(EmbeddedFont_create(ctx, "F", unitsPerEm, 1, &font), 0);
    }

    // An ended kind-1 outline: a move and a line of the given size.
    static GlyphPath *square(int8_t d)
    {
        GlyphPath *o = nullptr;
        EXPECT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
        EXPECT_EQ(GlyphPath_moveTo(o, d, d), 0);
        EXPECT_EQ(GlyphPath_lineTo(o, d, 0), 0);
        EXPECT_EQ(GlyphPath_close(o), 0);
        EXPECT_EQ(GlyphPath_end(o), 0);
        return o;
    }

    static std::vector<uint8_t> bytes(const GlyphPath *o)
    {
        GlyphPathMeasure m;
        GlyphPath_count(o, &m);
        return std::vector<uint8_t>(o->bytes, o->bytes + m.length);
    }

    uint16_t mapChar(uint16_t c)
    {
        uint16_t g = 0;
        uint8_t tag = 0xF8;
        uint32_t remaining = 1;
        EXPECT_EQ(font->face->map(font->face, &c, 1, 3, &g, &tag, &remaining), 0);
        EXPECT_EQ(tag, g ? 0xFB : 0xF8);
        return g;
    }

    uint16_t advance(FontFace *face, uint16_t glyph, uint16_t *sb = nullptr)
    {
        uint8_t tag = 2;
        uint16_t s = 7, a = 7;
        EXPECT_EQ(face->advance(face, &glyph, 1, 2, &tag, &s, &a), 0);
        if (sb)
            *sb = s;
        return a;
    }

    std::vector<uint8_t> outline(uint16_t glyph)
    {
        GlyphPath *o = nullptr;
        EXPECT_EQ(font->face->outline(font->face, glyph, &o), 0);
        std::vector<uint8_t> b = o ? bytes(o) : std::vector<uint8_t>();
        GlyphPath_destroy(o);
        return b;
    }

    size_t registered()
    {
        Array *a = FontEngine_of(ctx)->fonts;
        return a ? a->count : 0;
    }
};

TEST_F(DocFontsTest, FaceOfAnEmbeddedFont)
{
    create();
    FontFace *f = font->face;
    EXPECT_EQ(f->kind, FontFace_kindEmbedded);
    EXPECT_TRUE(namedByNumber(f->name, "vexlanEmbedded:Forge:")) << f->name;
    EXPECT_EQ(f->metrics[0], -1784);
    EXPECT_EQ(f->metrics[4], -3536);
    EXPECT_EQ(f->unitsPerEm, 1000);
    // Glyph 0 is the box with its advance once the font is finished.
    EXPECT_EQ(advance(f, 0), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(advance(f, 0), EmbeddedFont_defaultAdvance);
    GlyphPath *box = GlyphPath_missingGlyph(16384);
    EXPECT_EQ(outline(0), bytes(box));
    GlyphPath_destroy(box);
    EXPECT_EQ(EmbeddedFont_glyphCount(font), 1);
}

TEST_F(DocFontsTest, GlyphsBecomeVisibleAtFinish)
{
    create(2048);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'B', square(10), 0, 1024), 0);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'A', square(20), 128, 2048), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(mapChar('A'), 2);
    EXPECT_EQ(mapChar('B'), 1);
    uint16_t sb = 0;
    EXPECT_EQ(advance(font->face, 2, &sb), 16384);
    EXPECT_EQ(sb, 1024);
    EXPECT_EQ(advance(font->face, 1), 8192);
    EXPECT_EQ(advance(font->face, 0xFFFF), 0);
    // Added after finish: invisible until the next finish.
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'C', square(30), 0, 1024), 0);
    EXPECT_EQ(mapChar('C'), 0);
    EXPECT_EQ(advance(font->face, 3), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(mapChar('C'), 3);
    EXPECT_EQ(advance(font->face, 3), 8192);
    EXPECT_EQ(font->face->glyphCount, 4);
    // The code table in code order.
    ASSERT_EQ(EmbeddedFont_glyphCount(font), 4);
    EXPECT_EQ(EmbeddedFont_glyphCode(font, 1), 'A');
    EXPECT_EQ(EmbeddedFont_glyphCode(font, 3), 'C');
}

// Metrics are kept in 16 bits of 16384ths of an em: an advance outside
// them is held to the nearest end (never wrapped to a narrow or a huge
// width), a side bearing keeps its sign and is held to the signed range.
TEST_F(DocFontsTest, MetricsOutsideSixteenBitsAreHeldToTheirEnds)
{
    create(1000);
    struct {
        int32_t sideBearing, advance; // font units
        int16_t sb;                   // stored, 16384ths of an em
        uint16_t adv;
    } cases[] = {
        {100, 1000, 1638, 16384},
        {-100, 500, -1638, 8192},     // an ordinary negative side bearing
        {0, 3999, 0, 65519},          // the widest that fits
        {0, 4000, 0, 65535},          // four ems: one more than fits
        {0, 5000, 0, 65535},          // would wrap to one em
        {0, -10, 0, 0},               // a damaged negative advance
        {3000, 1000, 32767, 16384},   // past the signed range
        {-3000, 1000, -32768, 16384}, // would wrap to a positive one
        {INT32_MAX, INT32_MAX, 32767, 65535},
        {INT32_MIN, INT32_MIN, -32768, 0},
    };
    for (const auto &c : cases)
        ASSERT_EQ(EmbeddedFont_addGlyph(font, uint16_t(0x100 + (&c - cases)), square(1),
                                        c.sideBearing, c.advance),
                  0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sideBearing << " " << c.advance);
        uint16_t sb = 0;
        EXPECT_EQ(advance(font->face, uint16_t(1 + (&c - cases)), &sb), c.adv);
        EXPECT_EQ(int16_t(sb), c.sb);
    }
}

TEST_F(DocFontsTest, CodeZeroReplacesTheDefaultGlyph)
{
    create(1000);
    GlyphPath *own = square(5);
    std::vector<uint8_t> ownBytes = bytes(own);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 0, own, 0, 500), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(advance(font->face, 0), 8192);
    EXPECT_EQ(outline(0), ownBytes);
    EXPECT_EQ(font->face->glyphCount, 1);
    ASSERT_EQ(EmbeddedFont_addEmptyGlyph(font, 0, 250), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(advance(font->face, 0), 4096);
    EXPECT_EQ(outline(0), std::vector<uint8_t>{GlyphCode_end});
}

// A program may name its .notdef many times among its other glyphs: each
// replaces glyph 0 alone, before and after a finish, and the last one holds.
TEST_F(DocFontsTest, RepeatedCodeZeroAmongGlyphsReplacesOnlyGlyphZero)
{
    create(1000);
    const uint16_t glyphs = 300;
    for (uint16_t g = 1; g <= glyphs; g++) {
        ASSERT_EQ(EmbeddedFont_addGlyph(font, uint16_t(0x100 + g), square(1), g, 1000 + g), 0);
        if (g % 100 == 0) {
            ASSERT_EQ(EmbeddedFont_addGlyph(font, 0, square(1), 0, g), 0);
        }
        if (g == 150) {
            ASSERT_EQ(EmbeddedFont_finish(font), 0);
        }
    }
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    EXPECT_EQ(font->face->glyphCount, glyphs + 1);
    EXPECT_EQ(advance(font->face, 0), 300 * 16384 / 1000);
    for (uint16_t g = 1; g <= glyphs; g++) {
        uint16_t sb = 0;
        EXPECT_EQ(advance(font->face, g, &sb), (1000 + g) * 16384 / 1000) << g;
        EXPECT_EQ(sb, g * 16384 / 1000) << g;
    }
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 0, square(2), 7, 500), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    uint16_t sb = 0;
    EXPECT_EQ(advance(font->face, 0, &sb), 8192);
    EXPECT_EQ(sb, 7 * 16384 / 1000);
    EXPECT_EQ(advance(font->face, glyphs), (1000 + glyphs) * 16384 / 1000);
}

TEST_F(DocFontsTest, ComponentsAndAccents)
{
    create(16384);
    GlyphPath *part = square(3);
    std::vector<uint8_t> partBytes = bytes(part);
    ASSERT_EQ(EmbeddedFont_addComponent(font, 77, part), 0);
    // A glyph: its own move, a reference to 77, a reference to 99 (missing).
    GlyphPath *g = nullptr;
    ASSERT_EQ(GlyphPath_create(&g, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_moveTo(g, 1, 2), 0);
    const uint8_t refs[] = {GlyphCode_skip4, 77, 0, 0, 0, GlyphCode_skip4, 99, 0, 0, 0,
                            GlyphCode_end};
    ASSERT_EQ(GlyphPath_reserve(g, sizeof refs), 0);
    memcpy(g->bytes + g->lastStart + g->lastSize, refs, sizeof refs);
    g->lastStart += g->lastSize + uint32_t(sizeof refs) - 1;
    g->lastSize = 1;
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'x', g, 0, 100), 0);
    // A glyph with only a missing reference.
    GlyphPath *lone = nullptr;
    ASSERT_EQ(GlyphPath_create(&lone, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_moveTo(lone, 4, 4), 0);
    const uint8_t missing[] = {GlyphCode_skip4, 1, 2, 3, 4, GlyphCode_end};
    ASSERT_EQ(GlyphPath_reserve(lone, sizeof missing), 0);
    memcpy(lone->bytes + lone->lastStart + lone->lastSize, missing, sizeof missing);
    lone->lastStart += lone->lastSize + uint32_t(sizeof missing) - 1;
    lone->lastSize = 1;
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'y', lone, 0, 100), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);

    std::vector<uint8_t> x = outline(1);
    std::vector<uint8_t> want = {GlyphCode_moveTo, 1, 2};
    want.insert(want.end(), partBytes.begin(), partBytes.end() - 1); // without its end code
    want.push_back(GlyphCode_end);
    EXPECT_EQ(x, want);
    EXPECT_EQ(outline(2), (std::vector<uint8_t>{GlyphCode_moveTo, 4, 4, GlyphCode_end}));

    // An accented glyph of 'x' with 'y' moved by (10, 20).
    GlyphPath *acc = nullptr;
    ASSERT_EQ(GlyphPath_create(&acc, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_setHeader(acc, 'x', 'y', 10, 20), 0);
    ASSERT_EQ(GlyphPath_end(acc), 0);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'z', acc, 0, 100), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    std::vector<uint8_t> z = outline(3);
    std::vector<uint8_t> head(x.begin(), x.end() - 1);
    ASSERT_GT(z.size(), head.size() + 1);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), z.begin()));
    EXPECT_EQ(z[head.size()], GlyphCode_reset);
    EXPECT_EQ(z[head.size() + 1], GlyphCode_moveTo | GlyphCode_wide);
    EXPECT_EQ(z[head.size() + 2], 14); // 4 + 10
    EXPECT_EQ(z[head.size() + 4], 24); // 4 + 20
    EXPECT_EQ(z.back(), GlyphCode_end);
}

TEST_F(DocFontsTest, SelfReferenceEnds)
{
    create(16384);
    GlyphPath *c = nullptr;
    ASSERT_EQ(GlyphPath_create(&c, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_moveTo(c, 1, 1), 0);
    const uint8_t refs[] = {GlyphCode_skip4, 5, 0, 0, 0, GlyphCode_end};
    ASSERT_EQ(GlyphPath_reserve(c, sizeof refs), 0);
    memcpy(c->bytes + c->lastStart + c->lastSize, refs, sizeof refs);
    c->lastStart += c->lastSize + uint32_t(sizeof refs) - 1;
    c->lastSize = 1;
    GlyphPath *g = GlyphPath_cloneRecords(c);
    ASSERT_EQ(EmbeddedFont_addComponent(font, 5, c), 0);
    // The component references itself: expansion stops at a fixed depth.
    GlyphPath *glyph = nullptr;
    ASSERT_EQ(GlyphPath_create(&glyph, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_reserve(glyph, 6), 0);
    memcpy(glyph->bytes, refs, 6);
    glyph->lastStart = 5;
    glyph->lastSize = 1;
    GlyphPath_destroy(g);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'q', glyph, 0, 1), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    std::vector<uint8_t> o = outline(1);
    EXPECT_EQ(o.size(), 3u * EmbeddedFont_maxComponentDepth + 1);
}

// A component naming itself several times would multiply the work at
// every level of nesting (8 to the 16th here); the expansion takes in a
// bounded number of components, then references add nothing.
TEST_F(DocFontsTest, BranchingReferencesStayBounded)
{
    create(16384);
    // Component 5: a move, then eight references to itself.
    GlyphPath *c = nullptr;
    ASSERT_EQ(GlyphPath_create(&c, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_moveTo(c, 1, 1), 0);
    std::vector<uint8_t> refs;
    for (int i = 0; i < 8; i++)
        refs.insert(refs.end(), {GlyphCode_skip4, 5, 0, 0, 0});
    refs.push_back(GlyphCode_end);
    ASSERT_EQ(GlyphPath_reserve(c, uint32_t(refs.size())), 0);
    memcpy(c->bytes + c->lastStart + c->lastSize, refs.data(), refs.size());
    c->lastStart += c->lastSize + uint32_t(refs.size()) - 1;
    c->lastSize = 1;
    ASSERT_EQ(EmbeddedFont_addComponent(font, 5, c), 0);
    GlyphPath *glyph = nullptr;
    ASSERT_EQ(GlyphPath_create(&glyph, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_reserve(glyph, 6), 0);
    memcpy(glyph->bytes, refs.data(), 5);
    glyph->bytes[5] = GlyphCode_end;
    glyph->lastStart = 5;
    glyph->lastSize = 1;
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'q', glyph, 0, 1), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);

    std::vector<uint8_t> o = outline(1);
    EXPECT_EQ(o.size(), 3u * EmbeddedFont_maxExpansions + 1); // one move per component
    EXPECT_EQ(o.back(), GlyphCode_end);
}

TEST_F(DocFontsTest, KerningPairs)
{
    create(16384);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'A', square(1), 0, 100), 0);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'V', square(1), 0, 100), 0);
    ASSERT_EQ(EmbeddedFont_addKerning(font, 2, 1, -30), 0);
    ASSERT_EQ(EmbeddedFont_addKerning(font, 1, 2, -20), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    uint16_t glyphs[3] = {1, 2, 1};
    uint8_t tags[3] = {1, 1, 2};
    uint16_t adv[3] = {100, 100, 100};
    ASSERT_EQ(font->face->kerning(font->face, glyphs, 3, 1, tags, adv), 0);
    EXPECT_EQ(adv[0], 80);
    EXPECT_EQ(adv[1], 100); // its neighbour is of another slot
}

TEST_F(DocFontsTest, RegistrationAndUnregistration)
{
    create();
    ASSERT_EQ(FontEngine_registerEmbedded(ctx, font), 0);
    EXPECT_EQ(registered(), 1u);
    EXPECT_EQ(font->face->refCount, 2u);
    Font_unregister(ctx, font->face);
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(font->face->refCount, 1u);
    Font_unregister(ctx, nullptr);
    Font_unregister(ctx, font->face); // not registered: nothing
    EXPECT_EQ(font->face->refCount, 1u);
    // A font still registered when the engine goes is released with it.
    ASSERT_EQ(FontEngine_registerEmbedded(ctx, font), 0);
}

TEST_F(DocFontsTest, RegisteringOnceKeepsOneEntryPerFace)
{
    create();
    EXPECT_EQ(FontEngine_registerEmbeddedOnce(nullptr, font), Res_nullInput);
    ASSERT_EQ(FontEngine_registerEmbeddedOnce(ctx, font), 0);
    ASSERT_EQ(FontEngine_registerEmbeddedOnce(ctx, font), 0);
    EXPECT_EQ(registered(), 1u);
    EXPECT_EQ(font->face->refCount, 2u);
    // After the plain registration the variant still adds nothing.
    ASSERT_EQ(FontEngine_registerEmbedded(ctx, font), 0);
    EXPECT_EQ(registered(), 2u);
    ASSERT_EQ(FontEngine_registerEmbeddedOnce(ctx, font), 0);
    EXPECT_EQ(registered(), 2u);
    EXPECT_EQ(font->face->refCount, 3u);
    Font_unregister(ctx, font->face);
    Font_unregister(ctx, font->face);
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(font->face->refCount, 1u);
}

// Unregistering takes one entry of the face out and keeps the others in
// their order, wherever the face stands; a face registered twice stays
// registered (and is not appended again) until both entries are gone.
TEST_F(DocFontsTest, UnregisteringKeepsTheOrderOfTheOthers)
{
    EmbeddedFont *f[4] = {};
    for (EmbeddedFont *&e : f)
        ASSERT_EQ(EmbeddedFont_create(ctx, "F", 1000, 1, &e), 0);
    auto faces = [&] {
        std::string s;
        const Array *a = FontEngine_of(ctx)->fonts;
        for (size_t i = 0; a && i < a->count; i++)
            for (int k = 0; k < 4; k++)
                if (a->items[i] == f[k]->face)
                    s += char('a' + k);
        return s;
    };
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(FontEngine_registerEmbedded(ctx, f[k]), 0);
    ASSERT_EQ(FontEngine_registerEmbedded(ctx, f[0]), 0);
    EXPECT_EQ(faces(), "abca");
    Font_unregister(ctx, f[3]->face); // never registered
    EXPECT_EQ(faces(), "abca");
    Font_unregister(ctx, f[1]->face);
    EXPECT_EQ(faces(), "aca");
    Font_unregister(ctx, f[0]->face); // either entry of a may go
    std::string left = faces();
    EXPECT_TRUE(left == "ac" || left == "ca") << left;
    ASSERT_EQ(FontEngine_registerEmbeddedOnce(ctx, f[0]), 0);
    EXPECT_EQ(faces(), left);
    Font_unregister(ctx, f[0]->face);
    EXPECT_EQ(faces(), "c");
    ASSERT_EQ(FontEngine_registerEmbeddedOnce(ctx, f[0]), 0);
    EXPECT_EQ(faces(), "ca");
    Font_unregister(ctx, f[2]->face);
    Font_unregister(ctx, f[0]->face);
    EXPECT_EQ(faces(), "");
    for (EmbeddedFont *e : f) {
        EXPECT_EQ(e->face->refCount, 1u);
        EmbeddedFont_release(e);
    }
}

uint8_t *heapCopy(const std::string &s)
{
    uint8_t *b = static_cast<uint8_t *>(Mem_malloc(s.size()));
    memcpy(b, s.data(), s.size());
    return b;
}

// The font with its 'cmap' entry renamed, so that it has none.
std::string withoutCmap(std::string font)
{
    uint16_t tables = uint16_t(uint8_t(font[4]) << 8 | uint8_t(font[5]));
    for (uint16_t i = 0; i < tables; i++) {
        size_t at = 12 + 16 * size_t(i);
        if (font.compare(at, 4, "cmap") == 0)
            font[at + 3] = 'q';
    }
    return font;
}

// A collection holding font as its one face, after a header of 16 bytes:
// the table offsets move with it, as they count from the collection's start.
std::string asCollection(std::string font)
{
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    uint16_t tables = uint16_t(uint8_t(font[4]) << 8 | uint8_t(font[5]));
    for (uint16_t i = 0; i < tables; i++) {
        size_t at = 12 + 16 * size_t(i) + 8;
        uint32_t offset = uint32_t(uint8_t(font[at])) << 24 |
                          uint32_t(uint8_t(font[at + 1])) << 16 |
                          uint32_t(uint8_t(font[at + 2])) << 8 | uint8_t(font[at + 3]);
        font.replace(at, 4, be32(offset + 16));
    }
    return "ttcf" + be32(0x10000) + be32(1) + be32(16) + font;
}

TEST_F(DocFontsTest, EmbeddedTrueType)
{
    std::string symbol = fontFixture("tt-symbol.ttf");
    FontFace *f = nullptr;
    ASSERT_EQ(FontEngine_openEmbeddedTrueType(ctx, heapCopy(symbol), symbol.size(), &f, 0, 0), 0);
    EXPECT_EQ(f->kind, FontFace_kindEmbeddedTrueType);
    EXPECT_TRUE(namedByNumber(f->name, "vexlanEmbedded:TrueType:")) << f->name;
    EXPECT_EQ(registered(), 1u);
    // A second face of the same program has a name of its own.
    FontFace *g = nullptr;
    ASSERT_EQ(FontEngine_openEmbeddedTrueType(ctx, heapCopy(symbol), symbol.size(), &g, 0, 0), 0);
    EXPECT_TRUE(namedByNumber(g->name, "vexlanEmbedded:TrueType:")) << g->name;
    EXPECT_STRNE(f->name, g->name);
    Font_unregister(ctx, g);
    Font_faceRelease(g);
    // The (3, 0) map: 0x41 and 0xF041 name the same glyph.
    EXPECT_EQ(map1(f, 0x41), 36);
    EXPECT_EQ(map1(f, 0xF041), 36);
    EXPECT_GT(Font_codePairCount(f), 0);
    EXPECT_GT(Font_glyphCount(f), 36u);
    Font_unregister(ctx, f);
    Font_faceRelease(f);
    EXPECT_EQ(registered(), 0u);

    // Without 'cmap' every code is the glyph of the same number.
    std::string bare = withoutCmap(symbol);
    ASSERT_EQ(FontEngine_openEmbeddedTrueType(ctx, heapCopy(bare), bare.size(), &f, 0, 0), 0);
    EXPECT_EQ(map1(f, 0x41), 0x41);
    EXPECT_EQ(map1(f, 7), 7);
    EXPECT_EQ(Font_codePairCount(f), -1);
    Font_unregister(ctx, f);
    Font_faceRelease(f);

    // A broken program stays the caller's and nothing is registered.
    std::string junk("\x00\x01\x00\x00junk", 8);
    uint8_t *data = heapCopy(junk);
    EXPECT_NE(FontEngine_openEmbeddedTrueType(ctx, data, junk.size(), &f, 0, 0), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(registered(), 0u);
    Mem_free(data);
}

// A program embedded as a collection draws with the collection's first
// face: its glyphs are found through that face's character map.
TEST_F(DocFontsTest, EmbeddedTrueTypeCollectionOpensItsFirstFace)
{
    std::string collection = asCollection(fontFixture("tt-symbol.ttf"));
    FontFace *f = nullptr;
    ASSERT_EQ(EmbeddedTrueType_open(ctx, heapCopy(collection), collection.size(), 0, 0, &f), 0);
    EXPECT_EQ(map1(f, 0x41), 36);
    EXPECT_EQ(map1(f, 0xF041), 36);
    EXPECT_GT(Font_glyphCount(f), 36u);
    Font_faceRelease(f);

    // A collection header whose face lies beyond the data is no font.
    std::string cut = collection.substr(0, 20);
    uint8_t *data = heapCopy(cut);
    EXPECT_NE(EmbeddedTrueType_open(ctx, data, cut.size(), 0, 0, &f), 0);
    EXPECT_EQ(f, nullptr);
    Mem_free(data);
}

// Opening alone makes the same face without registering it: the caller's
// reference is the only one, and releasing it frees the program.
TEST_F(DocFontsTest, EmbeddedTrueTypeOpensWithoutRegistering)
{
    std::string symbol = fontFixture("tt-symbol.ttf");
    FontFace *f = nullptr;
    ASSERT_EQ(EmbeddedTrueType_open(ctx, heapCopy(symbol), symbol.size(), 0, 0, &f), 0);
    EXPECT_EQ(f->kind, FontFace_kindEmbeddedTrueType);
    EXPECT_TRUE(namedByNumber(f->name, "vexlanEmbedded:TrueType:")) << f->name;
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(map1(f, 0xF041), map1(f, 0x41));
    Font_faceRelease(f);

    std::string bare = withoutCmap(symbol);
    ASSERT_EQ(EmbeddedTrueType_open(ctx, heapCopy(bare), bare.size(), 0, 0, &f), 0);
    EXPECT_EQ(map1(f, 0x123), 0x123);
    Font_faceRelease(f);

    std::string junk("\x00\x01\x00\x00junk", 8);
    uint8_t *data = heapCopy(junk);
    f = reinterpret_cast<FontFace *>(1);
    EXPECT_NE(EmbeddedTrueType_open(ctx, data, junk.size(), 0, 0, &f), 0);
    EXPECT_EQ(f, nullptr);
    Mem_free(data);
    EXPECT_EQ(EmbeddedTrueType_open(ctx, nullptr, 4, 0, 0, &f), Res_nullInput);
    EXPECT_EQ(registered(), 0u);
}

// A document's widths in thousandths of an em become 16384ths; a width
// the 16-bit advance cannot hold measures as wide as it can, never as the
// remainder past four ems, and a negative one as nothing.
TEST(WidthFaceWidths, ThousandthsBecomeSixteenBitAdvances)
{
    const struct {
        int32_t thousandths;
        uint16_t advance;
    } cases[] = {
        {0, 0},        {250, 4096},   {500, 8192},    {1000, 16384},
        {3999, 65519}, {4000, 65535}, {5000, 65535},  {INT32_MAX, 65535},
        {-1, 0},       {-1000, 0},    {INT32_MIN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.thousandths);
        EXPECT_EQ(WidthFace_fromThousandths(c.thousandths), c.advance);
    }
}

TEST_F(DocFontsTest, WidthFaces)
{
    FontFace *root = open("tt-symbol.ttf");
    ASSERT_NE(root, nullptr);
    FontFace *w = nullptr;
    ASSERT_EQ(WidthFace_create(root, &w), 0);
    EXPECT_EQ(w->kind, FontFace_kindWidthOverride);
    EXPECT_EQ(w->parent, root);
    // The operations never stay empty.
    EXPECT_NE(w->map, nullptr);
    EXPECT_NE(w->outline, nullptr);
    EXPECT_NE(w->kerning, nullptr);
    // All-zero widths add nothing: the default entry answers.
    const WidthEntry zeros[] = {{65, 0, 0}, {66, 0, 0}};
    ASSERT_EQ(WidthFace_addWidths(w, zeros, 2), 0);
    ASSERT_EQ(WidthFace_setDefault(w, {0, WidthFace_fromThousandths(500), 0}), 0);
    EXPECT_EQ(advance(w, 65), 8192);
    const WidthEntry widths[] = {{70, WidthFace_fromThousandths(250), 3}, {66, 0, 0}, {65, 100, 1}};
    ASSERT_EQ(WidthFace_addWidths(w, widths, 3), 0);
    ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
    ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
    EXPECT_EQ(registered(), 1u);
    EXPECT_TRUE(namedByNumber(w->name, "vexlanEmbedded:Alter:", ":")) << w->name;
    uint16_t sb = 0;
    EXPECT_EQ(advance(w, 70, &sb), 4096);
    EXPECT_EQ(sb, 3);
    EXPECT_EQ(advance(w, 65), 100);
    EXPECT_EQ(advance(w, 66), 8192);
    // The map is the identity; the outline is the parent's for the code.
    uint16_t g = 0;
    uint8_t tag = 0;
    uint32_t remaining = 1;
    uint16_t code = 0xF041;
    ASSERT_EQ(w->map(w, &code, 1, 0, &g, &tag, &remaining), 0);
    EXPECT_EQ(g, 0xF041);
    GlyphPath *o = nullptr;
    ASSERT_EQ(w->outline(w, 0xF041, &o), 0);
    EXPECT_NE(o, nullptr);
    GlyphPath_destroy(o);
    Font_unregister(ctx, w);
    Font_faceRelease(w);
}

namespace {

// The x extent of a point outline (kind 0) in font units.
void xExtent(const GlyphPath *o, int32_t *x0, int32_t *x1)
{
    *x0 = INT32_MAX;
    *x1 = INT32_MIN;
    ASSERT_EQ(o->kind, GlyphPath_kindPoints);
    int32_t x = 0;
    for (uint32_t at = 0; at < o->lastStart + o->lastSize;) {
        const uint8_t *r = o->bytes + at;
        if (r[0] & GlyphPoint_absolute)
            x = 0;
        bool wide = r[0] & GlyphPoint_wide;
        x += wide ? int16_t(r[1] | (r[2] << 8)) : int8_t(r[1]);
        at += wide ? GlyphPoint_wideSize : GlyphPoint_narrowSize;
        *x0 = std::min(*x0, x);
        *x1 = std::max(*x1, x);
    }
}

} // namespace

// A substitute glyph wider than the document's advance is narrowed to it,
// so that letters do not run into each other; one as wide, or narrower,
// keeps its shape (glyphs are never widened).
TEST_F(DocFontsTest, WidthFaceNarrowsOnlyWiderGlyphs)
{
    FontFace *root = open("liberation-sans.ttf");
    ASSERT_NE(root, nullptr);
    // The fixture is a subset without a character map: codes are glyphs
    // ("percent" is glyph 2).
    root->map = Cmap_identityMap;
    uint16_t code = 2, glyph = 0;
    uint8_t tag = 0;
    uint32_t remaining = 1;
    ASSERT_EQ(root->map(root, &code, 1, 0, &glyph, &tag, &remaining), 0);
    ASSERT_NE(glyph, 0);
    uint16_t own = advance(root, glyph);
    ASSERT_GT(own, 1000);
    GlyphPath *o = nullptr;
    ASSERT_EQ(root->outline(root, glyph, &o), 0);
    int32_t rootX0 = 0, rootX1 = 0;
    xExtent(o, &rootX0, &rootX1);
    GlyphPath_destroy(o);
    ASSERT_GT(rootX1, 0);
    struct Case {
        const char *name;
        uint16_t advance; // 1/16384 em
        double scale;     // expected x scale of the outline
    } cases[] = {
        {"half as wide", uint16_t(own / 2), 0.5},
        {"as wide", own, 1.0},
        {"within a twentieth", uint16_t(own * 20 / 21 + 1), 1.0},
        {"twice as wide", uint16_t(own * 2 > 65535 ? 65535 : own * 2), 1.0},
    };
    for (const Case &c : cases) {
        FontFace *w = nullptr;
        ASSERT_EQ(WidthFace_create(root, &w), 0);
        const WidthEntry e[] = {{code, c.advance, 0}};
        ASSERT_EQ(WidthFace_addWidths(w, e, 1), 0);
        ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
        ASSERT_EQ(w->outline(w, code, &o), 0);
        int32_t x0 = 0, x1 = 0;
        xExtent(o, &x0, &x1);
        GlyphPath_destroy(o);
        EXPECT_NEAR(x1, rootX1 * c.scale, 2) << c.name;
        EXPECT_NEAR(x0, rootX0 * c.scale, 2) << c.name;
        Font_unregister(ctx, w);
        Font_faceRelease(w);
    }
}

// The x extent of a byte-coded outline (kind 1): every point, control
// points included, taken absolutely.
void codesExtent(const GlyphPath *o, int32_t *x0, int32_t *x1)
{
    *x0 = INT32_MAX;
    *x1 = INT32_MIN;
    ASSERT_EQ(o->kind, GlyphPath_kindCodes);
    int32_t x = 0;
    const uint8_t *p = o->bytes, *end = o->bytes + o->lastStart + o->lastSize;
    while (p < end) {
        uint8_t op = p[0] & 15;
        bool wide = p[0] & GlyphCode_wide;
        auto value = [&](int k) {
            return wide ? int32_t(int16_t(p[1 + 2 * k] | p[2 + 2 * k] << 8))
                        : int32_t(int8_t(p[1 + k]));
        };
        int points = op == GlyphCode_curveTo                            ? 3
                     : op == GlyphCode_moveTo || op == GlyphCode_lineTo ? 1
                                                                        : 0;
        for (int i = 0; i < points; i++) {
            x += value(2 * i);
            *x0 = std::min(*x0, x);
            *x1 = std::max(*x1, x);
        }
        const uint8_t *next = GlyphPath_nextOp(p);
        if (next == p || op == GlyphCode_end)
            break;
        p = next;
    }
}

// A root face whose outlines are byte-coded (an installed font program's)
// is narrowed the same way, curves' control points with their ends. Over
// a document's own program the widths only move the pen: its glyphs keep
// their size.
TEST_F(DocFontsTest, WidthFaceNarrowsByteCodedGlyphs)
{
    EmbeddedFont *font = nullptr;
    ASSERT_EQ(EmbeddedFont_create(ctx, "", 1000, 0, &font), 0);
    GlyphPath *shape = nullptr;
    ASSERT_EQ(GlyphPath_create(&shape, GlyphPath_kindCodes), 0);
    ASSERT_EQ(GlyphPath_moveTo(shape, 100, 0), 0);
    ASSERT_EQ(GlyphPath_lineTo(shape, 400, 0), 0);
    ASSERT_EQ(GlyphPath_curveTo(shape, 50, 100, 50, 200, -50, 300), 0);
    ASSERT_EQ(GlyphPath_close(shape), 0);
    ASSERT_EQ(GlyphPath_finish(shape), 0);
    ASSERT_EQ(EmbeddedFont_addGlyph(font, 'A', shape, 100, 600), 0);
    ASSERT_EQ(EmbeddedFont_finish(font), 0);
    // The same program as an installed face (a Type 1 file's face, which
    // answers through the program it loads).
    FontFace *installed = nullptr;
    ASSERT_EQ(Font_faceCreate(ctx, FontFile_program, 0, nullptr, &installed), 0);
    installed->closeArg = font->face;
    installed->unitsPerEm = font->face->unitsPerEm;
    installed->map = [](FontFace *f, const uint16_t *codes, uint32_t n, uint32_t slot,
                        uint16_t *glyphs, uint8_t *tags, uint32_t *remaining) {
        FontFace *inner = static_cast<FontFace *>(f->closeArg);
        return inner->map(inner, codes, n, slot, glyphs, tags, remaining);
    };
    installed->advance = [](FontFace *f, const uint16_t *glyphs, uint32_t n, uint32_t runTag,
                            const uint8_t *tags, uint16_t *zero, uint16_t *advance) {
        FontFace *inner = static_cast<FontFace *>(f->closeArg);
        return inner->advance(inner, glyphs, n, runTag, tags, zero, advance);
    };
    installed->outline = [](FontFace *f, uint16_t glyph, GlyphPath **out) {
        FontFace *inner = static_cast<FontFace *>(f->closeArg);
        return inner->outline(inner, glyph, out);
    };
    uint16_t code = 'A';
    const uint16_t own = 600 * 16384 / 1000;
    struct Case {
        const char *name;
        FontFace *root;
        uint16_t advance; // 1/16384 em
        double scale;
    } cases[] = {
        {"half as wide", installed, uint16_t(own / 2), 0.5},
        {"a third narrower", installed, uint16_t(own * 2 / 3), 2.0 / 3},
        {"as wide", installed, own, 1.0},
        {"the document's program, half as wide", font->face, uint16_t(own / 2), 1.0},
        {"the document's program, as wide", font->face, own, 1.0},
    };
    for (const Case &c : cases) {
        FontFace *w = nullptr;
        ASSERT_EQ(WidthFace_create(c.root, &w), 0);
        const WidthEntry e[] = {{code, c.advance, 0}};
        ASSERT_EQ(WidthFace_addWidths(w, e, 1), 0);
        ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
        EXPECT_EQ(advance(w, code), c.advance) << c.name;
        GlyphPath *o = nullptr;
        ASSERT_EQ(w->outline(w, code, &o), 0);
        ASSERT_NE(o, nullptr);
        int32_t x0 = 0, x1 = 0;
        codesExtent(o, &x0, &x1);
        GlyphPath_destroy(o);
        // The outline spans x 100 to 600 (the curve's second control point).
        EXPECT_NEAR(x0, 100 * c.scale, 1) << c.name;
        EXPECT_NEAR(x1, 600 * c.scale, 1) << c.name;
        Font_unregister(ctx, w);
        Font_faceRelease(w);
    }
    Font_faceRelease(installed);
    EmbeddedFont_release(font);
}

// An installed face drawing through a program of units per em: at code
// and the code after it the square of x and y 100 to 600, one em wide.
struct InstalledSquare {
    EmbeddedFont *program = nullptr;
    FontFace *face = nullptr;

    void make(EngineContext *ctx, uint16_t unitsPerEm, uint16_t code)
    {
        ASSERT_EQ(EmbeddedFont_create(ctx, "", unitsPerEm, 0, &program), 0);
        for (uint16_t c : {code, uint16_t(code + 1)}) {
            GlyphPath *shape = nullptr;
            ASSERT_EQ(GlyphPath_create(&shape, GlyphPath_kindCodes), 0);
            ASSERT_EQ(GlyphPath_moveTo(shape, 100, 100), 0);
            ASSERT_EQ(GlyphPath_lineTo(shape, 500, 0), 0);
            ASSERT_EQ(GlyphPath_lineTo(shape, 0, 500), 0);
            ASSERT_EQ(GlyphPath_close(shape), 0);
            ASSERT_EQ(GlyphPath_finish(shape), 0);
            ASSERT_EQ(EmbeddedFont_addGlyph(program, c, shape, 100, unitsPerEm), 0);
        }
        ASSERT_EQ(EmbeddedFont_finish(program), 0);
        ASSERT_EQ(Font_faceCreate(ctx, FontFile_program, 0, nullptr, &face), 0);
        face->closeArg = program->face;
        face->unitsPerEm = unitsPerEm;
        face->map = [](FontFace *f, const uint16_t *codes, uint32_t n, uint32_t slot,
                       uint16_t *glyphs, uint8_t *tags, uint32_t *remaining) {
            FontFace *inner = static_cast<FontFace *>(f->closeArg);
            return inner->map(inner, codes, n, slot, glyphs, tags, remaining);
        };
        face->advance = [](FontFace *f, const uint16_t *glyphs, uint32_t n, uint32_t runTag,
                           const uint8_t *tags, uint16_t *zero, uint16_t *advance) {
            FontFace *inner = static_cast<FontFace *>(f->closeArg);
            return inner->advance(inner, glyphs, n, runTag, tags, zero, advance);
        };
        face->outline = [](FontFace *f, uint16_t glyph, GlyphPath **out) {
            FontFace *inner = static_cast<FontFace *>(f->closeArg);
            return inner->outline(inner, glyph, out);
        };
    }
    void release()
    {
        Font_faceRelease(face);
        EmbeddedFont_release(program);
    }
};

// The box of a byte-coded outline's points: x0, y0, x1, y1.
std::vector<int32_t> codesBox(const GlyphPath *o)
{
    std::vector<int32_t> box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t x = 0, y = 0;
    const uint8_t *p = o->bytes, *end = o->bytes + o->lastStart + o->lastSize;
    while (o->kind == GlyphPath_kindCodes && p && p < end) {
        uint8_t op = p[0] & 15;
        bool wide = p[0] & GlyphCode_wide;
        auto value = [&](int k) {
            return wide ? int32_t(int16_t(p[1 + 2 * k] | p[2 + 2 * k] << 8))
                        : int32_t(int8_t(p[1 + k]));
        };
        if (op == GlyphCode_moveTo || op == GlyphCode_lineTo) {
            x += value(0);
            y += value(1);
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                   std::max(box[3], y)};
        }
        const uint8_t *next = GlyphPath_nextOp(p);
        if (next == p || op == GlyphCode_end)
            break;
        p = next;
    }
    return box;
}

// A code the substitute root does not map draws with the first fallback
// that maps it: its outline scaled from the fallback's units per em to the
// root's, and narrowed to the document's advance where the fallback's
// glyph is wider. Without a fallback that maps it the code draws nothing.
// The root, a face given before and a document's own program are not
// taken as fallbacks.
TEST_F(DocFontsTest, WidthFaceDrawsCodesTheRootLacksWithAFallback)
{
    const uint16_t latin = 'A', cjk = 0x3042;
    InstalledSquare root, fallback, other;
    ASSERT_NO_FATAL_FAILURE(root.make(ctx, 2000, latin));
    ASSERT_NO_FATAL_FAILURE(fallback.make(ctx, 1000, cjk));
    ASSERT_NO_FATAL_FAILURE(other.make(ctx, 1000, 'B'));
    FontFace *w = nullptr;
    ASSERT_EQ(WidthFace_create(root.face, &w), 0);
    const WidthEntry e[] = {{cjk, 16384, 0}, {uint16_t(cjk + 1), 8192, 0}};
    ASSERT_EQ(WidthFace_addWidths(w, e, 2), 0);
    ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
    auto box = [&](uint16_t code) {
        GlyphPath *o = nullptr;
        EXPECT_EQ(w->outline(w, code, &o), 0);
        std::vector<int32_t> b = o ? codesBox(o) : std::vector<int32_t>{};
        GlyphPath_destroy(o);
        return b;
    };
    const std::vector<int32_t> none = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    EXPECT_EQ(box(cjk), none);
    EXPECT_EQ(WidthFace_addFallback(nullptr, fallback.face), Res_nullInput);
    EXPECT_EQ(WidthFace_addFallback(root.face, fallback.face), Res_nullInput);
    EXPECT_EQ(WidthFace_addFallback(w, nullptr), Res_nullInput);
    for (FontFace *f : {root.face, other.face, fallback.face, fallback.face, root.program->face})
        ASSERT_EQ(WidthFace_addFallback(w, f), Res_ok);
    const WidthTable *t = static_cast<const WidthTable *>(w->closeArg);
    ASSERT_EQ(t->fallbackCount, 2u);
    EXPECT_EQ(t->fallbacks[0], other.face);
    EXPECT_EQ(t->fallbacks[1], fallback.face);
    // 1000 units per em drawn in 2000: twice the size.
    EXPECT_EQ(box(cjk), (std::vector<int32_t>{200, 200, 1200, 1200}));
    // The same glyph in half an em: as wide as in its own units.
    EXPECT_EQ(box(uint16_t(cjk + 1)), (std::vector<int32_t>{100, 200, 600, 1200}));
    // The root's own glyph is the root's.
    EXPECT_EQ(box(latin), (std::vector<int32_t>{100, 100, 600, 600}));
    Font_unregister(ctx, w);
    Font_faceRelease(w);
    root.release();
    fallback.release();
    other.release();
}

TEST_F(DocFontsTest, WidthFaceNames)
{
    FontFace *root = open("tt-symbol.ttf");
    ASSERT_NE(root, nullptr);
    const struct {
        const char *old;
        bool changed;
    } cases[] = {{"Arial", true}, {"A:B", false}};
    for (const auto &c : cases) {
        FontFace *w = nullptr;
        ASSERT_EQ(WidthFace_create(root, &w), 0);
        ASSERT_EQ(Font_faceSetName(c.old, w), 0);
        ASSERT_EQ(FontEngine_finishWidthFace(ctx, w), 0);
        if (c.changed)
            EXPECT_TRUE(namedByNumber(w->name, "vexlanEmbedded:Alter:", c.old)) << w->name;
        else
            EXPECT_STREQ(w->name, c.old);
        // A face without a table measures everything 0.
        EXPECT_EQ(advance(w, 65), 0);
        Font_unregister(ctx, w);
        Font_faceRelease(w);
    }
}

} // namespace
