// Style sheets: the tokenizer's edge cases, declarations and shorthands,
// media lists, single property values, and CSS text round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "html/css/css.h"
#include "html/css/cssparse.h"
#include "html/css/csstables.h"
#include "html/css/csstext.h"
#include "core/text/ustr.h"
#include "tests/support/heap_fixture.h"
#include "core/result.h"

namespace {

using CssTest = LeakCheckedHeapTest<>;

// Exercises the CSS layer end to end: a tokenizer drained into plain records, a declaration parser
// whose stored properties are flattened into "id:type:payload" strings, media lists, the writers
// that turn a rule or a single property back into CSS text, and the lower calls that check,
// convert and store one value. Expected strings are built from property ids and keywords by small
// helpers that match the flattening in declared(), so each case is a single string comparison. The
// out-of-memory tests share one pattern. They arm Mem_failAfter(k) for k = 1, 2, and so on, run
// the operation, then read Mem_failPending() to learn whether the armed failure was ever reached.
// While it was reached, the result must be a clean failure; once it was not, the run completed and
// must equal the unforced result. Each armed count is cleared with Mem_failAfter(0) right after
// the call under test, so only that call can meet the failure.
struct Tok {
    uint32_t kind;
    std::u16string text;
    // Whole part of a numeric or dimension token; 0 for tokens without a number.
    int32_t integer;
    // Fractional part in 1/65536 steps as the tokenizer builds it, not exact halves: "1.5" gives 5
    // × 6554 = 32770 rather than 32768.
    uint16_t fraction;
};

// Opens a tokenizer over the text and copies each token's kind, text, integer and fraction into a
// Tok until kind 0 marks the end. skipSpace is passed straight to Css_tokenNext; 0 keeps
// white-space tokens in the output.
std::vector<Tok> tokens(const std::u16string &text, int skipSpace = 1)
{
    CssTokenizer t;
    Css_tokenizerOpenText(&t, text.data(), text.size());
    std::vector<Tok> out;
    // The cap of 64 bounds the loop. No case here comes near it, so a tokenizer that kept
    // returning tokens shows up as a size mismatch rather than a hang.
    for (int i = 0; i < 64; i++) {
        Css_tokenNext(&t, skipSpace);
        // Kind 0 is the end of input, and it is also what an allocation failure leaves behind (see
        // TokenizerOutOfMemoryEndsTheInput).
        if (!t.kind)
            break;
        // Tokens without text leave token.chars null. An empty literal is used in that case, so
        // the string constructor always gets a valid pointer and the Tok holds an empty text.
        out.push_back({t.kind, std::u16string(t.token.chars ? t.token.chars : u"", t.token.length),
                       t.integer, t.fraction});
    }
    // The Tok strings are std::u16string copies, so closing the tokenizer here leaves the returned
    // records intact.
    Css_tokenizerClose(&t);
    return out;
}

// Each case is the full token list for one input, with spaces skipped. Numbers carry integer and
// fraction; identifiers, strings, urls, hashes and functions carry text. A single punctuation or
// stray character comes back with its own character code as kind. The 12.34567px case shows how
// the fraction is built digit by digit with place weights 6554, 655, 66 and 7: 3×6554 + 4×655 +
// 5×66 + 6×7 = 19662 + 2620 + 330 + 42 = 22654. The fifth digit, 7, adds nothing.
TEST_F(CssTest, TokenizerEdgeCases)
{
    struct Case {
        const char16_t *text;
        std::vector<Tok> want;
    } cases[] = {
        {u"1.5em", {{CssTok_em, u"", 1, 32770}}},
        {u"12.34567px", {{CssTok_px, u"", 12, 6554 * 3 + 655 * 4 + 66 * 5 + 7 * 6}}},
        {u"10 px", {{CssTok_px, u"", 10, 0}}},
        {u"10 foo", {{CssTok_number, u"", 10, 0}, {CssTok_ident, u"foo", 0, 0}}},
        {u"1.5 serif", {{CssTok_number, u"", 1, 32770}, {CssTok_ident, u"serif", 0, 0}}},
        {u"1.5 s", {{CssTok_s, u"", 1, 32770}}},
        {u"10pxa", {{CssTok_px, u"", 10, 0}, {CssTok_ident, u"a", 0, 0}}},
        {u"3quux", {{CssTok_dimension, u"quux", 3, 0}}},
        {u"!  IMPORTANT", {{CssTok_important, u"", 0, 0}}},
        {u"url( \"my file.png\" )", {{CssTok_url, u"my file.png", 0, 0}}},
        {u"url(a.png)x", {{CssTok_url, u"a.png", 0, 0}, {CssTok_ident, u"x", 0, 0}}},
        {u"url(a}b.png) x", {{CssTok_url, u"a}b.png", 0, 0}, {CssTok_ident, u"x", 0, 0}}},
        {u"url(a b) x", {{CssTok_url, u"a", 0, 0}, {CssTok_ident, u"x", 0, 0}}},
        {u"\\41", {{CssTok_ident, u"41", 0, 0}}},
        {u"\"ab\ncd\"",
         {{'"', u"", 0, 0},
          {CssTok_ident, u"ab", 0, 0},
          {CssTok_ident, u"cd", 0, 0},
          {'"', u"", 0, 0}}},
        {u"\"a\\\nb\"", {{CssTok_string, u"ab", 0, 0}}},
        {u"\"it's\"", {{CssTok_string, u"it's", 0, 0}}},
        {u"a /* unterminated", {{CssTok_ident, u"a", 0, 0}}},
        {u"a/**/b", {{CssTok_ident, u"a", 0, 0}, {CssTok_ident, u"b", 0, 0}}},
        {u"RGB(", {{CssTok_rgb, u"", 0, 0}}},
        {u"rect(", {{CssTok_function, u"rect", 0, 0}}},
        {u"#x1", {{CssTok_hash, u"#x1", 0, 0}}},
        {u"<!-- -->", {{CssTok_cdo, u"", 0, 0}, {CssTok_cdc, u"", 0, 0}}},
        {u"~= |=", {{CssTok_includes, u"", 0, 0}, {CssTok_dashMatch, u"", 0, 0}}},
        {u"@import @MEDIA @page @font-face @charset @foo",
         {{CssTok_import, u"", 0, 0},
          {CssTok_media, u"", 0, 0},
          {CssTok_page, u"", 0, 0},
          {CssTok_fontFace, u"", 0, 0},
          {CssTok_charset, u"", 0, 0},
          {'@', u"", 0, 0},
          {CssTok_ident, u"foo", 0, 0}}},
        {u"5%", {{CssTok_percent, u"", 5, 0}}},
        {u".x", {{'.', u"", 0, 0}, {CssTok_ident, u"x", 0, 0}}},
        // Digits before a '.' without a digit after it are single
        // characters, and numbers after them read as numbers again.
        {u"123.x 4.5",
         {{'1', u"", 0, 0},
          {'2', u"", 0, 0},
          {'3', u"", 0, 0},
          {'.', u"", 0, 0},
          {CssTok_ident, u"x", 0, 0},
          {CssTok_number, u"", 4, 32770}}},
        {u"1.5 45.z 6",
         {{CssTok_number, u"", 1, 32770},
          {'4', u"", 0, 0},
          {'5', u"", 0, 0},
          {'.', u"", 0, 0},
          {CssTok_ident, u"z", 0, 0},
          {CssTok_number, u"", 6, 0}}},
        {u"\ufeffa", {{CssTok_ident, u"a", 0, 0}}},
    };
    // Sizes are asserted first, so the index loop never reads past either list.
    for (const Case &c : cases) {
        std::vector<Tok> got = tokens(c.text);
        // The label narrows each UTF-16 unit to a char; it only serves as a readable failure
        // message.
        std::string label(c.text, c.text + std::u16string(c.text).size());
        ASSERT_EQ(got.size(), c.want.size()) << label;
        for (size_t i = 0; i < got.size(); i++) {
            // All four fields are compared for every token, so a text left on a numeric token or a
            // stray fraction on an identifier fails too.
            EXPECT_EQ(got[i].kind, c.want[i].kind) << label << " #" << i;
            EXPECT_TRUE(got[i].text == c.want[i].text) << label << " #" << i;
            EXPECT_EQ(got[i].integer, c.want[i].integer) << label << " #" << i;
            EXPECT_EQ(got[i].fraction, c.want[i].fraction) << label << " #" << i;
        }
    }
    // White space is one token unless skipped.
    std::vector<Tok> spaced = tokens(u"a  \t b", 0);
    // With skipSpace 0, the blanks and tab between a and b come back as one space token, which
    // gives three tokens in all.
    ASSERT_EQ(spaced.size(), 3u);
    EXPECT_EQ(spaced[1].kind, CssTok_space);
}

// Memory that runs out part way through a token ends the input there: no
// half-read token of any kind reaches the parser, and nothing after it.
TEST_F(CssTest, TokenizerOutOfMemoryEndsTheInput)
{
    // Each input opens with a 26-letter hash, identifier, string or url, so that text has to be
    // stored before the token can be returned. The trailing " {" checks that nothing after it
    // leaks out.
    const char16_t *texts[] = {u"#abcdefghijklmnopqrstuvwxyz {", u"abcdefghijklmnopqrstuvwxyz {",
                               u"\"abcdefghijklmnopqrstuvwxyz\" {",
                               u"url(abcdefghijklmnopqrstuvwxyz) {"};
    for (const char16_t *text : texts) {
        std::u16string s(text);
        std::string label(s.begin(), s.end());
        CssTokenizer t;
        Css_tokenizerOpenText(&t, s.data(), s.size());
        // Failure is armed at count 1 before the first token is read, so storing that long text
        // fails.
        Mem_failAfter(1);
        // Css_tokenNext returns 0 for no token, the same as at a normal end of input.
        EXPECT_EQ(Css_tokenNext(&t, 1), 0) << label;
        Mem_failAfter(0);
        EXPECT_EQ(t.kind, 0u) << label;
        // error set to 1 is what tells this allocation failure apart from a real end of input.
        EXPECT_EQ(t.error, 1) << label;
        // A second read, made after memory is available again, still gives kind 0. The " {" that
        // followed is never delivered, so a parser cannot pick up mid-stream after a half-read
        // token.
        EXPECT_EQ(Css_tokenNext(&t, 1), 0) << label;
        EXPECT_EQ(t.kind, 0u) << label;
        Css_tokenizerClose(&t);
    }
}

// The declarations of text as "id:type:payload" items, in rule order.
std::string declared(const std::u16string &text)
{
    // EXPECT rather than ASSERT is used in this helper because gtest's fatal assertions can only
    // return from a void function. A failure here still lets the string be built and compared.
    StyleRule *rule = nullptr;
    EXPECT_EQ(StyleRule_create(&rule), 0);
    // The first argument is null in every parse call in this file.
    EXPECT_EQ(Css_parseDeclarationsText(nullptr, text.data(), text.size(), rule), 0);
    std::string out;
    // Properties are walked in list order from firstProp, so the resulting string also checks the
    // order in which shorthands expand and declarations are stored.
    for (StylePropItem *p = rule->firstProp; p; p = p->next) {
        char buf[64];
        // String values keep a pointer to UTF-16 units in payload and their length in payload2.
        // They are written as "id:s:text " and never as a hex pointer.
        if (p->value.type == PropType_ustr) {
            std::u16string s(reinterpret_cast<const char16_t *>(p->value.payload),
                             p->value.payload2);
            snprintf(buf, sizeof buf, "%u:s:", unsigned(p->value.id));
            out += buf;
            // Each unit is narrowed to a char, which keeps ASCII text as it is.
            out += std::string(s.begin(), s.end());
            out += " ";
            continue;
        }
        // Other values are written as id, numeric type and payload in lower-case hex, followed by
        // "!" when bit 0 of flags is set. For example, an important red colour ends "ff0000ff! ",
        // the form cssImportant() builds.
        snprintf(buf, sizeof buf, "%u:%u:%lx%s ", unsigned(p->value.id), unsigned(p->value.type),
                 static_cast<unsigned long>(p->value.payload), (p->value.flags & 1) ? "!" : "");
        out += buf;
    }
    // The rule is destroyed only after every string payload has been copied into out.
    StyleRule_destroy(rule);
    return out;
}

// Expected declarations in the form declared() writes, built from names.
std::string cssValue(uint32_t id, uint32_t type, uint32_t payload)
{
    // Same "%u:%u:%x " layout as the numeric branch of declared(), with a trailing space so that
    // several results concatenate. cssPx(96) = 65536 prints as "10000".
    char buf[64];
    snprintf(buf, sizeof buf, "%u:%u:%x ", unsigned(id), unsigned(type), unsigned(payload));
    return buf;
}

// A bare keyword: the keyword is the type and there is no payload.
std::string cssKeyword(uint32_t id, uint32_t keyword)
{
    // The payload 0 prints as "0", exactly as declared() prints a keyword item's empty payload.
    return cssValue(id, keyword, 0);
}

// Matches the string branch of declared(): the id, then ":s:", the text and a space.
std::string cssText(uint32_t id, const char *text)
{
    return std::to_string(id) + ":s:" + text + " ";
}

// The same declaration marked !important.
std::string cssImportant(std::string declaration)
{
    // Inserts "!" before the trailing space every helper ends with, giving "id:type:payload! " as
    // declared() writes it. The declaration passed in must not be empty.
    declaration.insert(declaration.size() - 1, "!");
    return declaration;
}

// A length of n CSS pixels (96 per inch) in 16.16 inches, cut towards zero.
uint32_t cssPx(int32_t n)
{
    // Worked values: 96px gives 65536 (one inch); 1px gives 682, since 65536/96 = 682.67 is cut;
    // 16px gives 10922; -5px gives -3413, stored as its two's-complement uint32_t. The product n *
    // 65536 is computed in int32_t, so n has to stay small in magnitude.
    return uint32_t(int32_t(n * 65536 / 96));
}

uint32_t cssPercent(uint32_t n)
{
    // A percentage as a 16.16 number: 100 becomes 0x640000 and 50 becomes 0x320000.
    return n << 16;
}

TEST_F(CssTest, DeclarationsAndShorthands)
{
    // Colours appear with alpha in the top byte and red in the lowest. Red is 0xff0000ff and #00f
    // is 0xffff0000. The bare abc doubles each digit to 0xffccbbaa. In rgb(255, 50%, -1), 50%
    // becomes 0x80 and -1 becomes 0. Line height 0x18002 is 1.5 as 16.16, using the tokenizer's
    // fraction 32770.
    struct Case {
        const char16_t *text;
        // An empty want means the declarations left the rule with no properties at all.
        std::string want;
    } cases[] = {
        // margin with one to four values (lengths in 16.16 inches).
        {u"margin: 96px", cssValue(PropId_marginTop, PropType_length, cssPx(96)) +
                              cssValue(PropId_marginRight, PropType_length, cssPx(96)) +
                              cssValue(PropId_marginBottom, PropType_length, cssPx(96)) +
                              cssValue(PropId_marginLeft, PropType_length, cssPx(96))},
        {u"margin: 1px 2px", cssValue(PropId_marginTop, PropType_length, cssPx(1)) +
                                 cssValue(PropId_marginRight, PropType_length, cssPx(2)) +
                                 cssValue(PropId_marginBottom, PropType_length, cssPx(1)) +
                                 cssValue(PropId_marginLeft, PropType_length, cssPx(2))},
        {u"margin: 1px 2px 3px", cssValue(PropId_marginTop, PropType_length, cssPx(1)) +
                                     cssValue(PropId_marginRight, PropType_length, cssPx(2)) +
                                     cssValue(PropId_marginBottom, PropType_length, cssPx(3)) +
                                     cssValue(PropId_marginLeft, PropType_length, cssPx(2))},
        {u"margin: 1px 2px 3px 4px", cssValue(PropId_marginTop, PropType_length, cssPx(1)) +
                                         cssValue(PropId_marginRight, PropType_length, cssPx(2)) +
                                         cssValue(PropId_marginBottom, PropType_length, cssPx(3)) +
                                         cssValue(PropId_marginLeft, PropType_length, cssPx(4))},
        {u"margin: 1px, 2px", ""},
        {u"border: 1px solid red",
         cssValue(PropId_borderTopWidth, PropType_length, cssPx(1)) +
             cssKeyword(PropId_borderTopStyle, KwId_solid) +
             cssValue(PropId_borderTopColor, PropType_colour, 0xff0000ff) +
             cssValue(PropId_borderBottomWidth, PropType_length, cssPx(1)) +
             cssKeyword(PropId_borderBottomStyle, KwId_solid) +
             cssValue(PropId_borderBottomColor, PropType_colour, 0xff0000ff) +
             cssValue(PropId_borderLeftWidth, PropType_length, cssPx(1)) +
             cssKeyword(PropId_borderLeftStyle, KwId_solid) +
             cssValue(PropId_borderLeftColor, PropType_colour, 0xff0000ff) +
             cssValue(PropId_borderRightWidth, PropType_length, cssPx(1)) +
             cssKeyword(PropId_borderRightStyle, KwId_solid) +
             cssValue(PropId_borderRightColor, PropType_colour, 0xff0000ff)},
        {u"border: solid", cssKeyword(PropId_borderTopWidth, Css_unsetMarker) +
                               cssKeyword(PropId_borderTopStyle, KwId_solid) +
                               cssKeyword(PropId_borderTopColor, Css_unsetMarker) +
                               cssKeyword(PropId_borderBottomWidth, Css_unsetMarker) +
                               cssKeyword(PropId_borderBottomStyle, KwId_solid) +
                               cssKeyword(PropId_borderBottomColor, Css_unsetMarker) +
                               cssKeyword(PropId_borderLeftWidth, Css_unsetMarker) +
                               cssKeyword(PropId_borderLeftStyle, KwId_solid) +
                               cssKeyword(PropId_borderLeftColor, Css_unsetMarker) +
                               cssKeyword(PropId_borderRightWidth, Css_unsetMarker) +
                               cssKeyword(PropId_borderRightStyle, KwId_solid) +
                               cssKeyword(PropId_borderRightColor, Css_unsetMarker)},
        {u"font: bold 12pt/1.5 serif, \"Times New Roman\"",
         cssValue(PropId_fontSize, PropType_length, cssPx(16)) +
             cssValue(PropId_lineHeight, PropType_int, 0x18002) +
             cssKeyword(PropId_fontWeight, KwId_bold) +
             cssText(PropId_fontFamily, "serif,\"Times New Roman\"")},
        // A size keyword makes the number the line height, wherever it
        // stands; without one the first number is the size.
        {u"font: 12pt large serif", cssKeyword(PropId_fontSize, KwId_large) +
                                        cssValue(PropId_lineHeight, PropType_length, cssPx(16)) +
                                        cssText(PropId_fontFamily, "serif")},
        {u"font: 12pt 24pt serif", cssValue(PropId_fontSize, PropType_length, cssPx(16)) +
                                       cssValue(PropId_lineHeight, PropType_length, cssPx(32)) +
                                       cssText(PropId_fontFamily, "serif")},
        // A negative size or line height fails the shorthand, as it fails
        // font-size and line-height.
        {u"font: -12pt serif", ""},
        {u"font: 12pt/-2 serif", ""},
        {u"font: inherit", cssKeyword(PropId_fontSize, KwId_inherit) +
                               cssKeyword(PropId_lineHeight, KwId_inherit) +
                               cssKeyword(PropId_fontVariant, KwId_inherit) +
                               cssKeyword(PropId_fontStyle, KwId_inherit) +
                               cssKeyword(PropId_fontWeight, KwId_inherit) +
                               cssKeyword(PropId_fontStretch, KwId_inherit) +
                               cssKeyword(PropId_fontFamily, KwId_inherit)},
        {u"font-family: inherit", cssKeyword(PropId_fontFamily, KwId_inherit)},
        {u"font-family: Arial Black, serif", cssText(PropId_fontFamily, "Arial Black,serif")},
        {u"background: url(x.png) no-repeat right",
         cssKeyword(PropId_backgroundColor, KwId_transparent) +
             cssText(PropId_backgroundImage, "x.png") +
             cssKeyword(PropId_backgroundRepeat, KwId_noRepeat) +
             cssKeyword(PropId_backgroundAttachment, KwId_scroll) +
             cssValue(PropId_backgroundPositionX, PropType_percent, cssPercent(100)) +
             cssValue(PropId_backgroundPositionY, PropType_percent, cssPercent(50))},
        {u"background: inherit", cssKeyword(PropId_backgroundColor, KwId_inherit) +
                                     cssKeyword(PropId_backgroundImage, KwId_inherit) +
                                     cssKeyword(PropId_backgroundRepeat, KwId_inherit) +
                                     cssKeyword(PropId_backgroundAttachment, KwId_inherit) +
                                     cssKeyword(PropId_backgroundPositionX, KwId_inherit) +
                                     cssKeyword(PropId_backgroundPositionY, KwId_inherit)},
        {u"background-position: top",
         cssValue(PropId_backgroundPositionX, PropType_percent, cssPercent(50)) +
             cssValue(PropId_backgroundPositionY, PropType_percent, cssPercent(0))},
        {u"background-position: inherit", cssKeyword(PropId_backgroundPositionX, KwId_inherit) +
                                              cssKeyword(PropId_backgroundPositionY, KwId_inherit)},
        {u"background-position: 10px",
         cssValue(PropId_backgroundPositionX, PropType_length, cssPx(10)) +
             cssValue(PropId_backgroundPositionY, PropType_percent, cssPercent(50))},
        {u"background-position: left right", ""},
        {u"list-style: square inside", cssKeyword(PropId_listStyleType, KwId_square) +
                                           cssKeyword(PropId_listStylePosition, KwId_inside) +
                                           cssKeyword(PropId_listStyleImage, Css_unsetMarker)},
        {u"clip: rect(1px, 2px, 3px, 4px)",
         cssValue(PropId_clipTop, PropType_length, cssPx(1)) +
             cssValue(PropId_clipRight, PropType_length, cssPx(2)) +
             cssValue(PropId_clipBottom, PropType_length, cssPx(3)) +
             cssValue(PropId_clipLeft, PropType_length, cssPx(4))},
        {u"clip: rect(1px 2px)", cssValue(PropId_clipTop, PropType_length, cssPx(1)) +
                                     cssValue(PropId_clipRight, PropType_length, cssPx(2)) +
                                     cssValue(PropId_clipBottom, PropType_length, cssPx(1)) +
                                     cssValue(PropId_clipLeft, PropType_length, cssPx(2))},
        {u"clip: rect(1px, f(2px), 3px); color: red",
         cssValue(PropId_clipTop, PropType_length, cssPx(1)) +
             cssValue(PropId_clipRight, PropType_length, cssPx(3)) +
             cssValue(PropId_clipBottom, PropType_length, cssPx(1)) +
             cssValue(PropId_clipLeft, PropType_length, cssPx(3)) +
             cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        // A term after the rect() makes it no clip; the next declaration
        // still applies.
        {u"clip: rect(1px, 2px) 5px; color: red",
         cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        {u"clip: 5px rect(1px, 2px)", ""},
        // A value the sides cannot store (a string) is no side: it neither
        // takes a side's place nor removes what an earlier declaration set.
        {u"padding: 5px; padding: \"x\"",
         cssValue(PropId_paddingTop, PropType_length, cssPx(5)) +
             cssValue(PropId_paddingRight, PropType_length, cssPx(5)) +
             cssValue(PropId_paddingBottom, PropType_length, cssPx(5)) +
             cssValue(PropId_paddingLeft, PropType_length, cssPx(5))},
        {u"margin: \"x\" 2px", cssValue(PropId_marginTop, PropType_length, cssPx(2)) +
                                   cssValue(PropId_marginRight, PropType_length, cssPx(2)) +
                                   cssValue(PropId_marginBottom, PropType_length, cssPx(2)) +
                                   cssValue(PropId_marginLeft, PropType_length, cssPx(2))},
        {u"border-spacing: 2px; border-spacing: \"x\"",
         cssValue(PropId_borderSpacingX, PropType_length, cssPx(2)) +
             cssValue(PropId_borderSpacingY, PropType_length, cssPx(2))},
        {u"border-spacing: \"x\" 2px 3px",
         cssValue(PropId_borderSpacingX, PropType_length, cssPx(2)) +
             cssValue(PropId_borderSpacingY, PropType_length, cssPx(3))},
        {u"border-spacing: 2px", cssValue(PropId_borderSpacingX, PropType_length, cssPx(2)) +
                                     cssValue(PropId_borderSpacingY, PropType_length, cssPx(2))},
        {u"border-spacing: 2px 3px",
         cssValue(PropId_borderSpacingX, PropType_length, cssPx(2)) +
             cssValue(PropId_borderSpacingY, PropType_length, cssPx(3))},
        // A ',' inside a function's arguments applies nothing, except
        // between the arguments of rect().
        {u"content: \"a\" f(x, y)", ""},
        {u"content: \"a\" f(x y)", cssText(PropId_content, "a")},
        {u"content: \"a\" RECT(1px, 2px)", cssText(PropId_content, "a")},
        {u"width: 10px 20px", ""},
        {u"width: -5px", ""},
        {u"text-indent: -5px", cssValue(PropId_textIndent, PropType_length, cssPx(-5))},
        {u"display: table-row", cssKeyword(PropId_display, Css_displayTableLike)},
        {u"display: table-column", cssKeyword(PropId_display, KwId_block)},
        {u"font-weight: 450", ""},
        {u"font-weight: 700", cssKeyword(PropId_fontWeight, KwId_weight700)},
        {u"color: ff0000", cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        {u"color: abc", cssValue(PropId_color, PropType_colour, 0xffccbbaa)},
        {u"color: rgb(255, 50%, -1)", cssValue(PropId_color, PropType_colour, 0xff0080ff)},
        {u"color: red !important; color: blue",
         cssImportant(cssValue(PropId_color, PropType_colour, 0xff0000ff))},
        {u"color: red;; unknown: 1px; -moz-thing: 2; background-color: #00f",
         cssValue(PropId_color, PropType_colour, 0xff0000ff) +
             cssValue(PropId_backgroundColor, PropType_colour, 0xffff0000)},
        {u"color: red; junk here; font-style: italic",
         cssValue(PropId_color, PropType_colour, 0xff0000ff) +
             cssKeyword(PropId_fontStyle, KwId_italic)},
        {u"line-height: 1.5; z-index: 3", cssValue(PropId_lineHeight, PropType_int, 0x18002) +
                                              cssValue(PropId_zIndex, PropType_int, 3)},
        {u"color: red } font-style: italic", cssValue(PropId_color, PropType_colour, 0xff0000ff) +
                                                 cssKeyword(PropId_fontStyle, KwId_italic)},
        {u"list-style-image: url()", ""},
        {u"border-top-style: wavy", ""},
        // A value that breaks off part way is dropped whole: it neither
        // applies what it read so far nor, read as an empty value, removes
        // what an earlier declaration set.
        {u"color: red; color: -; font-style: italic",
         cssValue(PropId_color, PropType_colour, 0xff0000ff) +
             cssKeyword(PropId_fontStyle, KwId_italic)},
        {u"margin: 1px -; color: red", cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        {u"color: red; color: rgb(1, 2; font-style: italic",
         cssValue(PropId_color, PropType_colour, 0xff0000ff) +
             cssKeyword(PropId_fontStyle, KwId_italic)},
        {u"color: red; color: rgb(1, 2, 3", cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        {u"clip: rect(1px, 2px; color: red", cssValue(PropId_color, PropType_colour, 0xff0000ff)},
        {u"clip: rect(1px, -); color: red", cssValue(PropId_color, PropType_colour, 0xff0000ff)},
    };
    // The whole-string comparison checks the value, type, order and count of every stored property
    // at once.
    for (const Case &c : cases) {
        std::u16string text(c.text);
        EXPECT_EQ(declared(text), c.want) << std::string(text.begin(), text.end());
    }
}

TEST_F(CssTest, PropertyTextAndMedia)
{
    StyleRule *rule = nullptr;
    ASSERT_EQ(StyleRule_create(&rule), 0);
    // Each storing call sets changed, and each later check reads the value from the latest call.
    int changed = 0;
    // "colour" is not a property name the parser knows, and the call gives 8 rather than 0.
    EXPECT_EQ(Css_parsePropertyText(nullptr, rule, u"colour", 6, u"red", 3, &changed), 8);
    // Names match without regard to case, and a bare six-digit hex value is read as a colour:
    // 00ff00 is stored as 0xff00ff00.
    EXPECT_EQ(Css_parsePropertyText(nullptr, rule, u"COLOR", 5, u"00ff00", 6, &changed), 0);
    EXPECT_EQ(changed, 1);
    StylePropItem *item = StyleRule_findProp(rule, PropId_color);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value.payload, 0xff00ff00u);
    // A value that breaks off is no value: the colour in force stays.
    for (const char16_t *broken : {u"-", u"rgb(1, 2", u"rgb(1, 2, 3"}) {
        const size_t n = std::u16string(broken).size();
        EXPECT_EQ(Css_parsePropertyText(nullptr, rule, u"color", 5, broken, n, &changed), 0);
        EXPECT_EQ(changed, 0);
        item = StyleRule_findProp(rule, PropId_color);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->value.payload, 0xff00ff00u);
    }
    // The rule is released before the media checks, which take only text.
    StyleRule_destroy(rule);
    struct Media {
        const char16_t *text;
        int applies;
    } media[] = {{u"screen", 1}, {u"print", 0}, {u"print, Screen", 1}, {u"ALL", 1},   {u"scr", 1},
                 {u"", 1},       {u"  ", 1},    {u"tv, braille", 0},   {u"print,", 0}};
    // Expected results: screen, all in any case, the unknown scr, and an empty or blank list
    // apply. print alone, tv with braille, and print followed by a trailing comma do not.
    for (const Media &m : media)
        EXPECT_EQ(Css_mediaListApplies(m.text, std::u16string(m.text).size()), m.applies)
            << std::string(m.text, m.text + std::u16string(m.text).size());
}

std::u16string ruleText(StyleRule *rule)
{
    // Css_ruleToText hands back a buffer the caller owns; it is copied and then released with
    // Mem_free.
    char16_t *t = Css_ruleToText(rule);
    // A null result becomes "(null)", so a failed write shows up in the comparison instead of a
    // null pointer reaching the std::u16string constructor.
    std::u16string out = t ? t : u"(null)";
    Mem_free(t);
    return out;
}

// Each sheet is parsed, written, parsed again and written again. The two rules must hold equal
// properties and the two texts must be identical, so the written form is stable after one pass.
TEST_F(CssTest, TextRoundTrips)
{
    const char16_t *sheets[] = {
        u"color: red !important; margin-top: 1px",
        u"margin: 1px 2px 3px 4px; padding: 2em; border: 2px dotted blue",
        u"background: url(a.png) repeat-x fixed 10% 20px; list-style-type: circle",
        u"font: italic small-caps bold 12pt/1.5 \"Times New Roman\", serif",
        u"border-spacing: 2px 3px; text-align: center; width: 50%; display: inline",
    };
    for (const char16_t *s : sheets) {
        StyleRule *first = nullptr, *second = nullptr;
        ASSERT_EQ(StyleRule_create(&first), 0);
        ASSERT_EQ(StyleRule_create(&second), 0);
        std::u16string text(s);
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, text.data(), text.size(), first), 0);
        std::u16string written = ruleText(first);
        // The second parse reads only the writer's output, never the original sheet.
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, written.data(), written.size(), second), 0);
        EXPECT_TRUE(StyleRule_equalProps(first, second))
            << std::string(written.begin(), written.end());
        EXPECT_EQ(ruleText(second), written);
        StyleRule_destroy(first);
        StyleRule_destroy(second);
    }
    StyleRule *rule = nullptr;
    ASSERT_EQ(StyleRule_create(&rule), 0);
    std::u16string text = u"color: red !important; margin-top: 1px; background-image: url(a.png)";
    ASSERT_EQ(Css_parseDeclarationsText(nullptr, text.data(), text.size(), rule), 0);
    // The exact form has no spaces around the colon, a colour as #rrggbb, "!important" attached to
    // its value, declarations joined by "; ", and a plain url left bare.
    EXPECT_TRUE(ruleText(rule) ==
                u"color:#ff0000!important; margin-top:1px; background-image:url(a.png)");
    // A null want means Css_propertyToText must return null for that name.
    struct Recomposed {
        const char16_t *decls;
        const char16_t *name;
        const char16_t *want;
    } cases[] = {
        {u"border: 1px solid red", u"border", u"#ff0000 solid 1px"},
        {u"border: 1px solid red; border-left-color: blue", u"border", u"solid 1px"},
        {u"border-top: 1px solid red", u"border-top", u"1px #ff0000 solid"},
        {u"margin: 1px 2px", u"margin", u"1px 2px 1px 2px"},
        {u"font: bold 12pt serif", u"font", u"16px bold serif"},
        {u"color: red", u"margin", nullptr},
    };
    for (const Recomposed &c : cases) {
        StyleRule *r = nullptr;
        ASSERT_EQ(StyleRule_create(&r), 0);
        std::u16string d(c.decls);
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, d.data(), d.size(), r), 0);
        // Css_propertyToText rebuilds the named shorthand from the longhands the parse stored.
        // When all four border sides agree, border is written as colour, style, width. When the
        // left colour differs, the colour is left out and only "solid 1px" is written. Margin
        // repeats all four values, 12pt comes back as 16px, and a shorthand whose longhands were
        // never set gives null.
        char16_t *got = Css_propertyToText(r, c.name);
        if (!c.want) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(std::u16string(got) == c.want) << std::string(d.begin(), d.end());
        }
        Mem_free(got);
        StyleRule_destroy(r);
    }
    StyleRule_destroy(rule);
}

