// Embedded fonts: glyph tables, the face operations and the expansion of
// outlines that reference components or build accented glyphs.
#include "fonts/embeddedfont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/container/array.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/fontengine.h"
#include "fonts/fontsupport.h"
#include "fonts/fontengine.h"
#include "fonts/fontface.h"
#include "fonts/programs/cff.h"
#include "graphics/glyphpath.h"

namespace {

// Returns the lock of the engine that made the font, or null when the font has no engine or the
// engine has no font engine. With null, Locked takes no lock at all.
Lock *engineLock(EmbeddedFont *f)
{
    return f->engine && FontEngine_of(f->engine) ? &FontEngine_of(f->engine)->lock : nullptr;
}

// Acquires on construction but has no destructor: each path that makes one must call release
// itself before it returns.
struct Locked {
    Lock *lock;
    explicit Locked(Lock *l) : lock(l)
    {
        if (lock)
            Lock_acquire(lock);
    }
    // Clearing the pointer makes a second release do nothing.
    void release()
    {
        if (lock)
            Lock_release(lock);
        lock = nullptr;
    }
};

// The block never shrinks to zero bytes: a capacity of 0 still allocates one entry, while capacity
// records 0. On failure the old block and capacity stay as they were.
int resize(EmbeddedTable *t, uint32_t capacity, size_t entrySize)
{
    void *e = Mem_realloc(t->entries, std::max<size_t>(capacity, 1) * entrySize);
    if (!e)
        return Res_noMemory;
    t->entries = e;
    t->capacity = capacity;
    return Res_ok;
}

// Entries counted in sorted have been put in order by EmbeddedFont_finish; entries counted in
// added were appended after it, unsorted, and the searches do not see them.
uint32_t total(const EmbeddedTable *t)
{
    return t->sorted + t->added;
}

// Room for one more entry: the smallest power of two above the capacity,
// at least 8.
int grow(EmbeddedTable *t, size_t entrySize)
{
    if (total(t) < t->capacity)
        return Res_ok;
    // For example, capacity 0 grows to 8, capacity 8 to 16 and capacity 12 to 16.
    uint32_t cap = 8;
    while (cap <= t->capacity)
        cap *= 2;
    return resize(t, cap, entrySize);
}

// Converts a value in the face's units per em to 16384ths. With 1000 units per em, 500 becomes 500
// * 16384 / 1000 = 8192. A face with 0 units per em is taken as 16384, so values pass through
// unchanged.
int64_t toUnits(const EmbeddedFont *f, int32_t v)
{
    uint32_t em = f->face->unitsPerEm ? f->face->unitsPerEm : 16384;
    return int64_t(v) * 16384 / em;
}

// The metrics table keeps 16 bits of each value. An advance outside them
// (a damaged program's, or over four ems) is held to the nearest one
// instead of wrapping round to a narrow or a huge width; a side bearing
// keeps its sign in the 16 bits and is held to the signed range.
uint16_t advanceWord(int64_t units)
{
    // For example, 70000 is stored as 65535 and -5 as 0.
    return uint16_t(std::clamp<int64_t>(units, 0, UINT16_MAX));
}

uint16_t sideBearingWord(int64_t units)
{
    // For example, -40000 is held to -32768 and stored as the bits 0x8000.
    return uint16_t(int16_t(std::clamp<int64_t>(units, INT16_MIN, INT16_MAX)));
}

// Takes ownership of outline in every case: it is stored, it replaces glyph 0's outline, or it is
// destroyed on failure. The caller must hold the engine lock.
int addGlyphLocked(EmbeddedFont *f, uint16_t code, GlyphPath *outline, uint16_t sb,
                   uint16_t advance)
{
    uint32_t glyphs = total(&f->outlines);
    // Once glyph 0 exists, a glyph added with code 0 adds no code entry. It replaces glyph 0's
    // outline and metrics in place.
    if (code == 0 && glyphs > 0) {
        GlyphPath **outlines = static_cast<GlyphPath **>(f->outlines.entries);
        GlyphPath_destroy(outlines[0]);
        outlines[0] = outline;
        // Glyph 0 has one metrics entry, the first one made (sorting by
        // glyph keeps it first): the search ends there, so a program that
        // names its .notdef many times does not walk the whole table for
        // each one.
        EmbeddedMetrics *m = static_cast<EmbeddedMetrics *>(f->metrics.entries);
        for (uint32_t i = 0; i < total(&f->metrics); i++)
            if (m[i].glyph == 0) {
                m[i].advance = advance;
                m[i].sideBearing = sb;
                break;
            }
        return Res_ok;
    }
    // Indexes are held below 65535 because getMetrics treats 0xFFFF as no glyph. A grow that
    // succeeds before a later one fails leaves only extra capacity behind, because the counts are
    // not touched.
    if (glyphs >= 65535 || grow(&f->codes, sizeof(EmbeddedCode)) != Res_ok ||
        grow(&f->metrics, sizeof(EmbeddedMetrics)) != Res_ok ||
        grow(&f->outlines, sizeof(GlyphPath *)) != Res_ok) {
        GlyphPath_destroy(outline);
        return Res_noMemory;
    }
    // The new glyph's index is its position in the outline table. Its code and metrics entries
    // carry that index.
    uint16_t index = uint16_t(glyphs);
    static_cast<EmbeddedCode *>(f->codes.entries)[total(&f->codes)] = EmbeddedCode{code, index};
    static_cast<EmbeddedMetrics *>(f->metrics.entries)[total(&f->metrics)] =
        EmbeddedMetrics{index, advance, sb};
    static_cast<GlyphPath **>(f->outlines.entries)[glyphs] = outline;
    f->codes.added++;
    f->metrics.added++;
    f->outlines.added++;
    // glyphCountCopy follows the number of glyphs added since the last finish. EmbeddedFont_finish
    // sets it back to 0 and sets glyphCount from the sorted table.
    f->face->glyphCountCopy = uint16_t(f->outlines.added);
    return Res_ok;
}

const EmbeddedMetrics *findMetrics(const EmbeddedFont *f, uint16_t glyph)
{
    // Glyphs are most often numbered as they were added, one entry each:
    // then the entry stands at the glyph's own index.
    const EmbeddedMetrics *m = static_cast<const EmbeddedMetrics *>(f->metrics.entries);
    if (glyph < f->metrics.sorted && m[glyph].glyph == glyph)
        return &m[glyph];
    // Only the sorted part is searched, so metrics added after EmbeddedFont_finish are not found
    // until it runs again. A negative result means that no entry exists.
    int32_t i =
        Array_bsearchU16(f->metrics.entries, f->metrics.sorted, sizeof(EmbeddedMetrics), glyph);
    return i < 0 ? nullptr : &static_cast<const EmbeddedMetrics *>(f->metrics.entries)[i];
}

// A linear scan over every component, including unsorted ones. The first entry with the id wins,
// and a null table means no components.
const GlyphPath *findComponent(const EmbeddedFont *f, uint32_t id)
{
    if (!f->components)
        return nullptr;
    const EmbeddedComponent *c = static_cast<const EmbeddedComponent *>(f->components->entries);
    for (uint32_t i = 0; i < total(f->components); i++)
        if (c[i].id == id)
            return c[i].outline;
    return nullptr;
}

// Copies the bytes right after the previous record and makes them the new last record. An empty
// path starts at offset 0, so appends chain in order. GlyphPath_reserve must provide room for n
// more bytes.
int appendBytes(GlyphPath *dst, const uint8_t *p, uint32_t n)
{
    if (GlyphPath_reserve(dst, n) != Res_ok)
        return Res_noMemory;
    uint32_t at = dst->lastSize ? dst->lastStart + dst->lastSize : 0;
    memcpy(dst->bytes + at, p, n);
    dst->lastStart = at;
    dst->lastSize = n;
    return Res_ok;
}

// One outline's expansion: the font and the references it may still
// follow. Nesting alone does not bound the work (a component naming itself
// several times multiplies it at every level), so every component or
// accent glyph taken in counts against one budget; once it is spent,
// further references add nothing.
struct Expansion {
    const EmbeddedFont *f;
    // Starts at EmbeddedFont_maxExpansions for each outline requested through
    // EmbeddedFont_getOutline.
    uint32_t budget;
};

bool spend(Expansion *x)
{
    if (x->budget == 0)
        return false;
    x->budget--;
    return true;
}

int expand(Expansion *x, const GlyphPath *src, GlyphPath *dst, uint32_t depth, bool top);

// Copies the drawing records of src into dst: point and close records,
// components in place of their references (an unknown id adds nothing),
// and, at the top level, the end record.
int EmbeddedFont_appendGlyphOps(Expansion *x, const GlyphPath *src, GlyphPath *dst, uint32_t depth,
                                bool top)
{
    static constexpr uint8_t endCode[1] = {GlyphCode_end};
    if (!src->bytes || src->lastSize == 0)
        return top ? appendBytes(dst, endCode, 1) : Res_ok;
    // The walk ends at the end of the last record; any bytes beyond it are not read.
    const uint8_t *p = src->bytes, *limit = src->bytes + src->lastStart + src->lastSize;
    while (p < limit) {
        const uint8_t *next = GlyphPath_nextOp(p);
        // A record that does not move forward, or that reaches past the end, stops the copy. The
        // records before it are kept, and the top level still gets its end record.
        if (next == p || next > limit)
            break;
        uint8_t op = p[0] & 15;
        int r = Res_ok;
        // A component's own end record is dropped so that it does not end the outer outline early.
        // Only the top level writes an end.
        if (op == GlyphCode_end) {
            return top ? appendBytes(dst, p, 1) : Res_ok;
        } else if (op == GlyphCode_moveTo || op == GlyphCode_lineTo || op == GlyphCode_curveTo ||
                   op == GlyphCode_close) {
            r = appendBytes(dst, p, uint32_t(next - p));
        } else if (op == GlyphCode_skip4 && depth < EmbeddedFont_maxComponentDepth) {
            uint32_t id = Bytes_peekU32Le(p + 1);
            const GlyphPath *c = findComponent(x->f, id);
            // Components that are not code paths, or that come once the budget is spent, add
            // nothing.
            if (c && c->kind == GlyphPath_kindCodes && spend(x))
                r = expand(x, c, dst, depth + 1, false);
        }
        if (r != Res_ok)
            return r;
        p = next;
    }
    return top ? appendBytes(dst, endCode, 1) : Res_ok;
}

GlyphPath *outlineOf(const EmbeddedFont *f, uint16_t glyph)
{
    if (glyph >= total(&f->outlines))
        return nullptr;
    return static_cast<GlyphPath *const *>(f->outlines.entries)[glyph];
}

int EmbeddedFont_expandComposite(Expansion *x, uint16_t glyph, uint32_t depth, GlyphPath **out);

// An accented glyph: the base outline with the accent's appended at its
// offset. The header's own point records are dropped.
int expandAccent(Expansion *x, const GlyphPath *src, GlyphPath *dst, uint32_t depth)
{
    // The header holds, after its opcode, the base character, the accent character, and the
    // accent's signed x and y offsets, each 16 bits. That makes 8 bytes, which is why expand
    // requires a length of at least 9.
    const uint8_t *h = src->bytes + 1;
    uint16_t chars[2] = {Bytes_peekU16Le(h), Bytes_peekU16Le(h + 2)};
    int32_t dx = int16_t(Bytes_peekU16Le(h + 4)), dy = int16_t(Bytes_peekU16Le(h + 6));
    uint16_t glyphs[2] = {0, 0};
    uint8_t tags[2] = {0, 0};
    uint32_t remaining = 2;
    // EmbeddedFont_mapChars cannot fail.
    (void)EmbeddedFont_mapChars(x->f->face, chars, 2, 0, glyphs, tags, &remaining);
    GlyphPath *base = nullptr, *accent = nullptr;
    // Both glyphs count against the same budget because depth + 1 is above 0. A character the font
    // does not map stays glyph 0, the missing-glyph box.
    int r = EmbeddedFont_expandComposite(x, glyphs[0], depth + 1, &base);
    if (r == Res_ok)
        r = EmbeddedFont_expandComposite(x, glyphs[1], depth + 1, &accent);
    // The whole measured base outline is copied, and then the accent is appended at (dx, dy). On
    // any failure both temporary paths are still destroyed.
    if (r == Res_ok) {
        GlyphPathMeasure m;
        GlyphPath_count(base, &m);
        r = appendBytes(dst, base->bytes, m.length);
    }
    if (r == Res_ok)
        r = GlyphPath_append(dst, accent, dx, dy, 1);
    GlyphPath_destroy(base);
    GlyphPath_destroy(accent);
    return r;
}

int expand(Expansion *x, const GlyphPath *src, GlyphPath *dst, uint32_t depth, bool top)
{
    // Only a top-level outline that starts with a header record can be an accent. Below the top a
    // header is copied as plain records.
    if (top && src->bytes && src->lastSize && (src->bytes[0] & 15) == GlyphCode_header) {
        GlyphPathMeasure m;
        GlyphPath_count(src, &m);
        if (m.length >= 9 && depth < EmbeddedFont_maxComponentDepth)
            return expandAccent(x, src, dst, depth);
    }
    return EmbeddedFont_appendGlyphOps(x, src, dst, depth, top);
}

// A new expanded copy of a glyph's outline (an empty ended outline for a
// glyph without one, or once the budget is spent below the top).
int EmbeddedFont_expandComposite(Expansion *x, uint16_t glyph, uint32_t depth, GlyphPath **out)
{
    *out = nullptr;
    // The result is always a new path owned by the caller, even when the glyph has no outline.
    GlyphPath *dst = nullptr;
    if (GlyphPath_create(&dst, GlyphPath_kindCodes) != Res_ok)
        return Res_noMemory;
    // The glyph requested at depth 0 is free. Each nested glyph spends one unit of budget, and
    // once the budget is spent the glyph becomes an empty ended outline.
    const GlyphPath *src = depth == 0 || spend(x) ? outlineOf(x->f, glyph) : nullptr;
    static constexpr uint8_t endCode[1] = {GlyphCode_end};
    int r = src && src->kind == GlyphPath_kindCodes && depth < EmbeddedFont_maxComponentDepth
                ? expand(x, src, dst, depth, true)
                : appendBytes(dst, endCode, 1);
    if (r != Res_ok) {
        GlyphPath_destroy(dst);
        return r;
    }
    *out = dst;
    return Res_ok;
}

} // namespace

