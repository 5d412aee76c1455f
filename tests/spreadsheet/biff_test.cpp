// The workbook loader over small BIFF streams built in the test: records,
// strings across CONTINUE records, cells, formulas and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/reader/biff.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/formularec.h"
#include "spreadsheet/sheetedit.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetspan.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/support/heap_fixture.h"

using namespace biff;

namespace {

class Biff : public LeakCheckedContextTest<(8u << 20)> {
  protected:
    ExcelLoad load{};
    OleHandle *ole = nullptr;
    VfsHandle *vfs = nullptr;

    // Loads a compound file; the load stays for the checks.
    int open(const std::string &file)
    {
        uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
        memcpy(copy, file.data(), file.size());
        uint32_t accepted = 0;
        EXPECT_EQ(Vfs_openMemory(ctx, copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable, &vfs,
                                 &accepted),
                  0);
        EXPECT_EQ(DocType_openOleStream(vfs, &ole), 0);
        load.context = ctx;
        return Excel_readWorkbookStream(&load, ole);
    }

    int openBook(const std::string &globals, const std::vector<std::string> &sheets,
                 uint16_t version = 0x0600, const std::vector<uint16_t> &types = {})
    {
        return open(compound(book8(globals, sheets, version, types)));
    }

    void TearDown() override
    {
        Excel_loadFree(&load);
        Ole_close(&ole);
        Vfs_close(vfs);
        LeakCheckedContextTest::TearDown();
    }

    ExcelLoadSheet *sheet(uint32_t index = 0)
    {
        ExcelSheetEntry *e = load.sheets;
        for (uint32_t i = 0; e && i < index; i++)
            e = e->next;
        return e ? e->sheet : nullptr;
    }

    const ExcelCellValue *at(uint32_t row, uint32_t col, uint32_t index = 0)
    {
        return Excel_loadCellAt(sheet(index), row, col);
    }

    std::string shown(const ExcelCellValue *v, const ExcelLoadSheet *in = nullptr)
    {
        char16_t *t = nullptr;
        EXPECT_EQ(Excel_cellDisplayText(&load, in, v, 2048, &t), 0);
        std::string out;
        for (const char16_t *p = t; p && *p; p++)
            out += char(*p);
        Mem_free(t);
        return out;
    }

