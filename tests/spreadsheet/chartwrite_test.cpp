// Chart substreams of the BIFF8 writer: charts of loaded workbooks written
// after a cell edit and read back with the engine's chart reader (series
// counts, references, names from their cells, value caches holding the
// current values), a BIFF5 substream converted record by record, and the
// refusals of malformed series blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "spreadsheet/edit/celledit.h"
#include "core/text/strtable.h"
#include "office/ole2/ole.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/writer/chartwrite.h"
#include "tests/document/edr_fixture.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/spreadsheet/objwrite_support.h"
#include "tests/support/heap_fixture.h"

using namespace objwrite;
using biff::rec;
using biff::u16;
using biff::u32;

namespace {

enum : uint16_t {
    recBlank = 0x0201,
    recNumber = 0x0203,
    recLabel = 0x0204,
    recSeries = 0x1003,
    recSeriesText = 0x100D,
    recBrai = 0x1051,
    recSiIndex = 0x1065,
};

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

std::string tokens(const XlsChartRef &r)
{
    return r.tokens ? std::string(reinterpret_cast<const char *>(r.tokens), r.length)
                    : std::string();
}

// Reads a written substream (an EOF added) back into a new chart.
XlsChart *readBack(const std::string &out, uint32_t version = 0x0600)
{
    std::string data = out + biff::eof();
    XlsChart *c = Excel_chartCreate();
    EXPECT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(), 0,
                                   version, nullptr, c),
              0);
    return c;
}

size_t countOf(const std::vector<Record> &recs, uint16_t type)
{
    size_t n = 0;
    for (const Record &r : recs)
        n += r.type == type;
    return n;
}

class ChartWriteBook : public EdrFixture {
  protected:
    // Loads a fixture into a document (its source kept open) and runs fn.
    void withBook(const char *name, std::function<void(Edr_Doc *, ExcelWorkbook *, SourceRig *)> fn)
    {
        std::string file = readFixture(name);
        ASSERT_FALSE(file.empty());
        run([&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            {
                SourceRig src(ctx());
                ASSERT_NO_FATAL_FAILURE(src.open(file));
                ASSERT_EQ(Excel_loadWorkbook(ctx(), src.handle(), doc, root), 0);
                ExcelFindContext find{doc, nullptr};
                ASSERT_EQ(Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 1, root), 0);
                ASSERT_NE(find.found, nullptr);
                fn(doc, static_cast<ExcelWorkbook *>(find.found), &src);
            }
            Edr_Doc_release(doc);
        });
    }

    void setCell(Edr_Doc *doc, ExcelWorkbook *book, const char16_t *sheet, uint32_t row,
                 uint32_t column, const char *text)
    {
        ExcelBookItem *item = Excel_bookFindByName(book->items, sheet);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
        EXPECT_EQ(Excel_CellEdit_setValue(ctx(), static_cast<SheetGrid *>(item->payload), row,
                                          column, text, 0),
                  0);
        Edr_Doc_writeUnlock(doc);
    }

    std::string write(ExcelWorkbook *book, SourceRig *src, XlsChart *chart)
    {
        WriterRig rig(ctx());
        rig.begin(src->stream, book);
        EXPECT_EQ(XlsWriter_writeChart(&rig.writer, chart), 0);
        return rig.finish();
    }
};

