// The focus highlight of a document's highlight style.
#include "viewer/select/focus.h"

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/edr/pageobj.h"
#include "core/geom/matrix.h"
#include "document/edr/nodelist.h"
#include "graphics/imageitem.h"
#include "graphics/path.h"
#include "graphics/rectlist.h"
#include "viewer/select/highlight.h"

uint32_t Select_focusMark(const ObjHeader *item)
{
    return item ? (item->flags & Select_markMask) >> Select_markShift : 0;
}

void Select_setFocusMark(ObjHeader *item, uint32_t mark)
{
    if (item)
        item->flags = (item->flags & ~uint32_t(Select_markMask)) |
                      ((mark << Select_markShift) & Select_markMask);
}

namespace {

// Whether item shows node or a node of its subtree (the text of a link, the
// parts of a form control): the items the focus walk meets for node.
bool showsSubtreeOf(const ObjHeader *item, const Edr_Node *node)
{
    if (Edr_Obj_isForNode(item, node))
        return true;
    int depth = 0;
    for (const Edr_Node *n = item->node; n && depth < 4096; n = n->parentNode, depth++)
        if (n == node)
            return true;
    return false;
}

struct Boxes {
    Rect *rects;
    ObjHeader **items; // the item of each box
    uint32_t count, capacity;
    int32_t partIndex;   // the focus part's box, -1 when not met
    PageView *firstView; // the first view that showed the node
    int32_t firstEntry;
};

int addBox(Boxes *b, const Rect &r, ObjHeader *item)
{
    if (b->count == b->capacity) {
        uint32_t cap = b->capacity ? b->capacity * 2 : 8;
        Rect *rects = static_cast<Rect *>(Mem_realloc(b->rects, cap * sizeof(Rect)));
        if (!rects)
            return Res_noMemory;
        b->rects = rects;
        ObjHeader **items =
            static_cast<ObjHeader **>(Mem_realloc(b->items, cap * sizeof(ObjHeader *)));
        if (!items)
            return Res_noMemory;
        b->items = items;
        b->capacity = cap;
    }
    b->rects[b->count] = r;
    b->items[b->count++] = item;
    return Res_ok;
}

void swapBoxes(Boxes *b, uint32_t i, uint32_t j)
{
    Rect r = b->rects[i];
    b->rects[i] = b->rects[j];
    b->rects[j] = r;
    ObjHeader *o = b->items[i];
    b->items[i] = b->items[j];
    b->items[j] = o;
}

// The outline of an image item as the view shows it: its box (or, for a
// turned picture, the parallelogram its corners give) through the item's
// own transform, moved by the item's and the view's origins. 0 or 1.
int imageOutline(const PageView *v, ObjHeader *o, Path **out)
{
    *out = nullptr;
    const Rect b = Obj_box(o);
    Point c[4] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    if (ImageItem_is(o)) {
        const ImageItemPart *part = ImageItem_part(o);
        if (part && part->turned) {
            // Bottom-left, top-left and bottom-right given; top-right follows.
            const Point *t = part->turnCorners;
            c[0] = {b.x0 + t[0].x, b.y0 + t[0].y};
            c[1] = {b.x0 + t[2].x, b.y0 + t[2].y};
            c[2] = {b.x0 + t[1].x + t[2].x - t[0].x, b.y0 + t[1].y + t[2].y - t[0].y};
            c[3] = {b.x0 + t[1].x, b.y0 + t[1].y};
        }
    }
    Path *shape = nullptr;
    int err = Path_create(&shape, 0x10000);
    for (int i = 0; i < 4 && !err; i++)
        err = i ? Path_lineTo(shape, c[i].x, c[i].y) : Path_moveTo(shape, c[i].x, c[i].y);
    if (!err)
        err = Path_close(shape);
    Path *moved = err ? nullptr : Path_clone(shape);
    if (!err && !moved)
        err = Res_noMemory;
    if (!err) {
        Matrix m;
        if (o->matrix)
            m = *o->matrix;
        else
            Matrix_setIdentity(&m);
        Matrix_translate(&m, o->origin[0] + v->origin[0], o->origin[1] + v->origin[1]);
        err = Path_copyTransformed(moved, shape, &m);
    }
    Path_destroy(shape);
    if (err) {
        Path_destroy(moved);
        return err == Res_noMemory ? Res_noMemory : err;
    }
    *out = moved;
    return Res_ok;
}

// Calls fn for every item of the leaf views of a chain (group views
// through their children) with the view.
template <typename Fn> int walkViews(PageView *view, Fn &&fn)
{
    for (PageView *v = view; v; v = v->next) {
        int err = Res_ok;
        if (v->kind == PageView_group)
            err = walkViews(v->firstChild, fn);
        else if (v->kind == PageView_leaf)
            for (ObjHeader *o = v->items; o && !err; o = Obj_next(o))
                err = fn(v, o);
        if (err)
            return err;
    }
    return Res_ok;
}

bool overlaps(const Rect &a, const Rect &b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

Rect shownIn(const PageView *v, const ObjHeader *o, int32_t grow)
{
    const Rect r = Obj_shownBox(o);
    return Rect{r.x0 + v->origin[0] - grow, r.y0 + v->origin[1] - grow, r.x1 + v->origin[0] + grow,
                r.y1 + v->origin[1] + grow};
}

void removeTemporary(PageView *view)
{
    for (PageView *v = view; v; v = v->next) {
        if (v->kind == PageView_group)
            removeTemporary(v->firstChild);
        else
            Select_removeHighlights(v, 1);
    }
}

// The items of node marked focused become focus targets again, except
// those that also show keep (the focus that stays; may be null).
void unmarkFocused(HighlightStyle *style, const Edr_Node *node, const Edr_Node *keep)
{
    // Nothing in the walk fails.
    for (Edr_PageEntry *e = style->pages; e; e = e->nextEntry)
        (void)walkViews(e->views, [&](PageView *, ObjHeader *o) {
            if (showsSubtreeOf(o, node) && Select_focusMark(o) == Select_markFocused &&
                !(keep && showsSubtreeOf(o, keep)))
                Select_setFocusMark(o, Select_markTarget);
            return 0;
        });
}

void dropFocus(Edr_Doc *doc, HighlightStyle *style)
{
    for (Edr_PageEntry *e = style->pages; e; e = e->nextEntry)
        removeTemporary(e->views);
    // The old focus's items are focus targets again, no longer focused.
    unmarkFocused(style, style->focusNode, nullptr);
    Edr_Node_release(doc, style->focusNode);
    style->focusNode = nullptr;
    style->focusPart = nullptr;
    style->focusKind = 0;
    style->focusEntry = -1;
    for (int i = 0; i < 4; i++)
        style->focusRect[i] = 0;
}

} // namespace

// Kept apart from the highlight list code, which tests of the document
// model replace with their own.
void Select_pickColours(uint32_t *border, uint32_t *fill, const HighlightColours *colours,
                        int32_t kind)
{
    *border = kind ? colours->activeBorder : colours->focusBorder;
    *fill = kind ? colours->activeFill : colours->focusFill;
}

int Select_focusNode(EngineContext *context, Edr_Doc *doc, HighlightStyle *style, Edr_Node *node,
                     ObjHeader *part, int32_t kind)
{
    int err = Select_setFocus(context, doc, style, node, part, kind, Select_focusMake, nullptr);
    if (err == Res_ok && node)
        for (int i = 0; i < 4; i++)
            style->reported.rect[i] = style->focusRect[i];
    return err;
}

int Select_measureFocus(EngineContext *context, Edr_Doc *doc, HighlightStyle *style, Edr_Node *node,
                        int32_t outRect[4])
{
    return Select_setFocus(context, doc, style, node, nullptr, 0, Select_focusMeasure, outRect);
}

int Select_setFocus(EngineContext *context, Edr_Doc *doc, HighlightStyle *style, Edr_Node *node,
                    ObjHeader *part, int32_t kind, int32_t mode, int32_t outRect[4])
{
    if (outRect)
        for (int i = 0; i < 4; i++)
            outRect[i] = 0;
    if (!style)
        return Res_nullInput;
    if (mode == Select_focusMake && style->focusNode)
        dropFocus(doc, style);
    if (!node)
        return Res_ok;
    Boxes boxes{nullptr, nullptr, 0, 0, -1, nullptr, -1};
    // Images show their own outline rather than a grown box, unless the
    // focus moves between images.
    const bool imageOutlines =
        Edr_App_getNavigationMode(Edr_Doc_getApp(doc)) != uint32_t(Edr_Nav_images);
    Path *imagePath = nullptr;
    int err = Res_ok;
    int32_t index = 0;
    for (Edr_PageEntry *e = style->pages; e && !err; e = e->nextEntry, index++)
        err = walkViews(e->views, [&](PageView *v, ObjHeader *o) {
            if (!showsSubtreeOf(o, node))
                return 0;
            if (!boxes.firstView) {
                boxes.firstView = v;
                boxes.firstEntry = index;
            }
            // An item still to be checked is a focus target or nothing.
            if (Select_focusMark(o) == Select_markPending) {
                const Rect box = Obj_box(o);
                const bool target = o->node && box.x0 < box.x1 && box.y0 < box.y1 &&
                                    Edr_Node_isFocusTarget(doc, o->node);
                Select_setFocusMark(o, target ? Select_markTarget : Select_markNone);
            }
            if (imageOutlines && Obj_itemKind(o) == Obj_itemImage) {
                if (imagePath)
                    return 0;
                int r = imageOutline(v, o, &imagePath);
                if (r == Res_ok && mode != Select_focusMeasure)
                    Select_setFocusMark(o, Select_markFocused);
                return r;
            }
            if (o == part)
                boxes.partIndex = int32_t(boxes.count);
            return addBox(&boxes, shownIn(v, o, Highlight_grow), o);
        });
    if (!err && boxes.count == 0 && !imagePath)
        err = Select_notShown;
    // Only the boxes connected by overlap to the focus part's box.
    uint32_t kept = boxes.count;
    if (!err && part && boxes.partIndex >= 0 && !imagePath) {
        swapBoxes(&boxes, 0, uint32_t(boxes.partIndex));
        kept = 1;
        // Each kept box, once, takes in the boxes not yet kept that it
        // overlaps: every box is compared with each kept box at most once,
        // so a long chain of lines costs its length squared, not cubed.
        // The boxes between kept and i were already compared with box k,
        // so the one a swap moves to i needs no second look.
        for (uint32_t k = 0; k < kept; k++)
            for (uint32_t i = kept; i < boxes.count; i++)
                if (overlaps(boxes.rects[i], boxes.rects[k]))
                    swapBoxes(&boxes, kept++, i);
    }
    if (!err && mode != Select_focusMeasure)
        for (uint32_t i = 0; i < kept; i++) {
            const Rect box = Obj_box(boxes.items[i]);
            if (box.x0 < box.x1 && box.y0 < box.y1 &&
                Select_focusMark(boxes.items[i]) == Select_markTarget)
                Select_setFocusMark(boxes.items[i], Select_markFocused);
        }
    RectList *list = nullptr;
    Rect bounds = Rect_emptyBound;
    Path *path = nullptr;
    if (!err && kept > 0) {
        err = RectList_create(&list);
        for (uint32_t i = 0; i < kept && !err; i++) {
            const Rect &r = boxes.rects[i];
            err = RectList_add(list, i, r.x0, r.y0, r.x1, r.y1);
            Rect_union(&bounds, &r);
        }
        if (!err && mode != Select_focusMeasure)
            err = RectList_toPath(list, &path);
    } else if (!err) {
        // Without boxes the image's outline is the focus.
        Highlight_pathBounds(imagePath, &bounds);
        if (mode != Select_focusMeasure) {
            path = imagePath;
            imagePath = nullptr;
        }
    }
    Path_destroy(imagePath);
    if (!err && mode == Select_focusMake) {
        err = Edr_Node_addRefLive(doc, node);
        if (!err) {
            style->focusNode = node;
            style->focusPart = part;
            style->focusKind = kind;
            style->focusEntry = boxes.firstEntry;
            style->focusRect[0] = bounds.x0;
            style->focusRect[1] = bounds.y0;
            style->focusRect[2] = bounds.x1;
            style->focusRect[3] = bounds.y1;
        }
    }
    if (!err && path) {
        const HighlightColours colours{style->focusBorder, style->focusFill, style->activeBorder,
                                       style->activeFill};
        uint32_t border, fill;
        Select_pickColours(&border, &fill, &colours, kind);
        PageView *v = boxes.firstView;
        err = Select_addHighlight(context, v->pageKey, v, nullptr, path, nullptr,
                                  Highlight_outlineWidth, border, 1, fill,
                                  mode == Select_focusMake ? 1 : 0);
        path = nullptr; // taken over, also on failure
    }
    Path_destroy(path);
    if (err && mode != Select_focusMeasure) {
        // A focus that could not be shown is no focus: its reference,
        // fields and markings go (the highlight left nothing linked). A
        // failed lasting highlight leaves the current focus as it was.
        if (mode == Select_focusMake && style->focusNode == node)
            dropFocus(doc, style);
        else if (style->focusNode != node)
            unmarkFocused(style, node, style->focusNode);
    }
    if (!err && outRect) {
        outRect[0] = bounds.x0;
        outRect[1] = bounds.y0;
        outRect[2] = bounds.x1;
        outRect[3] = bounds.y1;
    }
    RectList_destroy(&list);
    Mem_free(boxes.rects);
    Mem_free(boxes.items);
    return err;
}

int Select_findFocusAt(Edr_PageEntry *first, const Edr_Node *node, int32_t rect[4], int32_t *index)
{
    Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t a = INT32_MAX, b = INT32_MAX;
    bool met = false;
    for (Edr_PageEntry *e = first; e; e = e->nextEntry)
        walkViews(e->views, [&](PageView *v, ObjHeader *o) {
            if (!showsSubtreeOf(o, node))
                return 0;
            const Rect r = shownIn(v, o, 0);
            Rect_union(&box, &r);
            a = v->pageKey[0] < a ? v->pageKey[0] : a;
            b = v->pageKey[1] < b ? v->pageKey[1] : b;
            met = true;
            return 0;
        });
    rect[0] = box.x0;
    rect[1] = box.y0;
    rect[2] = box.x1;
    rect[3] = box.y1;
    if (!met) {
        *index = -1;
        return Res_ok;
    }
    int32_t before = 0;
    for (Edr_PageEntry *e = first; e && e->key < a; e = e->nextEntry)
        before++;
    *index = b + before;
    return Res_ok;
}

namespace {

int32_t toPixels(int64_t v)
{
    return int32_t((v * 96 + 32768) / 65536);
}

} // namespace

int Select_nodeRectPixels(Edr_Doc *doc, const Edr_Node *node, int32_t *x, int32_t *y,
                          int32_t *width, int32_t *height)
{
    *x = *y = *width = *height = 0;
    const HighlightStyle *style =
        doc && doc->pageList ? static_cast<const HighlightStyle *>(doc->pageList->view) : nullptr;
    if (!style || !node)
        return Res_ok;
    int32_t r[4];
    int32_t index = -1;
    Select_findFocusAt(style->pages, node, r, &index);
    if (index < 0)
        return Res_ok;
    *x = toPixels(r[0]);
    *y = toPixels(-int64_t(r[3]));
    *width = toPixels(int64_t(r[2]) - r[0]);
    *height = toPixels(int64_t(r[3]) - r[1]);
    return Res_ok;
}
