// Text runs: character tables over a fake two-font list (fallback, collapsed
// spaces, hidden formatting characters, the buffer's size), chunked
// measurement, extents, glyph paths of both byte kinds, decoration offsets
// and a text item of the box font drawn into a 565 bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/glyphcache.h"
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/task.h"
#include "fonts/fontengine.h"
#include "fonts/fontlist.h"
#include "fonts/glyphdraw.h"
#include "graphics/glyphmask.h"
#include "fonts/glyphrun.h"
#include "graphics/glyphpath.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "graphics/imageutil.h"
#include "tests/graphics/raster_support.h"

namespace {

// A fake font list: font 0 maps the ASCII letters, font 1 the digits and
// the replacement character;
// advances are 1000 (font 0) and 2000 (font 1) glyph units, a space 500;
// every metrics call's character count is noted.
struct FakeFonts {
    FontList list{};
    FontListOwner owner{};
    std::vector<uint32_t> metricCalls;
    std::vector<int> prepared;
    std::vector<int> kerned;
    int prepareError = 0;
};

FakeFonts *fakeOf(FontList *l)
{
    return reinterpret_cast<FakeFonts *>(l);
}

int fakeMap(FontList *, uint32_t font, const char16_t *chars, uint32_t n, uint16_t *glyphs,
            uint8_t *fonts, uint32_t *unmapped)
{
    for (uint32_t i = 0; i < n; i++) {
        char16_t c = chars[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ';
        bool digit = (c >= '0' && c <= '9') || c == 0xFFFD;
        if (glyphs[i] != 0 || !(font == 0 ? letter : digit))
            continue;
        glyphs[i] = uint16_t(c);
        fonts[i] = uint8_t(font);
        --*unmapped;
    }
    return 0;
}

int textRunFakePrepare(FontList *l, uint32_t font, const char16_t *, const uint16_t *,
                       const uint8_t *, uint32_t)
{
    fakeOf(l)->prepared.push_back(int(font));
    return font == 1 ? fakeOf(l)->prepareError : 0;
}

int fakeMetrics(FontList *l, uint32_t font, const uint16_t *glyphs, uint32_t n,
                const uint8_t *fonts, uint16_t *first, uint16_t *advances)
{
    fakeOf(l)->metricCalls.push_back(n);
    for (uint32_t i = 0; i < n; i++)
        if ((fonts[i] & 7) == font) {
            first[i] = 7;
            advances[i] = glyphs[i] == ' ' ? 500 : font == 0 ? 1000 : 2000;
        }
    return 0;
}

constexpr TextFontOps fakeOps = {fakeMap,     nullptr, textRunFakePrepare,
                                 fakeMetrics, nullptr, nullptr};

// A glyph-run item over length bytes of encoded runs in fonts at size
// (16.16); null when it cannot be made.
ObjHeader *glyphRunItem(FontList *fonts, int32_t size, const uint8_t *bytes, uint32_t length)
{
    ObjHeader *item = Obj_create(&GlyphRunItem_class, 0);
    if (!item)
        return nullptr;
    GlyphRunItemPart *p = static_cast<GlyphRunItemPart *>(Obj_part(item));
    p->fonts = fonts;
    p->size = size;
    p->bytes = bytes;
    p->length = length;
    return item;
}

class TextRunTest : public RasterTest {
  protected:
    void TearDown() override
    {
        TextRun_freeCharTable(&fake.owner);
        RasterTest::TearDown();
    }
    FontList *fakeList()
    {
        fake.list.hScale = fake.list.vScale = 0x10000;
        fake.list.baseMatrix = *Matrix_identity();
        fake.list.averageAdvance = 1000;
        fake.list.fontCount = 2;
        for (uint32_t f = 0; f < 2; f++)
            fake.list.fonts[f] =
                TextFont{&fakeOps, nullptr, f,       0, 12000 + int32_t(f) * 2000, -3000, 12000,
                         -2000,    600,     0x10000, 0};
        fake.list.owner = &fake.owner;
        return &fake.list;
    }
    FakeFonts fake;
};

struct Table {
    const uint8_t *fonts = nullptr;
    const uint16_t *glyphs = nullptr, *first = nullptr, *advances = nullptr;
    const char16_t *chars = nullptr;
    uint32_t mask = 0, n = 0;
};

Table textRunBuild(FontList *l, uint32_t flags, const std::u16string &s)
{
    Table t;
    EXPECT_EQ(TextRun_buildCharTable(l, flags, s.data(), uint32_t(s.size()), &t.fonts, &t.glyphs,
                                     &t.first, &t.advances, &t.chars, &t.mask, &t.n),
              Res_ok);
    return t;
}

TEST_F(TextRunTest, CharacterTableFallbackAndHiddenCharacters)
{
    FontList *l = fakeList();
    // A letter, a digit (font 1), a character no font maps (font 0, bit 0).
    Table t = textRunBuild(l, 0, u"a1\u00e9");
    ASSERT_EQ(t.n, 3u);
    EXPECT_EQ(t.mask, 3u);
    EXPECT_EQ(t.fonts[0], 0);
    EXPECT_EQ(t.fonts[1], 1);
    EXPECT_EQ(t.fonts[2], 0);
    EXPECT_EQ(t.advances[1], 2000);
    EXPECT_EQ(fake.prepared, (std::vector<int>{0, 1}));
    t = textRunBuild(l, 0, u"12");
    EXPECT_EQ(t.mask, 2u);

    // Collapsed white space: the first of a run becomes a space, the rest
    // are hidden and take no room.
    t = textRunBuild(l, CharTable_collapseSpace, u"a \t\nb");
    EXPECT_EQ(t.chars[1], u' ');
    EXPECT_EQ(t.glyphs[1], ' ');
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(t.glyphs[i], CharTable_noGlyph) << i;
        EXPECT_EQ(t.advances[i], 0) << i;
    }
    t = textRunBuild(l, 0, u"a  b");
    EXPECT_EQ(t.glyphs[2], ' ');

    // Direction marks anywhere and a joiner at the end are hidden; a
    // joiner inside is not.
    t = textRunBuild(l, 0, u"a\u200eb\u200dc\u200d");
    EXPECT_EQ(t.glyphs[1], CharTable_noGlyph);
    EXPECT_NE(t.glyphs[3], CharTable_noGlyph);
    EXPECT_EQ(t.glyphs[5], CharTable_noGlyph);

    // 15 characters take 135 bytes: the buffer is 256.
    TextRun_freeCharTable(&fake.owner);
    textRunBuild(l, 0, u"abcdefghijklmno");
    EXPECT_EQ(fake.owner.charTableCapacity, 256u);
    textRunBuild(l, 0, u"ab");
    EXPECT_EQ(fake.owner.charTableCapacity, 256u); // never shrinks
}

// The digit zero is a zero-width mark of font 1.
int textRunFakeGlyphKind(FontList *, uint32_t, uint16_t glyph, uint32_t *kind)
{
    *kind = glyph == '0' ? uint32_t(GlyphKind_zeroWidthMark) : 0u;
    return 0;
}

// Kerning takes 100 off the advance of each of the font's characters.
int textRunFakeKerning(FontList *l, uint32_t font, const uint16_t *, uint32_t n,
                       const uint8_t *fonts, uint16_t *advances)
{
    fakeOf(l)->kerned.push_back(int(font));
    for (uint32_t i = 0; i < n; i++)
        if ((fonts[i] & 7) == font)
            advances[i] = uint16_t(advances[i] - 100);
    return 0;
}

int textRunFixedMetrics(TextMetricsOverride *, const uint16_t *, uint32_t n, const uint8_t *,
                        uint16_t *first, uint16_t *advances)
{
    for (uint32_t i = 0; i < n; i++) {
        first[i] = 9;
        advances[i] = 777;
    }
    return 0;
}

// Kerning and zero-width marks change the advances only when asked, and
// never advances that an override supplied; a failed font operation or a
// failed allocation ends the build.
TEST_F(TextRunTest, CharacterTableAdvancesAndFailures)
{
    FontList *l = fakeList();
    TextFontOps ops = fakeOps;
    ops.glyphKind = textRunFakeGlyphKind;
    ops.kerning = textRunFakeKerning;
    l->fonts[0].ops = l->fonts[1].ops = &ops;

    struct Case {
        const char16_t *text;
        uint32_t flags;
        bool fixed;              // an override supplies the metrics
        std::vector<int> kerned; // the fonts that applied kerning
        std::vector<uint16_t> advances;
    };
    const Case cases[] = {
        {u"a10", 0, false, {}, {1000, 2000, 2000}},
        {u"a10", CharTable_kerning, false, {0, 1}, {900, 1900, 1900}},
        {u"a", CharTable_kerning, false, {}, {1000}}, // one character: no kerning
        {u"a10", CharTable_zeroMarks, false, {}, {1000, 2000, 0}},
        {u"a10", CharTable_zeroMarks, true, {}, {777, 777, 777}},
    };
    TextMetricsOverride fixed{textRunFixedMetrics};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " fixed " << c.fixed);
        fake.kerned.clear();
        fake.metricCalls.clear();
        l->overrideMetrics = c.fixed ? &fixed : nullptr;
        Table t = textRunBuild(l, c.flags, c.text);
        ASSERT_EQ(t.n, c.advances.size());
        EXPECT_EQ(std::vector<uint16_t>(t.advances, t.advances + t.n), c.advances);
        EXPECT_EQ(fake.kerned, c.kerned);
        EXPECT_EQ(fake.metricCalls.empty(), c.fixed);
        if (c.fixed) {
            EXPECT_EQ(t.first[0], 9);
        }
    }
    l->overrideMetrics = nullptr;

    // A font operation's error is returned and no out pointer is written.
    fake.prepareError = 77;
    const uint16_t *glyphs = nullptr;
    uint32_t mask = 99, n = 99;
    EXPECT_EQ(TextRun_buildCharTable(l, 0, u"a1", 2, nullptr, &glyphs, nullptr, nullptr, nullptr,
                                     &mask, &n),
              77);
    EXPECT_EQ(glyphs, nullptr);
    EXPECT_EQ(mask, 99u);
    EXPECT_EQ(n, 99u);
    fake.prepareError = 0;

    // Running out of memory, with no buffer yet or while growing one,
    // frees the buffer and leaves its capacity 0.
    for (bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "growing" : "first");
        TextRun_freeCharTable(&fake.owner);
        if (grown)
            textRunBuild(l, 0, u"ab");
        Mem_failAfter(1);
        EXPECT_EQ(TextRun_buildCharTable(l, 0, u"abcdefghijklmno", 15, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, &n),
                  Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(fake.owner.charTable, nullptr);
        EXPECT_EQ(fake.owner.charTableCapacity, 0u);
    }
}

