// Update-rectangle lists of many rectangles: the highlight of a selection
// or a search over a page of N small text runs adds one rectangle per run
// (lines of runs side by side, as a page of many short spans lays out) and
// turns the list into one outline. Goal: the time per rectangle stays flat
// as N grows (adding goes to the tail without a walk along the list, and
// the rectangles lying inside others are found by a sweep, not by testing
// every pair): a list of 100,000 runs well under a second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "graphics/path.h"
#include "graphics/rectlist.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

void BM_RectListHighlight(benchmark::State &state)
{
    const int32_t n = int32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, size_t(512) << 20, 0)) {
        state.SkipWithError("heap");
        return;
    }
    for (auto _ : state) {
        RectList *list = nullptr;
        int err = RectList_create(&list);
        // Twenty runs a line, of uneven widths, lines touching.
        for (int32_t i = 0; i < n && !err; i++) {
            int32_t line = i / 20, x = (i % 20) * 0x50000 + (i * 7919 % 13) * 0x1000;
            err = RectList_add(list, uint32_t(i), x, line * 0xC0000, x + 0x48000,
                               (line + 1) * 0xC0000);
        }
        Path *path = nullptr;
        if (!err)
            err = RectList_toPath(list, &path);
        if (err)
            state.SkipWithError("list");
        Path_destroy(path);
        RectList_destroy(&list);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_RectListHighlight)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
