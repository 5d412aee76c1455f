// Workbook save: every 3-D reference the writer converts asks for the
// EXTERNSHEET entry of its (book, first sheet, last sheet), appending one
// when none is equal. range(0) distinct entries asked for in turn, then
// each asked for again, as a workbook whose chart series each name sheets
// of their own does (a file controls how many there are, and the writer
// refuses a table too large for its record only after it is made). Goal:
// the time per entry stays flat as they grow (the fitted complexity N or
// N log N, never N squared).
#include <benchmark/benchmark.h>

#include "core/mem/mem.h"
#include "spreadsheet/formula/ptg.h"
#include "tests/support/test_engine.h"

namespace {

void BM_ExternSheetEntries(benchmark::State &state)
{
    TestHeap heap{};
    if (!TestHeap_open(&heap, 256u << 20, 0)) {
        state.SkipWithError("heap");
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        Excel_RefTables tables{};
        uint32_t index = 0;
        for (uint32_t round = 0; round < 2; round++)
            for (uint32_t i = 0; i < n; i++)
                if (Excel_ExternSheet_find(&tables, 0, i, i, &index) != 0 || index != i) {
                    state.SkipWithError("entry not found");
                    break;
                }
        Excel_RefTables_free(&tables);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_ExternSheetEntries)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
