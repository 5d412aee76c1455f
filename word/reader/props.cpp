// Word style property conversion: the table of distinct property values,
// index lists, the style cache that maps a list to its style rule, and the
// colour, shading and border conversions.
#include <cstring>

#include "core/geom/matrix.h"
#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "fonts/fontdata.h"
#include "graphics/pixelbuf.h"
#include "core/style/triple.h"
#include "core/stream/bytestream.h"
#include "platform/api/request.h"
#include "word/reader/build.h"
#include "word/shared/palette.h"

namespace {

// Starting capacities for the value table, for each property list and for the style cache's entry
// and index arrays. After the first allocation, grownCapacity doubles each of them.
enum : uint32_t { valueStep = 50, listStep = 10, cacheStep = 50 };

WordLoad *loadOf(WordReader *r)
{
    return r->load;
}

// Only string, tab-stop, column and line-spacing values hold a heap payload. Every other type
// keeps its value directly in the payload word and is left alone. Zeroing the payload afterwards
// means the entry no longer points at the freed block.
void freePayload(WordPropValue *v)
{
    switch (v->type) {
    case WordValue_string: Mem_free(reinterpret_cast<void *>(v->payload)); break;
    case WordValue_tabs: TabStops_free(reinterpret_cast<TabStopList *>(v->payload)); break;
    case WordValue_columns: PropColumns_free(reinterpret_cast<PropColumns *>(v->payload)); break;
    case WordValue_triple: Obj_freeTriple(reinterpret_cast<PropLineSpacing *>(v->payload)); break;
    default: break;
    }
    v->payload = 0;
}

bool ustrEqual(const char16_t *a, uint32_t na, const char16_t *b, uint32_t nb)
{
    // Lengths are compared first. Two zero-length strings are equal without either pointer being
    // read, so null payloads of length 0 compare equal.
    return na == nb && (na == 0 || memcmp(a, b, na * sizeof(char16_t)) == 0);
}

bool valuesEqual(const WordPropValue *a, const WordPropValue *b)
{
    // The type test makes a matrix value, or any higher type, unequal even to an identical value.
    // This is why such values are never shared in the table.
    if (a->id != b->id || a->type != b->type || a->type >= WordValue_matrix)
        return false;
    switch (a->type) {
    case WordValue_string:
        return ustrEqual(reinterpret_cast<const char16_t *>(a->payload), a->length,
                         reinterpret_cast<const char16_t *>(b->payload), b->length);
    case WordValue_tabs:
        return TabStops_equal(reinterpret_cast<const TabStopList *>(a->payload),
                              reinterpret_cast<const TabStopList *>(b->payload));
    case WordValue_columns:
        return PropColumns_equal(reinterpret_cast<const PropColumns *>(a->payload),
                                 reinterpret_cast<const PropColumns *>(b->payload));
    case WordValue_triple:
        return Obj_tripleEquals(reinterpret_cast<const PropLineSpacing *>(a->payload),
                                reinterpret_cast<const PropLineSpacing *>(b->payload));
    // Immediate values (integers, keywords, colours and so on) are equal only when their payload
    // words match bit for bit.
    default: return a->payload == b->payload;
    }
}

// Hashes that agree with valuesEqual: equal values hash alike.
uint32_t mixWord(uint32_t h, uint32_t v)
{
    // The input is multiplied by an odd constant, then the high half is folded down. That lets the
    // high bits reach the low bits the slot mask keeps.
    h = (h ^ v) * 0x9E3779B1u;
    return h ^ (h >> 16);
}

uint32_t mixPointerWord(uint32_t h, uintptr_t v)
{
    h = mixWord(h, uint32_t(v));
    // On 64-bit builds the upper half of the word is mixed as well. Otherwise pointers that differ
    // only above bit 31 would always hash alike.
    if constexpr (sizeof(uintptr_t) > sizeof(uint32_t))
        h = mixWord(h, uint32_t(uint64_t(v) >> 32));
    return h;
}

uint32_t finishHash(uint32_t h)
{
    // A final scramble so that every input bit can affect the low bits used to pick a slot.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

uint32_t valueHash(const WordPropValue *v)
{
    // The id and type seed the hash, so one payload stored under different ids usually starts in a
    // different slot.
    uint32_t h = mixWord(mixWord(0x811C9DC5u, v->id), v->type);
    switch (v->type) {
    case WordValue_string: {
        const char16_t *s = reinterpret_cast<const char16_t *>(v->payload);
        h = mixWord(h, v->length);
        for (uint32_t i = 0; i < v->length; i++)
            h = mixWord(h, s[i]);
        break;
    }
    case WordValue_tabs: {
        const TabStopList *t = reinterpret_cast<const TabStopList *>(v->payload);
        // A null list, or one with a non-positive count, hashes the same as an empty list.
        int32_t n = t && t->stopCount > 0 ? t->stopCount : 0;
        h = mixWord(h, uint32_t(n));
        for (int32_t i = 0; i < n; i++) {
            h = mixWord(h, uint32_t(t->stops[i].stopPosition));
            h = mixWord(h, t->stops[i].stopKind & (TabStops_alignMask | TabStops_leaderMask));
        }
        break;
    }
    case WordValue_columns: {
        const PropColumns *c = reinterpret_cast<const PropColumns *>(v->payload);
        // A null column payload leaves only the id and type in the hash.
        if (!c)
            break;
        h = mixWord(mixWord(h, uint32_t(c->count)), c->flags);
        for (int32_t i = 0; i < c->count; i++)
            h = mixWord(mixWord(h, uint32_t(c->columns[i].width)), uint32_t(c->columns[i].gap));
        break;
    }
    case WordValue_triple: {
        const PropLineSpacing *t = reinterpret_cast<const PropLineSpacing *>(v->payload);
        if (t)
            h = mixWord(mixWord(mixWord(h, uint32_t(t->kind)), uint32_t(t->value)),
                        uint32_t(t->base));
        break;
    }
    // Immediate values and any other type hash their raw payload word, pointer-sized.
    default: h = mixPointerWord(h, v->payload); break;
    }
    return finishHash(h);
}

uint32_t listHash(const uint32_t *indices, uint32_t count)
{
    // The count is mixed in before the indices, so lists that differ only in length start from
    // different states.
    uint32_t h = mixWord(0x811C9DC5u, count);
    for (uint32_t i = 0; i < count; i++)
        h = mixWord(h, indices[i]);
    return finishHash(h);
}

uint32_t valueHashAt(const WordLoad *l, uint32_t index)
{
    return valueHash(&l->values[index]);
}

uint32_t cacheHashAt(const WordLoad *l, uint32_t index)
{
    const WordStyleCacheEntry &e = l->cache[index];
    return listHash(l->cacheIndices + e.offset, e.count);
}

// Doubles a hash index (64 slots the first time) and puts back the entries
// it held.
int growSlots(WordLoad *l, uint32_t **slots, uint32_t *slotCount,
              uint32_t (*hashAt)(const WordLoad *, uint32_t))
{
    // Growth stops once the index already has 2^30 slots. Sizes start at 64 and double, so they
    // are always powers of two, and masking with count - 1 acts as a modulo.
    uint32_t old = *slotCount;
    if (old >= 0x40000000u)
        return Res_noMemory;
    uint32_t count = old ? old * 2 : 64;
    uint32_t *fresh = static_cast<uint32_t *>(Mem_calloc(count, sizeof(uint32_t)));
    if (!fresh)
        return Res_noMemory;
    for (uint32_t i = 0; i < old; i++) {
        uint32_t s = (*slots)[i];
        if (!s)
            continue;
        // Each slot stores an entry index plus one, with 0 meaning empty, so s - 1 recovers the
        // index. Entries are re-placed by their hash with linear probing.
        uint32_t at = hashAt(l, s - 1) & (count - 1);
        while (fresh[at])
            at = (at + 1) & (count - 1);
        fresh[at] = s;
    }
    Mem_free(*slots);
    *slots = fresh;
    *slotCount = count;
    l->internSteps++;
    return Res_ok;
}

// Room for one more entry in a hash index that holds at most used entries:
// it is kept at most half full.
int reserveSlot(WordLoad *l, uint32_t **slots, uint32_t *slotCount, uint32_t used,
                uint32_t (*hashAt)(const WordLoad *, uint32_t))
{
    // Example: 32 entries in 64 slots gives (32 + 1) * 2 = 66 > 64, so the index grows to 128.
    // With 31 entries, 64 <= 64 and no growth is needed.
    if ((uint64_t(used) + 1) * 2 <= *slotCount)
        return Res_ok;
    return growSlots(l, slots, slotCount, hashAt);
}

// The next capacity of a table: first step entries, then doubled. 0 when
// it cannot grow.
uint32_t grownCapacity(uint32_t capacity, uint32_t step)
{
    // With step 50 the sequence is 50, 100, 200 and so on. A return of 0 means doubling would pass
    // 32 bits, and callers treat that as out of memory.
    if (capacity == 0)
        return step;
    return capacity >= 0x80000000u ? 0 : capacity * 2;
}

// The value slot holding an entry equal to value, or the empty slot where
// it would go; null without an index.
uint32_t *findValueSlot(WordLoad *l, const WordPropValue *value, uint32_t hash)
{
    // Before the first reserveSlot call there are no slots, so lookups return null.
    if (!l->valueSlotCount)
        return nullptr;
    uint32_t mask = l->valueSlotCount - 1;
    // The loop ends because reserveSlot keeps the index at most half full, so an empty slot always
    // exists.
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        uint32_t s = l->valueSlots[at];
        if (!s)
            return &l->valueSlots[at];
        l->internSteps++;
        if (valuesEqual(&l->values[s - 1], value))
            return &l->valueSlots[at];
    }
}

uint32_t *findCacheSlot(WordLoad *l, const uint32_t *indices, uint32_t count, uint32_t hash)
{
    if (!l->cacheSlotCount)
        return nullptr;
    uint32_t mask = l->cacheSlotCount - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        uint32_t s = l->cacheSlots[at];
        if (!s)
            return &l->cacheSlots[at];
        l->internSteps++;
        const WordStyleCacheEntry &e = l->cache[s - 1];
        // Comparing raw index arrays is enough. Equal values share one table index, so equal lists
        // of them hold equal numbers.
        if (e.count == count && (count == 0 || memcmp(l->cacheIndices + e.offset, indices,
                                                      count * sizeof(uint32_t)) == 0))
            return &l->cacheSlots[at];
    }
}

