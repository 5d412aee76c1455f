// The workbook record: its items and their life, shared strings, formats,
// XFs and styles; the FONT, FORMAT and XF parsers against python3-xlrd's
// reading of the style fixtures (BIFF8 from LibreOffice, BIFF5 from
// gnumeric); the resolution of XF references.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "platform/vfs/vfs.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "tests/spreadsheet/format_support.h"
#include "tests/support/heap_fixture.h"

namespace {

class Workbook : public LeakCheckedContextTest<(8u << 20)> {
  protected:
    struct Record {
        uint16_t type;
        std::string body;
    };

    // The records of the globals substream of a fixture's "Workbook" or
    // "Book" stream, up to its EOF.
    std::vector<Record> globals(const char *name)
    {
        // Reads the whole fixture into memory; a missing file leaves `file` empty, which fails the
        // check below but still lets the test go on.
        std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string file = ss.str();
        EXPECT_FALSE(file.empty()) << name;
        // The VFS is opened over a heap copy of the file bytes made with `Mem_malloc`, not over
        // the `std::string` buffer.
        uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(file.size()));
        memcpy(copy, file.data(), file.size());
        VfsHandle *vfs = nullptr;
        uint32_t accepted = 0;
        EXPECT_EQ(Vfs_openMemory(ctx, copy, file.size(), 1, Vfs_modeRead | Vfs_modeSeekable, &vfs,
                                 &accepted),
                  0);
        OleHandle *ole = nullptr;
        EXPECT_EQ(DocType_openOleStream(vfs, &ole), 0);
        OleStream *s = nullptr;
        // The `Workbook` stream name is tried first and `Book` second, so the same helper serves
        // both the BIFF8 and the BIFF5 fixtures.
        if (Ole_streamOpenByName(ole, &s, 0, u"Workbook") != 0) {
            EXPECT_EQ(Ole_streamOpenByName(ole, &s, 0, u"Book"), 0);
        }
        std::string data;
        char buf[4096];
        size_t got = 0;
        // Reading stops on a read error or on a read that returns zero bytes; a null stream skips
        // the loop.
        while (s && Ole_streamRead(s, sizeof buf, &got, buf) == 0 && got)
            data.append(buf, got);
        data.append(buf, got);
        Ole_streamClose(&s);
        Ole_close(&ole);
        Vfs_close(vfs);
        std::vector<Record> records;
        // Each record is a 4-byte little-endian header (type, then body length) followed by the
        // body. For example, header bytes 31 00 14 00 give type 0x0031 with a 20-byte body, and
        // the next record starts 24 bytes later. `substr` shortens a body that runs past the data.
        // The loop stops after record 0x000A, so only the globals substream is returned.
        for (size_t at = 0; at + 4 <= data.size();) {
            uint16_t type = uint8_t(data[at]) | uint8_t(data[at + 1]) << 8;
            uint16_t len = uint8_t(data[at + 2]) | uint8_t(data[at + 3]) << 8;
            records.push_back({type, data.substr(at + 4, len)});
            at += 4 + size_t(len);
            if (type == 0x000A)
                break;
        }
        return records;
    }

