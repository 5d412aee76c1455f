// The thumbnail job queue while a long document lays out: every page
// published asks for its thumbnail, each with a job of its own, and a page
// asked for again merges into its queued job. N jobs are queued for N
// pages, then every page is asked for once more; the time per job should
// stay flat as N grows (goal: the fitted complexity is N log N or better,
// never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_task.h"
#include "core/mem/mem.h"
#include "core/task/lock.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/thumbqueue.h"

namespace {

void BM_QueueManyPages(benchmark::State &state)
{
    const int32_t pages = int32_t(state.range(0));
    TestEngine e{};
    if (!TestEngine_open(&e, 256u << 20)) {
        state.SkipWithError("engine");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        Bench_runOnTask(
            &e,
            [&] {
                DispmanCtx *dm = static_cast<DispmanCtx *>(Mem_calloc(1, sizeof(DispmanCtx)));
                if (!dm || Lock_init(e.context, &dm->thumbLock) != 0) {
                    ok = false;
                    Mem_free(dm);
                    return;
                }
                dm->thumbLockOnClear = 1;
                // No document: the jobs only compare their keys.
                for (int32_t round = 0; round < 2 && ok; round++)
                    for (int32_t page = 0; page < pages && ok; page++) {
                        int r = ThumbQueue_add(dm, 0, nullptr, page, 0);
                        ok = r == 0 || r == int(ThumbQueue_merged);
                    }
                ThumbQueue_clear(dm);
                Lock_fini(&dm->thumbLock);
                Mem_free(dm);
            },
            100000000);
        if (!ok) {
            state.SkipWithError("queue");
            break;
        }
    }
    state.SetComplexityN(pages);
    TestEngine_close(&e);
}

} // namespace

BENCHMARK(BM_QueueManyPages)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();
