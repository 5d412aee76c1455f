// The workbook writer: workbooks loaded, edited through the cell editor,
// saved and checked with xlrd (cells, formats, merged ranges, the records
// that must survive, every BOUNDSHEET at its sheet's BOF), reloaded by the
// engine with the same cells; saving over the opened file; a failed save
// leaves the source untouched; hyperlinks saved over their moved cells;
// sheets the model holds no entry for copied from the source; and the
// records of cells, rows and shared strings checked one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include "core/mem/mem.h"
#include "core/context/context.h"
#include "core/result.h"
#include "spreadsheet/edit/celledit.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/ole2/oleprobe.h"
#include "document/edr/attach.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "core/text/strtable.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/hyperlink.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetedit.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/writer/xlswriter.h"
#include "tests/document/edr_fixture.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/support/scratch_files.h"
#include "tests/support/file_faults.h"

namespace {

using TestFiles::temporariesIn;

using TestFiles::exists;
using TestFiles::newFileUrl;
using TestFiles::readAll;

// Loads a workbook from the opened stream, which it closes.
int loadWorkbook(EngineContext *ctx, VfsHandle *stream, Edr_Doc *doc, Edr_Node *root)
{
    OleHandle *ole = nullptr;
    int err = DocType_openOleStream(stream, &ole);
    if (!err)
        err = Excel_loadWorkbook(ctx, ole, doc, root);
    Ole_close(&ole);
    (void)Vfs_close(stream);
    return err;
}

int collectGrid(Edr_Node *node, int *, int *, void *context)
{
    if (Edr_Node_type(node) == Edr_NodeType_grid) {
        auto *grids = static_cast<std::vector<SheetGrid *> *>(context);
        grids->push_back(
            static_cast<SheetGrid *>(static_cast<Edr_GridNode *>(Edr_Node_payload(node))->record));
    }
    return 0;
}

// The workbook fixtures: LibreOffice's, xlwt's and WriteExcel's, with
// charts, notes, shapes, styles and formats; a second sheet without cells
// (formulas); numbers whose cells come before the sheet's settings (rk,
// shrfmla); shared strings over CONTINUE with a LABELSST beyond the table
// (sst_continue: xlrd cannot read the source, so the saved file is
// checked against the cell list of its readable twin).
struct Fixture {
    const char *name;
    const char *reference; // the cell list to check against; null: the source
};
const Fixture fixtures[] = {
    {"lo_book", nullptr},
    {"xlwt_book", nullptr},
    {"writeexcel", nullptr},
    {"chart_lo", nullptr},
    {"chart_writeexcel", nullptr},
    {"drawnote", nullptr},
    {"shapes", nullptr},
    {"styles", nullptr},
    {"formats", nullptr},
    {"formulas", nullptr},
    {"rk", nullptr},
    {"shrfmla", nullptr},
    {"sst_continue", "sst_continue.cells.expect"},
    {"calc_totals", nullptr},
};

class XlsWriterTest : public EdrFixture {
  protected:
    std::string dir;

    void SetUp() override
    {
        EdrFixture::SetUp();
        ASSERT_EQ(AlienFile_initLayer(ctx()), 0);
        dir = TestFiles::makeScratchDir("vexlan-xls");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        AlienFile_finiLayer(ctx());
        TestFiles::removeScratchDir(dir);
        EdrFixture::TearDown();
    }

    std::string writeBiff5ChartBook();
    void writeThroughWriter(Edr_Doc *doc, const std::string &saved);

    std::string path(const std::string &name) const
    {
        return dir + "/" + name;
    }

    std::string copyFixture(const std::string &name)
    {
        std::string copied = TestFiles::copyFixture(dir, "spreadsheet", name);
        EXPECT_FALSE(readAll(copied).empty()) << name;
        return copied;
    }

    int load(const std::string &p, Edr_Doc **out)
    {
        return TestFiles::loadDocument(ctx(), p, loadWorkbook, out);
    }

    // Opens the file at source and saves it at saved.
    void loadAndSave(const std::string &source, const std::string &saved)
    {
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
        });
    }

    int save(Edr_Doc *doc, const std::string &p)
    {
        Url *url = newFileUrl(p);
        int err = Edr_Doc_callA(doc, url);
        Url_free(url);
        return err;
    }

    static std::vector<SheetGrid *> grids(Edr_Doc *doc)
    {
        std::vector<SheetGrid *> out;
        EXPECT_EQ(Edr_Node_walk(collectGrid, nullptr, &out, 0, Edr_Doc_root(doc)), 0);
        return out;
    }

    // Every cell of every sheet as "sheet row col text".
    static std::vector<std::string> cellsOf(Edr_Doc *doc)
    {
        std::vector<std::string> out;
        uint32_t index = 0;
        for (SheetGrid *g : grids(doc)) {
            for (uint32_t i = 0; g->cellTable && i < g->cellTable->count; i++) {
                const ExcelCell &c = g->cellTable->cells[i];
                std::string line = std::to_string(index) + " " + std::to_string(c.row) + " " +
                                   std::to_string(c.column) + " ";
                for (const char16_t *p = c.text; p && *p; p++)
                    line += *p < 0x80 ? char(*p) : '?';
                out.push_back(line);
            }
            index++;
        }
        return out;
    }

    // The record-structure check of a saved file (xls_writer_records.py)
    // with its arguments.
    static int checkRecords(const std::string &saved, const std::vector<std::string> &args)
    {
        std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                              "/../spreadsheet/xls_writer_records.py " + saved;
        for (const std::string &a : args)
            command += " '" + a + "'";
        return system(command.c_str());
    }

    // LibreOffice's results of every sheet of the saved file against its
    // results of the source (xls_recalc_check.py), the edited cells
    // ("SHEET!ROW:COL=TEXT") excepted. 77 when LibreOffice is missing.
    static int recalculated(const std::string &source, const std::string &saved,
                            const std::vector<std::string> &edited)
    {
        std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                              "/../spreadsheet/xls_recalc_check.py " + source + " " + saved;
        for (const std::string &a : edited)
            command += " '" + a + "'";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // xlrd's check, with LibreOffice's too when withOffice is set.
    static int check(const std::string &source, const std::string &saved, const std::string &edits,
                     bool withOffice = false)
    {
        std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                              "/../spreadsheet/xls_writer_check.py " + source + " " + saved + " " +
                              edits + (withOffice ? " office" : "");
        return system(command.c_str());
    }
};

TEST_F(XlsWriterTest, LoadedWorkbooksGetTheSaveHook)
{
    std::string source = copyFixture("lo_book.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        EXPECT_EQ(doc->callbackA, Excel_saveWorkbook);
        Edr_Doc_release(doc);
    });
}

// A BIFF5 workbook whose chart sheet takes its values from the worksheet
// (A1:A3 = 1, 2, 3) through its own external-sheet table; written to
// biff5_chart.xls under the test directory, whose path is returned.
std::string XlsWriterTest::writeBiff5ChartBook()
{
    using namespace biff;
    std::string area5 = std::string(1, '\x3B') + u16(0xFFFF) + std::string(8, '\0') + u16(0) +
                        u16(0) + u16(0) + u16(2) + std::string{0, 0};
    std::string series =
        rec(0x1003, u16(1) + u16(1) + u16(3) + u16(3) + u16(1) + u16(0)) + rec(0x1033, "") +
        rec(0x1051, std::string{0, 1} + u16(0) + u16(0) + u16(0)) +
        rec(0x1051, std::string{1, 2} + u16(0) + u16(0) + u16(uint32_t(area5.size())) + area5) +
        rec(0x1034, "");
    std::string chart = rec(0x0016, u16(1)) + rec(0x0017, std::string{7, 3} + "Sheet1") +
                        rec(0x1002, std::string(16, '\0')) + rec(0x1033, "") + series +
                        rec(0x1034, "");
    std::string cells = rowRec(0, 1) + number(0, 0, 1) + rowRec(1, 1) + number(1, 0, 2) +
                        rowRec(2, 1) + number(2, 0, 3);
    std::string source = path("biff5_chart.xls");
    {
        std::string file = compound(book8("", {cells, chart}, 0x0500, {0x10, 0x20}), u"Book");
        FILE *f = fopen(source.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return source;
        EXPECT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
        fclose(f);
    }
    return source;
}

// Writes doc to saved through the workbook writer itself, under the
// document's read lock, as the save does.
void XlsWriterTest::writeThroughWriter(Edr_Doc *doc, const std::string &saved)
{
    XlsWriter w{};
    w.ctx = ctx();
    Url *url = newFileUrl(saved);
    ASSERT_EQ(OleWriter_create(ctx(), url, &w.out, 0), 0);
    Url_free(url);
    Edr_Doc_readLock(doc);
    EXPECT_EQ(Excel_writeWorkbook(&w, doc, 0), 0);
    Edr_Doc_readUnlock(doc);
    EXPECT_EQ(OleWriter_flush(w.out), 0);
    EXPECT_EQ(OleWriter_close(&w.out), 0);
}

// A BIFF5 workbook is read but gets no save hook: only BIFF8 workbooks
// save back (an older workbook's formulas keep only their results), so a
// save of one (here one whose chart sheet takes its values from the
// worksheet through its own external-sheet table) is refused and leaves
// nothing at the target.
TEST_F(XlsWriterTest, Biff5WorkbooksAreRefusedASaveAndLeaveNoFile)
{
    std::string source = writeBiff5ChartBook();
    std::string saved = path("biff5_chart-saved.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        EXPECT_EQ(doc->callbackA, nullptr);
        EXPECT_EQ(cellsOf(doc), (std::vector<std::string>{"0 0 0 1", "0 1 0 2", "0 2 0 3"}));
        EXPECT_EQ(save(doc, saved), Res_noSaveCallback);
        Edr_Doc_release(doc);
    });
    EXPECT_FALSE(exists(saved));
}

