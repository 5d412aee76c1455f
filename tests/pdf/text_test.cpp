// PDF text: BaseFont names and styles, base encodings and Differences,
// string decoding, font selection, and the text operators' output into a
// document model. Without a font engine every font list is the box
// font's, whose glyphs all advance 12744/16384 em, so positions are known
// exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "fonts/fontengine.h"
#include "fonts/glyphrun.h"
#include "fonts/pdfcmap.h"
#include "fonts/textrun.h"
#include "graphics/bitmap.h"
#include "graphics/clippath.h"
#include "graphics/drawlist.h"
#include "graphics/path.h"
#include "pdf/font.h"
#include "pdf/interp.h"
#include "pdf/lexer.h"
#include "pdf/page.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"
#include "pdf/xobject.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/romfs.h"
#include "tests/pdf/pdf_fixture.h"
#include "tests/support/heap_fixture.h"
#include "graphics/pixelbuf.h"
#include "graphics/drawitem.h"

namespace {

constexpr double kBoxEm = 12744.0 / 16384.0; // the box font's advance
constexpr double kDevicePerPoint = 65536.0 / 72.0;

// ------------------------------------------------------- BaseFont names

using PdfFontNames = LeakCheckedHeapTest<>;
using PdfEncodings = LeakCheckedHeapTest<>;

TEST_F(PdfFontNames, BaseFontNamesGiveFamiliesAndStyles)
{
    struct Case {
        const char *baseFont;
        const char *names;
        uint32_t flags, weight, variant, style;
    } cases[] = {
        {"ABCDEF+Helvetica-BoldOblique", "Helvetica-BoldOblique,Helvetica", 0x1206, 28, 103, 105},
        {"Times-SemiBold", "Times-SemiBold,Times", 0x1005, 27, 103, 103},
        {"Arial-BoldMT", "Arial-BoldMT,Arial", 0x1006, 28, 103, 103},
        {"Arial,BoldItalic", "Arial", 0x1106, 28, 103, 79},
        // Families the engine knows by another name add the office family
        // of their kind (the standard fonts' names stay for the standard
        // fonts); style suffixes say nothing of the family.
        {"Garamond", "Garamond,Times New Roman", 0x1003, 25, 103, 103},
        {"ArialNarrow-Bold", "ArialNarrow-Bold,Arial Narrow", 0x1006, 28, 103, 103},
        {"TimesNewRomanPSMT", "TimesNewRomanPSMT,Times New Roman", 0x1003, 25, 103, 103},
        {"TimesNewRomanPS-BoldItalicMT", "TimesNewRomanPS-BoldItalicMT,Times New Roman", 0x1106, 28,
         103, 79},
        {"CourierNewPSMT", "CourierNewPSMT,Courier New", 0x1003, 25, 103, 103},
        {"Georgia,Bold", "Georgia,Times New Roman", 0x1006, 28, 103, 103},
        {"ABCDEF+Verdana-Italic", "Verdana-Italic,Arial", 0x1103, 25, 103, 79},
        {"Courier-Bold", "Courier-Bold,Courier", 0x1006, 28, 103, 103},
        {"X", "Times", 0x1003, 25, 103, 103},
        {"ABC+", "Times", 0x1003, 25, 103, 103},
        {"Foo-Black", "Foo-Black,Foo", 0x1008, 30, 103, 103},
        {"Foo-Heavy", "Foo-Heavy,Foo", 0x1007, 29, 103, 103},
        {"Foo-Demi", "Foo-Demi,Foo", 0x1005, 27, 103, 103},
        {"Foo-Medium", "Foo-Medium,Foo", 0x1004, 26, 103, 103},
        {"Foo-Light", "Foo-Light,Foo", 0x1001, 23, 103, 103},
        {"Foo-RegularSC", "Foo-RegularSC,Foo", 0x1033, 25, 127, 103},
        {"Foo-Slanted", "Foo-Slanted,Foo", 0x1203, 25, 103, 105},
        // A word that starts inside a partial match is found.
        {"Foo-BBold", "Foo-BBold,Foo", 0x1006, 28, 103, 103},
        // The longer words are tested before "Extra" and "Ultra".
        {"Foo-ExtraBold", "Foo-ExtraBold,Foo", 0x1007, 29, 103, 103},
        {"Foo-UltraBold", "Foo-UltraBold,Foo", 0x1007, 29, 103, 103},
        {"Foo-ExtraLight", "Foo-ExtraLight,Foo", 0x1001, 23, 103, 103},
        {"Foo-UltraLight", "Foo-UltraLight,Foo", 0x1001, 23, 103, 103},
        {"Foo-Extra", "Foo-Extra,Foo", 0x1008, 30, 103, 103},
    };
    for (const Case &c : cases) {
        PdfFontSel sel{};
        sel.styleFlags = PdfFont_styleInitial;
        PdfNativeFont native{};
        ASSERT_EQ(Pdf_Font_nameFromBaseFont(c.baseFont, &sel, &native), 0) << c.baseFont;
        EXPECT_STREQ(sel.names, c.names) << c.baseFont;
        EXPECT_EQ(sel.styleFlags, c.flags) << c.baseFont;
        EXPECT_EQ(sel.weight, c.weight) << c.baseFont;
        EXPECT_EQ(sel.variant, c.variant) << c.baseFont;
        EXPECT_EQ(sel.style, c.style) << c.baseFont;
        EXPECT_EQ(native.styleFlags, c.flags) << c.baseFont;
        Mem_free(sel.names);
    }
    // No BaseFont: Times-Roman, the style left as it was.
    PdfFontSel sel{};
    sel.styleFlags = PdfFont_styleInitial;
    ASSERT_EQ(Pdf_Font_nameFromBaseFont(nullptr, &sel, nullptr), 0);
    EXPECT_STREQ(sel.names, "Times-Roman");
    EXPECT_EQ(sel.styleFlags, 4099u);
    Mem_free(sel.names);
}

TEST_F(PdfFontNames, DescriptorFlagsChooseTheSubstituteOfNamesThatSayNothing)
{
    struct Case {
        const char *baseFont;
        uint32_t generic; // what the descriptor's flags gave
        const char *names;
        uint32_t flags, style;
    } cases[] = {
        {"F12", PdfFont_genericFixed, "F12,Courier New", 0x1003, 103},
        {"F12", PdfFont_genericSerif | PdfFont_flagItalic, "F12,Times New Roman", 0x1103, 79},
        {"F12", PdfFont_genericNone | PdfFont_flagBold, "F12", 0x1006, 103},
        {"Foo-Bold", PdfFont_genericSerif, "Foo-Bold,Times New Roman", 0x1006, 103},
        // A name that says its kind wins over the flags.
        {"Arial", PdfFont_genericSerif, "Arial", 0x1003, 103},
        {"CourierNewPSMT", PdfFont_genericSerif, "CourierNewPSMT,Courier New", 0x1003, 103},
    };
    for (const Case &c : cases) {
        PdfFontSel sel{};
        sel.styleFlags = PdfFont_styleInitial;
        PdfNativeFont native{};
        native.generic = c.generic;
        ASSERT_EQ(Pdf_Font_nameFromBaseFont(c.baseFont, &sel, &native), 0) << c.baseFont;
        EXPECT_STREQ(sel.names, c.names) << c.baseFont << " " << c.generic;
        EXPECT_EQ(sel.styleFlags, c.flags) << c.baseFont << " " << c.generic;
        EXPECT_EQ(sel.style, c.style) << c.baseFont << " " << c.generic;
        Mem_free(sel.names);
    }
}

// ---------------------------------------------------------- base encodings

TEST_F(PdfEncodings, BaseTablesGiveTheirCharacters)
{
    struct Case {
        uint32_t kind, code;
        uint16_t value;
    } cases[] = {
        {PdfEnc_winAnsi, 0x80, 0x20AC},
        {PdfEnc_winAnsi, 0x81, 0x2022},
        {PdfEnc_winAnsi, 0x7F, 0x2022},
        {PdfEnc_winAnsi, 0x9D, 0x2022},
        {PdfEnc_winAnsi, 0x95, 0x2022},
        {PdfEnc_winAnsi, 0x9E, 0x17E},
        {PdfEnc_winAnsi, 0xE9, 0xE9},
        // Its second hyphen and space: the glyphs of those names, not the
        // soft hyphen and no-break space of the Windows code page.
        {PdfEnc_winAnsi, 0xAD, 0x2D},
        {PdfEnc_winAnsi, 0xA0, 0x20},
        {PdfEnc_standard, 0x27, 0x2019},
        {PdfEnc_standard, 0xE1, 0xC6},
        {PdfEnc_standard, 0x80, 0x80},
        {PdfEnc_macRoman, 0x8E, 0xE9},
        {PdfEnc_macRoman, 0xA5, 0x2022},
        // MacRoman defines no control code: each reads as itself, not as
        // the Mac system font's Eth, Lslash, onehalf or multiply there.
        {PdfEnc_macRoman, 0x01, 0x01},
        {PdfEnc_macRoman, 0x03, 0x03},
        {PdfEnc_macRoman, 0x15, 0x15},
        {PdfEnc_macRoman, 0x1D, 0x1D},
        // Its second space, as WinAnsi's 0xA0.
        {PdfEnc_macRoman, 0xCA, 0x20},
        {PdfEnc_symbol, 0x20, 0xA0},
        {PdfEnc_symbol, 0x61, 0x3B1},
        {PdfEnc_symbol, 0x80, 0},
        {PdfEnc_zapfDingbats, 0x20, 0x20},
        {PdfEnc_zapfDingbats, 0x33, 0x2713},
        {PdfEnc_zapfDingbats, 0x80, 0xF8D7},
        {PdfEnc_zapfDingbats, 0x8D, 0xF8E4},
        {PdfEnc_program, 0x41, 0x41},
        {PdfEnc_none, 0x41, 0},
        {PdfEnc_unsupported, 0x41, 0},
    };
    for (const Case &c : cases) {
        PdfNativeFont native{};
        native.encoding = c.kind;
        EXPECT_EQ(Pdf_Font_codeToUnicode(&native, c.code), c.value) << c.kind << " " << c.code;
    }
    // Symbol's private values for glyphs without a standard character.
    PdfNativeFont symbol{};
    symbol.encoding = PdfEnc_symbol;
    for (uint32_t c = 0; c < 256; c++) {
        uint16_t u = Pdf_Font_codeToUnicode(&symbol, c);
        if (u >= 0xE000 && u < 0xF900) {
            EXPECT_TRUE((u >= 0xF6D9 && u <= 0xF6DB) || (u >= 0xF8E5 && u <= 0xF8FE))
                << c << " " << u;
        }
    }
}

TEST_F(PdfEncodings, SymbolicNamesKeepTheirBuiltInEncodingsUnderPrefixesAndSuffixes)
{
    struct Case {
        const char *name;
        bool symbolic;
        uint32_t kind;
    } cases[] = {
        {"Symbol", true, PdfEnc_symbol},
        {"ABCDEF+SymbolMT", true, PdfEnc_symbol},
        {"Symbol,Bold", true, PdfEnc_symbol},
        {"Symbol-Italic", true, PdfEnc_symbol},
        {"ZapfDingbats", true, PdfEnc_zapfDingbats},
        {"ZapfDingbatsITC", true, PdfEnc_zapfDingbats},
        {"SymbolicSans", false, 0},
        {"Times-Roman", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t kind = 0;
        EXPECT_EQ(Pdf_Font_isSymbolicName(c.name, &kind), c.symbolic) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST_F(PdfEncodings, SimpleFontStringsDecodeByTheirWholeLength)
{
    PdfNativeFont native{};
    native.encoding = PdfEnc_winAnsi;
    PdfFontSel sel{};
    sel.native = &native;
    struct Case {
        uint32_t kind;
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {PdfEnc_winAnsi, std::string("A\0B", 3), u"A\uFFFDB"},
        {PdfEnc_winAnsi, "\x80\x81", u"\u20AC\u2022"},
        {PdfEnc_symbol, "a\x80", u"\u03B1\uFFFD"},
        {PdfEnc_program, std::string("\0\x41", 2), std::u16string(u"\uFFFDA")},
        {PdfEnc_unsupported, "abc", u"?"},
    };
    for (const Case &c : cases) {
        native.encoding = c.kind;
        char16_t *out = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Pdf_Font_decodeString(nullptr, &sel,
                                        reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                        c.bytes.size(), &out, &n),
                  0);
        EXPECT_EQ(std::u16string(out, n), c.want) << c.kind;
        EXPECT_EQ(out[n], 0);
        Mem_free(out);
    }
}

// Glyph names of the font's own that join their parts with "_" read as
// the parts' characters; names that do not all resolve read as the code.
TEST_F(PdfEncodings, LigatureNamesOfPartsReadAsTheirLetters)
{
    PdfNativeFont native{};
    native.encoding = PdfEnc_table;
    ASSERT_EQ(Pdf_Font_glyphNamesNew(&native.glyphNames), 0);
    PdfFontSel sel{};
    sel.native = &native;
    struct Case {
        const char *name;
        std::u16string want;
    } cases[] = {
        {"f_f_i", u"ffi"},     {"T_h", u"Th"}, {"f_uni0416", u"f\u0416"},
        {"f_notaglyph", u"E"}, {"f__i", u"E"}, {"f_", u"E"},
    };
    for (const Case &c : cases) {
        uint16_t code = 0;
        ASSERT_EQ(Pdf_Font_glyphNameToCode(native.glyphNames, c.name, 1, &code), 0);
        native.table[0x45] = code;
        char16_t *out = nullptr;
        uint32_t n = 0;
        const uint8_t byte = 0x45;
        ASSERT_EQ(Pdf_Font_stringText(nullptr, &sel, &byte, 1, &out, &n), 0);
        EXPECT_EQ(std::u16string(out, n), c.want) << c.name;
        Mem_free(out);
    }
    Pdf_Font_glyphNamesFree(native.glyphNames);
}

// ------------------------------------------------------------------ hooks

using PdfCodeHooks = LeakCheckedHeapTest<>;

TEST_F(PdfCodeHooks, HooksRewriteCodesThroughTheirTables)
{
    // A simple font's ToUnicode pairs are keyed by the decoded units.
    std::vector<uint16_t> toUnicode(65536, 0);
    toUnicode[0x41] = 0x3B1; // the document says code 65 is alpha
    toUnicode[0x80] = 0x20AC;
    PdfNativeFont native{};
    native.encoding = PdfEnc_winAnsi;
    PdfCodePairs *pairs = nullptr;
    ASSERT_EQ(Pdf_Font_simpleToUnicodePairs(&native, toUnicode.data(), &pairs), 0);
    ASSERT_EQ(pairs->count, 256u);
    for (uint32_t i = 1; i < pairs->count; i++)
        EXPECT_LE(pairs->pairs[i - 1] >> 16, pairs->pairs[i] >> 16);
    uint16_t run[] = {u'A', 0x20AC, 0x2022, 0x1234};
    Pdf_Font_hookBySortedPairs(pairs, run, 4);
    EXPECT_EQ(std::vector<uint16_t>(run, run + 4),
              (std::vector<uint16_t>{0x3B1, 0x20AC, 0, 0x1234}));
    Pdf_Font_freeCodePairs(pairs);

    // A composite font's pairs: unmapped codes become spaces.
    const uint16_t fontCodes[] = {5, 0, 3};
    std::vector<uint16_t> cmap(65536, 0);
    cmap[2] = u'C'; // CID 3
    cmap[4] = u'E'; // CID 5
    ASSERT_EQ(Pdf_Font_compositeCodePairs(fontCodes, 3, cmap.data(), &pairs), 0);
    uint16_t cids[] = {3, 5, 0, 9};
    Pdf_Font_hookByCountedPairs(pairs, cids, 4);
    EXPECT_EQ(std::vector<uint16_t>(cids, cids + 4), (std::vector<uint16_t>{u'C', u'E', 0, 32}));
    Pdf_Font_freeCodePairs(pairs);
    ASSERT_EQ(Pdf_Font_compositeCodePairs(fontCodes, 3, nullptr, &pairs), 0);
    EXPECT_EQ(pairs, nullptr);

    uint16_t byCMap[] = {3, 5};
    Pdf_Font_hookByCMap(cmap.data(), byCMap, 2);
    EXPECT_EQ(byCMap[0], u'C');
    EXPECT_EQ(byCMap[1], u'E');
}

// ------------------------------------------- documents: fonts and output

// One output node of a page: a property or a run of a text blob.
struct Out {
    bool run;
    bool drawing;   // a drawing-list node
    uint32_t id;    // property id
    uint32_t type;  // property type
    uintptr_t word; // property payload
    uint32_t word2;
    double x, y; // run position in points, y down from the top
    std::u16string text;
    std::u16string reads; // runs: what the run reads as
    int32_t matrix[6];    // a transform's words
    int32_t charSpacing, wordSpacing;
    uint32_t blob; // the blob's number in page order
    uint32_t list; // drawing entries: the list's number in page order
    std::vector<std::pair<int32_t, int32_t>> points; // drawing entries: each element's first point
    DrawPaint paint; // drawing entries: the paint the entry is drawn with
};

// Collects the first point of every element of a path.
int collectPoint(const int32_t *points, void *user, const int32_t *, const int32_t *)
{
    if (points)
        static_cast<std::vector<std::pair<int32_t, int32_t>> *>(user)->emplace_back(points[0],
                                                                                    points[1]);
    return 0;
}

class PdfTextTest : public PdfDocFixture {
  protected:
    void SetUp() override
    {
        PdfDocFixture::SetUp();
        ASSERT_EQ(Edr_App_init(ctx(), 0), 0);
    }
    void TearDown() override
    {
        run([this] { Edr_App_fini(ctx()); });
        PdfDocFixture::TearDown();
    }

    // A file whose object 3 is the resource dictionary and 10, 11, ... the
    // given font dictionaries, named F1, F2, ...; more objects from 20.
    static std::string fontFile(const std::vector<std::string> &fonts,
                                std::map<uint32_t, std::string> more = {},
                                const std::string &resources = "")
    {
        std::string list;
        std::map<uint32_t, std::string> extra = std::move(more);
        for (size_t i = 0; i < fonts.size(); i++) {
            list += " /F" + std::to_string(i + 1) + " " + std::to_string(10 + i) + " 0 R";
            extra[uint32_t(10 + i)] = fonts[i];
        }
        extra[3] = "<< /Font <<" + list + " >> " + resources + " >>";
        return pdfFile(pdfObjects(extra));
    }

    // Runs content on a 200 x 100 page of doc with resources object 3
    // into a fresh document model; *out the page's output. The result.
    int runPage(PdfDoc *doc, const std::string &content, std::vector<Out> *out,
                const std::function<int(PdfInterp *)> &instead = nullptr)
    {
        out->clear();
        Edr_Doc *edr = nullptr;
        Edr_Node *root = nullptr;
        EXPECT_EQ(Edr_Doc_create(ctx(), &edr, &root), 0);
        doc->edrDoc = edr;
        PdfPageAttrs attrs{};
        attrs.mediaBox[2] = attrs.cropBox[2] = 200;
        attrs.mediaBox[3] = attrs.cropBox[3] = 100;
        doc->pageAttrs = &attrs;
        ByteStream *s = nullptr;
        PdfLexer *lx = nullptr;
        PdfInterp *in = nullptr;
        int err = Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(content.data()),
                                        content.size(), &s);
        if (!err)
            err = Pdf_Lex_create(&lx, s);
        if (!err)
            err = Pdf_Interp_create(doc, root, &in);
        if (!err)
            err = instead ? instead(in)
                          : Pdf_Interp_runContent(doc, in, lx, nullptr, nullptr, object(doc, 3));
        Pdf_Interp_destroy(doc, in);
        Pdf_Lex_destroy(lx);
        if (s)
            (void)ByteStream_close(s);
        Pdf_Res_popAll(doc);
        doc->pageAttrs = nullptr;
        uint32_t blobs = 0, lists = 0;
        for (Edr_Node *n = Edr_Node_firstChild(root); n; n = Edr_Node_nextSibling(n)) {
            if (Edr_Node_type(n) == Edr_NodeType_data) {
                const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(n));
                Out o{};
                o.id = p->id;
                o.type = p->type;
                o.word = p->payload;
                o.word2 = p->payload2;
                if (p->type == PropType_ustr)
                    o.text.assign(reinterpret_cast<const char16_t *>(p->payload), p->payload2);
                if (p->type == PropType_matrix)
                    std::memcpy(o.matrix, reinterpret_cast<const void *>(p->payload),
                                sizeof o.matrix);
                out->push_back(o);
            } else if (Edr_Node_type(n) == Edr_NodeType_drawList) {
                Out o{};
                o.drawing = true;
                o.list = ++lists;
                // word: the fill colour of each entry in turn, one Out each.
                Edr_DrawList *list = *static_cast<Edr_DrawList **>(Edr_Node_payloadOrNull(n));
                const int32_t *c = list->words;
                DrawPaint paint = DrawPaint_defaults;
                while (c < list->words + list->count) {
                    Path view{};
                    DrawStyle_readEntry(&c, &view, &paint);
                    o.word = paint.fillColour;
                    o.paint = paint;
                    PathWalkFn walk[16] = {};
                    for (int k = 1; k < 16; k++)
                        walk[k] = collectPoint;
                    o.points.clear();
                    EXPECT_EQ(Path_walkPacked(&view, walk, &o.points), 0);
                    out->push_back(o);
                }
            } else if (Edr_Node_type(n) == Edr_NodeType_blob) {
                const Edr_BlobNode *b =
                    static_cast<const Edr_BlobNode *>(Edr_Node_payloadOrNull(n));
                GlyphRunReader r;
                GlyphRun_readerInit(&r, reinterpret_cast<const uint8_t *>(b + 1), b->length);
                blobs++;
                while (GlyphRun_next(&r) == 0 && r.run) {
                    Out o{};
                    o.run = true;
                    o.x = r.x / kDevicePerPoint;
                    o.y = -r.y / kDevicePerPoint;
                    o.text.assign(r.run, r.runLength);
                    o.reads.assign(r.text, r.textLength);
                    o.charSpacing = r.charSpacing;
                    o.wordSpacing = r.wordSpacing;
                    o.blob = blobs;
                    out->push_back(o);
                }
                GlyphRun_readerFree(&r);
            }
        }
        Pdf_DrawListTable_clear(doc); // its nodes belong to this document model
        doc->edrDoc = nullptr;
        Edr_Doc_release(edr);
        return err;
    }

    static std::vector<Out> runs(const std::vector<Out> &out)
    {
        std::vector<Out> r;
        for (const Out &o : out)
            if (o.run)
                r.push_back(o);
        return r;
    }
    static size_t countProps(const std::vector<Out> &out, uint32_t id)
    {
        size_t n = 0;
        for (const Out &o : out)
            n += !o.run && !o.drawing && o.id == id;
        return n;
    }
};

const std::string kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

TEST_F(PdfTextTest, TextRunsCarryPositionsAndPropertiesOnce)
{
    std::string file = fontFile({kHelvetica});
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    std::vector<Out> out;
                    ASSERT_EQ(runPage(doc, "BT /F1 10 Tf 20 30 Td (AB) Tj (C) Tj ET", &out), 0);
                    std::vector<Out> r = runs(out);
                    ASSERT_EQ(r.size(), 2u);
                    EXPECT_EQ(r[0].text, u"AB");
                    EXPECT_EQ(r[1].text, u"C");
                    EXPECT_NEAR(r[0].x, 20, 0.01);
                    EXPECT_NEAR(r[0].y, 70, 0.01); // y from the top: text positions are negated
                    EXPECT_NEAR(r[1].x, 20 + 2 * 10 * kBoxEm, 0.01);
                    EXPECT_EQ(r[0].blob, r[1].blob);
                    // Colour, size and font once, in this order, before the runs.
                    EXPECT_EQ(countProps(out, 29), 1u);
                    EXPECT_EQ(countProps(out, 38), 1u);
                    EXPECT_EQ(countProps(out, 37), 1u);
                    EXPECT_EQ(countProps(out, 134), 0u);
                    for (const Out &o : out) {
                        if (!o.run && o.id == 37) {
                            EXPECT_EQ(o.text, u"Helvetica");
                        } else if (!o.run && o.id == 38) {
                            EXPECT_EQ(int32_t(o.word), int32_t(10 * 65536 / 72)); // device units
                        }
                    }
                }),
        0);
}

