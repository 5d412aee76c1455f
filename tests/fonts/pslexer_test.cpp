// The PostScript token reader: token kinds and bytes, escapes, hex
// strings, comments and the syntax errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/pslexer.h"
#include "pdf/resources/pdfstream.h"
#include "core/mem/mem.h"
#include "tests/support/heap_fixture.h"

namespace {

using PsLexerTest = LeakCheckedHeapTest<>;

// Kept for integer tokens only and zero otherwise, so whole records compare in the case tables.
// The tables' raw kinds line up with the inputs: 1 for numbers with values, 2 for slash names, 3
// for bracketed strings and 0 for the rest.
struct Tok {
    uint32_t kind;
    std::string text;
    int32_t value;
};

// The tokens of input and the status after the last one.
std::vector<Tok> lex(const std::string &input, int *status)
{
    ByteStream *s = nullptr;
    EXPECT_EQ(
        Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(input.data()), input.size(), &s),
        0);
    PsLexer *lx = nullptr;
    EXPECT_EQ(PsLexer_create(s, &lx), 0);
    std::vector<Tok> out;
    // The cast is needed because PsToken_next returns the base type. A null result ends the loop
    // both at the end of input and at an error, which is why the status is read only after the
    // loop.
    while (PsToken *t = static_cast<PsToken *>(PsToken_next(&lx->base))) {
        // Every token's text must carry a terminating zero just past its length, not only the last
        // one.
        EXPECT_EQ(t->text[t->length], 0);
        // The text is copied before PsToken_free because a freed record is handed out again by
        // later calls.
        out.push_back(
            {t->kind, std::string(t->text, t->length), t->kind == PsToken_integer ? t->value : 0});
        PsToken_free(t);
    }
    *status = PsToken_status(&lx->base);
    // A second read that must give 0 proves that the first read consumed the status.
    EXPECT_EQ(PsToken_status(&lx->base), 0); // taking the status clears it
    // The reader is destroyed before the stream it was created over is closed.
    PsToken_destroy(&lx->base);
    (void)ByteStream_close(s);
    return out;
}

struct Case {
    const char *name;
    std::string input;
    std::vector<Tok> tokens;
};

TEST_F(PsLexerTest, Tokens)
{
    // Some traced cases: a backslash before digits only drops the backslash, so "\101" stays
    // "101". An odd final hex digit 6 counts as 0x60. Values past INT32_MAX clamp to it. "-1",
    // "3.5" and "12abc" come out as kind 0 with no value.
    const Case cases[] = {
        {"nested parentheses", "(a(b)c)", {{3, "a(b)c", 0}}},
        {"backslash before a digit", "(a\\101)", {{3, "a101", 0}}},
        {"escapes", "(\\n\\r\\t\\b\\f\\\\\\(\\)\\q)", {{3, "\n\r\t\b\f\\()q", 0}}},
        {"backslash before a line end", "(a\\\nb\\\r\nc)", {{3, "ab\nc", 0}}},
        {"odd hex digits", "<48 65 6c 6>", {{3, std::string("\x48\x65\x6c\x60"), 0}}},
        {"hex with comment", "<41%x\n42>", {{3, "AB", 0}}},
        {"literal name and array",
         "/Name[1 2]",
         {{2, "Name", 0}, {0, "[", 0}, {1, "1", 1}, {1, "2", 2}, {0, "]", 0}}},
        {"name with digits first", "12abc", {{0, "12abc", 0}}},
        {"leading zeros", "007", {{1, "007", 7}}},
        {"integers beyond 32 bits",
         "2147483646 2147483648 4294967301",
         {{1, "2147483646", INT32_MAX - 1},
          {1, "2147483648", INT32_MAX},
          {1, "4294967301", INT32_MAX}}},
        {"signed and decimal numbers", "-1 3.5", {{0, "-1", 0}, {0, "3.5", 0}}},
        {"dictionaries and procedures",
         "<</A{x}>>",
         {{0, "<<", 0}, {2, "A", 0}, {0, "{", 0}, {0, "x", 0}, {0, "}", 0}, {0, ">>", 0}}},
        {"comments and control bytes", "%c\r\na\x01%d\fb", {{0, "a", 0}, {0, "b", 0}}},
        {"empty strings", "() <> /", {{3, "", 0}, {3, "", 0}, {2, "", 0}}},
        {"long token", std::string(300, 'x'), {{0, std::string(300, 'x'), 0}}},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that lex really stored a status.
        int status = -1;
        std::vector<Tok> got = lex(c.input, &status);
        EXPECT_EQ(status, 0) << c.name;
        // This is ASSERT rather than EXPECT, so a count mismatch stops before c.tokens is indexed
        // past its end.
        ASSERT_EQ(got.size(), c.tokens.size()) << c.name;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].kind, c.tokens[i].kind) << c.name << " " << i;
            EXPECT_EQ(got[i].text, c.tokens[i].text) << c.name << " " << i;
            EXPECT_EQ(got[i].value, c.tokens[i].value) << c.name << " " << i;
        }
    }
}

