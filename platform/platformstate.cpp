// The platform layer's record in the engine context: found, made when the
// first of its words is set and freed when the last of them goes.
#include "platform/platformstate.h"

#include "core/context/context.h"
#include "core/mem/mem.h"

PlatformState *Platform_state(EngineContext *context)
{
    return context ? static_cast<PlatformState *>(context->platformState) : nullptr;
}

PlatformState *Platform_makeState(EngineContext *context)
{
    if (!context)
        return nullptr;
    if (!context->platformState)
        context->platformState = Mem_calloc(1, sizeof(PlatformState));
    return static_cast<PlatformState *>(context->platformState);
}

void Platform_dropEmptyState(EngineContext *context)
{
    PlatformState *state = Platform_state(context);
    if (!state || state->fileLayer || state->streamTypes || state->hostHooksState ||
        state->memoryList || state->settingsChanged || state->openArchives)
        return;
    Mem_free(state);
    context->platformState = nullptr;
}
