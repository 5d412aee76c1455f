// 16-bit strings: the Latin case rule, comparisons, copies, searches,
// parsing and percent escapes, with a differential run of the comparison
// and search routines against plain reference code on random strings, and
// the allocating routines under memory exhaustion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/mem/mem.h"
#include "core/text/ustr.h"
#include "tests/support/heap_fixture.h"
#include "tests/support/test_engine.h"

namespace {

using U16 = std::u16string;

// Tests that allocate through Mem_ use this fixture, instantiated with 1 << 20 (1048576) as its
// template argument; tests declared with plain TEST do not get it.
class UstrTest : public LeakCheckedHeapTest<(1u << 20)> {};

// ------------------------------------------------------------ reference
// The case rule written out literally, one clause per sentence of its
// description.
uint32_t refLower(uint32_t c)
{
    // ASCII capitals move up by 0x20, so 'A' (0x41) becomes 'a' (0x61).
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    // Latin-1 capitals 0xC0..0xDE set bit 5 to reach their small form, so 0xC0 becomes 0xE0; 0xD7
    // is left out of the range and maps to itself.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c | 0x20;
    // In these two blocks each even unit is a capital and the next odd unit its small form, so
    // setting bit 0 lowers: 0x100 gives 0x101 and 0x101 stays 0x101.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if (c == 0x130)
        return 'i';
    // From 0x132 to 0x137 the pairs start on an even unit, so only even units move up by one.
    if (c >= 0x132 && c <= 0x137 && c % 2 == 0)
        return c + 1;
    // From 0x139 to 0x148 the pairs start on an odd unit, so the parity test flips: 0x139 gives
    // 0x13A, while 0x148 is already small and stays.
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1)
        return c + 1;
    // The one capital whose small form lies below it: 0x178 maps down into Latin-1 at 0xFF.
    if (c == 0x178)
        return 0xFF;
    if (c == 0x179 || c == 0x17B || c == 0x17D)
        return c + 1;
    return c;
}

uint32_t refUpper(uint32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    // Mirror of the Latin-1 lowering: clearing bit 5 turns 0xE0 into 0xC0; 0xF7 is skipped, and
    // 0xDF is below the range, so it has no capital here.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c & ~0x20u;
    if (c == 0xFF)
        return 0x178;
    // Clearing bit 0 gives the even capital of each pair, so both 0x100 and 0x101 map to 0x100.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x14A && c <= 0x177))
        return c & ~1u;
    if (c == 0x131)
        return 'I';
    if (c >= 0x132 && c <= 0x137 && c % 2 == 1)
        return c - 1;
    if (c >= 0x139 && c <= 0x148 && c % 2 == 0)
        return c - 1;
    if (c == 0x17A || c == 0x17C || c == 0x17E)
        return c - 1;
    // 0x17F has no form of its own under the lowering rule, but raises to ASCII 'S'.
    if (c == 0x17F)
        return 'S';
    return c;
}

// Folding lowers only units up to U+017F; anything above compares by its raw value, which is what
// the expected results in the tests below rely on.
int refFold(uint32_t c)
{
    return static_cast<int>(c <= 0x17F ? refLower(c) : c);
}

// A side that has ended reads as 0, as a terminator would, and the result is the raw difference of
// the first unequal units: "ab" against "abc" gives 0 - 'c' = -99.
int refCmp(const U16 &a, const U16 &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    int ca = i < a.size() ? a[i] : 0;
    int cb = i < b.size() ? b[i] : 0;
    return ca - cb;
}

// Stops with 0 once both sides end together inside the first n units; otherwise the first nonzero
// difference of folded units is returned, not just its sign.
int refNicmp(const U16 &a, const U16 &b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int ca = i < a.size() ? a[i] : 0;
        int cb = i < b.size() ? b[i] : 0;
        if (ca == 0 && cb == 0)
            return 0;
        int d = refFold(ca) - refFold(cb);
        if (d)
            return d;
    }
    return 0;
}

// Maps any int to -1, 0 or 1, so routines whose magnitude is not specified can still be checked
// against the reference.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Random strings over an alphabet that mixes case pairs, the irregular
// Latin Extended-A letters, a letter above U+017F and a high unit.
U16 randomString(std::mt19937 &rng, size_t maxLen)
{
    // Twenty units and no 0, so generated strings never end early; the high unit 0xFF80 also
    // checks that units compare unsigned.
    static const char16_t alphabet[] = {u'a',  u'A',  u'b',  u'B',   u'z',  u'%',  u' ',
                                        0xDF,  0xFF,  0x178, 0x100,  0x101, 0x130, 0x131,
                                        0x17F, 0x410, 0x430, 0xFF80, u'4',  u'1'};
    // Lengths run from 0 to maxLen inclusive, so empty strings turn up regularly.
    std::uniform_int_distribution<size_t> len(0, maxLen);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet / sizeof alphabet[0] - 1);
    U16 s;
    size_t n = len(rng);
    for (size_t i = 0; i < n; i++)
        s += alphabet[pick(rng)];
    return s;
}

