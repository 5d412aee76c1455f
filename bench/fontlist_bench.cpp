// The edit-mode font list: a document may name many thousands of fonts,
// each through many of its style rules. BM_FontListAdd adds range(0)
// distinct names twice (plain, then with fallbacks after a comma) and
// finds each once; its time per name should stay flat as the count grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/api/editing.h"
#include "tests/support/test_engine.h"
#include "viewer/api/textedit.h"

static void BM_FontListAdd(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 256 << 20, 0);
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<std::string> plain, withRest;
    for (size_t i = 0; i < n; i++) {
        char buf[32];
        snprintf(buf, sizeof buf, "Face %zu", i * 7919 % 1000003);
        plain.emplace_back(buf);
        withRest.emplace_back(std::string(buf) + ",Bold,serif");
    }
    for (auto _ : state) {
        EditModeRecord record;
        memset(&record, 0, sizeof record);
        for (const std::string &name : plain)
            benchmark::DoNotOptimize(FontList_add(&record, name.c_str()));
        for (const std::string &name : withRest)
            benchmark::DoNotOptimize(FontList_add(&record, name.c_str()));
        for (const std::string &name : plain)
            benchmark::DoNotOptimize(FontList_find(&record, name.c_str()));
        FontList_clear(&record);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TestHeap_close(&heap);
}
BENCHMARK(BM_FontListAdd)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
