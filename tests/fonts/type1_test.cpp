// Type 1 font programs: eexec forms, the dictionary reader and its errors,
// the charstring interpreter (numbers, flex, Subrs, errors) and the URW
// base-35 fonts' advances against their metrics files.
#include "tests/fonts/font_engine_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/container/array.h"
#include "core/mem/mem.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/programs/cff.h"
#include "fonts/programs/type1.h"
#include "graphics/glyphpath.h"
#include "pdf/font.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"

namespace {

const char *const urwDir = "/usr/share/fonts/type1/urw-base35";

std::string encrypt(const std::string &plain, uint16_t r)
{
    std::string out;
    for (unsigned char c : plain) {
        unsigned char e = static_cast<unsigned char>(c ^ (r >> 8));
        r = static_cast<uint16_t>((e + r) * 52845u + 22719u);
        out.push_back(static_cast<char>(e));
    }
    return out;
}

// Numbers are given as pushes, operators as op().
struct Cs {
    std::string bytes;
    Cs &n(int32_t v)
    {
        if (v >= -107 && v <= 107) {
            bytes += static_cast<char>(v + 139);
        } else if (v >= 108 && v <= 1131) {
            v -= 108;
            bytes += static_cast<char>(247 + v / 256);
            bytes += static_cast<char>(v % 256);
        } else if (v <= -108 && v >= -1131) {
            v = -v - 108;
            bytes += static_cast<char>(251 + v / 256);
            bytes += static_cast<char>(v % 256);
        } else {
            bytes += '\xff';
            for (int i = 3; i >= 0; i--)
                bytes += static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
        }
        return *this;
    }
    Cs &op(int o)
    {
        if (o >= 100) {
            bytes += '\x0c';
            bytes += static_cast<char>(o - 100);
        } else {
            bytes += static_cast<char>(o);
        }
        return *this;
    }
    std::string enc() const
    {
        return encrypt(std::string(4, '\0') + bytes, 4330);
    }
};

struct Op {
    int code;
    std::vector<int32_t> v;
    bool operator==(const Op &o) const
    {
        return code == o.code && v == o.v;
    }
};

// The codes of a kind-1 outline.
std::vector<Op> decode(const GlyphPath *o)
{
    std::vector<Op> out;
    if (!o->bytes)
        return out;
    const uint8_t *p = o->bytes;
    const uint8_t *end = o->bytes + o->lastStart + o->lastSize;
    while (p < end) {
        int code = *p & 15;
        bool wide = *p & 16;
        int n = code == GlyphCode_moveTo || code == GlyphCode_lineTo ? 2
                : code == GlyphCode_curveTo                          ? 6
                                                                     : 0;
        Op op{code, {}};
        const uint8_t *q = p + 1;
        for (int i = 0; i < n; i++) {
            if (wide) {
                op.v.push_back(static_cast<int16_t>(q[0] | q[1] << 8));
                q += 2;
            } else {
                op.v.push_back(static_cast<int8_t>(*q++));
            }
        }
        out.push_back(op);
        const uint8_t *next = GlyphPath_nextOp(p);
        if (next == p)
            break;
        p = next;
    }
    return out;
}

struct Glyph {
    int rc;
    int32_t sb, adv;
    std::vector<Op> ops;
};

Glyph build(const Cs &cs, const std::vector<Cs> &subrList = {}, int32_t lenIV = 4)
{
    std::vector<std::string> store;
    for (const Cs &s : subrList)
        store.push_back(s.enc());
    std::vector<Type1Subr> subrs;
    for (std::string &s : store)
        subrs.push_back({reinterpret_cast<uint8_t *>(s.data()), static_cast<uint32_t>(s.size())});
    std::string bytes = lenIV < 0 ? cs.bytes : cs.enc();
    GlyphPath *o = nullptr;
    EXPECT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
    Glyph g{};
    g.rc = Type1_buildGlyph(o, subrs.data(), static_cast<uint32_t>(subrs.size()),
                            reinterpret_cast<const uint8_t *>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), &g.sb, &g.adv, lenIV);
    g.ops = decode(o);
    GlyphPath_destroy(o);
    return g;
}

using Type1Test = FontEngineTest;

TEST_F(Type1Test, SideBearingExample)
{
    Glyph g = build(Cs().n(50).n(500).op(13).n(0).n(0).op(21).n(100).n(0).op(5).op(9).op(14));
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.sb, 50);
    EXPECT_EQ(g.adv, 500);
    std::vector<Op> want = {
        {GlyphCode_moveTo, {50, 0}}, {GlyphCode_lineTo, {100, 0}}, {GlyphCode_close, {}}};
    EXPECT_EQ(g.ops, want);
}

TEST_F(Type1Test, NumberEncodingsAndCurves)
{
    // 1000 and -1000 take two bytes, 100000 five; curves are relative.
    Glyph g = build(
        Cs().n(0).n(1000).op(13).n(-1000).n(100000).op(21).n(10).n(20).n(30).n(40).op(30).op(14));
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.adv, 1000);
    ASSERT_EQ(g.ops.size(), 2u);
    EXPECT_EQ(g.ops[0].v, (std::vector<int32_t>{-1000, static_cast<int16_t>(100000)}));
    EXPECT_EQ(g.ops[1].v, (std::vector<int32_t>{0, 10, 20, 30, 40, 0}));
}

// seac (asb adx ady bchar achar) makes the outline an accent header: the
// base and accent by their standard codes, the accent's origin at
// adx - asb from the glyph's side-bearing point. Contours drawn before it
// give way to the header.
TEST_F(Type1Test, SeacWritesTheAccentHeader)
{
    Cs cs;
    cs.n(20).n(600).op(13).n(0).n(0).op(21).n(5).op(6);
    cs.n(30).n(150).n(-40).n('A').n(0xC2).op(106).op(14);
    std::string bytes = cs.enc();
    GlyphPath *o = nullptr;
    ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
    int32_t sb = 0, adv = 0;
    ASSERT_EQ(Type1_buildGlyph(o, nullptr, 0, reinterpret_cast<const uint8_t *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), &sb, &adv, 4),
              0);
    EXPECT_EQ(sb, 20);
    EXPECT_EQ(adv, 600);
    ASSERT_EQ(o->lastSize, 9u);
    const uint8_t *h = o->bytes;
    auto value = [&](int i) { return static_cast<int16_t>(h[1 + 2 * i] | h[2 + 2 * i] << 8); };
    EXPECT_EQ(h[0] & 15, GlyphCode_header);
    EXPECT_EQ(value(0), static_cast<int16_t>(Cff_standardCodes[0x41]));
    EXPECT_EQ(value(1), static_cast<int16_t>(Cff_standardCodes[0xC2]));
    EXPECT_EQ(value(2), 150 - 30 + 20);
    EXPECT_EQ(value(3), -40);
    GlyphPath_destroy(o);

    // Fewer than five arguments.
    EXPECT_EQ(build(Cs().n(0).n(500).op(13).n(1).n(2).n(3).n(4).op(106)).rc, Type1_tooFewArguments);
}