// The rendering modes that paint no glyphs: invisible text (3) and text
// that only adds to the clipping path (7) keep their runs for their text,
// drawn fully transparent; the modes that fill (0, and 4 that also clips)
// draw in the fill colour.
TEST_F(PdfTextTest, RenderingModesThatPaintNothingDrawTransparentRuns)
{
    std::string file = fontFile({kHelvetica});
    struct Case {
        int mode;
        uint32_t alpha;
    } cases[] = {{0, 0xFF}, {3, 0}, {4, 0xFF}, {7, 0}};
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              SCOPED_TRACE(c.mode);
                              std::vector<Out> out;
                              std::string content = "BT /F1 10 Tf 1 0 0 rg " +
                                                    std::to_string(c.mode) + " Tr (A) Tj ET";
                              ASSERT_EQ(runPage(doc, content, &out), 0);
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 1u);
                              EXPECT_EQ(r[0].text, u"A");
                              uint32_t colours = 0;
                              for (const Out &o : out)
                                  if (!o.run && o.id == 29) {
                                      EXPECT_EQ(uint32_t(o.word) >> 24, c.alpha);
                                      EXPECT_EQ(uint32_t(o.word) & 0xFFFFFF, 0x0000FFu);
                                      colours++;
                                  }
                              EXPECT_EQ(colours, 1u);
                          }
                      }),
              0);
}

TEST_F(PdfTextTest, ShowingAdvancesByWidthsAdjustmentsAndScaling)
{
    std::string file = fontFile({kHelvetica});
    const double a = 10 * kBoxEm; // one glyph at 10 points
    struct Case {
        const char *content;
        std::vector<double> xs; // run positions
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf [(A) -500 (B)] TJ ET",
         {0, a + 5},
         "the number after a string adjusts it once"},
        {"BT /F1 10 Tf [-1000 (A)] TJ ET", {10}, "a number alone moves by size x Th"},
        {"BT /F1 10 Tf [(A) 1000] TJ (B) Tj ET", {0, a - 10}, "a positive adjustment moves back"},
        {"BT /F1 10 Tf 50 Tz (A) Tj (B) Tj ET", {0, a / 2}, "Tz 50 halves the advance"},
        {"BT /F1 10 Tf (A) Tj 3 Tr (B) Tj 0 Tr (C) Tj ET",
         {0, a, 2 * a},
         "invisible text advances and keeps its run for its text"},
        {"BT /F1 10 Tf 2 Tc (AB) Tj (C) Tj ET", {0, 2 * a + 4}, "Tc after every glyph"},
        {"BT /F1 10 Tf 3 Tw (A B) Tj (C) Tj ET", {0, 3 * a + 3}, "Tw after a space"},
        {"BT /F1 10 Tf 2 0 0 2 10 0 Tm (A) Tj (B) Tj ET",
         {10, 10 + 2 * a},
         "the text matrix scales advances"},
        {"BT /F1 10 Tf () Tj (A) Tj ET", {0}, "an empty string shows nothing"},
        {"BT /F1 10 Tf (A) Tj 1 0 0 1 0 0 cm (B) Tj ET", {0, a}, "cm inside a text object"},
        {"BT /F1 10 Tf (A) Tj /Sh0 sh (B) Tj ET", {0, a}, "a shading inside a text object"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), c.xs.size()) << c.why;
                              for (size_t i = 0; i < r.size(); i++)
                                  EXPECT_NEAR(r[i].x, c.xs[i], 0.02) << c.why << " run " << i;
                          }
                      }),
              0);
}

// An encoding dictionary over a program that brings its own encoding: a
// base encoding it names replaces the program's codes (code 0xE3 is
// "atilde" under WinAnsi where the program's standard table says
// "ordfeminine"); the program's codes stay where the base has none, and
// without a named base the program's table is the start.
TEST_F(PdfTextTest, ANamedBaseEncodingReplacesTheProgramsOwn)
{
    struct Case {
        const char *encoding;
        uint16_t e3, c01, c27;
    } cases[] = {
        {"<< /BaseEncoding /WinAnsiEncoding >>", 0xE3, 0x41, 0x27},
        {"<< /BaseEncoding /WinAnsiEncoding /Differences [39 /quoteright] >>", 0xE3, 0x41, 0x2019},
        {"<< /Differences [65 /B] >>", 0xAA, 0x41, 0x2019},
        {"<< /BaseEncoding /Unheard >>", 0xAA, 0x41, 0x2019},
    };
    std::map<uint32_t, std::string> objects;
    for (uint32_t i = 0; i < std::size(cases); i++)
        objects[10 + i] = cases[i].encoding;
    std::string file = pdfFile(pdfObjects(objects));
    PdfNativeFont standard{};
    standard.encoding = PdfEnc_standard;
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (uint32_t i = 0; i < std::size(cases); i++) {
                              const Case &c = cases[i];
                              SCOPED_TRACE(c.encoding);
                              // A program whose own table is the standard
                              // encoding, with code 1 for "A" besides.
                              PdfNativeFont native{};
                              native.encoding = PdfEnc_table;
                              for (uint32_t k = 0; k < 256; k++)
                                  native.table[k] = Pdf_Font_codeToUnicode(&standard, k);
                              native.table[1] = 0x41;
                              ASSERT_EQ(Pdf_Font_buildEncoding(doc, object(doc, 10 + i), 1, "Prog",
                                                               &native),
                                        0);
                              EXPECT_EQ(native.table[0xE3], c.e3);
                              EXPECT_EQ(native.table[1], c.c01);
                              EXPECT_EQ(native.table[0x27], c.c27);
                          }
                      }),
              0);
}

// A "TJ" adjustment is in thousandths of the font size in force: a font
// set by "gs" in the middle of a text object changes it as "Tf" does.
TEST_F(PdfTextTest, AdjustmentsFollowTheFontSizeSetByAGraphicsState)
{
    std::string file = fontFile({kHelvetica}, {}, "/ExtGState << /G1 << /Font [10 0 R 20] >> >>");
    const double a = 10 * kBoxEm; // one glyph at 10 points
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          std::vector<Out> out;
                          ASSERT_EQ(runPage(doc,
                                            "BT /F1 10 Tf [(A) -1000 (B)] TJ /G1 gs "
                                            "[(A) -1000 (B)] TJ ET",
                                            &out),
                                    0);
                          std::vector<Out> r = runs(out);
                          ASSERT_EQ(r.size(), 4u);
                          EXPECT_NEAR(r[1].x, a + 10, 0.02);
                          EXPECT_NEAR(r[2].x, 2 * a + 10, 0.02);
                          // A at 20 points, then 1000 thousandths of 20.
                          EXPECT_NEAR(r[3].x, 2 * a + 10 + 2 * a + 20, 0.02);
                      }),
              0);
}

TEST_F(PdfTextTest, LinesRiseAndTheDoubleQuoteOperator)
{
    std::string file = fontFile({kHelvetica});
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    std::vector<Out> out;
                    ASSERT_EQ(
                        runPage(doc,
                                "BT /F1 10 Tf 12 TL 10 80 Td (A) Tj T* (B) Tj 5 -20 TD (C) Tj "
                                "(D) ' 5 Ts (E) Tj ET",
                                &out),
                        0);
                    std::vector<Out> r = runs(out);
                    ASSERT_EQ(r.size(), 5u);
                    EXPECT_NEAR(r[1].y, 100 - 68, 0.02); // T* by TL
                    EXPECT_NEAR(r[2].x, 15, 0.02);       // TD from the line start
                    EXPECT_NEAR(r[2].y, 100 - 48, 0.02);
                    EXPECT_NEAR(r[3].y, 100 - 28, 0.02);     // TD set TL to 20
                    EXPECT_NEAR(r[4].y, 100 - 28 - 5, 0.02); // the rise lifts
                    // " sets Tw and Tc, then moves to the next line.
                    ASSERT_EQ(runPage(doc, "BT /F1 10 Tf 10 TL 0 50 Td 1 2 (AB) \" ET", &out), 0);
                    r = runs(out);
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_NEAR(r[0].y, 60, 0.02);
                    EXPECT_EQ(r[0].wordSpacing, int32_t(1 * 65536 / 72.0f));
                    EXPECT_EQ(r[0].charSpacing, int32_t(2 * 65536 / 72.0f));
                }),
        0);
}

