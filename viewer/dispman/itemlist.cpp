// Display-item list drawing and its helpers (see itemlist.h).
#include "viewer/dispman/itemlist.h"

#include <algorithm>
#include <cstring>

#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "document/edr/areareport.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/gradient.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "layout/replaced.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/pagerender.h"
#include "viewer/dispman/viewwalk.h"
#include "document/edr/pageview.h"

namespace {

bool isEmpty(const Rect &r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

} // namespace

void View_untransformRect(Rect *rect, const Matrix *matrix)
{
    Point a, b;
    Matrix_untransformPoint(&a, rect->x0, rect->y0, matrix);
    Matrix_untransformPoint(&b, rect->x1, rect->y1, matrix);
    *rect = Rect{a.x, a.y, b.x, b.y};
}

void View_rectToPageUnits(DispmanArea *out, const Rect *rect, const ViewPageContext *page)
{
    std::memset(out, 0, sizeof(*out));
    Rect r = *rect;
    Rect_intersect(&r, &page->visible);
    if (isEmpty(r) || page->scale == 0)
        return;
    auto unit = [page](int32_t v, int32_t shift) {
        return clamp32(((int64_t(v) - shift) * 65536) / page->scale);
    };
    out->document = page->document;
    out->rect = Rect{unit(r.x0, 0), unit(r.y0, page->top), unit(r.x1, 0), unit(r.y1, page->top)};
}

int View_rectPath(Path **out, const Rect *rect, int32_t userWord, int32_t grow)
{
    *out = nullptr;
    Path *path = nullptr;
    int err = Path_create(&path, userWord);
    if (err)
        return err;
    Rect r{clamp32(int64_t(rect->x0) - grow), clamp32(int64_t(rect->y0) - grow),
           clamp32(int64_t(rect->x1) + grow), clamp32(int64_t(rect->y1) + grow)};
    err = Path_addRect(path, &r);
    if (err) {
        Path_destroy(path);
        return err;
    }
    *out = path;
    return Res_ok;
}

int View_strokeRect(const Rect *rect, uint32_t colour, const DrawTarget *target)
{
    if (!rect || !target || !target->bitmap || !target->bitmap->drawItem)
        return Res_nullInput;
    Path *path = nullptr;
    int err = View_rectPath(&path, rect, 0x10000, 0);
    if (err)
        return err;
    DrawItem *d = target->bitmap->drawItem;
    d->kind = DrawItem_kindPath;
    d->shape.path = FillRequest{};
    d->shape.path.path = path;
    d->shape.path.s = 3; // eight sub-pixel steps, as the other outlines
    d->shape.path.penKind = 1;
    // A hairline: never thinner than a pixel.
    d->shape.path.pen = Pen{Pen_atLeastOnePixel, 655, 0x10000, 3276, 6553, nullptr};
    d->paintKind = DrawItem_sourceSolid;
    d->paint.solid = {Pixel_formatRGBA, colour & 0x00FFFFFFu};
    d->maskKind = DrawItem_sourceSolid;
    d->mask.solid = {Pixel_formatGrey8, 255};
    d->cachedRowOp = nullptr;
    err = DrawItem_render(d, nullptr, nullptr, target);
    Path_destroy(path);
    return err;
}

int View_bandHeight(EngineContext *context, const ViewBandParams *params, Bitmap *band,
                    int32_t *bandHeight, int32_t *bands)
{
    *bandHeight = 0;
    *bands = 0;
    uint64_t rowBytes =
        (uint64_t(params->width > 0 ? params->width : 0) * Pixel_bytesPerPixel(params->format) +
         3) &
        ~uint64_t(3);
    uint64_t rows = rowBytes ? params->size / rowBytes : 0;
    if (rows == 0)
        return Res_bandNoRow;
    int64_t h = params->height > 0 ? params->height : 0;
    int64_t n = (h + int64_t(rows) - 1) / int64_t(rows);
    int64_t bh = n ? (h + n - 1) / n : 0;
    if (band) {
        int err = Bitmap_attachPixels(context, band, params->width, int32_t(bh), params->format,
                                      band->scale, params->buffer, 0);
        if (err)
            return err;
    }
    *bandHeight = int32_t(bh);
    *bands = int32_t(n);
    return Res_ok;
}

int View_thumbnailSize(int32_t width, int32_t height, int32_t widthLimit, int32_t heightLimit,
                       int32_t ratioLimit, int32_t *outWidth, int32_t *outHeight, int32_t *divisor)
{
    *outWidth = *outHeight = 0;
    *divisor = 1;
    if (width <= 0 || height <= 0 || widthLimit < 1 || heightLimit < 1)
        return Res_nullInput;
    bool portrait = height > width;
    int64_t L = portrait ? height : width, S = portrait ? width : height;
    int64_t longLimit = portrait ? heightLimit : widthLimit;
    int64_t shortLimit = portrait ? widthLimit : heightLimit;
    int64_t r = (L * 65536) / S;
    int64_t d, longSide, shortSide;
    // A page smaller than the limits would give d = 0: it is drawn at its
    // own size. The divisor truncates, so the fitted side can come out a
    // little longer than its limit (a 4096 limit gave 4105 pixels): it is
    // held to the limit, the page's far edge cut by those few pixels.
    if (r <= ratioLimit) {
        d = L / longLimit > 0 ? L / longLimit : 1;
        longSide = std::min(L / d, longLimit);
        shortSide = std::min((longSide * 65536) / r, shortLimit);
    } else {
        d = S / shortLimit > 0 ? S / shortLimit : 1;
        shortSide = std::min(S / d, shortLimit);
        longSide = std::min((r * shortSide) / 65536, longLimit);
    }
    if (longSide < 1)
        longSide = 1;
    if (shortSide < 1)
        shortSide = 1;
    *outWidth = int32_t(portrait ? shortSide : longSide);
    *outHeight = int32_t(portrait ? longSide : shortSide);
    *divisor = int32_t(d);
    return Res_ok;
}

namespace {

// The scale word of the thumbnail bitmap: the matrix's units are pixels
// times 65536 / 8, as in the thumbnail pass's pictures.
constexpr int32_t itemThumbScale = 8;

void itemNoteDrawn(void *, const Rect *) {}

} // namespace

int View_renderThumbnail(EngineContext *context, Edr_Doc *document, int32_t pageKey,
                         uint32_t pageKind, PixelBuf **output, int32_t widthLimit,
                         int32_t heightLimit, int32_t ratioLimit)
{
    *output = nullptr;
    Edr_PageEntry *entry = nullptr;
    int err = Edr_Page_find(&entry, document, pageKey, pageKind, 0);
    if (err)
        return err;
    Edr_PageRec *page = Edr_Page_deref(entry);
    const int32_t *b = page ? Edr_Page_rectOrDefault(page) : nullptr;
    // The page rectangle is in 16.16 inches: its sides are sized as they
    // are, 1/65536 inch to the unit, so that the divisor d makes the page's
    // fitted side as long as the limit whatever the page's size (sides in
    // whole inches would make an A4 page an 8 x 11 picture).
    int64_t w = b ? int64_t(b[2]) - b[0] : 0, h = b ? int64_t(b[3]) - b[1] : 0;
    int32_t tw = 0, th = 0, d = 1;
    err = View_thumbnailSize(clamp32(w), clamp32(h), widthLimit, heightLimit, ratioLimit, &tw, &th,
                             &d);
    PixelBuf *thumb = nullptr;
    Bitmap *bitmap = nullptr;
    void *band = nullptr;
    RenderBuffers *buffers = nullptr;
    if (!err)
        err = PixelBuf_create(&thumb, tw, th, Pixel_format565, 0x10000);
    if (!err) {
        memset(thumb->pixels, 0, size_t(thumb->stride) * size_t(thumb->height));
        err = Bitmap_create(context, &bitmap, tw, th, Pixel_format565, itemThumbScale,
                            thumb->pixels, 0);
    }
    if (!err) {
        band = Mem_malloc(Dispman_pageBandDefault);
        err = band ? RenderBuffers_create(context, &buffers, band, Dispman_pageBandDefault)
                   : int(Res_noMemory);
    }
    if (!err) {
        // One pixel for every d units along both axes, through the bitmap's
        // scale word: the page keeps its shape, its top-left corner on the
        // picture's top-left corner (y grows upward in both), and a side
        // longer than the picture is cut at the far edge. The page is drawn
        // as the thumbnail pass draws one, embedded pages included, with its
        // own colour under its items, no highlights, and animations still.
        int64_t s = (int64_t(1) << 32) / (int64_t(itemThumbScale) * d);
        int64_t top = int64_t(th) * 65536 / itemThumbScale;
        Matrix m{clamp32(s),
                 0,
                 0,
                 clamp32(s),
                 clamp32(-(int64_t(b[0]) * s) / 65536),
                 clamp32(top - (int64_t(b[3]) * s) / 65536)};
        DrawFlags flags;
        DrawFlags_clear(context, &flags);
        flags.flags |= DrawFlags_offscreen | DrawFlags_noHighlights | DrawFlags_still;
        Rect clip{0, 0, tw, th};
        err = PageRender_walk(context, page, &m, &clip, &clip, bitmap, nullptr, &flags,
                              itemNoteDrawn, nullptr, PageRender_drawBanded, buffers, 1, 0);
    }
    RenderBuffers_free(buffers);
    Mem_free(band);
    Bitmap_destroy(bitmap);
    Edr_Page_release(entry, 0);
    if (err) {
        PixelBuf_destroy(thumb);
        return err;
    }
    // The bitmap drew straight into the thumbnail's 16-bit pixels.
    *output = thumb;
    return Res_ok;
}

// ---------------------------------------------- sub-documents in a page

namespace {

// One sub-document met on a page: its page, the box it is shown in and
// its matrix, both in the units of the page that shows it. The callback
// answers true to stop the walk.
typedef bool (*SubdocShownFn)(const ViewSubdocFind *shown, const Rect *box, void *argument);

struct SubdocItemWalk {
    SubdocShownFn fn;
    void *argument;
    bool stopped;
};

Matrix translation(int64_t dx, int64_t dy)
{
    return Matrix{0x10000, 0, 0, 0x10000, clamp32(dx), clamp32(dy)};
}

// A display item that shows a sub-document node: the child document's
// first page, its top-left corner on the item's box (moved by dx, dy).
bool itemSubdoc(SubdocItemWalk *w, ObjHeader *o, int32_t dx, int32_t dy, int depth)
{
    if (o->flags & Obj_hidden)
        return false;
    if (Obj_itemKind(o) == Obj_itemContainer && depth < 64)
        for (ObjHeader *c = Obj_children(o); c; c = Obj_next(c))
            if (itemSubdoc(w, c, dx, dy, depth + 1))
                return true;
    Edr_Node *node = o->node;
    if (!node || Edr_Node_type(node) != Edr_NodeType_subdoc)
        return false;
    Edr_SubdocNode *payload = Edr_Node_subdocPayload(node);
    Edr_Doc *child = payload ? payload->child : nullptr;
    Edr_PageEntry *entry = nullptr;
    if (!child || Edr_Page_findByIndex(&entry, child, 0, 0) != Res_ok || !entry)
        return false;
    const Edr_PageRec *rec = Edr_Page_deref(entry);
    ViewSubdocFind shown{};
    shown.document = child;
    shown.pageKey = entry->key;
    shown.pageKind = entry->kind;
    const Rect area = Obj_shownBox(o);
    Rect box{clamp32(int64_t(area.x0) + dx), clamp32(int64_t(area.y0) + dy),
             clamp32(int64_t(area.x1) + dx), clamp32(int64_t(area.y1) + dy)};
    if (rec) {
        shown.pageRect = Rect{rec->bounds[0], rec->bounds[1], rec->bounds[2], rec->bounds[3]};
        // As the item draws the page: an object item may have shrunk it to
        // its line.
        if (Layout_subdocItemMatrix(o, rec->bounds, &shown.viewMatrix))
            Matrix_translate(&shown.viewMatrix, dx, dy);
        else
            shown.viewMatrix =
                translation(int64_t(box.x0) - rec->bounds[0], int64_t(box.y1) - rec->bounds[3]);
    }
    Edr_Page_release(entry, 0);
    return rec && w->fn(&shown, &box, w->argument);
}

int visitSubdocItem(ObjHeader *item, void *argument, PageView *view, uint32_t *stop)
{
    SubdocItemWalk *w = static_cast<SubdocItemWalk *>(argument);
    if (itemSubdoc(w, item, view ? view->origin[0] : 0, view ? view->origin[1] : 0, 0)) {
        w->stopped = true;
        *stop |= 1;
    }
    return Res_ok;
}

// Every sub-document shown directly on the page of entry, in drawing
// order: the items of its views (or of its records), then its
// embedded-page pieces. True when fn stopped the walk.
bool forEachSubdoc(Edr_PageEntry *entry, SubdocShownFn fn, void *argument)
{
    SubdocItemWalk w{fn, argument, false};
    uint32_t stop = 0;
    // A walk cut short for want of memory meets fewer sub-documents.
    (void)Select_walkEntry(entry, visitSubdocItem, &w, &stop);
    if (w.stopped)
        return true;
    for (Edr_PageRec *r = entry->rec; r; r = r->nextRec) {
        const EmbeddedPageRef *ref =
            r->buildState == Edr_PageBuild_embedded ? PagePiece_embeddedRef(r) : nullptr;
        int32_t b[4];
        if (!ref || !ref->document ||
            Edr_Page_getRect(ref->document, ref->pageKey, ref->pageKind, b) != Res_ok)
            continue;
        ViewSubdocFind shown{};
        shown.document = ref->document;
        shown.pageKey = ref->pageKey;
        shown.pageKind = ref->pageKind;
        shown.pageRect = Rect{b[0], b[1], b[2], b[3]};
        PagePiece_embeddedMatrix(&shown.viewMatrix, r, ref);
        Point corners[4];
        Rect_toQuad(corners, &shown.pageRect);
        Matrix_transformQuad(corners, corners, &shown.viewMatrix);
        Rect box;
        Rect_boundPoints(&box, corners, 4, 1);
        if (fn(&shown, &box, argument))
            return true;
    }
    return false;
}

struct SubdocSearch {
    Point point; // in the units of the page walked
    const Edr_Doc *target;
    bool found;
    ViewSubdocFind best;
    Rect bestBox;
};

bool keepSubdoc(const ViewSubdocFind *shown, const Rect *box, void *argument)
{
    SubdocSearch *s = static_cast<SubdocSearch *>(argument);
    if (s->target) {
        if (shown->document != s->target)
            return false;
        s->best = *shown;
        s->found = true;
        return true;
    }
    // The topmost box holding the point: the last one drawn.
    if (Rect_containsPoint(box, s->point.x, s->point.y)) {
        s->best = *shown;
        s->bestBox = *box;
        s->found = true;
    }
    return false;
}

// The sub-documents of one page, as many as it shows (a page of frames
// or embedded objects may show any number); one that finds no room is left
// out of the search.
struct SubdocList {
    ViewSubdocFind *items;
    uint32_t count;
    uint32_t capacity;
};

bool listSubdoc(const ViewSubdocFind *shown, const Rect *, void *argument)
{
    SubdocList *l = static_cast<SubdocList *>(argument);
    if (l->count == l->capacity) {
        if (l->capacity > UINT32_MAX / 2 / sizeof(ViewSubdocFind))
            return false;
        uint32_t capacity = l->capacity ? l->capacity * 2 : 8;
        auto *grown = static_cast<ViewSubdocFind *>(
            Mem_realloc(l->items, size_t(capacity) * sizeof(ViewSubdocFind)));
        if (!grown)
            return false;
        l->items = grown;
        l->capacity = capacity;
    }
    l->items[l->count++] = *shown;
    return false;
}

bool findIn(Edr_Doc *doc, int32_t key, uint32_t kind, const Point *point, const Edr_Doc *target,
            const Matrix *toTop, uint32_t depth, ViewSubdocFind *out)
{
    if (depth >= Edr_maxDepth)
        return false;
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_find(&entry, doc, key, kind, 0) != Res_ok || !entry)
        return false;
    SubdocSearch s{point ? *point : Point{0, 0}, target, false, {}, {}};
    SubdocList later{};
    forEachSubdoc(entry, target ? listSubdoc : keepSubdoc,
                  target ? static_cast<void *>(&later) : static_cast<void *>(&s));
    if (target)
        for (uint32_t i = 0; i < later.count && !s.found; i++)
            keepSubdoc(&later.items[i], nullptr, &s);
    Edr_Page_release(entry, 0);
    if (s.found) {
        Mem_free(later.items);
        Matrix_multiply(&s.best.matrix, &s.best.viewMatrix, toTop);
        *out = s.best;
        if (target)
            return true;
        // Deeper: the point in the sub-document's own units.
        Point inner;
        Matrix_untransformPoint(&inner, s.point.x, s.point.y, &s.best.viewMatrix);
        ViewSubdocFind deeper;
        if (findIn(s.best.document, s.best.pageKey, s.best.pageKind, &inner, nullptr,
                   &s.best.matrix, depth + 1, &deeper))
            *out = deeper;
        return true;
    }
    if (!target)
        return false;
    // Not shown here: the path may go through one of the sub-documents.
    bool found = false;
    for (uint32_t i = 0; i < later.count && !found; i++) {
        Matrix m;
        Matrix_multiply(&m, &later.items[i].viewMatrix, toTop);
        found = findIn(later.items[i].document, later.items[i].pageKey, later.items[i].pageKind,
                       nullptr, target, &m, depth + 1, out);
    }
    Mem_free(later.items);
    return found;
}

struct AreaCollect {
    Rect rect;
    DispmanArea **array;
    uint32_t *count;
    int err;
};

bool collectArea(const ViewSubdocFind *shown, const Rect *box, void *argument)
{
    AreaCollect *c = static_cast<AreaCollect *>(argument);
    Rect r = c->rect;
    Rect_intersect(&r, box);
    if (isEmpty(r))
        return false;
    Point corners[4];
    Rect_toQuad(corners, &r);
    for (Point &p : corners)
        Matrix_untransformPoint(&p, p.x, p.y, &shown->viewMatrix);
    Rect mapped;
    Rect_boundPoints(&mapped, corners, 4, 1);
    Rect_intersect(&mapped, &shown->pageRect);
    if (isEmpty(mapped))
        return false;
    auto *grown = static_cast<DispmanArea *>(
        Mem_realloc(*c->array, (size_t(*c->count) + 1) * sizeof(DispmanArea)));
    if (!grown) {
        // The area is dropped; the walk goes on for the others.
        c->err = Res_noMemory;
        return false;
    }
    grown[*c->count] = DispmanArea{shown->document, shown->pageKey, shown->pageKind, mapped, 0};
    *c->array = grown;
    ++*c->count;
    return false;
}

} // namespace