TEST_F(Type1Test, FlexDrawsTwoCurves)
{
    std::vector<Cs> subrs = {Cs().n(3).n(0).op(116).op(117).op(117).op(133).op(11), // 0: flex end
                             Cs().n(0).n(1).op(116).op(11),                         // 1: flex start
                             Cs().n(0).n(2).op(116).op(11),                         // 2: flex point
                             Cs().op(11)};                                          // 3: hint swap
    Cs cs;
    cs.n(0).n(500).op(13).n(100).n(100).op(21).n(1).op(10);
    const int pairs[7][2] = {{10, 0}, {20, 0}, {20, 10}, {20, 0}, {20, 0}, {20, -10}, {20, 0}};
    for (const auto &p : pairs)
        cs.n(p[0]).n(p[1]).op(21).n(2).op(10);
    cs.n(50).n(210).n(100).n(0).op(10).n(0).n(-50).op(5).op(14);
    Glyph g = build(cs, subrs);
    ASSERT_EQ(g.rc, 0);
    std::vector<Op> want = {{GlyphCode_moveTo, {100, 100}},
                            {GlyphCode_curveTo, {30, 0, 20, 10, 20, 0}},
                            {GlyphCode_curveTo, {20, 0, 20, -10, 20, 0}},
                            {GlyphCode_lineTo, {0, -50}}};
    EXPECT_EQ(g.ops, want);
}

TEST_F(Type1Test, HintReplacementAndUnencrypted)
{
    std::vector<Cs> subrs = {Cs().op(11), Cs().op(11), Cs().op(11), Cs().op(11),
                             Cs().n(5).n(10).op(1).op(11)};
    // 4 1 3 callothersubr pop callsubr: the hints of Subrs 4 are skipped.
    Glyph g = build(
        Cs().n(0).n(300).op(13).n(4).n(1).n(3).op(116).op(117).op(10).n(7).op(22).op(14), subrs);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.ops, (std::vector<Op>{{GlyphCode_moveTo, {7, 0}}}));
    Glyph plain = build(Cs().n(0).n(300).op(13).n(7).op(22).op(14), {}, -1);
    ASSERT_EQ(plain.rc, 0);
    EXPECT_EQ(plain.ops, g.ops);
}

TEST_F(Type1Test, InterpreterErrors)
{
    std::vector<Cs> self = {Cs().n(0).op(10)};
    Cs push25;
    for (int i = 0; i < 25; i++)
        push25.n(1);
    struct Case {
        const char *name;
        Cs cs;
        std::vector<Cs> subrs;
        int want;
    } cases[] = {
        {"no hsbw", Cs().n(0).n(0).op(21), {}, Type1_noSideBearing},
        {"hsbw short", Cs().n(5).op(13), {}, Type1_tooFewArguments},
        {"sbw with two arguments", Cs().n(5).n(6).op(107), {}, Type1_tooFewArguments},
        {"sbw with four arguments", Cs().n(5).n(6).n(700).n(0).op(107).op(14), {}, 0},
        {"rlineto short", Cs().n(0).n(1).op(13).n(1).op(5), {}, Type1_tooFewArguments},
        {"25 arguments", push25, {}, Type1_badCharstring},
        {"bad operator", Cs().n(0).n(1).op(13).op(2), {}, Type1_badCharstring},
        {"bad escape", Cs().n(0).n(1).op(13).op(140), {}, Type1_badCharstring},
        {"truncated number", Cs().n(0).n(1).op(13).op(255), {}, Type1_badCharstring},
        {"return at top", Cs().n(0).n(1).op(13).op(11), {}, Type1_returnOutside},
        {"subr out of range", Cs().n(0).n(1).op(13).n(1).op(10), self, Type1_badSubr},
        {"negative subr", Cs().n(0).n(1).op(13).n(-1).op(10), self, Type1_badSubr},
        {"self-calling subr", Cs().n(0).n(1).op(13).n(0).op(10), self, Type1_subrsTooDeep},
        {"othersubr 0", Cs().n(0).n(1).op(13).n(0).n(0).op(116), {}, Type1_othersubrDirect},
        {"othersubr 2", Cs().n(0).n(1).op(13).n(0).n(2).op(116), {}, Type1_othersubrDirect},
        {"othersubr short", Cs().n(0).n(1).op(13).n(3).n(9).op(116), {}, Type1_tooFewArguments},
        {"division by zero", Cs().n(0).n(1).op(13).n(4).n(0).op(112), {}, Type1_badCharstring},
        {"flex end short",
         Cs().n(0).n(1).op(13).n(0).n(1).op(116).n(5).n(0).op(10),
         {},
         Type1_tooFewArguments},
    };
    for (const Case &c : cases)
        EXPECT_EQ(build(c.cs, c.subrs).rc, c.want) << c.name;
    // Shorter than lenIV.
    GlyphPath *o = nullptr;
    ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
    const uint8_t two[2] = {1, 2};
    EXPECT_EQ(Type1_buildGlyph(o, nullptr, 0, two, 2, nullptr, nullptr, 4), Type1_badCharstring);
    // Subrs entries that exist but hold no bytes: with and without a block.
    std::string call = Cs().n(0).n(1).op(13).n(0).op(10).enc();
    const uint8_t *callBytes = reinterpret_cast<const uint8_t *>(call.data());
    uint8_t block[1] = {0};
    for (uint8_t *data : {block, static_cast<uint8_t *>(nullptr)}) {
        const Type1Subr empty = {data, 0};
        EXPECT_EQ(
            Type1_buildGlyph(o, &empty, 1, callBytes, uint32_t(call.size()), nullptr, nullptr, 4),
            Type1_badSubr);
    }
    GlyphPath_destroy(o);
}

