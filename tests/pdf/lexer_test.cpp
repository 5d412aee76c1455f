// The PDF lexer: its edge cases as one table, each input read whole and in
// refills of one and three bytes (the result must not depend on where the
// stream's buffers end); references against a cross-reference table; the
// failed state; nesting and length limits; keywords; number conversion.
#include <cfloat>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "tests/pdf/pdf_support.h"
#include "tests/support/heap_fixture.h"

namespace {

class LexerTest : public LeakCheckedHeapTest<> {
  protected:
    void SetUp() override
    {
        LeakCheckedHeapTest::SetUp();
        doc = static_cast<PdfDoc *>(Mem_calloc(1, sizeof(PdfDoc)));
        ASSERT_NE(doc, nullptr);
        doc->xrefTail = &doc->xrefHead;
        ASSERT_EQ(Pdf_NameTable_create(&doc->names), Res_ok);
    }
    void TearDown() override
    {
        doc->xrefHead = nullptr;
        while (doc->freeCount)
            Mem_free(doc->freeList[--doc->freeCount]);
        Pdf_NameTable_destroy(doc->names);
        Mem_free(doc);
        LeakCheckedHeapTest::TearDown();
    }

    // Every object of text, then "end" or "error N".
    std::string lexAll(const std::string &text, size_t chunk = 4096, size_t limit = 50)
    {
        TestByteStream s;
        s.init(&text, chunk);
        PdfLexer *lx = nullptr;
        EXPECT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
        std::string out;
        for (size_t i = 0; i < limit; i++) {
            PdfObj obj{PdfObj_null, {}, nullptr};
            int produced = 0;
            int err = Pdf_Lex_next(doc, lx, &obj, &produced);
            if (err != Res_ok) {
                out += "error " + std::to_string(err);
                break;
            }
            if (!produced) {
                out += "end";
                break;
            }
            out += describe(&obj) + "; ";
            Pdf_Obj_freeContents(&obj, 0);
        }
        Pdf_Lex_destroy(lx);
        return out;
    }