    // Each line of the expected text fixture becomes one entry; a missing file yields an empty
    // list, and the comparison then fails.
    static std::vector<std::string> expected(const char *name)
    {
        std::vector<std::string> lines;
        std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/" + name);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Parses every FONT, FORMAT and XF record and lists them as the
    // fixture generator lists xlrd's reading.
    std::vector<std::string> parsed(const char *file, uint32_t version)
    {
        // Fonts, formats and XFs are collected into separate lists and joined in that order at the
        // end. The output order therefore does not depend on how the records are interleaved in
        // the stream.
        std::vector<std::string> fonts, formats, xfs;
        for (const Record &r : globals(file)) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(r.body.data());
            // Both record types 0x0031 and 0x0231 go to the font parser.
            if (r.type == 0x0031 || r.type == 0x0231) {
                ExcelFont *f = nullptr;
                EXPECT_EQ(Excel_parseFont(b, r.body.size(), &f, version), 0);
                // If the parser produced no font, nothing is listed, so later font numbers shift
                // down by one.
                if (!f)
                    continue;
                char line[512];
                // Font index 4 does not exist: xlrd's list skips it too, so
                // the numbers follow xlrd's.
                size_t i = fonts.size() >= 4 ? fonts.size() + 1 : fonts.size();
                snprintf(line, sizeof line, "font %zu %u %u %u %d %d %u %u %s", i, f->height,
                         f->weight, f->colourSlot, (f->options & Excel_fontItalic) ? 1 : 0,
                         (f->options & Excel_fontStrikeout) ? 1 : 0, f->underline, f->escapement,
                         utf8(f->name).c_str());
                fonts.push_back(line);
                Mem_free(f);
            } else if (r.type == 0x041E) {
                ExcelFormatRecord fr;
                EXPECT_EQ(Excel_parseFormat(b, r.body.size(), &fr, version), 0);
                formats.push_back("format " + std::to_string(fr.index) + " " + utf8(fr.text));
                Mem_free(fr.text);
            } else if (r.type == 0x00E0) {
                ExcelXf x;
                EXPECT_EQ(Excel_parseXf(b, r.body.size(), &x, version), 0);
                char line[256];
                // The alignment word is split as the fixture lists it: bits 0–2 are horizontal,
                // bits 4–6 vertical, bit 3 wrap, and the high byte rotation. For example, 0x002B
                // gives horizontal 3, wrap 1, vertical 2 and rotation 0.
                snprintf(line, sizeof line,
                         "xf %zu %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u", xfs.size(),
                         x.fontIndex, x.formatIndex, x.alignment & 7, (x.alignment >> 4) & 7,
                         x.alignment >> 8, (x.alignment >> 3) & 1, x.indent, x.borderStyle[0],
                         x.borderStyle[1], x.borderStyle[2], x.borderStyle[3], x.borderColour[0],
                         x.borderColour[1], x.borderColour[2], x.borderColour[3], x.pattern,
                         x.patternFg, x.patternBg);
                xfs.push_back(line);
            }
        }
        // Insert the missing font 4 as xlrd shows it.
        std::vector<std::string> out;
        // The placeholder line for font 4 goes just before `fonts[4]`, the fifth font read, which
        // already carries number 5.
        for (size_t i = 0; i < fonts.size(); i++) {
            if (i == 4)
                out.push_back("font 4 0 400 0 0 0 0 0 Dummy Font");
            out.push_back(fonts[i]);
        }
        out.insert(out.end(), formats.begin(), formats.end());
        out.insert(out.end(), xfs.begin(), xfs.end());
        return out;
    }

    // xlrd's lines with its colour indexes mapped to palette entries.
    static std::vector<std::string> mapped(const std::vector<std::string> &lines)
    {
        std::vector<std::string> out;
        for (const std::string &line : lines) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            // Format lines and the font-4 placeholder carry no colour indexes, so they pass
            // through unchanged.
            if (kind == "format" || line.rfind("font 4 ", 0) == 0) {
                out.push_back(line);
                continue;
            }
            std::vector<std::string> f;
            for (std::string w; in >> w;)
                f.push_back(w);
            std::string rebuilt = kind;
            if (kind == "font") {
                // index height weight colour italic strike underline escapement name...
                f[3] = std::to_string(Excel_Palette_slot(std::stoul(f[3]) & 0x7F));
            } else {
                // In an XF line, fields 12–15 are the four border colours and fields 17–18 the
                // pattern foreground and background. All six are mapped to palette slots; field
                // 16, the pattern itself, is left alone.
                for (size_t k = 12; k <= 15; k++)
                    f[k] = std::to_string(Excel_Palette_slot(std::stoul(f[k])));
                f[17] = std::to_string(Excel_Palette_slot(std::stoul(f[17])));
                f[18] = std::to_string(Excel_Palette_slot(std::stoul(f[18])));
            }
            for (const std::string &w : f)
                rebuilt += " " + w;
            out.push_back(rebuilt);
        }
        return out;
    }
};

TEST_F(Workbook, StylesOfLibreOfficeFile)
{
    // The parsed BIFF8 styles must equal xlrd's reading line for line, in count and order.
    EXPECT_EQ(parsed("styles.xls", Excel_biff8), mapped(expected("styles.txt")));
}

TEST_F(Workbook, StylesOfGnumericBiff5File)
{
    // The same comparison as above, with BIFF5 parsing of a file whose stream is named `Book`.
    EXPECT_EQ(parsed("styles5.xls", Excel_biff5), mapped(expected("styles5.txt")));
}

