// PDF objects made by the engine rather than parsed: dictionaries built up
// entry by entry, deep copies (which outlive the object store's flushes),
// and the catalogue's name-tree and destination lookups.
//
// A copy follows references, so a dictionary that leads back to itself
// (a page and its parent's Kids) would copy for ever: the entry whose
// object is being copied carries a busy flag while it is, and meeting a
// busy entry again fails the copy. Shared objects are copied once per
// reference, so objects that each name the next twice would copy into a
// number of records doubling with every level: one copy makes at most
// copyMaxRecords records and fails as malformed beyond that.
#include <algorithm>
#include <cstring>

#include "core/container/slottable.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/cstr.h"
#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/obj.h"
#include "pdf/resources/pdfstream.h"

// ---------------------------------------------------- building dictionaries

namespace {

size_t tableBytes(uint32_t capacity)
{
    return sizeof(PdfDict) + size_t(capacity) * sizeof(PdfDictEntry);
}

// The table of a Dictionary or Stream record, as a place to store it.
PdfDict **tableOf(PdfObj *dict)
{
    if (dict && dict->type == PdfObj_dict)
        return &dict->value.dict;
    if (dict && dict->type == PdfObj_stream && dict->value.stream)
        return &dict->value.stream->dict;
    return nullptr;
}

void setNull(PdfObj *obj)
{
    obj->type = PdfObj_null;
    obj->value.p = nullptr;
}

} // namespace

int Pdf_Dict_new(PdfObj **out)
{
    *out = static_cast<PdfObj *>(Mem_malloc(sizeof(PdfObj)));
    if (!*out)
        return Res_noMemory;
    (*out)->type = PdfObj_dict;
    (*out)->value.dict = nullptr;
    (*out)->owner = nullptr;
    return Res_ok;
}

int Pdf_Dict_reserve(PdfDict **tablePtr, uint32_t n)
{
    PdfDict *t = *tablePtr;
    if (!t) {
        uint32_t capacity = std::max<uint32_t>(n, 4);
        t = static_cast<PdfDict *>(Mem_malloc(tableBytes(capacity)));
        if (!t)
            return Res_noMemory;
        t->capacity = capacity;
        t->count = 0;
        *tablePtr = t;
        return Res_ok;
    }
    uint64_t need = uint64_t(t->count) + n;
    if (need <= t->capacity)
        return Res_ok;
    uint64_t capacity = std::max<uint32_t>(t->capacity, 4);
    while (capacity < need)
        capacity *= 2;
    if (capacity > UINT32_MAX / 2)
        return Res_noMemory;
    PdfDict *grown = static_cast<PdfDict *>(Mem_realloc(t, tableBytes(uint32_t(capacity))));
    if (!grown)
        return Res_noMemory;
    grown->capacity = uint32_t(capacity);
    *tablePtr = grown;
    return Res_ok;
}

int Pdf_Dict_add(PdfDoc *doc, PdfObj *dict, PdfObj *keyObj, PdfObj *valueObj)
{
    PdfDict **table = tableOf(dict);
    if (!table || !keyObj || keyObj->type != PdfObj_name)
        return Res_pdfSyntax;
    if (Pdf_Dict_reserve(table, 1) != Res_ok) {
        Pdf_Obj_release(doc, keyObj);
        Pdf_Obj_release(doc, valueObj);
        return Res_noMemory;
    }
    PdfDictEntry *e = &PdfDict_entries(*table)[(*table)->count++];
    e->key = keyObj->value.name;
    if (valueObj) {
        e->value = *valueObj;
    } else {
        setNull(&e->value);
        e->value.owner = nullptr;
    }
    Pdf_Obj_recycle(keyObj, doc);
    Pdf_Obj_recycle(valueObj, doc);
    return Res_ok;
}

