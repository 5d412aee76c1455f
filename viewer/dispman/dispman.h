// The display manager: its context, its views and the services that page
// rendering calls.
//
// The display manager keeps the screens up to date. One DispmanCtx per
// engine (EngineContext::dispman) holds the page and thumbnail band
// memories that pages are drawn through, the quality and cost settings,
// the request queue (viewer/dispman/dispqueue.h), the list of views, the thumbnail
// job list and three update tasks: "DispMan_quickUpdater" (priority 3),
// "DispMan_hqUpdater" (1) and "DispMan_tnUpdater" (0). Each DispmanView is
// one on-screen view: a bitmap over the pixel memory of its client Screen
// (viewer/screen/screen.h), a small document of its own whose page group
// holds the page links of what is shown, the matrices that map page units
// (1/65536 inch) to view pixels, and what the update tasks need.
//
// Lock order, one for every path through the display manager (a lock is
// only waited for while holding locks above it in this list):
//   1. the quick-pass lock;
//   2. the context's render lock;
//   3. the view-list lock (only while stepping the list, or while reading
//      what the views on it show);
//   4. a view's render lock;
//   5. the view document's read hold (Dispman_readLinks): the read side of
//      the view document's tree lock;
//   6. a view's geometry lock;
//   7. the locks of the documents that the page links show: their page-list
//      lock (a page's rectangle, read inside the geometry lock while a page
//      link is looked up), their tree lock;
//   8. leaves: the queue lock, the busy-count lock, the thumbnail lock, a
//      document's mutex and its manager's lock.
// A view's page group (which page links it holds, and the document and page
// each link shows) changes only under the view document's tree lock held
// for writing: a page link added, removed or given another document (also
// by the document-switch handler) and the manager collecting removed links.
// Whoever reads the page group or a link's document and page holds the read
// hold while it does, and keeps nothing of a link past it except a
// reference it took on the shown document. A link's matrix changes only
// under the geometry lock (pans, zooms, placements), under which the
// queries read it.
// Why no wait closes a cycle: the queries take 5 and 6 and never a render
// lock; the switch handler gives up its read hold before it waits for the
// write lock and waits for a shown document's lock only after letting go of
// the write lock; a holder of a write lock on a view document or of a
// document's page-list write lock (layout publishing pages, a thumbnail
// being stored) waits for no display-manager lock; destroying a view takes
// it off the list under 3 and waits for its render lock (a pass drawing
// into it, which may be waiting for a shown document's lock) only after
// letting 3 go. A document's own code
// (its layout pass redrawing a node, its walks of shown objects) enters at
// 3 or 6 holding its tree lock for reading only, and readers never wait
// for readers.
#pragma once

#include <cstdint>

#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/task/lock.h"
#include "document/edr/page.h"
#include "graphics/drawflags.h"
#include "graphics/itemwalk.h"
#include "viewer/dispman/dispqueue.h"

struct Bitmap;
struct DispmanObserver;
struct DrawItem;
struct DrawTarget;
struct EngineContext;
struct EventProcMsg;
struct Edr_Doc;
struct Edr_Node;
struct FvViewer;
struct HandlerRegistry;
struct ObjHeader;
struct PixelBuf;
struct RenderBuffers;
struct Screen;
struct StageNode;
struct Task;
struct ThumbEntry;

enum : uint32_t {
    Dispman_pageBandDefault = 71680,  // "DispmanPageBufferSize"
    Dispman_thumbBandDefault = 12288, // "DispmanThumbBufferSize"

    // Task priorities of the three updaters.
    Dispman_quickPriority = 3,
    Dispman_hqPriority = 1,
    Dispman_thumbPriority = 0,

    // View figures.
    Dispman_minZoom = 4096,      // 1/16, 16.16
    Dispman_maxZoom = 0x1000000, // 256.0

    // "RendererRedrawMode" default.
    Dispman_redrawModeDefault = 0x10001,
};

