// Font lists: the faces the family matcher chooses for a
// list of family names, held as shared font instances, with the operations
// through which text runs map, measure and draw with them; and the box
// font that a list falls back on when the engine has no installed faces.
#include "fonts/fontlist.h"

#include <cstring>

#include "graphics/glyphcache.h"
#include "core/container/array.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontsupport.h"
#include "fonts/base14.h"
#include "fonts/catalogue.h"
#include "fonts/fontengine.h"
#include "fonts/synthesis.h"
#include "graphics/glyphpath.h"
#include "fonts/textrun.h"

namespace {

// The list record: the text runs' view first.
struct EngineList {
    // Must stay the first member: recordOf and Font_listHandles turn a FontList pointer back into
    // its EngineList by a plain cast, which works only because the view sits at offset 0.
    FontList list;
    // Font_listRelease picks its release path by this field, and Font_listHandles reports no
    // handles when it is null.
    EngineContext *context; // null: the box font's list
    // Only the first instanceCount entries are valid. releaseHandles gives them back in reverse
    // order.
    FontInstance *handles[FontList_maxFonts];
    uint32_t instanceCount;
    FontFace *extra; // the width-override face of the match (one reference; may be null)
    FontListOwner owner;
    FontCaches caches;      // the box font's own caches (engine lists use the engine's)
    SubstTransformer subst; // the engine's substitution table as the runs' transformer
};

// Valid only for lists made by boxList or Font_listCreate, since both embed the FontList at the
// start of an EngineList.
EngineList *recordOf(FontList *list)
{
    return reinterpret_cast<EngineList *>(list);
}

const char captionFamily[] = "verdana";
// 0x80000 is 8.0 in 16.16 fixed point.
const int32_t captionSize = 0x80000; // 8 points

// ------------------------------------------------------------ the box font

// Every printable character is the missing-glyph box (glyph 1), spaces a
// glyph without outline (glyph 2), one advance for all.
int boxMap(FontList *, uint32_t font, const char16_t *chars, uint32_t n, uint16_t *glyphs,
           uint8_t *fonts, uint32_t *unmapped)
{
    // Stops early once *unmapped reaches 0. Positions already mapped by an earlier font and
    // control characters below 32 are left as they are. For example, "A B" with *unmapped 3 maps
    // to glyphs 1, 2, 1 and leaves *unmapped at 0.
    for (uint32_t i = 0; i < n && *unmapped; i++) {
        if (glyphs[i] != 0 || chars[i] < 32)
            continue;
        // Both the space (32) and the no-break space (160) get the blank glyph 2.
        glyphs[i] = chars[i] == 32 || chars[i] == 160 ? 2 : 1;
        // Writes the whole byte, so any upper bits already in fonts[i] are replaced by the font
        // index.
        fonts[i] = uint8_t(font);
        --*unmapped;
    }
    return Res_ok;
}

int boxMetrics(FontList *, uint32_t font, const uint16_t *, uint32_t n, const uint8_t *fonts,
               uint16_t *first, uint16_t *advances)
{
    // Only positions whose low 3 bits name this font are filled; the rest belong to other fonts of
    // the list.
    for (uint32_t i = 0; i < n; i++)
        if ((fonts[i] & 7) == font) {
            first[i] = 0;
            advances[i] = BoxFont_advance;
        }
    return Res_ok;
}

int boxOutline(FontList *, uint32_t, uint16_t glyph, GlyphPath **out)
{
    // Every glyph other than the box, such as the blank glyph 2, gets an empty path.
    if (glyph != 1)
        return GlyphPath_create(out, GlyphPath_kindCodes);
    *out = GlyphPath_missingGlyph(16384);
    // A null box path is reported as an allocation failure.
    return *out ? Res_ok : Res_noMemory;
}

// The box font fills only the map, metrics and outline slots; with no kerning slot, its advances
// stay as boxMetrics set them.
constexpr TextFontOps boxOps = {boxMap, nullptr, nullptr, boxMetrics, nullptr, boxOutline};

int boxList(const Matrix *matrix, FontList **out)
{
    EngineList *b = static_cast<EngineList *>(Mem_calloc(1, sizeof(EngineList)));
    if (!b)
        return Res_noMemory;
    b->list.refs = 1;
    // On failure the context is still null (calloc), so Font_listRelease takes its box path: refs
    // drops from 1 to 0 and the record is freed.
    if (LruCache_resize(64, &b->caches.paths) != Res_ok ||
        LruArena_resize(64, &b->caches.masks) != Res_ok) {
        Font_listRelease(&b->list);
        return Res_noMemory;
    }
    FontList *l = &b->list;
    // 0x10000 is a scale of 1.0 in 16.16.
    l->hScale = l->vScale = 0x10000;
    l->baseMatrix = matrix ? *matrix : *Matrix_identity();
    l->averageAdvance = BoxFont_advance;
    l->fontCount = 1;
    // The last scale word turns font units into 1/16384 em in 16.16. For example, 2048 units per
    // em would give 16384 / 2048 = 8, so 0x80000.
    l->fonts[0] = TextFont{&boxOps,
                           nullptr,
                           reinterpret_cast<uintptr_t>(b),
                           0,
                           BoxFont_ascent,
                           BoxFont_descent,
                           BoxFont_upperDecoration,
                           BoxFont_underlinePosition,
                           BoxFont_thickness,
                           (16384 / BoxFont_unitsPerEm) << 16,
                           1};
    // The owner and caches live inside the record itself and are freed with it.
    l->owner = &b->owner;
    l->caches = &b->caches;
    *out = l;
    return Res_ok;
}

// ----------------------------------------------------- faces of instances

FontFace *faceOf(FontList *list, uint32_t font)
{
    // Valid only for engine lists, whose fonts[].font slot holds a FontInstance set by textFontOf.
    return static_cast<FontInstance *>(list->fonts[font].font)->face;
}

int faceMap(FontList *list, uint32_t font, const char16_t *chars, uint32_t n, uint16_t *glyphs,
            uint8_t *fonts, uint32_t *unmapped)
{
    FontFace *face = faceOf(list, font);
    // A face without a map maps nothing, which leaves *unmapped for the list's later fonts.
    if (!face->map)
        return Res_ok;
    // The list index serves as the source tag, so mapped positions carry the font's position in
    // the list in their low 3 bits.
    return face->map(face, reinterpret_cast<const uint16_t *>(chars), n, font, glyphs, fonts,
                     unmapped);
}

int faceMetrics(FontList *list, uint32_t font, const uint16_t *glyphs, uint32_t n,
                const uint8_t *fonts, uint16_t *first, uint16_t *advances)
{
    FontFace *face = faceOf(list, font);
    // A face without an advance operation measures its positions as zero.
    if (!face->advance) {
        for (uint32_t i = 0; i < n; i++)
            if ((fonts[i] & 7) == font)
                first[i] = advances[i] = 0;
        return Res_ok;
    }
    return face->advance(face, glyphs, n, font, fonts, first, advances);
}

int faceKerning(FontList *list, uint32_t font, const uint16_t *glyphs, uint32_t n,
                const uint8_t *fonts, uint16_t *advances)
{
    FontFace *face = faceOf(list, font);
    // Without kerning the advances are left untouched.
    return face->kerning ? face->kerning(face, glyphs, n, font, fonts, advances) : Res_ok;
}

int faceOutline(FontList *list, uint32_t font, uint16_t glyph, GlyphPath **out)
{
    FontFace *face = faceOf(list, font);
    if (!face->outline)
        return GlyphPath_create(out, GlyphPath_kindCodes);
    return face->outline(face, glyph, out);
}

constexpr TextFontOps faceOps = {faceMap, nullptr, nullptr, faceMetrics, faceKerning, faceOutline};

int32_t metricOr(int32_t value, int32_t fallback)
{
    // FontFace_unset marks a metric the face never learned.
    return value == FontFace_unset ? fallback : value;
}

TextFont textFontOf(FontInstance *handle)
{
    FontFace *face = handle->face;
    // A zero unitsPerEm falls back to 16384, which makes the scale exactly 1 << 16 and avoids
    // dividing by zero.
    uint32_t em = face->unitsPerEm ? face->unitsPerEm : 16384;
    // A width face over a document's own program draws that program's
    // glyphs: its spaces are drawn and no transformer runs, as for the
    // program itself.
    uint32_t kind = face->kind;
    // For such a face the parent's kind decides how the runs treat it.
    if (kind == FontFace_kindWidthOverride && face->parent &&
        (face->parent->kind == FontFace_kindEmbedded ||
         face->parent->kind == FontFace_kindEmbeddedTrueType))
        kind = face->parent->kind;
    return TextFont{&faceOps,
                    handle,
                    reinterpret_cast<uintptr_t>(handle),
                    kind,
                    metricOr(face->metrics[3], 14600),
                    metricOr(face->metrics[4], -3536),
                    metricOr(face->metrics[2], 14600),
                    metricOr(face->metrics[0], -1784),
                    metricOr(face->metrics[1], 800),
                    int32_t((uint64_t(16384) << 16) / em),
                    1};
}

// ------------------------------------------------- the matcher's services

FontEngine *engineOf(FontMatchContext *context)
{
    // FontList_initMatching sets the owner to the engine.
    return static_cast<FontEngine *>(context->owner);
}

// Mirrors the catalogue's arrays into the context; without a catalogue, both arrays read as empty.
void refreshKnown(FontMatchContext *context)
{
    FontCatalogue *c = engineOf(context)->catalogue;
    context->known = c ? c->faces : nullptr;
    context->knownCount = c ? c->faceCount : 0;
    context->aliases = c ? c->defaults : nullptr;
    context->aliasCount = c ? c->defaultCount : 0;
}

int prepareKnown(FontMatchContext *context)
{
    refreshKnown(context);
    context->knownReady = 1; // the language defaults below search the known faces
    return Css_fontLanguageDefaults(context);
}

int registerCopy(FontMatchContext *context, FontFace *copy)
{
    FontCatalogue *c = engineOf(context)->catalogue;
    if (!c)
        return Res_nullInput;
    // The known arrays are refreshed even after a failed add, so the context never keeps an
    // outdated view; the add's result is still returned.
    int rc = FontCatalogue_addFace(c, nullptr, copy);
    refreshKnown(context);
    return rc;
}

int derive(FontMatchContext *context, const char *name, FontFace *candidate, FontFace **out)
{
    *out = nullptr;
    FontEngine *fe = engineOf(context);
    // Only a base-14 name with engine metrics gets a derived face. Otherwise *out stays null and
    // the candidate itself is used.
    if (!fe->metrics || !candidate || Base14_indexOf(name) < 0)
        return Res_ok;
    Base14Slot *slot = nullptr;
    int rc = Base14_open(candidate->source, fe->metrics, name, &slot);
    if (rc != Res_ok || !slot || !slot->metrics)
        return rc == Res_noMemory ? rc : Res_ok; // a damaged file: the real face measures
    // The synthesis face draws the candidate's glyphs and measures with the slot's standard
    // metrics.
    return SynthesisFace_create(candidate, slot, out);
}

void releaseCandidate(FontMatchContext *, FontFace *face)
{
    Font_faceRelease(face);
}

constexpr FontMatchOps matchOps = {prepareKnown, registerCopy, derive, releaseCandidate};

// Releases the list's instances in reverse order (the engine's lock held).
void releaseHandles(FontEngine *fe, EngineList *e)
{
    // Decrementing before each release keeps instanceCount equal to the number of handles still
    // held.
    while (e->instanceCount)
        FontEngine_instanceRelease(fe, e->handles[--e->instanceCount]);
}

} // namespace

