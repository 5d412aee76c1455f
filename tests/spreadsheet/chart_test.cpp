// The chart reader, scale, drawing and binding: chart substreams written by
// Spreadsheet::WriteExcel and LibreOffice read into the model that their
// generator wrote, hand-made substreams for the malformed cases and
// hostile counts, the automatic scale and stacking against hand-computed
// figures, pie slice angles, and whole workbooks loaded into a document
// whose charts follow their cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/geom/fixed.h"
#include "core/geom/matrix.h"
#include "core/style/prop.h"
#include "graphics/stroke.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "spreadsheet/edit/celledit.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "spreadsheet/reader/sheetpage.h"
#include "core/container/obj.h"
#include "layout/layout.h"
#include "document/style/value.h"
#include "graphics/path.h"
#include "graphics/pathwalk.h"
#include "office/ole2/oleprobe.h"
#include "document/edr/attach.h"
#include "office/ole2/ole.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/sheetobj.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/document/edr_fixture.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/support/heap_fixture.h"

int Excel_chartPieAngles(const XlsChart *chart, ExcelValueCells *context, double *angles,
                         uint32_t capacity, uint32_t *count);

using namespace biff;

namespace {

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utf8(const char16_t *s)
{
    std::string out;
    for (; s && *s; s++)
        out += *s < 0x80 ? char(*s) : '?';
    return out;
}

// ------------------------------------------------------------ substreams

std::string i32(int32_t v)
{
    return u32(uint32_t(v));
}
std::string begin()
{
    return rec(0x1033, "");
}
std::string end()
{
    return rec(0x1034, "");
}

// A chart record with its body (records between Begin and End).
std::string chartRec(const std::string &body)
{
    return rec(0x1002, i32(0) + i32(0) + i32(360 << 16) + i32(216 << 16)) + begin() + body + end();
}

// A series of nCat categories (sdtX: 3 texts, 1 numbers) and nVal values.
std::string series(uint16_t nCat, uint16_t nVal, const std::string &body = "", uint16_t sdtX = 1)
{
    return rec(0x1003, u16(sdtX) + u16(1) + u16(nCat) + u16(nVal) + u16(1) + u16(0)) + begin() +
           body + end();
}

std::string axisParent(const std::string &body, uint16_t index = 0)
{
    return rec(0x1041, u16(index) + i32(400) + i32(400) + i32(3200) + i32(3200)) + begin() + body +
           end();
}

std::string chartGroup(const std::string &body)
{
    return rec(0x1014, std::string(20, '\0')) + begin() + body + end();
}

std::string valueRange(double mn, double mx, double major, uint16_t flags)
{
    return rec(0x101F, f64(mn) + f64(mx) + f64(major) + f64(0) + f64(0) + u16(flags));
}

std::string axis(uint16_t type, const std::string &body)
{
    return rec(0x101D, u16(type) + std::string(16, '\0')) + begin() + body + end();
}

std::string cache(uint16_t index, const std::vector<double> &values, uint16_t column = 0)
{
    std::string out = rec(0x1065, u16(index));
    for (size_t i = 0; i < values.size(); i++)
        out += number(uint16_t(i), column, values[i], 0);
    return out;
}

std::string bar(uint16_t gap = 150, uint16_t flags = 0)
{
    return rec(0x1017, u16(0) + u16(gap) + u16(flags));
}

std::string pie(uint16_t hole = 0)
{
    return rec(0x1019, u16(0) + u16(hole) + u16(0));
}

// A substream: the records after the BOF, ended by EOF.
std::string substream(const std::string &records)
{
    return records + eof();
}

class ChartRead : public LeakCheckedContextTest<(8u << 20)> {
  protected:
    XlsChart *chart = nullptr;

    int read(const std::string &data, uint32_t version = 0x0600)
    {
        Excel_chartRelease(chart);
        chart = Excel_chartCreate();
        return Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                    100, version, nullptr, chart);
    }

    double value(uint32_t s, uint32_t p)
    {
        return Excel_chartValue(chart, nullptr, s, 1, p);
    }

    // Replaces the chart by an empty one of the given version holding one
    // fresh series, which it returns.
    XlsChartSeries *oneSeriesChart(uint32_t version)
    {
        Excel_chartRelease(chart);
        chart = Excel_chartCreate();
        if (!chart)
            return nullptr;
        chart->version = version;
        chart->series = static_cast<XlsChartSeries **>(Mem_calloc(1, sizeof(XlsChartSeries *)));
        if (!chart->series)
            return nullptr;
        chart->seriesCapacity = 1;
        XlsChartSeries *s = Excel_Series_create();
        if (!s)
            return nullptr;
        chart->series[0] = s;
        chart->seriesCount = 1;
        return s;
    }

    void TearDown() override
    {
        Excel_chartRelease(chart);
        LeakCheckedContextTest::TearDown();
    }
};

// A bar chart of one series with cached values.
std::string barChart(const std::vector<double> &values, const std::string &axes = "",
                     uint16_t flags = 0, size_t seriesCount = 1)
{
    std::string s;
    for (size_t i = 0; i < seriesCount; i++)
        s += series(uint16_t(values.size()), uint16_t(values.size()));
    std::string out = chartRec(s + axisParent(axes + chartGroup(bar(150, flags))));
    for (size_t i = 0; i < seriesCount; i++)
        out += cache(1, values, uint16_t(i));
    return substream(out);
}

// ------------------------------------------------------------- the model

TEST_F(ChartRead, WriteExcelColumnChartAsItsGeneratorWroteIt)
{
    ASSERT_EQ(read(readFixture("chart_writeexcel_0.chart")), 0);
    EXPECT_EQ(chart->type, uint32_t(XlsChart_typeBar));
    EXPECT_EQ(chart->holeOrGap, 150); // the gap WriteExcel writes
    ASSERT_EQ(chart->seriesCount, 1);
    const XlsChartSeries *s = chart->series[0];
    EXPECT_EQ(utf8(s->name), "Sales");
    EXPECT_EQ(s->declared[0], 3);
    EXPECT_EQ(s->declared[1], 3);
    // Values and categories come from Data!$B$2:$B$4 and $A$2:$A$4.
    for (int link : {1, 2}) {
        EXPECT_EQ(s->refs[link].type, 2);
        ASSERT_EQ(s->refs[link].length, 11);
        EXPECT_EQ(s->refs[link].tokens[0], 0x3B);
        EXPECT_EQ(s->refs[link].tokens[3], 1); // first row
        EXPECT_EQ(s->refs[link].tokens[5], 3); // last row
        EXPECT_EQ(s->refs[link].tokens[7], link == 1 ? 1 : 0);
    }
    EXPECT_EQ(Excel_chartSeriesValueCount(s), 0u); // no cached values
    ASSERT_NE(chart->title, nullptr);
    EXPECT_EQ(utf8(chart->title->text), "Column");
    ASSERT_NE(chart->axes[0], nullptr);
    ASSERT_NE(chart->axes[1], nullptr);
    ASSERT_NE(chart->axes[1]->range, nullptr);
    EXPECT_TRUE(chart->axes[1]->hasLine[1]); // major gridlines
    EXPECT_NE(chart->legend, nullptr);
    EXPECT_TRUE(chart->hasPlot);
    EXPECT_EQ(chart->rect[2], int32_t((int64_t(0x01847FE8) / 72)));
    EXPECT_GT(chart->length, 0u);
}

// A series' lists for m values and n categories: the categories share the
// values list unless their link carries data; a category type other than
// numbers (1) or texts (3) is refused, and new lists replace old ones.
class ChartSeriesArrays : public LeakCheckedHeapTest<> {};

TEST_F(ChartSeriesArrays, ListsAreMadeForTheValuesAndCategories)
{
    struct Case {
        const char *what;
        uint16_t categoryType;
        uint8_t categoriesLink;
        int result;
        uint32_t categories; // the categories' count, 0 when shared
    };
    const Case cases[] = {
        {"text categories of their own", 3, 2, Res_ok, 4},
        {"literal number categories", 1, 1, Res_ok, 4},
        {"no category data: the values list", 1, 0, Res_ok, 0},
        {"another category type", 2, 2, Res_unexpectedKind, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XlsChartSeries *s = Excel_Series_create();
        ASSERT_NE(s, nullptr);
        s->categoryType = c.categoryType;
        s->refs[XlsChart_linkCategories].type = c.categoriesLink;
        ASSERT_EQ(Excel_Series_createArrays(s, 4, 6), c.result);
        if (c.result == Res_ok) {
            // Made twice: the first lists are freed, not leaked.
            ASSERT_EQ(Excel_Series_createArrays(s, 4, 6), Res_ok);
            ASSERT_NE(s->lists[XlsChart_linkName], nullptr);
            EXPECT_EQ(Excel_RefArray_count(s->lists[XlsChart_linkName]), 1u);
            EXPECT_EQ(Excel_chartSeriesValueCount(s), 6u);
            if (c.categories) {
                EXPECT_NE(s->lists[XlsChart_linkCategories], s->lists[XlsChart_linkValues]);
                EXPECT_EQ(Excel_chartSeriesCategoryCount(s), c.categories);
            } else {
                EXPECT_EQ(s->lists[XlsChart_linkCategories], s->lists[XlsChart_linkValues]);
            }
        } else {
            EXPECT_EQ(s->lists[XlsChart_linkValues], nullptr);
        }
        EXPECT_EQ(Excel_Series_createArrays(nullptr, 1, 1), Res_missingArgument);
        if (s->lists[XlsChart_linkCategories] != s->lists[XlsChart_linkValues])
            Excel_RefArray_free(s->lists[XlsChart_linkCategories]);
        Excel_RefArray_free(s->lists[XlsChart_linkValues]);
        Excel_RefArray_free(s->lists[XlsChart_linkName]);
        Mem_free(s);
    }
}

// A series' empty SeriesText gives it the default name, "Series" and its
// number, unless its name refers to a worksheet cell (whose text then
// names it); a series without SeriesText, or with a text of its own,
// keeps what it has.
TEST_F(ChartRead, AnEmptySeriesNameGetsTheDefaultName)
{
    auto text = [](const char *t) {
        return rec(0x100D, u16(0) + std::string(1, char(strlen(t))) + std::string(1, '\0') + t);
    };
    // BRAI of the name: a worksheet reference (ptgRef3d to sheet 0, A1).
    const std::string cellName =
        rec(0x1051, std::string(1, '\0') + std::string(1, '\2') + u16(0) + u16(0) + u16(7) +
                        std::string(1, '\x3A') + u16(0) + u16(0) + u16(0));
    struct Case {
        std::string second; // the second series' block
        const char *name;   // its name as read, or null
    } cases[] = {
        {text(""), "Series2"},          {"", nullptr},
        {text("Own"), "Own"},           {cellName + text(""), nullptr},
        {text("") + cellName, nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read(substream(chartRec(series(1, 1, text("First")) + series(1, 1, c.second) +
                                          axisParent(chartGroup(bar()))))),
                  0);
        ASSERT_EQ(chart->seriesCount, 2u);
        EXPECT_EQ(utf8(chart->series[0]->name), "First");
        if (c.name) {
            EXPECT_EQ(utf8(chart->series[1]->name), c.name);
        } else {
            EXPECT_EQ(chart->series[1]->name, nullptr) << utf8(chart->series[1]->name);
        }
    }
}

// A substream without a Chart record keeps the template's size, the one
// the chart is drawn at (5 by 3 inches); a Chart record gives its own.
TEST_F(ChartRead, TheTemplateGivesTheSizeOfAChartWithoutAChartRecord)
{
    ASSERT_EQ(read(substream(rec(0x0033, u16(0)))), 0);
    EXPECT_EQ(chart->rect[2], 5 << 16);
    EXPECT_EQ(chart->rect[3], 3 << 16);
    EXPECT_EQ(chart->plotDefaults[0], 0.0);
    ASSERT_EQ(read(substream(chartRec(""))), 0);
    EXPECT_EQ(chart->rect[2], (360 << 16) / 72);
    EXPECT_EQ(chart->rect[3], (216 << 16) / 72);
}

TEST_F(ChartRead, PieSheetAndDoughnut)
{
    ASSERT_EQ(read(readFixture("chart_writeexcel_1.chart")), 0);
    EXPECT_EQ(chart->type, uint32_t(XlsChart_typePie));
    EXPECT_EQ(chart->plotFrame.line.pattern, 5); // a pie's plot area has no frame
    ASSERT_EQ(read(readFixture("chart_doughnut_0.chart")), 0);
    EXPECT_EQ(chart->type, uint32_t(XlsChart_typeDoughnut));
    EXPECT_EQ(chart->holeOrGap, 50);
    ASSERT_EQ(chart->seriesCount, 1);
    EXPECT_EQ(Excel_chartSeriesValueCount(chart->series[0]), 3u);
    EXPECT_EQ(value(0, 0), 1.0);
    EXPECT_EQ(value(0, 2), 3.0);
}

TEST_F(ChartRead, LibreOfficeLineAndBarCharts)
{
    ASSERT_EQ(read(readFixture("chart_lo_0.chart")), 0);
    EXPECT_EQ(chart->type, uint32_t(XlsChart_typeLine));
    ASSERT_NE(chart->title, nullptr);
    EXPECT_EQ(utf8(chart->title->text), "Trend");
    ASSERT_EQ(chart->seriesCount, 1);
    // The series name is a single cell: Data!B1.
    EXPECT_EQ(chart->series[0]->refs[0].tokens[0], 0x3A);
    ASSERT_EQ(read(readFixture("chart_lo_1.chart")), 0);
    EXPECT_EQ(chart->type, uint32_t(XlsChart_typeBar));
    ASSERT_NE(chart->title, nullptr);
    EXPECT_EQ(utf8(chart->title->text), "Signed");
}

TEST_F(ChartRead, MalformedSubstreams)
{
    struct Case {
        const char *what;
        std::string data;
        uint32_t version;
        int expect;
    };
    const std::string lf = rec(0x1007, std::string(12, '\0'));
    std::string huge;
    for (int i = 0; i < 5000; i++)
        huge += begin();
    const Case cases[] = {
        {"axis parent index 2", substream(chartRec(axisParent("", 2))), 0x0600, 12544},
        {"axes used 3", substream(chartRec(rec(0x1046, u16(3)))), 0x0600, 12544},
        {"axis of type 3", substream(chartRec(axisParent(axis(3, "")))), 0x0600, 12544},
        {"axis line 4", substream(chartRec(axisParent(axis(1, rec(0x1021, u16(4)) + lf)))), 0x0600,
         12544},
        {"axis line without format", substream(chartRec(axisParent(axis(1, rec(0x1021, u16(1)))))),
         0x0600, 12544},
        {"chart without its block", substream(rec(0x1002, std::string(16, '\0'))), 0x0600, 12544},
        {"frame without its block", substream(chartRec(rec(0x1032, u16(0) + u16(0)))), 0x0600,
         12544},
        {"plot area without frame", substream(chartRec(axisParent(rec(0x1035, "")))), 0x0600,
         12544},
        {"number into text categories", substream(chartRec(series(2, 2, "", 3)) + cache(2, {1.0})),
         0x0600, 12544},
        {"no EOF", chartRec(""), 0x0600, 12544},
        {"a record cut short", substream(chartRec("")).substr(0, 10), 0x0600, 12544},
        {"nested too deep", substream(chartRec(huge)), 0x0600, 12544},
        {"extern count twice", substream(rec(0x0016, u16(1)) + rec(0x0016, u16(1))), 0x0500, 17},
        {"extern sheet without count", substream(rec(0x0017, std::string{1, 3})), 0x0500, 17},
        {"extern sheet longer than its record",
         substream(rec(0x0016, u16(1)) + rec(0x0017, std::string{9, 3, 'a'})), 0x0500, 17},
        {"EOF with extern sheets pending",
         substream(rec(0x0016, u16(2)) + rec(0x0017, std::string{2, 3, 'a'})), 0x0500, 17},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.data, c.version), c.expect) << c.what;
}

