// The external-reference tables of the workbook writer: supporting books
// (this workbook and external ones) and EXTERNSHEET entries; and the
// growable u32 lists of chart series.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/workbook.h"

namespace {

// Each field is mixed with a different odd multiplier, and the high bits are folded down at the
// end because the slot mask keeps only the low bits.
uint32_t externHash(const Excel_ExternSheet &e)
{
    uint32_t h = uint32_t(e.supbook) * 2654435761u;
    h = (h ^ e.firstSheet) * 2246822519u;
    h = (h ^ e.lastSheet) * 3266489917u;
    return h ^ (h >> 15);
}

bool externEqual(const Excel_ExternSheet &a, const Excel_ExternSheet &b)
{
    return a.supbook == b.supbook && a.firstSheet == b.firstSheet && a.lastSheet == b.lastSheet;
}

// Forgets the index completely, so the next search rebuilds it starting from the first entry.
void dropExternIndex(Excel_RefTables *t)
{
    Mem_free(t->externSheetSlots);
    t->externSheetSlots = nullptr;
    t->externSheetSlotCount = 0;
    t->externSheetIndexed = 0;
    t->externSheetIndexedArray = nullptr;
}

// Puts entry i into the index's slots (an entry equal to one before it
// keeps the first).
void slotExtern(Excel_RefTables *t, uint32_t i)
{
    // Uses open addressing with linear probing. Slots hold entry index plus one so that 0 marks a
    // free slot, and the slot count is a power of two so masking wraps the probe. Keeping the load
    // at or below one half lets probing end at a free slot.
    const Excel_ExternSheet &e = t->externSheets[i];
    uint32_t mask = t->externSheetSlotCount - 1;
    uint32_t at = externHash(e) & mask;
    while (t->externSheetSlots[at] && !externEqual(t->externSheets[t->externSheetSlots[at] - 1], e))
        at = (at + 1) & mask;
    if (!t->externSheetSlots[at])
        t->externSheetSlots[at] = i + 1;
}

// Brings the index up to every entry; false when it cannot grow (the
// entries are then searched).
bool indexExterns(Excel_RefTables *t)
{
    // The index is rebuilt from scratch when it was made over a different entries array, or when
    // it covers more entries than now exist.
    if (t->externSheetIndexedArray != t->externSheets ||
        t->externSheetIndexed > t->externSheetCount)
        dropExternIndex(t);
    t->externSheetIndexedArray = t->externSheets;
    // Slots double from 64 until they exceed twice the entries, and all entries are then
    // reinserted. For example, 40 entries need more than 80 slots, so 128 are allocated.
    if (!t->externSheetSlotCount || size_t(t->externSheetCount) * 2 > t->externSheetSlotCount) {
        uint32_t count = t->externSheetSlotCount ? t->externSheetSlotCount : 64;
        while (size_t(t->externSheetCount) * 2 > count && count < 0x80000000u)
            count *= 2;
        uint32_t *slots = static_cast<uint32_t *>(Mem_calloc(count, sizeof(uint32_t)));
        if (!slots)
            return false;
        Mem_free(t->externSheetSlots);
        t->externSheetSlots = slots;
        t->externSheetSlotCount = count;
        t->externSheetIndexed = 0;
    }
    // Only entries added since the last call are slotted, so repeated finds do work in proportion
    // to the new entries.
    while (t->externSheetIndexed < t->externSheetCount)
        slotExtern(t, t->externSheetIndexed++);
    return true;
}

} // namespace

// Returns the position of the entry for this book and sheet range, appending it when it is absent.
// Equal triples therefore share one index, and indexes never move. If the index cannot be grown,
// the entries are scanned linearly instead.
int Excel_ExternSheet_find(Excel_RefTables *tables, int32_t supbook, uint32_t firstSheet,
                           uint32_t lastSheet, uint32_t *index)
{
    if (!tables || !index)
        return Res_missingArgument;
    const Excel_ExternSheet wanted{supbook, firstSheet, lastSheet};
    // The entries are found through their index, so that a table of many
    // entries is not searched whole for each reference.
    if (indexExterns(tables)) {
        uint32_t mask = tables->externSheetSlotCount - 1;
        for (uint32_t at = externHash(wanted) & mask; tables->externSheetSlots[at];
             at = (at + 1) & mask)
            if (externEqual(tables->externSheets[tables->externSheetSlots[at] - 1], wanted)) {
                *index = tables->externSheetSlots[at] - 1;
                return Res_ok;
            }
    } else {
        for (uint32_t i = 0; i < tables->externSheetCount; i++)
            if (externEqual(tables->externSheets[i], wanted)) {
                *index = i;
                return Res_ok;
            }
    }
    // Room for the new entry is doubled, so that n entries copy O(n) in all.
    if (tables->externSheetCount >= tables->externSheetCapacity) {
        if (tables->externSheetCount >= 0x7FFFFFFFu)
            return Res_noMemory;
        // The first growth gives 8 slots, and later growths double the count, for example 8 to 16.
        uint32_t capacity = tables->externSheetCount < 4 ? 8 : tables->externSheetCount * 2;
        void *p = Mem_realloc(tables->externSheets, size_t(capacity) * sizeof(Excel_ExternSheet));
        if (!p)
            return Res_noMemory;
        tables->externSheets = static_cast<Excel_ExternSheet *>(p);
        tables->externSheetCapacity = capacity;
        // The index follows the array it was made over.
        tables->externSheetIndexedArray = tables->externSheets;
    }
    // The new entry is not slotted here; the next call's indexing step picks it up.
    tables->externSheets[tables->externSheetCount] = wanted;
    *index = tables->externSheetCount++;
    return Res_ok;
}

