// Keyed lists: newest-first linked tables with one entry per key, used by
// the configuration store for its domains and for the keys of each domain.
#include "core/config/keyedlist.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"

namespace {

// Widths of the fixed-field key types 2 to 6.
size_t fixedWidth(uint32_t type)
{
    switch (type) {
    case KeyedList_key1: return 1;
    case KeyedList_key2: return 2;
    case KeyedList_key4: return 4;
    case KeyedList_key8: return 8;
    case KeyedList_key16: return 16;
    default: return 0;
    }
}

// A 16-bit string against an 8-bit one whose bytes are read zero-extended.
bool ustrEqualsCstr(const char16_t *wide, const char *narrow)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(narrow);
    size_t i = 0;
    for (; wide[i] && b[i]; i++)
        if (wide[i] != b[i])
            return false;
    return wide[i] == 0 && b[i] == 0;
}

void freeEntry(KeyedEntry *entry)
{
    Mem_free(entry->value);
    Mem_free(entry->key);
    Mem_free(entry);
}

// The hash of a key read as its type gives it. An 8-bit string and the
// 16-bit string it widens to hash alike (each byte zero-extended, as the
// two are compared), so a probe of either type finds the other.
uint32_t keyHash(const void *key, uint32_t type)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](uint32_t unit) {
        h ^= unit;
        h *= 16777619u;
    };
    if (!key)
        return h;
    if (type == KeyedList_keyCstr) {
        for (const unsigned char *b = static_cast<const unsigned char *>(key); *b; b++)
            mix(*b);
    } else if (type == KeyedList_keyUstr) {
        for (const char16_t *w = static_cast<const char16_t *>(key); *w; w++)
            mix(*w);
    } else {
        const unsigned char *b = static_cast<const unsigned char *>(key);
        for (size_t i = 0, n = fixedWidth(type); i < n; i++)
            mix(b[i]);
    }
    return h;
}

// The node whose key equals the probe (hash its hash), or null. Under the
// list lock.
KeyedNode *findNode(KeyedList *list, const void *probe, uint32_t probeType, uint32_t hash)
{
    if (!list->buckets) // nothing was ever put
        return nullptr;
    for (KeyedNode *n = list->buckets[hash & (list->bucketCount - 1)]; n; n = n->chain)
        if (n->hash == hash && KeyedList_keysEqual(n->entry->key, list->keyType, probe, probeType))
            return n;
    return nullptr;
}

// Takes node out of the list and out of the index. Under the list lock.
void detachNode(KeyedList *list, KeyedNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    KeyedNode **link = &list->buckets[node->hash & (list->bucketCount - 1)];
    while (*link && *link != node)
        link = &(*link)->chain;
    if (*link)
        *link = node->chain;
    list->count--;
}

// Doubles the index (16 buckets at first) and files every node in it
// again. false, with the index as it was, when there is no memory.
bool regrow(KeyedList *list)
{
    if (list->bucketCount > UINT32_MAX / 2 / sizeof(KeyedNode *))
        return false;
    uint32_t count = list->bucketCount ? list->bucketCount * 2 : 16;
    auto **buckets = static_cast<KeyedNode **>(Mem_calloc(count, sizeof(KeyedNode *)));
    if (!buckets)
        return false;
    for (KeyedNode *n = list->head; n; n = n->next) {
        KeyedNode **bucket = &buckets[n->hash & (count - 1)];
        n->chain = *bucket;
        *bucket = n;
    }
    Mem_free(list->buckets);
    list->buckets = buckets;
    list->bucketCount = count;
    return true;
}

} // namespace

int KeyedList_keysEqual(const void *stored, uint32_t storedType, const void *probe,
                        uint32_t probeType)
{
    if (!stored || !probe)
        return 0;
    const char16_t *ws = static_cast<const char16_t *>(stored);
    const char16_t *wp = static_cast<const char16_t *>(probe);
    const char *cs = static_cast<const char *>(stored);
    const char *cp = static_cast<const char *>(probe);
    if (storedType == probeType) {
        if (storedType == KeyedList_keyCstr)
            return Cstr_cmp(cs, cp) == 0;
        if (storedType == KeyedList_keyUstr)
            return Ustr_cmp(ws, wp) == 0;
        size_t width = fixedWidth(storedType);
        return width && memcmp(stored, probe, width) == 0;
    }
    if (storedType == KeyedList_keyUstr && probeType == KeyedList_keyCstr)
        return ustrEqualsCstr(ws, cp);
    if (storedType == KeyedList_keyCstr && probeType == KeyedList_keyUstr)
        return ustrEqualsCstr(wp, cs);
    return 0;
}

