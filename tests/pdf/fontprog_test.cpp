// Embedded font programs: the glyph-to-code table of TrueType CID fonts,
// the CFF reader, and the fonts of the fixture documents
// (tests/fixtures/pdf/make_fontprog_fixtures.py) loaded from their
// programs or falling back to substitutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/container/array.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "document/edr/doc.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "graphics/glyphpath.h"
#include "pdf/font.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfcff.h"
#include "pdf/resources/pdfstream.h"
#include "platform/url/url.h"
#include "tests/pdf/pdf_fixture.h"
#include "tests/pdf/pdf_support.h"
#include "tests/support/failing_stream.h"
#include "tests/support/heap_fixture.h"

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string fixture(const std::string &name)
{
    return readFile(std::string(VEXLAN_FIXTURES) + "/pdf/text/" + name + ".pdf");
}

// The CFF table of an OpenType font, or empty.
std::string cffOf(const std::string &otf)
{
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | static_cast<uint8_t>(otf[at + i]);
        return v;
    };
    if (otf.size() < 12)
        return "";
    for (uint32_t i = 0, n = be(4, 2); i < n; i++)
        if (otf.compare(12 + 16 * i, 4, "CFF ") == 0)
            return otf.substr(be(12 + 16 * i + 8, 4), be(12 + 16 * i + 12, 4));
    return "";
}

// The TrueType program of fp-truetype without its 'cmap' and with a
// 'post' table of format 2 naming glyph g names[g] (empty: ".notdef"; a
// name of the standard 258 by its index, any other spelled out). The
// directory gives the 'post' table extra bytes past its index array.
std::string programNamedByPost(const std::string &pdf, const std::vector<std::string> &names,
                               size_t extra = std::string::npos)
{
    const size_t at = pdf.find("stream", pdf.find("7 0 obj")) + 7;
    const std::string &program = pdf.substr(at, 13048);
    auto be = [&](size_t i, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; k++)
            v = v << 8 | static_cast<uint8_t>(program[i + k]);
        return v;
    };
    auto put = [](std::string &s, uint32_t v, int n) {
        for (int k = n - 1; k >= 0; k--)
            s += char(v >> (8 * k) & 0xFF);
    };
    const std::vector<std::string> standard = {".notdef", "zero", "D"};
    const uint32_t standardIndex[] = {0, 19, 39};
    std::string post;
    put(post, 0x00020000, 4);
    post += std::string(28, '\0');
    put(post, uint32_t(names.size()), 2);
    std::string strings;
    uint32_t custom = 0;
    for (const std::string &name : names) {
        const std::string n = name.empty() ? ".notdef" : name;
        auto it = std::find(standard.begin(), standard.end(), n);
        if (it != standard.end()) {
            put(post, standardIndex[it - standard.begin()], 2);
        } else {
            put(post, 258 + custom++, 2);
            strings += char(n.size()) + n;
        }
    }
    post += strings;
    std::string font = program;
    font.resize((font.size() + 3) & ~size_t(3), '\0');
    const uint32_t postAt = uint32_t(font.size());
    font += post;
    // The directory without 'cmap', written over the old one (the tables
    // keep their offsets).
    std::string dir = program.substr(0, 4);
    const uint32_t count = be(4, 2);
    put(dir, count - 1, 2);
    dir += program.substr(6, 6);
    for (uint32_t i = 0; i < count; i++) {
        std::string record = program.substr(12 + 16 * i, 16);
        if (record.compare(0, 4, "cmap") == 0)
            continue;
        if (record.compare(0, 4, "post") == 0) {
            record.resize(8);
            put(record, postAt, 4);
            put(record,
                uint32_t(extra == std::string::npos ? post.size() : 34 + 2 * names.size() + extra),
                4);
        }
        dir += record;
    }
    font.replace(0, dir.size(), dir);
    return font;
}

using PdfGlyphCodeTable = LeakCheckedHeapTest<>;

TEST_F(PdfGlyphCodeTable, IdentityAndMapsGiveGlyphsTheirCodes)
{
    struct Case {
        std::vector<uint8_t> map; // CIDToGIDMap bytes; empty with identity
        bool identity;
        uint32_t glyphs;
        std::vector<uint16_t> want;
        const char *why;
    } cases[] = {
        {{}, true, 4, {1, 2, 3, 4}, "identity: glyph g gets g + 1"},
        {{0, 0, 0, 5, 0, 5, 0, 1},
         false,
         0,
         {1, 4, 0, 0, 0, 3},
         "CIDs 1 and 2 on glyph 5: the later wins"},
        {{0, 2, 0}, false, 0, {0, 0, 1}, "an odd last byte is no entry"},
        {{}, false, 0, {}, "an empty map: no table"},
    };
    for (const Case &c : cases) {
        uint16_t *table = nullptr;
        uint32_t count = 0;
        static const uint8_t none[1] = {0};
        const uint8_t *map = c.identity ? nullptr : c.map.empty() ? none : c.map.data();
        ASSERT_EQ(Pdf_FontProg_glyphCodeTable(map, c.map.size(), c.glyphs, &table, &count), 0)
            << c.why;
        EXPECT_EQ(std::vector<uint16_t>(table, table + count), c.want) << c.why;
        Mem_free(table);
    }
    // Codes stop at 65535.
    uint16_t *table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Pdf_FontProg_glyphCodeTable(nullptr, 0, 65536, &table, &count), 0);
    ASSERT_EQ(count, 65536u);
    EXPECT_EQ(table[65534], 65535);
    EXPECT_EQ(table[65535], 65535);
    Mem_free(table);
}

class PdfFontProgTest : public PdfDocFixture {
  protected:
    void SetUp() override
    {
        PdfDocFixture::SetUp();
        ASSERT_EQ(Edr_App_init(ctx(), 0), 0);
        run([this] { ASSERT_EQ(FontEngine_create(ctx()), 0); });
    }
    void TearDown() override
    {
        run([this] {
            FontEngine_destroy(ctx());
            Edr_App_fini(ctx());
        });
        PdfDocFixture::TearDown();
    }

    // Runs body with the fixture document opened and a document model
    // that owns the fonts made from it.
    int withFonts(const std::string &bytes, const std::function<void(PdfDoc *)> &body)
    {
        return withDoc(bytes, [&](PdfDoc *doc) {
            Edr_Doc *edr = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &edr, &root), 0);
            doc->edrDoc = edr;
            body(doc);
            doc->edrDoc = nullptr;
            Edr_Doc_release(edr);
        });
    }

    // The face registered last under that name, or null.
    FontFace *registeredFace(const char *faceName)
    {
        FontFace *face = nullptr;
        Array *fonts = FontEngine_of(ctx())->fonts;
        for (size_t i = 0; fonts && i < fonts->count; i++) {
            FontFace *f = static_cast<FontFace *>(fonts->items[i]);
            if (f->name && std::strcmp(f->name, faceName) == 0)
                face = f;
        }
        return face;
    }

    // The registered embedded font of that face name, or null.
    EmbeddedFont *embedded(const char *faceName)
    {
        FontFace *f = registeredFace(faceName);
        return f ? EmbeddedFont_ofFace(f) : nullptr;
    }

    // The engine's registered fonts.
    uint32_t registered()
    {
        return FontEngine_of(ctx())->fonts ? uint32_t(FontEngine_of(ctx())->fonts->count) : 0;
    }
};

