// Presentation text styles: interning range(0) distinct character records,
// each ordered below every record met before it (as a file can arrange its
// runs), then looking each of them up again. Every new record makes one
// style rule; the time per record should stay flat as the count grows
// (goal: the fitted complexity is N log N at most, never N squared).
#include <benchmark/benchmark.h>

#include <functional>

#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/powerpoint/ppttext.h"
#include "platform/api/engine.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

// A record whose key bytes run in the order of v (the size's low byte,
// its high byte, then the colour's low byte lead the comparison).
PptCharProps recordOf(uint32_t v)
{
    PptCharProps c{};
    c.mask = PptChar_size | PptChar_colour;
    c.size = uint16_t(((v >> 8) & 0xFF) << 8 | ((v >> 16) & 0xFF));
    c.colour = 0x08000000u | (v & 0xFF);
    return c;
}

void BM_InternDescendingRecords(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    Bench_withApp(state, 512u << 20, 100000000, [&](TestEngine *e) {
        for (auto _ : state) {
            state.PauseTiming();
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            PptContext ppt{};
            bool ok = Edr_Doc_create(e->context, &doc, &root) == 0;
            if (ok) {
                ppt.context = e->context;
                ppt.doc = doc;
                ok = Ppt_initStyleSheet(&ppt) == 0;
            }
            state.ResumeTiming();
            for (uint32_t i = n; i-- > 0 && ok;) {
                const PptCharProps c = recordOf(i);
                uint32_t id = 0;
                ok = Ppt_charStyleId(&ppt, &c, &id) == 0;
            }
            for (uint32_t i = 0; i < n && ok; i++) {
                const PptCharProps c = recordOf(i);
                uint32_t id = 0;
                ok = Ppt_charStyleId(&ppt, &c, &id) == 0;
            }
            state.PauseTiming();
            Ppt_freeStyleTables(&ppt);
            if (doc)
                Edr_Doc_release(doc);
            state.ResumeTiming();
            if (!ok) {
                state.SkipWithError("interning failed");
                break;
            }
        }
    });
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InternDescendingRecords)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