TEST_F(ChartWriteBook, CachesAndCountsFollowTheEditedCells)
{
    // WriteExcel's column chart and pie sheet plot B2:B4 (3, 7, 12) of
    // "Data" with the categories A2:A4; East becomes 30.
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, ExcelWorkbook *book, SourceRig *src) {
        setCell(doc, book, u"Data", 3, 1, "30");
        ExcelBookItem **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Excel_bookCharts(book, &items, &n), 0);
        ASSERT_EQ(n, 2u);
        for (uint32_t k = 0; k < n; k++) {
            SCOPED_TRACE(k);
            auto *chart = static_cast<XlsChart *>(items[k]->payload);
            std::string out = write(book, src, chart);
            std::vector<Record> recs = records(out);
            // One set of caches: categories, values and the empty third.
            EXPECT_EQ(countOf(recs, recSiIndex), 3u);
            EXPECT_EQ(countOf(recs, recNumber), 3u);
            // The categories are texts, but the series declares numbers:
            // they are left blank, where a LABEL would make the chart
            // unreadable.
            EXPECT_EQ(countOf(recs, recLabel), 0u);
            EXPECT_EQ(countOf(recs, recBlank), 3u);
            // The source's BRAI records of link 3 are kept.
            size_t bubbles = 0;
            for (const Record &r : recs)
                bubbles += r.type == recBrai && r.body[0] == 3;
            EXPECT_EQ(bubbles, 1u);

            XlsChart *back = readBack(out);
            EXPECT_EQ(back->type, chart->type);
            ASSERT_EQ(back->seriesCount, chart->seriesCount);
            const XlsChartSeries *s = back->series[0];
            EXPECT_EQ(s->declared[0], 3u);
            EXPECT_EQ(s->declared[1], 3u);
            for (int link = 0; link < 3; link++)
                EXPECT_EQ(tokens(s->refs[link]), tokens(chart->series[0]->refs[link])) << link;
            EXPECT_EQ(utf8(s->name), utf8(chart->series[0]->name));
            const Excel_RefArray *values = s->lists[XlsChart_linkValues];
            ASSERT_NE(values, nullptr);
            ASSERT_EQ(values->count, 3u);
            EXPECT_EQ(values->items[0].u.number, 3.0);
            EXPECT_EQ(values->items[1].u.number, 7.0);
            EXPECT_EQ(values->items[2].u.number, 30.0);
            Excel_chartRelease(back);
        }
        Mem_free(items);
    });
}

TEST_F(ChartWriteBook, CachesFindTheirSheetByNameAmongManyItems)
{
    // The points' sheet is found by name among 300 more items; an item of
    // that name first in the list (here a module) is the one taken, as the
    // item list gives it, and names no cells.
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, ExcelWorkbook *book, SourceRig *src) {
        setCell(doc, book, u"Data", 3, 1, "30");
        for (int k = 0; k < 300; k++) {
            std::u16string name = u"S";
            for (char c : std::to_string(k))
                name += char16_t(c);
            auto *extent = static_cast<ExcelExtent *>(Mem_calloc(1, sizeof(ExcelExtent)));
            ExcelBookItem *added = nullptr;
            ASSERT_EQ(Excel_bookAddExtent(Excel_itemModule, book, extent, name.c_str(), &added), 0);
        }
        ExcelBookItem **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Excel_bookCharts(book, &items, &n), 0);
        ASSERT_GE(n, 1u);
        auto *chart = static_cast<XlsChart *>(items[0]->payload);
        Mem_free(items);
        std::vector<Record> recs = records(write(book, src, chart));
        std::vector<double> numbers;
        for (const Record &r : recs)
            if (r.type == recNumber) {
                double v;
                memcpy(&v, r.body.data() + 6, 8);
                numbers.push_back(v);
            }
        EXPECT_EQ(numbers, (std::vector<double>{3, 7, 30}));

        auto *extent = static_cast<ExcelExtent *>(Mem_calloc(1, sizeof(ExcelExtent)));
        ExcelBookItem *shadow = Excel_bookItemCreate(Excel_itemModule, extent, u"Data");
        ASSERT_NE(shadow, nullptr);
        shadow->next = book->items;
        book->items = shadow;
        ASSERT_EQ(Excel_bookFindByName(book->items, u"Data"), shadow);
        recs = records(write(book, src, chart));
        book->items = shadow->next;
        Excel_bookItemFree(shadow);
        EXPECT_EQ(countOf(recs, recNumber), 0u);
        EXPECT_EQ(countOf(recs, recBlank), 6u);
    });
}