// The writer's own tables of external sheets: the same BIFF5 workbook,
// written through the workbook writer itself, gets a SUPBOOK for itself
// and the EXTERNSHEET entry its chart's converted reference names, so that
// the saved chart still takes its values from the worksheet's cells.
TEST_F(XlsWriterTest, AChartsConvertedReferencesGetTheirExternSheetInTheGlobals)
{
    std::string source = writeBiff5ChartBook();
    std::string saved = path("biff5_chart-written.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        writeThroughWriter(doc, saved);
        Edr_Doc_release(doc);
    });
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), (std::vector<std::string>{"0 0 0 1", "0 1 0 2", "0 2 0 3"}));
        ExcelFindContext find{doc, nullptr};
        ASSERT_EQ(Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 1, Edr_Doc_root(doc)), 0);
        ExcelWorkbook *wb = static_cast<ExcelWorkbook *>(find.found);
        ASSERT_NE(wb, nullptr);
        // This workbook's book (its two sheets) and the entry of Sheet1.
        ASSERT_EQ(wb->supBookCount, 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(wb->supBooks[0].body),
                              wb->supBooks[0].length),
                  biff::u16(2) + "\x01\x04");
        ASSERT_EQ(wb->externSheetCount, 1u);
        EXPECT_EQ(wb->externSheets[0].book, 0u);
        EXPECT_EQ(wb->externSheets[0].first, 0u);
        EXPECT_EQ(wb->externSheets[0].last, 0u);
        ExcelBookItem *item = Excel_bookFindByName(wb->items, u"Sheet2");
        ASSERT_NE(item, nullptr);
        XlsChart *c = static_cast<XlsChart *>(item->payload);
        ASSERT_TRUE(c && c->seriesCount == 1);
        // The values are Sheet1!A1:A3 again.
        const Excel_RefArray *values = c->series[0]->lists[XlsChart_linkValues];
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->kind, Excel_refArea);
        char16_t *name = StrTable_getName(values->names, values->sheet);
        EXPECT_EQ(std::u16string(name ? name : u""), u"Sheet1");
        Mem_free(name);
        EXPECT_EQ(values->last.row, 2u);
        Edr_Doc_release(doc);
    });
}

// A loaded BIFF8 workbook whose source keeps SUPBOOK and EXTERNSHEET
// records, given an embedded chart of the older layout with a table of
// its own: the save writes the kept books and entries first, at their
// indexes, then the external book and the entry the chart's converted
// reference needs; the source's charts and cells read back as before.
TEST_F(XlsWriterTest, TheKeptExternalTablesStayFirstWhenAChartAddsToThem)
{
    using namespace biff;
    std::string area5 = std::string(1, '\x3B') + u16(uint16_t(-1)) + std::string(8, '\0') + u16(0) +
                        u16(0) + u16(0) + u16(2) + std::string{0, 0};
    std::string chart5 =
        rec(0x0016, u16(1)) + rec(0x0017, std::string{9, 1} + "book.xls") +
        rec(0x1002, std::string(16, '\0')) + rec(0x1033, "") +
        rec(0x1003, u16(1) + u16(1) + u16(3) + u16(3) + u16(1) + u16(0)) + rec(0x1033, "") +
        rec(0x1051, std::string{1, 2} + u16(0) + u16(0) + u16(uint32_t(area5.size())) + area5) +
        rec(0x1034, "") + rec(0x1034, "") + eof();
    std::string source = copyFixture("chart_lo.xls");
    std::string saved = path("chart_lo-extended.xls");
    std::vector<std::string> keptBooks, keptEntries, cells;
    auto bytesOf = [](const std::string &b) {
        std::string h;
        for (unsigned char c : b)
            h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
        return h;
    };
    auto books = [&](const ExcelWorkbook *wb) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < wb->supBookCount; i++)
            out.push_back(bytesOf(std::string(reinterpret_cast<const char *>(wb->supBooks[i].body),
                                              wb->supBooks[i].length)));
        return out;
    };
    auto entries = [](const ExcelWorkbook *wb) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < wb->externSheetCount; i++)
            out.push_back(std::to_string(wb->externSheets[i].book) + ":" +
                          std::to_string(wb->externSheets[i].first) + "-" +
                          std::to_string(wb->externSheets[i].last));
        return out;
    };
    auto workbookOf = [](Edr_Doc *doc) {
        ExcelFindContext find{doc, nullptr};
        EXPECT_EQ(Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 1, Edr_Doc_root(doc)), 0);
        return static_cast<ExcelWorkbook *>(find.found);
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ExcelWorkbook *wb = workbookOf(doc);
        ASSERT_NE(wb, nullptr);
        keptBooks = books(wb);
        keptEntries = entries(wb);
        ASSERT_FALSE(keptBooks.empty());
        cells = cellsOf(doc);
        XlsChart *chart = Excel_chartCreate();
        ASSERT_EQ(Excel_readChartBytes(reinterpret_cast<const uint8_t *>(chart5.data()),
                                       chart5.size(), 0, 0x0500, nullptr, chart),
                  0);
        ExcelBookItem *item = nullptr;
        ASSERT_EQ(Excel_bookAddChart(wb, chart, u"Older", 0, &item), 0);
        writeThroughWriter(doc, saved);
        Excel_chartDetach(wb, chart);
        Excel_chartRelease(chart);
        Edr_Doc_release(doc);
    });
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(saved, &doc), 0);
        ExcelWorkbook *wb = workbookOf(doc);
        ASSERT_NE(wb, nullptr);
        std::vector<std::string> wantBooks = keptBooks;
        wantBooks.push_back(bytesOf(u16(0) + u16(8) + std::string(1, '\0') + "book.xls"));
        EXPECT_EQ(books(wb), wantBooks);
        std::vector<std::string> wantEntries = keptEntries;
        wantEntries.push_back(std::to_string(keptBooks.size()) + ":0-0");
        EXPECT_EQ(entries(wb), wantEntries);
        EXPECT_EQ(cellsOf(doc), cells);
        Edr_Doc_release(doc);
    });
}

// Each fixture: B2 of the first sheet set to 5 through the cell editor,
// saved under a new name, checked by xlrd against the source (and by
// LibreOffice where it is installed), and reloaded with the same cells.
TEST_F(XlsWriterTest, EditedWorkbooksSaveAndReopenWithTheirCells)
{
    for (const Fixture &fixture : fixtures) {
        const char *name = fixture.name;
        SCOPED_TRACE(name);
        std::string source = copyFixture(std::string(name) + ".xls");
        std::string saved = path(std::string(name) + "-saved.xls");
        std::vector<std::string> before;
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<SheetGrid *> g = grids(doc);
            ASSERT_FALSE(g.empty());
            ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 1, 1, "5", 0), 0);
            before = cellsOf(doc);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(cellsOf(doc), before);
            Edr_Doc_release(doc);
        });
        // LibreOffice is slow to start: its csv is checked on the first.
        std::string reference =
            fixture.reference ? std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + fixture.reference
                              : source;
        EXPECT_EQ(check(reference, saved, "0:1:1=5", &fixture == &fixtures[0]), 0);
    }
}

// Loaded numbers follow their cells through row and column inserts and
// deletes: after a row inserted above and the first column deleted, every
// number of the sheet is saved at its new place, as a number, and nothing
// is saved as a number where none moved to.
TEST_F(XlsWriterTest, LoadedNumbersAreSavedWhereTheirCellsMoved)
{
    std::string source = copyFixture("rk.xls");
    std::string saved = path("rk-moved.xls");
    struct Expected {
        uint32_t row, column;
        double value; // NaN: no number there
    };
    const double none = std::nan("");
    const Expected expected[] = {
        {1, 0, 1.5},  {1, 1, 6.0}, {1, 2, 1.0}, {1, 3, 0.01}, {2, 0, none}, {2, 1, none},
        {3, 0, 25.0}, {3, 1, 1.5}, {3, 2, 6.0}, {4, 0, none}, {0, 0, none},
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        ASSERT_EQ(Excel_Sheet_insertRow(ctx(), g[0], 0), 0);
        ASSERT_EQ(Excel_Sheet_deleteColumn(ctx(), g[0], 0), 0);
        std::vector<std::string> before = cellsOf(doc);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), before);
        g = grids(doc);
        ASSERT_FALSE(g.empty());
        for (const Expected &e : expected) {
            SCOPED_TRACE(std::to_string(e.row) + "," + std::to_string(e.column));
            double value = 0;
            uint32_t kind = Excel_Sheet_valueAt(g[0], e.row, e.column, &value);
            if (std::isnan(e.value)) {
                EXPECT_EQ(kind, 0u);
                continue;
            }
            EXPECT_TRUE(kind == Excel_editInteger || kind == Excel_editNumber) << kind;
            EXPECT_EQ(value, e.value);
        }
        Edr_Doc_release(doc);
    });
}

// A shared-text cell whose string index lies beyond the table (a stale
// index) is saved as an empty cell with its format: the saved file holds
// no LABELSST that readers refuse.
TEST_F(XlsWriterTest, AStringIndexBeyondTheTableIsSavedAsABlankCell)
{
    std::string source = copyFixture("lo_book.xls");
    std::string saved = path("stale-index.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        ExcelCell *cell = nullptr;
        for (uint32_t i = 0; g[0]->cellTable && i < g[0]->cellTable->count && !cell; i++)
            if (g[0]->cellTable->cells[i].kind == Excel_cellSharedText)
                cell = &g[0]->cellTable->cells[i];
        ASSERT_NE(cell, nullptr);
        uint32_t row = cell->row, column = cell->column, xf = cell->xf;
        int32_t sst = cell->sst;
        cell->sst = int32_t(g[0]->workbook->sstCount + 3);
        int rc = save(doc, saved);
        cell->sst = sst;
        ASSERT_EQ(rc, 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        g = grids(doc);
        ASSERT_FALSE(g.empty());
        bool found = false;
        for (uint32_t i = 0; g[0]->cellTable && i < g[0]->cellTable->count; i++) {
            const ExcelCell &c = g[0]->cellTable->cells[i];
            if (c.row == row && c.column == column) {
                found = true;
                EXPECT_EQ(c.kind, uint32_t(Excel_cellNoText));
                EXPECT_EQ(c.xf, xf);
            }
        }
        EXPECT_TRUE(found);
        Edr_Doc_release(doc);
    });
    std::string command =
        "/usr/bin/python3 -c 'import sys, xlrd; xlrd.open_workbook(sys.argv[1])' " + saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// Saving over the opened file replaces it, and saving it again after a
// further edit works too: the replaced file's bytes, which the kept
// records point into, stay readable for the later saves.
TEST_F(XlsWriterTest, SavingOverTheOpenedFileReplacesIt)
{
    std::string source = copyFixture("chart_lo.xls");
    std::string original = readAll(source);
    std::string keep = path("original.xls");
    TestFiles::writeAll(keep, original);
    std::string first;
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 1, 1, "5", 0), 0);
        ASSERT_EQ(save(doc, source), 0);
        EXPECT_EQ(temporariesIn(dir), 0u);
        first = readAll(source);
        EXPECT_NE(first, original);
        ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 2, 2, "7", 0), 0);
        std::vector<std::string> before = cellsOf(doc);
        ASSERT_EQ(save(doc, source), 0);
        EXPECT_EQ(temporariesIn(dir), 0u);
        // A third save, under another name, reads the same kept bytes.
        ASSERT_EQ(save(doc, path("third.xls")), 0);
        Edr_Doc_release(doc);
        for (const std::string &p : {source, path("third.xls")}) {
            ASSERT_EQ(load(p, &doc), 0);
            EXPECT_EQ(cellsOf(doc), before) << p;
            Edr_Doc_release(doc);
        }
    });
    EXPECT_EQ(check(keep, source, "0:1:1=5,0:2:2=7"), 0);
    EXPECT_EQ(check(keep, path("third.xls"), "0:1:1=5,0:2:2=7"), 0);
}

