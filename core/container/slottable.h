// Open-addressing hash table of fixed-size records.
//
// The caller's records are copied into an array of slots: a record's hash,
// taken modulo the slot count, gives its first slot, and the slots after it
// are probed in turn (wrapping) up to the first unused one. The slots start
// at 256 and double before they are half full, so a probe always ends. The
// caller says through two functions how a record hashes and whether a slot
// holds one (an all-zero slot never does); it owns what its records point
// to and releases that before the table is freed. No lock.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of a stored record.
typedef uint64_t (*SlotHashFn)(const void *record);
// Non-zero when the slot holds a record.
typedef int (*SlotUsedFn)(const void *record);
// Non-zero when a stored record matches the key of a look-up.
typedef int (*SlotMatchFn)(const void *record, const void *key);

struct SlotTable {
    SlotHashFn hash;
    SlotUsedFn used;
    uint32_t recordSize;    // bytes of one slot
    uint32_t count;         // records held
    uint32_t slots;         // 0 until the first insert
    uint8_t *records;       // slots x recordSize bytes, zeroed when made
    mutable uint64_t steps; // slots looked at by finds and placements, for tests
};

// Makes table empty for records of recordSize bytes (no memory is taken
// until the first insert).
void SlotTable_init(SlotTable *table, uint32_t recordSize, SlotHashFn hash, SlotUsedFn used);
// The first record met from hash's slot that match accepts for key; null
// when an unused slot or a whole round comes first, or the table is empty.
void *SlotTable_find(const SlotTable *table, uint64_t hash, SlotMatchFn match, const void *key);
// Copies record into the table, growing it first when it would be half
// full. 0; 1 when memory runs out (the table unchanged).
[[nodiscard]] int SlotTable_insert(SlotTable *table, const void *record);
// The record in slot i (i below table->slots), used or not.
void *SlotTable_slot(const SlotTable *table, uint32_t i);
// Frees the slots; the table is empty again.
void SlotTable_fini(SlotTable *table);