int Pdf_Dict_addEntry(PdfDoc *doc, PdfObj *dict, const char *key, PdfWord value,
                      PdfTagReleaseFn data, int kind, int copyKey)
{
    PdfDict **table = tableOf(dict);
    if (!table || !key)
        return Res_pdfSyntax;
    char *k = copyKey || !doc ? Cstr_dup(key) : Pdf_NameTable_intern(doc->names, key, strlen(key));
    PdfTag *tag = nullptr;
    if (k && kind == 1) {
        tag = static_cast<PdfTag *>(Mem_malloc(sizeof(PdfTag)));
        if (tag) {
            tag->release = data;
            tag->data = value;
        }
    }
    if (!k || (kind == 1 && !tag) || Pdf_Dict_reserve(table, 1) != Res_ok) {
        if (copyKey || !doc)
            Mem_free(k);
        Mem_free(tag);
        return Res_noMemory;
    }
    PdfDictEntry *e = &PdfDict_entries(*table)[(*table)->count++];
    e->key = k;
    e->value.owner = nullptr;
    if (kind == 1) {
        e->value.type = PdfObj_internalTag;
        e->value.value.tag = tag;
    } else {
        e->value.type = PdfObj_int;
        e->value.value.p = nullptr;
        e->value.value.i = int32_t(value.word);
    }
    return Res_ok;
}

int Pdf_Dict_addInt(PdfDoc *doc, PdfObj *dict, const char *key, int32_t value, int copyKey)
{
    PdfWord w;
    w.word = value;
    return Pdf_Dict_addEntry(doc, dict, key, w, nullptr, 0, copyKey);
}

int Pdf_Dict_addTag(PdfDoc *doc, PdfObj *dict, const char *key, PdfWord data,
                    PdfTagReleaseFn release, int copyKey)
{
    return Pdf_Dict_addEntry(doc, dict, key, data, release, 1, copyKey);
}

int Pdf_Dict_merge(PdfDoc *doc, PdfObj *dst, PdfObj *src)
{
    PdfDict **to = tableOf(dst);
    int err = Pdf_Obj_resolve(doc, &src);
    if (err != Res_ok)
        return err;
    if (!to || !src || (src->type != PdfObj_dict && src->type != PdfObj_stream))
        return Res_pdfSyntax;
    PdfObj *copy = nullptr;
    err = Pdf_Obj_newCopy(doc, &copy, src, 0);
    if (err != Res_ok)
        return err;
    PdfDict *from = copy->value.dict;
    if (from && from->count) {
        if (Pdf_Dict_reserve(to, from->count) != Res_ok) {
            Pdf_Obj_releaseDeep(doc, copy);
            return Res_noMemory;
        }
        memcpy(PdfDict_entries(*to) + (*to)->count, PdfDict_entries(from),
               from->count * sizeof(PdfDictEntry));
        (*to)->count += from->count;
    }
    Mem_free(from);
    copy->value.dict = nullptr;
    Pdf_Obj_recycle(copy, doc);
    return Res_ok;
}

void Pdf_Dict_trim(PdfObj *dict)
{
    PdfDict **table = tableOf(dict);
    if (!table || !*table || (*table)->count == (*table)->capacity || (*table)->count == 0)
        return;
    PdfDict *t = static_cast<PdfDict *>(Mem_realloc(*table, tableBytes((*table)->count)));
    if (t) {
        t->capacity = t->count;
        *table = t;
    }
}

// ------------------------------------------------------------------ copies

