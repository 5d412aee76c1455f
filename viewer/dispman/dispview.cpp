// Display views: creating, updating and destroying them, and the queries
// that map between view pixels and the pages they show.
//
// Geometry. View pixels are the client's, y up from the bottom row. The
// view document's page units are 1/65536 inch with y going down from 0 at
// the top; the view matrix (identity moved up by the view height in page
// units) turns them into view units, and a distance of n view units is
// n x resolution / 65536 pixels. A page link (a sub-document node of the
// view's page group: the document shown, its matrix and the key pair of
// its page) maps that page's units into the view document's.
#include "viewer/dispman/dispman.h"

#include <algorithm>
#include <cstring>

#include "core/container/obj.h"
#include "core/context/context.h"
#include "core/geom/fixed.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "document/edit/selection.h"
#include "document/edr/doc.h"
#include "document/edr/docevents.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "document/edr/page.h"
#include "document/edr/pageobj.h"
#include "document/edr/pageview.h"
#include "document/manager/manager.h"
#include "graphics/bitmap.h"
#include "graphics/imagerender.h"
#include "graphics/pixelbuf.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "viewer/dispman/itemlist.h"
#include "viewer/screen/screen.h"

namespace {

// The style request and the id its rule matches on the page group.
constexpr uint32_t styleRequestKind = 2;
constexpr uint32_t groupId = 1;
constexpr uint32_t displayBlock = 39;
// Url_toString's mask for the whole URL.
constexpr uint32_t urlWhole = 31;

DispmanCtx *dispmanOf(EngineContext *context)
{
    return context ? Dispman_of(context) : nullptr;
}

int32_t resolutionOf(const DispmanView *view)
{
    return view->resolution > 0 ? view->resolution : int32_t(Screen_defaultResolution);
}

// Pixels to view units and back (rounded to the nearest pixel).
int32_t toUnits(int32_t px, int32_t resolution)
{
    return static_cast<int32_t>((int64_t(px) * 65536) / resolution);
}

int32_t toPixels(int32_t units, int32_t resolution)
{
    return static_cast<int32_t>((int64_t(units) * resolution + 32768) >> 16);
}

void identityMovedUp(Matrix *m, int32_t height, int32_t resolution)
{
    Matrix_setIdentity(m);
    m->ty = toUnits(height, resolution);
}

// The tile check: the page band memory must hold a square tile of the
// format. 0 or 4354.
int tileCheck(uint32_t bandSize, uint32_t format)
{
    uint32_t bpp = Pixel_bytesPerPixel(format);
    if (bpp == 0)
        return Res_dispmanNoTile;
    uint32_t room = (bandSize / 12) * 4;
    uint32_t side = Fixed_isqrt(room / bpp);
    uint32_t q = 4 / bpp ? 4 / bpp : 1;
    uint64_t width = uint64_t(side) + q - (side % q);
    uint64_t height = side;
    uint64_t stride = (width * bpp + 3) & ~uint64_t(3);
    while (height && height * stride > room)
        height--;
    return width == 0 || height == 0 ? Res_dispmanNoTile : Res_ok;
}

// A bitmap over the client's pixels.
int clientBitmap(EngineContext *context, const Screen *client, Bitmap **out)
{
    uint32_t flags = client->flags & Screen_flagIndirect ? uint32_t(Bitmap_flagIndirect) : 0u;
    int32_t resolution =
        client->resolution > 0 ? client->resolution : int32_t(Screen_defaultResolution);
    return Bitmap_create(context, out, client->width, client->height, client->format, resolution,
                         client->pixels, flags);
}

void wholeClient(DispmanView *view, const Screen *client, const Rect *clip)
{
    view->viewRect = clip ? *clip : Rect{0, 0, client->width, client->height};
    view->panLimits = Rect{client->width, client->height, 0, 0};
    view->resolution =
        client->resolution > 0 ? client->resolution : int32_t(Screen_defaultResolution);
    identityMovedUp(&view->viewMatrix, client->height, view->resolution);
}

// The page link's matrix.
Matrix linkMatrix(const Edr_SubdocNode *link)
{
    const int32_t *p = link->placement;
    return Matrix{p[0], p[1], p[2], p[3], p[4], p[5]};
}

// The rectangle of the linked page in the view document's units (the
// bounds of its corners through the link's matrix). False when the page
// cannot be found.
bool linkRect(Edr_Node *node, Rect *out)
{
    Edr_SubdocNode *link = Edr_Node_subdocPayload(node);
    if (!link || !link->child)
        return false;
    int32_t b[4];
    if (Edr_Page_getRect(link->child, int32_t(link->pageKey), uint32_t(link->pageKind), b) !=
        Res_ok)
        return false;
    Rect r{b[0], b[1], b[2], b[3]};
    Point corners[4];
    Rect_toQuad(corners, &r);
    Matrix m = linkMatrix(link);
    Matrix_transformQuad(corners, corners, &m);
    Rect_boundPoints(out, corners, 4, 1);
    return true;
}

// The last page link of the group whose page contains the point (view
// document units), or with any set the last page link of the group.
Edr_Node *linkAt(DispmanView *view, const Point *p)
{
    Edr_Node *found = nullptr;
    for (Edr_Node *n = view->pageGroup ? Edr_Node_firstChild(view->pageGroup) : nullptr; n;
         n = Edr_Node_nextSibling(n)) {
        if (Edr_Node_type(n) != Edr_NodeType_subdoc)
            continue;
        Rect r;
        if (!p) {
            found = n;
        } else if (linkRect(n, &r) && Rect_containsPoint(&r, p->x, p->y)) {
            found = n;
        }
    }
    return found;
}

// A view pixel into the view document's units.
Point pixelToDoc(const DispmanView *view, int32_t x, int32_t y)
{
    int32_t res = resolutionOf(view);
    Point p;
    Matrix_untransformPoint(&p, toUnits(x, res), toUnits(y, res), &view->viewMatrix);
    return p;
}

// The page document under a view pixel and the point in that page's own
// units, with the page's key and kind; null where no page is under it.
// Taken under the read hold and the geometry lock; what is done with the
// page is not, so the caller gets a reference on the document (released
// with Edr_Doc_release).
Edr_Doc *pageUnderPixel(DispmanView *view, const Point *at, int32_t *key, uint32_t *kind, Point *q)
{
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Point p = pixelToDoc(view, at->x, at->y);
    Edr_Node *link = linkAt(view, &p);
    Edr_SubdocNode *payload = link ? Edr_Node_subdocPayload(link) : nullptr;
    Edr_Doc *doc = payload ? payload->child : nullptr;
    *key = 0;
    *kind = 0;
    *q = Point{0, 0};
    if (doc) {
        *key = int32_t(payload->pageKey);
        *kind = uint32_t(payload->pageKind);
        Matrix m = linkMatrix(payload);
        Matrix_untransformPoint(q, p.x, p.y, &m);
        Edr_Doc_addRef(doc);
    }
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return doc;
}

// Link matrix then view matrix: the linked page's units to view units.
Matrix pageToView(const DispmanView *view, Edr_Node *node)
{
    Matrix m = linkMatrix(Edr_Node_subdocPayload(node));
    Matrix_concat(&m, &view->viewMatrix);
    return m;
}

void mapPoints(const DispmanView *view, const Matrix *m, uint32_t count, const Point *in,
               Point *out)
{
    int32_t res = resolutionOf(view);
    for (uint32_t i = 0; i < count; i++) {
        Point p;
        Matrix_transformPoint(&p, in[i].x, in[i].y, m);
        out[i] = Point{toPixels(p.x, res), toPixels(p.y, res)};
    }
}

// The page link under view pixel (x, y) and its matrix to view units, under
// the read hold and the geometry lock. 4355 when none.
int findLink(DispmanView *view, int32_t x, int32_t y, Edr_Node **node, Matrix *m)
{
    Point p = pixelToDoc(view, x, y);
    *node = linkAt(view, &p);
    if (!*node)
        return Res_dispmanNoPage;
    *m = pageToView(view, *node);
    return Res_ok;
}

// Updates the current page link and the page rectangle in view pixels.
void refreshPage(DispmanView *view)
{
    view->current = linkAt(view, nullptr);
    Rect r;
    if (!view->current || !linkRect(view->current, &r)) {
        view->pageFrame = Rect{0, 0, 0, 0};
        return;
    }
    Point corners[4];
    Rect_toQuad(corners, &r);
    mapPoints(view, &view->viewMatrix, 4, corners, corners);
    Rect_boundPoints(&view->pageFrame, corners, 4, 1);
}

void freeView(DispmanView *view)
{
    Bitmap_destroy(view->bitmap);
    if (view->backdropDoc) {
        Edr_Node_release(view->backdropDoc, view->pageGroup);
        Edr_Doc_release(view->backdropDoc);
    }
    Dispman_hqListFree(&view->hqList);
    PixelBuf_destroy(view->backdropTile);
    PixelBuf_destroy(view->backdropMask);
    for (void *slot : view->imageSlots)
        Mem_free(slot);
    Lock_fini(&view->geometryLock);
    Lock_fini(&view->renderLock);
    Mem_free(view);
}

} // namespace

