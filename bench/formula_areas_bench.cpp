// Formulas over areas, as a workbook's file writes them: the order in which
// a sheet's formulas recalculate (worked out when a workbook opens for
// editing and after every edit), and the evaluation of one area.
//
// NarrowAreas: N formulas down column B, each SUM(A1:A65536) over column A,
// which holds two formulas (one at the top, one at the bottom). Every area
// spans all N rows of formulas but holds only two of them. WideAreas: N
// formulas down column IV, each SUM(A1:IU65536). The time per formula should
// stay flat as N grows (goal: the fitted complexity is N or N log N, never
// N squared); at N = 65,536 the order takes well under a second.
//
// Forwards and Backwards: SUM over the whole sheet, written from A1 to
// IV65536 and from IV65536 back to A1, on a sheet of N cells down column A.
// Both read only the N cells the sheet holds (goal: Backwards within twice
// the time of Forwards at every N; fitted complexity N).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "spreadsheet/formula/eval.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

// ptgArea r0:r1, c0:c1 then ptgFuncVar SUM of one argument.
std::string sumOfArea(uint16_t r0, uint16_t r1, uint8_t c0, uint8_t c1)
{
    std::string t;
    t += '\x25';
    t += char(r0 & 0xFF);
    t += char(r0 >> 8);
    t += char(r1 & 0xFF);
    t += char(r1 >> 8);
    t += char(c0);
    t += '\xC0';
    t += char(c1);
    t += '\xC0';
    t += std::string("\x22\x01\x04\x00", 4);
    return t;
}

void order(benchmark::State &state, uint8_t formulaColumn, uint8_t c0, uint8_t c1)
{
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    const std::string sum = sumOfArea(0, 0xFFFF, c0, c1);
    const std::string one("\x1E\x01\x00", 3); // ptgInt 1
    std::vector<Excel_RecalcCell> cells;
    for (uint32_t r = 0; r < n; r++)
        cells.push_back(
            {r, formulaColumn, reinterpret_cast<const uint8_t *>(sum.data()), sum.size()});
    cells.push_back({0, c0, reinterpret_cast<const uint8_t *>(one.data()), one.size()});
    cells.push_back({n - 1, c1, reinterpret_cast<const uint8_t *>(one.data()), one.size()});
    for (auto _ : state) {
        uint32_t *out = nullptr;
        int rc = Excel_Formula_recalcOrder(cells.data(), uint32_t(cells.size()), &out);
        if (rc != 0)
            state.SkipWithError("order");
        benchmark::DoNotOptimize(out);
        Mem_free(out);
    }
    state.SetComplexityN(state.range(0));
    TestHeap_close(&heap);
}

// A sheet of n integers down column A.
struct ColumnSheet {
    uint32_t n;
};

int readColumn(void *data, uint32_t row, uint32_t column, Excel_FormulaCell *cell)
{
    *cell = Excel_FormulaCell{};
    if (column == 0 && row < static_cast<ColumnSheet *>(data)->n) {
        cell->type = Excel_cellInteger;
        cell->value.integer = int32_t(row);
    }
    return 0;
}

bool nextInColumn(void *data, uint32_t *row, uint32_t *column)
{
    uint32_t n = static_cast<ColumnSheet *>(data)->n;
    uint32_t r = *column == 0 ? *row : *row + 1;
    if (r >= n)
        return false;
    *row = r;
    *column = 0;
    return true;
}

void sumSheet(benchmark::State &state, const std::string &tokens)
{
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    ColumnSheet sheet{uint32_t(state.range(0))};
    for (auto _ : state) {
        Excel_FormulaContext ctx;
        Excel_Formula_evalInit(nullptr, &ctx, reinterpret_cast<const uint8_t *>(tokens.data()),
                               tokens.size(), nullptr);
        ctx.readCell = readColumn;
        ctx.readData = &sheet;
        ctx.nextCell = nextInColumn;
        ctx.nextData = &sheet;
        Excel_Value v{};
        if (Excel_Formula_eval(&ctx, &v) != 0)
            state.SkipWithError("eval");
        benchmark::DoNotOptimize(v);
    }
    state.SetComplexityN(state.range(0));
    TestHeap_close(&heap);
}

void BM_Forwards(benchmark::State &state)
{
    sumSheet(state, sumOfArea(0, 0xFFFF, 0, 0xFF));
}

void BM_Backwards(benchmark::State &state)
{
    sumSheet(state, sumOfArea(0xFFFF, 0, 0xFF, 0));
}

void BM_NarrowAreas(benchmark::State &state)
{
    order(state, 1, 0, 0);
}

void BM_WideAreas(benchmark::State &state)
{
    order(state, 255, 0, 254);
}

} // namespace

BENCHMARK(BM_NarrowAreas)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_WideAreas)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Forwards)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Backwards)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