TEST_F(Workbook, FormatRecordsOfFormatTable)
{
    // Every code of the format table is a FORMAT record of formats.xls.
    std::vector<std::string> records;
    // Only FORMAT records are parsed; each is listed as its index, a tab, and its text in UTF-8.
    for (const Record &r : globals("formats.xls")) {
        if (r.type != 0x041E)
            continue;
        ExcelFormatRecord fr;
        ASSERT_EQ(Excel_parseFormat(reinterpret_cast<const uint8_t *>(r.body.data()), r.body.size(),
                                    &fr, Excel_biff8),
                  0);
        records.push_back(std::to_string(fr.index) + "\t" + utf8(fr.text));
        Mem_free(fr.text);
    }
    // Every expected code must appear somewhere among the records. Order and extra records in the
    // file do not matter.
    for (const std::string &line : expected("formats.txt")) {
        std::vector<std::string> f = splitTabs(line);
        // The expected text field is unescaped before the comparison; the index field is compared
        // as written.
        std::string want = f[0] + "\t" + unescapeField(f[1]);
        EXPECT_NE(std::find(records.begin(), records.end(), want), records.end()) << want;
    }
}

TEST_F(Workbook, ParserBounds)
{
    uint8_t font[40] = {0xC8, 0, 2, 0, 10, 0,   0xBC, 2,   1, 0,    1,
                        0,    0, 0, 3, 1,  'A', 0,    'b', 0, 0x20, 0x4E};
    ExcelFont *f = nullptr;
    // The array is larger than the record, and the length passed, not the array size, bounds the
    // parse.
    ASSERT_EQ(Excel_parseFont(font, 22, &f, Excel_biff8), 0);
    EXPECT_EQ(f->height, 200);
    EXPECT_EQ(f->weight, 700);
    EXPECT_EQ(f->colourSlot, 2u);
    EXPECT_EQ(f->escapement, 1);
    EXPECT_EQ(f->underline, 1);
    EXPECT_EQ(f->wideName, 1);
    EXPECT_EQ(std::u16string(f->name), u"Ab\u4E20");
    Mem_free(f);
    // The name runs past the body: refused, nothing made.
    EXPECT_EQ(Excel_parseFont(font, 21, &f, Excel_biff8), Res_excelMalformed);
    // On a refused record the output pointer is left null, so the caller has nothing to free.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Excel_parseFont(font, 10, &f, Excel_biff5), Res_excelMalformed);
    // A null body is reported as a missing argument, distinct from a malformed record.
    EXPECT_EQ(Excel_parseFont(nullptr, 10, &f, Excel_biff5), Res_missingArgument);
    // BIFF5: 8-bit name at 15.
    uint8_t font5[20] = {0xA0, 0, 0, 0, 0x7F, 0, 0x90, 1, 0, 0, 0, 0, 0, 0, 2, 'X', 'y'};
    ASSERT_EQ(Excel_parseFont(font5, 17, &f, Excel_biff5), 0);
    EXPECT_EQ(std::u16string(f->name), u"Xy");
    EXPECT_EQ(f->colourSlot, 0u); // the system colour 0x7F
    Mem_free(f);

    uint8_t fmt8[] = {0xA4, 0, 3, 0, 0, '0', '.', '0'};
    ExcelFormatRecord fr;
    ASSERT_EQ(Excel_parseFormat(fmt8, sizeof fmt8, &fr, Excel_biff8), 0);
    EXPECT_EQ(fr.index, 164);
    EXPECT_EQ(std::u16string(fr.text), u"0.0");
    Mem_free(fr.text);
    // One byte short of the format text is refused, and `fr.text` is set to null rather than left
    // pointing at a partial string.
    EXPECT_EQ(Excel_parseFormat(fmt8, 7, &fr, Excel_biff8), Res_excelMalformed);
    EXPECT_EQ(fr.text, nullptr);
    uint8_t fmt16[] = {5, 0, 1, 0, 1, 0xAC, 0x20};
    ASSERT_EQ(Excel_parseFormat(fmt16, sizeof fmt16, &fr, Excel_biff8), 0);
    EXPECT_EQ(std::u16string(fr.text), u"\u20AC");
    Mem_free(fr.text);
    uint8_t fmt5[] = {7, 0, 2, '#', '0'};
    ASSERT_EQ(Excel_parseFormat(fmt5, sizeof fmt5, &fr, Excel_biff5), 0);
    EXPECT_EQ(std::u16string(fr.text), u"#0");
    Mem_free(fr.text);

    uint8_t xf[20] = {};
    ExcelXf x;
    // A BIFF8 XF needs 20 bytes and a BIFF5 XF 16: one byte less is refused for each, while 20 and
    // 16 are accepted below.
    EXPECT_EQ(Excel_parseXf(xf, 19, &x, Excel_biff8), Res_excelMalformed);
    EXPECT_EQ(Excel_parseXf(xf, 15, &x, Excel_biff5), Res_excelMalformed);
    // Fill pattern 20 (bits 26-31 of the word at 14) becomes 0; diagonal
    // flags and colour.
    xf[6] = 0x2B;  // right aligned, wrap, vertical 2
    xf[7] = 135;   // 45 degrees clockwise
    xf[13] = 0xC0; // both diagonal flags
    // The word at offset 14 is assembled from three fields: 20 in bits 26–31, 5 from bit 21 on,
    // and 10 from bit 14 on. The test expects the pattern out of range to read as 0, the 5 as the
    // diagonal style, and the 10 to resolve to colour 2.
    uint32_t w14 = (20u << 26) | (5u << 21) | (10u << 14);
    memcpy(xf + 14, &w14, 4);
    ASSERT_EQ(Excel_parseXf(xf, 20, &x, Excel_biff8), 0);
    EXPECT_EQ(x.pattern, 0);
    EXPECT_EQ(x.diagonal, 3);
    EXPECT_EQ(x.diagonalStyle, 5);
    EXPECT_EQ(x.diagonalColour, 2);
    // A raw rotation of 135 lies in the 91–180 range, which maps to 90 minus raw, giving -45.
    EXPECT_EQ(Excel_xfRotation(&x), -45);
    EXPECT_EQ(Excel_xfWrapKeyword(&x), 209u);
    // BIFF5 orientation: 1 stacked, 2 and 3 the two quarter turns.
    uint8_t xf5[16] = {};
    // The BIFF5 orientation byte is turned into the BIFF8 rotation byte: 0 stays 0, 1 (stacked)
    // becomes 255, and 2 and 3 become 90 and 180.
    for (uint8_t o = 0; o < 4; o++) {
        xf5[7] = o;
        ASSERT_EQ(Excel_parseXf(xf5, 16, &x, Excel_biff5), 0);
        static const uint8_t rotation[4] = {0, 255, 90, 180};
        EXPECT_EQ(x.alignment >> 8, rotation[o]);
    }
}

