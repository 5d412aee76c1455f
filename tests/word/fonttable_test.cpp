// The Word font table: the Word 97 and Word 6/95 forms written by
// tests/fixtures/word/make_font_tables.py, the count escape, alternative
// and empty names, malformed tables, the Symbol and Wingdings indexes,
// tables of 64 KiB and more, and the fonts of the fixtures' runs.
#include "word/reader/wordfonts.h"
#include "core/text/charset_cjk.h"
#include "tests/word/word_support.h"

namespace {

std::string fontFixture(const std::string &name)
{
    return wordFixture("fonts/" + name);
}

std::string narrow(const char16_t *s)
{
    std::string out;
    for (; s && *s; s++)
        out += *s < 128 ? char(*s) : '?';
    return out;
}

class FontTableTest : public WordTest {
  public:
    // The East Asian tables, as the engine installs them, for the 8-bit
    // names of those character sets.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WordTest::SetUp());
        ASSERT_EQ(Charset_createHooks(ctx), 0);
        CharsetHooks *h = ctx->charsetHooks;
        ASSERT_EQ(Charset_installJapanese(h), 0);
        ASSERT_EQ(Charset_installBig5(h), 0);
        ASSERT_EQ(Charset_initBuiltin(h), 0);
        ASSERT_EQ(Charset_installChinese(h), 0);
    }
    void TearDown() override
    {
        closeDoc();
        Charset_destroyHooks(ctx);
        WordTest::TearDown();
    }
    WordReader *bare(uint32_t ident)
    {
        EXPECT_EQ(Word_readerNew(&reader), Res_ok);
        reader->ctx = ctx;
        reader->fib.wIdent = uint16_t(ident);
        return reader;
    }
    int parse(const std::string &bytes, uint32_t ident = Word_identWord97)
    {
        bare(ident);
        return Word_parseFontTable(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                   reader);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < reader->fontCount; i++)
            out.push_back(narrow(reader->fonts[i].name));
        return out;
    }
    // A Word 97 file whose table stream holds the font table at 16.
    int withTable(const std::string &table)
    {
        Fib97 fib;
        fib.pair(WordPair_sttbfffn, 16, uint32_t(table.size())).ccp(0, 0);
        return openStreams(placeAt(fib.b, 4095, bytes({0})), std::string(16, '\0') + table);
    }
};