TEST_F(TextRunTest, MeasurementChunksAndExtents)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    const int64_t unit = (size + 9) / 18;
    Rect r{};
    uint32_t fitted = 99;
    EXPECT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"", 0, 0, 0, 0x7FFFFFFF, &fitted, &r),
              Res_ok);
    EXPECT_EQ(fitted, 0u);
    EXPECT_TRUE(Rect_equal(&r, &(const Rect &)Rect{0, 0, 0, 0}));

    // No limit: all fit; width and the ascent of the fonts used.
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"ab1", 3, 0, 0, 0x7FFFFFFF, &fitted, &r),
              Res_ok);
    EXPECT_EQ(fitted, 3u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, int32_t(4000 * unit / 65536));
    EXPECT_EQ(r.y1, int32_t(int64_t(size) * 14000 / 0x120000));
    EXPECT_EQ(r.y0, int32_t(int64_t(size) * -3000 / 0x120000));

    // 200 characters of which 30 fit: measured from the estimated chunk,
    // never all 200 at once.
    std::u16string line(200, u'x');
    int32_t limit = int32_t(30 * 1000 * unit / 65536) + 1;
    fake.metricCalls.clear();
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, line.data(), 200, 0, 0, limit, &fitted, &r),
              Res_ok);
    EXPECT_EQ(fitted, 30u);
    ASSERT_FALSE(fake.metricCalls.empty());
    for (uint32_t n : fake.metricCalls)
        EXPECT_LT(n, 200u);
    EXPECT_EQ(fake.metricCalls.front(), 50u); // e = 30, widened to the 50 minimum

    // Word and character spacing add per character (word spacing on spaces).
    Rect spaced{};
    int32_t spacing = int32_t(100 * unit / 65536);
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"a b", 3, 0, spacing, 0x7FFFFFFF, nullptr,
                                 &spaced),
              Res_ok);
    EXPECT_NEAR(spaced.x1, (2500 + 100) * unit / 65536, 1);
}

// The vertical metrics of a list are its first font's at the size, also
// where a run's characters come from another font (here the digits, whose
// font reaches further down), and the box font's without a list; a huge
// size and metric hold at the 32-bit range.
TEST_F(TextRunTest, VerticalMetricsAreTheFirstFontsAtTheSize)
{
    FontList *l = fakeList();
    l->fonts[1].descent = -6000;
    const int32_t size = 12 << 16;
    int32_t ascent = 0, descent = 0;
    Font_verticalMetrics(l, size, &ascent, &descent);
    EXPECT_EQ(ascent, int32_t(int64_t(size) * 12000 / 0x120000));
    EXPECT_EQ(descent, int32_t(int64_t(size) * -3000 / 0x120000));
    Rect digits{};
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"1", 1, 0, 0, 0x7FFFFFFF, nullptr, &digits),
              Res_ok);
    EXPECT_LT(digits.y0, descent);

    Font_verticalMetrics(nullptr, size, &ascent, &descent);
    EXPECT_EQ(ascent, int32_t(int64_t(size) * BoxFont_ascent / 0x120000));
    EXPECT_EQ(descent, int32_t(int64_t(size) * BoxFont_descent / 0x120000));
    Font_verticalMetrics(nullptr, size, nullptr, nullptr);

    l->fonts[0].ascent = INT32_MAX;
    l->fonts[0].descent = INT32_MIN;
    Font_verticalMetrics(l, INT32_MAX, &ascent, &descent);
    EXPECT_EQ(ascent, INT32_MAX);
    EXPECT_EQ(descent, INT32_MIN);
}

// A long run of a huge size or spacing carries the running advance, and
// its product with the size unit, past the 64-bit range: the extent holds
// at the 32-bit range's end of the run's direction instead of wrapping,
// in the box font and in a list's fonts (whose runs at ordinary spacing
// are summed without holding), with and without a width to fit.
TEST_F(TextRunTest, AHugeRunsExtentHoldsAtTheRangesEnd)
{
    const std::u16string run(70000, u'x');
    struct {
        int32_t size, charSpacing, wantX1;
    } cases[] = {
        {INT32_MAX, INT32_MAX, INT32_MAX}, // advance x unit past 2^63
        {0, INT32_MAX, INT32_MAX},         // the advance itself past 2^63
        {0, INT32_MIN, INT32_MIN},
        {0, INT32_MAX / 2, INT32_MAX}, // steps of 2^46: 70,000 of them pass 2^62
    };
    for (FontList *list : {static_cast<FontList *>(nullptr), fakeList()}) {
        for (int32_t maxWidth : {0x7FFFFFFF, 0x7FFFFFFE}) {
            for (const auto &c : cases) {
                Rect r{};
                uint32_t fitted = 0;
                ASSERT_EQ(TextRun_measureFit(list, c.size, 0, nullptr, run.data(),
                                             uint32_t(run.size()), c.charSpacing, 0, maxWidth,
                                             &fitted, &r),
                          Res_ok);
                SCOPED_TRACE(std::string(list ? "list " : "box font ") + std::to_string(c.size) +
                             " " + std::to_string(c.charSpacing) + " " + std::to_string(maxWidth));
                EXPECT_EQ(r.x0, 0);
                if (maxWidth == 0x7FFFFFFF) {
                    EXPECT_EQ(r.x1, c.wantX1);
                    EXPECT_EQ(fitted, run.size());
                }
            }
        }
    }
}

// A walk callback that notes every drawn glyph's pen and document place.
struct PenTrace {
    std::vector<int64_t> pens;
    std::vector<int32_t> places;
};

int notePen(GlyphWalk *walk)
{
    auto *trace = static_cast<PenTrace *>(walk->data);
    trace->pens.push_back(walk->penX);
    trace->places.push_back(walk->glyphMatrix.tx);
    return Res_ok;
}

// A long run of the largest spacing walks its pen forward to the range's
// end and stays there: it never wraps back onto the page.
TEST_F(TextRunTest, AHugeRunsWalkHoldsItsPenAtTheRangesEnd)
{
    FontList *l = fakeList();
    const std::u16string run(70000, u'x');
    struct {
        int32_t size, charSpacing;
    } cases[] = {
        {0, INT32_MAX},         // the pen itself past 2^63
        {INT32_MAX, INT32_MAX}, // pen x unit past 2^63
    };
    for (const auto &c : cases) {
        PenTrace trace;
        ASSERT_EQ(TextRun_walk(l, c.size, 0, nullptr, run.data(), uint32_t(run.size()),
                               c.charSpacing, 0, nullptr, nullptr, nullptr, 0, notePen, &trace),
                  Res_ok);
        ASSERT_EQ(trace.pens.size(), run.size());
        EXPECT_TRUE(std::is_sorted(trace.pens.begin(), trace.pens.end())) << c.size;
        EXPECT_TRUE(std::is_sorted(trace.places.begin(), trace.places.end())) << c.size;
        EXPECT_EQ(trace.places.back(), INT32_MAX) << c.size;
    }
}