TEST_F(ChartRead, SkippedAndDroppedRecords)
{
    // An unknown block holding a series is skipped whole; an area chart
    // group leaves the type at 0; a second GelFrame is skipped; a data
    // label text (link 4) and a text without link are dropped.
    std::string gel1 =
        rec(0x1066, std::string(8, '\0') + u16(0x0180) + u32(7) + u16(0x0181) + u32(0x0000FF));
    std::string gel2 = rec(0x1066, std::string(8, '\0') + u16(0x0180) + u32(5));
    std::string text4 = rec(0x1025, std::string(32, '\0')) + begin() +
                        rec(0x1027, u16(4) + u16(0) + u16(0)) + end();
    std::string plain = rec(0x1025, std::string(32, '\0'));
    std::string data = substream(chartRec(
        rec(0x1234, "") + begin() + series(1, 1) + end() + rec(0x1032, u16(0) + u16(0)) + begin() +
        gel1 + gel2 + end() + text4 + plain + axisParent(chartGroup(rec(0x101A, u16(0))))));
    ASSERT_EQ(read(data), 0);
    EXPECT_EQ(chart->seriesCount, 0);
    EXPECT_EQ(chart->type, 0u);
    EXPECT_EQ(chart->chartFrame.gel.fillType, 7u);
    EXPECT_EQ(chart->chartFrame.gel.fillColour, 0xFFu);
    EXPECT_EQ(chart->title, nullptr);
}

TEST_F(ChartRead, TitlesByTheirLinks)
{
    auto text = [](uint16_t link, const char *s) {
        return rec(0x1025, std::string(32, '\0')) + begin() +
               rec(0x1027, u16(link) + u16(0) + u16(0)) +
               rec(0x100D, u16(0) + std::string(1, char(strlen(s))) + std::string(1, '\0') + s) +
               end();
    };
    std::string data =
        substream(chartRec(text(1, "Main") + text(1, "Second") +
                           axisParent(text(2, "Values") + text(3, "Cats") + text(3, "Depth"))));
    ASSERT_EQ(read(data), 0);
    EXPECT_EQ(utf8(chart->title->text), "Main");
    EXPECT_EQ(utf8(chart->axes[1]->title->text), "Values");
    EXPECT_EQ(utf8(chart->axes[0]->title->text), "Cats");
    EXPECT_EQ(utf8(chart->axes[2]->title->text), "Depth");
}

TEST_F(ChartRead, HostileCountsStayBounded)
{
    // A series declaring 65535 points and 200 series each with one cached
    // point at the far end: the caches may not grow past what the
    // substream's size allows.
    std::string s, c = rec(0x1065, u16(1));
    for (int i = 0; i < 200; i++) {
        s += series(0xFFFF, 0xFFFF);
        c += number(0xFFFE, uint16_t(i), 1.0, 0);
    }
    ASSERT_EQ(read(substream(chartRec(s) + c)), 0);
    size_t total = 0;
    for (uint32_t i = 0; i < chart->seriesCount; i++)
        total += Excel_chartSeriesValueCount(chart->series[i]);
    EXPECT_LE(total, 4096u * 2);
    // An EXTERNCOUNT of 65535 allocates for what can follow.
    ASSERT_EQ(read(substream(rec(0x0016, u16(0xFFFF))), 0x0500), 17);
}

TEST_F(ChartRead, Biff5ExternSheetsAndCaches)
{
    std::string ext = rec(0x0016, u16(2)) + rec(0x0017, std::string{5, 3} + "Data") +
                      rec(0x0017, std::string{1, 2});
    // BIFF5 caches count the points of every series on.
    std::string data =
        substream(ext + chartRec(series(2, 2) + series(2, 2) + axisParent(chartGroup(bar()))) +
                  rec(0x1065, u16(1)) + number(0, 0, 5.0, 0) + number(1, 0, 6.0, 0) +
                  number(2, 1, 7.0, 0) + number(3, 1, 8.0, 0));
    ASSERT_EQ(read(data, 0x0500), 0);
    ASSERT_EQ(chart->externCount, 2);
    EXPECT_EQ(chart->externs[0].kind, 1u);
    EXPECT_EQ(utf8(chart->externs[0].name), "Data");
    EXPECT_EQ(chart->externs[1].kind, 2u);
    EXPECT_EQ(value(0, 1), 6.0);
    EXPECT_EQ(value(1, 0), 7.0);
    EXPECT_EQ(value(1, 1), 8.0);
}

// A series' data formats stay in the order they were read, those of its
// own block first, then those the chart group gives it; each series keeps
// its own.
TEST_F(ChartRead, DataFormatsKeepTheirOrder)
{
    auto format = [](uint16_t point, uint16_t series) {
        return rec(0x1006, u16(point) + u16(series) + u16(series) + u16(0));
    };
    std::string data = substream(chartRec(
        series(4, 4, format(0, 0) + format(1, 0) + format(2, 0)) + series(4, 4, format(5, 1)) +
        axisParent(chartGroup(bar() + format(3, 0) + format(6, 1) + format(7, 9)))));
    ASSERT_EQ(read(data), 0);
    ASSERT_EQ(chart->seriesCount, 2);
    const std::vector<uint16_t> expected[2] = {{0, 1, 2, 3}, {5, 6}};
    for (uint32_t i = 0; i < 2; i++) {
        std::vector<uint16_t> points;
        for (const XlsChartDataFormat *f = chart->series[i]->formats; f; f = f->next)
            points.push_back(f->point);
        EXPECT_EQ(points, expected[i]) << i;
    }
}

// BIFF5 value caches of a third series count on over the points of both
// series before it, however many categories each declares.
TEST_F(ChartRead, Biff5CachesCountOnOverEverySeriesBefore)
{
    std::string data = substream(
        chartRec(series(1, 1) + series(3, 3) + series(2, 2) + axisParent(chartGroup(bar()))) +
        rec(0x1065, u16(1)) + number(0, 0, 1.0, 0) + number(1, 1, 2.0, 0) + number(3, 1, 3.0, 0) +
        number(4, 2, 4.0, 0) + number(5, 2, 5.0, 0));
    ASSERT_EQ(read(data, 0x0500), 0);
    EXPECT_EQ(value(0, 0), 1.0);
    EXPECT_EQ(value(1, 0), 2.0);
    EXPECT_EQ(value(1, 2), 3.0);
    EXPECT_EQ(value(2, 0), 4.0);
    EXPECT_EQ(value(2, 1), 5.0);
}

// BIFF5 category caches count on over the series like the value caches:
// the second series' labels at points 2 and 3 are its categories 0 and 1.
TEST_F(ChartRead, Biff5CategoryCachesCountOnLikeTheValues)
{
    auto label = [](uint16_t row, uint16_t col, const std::string &text) {
        return rec(0x0204, u16(row) + u16(col) + u16(0) + u16(uint16_t(text.size())) + text);
    };
    std::string data = substream(
        chartRec(series(2, 2, "", 3) + series(2, 2, "", 3) + axisParent(chartGroup(bar()))) +
        rec(0x1065, u16(2)) + label(0, 0, "a") + label(1, 0, "b") + label(2, 1, "c") +
        label(3, 1, "d"));
    ASSERT_EQ(read(data, 0x0500), 0);
    ASSERT_EQ(chart->seriesCount, 2);
    const char *expected[2][2] = {{"a", "b"}, {"c", "d"}};
    for (uint32_t s = 0; s < 2; s++) {
        const Excel_RefArray *list = chart->series[s]->lists[XlsChart_linkCategories];
        ASSERT_NE(list, nullptr) << s;
        ASSERT_EQ(Excel_RefArray_count(list), 2u) << s;
        for (uint32_t p = 0; p < 2; p++) {
            char16_t *t = Excel_RefArray_textAt(list, p, nullptr);
            EXPECT_EQ(utf8(t), expected[s][p]) << s << "," << p;
            Mem_free(t);
        }
    }
}

// An axis' FontX names the workbook's fonts from 1: index 1 is the first
// font; an index past the table or 0 names none.
TEST_F(ChartRead, AxisFontIndexCountsTheWorkbooksFontsFromOne)
{
    ExcelFont fonts[6] = {};
    ExcelFont *table[6];
    for (uint16_t i = 0; i < 6; i++) {
        fonts[i].height = uint16_t(200 + 20 * i);
        table[i] = &fonts[i];
    }
    ExcelWorkbook wb{};
    wb.fonts = table;
    wb.fontCount = 6;
    const struct {
        uint16_t index;
        uint16_t height;
    } cases[] = {{1, 200}, {2, 220}, {3, 240}, {4, 260}, {5, 280}, {6, 300}, {7, 0}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        std::string data = substream(chartRec(
            series(2, 2) + axisParent(axis(1, rec(0x1026, u16(c.index))) + chartGroup(bar()))));
        Excel_chartRelease(chart);
        chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       100, 0x0600, &wb, chart),
                  0);
        ASSERT_NE(chart->axes[1], nullptr);
        EXPECT_EQ(chart->axes[1]->fontHeight, c.height);
    }
    Excel_chartRelease(chart);
    chart = nullptr;
}

// A 3-D reference whose sheet index is 0xFFFF, with no first sheet of its
// own, names the worksheet the chart lies on, in either BIFF version; a
// chart that lies on no worksheet names none.
TEST_F(ChartRead, SheetIndexWithoutASheetNamesTheChartsWorksheet)
{
    for (uint32_t version : {0x0500u, 0x0600u}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(read(substream(chartRec(series(2, 2) + axisParent(chartGroup(bar())))), version),
                  0);
        ExcelLoad load{};
        EXPECT_EQ(Excel_chartSheetByIndex(&load, chart, 0xFFFF, 0xFFFF), nullptr);
        chart->sheetName = Ustr_dup(u"Data");
        ASSERT_NE(chart->sheetName, nullptr);
        const char16_t *name = Excel_chartSheetByIndex(&load, chart, 0xFFFF, 0xFFFF);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(utf8(name), "Data");
    }
}

// The sheets and number formats that series references name are found
// through tables made for the whole resolution: a reference through the
// EXTERNSHEET table reaches its entry by index, the cell format comes from
// the first entry of the sheet's name (names are unique in a sound
// workbook), and a format number counts only when an XF uses it.
TEST_F(ChartRead, SeriesReferencesFindTheirSheetsAndFormats)
{
    XlsChartSeries *s = oneSeriesChart(0x0600);
    ASSERT_NE(s, nullptr);
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    ExcelLoad load{};
    load.context = ctx;
    load.version = 0x0600;
    load.workbook = wb;
    for (uint16_t format : {0, 14, 15, 44}) {
        ExcelXf xf{};
        xf.formatIndex = format;
        ASSERT_GE(Excel_xfAdd(wb, &xf, 0), 0);
    }
    const uint8_t self[4] = {3, 0, 1, 4};
    ASSERT_EQ(Excel_bookAddSupBook(wb, self, sizeof self), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 0, 2, 2), 0); // the second "Data"
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 0, 1, 1), 0); // "Other", no cells
    char16_t data[] = u"Data", other[] = u"Other";
    ExcelSheetEntry entries[3] = {};
    entries[0].name = data;
    entries[1].name = other;
    entries[2].name = data;
    for (uint32_t i : {0u, 2u}) {
        entries[i].sheet = Excel_loadSheetCreate();
        ASSERT_NE(entries[i].sheet, nullptr);
        ExcelCellValue v{};
        v.xf = uint16_t(i == 0 ? 1 : 2);
        v.kind = Excel_valNumber;
        v.sst = -1;
        ASSERT_EQ(Excel_putCell(entries[i].sheet, &v, 5, 0), 0);
        ASSERT_EQ(Excel_placeStrayCells(entries[i].sheet), 0);
    }
    entries[0].next = &entries[1];
    entries[1].next = &entries[2];
    load.sheets = &entries[0];
    load.sheetCount = 3;
    ExcelBookItem *item = nullptr;
    ASSERT_EQ(Excel_bookAddChart(wb, chart, u"Chart", 1, &item), 0);
    const struct {
        uint16_t ixti, row, format;
        uint32_t expected;
    } cases[] = {
        {0, 5, 44, 14}, // a cell of the first "Data": its XF's format
        {0, 7, 44, 44}, // an empty cell: the reference's format, which an XF uses
        {0, 7, 45, 0},  // a format no XF uses
        {1, 5, 15, 15}, // a sheet without cells
        {2, 5, 15, 0},  // no EXTERNSHEET entry: no sheet, the list stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ixti << " " << c.row << " " << c.format);
        XlsChartRef &ref = s->refs[XlsChart_linkValues];
        Mem_free(ref.tokens);
        const uint8_t token[11] = {
            0x3B, uint8_t(c.ixti), 0, uint8_t(c.row), 0, uint8_t(c.row), 0, 0, 0, 0, 0};
        ref.tokens = static_cast<uint8_t *>(Mem_malloc(sizeof token));
        ASSERT_NE(ref.tokens, nullptr);
        memcpy(ref.tokens, token, sizeof token);
        ref.length = sizeof token;
        ref.type = 2;
        ref.format = c.format;
        s->numberFormat = 0;
        ASSERT_EQ(Excel_resolveChartRefs(&load), 0);
        EXPECT_EQ(s->numberFormat, c.expected);
        EXPECT_EQ(load.chartLookup, nullptr);
    }
    Excel_chartDetach(wb, chart);
    for (uint32_t i : {0u, 2u})
        Excel_sheetDataFree(entries[i].sheet);
    Excel_workbookRelease(wb);
}

