// Font family matching: three passes over the requested names, language
// defaults, the override face, synthetic bold, derived faces and synthetic
// italic.
#include "fonts/fontmatch.h"

#include <cstring>

#include "core/container/slottable.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontsupport.h"
#include "core/text/cstr.h"
#include "fonts/fontface.h"

namespace {

const char embeddedPrefix[] = "vexlanEmbedded";
const size_t embeddedPrefixLength = sizeof embeddedPrefix - 1;
const size_t maxPrimaryName = 256;
const uint32_t normalStyle = 3;
const char metricsDefault[] = "*metrics";

const char *const languageNames[] = {
    "language",   "lang-latn",  "lang-vi_vn", "lang-th_th", "lang-ar_ar", "lang-bn_in",
    "lang-gu_in", "lang-hi_in", "lang-kn_in", "lang-pa_in", "lang-ta_in", "lang-te_in",
    "lang-zh_cn", "lang-zh_tw", "unicode",    "addition",
};

uint32_t classDistance(uint32_t a, uint32_t b, uint32_t shift)
{
    uint32_t x = (a >> shift) & 15, y = (b >> shift) & 15;
    return x > y ? x - y : y - x;
}

// Whether name equals the alias that runs from start for length bytes.
bool aliasEquals(const char *start, size_t length, const char *name)
{
    return strlen(name) == length && Cstr_nicmp(start, name, length) == 0;
}

struct Candidates {
    FontFace **faces;
    uint32_t count;
};

bool holds(const Candidates *list, const FontFace *face)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (list->faces[i] == face)
            return true;
    return false;
}

void add(Candidates *list, FontFace *face, uint32_t limit)
{
    if (face && list->count < limit && !holds(list, face))
        list->faces[list->count++] = face;
}

// ------------------------------------------ the index of embedded faces
//
// A document may register thousands of faces of its own and make a font
// list for each: a look-up by name or by face that walked them all would
// make its pages cost the square of their fonts. Short lists are walked.

const uint32_t indexFrom = 16; // lists of more faces than this are indexed

struct IndexSlot {
    uint64_t hash;
    FontFace *face; // null: an unused slot
    uint32_t at;    // the face's place in embedded
};

uint64_t nameHash(const char *name)
{
    uint64_t h = 14695981039346656037u; // 64-bit FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = (h ^ *p) * 1099511628211u;
    return h;
}

uint64_t faceHash(const FontFace *face)
{
    return (uint64_t(reinterpret_cast<uintptr_t>(face)) >> 4) * 0x9e3779b97f4a7c15u;
}

uint64_t slotHash(const void *record)
{
    return static_cast<const IndexSlot *>(record)->hash;
}

int slotUsed(const void *record)
{
    return static_cast<const IndexSlot *>(record)->face != nullptr;
}

int slotHasName(const void *record, const void *key)
{
    const FontFace *face = static_cast<const IndexSlot *>(record)->face;
    return face->name && strcmp(face->name, static_cast<const char *>(key)) == 0;
}

int slotHasFace(const void *record, const void *key)
{
    return static_cast<const IndexSlot *>(record)->face == key;
}

void dropIndex(FontMatchContext *context)
{
    SlotTable_fini(&context->embeddedByName);
    SlotTable_fini(&context->embeddedByFace);
    context->indexedList = nullptr;
    context->indexedLast = nullptr;
    context->indexedCount = 0;
}

// Brings the index up to date with embedded: faces appended since are
// added; a list that moved, shrank or lost a face is indexed again. Only
// the first face of a name (or the first place of a face) is indexed, as
// a walk from the front would find it. False when the list is short or
// memory ran out: the caller walks the list.
bool indexReady(FontMatchContext *c)
{
    if (!c->embedded || c->embeddedCount <= indexFrom) {
        if (c->indexedCount)
            dropIndex(c);
        return false;
    }
    if (c->indexedList != c->embedded || c->embeddedCount < c->indexedCount ||
        c->indexedRemovals != c->embeddedRemovals ||
        (c->indexedCount && c->embedded[c->indexedCount - 1] != c->indexedLast)) {
        dropIndex(c);
        SlotTable_init(&c->embeddedByName, sizeof(IndexSlot), slotHash, slotUsed);
        SlotTable_init(&c->embeddedByFace, sizeof(IndexSlot), slotHash, slotUsed);
        c->indexedList = c->embedded;
        c->indexedRemovals = c->embeddedRemovals;
    }
    for (uint32_t i = c->indexedCount; i < c->embeddedCount; i++) {
        FontFace *face = c->embedded[i];
        if (!face)
            continue;
        IndexSlot slot = {faceHash(face), face, i};
        if (!SlotTable_find(&c->embeddedByFace, slot.hash, slotHasFace, face) &&
            SlotTable_insert(&c->embeddedByFace, &slot) != Res_ok) {
            dropIndex(c);
            return false;
        }
        if (!face->name)
            continue;
        slot.hash = nameHash(face->name);
        if (!SlotTable_find(&c->embeddedByName, slot.hash, slotHasName, face->name) &&
            SlotTable_insert(&c->embeddedByName, &slot) != Res_ok) {
            dropIndex(c);
            return false;
        }
    }
    c->indexedCount = c->embeddedCount;
    c->indexedLast = c->embedded[c->embeddedCount - 1];
    return true;
}