// Memory that runs out while a shorthand is recomposed gives no text, not
// a text with a component left out (which would read as another value).
TEST_F(CssTest, RecomposedTextOutOfMemoryGivesNoText)
{
    struct Case {
        const char16_t *decls;
        const char16_t *name;
    } cases[] = {
        {u"margin: 1px 2px 3px 4px", u"margin"},
        {u"border: 1px solid red", u"border"},
        {u"border-top: 1px solid red", u"border-top"},
        {u"font: bold 12pt serif", u"font"},
        {u"background: url(a.png) no-repeat right", u"background"},
        {u"background-image: url('my photo.png')", u"background-image"},
        {u"color: red", u"color"},
    };
    for (const Case &c : cases) {
        StyleRule *r = nullptr;
        ASSERT_EQ(StyleRule_create(&r), 0);
        std::u16string d(c.decls);
        std::string label(d.begin(), d.end());
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, d.data(), d.size(), r), 0);
        // The unforced text is the reference that every completed run must match.
        char16_t *whole = Css_propertyToText(r, c.name);
        ASSERT_NE(whole, nullptr) << label;
        bool reachedEnd = false;
        // Step k arms the failure one allocation later than the step before. The loop stops at the
        // first step whose run finished without reaching the armed allocation.
        for (uint64_t k = 1; k < 200 && !reachedEnd; k++) {
            Mem_failAfter(k);
            char16_t *got = Css_propertyToText(r, c.name);
            // A failure still pending after the call means the call completed without meeting it,
            // so its result must be the full text.
            reachedEnd = Mem_failPending() != 0;
            Mem_failAfter(0);
            if (reachedEnd)
                EXPECT_TRUE(got && !Ustr_cmp(got, whole)) << label;
            else
                EXPECT_EQ(got, nullptr) << label << " failing allocation " << k;
            Mem_free(got);
        }
        // Fails if 199 steps were not enough for the call to complete once.
        EXPECT_TRUE(reachedEnd) << label;
        Mem_free(whole);
        StyleRule_destroy(r);
    }
}