// --------------------------------------------------------------- scaling

TEST_F(ChartRead, AutomaticAndFixedScales)
{
    struct Case {
        const char *what;
        std::vector<double> values;
        std::string axes;
        int32_t n, z;
        double step, minimum, maximum;
    };
    const Case cases[] = {
        // 0..12: decade base 1, target 12.6, step 1 -> 2, 7 intervals.
        {"3, 7, 12", {3, 7, 12}, "", 7, 0, 2, 0, 14},
        {"fixed major unit of 25",
         {10, 90},
         axis(1, valueRange(0, 100, 25, 0x08)),
         4,
         0,
         25,
         0,
         100},
        // -4..6: range 10, decade 1, target 10.5; the step grows 0.1,
        // 0.5, 2.5 and n is 5; two intervals lie below zero.
        {"negative values", {-4, 6, -2}, "", 5, 2, 2.5, -5, 7.5},
        // From 2: the search over 2..12 gives 5 steps of 2.5.
        {"fixed minimum", {3, 7, 12}, axis(1, valueRange(2, 0, 0, 0x1E)), 5, 0, 2.5, 2, 14.5},
        {"fixed maximum", {3, 7, 12}, axis(1, valueRange(0, 20, 0, 0x1D)), 5, 0, 5, 0, 25},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read(barChart(c.values, c.axes)), 0) << c.what;
        XlsChartScale s;
        Excel_chartScale(chart, nullptr, 700, 40, &s);
        EXPECT_EQ(s.n, c.n) << c.what;
        EXPECT_EQ(s.z, c.z) << c.what;
        EXPECT_DOUBLE_EQ(s.step, c.step) << c.what;
        EXPECT_DOUBLE_EQ(s.minimum, c.minimum) << c.what;
        EXPECT_DOUBLE_EQ(s.maximum, c.maximum) << c.what;
        EXPECT_EQ(s.interval, c.n ? 700 / c.n : 0) << c.what;
        EXPECT_EQ(s.leftTwentieth, 2) << c.what;
    }
    EXPECT_DOUBLE_EQ(Excel_chartDecade(12, 1), 10);
    EXPECT_DOUBLE_EQ(Excel_chartDecade(10, 1), 1);
    EXPECT_DOUBLE_EQ(Excel_chartDecade(120, 1), 100);
    int32_t n = 0;
    EXPECT_DOUBLE_EQ(Excel_chartNiceStep(0, 12, 1, 4, 10, &n, 1), 2);
    EXPECT_EQ(n, 7);
}

TEST_F(ChartRead, LogarithmicAxisClampsSmallLogarithms)
{
    ASSERT_EQ(read(barChart({0.5, 10, 1000}, axis(1, valueRange(0, 0, 0, 0x3F)))), 0);
    XlsChartScale s;
    Excel_chartScale(chart, nullptr, 600, 0, &s);
    // log10(0.5) < 0 counts as 0; the data runs 0..3.
    EXPECT_EQ(s.z, 0);
    EXPECT_DOUBLE_EQ(s.minimum, 0);
    EXPECT_GE(s.maximum, 3);
}

TEST_F(ChartRead, StackingAndHundredPercent)
{
    // Two series of the same values: stacked, the second adds the first.
    ASSERT_EQ(read(barChart({1, 2, 0}, "", 0x02, 2)), 0);
    EXPECT_EQ(Excel_chartIsStacked(chart), 1);
    EXPECT_EQ(value(1, 1), 4.0);
    EXPECT_EQ(value(0, 1), 2.0);
    // 100 %: 2 of a total 4 is 50; a point whose total is 0 keeps the raw
    // sum.
    ASSERT_EQ(read(barChart({1, 2, 0}, "", 0x06, 2)), 0);
    EXPECT_DOUBLE_EQ(value(0, 1), 50.0);
    EXPECT_DOUBLE_EQ(value(1, 1), 100.0);
    EXPECT_DOUBLE_EQ(value(1, 2), 0.0);
    EXPECT_EQ(Excel_chartValue(chart, nullptr, 0, 0, 1), 0.0); // which 0
}

// A stacked series shorter than the others adds nothing past its own
// points: its area does not go on into the cells beside it (here the
// longer series' own cells).
TEST_F(ChartRead, AShortSeriesStacksNothingPastItsPoints)
{
    ASSERT_EQ(read(barChart({1, 2, 0}, "", 0x02, 2)), 0);
    // Values A1:A2 and B1:B4 of "Data".
    const uint32_t last[2][2] = {{1, 0}, {3, 1}};
    for (uint32_t i = 0; i < 2; i++)
        ASSERT_EQ(Excel_RefArray_setArea(u"Data", 0, i, last[i][0], last[i][1],
                                         chart->series[i]->lists[XlsChart_linkValues]),
                  0);
    ExcelValueCells *cells = ExcelValueCells_create();
    ASSERT_NE(cells, nullptr);
    const uint32_t at[][3] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 10}, {1, 1, 20}, {2, 1, 30}, {3, 1, 40}};
    for (const auto &a : at) {
        const uint32_t key[2] = {a[0], a[1]};
        ExcelValueCell c{Edr_Value_new(nullptr, key, Edr_valueInt), Ustr_fromCstr("Data")};
        ASSERT_EQ(Edr_Value_setInt(c.value, int32_t(a[2])), 0);
        ASSERT_EQ(ExcelValueCells_add(&c, cells), 0);
    }
    const double second[4] = {11, 22, 30, 40};
    for (uint32_t p = 0; p < 4; p++)
        EXPECT_EQ(Excel_chartValue(chart, cells, 1, 1, p), second[p]) << p;
    EXPECT_EQ(Excel_chartValue(chart, cells, 0, 1, 3), 0.0);
    ExcelValueCells_free(cells);
}

TEST_F(ChartRead, PieSliceAngles)
{
    ASSERT_EQ(read(substream(chartRec(series(3, 3) + axisParent(chartGroup(pie()))) +
                             cache(1, {3, 7, 12}))),
              0);
    double a[3];
    uint32_t n = 0;
    ASSERT_EQ(Excel_chartPieAngles(chart, nullptr, a, 3, &n), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_NEAR(a[0], 3.0 / 22 * 360, 1e-9);  // 49.09
    EXPECT_NEAR(a[1], 7.0 / 22 * 360, 1e-9);  // 114.55
    EXPECT_NEAR(a[2], 12.0 / 22 * 360, 1e-9); // 196.36
    // Negative values count by their size.
    ASSERT_EQ(
        read(substream(chartRec(series(2, 2) + axisParent(chartGroup(pie()))) + cache(1, {-1, 3}))),
        0);
    ASSERT_EQ(Excel_chartPieAngles(chart, nullptr, a, 3, &n), 0);
    EXPECT_NEAR(a[0], 90, 1e-9);
    // A cached value that is no number (infinite, or not a number at all)
    // takes no room: the other slices share the circle.
    const double inf = std::numeric_limits<double>::infinity();
    for (double odd : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        ASSERT_EQ(read(substream(chartRec(series(3, 3) + axisParent(chartGroup(pie()))) +
                                 cache(1, {1, odd, 3}))),
                  0);
        ASSERT_EQ(Excel_chartPieAngles(chart, nullptr, a, 3, &n), 0);
        ASSERT_EQ(n, 3u);
        EXPECT_NEAR(a[0], 90, 1e-9) << odd;
        EXPECT_EQ(a[1], 0.0) << odd;
        EXPECT_NEAR(a[2], 270, 1e-9) << odd;
    }
}

TEST_F(ChartRead, ValueCellListsSortAndReplace)
{
    ExcelValueCells *list = ExcelValueCells_create();
    ASSERT_NE(list, nullptr);
    const uint32_t keys[][2] = {{3, 1}, {1, 2}, {1, 1}, {3, 1}};
    for (int i = 0; i < 4; i++) {
        ExcelValueCell c{Edr_Value_new(nullptr, keys[i], Edr_valueInt), Ustr_fromCstr("Data")};
        ASSERT_EQ(Edr_Value_setInt(c.value, i), 0);
        ASSERT_EQ(ExcelValueCells_add(&c, list), 0);
    }
    ASSERT_EQ(list->count, 3u);
    std::string order;
    for (ExcelValueCell *c = ExcelValueCells_first(list); c; c = ExcelValueCells_next(list))
        order += std::to_string(c->value->key[0]) + "," + std::to_string(c->value->key[1]) + "=" +
                 std::to_string(Edr_Value_getInt(c->value)) + ";";
    EXPECT_EQ(order, "1,1=2;1,2=1;3,1=3;"); // the second (3, 1) replaced the first
    const uint32_t missing[2] = {2, 0};
    EXPECT_EQ(ExcelValueCells_find(list, missing, nullptr), nullptr);
    EXPECT_EQ(ExcelValueCells_index(keys[0], list), 2u);
    Edr_Value *src = Edr_Value_new(nullptr, nullptr, Edr_valueNumber);
    ASSERT_EQ(Edr_Value_setNumber(src, 2.5), 0);
    ASSERT_EQ(ExcelValueCells_setAt(src, 0, list), 0);
    EXPECT_EQ(list->cells[0].value->type, uint32_t(Edr_valueNumber));
    EXPECT_EQ(ExcelValueCells_setAt(src, 9, list), 8);
    Edr_Value_free(src);
    ExcelValueCells_free(list);
}

// A long series range fills its value-cell list in a few growth steps:
// the list doubles rather than growing by a fixed number of cells, and
// stays sorted.
TEST_F(ChartRead, ValueCellListsGrowInFewSteps)
{
    ExcelValueCells *list = ExcelValueCells_create();
    ASSERT_NE(list, nullptr);
    const uint32_t cells = 20000;
    uint32_t steps = 0, capacity = list->capacity;
    for (uint32_t i = 0; i < cells; i++) {
        const uint32_t key[2] = {i, 0};
        ExcelValueCell c{Edr_Value_new(nullptr, key, Edr_valueInt), nullptr};
        ASSERT_NE(c.value, nullptr);
        ASSERT_EQ(ExcelValueCells_add(&c, list), 0);
        if (list->capacity != capacity) {
            steps++;
            capacity = list->capacity;
        }
    }
    ASSERT_EQ(list->count, cells);
    EXPECT_GE(list->capacity, cells);
    EXPECT_LE(steps, 20u);
    for (uint32_t i = 0; i < cells; i++)
        ASSERT_EQ(list->cells[i].value->key[0], i);
    ExcelValueCells_free(list);
}

// The cells of a chart's series come out as adding them one by one would
// leave them: sorted by key and sheet, each cell once. The ranges of the
// series interleave (a category column before a value column, a second
// series over part of the first) and one cell lies on another sheet.
TEST_F(ChartRead, SeriesCellsOfInterleavedRangesAreSortedOnce)
{
    XlsChart *chart = Excel_chartCreate();
    ASSERT_NE(chart, nullptr);
    chart->series = static_cast<XlsChartSeries **>(Mem_calloc(2, sizeof(XlsChartSeries *)));
    ASSERT_NE(chart->series, nullptr);
    chart->seriesCapacity = 2;
    const struct {
        uint32_t series, link;
        const char16_t *sheet;
        uint32_t firstRow, firstColumn, lastRow, lastColumn;
    } areas[] = {
        {0, XlsChart_linkValues, u"Data", 0, 1, 2, 1},     // B1:B3
        {0, XlsChart_linkCategories, u"Data", 0, 0, 2, 0}, // A1:A3
        {1, XlsChart_linkValues, u"Data", 1, 1, 1, 2},     // B2:C2
        {1, XlsChart_linkName, u"Other", 0, 1, 0, 1},      // Other!B1
    };
    for (const auto &a : areas) {
        while (chart->seriesCount <= a.series) {
            chart->series[chart->seriesCount] = Excel_Series_create();
            ASSERT_NE(chart->series[chart->seriesCount], nullptr);
            chart->seriesCount++;
        }
        Excel_RefArray *&list = chart->series[a.series]->lists[a.link];
        list = Excel_RefArray_create(0);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(Excel_RefArray_setArea(a.sheet, a.firstRow, a.firstColumn, a.lastRow,
                                         a.lastColumn, list),
                  0);
    }
    ExcelValueCells *cells = nullptr;
    ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
    ASSERT_NE(cells, nullptr);
    std::string order;
    for (ExcelValueCell *c = ExcelValueCells_first(cells); c; c = ExcelValueCells_next(cells)) {
        order += std::to_string(c->value->key[0]) + "," + std::to_string(c->value->key[1]) +
                 (c->sheet ? utf8(c->sheet) : "?") + ";";
    }
    EXPECT_EQ(order, "0,0Data;0,1Data;0,1Other;1,0Data;1,1Data;1,2Data;2,0Data;2,1Data;");
    const uint32_t b2[2] = {1, 1};
    EXPECT_NE(ExcelValueCells_find(cells, b2, u"Data"), nullptr);
    ExcelValueCells_free(cells);
    Excel_chartRelease(chart);
}

// ------------------------------------------------------------ documents

class ChartDoc : public EdrFixture {
  protected:
    // Loads a fixture into a new document and runs fn with it.
    void withBook(const char *name, std::function<void(Edr_Doc *, Edr_Node *)> fn)
    {
        std::string file = readFixture(name);
        ASSERT_FALSE(file.empty());
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
            memcpy(copy, file.data(), file.size());
            VfsHandle *vfs = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_openMemory(ctx(), copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable,
                                     &vfs, &accepted),
                      0);
            OleHandle *ole = nullptr;
            ASSERT_EQ(DocType_openOleStream(vfs, &ole), 0);
            ASSERT_EQ(Excel_loadWorkbook(ctx(), ole, doc, root), 0);
            Ole_close(&ole);
            Vfs_close(vfs);
            fn(doc, root);
        });
    }

    // Empties the second cell of the first series' categories in the
    // "Data" sheet, as an edit does, and binds the workbook's charts again.
    void clearSecondCategoryAndBind(Edr_Doc *doc, const ExcelBookRef *ref)
    {
        const Excel_RefArray *categories = ref->chart->series[0]->lists[XlsChart_linkCategories];
        ASSERT_NE(categories, nullptr);
        ExcelBookItem *data = Excel_bookFindByName(ref->workbook->items, u"Data");
        ASSERT_NE(data, nullptr);
        SheetGrid *grid = static_cast<SheetGrid *>(data->payload);
        ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
        ASSERT_EQ(Excel_CellEdit_setValue(ctx(), grid, categories->first.row + 1,
                                          categories->first.column, "", 0),
                  0);
        Edr_Doc_writeUnlock(doc);
        ASSERT_EQ(Excel_bindCharts(ref->workbook, doc), 0);
    }

    static ExcelBookRef *refOf(Edr_Doc *doc, Edr_Node *node)
    {
        void *data = nullptr;
        (void)Edr_Node_getPrivate(doc, node, &data);
        return static_cast<ExcelBookRef *>(data);
    }

    // The nodes under a chart group in document order, the nodes of each
    // label's own group in its place.
    static std::vector<Edr_Node *> flat(Edr_Node *group)
    {
        std::vector<Edr_Node *> out;
        for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
            if (Edr_Node_type(n) == Edr_NodeType_group) {
                std::vector<Edr_Node *> inner = flat(n);
                out.insert(out.end(), inner.begin(), inner.end());
            } else {
                out.push_back(n);
            }
        }
        return out;
    }

    // The stroke bounds of the paths directly under a chart group, in
    // document order (y upward).
    static void pathBounds(Edr_Node *group, std::vector<Rect> *paths)
    {
        paths->clear();
        for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
            if (Edr_Node_type(n) != Edr_NodeType_path)
                continue;
            Rect r = Rect_emptyBound;
            Pen pen{0, 0, 0, 0, 0, nullptr};
            ASSERT_EQ(Path_strokeBounds(nullptr, static_cast<const Path *>(Edr_Node_payload(n)), &r,
                                        Matrix_identity(), &pen),
                      0);
            paths->push_back(r);
        }
    }

    // The node types under a chart group: "p" paths, "t" texts.
    static std::string shape(Edr_Node *group)
    {
        std::string out;
        for (Edr_Node *n : flat(group))
            if (Edr_Node_type(n) == Edr_NodeType_path)
                out += "p";
            else if (Edr_Node_type(n) == Edr_NodeType_text)
                out += "t";
        return out;
    }

    // The texts under a chart group, each followed by ";".
    static std::string texts(Edr_Doc *doc, Edr_Node *group)
    {
        std::string out;
        for (Edr_Node *n : flat(group)) {
            char16_t *t = nullptr;
            if (Edr_Node_type(n) == Edr_NodeType_text && Edr_Node_copyText(doc, n, &t) == 0)
                out += utf8(t) + ";";
            Mem_free(t);
        }
        return out;
    }
};

