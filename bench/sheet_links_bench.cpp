// Sheet links and notes: each hyperlink of a sheet is listed twice on the
// sheet's tagged lists (its record and its target), as loading a sheet of
// N links does. The time per link should stay flat as N grows (goal: the
// fitted complexity is N or N log N, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/mem/mem.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetspan.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void recordTag(TaggedRecord *) {}
void targetTag(TaggedRecord *) {}

void freeLists(TaggedNode *node)
{
    while (node) {
        TaggedNode *next = node->next;
        while (TaggedRecord *r = node->first) {
            node->first = r->next;
            Mem_free(r);
        }
        Mem_free(node);
        node = next;
    }
}

void BM_SheetLinkLists(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    const char16_t target[] = u"http://example.com/";
    for (auto _ : state) {
        TaggedNode *lists = nullptr;
        for (uint32_t i = 0; i < n; i++) {
            if (TaggedList_append(&lists, recordTag, i, 0, i, 0, &i, sizeof i) != 0 ||
                TaggedList_append(&lists, targetTag, i, 0, i, 0, target, sizeof target) != 0) {
                state.SkipWithError("append");
                break;
            }
        }
        benchmark::DoNotOptimize(lists);
        freeLists(lists);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_SheetLinkLists)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
