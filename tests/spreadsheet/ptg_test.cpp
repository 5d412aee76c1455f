// Formula tokens: sizes and class folding, variable tokens, the reference
// scanner over the token strings of python3-xlwt files
// (tests/fixtures/spreadsheet/formulas.txt) and over damaged strings, the
// area iterator, 3-D references, the writer's reference tables, reference
// arrays and the BIFF5 chart record conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/result.h"
#include "core/text/ustr.h"
#include "spreadsheet/format/palette.h"
#include "spreadsheet/formula/ptg.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/workbook.h"
#include "tests/support/heap_fixture.h"

namespace {

// Every test here runs on the leak-checked heap fixture with the parameter 4u << 20 (4194304).
// ReferenceArrays relies on that leak check to see that a replaced payload is freed.
class Ptg : public LeakCheckedHeapTest<(4u << 20)> {};

// Reads pairs of hex digits into bytes, so "3B0A" gives {0x3B, 0x0A}. A lone trailing digit is
// dropped, and a non-hex pair makes std::stoul throw. Spaces are not allowed here; hx strips them
// first.
std::vector<uint8_t> hexBytes(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The references nextRef finds, as "ref R C" and "area R1 C1 R2 C2";
// "error" at a refusal.
std::vector<std::string> scan(const std::vector<uint8_t> &t)
{
    // Each answer is pushed in the order Excel_Ptg_nextRef finds it. An "error" can only be the
    // last entry, because the loop returns right after pushing it.
    std::vector<std::string> refs;
    size_t pos = 0;
    for (;;) {
        uint8_t id = 0;
        int rc = Excel_Ptg_nextRef(t.data(), t.size(), &pos, &id);
        if (rc != Res_ok) {
            refs.push_back("error");
            return refs;
        }
        // nextRef reports success with pos at or past the end once no reference is left, so this
        // is the normal way out of the loop.
        if (pos >= t.size())
            return refs;
        // op points just past the id byte. A ref's operand is a row word and then a column byte;
        // only the low byte of the column word is printed, so the relative-flag bits in its high
        // byte never show.
        const uint8_t *op = t.data() + pos + 1;
        auto u16 = [](const uint8_t *p) { return unsigned(p[0] | p[1] << 8); };
        // Any id other than ref or refN is read as an area. After either case, pos is stepped past
        // the whole token (5 or 9 bytes) so the next call starts after it.
        if (id == Excel_ptgRef || id == Excel_ptgRefN) {
            refs.push_back("ref " + std::to_string(u16(op)) + " " + std::to_string(op[2]));
            pos += 5;
        } else {
            refs.push_back("area " + std::to_string(u16(op)) + " " + std::to_string(op[4]) + " " +
                           std::to_string(u16(op + 2)) + " " + std::to_string(op[6]));
            pos += 9;
        }
    }
}

TEST_F(Ptg, SizesAndFolding)
{
    // The expected size of each of the 64 folded ids, indexed by id. The largest fixed size is 11,
    // which is why a 16-byte zero buffer below is always long enough.
    const uint8_t expected[64] = {1, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1, 1,  1, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  2, 2,  3, 9,
                                  8, 3, 4, 5, 5, 9, 7, 7, 7, 3, 5, 9,  5, 9,  3, 3,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 7, 7, 11, 7, 11, 1, 1};
    for (int id = 0; id < 64; id++)
        EXPECT_EQ(Excel_Ptg_size[id], expected[id]) << std::hex << id;
    // Folding strips the class bits, so the value-class 0x44 and array-class 0x64 both give the
    // reference-class 0x24, and 0x7F gives 0x3F. Ids of 0x80 and up answer -1.
    EXPECT_EQ(Excel_Ptg_fold(0x44), 0x24);
    EXPECT_EQ(Excel_Ptg_fold(0x64), 0x24);
    EXPECT_EQ(Excel_Ptg_fold(0x3B), 0x3B);
    EXPECT_EQ(Excel_Ptg_fold(0x7F), 0x3F);
    EXPECT_EQ(Excel_Ptg_fold(0x80), -1);
    EXPECT_EQ(Excel_Ptg_fold(0xFF), -1);
    // Every fixed id, in each class, takes its table size.
    for (uint32_t id = 0; id < 0x80; id++) {
        // Strings, extended tokens and attributes have sizes that depend on their operands. They
        // are skipped here and covered by VariableTokens.
        int32_t f = Excel_Ptg_fold(id);
        if (f == Excel_ptgStr || f == Excel_ptgExtended || f == Excel_ptgAttr)
            continue;
        std::vector<uint8_t> t(16, 0);
        t[0] = static_cast<uint8_t>(id);
        size_t size = 0;
        // With zero operands, each fixed id must give exactly its table size at offset 0.
        ASSERT_EQ(Excel_Ptg_tokenSize(t.data(), t.size(), 0, &size), 0) << id;
        EXPECT_EQ(size, expected[f]) << id;
        // One byte short: refused.
        EXPECT_EQ(Excel_Ptg_tokenSize(t.data(), expected[f] - 1, 0, &size), Res_formulaBadToken)
            << id;
    }
    // An id past the table is refused. The test also checks that size is reset to 0 (it starts at
    // 7), so a caller never sees a stale size after a refusal.
    uint8_t bad[] = {0x80, 0, 0, 0};
    size_t size = 7;
    EXPECT_EQ(Excel_Ptg_tokenSize(bad, sizeof bad, 0, &size), Res_formulaBadToken);
    EXPECT_EQ(size, 0u);
}

TEST_F(Ptg, VariableTokens)
{
    // ptgStr (0x17) takes 3 bytes plus its count of characters, each one or two bytes wide by the
    // flag byte: 3 wide characters give 9 bytes, 3 narrow ones 6. A choose attribute (0x19, 0x04)
    // with count 2 takes 4 + 2 × (2 + 1) = 10 bytes. An extended token (0x18) takes 16 bytes for
    // subtype 10 and 7 for subtype 1.
    const struct {
        std::vector<uint8_t> token;
        size_t size; // 0: refused
    } cases[] = {
        {{0x17, 3, 1, 'a', 0, 'b', 0, 'c', 0}, 9},
        {{0x17, 3, 0, 'a', 'b', 'c'}, 6},
        {{0x17, 3, 1, 'a', 0, 'b', 0, 'c'}, 0}, // one byte short
        {{0x17, 0, 0}, 3},
        {{0x17, 2}, 0},
        {{0x19, 0x04, 2, 0, 6, 0, 10, 0, 14, 0}, 10}, // choose with count 2
        {{0x19, 0x04, 2, 0, 6, 0, 10, 0, 14}, 0},
        {{0x19, 0x04, 0xFF, 0xFF}, 0}, // a count far past the end
        {{0x19, 0x02, 7, 0}, 4},
        {{0x19, 0x41, 0, 0}, 4},
        {{0x19, 0x03, 0, 0}, 0}, // attribute not accepted
        {{0x19, 0x10, 0}, 0},
        {{0x18, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16},
        {{0x18, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0x18, 1, 0, 0, 0, 0, 0}, 7},
        {{0x18}, 0},
    };
    for (const auto &c : cases) {
        size_t size = 0;
        // The whole vector is the limit, so any size that reaches past its end must be refused
        // with Res_formulaBadToken.
        int rc = Excel_Ptg_tokenSize(c.token.data(), c.token.size(), 0, &size);
        if (c.size) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(size, c.size);
        } else {
            EXPECT_EQ(rc, Res_formulaBadToken) << int(c.token[0]) << " " << c.token.size();
        }
    }
}

TEST_F(Ptg, ReferencesOfXlwtFormulas)
{
    // Each fixture line holds a hex token string and then, separated by tabs, the scan answers
    // expected for it.
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/spreadsheet/formulas.txt");
    ASSERT_TRUE(in.good());
    int lines = 0;
    for (std::string line; std::getline(in, line); lines++) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, '\t');)
            fields.push_back(f);
        // The first field is the token string; the remaining fields are the expected scan output.
        std::vector<uint8_t> tokens = hexBytes(fields[0]);
        std::vector<std::string> want(fields.begin() + 1, fields.end());
        EXPECT_EQ(scan(tokens), want) << line;
        // Every cut of the string: refused or a prefix of the answer, and
        // nothing read past the cut (the sanitizer build checks).
        for (size_t cut = 0; cut < tokens.size(); cut++) {
            // The token string is cut before byte cut. Cuts run from 0 up to one byte short of the
            // full string.
            std::vector<uint8_t> part(tokens.begin(), tokens.begin() + long(cut));
            std::vector<std::string> got = scan(part);
            // A trailing "error" is dropped, so a refused cut is checked only on the references
            // found before the refusal.
            if (!got.empty() && got.back() == "error")
                got.pop_back();
            ASSERT_LE(got.size(), want.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << line << " cut " << cut;
        }
    }
    // The fixture must hold exactly 10 lines; the count guards against a fixture that reads back
    // short.
    EXPECT_EQ(lines, 10);
    // A choose and a string before a reference are skipped by their sizes.
    std::vector<uint8_t> t = {0x19, 0x04, 1, 0,   4, 0,    8, 0, 0x17, 2,
                              1,    'x',  0, 'y', 0, 0x44, 3, 0, 2,    0xC0};
    // The choose with count 1 spans 4 + 2 × 2 = 8 bytes (0 to 7). The narrow-flagged-wide string
    // with 2 characters spans 3 + 4 = 7 bytes (8 to 14). The 0x44 at byte 15 then reads as row 3,
    // column 2.
    EXPECT_EQ(scan(t), std::vector<std::string>{"ref 3 2"});
    // With a bad id in front, nothing is found and the scan ends in a refusal.
    t[0] = 0x80;
    EXPECT_EQ(scan(t), std::vector<std::string>{"error"});
}