// ------------------------------------------------------------ case rule

TEST(UstrCase, MatchesTheRuleEverywhere)
{
    // The loop runs past 0xFFFF to 0x1FFFF because the case routines take 32-bit values, and every
    // unit outside the listed ranges must come back unchanged.
    for (uint32_t c = 0; c < 0x20000; c++) {
        ASSERT_EQ(Ustr_lowerChar(c), refLower(c)) << std::hex << int(c);
        ASSERT_EQ(Ustr_upperChar(c), refUpper(c)) << std::hex << int(c);
    }
    // Values far above the 16-bit range, including ones with the top bit set, must also pass
    // through untouched.
    for (uint32_t c : {0x10FFFFu, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(Ustr_lowerChar(c), c);
        EXPECT_EQ(Ustr_upperChar(c), c);
    }
}

TEST(UstrCase, IrregularLetters)
{
    struct Case {
        uint32_t in, lower, upper;
    } cases[] = {
        {0x130, 'i', 0x130},   {0x178, 0xFF, 0x178},  {0xFF, 0xFF, 0x178},   {0x17F, 0x17F, 'S'},
        {0x131, 0x131, 'I'},   {0xD7, 0xD7, 0xD7},    {0xF7, 0xF7, 0xF7},    {0xDF, 0xDF, 0xDF},
        {0x138, 0x138, 0x138}, {0x149, 0x149, 0x149}, {0x139, 0x13A, 0x139}, {0x148, 0x148, 0x147},
        {0x17D, 0x17E, 0x17D}, {0x17E, 0x17E, 0x17D}, {0xC0, 0xE0, 0xC0},    {0xFE, 0xFE, 0xDE},
        {0x410, 0x410, 0x410}, {0xB5, 0xB5, 0xB5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Ustr_lowerChar(c.in), c.lower) << std::hex << c.in;
        EXPECT_EQ(Ustr_upperChar(c.in), c.upper) << std::hex << c.in;
    }
}

TEST(UstrCase, AsciiFormsTouchOnlyAscii)
{
    // Below 128 the ASCII forms must agree with the full rule, which there only moves A..Z and
    // a..z; from 128 up to 0x1FF they must change nothing, even for Latin letters the full rule
    // would map.
    for (uint32_t c = 0; c < 0x200; c++) {
        EXPECT_EQ(Ustr_lowerAscii(c), c < 128 ? refLower(c) : c);
        EXPECT_EQ(Ustr_upperAscii(c), c < 128 ? refUpper(c) : c);
    }
}

// ----------------------------------------------------------- comparison

TEST(UstrCompare, NullRules)
{
    // A null string counts as length 0, but for the comparisons a null on either side gives -1;
    // only a count of 0 returns 0 before either pointer is read.
    EXPECT_EQ(Ustr_len(nullptr), 0u);
    EXPECT_EQ(Ustr_cmp(nullptr, u"a"), -1);
    EXPECT_EQ(Ustr_cmp(u"a", nullptr), -1);
    EXPECT_EQ(Ustr_ncmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Ustr_ncmp(nullptr, u"a", 1), -1);
    EXPECT_EQ(Ustr_cmpCstr(nullptr, "a"), -1);
    EXPECT_EQ(Ustr_ncmpCstr(u"a", nullptr, 1), -1);
    EXPECT_EQ(Ustr_ncmpCstr(nullptr, nullptr, 0), 0);
}

TEST(UstrCompare, Differences)
{
    EXPECT_EQ(Ustr_cmp(u"abc", u"abc"), 0);
    // The result is the difference of the first unequal units: 'd' - 'c' = 1.
    EXPECT_EQ(Ustr_cmp(u"abd", u"abc"), 1);
    EXPECT_EQ(Ustr_cmp(u"ab", u"abc"), -'c');
    // 0xFFFF - 'a' is positive, so units are compared as unsigned 16-bit values.
    EXPECT_EQ(Ustr_cmp(u"\xFFFF", u"a"), 0xFFFF - 'a');
    EXPECT_EQ(Ustr_ncmp(u"abX", u"abY", 2), 0);
    EXPECT_EQ(Ustr_ncmp(u"ab", u"ab", 10), 0);
    EXPECT_LT(Ustr_ncmp(u"ab", u"abc", 3), 0);
    EXPECT_EQ(Ustr_cmpCstr(u"abc", "abc"), 0);
    // The 8-bit side is read signed: byte 0xE9 is -23, never U+00E9.
    EXPECT_EQ(Ustr_cmpCstr(u"\x00E9", "\xE9"), 0xE9 + 23);
    EXPECT_EQ(Ustr_ncmpCstr(u"abc", "abd", 2), 0);
    // The third units differ, giving 'c' - 'd' = -1.
    EXPECT_EQ(Ustr_ncmpCstr(u"abc", "abd", 3), -1);
}

TEST(UstrCompare, CaseInsensitiveWith8Bit)
{
    EXPECT_EQ(Ustr_icmpCstr(u"Application/MSWord", "application/msword"), 0);
    EXPECT_NE(Ustr_icmpCstr(u"Stra\x00DF"
                            u"e",
                            "STRASSE"),
              0);
    // The walk stops at a unit above U+017F: the raw difference is returned.
    EXPECT_EQ(Ustr_icmpCstr(u"a\x0410", "aA"), 0x410 - 'A');
    // Folding happens only where the units differ; the result is raw.
    EXPECT_EQ(Ustr_icmpCstr(u"AB", "ac"), 'B' - 'c');
    // The shorter side ends first, so its terminator is compared: 0 - 'c' = -99.
    EXPECT_EQ(Ustr_icmpCstr(u"ab", "abc"), -'c');
    EXPECT_GT(Ustr_icmpCstr(u"abc", "ab"), 0);
    // U+00C9 against byte 0xC9: the byte is read signed as -55, so the two differ even though
    // their low bits agree.
    EXPECT_NE(Ustr_icmpCstr(u"\x00C9", "\xC9"), 0);
    EXPECT_EQ(Ustr_nicmpCstr(u"HELLO world", "hello WORLD", 11), 0);
    // Only five units are compared, so the differing sixth units 'x' and 'y' are never reached.
    EXPECT_EQ(Ustr_nicmpCstr(u"HELLOx", "hellOy", 5), 0);
    EXPECT_EQ(Ustr_nicmpCstr(u"a", "b", 1), 'a' - 'b');
    // U+0100 and U+0101 fold to the same unit, so these three units compare equal.
    EXPECT_EQ(Ustr_nicmp(u"\x0100"
                         u"BC",
                         u"\x0101"
                         u"bc",
                         3),
              0);
    // Both units lie above U+017F, where nothing folds, so the raw difference -0x20 comes back.
    EXPECT_EQ(Ustr_nicmp(u"\x0410", u"\x0430", 1), 0x410 - 0x430);
    EXPECT_EQ(Ustr_nicmp(u"same", u"same", 100), 0);
}

TEST(UstrCompare, DifferentialAgainstReference)
{
    // A fixed seed makes every failure reproducible.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; round++) {
        U16 a = randomString(rng, 6);
        // One round in three compares a string with itself, so the equal paths and matches at
        // offset 0 are exercised often.
        U16 b = (round % 3 == 0) ? a : randomString(rng, 6);
        // One round in five replaces a unit of b by the upper case of a unit of b, so that
        // case-only differences appear.
        if (round % 5 == 0 && !b.empty())
            b[rng() % b.size()] = static_cast<char16_t>(refUpper(b[rng() % b.size()]));
        // n runs from 0 to 7, beyond the longest string of 6 units, so the bounded routines also
        // reach the terminators.
        size_t n = rng() % 8;
        ASSERT_EQ(Ustr_len(a.c_str()), a.size());
        ASSERT_EQ(Ustr_cmp(a.c_str(), b.c_str()), refCmp(a, b));
        // Ustr_ncmp is checked only by sign, against the reference run on copies cut to n units.
        ASSERT_EQ(sign(Ustr_ncmp(a.c_str(), b.c_str(), n)),
                  sign(refCmp(a.substr(0, n), b.substr(0, n))));
        // Ustr_nicmp must return exactly the folded difference that refNicmp computes.
        ASSERT_EQ(Ustr_nicmp(a.c_str(), b.c_str(), n), refNicmp(a, b, n));
        // Search: the first occurrence, as the standard string finds it.
        size_t at = a.find(b);
        char16_t *hit = Ustr_str(a.c_str(), b.c_str());
        // A null result stands for npos; an empty needle makes find return 0, so Ustr_str must
        // then return the haystack itself.
        ASSERT_EQ(hit ? static_cast<size_t>(hit - a.c_str()) : U16::npos, at);
        // The unit searches take their target from b, so they run only when b has a first unit.
        if (!b.empty()) {
            char16_t c = b[0];
            char16_t *first = Ustr_chr(a.c_str(), c);
            char16_t *last = Ustr_rchr(a.c_str(), c);
            ASSERT_EQ(first ? static_cast<size_t>(first - a.c_str()) : U16::npos, a.find(c));
            ASSERT_EQ(last ? static_cast<size_t>(last - a.c_str()) : U16::npos, a.rfind(c));
        }
    }
}

