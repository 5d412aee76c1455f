// Heap speed: steady-state malloc/free of mixed small sizes, and a growing
// realloc, against the engine heap; the same mixed loop on the C library's
// malloc for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "tests/support/test_engine.h"

static void BM_MixedMallocFree(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 64 << 20, 0);
    void *slots[1024] = {};
    uint32_t rng = 12345;
    for (auto _ : state) {
        rng = rng * 1103515245u + 12345u;
        unsigned i = (rng >> 8) & 1023;
        Mem_free(slots[i]);
        slots[i] = Mem_malloc(16 + ((rng >> 20) & 511));
        benchmark::DoNotOptimize(slots[i]);
    }
    for (void *p : slots)
        Mem_free(p);
    TestHeap_close(&heap);
}
BENCHMARK(BM_MixedMallocFree);

// The loop above on the C library's allocator: the yardstick for the
// engine heap's cost per allocation and free.
static void BM_MixedMallocFreeSystem(benchmark::State &state)
{
    void *slots[1024] = {};
    uint32_t rng = 12345;
    for (auto _ : state) {
        rng = rng * 1103515245u + 12345u;
        unsigned i = (rng >> 8) & 1023;
        std::free(slots[i]);
        slots[i] = std::malloc(16 + ((rng >> 20) & 511));
        benchmark::DoNotOptimize(slots[i]);
    }
    for (void *p : slots)
        std::free(p);
}
BENCHMARK(BM_MixedMallocFreeSystem);

static void BM_GrowingRealloc(benchmark::State &state)
{
    TestHeap heap;
    TestHeap_open(&heap, 64 << 20, 0);
    for (auto _ : state) {
        void *p = nullptr;
        for (size_t n = 64; n <= 65536; n *= 2)
            p = Mem_realloc(p, n);
        Mem_free(p);
    }
    TestHeap_close(&heap);
}
BENCHMARK(BM_GrowingRealloc);

// Blocks freed in address order, every other one first: the free blocks
// cannot merge, so the trees hold n of them in order, and each later free
// looks up its neighbours in them. Growing n four times should cost about
// four times (a little more), not sixteen.
static void BM_FreeInAddressOrder(benchmark::State &state)
{
    const int64_t n = state.range(0);
    TestHeap heap;
    TestHeap_open(&heap, 256 << 20, 0);
    void **blocks = static_cast<void **>(std::malloc(size_t(2 * n) * sizeof(void *)));
    for (auto _ : state) {
        for (int64_t i = 0; i < 2 * n; i++)
            blocks[i] = Mem_malloc(48);
        for (int64_t i = 0; i < 2 * n; i += 2)
            Mem_free(blocks[i]);
        for (int64_t i = 1; i < 2 * n; i += 2)
            Mem_free(blocks[i]);
    }
    std::free(blocks);
    TestHeap_close(&heap);
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_FreeInAddressOrder)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Many small blocks taken and given back from one end while the free
// blocks are many and in order: each allocation's best fit runs down the
// size tree.
static void BM_BestFitAmongManyFreeBlocks(benchmark::State &state)
{
    const int64_t n = state.range(0);
    TestHeap heap;
    TestHeap_open(&heap, 256 << 20, 0);
    void **blocks = static_cast<void **>(std::malloc(size_t(2 * n) * sizeof(void *)));
    for (int64_t i = 0; i < 2 * n; i++)
        blocks[i] = Mem_malloc(48 + 16 * (i & 1));
    // The small ones freed: n free blocks of one size, in address order.
    for (int64_t i = 0; i < 2 * n; i += 2)
        Mem_free(blocks[i]);
    for (auto _ : state) {
        for (int64_t i = 0; i < 2 * n; i += 2)
            blocks[i] = Mem_malloc(48);
        for (int64_t i = 0; i < 2 * n; i += 2)
            Mem_free(blocks[i]);
    }
    for (int64_t i = 1; i < 2 * n; i += 2)
        Mem_free(blocks[i]);
    std::free(blocks);
    TestHeap_close(&heap);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BestFitAmongManyFreeBlocks)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