    PdfDoc *doc = nullptr;
};

struct LexCase {
    const char *input;
    const char *expect;
};

TEST_F(LexerTest, EdgeCasesGiveTheSameObjectsWhateverTheRefills)
{
    static const LexCase cases[] = {
        // Integers held back for "n g R", and handed out when no "R" comes.
        {"0 0 1 RG", "int 0; int 0; int 1; keyword RG; end"},
        {"1 2 3", "int 1; int 2; int 3; end"},
        {"1 2 3 4 R", "int 1; int 2; unresolved 3 4; end"},
        {"1 0 R", "unresolved 1 0; end"},
        {"[1 0 R 2]", "array [unresolved 1 0, int 2]; end"},
        // An integer met before a fault is handed out; the fault comes next.
        {"1 R", "int 1; error 5971"},
        {"5 -3 .5", "int 5; int -3; float 0.5; end"},
        // Numbers read straight from the buffer give the same objects.
        {"1 0 0 1 72 720 Tm", "int 1; int 0; int 0; int 1; int 72; int 720; keyword Tm; end"},
        {"1 2 %c\nR", "unresolved 1 2; end"},
        {"7 1 2 R", "int 7; unresolved 1 2; end"},
        {"1.5 2 0 R", "float 1.5; unresolved 2 0; end"},
        {"[-2.25(a)3/N]", "array [float -2.25, string a, int 3, name N]; end"},
        {"4294967296 -2147483649", "int -1; int -2147483648; end"},
        {"1 2.5", "int 1; float 2.5; end"},
        {"1-2", "int 1; int -2; end"},
        // Real numbers.
        {"-.5", "float -0.5; end"},
        {"+5", "error 5971"},
        {"3.", "float 3; end"},
        {"0.0005", "float 0.0005; end"},
        // Literal strings: nesting, escapes, line ends.
        {"(a(b)c)", "string a(b)c; end"},
        {"(\\101)", "string A; end"},
        {"(\\1012)", "string A2; end"},
        {"(\\7x)", "string \x07x; end"},
        {"(a\\\nb)", "string ab; end"},
        {"(a\\\r\nb)", "string ab; end"},
        // An unescaped end of line is one line feed, whatever its bytes.
        {"(a\r\nb)", "string a\nb; end"},
        {"(a\nb)", "string a\nb; end"},
        {"(a\rb\n\rc)", "string a\nb\n\nc; end"},
        {"(\\n\\r\\t\\b\\f\\\\\\(\\)\\q)", "string \n\r\t\b\f\\()q; end"},
        {"(50%) 1", "string 50%; int 1; end"},
        {"(abc", "error 5971"},
        // Hexadecimal strings.
        {"<41 4>", "string A@; end"},
        {"<4a4B>", "string JK; end"},
        {"<4<>", "error 5971"},
        {"<4g>", "error 5971"},
        // Names.
        {"/A#42", "name AB; end"},
        {"/A#G", "name AG; end"},
        {"/A#4/B", "name A\x04; name B; end"},
        {"/A%c\n/B", "name A; name B; end"},
        {"/", "name ; end"},
        // Keywords and their neighbours.
        {"true false null", "bool 1; bool 0; null; end"},
        {"T* f* '", "keyword T*; keyword f*; keyword '; end"},
        {"abcdefghi", "error 5955"},
        {"endobj", "error 5955"},
        {"q Q", "keyword q; keyword Q; end"},
        // Containers.
        {"[1 [2] << /K /V >> (s)]",
         "array [int 1, array [int 2], dict {K: name V}, string s]; end"},
        {"[]", "array []; end"},
        {"<<>>", "dict {}; end"},
        {"<< /A >>", "dict {}; end"},
        {"<< 1 2 >>", "error 5971"},
        {"<< /A 1 > ", "error 5971"},
        {"[1 2", "error 5971"},
        {"]", "error 5971"},
        {">", "error 5971"},
        {"<< /A 1 >> sc", "dict {A: int 1}; keyword sc; end"},
        // Comments read as ends of line.
        {"1 % one\n2", "int 1; int 2; end"},
        {"%only a comment", "end"},
        // Anything else fails.
        {"{", "error 5971"},
        {"\x80", "error 5971"},
    };
    for (const LexCase &c : cases) {
        for (size_t chunk : {size_t(4096), size_t(1), size_t(3)})
            EXPECT_EQ(lexAll(c.input, chunk), c.expect)
                << "input " << c.input << " chunk " << chunk;
    }
}

TEST_F(LexerTest, NulSeparatesTokensAsWhiteSpaceDoes)
{
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"Q\0q\0\0"s, "keyword Q; keyword q; end"s},
        {"1\0002\000/N\000(s)"s, "int 1; int 2; name N; string s; end"s},
        {"1 0\0R"s, "unresolved 1 0; end"s},
        {"<41\00042>"s, "string AB; end"s},
        {"[1\0002]"s, "array [int 1, int 2]; end"s},
        // Inside a literal string it is a byte of the string.
        {"(a\0b)"s, "string a\0b; end"s},
    };
    for (const auto &[input, expect] : cases) {
        for (size_t chunk : {size_t(4096), size_t(1), size_t(3)})
            EXPECT_EQ(lexAll(input, chunk), expect) << "chunk " << chunk;
    }
}

TEST_F(LexerTest, ADictionaryFollowedByStreamGivesTheOffsetAfterTheEndOfLine)
{
    // The lexer does not read the data: here they happen to read as a number.
    EXPECT_EQ(lexAll("<< /Length 3 >>stream\r\n123"), "stream {Length: int 3} @23; int 123; end");
    EXPECT_EQ(lexAll("<< /Length 3 >>\nstream\n123"), "stream {Length: int 3} @23; int 123; end");
    EXPECT_EQ(lexAll("<< /Length 3 >> stream\r123"), "stream {Length: int 3} @23; int 123; end");
    EXPECT_EQ(lexAll("<< >> strong"), "dict {}; error 5955");
}