TEST_F(Ptg, AreaIterator)
{
    // The walk builds a 9-byte ptgArea (0x25) from the given rows and columns, with both column
    // words flagged 0xC0. It then collects every cell the iterator yields.
    auto walk = [](uint16_t r1, uint16_t r2, uint8_t c1, uint8_t c2, int keep, size_t *endPos) {
        uint8_t t[9] = {
            0x25, uint8_t(r1), uint8_t(r1 >> 8), uint8_t(r2), uint8_t(r2 >> 8), c1, 0xC0, c2, 0xC0};
        Excel_AreaIter it;
        Excel_RefCell cell;
        size_t pos = 0;
        std::string cells;
        // begin yields the first cell at once, and next is called only while it.more is set. The
        // guard stops the walk after 101 cells if more never clears.
        Excel_AreaIter_begin(&it, t, &pos, keep, &cell);
        for (int guard = 0;; guard++) {
            cells += "(" + std::to_string(cell.row) + "," + std::to_string(cell.column) + ")";
            if (!it.more || guard > 100)
                break;
            Excel_AreaIter_next(&it, &cell, &pos, keep);
        }
        *endPos = pos;
        return cells;
    };
    size_t pos;
    // Rows form the outer loop and columns the inner one. With keep 0, pos ends at 9, just past
    // the token.
    EXPECT_EQ(walk(1, 2, 3, 4, 0, &pos), "(1,3)(1,4)(2,3)(2,4)");
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(walk(2, 1, 3, 4, 0, &pos),
              "(2,3)(2,4)(1,3)(1,4)"); // first cell below the last: backwards
    // A first column greater than the last is walked downwards, in the same way as reversed rows.
    EXPECT_EQ(walk(1, 1, 4, 2, 0, &pos), "(1,4)(1,3)(1,2)");
    EXPECT_EQ(walk(5, 5, 7, 7, 0, &pos), "(5,7)");
    EXPECT_EQ(pos, 9u);
    // With keep 1, pos stays at the start of the token instead of moving past it.
    EXPECT_EQ(walk(5, 5, 7, 7, 1, &pos), "(5,7)");
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(walk(0, 2, 0, 0, 1, &pos), "(0,0)(1,0)(2,0)");
    EXPECT_EQ(pos, 0u);
}

