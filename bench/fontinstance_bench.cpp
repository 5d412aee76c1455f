// Font instances: a document may draw with thousands of fonts of its own,
// each opened for drawing once and again by every list that holds it.
// BM_InstanceReopen opens range(0) faces, then opens each of them once
// more; the time per face should stay flat as the count grows (finding a
// face's instance does not walk the ones already open).
#include <benchmark/benchmark.h>

#include <vector>

#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/fontsupport.h"
#include "tests/support/test_engine.h"

static void BM_InstanceReopen(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 256 << 20, 0);
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<FontFace *> faces(n);
    for (FontFace *&f : faces)
        (void)Font_faceCreate(nullptr, 0, 0, nullptr, &f);
    for (auto _ : state) {
        FontEngine fe{};
        FontEngine_instancesInit(&fe);
        FontInstance *in = nullptr;
        for (FontFace *f : faces)
            benchmark::DoNotOptimize(FontEngine_instanceGet(&fe, f, &in));
        for (FontFace *f : faces)
            benchmark::DoNotOptimize(FontEngine_instanceGet(&fe, f, &in));
        FontEngine_instancesFreeAll(&fe);
    }
    for (FontFace *f : faces)
        Font_faceRelease(f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TestHeap_close(&heap);
}
BENCHMARK(BM_InstanceReopen)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