TEST_F(PsLexerTest, SyntaxErrorsStopWithNoToken)
{
    const struct {
        std::string input;
        // In "a )", "a" is read before the stray parenthesis fails. Unterminated strings, a
        // trailing backslash, the non-hex "4g" and an unclosed "<41" fail before any token.
        size_t before; // tokens read before the error
    } cases[] = {
        {"a )", 1}, {"> b", 0}, {"(open", 0}, {"(end\\", 0}, {"<41 4g>", 0}, {"<41", 0},
    };
    for (const auto &c : cases) {
        // Starting at 0 shows that the syntax error code was actually stored.
        int status = 0;
        std::vector<Tok> got = lex(c.input, &status);
        EXPECT_EQ(status, PsLexer_syntaxError) << c.input;
        EXPECT_EQ(got.size(), c.before) << c.input;
    }
}

TEST_F(PsLexerTest, EqualsComparesLengthAndBytes)
{
    int status = 0;
    std::string in = "begincmap";
    ByteStream *s = nullptr;
    ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &s),
              0);
    PsLexer *lx = nullptr;
    ASSERT_EQ(PsLexer_create(s, &lx), 0);
    PsToken *t = static_cast<PsToken *>(PsToken_next(&lx->base));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(PsToken_equals(t, "begincmap"));
    // A prefix fails, and so does a longer text with the same start: both the length and the bytes
    // must match.
    EXPECT_FALSE(PsToken_equals(t, "begin"));
    EXPECT_FALSE(PsToken_equals(t, "begincmapx"));
    PsToken_free(t);
    status = PsToken_status(&lx->base);
    EXPECT_EQ(status, 0);
    PsToken_destroy(&lx->base);
    (void)ByteStream_close(s);
}

// Tokens are handed out again once freed: tokens held together keep their
// own texts whatever was freed in between (short and long, so that a
// spare record too small for a text is not reused), and tokens still held
// when the reader goes away stay readable and are freed after it (the
// heap check finds anything left behind).
TEST_F(PsLexerTest, HeldTokensKeepTheirTextsAndOutliveTheReader)
{
    std::string longName = std::string(300, 'n');
    // Four tokens are held, two are freed, then the 300-byte name is read. It must not land in a
    // short record's text.
    std::string in = "a /bb 123 (ccc) " + longName + " d <4545> e f g h i j k l m n o p";
    ByteStream *s = nullptr;
    ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &s),
              0);
    PsLexer *lx = nullptr;
    ASSERT_EQ(PsLexer_create(s, &lx), 0);
    std::vector<PsToken *> held;
    for (int i = 0; i < 4; i++)
        held.push_back(static_cast<PsToken *>(PsToken_next(&lx->base)));
    ASSERT_TRUE(held[0] && held[1] && held[2] && held[3]);
    PsToken_free(held[1]); // "bb" goes back to the reader
    PsToken_free(held[3]); // "ccc" too
    PsToken *big = static_cast<PsToken *>(PsToken_next(&lx->base));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big->text, big->length), longName);
    EXPECT_EQ(big->text[big->length], 0);
    std::vector<PsToken *> more;
    while (PsToken *t = static_cast<PsToken *>(PsToken_next(&lx->base)))
        more.push_back(t);
    EXPECT_EQ(PsToken_status(&lx->base), 0);
    // The 14 tokens are "d", the hex string and the twelve letters e through p.
    ASSERT_EQ(more.size(), 14u);
    EXPECT_TRUE(PsToken_equals(held[0], "a"));
    EXPECT_EQ(held[2]->kind, PsToken_integer);
    EXPECT_EQ(held[2]->value, 123);
    EXPECT_TRUE(PsToken_equals(more[0], "d"));
    EXPECT_EQ(more[1]->kind, PsToken_string);
    EXPECT_TRUE(PsToken_equals(more[1], "EE"));
    // String tokens carry value 0; only integers get one.
    EXPECT_EQ(more[1]->value, 0);
    EXPECT_TRUE(PsToken_equals(more[13], "p"));
    // This frees all but the last three, so more[11..13] ("n", "o", "p") stay held across the
    // destroy.
    for (size_t i = 0; i + 3 < more.size(); i++)
        PsToken_free(more[i]);
    // Six tokens are still held here: held[0], held[2], big and more[11..13].
    PsToken_destroy(&lx->base);
    // Held past the reader's end: still readable, freed one by one.
    EXPECT_TRUE(PsToken_equals(more[11], "n"));
    EXPECT_TRUE(PsToken_equals(big, longName.c_str()));
    // Each token left over is freed after the reader. The leak-checked fixture fails the test if
    // any is skipped.
    PsToken_free(held[0]);
    PsToken_free(held[2]);
    PsToken_free(big);
    for (size_t i = more.size() - 3; i < more.size(); i++)
        PsToken_free(more[i]);
    (void)ByteStream_close(s);
}

TEST_F(PsLexerTest, OutOfMemoryIsReported)
{
    // A 200-byte string makes the first token need heap memory while the failure injection is on.
    std::string in = "(" + std::string(200, 'x') + ")";
    ByteStream *s = nullptr;
    ASSERT_EQ(Pdf_Stream_openMemory(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &s),
              0);
    PsLexer *lx = nullptr;
    ASSERT_EQ(PsLexer_create(s, &lx), 0);
    Mem_failAfter(1);
    PsToken *t = static_cast<PsToken *>(PsToken_next(&lx->base));
    // The injection is reset before the checks, so the later destroy and close run with normal
    // allocation.
    Mem_failAfter(0);
    EXPECT_EQ(t, nullptr);
    // The null token is told apart from end of input or a syntax error only by this status.
    EXPECT_EQ(PsToken_status(&lx->base), Res_noMemory);
    PsToken_destroy(&lx->base);
    (void)ByteStream_close(s);
}

} // namespace
