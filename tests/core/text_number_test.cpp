// Number conversion, random numbers and search: tables of the edge cases,
// round trips number -> text -> number through the formatter and Std_itoa,
// the Park-Miller sequence, the seed per engine, the binary search and the
// small allocation callbacks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/mem/mem.h"
#include "core/text/fmt.h"
#include "core/text/number.h"
#include "core/text/ustr.h"
#include "tests/support/test_engine.h"

namespace {

// ------------------------------------------------------------- integers

TEST(NumberStrtol, Table)
{
    // Each case gives the text, the base, the expected value and how many characters were
    // consumed. A parse that reads no digit must report an end offset of 0, so leading spaces or a
    // lone sign do not count as consumed. Out-of-range magnitudes clamp to INT32_MIN or INT32_MAX.
    struct Case {
        const char *text;
        int base;
        int32_t value;
        int endAt;
    } cases[] = {
        {" -0x1A", 0, -26, 6},
        {"2147483648", 10, 2147483647, 10},
        {"-2147483649", 10, INT32_MIN, 11},
        {"-2147483648", 10, INT32_MIN, 11},
        {"2147483647", 10, INT32_MAX, 10},
        {"99999999999999999999xyz", 10, INT32_MAX, 20},
        {"zz", 36, 1295, 2},
        {"ZZ", 36, 1295, 2},
        {"x", 10, 0, 0},
        {"   ", 10, 0, 0},
        {"  +", 10, 0, 0},
        {"017", 0, 15, 3},
        {"019", 0, 1, 2},
        {"0", 0, 0, 1},
        {"0x", 16, 0, 0},
        {"0x1f", 16, 31, 4},
        {"1f", 16, 31, 2},
        {"0x1f", 10, 0, 1},
        {"\t\n\v\f\r 42z", 10, 42, 8},
        {"\xA0"
         "7",
         10, 7, 2},            // the no-break space is white space in the class table
        {"12\xC0", 36, 38, 2}, // Latin-1 letters are no digits
        {"-12", 8, -10, 3},
        {"101", 2, 5, 3},
        {"5", 1, 0, 0},
        {"5", 37, 0, 0},
        {"5", -3, 0, 0},
    };
    // Worked case: "019" in base 0 has a leading 0, which selects octal. The 9 is then no digit,
    // so the value is 1 and reading stops after two characters.
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(Std_strtol(c.text, &end, c.base), c.value) << c.text;
        // end is checked as an offset from the start of the text. When nothing is read, it must
        // point back at the text itself, not past the skipped white space or the prefix ("0x" in
        // base 16 gives 0).
        EXPECT_EQ(end - c.text, c.endAt) << c.text;
    }
    // A null end argument is accepted; only the value comes back. Std_atoi and Std_atol give no
    // end pointer, and the expectations show they read base 10 only.
    EXPECT_EQ(Std_strtol("77", nullptr, 8), 63);
    EXPECT_EQ(Std_atoi(" -35abc"), -35);
    EXPECT_EQ(Std_atol("0x10"), 0) << "base 10: the x ends it";
}

