// The border lines of a laid-out worksheet, line by line, against the
// lines worked out cell by cell from the parsed cell formats: rows with
// gaps between them, rows of different lengths, rows without cells,
// filled cells, and merged ranges that overlap, cover one row or one
// column, reach past the sheet or are turned inside out. Then a sheet
// that declares the largest extent with one cell and many merged ranges
// over all of it, and one of 65,536 rows of formatted blanks.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/mem/mem.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/spreadsheet/sheet_fixture.h"

using namespace biff;

namespace sheetborders {

// A BIFF8 XF of font 0 with the given border and fill words.
std::string bordersXf(uint16_t styles, uint16_t sideColours, uint32_t topBottomPattern,
                      uint16_t fill = 0)
{
    return rec(0x00E0, u16(0) + u16(0) + u16(0) + u16(0) + u16(0) + u16(styles) + u16(sideColours) +
                           u32(topBottomPattern) + u16(fill));
}

// The formats after the 21 plain ones: 21 framed all round in four
// colours, 22 filled, 23 with a double bottom, 24 with a left line only.
std::string bordersXfs()
{
    return bordersXf(0x1111, 10 | (11 << 7), 12 | (13 << 7)) + bordersXf(0, 0, 1u << 26, 10) +
           bordersXf(0x6000, 0, 14u << 7) + bordersXf(0x0005, 12, 0);
}

std::string bordersDimensions(uint32_t rows, uint16_t cols)
{
    return rec(0x0200, u32(0) + u32(rows) + u16(0) + u16(cols) + u16(0));
}

// WINDOW2 with the grid lines shown.
std::string bordersWindow2()
{
    return rec(0x023E, u16(0x06B6) + std::string(16, '\0'));
}

std::string bordersBlank(uint16_t row, uint16_t col, uint16_t xf)
{
    return rec(0x0201, cell(row, col, xf));
}

std::string bordersMerged(const std::vector<ExcelRange> &ranges)
{
    std::string body = u16(uint32_t(ranges.size()));
    for (const ExcelRange &r : ranges)
        body += u16(r.firstRow) + u16(r.lastRow) + u16(r.firstColumn) + u16(r.lastColumn);
    return rec(0x00E5, body);
}

struct Line {
    uint32_t style;
    uint32_t colour;
    bool operator==(const Line &o) const
    {
        return style == o.style && colour == o.colour;
    }
};

// The cells of a random sheet of 40 rows: row r has 1 + r % 12 slots, two
// in three of them holding one of the formats 21 to 24 (the pick follows
// seed); rows r % 7 == 5 and the rows in gaps hold none. The cells are
// blanks, or numbers with `numbers`; *xfAt gets each cell's format.
std::string bordersRandomCells(uint32_t seed, std::initializer_list<uint16_t> gaps, bool numbers,
                               std::map<std::pair<uint32_t, uint32_t>, uint16_t> *xfAt)
{
    std::string sheet;
    for (uint16_t r = 0; r < 40; r++) {
        if (r % 7 == 5 || std::find(gaps.begin(), gaps.end(), r) != gaps.end())
            continue;
        uint16_t width = uint16_t(1 + r % 12);
        for (uint16_t c = 0; c < width; c++) {
            seed = seed * 1103515245u + 12345u;
            uint32_t pick = (seed >> 16) % 6;
            if (pick >= 4)
                continue;
            uint16_t x = uint16_t(21 + pick);
            (*xfAt)[{r, c}] = x;
            sheet += numbers ? number(r, c, 1.0, x) : bordersBlank(r, c, x);
        }
    }
    return sheet;
}

class SheetBorders : public LaidOutSheetTestOn<(96u << 20)> {
  protected:
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> xfAt;
    std::vector<ExcelRange> merged;

    // The formats the column records give (a cell of no record has its
    // column's format).
    std::map<uint32_t, uint16_t> columnXf;

    const ExcelXf *xf(uint32_t row, uint32_t column)
    {
        auto it = xfAt.find({row, column});
        if (it != xfAt.end())
            return &load.workbook->xfs[it->second];
        auto col = columnXf.find(column);
        return &load.workbook->xfs[col == columnXf.end() ? 15 : col->second];
    }