TEST_F(PdfFontProgTest, FixtureFontsLoadTheirPrograms)
{
    struct Case {
        const char *file;
        uint32_t object;
        uint32_t made;
        uint32_t encoding;
        const char *why;
    } cases[] = {
        {"fp-cff", 7, 1, PdfEnc_winAnsi, "Ghostscript's CFF subset of NimbusSans"},
        {"fp-cff", 11, 1, PdfEnc_winAnsi, "and of NimbusSans-Bold"},
        {"fp-truetype", 5, 1, PdfEnc_winAnsi, "a simple TrueType font with WinAnsi"},
        {"fp-type0", 5, 1, PdfEnc_cmapEmbedded, "CIDFontType2 with Identity"},
        {"fp-type0", 6, 1, PdfEnc_cmapEmbedded, "CIDFontType2 with a CIDToGIDMap"},
        {"fp-type1", 5, 1, PdfEnc_table, "a Type 1 program with its own encoding"},
        {"fp-cidcff", 5, 1, PdfEnc_cmapEmbedded, "a CID-keyed CFF program"},
        {"fp-broken", 5, 0, PdfEnc_winAnsi, "an empty FontFile2 falls back"},
        {"fp-broken", 6, 0, PdfEnc_winAnsi, "a CFF cut in its last charstring falls back"},
    };
    for (const Case &c : cases) {
        std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        uint32_t before = registered();
        EXPECT_EQ(withFonts(bytes,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, c.object), &sel), 0)
                                    << c.why;
                                ASSERT_NE(sel->native, nullptr) << c.why;
                                EXPECT_EQ(sel->native->engineFontMade, c.made) << c.why;
                                EXPECT_EQ(sel->native->encoding, c.encoding) << c.why;
                                if (c.made) {
                                    EXPECT_EQ(registered(), before + 1) << c.why;
                                    EXPECT_STREQ(sel->names, sel->native->faceName) << c.why;
                                    EXPECT_EQ(std::strncmp(sel->names, "vexlanEmbedded:", 15), 0)
                                        << c.why;
                                    EXPECT_NE(sel->fonts, nullptr) << c.why;
                                }
                                Pdf_Font_release(sel);
                            }),
                  0)
            << c.why;
        // The document released its fonts when it closed.
        EXPECT_EQ(registered(), before) << c.why;
    }
}

// The Encoding name of an embedded TrueType font: the two base encodings
// replace the program's codes and any other known name gives the default,
// but a name that is no simple font's encoding at all ("Identity-H", which
// some converters write) leaves the codes to the program, as if absent.
// The face of a font whose runs hold the program's codes says so, so that
// no face of characters stands in for a code the program lacks.
TEST_F(PdfFontProgTest, ANameThatIsNoEncodingLeavesTheProgramsCodes)
{
    const std::string original = fixture("fp-truetype");
    ASSERT_FALSE(original.empty());
    const std::string from = "/Encoding /WinAnsiEncoding ";
    const size_t at = original.find(from);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char *name; // padded with blanks to the length of the original
        uint32_t encoding;
    } cases[] = {
        {"/Encoding /WinAnsiEncoding", PdfEnc_winAnsi},
        {"/Encoding /MacRomanEncoding", PdfEnc_macRoman},
        {"/Encoding /StandardEncoding", PdfEnc_macRoman},
        {"/Encoding /Identity-H     ", PdfEnc_program},
        {"/Encoding /Unheard        ", PdfEnc_program},
        {"/Encoding 12              ", PdfEnc_program},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        std::string name = c.name;
        name.resize(from.size(), ' ');
        bytes.replace(at, from.size(), name);
        EXPECT_EQ(withFonts(bytes,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0);
                                ASSERT_NE(sel->native, nullptr);
                                EXPECT_EQ(sel->native->engineFontMade, 1u);
                                EXPECT_EQ(sel->native->encoding, c.encoding);
                                FontFace *face = registeredFace(sel->native->faceName);
                                ASSERT_NE(face, nullptr);
                                EXPECT_EQ((face->flags & FontFace_drawsCodes) != 0,
                                          c.encoding == PdfEnc_program);
                                Pdf_Font_release(sel);
                            }),
                  0);
    }
}

// An embedded TrueType program finds its glyphs by characters: a code
// whose "Differences" name says no character draws the character the
// ToUnicode map gives it, not the base encoding's; known names and codes
// the map leaves out keep theirs.
TEST_F(PdfFontProgTest, UnknownDifferencesNamesDrawTheToUnicodeCharacters)
{
    std::string bytes = fixture("fp-truetype");
    ASSERT_FALSE(bytes.empty());
    // Same lengths throughout, so the cross-reference offsets hold: the
    // encoding takes the place of the widths, which a program's font does
    // not read.
    auto replace = [&](const std::string &from, const std::string &until, std::string to) {
        size_t at = bytes.find(from), end = bytes.find(until, at);
        ASSERT_NE(end, std::string::npos) << from;
        to.resize(end - at, ' ');
        bytes.replace(at, end - at, to);
    };
    replace("/FirstChar 32", "/FontDescriptor", "/Encoding<</Differences[128/g9/B/g10]>>");
    replace("1 beginbfrange", "endcmap", "1 beginbfchar <80> <0044> endbfchar\n");
    EXPECT_EQ(withFonts(bytes,
                        [&](PdfDoc *doc) {
                            PdfFontSel *sel = nullptr;
                            ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0);
                            ASSERT_NE(sel->native, nullptr);
                            EXPECT_EQ(sel->native->engineFontMade, 1u);
                            ASSERT_EQ(sel->native->encoding, PdfEnc_table);
                            EXPECT_EQ(sel->native->table[128], u'D');  // g9: the map's
                            EXPECT_EQ(sel->native->table[129], u'B');  // a known name
                            EXPECT_EQ(sel->native->table[130], 0xC7u); // g10: Mac Roman's
                            EXPECT_EQ(sel->native->table[65], u'A');
                            Pdf_Font_release(sel);
                        }),
              0);
}

