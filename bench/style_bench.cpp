// Style computation on a document with thousands of style rules: the rule
// index files each rule under one key of its last step, so finding a
// node's rules costs one hash probe per node key plus the rules filed
// there, whatever the number of rules in the sheets. BM_StyleCompute
// computes the sets of a page of nodes (each with an element and two
// classes, under a parent) against sheets of range(0) rules; its time per
// node should stay flat as the rule count grows. BM_StyleIndexCompile
// shows the one-time cost of compiling the index for range(0) rules.
// BM_StyleSiblings computes, in a pass with the sheets locked, the sets of
// range(0) sibling groups (text between them) against rules about the
// previous sibling ("p + p") and the first child: a group's siblings are
// singly linked, so without the remembered places each set would walk the
// siblings before it and the time per group would grow with range(0).
// BM_StyleManySheets does a pass (lock the sheets, compute the sets of a
// page of nodes, unlock) over range(0) style sheets of one rule each, as
// a page of that many style elements gives: the sheets are checked in full
// once per pass and unlocked newest first, so the time of a pass should
// grow with range(0) only linearly.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "core/text/strtable.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/style/style.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

// The body on an engine task, with this benchmark's step budget.
void onEngineTask(TestEngine *e, std::function<void()> fn)
{
    Bench_runOnTask(e, std::move(fn), 1000000);
}

constexpr int kNodes = 200;

struct Doc {
    TestEngine e{};
    Edr_Doc *doc = nullptr;
    Edr_Node *root = nullptr;
    Edr_Node *body = nullptr;
    std::vector<Edr_Node *> nodes;

    bool open(int rules)
    {
        if (Bench_initApp(&e) || Edr_Doc_create(e.context, &doc, &root) ||
            Edr_Doc_setStringTable(doc, StrTable_create(nullptr)))
            return false;
        // Names: 50 elements, rules/4 classes, so each class key holds a
        // few rules and most classes of a node are met by some rule.
        std::vector<uint32_t> elements, classes;
        for (int i = 0; i < 50; i++)
            elements.push_back(intern(u"e" + num(i)));
        int classCount = rules / 4 + 1;
        for (int i = 0; i < classCount; i++)
            classes.push_back(intern(u".c" + num(i)));
        Request *sheet = nullptr;
        if (Request_new(e.context, 2, &sheet))
            return false;
        for (int i = 0; i < rules; i++) {
            StyleRule *r = nullptr;
            if (StyleRule_create(&r))
                return false;
            Prop v{};
            Prop_setLength(&v, uint32_t(51 + i % 4), i);
            (void)StyleRule_appendProp(r, &v);
            // A quarter are descendant rules "eN .cM", the rest ".cM".
            if (i % 4 == 0)
                (void)StyleRule_addMatch(r, elements[size_t(i) % elements.size()], 0, 1);
            (void)StyleRule_addMatch(r, classes[size_t(i * 7) % classes.size()], 0, 10);
            if (Request_addItem(sheet, &r))
                return false;
        }
        if (Edr_Doc_addRequest(doc, sheet))
            return false;
        Request_release(sheet);
        if (Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, elements[0], &body))
            return false;
        for (int i = 0; i < kNodes; i++) {
            Edr_Node *n = nullptr;
            if (Edr_Node_createGroup(doc, body, Edr_Insert_lastChild,
                                     elements[size_t(i) % elements.size()], &n))
                return false;
            (void)Edr_Node_addId(doc, n, classes[size_t(i * 13) % classes.size()]);
            (void)Edr_Node_addId(doc, n, classes[size_t(i * 29 + 1) % classes.size()]);
            nodes.push_back(n);
        }
        return true;
    }
    void close()
    {
        Edr_Doc_release(doc);
        Bench_finiApp(&e);
    }
    uint32_t intern(const std::u16string &s)
    {
        uint32_t id = 0;
        (void)Edr_Doc_internStringZ(doc, s.c_str(), &id);
        return id;
    }
    static std::u16string num(int i)
    {
        std::string s = std::to_string(i);
        return std::u16string(s.begin(), s.end());
    }
};