int View_findSubdocAt(Edr_Doc *doc, int32_t key, uint32_t kind, const Point *point,
                      const Edr_Doc *target, ViewSubdocFind *out)
{
    *out = ViewSubdocFind{};
    if (!doc || (!target && !point))
        return 0;
    ViewSubdocFind found;
    if (!findIn(doc, key, kind, point, target, Matrix_identity(), 0, &found))
        return 0;
    *out = found;
    return 1;
}

int View_collectSubdocAreas(const Rect *rect, Edr_Doc *doc, int32_t key, uint32_t kind,
                            DispmanArea **array, uint32_t *count)
{
    if (!rect || !doc || !array || !count || isEmpty(*rect))
        return Res_ok;
    Edr_PageEntry *entry = nullptr;
    if (Edr_Page_find(&entry, doc, key, kind, 0) != Res_ok || !entry)
        return Res_ok;
    AreaCollect c{*rect, array, count, Res_ok};
    forEachSubdoc(entry, collectArea, &c);
    Edr_Page_release(entry, 0);
    return c.err;
}

namespace {

// The sampler of an image paint: the picture (or its mask) seen through
// the paint's matrix. Pixels outside the picture take 0 (colour) or 0
// (mask: not drawn); without a mask the picture's own pixels are opaque.
struct ImageSampler {
    const PixelBuf *image;
    const PixelBuf *mask; // null: opaque inside the picture
    Matrix matrix;        // picture pixels into item pixels
    uint32_t filter;
    bool alpha; // the mask sampler
};

// The picture point under item pixel (x, y)'s centre, in 16.16 picture
// pixels; false when it falls outside the 32-bit range.
bool pictureAt(const ImageSampler *s, int64_t x, int64_t y, int64_t *u, int64_t *v)
{
    int64_t px = x * 65536 + 32768, py = y * 65536 + 32768;
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX)
        return false;
    Point q;
    Matrix_untransformPoint(&q, int32_t(px), int32_t(py), &s->matrix);
    *u = q.x;
    *v = q.y;
    return true;
}

