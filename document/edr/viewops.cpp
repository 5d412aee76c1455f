// Calls from the document model into the viewer, through the table the
// viewer installs on the engine context.
#include "document/edr/viewops.h"

#include "core/context/context.h"
#include "core/host/hostservices.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/pageview.h"
#include "graphics/path.h"
#include "document/edr/docstate.h"

// Without a context, the engine instance bound to the calling thread supplies one. When no
// instance is bound, the lookup goes on with a null context.
const Edr_ViewOps *Edr_ViewOps_get(EngineContext *context)
{
    if (!context) {
        EngineInstance *instance = Host_getThreadContext();
        context = instance ? instance->context : nullptr;
    }
    // The table lives in the per-context document state. A context without that state has no
    // table, so every wrapper below takes its fallback.
    DocumentState *state = Document_state(context);
    return state ? state->viewOps : nullptr;
}

// The installed entry of the table, or null. The table is looked up once:
// without a context the lookup goes through the calling thread.
#define EDR_VIEW_ENTRY(context, name)                                                              \
    ([](const Edr_ViewOps *ops) { return ops ? ops->name : nullptr; }(Edr_ViewOps_get(context)))

// The hook gets the context as well as the cell. Without it the cell is set to null, so the caller
// holds no record, and success is still reported.
int Edr_View_createHighlightStyle(EngineContext *context, void **cell)
{
    if (auto fn = EDR_VIEW_ENTRY(context, createHighlightStyle))
        return fn(context, cell);
    *cell = nullptr;
    return Res_ok;
}

// The record goes to the hook as it is. Without the hook it is left untouched.
void Edr_View_destroyHighlightStyle(EngineContext *context, void *record)
{
    if (auto fn = EDR_VIEW_ENTRY(context, destroyHighlightStyle))
        fn(record);
}

void Edr_View_releaseFocus(EngineContext *context, void *record, Edr_Doc *doc)
{
    if (auto fn = EDR_VIEW_ENTRY(context, releaseFocus))
        fn(record, doc);
}

// Success without a table: the layout counts as published although nothing received it.
int Edr_View_publishLayout(EngineContext *context, Edr_Doc *doc)
{
    auto fn = EDR_VIEW_ENTRY(context, publishLayout);
    return fn ? fn(doc) : Res_ok;
}

int Edr_View_createSharedLists(EngineContext *context, void **cell)
{
    if (auto fn = EDR_VIEW_ENTRY(context, createSharedLists))
        return fn(cell);
    *cell = nullptr;
    return Res_ok;
}

void Edr_View_destroySharedLists(EngineContext *context, void *record)
{
    if (auto fn = EDR_VIEW_ENTRY(context, destroySharedLists))
        fn(record);
}

// 0 without a table: no document has edit focus.
int Edr_View_hasEditFocus(EngineContext *context, Edr_Doc *doc)
{
    auto fn = EDR_VIEW_ENTRY(context, hasEditFocus);
    return fn ? fn(doc) : 0;
}

// The outer context picks the table, and visitContext is the separate pointer handed to visitor.
// Without a table nothing is visited and 0 comes back, the same result as a walk the visitor never
// stopped.
int Edr_View_walkObjects(EngineContext *context, Edr_Doc *doc,
                         int (*visitor)(ObjHeader *object, void *context), void *visitContext,
                         const int32_t *area, void *extra)
{
    auto fn = EDR_VIEW_ENTRY(context, walkObjects);
    return fn ? fn(doc, visitor, visitContext, area, extra) : Res_ok;
}

// The hook's fourth argument is always null from here.
int Edr_View_subdocRect(EngineContext *context, Edr_Doc *doc, Edr_Node *subdoc, int32_t out[4])
{
    if (auto fn = EDR_VIEW_ENTRY(context, subdocRect))
        return fn(doc, subdoc, out, nullptr);
    // All four coordinates are zeroed, so a caller that reads out after success sees the empty
    // rectangle.
    out[0] = out[1] = out[2] = out[3] = 0;
    return Res_ok;
}

void Edr_View_cancelTick(EngineContext *context, Edr_Doc *doc)
{
    if (auto fn = EDR_VIEW_ENTRY(context, cancelTick))
        fn(doc);
}

void Edr_View_tick(EngineContext *context, void *tickContext, EventProcMsg *msg, Edr_Doc *doc)
{
    if (auto fn = EDR_VIEW_ENTRY(context, tick))
        fn(tickContext, msg, doc);
}

// The hook writes both outputs itself and its return ends the call. The zeroing below is only the
// fallback: width may be null, mode may not.
void Edr_View_viewMode(EngineContext *context, uint32_t *mode, int32_t *width)
{
    if (auto fn = EDR_VIEW_ENTRY(context, viewMode)) {
        fn(context, mode, width);
        return;
    }
    *mode = 0;
    if (width)
        *width = 0;
}

int Edr_View_visitViewNodes(EngineContext *context, PageView *view, Edr_Node *node,
                            Select_RunVisitFn visitor, void *visitContext, void *out, int all)
{
    auto fn = EDR_VIEW_ENTRY(context, visitViewNodes);
    return fn ? fn(view, node, visitor, visitContext, out, all) : Res_ok;
}

int Edr_View_visitEntryRuns(EngineContext *context, Edr_PageEntry *entry, Edr_Node *node,
                            Select_RunVisitFn visitor, void *visitContext)
{
    auto fn = EDR_VIEW_ENTRY(context, visitEntryRuns);
    return fn ? fn(entry, node, visitor, visitContext) : Res_ok;
}

// Ownership of path passes in: either the hook gets it or the fallback destroys it. The caller
// must not use or free path after this call.
int Edr_View_addHighlight(EngineContext *context, const int32_t key[2], PageView *view,
                          const int32_t origin[2], Path *path, int32_t outRect[4], int32_t width,
                          uint32_t border, int wantFill, uint32_t fill, int temporary)
{
    if (auto fn = EDR_VIEW_ENTRY(context, addHighlight))
        return fn(context, key, view, origin, path, outRect, width, border, wantFill, fill,
                  temporary);
    // outRect may be null. When it is given, the fallback reports an empty drawn area.
    if (outRect)
        for (int i = 0; i < 4; i++)
            outRect[i] = 0;
    Path_destroy(path);
    return Res_ok;
}

void Edr_View_removeHighlights(EngineContext *context, PageView *view, int flag)
{
    if (auto fn = EDR_VIEW_ENTRY(context, removeHighlights))
        fn(view, flag);
}

// The fallback walks the sibling chain and frees each view's children recursively before the view
// itself. next is read before the view is freed, and recursion depth follows how deeply views
// nest.
void Edr_View_freeViews(EngineContext *context, PageView *views)
{
    if (auto fn = EDR_VIEW_ENTRY(context, freeViews)) {
        fn(views);
        return;
    }
    while (views) {
        PageView *next = views->next;
        Edr_View_freeViews(context, views->firstChild);
        Mem_free(views);
        views = next;
    }
}

// 1 without a table is the answer for "no shown page holds the node". It is not 0, which would say
// a redraw was queued.
int Edr_View_redrawNode(EngineContext *context, Edr_Doc *doc, Edr_Node *node)
{
    auto fn = EDR_VIEW_ENTRY(context, redrawNode);
    return fn ? fn(doc, node) : 1;
}

#undef EDR_VIEW_ENTRY
