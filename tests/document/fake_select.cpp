// The FakeViews' runs and highlights, answered through the viewer's table
// of operations (fake_select.h).
#include "tests/document/fake_select.h"

#include "core/context/context.h"
#include "core/result.h"
#include "document/edr/page.h"
#include "graphics/path.h"
#include "graphics/pathbounds.h"
#include "viewer/docops.h"
#include "document/edr/docstate.h"

namespace {

// Walks the runs of a FakeView, and of the views chained after it through next when all is
// nonzero, calling visitor on each run whose node matches; the first nonzero result from visitor
// stops the walk and is returned.
int FakeSelect_visitViewNodes(PageView *view, Edr_Node *node, Select_RunVisitFn visitor,
                              void *context, void *, int all)
{
    for (PageView *v = view; v; v = all ? v->next : nullptr) {
        // The cast relies on base being FakeView's first member, so every PageView handed here
        // must be a FakeView.
        FakeView *f = reinterpret_cast<FakeView *>(v);
        // A null node visits every run, as the viewer's walk does.
        // The viewer's walk examines every run of the view either way.
        f->runsLookedAt += long(f->runs.size());
        for (LaidOutTextRun &run : f->runs)
            if (!node || run.node == node)
                if (int err = visitor(&run, context))
                    return err;
    }
    return Res_ok;
}

int FakeSelect_visitEntryRuns(Edr_PageEntry *entry, Edr_Node *node, Select_RunVisitFn visitor,
                              void *context)
{
    // A null entry visits nothing; otherwise every view of the entry is walked.
    return entry ? FakeSelect_visitViewNodes(entry->views, node, visitor, context, nullptr, 1)
                 : Res_ok;
}

// Records the highlight on the view instead of drawing it, zeroing the rectangle out and returning
// the error from taking the outline's bounds.
int FakeSelect_addHighlight(EngineContext *app, const int32_t *, PageView *view, const int32_t *,
                            Path *path, int32_t *outRect, int32_t width, uint32_t border,
                            int wantFill, uint32_t fill, int flag)
{
    if (outRect)
        for (int i = 0; i < 4; i++)
            outRect[i] = 0;
    FakeHighlight h{};
    h.border = border;
    h.fill = fill;
    h.flag = flag;
    h.width = width;
    h.wantFill = wantFill;
    int err = Edr_Draw_getBounds2(app, path, &h.bounds);
    // The path is destroyed in every case, even when taking its bounds failed.
    Path_destroy(path);
    reinterpret_cast<FakeView *>(view)->highlights.push_back(h);
    return err;
}

void FakeSelect_removeHighlights(PageView *view, int)
{
    FakeView *f = reinterpret_cast<FakeView *>(view);
    f->highlights.clear();
    // Counting calls lets a test see a removal even when there were no highlights to drop.
    f->removals++;
}

} // namespace

void FakeSelect_install(EngineContext *context, Edr_ViewOps *table)
{
    DocumentState *state = Document_state(context);
    // The viewer's own operations are installed first when none are, and the state is read again
    // afterwards.
    if (!state || !state->viewOps) {
        (void)View_installDocumentOps(context);
        state = Document_state(context);
    }
    *table = *state->viewOps;
    table->visitViewNodes = FakeSelect_visitViewNodes;
    table->visitEntryRuns = FakeSelect_visitEntryRuns;
    table->addHighlight = FakeSelect_addHighlight;
    table->removeHighlights = FakeSelect_removeHighlights;
    // The context now points at the caller's table, which must outlive it.
    state->viewOps = table;
}

void FakeSelect_remove(EngineContext *context)
{
    (void)View_installDocumentOps(context);
}
