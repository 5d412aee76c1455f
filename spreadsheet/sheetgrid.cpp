// The sheet grid record: creation over a metrics record, clearing, freeing
// and the column widths.
#include "spreadsheet/sheetgrid.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "spreadsheet/sheetspan.h"

namespace {

// Zeroed lists (count 0, no segments), one more than count; the count is widened first so that
// UINT32_MAX does not wrap to an empty request.
GridEdgeList *newLists(uint32_t count)
{
    // count + 1 lists; a count near the 32-bit limit cannot be allocated.
    size_t n = size_t(count) + 1;
    return static_cast<GridEdgeList *>(Mem_calloc(n, sizeof(GridEdgeList)));
}

void freeLists(GridEdgeList *lists, uint32_t count)
{
    if (!lists)
        return;
    // count must be the one the lists were made with: all count + 1 segment arrays are freed, last
    // first.
    for (size_t i = size_t(count) + 1; i-- > 0;)
        Mem_free(lists[i].segments);
    Mem_free(lists);
}

void freeCellText(ExcelCell *cell)
{
    // Shared texts belong elsewhere and are only unlinked.
    if (cell->kind != Excel_cellSharedText)
        Mem_free(cell->text);
    cell->text = nullptr;
}

} // namespace

int Excel_gridLayoutCreate(SheetMetrics *metrics, SheetGrid *grid)
{
    if (grid)
        grid->workbook = nullptr;
    // A null grid or metrics reports the same code as a failed allocation.
    if (!grid || !metrics)
        return Res_noMemory;
    grid->metrics = metrics;
    grid->rightToLeft = 0;
    // Every owned pointer starts null so that a clear after a partial failure frees only what was
    // made.
    grid->edgeLists = nullptr;
    grid->fillTable = nullptr;
    grid->cellTable = nullptr;
    grid->formatTable = nullptr;
    grid->widthCells = nullptr;
    grid->editIndex = nullptr;
    grid->formulaCells = nullptr;
    grid->counter = 0;
    grid->taggedLists = nullptr;
    grid->sharedFormulas = nullptr;
    grid->sharedCount = 0;
    grid->values = SheetValueTable{};

    // Each table is made only when the one before it was, so the single check below, on the last
    // one made, catches a failure at any step.
    grid->edgeLists = static_cast<EdgeListTable *>(Mem_calloc(1, sizeof(EdgeListTable)));
    if (grid->edgeLists)
        grid->fillTable = static_cast<GridFillTable *>(Mem_calloc(1, sizeof(GridFillTable)));
    if (grid->fillTable)
        grid->cellTable = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
    if (grid->cellTable)
        grid->formatTable =
            static_cast<SheetFormatTable *>(Mem_calloc(1, sizeof(SheetFormatTable)));
    if (grid->formatTable)
        grid->edgeLists->rows = newLists(metrics->rowCount);
    if (grid->formatTable && grid->edgeLists->rows)
        grid->edgeLists->columns = newLists(metrics->columnCount);
    if (!grid->edgeLists || !grid->edgeLists->columns) {
        // The clear reads the row and column counts from the metrics just set, matching the lists
        // made.
        Excel_gridLayoutClear(grid);
        return Res_noMemory;
    }
    return Res_ok;
}

void Excel_gridLayoutClear(SheetGrid *grid)
{
    if (!grid)
        return;
    // The cell entry array lives in the cell header: it is held here so
    // that it can still be freed after the header has gone.
    ExcelCell *cells = nullptr;
    if (SheetCellTable *t = grid->cellTable) {
        // The merged index goes before the ranges it indexes.
        Sheet_dropMergedIndex(t);
        Mem_free(t->merged);
        cells = t->cells;
        // Head entries live in the array, freed further down; overflow entries are separate
        // blocks, each freed with its text.
        for (uint32_t i = 0; cells && i < t->count; i++) {
            freeCellText(&cells[i]);
            ExcelCell *o = cells[i].next;
            cells[i].next = nullptr;
            while (o) {
                ExcelCell *next = o->next;
                freeCellText(o);
                Mem_free(o);
                o = next;
            }
        }
        Mem_free(t);
        grid->cellTable = nullptr;
    }
    if (GridFillTable *f = grid->fillTable) {
        // Fill entries' own blocks go now; the entry array is freed further down.
        for (uint32_t i = 0; f->entries && i < f->count; i++) {
            Mem_free(f->entries[i].second);
            Mem_free(f->entries[i].angles);
        }
    }
    if (SheetFormatTable *f = grid->formatTable) {
        // A format without a rule holds null and is skipped.
        for (uint32_t i = 0; f->rules && i < f->count; i++)
            if (f->rules[i])
                StyleRule_destroy(f->rules[i]);
    }
    Mem_free(cells);
    if (EdgeListTable *e = grid->edgeLists) {
        // The same counts as at creation, as each direction has count + 1 lists.
        uint32_t columns = grid->metrics ? grid->metrics->columnCount : 0;
        uint32_t rows = grid->metrics ? grid->metrics->rowCount : 0;
        freeLists(e->columns, columns);
        freeLists(e->rows, rows);
        Mem_free(e);
        grid->edgeLists = nullptr;
    }
    if (GridFillTable *f = grid->fillTable) {
        Mem_free(f->entries);
        Mem_free(f);
        grid->fillTable = nullptr;
    }
    if (SheetFormatTable *f = grid->formatTable) {
        Mem_free(f->rules);
        Mem_free(f);
        grid->formatTable = nullptr;
    }
    Excel_gridLayoutFreeLists(grid);
    Excel_gridDetachWorkbook(grid);
}

