// FORMULA records of the workbook writer, written one at a time into a new
// compound file and read back: the cached result by value kind, the flags
// and token bytes, the STRING record of a text result (continued when it
// is longer than one record), and the refusals in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "spreadsheet/reader/excelopen.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/writer/xlswriter.h"
#include "spreadsheet/writer/xlswriter_internal.h"
#include "tests/document/edr_fixture.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/spreadsheet/objwrite_support.h"
#include "tests/support/heap_fixture.h"

using namespace objwrite;

namespace {

class FormulaWrite : public LeakCheckedContextTest<(16u << 20)> {};

// =A1+1 as tokens: ptgRef row 0 column 0, ptgInt 1, ptgAdd.
uint8_t formulaWriteTokens[] = {0x24, 0, 0, 0, 0xC0, 0x1E, 1, 0, 0x03};

SheetFormula formulaWriteAt(uint32_t row, uint32_t column)
{
    SheetFormula f{};
    f.words[0] = row;
    f.words[1] = column;
    f.tokens = formulaWriteTokens;
    f.length = sizeof formulaWriteTokens;
    return f;
}

ExcelCellEdit formulaWriteEdit(uint32_t kind)
{
    ExcelCellEdit e{};
    e.kind = kind;
    return e;
}

TEST_F(FormulaWrite, CachedResultsByValueKind)
{
    const double half = 2.5, seven = 7.0;
    std::string halfBytes(reinterpret_cast<const char *>(&half), 8);
    std::string sevenBytes(reinterpret_cast<const char *>(&seven), 8);
    struct Case {
        const char *name;
        ExcelCellEdit edit;
        bool useEdit;
        std::string result;
    };
    ExcelCellEdit yes = formulaWriteEdit(Excel_editBoolean),
                  integer = formulaWriteEdit(Excel_editInteger),
                  number = formulaWriteEdit(Excel_editNumber),
                  error = formulaWriteEdit(Excel_editError);
    yes.value.integer = 1;
    integer.value.integer = 7;
    number.value.number = half;
    error.value.error = "#DIV/0!";
    const Case cases[] = {
        {"empty", {}, false, std::string("\x03\0\0\0\0\0\xFF\xFF", 8)},
        {"none", formulaWriteEdit(Excel_editNone), true, std::string("\x03\0\0\0\0\0\xFF\xFF", 8)},
        {"boolean", yes, true, std::string("\x01\0\x01\0\0\0\xFF\xFF", 8)},
        {"integer", integer, true, sevenBytes},
        {"number", number, true, halfBytes},
        {"error", error, true, std::string("\x02\0\x07\0\0\0\xFF\xFF", 8)},
    };
    WriterRig rig(ctx);
    ASSERT_NO_FATAL_FAILURE(rig.begin(nullptr, nullptr));
    SheetFormula f = formulaWriteAt(4, 2);
    ExcelCell cell{};
    cell.xf = 21;
    for (const Case &c : cases)
        ASSERT_EQ(XlsWriter_writeFormula(&rig.writer, nullptr, &cell, &f,
                                         c.useEdit ? &c.edit : nullptr, 0, 0.0),
                  0)
            << c.name;
    std::vector<Record> recs = records(rig.finish());
    ASSERT_EQ(recs.size(), sizeof cases / sizeof *cases);
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const std::string &b = recs[i].body;
        EXPECT_EQ(recs[i].type, 0x0006);
        ASSERT_EQ(b.size(), 22u + sizeof formulaWriteTokens);
        EXPECT_EQ(le16(b, 0), 4u);
        EXPECT_EQ(le16(b, 2), 2u);
        EXPECT_EQ(le16(b, 4), 21u);
        EXPECT_EQ(b.substr(6, 8), cases[i].result);
        EXPECT_EQ(le16(b, 14), 3u); // always calculate, calculate on load
        EXPECT_EQ(le32(b, 16), 0u);
        EXPECT_EQ(le16(b, 20), sizeof formulaWriteTokens);
        EXPECT_EQ(b.substr(22), std::string(reinterpret_cast<char *>(formulaWriteTokens),
                                            sizeof formulaWriteTokens));
    }
}