int Dispman_setViewStyle(EngineContext *context, Edr_Doc *document, Edr_Node *group, int32_t width,
                         int32_t height, uint32_t colour)
{
    StyleRule *rule = nullptr;
    Request *request = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    Prop v;
    Prop_zero(&v);
    Prop_setLength(&v, PropId_width, width);
    err = StyleRule_appendProp(rule, &v);
    Prop_setLength(&v, PropId_height, height);
    if (!err)
        err = StyleRule_appendProp(rule, &v);
    const uint8_t rgba[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                             uint8_t(colour >> 24)};
    Prop_setColour(&v, PropId_backgroundColor, rgba);
    if (!err)
        err = StyleRule_appendProp(rule, &v);
    Prop_setType(&v, PropId_display, displayBlock);
    if (!err)
        err = StyleRule_appendProp(rule, &v);
    if (!err)
        err = StyleRule_addMatch(rule, groupId, 0, 0);
    if (!err)
        err = Request_new(context, styleRequestKind, &request);
    if (!err)
        err = Request_addItem(request, &rule);
    if (!err)
        err = Edr_Doc_addRequest(document, request);
    if (!err)
        err = Edr_Node_addId(document, group, groupId);
    StyleRule_destroy(rule);
    Request_release(request);
    return err;
}

