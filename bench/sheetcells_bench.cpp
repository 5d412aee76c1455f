// Cell entries made one at a time, as entering values or styles cell by
// cell makes them: range(0) new cells in row and column order, each
// followed by a small block that stays (a cell's text, its pending edit),
// so that the cell table cannot simply grow where it lies. The time per
// cell should stay flat as the count grows (goal: the fitted complexity
// is N, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/mem/mem.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void BM_CellsMadeInOrder(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    std::vector<void *> kept(n);
    for (auto _ : state) {
        SheetGrid grid{};
        grid.cellTable = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
        bool ok = grid.cellTable != nullptr;
        for (uint32_t i = 0; ok && i < n; i++) {
            ok = Excel_Sheet_cellCreate(&grid, i / 16, i % 16) != nullptr;
            kept[i] = ok ? Mem_malloc(24) : nullptr;
        }
        if (!ok)
            state.SkipWithError("cells");
        for (uint32_t i = 0; i < n; i++)
            Mem_free(kept[i]);
        if (grid.cellTable)
            Mem_free(grid.cellTable->cells);
        Mem_free(grid.cellTable);
        if (!ok)
            break;
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_CellsMadeInOrder)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