// A text result marks the result as text and writes its STRING record
// after the FORMULA: 8-bit when every character allows, continued in a
// CONTINUE record with a new flags byte when longer than one record.
TEST_F(FormulaWrite, TextResultsFollowInAStringRecord)
{
    std::u16string shortText = u"Apples \x0100";
    std::u16string longText(9000, u'x');
    WriterRig rig(ctx);
    ASSERT_NO_FATAL_FAILURE(rig.begin(nullptr, nullptr));
    SheetFormula f = formulaWriteAt(0, 0);
    for (const std::u16string *text : {&shortText, &longText}) {
        ExcelCellEdit edit = formulaWriteEdit(Excel_editText);
        edit.value.text.text = const_cast<char16_t *>(text->c_str());
        ASSERT_EQ(XlsWriter_writeFormula(&rig.writer, nullptr, nullptr, &f, &edit, 0, 0.0), 0);
    }
    std::vector<Record> recs = records(rig.finish());
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].type, 0x0006);
    EXPECT_EQ(recs[0].body.substr(6, 8), std::string("\0\0\0\0\0\0\xFF\xFF", 8));
    EXPECT_EQ(le16(recs[0].body, 4), 15u); // no cell: the default XF
    ASSERT_EQ(recs[1].type, 0x0207);
    const std::string &s = recs[1].body;
    ASSERT_EQ(s.size(), 3u + 2 * shortText.size());
    EXPECT_EQ(le16(s, 0), shortText.size());
    EXPECT_EQ(uint8_t(s[2]), 1); // 16-bit characters
    EXPECT_EQ(le16(s, 3 + 2 * 7), 0x0100u);
    // The long text: 8224 bytes of record, then the rest with a flags byte.
    EXPECT_EQ(recs[2].type, 0x0006);
    ASSERT_EQ(recs[3].type, 0x0207);
    ASSERT_EQ(recs[4].type, 0x003C);
    EXPECT_EQ(le16(recs[3].body, 0), 9000u);
    EXPECT_EQ(uint8_t(recs[3].body[2]), 0);
    ASSERT_EQ(recs[3].body.size(), size_t(XlsWriter_recordMax));
    EXPECT_EQ(uint8_t(recs[4].body[0]), 0);
    EXPECT_EQ(recs[3].body.size() - 3 + recs[4].body.size() - 1, 9000u);
}

// The result kind is checked before the tokens: a formula of an unknown
// result kind is refused as such (12548) even without tokens; one without
// tokens is 12550; one whose body would pass a record is 14. Nothing is
// written for any of them.
TEST_F(FormulaWrite, RefusedFormulasInTheirOrder)
{
    static uint8_t formulaWriteMany[8300] = {};
    SheetFormula none = formulaWriteAt(0, 0);
    none.tokens = nullptr;
    none.length = 0;
    SheetFormula empty = formulaWriteAt(0, 0);
    empty.length = 0;
    SheetFormula large = formulaWriteAt(0, 0);
    large.tokens = formulaWriteMany;
    large.length = sizeof formulaWriteMany;
    ExcelCellEdit odd = formulaWriteEdit(9), plain = formulaWriteEdit(Excel_editNone);
    struct Case {
        const char *name;
        const SheetFormula *formula;
        const ExcelCellEdit *edit;
        int expected;
    } const cases[] = {
        {"unknown kind, no tokens", &none, &odd, 12548},
        {"unknown kind, zero length", &empty, &odd, 12548},
        {"unknown kind", &large, &odd, 12548},
        {"no tokens", &none, &plain, 12550},
        {"no tokens, no edit", &none, nullptr, 12550},
        {"zero length", &empty, nullptr, 12550},
        {"too long", &large, nullptr, 14},
    };
    WriterRig rig(ctx);
    ASSERT_NO_FATAL_FAILURE(rig.begin(nullptr, nullptr));
    for (const Case &c : cases)
        EXPECT_EQ(XlsWriter_writeFormula(&rig.writer, nullptr, nullptr, c.formula, c.edit, 0, 0.0),
                  c.expected)
            << c.name;
    EXPECT_TRUE(rig.finish().empty());
}

