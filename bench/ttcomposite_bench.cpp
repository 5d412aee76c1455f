// Composite glyphs placed by point matching: a 'glyf' table whose glyph 1
// is made of N copies of glyph 0 (16 points), each copy after the first
// placed by matching the last point of the outline built so far to the
// copy's first point, as a hostile font may build every one of its glyphs.
// The time per component should stay flat as N grows (goal: linear, never
// N squared: a matched point of the outline built so far must not be found
// by walking every earlier point).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontface.h"
#include "fonts/fontsupport.h"
#include "fonts/ttglyph.h"
#include "graphics/glyphpath.h"
#include "platform/vfs/bufstream.h"
#include "platform/vfs/vfs.h"
#include "tests/support/test_engine.h"

namespace {

void ttcompositeU16(std::string &b, uint32_t v)
{
    b += char(v >> 8);
    b += char(v & 0xFF);
}

// Glyph 0: one contour of 16 points on a diagonal; glyph 1: the composite.
std::string ttcompositeGlyf(uint32_t components, std::vector<uint32_t> *loca)
{
    std::string g;
    for (int v : {1, 0, 0, 16, 16})
        ttcompositeU16(g, uint32_t(v));
    ttcompositeU16(g, 15); // the contour's last point
    ttcompositeU16(g, 0);  // no instructions
    g.append(16, char(0x01));
    for (int axis = 0; axis < 2; axis++)
        for (int i = 0; i < 16; i++)
            ttcompositeU16(g, i ? 1 : 0);
    if (g.size() % 2)
        g += '\0';
    loca->push_back(0);
    loca->push_back(uint32_t(g.size()));
    for (int v : {0xFFFF, 0, 0, 0, 0})
        ttcompositeU16(g, uint32_t(v));
    for (uint32_t k = 0; k < components; k++) {
        uint32_t more = k + 1 < components ? 0x20 : 0;
        if (k == 0) {
            ttcompositeU16(g, 0x0002 | more); // byte offsets (0, 0)
            ttcompositeU16(g, 0);
            g.append(2, '\0');
        } else {
            ttcompositeU16(g, 0x0001 | more); // word point numbers
            ttcompositeU16(g, 0);
            ttcompositeU16(g, k * 16 - 1);
            ttcompositeU16(g, 0);
        }
    }
    loca->push_back(uint32_t(g.size()));
    return g;
}

int ttcompositeLocate(FontFace *face, uint16_t glyph, uint32_t *offset)
{
    auto *loca = static_cast<const std::vector<uint32_t> *>(face->locationData);
    *offset = glyph < loca->size() ? (*loca)[glyph] : 0;
    return glyph < loca->size() ? Res_ok : Res_notFound;
}

// Loads glyph 1 of the glyf table glyf (glyph offsets in loca) on a face of
// its own, once per iteration; items counts what each load works through.
void loadGlyphOneRepeatedly(benchmark::State &state, const std::string &glyf,
                            std::vector<uint32_t> &loca, int64_t items)
{
    TestHeap heap;
    TestHeap_open(&heap, 64u << 20, 0);
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    FontFace *face = nullptr;
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    if (Font_faceCreate(ctx, 0, 0, nullptr, &face) != Res_ok ||
        Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(glyf.data()), glyf.size(), 0,
                       Vfs_modeRead | Vfs_modeSeekable, &h, &accepted) != Res_ok ||
        BufStream_open(ctx, nullptr, h, uint32_t(glyf.size()), BufStream_bigEndian,
                       &face->reader) != Res_ok)
        abort();
    FontTableDir dir{};
    dir.tables[FontTable_glyf] = {0, uint32_t(glyf.size())};
    face->tables = &dir;
    face->unitsPerEm = 2048;
    face->locationData = &loca;
    face->locateGlyph = ttcompositeLocate;
    for (auto _ : state) {
        GlyphPath *o = nullptr;
        if (TtGlyph_load(face, loca[1], &o, nullptr) != Res_ok)
            abort();
        benchmark::DoNotOptimize(o->lastStart);
        GlyphPath_destroy(o);
    }
    if (items)
        state.SetItemsProcessed(int64_t(state.iterations()) * items);
    BufStream_close(face->reader);
    face->reader = nullptr;
    face->tables = nullptr;
    face->locationData = nullptr;
    Font_faceRelease(face);
    heap.instance->context = nullptr;
    Mem_free(ctx);
    TestHeap_close(&heap);
}

void BM_CompositeByMatchedPoints(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    std::vector<uint32_t> loca;
    const std::string glyf = ttcompositeGlyf(n, &loca);
    loadGlyphOneRepeatedly(state, glyf, loca, n);
}

// Composites of a glyph that declares many contours but has at most one
// point: glyph 0 has `contours` contour ends all equal to `end` (0xFFFF:
// no points; 0: one point, its coordinates "same"); glyph 1 is 4095 copies
// of it placed by offsets. A hostile font can make every glyph so: the
// time of a load should follow the points it gives, not the ends declared
// (goal: under 2 ms for 32767 ends, as for 16; reading every end of every
// copy took 85 ms).
std::string ttcompositeEndsGlyf(uint32_t contours, uint32_t end, std::vector<uint32_t> *loca)
{
    std::string g;
    for (uint32_t v : {contours, 0u, 0u, 16u, 16u})
        ttcompositeU16(g, v);
    for (uint32_t c = 0; c < contours; c++)
        ttcompositeU16(g, end);
    ttcompositeU16(g, 0); // no instructions
    if (end != 0xFFFF)
        g.append(end + 1, char(0x31));
    if (g.size() % 2)
        g += '\0';
    loca->push_back(0);
    loca->push_back(uint32_t(g.size()));
    for (int v : {0xFFFF, 0, 0, 0, 0})
        ttcompositeU16(g, uint32_t(v));
    for (uint32_t k = 0; k < 4095; k++) {
        ttcompositeU16(g, 0x0002 | (k + 1 < 4095 ? 0x20 : 0)); // byte offsets (0, 0)
        ttcompositeU16(g, 0);
        g.append(2, '\0');
    }
    loca->push_back(uint32_t(g.size()));
    return g;
}

void BM_CompositeOfManyContourEnds(benchmark::State &state)
{
    std::vector<uint32_t> loca;
    const std::string glyf =
        ttcompositeEndsGlyf(uint32_t(state.range(0)), uint32_t(state.range(1)), &loca);
    loadGlyphOneRepeatedly(state, glyf, loca, 0);
}

} // namespace

BENCHMARK(BM_CompositeOfManyContourEnds)
    ->Args({16, 0xFFFF})
    ->Args({32767, 0xFFFF})
    ->Args({16, 0})
    ->Args({32767, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CompositeByMatchedPoints)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4095)
    ->Unit(benchmark::kMillisecond);