namespace {

enum : uint32_t { copyMaxRecords = 1u << 20 };

// The state of one copy: the records it may still make.
struct CopyState {
    uint32_t recordsLeft;
};

int copyValue(PdfDoc *doc, PdfObj *dst, PdfObj *src, int withData, uint32_t depth,
              CopyState *state);

int copyString(PdfObj *dst, const PdfString *s)
{
    PdfString *c = static_cast<PdfString *>(Mem_malloc(sizeof(PdfString) + s->length + 1));
    if (!c)
        return Res_noMemory;
    c->length = s->length;
    memcpy(PdfString_bytes(c), PdfString_bytes(s), size_t(s->length) + 1);
    dst->type = PdfObj_string;
    dst->value.str = c;
    return Res_ok;
}

int copyArray(PdfDoc *doc, PdfObj *dst, PdfArray *a, uint32_t depth, CopyState *state)
{
    dst->type = PdfObj_array;
    dst->value.arr = nullptr;
    if (!a || a->count == 0)
        return Res_ok;
    PdfArray *c =
        static_cast<PdfArray *>(Mem_malloc(sizeof(PdfArray) + size_t(a->count) * sizeof(PdfObj)));
    if (!c)
        return Res_noMemory;
    c->count = 0;
    dst->value.arr = c;
    for (uint32_t i = 0; i < a->count; i++) {
        PdfObj *item = &PdfArray_items(c)[i];
        item->owner = nullptr;
        setNull(item);
        c->count = i + 1;
        PdfObj *from = &PdfArray_items(a)[i];
        int err = Pdf_Obj_resolve(doc, &from);
        if (err == Res_ok && from)
            err = copyValue(doc, item, from, 0, depth + 1, state);
        if (err != Res_ok)
            return err;
    }
    return Res_ok;
}

// Copies the entries of table into a new table at *to, with room for
// extra more entries.
int copyTable(PdfDoc *doc, PdfDict **to, PdfDict *table, uint32_t extra, uint32_t depth,
              CopyState *state)
{
    *to = nullptr;
    uint32_t count = table ? table->count : 0;
    if (count + extra == 0)
        return Res_ok;
    if (Pdf_Dict_reserve(to, count + extra) != Res_ok)
        return Res_noMemory;
    for (uint32_t i = 0; i < count; i++) {
        PdfDictEntry *from = &PdfDict_entries(table)[i];
        PdfDictEntry *e = &PdfDict_entries(*to)[i];
        e->key = Cstr_dup(from->key);
        e->value.owner = nullptr;
        setNull(&e->value);
        if (!e->key)
            return Res_noMemory;
        (*to)->count = i + 1;
        PdfObj *value = &from->value;
        int err = Pdf_Obj_resolve(doc, &value);
        if (err == Res_ok && value)
            err = copyValue(doc, &e->value, value, 0, depth + 1, state);
        if (err != Res_ok)
            return err;
    }
    return Res_ok;
}

int copyStream(PdfDoc *doc, PdfObj *dst, PdfObj *src, int withData, uint32_t depth,
               CopyState *state)
{
    dst->type = PdfObj_dict;
    dst->value.dict = nullptr;
    int err =
        copyTable(doc, &dst->value.dict, src->value.stream->dict, withData ? 1 : 0, depth, state);
    if (err != Res_ok || !withData)
        return err;
    PdfString *data = nullptr;
    // Data that cannot be read fail the copy with the read's error (the
    // caller's copy is left Null): a Null reported as success would pass
    // for a stream that has no data.
    err = Pdf_Stream_readAsString(doc, src, &data);
    if (err != Res_ok)
        return err;
    char *key = Cstr_dup(PdfObj_streamContentsKey);
    if (!key) {
        Mem_free(data);
        return Res_noMemory;
    }
    PdfDict *t = dst->value.dict;
    PdfDictEntry *e = &PdfDict_entries(t)[t->count++];
    e->key = key;
    e->value.type = PdfObj_string;
    e->value.value.str = data;
    e->value.owner = nullptr;
    return Res_ok;
}

// The entry whose object src is (the top of an indirect object), or null.
PdfXrefEntry *topEntryOf(PdfObj *src)
{
    return src->owner && src->owner->cached == src ? src->owner : nullptr;
}

// Copies a resolved object into dst (left Null with what was built on
// failure, for the caller to release).
int copyValue(PdfDoc *doc, PdfObj *dst, PdfObj *src, int withData, uint32_t depth, CopyState *state)
{
    dst->owner = nullptr;
    setNull(dst);
    if (depth > PdfLex_maxDepth || state->recordsLeft == 0)
        return Res_pdfSyntax;
    state->recordsLeft--;
    PdfXrefEntry *top = topEntryOf(src);
    if (top && (top->flags & PdfXref_busy))
        return Res_pdfSyntax;
    if (top)
        top->flags |= PdfXref_busy;
    int err = Res_ok;
    switch (src->type) {
    case PdfObj_null:
    case PdfObj_bool:
    case PdfObj_int:
    case PdfObj_real:
        dst->type = src->type;
        dst->value = src->value;
        break;
    case PdfObj_string: err = copyString(dst, src->value.str); break;
    case PdfObj_name:
        dst->value.name = Cstr_dup(src->value.name);
        if (dst->value.name)
            dst->type = PdfObj_name;
        else
            err = Res_noMemory;
        break;
    case PdfObj_array: err = copyArray(doc, dst, src->value.arr, depth, state); break;
    case PdfObj_dict:
        dst->type = PdfObj_dict;
        err = copyTable(doc, &dst->value.dict, src->value.dict, 0, depth, state);
        break;
    case PdfObj_stream: err = copyStream(doc, dst, src, withData, depth, state); break;
    default: err = Res_pdfSyntax; break;
    }
    if (top)
        top->flags &= uint16_t(~PdfXref_busy);
    return err;
}

} // namespace