int Dispman_createView(EngineContext *context, DispmanView **out, Screen *client, const Rect *clip,
                       uint32_t colour, const char16_t *imageUrl)
{
    *out = nullptr;
    DispmanCtx *dm = dispmanOf(context);
    if (!dm || !client)
        return Res_missingArgument;
    DispmanView *view = static_cast<DispmanView *>(Mem_calloc(1, sizeof(DispmanView)));
    if (!view)
        return Res_noMemory;
    view->redrawMode = dm->redrawMode;
    std::memcpy(view->quality, dm->quality, sizeof(view->quality));
    std::memcpy(view->cost, dm->cost, sizeof(view->cost));
    Lock_init(context, &view->geometryLock);
    Lock_init(context, &view->renderLock);
    Dispman_hqListInit(&view->hqList);
    int err = tileCheck(dm->pageBandSize, client->format);
    Edr_Node *root = nullptr;
    if (!err)
        err = clientBitmap(context, client, &view->bitmap);
    if (!err)
        err = Edr_Doc_create(context, &view->backdropDoc, &root);
    if (!err) {
        Edr_Doc_setMarkFlag(view->backdropDoc, 1);
        err = Edr_Node_createGroup(view->backdropDoc, root, Edr_Insert_lastChild, 0,
                                   &view->pageGroup);
    }
    if (!err) {
        int32_t res =
            client->resolution > 0 ? client->resolution : int32_t(Screen_defaultResolution);
        err =
            Dispman_setViewStyle(context, view->backdropDoc, view->pageGroup,
                                 toUnits(client->width, res), toUnits(client->height, res), colour);
    }
    // The background picture, repeated under the pages. One that cannot
    // be read leaves the plain colour; only want of memory fails the view.
    if (!err && imageUrl && *imageUrl) {
        int loaded = Image_loadUrlText(context, imageUrl, &view->backdropTile, &view->backdropMask);
        if (loaded == Res_noMemory)
            err = loaded;
        else if (loaded) {
            PixelBuf_destroy(view->backdropTile);
            PixelBuf_destroy(view->backdropMask);
            view->backdropTile = view->backdropMask = nullptr;
        }
    }
    if (err) {
        freeView(view);
        return err;
    }
    view->client = client;
    view->background = colour;
    wholeClient(view, client, clip);
    view->minZoom = Dispman_minZoom;
    view->maxZoom = Dispman_maxZoom;
    view->drawnFully = 1;
    Lock_acquire(&dm->viewLock);
    view->next = dm->views;
    if (dm->views)
        dm->views->previous = view;
    dm->views = view;
    Lock_release(&dm->viewLock);
    *out = view;
    return Res_ok;
}

int Dispman_updateView(EngineContext *context, DispmanView *view, Screen *client, const Rect *clip)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm || !view || !client)
        return Res_missingArgument;
    // The screens change their size in place (full screen, area changes),
    // so the new client is compared with what the view's bitmap was made
    // for, not with the record of the old client.
    int32_t res = client->resolution > 0 ? client->resolution : int32_t(Screen_defaultResolution);
    auto unchanged = [&] {
        const Bitmap *b = view->client ? view->bitmap : nullptr;
        return b && b->pixels == client->pixels && b->format == client->format &&
               b->width == client->width && b->height == client->height && view->resolution == res;
    };
    Lock_acquire(&view->geometryLock);
    if (unchanged()) {
        view->client = client;
        Lock_release(&view->geometryLock);
        return Res_ok;
    }
    Lock_release(&view->geometryLock);
    // A change waits for the pass drawing into the view: the render lock,
    // the read hold (the page link is looked up again) and the geometry
    // lock, in that order.
    Lock_acquire(&view->renderLock);
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    auto unlockAll = [&] {
        Lock_release(&view->geometryLock);
        Dispman_endReadLinks(view);
        Lock_release(&view->renderLock);
    };
    if (unchanged()) {
        view->client = client;
        unlockAll();
        return Res_ok;
    }
    const Bitmap *old = view->client ? view->bitmap : nullptr;
    Bitmap *bitmap = nullptr;
    int err = clientBitmap(context, client, &bitmap);
    if (err) {
        unlockAll();
        return err;
    }
    // The view document takes the client's size before the view swaps to
    // the new bitmap; on failure the view keeps its old bitmap and client.
    err = Dispman_writeViewSize(view->backdropDoc, toUnits(client->width, res),
                                toUnits(client->height, res));
    if (!err)
        err = Edr_Mgr_queueChange(view->backdropDoc);
    if (err) {
        Bitmap_destroy(bitmap);
        unlockAll();
        return err;
    }
    int32_t oldWidth = old ? old->width : 0, oldHeight = old ? old->height : 0;
    Bitmap_destroy(view->bitmap);
    view->bitmap = bitmap;
    view->client = client;
    wholeClient(view, client, clip);
    if (view->panning) {
        view->panning = 0;
        dm->hqPending = dm->hqPendingSaved;
    }
    Rect oldPage = view->pageFrame;
    Edr_Node *oldLink = view->current;
    refreshPage(view);
    Rect page = view->pageFrame;
    bool samePage = oldLink == view->current && page.x1 - page.x0 == oldPage.x1 - oldPage.x0 &&
                    page.y1 - page.y0 == oldPage.y1 - oldPage.y0;
    bool grew = client->width > oldWidth || client->height > oldHeight;
    Rect exposed = view->viewRect;
    // With the width and the page as they were, the page keeps its place
    // under the top edge and only the rows below the old height are new.
    // View pixels count y up from the bottom row: those rows are the
    // bottom ones.
    if (samePage && client->width == oldWidth)
        exposed.y1 = std::min(exposed.y1, client->height - oldHeight);
    unlockAll();
    if (samePage && !grew)
        return Res_ok;
    // The newly visible part is drawn by the quick updater at once.
    DispmanRedrawArg arg{view, exposed};
    return Dispman_queueRedraw(context, DispmanSub_hqAndQuick, 0, &arg);
}

