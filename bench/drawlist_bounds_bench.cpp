// Drawing-list bounds: a list of N small filled triangles, as a metafile of
// many short figures plays into one list, has every entry's box measured
// and the box words filled in. The time per entry should stay flat as N
// grows (goal: linear, never N squared: the table of entry boxes must not
// be copied again for every few entries added).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/geom/rect.h"
#include "graphics/drawlist.h"
#include "graphics/path.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

void BM_DrawListBounds(benchmark::State &state)
{
    const int32_t n = int32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, size_t(512) << 20, 0)) {
        state.SkipWithError("heap");
        return;
    }
    EngineContext context{};
    DrawStyle style;
    DrawStyle_init(&style);
    DrawPaint paint = DrawPaint_defaults;
    paint.strokeColour = 0;
    int err = 0;
    for (int32_t i = 0; i < n && !err; i++) {
        Path *p = nullptr;
        err = Path_create(&p, 0x10000);
        if (err)
            break;
        int32_t x = (i % 1000) * 0x40000, y = (i / 1000) * 0x40000;
        (void)Path_moveTo(p, x, y);
        (void)Path_lineTo(p, x + 0x30000, y);
        (void)Path_lineTo(p, x, y + 0x30000);
        (void)Path_close(p);
        paint.fillColour = 0xFF000000u | uint32_t(i & 0xFF);
        err = DrawStyle_appendPath(&style, p, &paint);
        Path_destroy(p);
    }
    if (err)
        state.SkipWithError("build");
    for (auto _ : state) {
        Rect bounds{};
        int r = DrawList_bounds(&context, style.words, style.used, &bounds);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    DrawStyle_free(&style);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_DrawListBounds)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