TEST_F(Workbook, RotationsAndKeywords)
{
    ExcelXf x{};
    const struct {
        uint8_t raw;
        int32_t degrees;
    } rotations[] = {{0, 0}, {45, 45}, {90, 90}, {91, -1}, {135, -45}, {180, -90}, {255, 0}};
    for (const auto &r : rotations) {
        // Only the high byte of `alignment` carries the rotation. Values up to 90 are read as-is;
        // 91 to 180 become 90 minus raw (91 gives -1, 180 gives -90); 255 reads as 0.
        x.alignment = static_cast<uint16_t>(r.raw << 8);
        EXPECT_EQ(Excel_xfRotation(&x), r.degrees) << int(r.raw);
    }
    // Rotations -90, 0 and 89 share one keyword, while 90 and -45 share the other.
    EXPECT_EQ(Excel_rotationAlignKeyword(-90), 86u);
    EXPECT_EQ(Excel_rotationAlignKeyword(0), 86u);
    EXPECT_EQ(Excel_rotationAlignKeyword(89), 86u);
    EXPECT_EQ(Excel_rotationAlignKeyword(90), 117u);
    EXPECT_EQ(Excel_rotationAlignKeyword(-45), 117u);
    x.alignment = 0;
    // A zero alignment, with the wrap bit clear, gives a different wrap keyword from the 0x2B case
    // above.
    EXPECT_EQ(Excel_xfWrapKeyword(&x), 104u);
}

