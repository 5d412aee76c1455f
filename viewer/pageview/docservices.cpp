// Viewer services that the document model calls (viewer/pageview/docview.h): what
// the views show of a document, the redraw after a layout pass, the
// document's shared lists and the alternate rectangles of page records.
#include <cstdint>

#include "core/container/obj.h"
#include "core/context/context.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/dispqueue.h"
#include "viewer/dispman/dispupdate.h"
#include "viewer/pageview/docview.h"
#include "viewer/dispman/itemlist.h"
#include "viewer/screen/screen.h"

namespace {

// The most pages of one document that the walk visits at once: every view
// shows a handful of pages at most (a page and its neighbours while it
// pans), so more are not looked for.
constexpr uint32_t shownPagesMax = 16;

struct ShownPage {
    int32_t key;
    uint32_t kind;
};

DispmanCtx *docServicesDispman(Edr_Doc *doc)
{
    EngineContext *app = doc ? Edr_Doc_queryApp(doc) : nullptr;
    return app ? Dispman_of(app) : nullptr;
}

// Whether the view's page group links to a page of doc (under the view
// document's read hold).
bool viewShows(const DispmanView *view, const Edr_Doc *doc)
{
    for (Edr_Node *n = view->pageGroup ? Edr_Node_firstChild(view->pageGroup) : nullptr; n;
         n = Edr_Node_nextSibling(n)) {
        if (Edr_Node_type(n) != Edr_NodeType_subdoc)
            continue;
        const Edr_SubdocNode *link = Edr_Node_subdocPayload(n);
        if (link && link->child == doc)
            return true;
    }
    return false;
}

// The pages of doc that the display's views link to (each once), under the
// view list's lock and each view document's read hold. The count found.
uint32_t shownPages(DispmanCtx *dm, const Edr_Doc *doc, ShownPage *out)
{
    uint32_t count = 0;
    Lock_acquire(&dm->viewLock);
    for (const DispmanView *v = dm->views; v; v = v->next) {
        Dispman_readLinks(v);
        for (Edr_Node *n = v->pageGroup ? Edr_Node_firstChild(v->pageGroup) : nullptr; n;
             n = Edr_Node_nextSibling(n)) {
            if (Edr_Node_type(n) != Edr_NodeType_subdoc)
                continue;
            const Edr_SubdocNode *link = Edr_Node_subdocPayload(n);
            if (!link || link->child != doc)
                continue;
            ShownPage p{int32_t(link->pageKey), uint32_t(link->pageKind)};
            bool seen = false;
            for (uint32_t i = 0; i < count && !seen; i++)
                seen = out[i].key == p.key && out[i].kind == p.kind;
            if (!seen && count < shownPagesMax)
                out[count++] = p;
        }
        Dispman_endReadLinks(v);
    }
    Lock_release(&dm->viewLock);
    return count;
}

// The pages of doc shown in the frames, iframes and objects of the pages
// the display's views link to (as deep as documents nest), each once. The
// count found.
uint32_t framedPages(DispmanCtx *dm, const Edr_Doc *doc, ShownPage *out)
{
    struct Linked {
        Edr_Doc *doc;
        ShownPage page;
    } linked[shownPagesMax];
    uint32_t links = 0;
    Lock_acquire(&dm->viewLock);
    for (const DispmanView *v = dm->views; v; v = v->next) {
        Dispman_readLinks(v);
        for (Edr_Node *n = v->pageGroup ? Edr_Node_firstChild(v->pageGroup) : nullptr;
             n && links < shownPagesMax; n = Edr_Node_nextSibling(n)) {
            const Edr_SubdocNode *link =
                Edr_Node_type(n) == Edr_NodeType_subdoc ? Edr_Node_subdocPayload(n) : nullptr;
            if (!link || !link->child || link->child == doc)
                continue;
            Edr_Doc_addRef(link->child);
            linked[links++] = {link->child, {int32_t(link->pageKey), uint32_t(link->pageKind)}};
        }
        Dispman_endReadLinks(v);
    }
    Lock_release(&dm->viewLock);
    // The frames are looked for outside the view list's lock: the search
    // takes the pages' own locks.
    uint32_t count = 0;
    for (uint32_t i = 0; i < links; i++) {
        ViewSubdocFind f;
        if (View_findSubdocAt(linked[i].doc, linked[i].page.key, linked[i].page.kind, nullptr, doc,
                              &f)) {
            bool seen = false;
            for (uint32_t k = 0; k < count && !seen; k++)
                seen = out[k].key == f.pageKey && out[k].kind == f.pageKind;
            if (!seen)
                out[count++] = ShownPage{f.pageKey, f.pageKind};
        }
        Edr_Doc_release(linked[i].doc);
    }
    return count;
}

} // namespace

