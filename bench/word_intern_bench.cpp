// Interning of Word property values and style lists: the value table and
// the style cache are found through hash indexes, so a file with many
// distinct values costs about one comparison per value. BM_WordValueIntern
// interns range(0) distinct values and then each once more;
// BM_WordStyleIntern interns range(0) distinct two-value lists, each
// twice. Time per item should stay flat as range(0) grows.
#include <benchmark/benchmark.h>

#include <functional>

#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "word/reader/build.h"
#include "word/reader/word.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

// A reader with an empty load record and a style-sheet request, on an
// engine task; fn runs against it.
void withReader(benchmark::State &state, std::function<void(WordReader *)> fn)
{
    Bench_withApp(state, 512u << 20, 100000000, [&](TestEngine *e) {
        WordReader *r = nullptr;
        if (Word_readerNew(&r) == 0) {
            r->ctx = e->context;
            r->load = static_cast<WordLoad *>(Mem_calloc(1, sizeof(WordLoad)));
            if (r->load && Request_new(e->context, 2, &r->load->request) == 0) {
                r->load->nextStyleId = Word_firstStyleId;
                fn(r);
                Word_propTableFree(r);
                Request_release(r->load->request);
            } else {
                state.SkipWithError("no reader");
            }
            Mem_free(r->load);
            r->load = nullptr;
            Word_readerFree(r);
        }
    });
}

void BM_WordValueIntern(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        withReader(state, [&](WordReader *r) {
            for (int round = 0; round < 2; round++)
                for (uint32_t i = 0; i < n; i++) {
                    WordPropValue v{};
                    v.id = 7;
                    v.type = WordValue_int;
                    v.payload = i;
                    uint32_t index = 0;
                    if (Word_propIntern(r, &v, &index)) {
                        state.SkipWithError("intern failed");
                        return;
                    }
                    benchmark::DoNotOptimize(index);
                }
        });
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_WordValueIntern)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

void BM_WordStyleIntern(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        withReader(state, [&](WordReader *r) {
            for (int round = 0; round < 2; round++)
                for (uint32_t i = 0; i < n; i++) {
                    WordPropList list;
                    Word_propListInit(&list);
                    uint32_t id = 0;
                    int err = Word_propAdd(&list, 7, WordValue_int, i, r);
                    if (!err)
                        err = Word_propAdd(&list, 7, WordValue_int, i + 1, r);
                    if (!err)
                        err = Word_styleIntern(&list, &id, r);
                    Word_propListClear(&list);
                    if (err) {
                        state.SkipWithError("intern failed");
                        return;
                    }
                    benchmark::DoNotOptimize(id);
                }
        });
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_WordStyleIntern)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(10000)
    ->Arg(100000);

} // namespace