TEST(PdfTextWords, GapsBetweenRunsGiveSpacesAndBaselineMovesGiveLines)
{
    // The last run ended at (100, 100) on a level baseline at 10 points,
    // its text ending in "e".
    PdfTextPen pen{100, 100, 1, 0, 10, 1, u'e'};
    struct Case {
        float x, y, size;
        char16_t first, last;
        char16_t want;
        const char *why;
    } cases[] = {
        {100.5f, 100, 10, 'a', 'e', 0, "a kern's gap keeps the word whole"},
        {103, 100, 10, 'a', 'e', ' ', "a third of the size apart: a word space"},
        {103, 100, 10, ' ', 'e', 0, "the text's own space stands"},
        {103, 100, 10, 'a', ' ', 0, "the last run's own space stands"},
        {100, 97, 7, 'a', 'e', 0, "a superscript stays on the line"},
        {20, 88, 10, 'a', 'e', '\n', "a new baseline: a line break"},
        {20, 100, 10, 'a', 'e', ' ', "a jump back along the line parts words"},
        {99, 100, 10, 'a', 'e', 0, "an overlap of less than the size runs on"},
        {101.1f, 100, 10, 'O', 'R', ' ', "letters 0.11 em apart: a headline's word space"},
        {101.1f, 100, 10, '1', '.', ' ', "after a numbered item's full stop"},
        {101.1f, 100, 10, 0x3042, 0x3044, 0, "kana tracked 0.11 em apart run on"},
        {101.1f, 100, 10, 'a', 0x3044, 0, "a kana before a letter keeps the wider gap"},
        {101.1f, 100, 10, 0xFE8E, 0xFE91, 0, "Arabic forms placed apart run on"},
        {101.3f, 100, 10, 0x3042, 0x3044, ' ', "kana 0.13 em apart: a word space"},
        {100.9f, 100, 10, 'O', 'R', 0, "letters 0.09 em apart run on"},
    };
    for (const Case &c : cases) {
        pen.last = c.last;
        EXPECT_EQ(Pdf_Text_separator(&pen, c.x, c.y, c.size, c.first), c.want) << c.why;
    }
    // The spacing that moved the pen on after the last glyph counts in the
    // gap: the glyph ended 2 points before the pen, or 8 after it.
    pen.last = u'e';
    pen.trail = 2;
    EXPECT_EQ(Pdf_Text_separator(&pen, 100, 100, 10, 'a'), u' ') << "spaced by 0.2 em";
    EXPECT_EQ(Pdf_Text_separator(&pen, 99, 100, 10, 'a'), 0) << "spaced, then moved back";
    pen.trail = -8;
    EXPECT_EQ(Pdf_Text_separator(&pen, 105, 100, 10, 'a'), 0) << "tightened: overlapping";
    EXPECT_EQ(Pdf_Text_separator(&pen, 98, 100, 10, 'a'), 0)
        << "the jump back counts from the pen, not from the tightened glyph";
    EXPECT_EQ(Pdf_Text_separator(&pen, 89, 100, 10, 'a'), u' ');
    // A baseline that runs up the page: moving along it is a gap, across a line.
    PdfTextPen up{100, 100, 0, 1, 10, 1, u'e'};
    EXPECT_EQ(Pdf_Text_separator(&up, 100, 103, 10, 'a'), u' ');
    EXPECT_EQ(Pdf_Text_separator(&up, 88, 100, 10, 'a'), u'\n');
    PdfTextPen none{};
    EXPECT_EQ(Pdf_Text_separator(&none, 300, 300, 10, 'a'), 0) << "the page's first run";
    EXPECT_EQ(Pdf_Text_separator(nullptr, 300, 300, 10, 'a'), 0);
}

TEST_F(PdfTextTest, RunsReadWithTheSpacesAndLineBreaksTheirPlacesGive)
{
    std::string file = fontFile({kHelvetica});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          std::vector<Out> out;
                          ASSERT_EQ(runPage(doc,
                                            "BT /F1 10 Tf 12 TL 20 80 Td "
                                            "[(trace)-333(trees)-250(are)-250(kern)-30(ed)] TJ "
                                            "T* (next) Tj (line) ' ET "
                                            "BT /F1 10 Tf 400 80 Td (far) Tj ET",
                                            &out),
                                    0);
                          std::vector<Out> r = runs(out);
                          ASSERT_EQ(r.size(), 8u);
                          std::u16string all;
                          for (const Out &o : r)
                              all += o.reads;
                          EXPECT_EQ(all, u"trace trees are kerned\nnext\nline\nfar");
                          EXPECT_EQ(r[0].reads, u"trace");
                          EXPECT_EQ(r[1].text, u"trees") << "the codes drawn are untouched";
                          EXPECT_EQ(r[1].reads, u" trees");
                          EXPECT_NEAR(r[2].x, r[1].x + (5 * kBoxEm + 0.25) * 10, 0.02)
                              << "an adjustment after a string still moves the pen";
                          // A string with its own spaces and one placed right after
                          // another read as they are.
                          ASSERT_EQ(runPage(doc, "BT /F1 10 Tf 20 80 Td (a b ) Tj (c) Tj (d) Tj ET",
                                            &out),
                                    0);
                          r = runs(out);
                          ASSERT_EQ(r.size(), 3u);
                          EXPECT_EQ(r[1].reads, u"c");
                          EXPECT_EQ(r[2].reads, u"d");
                      }),
              0);
}

// Glyphs that character spacing (or word spacing) sets apart inside one
// string part words as runs set as far apart do: the gap after a glyph is
// the spacing it moves by besides its advance, and a run's text ends at
// its last glyph's advance, the spacing after it counting as the gap to
// the next run. The codes drawn are untouched.
TEST_F(PdfTextTest, SpacingInsideAStringPartsWordsAsGapsBetweenRunsDo)
{
    std::string file = fontFile({kHelvetica});
    struct Case {
        const char *content;
        std::u16string reads, drawn;
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf 0.5 Tc (ab) Tj ET", u"ab", u"ab", "0.05 em of tracking runs on"},
        {"BT /F1 10 Tf 2 Tc (ab) Tj ET", u"a b", u"ab", "0.2 em apart: a word space"},
        {"BT /F1 10 Tf 2 Tc (a b) Tj ET", u"a b", u"a b", "the string's own space stands alone"},
        {"BT /F1 10 Tf 20 Tz 2 Tc (ab) Tj ET", u"ab", u"ab", "the spacing is scaled by Tz"},
        {"BT /F1 10 Tf 2 0 0 1 0 0 Tm 1.5 Tc (ab) Tj ET", u"a b", u"ab",
         "the spacing is scaled by the text matrix"},
        {"BT /F1 10 Tf -0.5 Tc (PART) Tj 2 Tc (SS) Tj -0.5 Tc [200 (OLUTION)] TJ ET",
         u"PARTS SOLUTION", u"PARTSSOLUTION",
         "a headline's word space set as spacing inside a string"},
        {"BT /F1 10 Tf 2 Tc (ab) Tj 0 Tc (cd) Tj ET", u"a b cd", u"abcd",
         "the spacing after a run's last glyph parts it from the next run"},
        {"BT /F1 10 Tf -2 Tc (ab) Tj 0 Tc (cd) Tj ET", u"abcd", u"abcd",
         "a run tightened by negative spacing runs on into the next"},
        {"BT /F1 10 Tf -9 Tc [(ab) 150 (cd)] TJ ET", u"abcd", u"abcd",
         "glyphs tightened past their advance and kerned back are not words"},
        {"BT /F1 10 Tf 3 Tw (a b) Tj ( c) Tj ET", u"a b c", u"a b c",
         "word spacing after a space adds no space"},
        {"BT /F1 10 Tf 3 Tw (ab) Tj ET", u"ab", u"ab",
         "word spacing moves the pen only after a space"},
        {"BT /F1 10 Tf 1 Tc (ab) Tj ET", u"ab", u"ab", "0.1 em between letters still runs on"},
        {"BT /F1 10 Tf 1.1 Tc (ab) Tj ET", u"a b", u"ab", "just over 0.1 em parts letters"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::u16string all, drawn;
                              for (const Out &o : runs(out)) {
                                  all += o.reads;
                                  drawn += o.text;
                              }
                              EXPECT_EQ(all, c.reads) << c.why;
                              EXPECT_EQ(drawn, c.drawn) << c.why;
                          }
                      }),
              0);
}

// Text operators met outside a text object still show their text, from
// the text matrix the last text object left (the unit matrix before the
// first); inside one they work as ever.
TEST_F(PdfTextTest, TextShownOutsideATextObjectIsKept)
{
    struct Case {
        const char *content;
        std::u16string reads;
        float x, y; // the first run's pen, points from the top left
    };
    const Case cases[] = {
        {"BT /F1 10 Tf 20 80 Td (a) Tj ET", u"a", 20, 20},
        {"/F1 10 Tf 20 80 Td (a) Tj", u"a", 20, 20},
        {"/F1 1 Tf 10 0 0 10 20 80 Tm [(a)] TJ q Q 10 0 0 10 60 80 Tm [(b)] TJ", u"a b", 20, 20},
        {"BT /F1 10 Tf 12 TL 20 80 Td (a) Tj ET T* (b) Tj 0 -12 Td (c) Tj", u"a\nb\nc", 20, 20},
        {"/F1 10 Tf 12 TL 20 92 Td (a) ' 1 0 (b) \"", u"a\nb", 20, 20},
    };
    std::string file = fontFile({kHelvetica});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          std::vector<Out> out;
                          for (const Case &c : cases) {
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.content;
                              std::vector<Out> r = runs(out);
                              std::u16string all;
                              for (const Out &o : r)
                                  all += o.reads;
                              EXPECT_EQ(all, c.reads) << c.content;
                              ASSERT_FALSE(r.empty()) << c.content;
                              EXPECT_NEAR(r[0].x, c.x, 0.02) << c.content;
                              EXPECT_NEAR(r[0].y, c.y, 0.02) << c.content;
                          }
                      }),
              0);
}

// Text shown outside a text object after a restore, or at the start of a
// form with a matrix, is placed by the matrix then in force: the caches
// of the text placement built under another matrix are not used again.
TEST_F(PdfTextTest, TextAfterARestoreOrInAFormIsPlacedByTheMatrixInForce)
{
    const std::string content = "(b) Tj";
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] "
                             "/Matrix [1 0 0 1 0 -30] /Length " +
                             std::to_string(content.size()) + " >>\nstream\n" + content +
                             "\nendstream";
    std::string file = fontFile({kHelvetica}, {{20, form}}, "/XObject << /Fm 20 0 R >>");
    struct Case {
        const char *content;
        double y; // where the run reading "b" starts, points from the top
    } cases[] = {
        {"/F1 10 Tf 1 0 0 1 20 80 Tm q 1 0 0 1 0 -30 cm (a) Tj Q (b) Tj", 20},
        {"/F1 10 Tf 1 0 0 1 20 80 Tm q 1 0 0 1 0 -30 cm (a) Tj Q q Q (b) Tj", 20},
        {"/F1 10 Tf 1 0 0 1 20 80 Tm (a) Tj /Fm Do", 50},
        {"/F1 10 Tf 1 0 0 1 20 80 Tm q 1 0 0 1 0 -30 cm (a) Tj /Fm Do", 80},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.content;
                              const Out *b = nullptr;
                              const std::vector<Out> shown = runs(out);
                              for (const Out &o : shown)
                                  if (o.text.find(u'b') != std::u16string::npos)
                                      b = &o;
                              ASSERT_NE(b, nullptr) << c.content;
                              EXPECT_EQ(b->text, u"b") << c.content;
                              EXPECT_NEAR(b->y, c.y, 0.05) << c.content;
                          }
                      }),
              0);
}

TEST_F(PdfTextTest, TransformsFontSwitchesAndErrors)
{
    std::string file =
        fontFile({kHelvetica, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"});
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    std::vector<Out> out;
                    // Rotated text carries a transform with the size in it.
                    ASSERT_EQ(runPage(doc, "BT /F1 10 Tf 0 1 -1 0 50 50 Tm (A) Tj ET", &out), 0);
                    ASSERT_EQ(countProps(out, 134), 1u);
                    for (const Out &o : out) {
                        if (!o.run && o.id == 134) {
                            const int32_t *m = o.matrix;
                            EXPECT_EQ(m[0], 0);
                            EXPECT_EQ(m[1], int32_t(10 * 65536.0f / 72));
                            EXPECT_EQ(m[2], -int32_t(10 * 65536.0f / 72));
                            EXPECT_EQ(m[3], 0);
                        } else if (!o.run && o.id == 38) {
                            EXPECT_EQ(o.word, 65536u);
                        }
                    }
                    // Switching fonts emits a name at every switch, a
                    // style word only when it changes.
                    ASSERT_EQ(
                        runPage(doc,
                                "BT /F1 10 Tf (A) Tj /F2 10 Tf (B) Tj /F3 10 Tf (C) Tj /F1 10 Tf "
                                "(D) Tj ET",
                                &out),
                        0);
                    EXPECT_EQ(countProps(out, 37), 4u);
                    EXPECT_EQ(countProps(out, 43), 2u); // bold on, bold off
                    EXPECT_EQ(runs(out).size(), 4u);
                    struct Bad {
                        const char *content;
                        int result;
                    } bad[] = {
                        {"BT /F9 10 Tf ET", Res_pdfSyntax},
                        {"BT /F1 10 Tf [(A) /N (B)] TJ ET", Res_pdfBadTextArray},
                        // Two operands: nothing is reordered and the pops fail.
                        {"BT /F1 10 Tf 1 (A) \" ET", Res_pdfOperandsLeft},
                        {"BT /F1 10 Tf (A) (B) Tj ET", Res_pdfOperandsLeft},
                    };
                    for (const Bad &b : bad)
                        EXPECT_EQ(runPage(doc, b.content, &out), b.result) << b.content;
                    // A TJ error ends the array: what came before it shows.
                    (void)runPage(doc, "BT /F1 10 Tf [(A) /N (B)] TJ ET", &out);
                    EXPECT_EQ(runs(out).size(), 1u);
                }),
        0);
}

// What runs read as, in order of authority: the font's ToUnicode map, the
// names of its encoding, its character collection, and last the code
// itself (a control code reads as nothing); the codes that draw stay as
// the encoding gives them.
TEST_F(PdfTextTest, RunsReadAsTheirFontsMapsThenNamesThenTheirCodes)
{
    const std::string map = "/CIDInit /ProcSet findresource begin begincmap\n"
                            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                            "4 beginbfchar <0041> <0058> <0007> <006600660069> <0060> <0000> "
                            "<0009> <D855DD5B> endbfchar\n"
                            "1 beginbfrange <0010> <0012> <0061> endbfrange endcmap end\n";
    const std::string simpleMap =
        "begincmap 3 beginbfchar <41> <0058> <01> <0000> <02> <D855DD5B> endbfchar endcmap";
    const std::string wideMap =
        "begincmap 2 beginbfchar <0041> <0058> <0043> <FB01> endbfchar endcmap";
    const std::string narrowMap = "begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
                                  "1 beginbfrange <42> <5F> <0061> endbfrange endcmap";
    std::string file = fontFile(
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
         "/ToUnicode 20 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 "
         "/uni0416 /Zhecyrillic "
         "/g7 /u1F600] >> >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [21 "
         "0 R] "
         "/ToUnicode 22 0 R >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [21 "
         "0 R] >>",
         "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding "
         "/ToUnicode 23 0 R >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UTF16-H "
         "/DescendantFonts [21 0 R] >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [21 "
         "0 R] /ToUnicode /Identity-H >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [21 "
         "0 R] /ToUnicode 24 0 R >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {{20, "<< /Length " + std::to_string(simpleMap.size()) + " >>\nstream\n" + simpleMap +
                  "\nendstream"},
         {21, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry "
              "(Adobe) "
              "/Ordering (Identity) /Supplement 0 >> >>"},
         {22, "<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map + "\nendstream"},
         {23, "<< /Length " + std::to_string(wideMap.size()) + " >>\nstream\n" + wideMap +
                  "\nendstream"},
         {24, "<< /Length " + std::to_string(narrowMap.size()) + " >>\nstream\n" + narrowMap +
                  "\nendstream"}});
    struct Case {
        const char *content;
        std::u16string codes, reads;
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf (AB) Tj ET", u"AB", u"XB",
         "a substitute draws what its encoding says; the map says what it reads as"},
        {"BT /F2 10 Tf <010203> Tj ET", u"\u0416\u0416\u0003", u"\u0416\u0416",
         "a name that spells its character counts; one that says nothing reads as its code, "
         "here a control code that reads as nothing"},
        {"BT /F3 10 Tf <004100070011000501350080> Tj ET", u"", u"Xffib\u0135\u20AC",
         "codes of a composite font: single, ligature, range, then the code, a control as "
         "nothing"},
        {"BT /F4 10 Tf <0041> Tj ET", u"", u"A",
         "identity codes of a font the file does not hold, with nothing that says what they "
         "read as, are the characters' values"},
        {"BT /F4 10 Tf <D83DDE000001> Tj ET", u"", u"\U0001F600",
         "a surrogate pair of such codes is one character; a control code reads as nothing"},
        {"BT /F5 10 Tf <00410042> Tj ET", u"", u"XB",
         "the zero byte of a code a simple font's map gives two bytes reads as nothing"},
        {"BT /F5 10 Tf <0043> Tj ET", u"", u"fi", "a ligature reads as its letters"},
        {"BT /F2 10 Tf <04> Tj ET", u"", u"\U0001F600",
         "a glyph name beyond the 16-bit range reads as its surrogate pair"},
        {"BT /F2 10 Tf <2005> Tj ET", u"", u" ",
         "the space's code that nothing maps still reads as a space"},
        {"BT /F6 10 Tf <00540068D842DFB7> Tj ET", u"", u"Th\U00020BB7",
         "a UTF-16 CMap the engine lacks: its codes are the characters"},
        {"BT /F7 10 Tf <005601590001> Tj ET", u"", u"V\u0159",
         "a ToUnicode naming an identity CMap: the codes are the characters, controls nothing"},
        {"BT /F8 10 Tf <00420043> Tj ET", u"", u"ab",
         "two-byte codes that a map gives in one byte read through it"},
        {"BT /F3 10 Tf <0060D800> Tj ET", u"", u"",
         "a code the map gives only zeros reads as nothing, and so does an unmapped one that "
         "is no character"},
        {"BT /F1 10 Tf <0141> Tj ET", u"", u"X",
         "a simple font's code that the map empties and the encoding leaves a control reads as "
         "nothing"},
        {"BT /F3 10 Tf <0009> Tj ET", u"", u"\U0002555B",
         "a character a composite font's map gives beyond the 16-bit range (a surrogate pair) "
         "reads as that character"},
        {"BT /F1 10 Tf <02> Tj ET", u"", u"\U0002555B",
         "and so does one a simple font's map gives"},
        {"BT /F9 10 Tf <9597818D> Tj ET", u"", u"\u2022\u2014\u2022\u2022",
         "codes the standard encoding leaves to themselves in the control range read as the "
         "Windows Latin characters, the ones it leaves unused as the bullet they show"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 1u) << c.why;
                              if (!c.codes.empty()) {
                                  EXPECT_EQ(r[0].text, c.codes) << c.why;
                              }
                              EXPECT_EQ(r[0].reads, c.reads) << c.why;
                          }
                      }),
              0);
}