// A rule's text with a background position or border spacing is written
// whole or not at all when memory runs out.
TEST_F(CssTest, RuleTextOutOfMemoryGivesNoText)
{
    StyleRule *r = nullptr;
    ASSERT_EQ(StyleRule_create(&r), 0);
    // A two-part background position and a two-value border spacing, each written from two stored
    // items, sit beside a plain colour, so a failure can land in the middle of composing either
    // pair.
    std::u16string d = u"background-position: 10% 20px; border-spacing: 2px 3px; color: red";
    ASSERT_EQ(Css_parseDeclarationsText(nullptr, d.data(), d.size(), r), 0);
    std::u16string whole = ruleText(r);
    bool reachedEnd = false;
    // Same stepping as the shorthand test, with room for the larger number of allocations a whole
    // rule's text needs.
    for (uint64_t k = 1; k < 400 && !reachedEnd; k++) {
        Mem_failAfter(k);
        char16_t *got = Css_ruleToText(r);
        reachedEnd = Mem_failPending() != 0;
        Mem_failAfter(0);
        if (reachedEnd)
            EXPECT_TRUE(got && std::u16string(got) == whole);
        else
            EXPECT_EQ(got, nullptr) << "failing allocation " << k;
        Mem_free(got);
    }
    EXPECT_TRUE(reachedEnd);
    StyleRule_destroy(r);
}

