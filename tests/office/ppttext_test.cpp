// Presentation text boxes: the record streams of
// tests/fixtures/presentation/textbox (make_textbox_fixtures.py) built into
// paragraphs, lines and fields; records that run past their data and
// outline references past the stored texts refused; dates of every format
// against Python's formatting; runs used up early; and the box geometry
// (quarter turns, flips, insets, vertical anchoring) of text shapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/time/date.h"
#include "office/officeart/escher.h"
#include "office/powerpoint/ppt.h"
#include "office/shape/place.h"
#include "tests/office/ppttext_support.h"

namespace {

class PptTextTest : public PptTextFixture {};

TEST_F(PptTextTest, RecordStreamsBuildTheirParagraphs)
{
    struct Case {
        const char *file;
        std::u16string expected;
    };
    const Case cases[] = {
        {"one_word_cr.bin", u"P[Word]P[~]"},    {"three_words_vt.bin", u"P[oneL[two]three]"},
        {"leading_space.bin", u"P[~lead]"},     {"field_alone.bin", u"P[7]"},
        {"footer_mid.bin", u"P[aFOOTb]"},       {"field_before_text.bin", u"P[x]"},
        {"second_text.bin", u"P[second]"},      {"style_before_text.bin", u""},
        {"outline_1.bin", u"P[StoredL[text]]"},
    };
    char16_t stored0[] = u"unused";
    char16_t stored1[] = u"Stored\x0btext";
    PptOutlineText outline[2] = {{4, 0, stored0, nullptr, nullptr},
                                 {4, 0, stored1, nullptr, nullptr}};
    char16_t footer[] = u"FOOT";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                EXPECT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())),
                          0);
                EXPECT_EQ(dump(ppt, box), c.expected);
            },
            [&](PptContext *ppt) {
                ppt->slideNumber = 7;
                ppt->headerFooterB.first = 0;
                ppt->headerFooterB.footerText = footer;
                ppt->outlineTexts = outline;
                ppt->outlineTextCount = 2;
            });
    }
}

TEST_F(PptTextTest, RecordsPastTheirDataAndBadOutlineIndexesAreRefused)
{
    struct Case {
        const char *file;
        int result;
        uint32_t outlineCount;
    };
    const Case cases[] = {
        {"overrun_first.bin", PptText_errRecord, 2},
        {"overrun_later.bin", PptText_errRecord, 2},
        {"short_header.bin", PptText_errRecord, 2},
        {"outline_2.bin", PptText_errOutlineIndex, 2},
        {"outline_1.bin", PptText_errOutlineIndex, 0},
    };
    char16_t stored[] = u"Stored";
    PptOutlineText outline[2] = {{4, 0, stored, nullptr, nullptr},
                                 {4, 0, stored, nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                EXPECT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())),
                          c.result);
                EXPECT_EQ(dump(ppt, box), u"");
            },
            [&](PptContext *ppt) {
                ppt->outlineTexts = c.outlineCount ? outline : nullptr;
                ppt->outlineTextCount = c.outlineCount;
            });
    }
    // Data shorter than one header, and none at all.
    withContext([&](PptContext *ppt, Edr_Node *box) {
        const uint8_t few[5] = {0, 0, 0xA0, 0x0F, 0};
        EXPECT_EQ(PptText_parseRecords(ppt, box, few, sizeof few), PptText_errRecord);
        EXPECT_EQ(PptText_parseRecords(ppt, box, few, 0), PptText_errRecord);
    });
}

TEST_F(PptTextTest, TheFinalEmptyParagraphHasNoBullet)
{
    std::string bytes = fixture("one_word_cr.bin");
    withContext(
        [&](PptContext *ppt, Edr_Node *box) {
            ASSERT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())), 0);
            // The text header gave text type 1, whose master level 0 has a
            // bullet "-": the word's paragraph shows it, the empty one not.
            EXPECT_EQ(dump(ppt, box), u"P[B[->]Word]P[~]");
        },
        [](PptContext *ppt) {
            PptParaProps &para = ppt->masterStyles[1][0].para;
            para.mask = PptPara_bulletFlags | PptPara_bulletChar;
            para.bulletFlags = PptBullet_has;
            para.bulletChar = '-';
        });
}

// A field whose text the header and footer record leaves out starts no
// paragraph of its own: the placeholder alone leaves the empty paragraph
// without a bullet, while a field with a text shows it in a bulleted one.
TEST_F(PptTextTest, AFieldWithoutATextLeavesAnEmptyParagraphWithoutABullet)
{
    std::string bytes = fixture("date_field.bin");
    char16_t userDate[] = u"today";
    struct Case {
        char16_t *userDate;
        std::u16string expected;
    };
    const Case cases[] = {
        {nullptr, u"P[~]"},
        {userDate, u"P[B[->]today]"},
    };
    for (const Case &c : cases) {
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                ASSERT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())),
                          0);
                EXPECT_EQ(dump(ppt, box), c.expected);
            },
            [&](PptContext *ppt) {
                ppt->headerFooterB = HeaderFooterRec{0, 1, 0, c.userDate, nullptr};
                // The box has no text header: text type 4, whose master
                // level 0 has a bullet "-".
                PptParaProps &para = ppt->masterStyles[4][0].para;
                para.mask = PptPara_bulletFlags | PptPara_bulletChar;
                para.bulletFlags = PptBullet_has;
                para.bulletChar = '-';
            });
    }
}

