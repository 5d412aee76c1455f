// Word drawn objects: each special character of a drawn object finds its
// shape by id among the document's drawings. N shapes in drawings of the
// largest size a drawing keeps, each looked up once, as a document with
// one drawn object per shape does. The time per lookup should stay flat as
// N grows (goal: the fitted complexity is N log N or better, never N
// squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "office/officeart/escher.h"
#include "tests/support/test_engine.h"
#include "word/reader/drawing.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void BM_FindDrawnShapes(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    const uint32_t perGroup = Escher_maxShapes;
    const uint32_t groupCount = (n + perGroup - 1) / perGroup;
    std::vector<EscherShape> shapes(n);
    std::vector<EscherDrawingGroup> groups(groupCount);
    std::vector<EscherDrawingGroup *> list(groupCount);
    for (uint32_t i = 0; i < n; i++)
        shapes[i].shapeId = 1024 + i;
    for (uint32_t g = 0; g < groupCount; g++) {
        groups[g] = EscherDrawingGroup{};
        groups[g].shapes = &shapes[size_t(g) * perGroup];
        groups[g].count = g + 1 < groupCount ? perGroup : n - g * perGroup;
        list[g] = &groups[g];
    }
    for (auto _ : state) {
        WordDrawings d{};
        d.groups = list.data();
        d.groupCount = groupCount;
        uint32_t found = 0;
        // The last shapes first: a scan from the first drawing takes longest.
        for (uint32_t i = n; i-- > 0;) {
            EscherDrawingGroup *g = nullptr;
            int32_t index = 0;
            found += Word_findDrawnShape(&d, 1024 + i, &g, &index) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
        Mem_free(d.shapeKeys);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_FindDrawnShapes)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