// The metrics read from a charstring's head are the interpreter's: hsbw
// and sbw give the side bearing and advance the built glyph has, in either
// encryption; a charstring that opens with anything else, or ends before its
// opening operator, is left to the interpreter.
TEST_F(Type1Test, GlyphMetricsAreTheInterpretersFromTheOpeningOperator)
{
    struct Case {
        const char *name;
        Cs cs;
        int32_t lenIV;
        int want; // 0: the metrics of the built glyph
    };
    const Case cases[] = {
        {"hsbw", Cs().n(50).n(600).op(13).n(0).n(0).op(21).n(5).op(6).op(14), 4, 0},
        {"hsbw of two-byte and five-byte numbers", Cs().n(-300).n(100000).op(13).op(14), 4, 0},
        {"hsbw with more operands", Cs().n(1).n(2).n(3).op(13).op(14), 4, 0},
        {"sbw", Cs().n(40).n(10).n(700).n(0).op(107).n(0).n(0).op(21).op(14), 4, 0},
        {"plain bytes", Cs().n(20).n(250).op(13).op(14), -1, 0},
        {"opens with a move", Cs().n(0).n(0).op(21).n(0).n(500).op(13).op(14), 4,
         Type1_noSideBearing},
        {"hsbw short of operands", Cs().n(500).op(13).op(14), 4, Type1_noSideBearing},
        {"sbw short of operands", Cs().n(1).n(2).op(107).op(14), 4, Type1_noSideBearing},
        {"no operator", Cs().n(1).n(2), 4, Type1_noSideBearing},
    };
    for (const Case &c : cases) {
        std::string bytes = c.lenIV < 0 ? c.cs.bytes : c.cs.enc();
        int32_t sb = -1, adv = -1;
        int rc = Type1_glyphMetrics(reinterpret_cast<const uint8_t *>(bytes.data()),
                                    uint32_t(bytes.size()), c.lenIV, &sb, &adv);
        EXPECT_EQ(rc, c.want) << c.name;
        if (c.want)
            continue;
        Glyph g = build(c.cs, {}, c.lenIV);
        ASSERT_EQ(g.rc, 0) << c.name;
        EXPECT_EQ(sb, g.sb) << c.name;
        EXPECT_EQ(adv, g.adv) << c.name;
    }
    // A number cut short, and data shorter than lenIV.
    std::string cut = Cs().n(0).n(100000).op(13).enc();
    int32_t sb = 0, adv = 0;
    EXPECT_EQ(Type1_glyphMetrics(reinterpret_cast<const uint8_t *>(cut.data()), 7, 4, &sb, &adv),
              Type1_badCharstring);
    const uint8_t two[2] = {1, 2};
    EXPECT_EQ(Type1_glyphMetrics(two, 2, 4, &sb, &adv), Type1_badCharstring);
}

// Subroutines that each call the next many times multiply into an endless
// run: a glyph stops once it has read a million numbers and operators.
TEST_F(Type1Test, NestedCallsAreBounded)
{
    const int levels = 12, fanout = 300;
    std::vector<Cs> subrs(levels);
    for (int i = 0; i + 1 < levels; i++) {
        for (int k = 0; k < fanout; k++)
            subrs[i].n(i + 1).op(10);
        subrs[i].op(11);
    }
    subrs[levels - 1].op(11);
    EXPECT_EQ(build(Cs().n(0).n(500).op(13).n(0).op(10).op(14), subrs).rc, Type1_badCharstring);
    // The same subroutines entered at the last two levels: a few hundred calls.
    Glyph g = build(Cs().n(0).n(500).op(13).n(levels - 2).op(10).op(14), subrs);
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.adv, 500);
}

TEST_F(Type1Test, DivisionAndPop)
{
    // 1000 4 div as the advance; an othersubr leaves its argument for pop.
    Glyph g = build(Cs().n(0).n(1000).n(4).op(112).op(13).op(14));
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.adv, 250);
    g = build(Cs().n(0).n(77).n(1).n(9).op(116).op(117).op(13).op(14));
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.adv, 77);
}

// ------------------------------------------------------------- loader

// A font text: clear part, then the private part eexec-encrypted in hex
// or binary.
std::string fontText(const std::string &clear, const std::string &priv, bool hex = true)
{
    std::string enc = encrypt("abcd" + priv, 55665);
    std::string out = clear + "currentfile eexec\n";
    if (!hex)
        return out + enc;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < enc.size(); i++) {
        unsigned char c = static_cast<unsigned char>(enc[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
        if (i % 32 == 31)
            out += "\r\n";
    }
    return out + "\n";
}

std::string charStringsEntry(const std::string &name, const Cs &cs)
{
    std::string e = cs.enc();
    return "/" + name + " " + std::to_string(e.size()) + " RD " + e + " ND\n";
}

const std::string clearPart = "%!FontType1\n/FontName /T def\n/Encoding StandardEncoding def\n";

std::string simplePrivate(const std::string &extra = "")
{
    return "/Private 2 dict dup begin\n" + extra + "/CharStrings 2 dict dup begin\n" +
           charStringsEntry("A",
                            Cs().n(10).n(600).op(13).n(0).n(0).op(21).n(100).n(0).op(5).op(14)) +
           charStringsEntry("B", Cs().n(20).n(700).op(13).op(14)) +
           "end\nmark currentfile closefile\n";
}

struct Loaded {
    int rc;
    EmbeddedFont *font;
    uint16_t *encoding;
};

class Type1LoadTest : public FontEngineTest {
  protected:
    PdfGlyphNameList names{-768, nullptr};

    void TearDown() override
    {
        Pdf_Font_glyphNamesClear(&names);
        FontEngineTest::TearDown();
    }

    Loaded load(const std::string &bytes, bool withNames = true, bool wantEncoding = false)
    {
        ByteStream *s = nullptr;
        EXPECT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size(), &s),
                  0);
        Loaded l{};
        l.rc = Type1_load(ctx, s, withNames ? &names : nullptr, &l.font,
                          wantEncoding ? &l.encoding : nullptr);
        (void)ByteStream_close(s);
        return l;
    }
    int parse(const std::string &bytes, uint16_t *unitsPerEm = nullptr)
    {
        ByteStream *s = nullptr;
        EXPECT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size(), &s),
                  0);
        Type1Parser p;
        int rc = Type1_parse(ctx, s, &names, &p);
        if (unitsPerEm)
            *unitsPerEm = p.unitsPerEm;
        Type1_freeParser(&p);
        (void)ByteStream_close(s);
        return rc;
    }
    void deferredAgrees(int lenIV);
    void drop(Loaded &l)
    {
        if (l.font)
            Font_unregister(ctx, l.font->face);
        EmbeddedFont_release(l.font);
        Mem_free(l.encoding);
        l = Loaded{};
    }
};

TEST_F(Type1LoadTest, HexAndBinaryGiveTheSameGlyphs)
{
    std::vector<std::string> forms = {
        fontText(clearPart, simplePrivate(), true), fontText(clearPart, simplePrivate(), false),
        std::string("\x80\x01\x10\0\0\0", 6) + fontText(clearPart, simplePrivate())};
    std::vector<std::vector<Op>> first;
    for (const std::string &f : forms) {
        Pdf_Font_glyphNamesClear(&names);
        Loaded l = load(f);
        ASSERT_EQ(l.rc, 0);
        // The code table also holds the default glyph.
        ASSERT_EQ(EmbeddedFont_glyphCount(l.font), 3);
        std::vector<std::vector<Op>> glyphs;
        for (uint16_t g = 1; g <= 2; g++) {
            GlyphPath *o = nullptr;
            ASSERT_EQ(l.font->face->outline(l.font->face, g, &o), 0);
            glyphs.push_back(o ? decode(o) : std::vector<Op>());
            GlyphPath_destroy(o);
        }
        if (first.empty())
            first = glyphs;
        EXPECT_EQ(glyphs, first);
        drop(l);
    }
    EXPECT_FALSE(first.empty());
}