// An image address that cannot stand in a bare url(...) (spaces,
// parentheses, quotes, backslashes) is written quoted, so that the text
// reads back as the same address; a plain one stays bare.
TEST_F(CssTest, ImageAddressesReadBackTheSame)
{
    // Addresses are written bare when plain. Otherwise they are written in double quotes, whatever
    // quote the source used. Inside those quotes, double quotes and backslashes get a backslash,
    // and a single quote stays raw.
    struct Case {
        const char16_t *decls;
        const char16_t *want;
    } cases[] = {
        {u"background-image: url(a.png)", u"background-image:url(a.png)"},
        {u"background-image: url('my photo.png')", u"background-image:url(\"my photo.png\")"},
        {u"background-image: url(\"a(1).png\")", u"background-image:url(\"a(1).png\")"},
        {u"list-style-image: url(\"it's.png\")", u"list-style-image:url(\"it's.png\")"},
        {u"list-style-image: url('say \"hi\".png')",
         u"list-style-image:url(\"say \\\"hi\\\".png\")"},
        {u"background-image: url('a\\\\b.png')", u"background-image:url(\"a\\\\b.png\")"},
    };
    for (const Case &c : cases) {
        StyleRule *first = nullptr, *second = nullptr;
        ASSERT_EQ(StyleRule_create(&first), 0);
        ASSERT_EQ(StyleRule_create(&second), 0);
        std::u16string d(c.decls);
        std::string label(d.begin(), d.end());
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, d.data(), d.size(), first), 0);
        std::u16string written = ruleText(first);
        // The exact written text is checked first. The reparse then proves that the escaping reads
        // back as the same address.
        EXPECT_TRUE(written == c.want)
            << label << " -> " << std::string(written.begin(), written.end());
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, written.data(), written.size(), second), 0);
        EXPECT_TRUE(StyleRule_equalProps(first, second)) << label;
        StyleRule_destroy(first);
        StyleRule_destroy(second);
    }
}

