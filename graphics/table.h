// Binary search in sorted tables of fixed-size records keyed by a 32-bit
// word at the start of each record.
#pragma once

#include <cstddef>
#include <cstdint>

// How the keys of a table are ordered.
enum : uint32_t {
    TableKeys_unsigned = 0, // ascending as unsigned words
    TableKeys_signed = 1,   // ascending as signed words (key passed as its bits)
};

// The index of the record whose key equals key in a table of count records
// that lie strideBytes apart, sorted by their first 32-bit word in the
// given order (TableKeys_*); -1 when none has it, also for count 0, a null
// table or records narrower than their key. The one search behind
// Table_find and the style tables' signed-key search.
int32_t Table_findOrdered(const void *table, uint32_t count, size_t strideBytes, uint32_t key,
                          uint32_t order);
// Table_findOrdered over keys ascending as unsigned words.
int32_t Table_find(const void *table, uint32_t count, size_t strideBytes, uint32_t key);
