// Glyphs and decorations into draw items.
#include "fonts/glyphdraw.h"

#include <algorithm>

#include "graphics/glyphcache.h"
#include "core/geom/rect.h"
#include "core/result.h"
#include "fonts/fontlist.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/fill.h"
#include "graphics/glyphmask.h"
#include "graphics/glyphpath.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "fonts/textrun.h"

namespace {

// Draws the item set up in d in one solid colour: RGB from the colour's low
// 24 bits, coverage from its top byte, through the paint stages (null:
// none).
int renderSolid(DrawItem *d, uint32_t colour, const StageNode *stages, const DrawTarget *target)
{
    d->paintKind = DrawItem_sourceSolid;
    d->paint.solid = {Pixel_formatRGBA, colour & 0xFFFFFF};
    d->maskKind = DrawItem_sourceSolid;
    d->mask.solid = {Pixel_formatGrey8, colour >> 24};
    // The row operation the item last found stays: the item checks it
    // against the bitmap's format and the sources' formats and kinds
    // before using it, and a glyph after a glyph needs the same one.
    return DrawItem_render(d, stages, nullptr, target);
}

// The glyph matrix followed by the run matrix: outline units to pixels.
Matrix deviceMatrix(const GlyphWalk *walk)
{
    Matrix m = walk->glyphMatrix;
    Matrix_concat(&m, walk->runMatrix);
    return m;
}

int drawPath(Path *path, const Matrix *m, const DrawTarget *target, uint32_t colour,
             const StageNode *stages)
{
    DrawItem *d = target->bitmap->drawItem;
    path->scale = 0x10000; // page units, like every other item
    d->kind = DrawItem_kindPath;
    d->shape.path = FillRequest{};
    d->shape.path.path = path;
    d->shape.path.s = 3;
    d->shape.path.matrix = m;
    return renderSolid(d, colour, stages, target);
}

// The glyph's packed outline path: from the path cache, or built. *owned
// is set when the caller must destroy it.
int fetchPath(GlyphWalk *walk, Path **out, bool *owned)
{
    *out = nullptr;
    *owned = false;
    FontList *list = walk->list;
    const TextFont *font = &list->fonts[walk->font];
    LruCache *cache = list->caches ? list->caches->paths : nullptr;
    if (LruCache_find(cache, font->cacheId, walk->glyph, out))
        return Res_ok;
    GlyphPath *outline = nullptr;
    int r = font->ops->outline ? font->ops->outline(list, walk->font, walk->glyph, &outline)
                               : Res_notImplemented;
    if (r != Res_ok)
        return r;
    Path *path = nullptr;
    r = GlyphPath_toPath(outline, &path);
    GlyphPath_destroy(outline);
    if (r == Res_ok)
        r = Path_pack(path);
    if (r != Res_ok) {
        Path_destroy(path);
        return r;
    }
    Path *kept = path;
    if (LruCache_insert(cache, font->cacheId, walk->glyph, &kept)) {
        Path_destroy(path);
        *out = kept;
    } else {
        *out = path;
        *owned = true;
    }
    return Res_ok;
}

// Draws a mask made with its origin at pixel (0, 0) at the origin's pixel:
// (x, y) x the bitmap's scale / divisor, rounded (page units for divisor
// 0x10000).
int drawMask(const GlyphMask *mask, int32_t divisor, int32_t x, int32_t y, const DrawTarget *target,
             uint32_t colour, const StageNode *stages)
{
    Bitmap *bitmap = target->bitmap;
    // A mask none of whose rows covers a pixel (a glyph drawn too small to
    // reach the first coverage step) paints nothing wherever it goes: it
    // is passed over without the item's set-up, which on a sheet fitted to
    // a page is done for tens of thousands of such glyphs. A probed
    // bitmap still asks the item, and a draw that would fail (a mask made
    // at another scale, paint stages to run, a bitmap without pixels)
    // takes the whole path.
    if (!mask->codes && !bitmap->probe && !stages &&
        (mask->scale & 0x7FFFFFFFu) == (uint32_t(bitmap->scale) & 0x7FFFFFFFu) &&
        Bitmap_firstRow(bitmap))
        return Res_ok;
    DrawItem *d = bitmap->drawItem;
    d->kind = DrawItem_kindGlyphMask;
    d->shape.glyph = {mask, divisor, x, y};
    return renderSolid(d, colour, stages, target);
}

// Draws the glyph's mask or path at m, the walk's device matrix.
int drawAt(const GlyphWalk *walk, const Matrix &m, const GlyphMask *mask, Path *path)
{
    if (mask)
        return drawMask(mask, 0x10000, m.tx, m.ty, walk->target, walk->colour, walk->stages);
    return drawPath(path, &m, walk->target, walk->colour, walk->stages);
}

} // namespace

