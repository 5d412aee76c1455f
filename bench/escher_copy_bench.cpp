// The Word writer's copy of a source file's drawing data, for a damaged
// source whose picture store holds N entries that all name one picture of
// 16 KiB: the picture is moved into the saved data stream once, so the
// bytes written (counter "data") stay one picture's and the time per entry
// stays flat as N grows (goal: fitted complexity N or better; a copy for
// each entry wrote N pictures).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "office/officeart/escher.h"
#include "office/ole2/ole.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/olewriter.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/romfs.h"
#include "platform/vfs/vfs.h"
#include "tests/support/test_engine.h"

namespace {

// Measures how Escher_copyDrawingData copies a drawing group whose picture store has N entries,
// all naming one 16 KiB picture. Setup writes a source compound file, outside the timed loop, with
// two streams: "Table" holds the drawing group and "Data" holds the picture. That file is then
// reopened for reading. Each timed pass creates a fresh output file with empty Table and Data
// streams, copies the group into it, and records where the output Data stream ends.
constexpr size_t copyHeapBytes = size_t(256) << 20;
constexpr uint32_t copyPictureBytes = 16384;

std::u16string copyWiden(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

// Packs v little-endian, so 16384 becomes the bytes 00 40 00 00.
std::string copyU32(uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; k++)
        s[size_t(k)] = char(v >> (8 * k));
    return s;
}

// The header is a 16-bit word with the instance in its upper 12 bits and the version in its low 4,
// then the 16-bit type, then the 32-bit body length; instance 6 and version 2 give the first word
// 0x62.
std::string copyRecord(uint32_t type, const std::string &data, uint32_t instance, uint32_t version)
{
    const uint32_t first = (instance << 4) | version;
    std::string h = {char(first), char(first >> 8), char(type), char(type >> 8)};
    return h + copyU32(uint32_t(data.size())) + data;
}

// A drawing group whose picture store holds entries FBSEs, every one
// naming the picture at offset 0 of the data stream.
std::string copyDrawingGroup(uint32_t entries)
{
    // Only three spots in the 36-byte body are set: byte 0, the picture size at byte 20 and its
    // offset in Data at byte 28; every entry is the same record.
    std::string fbse(36, '\0');
    fbse[0] = 6;
    fbse.replace(20, 4, copyU32(copyPictureBytes));
    fbse.replace(28, 4, copyU32(0));
    const std::string one = copyRecord(EscherRec_fbse, fbse, 6, 2);
    std::string store;
    store.reserve(size_t(entries) * one.size());
    for (uint32_t i = 0; i < entries; i++)
        store += one;
    // Only 12 bits fit the instance, so over this benchmark's range 256 and 1024 are stored as
    // they are, while 4096 and 16384 both store 0.
    return copyRecord(EscherRec_dggContainer,
                      copyRecord(EscherRec_bstoreContainer, store, entries & 0xFFF, 0xF), 0, 0xF);
}

// Short-circuits, so *out stays null when adding fails; the stream can be left open when only the
// write fails, which is why callers close both streams whatever the result.
bool copyAddStream(OleHandle *writer, const char16_t *name, const std::string &bytes,
                   OleStream **out)
{
    uint32_t id = 0;
    *out = nullptr;
    return OleWriter_addStream(writer, 0, name, &id) == 0 && Ole_streamOpen(writer, out, id) == 0 &&
           (bytes.empty() ||
            OleWriter_streamWrite(*out, bytes.data(), uint32_t(bytes.size())) == 0);
}

void BM_CopyEntriesNamingOnePicture(benchmark::State &state)
{
    const uint32_t entries = uint32_t(state.range(0));
    unsetenv("OKALA_FSROOT");
    TestHeap heap{};
    if (!TestHeap_open(&heap, copyHeapBytes, 0)) {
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
    const std::string base =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlan-eschercopy-" + std::to_string(getpid());
    // The process id keeps the temporary file names of concurrent runs apart.
    std::u16string sourceText = copyWiden("file://root" + base + "-in.cfb");
    std::u16string outText = copyWiden("file://root" + base + "-out.cfb");
    Url *sourceUrl = Url_new(sourceText.c_str());
    Url *outUrl = Url_new(outText.c_str());
    const std::string group = copyDrawingGroup(entries);
    OleHandle *writer = nullptr;
    OleStream *table = nullptr, *data = nullptr;
    bool ok = OleWriter_create(ctx, sourceUrl, &writer, 0) == 0 &&
              copyAddStream(writer, u"Table", group, &table) &&
              copyAddStream(writer, u"Data", std::string(copyPictureBytes, 'p'), &data);
    (void)Ole_streamClose(&table);
    (void)Ole_streamClose(&data);
    ok = ok && OleWriter_flush(writer) == 0;
    // Close runs even after a failed step, and its failure still clears ok.
    ok = OleWriter_close(&writer) == 0 && ok;
    OleHandle *source = nullptr;
    ok = ok && DocType_openOleUrl(ctx, sourceUrl, &source, Vfs_modeRead) == 0;
    uint64_t written = 0;
    for (auto _ : state) {
        OleStream *srcTable = nullptr, *srcData = nullptr, *outTable = nullptr, *outData = nullptr;
        ok = ok && Ole_streamOpenByName(source, &srcTable, 0, u"Table") == 0 &&
             Ole_streamOpenByName(source, &srcData, 0, u"Data") == 0 &&
             OleWriter_create(ctx, outUrl, &writer, 0) == 0 &&
             copyAddStream(writer, u"Table", "", &outTable) &&
             copyAddStream(writer, u"Data", "", &outData);
        // Copies the whole group, from Table offset 0 for group.size() bytes.
        ok = ok && Escher_copyDrawingData(ctx, srcData, srcTable, outData, outTable, 0,
                                          uint32_t(group.size())) == 0;
        // Read before the stream is closed; the count is 0 when the output stream never opened.
        written = outData ? Ole_streamTell(outData) : 0;
        (void)Ole_streamClose(&outTable);
        (void)Ole_streamClose(&outData);
        (void)Ole_streamClose(&srcTable);
        (void)Ole_streamClose(&srcData);
        // writer is null when OleWriter_create failed, and then there is nothing to close.
        if (writer)
            ok = OleWriter_close(&writer) == 0 && ok;
        if (!ok) {
            state.SkipWithError("copy");
            break;
        }
    }
    // Taken from the last pass only.
    state.counters["data"] = double(written);
    state.SetComplexityN(entries);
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

BENCHMARK(BM_CopyEntriesNamingOnePicture)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
