// Building a document tree while detached nodes wait for collection: a
// long document printed page by page replaces each page's nodes, and the
// replaced ones stay on the document's unlinked chain until the manager's
// next pass. BM_TreeBuildBesideDetached builds a page of range(1) nodes
// (groups and text, each linked as it is made) with range(0) detached
// nodes waiting on the chain; the time per node should stay flat however
// many nodes wait there, and however large the page is.
// BM_ClassNames sets and reads back a class attribute of range(0) names;
// the time per name should stay flat however long the attribute is.
// BM_NextOfSameTypeAlongParagraph finds the next text node of each of
// range(0) text nodes of one paragraph; the time per node should stay flat.
// BM_RemoveVisibleChildrenBetweenHidden empties a group of range(0)
// children, every second one disabled (and so kept); the time per child
// should stay flat.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "core/mem/mem.h"
#include "core/text/strtable.h"
#include "document/edr/node.h"
#include "platform/api/engine.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"

namespace {

// A page of nodes under parent: a paragraph group every eight nodes, text
// runs in it. False when a node could not be made.
bool buildTreePage(Edr_Doc *doc, Edr_Node *parent, int64_t nodes)
{
    Edr_Node *para = nullptr;
    for (int64_t i = 0; i < nodes; i++) {
        Edr_Node *n = nullptr;
        int err = i % 8 == 0
                      ? Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 1, &n)
                      : Edr_Node_createText(doc, para, Edr_Insert_lastChild, &n, u"words", 5);
        if (err)
            return false;
        if (i % 8 == 0) {
            Edr_Node_release(doc, para);
            para = n;
        } else {
            Edr_Node_release(doc, n);
        }
    }
    Edr_Node_release(doc, para);
    return true;
}

void BM_TreeBuildBesideDetached(benchmark::State &state)
{
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        if (Edr_Doc_create(e->context, &doc, &root)) {
            state.SkipWithError("set-up failed");
            return;
        }
        // The replaced pages: range(0) nodes detached in runs of 64
        // siblings, each still held (as a view's handle would) so that
        // collection leaves them where they wait.
        Edr_Node *old = nullptr;
        bool ok = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &old) == 0;
        for (int64_t i = 0; ok && i < state.range(0); i++) {
            Edr_Node *n = nullptr;
            ok = Edr_Node_createGroup(doc, old, Edr_Insert_lastChild, 1, &n) == 0;
        }
        while (ok && Edr_Node_firstChild(old)) {
            Edr_Node *last = Edr_Node_firstChild(old);
            for (int k = 1; k < 64 && Edr_Node_nextSibling(last); k++)
                last = Edr_Node_nextSibling(last);
            ok = Edr_Node_detach(doc, Edr_Node_firstChild(old), last) == 0;
        }
        for (auto _ : state) {
            Edr_Node *page = nullptr;
            if (!ok || Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 3, &page) ||
                !buildTreePage(doc, page, state.range(1))) {
                state.SkipWithError("building failed");
                break;
            }
            state.PauseTiming();
            (void)Edr_Node_remove(doc, page);
            Edr_Node *dead = nullptr;
            // Only the page's own nodes go: the held ones keep their places.
            if (Edr_Doc_collectDead(doc, &dead) == 0)
                Edr_Doc_freeDead(doc, dead);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * state.range(1));
        Edr_Node_release(doc, old);
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_TreeBuildBesideDetached)
    ->Args({0, 1000})
    ->Args({100000, 1000})
    ->Args({0, 100000})
    ->Args({100000, 100000});

void BM_ClassNames(benchmark::State &state)
{
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr, *g = nullptr;
        if (Edr_Doc_create(e->context, &doc, &root) ||
            (!Edr_Doc_hasStringTable(doc) &&
             Edr_Doc_setStringTable(doc, StrTable_create(nullptr))) ||
            Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &g)) {
            state.SkipWithError("set-up failed");
            return;
        }
        std::u16string text;
        for (int64_t i = 0; i < state.range(0); i++)
            text += i % 2 ? u"odd " : u"even ";
        for (auto _ : state) {
            char16_t *names = nullptr;
            if (Edr_Node_setClassNames(doc, g, text.data(), uint32_t(text.size())) ||
                Edr_Node_getClassNames(doc, g, &names)) {
                state.SkipWithError("class names failed");
                break;
            }
            Mem_free(names);
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
        Edr_Node_release(doc, g);
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_ClassNames)->Arg(1000)->Arg(100000);

// The text node after each text node of one paragraph of range(0) runs,
// as the search asks for it while it reads a page: the time per node
// should stay flat however long the paragraph is.
void BM_NextOfSameTypeAlongParagraph(benchmark::State &state)
{
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr, *para = nullptr;
        if (Edr_Doc_create(e->context, &doc, &root) ||
            Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 1, &para)) {
            state.SkipWithError("set-up failed");
            return;
        }
        std::vector<Edr_Node *> runs;
        for (int64_t i = 0; i < state.range(0); i++) {
            Edr_Node *n = nullptr;
            if (Edr_Node_createText(doc, para, Edr_Insert_lastChild, &n, u"run", 3)) {
                state.SkipWithError("building failed");
                break;
            }
            runs.push_back(n);
        }
        for (auto _ : state) {
            size_t found = 0;
            for (Edr_Node *n : runs) {
                Edr_Node *next = nullptr;
                if (Edr_Node_nextOfSameType(para, n, &next) == 0 && next)
                    found++;
            }
            benchmark::DoNotOptimize(found);
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
        state.SetComplexityN(state.range(0));
        for (Edr_Node *n : runs)
            Edr_Node_release(doc, n);
        Edr_Node_release(doc, para);
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_NextOfSameTypeAlongParagraph)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_RemoveVisibleChildrenBetweenHidden(benchmark::State &state)
{
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        if (Edr_Doc_create(e->context, &doc, &root)) {
            state.SkipWithError("set-up failed");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            Edr_Node *g = nullptr;
            bool ok = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &g) == 0;
            for (int64_t i = 0; ok && i < state.range(0); i++) {
                Edr_Node *n = nullptr;
                ok = Edr_Node_createGroup(doc, g, Edr_Insert_lastChild, 1, &n) == 0 &&
                     (i % 2 == 0 || Edr_Node_setEnabled(doc, n, 0) == 0);
                Edr_Node_release(doc, n);
            }
            state.ResumeTiming();
            if (!ok || Edr_Node_removeVisibleChildren(doc, g)) {
                state.SkipWithError("removal failed");
                break;
            }
            state.PauseTiming();
            (void)Edr_Node_remove(doc, g);
            Edr_Node *dead = nullptr;
            if (Edr_Doc_collectDead(doc, &dead) == 0)
                Edr_Doc_freeDead(doc, dead);
            state.ResumeTiming();
        }
        state.SetComplexityN(state.range(0));
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_RemoveVisibleChildrenBetweenHidden)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