int Pdf_Obj_copy(PdfDoc *doc, PdfObj *dst, PdfObj **srcPtr, int withData)
{
    dst->owner = nullptr;
    setNull(dst);
    int err = Pdf_Obj_resolve(doc, srcPtr);
    if (err != Res_ok || !*srcPtr)
        return err;
    CopyState state{copyMaxRecords};
    err = copyValue(doc, dst, *srcPtr, withData, 0, &state);
    if (err != Res_ok) {
        Pdf_Obj_freeContents(dst, 1);
        setNull(dst);
    }
    return err;
}

int Pdf_Obj_newCopy(PdfDoc *doc, PdfObj **out, PdfObj *src, int withData)
{
    *out = nullptr;
    if (!src)
        return Res_ok;
    PdfObj *obj = Pdf_Obj_alloc(doc);
    if (!obj)
        return Res_noMemory;
    int err = Pdf_Obj_copy(doc, obj, &src, withData);
    if (err != Res_ok) {
        Pdf_Obj_recycle(obj, doc);
        return err;
    }
    *out = obj;
    return Res_ok;
}

// ------------------------------------------------- name trees, destinations

// Every link of a page looks its named destination up in the same "Names"
// array (a tree's root or leaf) or the same "Dests" dictionary: searched
// in order, pages of many links to many names would take time growing with
// the square of the file. A source of keyIndexFrom keys or more is
// therefore searched through its keys sorted once (equal keys in their
// order), which finds the first equal key as the walk in order does.
struct PdfKeyIndex {
    const void *source; // the array or dictionary table indexed (null: a free slot)
    uint32_t count;     // its element or entry count when indexed
    // Names arrays: the pairs before the first key that could not be
    // read; a search in order stops there with the key's error, so a key
    // not among them is looked for from there in order.
    uint32_t usable;
    uint32_t sorted; // positions in order
    uint32_t *order; // pair (Names) or entry (Dests) positions, by key
};

struct PdfKeyIndexes {
    SlotTable table; // PdfKeyIndex records by source
};