// Checking both the kind and the close function makes sure that closeArg really is an
// EmbeddedFont. Any other face, or a null one, gives null.
EmbeddedFont *EmbeddedFont_ofFace(FontFace *face)
{
    return face && face->kind == FontFace_kindEmbedded && face->close == EmbeddedFont_destroy
               ? static_cast<EmbeddedFont *>(face->closeArg)
               : nullptr;
}

// The name argument is not used: the face is named with a per-engine serial instead. Glyph 0 is
// created here, so every font starts with one glyph.
int EmbeddedFont_create(EngineContext *context, const char *, uint16_t unitsPerEm, uintptr_t style,
                        EmbeddedFont **out)
{
    *out = nullptr;
    EmbeddedFont *f = static_cast<EmbeddedFont *>(Mem_calloc(1, sizeof(EmbeddedFont)));
    if (!f)
        return Res_noMemory;
    FontFace *face = nullptr;
    if (Font_faceCreate(context, FontFace_kindEmbedded, 0, nullptr, &face) != Res_ok) {
        Mem_free(f);
        return Res_noMemory;
    }
    f->face = face;
    f->engine = context;
    f->queryWord = -1;
    face->closeArg = f;
    // From here on, releasing the face also frees f through EmbeddedFont_destroy. That is why the
    // error path below releases the face instead of freeing f.
    face->close = EmbeddedFont_destroy;
    face->unitsPerEm = unitsPerEm;
    face->styleWord = style;
    face->map = EmbeddedFont_mapChars;
    face->advance = EmbeddedFont_getMetrics;
    face->kerning = EmbeddedFont_kern;
    face->outline = EmbeddedFont_getOutline;
    Font_faceFillDefaults(face);
    char name[EmbeddedFont_nameLength];
    snprintf(name, sizeof name, "%s:Forge:%u", "vexlanEmbedded",
             FontEngine_nextFaceSerial(context));
    int r = Font_faceSetName(name, face);
    if (r == Res_ok)
        r = resize(&f->codes, 8, sizeof(EmbeddedCode));
    if (r == Res_ok)
        r = resize(&f->metrics, 8, sizeof(EmbeddedMetrics));
    if (r == Res_ok)
        r = resize(&f->outlines, 8, sizeof(GlyphPath *));
    // The missing-glyph box is drawn at 16384 units and goes in as glyph 0 with code 0 and the
    // default advance.
    GlyphPath *box = r == Res_ok ? GlyphPath_missingGlyph(16384) : nullptr;
    if (r == Res_ok && !box)
        r = Res_noMemory;
    if (r == Res_ok)
        r = addGlyphLocked(f, 0, box, 0, EmbeddedFont_defaultAdvance);
    if (r != Res_ok) {
        Font_faceRelease(face);
        return r;
    }
    *out = f;
    return Res_ok;
}