TEST_F(ChartWriteBook, EmbeddedChartInsideTheDrawingIsRewritten)
{
    // The column chart's substream follows its OBJ inside the sheet's
    // drawing: it is written from the chart model, with the edited value.
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, ExcelWorkbook *book, SourceRig *src) {
        setCell(doc, book, u"Data", 3, 1, "30");
        ExcelBookItem *item = Excel_bookFindByName(book->items, u"Data");
        ASSERT_NE(item, nullptr);
        XlsSheetEntry entry{};
        entry.kind = XlsSheet_worksheet;
        entry.model = item->payload;
        entry.drawing = item->drawing;
        for (int i = 0; i < 2; i++)
            for (int k = 0; k < 2; k++)
                entry.records[i][k] = item->records[i][k];
        WriterRig rig(ctx());
        rig.begin(src->stream, book);
        ASSERT_EQ(XlsWriter_writeDrawing(&rig.writer, &entry), 0);
        std::vector<Record> recs = records(rig.finish());
        // The records between the chart's BOF and its EOF.
        std::string sub;
        int depth = 0;
        for (const Record &r : recs) {
            if (r.type == 0x0809 && le16(r.body, 2) == 0x0020 && depth++ == 0)
                continue;
            if (depth && r.type == 0x000A && --depth == 0)
                break;
            if (depth)
                sub += rec(r.type, r.body);
        }
        ASSERT_FALSE(sub.empty());
        XlsChart *back = readBack(sub);
        ASSERT_EQ(back->seriesCount, 1u);
        const Excel_RefArray *values = back->series[0]->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->count, 3u);
        EXPECT_EQ(values->items[2].u.number, 30.0);
        Excel_chartRelease(back);
    });
}

TEST_F(ChartWriteBook, SeriesNameTakesItsCellsText)
{
    withBook("chart_writeexcel.xls", [&](Edr_Doc *doc, ExcelWorkbook *book, SourceRig *src) {
        ExcelBookItem **items = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Excel_bookCharts(book, &items, &n), 0);
        ASSERT_GE(n, 1u);
        auto *chart = static_cast<XlsChart *>(items[0]->payload);
        Mem_free(items);
        // The series is named by the cell A2 of "Data" (a 3-D reference of
        // the values' external sheet) instead of its text "Sales".
        XlsChartSeries *series = chart->series[0];
        XlsChartRef &name = series->refs[XlsChart_linkName];
        const XlsChartRef &values = series->refs[XlsChart_linkValues];
        ASSERT_GE(values.length, 3u);
        Mem_free(name.tokens);
        name.tokens = static_cast<uint8_t *>(Mem_malloc(7));
        name.tokens[0] = 0x3A;
        name.tokens[1] = values.tokens[1];
        name.tokens[2] = values.tokens[2];
        memcpy(name.tokens + 3, "\x01\x00\x00\xC0", 4);
        name.length = 7;
        name.type = 2;
        Excel_RefArray_free(series->lists[XlsChart_linkName]);
        series->lists[XlsChart_linkName] = Excel_RefArray_create(1);
        ASSERT_EQ(Excel_RefArray_setCell(u"Data", 1, 0, series->lists[XlsChart_linkName], 0), 0);
        setCell(doc, book, u"Data", 1, 0, "Renamed");
        std::string out = write(book, src, chart);
        XlsChart *back = readBack(out);
        ASSERT_GE(back->seriesCount, 1u);
        EXPECT_EQ(utf8(back->series[0]->name), "Renamed");
        EXPECT_EQ(tokens(back->series[0]->refs[XlsChart_linkName]), tokens(name));
        Excel_chartRelease(back);
    });
}

// ------------------------------------------------ substreams in memory

std::string begin()
{
    return rec(0x1033, "");
}
std::string end()
{
    return rec(0x1034, "");
}

std::string chartRec(const std::string &body)
{
    return rec(0x1002, std::string(16, '\0')) + begin() + body + end();
}

class ChartWrite : public LeakCheckedContextTest<(16u << 20)> {
  protected:
    // Reads data (after the BOF, ending with EOF) into a chart and writes
    // it back; out gets the written records.
    int roundTrip(const std::string &data, uint32_t version, std::string *out,
                  XlsChart **chart = nullptr)
    {
        XlsChart *c = Excel_chartCreate();
        int rc = Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                      0, version, nullptr, c);
        EXPECT_EQ(rc, 0);
        WriterRig rig(ctx);
        rig.begin(nullptr, nullptr);
        // The substream without its EOF, as the workbook writer hands it.
        rc = XlsWriter_writeChartBytes(
            &rig.writer, c, reinterpret_cast<const uint8_t *>(data.data()), data.size() - 4);
        *out = rig.finish();
        if (chart)
            *chart = c;
        else
            Excel_chartRelease(c);
        return rc;
    }
};