TEST_F(Ptg, ThreeDReferences)
{
    // ptgRef3d: ixti word 2, row word 9, and column word 0xC005. The high bits of the column word
    // carry both relative flags, and its low byte is column 5.
    const uint8_t ref[] = {0x3A, 2, 0, 9, 0, 0x05, 0xC0};
    Excel_Ref3d r;
    ASSERT_EQ(Excel_Ref3d_read(ref, sizeof ref, &r), 0);
    EXPECT_EQ(r.id, 0x3A);
    EXPECT_EQ(r.ixti, 2);
    EXPECT_EQ(r.firstRow, 9);
    EXPECT_EQ(r.firstColumn, 5); // column word 0xC005
    EXPECT_EQ(r.firstColumnRelative, 1);
    EXPECT_EQ(r.firstRowRelative, 1);
    // The buffer is sized for the larger area form (11 bytes); the cell form writes 7.
    uint8_t out[11];
    size_t written = 0;
    ASSERT_EQ(Excel_Ref3d_write(&r, out, &written), 0);
    ASSERT_EQ(written, 7u);
    EXPECT_EQ(memcmp(out, ref, 7), 0);
    // One byte short of a 7-byte ref3d is refused.
    EXPECT_EQ(Excel_Ref3d_read(ref, 6, &r), Res_formulaBadToken);
    // 0x7B folds to the area3d id 0x3B. Column word 0x4002 sets only firstColumnRelative and
    // 0x8003 only lastRowRelative, which shows 0x40 is the column flag and 0x80 the row flag.
    const uint8_t area[] = {0x7B, 1, 0, 1, 0, 4, 0, 0x02, 0x40, 0x03, 0x80};
    ASSERT_EQ(Excel_Ref3d_read(area, sizeof area, &r), 0);
    EXPECT_EQ(r.id, 0x3B);
    EXPECT_EQ(r.lastRow, 4);
    EXPECT_EQ(r.firstColumnRelative, 1);
    EXPECT_EQ(r.firstRowRelative, 0);
    EXPECT_EQ(r.lastColumnRelative, 0);
    EXPECT_EQ(r.lastRowRelative, 1);
    ASSERT_EQ(Excel_Ref3d_write(&r, out, &written), 0);
    EXPECT_EQ(written, 11u);
    // The folded id is written back, so the class bits of the input are not kept.
    EXPECT_EQ(out[0], 0x3B);
    EXPECT_EQ(memcmp(out + 1, area + 1, 10), 0);
    // A plain ptgRef is not 3-D. Reading it still succeeds but leaves id 0, and writing an id-0
    // reference writes nothing.
    const uint8_t other[] = {0x24, 0, 0, 0, 0};
    ASSERT_EQ(Excel_Ref3d_read(other, sizeof other, &r), 0);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(Excel_Ref3d_write(&r, out, &written), 0);
    EXPECT_EQ(written, 0u);
    // A null output answers Res_nullInput, while a null reference to write answers
    // Res_missingArgument.
    EXPECT_EQ(Excel_Ref3d_read(ref, 7, nullptr), Res_nullInput);
    EXPECT_EQ(Excel_Ref3d_write(nullptr, out, &written), Res_missingArgument);
}