// One on-screen view of the display manager.
struct DispmanView {
    Bitmap *bitmap; // the target, over the client's pixels
    Edr_Doc
        *backdropDoc; // the view's own document (a view document), whose first page is the backdrop
    Edr_Node *pageGroup;  // its group node holding the page links (one reference)
    Matrix viewMatrix;    // page units to view units: identity moved up by the view height
    int32_t drawnFully;   // cleared while a page is drawn as a placeholder (an image page
                          // whose picture has no pixels yet, or a page over the cost budget
                          // that has no page image yet); set by every drawing
    Lock geometryLock;    // guards the bitmap, the client and the matrices
    Screen *client;       // the screen the view draws for
    Rect viewRect;        // view pixels: the clip given, or the whole client
    Edr_Node *current;    // the current page link (a sub-document node of pageGroup), or null
    Rect panLimits;       // {width, height, 0, 0} until set
    Rect pageFrame;       // the current page in view pixels
    Rect dirty;           // grown by the areas moved during a pan
    DispmanHqList hqList; // areas waiting for high-quality drawing
    int32_t panning;
    int32_t zooming;
    int32_t spare;
    int32_t suspended;
    int32_t drawThrough; // set by code outside the display manager
    Rect quickDrawn;
    Rect panPage; // the page clipped to quickDrawn when a pan started
    int32_t savedPageWidth;
    int32_t savedPageHeight;
    int32_t minZoom; // 16.16
    int32_t maxZoom;
    PixelBuf *backdropTile; // the repeated background picture, or null for a plain colour
    PixelBuf *backdropMask; // its mask, or null
    void *imageSlots[4];    // further image records of the background (owned)
    Lock renderLock;        // held while the view's bitmap is drawn into
    DispmanView *next;      // the display manager's view list, newest first
    DispmanView *previous;
    int32_t redrawMode; // copied from the context at creation
    int32_t quality[DrawQuality_count];
    int32_t cost[DrawCost_count];
    int32_t frameFlag;     // frame drawn pages with a grey line
    Edr_ScreenHooks hooks; // handed to Edr_Page_fillBackground
    Rect damage;           // the union of what was drawn since it was last cleared
    int32_t resolution;    // the client's resolution when the view was set up
    uint32_t background;   // the backdrop colour 0xAABBGGRR
};

// How the items under a point are drawn to ask the drawn shapes (path and
// drawing-list items) whether they cover it: the drawing context, the
// matrix that scales the item units to the view (its translation is not
// used: the probe is translated to the point) and the bitmap scale word of
// the view (pixels = units x scale / 65536).
struct ViewItemProbe {
    EngineContext *context;
    Matrix matrix;
    int32_t scale;
};

// The viewer's operations that the display manager calls: the selection's
// and search matches' highlights drawn over a page's views, the display
// item under a point of a page entry, the focus a hit gives a node and what
// a click on a form control does. The
// viewer installs the table once the manager exists
// (View_installDispmanOps, viewer/docops.h); without one no highlight is
// drawn, no item is found under a point and no focus is given.
struct DispmanViewOps {
    int (*drawHighlights)(EngineContext *context, PageView *views, const Matrix *matrix,
                          const DrawTarget *target);
    int (*itemAtPoint)(Edr_PageEntry *entry, int32_t x, int32_t y, const ViewItemProbe *probe,
                       ObjHeader **out);
    int (*giveFocus)(Edr_Doc *doc, Edr_Node *node, int32_t force, int32_t kind);
    // What a click on a form control does (View_actOnControl): a text
    // field opens its editor, a check box or radio button is ticked;
    // *acted 0 for any other node.
    int (*actOnControl)(Edr_Doc *doc, Edr_Node *node, int *acted);
};