// ------------------------------------------------------- the current view

namespace {

// Visits the objects of every piece of a page record chain that meet area.
int walkRecords(Edr_PageRec *chain, View_ObjectVisitFn visitor, void *context, const int32_t *area)
{
    int result = 0;
    for (Edr_PageRec *rec = chain; rec && !result; rec = rec->nextRec) {
        for (ObjHeader *o = rec->objects; o && !result; o = Obj_next(o)) {
            Rect shown = Obj_shownBox(o);
            if (area && (shown.x0 >= area[2] || shown.x1 <= area[0] || shown.y0 >= area[3] ||
                         shown.y1 <= area[1]))
                continue;
            result = visitor(o, context);
        }
    }
    return result;
}

} // namespace

int View_walkObjects(Edr_Doc *doc, View_ObjectVisitFn visitor, void *context, const int32_t *area,
                     void *)
{
    if (!doc || !visitor)
        return 0;
    DispmanCtx *dm = docServicesDispman(doc);
    int result = 0;
    // With a display, the pages its views link to, each once, or those
    // the frames of the linked pages show.
    ShownPage pages[shownPagesMax];
    uint32_t count = dm ? shownPages(dm, doc, pages) : 0;
    if (dm && !count)
        count = framedPages(dm, doc, pages);
    if (!dm) {
        // An engine without a display (the headless tools) shows a document
        // as its published pages, each drawn whole: the walk covers them
        // all, in page order, under the page list's read lock.
        Edr_Page_readLockList(doc);
        for (Edr_PageEntry *e = static_cast<Edr_PageEntry *>(Edr_Page_listHead(doc)); e && !result;
             e = e->nextEntry)
            result = walkRecords(e->rec, visitor, context, area);
        Edr_Page_readUnlockList(doc);
        return result;
    }
    for (uint32_t i = 0; i < count && !result; i++) {
        Edr_PageEntry *entry = nullptr;
        if (Edr_Page_find(&entry, doc, pages[i].key, pages[i].kind, 0) != Res_ok)
            continue; // the link names a page that is gone
        result = walkRecords(Edr_Page_deref(entry), visitor, context, area);
        Edr_Page_release(entry, 0);
    }
    return result;
}

int View_publishLayout(Edr_Doc *doc)
{
    DispmanCtx *dm = docServicesDispman(doc);
    if (!dm)
        return Res_ok;
    // A pass that replaced a page's records in place posts no page message,
    // so the views that show a page of the document are redrawn whole: the
    // quick updater at once, the high-quality one after it.
    DispmanRedrawArg redraw[shownPagesMax];
    uint32_t count = 0;
    Lock_acquire(&dm->viewLock);
    for (DispmanView *v = dm->views; v && count < shownPagesMax; v = v->next) {
        Dispman_readLinks(v);
        if (viewShows(v, doc)) {
            Lock_acquire(&v->geometryLock);
            redraw[count++] = DispmanRedrawArg{v, v->viewRect};
            Lock_release(&v->geometryLock);
        }
        Dispman_endReadLinks(v);
    }
    Lock_release(&dm->viewLock);
    int err = Res_ok;
    for (uint32_t i = 0; i < count && !err; i++)
        err = Dispman_queueRedraw(dm->context, DispmanSub_hqAndQuick, 0, &redraw[i]);
    return err;
}

namespace {

bool docServicesEmpty(const Rect *r)
{
    return r->x1 <= r->x0 || r->y1 <= r->y0;
}

// Whether item, or an item inside it, shows node: an item of the node
// itself, or an image item of its group (image items show the picture of
// their node's group).
bool docServicesItemShows(const ObjHeader *item, const Edr_Node *node, const Edr_Node *group,
                          int depth)
{
    if (item->node == node ||
        (group && item->node == group && item->cls && item->cls->itemKind == Obj_itemImage))
        return true;
    if (depth >= 32)
        return false;
    for (const ObjHeader *c = Obj_children(item); c; c = Obj_next(c))
        if (docServicesItemShows(c, node, group, depth + 1))
            return true;
    return false;
}

// The bounding box, in page units, of the top-level items of a page record
// chain that show node; empty when none does.
Rect docServicesNodeBox(Edr_PageRec *chain, const Edr_Node *node, const Edr_Node *group)
{
    Rect box{0, 0, 0, 0};
    bool any = false;
    for (Edr_PageRec *rec = chain; rec; rec = rec->nextRec)
        for (ObjHeader *o = rec->objects; o; o = Obj_next(o)) {
            if (!docServicesItemShows(o, node, group, 0))
                continue;
            Rect shown = Obj_shownBox(o);
            if (any)
                Rect_union(&box, &shown);
            else
                box = shown;
            any = true;
        }
    return box;
}

} // namespace

