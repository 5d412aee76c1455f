// The table of viewer operations handed to the document model.
#include "viewer/docops.h"

#include "core/context/context.h"
#include "core/result.h"
#include "document/edr/viewops.h"
#include "viewer/anim/anim.h"
#include "viewer/dispman/dispman.h"
#include "viewer/pageview/docview.h"
#include "viewer/flowmode.h"
#include "viewer/focuscalls.h"
#include "document/edr/docstate.h"
#include "viewer/select/focus.h"
#include "viewer/select/highlight.h"

namespace {

// The document model's operations table; aggregate initialisation fills members in order, so the
// entries' order must match the members of Edr_ViewOps.
constexpr Edr_ViewOps kViewDocumentOps = {
    View_createHighlightStyle,
    View_destroyHighlightStyle,
    View_releaseFocus,
    View_publishLayout,
    View_createSharedLists,
    View_destroySharedLists,
    View_hasEditFocus,
    View_walkObjects,
    View_subdocRect,
    Anim_cancelTick,
    Anim_tick,
    ViewMode_get,
    Select_visitViewNodes,
    Select_visitEntryRuns,
    Select_addHighlight,
    Select_removeHighlights,
    Select_freeViews,
    View_redrawNode,
};

// The display manager's table is filled in order in the same way.
constexpr DispmanViewOps kViewDispmanOps = {
    Select_drawViewHighlights,
    View_pageItemAtPoint,
    View_giveFocus,
    View_actOnControl,
};

} // namespace

int View_installDocumentOps(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    // A null state is reported as out of memory.
    DocumentState *state = Document_makeState(context);
    if (!state)
        return Res_noMemory;
    // Only the static table's address is stored, so a repeated call points the state at the same
    // table.
    state->viewOps = &kViewDocumentOps;
    return Res_ok;
}

int View_installDispmanOps(EngineContext *context)
{
    // A null context skips Dispman_of, so a missing context and a missing display manager both
    // give Res_missingArgument.
    DispmanCtx *dm = context ? Dispman_of(context) : nullptr;
    if (!dm)
        return Res_missingArgument;
    dm->viewOps = &kViewDispmanOps;
    return Res_ok;
}