// The side bearing and advance are given in the face's units. They are converted to 16384ths and
// held to 16 bits before they are stored under the engine lock.
int EmbeddedFont_addGlyph(EmbeddedFont *font, uint16_t code, GlyphPath *outline,
                          int32_t sideBearing, int32_t advance)
{
    Locked l(engineLock(font));
    int r = addGlyphLocked(font, code, outline, sideBearingWord(toUnits(font, sideBearing)),
                           advanceWord(toUnits(font, advance)));
    l.release();
    return r;
}

// Takes ownership of outline. A glyph past the table destroys it, and a glyph in range replaces
// the old outline.
void EmbeddedFont_setOutline(EmbeddedFont *font, uint16_t glyph, GlyphPath *outline)
{
    Locked l(engineLock(font));
    if (glyph >= total(&font->outlines)) {
        l.release();
        GlyphPath_destroy(outline);
        return;
    }
    GlyphPath **slot = static_cast<GlyphPath **>(font->outlines.entries) + glyph;
    GlyphPath *old = *slot;
    *slot = outline;
    // The old outline is destroyed after the lock is released, so the engine lock is not held
    // while it is freed.
    l.release();
    GlyphPath_destroy(old);
}

// The outline is created and then finished, so it ends properly while drawing nothing. Code 0
// sends it through addGlyphLocked's code-0 branch.
int EmbeddedFont_addEmptyGlyph(EmbeddedFont *font, int32_t sideBearing, int32_t advance)
{
    GlyphPath *o = nullptr;
    if (GlyphPath_create(&o, GlyphPath_kindCodes) != Res_ok)
        return Res_noMemory;
    if (GlyphPath_finish(o) != Res_ok) {
        GlyphPath_destroy(o);
        return Res_noMemory;
    }
    return EmbeddedFont_addGlyph(font, 0, o, sideBearing, advance);
}