TEST_F(ChartWrite, Biff5ChartConvertedRecordByRecord)
{
    // A BIFF5 chart: its external-sheet table, a window, a line format
    // with a colour, a series whose values are a BIFF5 3-D area on the
    // first sheet and whose name is text, and BIFF5 caches.
    std::string area5 = std::string(1, '\x3B') + u16(0xFFFF) + std::string(8, '\0') + u16(0) +
                        u16(0) + u16(1) + u16(3) + std::string{1, 1};
    std::string series =
        rec(recSeries, u16(1) + u16(1) + u16(3) + u16(3) + u16(1) + u16(0)) + begin() +
        rec(recBrai, std::string{0, 1} + u16(0) + u16(0) + u16(0)) +
        rec(recBrai, std::string{1, 2} + u16(0) + u16(0) + u16(uint32_t(area5.size())) + area5) +
        rec(recSeriesText, u16(0) + std::string{5} + "Sales") + end();
    std::string data =
        rec(0x0016, u16(1)) + rec(0x0017, std::string{5, 3} + "Data") +
        rec(0x003D, std::string(18, 0)) + rec(0x004D, std::string(4, 0)) +
        chartRec(series + rec(0x1007, std::string(10, '\0'))) + rec(0x0200, std::string(10, '\0')) +
        rec(recSiIndex, u16(1)) + biff::number(0, 0, 1.0, 0) + biff::number(1, 0, 2.0, 0) +
        biff::number(2, 0, 3.0, 0) + rec(0x023E, std::string(10, '\0')) + biff::eof();
    std::string out;
    XlsChart *chart = nullptr;
    ASSERT_EQ(roundTrip(data, 0x0500, &out, &chart), 0);
    std::vector<Record> recs = records(out);
    for (uint16_t gone : {0x0016, 0x0017, 0x003D, 0x004D, 0x0200})
        EXPECT_EQ(countOf(recs, gone), 0u) << gone;
    EXPECT_EQ(countOf(recs, recSiIndex), 3u);
    for (const Record &r : recs) {
        if (r.type == 0x1007) {
            EXPECT_EQ(r.body.size(), 12u) << "the line colour becomes a palette index";
        }
        if (r.type == 0x023E) {
            ASSERT_EQ(r.body.size(), 18u);
            EXPECT_EQ(le16(r.body, 0), 0x0200u) << "only the selected flag";
        }
        if (r.type == recBrai && r.body[0] == 1) {
            ASSERT_EQ(r.body.size(), 8u + 11u) << "the area in the BIFF8 layout";
            EXPECT_EQ(uint8_t(r.body[8]), 0x3B);
            EXPECT_EQ(le16(r.body, 8 + 3), 1u);
            EXPECT_EQ(le16(r.body, 8 + 5), 3u);
        }
        if (r.type == recSeriesText) {
            EXPECT_EQ(r.body, (u16(0) + std::string{5, 0} + "Sales"));
        }
    }
    // The BIFF8 substream reads back with the same series and values.
    XlsChart *back = readBack(out);
    ASSERT_EQ(back->seriesCount, 1u);
    EXPECT_EQ(utf8(back->series[0]->name), "Sales");
    const Excel_RefArray *values = back->series[0]->lists[XlsChart_linkValues];
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->count, 3u);
    EXPECT_EQ(values->items[0].u.number, 1.0);
    EXPECT_EQ(values->items[2].u.number, 3.0);
    Excel_chartRelease(back);
    Excel_chartRelease(chart);
}