TEST_F(PptTextTest, DateFieldsPrintEveryFormatAsPythonDoes)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/presentation/textbox/dates.txt");
    std::string bytes = fixture("date_field.bin");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        size_t bar1 = line.find('|');
        size_t bar2 = line.find('|', bar1 + 1);
        ASSERT_NE(bar2, std::string::npos);
        uint32_t formatId = uint32_t(std::stoul(line.substr(0, bar1)));
        HostLocalTime t{};
        ASSERT_EQ(sscanf(line.c_str() + bar1 + 1, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day,
                         &t.hour, &t.minute, &t.second),
                  6);
        std::string text = line.substr(bar2 + 1);
        std::u16string expected = u"P[" + std::u16string(text.begin(), text.end()) + u"]";
        Headless_setLocalTime(e.host, &t);
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                ASSERT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())),
                          0);
                EXPECT_EQ(dump(ppt, box), expected);
            },
            [&](PptContext *ppt) {
                ppt->headerFooterB.first = 0;
                ppt->headerFooterB.formatId = formatId;
            });
        lines++;
    }
    Headless_setLocalTime(e.host, nullptr);
    EXPECT_EQ(lines, 42);
}

// A record: its header (version and instance, type, body length) and body.
std::string textRecord(uint16_t verInst, uint16_t type, const std::string &body)
{
    std::string r(8, '\0');
    r[0] = char(verInst);
    r[1] = char(verInst >> 8);
    r[2] = char(type);
    r[3] = char(type >> 8);
    for (int i = 0; i < 4; i++)
        r[4 + i] = char(body.size() >> (8 * i));
    return r + body;
}

// The bytes that hex spells, two digits a byte.
std::string textHex(const char *hex)
{
    std::string out;
    for (; hex[0] && hex[1]; hex += 2)
        out += char(std::stoi(std::string(hex, 2), nullptr, 16));
    return out;
}

// A date-and-time field names its own format after its position and shows
// the current date or time in it, whatever the slide's user date says.
TEST_F(PptTextTest, DateTimeFieldsShowTheirOwnFormat)
{
    struct Case {
        uint8_t format;
        std::u16string expected;
    } cases[] = {{0, u"P[30/09/2026]"}, {9, u"P[23:59]"}, {10, u"P[23:59:58]"}};
    HostLocalTime t{};
    t.year = 2026;
    t.month = 9;
    t.day = 30;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
    Headless_setLocalTime(e.host, &t);
    char16_t user[] = u"user date";
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.format));
        std::string bytes =
            textRecord(0, 0x0FA0, std::string("*\0", 2)) +
            textRecord(0, 0x0FF7, std::string(4, '\0') + char(c.format) + std::string(3, '\0'));
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                ASSERT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())),
                          0);
                EXPECT_EQ(dump(ppt, box), c.expected);
            },
            [&](PptContext *ppt) {
                ppt->headerFooterB = HeaderFooterRec{0, 1, 0, user, nullptr};
            });
    }
    Headless_setLocalTime(e.host, nullptr);
}

TEST_F(PptTextTest, UserDatesSlideNumbersAndTheActiveHeaderFooterRecord)
{
    std::string date = fixture("date_field.bin");
    std::string number = fixture("field_alone.bin");
    char16_t userA[] = u"record A";
    char16_t userB[] = u"record B";
    struct Case {
        uint32_t firstB;
        const std::string *bytes;
        int32_t slideNumber;
        std::u16string expected;
        char16_t *userDateB;
    };
    const Case cases[] = {
        {0, &date, 0, u"P[record B]", userB},
        {1, &date, 0, u"P[record A]", userB},
        {0, &number, INT32_MIN, u"P[-2147483648]", userB},
        {0, &number, INT32_MAX, u"P[2147483647]", userB},
        // A user date the record leaves without a text shows nothing, not
        // the field's placeholder character: an empty paragraph.
        {0, &date, 0, u"P[~]", nullptr},
    };
    for (const Case &c : cases) {
        withContext(
            [&](PptContext *ppt, Edr_Node *box) {
                ASSERT_EQ(
                    PptText_parseRecords(ppt, box, bytesOf(*c.bytes), uint32_t(c.bytes->size())),
                    0);
                EXPECT_EQ(dump(ppt, box), c.expected);
            },
            [&](PptContext *ppt) {
                ppt->slideNumber = c.slideNumber;
                ppt->headerFooterA = HeaderFooterRec{1, 1, 0, userA, nullptr};
                ppt->headerFooterB = HeaderFooterRec{c.firstB, 1, 0, c.userDateB, nullptr};
            });
    }
}