// The lowest underline of a huge line count and a huge default thickness
// reaches the range's end instead of wrapping above the baseline.
TEST_F(TextRunTest, AHugeUnderlineDepthHoldsAtTheRangesEnd)
{
    FontList *l = fakeList();
    fake.list.fonts[0].decorationThickness = INT32_MAX;
    fake.list.vScale = 0x20000;
    const int32_t style[2] = {INT32_MAX, 0};
    Rect r{};
    ASSERT_EQ(TextRun_measureFit(l, INT32_MAX, TextStyle_underline, style, u"ab", 2, 0, 0,
                                 0x7FFFFFFF, nullptr, &r),
              Res_ok);
    EXPECT_EQ(r.y0, INT32_MIN);
    EXPECT_GT(r.y1, 0);
}

// A prefix measure considers only the first count characters and stops
// before the first that passes the limit.
TEST_F(TextRunTest, PrefixMeasureStopsAtTheCountAndTheLimit)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    const int64_t unit = (size + 9) / 18;
    const int32_t letter = int32_t(1000 * unit / 65536);
    struct Case {
        uint32_t count;
        int32_t limit;
        uint32_t fitted;
    } cases[] = {
        {5, 0x7FFFFFFF, 5}, {3, 0x7FFFFFFF, 3}, {5, 2 * letter + 1, 2},
        {5, letter / 2, 0}, {1, 3 * letter, 1},
    };
    for (const Case &c : cases) {
        uint32_t fitted = 99;
        Rect r{};
        ASSERT_EQ(TextRun_measurePrefix(l, size, 0, nullptr, u"abcde", c.count, 0, 0, c.limit,
                                        &fitted, &r),
                  Res_ok);
        EXPECT_EQ(fitted, c.fitted) << c.count << " " << c.limit;
        EXPECT_NEAR(r.x1, int64_t(c.fitted) * 1000 * unit / 65536, 1) << c.count;
        if (c.fitted) {
            EXPECT_EQ(r.y1, int32_t(int64_t(size) * 12000 / 0x120000));
        }
    }
    uint32_t fitted = 99;
    Rect r{1, 2, 3, 4};
    ASSERT_EQ(TextRun_measurePrefix(l, size, 0, nullptr, nullptr, 4, 0, 0, 100, &fitted, &r),
              Res_ok);
    EXPECT_EQ(fitted, 0u);
    EXPECT_TRUE(Rect_equal(&r, &(const Rect &)Rect{0, 0, 0, 0}));
}

TEST_F(TextRunTest, ExtentOfAZeroAdvanceStartAndScaling)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    const int64_t unit = (size + 9) / 18;
    // A hidden first character has advance 0: the extent starts left.
    Rect r{};
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"\u200ea", 2, 0, 0, 0x7FFFFFFF, nullptr, &r),
              Res_ok);
    EXPECT_EQ(r.x0, -int32_t(4096 * unit / 65536));
    // Overline and underlines widen the extent.
    const int32_t style[2] = {2, 100};
    Rect d{};
    ASSERT_EQ(TextRun_measureFit(l, size, TextStyle_overline | TextStyle_underline, style, u"a", 1,
                                 0, 0, 0x7FFFFFFF, nullptr, &d),
              Res_ok);
    EXPECT_EQ(d.y0, std::min(int32_t(int64_t(size) * -3000 / 0x120000),
                             int32_t(-2000 * unit / 65536 - 100 * 3)));
    EXPECT_EQ(d.y1, int32_t(std::max<int64_t>(int64_t(size) * 12000 / 0x120000,
                                              12000 * unit / 65536 + 100)));
    const int32_t many[2] = {9, 100};
    ASSERT_EQ(TextRun_measureFit(l, size, TextStyle_underline, many, u"a", 1, 0, 0, 0x7FFFFFFF,
                                 nullptr, &d),
              Res_ok);
    EXPECT_EQ(d.y0, int32_t(-2000 * unit / 65536 - 100 * 17));

    Rect s{-3, -1, 3, 5};
    Rect_scaleOutward(&s, 0x8000);
    EXPECT_TRUE(Rect_equal(&s, &(const Rect &)Rect{-2, -1, 2, 3}));
    const uint16_t adv[4] = {10, 0, 5, 7};
    EXPECT_EQ(TextRun_width(u"a\u200d b", 4, 1, 100, adv), 10 + 1 + 5 + 1 + 100 + 7 + 1);
}

TEST_F(TextRunTest, DecorationOffsets)
{
    TextFont font{};
    font.upperDecoration = 12000;
    font.underlinePosition = -2000;
    font.decorationThickness = 800;
    const int32_t em = 16384 * 4;
    DecorationState s;
    Decoration_setup(&s, &font, em, TextStyle_underline, 2, 10);
    EXPECT_EQ(s.n, 2u);
    EXPECT_EQ(s.offsets[0], -8000 - 10);
    EXPECT_EQ(s.offsets[1], -8000 - 30);
    Decoration_setup(&s, &font, em, TextStyle_underline | TextStyle_overline | TextStyle_strike, 2,
                     0);
    EXPECT_EQ(s.n, 4u);
    EXPECT_EQ(s.t, 3200);
    EXPECT_EQ(s.offsets[0], 48000 / 3 - 3200);
    EXPECT_EQ(s.offsets[1], 48000 - 3200);
    EXPECT_EQ(s.offsets[2], -8000 - 3200);
    EXPECT_EQ(s.offsets[3], -8000 - 3 * 3200);
    Decoration_setup(&s, &font, em, TextStyle_underline | TextStyle_strike, 9, 1);
    EXPECT_EQ(s.n, 7u);
    Decoration_setup(&s, &font, em, TextStyle_overline, 0, 1);
    EXPECT_EQ(s.n, 1u);
    EXPECT_EQ(s.offsets[0], 48000 - 1);
}

// Path elements as words after the header words of each element.
std::vector<int32_t> words(const Path *p)
{
    return std::vector<int32_t>(p->buffer, p->write);
}

TEST_F(TextRunTest, GlyphPathsOfBothByteKinds)
{
    // Four off-curve points: four quadratic curves through the midpoints
    // and a close.
    GlyphPath *o = nullptr;
    ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindPoints), Res_ok);
    ASSERT_EQ(GlyphPath_reserve(o, 12), Res_ok);
    const uint8_t recs[] = {0x00, 0, 10, 0x00, 10, 246, 0x00, 246, 246, 0x02 | 0x08, 246, 10};
    memcpy(o->bytes, recs, sizeof recs);
    o->lastStart = 9;
    o->lastSize = 3;
    Path *got = nullptr;
    ASSERT_EQ(GlyphPath_toPath(o, &got), Res_ok);
    Path *want = nullptr;
    ASSERT_EQ(Path_create(&want, 0x10000), Res_ok);
    // Points (0,10), (10,0), (0,-10), (-10,0).
    ASSERT_EQ(Path_moveTo(want, 5, 5), Res_ok);
    ASSERT_EQ(Path_quadTo(want, 10, 0, 5, -5), Res_ok);
    ASSERT_EQ(Path_quadTo(want, 0, -10, -5, -5), Res_ok);
    ASSERT_EQ(Path_quadTo(want, -10, 0, -5, 5), Res_ok);
    ASSERT_EQ(Path_quadTo(want, 0, 10, 5, 5), Res_ok);
    ASSERT_EQ(Path_close(want), Res_ok);
    EXPECT_EQ(words(got), words(want));
    EXPECT_EQ(got->count, want->count);
    Path_destroy(got);
    GlyphPath_destroy(o);

    // Byte codes: the missing box gives two closed rectangles.
    o = GlyphPath_missingGlyph(16384);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(GlyphPath_toPath(o, &got), Res_ok);
    Path_reset(want);
    const Rect outer = {256, 0, 1280, 1280}, inner = {288, 32, 1248, 1248};
    ASSERT_EQ(Path_moveTo(want, 256, 0), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 256, 1280), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 1280, 1280), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 1280, 0), Res_ok);
    ASSERT_EQ(Path_close(want), Res_ok);
    ASSERT_EQ(Path_moveTo(want, 288, 32), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 1248, 32), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 1248, 1248), Res_ok);
    ASSERT_EQ(Path_lineTo(want, 288, 1248), Res_ok);
    ASSERT_EQ(Path_close(want), Res_ok);
    (void)outer;
    (void)inner;
    EXPECT_EQ(words(got), words(want));
    Path_destroy(got);
    GlyphPath_destroy(o);

    // An outline of only the end code, and none at all, give empty paths.
    ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), Res_ok);
    ASSERT_EQ(GlyphPath_end(o), Res_ok);
    ASSERT_EQ(GlyphPath_toPath(o, &got), Res_ok);
    EXPECT_EQ(got->count, 0u);
    Path_destroy(got);
    GlyphPath_destroy(o);
    ASSERT_EQ(GlyphPath_toPath(nullptr, &got), Res_ok);
    EXPECT_EQ(got->count, 0u);
    Path_destroy(got);
    Path_destroy(want);
}