// The display manager's context.
struct DispmanCtx {
    EngineContext *context;       // the engine (not owned)
    RenderBuffers *renderBuffers; // the render cache over the page band memory
    DispmanObserver **observers;  // the render observers: twelve bucket heads, looked up by key
    HandlerRegistry *handlers;    // the handler registry (owned; viewer/dispman/handlerreg.h)
    uint32_t renderingEnabled;    // 1 at start-up
    DispmanView *views;           // the view list, newest first, under viewLock
    Lock viewLock;
    Edr_Doc *markAllDoc; // the last loaded document: its thumbnail jobs are marked
    // The serial of the document whose thumbnail drawing failed (0: none):
    // its later thumbnail jobs are dropped. Its serial, not its address,
    // which a later document may be given once it is freed.
    uint32_t failedSerial;
    ThumbEntry *thumbList; // the thumbnail job list, under thumbLock
    ThumbEntry *thumbTail; // its last job
    // The jobs by page, so that a job finds the queued job of its page
    // without a walk of the list: thumbBucketCount chains (a power of two;
    // none without memory for them, when the list is walked instead).
    ThumbEntry **thumbBuckets;
    uint32_t thumbBucketCount;
    uint32_t thumbCount; // jobs in the list
    Lock thumbLock;
    uint32_t thumbLockOnClear; // freeing the job list takes thumbLock (1 from start-up)
    Edr_Doc *awaited;          // a code-14 message for it posts completion
    Sem completion;            // count 0, maximum 1
    DispmanQueue queue;
    Task *quickUpdater;
    Task *hqUpdater;
    Task *thumbUpdater;
    Sem quickWake; // count 0, maximum 1 each
    Sem hqWake;
    Sem thumbWake;
    Lock quickPassLock; // held by the quick updater while it runs a pass
    Lock renderLock;    // held by whichever updater draws into the views
    int32_t busyCount;  // never below 0, under busyLock
    Lock busyLock;
    uint32_t hqRunning;
    uint32_t hqPendingSaved;   // the pending flag parked during a gesture
    uint32_t keepHqAlive;      // 1 until shut-down begins
    uint32_t hqPending;        // an area waits in a high-quality list
    uint32_t interruptAllowed; // the quick updater may interrupt a high-quality pass
    uint32_t maxHqInterrupts;  // "Dispman_MaxHqInterrupts"
    void *pageBandMemory;      // the page band memory (owned)
    uint32_t pageBandSize;     // "DispmanPageBufferSize"
    void *thumbBandMemory;     // the thumbnail band memory (owned)
    uint32_t thumbBandSize;    // "DispmanThumbBufferSize"
    int32_t pageBorder;        // "DispmanPageBorderWidth", pixels
    int32_t redrawMode;        // "RendererRedrawMode"
    int32_t quality[DrawQuality_count];
    int32_t cost[DrawCost_count];
    uint32_t thumbnailsEnabled;    // "Vexlan_enableThumbnails"
    uint32_t listening;            // the two message listeners are registered
    const DispmanViewOps *viewOps; // the viewer's operations (not owned; null: none)
    // The engine's answer whether a placed page stays inside the view
    // rectangle rather than the pan limits; installed by the engine (null:
    // pages are kept within the pan limits only).
    int (*pagesInView)(EngineContext *context);
};

// A changed page rectangle reported to the document's view
// (ViewChangeReport): document/edr/areareport.h.

// ------------------------------------------------------- the context

// Dispman_init, Dispman_free, Dispman_stopUpdaters and
// Dispman_onLoadMessage, which the engine's module tables use, are declared
// under "start and stop" below.

// Stops the updaters, waits for them and frees everything
// (Dispman_stopThreads, Dispman_joinThreads, Dispman_free). Nothing
// without a context.
void Dispman_fini(EngineContext *context);
// Asks the thumbnail, high-quality and quick updaters to stop, clearing the
// keep-high-quality-alive flag first.
void Dispman_stopThreads(EngineContext *context);
// Joins the thumbnail, high-quality and quick updaters, in that order.
void Dispman_joinThreads(EngineContext *context);
// Sets the high-quality updater's priority to 1 (normal non-zero) or 3.
void Dispman_setHqPriority(EngineContext *context, int normal);
// Returns once the quick pass in progress, if any, has finished.
void Dispman_syncQuickPass(EngineContext *context);
// The listener for busy messages (kind 6): the busy count rises by one.
void Dispman_onBusyMessage(EngineContext *context, EventProcMsg *msg, void *unused, int *remove);
// Posts the thumbnail updater's wake semaphore when no busy message is
// outstanding.
void Dispman_wakeThumbnailsIfIdle(DispmanCtx *dm);
// Whether the view draws pages from their thumbnails: its quick passes are
// cost-budgeted ("RendererRedrawMode" budget or budget with the quick bit)
// under a cost limit, so an area over budget shows the page's thumbnail
// until the full drawing comes. Nothing else shows the thumbnails the
// thumbnail updater draws.
bool Dispman_viewShowsThumbnails(const DispmanView *view);
// Whether some view on the list shows thumbnails: with none, no thumbnail
// is drawn (no view, no thumbnail).
bool Dispman_thumbnailsWanted(DispmanCtx *dm);
// The document hook for changed documents (thumbnail jobs): kind, the
// document and the page's key pair. 0 or an error.
[[nodiscard]] int Dispman_onDocumentChanged(EngineContext *context, uint32_t kind,
                                            Edr_Doc *document, int32_t pageKey, uint32_t pageKind);

