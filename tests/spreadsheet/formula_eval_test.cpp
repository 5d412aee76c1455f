// The formula evaluator over hand-built token strings and a sheet held in
// the test: operators, functions, IF through attribute tokens, SUMIF and
// COUNTIF, error cells, result formats, bad tokens and memory failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/host/hostservices.h"
#include "core/context/context.h"
#include "core/time/date.h"
#include "host/headless/headless.h"
#include "spreadsheet/formula/funcnames.h"
#include "spreadsheet/formula/eval.h"
#include "tests/spreadsheet/formula_support.h"
#include "tests/support/heap_fixture.h"

using namespace ftok;

namespace {

TEST(FormulaArgToDouble, EveryKind)
{
    Excel_Value v{};
    v.kind = Excel_kindInteger;
    v.u.i = -7;
    EXPECT_EQ(Excel_Func_argToDouble(&v), -7.0);
    v.kind = Excel_kindNumber;
    v.u.d = 2.5;
    EXPECT_EQ(Excel_Func_argToDouble(&v), 2.5);
    v.kind = Excel_kindBoolean;
    v.u.b = 1;
    EXPECT_EQ(Excel_Func_argToDouble(&v), 1.0);
    v.u.b = 0;
    EXPECT_EQ(Excel_Func_argToDouble(&v), 0.0);
    v.kind = Excel_kindText;
    v.u.text = const_cast<char16_t *>(u"12");
    EXPECT_EQ(Excel_Func_argToDouble(&v), 0.0);
    v.kind = Excel_kindEmpty;
    EXPECT_EQ(Excel_Func_argToDouble(&v), 0.0);
    v.kind = Excel_kindGuess;
    v.u.d = 0.1;
    EXPECT_EQ(Excel_Func_argToDouble(&v), 0.0) << "only integers, numbers and booleans count";
}

class FormulaEval : public LeakCheckedContextTest<> {
  protected:
    FakeSheet sheet;
    Excel_FormulaContext fctx{};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LeakCheckedContextTest::SetUp());
        ASSERT_EQ(FuncNames_init(ctx), 0);
        baseline = TestHeap_usedBytes();
    }
    void TearDown() override
    {
        FuncNames_free(ctx);
        baseline = TestHeap_usedBytes();
        LeakCheckedContextTest::TearDown();
    }

    // Starts an evaluation of tokens over the test's sheet, the next-cell
    // query left as the evaluator sets it.
    void start(const std::string &tokens)
    {
        Excel_Formula_evalInit(ctx, &fctx, reinterpret_cast<const uint8_t *>(tokens.data()),
                               tokens.size(), nullptr);
        fctx.readCell = FakeSheet::read;
        fctx.readData = &sheet;
    }
    // The same, the sheet's held cells walked through its next-cell query
    // when held is set and every position read when it is not.
    void start(const std::string &tokens, bool held)
    {
        start(tokens);
        fctx.nextCell = held ? FakeSheet::next : nullptr;
        fctx.nextData = &sheet;
    }

    // Evaluates tokens against the test's sheet; a text result is copied
    // out and freed.
    int eval(const std::string &tokens, Excel_Value *out, std::u16string *text = nullptr)
    {
        start(tokens);
        int err = Excel_Formula_eval(&fctx, out);
        if (out->kind == Excel_kindText) {
            if (text)
                *text = out->u.text;
            Mem_free(out->u.text);
            out->u.text = nullptr;
        }
        return err;
    }

    double asNumber(const std::string &tokens)
    {
        Excel_Value v{};
        EXPECT_EQ(eval(tokens, &v), 0);
        EXPECT_TRUE(v.kind == Excel_kindNumber || v.kind == Excel_kindInteger) << "kind " << v.kind;
        return Excel_Func_argToDouble(&v);
    }

    int asBool(const std::string &tokens)
    {
        Excel_Value v{};
        EXPECT_EQ(eval(tokens, &v), 0);
        EXPECT_EQ(v.kind, uint32_t(Excel_kindBoolean));
        return int(v.u.b);
    }

    int asError(const std::string &tokens)
    {
        Excel_Value v{};
        v.kind = Excel_kindText;
        v.u.text = reinterpret_cast<char16_t *>(1);
        int err = eval(tokens, &v);
        if (v.kind == Excel_kindText) {
            EXPECT_EQ(v.u.text, nullptr) << "a failed evaluation hands back no text";
        }
        return err;
    }
};

