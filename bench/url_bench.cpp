// Dot-segment removal over long paths: a page's link can hold a path of
// millions of "/./" or "/../" segments. BM_DotSegments cleans a path of
// range(0) segments of the kind range(1) (0 "/.", 1 "/a/..", 2 "/..",
// 3 "/a/b/../.." ); the time per segment should stay flat however long the
// path is.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/url/url.h"

namespace {

void BM_DotSegments(benchmark::State &state)
{
    static const char16_t *const units[] = {u"/.", u"/a/..", u"/..", u"/a/b/../.."};
    const int64_t segments = state.range(0);
    std::u16string path;
    for (int64_t i = 0; i < segments; i++)
        path += units[state.range(1)];
    path += u"/x";
    std::u16string work;
    for (auto _ : state) {
        state.PauseTiming();
        work = path;
        state.ResumeTiming();
        Url_removeDotSegments(work.data());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * segments);
}

} // namespace

BENCHMARK(BM_DotSegments)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