// One byte of an 8-bit picture at column c, row r counted from the
// bottom; 0 outside it.
uint32_t byteAt(const PixelBuf *b, int64_t c, int64_t r)
{
    if (c < 0 || r < 0 || c >= b->width || r >= b->height)
        return 0;
    return b->pixels[size_t(b->height - 1 - r) * b->stride + size_t(c)];
}

// The coverage (0 to 255) of the picture, or its mask, at (u, v): the
// nearest pixel for filter 0, else the four nearest blended.
uint32_t coverageAt(const ImageSampler *s, int64_t u, int64_t v)
{
    const PixelBuf *b = s->mask ? s->mask : s->image;
    auto inside = [b](int64_t c, int64_t r) {
        return c >= 0 && r >= 0 && c < b->width && r < b->height ? 255u : 0u;
    };
    auto sample = [&](int64_t c, int64_t r) {
        return s->mask ? byteAt(s->mask, c, r) : inside(c, r);
    };
    if (s->filter == 0)
        return sample(u >> 16, v >> 16);
    // Blend between the centres of the four nearest pixels.
    int64_t cu = u - 32768, cv = v - 32768;
    int64_t sampleColumn = cu >> 16, sampleRow = cv >> 16;
    int64_t fu = cu & 0xFFFF, fv = cv & 0xFFFF;
    int64_t top = sample(sampleColumn, sampleRow + 1) * (65536 - fu) +
                  sample(sampleColumn + 1, sampleRow + 1) * fu;
    int64_t bottom =
        sample(sampleColumn, sampleRow) * (65536 - fu) + sample(sampleColumn + 1, sampleRow) * fu;
    return uint32_t((bottom * (65536 - fv) + top * fv + (int64_t(1) << 31)) >> 32);
}

