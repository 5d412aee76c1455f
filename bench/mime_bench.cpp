// MIME archives.
//
// Loading when a line is much longer than one read: a part
// whose body is one line of range(0) mebibytes, opened from a file and
// parsed in the loader's 4096-byte reads (offset mode: bodies keep only
// their offsets). The held-back line grows read after read until its end
// comes; the time per byte must stay the same as the line grows (goal:
// bytes_per_second within a factor 1.5 from 1 to 16 MiB), which it cannot
// when the carry grows by a fixed step or the search for the line's end
// starts again at each read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/mem/mem.h"
#include "core/task/task.h"
#include "html/web/mime.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "tests/support/test_engine.h"

namespace {

struct Job {
    EngineContext *ctx;
    const std::string *url;
    int result;
    bool done;
};

void openOnce(void *arg)
{
    Job *job = static_cast<Job *>(arg);
    Url *url = Url_newFromCstr(job->url->c_str());
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    job->result = url ? Vfs_open(job->ctx, url, Vfs_modeRead, &h, &accepted) : -1;
    Url_free(url);
    MimeArchive *archive = nullptr;
    if (job->result == 0)
        job->result = MimeArchive_open(job->ctx, h, &archive);
    if (archive)
        MimeArchive_release(archive);
    job->done = true;
}

void BM_MimeArchiveLongLine(benchmark::State &state)
{
    const size_t lineBytes = size_t(state.range(0)) << 20;
    const std::string bytes = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                              "Content-Type: text/plain\r\n\r\n" +
                              std::string(lineBytes, 'x') + "\r\n--b--\r\n";
    const char *tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-mime-bench.mht";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        if (f)
            fclose(f);
        state.SkipWithError("cannot write the source");
        return;
    }
    fclose(f);
    const std::string url = "file://root" + path;
    TestEngine e{};
    if (!TestEngine_open(&e, (lineBytes * 4) + (64u << 20))) {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state) {
        Job job{e.context, &url, 0, false};
        Task *t = nullptr;
        if (Task_create(e.context, &t, 3, openOnce, &job, "mimebench", 4096) != 0) {
            state.SkipWithError("no task");
            break;
        }
        Task_detach(t);
        TestEngine_runAll(&e, 100000000);
        if (!job.done || job.result != 0) {
            state.SkipWithError("archive did not open");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    TestEngine_close(&e);
    remove(path.c_str());
}
BENCHMARK(BM_MimeArchiveLongLine)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Choosing the document part of an archive nested range(0) multiparts
// deep, 4,096 picture parts spread over the levels, each level's nested
// multipart first and no part of the wanted type ("text/html"): the
// document is the first picture of the deepest level. The search for the
// wanted type from the top looks at every part once; the time must not
// grow with the depth (goal: 64 levels within a factor 2 of 1 level), as
// it does when each level searches its whole subtree again.
struct DocPartJob {
    EngineContext *ctx;
    const std::string *source;
    int searches;
    bool found;
    bool done;
};

void findDocPartOnce(void *arg)
{
    DocPartJob *job = static_cast<DocPartJob *>(arg);
    MimePart *root = nullptr;
    MimeParser *parser = Mime_parserNew(&root, 1);
    uint32_t used = 0;
    job->found = false;
    if (parser && Mime_parse(job->ctx, reinterpret_cast<const uint8_t *>(job->source->data()),
                             uint32_t(job->source->size()), &used, 0, 1, parser) == 0) {
        job->found = true;
        for (int i = 0; i < job->searches; i++) {
            MimePart *doc = MimeArchive_findDocPart(job->ctx, root, "text/html");
            job->found = job->found && doc && doc->type == MimeType_image;
        }
    }
    if (parser) {
        Mime_parserFree(parser);
        Mem_free(parser);
    }
    Mime_partFree(root);
    job->done = true;
}

void BM_MimeDocPartNested(benchmark::State &state)
{
    const int depth = int(state.range(0)), pictures = 4096;
    std::string s;
    for (int level = 0; level < depth; level++) {
        if (level)
            s += "--b" + std::to_string(level - 1) + "\r\n";
        s += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(level) + "\"\r\n\r\n";
    }
    for (int level = depth - 1; level >= 0; level--) {
        for (int i = 0; i < pictures / depth; i++)
            s += "--b" + std::to_string(level) + "\r\nContent-Type: image/png\r\n\r\npng\r\n";
        s += "--b" + std::to_string(level) + "--\r\n";
    }
    TestEngine e{};
    if (!TestEngine_open(&e, 64u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state) {
        DocPartJob job{e.context, &s, 20, false, false};
        Task *t = nullptr;
        if (Task_create(e.context, &t, 3, findDocPartOnce, &job, "mimebench", 4096) != 0) {
            state.SkipWithError("no task");
            break;
        }
        Task_detach(t);
        TestEngine_runAll(&e, 100000000);
        if (!job.done || !job.found) {
            state.SkipWithError("no document part");
            break;
        }
    }
    state.counters["parts"] = pictures + depth;
    TestEngine_close(&e);
}
BENCHMARK(BM_MimeDocPartNested)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