void Dispman_destroyView(EngineContext *context, DispmanView **pview)
{
    DispmanCtx *dm = dispmanOf(context);
    DispmanView *view = pview ? *pview : nullptr;
    if (!view)
        return;
    *pview = nullptr;
    // The view leaves the list first, so that no pass finds it any more.
    // A pass drawing into it holds its render lock: that wait comes after
    // the list's lock is let go. A pass may wait there for a document that
    // a reader holds while it steps the list (a document's walk of its
    // shown objects), so waiting for the pass with the list's lock held
    // would close a cycle.
    if (dm)
        Lock_acquire(&dm->viewLock);
    if (view->previous)
        view->previous->next = view->next;
    else if (dm && dm->views == view)
        dm->views = view->next;
    if (view->next)
        view->next->previous = view->previous;
    view->next = view->previous = nullptr;
    if (dm)
        Lock_release(&dm->viewLock);
    Lock_acquire(&view->renderLock);
    Lock_release(&view->renderLock);
    freeView(view);
}

void Dispman_readLinks(const DispmanView *view)
{
    if (view && view->backdropDoc)
        Edr_Doc_readLock(view->backdropDoc);
}

void Dispman_endReadLinks(const DispmanView *view)
{
    if (view && view->backdropDoc)
        Edr_Doc_readUnlock(view->backdropDoc);
}

void Dispman_viewDocument(DispmanView *view, Edr_Doc **document, Edr_Node **group)
{
    Lock_acquire(&view->geometryLock);
    *document = view->backdropDoc;
    *group = view->pageGroup;
    Lock_release(&view->geometryLock);
}

void Dispman_setPanLimits(DispmanView *view, const Rect *rect)
{
    Lock_acquire(&view->renderLock);
    Rect r = *rect;
    Rect_intersect(&r, &view->viewRect);
    view->panLimits = r;
    Lock_release(&view->renderLock);
}

void Dispman_resetPanLimits(DispmanView *view)
{
    Lock_acquire(&view->renderLock);
    const Screen *c = view->client;
    view->panLimits = Rect{c ? c->width : 0, c ? c->height : 0, 0, 0};
    Lock_release(&view->renderLock);
}

// ---------------------------------------------------- coordinate queries

int Dispman_viewScale(DispmanView *view, int32_t x, int32_t y, int32_t *scale)
{
    *scale = 0;
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Point p = pixelToDoc(view, x, y);
    Edr_Node *node = linkAt(view, &p);
    if (node)
        *scale = Edr_Node_subdocPayload(node)->placement[0];
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return node ? Res_ok : Res_dispmanNoPage;
}

int Dispman_toViewPoints(DispmanView *view, int32_t x, int32_t y, uint32_t count,
                         const Point *points, Point *out)
{
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Edr_Node *node = nullptr;
    Matrix m;
    int err = findLink(view, x, y, &node, &m);
    if (!err)
        mapPoints(view, &m, count, points, out);
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return err;
}

int Dispman_toViewPoint(Point *out, DispmanView *view, int32_t x, int32_t y, const Point *point)
{
    return Dispman_toViewPoints(view, x, y, 1, point, out);
}

int Dispman_pageToViewPoints(DispmanView *view, Edr_Node *node, Edr_Doc *document, uint32_t count,
                             const Point *points, Point *out)
{
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Edr_SubdocNode *link =
        node && Edr_Node_type(node) == Edr_NodeType_subdoc ? Edr_Node_subdocPayload(node) : nullptr;
    int err = link && (!document || link->child == document) ? Res_ok : Res_dispmanNoPage;
    if (!err) {
        Matrix m = pageToView(view, node);
        mapPoints(view, &m, count, points, out);
    }
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return err;
}

int Dispman_toViewRect(DispmanView *view, int32_t x, int32_t y, const Rect *rect, Rect *out)
{
    Point corners[4];
    Rect_toQuad(corners, rect);
    int err = Dispman_toViewPoints(view, x, y, 4, corners, corners);
    if (!err)
        Rect_boundPoints(out, corners, 4, 1);
    return err;
}

