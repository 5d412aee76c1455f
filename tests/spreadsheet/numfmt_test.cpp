// The number-format engine on its own: General with and without a width
// limit, number codes, built-in indexes, dates, digit patterns with
// conditions, colours, value kinds, locale rules and the configuration
// keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/config.h"
#include "core/text/ustr.h"
#include "fonts/fontdata.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/format/numfmt_internal.h"
#include "spreadsheet/formula/funcnames.h"
#include "spreadsheet/reader/workbook.h"
#include "tests/spreadsheet/format_support.h"
#include "tests/support/heap_fixture.h"

namespace {

class NumFmt : public LeakCheckedContextTest<(4u << 20)> {};

std::string code(const char *c, double v, const char *locale = nullptr)
{
    std::u16string s = utf16(c);
    return formatWith(0xFFFF, &s, v, locale);
}

std::string builtin(uint16_t index, double v, const char *locale = nullptr)
{
    return formatWith(index, nullptr, v, locale);
}

TEST_F(NumFmt, NumberCodes)
{
    struct {
        const char *code;
        double value;
        const char *shown;
    } cases[] = {
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"# ##0", 1234567.891, "1 234 568"},
        {"#-##0", 1234567, "1-234-567"},
        // Outside their group patterns a space or "-" stands as written.
        {"000-00-0000", 123456789, "123-45-6789"},
        {"000-0000", 5551234, "555-1234"},
        {"0 000", 1234567, "1234 567"},
        {"0.0%", 0.125, "12.5%"},
        // A percentage past the largest double still shows its value.
        {"0.00E+00%", 1e307, "1.00E+309%"},
        {"0.0E+0%", -5e306, "-5.0E+308%"},
        // A number too long for the formatted text shows in scientific
        // form rather than without its last digits.
        {"#,##0", 1e300, "1E+300"},
        {"0.00", -1.5e250, "-1.5E+250"},
        {"0%", 1e307, "1E+309%"},
        {"0.00E+00", 12345.678, "1.23E+04"},
        {"0.00E+00", -0.00012345, "-1.23E-04"},
        {"0.00E+000", 1e100, "1.00E+100"},
        {"0.00E+00", 9.999e9, "1.00E+10"},
        {"##0.0E+0", 12345.678, "12.3E+3"},
        {"##0.0E+0", 0.00012345, "123.5E-6"},
        // No placeholder after the sign: the exponent is two digits wide.
        {"0.00E+", 12345.678, "1.23E+04"},
        {"0.0E-", 12345.678, "1.2E04"},
        {"0.0E+ \"kg\"", 1e100, "1.0E+100 kg"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 1.005, "1.01"}, // 1.00500000000000 on 15 digits, rounded half up
        {"0.00", 0.1 + 0.2, "0.30"},
        {"#,##0", 0.4, "0"},
        {"#", 0, ""},
        {".00", 5.25, "5.25"},
        {"#,##0;(#,##0)", -1234.4, "(1,234)"},
        {"0.00;-0.00;\"zero\"", 0, "zero"},
        {"0.00", -0.001, "0.00"}, // no sign on a value that rounds to zero
        {"\"USD \"0.00", -12.5, "-USD 12.50"},
        {"\\$0", 5, "$5"},
        {"[$\xE2\x82\xAC-407] 0.00", 5, "\xE2\x82\xAC 5.00"},
        {"General;-General", -2.5, "-2.5"},
        {"# ?/?", 1.25, "1 1/4"},
        {"# ?\?/?\?", 3.14159, "3 14/99"},
        {"# ?/?", 0.5, " 1/2"},
        {"# ?/?", 2.99, "3    "},
        {"?/?", 1.25, "5/4"},
        {"# ?/8", 0.3, " 2/8"},
        {"0 ?/?", -1.75, "-1 3/4"},
        {"# ?\?/?\?", -0.49, "- 25/51"}, // between -0.5 and 0: a fraction, with its sign
        {"?/?", -0.3, "-2/7"},
        {"# ?/?", -0.01, "0    "},    // no sign on a value that shows as zero
        {"?/???", 3e9, "3000000000"}, // a numerator beyond 32 bits: General
    };
    for (const auto &c : cases)
        EXPECT_EQ(code(c.code, c.value), c.shown) << c.code << " " << c.value;
}