TEST_F(FormulaEval, ArithmeticOperators)
{
    struct Case {
        std::string tokens;
        double value;
    } cases[] = {
        {integer(1) + integer(2) + opAdd, 3},
        {integer(5) + integer(7) + opSub, -2},
        {num(1.5) + integer(4) + opMul, 6},
        {integer(7) + integer(2) + opDiv, 3.5},
        {integer(2) + integer(10) + opPow, 1024},
        {integer(2) + integer(3) + opPow + integer(2) + opPow, 64}, // left to right
        {integer(2) + opUminus + integer(2) + opPow, 4},            // unary minus binds first
        {integer(3) + opUminus, -3},
        {integer(50) + opPercent, 0.5},
        {integer(3) + opUplus + opParen, 3},
        {boolean(true) + integer(1) + opAdd, 2},
        {boolean(true) + opUminus, -1},
        {opMissing + integer(1) + opAdd, 1},
        {integer(1) + integer(2) + opAdd + opParen + integer(3) + opMul, 9},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(asNumber(c.tokens), c.value) << "case " << (&c - cases);
}

TEST_F(FormulaEval, ComparisonsIgnoreCaseAndOrderKinds)
{
    sheet.text(0, 0, u"abc");
    sheet.text(1, 0, u"ABC");
    struct Case {
        std::string tokens;
        int value;
    } cases[] = {
        {integer(1) + integer(2) + opLt, 1},
        {integer(2) + integer(2) + opLe, 1},
        {integer(2) + num(2.0) + opEq, 1},
        {integer(3) + integer(2) + opGt, 1},
        {integer(2) + integer(3) + opGe, 0},
        {integer(1) + integer(2) + opNe, 1},
        {str("a") + str("B") + opLt, 1}, // case-insensitive: a before B
        {str("b") + str("A") + opLt, 0},
        {ref(0, 0) + ref(1, 0) + opEq, 1}, // abc = ABC
        {wstr(u"ABC") + str("abc") + opNe, 0},
        {boolean(true) + num(1e300) + opGt, 1},  // booleans above numbers
        {boolean(false) + str("zzz") + opGt, 1}, // and above text
        {integer(1) + str("a") + opLt, 1},       // numbers below text
        {str("a") + integer(1) + opLt, 0},
        {boolean(true) + integer(1) + opEq, 0}, // kinds differ: never equal
        {ref(5, 5) + str("") + opEq, 1},        // an empty cell equals an empty text
        {ref(5, 5) + integer(0) + opEq, 0},     // but not the number 0
        {ref(5, 5) + num(-1) + opLt, 1},        // and orders below every number
        {boolean(true) + boolean(false) + opGt, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(asBool(c.tokens), c.value) << "case " << (&c - cases);
}

TEST_F(FormulaEval, NumberFunctions)
{
    struct Case {
        std::string tokens;
        double value;
    } cases[] = {
        {integer(16) + func(20), 4},                // SQRT
        {num(M_E) + func(22), 1},                   // LN
        {integer(1000) + func(23), 3},              // LOG10
        {num(-3.5) + func(24), 3.5},                // ABS
        {num(-2.5) + func(25), -3},                 // INT
        {num(2.345) + integer(2) + func(27), 2.35}, // ROUND
        {num(-2.5) + integer(0) + func(27), -3},
        {num(1234.5) + integer(2) + opUminus + func(27), 1200},
        {num(2.5) + num(0.9) + func(27), 3},                // digits truncated
        {integer(1) + opUminus + integer(3) + func(39), 2}, // MOD(-1,3)
        {integer(5) + integer(3) + opUminus + func(39), -1},
        {num(5.5) + integer(2) + func(39), 1.5},
        {num(2.789) + integer(1) + funcVar(2, 197), 2.7}, // TRUNC
        {num(-2.7) + funcVar(1, 197), -2},
        {integer(8) + integer(2) + funcVar(2, 109), 3}, // LOG
        {integer(100) + funcVar(1, 109), 2},
        {integer(2) + num(0.5) + func(337), std::sqrt(2.0)}, // POWER
        {integer(1) + integer(2) + integer(3) + funcVar(3, 4), 6},
        {integer(2) + integer(3) + funcVar(2, 183), 6}, // PRODUCT
        {integer(1) + integer(2) + integer(6) + funcVar(3, 5), 3},
        {integer(1) + integer(9) + integer(6) + funcVar(3, 6), 1},
        {integer(1) + integer(9) + integer(6) + funcVar(3, 7), 9},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(asNumber(c.tokens), c.value, 1e-12) << "case " << (&c - cases);
}

TEST_F(FormulaEval, Errors)
{
    struct Case {
        std::string tokens;
        int code;
    } cases[] = {
        {integer(1) + integer(0) + opDiv, Res_formulaDivideByZero},
        {integer(5) + integer(0) + func(39), Res_formulaDivideByZero}, // MOD(5,0)
        {integer(1) + opUminus + func(20), Res_formulaNumber},         // SQRT(-1)
        {integer(0) + func(22), Res_formulaNumber},                    // LN(0)
        {integer(0) + func(23), Res_formulaBadArgument},               // LOG10(0)
        {str("abc") + integer(1) + opAdd, Res_formulaBadArgument},
        {str("abc") + func(24), Res_formulaBadArgument},                 // ABS("abc")
        {str("x") + func(38), Res_formulaBadArgument},                   // NOT("x")
        {integer(0) + integer(1) + opUminus + opPow, Res_formulaNumber}, // 0^-1 is no number
        {num(1e300) + num(1e300) + opMul, Res_formulaNumber},            // overflow
        {integer(1) + integer(2) + integer(3) + funcVar(3, 39),
         Res_formulaBadArgument},                                      // MOD with 3
        {integer(1) + integer(30) + func(27), Res_formulaBadArgument}, // ROUND digits beyond 20
        {str("a") + str("b") + opConcat, Res_formulaBadToken},         // "&" has no handler
        {integer(1) + opAdd, Res_formulaBadArgument},                  // stack underflow
        {opUminus, Res_formulaBadArgument},
        {ref(0, 0) + b(0x2A) + w(0) + w(0) + opAdd, Res_formulaBadReference}, // ptgRefErr
        {b(0x2B) + std::string(8, '\0'), Res_formulaBadReference},            // ptgAreaErr
        {b(0x1C) + b(7), Res_formulaBadToken}, // ptgErr has no handler
        {b(0x80), Res_formulaBadToken},
        {integer(1).substr(0, 2), Res_formulaBadToken}, // overruns the string
        {str("abc").substr(0, 5), Res_formulaBadToken},
        {b(0x1F) + std::string(8, '\xFF'), Res_formulaBadToken},  // a NaN number token
        {integer(1) + attr(0x04, 0) + w(0), Res_formulaBadToken}, // choose
        {integer(1) + attr(0x00, 0), Res_formulaBadToken},
        {integer(1) + funcVar(1, 0x8000 | 4), Res_formulaBadToken}, // command bit
        {integer(1) + func(200), Res_formulaBadToken},              // no fixed count
        {integer(0) + attr(0x02, 100), Res_formulaBadToken},        // if jumps past the end
        {integer(1) + attr(0x08, 100), Res_formulaBadToken},
        {b(0x2C) + w(0) + w(0), Res_formulaBadToken},          // ptgRefN in a cell formula
        {b(0x39) + std::string(6, '\0'), Res_formulaBadToken}, // ptgNameX
    };
    for (const Case &c : cases)
        EXPECT_EQ(asError(c.tokens), c.code) << "case " << (&c - cases);
}

// A failed evaluation still hands back the last value it pushed, but
// never a text: every text it made is freed (the fixture checks the heap).
TEST_F(FormulaEval, FailedEvaluationKeepsTheLastValuePushed)
{
    sheet.text(0, 0, u"cell");
    struct Case {
        std::string tokens;
        int code;
        uint32_t kind;
        double value;
    } cases[] = {
        {integer(7) + b(0x2A) + w(0) + w(0), Res_formulaBadReference, Excel_kindInteger, 7},
        {integer(1) + integer(0) + opDiv, Res_formulaDivideByZero, Excel_kindInteger, 0},
        {num(2.5) + integer(1) + attr(0x04, 0) + w(0), Res_formulaBadToken, Excel_kindInteger, 1},
        {boolean(true) + b(0x80), Res_formulaBadToken, Excel_kindBoolean, 1},
        {str("made") + b(0x2A) + w(0) + w(0), Res_formulaBadReference, Excel_kindText, 0},
        {ref(0, 0) + b(0x80), Res_formulaBadToken, Excel_kindText, 0},
        {b(0x80), Res_formulaBadToken, Excel_kindEmpty, 0},
    };
    for (const Case &c : cases) {
        Excel_Value v{};
        v.kind = Excel_kindEmpty;
        start(c.tokens);
        EXPECT_EQ(Excel_Formula_eval(&fctx, &v), c.code) << "case " << (&c - cases);
        EXPECT_EQ(v.kind, c.kind) << "case " << (&c - cases);
        if (c.kind == Excel_kindText) {
            EXPECT_EQ(v.u.text, nullptr) << "case " << (&c - cases);
        } else {
            EXPECT_EQ(Excel_Func_argToDouble(&v), c.value) << "case " << (&c - cases);
        }
    }
}

TEST_F(FormulaEval, DeliberateResults)
{
    sheet.text(0, 0, u"one");
    sheet.text(1, 0, u"two");
    // AND over text only counts no argument: TRUE. PRODUCT over text: 0.
    EXPECT_EQ(asBool(area(0, 0, 1, 0) + funcVar(1, 36)), 1);
    EXPECT_EQ(asNumber(area(0, 0, 1, 0) + funcVar(1, 183)), 0.0);
    EXPECT_EQ(asBool(area(0, 0, 1, 0) + funcVar(1, 37)), 0); // OR
    // SUM skips booleans and texts.
    EXPECT_EQ(asNumber(integer(1) + boolean(true) + str("5") + funcVar(3, 4)), 1.0);
    // AND, OR and NOT over numbers and booleans.
    EXPECT_EQ(asBool(integer(1) + boolean(false) + funcVar(2, 36)), 0);
    EXPECT_EQ(asBool(num(1e-17) + funcVar(1, 37)), 0) << "below the epsilon counts as false";
    EXPECT_EQ(asBool(num(0.5) + func(38)), 0);
    EXPECT_EQ(asBool(func(34)), 1);
    EXPECT_EQ(asBool(func(35)), 0);
}

TEST_F(FormulaEval, UnimplementedFunctionGivesOneAndIsCounted)
{
    EXPECT_EQ(asNumber(integer(1) + func(15)), 1.0); // SIN
    EXPECT_EQ(fctx.unsupported, 1u);
    EXPECT_EQ(fctx.funcCount, 1u);
    EXPECT_EQ(fctx.funcIds[0], 15u);
    // Twice in one formula, and an id beyond the table.
    EXPECT_EQ(asNumber(integer(1) + func(15) + integer(2) + funcVar(1, 400) + opAdd), 2.0);
    EXPECT_EQ(fctx.unsupported, 2u);
}

TEST_F(FormulaEval, RecordsAtMostThirtyFunctions)
{
    std::string t = integer(1);
    for (int i = 0; i < 40; i++)
        t += func(24); // ABS
    EXPECT_EQ(asNumber(t), 1.0);
    EXPECT_EQ(fctx.funcCount, 30u);
}

TEST_F(FormulaEval, AreasPushEveryExistingCell)
{
    for (uint32_t r = 0; r < 1000; r++)
        sheet.integer(r, 1, int32_t(r + 1));
    sheet.text(3, 1, u"skip");
    EXPECT_EQ(asNumber(area(0, 1, 999, 1) + funcVar(1, 4)), 500500.0 - 4.0);
    // Two areas and a value: each cell is an argument of its own.
    EXPECT_EQ(asNumber(area(0, 1, 2, 1) + integer(10) + area(9, 1, 9, 1) + funcVar(3, 4)),
              1 + 2 + 3 + 10 + 10);
    // Backwards area, and one with no cell at all (one empty value).
    EXPECT_EQ(asNumber(area(2, 1, 0, 1) + funcVar(1, 4)), 6.0);
    EXPECT_EQ(asNumber(area(0, 7, 50, 9) + funcVar(1, 4)), 0.0);
    EXPECT_EQ(asNumber(area(0, 7, 50, 9) + funcVar(1, 5)), 0.0);
    // An area value where one value is needed.
    EXPECT_EQ(asError(area(0, 1, 2, 1) + opUminus), Res_formulaBadArgument);
    EXPECT_EQ(asError(area(0, 1, 2, 1) + integer(1) + opAdd), Res_formulaBadArgument);
    // The sum attribute sums the area on the stack.
    EXPECT_EQ(asNumber(area(0, 1, 4, 1) + attr(0x10, 0)), 1 + 2 + 3 + 5.0);
}

TEST_F(FormulaEval, IfThroughAttributes)
{
    sheet.integer(0, 0, 1);
    struct Case {
        std::string tokens;
        double value;
    } cases[] = {
        {ifThen(ref(0, 0) + integer(0) + opGt, integer(10), integer(20)), 10},
        {ifThen(ref(0, 0) + integer(0) + opLt, integer(10), integer(20)), 20},
        {ifThen(integer(0), integer(1), integer(2)) + integer(1) + opAdd, 3},
        {ifThen(ref(0, 0), ifThen(integer(0), integer(1), integer(2)), integer(3)), 2},
        {ifThen(num(0.0), integer(1), ifThen(boolean(true), integer(7), integer(8))), 7},
        {ifThen(ref(0, 0), area(0, 0, 2, 0) + funcVar(1, 4), integer(0)), 1},
        {attr(0x40, 0) + ifThen(attr(0x01, 0) + integer(1), integer(5), integer(6)),
         5}, // space, volatile
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(asNumber(c.tokens), c.value) << "case " << (&c - cases);
    EXPECT_EQ(fctx.format, 0) << "IF gives the General format";
    // No false branch: FALSE.
    EXPECT_EQ(asBool(ifThen(integer(0), integer(1), "")), 0);
    EXPECT_EQ(asNumber(ifThen(integer(2), integer(1), "")), 1.0);
    // A text condition is refused; the text results come back.
    EXPECT_EQ(asError(ifThen(str("x"), integer(1), integer(2))), Res_formulaBadArgument);
    Excel_Value v{};
    std::u16string text;
    ASSERT_EQ(eval(ifThen(integer(1), str("pos"), str("neg")), &v, &text), 0);
    EXPECT_EQ(v.kind, uint32_t(Excel_kindText));
    EXPECT_EQ(text, u"pos");
    ASSERT_EQ(eval(ifThen(integer(0), str("pos"), wstr(u"n\u00e9g")), &v, &text), 0);
    EXPECT_EQ(text, u"n\u00e9g");
}

TEST_F(FormulaEval, CountIfAndSumIf)
{
    sheet.integer(0, 0, 1);
    sheet.integer(1, 0, 2);
    sheet.number(2, 0, 3);
    sheet.text(3, 0, u"ABC");
    sheet.text(4, 0, u"aBc");
    sheet.boolean(5, 0, true);
    sheet.number(7, 0, -1.5);
    for (uint32_t r = 0; r < 3; r++)
        sheet.integer(r, 2, int32_t(100 * (r + 1)));
    std::string range = area(0, 0, 9, 0);
    auto countIf = [&](const std::string &crit) {
        Excel_Value v{};
        EXPECT_EQ(eval(range + crit + func(346), &v), 0);
        EXPECT_EQ(v.kind, uint32_t(Excel_kindInteger)) << "COUNTIF counts in an integer";
        return v.u.i;
    };
    EXPECT_EQ(countIf(str(">=2")), 2);
    EXPECT_EQ(countIf(str("abc")), 2);
    EXPECT_EQ(countIf(str("=abc")), 2);
    EXPECT_EQ(countIf(integer(2)), 1);
    EXPECT_EQ(countIf(str("2")), 1);
    EXPECT_EQ(countIf(str(" 3")), 1);
    EXPECT_EQ(countIf(str("<2.5")), 3);
    EXPECT_EQ(countIf(str("<>2")), 6) << "other kinds take part in <>";
    EXPECT_EQ(countIf(str(">1e0")), 2);
    EXPECT_EQ(countIf(boolean(true)), 2) << "TRUE and the number 1";
    EXPECT_EQ(countIf(str("true")), 2) << "the workbook's truth words";
    EXPECT_EQ(countIf(integer(1)), 2);
    EXPECT_EQ(countIf(str("<ABD")), 2);
    EXPECT_EQ(countIf(str("1 2")), 0) << "inner spaces that do not convert: text";
    EXPECT_EQ(fctx.format, 0);
    Excel_Value v{};
    ASSERT_EQ(eval(range + str(">=2") + funcVar(2, 345), &v), 0);
    EXPECT_EQ(v.kind, uint32_t(Excel_kindNumber));
    EXPECT_DOUBLE_EQ(v.u.d, 5.0);
    ASSERT_EQ(eval(area(0, 0, 2, 0) + str(">1") + area(0, 2, 2, 2) + funcVar(3, 345), &v), 0);
    EXPECT_DOUBLE_EQ(v.u.d, 500.0);
    EXPECT_EQ(asError(integer(1) + str(">1") + funcVar(2, 345)), Res_formulaBadArgument)
        << "SUMIF needs a range";
    EXPECT_EQ(asError(range + funcVar(1, 345)), Res_formulaBadArgument);
}

TEST_F(FormulaEval, CriteriaRangesOfOneCell)
{
    // A1:A3 hold 1, 2, 3; C1:C4 hold 100, 200, 300, 400.
    for (uint32_t r = 0; r < 3; r++)
        sheet.integer(r, 0, int32_t(r + 1));
    for (uint32_t r = 0; r < 4; r++)
        sheet.integer(r, 2, int32_t(100 * (r + 1)));
    const std::string gt1 = str(">1");
    struct Case {
        const char *what;
        std::string tokens;
        double value;
    } cases[] = {
        {"SUMIF(A2,\">1\")", ref(1, 0, 0x24) + gt1 + funcVar(2, 345), 2},
        {"SUMIF(A1,\">1\")", ref(0, 0, 0x24) + gt1 + funcVar(2, 345), 0},
        {"SUMIF(A2,\">1\",C2)", ref(1, 0, 0x24) + gt1 + ref(1, 2, 0x24) + funcVar(3, 345), 200},
        {"a single cell of an empty range", ref(5, 0, 0x24) + str("") + funcVar(2, 345), 0},
        // A sum range of another size starts at its own top-left cell and
        // reaches as far as the range does.
        {"SUMIF(A1:A3,\">1\",C1)", area(0, 0, 2, 0) + gt1 + ref(0, 2, 0x24) + funcVar(3, 345), 500},
        {"SUMIF(A1:A3,\">1\",C1:C2)", area(0, 0, 2, 0) + gt1 + area(0, 2, 1, 2) + funcVar(3, 345),
         500},
        {"SUMIF(A2:A3,\">1\",C1:C4)", area(1, 0, 2, 0) + gt1 + area(0, 2, 3, 2) + funcVar(3, 345),
         300},
        {"COUNTIF(A2,2)", ref(1, 0, 0x24) + integer(2) + func(346), 1},
        {"COUNTIF(A2,\"<2\")", ref(1, 0, 0x24) + str("<2") + func(346), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(asNumber(c.tokens), c.value) << c.what;
    // A value is no range, however it was reached.
    EXPECT_EQ(asError(integer(2) + gt1 + funcVar(2, 345)), Res_formulaBadArgument);
    EXPECT_EQ(asError(ref(1, 0, 0x24) + integer(0) + opAdd + gt1 + funcVar(2, 345)),
              Res_formulaBadArgument);
    EXPECT_EQ(asError(area(0, 0, 2, 0) + gt1 + integer(5) + funcVar(3, 345)),
              Res_formulaBadArgument);
    // An error where a matching cell's addend lies stops the sum.
    sheet.error(2, 4, 0x07);
    EXPECT_EQ(asError(ref(2, 0, 0x24) + gt1 + ref(2, 4, 0x24) + funcVar(3, 345)),
              Res_formulaDivideByZero);
    EXPECT_EQ(asError(area(1, 0, 2, 0) + gt1 + ref(1, 4, 0x24) + funcVar(3, 345)),
              Res_formulaDivideByZero);
}

TEST_F(FormulaEval, ErrorCellsStopWithTheirCodes)
{
    struct Case {
        uint8_t code;
        int result;
    } cases[] = {
        {0x00, Res_formulaNull},         {0x07, Res_formulaDivideByZero},
        {0x0F, Res_formulaBadArgument},  {0x17, Res_formulaBadReference},
        {0x1D, Res_formulaBadToken},     {0x24, Res_formulaNumber},
        {0x2A, Res_formulaNotAvailable}, {0x99, Res_formulaBadArgument},
    };
    for (const Case &c : cases) {
        sheet.error(2, 2, c.code, 14);
        EXPECT_EQ(asError(ref(2, 2) + integer(1) + opAdd), c.result) << int(c.code);
        EXPECT_EQ(fctx.format, 14) << "the error cell's format";
        EXPECT_EQ(asError(area(0, 2, 5, 2) + funcVar(1, 4)), c.result) << int(c.code);
    }
    Excel_FormulaCell bad{};
    bad.type = 9;
    sheet.cells[{4, 4}] = bad;
    EXPECT_EQ(asError(ref(4, 4)), Res_formulaBadArgument);
}

TEST_F(FormulaEval, ResultFormats)
{
    sheet.number(0, 0, 5, 14);
    sheet.number(0, 1, 7, 3);
    Excel_Value v{};
    ASSERT_EQ(eval(ref(0, 0) + ref(0, 1) + opAdd, &v), 0);
    EXPECT_EQ(fctx.format, 14) << "the first referenced cell's format";
    ASSERT_EQ(eval(num(0.1) + integer(100) + integer(200) + funcVar(3, 11), &v), 0);
    EXPECT_EQ(fctx.format, 8); // NPV
    ASSERT_EQ(eval(ref(0, 0) + num(0.05) + integer(10) + integer(100) + funcVar(3, 56) + opAdd, &v),
              0);
    EXPECT_EQ(fctx.format, 8) << "a function's format replaces the cell's";
    ASSERT_EQ(eval(integer(1) + integer(2) + opAdd, &v), 0);
    EXPECT_EQ(fctx.format, -1);
    int64_t before = Date_now(nullptr);
    ASSERT_EQ(eval(func(74), &v), 0);
    int64_t after = Date_now(nullptr);
    EXPECT_EQ(fctx.format, 22);
    ASSERT_EQ(v.kind, uint32_t(Excel_kindNumber));
    EXPECT_GE(v.u.d, double(before / 86400 + 25569));
    EXPECT_LE(v.u.d, double(after / 86400 + 25570));
    struct Fmt {
        uint32_t id;
        int32_t format;
    } formats[] = {{11, 8}, {56, 8}, {57, 8},  {59, 8},  {60, 10}, {62, 10}, {74, 22},
                   {58, 0}, {1, 0},  {345, 0}, {346, 0}, {4, -1},  {368, -1}};
    for (const Fmt &f : formats)
        EXPECT_EQ(Excel_Func_resultFormat(f.id), f.format) << f.id;
}

// NOW is the host's local date and time, whatever time zone the engine
// was told: the serial of the local day plus the local time of day.
TEST_F(FormulaEval, NowIsTheLocalDateAndTime)
{
    EngineInstance *instance = Host_getThreadContext();
    ASSERT_NE(instance, nullptr);
    struct Case {
        int32_t zone; // local time minus UTC, seconds
        int32_t hour, minute, second;
    } cases[] = {{0, 9, 30, 15}, {3600, 0, 30, 0}, {-5 * 3600, 23, 0, 0}, {13 * 3600, 12, 0, 0}};
    for (const Case &c : cases) {
        // 1 March 2026, serial 46082 in the 1900 date system.
        HostLocalTime local = {2026, 3, 1, c.hour, c.minute, c.second, 0, 0};
        Headless_setLocalTime(instance->host, &local);
        Time_setZoneOffset(instance, c.zone);
        Excel_Value v{};
        int err = eval(func(74), &v);
        Time_setZoneOffset(instance, 0);
        Headless_setLocalTime(instance->host, nullptr);
        ASSERT_EQ(err, 0);
        ASSERT_EQ(v.kind, uint32_t(Excel_kindNumber));
        double expected = 46082.0 + double(c.hour * 3600 + c.minute * 60 + c.second) / 86399.0;
        EXPECT_NEAR(v.u.d, expected, 1e-9)
            << "zone " << c.zone << ", " << c.hour << ":" << c.minute;
    }
}

TEST_F(FormulaEval, FinancialFunctionsThroughTheTable)
{
    sheet.integer(0, 0, -1000);
    sheet.integer(1, 0, 300);
    sheet.integer(2, 0, 400);
    sheet.integer(3, 0, 500);
    double irr = asNumber(area(0, 0, 3, 0) + funcVar(1, 62));
    EXPECT_NEAR(irr, 0.0889633947, 1e-9);
    // Two argument entries with a plain number on top: the number is the
    // guess.
    EXPECT_NEAR(asNumber(area(0, 0, 3, 0) + num(0.2) + funcVar(2, 62)), irr, 1e-9);
    EXPECT_NEAR(asNumber(num(0.05) + integer(10) + integer(100) + opUminus + funcVar(3, 56)),
                772.1734929, 1e-6);
    EXPECT_EQ(asError(integer(1) + opUminus + integer(10) + integer(100) + funcVar(3, 56)),
              Res_formulaDivideByZero)
        << "PV at a rate of -1: the number routine's division by zero";
    EXPECT_EQ(asError(area(0, 1, 3, 1) + funcVar(1, 62)), Res_formulaBadArgument)
        << "IRR without cash flows";
}

TEST_F(FormulaEval, TextResultsAndTheTextList)
{
    sheet.text(0, 0, u"cell");
    Excel_Value v{};
    std::u16string text;
    ASSERT_EQ(eval(str("a") + str("b") + ref(0, 0), &v, &text), 0);
    EXPECT_EQ(text, u"cell");
    // A text that is not the result is freed (the fixture checks the heap).
    ASSERT_EQ(eval(ref(0, 0) + str("x") + opEq, &v), 0);
    EXPECT_EQ(v.kind, uint32_t(Excel_kindBoolean));
    // Nothing pushed: empty.
    ASSERT_EQ(eval(opParen, &v), 0);
    EXPECT_EQ(v.kind, uint32_t(Excel_kindEmpty));
    ASSERT_EQ(eval(std::string(), &v), 0);
    EXPECT_EQ(v.kind, uint32_t(Excel_kindEmpty));
    EXPECT_EQ(Excel_Formula_eval(nullptr, &v), Res_missingArgument);
    EXPECT_EQ(Excel_Formula_eval(&fctx, nullptr), Res_missingArgument);
}

// Every allocation of an evaluation fails in turn: each time a clean
// out-of-memory result and no bytes lost.
TEST_F(FormulaEval, OutOfMemoryLoop)
{
    for (uint32_t r = 0; r < 300; r++)
        sheet.integer(r, 0, 1);
    sheet.text(0, 1, u"t");
    sheet.text(1, 1, u"T");
    std::string tokens = area(0, 0, 299, 0) + funcVar(1, 4) + str("a") + str("b") +
                         area(0, 1, 1, 1) + str("t") + func(346) + funcVar(3, 6) + ref(0, 1) +
                         ifThen(integer(1), str("yes"), str("no")) + funcVar(3, 4) +
                         area(0, 0, 2, 0) + area(0, 0, 2, 0) + area(0, 0, 2, 0) + area(0, 0, 2, 0) +
                         funcVar(5, 7);
    Excel_Value v{};
    ASSERT_EQ(eval(tokens, &v), 0);
    ASSERT_DOUBLE_EQ(v.u.d, 2.0);
    for (uint64_t n = 1;; n++) {
        size_t before = TestHeap_usedBytes();
        Mem_failAfter(n);
        int err = eval(tokens, &v);
        bool failed = Mem_failPending() == 0;
        Mem_failAfter(0);
        EXPECT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
        if (!failed) {
            EXPECT_EQ(err, 0);
            break;
        }
        EXPECT_EQ(err, Res_noMemory) << "allocation " << n;
        ASSERT_LT(n, 1000u);
    }
}

TEST(FormulaFuncTable, CallChecksCountsAndMapsRoutineCodes)
{
    Excel_Value args[3]{};
    for (Excel_Value &a : args) {
        a.kind = Excel_kindNumber;
        a.u.d = 2;
    }
    Excel_Value r{};
    Excel_FuncCall call{27, 1, args}; // ROUND with one argument
    EXPECT_EQ(Excel_Func_call(&call, &r), Res_formulaBadArgument);
    call = {27, 3, args};
    EXPECT_EQ(Excel_Func_call(&call, &r), Res_formulaBadArgument);
    call = {15, 1, args}; // SIN: known, not implemented
    EXPECT_EQ(Excel_Func_call(&call, &r), Res_formulaBadToken);
    call = {379, 1, args};
    EXPECT_EQ(Excel_Func_call(&call, &r), Res_formulaBadToken);
    call = {4, 3, args};
    EXPECT_EQ(Excel_Func_call(&call, nullptr), Res_noMemory);
    ASSERT_EQ(Excel_Func_call(&call, &r), 0);
    EXPECT_EQ(r.u.d, 6.0);
    // Num_logBase's domain failure (0x6903) becomes a bad argument.
    args[0].u.d = -1;
    call = {109, 2, args};
    EXPECT_EQ(Excel_Func_call(&call, &r), Res_formulaBadArgument);
    // Argument counts of the table's entries as listed.
    EXPECT_EQ(Excel_Func_table.entry[62].minArgs, 2);
    EXPECT_EQ(Excel_Func_table.entry[60].maxArgs, 6);
    EXPECT_EQ(Excel_Func_table.entry[4].maxArgs, -1);
    EXPECT_EQ(Excel_Func_table.entry[5].fn, Excel_Func_table.entry[5].fn);
    EXPECT_EQ(Excel_Func_table.entry[372].fn, Excel_Func_table.entry[337].fn) << "^ is POWER";
    int implemented = 0;
    for (const Excel_FuncEntry &e : Excel_Func_table.entry)
        implemented += e.fn != nullptr;
    EXPECT_EQ(implemented, 28 + 11);
}

TEST(FormulaFuncTable, FixedArgumentCounts)
{
    struct Case {
        uint32_t id;
        int count; // -1: refused
    } cases[] = {{10, 0},  {74, 0},  {221, 0},  {2, 1},    {15, 1},   {18, 1},
                 {197, 1}, {360, 1}, {14, 2},   {27, 2},   {346, 2},  {353, 2},
                 {31, 3},  {45, 3},  {351, 3},  {119, 4},  {350, 4},  {0, -1},
                 {1, -1},  {4, -1},  {200, -1}, {361, -1}, {378, -1}, {1000, -1}};
    for (const Case &c : cases) {
        uint32_t n = 99;
        int err = Excel_Func_fixedArgCount(c.id, &n);
        if (c.count < 0) {
            EXPECT_EQ(err, Res_formulaBadToken) << c.id;
        } else {
            EXPECT_EQ(err, 0) << c.id;
            EXPECT_EQ(n, uint32_t(c.count)) << c.id;
        }
    }
}

// An area is read where the sheet says its cells are: the same values in
// the same order as reading every position, and an area over the whole
// sheet costs only the cells it holds.
TEST_F(FormulaEval, AreasReadOnlyTheCellsTheSheetHolds)
{
    sheet.integer(0, 0, 1);         // A1
    sheet.text(1, 2, u"x");         // C2
    sheet.number(4, 1, 2.5);        // B5
    sheet.boolean(4, 3, true);      // D5
    sheet.integer(6, 3, -4);        // D7
    sheet.integer(7, 0, 8);         // A8, below the small areas
    sheet.integer(65535, 255, 100); // IV65536
    const std::string gt1 = str(">1");
    struct Case {
        const char *what;
        std::string tokens;
    } cases[] = {
        {"SUM(A1:D7)", area(0, 0, 6, 3) + funcVar(1, 4)},
        {"COUNT(B2:D7)", area(1, 1, 6, 3) + funcVar(1, 0)},
        {"COUNTA(A1:D7)", area(0, 0, 6, 3) + funcVar(1, 169)},
        {"AVERAGE(A1:D7)", area(0, 0, 6, 3) + funcVar(1, 5)},
        {"MIN(C1:D7)", area(0, 2, 6, 3) + funcVar(1, 6)},
        {"SUMIF(A1:D7,\">1\")", area(0, 0, 6, 3) + gt1 + funcVar(2, 345)},
        {"COUNTIF(A1:D7,\"x\")", area(0, 0, 6, 3) + str("x") + funcVar(2, 346)},
        {"SUMIF(A1:A7,\">0\",D1)",
         area(0, 0, 6, 0) + str(">0") + ref(0, 3, 0x24) + funcVar(3, 345)},
        {"SUM(E1:F3), empty", area(0, 4, 2, 5) + funcVar(1, 4)},
        {"SUM(D7:A1), reversed", area(6, 3, 0, 0) + funcVar(1, 4)},
        // Areas written backwards give their cells in their own order,
        // which NPV's discounting shows.
        {"NPV(0.1,D7:A1)", num(0.1) + area(6, 3, 0, 0) + funcVar(2, 11)},
        {"NPV(0.1,A7:D1), rows reversed", num(0.1) + area(6, 0, 0, 3) + funcVar(2, 11)},
        {"NPV(0.1,D1:A7), columns reversed", num(0.1) + area(0, 3, 6, 0) + funcVar(2, 11)},
        {"NPV(0.1,A8:A1)", num(0.1) + area(7, 0, 0, 0) + funcVar(2, 11)},
        {"SUMIF(D7:A1,\">1\",D1)", area(6, 3, 0, 0) + gt1 + ref(0, 3, 0x24) + funcVar(3, 345)},
        {"COUNTIF(D1:A7,\"x\")", area(0, 3, 6, 0) + str("x") + funcVar(2, 346)},
        {"SUM(F3:E1), empty", area(2, 5, 0, 4) + funcVar(1, 4)},
    };
    for (const Case &c : cases) {
        Excel_Value every{}, held{};
        start(c.tokens, false);
        int errEvery = Excel_Formula_eval(&fctx, &every);
        fctx.nextCell = FakeSheet::next;
        int errHeld = Excel_Formula_eval(&fctx, &held);
        EXPECT_EQ(errHeld, errEvery) << c.what;
        EXPECT_EQ(held.kind, every.kind) << c.what;
        EXPECT_EQ(Excel_Func_argToDouble(&held), Excel_Func_argToDouble(&every)) << c.what;
    }
    // The whole sheet: seven cells read, not 16,777,216 positions.
    const std::string whole = area(0, 0, 65535, 255) + funcVar(1, 4);
    start(whole, true);
    sheet.reads = 0;
    Excel_Value sum{};
    ASSERT_EQ(Excel_Formula_eval(&fctx, &sum), 0);
    EXPECT_EQ(Excel_Func_argToDouble(&sum), 1 + 2.5 - 4 + 8 + 100); // booleans in areas do not add
    EXPECT_EQ(sheet.reads, 7u);
    // The whole sheet written backwards costs the same.
    for (const std::string &backwards :
         {area(65535, 255, 0, 0), area(65535, 0, 0, 255), area(0, 255, 65535, 0)}) {
        const std::string tokens = num(0.5) + backwards + funcVar(2, 11);
        start(tokens, true);
        sheet.reads = 0;
        ASSERT_EQ(Excel_Formula_eval(&fctx, &sum), 0);
        EXPECT_EQ(sheet.reads, 7u);
    }
    // The first error cell in a backwards area's order stops it.
    sheet.error(2, 0, 0x07); // A3: #DIV/0!
    sheet.error(5, 1, 0x2A); // B6: #N/A
    for (bool held : {false, true}) {
        const std::string tokens = area(6, 3, 0, 0) + funcVar(1, 4);
        start(tokens, held);
        EXPECT_EQ(Excel_Formula_eval(&fctx, &sum), Res_formulaNotAvailable) << held;
    }
    sheet.erase(2, 0);
    sheet.erase(5, 1);
    // A column: the cells of column A only.
    const std::string column = area(0, 0, 65535, 0) + funcVar(1, 4);
    start(column, true);
    sheet.reads = 0;
    ASSERT_EQ(Excel_Formula_eval(&fctx, &sum), 0);
    EXPECT_EQ(Excel_Func_argToDouble(&sum), 9);
    EXPECT_EQ(sheet.reads, 2u);
}

// The texts an evaluation makes are kept in a list that grows by doubling:
// an area of n text cells costs about n allocations (one copy per cell),
// not one more list copy for every few cells.
TEST_F(FormulaEval, AreaOfTextCellsGrowsItsTextListByDoubling)
{
    const uint32_t n = 3000;
    for (uint32_t r = 0; r < n; r++)
        sheet.text(r, 0, u"x");
    // COUNTIF(A1:A3000, "x") and SUM(A1:A3000).
    const std::string formulas[] = {area(0, 0, n - 1, 0) + str("x") + funcVar(2, 346),
                                    area(0, 0, n - 1, 0) + funcVar(1, 4)};
    for (const std::string &tokens : formulas) {
        Excel_Value v{};
        const uint64_t budget = uint64_t(1) << 40;
        Mem_failAfter(budget);
        int err = eval(tokens, &v);
        uint64_t allocations = budget - Mem_failPending();
        Mem_failAfter(0);
        EXPECT_EQ(err, 0);
        EXPECT_LT(allocations, uint64_t(n) + 100);
    }
}

} // namespace
