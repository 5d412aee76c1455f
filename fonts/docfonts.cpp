// Document fonts: the engine's fonts array, embedded TrueType programs and
// width-override faces.
#include "fonts/docfonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/container/array.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/vfs/bufstream.h"
#include "fonts/fontsupport.h"
#include "fonts/cmap.h"
#include "core/geom/matrix.h"
#include "fonts/fontmatch.h"
#include "fonts/catalogue.h"
#include "fonts/embeddedfont.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/fontmap.h"
#include "fonts/truetype.h"
#include "graphics/glyphpath.h"
#include "platform/vfs/vfs.h"

namespace {

const char marker[] = "vexlanEmbedded";

FontEngine *engineOf(EngineContext *context)
{
    return context ? FontEngine_of(context) : nullptr;
}

// The index of the last entry of fonts that holds face, or fonts->count
// when none does. A document unregisters its faces in the reverse order of
// their registration when it closes, so the search from the end finds each
// at once; from the start, closing a document of thousands of fonts cost
// the square of their number.
size_t lastIndexOf(const Array *fonts, const FontFace *face)
{
    for (size_t i = fonts->count; i > 0; i--)
        if (fonts->items[i - 1] == face)
            return i - 1;
    return fonts->count;
}

bool isRegistered(const FontEngine *fe, const FontFace *face)
{
    return fe->fonts && face->registrations > 0;
}

// Finishes the font and appends its face under the engine's lock; with
// once, a face the array holds already is not appended again.
int registerEmbedded(EngineContext *context, EmbeddedFont *font, bool once)
{
    FontEngine *fe = engineOf(context);
    if (!fe || !font)
        return Res_nullInput;
    Lock_acquire(&fe->lock);
    int r = EmbeddedFont_finish(font);
    if (r == Res_ok && once && isRegistered(fe, font->face)) {
        Lock_release(&fe->lock);
        return Res_ok;
    }
    if (r == Res_ok) {
        Font_faceRetain(font->face);
        r = FontEngine_addFont(fe, font->face);
        if (r != Res_ok)
            Font_faceRelease(font->face);
    }
    Lock_release(&fe->lock);
    return r;
}

} // namespace

int FontEngine_registerEmbedded(EngineContext *context, EmbeddedFont *font)
{
    return registerEmbedded(context, font, false);
}

int FontEngine_registerEmbeddedOnce(EngineContext *context, EmbeddedFont *font)
{
    return registerEmbedded(context, font, true);
}