int Dispman_viewMatrix(DispmanView *view, Matrix *out)
{
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    // The current page link as the last pass found it, while it is still
    // one of the view's page links: one removed since may be freed.
    Edr_Node *node = nullptr;
    for (Edr_Node *n = view->pageGroup ? Edr_Node_firstChild(view->pageGroup) : nullptr;
         n && view->current && !node; n = Edr_Node_nextSibling(n))
        if (n == view->current && Edr_Node_type(n) == Edr_NodeType_subdoc)
            node = n;
    if (node)
        *out = pageToView(view, node);
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return node ? Res_ok : Res_dispmanNoPage;
}

namespace {

// The node that makes node part of a link: node itself or its nearest
// ancestor that carries a URL, or null.
Edr_Node *linkNodeOf(Edr_Doc *doc, Edr_Node *node)
{
    Edr_Doc_readLock(doc);
    Edr_Node *n = node;
    int depth = 0;
    while (n && !Edr_Node_hasUrl(n) && depth++ < 4096)
        n = n->parentNode;
    Edr_Doc_readUnlock(doc);
    return n && Edr_Node_hasUrl(n) ? n : nullptr;
}

// What the hit test met under the point.
struct HitFound {
    Edr_Node *node;  // lent
    Edr_Doc *doc;    // the document of node (lent)
    ObjHeader *item; // the display item it was found through (null for a search)
    Point point;     // in the units of node's page
    Matrix toLinked; // node's page units into those of the linked page
};

// The page of doc under point, or of the innermost sub-document shown
// there: doc, key and kind become that page's, point is mapped into its
// units and toLinked gets the matrix back.
void innermostPage(Edr_Doc **doc, int32_t *key, uint32_t *kind, Point *point, Matrix *toLinked)
{
    Matrix_setIdentity(toLinked);
    ViewSubdocFind sub;
    if (!View_findSubdocAt(*doc, *key, *kind, point, nullptr, &sub))
        return;
    Point q;
    Matrix_untransformPoint(&q, point->x, point->y, &sub.matrix);
    *doc = sub.document;
    *key = sub.pageKey;
    *kind = sub.pageKind;
    *point = q;
    *toLinked = sub.matrix;
}

// The viewer's operations, through the engine that made doc.
const DispmanViewOps *viewOpsOf(const Edr_Doc *doc)
{
    const DispmanCtx *dm = doc && doc->app ? Dispman_of(doc->app) : nullptr;
    return dm ? dm->viewOps : nullptr;
}

// The topmost display item of page (key, kind) of doc holding point, and
// the node it shows. Drawn shapes are asked at the view's scale: the page's
// units through toView (the linked page's into the view document's) at
// the view's resolution.
bool nodeAt(const DispmanView *view, const Matrix &toView, Edr_Doc *doc, int32_t key, uint32_t kind,
            const Point &point, HitFound *out)
{
    Edr_Doc *d = doc;
    Point p = point;
    Matrix toLinked;
    innermostPage(&d, &key, &kind, &p, &toLinked);
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_find(&entry, d, key, kind, 0) != Res_ok || !entry)
        return false;
    ViewItemProbe probe{Edr_Doc_getApp(d), toLinked, resolutionOf(view)};
    Matrix_concat(&probe.matrix, &toView);
    ObjHeader *item = nullptr;
    // The lookup only reads; it always answers 0.
    if (const DispmanViewOps *ops = viewOpsOf(doc))
        (void)ops->itemAtPoint(entry, p.x, p.y, probe.context ? &probe : nullptr, &item);
    Edr_Node *node = item ? item->node : nullptr;
    Edr_Page_release(entry, 0);
    if (!node)
        return false;
    *out = HitFound{node, d, item, p, toLinked};
    return true;
}

struct NearSearch {
    Edr_Node *found;
};

int takeFirstFocusable(ObjHeader *object, void *context)
{
    NearSearch *s = static_cast<NearSearch *>(context);
    if (!object->node)
        return 0;
    s->found = object->node;
    return 1;
}

// The half side of the box searched around a point for a focusable
// object, in view pixels.
constexpr int32_t nearPixels = 8;

// The first focusable object, in the document's focus order, whose shown
// rectangle meets a small box around point (page units of the linked
// page; scale the link's, for the box's size).
bool focusableNear(const DispmanView *view, Edr_Doc *doc, int32_t key, uint32_t kind,
                   const Point &point, int32_t linkScale, HitFound *out)
{
    Edr_Doc *d = doc;
    Point p = point;
    Matrix toLinked;
    innermostPage(&d, &key, &kind, &p, &toLinked);
    int64_t half = int64_t(nearPixels) * 65536 / resolutionOf(view);
    if (linkScale > 0)
        half = half * 65536 / linkScale;
    const int32_t area[4] = {int32_t(std::max<int64_t>(INT32_MIN, p.x - half)),
                             int32_t(std::max<int64_t>(INT32_MIN, p.y - half)),
                             int32_t(std::min<int64_t>(INT32_MAX, p.x + half)),
                             int32_t(std::min<int64_t>(INT32_MAX, p.y + half))};
    NearSearch s{nullptr};
    // The visitor never fails; the find is in s.
    (void)Edr_Doc_walkFocusables(d, takeFirstFocusable, area, &s);
    if (!s.found)
        return false;
    *out = HitFound{s.found, d, nullptr, p, toLinked};
    return true;
}

} // namespace