// A generated text, a table cell's alignment string and the strings of
// quotes are written as CSS strings, quoted and escaped, so that the text
// reads back as the same value (bare, "a b" would read as two names and ";"
// would end the declaration).
TEST_F(CssTest, StringValuesReadBackTheSame)
{
    // Single-quoted sources come back double-quoted. Inner double quotes and backslashes are
    // escaped, and single quotes stay raw.
    struct Case {
        const char16_t *decls;
        const char16_t *want;
    } cases[] = {
        {u"content: \"a b\"", u"content:\"a b\""},
        {u"content: 'x; y: z'", u"content:\"x; y: z\""},
        {u"content: 'say \"hi\"'", u"content:\"say \\\"hi\\\"\""},
        {u"content: 'a\\\\b'", u"content:\"a\\\\b\""},
        {u"content: \"it's\"", u"content:\"it's\""},
        {u"text-align: \".\"", u"text-align:\".\""},
        {u"text-align: ','", u"text-align:\",\""},
        // The strings of quotes, joined into one list, keep their own
        // quotes and escapes.
        {u"quotes: '\u00ab' '\u00bb'", u"quotes:\"\u00ab\" \"\u00bb\""},
        {u"quotes: '\"' \"'\"", u"quotes:\"\\\"\" \"'\""},
        {u"quotes: 'a\\\\b' \"c\\\"d\"", u"quotes:\"a\\\\b\" \"c\\\"d\""},
    };
    for (const Case &c : cases) {
        StyleRule *first = nullptr, *second = nullptr;
        ASSERT_EQ(StyleRule_create(&first), 0);
        ASSERT_EQ(StyleRule_create(&second), 0);
        std::u16string d(c.decls);
        std::string label(d.begin(), d.end());
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, d.data(), d.size(), first), 0);
        // Checked before writing, so a parse that stored nothing fails here rather than in a
        // comparison against an empty text.
        ASSERT_NE(first->firstProp, nullptr) << label;
        std::u16string written = ruleText(first);
        EXPECT_TRUE(written == c.want)
            << label << " -> " << std::string(written.begin(), written.end());
        ASSERT_EQ(Css_parseDeclarationsText(nullptr, written.data(), written.size(), second), 0);
        EXPECT_TRUE(StyleRule_equalProps(first, second)) << label;
        StyleRule_destroy(first);
        StyleRule_destroy(second);
    }
    // A control character cannot stand raw in a string: it is written as a
    // hexadecimal escape (tab stays as it is).
    const char16_t text[] = u"a\nb\tc\x1f";
    Prop v{};
    // The pointer goes in as payload and 6 as the length, so the terminator is not part of the
    // value.
    Prop_set(&v, PropId_content, PropType_ustr, reinterpret_cast<uintptr_t>(text), 6);
    char16_t *got = Css_valueToText(&v);
    ASSERT_NE(got, nullptr);
    // Newline becomes \a and 0x1f becomes \1f. Each escape is ended by a space, as CSS escapes
    // are, so that a following hex-digit character is not read into the escape. The tab is kept
    // raw.
    EXPECT_TRUE(std::u16string(got) == u"\"a\\a b\tc\\1f \"");
    Mem_free(got);
}