// The saves after the first copy the records the loader kept from the
// bytes it loaded, also when the file they came from was replaced by a
// save that the document did not see as one over its own file: the
// application's, which writes a temporary file, renames it over the target
// and moves the document to the target; or a save over the file that the
// link the workbook was opened through leads to.
TEST_F(XlsWriterTest, LaterSavesCopyTheKeptRecordsFromTheLoadedBytes)
{
    std::string original = readAll(copyFixture("chart_lo.xls"));
    std::string keep = path("original.xls");
    TestFiles::writeAll(keep, original);
    for (bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "as the application saves");
        std::string source = path("book.xls"), link = path("link.xls");
        std::string second = path("second.xls");
        TestFiles::writeAll(source, original);
        if (throughLink) {
            ASSERT_EQ(symlink(source.c_str(), link.c_str()), 0);
        }
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(throughLink ? link : source, &doc), 0);
            std::vector<SheetGrid *> g = grids(doc);
            ASSERT_FALSE(g.empty());
            ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 1, 1, "5", 0), 0);
            if (throughLink) {
                ASSERT_EQ(save(doc, source), 0);
            } else {
                std::string temp = path("save-temp");
                ASSERT_EQ(save(doc, temp), 0);
                ASSERT_EQ(rename(temp.c_str(), source.c_str()), 0);
                Url *url = newFileUrl(source);
                ASSERT_EQ(Edr_Doc_setUrl(doc, url), 0);
                Url_free(url);
            }
            ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 2, 2, "7", 0), 0);
            std::vector<std::string> before = cellsOf(doc);
            ASSERT_EQ(save(doc, second), 0);
            ASSERT_EQ(save(doc, source), 0);
            Edr_Doc_release(doc);
            for (const std::string &p : {second, source}) {
                ASSERT_EQ(load(p, &doc), 0) << p;
                EXPECT_EQ(cellsOf(doc), before) << p;
                Edr_Doc_release(doc);
            }
        });
        EXPECT_EQ(check(keep, second, "0:1:1=5,0:2:2=7"), 0);
        EXPECT_EQ(check(keep, source, "0:1:1=5,0:2:2=7"), 0);
        if (throughLink) {
            ASSERT_EQ(remove(link.c_str()), 0);
        }
    }
}

TEST_F(XlsWriterTest, AFailedSaveLeavesTheSourceUntouched)
{
    std::string source = copyFixture("lo_book.xls");
    std::string original = readAll(source);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        // A directory at the name saves used to write through is left
        // alone: the temporary file has a fresh name of its own.
        ASSERT_EQ(mkdir((source + ".tmp").c_str(), 0700), 0);
        EXPECT_EQ(save(doc, path("beside.xls")), 0);
        ASSERT_EQ(rmdir((source + ".tmp").c_str()), 0);
        // A read-only folder, unless the tests run with the power to
        // write anyway.
        if (geteuid() != 0) {
            ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
            EXPECT_NE(save(doc, source), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
            EXPECT_EQ(readAll(source), original);
        }
        // A full disk at points through the save, and a read-only folder
        // (injected, so that it holds for the tests' user too): the save
        // over the source fails with the file layer's reason.
        const int64_t rooms[] = {0, 1, 4095, 4096, 12000};
        for (int64_t room : rooms) {
            FileFaults_fullDisk(room);
            EXPECT_EQ(save(doc, source), Res_fileWrite) << room;
            EXPECT_EQ(save(doc, path("new.xls")), Res_fileWrite) << room;
            FileFaults_fullDisk(-1);
            ASSERT_EQ(readAll(source), original) << room;
            EXPECT_EQ(temporariesIn(dir), 0u) << room;
        }
        // A disk that fills only with the last bytes, which the file stream
        // writes out when the file is closed after the flush succeeded.
        // The bytes the save writes: what it takes of a large room.
        constexpr int64_t large = int64_t(1) << 40;
        FileFaults_fullDisk(large);
        ASSERT_EQ(save(doc, path("whole.xls")), 0);
        const int64_t written = large - FileFaults_room();
        FileFaults_fullDisk(-1);
        for (int64_t room : {written - 1, written - 512}) {
            FileFaults_fullDisk(room);
            EXPECT_EQ(save(doc, path("short.xls")), Res_fileWrite) << room;
            FileFaults_fullDisk(-1);
            EXPECT_FALSE(exists(path("short.xls"))) << room;
            EXPECT_EQ(temporariesIn(dir), 0u) << room;
        }
        FileFaults_readOnly(1);
        EXPECT_NE(save(doc, source), 0);
        FileFaults_readOnly(0);
        ASSERT_EQ(readAll(source), original);
        EXPECT_EQ(temporariesIn(dir), 0u);
        // Memory running out at every allocation of the save in turn.
        int err = 1;
        uint64_t n = 1;
        for (; err && n < 20000; n++) {
            Mem_failAfter(n);
            err = save(doc, source);
            Mem_failAfter(0);
            if (err) {
                ASSERT_EQ(readAll(source), original) << n;
                ASSERT_EQ(temporariesIn(dir), 0u) << n;
            }
        }
        EXPECT_EQ(err, 0) << "no allocation count let the save through";
        EXPECT_GT(n, 10u);
        Edr_Doc_release(doc);
    });
}

// Hyperlinks follow inserted and deleted rows and columns into the saved
// file, tooltips with them; a link whose cells were deleted is left out
// with its tooltip.
TEST_F(XlsWriterTest, HyperlinksAreSavedOverTheirMovedCells)
{
    std::string source = copyFixture("links.xls");
    std::string saved = path("links-moved.xls");
    // B2, D3:E4 and C5 (with tooltips on the last two); two rows and a
    // column inserted before them all, then column D deleted, which held
    // C5's link.
    struct Edit {
        uint32_t operation, index;
    };
    const Edit edits[] = {{0, 0}, {0, 0}, {2, 0}, {3, 3}};
    struct Link {
        uint32_t firstRow, firstColumn, lastRow, lastColumn;
        std::string target;
        bool operator==(const Link &o) const
        {
            return firstRow == o.firstRow && firstColumn == o.firstColumn && lastRow == o.lastRow &&
                   lastColumn == o.lastColumn && target == o.target;
        }
    };
    const std::vector<Link> expected = {{3, 2, 3, 2, "http://example.com/b2"},
                                        {4, 3, 5, 4, "http://example.com/d3"}};
    auto linksOf = [](const SheetGrid *g) {
        std::vector<Link> out;
        for (const TaggedNode *n = g->taggedLists; n; n = n->next) {
            if (n->tag != Excel_hyperlinkTag)
                continue;
            for (const TaggedRecord *r = n->first; r; r = r->next) {
                std::string target;
                for (const char16_t *t = Excel_hyperlinkTarget(r); *t; t++)
                    target += char(*t);
                out.push_back({uint32_t(r->words[0]), uint32_t(r->words[1]), uint32_t(r->words[2]),
                               uint32_t(r->words[3]), target});
            }
        }
        return out;
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        for (const Edit &e : edits) {
            int rc = e.operation == 0   ? Excel_Sheet_insertRow(ctx(), g[0], e.index)
                     : e.operation == 2 ? Excel_Sheet_insertColumn(ctx(), g[0], e.index)
                                        : Excel_Sheet_deleteColumn(ctx(), g[0], e.index);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(
                Excel_sheetStructureChanged(g[0]->workbook, g[0], e.operation, e.index, 1, nullptr),
                0);
        }
        EXPECT_EQ(linksOf(g[0]), expected);
        std::vector<std::string> before = cellsOf(doc);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), before);
        g = grids(doc);
        ASSERT_FALSE(g.empty());
        EXPECT_EQ(linksOf(g[0]), expected);
        Edr_Doc_release(doc);
    });
    EXPECT_EQ(checkRecords(saved, {"link:0:3:3:2:2:http://example.com/b2",
                                   "link:0:4:5:3:4:http://example.com/d3"}),
              0);
    // Two links and one tooltip are left.
    std::string command =
        "/usr/bin/python3 -c 'import sys, xlrd; s = "
        "xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
        "sys.exit([h.quicktip for h in s.hyperlink_list] != [None, \"tip d3\"])' " +
        saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// A sheet the model holds no entry for is copied from the source at its
// place with its type: Visual Basic modules and macro sheets whose items
// are gone, a chart sheet whose chart is gone; with their items, modules
// and macro sheets are written under their own substream types. xlrd's
// check compares every sheet's name, type and BOF type and the chart's
// records with the source.
TEST_F(XlsWriterTest, SheetsWithoutAModelEntryAreCopiedFromTheSource)
{
    struct Case {
        const char *fixture;
        std::vector<uint32_t> dropped; // the item kinds taken from the model
    };
    const Case cases[] = {
        {"sheetkinds", {}},
        {"sheetkinds", {Excel_itemModule, Excel_itemMacroSheet}},
        {"chart_writeexcel", {Excel_itemChartSheet}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " case " + std::to_string(index));
        std::string source = copyFixture(std::string(c.fixture) + ".xls");
        std::string saved = path(std::string(c.fixture) + "-" + std::to_string(index++) + ".xls");
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<SheetGrid *> g = grids(doc);
            ASSERT_FALSE(g.empty());
            ExcelWorkbook *wb = g[0]->workbook;
            for (uint32_t kind : c.dropped) {
                ExcelBookItem *item = wb->items;
                while (item && item->kind != kind)
                    item = item->next;
                ASSERT_NE(item, nullptr) << kind;
                if (kind != Excel_itemChartSheet) {
                    ASSERT_EQ(Excel_bookRemoveItem(wb, item), 0);
                    continue;
                }
                // A chart sheet's item goes with the last reference to its
                // chart, which its page's chart node holds.
                Edr_Node **nodes = nullptr;
                uint32_t count = 0;
                ASSERT_EQ(Excel_collectChartNodes(doc, nullptr, &nodes, &count), 0);
                Edr_Node *chartNode = nullptr;
                Edr_Doc_readLock(doc);
                for (uint32_t i = 0; i < count; i++) {
                    void *data = nullptr;
                    (void)Edr_Node_getPrivate(doc, nodes[i], &data);
                    if (data && static_cast<ExcelBookRef *>(data)->chart == item->payload)
                        chartNode = nodes[i];
                }
                Edr_Doc_readUnlock(doc);
                ASSERT_NE(chartNode, nullptr);
                Edr_Node_clearPrivate(doc, chartNode);
                Mem_free(nodes);
                for (ExcelBookItem *i = wb->items; i; i = i->next)
                    ASSERT_NE(i->kind, kind);
            }
            std::vector<std::string> before = cellsOf(doc);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(cellsOf(doc), before);
            Edr_Doc_release(doc);
        });
        EXPECT_EQ(check(source, saved, "-"), 0);
    }
}