TEST(UstrSearch, StrCstrMatchesExactUnits)
{
    struct Case {
        const char16_t *haystack;
        const char *needle;
        int at; // -1: no match
    };
    // Offsets count units from the start of the haystack, and -1 means a null result.
    const Case cases[] = {
        {u"page.html#top", "html", 5},
        {u"aab", "ab", 1},          // a false start is passed over
        {u"a.zip", "ZIP", -1},      // case counts
        {u"abc", "abcd", -1},       // the haystack ends inside the needle
        {u"x\u00E9y", "\xE9y", -1}, // bytes from 0x80 are negative: never a unit
        {u"\uFFE9", "\xE9", -1},    // not even the unit with the same low bits
        {u"abc", "", 0},            // an empty needle: the haystack
        {u"", "", 0},
        {u"", "a", -1},
    };
    // Turns the returned pointer into an offset, or -1 for null, so it can be compared with the
    // table.
    for (const Case &c : cases) {
        char16_t *hit = Ustr_strCstr(c.haystack, c.needle);
        EXPECT_EQ(hit ? int(hit - c.haystack) : -1, c.at) << c.needle;
    }
}

TEST(UstrSearch, FindAsciiNoCase)
{
    struct Case {
        const char16_t *haystack;
        const char *needle;
        int at; // -1: no match
    };
    const Case cases[] = {
        {u"/book.zip/page.html", ".zip", 5},
        {u"/Docs.ZIP/x.html", ".zip", 5},
        {u"/a.zIp", ".ZiP", 2},
        {u"a.zi", ".zip", -1},          // the haystack ends inside the needle
        {u"..zip", ".zip", 1},          // a false start is passed over
        {u"\u00C9T\u00C9", "\xE9t", 0}, // Latin-1 letters fold on both sides
        {u"\u0130", "i", 0},            // U+0130 folds to 'i'
        {u"\u0410", "\xE0", -1},        // above U+017F only equal units match
        {u"a/b.c/d.Zip", ".zip", 7},    // a needle opening with no letter
        {u"x\u00D7.", "\xD7.", 1},      // a Latin-1 sign matches itself
        {u"abc", "", 0},                // an empty needle: the haystack
        {u"", "a", -1},
    };
    // Same pointer-to-offset check as the exact search, with letters folded on both sides.
    for (const Case &c : cases) {
        char16_t *hit = Ustr_findAsciiNoCase(c.haystack, c.needle);
        EXPECT_EQ(hit ? int(hit - c.haystack) : -1, c.at) << c.needle;
    }
}

