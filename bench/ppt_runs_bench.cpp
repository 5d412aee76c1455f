// Presentation text runs: parsing a text block's paragraph and character
// runs and giving each paragraph the largest character size among the runs
// that overlap it, on a hostile block: N one-character paragraphs and N
// empty character runs in front of the one that covers the text. The time
// per run should stay flat as N grows (goal: the fitted complexity is N,
// never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "office/powerpoint/ppt.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void put(std::vector<uint8_t> &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> hostileBlock(uint32_t n)
{
    std::vector<uint8_t> b;
    // Paragraphs: count, level, mask 0; the last passes the text length.
    for (uint32_t i = 0; i < n; i++) {
        put(b, i + 1 < n ? 1 : 2, 4);
        put(b, 0, 2);
        put(b, 0, 4);
    }
    // Empty character runs, then one with a size that covers the text.
    for (uint32_t i = 0; i < n; i++) {
        put(b, 0, 4);
        put(b, 0, 4);
    }
    put(b, n + 1, 4);
    put(b, 1u << 17, 4);
    put(b, 24, 2);
    return b;
}

void BM_ParseRunsAndSizes(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    const std::vector<uint8_t> block = hostileBlock(n);
    for (auto _ : state) {
        PptParaRun *paras = nullptr;
        PptCharRun *chars = nullptr;
        if (Ppt_parseRuns(block.data(), uint32_t(block.size()), n, &paras, &chars) != 0) {
            state.SkipWithError("parse");
            break;
        }
        Ppt_applyCharMax(paras, chars);
        benchmark::DoNotOptimize(paras->props.textSize);
        Ppt_freeRuns(paras, chars);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_ParseRunsAndSizes)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