TEST(NumberStrtoul, Table)
{
    // The minus sign works modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1. A
    // magnitude above 32 bits gives 0xFFFFFFFF whatever its sign, as "-4294967296" shows.
    struct Case {
        const char *text;
        int base;
        uint32_t value;
        int endAt;
    } cases[] = {
        {"4294967296", 10, 4294967295u, 10},  {"4294967295", 10, 4294967295u, 10},
        {"-1", 10, 4294967295u, 2},           {"-4294967295", 10, 1u, 11},
        {"-4294967296", 10, 4294967295u, 11}, {"0xFFFFFFFF", 0, 0xFFFFFFFFu, 10},
        {"0x100000000", 0, 0xFFFFFFFFu, 11},  {"", 10, 0, 0},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(Std_strtoul(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.endAt) << c.text;
    }
}

// Every value printed by the formatter or by Std_itoa reads back.
TEST(NumberRoundTrip, IntegersThroughText)
{
    // A fixed seed keeps the 20000 draws reproducible. The first four iterations take the extremes
    // before any random values.
    std::mt19937 rng(11);
    char text[64];
    const int32_t extremes[] = {0, INT32_MIN, INT32_MAX, -1};
    for (int i = 0; i < 20000; i++) {
        int32_t v = i < 4 ? extremes[i] : static_cast<int32_t>(rng());
        const char *end;
        // Each value goes out through the formatter in several notations and back through the
        // parser. The 0x and 0 prefixes added by %#x and %#o must be recognised by base 0 in
        // Std_strtoul.
        Fmt_snprintf(text, sizeof text, "%d", v);
        ASSERT_EQ(Std_strtol(text, &end, 10), v) << text;
        // A zero at *end proves that the whole printed text was consumed, not just a prefix of it.
        ASSERT_EQ(*end, 0);
        Fmt_snprintf(text, sizeof text, "%u", static_cast<uint32_t>(v));
        ASSERT_EQ(Std_strtoul(text, &end, 0), static_cast<uint32_t>(v)) << text;
        Fmt_snprintf(text, sizeof text, "%#x", static_cast<uint32_t>(v));
        ASSERT_EQ(Std_strtoul(text, &end, 0), static_cast<uint32_t>(v)) << text;
        Fmt_snprintf(text, sizeof text, "%#o", static_cast<uint32_t>(v));
        ASSERT_EQ(Std_strtoul(text, &end, 0), static_cast<uint32_t>(v)) << text;
        // The radix is 2 plus a value from 0 to 34, so it covers every base from 2 to 36 that
        // Std_itoa and Std_strtol share.
        int radix = 2 + static_cast<int>(rng() % 35);
        Std_itoa(v, text, radix);
        // Negative values read back through Std_strtol, so Std_itoa must write a sign and a
        // magnitude in every radix. INT32_MIN then depends on the parser accepting its magnitude
        // exactly.
        ASSERT_EQ(Std_strtol(text, &end, radix), v) << text << " radix " << radix;
        ASSERT_EQ(*end, 0);

        char16_t wide[32];
        // The UTF-16 formatter and the Ustr parsers form a second round trip; the test treats a
        // return of 1 as success.
        Fmt_snprintf16(wide, 32, "%d", v);
        int32_t parsed;
        ASSERT_EQ(Ustr_parseInt(wide, nullptr, nullptr, &parsed), 1);
        ASSERT_EQ(parsed, v);
        uint16_t small;
        // %hu prints only the low 16 bits, so the parsed value is compared with v cut to uint16_t.
        Fmt_snprintf16(wide, 32, "%hu", static_cast<unsigned>(v));
        ASSERT_EQ(Ustr_parseU16(wide, nullptr, nullptr, &small), 1);
        ASSERT_EQ(small, static_cast<uint16_t>(v));
    }
}

TEST(NumberItoa, Table)
{
    // Std_itoa returns the buffer it wrote, and a radix outside the valid range (99 or 1) falls
    // back to decimal. INT32_MIN in base 2 takes 34 bytes with its sign and terminator, which fits
    // in 40.
    char buf[40];
    EXPECT_STREQ(Std_itoa(-255, buf, 16), "-ff");
    EXPECT_STREQ(Std_itoa(-255, buf, 99), "-255");
    EXPECT_STREQ(Std_itoa(0, buf, 2), "0");
    EXPECT_STREQ(Std_itoa(INT32_MIN, buf, 2), "-10000000000000000000000000000000");
    EXPECT_STREQ(Std_itoa(INT32_MIN, buf, 10), "-2147483648");
    EXPECT_STREQ(Std_itoa(35, buf, 36), "z");
    EXPECT_STREQ(Std_itoa(7, buf, 1), "7");
}

TEST(NumberMisc, AbsDifftimeAndPowers)
{
    // INT_MIN has no positive int counterpart, and Std_abs returns it unchanged.
    EXPECT_EQ(Std_abs(-5), 5);
    EXPECT_EQ(Std_abs(5), 5);
    EXPECT_EQ(Std_abs(INT_MIN), INT_MIN);
    EXPECT_EQ(Std_difftime(10, 3), 7.0);
    EXPECT_EQ(Std_difftime(3, 10), -7.0);
    // The difference is formed without int64 overflow. INT64_MAX minus INT64_MIN is 2^64 - 1,
    // which no int64 holds and which the expected double literal rounds to 2^64.
    EXPECT_EQ(Std_difftime(INT64_MAX, INT64_MIN), 18446744073709551615.0);
    EXPECT_EQ(Std_difftime(INT64_MIN, INT64_MAX), -18446744073709551615.0);
    EXPECT_EQ(Std_difftime(int64_t(1) << 40, 0), 1099511627776.0) << "dates after 2038";
    // Math_floorPow2 gives the largest power of two not above its input, and 0 maps to 1. For
    // example, 1000 lies between 512 and 1024, so the result is 512.
    struct {
        uint32_t in, out;
    } pow2[] = {{0, 1},
                {1, 1},
                {2, 2},
                {3, 2},
                {1000, 512},
                {0x80000000u, 0x80000000u},
                {0xFFFFFFFFu, 0x80000000u}};
    for (auto c : pow2)
        EXPECT_EQ(Math_floorPow2(c.in), c.out) << c.in;
}

TEST(NumberPercent, Table)
{
    // p is a percentage in 16.16 fixed point: 65536 is 1% and 6553600 is 100%. Results round half
    // away from zero. So 3 at 50% is 1.5 and gives 2, -3 at 50% gives -2, 1 at 1% is 0.01 and
    // gives 0, and 50 at 1% is 0.5 and gives 1.
    struct {
        int32_t v, p, out;
    } cases[] = {
        {200, 3276800, 100},
        {-3, 3276800, -2},
        {3, 3276800, 2},
        {3, -3276800, -2},
        {-3, -3276800, 2},
        {5, 0, 0},
        {INT32_MIN, 6553600, INT32_MIN},
        {7, 6553600, 7},
        {7, -6553600, -7},
        {1, 65536, 0},
        {50, 65536, 1},
        {1000, 13107200, 2000},
        // Products past 32 bits stay at the end of the range on their sign.
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MIN, INT32_MIN},
        {1 << 30, 4 * 6553600, INT32_MAX},
        {INT32_MIN, -6553600, INT32_MAX},
        {INT32_MIN, 3276800, -(1 << 30)},
    };
    // Worked saturation: INT32_MIN at -100% is 2^31, one past INT32_MAX, so the result stays at
    // INT32_MAX. 2^30 at 400% is 2^32, which clamps the same way.
    for (auto c : cases)
        EXPECT_EQ(Fixed_mulPercent(c.v, c.p), c.out) << c.v << " at " << c.p;
}