// The face that an index slot names when it still stands where the index
// saw it, else null (the caller then walks the list).
FontFace *indexed(const FontMatchContext *c, const IndexSlot *slot)
{
    return slot->at < c->embeddedCount && c->embedded[slot->at] == slot->face ? slot->face
                                                                              : nullptr;
}

// The first embedded face named name, or null.
FontFace *embeddedNamed(FontMatchContext *context, const char *name)
{
    if (indexReady(context)) {
        const IndexSlot *slot = static_cast<const IndexSlot *>(
            SlotTable_find(&context->embeddedByName, nameHash(name), slotHasName, name));
        if (!slot)
            return nullptr;
        if (FontFace *face = indexed(context, slot))
            return face;
    }
    for (uint32_t i = 0; i < context->embeddedCount; i++) {
        FontFace *face = context->embedded ? context->embedded[i] : nullptr;
        if (face && face->name && strcmp(face->name, name) == 0)
            return face;
    }
    return nullptr;
}

// Whether face is one of the embedded faces.
bool isEmbedded(FontMatchContext *context, const FontFace *face)
{
    if (indexReady(context)) {
        const IndexSlot *slot = static_cast<const IndexSlot *>(
            SlotTable_find(&context->embeddedByFace, faceHash(face), slotHasFace, face));
        if (!slot)
            return false;
        if (indexed(context, slot))
            return true;
    }
    for (uint32_t i = 0; i < context->embeddedCount; i++)
        if (context->embedded && context->embedded[i] == face)
            return true;
    return false;
}

// Drops the candidate list's reference on a face the matcher made. A
// document's own face (found by its "vexlanEmbedded" name) is the
// document's: the list never took a reference on it, whatever its kind.
void fontMatchReleaseCandidate(FontMatchContext *context, FontFace *face)
{
    if (!face || !context->ops || !context->ops->release)
        return;
    if ((face->kind == FontFace_kindEmbedded || face->kind == FontFace_kindWidthOverride ||
         face->kind == FontFace_kindSynthesis) &&
        !isEmbedded(context, face))
        context->ops->release(context, face);
}

// Pass 2 on a substitute list: each substitute up to the first that
// matches, by the exact lookup.
int lookupSubstitutes(FontMatchContext *context, const char *list, uint32_t style, FontFace **out,
                      uint32_t *score)
{
    *out = nullptr;
    *score = FontMatch_noAlias;
    char name[256];
    const char *p = list;
    while (*p) {
        const char *end = strchr(p, ',');
        size_t length = end ? size_t(end - p) : strlen(p);
        const char *s = p;
        size_t n = length;
        while (n && (*s == ' ' || *s == '\t')) {
            s++;
            n--;
        }
        while (n && (s[n - 1] == ' ' || s[n - 1] == '\t'))
            n--;
        if (n && n < sizeof name) {
            memcpy(name, s, n);
            name[n] = 0;
            int rc = Css_fontFindByName(context, name, style, out, score);
            if (rc)
                return rc;
            if (*out)
                return Res_ok;
        }
        if (!end)
            break;
        p = end + 1;
    }
    *score = FontMatch_noAlias;
    return Res_ok;
}

const FontAlias *aliasRow(const FontMatchContext *context, const char *name)
{
    for (uint32_t i = 0; i < context->aliasCount; i++)
        if (context->aliases[i].name && Cstr_icmp(context->aliases[i].name, name) == 0)
            return &context->aliases[i];
    return nullptr;
}