TEST(UstrLength, EveryAlignmentAndLength)
{
    // Heap blocks, so that the sanitizer build sees reads past the end.
    TestHeap heap{};
    ASSERT_TRUE(TestHeap_open(&heap, 1 << 20, 0));
    // Lengths 0..69 and start offsets 0..3 units, so every alignment of the start and of the
    // terminator is covered.
    for (size_t len = 0; len < 70; len++) {
        for (size_t offset = 0; offset < 4; offset++) {
            // One extra unit for the terminator, which sits at the very last unit of the block, so
            // reading even one unit past it leaves the allocation.
            size_t units = offset + len + 1;
            char16_t *block = static_cast<char16_t *>(Mem_malloc(units * sizeof(char16_t)));
            ASSERT_NE(block, nullptr);
            // 0x8001 + i * 0x101 has a nonzero low byte (1 + i) and high byte (0x80 + i) for every
            // i used here, so the only zero unit is the one placed at the end.
            for (size_t i = 0; i < units; i++)
                block[i] = static_cast<char16_t>(0x8001 + i * 0x101);
            block[offset + len] = 0;
            ASSERT_EQ(Ustr_len(block + offset), len) << len << " at " << offset;
            Mem_free(block);
        }
    }
    TestHeap_close(&heap);
}

// -------------------------------------------------------------- copying

