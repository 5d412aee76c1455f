// Replacing a caret in a paragraph by a text of range(0) lines ("a" and a
// paragraph break each): every line becomes a paragraph of its own, and
// each new paragraph asks whether it still holds only a placeholder that
// its first run may replace. The answer must not search the nodes of every
// line inserted before it. Goal: the time per line stays flat as the lines
// grow (100,000 lines well under a second).
// Also: registering a formatting rule among many rules on taken keys, and
// deleting the second half of a paragraph of range(0) runs: every emptied
// run leaves its paragraph, and finding the place it leaves must not walk
// the runs before it. Goal: the time per run stays flat (100,000 runs well
// under a second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

constexpr uint32_t kParaKey = 1, kRunKey = 2;

// Display block for the paragraph's key, a font weight for the run's.
StyleRule *lineRule(uint32_t key)
{
    StyleRule *r = nullptr;
    if (StyleRule_create(&r))
        return nullptr;
    Prop p{};
    if (key == kParaKey)
        Prop_setType(&p, 34, 39);
    else
        Prop_setInt(&p, 92, 1);
    if (StyleRule_appendProp(r, &p) || StyleRule_addMatch(r, key, 0, 0)) {
        StyleRule_destroy(r);
        return nullptr;
    }
    return r;
}

Edr_Node *lineGroup(Edr_Doc *doc, Edr_Node *parent, uint32_t element, uint32_t key)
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

// A paragraph holding one run "Hello "; its text node (held).
Edr_Node *buildParagraph(EngineContext *ctx, Edr_Doc *doc, Edr_Node *root)
{
    Request *q = nullptr;
    if (Request_new(ctx, 0, &q))
        return nullptr;
    bool ok = true;
    for (uint32_t key : {kParaKey, kRunKey}) {
        StyleRule *r = lineRule(key);
        ok = ok && r && Request_addItem(q, &r) == 0;
        if (r)
            StyleRule_destroy(r);
    }
    ok = ok && Edr_Doc_addRequest(doc, q) == 0;
    Request_release(q);
    Edr_Node *para = ok ? lineGroup(doc, root, 10, kParaKey) : nullptr;
    Edr_Node *run = para ? lineGroup(doc, para, 20, kRunKey) : nullptr;
    Edr_Node *t = nullptr;
    if (run && Edr_Node_createText(doc, run, Edr_Insert_lastChild, &t, u"Hello ", 6))
        t = nullptr;
    if (run)
        Edr_Node_release(doc, run);
    if (para)
        Edr_Node_release(doc, para);
    return t;
}

void BM_ReplaceCaretByManyLines(benchmark::State &state)
{
    std::u16string text;
    for (int64_t i = 0; i < state.range(0); i++)
        text += u"a\r";
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        for (auto _ : state) {
            state.PauseTiming();
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            Edr_Node *t = nullptr;
            if (!Edr_Doc_create(e->context, &doc, &root)) {
                Edr_Sel_installReadOnlyTests(doc);
                t = buildParagraph(e->context, doc, root);
            }
            if (!t || Edr_Sel_select(doc, t, 6, 6, Edr_SelMode_caret)) {
                state.SkipWithError("no caret");
                if (doc)
                    Edr_Doc_release(doc);
                break;
            }
            state.ResumeTiming();
            int unchanged = 0;
            int err = Edr_Sel_replaceText(doc, text.c_str(), 0, &unchanged);
            state.PauseTiming();
            if (err)
                state.SkipWithError("replacement failed");
            Edr_Sel_clear(doc);
            Edr_Node_release(doc, t);
            Edr_Doc_release(doc);
            AppMsg_drain(e->context->eventProc);
            state.ResumeTiming();
            if (err)
                break;
        }
        state.SetComplexityN(state.range(0));
    });
}