// An accented glyph built with seac draws its base, then its accent moved
// to where seac places it.
TEST_F(Type1LoadTest, SeacGlyphsComposeBaseAndAccent)
{
    std::string priv =
        "/CharStrings 3 dict dup begin\n" +
        charStringsEntry("A",
                         Cs().n(10).n(600).op(13).n(0).n(0).op(21).n(100).n(0).op(5).op(9).op(14)) +
        charStringsEntry("acute",
                         Cs().n(50).n(300).op(13).n(0).n(0).op(21).n(0).n(100).op(5).op(14)) +
        charStringsEntry(
            "Aacute", Cs().n(10).n(600).op(13).n(50).n(200).n(400).n('A').n(0xC2).op(106).op(14)) +
        "end\n";
    Loaded l = load(fontText(clearPart, priv));
    ASSERT_EQ(l.rc, 0);
    FontFace *face = l.font->face;
    auto outline = [&](const char *name) {
        uint16_t code = 0;
        EXPECT_EQ(Pdf_Font_glyphNameToCode(&names, name, 0, &code), 0);
        uint16_t glyph = 0;
        uint8_t flags = 0;
        uint32_t remaining = 1;
        EXPECT_EQ(face->map(face, &code, 1, 0, &glyph, &flags, &remaining), 0);
        EXPECT_NE(glyph, 0) << name;
        GlyphPath *o = nullptr;
        EXPECT_EQ(face->outline(face, glyph, &o), 0);
        std::vector<Op> ops = o ? decode(o) : std::vector<Op>();
        GlyphPath_destroy(o);
        return ops;
    };
    std::vector<Op> want = outline("A");
    ASSERT_EQ(want.size(), 4u); // move, line, close, end
    want.pop_back();
    // The accent's first point (50, 0) moves by 200 - 50 + 10 and 400.
    want.push_back({GlyphCode_reset, {}});
    want.push_back({GlyphCode_moveTo, {210, 400}});
    want.push_back({GlyphCode_lineTo, {0, 100}});
    want.push_back({GlyphCode_end, {}});
    EXPECT_EQ(outline("Aacute"), want);
    drop(l);
}

// lenIV -1 marks charstrings that are not encrypted: the same glyphs as
// the encrypted ones of the default lenIV.
TEST_F(Type1LoadTest, LenIVMinusOneReadsPlainCharstrings)
{
    const Cs a = Cs().n(10).n(600).op(13).n(0).n(0).op(21).n(100).n(0).op(5).op(14);
    auto glyph = [&](const std::string &priv) {
        Loaded l = load(fontText(clearPart, priv));
        EXPECT_EQ(l.rc, 0);
        std::vector<Op> ops;
        if (l.font) {
            GlyphPath *o = nullptr;
            EXPECT_EQ(l.font->face->outline(l.font->face, 1, &o), 0);
            ops = o ? decode(o) : std::vector<Op>();
            GlyphPath_destroy(o);
        }
        drop(l);
        return ops;
    };
    std::vector<Op> encrypted =
        glyph("/CharStrings 1 dict dup begin\n" + charStringsEntry("A", a) + "end\n");
    ASSERT_EQ(encrypted.size(), 3u);
    std::string plain = "/A " + std::to_string(a.bytes.size()) + " RD " + a.bytes + " ND\nend\n";
    EXPECT_EQ(glyph("/lenIV -1 def\n/CharStrings 1 dict dup begin\n" + plain), encrypted);
}

TEST_F(Type1LoadTest, KnownNamesNeedNoList)
{
    // A and B have codes of the glyph-name table, list or not.
    Loaded l = load(fontText(clearPart, simplePrivate()), false);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(EmbeddedFont_glyphCount(l.font), 3);
    drop(l);
}

// A program's ".notdef" is its glyph 0, what a code whose name the
// program lacks draws: an empty one draws nothing, where without it glyph
// 0 stays the default box.
TEST_F(Type1LoadTest, NotdefReplacesTheDefaultGlyph)
{
    const std::string withNotdef =
        "/Private 2 dict dup begin\n/CharStrings 2 dict dup begin\n" +
        charStringsEntry(".notdef", Cs().n(0).n(0).op(13).op(14)) +
        charStringsEntry("A", Cs().n(10).n(600).op(13).n(0).n(0).op(21).n(100).n(0).op(5).op(14)) +
        "end\nmark currentfile closefile\n";
    struct Case {
        std::string priv;
        bool empty; // glyph 0 draws nothing
    } cases[] = {{withNotdef, true}, {simplePrivate(), false}};
    for (const Case &c : cases) {
        Loaded l = load(fontText(clearPart, c.priv));
        ASSERT_EQ(l.rc, 0);
        // Glyph 0 and the two named glyphs: ".notdef" takes no place of its own.
        EXPECT_EQ(EmbeddedFont_glyphCount(l.font), c.empty ? 2 : 3);
        GlyphPath *o = nullptr;
        ASSERT_EQ(l.font->face->outline(l.font->face, 0, &o), 0);
        bool draws = false;
        for (const Op &op : o ? decode(o) : std::vector<Op>())
            draws |= op.code == GlyphCode_moveTo;
        GlyphPath_destroy(o);
        EXPECT_EQ(draws, !c.empty);
        drop(l);
    }
}

TEST_F(Type1LoadTest, FontMatrixUnits)
{
    struct Case {
        const char *matrix;
        uint16_t units;
    } cases[] = {
        {"[0.001 0 0 0.001 0 0]", 1000},
        {"[0.0005 0 0 0.0005 0 0]", 2000},
        {"[-0.001 0 0 0.001 0 0]", 1000},
        {"[.000488 0 0 .000488 0 0]", 2049},
        {"[1 0 0 1 0 0]", 1},
        {"[2 0 0 2 0 0]", 1000}, // the reciprocal's integer part is 0
        {"[0 0 0 0 0 0]", 1000},
        {"[1.0E-3 0 0 1.0E-3 0 0]", 1000}, // an exponent is part of the number
        {"[5e-4 0 0 5e-4 0 0]", 2000},
    };
    for (const Case &c : cases) {
        uint16_t units = 0;
        EXPECT_EQ(parse(fontText(clearPart + "/FontMatrix " + c.matrix + " def\n", simplePrivate()),
                        &units),
                  0);
        EXPECT_EQ(units, c.units) << c.matrix;
    }
}

