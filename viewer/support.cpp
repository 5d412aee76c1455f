// Small viewer routines offered to focus navigation and other subsystems.
#include "viewer/support.h"

#include "core/context/context.h"
#include "core/result.h"
#include "core/task/listeners.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "viewer/dispman/pagerender.h"
#include "document/types/doctype.h"
#include "html/docweb.h"
#include "platform/api/app.h"
#include "spreadsheet/focus/focusnext.h"
#include "viewer/resize.h"
#include "viewer/screen/screen.h"
#include "viewer/viewer.h"

int View_findInDirection(Edr_Doc *doc, uint32_t direction, Edr_Node **node, Edr_Doc **nodeDoc,
                         uint32_t *serial, const Rect *rect, FocusFilterFn filter,
                         void *filterArgument)
{
    if (!node || !nodeDoc || !serial || !rect)
        return Res_missingArgument;
    Rect r;
    // Rect_orient fills r from rect for this direction; the corners of r, together with the
    // focused object passed in, are where Focus_findNext starts its search.
    Rect_orient(&r, rect, direction);
    FocusItem item{*nodeDoc, *node, *serial, r.x0, r.y0, r.x1, r.y1};
    int err = Focus_findNext(doc, &item, direction, filter, filterArgument);
    // A search that reports no error but finds no node also clears all three outputs; err is 0
    // then, so the caller gets Res_ok with a null *node.
    if (err || !item.node) {
        *node = nullptr;
        *nodeDoc = nullptr;
        *serial = 0;
        return err;
    }
    *node = item.node;
    *nodeDoc = item.doc;
    *serial = item.serial;
    return Res_ok;
}

namespace {

// One axis of Rect_overlapsEnough. Example: a = [0,100] and b = [-20,30] overlap, tenth 10, middle
// 5; b sticks out left but 0+10 > 30 fails, so true. With b = [-50,5], 10 > 5 and middle -22 < 0
// hold, so false.
bool axisEnough(int32_t aStart, int32_t aEnd, int32_t bStart, int32_t bEnd)
{
    if (!(bEnd > aStart && aEnd > bStart))
        return false;
    // 64-bit sums keep the middle and the tenth from overflowing at extreme coordinates.
    const int64_t middle = (int64_t(bStart) + bEnd) / 2;
    const int64_t tenth = (int64_t(aEnd) - aStart) / 10;
    // When b sticks out on both sides, only this left-side test decides; the right side is not
    // checked.
    if (bStart < aStart)
        return !(aStart + tenth > bEnd && middle < aStart);
    if (bEnd > aEnd)
        return !(aEnd - tenth < bStart && middle > aEnd);
    return true;
}

} // namespace

int Rect_overlapsEnough(const Rect *a, const Rect *b)
{
    return axisEnough(a->x0, a->x1, b->x0, b->x1) && axisEnough(a->y0, a->y1, b->y0, b->y1) ? 1 : 0;
}

int32_t App_isConfigured(const EngineContext *context)
{
    // A null context or a context without an instance counts as not configured.
    const FvViewer *viewer = context && context->instance ? context->instance->viewer : nullptr;
    return viewer ? viewer->configured : 0;
}

double Double_maxOf(const double *values, int32_t n)
{
    // No values have no largest: 0, as the largest of an empty range is
    // shown, rather than a read before or past the array.
    if (!values || n < 1)
        return 0.0;
    // A NaN in values[0] stays the result, because no comparison with it is ever true.
    double best = values[0];
    for (int32_t i = 1; i < n; i++)
        if (values[i] >= best)
            best = values[i];
    return best;
}

int Html_registerHandler(EngineContext *context)
{
    if (!context || !context->instance || !context->instance->viewer)
        return 0;
    // Only a result of exactly 1 counts as registered; any other value gives 0.
    return Engine_registerHandler(context, Html_describe) == 1 ? 1 : 0;
}

namespace {

void visitTree(Edr_PageEntry *entry, View_PageTreeVisitFn visitor, void *argument, int32_t x,
               int32_t y, uint32_t depth)
{
    // The visit's result does not steer the walk: every entry is visited.
    (void)visitor(entry, argument, x, y);
    // Documents nest at most Edr_maxDepth deep; a page that embeds itself
    // (directly or through others) ends there instead of running the
    // stack out.
    if (depth >= Edr_maxDepth)
        return;
    // The visitor was called only for the first entry. Entries that follow it in the chain are not
    // visited themselves; only the pages embedded in their records are.
    for (Edr_PageEntry *e = entry; e; e = e->nextEntry)
        for (Edr_PageRec *r = e->rec; r; r = r->nextRec) {
            if (r->buildState != Edr_PageBuild_embedded)
                continue;
            const EmbeddedPageRef *ref = PagePiece_embeddedRef(r);
            if (!ref || !ref->document)
                continue;
            Edr_PageEntry *child = nullptr;
            if (Edr_Page_find(&child, ref->document, ref->pageKey, ref->pageKind, 0) != Res_ok ||
                !child)
                continue;
            // The offsets are added as unsigned values, so a sum past the int32 range wraps around
            // instead of overflowing as signed.
            visitTree(child, visitor, argument, int32_t(uint32_t(x) + uint32_t(r->bounds[0])),
                      int32_t(uint32_t(y) + uint32_t(r->bounds[3])), depth + 1);
            // Each child entry is released once its whole subtree has been walked.
            Edr_Page_release(child, 0);
        }
}

} // namespace

void View_visitPageTree(Edr_PageEntry *entry, View_PageTreeVisitFn visitor, void *argument,
                        int32_t x, int32_t y)
{
    // With a null entry or visitor, nothing is visited.
    if (!entry || !visitor)
        return;
    visitTree(entry, visitor, argument, x, y, 0);
}

namespace {

int notifyResize(FvViewer *viewer, int32_t code, const Screen *screen, int32_t orientation,
                 int32_t rotating, int32_t sizeGiven)
{
    if (!viewer)
        return 0;
    // Without a screen, the notice carries screen index 0.
    ResizeNotice notice{screen ? screen->index : 0, rotating, sizeGiven, orientation};
    return Listener_dispatch(&viewer->listeners, code, &notice);
}

} // namespace

int Fv_notifyResizeStart(FvViewer *viewer, const Screen *screen, int32_t orientation,
                         int32_t rotating, int32_t sizeGiven)
{
    return notifyResize(viewer, FvListen_resizeStart, screen, orientation, rotating, sizeGiven);
}

int Fv_notifyResizeDone(FvViewer *viewer, const Screen *screen, int32_t orientation,
                        int32_t rotating, int32_t sizeGiven)
{
    return notifyResize(viewer, FvListen_resizeDone, screen, orientation, rotating, sizeGiven);
}

uint32_t App_readColumnFlags(EngineContext *context, int32_t *before, int32_t *after)
{
    *before = 0;
    *after = 0;
    const FvViewer *viewer = context && context->instance ? context->instance->viewer : nullptr;
    const FvPage *page = viewer ? viewer->page : nullptr;
    // Without a page, both outputs stay at the 0 set above and the result is 0.
    if (!page)
        return 0;
    *before = page->columnMoreBefore ? 1 : 0;
    *after = page->columnMoreAfter ? 1 : 0;
    // The raw word is returned, not the 0 or 1 stored in *after, so a caller may get a non-zero
    // value other than 1.
    return page->columnMoreAfter;
}