    static std::string text(const ExcelCellValue *v)
    {
        std::string out;
        for (const char16_t *p = v ? v->value.text.text : nullptr; p && *p; p++)
            out += *p < 0x80 ? char(*p) : '?';
        return out;
    }
};

TEST_F(Biff, RkValuesDecode)
{
    struct Case {
        uint32_t rk;
        uint32_t kind;
        double value;
    } cases[] = {
        {102, Excel_valInteger, 25}, // integer, not divided
        {603, Excel_valNumber, 1.5}, // 150 / 100
        {2403, Excel_valInteger, 6}, // 600 / 100 stays an integer
        {uint32_t(-20) | 2, Excel_valInteger, -5},
        {0x3FF00000, Excel_valNumber, 1.0},  // the high word of a double
        {0x3FF00001, Excel_valNumber, 0.01}, // divided by 100
        {uint32_t((-150) * 4) | 3, Excel_valNumber, -1.5},
    };
    for (const Case &c : cases) {
        ExcelCellValue v{};
        Excel_decodeRk(c.rk, &v);
        EXPECT_EQ(v.kind, c.kind) << c.rk;
        double got = v.kind == Excel_valInteger ? v.value.integer : v.value.number;
        EXPECT_DOUBLE_EQ(got, c.value) << c.rk;
    }
}

TEST_F(Biff, BofVersions)
{
    struct Case {
        uint16_t version;
        int rc;
    } cases[] = {{0x0500, 0}, {0x0600, 0}, {0x0680, 12556}, {0x0400, 12550}, {0x0200, 12550}};
    for (const Case &c : cases) {
        std::string body = u16(c.version) + u16(5);
        ExcelBof b;
        EXPECT_EQ(Excel_parseBof(reinterpret_cast<const uint8_t *>(body.data()), body.size(), &b),
                  c.rc);
    }
    ExcelBof b;
    EXPECT_EQ(Excel_parseBof(reinterpret_cast<const uint8_t *>("\x00\x06"), 2, &b), 12544);
}

// Every XF of the workbook gets its font and number format when the sheets
// are read, however many sheets there are (each resolves only the XFs not
// yet resolved); an XF naming a font that does not exist fails the load.
TEST_F(Biff, XfReferencesResolvedAcrossSheets)
{
    std::string format = rec(0x041E, u16(200) + u16(3) + std::string(1, '\0') + "0.0");
    std::string ownXf = rec(0x00E0, u16(0) + u16(200) + std::string(16, '\0'));
    std::vector<std::string> sheets;
    for (int i = 0; i < 5; i++)
        sheets.push_back(number(0, 0, i + 0.25, 21));
    ASSERT_EQ(openBook(format + ownXf, sheets), 0);
    const ExcelWorkbook *wb = load.workbook;
    ASSERT_EQ(wb->xfCount, 22u);
    for (uint32_t i = 0; i < wb->xfCount; i++)
        EXPECT_EQ(wb->xfs[i].font, load.fonts[0]) << i;
    ASSERT_NE(wb->xfs[21].format, nullptr);
    EXPECT_EQ(Ustr_cmpCstr(wb->xfs[21].format, "0.0"), 0);
    EXPECT_EQ(shown(at(0, 0, 4)), "4.3");
    Excel_loadFree(&load);
    load = ExcelLoad{};
    Ole_close(&ole);
    Vfs_close(vfs);
    vfs = nullptr;

    std::string badXf = rec(0x00E0, u16(9) + u16(0) + std::string(16, '\0'));
    EXPECT_EQ(openBook(badXf, sheets), Res_excelNoFont);
}

TEST_F(Biff, RefusedWorkbooks)
{
    // Each file fails with its code and frees what it read.
    struct Case {
        const char *what;
        std::string file;
        int rc;
    } cases[] = {
        {"no stream", Cfb_build({{u"Other", bof(0x0600, 5) + eof()}}), 12545},
        {"filepass",
         compound(book8(rec(0x002F, u16(1) + std::string(52, '\0')), {number(0, 0, 1)})), 12552},
        {"bof 0x0680", compound(bof(0x0680, 5) + eof()), 12556},
        {"not a bof", compound(eof()), 12544},
        {"globals of type 0x10", compound(bof(0x0600, 0x10) + eof()), 12544},
        {"biff5 drawing group", compound(book8(rec(0x00EB, std::string(8, '\0')), {}, 0x0500)), 17},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open(c.file), c.rc) << c.what;
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

TEST_F(Biff, BookStreamLoads)
{
    std::string stream = book8("", {number(1, 2, 4.25)}, 0x0500);
    ASSERT_EQ(open(compound(stream, u"Book")), 0);
    EXPECT_EQ(load.version, 0x0500u);
    const ExcelCellValue *v = at(1, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, Excel_valNumber);
    EXPECT_DOUBLE_EQ(v->value.number, 4.25);
    EXPECT_EQ(shown(v), "4.25");
}

// A second EXTERNSHEET table replaces the first: references index the last
// one read, never an entry appended behind the earlier table.
TEST_F(Biff, ALaterExternSheetTableReplacesTheEarlierOne)
{
    std::string first = rec(0x0017, u16(2) + u16(0) + u16(1) + u16(1) + u16(0) + u16(2) + u16(2));
    std::string second = rec(0x0017, u16(1) + u16(3) + u16(4) + u16(5));
    ASSERT_EQ(openBook(first + second, {number(0, 0, 1)}), 0);
    ASSERT_NE(load.workbook, nullptr);
    ASSERT_EQ(load.workbook->externSheetCount, 1u);
    EXPECT_EQ(load.workbook->externSheets[0].book, 3);
    EXPECT_EQ(load.workbook->externSheets[0].first, 4);
    EXPECT_EQ(load.workbook->externSheets[0].last, 5);
}

// A globals BOF whose version word is of neither kind (0x0580, written by
// some tools) is read by its stream's kind: BIFF5 in "Book", BIFF8 in
// "Workbook"; the sheets take the globals' version whatever their own.
TEST_F(Biff, AnOddVersionWordIsReadByTheStreamsKind)
{
    struct Case {
        const char16_t *stream;
        uint16_t bookVersion, sheetVersion;
        uint32_t read;
    } cases[] = {
        {u"Book", 0x0580, 0x0580, 0x0500},
        {u"Book", 0x0580, 0x0500, 0x0500},
        {u"Workbook", 0x0580, 0x0600, 0x0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bookVersion);
        std::string stream = book8("", {number(1, 2, 4.25)}, c.sheetVersion);
        stream.replace(4, 2, u16(c.bookVersion));
        ASSERT_EQ(open(compound(stream, c.stream)), 0);
        EXPECT_EQ(load.version, c.read);
        const ExcelCellValue *v = at(1, 2);
        ASSERT_NE(v, nullptr);
        EXPECT_DOUBLE_EQ(v->value.number, 4.25);
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

// The empty slots of a widened row take their column's format: the first
// column record that names the column gives it, and column records read
// after rows were widened count for the rows widened after them.
TEST_F(Biff, WidenedRowsTakeTheirColumnsFormats)
{
    auto colinfo = [](uint16_t first, uint16_t last, uint16_t xf) {
        return rec(0x007D, u16(first) + u16(last) + u16(2560) + u16(xf) + u16(0) + u16(0));
    };
    const std::string sheetBody = colinfo(0, 3, 16) + colinfo(2, 5, 17) + number(0, 0, 1) +
                                  number(0, 5, 2) + colinfo(6, 7, 18) + number(1, 7, 3);
    ASSERT_EQ(openBook("", {sheetBody}), 0);
    const ExcelLoadSheet *s = sheet();
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->rowCount, 2u);
    struct Slot {
        uint32_t row, column, xf;
    } slots[] = {{0, 1, 16}, {0, 2, 16}, {0, 3, 16}, {0, 4, 17},
                 {1, 0, 16}, {1, 3, 16}, {1, 5, 17}, {1, 6, 18}};
    for (const Slot &slot : slots) {
        SCOPED_TRACE(std::to_string(slot.row) + ":" + std::to_string(slot.column));
        const ExcelRow *r = s->rows[slot.row];
        ASSERT_GT(r->slots, slot.column);
        EXPECT_EQ(r->cells[slot.column].kind, uint32_t(Excel_valFiller));
        EXPECT_EQ(r->cells[slot.column].xf, slot.xf);
    }
}

TEST_F(Biff, CellRecords)
{
    std::string sst = rec(0x00FC, u32(2) + u32(2) + str8("one") + str8("two"));
    std::string cells =
        rowRec(0, 6) + rowRec(1, 6) + number(0, 0, 2.5) + rk(0, 1, 102) +
        rec(0x00FD, cell(0, 2, 15) + u32(1)) +                     // "two"
        rec(0x00FD, cell(0, 3, 15) + u32(9)) +                     // beyond the table: blank
        rec(0x0205, cell(0, 4, 15) + std::string("\x01\x00", 2)) + // TRUE
        rec(0x0205, cell(0, 5, 15) + std::string("\x07\x01", 2)) + // #DIV/0!
        rec(0x00BD, u16(1) + u16(1) + u16(15) + u32(102) + u16(15) + u32(603) + u16(2)) +
        rec(0x00BE, u16(1) + u16(4) + u16(16) + u16(17) + u16(5)) +
        number(0, 0, 7.0); // replaces the first value
    ASSERT_EQ(openBook(sst, {cells}), 0);
    EXPECT_DOUBLE_EQ(at(0, 0)->value.number, 7.0);
    EXPECT_EQ(at(0, 1)->kind, Excel_valInteger);
    EXPECT_EQ(at(0, 1)->value.integer, 25);
    EXPECT_EQ(at(0, 2)->kind, Excel_valString);
    EXPECT_EQ(text(at(0, 2)), "two");
    EXPECT_EQ(at(0, 3)->kind, Excel_valBlank);
    EXPECT_EQ(at(0, 4)->kind, Excel_valBoolean);
    EXPECT_EQ(shown(at(0, 4)), "TRUE");
    EXPECT_EQ(at(0, 5)->kind, Excel_valError);
    EXPECT_EQ(shown(at(0, 5)), "#DIV/0!");
    EXPECT_EQ(at(1, 1)->value.integer, 25);
    EXPECT_DOUBLE_EQ(at(1, 2)->value.number, 1.5);
    EXPECT_EQ(at(1, 3)->kind, Excel_valFiller);
    EXPECT_EQ(at(1, 4)->kind, Excel_valBlank);
    EXPECT_EQ(at(1, 4)->xf, 16);
    EXPECT_EQ(at(1, 5)->xf, 17);
}

TEST_F(Biff, ZerosShowAsTheSheetsWindowSaysWhateverTheirRecord)
{
    // A zero stored as NUMBER (a double) and as RK (an integer) in a sheet
    // that shows zero values (WINDOW2 bit 4) and in one that hides them.
    const uint16_t options[2] = {0x06B6, 0x06A6};
    std::vector<std::string> sheets;
    for (uint16_t o : options)
        sheets.push_back(rowRec(0, 2) + number(0, 0, 0.0) + rk(0, 1, 2) +
                         rec(0x023E, u16(o) + u16(0) + u16(0) + u32(64)));
    ASSERT_EQ(openBook("", sheets), 0);
    for (uint32_t i = 0; i < 2; i++) {
        ASSERT_EQ(at(0, 0, i)->kind, Excel_valNumber);
        ASSERT_EQ(at(0, 1, i)->kind, Excel_valInteger);
        const char *want = (options[i] & 0x0010) ? "0" : " ";
        EXPECT_EQ(shown(at(0, 0, i), sheet(i)), want) << std::hex << options[i];
        EXPECT_EQ(shown(at(0, 1, i), sheet(i)), want) << std::hex << options[i];
    }
}

// A WINDOW2 body sets the fields it holds whole; a shorter one leaves the
// rest as they were.
TEST_F(Biff, Window2BodiesSetTheFieldsTheyHold)
{
    const std::string full = u16(0x06B6) + u16(7) + u16(3) + u32(64);
    struct Case {
        uint32_t length;
        uint16_t options, top, left;
        uint32_t colour;
    } cases[] = {
        {0, 1, 2, 3, 4},      {1, 1, 2, 3, 4},      {2, 0x06B6, 2, 3, 4},
        {5, 0x06B6, 2, 3, 4}, {6, 0x06B6, 7, 3, 4}, {10, 0x06B6, 7, 3, 64},
    };
    for (const Case &c : cases) {
        ExcelLoadSheet *sheet = Excel_loadSheetCreate();
        ASSERT_NE(sheet, nullptr);
        sheet->window2Options = 1;
        sheet->topRow = 2;
        sheet->leftColumn = 3;
        sheet->gridColour = 4;
        EXPECT_EQ(
            Excel_parseWindow2(reinterpret_cast<const uint8_t *>(full.data()), c.length, sheet), 0);
        EXPECT_EQ(sheet->window2Options, c.options) << c.length;
        EXPECT_EQ(sheet->topRow, c.top) << c.length;
        EXPECT_EQ(sheet->leftColumn, c.left) << c.length;
        EXPECT_EQ(sheet->gridColour, c.colour) << c.length;
        Excel_sheetDataFree(sheet);
    }
    EXPECT_EQ(Excel_parseWindow2(nullptr, 0, nullptr), Res_missingArgument);
}

TEST_F(Biff, ShortMultipleRecordsAreRefused)
{
    // The last column (5) asks for five entries where the body has two,
    // and a MULBLANK's last column 200 for 200: both records are refused,
    // the cells around them load.
    std::string mulrk =
        rec(0x00BD, u16(0) + u16(1) + u16(15) + u32(102) + u16(15) + u32(102) + u16(5));
    std::string mulblank = rec(0x00BE, u16(1) + u16(0) + u16(15) + u16(200));
    std::string reversed = rec(0x00BE, u16(1) + u16(3) + u16(15) + u16(2));
    ASSERT_EQ(openBook("", {rowRec(0, 3) + rowRec(1, 3) + number(0, 0, 1) + mulrk + mulblank +
                            reversed + number(1, 0, 2)}),
              0);
    EXPECT_DOUBLE_EQ(at(0, 0)->value.number, 1.0);
    EXPECT_EQ(at(0, 1), nullptr);
    EXPECT_DOUBLE_EQ(at(1, 0)->value.number, 2.0);
    EXPECT_EQ(sheet()->extent[3], 1);
}

TEST_F(Biff, StrayCellsAndDefaultFormatRows)
{
    // A cell before its ROW record, and a row whose XF 20 fills columns
    // 0 to 9 with formatted blanks.
    std::string cells = number(3, 1, 1.0) + rowRec(2, 3, 0x0180, 20) + number(3, 0, 2.0);
    ASSERT_EQ(openBook("", {cells}), 0);
    ASSERT_NE(at(3, 1), nullptr);
    EXPECT_DOUBLE_EQ(at(3, 1)->value.number, 1.0);
    EXPECT_DOUBLE_EQ(at(3, 0)->value.number, 2.0);
    for (uint32_t c = 0; c < 10; c++) {
        ASSERT_NE(at(2, c), nullptr) << c;
        EXPECT_EQ(at(2, c)->kind, Excel_valBlank);
        EXPECT_EQ(at(2, c)->xf, 20);
    }
    ExcelLoadSheet *s = sheet();
    EXPECT_EQ(s->extent[1], 4);
    EXPECT_EQ(s->extent[3], 10);
    EXPECT_EQ(s->rowTableCount, 4u);
    EXPECT_EQ(s->colTableCount, 10u);
    EXPECT_EQ(s->colWidths[0], 8u << 8);
}

// Cells without ROW records, more of them than the first blocks of stray
// cells hold, rows falling and a cell written three times: each lands in
// its place, the last value of the cell written again winning.
TEST_F(Biff, StrayCellsLandInTheirRowsInTheOrderRead)
{
    std::string cells;
    for (int r = 39; r >= 0; r--)
        for (int c = 0; c < 10; c++)
            cells += number(uint16_t(r), uint16_t(c), r * 100.0 + c);
    cells += number(7, 3, -1.0) + number(7, 3, -2.0);
    ASSERT_EQ(openBook("", {cells}), 0);
    for (uint32_t r = 0; r < 40; r++)
        for (uint32_t c = 0; c < 10; c++) {
            const ExcelCellValue *v = at(r, c);
            ASSERT_NE(v, nullptr) << r << "," << c;
            EXPECT_DOUBLE_EQ(v->value.number, r == 7 && c == 3 ? -2.0 : r * 100.0 + c)
                << r << "," << c;
        }
    EXPECT_EQ(sheet()->rowCount, 40u);
    EXPECT_EQ(sheet()->strays, nullptr);
    EXPECT_EQ(sheet()->strayBlocks, nullptr);
    EXPECT_EQ(sheet()->extent[1], 40);
    EXPECT_EQ(sheet()->extent[3], 10);
}

// A row's format (option bit 0x0080) reaches its empty cells whatever else
// its options say: a height set by hand, hidden, collapsed or an outline
// level; a row without the bit gives its cells nothing.
TEST_F(Biff, ARowFormatReachesItsCellsWhateverItsOtherOptions)
{
    const struct {
        uint16_t options;
        bool formatted;
    } cases[] = {
        {0x0180, true}, {0x01C0, true},  {0x01A0, true},  {0x01D0, true},
        {0x0181, true}, {0x0100, false}, {0x0140, false}, {0x0120, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        ASSERT_EQ(openBook("", {number(0, 0, 1.0) + rowRec(2, 3, k.options, 20)}), 0);
        for (uint32_t c = 0; c < 10; c++) {
            const ExcelCellValue *v = at(2, c);
            if (k.formatted) {
                ASSERT_NE(v, nullptr) << c;
                EXPECT_EQ(v->kind, Excel_valBlank);
                EXPECT_EQ(v->xf, 20);
            } else {
                EXPECT_TRUE(v == nullptr || v->xf != 20) << c;
            }
        }
        Excel_loadFree(&load);
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
        load = ExcelLoad{};
    }
}

TEST_F(Biff, SharedStringsAcrossContinue)
{
    // "abcdef" breaks after "abc"; the rest comes as 16-bit characters
    // after a new flags byte. A second string follows whole.
    std::string first = u16(6) + std::string(1, '\0') + "abc";
    std::string cont = std::string(1, '\x01') + u16('d') + u16('e') + u16(0x20AC);
    std::string sst = rec(0x00FC, u32(2) + u32(2) + first) + rec(0x003C, cont + str8("xy"));
    std::string cells =
        rowRec(0, 2) + rec(0x00FD, cell(0, 0, 15) + u32(0)) + rec(0x00FD, cell(0, 1, 15) + u32(1));
    ASSERT_EQ(openBook(sst, {cells}), 0);
    ASSERT_EQ(load.workbook->sstCount, 2u);
    const char16_t *t = load.workbook->sst[0].text;
    EXPECT_EQ(std::u16string(t), u"abcde\u20AC");
    EXPECT_EQ(text(at(0, 1)), "xy");
}

TEST_F(Biff, SharedStringCountIsBoundedByTheRecord)
{
    // A unique count of 4 billion with room for two strings only.
    std::string sst = rec(0x00FC, u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + str8("a") + str8("b"));
    ASSERT_EQ(openBook(sst, {rowRec(0, 1) + rec(0x00FD, cell(0, 0, 15) + u32(1))}), 0);
    EXPECT_EQ(load.workbook->sstCount, 2u);
    EXPECT_EQ(text(at(0, 0)), "b");
}

TEST_F(Biff, RichStringRuns)
{
    // A BIFF8 string with rich-text runs and extended data.
    std::string s =
        u16(2) + std::string(1, '\x0C') + u16(1) + u32(3) + "hi" + u16(1) + u16(5) + "ext";
    ExcelBody body{};
    body.data = reinterpret_cast<uint8_t *>(s.data());
    body.size = uint32_t(s.size());
    ExcelSstEntry e;
    ASSERT_EQ(Excel_readRichString(&body, &e, 1), 0);
    EXPECT_EQ(std::u16string(e.text), u"hi");
    ASSERT_EQ(e.runCount, 1);
    EXPECT_EQ(e.runs[0].first, 1u);
    EXPECT_EQ(e.runs[0].font, 5);
    EXPECT_EQ(body.pos, s.size());
    Mem_free(e.text);
    Mem_free(e.runs);
    // Cut short inside the characters.
    std::string cut = u16(9) + std::string(1, '\0') + "abc";
    body.data = reinterpret_cast<uint8_t *>(cut.data());
    body.size = uint32_t(cut.size());
    body.pos = 0;
    EXPECT_EQ(Excel_readRichString(&body, &e, 1), 12544);
    EXPECT_EQ(e.text, nullptr);
}

TEST_F(Biff, Biff8RStringUsesTheBiff8Layout)
{
    std::string body = cell(0, 0, 15) + u16(2) + std::string(1, '\x01') + u16(0x3042) + u16('z') +
                       u16(2) + u16(0) + u16(1) + u16(1) + u16(2);
    ASSERT_EQ(openBook("", {rowRec(0, 1) + rec(0x00D6, body)}), 0);
    const ExcelCellValue *v = at(0, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->kind, Excel_valString);
    EXPECT_EQ(v->sst, -1);
    EXPECT_EQ(std::u16string(v->value.text.text), u"\u3042z");
    ASSERT_EQ(v->value.text.runCount, 2);
    EXPECT_EQ(v->value.text.runs[1].first, 1u);
    EXPECT_EQ(v->value.text.runs[1].font, 2);
}

TEST_F(Biff, Biff5RStringKeepsItsLayout)
{
    std::string body = cell(0, 0, 15) + u16(3) + "abc" + std::string(1, '\x01') + std::string{1, 6};
    ASSERT_EQ(openBook("", {rowRec(0, 1) + rec(0x00D6, body)}, 0x0500), 0);
    const ExcelCellValue *v = at(0, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text(v), "abc");
    ASSERT_EQ(v->value.text.runCount, 1);
    EXPECT_EQ(v->value.text.runs[0].font, 6);
}

TEST_F(Biff, PivotBlockIsSkipped)
{
    std::string cells = rowRec(0, 2) + rec(0x00B0, std::string(10, '\x01')) +
                        rec(0x00B1, std::string(4, '\0')) + rec(0x00C5, std::string(2, '\0')) +
                        number(0, 1, 3.0);
    ASSERT_EQ(openBook("", {cells}), 0);
    ASSERT_NE(at(0, 1), nullptr);
    EXPECT_DOUBLE_EQ(at(0, 1)->value.number, 3.0);
}

std::string formula(uint16_t row, uint16_t col, const std::string &result, uint16_t options,
                    const std::string &tokens)
{
    return rec(0x0006, cell(row, col, 15) + result + u16(options) + u32(0) +
                           u16(uint32_t(tokens.size())) + tokens);
}

std::string special(uint8_t type, uint8_t value)
{
    return std::string{char(type), 0, char(value), 0, 0, 0, char(0xFF), char(0xFF)};
}

TEST_F(Biff, FormulaCachedResults)
{
    std::string ref = std::string(1, '\x24') + u16(0) + u16(0xC000); // A1, relative
    std::string cells =
        rowRec(0, 6) + formula(0, 0, f64(1.0), 0, ref) + formula(0, 1, special(1, 1), 0, ref) +
        formula(0, 2, special(2, 0x07), 0, ref) + formula(0, 3, special(3, 0), 0, ref) +
        formula(0, 4, special(0, 0), 0, ref) + rec(0x0207, str8("done")) +
        formula(0, 5, special(0, 0), 0, ref) + rec(0x0207, str8(""));
    ASSERT_EQ(openBook("", {cells}), 0);
    EXPECT_EQ(at(0, 0)->kind, Excel_valNumber);
    EXPECT_DOUBLE_EQ(at(0, 0)->value.number, 1.0);
    EXPECT_EQ(at(0, 0)->formula, 1);
    EXPECT_EQ(at(0, 1)->kind, Excel_valBoolean);
    EXPECT_EQ(at(0, 1)->value.boolean, 1);
    EXPECT_EQ(shown(at(0, 2)), "#DIV/0!");
    EXPECT_EQ(at(0, 3)->kind, Excel_valBlank);
    EXPECT_EQ(text(at(0, 4)), "done");
    EXPECT_EQ(at(0, 5)->kind, Excel_valBlank);
    uint32_t count = 0;
    for (ExcelLoadFormula *f = sheet()->formulas; f; f = f->next)
        count++;
    EXPECT_EQ(count, 6u);
}

// A flagged cached result (0xFFFF in its top two bytes, a NaN as a number)
// of a type the format does not know is a damaged record: the load fails
// as for other damaged FORMULA records instead of showing a blank cell.
TEST_F(Biff, UnknownCachedResultTypesAreDamagedRecords)
{
    std::string ref = std::string(1, '\x24') + u16(0) + u16(0xC000);
    for (uint8_t type : {uint8_t(4), uint8_t(5), uint8_t(0x80), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(type));
        std::string cells = rowRec(0, 3) + number(0, 0, 1.0) +
                            formula(0, 1, special(type, 1), 0, ref) + number(0, 2, 2.0);
        EXPECT_EQ(openBook("", {cells}), 12544);
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

// A FORMULA record too short for its tokens keeps its cached result and
// loses only the formula, which the workbook notes; one without its option
// flags is malformed.
TEST_F(Biff, ShortFormulaRecordsKeepTheirResults)
{
    struct Case {
        const char *what;
        std::string tail; // after the cell and the cached result
        int rc;
    } cases[] = {
        {"no token length", u16(0) + u32(0), 0},
        {"options alone", u16(0), 0},
        {"cut inside the options", std::string(1, '\0'), 12544},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string cells = rowRec(0, 1) + rec(0x0006, cell(0, 0, 15) + f64(2.5) + c.tail);
        ASSERT_EQ(openBook("", {cells}), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(at(0, 0), nullptr);
            EXPECT_EQ(at(0, 0)->kind, Excel_valNumber);
            EXPECT_DOUBLE_EQ(at(0, 0)->value.number, 2.5);
            EXPECT_EQ(sheet()->formulas, nullptr);
            EXPECT_EQ(sheet()->unsupported, 1u);
            ASSERT_EQ(load.workbook->noteCount, 1u);
            EXPECT_EQ(load.workbook->notes[0].code, 42u);
        }
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

TEST_F(Biff, TextFormulaWithoutStringFails)
{
    std::string ref = std::string(1, '\x24') + u16(0) + u16(0xC000);
    std::string cells =
        rowRec(0, 2) + formula(0, 0, special(0, 0), 0, ref) + number(0, 1, 1) + number(0, 1, 2);
    EXPECT_EQ(openBook("", {cells}), 12544);
}

TEST_F(Biff, SharedFormulaRebasedPerCell)
{
    // Defined at B2 with ptgRefN row -1 (relative row and column, offset
    // 0): B2 reads B1; the member at B5 reads B4.
    std::string refN = std::string(1, '\x2C') + u16(0xFFFF) + u16(0xC000);
    std::string exp = std::string(1, '\x01') + u16(1) + u16(1);
    std::string shr = rec(0x04BC, u16(1) + u16(4) + std::string{1, 1} + std::string(2, '\0') +
                                      u16(uint32_t(refN.size())) + refN);
    std::string cells = rowRec(1, 2) + rowRec(4, 2) + formula(1, 1, f64(0), 8, exp) + shr +
                        formula(4, 1, f64(0), 8, exp);
    ASSERT_EQ(openBook("", {cells}), 0);
    std::vector<ExcelLoadFormula *> list;
    for (ExcelLoadFormula *f = sheet()->formulas; f; f = f->next)
        list.push_back(f);
    ASSERT_EQ(list.size(), 2u);
    for (ExcelLoadFormula *f : list) {
        ASSERT_EQ(f->length, 5u);
        EXPECT_EQ(f->tokens[0], 0x24);
        uint32_t row = f->tokens[1] | (f->tokens[2] << 8);
        uint32_t col = f->tokens[3] | (f->tokens[4] << 8);
        EXPECT_EQ(row, f->row - 1u) << f->row;
        EXPECT_EQ(col, 0xC001u);
    }
    EXPECT_EQ(sheet()->unsupported, 0u);
}

// Every member of a shared formula takes the tokens of the definition its
// ptgExp names, however many definitions came between: 300 definitions in
// column A (each =n, told by its number), then their members in column B
// from the last row up, and one member naming an anchor no SHRFMLA holds.
TEST_F(Biff, SharedMembersFindTheirOwnDefinitions)
{
    const uint16_t count = 300;
    auto exp = [](uint16_t row) { return std::string(1, '\x01') + u16(row) + u16(0); };
    std::string cells;
    for (uint16_t r = 0; r <= count; r++)
        cells += rowRec(r, 2);
    for (uint16_t r = 0; r < count; r++) {
        std::string number = std::string(1, '\x1E') + u16(r);
        cells += formula(r, 0, f64(r), 8, exp(r)) +
                 rec(0x04BC, u16(r) + u16(r) + std::string{0, 1} + std::string(2, '\0') +
                                 u16(uint32_t(number.size())) + number);
    }
    for (uint16_t r = count; r-- > 0;)
        cells += formula(r, 1, f64(r), 8, exp(r));
    cells += formula(count, 1, f64(1.0), 8, exp(count));
    ASSERT_EQ(openBook("", {cells}), 0);
    uint32_t members = 0;
    for (ExcelLoadFormula *f = sheet()->formulas; f; f = f->next) {
        ASSERT_EQ(f->length, 3u) << f->row << "," << f->column;
        EXPECT_EQ(f->tokens[0], 0x1E);
        EXPECT_EQ(uint32_t(f->tokens[1] | f->tokens[2] << 8), f->row) << f->column;
        EXPECT_NE(f->row, count);
        members += f->column == 1;
    }
    EXPECT_EQ(members, count);
    EXPECT_EQ(sheet()->unsupported, 1u);
}

// Cells naming one long shared definition: each would get a copy of its
// 8,000 bytes of tokens for the 31 bytes of its own record. The copies stop
// at eight times the stream's size and a MiB; the cells past that keep
// their cached results, and the workbook notes the lost formulas.
TEST_F(Biff, CopiesOfALongSharedFormulaAreBoundedByTheStream)
{
    const uint16_t members = 400;
    std::string text;
    for (int i = 0; i < 31; i++)
        text += std::string{'\x17', char(255), 0} + std::string(255, 'x');
    std::string exp = std::string(1, '\x01') + u16(0) + u16(0);
    std::string cells;
    for (uint16_t r = 0; r <= members; r++)
        cells += rowRec(r, 2);
    cells += formula(0, 0, f64(-1), 8, exp) +
             rec(0x04BC, u16(0) + u16(members) + std::string{0, 1} + std::string(2, '\0') +
                             u16(uint32_t(text.size())) + text);
    for (uint16_t r = 1; r <= members; r++)
        cells += formula(r, 1, f64(r), 8, exp);
    std::string file = compound(book8("", {cells}));
    ASSERT_EQ(open(file), 0);
    uint32_t kept = 0;
    uint64_t copied = 0;
    for (ExcelLoadFormula *f = sheet()->formulas; f; f = f->next) {
        ASSERT_EQ(f->length, text.size());
        if (f->column == 1) {
            kept++;
            copied += f->length + f->extra;
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, members);
    EXPECT_LE(copied, 8 * uint64_t(file.size()) + (1u << 20));
    for (uint16_t r = 1; r <= members; r++)
        EXPECT_DOUBLE_EQ(at(r, 1)->value.number, double(r)) << r;
    EXPECT_EQ(sheet()->unsupported, 1u);
    ASSERT_EQ(load.workbook->noteCount, 1u);
    EXPECT_EQ(load.workbook->notes[0].code, 42u);
}

TEST_F(Biff, SharedMemberWithoutDefinitionKeepsItsValue)
{
    std::string exp = std::string(1, '\x01') + u16(7) + u16(7);
    ASSERT_EQ(openBook("", {rowRec(0, 1) + formula(0, 0, f64(4.0), 8, exp)}), 0);
    EXPECT_DOUBLE_EQ(at(0, 0)->value.number, 4.0);
    EXPECT_EQ(sheet()->formulas, nullptr);
    EXPECT_EQ(sheet()->unsupported, 1u);
    // The workbook notes code 42 once, with the sheet, for the editing
    // layer to report.
    ASSERT_EQ(load.workbook->noteCount, 1u);
    EXPECT_EQ(load.workbook->notes[0].code, 42u);
    EXPECT_EQ(load.workbook->notes[0].sheet, 0u);
}

// A second sheet that loses a formula adds nothing to a note that holds
// code 42; a sheet whose formulas are all kept notes nothing.
TEST_F(Biff, TheUnsupportedFormulaNoteHoldsCode42Once)
{
    std::string exp = std::string(1, '\x01') + u16(7) + u16(7);
    std::string ref = std::string(1, '\x24') + u16(0) + u16(0xC000);
    ASSERT_EQ(openBook("", {rowRec(0, 1) + formula(0, 0, f64(4.0), 0, ref),
                            rowRec(0, 2) + formula(0, 0, f64(4.0), 8, exp) +
                                formula(0, 1, f64(5.0), 8, exp)}),
              0);
    ASSERT_EQ(load.workbook->noteCount, 1u);
    EXPECT_EQ(load.workbook->notes[0].code, 42u);
    EXPECT_EQ(load.workbook->notes[0].sheet, 1u);
    EXPECT_EQ(Excel_bookNote(load.workbook, 42, 0), 0);
    EXPECT_EQ(load.workbook->noteCount, 1u);
    EXPECT_EQ(Excel_bookNote(nullptr, 42, 0), 16);
}

// The records that follow a formula: an ARRAY after an array formula's
// first cell and a TABLE after a table's are kept on the sheet under their
// ranges while the cells keep their own ptgExp and ptgTbl tokens, and a
// STRING behind the ARRAY still gives the text result. A BIFF5 workbook
// keeps no tokens: its SHRFMLA is read and dropped, and nothing is noted.
TEST_F(Biff, ArrayAndTableRecordsStayWithTheirFormulas)
{
    std::string ref = std::string(1, '\x24') + u16(0) + u16(0xC000);
    std::string exp = std::string(1, '\x01') + u16(1) + u16(4);
    std::string tbl = std::string(1, '\x02') + u16(6) + u16(0);
    std::string arrayBody =
        u16(1) + u16(3) + std::string{4, 4} + u16(0) + u32(0) + u16(uint32_t(ref.size())) + ref;
    std::string tableBody =
        u16(6) + u16(7) + std::string{0, 1} + u16(0) + u16(0) + u16(0) + u16(0) + u16(0);
    std::string cells = rowRec(1, 6) + rowRec(6, 2) + formula(1, 4, special(0, 0), 0, exp) +
                        rec(0x0221, arrayBody) + rec(0x0207, str8("x")) + number(1, 5, 7.5) +
                        formula(6, 0, f64(3.0), 0, tbl) + rec(0x0236, tableBody) +
                        number(6, 1, 8.5);
    ASSERT_EQ(openBook("", {cells}), 0);
    EXPECT_EQ(text(at(1, 4)), "x");
    ASSERT_NE(at(1, 5), nullptr);
    EXPECT_DOUBLE_EQ(at(1, 5)->value.number, 7.5);
    ASSERT_NE(at(6, 0), nullptr);
    EXPECT_DOUBLE_EQ(at(6, 0)->value.number, 3.0);
    ASSERT_NE(at(6, 1), nullptr);
    EXPECT_DOUBLE_EQ(at(6, 1)->value.number, 8.5);
    struct Kept {
        uint16_t row, column;
        std::string tokens;
    } kept[] = {{1, 4, exp}, {6, 0, tbl}};
    for (const Kept &k : kept) {
        ExcelLoadFormula *f = sheet()->formulas;
        while (f && !(f->row == k.row && f->column == k.column))
            f = f->next;
        ASSERT_NE(f, nullptr) << k.row;
        ASSERT_EQ(f->length, k.tokens.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(f->tokens), f->length), k.tokens);
    }
    struct Companion {
        uint16_t type;
        ExcelRange range;
        std::string body;
    } companions[] = {{0x0221, {1, 3, 4, 4}, arrayBody}, {0x0236, {6, 7, 0, 1}, tableBody}};
    for (const Companion &c : companions) {
        const ExcelSharedFormula *s = sheet()->shared;
        while (s && s->type != c.type)
            s = s->next;
        ASSERT_NE(s, nullptr) << c.type;
        EXPECT_EQ(s->range.firstRow, c.range.firstRow);
        EXPECT_EQ(s->range.lastRow, c.range.lastRow);
        EXPECT_EQ(s->range.firstColumn, c.range.firstColumn);
        EXPECT_EQ(s->range.lastColumn, c.range.lastColumn);
        ASSERT_EQ(s->length, c.body.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(s->tokens), s->length), c.body);
    }
    EXPECT_EQ(sheet()->unsupported, 0u);
    Excel_loadFree(&load);
    load = ExcelLoad{};
    Ole_close(&ole);
    Vfs_close(vfs);
    vfs = nullptr;

    // BIFF5: a shared formula's first cell, its SHRFMLA and a cell after.
    std::string refN = std::string(1, '\x2C') + u16(0xFFFF) + u16(0xC000);
    std::string shr = rec(0x00BC, u16(1) + u16(4) + std::string{1, 1} + std::string(2, '\0') +
                                      u16(uint32_t(refN.size())) + refN);
    ASSERT_EQ(openBook("",
                       {rowRec(1, 3) + formula(1, 1, f64(6.0), 8, exp) + shr + number(1, 2, 9.0)},
                       0x0500),
              0);
    ASSERT_NE(at(1, 1), nullptr);
    EXPECT_DOUBLE_EQ(at(1, 1)->value.number, 6.0);
    EXPECT_EQ(at(1, 1)->formula, 1);
    ASSERT_NE(at(1, 2), nullptr);
    EXPECT_DOUBLE_EQ(at(1, 2)->value.number, 9.0);
    EXPECT_EQ(sheet()->formulas, nullptr);
    EXPECT_EQ(sheet()->shared, nullptr);
    EXPECT_EQ(sheet()->unsupported, 0u);
    EXPECT_EQ(load.workbook->noteCount, 0u);
}

// The arrays of a laid-out sheet are in its store once per anchor, in the
// order the anchors first came: when a second ARRAY names an anchor
// already taken, the entry there is replaced in its place by the one read
// first, as storing the list one entry at a time (newest first) leaves it.
TEST_F(Biff, ArraysReachTheStoreOncePerAnchor)
{
    auto array = [](uint16_t row, uint8_t value) {
        std::string tokens = std::string{'\x1e', char(value), 0};
        return rec(0x0221, u16(row) + u16(row) + std::string{0, 0} + u16(0) + u32(0) +
                               u16(uint32_t(tokens.size())) + tokens);
    };
    std::string exp = std::string(1, '\x01') + u16(0) + u16(0);
    std::string cells = rowRec(0, 1) + rowRec(1, 1) + rowRec(2, 1);
    // Anchors 0, 1, 0 and 2, each array told by its value 1 to 4.
    const uint16_t rows[] = {0, 1, 0, 2};
    for (uint8_t i = 0; i < 4; i++)
        cells += formula(rows[i], 0, f64(1.0), 0, exp) + array(rows[i], uint8_t(i + 1));
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < g->sharedCount; i++) {
        const SheetSharedFormula &e = g->sharedFormulas[i];
        got.push_back(std::to_string(e.words[0]) + ":" +
                      std::to_string(e.length >= 17 ? e.tokens[15] : 0));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"2:4", "0:1", "1:2"}));
    Excel_gridLayoutFree(g);
}

// A number is shortened to the width it is shown in: its column's, or
// the columns of the first merged range (in the sheet's order) that holds
// it, however many ranges the sheet has and whichever cells come first.
TEST_F(Biff, NumbersTakeTheWidthOfTheFirstMergedRangeHoldingThem)
{
    const double wide = 1234567.891;
    auto range = [](uint16_t r0, uint16_t r1, uint16_t c0, uint16_t c1) {
        return u16(r0) + u16(r1) + u16(c0) + u16(c1);
    };
    // Columns A and B are 4 characters wide, C and D the default 8.
    std::string cells = rec(0x007D, u16(0) + u16(1) + u16(1024) + u16(15) + u16(0) + u16(0));
    for (uint16_t r = 0; r < 40; r++)
        cells += rowRec(r, 4);
    for (uint16_t r = 0; r < 40; r++)
        for (uint16_t c = 0; c < 4; c++)
            cells += number(r, c, wide);
    // Ranges, in order: B3 alone, A3:D3, the even rows' A:B from row 4
    // on, and the whole of A1:D40 last; rows 1, 3 and 5 and up stay in
    // the last one. Row 2 (index 1) is in none but the last.
    std::string list = range(2, 2, 1, 1) + range(2, 2, 0, 3);
    uint16_t count = 2;
    for (uint16_t r = 4; r < 40; r += 2, count++)
        list += range(r, r, 0, 1);
    list += range(0, 39, 0, 3);
    count++;
    cells += rec(0x00E5, u16(count) + list);
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    auto shownAt = [&](uint32_t row, uint32_t column) {
        const ExcelCell *c = Excel_Sheet_cellAt(g, row, column);
        std::string out;
        for (const char16_t *p = c ? c->text : nullptr; p && *p; p++)
            out += char(*p);
        return out;
    };
    // One column (B: 4 characters), two (A:B, 8), four (24).
    const std::string one = shownAt(2, 1);
    const std::string two = shownAt(4, 0);
    const std::string four = shownAt(2, 0);
    EXPECT_NE(one, four);
    EXPECT_EQ(four, "1234567.891");
    EXPECT_NE(one, two);
    EXPECT_NE(two, four);
    for (uint32_t r = 0; r < 40; r++)
        for (uint32_t c = 0; c < 4; c++) {
            const std::string &expected = r == 2                          ? (c == 1 ? one : four)
                                          : r >= 4 && r % 2 == 0 && c < 2 ? two
                                                                          : four;
            EXPECT_EQ(shownAt(r, c), expected) << r << "," << c;
        }
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, SheetRecords)
{
    std::string cells =
        rowRec(0, 1) + number(0, 0, 1) + rec(0x0014, u16(3) + std::string(1, '\0') + "top") +
        rec(0x0014, u16(5) + std::string(1, '\0') + "later") + rec(0x0026, f64(1.25)) +
        rec(0x00E5, u16(1) + u16(0) + u16(1) + u16(0) + u16(2)) +
        rec(0x023E, u16(0x06B6) + u16(0) + u16(0) + u32(64)) +
        rec(0x007D, u16(0) + u16(1) + u16(5060) + u16(15) + u16(0) + u16(0)) +
        rec(0x001C, u16(0) + u16(0) + u16(0) + u16(1) + u16(0));
    ASSERT_EQ(openBook("", {cells}), 0);
    ExcelLoadSheet *s = sheet();
    ASSERT_NE(s->header, nullptr);
    EXPECT_EQ(std::u16string(s->header), u"top");
    EXPECT_DOUBLE_EQ(s->margins[0], 1.25);
    EXPECT_DOUBLE_EQ(s->margins[2], 0.3);
    ASSERT_EQ(s->mergedCount, 1u);
    EXPECT_EQ(s->merged[0].lastColumn, 2);
    EXPECT_EQ(s->window2Options, 0x06B6);
    EXPECT_EQ(s->colWidths[0], 5060);
    ASSERT_EQ(s->noteCount, 1u);
    EXPECT_EQ(s->notes[0].objectId, 1);
}

TEST_F(Biff, SubstreamsOfOtherKinds)
{
    // A chart (with a nested substream), a VB module and a workspace are
    // passed over, the module kept as an extent item; the worksheet after
    // them loads.
    std::string chart = bof(0x0600, 0x20) + rec(0x1001, u16(0)) + eof();
    ASSERT_EQ(openBook("", {chart, rec(0x0001, ""), "", number(0, 0, 9)}, 0x0600,
                       {0x20, 0x06, 0x100, 0x10}),
              0);
    EXPECT_EQ(load.sheetCount, 4u);
    ASSERT_NE(at(0, 0, 3), nullptr);
    EXPECT_DOUBLE_EQ(at(0, 0, 3)->value.number, 9.0);
    uint32_t modules = 0;
    for (ExcelBookItem *i = load.workbook->items; i; i = i->next)
        modules += i->kind == Excel_itemModule;
    EXPECT_EQ(modules, 1u);
}

TEST_F(Biff, UnknownSubstreamTypeIsLeftOut)
{
    // A substream of a kind not read (an embedded chart marked 0x8000, with
    // a nested chart of its own) is passed over: the worksheets on either
    // side of it load, and it holds no cells.
    std::string odd =
        rec(0x0003, std::string(15, '\0')) + bof(0x0500, 0x20) + eof() + rec(0x1001, u16(0));
    for (uint16_t version : {uint16_t(0x0500), uint16_t(0x0600)}) {
        ASSERT_EQ(
            openBook("", {number(0, 0, 3), odd, number(1, 1, 7)}, version, {0x10, 0x8000, 0x10}), 0)
            << version;
        EXPECT_EQ(load.sheetCount, 3u);
        EXPECT_EQ(sheet(1), nullptr);
        ASSERT_NE(at(0, 0, 0), nullptr);
        EXPECT_DOUBLE_EQ(at(0, 0, 0)->value.number, 3.0);
        ASSERT_NE(at(1, 1, 2), nullptr);
        EXPECT_DOUBLE_EQ(at(1, 1, 2)->value.number, 7.0);
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

// Sheet entries that name a BOF an earlier entry names are read once: the
// later ones are left out without a cell store, and the sheets after them
// load.
TEST_F(Biff, SheetsNamingOneSubstreamAreReadOnce)
{
    std::string stream = book8("", {number(0, 0, 3), number(1, 1, 7), number(2, 2, 9), ""});
    // The BOUNDSHEET records follow one another: the second and the fourth
    // are given the first one's position.
    size_t first = stream.find(std::string("\x85\x00", 2));
    ASSERT_NE(first, std::string::npos);
    std::vector<size_t> positions;
    for (size_t p = first; positions.size() < 4;
         p += 4 + (uint8_t(stream[p + 2]) | uint8_t(stream[p + 3]) << 8)) {
        ASSERT_EQ(stream.compare(p, 2, std::string("\x85\x00", 2)), 0);
        positions.push_back(p + 4);
    }
    stream.replace(positions[1], 4, stream.substr(positions[0], 4));
    stream.replace(positions[3], 4, stream.substr(positions[0], 4));
    ASSERT_EQ(open(compound(stream)), 0);
    EXPECT_EQ(load.sheetCount, 4u);
    ASSERT_NE(sheet(0), nullptr);
    EXPECT_EQ(sheet(1), nullptr);
    EXPECT_EQ(sheet(3), nullptr);
    ASSERT_NE(at(0, 0, 0), nullptr);
    EXPECT_DOUBLE_EQ(at(0, 0, 0)->value.number, 3.0);
    EXPECT_EQ(at(1, 1, 0), nullptr);
    ASSERT_NE(at(2, 2, 2), nullptr);
    EXPECT_DOUBLE_EQ(at(2, 2, 2)->value.number, 9.0);
    uint32_t repeated = 0;
    for (const ExcelSheetEntry *e = load.sheets; e; e = e->next)
        repeated = repeated << 1 | e->repeated;
    EXPECT_EQ(repeated, 0x5u); // the second and the fourth
}

// Sheet entries naming BOFs inside one another's substreams: each
// substream ends where the nearest other entry's begins, whatever order
// the entries come in, so every record is read for one sheet only (a
// workbook of thousands of such entries read each to the one far EOF).
TEST_F(Biff, NestedSubstreamsEndWhereTheNextEntryBegins)
{
    // The globals, then entries of the given substream types at the given
    // BOFs of the body.
    auto build = [](const std::vector<uint16_t> &types, const std::vector<size_t> &bofs,
                    const std::string &body) {
        std::string head = bof(0x0600, 5) + font8();
        for (int i = 0; i < 21; i++)
            head += xf8();
        size_t at = head.size() + types.size() * (4 + 8 + 2) + 4;
        std::string bound;
        for (size_t i = 0; i < types.size(); i++) {
            uint8_t kind = types[i] == 0x20 ? 2 : types[i] == 0x06 ? 6 : 0;
            bound += rec(0x0085, u32(uint32_t(at + bofs[i])) + std::string{0, char(kind)} +
                                     std::string{2, 0} + "S" + char('0' + i));
        }
        return compound(head + bound + eof() + body);
    };
    // Three worksheet BOFs before one EOF, listed first to last and last to
    // first: each sheet holds its own cell only.
    std::string a = bof(0x0600, 0x10) + number(0, 0, 1);
    std::string b = bof(0x0600, 0x10) + number(1, 1, 2);
    std::string c = bof(0x0600, 0x10) + number(2, 2, 3) + eof();
    for (bool reversed : {false, true}) {
        std::vector<size_t> bofs = {0, a.size(), a.size() + b.size()};
        if (reversed)
            bofs = {bofs[2], bofs[1], bofs[0]};
        ASSERT_EQ(open(build({0x10, 0x10, 0x10}, bofs, a + b + c)), 0) << reversed;
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t index = reversed ? 2 - k : k;
            ASSERT_NE(sheet(index), nullptr) << reversed << k;
            for (uint32_t cell = 0; cell < 3; cell++) {
                const ExcelCellValue *v = at(cell, cell, index);
                if (cell == k) {
                    ASSERT_NE(v, nullptr) << reversed << k;
                    EXPECT_DOUBLE_EQ(v->value.number, k + 1.0);
                } else {
                    EXPECT_EQ(v, nullptr) << reversed << k << cell;
                }
            }
        }
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
    // Nested chart and module substreams, closed by as many EOFs: each
    // entry's skip stops at the next entry's BOF. The outer charts, which
    // do not close there, are marked to be left out; the innermost is whole;
    // the outer module's extent reaches the inner one's BOF.
    std::string chart = bof(0x0600, 0x20);
    ASSERT_EQ(open(build({0x20, 0x20, 0x20}, {0, chart.size(), 2 * chart.size()},
                         chart + chart + chart + eof() + eof() + eof())),
              0);
    uint32_t unclosed = 0;
    for (const ExcelSheetEntry *e = load.sheets; e; e = e->next)
        unclosed = unclosed << 1 | e->unclosed;
    EXPECT_EQ(unclosed, 0x6u); // the first two
    Excel_loadFree(&load);
    load = ExcelLoad{};
    Ole_close(&ole);
    Vfs_close(vfs);
    vfs = nullptr;
    std::string module = bof(0x0600, 0x06) + rec(0x0001, "ab");
    ASSERT_EQ(
        open(build({0x06, 0x06}, {0, module.size()}, module + bof(0x0600, 0x06) + eof() + eof())),
        0);
    std::vector<uint32_t> lengths;
    for (ExcelBookItem *i = load.workbook->items; i; i = i->next)
        if (i->kind == Excel_itemModule)
            lengths.push_back(static_cast<const ExcelExtent *>(i->payload)->length);
    ASSERT_EQ(lengths.size(), 2u);
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths[0], 4u); // the inner: its EOF
    EXPECT_EQ(lengths[1], 6u); // the outer: its one record, up to the inner BOF
}

TEST_F(Biff, LayoutOfASingleCell)
{
    // The only cell is A1: 30 rows and 10 columns; the default font of
    // 10 points gives the scale 5060 and a default column 43974 units.
    ASSERT_EQ(openBook("", {rowRec(0, 1) + number(0, 0, 1.5)}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    const SheetMetrics *m = g->metrics;
    EXPECT_EQ(m->rowCount, 30u);
    EXPECT_EQ(m->columnCount, 10u);
    EXPECT_EQ(m->scale, 5060);
    EXPECT_EQ(m->rawWidths[9], 2048);
    EXPECT_EQ(m->columnWidths[0], 43974u);
    EXPECT_EQ(m->totalWidth, 43974 * 10);
    EXPECT_EQ(m->rowPositions[0], (255u << 16) / 1440);
    EXPECT_EQ(m->rowPositions[29], uint32_t(30ull * (255u << 16) / 1440));
    ASSERT_EQ(g->cellTable->count, 1u);
    const ExcelCell &c = g->cellTable->cells[0];
    EXPECT_EQ(c.kind, Excel_cellOwnText);
    EXPECT_EQ(std::u16string(c.text), u"1.5");
    // Grid lines are shown: one default segment per line.
    ASSERT_EQ(g->edgeLists->rows[5].count, 1u);
    EXPECT_EQ(g->edgeLists->rows[5].segments[0].kind, 14u);
    EXPECT_EQ(g->edgeLists->rows[5].segments[0].end, 9u);
    EXPECT_EQ(g->workbook, load.workbook);
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, RowPositionsPastTheCoordinateRangeStopAtItsEdge)
{
    // A damaged sheet of 65536 rows of the largest default height reaches
    // far past 32-bit coordinates: the row positions stop at the edge of
    // the range instead of wrapping back to the top, and growing a row
    // there leaves them at the edge.
    std::string cells = rec(0x0225, u16(0) + u16(0xFFFF)) + rowRec(0, 1) + number(0, 0, 1) +
                        rowRec(65535, 1) + number(65535, 0, 2);
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    const SheetMetrics *m = g->metrics;
    ASSERT_EQ(m->rowCount, 65536u);
    const uint32_t row = uint32_t((0xFFFFull << 16) / 1440);
    EXPECT_EQ(m->rowPositions[0], row);
    EXPECT_EQ(m->rowPositions[1], uint32_t(2 * (0xFFFFull << 16) / 1440));
    for (uint32_t r = 1; r < m->rowCount; r++)
        ASSERT_GE(m->rowPositions[r], m->rowPositions[r - 1]) << r;
    EXPECT_EQ(m->rowPositions[65535], uint32_t(INT32_MAX));
    EXPECT_EQ(m->totalHeight, INT32_MAX);
    ASSERT_EQ(Excel_Sheet_setRowHeight(g, 65000, row + 100000), 0);
    EXPECT_EQ(m->rowPositions[65535], uint32_t(INT32_MAX));
    EXPECT_EQ(m->totalHeight, INT32_MAX);
    // Inserting a row moves the rows below down, to the edge at most.
    const uint32_t first = m->rowPositions[1], second = first - m->rowPositions[0];
    ASSERT_EQ(Excel_Sheet_insertRow(nullptr, g, 2), 0);
    ASSERT_EQ(m->rowCount, 65536u);
    EXPECT_EQ(m->rowPositions[2], first + second);
    for (uint32_t r = 1; r < m->rowCount; r++)
        ASSERT_GE(m->rowPositions[r], m->rowPositions[r - 1]) << r;
    EXPECT_EQ(m->rowPositions[65535], uint32_t(INT32_MAX));
    EXPECT_EQ(m->totalHeight, INT32_MAX);
    ASSERT_EQ(Excel_Sheet_setRowHeight(g, 0, row / 2), 0);
    EXPECT_EQ(m->rowPositions[0], row / 2);
    EXPECT_EQ(m->totalHeight, INT32_MAX - int32_t(row - row / 2));
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, ColumnTotalsPastTheCoordinateRangeStopAtItsEdge)
{
    // 256 of the widest columns under a very large default font pass the
    // coordinate range: the total width stays at its edge while columns
    // are deleted and inserted, as long as the columns still reach it.
    std::string cells = rec(0x007D, u16(0) + u16(255) + u16(0xFFFF) + u16(15) + u16(0) + u16(0)) +
                        rowRec(0, 256) + number(0, 255, 1);
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    SheetMetrics *m = g->metrics;
    ASSERT_EQ(m->columnCount, 256u);
    m->scale = 40000; // a default font of 79 points
    Excel_colWidthsCompute(g);
    EXPECT_EQ(m->totalWidth, INT32_MAX);
    ASSERT_EQ(Excel_Sheet_deleteColumn(nullptr, g, 0), 0);
    EXPECT_EQ(m->totalWidth, INT32_MAX);
    ASSERT_EQ(Excel_Sheet_insertColumn(nullptr, g, 3), 0);
    EXPECT_EQ(m->totalWidth, INT32_MAX);
    for (uint32_t i = 0; i < 250; i++)
        ASSERT_EQ(Excel_Sheet_deleteColumn(nullptr, g, 0), 0);
    ASSERT_EQ(m->columnCount, 5u);
    EXPECT_EQ(m->totalWidth, int32_t(5 * m->columnWidths[0]));
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, ColumnsAndRowsPastTheUsedOnesTakeTheSheetsSizes)
{
    // Only A1 is used, yet the grid shows 10 columns and 30 rows: the
    // columns past A take the default width of 12 characters or the width
    // of a column record reaching them (the later record wins where two
    // overlap), the rows past 1 the default row height of 300 twips.
    std::string cells = rec(0x0055, u16(12)) + rec(0x0225, u16(0) + u16(300)) +
                        rec(0x007D, u16(5) + u16(255) + u16(3000) + u16(15) + u16(0) + u16(0)) +
                        rec(0x007D, u16(7) + u16(7) + u16(1000) + u16(15) + u16(0) + u16(0)) +
                        rowRec(0, 1) + number(0, 0, 1.5);
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    const SheetMetrics *m = g->metrics;
    ASSERT_EQ(m->columnCount, 10u);
    ASSERT_EQ(m->rowCount, 30u);
    const struct {
        uint32_t column;
        uint16_t raw;
    } widths[] = {{0, 3072}, {1, 3072}, {4, 3072}, {5, 3000},
                  {6, 3000}, {7, 1000}, {8, 3000}, {9, 3000}};
    for (const auto &w : widths) {
        EXPECT_EQ(m->rawWidths[w.column], w.raw) << w.column;
        EXPECT_EQ(m->columnWidths[w.column], uint32_t(5060 * w.raw / 256 + 3494)) << w.column;
    }
    for (uint32_t r : {0u, 1u, 29u})
        EXPECT_EQ(m->rowPositions[r], uint32_t((r + 1) * (300ull << 16) / 1440)) << r;
    Excel_gridLayoutFree(g);
}

// The sheet's standard width (padding included, as a column record gives
// a width) takes precedence over its default width in characters wherever
// either stands: the columns without a record of their own, used or past
// the used ones, take it, and so does a column set back to the default.
TEST_F(Biff, TheStandardWidthTakesPrecedenceOverTheDefaultWidth)
{
    using namespace biff;
    const std::string colB = rec(0x007D, u16(1) + u16(1) + u16(1000) + u16(15) + u16(0) + u16(0));
    const std::string cells = rowRec(0, 3) + number(0, 0, 1.5) + number(0, 2, 2.5);
    const struct {
        const char *name;
        std::string records;
        uint16_t raw; // columns A, C and J
    } cases[] = {
        {"default width alone", rec(0x0055, u16(12)), 3072},
        {"standard width first", rec(0x0099, u16(2962)) + rec(0x0055, u16(12)), 2962},
        {"standard width last", rec(0x0055, u16(12)) + rec(0x0099, u16(2962)), 2962},
        {"standard width alone", rec(0x0099, u16(2218)), 2218},
        {"a standard width of 0", rec(0x0055, u16(12)) + rec(0x0099, u16(0)), 3072},
    };
    std::vector<std::string> sheets;
    for (const auto &c : cases)
        sheets.push_back(c.records + colB + cells);
    ASSERT_EQ(openBook("", sheets), 0);
    const ExcelSheetEntry *e = load.sheets;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(e, nullptr);
        SheetGrid *g = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, const_cast<ExcelSheetEntry *>(e), &g, Excel_layoutLoad),
                  0);
        ASSERT_NE(g, nullptr);
        const SheetMetrics *m = g->metrics;
        ASSERT_EQ(m->columnCount, 10u);
        for (uint32_t column : {0u, 2u, 9u}) {
            EXPECT_EQ(m->rawWidths[column], c.raw) << column;
            EXPECT_EQ(m->columnWidths[column], uint32_t(5060 * c.raw / 256 + 3494)) << column;
        }
        EXPECT_EQ(m->rawWidths[1], 1000u);
        ASSERT_EQ(Excel_Sheet_setColumnMode(ctx, g, 1, 0, nullptr), 0);
        EXPECT_EQ(m->rawWidths[1], c.raw);
        Excel_gridLayoutFree(g);
        e = e->next;
    }
}

// Row heights and column widths from their records: a row flagged as of
// the default height keeps a height of its own where it gives one, a
// hidden row and a hidden column take no room.
TEST_F(Biff, HiddenRowsAndColumnsTakeNoRoomAndFlaggedRowsKeepTheirHeight)
{
    auto row = [](uint16_t r, uint16_t height, uint16_t options) {
        return rec(0x0208, u16(r) + u16(0) + u16(3) + u16(height) + u16(0) + u16(0) + u16(options) +
                               u16(15));
    };
    auto colinfo = [](uint16_t c, uint16_t width, uint16_t options) {
        return rec(0x007D, u16(c) + u16(c) + u16(width) + u16(15) + u16(options) + u16(0));
    };
    std::string cells = rec(0x0225, u16(0) + u16(300)) + colinfo(1, 3000, 0x0001) +
                        colinfo(2, 3000, 0x0000) + row(0, 0x8000, 0x0100) + row(1, 0x8190, 0x0100) +
                        row(2, 500, 0x0160) + row(3, 255, 0x0140) + number(0, 0, 1) +
                        number(1, 1, 2) + number(2, 2, 3) + number(3, 2, 4);
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    const SheetMetrics *m = g->metrics;
    ASSERT_GE(m->rowCount, 4u);
    const uint32_t twips[] = {300, 400, 0, 255};
    uint64_t sum = 0;
    for (uint32_t r = 0; r < 4; r++) {
        sum += uint64_t(twips[r]) << 16;
        EXPECT_EQ(m->rowPositions[r], uint32_t(sum / 1440)) << r;
    }
    EXPECT_EQ(m->rawWidths[1], 0);
    EXPECT_EQ(m->columnWidths[1], 0u);
    EXPECT_EQ(m->rawWidths[2], 3000);
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, GridReachesWhatTheSheetHoldsNotWhatItDeclares)
{
    // A sheet may declare every row and column, list rows of heights
    // alone, give every row a plain whole-row format or carry empty cells
    // of a plain format far out: none of that sizes the grid (or costs
    // cells past what the sheet holds). Values, fills, borders and merged
    // ranges do. XF 21 has a solid fill, XF 22 a bottom border.
    std::string fill =
        rec(0x00E0, u16(0) + u16(0) + std::string(13, '\0') + std::string(1, '\x04') + u16(0));
    std::string border =
        rec(0x00E0, u16(0) + u16(0) + std::string(6, '\0') + u16(0x1000) + std::string(8, '\0'));
    std::string claimAll = rec(0x0200, u32(0) + u32(65536) + u16(0) + u16(256) + u16(0));
    std::string heightsOnly, rowFormats, manyRows;
    for (uint16_t r = 0; r < 20; r++)
        manyRows += rowRec(r, 1) + number(r, 0, r);
    for (uint32_t r = 0; r < 20000; r++) {
        heightsOnly += rec(0x0208, u16(r) + u16(0) + u16(0) + u16(400) + u16(0) + u16(0) +
                                       u16(0x0140) + u16(15));
        rowFormats += rowRec(uint16_t(r), 256, 0x0180, 16);
    }
    const struct {
        const char *what;
        std::string body;
        uint32_t rows, columns;
    } cases[] = {
        {"declared whole sheet", claimAll + rowRec(0, 1) + number(0, 0, 1), 30, 10},
        {"rows of heights alone", claimAll + heightsOnly + number(1, 1, 2), 30, 10},
        {"plain whole-row formats on every row", rowFormats + number(1, 1, 2), 30, 10},
        {"a filled whole-row format", rowRec(0, 1) + number(0, 0, 1) + rowRec(40, 12, 0x0180, 21),
         41, 12},
        {"plain blanks far out",
         rowRec(0, 1) + number(0, 0, 1) + rowRec(60000, 201) + rec(0x0201, cell(60000, 200, 15)),
         30, 10},
        {"a filled blank",
         rowRec(0, 1) + number(0, 0, 1) + rowRec(40, 13) + rec(0x0201, cell(40, 12, 21)), 41, 13},
        {"a bordered blank",
         rowRec(0, 1) + number(0, 0, 1) + rowRec(50, 15) + rec(0x0201, cell(50, 14, 22)), 51, 15},
        {"plain blanks under a merged range",
         rowRec(0, 1) + number(0, 0, 1) + rowRec(35, 12) + rec(0x0201, cell(35, 11, 15)) +
             rec(0x00E5, u16(1) + u16(30) + u16(35) + u16(2) + u16(11)),
         36, 12},
        {"a value at the far corner",
         rowRec(0, 1) + number(0, 0, 1) + rowRec(65535, 256) + number(65535, 255, 3), 65536, 256},
        // Columns past 255 lie outside the format's grid: such a cell is
        // skipped, whatever record brings it, and widens no row.
        {"values past the last column",
         manyRows + number(3, 256, 4) + number(5, 34058, 5) + rec(0x0201, cell(7, 40000, 21)) +
             rec(0x00FD, cell(9, 65535, 15) + u32(0)),
         30, 10},
    };
    for (const auto &c : cases) {
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        ASSERT_EQ(openBook(fill + border, {c.body}), 0) << c.what;
        SheetGrid *g = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0) << c.what;
        ASSERT_NE(g, nullptr) << c.what;
        EXPECT_EQ(g->metrics->rowCount, c.rows) << c.what;
        EXPECT_EQ(g->metrics->columnCount, c.columns) << c.what;
        EXPECT_LE(sheet()->rowCount, 30u) << c.what;
        Excel_gridLayoutFree(g);
    }
}

TEST_F(Biff, LayoutWithoutGridLinesKeepsMergedAndSharedTexts)
{
    std::string sst = rec(0x00FC, u32(1) + u32(1) + str8("wide"));
    std::string cells = rowRec(0, 3) + rec(0x00FD, cell(0, 0, 15) + u32(0)) +
                        rec(0x00E5, u16(1) + u16(0) + u16(1) + u16(0) + u16(2)) +
                        rec(0x023E, u16(0x00B4) + u16(0) + u16(0) + u32(64));
    ASSERT_EQ(openBook(sst, {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->cellTable->count, 1u);
    EXPECT_EQ(g->cellTable->cells[0].kind, Excel_cellSharedText);
    EXPECT_EQ(g->cellTable->cells[0].sst, 0);
    ASSERT_EQ(g->cellTable->mergedCount, 1u);
    EXPECT_EQ(g->cellTable->merged[0].lastColumn, 2);
    EXPECT_EQ(g->cellTable->merged[0].lastRow, 1);
    // The top edge keeps its line in colour slot 1; inner lines go.
    EXPECT_EQ(g->edgeLists->rows[0].segments[0].kind, 14u);
    EXPECT_EQ(g->edgeLists->rows[0].segments[0].colour, 1);
    for (uint32_t i = 0; i < g->edgeLists->rows[3].count; i++)
        EXPECT_EQ(g->edgeLists->rows[3].segments[i].kind, 0u);
    Excel_gridLayoutFree(g);
}

// A custom view's header, footer and margins are another view's: the
// sheet keeps its own.
TEST_F(Biff, ACustomViewLeavesTheSheetsHeaderAndMargins)
{
    std::string sheet = rec(0x0014, str8("&Cmain")) + rec(0x0028, f64(1.25)) +
                        rec(0x01AA, std::string(64, '\0')) + rec(0x0014, str8("&Cview")) +
                        rec(0x0015, str8("&Cfoot")) + rec(0x0028, f64(0.5)) + rec(0x01AB, u16(0)) +
                        number(0, 0, 1);
    ASSERT_EQ(openBook("", {sheet}), 0);
    const ExcelLoadSheet *s = load.sheets->sheet;
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->header, nullptr);
    EXPECT_EQ(std::u16string(s->header), u"&Cmain");
    EXPECT_EQ(s->footer, nullptr);
    EXPECT_EQ(s->margins[2], 1.25);
    // The cell after the view is read.
    ASSERT_EQ(s->rowCount, 1u);
}

TEST_F(Biff, EmptySheetHasNoLayout)
{
    ASSERT_EQ(openBook("", {""}), 0);
    SheetGrid *g = nullptr;
    EXPECT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    EXPECT_EQ(g, nullptr);
}

TEST_F(Biff, GridOutlivesTheLoad)
{
    // The grid's worksheet item keeps the workbook record after the load
    // has released its own reference.
    std::string sst = rec(0x00FC, u32(1) + u32(1) + str8("kept"));
    ASSERT_EQ(openBook(sst, {rowRec(0, 1) + rec(0x00FD, cell(0, 0, 15) + u32(0))}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    ExcelWorkbook *wb = load.workbook;
    Excel_loadFree(&load);
    EXPECT_EQ(g->workbook, wb);
    EXPECT_EQ(std::u16string(g->cellTable->cells[0].text), u"kept");
    Excel_gridLayoutFree(g);
}

// A later layout of a sheet takes the place of its earlier one in the
// workbook: one worksheet item, the new grid's, with the records the sheet
// handed to the first item.
TEST_F(Biff, LayingASheetOutAgainReplacesItsItem)
{
    std::string sst = rec(0x00FC, u32(1) + u32(1) + str8("again"));
    ASSERT_EQ(openBook(sst, {rowRec(0, 1) + rec(0x00FD, cell(0, 0, 15) + u32(0))}), 0);
    auto sheetItems = [&] {
        std::vector<ExcelBookItem *> found;
        for (ExcelBookItem *i = load.workbook->items; i; i = i->next)
            if (i->kind == Excel_itemWorksheet)
                found.push_back(i);
        return found;
    };
    SheetGrid *first = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &first, Excel_layoutLoad), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(sheetItems().size(), 1u);
    ExcelBookItem *before = sheetItems()[0];
    EXPECT_EQ(before->word, 1u);
    RecListEntry *kept = before->records[0][0];
    EXPECT_NE(kept, nullptr) << "the sheet's kept records went to its item";

    // A mode out of range changes nothing.
    SheetGrid *bad = nullptr;
    EXPECT_EQ(Excel_sheetLayout(&load, load.sheets, &bad, 3), int(Res_nullInput));
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(sheetItems().size(), 1u);

    for (uint32_t mode : {Excel_layoutAgain, Excel_layoutLater}) {
        SheetGrid *again = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &again, mode), 0) << mode;
        ASSERT_NE(again, nullptr);
        const std::vector<ExcelBookItem *> items = sheetItems();
        ASSERT_EQ(items.size(), 1u) << "replaced, not added (mode " << mode << ")";
        EXPECT_EQ(items[0]->payload, again);
        EXPECT_EQ(items[0]->word, mode + 1);
        EXPECT_EQ(items[0]->records[0][0], kept) << "the records stay with the sheet";
        EXPECT_EQ(std::u16string(again->cellTable->cells[0].text), u"again");
        // The replaced grid no longer holds the workbook; freeing it
        // leaves the new item in place.
        EXPECT_EQ(first->workbook, nullptr);
        Excel_gridLayoutFree(first);
        EXPECT_EQ(sheetItems().size(), 1u);
        first = again;
    }
    Excel_gridLayoutFree(first);
}

std::string refTok(uint32_t row, uint32_t col)
{
    return std::string(1, '\x24') + u16(row) + u16(0xC000 | col);
}

std::string areaTok(uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1)
{
    return std::string(1, '\x25') + u16(r0) + u16(r1) + u16(0xC000 | c0) + u16(0xC000 | c1);
}

TEST_F(Biff, StructuralEditsMoveEverything)
{
    // A1, A3, a merged range over rows 1-2, and at B3 a formula reading
    // A3 and A1:A3.
    std::string tokens = refTok(2, 0) + areaTok(0, 2, 0, 0) + std::string(1, '\x03');
    std::string cells = rowRec(0, 2) + rowRec(2, 2) + number(0, 0, 1) + number(2, 0, 3) +
                        formula(2, 1, f64(4), 0, tokens) +
                        rec(0x00E5, u16(1) + u16(1) + u16(2) + u16(0) + u16(1));
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    uint32_t rows = g->metrics->rowCount;
    int32_t height = g->metrics->totalHeight;
    uint32_t rowHeight = Excel_Sheet_getRowHeight(g, 0);

    ASSERT_EQ(Excel_Sheet_insertRow(ctx, g, 1), 0);
    EXPECT_EQ(g->metrics->rowCount, rows + 1);
    EXPECT_EQ(g->metrics->totalHeight, height + int32_t(rowHeight));
    EXPECT_EQ(Excel_Sheet_getRowHeight(g, 1), rowHeight);
    EXPECT_NE(Excel_Sheet_cellAt(g, 0, 0), nullptr);
    EXPECT_EQ(Excel_Sheet_cellAt(g, 2, 0), nullptr);
    ASSERT_NE(Excel_Sheet_cellAt(g, 3, 0), nullptr);
    EXPECT_EQ(std::u16string(Excel_Sheet_cellAt(g, 3, 0)->text), u"3");
    ASSERT_EQ(g->cellTable->mergedCount, 1u);
    EXPECT_EQ(g->cellTable->merged[0].firstRow, 2);
    EXPECT_EQ(g->cellTable->merged[0].lastRow, 3);
    uint32_t r = 1, c = 1;
    EXPECT_EQ(Excel_Sheet_findRangeAt(g, &r, &c), nullptr);
    r = 3, c = 1;
    ASSERT_NE(Excel_Sheet_findRangeAt(g, &r, &c), nullptr);
    EXPECT_EQ(r, 2u);
    EXPECT_EQ(c, 0u);
    ASSERT_NE(g->formulaCells, nullptr);
    SheetFormula *f = g->formulaCells;
    EXPECT_EQ(f->words[0], 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->tokens), f->length),
              refTok(3, 0) + areaTok(0, 3, 0, 0) + std::string(1, '\x03'));
    EXPECT_EQ(g->edgeLists->rows[rows + 1].count, 1u);

    // Deleting row 0: A1 goes, the rest moves up, the area's first row
    // stays and its end moves.
    ASSERT_EQ(Excel_Sheet_deleteRow(ctx, g, 0), 0);
    EXPECT_EQ(g->metrics->rowCount, rows);
    EXPECT_EQ(g->metrics->totalHeight, height);
    EXPECT_EQ(Excel_Sheet_cellAt(g, 0, 0), nullptr);
    EXPECT_NE(Excel_Sheet_cellAt(g, 2, 0), nullptr);
    ASSERT_EQ(g->formulaCells, f);
    EXPECT_EQ(f->words[0], 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->tokens), f->length),
              refTok(2, 0) + areaTok(0, 2, 0, 0) + std::string(1, '\x03'));
    EXPECT_EQ(g->cellTable->merged[0].firstRow, 1);
    EXPECT_EQ(g->cellTable->merged[0].lastRow, 2);

    // Columns: A moves to B and the formula from B to C; deleting column
    // B takes the cells of A with it and narrows the merged range.
    ASSERT_EQ(Excel_Sheet_insertColumn(ctx, g, 0), 0);
    EXPECT_NE(Excel_Sheet_cellAt(g, 2, 1), nullptr);
    EXPECT_EQ(Excel_Sheet_cellAt(g, 2, 0), nullptr);
    EXPECT_EQ(f->words[1], 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f->tokens), 5), refTok(2, 1));
    ASSERT_EQ(Excel_Sheet_deleteColumn(ctx, g, 1), 0);
    ASSERT_NE(Excel_Sheet_cellAt(g, 2, 1), nullptr); // the formula's cached value, moved in from C
    EXPECT_EQ(std::u16string(Excel_Sheet_cellAt(g, 2, 1)->text), u"4");
    EXPECT_EQ(Excel_Sheet_cellAt(g, 2, 0), nullptr);
    EXPECT_EQ(f->words[1], 1u);
    EXPECT_EQ(f->tokens[0], 0x2A);
    ASSERT_EQ(g->cellTable->mergedCount, 1u);
    EXPECT_EQ(g->cellTable->merged[0].firstColumn, 1);
    EXPECT_EQ(g->cellTable->merged[0].lastColumn, 1);

    EXPECT_EQ(Excel_Sheet_deleteRow(ctx, g, g->metrics->rowCount), 8);
    EXPECT_EQ(Excel_Sheet_insertRow(ctx, g, g->metrics->rowCount + 1), 8);
    EXPECT_EQ(Excel_Sheet_insertRow(ctx, nullptr, 0), 16);
    Excel_gridLayoutFree(g);
}