// The characters of collection CIDs that the 16-bit tables leave out: by
// the Ordering's prefix, the ones beyond U+FFFF, and
// none for CIDs the table has or that nothing maps.
TEST(PdfCollectionText, CidsTheSixteenBitTablesLeaveOutReadAsTheirCharacters)
{
    struct Case {
        const char *ordering;
        uint32_t cid, text;
        const char *why;
    } cases[] = {
        {"Japan1", 13706, 0x20BB7, "beyond U+FFFF"},
        {"Japan1", 9780, 0, "a character the 16-bit table holds"},
        {"Japan1", 7665, 0, "an ideograph the 16-bit table holds"},
        {"CNS1", 19156, 0, "the last CIDs, in the 16-bit table"},
        {"CNS1", 14000, 0x200CC, "beyond U+FFFF"},
        {"GB1", 34, 0, "a letter the 16-bit table has"},
        {"Japan1", 0xFFF0, 0, "a CID nothing maps"},
        {"Japan1", 0x10000 + 13706, 0, "not a CID"},
        {"Korea1", 34, 0, "the 16-bit table has every character"},
        {"Identity", 13706, 0, "not a collection"},
        {nullptr, 13706, 0, "no ordering"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pdf_Font_collectionText(Pdf_Font_collectionOf(c.ordering), c.cid), c.text)
            << c.why;
    EXPECT_EQ(Pdf_Font_collectionOf("Japan2"), Pdf_Font_collectionOf("Japan1"));
    EXPECT_EQ(Pdf_Font_collectionText(PdfFont_collectionCount + 1, 13706), 0u);
    // Every table is sorted by CID, so that the search finds each entry.
    for (const PdfCidTextTable &t : Pdf_cidTextTables)
        for (uint32_t i = 1; i < t.count; i++)
            ASSERT_LT(t.pairs[i - 1].cid, t.pairs[i].cid) << t.ordering;
}

// Big-endian 16- and 32-bit fields of the font programs built below.
std::string be16(uint32_t v)
{
    return std::string{char(v >> 8), char(v)};
}
std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// A program whose only table is 'cmap' with the given subtables
// {platform, encoding, bytes}.
std::string programWithCmap(const std::vector<std::tuple<int, int, std::string>> &subtables)
{
    std::string cmap = be16(0) + be16(uint32_t(subtables.size()));
    uint32_t at = 4 + 8 * uint32_t(subtables.size());
    std::string bodies;
    for (const auto &t : subtables) {
        cmap += be16(uint32_t(std::get<0>(t))) + be16(uint32_t(std::get<1>(t))) + be32(at);
        at += uint32_t(std::get<2>(t).size());
        bodies += std::get<2>(t);
    }
    cmap += bodies;
    return be32(0x10000) + be16(1) + be16(16) + be16(0) + be16(0) + "cmap" + be32(0) + be32(28) +
           be32(uint32_t(cmap.size())) + cmap;
}

// Characters beyond the 16-bit range come from a format 12 table; a
// private-use character gives way to a real one for the same glyph.
TEST_F(PdfEncodings, ProgramFormat12CharactersBeyondTheBasicPlane)
{
    // Format 4: 'A' (0x41) and U+E000 to glyphs 3 and 4.
    std::string f4 = be16(4) + be16(40) + be16(0) + be16(6) + be16(4) + be16(1) + be16(2) +
                     be16(0x41) + be16(0xE000) + be16(0xFFFF) + be16(0) + be16(0x41) +
                     be16(0xE000) + be16(0xFFFF) + be16(uint32_t(3 - 0x41) & 0xFFFF) +
                     be16(uint32_t(4 - 0xE000) & 0xFFFF) + be16(1) + be16(0) + be16(0) + be16(0);
    // Format 12: U+1F600..U+1F601 to glyphs 5 and 6, U+1F4A9 to glyph 4.
    std::string f12 = be16(12) + be16(0) + be32(16 + 24) + be32(0) + be32(2) + be32(0x1F600) +
                      be32(0x1F601) + be32(5) + be32(0x1F4A9) + be32(0x1F4A9) + be32(4);
    std::string font = programWithCmap({{3, 1, f4}, {3, 10, f12}});
    const auto *bytes = reinterpret_cast<const uint8_t *>(font.data());
    uint32_t *text = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Pdf_Font_programCidText(bytes, font.size(), nullptr, 0, &text, &count), 0);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(count, 7u);
    EXPECT_EQ(text[3], 0x41u);
    EXPECT_EQ(text[4], 0x1F4A9u); // the private U+E000 gives way
    EXPECT_EQ(text[5], 0x1F600u);
    EXPECT_EQ(text[6], 0x1F601u);
    Mem_free(text);
    // Through a CID-to-glyph map: CID 0 is glyph 6, CID 1 glyph 3.
    const uint8_t cidToGid[] = {0, 6, 0, 3};
    ASSERT_EQ(Pdf_Font_programCidText(bytes, font.size(), cidToGid, 4, &text, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(text[0], 0x1F601u);
    EXPECT_EQ(text[1], 0x41u);
    Mem_free(text);
}

// Glyphs the character map does not reach read as their 'post' names
// spell them: the presentation forms and suffixed forms shaping puts in
// (an Arabic subset's), not their glyph numbers. The map's own characters
// stay; a private-use character gives way to a name; a name that spells a
// private-use character, none or an unknown name adds nothing.
TEST_F(PdfEncodings, GlyphsTheMapDoesNotReachReadAsTheirNames)
{
    // Format 4: U+0633 to glyph 1, U+E000 to glyph 6.
    std::string f4 = be16(4) + be16(40) + be16(0) + be16(6) + be16(4) + be16(1) + be16(2) +
                     be16(0x633) + be16(0xE000) + be16(0xFFFF) + be16(0) + be16(0x633) +
                     be16(0xE000) + be16(0xFFFF) + be16(uint32_t(1 - 0x633) & 0xFFFF) +
                     be16(uint32_t(6 - 0xE000) & 0xFFFF) + be16(1) + be16(0) + be16(0) + be16(0);
    std::string cmap = be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + f4;
    // Glyphs 0-7: .notdef (standard 0), "seen" (glyph 1, which the map
    // reaches), "uniFEB3", "uni0644.medi", "Alpha", "xyzzy", "uni0627"
    // (glyph 6, reached as U+E000), "uniE001".
    const std::vector<std::string> custom = {"seen",  "uniFEB3", "uni0644.medi", "Alpha",
                                             "xyzzy", "uni0627", "uniE001"};
    std::string post = be32(0x20000) + std::string(28, '\0') + be16(8) + be16(0);
    for (uint32_t i = 0; i < custom.size(); i++)
        post += be16(258 + i);
    for (const std::string &n : custom)
        post += char(n.size()) + n;
    std::string maxp = be32(0x5000) + be16(8);
    std::vector<std::pair<std::string, std::string>> tables = {
        {"cmap", cmap}, {"maxp", maxp}, {"post", post}};
    std::string font = be32(0x10000) + be16(uint32_t(tables.size())) + be16(0) + be16(0) + be16(0);
    uint32_t at = 12 + 16 * uint32_t(tables.size());
    std::string bodies;
    for (const auto &t : tables) {
        font += t.first + be32(0) + be32(at) + be32(uint32_t(t.second.size()));
        std::string body = t.second + std::string((4 - t.second.size() % 4) % 4, '\0');
        at += uint32_t(body.size());
        bodies += body;
    }
    font += bodies;
    const auto *bytes = reinterpret_cast<const uint8_t *>(font.data());
    uint32_t *text = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Pdf_Font_programCidText(bytes, font.size(), nullptr, 0, &text, &count), 0);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(count, 7u);
    const uint32_t want[7] = {0, 0x633, 0xFEB3, 0x644, 0x391, 0, 0x627};
    for (uint32_t g = 0; g < 7; g++)
        EXPECT_EQ(text[g], want[g]) << "glyph " << g;
    Mem_free(text);
    // Through a CID-to-glyph map: CID 0 is glyph 3, CID 1 glyph 2.
    const uint8_t cidToGid[] = {0, 3, 0, 2};
    ASSERT_EQ(Pdf_Font_programCidText(bytes, font.size(), cidToGid, 4, &text, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(text[0], 0x644u);
    EXPECT_EQ(text[1], 0xFEB3u);
    Mem_free(text);
}

// A program embedded as a collection reads as its first face: the face's
// character map says what its glyphs read as.
TEST_F(PdfEncodings, ProgramCollectionReadsAsItsFirstFace)
{
    // Format 4: 'A' (0x41) to glyph 3.
    std::string f4 = be16(4) + be16(32) + be16(0) + be16(4) + be16(2) + be16(1) + be16(0) +
                     be16(0x41) + be16(0xFFFF) + be16(0) + be16(0x41) + be16(0xFFFF) +
                     be16(uint32_t(3 - 0x41) & 0xFFFF) + be16(1) + be16(0) + be16(0);
    std::string face = programWithCmap({{3, 1, f4}});
    // The one table record's offset moves with the 16 bytes of the header.
    face.replace(20, 4, be32(28 + 16));
    std::string collection = "ttcf" + be32(0x10000) + be32(1) + be32(16) + face;
    const auto *bytes = reinterpret_cast<const uint8_t *>(collection.data());
    EXPECT_TRUE(Pdf_Font_programHasUnicodeMap(bytes, collection.size()));
    uint32_t *text = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Pdf_Font_programCidText(bytes, collection.size(), nullptr, 0, &text, &count), 0);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(text[3], 0x41u);
    Mem_free(text);
    // A header whose face lies beyond the data has no map.
    EXPECT_FALSE(Pdf_Font_programHasUnicodeMap(bytes, 20));
}

TEST_F(PdfTextTest, TextAndPathsKeepThePaintingOrder)
{
    std::string file = fontFile({kHelvetica});
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    std::vector<Out> out;
                    ASSERT_EQ(
                        runPage(doc,
                                "BT /F1 10 Tf (A) Tj ET 0 0 10 10 re f BT (B) Tj ET 5 5 m 9 9 l S",
                                &out),
                        0);
                    std::string order;
                    for (const Out &o : out)
                        if (o.run || o.drawing)
                            order += o.run ? char(o.text[0]) : '#';
                    // A path painted after text lies above it.
                    EXPECT_EQ(order, "A#B#");
                }),
        0);
}

// Every painted path carries the paint the graphics state gives it: the
// colours of what is filled and stroked, the fill rule, and the pen in
// device units (the width and miter length scaled by the matrix, a zero
// product counting as one, so that a zero width is a one-unit hairline),
// with its join and caps as flags; "gs" sets the line parameters as the
// operators do, and a bad cap or join in it ends the content.
TEST_F(PdfTextTest, PaintedPathsCarryTheirColoursRuleAndPen)
{
    std::string file =
        fontFile({}, {},
                 "/ExtGState << /GS1 << /LW 3 /LC 2 /LJ 2 /ML 5 /Unknown 7 >> /Cap << /LC 3 >> "
                 "/Join << /LJ 5 >> /Empty << >> >>");
    // One unit of user space on the page: 65536/72 device units.
    const double k = 65536.0 / 72.0;
    auto units = [&](double w) { return int32_t(w * k + 0.5); };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          struct Case {
                              const char *content;
                              uint32_t fill, stroke, rule, flags;
                              int32_t width, miter; // -1: not carried by the entry
                          } cases[] = {
                              // A zero width is a hairline one unit wide.
                              {"0 w 0 G 0 0 m 10 0 l S", 0, 0xFF000000u, 0, 1, 1, 10},
                              {"2 w 1 J 1 j 4 M 1 0 0 RG 0 0 m 10 0 l S", 0, 0xFF0000FFu, 0,
                               (1u << 1) | (1u << 3) | (1u << 5), units(2), -1},
                              // A negative cap is kept and draws as butt; join 2 is bevel.
                              {"-1 J 2 j 0 0 m 10 0 l S", 0, 0xFF000000u, 0, 2u << 1, units(1), -1},
                              {"3 w 4 M 0 0 m 10 0 l S", 0, 0xFF000000u, 0, 0, units(3),
                               int32_t(3 * k * 4)},
                              {"/GS1 gs 0 0 m 10 0 l S", 0, 0xFF000000u, 0,
                               (2u << 1) | (2u << 3) | (2u << 5), units(3), -1},
                              {"/GS1 gs 0 j 0 0 m 10 0 l S", 0, 0xFF000000u, 0,
                               (2u << 3) | (2u << 5), units(3), int32_t(3 * k * 5)},
                              {"/Empty gs /Missing gs 0 0 m 10 0 l S", 0, 0xFF000000u, 0, 0,
                               units(1), int32_t(k * 10)},
                              // Under a quarter turn the width comes from the b term.
                              {"0 1 -1 0 0 0 cm 2 w 0 0 m 10 0 l S", 0, 0xFF000000u, 0, 0, units(2),
                               int32_t(2 * k * 10)},
                              {"0 0 1 rg 0 0 10 10 re f", 0xFFFF0000u, 0, 0, 0, -1, -1},
                              {"0 1 0 rg 0 0 10 10 re f*", 0xFF00FF00u, 0, 1, 0, -1, -1},
                              {"1 g 0 G 0 0 10 10 re B*", 0xFFFFFFFFu, 0xFF000000u, 1, 0, units(1),
                               int32_t(k * 10)},
                          };
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.content;
                              const Out *entry = nullptr;
                              for (const Out &o : out)
                                  if (o.drawing)
                                      entry = &o;
                              ASSERT_NE(entry, nullptr) << c.content;
                              const DrawPaint &p = entry->paint;
                              EXPECT_EQ(p.fillColour, c.fill) << c.content;
                              EXPECT_EQ(p.strokeColour, c.stroke) << c.content;
                              EXPECT_EQ(p.fillRule, c.rule) << c.content;
                              if (c.width < 0)
                                  continue; // a fill carries no pen
                              EXPECT_EQ(p.penFlags, c.flags) << c.content;
                              EXPECT_EQ(p.penWidth, c.width) << c.content;
                              if (c.miter >= 0) { // only a miter join carries its length
                                  EXPECT_EQ(p.penParam5, c.miter) << c.content;
                              }
                          }
                          std::vector<Out> out;
                          EXPECT_EQ(runPage(doc, "/Cap gs", &out), Res_pdfBadLineCap);
                          EXPECT_EQ(runPage(doc, "/Join gs", &out), Res_pdfBadLineJoin);
                          // "W n" paints nothing and clips; "Q" ends the clip.
                          ASSERT_EQ(runPage(doc, "q 0 0 10 10 re W n Q", &out), 0);
                          size_t drawings = 0;
                          for (const Out &o : out)
                              drawings += o.drawing;
                          EXPECT_EQ(drawings, 0u);
                          EXPECT_EQ(countProps(out, ClipPath_property), 2u)
                              << "the clip and its end";
                      }),
              0);
}