// Must run before Font_listCreate passes fe->match to the matcher.
void FontList_initMatching(FontEngine *fe)
{
    fe->match.ops = &matchOps;
    fe->match.owner = fe;
    fe->match.knownReady = 0;
}

int Font_listCreate(EngineInstance *instance, const char *const *families, uint32_t count,
                    uint32_t flags, const Matrix *matrix, FontList **out)
{
    if (!out)
        return Res_nullInput;
    *out = nullptr;
    EngineContext *context = instance ? instance->context : nullptr;
    FontEngine *fe = context ? FontEngine_of(context) : nullptr;
    // Without an engine, or whenever the catalogue check does not answer Res_ok, the list falls
    // back to the box font.
    if (!fe || FontCatalogue_isEmpty(fe->catalogue) != Res_ok)
        return boxList(matrix, out);
    // The engine lock covers matching and instance creation, and every exit below releases it.
    Lock_acquire(&fe->lock);
    Matrix m = matrix ? *matrix : *Matrix_identity();
    FontFace *candidates[FontMatch_maxCandidates];
    uint32_t n = 0;
    FontFace *extra = nullptr;
    // The document faces, which "vexlanEmbedded" names find.
    fe->match.embedded =
        fe->fonts ? reinterpret_cast<FontFace *const *>(fe->fonts->items) : nullptr;
    fe->match.embeddedCount = fe->fonts ? uint32_t(fe->fonts->count) : 0;
    // A null families array is passed with a count of 0.
    int rc = Css_fontMatchFamilies(context, &fe->match, families, families ? count : 0, flags,
                                   candidates, &n, &m, &extra);
    if (rc != Res_ok) {
        Lock_release(&fe->lock);
        return rc;
    }
    // The record is allocated only when the match found something; zero candidates give
    // Res_notFound.
    EngineList *e = n ? static_cast<EngineList *>(Mem_calloc(1, sizeof(EngineList))) : nullptr;
    rc = n == 0 ? Res_notFound : e ? Res_ok : Res_noMemory;
    // The loop stops at the first failure. instanceCount counts only the successes, so the cleanup
    // below releases exactly those.
    for (uint32_t i = 0; i < n && rc == Res_ok; i++) {
        // A width-override face found by name measures with its widths and
        // draws its parent's glyphs: it takes its parent's place.
        FontFace *face = candidates[i];
        // For example, with candidates [A, B] and an override face whose parent is B, the handles
        // become A and the override face.
        if (extra && extra->kind == FontFace_kindWidthOverride && extra->parent == face)
            face = extra;
        rc = FontEngine_instanceGet(fe, face, &e->handles[i]);
        if (rc == Res_ok)
            e->instanceCount++;
    }
    // The spaces face closes every list that has room for it.
    bool hasSpaces = false;
    // All candidates are scanned, so a spaces face the matcher already chose is not added twice.
    for (uint32_t i = 0; i < n; i++)
        hasSpaces = hasSpaces || candidates[i] == fe->spacesFont;
    if (rc == Res_ok && fe->spacesFont && !hasSpaces && e->instanceCount < FontList_maxFonts) {
        rc = FontEngine_instanceGet(fe, fe->spacesFont, &e->handles[e->instanceCount]);
        if (rc == Res_ok)
            e->instanceCount++;
    }
    // The list takes its own reference before the candidates and extra are handed back to
    // Css_fontListRelease.
    if (rc == Res_ok && extra) {
        Font_faceRetain(extra);
        e->extra = extra;
    }
    Css_fontListRelease(&fe->match, candidates, n, extra);
    if (rc == Res_ok)
        rc = Lock_init(context, &e->list.lock);
    // e is null here when no candidate was found or the allocation failed.
    if (rc != Res_ok) {
        if (e) {
            releaseHandles(fe, e);
            Font_faceRelease(e->extra);
            Mem_free(e);
        }
        Lock_release(&fe->lock);
        return rc;
    }
    e->context = context;
    FontList *l = &e->list;
    l->hScale = l->vScale = 0x10000;
    l->baseMatrix = m;
    l->fontCount = e->instanceCount;
    for (uint32_t i = 0; i < e->instanceCount; i++)
        l->fonts[i] = textFontOf(e->handles[i]);
    // handles[0] exists because every path with n == 0 or a failed instance has already returned.
    FontFace *first = e->handles[0]->face;
    // The average advance is scaled to 1/16384 em: 904 units in a 2048-unit em give 904 * 16384 /
    // 2048 = 7232. It is 0 when the width or the em is unknown.
    l->averageAdvance = first->unitsPerEm && first->avgCharWidth > 0
                            ? int32_t(int64_t(first->avgCharWidth) * 16384 / first->unitsPerEm)
                            : 0;
    // The transformer is prepared either way but is installed only when the engine has character
    // filters.
    SubstTable_initTransformer(&e->subst, fe->charFilters);
    if (fe->charFilters)
        l->transformer = &e->subst.base;
    l->owner = &e->owner;
    // Engine lists share the engine's caches, unlike the box list.
    l->caches = &fe->listCaches;
    l->refs = 1;
    Lock_release(&fe->lock);
    *out = l;
    return Res_ok;
}

