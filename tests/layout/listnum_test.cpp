// List numbering text: a table of numbers and keywords (decimal, leading
// zero, letters, roman, CJK), the fallbacks for numbers the tables cannot
// spell, and measuring with a null buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/style/propids.h"
#include "layout/listnum.h"

namespace {

// Measures first with a null buffer, then writes into a string of exactly that length filled with
// '?'. Any '?' left over shows fewer units written than measured.
std::u16string format(int32_t n, uint32_t keyword)
{
    uint32_t length = ListNum_format(n, keyword, nullptr);
    std::u16string out(length, u'?');
    // Both calls must return the same count, so measuring and writing are checked against each
    // other for every case.
    EXPECT_EQ(ListNum_format(n, keyword, out.data()), length) << n << " kw " << keyword;
    return out;
}

// Letters repeat rather than carry. For 53: (53 - 1) / 26 + 1 = 3 copies of letter (52 % 26) =
// 'a', giving "aaa". For 28: two copies of letter 27 % 26 = 'b', giving "BB". Roman numerals keep
// adding 'm' past 3999, up to 4999.
TEST(ListNumTest, FormatsByKeyword)
{
    struct Case {
        int32_t number;
        uint32_t keyword;
        std::u16string text;
    } cases[] = {
        {0, KwId_decimal, u"0"},
        {120, KwId_decimal, u"120"},
        {7, KwId_none, u"7"},
        {0, KwId_decimalLeadingZero, u"00"},
        {7, KwId_decimalLeadingZero, u"07"},
        {10, KwId_decimalLeadingZero, u"10"},
        {1, KwId_lowerAlpha, u"a"},
        {26, KwId_lowerLatin, u"z"},
        {27, KwId_upperAlpha, u"AA"},
        {28, KwId_upperLatin, u"BB"},
        {53, KwId_lowerAlpha, u"aaa"},
        {1994, KwId_lowerRoman, u"mcmxciv"},
        {4, KwId_upperRoman, u"IV"},
        {9, KwId_lowerRoman, u"ix"},
        {3999, KwId_lowerRoman, u"mmmcmxcix"},
        {4000, KwId_lowerRoman, u"mmmm"},
        {4999, KwId_lowerRoman, u"mmmmcmxcix"},
        {0, KwId_lowerRoman, u""},
        {0, KwId_cjkIdeographic, u"0"},
        {12, KwId_cjkIdeographic, u"\u5341\u4E8C"},
        {10000, KwId_cjkIdeographic, u"\u4E00\u4E07"},
        {101, KwId_cjkIdeographic, u"\u767E\u4E00"},
        // A group of four places whose lowest place is 0 keeps its unit.
        {10000000, KwId_cjkIdeographic, u"\u4E00\u5343\u4E07"},
        {100000, KwId_cjkIdeographic, u"\u5341\u4E07"},
        {20000000, KwId_cjkIdeographic, u"\u4E8C\u5343\u4E07"},
        {1200000, KwId_cjkIdeographic, u"\u767E\u4E8C\u5341\u4E07"},
        {100010000, KwId_cjkIdeographic, u"\u4E00\u5104\u4E00\u4E07"},
        {100000000, KwId_cjkIdeographic, u"\u4E00\u5104"},
        {12345, KwId_cjkIdeographic, u"\u4E00\u4E07\u4E8C\u5343\u4E09\u767E\u56DB\u5341\u4E94"},
        {-3, KwId_cjkIdeographic, u""},
    };
    // Each failure names the number and the keyword id, since several cases share a number.
    for (const Case &c : cases)
        EXPECT_EQ(format(c.number, c.keyword), c.text) << c.number << " kw " << c.keyword;
}

// Negative numbers, 0 in letters and roman numbers above 4999 are written in decimal with a minus
// sign. INT32_MIN must print in full, not as an overflowed negation.
TEST(ListNumTest, NumbersTheTablesCannotSpellFallBackToDecimal)
{
    struct Case {
        int32_t number;
        uint32_t keyword;
        std::u16string text;
    } cases[] = {
        {INT32_MAX, KwId_decimal, u"2147483647"},
        {INT32_MIN, KwId_decimal, u"-2147483648"},
        {1000000000, KwId_decimal, u"1000000000"},
        {-5, KwId_decimal, u"-5"},
        {-5, KwId_decimalLeadingZero, u"-5"},
        {5000, KwId_lowerRoman, u"5000"},
        {INT32_MAX, KwId_upperRoman, u"2147483647"},
        {-1, KwId_lowerRoman, u"-1"},
        {0, KwId_lowerAlpha, u"0"},
        {INT32_MIN, KwId_upperAlpha, u"-2147483648"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format(c.number, c.keyword), c.text) << c.number << " kw " << c.keyword;
    // The largest CJK number stays within its tables.
    EXPECT_LE(ListNum_format(INT32_MAX, KwId_cjkIdeographic, nullptr), 20u);
    // Letters repeat at most 65535 times, and measuring agrees with writing.
    uint32_t letters = ListNum_format(INT32_MAX, KwId_lowerAlpha, nullptr);
    // The measured letter text must fit in ListNum_maxLength units, so a buffer of that size holds
    // it.
    EXPECT_LE(letters, uint32_t(ListNum_maxLength));
    // Writing the whole text through format also runs the measure-and-write check at this largest
    // size.
    std::u16string big = format(INT32_MAX, KwId_lowerAlpha);
    EXPECT_EQ(big.size(), letters);
}

} // namespace
