// Drawing scrolled-column views (see scrolldraw.h).
#include "viewer/pageview/scrolldraw.h"

#include <algorithm>

#include "core/result.h"
#include "document/edr/page.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "viewer/pageview/column.h"
#include "viewer/dispman/dispman.h"

namespace {

// Returned by the banding functions when a required input is missing or the band height is not
// positive.
constexpr int kBadInput = 8;

// The column's scroll position is read afresh at each call, so each band and each highlight pass
// uses the position current at that moment.
int32_t scrollOf(ScrolledView *view)
{
    return View_columnScrollPosition(view->column);
}

} // namespace

int View_drawScrolledItems(EngineContext *context, ScrolledView *view, int32_t scrollPosition,
                           const ScrolledRequest *request)
{
    if (!view || !request || !request->target)
        return Res_ok;
    Matrix m;
    Matrix_setIdentity(&m);
    // The scroll shift comes before the request's matrix. With scroll position 300, a point at
    // column y 500 reaches the request's matrix at y 200.
    Matrix_translate(&m, 0, -scrollPosition);
    Matrix_concat(&m, &request->matrix);
    switch (request->kind) {
    case ScrolledDraw_items:
        return View_drawItemList(context, view->items, request->clip, &m, request->target,
                                 request->flags, request->extra);
    case ScrolledDraw_highlights: {
        // The highlight list is walked under the current view's lock. The unlock runs whatever the
        // walk returned, so its result is kept in r and returned afterwards.
        View_lockCurrent(view->document, 0);
        int r = View_drawItemList(context, view->highlights, request->clip, &m, request->target,
                                  request->flags, request->extra);
        View_unlockCurrent(view->document, 0);
        return r;
    }
    // Any other kind draws nothing and counts as success.
    default: return Res_ok;
    }
}

int View_drawScrolledHighlights(EngineContext *context, ScrolledView *view,
                                ScrolledRequest *request)
{
    if (!view || !request)
        return Res_ok;
    request->kind = ScrolledDraw_highlights;
    int r = View_drawScrolledItems(context, view, scrollOf(view), request);
    // The kind is always left at ScrolledDraw_items afterwards, not at the value it had before.
    request->kind = ScrolledDraw_items;
    return r;
}

int View_renderBands(EngineContext *context, ScrolledView *view, const Rect *rect,
                     ScrolledRequest *request, const ScrolledBands *bands)
{
    // A zero or negative band height would keep the walk from y1 toward y0 from ever advancing, so
    // it is refused with the missing inputs.
    if (!view || !rect || !request || !bands || !bands->band || !bands->bandBitmap ||
        bands->bandHeight <= 0 || !bands->page || !bands->pageBitmap)
        return kBadInput;
    // The band's edges are counted in 64 bits: a rectangle at the far end
    // of the coordinate range still ends after its last band.
    const int64_t h = bands->bandHeight;
    int64_t top = rect->y1;
    const DrawTarget *saved = request->target;
    int r = Res_ok;
    // Bands run from y1 toward y0 and stop at the first error. An empty rectangle (y1 at or below
    // y0) draws nothing and returns 0.
    while (r == Res_ok && top > rect->y0) {
        // The last band starts at the rectangle's y0 edge and never
        // reaches past its y1 edge, so that a rectangle lower than one
        // band leaves the page beyond it as it was.
        int64_t bottom = top - h;
        // With y0 0, y1 250 and height 100, the bands are 150-250, then 50-150, then bottom clamps
        // to 0 and top to 100. That last band overlaps the one before it. A rectangle 30 tall
        // gives the single band 0-30.
        if (bottom <= rect->y0) {
            bottom = rect->y0;
            top = std::min<int64_t>(bottom + h, rect->y1);
        }
        const Rect band{rect->x0, int32_t(bottom), rect->x1, int32_t(top)};
        // The clip is the band's own size at its origin. The target offset of minus x0 and minus
        // y0 makes page coordinates land inside the band bitmap.
        Rect bandClip{0, 0, int32_t(int64_t(band.x1) - band.x0), band.y1 - band.y0};
        DrawTarget target{bands->bandBitmap, &bandClip, -band.x0, -band.y0};
        // Each band swaps in a local target. The caller's target is restored after the loop, on
        // error too.
        request->target = &target;
        request->kind = ScrolledDraw_items;
        // Each band is cleared to the background first, so the previous band's pixels never show
        // through.
        r = Bitmap_fillColour(bands->bandBitmap, bands->background);
        if (r == Res_ok)
            r = View_drawScrolledItems(context, view, scrollOf(view), request);
        // Highlights are skipped only when flags exist and carry DrawFlags_noHighlights. Null
        // flags draw them.
        if (r == Res_ok && !(request->flags && (request->flags->flags & DrawFlags_noHighlights)))
            r = View_drawScrolledHighlights(context, view, request);
        if (r == Res_ok) {
            Point origin{band.x0, band.y0};
            r = Edr_Page_fillBackground(bands->band, &origin, nullptr, nullptr, bands->page,
                                        bands->hooks, bands->pageBitmap, &band, nullptr, nullptr);
        }
        top = bottom;
    }
    request->target = saved;
    return r;
}

int View_renderScrolled(EngineContext *context, ScrolledView *view, const Rect *box,
                        int32_t pageScale, const Rect *rect, ScrolledRequest *request,
                        const ScrolledBands *bands)
{
    if (!view || !view->column || !request)
        return kBadInput;
    // The column must be set up before any band is drawn. Its error is returned without drawing.
    int r = Column_setupForView(view->column, box, &request->matrix, pageScale);
    if (r != Res_ok)
        return r;
    return View_renderBands(context, view, rect, request, bands);
}