TEST(UstrCopy, Bounds)
{
    // Eight units prefilled with '#' show exactly which units each call writes.
    char16_t buf[8];
    std::fill(buf, buf + 8, u'#');
    Ustr_ncpy(buf, u"abc", 3);
    EXPECT_EQ(U16(buf, 4), U16(u"abc#")) << "n equal to the length writes no terminator";
    Ustr_ncpy(buf, u"ab", 5);
    EXPECT_EQ(U16(buf), u"ab");
    EXPECT_EQ(buf[3], u'#') << "only one terminator is written";
    std::fill(buf, buf + 8, u'#');
    // The 8-bit copy sign-extends each byte, unlike Ustr_fromCstr further on, which zero-extends.
    Ustr_ncpyCstr(buf, "a\xE9", 8);
    EXPECT_EQ(buf[1], 0xFFE9) << "bytes are sign-extended";
    EXPECT_EQ(buf[2], 0);

    // The copy and append routines return their destination, so calls can be chained.
    EXPECT_EQ(Ustr_cpy(buf, u"xyz"), buf);
    EXPECT_EQ(U16(buf), u"xyz");
    EXPECT_EQ(Ustr_cat(buf, u"12"), buf);
    EXPECT_EQ(U16(buf), u"xyz12");
    // A null on either side makes Ustr_cat return null without writing.
    EXPECT_EQ(Ustr_cat(nullptr, u"a"), nullptr);
    EXPECT_EQ(Ustr_cat(buf, nullptr), nullptr);
    // At most n units are appended, here "AB" of "ABCDEF", and the result stays terminated.
    EXPECT_EQ(Ustr_ncat(buf, u"ABCDEF", 2), buf);
    EXPECT_EQ(U16(buf), u"xyz12AB");
    EXPECT_EQ(Ustr_ncat(nullptr, u"a", 0), nullptr);
    EXPECT_EQ(Ustr_ncat(buf, nullptr, 0), buf) << "n 0 returns dst untouched";
    // With n above 0 a null source returns null, unlike the n 0 case just before.
    EXPECT_EQ(Ustr_ncat(buf, nullptr, 1), nullptr);
}

TEST_F(UstrTest, Allocating)
{
    // Results come from Mem_ and must be released with Mem_free; the fixture counts any that are
    // not.
    char16_t *d = Ustr_dup(u"hello");
    EXPECT_EQ(U16(d), u"hello");
    Mem_free(d);
    EXPECT_EQ(Ustr_dup(nullptr), nullptr);

    d = Ustr_dupN(u"hello", 3);
    EXPECT_EQ(U16(d), u"hel");
    Mem_free(d);
    // A bound larger than the source stops at its terminator: only "hi" is copied.
    d = Ustr_dupN(u"hi", 30);
    EXPECT_EQ(U16(d), u"hi");
    Mem_free(d);

    d = Ustr_fromCstr("caf\xE9");
    EXPECT_EQ(U16(d), u"caf\x00E9") << "Latin-1 reading: zero-extended";
    Mem_free(d);
    // The counted form copies all n bytes, the NUL in the middle included, and adds its own
    // terminator after them.
    d = Ustr_fromCstrN("a\0b", 3);
    EXPECT_EQ(U16(d, 4), U16(u"a\0b\0", 4)) << "NUL bytes are copied";
    Mem_free(d);

    // Units are narrowed to their low byte: 0x0142 becomes 0x42, which is 'B'.
    char *c = Cstr_fromUstrN(u"A\x0142z", 3);
    EXPECT_STREQ(c, "A\x42z");
    Mem_free(c);

    // A null first string makes Ustr_appendDup act as a plain duplicate; its result must be used
    // in place of the old pointer.
    char16_t *s = Ustr_appendDup(nullptr, u"ab");
    s = Ustr_appendDup(s, u"cd");
    EXPECT_EQ(U16(s), u"abcd");
    // Appending null returns the first string unchanged.
    EXPECT_EQ(Ustr_appendDup(s, nullptr), s);
    Mem_free(s);
}

// Every allocating routine fails cleanly: null, nothing leaked, and
// Ustr_appendDup leaves its first string as it was.
TEST_F(UstrTest, OutOfMemory)
{
    // Nine routines are run in turn, each with Mem_failAfter(1) in force.
    const char16_t *src = u"  a lot  of\twords  ";
    for (int which = 0; which < 9; which++) {
        Mem_failAfter(1);
        void *r = nullptr;
        switch (which) {
        case 0: r = Ustr_dup(src); break;
        case 1: r = Ustr_dupN(src, 4); break;
        case 2: r = Ustr_fromCstr("abc"); break;
        case 3: r = Ustr_fromCstrN("abc", 3); break;
        case 4: r = Cstr_fromUstrN(src, 3); break;
        case 5: r = Ustr_collapseSpace(src, Ustr_len(src)); break;
        case 6: r = Ustr_escapeChar(src, u' '); break;
        case 7: r = Ustr_escapeSet(src, u" "); break;
        case 8: r = Ustr_appendDup(nullptr, src); break;
        }
        // Each call must report failure with null.
        EXPECT_EQ(r, nullptr) << which;
        Mem_failAfter(0);
        // Each failure must be seen as exactly one by Mem_takeOutOfMemory, read after the limit is
        // lifted with Mem_failAfter(0).
        EXPECT_EQ(Mem_takeOutOfMemory(), 1);
    }
    char16_t *first = Ustr_dup(u"keep");
    Mem_failAfter(1);
    // With the limit in force the append fails and returns null, and first must still hold "keep"
    // and still be freed by the caller.
    EXPECT_EQ(Ustr_appendDup(first, u" more than fits in place, surely"), nullptr);
    Mem_failAfter(0);
    EXPECT_EQ(U16(first), u"keep");
    Mem_free(first);
}