// EXTERNSHEET entries are found again by their three fields however many
// there are: entries taken over as they stood (a repeated one among them)
// name the first equal one, entries appended after them are found at
// their own index, and without memory for the index the entries are still
// found (searched instead).
TEST_F(Ptg, ExternSheetEntriesAreFoundAmongMany)
{
    // The same checks run twice: once normally and once with the allocator set to fail, so the
    // search path must give the same indices as the indexed path.
    for (bool starved : {false, true}) {
        SCOPED_TRACE(starved ? "no memory for the index" : "indexed");
        Excel_RefTables tables{};
        // Taken over from a source: {0, 7, 7} twice.
        tables.externSheets =
            static_cast<Excel_ExternSheet *>(Mem_calloc(3, sizeof(Excel_ExternSheet)));
        ASSERT_NE(tables.externSheets, nullptr);
        tables.externSheets[0] = Excel_ExternSheet{0, 7, 7};
        tables.externSheets[1] = Excel_ExternSheet{1, 2, 3};
        tables.externSheets[2] = Excel_ExternSheet{0, 7, 7};
        tables.externSheetCount = 3;
        uint32_t index = 99;
        if (starved)
            Mem_failAfter(1); // the index's first slots
        ASSERT_EQ(Excel_ExternSheet_find(&tables, 0, 7, 7, &index), 0);
        if (starved) {
            // A pending count of 0 shows the armed failure was used up by the find, and the find
            // still succeeded.
            EXPECT_EQ(Mem_failPending(), 0u) << "the index was refused";
        }
        // Disarms the failure for the rest of the round.
        Mem_failAfter(0);
        // The repeated {0, 7, 7} at 0 and 2 resolves to the first equal entry.
        EXPECT_EQ(index, 0u);
        ASSERT_EQ(Excel_ExternSheet_find(&tables, 1, 2, 3, &index), 0);
        EXPECT_EQ(index, 1u);
        // The triples (i % 3, i, i / 3) are all distinct. In the first round each is appended at 3
        // + i; in the second round each is found again at the same index without growing the
        // table.
        const uint32_t n = 3000;
        for (uint32_t round = 0; round < 2; round++)
            for (uint32_t i = 0; i < n; i++) {
                // Entries differing in one field only.
                ASSERT_EQ(Excel_ExternSheet_find(&tables, int32_t(i % 3), i, i / 3, &index), 0);
                ASSERT_EQ(index, 3 + i) << round << " " << i;
            }
        // Both rounds together leave 3 + 3000 = 3003 entries, which proves the second round
        // appended nothing.
        ASSERT_EQ(tables.externSheetCount, 3 + n);
        ASSERT_EQ(Excel_ExternSheet_find(&tables, 0, 7, 7, &index), 0);
        EXPECT_EQ(index, 0u);
        Excel_RefTables_free(&tables);
        // Freeing the tables also resets the count, so the struct can be reused or freed again.
        EXPECT_EQ(tables.externSheetCount, 0u);
    }
}

TEST_F(Ptg, Biff5ConversionAndTables)
{
    Excel_RefTables tables{};
    // External index 1 maps to supporting book 3.
    Excel_SheetMapEntry pairs[] = {{1, 3}};
    Excel_SheetMap map{pairs, 1};
    // External sheet (ixals -2: external index 1, supporting book 3),
    // sheets 4 to 5, row word 0xC00A (row 10, both relative), column 7.
    uint8_t t5[18] = {0x3A, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 5, 0, 0x0A, 0xC0, 7};
    size_t len = sizeof t5;
    // The 18-byte BIFF5 token shrinks in place to 7 bytes. Its EXTERNSHEET entry {3, 4, 5} is the
    // first one, so ixti is 0. The row word 0xC00A splits into row 10 and column word 0xC007: the
    // relative flags move from the row word into the column word.
    ASSERT_EQ(Excel_Ref3d_fromBiff5(t5, &len, &map, &tables), 0);
    ASSERT_EQ(len, 7u);
    ASSERT_EQ(tables.externSheetCount, 1u);
    EXPECT_EQ(tables.externSheets[0].supbook, 3);
    EXPECT_EQ(tables.externSheets[0].firstSheet, 4u);
    EXPECT_EQ(tables.externSheets[0].lastSheet, 5u);
    const uint8_t want[7] = {0x3A, 0, 0, 10, 0, 7, 0xC0};
    EXPECT_EQ(memcmp(t5, want, 7), 0);
    // An internal area (ixals 1: unmapped index 0, supporting book 0).
    uint8_t a5[21] = {0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 9, 0, 1, 0x80, 3, 0x40, 2, 4};
    len = sizeof a5;
    ASSERT_EQ(Excel_Ref3d_fromBiff5(a5, &len, &map, &tables), 0);
    // The area shrinks from 21 bytes to 11.
    ASSERT_EQ(len, 11u);
    EXPECT_EQ(a5[1], 1); // a second EXTERNSHEET entry
    EXPECT_EQ(tables.externSheets[1].supbook, 0);
    EXPECT_EQ(tables.externSheets[1].firstSheet, 0u);
    const uint8_t areaWant[11] = {0x3B, 1, 0, 1, 0, 3, 0, 2, 0x80, 4, 0x40};
    EXPECT_EQ(memcmp(a5, areaWant, 11), 0);
    // A length one byte short of the 18-byte BIFF5 form is refused.
    len = 17;
    EXPECT_EQ(Excel_Ref3d_fromBiff5(t5, &len, &map, &tables), Res_formulaBadToken);
    uint32_t index = 9;
    // {3, 4, 5} is the entry made by the first conversion. {3, 4, 6} differs in one field, so it
    // is appended as entry 2.
    ASSERT_EQ(Excel_ExternSheet_find(&tables, 3, 4, 5, &index), 0);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(Excel_ExternSheet_find(&tables, 3, 4, 6, &index), 0);
    EXPECT_EQ(index, 2u);

    // The workbook items in order: a sheet, an item added with kind 1, one added with kind 0, and
    // another sheet.
    ExcelWorkbook *wb = nullptr;
    ASSERT_EQ(Excel_workbookCreate(&wb), 0);
    ExcelSheet s1{}, s2{};
    int c = 0;
    ExcelBookItem *item;
    ASSERT_EQ(Excel_bookAddSheet(wb, &s1, u"Main", &item), 0);
    ASSERT_EQ(Excel_bookAddChart(wb, reinterpret_cast<XlsChart *>(&c), u"Chart1", 1, &item), 0);
    ASSERT_EQ(Excel_bookAddChart(wb, reinterpret_cast<XlsChart *>(&c), u"Embedded", 0, &item), 0);
    ASSERT_EQ(Excel_bookAddSheet(wb, &s2, u"Data", &item), 0);
    tables.workbook = wb;
    // Each supporting book keeps the index it was first given. "A.xls" gets a new index (2) beside
    // "a.xls", so the names are matched with case kept.
    ASSERT_EQ(Excel_SupBook_external(&tables, "a.xls", &index), 0);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(Excel_SupBook_self(&tables, &index), 0);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(Excel_SupBook_self(&tables, &index), 0);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(Excel_SupBook_external(&tables, "a.xls", &index), 0);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(Excel_SupBook_external(&tables, "A.xls", &index), 0);
    EXPECT_EQ(index, 2u);
    // The second node of the list is the book of the workbook itself, added at index 1.
    Excel_SupBook *self = tables.supBooks->next;
    // The item added with kind 1 ("Chart1") is left out of the sheet names, while the kind-0 item
    // "Embedded" keeps its place between the two sheets.
    ASSERT_EQ(self->sheetCount, 3u); // kinds 0 and 2, in workbook order
    EXPECT_STREQ(self->sheetNames[0], "Main");
    EXPECT_STREQ(self->sheetNames[1], "Embedded");
    EXPECT_STREQ(self->sheetNames[2], "Data");
    // The tables, which point at wb, are freed first. After the release, each item added to the
    // book is detached, one call per item.
    Excel_RefTables_free(&tables);
    Excel_workbookRelease(wb);
    Excel_sheetDetach(wb, &s1);
    Excel_chartDetach(wb, reinterpret_cast<XlsChart *>(&c));
    Excel_chartDetach(wb, reinterpret_cast<XlsChart *>(&c));
    Excel_sheetDetach(wb, &s2);
}