TEST_F(PdfFontProgTest, CffProgramsBuildFontsKeyedByCodeOrCid)
{
    std::string cff =
        cffOf(readFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"));
    if (cff.empty())
        GTEST_SKIP() << "no URW base-35 fonts";
    run([&] {
        ByteStream *s = nullptr;
        ASSERT_EQ(
            Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(cff.data()), cff.size(), &s),
            0);
        PdfCffProgram *p = nullptr;
        ASSERT_EQ(Pdf_Cff_open(s, &p), 0);
        char **names = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Pdf_Cff_loadNames(p, &names, &count), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(names[0], "NimbusSans-Regular");
        char *str = nullptr;
        EXPECT_EQ(Pdf_Cff_stringForSid(p, 390, &str), Cff_stringStandard);
        EXPECT_EQ(Pdf_Cff_stringForSid(p, 391 + 100000, &str), Cff_stringBeyondIndex);
        PdfGlyphNameList *list = nullptr;
        ASSERT_EQ(Pdf_Font_glyphNamesNew(&list), 0);
        struct Mode {
            uint32_t mode;
            uint16_t keyOfA;
        } modes[] = {{PdfCff_modeCode, u'A'}, {PdfCff_modeSid, 34}}; // SID 34 is "A"
        for (const Mode &m : modes) {
            EmbeddedFont *font = nullptr;
            uint16_t *table = nullptr;
            ASSERT_EQ(Pdf_Cff_buildFont(ctx(), p, 0, list, &font, &table, m.mode), 0);
            ASSERT_NE(font, nullptr);
            bool found = false;
            for (int32_t i = 0; i < EmbeddedFont_glyphCount(font); i++)
                found |= EmbeddedFont_glyphCode(font, uint32_t(i)) == m.keyOfA;
            EXPECT_TRUE(found) << m.mode;
            EXPECT_GT(EmbeddedFont_glyphCount(font), 500);
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table[0x41], u'A');
            Mem_free(table);
            Font_unregister(ctx(), font->face);
            EmbeddedFont_release(font);
        }
        Pdf_Font_glyphNamesFree(list);
        Pdf_Cff_close(p);
        (void)ByteStream_close(s);

        // Cut programs fail and free what they made: in the header, in an
        // INDEX, and in the last charstring.
        for (size_t keep : {size_t(3), size_t(40), cff.size() - 3}) {
            ASSERT_EQ(
                Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(cff.data()), keep, &s), 0);
            int rc = Pdf_Cff_open(s, &p);
            EmbeddedFont *font = nullptr;
            if (rc == Res_ok) {
                rc = Pdf_Cff_buildFont(ctx(), p, 0, nullptr, &font, nullptr, PdfCff_modeCid);
                Pdf_Cff_close(p);
            }
            EXPECT_NE(rc, 0) << keep;
            EXPECT_EQ(font, nullptr) << keep;
            if (keep == 3) {
                EXPECT_EQ(rc, PdfCff_dataEnded);
            }
            (void)ByteStream_close(s);
        }

        // A stream that breaks there instead (an I/O or decode error) gives
        // its own status, not the code for data that end early.
        for (size_t at : {size_t(3), cff.size() - 3}) {
            FailingStream broken(cff, at);
            int rc = Pdf_Cff_open(&broken.base, &p);
            EmbeddedFont *font = nullptr;
            if (rc == Res_ok) {
                rc = Pdf_Cff_buildFont(ctx(), p, 0, nullptr, &font, nullptr, PdfCff_modeCid);
                Pdf_Cff_close(p);
            }
            EXPECT_EQ(rc, FailingStream::kStatus) << at;
            EXPECT_EQ(font, nullptr) << at;
        }
    });
}

// A small name-keyed program whose CharStrings INDEX ends the data: two
// glyphs (.notdef and the ISOAdobe charset's "space"), each an endchar;
// its .notdef is the font's glyph 0. Cut by its last byte, the last
// charstring cannot be read.
TEST_F(PdfFontProgTest, ACffProgramCutInItsLastCharstringFailsAsAReadFailure)
{
    const uint8_t program[] = {
        0x01, 0x00, 0x04, 0x01,                         // header: size 4, offset size 1
        0x00, 0x01, 0x01, 0x01, 0x02, 'T',              // Name INDEX: "T"
        0x00, 0x01, 0x01, 0x01, 0x0A,                   // Top DICT INDEX: one entry of 9 bytes
        0x8B, 0x1C, 0x00, 0x1C, 0x12,                   //   Private [0 28]
        0x1C, 0x00, 0x1C, 0x11,                         //   CharStrings 28
        0x00, 0x00,                                     // String INDEX: empty
        0x00, 0x00,                                     // Global Subr INDEX: empty
        0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x0E, 0x0E, // 28: CharStrings
    };
    static_assert(sizeof program == 36);
    run([&] {
        struct Case {
            size_t keep;
            int expected;
        } cases[] = {{sizeof program, Res_ok}, {sizeof program - 1, PdfCff_readFailed}};
        for (const Case &c : cases) {
            ByteStream *s = nullptr;
            ASSERT_EQ(Pdf_Stream_openMemory(program, c.keep, &s), 0);
            PdfCffProgram *p = nullptr;
            ASSERT_EQ(Pdf_Cff_open(s, &p), 0) << c.keep;
            EmbeddedFont *font = nullptr;
            EXPECT_EQ(Pdf_Cff_buildFont(ctx(), p, 0, nullptr, &font, nullptr, PdfCff_modeCode),
                      c.expected)
                << c.keep;
            if (c.expected == Res_ok) {
                ASSERT_NE(font, nullptr);
                bool space = false;
                for (int32_t i = 0; i < EmbeddedFont_glyphCount(font); i++)
                    space |= EmbeddedFont_glyphCode(font, uint32_t(i)) == u' ';
                EXPECT_TRUE(space);
                // Glyph 0 is the program's empty .notdef, not the default
                // box: codes the program lacks draw nothing.
                GlyphPath *box = GlyphPath_missingGlyph(16384), *notdef = nullptr;
                ASSERT_NE(box, nullptr);
                ASSERT_EQ(font->face->outline(font->face, 0, &notdef), 0);
                const uint32_t boxSize = box->lastStart + box->lastSize;
                EXPECT_FALSE(notdef && notdef->bytes &&
                             notdef->lastStart + notdef->lastSize == boxSize &&
                             std::memcmp(notdef->bytes, box->bytes, boxSize) == 0);
                GlyphPath_destroy(notdef);
                GlyphPath_destroy(box);
                Font_unregister(ctx(), font->face);
                EmbeddedFont_release(font);
            } else {
                EXPECT_EQ(font, nullptr);
            }
            Pdf_Cff_close(p);
            (void)ByteStream_close(s);
        }
    });
}

// A name-keyed program of three glyphs (.notdef, "space" and "exclam" in
// the ISOAdobe charset): .notdef and space are each an endchar, exclam's
// charstring holds a vvcurveto without arguments. The font is built with
// the glyphs that can be drawn; only exclam is left out.
TEST_F(PdfFontProgTest, ACharstringThatCannotBeInterpretedLeavesOnlyItsGlyphOut)
{
    const uint8_t program[] = {
        0x01, 0x00, 0x04, 0x01,                   // header: size 4, offset size 1
        0x00, 0x01, 0x01, 0x01, 0x02, 'T',        // Name INDEX: "T"
        0x00, 0x01, 0x01, 0x01, 0x0A,             // Top DICT INDEX: one entry of 9 bytes
        0x8B, 0x1C, 0x00, 0x1C, 0x12,             //   Private [0 28]
        0x1C, 0x00, 0x1C, 0x11,                   //   CharStrings 28
        0x00, 0x00,                               // String INDEX: empty
        0x00, 0x00,                               // Global Subr INDEX: empty
        0x00, 0x03, 0x01, 0x01, 0x02, 0x03, 0x05, // 28: CharStrings INDEX
        0x0E, 0x0E, 0x1A, 0x0E,                   //   endchar; endchar; vvcurveto endchar
    };
    run([&] {
        ByteStream *s = nullptr;
        ASSERT_EQ(Pdf_Stream_openMemory(program, sizeof program, &s), 0);
        PdfCffProgram *p = nullptr;
        ASSERT_EQ(Pdf_Cff_open(s, &p), 0);
        EmbeddedFont *font = nullptr;
        EXPECT_EQ(Pdf_Cff_buildFont(ctx(), p, 0, nullptr, &font, nullptr, PdfCff_modeCode), 0);
        ASSERT_NE(font, nullptr);
        bool space = false, exclam = false;
        for (int32_t i = 0; i < EmbeddedFont_glyphCount(font); i++) {
            space |= EmbeddedFont_glyphCode(font, uint32_t(i)) == u' ';
            exclam |= EmbeddedFont_glyphCode(font, uint32_t(i)) == u'!';
        }
        EXPECT_TRUE(space);
        EXPECT_FALSE(exclam);
        Font_unregister(ctx(), font->face);
        EmbeddedFont_release(font);
        Pdf_Cff_close(p);
        (void)ByteStream_close(s);
    });
}

