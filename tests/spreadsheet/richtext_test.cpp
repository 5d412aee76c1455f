// Texts in formatting runs: a cell whose text has runs is laid out as a
// chain of entries, one per run, each with the style rule of its run's font
// (tests/fixtures/spreadsheet/richtext.xls, made by
// make_richtext_fixtures.py).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mem/mem.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/ustr.h"
#include "document/style/value.h"
#include "spreadsheet/chart/chart.h"
#include "spreadsheet/reader/sheet.h"
#include "spreadsheet/reader/workbook.h"
#include "tests/spreadsheet/sheet_fixture.h"

namespace {

class RichText : public LaidOutSheetTest {
  protected:
    const StyleRule *ruleOf(const ExcelCell *c)
    {
        const SheetFormatTable *t = grid->formatTable;
        return t && t->rules && c->rule < t->count ? t->rules[c->rule] : nullptr;
    }

    uint32_t keyword(const ExcelCell *c, uint32_t id)
    {
        const StyleRule *r = ruleOf(c);
        const StylePropItem *p = r ? StyleRule_findProp(r, id) : nullptr;
        return p ? Prop_getType(&p->value) : 0;
    }

    // The colour of the entry's rule as 0xBBGGRR; -1 without one.
    int64_t colour(const ExcelCell *c)
    {
        const StyleRule *r = ruleOf(c);
        const StylePropItem *p = r ? StyleRule_findProp(r, PropId_color) : nullptr;
        return p ? int64_t(Prop_getColour(&p->value) & 0xFFFFFF) : -1;
    }

    int32_t size(const ExcelCell *c)
    {
        const StyleRule *r = ruleOf(c);
        const StylePropItem *p = r ? StyleRule_findProp(r, PropId_fontSize) : nullptr;
        return p ? Prop_getLength(&p->value) : 0;
    }

    static std::string ascii(const char16_t *s)
    {
        std::string out;
        for (; s && *s; s++)
            out += *s < 0x80 ? char(*s) : '?';
        return out;
    }

    std::vector<std::string> pieces(const ExcelCell *c)
    {
        std::vector<std::string> out;
        for (; c; c = c->next)
            out.push_back(ascii(c->text));
        return out;
    }
};

TEST_F(RichText, RunsBecomeChainedEntriesEachWithItsFont)
{
    layoutFixture("richtext.xls");
    const ExcelWorkbook *wb = grid->workbook;
    ASSERT_NE(wb, nullptr);

    // A1: "Red" red, then "Blue" blue. The last run points into the shared
    // text; the head keeps the shared string's index for saving.
    const ExcelCell *a1 = Excel_Sheet_cellAt(grid, 0, 0);
    ASSERT_NE(a1, nullptr);
    ASSERT_EQ(pieces(a1), (std::vector<std::string>{"Red", "Blue"}));
    EXPECT_EQ(a1->kind, uint32_t(Excel_cellOwnText));
    ASSERT_GE(a1->sst, 0);
    const ExcelCell *blue = a1->next;
    EXPECT_EQ(blue->kind, uint32_t(Excel_cellSharedText));
    EXPECT_EQ(blue->sst, a1->sst);
    EXPECT_EQ(blue->text, wb->sst[a1->sst].text + 3);
    EXPECT_EQ(colour(a1), 0x0000FF);
    EXPECT_EQ(colour(blue), 0xFF0000);
    EXPECT_NE(a1->rule, blue->rule);

    // Raised and lowered runs, and runs of other sizes and weights; text
    // before the first run is in the cell's own font.
    struct Case {
        uint32_t row, column;
        std::vector<std::string> texts;
        std::vector<uint32_t> vertical; // the vertical alignment of each run
    } cases[] = {
        {1, 0, {"H", "2", "O"}, {0, KwId_sub, 0}},
        {1, 1, {"x", "2"}, {0, KwId_super}},
        {2, 0, {"Big", "small"}, {0, 0}},
        {2, 1, {"plain"}, {0}},
    };
    for (const Case &k : cases) {
        const ExcelCell *c = Excel_Sheet_cellAt(grid, k.row, k.column);
        ASSERT_NE(c, nullptr) << k.row << "," << k.column;
        EXPECT_EQ(pieces(c), k.texts) << k.row << "," << k.column;
        size_t i = 0;
        for (const ExcelCell *r = c; r && i < k.vertical.size(); r = r->next, i++)
            EXPECT_EQ(keyword(r, PropId_verticalAlign), k.vertical[i])
                << k.row << "," << k.column << " run " << i;
    }
    const ExcelCell *big = Excel_Sheet_cellAt(grid, 2, 0);
    EXPECT_GT(size(big), 2 * size(big->next));
    EXPECT_EQ(keyword(big, PropId_fontWeight), uint32_t(KwId_weight700));
    EXPECT_NE(keyword(big->next, PropId_fontWeight), uint32_t(KwId_weight700));
    // A text without runs stays one shared entry.
    EXPECT_EQ(Excel_Sheet_cellAt(grid, 2, 1)->kind, uint32_t(Excel_cellSharedText));
}

TEST_F(RichText, TheWholeTextIsTheRunsInTurnAndANewValueDropsThem)
{
    layoutFixture("richtext.xls");
    const ExcelCell *a2 = Excel_Sheet_cellAt(grid, 1, 0);
    char16_t *whole = nullptr;
    ASSERT_EQ(Excel_cellJoinText(a2, &whole), 0);
    EXPECT_EQ(ascii(whole), "H2O");
    EXPECT_TRUE(Excel_cellTextIs(a2, whole));
    EXPECT_FALSE(Excel_cellTextIs(a2, u"H2"));
    EXPECT_FALSE(Excel_cellTextIs(a2, u"H2Ox"));
    EXPECT_FALSE(Excel_cellTextIs(a2, u"H"));
    Mem_free(whole);

    // Typed values and texts replace the runs (the leak check sees run
    // entries that were left behind).
    struct Case {
        uint32_t row, column;
        const char *text;
    } cases[] = {{0, 0, "12"}, {1, 0, "water"}, {1, 1, ""}};
    for (const Case &k : cases) {
        ASSERT_EQ(set(k.row, k.column, k.text), 0) << k.text;
        const ExcelCell *c = Excel_Sheet_cellAt(grid, k.row, k.column);
        ASSERT_NE(c, nullptr) << k.text;
        EXPECT_EQ(c->next, nullptr) << k.text;
        EXPECT_EQ(shown(k.row, k.column), k.text) << k.text;
    }
}

// A chart that plots a cell in formatting runs reads its whole text.
TEST_F(RichText, AChartReadsTheWholeTextOfACellInRuns)
{
    layoutFixture("richtext.xls");
    ExcelValueCells *list = ExcelValueCells_create();
    ASSERT_NE(list, nullptr);
    const uint32_t keys[][2] = {{0, 0}, {2, 1}};
    for (const auto &k : keys) {
        ExcelValueCell c{Edr_Value_new(nullptr, k, Edr_valueInt), Ustr_fromCstr("Rich")};
        ASSERT_EQ(Edr_Value_setInt(c.value, 0), 0);
        ASSERT_EQ(ExcelValueCells_add(&c, list), 0);
    }
    ASSERT_EQ(Excel_fillValueCells(grid->workbook, list), 0);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(ascii(list->cells[0].value->text), "RedBlue");
    EXPECT_EQ(ascii(list->cells[1].value->text), "plain");
    ExcelValueCells_free(list);
}

} // namespace