// The length of name without a trailing script word (" CE", " Cyr",
// " Greek", " Tur", " Baltic": the code-page variants of a family that
// older documents name), or 0 when it has none.
size_t scriptlessLength(const char *name)
{
    static const char *const words[] = {" CE", " Cyr", " Greek", " Tur", " Baltic"};
    size_t n = strlen(name);
    for (const char *w : words) {
        size_t k = strlen(w);
        if (n > k && Cstr_icmp(name + n - k, w) == 0)
            return n - k;
    }
    return 0;
}

int lookup(FontMatchContext *context, uint32_t pass, const char *name, uint32_t style,
           FontFace **out)
{
    uint32_t score = 0;
    *out = nullptr;
    if (pass == 1)
        return Css_fontFindByName(context, name, style, out, &score);
    if (pass == 2) {
        const FontAlias *row = aliasRow(context, name);
        if (row && row->substitutes)
            return lookupSubstitutes(context, row->substitutes, style, out, &score);
        // A family named with its script ("Times New Roman Cyr") is the
        // family itself.
        size_t n = scriptlessLength(name);
        if (n == 0 || n >= maxPrimaryName)
            return Res_ok;
        char family[maxPrimaryName];
        memcpy(family, name, n);
        family[n] = 0;
        int rc = Css_fontFindByName(context, family, style, out, &score);
        if (rc || *out)
            return rc;
        row = aliasRow(context, family);
        if (!row || !row->substitutes)
            return Res_ok;
        return lookupSubstitutes(context, row->substitutes, style, out, &score);
    }
    // The default: the "*" row, or for a derived face (text whose advances
    // the document gives, drawn in a face of standard metrics) the
    // "*metrics" row when the map has one, so that its glyphs keep to
    // advances made for the standard faces.
    const char *fallback = nullptr, *metrics = nullptr;
    for (uint32_t i = 0; i < context->aliasCount; i++) {
        const FontAlias &row = context->aliases[i];
        if (!row.name || row.name[0] != '*' || !row.substitutes)
            continue;
        if (Cstr_icmp(row.name, metricsDefault) == 0) {
            if (!metrics)
                metrics = row.substitutes;
        } else if (!fallback) {
            fallback = row.substitutes;
        }
    }
    if ((style & FontMatch_symbolVariant) && metrics)
        fallback = metrics;
    return lookupSubstitutes(context, fallback ? fallback : "sans-serif", style, out, &score);
}

int fontMatchPrepareKnown(FontMatchContext *context)
{
    if (context->knownReady)
        return Res_ok;
    if (context->ops && context->ops->prepareKnown) {
        int rc = context->ops->prepareKnown(context);
        if (rc)
            return rc;
    }
    context->knownReady = 1;
    return Res_ok;
}

// The override face of the first candidate: a known face whose names hold
// the candidate's primary name and "override".
FontFace *findOverride(FontMatchContext *context, const FontFace *first)
{
    if (!first->name)
        return nullptr;
    char primary[maxPrimaryName + 1];
    size_t n = 0;
    while (first->name[n] && first->name[n] != ':' && n < maxPrimaryName) {
        primary[n] = first->name[n];
        n++;
    }
    primary[n] = 0;
    if (!n)
        return nullptr;
    for (uint32_t i = 0; i < context->knownCount; i++) {
        FontFace *face = context->known[i];
        if (face && face->name && Css_fontNameMatches(face->name, primary) == 0 &&
            Css_fontNameMatches(face->name, "override") == 0)
            return face;
    }
    return nullptr;
}

void placeFirst(Candidates *list, FontFace *face)
{
    uint32_t at = list->count;
    for (uint32_t i = 0; i < list->count; i++)
        if (list->faces[i] == face)
            at = i;
    if (at == list->count) {
        if (list->count == FontMatch_maxCandidates)
            at = list->count - 1; // the last one gives way
        else
            list->count++;
    }
    memmove(list->faces + 1, list->faces, at * sizeof(FontFace *));
    list->faces[0] = face;
}

// The bold copy of face in style that an earlier match registered, or
// null. The language defaults stay the regular faces, so every bold
// request would otherwise register new copies of them for good, and each
// later lookup would pass over all of them.
FontFace *registeredCopy(const FontMatchContext *context, const FontFace *face, uint32_t style)
{
    for (uint32_t i = 0; i < context->knownCount; i++) {
        FontFace *f = context->known[i];
        if (f && f->parent == face && (f->flags & FontFace_sharesParent) &&
            f->kind == FontFace_kindFontPack && f->styleWord == style)
            return f;
    }
    return nullptr;
}