TEST_F(ChartWrite, DeletedReferencesKeepTheirCachedPoints)
{
    // A series whose values and text categories name a deleted area
    // (#REF!): the chart shows the points of the source's caches, and the
    // written caches hold them again instead of blanks.
    std::string gone = std::string(1, '\x3D') + u16(0) + std::string(8, '\0');
    auto label = [](uint16_t point, const char *text) {
        return rec(0x0204, u16(point) + u16(0) + u16(0) + u16(uint32_t(strlen(text))) +
                               std::string(1, '\0') + text);
    };
    std::string series =
        rec(recSeries, u16(3) + u16(1) + u16(2) + u16(2) + u16(1) + u16(0)) + begin() +
        rec(recBrai, std::string{0, 1} + u16(0) + u16(0) + u16(0)) +
        rec(recBrai, std::string{1, 2} + u16(0) + u16(0) + u16(uint32_t(gone.size())) + gone) +
        rec(recBrai, std::string{2, 2} + u16(0) + u16(0) + u16(uint32_t(gone.size())) + gone) +
        rec(recSeriesText, u16(0) + std::string{5, 0} + "Sales") + end();
    std::string data = chartRec(series) + rec(recSiIndex, u16(2)) + label(0, "East") +
                       label(1, "West") + rec(recSiIndex, u16(1)) + biff::number(0, 0, 1.0, 0) +
                       biff::number(1, 0, 2.5, 0) + rec(recSiIndex, u16(3)) + biff::eof();
    std::string out;
    ASSERT_EQ(roundTrip(data, 0x0600, &out), 0);
    std::vector<Record> recs = records(out);
    EXPECT_EQ(countOf(recs, recBlank), 0u);
    XlsChart *back = readBack(out);
    ASSERT_EQ(back->seriesCount, 1u);
    const XlsChartSeries *s = back->series[0];
    const Excel_RefArray *values = s->lists[XlsChart_linkValues];
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->count, 2u);
    EXPECT_EQ(values->items[0].u.number, 1.0);
    EXPECT_EQ(values->items[1].u.number, 2.5);
    const Excel_RefArray *categories = s->lists[XlsChart_linkCategories];
    ASSERT_NE(categories, nullptr);
    ASSERT_EQ(categories->count, 2u);
    ASSERT_EQ(categories->items[0].kind, uint32_t(Excel_itemText));
    EXPECT_EQ(utf8(categories->items[0].u.text), "East");
    EXPECT_EQ(utf8(categories->items[1].u.text), "West");
    Excel_chartRelease(back);
}

// ------------------------------------------- supporting books of a save

// A BIFF5 3-D reference token: a cell (0x3A) or an area (0x3B) of rows
// 0-2 in column 1, with its sheet index ixals and sheets first to last.
std::string ref5(uint8_t id, int16_t ixals, uint16_t first, uint16_t last)
{
    std::string t = std::string(1, char(id)) + u16(uint16_t(ixals)) + std::string(8, '\0') +
                    u16(first) + u16(last);
    return id == 0x3B ? t + u16(0) + u16(2) + std::string{1, 1} : t + u16(0) + std::string{1};
}

std::string brai(uint8_t link, const std::string &formula)
{
    return rec(recBrai, std::string{char(link), 2} + u16(0) + u16(0) +
                            u16(uint32_t(formula.size())) + formula);
}

// A BIFF5 chart substream: its external-sheet table (entries {raw kind,
// name}) and one series with the given name, values and categories links.
std::string chart5(const std::vector<std::pair<int, std::string>> &externs,
                   const std::string &links)
{
    std::string table = rec(0x0016, u16(uint32_t(externs.size())));
    for (const auto &e : externs)
        table += rec(0x0017, std::string{char(e.second.size() + 1), char(e.first)} + e.second);
    std::string series = rec(recSeries, u16(1) + u16(1) + u16(3) + u16(3) + u16(1) + u16(0)) +
                         begin() + links + end();
    return table + chartRec(series) + biff::eof();
}

// A workbook holding one BIFF5 chart sheet read from data, and a writer
// over it.
class SupBookPrep : public ChartWrite {
  protected:
    ExcelWorkbook *book = nullptr;
    XlsChart *chart = nullptr;
    std::string data;