int sampleFetch(void *user, uint32_t *formatOut, PixelBuf **bufferOut, Rect *rect, int32_t dx,
                int32_t dy, Bitmap *, int32_t)
{
    *bufferOut = nullptr;
    const ImageSampler *s = static_cast<const ImageSampler *>(user);
    const int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    if (w <= 0 || h <= 0)
        return Res_nullInput;
    const uint32_t format = s->alpha ? uint32_t(Pixel_formatGrey8) : s->image->format;
    const uint32_t bpp = Pixel_bytesPerPixel(format);
    PixelBuf *out = nullptr;
    int err = PixelBuf_create(&out, w, h, format, 0x10000);
    if (err)
        return err;
    for (int32_t j = 0; j < h; j++) {
        uint8_t *row = out->pixels + size_t(j) * out->stride;
        // Buffer rows run from the rectangle's top down (y up).
        const int64_t y = int64_t(rect->y1) - 1 - j - dy;
        for (int32_t i = 0; i < w; i++) {
            const int64_t x = int64_t(rect->x0) + i - dx;
            int64_t u = 0, v = 0;
            bool onPicture = pictureAt(s, x, y, &u, &v);
            if (s->alpha) {
                row[i] = uint8_t(onPicture ? coverageAt(s, u, v) : 0);
                continue;
            }
            const int64_t c = u >> 16, r = v >> 16;
            const PixelBuf *p = s->image;
            if (onPicture && c >= 0 && r >= 0 && c < p->width && r < p->height)
                std::memcpy(row + size_t(i) * bpp,
                            p->pixels + size_t(p->height - 1 - r) * p->stride + size_t(c) * bpp,
                            bpp);
            else
                std::memset(row + size_t(i) * bpp, 0, bpp);
        }
    }
    *formatOut = format;
    *bufferOut = out;
    return Res_ok;
}