// A chart sheet whose chart model is gone cannot be written: the save
// fails with 8, as for any sheet that cannot be written, and leaves nothing
// at the target.
TEST_F(XlsWriterTest, AChartSheetWithoutItsModelFailsTheSave)
{
    std::string source = copyFixture("sheetkinds.xls");
    std::string saved = path("sheetkinds-nochart.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        ExcelWorkbook *wb = g[0]->workbook;
        ExcelBookItem *item = Excel_bookItemCreate(Excel_itemChartSheet, nullptr, u"Lost");
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(Excel_bookAddItem(wb, item), 0);
        EXPECT_EQ(save(doc, saved), Res_nullInput);
        EXPECT_EQ(Excel_bookRemoveItem(wb, item), 0);
        Edr_Doc_release(doc);
    });
    EXPECT_FALSE(exists(saved));
}

// A workbook of chart sheets only has no worksheet grid to lead to its
// workbook record: the save finds the record through the chart's node and
// writes the chart sheet, which opens again with its values.
TEST_F(XlsWriterTest, AWorkbookOfChartSheetsOnlySaves)
{
    std::string source = copyFixture("chart_ringonly.xls");
    std::string saved = path("chart_ringonly-saved.xls");
    // The chart sheets' charts and the values of their first series.
    auto charts = [](Edr_Doc *doc) {
        std::vector<std::vector<double>> out;
        Edr_Doc_readLock(doc);
        ExcelFindContext find{doc, nullptr};
        (void)Edr_Node_walk(Excel_walkFindRecord, nullptr, &find, 0, Edr_Doc_root(doc));
        Edr_Doc_readUnlock(doc);
        const ExcelWorkbook *wb = static_cast<const ExcelWorkbook *>(find.found);
        for (const ExcelBookItem *i = wb ? wb->items : nullptr; i; i = i->next) {
            if (i->kind != Excel_itemChartSheet || !i->payload)
                continue;
            const XlsChart *chart = static_cast<const XlsChart *>(i->payload);
            std::vector<double> values;
            for (uint32_t p = 0; chart->seriesCount && p < 3; p++)
                values.push_back(Excel_chartValue(chart, nullptr, 0, 1, p));
            out.push_back(values);
        }
        return out;
    };
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_TRUE(grids(doc).empty());
        const std::vector<std::vector<double>> before = charts(doc);
        ASSERT_EQ(before, (std::vector<std::vector<double>>{{1.0, 2.0, 3.0}}));
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(charts(doc), before);
        Edr_Doc_release(doc);
    });
}

// The cell, row and string records of a saved sheet, one by one: numbers
// loaded from NUMBER and RK records and numbers typed into cells are
// written as RK only where RK holds them exactly (30-bit integers: NaN,
// infinities, fractions and integers past the limits as NUMBER); the SST
// carries 16-bit and 8-bit strings across CONTINUE records with EXTSST
// naming its buckets; INDEX, DBCELL and ROW records fit the sheet's 80
// rows, with no ROW for an empty row of default height.
TEST_F(XlsWriterTest, CellRowAndStringRecordsAreWrittenRecordByRecord)
{
    std::string source = copyFixture("writer_records.xls");
    std::string saved = path("records-saved.xls");
    struct Typed {
        uint32_t row;
        const char *text;
        const char *expected; // KIND:VALUE
    };
    const Typed typed[] = {
        {0, "536870911", "RK:536870911"},
        {1, "536870912", "NUMBER:536870912"},
        {2, "-536870912", "RK:-536870912"},
        {3, "-536870913", "NUMBER:-536870913"},
        {4, "2", "RK:2"},
        {5, "2.5", "NUMBER:2.5"},
        {6, "-7", "RK:-7"},
        {7, "0.125", "NUMBER:0.125"},
        {8, "0", "RK:0"},
    };
    // Column A as loaded (NUMBER records), column B (RK records).
    const char *loadedA[] = {"RK:1",
                             "RK:-1",
                             "RK:536870911",
                             "NUMBER:536870912",
                             "RK:-536870912",
                             "NUMBER:-536870913",
                             "RK:2",
                             "NUMBER:2.5",
                             "NUMBER:1.5",
                             "NUMBER:0.01",
                             "NUMBER:1e300",
                             "NUMBER:-1e-300",
                             "NUMBER:1000000000",
                             "NUMBER:nan",
                             "NUMBER:inf",
                             "NUMBER:-inf"};
    const char *loadedB[] = {"RK:25", "NUMBER:6.03", "RK:1", "RK:-7"};
    std::vector<std::string> args = {"split", "0:75:0=RK:75"};
    for (uint32_t r = 0; r < sizeof loadedA / sizeof *loadedA; r++)
        args.push_back("0:" + std::to_string(r) + ":0=" + loadedA[r]);
    for (uint32_t r = 0; r < sizeof loadedB / sizeof *loadedB; r++)
        args.push_back("0:" + std::to_string(r) + ":1=" + loadedB[r]);
    for (const Typed &t : typed)
        args.push_back("0:" + std::to_string(t.row) + ":3=" + t.expected);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        for (const Typed &t : typed)
            ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], t.row, 3, t.text, 0), 0) << t.text;
        std::vector<std::string> before = cellsOf(doc);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), before);
        Edr_Doc_release(doc);
    });
    EXPECT_EQ(checkRecords(saved, args), 0);
}

// A workbook LibreOffice wrote with formulas of every record kind: shared
// formulas, arrays over one and three cells, text results, a name, an
// array constant whose values follow the tokens, references to another
// sheet. Saved as loaded, every FORMULA, SHRFMLA, ARRAY, STRING and NAME
// record parses to its declared length, and LibreOffice, recalculating
// from the saved tokens, shows the results it shows for the source. After
// B2 (a quantity) is set to 10, LibreOffice computes the new totals from
// the saved file: the formulas that depend on it, on their own sheet and
// on the other.
TEST_F(XlsWriterTest, FormulasAreSavedWholeAndRecalculateToTheSourceResults)
{
    std::string source = copyFixture("calc_totals.xls");
    std::string saved = path("totals-saved.xls");
    std::string edited = path("totals-edited.xls");
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_EQ(save(doc, saved), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_FALSE(g.empty());
        ASSERT_EQ(Excel_CellEdit_setValue(ctx(), g[0], 1, 1, "10", 0), 0);
        ASSERT_EQ(save(doc, edited), 0);
        Edr_Doc_release(doc);
    });
    EXPECT_EQ(checkRecords(saved, {}), 0);
    EXPECT_EQ(checkRecords(edited, {}), 0);
    int asLoaded = recalculated(source, saved, {});
    if (asLoaded == 77)
        GTEST_SKIP() << "LibreOffice is not installed";
    EXPECT_EQ(asLoaded, 0);
    const std::vector<std::string> results = {
        "Data!1:1=10",   "Data!1:3=12.5",    "Data!1:4=20",      "Data!6:3=47.5",
        "Data!7:3=47.5", "Data!8:3=47.5",    "Data!9:3=60",      "Data!10:3=Apples x 10",
        "Data!12:3=95",  "Summary!0:1=47.5", "Summary!1:1=37.5",
    };
    EXPECT_EQ(recalculated(source, edited, results), 0);
}

// Sheets whose drawing ends with a chart object without its substream (cut
// off at the end of the stream, or a record that is nothing like a BOF
// after the object): the object is saved without it, and the saved
// workbook loads again with the same cells.
TEST_F(XlsWriterTest, ChartObjectsWithoutTheirSubstreamsSaveToWorkbooksThatLoad)
{
    using namespace biff;
    // An empty drawing group; on the sheet a drawing run of an empty
    // container, then a chart object (ftCmo of object type 5, ftEnd)
    // followed by an empty record of another type.
    std::string container = u16(0x000F) + u16(0xF002) + u32(8) + u16(0x0010) + u16(0xF008) + u32(0);
    std::string chartObj =
        u16(0x0015) + u16(18) + u16(5) + u16(1) + u16(0x6011) + std::string(12, '\0') + u32(0);
    std::string sheet = rowRec(0, 2) + number(0, 0, 1.5) + number(0, 1, 2.5) +
                        rec(0x00EC, container) + rec(0x005D, chartObj) + rec(0x00EF, "") +
                        rowRec(1, 1) + number(1, 0, 7);
    std::string alone = path("chart_alone.xls");
    {
        std::string group = rec(0x00EB, u16(0x000F) + u16(0xF000) + u32(0));
        std::string file = compound(book8(group, {sheet}));
        FILE *f = fopen(alone.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
        fclose(f);
    }
    const std::string sources[] = {copyFixture("chart_cut.xls"), alone};
    for (const std::string &source : sources) {
        SCOPED_TRACE(source);
        std::string saved = source + "-saved.xls";
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before = cellsOf(doc);
            EXPECT_FALSE(before.empty());
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(cellsOf(doc), before);
            Edr_Doc_release(doc);
        });
    }
}

} // namespace

// A workbook none of whose sheets holds anything shows its first worksheet
// as an empty grid of the least extent and saves with all its sheets; when
// another sheet holds cells, the empty ones show nothing.
TEST_F(XlsWriterTest, AWorkbookWithoutCellsShowsAnEmptySheetAndSaves)
{
    struct Case {
        const char *name;
        std::vector<std::string> sheets;
        uint32_t grids;    // the sheets laid out
        uint32_t rows;     // the first grid's extent
        uint32_t contents; // cells on the first grid
    };
    const Case cases[] = {
        {"one-empty", {""}, 1, 30, 0},
        {"two-empty", {"", ""}, 1, 30, 0},
        {"empty-then-cells", {"", biff::number(40, 2, 7)}, 1, 41, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = path(std::string(c.name) + ".xls");
        std::string saved = path(std::string(c.name) + "-saved.xls");
        TestFiles::writeAll(source, biff::compound(biff::book8("", c.sheets)));
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<SheetGrid *> g = grids(doc);
            ASSERT_EQ(g.size(), c.grids);
            EXPECT_EQ(g[0]->metrics->rowCount, c.rows);
            EXPECT_EQ(g[0]->metrics->columnCount, 10u);
            EXPECT_EQ(g[0]->cellTable ? g[0]->cellTable->count : 0u, c.contents);
            std::vector<std::string> before = cellsOf(doc);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(grids(doc).size(), c.grids);
            EXPECT_EQ(cellsOf(doc), before);
            Edr_Doc_release(doc);
        });
        // xlrd reads every sheet of the saved file.
        std::string command = "/usr/bin/python3 -c \"import sys, xlrd; "
                              "sys.exit(xlrd.open_workbook(sys.argv[1]).nsheets != " +
                              std::to_string(c.sheets.size()) + ")\" " + saved;
        EXPECT_EQ(system(command.c_str()), 0);
    }
}