// A copy of a font-pack face with the requested style that shares its
// tables and file (it owns nothing but its record), kept by the engine.
int boldCopy(FontMatchContext *context, FontFace *face, uint32_t style, FontFace **out)
{
    *out = nullptr;
    FontFace *copy = static_cast<FontFace *>(Mem_malloc(sizeof(FontFace)));
    if (!copy)
        return Res_noMemory;
    memcpy(copy, face, sizeof(FontFace));
    // The copy holds its parent, whose file and tables it reads; the name is
    // its own and the parent's client release is not repeated for it.
    copy->refCount = 1;
    copy->parent = face;
    copy->name = face->name ? Cstr_dup(face->name) : nullptr;
    copy->close = nullptr;
    copy->closeArg = nullptr;
    if (face->name && !copy->name) {
        Mem_free(copy);
        return Res_noMemory;
    }
    Font_faceRetain(face);
    copy->styleWord = style;
    copy->flags |= FontFace_sharesParent;
    if (context->ops && context->ops->registerCopy) {
        int rc = context->ops->registerCopy(context, copy);
        if (rc) {
            Font_faceRelease(copy);
            return rc;
        }
    }
    *out = copy;
    return Res_ok;
}

} // namespace

uint32_t Css_fontNameMatches(const char *names, const char *name)
{
    if (!names || !name)
        return FontMatch_noMatch;
    const char *p = names;
    for (;;) {
        const char *end = strchr(p, ':');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (aliasEquals(p, length, name))
            return 0;
        if (!end)
            return FontMatch_noMatch;
        p = end + 1;
    }
}

int Css_fontFindByName(FontMatchContext *context, const char *name, uint32_t style, FontFace **out,
                       uint32_t *score)
{
    *out = nullptr;
    *score = FontMatch_noAlias;
    if (!name)
        return Res_ok;
    if (strncmp(name, embeddedPrefix, embeddedPrefixLength) == 0) {
        *out = embeddedNamed(context, name);
        if (*out)
            *score = 0;
        return Res_ok;
    }
    int rc = fontMatchPrepareKnown(context);
    if (rc)
        return rc;
    FontFace *best = nullptr;
    uint32_t bestScore = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < context->knownCount; i++) {
        FontFace *face = context->known[i];
        if (!face)
            continue;
        uint32_t fs = uint32_t(face->styleWord);
        uint32_t s = Css_fontNameMatches(face->name, name) + classDistance(fs, style, 0) +
                     classDistance(fs, style, 4) + classDistance(fs, style, 8);
        if (s < bestScore) {
            bestScore = s;
            best = face;
        }
    }
    if (best) {
        *score = bestScore;
        if (bestScore < FontMatch_noMatch)
            *out = best;
    }
    return Res_ok;
}

int Css_fontLanguageDefaults(FontMatchContext *context)
{
    context->languageDefaultCount = 0;
    Candidates list = {context->languageDefaults, 0};
    for (const char *name : languageNames) {
        FontFace *face = nullptr;
        uint32_t score = 0;
        int rc = Css_fontFindByName(context, name, normalStyle, &face, &score);
        if (rc)
            return rc;
        add(&list, face, FontMatch_maxLanguageDefaults);
    }
    context->languageDefaultCount = list.count;
    return Res_ok;
}

