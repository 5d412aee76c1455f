// List counters, marker texts and the font-list cache.
#include <algorithm>

#include "layout/listmarker.h"

#include <cstring>

#include "core/container/intern.h"
#include "core/container/obj.h"
#include "core/container/slottable.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/charset.h"
#include "core/text/ustr.h"
#include "core/style/propids.h"
#include "layout/line.h"
#include "document/edr/doc.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "fonts/fontengine.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "layout/layout.h"
#include "layout/listnum.h"

namespace {

bool isSpace(uint32_t c)
{
    return c == 32 || (c >= 9 && c <= 13);
}

// List style types whose markers are numbers.
constexpr uint32_t kNumberedTypes[] = {
    KwId_armenian,   KwId_cjkIdeographic, KwId_decimal,    KwId_decimalLeadingZero,
    KwId_georgian,   KwId_hebrew,         KwId_hiragana,   KwId_hiraganaIroha,
    KwId_kitakana,   KwId_kitakanaIroha,  KwId_lowerAlpha, KwId_lowerGreek,
    KwId_lowerLatin, KwId_lowerRoman,     KwId_upperAlpha, KwId_upperLatin,
    KwId_upperRoman,
};

constexpr int32_t kBulletSize = 0xF0000; // 15 points
constexpr char16_t kBulletFamily[] = u"courier";

bool numbered(uint32_t type)
{
    for (uint32_t t : kNumberedTypes)
        if (t == type)
            return true;
    return false;
}

// The bullets, each followed by its terminating 0: an item shows one of
// them in place, with no copy of its own.
constexpr char16_t kBullets[] = {0x00A0, 0, 0x25E6, 0, 0x25AA, 0, 0x2022, 0};

const char16_t *bulletOf(uint32_t type)
{
    switch (type) {
    case KwId_none: return &kBullets[0]; // (read from an override rule that lacks the type)
    case KwId_circle: return &kBullets[2];
    case KwId_square: return &kBullets[4];
    default: return &kBullets[6];
    }
}

// The text style flags of a format's decoration word.
uint32_t runFlags(const TextFormat &f)
{
    return f.decoration & (TextStyle_decorations | TextStyle_rightToLeft);
}

} // namespace

int Layout_textFormatEqual(const void *record, const void *key)
{
    const TextFormat *a = static_cast<const TextFormat *>(record);
    const TextFormat *b = static_cast<const TextFormat *>(key);
    return a->flags == b->flags && a->decoration == b->decoration && a->size == b->size &&
           a->font == b->font && a->letterSpacing == b->letterSpacing &&
           a->wordSpacing == b->wordSpacing && a->styleWords[0] == b->styleWords[0] &&
           a->styleWords[1] == b->styleWords[1];
}

int Layout_internTextFormat(Edr_Doc *doc, const TextFormat *format, InternNode **out)
{
    *out = nullptr;
    LayoutCache *cache = doc ? static_cast<LayoutCache *>(Edr_Page_listHead2(doc)) : nullptr;
    if (!cache)
        return Res_nullInput;
    return InternList_acquire(&cache->textStyles, format, sizeof(TextFormat),
                              Layout_textFormatEqual, out);
}

int Layout_isBulletMarker(const ObjHeader *item)
{
    if (!item || item->cls != &TextItem_class || (item->flags & Obj_ownsData))
        return 0;
    const char16_t *chars =
        static_cast<const TextItemPart *>(Obj_part(const_cast<ObjHeader *>(item)))->base.chars;
    return chars >= kBullets && chars < kBullets + sizeof(kBullets) / sizeof(kBullets[0]);
}

