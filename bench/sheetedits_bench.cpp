// Values entered into a sheet one cell at a time through the cell editor,
// each becoming a pending edit of its cell, as typing values or storing
// recalculated results makes them. Every entry finds, replaces or links
// one edit among all that the sheet holds. The time per cell should stay
// flat as the count grows (goal: the fitted complexity is N, never N
// squared) for values entered in row and column order and for values
// entered again. Values entered out of order find their edits' places
// from the keys just before them; what grows with N there is the cell
// table's sorted array, which moves its later entries for each new cell.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/mem/mem.h"
#include "spreadsheet/edit/celledit.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(1) << 30;
constexpr uint32_t columns = 100;

// An empty grid of enough rows of `columns` columns for n cells.
SheetGrid *makeGrid(uint32_t n)
{
    uint32_t rows = n / columns + 1;
    SheetMetrics *m = static_cast<SheetMetrics *>(Mem_calloc(1, sizeof(SheetMetrics)));
    SheetGrid *g = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    if (!m || !g) {
        Mem_free(m);
        Mem_free(g);
        return nullptr;
    }
    m->rowCount = rows;
    m->columnCount = columns;
    m->scale = 256;
    m->rawWidths = static_cast<uint16_t *>(Mem_calloc(columns + 1, sizeof(uint16_t)));
    m->rowPositions = static_cast<uint32_t *>(Mem_calloc(rows + 1, sizeof(uint32_t)));
    m->columnWidths = static_cast<uint32_t *>(Mem_calloc(columns + 1, sizeof(uint32_t)));
    if (!m->rawWidths || !m->rowPositions || !m->columnWidths) {
        Mem_free(m->rawWidths);
        Mem_free(m->rowPositions);
        Mem_free(m->columnWidths);
        Mem_free(m);
        Mem_free(g);
        return nullptr;
    }
    for (uint32_t r = 0; r < rows; r++)
        m->rowPositions[r] = (r + 1) * 255;
    for (uint32_t c = 0; c < columns; c++) {
        m->rawWidths[c] = 8 * 256;
        m->columnWidths[c] = 8 * 256 + 3494;
    }
    if (Excel_gridLayoutCreate(m, g) != 0) {
        Mem_free(m->rawWidths);
        Mem_free(m->rowPositions);
        Mem_free(m->columnWidths);
        Mem_free(m);
        Mem_free(g);
        return nullptr;
    }
    return g;
}

// The cell numbers 0 .. n-1 in a fixed shuffled order.
std::vector<uint32_t> shuffled(uint32_t n)
{
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; i++)
        order[i] = i;
    uint64_t s = 0x2545F4914F6CDD1Dull;
    for (uint32_t i = n; i > 1; i--) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t j = uint32_t((s >> 33) % i);
        std::swap(order[i - 1], order[j]);
    }
    return order;
}

bool enter(EngineContext *context, SheetGrid *grid, uint32_t cell, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(value));
    return Excel_CellEdit_setValue(context, grid, cell / columns, cell % columns, text, 0) == 0;
}

// mode 0: n new cells in order; 1: n new cells out of order; 2: n cells
// entered in order, then entered again out of order (only that is timed).
void run(benchmark::State &state, int mode)
{
    const uint32_t n = uint32_t(state.range(0));
    TestEngine e{};
    if (!TestEngine_open(&e, heapBytes)) {
        state.SkipWithError("engine");
        return;
    }
    std::vector<uint32_t> order = mode == 0 ? std::vector<uint32_t>() : shuffled(n);
    for (auto _ : state) {
        state.PauseTiming();
        SheetGrid *grid = makeGrid(n);
        bool ok = grid != nullptr;
        for (uint32_t i = 0; ok && mode == 2 && i < n; i++)
            ok = enter(e.context, grid, i, i);
        state.ResumeTiming();
        for (uint32_t i = 0; ok && i < n; i++)
            ok = enter(e.context, grid, mode == 0 ? i : order[i], i + 1);
        state.PauseTiming();
        Excel_gridLayoutFree(grid);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("enter");
            break;
        }
    }
    state.SetComplexityN(n);
    TestEngine_close(&e);
}

void BM_ValuesEnteredInOrder(benchmark::State &state)
{
    run(state, 0);
}

void BM_ValuesEnteredOutOfOrder(benchmark::State &state)
{
    run(state, 1);
}

void BM_ValuesEnteredAgain(benchmark::State &state)
{
    run(state, 2);
}

} // namespace

BENCHMARK(BM_ValuesEnteredInOrder)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ValuesEnteredOutOfOrder)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ValuesEnteredAgain)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
