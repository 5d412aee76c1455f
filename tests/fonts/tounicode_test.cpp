// ToUnicode maps: code space ranges, single codes, counting ranges and
// arrays, multi-character destinations, usecmap names and damaged maps.
#include <gtest/gtest.h>

#include <string>

#include "core/mem/mem.h"
#include "fonts/tounicode.h"
#include "tests/support/heap_fixture.h"

namespace {

using ToUnicodeTest = LeakCheckedHeapTest<>;

// The text of code (length bytes) under the map, "" when it has none.
std::u16string lookup(const ToUnicodeMap *map, uint32_t code, uint32_t length)
{
    // The buffer holds ToUnicode_maxText UTF-16 units for the lookup to write into. Only the first
    // n units returned form the text, so a count of 0 gives the empty string the cases use for "no
    // text".
    char16_t text[ToUnicode_maxText];
    uint32_t n = ToUnicode_lookup(map, code, length, text);
    return std::u16string(text, n);
}

ToUnicodeMap *parse(const std::string &text)
{
    ToUnicodeMap *map = nullptr;
    // A nonzero result is recorded as a failure but does not stop the test. The map pointer is
    // returned as it is, and each caller asserts that it is non-null before using it.
    EXPECT_EQ(ToUnicode_parse(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &map),
              0);
    return map;
}

// The preamble put before the mapping sections. The CID and damaged maps below are parsed without
// it, so the sections are read whether or not it is there.
const char kHeader[] = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CMapName /Test-UCS def\n";

TEST_F(ToUnicodeTest, CodesReadAsTheirCharactersLigaturesAndRanges)
{
    ToUnicodeMap *map =
        parse(std::string(kHeader) +
              "1 begincodespacerange <00> <FF> endcodespacerange\n"
              "4 beginbfchar\n<01> <0044>\n<02> <006600660069>\n<03> /Delta\n<04> (A)\n"
              "endbfchar\n"
              "4 beginbfrange\n<20> <22> <0061>\n<30> <32> [<0058> <00590059> (Z)]\n"
              "<40> <42> <D835DFFE>\n<50> <52> <0066DBFFDFFE>\nendbfrange\n"
              "endcmap\nCMapName currentdict /CMap defineresource pop end end\n");
    ASSERT_NE(map, nullptr);
    // Destinations count up in their last UTF-16 unit and carry into the one before it. For 0x41
    // in <40> <42> <D835DFFE>, DFFE + 1 gives D835 DFFF (U+1D7FF). For 0x42, DFFF overflows into
    // D836 DC00 (U+1D800). The <50> range starts at f U+10FFFE, so 0x51 reaches U+10FFFF and 0x52
    // stays there.
    struct Case {
        uint32_t code;
        std::u16string text;
        const char *why;
    } cases[] = {
        {0x01, u"D", "a single code"},
        {0x02, u"ffi", "a ligature reads as three characters"},
        {0x03, u"\u2206", "a glyph name goes through the glyph list"},
        {0x04, u"A", "a one-byte literal string is one character"},
        {0x20, u"a", "a counting range starts at its destination"},
        {0x22, u"c", "and counts up with the code"},
        {0x23, u"", "past its end nothing"},
        {0x30, u"X", "an array gives each code its own text"},
        {0x31, u"YY", "of any length"},
        {0x32, u"Z", "a literal string of one byte in an array"},
        {0x40, u"\U0001D7FE", "a range of characters beyond U+FFFF"},
        {0x41, u"\U0001D7FF", "counts its low surrogate up"},
        {0x42, u"\U0001D800", "which carries into the high one"},
        {0x51, u"f\U0010FFFF", "the last character of several counts"},
        {0x52, u"f\U0010FFFF", "and stops at the last character there is"},
        {0x05, u"", "an unmapped code"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookup(map, c.code, 1), c.text) << c.why;
    // 0x01 is defined only as a one-byte code, so the same value asked for at two bytes finds
    // nothing.
    EXPECT_EQ(lookup(map, 0x01, 2), u"") << "a code is found only at its own length";
    ToUnicode_free(map);
    // Sections labelled as CID sections, with numbers for characters.
    map = parse("begincidrange <0003> <0005> 68 endcidrange 1 begincidchar <0010> 1046 endcidchar");
    ASSERT_NE(map, nullptr);
    // The CID range gives its first code the decimal number 68 ('D') and counts up, so 0x0004 is
    // 68 + 1 = 69, 'E'.
    EXPECT_EQ(lookup(map, 0x0004, 2), u"E");
    // 1046 is read as a decimal number, which is U+0416.
    EXPECT_EQ(lookup(map, 0x0010, 2), u"\u0416");
    ToUnicode_free(map);
}

TEST_F(ToUnicodeTest, CodeSpaceRangesOfOneToFourBytesSplitStrings)
{
    ToUnicodeMap *map =
        parse(std::string(kHeader) +
              "3 begincodespacerange\n<00> <80>\n<8140> <9FFC>\n<A0A0A0A0> <A1FFFFFF>\n"
              "endcodespacerange\n"
              "1 beginbfchar\n<8140> <3000>\nendbfchar\n"
              "1 beginbfrange\n<A0A0A0A0> <A0A0A0FF> <0100>\nendbfrange\nendcmap\n");
    ASSERT_NE(map, nullptr);
    struct Case {
        std::string bytes;
        uint32_t length;
    } cases[] = {
        {"\x41\x81\x40", 1},     {"\x81\x40\x41", 2},
        {"\xA0\xA0\xA0\xA1", 4}, {"\xA0\xA0", 2}, // cut short: never past the end
        {"\xF0\x41", 2},                          // in no range: the map's lengths decide
    };
    // "\x41\x81\x40" reads 0x41 in <00> <80> as one byte. "\x81\x40\x41" starts with 0x8140 in the
    // two-byte range. "\xA0\xA0" begins a four-byte code but only two bytes remain, so the length
    // is capped at what is there.
    for (const Case &c : cases)
        EXPECT_EQ(ToUnicode_codeLength(map, reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                       c.bytes.size()),
                  c.length)
            << c.bytes.size() << " bytes";
    EXPECT_EQ(lookup(map, 0x8140, 2), u"\u3000");
    // 0xA0A0A0A1 is one past the range's first code, so its text is 0x0100 + 1.
    EXPECT_EQ(lookup(map, 0xA0A0A0A1, 4), u"\u0101") << "four-byte codes count too";
    ToUnicode_free(map);
}

TEST_F(ToUnicodeTest, LaterDefinitionsWinAndWideRangesAreFound)
{
    // The identity range covers every two-byte code. After it, 0x0041 is defined twice and
    // 0x1000..0x10FF is mapped again, so lookups must prefer these later entries over the wide
    // earlier one.
    ToUnicodeMap *map =
        parse(std::string(kHeader) + "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
                                     "2 beginbfchar\n<0041> <0061>\n<0041> <0062>\nendbfchar\n"
                                     "1 beginbfrange\n<1000> <10FF> <2000>\nendbfrange\nendcmap\n");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(lookup(map, 0x0041, 2), u"b") << "the last definition of a code wins";
    EXPECT_EQ(lookup(map, 0x0042, 2), u"B") << "the identity range answers the rest";
    // 0x10FE is 0xFE into the later range, giving 0x2000 + 0xFE.
    EXPECT_EQ(lookup(map, 0x10FE, 2), u"\u20FE");
    // A code at the far end of the identity range still counts up from its start: 0x0000 + 0xFFFE.
    EXPECT_EQ(lookup(map, 0xFFFE, 2), u"\uFFFE");
    // No code space: the lengths of the codes seen decide.
    uint8_t two[2] = {0x41, 0x42};
    // Every code seen is two bytes long, so 0x41 0x42 is taken as a single code.
    EXPECT_EQ(ToUnicode_codeLength(map, two, 2), 2u);
    ToUnicode_free(map);
}

TEST_F(ToUnicodeTest, UsecmapNamesAndDamagedMapsKeepWhatWasRead)
{
    // The usecmap name comes first, then a sound bfchar section, then a bfrange whose array breaks
    // after its first element and is never closed.
    ToUnicodeMap *map = parse("/Adobe-Japan1-UCS2 usecmap\n1 beginbfchar <01> <0041> endbfchar\n"
                              "1 beginbfrange <02> <03> [<0042> ) junk (\n");
    ASSERT_NE(map, nullptr);
    // The name is kept without its leading slash.
    EXPECT_STREQ(map->useName, "Adobe-Japan1-UCS2");
    EXPECT_EQ(lookup(map, 1, 1), u"A");
    EXPECT_EQ(lookup(map, 2, 1), u"B") << "the array's element before the damage";
    ToUnicode_free(map);
    struct Case {
        std::string text;
        const char *why;
    } empty[] = {
        {"", "nothing at all"},
        {"beginbfchar <0102030405> <0041> endbfchar", "a code longer than four bytes"},
        {"beginbfrange <05> <01> <0041> endbfrange", "a reversed range"},
        {"beginbfrange <01> <0002> <0041> endbfrange", "ends of different lengths"},
        {"beginbfchar <01> 0 endbfchar", "the number 0 as destination"},
        {"beginbfchar <01", "the text ends inside a string"},
    };
    // Each damaged text still parses with result 0, which parse expects, into a map with no
    // entries rather than a null map.
    for (const Case &c : empty) {
        map = parse(c.text);
        ASSERT_NE(map, nullptr) << c.why;
        EXPECT_EQ(map->entryCount, 0u) << c.why;
        EXPECT_EQ(lookup(map, 1, 1), u"") << c.why;
        ToUnicode_free(map);
    }
}

} // namespace
