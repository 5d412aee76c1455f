// Word writer runs: the property pass adds a character run and a paragraph
// run for each of N paragraphs, each with a few bytes of modifiers, as a
// long document of many short paragraphs gives them. BM_CollectFonts: the
// style sheet looks up the fonts of N styles, each naming a font of its
// own, after a source font table of N names. The time per run or font
// should stay flat as N grows (goal: linear, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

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

void BM_CollectFonts(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < 2 * n; i++) {
        std::string s = "Typeface number " + std::to_string(i);
        names.push_back(std::u16string(s.begin(), s.end()));
    }
    for (auto _ : state) {
        WordWriter w{};
        uint32_t index = 0;
        int err = 0;
        for (uint32_t i = 0; i < n && !err; i++)
            err = WordStyles_addFont(&w, names[i].c_str(), &index);
        for (uint32_t i = 0; i < 2 * n && !err; i++)
            err = WordStyles_collectFonts(&w, names[i].c_str(), &index);
        if (err)
            state.SkipWithError("fonts");
        WordWriter_freeState(&w);
    }
    state.SetItemsProcessed(state.iterations() * n);
    TestHeap_close(&heap);
}

void BM_NotePictureKeys(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    for (auto _ : state) {
        WordWriter w{};
        int err = 0;
        for (uint32_t i = 0; i < n && !err; i++)
            err = WordWriter_notePictureKey(&w, 1000 + i);
        if (err)
            state.SkipWithError("keys");
        WordWriter_freeState(&w);
    }
    state.SetItemsProcessed(state.iterations() * n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_NotePictureKeys)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectFonts)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRuns)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
