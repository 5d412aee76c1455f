// The recalculation order of a sheet's formulas: dependencies first,
// circular references found, areas followed, long chains walked without
// recursion; and a changed input recalculated through its dependents in
// that order by a minimal driver of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "spreadsheet/formula/eval.h"
#include "tests/spreadsheet/formula_support.h"
#include "tests/support/heap_fixture.h"

using namespace ftok;

namespace {

double valueAt(FakeSheet &sheet, uint32_t column)
{
    return sheet.cells[std::make_pair(0u, column)].value.number;
}

struct Formula {
    uint32_t row;
    uint32_t column;
    std::string tokens;
};

class FormulaRecalc : public LeakCheckedHeapTest<> {
  protected:
    std::vector<Excel_RecalcCell> cells(const std::vector<Formula> &list)
    {
        std::vector<Excel_RecalcCell> out;
        for (const Formula &f : list)
            out.push_back({f.row, f.column, reinterpret_cast<const uint8_t *>(f.tokens.data()),
                           f.tokens.size()});
        return out;
    }

    // The order as indexes; the error code in err.
    std::vector<uint32_t> order(const std::vector<Formula> &list, int *err)
    {
        std::vector<Excel_RecalcCell> c = cells(list);
        uint32_t *o = nullptr;
        *err = Excel_Formula_recalcOrder(c.data(), uint32_t(c.size()), &o);
        std::vector<uint32_t> out;
        if (o)
            out.assign(o, o + c.size());
        Mem_free(o);
        return out;
    }

