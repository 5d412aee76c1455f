// Worksheet cell spans and the small record operations beside them.
#include "spreadsheet/sheetspan.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "spreadsheet/sheetgrid.h"

namespace {

bool contains(const SheetMergedRange &r, const ExcelCell *cell)
{
    int64_t row = cell->row, column = cell->column;
    return r.firstRow <= row && row <= r.lastRow && r.firstColumn <= column &&
           column <= r.lastColumn;
}

uint32_t alignmentOf(const SheetGrid *grid, const ExcelCell *cell)
{
    const ExcelWorkbook *book = grid->workbook;
    if (!book || !book->xfs || cell->xf >= book->xfCount)
        return 0;
    return book->xfs[cell->xf].alignment & 7;
}

int32_t scanMerged(const SheetCellTable *t, const ExcelCell *cell)
{
    for (uint32_t i = 0; i < t->mergedCount; i++)
        if (contains(t->merged[i], cell))
            return int32_t(i);
    return -1;
}

} // namespace

// The ranges over a segment tree of rows: each range is listed at the
// nodes whose row spans together make up its rows (at most two per level),
// in index order, so the ranges holding a row are those listed on the
// path from the row's leaf to the root, each once.
struct SheetMergedIndex {
    const SheetMergedRange *ranges; // the array indexed, and its count
    uint16_t count;
    uint32_t leaves; // rows 0 to leaves - 1; the ranges end before it
    uint32_t *start; // per node (1 to 2 x leaves - 1) its first entry; one more at the end
    uint16_t *entries;
};

namespace {

// A range's rows within the index (false when it holds no row there).
bool indexedRows(const SheetMergedRange &m, uint32_t *first, uint32_t *last)
{
    if (m.lastRow < 0 || m.firstRow > m.lastRow || m.firstRow >= int32_t(SheetGrid_maxRows) ||
        m.firstColumn > m.lastColumn)
        return false;
    *first = uint32_t(std::max(m.firstRow, 0));
    *last = uint32_t(std::min(m.lastRow, int32_t(SheetGrid_maxRows - 1)));
    return true;
}

SheetMergedIndex *buildMergedIndex(const SheetCellTable *t)
{
    uint32_t top = 0;
    for (uint32_t i = 0; i < t->mergedCount; i++) {
        uint32_t first, last;
        if (indexedRows(t->merged[i], &first, &last))
            top = std::max(top, last);
    }
    uint32_t leaves = 1;
    while (leaves <= top)
        leaves <<= 1;
    auto *x = static_cast<SheetMergedIndex *>(Mem_calloc(1, sizeof(SheetMergedIndex)));
    if (!x)
        return nullptr;
    x->ranges = t->merged;
    x->count = t->mergedCount;
    x->leaves = leaves;
    x->start = static_cast<uint32_t *>(Mem_calloc(size_t(leaves) * 2 + 1, sizeof(uint32_t)));
    if (!x->start) {
        Mem_free(x);
        return nullptr;
    }
    // Each node's entries are the ranges' indexes, in index order.
    bool made = SheetRows_buildLists(
        leaves, x->start, t->mergedCount,
        [&](uint32_t i, uint32_t *first, uint32_t *last) {
            return indexedRows(t->merged[i], first, last);
        },
        [&](size_t total) {
            x->entries =
                static_cast<uint16_t *>(Mem_malloc(std::max<size_t>(total, 1) * sizeof(uint16_t)));
            return x->entries != nullptr;
        },
        [&](uint32_t i, uint32_t slot) { x->entries[slot] = uint16_t(i); });
    if (!made) {
        Mem_free(x->start);
        Mem_free(x);
        return nullptr;
    }
    return x;
}

} // namespace

void Sheet_dropMergedIndex(SheetCellTable *table)
{
    if (!table || !table->mergedIndex)
        return;
    Mem_free(table->mergedIndex->entries);
    Mem_free(table->mergedIndex->start);
    Mem_free(table->mergedIndex);
    table->mergedIndex = nullptr;
}