int Dispman_hitTest(Edr_Node **node, Edr_Doc **document, int32_t, Matrix *matrix, int32_t *flag,
                    Point *point, int32_t *kind, DispmanView *view, uint32_t flags, const Point *at)
{
    if (node)
        *node = nullptr;
    if (document)
        *document = nullptr;
    if (flag)
        *flag = 0;
    if (kind)
        *kind = 0;
    // 1-2. The point in the view document's units, the page link there and
    // the point in the linked page's units, under the view document's read
    // hold (no page link joins, leaves or changes its document meanwhile)
    // and the geometry lock.
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Point px = at ? *at : Point{0, 0};
    if ((flags & DispmanHit_centre) || !at)
        px = Point{int32_t((int64_t(view->viewRect.x0) + view->viewRect.x1) / 2),
                   int32_t((int64_t(view->viewRect.y0) + view->viewRect.y1) / 2)};
    Point p = pixelToDoc(view, px.x, px.y);
    Edr_Node *link = linkAt(view, &p);
    if (!link) {
        Lock_release(&view->geometryLock);
        Dispman_endReadLinks(view);
        return Res_dispmanNoPage;
    }
    Edr_SubdocNode *payload = Edr_Node_subdocPayload(link);
    Edr_Doc *shown = payload->child;
    const int32_t pageKey = int32_t(payload->pageKey);
    const uint32_t pageKind = uint32_t(payload->pageKind);
    const Matrix lm = linkMatrix(payload);
    const int32_t linkScale = payload->placement[0];
    Edr_Doc *backdrop = view->backdropDoc;
    Point q;
    Matrix_untransformPoint(&q, p.x, p.y, &lm);
    // The shown document stays while the page is walked without the hold
    // and the geometry lock: the walk takes the document's own locks.
    if (shown)
        Edr_Doc_addRef(shown);
    Lock_release(&view->geometryLock);
    // Where nothing is drawn the page link itself is the hit: what it
    // gives (step 4 and the node's type) is read while it cannot go.
    Edr_Node *linkHit = link;
    if (flags & DispmanHit_formGroup)
        while (linkHit && !Edr_Node_isFormGroup(linkHit))
            linkHit = linkHit->parentNode;
    if (linkHit && (linkHit->flags & Edr_Node_deletedBit))
        linkHit = nullptr;
    const int32_t linkHitKind = linkHit ? int32_t(Edr_Node_type(linkHit)) : 0;
    Edr_Doc *linkHitDoc = flags & DispmanHit_linked ? shown : backdrop;
    const int32_t linkHitFlag =
        flag && linkHit && linkHitDoc && linkNodeOf(linkHitDoc, linkHit) ? 1 : 0;
    Dispman_endReadLinks(view);

    // 3. A focusable object near the point, or the topmost node there.
    HitFound hit{};
    bool found = false;
    if (shown) {
        if (flags & DispmanHit_searchMask)
            found = focusableNear(view, shown, pageKey, pageKind, q, linkScale, &hit);
        else
            found = nodeAt(view, lm, shown, pageKey, pageKind, q, &hit);
        // 4. The form group that holds the node; a node its document has
        // let go of is no hit.
        if (found && (flags & DispmanHit_formGroup)) {
            Edr_Node *g = hit.node;
            while (g && !Edr_Node_isFormGroup(g))
                g = g->parentNode;
            hit.node = g;
        }
        if (found && hit.node && (hit.node->flags & Edr_Node_deletedBit))
            hit.node = nullptr;
    }
    int32_t hitKind = found && hit.node ? int32_t(Edr_Node_type(hit.node)) : 0;
    int32_t hitFlag = found && hit.node && flag && hit.doc && linkNodeOf(hit.doc, hit.node) ? 1 : 0;
    if (!found && !(flags & DispmanHit_searchMask)) {
        // Nothing drawn there: the page link itself (as step 4 left it,
        // above), in the document the flags name.
        Matrix_setIdentity(&hit.toLinked);
        hit = HitFound{linkHit, backdrop, nullptr, p, hit.toLinked};
        hitKind = linkHitKind;
        hitFlag = linkHitFlag;
        if (flags & DispmanHit_linked) {
            hit.doc = shown;
            hit.point = q;
        }
        found = true;
    }
    // 5. The outputs asked for.
    if (hit.node) {
        if (node)
            *node = hit.node;
        if (document && (!(flags & DispmanHit_searchMask) || (flags & 0x180) == 0x80))
            *document = hit.doc;
        if (point)
            *point = hit.point;
        if (matrix) {
            *matrix = hit.toLinked;
            if (hit.doc != backdrop)
                Matrix_concat(matrix, &lm);
            else
                Matrix_setIdentity(matrix);
        }
        if (kind)
            *kind = hitKind;
        if (flag && hit.doc)
            *flag = hitFlag;
    }
    if (shown)
        Edr_Doc_release(shown);
    return Res_ok;
}

