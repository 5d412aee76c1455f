// Word writer runs: the property pass adds a character run and a paragraph
// run for each of N paragraphs, each with a few bytes of modifiers, as a
// long document of many short paragraphs gives them. The time per run
// should stay flat as N grows (goal: linear, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "tests/support/test_engine.h"
#include "word/writer/writer.h"

namespace {

constexpr size_t heapBytes = size_t(1) << 30;

void BM_AddRuns(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    static const uint8_t chp[6] = {0x35, 0x08, 0x01, 0x36, 0x08, 0x01};
    static const uint8_t pap[5] = {0x0F, 0x00, 0x16, 0x24, 0x01};
    for (auto _ : state) {
        WordOutRuns chpRuns{}, papRuns{};
        int err = 0;
        for (uint32_t i = 0; i < n && !err; i++) {
            err = WordRuns_add(&chpRuns, 2 * i, 2 * i + 2, chp, sizeof chp);
            if (!err)
                err = WordRuns_add(&papRuns, 2 * i, 2 * i + 2, pap, sizeof pap);
        }
        if (err)
            state.SkipWithError("add");
        WordRuns_free(&chpRuns);
        WordRuns_free(&papRuns);
    }
    state.SetItemsProcessed(state.iterations() * n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_AddRuns)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