int32_t Sheet_findMergedRange(const SheetGrid *grid, const ExcelCell *cell)
{
    SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t || !t->merged || !cell)
        return -1;
    SheetMergedIndex *x = t->mergedIndex;
    if (x && (x->ranges != t->merged || x->count != t->mergedCount)) {
        Sheet_dropMergedIndex(t);
        x = nullptr;
    }
    if (!x)
        x = t->mergedIndex = buildMergedIndex(t);
    if (!x || cell->row >= SheetGrid_maxRows)
        return scanMerged(t, cell);
    if (cell->row >= x->leaves)
        return -1;
    int32_t best = -1;
    for (uint32_t node = cell->row + x->leaves; node; node >>= 1)
        for (uint32_t e = x->start[node]; e < x->start[node + 1]; e++) {
            uint16_t i = x->entries[e];
            if (best >= 0 && i >= best)
                break;
            if (contains(t->merged[i], cell)) {
                best = i;
                break;
            }
        }
    return best;
}

int Sheet_isMerged(const SheetGrid *grid, const ExcelCell *cell)
{
    return Sheet_findMergedRange(grid, cell) >= 0;
}

void Sheet_mergedEnd(uint32_t out[2], const SheetGrid *grid, const ExcelCell *cell)
{
    int32_t i = Sheet_findMergedRange(grid, cell);
    if (i < 0) {
        out[0] = SheetGrid_maxRows;
        out[1] = SheetGrid_maxColumns;
        return;
    }
    const SheetMergedRange &r = grid->cellTable->merged[i];
    out[0] = uint32_t(r.lastRow);
    out[1] = uint32_t(r.lastColumn);
}

const ExcelCell *Sheet_spanEnd(const SheetGrid *grid, uint32_t index)
{
    const SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t || !t->cells || index >= t->count)
        return nullptr;
    const ExcelCell *cell = &t->cells[index];
    if (alignmentOf(grid, cell) != Sheet_alignCentreAcross)
        return cell;
    for (uint32_t i = index + 1; i < t->count; i++) {
        const ExcelCell *next = &t->cells[i];
        if (next->row != cell->row || next->column != cell->column + 1 ||
            next->kind != Excel_cellNoText || alignmentOf(grid, next) != Sheet_alignCentreAcross)
            break;
        cell = next;
    }
    return cell;
}

int Sheet_hasCell(const SheetRow *row, uint32_t id)
{
    if (!row)
        return 0;
    for (uint32_t i = 0; row->entries && i < row->count; i++)
        if (row->entries[i].id == id)
            return 1;
    for (const SheetRowOverflow *o = row->overflow; o; o = o->next)
        if (o->id == id)
            return 1;
    return 0;
}

int TaggedList_append(TaggedNode **head, void (*tag)(TaggedRecord *), intptr_t a, intptr_t b,
                      intptr_t c, intptr_t d, const void *payload, size_t size)
{
    if (!head)
        return Res_nullInput;
    TaggedNode *node = *head;
    while (node && node->tag != tag)
        node = node->next;
    TaggedRecord *r = static_cast<TaggedRecord *>(Mem_malloc(sizeof(TaggedRecord) + size));
    if (!r)
        return Res_noMemory;
    if (!node) {
        node = static_cast<TaggedNode *>(Mem_malloc(sizeof(TaggedNode)));
        if (!node) {
            Mem_free(r);
            return Res_noMemory;
        }
        *node = TaggedNode{*head, tag, nullptr, nullptr};
        *head = node;
    }
    r->next = nullptr;
    r->words[0] = a;
    r->words[1] = b;
    r->words[2] = c;
    r->words[3] = d;
    if (size && payload)
        std::memcpy(r + 1, payload, size);
    // The record goes after the node's last one, found without a walk of
    // the list (a sheet may hold a record for each of many thousand notes
    // or links).
    if (!node->last || node->last->next) {
        TaggedRecord *t = node->last ? node->last : node->first;
        while (t && t->next)
            t = t->next;
        node->last = t;
    }
    if (node->last)
        node->last->next = r;
    else
        node->first = r;
    node->last = r;
    return Res_ok;
}

int Hook_callLocked(HookRecord *record, const char16_t *text, uint32_t length)
{
    if (!record || record->useCount <= 0)
        return 0;
    Lock_acquire(&record->lock);
    int result = record->hook ? record->hook(record->context, text, length) : 0;
    Lock_release(&record->lock);
    return result;
}

void *Rec_fieldAt20(SheetGrid *grid)
{
    return grid ? reinterpret_cast<char *>(grid) + offsetof(SheetGrid, widthCells) : nullptr;
}
