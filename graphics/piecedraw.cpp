// Page piece drawing: opacity culling, piece backgrounds, clip regions and
// their compositing, and the prepare routine of prepared coverage masks.
#include "graphics/piecedraw.h"

#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/pathbounds.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/fill.h"
#include "graphics/clippath.h"
#include "graphics/pixelbuf.h"
#include "graphics/rastergeom.h"
#include "graphics/itemwalk.h"

namespace {

// An edge on or past its opposite edge counts as empty, so a zero-width rectangle such as {5, 0,
// 5, 10} draws nothing and ends the draw early.
bool isEmpty(const Rect &r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// The sum is made in unsigned arithmetic, where overflow wraps modulo 2^32 by rule, instead of in
// int32_t, where it would be undefined; wrapSub does the same for differences.
int32_t wrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

int32_t wrapSub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

// background[0] becomes the lowest byte and background[3] the top one, which callers read as the
// alpha with >> 24 and strip off with the 0x00FFFFFF mask.
uint32_t colourOf(const Edr_PageRec *piece)
{
    const uint8_t *c = piece->background;
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}

Rect pieceRect(const Edr_PageRec *piece)
{
    return Rect{piece->bounds[0], piece->bounds[1], piece->bounds[2], piece->bounds[3]};
}

// The piece's matrix followed by matrix, or matrix alone.
Matrix pieceMatrix(const Edr_PageRec *piece, const Matrix *matrix)
{
    Matrix m = *matrix;
    if (piece->matrix)
        Matrix_multiply(&m, piece->matrix, matrix);
    return m;
}

// Fills the clip area of target with a solid colour at an alpha through
// the bitmap's draw item.
int fillColour(const DrawTarget *target, uint32_t colour, uint32_t alpha)
{
    // The bitmap's one draw item is shared by every draw in this file, so each render sets every
    // field it uses, clearing cachedRowOp too, instead of relying on what an earlier draw left
    // there.
    DrawItem *item = target->bitmap->drawItem;
    item->kind = DrawItem_kindRect;
    item->paintKind = DrawItem_sourceSolid;
    item->paint.solid = {Pixel_formatRGBA, colour & 0x00FFFFFFu};
    item->maskKind = DrawItem_sourceSolid;
    item->mask.solid = {Pixel_formatGrey8, alpha};
    item->cachedRowOp = nullptr;
    return DrawItem_render(item, nullptr, nullptr, target);
}

// Copies the target bitmap's pixels under the working clip into the
// offscreen target (skipped when no view of the bitmap can be made). 0, or
// the copy's draw error.
int copyBelow(const DrawTarget *offscreen, Bitmap *bitmap, const Rect &clip)
{
    PixelBuf *view = nullptr;
    // The size is taken in 64 bits and clamped because the view's byte budget is a 32-bit value; a
    // bitmap over INT32_MAX bytes is offered the largest budget instead of a wrapped one.
    int64_t bytes = int64_t(bitmap->height) * bitmap->stride;
    if (PixelBuf_createView(&view, bitmap->width, bitmap->height, bitmap->format, bitmap->scale,
                            Bitmap_firstRow(bitmap),
                            bytes > INT32_MAX ? INT32_MAX : int32_t(bytes)))
        return Res_ok;
    DrawItem *item = offscreen->bitmap->drawItem;
    item->kind = DrawItem_kindRect;
    item->paintKind = DrawItem_sourceBuffer;
    item->paint.buffer = {view, 0, 0};
    item->maskKind = DrawItem_sourceSolid;
    item->mask.solid = {Pixel_formatGrey8, 255};
    item->cachedRowOp = nullptr;
    // The offset is minus the working clip's corner, so the bitmap pixel at (clip.x0, clip.y0)
    // lands on the offscreen buffer's first pixel; the moved target has no clip of its own.
    DrawTarget moved{offscreen->bitmap, nullptr, wrapSub(0, clip.x0), wrapSub(0, clip.y0)};
    int err = DrawItem_render(item, nullptr, nullptr, &moved);
    PixelBuf_destroy(view);
    return err;
}

// Draws a clipped piece through its region: offscreen, then composited.
int drawClipped(EngineContext *context, Edr_PageRec *piece, const Matrix *matrix, const Matrix *m,
                const DrawTarget *target, Rect work, uint32_t colour, uint32_t alpha,
                const DrawFlags *flags)
{
    Bitmap *bitmap = target->bitmap;
    CrossingTable *region = nullptr;
    // The region uses the caller's matrix alone. An error, or a null region from clip paths that
    // do not meet (err 0), returns here with nothing drawn.
    int err = PieceClip_buildRegion(piece->layout, bitmap, matrix, &region);
    if (err || !region)
        return err;
    Rect box;
    // The region's bounds come in bitmap pixels and are moved by the target's (dx, dy) so they can
    // cut work, which is in target terms.
    CrossingTable_bounds(region, 1, &box);
    box = Rect{wrapAdd(box.x0, target->dx), wrapAdd(box.y0, target->dy),
               wrapAdd(box.x1, target->dx), wrapAdd(box.y1, target->dy)};
    Rect_intersect(&work, &box);
    PixelBuf *buf = nullptr;
    Bitmap *off = nullptr;
    if (!isEmpty(work)) {
        err = PixelBuf_create(&buf, work.x1 - work.x0, work.y1 - work.y0, bitmap->format,
                              bitmap->scale);
        if (!err)
            err = Bitmap_createLike(context, &off, buf);
        if (!err) {
            // The offscreen offset is the target's minus work's corner, so whatever the target
            // would draw at work.x0 lands at column 0 of a buffer exactly work's size.
            DrawTarget offscreen{off, nullptr, wrapSub(target->dx, work.x0),
                                 wrapSub(target->dy, work.y0)};
            // With a translucent background the pixels below are copied in first so the fill
            // blends over them as it would over the bitmap; an opaque one skips the copy and a
            // zero alpha skips the fill.
            if (alpha < 255)
                err = copyBelow(&offscreen, bitmap, work);
            if (!err && alpha != 0)
                err = fillColour(&offscreen, colour, alpha);
            Rect r = pieceRect(piece);
            if (!err)
                err = View_drawItemList(context, piece->objects, isEmpty(r) ? nullptr : &r, m,
                                        &offscreen, flags, 0);
        }
        if (!err) {
            // The buffer goes back at work's corner in bitmap terms (work.x0 - dx), painted only
            // where the region covers and cut to work.
            DrawItem *item = bitmap->drawItem;
            item->kind = DrawItem_kindCoverageMask;
            item->shape.coverage = {region, 1};
            item->paintKind = DrawItem_sourceBuffer;
            item->paint.buffer = {buf, wrapSub(work.x0, target->dx), wrapSub(work.y0, target->dy)};
            item->maskKind = DrawItem_sourceSolid;
            item->mask.solid = {Pixel_formatGrey8, 255};
            item->cachedRowOp = nullptr;
            DrawTarget composite{bitmap, &work, target->dx, target->dy};
            err = DrawItem_render(item, nullptr, nullptr, &composite);
        }
    }
    // Cleanup runs on every path once a region exists; off is destroyed before buf, the buffer it
    // was made over.
    CrossingTable_free(region);
    Bitmap_destroy(off);
    PixelBuf_destroy(buf);
    return err;
}

} // namespace

void Rect_toPixels(const Rect *rect, const Matrix *matrix, int32_t dx, int32_t dy, int32_t scale,
                   Rect *out)
{
    if (Rect_isInfinite(rect)) {
        *out = *rect;
        return;
    }
    // The far corners are x1 - 1 and y1 - 1, the last covered units, so the matrix maps inclusive
    // corners; the 1 added afterwards makes the edges exclusive again. Example: x 0..100, no
    // matrix, scale 65536, dx 10 gives corners 10 and 109 and out x 10..110.
    Point p[2] = {{rect->x0, rect->y0}, {wrapSub(rect->x1, 1), wrapSub(rect->y1, 1)}};
    if (matrix)
        Matrix_transformPoints(p, 2, p, matrix);
    // The product is taken in 64 bits: page coordinates times a scale
    // word overflow 32 bits for any page of real size.
    for (Point &q : p) {
        q.x = wrapAdd(dx, int32_t((int64_t(scale) * q.x) >> 16));
        q.y = wrapAdd(dy, int32_t((int64_t(scale) * q.y) >> 16));
    }
    Rect_boundPoints(out, p, 2, 1);
    out->x1 = wrapAdd(out->x1, 1);
    out->y1 = wrapAdd(out->y1, 1);
}

int Piece_coverBounds(EngineContext *context, const Edr_PageRec *piece, const Matrix *matrix,
                      const Bitmap *bitmap, int32_t dx, int32_t dy, Rect *out)
{
    Rect r = pieceRect(piece);
    Matrix m = *Matrix_identity();
    // With clip paths only matrix is applied, not the piece's own; each path's bounds cut r, paths
    // with empty bounds are passed over, and a cut that empties r falls back to the whole piece
    // rectangle.
    if (piece->layout) {
        for (const ClipEntry *e = piece->layout; e; e = e->next) {
            Rect b;
            int err =
                Edr_Draw_getBounds(context, e->path, e->matrix ? e->matrix : Matrix_identity(), &b);
            // A bounds error returns before out is written; PieceChain_draw then just does not
            // choose this piece.
            if (err)
                return err;
            if (isEmpty(b))
                continue;
            Rect_intersect(&r, &b);
            if (isEmpty(r)) {
                r = pieceRect(piece);
                break;
            }
        }
    } else if (piece->matrix) {
        m = *piece->matrix;
    }
    Matrix_concat(&m, matrix);
    Rect_toPixels(&r, &m, dx, dy, bitmap->scale, out);
    return Res_ok;
}

int PieceClip_buildRegion(const ClipEntry *list, Bitmap *bitmap, const Matrix *matrix,
                          CrossingTable **out)
{
    *out = nullptr;
    CrossingTable *region = nullptr;
    for (const ClipEntry *e = list; e; e = e->next) {
        // Each entry's matrix, or identity, is moved by its (dx, dy) and then combined with matrix
        // before being filled with its fill rule at one sub-pixel bit.
        Matrix m = e->matrix ? *e->matrix : *Matrix_identity();
        Matrix_translate(&m, e->dx, e->dy);
        Matrix_concat(&m, matrix);
        FillRequest request{};
        request.path = e->path;
        request.s = 1;
        request.matrix = &m;
        request.penKind = 0;
        request.pen.style = e->fillRule;
        CrossingTable *table = nullptr;
        int err = Fill_newCrossingTable(&table, &request, bitmap);
        // The region gathered so far is freed on failure, and *out stays null.
        if (err) {
            CrossingTable_free(region);
            return err;
        }
        if (!region) {
            region = table;
            continue;
        }
        CrossingTable *both = nullptr;
        // Both inputs are freed whatever the intersection answers; a null result with no error
        // means the paths' rows do not meet, and 0 is returned with *out still null.
        err = CrossingTable_intersect(region, table, &both, 1);
        CrossingTable_free(region);
        CrossingTable_free(table);
        if (err)
            return err;
        if (!both)
            return Res_ok;
        region = both;
    }
    *out = region;
    return Res_ok;
}

int Piece_draw(EngineContext *context, Edr_PageRec *piece, const Matrix *matrix,
               const DrawTarget *target, const DrawFlags *flags)
{
    // An unbuilt piece draws nothing and is not an error, so the chain goes on past it.
    if (piece->buildState != Edr_PageBuild_ready)
        return Res_ok;
    Bitmap *bitmap = target->bitmap;
    Matrix m = pieceMatrix(piece, matrix);
    uint32_t colour = colourOf(piece) & 0x00FFFFFFu;
    uint32_t alpha = colourOf(piece) >> 24;
    Rect all{0, 0, bitmap->width, bitmap->height};
    Rect work;
    Rect r = pieceRect(piece);
    // An empty piece rectangle draws over the target's clip, or the whole bitmap, with alpha
    // forced to 0 so no background is filled.
    if (isEmpty(r)) {
        work = target->clip ? *target->clip : all;
        alpha = 0;
    } else {
        Rect_toPixels(&r, &m, target->dx, target->dy, bitmap->scale, &work);
        if (target->clip)
            Rect_intersect(&work, target->clip);
    }
    if (isEmpty(work))
        return Res_ok;
    // The offscreen buffer is sized to work, and colour and alpha are filled there instead of
    // straight into the bitmap.
    if (piece->layout) {
        // The clip paths take the given matrix, not the piece's.
        int err = drawClipped(context, piece, matrix, &m, target, work, colour, alpha, flags);
        // A clip region with an empty pixel box hides the piece; the
        // chain goes on.
        return err == Res_pathEmptyArea ? Res_ok : err;
    }
    DrawTarget t{bitmap, &work, target->dx, target->dy};
    if (alpha != 0) {
        int err = fillColour(&t, colour, alpha);
        if (err)
            return err;
    }
    // An empty piece rectangle limits nothing: the target's clip does.
    return View_drawItemList(context, piece->objects, isEmpty(r) ? nullptr : &r, &m, &t, flags, 0);
}

int PieceChain_draw(EngineContext *context, Edr_PageRec *chain, const Matrix *matrix,
                    const DrawTarget *target, const DrawFlags *flags)
{
    if (!chain || !matrix || !target || !target->bitmap)
        return Res_nullInput;
    Bitmap *bitmap = target->bitmap;
    // working carries &c, so each piece is cut to the bitmap even when the target has no clip.
    Rect c{0, 0, bitmap->width, bitmap->height};
    if (target->clip)
        Rect_intersect(&c, target->clip);
    DrawTarget working{bitmap, &c, target->dx, target->dy};
    // start ends as the last opaque piece whose cover bounds contain c; the pieces before it are
    // hidden and skipped. If none qualifies, drawing starts from the chain's head.
    Edr_PageRec *start = chain;
    for (Edr_PageRec *p = chain; p; p = p->nextRec) {
        if (colourOf(p) >> 24 != 255)
            continue;
        Rect cover;
        if (Piece_coverBounds(context, p, matrix, bitmap, target->dx, target->dy, &cover) ==
                Res_ok &&
            Rect_contains(&cover, &c))
            start = p;
    }
    // The first piece error stops the chain and is returned.
    for (Edr_PageRec *p = start; p; p = p->nextRec) {
        int err = Piece_draw(context, p, matrix, &working, flags);
        if (err)
            return err;
    }
    return Res_ok;
}

int CoverageMask_prepare(const CoverageMaskShape *shape, Bitmap *bitmap, int32_t dx, int32_t dy,
                         SpanRecord *spans, Rect *rect)
{
    const CrossingTable *table = shape->table;
    // The last field reads rect->y1 as the caller gave it, before Rect_intersect below narrows
    // rect, so it must be set first.
    spans->table = PreparedTableSpans{table, shape->s, bitmap, 0, 0, wrapSub(dy, rect->y1)};
    int32_t top = wrapAdd(dy, table->yOffset >> 8);
    // box is the table's clip columns and rowCount >> s rows from top, moved into target terms by
    // (dx, dy).
    Rect box{wrapAdd(table->clipX0, dx), top, wrapAdd(table->clipX1, dx),
             wrapAdd(top, int32_t(table->rowCount >> shape->s))};
    Rect_intersect(rect, &box);
    // The offsets say how far the cut rect's corner lies inside box; e.g. box.x0 20 and rect.x0 25
    // give xOffset 5.
    spans->table.xOffset = wrapSub(rect->x0, box.x0);
    spans->table.yOffset = wrapSub(rect->y0, box.y0);
    return Res_ok;
}