// ------------------------------------------------------------ in place

TEST(UstrInPlace, CaseAndTitle)
{
    char16_t s[] = u"Hello \x0130\x0178\x0410 World";
    // Lowering maps 0x130 to 'i' and 0x178 to 0xFF, and leaves 0x410 alone because it lies above
    // U+017F.
    Ustr_lowerInPlace(s);
    EXPECT_EQ(U16(s), u"hello i\x00FF\x0410 world");
    // Raising gives 'I', not 0x130, so the dotted capital is lost in the round trip, while 0xFF
    // goes back to 0x178.
    Ustr_upperInPlace(s);
    EXPECT_EQ(U16(s), u"HELLO I\x0178\x0410 WORLD");

    // A word starts after anything that is not a letter, digit, combining
    // mark or apostrophe; an accented letter goes on with its word.
    struct Title {
        // In these cases U+2019 also joins a word, as the apostrophe does; 0xD7 and the guillemets
        // split words; 'ß' has no capital and stays; Greek and Cyrillic letters continue a word
        // but are not changed themselves.
        const char16_t *in, *out;
    } titles[] = {
        {u"l'homme \u00E9-t", u"L'homme \u00C9-T"},
        {u"o\u2019neil 2nd x\u00E9y", u"O\u2019neil 2nd X\u00E9y"},
        {u"\u00E9lan vital", u"\u00C9lan Vital"},
        {u"stra\u00DFe \u0142\u00F3d\u017A", u"Stra\u00DFe \u0141\u00F3d\u017A"},
        {u"e\u0301tude a\u00D7b", u"E\u0301tude A\u00D7B"},
        {u"\u0391\u03B2c \u0436x", u"\u0391\u03B2c \u0436x"},
        {u"\u00ABoui\u00BB\u00A0non", u"\u00ABOui\u00BB\u00A0Non"},
    };
    // Each case is copied into a writable buffer, because the routine overwrites its argument.
    for (const Title &c : titles) {
        std::u16string buf(c.in);
        Ustr_titleCaseInPlace(buf.data());
        EXPECT_EQ(buf, c.out) << "case " << (&c - titles);
    }

    // Ustr_reverseN reverses only the first n units, here "abcd", and leaves "ef" as it was.
    char16_t r[] = u"abcdef";
    Ustr_reverseN(r, 4);
    EXPECT_EQ(U16(r), u"dcbaef");
    // Counts 0 and 1 must change nothing.
    Ustr_reverseN(r, 0);
    Ustr_reverseN(r, 1);
    EXPECT_EQ(U16(r), u"dcbaef");
}