void sampleRelease(void *, PixelBuf *buffer)
{
    PixelBuf_destroy(buffer);
}

// The mask of a gradient: opaque between the ends of the axis (linear)
// or within the radius (radial), and past an end only where the extend
// code carries the end colour on.
struct GradientReach {
    uint32_t kind;
    int64_t g[3][2]; // linear: start, end; radial: centre, {radius, 0}
    bool first, second;
    bool outsideOnly; // radial: only past the radius
};

int reachFetch(void *user, uint32_t *formatOut, PixelBuf **bufferOut, Rect *rect, int32_t dx,
               int32_t dy, Bitmap *, int32_t)
{
    *bufferOut = nullptr;
    const GradientReach *g = static_cast<const GradientReach *>(user);
    const int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    if (w <= 0 || h <= 0)
        return Res_nullInput;
    PixelBuf *out = nullptr;
    int err = PixelBuf_create(&out, w, h, Pixel_formatGrey8, 0x10000);
    if (err)
        return err;
    // Twice the pixel coordinates, so that pixel centres are whole. The
    // products are taken in doubles: exact for any axis a page shows, and
    // an axis across the whole coordinate range cannot overflow them.
    const int64_t sx = 2 * g->g[0][0], sy = 2 * g->g[0][1];
    const double ax = double(2 * g->g[1][0] - sx), ay = double(2 * g->g[1][1] - sy);
    const double axis = ax * ax + ay * ay, radius = double(2 * g->g[1][0]);
    for (int32_t j = 0; j < h; j++) {
        uint8_t *row = out->pixels + size_t(j) * out->stride;
        const double py = double(2 * (int64_t(rect->y1) - 1 - j - dy) + 1 - sy);
        for (int32_t i = 0; i < w; i++) {
            const double px = double(2 * (int64_t(rect->x0) + i - dx) + 1 - sx);
            bool before = false, after = false;
            if (g->kind == Paint_linear) {
                const double along = px * ax + py * ay;
                before = along < 0;
                after = along > axis;
            } else {
                after = px * px + py * py > radius * radius;
            }
            if (g->outsideOnly)
                row[i] = after ? 255 : 0;
            else
                row[i] = (before && !g->first) || (after && !g->second) ? 0 : 255;
        }
    }
    *formatOut = Pixel_formatGrey8;
    *bufferOut = out;
    return Res_ok;
}

} // namespace