    void make(const std::string &substream)
    {
        data = substream;
        chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                       0, 0x0500, nullptr, chart),
                  0);
        ASSERT_EQ(Excel_workbookCreate(&book), 0);
        ExcelBookItem *item = nullptr;
        ASSERT_EQ(Excel_bookAddChart(book, chart, u"Chart1", 1, &item), 0);
    }

    void TearDown() override
    {
        if (book && chart)
            Excel_chartDetach(book, chart);
        if (book)
            Excel_workbookRelease(book);
        Excel_chartRelease(chart);
        ChartWrite::TearDown();
    }

    // The chart's substream written by rig's writer (without its EOF).
    std::string writeChart(WriterRig *rig)
    {
        EXPECT_EQ(XlsWriter_writeChartBytes(&rig->writer, chart,
                                            reinterpret_cast<const uint8_t *>(data.data()),
                                            data.size() - 4),
                  0);
        return rig->finish();
    }
};

std::vector<std::string> bookNames(const Excel_RefTables &t)
{
    std::vector<std::string> out;
    for (const Excel_SupBook *b = t.supBooks; b; b = b->next)
        out.push_back(b->fileName ? b->fileName : "(self)");
    return out;
}

std::vector<std::string> externSheets(const Excel_RefTables &t)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < t.externSheetCount; i++)
        out.push_back(std::to_string(t.externSheets[i].supbook) + ":" +
                      std::to_string(t.externSheets[i].firstSheet) + "-" +
                      std::to_string(t.externSheets[i].lastSheet));
    return out;
}

TEST_F(SupBookPrep, EachExternalSheetEntryGetsItsBookAndTheLinksTheirSheets)
{
    // Raw kinds 3 (a sheet here), 2 (this workbook), 1 and 4 (an external
    // book, twice the same), 5 (skipped) and 1 again (another book). The
    // series name refers through entry 6 (ixals 6, BIFF5's positive form),
    // the values through entry 1 (ixals -1) on sheet 0, the categories
    // through entry 3 (ixals -3) on sheets 1 to 2.
    make(
        chart5({{3, "Data"}, {2, ""}, {1, "book.xls"}, {4, "book.xls"}, {5, "x"}, {1, "other.xls"}},
               brai(0, ref5(0x3A, 6, 0, 0)) + brai(1, ref5(0x3B, -1, 0, 0)) +
                   brai(2, ref5(0x3B, -3, 1, 2))));
    WriterRig rig(ctx);
    rig.begin(nullptr, book);
    ASSERT_EQ(XlsWriter_prepareSupBooks(&rig.writer), 0);
    EXPECT_EQ(bookNames(rig.writer.tables),
              (std::vector<std::string>{"(self)", "book.xls", "other.xls"}));
    const Excel_SheetMap *map = XlsWriter_chartSheetMap(&rig.writer, chart);
    ASSERT_NE(map, nullptr);
    std::vector<std::string> pairs;
    for (uint32_t i = 0; i < map->count; i++)
        pairs.push_back(std::to_string(map->entries[i].external) + ">" +
                        std::to_string(map->entries[i].supbook));
    EXPECT_EQ(pairs, (std::vector<std::string>{"0>0", "1>0", "2>1", "3>1", "5>2"}));
    // The links' entries, in link order: the name on the other book, the
    // values on sheet 0 here, the categories on sheets 1-2 of book.xls.
    EXPECT_EQ(externSheets(rig.writer.tables),
              (std::vector<std::string>{"2:0-0", "0:0-0", "1:1-2"}));
    EXPECT_EQ(XlsWriter_externalsAdded(&rig.writer), 1);
    // Once the tables hold entries the preparation does not run again.
    EXPECT_EQ(XlsWriter_prepareSupBooks(&rig.writer), Res_nullInput);

    // The chart writer's conversion finds the same entries: no new ones,
    // and each link names its own.
    std::string out = writeChart(&rig);
    EXPECT_EQ(rig.writer.tables.externSheetCount, 3u);
    std::vector<uint32_t> ixti(3, 99);
    for (const Record &r : records(out))
        if (r.type == recBrai && r.body.size() >= 11 && uint8_t(r.body[0]) < 3)
            ixti[uint8_t(r.body[0])] = le16(r.body, 9);
    EXPECT_EQ(ixti, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(SupBookPrep, TheGlobalsCarryTheBooksAndEntriesAfterTheKeptOnes)
{
    make(chart5({{1, "book.xls"}, {3, "Data"}},
                brai(1, ref5(0x3B, -2, 1, 1)) + brai(2, ref5(0x3B, -1, 0, 0))));
    // The source kept an external book, this workbook's book and two
    // EXTERNSHEET entries.
    const uint8_t external[] = {0, 0, 5, 0, 0, 'a', '.', 'x', 'l', 's'};
    const uint8_t self[] = {3, 0, 1, 4};
    ASSERT_EQ(Excel_bookAddSupBook(book, external, sizeof external), 0);
    ASSERT_EQ(Excel_bookAddSupBook(book, self, sizeof self), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(book, 1, 0, 0), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(book, 0, 0, 0), 0);
    WriterRig rig(ctx);
    rig.begin(nullptr, book);
    ASSERT_EQ(XlsWriter_prepareSupBooks(&rig.writer), 0);
    // This workbook's references use the kept self book; the new external
    // book and both new entries follow the kept ones.
    EXPECT_EQ(bookNames(rig.writer.tables),
              (std::vector<std::string>{"a.xls", "(self)", "book.xls"}));
    EXPECT_EQ(externSheets(rig.writer.tables),
              (std::vector<std::string>{"1:0-0", "0:0-0", "1:1-1", "2:0-0"}));
    ASSERT_EQ(XlsWriter_writeExternals(&rig.writer), 0);
    std::vector<Record> recs = records(rig.finish());
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].body, std::string(reinterpret_cast<const char *>(external), sizeof external));
    EXPECT_EQ(recs[1].body, std::string(reinterpret_cast<const char *>(self), sizeof self));
    EXPECT_EQ(recs[2].type, 0x01AE);
    EXPECT_EQ(recs[2].body, u16(0) + u16(8) + std::string(1, '\0') + "book.xls");
    EXPECT_EQ(recs[3].type, 0x0017);
    EXPECT_EQ(recs[3].body, u16(4) + u16(1) + u16(0) + u16(0) + u16(0) + u16(0) + u16(0) + u16(1) +
                                u16(1) + u16(1) + u16(2) + u16(0) + u16(0));
}

