// The document layer's record in the engine context.
//
// The context holds one opaque word for the document layer; the record
// behind it gathers what the layer keeps for an engine: the document-type
// registry, the application's eDR record, the count of live load trackers,
// the operation tables that the layers above install into this one (web,
// layout, viewer) and the thumbnail side limits the viewer keeps here. It
// is made when the first of them is set and freed when the last of them
// goes, or by the engine's teardown.
#pragma once

#include <cstdint>

struct EngineContext;
struct DocTypeRegistry;
struct Edr_App;
struct Edr_WebOps;
struct Edr_LayoutOps;
struct Edr_ViewOps;
struct LayoutBox;
struct Edr_Node;
struct Edr_Style;

struct DocumentState {
    DocTypeRegistry *docHandlers;   // document-type registry (document/types/doctype.h)
    Edr_App *edrApp;                // the application's eDR record (null: none)
    int32_t loadTrackers;           // live load trackers (document/edr/loadprogress.h)
    const Edr_WebOps *webOps;       // installed by the web layer (null: none)
    const Edr_LayoutOps *layoutOps; // installed by layout (null: none)
    const Edr_ViewOps *viewOps;     // installed by the viewer (null: none)
    // The thumbnail side limits {minimum, maximum} that page bounds read,
    // kept current with their settings by the viewer (viewer/viewer.h,
    // Thumb_watchSizeSettings; null: not watched).
    int32_t *thumbSizes;
    // Lays out a sheet grid node under its style set: installed by the
    // spreadsheet code (spreadsheet/gridlayout.h), called by layout (null: a
    // grid node places nothing).
    int (*layoutGridNode)(LayoutBox *box, Edr_Node *node, Edr_Style *style);
};

// The context's document record; null for a null context or when none is
// made.
DocumentState *Document_state(EngineContext *context);
// The context's document record, made empty when there is none; null for a
// null context or without memory.
DocumentState *Document_makeState(EngineContext *context);
// Frees the context's document record when it holds nothing any more.
void Document_dropEmptyState(EngineContext *context);
// Frees the context's document record whatever it holds (the tables it
// points at are not its own); for the engine's teardown, after the registry
// and the eDR record are gone.
void Document_freeState(EngineContext *context);