TEST_F(Workbook, ItemsKeepTheRecordAlive)
{
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    // Passing a pointer that already holds a workbook returns that same workbook instead of
    // creating a new one.
    ExcelWorkbook *again = wb;
    EXPECT_EQ(Excel_workbookCreate(&again), 0);
    EXPECT_EQ(again, wb);
    EXPECT_EQ(Excel_workbookCreate(nullptr), Res_missingArgument);
    // The palette's first entry starts with 0xFF as soon as the workbook is created.
    EXPECT_EQ(wb->palette.entries[0][0], 0xFF);

    ExcelSheet sheetA{}, sheetB{};
    int chart = 0;
    ExcelBookItem *a = nullptr, *b = nullptr, *c = nullptr, *m = nullptr;
    ASSERT_EQ(Excel_bookAddSheet(wb, &sheetA, u"One", &a), 0);
    ASSERT_EQ(Excel_bookAddChart(wb, reinterpret_cast<XlsChart *>(&chart), u"Chart", 1, &c), 0);
    ASSERT_EQ(Excel_bookAddSheet(wb, &sheetB, u"Two", &b), 0);
    ExcelExtent *extent = static_cast<ExcelExtent *>(Mem_malloc(sizeof(ExcelExtent)));
    ASSERT_EQ(Excel_bookAddExtent(Excel_itemModule, wb, extent, u"Module1", &m), 0);
    // A chart kind is refused by the extent adder, which sets its output to null.
    EXPECT_EQ(Excel_bookAddExtent(Excel_itemChart, wb, extent, u"x", &m), Res_missingArgument);
    EXPECT_EQ(m, nullptr);
    // An item kind of 6 yields no item.
    EXPECT_EQ(Excel_bookItemCreate(6, nullptr, nullptr), nullptr);

    EXPECT_EQ(Excel_bookFindByName(wb->items, u"Two"), b);
    // Name lookup is case-sensitive: `two` does not find `Two`.
    EXPECT_EQ(Excel_bookFindByName(wb->items, u"two"), nullptr);
    EXPECT_EQ(Excel_bookSheetAt(wb, 0), a);
    EXPECT_EQ(Excel_bookSheetAt(wb, 1), b); // the chart sheet is not counted
    EXPECT_EQ(Excel_bookWorksheetAt(wb, 2), nullptr);
    EXPECT_NE(Excel_bookSheetAt(wb, 2), nullptr);
    EXPECT_EQ(Excel_bookItemOfSheet(wb, &sheetB), b);
    // Each added sheet reaches the workbook.
    EXPECT_EQ(sheetA.workbook, wb);
    EXPECT_EQ(sheetB.workbook, wb);
    ExcelBookItem **charts = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Excel_bookCharts(wb, &charts, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(charts[0], c);
    Mem_free(charts);

    // EXTERNSHEET entries through the workbook's own supporting book.
    const uint8_t self[4] = {2, 0, 1, 4};
    ASSERT_EQ(Excel_bookAddSupBook(wb, self, 4), 0);
    const uint8_t external[6] = {1, 0, 2, 0, 'x', 0};
    ASSERT_EQ(Excel_bookAddSupBook(wb, external, 6), 0);
    // The arguments after the workbook are the supporting book and the first and last sheet. The
    // four entries are: self 1–1, external 1–1, self 0–1 and self 1–2.
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 0, 1, 1), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 1, 1, 1), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 0, 0, 1), 0);
    ASSERT_EQ(Excel_bookAddExternSheet(wb, 0, 1, 2), 0);
    ExcelBookItem *item = nullptr;
    // Entry 0 resolves to sheet `Two` and covers one sheet.
    ASSERT_EQ(Excel_bookExternSheet(wb, 0, &count, &item), 0);
    EXPECT_EQ(item, b);
    EXPECT_EQ(count, 1u);
    // The entry that points into the external book resolves to no local item, and neither does
    // index 9, which lies past the four entries.
    EXPECT_EQ(Excel_bookExternSheet(wb, 1, &count, &item), Res_nullInput);
    EXPECT_EQ(Excel_bookExternSheet(wb, 9, &count, &item), Res_nullInput);
    uint16_t *indices = nullptr;
    // Entries 0 and 3, both of which start at sheet 1, are listed for `Two`; entry 2, which starts
    // at sheet 0, is not.
    ASSERT_EQ(Excel_bookRefsTo(wb, b, &count, &indices), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 3);
    Mem_free(indices);
    ExcelBookItem stranger{};
    EXPECT_EQ(Excel_bookRefsTo(wb, &stranger, &count, &indices), Res_mapNotFound);

    // The workbook's own item goes first; the record stays for the sheets
    // and the chart, and goes with the last of them, the module aside.
    Excel_workbookRelease(wb);
    Excel_sheetDetach(wb, &sheetA);
    Excel_chartDetach(wb, reinterpret_cast<XlsChart *>(&chart));
    // An item the workbook never held is reported as not found, and the item list is left
    // unchanged.
    EXPECT_EQ(Excel_bookRemoveItem(wb, &stranger), Res_mapNotFound);
    EXPECT_EQ(wb->items, b);
    Excel_sheetDetach(wb, &sheetB); // frees everything
}