// ----------------------------------------------------------- the views

// Creates a view for the client screen and links it at the head of the view
// list. clip (null: the whole client) is in view pixels; colour is the
// background 0xAABBGGRR; imageUrl (null: none) a background picture. 0 with
// *view set; 1 out of memory; Res_dispmanNoTile when the page band memory
// cannot hold a tile in the client's pixel format; Res_missingArgument without a
// client; the error of a step. *view is null on failure and nothing is linked.
[[nodiscard]] int Dispman_createView(EngineContext *context, DispmanView **view, Screen *client,
                                     const Rect *clip, uint32_t colour, const char16_t *imageUrl);
// Makes client the view's client (new pixel memory, size, format or
// orientation). Nothing is redrawn when the pixels, format, size and
// resolution are unchanged. 0 or an error.
[[nodiscard]] int Dispman_updateView(EngineContext *context, DispmanView *view, Screen *client,
                                     const Rect *clip);
// Unlinks and frees *view after any pass drawing into it has ended; *view
// becomes null. Null is ignored.
void Dispman_destroyView(EngineContext *context, DispmanView **view);
// The view document and its page group (lent), under the geometry lock.
void Dispman_viewDocument(DispmanView *view, Edr_Doc **document, Edr_Node **group);
// Takes and gives up the view document's read hold (lock order step 5):
// while it is held no page link joins or leaves the view's page group and
// none is given another document or page. Holds nest on one task. Nothing
// for a view without a document.
void Dispman_readLinks(const DispmanView *view);
void Dispman_endReadLinks(const DispmanView *view);
// The pan-limit rectangle becomes rect clipped to the view rectangle, or
// returns to {client width, client height, 0, 0}; under the render lock.
void Dispman_setPanLimits(DispmanView *view, const Rect *rect);
void Dispman_resetPanLimits(DispmanView *view);
// Gives the view document the "screensize" style rule: width (property 90) and
// height (property 44) as lengths, background colour (property 2) and property
// 34 set to 39, attached to group. 0 or an error. Writes width and height
// (16.16 lengths) into the first rule of the document's first request, under
// the request's lock; the caller queues the change. 0; Res_nullInput when the
// document has no request, its first request no rule, or that rule lacks either
// property (nothing is written); the error of looking the request up.
[[nodiscard]] int Dispman_writeViewSize(Edr_Doc *doc, int32_t width, int32_t height);
[[nodiscard]] int Dispman_setViewStyle(EngineContext *context, Edr_Doc *document, Edr_Node *group,
                                       int32_t width, int32_t height, uint32_t colour);

// Coordinate queries, under the geometry lock, through the page link found
// at the view point (x, y). 4355 when no page link is there.
// The zoom of that page link (16.16).
[[nodiscard]] int Dispman_viewScale(DispmanView *view, int32_t x, int32_t y, int32_t *scale);
// One point of the linked page into view pixels (rounded).
int Dispman_toViewPoint(Point *out, DispmanView *view, int32_t x, int32_t y, const Point *point);
[[nodiscard]] int Dispman_toViewPoints(DispmanView *view, int32_t x, int32_t y, uint32_t count,
                                       const Point *points, Point *out);
// Points of document's page shown by page link node into view pixels.
[[nodiscard]] int Dispman_pageToViewPoints(DispmanView *view, Edr_Node *node, Edr_Doc *document,
                                           uint32_t count, const Point *points, Point *out);
// The bounding rectangle in view pixels of a rectangle of the linked page.
[[nodiscard]] int Dispman_toViewRect(DispmanView *view, int32_t x, int32_t y, const Rect *rect,
                                     Rect *out);
// The current page link's matrix followed by the view matrix; Res_dispmanNoPage
// when the view shows no page.
[[nodiscard]] int Dispman_viewMatrix(DispmanView *view, Matrix *out);