// Gives every metrics entry of glyph the default width as its advance, converted to 16384ths. The
// face's avgCharWidth keeps the width as it was given. A missing argument or a glyph out of range
// returns Res_nullInput; a width of 0 or less changes nothing.
int EmbFont_setDefaults(EmbeddedFont *font, uint16_t glyph, const Type2Context *priv)
{
    if (!font || !priv || glyph >= total(&font->outlines))
        return Res_nullInput;
    if (priv->defaultWidthX <= 0)
        return Res_ok;
    Locked l(engineLock(font));
    font->face->avgCharWidth = priv->defaultWidthX;
    uint16_t advance = advanceWord(toUnits(font, priv->defaultWidthX));
    EmbeddedMetrics *m = static_cast<EmbeddedMetrics *>(font->metrics.entries);
    for (uint32_t i = 0; i < total(&font->metrics); i++)
        if (m[i].glyph == glyph)
            m[i].advance = advance;
    l.release();
    return Res_ok;
}

int EmbeddedFont_addKerning(EmbeddedFont *font, uint16_t first, uint16_t second, int32_t adjustment)
{
    Locked l(engineLock(font));
    int r = Res_ok;
    if (!font->kerning) {
        font->kerning = static_cast<EmbeddedTable *>(Mem_calloc(1, sizeof(EmbeddedTable)));
        r = font->kerning ? Res_ok : Res_noMemory;
    }
    if (r == Res_ok)
        r = grow(font->kerning, sizeof(EmbeddedKern));
    if (r == Res_ok) {
        // The key keeps the first glyph in the low 16 bits and the second in the high 16 bits. For
        // example, glyphs 3 and 5 give 3 | 5 << 16 = 327683. EmbeddedFont_kern searches only pairs
        // sorted by EmbeddedFont_finish.
        static_cast<EmbeddedKern *>(font->kerning->entries)[total(font->kerning)] =
            EmbeddedKern{uint32_t(first) | uint32_t(second) << 16, adjustment};
        font->kerning->added++;
    }
    l.release();
    return r;
}