// A grid of the most columns keeps its size when a column goes in: the
// columns from the new one on move right with their widths, and the last
// column with what it holds goes.
TEST_F(Biff, InsertingIntoAFullGridPushesTheLastLineOff)
{
    std::string wide =
        rec(0x007D, u16(2) + u16(2) + u16(5000) + u16(15) + u16(0) + u16(0)); // column C
    ASSERT_EQ(openBook("", {wide + rowRec(0, 255) + number(0, 3, 2) + number(0, 254, 1)}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    ASSERT_NE(g, nullptr);
    SheetMetrics *m = g->metrics;
    const uint32_t columns = m->columnCount;
    ASSERT_EQ(columns, 255u);
    const uint32_t c = m->columnWidths[2], d = m->columnWidths[3], last = m->columnWidths[254];
    ASSERT_NE(c, d);
    const int32_t total = m->totalWidth;
    const uint32_t rowLines = g->edgeLists->rows[0].count;

    ASSERT_EQ(Excel_Sheet_insertColumn(ctx, g, 3), 0);
    EXPECT_EQ(m->columnCount, columns);
    EXPECT_EQ(m->columnWidths[3], c) << "the new column is as wide as the one before it";
    EXPECT_EQ(m->columnWidths[4], d);
    EXPECT_EQ(m->totalWidth, total + int32_t(c) - int32_t(last));
    int64_t sum = 0;
    for (uint32_t i = 0; i < m->columnCount; i++)
        sum += m->columnWidths[i];
    EXPECT_EQ(sum, m->totalWidth);
    ASSERT_NE(Excel_Sheet_cellAt(g, 0, 4), nullptr);
    EXPECT_EQ(std::u16string(Excel_Sheet_cellAt(g, 0, 4)->text), u"2");
    EXPECT_EQ(Excel_Sheet_cellAt(g, 0, 254), nullptr);
    EXPECT_EQ(Excel_Sheet_cellAt(g, 0, 255), nullptr) << "nothing lies past the grid";
    for (uint32_t i = 0; i < g->cellTable->count; i++)
        EXPECT_LT(g->cellTable->cells[i].column, m->columnCount);
    // The lines across keep their segments within the grid.
    EXPECT_GE(g->edgeLists->rows[0].count, 1u);
    EXPECT_LE(g->edgeLists->rows[0].count, rowLines + 1);
    for (uint32_t i = 0; i < g->edgeLists->rows[0].count; i++)
        EXPECT_LT(g->edgeLists->rows[0].segments[i].end, m->columnCount);
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, ShiftedReferencesPastTheEdgeBreak)
{
    struct Case {
        const char *what;
        std::string before;
        uint32_t at;
        int insert;
        int columns;
        std::string after;
    } cases[] = {
        {"row 65535 pushed off", refTok(65535, 1), 0, 1, 0,
         std::string(1, '\x2A') + u16(65535) + u16(0xC001)},
        {"column 255 pushed off", refTok(4, 255), 3, 1, 1,
         std::string(1, '\x2A') + u16(4) + u16(0xC0FF)},
        {"area start pushed off", areaTok(65535, 65535, 0, 0), 10, 1, 0,
         std::string(1, '\x2B') + areaTok(65535, 65535, 0, 0).substr(1)},
        {"area to the last row keeps its end", areaTok(5, 65535, 0, 0), 2, 1, 0,
         areaTok(6, 65535, 0, 0)},
        {"whole column stays", areaTok(0, 65535, 2, 2), 0, 1, 0, areaTok(0, 65535, 2, 2)},
        {"before the line stays", refTok(1, 1), 2, 1, 0, refTok(1, 1)},
        {"deleted row breaks", refTok(2, 0), 2, 0, 0,
         std::string(1, '\x2A') + refTok(2, 0).substr(1)},
        {"area over a deleted row shrinks", areaTok(1, 4, 0, 0), 2, 0, 0, areaTok(1, 3, 0, 0)},
        {"value-class reference", std::string(1, '\x44') + u16(65535) + u16(0), 0, 1, 0,
         std::string(1, '\x4A') + u16(65535) + u16(0)},
    };
    // The formula sits at A1 of a sheet reaching row 13 and column F; the
    // row or column is inserted or deleted through the sheet's structural
    // edits.
    for (const Case &c : cases) {
        std::string cells =
            rowRec(0, 1) + rowRec(12, 6) + formula(0, 0, f64(0), 0, c.before) + number(12, 5, 1);
        ASSERT_EQ(openBook("", {cells}), 0) << c.what;
        SheetGrid *g = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0) << c.what;
        ASSERT_NE(g, nullptr);
        int rc = c.columns ? (c.insert ? Excel_Sheet_insertColumn(ctx, g, c.at)
                                       : Excel_Sheet_deleteColumn(ctx, g, c.at))
                           : (c.insert ? Excel_Sheet_insertRow(ctx, g, c.at)
                                       : Excel_Sheet_deleteRow(ctx, g, c.at));
        EXPECT_EQ(rc, 0) << c.what;
        ASSERT_NE(g->formulaCells, nullptr) << c.what;
        const SheetFormula *f = g->formulaCells;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(f->tokens), f->length), c.after)
            << c.what;
        Excel_gridLayoutFree(g);
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        vfs = nullptr;
    }
}