// A long program of large deltas runs the position past the int32 range:
// the position holds at the range's end, in both byte kinds, and steps
// back from there.
TEST_F(TextRunTest, GlyphPathPositionHoldsAtTheInt32Range)
{
    const uint32_t steps = 70000; // 70000 x 32767 > 2^31
    for (int sign : {1, -1}) {
        GlyphPath *o = nullptr;
        ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), Res_ok);
        ASSERT_EQ(GlyphPath_moveTo(o, 0, 0), Res_ok);
        for (uint32_t i = 0; i < steps; i++)
            ASSERT_EQ(GlyphPath_lineTo(o, sign * 32767, 0), Res_ok);
        ASSERT_EQ(GlyphPath_curveTo(o, 0, sign * 32767, 0, 0, -sign * 5, 0), Res_ok);
        ASSERT_EQ(GlyphPath_end(o), Res_ok);
        Path *got = nullptr;
        ASSERT_EQ(GlyphPath_toPath(o, &got), Res_ok);
        Point at{};
        ASSERT_EQ(Path_currentPoint(got, &at), 1);
        EXPECT_EQ(at.x, sign > 0 ? INT32_MAX - 5 : INT32_MIN + 5);
        EXPECT_EQ(at.y, sign * 32767);
        Path_destroy(got);
        GlyphPath_destroy(o);

        // Wide point records: the same steps as relative records.
        ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindPoints), Res_ok);
        ASSERT_EQ(GlyphPath_reserve(o, steps * 5 + 5), Res_ok);
        uint16_t dx = uint16_t(sign * 32767);
        for (uint32_t i = 0; i < steps; i++) {
            uint8_t *w = o->bytes + 5 * i;
            w[0] = GlyphPoint_wide | GlyphPoint_onCurve;
            w[1] = uint8_t(dx), w[2] = uint8_t(dx >> 8), w[3] = 0, w[4] = 0;
        }
        uint8_t *w = o->bytes + 5 * steps;
        uint16_t back = uint16_t(-sign * 5);
        w[0] = GlyphPoint_wide | GlyphPoint_onCurve | GlyphPoint_last;
        w[1] = uint8_t(back), w[2] = uint8_t(back >> 8), w[3] = 0, w[4] = 0;
        o->lastStart = 5 * steps;
        o->lastSize = 5;
        ASSERT_EQ(GlyphPath_toPath(o, &got), Res_ok);
        int32_t most = 0;
        const int32_t *words = Path_buffer(got);
        for (uint32_t i = 0; i < Path_wordCount(got); i++)
            most = sign > 0 ? std::max(most, words[i]) : std::min(most, words[i]);
        EXPECT_EQ(most, sign > 0 ? INT32_MAX : INT32_MIN);
        Path_destroy(got);
        GlyphPath_destroy(o);
    }
}

// A walk callback that notes indices and answers 266 for the first glyph.
int noteGlyph(GlyphWalk *walk)
{
    auto *seen = static_cast<std::vector<uint32_t> *>(walk->data);
    seen->push_back(walk->index);
    return seen->size() == 1 ? Res_pathEmptyArea : Res_ok;
}

TEST_F(TextRunTest, WalkOrderSpacesAndCallbackResults)
{
    FontList *l = fakeList();
    std::vector<uint32_t> seen;
    ASSERT_EQ(TextRun_walk(l, 12 << 16, 0, nullptr, u"ab c", 4, 0, 0, nullptr, nullptr, nullptr, 0,
                           noteGlyph, &seen),
              Res_ok);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 3}));
    seen.clear();
    ASSERT_EQ(TextRun_walk(l, 12 << 16, TextStyle_rightToLeft, nullptr, u"ab c", 4, 0, 0, nullptr,
                           nullptr, nullptr, 0, noteGlyph, &seen),
              Res_ok);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 1, 0}));
    // A clip that holds only the second glyph: the first is culled, the
    // walk stops after it.
    seen.clear();
    const int32_t size = 12 << 16;
    const int64_t unit = (size + 9) / 18;
    Matrix toPixels = {int32_t(65536LL * 65536 / (1000 * unit)), 0, 0,
                       int32_t(65536LL * 65536 / (1000 * unit)), 0, 0};
    Rect clip = {1, -5, 2, 20}; // one glyph (1000 units) is one pixel
    ASSERT_EQ(TextRun_walk(l, size, 0, nullptr, u"abcdef", 6, 0, 0, &toPixels, &clip, nullptr, 0,
                           noteGlyph, &seen),
              Res_ok);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.size(), 3u);
    EXPECT_LE(seen.back(), 2u);
}

// Skipping missing glyphs: a character no font maps (glyph 0, unless the
// font is a program font) and the replacement character a later font
// supplies draw nothing; the
// replacement character takes no room unless a width table rules the list.
TEST_F(TextRunTest, SkippedMissingGlyphsDrawNothing)
{
    FontList *l = fakeList();
    const std::u16string s = u"a\uFFFDb\u00e9c";
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> drawn;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4}},
        {TextStyle_skipMissing, {0, 2, 4}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> seen;
        ASSERT_EQ(TextRun_walk(l, 12 << 16, c.flags, nullptr, s.data(), uint32_t(s.size()), 0, 0,
                               nullptr, nullptr, nullptr, 0, noteGlyph, &seen),
                  Res_ok);
        EXPECT_EQ(seen, c.drawn) << "flags " << c.flags;
    }
    // A program font's glyph 0 is its own glyph and is drawn.
    l->fonts[0].kind = 48;
    std::vector<uint32_t> seen;
    ASSERT_EQ(TextRun_walk(l, 12 << 16, TextStyle_skipMissing, nullptr, s.data(),
                           uint32_t(s.size()), 0, 0, nullptr, nullptr, nullptr, 0, noteGlyph,
                           &seen),
              Res_ok);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2, 3, 4}));
    l->fonts[0].kind = 0;
    Table t = textRunBuild(l, 0, s);
    EXPECT_EQ(t.advances[1], 2000);
    t = textRunBuild(l, CharTable_skipReplacement, s);
    EXPECT_EQ(t.advances[1], 0);
    EXPECT_EQ(t.advances[0], 1000);
    EXPECT_EQ(t.advances[2], 1000);
    Rect plain{}, skipped{};
    ASSERT_EQ(TextRun_measureFit(l, 12 << 16, TextStyle_noKerning, nullptr, s.data(),
                                 uint32_t(s.size()), 0, 0, 0x7FFFFFFF, nullptr, &plain),
              Res_ok);
    ASSERT_EQ(TextRun_measureFit(l, 12 << 16, TextStyle_noKerning | TextStyle_skipMissing, nullptr,
                                 s.data(), uint32_t(s.size()), 0, 0, 0x7FFFFFFF, nullptr, &skipped),
              Res_ok);
    EXPECT_LT(skipped.x1, plain.x1) << "the replacement character's room is gone";
}

// Puts an empty mask into the cache for every glyph a walk draws, keyed
// as drawing keys it.
int cacheGlyph(GlyphWalk *walk)
{
    Matrix m = walk->glyphMatrix;
    Matrix_concat(&m, walk->runMatrix);
    LruMaskKey key{walk->glyph, m.a, m.b, m.c, m.d, 0, 0x10000};
    GlyphMask empty{};
    GlyphMask *p = &empty;
    LruArena_insert(walk->list->caches->masks, walk->list->fonts[walk->font].cacheId, &key, &p);
    return 0;
}

TEST_F(TextRunTest, CostEstimateWeighsCacheHitsAndMisses)
{
    FontList *l = fakeList();
    const int32_t weights[2] = {1, 10};
    int64_t total = -1;
    // No caches: every drawn glyph (spaces are not) is a miss.
    ASSERT_EQ(TextRun_estimateCost(l, 12 << 16, 0, nullptr, u"ab c", 4, 0, 0, Matrix_identity(),
                                   nullptr, nullptr, weights, &total),
              Res_ok);
    EXPECT_EQ(total, 30);
    FontCaches caches{};
    ASSERT_EQ(LruArena_resize(64, &caches.masks), Res_ok);
    l->caches = &caches;
    ASSERT_EQ(TextRun_walk(l, 12 << 16, 0, nullptr, u"ab", 2, 0, 0, Matrix_identity(), nullptr,
                           nullptr, 0, cacheGlyph, nullptr),
              Res_ok);
    // 'a' and 'b' cached, 'c' not; the flags' low bits do not matter.
    for (uint32_t flags : {0u, 7u}) {
        ASSERT_EQ(TextRun_estimateCost(l, 12 << 16, flags, nullptr, u"ab c", 4, 0, 0,
                                       Matrix_identity(), nullptr, nullptr, weights, &total),
                  Res_ok);
        EXPECT_EQ(total, 12) << flags;
    }
    ASSERT_EQ(TextRun_estimateCost(l, 12 << 16, 0, nullptr, u"", 0, 0, 0, Matrix_identity(),
                                   nullptr, nullptr, weights, &total),
              Res_ok);
    EXPECT_EQ(total, 0);
    l->caches = nullptr;
    LruArena_destroy(caches.masks);
}