// Takes ownership of outline, which is destroyed if the table cannot grow.
int EmbeddedFont_addComponent(EmbeddedFont *font, uint32_t id, GlyphPath *outline)
{
    Locked l(engineLock(font));
    int r = Res_ok;
    if (!font->components) {
        font->components = static_cast<EmbeddedTable *>(Mem_calloc(1, sizeof(EmbeddedTable)));
        r = font->components ? Res_ok : Res_noMemory;
    }
    if (r == Res_ok)
        r = grow(font->components, sizeof(EmbeddedComponent));
    if (r == Res_ok) {
        static_cast<EmbeddedComponent *>(font->components->entries)[total(font->components)] =
            EmbeddedComponent{id, outline};
        font->components->added++;
    } else {
        GlyphPath_destroy(outline);
    }
    l.release();
    return r;
}

// Moves every appended entry into the sorted part and shrinks each table to fit. It then sorts
// codes by code, metrics by glyph and kerning pairs by key, so the searches see everything added
// so far. It can run again after more entries are added.
int EmbeddedFont_finish(EmbeddedFont *f)
{
    EmbeddedTable *tables[] = {&f->codes, &f->metrics, &f->outlines, f->kerning, f->components};
    const size_t sizes[] = {sizeof(EmbeddedCode), sizeof(EmbeddedMetrics), sizeof(GlyphPath *),
                            sizeof(EmbeddedKern), sizeof(EmbeddedComponent)};
    for (size_t i = 0; i < 5; i++) {
        EmbeddedTable *t = tables[i];
        if (!t)
            continue;
        t->sorted = total(t);
        t->added = 0;
        if (t->sorted < t->capacity)
            (void)resize(t, t->sorted, sizes[i]); // a failed shrink keeps the larger block
    }
    EmbeddedCode *c = static_cast<EmbeddedCode *>(f->codes.entries);
    std::sort(c, c + f->codes.sorted,
              [](const EmbeddedCode &a, const EmbeddedCode &b) { return a.code < b.code; });
    EmbeddedMetrics *m = static_cast<EmbeddedMetrics *>(f->metrics.entries);
    // Glyphs are added in index order: their metrics are most often sorted
    // already.
    const auto byGlyph = [](const EmbeddedMetrics &a, const EmbeddedMetrics &b) {
        return a.glyph < b.glyph;
    };
    if (!std::is_sorted(m, m + f->metrics.sorted, byGlyph))
        std::sort(m, m + f->metrics.sorted, byGlyph);
    if (f->kerning) {
        EmbeddedKern *k = static_cast<EmbeddedKern *>(f->kerning->entries);
        std::sort(k, k + f->kerning->sorted,
                  [](const EmbeddedKern &a, const EmbeddedKern &b) { return a.key < b.key; });
    }
    // The outline table's order is the glyph index, so it is not sorted. Its count becomes the
    // face's glyph count.
    f->face->glyphCount = uint16_t(f->outlines.sorted);
    f->face->glyphCountCopy = 0;
    Mem_free(f->lowGlyphs);
    f->lowGlyphs = nullptr;
    // The direct table stores glyph + 1 for each code below 256, so that 0 means unmapped. Because
    // the codes are sorted, the loop stops at the first code of 256 or above.
    if (f->codes.sorted >= EmbeddedFont_lowTableCodes) {
        // Without memory the codes are searched, as in a small font.
        uint16_t *low = static_cast<uint16_t *>(Mem_calloc(256, sizeof(uint16_t)));
        for (uint32_t i = 0; low && i < f->codes.sorted && c[i].code < 256; i++) {
            if (low[c[i].code])
                continue;
            // The entry the search finds, so that a code entered twice maps
            // as it does without the table.
            int32_t at = Array_bsearchU16(c, f->codes.sorted, sizeof(EmbeddedCode), c[i].code);
            low[c[i].code] = uint16_t(1 + c[at].glyph);
        }
        f->lowGlyphs = low;
    }
    return Res_ok;
}