// An inline image's data start after the one white-space byte that ends
// "ID", or after CR LF, which writers put there as one end of line: the
// first raw byte read is the data's own, whatever the refills.
TEST_F(LexerTest, InlineImageDataStartAfterTheEndOfTheIdLine)
{
    using namespace std::string_literals;
    const std::pair<std::string, char> cases[] = {
        {"\r\n\x80"s, '\x80'},
        {"\r\x80"s, '\x80'},
        {"\n\x80"s, '\x80'},
        {" \x80"s, '\x80'},
        // One end of line only: what follows it is data.
        {"\n\n"s, '\n'},
        {"\r\r"s, '\r'},
        {"\r\n\n"s, '\n'},
    };
    for (const auto &[end, first] : cases) {
        const std::string text = "BI /W 1 /H 1 ID"s + end + " EI";
        for (size_t chunk : {size_t(4096), size_t(1), size_t(3)}) {
            TestByteStream s;
            s.init(&text, chunk);
            PdfLexer *lx = nullptr;
            ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
            std::string seen;
            for (int i = 0; i < 6; i++) {
                PdfObj obj{PdfObj_null, {}, nullptr};
                int produced = 0;
                ASSERT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_ok);
                seen += describe(&obj) + "; ";
                Pdf_Obj_freeContents(&obj, 0);
            }
            EXPECT_EQ(seen, "keyword BI; name W; int 1; name H; int 1; keyword ID; ");
            uint8_t c = 0;
            size_t count = 1;
            EXPECT_EQ(Pdf_Lex_readRaw(lx, &count, &c), Res_ok);
            EXPECT_EQ(int(c), int(uint8_t(first))) << "chunk " << chunk << " after " << int(end[0]);
            Pdf_Lex_destroy(lx);
        }
    }
}

TEST_F(LexerTest, ReferencesFindTheirEntries)
{
    PdfXrefEntry entries[3] = {};
    entries[1] = {PdfXref_inUse, 0, 1, 10, nullptr};
    entries[2] = {0, 1, 2, 0, nullptr}; // free, generation 1
    PdfXrefSubsection s{0, 3, entries, nullptr};
    doc->xrefHead = &s;
    EXPECT_EQ(lexAll("1 0 R"), "ref 1 0; end");
    // A free entry keeps the numbers it was written with and resolves to Null.
    EXPECT_EQ(lexAll("2 0 R"), "unresolved 2 0; end");
    EXPECT_EQ(lexAll("9 0 R"), "unresolved 9 0; end");
    EXPECT_EQ(lexAll("1 7 R"), "unresolved 1 7; end");
}

TEST_F(LexerTest, TheFailedStateHoldsUntilASeek)
{
    std::string text = "] 1 2";
    TestByteStream s;
    s.init(&text);
    PdfLexer *lx = nullptr;
    ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
    PdfObj obj{PdfObj_null, {}, nullptr};
    int produced = 0;
    EXPECT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_pdfSyntax);
    EXPECT_STREQ(lx->failMessage, "array ended not in array!");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_pdfSyntax);
    ASSERT_EQ(Pdf_Lex_seek(lx, 2), Res_ok);
    EXPECT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_ok);
    EXPECT_EQ(describe(&obj), "int 1");
    Pdf_Lex_destroy(lx);
}

TEST_F(LexerTest, DeepNestingFailsCleanly)
{
    std::string deep(100000, '[');
    EXPECT_EQ(lexAll(deep), "error 5971");
    std::string fits = std::string(PdfLex_maxDepth, '[') + std::string(PdfLex_maxDepth, ']');
    EXPECT_EQ(lexAll(fits).substr(0, 7), "array [");
    std::string over =
        std::string(PdfLex_maxDepth + 1, '[') + std::string(PdfLex_maxDepth + 1, ']');
    EXPECT_EQ(lexAll(over), "error 5971");
    std::string dicts;
    for (int i = 0; i < 1000; i++)
        dicts += "<< /A ";
    EXPECT_EQ(lexAll(dicts), "error 5971");
}

TEST_F(LexerTest, StringsAndNamesStopAt65536Bytes)
{
    std::string fits = "(" + std::string(65535, 'x') + ")";
    EXPECT_EQ(lexAll(fits).size(), std::string("string ; end").size() + 65535);
    EXPECT_EQ(lexAll("(" + std::string(65536, 'x') + ")"), "error 5971");
    EXPECT_EQ(lexAll("<" + std::string(2 * 65536, 'a') + ">"), "error 5971");
    EXPECT_EQ(lexAll("/" + std::string(65536, 'n')), "error 5971");
    EXPECT_EQ(lexAll(std::string(5000, '7')), "error 5971"); // "Number too big!"
    EXPECT_EQ(lexAll("1 " + std::string(5000, '7')), "int 1; error 5971");
}