TEST_F(TextRunTest, TextRecordFreesItsBlockThenItself)
{
    void **record = static_cast<void **>(Mem_malloc(2 * sizeof(void *)));
    ASSERT_NE(record, nullptr);
    record[0] = Mem_malloc(40);
    record[1] = nullptr;
    TextItem_free(record); // the leak check sees both go
    void **empty = static_cast<void **>(Mem_calloc(1, sizeof(void *)));
    TextItem_free(empty);
    TextItem_free(nullptr);
}

// "Hello, world" in the box font as a text item: every non-space character
// is the hollow box at its pen position, spaces nothing.
TEST_F(TextRunTest, BoxFontTextItemDrawsHollowBoxes)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    const std::u16string text = u"Hello, world";
    const int32_t w = 240, h = 40;
    Bitmap *b = bitmap(w, h, Pixel_format565);
    ObjHeader *item = Obj_create(&TextItem_class, 0);
    ASSERT_NE(item, nullptr);
    TextItemPart *p = static_cast<TextItemPart *>(Obj_part(item));
    // 24 points at 72 pixels an inch: an em is 24 pixels.
    const int32_t size = 24 << 16;
    p->base = ObjTextPart{fonts, size, 0, nullptr, 0, 0, text.data(), 0, uint32_t(text.size())};
    p->colour = 0xFF000000; // opaque black
    p->baseline = 0;
    Rect box = {0, 0, 1, 1};
    Obj_setBox(item, &box);
    // Document units (1/65536 inch) to pixels at 72 dpi, the baseline 30
    // pixels down a y-up page of 40 rows: y 10 from the bottom.
    Matrix m = {72, 0, 0, 72, 4, 10};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memset(Bitmap_firstRow(b) + y * b->stride + x * 2, 0xFF, 2);
    DrawTarget target{b, nullptr, 0, 0};
    const ObjItemOps *ops = static_cast<const ObjItemOps *>(TextItem_class.ops);
    ASSERT_EQ(ops->draw(nullptr, item, nullptr, &m, &target, nullptr, 0), Res_ok);

    // The reference: box font metrics in pixels. A glyph unit is
    // 24/16384 pixels and an outline unit 8 of them (3/256 pixel): the box
    // runs from pen + 3 to pen + 15 across and from the baseline to 15
    // above it, its border 0.375 pixel wide. Pens fall on whole pixels.
    const double advance = 12744 * 24.0 / 16384;
    auto inked = [&](int x, int yUp) { return pixel16(b, h - 1 - yUp, x) != 0xFFFF; };
    for (size_t i = 0; i < text.size(); i++) {
        int pen = int(4 + i * advance + 0.5);
        bool letter = text[i] != u' ';
        for (int y = 10; y < 25; y++) {
            EXPECT_EQ(inked(pen + 3, y), letter) << "glyph " << i << " y " << y;
            EXPECT_EQ(inked(pen + 14, y), letter) << "glyph " << i << " y " << y;
            for (int x = pen + 4; x < pen + 14; x++)
                EXPECT_EQ(inked(x, y), letter && (y == 10 || y == 24))
                    << "glyph " << i << " " << x << "," << y;
        }
        EXPECT_FALSE(inked(pen + 2, 17));
        EXPECT_FALSE(inked(pen + 15, 17));
    }
    // Nothing right of the run or above the boxes.
    for (int x = int(4 + 12 * advance) + 4; x < w; x++)
        EXPECT_FALSE(inked(x, 20)) << x;
    for (int x = 0; x < w; x++)
        EXPECT_FALSE(inked(x, 35)) << x;

    // The mask route and the path route draw the same.
    std::vector<uint8_t> viaMasks = bytes(b);
    fonts->fonts[0].wantsMasks = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memset(Bitmap_firstRow(b) + y * b->stride + x * 2, 0xFF, 2);
    ASSERT_EQ(ops->draw(nullptr, item, nullptr, &m, &target, nullptr, 0), Res_ok);
    int differ = 0;
    std::vector<uint8_t> viaPaths = bytes(b);
    for (size_t i = 0; i < viaPaths.size(); i += 2)
        differ += viaPaths[i] != viaMasks[i] || viaPaths[i + 1] != viaMasks[i + 1];
    EXPECT_EQ(differ, 0);

    // A bitmap whose own scale is 72 pixels an inch, drawn with the
    // identity matrix (as the display manager draws pages), shows the same
    // glyphs as the matrix that scales to 72 pixels an inch, by either route.
    for (int wantsMasks = 0; wantsMasks < 2; wantsMasks++) {
        fonts->fonts[0].wantsMasks = uint8_t(wantsMasks);
        Bitmap *own = bitmap(w, h, Pixel_format565, 72);
        Matrix byScale = {65536, 0, 0, 65536, 0, 0};
        Matrix byMatrix = {72, 0, 0, 72, 0, 0};
        for (Bitmap *t : {b, own})
            for (int y = 0; y < h; y++)
                memset(Bitmap_firstRow(t) + y * t->stride, 0xFF, size_t(w) * 2);
        DrawTarget ownTarget{own, nullptr, 0, 0};
        ASSERT_EQ(ops->draw(nullptr, item, nullptr, &byMatrix, &target, nullptr, 0), Res_ok);
        ASSERT_EQ(ops->draw(nullptr, item, nullptr, &byScale, &ownTarget, nullptr, 0), Res_ok);
        std::vector<uint8_t> a = bytes(own), e = bytes(b);
        int inkA = 0, inkE = 0, differ = 0;
        for (size_t i = 0; i < a.size(); i += 2) {
            inkA += a[i] != 0xFF || a[i + 1] != 0xFF;
            inkE += e[i] != 0xFF || e[i + 1] != 0xFF;
            differ += a[i] != e[i] || a[i + 1] != e[i + 1];
        }
        // The same ink; masks land on exactly the same pixels, paths may
        // differ at anti-aliased edges (the 16.16 matrix is coarser).
        EXPECT_NEAR(inkA, inkE, inkE / 20) << "masks " << wantsMasks;
        if (wantsMasks) {
            EXPECT_EQ(differ, 0);
        }
    }

    // A clip (in document units) over the second word only: the first
    // word's glyphs are culled, the second's drawn.
    for (int y = 0; y < h; y++)
        memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(w) * 2);
    const int32_t perPixel = 65536 / 72;
    const Rect clip = {int32_t(8 * advance) * perPixel, -10 * perPixel, w * perPixel, h * perPixel};
    ASSERT_EQ(ops->draw(nullptr, item, &clip, &m, &target, nullptr, 0), Res_ok);
    for (int x = 0; x < int(4 + 6 * advance); x++)
        for (int y = 0; y < h; y++)
            EXPECT_FALSE(inked(x, y)) << x << "," << y;
    int later = 0;
    for (int x = int(4 + 8 * advance); x < w; x++)
        later += inked(x, 10);
    EXPECT_GT(later, 0);

    // Bounds: the run's extent at the pen.
    Rect bounds{};
    ASSERT_EQ(ops->bounds(nullptr, item, &bounds), Res_ok);
    EXPECT_EQ(bounds.x0, 0);
    EXPECT_NEAR(bounds.x1, 12LL * 12744 * ((size + 9) / 18) / 65536, 2);
    Obj_destroy(item);
    Font_listRelease(fonts);
}

