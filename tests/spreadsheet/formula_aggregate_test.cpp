// AVERAGE, MAX and MIN of the formula evaluator: number arguments only,
// the order of equal values, and out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "spreadsheet/formula/aggregate.h"
#include "spreadsheet/formula/eval.h"
#include "tests/support/heap_fixture.h"

namespace {

// The template argument is 1u << 20, that is 1048576. The leak check guards the out-of-memory case
// below, where a failed call must not keep any allocation.
class FormulaAggregate : public LeakCheckedHeapTest<(1u << 20)> {};

Excel_Value integer(int32_t v)
{
    Excel_Value x{};
    x.kind = Excel_kindInteger;
    x.u.i = v;
    return x;
}

Excel_Value number(double v)
{
    Excel_Value x{};
    x.kind = Excel_kindNumber;
    x.u.d = v;
    return x;
}

Excel_Value boolean(uint32_t v)
{
    Excel_Value x{};
    x.kind = Excel_kindBoolean;
    x.u.b = v;
    return x;
}

Excel_Value text(const char16_t *s)
{
    Excel_Value x{};
    x.kind = Excel_kindText;
    x.u.text = const_cast<char16_t *>(s);
    return x;
}

TEST_F(FormulaAggregate, Aggregates)
{
    // Only the integer and number kinds count. The text "12" and the boolean 1 are skipped, so
    // AVERAGE is 6.75 / 4 = 1.6875, MAX is 7.25 and MIN is -3.
    Excel_Value mixed[] = {integer(4), text(u"12"),  number(-1.5),
                           boolean(1), number(7.25), integer(-3)};
    struct {
        Excel_FuncFn fn;
        double want;
    } cases[] = {
        {Excel_Func_average, (4 - 1.5 + 7.25 - 3) / 4},
        {Excel_Func_max, 7.25},
        {Excel_Func_min, -3},
    };
    for (auto &c : cases) {
        // r starts as text so the test can see that the function sets both the kind and the value.
        Excel_Value r = text(u"junk");
        EXPECT_EQ(c.fn(6, mixed, &r), 0);
        EXPECT_EQ(r.kind, Excel_kindNumber);
        EXPECT_DOUBLE_EQ(r.u.d, c.want);
    }

    // Without a number argument the result is 0.0, not an error.
    Excel_Value words[] = {text(u"a"), boolean(1)};
    for (Excel_FuncFn fn : {Excel_Func_average, Excel_Func_max, Excel_Func_min}) {
        Excel_Value r{};
        EXPECT_EQ(fn(2, words, &r), 0);
        EXPECT_EQ(r.kind, Excel_kindNumber);
        EXPECT_EQ(r.u.d, 0.0);
        // An empty argument list gives the same 0.0 as a list with no number in it.
        EXPECT_EQ(fn(0, nullptr, &r), 0) << "no arguments at all";
        EXPECT_EQ(r.u.d, 0.0);
    }

    // A later equal value replaces the one found first: MAX of 0.0 and -0.0
    // is the later -0.0.
    Excel_Value zeros[] = {number(0.0), number(-0.0)};
    // 0.0 and -0.0 compare equal, so only the sign bit shows which of the two the function kept.
    Excel_Value r{};
    ASSERT_EQ(Excel_Func_max(2, zeros, &r), 0);
    EXPECT_TRUE(std::signbit(r.u.d));
    ASSERT_EQ(Excel_Func_min(2, zeros, &r), 0);
    EXPECT_TRUE(std::signbit(r.u.d));
}

TEST_F(FormulaAggregate, OutOfMemoryLeavesTheResult)
{
    Excel_Value args[] = {integer(1), integer(2)};
    for (Excel_FuncFn fn : {Excel_Func_average, Excel_Func_max, Excel_Func_min}) {
        // The result is preset to integer 77 so the test can see that a failing call leaves it
        // untouched.
        Excel_Value r = integer(77);
        Mem_failAfter(1);
        EXPECT_EQ(fn(2, args, &r), Res_noMemory);
        // Allocation failure is switched off before the checks, so that nothing after the call
        // fails.
        Mem_failAfter(0);
        EXPECT_EQ(r.kind, Excel_kindInteger);
        EXPECT_EQ(r.u.i, 77);
    }
    Mem_takeOutOfMemory();
}

// --------------------------------------------------------------- minimum

TEST(DoubleArrayMin, Cases)
{
    const double nan = std::nan("");
    struct Case {
        const char *what;
        std::vector<double> values;
        double expect; // NaN: the result is NaN
    } cases[] = {
        {"mixed", {3.0, -1.5, 2.0}, -1.5},
        {"single", {4.25}, 4.25},
        {"NaN first stays", {nan, 1.0, -2.0}, nan},
        {"NaN later is passed over", {1.0, nan, 0.5}, 0.5},
        {"NaN last is passed over", {1.0, nan}, 1.0},
        {"infinities", {1.0, -INFINITY, INFINITY}, -INFINITY},
    };
    for (const Case &c : cases) {
        // The cases expect a NaN in first place to stay NaN, and a NaN in any later place to be
        // ignored. Any ordered comparison with NaN is false, which fits both expectations.
        double r = Double_arrayMin(c.values.data(), c.values.size());
        if (std::isnan(c.expect))
            EXPECT_TRUE(std::isnan(r)) << c.what;
        else
            EXPECT_EQ(r, c.expect) << c.what;
    }
    // Of equal values the last wins: -0.0 after 0.0.
    const double zeros[2] = {0.0, -0.0};
    // The later -0.0 is expected to win, so an equal value must replace the current minimum.
    EXPECT_TRUE(std::signbit(Double_arrayMin(zeros, 2)));
}

} // namespace
