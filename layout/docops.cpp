// The table of layout operations handed to the document model.
#include "layout/docops.h"

#include "core/context/context.h"
#include "core/host/hostservices.h"
#include "core/result.h"
#include "document/edr/layoutops.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "document/edr/docstate.h"

namespace {

// The document keeps its layout cache as an untyped word.
void Layout_clearCacheWord(void *cache)
{
    Layout_clearCache(static_cast<LayoutCache *>(cache));
}

// The entries are taken in the order of the Edr_LayoutOps fields: document layout, node redraw,
// extra-record free, palette colour and cache clear. The table is a namespace-scope constant, so
// the pointer stored in the document state stays valid for the whole run.
constexpr Edr_LayoutOps kLayoutDocumentOps = {
    Layout_document,      Layout_redrawNode,     Edr_NodeExtra_free,
    Layout_paletteColour, Layout_clearCacheWord,
};

} // namespace

// Returns Res_missingArgument without a context and Res_noMemory when no state can be made.
// Calling it again stores the same table pointer again.
int Layout_installDocumentOps(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    DocumentState *state = Document_makeState(context);
    if (!state)
        return Res_noMemory;
    state->layoutOps = &kLayoutDocumentOps;
    return Res_ok;
}

int Layout_gridNode(LayoutBox *box, Edr_Node *node, Edr_Style *style)
{
    // The engine context comes from the box, else from the calling thread's engine instance. When
    // no state or no grid hook is found, the call lays nothing out and returns Res_ok.
    EngineContext *context = box ? box->context : nullptr;
    if (!context) {
        EngineInstance *instance = Host_getThreadContext();
        context = instance ? instance->context : nullptr;
    }
    const DocumentState *state = Document_state(context);
    return state && state->layoutGridNode ? state->layoutGridNode(box, node, style) : int(Res_ok);
}