TEST_F(SupBookPrep, NothingAddedLeavesTheKeptRecordsAndNoChartMap)
{
    // A chart without a table of its own (every BIFF8 chart) maps nothing;
    // the kept records are written as they were.
    make(chart5({}, ""));
    const uint8_t self[] = {1, 0, 1, 4};
    ASSERT_EQ(Excel_bookAddSupBook(book, self, sizeof self), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(book, 0, 0, 0), 0);
    WriterRig rig(ctx);
    rig.begin(nullptr, book);
    ASSERT_EQ(XlsWriter_prepareSupBooks(&rig.writer), 0);
    EXPECT_EQ(XlsWriter_chartSheetMap(&rig.writer, chart), nullptr);
    EXPECT_EQ(XlsWriter_externalsAdded(&rig.writer), 0);
    // Kept entries alone are already entries: a second run is refused.
    EXPECT_EQ(XlsWriter_prepareSupBooks(&rig.writer), Res_nullInput);
    ASSERT_EQ(XlsWriter_writeExternals(&rig.writer), 0);
    std::vector<Record> recs = records(rig.finish());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].body, std::string(reinterpret_cast<const char *>(self), sizeof self));
    EXPECT_EQ(recs[1].body, u16(1) + u16(0) + u16(0) + u16(0));
}

TEST_F(SupBookPrep, AnEntryOfAnotherKindStopsThePreparation)
{
    // Raw kinds 0, 6 and 0x3A are kept as they are: none names a book.
    for (int kind : {0, 6, 0x3A}) {
        SCOPED_TRACE(kind);
        make(chart5({{2, ""}, {kind, "x"}}, ""));
        WriterRig rig(ctx);
        rig.begin(nullptr, book);
        EXPECT_EQ(XlsWriter_prepareSupBooks(&rig.writer), Res_unexpectedKind);
        rig.finish();
        Excel_chartDetach(book, chart);
        Excel_workbookRelease(book);
        Excel_chartRelease(chart);
        book = nullptr;
        chart = nullptr;
    }
    WriterRig rig(ctx);
    rig.begin(nullptr, nullptr);
    EXPECT_EQ(XlsWriter_prepareSupBooks(&rig.writer), Res_missingArgument);
    EXPECT_EQ(XlsWriter_prepareSupBooks(nullptr), Res_missingArgument);
    rig.finish();
}

