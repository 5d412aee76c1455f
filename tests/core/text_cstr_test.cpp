// 8-bit strings and the character class table: the table against its
// ranges, signed and unsigned comparisons, search, the tokenisers (the
// shared one per engine instance), and a differential run against the C
// library where the contracts agree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "core/mem/mem.h"
#include "core/text/cstr.h"
#include "tests/support/task_fixture.h"
#include "tests/support/test_engine.h"

namespace {

// One row of the class table: every value from lo to hi, both inclusive, must get exactly the mask
// that Char_class returns.
struct Range {
    int lo, hi;
    uint8_t mask;
};

// The class table as ranges of values.
const Range classRanges[] = {
    {0x00, 0x08, 0x80}, {0x0E, 0x1F, 0x80}, {0x7F, 0x7F, 0x80}, {0x80, 0x9F, 0x80},
    {0x09, 0x0D, 0xC0}, {0x20, 0x20, 0x60}, {0xA0, 0xA0, 0x60}, {0x21, 0x2F, 0x10},
    {0x3A, 0x40, 0x10}, {0x5B, 0x60, 0x10}, {0x7B, 0x7E, 0x10}, {0xA1, 0xBF, 0x10},
    {0xD7, 0xD7, 0x10}, {0xF7, 0xF7, 0x10}, {0x30, 0x39, 0x0C}, {0x41, 0x46, 0x09},
    {0x47, 0x5A, 0x01}, {0xC0, 0xD6, 0x01}, {0xD8, 0xDE, 0x01}, {0x61, 0x66, 0x0A},
    {0x67, 0x7A, 0x02}, {0xDF, 0xF6, 0x02}, {0xF8, 0xFF, 0x02},
};

// The seen counts catch both gaps and overlaps, so the rows together must cover each of the 256
// values exactly once. A negative argument must classify like the same byte read unsigned, so -23
// must classify like 233.
TEST(CharClass, TableMatchesRanges)
{
    int seen[256] = {};
    for (const Range &r : classRanges) {
        for (int v = r.lo; v <= r.hi; v++) {
            EXPECT_EQ(Char_class(v), r.mask) << std::hex << v;
            seen[v]++;
        }
    }
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(seen[v], 1) << "value " << v << " is in exactly one range";
    for (int v = -128; v < 0; v++)
        EXPECT_EQ(Char_class(v), Char_class(v + 256)) << v;
    // A signed byte indexes the table directly.
    signed char e9 = static_cast<signed char>(0xE9);
    // 0xE9 as a signed char is -23, so the slot is -23 + 128 = 105. The table is laid out from
    // -128 upwards, which means a raw signed byte needs only the offset and no cast.
    EXPECT_EQ(Char_classTable[e9 + 128], Char_lower);
}

// Only 0 to 127 are compared, because the C functions' answers for higher values depend on the
// locale. The double negation turns each mask test and each nonzero ctype result into 0 or 1.
TEST(CharClass, AgreesWithCTypeOnAscii)
{
    for (int c = 0; c < 128; c++) {
        uint8_t m = Char_class(c);
        EXPECT_EQ(!!(m & Char_upper), !!isupper(c)) << c;
        EXPECT_EQ(!!(m & Char_lower), !!islower(c)) << c;
        EXPECT_EQ(!!(m & Char_digit), !!isdigit(c)) << c;
        EXPECT_EQ(!!(m & Char_hex), !!isxdigit(c)) << c;
        EXPECT_EQ(!!(m & Char_punct), !!ispunct(c)) << c;
        EXPECT_EQ(!!(m & Char_space), !!isspace(c)) << c;
        EXPECT_EQ(!!(m & Char_control), !!iscntrl(c)) << c;
    }
}

// Reduces a comparison to -1, 0 or 1, because the C library promises only the sign: strcmp may
// return 'c' - 'd' where Cstr_cmp returns -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(CstrCompare, Table)
{
    EXPECT_EQ(Cstr_cmp("abc", "abc"), 0);
    EXPECT_EQ(Cstr_cmp("abc", "abd"), -1);
    EXPECT_EQ(Cstr_cmp("\xE9", "a"), 1) << "unsigned bytes";
    EXPECT_EQ(Cstr_cmp("ab", "a"), 1);

    EXPECT_EQ(Cstr_icmp("Content-Type", "content-type"), 0);
    EXPECT_EQ(Cstr_icmp("a", "B"), -1);
    // Cstr_icmp reads bytes signed, unlike Cstr_cmp above. So 0xE9 is -23 and sorts before 'a'
    // (97), the opposite order for the same pair.
    EXPECT_EQ(Cstr_icmp("\xE9", "a"), -1) << "signed bytes sort before ASCII";
    EXPECT_EQ(Cstr_icmp("abc", "ab"), 1);
    EXPECT_EQ(Cstr_icmp("\xC9", "\xE9"), -1) << "only ASCII letters fold";

    EXPECT_EQ(Cstr_nicmp("HELLO", "help", 3), 0);
    // Cstr_nicmp returns the difference of the first folded pair that differs, not just its sign.
    // At the fourth character it is 'l' - 'p' = -4, and a string that ends early gives 0 - 'b' =
    // -98.
    EXPECT_EQ(Cstr_nicmp("HELLO", "help", 4), 'l' - 'p');
    EXPECT_EQ(Cstr_nicmp("ab", "ab", 10), 0);
    EXPECT_EQ(Cstr_nicmp("a", "ab", 2), -'b');
    EXPECT_EQ(Cstr_nicmp("x", "y", 0), 0);

    // As these cases expect, when the second string is a case-insensitive prefix of the first,
    // Cstr_icmpLen returns how many characters of the first remain: 4 for "abcde" against "A". A
    // longer second string gives -1, and "abd" against "ABC" gives 1.
    EXPECT_EQ(Cstr_icmpLen("abc", "ABCD"), -1);
    EXPECT_EQ(Cstr_icmpLen("abc", "ABC"), 0);
    EXPECT_EQ(Cstr_icmpLen("abcde", "A"), 4);
    EXPECT_EQ(Cstr_icmpLen("abd", "ABC"), 1);

    // Mem_cmp goes on past an embedded zero byte and reads bytes unsigned, so 0xFF is above 0x01.
    // A length of 0 compares equal.
    EXPECT_EQ(Mem_cmp("a\0b", "a\0c", 3), -1);
    EXPECT_EQ(Mem_cmp("\xFF", "\x01", 1), 1);
    EXPECT_EQ(Mem_cmp("x", "y", 0), 0);
}

TEST(CstrCompare, DifferentialAgainstCLibrary)
{
    // On ASCII text the signed reading agrees with strcasecmp and friends.
    std::mt19937 rng(7);
    // The alphabet has both cases, digits, punctuation, a blank and 0x7F. Taking sizeof - 1 leaves
    // out the terminator, so no string gets an embedded zero.
    const char alphabet[] = "aAbBzZ09-_ \x7f";
    for (int round = 0; round < 20000; round++) {
        std::string a, b;
        for (int k = rng() % 6; k > 0; k--)
            a += alphabet[rng() % (sizeof alphabet - 1)];
        for (int k = rng() % 6; k > 0; k--)
            b += alphabet[rng() % (sizeof alphabet - 1)];
        if (round % 4 == 0)
            b = a;
        size_t n = rng() % 7;
        ASSERT_EQ(Cstr_cmp(a.c_str(), b.c_str()), sign(strcmp(a.c_str(), b.c_str())));
        ASSERT_EQ(Cstr_icmp(a.c_str(), b.c_str()), sign(strcasecmp(a.c_str(), b.c_str())));
        ASSERT_EQ(sign(Cstr_nicmp(a.c_str(), b.c_str(), n)),
                  sign(strncasecmp(a.c_str(), b.c_str(), n)));
        const char *hit = Cstr_str(a.c_str(), b.c_str());
        ASSERT_EQ(hit, strstr(a.c_str(), b.c_str()));
        int c = b.empty() ? 0 : b[0];
        ASSERT_EQ(Cstr_chr(a.c_str(), c), strchr(a.c_str(), c));
    }
}

// A null haystack or needle returns null instead of being read, and an empty needle matches at the
// start.
TEST(CstrSearch, Nulls)
{
    const char *s = "hello";
    EXPECT_EQ(Cstr_chr(nullptr, 'a'), nullptr);
    EXPECT_EQ(Cstr_chr(s, 0), s + 5) << "searching for 0 finds the terminator";
    EXPECT_EQ(Cstr_chr(s, 'l'), s + 2);
    EXPECT_EQ(Cstr_str(nullptr, "a"), nullptr);
    EXPECT_EQ(Cstr_str(s, nullptr), nullptr);
    EXPECT_EQ(Cstr_str(s, ""), s);
    EXPECT_EQ(Cstr_str(s, "llo"), s + 2);
    EXPECT_EQ(Cstr_str(s, "lloo"), nullptr);
}

// The used-byte count is taken after opening the 1 MiB heap and checked at the end. So the three
// freed copies and the two failed ones must all leave the heap as it was.
TEST(CstrAlloc, DupAndOutOfMemory)
{
    TestHeap heap{};
    ASSERT_TRUE(TestHeap_open(&heap, 1 << 20, 0));
    size_t base = TestHeap_usedBytes();
    char *a = Cstr_dup("text");
    char *b = Cstr_ndup("text", 2);
    char *c = Cstr_ndup("te", 20);
    EXPECT_STREQ(a, "text");
    EXPECT_STREQ(b, "te");
    EXPECT_STREQ(c, "te");
    Mem_free(a);
    Mem_free(b);
    Mem_free(c);
    // Mem_failAfter(1) is set again before each copy, so that copy's allocation fails and it
    // returns null. Mem_failAfter(0) then stops the failures.
    Mem_failAfter(1);
    EXPECT_EQ(Cstr_dup("x"), nullptr);
    Mem_failAfter(1);
    EXPECT_EQ(Cstr_ndup("x", 1), nullptr);
    Mem_failAfter(0);
    EXPECT_EQ(TestHeap_usedBytes(), base);
    TestHeap_close(&heap);
}

// Leading delimiters are skipped, so the first token of ",,a,b" is "a". After the last token pos
// becomes null, and a further call with null text returns null.
TEST(CstrTok, ReentrantForm)
{
    char text[] = ",,a,b";
    char *pos = nullptr;
    EXPECT_STREQ(Cstr_tokR(text, ",", &pos), "a");
    EXPECT_STREQ(Cstr_tokR(nullptr, ",", &pos), "b");
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(Cstr_tokR(nullptr, ",", &pos), nullptr);

    // A string of delimiters only has no token. pos ends up null even though it pointed into the
    // string before the call.
    char only[] = " ;; ";
    pos = only;
    EXPECT_EQ(Cstr_tokR(only, "; ", &pos), nullptr);
    EXPECT_EQ(pos, nullptr);

    char two[] = "key = value ;";
    EXPECT_STREQ(Cstr_tokR(two, " =;", &pos), "key");
    EXPECT_STREQ(Cstr_tokR(nullptr, " =;", &pos), "value");
    EXPECT_EQ(Cstr_tokR(nullptr, " =;", &pos), nullptr);
    EXPECT_EQ(Cstr_tokR(nullptr, " =;", &pos), nullptr);

    char none[] = "";
    pos = nullptr;
    EXPECT_EQ(Cstr_tokR(nullptr, ",", &pos), nullptr);
    EXPECT_EQ(Cstr_tokR(none, ",", &pos), nullptr);
}

TEST(CstrTok, SharedFormLivesInTheEngineInstance)
{
    char text[] = "a b";
    // The scan state lives in the current engine instance, so with none open Cstr_tok returns null
    // instead of tokenising.
    EXPECT_EQ(Cstr_tok(text, " "), nullptr) << "no engine instance: no state word";

    TestHeap one{}, two{};
    ASSERT_TRUE(TestHeap_open(&one, 1 << 20, 0));
    char first[] = "x y z";
    EXPECT_STREQ(Cstr_tok(first, " "), "x");
    EXPECT_EQ(one.instance->tokenPos, first + 2);

    // A second engine has its own scan.
    ASSERT_TRUE(TestHeap_open(&two, 1 << 20, 0));
    char second[] = "1,2";
    EXPECT_STREQ(Cstr_tok(second, ","), "1");
    // Headless_setCurrent picks which engine's tokenPos Cstr_tok uses, so the two scans interleave
    // without disturbing each other.
    Headless_setCurrent(one.host);
    EXPECT_STREQ(Cstr_tok(nullptr, " "), "y");
    Headless_setCurrent(two.host);
    EXPECT_STREQ(Cstr_tok(nullptr, ","), "2");
    EXPECT_EQ(Cstr_tok(nullptr, ","), nullptr);
    Headless_setCurrent(one.host);
    EXPECT_STREQ(Cstr_tok(nullptr, " "), "z");
    EXPECT_EQ(Cstr_tok(nullptr, " "), nullptr);
    Headless_setCurrent(two.host);
    TestHeap_close(&two);
    Headless_setCurrent(one.host);
    TestHeap_close(&one);
}

// Two tasks tokenise in turns, each switched out between its calls: each
// finds its own scan again, and the GUI thread's scan is a third one.
using CstrTokTasks = TaskFixture;

TEST_F(CstrTokTasks, EachTaskKeepsItsOwnScan)
{
    auto show = [](const char *token) { return std::string(token ? token : "null"); };
    char gui[] = "g1 g2";
    ASSERT_STREQ(Cstr_tok(gui, " "), "g1");
    char a[] = "a1 a2 a3", b[] = "b1,b2,b3";
    spawn("A", 1, [&] {
        log(show(Cstr_tok(a, " ")));
        // Task_reschedule switches to the other task here without any clock advance, which gives
        // the strict alternation in the expected trace.
        Task_reschedule(ctx());
        log(show(Cstr_tok(nullptr, " ")));
        Task_reschedule(ctx());
        log(show(Cstr_tok(nullptr, " ")));
    });
    spawn("B", 1, [&] {
        log(show(Cstr_tok(b, ",")));
        Task_reschedule(ctx());
        log(show(Cstr_tok(nullptr, ",")));
        Task_reschedule(ctx());
        log(show(Cstr_tok(nullptr, ",")));
    });
    EXPECT_EQ(slice(), 0);
    EXPECT_EQ(trace, "a1 b1 a2 b2 a3 b3 | ");
    EXPECT_STREQ(Cstr_tok(nullptr, " "), "g2");
    EXPECT_EQ(Cstr_tok(nullptr, " "), nullptr);
}

} // namespace