    // The line between two cells (null beyond the grid) as the sheet shows it.
    static Line between(const ExcelXf *before, int beforeSide, const ExcelXf *after, int afterSide)
    {
        if (after && after->borderStyle[afterSide])
            return {after->borderStyle[afterSide], after->borderColour[afterSide]};
        if (before && before->borderStyle[beforeSide])
            return {before->borderStyle[beforeSide], before->borderColour[beforeSide]};
        if ((after && after->pattern) || (before && before->pattern))
            return {0, 0};
        return {Excel_gridLineStyle, Excel_gridLineColour};
    }

    // The line along the given line at position i, worked out from the cells.
    Line expected(bool vertical, uint32_t line, uint32_t i)
    {
        const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
        for (const ExcelRange &m : merged) {
            uint32_t lo = vertical ? m.firstColumn : m.firstRow,
                     hi = vertical ? m.lastColumn : m.lastRow;
            uint32_t from = vertical ? m.firstRow : m.firstColumn,
                     to = vertical ? m.lastRow : m.lastColumn;
            if (line > lo && line <= hi && i >= from && i <= to)
                return {0, 0};
        }
        if (vertical)
            return between(line > 0 ? xf(i, line - 1) : nullptr, Excel_borderRight,
                           line < cols ? xf(i, line) : nullptr, Excel_borderLeft);
        return between(line > 0 ? xf(line - 1, i) : nullptr, Excel_borderBottom,
                       line < rows ? xf(line, i) : nullptr, Excel_borderTop);
    }