// A name-keyed program whose Private DICT gives a width of 500 and whose
// .notdef charstring is empty (cannot be drawn): the font's defaults come
// from that private record. A nominal width is no default: with it alone
// the default glyph keeps the engine's own advance and the face gives no
// average width.
TEST_F(PdfFontProgTest, GlyphZerosPrivateRecordGivesTheFontsDefaultWidth)
{
    struct Case {
        uint8_t widthOperator; // 20 defaultWidthX, 21 nominalWidthX
        int32_t average;
        uint16_t missingAdvance; // 16384ths of an em
    } cases[] = {
        {20, 500, 500 * 16384 / 1000}, // 1000 units per em
        {21, 0, uint16_t(EmbeddedFont_defaultAdvance)},
    };
    for (const Case &c : cases) {
        uint8_t program[] = {
            0x01, 0x00, 0x04, 0x01,                   // header: size 4, offset size 1
            0x00, 0x01, 0x01, 0x01, 0x02, 'T',        // Name INDEX: "T"
            0x00, 0x01, 0x01, 0x01, 0x0A,             // Top DICT INDEX: one entry of 9 bytes
            0x8E, 0x1C, 0x00, 0x1C, 0x12,             //   Private [3 28]
            0x1C, 0x00, 0x1F, 0x11,                   //   CharStrings 31
            0x00, 0x00,                               // String INDEX: empty
            0x00, 0x00,                               // Global Subr INDEX: empty
            0xF8, 0x88, 0x14,                         // 28: Private DICT: 500 defaultWidthX
            0x00, 0x02, 0x01, 0x01, 0x01, 0x02, 0x0E, // 31: CharStrings: empty, endchar
        };
        program[30] = c.widthOperator;
        run([&] {
            ByteStream *s = nullptr;
            ASSERT_EQ(Pdf_Stream_openMemory(program, sizeof program, &s), 0);
            PdfCffProgram *p = nullptr;
            ASSERT_EQ(Pdf_Cff_open(s, &p), 0);
            EmbeddedFont *font = nullptr;
            ASSERT_EQ(Pdf_Cff_buildFont(ctx(), p, 0, nullptr, &font, nullptr, PdfCff_modeCode), 0);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(font->face->avgCharWidth, c.average);
            uint16_t glyph = 0, sb = 0, advance = 0;
            uint8_t tag = 2;
            EXPECT_EQ(font->face->advance(font->face, &glyph, 1, 2, &tag, &sb, &advance), 0);
            EXPECT_EQ(advance, c.missingAdvance);
            Font_unregister(ctx(), font->face);
            EmbeddedFont_release(font);
            Pdf_Cff_close(p);
            (void)ByteStream_close(s);
        });
    }
}

TEST_F(PdfFontProgTest, CompositeFontsTurnTheirCodesIntoTextThroughTheirHooks)
{
    struct Case {
        const char *file;
        std::u16string text;
    } cases[] = {{"fp-type0", u"Composite CID glyphs"}, {"fp-cidcff", u"CID keyed glyphs"}};
    for (const Case &c : cases) {
        EXPECT_EQ(
            withFonts(fixture(c.file),
                      [&](PdfDoc *doc) {
                          // The first hex string of the page's content.
                          uint8_t *block = nullptr;
                          size_t size = 0;
                          ASSERT_EQ(Pdf_Stream_readToMemory(doc, object(doc, 4), &block, &size), 0);
                          std::string content(reinterpret_cast<char *>(block), size);
                          Mem_free(block);
                          size_t a = content.find('<'), b = content.find('>');
                          std::string bytes;
                          for (size_t i = a + 1; i + 1 < b; i += 2)
                              bytes += char(std::stoi(content.substr(i, 2), nullptr, 16));
                          PdfFontSel *sel = nullptr;
                          ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0);
                          char16_t *codes = nullptr;
                          uint32_t n = 0;
                          ASSERT_EQ(Pdf_Font_decodeString(
                                        doc, sel, reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size(), &codes, &n),
                                    0);
                          ASSERT_EQ(n, c.text.size()) << c.file;
                          EXPECT_NE(std::u16string(codes, n), c.text) << "runs carry CID + 1";
                          FontFace *face = registeredFace(sel->native->faceName);
                          ASSERT_NE(face, nullptr);
                          // Its runs hold codes: no face of characters
                          // draws one the program lacks.
                          if (face->kind == FontFace_kindEmbeddedTrueType) {
                              EXPECT_NE(face->flags & FontFace_drawsCodes, 0u) << c.file;
                          }
                          ASSERT_NE(face->codeHook, nullptr) << c.file;
                          face->codeHook->hook(face->codeHook->table,
                                               reinterpret_cast<uint16_t *>(codes), n);
                          EXPECT_EQ(std::u16string(codes, n), c.text) << c.file;
                          Mem_free(codes);
                          Pdf_Font_release(sel);
                      }),
            0);
    }
}

TEST_F(PdfFontProgTest, ProgramsThatCannotBeLoadedFallBackToSubstitutes)
{
    auto stream = [](const std::string &data, const std::string &extra = "") {
        return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
               "\nendstream";
    };
    auto descriptor = [](const char *key) {
        return std::string("<< /Type /FontDescriptor /FontName /X /Flags 32 /") + key +
               " 20 0 R >>";
    };
    struct Case {
        std::string font;
        std::string descriptor;
        std::string program;
        uint32_t encoding;
        const char *why;
    } cases[] = {
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 11 0 R >>",
         descriptor("FontFile2"), stream(""), PdfEnc_program,
         "an empty FontFile2 keeps kind 1 and draws with a substitute"},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 11 0 R >>",
         descriptor("FontFile2"), stream("not a TrueType program"), PdfEnc_program,
         "a FontFile2 that is no TrueType program"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 11 0 R >>",
         descriptor("FontFile3"), stream("", " /Subtype /Type1C"), PdfEnc_standard,
         "an empty FontFile3"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 11 0 R >>",
         descriptor("FontFile3"),
         stream(std::string("\x01\x00\x04\x01\x00\x01\x01\x01", 8), " /Subtype /Type1C"),
         PdfEnc_standard, "a CFF program without a Top DICT"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FontDescriptor 11 0 R >>",
         descriptor("FontFile"), stream("%!PS-AdobeFont-1.0: Broken\n/FontName /Broken def\n"),
         PdfEnc_standard, "a Type 1 program without eexec part"},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [12 0 "
         "R] >>",
         descriptor("FontFile2"), stream(""), PdfEnc_cmapSubstitute,
         "an empty FontFile2 of a CIDFont"},
    };
    for (const Case &c : cases) {
        std::string file = pdfFile(
            pdfObjects({{10, c.font},
                        {11, c.descriptor},
                        {12, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << "
                             "/Registry (Adobe) "
                             "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 11 0 R >>"},
                        {20, c.program}}));
        uint32_t before = registered();
        EXPECT_EQ(withFonts(file,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &sel), 0) << c.why;
                                EXPECT_EQ(sel->native->engineFontMade, 0u) << c.why;
                                EXPECT_EQ(sel->native->encoding, c.encoding) << c.why;
                                EXPECT_NE(std::strncmp(sel->names, "vexlanEmbedded:", 15), 0)
                                    << c.why;
                                EXPECT_EQ(registered(), before) << c.why;
                                Pdf_Font_release(sel);
                            }),
                  0)
            << c.why;
    }
}

