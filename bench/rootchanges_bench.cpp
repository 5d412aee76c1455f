// The document manager's change scan of the root's children
// (Edr_Doc_collectRootChanges) as a long document is read page by page:
// each pass follows the building of one page. BM_RootChangesPerBuiltPage
// runs one pass after marking one page of range(0) pages, built on demand
// (range(1) 1) or whole (range(1) 0, each page a paragraph of text whose
// text node is replaced). The
// goal: the time per pass stays flat however many pages the document has,
// so that reading every page of a long text costs in proportion to its
// pages, not to their square.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_task.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "tests/support/test_engine.h"

namespace {

// range(0) pages under root: empty placeholder pages on demand, else pages
// of one paragraph of text, whose text nodes are held in texts. False when
// a node could not be made.
bool buildPages(Edr_Doc *doc, Edr_Node *root, int64_t pages, bool onDemand,
                std::vector<Edr_Node *> *texts)
{
    if (onDemand)
        return Edr_Doc_appendPlaceholders(doc, root, 1, uint32_t(pages)) == Res_ok;
    for (int64_t i = 0; i < pages; i++) {
        Edr_Node *page = nullptr, *para = nullptr, *text = nullptr;
        int err = Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &page);
        if (!err)
            err = Edr_Node_createGroup(doc, page, Edr_Insert_lastChild, 3, &para);
        if (!err)
            err = Edr_Node_createText(doc, para, Edr_Insert_lastChild, &text, u"words", 5);
        Edr_Node_release(doc, para);
        Edr_Node_release(doc, page);
        if (err)
            return false;
        texts->push_back(text);
    }
    return true;
}

void BM_RootChangesPerBuiltPage(benchmark::State &state)
{
    Bench_withApp(state, 1024u << 20, 1000000, [&](TestEngine *e) {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        bool onDemand = state.range(1) != 0;
        if (Edr_Doc_create(e->context, &doc, &root)) {
            state.SkipWithError("set-up failed");
            return;
        }
        doc->pageOnDemand = onDemand ? 1 : 0;
        doc->featureFlags |= Edr_featurePageOnDemand;
        std::vector<Edr_Node *> texts;
        if (!buildPages(doc, root, state.range(0), onDemand, &texts) ||
            Edr_Doc_collectRootChanges(doc) != Res_ok) {
            state.SkipWithError("building failed");
            for (Edr_Node *t : texts)
                Edr_Node_release(doc, t);
            Edr_Doc_release(doc);
            return;
        }
        uint32_t pages = uint32_t(state.range(0));
        uint32_t page = 0;
        for (auto _ : state) {
            // The page just built: marked on demand; when whole, its text
            // is replaced and the replaced node collected, as a pass does.
            page = (page + 97) % pages;
            int err = Res_ok;
            Edr_Node *dead = nullptr;
            if (onDemand)
                err = Edr_Doc_markRootChild(doc, page);
            else
                err = Edr_Node_createText(doc, texts[page], Edr_Insert_replace, &texts[page],
                                          u"more", 4);
            if (!err && !onDemand && !(err = Edr_Doc_collectDead(doc, &dead)))
                Edr_Doc_freeDead(doc, dead);
            if (err || Edr_Doc_collectRootChanges(doc) != Res_ok) {
                state.SkipWithError("pass failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
        for (Edr_Node *t : texts)
            Edr_Node_release(doc, t);
        Edr_Doc_release(doc);
    });
}
BENCHMARK(BM_RootChangesPerBuiltPage)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0});

} // namespace