TEST_F(Type1LoadTest, DictionaryErrors)
{
    std::string sub = "/Subrs 1 array\ndup 0 5 RD " + Cs().op(11).enc() + " NP\n";
    const std::string glyph = Cs().n(20).n(700).op(13).op(14).enc();
    struct Case {
        const char *name;
        std::string text;
        int want;
    } cases[] = {
        {"eexec twice", fontText(clearPart, "currentfile eexec\n" + simplePrivate()),
         Type1_eexecError},
        {"empty encrypted part", clearPart + "currentfile eexec\n  ", Type1_eexecError},
        {"CharStrings twice",
         fontText(clearPart, simplePrivate().substr(0, 0) + "/CharStrings 1 dict dup begin\nend\n" +
                                 simplePrivate()),
         Type1_charStringsTwice},
        {"CharStrings bad entry", fontText(clearPart, "/CharStrings 1 dict dup begin\n/A x RD\n"),
         Type1_badCharStrings},
        {"CharStrings cut", fontText(clearPart, "/CharStrings 1 dict dup begin\n/A 50 RD abc"),
         Type1_badCharStrings},
        // An entry ends with ND, | or |-: a length one short leaves the
        // data's last byte where that word should be.
        {"CharStrings entry without its end",
         fontText(clearPart, "/CharStrings 1 dict dup begin\n/A 2 RD abc\nend\n"),
         Type1_badCharStrings},
        {"CharStrings entry ended by def",
         fontText(clearPart, "/CharStrings 1 dict dup begin\n/A 3 RD abc def\nend\n"),
         Type1_badCharStrings},
        {"CharStrings entries ended by | and |-",
         fontText(clearPart, "/CharStrings 2 dict dup begin\n/A " + std::to_string(glyph.size()) +
                                 " RD " + glyph + " |\n/B " + std::to_string(glyph.size()) +
                                 " -| " + glyph + " |-\nend\n"),
         0},
        {"Subrs twice", fontText(clearPart, sub + sub + simplePrivate()), Type1_subrsTwice},
        {"Subrs wrong index", fontText(clearPart, "/Subrs 1 array\ndup 1 5 RD xxxxx NP\n"),
         Type1_badSubrs},
        {"Subrs no array", fontText(clearPart, "/Subrs 1 dict\n"), Type1_badSubrs},
        {"FontName integer", fontText("/FontName 5 def\n" + clearPart, simplePrivate()),
         Type1_badFontName},
        {"no Encoding", fontText("/FontName /T def\n", simplePrivate()), Type1_noEncoding},
        {"no CharStrings", fontText(clearPart, "/Private 1 dict\n"), Type1_noCharStrings},
        {"Encoding twice",
         fontText(clearPart + "/Encoding StandardEncoding def\n", simplePrivate()),
         Type1_encodingTwice},
        {"Encoding malformed", fontText("/Encoding 0 array\n", simplePrivate()), Type1_badEncoding},
        {"Encoding without def", "/Encoding 256 array\ndup 65 /A put\n", Type1_badEncoding},
        {"Encoding ends after dup", "/Encoding 256 array\ndup", Type1_badEncoding},
        {"Encoding ends before put", "/Encoding 256 array\ndup 65 /A", Type1_badEncoding},
        {"bad charstring",
         fontText(clearPart,
                  "/CharStrings 1 dict dup begin\n" + charStringsEntry("A", Cs().op(2)) + "end\n"),
         Type1_badCharstring},
        {"with Subrs", fontText(clearPart, sub + simplePrivate()), 0},
    };
    for (const Case &c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.rc, c.want) << c.name;
        EXPECT_EQ(l.font == nullptr, c.want != 0) << c.name;
        drop(l);
    }
}

// CharStrings entries keep their names and bytes whatever the layout of
// their words: plain, with tabs and line ends, comments between the words,
// leading zeros, the "-|" and "|-" forms, a long entry, and entries that
// run across the decrypting stream's 1024-byte windows (the program is
// about 12 KB, in hex and in binary).
TEST_F(Type1LoadTest, CharStringsReadTheSameInEveryLayout)
{
    struct Entry {
        std::string name, bytes;
    };
    std::vector<Entry> entries;
    std::string dict = "/CharStrings 80 dict dup begin\n";
    for (int i = 0; i < 80; i++) {
        std::string bytes;
        const size_t size = i == 41 ? 5000 : size_t(20 + (i * 37) % 150);
        for (size_t k = 0; k < size; k++)
            bytes += char((i * 131 + k * 7) & 255);
        const std::string name = "g" + std::to_string(i);
        const std::string n = std::to_string(bytes.size());
        switch (i % 5) {
        case 0: dict += "/" + name + " " + n + " RD " + bytes + " ND\n"; break;
        case 1: dict += "/" + name + "\t" + n + "\r\n-| " + bytes + "\t|-\n"; break;
        case 2: dict += "/" + name + " % a note\n" + n + " RD " + bytes + " % end\n|\n"; break;
        case 3: dict += "/" + name + " 000" + n + " RD " + bytes + " ND "; break;
        default: dict += "\n\n  /" + name + " " + n + " RD " + bytes + "\nND\n"; break;
        }
        entries.push_back({name, bytes});
    }
    dict += "end\nmark currentfile closefile\n";
    for (bool hex : {true, false}) {
        const std::string text = fontText(clearPart, dict, hex);
        ByteStream *s = nullptr;
        ASSERT_EQ(
            Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &s),
            0);
        Type1Parser p;
        ASSERT_EQ(Type1_parse(ctx, s, &names, &p), 0) << hex;
        ASSERT_EQ(p.charStrings.count, entries.size()) << hex;
        // Newest entries stand first.
        for (uint32_t i = 0; i < p.charStrings.count; i++) {
            const NameDictEntry *e = NameDict_at(&p.charStrings, i);
            const Entry &want = entries[entries.size() - 1 - i];
            EXPECT_STREQ(e->name, want.name.c_str()) << hex;
            ASSERT_EQ(e->length, want.bytes.size()) << want.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->data), e->length), want.bytes)
                << want.name;
        }
        Type1_freeParser(&p);
        (void)ByteStream_close(s);
    }
}

// A stream over bytes that hands them out step bytes at a time, as a file
// read in windows does.
struct SteppedStream {
    ByteStream base;
    std::string bytes;
    size_t step;