// Which values each property takes: word 0 is a payload type (colour 8,
// length 2, ...) or a keyword's engine value; "inherit" and the unset
// marker pass everywhere; list-style-image looks at the value class.
TEST_F(CssTest, ValuesAllowedByProperty)
{
    struct Case {
        // engineId selects the property, word0 and valueClass form the value, and want is the
        // expected 1 (taken) or 0 (refused).
        uint32_t engineId, word0, valueClass;
        int want;
    } cases[] = {
        {8, 8, 3, 1},    {8, 148, 2, 1},  {8, 2, 1, 0},     {11, 73, 2, 1},  {11, 57, 2, 1},
        {14, 129, 2, 1}, {17, 0, 2, 1},   {14, 8, 3, 0},    {63, 116, 2, 1}, {63, 97, 2, 0},
        {18, 2, 1, 1},   {21, 7, 1, 1},   {64, 146, 2, 1},  {18, 129, 2, 0}, {38, 84, 2, 1},
        {38, 3, 1, 1},   {38, 40, 2, 0},  {43, 22, 2, 1},   {43, 30, 2, 1},  {43, 103, 2, 1},
        {43, 31, 2, 0},  {43, 2, 1, 0},   {48, 0, 7, 1},    {48, 0, 8, 0},   {48, 73, 2, 1},
        {49, 77, 2, 1},  {49, 0, 2, 0},   {50, 58, 2, 1},   {50, 154, 2, 1}, {50, 2, 1, 0},
        {62, 78, 2, 1},  {62, 148, 2, 0}, {3, 12345, 8, 1}, {65, 2, 1, 1},   {12, 40, 2, 1},
    };
    for (const Case &c : cases) {
        // Fields in order: word 0, value class, a zero payload, a null pointer and zero. Only the
        // first two vary between cases.
        CssTypedValue v{c.word0, c.valueClass, 0, nullptr, 0};
        EXPECT_EQ(Css_valueAllowed(c.engineId, &v), c.want)
            << "property " << c.engineId << " value " << c.word0 << " class " << c.valueClass;
    }
}

