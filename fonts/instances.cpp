// Font instances, the character substitution table and the configured
// font directories of the font engine.
#include <cstring>

#include "core/config/config.h"
#include "graphics/glyphcache.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontsupport.h"
#include "core/text/charset.h"
#include "fonts/catalogue.h"
#include "fonts/fontengine.h"
#include "platform/url/url.h"

// ------------------------------------------------------------ instances

namespace {

constexpr uint32_t kFirstSlots = 16;

// The first slot to look at for face in a table of slots entries.
uint32_t homeSlot(const FontFace *face, uint32_t slots)
{
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(face)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32) & (slots - 1);
}

// The slot of face's instance in the index, or the empty slot where its
// probe ends.
uint32_t findSlot(const FontEngine *fe, const FontFace *face)
{
    uint32_t mask = fe->instanceSlots - 1;
    uint32_t i = homeSlot(face, fe->instanceSlots);
    while (fe->instanceIndex[i] && fe->instanceIndex[i]->face != face)
        i = (i + 1) & mask;
    return i;
}

// The instance of face in the index (null: none).
FontInstance *indexed(const FontEngine *fe, const FontFace *face)
{
    return fe->instanceIndex ? fe->instanceIndex[findSlot(fe, face)] : nullptr;
}

// Makes room in the index for one instance more: it is at most half full
// afterwards. 0 or 1 (the index as it was).
int reserveSlot(FontEngine *fe)
{
    if (fe->instanceIndex && uint64_t(fe->instanceCount + 1) * 2 <= fe->instanceSlots)
        return Res_ok;
    uint32_t slots = fe->instanceSlots ? fe->instanceSlots * 2 : kFirstSlots;
    while (uint64_t(fe->instanceCount + 1) * 2 > slots)
        slots *= 2;
    FontInstance **index = static_cast<FontInstance **>(Mem_calloc(slots, sizeof(FontInstance *)));
    if (!index)
        return Res_noMemory;
    FontInstance **old = fe->instanceIndex;
    uint32_t oldSlots = fe->instanceSlots;
    fe->instanceIndex = index;
    fe->instanceSlots = slots;
    for (uint32_t i = 0; i < oldSlots; i++)
        if (old[i])
            index[findSlot(fe, old[i]->face)] = old[i];
    Mem_free(old);
    return Res_ok;
}

// Takes face's entry out of the index; the entries after it in its probe
// run move back so that every probe still reaches its entry.
void unindex(FontEngine *fe, const FontFace *face)
{
    if (!fe->instanceIndex)
        return;
    uint32_t mask = fe->instanceSlots - 1;
    uint32_t hole = findSlot(fe, face);
    if (!fe->instanceIndex[hole])
        return;
    fe->instanceIndex[hole] = nullptr;
    fe->instanceIndexed--;
    for (uint32_t i = (hole + 1) & mask; fe->instanceIndex[i]; i = (i + 1) & mask) {
        FontInstance *in = fe->instanceIndex[i];
        uint32_t home = homeSlot(in->face, fe->instanceSlots);
        // The entry stays when its home lies cyclically in (hole, i].
        bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays)
            continue;
        fe->instanceIndex[hole] = in;
        fe->instanceIndex[i] = nullptr;
        hole = i;
    }
}

} // namespace

int FontEngine_instancesInit(FontEngine *fe)
{
    fe->instances = nullptr;
    fe->instanceCount = 0;
    fe->instanceCapacity = 0;
    fe->instanceIndex = nullptr;
    fe->instanceSlots = 0;
    fe->instanceIndexed = 0;
    return Res_ok;
}

int FontEngine_instanceCreate(FontEngine *fe, FontFace *face, FontInstance **out)
{
    *out = nullptr;
    if (reserveSlot(fe) != Res_ok)
        return Res_noMemory;
    FontInstance *in = static_cast<FontInstance *>(Mem_calloc(1, sizeof(FontInstance)));
    if (!in)
        return Res_noMemory;
    if (fe->instanceCount == fe->instanceCapacity) {
        uint32_t next = fe->instanceCount * 2 < 8 ? 8 : fe->instanceCount * 2;
        void *p = Mem_realloc(fe->instances, size_t(next) * sizeof(FontInstance *));
        if (!p) {
            Mem_free(in);
            return Res_noMemory;
        }
        fe->instances = static_cast<FontInstance **>(p);
        fe->instanceCapacity = next;
    }
    in->face = face;
    Font_faceRetain(face);
    fe->instances[fe->instanceCount++] = in;
    // A second instance of a face stays out of the index: the first one
    // made is the one that is shared.
    uint32_t slot = findSlot(fe, face);
    if (!fe->instanceIndex[slot]) {
        fe->instanceIndex[slot] = in;
        fe->instanceIndexed++;
    }
    *out = in;
    return Res_ok;
}

int FontEngine_instanceGet(FontEngine *fe, FontFace *face, FontInstance **out)
{
    *out = nullptr;
    if (FontInstance *in = indexed(fe, face)) {
        Font_faceRetain(face);
        in->refs++;
        *out = in;
        return Res_ok;
    }
    int rc = FontEngine_instanceCreate(fe, face, out);
    if (rc == Res_ok)
        (*out)->refs = 1;
    return rc;
}