TEST(NumberFixedMul, Table)
{
    // Fixed_mul shifts the 64-bit product of two 16.16 values right by 16. The shift floors rather
    // than rounds, and only the low 32 bits are kept, so unlike Fixed_mulPercent it wraps instead
    // of saturating.
    struct {
        int32_t a, b, out;
    } cases[] = {
        {0x18000, 0x20000, 0x30000}, // 1.5 x 2.0 = 3.0
        {-0x10000, 0x8000, -0x8000}, // -1.0 x 0.5 = -0.5
        {1, 1, 0},                   // the raw units: 1 / 65536 rounds down
        {-1, 1, -1},                 // toward minus infinity
        {INT32_MIN, INT32_MIN, 0},   // 2^62 >> 16 = 2^46: the low 32 bits are 0
        {INT32_MAX, 0x20000, -2},    // wraps: (2^31 - 1) x 2 = 2^32 - 2
    };
    for (auto c : cases)
        EXPECT_EQ(Fixed_mul(c.a, c.b), c.out) << c.a << " x " << c.b;
}

TEST(NumberMean, Table)
{
    // n = 1 averages only three[0], and an empty input yields NaN.
    const double three[] = {1.0, 2.0, 6.0};
    EXPECT_EQ(Double_mean(three, 3), 3.0);
    EXPECT_EQ(Double_mean(three, 1), 1.0);
    EXPECT_TRUE(std::isnan(Double_mean(nullptr, 0)));
    // The sum is taken in index order: 1e16 + 1 + 1 loses both ones.
    const double order[] = {1e16, 1.0, 1.0};
    // Trace: doubles near 1e16 are spaced 2 apart, so 1e16 + 1 rounds back to 1e16, and so does
    // the second addition. The mean is then exactly 1e16 / 3.
    EXPECT_EQ(Double_mean(order, 3), 1e16 / 3.0);
}