// Storing one value: important values stay against later normal ones, a
// value the property refuses and engine id 0 store nothing.
TEST_F(CssTest, SetPropertyKeepsImportantAndSkipsRefusedValues)
{
    StyleRule *rule = nullptr;
    ASSERT_EQ(StyleRule_create(&rule), 0);
    int changed = 0;
    // Per this test's notes, bold (40) and normal (103) are keyword values of class 2 for
    // font-weight, engine id 43. length has type PropType_length with payload 0x10000, one inch in
    // 16.16.
    CssTypedValue bold{40, 2, 0, nullptr, 0}, normal{103, 2, 0, nullptr, 0};
    CssTypedValue length{PropType_length, 1, 0x10000, nullptr, 0};
    // The third argument 1 marks the value important, which shows up as bit 0 of the stored flags.
    ASSERT_EQ(Css_setProperty(&bold, 43, 1, rule, &changed), 0);
    StylePropItem *item = StyleRule_findProp(rule, 43);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value.type, 40);
    EXPECT_EQ(item->value.flags & 1, 1);
    // The call succeeds, but a normal value does not replace an important one already stored.
    ASSERT_EQ(Css_setProperty(&normal, 43, 0, rule, &changed), 0);
    item = StyleRule_findProp(rule, 43);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value.type, 40); // the important value stays
    // Refused for font-weight: skipped without error.
    ASSERT_EQ(Css_setProperty(&length, 43, 1, rule, &changed), 0);
    EXPECT_EQ(StyleRule_findProp(rule, 43)->value.type, 40);
    // A length where lengths are taken (font-size), with its payload.
    ASSERT_EQ(Css_setProperty(&length, 38, 0, rule, &changed), 0);
    item = StyleRule_findProp(rule, 38);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value.type, PropType_length);
    EXPECT_EQ(item->value.payload, 0x10000u);
    EXPECT_EQ(item->value.flags & 1, 0);
    // Engine id 0: nothing.
    ASSERT_EQ(Css_setProperty(&bold, 0, 0, rule, &changed), 0);
    EXPECT_EQ(StyleRule_findProp(rule, 0), nullptr);
    StyleRule_destroy(rule);
}