namespace {

// The records of a sheet of a saved file (the first by default, -1 the
// globals): type and body, in hex.
bool sheetRecords(const std::string &file, std::vector<std::pair<std::string, std::string>> *out,
                  int sheet = 0)
{
    std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                          "/../spreadsheet/xls_sheet_records.py " + file + " " +
                          std::to_string(sheet);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char line[65536];
    while (fgets(line, sizeof line, pipe)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        size_t space = l.find(' ');
        out->emplace_back(l.substr(0, space),
                          space == std::string::npos ? "" : l.substr(space + 1));
    }
    return pclose(pipe) == 0;
}

std::vector<std::string> bodiesOf(const std::vector<std::pair<std::string, std::string>> &records,
                                  const char *type)
{
    std::vector<std::string> found;
    for (const auto &r : records)
        if (r.first == type)
            found.push_back(r.second);
    return found;
}

std::string hex(const std::string &bytes)
{
    std::string h;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

} // namespace

// The print layout survives a save: the sheet's own header, setup and
// margins, each once before the sheet's custom view (a block that holds
// its own header, setup and margins, copied whole after the sheet's
// view), the header and footer extension records (the sheet's and the
// view's),
// the default column width, and the column widths the source set (one
// equal to the default included), none for the columns it left without.
// A damaged workbook's sheets that share a name, or whose entries name one
// substream, are each saved: none is lost to another of its name.
TEST_F(XlsWriterTest, SheetsOfOneNameAreEachSaved)
{
    using namespace biff;
    std::string book = book8("", {number(0, 0, 1), number(1, 1, 2), number(2, 2, 3)});
    // The BOUNDSHEET records follow one another.
    std::vector<size_t> records;
    for (size_t p = book.find(std::string("\x85\x00", 2)); records.size() < 3;
         p += 4 + (uint8_t(book[p + 2]) | uint8_t(book[p + 3]) << 8)) {
        ASSERT_EQ(book.compare(p, 2, std::string("\x85\x00", 2)), 0);
        records.push_back(p);
    }
    struct Case {
        const char *what;
        bool samePosition; // the second entry names the first one's substream
        std::vector<std::string> cells;
    } cases[] = {
        {"three sheets named alike", false, {"0 0 0 1", "1 1 1 2", "2 2 2 3"}},
        {"a second entry at the first one's substream", true, {"0 0 0 1", "1 2 2 3"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = book;
        // Every sheet is named "Sheet1" (the names are as long).
        for (size_t at : records)
            stream.replace(at + 4 + 8 + 5, 1, "1");
        if (c.samePosition)
            stream.replace(records[1] + 4, 4, stream.substr(records[0] + 4, 4));
        std::string source = path("alike" + std::to_string(index) + ".xls");
        std::string saved = path("alike" + std::to_string(index++) + "-saved.xls");
        TestFiles::writeAll(source, compound(stream));
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            EXPECT_EQ(cellsOf(doc), c.cells);
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            std::vector<std::string> after = cellsOf(doc);
            Edr_Doc_release(doc);
            // The repeated entry is saved as the sheet it names.
            std::vector<std::string> expected = {"0 0 0 1", "1 1 1 2", "2 2 2 3"};
            if (c.samePosition)
                expected = {"0 0 0 1", "1 0 0 1", "2 2 2 3"};
            EXPECT_EQ(after, expected);
        });
    }
}

// Sheet entries whose BOFs lie inside one another's substreams: each
// entry's substream ends where the next entry's begins, in the save as in
// the load. A sheet copied from the source (one without cells) is closed
// there rather than copied on to the far EOF with every entry after it,
// and a sheet written from its cells takes no formatted empty cells from
// past that point.
TEST_F(XlsWriterTest, NestedSheetEntriesAreSavedUpToTheNextEntry)
{
    using namespace biff;
    const std::string sheetBof = bof(0x0600, 0x10);
    const std::string blank = rec(0x0201, cell(5, 5, 15));
    // The globals with an entry named Sn at each of the body's offsets,
    // then the body.
    auto entriesAt = [](const std::string &body, const std::vector<uint32_t> &offsets) {
        std::string head = bof(0x0600, 5) + font8();
        for (int i = 0; i < 21; i++)
            head += xf8();
        std::vector<std::string> names;
        size_t boundSize = 0;
        for (size_t i = 0; i < offsets.size(); i++) {
            names.push_back("S" + std::to_string(i));
            boundSize += 4 + 8 + names.back().size();
        }
        const uint32_t start = uint32_t(head.size() + boundSize + 4);
        std::string bound;
        for (size_t i = 0; i < offsets.size(); i++)
            bound += rec(0x0085, u32(start + offsets[i]) + std::string(2, '\0') +
                                     std::string{char(names[i].size()), '\0'} + names[i]);
        return head + bound + eof() + body;
    };
    struct Case {
        const char *what;
        std::string body;
        std::vector<uint32_t> offsets;
        std::vector<std::string> firstSheet; // record types of the saved first sheet
    };
    const uint32_t nested = 200;
    std::vector<uint32_t> inARow;
    for (uint32_t i = 0; i < nested; i++)
        inARow.push_back(i * uint32_t(sheetBof.size()));
    // A sheet with a record of its own kept from the source (its WSBOOL),
    // so that its empty cells are looked for there.
    const std::string numbered = sheetBof + rec(0x0081, u16(0x04C1)) + number(0, 0, 1);
    const Case cases[] = {
        {"BOFs in a row before one number and EOF",
         [&] {
             std::string body;
             for (uint32_t i = 0; i < nested; i++)
                 body += sheetBof;
             return body + number(0, 0, 1) + eof();
         }(),
         inARow,
         {"0809", "000a"}},
        {"a sheet cut at the next BOF, whose EOF has an empty cell after it",
         numbered + sheetBof + number(0, 0, 2) + eof() + blank + eof(),
         {0, uint32_t(numbered.size())},
         {}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = path("nested" + std::to_string(index) + ".xls");
        std::string saved = path("nested" + std::to_string(index++) + "-saved.xls");
        TestFiles::writeAll(source, compound(entriesAt(c.body, c.offsets)));
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(source, &doc), 0);
            std::vector<std::string> before = cellsOf(doc);
            ASSERT_FALSE(before.empty());
            ASSERT_EQ(save(doc, saved), 0);
            Edr_Doc_release(doc);
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(cellsOf(doc), before);
            Edr_Doc_release(doc);
        });
        // xlrd reads every entry's sheet, and the first sheet's substream
        // closes before the next entry's starts.
        std::string command = "/usr/bin/python3 -c \"import sys, xlrd; "
                              "sys.exit(xlrd.open_workbook(sys.argv[1]).nsheets != " +
                              std::to_string(c.offsets.size()) + ")\" " + saved;
        EXPECT_EQ(system(command.c_str()), 0);
        std::vector<std::pair<std::string, std::string>> first;
        ASSERT_TRUE(sheetRecords(saved, &first));
        std::vector<std::string> types;
        for (const auto &r : first)
            types.push_back(r.first);
        if (!c.firstSheet.empty()) {
            EXPECT_EQ(types, c.firstSheet);
        }
        EXPECT_TRUE(bodiesOf(first, "0201").empty());
        EXPECT_TRUE(bodiesOf(first, "00be").empty());
        // One substream after the last entry's: none.
        std::vector<std::pair<std::string, std::string>> past;
        ASSERT_TRUE(sheetRecords(saved, &past, int(c.offsets.size())));
        EXPECT_TRUE(past.empty());
    }
}

TEST_F(XlsWriterTest, PageSetupHeadersAndColumnWidthsSurviveASave)
{
    using namespace biff;
    auto setup = [](uint16_t scale) {
        return rec(0x00A1, u16(9) + u16(scale) + u16(1) + u16(1) + u16(32) + u16(0) + u16(300) +
                               u16(300) + f64(0.3) + f64(0.3) + u16(1));
    };
    const std::string extension = std::string("\x9c\x08", 2) + std::string(10, '\0') +
                                  std::string(16, '\x11') + u16(1) + std::string(8, '\0');
    // The custom view's extension names the view by its id.
    const std::string viewExtension = std::string("\x9c\x08", 2) + std::string(10, '\0') +
                                      std::string(16, '\x22') + u16(1) + std::string(8, '\0');
    const std::string sheet =
        rec(0x0055, u16(10)) + rec(0x007D, u16(2) + u16(2) + u16(4000) + u16(15) + u32(0)) +
        rec(0x007D, u16(3) + u16(3) + u16(2560) + u16(15) + u32(0)) + rec(0x0014, str8("&Cmain")) +
        rec(0x0028, f64(1.25)) + setup(73) + number(0, 0, 1) + rec(0x01AA, std::string(64, '\0')) +
        rec(0x0014, str8("&Cview")) + rec(0x0028, f64(0.5)) + setup(50) + rec(0x01AB, u16(0)) +
        rec(0x089C, extension) + rec(0x089C, viewExtension);
    std::string source = path("layout.xls"), saved = path("layout-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    // The custom view's block, whole and once, after the sheet's view.
    auto view = std::find_if(records.begin(), records.end(),
                             [](const auto &r) { return r.first == "01aa"; });
    ASSERT_NE(view, records.end());
    std::vector<std::pair<std::string, std::string>> block(
        view, view + std::min<ptrdiff_t>(5, records.end() - view));
    const std::vector<std::pair<std::string, std::string>> expectedBlock = {
        {"01aa", hex(std::string(64, '\0'))},
        {"0014", hex(str8("&Cview"))},
        {"0028", hex(f64(0.5))},
        {"00a1", hex(setup(50).substr(4))},
        {"01ab", hex(u16(0))},
    };
    EXPECT_EQ(block, expectedBlock);
    EXPECT_EQ(bodiesOf(records, "01aa").size(), 1u);
    EXPECT_TRUE(
        std::any_of(records.begin(), view, [](const auto &r) { return r.first == "023e"; }));
    records.erase(view, view + ptrdiff_t(block.size()));
    auto bodies = [&](const char *type) { return bodiesOf(records, type); };
    // Each of the sheet's records once, as the source had it.
    struct Expected {
        const char *type;
        std::string body;
    } expected[] = {
        {"0014", hex(str8("&Cmain"))},
        {"0028", hex(f64(1.25))},
        {"00a1", hex(setup(73).substr(4))},
        {"0055", hex(u16(10))},
    };
    for (const Expected &e : expected)
        EXPECT_EQ(bodies(e.type), std::vector<std::string>{e.body}) << e.type;
    // The sheet's header and footer extension and the view's.
    EXPECT_EQ(bodies("089c"), (std::vector<std::string>{hex(extension), hex(viewExtension)}));
    // The widths the source set, the default one of column 3 included; no
    // width for the columns it left without one.
    EXPECT_EQ(bodies("007d"),
              (std::vector<std::string>{hex(u16(2) + u16(2) + u16(4000) + u16(15) + u32(0)),
                                        hex(u16(3) + u16(3) + u16(2560) + u16(15) + u32(0))}));
    // Row 0, of the default height, is not marked as set by hand.
    std::vector<std::string> rows = bodies("0208");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(6 * 2, 2 * 2), "ff00");  // height 255
    EXPECT_EQ(rows[0].substr(12 * 2, 2 * 2), "0001"); // options 0x0100
}