int Layout_makeListMarker(LayoutBox *box, Edr_Style *style, ObjHeader **out)
{
    *out = nullptr;
    // A list picture named by the style; one that cannot be had (missing,
    // broken, not yet come) leaves the marker to list-style-type.
    Edr_StylePayload image{};
    if (Edr_Style_get(style, PropId_listImageRef, &image) == PropType_int && image.word != 0 &&
        Edr_Style_get(style, PropId_listStyleImage, nullptr) == PropType_ustr) {
        int err = BoxBackground_findImage(box, int32_t(image.word), 0, out);
        if (err || *out)
            return err;
    }

    uint32_t type = Edr_Style_get(style, PropId_listStyleType, nullptr);
    // list-style-type none shows no marker: nothing stands beside the item
    // and nothing of a marker's font makes its first line taller or, inside,
    // moves its text. (An override rule that lacks the property reads as
    // type 0 too: that is no "none".)
    if (type == KwId_none && Edr_Style_getProp(style, PropId_listStyleType))
        return Res_ok;
    TextFormat format{};
    // A bullet is one character of a constant table; a number is made by
    // the list counters.
    char16_t *number = nullptr;
    const char16_t *text = nullptr;
    int err = Res_ok;
    if (numbered(type)) {
        number = ListCounter_text(box, type);
        if (!number)
            return Res_noMemory;
        text = number;
        err = Layout_textFormat(box, style, &format);
    } else {
        text = bulletOf(type);
        LayoutCache *cache = static_cast<LayoutCache *>(Edr_Page_listHead2(box->document));
        format.size = kBulletSize;
        format.styleWords[0] = 1, format.styleWords[1] = 0;
        err = cache ? FontCache_get(box->context, &cache->fonts, kBulletFamily, FontCache_bulletKey,
                                    &format.font)
                    : Res_nullInput;
    }
    InternNode *node = nullptr;
    if (!err)
        err = Layout_internTextFormat(box->document, &format, &node);
    // A number is kept in the item's own block, behind the class part: a
    // long list's markers then cost one block each instead of two. A
    // bullet needs no room there.
    size_t length = Ustr_len(text);
    size_t own = number ? (length + 1) * sizeof(char16_t) : 0;
    ObjHeader *item = nullptr;
    if (!err) {
        item = Obj_create(&TextItem_class, own);
        if (!item) {
            InternList_release(node);
            err = Res_noMemory;
        }
    }
    if (err) {
        Mem_free(number);
        return err;
    }
    TextItemPart *part = static_cast<TextItemPart *>(Obj_part(item));
    const char16_t *shown = text;
    if (number) {
        char16_t *copy = reinterpret_cast<char16_t *>(reinterpret_cast<uint8_t *>(part) +
                                                      Obj_classPartSize(&TextItem_class));
        std::memcpy(copy, number, own);
        shown = copy;
        item->flags |= Obj_ownsData;
    }
    Mem_free(number);
    const TextFormat *shared = static_cast<const TextFormat *>(node->record);
    part->format = node;
    part->base.fonts = shared->font;
    part->base.size = shared->size;
    part->base.styleFlags = runFlags(*shared);
    part->base.style = shared->styleWords;
    part->base.charSpacing = shared->letterSpacing;
    part->base.wordSpacing = shared->wordSpacing;
    part->base.chars = shown;
    part->base.start = 0;
    part->base.count = uint32_t(length);
    item->flags |= Obj_formatInterned;
    // Hidden by the item's own visibility, or with the box it stands in
    // when the item's style leaves visibility to it.
    if (Edr_Style_testProp87(style, 1, box->hiddenItems ? 1 : 0))
        item->flags |= Obj_hidden;
    uint8_t rgba[4];
    Edr_Style_getWithFallback(style, PropId_color, rgba, 0);
    part->colour = uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 |
                   uint32_t(rgba[3]) << 24;
    err = Layout_measureLabel(item);
    if (err) {
        Obj_destroy(item);
        return err;
    }
    // The marker is drawn on the same baseline as its line's text: its
    // baseline stands its descent above the box's lower edge.
    Rect measured = Obj_box(item);
    part->baseline = int32_t(std::clamp<int64_t>(-int64_t(measured.y0), INT32_MIN, INT32_MAX));
    *out = item;
    return Res_ok;
}

void ListCounter_push(ListCounter *counter, LayoutBox *box)
{
    counter->count = 0;
    counter->next = box->counters;
    box->counters = counter;
}

void ListCounter_pop(LayoutBox *box)
{
    if (box->counters)
        box->counters = box->counters->next;
}

void ListCounter_increment(LayoutBox *box)
{
    if (box->counters)
        box->counters->count++;
}

void ListCounter_set(LayoutBox *box, int32_t count)
{
    if (box->counters)
        box->counters->count = count;
}

int32_t ListCounter_value(const LayoutBox *box)
{
    return box->counters ? box->counters->count : 0;
}