// Commas after the last digit placeholder of a part show the value in
// thousands, one thousand per comma; a comma between integer placeholders
// groups, as before; conditional sections scale the same way.
TEST_F(NumFmt, CommasAfterThePlaceholdersScaleByAThousand)
{
    const char *km = "[>999999]#,,\"M\";[>999]#,\"K\";#";
    const char *kmDecimals = "[>999999]#.000,,\"M\";[>999]#.000,\"K\";#.000";
    const struct {
        const char *code;
        double value;
        const char *want;
    } cases[] = {
        {"#,", 1234567, "1235"},
        {"#,##0,", 1234567, "1,235"},
        {"#,##0", 1234567, "1,234,567"},
        {"0.0,,\"M\"", 1234567, "1.2M"},
        {"0,\"K\"", -2500, "-3K"},
        {"#,##0.00,_);(#,##0.00,)", -1234567, "(1,234.57)"},
        {km, 102, "102"},
        {km, 1021.02, "1K"},
        {km, 102102.102, "102K"},
        {km, 1021021.02, "1M"},
        {km, 1021021021.02, "1021M"},
        {kmDecimals, 1021.02, "1.021K"},
        {kmDecimals, 10210210.2, "10.210M"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(code(k.code, k.value), k.want) << k.code << " " << k.value;
}

TEST_F(NumFmt, GeneralWithAndWithoutWidth)
{
    std::u16string general = u"General";
    struct {
        double value;
        uint32_t width;
        const char *shown;
    } cases[] = {
        {0.1 + 0.2, 11, "0.3"},
        {0.1 + 0.2, 0, "0.3"},
        {1e-11, 11, "1E-11"},
        {1e-11, 0, "0.00000000001"},
        {1e21, 11, "1E+21"},
        {1.5e21, 11, "1.5E+21"},
        {1e21, 0, "1E+21"},
        {123456789.123456, 11, "123456789.1"},
        {-123456789.123456, 11, "-123456789.1"}, // 12 characters for a negative value
        {2.0 / 3, 11, "0.666666667"},
        {2.0 / 3, 0, "0.666666666666667"},
        {123456789012.0, 11, "1.23457E+11"},
        {123456789012.0, 0, "123456789012"},
        {1234.5, 30, "1234.5"}, // a wider limit counts as 11
        {0, 11, "0"},
        {1e-320, 0, "0"},
        {-1234.5678, 0, "-1234.5678"},
        // A column narrower than 11 characters: fewer decimals, or the
        // scientific form with the decimals that fit (none at the least).
        {41207.69229021991, 8, "41207.69"},
        {-3.3333333333, 8, "-3.333333"},
        {123456789012.0, 8, "1.23E+11"},
        {-123456789012.0, 8, "-1.23E+11"},
        {1e-11, 8, "1E-11"},
        {123456.0, 3, "1E+05"},
        {12345678.0, 8, "12345678"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatWith(0, &general, c.value, nullptr, 0, c.width), c.shown)
            << c.value << " width " << c.width;
    // A column's raw width (1/256 characters) gives its whole characters,
    // at least one.
    const uint32_t raw[][2] = {{2048, 8}, {2158, 8}, {2560, 10}, {100, 1}, {0, 1}};
    for (const auto &r : raw)
        EXPECT_EQ(Excel_Fmt_columnChars(r[0]), r[1]) << r[0];
}

TEST_F(NumFmt, SerialDates)
{
    EXPECT_EQ(code("d mmmm yyyy", 60), "29 February 1900");
    EXPECT_EQ(code("d mmmm yyyy", 61), "1 March 1900");
    EXPECT_EQ(code("d mmmm yyyy", 59), "28 February 1900");
    EXPECT_EQ(code("d mmmm yyyy", 1), "1 January 1900");
    // Serials below 1 (times of day alone) fall on day 0 of January 1900.
    EXPECT_EQ(code("d-mmm", 2.0 / 3.0), "0-Jan");
    EXPECT_EQ(code("dd/mm/yyyy", 0), "00/01/1900");
    EXPECT_EQ(code("yyyy-mm-dd hh:mm", 0.5), "1900-01-00 12:00");
    EXPECT_EQ(code("dddd d mmm yyyy", 1462), "Friday 1 Jan 1904");
    // "aaa" is the short day-of-week name, "aaaa" (or longer) the long one.
    EXPECT_EQ(code("aaa|aaaa|aaaaa", 1462), "Fri|Friday|Friday");
    EXPECT_EQ(code("aaa|aaaa", 1462, "ja-jp"), "\xE9\x87\x91|\xE9\x87\x91\xE6\x9B\x9C\xE6\x97\xA5");
    EXPECT_EQ(code("yyyy-mm-dd", 2958465), "9999-12-31");
    EXPECT_EQ(code("yyyy-mm-dd", 2958466), "gmtime()?");
    EXPECT_EQ(code("yyyy-mm-dd", -1), "gmtime()?");
    EXPECT_EQ(code("[h]:mm:ss", -1.5), "-36:00:00");
    EXPECT_EQ(code("[h]:mm", 2.5), "60:00");
    EXPECT_EQ(code("h:mm:ss.000", 0.5 + 0.25 / 86400), "12:00:00.250");
    EXPECT_EQ(code("hh \"h\" mm \"min\"", 0.75), "18 h 00 min");
    EXPECT_EQ(code("mm/dd hh:mm", 40000.75),
              "07/06 18:00"); // month before a day, minute after hours
    EXPECT_EQ(code("h:mm AM/PM", 0.0), "12:00 AM");
    EXPECT_EQ(code("[$-411]ggge\"\xE5\xB9\xB4\"", 43600), "\xE4\xBB\xA4\xE5\x92\x8C"
                                                          "1\xE5\xB9\xB4");
    EXPECT_EQ(code("ge.m.d", 40000), "H21.7.6");
    // The 1904 date system counts from 1904-01-01.
    std::u16string c = u"yyyy-mm-dd";
    EXPECT_EQ(formatWith(0xFFFF, &c, 0, nullptr, Excel_fmtDate1904), "1904-01-01");

    Excel_Date d{1, 0, 4};
    EXPECT_EQ(Excel_Date_toSerial(&d), 1462.0);
    d = Excel_Date{29, 1, 0};
    EXPECT_EQ(Excel_Date_toSerial(&d), 60.0);
    d = Excel_Date{1, 2, 0};
    EXPECT_EQ(Excel_Date_toSerial(&d), 61.0);
    d = Excel_Date{1, 0, 70};
    EXPECT_EQ(Excel_Date_toSerial(&d), 25569.0);
    d = Excel_Date{31, 11, 8099};
    EXPECT_EQ(Excel_Date_toSerial(&d), 2958465.0);
    EXPECT_EQ(Excel_Date_daysInMonth(1900, 2), 29);
    EXPECT_EQ(Excel_Date_daysInMonth(2000, 2), 29);
    EXPECT_EQ(Excel_Date_daysInMonth(2100, 2), 28);
    EXPECT_EQ(Excel_Date_daysInMonth(2023, 13), 0);
    // Every serial breaks down and comes back.
    for (int64_t s = 0; s <= 2958465; s += 997) {
        Excel_Date back;
        ASSERT_TRUE(Excel_Date_fromSerial(s, &back));
        if (s > 0) {
            EXPECT_EQ(Excel_Date_toSerial(&back), double(s)) << s;
        }
    }
}

// Each section shows its value by its own kind: a date or time section
// stays one when another section of the code holds digit placeholders
// (here a zero section padded with "??"), and that section still shows
// zero as a number section.
TEST_F(NumFmt, DateSectionsBesideAPlaceholderSection)
{
    const double when = 40293.73787133102; // 2010-04-25 17:42:32
    const struct {
        const char *code;
        double value;
        const char *want;
    } cases[] = {
        {"dd/mm/yyyy;dd/mm/yyyy;_-* \"\"??_-;_-@_-", when, "25/04/2010"},
        // The system's long time, as [$-F400] asks.
        {"[$-F400]h:mm:ss\\ AM/PM;[$-F400]h:mm:ss\\ AM/PM;_-* \"\"??_-;_-@_-", when, "17:42:32"},
        {"dd/mm/yyyy;dd/mm/yyyy;_-* \"\"??_-;_-@_-", 0, "   "},
        {"0.00;\"minus\" 0.0", -2.25, "minus 2.3"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(code(k.code, k.value), k.want) << k.code << " " << k.value;
}

// A fill ("*" and the character to repeat) writes its character once and
// never the star; "_x" still writes nothing.
TEST_F(NumFmt, AFillWritesItsCharacterOnce)
{
    const double when = 40293.73787133102; // 2010-04-25 17:42:32
    const struct {
        const char *code;
        double value;
        const char *want;
    } cases[] = {
        {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", 2882.82,
         "$ 2,882.82"},
        {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", -5, "$ (5.00)"},
        {"_-* #,##0_-;\\-* #,##0_-;_-* \"-\"??_-;_-@_-", 1234, " 1,234"},
        {"0*-", 5, "5-"},
        {"**0", 5, "*5"}, // the star repeated, then the digit
        {"0*", 5, "5"},   // a star with nothing to repeat
        {"dd*.mm", when, "25.04"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(code(k.code, k.value), k.want) << k.code << " " << k.value;
}

// A number under a text format (a single section with "@") shows in
// General, as under the built-in text format 49; an "@" in a code of
// several sections, or quoted, leaves the number to its number section.
TEST_F(NumFmt, ANumberUnderATextFormatShowsInGeneral)
{
    const struct {
        const char *code;
        double value;
        const char *want;
    } cases[] = {
        {"@", 2345, "2345"}, {"@", -0.125, "-0.125"},
        {"[Blue]@", 7, "7"}, {"0.0;-0.0;0;@", 2345, "2345.0"},
        {"\"@\"0", 5, "@5"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(code(k.code, k.value), k.want) << k.code << " " << k.value;
    EXPECT_EQ(builtin(49, 2345), "2345");
}

TEST_F(NumFmt, BuiltinIndexes)
{
    struct {
        uint16_t index;
        double value;
        const char *locale;
        const char *shown;
    } cases[] = {
        {0, 1234.5, nullptr, "1234.5"},
        {11, 12345.678, nullptr, "1.23E+04"},
        {12, 1.25, nullptr, "1 1/4"},
        {13, 0.3333, nullptr, "  1/3 "},
        {14, 40000, nullptr, "06/07/2009"},
        {14, 40000, "ja-jp", "2009/07/06"},
        {22, 40000.75, nullptr, "06/07/2009 18:00"},
        {22, 40000.75, "ja-jp", "2009/07/06 18:00"},
        {15, 40000, nullptr, "6-Jul-09"},
        {16, 40000, nullptr, "6-Jul"},
        {17, 40000, nullptr, "Jul-09"},
        {18, 0.75, nullptr, "6:00 PM"},
        {19, 0.25 + 1.0 / 86400, nullptr, "6:00:01 AM"},
        {20, 0.5, nullptr, "12:00"},
        {21, 0.52083333333, nullptr, "12:30:00"},
        {30, 40000, nullptr, "07/06/09"},
        {31, 40000, nullptr,
         "2009\xE5\xB9\xB4"
         "7\xE6\x9C\x88"
         "6\xE6\x97\xA5"},
        {32, 0.75, nullptr,
         "18\xE6\x99\x82"
         "00\xE5\x88\x86"},
        {39, -1234.5, nullptr, "(1,234.50)"},
        {39, -1234.5, "ja-jp", "-1,234.50"},
        {40, -1234.5, nullptr, "(1,234.50)"},
        {45, 0.0123, nullptr, "17:43"},
        {46, 1.5, nullptr, "36:00:00"},
        {47, 0.000123, nullptr, "00:10.6"},
        {48, 12345.678, nullptr, "12.3E+3"},
        {49, 1234.5, nullptr, "1234.5"},
        {3, 1234.5, nullptr, "1234.5"}, // a code index without its code: General
        {200, 7, nullptr, "7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(builtin(c.index, c.value, c.locale), c.shown) << "index " << c.index;
    // The request's code stands for indexes 1-10 and the like.
    std::u16string money = u"#,##0.00";
    EXPECT_EQ(formatWith(4, &money, 1234.5), "1,234.50");
}

TEST_F(NumFmt, ConfigurationKeys)
{
    ctx->config = Config_createStore(ctx, u"test");
    ASSERT_NE(ctx->config, nullptr);
    Config_setUstrA(ctx, ctx->config, nullptr, "Vexlan_excelLocaleDateShort", u"yyyy.mm.dd", 0);
    Config_setUstrA(ctx, ctx->config, nullptr, "Vexlan_excelLocaleDateLong", u"d. mmmm yyyy", 0);
    EXPECT_EQ(builtin(14, 40000), "2009.07.06");
    EXPECT_EQ(code("[$-F800]dddd, mmmm dd, yyyy", 40000), "6. July 2009");
    EXPECT_EQ(code("[$-F400]h:mm:ss AM/PM", 0.75), "18:00:00");
    EXPECT_EQ(code("[$-F800]dddd, mmmm dd, yyyy", 40000, "ja-jp"), "2009\xE5\xB9\xB4"
                                                                   "7\xE6\x9C\x88"
                                                                   "6\xE6\x97\xA5");
    // The built-in format table takes the same keys.
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    ASSERT_EQ(Excel_addBuiltinFormats(ctx, wb), 0);
    EXPECT_EQ(utf8(wb->formats[14]), "yyyy.mm.dd");
    EXPECT_EQ(utf8(wb->formats[22]), "dd/mm/yyyy hh:mm");
    EXPECT_EQ(utf8(wb->formats[44]), "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)");
    EXPECT_EQ(Excel_Fmt_findFormat(wb, u"0.00%"), 10);
    EXPECT_EQ(Excel_Fmt_findFormat(wb, u"0.000"), -1);
    Excel_workbookRelease(wb);
    Config_freeStore(ctx, ctx->config);
    ctx->config = nullptr;
}

// Without configured texts, the system long-date and time codes use the
// built-in long date (day, month name, year) and time; the rest of the code
// after the bracket is not shown.
TEST_F(NumFmt, SystemLongDateAndTimeDefaults)
{
    struct {
        const char *code;
        double value;
        const char *locale;
        const char *shown;
    } cases[] = {
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", 39304, nullptr, "10 August 2007"},
        {"[$-f800]dddd, mmmm dd, yyyy", 39304, nullptr, "10 August 2007"},
        {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", 40000, "zh-cn",
         "2009\xE5\xB9\xB4"
         "7\xE6\x9C\x88"
         "6\xE6\x97\xA5"},
        {"[$-F400]h:mm:ss\\ AM/PM", 0.3, nullptr, "07:12:00"},
        {"[$-F400]h:mm:ss\\ AM/PM", 0.3, "ja-jp", "7:12:00"},
        {"[$-F400]h:mm:ss\\ AM/PM", 39304.75, nullptr, "18:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(code(c.code, c.value, c.locale), c.shown) << c.code << " " << c.value;
}

TEST_F(NumFmt, DigitPatternsAndConditions)
{
    struct {
        const char *code;
        double value;
        const char *shown;
    } cases[] = {
        {"00000", 1234, "01234"},
        {"00000", 123456, "123456"},
        {"[>0]#,##0", 1234567, "1,234,567"},
        {"[>0]# ##0", 1234567, "1 234 567"},
        {"[>0]000-00-0000", 123456789, "123-45-6789"},
        {"###-####", 5551234, "555-1234"},
        {"[<=9999999]###-####;(###) ###-####", 5105551234, "(510) 555-1234"},
        // A less-than-or-equal condition holds for 100 and 99.5, not 100.5.
        {"[<=100]\"A\"00000;\"B\"00000", 100, "A00100"},
        {"[<=100]\"A\"00000;\"B\"00000", 99.5, "A00100"},
        {"[<=100]\"A\"00000;\"B\"00000", 100.5, "B00101"},
        {"[<100]\"A\"00000;\"B\"00000", 100, "B00100"},
        {"[<>5]\"A\"0;\"B\"0", 5, "B5"},
        {"[=5]\"A\"0;\"B\"0", 5, "A5"},
        {"[]\"A\"0;\"B\"0", 5, "B5"},       // an empty comparison never holds
        {"[>0](00000)", 1234, "(01234)"},   // both parentheses kept
        {"[>0]00000)", 1234, "(01234)"},    // a lone ")" gets its "("
        {"[<=100]0.00;0.0", 99.5, "99.50"}, // decimals stay decimals
        {"[<100]0;\"big\"", 100, "big"},    // a section of literals
        {"[Red][<0]0;[Blue]0", -5, "-5"},
        // A negative value takes its sign in front of the pattern, not in
        // a placeholder, whichever section its condition chose; one that
        // rounds to zero takes none.
        {"00000", -1234, "-01234"},
        {"00000", -1.4, "-00001"},
        {"00000", -0.4, "00000"},
        {"[<0]\"neg \"0000;0000", -12, "-neg 0012"},
        {"[<=100]\"A\"00000;\"B\"00000", -5, "-A00005"},
        {"[<=100]0.00;0.0", -5, "-5.00"},
        {"[>=0]0.0;0.00", -5, "-5.00"},
        {"[<0]0.0", -0.04, "0.0"},
        // A whole number too long to lay into the pattern shows in General
        // rather than with its leading digits cut off.
        {"00000", 1e300, "1E+300"},
        {"[>0]000-00-0000", -1e290, "-1E+290"},
        {"[<=9999999]###-####;(###) ###-####", 1e200, "1E+200"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(code(c.code, c.value), c.shown) << c.code << " " << c.value;

    EXPECT_TRUE(Excel_Fmt_isDigitPattern(u"00000"));
    EXPECT_TRUE(Excel_Fmt_isDigitPattern(u"###-####"));
    EXPECT_TRUE(Excel_Fmt_isDigitPattern(u"##\\-##"));
    EXPECT_TRUE(Excel_Fmt_isDigitPattern(u"[<=100]0"));
    EXPECT_TRUE(Excel_Fmt_isDigitPattern(u"[]0"));
    EXPECT_FALSE(Excel_Fmt_isDigitPattern(u"[Red]0"));
    EXPECT_FALSE(Excel_Fmt_isDigitPattern(u"[h]:mm"));
    EXPECT_FALSE(Excel_Fmt_isDigitPattern(u"000-00-0000"));

    char buf[64];
    EXPECT_EQ(Excel_Fmt_digitPattern(u"[>0]000-00-0000", buf, sizeof buf, 123456789), 11u);
    EXPECT_STREQ(buf, "123-45-6789");
    EXPECT_EQ(Excel_Fmt_digitPattern(u"00000", buf, sizeof buf, -12), 6u);
    EXPECT_STREQ(buf, "-00012");
    char tight[5];
    Excel_Fmt_digitPattern(u"00000", tight, sizeof tight, -123456);
    EXPECT_LT(strlen(tight), sizeof tight);
    EXPECT_EQ(tight[0], '-');
    // layDigits leaves the digits alone without a group pattern, above a
    // capacity of 255, or for an empty string.
    strcpy(buf, "1234");
    Excel_Fmt_layDigits(u"\"x\"", buf, sizeof buf);
    EXPECT_STREQ(buf, "1234");
    char big[300] = "1234";
    Excel_Fmt_layDigits(u"00000", big, sizeof big);
    EXPECT_STREQ(big, "1234");
    buf[0] = 0;
    Excel_Fmt_layDigits(u"00000", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    Excel_Fmt_layDigits(nullptr, buf, sizeof buf);
    // A small capacity bounds the result.
    char small[6] = "12345";
    Excel_Fmt_layDigits(u"0000000000", small, sizeof small);
    EXPECT_LT(strlen(small), sizeof small);
}

TEST_F(NumFmt, SectionsAndColours)
{
    uint32_t red, blue;
    Pixel_namedColour(&red, 12);
    Pixel_namedColour(&blue, 2);
    uint32_t colour = 0;
    std::u16string c = u"#,##0.00_);[Red](#,##0.00)";
    EXPECT_EQ(formatWith(0xFFFF, &c, -1234.5, nullptr, 0, 0, &colour), "(1,234.50)");
    EXPECT_EQ(colour, red);
    EXPECT_EQ(formatWith(0xFFFF, &c, 1234.5, nullptr, 0, 0, &colour), "1,234.50");
    EXPECT_EQ(colour, Excel_fmtNoColour);
    std::u16string b = u"[Blue]0;[Red]-0";
    EXPECT_EQ(formatWith(0xFFFF, &b, 3, nullptr, 0, 0, &colour), "3");
    EXPECT_EQ(colour, blue);

    EXPECT_TRUE(Excel_Fmt_colourOf(u"[Red]0", &colour));
    EXPECT_EQ(colour, red);
    const struct {
        const char16_t *code;
        int32_t named; // -1: none
    } colours[] = {{u"[Green]0", 6},  {u"[Black]0", 1},   {u"[Cyan]0", 0},    {u"[Magenta]0", 3},
                   {u"[White]0", 16}, {u"[Yellow]0", 15}, {u"[Blue]0", 2},    {u"[h]:mm", -1},
                   {u"[$-409]0", -1}, {u"0;[Red]0", -1},  {u"\"[Red]\"0", -1}};
    for (const auto &e : colours) {
        uint32_t want = 0;
        Pixel_namedColour(&want, e.named);
        uint32_t got = 0;
        EXPECT_EQ(Excel_Fmt_colourOf(e.code, &got), e.named >= 0) << utf8(e.code);
        if (e.named >= 0) {
            EXPECT_EQ(got, want) << utf8(e.code);
        }
    }

    const char16_t *starts[4];
    size_t lengths[4];
    EXPECT_EQ(Excel_Fmt_splitSections(u"0;\"a;b\";[<0]0;\\;@", starts, lengths), 4u);
    EXPECT_EQ(std::u16string(starts[1], lengths[1]), u"\"a;b\"");
    EXPECT_EQ(std::u16string(starts[3], lengths[3]), u"\\;@");
    EXPECT_EQ(Excel_Fmt_splitSections(u"0;0;0;0;0", starts, lengths), 4u);
    EXPECT_EQ(Excel_Fmt_splitSections(nullptr, starts, lengths), 0u);

    EXPECT_EQ(Excel_Fmt_sectionOf(Excel_fmtNumber, 2), 0u);
    EXPECT_EQ(Excel_Fmt_sectionOf(Excel_fmtNumber, -2), 1u);
    EXPECT_EQ(Excel_Fmt_sectionOf(Excel_fmtInteger, 0), 2u);
    EXPECT_EQ(Excel_Fmt_sectionOf(Excel_fmtText, 0), 3u);
    EXPECT_EQ(Excel_Fmt_sectionOf(Excel_fmtBoolean, 0), 4u);
    EXPECT_TRUE(Excel_Fmt_isGeneral(u"general", nullptr));
    EXPECT_TRUE(Excel_Fmt_isGeneral(u"GENERAL", nullptr));
    EXPECT_FALSE(Excel_Fmt_isGeneral(u"General ", nullptr));
}

// A workbook written in another language names General in its FORMAT
// record of index 0 ("Standard") and gives that name to custom formats
// too: such a code shows General in that workbook, and only there.
TEST_F(NumFmt, TheWorkbooksOwnNameForGeneralShowsGeneral)
{
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    ASSERT_EQ(Excel_formatSet(wb, 0, Ustr_dup(u"Standard")), 0);
    struct Case {
        const char16_t *code;
        bool withWorkbook;
        bool general;
    } cases[] = {
        {u"Standard", true, true},   {u"STANDARD", true, true}, {u"general", true, true},
        {u"Standard", false, false}, {u"Standar", true, false}, {u"Standard0", true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Excel_Fmt_isGeneral(c.code, c.withWorkbook ? wb : nullptr), c.general)
            << utf8(c.code) << c.withWorkbook;
    double v = 1234.5;
    Excel_FmtRequest r{};
    r.formatIndex = 164;
    r.code = u"Standard";
    r.kind = Excel_fmtNumber;
    r.value = &v;
    r.workbook = wb;
    char16_t *out = nullptr;
    ASSERT_EQ(Excel_Fmt_formatValue(&r, &out), 0);
    EXPECT_EQ(utf8(out), "1234.5");
    Mem_free(out);
    Excel_workbookRelease(wb);
}

TEST_F(NumFmt, ValueKinds)
{
    Excel_FmtRequest r{};
    char16_t *out = nullptr;
    auto run = [&](uint32_t kind, const void *value) {
        r.kind = kind;
        r.value = value;
        out = nullptr;
        int rc = Excel_Fmt_formatValue(&r, &out);
        std::string s = out ? utf8(out) : "<null>";
        Mem_free(out);
        return rc == 0 ? s : "<error " + std::to_string(rc) + ">";
    };
    uint8_t yes = 1, no = 0;
    int32_t i = -42;
    double tiny = 1e-320;
    EXPECT_EQ(run(Excel_fmtEmpty, nullptr), "");
    EXPECT_EQ(run(Excel_fmtBoolean, &yes), "TRUE");
    EXPECT_EQ(run(Excel_fmtBoolean, &no), "FALSE");
    EXPECT_EQ(run(Excel_fmtInteger, &i), "-42");
    EXPECT_EQ(run(Excel_fmtError, "#N/A"), "#N/A");
    EXPECT_EQ(run(Excel_fmtText, u"a\\b"), "a\\b");
    EXPECT_EQ(run(Excel_fmtArray, nullptr), "array type");
    EXPECT_EQ(run(6, &i), "unsupport");
    EXPECT_EQ(run(Excel_fmtNumber, &tiny), " ");
    r.flags = Excel_fmtShowZero;
    EXPECT_EQ(run(Excel_fmtNumber, &tiny), "0");
    EXPECT_EQ(run(Excel_fmtNumber, nullptr), "<error 16>");
    EXPECT_EQ(Excel_Fmt_formatValue(nullptr, &out), 16);
    EXPECT_EQ(Excel_Fmt_formatValue(&r, nullptr), 16);
    // "ja-jp" shows a backslash as a yen sign and reads code bytes
    // 0x80-0x9F as Windows-1252.
    r.locale = "ja-jp";
    EXPECT_EQ(run(Excel_fmtText, u"a\\b"), "a\xC2\xA5"
                                           "b");
    std::u16string euro = u"0\x0080";
    r.code = euro.c_str();
    r.formatIndex = 164;
    double five = 5;
    EXPECT_EQ(run(Excel_fmtNumber, &five), "5\xE2\x82\xAC");
    r.locale = nullptr;
    // Text values: a fourth section, or one section with "@".
    std::u16string sections = u"0;-0;0;\"T:\"@";
    r.code = sections.c_str();
    EXPECT_EQ(run(Excel_fmtText, u"abc"), "T:abc");
    std::u16string plain = u"0.00";
    r.code = plain.c_str();
    EXPECT_EQ(run(Excel_fmtText, u"abc"), "abc");
}

TEST_F(NumFmt, BooleansShowTheEngineTruthWords)
{
    // Translated function names installed by the host give the words a
    // truth value shows as; the engine without them shows TRUE and FALSE.
    const char *names[FuncNames_count];
    for (int i = 0; i < FuncNames_count; i++)
        names[i] = FuncNames_defaults[i];
    names[FuncNames_trueIndex] = "WAHR";
    names[FuncNames_falseIndex] = "FALSCH";
    ASSERT_EQ(FuncNames_set(ctx, names), 0);
    Excel_FmtRequest r{};
    r.kind = Excel_fmtBoolean;
    r.context = ctx;
    const struct {
        uint8_t value;
        const char *shown;
    } cases[] = {{1, "WAHR"}, {0, "FALSCH"}, {2, "WAHR"}};
    for (const auto &c : cases) {
        r.value = &c.value;
        char16_t *out = nullptr;
        ASSERT_EQ(Excel_Fmt_formatValue(&r, &out), 0);
        EXPECT_EQ(utf8(out), c.shown) << int(c.value);
        Mem_free(out);
    }
    FuncNames_free(ctx);
    const uint8_t yes = 1;
    r.value = &yes;
    char16_t *out = nullptr;
    ASSERT_EQ(Excel_Fmt_formatValue(&r, &out), 0);
    EXPECT_EQ(utf8(out), "TRUE");
    Mem_free(out);
}

TEST_F(NumFmt, OutputStaysWithin256Characters)
{
    std::string lit(400, 'x');
    std::u16string c = utf16("\"" + lit + "\"0");
    EXPECT_EQ(formatWith(0xFFFF, &c, 5).size(), 256u);
    std::u16string zeros = utf16(std::string(300, '0'));
    EXPECT_EQ(formatWith(0xFFFF, &zeros, 5).size(), 256u);
    std::u16string many = utf16("0." + std::string(300, '0'));
    EXPECT_LE(formatWith(0xFFFF, &many, 1.0 / 3).size(), 256u);
    std::u16string pattern = utf16("[>0]" + std::string(300, '0'));
    EXPECT_LE(formatWith(0xFFFF, &pattern, 1e300).size(), 256u);
}

TEST_F(NumFmt, ALongCodeFormatsEachValueByTheSectionItUses)
{
    // Codes of over 8,000 characters whose long literal section stands
    // before or after the section the value uses.
    const std::string lit = "\"" + std::string(8000, 'x') + "\"";
    const std::string xs(256, 'x');
    const struct {
        std::string code;
        double v;
        std::string want;
    } cases[] = {
        {"0;" + lit, 5, "5"},
        {"0;" + lit, -5, xs},
        {"0;" + lit, 0, "0"},
        {"0.0E+00;" + lit, 12345, "1.2E+04"},
        {"General;" + lit, 2.5, "2.5"},
        {"dd/mm/yyyy;" + lit, 1, "01/01/1900"},
        {"[>100]0.0;" + lit, 150, "150.0"},
        {lit + "@", 1.5, "1.5"},
        {lit + ";##-#", -12345, xs},
        {"##-#;" + lit, 12345, "1234-5"},
        {"0;" + lit + ";0.00", 0, "0.00"},
    };
    for (const auto &c : cases) {
        std::u16string code16 = utf16(c.code);
        EXPECT_EQ(formatWith(0xFFFF, &code16, c.v), c.want) << c.code.substr(0, 12) << " " << c.v;
    }
}

TEST_F(NumFmt, OutOfMemory)
{
    std::u16string c = u"#,##0.00;[Red]-#,##0.00";
    double v = -1234.5;
    Excel_FmtRequest r{};
    r.formatIndex = 14;
    r.kind = Excel_fmtNumber;
    r.value = &v;
    for (uint32_t n = 1;; n++) {
        Mem_failAfter(n);
        char16_t *out = nullptr;
        int rc = Excel_Fmt_formatValue(&r, &out);
        Mem_failAfter(0);
        if (rc == 0) {
            EXPECT_EQ(utf8(out), "gmtime()?");
            Mem_free(out);
            break;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, nullptr);
        ASSERT_LT(n, 50u);
    }
    r.formatIndex = 164;
    r.code = c.c_str();
    Mem_failAfter(1);
    char16_t *out = nullptr;
    EXPECT_EQ(Excel_Fmt_formatValue(&r, &out), 1);
    Mem_failAfter(0);
}

} // namespace

// The 15 significant digits of a number: whole numbers (taken straight
// from their digits) and fractions (from their decimal text) alike, with
// the trailing zeros dropped and the decimal exponent of the first digit.
TEST(NumFmtDigits, SignificantDigitsAndExponent)
{
    struct Case {
        double v;
        const char *digits;
        int32_t exp;
    } cases[] = {
        {1, "1", 0},
        {-7, "7", 0},
        {100, "1", 2},
        {120, "12", 2},
        {123456789012345.0, "123456789012345", 14},
        {999999999999999.0, "999999999999999", 14},
        {1e15, "1", 15},
        {1234567890123456.0, "123456789012346", 15},
        {0.125, "125", -1},
        {1.005, "1005", 0},
        {2.5, "25", 0},
        {0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        ExcelFmtDigits d{};
        Excel_FmtDigits_of(c.v, &d);
        EXPECT_EQ(std::string(d.d, size_t(d.n)), c.digits);
        EXPECT_EQ(d.exp, c.exp);
    }
}

// A workbook analyses each of its format codes once, when the format is
// set; a value shown under the table's code (found by the request's index
// and the very code the table holds) shows what the code analysed for
// that value alone shows, colour included, and a format set again is
// analysed again.
TEST_F(NumFmt, TheWorkbooksKeptAnalysisShowsWhatTheCodeShows)
{
    const char *codes[] = {
        "#,##0.00",
        "\"EUR \"#,##0.00\" net\"",
        "0.00%",
        "#,##0;[Red](#,##0);\"zero\"",
        "[Blue]0.0;[Green]-0.0;0;@",
        "# ?/?",
        "##0.0E+0",
        "General\" units\"",
        "dd/mm/yyyy;dd/mm/yyyy;_-* \"\"??_-",
        "[h]:mm:ss",
        "[<100]\"small\";[Red]#,##0",
        "00000",
        "@",
        "\"only text\"",
    };
    const double values[] = {0, 1234.5678, -42.25, 0.333, 100, -0.0001, 40000.75};
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    const uint32_t index = 164;
    for (const char *c : codes) {
        std::u16string code16 = utf16(c);
        ASSERT_EQ(Excel_formatSet(wb, index, Ustr_dup(code16.c_str())), 0);
        ASSERT_NE(wb->formatCodes, nullptr);
        ASSERT_NE(wb->formatCodes[index], nullptr) << c;
        for (double v : values) {
            uint32_t alone = 0, kept = 0;
            std::string expected = formatWith(index, &code16, v, nullptr, 0, 0, &alone);
            Excel_FmtRequest r{};
            r.formatIndex = uint16_t(index);
            r.code = wb->formats[index];
            r.kind = Excel_fmtNumber;
            r.value = &v;
            r.flags = Excel_fmtShowZero;
            r.colour = &kept;
            r.workbook = wb;
            char16_t *out = nullptr;
            ASSERT_EQ(Excel_Fmt_formatValue(&r, &out), 0);
            EXPECT_EQ(utf8(out), expected) << c << " " << v;
            EXPECT_EQ(kept, alone) << c << " " << v;
            Mem_free(out);
        }
    }
    Excel_workbookRelease(wb);
}