// A "FontFile3" of subtype OpenType holds a whole OpenType program: its
// CFF table draws the glyphs, of a simple font and of a CIDFont alike. So
// does a "FontFile2" that holds such a program; a TrueType font's codes
// then reach the glyphs through the encoding. A wrapper without that
// table is no program.
TEST_F(PdfFontProgTest, OpenTypeProgramsDrawWithTheirCffTable)
{
    std::string otf = readFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
    if (cffOf(otf).empty())
        GTEST_SKIP() << "no URW base-35 fonts";
    auto stream = [](const std::string &data) {
        return "<< /Length " + std::to_string(data.size()) + " /Subtype /OpenType >>\nstream\n" +
               data + "\nendstream";
    };
    std::string noCff = otf.substr(0, 12);
    noCff[5] = 0; // no table records
    noCff[4] = 0;
    const char *trueType = "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 11 0 R "
                           "/Encoding /WinAnsiEncoding >>";
    struct Case {
        const char *font;
        const char *key;
        std::string program;
        uint32_t made;
        const char *why;
    } cases[] = {
        {"<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 11 0 R >>", "FontFile3",
         stream(otf), 1, "a simple font"},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [12 0 "
         "R] >>",
         "FontFile3", stream(otf), 1, "a CIDFont"},
        {trueType, "FontFile2", stream(otf), 1, "a TrueType font"},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [12 0 "
         "R] >>",
         "FontFile2", stream(otf), 1, "a CIDFont's FontFile2"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 11 0 R >>", "FontFile3",
         stream(noCff), 0, "a wrapper without a CFF table"},
        {trueType, "FontFile2", stream(noCff), 0, "a TrueType font's wrapper without it"},
    };
    for (const Case &c : cases) {
        std::string file = pdfFile(pdfObjects(
            {{10, c.font},
             {11, std::string("<< /Type /FontDescriptor /FontName /X /Flags 32 /") + c.key +
                      " 20 0 R >>"},
             {12, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo << "
                  "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 11 0 R "
                  ">>"},
             {20, c.program}}));
        EXPECT_EQ(
            withFonts(file,
                      [&](PdfDoc *doc) {
                          PdfFontSel *sel = nullptr;
                          ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &sel), 0) << c.why;
                          EXPECT_EQ(sel->native->engineFontMade, c.made) << c.why;
                          if (c.made && c.font == trueType) {
                              // The glyphs are keyed by characters, the
                              // codes read through WinAnsi.
                              char16_t *text = nullptr;
                              uint32_t n = 0;
                              ASSERT_EQ(Pdf_Font_decodeString(
                                            doc, sel, reinterpret_cast<const uint8_t *>("A\x80"), 2,
                                            &text, &n),
                                        0);
                              EXPECT_EQ(std::u16string(text, n), u"A\u20AC") << c.why;
                              Mem_free(text);
                              EmbeddedFont *font = embedded(sel->native->faceName);
                              ASSERT_NE(font, nullptr) << c.why;
                              std::vector<uint16_t> keys;
                              for (int32_t i = 0; i < EmbeddedFont_glyphCount(font); i++)
                                  keys.push_back(EmbeddedFont_glyphCode(font, uint32_t(i)));
                              for (uint16_t u : {0x41, 0x20AC})
                                  EXPECT_NE(std::find(keys.begin(), keys.end(), u), keys.end())
                                      << c.why << " " << u;
                          }
                          Pdf_Font_release(sel);
                      }),
            0)
            << c.why;
    }
}

// A CIDFont whose program is keyed by glyph names takes its CIDs as glyph
// numbers, unless a CIDToGIDMap stream says which glyph each CID draws.
TEST_F(PdfFontProgTest, ANameKeyedCffCidFontFollowsItsCidToGidMap)
{
    std::string cff =
        cffOf(readFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"));
    if (cff.empty())
        GTEST_SKIP() << "no URW base-35 fonts";
    auto stream = [](const std::string &data, const char *extra) {
        return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
               "\nendstream";
    };
    struct Case {
        const char *map;
        std::vector<uint16_t> codes; // the keys (CID + 1) of the glyphs after .notdef
        const char *why;
    } cases[] = {
        // CID 0 draws glyph 0, CID 1 glyph 34.
        {"/CIDToGIDMap 21 0 R", {2}, "a map stream"},
        {"/CIDToGIDMap /Identity", {}, "the identity"},
        {"", {}, "no map"},
    };
    for (const Case &c : cases) {
        std::string file = pdfFile(pdfObjects(
            {{10, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                  "/DescendantFonts [12 0 R] >>"},
             {11, "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontFile3 20 0 R >>"},
             {12, std::string("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo "
                              "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                              "/FontDescriptor 11 0 R ") +
                      c.map + " >>"},
             {20, stream(cff, " /Subtype /CIDFontType0C")},
             {21, stream(std::string("\0\0\0\x22", 4), "")}}));
        EXPECT_EQ(withFonts(file,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &sel), 0) << c.why;
                                ASSERT_EQ(sel->native->engineFontMade, 1u) << c.why;
                                EmbeddedFont *font = embedded(sel->native->faceName);
                                ASSERT_NE(font, nullptr) << c.why;
                                std::vector<uint16_t> codes;
                                for (int32_t i = 0; i < EmbeddedFont_glyphCount(font); i++)
                                    if (uint16_t k = EmbeddedFont_glyphCode(font, uint32_t(i)))
                                        codes.push_back(k);
                                if (!c.codes.empty()) {
                                    EXPECT_EQ(codes, c.codes) << c.why;
                                } else {
                                    // Glyph i keyed by i + 1: every glyph has its key.
                                    ASSERT_GT(codes.size(), 100u) << c.why;
                                    for (size_t i = 0; i < codes.size(); i++)
                                        EXPECT_EQ(codes[i], i + 2) << c.why;
                                }
                                Pdf_Font_release(sel);
                            }),
                  0)
            << c.why;
    }
}

} // namespace

// A CFF program whose own encoding is empty draws through the document's
// encoding: codes the Differences name, and codes they leave to the
// named base encoding, both reach the glyphs of those names (keyed by
// their characters).
TEST_F(PdfFontProgTest, EmptyProgramEncodingDrawsThroughTheDocumentsEncoding)
{
    std::string bytes = readFile(std::string(VEXLAN_FIXTURES) + "/pdf/pages/cff-noenc.pdf");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(withFonts(bytes,
                        [&](PdfDoc *doc) {
                            PdfFontSel *sel = nullptr;
                            ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0);
                            ASSERT_NE(sel->native, nullptr);
                            EXPECT_EQ(sel->native->engineFontMade, 1u);
                            const char *lines[] = {"\x01\x02\x03\x04", "Blue"};
                            for (const char *line : lines) {
                                char16_t *text = nullptr;
                                uint32_t n = 0;
                                ASSERT_EQ(Pdf_Font_decodeString(
                                              doc, sel, reinterpret_cast<const uint8_t *>(line), 4,
                                              &text, &n),
                                          0);
                                EXPECT_EQ(std::u16string(text, n), u"Blue") << line;
                                Mem_free(text);
                            }
                            Pdf_Font_release(sel);
                        }),
              0);
}

