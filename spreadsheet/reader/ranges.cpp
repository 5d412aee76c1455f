// Cell keys, ranges and the shifting of registered ranges after structural
// edits of a sheet.
#include "spreadsheet/reader/ranges.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/result.h"
#include "spreadsheet/sheetgrid.h"

namespace {

// Row and column counts of a sheet; the shift clamps ranges to one less, row 65535 and column 255.
enum : uint32_t {
    rowLimit = 65536,
    columnLimit = 256,
};

} // namespace

int Excel_keyInRange(const ExcelCellKey *key, const ExcelCellKey *first, const ExcelCellKey *last)
{
    if (!key || !first || !last)
        return 0;
    // Min and max make the corners usable in either order; rows are tested before columns, so a
    // key above or below the rectangle gives -1 or 1 whatever its column. Example: key {5, 9}
    // against {3, 2} and {1, 4} spans rows 1 to 3, and 5 > 3 gives 1.
    uint32_t minRow = std::min(first->row, last->row), maxRow = std::max(first->row, last->row);
    uint32_t minColumn = std::min(first->column, last->column),
             maxColumn = std::max(first->column, last->column);
    if (key->row < minRow)
        return -1;
    if (key->row > maxRow)
        return 1;
    if (key->column < minColumn)
        return -1;
    if (key->column > maxColumn)
        return 1;
    return 0;
}

int Excel_rangeIntersects(const ExcelCellKey *first, const ExcelCellKey *last,
                          const ExcelCellKey *firstCorner, const ExcelCellKey *secondCorner)
{
    if (!first || !firstCorner || !secondCorner)
        return 0;
    if (!last)
        return Excel_keyInRange(first, firstCorner, secondCorner) == 0 ? 1 : 0;
    // Here last is exclusive, so an equal row or column means no cells: first {2, 2} with last {2,
    // 5} gives 0.
    if (last->row <= first->row || last->column <= first->column)
        return 0; // an empty rectangle
    uint32_t minRow = std::min(firstCorner->row, secondCorner->row),
             maxRow = std::max(firstCorner->row, secondCorner->row);
    uint32_t minColumn = std::min(firstCorner->column, secondCorner->column),
             maxColumn = std::max(firstCorner->column, secondCorner->column);
    // Half-open [first, last) against the inclusive range.
    bool rows = first->row <= maxRow && last->row > minRow;
    bool columns = first->column <= maxColumn && last->column > minColumn;
    // Example: first {1, 1}, last {3, 3} covers rows 1 to 2 and columns 1 to 2; corners {2, 0} and
    // {5, 1} hold row 2, column 1, so 1.
    return rows && columns ? 1 : 0;
}

int Excel_rangeShift(ExcelCellKey *first, ExcelCellKey *last, uint32_t operation, uint32_t index,
                     uint32_t count, uint32_t *valid)
{
    // Set before the argument check so a caller's flag is defined even when the call fails.
    if (valid)
        *valid = 1;
    if (!first || !last || !valid || count == 0 || operation > ExcelRange_deleteColumns)
        return Res_nullInput;
    bool columns = operation == ExcelRange_insertColumns || operation == ExcelRange_deleteColumns;
    uint32_t limit = columns ? uint32_t(columnLimit) : uint32_t(rowLimit);
    uint32_t maximum = limit - 1;
    // References into the caller's keys, so the edits below change first and last on the moved
    // axis.
    uint32_t &a = columns ? first->column : first->row;
    uint32_t &b = columns ? last->column : last->row;
    if (columns && first->column == 0 && last->column == maximum)
        return Res_ok; // whole rows are not moved by column edits
    if (operation == ExcelRange_insertRows || operation == ExcelRange_insertColumns) {
        if (b < index)
            return Res_ok;
        if (a >= index) {
            // Insert example: rows 10 to 20 with 5 inserted at 15 keep a at 10 and grow to 10 to
            // 25; inserted at 5 they move to 15 to 25. A start of 65533 plus 5 passes 65535, so
            // the range is gone.
            if (uint64_t(a) + count > maximum) {
                *valid = 0;
                return Res_ok;
            }
            a += count;
        }
        b = uint64_t(b) + count > maximum ? maximum : b + count;
        return Res_ok;
    }
    // Deletion of the block [index, end].
    uint64_t end = uint64_t(index) + count - 1;
    if (b < index)
        return Res_ok;
    if (a >= index && b <= end) {
        *valid = 0;
        return Res_ok;
    }
    // The end: inside the block it moves to the row or column before it;
    // after the block it moves back by count, except at the maximum.
    if (b <= end)
        b = index - 1;
    else if (b != maximum)
        b -= count;
    // The start: after the block it moves back; inside it, it becomes the
    // first row or column after the deleted block, now at index.
    if (a > end)
        a -= count;
    else if (a >= index)
        a = index;
    return Res_ok;
}

int Excel_shiftRangeHandlers(SheetGrid *store, uint32_t operation, uint32_t index, uint32_t count)
{
    if (!store)
        return Res_missingArgument;
    int first = Res_ok;
    TaggedNode **link = &store->taggedLists;
    // link points at the slot holding the current node, and at at the slot holding the current
    // record, so either can be unlinked without a previous pointer.
    while (TaggedNode *node = *link) {
        TaggedRecord **at = &node->first;
        // Rebuilt from the records kept below, since the old last may be freed.
        node->last = nullptr;
        while (TaggedRecord *r = *at) {
            ExcelCellKey a{uint32_t(r->words[0]), uint32_t(r->words[1])};
            ExcelCellKey b{uint32_t(r->words[2]), uint32_t(r->words[3])};
            uint32_t valid = 1;
            int rc = Excel_rangeShift(&a, &b, operation, index, count, &valid);
            // A record whose shift fails keeps its old words and stays linked; the walk goes on.
            if (rc != Res_ok) {
                if (first == Res_ok)
                    first = rc;
                node->last = r;
                at = &r->next;
                continue;
            }
            if (!valid) {
                *at = r->next;
                if (node->tag)
                    node->tag(r);
                Mem_free(r);
                continue;
            }
            r->words[0] = intptr_t(a.row);
            r->words[1] = intptr_t(a.column);
            r->words[2] = intptr_t(b.row);
            r->words[3] = intptr_t(b.column);
            node->last = r;
            at = &r->next;
        }
        if (!node->first) {
            *link = node->next;
            Mem_free(node);
            continue;
        }
        link = &node->next;
    }
    return first;
}