// A fraction longer than the token buffer (a file that writes pi to 100000
// places) keeps the value of its leading digits, whether it comes alone or
// behind integers that may begin a reference.
TEST_F(LexerTest, FractionDigitsPastTheTokenBufferAreDropped)
{
    std::string digits;
    for (int i = 0; i < 2000; i++)
        digits += "14159";
    EXPECT_EQ(lexAll("/Pi 3." + digits + " /N"), "name Pi; float 3.14159; name N; end");
    EXPECT_EQ(lexAll("1 2 3." + digits, 1), "int 1; int 2; float 3.14159; end");
    EXPECT_EQ(lexAll(std::string(5000, '7') + ".5"), "error 5971"); // the integer part still fails
}

TEST_F(LexerTest, EveryKeywordMapsToItsIndex)
{
    for (uint32_t k = 0; k < PdfLex_keywordCount; k++) {
        const char *w = PdfLex_keywords[k];
        EXPECT_EQ(Pdf_Lex_keywordIndex(w, strlen(w)), int32_t(k)) << w;
    }
    EXPECT_EQ(PdfLex_keywords[44], std::string("\""));
    EXPECT_EQ(PdfLex_keywords[113], std::string("b*"));
    for (const char *w : {"obj", "R", "stream", "Tx", "", "bitshifts", "xref"})
        EXPECT_EQ(Pdf_Lex_keywordIndex(w, strlen(w)), -1) << w;
}