// A loaded workbook's document reaches the workbook through its grid
// records: the loader installs the spreadsheet's finder, which finds the
// workbook at a sheet's grid record node and at a chart's node, and the
// document's circular-reference word is the workbook's.
TEST_F(ChartDoc, TheDocumentFindsItsWorkbookThroughTheGridRecords)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, Edr_Node *root) {
        void *record = nullptr;
        ASSERT_EQ(Edr_Doc_findGridRecord(doc, &record, 0, 0), 0);
        ASSERT_NE(record, nullptr);
        auto *wb = static_cast<ExcelWorkbook *>(record);
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, root, &nodes, &count), 0);
        ASSERT_GT(count, 0u);
        ExcelFindContext find{doc, nullptr};
        ASSERT_EQ(Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 0, nodes[0]), 0);
        EXPECT_EQ(find.found, wb);
        Mem_free(nodes);

        // The items carry the mode they were laid out in, plus one: the
        // worksheets and the chart sheet 1, the embedded chart 2.
        std::string words;
        for (const ExcelBookItem *i = wb->items; i; i = i->next)
            words += std::to_string(i->kind) + ":" + std::to_string(i->word) + " ";
        EXPECT_EQ(words, "0:1 2:2 3:1 ") << words;

        EXPECT_EQ(wb->circular, 0u);
        ASSERT_EQ(Edr_Doc_setGridWord(doc, 1, 0, Edr_gridWordCircular), 0);
        EXPECT_EQ(wb->circular, 1u);
        uint32_t word = 0;
        ASSERT_EQ(Edr_Doc_takeGridWord(doc, &word, 0, Edr_gridWordCircular), 0);
        EXPECT_EQ(word, 1u);
        EXPECT_EQ(wb->circular, 0u);
        EXPECT_EQ(Excel_bookWord(wb, 1), nullptr);
        EXPECT_EQ(Excel_bookWord(nullptr, Edr_gridWordCircular), nullptr);
    });
}

TEST_F(ChartDoc, PieChartSheetIsBoundToItsCellsAndFollowsThem)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, Edr_Node *) {
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        // The embedded column chart on the data sheet and the chart sheet.
        ASSERT_EQ(count, 2u);
        ExcelBookRef *first = refOf(doc, nodes[0]);
        ASSERT_NE(first, nullptr);
        if (first->chart->type != uint32_t(XlsChart_typePie))
            std::swap(nodes[0], nodes[1]);
        ExcelBookRef *embedded = nullptr;
        embedded = refOf(doc, nodes[1]);
        ASSERT_NE(embedded, nullptr);
        EXPECT_NE(embedded->chart->type, uint32_t(XlsChart_typePie));
        ExcelBookRef *ref = refOf(doc, nodes[0]);
        ASSERT_NE(ref, nullptr);
        XlsChart *chart = ref->chart;
        ASSERT_EQ(chart->type, uint32_t(XlsChart_typePie));
        ASSERT_EQ(chart->seriesCount, 1);
        const Excel_RefArray *values = chart->series[0]->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values->kind, uint32_t(Excel_refArea));
        EXPECT_EQ(Excel_RefArray_count(values), 3u);
        ExcelFindContext find{doc, nullptr};
        ASSERT_EQ(Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 1, nodes[0]), 0);
        EXPECT_EQ(find.found, ref->workbook);

        ExcelValueCells *cells = nullptr;
        ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
        ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0);
        double a[3];
        uint32_t n = 0;
        ASSERT_EQ(Excel_chartPieAngles(chart, cells, a, 3, &n), 0);
        ASSERT_EQ(n, 3u);
        EXPECT_NEAR(a[2], 12.0 / 22 * 360, 1e-9);
        ExcelValueCells_free(cells);
        // Chart and plot areas, three slices, the legend frame and its
        // three boxes with their texts.
        EXPECT_EQ(shape(nodes[0]), "ppppppptptpt");
        // The category texts name the legend entries.
        EXPECT_EQ(texts(doc, nodes[0]), "North;South;East;");

        // A cell's sheet is the first item of its name in the workbook's
        // list, found among many: a later item of the same name does not
        // count, and one placed before the worksheet hides it.
        {
            std::vector<ExcelBookItem *> added;
            for (const char16_t *name : {u"Zed", u"Data", u"A", u"Datum", u"Dat"}) {
                added.push_back(Excel_bookItemCreate(Excel_itemModule, nullptr, name));
                ASSERT_NE(added.back(), nullptr);
                ASSERT_EQ(Excel_bookAddItem(ref->workbook, added.back()), 0);
            }
            ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
            ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0);
            ASSERT_EQ(Excel_chartPieAngles(chart, cells, a, 3, &n), 0);
            ASSERT_EQ(n, 3u);
            EXPECT_NEAR(a[2], 12.0 / 22 * 360, 1e-9);
            ExcelValueCells_free(cells);
            added.push_back(Excel_bookItemCreate(Excel_itemModule, nullptr, u"Data"));
            ASSERT_NE(added.back(), nullptr);
            added.back()->next = ref->workbook->items;
            ref->workbook->items = added.back();
            ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
            ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0);
            ASSERT_NE(cells->count, 0u);
            for (ExcelValueCell *c = ExcelValueCells_first(cells); c;
                 c = ExcelValueCells_next(cells))
                EXPECT_EQ(c->value->type, uint32_t(Edr_valueNone));
            ExcelValueCells_free(cells);
            for (ExcelBookItem *item : added)
                ASSERT_EQ(Excel_bookRemoveItem(ref->workbook, item), 0);
        }

        // East becomes 30: the rebuilt chart draws the new value.
        ExcelBookItem *data = Excel_bookFindByName(ref->workbook->items, u"Data");
        ASSERT_NE(data, nullptr);
        SheetGrid *grid = static_cast<SheetGrid *>(data->payload);
        ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
        ASSERT_EQ(Excel_CellEdit_setValue(ctx(), grid, 3, 1, "30", 0), 0);
        Edr_Doc_writeUnlock(doc);
        ASSERT_EQ(Excel_bindCharts(ref->workbook, doc), 0);
        ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
        ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0);
        ASSERT_EQ(Excel_chartPieAngles(chart, cells, a, 3, &n), 0);
        EXPECT_NEAR(a[2], 30.0 / 40 * 360, 1e-9);
        ExcelValueCells_free(cells);
        // The same values without memory for the index of sheets (each
        // cell then walks the lists), and with the cells in reverse order
        // (each sheet's edits are then searched from their start again):
        // North gets an edit of its own value, so that the sheet has edits
        // on both sides of the others.
        {
            ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
            ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0);
            const uint32_t north[2] = {1, 1};
            ExcelValueCell *c = ExcelValueCells_find(cells, north, u"Data");
            ASSERT_NE(c, nullptr);
            std::string value = std::to_string(int(Edr_Value_getNumber(c->value)));
            ExcelValueCells_free(cells);
            ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
            ASSERT_EQ(Excel_CellEdit_setValue(ctx(), grid, 1, 1, value.c_str(), 0), 0);
            Edr_Doc_writeUnlock(doc);
        }
        for (bool reversed : {false, true}) {
            ASSERT_EQ(Excel_chartSeriesCells(chart, &cells), 0);
            if (reversed)
                std::reverse(cells->cells, cells->cells + cells->count);
            else
                Mem_failAfter(1);
            ASSERT_EQ(Excel_fillValueCells(ref->workbook, cells), 0) << reversed;
            Mem_failAfter(0);
            if (reversed)
                std::reverse(cells->cells, cells->cells + cells->count);
            ASSERT_EQ(Excel_chartPieAngles(chart, cells, a, 3, &n), 0) << reversed;
            EXPECT_NEAR(a[2], 30.0 / 40 * 360, 1e-9) << reversed;
            ExcelValueCells_free(cells);
        }
        EXPECT_EQ(shape(nodes[0]), "ppppppptptpt");

        // Five rows inserted at row 1 move the values B2:B4 to B7:B9, in
        // the list and in the series' formula.
        EXPECT_EQ(Excel_sheetStructureChanged(ref->workbook, grid, 0, 1, 0, doc), 8);
        SheetGrid other{};
        EXPECT_EQ(Excel_sheetStructureChanged(ref->workbook, &other, 0, 1, 5, doc), 8);
        ASSERT_EQ(Excel_sheetStructureChanged(ref->workbook, grid, 0, 1, 5, doc), 0);
        EXPECT_EQ(values->first.row, 6u);
        EXPECT_EQ(values->last.row, 8u);
        const uint8_t *t = chart->series[0]->refs[XlsChart_linkValues].tokens;
        EXPECT_EQ(t[3] | t[4] << 8, 6);
        EXPECT_EQ(t[5] | t[6] << 8, 8);
        // Deleting them again brings the references back.
        ASSERT_EQ(Excel_sheetStructureChanged(ref->workbook, grid, 1, 1, 5, doc), 0);
        EXPECT_EQ(values->first.row, 1u);
        EXPECT_EQ(t[3] | t[4] << 8, 1);
        Mem_free(nodes);
    });
}

// A category cell of the kept category range that is empty gives an empty
// label, not the category's number: numbers stand in only when the series
// keeps no categories.
TEST_F(ChartDoc, AnEmptyCategoryCellHasNoLabel)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, Edr_Node *) {
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 2u);
        if (refOf(doc, nodes[0])->chart->type == uint32_t(XlsChart_typePie))
            std::swap(nodes[0], nodes[1]);
        ExcelBookRef *ref = refOf(doc, nodes[0]);
        ASSERT_NE(ref, nullptr);
        const Excel_RefArray *categories = ref->chart->series[0]->lists[XlsChart_linkCategories];
        ASSERT_NE(categories, nullptr);
        ASSERT_EQ(categories->kind, uint32_t(Excel_refArea));
        const std::string axisLabels = "0;2;4;6;8;10;12;14;Column;";
        EXPECT_EQ(texts(doc, nodes[0]), axisLabels + "North;South;East;Sales;");
        ASSERT_NO_FATAL_FAILURE(clearSecondCategoryAndBind(doc, ref));
        EXPECT_EQ(texts(doc, nodes[0]), axisLabels + "North;East;Sales;");
        Mem_free(nodes);
    });
}

// Many chart nodes bound at once find their sheet through one index of
// the workbook's items: every copy of each chart, in turn with copies of
// the other, is rebuilt from the sheet's edited cells.
TEST_F(ChartDoc, ManyChartNodesAreAllBoundFromTheirSheet)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 2u);
        if (refOf(doc, nodes[0])->chart->type == uint32_t(XlsChart_typePie))
            std::swap(nodes[0], nodes[1]);
        ExcelBookRef *column = refOf(doc, nodes[0]), *pie = refOf(doc, nodes[1]);
        ASSERT_NE(column, nullptr);
        ASSERT_NE(pie, nullptr);
        const std::string pieTexts = texts(doc, nodes[1]);
        Mem_free(nodes);
        ExcelBookItem **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Excel_bookCharts(column->workbook, &items, &n), 0);
        ASSERT_EQ(n, 2u);
        for (int i = 0; i < 40; i++) {
            ExcelBookItem *item = items[i % 2];
            Edr_Node *group = nullptr;
            ASSERT_EQ(Excel_chartItemAttach(ctx(), item, column->workbook, doc, root, &group), 0);
            Edr_Node_release(doc, group);
        }
        Mem_free(items);
        ASSERT_NO_FATAL_FAILURE(clearSecondCategoryAndBind(doc, column));
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 42u);
        uint32_t columns = 0, pies = 0;
        for (uint32_t i = 0; i < count; i++) {
            ExcelBookRef *ref = refOf(doc, nodes[i]);
            ASSERT_NE(ref, nullptr);
            ASSERT_TRUE(ref->chart == column->chart || ref->chart == pie->chart) << i;
            if (ref->chart == column->chart) {
                columns++;
                EXPECT_EQ(texts(doc, nodes[i]), "0;2;4;6;8;10;12;14;Column;North;East;Sales;") << i;
            } else {
                pies++;
                EXPECT_EQ(shape(nodes[i]), "ppppppptptpt") << i;
                EXPECT_NE(texts(doc, nodes[i]), pieTexts) << i;
            }
        }
        EXPECT_EQ(columns, 21u);
        EXPECT_EQ(pies, 21u);
        // The copies share their charts' items: only the loaded nodes take
        // the items out of the workbook when they go.
        for (uint32_t i = 0; i < count; i++) {
            ExcelBookRef *ref = refOf(doc, nodes[i]);
            if (ref != column && ref != pie)
                ref->workbook = nullptr;
        }
        Mem_free(nodes);
    });
}