// A matrix grown past the float range (a scale of 10^27 twice over) holds
// endless values, and multiplied by zeros no numbers at all. The pen
// stays whole: a product that is not a number counts as one, as a zero
// one does; an endless width saturates, and an endless width times a miter
// limit of 0 is a miter length of 0.
TEST_F(PdfTextTest, PensUnderAMatrixPastTheFloatRangeStayWhole)
{
    std::string file = fontFile({}, {}, "");
    const std::string huge =
        "1000000000000000000000000000.0 0 0 1000000000000000000000000000.0 0 0 cm "
        "1000000000000000000000000000.0 0 0 1000000000000000000000000000.0 0 0 cm ";
    struct Case {
        const char *content;
        int32_t width, miter;
    } cases[] = {
        {"0 0 0 0 0 0 cm 0 w 0 0 m 10 0 l 5 5 l S", 1, 10},
        {"0 0 0 0 0 0 cm 2 w 4 M 0 0 m 10 0 l 5 5 l S", 1, 4},
        {"0 M 0 0 m 10 0 l 5 5 l S", INT32_MAX, 0},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, huge + c.content, &out), 0) << c.content;
                              const Out *entry = nullptr;
                              for (const Out &o : out)
                                  if (o.drawing)
                                      entry = &o;
                              ASSERT_NE(entry, nullptr) << c.content;
                              EXPECT_EQ(entry->paint.penWidth, c.width) << c.content;
                              EXPECT_EQ(entry->paint.penParam5, c.miter) << c.content;
                          }
                      }),
              0);
}

// Paths between q and Q without a clip share one drawing list; a clip's
// end still closes the list that drew inside it.
TEST_F(PdfTextTest, RestoresWithoutClipsKeepOneDrawingList)
{
    std::string file = fontFile({});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          struct Case {
                              const char *content;
                              uint32_t lists, entries;
                          } cases[] = {
                              {"q 0 0 10 10 re f Q q 1 0 0 1 20 0 cm 0 0 5 5 re f Q "
                               "q 1 0 0 rg 40 40 5 5 re f Q",
                               1, 3},
                              {"q 0 0 50 50 re W n 0 0 10 10 re f Q 20 20 5 5 re f", 2, 2},
                          };
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.content;
                              uint32_t lists = 0, entries = 0;
                              for (const Out &o : out) {
                                  entries += o.drawing;
                                  lists = o.drawing ? std::max(lists, o.list) : lists;
                              }
                              EXPECT_EQ(lists, c.lists) << c.content;
                              EXPECT_EQ(entries, c.entries) << c.content;
                          }
                      }),
              0);
}

// A rectangle turns with the current matrix: under a rotation its four
// corners are mapped one by one, where the two corners alone would span a
// box of no width.
TEST_F(PdfTextTest, RectanglesTurnWithTheMatrix)
{
    std::string file = fontFile({});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          struct Case {
                              const char *content;
                              bool square; // the corners span an upright box
                          } cases[] = {
                              {"0 0 10 10 re f", true},
                              {"0.7071 0.7071 -0.7071 0.7071 50 50 cm 0 0 10 10 re f", false},
                              {"1 0 0.5 1 50 50 cm 0 0 10 10 re f", false},
                          };
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.content;
                              std::vector<int32_t> xs, ys;
                              for (const Out &o : out) {
                                  if (!o.drawing)
                                      continue;
                                  for (const auto &pt : o.points) {
                                      if (std::find(xs.begin(), xs.end(), pt.first) == xs.end())
                                          xs.push_back(pt.first);
                                      if (std::find(ys.begin(), ys.end(), pt.second) == ys.end())
                                          ys.push_back(pt.second);
                                  }
                              }
                              if (c.square) {
                                  EXPECT_EQ(xs.size(), 2u) << c.content;
                                  EXPECT_EQ(ys.size(), 2u) << c.content;
                              } else {
                                  // Two corners alone would give one x (a box of no width).
                                  EXPECT_GE(xs.size(), 3u) << c.content;
                              }
                          }
                      }),
              0);
}

TEST_F(PdfTextTest, DrawingListsAreFoundByDigestAcrossTableGrowth)
{
    std::string file = fontFile({});
    EXPECT_EQ(
        withDoc(
            file,
            [&](PdfDoc *doc) {
                Edr_Doc *edr = nullptr;
                Edr_Node *root = nullptr;
                ASSERT_EQ(Edr_Doc_create(ctx(), &edr, &root), 0);
                doc->edrDoc = edr;
                // A list of one square of side i.
                auto square = [](int32_t i, DrawStyle *st) {
                    DrawStyle_init(st);
                    Path *p = nullptr;
                    ASSERT_EQ(Path_create(&p, 0x10000), 0);
                    const Rect r{0, 0, (i + 1) * 0x10000, (i + 1) * 0x10000};
                    ASSERT_EQ(Path_addRect(p, &r), 0);
                    ASSERT_EQ(DrawStyle_appendPath(st, p, &DrawPaint_defaults), 0);
                    Path_destroy(p);
                };
                // 300 lists: the table grows from 256 slots twice.
                std::vector<Edr_Node *> nodes;
                for (int32_t i = 0; i < 300; i++) {
                    DrawStyle st;
                    square(i, &st);
                    uint8_t digest[16];
                    Edr_Node *found = root;
                    ASSERT_EQ(Pdf_DrawListTable_lookup(doc, st.words, st.used, digest, &found), 0);
                    EXPECT_EQ(found, nullptr) << i;
                    Edr_Node *node = nullptr;
                    ASSERT_EQ(Edr_Node_createDrawList(edr, root, 2, &node, st.words, st.used), 0);
                    ASSERT_EQ(Pdf_DrawListTable_insert(doc, edr, node, digest), 0);
                    nodes.push_back(node);
                    DrawStyle_free(&st);
                }
                for (int32_t i = 0; i < 301; i++) {
                    DrawStyle st;
                    square(i, &st);
                    uint8_t digest[16];
                    Edr_Node *found = nullptr;
                    ASSERT_EQ(Pdf_DrawListTable_lookup(doc, st.words, st.used, digest, &found), 0);
                    EXPECT_EQ(found, i < 300 ? nodes[size_t(i)] : nullptr) << i;
                    DrawStyle_free(&st);
                }
                Pdf_DrawListTable_clear(doc);
                Pdf_DrawListTable_free(nullptr, edr);
                doc->edrDoc = nullptr;
                Edr_Doc_release(edr);
            }),
        0);
}

TEST_F(PdfTextTest, AnEmbeddedCMapStreamIsParsedAndBadOnesFail)
{
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Test) /Supplement 0 "
                             ">> def 1 begincodespacerange <00> <FF> endcodespacerange "
                             "1 begincidrange <20> <7E> 1 endcidrange endcmap end end";
    const std::string referring = "begincmap /CIDSystemInfo 21 0 R def 1 begincodespacerange <00> "
                                  "<FF> endcodespacerange 1 begincidrange <20> <7E> 1 endcidrange "
                                  "endcmap";
    std::string file = pdfFile(pdfObjects({
        {20, "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"},
        {21, "<< /Length 0 >>\nstream\n\nendstream"},
        {22, "<< /CIDSystemInfo 23 0 R /Length " + std::to_string(referring.size()) +
                 " >>\nstream\n" + referring + "\nendstream"},
        {23, "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"},
    }));
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          // No collection: no to-Unicode table is looked for.
                          const CMapSysInfo *sys = nullptr;
                          CMap *map = nullptr;
                          ASSERT_EQ(Pdf_Stream_loadCMap(doc, object(doc, 20), sys, &map), 0);
                          ASSERT_NE(map, nullptr);
                          const uint8_t window[6] = {0x41, 0, 0, 0, 0, 0};
                          uint32_t length = 0;
                          EXPECT_EQ(CMap_lookup(map, window, &length), 0x41 - 0x20 + 1);
                          EXPECT_EQ(length, 1u);
                          CMap_free(map);
                          map = reinterpret_cast<CMap *>(&file);
                          EXPECT_NE(Pdf_Stream_loadCMap(doc, object(doc, 1), sys, &map), 0)
                              << "not a stream";
                          EXPECT_EQ(map, nullptr);
                          EXPECT_NE(Pdf_Stream_loadCMap(doc, object(doc, 21), sys, &map), 0)
                              << "no data";
                          EXPECT_EQ(map, nullptr);
                          // A text that refers to its CIDSystemInfo takes the
                          // Ordering of the stream's own, itself a reference.
                          const CMapSysInfo font{"Adobe", "Japan1", 0};
                          ASSERT_EQ(Pdf_Stream_loadCMap(doc, object(doc, 22), &font, &map), 0);
                          EXPECT_STREQ(map->ordering, "Identity");
                          EXPECT_EQ(CMap_lookup(map, window, &length), 0x41 - 0x20 + 1);
                          CMap_free(map);
                      }),
              0);
}

// Indexed colours paint their lookup's entry in the base space and
// Separation colours their exponential tint transform's colour, or as much
// black as their tint without one; Lab and Pattern colours are not
// converted and paint half-transparent grey.
TEST_F(PdfTextTest, ColoursPaintThroughLookupsAndTintsOthersHalfTransparentGrey)
{
    struct Case {
        const char *content;
        uint32_t fill; // 0xAABBGGRR
    };
    const Case cases[] = {
        {"1 0 0 rg", 0xFF0000FFu},          {"0.5 g", 0xFF7F7F7Fu},
        {"0 0 0 1 k", 0xFF000000u},         {"/CalRGB cs 0 0 1 sc", 0xFFFF0000u},
        {"/CS0 cs 1 sc", 0xFF00FF00u},      {"/CS0 cs 0 sc", 0xFF0000FFu},
        {"/Lab cs 50 0 0 sc", 0x80808080u}, {"/Sep cs 1 scn", 0xFF000000u},
        {"/Sep cs 0.25 scn", 0xFFBFBFBFu},  {"/Cyan cs 0.5 scn", 0xFFFFFF7Fu},
        {"/Red cs 1 scn", 0xFF0000FFu},     {"/Pattern cs /P scn", 0x80808080u},
        {"/DN cs 0 1 0 scn", 0xFF00FF00u}, // DeviceN paints as its alternate
    };
    std::string file = fontFile(
        {}, {},
        "/ColorSpace << /CalRGB [/CalRGB << >>] /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] "
        "/Lab [/Lab << >>] /Sep [/Separation /Spot /DeviceCMYK 0] "
        "/Cyan [/Separation /C /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] "
        "/Red [/Separation /R /DeviceRGB << /FunctionType 2 /Domain [0 1] "
        "/C0 [1 1 1] /C1 [1 0 0] /N 2 >>] "
        "/DN [/DeviceN [/A /B /C] /DeviceRGB 0] >>");
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    for (const Case &c : cases) {
                        std::vector<Out> out;
                        ASSERT_EQ(runPage(doc, std::string(c.content) + " 0 0 10 10 re f", &out), 0)
                            << c.content;
                        uint32_t fills = 0;
                        for (const Out &o : out)
                            if (o.drawing) {
                                EXPECT_EQ(uint32_t(o.word), c.fill) << c.content;
                                fills++;
                            }
                        EXPECT_EQ(fills, 1u) << c.content;
                    }
                }),
        0);
}

TEST_F(PdfTextTest, FontsFollowTheGraphicsStateLevels)
{
    std::string file =
        fontFile({kHelvetica, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}, {},
                 "/ExtGState << /G1 << /Font [11 0 R 12] >> /G2 << /Font [11 0 R] >> >>");
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    std::vector<Out> out;
                    // A font set inside q is released at Q; the level
                    // below keeps its own.
                    ASSERT_EQ(
                        runPage(doc,
                                "/F1 10 Tf q BT /F2 8 Tf (A) Tj ET Q BT (B) Tj ET q BT (C) Tj ET Q "
                                "BT /G1 gs (D) Tj ET",
                                &out),
                        0);
                    std::vector<std::u16string> names;
                    std::vector<int32_t> sizes;
                    for (const Out &o : out) {
                        if (!o.run && o.id == 37)
                            names.push_back(o.text);
                        if (!o.run && o.id == 38)
                            sizes.push_back(int32_t(o.word));
                    }
                    EXPECT_EQ(names,
                              (std::vector<std::u16string>{u"Courier", u"Helvetica", u"Courier"}));
                    EXPECT_EQ(sizes, (std::vector<int32_t>{int32_t(8 * 65536 / 72),
                                                           int32_t(10 * 65536 / 72),
                                                           int32_t(12 * 65536 / 72)}));
                    EXPECT_EQ(runs(out).size(), 4u);
                    // Text without any font still shows and advances.
                    ASSERT_EQ(runPage(doc, "BT (AB) Tj (C) Tj ET", &out), 0);
                    EXPECT_EQ(runs(out).size(), 2u);
                    EXPECT_EQ(runPage(doc, "/G2 gs", &out), Res_pdfNoNumber);
                }),
        0);
}

TEST_F(PdfTextTest, FontsAreSelectedOnceAndEncodingsBuilt)
{
    const std::string toUnicode =
        "begincmap\n2 beginbfchar <01> <0054> <41> <0042> endbfchar\nendcmap\n";
    std::string file = fontFile(
        {
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [0 /A "
            "65 /B /notaname "
            "/eacute] >> >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
            "/WinAnsiEncoding "
            "/Differences [200 /Euro 32 /.notdef] >> >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 "
            "(x) /B 67 [1] /C] >> >>",
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial-BoldMT >>",
            "<< /Type /Font /BaseFont /Helvetica >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
            "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /MacRomanEncoding >>",
            "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
            "/DescendantFonts [20 0 R] "
            "/ToUnicode 21 0 R >>",
            "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /Encoding /WinAnsiEncoding "
            "/ToUnicode 22 0 R "
            ">>",
            "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /ToUnicode 22 0 R >>",
        },
        {{20, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo "
              "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W [1 [500] 2 3 "
              "600] >>"},
         {21, "<< /Length 119 >>\nstream\nbegincmap\n1 begincodespacerange <0000> <FFFF> "
              "endcodespacerange\n1 beginbfrange <0001> <0003> <0041> endbfrange\n"
              "endcmap\n\nendstream"},
         {22, "<< /Length " + std::to_string(toUnicode.size()) + " >>\nstream\n" + toUnicode +
                  "\nendstream"}});
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    auto font = [&](uint32_t n) { return object(doc, 9 + n); };
                    PdfFontSel *sel = nullptr, *again = nullptr;
                    // Differences: code 0 is never written, an unknown name leaves its entry.
                    ASSERT_EQ(Pdf_Font_select(doc, font(1), &sel), 0);
                    ASSERT_NE(sel->native, nullptr);
                    EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_table));
                    EXPECT_EQ(sel->native->table[0], 0);
                    EXPECT_EQ(sel->native->table[65], u'B');
                    EXPECT_EQ(sel->native->table[66], u'B');
                    EXPECT_EQ(sel->native->table[67], 0xE9);
                    EXPECT_EQ(sel->native->table[68], u'D');
                    // The same dictionary again: the cached record.
                    ASSERT_EQ(Pdf_Font_select(doc, font(1), &again), 0);
                    EXPECT_EQ(again->native, sel->native);
                    EXPECT_STREQ(again->names, "Helvetica");
                    Pdf_Font_release(again);
                    Pdf_Font_release(sel);
                    ASSERT_EQ(Pdf_Font_select(doc, font(2), &sel), 0);
                    EXPECT_EQ(sel->native->table[200], 0x20AC);
                    EXPECT_EQ(sel->native->table[0x80], 0x20AC);
                    // ".notdef" takes the base's character away; the
                    // code then reads as nothing.
                    EXPECT_EQ(sel->native->table[32], 0);
                    EXPECT_EQ(sel->native->table[33], u'!');
                    {
                        char16_t *text = nullptr;
                        uint32_t n = 0;
                        const uint8_t bytes[] = {'!', ' ', '!'};
                        ASSERT_EQ(Pdf_Font_stringText(doc, sel, bytes, 3, &text, &n), 0);
                        EXPECT_EQ(std::u16string(text, n), u"!!");
                        Mem_free(text);
                    }
                    Pdf_Font_release(sel);
                    // Differences elements that are neither codes nor names
                    // are left out and deferred as 5974: the rest of the
                    // encoding holds and the font is selected.
                    doc->deferredError = 0;
                    ASSERT_EQ(Pdf_Font_select(doc, font(3), &sel), 0);
                    EXPECT_EQ(doc->deferredError, Res_pdfBadDifferences);
                    EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_table));
                    EXPECT_EQ(sel->native->table[65], u'B');
                    EXPECT_EQ(sel->native->table[66], u'B');
                    EXPECT_EQ(sel->native->table[67], u'C');
                    EXPECT_NE(sel->fonts, nullptr);
                    Pdf_Font_release(sel);
                    // A CIDFont as a top-level font: 5970 deferred, a substitute all the same.
                    doc->deferredError = 0;
                    ASSERT_EQ(Pdf_Font_select(doc, font(4), &sel), 0);
                    EXPECT_EQ(doc->deferredError, Res_pdfFontSubtype);
                    EXPECT_STREQ(sel->names, "Arial-BoldMT,Arial");
                    EXPECT_NE(sel->fonts, nullptr);
                    Pdf_Font_release(sel);
                    // Without a Subtype there is no font.
                    EXPECT_EQ(Pdf_Font_select(doc, font(5), &sel), Res_pdfNoName);
                    EXPECT_EQ(sel, nullptr);
                    ASSERT_EQ(Pdf_Font_select(doc, font(6), &sel), 0);
                    EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_symbol));
                    Pdf_Font_release(sel);
                    ASSERT_EQ(Pdf_Font_select(doc, font(7), &sel), 0);
                    EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_macRoman));
                    Pdf_Font_release(sel);
                    // Identity-H with a ToUnicode map decodes two-byte codes to text.
                    ASSERT_EQ(Pdf_Font_select(doc, font(8), &sel), 0);
                    EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_cmapSubstitute));
                    char16_t *text = nullptr;
                    uint32_t n = 0;
                    const uint8_t codes[] = {0, 1, 0, 3, 0, 2};
                    ASSERT_EQ(Pdf_Font_decodeString(doc, sel, codes, sizeof codes, &text, &n), 0);
                    EXPECT_EQ(std::u16string(text, n), u"ACB");
                    Mem_free(text);
                    Pdf_Font_release(sel);
                    // A simple font drawn with a substitute draws what its
                    // encoding gives; its ToUnicode map fills only the codes
                    // the encoding leaves without a character, and every
                    // code when the font gives no encoding. The text read
                    // from it is the map's all the same.
                    const uint8_t bytes[] = {1, 0x41, 0x80};
                    const struct {
                        uint32_t font;
                        const char16_t *drawn;
                    } substitutes[] = {{9, u"TA\u20AC"}, {10, u"TB\u00C4"}};
                    for (const auto &c : substitutes) {
                        ASSERT_EQ(Pdf_Font_select(doc, font(c.font), &sel), 0);
                        ASSERT_EQ(Pdf_Font_decodeString(doc, sel, bytes, sizeof bytes, &text, &n),
                                  0);
                        EXPECT_EQ(std::u16string(text, n), c.drawn) << c.font;
                        Mem_free(text);
                        ASSERT_EQ(Pdf_Font_stringText(doc, sel, bytes, sizeof bytes, &text, &n), 0);
                        EXPECT_EQ(std::u16string(text, n).substr(0, 2), u"TB") << c.font;
                        Mem_free(text);
                        Pdf_Font_release(sel);
                    }
                }),
        0);
}