void BM_StyleCompute(benchmark::State &state)
{
    Doc d;
    if (!TestEngine_open(&d.e, 256u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    onEngineTask(&d.e, [&] {
        if (!d.open(int(state.range(0)))) {
            state.SkipWithError("set-up failed");
            return;
        }
        Edr_Doc_readLock(d.doc);
        Edr_Style *bodySet = nullptr;
        (void)Edr_Style_computeForNode(d.doc, &bodySet, nullptr, d.body);
        for (auto _ : state) {
            for (Edr_Node *n : d.nodes) {
                Edr_Style *s = nullptr;
                (void)Edr_Style_computeForNode(d.doc, &s, bodySet, n);
                benchmark::DoNotOptimize(s);
                Edr_Style_release(s);
            }
        }
        Edr_Style_release(bodySet);
        Edr_Doc_readUnlock(d.doc);
        state.SetItemsProcessed(state.iterations() * kNodes);
        d.close();
    });
    TestEngine_close(&d.e);
}
BENCHMARK(BM_StyleCompute)->UseRealTime()->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000);

void BM_StyleIndexCompile(benchmark::State &state)
{
    Doc d;
    if (!TestEngine_open(&d.e, 256u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    onEngineTask(&d.e, [&] {
        if (!d.open(int(state.range(0)))) {
            state.SkipWithError("set-up failed");
            return;
        }
        Edr_Doc_readLock(d.doc);
        for (auto _ : state) {
            Edr_StyleCtx_dropIndex(Edr_StyleCtx_get(d.doc));
            Edr_Style *s = nullptr;
            (void)Edr_Style_computeForNode(d.doc, &s, nullptr, d.nodes[0]);
            Edr_Style_release(s);
        }
        Edr_Doc_readUnlock(d.doc);
        state.SetItemsProcessed(state.iterations() * state.range(0));
        d.close();
    });
    TestEngine_close(&d.e);
}
BENCHMARK(BM_StyleIndexCompile)->UseRealTime()->Arg(1000)->Arg(5000)->Arg(20000);

void BM_StyleSiblings(benchmark::State &state)
{
    Doc d;
    if (!TestEngine_open(&d.e, 256u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    onEngineTask(&d.e, [&] {
        if (!d.open(0)) {
            state.SkipWithError("set-up failed");
            return;
        }
        const uint32_t p = d.intern(u"p"), span = d.intern(u"span");
        Request *sheet = nullptr;
        if (Request_new(d.e.context, 2, &sheet)) {
            state.SkipWithError("set-up failed");
            return;
        }
        // "p + p", "span + p" and "p:first-child".
        const uint32_t before[] = {p, span, 0};
        for (int i = 0; i < 3; i++) {
            StyleRule *r = nullptr;
            (void)StyleRule_create(&r);
            Prop v{};
            Prop_setLength(&v, uint32_t(51 + i), i + 1);
            (void)StyleRule_appendProp(r, &v);
            if (before[i]) {
                (void)StyleRule_addMatch(r, before[i], 0, 1);
                (void)StyleRule_addMatch(r, 100001, 0, 0);
            }
            (void)StyleRule_addMatch(r, p, before[i] ? 0 : 1, 1);
            (void)Request_addItem(sheet, &r);
        }
        (void)Edr_Doc_addRequest(d.doc, sheet);
        Request_release(sheet);
        Edr_Node *list = nullptr;
        (void)Edr_Node_createGroup(d.doc, d.body, Edr_Insert_lastChild, 0, &list);
        std::vector<Edr_Node *> kids;
        for (int64_t i = 0; i < state.range(0); i++) {
            Edr_Node *n = nullptr;
            (void)Edr_Node_createGroup(d.doc, list, Edr_Insert_lastChild, i % 5 ? p : span, &n);
            (void)Edr_Node_createText(d.doc, list, Edr_Insert_lastChild, nullptr, u" ", 1);
            kids.push_back(n);
        }
        Edr_Doc_readLock(d.doc);
        Edr_Style *listSet = nullptr;
        (void)Edr_Style_computeForNode(d.doc, &listSet, nullptr, list);
        for (auto _ : state) {
            (void)Edr_Sect_lockAll(d.doc, nullptr);
            for (Edr_Node *n : kids) {
                Edr_Style *s = nullptr;
                (void)Edr_Style_computeForNode(d.doc, &s, listSet, n);
                benchmark::DoNotOptimize(s);
                Edr_Style_release(s);
            }
            Edr_Sect_unlockAll(d.doc);
        }
        Edr_Style_release(listSet);
        Edr_Doc_readUnlock(d.doc);
        state.SetItemsProcessed(state.iterations() * state.range(0));
        d.close();
    });
    TestEngine_close(&d.e);
}
BENCHMARK(BM_StyleSiblings)->UseRealTime()->Arg(1000)->Arg(10000)->Arg(40000);

void BM_StyleManySheets(benchmark::State &state)
{
    Doc d;
    if (!TestEngine_open(&d.e, 256u << 20)) {
        state.SkipWithError("no engine");
        return;
    }
    onEngineTask(&d.e, [&] {
        if (!d.open(0)) {
            state.SkipWithError("set-up failed");
            return;
        }
        for (int64_t i = 0; i < state.range(0); i++) {
            Request *sheet = nullptr;
            StyleRule *r = nullptr;
            if (Request_new(d.e.context, 2, &sheet) || StyleRule_create(&r)) {
                state.SkipWithError("set-up failed");
                return;
            }
            Prop v{};
            Prop_setLength(&v, 51, int32_t(i));
            (void)StyleRule_appendProp(r, &v);
            (void)StyleRule_addMatch(r, d.intern(u".s" + Doc::num(int(i))), 0, 10);
            (void)Request_addItem(sheet, &r);
            (void)Edr_Doc_addRequest(d.doc, sheet);
            Request_release(sheet);
        }
        Edr_Doc_readLock(d.doc);
        Edr_Style *bodySet = nullptr;
        (void)Edr_Style_computeForNode(d.doc, &bodySet, nullptr, d.body);
        for (auto _ : state) {
            (void)Edr_Sect_lockAll(d.doc, nullptr);
            for (Edr_Node *n : d.nodes) {
                Edr_Style *s = nullptr;
                (void)Edr_Style_computeForNode(d.doc, &s, bodySet, n);
                benchmark::DoNotOptimize(s);
                Edr_Style_release(s);
            }
            Edr_Sect_unlockAll(d.doc);
        }
        Edr_Style_release(bodySet);
        Edr_Doc_readUnlock(d.doc);
        state.SetItemsProcessed(state.iterations() * kNodes);
        d.close();
    });
    TestEngine_close(&d.e);
}
BENCHMARK(BM_StyleManySheets)->UseRealTime()->Arg(100)->Arg(2000)->Arg(20000);

} // namespace