// Rows the source gave height 0 flagged as of the default height grow to
// their content where the file is opened: they are saved so again, with or
// without cells, while a row of a height of its own keeps it and its mark
// as set by hand (or its lack of one), and a plain row of the default
// height keeps 255. A row's format is saved on the row, without the empty
// cells it gives the row.
TEST_F(XlsWriterTest, RowsOfTheOldDefaultHeightMarkSurviveASave)
{
    using namespace biff;
    auto row = [](uint16_t r, uint16_t height, uint16_t options) {
        return rec(0x0208, u16(r) + u16(0) + u16(1) + u16(height) + u16(0) + u16(0) + u16(options) +
                               u16(15));
    };
    auto formatted = [](uint16_t r, uint16_t xf) {
        return rec(0x0208,
                   u16(r) + u16(0) + u16(1) + u16(255) + u16(0) + u16(0) + u16(0x0180) + u16(xf));
    };
    const std::string sheet = row(0, 0x8000, 0x0100) + row(2, 0x8000, 0x0100) +
                              row(4, 400, 0x0140) + row(5, 255, 0x0100) + row(7, 400, 0x0100) +
                              formatted(8, 16) + number(0, 0, 1) + number(4, 0, 2) +
                              number(5, 0, 3) + number(6, 0, 4) + number(7, 0, 5) + number(8, 0, 6);
    std::string source = path("autorows.xls"), saved = path("autorows-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    struct Expected {
        uint16_t row, height, options, xf;
    } expected[] = {
        {0, 0x8000, 0x0100, 0}, {2, 0x8000, 0x0100, 0}, {4, 400, 0x0140, 0},  {5, 255, 0x0100, 0},
        {6, 255, 0x0100, 0},    {7, 400, 0x0100, 0},    {8, 255, 0x0180, 16},
    };
    std::vector<std::string> rows = bodiesOf(records, "0208");
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(expected[i].row);
        EXPECT_EQ(rows[i].substr(0, 4), hex(u16(expected[i].row)));
        EXPECT_EQ(rows[i].substr(6 * 2, 4), hex(u16(expected[i].height)));
        EXPECT_EQ(rows[i].substr(12 * 2, 4), hex(u16(expected[i].options)));
        EXPECT_EQ(rows[i].substr(14 * 2, 4), hex(u16(expected[i].xf)));
    }
    EXPECT_TRUE(bodiesOf(records, "0201").empty());
    EXPECT_TRUE(bodiesOf(records, "00be").empty());
}

// A row is saved with the columns of its own cells, not the width of the
// sheet: the reader gives a formatted row empty cells as far as its record
// says, so a narrow formatted row saved as wide as the sheet's widest row
// came back with dozens of empty cells more (thousands of such rows ran a
// saved workbook out of memory where the source opened).
TEST_F(XlsWriterTest, RowsAreSavedWithTheirOwnColumnsNotTheSheetsWidth)
{
    using namespace biff;
    auto formatted = [](uint16_t r) {
        return rec(0x0208,
                   u16(r) + u16(0) + u16(3) + u16(255) + u16(0) + u16(0) + u16(0x0180) + u16(16));
    };
    const std::string sheet =
        formatted(1) + formatted(2) + number(0, 60, 1) + number(1, 2, 2) + number(3, 4, 3);
    std::string source = path("rowcolumns.xls"), saved = path("rowcolumns-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    std::vector<std::string> before;
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        before = cellsOf(doc);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), before);
        Edr_Doc_release(doc);
    });
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    std::vector<std::string> rows = bodiesOf(records, "0208");
    ASSERT_EQ(rows.size(), 4u);
    // One past the last column holding a cell; the formatted rows hold
    // the empty cells their format gave them, ten columns of them.
    const uint16_t columns[] = {61, 10, 10, 5};
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].substr(0, 4), hex(u16(uint16_t(i))));
        EXPECT_EQ(rows[i].substr(4 * 2, 4), hex(u16(columns[i])));
    }
}

// A shared text with formatting runs is saved by its index into the
// shared string table, which keeps the runs, not as a plain label.
TEST_F(XlsWriterTest, SharedTextWithFormattingRunsKeepsItsRunsWhenSaved)
{
    using namespace biff;
    const std::string text = "(2) small print";
    const std::string sst =
        rec(0x00FC, u32(1) + u32(1) + u16(uint32_t(text.size())) + std::string(1, '\x08') + u16(1) +
                        text + u16(4) + u16(0));
    const std::string sheet = rec(0x00FD, cell(0, 0, 15) + u32(0)) + number(1, 0, 2);
    std::string source = path("runs.xls"), saved = path("runs-saved.xls");
    TestFiles::writeAll(source, compound(book8(sst, {sheet})));
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<std::string> before = cellsOf(doc);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
        ASSERT_EQ(load(saved, &doc), 0);
        EXPECT_EQ(cellsOf(doc), before);
        Edr_Doc_release(doc);
    });
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    EXPECT_EQ(bodiesOf(records, "00fd"), std::vector<std::string>{hex(cell(0, 0, 15) + u32(0))});
    EXPECT_TRUE(bodiesOf(records, "0204").empty());
    // xlrd reads the text with its run from the saved table.
    std::string command =
        "/usr/bin/python3 -c \"import sys, xlrd; "
        "s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0); "
        "sys.exit(s.rich_text_runlist_map.get((0, 0)) != [(4, 0)])\" " +
        saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// The globals keep what the source's fonts and styles say: a font's
// family, character set and colour index (the automatic colour and a
// system colour included), the built-in and user-defined STYLE records
// with the style extension after each, in the source's order.
TEST_F(XlsWriterTest, FontsAndStylesKeepTheSourcesRecords)
{
    using namespace biff;
    auto font = [](uint16_t colour, uint8_t family, uint8_t charset, const std::string &name) {
        return u16(220) + u16(0) + u16(colour) + u16(400) + u16(0) + std::string(1, '\0') +
               std::string(1, char(family)) + std::string(1, char(charset)) + std::string(1, '\0') +
               std::string(1, char(name.size())) + std::string(1, '\0') + name;
    };
    const std::string cyrillic = font(0x7FFF, 2, 204, "Calibri"),
                      system = font(0x0051, 1, 0, "Times"), red = font(0x000A, 2, 238, "Arial");
    const std::string builtIn = u16(0x8000) + std::string(1, '\0') + std::string(1, '\xFF');
    const std::string user = u16(0x0010) + u16(4) + std::string(1, '\0') + "Mine";
    const std::string extension = u16(0x0892) + std::string(10, '\0') + u16(1) + u16(4) + "ext!";
    const std::string shrink =
        u16(0) + u16(0) + u16(0) + u16(0) + std::string(1, '\x13') + std::string(11, '\0');
    const std::string globals = rec(0x00E0, shrink) + rec(0x0031, cyrillic) + rec(0x0031, system) +
                                rec(0x0031, red) + rec(0x0293, builtIn) + rec(0x0892, extension) +
                                rec(0x0293, user) + rec(0x0892, extension);
    std::string source = path("fonts.xls"), saved = path("fonts-saved.xls");
    TestFiles::writeAll(source, compound(book8(globals, {number(0, 0, 1)})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records, -1));
    std::vector<std::string> fonts = bodiesOf(records, "0031");
    ASSERT_EQ(fonts.size(), 4u);
    EXPECT_EQ(fonts[1], hex(cyrillic));
    EXPECT_EQ(fonts[2], hex(system));
    EXPECT_EQ(fonts[3], hex(red));
    std::vector<std::string> styles;
    for (const auto &r : records)
        if (r.first == "0293" || r.first == "0892")
            styles.push_back(r.first + " " + r.second);
    EXPECT_EQ(styles, (std::vector<std::string>{"0293 " + hex(builtIn), "0892 " + hex(extension),
                                                "0293 " + hex(user), "0892 " + hex(extension)}));
    // XF 21: indent 3 and shrink to fit (0x10).
    std::vector<std::string> xfs = bodiesOf(records, "00e0");
    ASSERT_EQ(xfs.size(), 22u);
    EXPECT_EQ(xfs[21].substr(8 * 2, 2), "13");
}