TEST_F(UstrTest, CollapseSpace)
{
    // n is the number of input units read, so "one two" cut at 5 gives "one t"; runs of white
    // space become one space and the ends are trimmed.
    struct Case {
        const char16_t *in;
        size_t n;
        const char16_t *out;
    } cases[] = {
        {u"  a \t b  ", 9, u"a b"},
        {u"", 0, u""},
        {u"   ", 3, u""},
        {u"one", 3, u"one"},
        {u"one two", 5, u"one t"},
        {u"\x00A0x\x00A0", 3, u"\x00A0x\x00A0"}, // no-break spaces are not white space here
        {u"a\r\n\fb", 5, u"a b"},
    };
    // An input that is empty or all white space still gives an allocated empty string, never null.
    for (const Case &c : cases) {
        char16_t *r = Ustr_collapseSpace(c.in, c.n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(U16(r), U16(c.out));
        Mem_free(r);
    }
    // Only a null input gives null.
    EXPECT_EQ(Ustr_collapseSpace(nullptr, 3), nullptr);
}

TEST(UstrClassify, ComplexScript)
{
    // Only the first n units are looked at, so a complex-script unit at index 2 counts only when n
    // is 3.
    EXPECT_EQ(Ustr_hasComplexScript(nullptr, 3), 0);
    EXPECT_EQ(Ustr_hasComplexScript(u"\x05D0", 0), 0);
    EXPECT_EQ(Ustr_hasComplexScript(u"ab\x05D0", 2), 0);
    EXPECT_EQ(Ustr_hasComplexScript(u"ab\x05D0", 3), 1);
    // The first and last unit of each of three ranges must count as complex script.
    for (char16_t c : {0x0590, 0x0E5B, 0xFB1D, 0xFEFC, 0xAC00, 0xD7A3})
        EXPECT_EQ(Ustr_hasComplexScript(&c, 1), 1) << std::hex << int(c);
    // The unit just outside each of those bounds must not.
    for (char16_t c : {0x058F, 0x0E5C, 0xFB1C, 0xFEFD, 0xABFF, 0xD7A4})
        EXPECT_EQ(Ustr_hasComplexScript(&c, 1), 0) << std::hex << int(c);
}

// -------------------------------------------------------------- parsing

TEST(UstrParse, Table)
{
    // kind selects Ustr_parseU16, Ustr_parseUint or Ustr_parseInt; endAt -1 passes no end, so the
    // text must end at its terminator; stopAt is where the stop pointer must land.
    struct Case {
        int kind; // 0 U16, 1 Uint, 2 Int
        const char16_t *text;
        int endAt; // -1: no end pointer
        int ok;
        int64_t value;
        int stopAt;
    } cases[] = {
        {0, u"65535", -1, 1, 65535, 5},
        {0, u"65536", -1, 0, 0, 4},
        {0, u"0", -1, 1, 0, 1},
        {0, u"", -1, 0, 0, 0},
        {0, u"12x", -1, 0, 0, 2},
        {0, u"12x", 2, 1, 12, 2},
        {0, u"123", 1, 1, 1, 1},
        {1, u"4294967295", -1, 1, 4294967295, 10},
        {1, u"4294967296", -1, 1, 0, 10}, // wraps modulo 2^32
        {1, u"+1", -1, 0, 0, 0},
        {2, u"-12", -1, 1, -12, 3},
        {2, u"+12", -1, 0, 0, 0},
        {2, u"-", -1, 0, 0, 1},
        {2, u"-", 0, 0, 0, 0},
        {2, u"2147483648", -1, 1, -2147483648LL, 10},
        {2, u"-7 ", -1, 0, 0, 2},
        {2, u"-7 ", 2, 1, -7, 2},
    };
    // Without an end a parse succeeds only if it reaches the terminator: "12x" fails with the stop
    // at 'x', while an end at 2 accepts 12. Going over 65535 stops on the unit that overflows
    // ("65536" stops at 4), whereas the 32-bit parsers wrap, so "2147483648" gives INT32_MIN.
    for (const Case &c : cases) {
        // end points into the text when given, so the parse is cut short there, as with "123" cut
        // to 1.
        const char16_t *end = c.endAt < 0 ? nullptr : c.text + c.endAt;
        const char16_t *stop = nullptr;
        int ok;
        int64_t got;
        if (c.kind == 0) {
            uint16_t v = 7777;
            ok = Ustr_parseU16(c.text, end, &stop, &v);
            got = v;
        } else if (c.kind == 1) {
            uint32_t v = 7777;
            ok = Ustr_parseUint(c.text, end, &stop, &v);
            got = v;
        } else {
            int32_t v = 7777;
            ok = Ustr_parseInt(c.text, end, &stop, &v);
            got = v;
        }
        SCOPED_TRACE(testing::Message()
                     << c.kind << " " << std::string(c.text, c.text + Ustr_len(c.text)));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(got, c.ok ? c.value : 7777) << "the value is written only on success";
        EXPECT_EQ(stop - c.text, c.stopAt);
    }
    uint16_t v;
    // The stop pointer may be null when the caller does not need it.
    EXPECT_EQ(Ustr_parseU16(u"42", nullptr, nullptr, &v), 1);
    EXPECT_EQ(v, 42);
}

// ------------------------------------------------------ percent escapes

TEST_F(UstrTest, Escapes)
{
    // Two hex digits after '%', in either case, give the byte value.
    EXPECT_EQ(Ustr_hexPairValue(u"%41"), 0x41);
    EXPECT_EQ(Ustr_hexPairValue(u"%fF"), 0xFF);
    // Every failure returns 0, so "%00" cannot be told apart from a malformed escape.
    EXPECT_EQ(Ustr_hexPairValue(u"%4"), 0);
    EXPECT_EQ(Ustr_hexPairValue(u"%"), 0);
    EXPECT_EQ(Ustr_hexPairValue(u"%g1"), 0);
    // A unit above ASCII is not taken as a hex digit.
    EXPECT_EQ(Ustr_hexPairValue(u"%\xFF11"
                                u"1"),
              0);

    // Unescaping is a single left-to-right pass: "%25%34%31" gives "%41" and is not decoded again;
    // "%00" stays as written, since it decodes to 0.
    struct Case {
        const char16_t *in, *out;
    } cases[] = {
        {u"a%41%2", u"aA%2"},   {u"%zz", u"%zz"}, {u"%00x", u"%00x"},    {u"plain", u"plain"},
        {u"%25%34%31", u"%41"}, {u"%", u"%"},     {u"x%e9", u"x\x00E9"},
    };
    // Ustr_unescapeInPlace returns the buffer it was given, rewritten shorter in place.
    for (const Case &c : cases) {
        U16 buf(c.in);
        EXPECT_EQ(Ustr_unescapeInPlace(buf.data()), buf.data());
        EXPECT_EQ(U16(buf.c_str()), U16(c.out));
    }

    // Each occurrence of the chosen unit becomes '%' and two hex digits; other units, 0x0120
    // included, pass through.
    char16_t *e = Ustr_escapeChar(u"a b\x0120 ", u' ');
    EXPECT_EQ(U16(e), u"a%20b\x0120%20");
    Mem_free(e);
    e = Ustr_escapeChar(u"\x0141x", 0x141);
    EXPECT_EQ(U16(e), u"%41x") << "the low byte of the unit is written";
    Mem_free(e);
    EXPECT_EQ(Ustr_escapeChar(nullptr, u' '), nullptr);

    // Each unit found in the set is escaped, with upper-case hex digits, as in "%3D".
    e = Ustr_escapeSet(u"a&b=c d", u"&= ");
    EXPECT_EQ(U16(e), u"a%26b%3Dc%20d");
    Mem_free(e);
    EXPECT_EQ(Ustr_escapeSet(nullptr, u"x"), nullptr);
    EXPECT_EQ(Ustr_escapeSet(u"x", nullptr), nullptr);

    // Escaping then unescaping gives the text back for bytes that are not 0.
    std::mt19937 rng(99);
    // Units 1..255 only, since an escaped 0 would come back as "%00"; '%' is in the set, so
    // literal percent signs in s survive the round trip.
    for (int i = 0; i < 500; i++) {
        U16 s;
        for (int k = rng() % 12; k > 0; k--)
            s += static_cast<char16_t>(1 + rng() % 255);
        char16_t *esc = Ustr_escapeSet(s.c_str(), u"%&= \x00E9");
        ASSERT_NE(esc, nullptr);
        EXPECT_EQ(U16(Ustr_unescapeInPlace(esc)), s);
        Mem_free(esc);
    }
}

TEST(UstrParseDecimalFloat, Table)
{
    struct {
        const char16_t *text;
        float value;
    } cases[] = {
        {u"  -12.5", -12.5f},
        {u"+3", 3.0f},
        {u".5", 0.5f},
        {u"abc", 0.0f},
        {u"", 0.0f},
        {u"1e3", 1.0f},
        {u"\t\n\v\f\r 7", 7.0f},
        {u"2.25.5", 2.25f},
        {u"- 4", 0.0f},
        {u"+-4", 0.0f},
        {u"\u00a05", 0.0f},
        {u"0.1", 0.1f},
        {u"123456789", 123456792.0f},
        {u"3.", 3.0f},
    };
    // Leading white space and one sign are read, then digits with at most one point; an exponent,
    // a second point, a second sign or a no-break space end the number or give 0.
    for (auto c : cases)
        EXPECT_EQ(Ustr_parseDecimalFloat(c.text), c.value)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // A null text parses as 0.
    EXPECT_EQ(Ustr_parseDecimalFloat(nullptr), 0.0f);
    // A very long fraction stays a number: digits past 10^30 are passed over.
    std::u16string longOne = u"1." + std::u16string(60, u'1');
    EXPECT_NEAR(Ustr_parseDecimalFloat(longOne.c_str()), 1.1111111f, 1e-6f);
    // 7 at the 61st decimal place is far below the smallest float, so the result is 0.
    std::u16string tiny = u"0." + std::u16string(60, u'0') + u"7";
    EXPECT_EQ(Ustr_parseDecimalFloat(tiny.c_str()), 0.0f);
    // Fifty nines, about 1e50, are above the float maximum of about 3.4e38, so the integer part
    // must overflow to infinity and not be cut short.
    std::u16string huge(50, u'9');
    EXPECT_TRUE(std::isinf(Ustr_parseDecimalFloat((huge + u".5").c_str())));
}

} // namespace