// Several lines inserted or deleted at once leave the grid as the same
// edits made one at a time: cells, merged ranges and every border line
// (rebuilt once at the end instead of after each line). XF 22 has a
// bottom border.
TEST_F(Biff, LinesChangedTogetherMatchLinesChangedOneByOne)
{
    std::string border =
        rec(0x00E0, u16(0) + u16(0) + std::string(6, '\0') + u16(0x1000) + std::string(8, '\0'));
    std::string cells;
    for (uint16_t r = 0; r < 12; r++) {
        cells += rowRec(r, 6) + number(r, 0, r);
        if (r % 3 != 1)
            cells += rec(0x0201, cell(r, uint16_t(1 + r % 5), 21));
    }
    cells += rec(0x00E5, u16(1) + u16(4) + u16(6) + u16(2) + u16(3));
    const struct {
        uint32_t at, count;
        int insert, columns;
    } cases[] = {{2, 3, 0, 0}, {2, 3, 1, 0}, {3, 3, 1, 0}, {0, 12, 0, 0},
                 {1, 2, 0, 1}, {1, 2, 1, 1}, {5, 4, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.at << " " << c.count << " " << c.insert << " " << c.columns);
        Excel_loadFree(&load);
        load = ExcelLoad{};
        Ole_close(&ole);
        Vfs_close(vfs);
        ASSERT_EQ(openBook(border, {cells}), 0);
        SheetGrid *one = nullptr, *all = nullptr;
        ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &one, Excel_layoutLoad), 0);
        ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &all, Excel_layoutLoad), 0);
        uint32_t singles = 0;
        for (uint32_t i = 0; i < c.count; i++) {
            int rc = c.columns ? (c.insert ? Excel_Sheet_insertColumn(ctx, one, c.at)
                                           : Excel_Sheet_deleteColumn(ctx, one, c.at))
                               : (c.insert ? Excel_Sheet_insertRow(ctx, one, c.at)
                                           : Excel_Sheet_deleteRow(ctx, one, c.at));
            if (rc != 0)
                break;
            singles++;
        }
        uint32_t done = 0;
        int rc = Excel_Sheet_changeLines(ctx, all, c.at, c.count, c.insert, c.columns, &done);
        EXPECT_EQ(done, singles);
        EXPECT_EQ(rc == 0, singles == c.count);
        ASSERT_EQ(all->metrics->rowCount, one->metrics->rowCount);
        ASSERT_EQ(all->metrics->columnCount, one->metrics->columnCount);
        ASSERT_EQ(all->cellTable->count, one->cellTable->count);
        for (uint32_t i = 0; i < one->cellTable->count; i++) {
            const ExcelCell &a = all->cellTable->cells[i], &b = one->cellTable->cells[i];
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.column, b.column);
            EXPECT_EQ(a.xf, b.xf);
        }
        ASSERT_EQ(all->cellTable->mergedCount, one->cellTable->mergedCount);
        for (uint32_t i = 0; i < one->cellTable->mergedCount; i++)
            EXPECT_EQ(memcmp(&all->cellTable->merged[i], &one->cellTable->merged[i],
                             sizeof(SheetMergedRange)),
                      0);
        auto sameLines = [](const GridEdgeList *a, const GridEdgeList *b, uint32_t n) {
            for (uint32_t l = 0; l <= n; l++) {
                ASSERT_EQ(a[l].count, b[l].count) << l;
                for (uint32_t k = 0; k < a[l].count; k++) {
                    const GridSegment &x = a[l].segments[k], &y = b[l].segments[k];
                    EXPECT_EQ(x.start, y.start) << l << " " << k;
                    EXPECT_EQ(x.end, y.end) << l << " " << k;
                    EXPECT_EQ(x.kind, y.kind) << l << " " << k;
                    EXPECT_EQ(x.colour, y.colour) << l << " " << k;
                }
            }
        };
        sameLines(all->edgeLists->rows, one->edgeLists->rows, one->metrics->rowCount);
        sameLines(all->edgeLists->columns, one->edgeLists->columns, one->metrics->columnCount);
        Excel_gridLayoutFree(one);
        Excel_gridLayoutFree(all);
    }
}