// A TrueType program without any character map whose 'post' table names
// its glyphs draws each code with the glyph whose name reads as the
// code's character by the font's encoding (differences included); a code
// no name reaches keeps the glyph of its own number when that glyph's
// name says no character, and otherwise draws nothing.
TEST_F(PdfFontProgTest, AProgramWithoutACharacterMapFindsItsGlyphsByTheirNames)
{
    const std::string original = fixture("fp-truetype");
    ASSERT_FALSE(original.empty());
    std::vector<std::string> names(20);
    names[3] = "D";
    names[4] = "zero";
    names[5] = "uni00E9";
    names[6] = "Euro";
    names[7] = "glyph7";
    names[8] = "Q";
    struct Case {
        const char *encoding;
        size_t extra;                                      // bytes of names the 'post' table keeps
        std::vector<std::pair<uint16_t, uint16_t>> glyphs; // code, glyph
    } cases[] = {
        {"/WinAnsiEncoding",
         std::string::npos,
         {{'D', 3}, {'0', 4}, {0xE9, 5}, {0x80, 6}, {'Q', 8}, {7, 7}, {'A', 0}}},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /zero /Euro] >>",
         std::string::npos,
         {{'A', 4}, {'B', 6}, {'D', 3}, {'0', 4}, {0x80, 6}}},
        // Cut inside its first spelled-out name: the standard names still
        // serve, the cut one reads as what is left ("un"), none after it.
        {"/WinAnsiEncoding", 3, {{'D', 3}, {'0', 4}, {0xE9, 0}, {0x80, 0}, {'Q', 0}}},
        {"/WinAnsiEncoding", 0, {{'D', 3}, {'0', 4}, {0xE9, 0}, {7, 7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.extra));
        const std::string program = programNamedByPost(original, names, c.extra);
        const std::string bytes = pdfFile(pdfObjects({
            {5,
             std::string("<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Named /Encoding ") +
                 c.encoding + " /FontDescriptor 6 0 R >>"},
            {6, "<< /Type /FontDescriptor /FontName /AAAAAA+Named /Flags 32 /FontBBox [0 0 1000 "
                "1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
                "/FontFile2 7 0 R >>"},
            {7, "<< /Length " + std::to_string(program.size()) + " >>\nstream\n" + program +
                    "\nendstream"},
        }));
        EXPECT_EQ(withFonts(bytes,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0);
                                ASSERT_NE(sel->native, nullptr);
                                ASSERT_EQ(sel->native->engineFontMade, 1u);
                                FontFace *face = registeredFace(sel->native->faceName);
                                ASSERT_NE(face, nullptr);
                                ASSERT_NE(face->map, nullptr);
                                for (auto [code, glyph] : c.glyphs) {
                                    uint16_t glyphs[1] = {0};
                                    uint8_t tags[1] = {0};
                                    uint32_t remaining = 1;
                                    ASSERT_EQ(
                                        face->map(face, &code, 1, 0, glyphs, tags, &remaining), 0);
                                    EXPECT_EQ(glyphs[0], glyph) << "code " << code;
                                }
                                Pdf_Font_release(sel);
                            }),
                  0);
    }
}

namespace {

// The widths of the characters a string reads as, by the width-override
// face registered for its font, in thousandths of an em each.
std::vector<double> faceWidths(PdfDoc *doc, PdfFontSel *sel, FontFace *face,
                               const std::string &bytes)
{
    char16_t *codes = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(Pdf_Font_decodeString(doc, sel, reinterpret_cast<const uint8_t *>(bytes.data()),
                                    bytes.size(), &codes, &n),
              0);
    std::vector<double> widths;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t code = codes[i], zero = 0, advance = 0;
        uint8_t tag = 2;
        EXPECT_EQ(face->advance(face, &code, 1, 2, &tag, &zero, &advance), 0);
        widths.push_back(std::round(advance * 1000.0 / 16384.0));
    }
    Mem_free(codes);
    return widths;
}

} // namespace

// The document's widths move the pen over the font's own program: a
// simple font's "Widths" from "FirstChar", a composite font's "W" lists
// and ranges. Without all of "Widths", "FirstChar" and "LastChar" the
// program keeps its own advances, as it does when they cannot be read.
// The edits keep the fixtures' lengths, so their offsets hold.
TEST_F(PdfFontProgTest, DocumentWidthsMoveThePenOverThePrograms)
{
    struct Case {
        const char *file;
        std::vector<std::pair<std::string, std::string>> edits;
        std::string text;           // the string shown
        std::vector<double> widths; // its characters' widths; empty: no width face
        const char *why;
    } cases[] = {
        {"fp-truetype", {}, " Dq", {318, 770, 635}, "as the document has them"},
        {"fp-truetype",
         {{"/Widths [318", "/Widths [900"}, {"0 770 0", "0 500 0"}},
         " Dq",
         {900, 500, 635},
         "Widths from FirstChar"},
        {"fp-truetype",
         {{"0 770 0", "0 500 0"}, {"/FirstChar 32", "/Firstchar 32"}},
         "D",
         {},
         "no FirstChar: the program's own"},
        {"fp-truetype",
         {{"0 770 0", "0 500 0"}, {"/LastChar 126", "/Lastchar 126"}},
         "D",
         {},
         "no LastChar: the program's own"},
        {"fp-type0",
         {{"[0 [600 318", "[0 [600 900"}},
         std::string("\0\1\0\2", 4),
         {900, 698},
         "a W list"},
        {"fp-type0",
         {{"[0 [600 318 698 770 295 615 635 634 278 278 974 612 635 521 392 592]]",
           "[0 9 250 10 [974 612 635 521 392 592]]                               "}},
         std::string("\0\1\0\11\0\12\0\13", 8),
         {250, 250, 974, 612},
         "a W range, then a list"},
        // The program's encoding leaves code 32 empty, as a TeX font's does,
        // and code 31 too: the space keeps the width the document gives it,
        // apart from the other code without a character.
        {"fp-type1",
         {{"dup 32 /space put", "%up 32 /space put"},
          {"/FirstChar 32", "/FirstChar 31"},
          {"[278 0 0 0 0 ", "[600 278 0 0 "}},
         "\x1f \x1f",
         {600, 278, 600},
         "an empty space code in the program's own encoding"},
    };
    // A catalogue of faces, so that font lists hold real faces.
    run([this] {
        Url *u = Url_newFromCstr(
            ("file://root" + std::string(VEXLAN_FIXTURES) + "/fonts/folders/unicode/").c_str());
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(FontEngine_configure(ctx(), u), 0);
        Url_free(u);
    });
    for (const Case &c : cases) {
        std::string bytes = fixture(c.file);
        for (const auto &[from, to] : c.edits) {
            const size_t at = bytes.find(from);
            ASSERT_NE(at, std::string::npos) << c.why << ": " << from;
            ASSERT_EQ(from.size(), to.size());
            bytes.replace(at, from.size(), to);
        }
        EXPECT_EQ(withFonts(bytes,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0) << c.why;
                                ASSERT_EQ(sel->native->engineFontMade, 1u) << c.why;
                                FontFace *face = registeredFace(sel->native->faceName);
                                ASSERT_NE(face, nullptr) << c.why;
                                const bool widths = face->kind == FontFace_kindWidthOverride;
                                EXPECT_EQ(widths, !c.widths.empty()) << c.why;
                                if (widths) {
                                    EXPECT_EQ(faceWidths(doc, sel, face, c.text), c.widths)
                                        << c.why;
                                }
                                Pdf_Font_release(sel);
                            }),
                  0)
            << c.why;
    }
    // Widths that cannot be read leave the program its own advances and
    // become the document's deferred error; the font is selected all the
    // same.
    const struct {
        const char *file, *from, *to;
        int error;
    } unreadable[] = {
        {"fp-type0", "/W [0 [600", "/W [0 /x [", Res_pdfBadWidths},
        {"fp-truetype", "/Widths [318", "/Widths [/x8", Res_pdfNotNumber},
    };
    for (const auto &u : unreadable) {
        std::string bytes = fixture(u.file);
        const size_t at = bytes.find(u.from);
        ASSERT_NE(at, std::string::npos) << u.from;
        bytes.replace(at, std::strlen(u.from), u.to);
        EXPECT_EQ(withFonts(bytes,
                            [&](PdfDoc *doc) {
                                PdfFontSel *sel = nullptr;
                                ASSERT_EQ(Pdf_Font_select(doc, object(doc, 5), &sel), 0) << u.to;
                                EXPECT_EQ(doc->deferredError, u.error) << u.to;
                                FontFace *face = registeredFace(sel->native->faceName);
                                ASSERT_NE(face, nullptr) << u.to;
                                EXPECT_NE(face->kind, FontFace_kindWidthOverride) << u.to;
                                EXPECT_NE(sel->fonts, nullptr) << u.to;
                                Pdf_Font_release(sel);
                            }),
                  0)
            << u.to;
    }
}