// The 26-entry table that the writer indexes.
constexpr uint32_t idTable[26] = {
    0x2A0C, 0x0858, 0x2859, 0, 0,      0, 0x2A33, 0, 0x0835, 0x0836, 0x0837, 0x0838, 0x0839,
    0x083A, 0x083B, 0x083C, 0, 0x2A3E, 0, 0,      0, 0x2A42, 0,      0x2A44, 0,      0x2A46};

// Keywords of the style system.
enum : uint32_t {
    kwNone = 0,
    kwDashed = 54,
    kwDotted = 59,
    kwDouble = 60,
    kwGroove = 67,
    kwInset = 76,
    kwOutset = 107,
    kwRidge = 116,
    kwSolid = 129,
};

// Shading weights in per mille of the foreground, patterns 0-62.
constexpr uint16_t shadingFore[63] = {
    0,   1000, 50,  100, 200, 250, 300, 400, 500, 600, 700, 750, 800,
    900,                                        // 0-13: clear, solid, percentages
    750, 750,  750, 750, 750, 750,              // 14-19: dark hatches
    250, 250,  250, 250, 250, 250,              // 20-25: light hatches
    0,   0,    0,   0,   0,   0,   0,   0,   0, // 26-34: not used
    25,  75,   125, 150, 175, 225, 275, 325, 350, 375, 425, 450, 475, // 35-47
    525, 550,  575, 625, 650, 675, 725, 775, 825, 850, 875, 925, 950, // 48-60
    975, 970,                                                         // 61-62
};

} // namespace

