// The viewer's display and page view handles (see fvdisplay.h).
#include "viewer/pageview/fvdisplay.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/dispqueue.h"

namespace {

// The document and page key pair the page link shows (none without one).
struct LinkInfo {
    Edr_Doc *document;
    // key and kind are the link's page key and kind, converted to the signed and unsigned types
    // that the queue calls and Edr_Page_indexOf take; both are 0 when there is no link.
    int32_t key;
    uint32_t kind;
};

// A null page view, a page view with no node, and a node with no subdocument payload all give
// {null, 0, 0}, so the queue calls below always have a key and kind to pass.
LinkInfo linkInfo(FvPageView *pageView)
{
    Edr_SubdocNode *link =
        pageView && pageView->node ? Edr_Node_subdocPayload(pageView->node) : nullptr;
    if (!link)
        return LinkInfo{nullptr, 0, 0};
    return LinkInfo{link->child, int32_t(link->pageKey), uint32_t(link->pageKind)};
}

// The document a page view's requests name: the display manager finds the
// page link among the children of its view document's page group, so the
// requests carry the view document with the link, not the document the
// link shows (which it would not find, dropping the request).
Edr_Doc *targetOf(FvPageView *pageView)
{
    return pageView && pageView->display ? pageView->display->viewDocument : nullptr;
}

// Null for a null page view or one with no display; the point and rectangle queries below check
// for this before they lock or forward anything.
DispmanView *viewOf(FvPageView *pageView)
{
    return pageView && pageView->display ? pageView->display->view : nullptr;
}

} // namespace

// *out is cleared first so that it is null on every failure path.
int FvDisplay_create(EngineContext *context, Screen *screen, uint32_t colour, FvDisplay **out)
{
    *out = nullptr;
    // The zero-filled handle keeps viewDocument and pageGroup null until the view has been made.
    FvDisplay *display = static_cast<FvDisplay *>(Mem_calloc(1, sizeof(FvDisplay)));
    if (!display)
        return Res_noMemory;
    display->engine = context;
    // 0xRRGGBBAA to 0xFFBBGGRR.
    uint32_t reordered =
        0xFF000000u | (colour >> 8 & 0xFF) << 16 | (colour >> 16 & 0xFF) << 8 | colour >> 24;
    // The colour reordering turns 0x11223344 into 0xFF332211: byte 0x33 moves to bits 16-23, 0x22
    // to bits 8-15, 0x11 to the low byte, and the alpha byte 0x44 is dropped. On failure the
    // half-built handle is freed and the display manager's code is returned unchanged.
    int r = Dispman_createView(context, &display->view, screen, nullptr, reordered, nullptr);
    if (r != Res_ok) {
        Mem_free(display);
        return r;
    }
    // Page views put their page links under pageGroup in viewDocument, and targetOf names
    // viewDocument in every queued request.
    Dispman_viewDocument(display->view, &display->viewDocument, &display->pageGroup);
    *out = display;
    return Res_ok;
}

void FvDisplay_free(FvDisplay *display)
{
    if (!display)
        return;
    if (display->view)
        Dispman_destroyView(display->engine, &display->view);
    Mem_free(display);
}

// The outputs are zeroed first, so a null display or a display with no view reports 0 by 0.
void FvDisplay_getSize(FvDisplay *display, float *width, float *height)
{
    *width = 0;
    *height = 0;
    if (!display || !display->view)
        return;
    // The rectangle is copied under the geometry lock and measured outside it: a rectangle
    // (0,0)-(800,600) gives 800 by 600.
    Lock_acquire(&display->view->geometryLock);
    Rect r = display->view->viewRect;
    Lock_release(&display->view->geometryLock);
    *width = float(r.x1 - r.x0);
    *height = float(r.y1 - r.y0);
}

int Edr_Fwd_sendViewOp(FvDisplay *display)
{
    // This always queues for the high-quality pass only, with count 1 and the display's own view;
    // display must not be null, because its fields are read directly.
    return Dispman_queueRedraw(display->engine, DispmanSub_hqOnly, 1, display->view);
}

void FvDisplay_setHqPriority(FvDisplay *display, int flag)
{
    // Any non-zero flag is passed as 1: a flag of 5 passes 1, and 0 passes 0.
    Dispman_setHqPriority(display->engine, flag ? 1 : 0);
}

int FvDisplay_request(FvDisplay *display, Screen *screen, const Rect *clip)
{
    // Returns Res_nullInput without a display or view; otherwise returns the display manager's
    // result for drawing screen within clip.
    if (!display || !display->view)
        return Res_nullInput;
    return Dispman_updateView(display->engine, display->view, screen, clip);
}

// ------------------------------------------------------------ page views