// ------------------------------------------------------------- decimals

TEST(NumberStrtod, Table)
{
    // The end pointer is set to null when the whole text was read; otherwise it points at the
    // first unread character. Std_strtod reads no exponent and skips no white space, so "1e3"
    // stops at the e with 1.0 and " 1" reads nothing.
    struct Case {
        const char *text;
        double value;
        int endAt; // -1: the end pointer is null
    } cases[] = {
        {"12.5", 12.5, -1},    {"-0.25px", -0.25, 5}, {"1e3", 1.0, 1}, {"+7", 7.0, -1},
        {"000123", 123.0, -1}, {".5", 0.5, -1},       {"5.", 5.0, -1}, {"", 0.0, -1},
        {" 1", 0.0, 0},        {"abc", 0.0, 0},       {"--1", 0.0, 1}, {"1.2.3", 1.2, 3},
        {"-0", 0.0, -1},
    };
    for (const Case &c : cases) {
        // end starts as a non-null value so that seeing null proves the function wrote it.
        const char *end = reinterpret_cast<const char *>(1);
        EXPECT_DOUBLE_EQ(Std_strtod(c.text, &end), c.value) << c.text;
        if (c.endAt < 0)
            EXPECT_EQ(end, nullptr) << c.text;
        else
            EXPECT_EQ(end - c.text, c.endAt) << c.text;
    }
    const char *end = reinterpret_cast<const char *>(1);
    // A null text reads as 0.0 and sets the end pointer to null; a null end argument is accepted.
    EXPECT_EQ(Std_strtod(nullptr, &end), 0.0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(Std_strtod(nullptr, nullptr), 0.0);
    // EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so signbit is what shows that "-0" keeps its
    // sign while "0" does not gain one.
    EXPECT_FALSE(std::signbit(Std_strtod("0", nullptr))) << "zero reads as +0.0";
    EXPECT_TRUE(std::signbit(Std_strtod("-0", nullptr)));
}

TEST(NumberStrtod, LongInputStaysFinite)
{
    // Hundreds of digits must neither overflow nor lose the value. Trailing fraction zeros leave
    // 1.0, a digit 401 places down underflows to 0.0, and 200 integer digits give about 1.11e199
    // to within 1e-12 relative.
    std::string longFraction = "1." + std::string(400, '0');
    EXPECT_EQ(Std_strtod(longFraction.c_str(), nullptr), 1.0);
    std::string tiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(Std_strtod(tiny.c_str(), nullptr), 0.0);
    std::string both = std::string(200, '1') + "." + std::string(200, '2');
    double v = Std_strtod(both.c_str(), nullptr);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v / 1.1111111111111111e199, 1.0, 1e-12);
    // 400 nines exceed the range of a double, so the result must be HUGE_VAL rather than a NaN.
    std::string huge(400, '9');
    EXPECT_EQ(Std_strtod(huge.c_str(), nullptr), HUGE_VAL);
    EXPECT_EQ(Std_atof((huge + ".5e1").c_str()), HUGE_VAL);
    // A mantissa too long for a double, brought back by its exponent, is
    // the number it writes, not a NaN.
    std::string longOne = "1" + std::string(400, '0');
    // "1" followed by 400 zeros is 1e400, past the double range, yet with e-400 the result must be
    // exactly 1.0. Reaching infinity first and scaling down afterwards would not give that. With
    // ".5e-398" the value is -(1e400 + 0.5) × 1e-398, about -100.
    EXPECT_DOUBLE_EQ(Std_atof((longOne + "e-400").c_str()), 1.0);
    EXPECT_DOUBLE_EQ(Std_atof(("-" + longOne + ".5e-398").c_str()), -100.0);
    // substr(0, 306) keeps "1" and 305 zeros, which is 1e305 and still within range.
    EXPECT_DOUBLE_EQ(Std_strtod(longOne.substr(0, 306).c_str(), nullptr), 1e305);
    // An exponent of 401 digits saturates: a positive one gives HUGE_VAL and a negative one gives
    // 0.0.
    EXPECT_EQ(Std_atof(("1e" + longOne).c_str()), HUGE_VAL);
    EXPECT_EQ(Std_atof(("1e-" + longOne).c_str()), 0.0);
}