void Word_propListInit(WordPropList *list)
{
    list->count = 0;
    list->capacity = 0;
    list->indices = nullptr;
}

void Word_propListClear(WordPropList *list)
{
    Mem_free(list->indices);
    Word_propListInit(list);
}

int Word_propIntern(WordReader *reader, WordPropValue *value, uint32_t *outIndex)
{
    WordLoad *l = loadOf(reader);
    // Ownership depends on the enum order from tabs to triple. For these types the call takes the
    // payload in every outcome: it is stored, or freed on a hit or a failure. Strings are not
    // owned; the table copies them and the caller keeps its text.
    const bool owned = value->type >= WordValue_tabs && value->type <= WordValue_triple;
    // Matrix values never equal another and are not indexed.
    const bool indexed = value->type < WordValue_matrix;
    uint32_t hash = indexed ? valueHash(value) : 0;
    if (indexed) {
        uint32_t *slot = findValueSlot(l, value, hash);
        // On a hit the existing index is returned and the incoming duplicate payload is dropped,
        // because the table already holds an equal copy.
        if (slot && *slot) {
            if (owned)
                freePayload(value);
            *outIndex = *slot - 1;
            return Res_ok;
        }
        // The slot is reserved before the value is appended. A failure here therefore leaves no
        // entry that the index cannot find.
        if (reserveSlot(l, &l->valueSlots, &l->valueSlotCount, l->valueCount, valueHashAt) !=
            Res_ok) {
            if (owned)
                freePayload(value);
            return Res_noMemory;
        }
    }
    if (l->valueCount == l->valueCapacity) {
        uint32_t capacity = grownCapacity(l->valueCapacity, valueStep);
        void *grown =
            capacity ? Mem_realloc(l->values, size_t(capacity) * sizeof(WordPropValue)) : nullptr;
        if (!grown) {
            if (owned)
                freePayload(value);
            return Res_noMemory;
        }
        l->values = static_cast<WordPropValue *>(grown);
        l->valueCapacity = capacity;
        l->internSteps++;
    }
    WordPropValue v = *value;
    if (v.type == WordValue_string) {
        const char16_t *s = reinterpret_cast<const char16_t *>(value->payload);
        char16_t *copy =
            static_cast<char16_t *>(Mem_malloc((size_t(v.length) + 1) * sizeof(char16_t)));
        if (!copy)
            return Res_noMemory;
        if (v.length)
            memcpy(copy, s, v.length * sizeof(char16_t));
        copy[v.length] = 0;
        v.payload = reinterpret_cast<uintptr_t>(copy);
    }
    l->values[l->valueCount] = v;
    *outIndex = l->valueCount++;
    if (indexed)
        *findValueSlot(l, &l->values[*outIndex], hash) = *outIndex + 1;
    return Res_ok;
}