int Paint_setupItem(EngineContext *context, const PaintRecord *paint, DrawItem *item,
                    const Matrix *matrix, const DrawTarget *target)
{
    switch (paint->kind) {
    case Paint_solid: {
        const uint8_t *c = paint->colour;
        if (c[3] == 0)
            return Res_ok;
        item->paintKind = DrawItem_sourceSolid;
        item->paint.solid.format = Pixel_formatRGBA;
        item->paint.solid.value = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
        item->maskKind = DrawItem_sourceSolid;
        item->mask.solid.format = Pixel_formatGrey8;
        item->mask.solid.value = c[3];
        item->cachedRowOp = nullptr;
        return DrawItem_render(item, nullptr, nullptr, target);
    }
    case Paint_image: {
        const PixelBuf *image = paint->image;
        if (!image || !image->pixels || (paint->mask && !paint->mask->pixels))
            return Res_nullInput;
        ImageSampler colours{image, nullptr, paint->matrix, paint->filter, false};
        if (matrix)
            Matrix_concat(&colours.matrix, matrix);
        ImageSampler alphas = colours;
        alphas.mask = paint->mask;
        alphas.alpha = true;
        item->paintKind = DrawItem_sourceCallback;
        item->paint.callback = {sampleFetch, sampleRelease, &colours};
        item->maskKind = DrawItem_sourceCallback;
        item->mask.callback = {sampleFetch, sampleRelease, &alphas};
        item->cachedRowOp = nullptr;
        int err = DrawItem_render(item, nullptr, nullptr, target);
        // The samplers' states live on this stack: the item keeps none.
        item->paintKind = item->maskKind = DrawItem_sourceSolid;
        item->paint.solid = {Pixel_formatRGBA, 0};
        item->mask.solid = {Pixel_formatGrey8, 0};
        return err;
    }
    case Paint_linear:
    case Paint_radial: {
        const PixelBuf *ramp = paint->ramp;
        if (!ramp || !ramp->pixels)
            return Res_nullInput;
        const int32_t *g = paint->geometry;
        GradientReach reach{paint->kind, {}, false, false, false};
        Matrix toPixels;
        uint32_t flags = 0;
        if (paint->kind == Paint_linear) {
            // Gradient space: u from 0 at the start to 16384 at the end.
            const int64_t dx = int64_t(g[2]) - g[0], dy = int64_t(g[3]) - g[1];
            if (!dx && !dy)
                return Res_ok;
            toPixels = Matrix{
                clamp32(dx * 4), clamp32(dy * 4), clamp32(-dy * 4), clamp32(dx * 4), g[0], g[1]};
            flags = Gradient_padU;
            reach.g[0][0] = g[0];
            reach.g[0][1] = g[1];
            reach.g[1][0] = g[2];
            reach.g[1][1] = g[3];
        } else {
            // The radial parameter is the distance from gradient point
            // (16384, 16384): one period at the radius.
            const int64_t r = g[2];
            if (r <= 0)
                return Res_ok;
            toPixels = Matrix{clamp32(r * 4),
                              0,
                              0,
                              clamp32(r * 4),
                              clamp32(int64_t(g[0]) - r),
                              clamp32(int64_t(g[1]) - r)};
            flags = Gradient_radialFlag | Gradient_reflectU | Gradient_reflectV | Gradient_padU |
                    Gradient_padV;
            reach.g[0][0] = g[0];
            reach.g[0][1] = g[1];
            reach.g[1][0] = r;
        }
        // The gradient's matrix gives whole pixels: the item's matrix
        // follows with its translation rounded to them.
        if (matrix) {
            Matrix m = *matrix;
            m.tx = int32_t((int64_t(m.tx) + 32768) >> 16);
            m.ty = int32_t((int64_t(m.ty) + 32768) >> 16);
            Matrix_concat(&toPixels, &m);
        }
        reach.first = paint->extend == Paint_extendBoth || paint->extend == Paint_extendFirst;
        reach.second = paint->extend == Paint_extendBoth || paint->extend == Paint_extendSecond;
        if (paint->kind == Paint_radial && reach.second) {
            // The radial parameter repeats past the radius: the end colour
            // is painted there first, and the gradient only within it.
            const uint32_t last = reinterpret_cast<const uint32_t *>(
                ramp->pixels)[ramp->width > 0 ? ramp->width - 1 : 0];
            GradientReach outside = reach;
            outside.outsideOnly = true;
            item->paintKind = DrawItem_sourceSolid;
            item->paint.solid = {Pixel_formatRGBA, last & 0x00FFFFFFu};
            item->maskKind = DrawItem_sourceCallback;
            item->mask.callback = {reachFetch, sampleRelease, &outside};
            item->cachedRowOp = nullptr;
            int err = DrawItem_render(item, nullptr, nullptr, target);
            item->maskKind = DrawItem_sourceSolid;
            item->mask.solid = {Pixel_formatGrey8, 0};
            if (err)
                return err;
            reach.second = false;
        }
        GradientPaint colours{nullptr, ramp, &toPixels, context, 0, 0, flags};
        item->paintKind = DrawItem_sourceCallback;
        item->paint.callback = {Gradient_fetchColour, Gradient_releaseColour, &colours};
        item->maskKind = DrawItem_sourceCallback;
        item->mask.callback = {reachFetch, sampleRelease, &reach};
        item->cachedRowOp = nullptr;
        int err = DrawItem_render(item, nullptr, nullptr, target);
        Gradient_dropCache(&colours);
        item->paintKind = item->maskKind = DrawItem_sourceSolid;
        item->paint.solid = {Pixel_formatRGBA, 0};
        item->mask.solid = {Pixel_formatGrey8, 0};
        return err;
    }
    default: return Res_ok;
    }
}

// ------------------------------------------------------- bitmap access

void *Bitmap_pixels(const Bitmap *bitmap, uint32_t *flags)
{
    if (flags)
        *flags = bitmap ? bitmap->flags : 0;
    return bitmap ? Bitmap_firstRow(bitmap) : nullptr;
}

int Bitmap_beginAccess(Bitmap *bitmap)
{
    if (!bitmap || !bitmap->access)
        return 0;
    bitmap->access(bitmap, bitmap->accessContext, 0);
    return Bitmap_firstRow(bitmap) == nullptr ? 1 : 0;
}

void Bitmap_endAccess(Bitmap *bitmap)
{
    if (bitmap && bitmap->access)
        bitmap->access(bitmap, bitmap->accessContext, 1);
}

void Bitmap_syncAccess(Bitmap *bitmap)
{
    if (bitmap && bitmap->access && !(bitmap->flags & 0x10))
        bitmap->access(bitmap, bitmap->accessContext, 2);
}
