// Open-addressing hash table: probing, growth and release.
#include "core/container/slottable.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

enum : uint32_t { firstSlots = 256 };

// Copies record into the first unused slot from its hash's; the table has
// an unused slot.
void place(SlotTable *t, const void *record)
{
    // The search starts at hash modulo the slot count and wraps to slot 0 past the end. The loop
    // has no bound of its own: insert keeps the table below half full, so an unused slot always
    // comes. No duplicate check is made here.
    for (uint32_t i = uint32_t(t->hash(record) % t->slots);; i = (i + 1) % t->slots) {
        void *slot = SlotTable_slot(t, i);
        t->steps++;
        if (!t->used(slot)) {
            std::memcpy(slot, record, t->recordSize);
            t->count++;
            return;
        }
    }
}

} // namespace

void SlotTable_init(SlotTable *table, uint32_t recordSize, SlotHashFn hash, SlotUsedFn used)
{
    *table = SlotTable{hash, used, recordSize, 0, 0, nullptr, 0};
}

void *SlotTable_slot(const SlotTable *table, uint32_t i)
{
    return table->records + size_t(i) * table->recordSize;
}

void *SlotTable_find(const SlotTable *table, uint64_t hash, SlotMatchFn match, const void *key)
{
    if (!table || !table->slots)
        return nullptr;
    // The counter n ends the search after one full round even in a table with no unused slot. For
    // example, with 256 slots and a hash of 300, the search looks at slots 44, 45 and onward.
    for (uint32_t i = uint32_t(hash % table->slots), n = 0; n < table->slots;
         i = (i + 1) % table->slots, n++) {
        void *slot = SlotTable_slot(table, i);
        table->steps++;
        if (!table->used(slot))
            return nullptr;
        if (match(slot, key))
            return slot;
    }
    return nullptr;
}

int SlotTable_insert(SlotTable *table, const void *record)
{
    // Growth comes before the table would pass half full. With 256 slots, count 128 gives 129 >
    // 128, so the next insert grows the table to 512 slots first.
    if (!table->slots || table->count + 1 > table->slots / 2) {
        uint32_t slots = table->slots ? table->slots * 2 : uint32_t(firstSlots);
        auto *grown = static_cast<uint8_t *>(Mem_calloc(slots, table->recordSize));
        if (!grown)
            return Res_noMemory;
        // The old header is kept so its slots can still be walked after the table fields point at
        // the new array. Every record is placed again because its first slot depends on the slot
        // count.
        SlotTable old = *table;
        table->records = grown;
        table->slots = slots;
        // This is reset because place counts each record again as it copies it in.
        table->count = 0;
        for (uint32_t i = 0; i < old.slots; i++) {
            const void *slot = SlotTable_slot(&old, i);
            if (old.used(slot))
                place(table, slot);
        }
        // The old array is freed only after every record has been copied. When calloc fails,
        // nothing has changed yet.
        Mem_free(old.records);
    }
    place(table, record);
    return Res_ok;
}

void SlotTable_fini(SlotTable *table)
{
    Mem_free(table->records);
    table->records = nullptr;
    table->slots = 0;
    table->count = 0;
}