TEST(NumberAtof, Table)
{
    // Unlike Std_strtod, Std_atof reads an exponent, which may itself carry a fraction: "1e0.5" is
    // 10^0.5, the square root of 10. A bare "e" adds nothing ("4e" is 4.0), and zero with exponent
    // 999 stays 0.0.
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {"1.5e2", 150.0},           {"2E-1", 0.2}, {"-3e0", -3.0}, {"4e", 4.0},    {"1e+2", 100.0},
        {"1e0.5", std::sqrt(10.0)}, {"12", 12.0},  {"x", 0.0},     {"0e999", 0.0}, {"1e-999", 0.0},
        {"1e999", HUGE_VAL},        {" 1", 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(Std_atof(c.text), c.value) << c.text;
    EXPECT_EQ(Std_atof(nullptr), 0.0);
    EXPECT_FALSE(std::isnan(Std_atof("0e999")));
}

// Decimal text the formatter writes reads back: exactly for values the
// formatter prints exactly, closely for the rest.
TEST(NumberRoundTrip, DecimalsThroughText)
{
    // Each value is an integer over 256, so it has at most 8 binary fraction digits and therefore
    // at most 8 decimal ones (k/256 = k × 5^8 / 10^8). %.8f prints it exactly, and both parsers
    // must return the identical double.
    std::mt19937 rng(17);
    char text[400];
    for (int i = 0; i < 20000; i++) {
        double exact = static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000) / 256.0;
        Fmt_snprintf(text, sizeof text, "%.8f", exact);
        ASSERT_EQ(Std_strtod(text, nullptr), exact) << text;
        ASSERT_EQ(Std_atof(text), exact) << text;

        // A mantissa in [0.5, 1.5) scaled by 2^-100 to 2^99 spreads the values over about 60
        // decimal orders.
        double any = std::ldexp(static_cast<double>(rng()) / 4294967296.0 + 0.5,
                                static_cast<int>(rng() % 200) - 100);
        // %.15e keeps 16 significant digits, so the relative error sits near 1e-15, well inside
        // the 1e-13 tolerance.
        Fmt_snprintf(text, sizeof text, "%.15e", any);
        ASSERT_NEAR(Std_atof(text) / any, 1.0, 1e-13) << text;
        Fmt_snprintf(text, sizeof text, "%.17f", any);
        // %.17f keeps only 17 fraction digits, so small values lose their significant digits.
        // Above 1e-3 about 15 remain, enough for the 1e-12 check.
        if (any > 1e-3) {
            ASSERT_NEAR(Std_strtod(text, nullptr) / any, 1.0, 1e-12) << text;
        }
    }
}

// ----------------------------------------------------------------- random

class NumberRand : public ::testing::Test {
  protected:
    // Each test opens a fresh 1 MiB test heap and closes it afterwards. The generator state is
    // read through heap.instance->randSeed.
    void SetUp() override
    {
        ASSERT_TRUE(TestHeap_open(&heap, 1 << 20, 0));
    }
    void TearDown() override
    {
        TestHeap_close(&heap);
    }
    TestHeap heap{};
};