namespace {

void putBe32(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        s += char(v >> (8 * i));
}

std::string dictInt(uint32_t v)
{
    std::string s(1, char(0x1D));
    putBe32(s, v);
    return s;
}

// A CID-keyed program of two glyphs (.notdef and CID 1, each an endchar)
// whose FDArray holds fds font dictionaries, dictionary k naming Private
// DICT k. Each Private DICT names a Subrs INDEX in one region of
// regionBytes bytes at its end: with nested false every one names the
// same INDEX (one subroutine filling the region); with it true the INDEX
// of dictionary k starts 11 bytes after that of k - 1, in its data, so
// that each one holds nearly the whole region.
std::string subrsProgram(uint32_t fds, uint32_t regionBytes, bool nested)
{
    const uint32_t start = 62, cs = start, charset = cs + 8, fdSelect = charset + 3,
                   privs = fdSelect + 3, privSize = 6, region = privs + fds * privSize,
                   fdArray = region + regionBytes;
    std::string top = dictInt(0) + dictInt(0) + dictInt(0) + "\x0c\x1e" + dictInt(cs) + "\x11" +
                      dictInt(charset) + "\x0f" + dictInt(fdArray) + "\x0c\x24" +
                      dictInt(fdSelect) + "\x0c\x25";
    std::string p("\x01\x00\x04\x04", 4);         // header: size 4, offset size 4
    p += std::string("\x00\x01\x01\x01\x02T", 6); // Name INDEX: "T"
    p += std::string("\x00\x01\x01\x01", 4) + char(1 + top.size()) + top; // Top DICT INDEX
    p += std::string(4, '\0'); // empty String and Global Subr INDEXes
    EXPECT_EQ(p.size(), start);
    p += std::string("\x00\x02\x01\x01\x02\x03\x0e\x0e", 8); // CharStrings
    p += std::string("\x00\x00\x01", 3);                     // charset: CID 1
    p += std::string("\x00\x00\x00", 3);                     // FDSelect: dictionary 0
    for (uint32_t k = 0; k < fds; k++) {
        uint32_t subrs = region + (nested ? 11 * k : 0);
        p += dictInt(subrs - (privs + k * privSize)) + "\x13";
    }
    std::string data(regionBytes, '\x0b');
    for (uint32_t k = 0; k < (nested ? fds : 1); k++) {
        std::string head("\x00\x01\x04", 3);
        putBe32(head, 1);
        putBe32(head, 1 + regionBytes - 11 * (k + 1));
        data.replace(11 * k, 11, head);
    }
    p += data;
    EXPECT_EQ(p.size(), fdArray);
    const uint32_t fdSize = 11; // Private [size offset]
    p += char(fds >> 8);
    p += char(fds);
    p += '\x04';
    for (uint32_t k = 0; k <= fds; k++)
        putBe32(p, 1 + k * fdSize);
    for (uint32_t k = 0; k < fds; k++)
        p += dictInt(privSize) + dictInt(privs + k * privSize) + "\x12";
    return p;
}

} // namespace

namespace {

// Builds the CID-keyed font of a program held in memory, on the engine's
// task: the build's result, with the font's glyph count in *glyphs (-1
// when no font was made). The font is let go again.
int buildCidFont(EngineContext *context, const std::string &program, int32_t *glyphs)
{
    *glyphs = -1;
    ByteStream *s = nullptr;
    int rc = Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(program.data()),
                                   program.size(), &s);
    EXPECT_EQ(rc, 0);
    if (rc)
        return rc;
    PdfCffProgram *p = nullptr;
    rc = Pdf_Cff_open(s, &p);
    EXPECT_EQ(rc, 0);
    if (rc == 0) {
        EmbeddedFont *font = nullptr;
        rc = Pdf_Cff_buildFont(context, p, 0, nullptr, &font, nullptr, PdfCff_modeCid);
        EXPECT_EQ(font != nullptr, rc == Res_ok);
        if (font) {
            *glyphs = EmbeddedFont_glyphCount(font);
            Font_unregister(context, font->face);
            EmbeddedFont_release(font);
        }
        Pdf_Cff_close(p);
    }
    (void)ByteStream_close(s);
    return rc;
}

} // namespace

// The local subroutines of a CID-keyed program are copied once for all the
// font dictionaries that name one Subrs INDEX, and the copies never hold
// more bytes than the program: a megabyte program whose 300 dictionaries
// share its subroutines builds its font, and one whose dictionaries name
// INDEXes nested in each other's data fails as a read failure (the font is
// substituted) instead of asking for hundreds of megabytes.
TEST_F(PdfFontProgTest, FontDictionariesCopyTheirSubroutinesNoMoreThanTheProgramHolds)
{
    struct Case {
        uint32_t fds;
        bool nested;
        int expected;
    } cases[] = {
        {1, false, Res_ok},
        {300, false, Res_ok},
        {1, true, Res_ok},
        {200, true, PdfCff_readFailed},
    };
    for (const Case &c : cases) {
        const std::string program = subrsProgram(c.fds, 1 << 20, c.nested);
        run([&] {
            int32_t glyphs = 0;
            EXPECT_EQ(buildCidFont(ctx(), program, &glyphs), c.expected)
                << c.fds << (c.nested ? " nested" : " shared");
            if (c.expected == Res_ok) {
                EXPECT_GE(glyphs, 2);
            }
        });
    }
}

