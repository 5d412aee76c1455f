// Compound-file writer: the flush of a directory of many storages, as a
// save that copies a source file's storages makes it, and the copy itself
// of a source holding many small streams. Each storage holds one small
// stream; the time per entry should stay flat as the count grows (goal:
// the fitted complexity is N log N or better, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "office/ole2/ole.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/olewriter.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "platform/vfs/romfs.h"
#include "tests/support/test_engine.h"

namespace {

// Size of the test heap each benchmark opens: 256 << 20 bytes, 256 MiB.
constexpr size_t heapBytes = size_t(256) << 20;

// Widens by giving each char its own char16_t of the same value, which keeps the ASCII names and
// URL text built here unchanged; e.g. "S12" becomes u"S12".
std::u16string widen(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

void BM_FlushManyStorages(benchmark::State &state)
{
    const uint32_t storages = uint32_t(state.range(0));
    unsetenv("OKALA_FSROOT");
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    // The context is zero-filled, then tied both ways to the heap's instance before the file layer
    // and ROM file table are set up on it; the cleanup at the end tears these down in the reverse
    // order.
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    if (AlienFile_initLayer(ctx) != 0 || RomFs_createTable(ctx) != 0) {
        state.SkipWithError("file layer");
        return;
    }
    const char *tmp = getenv("TMPDIR");
    // The process id in the name keeps concurrent runs from writing the same file; TMPDIR is used
    // only when it is set and non-empty, else /tmp.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-olewriter-" +
                       std::to_string(getpid()) + ".cfb";
    std::u16string text = widen("file://root" + path);
    Url *url = Url_new(text.c_str());
    // Every stream gets the same 100 zero bytes, so the file grows only with the entry count.
    const char data[100] = {};
    // Each iteration writes the whole file again at the same URL: create, N storages with their
    // streams, flush, close; all of it is inside the timing.
    for (auto _ : state) {
        OleHandle *writer = nullptr;
        if (OleWriter_create(ctx, url, &writer, 0) != 0) {
            state.SkipWithError("create");
            break;
        }
        bool ok = true;
        for (uint32_t i = 0; i < storages && ok; i++) {
            std::u16string name = widen("S" + std::to_string(i));
            uint32_t store = 0, id = 0;
            OleStream *s = nullptr;
            // Within one entry the && chain stops at the first call that fails, and the loop's ok
            // test then stops adding entries; each storage under entry 0 gets one stream named
            // "Data", written through an opened stream that is closed before the next storage.
            ok = OleWriter_addStorage(writer, 0, name.c_str(), nullptr, &store) == 0 &&
                 OleWriter_addStream(writer, store, u"Data", &id) == 0 &&
                 Ole_streamOpen(writer, &s, id) == 0 &&
                 OleWriter_streamWrite(s, data, sizeof data) == 0 && Ole_streamClose(&s) == 0;
        }
        ok = ok && OleWriter_flush(writer) == 0;
        // Close is evaluated before ok, so the writer is closed even when a step or the flush
        // failed, and a failing close also marks the run failed.
        ok = OleWriter_close(&writer) == 0 && ok;
        if (!ok) {
            state.SkipWithError("write");
            break;
        }
    }
    // The entry count is the N that Complexity() fits the timings against.
    state.SetComplexityN(storages);
    Url_free(url);
    // The file written by the last iteration is deleted once timing ends.
    remove(path.c_str());
    RomFs_freeTable(ctx);
    AlienFile_finiLayer(ctx);
    Mem_free(ctx);
    TestHeap_close(&heap);
}

// A save's copy of a source whose root holds many small streams: every
// stream is opened by its id in the source.
void BM_CopyManyStreams(benchmark::State &state)
{
    const uint32_t streams = uint32_t(state.range(0));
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
    std::string base =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-olecopy-" + std::to_string(getpid());
    std::u16string sourceText = widen("file://root" + base + "-in.cfb");
    std::u16string outText = widen("file://root" + base + "-out.cfb");
    Url *sourceUrl = Url_new(sourceText.c_str());
    Url *outUrl = Url_new(outText.c_str());
    const char data[100] = {};
    OleHandle *writer = nullptr;
    // The source is built once, before timing: the same writer steps as the flush benchmark, but
    // with N streams straight under entry 0 and no storages.
    bool ok = OleWriter_create(ctx, sourceUrl, &writer, 0) == 0;
    for (uint32_t i = 0; i < streams && ok; i++) {
        std::u16string name = widen("S" + std::to_string(i));
        uint32_t id = 0;
        OleStream *s = nullptr;
        ok = OleWriter_addStream(writer, 0, name.c_str(), &id) == 0 &&
             Ole_streamOpen(writer, &s, id) == 0 &&
             OleWriter_streamWrite(s, data, sizeof data) == 0 && Ole_streamClose(&s) == 0;
    }
    ok = ok && OleWriter_flush(writer) == 0;
    ok = OleWriter_close(&writer) == 0 && ok;
    OleHandle *source = nullptr;
    // The source is opened for reading once and every iteration copies from that same handle; ok
    // stays false when any build or open step failed, and the timed loop then stops at once.
    ok = ok && DocType_openOleUrl(ctx, sourceUrl, &source, Vfs_modeRead) == 0;
    if (!ok)
        state.SkipWithError("source");
    for (auto _ : state) {
        if (!ok)
            break;
        OleHandle *out = nullptr;
        if (OleWriter_create(ctx, outUrl, &out, 0) != 0 ||
            OleWriter_copyStorage(source, 0, out, 0, nullptr) != 0) {
            state.SkipWithError("copy");
            (void)OleWriter_close(&out);
            break;
        }
        // Only the copy is measured; the unflushed output is let go.
        (void)OleWriter_close(&out);
    }
    state.SetComplexityN(streams);
    // The source handle is closed before the Url it was opened from is freed, and both files are
    // removed afterwards.
    Ole_close(&source);
    Url_free(sourceUrl);
    Url_free(outUrl);
    remove((base + "-in.cfb").c_str());
    remove((base + "-out.cfb").c_str());
    RomFs_freeTable(ctx);
    AlienFile_finiLayer(ctx);
    Mem_free(ctx);
    TestHeap_close(&heap);
}

} // namespace

// Multiplier 4 over 1 << 10 .. 1 << 14 gives runs of 1,024, 4,096 and 16,384 entries, three points
// for the complexity fit.
BENCHMARK(BM_FlushManyStorages)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK(BM_CopyManyStreams)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