// A font's bold bit follows its weight whatever the source's bit said:
// readers that go by the bit (xlrd among them) read a heavy font as bold
// and a light one as plain.
TEST_F(XlsWriterTest, AFontsBoldBitFollowsItsWeight)
{
    using namespace biff;
    auto font = [](uint16_t options, uint16_t weight, const std::string &name) {
        return u16(200) + u16(options) + u16(0x7FFF) + u16(weight) + u16(0) + std::string(1, '\0') +
               std::string(1, '\0') + std::string(1, '\0') + std::string(1, '\0') +
               std::string(1, char(name.size())) + std::string(1, '\0') + name;
    };
    // Heavy without the bit, light with it, bold italic with both.
    const std::string globals = rec(0x0031, font(0x0000, 700, "Heavy")) +
                                rec(0x0031, font(0x0001, 400, "Light")) +
                                rec(0x0031, font(0x0003, 800, "Both"));
    std::string source = path("bold.xls"), saved = path("bold-saved.xls");
    TestFiles::writeAll(source, compound(book8(globals, {number(0, 0, 1)})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records, -1));
    std::vector<std::string> fonts = bodiesOf(records, "0031");
    ASSERT_EQ(fonts.size(), 4u);
    EXPECT_EQ(fonts[1].substr(4, 4), "0100");
    EXPECT_EQ(fonts[2].substr(4, 4), "0000");
    EXPECT_EQ(fonts[3].substr(4, 4), "0300");
    std::string command = "/usr/bin/python3 -c \"import sys, xlrd; "
                          "b = xlrd.open_workbook(sys.argv[1], formatting_info=True); "
                          "sys.exit([(f.name, f.bold, f.italic) for f in b.font_list[1:]] != "
                          "[('Heavy', 1, 0), ('Light', 0, 0), ('Both', 1, 1)])\" " +
                          saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// The globals of a source without a PALETTE get the model's palette at
// its place in the record order (before the sheet list), the locale's
// date formats 14 and 22 are left out while a user format stays, and a
// storage of the source (an embedded object's) comes back with its class
// id and contents, while the workbook stream is written anew.
TEST_F(XlsWriterTest, GlobalsTakeTheModelsRecordsInOrderAndOtherStoragesAreCopied)
{
    using namespace biff;
    auto format = [](uint16_t index, const std::string &text) {
        return rec(0x041E, u16(index) + u16(uint32_t(text.size())) + std::string(1, '\0') + text);
    };
    const std::string workbook = book8(
        format(14, "d/m/yy") + format(22, "d/m/yy h:mm") + format(164, "0.0%"), {number(0, 0, 1)});
    const uint8_t clsid[16] = {0x21, 0x43, 0x65, 0x87, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string payload(3000, 'p');
    std::string source = path("storages.xls"), saved = path("storages-saved.xls");
    run([&] {
        Url *url = newFileUrl(source);
        OleHandle *out = nullptr;
        ASSERT_EQ(OleWriter_create(ctx(), url, &out, 0), 0);
        Url_free(url);
        auto addStream = [&](uint32_t parent, const char16_t *name, const std::string &bytes) {
            uint32_t id = 0;
            OleStream *s = nullptr;
            ASSERT_EQ(OleWriter_addStream(out, parent, name, &id), 0);
            ASSERT_EQ(Ole_streamOpen(out, &s, id), 0);
            EXPECT_EQ(OleWriter_streamWrite(s, bytes.data(), uint32_t(bytes.size())), 0);
            Ole_streamClose(&s);
        };
        addStream(0, u"Workbook", workbook);
        uint32_t store = 0;
        ASSERT_EQ(OleWriter_addStorage(out, 0, u"MBD0001", clsid, &store), 0);
        addStream(store, u"Contents", payload);
        ASSERT_EQ(OleWriter_flush(out), 0);
        ASSERT_EQ(OleWriter_close(&out), 0);
    });
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records, -1));
    std::vector<std::string> formats = bodiesOf(records, "041e");
    EXPECT_NE(std::find(formats.begin(), formats.end(),
                        hex(u16(164) + u16(4) + std::string(1, '\0') + "0.0%")),
              formats.end());
    for (const std::string &f : formats) {
        EXPECT_NE(f.substr(0, 4), "0e00");      // slot 14
        EXPECT_NE(f.substr(0, 4), "1600");      // slot 22
        EXPECT_NE(f.substr(4, 4), "0000") << f; // no empty code
    }
    ASSERT_EQ(bodiesOf(records, "0092").size(), 1u);
    auto palette = std::find_if(records.begin(), records.end(),
                                [](const auto &r) { return r.first == "0092"; });
    ASSERT_NE(palette + 1, records.end());
    EXPECT_EQ((palette + 1)->first, "0085");
    EXPECT_EQ(palette->second.size(), 2u * (2 + 56 * 4));
    // The storage, its class id and its stream as they were; the saved
    // workbook stream differs from the source's (it gained the palette).
    std::string command =
        "/usr/bin/python3 -c \"import sys, olefile; o = olefile.OleFileIO(sys.argv[1]); "
        "sys.exit(o.getclsid('MBD0001') != '87654321-0201-0403-0506-0708090A0B0C' or "
        "o.openstream('MBD0001/Contents').read() != b'p' * 3000 or "
        "len(o.openstream('Workbook').read()) == int(sys.argv[2]))\" " +
        saved + " " + std::to_string(workbook.size());
    EXPECT_EQ(system(command.c_str()), 0);
}

// A workbook stream spelt in capitals ("BOOK") is the one the workbook was
// read from: the save writes "Workbook" in its place instead of keeping a
// stale copy beside it (which other readers open first), and copies the
// other streams.
TEST_F(XlsWriterTest, AWorkbookStreamOfAnyCaseIsReplacedNotCopied)
{
    using namespace biff;
    std::string source = path("capitals.xls"), saved = path("capitals-saved.xls");
    for (const char16_t *name : {u"BOOK", u"WORKBOOK", u"workbook"}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        TestFiles::writeAll(source, Cfb_build({{name, book8("", {number(0, 0, 7)})},
                                               {u"Extra", std::string(600, 'x')}}));
        loadAndSave(source, saved);
        std::string command =
            "/usr/bin/python3 -c \"import sys, olefile; o = olefile.OleFileIO(sys.argv[1]); "
            "sys.exit(sorted(o.listdir()) != [['Extra'], ['Workbook']] or "
            "o.openstream('Extra').read() != b'x' * 600)\" " +
            saved;
        EXPECT_EQ(system(command.c_str()), 0);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(load(saved, &doc), 0);
            EXPECT_EQ(cellsOf(doc), (std::vector<std::string>{"0 0 0 7"}));
            Edr_Doc_release(doc);
        });
    }
}

// A workbook whose file is gone by the time it is saved has no source to
// copy from: it is written from the model alone, the globals in their
// fixed order and each sheet from the fixed list, and reads back with its
// cells.
TEST_F(XlsWriterTest, AWorkbookWhoseFileIsGoneIsWrittenFromTheModel)
{
    using namespace biff;
    std::string source = path("gone.xls"), saved = path("gone-saved.xls");
    const std::string normal = u16(0x8000) + std::string(1, '\0') + std::string(1, '\xFF');
    TestFiles::writeAll(
        source, compound(book8(rec(0x0293, normal), {number(0, 0, 1.5) + number(1, 2, 7)})));
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        ASSERT_EQ(unlink(source.c_str()), 0);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
    });
    auto typesOf = [](const std::vector<std::pair<std::string, std::string>> &records) {
        std::vector<std::string> types;
        for (const auto &r : records)
            if (types.empty() || types.back() != r.first)
                types.push_back(r.first);
        return types;
    };
    std::vector<std::pair<std::string, std::string>> globals, sheet;
    ASSERT_TRUE(sheetRecords(saved, &globals, -1));
    ASSERT_TRUE(sheetRecords(saved, &sheet, 0));
    // BOF, WINDOW1, FONT, FORMAT, XF, STYLE, PALETTE, BOUNDSHEET, SST/EXTSST
    // (none: no strings), EOF.
    EXPECT_EQ(typesOf(globals), (std::vector<std::string>{"0809", "003d", "0031", "041e", "00e0",
                                                          "0293", "0092", "0085", "000a"}));
    EXPECT_EQ(bodiesOf(globals, "0293"), std::vector<std::string>{hex(normal)});
    EXPECT_EQ(bodiesOf(globals, "003d"),
              std::vector<std::string>{hex(u16(0) + u16(0) + u16(14400) + u16(10080) + u16(0x38) +
                                           u16(0) + u16(0) + u16(1) + u16(500))});
    // BOF, INDEX, DEFAULTROWHEIGHT, DEFCOLWIDTH, DIMENSIONS, the rows and
    // cells with their DBCELL, WINDOW2 (the selected sheet), EOF.
    EXPECT_EQ(typesOf(sheet),
              (std::vector<std::string>{"0809", "020b", "0225", "0055", "0200", "0208", "0203",
                                        "027e", "00d7", "023e", "000a"}));
    ASSERT_EQ(bodiesOf(sheet, "023e").size(), 1u);
    EXPECT_EQ(bodiesOf(sheet, "023e")[0].substr(0, 4), "3602");
    std::string command = "/usr/bin/python3 -c \"import sys, xlrd; s = "
                          "xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
                          "sys.exit((s.cell_value(0, 0), s.cell_value(1, 2)) != (1.5, 7.0))\" " +
                          saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// Hidden rows stay hidden with their heights, a row flagged as of the
// default height keeps its height word, a row of an outline level keeps
// its level, and a hidden column keeps its width: the saved file reads
// back to the same sheet.
TEST_F(XlsWriterTest, HiddenRowsAndColumnsAndFlaggedHeightsSurviveASave)
{
    using namespace biff;
    auto row = [](uint16_t r, uint16_t height, uint16_t options) {
        return u16(r) + u16(0) + u16(1) + u16(height) + u16(0) + u16(0) + u16(options) + u16(15);
    };
    const std::string hidden = row(1, 500, 0x0160), flagged = row(2, 0x811D, 0x0100),
                      outlined = row(3, 255, 0x0101);
    const std::string column = u16(1) + u16(1) + u16(3000) + u16(15) + u16(0x0001) + u16(0);
    const std::string sheet = rec(0x0225, u16(0) + u16(400)) + rec(0x007D, column) +
                              rec(0x0208, hidden) + rec(0x0208, flagged) + rec(0x0208, outlined) +
                              number(0, 0, 1) + number(1, 0, 2) + number(2, 0, 3) +
                              number(3, 0, 4) + number(3, 1, 5);
    std::string source = path("hidden.xls"), saved = path("hidden-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    std::vector<std::string> rows = bodiesOf(records, "0208");
    ASSERT_EQ(rows.size(), 4u);
    // Row 0, of the default height, is written plain; the others with the
    // height word and options the source gave them.
    const struct {
        uint16_t height, options;
    } expected[] = {{400, 0x0100}, {500, 0x0160}, {0x811D, 0x0100}, {255, 0x0101}};
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].substr(0, 4), hex(u16(uint16_t(i))));
        EXPECT_EQ(rows[i].substr(6 * 2, 4), hex(u16(expected[i].height)));
        EXPECT_EQ(rows[i].substr(12 * 2, 4), hex(u16(expected[i].options)));
    }
    EXPECT_EQ(bodiesOf(records, "007d"), std::vector<std::string>{hex(column)});
    // xlrd reads the hidden row and column and the flagged height back.
    std::string command =
        "/usr/bin/python3 -c \"import sys, xlrd; "
        "s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0); "
        "r = s.rowinfo_map; c = s.colinfo_map; "
        "sys.exit(not (r[1].hidden and r[1].height == 500 and r[2].height == 285 "
        "and r[3].outline_level == 1 and c[1].hidden and c[1].width == 3000))\" " +
        saved;
    EXPECT_EQ(system(command.c_str()), 0);
}

// Column records keep the format and options (hidden, outline level) the
// source gave them, and the columns past the last one the sheet shows keep
// the source's widths rather than taking the last shown column's.
TEST_F(XlsWriterTest, ColumnRecordsKeepTheirOptionsAndTheColumnsPastTheSheet)
{
    using namespace biff;
    auto colinfo = [](uint16_t first, uint16_t last, uint16_t width, uint16_t xf,
                      uint16_t options) {
        return u16(first) + u16(last) + u16(width) + u16(xf) + u16(options) + u16(0);
    };
    const std::string hidden = colinfo(1, 1, 3000, 16, 0x0001);
    const std::string outlined = colinfo(2, 2, 4000, 15, 0x0100);
    const std::string past = colinfo(40, 45, 5000, 17, 0x0002);
    const std::string sheet = rec(0x0055, u16(8)) + rec(0x007D, hidden) + rec(0x007D, outlined) +
                              rec(0x007D, past) + number(0, 0, 1) + number(0, 3, 2);
    std::string source = path("columns.xls"), saved = path("columns-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    EXPECT_EQ(bodiesOf(records, "007d"),
              (std::vector<std::string>{hex(hidden), hex(outlined), hex(past)}));
}

