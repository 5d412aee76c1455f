// The viewer's record in the engine context, kept in the lowest folder of
// the viewer so every part of it can reach it.
//
// The context holds one opaque word for the viewer; the record behind it
// gathers what the viewer keeps for an engine: the display manager, the view mode (pages or flow,
// the flow width and text size), the lock of the scaled-image cache entries,
// the text search operations, the view that keys act on, the screens and
// the overlay. It is made when the first of them is set and freed when the
// last of them goes.
#pragma once

#include <cstdint>

struct EngineContext;
struct Lock;
struct SearchOps;
struct DispmanCtx;
struct FvView;
struct Screen;
struct ScreenList;
struct OverlayMgr;

struct ViewerState {
    DispmanCtx *dispman;   // the display manager (viewer/dispman/dispman.h; null: none)
    uint32_t flowMode;     // view mode: 0 pages, 1 flow, 3 flow variant (viewer/flowmode.h)
    uint32_t flowWidth;    // view mode: the width text flows to, 16.16 (0 with pages)
    int32_t flowTextSize;  // view mode: the flow layout's text size, 16.16
    Lock *scaledEntryLock; // guards scaled-image cache entries (viewer/pageview/scaledentry.h;
                           // null: none)
    SearchOps *searchOps;  // the text search operations (viewer/search/searchops.h; null: none)
    FvView *keyView;       // the view that keys act on (viewer/view.h; set and cleared by the
                           // viewer; null: none)
    ScreenList *screens;   // the engine's screen list (viewer/screen/screen.h; null: none)
    Screen *lastPresented; // the screen that last handed its pixels to the host (null: none)
    OverlayMgr *overlay;   // sprites composed over the screen (viewer/screen/overlay.h; null: none)
};

// The context's viewer record; null for a null context or when none is made.
ViewerState *Viewer_state(EngineContext *context);
// The context's viewer record, made empty when there is none; null for a
// null context or without memory.
ViewerState *Viewer_makeState(EngineContext *context);
// Frees the context's viewer record when it holds nothing any more.
void Viewer_dropEmptyState(EngineContext *context);
// The view that keys act on; null for a null context or when none is set.
FvView *Viewer_keyView(EngineContext *context);
