// Configuration change notices: a settings load changes many keys, each
// change notifies the watchers of its own name. With range(0) keys each
// watched once and every key changed, the cost per change should not grow
// with the number of watched names; with range(0) watchers on one name, one
// change calls them all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "tests/support/test_engine.h"

namespace {

struct Setup {
    TestHeap heap{};
    EngineContext *ctx = nullptr;
    ConfigStore *store = nullptr;

    bool open()
    {
        if (!TestHeap_open(&heap, 256u << 20, 0))
            return false;
        ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
        if (!ctx)
            return false;
        ctx->instance = heap.instance;
        heap.instance->context = ctx;
        store = Config_createStore(ctx, u"bench");
        ctx->config = store;
        return store && Config_createWatchRegistry(ctx) == 0;
    }
    void close()
    {
        Config_freeWatchRegistry(ctx);
        Config_freeStore(ctx, store);
        heap.instance->context = nullptr;
        Mem_free(ctx);
        TestHeap_close(&heap);
    }
};

int32_t count(EngineContext *, void *userData)
{
    ++*static_cast<uint64_t *>(userData);
    return 0;
}

std::vector<std::u16string> names(size_t n)
{
    std::vector<std::u16string> v;
    for (size_t i = 0; i < n; i++) {
        char buf[32];
        snprintf(buf, sizeof buf, "key%zu", i);
        v.emplace_back(buf, buf + std::char_traits<char>::length(buf));
    }
    return v;
}

// range(0) names each watched once; every name changed once per iteration.
void BM_NotifyManyWatchedKeys(benchmark::State &state)
{
    Setup s;
    if (!s.open()) {
        state.SkipWithError("no engine");
        return;
    }
    auto keys = names(size_t(state.range(0)));
    uint64_t calls = 0;
    for (const auto &k : keys)
        if (Config_watch(s.ctx, u"View", k.c_str(), count, &calls, 0) != 0)
            state.SkipWithError("watch failed");
    for (auto _ : state)
        for (const auto &k : keys)
            Config_setUstr(s.ctx, s.store, u"View", k.c_str(), u"1", 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["calls"] = double(calls);
    s.close();
}
BENCHMARK(BM_NotifyManyWatchedKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// range(0) watchers of one name; one change per iteration.
void BM_NotifyManyWatchersOfOneKey(benchmark::State &state)
{
    Setup s;
    if (!s.open()) {
        state.SkipWithError("no engine");
        return;
    }
    uint64_t calls = 0;
    for (int64_t i = 0; i < state.range(0); i++)
        if (Config_watch(s.ctx, u"View", u"zoom", count, &calls, 0) != 0)
            state.SkipWithError("watch failed");
    for (auto _ : state)
        Config_notify(s.ctx, u"View", u"zoom");
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    s.close();
}
BENCHMARK(BM_NotifyManyWatchersOfOneKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
