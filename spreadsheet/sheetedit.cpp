// The sheet grid as editing reads it (see sheetedit.h).
#include "spreadsheet/sheetedit.h"

#include <algorithm>
#include <cstdint>

#include "core/geom/geom.h"
#include "core/result.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetspan.h"

namespace {

// The metrics only when both the row edges and the column widths exist; callers treat null as
// outside the sheet.
const SheetMetrics *metricsOf(const SheetGrid *grid)
{
    return grid && grid->metrics && grid->metrics->rowPositions && grid->metrics->columnWidths
               ? grid->metrics
               : nullptr;
}

} // namespace

const SheetMergedRange *Excel_Sheet_findRangeAt(const SheetGrid *grid, uint32_t *row,
                                                uint32_t *column)
{
    const SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t || !t->merged)
        return nullptr;
    // The first range that holds the cell, through the index of the ranges
    // by row: rebuilding the lines of a sheet asks this of every cell.
    ExcelCell cell{};
    cell.row = *row;
    cell.column = *column;
    int32_t i = Sheet_findMergedRange(grid, &cell);
    if (i < 0)
        return nullptr;
    // Only on a hit do the outputs move, to the range's top-left corner; a miss leaves them as
    // given.
    const SheetMergedRange &m = t->merged[i];
    *row = uint32_t(m.firstRow);
    *column = uint32_t(m.firstColumn);
    return &m;
}

uint32_t Excel_Sheet_getRowHeight(const SheetGrid *grid, uint32_t row)
{
    const SheetMetrics *m = metricsOf(grid);
    if (!m || row >= m->rowCount)
        return 0;
    // rowPositions holds each row's bottom: with edges 300, 700, 1000, row 0 is 300 high and row 1
    // is 400.
    return row == 0 ? m->rowPositions[0] : m->rowPositions[row] - m->rowPositions[row - 1];
}

uint32_t Excel_Sheet_getColWidth(const SheetGrid *grid, uint32_t column)
{
    const SheetMetrics *m = metricsOf(grid);
    return m && column < m->columnCount ? m->columnWidths[column] : 0;
}

const ExcelCell *Excel_Sheet_cellAt(const SheetGrid *grid, uint32_t row, uint32_t column)
{
    const SheetCellTable *t = grid ? grid->cellTable : nullptr;
    if (!t || !t->cells)
        return nullptr;
    // The search may land on a later cell or on count, so the position is checked; the overflow
    // chain is not walked.
    uint32_t lo = Excel_cellTableIndex(t, row, column);
    if (lo < t->count && t->cells[lo].row == row && t->cells[lo].column == column)
        return &t->cells[lo];
    return nullptr;
}

int Excel_Sheet_cellAtPoint(const SheetGrid *grid, const Point *point, uint32_t *row,
                            uint32_t *column)
{
    const SheetMetrics *m = metricsOf(grid);
    if (!m || !point || point->x < 0 || point->y < 0)
        return 1;
    uint32_t r = 0;
    // The first row whose bottom lies below y: with edges 300, 700, y = 300 falls in row 1.
    while (r < m->rowCount && m->rowPositions[r] <= uint32_t(point->y))
        r++;
    if (r >= m->rowCount)
        return 1;
    int64_t x = point->x;
    if (grid->rightToLeft) {
        int64_t total = 0;
        for (uint32_t c = 0; c < m->columnCount; c++)
            total += m->columnWidths[c];
        // Mirrored: with a total of 1000, x = 0 becomes 999 and lands in the last column that has
        // width; a point past the total turns negative and misses.
        x = total - 1 - x;
        if (x < 0)
            return 1;
    }
    uint32_t c = 0;
    int64_t right = 0;
    for (; c < m->columnCount; c++) {
        right += m->columnWidths[c];
        if (x < right)
            break;
    }
    if (c >= m->columnCount)
        return 1;
    *row = r;
    *column = c;
    return 0;
}

int Excel_Sheet_edgeLinesUsed(const SheetGrid *grid, int columns, uint32_t n)
{
    if (!grid || n == 0)
        return 0;
    uint32_t limit = columns ? SheetGrid_maxColumns : SheetGrid_maxRows;
    // Rows with n = 2 give first = 65534, so content in row 65534 or 65535 counts; n at or above
    // the limit makes first 0.
    uint32_t first = n >= limit ? 0 : limit - n;
    const SheetCellTable *t = grid->cellTable;
    if (!t)
        return 0;
    for (uint32_t i = 0; t->cells && i < t->count; i++)
        if ((columns ? t->cells[i].column : t->cells[i].row) >= first)
            return 1;
    // Ranges count by their last line, so one reaching into the band from above counts.
    for (uint16_t i = 0; t->merged && i < t->mergedCount; i++)
        if ((columns ? t->merged[i].lastColumn : t->merged[i].lastRow) >= int64_t(first))
            return 1;
    return 0;
}

int Excel_Sheet_setRowHeight(SheetGrid *grid, uint32_t row, uint32_t height)
{
    SheetMetrics *m = grid ? grid->metrics : nullptr;
    if (!metricsOf(grid) || row >= m->rowCount)
        return Res_missingArgument;
    // Taken before any edge moves; the row's own bottom moves and the edge above does not, so
    // edges 300, 700, 1000 with row 1 set to 500 become 300, 800, 1100.
    int64_t delta = int64_t(height) - int64_t(Excel_Sheet_getRowHeight(grid, row));
    // The rows below move by the difference and stop at the edge of the
    // coordinate range.
    for (uint32_t r = row; r < m->rowCount; r++)
        m->rowPositions[r] =
            uint32_t(std::clamp<int64_t>(int64_t(m->rowPositions[r]) + delta, 0, INT32_MAX));
    // The total follows by the same difference, clamped alike.
    m->totalHeight = int32_t(std::clamp<int64_t>(int64_t(m->totalHeight) + delta, 0, INT32_MAX));
    return Res_ok;
}