void Font_listRetain(EngineInstance *, FontList **out, FontList *list)
{
    if (out)
        *out = list;
    if (!list)
        return;
    EngineList *e = recordOf(list);
    // A box list has no engine lock, so its count changes without one.
    FontEngine *fe = e->context ? FontEngine_of(e->context) : nullptr;
    if (fe)
        Lock_acquire(&fe->lock);
    list->refs++;
    if (fe)
        Lock_release(&fe->lock);
}

void Font_listRelease(FontList *list)
{
    if (!list)
        return;
    EngineList *e = recordOf(list);
    // The box list path: no instances, engine or lock to release, only its own caches and table.
    if (!e->context) {
        if (--list->refs > 0)
            return;
        TextRun_freeCharTable(&e->owner);
        LruCache_destroy(e->caches.paths);
        LruArena_destroy(e->caches.masks);
        Mem_free(e);
        return;
    }
    FontEngine *fe = FontEngine_of(e->context);
    if (fe)
        Lock_acquire(&fe->lock);
    // The count is decremented under the engine lock, so a concurrent retain cannot interleave
    // with it.
    if (--list->refs > 0) {
        if (fe)
            Lock_release(&fe->lock);
        return;
    }
    // Without the font engine its instances are gone with it.
    if (fe)
        releaseHandles(fe, e);
    Font_faceRelease(e->extra);
    TextRun_freeCharTable(&e->owner);
    Lock_fini(&list->lock);
    if (fe)
        Lock_release(&fe->lock);
    // The record is freed only after the engine lock is released.
    Mem_free(e);
}

