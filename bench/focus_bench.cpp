// Moving the focus by tab in a web page nested range(0) deep: a division in
// a division, each holding a link, as a hostile page nests them (a web page
// loads 50,000 levels so nested). The tab order is gathered from the whole
// tree at every move. Goal: the time per group stays flat however deep the
// page nests (50,000 levels take no longer per group than 500), not growing
// with the depth: a move in the deepest page well under a second.
#include <benchmark/benchmark.h>

#include <functional>

#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "platform/api/engine.h"
#include "platform/url/url.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

void BM_TabThroughNestedLinks(benchmark::State &state)
{
    TestEngine e{};
    if (!TestEngine_open(&e, 512u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    Bench_runOnTask(
        &e,
        [&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root) ||
                Edr_Doc_setTypeCode(doc, 227)) {
                state.SkipWithError("set-up failed");
                return;
            }
            Url *url = Url_new(u"http://a.example/");
            Edr_Node *parent = root, *first = nullptr;
            bool ok = url != nullptr;
            for (int64_t i = 0; ok && i < state.range(0); i++) {
                Edr_Node *link = nullptr, *div = nullptr;
                ok = Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 5, &link) == 0 &&
                     Edr_Node_setUrl(doc, link, url) == 0 &&
                     Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 5, &div) == 0;
                if (!first)
                    first = link;
                else
                    Edr_Node_release(doc, link);
                if (parent != root)
                    Edr_Node_release(doc, parent);
                parent = div;
            }
            for (auto _ : state) {
                if (!ok || Edr_Doc_focusByTab(doc, first, 1)) {
                    state.SkipWithError("no move");
                    break;
                }
                state.PauseTiming();
                AppMsg_drain(e.context->eventProc);
                state.ResumeTiming();
            }
            state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
            Url_free(url);
            if (parent && parent != root)
                Edr_Node_release(doc, parent);
            if (first)
                Edr_Node_release(doc, first);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}
BENCHMARK(BM_TabThroughNestedLinks)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