int Glyph_drawAtPen(GlyphWalk *walk, const GlyphMask *mask, Path *path)
{
    return drawAt(walk, deviceMatrix(walk), mask, path);
}

int Glyph_fetchAndDraw(GlyphWalk *walk)
{
    FontList *list = walk->list;
    const TextFont *font = &list->fonts[walk->font];
    LruArena *masks = list->caches ? list->caches->masks : nullptr;
    Bitmap *bitmap = walk->target->bitmap;
    Matrix m = deviceMatrix(walk);
    LruMaskKey key{walk->glyph, m.a, m.b, m.c, m.d, 0, bitmap->scale};
    bool useMasks = font->wantsMasks && masks;
    if (useMasks) {
        GlyphMask *cached = nullptr;
        if (LruArena_find(masks, font->cacheId, &key, &cached))
            return drawAt(walk, m, cached, nullptr);
    }
    Path *path = nullptr;
    bool owned = false;
    int r = fetchPath(walk, &path, &owned);
    if (r != Res_ok)
        return r;
    if (path->count < 2) {
        if (owned)
            Path_destroy(path);
        return Res_pathEmptyArea;
    }
    path->scale = 0x10000; // page units, like every other item
    if (useMasks) {
        Matrix at = m;
        at.tx = at.ty = 0;
        FillRequest req{};
        req.path = path;
        req.s = 3;
        req.matrix = &at;
        GlyphMask *mask = nullptr;
        r = GlyphMask_create(&mask, &req, bitmap);
        if (r == Res_ok) {
            GlyphMask *kept = mask;
            LruArena_insert(masks, font->cacheId, &key, &kept);
            r = drawAt(walk, m, kept, nullptr);
            GlyphMask_free(mask);
        } else if (r == GlyphMask_tooLarge) {
            // Too large a glyph for a mask's box is filled as its path.
            r = drawAt(walk, m, nullptr, path);
        }
    } else {
        r = drawAt(walk, m, nullptr, path);
    }
    if (owned)
        Path_destroy(path);
    return r;
}

void Decoration_setup(DecorationState *s, const TextFont *font, int32_t emSize, uint32_t flags,
                      int32_t count, int32_t thickness)
{
    *s = DecorationState{};
    s->font = font;
    s->emSize = emSize;
    bool under = flags & TextStyle_underline, over = flags & TextStyle_overline,
         strike = flags & TextStyle_strike;
    uint32_t f = strike && over ? 2 : (strike || over) ? 1 : 0;
    int64_t lines = int64_t(f) + (under ? std::max(count, 0) : 0);
    s->n = uint32_t(std::min<int64_t>(lines, Decoration_maxLines));
    int64_t t = thickness > 0 ? thickness : int64_t(emSize) * font->decorationThickness / 16384;
    s->t = int32_t(t);
    int64_t h = int64_t(emSize) * font->upperDecoration / 16384;
    if (strike)
        s->offsets[0] = int32_t(h / 3 - t);
    if (over)
        s->offsets[strike ? 1 : 0] = int32_t(h - t);
    int64_t u = int64_t(emSize) * font->underlinePosition / 16384;
    for (uint32_t i = f; i < s->n; i++)
        s->offsets[i] = int32_t(u - t * (2 * int64_t(i - f) + 1));
}