TEST_F(ChartDoc, EmbeddedColumnChartPlacedFromItsObject)
{
    std::string file = readFixture("chart_writeexcel.xls");
    ASSERT_FALSE(file.empty());
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
        memcpy(copy, file.data(), file.size());
        VfsHandle *vfs = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_openMemory(ctx(), copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable, &vfs,
                                 &accepted),
                  0);
        OleHandle *ole = nullptr;
        ASSERT_EQ(DocType_openOleStream(vfs, &ole), 0);
        ExcelLoad load{};
        load.context = ctx();
        load.doc = doc;
        load.root = root;
        ASSERT_EQ(Excel_readWorkbookStream(&load, ole), 0);
        ExcelSheetEntry *data = load.sheets;
        ASSERT_NE(data->sheet, nullptr);
        SheetGrid *grid = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, data, &grid, Excel_layoutLoad), 0);
        const ExcelObject *object = nullptr;
        for (uint32_t i = 0; i < data->sheet->objectCount; i++)
            if (data->sheet->objects[i].type == Excel_objChart)
                object = &data->sheet->objects[i];
        ASSERT_NE(object, nullptr);
        const int32_t rect[4] = {4 << 16, 1 << 16, 5 << 16, 3 << 16};
        ASSERT_EQ(Excel_chartPlaceObject(&load, object, doc, root, rect, data->name), 0);
        {
            ExcelBookItem **placed = nullptr;
            uint32_t n = 0;
            ASSERT_EQ(Excel_bookCharts(load.workbook, &placed, &n), 0);
            ASSERT_EQ(n, 1u);
            // The placed chart keeps the name of the worksheet it lies on,
            // and its object's rectangle (inches) as its plot defaults.
            const XlsChart *c = static_cast<const XlsChart *>(placed[0]->payload);
            ASSERT_NE(c->sheetName, nullptr);
            EXPECT_EQ(utf8(c->sheetName), utf8(data->name));
            const double anchor[4] = {4, 1, 5, 3};
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(c->plotDefaults[i], anchor[i]) << i;
            EXPECT_EQ(load.chartAnchor, nullptr);
            Mem_free(placed);
        }
        // Not a chart: refused.
        ExcelObject picture{};
        picture.type = Excel_objPicture;
        EXPECT_EQ(Excel_chartPlaceObject(&load, &picture, doc, root, rect, data->name), 8);
        ASSERT_EQ(Excel_resolveChartRefs(&load), 0);
        ASSERT_EQ(Excel_bindCharts(load.workbook, doc), 0);
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 1u);
        XlsChart *chart = refOf(doc, nodes[0])->chart;
        EXPECT_EQ(chart->rect[0], 4 << 16);
        // 3, 7 and 12: the two areas, the gridlines (one path), the value
        // axis's tick marks, three bars, the category tick marks, the
        // legend's frame and box; the axis runs 0 to 14 (8 labels), three
        // category labels, the title and the legend text.
        std::string s = shape(nodes[0]);
        EXPECT_EQ(std::count(s.begin(), s.end(), 'p'), 2 + 1 + 1 + 3 + 1 + 2);
        EXPECT_EQ(std::count(s.begin(), s.end(), 't'), 8 + 3 + 1 + 1);
        ExcelBookItem **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Excel_bookCharts(load.workbook, &items, &n), 0);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(items[0]->kind, uint32_t(Excel_itemChart));
        Mem_free(items);
        Mem_free(nodes);
        Excel_gridLayoutFree(grid);
        Excel_loadFree(&load);
        Ole_close(&ole);
        Vfs_close(vfs);
    });
}

TEST_F(ChartDoc, DoughnutShowsItsAreasOnly)
{
    withBook("chart_doughnut.xls", [&](Edr_Doc *doc, Edr_Node *) {
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(refOf(doc, nodes[0])->chart->type, uint32_t(XlsChart_typeDoughnut));
        EXPECT_EQ(shape(nodes[0]), "pp");
        Mem_free(nodes);
    });
}

