// Word section properties in a fast-saved (complex) document: every
// section reads the property modifier of the piece that holds its last
// character. N sections over N pieces, each section's properties read once,
// as the section builder does. The time per section should stay flat as N
// grows (goal: the fitted complexity is N log N or better, never N
// squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "tests/support/test_engine.h"
#include "word/reader/word.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void BM_SectionPropsOverManyPieces(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    auto *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    WordReader *r = nullptr;
    if (Word_readerNew(&r) != 0) {
        state.SkipWithError("reader");
        return;
    }
    r->ctx = ctx;
    r->fib.wIdent = Word_identWord97;
    r->fib.flags = 4; // fComplex
    r->fib.ccpText = 2 * n;
    r->hasClx = 1;
    r->pieceCount = n;
    r->pieceCps = static_cast<uint32_t *>(Mem_calloc(n + 1, sizeof(uint32_t)));
    r->pieces = static_cast<WordPcd *>(Mem_calloc(n, sizeof(WordPcd)));
    r->sections = static_cast<WordSection *>(Mem_calloc(n, sizeof(WordSection)));
    r->sectionCount = n;
    for (uint32_t i = 0; i <= n; i++)
        r->pieceCps[i] = 2 * i;
    for (uint32_t i = 0; i < n; i++) {
        // A modifier naming a Prc entry the file lacks: nothing to apply.
        r->pieces[i] = WordPcd{0, 0x40000000u, 1};
        r->sections[i] = WordSection{2 * i, 2 * i + 2, nullptr};
    }
    if (Word_indexSections(r) != 0) {
        state.SkipWithError("index");
        return;
    }
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; i++) {
            WordSep sep;
            Word_defaultSep(&sep);
            if (Word_readSectionProps(2 * i, &sep, r) != 0) {
                state.SkipWithError("section");
                break;
            }
            benchmark::DoNotOptimize(sep);
        }
    }
    state.SetComplexityN(n);
    Word_readerFree(r);
    Mem_free(ctx);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_SectionPropsOverManyPieces)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
