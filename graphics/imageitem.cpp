// Image items: placement, orientation, pixels, scaling and the blit.
#include "graphics/imageitem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/image.h"
#include "graphics/imagerender.h"
#include "graphics/orient.h"
#include "graphics/pixelbuf.h"
#include "graphics/imageutil.h"
#include "graphics/level.h"
#include "graphics/drawflags.h"

namespace {

// Saturates a 64-bit value into the int32 range rather than wrapping it, so 3000000000 becomes
// INT32_MAX and -3000000000 becomes INT32_MIN.
int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Rects are half-open, so a zero-width or zero-height rect is empty, and so is an inverted one (x0
// > x1).
bool isEmpty(const Rect &r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// The corners of the box moved by the item's origin, in the order of
// orientation codes (y-up): bottom-left, top-left, top-right, bottom-right.
void boxCorners(const ObjHeader *item, Point out[4])
{
    Rect b = Obj_box(item);
    // The box and the origin are added in 64 bits, so a box near the int32 limits cannot wrap
    // before clamp32 saturates each corner.
    int64_t x0 = int64_t(b.x0) + item->origin[0], x1 = int64_t(b.x1) + item->origin[0];
    int64_t y0 = int64_t(b.y0) + item->origin[1], y1 = int64_t(b.y1) + item->origin[1];
    out[0] = Point{clamp32(x0), clamp32(y0)};
    out[1] = Point{clamp32(x0), clamp32(y1)};
    out[2] = Point{clamp32(x1), clamp32(y1)};
    out[3] = Point{clamp32(x1), clamp32(y0)};
}

// A null transform counts as identity. When the item has its own matrix, Matrix_multiply combines
// it with m and writes the product back into m.
Matrix itemMatrix(const ObjHeader *item, const Matrix *transform)
{
    Matrix m = transform ? *transform : *Matrix_identity();
    if (item->matrix)
        Matrix_multiply(&m, item->matrix, &m);
    return m;
}

// The part of the scaled picture (sw x sh, rows from the top) that the
// orientation turns into the visible part v of the destination.
Rect sourceTile(uint32_t code, const Rect &v, int32_t sw, int32_t sh)
{
    // v and the result both count rows from the top. For a size-swapping code the caller has
    // already swapped sw and sh to the picture's own size. For example, flipHorizontal with sw=100
    // and v={10,0,30,5} gives {70,0,90,5}: the visible columns 10..30 come from source columns
    // 70..90.
    switch (code) {
    case Orient_flipHorizontal: return Rect{sw - v.x1, v.y0, sw - v.x0, v.y1};
    case Orient_flipVertical: return Rect{v.x0, sh - v.y1, v.x1, sh - v.y0};
    case Orient_rotate180: return Rect{sw - v.x1, sh - v.y1, sw - v.x0, sh - v.y0};
    case Orient_rotateClockwise: return Rect{v.y0, sh - v.x1, v.y1, sh - v.x0};
    case Orient_rotateAnticlockwise: return Rect{sw - v.y1, v.x0, sw - v.y0, v.x1};
    case Orient_transpose: return Rect{v.y0, v.x0, v.y1, v.x1};
    case Orient_antiTranspose: return Rect{sw - v.y1, sh - v.x1, sw - v.y0, sh - v.x0};
    default: return v;
    }
}

// Turns *buf by the orientation (in place when the size stays).
int orient(uint32_t code, PixelBuf **buf)
{
    // A null buffer, such as an absent mask, needs no turning and counts as success.
    if (!*buf)
        return Res_ok;
    // A code with no routine leaves the buffer as it is.
    OrientFn fn = Orient_routine(code, nullptr);
    if (!fn)
        return Res_ok;
    // Codes that keep the size turn the pixels in place; the null second argument asks for no new
    // buffer.
    if (Orient_keepsSize(code))
        return fn(*buf, nullptr);
    // Otherwise the routine makes a new buffer. The old one is destroyed only on success, so on
    // failure *buf still holds the caller's original buffer.
    PixelBuf *turned = nullptr;
    int r = fn(*buf, &turned);
    if (r != Res_ok)
        return r;
    PixelBuf_destroy(*buf);
    *buf = turned;
    return Res_ok;
}

// Draws the placeholder picture unscaled at the destination's top-left,
// clipped to the destination.
int drawPlaceholder(EngineContext *context, const ObjHeader *item, const PixelBuf *placeholder,
                    const Rect &dest, const DrawTarget *target, ImageBlitFn blit)
{
    // Nothing is converted here. A placeholder with no pixels, or one whose normalised format
    // differs from the bitmap's, is skipped and still reports success.
    if (!placeholder || !placeholder->pixels ||
        Pixel_normaliseFormat(placeholder->format) != Pixel_normaliseFormat(target->bitmap->format))
        return Res_ok;
    // Drawing is limited to dest, and also to the target's clip when there is one, so a
    // placeholder larger than dest cannot spill outside it.
    Rect clip = dest;
    if (target->clip)
        Rect_intersect(&clip, target->clip);
    DrawTarget t{target->bitmap, &clip, 0, 0};
    // y is the bottom edge in y-up coordinates. Placing it at dest.y1 - height hangs the
    // placeholder from the top edge: for dest.y1=200 and height 50, it covers rows 150..200.
    return blit(context, item, placeholder, nullptr, dest.x0, dest.y1 - placeholder->height, &t);
}

// Scales, turns and blits the visible part (or, repeated, the whole).
int drawPixels(EngineContext *context, ObjHeader *item, ImageItemPart *part,
               const PixelBuf *picture, const PixelBuf *mask, uint32_t code, const Rect &dest,
               const Rect &visible, int32_t quality, const DrawTarget *target, ImageBlitFn blit)
{
    // A quarter rotation or a transpose swaps width and height, so the picture is scaled to the
    // turned size. A 200x100 destination under rotateClockwise scales the picture to sw=100,
    // sh=200, and turning then makes it 200x100.
    bool swap = !Orient_keepsSize(code);
    int32_t dw = dest.x1 - dest.x0, dh = dest.y1 - dest.y0;
    int32_t sw = swap ? dh : dw, sh = swap ? dw : dh;
    // Repeat counts of zero or below are treated as one.
    int32_t repeatX = std::max(part->repeatX, 1), repeatY = std::max(part->repeatY, 1);
    bool repeated = repeatX > 1 || repeatY > 1;
    // The part of the destination to make, rows from its top.
    Rect v = repeated ? Rect{0, 0, dw, dh}
                      : Rect{visible.x0 - dest.x0, dest.y1 - visible.y1, visible.x1 - dest.x0,
                             dest.y1 - visible.y0};
    // v, in turned coordinates, is mapped back to the matching tile of the unturned scaled
    // picture, so only the pixels that will show are scaled.
    Rect t = sourceTile(code, v, sw, sh);
    PixelBuf *pic = nullptr, *msk = nullptr;
    // The whole picture is scaled to sw x sh, but only the tile t is kept. A mask is scaled only
    // when there is one.
    int r = ImageItem_convert(context, picture, mask, &pic, mask ? &msk : nullptr, sw, sh, t.x0,
                              t.y0, t.x1 - t.x0, t.y1 - t.y0, target->bitmap->format, quality);
    // The tile is turned after scaling; the mask gets the same turn so it stays aligned with the
    // picture.
    if (r == Res_ok)
        r = orient(code, &pic);
    if (r == Res_ok)
        r = orient(code, &msk);
    // v counts rows from the top, so dest.y1 - v.y1 is the bottom of the visible slice. With dest
    // y 0..100 and visible y 20..60, v.y0=40 and v.y1=80, giving y=20, which is visible.y0.
    if (r == Res_ok && !repeated) {
        r = blit(context, item, pic, msk, dest.x0 + v.x0, dest.y1 - v.y1, target);
    } else if (r == Res_ok) {
        // A repeated picture is first tiled into one larger buffer so that
        // fewer blits cover the area.
        int32_t countX = repeatX, countY = repeatY, sizeX = pic->width, sizeY = pic->height;
        // tp and tm stay null if tiling fails, and are destroyed after the loop either way.
        PixelBuf *tp = nullptr, *tm = nullptr;
        // The counts and sizes are passed in and out. PixelBuf_tile may rewrite them to describe a
        // larger combined buffer, limited by ImageItem_tileBytes.
        int tr = PixelBuf_tile(pic, msk, &tp, msk ? &tm : nullptr, &countX, &countY, &sizeX, &sizeY,
                               ImageItem_tileBytes);
        // If tiling fails, the single scaled picture and mask are blitted instead.
        const PixelBuf *bp = tr == Res_ok ? tp : pic;
        const PixelBuf *bm = tr == Res_ok ? tm : msk;
        // The counts and sizes are reset because a failed tiling call may have changed them.
        if (tr != Res_ok) {
            countX = repeatX;
            countY = repeatY;
            sizeX = pic->width;
            sizeY = pic->height;
        }
        // The loop stops at the first failed blit, and that result is returned.
        for (int32_t j = 0; r == Res_ok && j < countY; j++)
            for (int32_t i = 0; r == Res_ok && i < countX; i++) {
                int64_t x = int64_t(dest.x0) + int64_t(i) * sizeX;
                // Tiles run down from the top edge in y-up coordinates. With dest.y1=500 and a
                // 100-row tile, row j=0 is placed at y=400 and j=1 at y=300.
                int64_t y = int64_t(dest.y1) - int64_t(j) * sizeY - bp->height;
                r = blit(context, item, bp, bm, clamp32(x), clamp32(y), target);
            }
        PixelBuf_destroy(tp);
        PixelBuf_destroy(tm);
    }
    // pic and msk are null when the conversion failed, and they are freed on every path.
    PixelBuf_destroy(pic);
    PixelBuf_destroy(msk);
    return r;
}

// ------------------------------------------------------- turned pictures

// Where the picture's bottom-left, top-left and bottom-right corners land
// in the bitmap's pixels (y-up, fractional): the item's turn corners, or
// its box's corners, under the item's matrix, the scale word and offset.
struct TurnQuad {
    // Index 0 is the bottom-left corner, 1 the top-left and 2 the bottom-right. The fourth corner
    // is implied as [1] + [2] - [0], so the shape is always a parallelogram.
    double x[3], y[3];
};

TurnQuad turnQuad(const ObjHeader *item, const ImageItemPart *part, const Matrix &m, int32_t scale,
                  const Point &offset)
{
    // The box corner plus the item origin, in 64 bits, is the base point that the turn corners are
    // stored against.
    const Rect b = Obj_box(item);
    const int64_t bx = int64_t(b.x0) + item->origin[0], by = int64_t(b.y0) + item->origin[1];
    Point p[3];
    // ImageItem_setTurn stores the turn corners relative to the box's x0,y0. Adding the base back
    // recovers where they are now, even after the box has moved.
    if (part->turned) {
        for (int k = 0; k < 3; k++)
            p[k] =
                Point{clamp32(bx + part->turnCorners[k].x), clamp32(by + part->turnCorners[k].y)};
    } else {
        const int64_t x1 = int64_t(b.x1) + item->origin[0], y1 = int64_t(b.y1) + item->origin[1];
        p[0] = Point{clamp32(bx), clamp32(by)};
        p[1] = Point{clamp32(bx), clamp32(y1)};
        p[2] = Point{clamp32(x1), clamp32(by)};
    }
    // All three points go through the combined matrix in place.
    Matrix_transformPoints(p, 3, p, &m);
    TurnQuad q{};
    for (int k = 0; k < 3; k++) {
        // The scale is 16.16 fixed point, where 65536 means 1.0. A point at x=100 with scale
        // 131072 lands at offset.x + 200.
        q.x[k] = offset.x + double(p[k].x) * scale / 65536.0;
        q.y[k] = offset.y + double(p[k].y) * scale / 65536.0;
    }
    return q;
}

// The whole pixels the quad covers.
Rect turnQuadBounds(const TurnQuad &q)
{
    // The fourth entry is the implied top-right corner, so the bounds cover the whole
    // parallelogram.
    const double xs[4] = {q.x[0], q.x[1], q.x[2], q.x[1] + q.x[2] - q.x[0]};
    const double ys[4] = {q.y[0], q.y[1], q.y[2], q.y[1] + q.y[2] - q.y[0]};
    double x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int k = 1; k < 4; k++) {
        x0 = std::min(x0, xs[k]);
        x1 = std::max(x1, xs[k]);
        y0 = std::min(y0, ys[k]);
        y1 = std::max(y1, ys[k]);
    }
    // Values are clamped to ±2e9 before the integer cast so that huge values stay inside int32.
    auto whole = [](double v) { return clamp32(int64_t(std::clamp(v, -2e9, 2e9))); };
    // Floor and ceil widen the bounds to whole pixels that contain every fractional corner.
    Rect r{whole(std::floor(x0)), whole(std::floor(y0)), whole(std::ceil(x1)),
           whole(std::ceil(y1))};
    // A quad with no width or height still gets one pixel: x0=x1=5 gives x1=6.
    if (r.x1 <= r.x0)
        r.x1 = clamp32(int64_t(r.x0) + 1);
    if (r.y1 <= r.y0)
        r.y1 = clamp32(int64_t(r.y0) + 1);
    return r;
}

// The drawn size of the quad's picture: the lengths of its sides in
// pixels, at least one each.
void turnQuadSize(const TurnQuad &q, int32_t *width, int32_t *height)
{
    // Width is the length of the bottom edge and height the length of the left edge, so a rotated
    // picture keeps its true drawn size instead of its bounding-box size.
    const double w = std::hypot(q.x[2] - q.x[0], q.y[2] - q.y[0]);
    const double h = std::hypot(q.x[1] - q.x[0], q.y[1] - q.y[0]);
    *width = int32_t(std::clamp(std::lround(w), 1l, long(INT32_MAX / 4)));
    *height = int32_t(std::clamp(std::lround(h), 1l, long(INT32_MAX / 4)));
}

// One pixel of buf at column x, row y (from the top) blended from its four
// neighbours by the fractions fx and fy (0 to 256): byte by byte for 8-bit
// channels, field by field for 5-6-5 pixels, the nearest pixel otherwise.
void turnSample(const PixelBuf *buf, int32_t x, int32_t y, int32_t fx, int32_t fy, uint8_t *out)
{
    // x and y must lie inside buf. Only the second neighbours are clamped here.
    const uint32_t bpp = Pixel_bytesPerPixel(buf->format);
    // At the last column or row, the neighbour is the pixel itself, so edge pixels blend only with
    // what exists.
    const int32_t x1 = std::min(x + 1, buf->width - 1), y1 = std::min(y + 1, buf->height - 1);
    const uint8_t *rowTop = buf->pixels + ptrdiff_t(y) * buf->stride;
    const uint8_t *rowBottom = buf->pixels + ptrdiff_t(y1) * buf->stride;
    const uint8_t *p[4] = {rowTop + ptrdiff_t(x) * bpp, rowTop + ptrdiff_t(x1) * bpp,
                           rowBottom + ptrdiff_t(x) * bpp, rowBottom + ptrdiff_t(x1) * bpp};
    // The four bilinear weights always sum to 65536. With fx=64 and fy=0 they are {49152, 16384,
    // 0, 0}, a 3:1 mix of the left and right pixels.
    const int32_t w[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
    auto blend = [&](uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                     uint32_t bottomRight) {
        // Adding 32768 rounds, and the shift divides by 65536. Blending left 0 with right 255 at
        // fx=64 gives (255*16384 + 32768) >> 16 = 64.
        return (topLeft * uint32_t(w[0]) + topRight * uint32_t(w[1]) + bottomLeft * uint32_t(w[2]) +
                bottomRight * uint32_t(w[3]) + 32768) >>
               16;
    };
    // Greyscale and RGBA pixels are blended byte by byte, since each byte is an independent
    // channel.
    if (bpp == 1 || (bpp == 4 && buf->format == Pixel_formatRGBA)) {
        for (uint32_t c = 0; c < bpp; c++)
            out[c] = uint8_t(blend(p[0][c], p[1][c], p[2][c], p[3][c]));
        return;
    }
    // A 5-6-5 pixel is split into its fields so each blends within its own range. Blending the
    // whole 16-bit value would carry between fields. memcpy reads it without assuming alignment.
    if (bpp == 2 && buf->format == Pixel_format565) {
        uint16_t v[4];
        for (int k = 0; k < 4; k++)
            std::memcpy(&v[k], p[k], 2);
        const uint32_t red = blend(v[0] >> 11, v[1] >> 11, v[2] >> 11, v[3] >> 11);
        const uint32_t green =
            blend(v[0] >> 5 & 63, v[1] >> 5 & 63, v[2] >> 5 & 63, v[3] >> 5 & 63);
        const uint32_t blue = blend(v[0] & 31, v[1] & 31, v[2] & 31, v[3] & 31);
        const uint16_t px = uint16_t(red << 11 | green << 5 | blue);
        std::memcpy(out, &px, 2);
        return;
    }
    // Any other format is not blended. The nearest of the four neighbours is copied, chosen by
    // whether each fraction is at least half (128).
    std::memcpy(out, p[fy >= 128 ? (fx >= 128 ? 3 : 2) : (fx >= 128 ? 1 : 0)], bpp);
}

// Draws the picture into the parallelogram q, clipped to visible: the
// picture is scaled to the quad's drawn size (only the part that visible
// shows), then each pixel of visible takes the picture's pixel at the
// inverse of the quad's map (blended from its neighbours when smoothing),
// and a mask keeps the pixels outside the quad clear and smooths its edges.
int drawTurned(EngineContext *context, ObjHeader *item, const PixelBuf *picture,
               const PixelBuf *mask, const TurnQuad &q, const Rect &visible, int32_t quality,
               const DrawTarget *target, ImageBlitFn blit)
{
    const double e1x = q.x[2] - q.x[0], e1y = q.y[2] - q.y[0]; // along the rows
    const double e2x = q.x[1] - q.x[0], e2y = q.y[1] - q.y[0]; // up the columns
    // det is the cross product of the two edges, the quad's signed area. Near zero the quad has
    // collapsed to a line and nothing is drawn.
    const double det = e1x * e2y - e1y * e2x;
    const double rowLength = std::hypot(e1x, e1y), columnLength = std::hypot(e2x, e2y);
    if (std::fabs(det) < 1e-6 || isEmpty(visible))
        return Res_ok;
    // The picture is scaled to the quad's side lengths, so the inverse map samples at about one
    // picture pixel per drawn pixel.
    int32_t sw = 0, sh = 0;
    turnQuadSize(q, &sw, &sh);
    // (s, t): the picture's fractions across and up at pixel centre (x, y).
    auto inverse = [&](double x, double y, double *s, double *t) {
        // Solves dx,dy = s*e1 + t*e2 by Cramer's rule. For e1=(10,0), e2=(0,20) and a point 5,10
        // from corner 0, s = (5*20 - 10*0)/200 = 0.5 and t = (10*10 - 0*5)/200 = 0.5.
        const double dx = x - q.x[0], dy = y - q.y[0];
        *s = (dx * e2y - dy * e2x) / det;
        *t = (e1x * dy - e1y * dx) / det;
    };
    // The part of the scaled picture that the visible pixels reach.
    double sMin = 1e300, sMax = -1e300, tMin = 1e300, tMax = -1e300;
    // The map is affine, so the extremes of s and t over the visible rect occur at its four
    // corners.
    const double cx[2] = {double(visible.x0), double(visible.x1)};
    const double cy[2] = {double(visible.y0), double(visible.y1)};
    for (double x : cx)
        for (double y : cy) {
            double s = 0, t = 0;
            inverse(x, y, &s, &t);
            sMin = std::min(sMin, s);
            sMax = std::max(sMax, s);
            tMin = std::min(tMin, t);
            tMax = std::max(tMax, t);
        }
    // Turns a fraction of the picture into a column or row of the scaled picture, clamped to
    // 0..size.
    auto column = [](double v, int32_t size) {
        return int32_t(std::clamp(v * size, 0.0, double(size)));
    };
    // A two-pixel margin on each side leaves room for the bilinear neighbours and for rounding at
    // the edges.
    const int32_t tx0 = std::max(column(sMin, sw) - 2, 0), tx1 = std::min(column(sMax, sw) + 2, sw);
    // t counts upward but rows count from the top, so 1 - t is used and tMax gives the first row.
    // With sh=100 and tMax=0.8, the tile starts at row 20 - 2 = 18.
    const int32_t ty0 = std::max(column(1 - tMax, sh) - 2, 0),
                  ty1 = std::min(column(1 - tMin, sh) + 2, sh);
    if (tx1 <= tx0 || ty1 <= ty0)
        return Res_ok;
    PixelBuf *pic = nullptr, *msk = nullptr, *outPic = nullptr, *outMask = nullptr;
    // Only the reachable tile of the scaled picture is made, so a large picture drawn mostly
    // off-screen does not allocate its full scaled size.
    int r = ImageItem_convert(context, picture, mask, &pic, mask ? &msk : nullptr, sw, sh, tx0, ty0,
                              tx1 - tx0, ty1 - ty0, target->bitmap->format, quality);
    const int32_t vw = visible.x1 - visible.x0, vh = visible.y1 - visible.y0;
    // The output picture matches the converted tile's format and scale, so turnSample can copy its
    // bytes directly.
    if (r == Res_ok)
        r = PixelBuf_create(&outPic, vw, vh, pic->format, pic->scale);
    // The output mask is always 8-bit grey. It carries both the source mask and the edge coverage.
    if (r == Res_ok)
        r = PixelBuf_create(&outMask, vw, vh, Pixel_formatGrey8, pic->scale);
    if (r == Res_ok) {
        const uint32_t bpp = Pixel_bytesPerPixel(pic->format);
        // Pixels between the quad's opposite sides, for the edge coverage.
        const double across = std::fabs(det) / columnLength, up = std::fabs(det) / rowLength;
        // A scale quality above zero selects bilinear sampling; otherwise the nearest pixel is
        // used.
        const bool smooth = quality > 0;
        for (int32_t row = 0; row < vh; row++) {
            uint8_t *dp = outPic->pixels + ptrdiff_t(row) * outPic->stride;
            uint8_t *dm = outMask->pixels + ptrdiff_t(row) * outMask->stride;
            // The centre of output row `row`. Rows count from the top, so row 0 has its centre at
            // visible.y1 - 0.5.
            const double y = double(visible.y1) - row - 0.5;
            for (int32_t i = 0; i < vw; i++, dp += bpp) {
                double s = 0, t = 0;
                inverse(double(visible.x0) + i + 0.5, y, &s, &t);
                // Each factor is the pixel-centre distance to the nearer of two opposite sides,
                // plus half a pixel, clamped to 0..1. A centre exactly on an edge gets 0.5, and
                // one half a pixel outside gets 0. The product handles corners.
                const double cover = std::clamp(std::min(s, 1 - s) * across + 0.5, 0.0, 1.0) *
                                     std::clamp(std::min(t, 1 - t) * up + 0.5, 0.0, 1.0);
                // Pixels outside the quad are written as zero in both the picture and the mask, so
                // the blit leaves the target there unchanged.
                if (cover <= 0) {
                    std::memset(dp, 0, bpp);
                    dm[i] = 0;
                    continue;
                }
                // The picture's pixel grid: rows from the top.
                const double sx = std::clamp(s * sw - 0.5 - tx0, 0.0, double(pic->width - 1));
                const double sy =
                    std::clamp((1 - t) * sh - 0.5 - ty0, 0.0, double(pic->height - 1));
                int32_t ix = int32_t(sx), iy = int32_t(sy), fx = 0, fy = 0;
                // In smooth mode, ix and iy are the floored position and fx, fy its 8-bit
                // fractions. Otherwise the position rounds to the nearest pixel and the fractions
                // stay 0.
                if (smooth) {
                    fx = int32_t((sx - ix) * 256);
                    fy = int32_t((sy - iy) * 256);
                } else {
                    ix = std::min(int32_t(sx + 0.5), pic->width - 1);
                    iy = std::min(int32_t(sy + 0.5), pic->height - 1);
                }
                // turnSample writes one pixel of bpp bytes at dp; the mask sample writes one byte
                // into m.
                turnSample(pic, ix, iy, fx, fy, dp);
                // With no source mask the pixel starts fully opaque, so only the edge coverage
                // reduces it.
                uint8_t m = 255;
                if (msk)
                    turnSample(msk, ix, iy, fx, fy, &m);
                // The mask is scaled by coverage: m=255 with cover 0.5 gives lround(127.5) = 128.
                dm[i] = uint8_t(std::lround(m * cover));
            }
        }
        // The output's row 0 is the top row, so its bottom edge lands at visible.y0, the same y-up
        // placement the other blits use.
        r = blit(context, item, outPic, outMask, visible.x0, visible.y0, target);
    }
    // All four buffers are freed whether or not any step failed; untouched ones are still null.
    PixelBuf_destroy(pic);
    PixelBuf_destroy(msk);
    PixelBuf_destroy(outPic);
    PixelBuf_destroy(outMask);
    return r;
}

// ---------------------------------------------------------------- class

ImageItemPart *partOf(ObjHeader *item)
{
    // Returns null for null items and for items of any other class.
    return ImageItem_part(item);
}

// Without flags, the image quality defaults to 15. The frame option is always allowed here, and
// the still option is added only when the flags request it.
int drawSlot(EngineContext *context, ObjHeader *item, const Rect *, const Matrix *matrix,
             const DrawTarget *target, const DrawFlags *flags, intptr_t)
{
    int32_t quality = flags ? flags->quality[DrawQuality_image] : 15;
    uint32_t options = ImageItem_frameAllowed;
    if (flags && (flags->flags & DrawFlags_still))
        options |= ImageItem_still;
    return ImageItem_drawDefault(context, item, target, matrix, options, quality);
}

// Reports a fixed identifying value through amount when amount is given. The other arguments are
// ignored.
int identify(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
             const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = 0x496D67; // "Img"
    return Res_ok;
}

// The bounds slot delegates straight to ImageItem_getBounds.
int boundsSlot(EngineContext *context, ObjHeader *item, Rect *rect)
{
    return ImageItem_getBounds(context, item, rect);
}

// The payloads are released only when the item carries Obj_ownsData. The pointers are cleared
// afterwards, so a second call finds nothing to free.
void freePayloads(ObjHeader *item)
{
    ImageItemPart *part = partOf(item);
    if (!part || !(item->flags & Obj_ownsData))
        return;
    ImageHandle_release(part->handle);
    PixelBuf_destroy(part->picture);
    PixelBuf_destroy(part->mask);
    part->handle = nullptr;
    part->picture = part->mask = nullptr;
}

// The slot order is draw, identify and bounds, as ObjItemOps lays them out.
const ObjItemOps kOps = {drawSlot, identify, boundsSlot};

} // namespace

// An image item shows the image of its node's group (Obj_itemImage).
const ObjClass ImageItem_class = {&kOps, int32_t(sizeof(ImageItemPart)), freePayloads,
                                  Obj_itemImage};

// Returns null if creation fails. A null box leaves whatever box Obj_create gave the item.
ObjHeader *ImageItem_create(const Rect *box)
{
    ObjHeader *item = Obj_create(&ImageItem_class, 0);
    if (!item)
        return nullptr;
    if (box)
        Obj_setBox(item, box);
    // Made of this class just above: its part is there.
    static_cast<ImageItemPart *>(Obj_part(item))->alpha = 255;
    // Alpha starts at 255, fully opaque, because ImageItem_blitSpan multiplies every drawn pixel
    // by it.
    return item;
}

ImageItemPart *ImageItem_part(ObjHeader *item)
{
    // Casting is safe only after the class check, so callers get null for anything that is not an
    // image item.
    return ImageItem_is(item) ? static_cast<ImageItemPart *>(Obj_part(item)) : nullptr;
}

int ImageItem_is(const ObjHeader *item)
{
    // Items are compared by class pointer identity; a null item is never an image item.
    return item && item->cls == &ImageItem_class;
}

// ------------------------------------------------------------ queries

int ImageItem_getInfo(ObjHeader *item, uint32_t options, int32_t *width, int32_t *height,
                      int32_t *resolution, int32_t *scale, uint32_t *flags)
{
    *width = *height = *resolution = *scale = 0;
    *flags = 0;
    // All outputs are already zeroed, so a caller that ignores the error result sees zero sizes
    // and no flags.
    ImageItemPart *part = partOf(item);
    if (!part)
        return Res_nullInput;
    // A buffer item takes its size from its own pixels and its scale from the part, falling back
    // to the buffer's scale.
    if (part->kind == ImageItem_bufferKind) {
        if (!part->picture)
            return Res_nullInput;
        *width = part->picture->width;
        *height = part->picture->height;
        *resolution = part->resolution;
        *scale = part->scale ? part->scale : part->picture->scale;
        // A buffer always has its pixels: it is scaled and never framed.
        *flags = ImageItem_mustScale;
        return Res_ok;
    }
    // Entries 0 to 3 of the document info give the width, height, resolution and scale. Each one
    // is used only when the part has no nonzero override.
    int32_t info[6] = {0, 0, 0, 0, 0, 0};
    uint32_t caps = 0;
    int r = Image_getDocImageInfo(part->handle, info, nullptr, &caps);
    if (r != Res_ok)
        return r;
    *width = part->width ? part->width : info[0];
    *height = part->height ? part->height : info[1];
    *resolution = part->resolution ? part->resolution : info[2];
    *scale = part->scale ? part->scale : info[3];
    // ImageItem_frameAllowed passes through from the caller's options; the capability bits below
    // then add flags or clear that one.
    uint32_t f = options & ImageItem_frameAllowed;
    if (caps & ImageCap_sequence)
        f |= ImageItem_sequence;
    // ImageItem_dynamicSubsample is set when the image lacks ImageOpt_staticSubsample.
    // ImageItem_draw uses it to allow retrying at a coarser level.
    if (!(caps & ImageOpt_staticSubsample))
        f |= ImageItem_dynamicSubsample;
    // ImageItem_noPixels is set unless the image reports ImageCap_final and not
    // ImageCap_alphaWord.
    if (!((caps & ImageCap_final) && !(caps & ImageCap_alphaWord)))
        f |= ImageItem_noPixels;
    // ImageItem_mustScale is set when option bit 1 is clear, or when the image is final or a
    // sequence.
    if (!(options & 1) || (caps & (ImageCap_final | ImageCap_sequence)))
        f |= ImageItem_mustScale;
    // An image with ImageCap_maskWord never gets the frame.
    if (caps & ImageCap_maskWord)
        f &= ~uint32_t(ImageItem_frameAllowed);
    *flags = f;
    return Res_ok;
}

// Corners are taken after the origin is applied and before any draw transform. Only the item's own
// matrix is applied.
int ImageItem_getBounds(EngineContext *, ObjHeader *item, Rect *bounds)
{
    ImageItemPart *part = partOf(item);
    if (!part || !bounds)
        return Res_nullInput;
    Point c[4];
    boxCorners(item, c);
    // Each side at most 8192 pixels at the item's resolution, measured
    // from the box's left edge and from its top edge (y grows upward, so
    // the bottom edge is raised).
    int32_t resolution = part->resolution > 0 ? part->resolution : 96;
    // The limit in item units is ImageItem_boundsLimit pixels at the item's resolution, in 16.16
    // form. A missing resolution counts as 96.
    int64_t limit = int64_t(ImageItem_boundsLimit) * 0x10000 / resolution;
    // The right edge (corners 2 and 3) is kept no more than limit right of the left edge.
    c[2].x = c[3].x = clamp32(std::min<int64_t>(c[3].x, int64_t(c[0].x) + limit));
    // The bottom edge (corners 0 and 3) is kept no more than limit below the top edge, because y
    // grows upward.
    c[0].y = c[3].y = clamp32(std::max<int64_t>(c[0].y, int64_t(c[1].y) - limit));
    // Bounding all four transformed corners keeps the result correct under rotation or shear.
    Matrix_transformPoints(c, 4, c, item->matrix ? item->matrix : Matrix_identity());
    Rect_boundPoints(bounds, c, 4, 0);
    return Res_ok;
}

int ImageItem_orientation(const Point corners[4], const Matrix *transform, Rect *rect,
                          uint32_t *code)
{
    Point p[4] = {corners[0], corners[1], corners[2], corners[3]};
    Matrix_transformPoints(p, 4, p, transform ? transform : Matrix_identity());
    // b becomes the bounding box of the transformed corners, and it is written to *rect even when
    // no quarter turn is found.
    Rect b{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const Point &q : p) {
        b.x0 = std::min(b.x0, q.x);
        b.x1 = std::max(b.x1, q.x);
        b.y0 = std::min(b.y0, q.y);
        b.y1 = std::max(b.y1, q.y);
    }
    *rect = b;
    *code = 0;
    // Two bits per corner of the result: the source corner that lands
    // there.
    uint32_t c = 0;
    // Every transformed corner must sit on a vertical and a horizontal side of b, which holds only
    // when the mapping is axis-aligned. Any other rotation or shear returns notQuarterTurn with
    // *code left 0.
    for (uint32_t i = 0; i < 4; i++) {
        bool left = p[i].x == b.x0, right = p[i].x == b.x1;
        bool bottom = p[i].y == b.y0, top = p[i].y == b.y1;
        if (!(left || right) || !(top || bottom))
            return ImageItem_notQuarterTurn;
        // Result corners are numbered like boxCorners: 0 bottom-left, 1 top-left, 2 top-right, 3
        // bottom-right. An unmoved box gives 0 | 1<<2 | 2<<4 | 3<<6.
        uint32_t corner = (left && bottom) ? 0 : left ? 1 : top ? 2 : 3;
        c |= i << (2 * corner);
    }
    // In a zero-width or zero-height box, corners match several sides at once, so the code is
    // forced to Orient_identity.
    if (b.x0 == b.x1 || b.y0 == b.y1)
        c = Orient_identity;
    // A code that Orient_routine does not recognise, such as two source corners landing on one
    // result corner, is also rejected.
    int known = 0;
    Orient_routine(c, &known);
    if (!known)
        return ImageItem_notQuarterTurn;
    *code = c;
    return Res_ok;
}

// The rect is scaled by a 16.16 scale and then shifted by offset.
void ImageItem_destRect(const Rect *rect, int32_t scale, const Point *offset, Rect *out)
{
    // 8 fraction bits kept through the product, then rounded.
    auto px = [scale](int32_t v, int32_t o) {
        // The product is shifted by 8 and then rounded on a further 8 bits. With v=100 and scale
        // 98304 (1.5), fine is 38400 and the result is o + 150.
        int64_t fine = (int64_t(v) * scale) >> 8;
        return clamp32(int64_t(o) + ((fine + 128) >> 8));
    };
    int32_t ox = offset ? offset->x : 0, oy = offset ? offset->y : 0;
    Rect r{px(rect->x0, ox), px(rect->y0, oy), px(rect->x1, ox), px(rect->y1, oy)};
    // Scaling never collapses a side to nothing; a zero-size result grows to one pixel.
    if (r.x1 <= r.x0)
        r.x1 = clamp32(int64_t(r.x0) + 1);
    if (r.y1 <= r.y0)
        r.y1 = clamp32(int64_t(r.y0) + 1);
    *out = r;
}

int32_t ImageItem_levelForSize(int32_t width, int32_t height, int32_t drawnWidth,
                               int32_t drawnHeight)
{
    // across is the longer drawn side, and every kept level must still have at least this many
    // pixels on its shorter side.
    int64_t across = std::max<int64_t>(drawnWidth, drawnHeight);
    // Any zero or negative size means no reduction, so level 0 is returned.
    if (width <= 0 || height <= 0 || drawnWidth <= 0 || drawnHeight <= 0)
        return 0;
    int32_t level = 0;
    // Each halving rounds up, so a level keeps at least `across` pixels
    // on the shorter side.
    while (level < ImageStore_maxExtraLevels + 3 &&
           ((int64_t(std::min(width, height)) + (int64_t(1) << (level + 1)) - 1) >> (level + 1)) >=
               across)
        level++;
    return level;
}

int ImageItem_getPixels(ImageHandle *handle, int32_t displayScale, ImageLevelRange *range,
                        int32_t resolution, int32_t width, int32_t height, uint32_t format,
                        PixelBuf **picture, PixelBuf **mask, PixelBuf **placeholder,
                        ImageDrawRequest **request, uint32_t mode)
{
    format = Pixel_normaliseFormat(format);
    // With a display scale, the first call asks for already-decoded pixels only, through
    // ImageRender_noDecode.
    uint32_t first = mode | (displayScale > 0 ? uint32_t(ImageRender_noDecode) : 0);
    int r = Image_render(handle, format, 0, range, nullptr, first, nullptr, picture, mask,
                         placeholder, request);
    // Any result other than Res_imageNotDecoded, success included, is returned as it is.
    if (r != Res_imageNotDecoded)
        return r;
    // Not decoded yet: decode straight into a copy of display size.
    int32_t res = resolution > 0 ? resolution : 96;
    // The decode target is displayScale*size/res + 1, capped at the full size. displayScale 48,
    // width 1000 and res 96 give 501.
    ImageTarget target{int32_t(std::min<int64_t>(int64_t(displayScale) * width / res + 1, width)),
                       int32_t(std::min<int64_t>(int64_t(displayScale) * height / res + 1, height)),
                       format};
    // If a side comes out below one, for example when the width is 0, the target falls back to the
    // full size, with each side at least one.
    if (target.width < 1 || target.height < 1)
        target = ImageTarget{std::max(width, 1), std::max(height, 1), format};
    // Drawn much smaller than that: the copy has about the size drawn.
    if (range && range->start > 0 && range->start < 31) {
        int32_t step = int32_t(1) << range->start;
        target.width =
            std::min(target.width, std::max(1, int32_t((int64_t(width) + step - 1) / step)));
        target.height =
            std::min(target.height, std::max(1, int32_t((int64_t(height) + step - 1) / step)));
    }
    // The second render decodes into the target with ImageRender_keepWithImage added to the
    // caller's mode.
    return Image_render(handle, format, 0, range, nullptr, mode | ImageRender_keepWithImage,
                        &target, picture, mask, placeholder, request);
}

// A negative part quality turns smoothing off. Otherwise the quality is doubled and clamped to
// 0..15, so 5 gives 10 and 9 gives 15.
int32_t ImageItem_scaleQuality(const ImageItemPart *part, int32_t drawQuality)
{
    if (part && part->quality < 0)
        return 0;
    return std::min<int32_t>(15, std::max<int32_t>(0, 2 * drawQuality));
}

int ImageItem_convert(EngineContext *context, const PixelBuf *picture, const PixelBuf *mask,
                      PixelBuf **newPicture, PixelBuf **newMask, int32_t scaledWidth,
                      int32_t scaledHeight, int32_t tileX, int32_t tileY, int32_t width,
                      int32_t height, uint32_t format, int32_t quality)
{
    *newPicture = nullptr;
    if (newMask)
        *newMask = nullptr;
    PixelBuf *pic = nullptr, *msk = nullptr;
    // Quality 0 means none, 2 when the picture really changes size, and 1 when the scaled size
    // equals the source size.
    int32_t q = quality <= 0                                                         ? 0
                : (scaledWidth != picture->width || scaledHeight != picture->height) ? 2
                                                                                     : 1;
    // The new buffer holds only the tile, width x height. The whole scaled image is never
    // allocated.
    int r = PixelBuf_create(&pic, width, height, Pixel_normaliseFormat(format), picture->scale);
    if (r == Res_ok)
        r = Image_scaleIntoBuffer(context, picture, scaledWidth, scaledHeight, pic, -tileX, -tileY,
                                  q);
    // The mask is scaled only when both a mask and a place for it are given, with the same size
    // and tile as the picture.
    if (r == Res_ok && mask && newMask) {
        r = PixelBuf_create(&msk, width, height, Pixel_formatGrey8, mask->scale);
        if (r == Res_ok)
            r = Image_scaleIntoBuffer(context, mask, scaledWidth, scaledHeight, msk, -tileX, -tileY,
                                      q);
    }
    // On any failure both partial buffers are freed and the outputs stay null.
    if (r != Res_ok) {
        PixelBuf_destroy(pic);
        PixelBuf_destroy(msk);
        return r;
    }
    *newPicture = pic;
    if (newMask)
        *newMask = msk;
    return Res_ok;
}

int ImageItem_setTurn(ObjHeader *item, const Point mapped[4])
{
    ImageItemPart *part = partOf(item);
    if (!part || !mapped)
        return Res_nullInput;
    Rect b{};
    // The box becomes the bounds of the four mapped points, so the turned picture fits inside it.
    Rect_boundPoints(&b, mapped, 4, 1);
    Obj_setBox(item, &b);
    // Kept relative to the box, so that the picture moves with it.
    const int k[3] = {0, 1, 3};
    for (int i = 0; i < 3; i++)
        part->turnCorners[i] =
            Point{clamp32(int64_t(mapped[k[i]].x) - b.x0), clamp32(int64_t(mapped[k[i]].y) - b.y0)};
    // A turned item is drawn by the pixel-mapping path, so its quarter-turn code is cleared.
    part->turned = 1;
    part->orient = 0;
    return Res_ok;
}

// Writes null for buffer items and for non-image items; it always reports success.
int ImageItem_getHandle(ObjHeader *item, ImageHandle **handle)
{
    ImageItemPart *part = partOf(item);
    *handle = part && part->kind == ImageItem_handleKind ? part->handle : nullptr;
    return Res_ok;
}

// --------------------------------------------------------------- drawing

int ImageItem_blitSpan(EngineContext *context, const ObjHeader *item, const PixelBuf *picture,
                       const PixelBuf *mask, int32_t x, int32_t y, const DrawTarget *target)
{
    // The part is read only for image items; otherwise alpha is 255 and no effect applies.
    if (!picture || !target || !target->bitmap)
        return Res_nullInput;
    const ImageItemPart *part =
        ImageItem_is(item)
            ? static_cast<const ImageItemPart *>(Obj_part(const_cast<ObjHeader *>(item)))
            : nullptr;
    uint32_t alpha = part ? std::min<uint32_t>(part->alpha, 255) : 255;
    // The bitmap's shared DrawItem is refilled on each call. Every field this render depends on is
    // set below, including the cached row op.
    DrawItem *d = target->bitmap->drawItem;
    d->kind = DrawItem_kindRect;
    d->paintKind = DrawItem_sourceBuffer;
    d->paint.buffer = {picture, x, y};
    // alphaStage passes alpha as the first scale word. It is used only when a mask buffer is
    // present and alpha is below 255.
    int16_t scaleWords[2] = {int16_t(alpha), 0};
    StageNode alphaStage{&Level_stageOps, scaleWords, nullptr};
    const StageNode *maskStages = nullptr;
    if (mask) {
        d->maskKind = DrawItem_sourceBuffer;
        d->mask.buffer = {mask, x, y};
        if (alpha < 255)
            maskStages = &alphaStage;
    } else {
        // With no mask, a solid grey mask of value alpha makes the whole picture uniformly
        // translucent.
        d->maskKind = DrawItem_sourceSolid;
        d->mask.solid = {Pixel_formatGrey8, alpha};
    }
    // The cached row op is cleared because the sources above have just changed.
    d->cachedRowOp = nullptr;
    // The item's effect bits choose the kind record used to combine pixels; a null item uses
    // effect 0.
    uint32_t effect = item ? (item->flags & Obj_effectMask) >> Obj_effectShift : 0;
    // x and y are already in bitmap pixels, so the target's offsets are zeroed.
    DrawTarget t{target->bitmap, target->clip, 0, 0};
    return DrawItem_render(d, Obj_kindRecord(context, effect), maskStages, &t);
}

int ImageItem_drawFrame(EngineContext *, const Rect *rect, const DrawTarget *target)
{
    if (!rect || !target || !target->bitmap)
        return Res_nullInput;
    Bitmap *bitmap = target->bitmap;
    // Fills are clipped to the bitmap and to the target's clip.
    Rect clip{0, 0, bitmap->width, bitmap->height};
    if (target->clip)
        Rect_intersect(&clip, target->clip);
    auto fill = [&](Rect r, uint32_t colour, uint32_t alpha) -> int {
        Rect_intersect(&r, &clip);
        if (isEmpty(r))
            return Res_ok;
        return Bitmap_fillColourAlpha(bitmap, colour, alpha, &r);
    };
    // The inside is filled with half-transparent grey, and solid borders follow.
    int r = fill(*rect, 0x00A0A0A0u, 127);
    // The line width is ImageItem_frameLine under the bitmap's 16.16 scale, and it is never
    // thinner than one pixel.
    int32_t line =
        std::max<int32_t>(1, int32_t((int64_t(ImageItem_frameLine) * bitmap->scale) >> 16));
    // The four strips lie inside rect along y0, y1, x0 and x1, and they overlap at the corners.
    const Rect sides[4] = {
        {rect->x0, rect->y0, rect->x1, rect->y0 + line},
        {rect->x0, rect->y1 - line, rect->x1, rect->y1},
        {rect->x0, rect->y0, rect->x0 + line, rect->y1},
        {rect->x1 - line, rect->y0, rect->x1, rect->y1},
    };
    // Filling stops at the first failure, and that result is returned.
    for (const Rect &s : sides)
        if (r == Res_ok)
            r = fill(s, 0, 255);
    return r;
}

int ImageItem_draw(EngineContext *context, ObjHeader *item, const DrawTarget *target,
                   const Matrix *transform, uint32_t options, int32_t quality, ImageBlitFn blit)
{
    ImageItemPart *part = partOf(item);
    if (!part || !target || !target->bitmap || !blit)
        return Res_nullInput;
    Bitmap *bitmap = target->bitmap;

    // 1. The frame only for items large enough.
    Rect box = Obj_box(item);
    // The size is computed in 64 bits so that an extreme box cannot overflow. Items smaller than
    // ImageItem_frameMinimum never get a frame.
    if (int64_t(box.x1) - box.x0 < ImageItem_frameMinimum ||
        int64_t(box.y1) - box.y0 < ImageItem_frameMinimum)
        options &= ~uint32_t(ImageItem_frameAllowed);

    // 2. Size, resolution and flags.
    int32_t width = 0, height = 0, resolution = 0, scale = 0;
    uint32_t flags = 0;
    int r = ImageItem_getInfo(item, options, &width, &height, &resolution, &scale, &flags);
    if (r != Res_ok)
        return r;
    // A missing resolution counts as 96, as it does elsewhere in this file.
    if (resolution == 0)
        resolution = 96;

    // 3. Orientation and destination.
    Point corners[4];
    boxCorners(item, corners);
    Matrix m = itemMatrix(item, transform);
    Rect placed;
    uint32_t code = 0;
    // Turned items skip the quarter-turn test and always take the quad path.
    r = part->turned ? int(ImageItem_notQuarterTurn)
                     : ImageItem_orientation(corners, &m, &placed, &code);
    // A picture turned by other than quarter turns is mapped pixel by pixel.
    const bool turned = r == ImageItem_notQuarterTurn;
    // Any failure other than notQuarterTurn ends the draw.
    if (r != Res_ok && !turned)
        return r;
    r = Res_ok;
    // The two codes compose. When code is the identity (0 | 1<<2 | 2<<4 | 3<<6), viaBox equals k
    // and the result is part->orient unchanged.
    if (!turned && part->orient && part->orient != Orient_identity) {
        // The picture is first turned within its box: result corner k
        // shows the box corner code gives it, which shows the picture
        // corner the item's own code gives that one.
        uint32_t both = 0;
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t viaBox = (code >> (2 * k)) & 3;
            both |= ((part->orient >> (2 * viaBox)) & 3) << (2 * k);
        }
        code = both;
    }
    // The target's dx and dy move the picture into bitmap pixels.
    Point offset{target->dx, target->dy};
    Rect dest;
    TurnQuad quad{};
    int32_t drawnWidth = 0, drawnHeight = 0;
    if (turned) {
        quad = turnQuad(item, part, m, bitmap->scale, offset);
        dest = turnQuadBounds(quad);
        turnQuadSize(quad, &drawnWidth, &drawnHeight);
    } else {
        // For quarter turns, the destination is the placed rect scaled and offset into bitmap
        // pixels.
        ImageItem_destRect(&placed, bitmap->scale, &offset, &dest);
        drawnWidth = dest.x1 - dest.x0;
        drawnHeight = dest.y1 - dest.y0;
    }
    // visible is the part of dest inside both the bitmap and the clip. It may be empty while
    // repeats still need drawing.
    Rect visible{0, 0, bitmap->width, bitmap->height};
    if (target->clip)
        Rect_intersect(&visible, target->clip);
    Rect_intersect(&visible, &dest);
    int32_t smooth = ImageItem_scaleQuality(part, quality);

    // 4. Pixels, level by level while memory runs out. A picture drawn
    // much smaller than its size is decoded at the coarsest level that
    // still has a pixel per pixel drawn (either way round, so a quarter
    // turn keeps that too), and finer kept copies serve it as well.
    int32_t wanted = ImageItem_levelForSize(width, height, drawnWidth, drawnHeight);
    // wanted seeds the level range. When it is 0, the upper bound is left as
    // ImageStore_noLevelLimit.
    ImageLevelRange range{0, wanted > 0 ? wanted : ImageStore_noLevelLimit, -1, wanted};
    // There are at most ImageStore_noLevelLimit + 1 attempts, each one level coarser than the
    // last.
    for (int attempt = 0; attempt <= ImageStore_noLevelLimit; attempt++) {
        const PixelBuf *picture = nullptr, *mask = nullptr;
        PixelBuf *placeholder = nullptr, *converted = nullptr, *got = nullptr, *gotMask = nullptr;
        ImageDrawRequest *request = nullptr;
        uint32_t f = flags;
        // A buffer item uses its own pixels, converted to the bitmap's format when it differs. The
        // converted copy is freed after this attempt.
        if (part->kind == ImageItem_bufferKind) {
            picture = part->picture;
            mask = part->mask;
            if (picture &&
                Pixel_normaliseFormat(picture->format) != Pixel_normaliseFormat(bitmap->format)) {
                r = PixelBuf_convert(picture, Pixel_normaliseFormat(bitmap->format), &converted,
                                     nullptr);
                picture = converted;
            }
        } else {
            // A handle item renders its image at the current level range, in still mode when the
            // options ask for it.
            r = ImageItem_getPixels(part->handle, bitmap->scale, &range, resolution, width, height,
                                    bitmap->format, &got, &gotMask, &placeholder, &request,
                                    (options & ImageItem_still) ? uint32_t(ImageRender_still) : 0);
            picture = got;
            mask = gotMask;
        }
        // ImageItem_noPixels is recomputed from this attempt's result, whatever ImageItem_getInfo
        // predicted.
        if (!picture)
            f |= ImageItem_noPixels;
        else
            f &= ~uint32_t(ImageItem_noPixels);
        int drawn = Res_ok;
        // With no pixels and the frame allowed, the frame is drawn, and a placeholder may still
        // follow.
        if ((f & ImageItem_noPixels) && (f & ImageItem_frameAllowed))
            drawn = ImageItem_drawFrame(context, &dest, target);
        // Pixels are drawn only when the flags include ImageItem_mustScale. The turned path
        // handles its own visibility, and the scaled path runs only when something shows or the
        // picture repeats.
        if (drawn == Res_ok && picture && (f & ImageItem_mustScale) && turned)
            drawn = drawTurned(context, item, picture, mask, quad, visible, smooth, target, blit);
        else if (drawn == Res_ok && picture && (f & ImageItem_mustScale) &&
                 (!isEmpty(visible) || part->repeatX > 1 || part->repeatY > 1))
            drawn = drawPixels(context, item, part, picture, mask, code, dest, visible, smooth,
                               target, blit);
        else if (drawn == Res_ok && !picture && placeholder)
            drawn = drawPlaceholder(context, item, placeholder, dest, target, blit);
        PixelBuf_destroy(converted);
        // A pending render request is ended after every attempt, whatever the result.
        if (request)
            Image_endRender(context, request);
        // A fetch that succeeded or found no image yields the drawing result; any other fetch
        // failure is kept.
        if (r == Res_ok || r == Res_imageNoImage)
            r = drawn;
        // 5. Out of memory: once more one level coarser, when allowed.
        if (r != Res_noMemory || !(flags & ImageItem_dynamicSubsample) ||
            part->kind != ImageItem_handleKind)
            return r;
        // When the level used is below the low bound, no coarser level is available.
        if (range.level < range.low)
            return Res_noMemory;
        // The next attempt starts one level coarser than the one just used, with the level left
        // unset.
        range.low = range.level + 1;
        range.level = -1;
        if (range.low > ImageStore_noLevelLimit)
            return Res_noMemory;
        // The high bound is kept at least as large as the new low bound.
        range.high = std::max(range.high, range.low);
    }
    return Res_noMemory;
}

int ImageItem_drawDefault(EngineContext *context, ObjHeader *item, const DrawTarget *target,
                          const Matrix *transform, uint32_t options, int32_t quality)
{
    // Draws with the standard span blit.
    return ImageItem_draw(context, item, target, transform, options, quality, ImageItem_blitSpan);
}