class RowWrite : public EdrFixture {};

// The cells of a loaded sheet are written in row order, each array formula
// followed by its own ARRAY record and each member of a shared formula by
// none, whatever order the formulas and arrays were loaded in: 40 array
// formulas (each {=n}, told by its row n) loaded in a scrambled row order,
// then a shared formula and its member.
TEST_F(RowWrite, EachArrayFormulaIsFollowedByItsOwnArray)
{
    using biff::f64;
    using biff::rec;
    using biff::u16;
    using biff::u32;
    const uint16_t count = 40;
    auto exp = [](uint16_t row) { return std::string(1, '\x01') + u16(row) + u16(0); };
    auto formula = [](uint16_t row, uint16_t column, uint16_t options, const std::string &t) {
        return rec(0x0006, u16(row) + u16(column) + u16(15) + f64(row) + u16(options) + u32(0) +
                               u16(uint32_t(t.size())) + t);
    };
    auto number = [](uint16_t row) { return std::string(1, '\x1E') + u16(row); };
    std::string cells;
    for (uint16_t r = 0; r <= count; r++)
        cells += biff::rowRec(r, 2);
    for (uint16_t i = 0; i < count; i++) {
        const uint16_t r = uint16_t(i * 17 % count);
        cells += formula(r, 0, 0, exp(r)) + rec(0x0221, u16(r) + u16(r) + std::string{0, 0} +
                                                            u16(0) + u32(0) + u16(3) + number(r));
    }
    cells += formula(count, 0, 8, exp(count)) +
             rec(0x04BC, u16(count) + u16(count) + std::string{0, 1} + std::string(2, '\0') +
                             u16(3) + number(7)) +
             formula(count, 1, 8, exp(count));
    const std::string file = biff::compound(biff::book8("", {cells}));
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        {
            SourceRig src(ctx());
            ASSERT_NO_FATAL_FAILURE(src.open(file));
            ASSERT_EQ(Excel_loadWorkbook(ctx(), src.handle(), doc, root), 0);
            void *record = nullptr;
            ASSERT_EQ(Edr_Doc_findGridRecord(doc, &record, 0, 0), 0);
            ExcelWorkbook *book = static_cast<ExcelWorkbook *>(record);
            ASSERT_NE(book, nullptr);
            ExcelBookItem *item = Excel_bookFindByName(book->items, u"Sheet1");
            ASSERT_NE(item, nullptr);
            XlsSheetEntry entry{};
            entry.model = item->payload;
            WriterRig rig(ctx());
            rig.begin(src.stream, book);
            ASSERT_EQ(XlsWriter_writeRows(&rig.writer, &entry), 0);
            std::vector<Record> recs = records(rig.finish());
            std::vector<std::string> got;
            for (size_t i = 0; i < recs.size(); i++) {
                if (recs[i].type != 0x0006)
                    continue;
                std::string line = std::to_string(le16(recs[i].body, 0)) + "," +
                                   std::to_string(le16(recs[i].body, 2));
                if (i + 1 < recs.size() && recs[i + 1].type == 0x0221) {
                    const std::string &a = recs[i + 1].body;
                    line += " array " + std::to_string(le16(a, 0)) + ":" +
                            std::to_string(a.size() >= 17 ? le16(a, 15) : 0xFFFFu);
                }
                got.push_back(line);
            }
            std::vector<std::string> expected;
            for (uint16_t r = 0; r < count; r++)
                expected.push_back(std::to_string(r) + ",0 array " + std::to_string(r) + ":" +
                                   std::to_string(r));
            expected.push_back(std::to_string(count) + ",0");
            expected.push_back(std::to_string(count) + ",1");
            EXPECT_EQ(got, expected);
        }
        Edr_Doc_release(doc);
    });
}

} // namespace