// Bytes from hex digits, spaces ignored.
std::vector<uint8_t> hx(const std::string &hex)
{
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    return hexBytes(digits);
}

// BIFF5 link formulas in the BIFF8 layout: every 3-D reference of the
// string converts, whatever token comes first, and the sizes of
// sub-expressions follow what they cover. The external index 0 maps to
// supporting book 2; the first case makes the entries of sheet 0 (0) and
// sheet 1 (1), which the others find again.
TEST_F(Ptg, Biff5TokenStrings)
{
    // Sheet 0, rows 0-2, column 1 (absolute); sheet 1, rows 0-2, column 3
    // (relative both ways); the cell A6 of sheet 1, relative both ways.
    const std::string area0 = "3B FFFF 0000000000000000 0000 0000 0000 0200 01 01";
    // ixals FFFF is external index 0, which maps to book 2. Sheets 1 to 1, row words 0xC000 and
    // 0xC002, and columns 3 and 3. In BIFF8 this becomes rows 0 and 2 with column words 0xC003.
    const std::string area1 = "3B FFFF 0000000000000000 0100 0100 00C0 02C0 03 03";
    const std::string cell1 = "3A FFFF 0000000000000000 0100 0100 05C0 00";
    // The BIFF8 forms: ixti word, then rows, then column words. area0 (sheet 0) gets ixti 0, and
    // area1 and cell1 (sheet 1) get ixti 1.
    const std::string area0New = "3B 0000 0000 0200 0100 0100";
    const std::string area1New = "3B 0100 0000 0200 03C0 03C0";
    const std::string cell1New = "3A 0100 0500 00C0";
    // rc 0 means the string converts to out. Any other rc is the refusal code expected, and n must
    // then be 0.
    struct Case {
        const char *what;
        std::string in, out;
        int rc;
    } cases[] = {
        {"a union: both areas convert", area0 + area1 + "10", area0New + area1New + "10", 0},
        {"the union under a function-size token", "29 2B00" + area0 + area1 + "10",
         "29 1700" + area0New + area1New + "10", 0},
        {"an area-size token over a cell in parentheses",
         "26 00000000 1300" + cell1 + "15" + area0 + "10",
         "26 00000000 0800" + cell1New + "15" + area0New + "10", 0},
        {"a value-class area after a number", "1E 0700" + std::string("5B") + area1.substr(2),
         "1E 0700" + area1New, 0},
        {"a deleted sheet's cell", "3C FFFF 0000000000000000 0100 0100 0000 00",
         "3C 0100 0000 0000", 0},
        {"plain cells, areas and strings", "24 05C0 02 25 0100 0300 04 06 17 02 6162 10",
         "24 0500 02C0 25 0100 0300 0400 0600 17 02 00 6162 10", 0},
        {"a name has no conversion", area0 + "23 0100" + std::string(24, '0'), "", 0x6600},
        {"an external name has no conversion", "39 FFFF" + std::string(44, '0'), "", 0x6600},
        {"a relative reference has no conversion", "2C 0000 00", "", 0x6600},
        {"a cut reference", area0.substr(0, area0.size() - 2), "", 0x6600},
        {"a size that ends inside a token", "29 0500" + area0, "", 0x6600},
        {"a bad id", area0 + "80", "", 0x6600},
    };
    Excel_SheetMapEntry pairs[] = {{0, 2}};
    Excel_SheetMap map{pairs, 1};
    Excel_RefTables tables{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> in = hx(c.in);
        // Twice the input size plus one is more than any of these conversions needs. The 0xEE fill
        // makes stray writes visible.
        std::vector<uint8_t> out(2 * in.size() + 1, 0xEE);
        // n starts at 99 so a refusal is seen to reset it to 0.
        size_t n = 99;
        ASSERT_EQ(Excel_Tokens_fromOlderLayout(in.data(), in.size(), out.data(), out.size(), &n,
                                               &map, &tables),
                  c.rc);
        if (c.rc == 0) {
            out.resize(n);
            EXPECT_EQ(out, hx(c.out));
        } else {
            EXPECT_EQ(n, 0u);
        }
    }
    // Across all the cases, only the two entries made by the first case exist, so every later 3-D
    // reference found its entry again.
    EXPECT_EQ(tables.externSheetCount, 2u);
    EXPECT_EQ(tables.externSheets[0].supbook, 2);
    EXPECT_EQ(tables.externSheets[1].firstSheet, 1u);
    // Too little room, and missing arguments.
    std::vector<uint8_t> in = hx(area0 + area1), out(20);
    size_t n = 0;
    EXPECT_EQ(Excel_Tokens_fromOlderLayout(in.data(), in.size(), out.data(), out.size(), &n, &map,
                                           &tables),
              Res_nullInput);
    // An area grows by two bytes: room for one more byte than it holds is
    // too little, and nothing is written past the room given.
    in = hx("25 0100 0300 04 06");
    // "25 0100 0300 04 06" is 7 bytes and becomes 9, because its two column bytes grow into words:
    // 25 0100 0300 0400 0600.
    out.assign(in.size() + 2, 0xEE);
    EXPECT_EQ(Excel_Tokens_fromOlderLayout(in.data(), in.size(), out.data(), in.size() + 1, &n,
                                           &map, &tables),
              Res_nullInput);
    // The byte just past the given room stays unwritten after the refusal.
    EXPECT_EQ(out.back(), 0xEE);
    ASSERT_EQ(Excel_Tokens_fromOlderLayout(in.data(), in.size(), out.data(), out.size(), &n, &map,
                                           &tables),
              0);
    EXPECT_EQ(n, 9u);
    // A null input and null tables are both refused with Res_missingArgument; the room check
    // answers Res_nullInput instead.
    EXPECT_EQ(Excel_Tokens_fromOlderLayout(nullptr, 0, out.data(), out.size(), &n, &map, &tables),
              Res_missingArgument);
    EXPECT_EQ(Excel_Tokens_fromOlderLayout(in.data(), in.size(), out.data(), out.size(), &n, &map,
                                           nullptr),
              Res_missingArgument);
    Excel_RefTables_free(&tables);
}