// Adding a string finds the first equal entry however large the table has
// grown: through a table read whole (with a duplicate in it), through
// thousands of strings added one by one, and never through an entry whose
// text was let go or a table that was replaced.
TEST_F(Workbook, SharedStringsFoundInLargeTables)
{
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    // The table read whole holds `same` twice, at indexes 0 and 2, so lookups must return the
    // first.
    ExcelSstEntry *table = static_cast<ExcelSstEntry *>(Mem_calloc(3, sizeof(ExcelSstEntry)));
    table[0].text = Ustr_dup(u"same");
    table[1].text = Ustr_dup(u"other");
    table[2].text = Ustr_dup(u"same");
    Excel_sstSet(wb, table, 3);

    // When `taken` comes back nonzero, the table now owns `e.text`; otherwise the lambda frees it.
    // New strings go at the end, so their index is the count before the add.
    auto add = [&](const std::string &text, int *taken) {
        ExcelSstEntry e{};
        e.text = Ustr_fromCstr(text.c_str());
        uint32_t index = 0xFFFFFFFFu;
        EXPECT_EQ(Excel_sstAdd(wb, &e, &index, taken), 0);
        if (!*taken)
            Mem_free(e.text);
        return index;
    };
    int taken = 0;
    // `same` is found at index 0, not 2, and the caller keeps its text.
    EXPECT_EQ(add("same", &taken), 0u);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(add("other", &taken), 1u);
    const uint32_t count = 5000;
    for (uint32_t i = 0; i < count; i++) {
        // The three loaded entries come first, so the i-th added string lands at index 3 + i; for
        // example, `s0` lands at 3 and `s4999` at 5002.
        ASSERT_EQ(add("s" + std::to_string(i), &taken), 3 + i);
        ASSERT_EQ(taken, 1);
    }
    // Every seventh string added again is found at its first index without being stored a second
    // time.
    for (uint32_t i = 0; i < count; i += 7) {
        ASSERT_EQ(add("s" + std::to_string(i), &taken), 3 + i);
        ASSERT_EQ(taken, 0);
    }
    EXPECT_EQ(wb->sstCount, 3 + count);
    EXPECT_EQ(std::u16string(wb->sst[3 + count - 1].text), u"s4999");

    // A let-go text matches nothing: the string is added again.
    Excel_sstAddRef(wb, 1);
    Excel_sstRelease(wb, 1);
    ASSERT_EQ(wb->sst[1].text, nullptr);
    // The entry with the cleared text is not matched, so `other` is appended at the next free
    // index, 5003.
    EXPECT_EQ(add("other", &taken), 3 + count);
    EXPECT_EQ(taken, 1);

    // A new table: the strings of the old one are gone with it.
    table = static_cast<ExcelSstEntry *>(Mem_calloc(1, sizeof(ExcelSstEntry)));
    table[0].text = Ustr_dup(u"fresh");
    Excel_sstSet(wb, table, 1);
    EXPECT_EQ(add("fresh", &taken), 0u);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(add("s10", &taken), 1u);
    EXPECT_EQ(taken, 1);
    Excel_workbookRelease(wb);
}