int Word_propListAdd(WordPropList *list, WordPropValue *value, WordReader *reader)
{
    // A value with id 0 is skipped and reported as success. Nothing is interned or added to the
    // list.
    if (value->id == 0)
        return Res_ok;
    uint32_t index = 0;
    int err = Word_propIntern(reader, value, &index);
    if (err)
        return err;
    return Word_propListAddIndex(list, index);
}

int Word_propListAddIndex(WordPropList *list, uint32_t index)
{
    if (list->count == list->capacity) {
        uint32_t capacity = grownCapacity(list->capacity, listStep);
        void *grown =
            capacity ? Mem_realloc(list->indices, size_t(capacity) * sizeof(uint32_t)) : nullptr;
        if (!grown)
            return Res_noMemory;
        list->indices = static_cast<uint32_t *>(grown);
        list->capacity = capacity;
    }
    // Duplicates are not filtered out; the list keeps every index in the order it was added.
    list->indices[list->count++] = index;
    return Res_ok;
}

int Word_propAdd(WordPropList *list, uint32_t id, uint32_t type, uint32_t word, WordReader *reader)
{
    // The value is carried directly in the payload word. Zero-initialisation leaves the length at
    // 0.
    WordPropValue v{};
    v.id = id;
    v.type = type;
    v.payload = word;
    return Word_propListAdd(list, &v, reader);
}

int Word_propAddString(WordPropList *list, uint32_t id, const char16_t *text, WordReader *reader)
{
    WordPropValue v{};
    v.id = id;
    v.type = WordValue_string;
    v.payload = reinterpret_cast<uintptr_t>(text);
    uint32_t n = 0;
    // The length counts characters up to the terminator, which is not included. Null text gives
    // length 0.
    while (text && text[n])
        n++;
    v.length = n;
    return Word_propListAdd(list, &v, reader);
}