// The time formats show the time, not the date: hours and minutes, with
// seconds, and on the 12-hour clock (where noon and midnight are 12).
TEST_F(PptTextTest, TimeFormatsShowTheTime)
{
    struct Case {
        int64_t time;
        uint32_t id;
        const char *expected;
    } cases[] = {
        {1790812798, 9, "23:59"},
        {1790812798, 10, "23:59:58"},
        {1790812798, 11, "11:59 PM"},
        {1790812798, 12, "11:59:58 PM"},
        {1790812800 + 905, 11, "12:15 AM"},
        {1790812800 + 12 * 3600 + 7, 12, "12:00:07 PM"},
        {1790812800 + 9 * 3600, 12, " 9:00:00 AM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        BrokenTime t{};
        Time_gmtime(c.time, &t);
        char out[PptText_dateSize];
        PptText_formatDate(&t, c.id, out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST_F(PptTextTest, LongDatesFitTheirBuffer)
{
    BrokenTime t{};
    Time_gmtime(1790812798, &t); // Wednesday, 30 September 2026 23:59:58
    char out[PptText_dateSize];
    PptText_formatDate(&t, 1, out);
    EXPECT_STREQ(out, "Wednesday, 30 September 2026");
    // A year of ten digits still ends in its NUL inside the buffer.
    t.year = 2000000000;
    for (uint32_t id = 0; id < 14; id++) {
        memset(out, 'x', sizeof out);
        PptText_formatDate(&t, id, out);
        EXPECT_NE(memchr(out, 0, sizeof out), nullptr);
    }
}

TEST_F(PptTextTest, RunsUsedUpEarlyNeverStallTheBuild)
{
    withContext([&](PptContext *ppt, Edr_Node *box) {
        // The first paragraph run covers 2 characters of a 7-character
        // paragraph; the rest of the paragraph stays under it and the next
        // paragraph takes the next run.
        PptParaRun para2{100, 0, PptParaProps{}, nullptr};
        para2.props.mask = PptPara_alignment;
        para2.props.alignment = 1;
        PptParaRun para1{2, 0, PptParaProps{}, &para2};
        // Character runs: an empty one, 3 bold characters, another empty
        // one and nothing after: the rest of the text keeps the last run.
        PptCharRun chr3{0, PptCharProps{}, nullptr};
        PptCharRun chr2{3, PptCharProps{}, &chr3};
        chr2.props.mask = PptChar_flags;
        chr2.props.flags = PptCharFlag_bold;
        PptCharRun chr1{0, PptCharProps{}, &chr2};
        char16_t text[] = u"abcdef\rxy";
        ASSERT_EQ(PptText_buildRuns(ppt, box, text, 4, &para1, &chr1, nullptr, nullptr), 0);
        EXPECT_EQ(dump(ppt, box), u"P[R[abc]def]P[xy]");
        Edr_Node *first = Edr_Node_firstChild(box);
        Edr_Node *second = Edr_Node_nextSibling(first);
        ASSERT_TRUE(first && second);
        const uint32_t *ids1 = Edr_Node_group(first)->ids;
        const uint32_t *ids2 = Edr_Node_group(second)->ids;
        ASSERT_TRUE(ids1 && ids2);
        EXPECT_NE(ids1[0], ids2[0]); // the second paragraph is centred
        // The runs are left as they were.
        EXPECT_EQ(para1.count, 2u);
        EXPECT_EQ(chr2.count, 3u);
    });
}

TEST_F(PptTextTest, TheFirstParagraphOfABoxHasNoSpaceBefore)
{
    // Every paragraph asks for a quarter inch before it; the box's text
    // starts at its top inset, so the first one takes none. An empty first
    // paragraph (a box that starts with CR) is first the same way.
    struct Case {
        char16_t text[16];
        std::u16string expected;
    };
    const Case cases[] = {
        {u"one\rtwo\rsix", u"P[one]P[two]P[six]"},
        {u"\rtwo\rsix", u"P[~]P[two]P[six]"},
    };
    for (const Case &c : cases) {
        withContext([&](PptContext *ppt, Edr_Node *box) {
            PptParaRun para{100, 0, PptParaProps{}, nullptr};
            para.props.mask = PptPara_spaceBefore;
            para.props.spaceBefore = -144;
            PptCharRun chr{100, PptCharProps{}, nullptr};
            char16_t text[16];
            memcpy(text, c.text, sizeof text);
            ASSERT_EQ(PptText_buildRuns(ppt, box, text, 4, &para, &chr, nullptr, nullptr), 0);
            EXPECT_EQ(dump(ppt, box), c.expected);
            std::vector<const StylePropItem *> before;
            for (Edr_Node *n = Edr_Node_firstChild(box); n; n = Edr_Node_nextSibling(n)) {
                StyleRule *rule = ruleOf(ppt, Edr_Node_group(n)->ids[0]);
                ASSERT_NE(rule, nullptr);
                before.push_back(StyleRule_findProp(rule, PropId_marginTop));
            }
            ASSERT_EQ(before.size(), 3u);
            EXPECT_TRUE(!before[0] || before[0]->value.payload == 0);
            for (size_t i = 1; i < 3; i++) {
                ASSERT_NE(before[i], nullptr);
                EXPECT_EQ(int32_t(before[i]->value.payload), 16384);
            }
            // The run itself is left as it was.
            EXPECT_EQ(para.props.spaceBefore, -144);
        });
    }
}

// The master style's default tab size (a paragraph field that follows the
// margins) reaches every paragraph of its text type as the tab interval, so
// tabs that indent a paragraph's text move it; a paragraph's own size wins.
TEST_F(PptTextTest, TabsStepByTheDefaultTabSize)
{
    // Text type 4, one level: the first line at 0, a default tab of 288
    // master units (half an inch).
    const uint8_t master[] = {1, 0, 0x00, 0x84, 0x00, 0x00, 0, 0, 0x20, 0x01, 0, 0, 0, 0};
    struct Case {
        uint16_t own; // the paragraph's own default tab size, 0: none
        int32_t interval;
    };
    const Case cases[] = {{0, 0x8000}, {576, 0x10000}};
    for (const Case &c : cases) {
        withContext([&](PptContext *ppt, Edr_Node *box) {
            ASSERT_EQ(Ppt_parseMasterStyle(master, sizeof master, 4, ppt->masterStyles[4]), 0);
            PptParaRun para{100, 0, PptParaProps{}, nullptr};
            if (c.own) {
                para.props.mask = PptPara_defaultTab;
                para.props.defaultTab = c.own;
            }
            PptCharRun chr{100, PptCharProps{}, nullptr};
            char16_t text[8] = u"\t\tx";
            ASSERT_EQ(PptText_buildRuns(ppt, box, text, 4, &para, &chr, nullptr, nullptr), 0);
            Edr_Node *first = Edr_Node_firstChild(box);
            ASSERT_NE(first, nullptr);
            StyleRule *rule = ruleOf(ppt, Edr_Node_group(first)->ids[0]);
            ASSERT_NE(rule, nullptr);
            const StylePropItem *tab = StyleRule_findProp(rule, PropId_tabInterval);
            ASSERT_NE(tab, nullptr) << c.own;
            EXPECT_EQ(int32_t(tab->value.payload), c.interval) << c.own;
        });
    }
}

TEST_F(PptTextTest, NumbersInEveryScheme)
{
    struct Case {
        uint16_t scheme;
        uint32_t n;
        std::u16string expected;
    };
    const Case cases[] = {
        {PptNumber_alphaLowerPeriod, 1, u"a."},
        {PptNumber_alphaUpperPeriod, 28, u"BB."},
        {PptNumber_arabicParenRight, 12, u"12)"},
        {PptNumber_arabicPeriod, 6, u"6."},
        {PptNumber_romanLowerParens, 4, u"(iv)"},
        {PptNumber_romanLowerParenRight, 9, u"ix)"},
        {PptNumber_romanLowerPeriod, 14, u"xiv."},
        {PptNumber_romanUpperPeriod, 1994, u"MCMXCIV."},
        {PptNumber_alphaLowerParens, 26, u"(z)"},
        {PptNumber_alphaLowerParenRight, 27, u"aa)"},
        {PptNumber_alphaUpperParens, 3, u"(C)"},
        {PptNumber_alphaUpperParenRight, 2, u"B)"},
        {PptNumber_arabicParens, 10, u"(10)"},
        {PptNumber_arabicPlain, 7, u"7"},
        {PptNumber_romanUpperParens, 40, u"(XL)"},
        {PptNumber_romanUpperParenRight, 5000, u"5000)"}, // past Roman numerals
        {PptNumber_alphaLowerPeriod, 1000, u"1000."},     // too many letters
        {PptNumber_arabicPeriod, 0, u"1."},
        {PptNumber_arabicPeriod, UINT32_MAX, u"4294967295."},
        {200, 3, u"3."}, // a scheme this reader does not draw
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        char16_t out[PptText_numberSize];
        uint32_t n = PptText_formatNumber(c.scheme, c.n, out);
        EXPECT_EQ(std::u16string(out, n), c.expected);
        EXPECT_EQ(out[n], 0);
    }
}

// The client data of a numbered text box: the "___PPT9" binary tag holding
// the StyleTextProp9 record, after another tag.
std::string numberedClientData(const std::string &prop9)
{
    auto utf16 = [](const char *s) {
        std::string out;
        for (; *s; s++)
            out += std::string{*s, '\0'};
        return out;
    };
    std::string other =
        textRecord(0x0F, 0x138A,
                   textRecord(0, 0x0FBA, utf16("___PPT10")) +
                       textRecord(0x0F, 0x138B, textRecord(0, 0x0FAC, std::string(6, '\1'))));
    std::string ppt9 = textRecord(0x0F, 0x138A,
                                  textRecord(0, 0x0FBA, utf16("___PPT9")) +
                                      textRecord(0x0F, 0x138B, textRecord(0, 0x0FAC, prop9)));
    return textRecord(0, 0x0BC3, std::string(8, '\0')) + textRecord(0x0F, 0x1388, other + ppt9);
}

TEST_F(PptTextTest, AutomaticNumbersComeFromTheShapesExtendedProperties)
{
    // Two entries: numbered in the default scheme; numbered from 6 with
    // arabic numerals and a period. Then one with a picture bullet and no
    // number, and one with a spelling run id and smart tags.
    std::string prop9 = textHex("00000002"
                                "0100"
                                "00000000"
                                "00000000"
                                "00000003"
                                "0100"
                                "0300"
                                "0600"
                                "00000000"
                                "00000000"
                                "00008000"
                                "0700"
                                "00000000"
                                "00000000"
                                "00000000"
                                "00000000"
                                "22000000"
                                "0904"
                                "00000000"
                                "00000002"
                                "0100"
                                "00000000"
                                "00020000"
                                "02000000"
                                "01000000"
                                "02000000");
    std::string client = numberedClientData(prop9);
    const uint8_t *body = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(PptText_findNumbering(bytesOf(client), uint32_t(client.size()), &body, &length));
    EXPECT_EQ(length, prop9.size());
    struct Case {
        uint32_t index;
        bool numbered;
        uint16_t scheme, start;
    };
    const Case cases[] = {
        {0, true, PptNumber_arabicPeriod, 1},
        {1, true, PptNumber_arabicPeriod, 6},
        {2, false, PptNumber_arabicPeriod, 1},
        {3, false, PptNumber_arabicPeriod, 1},
        {4, true, PptNumber_arabicPeriod, 1},
        {5, false, PptNumber_arabicPeriod, 1}, // past the end
    };
    // One walk forward through the entries, then back again.
    PptNumberWalk walk = PptText_numberWalk(body, length);
    auto check = [&](const Case &c) {
        SCOPED_TRACE(c.index);
        PptAutoNumber a = PptText_numberAt(&walk, c.index);
        EXPECT_EQ(a.numbered, c.numbered);
        EXPECT_EQ(a.scheme, c.scheme);
        EXPECT_EQ(a.start, c.start);
    };
    for (const Case &c : cases)
        check(c);
    for (size_t i = std::size(cases); i-- > 0;)
        check(cases[i]);
    // Cut anywhere, an entry reads only when it is whole; the entries
    // before a cut one still read after it failed.
    for (uint32_t cut = 0; cut <= length; cut++) {
        PptNumberWalk w = PptText_numberWalk(body, cut);
        EXPECT_EQ(PptText_numberAt(&w, 1).numbered, cut >= 32) << cut;
        EXPECT_EQ(PptText_numberAt(&w, 0).numbered, cut >= 14) << cut;
    }
    PptNumberWalk noBody = PptText_numberWalk(nullptr, 20);
    EXPECT_FALSE(PptText_numberAt(&noBody, 0).numbered);
    // Client data without the tag, or whose tag runs past its data.
    const uint8_t *none = nullptr;
    uint32_t noneLength = 7;
    EXPECT_FALSE(PptText_findNumbering(nullptr, 0, &none, &noneLength));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(noneLength, 0u);
    std::string cutClient = client.substr(0, client.size() - 1);
    EXPECT_FALSE(
        PptText_findNumbering(bytesOf(cutClient), uint32_t(cutClient.size()), &none, &noneLength));
}

TEST_F(PptTextTest, NumberedParagraphsCountOnAcrossRunsAndLevels)
{
    // Runs: two numbered paragraphs from 6, a sub-level paragraph in letters,
    // one more at the first level (the list goes on at 8), a paragraph with
    // no number (the list ends), and a numbered one (it starts again).
    std::string prop9 = textHex("000000030100030006000000000000000000"
                                "000000030100000001000000000000000000"
                                "000000030100030006000000000000000000"
                                "000000000000000000000000"
                                "000000030100030006000000000000000000");
    withContext([&](PptContext *ppt, Edr_Node *box) {
        PptParaRun runs[5] = {};
        const uint32_t counts[5] = {10, 4, 6, 6, 4};
        const uint16_t levels[5] = {0, 1, 0, 0, 0};
        for (int i = 0; i < 5; i++) {
            runs[i].count = counts[i];
            runs[i].level = levels[i];
            runs[i].props.mask = PptPara_bulletFlags | PptPara_bulletChar;
            runs[i].props.bulletFlags = PptBullet_has;
            runs[i].props.bulletChar = '-';
            runs[i].next = i < 4 ? &runs[i + 1] : nullptr;
        }
        PptCharRun chr{100, PptCharProps{}, nullptr};
        char16_t text[] = u"six\rseven\rsub\reight\rplain\rsix";
        ppt->numbering = reinterpret_cast<const uint8_t *>(prop9.data());
        ppt->numberingLength = uint32_t(prop9.size());
        ASSERT_EQ(PptText_buildRuns(ppt, box, text, 4, runs, &chr, nullptr, nullptr), 0);
        EXPECT_EQ(dump(ppt, box), u"P[B[6.>]six]P[B[7.>]seven]P[B[a.>]sub]P[B[8.>]eight]"
                                  u"P[B[->]plain]P[B[6.>]six]");
        // A box without the properties shows its bullets.
        ppt->numbering = nullptr;
        ppt->numberingLength = 0;
        char16_t again[] = u"six";
        Edr_Node *second = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(ppt->doc, box, Edr_Insert_lastChild, boxElement, &second),
                  0);
        ASSERT_EQ(PptText_buildRuns(ppt, second, again, 4, runs, &chr, nullptr, nullptr), 0);
        EXPECT_EQ(dump(ppt, second), u"P[B[->]six]");
        Edr_Node_release(ppt->doc, second);
    });
}

// The numbers are read along with the runs: a run used up before its
// paragraph starts (count 0) still takes its entry, and from an entry that
// is cut off on no paragraph is numbered.
TEST_F(PptTextTest, NumberEntriesFollowEveryRunUpToACutEntry)
{
    // Numbered; not numbered (the empty run's); numbered; cut off.
    std::string prop9 = textHex("0000000201000000000000000000"
                                "000000000000000000000000"
                                "0000000201000000000000000000"
                                "0000");
    withContext([&](PptContext *ppt, Edr_Node *box) {
        PptParaRun runs[4] = {};
        const uint32_t counts[4] = {4, 0, 4, 4};
        for (int i = 0; i < 4; i++) {
            runs[i].count = counts[i];
            runs[i].props.mask = PptPara_bulletFlags | PptPara_bulletChar;
            runs[i].props.bulletFlags = PptBullet_has;
            runs[i].props.bulletChar = '-';
            runs[i].next = i < 3 ? &runs[i + 1] : nullptr;
        }
        PptCharRun chr{100, PptCharProps{}, nullptr};
        char16_t text[] = u"one\rtwo\rtri";
        ppt->numbering = reinterpret_cast<const uint8_t *>(prop9.data());
        ppt->numberingLength = uint32_t(prop9.size());
        ASSERT_EQ(PptText_buildRuns(ppt, box, text, 4, runs, &chr, nullptr, nullptr), 0);
        EXPECT_EQ(dump(ppt, box), u"P[B[1.>]one]P[B[2.>]two]P[B[->]tri]");
        ppt->numbering = nullptr;
        ppt->numberingLength = 0;
    });
}

TEST_F(PptTextTest, HyperlinksAreUnderlinedInTheSchemesLinkColour)
{
    // "go here now" with a click action on "here"; a second range that is
    // empty and one past the text change nothing.
    std::string text = textHex("67006f002000680065007200650020006e006f007700");
    std::string action = textRecord(0x0F, 0x0FF2, textRecord(0, 0x0FF3, std::string(16, '\0')));
    std::string box = textRecord(0, 0x0F9F, textHex("04000000")) + textRecord(0, 0x0FA0, text) +
                      action + textRecord(0, 0x0FDF, textHex("0300000007000000")) +
                      textRecord(0, 0x0FDF, textHex("0500000005000000")) +
                      textRecord(0, 0x0FDF, textHex("4000000050000000"));
    char16_t stored[] = u"go here now";
    PptOutlineText outline[1] = {};
    outline[0].textType = 4;
    outline[0].text = stored;
    outline[0].links[0] = PptLinkRange{3, 7};
    outline[0].linkCount = 1;
    std::string ref = textRecord(0, 0x0F9E, textHex("00000000"));
    for (const std::string *data : {&box, &ref}) {
        withContext(
            [&](PptContext *ppt, Edr_Node *group) {
                ASSERT_EQ(PptText_parseRecords(ppt, group, bytesOf(*data), uint32_t(data->size())),
                          0);
                EXPECT_EQ(dump(ppt, group), u"P[go R[here] now]");
                Edr_Node *para = Edr_Node_firstChild(group);
                ASSERT_NE(para, nullptr);
                Edr_Node *link = nullptr;
                for (Edr_Node *n = Edr_Node_firstChild(para); n; n = Edr_Node_nextSibling(n))
                    if (Edr_Node_type(n) == Edr_NodeType_group)
                        link = n;
                ASSERT_NE(link, nullptr);
                StyleRule *rule = ruleOf(ppt, Edr_Node_group(link)->element);
                ASSERT_NE(rule, nullptr);
                StylePropItem *line = StyleRule_findProp(rule, PropId_textDecoration);
                ASSERT_NE(line, nullptr);
                EXPECT_EQ(line->value.type, KwId_underline);
                StylePropItem *colour = StyleRule_findProp(rule, PropId_color);
                ASSERT_NE(colour, nullptr);
                EXPECT_EQ(uint32_t(colour->value.payload), 0xFF302010u);
                // The context lends the ranges only while the text is built.
                EXPECT_EQ(ppt->links, nullptr);
            },
            [&](PptContext *ppt) {
                ppt->scheme[PptText_linkSchemeIndex][0] = 0x10;
                ppt->scheme[PptText_linkSchemeIndex][1] = 0x20;
                ppt->scheme[PptText_linkSchemeIndex][2] = 0x30;
                ppt->outlineTexts = outline;
                ppt->outlineTextCount = 1;
            });
    }
}

TEST_F(PptTextTest, NbspDropsTheUnderline)
{
    withContext([&](PptContext *ppt, Edr_Node *box) {
        PptCharRun run{1, PptCharProps{}, nullptr};
        run.props.mask = PptChar_flags;
        run.props.flags = PptCharFlag_underline | PptCharFlag_bold;
        ASSERT_EQ(PptText_addNbsp(ppt, &run, box), 0);
        Edr_Node *group = Edr_Node_firstChild(box);
        ASSERT_NE(group, nullptr);
        StyleRule *rule = ruleOf(ppt, Edr_Node_group(group)->element);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(StyleRule_findProp(rule, PropId_textDecoration), nullptr);
        ASSERT_NE(StyleRule_findProp(rule, PropId_fontWeight), nullptr);
        EXPECT_EQ(StyleRule_findProp(rule, PropId_fontWeight)->value.type, KwId_bold);
        EXPECT_EQ(run.props.flags, PptCharFlag_underline | PptCharFlag_bold);
    });
}

// Ruler records of a box's own text: each applies to the paragraph runs
// read before it, a later ruler wins field by field (the default tab size,
// and each level's left margin), a ruler before the runs or before runs
// that replace them has no effect, and a ruler cut before its fields sets
// nothing.
TEST_F(PptTextTest, RulersApplyInTurnToTheRunsBeforeThem)
{
    auto le = [](uint32_t v, int bytes) {
        std::string b;
        for (int i = 0; i < bytes; i++)
            b += char(v >> (8 * i));
        return b;
    };
    // "a" CR "b": two paragraphs, the first at level 0, the second at 1.
    const std::string text = textRecord(0, 0x0FA0, std::string("a\0\r\0b\0", 6));
    const std::string style = textRecord(0, 0x0FA1,
                                         le(2, 4) + le(0, 2) + le(0, 4) + le(2, 4) + le(1, 2) +
                                             le(0, 4) + le(4, 4) + le(0, 4));
    auto ruler = [&](uint32_t mask, std::initializer_list<uint16_t> words) {
        std::string body = le(mask, 4);
        for (uint16_t w : words)
            body += le(w, 2);
        return textRecord(0, 0x0FA6, body);
    };
    const std::string tab576 = ruler(1, {576}), tab288 = ruler(1, {288});
    const std::string margins = ruler((1u << 3) | (1u << 4), {576, 1152});
    const std::string margin1 = ruler(1u << 4, {288});
    const std::string empty = ruler(0, {}), cut = ruler(1, {});
    constexpr int64_t none = -1;
    struct Case {
        const char *what;
        std::string records;
        int64_t tab[2], margin[2];
    };
    const Case cases[] = {
        {"one ruler", style + tab576, {0x10000, 0x10000}, {none, none}},
        {"the later ruler wins", style + tab576 + tab288, {0x8000, 0x8000}, {none, none}},
        {"a ruler without the field keeps it",
         style + tab576 + empty,
         {0x10000, 0x10000},
         {none, none}},
        {"level by level", style + margins + margin1, {none, none}, {0x10000, 0x8000}},
        {"before the runs", tab576 + style, {none, none}, {none, none}},
        {"before runs that replace them", style + tab576 + style, {none, none}, {none, none}},
        {"cut", style + cut, {none, none}, {none, none}},
        {"a cut ruler undoes nothing", style + tab576 + cut, {0x10000, 0x10000}, {none, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = text + c.records;
        withContext([&](PptContext *ppt, Edr_Node *box) {
            ASSERT_EQ(PptText_parseRecords(ppt, box, bytesOf(bytes), uint32_t(bytes.size())), 0);
            ASSERT_EQ(dump(ppt, box), u"P[a]P[b]");
            int i = 0;
            for (Edr_Node *n = Edr_Node_firstChild(box); n; n = Edr_Node_nextSibling(n), i++) {
                StyleRule *rule = ruleOf(ppt, Edr_Node_group(n)->ids[0]);
                ASSERT_NE(rule, nullptr);
                const StylePropItem *tab = StyleRule_findProp(rule, PropId_tabInterval);
                const StylePropItem *margin = StyleRule_findProp(rule, PropId_marginLeft);
                EXPECT_EQ(tab ? int64_t(int32_t(tab->value.payload)) : none, c.tab[i]) << i;
                EXPECT_EQ(margin ? int64_t(int32_t(margin->value.payload)) : none, c.margin[i])
                    << i;
            }
        });
    }
}

// ------------------------------------------------------------ geometry

struct BoxProps {
    std::vector<std::pair<uint16_t, uint32_t>> entries; // ascending ids
};

EscherPropSet *makeProps(const BoxProps &props)
{
    std::string fopt;
    for (const auto &e : props.entries) {
        uint8_t b[6] = {uint8_t(e.first),       uint8_t(e.first >> 8),   uint8_t(e.second),
                        uint8_t(e.second >> 8), uint8_t(e.second >> 16), uint8_t(e.second >> 24)};
        fopt.append(reinterpret_cast<const char *>(b), 6);
    }
    return Escher_propParse(reinterpret_cast<const uint8_t *>(fopt.data()), uint32_t(fopt.size()),
                            uint32_t(props.entries.size()));
}

struct BoxResult {
    bool built = false;
    int32_t x = 0, y = 0;
    bool hasRule = false;
    uint32_t vertical = 0;
    int32_t width = 0;
    bool hasHeight = false;
    int32_t height = 0;
    bool hasMatrix = false;
    Matrix matrix{};
    bool noWrap = false;
    int32_t tabOrigin = -1;
    std::u16string text;
};

constexpr int32_t inch = 65536;

class PptTextBoxTest : public PptTextFixture {
  protected:
    BoxResult build(const BoxProps &props, uint32_t flags, ShapeRect anchor, int32_t rotation = 0)
    {
        BoxResult r;
        std::string bytes = fixture("three_words_vt.bin");
        withContext([&](PptContext *ppt, Edr_Node *parent) {
            EscherShape shape{};
            shape.flags = flags;
            shape.props = makeProps(props);
            shape.textbox.bytes = reinterpret_cast<uint8_t *>(bytes.data());
            shape.textbox.length = uint32_t(bytes.size());
            const int32_t rect[4] = {anchor.x, anchor.y, anchor.w, anchor.h};
            EXPECT_EQ(PptText_buildTextBox(ppt, parent, &shape, rect, rotation), 0);
            Escher_propFree(shape.props);
            Edr_Node *data = Edr_Node_firstChild(parent);
            if (!data)
                return;
            r.built = true;
            const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(data));
            EXPECT_EQ(p->id, PropId_position);
            r.x = int32_t(uint32_t(p->payload));
            r.y = int32_t(p->payload2);
            Edr_Node *group = Edr_Node_nextSibling(data);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(Edr_Node_group(group)->element, boxElement);
            dumpInto(ppt, group, 0, &r.text);
            const uint32_t *ids = Edr_Node_group(group)->ids;
            if (!ids)
                return;
            StyleRule *rule = ruleOf(ppt, ids[0]);
            ASSERT_NE(rule, nullptr);
            r.hasRule = true;
            StylePropItem *first = StyleRule_firstProp(rule);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->value.id, PropId_verticalAnchor);
            r.vertical = first->value.type;
            if (StylePropItem *w = StyleRule_findProp(rule, PropId_width))
                r.width = int32_t(w->value.payload);
            if (StylePropItem *h = StyleRule_findProp(rule, PropId_height)) {
                r.hasHeight = true;
                r.height = int32_t(h->value.payload);
            }
            if (StylePropItem *m = StyleRule_findProp(rule, PropId_transform)) {
                r.hasMatrix = true;
                r.matrix = *reinterpret_cast<const Matrix *>(m->value.payload);
            }
            if (StylePropItem *ws = StyleRule_findProp(rule, PropId_whiteSpace))
                r.noWrap = ws->value.type == KwId_pre;
            if (StylePropItem *o = StyleRule_findProp(rule, PropId_tabOrigin))
                r.tabOrigin = int32_t(o->value.payload);
        });
        return r;
    }
};

TEST_F(PptTextBoxTest, PlainBoxTakesTheDefaultInsets)
{
    BoxResult r = build({}, EscherFsp_haveAnchor, {0, 0, 2 * inch, inch});
    ASSERT_TRUE(r.hasRule);
    EXPECT_EQ(r.x, 6553);
    EXPECT_EQ(r.y, 3276);
    EXPECT_EQ(r.width, 2 * inch - 13106);
    EXPECT_EQ(r.vertical, KwId_top);
    EXPECT_FALSE(r.hasMatrix);
    EXPECT_FALSE(r.hasHeight);
    EXPECT_FALSE(r.noWrap);
    EXPECT_EQ(r.text, u"P[oneL[two]three]");
    // Tab stops count from the box's left edge.
    EXPECT_EQ(r.tabOrigin, r.x);
    // A negative width is taken from the other side.
    BoxResult n = build({}, EscherFsp_haveAnchor, {2 * inch, 0, -2 * inch, inch});
    EXPECT_EQ(n.x, r.x);
    EXPECT_EQ(n.width, r.width);
}

TEST_F(PptTextBoxTest, QuarterTurnsFromPropertiesAndFlips)
{
    // 137 = 1 with a horizontal flip: three quarters. Width and height
    // swap about the centre and 270 degrees come off the rotation.
    BoxResult r =
        build({{{137, 1}}}, EscherFsp_haveAnchor | EscherFsp_flipH, {0, 0, 2 * inch, inch});
    ASSERT_TRUE(r.hasRule);
    // After the swap: x 32768, y -32768, width 1 inch, height 2 inches; the
    // insets in turned order: left 3276 and right 3276, top 6553 and
    // bottom 6553.
    EXPECT_EQ(r.x, 32768 + 3276);
    EXPECT_EQ(r.y, -32768 + 6553);
    EXPECT_EQ(r.width, inch - 6552);
    ASSERT_TRUE(r.hasMatrix);
    ASSERT_TRUE(r.hasHeight);
    EXPECT_EQ(r.height, 2 * inch - 13106);
    Matrix expected;
    Matrix_setIdentity(&expected);
    Matrix_rotation(&expected, 270 * inch);
    EXPECT_EQ(r.matrix.a, expected.a);
    EXPECT_EQ(r.matrix.b, expected.b);
    EXPECT_EQ(r.matrix.c, expected.c);
    EXPECT_EQ(r.matrix.d, expected.d);
    EXPECT_EQ(r.matrix.b, -inch);

    // The same turn from a given rotation of 270 degrees cancels out.
    BoxResult z = build({{{137, 1}}}, EscherFsp_haveAnchor | EscherFsp_flipH,
                        {0, 0, 2 * inch, inch}, 270 * inch);
    EXPECT_FALSE(z.hasMatrix);

    // Text flow 2 adds a quarter turn; a vertical flip of an even count
    // adds two. Uneven insets show which side is which.
    struct Case {
        uint32_t flow;
        uint32_t flags;
        int32_t x, y, width;
    };
    const Case cases[] = {
        // q = 1: the insets are taken from the top on: left 3276 (top), top
        // 1310 (right), right 3276 (bottom), bottom 655 (left).
        {2, EscherFsp_haveAnchor, 32768 + 3276, -32768 + 1310, inch - 3276 - 3276},
        // q = 2: left 1310 (right), top 3276 (bottom), right 655 (left).
        {0, EscherFsp_haveAnchor | EscherFsp_flipV, 1310, 3276, 2 * inch - 1965},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flow);
        BoxProps props{{{129, 9144}, {131, 18288}}};
        if (c.flow)
            props.entries.push_back({136, c.flow});
        BoxResult q = build(props, c.flags, {0, 0, 2 * inch, inch});
        EXPECT_EQ(q.x, c.x);
        EXPECT_EQ(q.y, c.y);
        EXPECT_EQ(q.width, c.width);
        EXPECT_TRUE(q.hasMatrix);
    }
}

TEST_F(PptTextBoxTest, InsetsThatDoNotFitLeaveTheBox)
{
    BoxResult r =
        build({{{129, 914400}, {131, 914400}}}, EscherFsp_haveAnchor, {inch, 0, inch, inch});
    EXPECT_EQ(r.x, inch);
    EXPECT_EQ(r.width, inch);
    EXPECT_EQ(r.y, 3276); // top and bottom still fit
}

TEST_F(PptTextBoxTest, VerticalAnchoringAndWrap)
{
    struct Case {
        uint32_t anchor;
        int32_t y;
        uint32_t keyword;
    };
    const int32_t h = inch - 6552;
    const Case cases[] = {
        {0, 3276, KwId_top},        {1, 3276 + h / 2, KwId_middle}, {4, 3276 + h / 2, KwId_middle},
        {2, 3276 + h, KwId_bottom}, {9, 3276 + h, KwId_bottom},     {3, 3276, KwId_top},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.anchor);
        BoxResult r = build({{{135, c.anchor}}}, EscherFsp_haveAnchor, {0, 0, 2 * inch, inch});
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.vertical, c.keyword);
    }
    EXPECT_TRUE(build({{{133, 2}}}, EscherFsp_haveAnchor, {0, 0, 2 * inch, inch}).noWrap);
    EXPECT_FALSE(
        build({{{133, 2}, {136, 5}}}, EscherFsp_haveAnchor, {0, 0, 2 * inch, inch}).noWrap);
}

