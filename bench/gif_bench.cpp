// GIF decoding: every frame of an animated GIF and of a large still one,
// composed onto screen buffers in the 5-6-5 format. The files come from
// bench/gif_vs_pil.py, which writes them into the directory named by
// GIF_BENCH_DIR ("anim.gif" and "still.gif") and compares the times with
// PIL opening and loading every frame of the same files in the same run.
// BM_GifLongStringsPastTheFrame makes its file itself (see there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "graphics/codecs/gif.h"
#include "graphics/pixelbuf.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

struct World {
    TestHeap heap{};
    EngineContext *ctx = nullptr;
    World()
    {
        TestHeap_open(&heap, 256u << 20, 0);
        ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
        ctx->instance = heap.instance;
    }
};

World &world()
{
    static World w;
    return w;
}

std::string readFile(const char *name)
{
    const char *dir = getenv("GIF_BENCH_DIR");
    std::string path = std::string(dir ? dir : ".") + "/" + name;
    std::string data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

// A seekable stream over bytes the caller keeps.
struct MemStream {
    ByteStream base;
    const uint8_t *data;
    size_t size;
};

int memGetByte(ByteStream *s)
{
    return s->readPtr < s->end ? int(*s->readPtr++) : int(ByteStream_end);
}

int memSeek(ByteStream *s, uint64_t position)
{
    MemStream *m = reinterpret_cast<MemStream *>(s);
    if (position > m->size)
        return Res_byteStreamEnded;
    s->readPtr = m->data + position;
    return Res_ok;
}

// Decodes one pass over every frame of the bytes.
void decodeBytesAllFrames(benchmark::State &state, const std::string &bytes)
{
    EngineContext *ctx = world().ctx;
    int64_t frames = 0;
    for (auto _ : state) {
        MemStream m{};
        m.data = reinterpret_cast<const uint8_t *>(bytes.data());
        m.size = bytes.size();
        m.base.getByte = memGetByte;
        m.base.seek = memSeek;
        m.base.length = bytes.size();
        m.base.readPtr = m.data;
        m.base.end = m.data + m.size;
        void *instance = nullptr;
        (void)Gif_createInstance(ctx, nullptr, 0, &instance);
        GifDecoder *d = static_cast<GifDecoder *>(instance);
        d->maxLoops = 1;
        int32_t w = 0, h = 0;
        (void)Gif_readScreen(d, &m.base, &w, &h);
        PixelBuf *picture = nullptr, *mask = nullptr;
        (void)PixelBuf_create(&picture, w, h, Pixel_format565, 0x10000);
        (void)PixelBuf_create(&mask, w, h, Pixel_formatGrey8, 0x10000);
        for (;;) {
            int32_t shown = 0, duration = 0;
            if (Gif_stepFrame(ctx, d, &m.base, picture, mask, &shown, &duration) != Res_ok ||
                !shown)
                break;
            frames++;
        }
        PixelBuf_destroy(picture);
        PixelBuf_destroy(mask);
        Gif_destroyInstance(nullptr, d);
    }
    state.counters["frames"] = double(frames) / double(state.iterations());
}

// Decodes one pass over every frame of the file.
void decodeAllFrames(benchmark::State &state, const char *name)
{
    std::string bytes = readFile(name);
    if (bytes.empty()) {
        state.SkipWithError("run bench/gif_vs_pil.py (GIF_BENCH_DIR)");
        return;
    }
    decodeBytesAllFrames(state, bytes);
}

void BM_GifAnimated(benchmark::State &state)
{
    decodeAllFrames(state, "anim.gif");
}
BENCHMARK(BM_GifAnimated)->Unit(benchmark::kMillisecond);

void BM_GifLargeStill(benchmark::State &state)
{
    decodeAllFrames(state, "still.gif");
}
BENCHMARK(BM_GifLargeStill)->Unit(benchmark::kMillisecond);

// A 1 x 1 frame on a 2 x 2 screen (range(1) 1: a frame of 65535 x 65535
// that the screen cuts) whose data go on with range(0) codes that each
// stand for a string of about 4090 bytes: a few bytes of file for every
// 4 KiB that nothing shows. The time per code should stay small and flat:
// what is not shown is not spelt out.
std::string longStringsGif(uint32_t repeats, bool large)
{
    std::vector<std::pair<uint32_t, int>> codes{{4, 3}, {0, 3}};
    int width = 3;
    for (uint32_t next = 6; next < 4096;) {
        codes.push_back({next, width});
        next++;
        if (next == (1u << width) && width < 12)
            width++;
    }
    for (uint32_t i = 0; i < repeats; i++)
        codes.push_back({4095, 12});
    codes.push_back({5, 12});
    std::string packed;
    uint64_t buffer = 0;
    int bits = 0;
    for (const auto &[code, w] : codes) {
        buffer |= uint64_t(code) << bits;
        bits += w;
        while (bits >= 8) {
            packed += char(buffer & 0xFF);
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        packed += char(buffer & 0xFF);
    std::string bytes("GIF89a\2\0\2\0\x81\0\0", 13);
    bytes += std::string("\0\0\0\xff\xff\xff\xff\0\0\0\xff\0", 12);
    bytes += large ? std::string(",\0\0\0\0\xff\xff\xff\xff\0", 10)
                   : std::string(",\0\0\0\0\1\0\1\0\0", 10);
    bytes += '\2';
    for (size_t at = 0; at < packed.size(); at += 255) {
        std::string chunk = packed.substr(at, 255);
        bytes += char(chunk.size());
        bytes += chunk;
    }
    bytes += '\0';
    bytes += ';';
    return bytes;
}

void BM_GifLongStringsPastTheFrame(benchmark::State &state)
{
    decodeBytesAllFrames(state, longStringsGif(uint32_t(state.range(0)), state.range(1) != 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GifLongStringsPastTheFrame)
    ->Args({1 << 12, 0})
    ->Args({1 << 16, 0})
    ->Args({1 << 16, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