TEST_F(LexerTest, RealNumbersKeepA20BitMantissa)
{
    auto conv = [](const std::string &s) {
        return Pdf_Lex_strToFloat(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(conv("1234567890123456789012345678901234567890.0"), FLT_MAX);
    EXPECT_EQ(conv("-1234567890123456789012345678901234567890.5"), -FLT_MAX);
    EXPECT_EQ(conv("0." + std::string(40, '0') + "1"), 0.0f);
    EXPECT_EQ(conv("-0.5"), -0.5f);
    EXPECT_EQ(conv("12345.678"), 12345.67f); // digits past the mantissa are dropped
    EXPECT_EQ(conv("007.25"), 7.25f);
    EXPECT_FLOAT_EQ(conv("612.0"), 612.0f);
}

TEST_F(LexerTest, IntegersSaturateAsTheyAreHandedOut)
{
    auto parse = [](const std::string &s) {
        return Pdf_Lex_parseInt(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(parse("3000000000"), 3000000000LL);
    EXPECT_EQ(parse("-12"), -12);
    EXPECT_EQ(parse("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(lexAll("4294967292"), "int -4; end"); // read unsigned, kept as bits
    EXPECT_EQ(lexAll("-3000000000"), "int -2147483648; end");
    EXPECT_EQ(lexAll("5000000000"), "int -1; end");
}

TEST_F(LexerTest, ExpectKeepsTheOffendingCharacter)
{
    std::string text = "  xrefz trailer";
    TestByteStream s;
    s.init(&text, 2);
    PdfLexer *lx = nullptr;
    ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
    EXPECT_EQ(Pdf_Lex_expect(lx, "xref"), Res_ok);
    EXPECT_EQ(Pdf_Lex_tell(lx), 6u);
    EXPECT_EQ(Pdf_Lex_expect(lx, "trailer"), Res_pdfSyntax);
    EXPECT_EQ(Pdf_Lex_tell(lx), 6u) << "the z is kept";
    EXPECT_EQ(Pdf_Lex_getc(lx), 'z');
    EXPECT_EQ(Pdf_Lex_expect(lx, "*ler"), Res_ok);
    EXPECT_EQ(Pdf_Lex_expect(lx, "x"), Res_pdfSyntax) << "the data ended";
    uint64_t tell = 0, pos = 0;
    EXPECT_EQ(Pdf_Lex_getStreamPos(lx, &tell, &pos), Res_ok);
    EXPECT_EQ(tell, text.size());
    EXPECT_EQ(pos, text.size());
    Pdf_Lex_destroy(lx);
}

TEST_F(LexerTest, RawReadsAndSeeksCountFromTheBase)
{
    std::string text = "JUNK%PDF-1.4 12 (abc)";
    TestByteStream s;
    s.init(&text, 5);
    PdfLexer *lx = nullptr;
    ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
    Pdf_Lex_setBase(lx, 4);
    ASSERT_EQ(Pdf_Lex_seek(lx, 9), Res_ok);
    int64_t v = 0;
    EXPECT_EQ(Pdf_Lex_readInt(lx, &v), Res_ok);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(Pdf_Lex_tell(lx), 12u) << "the white space after it is dropped";
    uint8_t buf[8] = {};
    size_t count = 4;
    EXPECT_EQ(Pdf_Lex_readRaw(lx, &count, buf), Res_ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "(abc");
    count = 8;
    EXPECT_EQ(Pdf_Lex_readRaw(lx, &count, buf), Res_byteStreamEnded);
    EXPECT_EQ(count, 7u);
    ASSERT_EQ(Pdf_Lex_seek(lx, 0), Res_ok);
    EXPECT_EQ(Pdf_Lex_readInt(lx, &v), Res_pdfSyntax) << "a % is no digit";
    Pdf_Lex_destroy(lx);
    EXPECT_EQ(Pdf_Lex_tell(nullptr), 0u);
}

TEST_F(LexerTest, TheTokenBufferGrowsForLongStringsAndShrinksBack)
{
    std::string text = "(" + std::string(10000, 'y') + ")";
    TestByteStream s;
    s.init(&text);
    PdfLexer *lx = nullptr;
    ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
    PdfObj obj{PdfObj_null, {}, nullptr};
    int produced = 0;
    ASSERT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_ok);
    EXPECT_EQ(obj.value.str->length, 10000u);
    EXPECT_EQ(lx->tokenCapacity, 16384u);
    Pdf_Lex_shrinkBuffer(lx);
    EXPECT_EQ(lx->tokenCapacity, size_t(PdfLex_tokenStart));
    Pdf_Obj_freeContents(&obj, 0);
    Pdf_Lex_destroy(lx);
}

TEST_F(LexerTest, SkipsAndTheEndPositionCountFromTheBase)
{
    std::string text = "JUNK/a /b /c (four) /e";
    TestByteStream s;
    s.init(&text, 3);
    PdfLexer *lx = nullptr;
    ASSERT_EQ(Pdf_Lex_create(&lx, &s.base), Res_ok);
    Pdf_Lex_setBase(lx, 4);
    ASSERT_EQ(Pdf_Lex_seek(lx, 0), Res_ok);
    PdfObj obj{PdfObj_null, {}, nullptr};
    int produced = 0;
    auto next = [&] {
        EXPECT_EQ(Pdf_Lex_next(doc, lx, &obj, &produced), Res_ok);
        std::string d = produced ? describe(&obj) : "end";
        Pdf_Obj_freeContents(&obj, 0);
        return d;
    };
    // The main state reads one object.
    ASSERT_EQ(Pdf_Lex_parseObject(doc, lx, &obj), Res_ok);
    EXPECT_EQ(describe(&obj), "name a");
    ASSERT_EQ(Pdf_Lex_seek(lx, 0), Res_ok);
    ASSERT_EQ(Pdf_Lex_skip(lx, 6), Res_ok);
    EXPECT_EQ(Pdf_Lex_tell(lx), 6u);
    EXPECT_EQ(next(), "name c");
    ASSERT_EQ(Pdf_Lex_skip(lx, 3 - int64_t(Pdf_Lex_tell(lx))), Res_ok) << "backwards";
    EXPECT_EQ(next(), "name b");
    // skipTo takes an absolute offset and drops what was pending.
    ASSERT_EQ(Pdf_Lex_skipTo(lx, 20), Res_ok);
    EXPECT_EQ(Pdf_Lex_isIdle(lx), 1);
    EXPECT_EQ(next(), "name e");
    EXPECT_EQ(Pdf_Lex_skipTo(lx, 40), Res_pdfSyntax) << "the data end first";
    ASSERT_EQ(Pdf_Lex_seek(lx, 0), Res_ok);
    ASSERT_EQ(Pdf_Lex_seekEnd(lx), Res_ok);
    EXPECT_EQ(Pdf_Lex_tell(lx), text.size()) << "the stream's length past the base";
    EXPECT_EQ(next(), "end");
    Pdf_Lex_destroy(lx);
}

TEST_F(LexerTest, CrossReferencePairsAreTwoUnsignedIntegers)
{
    struct {
        const char *text;
        int err;
        uint64_t a, b;
    } cases[] = {
        {"0000000017 00000 n", Res_ok, 17, 0},
        {"  4 65535 f", Res_ok, 4, 65535},
        {"trailer", Res_pdfSyntax, 0, 0},
        {"-1 0", Res_pdfSyntax, 0, 0},
        {"5", Res_pdfSyntax, 0, 0},
        {"", Res_pdfSyntax, 0, 0},
        {"9223372036854775807 0", Res_pdfSyntax, 0, 0},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        TestByteStream s;
        s.init(&text);
        ASSERT_EQ(Pdf_Lex_create(&doc->lexer, &s.base), Res_ok);
        uint64_t a = 99, b = 99;
        int err = Pdf_Xref_readPair(doc, &a, &b);
        EXPECT_EQ(err, c.err) << c.text;
        if (err == Res_ok) {
            EXPECT_EQ(a, c.a) << c.text;
            EXPECT_EQ(b, c.b) << c.text;
        }
        Pdf_Lex_destroy(doc->lexer);
        doc->lexer = nullptr;
    }
}

// The references of an array (a page tree's long Kids) read the same
// whatever their spacing, what ends them and wherever the stream's buffers
// end: read whole and in refills of one (where no reference is ever wholly
// buffered, so each goes the general way), five and nine bytes, each text
// gives the objects listed, and what follows an array reads on from the
// right place.
TEST_F(LexerTest, ArrayReferencesReadTheSameWhateverTheRefills)
{
    struct {
        const char *text;
        std::string expect;
    } cases[] = {
        {"[1 0 R 2 0 R 33 5 R] /After",
         "array [unresolved 1 0, unresolved 2 0, unresolved 33 5]; name After; end"},
        {"[1 0 R]", "array [unresolved 1 0]; end"},
        {"[ 1\t0\r\nR\f2  0 R ]", "array [unresolved 1 0, unresolved 2 0]; end"},
        // What ends a reference: a delimiter is read again, a keyword
        // starting with "R" makes the integers operands.
        {"[1 0 R/N 2 0 R[3 0 R]<</A 4 0 R>>(s)<41>]",
         "array [unresolved 1 0, name N, unresolved 2 0, array [unresolved 3 0], dict {A: "
         "unresolved 4 0}, string s, string A]; end"},
        {"[1 0 RG]", "array [int 1, int 0, keyword RG]; end"},
        {"[1 0 R2 0 R]", "array [unresolved 1 0, unresolved 2 0]; end"},
        // Comments, signs, reals and numbers no table can hold.
        {"[1 0 R%c\n2 %d\n0 R]", "array [unresolved 1 0, unresolved 2 0]; end"},
        {"[-1 0 R]", "array [null]; end"},
        {"[1.5 0 R]", "error " + std::to_string(int(Res_pdfSyntax))},
        {"[4294967296 0 R 1 70000 R 123456789012345678901 0 R]",
         "array [null, unresolved 1 65535, null]; end"},
        {"[1 0 2 0 R 3]", "array [int 1, int 0, unresolved 2 0, int 3]; end"},
        {"[1 0 R", "error " + std::to_string(int(Res_pdfSyntax))},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        for (size_t chunk : {size_t(4096), size_t(1), size_t(5), size_t(9)})
            EXPECT_EQ(lexAll(text, chunk), c.expect) << c.text << " in refills of " << chunk;
    }
}

// A section's entries are taken the same way whatever their spacing and
// wherever the stream's buffers end: read whole and in refills of one,
// seven and nineteen bytes (so that entries straddle the refills), each
// table gives the same entries, or the same error.
TEST_F(LexerTest, SubsectionEntriesReadTheSameWhateverTheRefills)
{
    std::string bad = "error " + std::to_string(int(Res_pdfBadXrefType));
    std::string syntax = "error " + std::to_string(int(Res_pdfSyntax));
    struct {
        const char *section;
        std::string expect;
    } cases[] = {
        {"xref\n0 3\n0000000000 65535 f \n0000000017 00000 n \n0000000123 00002 n \ntrailer",
         "[0+3] 0/65535f 17/0n 123/2n ok"},
        {"xref\n0 2\r\n0000000000 65535 f\r\n0000000017 00000 n\r\ntrailer",
         "[0+2] 0/65535f 17/0n ok"},
        // Comments and irregular white space between and inside entries.
        {"xref\n0 2\n0000000000 65535 f %note\n%x\n 17\t0 n\f\f%y\ntrailer",
         "[0+2] 0/65535f 17/0n ok"},
        {"xref\n4 2\n17 0%c\nn 18 1\nf trailer", "[4+2] 17/0n 18/1f ok"},
        // Long offsets: 18 digits, 19 digits; a generation past 65535 is
        // held as 65535.
        {"xref\n0 3\n123456789012345678 00000 n \n1234567890123456789 0 n \n9 70000 f \n",
         "[0+3] 123456789012345678/0n 1234567890123456789/0n 9/65535f ok"},
        // Two subsections; the data end inside the second: it keeps what
        // was read.
        {"xref\n0 1\n0000000000 65535 f \n7 3\n0000000017 00000 n \n0000000018 00000 n \n",
         "[0+1] 0/65535f [7+2] 17/0n 18/0n ok"},
        {"xref\n0 2\n0000000000 65535 f \n0000000017 00000 x \ntrailer", bad},
        {"xref\n0 2\n0000000000 65535 f \n0000000017 00000 R \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n-17 00000 n \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n17.5 00000 n \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n9223372036854775807 0 n \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n0000000017 00000 \ntrailer", bad},
        // The standard layout with a stray byte among the offset's first
        // eight digits, among its last two and in the generation.
        {"xref\n0 2\n0000000000 65535 f \n00000:0017 00000 n \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n000000001/ 00000 n \ntrailer", syntax},
        {"xref\n0 2\n0000000000 65535 f \n0000000017 000/0 n \ntrailer", bad},
        {"xref\n0 2\n0000000000 65535 f \n9999999999 65535 n \ntrailer",
         "[0+2] 0/65535f 9999999999/65535n ok"},
    };
    for (const auto &c : cases) {
        std::string text = c.section;
        for (size_t chunk : {size_t(4096), size_t(1), size_t(7), size_t(19)}) {
            TestByteStream s;
            s.init(&text, chunk);
            doc->stream = &s.base;
            ASSERT_EQ(Pdf_Lex_create(&doc->lexer, &s.base), Res_ok);
            int err = Pdf_Xref_readSection(doc, 0);
            std::string got;
            for (PdfXrefSubsection *sub = doc->xrefHead; sub; sub = sub->next) {
                got += "[" + std::to_string(sub->first) + "+" + std::to_string(sub->count) + "] ";
                for (uint32_t i = 0; i < sub->count; i++) {
                    const PdfXrefEntry &e = sub->entries[i];
                    EXPECT_EQ(e.number, sub->first + i) << c.section;
                    got += std::to_string(e.offset) + "/" + std::to_string(e.generation) +
                           ((e.flags & PdfXref_inUse) ? "n " : "f ");
                }
            }
            got += err == Res_ok ? "ok" : "error " + std::to_string(err);
            if (err == Res_ok) {
                EXPECT_EQ(got, c.expect) << c.section << " in refills of " << chunk;
            } else {
                EXPECT_EQ(got.substr(got.rfind("error")), c.expect)
                    << c.section << " in refills of " << chunk;
            }
            Pdf_Xref_free(doc->xrefHead);
            doc->xrefHead = nullptr;
            doc->xrefTail = &doc->xrefHead;
            Pdf_Lex_destroy(doc->lexer);
            doc->lexer = nullptr;
            doc->stream = nullptr;
        }
    }
}

} // namespace
