// Cookie data file: opening the store checks that every record of the
// index names a readable chain of the data file, a walk over a server's
// records reads their chains, and storing a cookie frees the chains of
// the cookies that expired. N one-block chains in a file of N blocks,
// checked, read or freed one by one (each reading, and for a free
// writing, the whole file, as the store did), and all at once or with the
// file held (one reading and writing). The time per chain of the second should stay flat
// as N grows (goal: the fitted complexity is N, never N squared).
//
// Opening the store with a policy file of N lines, each naming a host of
// its own: the time per line should stay flat as N grows (goal: the fitted
// complexity is N or N log N, never N squared, as when each line is looked
// for among all the policies read before it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <sys/stat.h>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/task/task.h"
#include "html/web/cookie.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/romfs.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

std::string le32(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// A data file of n one-block chains "cK=1".
std::string dataFile(uint32_t n)
{
    std::string b = std::string("Cook") + "Version 1.0" + std::string(1, '\0');
    for (uint32_t i = 0; i < n; i++) {
        std::string text = "c" + std::to_string(i) + "=1";
        text += '\0';
        b += le32(uint32_t(text.size())) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + text +
             std::string(256 - text.size(), '\0');
    }
    return b;
}

enum Mode { checkOneByOne, checkAtOnce, readHeld, freeOneByOne, freeAtOnce };

bool writeData(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        fclose(f);
    return ok;
}

void runChains(benchmark::State &state, Mode mode)
{
    const uint32_t n = uint32_t(state.range(0));
    unsetenv("OKALA_FSROOT");
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    if (AlienFile_initLayer(ctx) != 0 || RomFs_createTable(ctx) != 0) {
        state.SkipWithError("file layer");
        return;
    }
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-cookies-" +
                       std::to_string(getpid()) + ".dat";
    std::string bytes = dataFile(n);
    if (!writeData(path, bytes)) {
        state.SkipWithError("data file");
        return;
    }
    std::string text = "file://root" + path;
    Url *url = Url_newFromCstr(text.c_str());
    CookieFile *file = nullptr;
    if (!url || CookieFile_open(ctx, url, CookieFile_payload, &file) != 0) {
        state.SkipWithError("open");
        Url_free(url);
        return;
    }
    std::vector<int32_t> firsts(n);
    std::vector<uint8_t> holds(n);
    for (uint32_t i = 0; i < n; i++)
        firsts[i] = int32_t(i);
    for (auto _ : state) {
        uint32_t held = 0;
        if (mode == checkAtOnce) {
            if (CookieFile_chainsHoldText(file, firsts.data(), n, holds.data()) != 0) {
                state.SkipWithError("chains");
                break;
            }
            for (uint8_t h : holds)
                held += h;
        } else if (mode == checkOneByOne || mode == readHeld) {
            // Held, as a walk over a server's records holds the file.
            if (mode == readHeld && CookieFile_hold(file) != 0) {
                state.SkipWithError("hold");
                break;
            }
            for (uint32_t i = 0; i < n; i++) {
                char *chain = nullptr;
                size_t length = 0;
                held += CookieFile_readChain(file, firsts[i], &chain, &length) == 0 ? 1 : 0;
                Mem_free(chain);
            }
            if (mode == readHeld)
                CookieFile_release(file);
        } else {
            if (mode == freeAtOnce) {
                CookieFile_freeChains(file, firsts.data(), n);
            } else {
                for (uint32_t i = 0; i < n; i++)
                    CookieFile_freeChain(file, firsts[i]);
            }
            state.PauseTiming();
            if (!writeData(path, bytes)) {
                state.SkipWithError("data file");
                break;
            }
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(held);
    }
    state.SetComplexityN(n);
    CookieFile_close(file);
    Url_free(url);
    remove(path.c_str());
    RomFs_freeTable(ctx);
    AlienFile_finiLayer(ctx);
    Mem_free(ctx);
    TestHeap_close(&heap);
}

void BM_CookieChainsOneByOne(benchmark::State &state)
{
    runChains(state, checkOneByOne);
}

void BM_CookieChainsAtOnce(benchmark::State &state)
{
    runChains(state, checkAtOnce);
}

void BM_CookieChainsHeld(benchmark::State &state)
{
    runChains(state, readHeld);
}

void BM_CookieFreeOneByOne(benchmark::State &state)
{
    runChains(state, freeOneByOne);
}

void BM_CookieFreeAtOnce(benchmark::State &state)
{
    runChains(state, freeAtOnce);
}

struct PolicyJob {
    EngineContext *ctx;
    uint32_t policy;
    int result;
};

void openWithPolicies(void *arg)
{
    PolicyJob *job = static_cast<PolicyJob *>(arg);
    job->result = CookieStore_open(job->ctx);
    if (job->result == 0)
        job->policy = CookieStore_getPolicy(job->ctx, "h100007.example.com");
    CookieStore_close(job->ctx);
}

void setCookieDirectory(void *arg)
{
    EngineContext *ctx = static_cast<EngineContext *>(arg);
    Config_setUstrA(ctx, ctx->config, u"Paths", "Cookies", u"/ck", 0);
}

void BM_CookiePolicyRead(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    const char *tmp = getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-cookie-policies-" +
                            std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/ck").c_str(), 0700);
    std::string text;
    for (uint32_t i = 0; i < n; i++)
        text += "BLOCK h" + std::to_string(100000 + i) + ".example.com\n";
    const std::string path = dir + "/ck/cpolicy.dat";
    if (!writeData(path, text)) {
        state.SkipWithError("policy file");
        return;
    }
    setenv("OKALA_DIRECTORY", dir.c_str(), 1);
    TestEngine e{};
    if (!TestEngine_open(&e, heapBytes)) {
        state.SkipWithError("no engine");
        return;
    }
    e.context->config = Config_createStore(e.context, u"bench");
    if (!e.context->config ||
        !Bench_runTaskWith(&e, setCookieDirectory, e.context, "cookiebench")) {
        state.SkipWithError("config");
        Bench_runTaskWith(&e, Bench_freeConfig, e.context, "cookiebench");
        TestEngine_close(&e);
        return;
    }
    for (auto _ : state) {
        PolicyJob job{e.context, 0, -1};
        if (!Bench_runTaskWith(&e, openWithPolicies, &job, "cookiebench") || job.result != 0 ||
            job.policy != 1) {
            state.SkipWithError("store did not open with its policies");
            break;
        }
    }
    state.SetComplexityN(n);
    Bench_runTaskWith(&e, Bench_freeConfig, e.context, "cookiebench");
    TestEngine_close(&e);
    unsetenv("OKALA_DIRECTORY");
    std::string files[] = {"cpolicy.dat", "cindex.dat", "cdata.dat"};
    for (const std::string &f : files)
        remove((dir + "/ck/" + f).c_str());
    rmdir((dir + "/ck").c_str());
    rmdir(dir.c_str());
}

} // namespace

BENCHMARK(BM_CookiePolicyRead)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();
BENCHMARK(BM_CookieChainsOneByOne)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 12)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CookieChainsAtOnce)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CookieChainsHeld)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// Each free rewrites the file: a few hundred chains already take seconds.
BENCHMARK(BM_CookieFreeOneByOne)
    ->RangeMultiplier(4)
    ->Range(1 << 6, 1 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_CookieFreeAtOnce)
    ->RangeMultiplier(4)
    ->Range(1 << 6, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