namespace {

// A name-keyed program of glyphs charstrings, each calling global
// subroutine 0 and ending; global subroutine k calls k + 1 twenty times
// (the last one only returns), so that each glyph runs until the
// interpreter's bound for one glyph stops it.
std::string subroutineBombProgram(uint32_t glyphs)
{
    std::vector<std::string> bodies;
    for (int k = 0; k < 10; k++) {
        std::string b;
        for (int r = 0; k < 9 && r < 20; r++)
            b += std::string(1, char(k + 1 - 107 + 139)) + "\x1d"; // k + 1 callgsubr
        bodies.push_back(b + "\x0b");                              // return
    }
    std::string gsubrs("\x00\x0a\x04", 3);
    uint32_t at = 1;
    putBe32(gsubrs, at);
    for (const std::string &b : bodies)
        putBe32(gsubrs, at += uint32_t(b.size()));
    for (const std::string &b : bodies)
        gsubrs += b;
    const uint32_t topSize = 17; // Private [0 cs] CharStrings cs
    const uint32_t cs = 4 + 6 + 5 + topSize + 2 + uint32_t(gsubrs.size());
    std::string top = dictInt(0) + dictInt(cs) + "\x12" + dictInt(cs) + "\x11";
    std::string p("\x01\x00\x04\x04", 4);                                 // header
    p += std::string("\x00\x01\x01\x01\x02T", 6);                         // Name INDEX
    p += std::string("\x00\x01\x01\x01", 4) + char(1 + top.size()) + top; // Top DICT
    p += std::string(2, '\0') + gsubrs;                                   // Strings, Global
    EXPECT_EQ(p.size(), cs);
    p += char(glyphs >> 8);
    p += char(glyphs);
    p += '\x04';
    for (uint32_t i = 0; i <= glyphs; i++)
        putBe32(p, 1 + 3 * i);
    for (uint32_t i = 0; i < glyphs; i++)
        p += std::string("\x20\x1d\x0e", 3); // 0 callgsubr endchar
    return p;
}

} // namespace

// Each glyph's charstring may read a bounded number of numbers and
// operators, and so may all the glyphs of a font together: a program whose
// glyphs each run a subroutine bomb up to the bound of one glyph fails
// (the font is substituted) once they have read what a font may, instead
// of running for minutes over tens of thousands of glyphs. A few such
// glyphs are only left out.
TEST_F(PdfFontProgTest, TheGlyphsOfAFontReadABoundedNumberOfTokensTogether)
{
    struct Case {
        uint32_t glyphs;
        int expected;
    } cases[] = {{8, Res_ok}, {300, Type2_badCharstring}};
    for (const Case &c : cases) {
        const std::string program = subroutineBombProgram(c.glyphs);
        run([&] {
            int32_t glyphs = 0;
            EXPECT_EQ(buildCidFont(ctx(), program, &glyphs), c.expected) << c.glyphs;
            if (c.expected == Res_ok) {
                EXPECT_EQ(glyphs, 1) << "every bomb glyph is left out";
            }
        });
    }
}

namespace {

// A CID-keyed program of glyphs charstrings (each an endchar) whose
// FDArray holds fds font dictionaries. Each names the program's
// CharStrings, a charset of its own (charsetFormat: 0 is a readable one
// of every glyph, another value an unreadable one) and one Private DICT
// of privateBytes bytes of hint operators that every dictionary shares.
std::string fontDictsProgram(uint32_t fds, uint32_t glyphs, uint32_t privateBytes,
                             uint8_t charsetFormat)
{
    const uint32_t start = 56, cs = start, charset = cs + 3 + 4 * (glyphs + 1) + glyphs,
                   fdSelect = charset + 1 + 2 * (glyphs - 1), privs = fdSelect + 8,
                   fdArray = privs + privateBytes;
    std::string top = dictInt(0) + dictInt(0) + dictInt(0) + "\x0c\x1e" + dictInt(cs) + "\x11" +
                      dictInt(fdArray) + "\x0c\x24" + dictInt(fdSelect) + "\x0c\x25";
    std::string p("\x01\x00\x04\x04", 4);         // header: size 4, offset size 4
    p += std::string("\x00\x01\x01\x01\x02T", 6); // Name INDEX: "T"
    p += std::string("\x00\x01\x01\x01", 4) + char(1 + top.size()) + top; // Top DICT INDEX
    p += std::string(4, '\0'); // empty String and Global Subr INDEXes
    EXPECT_EQ(p.size(), start);
    p += char(glyphs >> 8); // CharStrings
    p += char(glyphs);
    p += '\x04';
    for (uint32_t i = 0; i <= glyphs; i++)
        putBe32(p, 1 + i);
    p += std::string(glyphs, '\x0e');
    p += char(charsetFormat); // the dictionaries' charset: CIDs 1, 2, ...
    for (uint32_t i = 1; i < glyphs; i++) {
        p += char(i >> 8);
        p += char(i);
    }
    p += std::string("\x03\x00\x01\x00\x00\x00", 6); // FDSelect: dictionary 0
    p += char(glyphs >> 8);
    p += char(glyphs);
    for (uint32_t i = 0; i < privateBytes / 2; i++)
        p += "\x8b\x06"; // BlueValues 0
    EXPECT_EQ(p.size(), fdArray);
    const std::string entry = dictInt(privateBytes) + dictInt(privs) + "\x12" + dictInt(cs) +
                              "\x11" + dictInt(charset) + "\x0f";
    p += char(fds >> 8);
    p += char(fds);
    p += '\x04';
    for (uint32_t k = 0; k <= fds; k++)
        putBe32(p, 1 + k * uint32_t(entry.size()));
    for (uint32_t k = 0; k < fds; k++)
        p += entry;
    return p;
}

} // namespace

// A font dictionary gives its glyphs their Private DICT only: the glyph
// tables it may also name are never read (a dictionary whose charset is
// unreadable does not lose the font), so that each of thousands of
// dictionaries does not read a charset of all the glyphs. The Private
// DICTs of a font's dictionaries are parsed for no more bytes than the
// program holds and a megabyte more: 300 dictionaries sharing one of 200
// bytes build their font, 2,000 sharing one of 64 kB fail as a read
// failure (the font is substituted) instead of parsing 128 MB.
TEST_F(PdfFontProgTest, FontDictionariesReadTheirPrivateDictsWithinTheProgramsSize)
{
    struct Case {
        uint32_t fds, privateBytes;
        uint8_t charsetFormat;
        int expected;
    } cases[] = {
        {1, 200, 0, Res_ok},
        {300, 200, 0, Res_ok},
        {3, 200, 7, Res_ok},
        {2000, 1 << 16, 0, PdfCff_readFailed},
    };
    for (const Case &c : cases) {
        const std::string program = fontDictsProgram(c.fds, 40, c.privateBytes, c.charsetFormat);
        run([&] {
            int32_t glyphs = 0;
            EXPECT_EQ(buildCidFont(ctx(), program, &glyphs), c.expected)
                << c.fds << " dictionaries, charset format " << int(c.charsetFormat);
            if (c.expected == Res_ok) {
                EXPECT_GE(glyphs, 40);
            }
        });
    }
}
