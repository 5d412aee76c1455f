// Opening many pictures through the image store: a page names range(0)
// pictures, each by its own URL, and every one is opened again once (the
// second open shares the first image), then all are released. The time
// per open should stay flat from a thousand pictures to thirty thousand:
// an open finds the image it shares through the store's index, not by
// comparing every image already open. The names are "p<number>.png", so
// many have units that add up to the same sum.
//
// BM_OpenSamePicture is the other end: every open names one picture and
// shares one image, whose handles then go in the order they came (each
// leaves the image's handle list through its own links).
//
// BM_ReleaseAnimatedPictures puts range(0) pictures on the animation list
// and releases them in the order they came: each leaves the list at once,
// without a walk past the pictures still animating.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/image.h"
#include "graphics/pixelbuf.h"
#include "platform/api/engine.h"
#include "platform/url/url.h"
#include "tests/support/test_engine.h"

namespace {

struct EngineSetup {
    TestHeap heap{};
    EngineContext *ctx = nullptr;
    EngineSetup()
    {
        TestHeap_open(&heap, 256u << 20, 0);
        ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
        ctx->instance = heap.instance;
        heap.instance->context = ctx;
        ctx->config = Config_createStore(ctx, u"x");
        // Dynamic subsampling and no workers: nothing is read or decoded.
        Config_setIntA(ctx, ctx->config, nullptr, "DynamicSubsampling", 1, 0);
        (void)ImageService_acquire(ctx, nullptr, ImageStore_noWorkers, Pixel_format565);
    }
    ~EngineSetup()
    {
        ImageService_shutdown(ctx);
        Config_freeStore(ctx, ctx->config);
        heap.instance->context = nullptr;
        Mem_free(ctx);
        TestHeap_close(&heap);
    }
};

std::vector<Url *> pictureUrls(int64_t count, bool distinct)
{
    std::vector<Url *> urls;
    for (int64_t i = 0; i < count; i++) {
        char text[64];
        snprintf(text, sizeof text, "file:///pages/pics/p%lld.png", distinct ? (long long)i : 0LL);
        urls.push_back(Url_newFromCstr(text));
    }
    return urls;
}

void openAll(benchmark::State &state, bool distinct)
{
    const int64_t count = state.range(0);
    EngineSetup e;
    std::vector<Url *> urls = pictureUrls(count, distinct);
    std::vector<ImageHandle *> handles(size_t(count) * 2, nullptr);
    for (auto _ : state) {
        for (int round = 0; round < 2; round++)
            for (int64_t i = 0; i < count; i++)
                if (Image_openUrlFlags(e.ctx, urls[size_t(i)], nullptr, nullptr, nullptr, 0,
                                       &handles[size_t(round * count + i)]) != Res_ok) {
                    state.SkipWithError("an open failed");
                    return;
                }
        if (distinct && handles[0]->image == handles[1]->image)
            state.SkipWithError("two pictures shared one image");
        if (handles[0]->image != handles[size_t(count)]->image)
            state.SkipWithError("a picture opened again was not shared");
        for (ImageHandle *&h : handles) {
            ImageHandle_release(h);
            h = nullptr;
        }
    }
    for (Url *u : urls)
        Url_free(u);
    state.SetItemsProcessed(state.iterations() * count * 2);
}

void BM_OpenDistinctPictures(benchmark::State &state)
{
    openAll(state, true);
}

void BM_OpenSamePicture(benchmark::State &state)
{
    openAll(state, false);
}

void BM_ReleaseAnimatedPictures(benchmark::State &state)
{
    const int64_t count = state.range(0);
    EngineSetup e;
    std::vector<Url *> urls = pictureUrls(count, true);
    std::vector<ImageHandle *> handles(size_t(count), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (int64_t i = 0; i < count; i++) {
            if (Image_openUrlFlags(e.ctx, urls[size_t(i)], nullptr, nullptr, nullptr, 0,
                                   &handles[size_t(i)]) != Res_ok) {
                state.SkipWithError("an open failed");
                return;
            }
            Anim_enterAnimList(handles[size_t(i)]->image);
        }
        state.ResumeTiming();
        for (ImageHandle *&h : handles) {
            ImageHandle_release(h);
            h = nullptr;
        }
    }
    for (Url *u : urls)
        Url_free(u);
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_OpenDistinctPictures)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSamePicture)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseAnimatedPictures)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);