char16_t *ListCounter_text(const LayoutBox *box, uint32_t listStyleType)
{
    bool paged = box->section && box->section->paged;
    // The stack runs from the innermost counter outwards, the text from the
    // outermost: the length is summed in one walk and a second walk writes
    // each number backwards from the end, so a deep stack costs one visit
    // per counter rather than a walk down to each.
    size_t length = 1;
    for (const ListCounter *c = box->counters; c; c = c->next)
        if (c->count > 0) {
            length += ListNum_format(c->count, listStyleType, nullptr) + 1;
            if (!paged)
                break;
        }
    char16_t *text = static_cast<char16_t *>(Mem_malloc((length + 1) * sizeof(char16_t)));
    if (!text)
        return nullptr;
    size_t at = length - 1;
    text[at] = u' ';
    text[length] = 0;
    for (const ListCounter *c = box->counters; c; c = c->next)
        if (c->count > 0) {
            text[--at] = u'.';
            at -= ListNum_format(c->count, listStyleType, nullptr);
            ListNum_format(c->count, listStyleType, text + at);
            if (!paged)
                break;
        }
    return text;
}

char *Layout_trimQuotes(char *text)
{
    auto trim = [](char *s) {
        while (*s && isSpace(uint8_t(*s)))
            s++;
        size_t n = std::strlen(s);
        while (n > 0 && isSpace(uint8_t(s[n - 1])))
            s[--n] = 0;
        return s;
    };
    text = trim(text);
    size_t n = std::strlen(text);
    if (n >= 2 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
        text[n - 1] = 0;
        text = trim(text + 1);
    }
    return text;
}

uint32_t FontCache_splitNames(char *text, const char *names[FontCache_maxNames])
{
    uint32_t count = 0;
    char *start = text;
    for (;;) {
        // A name that opens with a quote runs to its closing quote: a comma
        // inside it is part of the name, and each of several quoted names
        // keeps its own quotes to be taken off. A quote that never closes
        // (or one inside a plain name) is an ordinary character.
        char *scan = start;
        while (*scan && isSpace(uint8_t(*scan)))
            scan++;
        if (*scan == '"' || *scan == '\'') {
            if (char *close = std::strchr(scan + 1, *scan))
                scan = close + 1;
        }
        char *comma = std::strchr(scan, ',');
        if (comma)
            *comma = 0;
        char *name = Layout_trimQuotes(start);
        if (*name && count < FontCache_maxNames)
            names[count++] = name;
        if (!comma || count == FontCache_maxNames)
            break;
        start = comma + 1;
    }
    return count;
}

int FontCache_familyNames(const char16_t *family, char **utf8,
                          const char *names[FontCache_maxNames], uint32_t *count)
{
    *utf8 = nullptr;
    *count = 0;
    while (family && (*family == u',' || isSpace(*family)))
        family++;
    if (!family)
        return Res_ok;
    size_t size = 0;
    Ustr_utf8Len(family, &size, nullptr);
    *utf8 = static_cast<char *>(Mem_malloc(size));
    if (!*utf8)
        return Res_noMemory;
    Ustr_toUtf8(*utf8, family);
    // Each name is unquoted on its own: unquoting the whole text first
    // would take the first quote of the first name and the last quote of
    // the last one, and leave the names between them half quoted.
    *count = FontCache_splitNames(*utf8, names);
    return Res_ok;
}

namespace {

// A slot of a font cache's index: the hash of an entry's family text and
// key, and the entry.
struct FontCacheSlot {
    uint64_t hash;
    FontCacheEntry *entry;
};

uint64_t fontSlotHash(const void *record)
{
    return static_cast<const FontCacheSlot *>(record)->hash;
}

int fontSlotUsed(const void *record)
{
    return static_cast<const FontCacheSlot *>(record)->entry != nullptr;
}

// What a look-up asks for: the family text after its leading commas and
// white space (null: the default family) and the key.
struct FontCacheProbe {
    const char16_t *family;
    uint32_t key;
};

// An entry of the default family answers every key; one of a named family
// only its own key.
int fontSlotMatches(const void *record, const void *key)
{
    const FontCacheEntry *e = static_cast<const FontCacheSlot *>(record)->entry;
    const auto *probe = static_cast<const FontCacheProbe *>(key);
    if (!probe->family)
        return !e->family;
    return e->family && e->key == probe->key && Ustr_cmp(e->family, probe->family) == 0;
}

// The default family hashes alone, whatever the key, since its entry
// answers every key.
uint64_t fontProbeHash(const FontCacheProbe *probe)
{
    uint64_t h = 0xCBF29CE484222325ull;
    if (!probe->family)
        return h;
    for (const char16_t *p = probe->family; *p; p++)
        h = (h ^ uint64_t(*p)) * 0x100000001B3ull;
    h = (h ^ probe->key) * 0x100000001B3ull;
    // Mixed, since the index takes a slot from the low bits, and those of
    // names that differ only in their last characters are much alike.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h | 1; // never the default family's hash
}

// A new index of the list's entries; null without memory.
SlotTable *makeIndex(FontCacheEntry *head)
{
    auto *index = static_cast<SlotTable *>(Mem_calloc(1, sizeof(SlotTable)));
    if (!index)
        return nullptr;
    SlotTable_init(index, sizeof(FontCacheSlot), fontSlotHash, fontSlotUsed);
    for (FontCacheEntry *e = head; e; e = e->next) {
        const FontCacheProbe probe{e->family, e->key};
        const FontCacheSlot slot{fontProbeHash(&probe), e};
        if (SlotTable_insert(index, &slot) != Res_ok) {
            SlotTable_fini(index);
            Mem_free(index);
            return nullptr;
        }
    }
    return index;
}

} // namespace

