// Binary search with a power-of-two probe: the step halves every round,
// so the search never computes a midpoint and needs no bounds of its own.
#include "graphics/table.h"

#include <cstring>

#include "core/text/number.h"

namespace {

// The key of a record, flipped by bias: with the sign bit as bias, signed
// keys compare in their own order as plain unsigned words.
uint32_t keyAt(const void *table, size_t strideBytes, uint32_t index, uint32_t bias)
{
    uint32_t key;
    memcpy(&key, static_cast<const uint8_t *>(table) + size_t(index) * strideBytes, sizeof key);
    return key ^ bias;
}

} // namespace

int32_t Table_findOrdered(const void *table, uint32_t count, size_t strideBytes, uint32_t key,
                          uint32_t order)
{
    // Records narrower than their key would overlap and let the last read
    // run past the table.
    if (!table || count == 0 || strideBytes < sizeof(uint32_t))
        return -1;
    uint32_t bias = order == TableKeys_signed ? 0x80000000u : 0;
    key ^= bias;
    uint32_t n = Math_floorPow2(count);
    uint32_t probe = n - 1;
    if (key > keyAt(table, strideBytes, probe, bias))
        probe = count - n;
    for (;;) {
        uint32_t k = keyAt(table, strideBytes, probe, bias);
        if (k == key)
            return int32_t(probe);
        n >>= 1;
        if (n == 0)
            return -1;
        // A table out of order could send the probe outside; it then
        // answers "not found" instead of reading past either end.
        if (key < k) {
            if (probe < n)
                return -1;
            probe -= n;
        } else {
            if (probe + n >= count)
                return -1;
            probe += n;
        }
    }
}

int32_t Table_find(const void *table, uint32_t count, size_t strideBytes, uint32_t key)
{
    return Table_findOrdered(table, count, strideBytes, key, TableKeys_unsigned);
}