TEST_F(Ptg, ReferenceArrays)
{
    // Creates a list of four items, filled at indices 0 to 3. Index 4 is past the end and is
    // refused.
    Excel_RefArray *a = Excel_RefArray_create(4);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Excel_RefArray_setCell(u"Data", 5, 2, a, 0), 0);
    ASSERT_EQ(Excel_RefArray_setNumber(2.5, a, 1), 0);
    ASSERT_EQ(Excel_RefArray_setText(u"label", a, 2), 0);
    ASSERT_EQ(Excel_RefArray_setError(a, 3), 0);
    EXPECT_EQ(Excel_RefArray_setError(a, 4), Res_nullInput);
    EXPECT_EQ(Excel_RefArray_setNumber(1, nullptr, 0), Res_missingArgument);
    EXPECT_EQ(Excel_RefArray_count(a), 4u);
    // numberAt answers 0.0 for any item that is not a number.
    EXPECT_EQ(Excel_RefArray_numberAt(a, 1, nullptr), 2.5);
    EXPECT_EQ(Excel_RefArray_numberAt(a, 0, nullptr), 0.0);
    EXPECT_EQ(Excel_RefArray_numberAt(a, 2, nullptr), 0.0);
    // The text answered belongs to the caller and is freed with Mem_free. An error item answers
    // "#REF", and a number item has no text (nullptr).
    char16_t *s = Excel_RefArray_textAt(a, 2, nullptr);
    EXPECT_EQ(std::u16string(s), u"label");
    Mem_free(s);
    s = Excel_RefArray_textAt(a, 3, nullptr);
    EXPECT_EQ(std::u16string(s), u"#REF");
    Mem_free(s);
    EXPECT_EQ(Excel_RefArray_textAt(a, 1, nullptr), nullptr);
    // Replacing an item frees its payload (the leak check sees it).
    ASSERT_EQ(Excel_RefArray_setText(u"other", a, 0), 0);
    ASSERT_EQ(Excel_RefArray_setCell(u"Data", 5, 2, a, 0), 0);
    ASSERT_EQ(Excel_RefArray_setCell(u"Other", 1, 1, a, 2), 0);

    // Rows inserted and deleted on Data move or kill its cells only.
    int alive = 0;
    // Inserting 2 rows at 3 moves the Data cell from row 5 to 7, and the Other cell at row 1 keeps
    // its place. alive reports whether a reference on the changed sheet survives: it ends 1 while
    // a Data cell lives and 0 once none does, though the Other cell remains.
    ASSERT_EQ(Excel_RefArray_adjust(a, Excel_insertRows, u"Data", 3, 2, &alive), 0);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(a->items[0].u.ref.cell->row, 7u);
    EXPECT_EQ(a->items[2].u.ref.cell->row, 1u);
    // Deleting column 1 moves the Data cell from column 2 to 1.
    ASSERT_EQ(Excel_RefArray_adjust(a, Excel_deleteColumns, u"Data", 1, 1, &alive), 0);
    EXPECT_EQ(a->items[0].u.ref.cell->column, 1u);
    // Deleting row 7 removes the Data cell's own row, so item 0 turns into an error item.
    ASSERT_EQ(Excel_RefArray_adjust(a, Excel_deleteRows, u"Data", 7, 1, &alive), 0);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(a->items[0].kind, uint32_t(Excel_itemError));
    EXPECT_EQ(a->items[2].kind, uint32_t(Excel_itemCell));

    struct Seen {
        std::string cells;
    } seen;
    // Records each visited cell as the length of its sheet name (Data 4, Other 5) followed by its
    // row and column.
    auto record = [](void *data, const char16_t *sheet, const Excel_RefCell *cell) {
        static_cast<Seen *>(data)->cells += std::to_string(Ustr_len(sheet)) + ":" +
                                            std::to_string(cell->row) + "," +
                                            std::to_string(cell->column) + " ";
    };
    ASSERT_EQ(Excel_RefArray_forEachCell(a, record, &seen), 0);
    EXPECT_EQ(seen.cells, "5:1,1 "); // the first cell item only

    // An area: rows x columns, cells rows first within a column.
    ASSERT_EQ(Excel_RefArray_setArea(u"Data", 2, 1, 4, 2, a), 0);
    EXPECT_EQ(Excel_RefArray_count(a), 6u);
    // areaCell counts down each column first. Index 4 is column 1 + 4 / 3 = 2 and row 2 + 4 % 3 =
    // 3. forEachCell, by contrast, visits the cells row by row, as the expected string shows.
    Excel_RefCell c = Excel_RefArray_areaCell(a, 4);
    EXPECT_EQ(c.row, 3u);
    EXPECT_EQ(c.column, 2u);
    // An area has no items to set, so setting a number is refused.
    EXPECT_EQ(Excel_RefArray_setNumber(1, a, 0), Res_nullInput);
    seen.cells.clear();
    ASSERT_EQ(Excel_RefArray_forEachCell(a, record, &seen), 0);
    EXPECT_EQ(seen.cells, "4:2,1 4:2,2 4:3,1 4:3,2 4:4,1 4:4,2 ");
    // Deleting row 3 inside the area shrinks it to rows 2-3.
    ASSERT_EQ(Excel_RefArray_adjust(a, Excel_deleteRows, u"Data", 3, 1, &alive), 0);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(a->last.row, 3u);
    // Deleting columns 0-4 removes both columns. The area turns into a one-item list holding an
    // error.
    ASSERT_EQ(Excel_RefArray_adjust(a, Excel_deleteColumns, u"Data", 0, 5, &alive), 0);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(a->kind, uint32_t(Excel_refList));
    ASSERT_EQ(a->count, 1u);
    EXPECT_EQ(a->items[0].kind, uint32_t(Excel_itemError));
    Excel_RefArray_free(a);

    uint32_t *list = nullptr;
    uint16_t count = 0;
    // Appending 0 is skipped, so three appends leave a count of 2 with 9 at index 1.
    EXPECT_EQ(Excel_U32List_append(&list, &count, 7), 0);
    EXPECT_EQ(Excel_U32List_append(&list, &count, 0), 0);
    EXPECT_EQ(Excel_U32List_append(&list, &count, 9), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[1], 9u);
    Mem_free(list);
    list = nullptr;
    // A count of 3 with no list is refused with Res_nullInput.
    count = 3;
    EXPECT_EQ(Excel_U32List_append(&list, &count, 1), Res_nullInput);
}