// Drops the caller's reference to the face. The font's memory goes only when the last reference
// closes the face.
void EmbeddedFont_release(EmbeddedFont *font)
{
    if (font)
        Font_faceRelease(font->face);
}

// The close function of the face. It destroys every glyph and component outline before freeing the
// tables and the font.
void EmbeddedFont_destroy(void *data)
{
    EmbeddedFont *f = static_cast<EmbeddedFont *>(data);
    if (!f)
        return;
    GlyphPath **o = static_cast<GlyphPath **>(f->outlines.entries);
    for (uint32_t i = 0; i < total(&f->outlines); i++)
        GlyphPath_destroy(o[i]);
    if (f->components) {
        EmbeddedComponent *c = static_cast<EmbeddedComponent *>(f->components->entries);
        for (uint32_t i = 0; i < total(f->components); i++)
            GlyphPath_destroy(c[i].outline);
        Mem_free(f->components->entries);
        Mem_free(f->components);
    }
    if (f->kerning) {
        Mem_free(f->kerning->entries);
        Mem_free(f->kerning);
    }
    Mem_free(f->codes.entries);
    Mem_free(f->metrics.entries);
    Mem_free(f->outlines.entries);
    Mem_free(f->lowGlyphs);
    Mem_free(f);
}

// Counts code entries, both sorted and appended, rather than outlines. It gives -1 for a null font
// or one without a code table.
int32_t EmbeddedFont_glyphCount(const EmbeddedFont *font)
{
    return font && font->codes.entries ? int32_t(total(&font->codes)) : -1;
}

