// Word list numbers: each numbered paragraph finds the list its override
// names. N overrides, each naming a list of its own, and one paragraph per
// override, as a document of many short lists has. The time per paragraph
// should stay flat as N grows (goal: the fitted complexity is N or
// N log N, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/mem/mem.h"
#include "tests/support/test_engine.h"
#include "word/reader/sprm.h"
#include "word/reader/word.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void BM_WordListNumbers(benchmark::State &state)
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
        TestHeap_close(&heap);
        return;
    }
    r->fib.wIdent = Word_identWord97;
    for (auto _ : state) {
        // Every list is made when its first paragraph names it.
        Word_lfoTableFree(r);
        Word_listTableFree(r);
        r->lfos = static_cast<WordLfo *>(Mem_calloc(n, sizeof(WordLfo)));
        if (!r->lfos) {
            state.SkipWithError("overrides");
            break;
        }
        r->lfoCount = n;
        for (uint32_t i = 0; i < n; i++)
            r->lfos[i].lsid = 1000 + i;
        uint32_t numbered = 0;
        for (uint32_t i = 0; i < n; i++) {
            WordPap pap;
            Word_defaultPap(&pap);
            pap.ilfo = uint16_t(i % 0xFFFF + 1);
            pap.ilvl = 0;
            char16_t *text = nullptr;
            uint32_t length = 0;
            WordChp chp;
            if (Word_listNumberText(&pap, &text, &length, &chp, r) != 0) {
                state.SkipWithError("number");
                break;
            }
            numbered += r->numberedList >= 0 ? 1 : 0;
            Mem_free(text);
        }
        benchmark::DoNotOptimize(numbered);
    }
    Word_readerFree(r);
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_WordListNumbers)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