// Rows or columns inserted near the end of the sheet never push a reference
// past its last row or column: a cell pushed out is gone, an area pushed
// out is gone, an area whose end is pushed out ends at the last row.
TEST_F(Ptg, ReferenceArraysStayOnTheSheet)
{
    // Every case adjusts two things: one cell item, and an area over columns 1-2 with the given
    // rows. Each result is then checked: dead or alive, and where it ends up.
    struct Case {
        uint32_t change, at, count;
        uint32_t row, column;       // the cell item
        uint32_t firstRow, lastRow; // the area (columns 1-2)
        bool cellAlive;
        uint32_t cellRow, cellColumn;
        bool areaAlive;
        uint32_t areaFirst, areaLast;
    } cases[] = {
        {Excel_insertRows, 100, 10, 65530, 1, 65000, 65530, false, 0, 0, true, 65010, 65535},
        {Excel_insertRows, 0, 2, 65533, 1, 65534, 65535, true, 65535, 1, false, 0, 0},
        {Excel_insertColumns, 0, 10, 3, 250, 3, 4, false, 0, 0, true, 3, 4},
        {Excel_deleteRows, 0, 5, 65535, 1, 10, 65535, true, 65530, 1, true, 5, 65535},
    };
    // Row 65530 + 10 = 65540 is past 65535, so that cell dies, while the area 65000-65530 moves to
    // 65010 and clamps its end to 65535. Inserting 2 rows moves 65533 to 65535, but pushes the
    // whole area 65534-65535 out. Column 250 + 10 leaves the sheet. Deleting 5 rows moves 65535 to
    // 65530, while an area ending at 65535 keeps that end.
    for (const Case &t : cases) {
        Excel_RefArray *cells = Excel_RefArray_create(1);
        // The area list starts with no items; setArea makes it an area.
        Excel_RefArray *area = Excel_RefArray_create(0);
        ASSERT_NE(cells, nullptr);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(Excel_RefArray_setCell(u"Data", t.row, t.column, cells, 0), 0);
        ASSERT_EQ(Excel_RefArray_setArea(u"Data", t.firstRow, 1, t.lastRow, 2, area), 0);
        // alive starts at -1 so each adjust is seen to set it.
        int alive = -1;
        ASSERT_EQ(Excel_RefArray_adjust(cells, t.change, u"Data", t.at, t.count, &alive), 0);
        EXPECT_EQ(alive, t.cellAlive ? 1 : 0) << t.row;
        if (t.cellAlive) {
            ASSERT_EQ(cells->items[0].kind, uint32_t(Excel_itemCell));
            EXPECT_EQ(cells->items[0].u.ref.cell->row, t.cellRow);
            EXPECT_EQ(cells->items[0].u.ref.cell->column, t.cellColumn);
        } else {
            EXPECT_EQ(cells->items[0].kind, uint32_t(Excel_itemError));
        }
        ASSERT_EQ(Excel_RefArray_adjust(area, t.change, u"Data", t.at, t.count, &alive), 0);
        EXPECT_EQ(alive, t.areaAlive ? 1 : 0) << t.firstRow;
        if (t.areaAlive) {
            ASSERT_EQ(area->kind, uint32_t(Excel_refArea));
            EXPECT_EQ(area->first.row, t.areaFirst);
            EXPECT_EQ(area->last.row, t.areaLast);
        } else {
            EXPECT_EQ(area->kind, uint32_t(Excel_refList));
        }
        Excel_RefArray_free(cells);
        Excel_RefArray_free(area);
    }
}