namespace {

void supBookFree(Excel_SupBook *b)
{
    for (uint32_t i = 0; i < b->sheetCount; i++)
        Mem_free(b->sheetNames[i]);
    Mem_free(b->sheetNames);
    Mem_free(b->fileName);
    Mem_free(b);
}

// Links the book at the tail of the list, so its index equals the position the lookups count while
// walking the list.
void append(Excel_RefTables *tables, Excel_SupBook *b, uint32_t *index)
{
    Excel_SupBook **link = &tables->supBooks;
    while (*link)
        link = &(*link)->next;
    *link = b;
    *index = tables->supBookCount++;
}

} // namespace

// Finds or creates the book standing for this workbook, recognised by having no file name. A new
// book lists the names of worksheets and charts in workbook order as narrow strings, writing a
// null name as empty. On any failure the partial book is freed and nothing is appended.
int Excel_SupBook_self(Excel_RefTables *tables, uint32_t *index)
{
    if (!tables || !index)
        return Res_missingArgument;
    uint32_t i = 0;
    for (Excel_SupBook *b = tables->supBooks; b; b = b->next, i++) {
        if (!b->fileName) {
            *index = i;
            return Res_ok;
        }
    }
    Excel_SupBook *b = static_cast<Excel_SupBook *>(Mem_calloc(1, sizeof(Excel_SupBook)));
    if (!b)
        return Res_noMemory;
    uint32_t n = 0;
    const ExcelWorkbook *wb = tables->workbook;
    for (ExcelBookItem *it = wb ? wb->items : nullptr; it; it = it->next)
        n += it->kind == Excel_itemWorksheet || it->kind == Excel_itemChart;
    if (n) {
        b->sheetNames = static_cast<char **>(Mem_calloc(n, sizeof(char *)));
        if (!b->sheetNames) {
            supBookFree(b);
            return Res_noMemory;
        }
        for (ExcelBookItem *it = wb->items; it; it = it->next) {
            if (it->kind != Excel_itemWorksheet && it->kind != Excel_itemChart)
                continue;
            const char16_t *name = it->name ? it->name : u"";
            char *copy = Cstr_fromUstrN(name, Ustr_len(name));
            if (!copy) {
                supBookFree(b);
                return Res_noMemory;
            }
            b->sheetNames[b->sheetCount++] = copy;
        }
    }
    append(tables, b, index);
    return Res_ok;
}

int Excel_SupBook_external(Excel_RefTables *tables, const char *fileName, uint32_t *index)
{
    if (!tables || !fileName || !index)
        return Res_missingArgument;
    uint32_t i = 0;
    for (Excel_SupBook *b = tables->supBooks; b; b = b->next, i++) {
        // External books match by exact file-name comparison. A new one holds its own copy of the
        // name and no sheet names.
        if (b->fileName && Cstr_cmp(b->fileName, fileName) == 0) {
            *index = i;
            return Res_ok;
        }
    }
    Excel_SupBook *b = static_cast<Excel_SupBook *>(Mem_calloc(1, sizeof(Excel_SupBook)));
    if (!b)
        return Res_noMemory;
    b->fileName = Cstr_dup(fileName);
    if (!b->fileName) {
        supBookFree(b);
        return Res_noMemory;
    }
    append(tables, b, index);
    return Res_ok;
}

// Releases every book and entry and resets the counts and index, so the tables can be filled
// again. The workbook pointer is left as it is.
void Excel_RefTables_free(Excel_RefTables *tables)
{
    if (!tables)
        return;
    while (Excel_SupBook *b = tables->supBooks) {
        tables->supBooks = b->next;
        supBookFree(b);
    }
    tables->supBookCount = 0;
    Mem_free(tables->externSheets);
    tables->externSheets = nullptr;
    tables->externSheetCount = 0;
    tables->externSheetCapacity = 0;
    dropExternIndex(tables);
}

// Grows the list by one element per call. A value of zero is skipped without error, a null list
// with a nonzero count is rejected, and the count stops at 0xFFFF with Res_tableFull. On a failed
// reallocation the list and count stay unchanged.
int Excel_U32List_append(uint32_t **list, uint16_t *count, uint32_t value)
{
    if (!list || !count)
        return Res_missingArgument;
    if (!*list && *count != 0)
        return Res_nullInput;
    if (value == 0)
        return Res_ok;
    if (*count == 0xFFFF)
        return Res_tableFull;
    void *p = Mem_realloc(*list, (size_t(*count) + 1) * sizeof(uint32_t));
    if (!p)
        return Res_noMemory;
    *list = static_cast<uint32_t *>(p);
    (*list)[(*count)++] = value;
    return Res_ok;
}
