// The document properties: which parts are read for which nFib, the
// fields the reader keeps, and the typography block of the Word 97 part.
#include "tests/word/word_support.h"
#include "word/reader/build.h"

namespace {

class DopTest : public WordTest {
  protected:
    // A Word 97 file of the given nFib whose DOP (of dop's bytes) is at 16
    // of the table stream; the reader gets a zeroed load record.
    int open(uint32_t nFib, const std::string &dop)
    {
        Fib97 fib;
        fib.pair(WordPair_dop, 16, uint32_t(dop.size())).ccp(0, 0);
        put16(fib.b, 2, nFib);
        int err = openStreams(placeAt(fib.b, 4095, bytes({0})), std::string(16, '\0') + dop);
        if (err == Res_ok) {
            reader->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
            EXPECT_NE(reader->load, nullptr);
        }
        return err;
    }
    void TearDown() override
    {
        if (reader) {
            Mem_free(reader->load);
            reader->load = nullptr;
        }
        WordTest::TearDown();
    }
};

std::string fullDop()
{
    std::string dop(500, '\0');
    put16(dop, 0x0A, 708);         // dxaTab
    put32(dop, 0x4E, 0x1234);      // lKeyProtDoc
    put32(dop, 0x54, 0xA5A5A5A5u); // the Word 95 flags
    put16(dop, 0x5A, 0x0003);      // typography flags
    put16(dop, 0x5C, 2);           // cchFollowingPunct
    put16(dop, 0x5E, 500);         // cchLeadingPunct, beyond its 51
    put16(dop, 0x60, u'!');        // following punctuation
    put16(dop, 0x62, u'?');
    put16(dop, 0x60 + 202, 0x3008);     // leading punctuation
    put16(dop, 0x60 + 202 + 100, u'('); // its last slot
    return dop;
}

TEST_F(DopTest, PartsReadByVersion)
{
    struct Case {
        uint32_t nFib;
        uint32_t flags95;
        uint32_t has97;
    } cases[] = {
        {101, 0, 0},           // Word 6: the base alone
        {103, 0xA5A5A5A5u, 0}, // Word 95 flags
        {193, 0xA5A5A5A5u, 0}, // no Word 97 part for 193
        {194, 0xA5A5A5A5u, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nFib);
        ASSERT_EQ(open(c.nFib, fullDop()), Res_ok);
        ASSERT_EQ(Word_readDop(reader), Res_ok);
        const WordDop &d = reader->load->dop;
        EXPECT_EQ(d.dxaTab, 708);
        EXPECT_EQ(d.lKeyProtDoc, 0x1234u);
        EXPECT_EQ(d.flags95, c.flags95);
        EXPECT_EQ(d.has97, c.has97);
        EXPECT_EQ(d.typography.cchFollowingPunct, c.has97 ? 2 : 0);
        Mem_free(reader->load);
        reader->load = nullptr;
    }
}

// The revision-display option is the base part's fRMView bit (bit 3 of
// byte 7), whatever the version; fRMPrint beside it does not set it.
TEST_F(DopTest, RevisionDisplayOptionFromTheViewFlag)
{
    struct Case {
        uint32_t nFib;
        uint8_t byte7;
        uint32_t shown;
    } cases[] = {
        {101, 0x08, 1}, {194, 0x08, 1}, {194, 0x10, 0}, {194, 0xF7, 0}, {193, 0x18, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nFib << " " << int(c.byte7));
        std::string dop = fullDop();
        dop[7] = char(c.byte7);
        ASSERT_EQ(open(c.nFib, dop), Res_ok);
        ASSERT_EQ(Word_readDop(reader), Res_ok);
        EXPECT_EQ(reader->load->revisionOption, c.shown);
        Mem_free(reader->load);
        reader->load = nullptr;
    }
}

TEST_F(DopTest, WebStyleSpacingIsOnUnlessTheLaterCompatibilityWordTurnsItOff)
{
    // Bit 2 of the word at 512 turns the web-style paragraph spacing off;
    // a DOP too short to hold the word, or an older file, leaves it on.
    struct Case {
        uint32_t nFib;
        size_t size;
        uint32_t word;
        bool html;
    } cases[] = {
        {193, 544, 4, false}, {217, 544, 0xFDFC0008u, true}, {193, 544, 0x3DF, false},
        {193, 500, 4, true},  {105, 544, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nFib << " " << c.size << " " << c.word);
        std::string dop = fullDop();
        dop.resize(544, '\0');
        put32(dop, 512, c.word);
        dop.resize(c.size);
        ASSERT_EQ(open(c.nFib, dop), Res_ok);
        ASSERT_EQ(Word_readDop(reader), Res_ok);
        EXPECT_EQ(Word_htmlAutoSpacing(reader), c.html);
        Mem_free(reader->load);
        reader->load = nullptr;
    }
}

TEST_F(DopTest, TypographyBlockAndItsCounts)
{
    ASSERT_EQ(open(194, fullDop()), Res_ok);
    ASSERT_EQ(Word_readDopTypography(reader), Res_ok);
    const WordDopTypography &t = reader->load->dop.typography;
    EXPECT_EQ(t.flags, 3);
    EXPECT_EQ(t.cchFollowingPunct, 2);
    EXPECT_EQ(t.cchLeadingPunct, 51) << "a count beyond the array is cut to it";
    EXPECT_EQ(t.followingPunct[0], u'!');
    EXPECT_EQ(t.followingPunct[1], u'?');
    EXPECT_EQ(t.leadingPunct[0], 0x3008);
    EXPECT_EQ(t.leadingPunct[50], u'(');
    Mem_free(reader->load);
    // A DOP that ends inside the block leaves the rest zero.
    std::string shortDop = fullDop().substr(0, 0x60 + 2);
    ASSERT_EQ(open(194, shortDop), Res_ok);
    ASSERT_EQ(Word_readDopTypography(reader), Res_ok);
    const WordDopTypography &u = reader->load->dop.typography;
    EXPECT_EQ(u.cchFollowingPunct, 2);
    EXPECT_EQ(u.followingPunct[0], u'!');
    EXPECT_EQ(u.followingPunct[1], 0);
    EXPECT_EQ(u.leadingPunct[0], 0);
}

} // namespace