TEST_F(ChartDoc, AllZeroValuesDrawTheTwoAreasOnly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::string data = barChart({0, 0, 0}, "");
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        EXPECT_EQ(shape(group), "pp");
        // A value of 5: the axis runs 0 to 6 in steps of 1 (the gridlines
        // and 7 labels), one bar of the three has a height, three category
        // labels; a rebuild replaces the drawing.
        ASSERT_EQ(Excel_RefArray_setNumber(5, chart->series[0]->lists[1], 1), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        std::string s = shape(group);
        EXPECT_EQ(s.substr(0, 2), "pp");
        EXPECT_EQ(std::count(s.begin(), s.end(), 'p'), 2 + 1 + 1);
        EXPECT_EQ(std::count(s.begin(), s.end(), 't'), 7 + 3);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        EXPECT_EQ(shape(group), s);
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// Without a number format on the value axis or its series the value
// labels are plain numbers (General), never a date format: values 3, 7 and
// 12 scale to 0..14 in steps of 2, then the number categories are
// numbered from 1.
TEST_F(ChartDoc, ValueLabelsWithoutAFormatArePlainNumbers)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::string data = barChart({3, 7, 12}, "");
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        EXPECT_EQ(texts(doc, group), "0;2;4;6;8;10;12;14;1;2;3;");
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// An axis of up to a hundred intervals draws a gridline and label at every
// boundary, however small its plot. Past that, only every k-th boundary is
// drawn, k the smallest multiple of the major unit that keeps the drawn
// boundaries at least a pixel (1/96 inch, 682 units) apart and draws at
// most a thousand: a unit giving a hundred thousand intervals over a plot
// 2.25 inches high draws 147 labels, not a hundred thousand. The three
// category labels follow the value labels.
TEST_F(ChartDoc, ValueAxisBoundariesCloserThanAPixelAreThinned)
{
    struct Case {
        const char *what;
        double maximum;
        int32_t plotHeight;  // units of 1/65536 inch
        size_t labels;       // value labels drawn
        std::string leading; // the first of them
    };
    const Case cases[] = {
        // 1474 units apart: every boundary.
        {"100 intervals", 100, 147456, 101, "0;1;2;3;"},
        // 32 units apart, but no more than a hundred: every boundary.
        {"100 intervals on a small plot", 100, 3200, 101, "0;1;2;3;"},
        // 147 units apart: every fifth (735 units).
        {"1000 intervals", 1000, 147456, 201, "0;5;10;15;"},
        // 1 unit apart: every 682nd, up to 146 x 682 = 99572.
        {"100000 intervals", 100000, 147456, 147, "0;682;1364;"},
        // 65 units apart on a plot 1000 inches high: every eleventh would
        // be a pixel apart, but draws no more than a thousand.
        {"999999 intervals", 999999, 1000 * 65536, 1000, "0;1000;2000;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string data = barChart({1, 2, 3}, axis(1, valueRange(0, c.maximum, 1, 0)));
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            chart->rect[3] = c.plotHeight + 2 * 65536;
            chart->plot[0] = chart->plot[1] = 65536;
            chart->plot[2] = 3 * 65536;
            chart->plot[3] = c.plotHeight;
            chart->hasPlot = 1;
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            std::string t = texts(doc, group);
            EXPECT_EQ(size_t(std::count(t.begin(), t.end(), ';')), c.labels + 3);
            EXPECT_EQ(t.substr(0, c.leading.size()), c.leading);
            EXPECT_EQ(t.substr(t.size() - 6), "1;2;3;");
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

// A line series' legend box shows the colour its line is drawn in, not the
// colour of an area format that a line never paints (a file may carry a
// solid black one).
TEST_F(ChartDoc, LineLegendBoxesShowTheLineColour)
{
    // The series' own format: a line of 66 66 99, a solid black area.
    const std::string seriesFormat =
        rec(0x1006, u16(0xFFFF) + u16(0) + u16(0) + u16(0)) + begin() +
        rec(0x1007, std::string("\x66\x66\x99\x00", 4) + u16(0) + u16(1) + u16(0) + u16(0x18)) +
        rec(0x100A, std::string(8, '\0') + u16(1) + u16(0) + u16(0x4D) + u16(0x4D)) + end();
    // A format of the first point alone: a blue line.
    const std::string pointFormat =
        rec(0x1006, u16(0) + u16(0) + u16(0) + u16(0)) + begin() +
        rec(0x1007, std::string("\x00\x00\xFF\x00", 4) + u16(0) + u16(1) + u16(0) + u16(0x0C)) +
        end();
    // The stroke colour of the series line and the fill of the legend box.
    auto colours = [&](const std::string &formats, uint32_t *lineStroke, uint32_t *boxFill) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string data =
                substream(chartRec(series(4, 4, formats) +
                                   axisParent(axis(0, "") + axis(1, "") +
                                              chartGroup(rec(0x1018, u16(0)) +
                                                         rec(0x1015, std::string(20, '\0'))))) +
                          cache(1, {3, 7, 12, 5}));
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            ASSERT_NE(chart->legend, nullptr);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            // The fill (29) and stroke (127) colours in force at each path;
            // the series line is the path after the line style (129), the
            // legend box the last path.
            uint32_t fill = 0, stroke = 0;
            bool lineStyle = false, lineSeen = false;
            for (Edr_Node *n : flat(group)) {
                if (Edr_Node_type(n) == Edr_NodeType_data) {
                    const Prop *p = static_cast<const Prop *>(Edr_Node_payload(n));
                    if (p->id == 29)
                        fill = Prop_getColour(p);
                    else if (p->id == 127)
                        stroke = Prop_getColour(p);
                    else if (p->id == 129)
                        lineStyle = true;
                } else if (Edr_Node_type(n) == Edr_NodeType_path) {
                    if (lineStyle && !lineSeen) {
                        *lineStroke = stroke;
                        lineSeen = true;
                    }
                    *boxFill = fill;
                }
            }
            EXPECT_TRUE(lineSeen);
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    };
    uint32_t line = 0, box = 1;
    colours(seriesFormat, &line, &box);
    EXPECT_EQ(box, line);
    // The first point's own colour is that point's, not the series': the
    // line and its legend box keep the series colour.
    uint32_t pointLine = 0, pointBox = 1;
    colours(seriesFormat + pointFormat, &pointLine, &pointBox);
    EXPECT_EQ(pointLine, line);
    EXPECT_EQ(pointBox, line);
}

// A chart title without text of its own shows the name of the first
// series, also when that name is taken from a cell through the series'
// name link; without a title record no title is drawn.
TEST_F(ChartDoc, AnEmptyTitleShowsTheFirstSeriesName)
{
    const std::string emptyTitle = rec(0x1025, std::string(32, '\0')) + begin() +
                                   rec(0x1027, u16(1) + u16(0) + u16(0)) + end();
    struct Case {
        bool title;
        const char *own;        // the series' own name text, or null
        const char16_t *linked; // the text its name link holds, or null
        const char *texts;
    };
    const Case cases[] = {
        {true, "Own", nullptr, "0;2;4;6;8;10;12;14;Own;1;2;3;"},
        {true, nullptr, u"Linked", "0;2;4;6;8;10;12;14;Linked;1;2;3;"},
        {true, nullptr, nullptr, "0;2;4;6;8;10;12;14;1;2;3;"},
        {false, nullptr, u"Linked", "0;2;4;6;8;10;12;14;1;2;3;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.texts);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string name = c.own ? rec(0x100D, u16(0) + std::string(1, char(strlen(c.own))) +
                                                       std::string(1, '\0') + c.own)
                                     : "";
            std::string data = substream(chartRec((c.title ? emptyTitle : "") + series(3, 3, name) +
                                                  axisParent(chartGroup(bar(150, 0)))) +
                                         cache(1, {3, 7, 12}));
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            // The name link's list, as binding the link to its cell makes it.
            Excel_RefArray *&link = chart->series[0]->lists[XlsChart_linkName];
            if (!link)
                link = Excel_RefArray_create(1);
            ASSERT_NE(link, nullptr);
            if (c.linked) {
                ASSERT_EQ(Excel_RefArray_setText(c.linked, link, 0), 0);
            }
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            EXPECT_EQ(texts(doc, group), c.texts);
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

TEST_F(ChartDoc, NegativeBarsHangFromTheZeroLine)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::string data = barChart({-4, 6, -2}, "");
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        // The plot rectangle is taken as read: 400, 400, 3200 x 3200.
        XlsChartScale s;
        Excel_chartScale(chart, nullptr, 3200, 400, &s);
        ASSERT_EQ(s.z, 2);
        const int32_t zero = 400 + 3200 - s.z * s.interval;
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        std::vector<Rect> paths;
        ASSERT_NO_FATAL_FAILURE(pathBounds(group, &paths));
        // The areas, the gridlines, then the three bars (y upward).
        ASSERT_EQ(paths.size(), 6u);
        const double unit = 3200.0 / (s.maximum - s.minimum); // -5 to 7.5
        EXPECT_NEAR(paths[3].y1, -zero, 1);                   // -4 hangs from the zero line
        EXPECT_NEAR(paths[3].y0, -(zero + 4 * unit), 2);
        EXPECT_NEAR(paths[4].y0, -zero, 1); // 6 stands on it
        EXPECT_NEAR(paths[4].y1, -(zero - 6 * unit), 2);
        EXPECT_NEAR(paths[5].y1 - paths[5].y0, 2 * unit, 2);
        EXPECT_LT(paths[3].x1, paths[4].x0); // side by side in category order
        EXPECT_LT(paths[4].x1, paths[5].x0);
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// Bars stay inside the plot area: with a fixed minimum of 50 the zero line
// lies far below the plot and each bar rises from the plot's bottom to its
// value; a value above the axis maximum is cut at the plot's top.
TEST_F(ChartDoc, BarsAreCutAtThePlotEdges)
{
    const struct {
        const char *what;
        std::vector<double> values;
        std::string axes;
    } cases[] = {
        {"fixed minimum", {60, 75, 85}, axis(1, valueRange(50, 0, 0, 0x1E))},
        {"fixed maximum", {5, 20, 8}, axis(1, valueRange(0, 10, 0, 0x1D))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string data = barChart(c.values, c.axes);
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            // The plot rectangle is taken as read: 400, 400, 3200 x 3200.
            XlsChartScale s;
            Excel_chartScale(chart, nullptr, 3200, 400, &s);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            std::vector<Rect> paths;
            ASSERT_NO_FATAL_FAILURE(pathBounds(group, &paths));
            // The areas, the gridlines, then the three bars (y upward).
            ASSERT_EQ(paths.size(), 6u);
            const double unit = 3200.0 / (s.maximum - s.minimum);
            for (size_t i = 0; i < 3; i++) {
                const Rect &bar = paths[3 + i];
                const double v = std::min(c.values[i], s.maximum);
                EXPECT_NEAR(bar.y0, -3600, 1) << i; // from the plot's bottom
                EXPECT_NEAR(bar.y1, -(3600 - (v - s.minimum) * unit), 2) << i;
                EXPECT_GE(bar.y1, -3600);
                EXPECT_LE(bar.y1, -400);
            }
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

// Stacked bars: every bar of a category starts where the one before it
// ended and reaches the running sum of the series up to its own, the same
// values Excel_chartValue gives one by one. The series have gaps (a point
// missing from the cache counts 0), fewer points than the others (no bar
// there, nothing added), negatives and no values at all (no bars); 100 %
// stacking divides each sum by the point's total.
TEST_F(ChartDoc, StackedBarsReachTheRunningSumsOfTheirSeries)
{
    const double missing = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> columns = {
        {3, -2, 5, 1}, {-1, 4}, {2, missing, -6, 2}, {}, {1.5, 2.5, 0.25, -4}};
    // The running sums by point, series by series.
    const double sums[4][5] = {
        {3, 2, 4, 4, 5.5}, {-2, 2, 2, 2, 4.5}, {5, 5, -1, -1, -0.75}, {1, 1, 3, 3, -1}};
    std::string seriesRecords, caches;
    for (size_t i = 0; i < columns.size(); i++) {
        uint16_t n = uint16_t(columns[i].size());
        seriesRecords += series(n, n);
        std::string c = rec(0x1065, u16(1));
        for (size_t r = 0; r < columns[i].size(); r++)
            if (!std::isnan(columns[i][r]))
                c += number(uint16_t(r), uint16_t(i), columns[i][r], 0);
        caches += c;
    }
    for (uint16_t flags : {uint16_t(0x02), uint16_t(0x06)}) {
        SCOPED_TRACE(flags);
        const bool percent = flags & 4;
        std::string data =
            substream(chartRec(seriesRecords + axisParent(chartGroup(bar(150, flags)))) + caches);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            ASSERT_EQ(chart->seriesCount, 5u);
            auto expected = [&](size_t p, size_t s) {
                return percent ? sums[p][s] * 100 / sums[p][4] : sums[p][s];
            };
            for (size_t p = 0; p < 4; p++)
                for (size_t s = 0; s < 5; s++)
                    EXPECT_DOUBLE_EQ(Excel_chartValue(chart, nullptr, uint32_t(s), 1, uint32_t(p)),
                                     expected(p, s))
                        << p << " " << s;
            XlsChartScale sc;
            Excel_chartScale(chart, nullptr, 3200, 400, &sc);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            std::vector<Rect> paths;
            ASSERT_NO_FATAL_FAILURE(pathBounds(group, &paths));
            // The bars, category by category: the series with a point
            // there, each from the top of the one before (clamped to the
            // plot); a bar of no height draws nothing.
            const double zero = 400 + 3200 - sc.z * sc.interval;
            const double unit = 3200.0 / (sc.maximum - sc.minimum);
            auto y = [&](double v) { return std::clamp(zero - v * unit, 400.0, 3600.0); };
            struct Bar {
                size_t p, s;
                double ya, yb;
            };
            std::vector<Bar> bars;
            for (size_t p = 0; p < 4; p++) {
                double from = 0.0;
                for (size_t s = 0; s < 5; s++) {
                    if (p >= columns[s].size())
                        continue;
                    const double ya = y(from), yb = y(expected(p, s));
                    if (std::fabs(ya - yb) >= 1)
                        bars.push_back({p, s, ya, yb});
                    from = expected(p, s);
                }
            }
            ASSERT_GE(bars.size(), 10u);
            ASSERT_GE(paths.size(), bars.size());
            const size_t first = paths.size() - bars.size();
            for (size_t k = 0; k < bars.size(); k++) {
                const Bar &b = bars[k];
                const Rect &r = paths[first + k];
                EXPECT_NEAR(r.y0, -std::max(b.ya, b.yb), 2) << b.p << " " << b.s;
                EXPECT_NEAR(r.y1, -std::min(b.ya, b.yb), 2) << b.p << " " << b.s;
            }
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

// A title's rotation is counted counter-clockwise up to 90 degrees; 91 to
// 180 turn it clockwise by the rotation less 90; 255 (letters stacked) is
// drawn upright.
TEST_F(ChartDoc, TitleRotationsTurnEitherWay)
{
    const struct {
        uint16_t rotation;
        int32_t degrees; // 0: no matrix
    } cases[] = {{0, 0}, {45, 45}, {90, 90}, {135, -45}, {180, -90}, {255, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rotation);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string head(32, '\0');
            head[30] = char(c.rotation & 0xFF);
            const std::string title =
                rec(0x1025, head) + begin() + rec(0x1027, u16(2) + u16(0) + u16(0)) +
                rec(0x100D, u16(0) + std::string(1, char(6)) + std::string(1, '\0') + "Values") +
                end();
            std::string data = barChart({3, 7, 12}, axis(0, "") + axis(1, "") + title);
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            ASSERT_NE(chart->axes[1], nullptr);
            ASSERT_NE(chart->axes[1]->title, nullptr);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            // The matrix that comes before the title's text, if any.
            const Matrix *matrix = nullptr, *titleMatrix = nullptr;
            bool seen = false;
            for (Edr_Node *n : flat(group)) {
                if (Edr_Node_type(n) == Edr_NodeType_data) {
                    const Prop *p = static_cast<const Prop *>(Edr_Node_payload(n));
                    if (p->id == 134)
                        matrix = static_cast<const Matrix *>(Prop_getPointer(p));
                } else if (Edr_Node_type(n) == Edr_NodeType_text) {
                    Edr_TextNode *t = Edr_Node_textPayload(n);
                    if (t->length == 6 && t->chars[0] == 'V') {
                        titleMatrix = matrix;
                        seen = true;
                    }
                    matrix = nullptr;
                }
            }
            ASSERT_TRUE(seen);
            if (c.degrees == 0) {
                EXPECT_EQ(titleMatrix, nullptr);
            } else {
                ASSERT_NE(titleMatrix, nullptr);
                EXPECT_EQ(titleMatrix->c, Fixed_sinDeg(c.degrees));
                EXPECT_EQ(titleMatrix->a, Fixed_sinDeg(c.degrees + 90));
            }
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

// On a logarithmic value axis a line starts at the first point whose
// logarithm is above zero: 1 (log 0) and 0.5 (below the axis) before it
// are not drawn, so no marker sits on the zero line and no segment rises
// from below the plot.
TEST_F(ChartDoc, LogarithmicLineStartsAtItsFirstPointAboveZero)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const std::vector<double> values = {1, 0.5, 10, 100};
        std::string data =
            substream(chartRec(series(4, 4) + axisParent(axis(1, valueRange(0, 0, 0, 0x3F)) +
                                                         chartGroup(rec(0x1018, u16(0))))) +
                      cache(1, values));
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        ASSERT_EQ(chart->type, uint32_t(XlsChart_typeLine));
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        // The last path is the series line; the plot is 400, 400, 3200 x
        // 3200 and the four categories are 800 wide: point 2 lies at 2400.
        std::vector<Rect> paths;
        ASSERT_NO_FATAL_FAILURE(pathBounds(group, &paths));
        ASSERT_FALSE(paths.empty());
        const Rect line = paths.back();
        EXPECT_GE(line.x0, 2400 - 800); // the marker of point 2 is the leftmost
        EXPECT_LE(line.x0, 2400);
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// A point below the axis minimum breaks the line: no segment runs into it
// or out of it, also when the point before it lay above the maximum. The
// axis runs 15 to 55 (a fixed minimum of 15, 8 steps of 5) over the plot
// 400, 400, 3200 x 3200; 0 lies below it and 70 above it.
TEST_F(ChartDoc, APointBelowTheAxisBreaksTheLine)
{
    const struct {
        const char *what;
        std::vector<double> values;
        size_t slanted; // segments of the line that are neither level nor upright
    } cases[] = {
        {"below between two points", {50, 0, 50, 40}, 1},  // 50 to 40 only
        {"below after a point above", {50, 70, 0, 50}, 1}, // 50 up to the maximum only
        {"below first", {0, 50, 40, 30}, 2},               // 50 to 40 to 30
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string data =
                substream(chartRec(series(4, 4) + axisParent(axis(1, valueRange(15, 0, 0, 0x1E)) +
                                                             chartGroup(rec(0x1018, u16(0))))) +
                          cache(1, c.values));
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            ASSERT_EQ(chart->type, uint32_t(XlsChart_typeLine));
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            // The last path is the series line (y upward).
            const Path *line = nullptr;
            for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n))
                if (Edr_Node_type(n) == Edr_NodeType_path)
                    line = static_cast<const Path *>(Edr_Node_payload(n));
            ASSERT_NE(line, nullptr);
            // The slanted segments are the line's own (the markers are
            // squares, 1600 wide, larger than this small plot): they lie
            // inside the plot.
            struct Segments {
                std::vector<std::array<int32_t, 4>> all;
            } segments;
            PathWalkFn callbacks[16] = {};
            callbacks[Path_opLine] = [](const int32_t *p, void *user, const int32_t *last,
                                        const int32_t *) {
                if (last)
                    static_cast<Segments *>(user)->all.push_back({last[0], last[1], p[0], p[1]});
                return 0;
            };
            ASSERT_EQ(Path_walk(line, callbacks, &segments), 0);
            size_t slanted = 0;
            for (const auto &seg : segments.all) {
                if (seg[0] == seg[2] || seg[1] == seg[3])
                    continue;
                slanted++;
                for (int32_t y : {seg[1], seg[3]}) {
                    EXPECT_GE(y, -3600)
                        << seg[0] << "," << seg[1] << " " << seg[2] << "," << seg[3];
                    EXPECT_LE(y, -400) << seg[0] << "," << seg[1] << " " << seg[2] << "," << seg[3];
                }
            }
            EXPECT_EQ(slanted, c.slanted);
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

} // namespace

// A line chart's category labels are at most a category wide per
// character; an axis font taller than that turns them by 45 degrees at the
// font's height, and a label is drawn only once the font's height of
// categories has gone by since the last one.
TEST_F(ChartDoc, LineCategoryLabelsTurnUnderATallAxisFont)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::string data =
            substream(chartRec(series(4, 4) + axisParent(axis(0, "") + axis(1, "") +
                                                         chartGroup(rec(0x1018, u16(0))))) +
                      cache(1, {3, 7, 12, 5}));
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        ASSERT_EQ(chart->type, uint32_t(XlsChart_typeLine));
        ASSERT_NE(chart->axes[0], nullptr);
        // The texts that follow a rotation matrix, and the sizes of the
        // category labels "1" to "4".
        auto turned = [&](Edr_Node *group, std::vector<int32_t> *sizes) {
            std::string out;
            bool matrix = false;
            int32_t size = 0;
            for (Edr_Node *n : flat(group)) {
                if (Edr_Node_type(n) == Edr_NodeType_data) {
                    const Prop *p = static_cast<const Prop *>(Edr_Node_payload(n));
                    matrix = matrix || p->id == 134;
                    if (p->id == 38)
                        size = Prop_getLength(p);
                } else if (Edr_Node_type(n) == Edr_NodeType_text) {
                    Edr_TextNode *t = Edr_Node_textPayload(n);
                    if (matrix)
                        out += std::string(1, char(t->chars[0]));
                    if (t->length == 1 && t->chars[0] >= '1' && t->chars[0] <= '4' && sizes)
                        sizes->push_back(size);
                    matrix = false;
                }
            }
            return out;
        };
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        // Without a font: every label upright, no taller than its category
        // (3200 / 4).
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        std::vector<int32_t> sizes;
        EXPECT_EQ(turned(group, &sizes), "");
        ASSERT_FALSE(sizes.empty());
        for (int32_t size : sizes)
            EXPECT_LE(size, 800);
        // A 2-point font is 1820 high: labels 1 and 4 are drawn (2400 of
        // categories after the first), turned.
        chart->axes[0]->fontHeight = 40;
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        EXPECT_EQ(turned(group, nullptr), "14");
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// A data node sets its property for the nodes after it in its group, so a
// turned label's transform must stay in the label's own group: the tick
// marks and legend boxes drawn after turned category labels are not
// turned with them.
TEST_F(ChartDoc, ATurnedLabelKeepsItsTransformToItself)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const std::string axisLine = rec(0x1021, u16(0)) + rec(0x1007, std::string(12, '\0'));
        std::string data = substream(
            chartRec(series(4, 4) + axisParent(axis(0, axisLine) + axis(1, "") +
                                               chartGroup(rec(0x1018, u16(0)) +
                                                          rec(0x1015, std::string(20, '\0'))))) +
            cache(1, {3, 7, 12, 5}));
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0600, nullptr, chart),
                  0);
        ASSERT_NE(chart->axes[0], nullptr);
        ASSERT_NE(chart->legend, nullptr);
        chart->axes[0]->fontHeight = 40; // taller than a category: the labels turn
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
        // Walk the chart group as the style lookup does: a data node of the
        // group itself stays in force for the nodes after it.
        bool inForce = false, turnedLabel = false;
        size_t pathsAfterTurn = 0;
        for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
            uint32_t type = Edr_Node_type(n);
            if (type == Edr_NodeType_data &&
                static_cast<const Prop *>(Edr_Node_payload(n))->id == 134)
                inForce = turnedLabel = true;
            if (type == Edr_NodeType_group)
                for (Edr_Node *c = Edr_Node_firstChild(n); c; c = Edr_Node_nextSibling(c))
                    if (Edr_Node_type(c) == Edr_NodeType_data &&
                        static_cast<const Prop *>(Edr_Node_payload(c))->id == 134)
                        turnedLabel = true;
            if (type == Edr_NodeType_path && turnedLabel) {
                pathsAfterTurn++;
                EXPECT_FALSE(inForce) << "path " << pathsAfterTurn << " is turned";
            }
        }
        EXPECT_TRUE(turnedLabel);
        EXPECT_GE(pathsAfterTurn, 2u); // the tick marks and the legend
        Edr_Node_release(doc, group);
        Excel_chartRelease(chart);
    });
}

// Category tick marks: a line chart draws them when its category axis has
// an axis-line format, a bar chart when the axis has a Tick record with
// major marks; one path of marks beside the gridlines. The value axis
// draws its marks when its own Tick record asks for major marks.
TEST_F(ChartDoc, TickMarksFollowTheirAxes)
{
    const std::string lineFormat = rec(0x1007, std::string(12, '\0'));
    const std::string axisLine = rec(0x1021, u16(0)) + lineFormat;
    std::string tickBody(30, '\0');
    tickBody[0] = 2; // major marks outside
    tickBody[2] = 3; // labels next to the axis
    const std::string majorTicks = rec(0x101E, tickBody);
    tickBody[0] = 0;
    const std::string noTicks = rec(0x101E, tickBody);
    auto line = [](const std::string &categoryAxis) {
        return substream(chartRec(series(3, 3) + axisParent(axis(0, categoryAxis) + axis(1, "") +
                                                            chartGroup(rec(0x1018, u16(0))))) +
                         cache(1, {3, 7, 12}));
    };
    auto bars = [](const std::string &categoryAxis, const std::string &valueAxis = "") {
        return barChart({3, 7, 12}, axis(0, categoryAxis) + axis(1, valueAxis));
    };
    struct Case {
        const char *name;
        std::string data;
        size_t paths; // areas, gridlines, series, tick marks
    };
    const Case cases[] = {
        {"line without axis line", line(""), 2 + 1 + 1},
        {"line with axis line", line(axisLine), 2 + 1 + 1 + 1},
        {"bars without ticks", bars(noTicks), 2 + 1 + 3},
        {"bars with major ticks", bars(majorTicks), 2 + 1 + 3 + 1},
        // The value axis's marks go with the gridlines.
        {"bars with value-axis ticks", bars(noTicks, majorTicks), 2 + 1 + 1 + 3},
        {"bars without value-axis ticks", bars(noTicks, noTicks), 2 + 1 + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(c.data.data()),
                                           c.data.size(), 0, 0x0600, nullptr, chart),
                      0);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            std::string s = shape(group);
            EXPECT_EQ(size_t(std::count(s.begin(), s.end(), 'p')), c.paths);
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

// A pie's legend names its points by their category texts; without a
// text a point is "Series" and its number, and number categories are
// numbered from 1.
TEST_F(ChartDoc, PieLegendNamesPointsByTheirCategoryKind)
{
    struct Case {
        uint16_t sdtX;
        const char *legend;
    };
    const Case cases[] = {
        {3, "Series1;Series2;Series3;"},
        {1, "1;2;3;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sdtX);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            std::string data = substream(
                chartRec(series(3, 3, "", c.sdtX) +
                         axisParent(chartGroup(pie() + rec(0x1015, std::string(20, '\0'))))) +
                cache(1, {3, 7, 12}));
            XlsChart *chart = Excel_chartCreate();
            ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()),
                                           data.size(), 0, 0x0600, nullptr, chart),
                      0);
            ASSERT_NE(chart->legend, nullptr);
            Edr_Node *group = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
            ASSERT_EQ(Excel_chartBuild(chart, nullptr, doc, group), 0);
            EXPECT_EQ(texts(doc, group), c.legend);
            Edr_Node_release(doc, group);
            Excel_chartRelease(chart);
        });
    }
}

TEST_F(ChartDoc, EmbeddedChartIsLaidOutAtItsAnchorCell)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, Edr_Node *) {
        Edr_Node **nodes = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
        ASSERT_EQ(count, 2u);
        Edr_Node *embedded =
            nodes[refOf(doc, nodes[0])->chart->type == uint32_t(XlsChart_typePie) ? 1 : 0];
        Edr_Node *pie = nodes[embedded == nodes[0] ? 1 : 0];
        ExcelBookItem *data = Excel_bookFindByName(refOf(doc, embedded)->workbook->items, u"Data");
        Mem_free(nodes);
        ASSERT_NE(data, nullptr);
        const SheetGrid *grid = static_cast<SheetGrid *>(data->payload);
        Edr_Doc_readLock(doc);
        int err = Layout_document(doc);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);

        // The display items each chart's nodes became, page by page, in
        // drawing order (page boxes are y upward from the body's top).
        size_t labels = 0; // text items among them
        auto itemsOf = [&](Edr_Node *chart, uint32_t *page) {
            std::vector<Rect> out;
            uint32_t pages = 0;
            Edr_Page_count(doc, &pages);
            for (uint32_t i = 0; i < pages && out.empty(); i++) {
                int32_t key = -1;
                uint32_t kind = 0;
                Edr_PageEntry *e = nullptr;
                if (Edr_Page_getKeyByIndex(&key, &kind, doc, i) != 0 ||
                    Edr_Page_find(&e, doc, key, kind, 0) != 0 || !e)
                    continue;
                std::function<void(ObjHeader *)> walk = [&](ObjHeader *o) {
                    for (; o; o = Obj_next(o)) {
                        // A label's nodes sit in a group of their own.
                        Edr_Node *parent = o->node ? Edr_Node_parent(o->node) : nullptr;
                        if (parent && (parent == chart || Edr_Node_parent(parent) == chart)) {
                            out.push_back(Obj_shownBox(o));
                            if (Edr_Node_type(o->node) == Edr_NodeType_text)
                                labels++;
                        }
                        if (Obj_itemKind(o) == Obj_itemContainer)
                            walk(Obj_children(o));
                    }
                };
                walk(Edr_Page_deref(e)->objects);
                Edr_Page_release(e, 0);
                *page = i;
            }
            return out;
        };
        uint32_t page = 0;
        std::vector<Rect> items = itemsOf(embedded, &page);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(page, 0u);
        // The chart is anchored at D2 with no offsets: its chart area starts
        // at the left edge of column D (the grid's left edge at the page's
        // left margin) and the top of row 2 (the grid's top at the body's),
        // inside the shape's default text insets (0.02 and 0.01 inch).
        const uint32_t *cw = grid->metrics->columnWidths;
        const int32_t left = Excel_Page_margin(0.75) + int32_t(cw[0] + cw[1] + cw[2]) + 1310;
        const int32_t top = -int32_t(grid->metrics->rowPositions[0]) - 655;
        const Rect area = items[0];
        EXPECT_EQ(area.x0, left);
        EXPECT_EQ(area.y1, top);
        EXPECT_GT(area.x1 - area.x0, int32_t(cw[3]));
        EXPECT_GT(labels, 0u); // the labels are laid out from their own groups
        // Every other part of the chart (plot area, bars, labels, legend)
        // lies within its chart area.
        for (size_t i = 1; i < items.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_GE(items[i].x0, area.x0);
            EXPECT_LE(items[i].x1, area.x1);
            EXPECT_LE(items[i].y1, area.y1);
            EXPECT_GE(items[i].y0, area.y0);
        }

        // The chart sheet fills its page body from the body's corner.
        items = itemsOf(pie, &page);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(page, 1u);
        EXPECT_EQ(items[0].x0, 0);
        EXPECT_EQ(items[0].y1, 0);
    });
}