    // Position of each formula in the order.
    static std::vector<uint32_t> positions(const std::vector<uint32_t> &order)
    {
        std::vector<uint32_t> at(order.size());
        for (uint32_t i = 0; i < order.size(); i++)
            at[order[i]] = i;
        return at;
    }
};

TEST_F(FormulaRecalc, DependenciesComeFirst)
{
    // A1 = B1 + 1; B1 = SUM(C1:C3); C2 = D1 * 2; E5 = A1 + C2; F1 = 7.
    std::vector<Formula> list = {
        {0, 0, ref(0, 1) + integer(1) + opAdd},
        {0, 1, area(0, 2, 2, 2) + funcVar(1, 4)},
        {1, 2, ref(0, 3) + integer(2) + opMul},
        {4, 4, ref(0, 0) + ref(1, 2) + opAdd},
        {0, 5, integer(7)},
    };
    int err;
    std::vector<uint32_t> o = order(list, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(o.size(), list.size());
    std::vector<uint32_t> at = positions(o);
    EXPECT_LT(at[2], at[1]) << "C2 lies in B1's area";
    EXPECT_LT(at[1], at[0]);
    EXPECT_LT(at[0], at[3]);
    EXPECT_LT(at[2], at[3]);
    std::vector<bool> seen(list.size());
    for (uint32_t i : o)
        seen[i] = true;
    for (bool s : seen)
        EXPECT_TRUE(s) << "every formula placed once";
}

TEST_F(FormulaRecalc, CircularReferences)
{
    int err;
    // Through two formula cells.
    std::vector<uint32_t> o =
        order({{0, 0, ref(0, 1) + integer(1) + opAdd}, {0, 1, ref(0, 0)}}, &err);
    EXPECT_EQ(err, Res_formulaCircular);
    EXPECT_TRUE(o.empty());
    // Onto itself, directly and through an area that holds it.
    order({{3, 3, ref(3, 3)}}, &err);
    EXPECT_EQ(err, Res_formulaCircular);
    order({{4, 0, area(0, 0, 9, 0) + funcVar(1, 4)}}, &err);
    EXPECT_EQ(err, Res_formulaCircular);
    // A reversed area, through a chain of three.
    order({{0, 0, area(5, 2, 0, 2) + funcVar(1, 4)},
           {2, 2, ref(9, 9)},
           {9, 9, ref(0, 0) + integer(1) + opAdd}},
          &err);
    EXPECT_EQ(err, Res_formulaCircular);
    // A diamond is no cycle.
    o = order({{0, 0, ref(1, 0) + ref(2, 0) + opAdd},
               {1, 0, ref(3, 0)},
               {2, 0, ref(3, 0)},
               {3, 0, integer(1)}},
              &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(o.back(), 0u);
    EXPECT_EQ(o.front(), 3u);
}

// The loose order places every formula of a list with circles: the
// formulas on a circle are marked, a formula off the circle that reads one
// comes after it, and a list without circles is ordered as the strict
// order does.
TEST_F(FormulaRecalc, CirclesAreMarkedAndPassedOver)
{
    struct Case {
        const char *name;
        std::vector<Formula> list;
        std::vector<uint8_t> looped;
    } cases[] = {
        {"self", {{3, 3, ref(3, 3)}, {4, 3, ref(3, 3) + integer(1) + opAdd}}, {1, 0}},
        {"pair and a reader",
         {{0, 0, ref(0, 1) + integer(1) + opAdd}, {0, 1, ref(0, 0)}, {5, 0, ref(0, 1)}},
         {1, 1, 0}},
        {"area holding itself", {{4, 0, area(0, 0, 9, 0) + funcVar(1, 4)}}, {1}},
        {"three through an area",
         {{0, 0, area(5, 2, 0, 2) + funcVar(1, 4)},
          {2, 2, ref(9, 9)},
          {9, 9, ref(0, 0) + integer(1) + opAdd},
          {7, 7, integer(3)}},
         {1, 1, 1, 0}},
        {"diamond",
         {{0, 0, ref(1, 0) + ref(2, 0) + opAdd},
          {1, 0, ref(3, 0)},
          {2, 0, ref(3, 0)},
          {3, 0, integer(1)}},
         {0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        std::vector<Excel_RecalcCell> c = cells(k.list);
        std::vector<uint8_t> looped(c.size(), 9);
        uint32_t *o = nullptr;
        uint32_t circular = 9;
        ASSERT_EQ(Excel_Formula_recalcOrderAll(c.data(), uint32_t(c.size()), &o, looped.data(),
                                               &circular),
                  0)
            << k.name;
        ASSERT_NE(o, nullptr) << k.name;
        std::vector<uint32_t> got(o, o + c.size());
        Mem_free(o);
        EXPECT_EQ(looped, k.looped) << k.name;
        bool any = false;
        for (uint8_t l : k.looped)
            any = any || l;
        EXPECT_EQ(circular, any ? 1u : 0u) << k.name;
        std::vector<bool> seen(c.size());
        for (uint32_t i : got)
            seen[i] = true;
        for (bool b : seen)
            EXPECT_TRUE(b) << k.name << ": every formula placed once";
    }
    // A reader of a circle comes after the circle's formulas.
    std::vector<Formula> reader = {
        {5, 0, ref(0, 1)}, {0, 0, ref(0, 1) + integer(1) + opAdd}, {0, 1, ref(0, 0)}};
    std::vector<Excel_RecalcCell> c = cells(reader);
    std::vector<uint8_t> looped(3);
    uint32_t *o = nullptr, circular = 0;
    ASSERT_EQ(Excel_Formula_recalcOrderAll(c.data(), 3, &o, looped.data(), &circular), 0);
    std::vector<uint32_t> at = positions(std::vector<uint32_t>(o, o + 3));
    Mem_free(o);
    EXPECT_GT(at[0], at[2]);
    EXPECT_EQ(Excel_Formula_recalcOrderAll(c.data(), 3, &o, nullptr, &circular),
              Res_missingArgument);
}

TEST_F(FormulaRecalc, OddInput)
{
    int err;
    // A bad token ends that formula's scan; the references before it count.
    std::vector<uint32_t> o = order(
        {{0, 0, ref(1, 0) + b(0x80) + ref(2, 0)}, {1, 0, integer(1)}, {2, 0, ref(0, 0)}}, &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_LT(positions(o)[1], positions(o)[0]);
    // Relative references name no cell; empty and absent token strings.
    o = order({{0, 0, b(0x2C) + w(0) + w(0)}, {1, 0, ""}, {2, 0, ref(0, 0).substr(0, 3)}}, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(o.size(), 3u);
    // Two formulas for one cell: each placed.
    o = order({{0, 0, integer(1)}, {0, 0, integer(2)}, {1, 0, ref(0, 0)}}, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(o.size(), 3u);
    uint32_t *none = reinterpret_cast<uint32_t *>(1);
    EXPECT_EQ(Excel_Formula_recalcOrder(nullptr, 0, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Excel_Formula_recalcOrder(nullptr, 2, &none), Res_missingArgument);
    EXPECT_EQ(Excel_Formula_recalcOrder(nullptr, 0, nullptr), Res_missingArgument);
}

// Areas over long columns of formulas that lie beside them: the walk
// passes over the formulas outside an area's columns without visiting
// them one by one, and still meets every formula inside in sheet order.
// The order is held against a plain depth-first walk written out here.
TEST_F(FormulaRecalc, AreasBesideLongColumnsOfFormulas)
{
    struct Ref {
        uint32_t r0, c0, r1, c1;
    };
    std::vector<Formula> list;
    std::vector<std::vector<Ref>> refs;
    auto add = [&](uint32_t row, uint32_t column, std::vector<Ref> rs) {
        std::string t;
        for (const Ref &x : rs)
            t += area(uint16_t(x.r0), uint8_t(x.c0), uint16_t(x.r1), uint8_t(x.c1)) + funcVar(1, 4);
        if (rs.empty())
            t = integer(1);
        list.push_back({row, column, t});
        refs.push_back(rs);
    };
    const uint32_t n = 600;
    // Column B: each over the whole of column A; column E: each over
    // columns A to C; column A holds three formulas, C two, far apart.
    for (uint32_t r = 0; r < n; r++)
        add(r, 1, {{0, 0, 65535, 0}});
    for (uint32_t r = 0; r < n; r += 7)
        add(r, 4, {{0, 0, 65535, 2}, {r, 3, 65535, 3}});
    add(5, 0, {});
    add(300, 0, {{310, 2, 320, 2}});
    add(n - 1, 0, {});
    add(315, 2, {});
    add(n + 40, 2, {{0, 3, 9, 3}});
    for (uint32_t r = 0; r < 10; r++)
        add(r, 3, {});
    // The plain walk: references in token order, an area's formulas by
    // row, then column, then place in the list.
    std::vector<uint32_t> expected;
    std::vector<int> state(list.size(), 0);
    std::function<void(uint32_t)> visit = [&](uint32_t i) {
        state[i] = 1;
        for (const Ref &x : refs[i]) {
            std::vector<uint32_t> inside;
            for (uint32_t j = 0; j < list.size(); j++)
                if (list[j].row >= x.r0 && list[j].row <= x.r1 && list[j].column >= x.c0 &&
                    list[j].column <= x.c1)
                    inside.push_back(j);
            std::sort(inside.begin(), inside.end(), [&](uint32_t a, uint32_t b) {
                return std::make_tuple(list[a].row, list[a].column, a) <
                       std::make_tuple(list[b].row, list[b].column, b);
            });
            for (uint32_t j : inside)
                if (!state[j])
                    visit(j);
        }
        expected.push_back(i);
    };
    for (uint32_t i = 0; i < list.size(); i++)
        if (!state[i])
            visit(i);
    int err;
    std::vector<uint32_t> o = order(list, &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(o, expected);
    // The last formula of column A closes a circle through column B: found
    // past the run of column B formulas.
    ASSERT_EQ(list[n + n / 7 + 1 + 2].row, n - 1);
    list[n + n / 7 + 1 + 2].tokens = ref(0, 1);
    order(list, &err);
    EXPECT_EQ(err, Res_formulaCircular);
}

// A SUMIF whose sum range is smaller than its criteria range reads the sum
// range resized to the criteria range's shape: a formula in that resized
// area comes first, wherever the SUMIF stands in the list, and a SUMIF
// inside its own resized area is a circle.
TEST_F(FormulaRecalc, SumIfReadsItsResizedSumRange)
{
    const std::string x = str("x");
    const std::string sumIf = funcVar(3, 345);
    const std::string one = integer(1);
    struct Case {
        const char *name;
        std::string tokens; // of the SUMIF formula, at (0, 9)
        uint16_t row;       // of a formula that must come first
        uint8_t column;
    } cases[] = {
        {"one sum cell", area(0, 0, 9, 0) + x + ref(0, 1, 0x24) + sumIf, 4, 1},
        {"last row of the resized area", area(0, 0, 9, 0) + x + ref(0, 1, 0x24) + sumIf, 9, 1},
        {"a shorter sum area", area(0, 0, 9, 0) + x + area(0, 1, 1, 1) + sumIf, 7, 1},
        {"a reversed criteria area", area(9, 0, 0, 0) + x + ref(2, 1, 0x24) + sumIf, 11, 1},
        {"two columns", area(0, 0, 2, 1) + x + ref(0, 3, 0x24) + sumIf, 2, 4},
        {"inside an expression, criterion computed",
         one + area(0, 0, 4, 0) + ref(0, 0) + x + opConcat + opParen + ref(0, 1, 0x24) + sumIf +
             integer(2) + opMul + opAdd,
         3, 1},
        {"after an IF and a function",
         ifThen(ref(0, 0) + one + opGt, one, integer(2)) + area(0, 0, 4, 0) + x + ref(0, 2, 0x24) +
             sumIf + funcVar(2, 4),
         4, 2},
        {"the second of two SUMIFs",
         area(0, 0, 1, 0) + x + ref(0, 1, 0x24) + sumIf + area(0, 0, 5, 0) + x + ref(0, 3, 0x24) +
             sumIf + opAdd,
         5, 3},
    };
    for (const Case &c : cases) {
        // The SUMIF is listed first so that list order would read stale
        // values; the other formula reads a cell no formula holds.
        std::vector<Formula> list = {{0, 9, c.tokens},
                                     {c.row, c.column, ref(300, 0) + one + opAdd}};
        int err;
        std::vector<uint32_t> o = order(list, &err);
        ASSERT_EQ(err, 0) << c.name;
        ASSERT_EQ(o.size(), 2u) << c.name;
        EXPECT_EQ(o[0], 1u) << c.name;
    }
    // The resized area holds the SUMIF itself: a circle; just past its
    // end: none.
    int err;
    order({{9, 1, area(0, 0, 9, 0) + x + ref(0, 1, 0x24) + sumIf}}, &err);
    EXPECT_EQ(err, Res_formulaCircular);
    order({{10, 1, area(0, 0, 9, 0) + x + ref(0, 1, 0x24) + sumIf}}, &err);
    EXPECT_EQ(err, 0);
    // Areas reaching past the last row and column are cut there; a sum
    // range that is no reference of this sheet, a SUMIF without one and a
    // token string cut short add nothing and fail nothing.
    std::vector<uint32_t> o =
        order({{0, 9, area(0, 0, 9, 5) + x + ref(65530, 254, 0x24) + sumIf},
               {65535, 255, one},
               {0, 8, area(0, 0, 9, 0) + x + b(0x3A) + w(0) + w(0) + w(0xC001) + sumIf},
               {0, 7, area(0, 0, 9, 0) + x + funcVar(2, 345)},
               {0, 6, area(0, 0, 9, 0) + x + ref(0, 1, 0x24) + sumIf.substr(0, 2)},
               {0, 5, x + ref(0, 1, 0x24) + sumIf}},
              &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(o.size(), 6u);
    EXPECT_LT(positions(o)[1], positions(o)[0]);
}

// A chain far deeper than any machine stack would allow for recursion.
TEST_F(FormulaRecalc, LongChainNeedsNoRecursion)
{
    const uint32_t n = 60000;
    std::vector<Formula> list;
    for (uint32_t r = 0; r < n; r++)
        list.push_back(
            {r, 0, r + 1 < n ? ref(uint16_t(r + 1), 0) + integer(1) + opAdd : integer(1)});
    int err;
    std::vector<uint32_t> o = order(list, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(o.size(), n);
    for (uint32_t i = 0; i < n; i++)
        ASSERT_EQ(o[i], n - 1 - i);
    list.back().tokens = ref(0, 0);
    order(list, &err);
    EXPECT_EQ(err, Res_formulaCircular);
}

TEST_F(FormulaRecalc, OutOfMemory)
{
    // The SUMIF makes the walk look for the areas it reads.
    std::vector<Formula> list = {
        {0, 0, ref(1, 0)},
        {1, 0, integer(1)},
        {2, 0, area(0, 0, 1, 0) + funcVar(1, 4)},
        {3, 0, area(0, 1, 9, 1) + str("x") + ref(0, 2, 0x24) + funcVar(3, 345)}};
    for (uint64_t n = 1;; n++) {
        Mem_failAfter(n);
        int err;
        std::vector<uint32_t> o = order(list, &err);
        bool failed = Mem_failPending() == 0;
        Mem_failAfter(0);
        if (!failed) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(o.size(), 4u);
            break;
        }
        EXPECT_EQ(err, Res_noMemory);
        ASSERT_LT(n, 20u);
    }
}

// A changed input cell recalculates its dependents in order: the test's
// own minimal driver orders the formulas, evaluates each against the
// sheet and stores the result in its cell.
TEST_F(FormulaRecalc, ChangedInputRecalculatesDependents)
{
    FakeSheet sheet;
    sheet.integer(0, 0, 2); // A1
    // Listed so that list order would read stale values: C1 = B1 * 10,
    // B1 = A1 + 1, D1 = SUM(A1:C1), E1 = IF(D1>50, "big", "small").
    std::vector<Formula> list = {
        {0, 2, ref(0, 1) + integer(10) + opMul},
        {0, 1, ref(0, 0) + integer(1) + opAdd},
        {0, 4, ifThen(ref(0, 3) + integer(50) + opGt, str("big"), str("small"))},
        {0, 3, area(0, 0, 0, 2) + funcVar(1, 4)},
    };
    auto recalc = [&]() {
        int err;
        std::vector<uint32_t> o = order(list, &err);
        ASSERT_EQ(err, 0);
        for (uint32_t i : o) {
            const Formula &f = list[i];
            Excel_FormulaContext fc;
            Excel_Formula_evalInit(nullptr, &fc, reinterpret_cast<const uint8_t *>(f.tokens.data()),
                                   f.tokens.size(), nullptr);
            fc.readCell = FakeSheet::read;
            fc.readData = &sheet;
            Excel_Value v{};
            ASSERT_EQ(Excel_Formula_eval(&fc, &v), 0);
            if (v.kind == Excel_kindText) {
                sheet.text(f.row, f.column, v.u.text);
                Mem_free(v.u.text);
            } else {
                sheet.number(f.row, f.column, Excel_Func_argToDouble(&v));
            }
        }
    };
    recalc();
    EXPECT_EQ(valueAt(sheet, 1), 3.0);
    EXPECT_EQ(valueAt(sheet, 2), 30.0);
    EXPECT_EQ(valueAt(sheet, 3), 35.0);
    EXPECT_EQ((sheet.texts[{0, 4}]), u"small");
    sheet.integer(0, 0, 4);
    recalc();
    EXPECT_EQ(valueAt(sheet, 1), 5.0);
    EXPECT_EQ(valueAt(sheet, 2), 50.0);
    EXPECT_EQ(valueAt(sheet, 3), 59.0);
    EXPECT_EQ((sheet.texts[{0, 4}]), u"big");
}

} // namespace