namespace {

enum : uint32_t {
    nameTreeMaxDepth = 32,
    keyIndexFrom = 32, // keys of a source worth sorting
};

// Compares the bytes of two strings as unsigned, the shorter first on a
// common prefix.
int compareStrings(const PdfString *a, const PdfString *b)
{
    uint32_t n = std::min(a->length, b->length);
    int c = n ? memcmp(PdfString_bytes(a), PdfString_bytes(b), n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a->length == b->length ? 0 : (a->length < b->length ? -1 : 1);
}

uint64_t keyIndexHash(const void *record)
{
    uint64_t x =
        uint64_t(reinterpret_cast<uintptr_t>(static_cast<const PdfKeyIndex *>(record)->source));
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

int keyIndexUsed(const void *record)
{
    return static_cast<const PdfKeyIndex *>(record)->source != nullptr;
}

int keyIndexMatches(const void *record, const void *key)
{
    return static_cast<const PdfKeyIndex *>(record)->source ==
           static_cast<const PdfKeyIndex *>(key)->source;
}

// The index kept for source, or null.
PdfKeyIndex *findKeyIndex(PdfDoc *doc, const void *source)
{
    if (!doc->keyIndexes)
        return nullptr;
    PdfKeyIndex probe{source, 0, 0, 0, nullptr};
    return static_cast<PdfKeyIndex *>(
        SlotTable_find(&doc->keyIndexes->table, keyIndexHash(&probe), keyIndexMatches, &probe));
}

// Keeps index, whose order it takes over (freed when it cannot be kept).
// False when memory runs out.
bool keepKeyIndex(PdfDoc *doc, const PdfKeyIndex &index)
{
    if (!doc->keyIndexes) {
        doc->keyIndexes = static_cast<PdfKeyIndexes *>(Mem_calloc(1, sizeof(PdfKeyIndexes)));
        if (!doc->keyIndexes) {
            Mem_free(index.order);
            return false;
        }
        SlotTable_init(&doc->keyIndexes->table, uint32_t(sizeof(PdfKeyIndex)), keyIndexHash,
                       keyIndexUsed);
    }
    if (SlotTable_insert(&doc->keyIndexes->table, &index) != Res_ok) {
        Mem_free(index.order);
        return false;
    }
    return true;
}

// The first position in order whose key is not below the one looked for
// (n positions on when every key is): compare gives a position's key
// against it.
template <typename Compare>
const uint32_t *firstNotBelow(PdfDoc *doc, const uint32_t *order, uint32_t n, Compare compare)
{
    const uint32_t *lo = order;
    uint32_t len = n;
    while (len) {
        uint32_t half = len / 2;
        doc->keySteps++;
        if (compare(lo[half]) < 0) {
            lo += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return lo;
}

// The value after the first key equal to name in a "Names" array, keys
// compared in order from pair `from`.
int searchNamesFrom(PdfDoc *doc, const PdfString *name, PdfObj *names, uint32_t count,
                    uint32_t from, PdfObj **out)
{
    int err = Res_ok;
    for (uint32_t i = 2 * from; err == Res_ok && i + 1 < count; i += 2) {
        PdfObj *key = nullptr;
        err = Pdf_Obj_arrayGet(doc, i, names, &key);
        if (err != Res_ok || !key || key->type != PdfObj_string)
            continue;
        doc->keySteps++;
        if (compareStrings(name, key->value.str) == 0)
            return Pdf_Obj_arrayGet(doc, i + 1, names, out);
    }
    return err;
}

// The sorted keys of a large Names array (resolved); null
// when it is small or memory runs out.
PdfKeyIndex *namesIndex(PdfDoc *doc, PdfObj *names, uint32_t count)
{
    PdfArray *block = names->type == PdfObj_array ? names->value.arr : nullptr;
    const uint32_t pairs = count / 2;
    if (!block || pairs < keyIndexFrom)
        return nullptr;
    if (PdfKeyIndex *x = findKeyIndex(doc, block); x && x->count == count)
        return x;
    uint32_t *order = static_cast<uint32_t *>(Mem_malloc(size_t(pairs) * sizeof(uint32_t)));
    if (!order)
        return nullptr;
    // The string keys, up to the first key that cannot be read.
    uint32_t usable = 0, sorted = 0;
    for (; usable < pairs; usable++) {
        PdfObj *key = nullptr;
        if (Pdf_Obj_arrayGet(doc, 2 * usable, names, &key) != Res_ok)
            break;
        if (key && key->type == PdfObj_string)
            order[sorted++] = usable;
    }
    PdfObj *items = PdfArray_items(block);
    auto keyOf = [doc, items](uint32_t pair) {
        PdfObj *key = &items[2 * pair];
        // Read above without error: resolving again finds it cached.
        (void)Pdf_Obj_resolve(doc, &key);
        return key->value.str;
    };
    // Equal keys keep their order, so that the first of them is found.
    std::sort(order, order + sorted, [doc, &keyOf](uint32_t a, uint32_t b) {
        doc->keySteps++;
        int d = compareStrings(keyOf(a), keyOf(b));
        return d != 0 ? d < 0 : a < b;
    });
    if (PdfKeyIndex *old = findKeyIndex(doc, block)) {
        // Made for an array of another count at the same place.
        Mem_free(old->order);
        old->order = order;
        old->count = count;
        old->usable = usable;
        old->sorted = sorted;
        return old;
    }
    if (!keepKeyIndex(doc, PdfKeyIndex{block, count, usable, sorted, order}))
        return nullptr;
    return findKeyIndex(doc, block);
}

// The value after the first key equal to name in a "Names" array. Only
// arrays that stay until the next flush (kept: reached from the catalogue)
// are indexed; the index is known by the array's address.
int searchNames(PdfDoc *doc, const PdfString *name, PdfObj *names, PdfObj **out, bool kept)
{
    uint32_t count = 0;
    int err = Pdf_Obj_getCount(doc, names, &count);
    if (err != Res_ok)
        return err;
    err = Pdf_Obj_resolve(doc, &names);
    if (err != Res_ok)
        return err;
    PdfKeyIndex *x = kept ? namesIndex(doc, names, count) : nullptr;
    if (!x)
        return searchNamesFrom(doc, name, names, count, 0, out);
    PdfObj *items = PdfArray_items(names->value.arr);
    auto keyOf = [doc, items](uint32_t pair) {
        PdfObj *key = &items[2 * pair];
        (void)Pdf_Obj_resolve(doc, &key);
        return key->value.str;
    };
    const uint32_t *end = x->order + x->sorted;
    const uint32_t *at = firstNotBelow(
        doc, x->order, x->sorted, [&](uint32_t pair) { return compareStrings(keyOf(pair), name); });
    if (at != end && compareStrings(keyOf(*at), name) == 0)
        return Pdf_Obj_arrayGet(doc, 2 * *at + 1, names, out);
    // Not among the keys before the first unreadable one: from there in
    // order, as the search in order goes on (it stops at that key).
    return searchNamesFrom(doc, name, names, count, x->usable, out);
}

int lookupKids(PdfDoc *doc, const PdfString *name, PdfObj *kids, PdfObj **out, uint32_t depth,
               bool kept);

// Searches one node: its "Names", else its "Kids".
int searchNode(PdfDoc *doc, const PdfString *name, PdfObj *node, PdfObj **out, uint32_t depth,
               bool kept)
{
    PdfObj *names = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Names", node, &names);
    if (err != Res_ok)
        return err;
    if (names)
        return searchNames(doc, name, names, out, kept);
    PdfObj *kids = nullptr;
    err = Pdf_Obj_dictGet(doc, "Kids", node, &kids);
    if (err != Res_ok || !kids)
        return err;
    return lookupKids(doc, name, kids, out, depth + 1, kept);
}

// The first and last key of a kid's "Limits" (false when it has none).
bool limitsOf(PdfDoc *doc, PdfObj *kid, PdfString **first, PdfString **last)
{
    PdfObj *limits = nullptr;
    if (Pdf_Obj_dictGet(doc, "Limits", kid, &limits) != Res_ok || !limits)
        return false;
    PdfObj *a = nullptr, *b = nullptr;
    if (Pdf_Obj_arrayGet(doc, 0, limits, &a) != Res_ok ||
        Pdf_Obj_arrayGet(doc, 1, limits, &b) != Res_ok)
        return false;
    return Pdf_Obj_getString(doc, a, first) == Res_ok && Pdf_Obj_getString(doc, b, last) == Res_ok;
}

int lookupKids(PdfDoc *doc, const PdfString *name, PdfObj *kids, PdfObj **out, uint32_t depth,
               bool kept)
{
    *out = nullptr;
    if (depth >= nameTreeMaxDepth)
        return Res_ok; // a tree this deep is a Kids cycle: not found
    uint32_t hi = 0;
    int err = Pdf_Obj_getCount(doc, kids, &hi);
    if (err != Res_ok)
        return err;
    uint32_t lo = 0;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        PdfObj *kid = nullptr;
        err = Pdf_Obj_arrayGet(doc, mid, kids, &kid);
        if (err != Res_ok || !kid)
            return err;
        PdfString *first = nullptr, *last = nullptr;
        if (!limitsOf(doc, kid, &first, &last))
            return searchNode(doc, name, kid, out, depth, kept);
        if (compareStrings(name, first) < 0)
            hi = mid;
        else if (compareStrings(last, name) >= 0)
            return searchNode(doc, name, kid, out, depth, kept);
        else
            lo = mid + 1;
    }
    return Res_ok;
}

// The sorted keys of a large Dests dictionary's table; null when memory
// runs out.
PdfKeyIndex *destsIndex(PdfDoc *doc, PdfDict *table)
{
    if (PdfKeyIndex *x = findKeyIndex(doc, table); x && x->count == table->count)
        return x;
    const uint32_t count = table->count;
    uint32_t *order = static_cast<uint32_t *>(Mem_malloc(size_t(count) * sizeof(uint32_t)));
    if (!order)
        return nullptr;
    const PdfDictEntry *e = PdfDict_entries(table);
    for (uint32_t i = 0; i < count; i++)
        order[i] = i;
    std::sort(order, order + count, [doc, e](uint32_t a, uint32_t b) {
        doc->keySteps++;
        int d = Cstr_cmp(e[a].key, e[b].key);
        return d != 0 ? d < 0 : a < b;
    });
    if (PdfKeyIndex *old = findKeyIndex(doc, table)) {
        Mem_free(old->order);
        old->order = order;
        old->count = old->usable = old->sorted = count;
        return old;
    }
    if (!keepKeyIndex(doc, PdfKeyIndex{table, count, count, count, order}))
        return nullptr;
    return findKeyIndex(doc, table);
}

} // namespace

int Pdf_NameTree_lookup(PdfDoc *doc, const PdfString *name, PdfObj *kids, PdfObj **out)
{
    return lookupKids(doc, name, kids, out, 0, false);
}

int Pdf_Doc_findNamedDest(PdfDoc *doc, const PdfString *name, PdfObj **out)
{
    *out = nullptr;
    PdfObj *names = nullptr, *dests = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Names", doc->catalog, &names);
    if (err == Res_ok && names)
        err = Pdf_Obj_dictGet(doc, "Dests", names, &dests);
    if (err != Res_ok || !dests)
        return err;
    // A small tree keeps its keys in the root itself.
    return searchNode(doc, name, dests, out, 0, true);
}

int Pdf_Doc_findDest(PdfDoc *doc, const char *name, PdfObj **out)
{
    *out = nullptr;
    PdfObj *dests = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Dests", doc->catalog, &dests);
    if (err != Res_ok || !dests || dests->type != PdfObj_dict)
        return err;
    PdfDict *table = dests->value.dict;
    PdfKeyIndex *x = table && table->count >= keyIndexFrom ? destsIndex(doc, table) : nullptr;
    if (!x)
        return Pdf_Obj_dictGet(doc, name, dests, out);
    // As Pdf_Obj_dictGet: the first entry of the key decides.
    PdfDictEntry *e = PdfDict_entries(table);
    const uint32_t *end = x->order + x->sorted;
    const uint32_t *at = firstNotBelow(doc, x->order, x->sorted,
                                       [&](uint32_t i) { return Cstr_cmp(e[i].key, name); });
    if (at == end || Cstr_cmp(e[*at].key, name) != 0)
        return Res_ok;
    PdfObj *value = &e[*at].value;
    err = Pdf_Obj_resolve(doc, &value);
    if (err == Res_ok && value && value->type != PdfObj_null)
        *out = value;
    return err;
}

void Pdf_Doc_dropKeyIndexes(PdfDoc *doc)
{
    PdfKeyIndexes *k = doc ? doc->keyIndexes : nullptr;
    if (!k)
        return;
    for (uint32_t i = 0; i < k->table.slots; i++)
        Mem_free(static_cast<PdfKeyIndex *>(SlotTable_slot(&k->table, i))->order);
    SlotTable_fini(&k->table);
    Mem_free(k);
    doc->keyIndexes = nullptr;
}