TEST_F(Biff, NotesRegisterOverTheirCells)
{
    std::string cells =
        rowRec(0, 2) + number(0, 0, 1) + rec(0x001C, u16(0) + u16(1) + u16(0) + u16(7) + u16(0));
    ASSERT_EQ(openBook("", {cells}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    load.layoutSheet = load.sheets->sheet;
    Edr_Node *body = reinterpret_cast<Edr_Node *>(g); // only checked for null
    ASSERT_EQ(Excel_Sheet_buildGrid(&load, g, body), 0);
    ASSERT_EQ(TaggedList_append(&g->taggedLists, Excel_noteTag, 3, 4, 5, 6, nullptr, 0), 0);
    ASSERT_NE(g->taggedLists, nullptr);
    EXPECT_EQ(g->taggedLists->next, nullptr); // one list per handler
    TaggedRecord *r = g->taggedLists->first;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->words[0], 0);
    EXPECT_EQ(r->words[1], 1);
    ExcelNoteData note;
    memcpy(&note, r + 1, sizeof note);
    EXPECT_EQ(note.objectId, 7u);
    ASSERT_NE(r->next, nullptr);
    EXPECT_EQ(r->next->words[3], 6);
    // The cell entries by index.
    ASSERT_NE(Excel_cellEntryAt(g, 0), nullptr);
    EXPECT_EQ(Excel_cellEntryAt(g, 0)->column, 0u);
    EXPECT_EQ(Excel_cellEntryAt(g, 1), nullptr);
    Excel_gridLayoutFree(g);
}

TEST_F(Biff, Recognition)
{
    struct Case {
        const char *mime;
        int32_t score;
    } mimes[] = {
        {"application/vnd.ms-excel", 100}, {"Application/Excel", 100}, {"application/msword", 0}};
    for (const Case &c : mimes) {
        std::u16string m(c.mime, c.mime + strlen(c.mime));
        int32_t score = -1;
        EXPECT_EQ(Excel_matchMime(ctx, nullptr, m.c_str(), &score), 0);
        EXPECT_EQ(score, c.score) << c.mime;
    }
    struct File {
        std::string data;
        int32_t score;
    } files[] = {{compound(bof(0x0600, 5) + eof()), 100},
                 {compound(bof(0x0500, 5) + eof(), u"Book"), 100},
                 {Cfb_build({{u"WordDocument", std::string(64, '\0')}}), 0},
                 {"not a compound file", 0}};
    for (const File &f : files) {
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(f.data.data()),
                                 f.data.size(), 0, Vfs_modeRead | Vfs_modeSeekable, &h, &accepted),
                  0);
        int32_t score = -1;
        uint32_t type = 0;
        EXPECT_EQ(Excel_sniff(ctx, nullptr, h, &score, &type), 0);
        EXPECT_EQ(score, f.score);
        if (f.score) {
            EXPECT_EQ(type, 29u);
        }
        Vfs_close(h);
    }
}