TEST_F(NumberRand, MinimalStandardSequence)
{
    // The expectations trace multiplication by 16807 and a draw equal to the low 15 bits of the
    // state. Seed 1 gives state 16807, and a second step gives 282475249.
    Std_srand(1);
    int first = Std_rand();
    EXPECT_EQ(first, 16807 & 0x7FFF);
    EXPECT_EQ(heap.instance->randSeed, 16807u);
    EXPECT_EQ(Std_rand(), 282475249 & 0x7FFF);
    Std_srand(1);
    // After 10000 draws from seed 1 the state must reach the check value, which tests the
    // reduction over many steps, not just the first two.
    for (int i = 0; i < 10000; i++) {
        int r = Std_rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
    // The published check value of the minimal standard generator.
    EXPECT_EQ(heap.instance->randSeed, 1043618065u);
}

TEST_F(NumberRand, SeedFromTheClock)
{
    // Std_srand(0) takes its seed from the host clock. With the manual clock reading 1234, the
    // state becomes 16807 × 1234 = 20739838.
    Headless_setManualClock(heap.host, 1);
    Headless_advanceClock(heap.host, 1234);
    Std_srand(0);
    EXPECT_EQ(Std_rand(), (16807 * 1234) & 0x7FFF);
    EXPECT_EQ(heap.instance->randSeed, 16807u * 1234);

    // A clock that reads 0 does not leave the generator stuck at 0.
    Headless_advanceClock(heap.host, -1234);
    // A clock reading of 0 yields the same first draw as seed 1.
    Std_srand(0);
    EXPECT_EQ(Std_rand(), 16807 & 0x7FFF);
    EXPECT_NE(Std_rand(), 0);
    // Seeds beyond the modulus are reduced into it.
    Std_srand(2147483647u + 1);
    EXPECT_EQ(Std_rand(), 16807 & 0x7FFF);
}

TEST_F(NumberRand, EachEngineHasItsOwnSeed)
{
    // After the second heap opens, seeding and drawing act on its engine only. Once it closes and
    // the first host is made current again, the first sequence resumes with its second value.
    Std_srand(1);
    Std_rand();
    TestHeap other{};
    ASSERT_TRUE(TestHeap_open(&other, 1 << 20, 0));
    Std_srand(1);
    EXPECT_EQ(Std_rand(), 16807 & 0x7FFF) << "the other engine starts its own sequence";
    TestHeap_close(&other);
    Headless_setCurrent(heap.host);
    EXPECT_EQ(Std_rand(), 282475249 & 0x7FFF);
}

TEST(NumberRandNoEngine, DrawsFromSeedOne)
{
    // With no engine open, Std_rand draws as if seeded with 1, and Std_srand(5) does not change
    // that.
    EXPECT_EQ(Std_rand(), 16807 & 0x7FFF);
    Std_srand(5);
    EXPECT_EQ(Std_rand(), 16807 & 0x7FFF);
}

// ----------------------------------------------------------------- search

int compareCalls;

// Returns -1, 0 or 1 by comparison rather than by subtraction, which could overflow. Each call is
// counted so the test can bound the work of a search.
int compareInts(const void *key, const void *element)
{
    compareCalls++;
    int a = *static_cast<const int *>(key), b = *static_cast<const int *>(element);
    return (a > b) - (a < b);
}

TEST(NumberBsearch, FindsEveryElementAndNothingElse)
{
    int none = 1;
    compareCalls = 0;
    // An empty table must give null without calling the comparator, even though its base is null.
    EXPECT_EQ(Std_bsearch(&none, nullptr, 0, sizeof(int), compareInts), nullptr);
    EXPECT_EQ(compareCalls, 0);
    // For each size from 1 to 69 the table holds 0, 2, …, 2(n-1). Keys run from -1 to 2n, so odd
    // keys and keys before the first or past the last element must all miss.
    for (size_t n = 1; n < 70; n++) {
        int table[70];
        for (size_t i = 0; i < n; i++)
            table[i] = static_cast<int>(i * 2);
        for (int key = -1; key <= static_cast<int>(2 * n); key++) {
            compareCalls = 0;
            void *hit = Std_bsearch(&key, table, n, sizeof(int), compareInts);
            if (key >= 0 && key % 2 == 0 && key < static_cast<int>(2 * n))
                ASSERT_EQ(hit, &table[key / 2]) << n << " " << key;
            else
                ASSERT_EQ(hit, nullptr) << n << " " << key;
            // Halving 69 elements needs at most 7 probes, since 2^7 = 128. The limit of 8 allows
            // one more comparison but rules out a linear scan of the larger tables.
            ASSERT_LE(compareCalls, 8);
        }
    }
}

// ------------------------------------------------------------- callbacks

TEST(NumberCallbacks, AllocationRoutines)
{
    // base records the heap's use before any allocation, so the final check proves that every
    // block was returned.
    TestHeap heap{};
    ASSERT_TRUE(TestHeap_open(&heap, 1 << 20, 0));
    size_t base = TestHeap_usedBytes();
    void *p = reinterpret_cast<void *>(1);
    size_t got = 99;
    // Mem_allocOut returns 0 on success and reports the block and its size through the
    // out-parameters. p and got start with other values to show that both are written.
    EXPECT_EQ(Mem_allocOut(100, &p, &got), 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(got, 100u);
    memcpy(p, "0123456789", 10);
    // Mem_growCopy replaces *p with a block of the new size, keeping the first bytes. In the next
    // call only 4 of the 400 kept bytes fit.
    EXPECT_EQ(Mem_growCopy(&p, 10, 400), 0);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(Mem_growCopy(&p, 400, 4), 0) << "keep is cut to the new size";
    EXPECT_EQ(memcmp(p, "0123", 4), 0);

    // With one failure armed, the grow returns 1 and leaves p on the old block. The failed
    // allocation sets its outputs to null and 0.
    Mem_failAfter(1);
    void *old = p;
    EXPECT_EQ(Mem_growCopy(&p, 4, 1000), 1);
    EXPECT_EQ(p, old) << "a failed grow keeps the old block";
    Mem_failAfter(1);
    void *q = reinterpret_cast<void *>(1);
    EXPECT_EQ(Mem_allocOut(10, &q, &got), 1);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(got, 0u);
    Mem_failAfter(0);
    Mem_takeOutOfMemory();

    // Mem_freeRet0 returns 0 both for a block and for null.
    EXPECT_EQ(Mem_freeRet0(p), 0);
    EXPECT_EQ(Mem_freeRet0(nullptr), 0);
    EXPECT_EQ(TestHeap_usedBytes(), base);
    TestHeap_close(&heap);
}

TEST(BitsUnitsTest, FloorLog2AndPointLengths)
{
    // Bits_floorLog2 gives the index of the highest set bit and maps 0 to 0, the same as 1.
    // Bits_lowestSetIndex gives 32 for a zero word, one past the last bit index.
    struct {
        uint32_t x, log;
    } logs[] = {{0, 0},           {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {0x80000000u, 31},
                {0xFFFFFFFFu, 31}};
    for (auto c : logs)
        EXPECT_EQ(Bits_floorLog2(c.x), c.log) << c.x;
    struct {
        uint32_t word, index;
    } lowest[] = {{0, 32}, {1, 0}, {6, 1}, {0x8000, 15}, {0x80000000u, 31}, {0xFFFFFFFFu, 0}};
    for (auto c : lowest)
        EXPECT_EQ(Bits_lowestSetIndex(c.word), c.index) << c.word;
    // 72 points equal 65536 length units, so one point is 65536 / 72 = 910.2 units.
    EXPECT_EQ(Units_pointsToLength(72), 65536);
    EXPECT_EQ(Units_pointsToLength(0), 0);
    EXPECT_EQ(Units_pointsToLength(1), 910); // 910.2
    EXPECT_EQ(Units_lengthToPoints(65536), 72);
    EXPECT_EQ(Units_lengthToPoints(0), 0);
    // Negative sizes round like positive ones.
    EXPECT_EQ(Units_pointsToLength(-72), -65536);
    // The round trip below requires rounding to nearest rather than truncation: 1 point becomes
    // 910 units, and 910 × 72 / 65536 = 0.9998 must read back as 1. For 1000000 points the product
    // 65536000000 exceeds 32 bits, yet the result must be 910222222.
    EXPECT_EQ(Units_lengthToPoints(-65536), -72);
    // Whole points survive the round trip.
    for (int32_t p = -2000; p <= 2000; p++)
        EXPECT_EQ(Units_lengthToPoints(Units_pointsToLength(p)), p) << p;
    // Large values do not overflow on the way.
    EXPECT_EQ(Units_pointsToLength(1000000), 910222222);
}

} // namespace
