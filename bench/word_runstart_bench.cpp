// Word character runs: the run end search asks, at the end of each piece,
// whether the next FC starts a character run. N pages of the character bin
// table and N such questions, as a fast-saved document of many pieces over
// many pages asks them. The time per question should stay flat as N grows
// (goal: the fitted complexity is N log N or better, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "tests/support/test_engine.h"
#include "word/reader/word.h"

namespace {

constexpr size_t heapBytes = size_t(512) << 20;

void BM_ChpxRunStarts(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    WordReader *r = nullptr;
    if (Word_readerNew(&r) != 0) {
        state.SkipWithError("reader");
        return;
    }
    WordBinTable &t = r->chpx;
    t.fcs = static_cast<uint32_t *>(Mem_calloc(n + 1, sizeof(uint32_t)));
    t.fkp = static_cast<uint8_t *>(Mem_calloc(n, Word_fkpBytes));
    if (!t.fcs || !t.fkp) {
        state.SkipWithError("table");
        return;
    }
    t.count = n;
    for (uint32_t i = 0; i <= n; i++)
        t.fcs[i] = 10 * i;
    for (uint32_t i = 0; i < n; i++) {
        // One run a page: from its first FC to the next page's.
        uint8_t *page = t.fkp + size_t(i) * Word_fkpBytes;
        const uint32_t from = 10 * i, to = 10 * i + 10;
        memcpy(page, &from, 4);
        memcpy(page + 4, &to, 4);
        page[Word_fkpBytes - 1] = 1;
    }
    for (auto _ : state) {
        uint32_t starts = 0;
        for (uint32_t q = 0; q < n; q++) {
            uint32_t flag = 0;
            Word_isChpxRunStart(10 * (n - 1 - q) + 10, &flag, r);
            starts += flag;
        }
        benchmark::DoNotOptimize(starts);
        Mem_free(t.runStarts);
        t.runStarts = nullptr;
    }
    state.SetComplexityN(n);
    Word_readerFree(r);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_ChpxRunStarts)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