// A page that sets its font for every text object (as printed web pages
// do) matches faces once a font: selections of one dictionary share a list,
// other dictionaries get their own, and the oldest list gives way to a new
// one without changing what a selection finds.
TEST_F(PdfTextTest, FontsSetAgainShareTheListOfTheirFirstSelection)
{
    std::string file = fontFile({
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique >>",
    });
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          auto font = [&](uint32_t n) { return object(doc, 9 + n); };
                          PdfFontMemo memo{};
                          PdfFontSel *first = nullptr, *again = nullptr, *other = nullptr;
                          ASSERT_EQ(Pdf_Font_selectRemembered(doc, font(1), &memo, &first), 0);
                          ASSERT_NE(first->fonts, nullptr);
                          ASSERT_EQ(Pdf_Font_selectRemembered(doc, font(1), &memo, &again), 0);
                          EXPECT_EQ(again->fonts, first->fonts);
                          EXPECT_STREQ(again->names, first->names);
                          ASSERT_EQ(Pdf_Font_selectRemembered(doc, font(2), &memo, &other), 0);
                          EXPECT_NE(other->fonts, first->fonts);
                          EXPECT_STRNE(other->names, first->names);
                          // The selections outlive the memo's references and
                          // the memo outlives theirs.
                          Pdf_Font_release(first);
                          Pdf_Font_release(again);
                          PdfFontSel *later = nullptr;
                          for (uint32_t n = 3; n <= 5; n++) {
                              ASSERT_EQ(Pdf_Font_selectRemembered(doc, font(n), &memo, &later), 0);
                              Pdf_Font_release(later);
                          }
                          // Font 1's list gave way: a new one, for the same names.
                          ASSERT_EQ(Pdf_Font_selectRemembered(doc, font(1), &memo, &later), 0);
                          EXPECT_NE(later->fonts, nullptr);
                          EXPECT_STREQ(later->names, "Helvetica");
                          Pdf_FontMemo_clear(&memo);
                          EXPECT_EQ(memo.entry[0].fonts, nullptr);
                          Pdf_Font_release(later);
                          Pdf_Font_release(other);
                      }),
              0);
}

// A composite font's "W" ranges are cut to the 16-bit code space: one that
// starts far below 0 is taken from code 0, and one that repeats the whole
// space many times over gives each code its width once. Either used to run
// the font's selection out of memory.
TEST_F(PdfTextTest, CompositeWidthRangesStayWithinTheCodeSpace)
{
    auto type0 = [](const std::string &w) {
        return "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
               "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial "
               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W [" +
               w + "] >>] >>";
    };
    std::string repeated;
    for (int i = 0; i < 300; i++)
        repeated += "0 65535 700 ";
    std::string file = fontFile({type0("-2147483648 65535 500"), type0(repeated)});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (uint32_t n : {10u, 11u}) {
                              PdfFontSel *sel = nullptr;
                              ASSERT_EQ(Pdf_Font_select(doc, object(doc, n), &sel), 0) << n;
                              EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_cmapSubstitute));
                              Pdf_Font_release(sel);
                          }
                      }),
              0);
}

// PdfTextTest with the installed fonts: a font engine over the built-in
// font map, whose families name the Liberation and Droid faces.
class PdfInstalledFontsTest : public PdfTextTest {
  protected:
    bool engine = false;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PdfTextTest::SetUp());
        struct stat st;
        if (stat("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", &st) != 0 ||
            stat("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", &st) != 0)
            GTEST_SKIP() << "the Liberation and Droid fonts are not installed";
        run([this] {
            ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
            ASSERT_EQ(RomFs_createTable(ctx()), 0);
            ASSERT_EQ(FontEngine_create(ctx()), Res_ok);
            engine = true;
            FontEngine_registerBuiltins(ctx());
            Url *u = Url_new(u"file://root/okala_dir/Fonts/");
            ASSERT_NE(u, nullptr);
            ASSERT_EQ(FontEngine_configure(ctx(), u), Res_ok);
            Url_free(u);
        });
    }
    void TearDown() override
    {
        if (engine)
            run([this] {
                FontEngine_destroy(ctx());
                RomFs_freeTable(ctx());
                AlienFile_finiLayer(ctx());
            });
        PdfTextTest::TearDown();
    }
};

// A composite font without its program draws with a substitute, a Latin
// face here: the CJK characters it lacks still draw, from a face that has
// them, fitted to the widths the document gives (a half-width "W" entry
// narrows the glyph into its half em), and the substitute's own letters
// draw as before. A Japan1 font whose "W" makes the half-width block 500
// wide keeps its full-width forms of the same characters an em wide.
TEST_F(PdfInstalledFontsTest, CompositeSubstitutesDrawCharactersTheyLackFromAFaceThatHasThem)
{
    const std::string toUnicode = "begincmap\n1 begincodespacerange <0000> <FFFF> "
                                  "endcodespacerange\n3 beginbfchar <0001> <3042> <0002> <3044> "
                                  "<0003> <0041> endbfchar\nendcmap\n";
    std::string file =
        fontFile({"<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                  "/DescendantFonts [20 0 R] /ToUnicode 21 0 R >>",
                  "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                  "/DescendantFonts [22 0 R] >>"},
                 {{20, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo "
                       "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                       "/W [2 [500] 3 [667]] >>"},
                  {21, "<< /Length " + std::to_string(toUnicode.size()) + " >>\nstream\n" +
                           toUnicode + "\nendstream"},
                  {22, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Arial /CIDSystemInfo "
                       "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /DW 1000 "
                       "/W [231 632 500] >>"}});
    constexpr int32_t kW = 80, kH = 60, kLeft = 10, kBase = 45, kSize = 40;
    struct Case {
        uint32_t font; // object number
        uint16_t code;
        const char *what;
        int32_t advance; // pixels
    };
    const Case cases[] = {
        {10, 1, "a full-width CJK character the substitute lacks", kSize},
        {10, 2, "a CJK character the document makes half an em wide", kSize / 2},
        {10, 3, "a letter of the substitute", kSize * 667 / 1000},
        {11, 843, "a full-width form whose character a half-width form shares", kSize},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          Edr_Doc *edr = nullptr;
                          Edr_Node *root = nullptr;
                          ASSERT_EQ(Edr_Doc_create(ctx(), &edr, &root), 0);
                          doc->edrDoc = edr;
                          std::vector<uint16_t> pixels(size_t(kW) * kH);
                          Bitmap *bitmap = nullptr;
                          ASSERT_EQ(Bitmap_create(ctx(), &bitmap, kW, kH, Pixel_format565, 0x10000,
                                                  pixels.data(), 0),
                                    Res_ok);
                          DrawTarget target{bitmap, nullptr, 0, 0};
                          // Document units to pixels at 72 dpi.
                          Matrix m = {72, 0, 0, 72, kLeft, kBase};
                          for (const Case &c : cases) {
                              SCOPED_TRACE(c.what);
                              PdfFontSel *sel = nullptr;
                              ASSERT_EQ(Pdf_Font_select(doc, object(doc, c.font), &sel), 0);
                              EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_cmapSubstitute));
                              ASSERT_NE(sel->fonts, nullptr);
                              const uint8_t bytes[2] = {uint8_t(c.code >> 8), uint8_t(c.code)};
                              char16_t *codes = nullptr;
                              uint32_t n = 0;
                              int err = Pdf_Font_decodeString(doc, sel, bytes, 2, &codes, &n);
                              std::fill(pixels.begin(), pixels.end(), uint16_t(0xFFFF));
                              if (err == Res_ok)
                                  err = TextRun_outline(sel->fonts, kSize << 16, 0, nullptr, codes,
                                                        n, 0, 0, &m, nullptr, &target, 0xFF000000);
                              Mem_free(codes);
                              Pdf_Font_release(sel);
                              ASSERT_EQ(err, Res_ok);
                              int inked = 0, right = -1;
                              for (int32_t y = 0; y < kH; y++)
                                  for (int32_t x = 0; x < kW; x++)
                                      if (pixels[size_t(y) * kW + x] != 0xFFFF) {
                                          inked++;
                                          right = std::max(right, int(x));
                                      }
                              EXPECT_GT(inked, 60);
                              // Within the document's advance (a pixel of edge).
                              EXPECT_LE(right, kLeft + c.advance);
                              // A glyph narrower than the advance is not widened;
                              // these fill most of it.
                              EXPECT_GT(right, kLeft + c.advance * 3 / 4);
                          }
                          Bitmap_destroy(bitmap);
                          Pdf_DrawListTable_clear(doc);
                          doc->edrDoc = nullptr;
                          Edr_Doc_release(edr);
                      }),
              0);
}

// Each code of a simple font advances by its own entry of "Widths", and a
// code outside FirstChar..LastChar by "MissingWidth" (0 without one), also
// when its encoding gives it the character of another code: codes 1, 65,
// 67 and 68 all show "A" here, at four widths. A code that shares its
// character still draws that character's glyph.
TEST_F(PdfInstalledFontsTest, EachCodeOfASimpleFontAdvancesByItsOwnWidth)
{
    const std::string widths = " /FirstChar 65 /LastChar 67 /Widths [600 300 450] "
                               "/Encoding << /Differences [1 /A 65 /A /B /A /A] >>";
    std::string file =
        fontFile({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + widths +
                      " /FontDescriptor << /Type /FontDescriptor /Flags 32 /MissingWidth 250 >> >>",
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + widths + " >>"});
    struct Case {
        const char *content;
        double x; // where the second run starts
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf (A) Tj (B) Tj ET", 6, "the code the character's width comes from"},
        {"BT /F1 10 Tf (C) Tj (B) Tj ET", 4.5, "a later code of the range with the same character"},
        {"BT /F1 10 Tf (\\001) Tj (B) Tj ET", 2.5, "a code below the range takes MissingWidth"},
        {"BT /F1 10 Tf (D) Tj (B) Tj ET", 2.5, "a code above the range takes MissingWidth"},
        {"BT /F1 10 Tf (\\001AC) Tj (B) Tj ET", 2.5 + 6 + 4.5, "codes of one string"},
        {"BT /F2 10 Tf (\\001) Tj (B) Tj ET", 0, "without MissingWidth a code outside is 0 wide"},
        {"BT /F2 10 Tf (BA) Tj (B) Tj ET", 9, "codes of characters of their own"},
    };
    // A document each: the width faces belong to the page's document
    // model, which each run makes afresh.
    for (const Case &c : cases)
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 2u) << c.why;
                              EXPECT_NEAR(r[1].x - r[0].x, c.x, 0.02) << c.why;
                              EXPECT_EQ(r[1].reads, u"B") << c.why;
                          }),
                  0);
    // A code with a unit of its own still reads as its character.
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          std::vector<Out> out;
                          ASSERT_EQ(runPage(doc, "BT /F1 10 Tf (\\001C) Tj ET", &out), 0);
                          std::vector<Out> r = runs(out);
                          ASSERT_EQ(r.size(), 1u);
                          EXPECT_EQ(r[0].reads, u"AA");
                      }),
              0);
    // Drawn: code 1 shows the glyph of "A" (squeezed into its narrower
    // advance), not nothing.
    constexpr int32_t kW = 80, kH = 60, kLeft = 10, kBase = 45, kSize = 40;
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          Edr_Doc *edr = nullptr;
                          Edr_Node *root = nullptr;
                          ASSERT_EQ(Edr_Doc_create(ctx(), &edr, &root), 0);
                          doc->edrDoc = edr;
                          std::vector<uint16_t> pixels(size_t(kW) * kH);
                          Bitmap *bitmap = nullptr;
                          ASSERT_EQ(Bitmap_create(ctx(), &bitmap, kW, kH, Pixel_format565, 0x10000,
                                                  pixels.data(), 0),
                                    Res_ok);
                          DrawTarget target{bitmap, nullptr, 0, 0};
                          Matrix m = {72, 0, 0, 72, kLeft, kBase};
                          PdfFontSel *sel = nullptr;
                          ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &sel), 0);
                          ASSERT_NE(sel->fonts, nullptr);
                          int inked[2] = {}, right[2] = {-1, -1};
                          const uint8_t bytes[2] = {1, 'A'};
                          for (int k = 0; k < 2; k++) {
                              char16_t *codes = nullptr;
                              uint32_t n = 0;
                              ASSERT_EQ(Pdf_Font_decodeString(doc, sel, bytes + k, 1, &codes, &n),
                                        0);
                              std::fill(pixels.begin(), pixels.end(), uint16_t(0xFFFF));
                              int err = TextRun_outline(sel->fonts, kSize << 16, 0, nullptr, codes,
                                                        n, 0, 0, &m, nullptr, &target, 0xFF000000);
                              Mem_free(codes);
                              ASSERT_EQ(err, Res_ok);
                              for (int32_t y = 0; y < kH; y++)
                                  for (int32_t x = 0; x < kW; x++)
                                      if (pixels[size_t(y) * kW + x] != 0xFFFF) {
                                          inked[k]++;
                                          right[k] = std::max(right[k], int(x));
                                      }
                          }
                          Pdf_Font_release(sel);
                          EXPECT_GT(inked[0], inked[1] / 4);
                          EXPECT_LE(right[0], kLeft + kSize * 250 / 1000 + 1);
                          EXPECT_GT(right[1], kLeft + kSize * 500 / 1000);
                          Bitmap_destroy(bitmap);
                          Pdf_DrawListTable_clear(doc);
                          doc->edrDoc = nullptr;
                          Edr_Doc_release(edr);
                      }),
              0);
}

