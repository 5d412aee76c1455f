// Gradient fast fills of a 1024 x 1024 5-6-5 target from a ramp of 256
// colours, plain and dithered. A linear gradient that runs straight across
// (the same in every row) or straight up (one value per row) is the common
// case of office shapes; it is beside a slanted one, whose every pixel is
// computed. Goal: the straight fills in at most a quarter of the slanted
// fill's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/geom/matrix.h"
#include "graphics/gradient.h"
#include "graphics/pixelbuf.h"
#include "tests/support/test_engine.h"

namespace {

constexpr int32_t N = 1024;

struct GradientWorld {
    TestHeap heap{};
    PixelBuf *target = nullptr;
    PixelBuf *ramp = nullptr;

    GradientWorld()
    {
        TestHeap_open(&heap, size_t(64) << 20, 0);
        (void)PixelBuf_create(&target, N, N, Pixel_format565, 0x10000);
        (void)PixelBuf_create(&ramp, 256, 1, Pixel_formatRGBA, 0x10000);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = 0xFF000000u | (i << 16) | ((255 - i) << 8) | (i / 2);
            std::memcpy(ramp->pixels + 4 * i, &c, 4);
        }
    }
};

GradientWorld &gradientWorld()
{
    static GradientWorld w;
    return w;
}

// One period of the gradient over the target's width (or height).
constexpr Matrix kAcross = {N * 4, 0, 0, 0x10000, 0, 0};
constexpr Matrix kUp = {0, N * 4, 0x10000, 0, 0, 0};
constexpr Matrix kSlanted = {N * 3, N * 2, -0x8000, 0xC000, 0, 0};

void gradientFill(benchmark::State &state, const Matrix *m, int dither)
{
    GradientWorld &w = gradientWorld();
    for (auto _ : state) {
        int r = Gradient_fillFast(w.target, m, 0, 0, w.ramp, 1, dither, 0);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * N * N);
}

BENCHMARK_CAPTURE(gradientFill, slanted, &kSlanted, 0);
BENCHMARK_CAPTURE(gradientFill, across, &kAcross, 0);
BENCHMARK_CAPTURE(gradientFill, up, &kUp, 0);
BENCHMARK_CAPTURE(gradientFill, slanted_dither, &kSlanted, 1);
BENCHMARK_CAPTURE(gradientFill, across_dither, &kAcross, 1);
BENCHMARK_CAPTURE(gradientFill, up_dither, &kUp, 1);

} // namespace