int FvPageView_create(FvDisplay *display, Edr_Doc *document, FvPageView **out)
{
    *out = nullptr;
    // A missing display or view is reported with the same Res_noMemory code as a failed
    // allocation.
    if (!display || !display->view)
        return Res_noMemory;
    FvPageView *pageView = static_cast<FvPageView *>(Mem_calloc(1, sizeof(FvPageView)));
    if (!pageView)
        return Res_noMemory;
    pageView->display = display;
    // With a null document the page view has no page link (node stays null) until
    // FvPageView_setDocument is called; if making the link fails, the handle is freed and
    // Res_noMemory is returned whatever the error was.
    if (document && FvPageView_setDocument(pageView, document) != Res_ok) {
        Mem_free(pageView);
        return Res_noMemory;
    }
    *out = pageView;
    return Res_ok;
}

void FvPageView_free(FvPageView *pageView)
{
    if (!pageView)
        return;
    // The link is removed from the view document where FvPageView_setDocument put it; a page view
    // with no display or no link frees only its handle.
    if (pageView->node && pageView->display)
        // Fails only for a node detached or released already: nothing is left to remove.
        (void)Edr_Node_remove(pageView->display->viewDocument, pageView->node);
    Mem_free(pageView);
}

void FvPageView_detach(FvPageView *) {}

int FvPageView_setDocument(FvPageView *pageView, Edr_Doc *document)
{
    if (!pageView || !pageView->display || !document)
        return Res_nullInput;
    FvDisplay *display = pageView->display;
    // When a link already exists, its node is pointed at the new document, so the node keeps its
    // place among the page group's children; otherwise a new link is made.
    if (pageView->node)
        return Edr_Node_replaceSubdoc(display->engine, display->viewDocument, pageView->node,
                                      document, 0, 0);
    // Identity 16.16 placement: scale 0x10000 at indices 0 and 3, zeros at 1 and 2, and
    // translation (0, 0) at indices 4 and 5, which FvPageView_getPan reads back as the pan
    // position.
    const int32_t placement[6] = {0x10000, 0, 0, 0x10000, 0, 0};
    Edr_Node *node = nullptr;
    // The link goes last among the page group's children; node is stored only on success, so after
    // a failure the page view has no link and a later call tries again.
    int r = Edr_Node_createSubdoc(display->viewDocument, display->pageGroup, Edr_Insert_lastChild,
                                  &node, document, placement, 0, 0);
    if (r == Res_ok)
        pageView->node = node;
    return r;
}

void FvPageView_getPan(FvPageView *pageView, int32_t *x, int32_t *y)
{
    *x = 0;
    *y = 0;
    DispmanView *view = viewOf(pageView);
    // The outputs were zeroed above, so without a view or a link the pan reads as (0, 0).
    if (!view || !pageView->node)
        return;
    Lock_acquire(&view->geometryLock);
    // The translation words are read under the geometry lock, the same lock Edr_Fwd_subdocScale
    // takes to read the link's scale.
    if (Edr_SubdocNode *link = Edr_Node_subdocPayload(pageView->node)) {
        *x = link->placement[4];
        *y = link->placement[5];
    }
    Lock_release(&view->geometryLock);
}

int FvPageView_pan(FvPageView *pageView, int32_t dx, int32_t dy, int32_t mode)
{
    LinkInfo link = linkInfo(pageView);
    // The pan is queued, not applied here. The request carries the view document, the key and kind
    // of the linked page, and the link node; pageView and its display must be non-null, because
    // the engine is read from them directly.
    return Dispman_queuePan(pageView->display->engine, mode, viewOf(pageView), targetOf(pageView),
                            link.key, link.kind, pageView->node, dx, dy);
}

int FvPageView_panStep(FvPageView *pageView, int32_t dx, int32_t dy)
{
    int32_t x0, y0, x1, y1;
    // The position is read before and after the move is queued. If it is the same both times, for
    // example (120, 40) before and after a move of (5, 0), a second request ends the pan, and its
    // result replaces the move's result.
    FvPageView_getPan(pageView, &x0, &y0);
    int r = FvPageView_pan(pageView, dx, dy, FvPan_move);
    FvPageView_getPan(pageView, &x1, &y1);
    if (x1 == x0 && y1 == y0)
        r = FvPageView_pan(pageView, 0, 0, FvPan_end);
    return r;
}

void Edr_Fwd_getViewRect(FvPageView *pageView, Rect *out)
{
    *out = Rect{0, 0, 0, 0};
    DispmanView *view = viewOf(pageView);
    if (!view)
        return;
    // The page frame is copied under the render lock rather than the geometry lock; the output
    // stays all zeros without a view.
    Lock_acquire(&view->renderLock);
    *out = view->pageFrame;
    Lock_release(&view->renderLock);
}

void Edr_Fwd_getSubRect(FvPageView *pageView, Rect *out)
{
    *out = Rect{0, 0, 0, 0};
    DispmanView *view = viewOf(pageView);
    if (!view)
        return;
    // The pan limits are copied under the geometry lock; the output stays all zeros without a
    // view.
    Lock_acquire(&view->geometryLock);
    *out = view->panLimits;
    Lock_release(&view->geometryLock);
}