namespace {

// The destroy operation of an embedded TrueType face: its pair table,
// then the file and tables.
void destroyEmbeddedTrueType(FontFace *face)
{
    Cmap_dropLoaded(face);
    TrueType_close(face);
}

// --------------------------------------------------------- width faces

WidthTable *widthTable(FontFace *face)
{
    return face && face->kind == FontFace_kindWidthOverride && face->close == WidthFace_release
               ? static_cast<WidthTable *>(face->closeArg)
               : nullptr;
}

WidthTable *ensureTable(FontFace *face)
{
    WidthTable *t = widthTable(face);
    if (t || !face || face->kind != FontFace_kindWidthOverride)
        return t;
    t = static_cast<WidthTable *>(Mem_calloc(1, sizeof(WidthTable)));
    if (!t)
        return nullptr;
    t->entries = static_cast<WidthEntry *>(Mem_malloc(WidthTable_start * sizeof(WidthEntry)));
    if (!t->entries) {
        Mem_free(t);
        return nullptr;
    }
    t->capacity = WidthTable_start;
    face->closeArg = t;
    face->close = WidthFace_release;
    return t;
}

// Whether a face is one of a document's own font programs.
bool isProgram(const FontFace *face)
{
    return face->kind == FontFace_kindEmbedded || face->kind == FontFace_kindEmbeddedTrueType;
}

// Metrics: each glyph id is a character code, looked up among the
// entries; absent codes measure with the default entry.
int widthMetrics(FontFace *face, const uint16_t *codes, uint32_t n, uint32_t runTag,
                 const uint8_t *tags, uint16_t *sideBearings, uint16_t *advances)
{
    const WidthTable *t = widthTable(face);
    for (uint32_t i = 0; i < n; i++) {
        if ((tags[i] & 7u) != (runTag & 7u))
            continue;
        if (!t) {
            sideBearings[i] = advances[i] = 0;
            continue;
        }
        int32_t at = Array_bsearchU16(t->entries, t->count, sizeof(WidthEntry), codes[i]);
        const WidthEntry &e = at >= 0 ? t->entries[at] : t->defaultEntry;
        sideBearings[i] = e.sideBearing;
        advances[i] = e.advance;
    }
    return Res_ok;
}

// The horizontal scale (16.16) that fits the glyph of the face drawing
// the code (the root face or a fallback) into the advance the document
// gives its code: below 65536 only where the drawing face's glyph is the
// wider, so that a wide substitute does not run its letters into each
// other; 65536 otherwise. Glyphs are never widened.
int32_t widthSqueeze(FontFace *face, FontFace *p, uint16_t code, uint16_t glyph)
{
    const WidthTable *t = widthTable(face);
    // A document's own program draws its glyphs at their own size: the
    // document's widths only move the pen.
    if (!t || !p || !p->advance || isProgram(p))
        return 65536;
    int32_t at = Array_bsearchU16(t->entries, t->count, sizeof(WidthEntry), code);
    uint32_t want = at >= 0 ? t->entries[at].advance : t->defaultEntry.advance;
    uint8_t tag = 0;
    uint16_t sideBearing = 0, own = 0;
    // Within a twentieth the glyph keeps its shape: substitutes made to
    // the same metrics differ by rounding only.
    if (want == 0 || p->advance(p, &glyph, 1, 0, &tag, &sideBearing, &own) != Res_ok ||
        uint64_t(own) * 20 <= uint64_t(want) * 21)
        return 65536;
    return int32_t(int64_t(want) * 65536 / own);
}

// A byte-coded outline scaled by xScale and yScale (16.16): every point is
// taken absolutely, scaled and written again as deltas, so that rounding
// does not add up along the outline. *out stays null for an outline with
// a reset code, which only composites carry: it is drawn as it is.
int squeezeCodes(const GlyphPath *own, int32_t xScale, int32_t yScale, GlyphPath **out)
{
    *out = nullptr;
    GlyphPath *narrow = nullptr;
    int r = GlyphPath_create(&narrow, GlyphPath_kindCodes);
    const uint8_t *p = own->bytes, *limit = own->bytes + own->lastStart + own->lastSize;
    int32_t x = 0, written = 0, y = 0, writtenY = 0;
    bool reset = false;
    while (r == Res_ok && p < limit && !reset) {
        uint8_t code = p[0], op = code & 15;
        const uint8_t *next = GlyphPath_nextOp(p);
        if (next == p || next > limit || op == GlyphCode_end)
            break;
        bool wide = code & GlyphCode_wide;
        auto value = [&](uint32_t k) {
            return wide ? int32_t(int16_t(uint16_t(p[1 + 2 * k] | p[2 + 2 * k] << 8)))
                        : int32_t(int8_t(p[1 + k]));
        };
        // The written deltas to the point whose x is value k and y value
        // k + 1.
        auto dx = [&](uint32_t k) {
            x += value(k);
            int32_t to = int32_t(int64_t(x) * xScale / 65536);
            int32_t d = to - written;
            written = to;
            return d;
        };
        auto dy = [&](uint32_t k) {
            y += value(k + 1);
            int32_t to = int32_t(int64_t(y) * yScale / 65536);
            int32_t d = to - writtenY;
            writtenY = to;
            return d;
        };
        switch (op) {
        case GlyphCode_moveTo: {
            int32_t d = dx(0), e = dy(0);
            r = GlyphPath_moveTo(narrow, d, e);
            break;
        }
        case GlyphCode_lineTo: {
            int32_t d = dx(0), e = dy(0);
            r = GlyphPath_lineTo(narrow, d, e);
            break;
        }
        case GlyphCode_curveTo: {
            int32_t firstDx = dx(0), firstDy = dy(0), secondDx = dx(2), secondDy = dy(2),
                    thirdDx = dx(4), thirdDy = dy(4);
            r = GlyphPath_curveTo(narrow, firstDx, firstDy, secondDx, secondDy, thirdDx, thirdDy);
            break;
        }
        case GlyphCode_close: r = GlyphPath_close(narrow); break;
        case GlyphCode_header:
            r = GlyphPath_setHeader(narrow, int16_t(value(0)), int16_t(value(1)), int16_t(value(2)),
                                    int16_t(value(3)));
            break;
        case GlyphCode_reset: reset = true; break;
        default: break;
        }
        p = next;
    }
    if (r == Res_ok && !reset)
        r = GlyphPath_end(narrow);
    if (r != Res_ok || reset) {
        GlyphPath_destroy(narrow);
        return r;
    }
    *out = narrow;
    return Res_ok;
}

// The outline own (taken over) scaled by xScale and yScale (16.16): point
// and byte-coded outlines; others only as they are, and not at all when
// their size would change. *out null on failure.
int scaleOutline(GlyphPath *own, int32_t xScale, int32_t yScale, GlyphPath **out)
{
    *out = nullptr;
    if ((xScale == 65536 && yScale == 65536) || !own->bytes) {
        *out = own;
        return Res_ok;
    }
    GlyphPath *narrow = nullptr;
    int r = Res_ok;
    if (own->kind == GlyphPath_kindCodes) {
        r = squeezeCodes(own, xScale, yScale, &narrow);
        if (r == Res_ok && !narrow) {
            *out = own;
            return Res_ok;
        }
    } else if (own->kind == GlyphPath_kindPoints) {
        r = GlyphPath_create(&narrow, GlyphPath_kindPoints);
        if (r == Res_ok)
            r = GlyphPath_appendComponent(narrow, own, xScale, 0, 0, yScale, 0);
    } else if (yScale == 65536) {
        *out = own;
        return Res_ok;
    } else {
        r = GlyphPath_create(&narrow, GlyphPath_kindCodes);
    }
    GlyphPath_destroy(own);
    if (r != Res_ok) {
        GlyphPath_destroy(narrow);
        return r;
    }
    *out = narrow;
    return Res_ok;
}

// A code the substitute root lacks: the glyph of the first fallback face
// that maps it, scaled from the fallback's units per em to the root's and
// narrowed to the document's advance (code's); an empty outline when no
// fallback maps drawn, the code whose glyph code shows.
int fallbackOutline(FontFace *face, uint16_t code, uint16_t drawn, GlyphPath **out)
{
    const WidthTable *t = widthTable(face);
    const uint32_t em = face->parent->unitsPerEm;
    for (uint32_t i = 0; t && em && i < t->fallbackCount; i++) {
        FontFace *f = t->fallbacks[i];
        if (!f->map || !f->outline || !f->unitsPerEm)
            continue;
        uint16_t glyph = 0;
        uint8_t tag = 0;
        uint32_t remaining = 1;
        // A fallback whose map cannot be read draws nothing.
        if (f->map(f, &drawn, 1, 0, &glyph, &tag, &remaining) != Res_ok || !glyph)
            continue;
        GlyphPath *own = nullptr;
        int r = f->outline(f, glyph, &own);
        if (r != Res_ok || !own)
            return r != Res_ok ? r : GlyphPath_create(out, GlyphPath_kindCodes);
        const int64_t scale = int64_t(em) * 65536 / f->unitsPerEm;
        const int64_t xScale = scale * widthSqueeze(face, f, code, glyph) / 65536;
        return scaleOutline(own, int32_t(xScale), int32_t(scale), out);
    }
    return GlyphPath_create(out, GlyphPath_kindCodes);
}

// Outline of a width face's glyph (a character code): the root face's
// outline of the glyph its map gives for the code, narrowed to the
// document's advance where it is wider (point and byte-coded outlines;
// others as they are). A code a substitute root does not map comes from
// the face's fallbacks.
int widthOutline(FontFace *face, uint16_t code, GlyphPath **out)
{
    *out = nullptr;
    FontFace *p = face->parent;
    if (p && p->map && p->outline) {
        uint16_t glyph = 0;
        uint8_t tag = 0;
        uint32_t remaining = 1;
        uint16_t drawn = code;
        if (const WidthTable *t = widthTable(face))
            for (uint32_t i = 0; i < t->aliasCount; i++)
                if (t->aliases[i].code == code)
                    drawn = t->aliases[i].drawn;
        int r = p->map(p, &drawn, 1, 0, &glyph, &tag, &remaining);
        if (r != Res_ok)
            return r;
        // A document's own program draws its glyph 0 for a code it does
        // not map, as it does without the width face; a substitute hands
        // the code to the fallbacks.
        if (!glyph && !isProgram(p))
            return fallbackOutline(face, code, drawn, out);
        GlyphPath *own = nullptr;
        r = p->outline(p, glyph, &own);
        if (r != Res_ok || !own) {
            *out = own;
            return r;
        }
        int32_t squeeze = own->kind == GlyphPath_kindPoints || own->kind == GlyphPath_kindCodes
                              ? widthSqueeze(face, p, code, glyph)
                              : 65536;
        return scaleOutline(own, squeeze, 65536, out);
    }
    return GlyphPath_create(out, GlyphPath_kindCodes);
}

} // namespace

