// The graphics module steps: the first start-up stage, and the services of
// the second (the image store with its cache, its workers and its codec
// table).
#include "graphics/graphics.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/graphicsstate.h"
#include "graphics/image.h"
#include "graphics/pixelbuf.h"
#include "platform/api/engine.h"

// The first stage has nothing to set up: everything graphics keeps for an
// engine (the image store, the codec table, the glyph caches) is made by
// the second stage or on first use, and lives in the records it hands out.
int Graphics_initModule(EngineContext *)
{
    return Res_ok;
}

void Graphics_finiModule(EngineContext *) {}

int Graphics_initServices(EngineContext *context, uint32_t storeFlags)
{
    if (!context)
        return Res_missingArgument;
    return ImageService_acquire(context, nullptr, storeFlags, Pixel_format565);
}

void Graphics_freeServices(EngineContext *context)
{
    if (ImageStore_of(context))
        ImageService_shutdown(context);
}

GraphicsState *Graphics_state(EngineContext *context)
{
    return context ? static_cast<GraphicsState *>(context->graphicsState) : nullptr;
}

GraphicsState *Graphics_makeState(EngineContext *context)
{
    if (!context)
        return nullptr;
    if (!context->graphicsState)
        context->graphicsState = Mem_calloc(1, sizeof(GraphicsState));
    return static_cast<GraphicsState *>(context->graphicsState);
}

void Graphics_dropEmptyState(EngineContext *context)
{
    GraphicsState *state = Graphics_state(context);
    if (!state || state->textTone || state->imageStore || state->imageCache || state->drawEffects ||
        state->featureFlags)
        return;
    Mem_free(state);
    context->graphicsState = nullptr;
}