    static int getByte(ByteStream *s)
    {
        SteppedStream *t = reinterpret_cast<SteppedStream *>(s);
        const uint8_t *all = reinterpret_cast<const uint8_t *>(t->bytes.data());
        const uint8_t *stop = all + t->bytes.size();
        if (s->readPtr >= stop)
            return ByteStream_end;
        s->end = std::min(stop, s->readPtr + t->step);
        return *s->readPtr++;
    }
    SteppedStream(std::string b, size_t n) : base{}, bytes(std::move(b)), step(n)
    {
        base.getByte = getByte;
        base.readPtr = base.end = reinterpret_cast<const uint8_t *>(bytes.data());
    }
};

// Subrs entries keep their bytes whatever the layout of their words: the
// "RD"/"NP", "-|"/"|" and "noaccess put" forms, comments, leading zeros,
// line ends, entries across the decrypting stream's windows; an entry out
// of order is malformed wherever it stands.
TEST_F(Type1LoadTest, SubrsReadTheSameInEveryLayout)
{
    // wrongAt: an entry whose index is one too high; badEndAt: an entry
    // ended by "noaccess" without "put".
    auto program = [](int wrongAt, int badEndAt = -1) {
        std::string subrs = "/Subrs 120 array\n";
        std::vector<std::string> all;
        for (int i = 0; i < 120; i++) {
            std::string bytes;
            for (int k = 0; k < 5 + (i * 29) % 70; k++)
                bytes += char((i * 17 + k * 5) & 255);
            const std::string at = std::to_string(i == wrongAt ? i + 1 : i);
            const std::string n = std::to_string(bytes.size());
            switch (i % 6) {
            case 0: subrs += "dup " + at + " " + n + " RD " + bytes + " NP\n"; break;
            case 1: subrs += "dup " + at + " " + n + " -| " + bytes + " |\n"; break;
            case 2:
                subrs += "dup " + at + " " + n + " RD " + bytes +
                         (i == badEndAt ? " noaccess def\n" : " noaccess put\n");
                break;
            case 3: subrs += "dup 00" + at + "\t" + n + "\r\nRD " + bytes + " % note\nNP "; break;
            case 4:
                subrs += "dup % note\n" + at + " " + n + " RD " + bytes + "\nnoaccess\nput\n";
                break;
            default: subrs += "\n  dup " + at + " " + n + " RD " + bytes + " |-\n"; break;
            }
            all.push_back(bytes);
        }
        return std::make_pair(subrs + "/CharStrings 1 dict dup begin\n" +
                                  charStringsEntry("A", Cs().n(0).n(500).op(13).op(14)) +
                                  "end\nmark currentfile closefile\n",
                              all);
    };
    const auto good = program(-1);
    for (bool hex : {true, false}) {
        const std::string text = fontText(clearPart, good.first, hex);
        for (size_t step : {size_t(7), size_t(1) << 20}) {
            SteppedStream bytes(text, step);
            Type1Parser p;
            ASSERT_EQ(Type1_parse(ctx, &bytes.base, &names, &p), 0) << hex << " " << step;
            ASSERT_EQ(p.subrCount, 120u);
            for (uint32_t i = 0; i < p.subrCount; i++)
                ASSERT_EQ(
                    std::string(reinterpret_cast<const char *>(p.subrs[i].data), p.subrs[i].length),
                    good.second[i])
                    << hex << " " << step << " " << i;
            EXPECT_EQ(p.charStrings.count, 1u);
            Type1_freeParser(&p);
        }
        for (int wrong : {0, 1, 2, 3, 4, 5, 77, 119})
            EXPECT_EQ(parse(fontText(clearPart, program(wrong).first, hex)), Type1_badSubrs)
                << hex << " " << wrong;
        for (int badEnd : {2, 50})
            EXPECT_EQ(parse(fontText(clearPart, program(-1, badEnd).first, hex)), Type1_badSubrs)
                << hex << " " << badEnd;
    }
}

// The CharStrings of a program read for glyphs built one at a time keep
// their bytes encrypted past what the decrypting stream holds, and give
// them back exactly, with the same metrics, whatever windows the file
// arrives in; a program cut anywhere fails as the plain reading does.
TEST_F(Type1LoadTest, DeferredCharStringsGiveTheSameBytesAndMetrics)
{
    for (int lenIV : {4, 50})
        deferredAgrees(lenIV);
}

void Type1LoadTest::deferredAgrees(int lenIV)
{
    // A lenIV longer than the first bytes read for metrics leaves them to
    // the glyph's building.
    const bool metricsFromHead = lenIV == 4;
    std::string dict = "/Private 3 dict dup begin\n/lenIV " + std::to_string(lenIV) +
                       " def\n/CharStrings 60 dict dup begin\n";
    std::vector<std::string> names60;
    for (int i = 0; i < 60; i++) {
        Cs cs = Cs().n(i).n(400 + i).op(13);
        for (int k = 0; k < (i * 13) % 90; k++)
            cs.n(k % 7 - 3).n(k % 5).op(5);
        cs.op(14);
        const std::string name =
            (i % 7 == 3 ? "a_long_glyph_name_number_" : "g") + std::to_string(i);
        names60.push_back(name);
        dict += i % 9 == 4 ? "/" + name + " % a note\n" + std::to_string(cs.enc().size()) + " RD " +
                                 cs.enc() + " ND\n"
                           : charStringsEntry(name, cs);
    }
    dict += "end\nend\nmark currentfile closefile\n";
    for (bool hex : {false, true}) {
        const std::string text = fontText(clearPart, dict, hex);
        for (size_t step : {size_t(1), size_t(7), size_t(100), size_t(1) << 20}) {
            const std::string what = (hex ? "hex, step " : "binary, step ") + std::to_string(step);
            SteppedStream plainBytes(text, step), deferredBytes(text, step);
            Type1Parser plain, deferred;
            ASSERT_EQ(Type1_parse(ctx, &plainBytes.base, &names, &plain), 0) << what;
            ASSERT_EQ(Type1_parseDeferred(ctx, &deferredBytes.base, &names, &deferred), 0) << what;
            ASSERT_EQ(deferred.charStrings.count, 60u) << what;
            uint32_t encrypted = 0;
            for (uint32_t i = 0; i < 60; i++) {
                const NameDictEntry *d = NameDict_at(&deferred.charStrings, i);
                const NameDictEntry *e = NameDict_at(&plain.charStrings, i);
                ASSERT_STREQ(d->name, e->name) << what;
                ASSERT_EQ(d->length, e->length) << what;
                encrypted += d->eexecFrom != Type1_plainEntry;
                int32_t sb = 0, adv = 0, wantSb = 0, wantAdv = 0;
                const int got = Type1_entryMetrics(d, deferred.lenIV, &sb, &adv);
                const int want =
                    Type1_glyphMetrics(e->data, e->length, plain.lenIV, &wantSb, &wantAdv);
                if (metricsFromHead || d->eexecFrom == Type1_plainEntry) {
                    ASSERT_EQ(got, want) << d->name;
                    EXPECT_EQ(sb, wantSb) << d->name;
                    EXPECT_EQ(adv, wantAdv) << d->name;
                } else {
                    EXPECT_NE(got, 0) << d->name;
                }
                uint8_t *copy = nullptr;
                const uint8_t *bytes = Type1_entryBytes(d, &copy);
                ASSERT_NE(bytes, nullptr);
                EXPECT_EQ(copy != nullptr, d->eexecFrom != Type1_plainEntry) << d->name;
                ASSERT_EQ(std::string(reinterpret_cast<const char *>(bytes), d->length),
                          std::string(reinterpret_cast<const char *>(e->data), e->length))
                    << what << " " << d->name;
                Mem_free(copy);
            }
            // Binary programs leave most entries encrypted; hex ones are
            // read as before.
            if (hex)
                EXPECT_EQ(encrypted, 0u) << what;
            else
                EXPECT_GT(encrypted, 30u) << what;
            Type1_freeParser(&plain);
            Type1_freeParser(&deferred);
        }
        const size_t start = text.find("eexec") + 6;
        for (size_t cut = start; cut < text.size(); cut += hex ? 97 : 41) {
            SteppedStream a(text.substr(0, cut), 100), b(text.substr(0, cut), 100);
            Type1Parser plain, deferred;
            const int want = Type1_parse(ctx, &a.base, &names, &plain);
            EXPECT_EQ(Type1_parseDeferred(ctx, &b.base, &names, &deferred), want) << cut;
            Type1_freeParser(&plain);
            Type1_freeParser(&deferred);
        }
    }
}