int Dispman_linkAt(DispmanView *view, const Point *at, int32_t mode, char16_t **out)
{
    *out = nullptr;
    Edr_Node *node = nullptr;
    Edr_Doc *doc = nullptr;
    int err = Dispman_hitTest(&node, &doc, 0, nullptr, nullptr, nullptr, nullptr, view, 0, at);
    if (err || !node || !doc)
        return err;
    // A link target of the document's own styles first, then the URL of
    // the link that holds the node, then (mode 0) the image's own URL.
    if ((*out = Edr_Node_findInheritedString(doc, node, PropId_linkTarget)) != nullptr)
        return Res_ok;
    Url *url = nullptr;
    if (Edr_Node *link = linkNodeOf(doc, node)) {
        err = Edr_Node_getUrl(doc, link, &url);
        if (err)
            return err;
    } else if (mode == 0 && Edr_Node_type(node) == Edr_NodeType_image) {
        Edr_Doc_readLock(doc);
        Url *own = nullptr;
        Edr_Node_getImageInfo(doc, 0, node, &own, nullptr, nullptr, nullptr, nullptr, nullptr);
        url = own ? Url_copy(own) : nullptr;
        Edr_Doc_readUnlock(doc);
        if (own && !url)
            return Res_noMemory;
    }
    if (!url)
        return Res_ok;
    // The target as the document would follow it: resolved against its
    // base.
    char16_t *text = Url_toString(url, urlWhole);
    Url_free(url);
    if (!text)
        return Res_noMemory;
    Url *resolved = nullptr;
    if (Edr_Doc_resolveUrl(doc, text, &resolved) == Res_ok && resolved) {
        char16_t *whole = Url_toString(resolved, urlWhole);
        Url_free(resolved);
        if (!whole) {
            Mem_free(text);
            return Res_noMemory;
        }
        Mem_free(text);
        text = whole;
    }
    *out = text;
    return Res_ok;
}

int Dispman_focusAt(DispmanView *view, const Point *at, int32_t kind, Edr_Node **out)
{
    if (out)
        *out = nullptr;
    Edr_Node *node = nullptr;
    Edr_Doc *doc = nullptr;
    // The object under the point, else the first focusable one near it.
    int err = Dispman_hitTest(&node, &doc, 0, nullptr, nullptr, nullptr, nullptr, view, 0, at);
    if (err)
        return err;
    Edr_Node *target = nullptr;
    if (node && doc && doc != view->backdropDoc) {
        Edr_Doc_readLock(doc);
        target = Edr_Node_findFocusAncestor(doc, node);
        Edr_Doc_readUnlock(doc);
    }
    if (!target) {
        err = Dispman_hitTest(&node, &doc, 0, nullptr, nullptr, nullptr, nullptr, view,
                              DispmanHit_searchNear | DispmanHit_nodeDocument, at);
        if (err)
            return err;
        if (node && doc) {
            Edr_Doc_readLock(doc);
            target = Edr_Node_findFocusAncestor(doc, node);
            if (!target && Edr_Node_isFocusable(doc, node))
                target = node;
            Edr_Doc_readUnlock(doc);
        }
    }
    if (!target)
        return Res_dispmanNoNode;
    // The focus change posts the node's pointer-over and focus events.
    const DispmanViewOps *ops = viewOpsOf(doc);
    err = ops ? ops->giveFocus(doc, target, 1, kind) : int(Res_ok);
    if (!err && out)
        *out = target;
    return err;
}

int Dispman_selectionAt(DispmanView *view, const Point *at, uint32_t mode)
{
    static constexpr uint32_t selectModes[8] = {0, 1, 2, 3, 4, 6, 7, 8};
    if (mode > 7)
        return Res_nullInput;
    Edr_Node *node = nullptr;
    Edr_Doc *doc = nullptr;
    int err = Dispman_hitTest(&node, &doc, 0, nullptr, nullptr, nullptr, nullptr, view, 0, at);
    if (err)
        return err;
    if (!node || !doc || doc == view->backdropDoc)
        return Res_dispmanNoNode;
    return Edr_Sel_select(doc, node, 0, 0, selectModes[mode]);
}

int Dispman_pagePoint(DispmanView *view, Edr_Doc *document, const Point *at, Point *out,
                      Edr_Doc **shown)
{
    if (shown)
        *shown = nullptr;
    Dispman_readLinks(view);
    Lock_acquire(&view->geometryLock);
    Point p = pixelToDoc(view, at->x, at->y);
    Edr_Node *link = linkAt(view, &p);
    Edr_SubdocNode *payload = link ? Edr_Node_subdocPayload(link) : nullptr;
    int err = payload && payload->child && (!document || payload->child == document)
                  ? Res_ok
                  : Res_dispmanNoPage;
    if (!err) {
        Matrix m = linkMatrix(payload);
        Point q;
        Matrix_untransformPoint(&q, p.x, p.y, &m);
        if (out)
            *out = q;
        if (shown)
            *shown = payload->child;
    }
    Lock_release(&view->geometryLock);
    Dispman_endReadLinks(view);
    return err;
}