// Where groups of a composite font's "W" overlap, a code takes the width of
// the first group that covers it, whichever form each group has; a later
// group's width for the same code used to win in some arrangements.
TEST_F(PdfInstalledFontsTest, OverlappingCompositeWidthGroupsGiveTheFirstGroupsWidth)
{
    struct Case {
        const char *w;
        const char *why;
    } cases[] = {
        {"1 [300 400 500] 3 [900]", "a list, then a list over its last code"},
        {"1 3 500 3 [900]", "a range, then a list over its last code"},
        {"3 [500] 1 3 900", "a list, then a range over it"},
        {"1 3 500 3 3 900", "a range, then a range over its last code"},
    };
    std::vector<std::string> fonts;
    for (const Case &c : cases)
        fonts.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial "
                        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
                        ">> /DW 1000 /W [" +
                        std::string(c.w) + "] >>] >>");
    std::string file = fontFile(fonts);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              const std::string content =
                                  "BT /F" + std::to_string(i + 1) + " 10 Tf <0003> Tj <0001> Tj ET";
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, content, &out), 0) << cases[i].why;
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 2u) << cases[i].why;
                              EXPECT_NEAR(r[1].x - r[0].x, 5, 0.02) << cases[i].why;
                          }),
                  0);
}

// The word spacing goes with the one-byte code 32 alone: a composite font
// of two-byte codes has none, so its codes that read as spaces are not
// widened (a large Tw used to push the rest of the line off the page),
// while the character spacing still goes with every code.
TEST_F(PdfTextTest, WordSpacingLeavesTwoByteCodesAlone)
{
    std::string file =
        fontFile({"<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                  "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial "
                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                  ">>] >>",
                  kHelvetica});
    const double a = 10 * kBoxEm; // one glyph at 10 points
    struct Case {
        const char *content;
        double x; // where the second run starts
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf 300 Tw <002000410020> Tj /F2 10 Tf (B) Tj ET", 3 * a,
         "no Tw for two-byte codes"},
        {"BT /F1 10 Tf 2 Tc 300 Tw <002000410020> Tj /F2 10 Tf (B) Tj ET", 3 * a + 6,
         "Tc for each code"},
        {"BT /F1 10 Tf 300 Tw [<00200041> -1000 <0020>] TJ /F2 10 Tf (B) Tj ET", 3 * a + 10,
         "no Tw inside TJ"},
        {"BT /F2 10 Tf 3 Tw (A B) Tj (C) Tj ET", 3 * a + 3, "a simple font's space takes Tw"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::vector<Out> r = runs(out);
                              ASSERT_GE(r.size(), 2u) << c.why;
                              EXPECT_NEAR(r.back().x, c.x, 0.02) << c.why;
                          }
                      }),
              0);
}

// A simple font whose "Differences" holds an element that is neither a code
// nor a name draws with the rest of its encoding, and the page's text after
// its "Tf" is still there.
TEST_F(PdfTextTest, DamagedDifferencesKeepThePagesText)
{
    for (const char *element : {"(x)", "[1]", "<< >>", "true", "2.5"}) {
        std::string file = fontFile({"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                     "/Encoding << /Differences [65 " +
                                         std::string(element) + " /C] >> >>",
                                     kHelvetica},
                                    {});
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              std::vector<Out> out;
                              EXPECT_EQ(runPage(doc,
                                                "BT /F1 10 Tf 10 50 Td (AB) Tj /F2 10 Tf "
                                                "(after) Tj ET",
                                                &out),
                                        0);
                              EXPECT_EQ(doc->deferredError, Res_pdfBadDifferences);
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 2u);
                              EXPECT_EQ(r[0].text, u"CB");
                              EXPECT_EQ(r[1].text, u"after");
                          }),
                  0)
            << element;
    }
}

// A composite font whose "ToUnicode" stream cannot be decoded selects as
// one without it, as a simple font does: its CMap still decodes the codes,
// and the text of the page after it still draws.
TEST_F(PdfTextTest, CompositeFontsWithAnUndecodableToUnicodeStillSelect)
{
    const std::string damaged[] = {
        "<< /Length 7 /Filter /FlateDecode >>\nstream\nnotflat\nendstream",
        "<< /Length 4 /Filter /NoSuchFilter >>\nstream\nabcd\nendstream",
    };
    for (const std::string &toUnicode : damaged) {
        std::string file = fontFile(
            {"<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
             "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial "
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] "
             "/ToUnicode 20 0 R >>",
             kHelvetica},
            {{20, toUnicode}});
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              PdfFontSel *sel = nullptr;
                              ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &sel), 0);
                              EXPECT_EQ(sel->native->encoding, uint32_t(PdfEnc_cmapSubstitute));
                              EXPECT_NE(sel->fonts, nullptr);
                              Pdf_Font_release(sel);
                              std::vector<Out> out;
                              EXPECT_EQ(runPage(doc,
                                                "BT /F1 10 Tf 10 50 Td <00410042> Tj /F2 10 Tf "
                                                "(after) Tj ET",
                                                &out),
                                        0);
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 2u);
                              EXPECT_EQ(r[1].text, u"after");
                          }),
                  0)
            << toUnicode;
    }
}

// ------------------------------------------------------------ Type 3 fonts

std::string type3Font(const std::string &range, const std::string &widths,
                      const std::string &differences, const std::string &procs,
                      const std::string &resources = "")
{
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
           "0 0] " +
           range + " /Widths [" + widths + "] /Encoding << /Differences " + differences +
           " >> /CharProcs " + procs + resources + " >>";
}

std::string zeroWidths(int count)
{
    std::string w;
    for (int i = 0; i < count; i++)
        w += i ? " 0" : "0";
    return w;
}

std::string contentStream(const std::string &data)
{
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST_F(PdfTextTest, Type3GlyphsRunTheirProceduresAndAdvanceByTheirWidths)
{
    // F1: A and B have procedures, C is named but has none. F2 the box
    // font, whose run shows where the text position ended. F3's glyph
    // shows F3 again; F4's code range is reversed. F5 draws its space
    // (code 32) with A's procedure and names code 33 C without one; the
    // two read as A and C by their names. F6's glyph shows text of its own
    // at one point with an adjustment. F8's A runs an unknown operator
    // after two operands, its B is F1's.
    std::string file = fontFile(
        {type3Font("/FirstChar 65 /LastChar 67", "500 600 400", "[65 /A /B /C]",
                   "<< /A 20 0 R /B 21 0 R >>"),
         kHelvetica,
         type3Font("/FirstChar 65 /LastChar 65", "500", "[65 /A]", "<< /A 22 0 R >>",
                   " /Resources << /Font << /F3 12 0 R >> >>"),
         type3Font("/FirstChar 32 /LastChar 31", "", "[32 /A]", "<< /A 20 0 R >>"),
         type3Font("/FirstChar 32 /LastChar 33", "250 300", "[32 /A /C]", "<< /A 20 0 R >>"),
         type3Font("/FirstChar 65 /LastChar 65", "500", "[65 /A]", "<< /A 23 0 R >>",
                   " /Resources << /Font << /F2 11 0 R >> >>"),
         type3Font("/FirstChar 149 /LastChar 196", zeroWidths(48), "[194 /a194 /mystery]", "<< >>"),
         type3Font("/FirstChar 65 /LastChar 66", "500 600", "[65 /A /B]",
                   "<< /A 24 0 R /B 21 0 R >>")},
        {{20, contentStream("500 0 d0 0 0 500 700 re f")},
         {24, contentStream("500 0 d0 0 0 500 700 re f 1 2 frobnicate")},
         {21, contentStream("600 0 0 0 600 700 d1 0 0 m 600 0 l 300 700 l f")},
         {22, contentStream("500 0 d0 BT /F3 10 Tf (A) Tj ET")},
         {23, contentStream("500 0 d0 BT /F2 1 Tf [() -1000] TJ ET")}});
    struct Case {
        const char *content;
        double x; // where the box font's X starts
        size_t drawings;
        std::u16string text; // of the Type 3 strings' transparent runs
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf (A) Tj /F2 10 Tf (X) Tj ET", 5, 1, u"A",
         "width 500 x 0.001 at size 10 advances 5"},
        {"BT /F1 10 Tf (AB) Tj /F2 10 Tf (X) Tj ET", 11, 2, u"AB", "each glyph by its own width"},
        {"BT /F1 10 Tf 2 Tc 3 Tw (C) Tj /F2 10 Tf 0 Tc 0 Tw (X) Tj ET", 6, 0, u"C",
         "a code without procedure draws nothing and adds Tc, not Tw"},
        {"BT /F5 10 Tf 2 Tc 3 Tw ( ) Tj /F2 10 Tf 0 Tc 0 Tw (X) Tj ET", 7.5, 1, u"A",
         "a space drawn by a procedure adds Tc and Tw"},
        {"BT /F5 10 Tf 2 Tc 3 Tw ( !) Tj /F2 10 Tf 0 Tc 0 Tw (X) Tj ET", 12.5, 1, u"AC",
         "only code 32 adds Tw; every code adds Tc"},
        {"BT /F1 10 Tf 2 Tc (A) Tj /F2 10 Tf 0 Tc (X) Tj ET", 7, 1, u"A",
         "Tc adds in text space, not glyph space"},
        {"BT /F1 10 Tf ( !A@) Tj /F2 10 Tf (X) Tj ET", 5, 1, u" !A@",
         "bytes outside the range neither draw nor move (they read by the standard encoding)"},
        {"BT /F1 10 Tf 2 Tc 3 Tw ( !A@) Tj /F2 10 Tf 0 Tc 0 Tw (X) Tj ET", 16, 1, u" !A@",
         "bytes outside the range have no width but move by their spacing: Tc each, Tw the "
         "space"},
        {"BT /F1 10 Tf 3 Tw 50 Tz ( A) Tj /F2 10 Tf 0 Tw 100 Tz (X) Tj ET", 4, 1, u" A",
         "a space outside the range takes the word spacing, horizontally scaled"},
        {"BT /F4 10 Tf 2 Tc 3 Tw (A  A) Tj /F2 10 Tf 0 Tc 0 Tw (X) Tj ET", 0, 0, u"",
         "a font that cannot be read does not move, whatever its spacing"},
        {"BT /F1 10 Tf [(A) -1000 (A)] TJ /F2 10 Tf (X) Tj ET", 20, 2, u"AA",
         "TJ adjustments move as for other fonts"},
        {"BT /F6 10 Tf [(A) -1000] TJ /F2 10 Tf (X) Tj ET", 15, 0, u"A",
         "an adjustment after a glyph whose procedure shows text at another size"},
        {"BT /F1 10 Tf 50 Tz (A) Tj /F2 10 Tf 100 Tz (X) Tj ET", 2.5, 1, u"A",
         "horizontal scaling"},
        {"BT /F1 10 Tf 3 Tr (AB) Tj 0 Tr /F2 10 Tf (X) Tj ET", 11, 0, u"AB",
         "invisible glyphs draw nothing, still move and still read as text"},
        {"BT /F1 10 Tf 7 Tr (AB) Tj 0 Tr /F2 10 Tf (X) Tj ET", 11, 0, u"AB",
         "glyphs that only add to the clip draw nothing, still move and still read as text"},
        {"BT /F4 10 Tf (A  A) Tj /F2 10 Tf (X) Tj ET", 0, 0, u"",
         "a font with a reversed range shows nothing"},
        {"BT /F7 10 Tf <C2C3> Tj /F2 10 Tf (X) Tj ET", 0, 0, u"\u00C2\u00C3",
         "codes named by names that read as nothing read as themselves, not as the standard "
         "encoding's accents"},
        {"BT /F7 10 Tf <95> Tj /F2 10 Tf (X) Tj ET", 0, 0, u"\u2022",
         "a code in the control range reads as the Windows Latin character"},
    };
    EXPECT_EQ(
        withDoc(file,
                [&](PdfDoc *doc) {
                    for (const Case &c : cases) {
                        std::vector<Out> out;
                        ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                        std::vector<Out> r = runs(out);
                        ASSERT_FALSE(r.empty()) << c.why;
                        EXPECT_EQ(r.back().text, u"X") << c.why;
                        EXPECT_NEAR(r.back().x, c.x, 0.02) << c.why;
                        std::u16string shown;
                        for (size_t i = 0; i + 1 < r.size(); i++)
                            shown += r[i].text;
                        EXPECT_EQ(shown, c.text) << c.why;
                        size_t drawings = 0;
                        for (const Out &o : out)
                            drawings += o.drawing;
                        EXPECT_EQ(drawings > 0, c.drawings > 0) << c.why;
                    }
                    // A glyph that shows its own font stops at the nesting limit;
                    // a failing glyph ends its string, and the page goes on: the
                    // box font's X after it is drawn, and the document is told.
                    std::vector<Out> out;
                    doc->deferredError = 0;
                    doc->warned = 0;
                    EXPECT_EQ(runPage(doc, "BT /F3 10 Tf (A) Tj /F2 10 Tf (X) Tj ET", &out), 0);
                    std::vector<Out> after = runs(out);
                    ASSERT_FALSE(after.empty());
                    EXPECT_EQ(after.back().text, u"X");
                    EXPECT_EQ(doc->deferredError, Res_pdfNestingDepth);
                    EXPECT_NE(doc->warned & PdfWarn_content, 0u);
                    doc->deferredError = 0;
                    out.clear();
                    EXPECT_EQ(runPage(doc, "BT /F8 10 Tf (AB) Tj /F2 10 Tf (X) Tj ET", &out), 0);
                    after = runs(out);
                    ASSERT_FALSE(after.empty());
                    EXPECT_EQ(after.back().text, u"X");
                    // The glyph after the failing one is still shown: the
                    // text position passes both widths.
                    EXPECT_NEAR(after.back().x, 11, 0.02);
                    EXPECT_EQ(doc->deferredError, Res_pdfBadKeyword);
                    // The failing glyph's operands go with it: B's "d1" finds
                    // its own six and B is drawn as F1 draws it.
                    auto drawingsOf = [](const std::vector<Out> &o) {
                        size_t n = 0;
                        for (const Out &e : o)
                            n += e.drawing;
                        return n;
                    };
                    std::vector<Out> plain;
                    ASSERT_EQ(runPage(doc, "BT /F1 10 Tf (AB) Tj /F2 10 Tf (X) Tj ET", &plain), 0);
                    EXPECT_EQ(drawingsOf(out), drawingsOf(plain));
                    doc->deferredError = 0;
                    doc->warned = 0;
                    // Selecting the font again reuses its record.
                    PdfFontSel *a = nullptr, *b = nullptr;
                    ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &a), 0);
                    ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &b), 0);
                    ASSERT_NE(a->type3, nullptr);
                    EXPECT_EQ(a->type3, b->type3);
                    EXPECT_EQ(a->type3->firstCode, 65);
                    EXPECT_EQ(a->type3->procedures[2], nullptr); // C has none
                    Pdf_Font_release(a);
                    Pdf_Font_release(b);
                }),
        0);
}

// Text drawn again a fraction of a point from itself (a bold or an outline
// faked with copies) is drawn every time but reads once: each copy after
// the first keeps its codes and reads as nothing. F2's A shows an A of its
// own 1.5 points off the glyph, its B an x.
TEST_F(PdfTextTest, TextDrawnOverItselfReadsOnce)
{
    std::string file = fontFile({kHelvetica, type3Font("/FirstChar 65 /LastChar 66", "500 600",
                                                       "[65 /A /B]", "<< /A 20 0 R /B 21 0 R >>",
                                                       " /Resources << /Font << /F1 10 0 R >> >>")},
                                {{20, contentStream("500 0 d0 BT /F1 800 Tf 150 0 Td (A) Tj ET")},
                                 {21, contentStream("600 0 d0 BT /F1 800 Tf (x) Tj ET")}});
    struct Case {
        const char *content;
        size_t runs;         // all drawn
        std::u16string text; // what they read
        const char *why;
    } cases[] = {
        {"BT /F1 10 Tf 20 80 Td (bold) Tj ET BT /F1 10 Tf 20.3 80.2 Td (bold) Tj ET "
         "BT /F1 10 Tf 19.8 79.7 Td (bold) Tj ET BT /F1 10 Tf 120 80 Td (bold) Tj ET",
         4, u"bold bold", "copies a fraction of a point apart read once, a far copy again"},
        {"BT /F1 10 Tf 20 80 Td (a) Tj (b) Tj ET BT /F1 10 Tf 20.2 80 Td (ab) Tj ET", 3, u"ab",
         "a run over glyphs drawn one by one"},
        {"BT /F1 10 Tf 20 80 Td (ab) Tj ET BT /F1 10 Tf 20.2 80 Td (a) Tj (b) Tj ET", 3, u"ab",
         "glyphs drawn one by one over a run"},
        {"BT /F1 10 Tf 20 80 Td (bold) Tj ET BT /F1 10 Tf 20.2 80 Td (bo) Tj (ld) Tj ET", 3,
         u"bold", "a run drawn again in pieces"},
        {"BT /F1 10 Tf 20 80 Td (St) Tj (op) Tj ET BT /F1 10 Tf 20.2 80 Td (S) Tj (to) Tj (p) Tj "
         "ET",
         5, u"Stop", "pieces going on from one run into the next"},
        {"BT /F1 10 Tf 20 80 Td (bold) Tj ET BT /F1 10 Tf 20.2 80 Td (bo) Tj (xy) Tj ET", 3,
         u"bold xy", "a piece the run does not go on with reads"},
        {"BT /F1 10 Tf 20 80 Td (ab) Tj ET BT /F1 10 Tf 20.2 80 Td (ac) Tj ET", 2, u"ab ac",
         "other text over a run reads"},
        {"BT /F1 10 Tf 20 80 Td (bold) Tj ET BT /F1 10 Tf 22 80 Td (bold) Tj ET", 2, u"bold bold",
         "two points along is a fifth of the size: not the same place"},
        {"BT /F1 10 Tf 20 80 Td (bold) Tj 0 -12 Td (bold) Tj ET", 2, u"bold\nbold",
         "the line below"},
        {"BT /F1 10 Tf 20 80 Td (b) Tj 0 0 Td (b) Tj 120 0 Td (b) Tj 0 0 Td (b) Tj ET", 4, u"b b",
         "the pen stays where the text read ended"},
        {"BT /F2 10 Tf 20 80 Td (AB) Tj ET", 3, u"ABx",
         "a Type 3 glyph showing its own character is that glyph"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              std::vector<Out> r = runs(out);
                              EXPECT_EQ(r.size(), c.runs) << c.why;
                              std::u16string all;
                              for (const Out &o : r)
                                  all += o.reads;
                              EXPECT_EQ(all, c.text) << c.why;
                          }
                          // The copies keep their codes: they are drawn as before.
                          std::vector<Out> out;
                          ASSERT_EQ(runPage(doc, cases[0].content, &out), 0);
                          std::vector<Out> r = runs(out);
                          ASSERT_EQ(r.size(), 4u);
                          for (const Out &o : r)
                              EXPECT_EQ(o.text, u"bold");
                          EXPECT_EQ(r[1].reads, u"");
                          EXPECT_NEAR(r[1].x, 20.3, 0.01);
                      }),
              0);
}