// A charstring or Subrs entry claiming far more bytes than the program
// holds fails as malformed without first taking a block of that size (the
// heap limit would turn that into an out-of-memory failure).
TEST_F(Type1LoadTest, LengthsBeyondTheDataAreMalformed)
{
    const std::string huge = "1500000000";
    struct Case {
        const char *name;
        std::string text;
        int want;
    } cases[] = {
        {"CharStrings",
         fontText(clearPart, "/CharStrings 1 dict dup begin\n/A " + huge + " RD abc"),
         Type1_badCharStrings},
        {"Subrs", fontText(clearPart, "/Subrs 1 array\ndup 0 " + huge + " RD abc"), Type1_badSubrs},
    };
    Mem_setLimit(size_t(256) << 20);
    for (const Case &c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.rc, c.want) << c.name;
        drop(l);
    }
    Mem_setLimit(0);
}

// Glyphs that each stay under the bound of one glyph but run nested
// subroutines to hundreds of thousands of numbers and operators: together
// they would take minutes, so the font's glyphs share one bound and the
// font fails once they have read all it allows.
TEST_F(Type1LoadTest, GlyphsShareOneTokenBound)
{
    // Subrs 0 to 2 each call the next 50 times, Subrs 3 only returns: a
    // glyph calling Subrs 0 reads about 380,000 numbers and operators.
    const int fanout = 50;
    std::string subrs = "/Subrs 4 array\n";
    for (int i = 0; i < 4; i++) {
        Cs body;
        for (int k = 0; i < 3 && k < fanout; k++)
            body.n(i + 1).op(10);
        body.op(11);
        std::string e = body.enc();
        subrs += "dup " + std::to_string(i) + " " + std::to_string(e.size()) + " RD " + e + " NP\n";
    }
    auto font = [&](int glyphs) {
        std::string priv = subrs + "/CharStrings " + std::to_string(glyphs) + " dict dup begin\n";
        for (int g = 0; g < glyphs; g++)
            priv += charStringsEntry("g" + std::to_string(g),
                                     Cs().n(0).n(500).op(13).n(0).op(10).op(14));
        return fontText(clearPart, priv + "end\nmark currentfile closefile\n", false);
    };
    Loaded few = load(font(8));
    EXPECT_EQ(few.rc, 0);
    drop(few);
    Loaded many = load(font(800));
    EXPECT_EQ(many.rc, Type1_badCharstring);
    EXPECT_EQ(many.font, nullptr);
    drop(many);
}

TEST_F(Type1LoadTest, EncodingTable)
{
    std::string clear =
        "/FontName /T def\n/Encoding 300 array\n0 1 255 {1 index exch /.notdef put} for\n"
        "dup 65 /A put\ndup 66 /B put\ndup 299 /B put\nreadonly def\n";
    Loaded l = load(fontText(clear, simplePrivate()), true, true);
    ASSERT_EQ(l.rc, 0);
    ASSERT_NE(l.encoding, nullptr);
    // The names' values from the glyph-name table; .notdef has none.
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(l.encoding[i], i == 65 || i == 66 ? i : 0) << i;
    drop(l);
    l = load(fontText(clearPart, simplePrivate()), true, true);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.encoding, nullptr); // StandardEncoding gives no table
    drop(l);
}

// A load that runs out of memory at any step returns no font and leaves
// nothing behind: neither heap blocks nor a face registered with the font
// engine (the encoding table is made after the font is registered).
TEST_F(Type1LoadTest, AllocationFailuresLeaveNothingRegistered)
{
    std::string clear = "/FontName /T def\n/Encoding 256 array\ndup 65 /A put\nreadonly def\n";
    const std::string text = fontText(clear, simplePrivate());
    // A first load makes the engine's font array and the glyph names.
    Loaded l = load(text, true, true);
    ASSERT_EQ(l.rc, 0);
    drop(l);
    const size_t before = TestHeap_usedBytes();
    ASSERT_NE(FontEngine_of(ctx)->fonts, nullptr);
    const size_t registered = FontEngine_of(ctx)->fonts->count;
    for (uint64_t n = 1;; n++) {
        ByteStream *s = nullptr;
        ASSERT_EQ(
            Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &s),
            0);
        EmbeddedFont *font = nullptr;
        uint16_t *encoding = nullptr;
        Mem_failAfter(n);
        int rc = Type1_load(ctx, s, &names, &font, &encoding);
        // Some failures are absorbed (a table that cannot shrink stays as
        // it is): the loop ends once the load makes no n-th allocation.
        const bool failed = Mem_failPending() == 0;
        Mem_failAfter(0);
        (void)ByteStream_close(s);
        if (rc == Res_ok) {
            ASSERT_NE(encoding, nullptr);
            EXPECT_EQ(encoding[65], 65);
            l = Loaded{rc, font, encoding};
            drop(l);
            if (!failed)
                break;
            continue;
        }
        EXPECT_EQ(rc, Res_noMemory) << "allocation " << n;
        EXPECT_EQ(font, nullptr);
        EXPECT_EQ(encoding, nullptr);
        EXPECT_EQ(FontEngine_of(ctx)->fonts->count, registered) << "allocation " << n;
        EXPECT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
        ASSERT_LT(n, 500u);
    }
}