void Decoration_setStart(DecorationState *s, int32_t x)
{
    s->start = x;
}

void Decoration_setEnd(DecorationState *s, int32_t x)
{
    s->end = x;
}

namespace {

// The mask-cache key of a decoration line: a glyph word no glyph has (the
// top bit, with the thickness below it); the extra word holds the width
// and, in its top byte, where the line starts within its first pixel in
// eighths of a pixel (-4 to 4, stored plus 4) across and up. A line is
// made at that place inside its mask, so that it covers the pixels a
// filled rectangle path would. Thicknesses and widths from 2^24 units are
// not cached.
constexpr uint32_t decorationKeyBit = 1u << 31;
constexpr int64_t decorationMaxCached = int64_t(1) << 24;

// The rounded quotient n / d (d > 0), halves upward, as mask placement
// rounds.
int64_t roundDiv(int64_t n, int64_t d)
{
    int64_t v = n + d / 2;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// One decoration line of width x thickness at (x, y) through the mask
// cache: the cached mask, or one made now and offered to the cache. 0,
// Res_pathEmptyArea for a line that covers no pixel or cannot be placed,
// or an error.
int drawLineMask(const DecorationState *s, int32_t x, int32_t y, int32_t width, const Matrix *m,
                 const DrawTarget *target, uint32_t colour)
{
    Bitmap *bitmap = target->bitmap;
    const int64_t scale = bitmap->scale;
    // The line's corner in pixels x 65536, before any rounding: the run
    // matrix into page units (x 65536), then the bitmap's scale.
    const double px =
        (double(x) * m->a + double(y) * m->c + double(m->tx) * 65536.0) * double(scale) / 65536.0;
    const double py =
        (double(x) * m->b + double(y) * m->d + double(m->ty) * 65536.0) * double(scale) / 65536.0;
    if (!(px > -1e18 && px < 1e18 && py > -1e18 && py < 1e18))
        return Res_pathEmptyArea;
    const int64_t whole[2] = {roundDiv(int64_t(px), 65536), roundDiv(int64_t(py), 65536)};
    if (whole[0] < INT32_MIN || whole[0] > INT32_MAX || whole[1] < INT32_MIN ||
        whole[1] > INT32_MAX)
        return Res_pathEmptyArea;
    const int32_t eighths[2] = {
        int32_t(std::clamp<int64_t>(roundDiv(int64_t(px) - whole[0] * 65536, 8192), -4, 4)),
        int32_t(std::clamp<int64_t>(roundDiv(int64_t(py) - whole[1] * 65536, 8192), -4, 4))};
    const uint32_t place = uint32_t(eighths[0] + 4) << 28 | uint32_t(eighths[1] + 4) << 24;
    const LruMaskKey key{decorationKeyBit | uint32_t(s->t), m->a,          m->b, m->c, m->d,
                         place | uint32_t(width),           int32_t(scale)};
    // With the bitmap's scale as divisor the mask's origin is the whole
    // pixel exactly.
    GlyphMask *cached = nullptr;
    if (LruArena_find(s->masks, s->font->cacheId, &key, &cached))
        return drawMask(cached, int32_t(scale), int32_t(whole[0]), int32_t(whole[1]), target,
                        colour, s->stages);
    // The corner's eighths of a pixel as a step in the run's own units:
    // the inverse of the matrix's linear part applied to the pixel step.
    const double det = double(m->a) * m->d - double(m->b) * m->c;
    if (det == 0)
        return Res_pathEmptyArea;
    const double ux = eighths[0] / 8.0 * 65536.0 * 65536.0 / double(scale);
    const double uy = eighths[1] / 8.0 * 65536.0 * 65536.0 / double(scale);
    const double sx = (ux * m->d - uy * m->c) / det, sy = (uy * m->a - ux * m->b) / det;
    if (!(sx > -1e9 && sx < 1e9 && sy > -1e9 && sy < 1e9))
        return Res_pathEmptyArea;
    const int32_t ox = int32_t(sx < 0 ? sx - 0.5 : sx + 0.5);
    const int32_t oy = int32_t(sy < 0 ? sy - 0.5 : sy + 0.5);
    Path *path = nullptr;
    if (Path_create(&path, 0x10000) != Res_ok)
        return Res_noMemory;
    Rect line = {ox, oy, int32_t(int64_t(ox) + width), int32_t(int64_t(oy) + s->t)};
    int r = Path_addRect(path, &line);
    GlyphMask *mask = nullptr;
    if (r == Res_ok) {
        Matrix at = *m;
        at.tx = at.ty = 0;
        FillRequest req{};
        req.path = path;
        req.s = 3;
        req.matrix = &at;
        r = GlyphMask_create(&mask, &req, bitmap);
    }
    Path_destroy(path);
    if (r != Res_ok)
        return r;
    GlyphMask *kept = mask;
    LruArena_insert(s->masks, s->font->cacheId, &key, &kept);
    r = drawMask(kept, int32_t(scale), int32_t(whole[0]), int32_t(whole[1]), target, colour,
                 s->stages);
    GlyphMask_free(mask);
    return r;
}

} // namespace

int Decoration_drawSegment(const DecorationState *s, const Matrix *runMatrix,
                           const DrawTarget *target, uint32_t colour)
{
    if (s->end <= s->start || s->t <= 0)
        return Res_ok;
    const int64_t width = int64_t(s->end) - s->start;
    const bool useMasks = s->masks && s->font && s->font->wantsMasks && target->bitmap &&
                          target->bitmap->scale > 0 && s->t < decorationMaxCached &&
                          width < decorationMaxCached;
    for (uint32_t i = 0; i < s->n; i++) {
        int r = GlyphMask_tooLarge;
        if (useMasks)
            r = drawLineMask(s, s->start, s->offsets[i], int32_t(width), runMatrix, target, colour);
        // Without masks, or a line too large for a mask's box: its path.
        if (r == GlyphMask_tooLarge) {
            Path *path = nullptr;
            if (Path_create(&path, 0x10000) != Res_ok)
                return Res_noMemory;
            Rect line = {s->start, s->offsets[i], s->end, s->offsets[i] + s->t};
            r = Path_addRect(path, &line);
            if (r == Res_ok)
                r = drawPath(path, runMatrix, target, colour, s->stages);
            Path_destroy(path);
        }
        if (r != Res_ok && r != Res_pathEmptyArea)
            return r;
    }
    return Res_ok;
}

// ------------------------------------------------- text-run cost estimate

namespace {

struct CostWalk {
    const int32_t *weights; // {hit, miss}
    int64_t total;
};

// Asks the glyph-mask cache for the glyph the way drawing would.
int countGlyph(GlyphWalk *walk)
{
    CostWalk *cost = static_cast<CostWalk *>(walk->data);
    const TextFont *font = &walk->list->fonts[walk->font];
    LruArena *masks = walk->list->caches ? walk->list->caches->masks : nullptr;
    Matrix m = deviceMatrix(walk);
    int32_t scale =
        walk->target && walk->target->bitmap ? int32_t(walk->target->bitmap->scale) : 0x10000;
    LruMaskKey key{walk->glyph, m.a, m.b, m.c, m.d, 0, scale};
    GlyphMask *cached = nullptr;
    bool hit = masks && LruArena_find(masks, font->cacheId, &key, &cached) == 1;
    cost->total += hit ? cost->weights[0] : cost->weights[1];
    return 0;
}

} // namespace

int TextRun_estimateCost(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                         const char16_t *chars, uint32_t count, int32_t charSpacing,
                         int32_t wordSpacing, const Matrix *matrix, const Rect *clip,
                         const DrawTarget *target, const int32_t weights[2], int64_t *total)
{
    CostWalk cost{weights, 0};
    // The low three bits select drawing variants that do not change which
    // glyphs are drawn.
    int r = TextRun_walk(fonts, size, flags & ~7u, style, chars, count, charSpacing, wordSpacing,
                         matrix, clip, target, 0, countGlyph, &cost);
    *total = cost.total;
    return r;
}
