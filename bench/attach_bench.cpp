// Node attachments: an importer hangs a record on each of range(0) nodes
// (a Word reader on every numbered paragraph), a writer looks each one up
// again, and the document goes with every record still attached.
// BM_AttachEachNode times the attaching and the look-ups; BM_TeardownAttached
// the release of the document. The time per node should stay flat however
// many nodes carry data.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "bench/bench_task.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/attach.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace {

void freeRecord(void *data)
{
    Mem_free(data);
}

// A document with range(0) groups under its root, each carrying a record
// of its own; lookups: read every record back. teardown: time the release.
void runAttach(benchmark::State &state, bool teardown)
{
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        const int64_t n = state.range(0);
        std::vector<Edr_Node *> nodes(size_t(n), nullptr);
        for (auto _ : state) {
            state.PauseTiming();
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            bool ok = Edr_Doc_create(e->context, &doc, &root) == 0;
            for (int64_t i = 0; ok && i < n; i++)
                ok = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 1, &nodes[size_t(i)]) ==
                     0;
            if (teardown) {
                for (int64_t i = 0; ok && i < n; i++)
                    ok = Edr_Node_setPrivate(doc, nodes[size_t(i)], Mem_malloc(8), freeRecord) == 0;
            } else {
                state.ResumeTiming();
                for (int64_t i = 0; ok && i < n; i++)
                    ok = Edr_Node_setPrivate(doc, nodes[size_t(i)], Mem_malloc(8), freeRecord) == 0;
                for (int64_t i = 0; ok && i < n; i++) {
                    void *data = nullptr;
                    ok = Edr_Node_getPrivate(doc, nodes[size_t(i)], &data) == 0 && data;
                }
                state.PauseTiming();
            }
            for (int64_t i = 0; i < n; i++)
                if (nodes[size_t(i)])
                    Edr_Node_release(doc, nodes[size_t(i)]);
            if (!ok) {
                state.SkipWithError("attaching failed");
                if (doc)
                    Edr_Doc_release(doc);
                state.ResumeTiming();
                break;
            }
            if (teardown)
                state.ResumeTiming();
            Edr_Doc_release(doc);
            if (!teardown)
                state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * n);
    });
}

void BM_AttachEachNode(benchmark::State &state)
{
    runAttach(state, false);
}
BENCHMARK(BM_AttachEachNode)->Arg(1000)->Arg(10000)->Arg(40000);

void BM_TeardownAttached(benchmark::State &state)
{
    runAttach(state, true);
}
BENCHMARK(BM_TeardownAttached)->Arg(1000)->Arg(10000)->Arg(40000);

} // namespace