TEST_F(PdfTextTest, Type3FontsThatCannotBeReadFail)
{
    std::string file = fontFile(
        {
            type3Font("/FirstChar 32 /LastChar 31", "", "[32 /A]", "<< /A 20 0 R >>"),
            type3Font("/FirstChar 0 /LastChar 256", "", "[32 /A]", "<< /A 20 0 R >>"),
            "<< /Type /Font /Subtype /Type3 /FirstChar 65 /LastChar 65 /FontMatrix [0.001 0 0 "
            "0.001 0 0] "
            "/Widths [500] /CharProcs << >> >>",
            "<< /Type /Font /Subtype /Type3 /LastChar 65 /FontMatrix [0.001 0 0 0.001 0 0] /Widths "
            "[500] "
            "/Encoding << >> /CharProcs << >> >>",
            type3Font("/FirstChar 65 /LastChar 66", "500", "[65 /A]", "<< /A 20 0 R >>"),
        },
        {{20, contentStream("500 0 d0")}});
    struct Case {
        uint32_t object;
        int result;
        const char *why;
    } cases[] = {
        {10, Res_pdfSyntax, "FirstChar 32 with LastChar 31"},
        {11, Res_pdfSyntax, "LastChar beyond 255"},
        {12, Res_pdfNoDict, "no Encoding dictionary"},
        {13, Res_pdfNoInt, "no FirstChar"},
        {14, Res_pdfSyntax, "fewer Widths than codes"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              PdfType3Font *t = nullptr;
                              EXPECT_EQ(Pdf_Type3_parse(doc, object(doc, c.object), &t), c.result)
                                  << c.why;
                              EXPECT_EQ(t, nullptr) << c.why;
                          }
                      }),
              0);
}

// A long Differences over a large CharProcs finds each name as the table
// itself does: the first of a repeated key, nothing for a name it lacks or
// holds as null (the code keeping a procedure an earlier name gave it),
// and codes set again and again.
TEST_F(PdfTextTest, Type3ProceduresOfALongDifferencesAreThoseItsNamesFind)
{
    std::string procs = "<<", differences = "[0";
    for (int i = 0; i < 40; i++) {
        procs += " /g" + std::to_string(i) + " 20 0 R";
        differences += " /g" + std::to_string(i);
    }
    procs += " /g5 21 0 R /h 22 0 R /n null >>";
    differences += " 65 /h /g5 /n /missing /h 70 /h 70 /n 70 /missing 71 /g39 /n ]";
    std::string file =
        fontFile({type3Font("/FirstChar 0 /LastChar 127", zeroWidths(128), differences, procs)},
                 {{20, contentStream("0 0 d0")},
                  {21, contentStream("1 0 d0")},
                  {22, contentStream("2 0 d0")}});
    std::map<int, uint32_t> expected = {{65, 22}, {66, 20}, {69, 22}, {70, 22}, {71, 20}};
    for (int i = 0; i < 40; i++)
        expected[i] = 20;
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          PdfType3Font *t = nullptr;
                          ASSERT_EQ(Pdf_Type3_parse(doc, object(doc, 10), &t), 0);
                          ASSERT_NE(t, nullptr);
                          for (int code = 0; code < 128; code++) {
                              auto it = expected.find(code);
                              PdfObj *want =
                                  it == expected.end() ? nullptr : object(doc, it->second);
                              EXPECT_EQ(t->procedures[code], want) << "code " << code;
                          }
                      }),
              0);
}

TEST_F(PdfTextTest, Type3FontWhoseResourcesCannotBeReadStaysEmptyOnEverySelection)
{
    // F1's "Resources" is a reference to itself: everything else reads.
    std::string file = fontFile({type3Font("/FirstChar 65 /LastChar 65", "500", "[65 /A]",
                                           "<< /A 20 0 R >>", " /Resources 30 0 R"),
                                 kHelvetica},
                                {{20, contentStream("500 0 d0 0 0 500 700 re f")}, {30, "30 0 R"}});
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (int pass = 0; pass < 2; pass++) {
                              std::vector<Out> out;
                              ASSERT_EQ(
                                  runPage(doc, "BT /F1 10 Tf (A) Tj /F2 10 Tf (X) Tj ET", &out), 0);
                              std::vector<Out> r = runs(out);
                              ASSERT_FALSE(r.empty());
                              EXPECT_NEAR(r.back().x, 0, 0.02) << "pass " << pass;
                              for (const Out &o : out)
                                  EXPECT_FALSE(o.drawing) << "pass " << pass;
                          }
                          PdfFontSel *a = nullptr, *b = nullptr;
                          ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &a), 0);
                          ASSERT_EQ(Pdf_Font_select(doc, object(doc, 10), &b), 0);
                          ASSERT_NE(a->type3, nullptr);
                          EXPECT_EQ(a->type3, b->type3);
                          EXPECT_EQ(a->type3, Pdf_Type3_cached(object(doc, 10)));
                          Pdf_Font_release(a);
                          Pdf_Font_release(b);
                      }),
              0);
}

} // namespace

TEST_F(PdfTextTest, HiddenOptionalContentPaintsNothing)
{
    // Group 30 is on, 31 off in the default configuration; 32 needs both
    // on, 34 shows when 31 is off. Form 33 belongs to 31; form 35 opens a
    // hidden sequence and leaves it open.
    std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /OC 31 0 R "
                       "/Length 12 >>\nstream\n0 0 5 5 re f\nendstream";
    std::string open = "/OC /Off BDC";
    std::string leaves = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                         "/Properties << /Off 31 0 R >> >> /Length " +
                         std::to_string(open.size()) + " >>\nstream\n" + open + "\nendstream";
    std::string file =
        fontFile({kHelvetica},
                 {{1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [30 0 R 31 0 R] "
                      "/D << /OFF [31 0 R] >> >> >>"},
                  {30, "<< /Type /OCG /Name (on) >>"},
                  {31, "<< /Type /OCG /Name (off) >>"},
                  {32, "<< /Type /OCMD /OCGs [30 0 R 31 0 R] /P /AllOn >>"},
                  {33, form},
                  {34, "<< /Type /OCMD /VE [/Not 31 0 R] >>"},
                  {35, leaves}},
                 "/Properties << /On 30 0 R /Off 31 0 R /AllOn 32 0 R /NotOff 34 0 R >> "
                 "/XObject << /X 33 0 R /Y 35 0 R >>");
    struct Case {
        const char *content;
        size_t drawings;
        const char *why;
    } cases[] = {
        {"/OC /On BDC 0 0 5 5 re f EMC", 1, "a group that is on"},
        {"/OC /Off BDC 0 0 5 5 re f EMC", 0, "a group that is off"},
        {"/OC /Off BDC /OC /On BDC 0 0 5 5 re f EMC EMC", 0, "inside hidden content"},
        {"/OC /Off BDC EMC 0 0 5 5 re f", 1, "EMC ends what was hidden"},
        {"/OC /Off BDC /Span << >> BDC EMC 0 0 5 5 re f EMC", 0,
         "an inner sequence's EMC does not"},
        {"/OC /AllOn BDC 0 0 5 5 re f EMC", 0, "a membership that needs every group on"},
        {"/OC /NotOff BDC 0 0 5 5 re f EMC", 1, "a visibility expression"},
        {"/OC << /Type /OCG >> BDC 0 0 5 5 re f EMC", 1, "a group of no configuration"},
        {"/X Do", 0, "a form that belongs to a group that is off"},
        {"/Y Do 0 0 5 5 re f", 1, "what a form leaves open ends with it"},
        {"/OC /Off BDC q 0 0 5 5 re W n Q EMC 0 0 5 5 re f", 1, "clips still run"},
    };
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          for (const Case &c : cases) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, c.content, &out), 0) << c.why;
                              size_t drawings = 0;
                              for (const Out &o : out)
                                  drawings += o.drawing;
                              EXPECT_EQ(drawings, c.drawings) << c.why;
                          }
                          // Hidden text moves as shown text does, drawn transparent.
                          std::vector<Out> out;
                          ASSERT_EQ(
                              runPage(doc, "BT /F1 10 Tf /OC /Off BDC (A) Tj EMC (B) Tj ET", &out),
                              0);
                          std::vector<Out> r = runs(out);
                          ASSERT_EQ(r.size(), 2u);
                          EXPECT_NEAR(r[1].x, 10 * kBoxEm, 0.02);
                          std::vector<uint32_t> alphas;
                          for (const Out &o : out)
                              if (!o.run && !o.drawing && o.id == PropId_color)
                                  alphas.push_back(uint32_t(o.word) >> 24);
                          ASSERT_EQ(alphas.size(), 2u);
                          EXPECT_EQ(alphas[0], 0u);
                          EXPECT_EQ(alphas[1], 255u);
                      }),
              0);
}

TEST_F(PdfTextTest, VisibilityExpressionsAreReadWithinABoundOfOperands)
{
    // Group 30 is on, 31 off. Object 40 + k is an /And of object 39 + k
    // (of group 30 for k = 1) eight times over: level 16 names 8^16 operands,
    // which are not all read; what is left unread shows its content.
    std::map<uint32_t, std::string> o = {
        {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [30 0 R 31 0 R] "
            "/D << /OFF [31 0 R] >> >> >>"},
        {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
        {30, "<< /Type /OCG /Name (on) >>"},
        {31, "<< /Type /OCG /Name (off) >>"},
    };
    for (uint32_t k = 1; k <= 16; k++) {
        std::string operands;
        for (int i = 0; i < 8; i++)
            operands += (k == 1 ? std::string("30") : std::to_string(39 + k)) + " 0 R ";
        o[40 + k] = "[/And " + operands + "]";
    }
    const struct {
        const char *ve;
        bool hidden;
    } cases[] = {
        {"[/And 30 0 R 31 0 R]", true},
        {"[/Or 30 0 R 31 0 R]", false},
        {"[/Not [/Or 31 0 R [/And 30 0 R 31 0 R]]]", false},
        {"[/Not [/Or 31 0 R [/And 30 0 R 30 0 R]]]", true},
        {"[/Or 31 0 R 42 0 R]", false},
        {"[/Not 42 0 R]", true},
        {"56 0 R", false},
        {"[/Not 56 0 R]", false},
        {"[/And 31 0 R 56 0 R]", true},
        {"[/Or 56 0 R 31 0 R]", false},
    };
    uint32_t n = 60;
    for (const auto &c : cases)
        o[n++] = std::string("<< /Type /OCMD /VE ") + c.ve + " >>";
    EXPECT_EQ(withDoc(pdfFile(o),
                      [&](PdfDoc *doc) {
                          uint32_t at = 60;
                          for (const auto &c : cases)
                              EXPECT_EQ(Pdf_Oc_isHidden(doc, object(doc, at++)), c.hidden) << c.ve;
                      }),
              0);
}

TEST_F(PdfTextTest, AppearancesLandOnTheirRectanglesWithBlendedPaintBeneathThePage)
{
    // Object 20: an appearance of the box and matrix the case gives, that
    // paints a square under the state /B gives and shows "A" at (px, py).
    struct Case {
        const char *box, *matrix, *blend, *at;
        float rect[4];
        double x, y; // where "A" starts on the 200 x 100 page, y from the top
        bool over;   // the square is painted over the page, else beneath it
        const char *why;
    };
    const Case cases[] = {
        {"0 0 20 20",
         "1 0 0 1 0 0",
         "/Normal",
         "0 0",
         {50, 10, 70, 30},
         50,
         90,
         true,
         "a box at the origin moves onto the rectangle"},
        {"100 100 120 120",
         "1 0 0 1 0 0",
         "/Normal",
         "100 100",
         {50, 10, 70, 30},
         50,
         90,
         true,
         "a box away from the origin lands on the rectangle too"},
        {"0 0 10 10",
         "1 0 0 1 0 0",
         "/Normal",
         "5 5",
         {50, 10, 70, 30},
         60,
         80,
         true,
         "a smaller box is scaled onto the rectangle"},
        {"0 0 20 10",
         "0 1 -1 0 0 0",
         "/Normal",
         "0 0",
         {50, 10, 60, 30},
         60,
         90,
         true,
         "a turned box: its turned outline is what fits the rectangle"},
        {"0 0 20 20",
         "1 0 0 1 0 0",
         "/Multiply",
         "0 0",
         {50, 10, 70, 30},
         50,
         90,
         false,
         "paint in a blend mode over the page goes beneath the page's content"},
        {"0 0 20 20",
         "1 0 0 1 0 0",
         "[/Screen /Normal]",
         "0 0",
         {50, 10, 70, 30},
         50,
         90,
         false,
         "the first mode of a list decides"},
    };
    for (const Case &c : cases) {
        std::string data =
            "/B gs 0 0 1 rg 0 0 5 5 re f BT /F1 10 Tf " + std::string(c.at) + " Td (A) Tj ET";
        std::string form = "<< /Type /XObject /Subtype /Form /BBox [" + std::string(c.box) +
                           "] /Matrix [" + c.matrix + "] /Resources 3 0 R /Length " +
                           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
        std::string file = fontFile({kHelvetica}, {{20, form}},
                                    "/ExtGState << /B << /BM " + std::string(c.blend) + " >> >>");
        EXPECT_EQ(withDoc(file,
                          [&](PdfDoc *doc) {
                              std::vector<Out> out;
                              ASSERT_EQ(runPage(doc, "", &out,
                                                [&](PdfInterp *in) {
                                                    return Pdf_XObj_runForm(doc, in, c.rect,
                                                                            object(doc, 20));
                                                }),
                                        0)
                                  << c.why;
                              std::vector<Out> r = runs(out);
                              ASSERT_EQ(r.size(), 1u) << c.why;
                              EXPECT_NEAR(r[0].x, c.x, 0.05) << c.why;
                              EXPECT_NEAR(r[0].y, c.y, 0.05) << c.why;
                              // Over the page: after the appearance's clip to
                              // its box; beneath: before it.
                              int drawing = -1, clip = -1;
                              for (size_t i = 0; i < out.size(); i++) {
                                  if (out[i].drawing && drawing < 0)
                                      drawing = int(i);
                                  if (!out[i].drawing && !out[i].run && out[i].id == PropId_shape &&
                                      clip < 0)
                                      clip = int(i);
                              }
                              ASSERT_GE(drawing, 0) << c.why;
                              ASSERT_GE(clip, 0) << c.why;
                              EXPECT_EQ(drawing > clip, c.over) << c.why;
                          }),
                  0);
    }
    // The same blend mode in the page's own content paints as before.
    std::string file = fontFile({kHelvetica}, {}, "/ExtGState << /B << /BM /Multiply >> >>");
    EXPECT_EQ(withDoc(file,
                      [&](PdfDoc *doc) {
                          std::vector<Out> out;
                          ASSERT_EQ(runPage(doc, "/B gs 0 0 5 5 re f", &out), 0);
                          bool painted = false;
                          for (const Out &o : out)
                              painted |= o.drawing;
                          EXPECT_TRUE(painted);
                      }),
              0);
}
