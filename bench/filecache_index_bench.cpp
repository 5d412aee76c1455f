// File cache index: start-up reads "index.dat" and keeps every record whose
// data file is intact, once per URL. An index of N records, each naming a
// URL and a data file of its own, read by installing the cache (and saved
// again as it is taken down). The time per record should stay flat as N
// grows (goal: the fitted complexity is N or N log N, never N squared, as
// when each record's URL is looked for among all the entries kept before
// it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <sys/stat.h>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/task/task.h"
#include "html/web/httpcache.h"
#include "html/web/webstate.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(512) << 20;

std::string indexWord(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// UTF-16 little-endian with the terminator, padded to a multiple of 4.
std::string wideItem(const std::string &text)
{
    std::string s;
    for (char c : text)
        s += std::string(1, c) + std::string(1, '\0');
    s += std::string(2, '\0');
    s.resize((s.size() + 3) & ~size_t(3), '\0');
    return s;
}

std::string hexName(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return b;
}

// An index of n records, record i naming "http://www.example.com/page<i>"
// and the empty data file "<i + 1 in hexadecimal>.dat".
std::string indexFile(uint32_t n)
{
    std::string b = indexWord(0xCACEF17Fu) + indexWord(3);
    for (uint32_t i = 0; i < n; i++) {
        std::string data = "file://localhost/fc/" + hexName(i + 1) + ".dat";
        std::string url = "http://www.example.com/page" + std::to_string(i);
        // Date, Last-Modified, Expires, Age, max-age, request and response
        // times; the redirect words; content length; status; stored length 0;
        // status word; noCache.
        const uint32_t fixed[15] = {1700000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 600,
                                    1699999990, 1700000000, 0,          0,          0,
                                    0,          200,        0,          0,          0};
        for (uint32_t w : fixed)
            b += indexWord(w);
        b += indexWord(uint32_t(2 * data.size() + 2)) + indexWord(uint32_t(2 * url.size() + 2));
        for (int k = 2; k < 10; k++)
            b += indexWord(0);
        b += wideItem(data) + wideItem(url);
    }
    return b;
}

bool writeCacheFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        fclose(f);
    return ok;
}

struct IndexLoadJob {
    EngineContext *ctx;
    uint32_t kept;
    int result;
};

void installAndCount(void *arg)
{
    IndexLoadJob *job = static_cast<IndexLoadJob *>(arg);
    job->result = HttpCache_install(job->ctx);
    HttpCache *cache = Html_httpCache(job->ctx);
    job->kept = cache ? cache->fileClass.count : 0;
    HttpCache_uninstall(job->ctx);
}

void setCacheDirectory(void *arg)
{
    EngineContext *ctx = static_cast<EngineContext *>(arg);
    Config_setUstrA(ctx, ctx->config, u"Paths", "File.cache", u"file://localhost/fc", 0);
}

void BM_FileCacheIndexLoad(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    const char *tmp = getenv("TMPDIR");
    const std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-filecache-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/fc").c_str(), 0700);
    bool written = writeCacheFile(dir + "/fc/index.dat", indexFile(n));
    for (uint32_t i = 0; written && i < n; i++)
        written = writeCacheFile(dir + "/fc/" + hexName(i + 1) + ".dat", "");
    if (!written) {
        state.SkipWithError("index or data files");
        return;
    }
    setenv("OKALA_DIRECTORY", dir.c_str(), 1);
    TestEngine e{};
    if (!TestEngine_open(&e, heapBytes)) {
        state.SkipWithError("no engine");
        return;
    }
    e.context->config = Config_createStore(e.context, u"bench");
    if (!e.context->config || !Bench_runTaskWith(&e, setCacheDirectory, e.context, "cachebench")) {
        state.SkipWithError("config");
        Bench_runTaskWith(&e, Bench_freeConfig, e.context, "cachebench");
        TestEngine_close(&e);
        return;
    }
    for (auto _ : state) {
        IndexLoadJob job{e.context, 0, -1};
        if (!Bench_runTaskWith(&e, installAndCount, &job, "cachebench") || job.result != 0 ||
            job.kept != n) {
            state.SkipWithError("the index did not load whole");
            break;
        }
    }
    state.SetComplexityN(n);
    Bench_runTaskWith(&e, Bench_freeConfig, e.context, "cachebench");
    TestEngine_close(&e);
    unsetenv("OKALA_DIRECTORY");
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        state.SkipWithError("clean-up");
}

} // namespace

BENCHMARK(BM_FileCacheIndexLoad)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();