// The node under a view pixel (x, y): the point in the view document's
// 16.16 units (the pixel divided by the view's scale, then through the
// inverse of the view matrix) and the node the hit test finds there (in
// the linked page, or the page link itself where nothing is drawn). 1 with
// both; 0 when the point lies on the view document itself (no page there).
int View_hitTestPoint(DispmanView *view, int32_t x, int32_t y, Point *point, Edr_Node **node);

// Hit-test flags.
enum : uint32_t {
    DispmanHit_formGroup = 1, // the node's nearest form-group ancestor
    DispmanHit_searchNear = 2,
    DispmanHit_searchMask = 2 | 4 | 8,      // the first focusable object near the point
    DispmanHit_centre = 0x10 | 0x20 | 0x40, // test the centre of the view, not the point
    DispmanHit_linked = 0x70,               // the same bits: the document the page link shows
    DispmanHit_nodeDocument = 0x80,         // with a search (0x100 clear): its document too
};
// Finds what lies under a view point (the centre with any of flags 0x10,
// 0x20, 0x40): the page link there, then on the page it shows (and in the
// sub-documents shown inside that page) the topmost display item holding
// the point, whose node is the hit. With any of flags 2, 4, 8 the hit is
// instead the first focusable object, in the document's focus order,
// within a few pixels of the point; with flag 1 it becomes its nearest
// form-group ancestor. A point on a page where nothing is drawn hits the
// page link itself (its document the view document, or the shown one with
// flags 0x70); a node its document has let go of is no hit (*node null).
// Outputs (each may be null): the node, its document (not for searches
// unless flags AND 0x180 is 0x80), the point in the units of the node's
// page, the matrix from those units to the view document's (the identity
// for the view document), 1 in *flag when the node is part of a link, and
// the node type. 0; Res_dispmanNoPage when no page link is under the point.
[[nodiscard]] int Dispman_hitTest(Edr_Node **node, Edr_Doc **document, int32_t mode, Matrix *matrix,
                                  int32_t *flag, Point *point, int32_t *kind, DispmanView *view,
                                  uint32_t flags, const Point *at);
// Thin queries over the hit test at a view point. The link target of the
// node there: the inherited string property 143, else the URL of the link
// that holds the node, else (mode 0) the URL of an image node; a new copy
// into *out (null when none). 0, Res_dispmanNoPage when no page is there,
// 1 out of memory.
[[nodiscard]] int Dispman_linkAt(DispmanView *view, const Point *at, int32_t mode, char16_t **out);
// Moves the focus to the object at the point (the group that takes the
// focus for the node there, else the first focusable object near it) in
// the colours of kind (0 focus, else active); the document is posted the
// node's pointer-over and focus events. *out (may be null) the focused
// node, lent. 0; Res_dispmanNoPage; Res_dispmanNoNode when nothing there
// can take the focus; the focus change's error.
[[nodiscard]] int Dispman_focusAt(DispmanView *view, const Point *at, int32_t kind, Edr_Node **out);
// Selects the node at the point as a whole with selection mode 0-7 (the
// selection modes of Dispman_textAt). 0; Res_dispmanNoPage; 4356 when no
// node of a shown document is there; 1558 when it is not selectable; 8 for
// a mode above 7.
[[nodiscard]] int Dispman_selectionAt(DispmanView *view, const Point *at, uint32_t mode);
// The image node (type 7) at the point, or the image that the group shown
// there wraps, into *out (lent; null when none). 0 or 4355.
[[nodiscard]] int Dispman_imageAt(DispmanView *view, const Point *at, Edr_Node **out);
// A click at a view point: the object there takes the focus
// (Dispman_focusAt; a document that keeps no focus skips this) and the node
// there, or the focused object, is posted a click as a user action, so
// that its document follows a link that holds it and a form control acts.
// 0 when posted; Res_dispmanNoPage; Res_dispmanNoNode when no node of a
// shown document is there; the post's error.
[[nodiscard]] int Dispman_clickAt(DispmanView *view, const Point *at);
// A node visitor: writes the on-screen rectangle of a node into the visit
// record, the node's shown box moved by the view's origin (origin, may be
// null), or the view's whole box when the node's box is empty. Each visit
// overwrites the rectangle (the last one counts) and counts itself.
struct PageView;
struct DispmanObjectVisit {
    Edr_Node *node;  // the object's node the visit looks for
    Rect rect;       // out: where it is shown, page units
    uint32_t visits; // out: nodes visited
};
void Dispman_objectScreenRect(const PageView *view, const int32_t *origin, const ObjHeader *item,
                              DispmanObjectVisit *visit);
