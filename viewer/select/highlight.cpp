// Highlight records on the page views: adding a highlight (fill and
// outline on one path), removing those of one kind, restyling the
// temporary ones, and the report of every changed area.
#include "viewer/select/highlight.h"

#include <cstdint>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edit/selection.h"
#include "core/container/obj.h"
#include "document/edr/page.h"
#include "graphics/path.h"
#include "graphics/stroke.h"
#include "layout/layout.h"
#include "viewer/dispman/dispman.h"

namespace {

// An edge moved by origin and grown outward by grow, held at the 32-bit
// range's ends: a box at the layout's far edge still reports its area.
int32_t movedEdge(int32_t edge, int32_t origin, int64_t grow)
{
    int64_t v = int64_t(edge) + origin + grow;
    return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Reports a view rectangle (moved by origin, grown by grow) as changed.
int reportArea(const PageView *view, Rect r, const int32_t origin[2], int32_t grow)
{
    ViewChangeReport report{view->doc,
                            view->pageKey[0],
                            view->pageKey[1],
                            {movedEdge(r.x0, origin[0], -int64_t(grow)),
                             movedEdge(r.y0, origin[1], -int64_t(grow)),
                             movedEdge(r.x1, origin[0], grow), movedEdge(r.y1, origin[1], grow)}};
    if (!view->doc)
        return Res_ok;
    return View_invalidateRect(&report, 0, 1);
}

void destroyRecord(HighlightRecord *record)
{
    if (!record)
        return;
    if (record->flags & Highlight_ownsPath)
        Path_destroy(record->path);
    Mem_free(record->style);
    Mem_free(record);
}

// The box an outline paints: its path stroked with the outline's pen. The
// pen is centred on the path, so half its width (and, at the corners, the
// miter points) lies outside the path's own box; an area reported from that
// box alone would leave the outer part of the border unredrawn. The path's
// box when the stroke gives none.
Rect outlineBounds(EngineContext *context, const Path *path, const int32_t *style,
                   const Rect &pathBox)
{
    const Pen pen{uint32_t(style[1]), style[2], style[3], style[4], style[5], nullptr};
    Rect box;
    if (Path_strokeBounds(context, path, &box, Matrix_identity(), &pen) != Res_ok ||
        box.x0 > box.x1 || box.y0 > box.y1)
        return pathBox;
    Rect_union(&box, &pathBox);
    return box;
}

int makeRecord(EngineContext *context, HighlightRecord **out, Path *path, const Rect &bounds,
               bool outline, int32_t width, uint32_t colour, bool temporary)
{
    *out = nullptr;
    int32_t *style = static_cast<int32_t *>(Mem_calloc(7, sizeof(int32_t)));
    if (!style)
        return Res_noMemory;
    if (outline) {
        const int32_t words[7] = {1, 0, width, 182000, 9100, 18200, 0};
        for (int i = 0; i < 7; i++)
            style[i] = words[i];
    } else {
        style[1] = 1;
    }
    HighlightRecord *r = static_cast<HighlightRecord *>(Mem_calloc(1, sizeof(HighlightRecord)));
    if (!r) {
        Mem_free(style);
        return Res_noMemory;
    }
    r->bounds = outline ? outlineBounds(context, path, style, bounds) : bounds;
    r->path = path;
    r->style = style;
    r->colour = colour;
    if (temporary)
        r->flags |= Highlight_temporary;
    *out = r;
    return Res_ok;
}

} // namespace

bool Highlight_pathBounds(const Path *path, Rect *out)
{
    *out = Rect_emptyBound;
    if (!path || path->state == Path_statePacked || !path->buffer)
        return false;
    bool any = false;
    for (const int32_t *w = path->buffer; w < path->write;) {
        const uint32_t points = uint32_t(*w) & 3;
        w++;
        for (uint32_t i = 0; i < points && w + 1 < path->write + 1; i++, w += 2) {
            const Rect p{w[0], w[1], w[0], w[1]};
            Rect_union(out, &p);
            any = true;
        }
    }
    return any;
}

int Select_addHighlight(EngineContext *context, const int32_t *, PageView *view,
                        const int32_t origin[2], Path *path, int32_t outRect[4], int32_t width,
                        uint32_t border, int wantFill, uint32_t fill, int temporary)
{
    if (outRect)
        for (int i = 0; i < 4; i++)
            outRect[i] = 0;
    if (!view || !path || (!wantFill && width < 1)) {
        Path_destroy(path);
        return view ? Res_ok : Res_nullInput;
    }
    const int32_t at[2] = {origin ? origin[0] : 0, origin ? origin[1] : 0};
    Rect bounds;
    Highlight_pathBounds(path, &bounds);
    HighlightRecord *fillRecord = nullptr, *outline = nullptr;
    int err = Res_ok;
    if (wantFill)
        err = makeRecord(context, &fillRecord, path, bounds, false, 0, fill, temporary != 0);
    if (!err && width >= 1)
        err = makeRecord(context, &outline, path, bounds, true, width, border, temporary != 0);
    if (err) {
        destroyRecord(fillRecord);
        destroyRecord(outline);
        Path_destroy(path);
        return err;
    }
    HighlightRecord *made[2] = {fillRecord, outline};
    for (HighlightRecord *r : made)
        if (r) {
            r->origin[0] = at[0];
            r->origin[1] = at[1];
        }
    HighlightRecord *owner = outline ? outline : fillRecord;
    bounds = owner->bounds;
    owner->flags |= Highlight_ownsPath;
    owner->next = view->highlights;
    if (fillRecord && outline)
        fillRecord->next = outline;
    view->highlights = fillRecord ? fillRecord : outline;
    if (outRect) {
        outRect[0] = bounds.x0 + at[0];
        outRect[1] = bounds.y0 + at[1];
        outRect[2] = bounds.x1 + at[0];
        outRect[3] = bounds.y1 + at[1];
    }
    return reportArea(view, bounds, at, 0);
}

void Select_removeHighlights(PageView *view, int temporary)
{
    if (!view)
        return;
    const uint32_t want = temporary ? uint32_t(Highlight_temporary) : 0u;
    HighlightRecord **link = &view->highlights;
    // The fill comes before its outline in the list, so the outline,
    // which owns the shared path, frees it after the fill is gone.
    while (HighlightRecord *r = *link) {
        if ((r->flags & Highlight_temporary) == want) {
            *link = r->next;
            reportArea(view, r->bounds, r->origin, Highlight_grow);
            destroyRecord(r);
        } else {
            link = &r->next;
        }
    }
}

void Select_restyleHighlights(PageView *view, const HighlightColours *colours, int32_t kind)
{
    if (!view)
        return;
    if (view->kind == PageView_group) {
        for (PageView *c = view->firstChild; c; c = c->next)
            Select_restyleHighlights(c, colours, kind);
        return;
    }
    if (view->kind != PageView_leaf)
        return;
    uint32_t border, fill;
    Select_pickColours(&border, &fill, colours, kind);
    Rect changed = Rect_emptyBound;
    bool any = false;
    for (HighlightRecord *r = view->highlights; r; r = r->next) {
        if (!(r->flags & Highlight_temporary))
            continue;
        r->colour = r->style && r->style[0] == 1 ? border : fill;
        r->paintKind = 0;
        const Rect moved{r->bounds.x0 + r->origin[0], r->bounds.y0 + r->origin[1],
                         r->bounds.x1 + r->origin[0], r->bounds.y1 + r->origin[1]};
        Rect_union(&changed, &moved);
        any = true;
    }
    if (any) {
        const int32_t none[2] = {0, 0};
        reportArea(view, changed, none, 0);
    }
}

void Select_restyleAll(HighlightStyle *style, int32_t kind)
{
    if (!style)
        return;
    const HighlightColours colours{style->focusBorder, style->focusFill, style->activeBorder,
                                   style->activeFill};
    for (Edr_PageEntry *e = style->pages; e; e = e->nextEntry)
        for (PageView *v = e->views; v; v = v->next)
            Select_restyleHighlights(v, &colours, kind);
}

namespace {

// Calls visitor for each text item of the chain that shows node (every
// node's for null), its position moved by dx, dy; *found (when given)
// becomes 1 once an item was met.
// The node whose run the walk handed out last and the node offset where
// that run ended: a copied run of the same node that follows is matched
// against the node's text from there.
struct RunChain {
    const Edr_Node *node;
    uint32_t end;
};

int visitTextItems(ObjHeader *items, Edr_Node *node, int32_t dx, int32_t dy,
                   Select_RunVisitFn visitor, void *context, RunChain *chain,
                   int32_t *found = nullptr)
{
    for (ObjHeader *o = items; o; o = Obj_next(o)) {
        if ((node && o->node != node) || !o->node || Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        const Rect box = Obj_box(o);
        LaidOutTextRun run{{box.x0, box.y0, box.x1, box.y1},
                           {o->origin[0] + dx, o->origin[1] + dy},
                           o->matrix,
                           o->node,
                           t->count,
                           t,
                           t->chars ? t->chars + t->start : nullptr,
                           chain->node == o->node ? chain->end : 0};
        chain->node = o->node;
        chain->end = Edr_Sel_runEndOffset(nullptr, &run);
        if (found)
            *found = 1;
        int err = visitor(&run, context);
        if (err)
            return err;
    }
    return Res_ok;
}

} // namespace

void Select_freeViews(PageView *views)
{
    while (views) {
        PageView *next = views->next;
        Select_freeViews(views->firstChild);
        while (HighlightRecord *r = views->highlights) {
            views->highlights = r->next;
            destroyRecord(r);
        }
        Mem_free(views);
        views = next;
    }
}

int Select_drawViewHighlights(EngineContext *context, PageView *views, const Matrix *matrix,
                              const DrawTarget *target)
{
    for (PageView *v = views; v; v = v->next) {
        if (v->kind == PageView_group) {
            int err = Select_drawViewHighlights(context, v->firstChild, matrix, target);
            if (err)
                return err;
            continue;
        }
        for (HighlightRecord *r = v->highlights; r; r = r->next) {
            // A record's style other than fill and outline draws nothing.
            int err = Highlight_draw(context, r, matrix, target);
            if (err && err != Highlight_badStyle)
                return err;
        }
    }
    return Res_ok;
}

namespace {

// The runs of node over the chain from view (only view itself unless
// all), group views through all their children; *found (when given)
// becomes 1 once a run was met.
int visitViews(PageView *view, Edr_Node *node, Select_RunVisitFn visitor, void *context,
               int32_t *found, int all, RunChain *chain)
{
    for (PageView *v = view; v; v = all ? v->next : nullptr) {
        int err = Res_ok;
        if (v->kind == PageView_group)
            err = visitViews(v->firstChild, node, visitor, context, found, 1, chain);
        else if (v->kind == PageView_leaf)
            err = visitTextItems(v->items, node, v->origin[0], v->origin[1], visitor, context,
                                 chain, found);
        if (err)
            return err;
    }
    return Res_ok;
}

} // namespace

int Select_visitViewNodes(PageView *view, Edr_Node *node, Select_RunVisitFn visitor, void *context,
                          void *out, int all)
{
    // Visiting one view, the caller's word tells whether it shows the node.
    int32_t *found = all ? nullptr : static_cast<int32_t *>(out);
    if (found)
        *found = 0;
    RunChain chain{};
    return visitViews(view, node, visitor, context, found, all, &chain);
}

int Select_visitEntryRuns(Edr_PageEntry *entry, Edr_Node *node, Select_RunVisitFn visitor,
                          void *context)
{
    if (!entry)
        return Res_ok;
    if (entry->views)
        return Select_visitViewNodes(entry->views, node, visitor, context, nullptr, 1);
    // A page shown without views: the display items of its content pieces.
    RunChain chain{};
    for (Edr_PageRec *p = entry->rec; p; p = p->nextRec) {
        if (p->buildState != Edr_PageBuild_ready)
            continue;
        int err = visitTextItems(p->objects, node, 0, 0, visitor, context, &chain);
        if (err)
            return err;
    }
    return Res_ok;
}