TEST_F(PptTextBoxTest, NoAnchorNoTextOrNoWidth)
{
    EXPECT_FALSE(build({}, 0, {0, 0, 2 * inch, inch}).built);
    // Zero width: the text is built, the box gets no style.
    BoxResult r = build({}, EscherFsp_haveAnchor, {0, 0, 0, inch});
    EXPECT_TRUE(r.built);
    EXPECT_FALSE(r.hasRule);
    EXPECT_EQ(r.text, u"P[oneL[two]three]");
}

TEST_F(PptTextBoxTest, RunningOutOfMemoryLeavesNothingBehind)
{
    std::string bytes = fixture("one_word_cr.bin");
    bool succeeded = false;
    for (uint64_t n = 1; n < 400 && !succeeded; n++) {
        int result = -1;
        withContext([&](PptContext *ppt, Edr_Node *box) {
            EscherShape shape{};
            shape.flags = EscherFsp_haveAnchor;
            shape.textbox.bytes = reinterpret_cast<uint8_t *>(bytes.data());
            shape.textbox.length = uint32_t(bytes.size());
            const int32_t rect[4] = {0, 0, 2 * inch, inch};
            Mem_failAfter(n);
            result = PptText_buildTextBox(ppt, box, &shape, rect, 0);
            bool failed = Mem_failPending() == 0;
            Mem_failAfter(0);
            EXPECT_TRUE(result == 0 || result == 1);
            if (!failed) {
                succeeded = true;
                EXPECT_EQ(dump(ppt, Edr_Node_nextSibling(Edr_Node_firstChild(box))),
                          u"P[Word]P[~]");
            }
        });
    }
    EXPECT_TRUE(succeeded);
}

} // namespace