int FontEngine_addFont(FontEngine *engine, FontFace *face)
{
    if (!engine->fonts && Array_create(&engine->fonts) != Res_ok)
        return Res_noMemory;
    if (Array_append(engine->fonts, face) != Res_ok)
        return Res_noMemory;
    face->registrations++;
    return Res_ok;
}

void Font_unregister(EngineContext *context, FontFace *face)
{
    FontEngine *fe = engineOf(context);
    if (!face || !fe)
        return;
    Lock_acquire(&fe->lock);
    // A face not in the list was never registered: nothing to release. The
    // others keep their order.
    Array *fonts = fe->fonts;
    size_t i = fonts && face->registrations ? lastIndexOf(fonts, face) : 0;
    if (fonts && face->registrations && i < fonts->count) {
        memmove(fonts->items + i, fonts->items + i + 1, (fonts->count - i - 1) * sizeof(void *));
        fonts->count--;
        face->registrations--;
        Font_faceRelease(face);
        fe->match.embeddedRemovals++; // the matcher's index of the list is out of date
    }
    Lock_release(&fe->lock);
}

int EmbeddedTrueType_open(EngineContext *context, uint8_t *data, size_t length,
                          uint32_t preferredRank, uint32_t flags, FontFace **out)
{
    *out = nullptr;
    if (!context || !data || length > UINT32_MAX)
        return Res_nullInput;
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    int r =
        Vfs_openMemory(context, data, length, 0, Vfs_modeRead | Vfs_modeSeekable, &h, &accepted);
    if (r != Res_ok)
        return r;
    FontFace *face = nullptr;
    if (Font_faceCreate(context, FontFace_kindEmbeddedTrueType, 0, nullptr, &face) != Res_ok) {
        // The stream was only read or probed: a failed close loses nothing.
        (void)Vfs_close(h);
        return Res_noMemory;
    }
    r = BufStream_open(context, nullptr, h, uint32_t(length), BufStream_bigEndian, &face->reader);
    if (r != Res_ok) {
        // The stream was only read or probed: a failed close loses nothing.
        (void)Vfs_close(h);
        Font_faceRelease(face);
        return r;
    }
    face->destroy = destroyEmbeddedTrueType;
    if (flags & DocFonts_flagCodes)
        face->flags |= FontFace_drawsCodes;
    // A collection's first face serves: its tables' offsets count from the
    // start of the data, as a lone face's do.
    uint32_t faces[FontCollection_maxFaces], faceCount = 0;
    uint32_t dirOffset = 0;
    if (length >= 12 && memcmp(data, "ttcf", 4) == 0 &&
        FontCollection_readHeader(data, length, faces, &faceCount) == Res_ok)
        dirOffset = faces[0];
    r = TrueType_open(face, dirOffset, preferredRank);
    if (r == Res_ok) {
        face->tables->fontData = data;
        if (face->tables->tables[FontTable_cmap].length == 0)
            face->map = Cmap_identityMap;
        else if (face->mapRank == DocFonts_symbolRank || (flags & DocFonts_flagSymbol))
            r = Cmap_buildSymbolPairs(face);
    }
    char name[DocFonts_nameLength];
    snprintf(name, sizeof name, "%s:TrueType:%u", marker, FontEngine_nextFaceSerial(context));
    if (r == Res_ok)
        r = Font_faceSetName(name, face);
    if (r != Res_ok) {
        // The data stay the caller's.
        if (face->tables)
            face->tables->fontData = nullptr;
        if (!face->tables) {
            face->destroy = nullptr;
            BufStream_close(face->reader);
            face->reader = nullptr;
        }
        Font_faceRelease(face);
        return r;
    }
    Font_faceFillDefaults(face);
    *out = face;
    return Res_ok;
}

