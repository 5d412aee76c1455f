// Chart data binding: the cells a chart's series refer to are gathered
// into one list sorted by cell. Two series over N rows each, with their
// categories in the column before them, as a chart over whole columns of
// a sheet has: the category cells fall between the value cells. The time
// per cell should stay flat as N grows (goal: the fitted complexity is
// N log N or better, never N squared).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/mem/mem.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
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
