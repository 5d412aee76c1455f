// Selecting a sentence in a paragraph of range(0) runs, each run formatted
// by a registered rule of its own (as a word-processing file registers one
// rule for every distinct run format: a file of runs in distinct colours
// registers as many rules as runs). The paragraph holds no sentence end, so
// the sentence scan tests every run before the one clicked for hidden
// text, and each test looks the run's rule up among the registered ones.
// Goal: the time per run stays flat as the runs (and rules) grow, never
// growing with their count: a selection in the largest paragraph well
// under a second.
#include <benchmark/benchmark.h>

#include <functional>

#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

constexpr uint32_t kBlockKey = 1;

// A rule matching key: display block for the paragraph's key, else a
// font weight of its own.
StyleRule *keyedRule(uint32_t key)
{
    StyleRule *r = nullptr;
    if (StyleRule_create(&r))
        return nullptr;
    Prop p{};
    if (key == kBlockKey)
        Prop_setType(&p, 34, 39);
    else
        Prop_setInt(&p, 92, int32_t(key));
    if (StyleRule_appendProp(r, &p) || StyleRule_addMatch(r, key, 0, 0)) {
        StyleRule_destroy(r);
        return nullptr;
    }
    return r;
}

Edr_Node *keyedGroup(Edr_Doc *doc, Edr_Node *parent, uint32_t element, uint32_t key)
{
    Edr_Node *g = nullptr;
    if (Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, element, &g))
        return nullptr;
    const uint32_t ids[2] = {key, 0};
    if (Edr_Node_setIds(doc, g, ids, 2)) {
        Edr_Node_release(doc, g);
        return nullptr;
    }
    return g;
}

// The document's paragraph of n runs, each with the rule of key 2 + i; the
// last run's text node.
Edr_Node *build(EngineContext *ctx, Edr_Doc *doc, Edr_Node *root, uint32_t n)
{
    Request *q = nullptr;
    if (Request_new(ctx, 0, &q))
        return nullptr;
    bool ok = true;
    for (uint32_t key = kBlockKey; ok && key < n + 2; key++) {
        StyleRule *r = keyedRule(key);
        ok = r && Request_addItem(q, &r) == 0;
        if (r)
            StyleRule_destroy(r);
    }
    ok = ok && Edr_Doc_addRequest(doc, q) == 0;
    Request_release(q);
    Edr_Node *para = ok ? keyedGroup(doc, root, 10, kBlockKey) : nullptr;
    Edr_Node *last = nullptr;
    for (uint32_t i = 0; para && i < n; i++) {
        Edr_Node *run = keyedGroup(doc, para, 20, 2 + i);
        Edr_Node *t = nullptr;
        if (!run || Edr_Node_createText(doc, run, Edr_Insert_lastChild, &t, u"w ", 2)) {
            last = nullptr;
            break;
        }
        if (last)
            Edr_Node_release(doc, last);
        last = t;
        Edr_Node_release(doc, run);
    }
    if (para)
        Edr_Node_release(doc, para);
    return last;
}

void BM_SentenceOverRunsOfTheirOwnRules(benchmark::State &state)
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
            if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root)) {
                state.SkipWithError("set-up failed");
                return;
            }
            Edr_Sel_installReadOnlyTests(doc);
            Edr_Node *last = build(e.context, doc, root, uint32_t(state.range(0)));
            for (auto _ : state) {
                if (!last || Edr_Sel_select(doc, last, 1, 1, Edr_SelMode_sentence)) {
                    state.SkipWithError("no selection");
                    break;
                }
                state.PauseTiming();
                Edr_Sel_clear(doc);
                AppMsg_drain(e.context->eventProc);
                state.ResumeTiming();
            }
            state.SetComplexityN(state.range(0));
            if (last)
                Edr_Node_release(doc, last);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}

} // namespace

BENCHMARK(BM_SentenceOverRunsOfTheirOwnRules)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