TEST_F(Biff, ColumnWidthsSetInLayoutUnits)
{
    ASSERT_EQ(openBook("", {rowRec(0, 1) + number(0, 0, 1)}), 0);
    SheetGrid *g = nullptr;
    ASSERT_EQ(Excel_sheetLayout(&load, load.sheets, &g, Excel_layoutLoad), 0);
    struct Case {
        uint32_t width;
        uint16_t raw;
        uint32_t shown;
    } cases[] = {// A width of 0 hides the column: no padding either.
                 {0, 0, 0},
                 {5060 * 4, 1024, 5060 * 4 + 3494},
                 {0xFFFFFFFF, 65280, 5060 * 255 + 3494}};
    for (const Case &c : cases) {
        ASSERT_EQ(Excel_Sheet_setColWidth(ctx, g, 2, c.width), 0);
        EXPECT_EQ(g->metrics->rawWidths[2], c.raw) << c.width;
        EXPECT_EQ(Excel_Sheet_getColWidth(g, 2), c.shown) << c.width;
    }
    EXPECT_EQ(Excel_Sheet_setColWidth(ctx, g, 10, 100), 8);
    EXPECT_EQ(Excel_Sheet_setColWidth(ctx, nullptr, 0, 100), 16);
    // A value typed into the column is shown again for each new width.
    ExcelCellEdit *e = Excel_editNew(Excel_editNumber, 0, 2, nullptr);
    ASSERT_NE(e, nullptr);
    e->value.number = 1234567.891;
    ASSERT_EQ(Excel_Sheet_applyEdit(ctx, g, e, 0), 0);
    auto shown = [g] {
        const ExcelCell *c = Excel_Sheet_cellAt(g, 0, 2);
        return c && c->text ? std::u16string(c->text) : std::u16string();
    };
    std::u16string wide = shown();
    // 100 layout units: a raw width of 5, room for five characters.
    ASSERT_EQ(Excel_Sheet_setColWidth(ctx, g, 2, 100), 0);
    ASSERT_EQ(g->metrics->rawWidths[2], 5);
    EXPECT_NE(shown(), wide);
    ASSERT_EQ(Excel_Sheet_setColWidth(ctx, g, 2, 0xFFFFFFFF), 0);
    EXPECT_EQ(shown(), wide);
    Excel_gridLayoutFree(g);
}

} // namespace