// An entry whose "put" is missing ends the Encoding and is not kept; the
// entries before it are.
// Encoding entries read the same whatever the layout of their words and
// wherever the stream's windows cut them; a later entry for an index
// replaces the earlier; an index past the array, or an entry without its
// name, ends the Encoding keeping the entries before it.
TEST_F(Type1LoadTest, EncodingEntriesReadTheSameInEveryLayout)
{
    struct Case {
        std::string tail; // what follows the 200 entries
        bool keepsLast;   // whether the entry after them counts
    } cases[] = {
        {"dup 250 /last put\nreadonly def\n", true},
        {"dup 300 /last put\nreadonly def\n", false},
        {"dup 250 251 put\nreadonly def\n", false},
        {"dup 250 /last pu\nreadonly def\n", false},
    };
    for (const Case &c : cases) {
        std::string clear = "/FontName /T def\n/Encoding 256 array\n";
        std::map<int, std::string> want;
        for (int i = 0; i < 200; i++) {
            const int code = (i * 37) % 256;
            const std::string name = "n" + std::to_string(i) + (i % 11 == 0 ? "_longer_name" : "");
            const std::string at = std::to_string(code);
            switch (i % 4) {
            case 0: clear += "dup " + at + " /" + name + " put\n"; break;
            case 1: clear += "dup\t00" + at + "\r\n/" + name + " put "; break;
            case 2: clear += "dup " + at + " % note\n/" + name + " put\n"; break;
            default: clear += "  dup " + at + "/" + name + "\nput\n"; break;
            }
            want[code] = name;
        }
        clear += c.tail;
        if (c.keepsLast)
            want[250] = "last";
        for (size_t step : {size_t(5), size_t(1) << 20}) {
            SteppedStream bytes(fontText(clear, simplePrivate()), step);
            Type1Parser p;
            ASSERT_EQ(Type1_parse(ctx, &bytes.base, &names, &p), 0) << c.tail;
            ASSERT_EQ(p.encodingSize, 256u);
            for (int code = 0; code < 256; code++) {
                const char *got = p.encoding[code];
                auto it = want.find(code);
                if (it == want.end())
                    EXPECT_EQ(got, nullptr) << code;
                else
                    EXPECT_STREQ(got ? got : "", it->second.c_str()) << code << " " << step;
            }
            Type1_freeParser(&p);
        }
    }
}

TEST_F(Type1LoadTest, EncodingEntryWithoutPutIsDropped)
{
    std::string clear = "/FontName /T def\n/Encoding 256 array\n"
                        "dup 65 /A put\ndup 66 /B pu\nreadonly def\n";
    Loaded l = load(fontText(clear, simplePrivate()), true, true);
    ASSERT_EQ(l.rc, 0);
    ASSERT_NE(l.encoding, nullptr);
    EXPECT_EQ(l.encoding[65], 65);
    EXPECT_EQ(l.encoding[66], 0);
    drop(l);
}

TEST_F(Type1LoadTest, LoadedFaceHasStyleOne)
{
    Loaded l = load(fontText(clearPart, simplePrivate()));
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.font->face->styleWord, 1u);
    EXPECT_EQ(l.font->face->kind, uint32_t(FontFace_kindEmbedded));
    drop(l);
}

std::string readHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(Type1LoadTest, SegmentedAndHexFixturesAgree)
{
    std::string dir = std::string(VEXLAN_FIXTURES) + "/fontprograms/";
    std::vector<std::vector<Op>> forms[2];
    int i = 0;
    for (const char *name : {"type1-segmented.pfb", "type1-hex.pfa"}) {
        Pdf_Font_glyphNamesClear(&names);
        Loaded l = load(readHostFile(dir + name));
        ASSERT_EQ(l.rc, 0) << name;
        // Without glyph 0, which the program's .notdef took over.
        int32_t n = EmbeddedFont_glyphCount(l.font) - 1;
        EXPECT_EQ(n, 5) << name;
        for (uint16_t g = 1; g <= n; g++) {
            GlyphPath *o = nullptr;
            ASSERT_EQ(l.font->face->outline(l.font->face, g, &o), 0);
            forms[i].push_back(o ? decode(o) : std::vector<Op>());
            GlyphPath_destroy(o);
        }
        drop(l);
        i++;
    }
    EXPECT_EQ(forms[0], forms[1]);
}

// Every glyph of every URW font builds with the advance of its metrics
// file.
TEST_F(Type1LoadTest, UrwAdvancesMatchMetrics)
{
    DIR *d = opendir(urwDir);
    if (!d)
        GTEST_SKIP() << "no URW base-35 fonts";
    std::vector<std::string> fonts;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".t1") == 0)
            fonts.push_back(n.substr(0, n.size() - 3));
    }
    closedir(d);
    ASSERT_FALSE(fonts.empty());
    for (const std::string &f : fonts) {
        std::map<std::string, int> afm;
        std::istringstream in(readHostFile(std::string(urwDir) + "/" + f + ".afm"));
        std::string line;
        while (std::getline(in, line)) {
            size_t wx = line.find("WX "), nn = line.find("; N ");
            if (line.rfind("C ", 0) != 0 || wx == std::string::npos || nn == std::string::npos)
                continue;
            std::string name = line.substr(nn + 4, line.find(' ', nn + 4) - nn - 4);
            afm[name] = std::stoi(line.substr(wx + 3));
        }
        std::string bytes = readHostFile(std::string(urwDir) + "/" + f + ".t1");
        ByteStream *s = nullptr;
        ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size(), &s),
                  0);
        Type1Parser p;
        ASSERT_EQ(Type1_parse(ctx, s, &names, &p), 0) << f;
        EXPECT_EQ(p.unitsPerEm, 1000) << f;
        size_t checked = 0;
        for (uint32_t i = 0; i < p.charStrings.count; i++) {
            NameDictEntry *e = NameDict_at(&p.charStrings, i);
            GlyphPath *o = nullptr;
            ASSERT_EQ(GlyphPath_create(&o, GlyphPath_kindCodes), 0);
            int32_t sb = 0, adv = 0;
            EXPECT_EQ(
                Type1_buildGlyph(o, p.subrs, p.subrCount, e->data, e->length, &sb, &adv, p.lenIV),
                0)
                << f << " " << e->name;
            GlyphPath_destroy(o);
            auto it = afm.find(e->name);
            if (it != afm.end()) {
                EXPECT_EQ(adv, it->second) << f << " " << e->name;
                checked++;
            }
        }
        EXPECT_GE(checked, afm.size()) << f;
        Type1_freeParser(&p);
        (void)ByteStream_close(s);
    }
}

} // namespace
