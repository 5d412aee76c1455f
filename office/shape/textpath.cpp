// Text shapes: the text of a shape drawn along its path (types 136-175)
// becomes glyph outlines of its font stretched over the shape's box, one
// path node a glyph, painted as the shape's own outline would be.
#include <cstring>

#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/lock.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "fonts/fontlist.h"
#include "graphics/glyphpath.h"
#include "graphics/path.h"
#include "layout/listmarker.h"
#include "office/shape/place.h"

namespace {

// The style key of the font lists looked up for text shapes.
constexpr uint32_t kTextShapeFontKey = 0x54585348;

struct TextShapeGlyphs {
    uint16_t *glyphs;
    uint8_t *fonts;
    uint16_t *first;
    uint16_t *advances;
};

void textShapeGlyphsFree(TextShapeGlyphs *g)
{
    Mem_free(g->glyphs);
    Mem_free(g->fonts);
    Mem_free(g->first);
    Mem_free(g->advances);
}

// Maps the n characters to glyphs of the list's fonts and measures them
// (list locked by the caller). 0 or an error.
int textShapeMeasure(FontList *list, const char16_t *s, uint32_t n, TextShapeGlyphs *g)
{
    g->glyphs = static_cast<uint16_t *>(Mem_calloc(n, sizeof(uint16_t)));
    g->fonts = static_cast<uint8_t *>(Mem_calloc(n, 1));
    g->first = static_cast<uint16_t *>(Mem_calloc(n, sizeof(uint16_t)));
    g->advances = static_cast<uint16_t *>(Mem_calloc(n, sizeof(uint16_t)));
    if (!g->glyphs || !g->fonts || !g->first || !g->advances)
        return Res_noMemory;
    uint32_t unmapped = n;
    int err = Res_ok;
    for (uint32_t f = 0; f < list->fontCount && unmapped && !err; f++) {
        const TextFontOps *ops = list->fonts[f].ops;
        if (ops && ops->map)
            err = ops->map(list, f, s, n, g->glyphs, g->fonts, &unmapped);
    }
    for (uint32_t f = 0; f < list->fontCount && !err; f++) {
        const TextFontOps *ops = list->fonts[f].ops;
        bool used = false;
        for (uint32_t i = 0; i < n && !used; i++)
            used = g->fonts[i] == f;
        if (!used || !ops)
            continue;
        if (ops->prepare)
            err = ops->prepare(list, f, s, g->glyphs, g->fonts, n);
        if (!err && ops->metrics)
            err = ops->metrics(list, f, g->glyphs, n, g->fonts, g->first, g->advances);
    }
    return err;
}

// Adds the outline of glyph i at pen x (glyph units) as a path node,
// mapped so that the text's advance spans w and its ascent and descent h.
int textShapeGlyph(Edr_Doc *doc, Edr_Node *parent, FontList *list, const TextShapeGlyphs &g,
                   uint32_t i, int64_t pen, int64_t advance, int64_t height, int32_t descent,
                   int32_t w, int32_t h)
{
    uint32_t f = g.fonts[i];
    if (f >= list->fontCount || !list->fonts[f].ops || !list->fonts[f].ops->outline)
        return Res_ok;
    GlyphPath *outline = nullptr;
    int err = list->fonts[f].ops->outline(list, f, g.glyphs[i], &outline);
    if (err || !outline) {
        GlyphPath_destroy(outline);
        return err == Res_noMemory ? err : Res_ok;
    }
    Path *raw = nullptr;
    err = GlyphPath_toPath(outline, &raw);
    GlyphPath_destroy(outline);
    Path *placed = nullptr;
    if (!err)
        err = Path_create(&placed, 0x10000);
    if (!err) {
        // Outline units -> glyph units (the font's scale) -> the box.
        int64_t scale = list->fonts[f].scale;
        // One scale both ways: the text as wide as the box, or as tall
        // when that is smaller, centred in the other direction.
        int64_t num = w, den = advance;
        if (int64_t(h) * advance < int64_t(w) * height)
            num = h, den = height;
        Matrix m{};
        m.a = m.d = int32_t(num * scale / den);
        m.tx = int32_t((int64_t(w) - advance * num / den) / 2 + pen * num / den);
        m.ty = int32_t((int64_t(h) - height * num / den) / 2 - int64_t(descent) * num / den);
        err = Path_copyTransformed(placed, raw, &m);
    }
    Path_destroy(raw);
    if (!err) {
        err = Edr_Node_createPath(doc, parent, Edr_Insert_lastChild, nullptr, placed);
        if (!err)
            placed = nullptr;
    }
    Path_destroy(placed);
    return err;
}

} // namespace

int Shape_textPathGlyphs(Edr_Doc *doc, Edr_Node *parent, const char16_t *text,
                         const char16_t *family, int32_t w, int32_t h)
{
    uint32_t n = 0;
    while (text && text[n] && text[n] != u'\r' && text[n] != u'\n')
        n++;
    if (!n || !w || !h || !doc || !doc->app)
        return Res_ok;
    FontCacheEntry *cache = nullptr;
    FontList *list = nullptr;
    int err = FontCache_get(doc->app, &cache, family && family[0] ? family : nullptr,
                            kTextShapeFontKey, &list);
    if (err || !list || !list->fontCount) {
        FontCache_free(&cache);
        return err == Res_noMemory ? err : Res_ok;
    }
    TextShapeGlyphs g{};
    Lock_acquire(&list->lock);
    err = textShapeMeasure(list, text, n, &g);
    int64_t advance = 0;
    for (uint32_t i = 0; i < n && !err; i++)
        advance += g.advances[i];
    int32_t ascent = list->fonts[0].ascent, descent = list->fonts[0].descent;
    int64_t height = int64_t(ascent) - descent;
    if (!err && advance > 0 && height > 0) {
        int64_t pen = 0;
        for (uint32_t i = 0; i < n && !err; i++) {
            err = textShapeGlyph(doc, parent, list, g, i, pen, advance, height, descent, w, h);
            pen += g.advances[i];
        }
    }
    Lock_release(&list->lock);
    textShapeGlyphsFree(&g);
    FontCache_free(&cache);
    return err;
}