void FontEngine_instanceDestroy(FontEngine *fe, FontInstance *in)
{
    if (!in)
        return;
    FontFace *face = in->face;
    bool wasIndexed = indexed(fe, face) == in;
    if (wasIndexed)
        unindex(fe, face);
    // The instance's place, looked for from the end: instances mostly go
    // last first (lists are released in the reverse order of their
    // making, and all of them last first), so that the walk and the move
    // cost what lies after the instance.
    for (uint32_t i = fe->instanceCount; i-- > 0;)
        if (fe->instances[i] == in) {
            memmove(fe->instances + i, fe->instances + i + 1,
                    (fe->instanceCount - i - 1) * sizeof(FontInstance *));
            fe->instanceCount--;
            break;
        }
    // A face with a second instance (made by hand) has it shared from now
    // on; the index has room, as it held this one.
    if (wasIndexed && fe->instanceIndexed < fe->instanceCount)
        for (uint32_t i = 0; i < fe->instanceCount; i++)
            if (fe->instances[i]->face == face) {
                fe->instanceIndex[findSlot(fe, face)] = fe->instances[i];
                fe->instanceIndexed++;
                break;
            }
    // Every reference on the face that the instance took goes with it: the
    // one of its creation and one for each further user.
    for (uint32_t n = in->refs > 1 ? in->refs : 1; n > 0; n--)
        Font_faceRelease(in->face);
    in->face = nullptr;
    if (fe->pathCache)
        LruCache_dropId(fe->pathCache, reinterpret_cast<uintptr_t>(in));
    if (fe->maskCache)
        LruArena_dropId(fe->maskCache, reinterpret_cast<uintptr_t>(in));
    Mem_free(in->decoration);
    Mem_free(in->glyphWalk);
    Mem_free(in);
}

void FontEngine_instanceRelease(FontEngine *fe, FontInstance *in)
{
    if (!in)
        return;
    if (in->refs > 1) {
        in->refs--;
        Font_faceRelease(in->face);
        return;
    }
    FontEngine_instanceDestroy(fe, in);
}

void FontEngine_instancesFreeAll(FontEngine *fe)
{
    if (!fe)
        return;
    while (fe->instanceCount)
        FontEngine_instanceDestroy(fe, fe->instances[fe->instanceCount - 1]);
    Mem_free(fe->instances);
    Mem_free(fe->instanceIndex);
    FontEngine_instancesInit(fe);
}

// ------------------------------------------------- substitution table

int FontEngine_createSubstTable(CharFilterList **slot)
{
    if (!slot)
        return 0;
    if (*slot)
        return 1;
    *slot = static_cast<CharFilterList *>(Mem_calloc(1, sizeof(CharFilterList)));
    return *slot ? 1 : 0;
}

void FontEngine_freeSubstTable(CharFilterList **slot)
{
    if (!slot)
        return;
    Mem_free(*slot);
    *slot = nullptr;
}

const CharFilter *SubstTable_find(const CharFilterList *table, const char16_t *chars, int32_t count)
{
    if (!table)
        return nullptr;
    int32_t n = table->count < CharFilter_max ? table->count : CharFilter_max;
    for (int32_t i = 0; i < n; i++) {
        const CharFilter *e = &table->entries[i];
        if (e->test && e->test(e, chars, count))
            return e;
    }
    return nullptr;
}

namespace {

SubstTransformer *substOf(void *p)
{
    return static_cast<SubstTransformer *>(p);
}

int substBegin(TextTransformer *tx, const char16_t *chars, uint32_t count, void **run)
{
    *run = nullptr;
    SubstTransformer *s = reinterpret_cast<SubstTransformer *>(tx);
    if (count > INT32_MAX)
        return Res_ok;
    const CharFilter *e = SubstTable_find(s->table, chars, int32_t(count));
    if (!e || !e->map)
        return Res_ok;
    s->entry = e;
    s->chars = chars;
    s->count = count;
    *run = s;
    return Res_ok;
}

int substConvert(void *run, char16_t *chars, uint16_t *glyphs, uint8_t *fonts, uint32_t capacity,
                 uint32_t *count)
{
    SubstTransformer *s = substOf(run);
    *count = s->count;
    if (s->count > capacity)
        return Res_ok; // asked again with room
    int32_t n = s->entry->map(s->chars, chars, int32_t(s->count));
    // A map may only rewrite, never lengthen, the run.
    *count = n < 0 ? 0 : uint32_t(n) > s->count ? s->count : uint32_t(n);
    memset(glyphs, 0, size_t(*count) * sizeof(uint16_t));
    memset(fonts, 0, *count);
    return Res_ok;
}

void substEnd(void *run)
{
    SubstTransformer *s = substOf(run);
    s->entry = nullptr;
    s->chars = nullptr;
    s->count = 0;
}

} // namespace

void SubstTable_initTransformer(SubstTransformer *t, const CharFilterList *table)
{
    t->base = TextTransformer{substBegin, substConvert, substEnd};
    t->table = table;
    t->entry = nullptr;
    t->chars = nullptr;
    t->count = 0;
}

// ----------------------------------------------------- font directories

int FontEngine_addDirectory(EngineContext *context, const Url *directory)
{
    return FontEngine_rescanFonts(context, directory);
}

void FontEngine_addConfiguredDirectories(EngineContext *context)
{
    if (!context || !FontEngine_of(context))
        return;
    char16_t *value =
        Config_getUstr(context, context->config, nullptr, u"Vexlan_fontsDirectory", nullptr);
    if (!value)
        return;
    const char16_t *piece = value;
    for (;;) {
        const char16_t *end = piece;
        while (*end && *end != u',')
            end++;
        char *utf8 = nullptr;
        if (Charset_fromUstrN(context, piece, size_t(end - piece), &utf8, 1) == Res_ok && utf8) {
            Url *url = nullptr;
            if (Url_newFromUserString(utf8, &url, 1) == Res_ok && url) {
                // Best effort: a directory that cannot be scanned adds no
                // fonts; the others are still scanned.
                (void)FontEngine_addDirectory(context, url);
                Url_free(url);
            }
            Mem_free(utf8);
        }
        if (!*end)
            break;
        piece = end + 1;
    }
    Mem_free(value);
}