void Excel_gridLayoutFree(SheetGrid *grid)
{
    if (!grid)
        return;
    // Cleared first: freeing the edge lists reads the row and column counts from the metrics freed
    // after.
    Excel_gridLayoutClear(grid);
    if (SheetMetrics *m = grid->metrics) {
        Mem_free(m->rawWidths);
        Mem_free(m->columnWidths);
        Mem_free(m->rowPositions);
        Mem_free(m);
        grid->metrics = nullptr;
    }
    Mem_free(grid);
}

void Excel_gridRecordFree(void *record)
{
    Excel_gridLayoutFree(static_cast<SheetGrid *>(record));
}

void Excel_gridDropEditIndex(SheetGrid *grid)
{
    if (!grid || !grid->editIndex)
        return;
    Mem_free(grid->editIndex->slots);
    Mem_free(grid->editIndex);
    // Nulled so that the sheet store builds a fresh index from the list on its next use.
    grid->editIndex = nullptr;
}

void Excel_gridLayoutFreeLists(SheetGrid *grid)
{
    if (!grid)
        return;
    for (SheetFormula *f = grid->formulaCells; f;) {
        SheetFormula *next = f->next;
        if (f->length != 0)
            Mem_free(f->tokens);
        Mem_free(f);
        f = next;
    }
    grid->formulaCells = nullptr;
    for (ExcelCellEdit *w = grid->widthCells; w;) {
        ExcelCellEdit *next = w->next;
        Mem_free(w);
        w = next;
    }
    grid->widthCells = nullptr;
    Excel_gridDropEditIndex(grid);
    for (uint32_t i = 0; i < grid->sharedCount; i++)
        Mem_free(grid->sharedFormulas[i].tokens);
    Mem_free(grid->sharedFormulas);
    grid->sharedFormulas = nullptr;
    grid->sharedCount = 0;
    Mem_free(grid->values.keys);
    Mem_free(grid->values.values);
    // Reset to an empty table with count and capacity 0.
    grid->values = SheetValueTable{};
    // Nodes are taken from the head one at a time.
    while (TaggedNode *node = grid->taggedLists) {
        grid->taggedLists = node->next;
        // Each record is unlinked from the node before its tag runs and it is freed, so the chain
        // never points at freed memory.
        while (TaggedRecord *r = node->first) {
            node->first = r->next;
            if (node->tag)
                node->tag(r);
            Mem_free(r);
        }
        Mem_free(node);
    }
}

void Excel_colWidthsCompute(SheetGrid *grid)
{
    SheetMetrics *m = grid ? grid->metrics : nullptr;
    // Without a positive scale the old widths stand.
    if (!m || m->scale <= 0)
        return;
    int64_t total = 0;
    for (uint32_t i = 0; i < m->columnCount; i++) {
        // The product is taken in 64 bits: a large default font (a scale
        // above 32768) times a wide column passes 32 bits, and a wrapped
        // product would make the column far too narrow or negative.
        // A column of no width (a hidden one) takes no room, not even the
        // cell padding.
        int64_t w = m->rawWidths[i] ? int64_t(m->scale) * m->rawWidths[i] / 256 +
                                          int64_t(SheetGrid_minColumnWidth)
                                    : 0;
        // Scale 65536 and raw width 2560 give 655360 + 3494 = 658854, far below the cap.
        w = std::min<int64_t>(w, INT32_MAX);
        m->columnWidths[i] = uint32_t(w);
        // Each width and the running total are held at INT32_MAX, so the total fits its signed
        // field.
        total = std::min<int64_t>(total + w, INT32_MAX);
    }
    m->totalWidth = int32_t(total);
}

void Sheet_columnWidths(uint32_t *widths, const uint16_t *raw, int32_t scale, uint32_t n,
                        uint32_t *total)
{
    uint64_t sum = 0;
    // A null raw array yields no widths and a total of 0.
    for (uint32_t i = 0; raw && i < n; i++) {
        // A scale from a large default font times a wide column passes 32
        // bits; a negative scale could take the width below 0.
        int64_t w = int64_t(scale) * raw[i] / 256 + int64_t(SheetGrid_minColumnWidth);
        // Unlike Excel_colWidthsCompute, a raw width of 0 still gets 3494 here.
        w = std::clamp<int64_t>(w, 0, UINT32_MAX);
        if (widths)
            widths[i] = uint32_t(w);
        // The sum saturates rather than wrapping.
        sum = std::min<uint64_t>(sum + uint64_t(w), UINT32_MAX);
    }
    if (total)
        *total = uint32_t(sum);
}

uint32_t Excel_defaultColumnRaw(const SheetMetrics *metrics)
{
    // 65280 is 255 x 256, the widest raw width.
    if (metrics && metrics->defaultColumnRaw)
        return std::min<uint32_t>(metrics->defaultColumnRaw, 65280u);
    // 10 characters give 2560; the fallback of 8 gives 2048.
    uint32_t chars = metrics && metrics->defaultColumnChars > 0
                         ? uint32_t(std::min<int32_t>(metrics->defaultColumnChars, 255))
                         : 8u;
    return chars * 256u;
}

uint32_t Excel_cellTableIndex(const SheetCellTable *table, uint32_t row, uint32_t column)
{
    uint32_t lo = 0, hi = table && table->cells ? table->count : 0;
    while (lo < hi) {
        // A lower-bound search: with cells (0,0), (0,3), (2,1), looking for (0,2) gives 1 and
        // (5,0) gives 3, the count.
        uint32_t mid = lo + (hi - lo) / 2;
        const ExcelCell &c = table->cells[mid];
        if (c.row < row || (c.row == row && c.column < column))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
