// The Word text window: long 8-bit and 16-bit pieces are fetched in
// windows of at most 32768 bytes, every character where its CP says; and
// the paragraph-mark searches over it.
#include <string>
#include <vector>

#include "tests/word/word_support.h"
#include "word/reader/build.h"

namespace {

class TextWindowTest : public WordTest {
  public:
    WordLoad load{};

    // A Word 97 file whose only piece holds count characters from 0x1000
    // (8-bit or 16-bit), with a CLX in the table stream.
    int openPiece(uint32_t count, bool wide)
    {
        std::string text;
        for (uint32_t i = 0; i < count; i++) {
            char16_t c = char16_t('A' + i % 26);
            if (wide)
                text += le16(i % 26 == 0 ? 0x416 : c);
            else
                text += char(c);
        }
        uint32_t fc = wide ? 0x1000 : (0x1000 * 2) | 0x40000000;
        std::string plc = le32(0) + le32(count) + le16(0) + le32(fc) + le16(0);
        std::string clx = bytes({2}) + le32(uint32_t(plc.size())) + plc;
        Fib97 fib;
        fib.pair(WordPair_clx, 16, uint32_t(clx.size())).ccp(0, count);
        int err = openStreams(placeAt(fib.b, 0x1000, text), std::string(16, '\0') + clx);
        if (err == Res_ok)
            err = Word_readPieceTable(reader);
        reader->load = &load;
        return err;
    }
    void TearDown() override
    {
        if (reader) {
            Word_fieldsFree(reader);
            reader->load = nullptr;
        }
        WordTest::TearDown();
    }
};

TEST_F(TextWindowTest, EightBitTextInWindowsOf32768)
{
    ASSERT_EQ(openPiece(70000, false), Res_ok);
    uint32_t cp = 0, windows = 0;
    while (cp < 70000) {
        uint32_t end = 0;
        const char16_t *chars = nullptr;
        ASSERT_EQ(Word_fetchText(cp, 70000, &end, &chars, reader), Res_ok);
        ASSERT_GT(end, cp);
        EXPECT_LE(end - cp, 32768u);
        for (uint32_t i = cp; i < end; i += 997)
            ASSERT_EQ(chars[i - cp], char16_t('A' + i % 26)) << i;
        cp = end;
        windows++;
    }
    EXPECT_EQ(windows, 3u);
    // A CP inside the window is served without a new read.
    uint32_t end = 0;
    const char16_t *chars = nullptr;
    ASSERT_EQ(Word_fetchText(69990, 69995, &end, &chars, reader), Res_ok);
    EXPECT_EQ(end, 69995u);
    EXPECT_EQ(chars[0], char16_t('A' + 69990 % 26));
}

TEST_F(TextWindowTest, SixteenBitTextInWindowsOf16384)
{
    ASSERT_EQ(openPiece(40000, true), Res_ok);
    uint32_t cp = 0, windows = 0;
    while (cp < 40000) {
        uint32_t end = 0;
        const char16_t *chars = nullptr;
        ASSERT_EQ(Word_fetchText(cp, 40000, &end, &chars, reader), Res_ok);
        EXPECT_LE(end - cp, 16384u);
        EXPECT_EQ(chars[0], cp % 26 == 0 ? char16_t(0x416) : char16_t('A' + cp % 26));
        cp = end;
        windows++;
    }
    EXPECT_EQ(windows, 3u);
}

TEST_F(TextWindowTest, EightBitTextByTheDocumentsCodePage)
{
    ASSERT_EQ(openPiece(4, false), Res_ok);
    // Word 97: Windows-1252 (0x80 is the euro sign, 0x93 a left quote).
    const uint8_t raw[5] = {'A', 0x80, 0x93, 0xE9, 0x7F};
    char16_t out[5] = {};
    Word_decode8bit(raw, 5, out, reader);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], 0x20AC);
    EXPECT_EQ(out[2], 0x201C);
    EXPECT_EQ(out[3], 0x00E9);
    EXPECT_EQ(out[4], 0x7F);
    // A Word 6 file in Cyrillic (lid 0x419): 0xC0 is the capital A.
    reader->fib.wIdent = Word_identWord6;
    reader->fib.lid = 0x419;
    const uint8_t cyr[2] = {0xC0, 'z'};
    Word_decode8bit(cyr, 2, out, reader);
    EXPECT_EQ(out[0], 0x0410);
    EXPECT_EQ(out[1], u'z');
}

// A file of many sections, each with a header story of its own, whose
// main text has one paragraph mark, at its very end (the sections end in
// section marks): building it looks for the main text's next mark and for
// its header's in turn, section after section. Each search finds the right
// mark, and the searches of one story do not undo what those of the other
// learnt: the main text is looked through once, not once for every
// section after the header searches in between.
TEST_F(TextWindowTest, MarkSearchesOfTheMainTextAndItsHeadersInTurn)
{
    constexpr uint32_t n = 2000;
    std::string main, headers;
    std::vector<uint32_t> sectionStarts, headerStarts;
    for (uint32_t i = 0; i < n; i++) {
        sectionStarts.push_back(uint32_t(main.size()));
        main += "Section " + std::to_string(i) + (i + 1 < n ? "\x0c" : "\r");
        headerStarts.push_back(uint32_t(headers.size()));
        headers += "Header " + std::to_string(i) + "\r";
    }
    const uint32_t fcMin = 0x600;
    std::string text = main + headers + "\r";
    Fib97 fib;
    fib.fc(fcMin, fcMin + uint32_t(text.size()))
        .ccp(0, uint32_t(main.size()))
        .ccp(2, uint32_t(headers.size() + 1));
    ASSERT_EQ(
        openStreams(placeAt(fib.b, fcMin, text + std::string(4096, '\0')), std::string(4096, '\0')),
        Res_ok);
    ASSERT_EQ(Word_readPieceTable(reader), Res_ok);
    reader->load = &load;
    const uint32_t headerBase = reader->subdocStart[2];
    ASSERT_EQ(headerBase, uint32_t(main.size()));
    reader->markChars = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t end = 0;
        reader->subdoc = 0;
        ASSERT_EQ(Word_nextParaEnd(sectionStarts[i], &end, reader), Res_ok) << i;
        EXPECT_EQ(end, uint32_t(main.size())) << i;
        reader->subdoc = 2;
        const uint32_t next = i + 1 < n ? headerStarts[i + 1] : uint32_t(headers.size());
        ASSERT_EQ(Word_nextParaEnd(headerBase + headerStarts[i], &end, reader), Res_ok) << i;
        EXPECT_EQ(end, headerBase + next) << i;
    }
    reader->subdoc = 0;
    EXPECT_LE(reader->markChars, uint64_t(main.size() + headers.size()));
}

TEST_F(TextWindowTest, LanguageCharsets)
{
    struct Case {
        uint32_t lid, charset;
    } cases[] = {{0x41E, 7},  {0x405, 8},  {0x419, 9},  {0x408, 11}, {0x41F, 12},
                 {0x40D, 13}, {0x401, 14}, {0x425, 15}, {0x412, 30}, {0x411, 31},
                 {0x404, 34}, {0x804, 35}, {0x409, 10}, {0, 10}};
    for (const Case &c : cases)
        EXPECT_EQ(Word_lidCharset(c.lid), c.charset) << std::hex << c.lid;
}

} // namespace
