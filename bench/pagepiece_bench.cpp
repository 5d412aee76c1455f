// Page pieces: building a page record's chain one piece at a time
// (PagePiece_append), and putting the pieces of a page in its items' order
// (PagePiece_orderByItems, timed with making and freeing the page) when a
// page of n items has n pieces that no item owns, as a web page with a marquee in each of n
// paragraphs makes (each marquee's content is a piece of its own). Both should cost in proportion
// to n, not to n squared. Last run: ordering 1,000 / 10,000 / 30,000 /
// 100,000: 0.07 / 0.9 / 2.2 / 10.5 ms (it searched every piece for each item
// before: 3.6 ms / 381 ms / 10.8 s at up to 30,000). Appending stays square
// (30,000: 3.8 s): it walks the chain to its end, but no page is built
// through it (a frame's piece is linked first, in constant time).
#include <benchmark/benchmark.h>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "document/edr/page.h"
#include "graphics/boxitem.h"
#include "layout/line.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t kHeap = size_t(256) << 20;

// A page record with n pieces of kind 0 appended, or null without memory;
// byAppend: through PagePiece_append, else linked here behind a kept last.
Edr_PageRec *pageOfPieces(int n, bool byAppend)
{
    Edr_PageRec *page = nullptr;
    if (PagePiece_create(&page, nullptr, nullptr) != 0)
        return nullptr;
    Edr_PageRec *last = page;
    for (int i = 0; i < n; ++i) {
        Edr_PageRec *piece = nullptr;
        if (PagePiece_create(&piece, page, nullptr) != 0) {
            (void)Edr_Page_freeRecords(page);
            return nullptr;
        }
        if (byAppend) {
            PagePiece_append(page, piece);
        } else {
            last->nextRec = piece;
            last = piece;
        }
    }
    return page;
}

void BM_PagePieceAppend(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, kHeap, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    const int n = int(state.range(0));
    for (auto _ : state) {
        Edr_PageRec *page = pageOfPieces(n, true);
        if (!page) {
            state.SkipWithError("out of memory");
            break;
        }
        (void)Edr_Page_freeRecords(page);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}
BENCHMARK(BM_PagePieceAppend)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_PagePieceOrderUnowned(benchmark::State &state)
{
    TestHeap heap;
    if (!TestHeap_open(&heap, kHeap, 0)) {
        state.SkipWithError("no heap");
        return;
    }
    const int n = int(state.range(0));
    for (auto _ : state) {
        Edr_PageRec *page = pageOfPieces(n, false);
        ObjHeader *first = nullptr, *last = nullptr;
        const Rect r = {0, 0, 1, 1};
        for (int i = 0; page && i < n; ++i) {
            ObjHeader *item = BoxItem_create(&r);
            if (!item)
                break;
            if (last)
                Obj_setNext(last, item);
            else
                first = item;
            last = item;
        }
        if (page)
            page->objects = first;
        if (!page || !first) {
            state.SkipWithError("out of memory");
            break;
        }
        PagePiece_orderByItems(page);
        (void)Edr_Page_freeRecords(page);
    }
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}
BENCHMARK(BM_PagePieceOrderUnowned)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
