// The viewer's record in the engine context: found, made when the first of
// its words is set and freed when the last of them goes.
#include "viewer/display/viewerstate.h"

#include "core/context/context.h"
#include "core/mem/mem.h"

ViewerState *Viewer_state(EngineContext *context)
{
    return context ? static_cast<ViewerState *>(context->viewerState) : nullptr;
}

ViewerState *Viewer_makeState(EngineContext *context)
{
    if (!context)
        return nullptr;
    if (!context->viewerState)
        context->viewerState = Mem_calloc(1, sizeof(ViewerState));
    return static_cast<ViewerState *>(context->viewerState);
}

void Viewer_dropEmptyState(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    if (!state || state->dispman || state->flowMode || state->flowWidth || state->flowTextSize ||
        state->scaledEntryLock || state->searchOps || state->keyView || state->screens ||
        state->lastPresented || state->overlay)
        return;
    Mem_free(state);
    context->viewerState = nullptr;
}

FvView *Viewer_keyView(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    return state ? state->keyView : nullptr;
}