    // Every line's segments: they cover the line from its start in order,
    // neighbours differ, and each place shows what the cells give.
    void checkAllLines()
    {
        const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
        for (int vertical = 0; vertical < 2; vertical++) {
            uint32_t lines = vertical ? cols : rows, length = vertical ? rows : cols;
            for (uint32_t line = 0; line <= lines; line++) {
                const GridEdgeList &l =
                    vertical ? grid->edgeLists->columns[line] : grid->edgeLists->rows[line];
                uint32_t at = 0;
                for (uint32_t s = 0; s < l.count; s++) {
                    const GridSegment &g = l.segments[s];
                    ASSERT_EQ(g.start, at) << (vertical ? "column " : "row ") << line;
                    ASSERT_GE(g.end, g.start);
                    if (s > 0) {
                        ASSERT_FALSE(g.kind == l.segments[s - 1].kind &&
                                     g.colour == l.segments[s - 1].colour)
                            << (vertical ? "column " : "row ") << line << " segment " << s;
                    }
                    for (uint32_t i = g.start; i <= g.end; i++) {
                        Line want = expected(vertical, line, i);
                        ASSERT_TRUE(want == (Line{g.kind, g.colour}))
                            << (vertical ? "column " : "row ") << line << " at " << i << ": "
                            << g.kind << "/" << unsigned(g.colour) << " for " << want.style << "/"
                            << want.colour;
                    }
                    at = g.end + 1;
                }
                ASSERT_EQ(at, length) << (vertical ? "column " : "row ") << line;
            }
        }
    }
};

TEST_F(SheetBorders, EveryLineMatchesItsCellsAroundGapsRowsOfAnyLengthAndMergedRanges)
{
    // Ranges starting and ending on most rows, over many different column
    // ends, overlapping and touching one another.
    std::vector<ExcelRange> staggered;
    for (uint32_t i = 0; i < 60; i++) {
        uint16_t r = uint16_t(i * 2 / 3), c = uint16_t(i * 5 % 11);
        staggered.push_back({r, uint16_t(r + 1 + i % 4), c, uint16_t(c + i % 3)});
    }
    const struct {
        const char *name;
        std::vector<ExcelRange> merged;
    } cases[] = {
        {"none", {}},
        {"overlapping, one row, one column, past the sheet, inside out",
         {{2, 5, 1, 3},
          {4, 8, 2, 6},
          {10, 10, 0, 11},
          {12, 20, 5, 5},
          {30, 60, 8, 300},
          {9, 7, 1, 1},
          {6, 6, 4, 2}}},
        {"nested and touching", {{1, 30, 1, 10}, {3, 4, 3, 4}, {31, 35, 1, 10}, {20, 25, 0, 0}}},
        {"the whole sheet", {{0, 39, 0, 11}}},
        {"staggered", staggered},
    };
    // The same cells framed and filled, and under formats without a
    // border or a fill (every line a grid line, less what the merged
    // ranges hide).
    const std::string framedXfs = bordersXfs();
    const std::string plainXfs =
        bordersXf(0, 0, 0) + bordersXf(0, 0, 0) + bordersXf(0, 0, 0) + bordersXf(0, 0, 0);
    for (const auto &k : cases)
        for (const std::string *formats : {&framedXfs, &plainXfs}) {
            SCOPED_TRACE(k.name);
            SCOPED_TRACE(formats == &plainXfs ? "no borders or fills" : "framed and filled");
            xfAt.clear();
            merged = k.merged;
            std::string sheet = bordersDimensions(40, 12) + bordersWindow2();
            // Rows 3, 15 and 25 only as ROW records, without cells.
            for (uint16_t r : {3, 15, 25})
                sheet += rowRec(r, 12);
            // Blanks of formats that show nothing do not reach the grid's
            // extent: those cells hold numbers.
            sheet += bordersRandomCells(7, {3, 15, 25}, formats == &plainXfs, &xfAt);
            if (!merged.empty())
                sheet += bordersMerged(merged);
            layoutFile(compound(book8(*formats, {sheet})));
            // The grid reaches the merged ranges (within 256 columns) as it
            // reaches the cells.
            uint32_t rows = 40, columns = 12;
            for (const ExcelRange &m : merged)
                if (m.firstRow <= m.lastRow && m.firstColumn <= m.lastColumn) {
                    rows = std::max<uint32_t>(rows, m.lastRow + 1u);
                    columns = std::max<uint32_t>(columns, std::min(m.lastColumn + 1u, 256u));
                }
            ASSERT_EQ(grid->metrics->rowCount, rows);
            ASSERT_EQ(grid->metrics->columnCount, columns);
            checkAllLines();
            unload();
        }
}

// The largest extent with one framed cell and 4,108 merged ranges over all
// of it: every line inside the grid is hidden, the frame's outer sides and
// the grid's edges stay.
TEST_F(SheetBorders, ManyMergedRangesOverTheLargestExtentHideEveryInnerLine)
{
    std::string sheet = bordersDimensions(65536, 256) + bordersWindow2() + bordersBlank(0, 0, 21);
    std::vector<ExcelRange> whole(1027, ExcelRange{0, 65535, 0, 255});
    for (int i = 0; i < 4; i++)
        sheet += bordersMerged(whole);
    layoutFile(compound(book8(bordersXfs(), {sheet})));
    const uint32_t cols = grid->metrics->columnCount;
    ASSERT_EQ(grid->metrics->rowCount, 65536u);
    for (int vertical = 0; vertical < 2; vertical++)
        for (uint32_t line = 1; line < (vertical ? cols : 65536u); line++) {
            const GridEdgeList &l =
                vertical ? grid->edgeLists->columns[line] : grid->edgeLists->rows[line];
            ASSERT_EQ(l.count, 1u) << line;
            ASSERT_EQ(l.segments[0].kind, 0u) << line;
        }
    // The outer edges: the frame's top and left at the cell, grid lines on.
    const GridEdgeList &top = grid->edgeLists->rows[0];
    ASSERT_EQ(top.count, 2u);
    EXPECT_EQ(top.segments[0].kind, 1u);
    EXPECT_EQ(top.segments[0].end, 0u);
    EXPECT_EQ(top.segments[1].kind, uint32_t(Excel_gridLineStyle));
    EXPECT_EQ(top.segments[1].end, cols - 1);
    const GridEdgeList &left = grid->edgeLists->columns[0];
    ASSERT_EQ(left.count, 2u);
    EXPECT_EQ(left.segments[0].kind, 1u);
    EXPECT_EQ(left.segments[1].end, 65535u);
}

// 65,536 rows each of one framed blank: one segment per horizontal line
// runs over the empty columns, and the first vertical lines alternate
// nothing: each is a single run down the sheet.
TEST_F(SheetBorders, RowsOfFormattedBlanksDownTheWholeSheetGiveOneRunPerColumn)
{
    std::string sheet = bordersDimensions(65536, 1) + bordersWindow2();
    for (uint32_t r = 0; r < 65536; r++)
        sheet += bordersBlank(uint16_t(r), 0, 21);
    layoutFile(compound(book8(bordersXfs(), {sheet})));
    ASSERT_EQ(grid->metrics->rowCount, 65536u);
    for (uint32_t r = 1; r < 65536; r++) {
        const GridEdgeList &l = grid->edgeLists->rows[r];
        ASSERT_EQ(l.count, 2u) << r;
        ASSERT_EQ(l.segments[0].kind, 1u) << r;
        ASSERT_EQ(l.segments[0].colour, load.workbook->xfs[21].borderColour[Excel_borderTop]) << r;
        ASSERT_EQ(l.segments[1].kind, uint32_t(Excel_gridLineStyle)) << r;
    }
    for (uint32_t c = 0; c <= grid->metrics->columnCount; c++) {
        const GridEdgeList &l = grid->edgeLists->columns[c];
        ASSERT_EQ(l.count, 1u) << c;
        EXPECT_EQ(l.segments[0].kind, c <= 1 ? 1u : uint32_t(Excel_gridLineStyle)) << c;
        EXPECT_EQ(l.segments[0].end, 65535u);
    }
}

// The random sheet of the test above, without merged ranges.
std::string bordersRandomSheet(std::map<std::pair<uint32_t, uint32_t>, uint16_t> *xfAt)
{
    return bordersDimensions(40, 12) + bordersWindow2() + bordersRandomCells(11, {}, false, xfAt);
}

// Merging cells of a laid-out sheet takes exactly the lines inside the
// range away: every line then shows what a sheet loaded with those merged
// ranges shows.
TEST_F(SheetBorders, ClearingMergedRangesOnALaidOutGridHidesTheirInnerLinesOnly)
{
    const struct {
        const char *name;
        std::vector<ExcelRange> merged;
    } cases[] = {
        {"one cell, inside out and one row", {{4, 4, 2, 2}, {9, 7, 1, 1}, {10, 10, 0, 11}}},
        {"overlapping, nested and touching",
         {{2, 5, 1, 3}, {4, 8, 2, 6}, {1, 30, 1, 10}, {3, 4, 3, 4}, {31, 35, 1, 10}}},
        {"a column down the sheet", {{0, 39, 5, 5}}},
        {"the whole sheet", {{0, 39, 0, 11}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        xfAt.clear();
        merged.clear();
        layoutFile(compound(book8(bordersXfs(), {bordersRandomSheet(&xfAt)})));
        ASSERT_EQ(grid->metrics->rowCount, 40u);
        ASSERT_EQ(grid->metrics->columnCount, 12u);
        checkAllLines();
        for (const ExcelRange &m : k.merged)
            ASSERT_EQ(Excel_clearMergedBorders(&load, grid, m.firstRow, m.firstColumn, m.lastRow,
                                               m.lastColumn),
                      0);
        merged = k.merged;
        checkAllLines();
        unload();
    }
}

// A line expanded into cells, cleared in part, set to the grid line and
// compressed again; lines beyond the grid and spans beyond a line are
// refused; lines without segments get one grid-line segment.
TEST_F(SheetBorders, BorderLinesExpandClearAndCompress)
{
    xfAt.clear();
    layoutFile(compound(book8(bordersXfs(), {bordersRandomSheet(&xfAt)})));
    const uint32_t rows = grid->metrics->rowCount, cols = grid->metrics->columnCount;
    // Every line expands to what the cells give, and compresses back to
    // the same segments.
    for (uint32_t direction : {0u, uint32_t(Excel_verticalLines)}) {
        bool vertical = direction == Excel_verticalLines;
        for (uint32_t line = 0; line <= (vertical ? cols : rows); line++) {
            ExcelLineCell *cells = nullptr;
            uint32_t count = 0;
            ASSERT_EQ(Excel_borderLineGet(grid, line, direction, &cells, &count), 0);
            ASSERT_EQ(count, vertical ? rows : cols);
            for (uint32_t i = 0; i < count; i++) {
                Line want = expected(vertical, line, i);
                ASSERT_TRUE(want == (Line{cells[i].style, cells[i].colour})) << line << " " << i;
            }
            GridEdgeList copy{};
            ASSERT_EQ(Excel_borderLineSet(cells, count, &copy), 0);
            const GridEdgeList &l =
                vertical ? grid->edgeLists->columns[line] : grid->edgeLists->rows[line];
            ASSERT_EQ(copy.count, l.count) << line;
            for (uint32_t s = 0; s < l.count; s++) {
                EXPECT_EQ(copy.segments[s].start, l.segments[s].start);
                EXPECT_EQ(copy.segments[s].end, l.segments[s].end);
                EXPECT_EQ(copy.segments[s].kind, l.segments[s].kind);
                EXPECT_EQ(copy.segments[s].colour, l.segments[s].colour);
            }
            Mem_free(copy.segments);
            Mem_free(cells);
        }
    }

    ExcelLineCell *cells = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(Excel_borderLineGet(grid, rows + 1, 0, &cells, &count), 14);
    EXPECT_EQ(Excel_borderLineGet(grid, cols + 1, Excel_verticalLines, &cells, &count), 14);
    EXPECT_EQ(cells, nullptr);
    EXPECT_EQ(Excel_borderLineGet(nullptr, 0, 0, &cells, &count), 16);
    ASSERT_EQ(Excel_borderLineGet(grid, 3, 0, &cells, &count), 0);
    Excel_borderLineDefault(cells, count);
    const struct {
        uint32_t first, last;
        int result;
    } clears[] = {{2, 4, 0},
                  {0, 0, 0},
                  {11, 11, 0},
                  {5, 12, Excel_errBorderCell},
                  {12, 12, Excel_errBorderCell},
                  {6, 5, Excel_errBorderCell}};
    for (const auto &c : clears)
        EXPECT_EQ(Excel_borderLineClear(cells, count, c.first, c.last), c.result)
            << c.first << ".." << c.last;
    EXPECT_EQ(Excel_borderLineClear(nullptr, 0, 0, 0), Excel_errBorderCell);
    GridEdgeList line{};
    ASSERT_EQ(Excel_borderLineSet(cells, count, &line), 0);
    // none 0, grid 1, none 2-4, grid 5-10, none 11.
    const uint32_t ends[] = {0, 1, 4, 10, 11};
    ASSERT_EQ(line.count, 5u);
    for (uint32_t s = 0; s < 5; s++) {
        EXPECT_EQ(line.segments[s].end, ends[s]);
        EXPECT_EQ(line.segments[s].kind, s % 2 ? uint32_t(Excel_gridLineStyle) : 0u);
    }
    Mem_free(line.segments);
    Mem_free(cells);

    // Emptied lines get one default segment; lines with segments keep them.
    GridEdgeList &emptied = grid->edgeLists->columns[4];
    Mem_free(emptied.segments);
    emptied.segments = nullptr;
    emptied.count = 0;
    uint32_t keptCount = grid->edgeLists->columns[3].count;
    ASSERT_EQ(Excel_borderLinesEnsure(grid, 0), 0);
    EXPECT_EQ(emptied.count, 0u);
    ASSERT_EQ(Excel_borderLinesEnsure(grid, Excel_verticalLines), 0);
    ASSERT_EQ(emptied.count, 1u);
    EXPECT_EQ(emptied.segments[0].start, 0u);
    EXPECT_EQ(emptied.segments[0].end, rows - 1);
    EXPECT_EQ(emptied.segments[0].kind, uint32_t(Excel_gridLineStyle));
    EXPECT_EQ(emptied.segments[0].colour, uint32_t(Excel_gridLineColour));
    EXPECT_EQ(grid->edgeLists->columns[3].count, keptCount);
    EXPECT_EQ(Excel_borderLinesEnsure(nullptr, 0), 16);
    EXPECT_EQ(Excel_clearMergedBorders(&load, nullptr, 0, 0, 1, 1), 16);
}

// Columns with formats of their own: every cell that no record fills,
// in rows with cells, rows of heights alone, rows that do not exist and the
// rows and columns the grid adds, shows its column's format. A filled
// column hides the grid lines along its cells and is filled from the top
// of the grid to its bottom; a column with a left border draws it on every
// row. A column record that names a style XF gives no format.
TEST_F(SheetBorders, ColumnFormatsShowOnEveryEmptyCellOfTheirColumns)
{
    auto colInfo = [](uint16_t first, uint16_t last, uint16_t x) {
        return rec(0x007D, u16(first) + u16(last) + u16(2560) + u16(x) + u16(0) + u16(0));
    };
    xfAt.clear();
    merged.clear();
    // Column 2 filled, column 4 with a left line, column 6 framed, column 7
    // of a framed style XF (25).
    columnXf = {{2, 22}, {4, 24}, {6, 21}};
    std::string styleXf =
        rec(0x00E0, u16(0) + u16(0) + u16(0xFFF5) + u16(0) + u16(0) + u16(0x1111) +
                        u16(10 | (11 << 7)) + u32(12 | (13 << 7)) + u16(0));
    std::string sheet = colInfo(2, 2, 22) + colInfo(4, 4, 24) + colInfo(6, 6, 21) +
                        colInfo(7, 7, 25) + bordersDimensions(12, 8) + bordersWindow2();
    // Row 3 of its height alone; rows 5 to 8 missing; row 1 ends before the
    // formatted columns; row 9 gives column 2 a cell of its own.
    sheet += rowRec(3, 8);
    for (uint16_t c = 0; c < 8; c++) {
        xfAt[{0, c}] = 23;
        sheet += bordersBlank(0, c, 23);
    }
    xfAt[{1, 0}] = 21;
    sheet += bordersBlank(1, 0, 21);
    xfAt[{9, 2}] = 24;
    sheet += bordersBlank(9, 2, 24);
    xfAt[{11, 7}] = 21;
    sheet += bordersBlank(11, 7, 21);
    // A merged range over column 2 takes the format of its top-left cell:
    // none from column 1, column 2's fill from column 2.
    merged = {{6, 7, 1, 3}, {20, 21, 2, 3}};
    sheet += bordersMerged(merged);
    layoutFile(compound(book8(bordersXfs() + styleXf, {sheet})));
    ASSERT_TRUE(load.workbook->xfs[25].styleXf);
    ASSERT_EQ(load.workbook->xfs[25].borderStyle[Excel_borderLeft], 1u);
    const uint32_t rows = grid->metrics->rowCount;
    ASSERT_EQ(rows, 30u);
    ASSERT_EQ(grid->metrics->columnCount, 10u);
    checkAllLines();
    // Column 2's fill covers each of its rows once, but row 9's cell, whose
    // format has no fill, and the range whose top-left cell is in column 1;
    // the range that starts in column 2 is filled whole.
    ASSERT_NE(grid->fillTable, nullptr);
    std::vector<int> covered(rows, 0);
    for (uint32_t i = 0; i < grid->fillTable->count; i++) {
        const GridFillEntry &e = grid->fillTable->entries[i];
        uint32_t lastRow = e.second ? e.second->row : e.first.row;
        uint32_t lastColumn = e.second ? e.second->column : e.first.column;
        ASSERT_EQ(e.first.column, 2u);
        ASSERT_EQ(lastColumn, e.first.row == 20 ? 3u : 2u);
        EXPECT_EQ(e.pattern, load.workbook->xfs[22].pattern);
        EXPECT_EQ(e.foreColour, load.workbook->xfs[22].patternFg);
        for (uint32_t r = e.first.row; r <= lastRow && r < rows; r++)
            covered[r]++;
    }
    for (uint32_t r = 0; r < rows; r++)
        EXPECT_EQ(covered[r], r == 0 || r == 9 || r == 6 || r == 7 ? 0 : 1) << "row " << r;
    columnXf.clear();
    merged.clear();
    unload();
}

} // namespace sheetborders