// Registering a new formatting rule in a document whose first rule record
// holds range(0) rules keyed from just where the count-based key of a new
// rule falls (as the formats of a large document can be): the new key
// passes over all of them. Goal: linear in the rules (65,536 rules well
// under 10 ms a rule), not one walk of every rule per taken key.
void BM_InternRuleAmongTakenKeys(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        Request *q = nullptr;
        bool ok = !Edr_Doc_create(e->context, &doc, &root) && !Request_new(e->context, 0, &q);
        for (uint32_t i = 0; ok && i < n; i++) {
            StyleRule *r = nullptr;
            Prop p{};
            Prop_setInt(&p, 92, int32_t(i));
            ok = !StyleRule_create(&r) && !StyleRule_appendProp(r, &p) &&
                 !StyleRule_addMatch(r, n + 3 + i, 0, 0) && !Request_addItem(q, &r);
            if (r)
                StyleRule_destroy(r);
        }
        ok = ok && !Edr_Doc_addRequest(doc, q);
        if (q)
            Request_release(q);
        int32_t serial = int32_t(n);
        for (auto _ : state) {
            if (!ok) {
                state.SkipWithError("set-up failed");
                break;
            }
            StyleRule *fresh = nullptr;
            Prop p{};
            Prop_setInt(&p, 92, serial++);
            uint32_t key = 0;
            int owned = 0;
            if (StyleRule_create(&fresh) || StyleRule_appendProp(fresh, &p) ||
                Edr_Doc_internRule(doc, fresh, &key, &owned) || !owned) {
                if (!owned)
                    StyleRule_destroy(fresh);
                state.SkipWithError("interning failed");
                break;
            }
        }
        state.SetComplexityN(state.range(0));
        if (doc)
            Edr_Doc_release(doc);
        AppMsg_drain(e->context->eventProc);
    });
}

// A paragraph of n runs "ab", each in a run group; the texts into *texts.
bool buildRuns(EngineContext *ctx, Edr_Doc *doc, Edr_Node *root, uint32_t n,
               std::vector<Edr_Node *> *texts)
{
    Edr_Node *first = buildParagraph(ctx, doc, root);
    if (!first)
        return false;
    texts->push_back(first);
    // The tree holds no reference: the paragraph takes one as the anchor.
    Edr_Node *para = Edr_Node_parent(Edr_Node_parent(first));
    if (Edr_Node_addRefLive(doc, para))
        return false;
    bool ok = true;
    for (uint32_t i = 1; ok && i < n; i++) {
        Edr_Node *run = lineGroup(doc, para, 20, kRunKey);
        Edr_Node *t = nullptr;
        ok = run && !Edr_Node_createText(doc, run, Edr_Insert_lastChild, &t, u"ab", 2);
        if (run)
            Edr_Node_release(doc, run);
        if (ok)
            texts->push_back(t);
    }
    Edr_Node_release(doc, para);
    return ok;
}

void BM_DeleteSecondHalfOfRuns(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        for (auto _ : state) {
            state.PauseTiming();
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            std::vector<Edr_Node *> texts;
            bool ok = !Edr_Doc_create(e->context, &doc, &root);
            int why = 0;
            if (ok) {
                Edr_Sel_installReadOnlyTests(doc);
                ok = buildRuns(e->context, doc, root, n, &texts);
                why = ok ? Edr_Sel_select(doc, texts[n / 2], 0, 0, Edr_SelMode_extendStart) : -1;
                if (!why)
                    why = Edr_Sel_select(doc, texts[n - 1], 2, 2, Edr_SelMode_extend);
                ok = ok && !why;
            }
            if (!ok) {
                state.SkipWithError(("no selection " + std::to_string(why)).c_str());
                for (Edr_Node *t : texts)
                    Edr_Node_release(doc, t);
                if (doc)
                    Edr_Doc_release(doc);
                break;
            }
            state.ResumeTiming();
            int err = Edr_Sel_deleteText(doc);
            state.PauseTiming();
            if (err)
                state.SkipWithError("deletion failed");
            Edr_Sel_clear(doc);
            for (Edr_Node *t : texts)
                Edr_Node_release(doc, t);
            Edr_Doc_release(doc);
            AppMsg_drain(e->context->eventProc);
            state.ResumeTiming();
            if (err)
                break;
        }
        state.SetComplexityN(state.range(0));
    });
}

} // namespace

BENCHMARK(BM_InternRuleAmongTakenKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK(BM_ReplaceCaretByManyLines)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK(BM_DeleteSecondHalfOfRuns)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