TEST_F(Ptg, ChartRecordConversion)
{
    ExcelPalette p;
    // Colours are converted through the default palette.
    Excel_Palette_setDefault(&p);
    Excel_RefTables tables{};
    uint8_t body[64] = {};
    size_t len;

    // The 10-byte LINEFORMAT grows to 12. The byte appended at 10 holds the palette index the test
    // expects for red, 10.
    body[0] = 255; // LINEFORMAT: red
    len = 10;
    ASSERT_EQ(Excel_Chart_convertRecord(0x1007, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(body[10], 10);
    // A body already at the grown length is refused with Res_unexpectedKind.
    len = 12;
    EXPECT_EQ(Excel_Chart_convertRecord(0x1007, body, &len, sizeof body, &p, nullptr, &tables),
              Res_unexpectedKind);

    memset(body, 0, sizeof body);
    // MARKERFORMAT grows from 12 to 20 bytes, with palette indices 12 and 9 added at 12 and 14.
    body[2] = 255; // MARKERFORMAT: blue foreground, white background
    body[4] = body[5] = body[6] = 255;
    len = 12;
    ASSERT_EQ(Excel_Chart_convertRecord(0x1009, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(body[12], 12);
    EXPECT_EQ(body[14], 9);
    len = 12;
    // Each of these record types grows by its own fixed amount: 0x100A from 12 to 16, 0x101E from
    // 26 to 30, and 0x1025 from 26 to 32.
    ASSERT_EQ(Excel_Chart_convertRecord(0x100A, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 16u);
    len = 26;
    ASSERT_EQ(Excel_Chart_convertRecord(0x101E, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 30u);
    len = 26;
    ASSERT_EQ(Excel_Chart_convertRecord(0x1025, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 32u);
    len = 26;
    // Room for 30 bytes cannot hold the 32-byte result, so the record is refused.
    EXPECT_EQ(Excel_Chart_convertRecord(0x1025, body, &len, 30, &p, nullptr, &tables),
              Res_nullInput);
    len = 0;
    // An empty 0x101B is filled out to 6 bytes, with 100 at byte 0 and 1 at byte 2.
    ASSERT_EQ(Excel_Chart_convertRecord(0x101B, body, &len, sizeof body, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(body[0], 100);
    EXPECT_EQ(body[2], 1);

    uint8_t text[] = {0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0};
    len = 6;
    // The 3 narrow characters after the count at byte 2 become a flag byte of 1 and three wide
    // characters, so the length grows from 6 to 10.
    ASSERT_EQ(Excel_Chart_convertRecord(0x100D, text, &len, sizeof text, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 10u);
    const uint8_t wideText[] = {0, 0, 3, 1, 'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(memcmp(text, wideText, 10), 0);
    uint8_t header[8] = {3, 'x', 'y', 'z'};
    len = 4;
    // The one-byte count 3 becomes a count word plus a flag byte of 0, so the length grows from 4
    // to 6.
    ASSERT_EQ(Excel_Chart_convertRecord(0x0014, header, &len, sizeof header, &p, nullptr, &tables),
              0);
    EXPECT_EQ(len, 6u);
    const uint8_t wideHeader[] = {3, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(memcmp(header, wideHeader, 6), 0);
    len = 3;
    header[0] = 9;
    // A count of 9 does not fit in a 3-byte body, so the record is refused.
    EXPECT_EQ(Excel_Chart_convertRecord(0x0015, header, &len, sizeof header, &p, nullptr, &tables),
              Res_unexpectedKind);

    // AI: an 18-byte BIFF5 reference then a trailing byte in the formula,
    // and two bytes after it.
    uint8_t ai[40] = {1, 2, 0, 0, 0, 0, 19, 0, 0x3A, 1, 0, 0,    0,    0,   0,
                      0, 0, 0, 0, 0, 0, 0,  0, 3,    0, 4, 0x16, 0xAA, 0xBB};
    len = 29;
    ASSERT_EQ(Excel_Chart_convertRecord(0x1051, ai, &len, sizeof ai, &p, nullptr, &tables), 0);
    EXPECT_EQ(len, 18u);
    EXPECT_EQ(ai[6], 8); // the formula: 7-byte reference and ptgMissArg
    const uint8_t aiWant[] = {0x3A, 0, 0, 3, 0, 4, 0, 0x16, 0xAA, 0xBB};
    EXPECT_EQ(memcmp(ai + 8, aiWant, sizeof aiWant), 0);
    Excel_RefTables_free(&tables);
}

} // namespace