// The code at position i in table order, which is sorted by code after EmbeddedFont_finish. An
// index out of range gives 0.
uint16_t EmbeddedFont_glyphCode(const EmbeddedFont *font, uint32_t i)
{
    return i < total(&font->codes) ? static_cast<const EmbeddedCode *>(font->codes.entries)[i].code
                                   : 0;
}

// Fills only characters whose glyph is still 0, so glyphs found earlier are kept. Each character
// mapped here has the low 3 bits of its flag set to the slot and lowers *remaining by one. Mapping
// stops once nothing remains.
int EmbeddedFont_mapChars(FontFace *face, const uint16_t *chars, uint32_t n, uint32_t slot,
                          uint16_t *glyphs, uint8_t *flags, uint32_t *remaining)
{
    const EmbeddedFont *f = EmbeddedFont_ofFace(face);
    if (!f)
        return Res_ok;
    // The count is kept locally: the stores into glyphs and flags would
    // otherwise make it read back from memory at every character.
    uint32_t left = *remaining;
    const uint16_t *low = f->lowGlyphs;
    const uint8_t tag = uint8_t(slot & 7u);
    for (uint32_t i = 0; i < n && left; i++) {
        if (glyphs[i] != 0)
            continue;
        const uint16_t c = chars[i];
        if (low && c < 256) {
            // With the direct table, a code below 256 that is not in it stays unmapped and is not
            // searched for.
            if (!low[c])
                continue;
            glyphs[i] = uint16_t(low[c] - 1);
        } else {
            int32_t at =
                Array_bsearchU16(f->codes.entries, f->codes.sorted, sizeof(EmbeddedCode), c);
            if (at < 0)
                continue;
            glyphs[i] = static_cast<const EmbeddedCode *>(f->codes.entries)[at].glyph;
        }
        flags[i] = uint8_t((flags[i] & ~7u) | tag);
        left--;
    }
    *remaining = left;
    return Res_ok;
}