int Css_fontMatchFamilies(EngineContext *, FontMatchContext *match, const char *const *names,
                          uint32_t nameCount, uint32_t style, FontFace **candidates,
                          uint32_t *count, Matrix *matrix, FontFace **extra)
{
    *count = 0;
    *extra = nullptr;
    for (uint32_t i = 0; i < FontMatch_maxCandidates; i++)
        candidates[i] = nullptr;
    Candidates list = {candidates, 0};
    int rc = Res_ok;

    // 1: the three passes, each only when the one before found nothing.
    for (uint32_t pass = 1; pass <= 3 && list.count == 0 && !rc; pass++) {
        uint32_t lookups = pass == 3 ? 1 : nameCount; // the default does not depend on the name
        for (uint32_t i = 0; i < lookups && list.count < FontMatch_collectLimit; i++) {
            const char *name = pass == 3 ? nullptr : names[i];
            if (pass != 3 && !name)
                continue;
            FontFace *face = nullptr;
            rc = lookup(match, pass, name, style, &face);
            if (rc)
                break;
            if (!face)
                continue;
            if (face->kind == FontFace_kindWidthOverride && face->parent) {
                if (!*extra)
                    *extra = face;
                face = face->parent;
            }
            add(&list, face, FontMatch_collectLimit);
        }
    }

    // 2: the language defaults, unless a document's own font came first.
    // A match that only named document fonts has not needed the known
    // faces yet: making them ready finds the defaults. The defaults map
    // characters, so they stand in for nothing behind a face that maps a
    // document's own codes.
    if (!rc)
        rc = fontMatchPrepareKnown(match);
    if (!rc && (list.count == 0 || (list.faces[0]->kind != FontFace_kindEmbedded &&
                                    !(list.faces[0]->flags & FontFace_drawsCodes))))
        for (uint32_t i = 0; i < match->languageDefaultCount; i++)
            add(&list, match->languageDefaults[i], FontMatch_collectLimit);

    // 3: the override face of the first candidate goes first and hands its
    // line extent (ascent and descent) to the face it displaces.
    bool overrideFirst = false;
    if (!rc && list.count) {
        FontFace *over = findOverride(match, list.faces[0]);
        if (over && over != list.faces[0]) {
            list.faces[0]->metrics[3] = over->metrics[3];
            list.faces[0]->metrics[4] = over->metrics[4];
            placeFirst(&list, over);
            overrideFirst = true;
        }
    }

    // 4: synthetic bold for regular font packs.
    if (!rc && (style & 15) >= FontMatch_boldWeight)
        for (uint32_t i = 0; i < list.count && !rc; i++) {
            FontFace *face = list.faces[i];
            if (face->kind != FontFace_kindFontPack ||
                (uint32_t(face->styleWord) & 15) >= FontMatch_boldWeight)
                continue;
            FontFace *copy = registeredCopy(match, face, style);
            if (copy) {
                // A pass may have found the copy itself: it is held once,
                // in the earlier of its two places.
                uint32_t at = 0;
                while (at < list.count && list.faces[at] != copy)
                    at++;
                uint32_t drop = at < i ? i : at;
                list.faces[i] = copy;
                if (drop < list.count) {
                    memmove(list.faces + drop, list.faces + drop + 1,
                            (list.count - drop - 1) * sizeof(FontFace *));
                    list.faces[--list.count] = nullptr;
                    if (drop == i)
                        i--; // the next face moved into this place
                }
                continue;
            }
            rc = boldCopy(match, face, style, &copy);
            if (!rc)
                list.faces[i] = copy;
        }

    // 5: the derived face of the first name.
    uint32_t slot = overrideFirst ? 1 : 0;
    if (!rc && (style & FontMatch_symbolVariant) && nameCount && names[0] && slot < list.count &&
        match->ops && match->ops->derive) {
        FontFace *derived = nullptr;
        rc = match->ops->derive(match, names[0], list.faces[slot], &derived);
        // The derived face holds its own reference on the face it draws;
        // the one it replaces was never the matcher's to release.
        if (!rc && derived)
            list.faces[slot] = derived;
    }

    // 6: synthetic italic through the matrix. A synthetic bold copy carries
    // the requested style, slant too, but draws its parent's upright
    // glyphs: its parent's slant is the one drawn.
    const FontFace *drawn = list.count ? list.faces[0] : nullptr;
    if (drawn && drawn->kind == FontFace_kindFontPack && (drawn->flags & FontFace_sharesParent) &&
        drawn->parent)
        drawn = drawn->parent;
    if (!rc && matrix && (style & FontMatch_slantBits) && drawn &&
        !(uint32_t(drawn->styleWord) & FontMatch_slantBits)) {
        const Matrix shear = {0x10000, 0, FontMatch_obliqueShear, 0x10000, 0, 0};
        Matrix_multiply(matrix, &shear, matrix);
    }

    if (rc) {
        // The matcher has taken no reference of its own (a derived face is
        // the last thing it makes): the candidates are the engine's and the
        // document's, so the slots are only cleared.
        for (uint32_t i = 0; i < FontMatch_maxCandidates; i++)
            candidates[i] = nullptr;
        *extra = nullptr;
        return rc;
    }
    *count = list.count;
    return Res_ok;
}

void Css_fontListRelease(FontMatchContext *context, FontFace **candidates, uint32_t count,
                         FontFace *extra)
{
    for (uint32_t i = 0; i < count && i < FontMatch_maxCandidates; i++) {
        fontMatchReleaseCandidate(context, candidates[i]);
        candidates[i] = nullptr;
    }
    fontMatchReleaseCandidate(context, extra);
}

void FontMatch_freeIndex(FontMatchContext *context)
{
    if (context)
        dropIndex(context);
}