// The page point under a view point: the page link there whose document
// is document (any document for null), the point in that page's units
// into *out and the document shown into *shown (either may be null). 0;
// 4355 when no such page lies under the point.
[[nodiscard]] int Dispman_pagePoint(DispmanView *view, Edr_Doc *document, const Point *at,
                                    Point *out, Edr_Doc **shown);
// Selects the text under a view point with selection mode 0-7 (text-hit modes
// 0, 1, 2, 3, 4, 6, 7, 8: character, word, line, sentence, block, run, extend
// start, extend). 0 when selected; Res_dispmanNoNode when no text lies under
// the point (no page there included), 1558 when it is not
// selectable, 8 for a mode above 7; another error as it is.
[[nodiscard]] int Dispman_textAt(DispmanView *view, const Point *at, uint32_t mode);
// Extends the shown document's selection to the text nearest a view point
// on one of its pages, measured on that page alone; 1 when extended.
int Dispman_extendAt(DispmanView *view, const Point *at);

// ------------------------------------------------- start and stop

// Creates the display-manager context (nothing when one exists): 0, 1 when
// memory runs out, or the error of a later start-up step (nothing is left
// then).
[[nodiscard]] int Dispman_init(EngineContext *context);
// The context's display manager; null for a null context or when none runs.
DispmanCtx *Dispman_of(EngineContext *context);
// Sets the context's display manager (null: none); the caller keeps owning
// it. 0, 1 when memory runs out.
int Dispman_set(EngineContext *context, DispmanCtx *dm);
// Frees the context and everything it holds (its updaters are stopped and
// joined first when they still run). Nothing without a context.
void Dispman_free(EngineContext *context);
// The engine's stop step: asks the three updaters to stop and waits for
// them (nothing when none run).
void Dispman_stopUpdaters(EngineContext *context);

// The display manager's listener for code messages (event-processor kind
// 1, no callback context): code 0 forgets the last loaded document; code
// 14, a layout pass ended, for the awaited document posts the completion
// semaphore; codes 15 and 16 (a document loaded) remember the document,
// lower the busy count (not below 0), wake the thumbnail updater when no
// busy message is outstanding, and wake the quick updater.
void Dispman_onLoadMessage(EngineContext *context, EventProcMsg *msg, void *unused, int *remove);

// Sets the view size of doc: the first rule of its first request gets width
// (property 90) and height (property 44), 16.16 lengths, under the request's
// lock; a change is queued for the document's manager, its timer armed, and the
// calling task waits until the manager has run the pass (message 14 for doc).
// 0; Res_nullInput when the document has no request, its first request no rule,
// or that rule lacks either property (nothing set, no wait);
// Res_missingArgument without a display-manager context; the error of queueing
// the change; Res_stopRequested when the task is asked to stop while it waits
// (the wait ends). One such request at a time per engine.
[[nodiscard]] int Dispman_setDocViewSize(EngineContext *context, Edr_Doc *doc, int32_t width,
                                         int32_t height);

// ---------------------------------- what page rendering calls (item lists)

// The item-list walks (View_drawItemList, View_measureItemList) and the
// draw flags they hand to items: graphics/itemwalk.h, graphics/drawflags.h.
// A box's background and its painter: graphics/boxitem.h.

// ----------------------------------------------------------- others

// View_invalidateRect and View_reportAreas: document/edr/areareport.h.
// Lock and unlock the current page view of document (held while highlight
// items are drawn).
void View_lockCurrent(Edr_Doc *document, intptr_t word);
void View_unlockCurrent(Edr_Doc *document, intptr_t word);
// Steps *view through the display manager's view list under its list
// lock: the first view when *view is null (or no longer on the list), else
// the next; null at the end. Returns the new *view.
DispmanView *DocList_nextLocked(DispmanCtx *dm, DispmanView **view, int32_t flag, intptr_t unused);
