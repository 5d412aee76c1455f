// Growable pointer array: doubling growth on the engine heap.
#include "core/container/array.h"

#include <cstdint>
#include <cstring>

#include "core/mem/mem.h"
#include "core/text/cstr.h"

namespace {
// Size of the first allocation; after it the capacity doubles: 4, 8, 16 and so on.
const size_t kFirstSlots = 4;
}

// out must not be null. The zeroed block means count 0, capacity 0 and no storage until the first
// append; 1 when memory runs out, with *out null.
int Array_create(Array **out)
{
    *out = nullptr;
    Array *a = static_cast<Array *>(Mem_calloc(1, sizeof(Array)));
    if (!a)
        return 1;
    *out = a;
    return 0;
}

int Array_append(Array *array, void *item)
{
    if (array->count == array->capacity) {
        size_t cap = array->capacity ? array->capacity * 2 : kFirstSlots;
        // Refuses to grow when doubling wraps or the byte count would pass SIZE_MAX; the array
        // then stays as it was and 1 comes back.
        if (cap < array->capacity || cap > SIZE_MAX / sizeof(void *))
            return 1;
        void **items = static_cast<void **>(Mem_realloc(array->items, cap * sizeof(void *)));
        if (!items)
            return 1;
        array->items = items;
        array->capacity = cap;
    }
    array->items[array->count++] = item;
    return 0;
}

size_t Array_indexOf(const Array *array, const void *item)
{
    size_t i = 0;
    while (i < array->count && array->items[i] != item)
        i++;
    return i;
}

int Array_contains(const Array *array, const void *item)
{
    return Array_indexOf(array, item) < array->count ? 1 : 0;
}

int Array_removeAndRelease(Array *array, void *item, Array_ReleaseFn release)
{
    // Finds the first slot holding exactly this pointer; when none does, the array is untouched
    // and 0 comes back.
    size_t i = Array_indexOf(array, item);
    if (i == array->count)
        return 0;
    void *found = array->items[i];
    // Later items slide down one slot so order is kept: with count 5 and i 1, three pointers move.
    // The release runs only after the item has left.
    memmove(array->items + i, array->items + i + 1, (array->count - i - 1) * sizeof(void *));
    array->count--;
    if (release)
        release(found);
    return 1;
}

void *Array_findByName(const Array *array, const char *name, Array_NameFn nameOf)
{
    if (!name || !nameOf)
        return nullptr;
    for (size_t i = 0; i < array->count; i++) {
        const char *n = nameOf(array->items[i]);
        if (n && Cstr_cmp(n, name) == 0)
            return array->items[i];
    }
    return nullptr;
}

void Array_destroyAndRelease(Array *array, Array_ReleaseFn release)
{
    if (!array)
        return;
    if (release) {
        for (size_t i = 0; i < array->count; i++)
            release(array->items[i]);
    }
    Mem_free(array->items);
    Mem_free(array);
}

namespace {

uint16_t keyAt(const uint8_t *table, uint32_t index, uint32_t stride)
{
    uint16_t v;
    // memcpy reads the 16-bit key at the start of a record of stride bytes in host byte order,
    // whatever its alignment; size_t keeps index times stride from wrapping at 32 bits.
    memcpy(&v, table + size_t(index) * stride, sizeof v);
    return v;
}

} // namespace

int32_t Array_bsearchU16(const void *table, uint32_t n, uint32_t stride, uint16_t key)
{
    if (n == 0)
        return -1;
    const uint8_t *t = static_cast<const uint8_t *>(table);
    // The largest power of two not above n (n is not 0 here), worked out
    // in place: this search runs for every character that fonts map.
    uint32_t p = 1u << (31 - __builtin_clz(n));
    // The first probe splits the table: for a key above entry p-1 the search goes on in the last p
    // entries, from n-p. Keys 0, 10 .. 90 (n 10, p 8) and key 90 visit 2, 6, 8, 9.
    uint32_t i = keyAt(t, p - 1, stride) < key ? n - p : p - 1;
    uint16_t v;
    do {
        v = keyAt(t, i, stride);
        p >>= 1;
        if (key == v)
            break;
        // A table out of order could send the probe
        // outside; it then answers "not found" instead of reading past
        // either end.
        if (key < v) {
            if (i < p)
                return -1;
            i -= p;
        } else {
            if (p != 0 && i + p >= n)
                return -1;
            i += p;
        }
    } while (p != 0);
    // The loop can end with p at 0 on a probe that did not match, so the last key read is checked
    // once more.
    return v == key ? int32_t(i) : -1;
}