// A declaration counts as recorded only when a property took one of its
// values: values that convert but that the property refuses record
// nothing, in the single-value, bucketed and shorthand paths alike.
TEST_F(CssTest, DeclarationRecordedOnlyWhenAPropertyTakesAValue)
{
    struct Term {
        uint32_t kind;
        int32_t integer;
        // Only identifier terms carry text; numeric terms use integer.
        const char16_t *text; // identifiers
    };
    struct Case {
        const char16_t *property;
        std::vector<Term> terms;
        int recorded;
        uint32_t engineId; // stored when recorded, absent otherwise
    } cases[] = {
        {u"font-weight", {{CssTok_number, 450, nullptr}}, 0, PropId_fontWeight},
        {u"font-weight", {{CssTok_ident, 0, u"bold"}}, 1, PropId_fontWeight},
        {u"font-size", {{CssTok_ident, 0, u"red"}}, 0, PropId_fontSize},
        {u"font-size", {{CssTok_px, 12, nullptr}}, 1, PropId_fontSize},
        {u"list-style-position", {{CssTok_ident, 0, u"red"}}, 0, PropId_listStylePosition},
        {u"border-top-color", {{CssTok_px, 5, nullptr}}, 0, PropId_borderTopColor},
        {u"border-top-color", {{CssTok_ident, 0, u"red"}}, 1, PropId_borderTopColor},
        {u"width", {{CssTok_px, 10, nullptr}}, 1, PropId_width},
        {u"border-style", {{CssTok_px, 5, nullptr}}, 0, PropId_borderTopStyle},
        {u"outline", {{CssTok_px, 5, nullptr}}, 1, PropId_outlineWidth},
    };
    for (const Case &c : cases) {
        std::u16string name(c.property);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // The value list is filled by hand, without the tokenizer, so each case controls exactly
        // which converted terms Css_applyDeclaration sees. Zero-initialising starts count at 0.
        CssValueList list{};
        for (const Term &t : c.terms) {
            CssValueSlot &slot = list.slots[list.count++];
            slot.kind = t.kind;
            slot.integer = t.integer;
            if (t.text) {
                std::u16string text(t.text);
                // Css_textSet gives the slot its own copy of the identifier, which
                // Css_valueListClear releases at the end of the case.
                ASSERT_EQ(Css_textSet(&slot.text, text.data(), text.size()), 0);
            }
        }
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        // recorded starts at -1, so a call that never writes it fails the check against 0 or 1.
        int recorded = -1, changed = 0;
        // Css_propertyIndex turns the name into the index Css_applyDeclaration expects.
        EXPECT_EQ(Css_applyDeclaration(nullptr, &list, Css_propertyIndex(name.data(), name.size()),
                                       0, rule, &recorded, &changed),
                  0);
        EXPECT_EQ(recorded, c.recorded);
        // A property must be present exactly when the declaration is recorded. Shorthands are
        // checked through one longhand: border-style through the top style, outline through its
        // width.
        EXPECT_EQ(StyleRule_findProp(rule, c.engineId) != nullptr, c.recorded == 1);
        StyleRule_destroy(rule);
        Css_valueListClear(&list);
    }
}

// Memory that runs out while a declaration's url or family text is made
// fails the declaration with 1; a declaration that applies has its value.
TEST_F(CssTest, DeclarationOutOfMemoryIsReported)
{
    struct Term {
        uint32_t kind;
        const char16_t *text;
        uint32_t op;
    };
    struct Case {
        const char16_t *property;
        std::vector<Term> terms;
        uint32_t engineId;
    } cases[] = {
        {u"list-style-image", {{CssTok_url, u"bullet.png", 0}}, PropId_listStyleImage},
        {u"background-image", {{CssTok_url, u"back.png", 0}}, PropId_backgroundImage},
        {u"background",
         {{CssTok_ident, u"red", 0}, {CssTok_url, u"back.png", 0}},
         PropId_backgroundImage},
        {u"content", {{CssTok_string, u"quoted text", 0}}, PropId_content},
        {u"font-family",
         {{CssTok_ident, u"Serif", 0}, {CssTok_string, u"Two Words", 1}},
         PropId_fontFamily},
        {u"quotes", {{CssTok_string, u"<", 0}, {CssTok_string, u">", 0}}, PropId_quotes},
        {u"font", {{CssTok_ident, u"bold", 0}, {CssTok_ident, u"Serif", 0}}, PropId_fontFamily},
        {u"clip",
         {{CssTok_function, u"rect", 0}, {CssTok_url, u"a", 0}, {CssTok_px, nullptr, 1}},
         PropId_clipTop},
    };
    for (const Case &c : cases) {
        std::u16string name(c.property);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        CssValueList list{};
        for (const Term &t : c.terms) {
            CssValueSlot &slot = list.slots[list.count++];
            slot.kind = t.kind;
            slot.op = t.op;
            // Every slot gets integer 4, so numeric terms such as the clip's px have a value to
            // convert.
            slot.integer = 4;
            if (t.text) {
                std::u16string text(t.text);
                // Each term's text is copied into the slot before failures are armed, so only the
                // declaration's own allocations can fail.
                ASSERT_EQ(Css_textSet(&slot.text, text.data(), text.size()), 0);
            }
        }
        // A leading function slot gets argCount equal to the number of slots after it, so rect(
        // takes all following terms as its arguments.
        if (list.slots[0].kind == CssTok_function)
            list.slots[0].argCount = list.count - 1;
        bool reachedEnd = false;
        // A fresh rule for each k keeps a partly applied earlier run out of the check.
        for (uint64_t k = 1; k < 100 && !reachedEnd; k++) {
            StyleRule *rule = nullptr;
            ASSERT_EQ(StyleRule_create(&rule), 0);
            int recorded = -1, changed = 0;
            Mem_failAfter(k);
            int r =
                Css_applyDeclaration(nullptr, &list, Css_propertyIndex(name.data(), name.size()), 0,
                                     rule, &recorded, &changed);
            reachedEnd = Mem_failPending() != 0;
            Mem_failAfter(0);
            // Success must mean the declaration was recorded and its property stored; a silently
            // dropped value would fail here.
            if (r == Res_ok) {
                EXPECT_EQ(recorded, 1) << "failing allocation " << k;
                EXPECT_NE(StyleRule_findProp(rule, c.engineId), nullptr)
                    << "failing allocation " << k;
            } else {
                // Any failure must be Res_noMemory, and it must come from the armed allocation: a
                // run that never met the failure may not fail.
                EXPECT_EQ(r, int(Res_noMemory)) << "failing allocation " << k;
                EXPECT_FALSE(reachedEnd) << "failing allocation " << k;
            }
            StyleRule_destroy(rule);
        }
        // Fails if 99 steps were not enough for the declaration to complete once.
        EXPECT_TRUE(reachedEnd);
        // Releases the texts the slots copied with Css_textSet.
        Css_valueListClear(&list);
    }
}

// Parsed from text, a style attribute's declarations are either all there
// or the parse fails with 1 when memory runs out on the way.
TEST_F(CssTest, DeclarationTextOutOfMemoryIsReported)
{
    // A url, a family list with a quoted name, and a plain colour each take different allocation
    // paths in the parse.
    const std::u16string d =
        u"list-style-image: url(bullet.png); font-family: Serif, 'Two Words'; color: red";
    bool reachedEnd = false;
    for (uint64_t k = 1; k < 400 && !reachedEnd; k++) {
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        Mem_failAfter(k);
        // Each step parses into a fresh rule, so properties left by an earlier failed run cannot
        // satisfy the checks.
        int r = Css_parseDeclarationsText(nullptr, d.data(), d.size(), rule);
        reachedEnd = Mem_failPending() != 0;
        Mem_failAfter(0);
        if (r == Res_ok) {
            // On success, all three properties must be present, so no declaration may be dropped
            // quietly when memory ran short on the way.
            for (uint32_t id : {uint32_t(PropId_listStyleImage), uint32_t(PropId_fontFamily),
                                uint32_t(PropId_color)})
                EXPECT_NE(StyleRule_findProp(rule, id), nullptr)
                    << "property " << id << ", failing allocation " << k;
        } else {
            // Any failure must be reported as Res_noMemory.
            EXPECT_EQ(r, int(Res_noMemory)) << "failing allocation " << k;
        }
        StyleRule_destroy(rule);
    }
    // Fails if 399 steps were not enough for the parse to complete once.
    EXPECT_TRUE(reachedEnd);
}

} // namespace