// A series link's 3-D token follows rows and columns inserted or removed
// on its own sheet; a removed cell or a wholly removed area becomes a
// reference error of 7 bytes, with the tokens after it kept.
TEST(ChartRefs, LinkTokensShiftOrBecomeReferenceErrors)
{
    auto ref3d = [](uint8_t id, uint16_t ixti, uint16_t row, uint16_t column) {
        return std::vector<uint8_t>{id,
                                    uint8_t(ixti),
                                    uint8_t(ixti >> 8),
                                    uint8_t(row),
                                    uint8_t(row >> 8),
                                    uint8_t(column),
                                    uint8_t(column >> 8)};
    };
    auto area3d = [](uint8_t id, uint16_t ixti, uint16_t r1, uint16_t r2, uint16_t c1,
                     uint16_t c2) {
        return std::vector<uint8_t>{id,
                                    uint8_t(ixti),
                                    uint8_t(ixti >> 8),
                                    uint8_t(r1),
                                    uint8_t(r1 >> 8),
                                    uint8_t(r2),
                                    uint8_t(r2 >> 8),
                                    uint8_t(c1),
                                    uint8_t(c1 >> 8),
                                    uint8_t(c2),
                                    uint8_t(c2 >> 8)};
    };
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> un = {0x10}, expression = {0x29, 23, 0};
    const uint16_t relative = 0xC000;
    const struct {
        const char *name;
        std::vector<uint8_t> token;
        uint32_t change, at, count;
        std::vector<uint8_t> want;
    } cases[] = {
        {"cell below inserted rows", ref3d(0x3A, 1, 10, 2 | relative), Excel_insertRows, 5, 3,
         ref3d(0x3A, 1, 13, 2 | relative)},
        {"cell above inserted rows", ref3d(0x3A, 1, 4, 2), Excel_insertRows, 5, 3,
         ref3d(0x3A, 1, 4, 2)},
        {"cell right of removed columns keeps its flags", ref3d(0x5A, 1, 4, 7 | relative),
         Excel_deleteColumns, 2, 2, ref3d(0x5A, 1, 4, 5 | relative)},
        {"removed cell", ref3d(0x3A, 1, 6, 2), Excel_deleteRows, 5, 3, {0x3C, 1, 0, 0, 0, 0, 0}},
        {"removed cell keeps its class",
         ref3d(0x5A, 1, 4, 3),
         Excel_deleteColumns,
         3,
         1,
         {0x5C, 1, 0, 0, 0, 0, 0}},
        {"area losing its first rows", area3d(0x3B, 1, 4, 9, 0, 0), Excel_deleteRows, 2, 4,
         area3d(0x3B, 1, 2, 5, 0, 0)},
        {"area losing its last rows", area3d(0x3B, 1, 4, 9, 0, 0), Excel_deleteRows, 8, 5,
         area3d(0x3B, 1, 4, 7, 0, 0)},
        {"area losing middle columns", area3d(0x3B, 1, 0, 0, 1, 6), Excel_deleteColumns, 2, 2,
         area3d(0x3B, 1, 0, 0, 1, 4)},
        {"area wholly removed",
         area3d(0x3B, 1, 4, 9, 0, 0),
         Excel_deleteRows,
         3,
         10,
         {0x3C, 1, 0, 0, 0, 0, 0}},
        // Near the sheet's end: a cell pushed past the last row is gone, an
        // area's end is cut at the last row, one pushed out whole is gone;
        // an end at the last row stays there when rows above go.
        {"cell pushed past the last row",
         ref3d(0x3A, 1, 65530, 2),
         Excel_insertRows,
         5,
         10,
         {0x3C, 1, 0, 0, 0, 0, 0}},
        {"area's end cut at the last row", area3d(0x3B, 1, 65000, 65530, 0, 0), Excel_insertRows, 5,
         10, area3d(0x3B, 1, 65010, 65535, 0, 0)},
        {"area pushed past the last row",
         area3d(0x3B, 1, 65534, 65535, 0, 0),
         Excel_insertRows,
         0,
         2,
         {0x3C, 1, 0, 0, 0, 0, 0}},
        {"cell pushed past the last column",
         ref3d(0x3A, 1, 4, 250 | relative),
         Excel_insertColumns,
         0,
         10,
         {0x3C, 1, 0, 0, 0, 0, 0}},
        {"whole column keeps its end", area3d(0x3B, 1, 10, 65535, 1, 1), Excel_deleteRows, 0, 5,
         area3d(0x3B, 1, 5, 65535, 1, 1)},
        {"reversed corners come back in order, flags with their columns",
         area3d(0x3B, 1, 9, 4, 5 | relative, 2), Excel_deleteColumns, 0, 1,
         area3d(0x3B, 1, 4, 9, 1, 4 | relative)},
        {"another sheet's cell", ref3d(0x3A, 2, 6, 2), Excel_deleteRows, 5, 3,
         ref3d(0x3A, 2, 6, 2)},
        {"not a 3-D reference", {0x24, 6, 0, 2, 0}, Excel_deleteRows, 5, 3, {0x24, 6, 0, 2, 0}},
        // Ids whose low bits match a 3-D reference's but which are none.
        {"reserved id", {0x1A, 1, 0, 6, 0, 2, 0}, Excel_deleteRows, 5, 3, {0x1A, 1, 0, 6, 0, 2, 0}},
        {"id past the token range",
         {0x9A, 1, 0, 6, 0, 2, 0},
         Excel_insertRows,
         5,
         3,
         {0x9A, 1, 0, 6, 0, 2, 0}},
        {"already an error",
         {0x3C, 1, 0, 0, 0, 0, 0},
         Excel_deleteRows,
         0,
         3,
         {0x3C, 1, 0, 0, 0, 0, 0}},
        // The ranges of a union each move, the other sheet's excepted.
        {"every range of a union",
         join({area3d(0x3B, 1, 1, 2, 1, 1), ref3d(0x3A, 2, 6, 2), un, area3d(0x3B, 1, 4, 5, 3, 3),
               un}),
         Excel_insertRows, 0, 2,
         join({area3d(0x3B, 1, 3, 4, 1, 1), ref3d(0x3A, 2, 6, 2), un, area3d(0x3B, 1, 6, 7, 3, 3),
               un})},
        {"a union's removed range shrinks",
         join({area3d(0x3B, 1, 1, 2, 1, 1), area3d(0x3B, 1, 4, 5, 3, 3), un}), Excel_deleteRows, 0,
         3, join({{0x3C, 1, 0, 0, 0, 0, 0}, area3d(0x3B, 1, 1, 2, 3, 3), un})},
        {"a removed range keeps its size in a reference expression",
         join({expression, area3d(0x3B, 1, 1, 2, 1, 1), area3d(0x3B, 1, 4, 5, 3, 3), un}),
         Excel_deleteRows, 4, 2,
         join({expression, area3d(0x3B, 1, 1, 2, 1, 1), area3d(0x3D, 1, 0, 0, 0, 0), un})},
    };
    const uint16_t indices[] = {0, 1};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> tokens = k.token;
        XlsChartRef ref{};
        ref.tokens = tokens.data();
        ref.length = uint16_t(tokens.size());
        Excel_Ref3d_adjust(&ref, k.change, indices, 2, k.at, k.count);
        EXPECT_EQ(std::vector<uint8_t>(tokens.begin(), tokens.begin() + ref.length), k.want);
    }
    // Tokens after a removed area move down with the shortened link.
    std::vector<uint8_t> tokens = area3d(0x3B, 1, 4, 9, 0, 0);
    tokens.push_back(0x15);
    XlsChartRef ref{};
    ref.tokens = tokens.data();
    ref.length = uint16_t(tokens.size());
    Excel_Ref3d_adjust(&ref, Excel_deleteRows, indices, 2, 0, 20);
    EXPECT_EQ(std::vector<uint8_t>(tokens.begin(), tokens.begin() + ref.length),
              (std::vector<uint8_t>{0x3C, 1, 0, 0, 0, 0, 0, 0x15}));
    // A link shorter than its token is left alone.
    ref.tokens = tokens.data();
    tokens[0] = 0x3B;
    ref.length = 9;
    Excel_Ref3d_adjust(&ref, Excel_deleteRows, indices, 2, 0, 20);
    EXPECT_EQ(ref.length, 9u);
    EXPECT_EQ(tokens[0], 0x3B);
}