int Word_propToRule(StyleRule *rule, const WordPropValue *value, WordReader *)
{
    Prop p;
    Prop_zero(&p);
    // A matrix value carries its six words in its bytes; the rule copies
    // the matrix, so it only has to live until the append.
    Matrix m;
    static_assert(sizeof m == sizeof value->bytes, "a matrix value is six words");
    int err = Res_ok;
    switch (value->type) {
    // Cases follow the value type numbers. Types 3, 4, 5 and 7 pass their own type number to
    // Prop_setWord along with the word, and type 6 ignores its payload.
    case 0: Prop_setInt(&p, value->id, int32_t(value->payload)); break;
    case 1: Prop_setType(&p, value->id, uint16_t(value->payload)); break;
    case 2: Prop_setLength(&p, value->id, int32_t(uint32_t(value->payload))); break;
    case 3:
    case 4:
    case 5:
    case 7: Prop_setWord(&p, value->id, uint16_t(value->type), uint32_t(value->payload)); break;
    case 6: Prop_setType(&p, value->id, PropType_noneSecond); break;
    case 8: {
        // The low byte becomes the first channel. For example, 0xFF336699 becomes {0x99, 0x66,
        // 0x33, 0xFF}.
        uint32_t c = uint32_t(value->payload);
        uint8_t rgba[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        Prop_setColour(&p, value->id, rgba);
        break;
    }
    case 9:
        // The rule copies the value; the table keeps its own string.
        Prop_set(&p, value->id, PropType_ustr, value->payload, value->length);
        break;
    // Cases 10 to 12 use fixed property ids whatever value->id holds. They pass the payload
    // pointer with length 0.
    case 10: Prop_set(&p, 105, PropType_tabStops, value->payload, 0); break;
    case 11: Prop_set(&p, 94, PropType_columns, value->payload, 0); break;
    case 12: Prop_set(&p, 110, PropType_lineSpacing, value->payload, 0); break;
    case 13:
        memcpy(&m, value->bytes, sizeof m);
        Prop_setMatrix(&p, value->id, &m);
        break;
    // An unknown type returns before anything is appended to the rule.
    default: return Res_wordBadValueType;
    }
    err = StyleRule_appendProp(rule, &p);
    return err;
}

int Word_buildStyleRule(const WordPropList *list, StyleRule **outRule, WordReader *reader)
{
    *outRule = nullptr;
    // A null list yields success with a null rule.
    if (!list)
        return Res_ok;
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    if (err)
        return err;
    WordLoad *l = loadOf(reader);
    // Properties are appended in list order. The first failure stops the loop and the partly
    // filled rule is destroyed, so callers get either a complete rule or none.
    for (uint32_t i = 0; i < list->count && !err; i++)
        err = Word_propToRule(rule, &l->values[list->indices[i]], reader);
    if (err) {
        StyleRule_destroy(rule);
        return err;
    }
    *outRule = rule;
    return Res_ok;
}

int Word_styleCacheAdd(const WordPropList *list, uint32_t styleId, WordReader *reader)
{
    WordLoad *l = loadOf(reader);
    // The entry array, the index array and the hash index are all grown before anything is
    // written. A failure leaves every count unchanged.
    if (l->cacheCount == l->cacheCapacity) {
        uint32_t capacity = grownCapacity(l->cacheCapacity, cacheStep);
        void *grown = capacity
                          ? Mem_realloc(l->cache, size_t(capacity) * sizeof(WordStyleCacheEntry))
                          : nullptr;
        if (!grown)
            return Res_noMemory;
        l->cache = static_cast<WordStyleCacheEntry *>(grown);
        l->cacheCapacity = capacity;
        l->internSteps++;
    }
    uint64_t need = uint64_t(l->cacheIndexCount) + list->count;
    if (need > l->cacheIndexCapacity) {
        // Example: capacity 50 holding 48 indices, adding a list of 70, needs 118. Doubling gives
        // 100, which is too small, so capacity becomes exactly 118.
        uint64_t capacity =
            l->cacheIndexCapacity ? uint64_t(l->cacheIndexCapacity) * 2 : uint64_t(cacheStep);
        if (capacity < need)
            capacity = need;
        if (capacity > 0xFFFFFFFFu)
            return Res_noMemory;
        void *grown = Mem_realloc(l->cacheIndices, size_t(capacity) * sizeof(uint32_t));
        if (!grown)
            return Res_noMemory;
        l->cacheIndices = static_cast<uint32_t *>(grown);
        l->cacheIndexCapacity = uint32_t(capacity);
        l->internSteps++;
    }
    if (reserveSlot(l, &l->cacheSlots, &l->cacheSlotCount, l->cacheCount, cacheHashAt) != Res_ok)
        return Res_noMemory;
    // The new entry's offset is the index count before the copy. With 7 indices stored and a list
    // of 3, the entry gets offset 7 and count 3, and the total becomes 10.
    if (list->count)
        memcpy(l->cacheIndices + l->cacheIndexCount, list->indices, list->count * sizeof(uint32_t));
    l->cache[l->cacheCount++] = WordStyleCacheEntry{list->count, l->cacheIndexCount, styleId};
    l->cacheIndexCount += list->count;
    // An equal list cached before keeps its place: lookups find the first.
    uint32_t *slot =
        findCacheSlot(l, list->indices, list->count, listHash(list->indices, list->count));
    // cacheCount has already been incremented, so it equals the new entry's index plus one, which
    // is the encoding the slots use.
    if (!*slot)
        *slot = l->cacheCount;
    return Res_ok;
}

int Word_styleIntern(WordPropList *list, uint32_t *outStyleId, WordReader *reader)
{
    *outStyleId = 0;
    // An empty or null list gives style id 0, which Word_nodeSetStyle treats as "add no id".
    if (!list || list->count == 0)
        return Res_ok;
    WordLoad *l = loadOf(reader);
    const uint32_t *slot =
        findCacheSlot(l, list->indices, list->count, listHash(list->indices, list->count));
    // On a cache hit an identical list was interned before, and its style id is reused without
    // building a rule.
    if (slot && *slot) {
        *outStyleId = l->cache[*slot - 1].styleId;
        return Res_ok;
    }
    StyleRule *rule = nullptr;
    int err = Word_buildStyleRule(list, &rule, reader);
    if (err)
        return err;
    uint32_t id = l->nextStyleId++;
    if ((err = StyleRule_addMatch10(rule, id)) != Res_ok) {
        StyleRule_destroy(rule);
        return err;
    }
    // The rule is passed by address to the request. The list is recorded in the cache only after
    // this hand-over succeeds.
    if ((err = Request_addItem(l->request, &rule)) != Res_ok) {
        StyleRule_destroy(rule);
        return err;
    }
    if ((err = Word_styleCacheAdd(list, id, reader)) != Res_ok)
        return err;
    *outStyleId = id;
    return Res_ok;
}

int Word_nodeSetStyle(Edr_Doc *doc, Edr_Node *node, uint32_t groupStyle, uint32_t styleId)
{
    int err = Res_ok;
    // Either argument may be 0 to skip that step. The group style is set before the id is added.
    if (groupStyle)
        err = Edr_Node_setStyle(doc, node, groupStyle);
    if (err == Res_ok && styleId)
        err = Edr_Node_addId(doc, node, styleId);
    return err;
}

void Word_propTableFree(WordReader *reader)
{
    WordLoad *l = loadOf(reader);
    if (!l)
        return;
    // Every payload is freed, including the table's own string copies. Then all five arrays are
    // freed and their counts reset, so the table can be filled again from empty.
    for (uint32_t i = 0; i < l->valueCount; i++)
        freePayload(&l->values[i]);
    Mem_free(l->values);
    l->values = nullptr;
    l->valueCount = l->valueCapacity = 0;
    Mem_free(l->cache);
    l->cache = nullptr;
    l->cacheCount = l->cacheCapacity = 0;
    Mem_free(l->cacheIndices);
    l->cacheIndices = nullptr;
    l->cacheIndexCount = l->cacheIndexCapacity = 0;
    Mem_free(l->valueSlots);
    l->valueSlots = nullptr;
    l->valueSlotCount = 0;
    Mem_free(l->cacheSlots);
    l->cacheSlots = nullptr;
    l->cacheSlotCount = 0;
}

uint32_t Word_borderKeyword(int32_t lineStyle)
{
    switch (lineStyle) {
    case 0:
    // Styles 0 and 255 draw no line. Any style not listed here, such as 1 or 2, falls through to
    // solid.
    case 255: return kwNone;
    case 3:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21: return kwDouble;
    case 6: return kwDotted;
    case 7:
    case 8:
    case 9:
    case 22:
    case 23: return kwDashed;
    case 24: return kwRidge;
    case 25: return kwGroove;
    case 26: return kwOutset;
    case 27: return kwInset;
    default: return kwSolid;
    }
}

int Word_borderToProps(const WordBorder *border, uint32_t side, WordPropList *list,
                       WordReader *reader)
{
    // A border whose four fields are all zero adds no properties.
    if (border->style == 0 && border->colour == 0 && border->width == 0 && border->space == 0)
        return Res_ok;
    static constexpr uint32_t styleIds[4] = {14, 17, 16, 15};
    static constexpr uint32_t colourIds[4] = {8, 11, 10, 9};
    // The side is masked to two bits. The three id arrays give the property ids for that side.
    side &= 3;
    // Style, colour and width are added in that order. The first failure stops the sequence, and
    // properties already added stay in the list.
    int err = Word_propAdd(list, styleIds[side], WordValue_keyword,
                           Word_borderKeyword(border->style), reader);
    if (!err)
        err = Word_propAdd(list, colourIds[side], WordValue_colour,
                           Word_colourForIco(border->colour), reader);
    if (!err) {
        static constexpr uint32_t widthIds[4] = {18, 21, 20, 19};
        // A drawn line of width 0 is the thinnest line, a quarter point.
        int32_t width = border->width;
        // Example: style 1 with width 0 maps to solid, so the width becomes Word_thinnestBorder.
        // Style 0 with width 0 maps to none, and the width stays 0.
        if (width <= 0 && Word_borderKeyword(border->style) != kwNone)
            width = Word_thinnestBorder;
        err = Word_propAdd(list, widthIds[side], WordValue_length, uint32_t(width), reader);
    }
    return err;
}

int Word_boxBorders(uint32_t mode, uint32_t style, WordPropList *list, WordReader *reader)
{
    // The style argument plus one becomes the border style. Colour 0 goes through
    // Word_colourForIco(0), and the thick width is four times the thin one.
    WordBorder thin{int8_t(style + 1), 0, 910, 0};
    WordBorder thick{int8_t(style + 1), 0, 3640, 0};
    int err = Res_ok;
    // Modes 1, 2 and 16 set one side each. Mode 15 sets sides 0 and 2 thin and sides 1 and 3
    // thick. Any other mode adds nothing and succeeds.
    switch (mode) {
    case 1: err = Word_borderToProps(&thin, 0, list, reader); break;
    case 2: err = Word_borderToProps(&thin, 2, list, reader); break;
    case 16: err = Word_borderToProps(&thick, 1, list, reader); break;
    case 15:
        err = Word_borderToProps(&thin, 0, list, reader);
        if (!err)
            err = Word_borderToProps(&thin, 2, list, reader);
        if (!err)
            err = Word_borderToProps(&thick, 1, list, reader);
        if (!err)
            err = Word_borderToProps(&thick, 3, list, reader);
        break;
    default: break;
    }
    return err;
}

uint32_t Word_colourForIco(uint32_t ico)
{
    // Word colour index -> named colour index.
    static constexpr int8_t named[17] = {1, 1, 2, 0, 6, 3, 12, 15, 16, 8, 14, 5, 11, 7, 9, 4, 13};
    // An index of 17 or above picks named colour 1, the same as ico 0 and ico 1.
    uint32_t c = 0;
    Pixel_namedColour(&c, ico < 17 ? named[ico] : 1);
    return c;
}

void Word_shadingWeights(uint32_t ipat, uint32_t *outFore, uint32_t *outBack)
{
    // Example: pattern 2 gives fore 50 and back 950. Pattern 0 gives 0 and 0. A pattern of 63 or
    // more gives fore 0 and back 1000.
    uint32_t fore = ipat < 63 ? shadingFore[ipat] : 0;
    *outFore = fore;
    *outBack = ipat == 0 ? 0 : 1000 - fore;
}

uint32_t Word_blendColours(uint32_t fore, uint32_t back, uint32_t wFore, uint32_t wBack,
                           int keepColour)
{
    uint32_t ch[3];
    for (int i = 0; i < 3; i++) {
        // Each channel is weighted per mille, with each term truncated. Example: fore 200 and back
        // 100 at weights 250 and 750 give 50 + 75 = 125. Sums above 255 are clamped.
        uint32_t f = (fore >> (8 * i)) & 0xFF, b = (back >> (8 * i)) & 0xFF;
        uint32_t v = f * wFore / 1000 + b * wBack / 1000;
        ch[i] = v > 255 ? 255 : v;
    }
    if (!keepColour) {
        // Without keepColour, all three channels become their integer average. For example, 10, 20
        // and 40 become 23.
        uint32_t avg = (ch[0] + ch[1] + ch[2]) / 3;
        ch[0] = ch[1] = ch[2] = avg;
    }
    // Channel 0 goes in the low byte, and the top byte (alpha) is always set to 0xFF.
    return ch[0] | (ch[1] << 8) | (ch[2] << 16) | 0xFF000000u;
}

int Word_isZeroColour(uint32_t colour)
{
    return colour == 0;
}

uint32_t Word_cellShadingColour(const WordTap *tap, uint32_t cell)
{
    // A cell index at or beyond Word_maxCells returns 0.
    if (cell >= Word_maxCells)
        return 0;
    uint32_t fore, back, pattern;
    const WordShd &old = tap->rgshd[cell];
    // The new shading format reads the colours as little-endian words. A zero colour is replaced
    // by the ico 1 foreground or the ico 8 background.
    if (tap->fNewShd) {
        const WordShdNew &n = tap->rgshdNew[cell];
        fore = Bytes_peekU32Le(n.foreRgb);
        back = Bytes_peekU32Le(n.backRgb);
        if (Word_isZeroColour(fore))
            fore = Word_colourForIco(1);
        if (Word_isZeroColour(back))
            back = Word_colourForIco(8);
        pattern = n.shd.pattern;
    } else {
        // In the old format, a zero ico field falls back to ico 1 for the foreground and ico 8 for
        // the background.
        fore = Word_colourForIco(old.fore ? old.fore : 1);
        back = Word_colourForIco(old.back ? old.back : 8);
        pattern = old.pattern;
    }
    // Any nonzero pattern blends the two colours with that pattern's weights, keeping colour.
    if (pattern) {
        uint32_t wf = 0, wb = 0;
        Word_shadingWeights(pattern, &wf, &wb);
        return Word_blendColours(fore, back, wf, wb, 1);
    }
    if (!tap->fNewShd) {
        // These two cases exist only for the old format. Back 1 with fore 8 gives the plain ico 8
        // colour. An all-zero entry gives the ico 8 colour with its top byte cleared.
        if (old.back == 1 && old.fore == 8)
            return Word_colourForIco(8);
        if (old.back == 0 && old.fore == 0)
            return Word_colourForIco(8) & 0x00FFFFFFu;
    }
    // Weights 0 and 1000 return the background colour with the top byte forced to 0xFF.
    return Word_blendColours(fore, back, 0, 1000, 1);
}

uint32_t Word_idTable(uint32_t index)
{
    // Positions outside 0 to 25 return 0.
    return index < 26 ? idTable[index] : 0;
}

uint32_t Word_idTableFind(uint32_t value)
{
    // The result is the position times 256; a match at position 2 gives 512. A zero value, or one
    // absent from the table, also gives 0.
    for (uint32_t i = 0; i < 26; i++)
        if (idTable[i] == value && value)
            return i * 256;
    return 0;
}

namespace {

int storyGroup(WordSectionContext *section, uint32_t slot, uint32_t storyId, uint32_t property,
               int32_t distance, Edr_Node **outGroup)
{
    *outGroup = nullptr;
    WordNodeBuilder *b = section->builder;
    Edr_Node *group = nullptr;
    // The group is keyed by the story id and the slot: 0 for the header, 1 for the footer.
    int err = Edr_Doc_getKeyedGroup(b->doc, intptr_t(storyId), slot, &group);
    if (err)
        return err;
    WordPropList list;
    Word_propListInit(&list);
    uint32_t style = 0;
    // Example: a distance of 720 gives 720 * 65536 / 1440 = 32768. The product is taken in 64 bits
    // so large distances do not overflow before the division.
    err = Word_propAdd(&list, property, WordValue_length,
                       uint32_t(int32_t(int64_t(distance) * 65536 / 1440)), b->reader);
    if (!err)
        err = Word_styleIntern(&list, &style, b->reader);
    // The list is cleared on every path. Interning kept its own copies of the indices it needed.
    Word_propListClear(&list);
    if (!err)
        err = Word_nodeSetStyle(b->doc, group, 0, style);
    // The group obtained above is released on any failure, and the output stays null.
    if (err) {
        Edr_Node_release(b->doc, group);
        return err;
    }
    *outGroup = group;
    return Res_ok;
}

} // namespace

int Word_headerGroup(WordSectionContext *section, Edr_Node **outGroup)
{
    // The header uses slot 0 and the section's dyaHdrTop. The footer below uses slot 1 and
    // dyaHdrBottom.
    return storyGroup(section, 0, section->builder->currentStory, 51, section->sep.dyaHdrTop,
                      outGroup);
}

int Word_footerGroup(WordSectionContext *section, Edr_Node **outGroup)
{
    return storyGroup(section, 1, section->builder->currentStory, 53, section->sep.dyaHdrBottom,
                      outGroup);
}

int Word_paletteMode(PixelBuf **out, const uint32_t *stops, uint32_t flag)
{
    *out = nullptr;
    PixelBuf *buffer = nullptr;
    // The buffer is one row of either 2 or 256 RGBA entries, depending on Palette_isTwoEntry.
    int width = Palette_isTwoEntry(stops, flag) ? 2 : 256;
    int err = PixelBuf_create(&buffer, width, 1, Pixel_formatRGBA, 0x10000);
    if (err)
        return err;
    // If filling the buffer fails, it is destroyed, so callers never receive a half-filled buffer.
    if ((err = Palette_fromStops(buffer, stops, flag)) != Res_ok) {
        PixelBuf_destroy(buffer);
        return err;
    }
    *out = buffer;
    return Res_ok;
}

int Word_handleNew(WordNodeBuilder *owner, WordHandle **out)
{
    *out = nullptr;
    WordHandle *h = static_cast<WordHandle *>(Mem_malloc(sizeof(WordHandle)));
    if (!h)
        return Res_noMemory;
    h->owner = owner;
    // The handle takes the owner's current counter value as its serial, and the counter then
    // advances by one.
    h->serial = owner->storyCounter++;
    *out = h;
    return Res_ok;
}

void Word_handleFree(WordHandle *handle)
{
    Mem_free(handle);
}