int FontEngine_openEmbeddedTrueType(EngineContext *context, uint8_t *data, size_t length,
                                    FontFace **out, uint32_t preferredRank, uint32_t flags)
{
    *out = nullptr;
    FontEngine *fe = engineOf(context);
    if (!fe)
        return Res_nullInput;
    FontFace *face = nullptr;
    int r = EmbeddedTrueType_open(context, data, length, preferredRank, flags, &face);
    if (r != Res_ok)
        return r;
    Lock_acquire(&fe->lock);
    Font_faceRetain(face);
    r = FontEngine_addFont(fe, face);
    if (r != Res_ok)
        Font_faceRelease(face);
    Lock_release(&fe->lock);
    if (r != Res_ok) {
        // The data stay the caller's: the face lets go of them first.
        face->tables->fontData = nullptr;
        Font_faceRelease(face);
        return r;
    }
    *out = face;
    return Res_ok;
}

int Font_setCodeHook(EngineContext *, FontFace *face, void *table, FontCodeHookFn hook,
                     FontCodeHookReleaseFn release)
{
    if (!face) {
        if (release)
            release(table);
        return Res_nullInput;
    }
    FontCodeHook *h = face->codeHook;
    if (!h) {
        h = static_cast<FontCodeHook *>(Mem_calloc(1, sizeof(FontCodeHook)));
        if (!h) {
            if (release)
                release(table);
            return Res_noMemory;
        }
        face->codeHook = h;
    } else if (h->release) {
        h->release(h->table);
    }
    h->table = table;
    h->hook = hook;
    h->release = release;
    return Res_ok;
}

