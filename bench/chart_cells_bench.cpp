// Chart data binding: the cells a chart's series refer to are gathered
// into one list sorted by cell. Two series over N rows each, with their
// categories in the column before them, as a chart over whole columns of
// a sheet has: the category cells fall between the value cells. The time
// per cell should stay flat as N grows (goal: the fitted complexity is
// N log N or better, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "core/mem/mem.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(512) << 20;

XlsChart *makeChart(uint32_t rows)
{
    XlsChart *chart = Excel_chartCreate();
    if (!chart)
        return nullptr;
    chart->series = static_cast<XlsChartSeries **>(Mem_calloc(2, sizeof(XlsChartSeries *)));
    if (!chart->series) {
        Excel_chartRelease(chart);
        return nullptr;
    }
    chart->seriesCapacity = 2;
    for (uint32_t s = 0; s < 2; s++) {
        XlsChartSeries *series = Excel_Series_create();
        if (!series) {
            Excel_chartRelease(chart);
            return nullptr;
        }
        chart->series[chart->seriesCount++] = series;
        const uint32_t links[2] = {XlsChart_linkValues, XlsChart_linkCategories};
        const uint32_t columns[2] = {s + 1, 0};
        for (uint32_t k = 0; k < 2; k++) {
            Excel_RefArray *list = Excel_RefArray_create(0);
            series->lists[links[k]] = list;
            if (!list ||
                Excel_RefArray_setArea(u"Data", 0, columns[k], rows - 1, columns[k], list) != 0) {
                Excel_chartRelease(chart);
                return nullptr;
            }
        }
    }
    return chart;
}

void BM_ChartSeriesCells(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    XlsChart *chart = makeChart(n);
    if (!chart) {
        state.SkipWithError("chart");
        TestHeap_close(&heap);
        return;
    }
    for (auto _ : state) {
        ExcelValueCells *cells = nullptr;
        if (Excel_chartSeriesCells(chart, &cells) != 0) {
            state.SkipWithError("cells");
            break;
        }
        benchmark::DoNotOptimize(cells->count);
        ExcelValueCells_free(cells);
    }
    Excel_chartRelease(chart);
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_ChartSeriesCells)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

namespace {

// Filling the cells of a chart of 4096 value cells from a workbook that
// lists S sheets before the one the chart names. The time should grow
// with log S at most (goal: flat as S grows, never S times the cells).
void BM_FillValueCellsAmongSheets(benchmark::State &state)
{
    const uint32_t sheets = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    ExcelWorkbook *book = nullptr;
    XlsChart *chart = Excel_workbookCreate(&book) == 0 ? makeChart(2048) : nullptr;
    bool ok = chart != nullptr;
    for (uint32_t i = 0; ok && i <= sheets; i++) {
        char16_t name[24] = u"Data";
        if (i < sheets) {
            char digits[16];
            int n = snprintf(digits, sizeof digits, "S%u", unsigned(i));
            for (int k = 0; k <= n; k++)
                name[k] = char16_t(digits[k]);
        }
        ExcelBookItem *item = Excel_bookItemCreate(Excel_itemModule, nullptr, name);
        ok = item && Excel_bookAddItem(book, item) == 0;
    }
    ExcelValueCells *cells = nullptr;
    if (!ok || Excel_chartSeriesCells(chart, &cells) != 0) {
        state.SkipWithError("book");
    } else {
        for (auto _ : state) {
            if (Excel_fillValueCells(book, cells) != 0) {
                state.SkipWithError("fill");
                break;
            }
        }
    }
    ExcelValueCells_free(cells);
    Excel_chartRelease(chart);
    Excel_workbookRelease(book);
    state.SetComplexityN(sheets);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_FillValueCellsAmongSheets)
    ->RangeMultiplier(4)
    ->Range(1 << 4, 1 << 12)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

namespace {

// Filling the cells of a chart over N rows of a worksheet whose every
// plotted cell has a pending edit (entered values, or results of a
// recalculation). The time per cell should stay flat as N grows (goal:
// the fitted complexity is N log N or better, never N squared).
void BM_FillValueCellsWithEdits(benchmark::State &state)
{
    const uint32_t n = uint32_t(state.range(0));
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    ExcelWorkbook *book = nullptr;
    SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    XlsChart *chart = grid && Excel_workbookCreate(&book) == 0 ? makeChart(n) : nullptr;
    bool ok = chart != nullptr;
    if (ok) {
        grid->cellTable = static_cast<SheetCellTable *>(Mem_calloc(1, sizeof(SheetCellTable)));
        ExcelBookItem *item = Excel_bookItemCreate(Excel_itemWorksheet, grid, u"Data");
        ok = grid->cellTable && item && Excel_bookAddItem(book, item) == 0;
    }
    ExcelCellEdit **link = grid ? &grid->widthCells : nullptr;
    for (uint32_t i = 0; ok && i < 3 * n; i++) {
        ExcelCellEdit *e = Excel_editNew(Excel_editInteger, i / 3, i % 3, nullptr);
        ok = e != nullptr;
        if (ok) {
            e->value.integer = int32_t(i);
            *link = e;
            link = &e->next;
        }
    }
    ExcelValueCells *cells = nullptr;
    if (!ok || Excel_chartSeriesCells(chart, &cells) != 0) {
        state.SkipWithError("book");
    } else {
        for (auto _ : state) {
            if (Excel_fillValueCells(book, cells) != 0) {
                state.SkipWithError("fill");
                break;
            }
        }
    }
    ExcelValueCells_free(cells);
    Excel_chartRelease(chart);
    while (grid && grid->widthCells) {
        ExcelCellEdit *e = grid->widthCells;
        grid->widthCells = e->next;
        Mem_free(e);
    }
    if (grid)
        Mem_free(grid->cellTable);
    Mem_free(grid);
    Excel_workbookRelease(book);
    state.SetComplexityN(n);
    TestHeap_close(&heap);
}

} // namespace

BENCHMARK(BM_FillValueCellsWithEdits)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