// Columns of the sheet's standard width, which the reader gives every
// column without a record of its own, get no column record: the standard
// width is copied, and the saved sheet shows them as the source did.
TEST_F(XlsWriterTest, ColumnsOfTheStandardWidthGetNoRecords)
{
    using namespace biff;
    const std::string narrow = u16(1) + u16(1) + u16(1000) + u16(15) + u16(0) + u16(0);
    const std::string sheet = rec(0x0055, u16(8)) + rec(0x0099, u16(2962)) + rec(0x007D, narrow) +
                              number(0, 0, 1) + number(0, 3, 2);
    std::string source = path("standard.xls"), saved = path("standard-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    EXPECT_EQ(bodiesOf(records, "007d"), std::vector<std::string>{hex(narrow)});
    EXPECT_EQ(bodiesOf(records, "0099"), std::vector<std::string>{hex(u16(2962))});
    EXPECT_EQ(bodiesOf(records, "0055"), std::vector<std::string>{hex(u16(8))});
}

// Objects of the older kind outside any drawing (a line, a rectangle) are
// copied as they were; an object of the current kind, which needs its
// drawing, is not.
TEST_F(XlsWriterTest, OlderObjectsOutsideADrawingAreCopied)
{
    using namespace biff;
    auto object = [](uint16_t type, uint16_t id) {
        return u32(1) + u16(type) + u16(id) + u16(0) + std::string(32, '\x01');
    };
    const std::string line = object(1, 1), box = object(2, 2);
    const std::string current =
        u16(0x0015) + u16(0x0012) + u16(1) + u16(3) + u16(0) + std::string(12, '\0') + u32(0);
    const std::string sheet =
        number(0, 0, 1) + rec(0x005D, line) + rec(0x005D, box) + rec(0x005D, current);
    std::string source = path("objects.xls"), saved = path("objects-saved.xls");
    TestFiles::writeAll(source, compound(book8("", {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    EXPECT_EQ(bodiesOf(records, "005d"), (std::vector<std::string>{hex(line), hex(box)}));
}

namespace {

// The lines xls_rows_blanks.py prints of a workbook (with "office", of
// LibreOffice's copy of it); empty on failure, {"skip"} when LibreOffice is
// missing.
std::vector<std::string> rowsAndBlanks(const std::string &file, bool office)
{
    std::string command = "/usr/bin/python3 " + std::string(VEXLAN_FIXTURES) +
                          "/../spreadsheet/xls_rows_blanks.py " + file + (office ? " office" : "");
    std::vector<std::string> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string l(line);
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        out.push_back(l);
    }
    int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return {"skip"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out.clear();
    return out;
}

} // namespace

// Rows hidden by default stay so (the default-row record keeps its option
// flags), hidden rows without cells, past the last cell too, keep their
// records, and empty cells that carry only a format (BLANK and MULBLANK),
// those past the cells the sheet holds too, are saved as empty cells of
// that format: xlrd and LibreOffice read the saved file as they read the
// source. Empty cells next to each other go in one MULBLANK.
TEST_F(XlsWriterTest, HiddenRowsAndStyledEmptyCellsSurviveASave)
{
    using namespace biff;
    // XF 21 filled yellow (palette 13), XF 22 filled white (palette 9).
    auto filled = [](uint16_t colour) {
        return rec(0x00E0, u16(0) + u16(0) + u16(1) + std::string(3, '\0') +
                               std::string(1, '\xFC') + u32(0) + u32(1u << 26) +
                               u16(uint16_t(colour | 64 << 7)));
    };
    auto row = [](uint16_t r, uint16_t height, uint16_t options) {
        return rec(0x0208, u16(r) + u16(0) + u16(4) + u16(height) + u16(0) + u16(0) + u16(options) +
                               u16(15));
    };
    const std::string defaults = rec(0x0225, u16(0x0002) + u16(255));
    const std::string mulblank =
        rec(0x00BE, u16(2) + u16(0) + u16(22) + u16(22) + u16(21) + u16(2));
    const std::string sheet =
        defaults + row(0, 255, 0x0140) + row(1, 255, 0x0140) + row(2, 255, 0x0140) +
        row(3, 255, 0x0160) + row(5, 255, 0x0140) + row(7, 255, 0x0140) + row(40, 300, 0x0160) +
        number(0, 0, 1) + rec(0x0201, cell(1, 1, 21)) + mulblank + number(5, 0, 2) +
        rec(0x0201, cell(7, 3, 22)) + rec(0x0201, cell(0, 7, 16)) + rec(0x0201, cell(0, 40, 16)) +
        rec(0x00BE, u16(45) + u16(38) + u16(16) + u16(16) + u16(39));
    std::string source = path("rowsblanks.xls"), saved = path("rowsblanks-saved.xls");
    TestFiles::writeAll(source, compound(book8(filled(13) + filled(9), {sheet})));
    loadAndSave(source, saved);
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    std::vector<std::string> defaultRow = bodiesOf(records, "0225");
    ASSERT_EQ(defaultRow.size(), 1u);
    EXPECT_EQ(defaultRow[0].substr(0, 4), "0200");
    EXPECT_EQ(bodiesOf(records, "00be"),
              (std::vector<std::string>{hex(u16(2) + u16(0) + u16(22) + u16(22) + u16(21) + u16(2)),
                                        hex(u16(45) + u16(38) + u16(16) + u16(16) + u16(39))}));
    const std::vector<std::string> expected = {
        "default-hidden 1", "hidden 3",         "hidden 40",        "blank 0 7 -",
        "blank 0 40 -",     "blank 1 1 ffff00", "blank 2 0 ffffff", "blank 2 1 ffffff",
        "blank 2 2 ffff00", "blank 7 3 ffffff", "blank 45 38 -",    "blank 45 39 -",
    };
    EXPECT_EQ(rowsAndBlanks(source, false), expected);
    EXPECT_EQ(rowsAndBlanks(saved, false), expected);
    std::vector<std::string> office = rowsAndBlanks(saved, true);
    if (office != std::vector<std::string>{"skip"}) {
        // LibreOffice writes no rows hidden by default (it hides them one
        // by one) and no empty cell that looks like its column: the
        // filled cells and the named hidden rows are compared.
        auto shown = [](std::vector<std::string> lines) {
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const std::string &l) {
                                           return l.rfind("default", 0) == 0 ||
                                                  (l.rfind("hidden", 0) == 0 && l != "hidden 3" &&
                                                   l != "hidden 40") ||
                                                  l.back() == '-';
                                       }),
                        lines.end());
            return lines;
        };
        EXPECT_EQ(shown(office), shown(expected));
    }
}

// Rows of a height of their own past the last cell that shows something
// (rows of plain empty cells, rows without cells) keep their heights: one
// inside the least grid the sheet shows (30 rows), one inside the grid a
// shape anchored further down makes, one past both, each with its mark
// as set by hand. The row of the cell keeps the default height.
TEST_F(XlsWriterTest, RowHeightsPastTheShownCellsSurviveASave)
{
    using namespace biff;
    auto row = [](uint16_t r, uint16_t height) {
        return rec(0x0208, u16(r) + u16(0) + u16(1) + u16(height) + u16(0) + u16(0) + u16(0x0140) +
                               u16(15));
    };
    // OfficeArt records: header (version and instance, type, length), body.
    auto art = [](uint16_t type, const std::string &body, uint16_t verInst) {
        return u16(verInst) + u16(type) + u32(uint32_t(body.size())) + body;
    };
    std::string opt = art(0xF00B, u16(191) + u32(0x00080008), 0x0013);
    std::string group = rec(
        0x00EB,
        art(0xF000, art(0xF006, u32(1026) + u32(2) + u32(2) + u32(1) + u32(1) + u32(2), 0) + opt,
            0x000F));
    // A rectangle anchored over rows 40 to 44 of the sheet's first columns.
    std::string anchor =
        art(0xF010,
            u16(0) + u16(0) + u16(0) + u16(40) + u16(0) + u16(2) + u16(0) + u16(44) + u16(0), 0);
    std::string patriarch =
        art(0xF004,
            art(0xF009, std::string(16, '\0'), 0x0001) + art(0xF00A, u32(1024) + u32(5), 0x0002),
            0x000F);
    std::string shape = art(
        0xF004, art(0xF00A, u32(1025) + u32(0xA00), 0x0012) + anchor + art(0xF011, "", 0), 0x000F);
    std::string drawing = art(
        0xF002, art(0xF008, u32(2) + u32(1025), 0x0010) + art(0xF003, patriarch + shape, 0x000F),
        0x000F);
    std::string object = rec(0x005D, u16(0x15) + u16(0x12) + u16(1) + u16(1) + u16(0x6011) +
                                         std::string(12, '\0') + u16(0) + u16(0));
    const std::string sheet = row(2, 450) + row(35, 400) + row(60, 600) + number(0, 0, 1) +
                              rec(0x0201, cell(35, 0, 15)) + rec(0x0201, cell(60, 0, 15)) +
                              rec(0x00EC, drawing) + object;
    std::string source = path("ownheights.xls"), saved = path("ownheights-saved.xls");
    TestFiles::writeAll(source, compound(book8(group, {sheet})));
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(load(source, &doc), 0);
        std::vector<SheetGrid *> g = grids(doc);
        ASSERT_EQ(g.size(), 1u);
        // The shape reaches past row 35: the grid holds it.
        EXPECT_GT(g[0]->metrics->rowCount, 36u);
        ASSERT_EQ(save(doc, saved), 0);
        Edr_Doc_release(doc);
    });
    std::vector<std::pair<std::string, std::string>> records;
    ASSERT_TRUE(sheetRecords(saved, &records));
    struct Expected {
        uint16_t row, height, options;
    } expected[] = {{0, 255, 0x0100}, {2, 450, 0x0140}, {35, 400, 0x0140}, {60, 600, 0x0140}};
    std::vector<std::string> rows = bodiesOf(records, "0208");
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(expected[i].row);
        EXPECT_EQ(rows[i].substr(0, 4), hex(u16(expected[i].row)));
        EXPECT_EQ(rows[i].substr(6 * 2, 4), hex(u16(expected[i].height)));
        EXPECT_EQ(rows[i].substr(12 * 2, 4), hex(u16(expected[i].options)));
    }
}