uint32_t Font_glyphCount(const FontFace *face)
{
    return face ? face->glyphCount : 0;
}

int32_t Font_codePairCount(const FontFace *face)
{
    if (!face || !face->mapData)
        return -1;
    const FontMapData *m = static_cast<const FontMapData *>(face->mapData);
    if (m->format != CmapFormat_pairsNumber || !m->data)
        return -1;
    return int32_t(Cmap_pairCount(m->data));
}

uint16_t Font_codePairCode(const FontFace *face, uint32_t i)
{
    if (Font_codePairCount(face) <= int32_t(i))
        return 0;
    return Cmap_pairCode(static_cast<const FontMapData *>(face->mapData)->data, i);
}

int WidthFace_create(FontFace *parent, FontFace **out)
{
    *out = nullptr;
    FontFace *root = parent;
    while (root && root->parent)
        root = root->parent;
    FontFace *face = nullptr;
    if (Font_faceCreate(root ? root->source : nullptr, FontFace_kindWidthOverride, 0, root,
                        &face) != Res_ok)
        return Res_noMemory;
    face->advance = widthMetrics;
    face->map = Cmap_identityMap;
    // Over a face that draws a document's own codes the runs still hold
    // those codes.
    face->flags |= root ? root->flags & FontFace_drawsCodes : 0;
    face->outline = widthOutline;
    // Kerning and the substitution slots keep the face's defaults.
    Font_faceFillDefaults(face);
    *out = face;
    return Res_ok;
}