int KeyedList_create(EngineContext *context, KeyedList **list, uint32_t keyType)
{
    if (!list)
        return Res_missingArgument;
    *list = nullptr;
    KeyedList *l = static_cast<KeyedList *>(Mem_calloc(1, sizeof(KeyedList)));
    if (!l)
        return Res_noMemory;
    l->keyType = keyType;
    l->magic = KeyedList_alive;
    Lock_init(context, &l->lock);
    *list = l;
    return Res_ok;
}

int KeyedList_destroy(KeyedList *list)
{
    if (!list || list->magic != KeyedList_alive)
        return Res_missingArgument;
    list->magic = KeyedList_dying;
    Lock_acquire(&list->lock);
    KeyedNode *node = list->head;
    list->head = nullptr;
    while (node) {
        KeyedNode *next = node->next;
        freeEntry(node->entry);
        Mem_free(node);
        node = next;
    }
    Mem_free(list->buckets);
    list->buckets = nullptr;
    Lock_release(&list->lock);
    Lock_fini(&list->lock);
    Mem_free(list);
    return Res_ok;
}

// The node and a larger index are allocated before the equal entry goes,
// so that a put that runs out of memory leaves the list as it was.
int KeyedList_put(KeyedList *list, KeyedEntry *entry)
{
    if (!list || list->magic != KeyedList_alive || !entry || !entry->key)
        return Res_missingArgument;
    KeyedNode *node = static_cast<KeyedNode *>(Mem_malloc(sizeof(KeyedNode)));
    if (!node)
        return Res_noMemory;
    node->entry = entry;
    node->hash = keyHash(entry->key, list->keyType);
    Lock_acquire(&list->lock);
    if (list->count >= list->bucketCount && !regrow(list)) {
        Lock_release(&list->lock);
        Mem_free(node);
        return Res_noMemory;
    }
    KeyedNode *old = findNode(list, entry->key, list->keyType, node->hash);
    if (old) {
        detachNode(list, old);
        freeEntry(old->entry);
        Mem_free(old);
    }
    node->prev = nullptr;
    node->next = list->head;
    if (list->head)
        list->head->prev = node;
    list->head = node;
    list->count++;
    KeyedNode **bucket = &list->buckets[node->hash & (list->bucketCount - 1)];
    node->chain = *bucket;
    *bucket = node;
    Lock_release(&list->lock);
    return Res_ok;
}

int KeyedList_get(KeyedList *list, const void *probe, uint32_t probeType, KeyedEntry **entry)
{
    if (entry)
        *entry = nullptr;
    if (!list || !probe || !entry)
        return Res_missingArgument;
    Lock_acquire(&list->lock);
    // A probe of a kind no stored key can equal is not read at all: a
    // fixed-width probe may be shorter than the list's keys.
    const uint32_t t = list->keyType;
    const bool strings = (t == KeyedList_keyCstr || t == KeyedList_keyUstr) &&
                         (probeType == KeyedList_keyCstr || probeType == KeyedList_keyUstr);
    KeyedNode *n = strings || probeType == t
                       ? findNode(list, probe, probeType, keyHash(probe, probeType))
                       : nullptr;
    if (n)
        *entry = n->entry;
    Lock_release(&list->lock);
    return *entry ? Res_ok : Res_notFound;
}

int KeyedList_remove(KeyedList *list, const void *key, int *removed)
{
    if (removed)
        *removed = 0;
    if (!list || !key || !removed)
        return Res_missingArgument;
    Lock_acquire(&list->lock);
    KeyedNode *old = findNode(list, key, list->keyType, keyHash(key, list->keyType));
    if (old) {
        detachNode(list, old);
        freeEntry(old->entry);
        Mem_free(old);
        *removed = 1;
    }
    Lock_release(&list->lock);
    return Res_ok;
}

int KeyedList_next(KeyedList *list, const KeyedEntry *entry, KeyedEntry **next)
{
    if (next)
        *next = nullptr;
    if (!list || !next)
        return Res_missingArgument;
    Lock_acquire(&list->lock);
    if (!entry) {
        if (list->head)
            *next = list->head->entry;
    } else {
        // The entry's node is found through the index by its key: reading
        // the list from the head for every step would make a walk over
        // the whole list cost the square of its length.
        // Keys that never compare equal (of no known type) are found by
        // reading the list.
        KeyedNode *n =
            findNode(list, entry->key, list->keyType, keyHash(entry->key, list->keyType));
        if (!n || n->entry != entry)
            for (n = list->head; n && n->entry != entry;)
                n = n->next;
        if (n && n->next)
            *next = n->next->entry;
    }
    Lock_release(&list->lock);
    return Res_ok;
}
