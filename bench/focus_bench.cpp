// Moving the focus by tab in a web page nested range(0) deep: a division in
// a division, each holding a link, as a hostile page nests them (a web page
// loads 50,000 levels so nested). The tab order is gathered from the whole
// tree at every move. Goal: the time per group stays flat however deep the
// page nests (50,000 levels take no longer per group than 500), not growing
// with the depth: a move in the deepest page well under a second.
// BM_FindNextPastHiddenCandidates: a step to the right from a link that a
// second link overlaps, with range(0) links in a row to its right, every
// one of them hidden from the focus by the overlapping link (a hostile page
// places them so). Goal: the time per link stays flat as the row grows
// (the search gives up passing candidates over after a fixed number of
// passes, each a walk of the page's objects), not growing with the row:
// 20,000 links well under a second.
// BM_HitTestOverManyPages: the focusable object at a point of a document
// of range(0) pages (a hostile file declares that many). Goal: the time per
// page stays flat as the page count grows (the pages are walked in order,
// each from the one before), not growing with it: 20,000 pages well under
// a millisecond.
#include <benchmark/benchmark.h>

#include <functional>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "document/edr/page.h"
#include "platform/api/engine.h"
#include "platform/url/url.h"
#include "spreadsheet/focus/focusnext.h"
#include "bench/bench_task.h"
#include "tests/support/test_engine.h"
#include "viewer/focuscalls.h"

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

constexpr ObjClass linkItemClass{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr, Obj_itemPlain};

void BM_FindNextPastHiddenCandidates(benchmark::State &state)
{
    const int32_t links = int32_t(state.range(0));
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
            Url *url = Url_new(u"http://a.example/");
            auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            bool ok = url && rec;
            Edr_Node *focus = nullptr;
            if (ok) {
                rec->doc = doc;
                ObjHeader **tail = &rec->objects;
                // The focus, the row, and last the link overlapping the focus.
                for (int32_t i = -1; ok && i <= links; i++) {
                    Rect box = i < 0        ? Rect{0, 0, 10, 10}
                               : i == links ? Rect{4, 5, 30, 100}
                                            : Rect{20 + 20 * i, 0, 30 + 20 * i, 10};
                    Edr_Node *link = nullptr;
                    ObjHeader *o = nullptr;
                    ok = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 5, &link) == 0 &&
                         Edr_Node_setUrl(doc, link, url) == 0 &&
                         (o = Obj_create(&linkItemClass, 0)) != nullptr;
                    if (!ok)
                        break;
                    o->node = link;
                    Obj_setBox(o, &box);
                    *tail = o;
                    tail = reinterpret_cast<ObjHeader **>(&o->owner);
                    if (i < 0)
                        focus = link;
                    else
                        Edr_Node_release(doc, link);
                }
                ok = ok && Edr_Page_publishLayout(doc, 0, 0, 0, rec, 0, 0) == 0;
            }
            for (auto _ : state) {
                FocusItem item{doc, focus, 0, 0, 0, 10, 10};
                if (!ok || Focus_findNext(doc, &item, 0, nullptr, nullptr) || !item.node) {
                    state.SkipWithError("no step");
                    break;
                }
                Edr_Node_release(item.doc, item.node);
                Edr_Doc_release(item.doc);
            }
            state.SetItemsProcessed(state.iterations() * links);
            Url_free(url);
            if (focus)
                Edr_Node_release(doc, focus);
            Edr_Doc_release(doc);
            Bench_finiApp(&e);
        },
        1000000);
    TestEngine_close(&e);
}
BENCHMARK(BM_FindNextPastHiddenCandidates)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HitTestOverManyPages(benchmark::State &state)
{
    const int32_t pages = int32_t(state.range(0));
    Bench_withApp(state, 512u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        if (Edr_Doc_create(e->context, &doc, &root)) {
            state.SkipWithError("set-up failed");
            return;
        }
        bool ok = true;
        for (int32_t k = 0; ok && k < pages; k++) {
            auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            ok = rec != nullptr;
            if (ok) {
                rec->doc = doc;
                ok = Edr_Page_publishLayout(doc, k + 1, 0, 0, rec, 0, 0) == 0;
            }
        }
        for (auto _ : state) {
            const Point at{10, 10};
            int32_t rect[4], index = 0;
            if (!ok || View_focusHitTest(doc, &at, rect, &index)) {
                state.SkipWithError("no hit test");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * pages);
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_HitTestOverManyPages)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