int FontEngine_createWidthFace(EngineContext *context, const char *const *names, uint32_t count,
                               uint32_t flags, FontFace **out)
{
    *out = nullptr;
    FontEngine *fe = engineOf(context);
    if (!fe)
        return Res_nullInput;
    if (!names || count == 0 || FontCatalogue_isEmpty(fe->catalogue) != Res_ok)
        return Res_notFound;
    Lock_acquire(&fe->lock);
    // The document faces, which "vexlanEmbedded" names find.
    fe->match.embedded =
        fe->fonts ? reinterpret_cast<FontFace *const *>(fe->fonts->items) : nullptr;
    fe->match.embeddedCount = fe->fonts ? uint32_t(fe->fonts->count) : 0;
    FontFace *candidates[FontMatch_maxCandidates];
    uint32_t n = 0;
    FontFace *extra = nullptr;
    Matrix unused = *Matrix_identity();
    int rc = Css_fontMatchFamilies(context, &fe->match, names, count, flags, candidates, &n,
                                   &unused, &extra);
    if (rc == Res_ok) {
        // The new face holds its own reference on the root, which outlives
        // the candidates released below.
        rc = n ? WidthFace_create(candidates[0], out) : Res_notFound;
        Css_fontListRelease(&fe->match, candidates, n, extra);
    }
    Lock_release(&fe->lock);
    return rc;
}

namespace {

// The lock of the font engine a face was made for, taken while its width
// table changes: a finished face is measured by other tasks.
Lock *widthLock(FontFace *face)
{
    FontEngine *fe = face ? engineOf(face->source) : nullptr;
    if (!fe)
        return nullptr;
    Lock_acquire(&fe->lock);
    return &fe->lock;
}

void widthUnlock(Lock *lock)
{
    if (lock)
        Lock_release(lock);
}

int appendWidths(FontFace *face, const WidthEntry *entries, uint32_t n)
{
    WidthTable *t = ensureTable(face);
    if (!t)
        return Res_noMemory;
    for (uint32_t i = 0; i < n; i++) {
        if (entries[i].advance == 0)
            continue;
        if (t->count == t->capacity) {
            uint32_t cap = t->capacity ? t->capacity * 2 : WidthTable_start;
            WidthEntry *e = static_cast<WidthEntry *>(
                Mem_realloc(t->entries, size_t(cap) * sizeof(WidthEntry)));
            if (!e)
                return Res_noMemory;
            t->entries = e;
            t->capacity = cap;
        }
        t->entries[t->count++] = entries[i];
    }
    return Res_ok;
}

} // namespace

int WidthFace_setDefault(FontFace *face, WidthEntry entry)
{
    Lock *lock = widthLock(face);
    WidthTable *t = ensureTable(face);
    if (t)
        t->defaultEntry = entry;
    widthUnlock(lock);
    return t ? Res_ok : Res_noMemory;
}