TEST_F(Workbook, SharedStringsFormatsAndXfs)
{
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    ExcelSstEntry *table = static_cast<ExcelSstEntry *>(Mem_calloc(2, sizeof(ExcelSstEntry)));
    table[0].text = Ustr_dup(u"alpha");
    table[1].text = Ustr_dup(u"beta");
    // Entry 1 carries one formatting run; the lookup below compares runs as well as text.
    table[1].runCount = 1;
    table[1].runs = static_cast<ExcelRun *>(Mem_malloc(sizeof(ExcelRun)));
    table[1].runs[0] = ExcelRun{1, 5};
    Excel_sstSet(wb, table, 2);

    ExcelSstEntry e{};
    e.text = Ustr_dup(u"alpha");
    uint32_t index = 99;
    int taken = 1;
    ASSERT_EQ(Excel_sstAdd(wb, &e, &index, &taken), 0);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(taken, 0);
    Mem_free(e.text);
    // An entry without runs does not match `beta` with its run, so it is appended at index 2 and
    // taken by the table.
    e.text = Ustr_dup(u"beta"); // same text, other runs
    ASSERT_EQ(Excel_sstAdd(wb, &e, &index, &taken), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(Excel_sstAdd(wb, nullptr, &index, &taken), Res_missingArgument);

    Excel_sstAddRef(wb, 1);
    Excel_sstAddRef(wb, 1);
    // Entry 7 lies past the three entries. The test only requires that this reference, and the
    // release of entry 70 below, return.
    Excel_sstAddRef(wb, 7);
    Excel_sstRelease(wb, 1);
    EXPECT_NE(wb->sst[1].text, nullptr);
    // Two references followed by one release leave the text in place; the second release below
    // clears it.
    Excel_sstRelease(wb, 1);
    EXPECT_EQ(wb->sst[1].text, nullptr); // waits on the pending list
    EXPECT_EQ(wb->sst[1].runs, nullptr);
    ASSERT_NE(wb->pending, nullptr);
    // The cleared text, together with its runs, moves onto the workbook's pending list instead of
    // being freed at once.
    EXPECT_EQ(std::u16string(wb->pending->text), u"beta");
    // A further release after the text is gone leaves the pending list as it is.
    Excel_sstRelease(wb, 1);
    Excel_sstRelease(wb, 70);

    // Formats: index 1024 is the last slot; a larger one is refused.
    EXPECT_EQ(Excel_formatSet(wb, 1024, Ustr_dup(u"0.0")), 0);
    // `formatCount` is one more than the highest index set, so index 1024 makes it 1025.
    EXPECT_EQ(wb->formatCount, 1025u);
    EXPECT_EQ(Excel_formatSet(wb, 1025, Ustr_dup(u"0.0")), Res_tableFull);
    EXPECT_EQ(Excel_formatSet(nullptr, 3, Ustr_dup(u"0.0")), Res_missingArgument);
    ASSERT_EQ(Excel_addBuiltinFormats(nullptr, wb), 0);
    EXPECT_EQ(utf8(wb->formats[14]), "dd/mm/yyyy");
    // Built-in slot 30 holds an empty string.
    EXPECT_EQ(wb->formats[30][0], 0);
    // A FORMAT record with index 14 replaces the locale date format.
    EXPECT_EQ(Excel_formatSet(wb, 14, Ustr_dup(u"yyyy-mm-dd")), 0);
    EXPECT_EQ(utf8(wb->formats[14]), "yyyy-mm-dd");
    EXPECT_EQ(Excel_formatSet(wb, 200, Ustr_dup(u"GENERAL")), 0);

    ExcelXf x{};
    x.fontIndex = 5;
    x.formatIndex = 200;
    // With a last argument of 0 the XF is appended even when an equal one exists, so the same XF
    // gets indexes 0 and then 1.
    EXPECT_EQ(Excel_xfAdd(wb, &x, 0), 0);
    EXPECT_EQ(Excel_xfAdd(wb, &x, 0), 1);
    // With a last argument of 1 an equal XF is reused, giving index 0; changing the indent makes
    // it different and appends it at index 2.
    EXPECT_EQ(Excel_xfAdd(wb, &x, 1), 0);
    x.indent = 2;
    EXPECT_EQ(Excel_xfAdd(wb, &x, 1), 2);
    x.fontIndex = 1;
    x.formatIndex = 14;
    EXPECT_EQ(Excel_xfAdd(wb, &x, 1), 3);
    EXPECT_EQ(Excel_styleAdd(wb, 0x8000 | 15), 0);
    EXPECT_EQ(wb->styleCount, 1u);

    // Fonts: index 5 is the fifth font read (slot 4); "GENERAL" is format 0.
    ExcelFont *fonts[5];
    for (int i = 0; i < 5; i++) {
        fonts[i] = static_cast<ExcelFont *>(Mem_calloc(1, sizeof(ExcelFont)));
        fonts[i]->height = static_cast<uint16_t>(100 + i);
    }
    // Font index 5 resolves to `fonts[4]`, because font index 4 is skipped as in the xlrd
    // numbering above. Format 200, `GENERAL`, resolves to format 0, `General`.
    ASSERT_EQ(Excel_resolveXfRefs(wb->xfs, wb->xfCount, fonts, 5, wb->formats, wb->formatCount), 0);
    EXPECT_EQ(wb->xfs[0].font, fonts[4]);
    EXPECT_EQ(wb->xfs[0].formatIndex, 0);
    EXPECT_EQ(utf8(wb->xfs[0].format), "General");
    EXPECT_EQ(wb->xfs[3].font, fonts[1]);
    EXPECT_EQ(utf8(wb->xfs[3].format), "yyyy-mm-dd");
    // With only four fonts, font index 5 has no font, and resolution fails.
    EXPECT_EQ(Excel_resolveXfRefs(wb->xfs, wb->xfCount, fonts, 4, wb->formats, wb->formatCount),
              Res_excelNoFont);
    EXPECT_EQ(Excel_resolveXfRefs(nullptr, 1, fonts, 5, wb->formats, wb->formatCount),
              Res_excelNoXfTable);
    // The workbook owns its fonts.
    wb->fonts = static_cast<ExcelFont **>(Mem_malloc(sizeof fonts));
    memcpy(wb->fonts, fonts, sizeof fonts);
    wb->fontCount = 5;
    Excel_workbookRelease(wb);
}

// The texts an edit let go wait for the next layout pass: a pass takes
// them, frees them once it laid the document out, or gives them back in
// front of what was let go meanwhile; the leak check sees every text freed.
TEST_F(Workbook, PendingTextsGoWithTheNextLayout)
{
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    auto letGo = [&](const char16_t *text) {
        // A cell holding its own text (`sst` -1) gives that text to the workbook's pending list
        // when it is cleared, instead of freeing it.
        ExcelCell cell{};
        cell.kind = Excel_cellOwnText;
        cell.sst = -1;
        cell.text = Ustr_dup(text);
        Excel_cellClearText(wb, &cell);
    };
    auto texts = [&] {
        std::u16string all;
        for (ExcelPendingText *p = wb->pending; p; p = p->next)
            all += std::u16string(p->text) + u" ";
        return all;
    };
    letGo(u"old");
    void *taken = nullptr;
    // The whole pending list moves to `taken`, leaving the workbook's list empty.
    Excel_pendingUpdates(wb, &taken, Edr_gridUpdatesTake);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(wb->pending, nullptr);
    // The pass failed: what it took goes back before what came meanwhile.
    letGo(u"newer");
    // The restore puts the taken list in front of texts let go since, and resets `taken` to null.
    Excel_pendingUpdates(wb, &taken, Edr_gridUpdatesRestore);
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(texts(), u"old newer ");
    // The next pass succeeds: everything it took is freed.
    Excel_pendingUpdates(wb, &taken, Edr_gridUpdatesTake);
    // Freeing needs no workbook: everything reachable from `taken` is freed, and `taken` is set to
    // null.
    Excel_pendingUpdates(nullptr, &taken, Edr_gridUpdatesFree);
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(wb->pending, nullptr);
    // Nothing pending: nothing is taken.
    Excel_pendingUpdates(wb, &taken, Edr_gridUpdatesTake);
    EXPECT_EQ(taken, nullptr);
    Excel_workbookRelease(wb);
}

TEST_F(Workbook, OutOfMemory)
{
    // The n-th allocation is made to fail, with n rising until the whole sequence succeeds. Each
    // failed run must clean up what it built, or the leak check reports it.
    for (uint32_t n = 1;; n++) {
        ExcelWorkbook *wb = nullptr;
        Mem_failAfter(n);
        int rc = Excel_workbookCreate(&wb);
        if (rc == 0)
            rc = Excel_addBuiltinFormats(nullptr, wb);
        ExcelBookItem *item = nullptr;
        ExcelSheet sheet{};
        if (rc == 0)
            rc = Excel_bookAddSheet(wb, &sheet, u"S", &item);
        Mem_failAfter(0);
        if (wb) {
            // The sheet is detached only if it was added, which mirrors how far the run got before
            // its allocation failed.
            if (item)
                Excel_sheetDetach(wb, &sheet);
            Excel_workbookRelease(wb);
        }
        if (rc == 0)
            break;
        // Every failure in this sequence is expected to come back as 1.
        EXPECT_EQ(rc, 1);
        // There are fewer than 200 allocations, so the loop ends well before this bound.
        ASSERT_LT(n, 200u);
    }
}

} // namespace