FontInstance *const *Font_listHandles(const FontList *list, uint32_t *count)
{
    const EngineList *e = reinterpret_cast<const EngineList *>(list);
    *count = e && e->context ? e->instanceCount : 0;
    return *count ? e->handles : nullptr;
}

int Font_measureCaption(EngineInstance *instance, const char16_t *text, Rect *bounds)
{
    if (!bounds)
        return Res_nullInput;
    *bounds = Rect{};
    uint32_t n = 0;
    // A null text counts as empty.
    while (text && text[n])
        n++;
    if (n == 0)
        return Res_ok;
    const char *families[] = {captionFamily};
    FontList *list = nullptr;
    // Asks for the caption family; an engine with an empty catalogue yields the box list instead.
    int rc = Font_listCreate(instance, families, 1, 0, nullptr, &list);
    if (rc == Res_ok)
        rc = TextRun_measureFit(list, captionSize, 0, nullptr, text, n, 0, 0, 0x7FFFFFFF, nullptr,
                                bounds);
    // On failure list is still null, and Font_listRelease returns at once for null.
    Font_listRelease(list);
    return rc;
}

int Font_drawCaption(EngineInstance *instance, const char16_t *text, uint32_t length,
                     uint32_t colour, const Matrix *position, const DrawTarget *target)
{
    // Nothing to draw is success, and no list is created.
    if (!text || length == 0)
        return Res_ok;
    const char *families[] = {captionFamily};
    FontList *list = nullptr;
    int rc = Font_listCreate(instance, families, 1, 0, nullptr, &list);
    if (rc == Res_ok)
        rc = TextRun_outline(list, captionSize, 0, nullptr, text, length, 0, 0, position, nullptr,
                             target, colour);
    Font_listRelease(list);
    return rc;
}