// Underlines and strike-through in segments that skip the spaces.
TEST_F(TextRunTest, DecorationsSkipSpaces)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    const int32_t w = 120, h = 40;
    Bitmap *b = bitmap(w, h, Pixel_format565);
    for (int y = 0; y < h; y++)
        memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(w) * 2);
    DrawTarget target{b, nullptr, 0, 0};
    Matrix m = {72, 0, 0, 72, 4, 10};
    const int32_t style[2] = {1, 0};
    // 24 points: the underline (position -1600, thickness 800 of 16384 em)
    // lies 3.5 to 2.3 pixels below the baseline: y-up row 7 is covered.
    ASSERT_EQ(TextRun_outline(fonts, 24 << 16, TextStyle_underline | TextStyle_strike, style,
                              u"ab cd", 5, 0, 0, &m, nullptr, &target, 0xFF000000),
              Res_ok);
    auto inked = [&](int x, int yUp) { return pixel16(b, h - 1 - yUp, x) != 0xFFFF; };
    const double advance = 12744 * 24.0 / 16384;
    for (int x = 5; x < int(4 + 2 * advance) - 1; x++)
        EXPECT_TRUE(inked(x, 7)) << x;
    for (int x = int(4 + 2 * advance) + 2; x < int(4 + 3 * advance) - 1; x++) {
        EXPECT_FALSE(inked(x, 7)) << x;
        EXPECT_FALSE(inked(x, 12)) << x;
    }
    for (int x = int(4 + 3 * advance) + 1; x < int(4 + 5 * advance) - 1; x++)
        EXPECT_TRUE(inked(x, 7)) << x;
    // Nothing far below the underline.
    for (int x = 0; x < w; x++)
        EXPECT_FALSE(inked(x, 3)) << x;
    Font_listRelease(fonts);
}

// For a font that draws from masks, decoration lines are masks in the
// font list's mask cache: a second drawing of the run adds no entry and
// inks the same pixels as the first, and those lie where the filled line
// of a font without masks lies, shaded alike (a mask is made at the line's
// place within its first pixel, not moved to a whole pixel).
TEST_F(TextRunTest, DecorationLinesAreCachedMasksInTheirPlace)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    ASSERT_TRUE(fonts->fonts[0].wantsMasks);
    LruArena *masks = fonts->caches->masks;
    ASSERT_NE(masks, nullptr);
    auto lineMasks = [&] {
        int n = 0;
        for (uint32_t i = 0; i < masks->entryCount; i++)
            n += masks->entries[i].data && (masks->entries[i].glyph & 0x80000000u) ? 1 : 0;
        return n;
    };
    const int32_t w = 120, h = 40;
    const int32_t style[2] = {1, 0};
    // The baseline is at y-up row 10; the box glyphs stand on it, so the
    // rows below it hold the underline alone.
    Matrix m = {72, 0, 0, 72, 4, 10};
    std::vector<int> below[3]; // green levels (0-63) of rows 0-8, y up
    int made = 0;
    for (int pass = 0; pass < 3; pass++) {
        fonts->fonts[0].wantsMasks = pass < 2 ? 1 : 0;
        Bitmap *b = bitmap(w, h, Pixel_format565);
        for (int y = 0; y < h; y++)
            memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(w) * 2);
        DrawTarget target{b, nullptr, 0, 0};
        ASSERT_EQ(TextRun_outline(fonts, 24 << 16, TextStyle_underline, style, u"ab", 2, 0, 0, &m,
                                  nullptr, &target, 0xFF000000),
                  Res_ok);
        if (pass == 0)
            made = lineMasks();
        EXPECT_EQ(lineMasks(), made) << pass;
        for (int yUp = 0; yUp < 9; yUp++)
            for (int x = 0; x < w; x++)
                below[pass].push_back((pixel16(b, h - 1 - yUp, x) >> 5) & 63);
    }
    EXPECT_GT(made, 0);
    EXPECT_EQ(below[0], below[1]);
    int inked = 0;
    for (size_t i = 0; i < below[0].size(); i++) {
        EXPECT_LE(std::abs(below[0][i] - below[2][i]), 4) << "row " << i / w << " x " << i % w;
        inked += below[0][i] < 63 ? 1 : 0;
    }
    EXPECT_GT(inked, 20);
    Font_listRelease(fonts);
}

// A glyph or a decoration line too large for a glyph mask's 16-bit box
// (here 75000 pixels tall and 187000 wide), or whose box holds more pixels
// than a mask may (3000 pixels tall), is drawn as a path by a font that
// draws from masks: the same pixels as a font without masks, and no error.
TEST_F(TextRunTest, GiantGlyphsAndLinesOfAMaskFontDrawAsPaths)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    const int32_t w = 120, h = 40;
    const int32_t style[2] = {1, 0};
    for (int32_t grow : {5000, 200}) {
        SCOPED_TRACE(grow);
        // grow times the 72 dpi matrix: the first box's left border (3 to 3.375
        // pixels right of the pen at 72 dpi) starts at x 60 and is 0.375 x grow
        // pixels wide; the baseline is y-up row 10.
        Matrix m = {72 * grow, 0, 0, 72 * grow, 60 - 3 * grow, 10};
        std::vector<uint8_t> drawn[2];
        for (int wantsMasks = 0; wantsMasks < 2; wantsMasks++) {
            fonts->fonts[0].wantsMasks = uint32_t(wantsMasks);
            Bitmap *b = bitmap(w, h, Pixel_format565);
            for (int y = 0; y < h; y++)
                memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(w) * 2);
            DrawTarget target{b, nullptr, 0, 0};
            ASSERT_EQ(TextRun_outline(fonts, 24 << 16, TextStyle_underline, style, u"ab", 2, 0, 0,
                                      &m, nullptr, &target, 0xFF000000),
                      Res_ok)
                << "masks " << wantsMasks;
            for (int x = 70; x < w; x++)
                EXPECT_NE(pixel16(b, h - 1 - 20, x), 0xFFFF)
                    << "masks " << wantsMasks << " x " << x;
            for (int x = 0; x < 50; x++)
                EXPECT_EQ(pixel16(b, h - 1 - 20, x), 0xFFFF)
                    << "masks " << wantsMasks << " x " << x;
            drawn[wantsMasks] = bytes(b);
        }
        EXPECT_EQ(drawn[0], drawn[1]);
    }
    Font_listRelease(fonts);
}

// With the spaces flag the line runs from the run's start to its end,
// under every space: a run of spaces alone (a blank to fill in) is
// underlined too. Without it the spaces part the line.
TEST_F(TextRunTest, DecorationsUnderSpaces)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    const int32_t w = 160, h = 40;
    Bitmap *b = bitmap(w, h, Pixel_format565);
    const double advance = 12744 * 24.0 / 16384;
    struct Case {
        const char16_t *text;
        uint32_t flags;
        const char *inked; // per character cell: 'x' underlined, '.' not
    } cases[] = {
        {u" ab  cd ", TextStyle_underline | TextStyle_decorateSpaces, "xxxxxxxx"},
        {u"    ", TextStyle_underline | TextStyle_decorateSpaces, "xxxx"},
        {u" ab  cd ", TextStyle_underline, ".xx..xx."},
        {u"    ", TextStyle_underline, "...."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inked);
        for (int y = 0; y < h; y++)
            memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(w) * 2);
        DrawTarget target{b, nullptr, 0, 0};
        Matrix m = {72, 0, 0, 72, 4, 10};
        const int32_t style[2] = {1, 0};
        const uint32_t n = uint32_t(std::char_traits<char16_t>::length(c.text));
        ASSERT_EQ(TextRun_outline(fonts, 24 << 16, c.flags, style, c.text, n, 0, 0, &m, nullptr,
                                  &target, 0xFF000000),
                  Res_ok);
        auto inked = [&](int x) { return pixel16(b, h - 1 - 7, x) != 0xFFFF; };
        // The middle of each character cell, and nothing past the run.
        for (uint32_t i = 0; i < n; i++) {
            int x = int(4 + (i + 0.5) * advance);
            EXPECT_EQ(inked(x), c.inked[i] == 'x') << i;
        }
        for (int x = int(4 + n * advance) + 2; x < w; x++)
            EXPECT_FALSE(inked(x)) << x;
    }
    Font_listRelease(fonts);
}

// A transformer of the first font rewrites the run; a run object that
// needs more room than the characters makes the table grow and convert
// again.
struct Doubler {
    TextTransformer base;
    int converts;
};

int doublerBegin(TextTransformer *, const char16_t *chars, uint32_t count, void **run)
{
    static_assert(sizeof(void *) >= sizeof(uintptr_t));
    *run = const_cast<char16_t *>(chars);
    (void)count;
    return 0;
}

Doubler *activeDoubler = nullptr;

int doublerConvert(void *run, char16_t *chars, uint16_t *, uint8_t *, uint32_t capacity,
                   uint32_t *count)
{
    activeDoubler->converts++;
    const char16_t *in = static_cast<const char16_t *>(run);
    *count = 4;
    if (capacity >= 4)
        for (uint32_t i = 0; i < 4; i++)
            chars[i] = in[i / 2];
    return 0;
}

void doublerEnd(void *) {}

TEST_F(TextRunTest, TransformerRewritesTheRun)
{
    FontList *l = fakeList();
    Doubler d{{doublerBegin, doublerConvert, doublerEnd}, 0};
    activeDoubler = &d;
    l->transformer = &d.base;
    Table t = textRunBuild(l, 0, u"ab");
    ASSERT_EQ(t.n, 4u);
    EXPECT_EQ(std::u16string(t.chars, 4), u"aabb");
    EXPECT_EQ(d.converts, 2);
    // Kinds 48 and 50 take no transformer.
    l->fonts[0].kind = 48;
    t = textRunBuild(l, 0, u"ab");
    EXPECT_EQ(t.n, 2u);
    activeDoubler = nullptr;
}