// A series link is read as a worksheet reference only when its token is a
// 3-D reference: ids that merely share one's low bits give no list.
TEST_F(ChartRead, OnlyThreeDimensionalLinkTokensBecomeReferences)
{
    const struct {
        uint8_t id;
        bool list;
    } cases[] = {{0x3A, true}, {0x5A, true}, {0x1A, false}, {0x9A, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.id));
        XlsChartSeries *s = oneSeriesChart(Excel_biff5);
        ASSERT_NE(s, nullptr);
        chart->sheetName = Ustr_fromCstr("Data");
        // An older cell reference on the chart's own sheet: no external
        // index, first sheet 0xFFFF, row 4, column 2 (a row and a column
        // byte after the 15-byte head).
        const uint8_t token[18] = {c.id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 4, 0, 2};
        XlsChartRef &ref = s->refs[XlsChart_linkValues];
        ref.tokens = static_cast<uint8_t *>(Mem_malloc(sizeof token));
        ASSERT_NE(ref.tokens, nullptr);
        memcpy(ref.tokens, token, sizeof token);
        ref.length = sizeof token;
        ref.type = 2;
        ExcelLoad load{};
        load.context = ctx;
        ASSERT_EQ(Excel_resolveChartRefsOf(&load, chart), 0);
        const Excel_RefArray *values = s->lists[XlsChart_linkValues];
        EXPECT_EQ(values != nullptr, c.list);
        if (values && c.list) {
            ASSERT_EQ(values->kind, uint32_t(Excel_refList));
            ASSERT_EQ(values->count, 1u);
            EXPECT_EQ(values->items[0].u.ref.cell->row, 4u);
            EXPECT_EQ(values->items[0].u.ref.cell->column, 2u);
        }
    }
}

// A series over several ranges (a union of areas, bare, in parentheses or
// under a reference-expression token) takes every cell of every range in
// the link's order, each area column by column, up to the series' point
// count; a link of one range stays one area.
TEST_F(ChartRead, AUnionLinkReadsEveryRangeInOrder)
{
    // An older area on the chart's own sheet: no external index, first
    // sheet 0xFFFF, rows and columns after the 15-byte head.
    auto area = [](uint8_t r0, uint8_t r1, uint8_t c0, uint8_t c1) {
        return std::vector<uint8_t>{0x3B, 0,    0,    0,    0,  0, 0,  0, 0,  0, 0,
                                    0xFF, 0xFF, 0xFF, 0xFF, r0, 0, r1, 0, c0, c1};
    };
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
    const std::vector<uint8_t> b2b3 = area(1, 2, 1, 1), d5d6 = area(4, 5, 3, 3),
                               e1f1 = area(0, 0, 4, 5), un = {0x10}, paren = {0x15};
    const Cells both = {{1, 1}, {2, 1}, {4, 3}, {5, 3}};
    const struct {
        const char *name;
        std::vector<uint8_t> tokens;
        uint16_t declared; // the series' value count (0: none)
        bool area;
        Cells cells;
    } cases[] = {
        {"one area", b2b3, 0, true, {{1, 1}, {2, 1}}},
        {"two areas", join({b2b3, d5d6, un}), 0, false, both},
        {"in parentheses", join({b2b3, d5d6, un, paren}), 0, false, both},
        {"under a reference expression", join({{0x29, uint8_t(2 * 21 + 1), 0}, b2b3, d5d6, un}), 0,
         false, both},
        {"three areas",
         join({b2b3, d5d6, un, e1f1, un}),
         0,
         false,
         {{1, 1}, {2, 1}, {4, 3}, {5, 3}, {0, 4}, {0, 5}}},
        {"cut to the point count", join({b2b3, d5d6, un}), 3, false, {{1, 1}, {2, 1}, {4, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XlsChartSeries *s = oneSeriesChart(Excel_biff5);
        ASSERT_NE(s, nullptr);
        chart->sheetName = Ustr_fromCstr("Data");
        s->declared[1] = c.declared;
        XlsChartRef &ref = s->refs[XlsChart_linkValues];
        ref.tokens = static_cast<uint8_t *>(Mem_malloc(c.tokens.size()));
        ASSERT_NE(ref.tokens, nullptr);
        memcpy(ref.tokens, c.tokens.data(), c.tokens.size());
        ref.length = uint16_t(c.tokens.size());
        ref.type = 2;
        ExcelLoad load{};
        load.context = ctx;
        ASSERT_EQ(Excel_resolveChartRefsOf(&load, chart), 0);
        const Excel_RefArray *values = s->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(values->kind == Excel_refArea, c.area);
        Cells got;
        for (uint32_t i = 0; i < Excel_RefArray_count(values); i++) {
            if (values->kind == Excel_refArea) {
                Excel_RefCell cell = Excel_RefArray_areaCell(values, i);
                got.emplace_back(cell.row, cell.column);
            } else {
                ASSERT_EQ(values->items[i].kind, uint32_t(Excel_itemCell)) << i;
                got.emplace_back(values->items[i].u.ref.cell->row,
                                 values->items[i].u.ref.cell->column);
            }
        }
        EXPECT_EQ(got, c.cells);
    }
}

// A values area whose series gives no point count reads no further than
// the cells its sheet holds (past them every cell is empty), keeping at
// least its first cell, and never more than a sheet column's points; a
// declared count keeps its area as it is.
TEST_F(ChartRead, AnUncountedValuesAreaStopsAtTheSheetsCells)
{
    using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        const char *name;
        uint16_t declared;
        uint16_t r0, r1;
        uint8_t c0, c1;
        bool held; // the sheet's cells were read
        Cells cells;
        uint32_t firstRow, firstColumn, lastRow, lastColumn;
    } cases[] = {
        {"whole sheet, three cells",
         0,
         0,
         0x3FFF,
         0,
         255,
         true,
         {{0, 0}, {1, 0}, {2, 0}},
         0,
         0,
         2,
         0},
        {"whole sheet, cells in three columns",
         0,
         0,
         0x3FFF,
         0,
         255,
         true,
         {{0, 0}, {1, 2}},
         0,
         0,
         1,
         2},
        {"an area past the cells", 0, 9, 19, 1, 1, true, {{0, 0}}, 9, 1, 9, 1},
        {"a declared count", 12, 0, 11, 0, 0, true, {{0, 0}, {1, 0}, {2, 0}}, 0, 0, 11, 0},
        {"cells to the sheet's end", 0, 0, 0x3FFF, 0, 255, true, {{0x3FFF, 255}}, 0, 0, 0x3FFF, 3},
        {"a sheet without cells read", 0, 0, 0x3FFF, 0, 255, false, {}, 0, 0, 0x3FFF, 3},
    };
    char16_t data[] = u"Data";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XlsChartSeries *s = oneSeriesChart(Excel_biff5);
        ASSERT_NE(s, nullptr);
        chart->sheetName = Ustr_fromCstr("Data");
        s->declared[1] = c.declared;
        // An older area on the chart's own sheet (no external index, first
        // sheet 0xFFFF).
        uint8_t token[21] = {0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        const uint8_t tail[6] = {
            uint8_t(c.r0), uint8_t(c.r0 >> 8), uint8_t(c.r1), uint8_t(c.r1 >> 8), c.c0, c.c1};
        memcpy(token + 15, tail, sizeof tail);
        XlsChartRef &ref = s->refs[XlsChart_linkValues];
        ref.tokens = static_cast<uint8_t *>(Mem_malloc(sizeof token));
        ASSERT_NE(ref.tokens, nullptr);
        memcpy(ref.tokens, token, sizeof token);
        ref.length = sizeof token;
        ref.type = 2;
        ExcelSheetEntry entry{};
        entry.name = data;
        entry.sheet = Excel_loadSheetCreate();
        ASSERT_NE(entry.sheet, nullptr);
        for (const auto &cell : c.cells) {
            ExcelCellValue v{};
            v.kind = Excel_valNumber;
            v.sst = -1;
            ASSERT_EQ(Excel_putCell(entry.sheet, &v, cell.first, cell.second), 0);
        }
        ASSERT_EQ(Excel_placeStrayCells(entry.sheet), 0);
        ExcelLoad load{};
        load.context = ctx;
        if (c.held) {
            load.sheets = &entry;
            load.sheetCount = 1;
        }
        ASSERT_EQ(Excel_resolveChartRefsOf(&load, chart), 0);
        Excel_sheetDataFree(entry.sheet);
        const Excel_RefArray *values = s->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->kind, uint32_t(Excel_refArea));
        EXPECT_EQ(values->first.row, c.firstRow);
        EXPECT_EQ(values->first.column, c.firstColumn);
        EXPECT_EQ(values->last.row, c.lastRow);
        EXPECT_EQ(values->last.column, c.lastColumn);
    }
}

// The series of one chart read no more cells in all than a chart of the
// format holds (256,000 values): areas over whole sheets keep what is left
// of that, by whole columns, and a series past it keeps its first cell.
TEST_F(ChartRead, AChartsSeriesReadNoMoreThanItsPointsInAll)
{
    const uint32_t n = 5;
    ASSERT_NE(oneSeriesChart(Excel_biff5), nullptr);
    void *grown = Mem_realloc(chart->series, n * sizeof(XlsChartSeries *));
    ASSERT_NE(grown, nullptr);
    chart->series = static_cast<XlsChartSeries **>(grown);
    chart->seriesCapacity = n;
    chart->sheetName = Ustr_fromCstr("Data");
    // Every series over A1:IV16384 of the chart's own sheet, no point count.
    const uint8_t token[21] = {0x3B, 0,    0,    0,    0, 0, 0,    0,    0, 0,  0,
                               0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0x3F, 0, 255};
    for (uint32_t i = 0; i < n; i++) {
        if (i > 0) {
            chart->series[i] = Excel_Series_create();
            ASSERT_NE(chart->series[i], nullptr);
            chart->seriesCount = i + 1;
        }
        XlsChartSeries *s = chart->series[i];
        XlsChartRef &ref = s->refs[XlsChart_linkValues];
        ref.tokens = static_cast<uint8_t *>(Mem_malloc(sizeof token));
        ASSERT_NE(ref.tokens, nullptr);
        memcpy(ref.tokens, token, sizeof token);
        ref.length = sizeof token;
        ref.type = 2;
    }
    ExcelLoad load{};
    load.context = ctx;
    ASSERT_EQ(Excel_resolveChartRefsOf(&load, chart), 0);
    // 65,536 cells (four columns of 16,384 rows) for three series, three
    // whole columns of the 59,392 left for the fourth, one for the fifth.
    const uint32_t columns[n] = {3, 3, 3, 2, 0}, rows[n] = {0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF, 0};
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const Excel_RefArray *values = chart->series[i]->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->kind, uint32_t(Excel_refArea));
        EXPECT_EQ(values->last.row, rows[i]);
        EXPECT_EQ(values->last.column, columns[i]);
        total += Excel_RefArray_count(values);
    }
    EXPECT_LE(total, 256000u);
}

// Categories whose cells are all removed fall back to the series' values:
// the list is shared from then on, shifted once per change and freed once
// with the chart (a second shift or free shows under the sanitizers).
TEST_F(ChartRead, RemovedCategoriesFallBackToTheValues)
{
    XlsChartSeries *s = oneSeriesChart(Excel_biff8);
    ASSERT_NE(s, nullptr);
    const char16_t sheet[] = u"Data";
    Excel_RefArray *values = Excel_RefArray_create(0);
    s->lists[XlsChart_linkValues] = values;
    s->lists[XlsChart_linkCategories] = Excel_RefArray_create(0);
    ASSERT_NE(values, nullptr);
    ASSERT_NE(s->lists[XlsChart_linkCategories], nullptr);
    ASSERT_EQ(Excel_RefArray_setArea(sheet, 1, 1, 4, 1, values), Res_ok); // B2:B5
    ASSERT_EQ(Excel_RefArray_setArea(sheet, 1, 0, 4, 0, s->lists[XlsChart_linkCategories]),
              Res_ok); // A2:A5

    // Removing column A removes every category; the values move to A.
    ASSERT_EQ(Excel_Chart_adjustRefs(chart, Excel_deleteColumns, sheet, nullptr, 0, 0, 1), Res_ok);
    EXPECT_EQ(s->lists[XlsChart_linkCategories], values);
    EXPECT_EQ(values->kind, uint32_t(Excel_refArea));
    EXPECT_EQ(values->first.column, 0u);
    EXPECT_EQ(Excel_RefArray_count(s->lists[XlsChart_linkCategories]), 4u);

    // Two columns inserted before the shared list move it by two, not four.
    ASSERT_EQ(Excel_Chart_adjustRefs(chart, Excel_insertColumns, sheet, nullptr, 0, 0, 2), Res_ok);
    EXPECT_EQ(values->first.column, 2u);
    EXPECT_EQ(values->last.column, 2u);
}