int FvPageView_setZoom(FvPageView *pageView, int32_t zoom, uint32_t code, int32_t x, int32_t y)
{
    LinkInfo link = linkInfo(pageView);
    // zoom and code go unchanged to the zoom queue, with the same link fields as a pan; (x, y) is
    // the point the zoom is centred on.
    return Dispman_queueZoom(pageView->display->engine, code, viewOf(pageView), targetOf(pageView),
                             link.key, link.kind, pageView->node, zoom, x, y);
}

int32_t Edr_Fwd_subdocScale(FvPageView *pageView)
{
    Edr_SubdocNode *link =
        pageView && pageView->node ? Edr_Node_subdocPayload(pageView->node) : nullptr;
    // Without a link the scale reads as 0x10000, which is 1.0 in 16.16.
    if (!link)
        return 0x10000;
    // A zoom changes the link's matrix under the view's geometry lock.
    DispmanView *view = viewOf(pageView);
    // The lock is taken only when there is a view, and the first placement word is read inside it;
    // a page shown at 150% would read 0x18000.
    if (view)
        Lock_acquire(&view->geometryLock);
    int32_t scale = link->placement[0];
    if (view)
        Lock_release(&view->geometryLock);
    return scale;
}

void FvPageView_getZoomLimits(FvPageView *pageView, int32_t *minimum, int32_t *maximum)
{
    // Both limits read 0 without a view; they are read without taking a lock.
    DispmanView *view = viewOf(pageView);
    *minimum = view ? view->minZoom : 0;
    *maximum = view ? view->maxZoom : 0;
}

void FvPageView_setPanLimits(FvPageView *pageView, const Rect *rect)
{
    DispmanView *view = viewOf(pageView);
    if (!view)
        return;
    // A null rect resets the limits instead of setting them.
    if (rect)
        Dispman_setPanLimits(view, rect);
    else
        Dispman_resetPanLimits(view);
}

int Edr_Fwd_scalePoint(FvPageView *pageView, Edr_Doc *document, const Point *in, Point *out)
{
    DispmanView *view = viewOf(pageView);
    // Returns Res_dispmanNoPage without a view or a link, because the conversion needs the link
    // node to place document's page; exactly one point is converted.
    if (!view || !pageView->node)
        return Res_dispmanNoPage;
    return Dispman_pageToViewPoints(view, pageView->node, document, 1, in, out);
}

int FvPageView_showPage(FvPageView *pageView, Edr_Doc *document, int32_t key, uint32_t kind)
{
    LinkInfo link = linkInfo(pageView);
    // The switch is queued for both the high-quality and the quick pass, carrying both the
    // currently linked page (link.key, link.kind) and the new page (key, kind).
    return Dispman_queueDocSwitch(pageView->display->engine, DispmanSub_hqAndQuick,
                                  viewOf(pageView), targetOf(pageView), link.key, link.kind,
                                  pageView->node, document, key, kind);
}

int FvPageView_kind4(FvPageView *pageView, int32_t x, int32_t y)
{
    LinkInfo link = linkInfo(pageView);
    // Queued with the fixed code 4 and the same link fields as a pan.
    return Dispman_queueKind4(pageView->display->engine, 4, viewOf(pageView), targetOf(pageView),
                              link.key, link.kind, pageView->node, x, y);
}

int Edr_Fwd_findSubdocPage(FvPageView *pageView, Edr_Doc **document, int32_t *index)
{
    *document = nullptr;
    *index = -1;
    LinkInfo link = linkInfo(pageView);
    uint32_t at = 0;
    // Without a link, or when the linked document has no page with the link's key and kind, the
    // outputs keep null and -1 and 0 is returned.
    if (!link.document || Edr_Page_indexOf(&at, link.document, link.key, link.kind) != Res_ok)
        return 0;
    *document = link.document;
    *index = int32_t(at);
    return 1;
}

int Edr_Fwd_selectAtPoint(FvPageView *pageView, int32_t x, int32_t y, uint32_t mode)
{
    DispmanView *view = viewOf(pageView);
    // Without a view this returns Res_dispmanNoNode, the same code a click with no view returns.
    if (!view)
        return Res_dispmanNoNode;
    const Point at{x, y};
    return Dispman_textAt(view, &at, mode);
}

int Edr_Fwd_extendAtPoint(FvPageView *pageView, int32_t x, int32_t y)
{
    DispmanView *view = viewOf(pageView);
    // Without a view this returns 0, the same value as an extension that did not happen.
    if (!view)
        return 0;
    const Point at{x, y};
    return Dispman_extendAt(view, &at);
}

int Edr_Fwd_clickAt(FvPageView *pageView, int32_t x, int32_t y)
{
    DispmanView *view = viewOf(pageView);
    if (!view)
        return Res_dispmanNoNode;
    const Point at{x, y};
    return Dispman_clickAt(view, &at);
}

int Edr_Fwd_pagePoint(FvPageView *pageView, Edr_Doc *document, const Point *in, Point *out)
{
    DispmanView *view = viewOf(pageView);
    // A null input point also returns Res_dispmanNoPage; the last argument of Dispman_pagePoint is
    // always null here.
    if (!view || !in)
        return Res_dispmanNoPage;
    return Dispman_pagePoint(view, document, in, out, nullptr);
}
