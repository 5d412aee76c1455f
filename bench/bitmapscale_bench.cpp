// Nearest-neighbour scaling of a window of a zoomed picture: a 640 x 480
// window at the top left of a 2000 x 1500 picture scaled 32 times, beside
// the same window at the right-hand end of the scaled rows. Goal: the far
// window costs no more than the near one (the start column is reached at
// once, not by stepping through every scaled column before it on each row).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "graphics/pixelbuf.h"
#include "viewer/screen/bitmapscale.h"

namespace {

constexpr int32_t SourceW = 2000, SourceH = 1500, Zoom = 32;
constexpr int32_t WindowW = 640, WindowH = 480;

struct WindowData {
    std::vector<uint8_t> source, window;
    PixelBuf in{}, out{};
    WindowData() : source(size_t(SourceW) * SourceH), window(size_t(WindowW) * WindowH)
    {
        std::mt19937 rng(143);
        for (uint8_t &b : source)
            b = uint8_t(rng());
        in.width = SourceW;
        in.height = SourceH;
        in.stride = SourceW;
        in.pixels = source.data();
        in.format = Pixel_formatGrey8;
        out.width = WindowW;
        out.height = WindowH;
        out.stride = WindowW;
        out.pixels = window.data();
        out.format = Pixel_formatGrey8;
    }
};

WindowData &windowData()
{
    static WindowData d;
    return d;
}

void scaleWindow(benchmark::State &state, int32_t firstRow, int32_t firstColumn)
{
    WindowData &d = windowData();
    for (auto _ : state) {
        int r = Bitmap_scaleNearest(&d.in, SourceW * Zoom, SourceH * Zoom, &d.out, firstRow,
                                    firstColumn);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * WindowW * WindowH);
}

void BM_ScaleNearestNearWindow(benchmark::State &state)
{
    scaleWindow(state, 0, 0);
}
BENCHMARK(BM_ScaleNearestNearWindow);

void BM_ScaleNearestFarWindow(benchmark::State &state)
{
    scaleWindow(state, SourceH * Zoom - WindowH, SourceW * Zoom - WindowW);
}
BENCHMARK(BM_ScaleNearestFarWindow);

} // namespace