int View_redrawNode(Edr_Doc *doc, Edr_Node *node)
{
    DispmanCtx *dm = docServicesDispman(doc);
    if (!dm || !node)
        return 1;
    // The node's box on each shown page.
    Edr_Node *group = Edr_Node_parent(node);
    ShownPage pages[shownPagesMax];
    Rect boxes[shownPagesMax];
    uint32_t count = shownPages(dm, doc, pages);
    bool any = false;
    for (uint32_t i = 0; i < count; i++) {
        boxes[i] = Rect{0, 0, 0, 0};
        Edr_PageEntry *entry = nullptr;
        if (Edr_Page_find(&entry, doc, pages[i].key, pages[i].kind, 0) != Res_ok)
            continue;
        boxes[i] = docServicesNodeBox(Edr_Page_deref(entry), node, group);
        Edr_Page_release(entry, 0);
        any = any || !docServicesEmpty(&boxes[i]);
    }
    if (!any)
        return 1;
    // Each box in view pixels (a pixel more on every side for rounding),
    // cut to the view, for the links of the views that show one of those
    // pages: worked out under the view list's lock, each view document's
    // read hold and the view's geometry lock, then redrawn by the quick
    // updater at once and by the high-quality one after it.
    DispmanRedrawArg areas[shownPagesMax];
    uint32_t links = 0;
    Lock_acquire(&dm->viewLock);
    for (DispmanView *v = dm->views; v; v = v->next) {
        Dispman_readLinks(v);
        Lock_acquire(&v->geometryLock);
        for (Edr_Node *n = v->pageGroup ? Edr_Node_firstChild(v->pageGroup) : nullptr;
             n && links < shownPagesMax; n = Edr_Node_nextSibling(n)) {
            const Edr_SubdocNode *link =
                Edr_Node_type(n) == Edr_NodeType_subdoc ? Edr_Node_subdocPayload(n) : nullptr;
            if (!link || link->child != doc)
                continue;
            for (uint32_t i = 0; i < count && links < shownPagesMax; i++) {
                if (pages[i].key != int32_t(link->pageKey) ||
                    pages[i].kind != uint32_t(link->pageKind) || docServicesEmpty(&boxes[i]))
                    continue;
                Point corners[4];
                Rect_toQuad(corners, &boxes[i]);
                Matrix m;
                Dispman_linkToView(v, link, &m);
                int32_t res = v->resolution > 0 ? v->resolution : int32_t(Screen_defaultResolution);
                for (Point &c : corners) {
                    Point p;
                    Matrix_transformPoint(&p, c.x, c.y, &m);
                    c = Point{int32_t((int64_t(p.x) * res + 32768) >> 16),
                              int32_t((int64_t(p.y) * res + 32768) >> 16)};
                }
                Rect area;
                Rect_boundPoints(&area, corners, 4, 1);
                area = Rect{area.x0 - 1, area.y0 - 1, area.x1 + 1, area.y1 + 1};
                Rect_intersect(&area, &v->viewRect);
                areas[links++] = DispmanRedrawArg{v, area};
            }
        }
        Lock_release(&v->geometryLock);
        Dispman_endReadLinks(v);
    }
    Lock_release(&dm->viewLock);
    int err = Res_ok;
    uint32_t queued = 0;
    for (uint32_t i = 0; i < links && !err; i++) {
        if (docServicesEmpty(&areas[i].rect))
            continue;
        err = Dispman_queueRedraw(dm->context, DispmanSub_hqAndQuick, 0, &areas[i]);
        queued++;
    }
    return err ? err : queued ? Res_ok : 1;
}

// The views keep no editing object of their own: a focused form control
// is the document's focus, reached through its laid-out objects
// (Edr_Obj_formEvent), so no view answers that it holds one.
int View_hasEditFocus(Edr_Doc *)
{
    return 0;
}

// ---------------------------------------------------- the shared lists

// The record holds the document's layout cache in its first two words
// (layout/layout.h), emptied by the document's close path before the record
// is freed.
int View_createSharedLists(void **cell)
{
    *cell = Mem_calloc(2, sizeof(void *));
    return *cell ? Res_ok : Res_noMemory;
}

void View_destroySharedLists(void *record)
{
    Mem_free(record);
}

// ------------------------------------------------ alternate rectangles

// A page record's alternate rectangle stands for a drawing object that
// draws the page itself instead of its display items. No importer makes
// such pages (every page is drawn from its display items), so the record
// is an empty marker: queries and merges have nothing to do and both
// position words read 0.