int FontCache_get(EngineContext *context, FontCacheEntry **head, const char16_t *family,
                  uint32_t key, FontList **out)
{
    *out = nullptr;
    // Leading commas and white space are not part of the family text.
    const char16_t *start = family;
    while (start && (*start == u',' || isSpace(*start)))
        start++;
    // Each family text and key has one entry at most (a new one is made
    // only when none answers), so the index finds the entry that the walk
    // from the newest would meet first.
    FontCacheProbe probe{start, key};
    uint64_t hash = fontProbeHash(&probe);
    SlotTable *index = *head ? (*head)->index : nullptr;
    if (index) {
        if (auto *slot = static_cast<FontCacheSlot *>(
                SlotTable_find(index, hash, fontSlotMatches, &probe))) {
            slot->entry->used = 1;
            *out = slot->entry->fonts;
            return Res_ok;
        }
    } else {
        // A list without an index (one that could not be given one) is
        // walked.
        for (FontCacheEntry *e = *head; e; e = e->next) {
            const FontCacheSlot slot{0, e};
            if (fontSlotMatches(&slot, &probe)) {
                e->used = 1;
                *out = e->fonts;
                return Res_ok;
            }
        }
    }
    FontCacheEntry *entry = static_cast<FontCacheEntry *>(Mem_calloc(1, sizeof(FontCacheEntry)));
    if (!entry)
        return Res_noMemory;
    if (family) {
        entry->family = Ustr_dup(start);
        if (!entry->family) {
            Mem_free(entry);
            return Res_noMemory;
        }
    }
    const char *names[FontCache_maxNames];
    const char *defaultName = "";
    uint32_t count = 0;
    char *utf8 = nullptr;
    if (FontCache_familyNames(start, &utf8, names, &count) != Res_ok) {
        Mem_free(entry->family);
        Mem_free(entry);
        return Res_noMemory;
    }
    if (count == 0) {
        names[0] = defaultName;
        count = 1;
    }
    int err = Font_listCreate(context ? context->instance : nullptr, names, count, key, nullptr,
                              &entry->fonts);
    Mem_free(utf8);
    if (err) {
        Mem_free(entry->family);
        Mem_free(entry);
        return err;
    }
    entry->key = key;
    entry->used = 1;
    // The index passes to the new head. A short list is walked and has
    // none (a page, or a frame, asks for a few families: an index for each
    // would cost more than it saves); the list that grows long gets one,
    // holding every entry. Without memory for it the list keeps the entry
    // and is walked instead.
    if (!index) {
        uint32_t length = 1;
        for (FontCacheEntry *e = *head; e && length < FontCache_indexFrom; e = e->next)
            length++;
        if (length >= FontCache_indexFrom)
            index = makeIndex(*head);
    }
    if (index) {
        const FontCacheSlot slot{hash, entry};
        if (SlotTable_insert(index, &slot) != Res_ok) {
            // An index that misses an entry would answer wrongly: drop it.
            SlotTable_fini(index);
            Mem_free(index);
            index = nullptr;
        }
    }
    if (*head)
        (*head)->index = nullptr;
    entry->index = index;
    entry->next = *head;
    *head = entry;
    *out = entry->fonts;
    return Res_ok;
}

void FontCache_clearUsed(FontCacheEntry *head)
{
    for (FontCacheEntry *e = head; e; e = e->next)
        e->used = 0;
}

void FontCache_free(FontCacheEntry **head)
{
    while (FontCacheEntry *e = *head) {
        *head = e->next;
        if (e->index) {
            SlotTable_fini(e->index);
            Mem_free(e->index);
        }
        Font_listRelease(e->fonts);
        Mem_free(e->family);
        Mem_free(e);
    }
}
