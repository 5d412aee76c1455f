// The graphics layer's record in the engine context.
//
// The context holds one opaque word for graphics; the record behind it
// gathers what graphics keeps for an engine: the text tone table, the image
// store, the image cache, the drawing effects' stage lists and the feature
// flags. It is made when the first of them is set and freed when the last
// of them goes, so an engine that never draws has none.
#pragma once

#include <cstdint>

struct EngineContext;
struct ImageStore;
struct ImageCache;

struct GraphicsState {
    void *textTone;         // the text tone table (graphics/texttone.h; null: none)
    ImageStore *imageStore; // the shared images and their workers (null: none)
    ImageCache *imageCache; // decoded pictures under the byte budget (null: none)
    void *drawEffects;      // the stage lists of Obj_kindRecord (null: none yet)
    uint32_t featureFlags;  // bit 1: image data streams are shared (graphics/sharedstream.h)
};

// The context's graphics record; null for a null context or when none is
// made.
GraphicsState *Graphics_state(EngineContext *context);
// The context's graphics record, made empty when there is none; null for a
// null context or without memory.
GraphicsState *Graphics_makeState(EngineContext *context);
// Frees the context's graphics record when it holds nothing any more.
void Graphics_dropEmptyState(EngineContext *context);