TEST_F(FontTableTest, ParsedTables)
{
    struct Case {
        const char *file;
        uint32_t ident;
        int result;
        std::vector<std::string> names;
    } cases[] = {
        {"escape97.bin", Word_identWord97, Res_ok, {"Times New Roman", "Arial", "Courier New"}},
        {"altname97.bin", Word_identWord97, Res_ok, {"Arial,Helvetica"}},
        {"empty97.bin", Word_identWord97, Res_ok, {"Times"}},
        {"short97.bin", Word_identWord97, Res_wordBadFontTable, {}},
        {"word6.bin", Word_identWord6, Res_ok, {"Times New Roman", "Symbol", "Caf?"}},
        {"word6bad.bin", Word_identWord6, Res_wordBadFontTable, {}},
        {"escape97.bin", 0x1234, Res_wordNotWord, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(parse(fontFixture(c.file), c.ident), c.result);
        EXPECT_EQ(names(), c.names);
        if (c.result != Res_ok) {
            EXPECT_EQ(reader->fonts, nullptr);
        }
        closeDoc();
    }
}

TEST_F(FontTableTest, FieldsOfAWord97Record)
{
    ASSERT_EQ(parse(fontFixture("escape97.bin")), Res_ok);
    const WordFont &f = reader->fonts[1];
    EXPECT_EQ(f.weight, 400u);
    EXPECT_EQ(f.flags, (0x16u & 7u) | (1u << 3)); // pitch 2, TrueType, family 1
    EXPECT_EQ(f.panose[9], 9u);
    EXPECT_EQ(f.signature[5], 6u);
    // Word 6 names are 8-bit: é arrives as U+00E9.
    closeDoc();
    ASSERT_EQ(parse(fontFixture("word6.bin"), Word_identWord6), Res_ok);
    EXPECT_EQ(reader->fonts[2].name[3], char16_t(0xE9));
}

// A Word 6/95 font table of one record per (character set, 8-bit name)
// pair; alt is the alternative name's index (0 for none).
std::string word6Table(const std::vector<std::pair<int, std::string>> &fonts, int alt = 0)
{
    std::string records;
    for (const auto &f : fonts) {
        std::string name = f.second + '\0';
        records += char(5 + name.size());
        records += bytes({0x16}) + le16(400) + char(f.first) + char(alt) + name;
    }
    return le16(uint32_t(records.size() + 2)) + records;
}

TEST_F(FontTableTest, EightBitNamesAreReadInTheirFontsCharacterSet)
{
    struct Case {
        int charset;
        const char *bytes;
        std::u16string name;
    } cases[] = {
        {136, "\xb2\xd3\xa9\xfa\xc5\xe9", u"\u7d30\u660e\u9ad4"},                     // Big5
        {136, "\xb7s\xb2\xd3\xa9\xfa\xc5\xe9", u"\u65b0\u7d30\u660e\u9ad4"},          // Big5
        {134, "\xcb\xce\xcc\xe5", u"\u5b8b\u4f53"},                                   // GB2312
        {128, "\x82l\x82r \x96\xbe\x92\xa9", u"\uff2d\uff33 \u660e\u671d"},           // Shift_JIS
        {129, "\xb9\xd9\xc5\xc1", u"\ubc14\ud0d5"},                                   // Hangul
        {204, "Arial \xc0\xf0\xe8\xe0\xeb", u"Arial \u0410\u0440\u0438\u0430\u043b"}, // Cyrillic
        {161, "\xc1\xf1\xe9\xe1\xeb", u"\u0391\u03c1\u03b9\u03b1\u03bb"},             // Greek
        {162, "\xde\xfe", u"\u015e\u015f"},                                           // Turkish
        {238, "\x8a\x9a", u"\u0160\u0161"}, // East European
        {0, "Caf\xe9", u"Caf\u00e9"},       // ANSI
        {1, "\xe9", u"\u00e9"},             // default
        {2, "\xe9", u"\u00e9"},             // symbol
        {77, "Times", u"Times"},            // Mac
        {200, "\xe9", u"\u00e9"},           // a set with no code page of its own
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        ASSERT_EQ(parse(word6Table({{c.charset, c.bytes}}), Word_identWord6), Res_ok);
        ASSERT_EQ(reader->fontCount, 1u);
        EXPECT_EQ(std::u16string(reader->fonts[0].name), c.name);
        EXPECT_EQ(reader->fonts[0].charset, uint8_t(c.charset));
        closeDoc();
    }
}

TEST_F(FontTableTest, DoubleByteNamesKeepTheirAlternativeAndSurviveBadBytes)
{
    // The alternative name follows the primary one's NUL at index 5.
    ASSERT_EQ(parse(word6Table({{136, std::string("\xb2\xd3\xa9\xfa", 4) + '\0' + "PMing"}}, 5),
                    Word_identWord6),
              Res_ok);
    EXPECT_EQ(std::u16string(reader->fonts[0].name), u"\u7d30\u660e,PMing");
    closeDoc();
    // Bytes that are no Big5 or Shift_JIS text, and a lead byte cut by the
    // end of the name, still give a name and keep the later fonts.
    for (int charset : {136, 128, 134, 129}) {
        SCOPED_TRACE(charset);
        ASSERT_EQ(parse(word6Table({{charset, "\xff\xff\x80"}, {charset, "A\x81"}, {0, "Arial"}}),
                        Word_identWord6),
                  Res_ok);
        ASSERT_EQ(reader->fontCount, 3u);
        EXPECT_NE(reader->fonts[0].name[0], 0);
        EXPECT_EQ(reader->fonts[1].name[0], u'A');
        EXPECT_EQ(std::u16string(reader->fonts[2].name), u"Arial");
        closeDoc();
    }
    // Without the East Asian tables the name is still read, byte for byte.
    Charset_destroyHooks(ctx);
    ASSERT_EQ(parse(word6Table({{136, "\xb2\xd3"}}), Word_identWord6), Res_ok);
    EXPECT_EQ(std::u16string(reader->fonts[0].name), u"\u00b2\u00d3");
}

TEST_F(FontTableTest, Word6RecordsEndWhereTheSizeWordSays)
{
    // The block read for the table may run on past it: padding, or bytes
    // that would read as another record, are not part of the table.
    std::string table = word6Table({{0, "Arial"}});
    struct Case {
        const char *what;
        std::string after;
    } cases[] = {
        {"zero padding", std::string(3, '\0')},
        {"a record's bytes", word6Table({{0, "Courier"}}).substr(2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(parse(table + c.after, Word_identWord6), Res_ok);
        EXPECT_EQ(names(), std::vector<std::string>{"Arial"});
        closeDoc();
    }
    // A size word that claims no records gives no fonts.
    ASSERT_EQ(parse(le16(2) + table.substr(2), Word_identWord6), Res_ok);
    EXPECT_EQ(reader->fontCount, 0u);
}

TEST_F(FontTableTest, TruncatedTablesAreRefused)
{
    std::string t = fontFixture("escape97.bin");
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(5), t.size() - 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(parse(t.substr(0, n)), Res_wordBadFontTable);
        EXPECT_EQ(reader->fontCount, 0u);
        closeDoc();
    }
}

TEST_F(FontTableTest, SymbolAndWingdingsIndexes)
{
    ASSERT_EQ(withTable(fontFixture("symbols97.bin")), Res_ok);
    ASSERT_EQ(Word_readFontTable(reader), Res_ok);
    EXPECT_EQ(reader->fontCount, 6u);
    EXPECT_EQ(reader->symbolFont, 5); // the later match wins
    EXPECT_EQ(uint16_t(reader->wingdingsFont), 0xFFFFu);
}

// A Word 97 font table of one TrueType record per (name, alternative
// name) pair (an empty alternative: none).
std::string word97Table(const std::vector<std::pair<std::u16string, std::u16string>> &fonts)
{
    std::string records;
    for (const auto &f : fonts) {
        std::string names;
        for (char16_t c : f.first + u'\0' + (f.second.empty() ? u"" : f.second + u'\0'))
            names += le16(c);
        std::string record = bytes({0x16}) + le16(400) + char(0) +
                             char(f.second.empty() ? 0 : f.first.size() + 1) +
                             std::string(34, '\0') + names;
        records += char(record.size()) + record;
    }
    return le16(uint32_t(fonts.size())) + le16(0) + records;
}

// An alternative-name index that points into the primary name (a damaged
// record) keeps the name whole: only the primary name's NUL becomes the
// comma, never one of its letters.
TEST_F(FontTableTest, AnAlternativeIndexInsideThePrimaryNameLeavesItWhole)
{
    std::string wide = word97Table({{u"Arial", u"Helvetica"}});
    ASSERT_EQ(wide[9], char(6)); // the alternative index of the only record
    struct Case {
        const char *what;
        std::string table;
        uint32_t ident;
        std::u16string name;
    } cases[] = {
        {"Word 97, index at the NUL", wide, Word_identWord97, u"Arial,Helvetica"},
        {"Word 97, index inside", wide.substr(0, 9) + char(3) + wide.substr(10), Word_identWord97,
         u"Arial"},
        {"Word 6, index at the NUL", word6Table({{0, std::string("Arial\0Helv", 10)}}, 6),
         Word_identWord6, u"Arial,Helv"},
        {"Word 6, index inside", word6Table({{0, std::string("Arial\0Helv", 10)}}, 3),
         Word_identWord6, u"Arial"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(parse(c.table, c.ident), Res_ok);
        ASSERT_EQ(reader->fontCount, 1u);
        EXPECT_EQ(std::u16string(reader->fonts[0].name), c.name);
        closeDoc();
    }
}

// The symbol fonts are found by their primary names, also when the record
// gives an alternative name; Monotype Sorts and the Zapf Dingbats names
// are fonts of the Zapf Dingbats layout.
TEST_F(FontTableTest, SymbolFontsWithAlternativeNames)
{
    const struct {
        std::u16string name, alternative;
        int symbol, wingdings, dingbats;
    } cases[] = {
        {u"Symbol", u"", 1, -1, -1},
        {u"Symbol", u"Standard Symbols", 1, -1, -1},
        {u"Wingdings", u"Webdings", -1, 1, -1},
        {u"Monotype Sorts", u"WP MultinationalB Courier", -1, -1, 1},
        {u"ZapfDingbats", u"", -1, -1, 1},
        {u"Symbolic", u"Symbol", -1, -1, -1},
        {u"Monotype", u"", -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(narrow(c.name.c_str()));
        ASSERT_EQ(withTable(word97Table({{u"Arial", u""}, {c.name, c.alternative}})), Res_ok);
        ASSERT_EQ(Word_readFontTable(reader), Res_ok);
        ASSERT_EQ(reader->fontCount, 2u);
        EXPECT_EQ(reader->symbolFont, c.symbol);
        EXPECT_EQ(reader->wingdingsFont, c.wingdings);
        EXPECT_EQ(reader->dingbatsFont, c.dingbats);
        closeDoc();
    }
}

// Zero bytes before a record's length byte are padding; the next record
// starts a record's length after where the one before began, so several
// records may start inside one run of padding and all read the record
// after it. Each skips to that record whether or not an earlier one did.
TEST_F(FontTableTest, RecordsStartingInOneRunOfPaddingReadTheRecordAfterIt)
{
    const std::string arial = word97Table({{u"Arial", u""}}).substr(4); // 52 bytes
    ASSERT_EQ(arial.size(), 52u);
    struct Case {
        size_t zeros;
        uint32_t count;
        int result;
        std::vector<std::string> names;
    } cases[] = {
        {150, 3, Res_ok, {"Arial", "Arial", "Arial"}},
        {0, 1, Res_ok, {"Arial"}},
        {52, 2, Res_ok, {"Arial", "Arial"}}, // the second starts right at the record
        // The third starts inside the record, past the padding: its zeros
        // are skipped to a letter of the name, which is no length.
        {100, 3, Res_wordBadFontTable, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zeros);
        EXPECT_EQ(parse(le16(c.count) + le16(0) + std::string(c.zeros, '\0') + arial), c.result);
        EXPECT_EQ(names(), c.names);
        closeDoc();
    }
}

TEST_F(FontTableTest, ATableOf64KiBOrMoreIsReadWhole)
{
    std::string t = fontFixture("large97.bin");
    ASSERT_GE(t.size(), 65536u);
    ASSERT_EQ(withTable(t), Res_ok);
    ASSERT_EQ(Word_readFontTable(reader), Res_ok);
    ASSERT_EQ(reader->fontCount, 400u);
    EXPECT_EQ(narrow(reader->fonts[399].name),
              "Font number 399 with a long name to fill the record");
}

TEST_F(FontTableTest, NoTableGivesNoFonts)
{
    ASSERT_EQ(withTable(""), Res_ok);
    ASSERT_EQ(Word_readFontTable(reader), Res_ok);
    EXPECT_EQ(reader->fontCount, 0u);
    EXPECT_EQ(reader->fonts, nullptr);
}

} // namespace