// Glyph-run items measure and bound their runs through the text runs.
TEST_F(TextRunTest, GlyphRunItemsBoundAndMeasureTheirRuns)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    GlyphRunWriter w;
    GlyphRun_writerInit(&w);
    ASSERT_EQ(GlyphRun_addText(&w, 100, 0, u"ab", 2), 0);
    ASSERT_EQ(GlyphRun_addText(&w, 5000000, -300000, u"cd", 2), 0);
    ASSERT_EQ(GlyphRun_plugHole(&w), 0);
    ObjHeader *item = glyphRunItem(l, size, w.buffer, w.pos);
    ASSERT_NE(item, nullptr);
    Rect one{};
    ASSERT_EQ(TextRun_measureFit(l, size, 0, nullptr, u"ab", 2, 0, 0, 0x7FFFFFFF, nullptr, &one),
              0);
    Rect all{};
    ASSERT_EQ(GlyphRunItem_bounds(nullptr, item, &all), 0);
    EXPECT_EQ(all.x0, 100 + one.x0);
    EXPECT_EQ(all.x1, 5000000 + one.x1);
    EXPECT_EQ(all.y1, 300000 + one.y1) << "the writer's y grows downward";
    // Placed and unplaced measures differ by the run's position.
    GlyphRunCursor *c = GlyphRunCursor_new(item);
    ASSERT_NE(c, nullptr);
    const char16_t *chars = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(GlyphRunCursor_next(c, &chars, &n), 1);
    ASSERT_EQ(GlyphRunCursor_next(c, &chars, &n), 1);
    Rect placed{}, pen{};
    Point at{};
    ASSERT_EQ(GlyphRunCursor_measure(c, item, &placed, nullptr, nullptr, &at, 1), 0);
    ASSERT_EQ(GlyphRunCursor_measure(c, item, &pen, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(placed.x0 - pen.x0, at.x);
    EXPECT_EQ(placed.y1 - pen.y1, at.y);
    EXPECT_EQ(at.x, 5000000);
    GlyphRunCursor_free(c);
    Obj_destroy(item);
    GlyphRun_writerFree(&w);
}

// With no run current (before the first step, on an empty string, past the
// last run) a cursor measures nothing and leaves the rectangle alone, but
// still reports its position and spacing: zero before the first step.
TEST_F(TextRunTest, ACursorWithoutARunMeasuresNothing)
{
    FontList *l = fakeList();
    GlyphRunWriter w;
    GlyphRun_writerInit(&w);
    ASSERT_EQ(GlyphRun_setSpacing(&w, 40, 30), 0);
    ASSERT_EQ(GlyphRun_addText(&w, 700, 0, u"ab", 2), 0);
    ASSERT_EQ(GlyphRun_plugHole(&w), 0);
    struct Case {
        const char *name;
        uint32_t length; // of the string above: 0 for an empty one
        int steps;       // GlyphRunCursor_next calls before measuring
        int lastStep;    // what the last of them gave
        Point at;
        int32_t charSpacing, wordSpacing;
    } cases[] = {
        {"before the first run", w.pos, 0, -1, {0, 0}, 0, 0},
        {"an empty string", 0, 1, 0, {0, 0}, 0, 0},
        {"past the last run", w.pos, 2, 0, {700, 0}, 30, 40},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ObjHeader *item = glyphRunItem(l, 12 << 16, w.buffer, k.length);
        ASSERT_NE(item, nullptr);
        GlyphRunCursor *c = GlyphRunCursor_new(item);
        ASSERT_NE(c, nullptr);
        const char16_t *chars = u"x";
        uint32_t n = 99;
        int got = -1;
        for (int i = 0; i < k.steps; i++)
            got = GlyphRunCursor_next(c, &chars, &n);
        EXPECT_EQ(got, k.lastStep);
        fake.metricCalls.clear();
        Rect r{1, 2, 3, 4};
        Point at{-1, -1};
        int32_t cs = -1, ws = -1;
        for (int placed : {0, 1}) {
            EXPECT_EQ(GlyphRunCursor_measure(c, item, &r, &cs, &ws, &at, placed), 0);
            EXPECT_TRUE(Rect_equal(&r, &(const Rect &)Rect{1, 2, 3, 4}));
            EXPECT_EQ(at.x, k.at.x);
            EXPECT_EQ(at.y, k.at.y);
            EXPECT_EQ(cs, k.charSpacing);
            EXPECT_EQ(ws, k.wordSpacing);
        }
        EXPECT_TRUE(fake.metricCalls.empty());
        GlyphRunCursor_free(c);
        Obj_destroy(item);
    }
    GlyphRun_writerFree(&w);
}

// A damaged string can move a run to the far end of the coordinate range:
// its placed rectangle stops at the range's ends instead of wrapping.
TEST_F(TextRunTest, APlacedRunAtTheRangesEndIsClamped)
{
    FontList *l = fakeList();
    std::vector<uint8_t> b;
    // 256 moves right by the largest 3-byte step and 256 up by it reach
    // x = 2^31 - 256 and y = -(2^31 - 256); then a run "A".
    for (uint8_t op : {uint8_t(0x13), uint8_t(0x1C)})
        for (int i = 0; i < 256; i++)
            b.insert(b.end(), {op, 0xFF, 0xFF, 0x7F});
    b.push_back('A');
    ObjHeader *item = glyphRunItem(l, 12 << 16, b.data(), uint32_t(b.size()));
    ASSERT_NE(item, nullptr);
    GlyphRunCursor *c = GlyphRunCursor_new(item);
    ASSERT_NE(c, nullptr);
    const char16_t *chars = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(GlyphRunCursor_next(c, &chars, &n), 1);
    Rect pen{}, placed{};
    Point at{};
    ASSERT_EQ(GlyphRunCursor_measure(c, item, &pen, nullptr, nullptr, &at, 0), 0);
    ASSERT_EQ(GlyphRunCursor_measure(c, item, &placed, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(at.x, INT32_MAX - 255);
    EXPECT_EQ(at.y, -(INT32_MAX - 255));
    ASSERT_GT(pen.x1, 255);
    ASSERT_LT(pen.y0, -255);
    EXPECT_EQ(placed.x0, at.x + pen.x0);
    EXPECT_EQ(placed.x1, INT32_MAX);
    EXPECT_EQ(placed.y0, INT32_MIN);
    EXPECT_EQ(placed.y1, at.y + pen.y1);
    GlyphRunCursor_free(c);
    Obj_destroy(item);
}

// Runs culled from the clip still count toward the stop check: a long
// string of them polls, and a stop request ends the drawing.
TEST_F(TextRunTest, CulledGlyphRunsStillPollForAStop)
{
    FontList *l = fakeList();
    GlyphRunWriter w;
    GlyphRun_writerInit(&w);
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(GlyphRun_addText(&w, 0, -300000, u"ab", 2), 0);
    ASSERT_EQ(GlyphRun_plugHole(&w), 0);
    ObjHeader *item = glyphRunItem(l, 12 << 16, w.buffer, w.pos);
    ASSERT_NE(item, nullptr);
    static_cast<GlyphRunItemPart *>(Obj_part(item))->colour = 0xFF000000;
    Bitmap *bm = bitmap(8, 8, Pixel_format565);
    DrawTarget target{bm, nullptr, 0, 0};
    const Rect clip{0, 0, 100, 100};
    Scheduler scheduler{};
    Task task{};
    task.flags = Task_stopRequested;
    scheduler.current = &task;
    context.scheduler = &scheduler;
    EXPECT_EQ(GlyphRunItem_draw(&context, item, &clip, nullptr, &target), Res_stopRequested);
    context.scheduler = nullptr;
    EXPECT_EQ(GlyphRunItem_draw(&context, item, &clip, nullptr, &target), Res_ok);
    Obj_destroy(item);
    GlyphRun_writerFree(&w);
    Obj_freeKindRecords(&context);
}

// Bits 8-9 of a glyph-run item's flags choose the drawing effect whose
// paint stages its glyphs and lines go through: red text drawn with the
// grey effect lands on the same pixels in grey 76 (0x4A69 where covered
// fully), nothing of it red.
TEST_F(TextRunTest, GlyphRunItemsDrawThroughTheirDrawingEffect)
{
    FontList *fonts = nullptr;
    ASSERT_EQ(Font_listCreate(nullptr, nullptr, 0, 0, nullptr, &fonts), Res_ok);
    GlyphRunWriter w;
    GlyphRun_writerInit(&w);
    ASSERT_EQ(GlyphRun_addText(&w, 0, 0, u"ab", 2), 0);
    ASSERT_EQ(GlyphRun_plugHole(&w), 0);
    ObjHeader *item = Obj_create(&GlyphRunItem_class, 0);
    ASSERT_NE(item, nullptr);
    GlyphRunItemPart *p = static_cast<GlyphRunItemPart *>(Obj_part(item));
    const int32_t style[2] = {1, 0};
    p->fonts = fonts;
    p->size = 24 << 16;
    p->styleFlags = TextStyle_underline;
    p->style = style;
    p->bytes = w.buffer;
    p->length = w.pos;
    p->colour = 0xFF0000FF; // opaque red
    // 576 pixels an inch: the box borders are 3 pixels wide; the baseline
    // is y-up row 40, the underline about 20 pixels below it.
    Matrix m = {576, 0, 0, 576, 4, 40};
    const int32_t wd = 240, h = 170;
    std::vector<uint8_t> plain, grey;
    for (uint32_t effect : {0u, 1u}) {
        item->flags = (item->flags & ~uint32_t(Obj_effectMask)) | effect << Obj_effectShift;
        Bitmap *b = bitmap(wd, h, Pixel_format565);
        for (int y = 0; y < h; y++)
            memset(Bitmap_firstRow(b) + y * b->stride, 0xFF, size_t(wd) * 2);
        DrawTarget target{b, nullptr, 0, 0};
        ASSERT_EQ(GlyphRunItem_draw(&context, item, nullptr, &m, &target), Res_ok);
        (effect ? grey : plain) = bytes(b);
    }
    int red = 0, greyFull = 0, lines = 0;
    for (size_t i = 0; i < plain.size(); i += 2) {
        uint16_t a = uint16_t(plain[i] | plain[i + 1] << 8),
                 g = uint16_t(grey[i] | grey[i + 1] << 8);
        red += a == 0xF800;
        greyFull += g == 0x4A69;
        EXPECT_EQ(a == 0xFFFF, g == 0xFFFF) << "pixel " << i / 2;
        EXPECT_EQ(g >> 11, g & 31) << "pixel " << i / 2 << " is not grey";
        // The underline's rows (y-up 12 to 30) are drawn through the stages too.
        int yUp = h - 1 - int(i / 2) / wd;
        lines += yUp < 34 && g == 0x4A69;
    }
    EXPECT_GT(red, 500);
    EXPECT_EQ(greyFull, red);
    EXPECT_GT(lines, 100);
    Obj_destroy(item);
    GlyphRun_writerFree(&w);
    Font_listRelease(fonts);
    Obj_freeKindRecords(&context);
}

// A hit test finds the character under a point, counted over all runs, and
// walks only the runs whose line lies near the point.
TEST_F(TextRunTest, GlyphRunItemHitTestCountsOverRunsAndCullsFarRuns)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    const int32_t adv = int32_t(int64_t(1000) * ((size + 9) / 18) / 65536); // one letter
    GlyphRunWriter w;
    GlyphRun_writerInit(&w);
    ASSERT_EQ(GlyphRun_addText(&w, 100, 0, u"abc", 3), 0);
    ASSERT_EQ(GlyphRun_addText(&w, 5000, -300000, u"de", 2), 0);
    ASSERT_EQ(GlyphRun_plugHole(&w), 0);
    ObjHeader *item = glyphRunItem(l, size, w.buffer, w.pos);
    ASSERT_NE(item, nullptr);
    Matrix twice = *Matrix_identity();
    twice.a = twice.d = 0x20000;
    Matrix_translate(&twice, 1000, 2000);
    struct Case {
        int32_t x, y;
        const Matrix *matrix;
        int32_t index;
    } cases[] = {
        {100 + adv / 2, 10, nullptr, 0},
        {100 + adv + adv / 2, 10, nullptr, 1},
        {100 + 2 * adv + 1, 10, nullptr, 2},
        {5000 + adv / 2, 300010, nullptr, 3},
        {5000 + adv + adv / 2, 300010, nullptr, 4},
        {100 + 3 * adv + 10, 10, nullptr, -1}, // past the first run's end
        {100 + adv / 2, 150000, nullptr, -1},  // between the lines
        {1000 + 2 * (100 + adv + adv / 2), 2000 + 20, &twice, 1},
        {1000 + 2 * (5000 + adv / 2), 2000 + 600020, &twice, 3},
    };
    for (const Case &c : cases) {
        int32_t index = 99;
        fake.metricCalls.clear();
        EXPECT_EQ(GlyphRunItem_hitTest(nullptr, item, c.x, c.y, c.matrix, nullptr, &index), 0);
        EXPECT_EQ(index, c.index) << c.x << "," << c.y;
        if (c.y >= 300000 && c.matrix == nullptr) {
            // The first run's line is far away: its three characters are
            // never looked at.
            for (uint32_t n : fake.metricCalls)
                EXPECT_NE(n, 3u);
        }
    }
    Obj_destroy(item);
    GlyphRun_writerFree(&w);
}

// A text item's hit test walks its own run (from its start) at its pen:
// the character under a point, -1 beside or between the cells, and the
// same answer through a drawing matrix.
TEST_F(TextRunTest, TextItemHitTestFindsTheCharacterUnderAPoint)
{
    FontList *l = fakeList();
    const int32_t size = 12 << 16;
    const int32_t adv = int32_t(int64_t(1000) * ((size + 9) / 18) / 65536); // one letter
    const std::u16string text = u"xabc";
    ObjHeader *item = Obj_create(&TextItem_class, 0);
    ASSERT_NE(item, nullptr);
    TextItemPart *p = static_cast<TextItemPart *>(Obj_part(item));
    // The run is the last three characters, its pen at (100, 0).
    p->base = ObjTextPart{l, size, 0, nullptr, 0, 0, text.data(), 1, 3};
    p->baseline = 0;
    Rect box = {100, 0, 101, 1};
    Obj_setBox(item, &box);
    Matrix twice = *Matrix_identity();
    twice.a = twice.d = 0x20000;
    Matrix_translate(&twice, 1000, 2000);
    struct Case {
        int32_t x, y;
        const Matrix *matrix;
        int32_t index;
    } cases[] = {
        {100 + adv / 2, 10, nullptr, 0},
        {100 + adv + adv / 2, 10, nullptr, 1},
        {100 + 2 * adv + 1, 10, nullptr, 2},
        {100 + 3 * adv + 10, 10, nullptr, -1}, // past the run's end
        {100 - 10, 10, nullptr, -1},           // before its pen
        {100 + adv / 2, 150000, nullptr, -1},  // far above the line
        {1000 + 2 * (100 + adv + adv / 2), 2000 + 20, &twice, 1},
    };
    for (const Case &c : cases) {
        int32_t index = 99;
        EXPECT_EQ(TextItem_hitTest(nullptr, item, c.x, c.y, c.matrix, nullptr, &index), 0);
        EXPECT_EQ(index, c.index) << c.x << "," << c.y;
    }
    // An item of another class is refused.
    ObjHeader *other = Obj_create(&GlyphRunItem_class, 0);
    ASSERT_NE(other, nullptr);
    int32_t index = 99;
    EXPECT_EQ(TextItem_hitTest(nullptr, other, 0, 0, nullptr, nullptr, &index), Res_nullInput);
    EXPECT_EQ(index, -1);
    Obj_destroy(other);
    Obj_destroy(item);
}

} // namespace

// The culling clip: none for a missing or unbounded clip (the device rect
// is left alone), the clip itself without a matrix, and the bounds of the
// four mapped corners under a rotation, where mapping two corners alone
// would give a wrong box.
TEST(TextRunCullRect, NoneUnboundedPlainAndRotated)
{
    const Rect clip{10, 20, 30, 60};
    const Rect sentinel{1, 2, 3, 4};
    Rect device = sentinel;
    EXPECT_EQ(TextRun_cullRect(nullptr, nullptr, &device), nullptr);
    EXPECT_EQ(TextRun_cullRect(Rect_getInfinite(), Matrix_identity(), &device), nullptr);
    EXPECT_TRUE(Rect_equal(&device, &sentinel));

    ASSERT_EQ(TextRun_cullRect(&clip, nullptr, &device), &device);
    EXPECT_EQ(device.x0, 10);
    EXPECT_EQ(device.y0, 20);
    EXPECT_EQ(device.x1, 30);
    EXPECT_EQ(device.y1, 60);

    // A quarter turn then a move of 100 across: (x, y) -> (100 - y, x).
    const Matrix turn{0, 0x10000, -0x10000, 0, 100, 0};
    ASSERT_EQ(TextRun_cullRect(&clip, &turn, &device), &device);
    EXPECT_EQ(device.x0, 40);
    EXPECT_EQ(device.y0, 10);
    EXPECT_EQ(device.x1, 80);
    EXPECT_EQ(device.y1, 30);
}
