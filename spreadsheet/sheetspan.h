// Worksheet cell spans: how far a cell's content reaches on the sheet
// grid (merged ranges and runs centred across the selection), and a few
// record operations of the worksheet code beside them: the per-tag record
// lists of a grid, a hook called under its record's lock, and the field
// block of a grid record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/task/lock.h"

struct ExcelCell;
struct SheetCellTable;
struct SheetGrid;
struct TaggedNode;
struct TaggedRecord;

enum : uint32_t {
    Sheet_alignCentreAcross = 6, // horizontal alignment: centre across the selection
};

// Lists over a segment tree of rows 0 to leaves - 1 (leaves a power of
// two): node 1 holds every row, node k's two halves are nodes 2k and
// 2k + 1, and leaf r is node leaves + r. An item of rows first..last is
// listed at the nodes whose rows together make up its rows, at most two a
// level, so that the items holding a row are those listed on the path from
// its leaf to the root, each once.

// The nodes of rows first..last, each given to visit.
template <typename Visit>
void SheetRows_nodes(uint32_t leaves, uint32_t first, uint32_t last, Visit visit)
{
    for (uint32_t l = first + leaves, r = last + leaves + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1)
            visit(l++);
        if (r & 1)
            visit(--r);
    }
}

// Lays out the lists of count items: rowsOf(i, &first, &last) gives item
// i's rows (false: it is not listed), allocate(total) makes room for all
// the entries (false: out of memory, and nothing is placed), and
// place(i, slot) stores item i's entry at slot. start (2 x leaves + 1
// words, zeroed) ends with node k's entries at start[k] to start[k + 1],
// each node's in item order. False when allocate failed.
template <typename RowsOf, typename Allocate, typename Place>
bool SheetRows_buildLists(uint32_t leaves, uint32_t *start, uint32_t count, RowsOf rowsOf,
                          Allocate allocate, Place place)
{
    size_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t first, last;
        if (rowsOf(i, &first, &last))
            SheetRows_nodes(leaves, first, last, [&](uint32_t node) {
                start[node]++;
                total++;
            });
    }
    if (!allocate(total))
        return false;
    uint32_t sum = 0;
    for (uint32_t node = 0; node <= leaves * 2; node++) {
        uint32_t n = start[node];
        start[node] = sum;
        sum += n;
    }
    // Each node's start is advanced while its entries are placed, then
    // moved back to where they begin.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t first, last;
        if (rowsOf(i, &first, &last))
            SheetRows_nodes(leaves, first, last, [&](uint32_t node) { place(i, start[node]++); });
    }
    for (uint32_t node = leaves * 2; node > 0; node--)
        start[node] = start[node - 1];
    start[0] = 0;
    return true;
}

// The index of the first merged range of the grid that contains the cell's
// row and column, or -1 (also for a null grid or cell). The look-up goes
// through an index of the ranges by row, built at the first call (without
// memory for it the ranges are scanned): a sheet of many ranges costs a
// few steps per cell instead of a pass over them all.
int32_t Sheet_findMergedRange(const SheetGrid *grid, const ExcelCell *cell);
// Drops the index of the table's merged ranges: called whenever they
// change (the next look-up builds it again). Null allowed.
void Sheet_dropMergedIndex(SheetCellTable *table);
// 1 when such a range exists, else 0.
int Sheet_isMerged(const SheetGrid *grid, const ExcelCell *cell);
// out[0] = the last row, out[1] = the last column of the cell's range, or
// (65536, 256) when the cell is in none.
void Sheet_mergedEnd(uint32_t out[2], const SheetGrid *grid, const ExcelCell *cell);
// The last cell of the run centred across the selection that starts at
// cell index: the cell itself when its alignment is not 6; null when the
// index is past the count. A run goes on over the following entries of the
// same row in the next column that are blank (kind 4) and aligned 6 too.
// Alignments come from the workbook's XF table; a cell whose XF lies
// outside it (or a grid without a workbook) counts as aligned 0.
const ExcelCell *Sheet_spanEnd(const SheetGrid *grid, uint32_t index);

// A row record of the sheet store: its entry array (an entry's id in its
// third word) and its overflow list (an entry's id in its second word).
struct SheetRowEntry {
    uint32_t words[2];
    uint32_t id;
    uint32_t more[3];
};
struct SheetRowOverflow {
    uint32_t spare;
    uint32_t id;
    uint32_t words[7];
    SheetRowOverflow *next;
};
struct SheetRow {
    uint32_t count;
    SheetRowEntry *entries;
    SheetRowOverflow *overflow;
};
// 1 when a cell with the id is in the row's entries or overflow list.
int Sheet_hasCell(const SheetRow *row, uint32_t id);

// Appends a record with the four words and a copy of size bytes of
// payload at the tail of the tag's records on the owner's chain (*head),
// a missing tag getting a new node at the head of the chain. 0; 8 for a
// null owner; 1 when out of memory (nothing changes).
[[nodiscard]] int TaggedList_append(TaggedNode **head, void (*tag)(TaggedRecord *), intptr_t a,
                                    intptr_t b, intptr_t c, intptr_t d, const void *payload,
                                    size_t size);

// A record with a use count, a lock and an optional hook.
typedef int (*HookFn)(void *context, const char16_t *text, uint32_t length);
struct HookRecord {
    int32_t useCount;
    Lock lock;
    HookFn hook;
    void *context;
};
// When the record's use count is positive, calls its hook (when set) with
// the hook's context, the text and the length under the record's lock and
// returns the hook's result; 0 otherwise.
[[nodiscard]] int Hook_callLocked(HookRecord *record, const char16_t *text, uint32_t length);

// The field block of a grid record that follows its five header words.
void *Rec_fieldAt20(SheetGrid *grid);