TEST_F(SupBookPrep, EveryReferenceOfALinkConvertsWhateverComesFirst)
{
    // The values are a union of sheet 0's and sheet 1's areas: alone, and
    // under a token that holds its size.
    std::string both = ref5(0x3B, -1, 0, 0) + ref5(0x3B, -1, 1, 1) + std::string{0x10};
    // Rows 0-2 of column 1 on entry 0, then on entry 1, in the BIFF8
    // layout.
    std::string area = u16(0) + u16(2) + u16(1) + u16(1);
    std::string both8 = "\x3B" + u16(0) + area + "\x3B" + u16(1) + area + "\x10";
    const std::pair<std::string, std::string> links[] = {
        {both, both8},
        {"\x29" + u16(uint32_t(both.size())) + both, "\x29" + u16(uint32_t(both8.size())) + both8},
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link.first.size());
        make(chart5({{3, "Data"}}, brai(1, link.first)));
        WriterRig rig(ctx);
        rig.begin(nullptr, book);
        ASSERT_EQ(XlsWriter_prepareSupBooks(&rig.writer), 0);
        EXPECT_EQ(externSheets(rig.writer.tables), (std::vector<std::string>{"0:0-0", "0:1-1"}));
        std::string out = writeChart(&rig);
        EXPECT_EQ(rig.writer.tables.externSheetCount, 2u);
        std::string formula;
        for (const Record &r : records(out))
            if (r.type == recBrai && r.body.size() >= 8 && r.body[0] == 1) {
                EXPECT_EQ(le16(r.body, 6), r.body.size() - 8);
                formula = r.body.substr(8);
            }
        EXPECT_EQ(formula, link.second);
        Excel_chartDetach(book, chart);
        Excel_workbookRelease(book);
        Excel_chartRelease(chart);
        book = nullptr;
        chart = nullptr;
    }
}

TEST_F(SupBookPrep, ALinkThatCannotConvertFailsBeforeAnythingIsWritten)
{
    // A worksheet link whose formula names an external name, which has no
    // BIFF8 form here: the conversion refuses it, as the chart writer
    // would.
    make(chart5({{2, ""}}, brai(1, std::string{0x39} + u16(0xFFFF) + std::string(22, '\0'))));
    WriterRig rig(ctx);
    rig.begin(nullptr, book);
    EXPECT_EQ(XlsWriter_prepareSupBooks(&rig.writer), 0x6600);
    rig.finish();
}

TEST_F(ChartWrite, MalformedSeriesBlocksAreRefused)
{
    std::string values = std::string{1, 1} + u16(0) + u16(0) + u16(0);
    std::string cache = rec(recSiIndex, u16(1)) + biff::number(0, 0, 4.0, 0);
    // A series block holding a link above 3.
    std::string out;
    EXPECT_EQ(roundTrip(chartRec(rec(recSeries, std::string(12, '\0')) + begin() +
                                 rec(recBrai, std::string{4, 1} + std::string(6, 0)) + end()) +
                            cache + biff::eof(),
                        0x0600, &out),
              8);
    // The reader refuses a series without Begin, so the model of another
    // chart meets it: the writer refuses it too.
    XlsChart *c = nullptr;
    ASSERT_EQ(
        roundTrip(chartRec(rec(recSeries, std::string(12, '\0')) + begin() + end()) + biff::eof(),
                  0x0600, &out, &c),
        0);
    std::string broken = chartRec(rec(recSeries, std::string(12, '\0')) + rec(recBrai, values));
    WriterRig rig(ctx);
    rig.begin(nullptr, nullptr);
    EXPECT_EQ(XlsWriter_writeChartBytes(
                  &rig.writer, c, reinterpret_cast<const uint8_t *>(broken.data()), broken.size()),
              17);
    EXPECT_EQ(XlsWriter_writeChartBytes(&rig.writer, nullptr, nullptr, 0), 16);
    rig.finish();
    Excel_chartRelease(c);
}

} // namespace