// Writes only the characters tagged with this slot. Glyph 0xFFFF, a glyph without metrics, or a
// face that is not embedded gives a side bearing and advance of 0.
int EmbeddedFont_getMetrics(FontFace *face, const uint16_t *glyphs, uint32_t n, uint32_t slot,
                            const uint8_t *flags, uint16_t *sideBearings, uint16_t *advances)
{
    const EmbeddedFont *f = EmbeddedFont_ofFace(face);
    for (uint32_t i = 0; i < n; i++) {
        if ((flags[i] & 7u) != (slot & 7u))
            continue;
        const EmbeddedMetrics *m = f && glyphs[i] != 0xFFFF ? findMetrics(f, glyphs[i]) : nullptr;
        sideBearings[i] = m ? m->sideBearing : 0;
        advances[i] = m ? m->advance : 0;
    }
    return Res_ok;
}

int EmbeddedFont_kern(FontFace *face, const uint16_t *glyphs, uint32_t n, uint32_t slot,
                      const uint8_t *flags, uint16_t *advances)
{
    const EmbeddedFont *f = EmbeddedFont_ofFace(face);
    if (!f || !f->kerning || f->kerning->sorted == 0)
        return Res_ok;
    const EmbeddedKern *k = static_cast<const EmbeddedKern *>(f->kerning->entries);
    for (uint32_t i = 0; i + 1 < n; i++) {
        if ((flags[i] & 7u) != (slot & 7u) || (flags[i + 1] & 7u) != (slot & 7u))
            continue;
        // A pair is looked up only when both of its glyphs are tagged with this slot. The
        // adjustment goes to the first glyph's advance.
        uint32_t key = uint32_t(glyphs[i]) | uint32_t(glyphs[i + 1]) << 16;
        const EmbeddedKern *end = k + f->kerning->sorted;
        const EmbeddedKern *hit = std::lower_bound(
            k, end, key, [](const EmbeddedKern &e, uint32_t v) { return e.key < v; });
        // The sum wraps to 16 bits, so a negative adjustment narrows the advance. For example,
        // 1000 with -200 gives 800.
        if (hit != end && hit->key == key)
            advances[i] = uint16_t(advances[i] + hit->adjustment);
    }
    return Res_ok;
}

// *out is always a new path owned by the caller. A face that is not embedded gives an empty code
// path.
int EmbeddedFont_getOutline(FontFace *face, uint16_t glyph, GlyphPath **out)
{
    *out = nullptr;
    const EmbeddedFont *f = EmbeddedFont_ofFace(face);
    if (!f)
        return GlyphPath_create(out, GlyphPath_kindCodes);
    const GlyphPath *src = outlineOf(f, glyph);
    // Point outlines have no references to follow, so a plain copy of their records is enough.
    if (src && src->kind == GlyphPath_kindPoints) {
        *out = GlyphPath_cloneRecords(src);
        return *out ? Res_ok : Res_noMemory;
    }
    // Each outline request starts with a full budget, so one glyph's expansion cannot use up
    // another's.
    Expansion x{f, EmbeddedFont_maxExpansions};
    return EmbeddedFont_expandComposite(&x, glyph, 0, out);
}
