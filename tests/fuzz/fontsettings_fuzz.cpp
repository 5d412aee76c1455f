// Fuzz target for a font pack's settings table 'ffst': the input is the
// table, read through a face's reader as the whole of a file. The two
// settings are either their defaults or values read from the table
// (0 - 65535), the read ends with the reader's window closed, and nothing
// leaks.
#include <cstdio>
#include <cstdlib>

#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontface.h"
#include "fonts/fontsupport.h"
#include "platform/api/engine.h"
#include "platform/vfs/bufstream.h"
#include "platform/vfs/vfs.h"
#include "tests/fuzz/fuzzheap.h"
#include "tests/support/test_engine.h"

namespace {

void requireAt(bool ok, int line)
{
    if (ok)
        return;
    fprintf(stderr, "fontsettings_fuzz: check on line %d failed\n", line);
    abort();
}
#define require(ok) requireAt(ok, __LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TestHeap &heap = FuzzHeap_get(8 << 20);
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    require(ctx != nullptr);
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    size_t baseline = TestHeap_usedBytes();

    FontFace *face = nullptr;
    require(Font_faceCreate(ctx, 0, 0, nullptr, &face) == Res_ok);
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    require(Vfs_openMemory(ctx, data, size, 0, Vfs_modeRead | Vfs_modeSeekable, &h, &accepted) ==
            Res_ok);
    BufStream *reader = nullptr;
    require(BufStream_open(ctx, nullptr, h, uint32_t(size), BufStream_bigEndian, &reader) ==
            Res_ok);
    FontTableDir dir{};
    dir.tables[FontTable_ffst] = {0, uint32_t(size)};
    require(Font_readSettingsTable(face, reader, &dir) == Res_ok);
    require(reader->windowLength == 0);
    if (size < 4 || data[0] != 0 || data[1] != 1)
        require(dir.packThinWeight == 2 && dir.packBoldWeight == 10);

    BufStream_close(reader);
    Font_faceRelease(face);
    require(TestHeap_usedBytes() == baseline);
    heap.instance->context = nullptr;
    Mem_free(ctx);
    return 0;
}