int WidthFace_addFallback(FontFace *face, FontFace *fallback)
{
    if (!face || face->kind != FontFace_kindWidthOverride || !fallback)
        return Res_nullInput;
    if (fallback == face->parent || isProgram(fallback) || (fallback->flags & FontFace_drawsCodes))
        return Res_ok;
    Lock *lock = widthLock(face);
    WidthTable *t = ensureTable(face);
    bool known = false;
    for (uint32_t i = 0; t && i < t->fallbackCount; i++)
        known = known || t->fallbacks[i] == fallback;
    if (t && !known && t->fallbackCount < WidthTable_maxFallbacks) {
        Font_faceRetain(fallback);
        t->fallbacks[t->fallbackCount++] = fallback;
    }
    widthUnlock(lock);
    return t ? Res_ok : Res_noMemory;
}

int WidthFace_addWidths(FontFace *face, const WidthEntry *entries, uint32_t n)
{
    bool any = false;
    for (uint32_t i = 0; i < n && !any; i++)
        any = entries[i].advance != 0;
    if (!any)
        return Res_ok;
    Lock *lock = widthLock(face);
    int r = appendWidths(face, entries, n);
    widthUnlock(lock);
    return r;
}

int WidthFace_addAliases(FontFace *face, const WidthAlias *aliases, uint32_t n)
{
    if (!face || face->kind != FontFace_kindWidthOverride)
        return Res_nullInput;
    if (!n)
        return Res_ok;
    Lock *lock = widthLock(face);
    WidthTable *t = ensureTable(face);
    WidthAlias *a = t ? static_cast<WidthAlias *>(Mem_realloc(
                            t->aliases, (size_t(t->aliasCount) + n) * sizeof(WidthAlias)))
                      : nullptr;
    if (a) {
        std::memcpy(a + t->aliasCount, aliases, n * sizeof(WidthAlias));
        t->aliases = a;
        t->aliasCount += n;
    }
    widthUnlock(lock);
    return a ? Res_ok : Res_noMemory;
}

uint16_t WidthFace_fromThousandths(int32_t v)
{
    // An advance is a 16-bit field: a glyph wider than four ems measures
    // as wide as the field allows (not its width less four ems), and a
    // negative width as nothing.
    int64_t units = int64_t(v) * 16384 / 1000;
    return uint16_t(units < 0 ? 0 : units > 0xFFFF ? 0xFFFF : units);
}

int FontEngine_finishWidthFace(EngineContext *context, FontFace *face)
{
    FontEngine *fe = engineOf(context);
    if (!fe || !face)
        return Res_nullInput;
    Lock_acquire(&fe->lock);
    int r = Res_ok;
    const char *old = face->name ? face->name : "";
    if (!strchr(old, ':')) {
        char name[DocFonts_nameLength];
        int n = snprintf(name, sizeof name, "%s:Alter:%u%s", marker, ++fe->faceSerial,
                         old[0] ? "" : ":");
        if (n >= 0 && size_t(n) < sizeof name)
            snprintf(name + n, sizeof name - size_t(n), "%s", old);
        r = Font_faceSetName(name, face);
    }
    WidthTable *t = widthTable(face);
    if (r == Res_ok && t) {
        std::sort(t->entries, t->entries + t->count,
                  [](const WidthEntry &a, const WidthEntry &b) { return a.code < b.code; });
        if (t->count < t->capacity) {
            WidthEntry *e = static_cast<WidthEntry *>(
                Mem_realloc(t->entries, std::max<size_t>(t->count, 1) * sizeof(WidthEntry)));
            if (e) {
                t->entries = e;
                t->capacity = t->count;
            }
        }
    }
    if (r == Res_ok && !isRegistered(fe, face)) {
        Font_faceRetain(face);
        r = FontEngine_addFont(fe, face);
        if (r != Res_ok)
            Font_faceRelease(face);
    }
    Lock_release(&fe->lock);
    return r;
}

void WidthFace_release(void *table)
{
    WidthTable *t = static_cast<WidthTable *>(table);
    if (!t)
        return;
    for (uint32_t i = 0; i < t->fallbackCount; i++)
        Font_faceRelease(t->fallbacks[i]);
    Mem_free(t->aliases);
    Mem_free(t->entries);
    Mem_free(t);
}