int View_hitTestPoint(DispmanView *view, int32_t x, int32_t y, Point *point, Edr_Node **node)
{
    if (node)
        *node = nullptr;
    if (!view)
        return 0;
    Lock_acquire(&view->geometryLock);
    Point p = pixelToDoc(view, x, y);
    Lock_release(&view->geometryLock);
    // The node the document tree shows there: inside the linked page (and
    // the frames shown in it), else the page link itself.
    Edr_Node *found = nullptr;
    const Point at{x, y};
    // Off every page the point lies on the view document itself.
    if (Dispman_hitTest(&found, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view, 0, &at) !=
            Res_ok ||
        !found)
        return 0;
    if (point)
        *point = p;
    if (node)
        *node = found;
    return 1;
}

int Dispman_textAt(DispmanView *view, const Point *at, uint32_t mode)
{
    static constexpr uint32_t hitModes[8] = {0, 1, 2, 3, 4, 6, 7, 8};
    if (mode > 7)
        return Res_nullInput;
    int32_t key;
    uint32_t kind;
    Point q;
    // The selection is made outside the geometry lock: drawing its
    // highlight reports areas back to this view.
    Edr_Doc *doc = pageUnderPixel(view, at, &key, &kind, &q);
    // Off every page is as off every text node.
    if (!doc)
        return Res_dispmanNoNode;
    int err = Edr_Sel_selectAtPoint(doc, key, kind, q.x, q.y, hitModes[mode]);
    Edr_Doc_release(doc);
    return err;
}

int Dispman_extendAt(DispmanView *view, const Point *at)
{
    int32_t key;
    uint32_t kind;
    Point q;
    Edr_Doc *doc = pageUnderPixel(view, at, &key, &kind, &q);
    if (!doc)
        return 0;
    int extended = Edr_Sel_extendToPagePoint(doc, key, kind, q.x, q.y);
    Edr_Doc_release(doc);
    return extended;
}

int Dispman_imageAt(DispmanView *view, const Point *at, Edr_Node **out)
{
    *out = nullptr;
    Edr_Node *node = nullptr;
    Edr_Doc *doc = nullptr;
    int err = Dispman_hitTest(&node, &doc, 0, nullptr, nullptr, nullptr, nullptr, view, 0, at);
    if (err || !node || !doc)
        return err;
    // The image node itself, or the image a group shown there wraps.
    Edr_Doc_readLock(doc);
    Edr_Node *image = Edr_Node_type(node) == Edr_NodeType_image ? node : nullptr;
    Edr_Node *g = Edr_Node_type(node) == Edr_NodeType_group ? node : nullptr;
    for (Edr_Node *c = g ? Edr_Node_firstChild(g) : nullptr; c && !image;
         c = Edr_Node_nextSibling(c))
        if (Edr_Node_type(c) == Edr_NodeType_image)
            image = c;
    Edr_Doc_readUnlock(doc);
    *out = image;
    return Res_ok;
}

void Dispman_objectScreenRect(const PageView *view, const int32_t *origin, const ObjHeader *item,
                              DispmanObjectVisit *visit)
{
    const int64_t ox = origin ? origin[0] : 0, oy = origin ? origin[1] : 0;
    Rect r = item ? Obj_shownBox(item) : Rect{0, 0, 0, 0};
    if ((r.x0 >= r.x1 || r.y0 >= r.y1) && view)
        r = Rect{view->box[0], view->box[1], view->box[2], view->box[3]};
    auto moved = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    visit->rect = Rect{moved(r.x0 + ox), moved(r.y0 + oy), moved(r.x1 + ox), moved(r.y1 + oy)};
    visit->visits++;
}

int Dispman_clickAt(DispmanView *view, const Point *at)
{
    Edr_Node *node = nullptr;
    Edr_Doc *doc = nullptr;
    int32_t inLink = 0;
    int err = Dispman_hitTest(&node, &doc, 0, nullptr, &inLink, nullptr, nullptr, view, 0, at);
    if (err)
        return err;
    if (!node || !doc || doc == view->backdropDoc)
        return Res_dispmanNoNode;
    Edr_Node *focused = nullptr;
    // A document without a focus record is clicked all the same.
    (void)Dispman_focusAt(view, at, 0, &focused);
    // A form control that took the focus is acted on as the select key
    // does on it: a text field opens its editor, a check box is ticked.
    // Such a click is not posted: in a form with an action (the form's
    // address, as a link's) the document would take it for a click on a
    // link and ask whether to follow it.
    const DispmanViewOps *ops = viewOpsOf(doc);
    int acted = 0;
    if (focused && ops && ops->actOnControl) {
        err = ops->actOnControl(doc, focused, &acted);
        if (err || acted)
            return err;
    }
    // The node itself when a link holds it (the document finds the link
    // from there), else what took the focus for it.
    Edr_Node *target = !inLink && focused ? focused : node;
    Edr_NodeEvent ev{};
    ev.action = Edr_Action_user;
    ev.type = Edr_Event_click;
    return Edr_Doc_postNodeEvent(doc, target, &ev);
}
