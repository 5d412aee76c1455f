// Spreadsheet pages: the element names and style sheet, page rules and
// margins, and the header and footer table built from "&" codes, on a fake
// workbook (three sheets, a default cell format whose font may be missing).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/text/fmt.h"
#include "core/text/strtable.h"
#include "document/edr/edr_internal.h"
#include "spreadsheet/reader/sheetpage.h"
#include "platform/api/request.h"
#include "spreadsheet/reader/excel.h"
#include "spreadsheet/reader/workbook.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/document/edr_fixture.h"

namespace {

// A workbook of three sheets and a default format, all on the stack.
struct FakeBook {
    // The workbook item heads the chain. Its three worksheets follow, so a sheet index of 1 picks
    // the first sheet. The header page number counts worksheets up to and including the current
    // one.
    ExcelWorkbook workbook{};
    ExcelBookItem items[4]{};
    char16_t names[3][8] = {u"First", u"Second", u"Third"};
    ExcelXf xfs[16]{};
    ExcelFont font{};
    char16_t fontName[8] = u"Verdana";
    ExcelLoad load{};

    // The parameter sheet indexes items directly: 1 to 3 select a worksheet, and 0 would select
    // the workbook item itself. withFont decides whether the default format at index 15 has a
    // font.
    FakeBook(EngineContext *ctx, Edr_Doc *doc, Edr_Node *root, uint32_t sheet, bool withFont)
    {
        items[0].kind = Excel_itemWorkbook;
        for (int i = 0; i < 3; i++) {
            items[i + 1].kind = Excel_itemWorksheet;
            items[i + 1].name = names[i];
        }
        // This links items 0 to 3 into one chain. items[3].next stays null from
        // value-initialisation, which ends the walk.
        for (int i = 0; i < 3; i++)
            items[i].next = &items[i + 1];
        workbook.items = items;
        font.height = 200; // 10 points
        font.name = fontName;
        // Without a font, the default-font properties that the header otherwise starts with (the
        // "37=SVerdana 38=L9000" prefix in the cases) are left out.
        xfs[15].font = withFont ? &font : nullptr;
        workbook.xfs = xfs;
        workbook.xfCount = 16;
        load.context = ctx;
        load.workbook = &workbook;
        load.doc = doc;
        load.root = root;
        // Each build reads the current sheet through load. Later tests repoint this member to
        // number pages for another sheet without building a new book.
        load.currentSheet = &items[sheet];
    }
    ~FakeBook()
    {
        // A page build stores its style sheet in load, so the book releases it when the test case
        // ends.
        Request_release(load.styleSheet);
    }
};

// Each UTF-16 unit is cut to its low byte. This is enough for the ASCII names and texts in these
// cases.
std::string sheetPageNarrow(const char16_t *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += char(s[i]);
    return out;
}

// The children of a group: text nodes as their text, data nodes as
// "<property>=<payload>" (k: keyword, L: length, '-': type 0, S: string).
std::string describe(Edr_Node *group)
{
    std::string out;
    for (Edr_Node *n = Edr_Node_firstChild(group); n; n = Edr_Node_nextSibling(n)) {
        if (!out.empty())
            out += " ";
        // A text node is quoted, so that separate runs stay visible. "Page " and the page number
        // come out as "'Page ' '3'", not as one string.
        if (Edr_Node_type(n) == Edr_NodeType_text) {
            Edr_TextNode *t = Edr_Node_textPayload(n);
            out += "'" + sheetPageNarrow(t->chars, t->length) + "'";
        } else if (Edr_Node_type(n) == Edr_NodeType_data) {
            const Prop *p = static_cast<const Prop *>(Edr_Node_payload(n));
            out += std::to_string(p->id) + "=";
            if (p->type == PropType_length)
                out += "L" + std::to_string(Prop_getLength(p));
            else if (p->type == PropType_ustr)
                out += "S" +
                       sheetPageNarrow(reinterpret_cast<const char16_t *>(p->payload), p->payload2);
            else if (p->type == 0)
                out += "-";
            else
                out += "k" + std::to_string(p->type);
        } else {
            // Any other node type is named by number, so an unexpected child shows up in the
            // mismatch message.
            out += "node" + std::to_string(Edr_Node_type(n));
        }
    }
    return out;
}

// This gives 0 when the node has no group or the group has no ids. The element checks then fail
// instead of crashing.
uint32_t firstId(Edr_Node *group)
{
    Edr_Group *g = Edr_Node_group(group);
    return g && g->ids ? g->ids[0] : 0;
}

class SheetPageTest : public EdrFixture {};

// left, centre and right are the describe() strings expected for the three cells. An empty string
// means that cell has no children.
struct HeaderCase {
    const char *name;
    const char16_t *text;
    uint32_t sheet; // 1-based item index of the current sheet
    bool font;      // the default format has a font
    const char *left, *centre, *right;
};

TEST_F(SheetPageTest, HeaderAndFooterCodes)
{
    // Page offsets trace as sheet + n: sheet 1 with +2 gives 3, sheet 3 with -5 gives -2, and
    // sheet 3 with +65530 gives 65533. A "+" without a digit after it is kept as text. A huge
    // offset stops at 4294967295.
    const HeaderCase cases[] = {
        {"three sections, page code on sheet 3", u"&LLeft&CPage &P&RRight", 3, false, "'Left'",
         "'Page ' '3'", "'Right'"},
        {"no section code: centred", u"plain text & more", 1, true, "",
         "37=SVerdana 38=L9000 'plain text ' ' more'", ""},
        {"text before the first code is centred", u"kept&Lshown", 1, false, "'shown'", "'kept'",
         ""},
        {"sheet name and page without codes", u"&A p&P&Rr", 2, false, "", "'Second' ' p' '2'",
         "'r'"},
        {"default font first", u"&Cx", 1, true, "", "37=SVerdana 38=L9000 'x'", ""},
        {"page plus 2", u"&C&P+2", 1, false, "", "'3'", ""},
        {"page minus 5", u"&C&P-5", 3, false, "", "'-2'", ""},
        {"lone plus", u"&C&P+", 1, false, "", "'1' '+'", ""},
        {"plus without a digit", u"&C&P+x", 2, false, "", "'2' '+x'", ""},
        {"long page offset", u"&C&P+65530", 3, false, "", "'65533'", ""},
        {"huge page offset", u"&C&P+99999999999999", 1, false, "", "'4294967295'", ""},
        {"font, style and size", u"&L&\"Arial,Bold Italic\"&14Total", 1, false,
         "37=SArial 43=k40 41=k79 38=L12740 'Total'", "", ""},
        {"font without style", u"&L&\"Times\"x", 1, false, "43=k103 41=k103 'x'", "", ""},
        {"family with comma", u"&L&\"A,B,Bold\"", 1, false, "37=SA,B 43=k40 41=k103", "", ""},
        {"unterminated font", u"&L&\"Arial,Italic", 1, false, "37=SArial 43=k103 41=k79", "", ""},
        {"bold twice", u"&R&Ba&Bb", 1, false, "", "", "43=k40 'a' 43=k103 'b'"},
        {"italic, strike, underline", u"&L&I&S&U&I&S&U", 1, false,
         "41=k79 80=k88 95=k129 41=k103 80=- 95=-", "", ""},
        {"unknown code letter shows", u"&L&Qx", 1, false, "'Qx'", "", ""},
        {"ampersand and sheet name", u"&L&&&A", 2, false, "'&' 'Second'", "", ""},
        {"codes without output", u"&L&D&F&N&T&E&X&Yz", 1, false, "'z'", "", ""},
        {"many-digit size is clamped", u"&L&99999999999a", 1, false, "38=L372190 'a'", "", ""},
        {"segment twice", u"&La&Cb&Lc", 1, false, "'a' 'c'", "'b'", ""},
        {"trailing ampersand", u"&Lx&", 1, false, "'x'", "", ""},
    };
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (const HeaderCase &c : cases) {
            SCOPED_TRACE(c.name);
            // Each case gets a fresh book, so no load state from an earlier case reaches the next.
            FakeBook book(ctx(), doc, root, c.sheet, c.font);
            Edr_Node *section = nullptr;
            // Every case builds into its own group at the end of root. The group is removed at the
            // end of the case, so root does not fill up across cases.
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &section), 0);
            ASSERT_EQ(Excel_HeaderFooter_build(&book.load, section, c.text), 0);
            Edr_Node *table = Edr_Node_firstChild(section);
            ASSERT_NE(table, nullptr);
            // The build always makes a table holding one row of exactly three cells, in the order
            // left, centre, right. It does so even when the text fills only one section.
            EXPECT_EQ(firstId(table), uint32_t(ExcelPage_elementTable));
            Edr_Node *row = Edr_Node_firstChild(table);
            EXPECT_EQ(firstId(row), uint32_t(ExcelPage_elementRow));
            Edr_Node *left = Edr_Node_firstChild(row);
            Edr_Node *centre = Edr_Node_nextSibling(left);
            Edr_Node *right = Edr_Node_nextSibling(centre);
            ASSERT_NE(right, nullptr);
            EXPECT_EQ(firstId(left), uint32_t(ExcelPage_elementCellLeft));
            EXPECT_EQ(firstId(centre), uint32_t(ExcelPage_elementCellCentre));
            EXPECT_EQ(firstId(right), uint32_t(ExcelPage_elementCellRight));
            EXPECT_EQ(describe(left), c.left);
            EXPECT_EQ(describe(centre), c.centre);
            EXPECT_EQ(describe(right), c.right);
            EXPECT_EQ(Edr_Node_remove(doc, section), 0);
        }
    });
}

// A chart drawn on a sheet is an item of the workbook but no sheet: the
// page number counts only the sheets before the current one.
TEST_F(SheetPageTest, PageNumbersPassOverChartsOnSheets)
{
    const struct {
        uint32_t chartAt; // item index made an embedded chart
        uint32_t sheet;
        const char *centre;
    } cases[] = {{1, 3, "'2'"}, {2, 3, "'2'"}, {3, 2, "'2'"}, {2, 1, "'1'"}};
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.chartAt);
            FakeBook book(ctx(), doc, root, c.sheet, false);
            // Only the kind changes, so the item stays in the chain and keeps its name.
            book.items[c.chartAt].kind = Excel_itemChart;
            Edr_Node *section = nullptr;
            ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &section), 0);
            ASSERT_EQ(Excel_HeaderFooter_build(&book.load, section, u"&C&P"), 0);
            Edr_Node *row = Edr_Node_firstChild(Edr_Node_firstChild(section));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(describe(Edr_Node_nextSibling(Edr_Node_firstChild(row))), c.centre);
            EXPECT_EQ(Edr_Node_remove(doc, section), 0);
        }
    });
}

TEST_F(SheetPageTest, Margins)
{
    // Margins scale by 65536 per inch: 0.75 inch gives 49152 and 1.0 gives 65536. Results below
    // 7000, such as 0.05 inch (3276.8), zero, negatives, NaN and -HUGE_VAL, become 7000. Results
    // above the int32 range become INT32_MAX.
    const struct {
        double inches;
        int32_t length;
    } cases[] = {{0.0, 7000},       {0.05, 7000},          {1.0, 65536},
                 {-3.0, 7000},      {0.75, 49152},         {std::nan(""), 7000},
                 {1e30, INT32_MAX}, {HUGE_VAL, INT32_MAX}, {-HUGE_VAL, 7000}};
    for (const auto &c : cases)
        EXPECT_EQ(Excel_Page_margin(c.inches), c.length) << c.inches;
}

TEST_F(SheetPageTest, PagesShareOneStyleSheet)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        FakeBook book(ctx(), doc, root, 1, true);
        // The 0.75 here is the margin that gives the header rule 49152 / 3 = 16384. The 0.5 gives
        // the page rule's 32768.
        ExcelPageSetup setup{u"&CHead", u"&RFoot", 1.0, 1.0, 0.75, 0.5};
        SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
        // The key 5 passed here comes back as the integer of property 113 in the page rule.
        ASSERT_EQ(Excel_Page_build(&book.load, &setup, grid, 5, 0), 0);
        ASSERT_NE(book.load.styleSheet, nullptr);
        Request *sheet = book.load.styleSheet;
        // Ids 1 to 8 go to the element rules and 9 to the page rule, so the next free id is 10.
        EXPECT_EQ(book.load.nextElementId, 10u);

        // The eight element rules, then the page rule with id 9.
        uint32_t keys[9] = {}, n = 0;
        for (StyleRule *r = Request_firstItem(sheet); r && n < 9; r = Request_nextItem(sheet, r))
            keys[n++] = StyleRule_firstKey(r);
        ASSERT_EQ(n, 9u);
        // Rules stand in the order the build adds them, not in id order: rule 8 comes before 6, 5
        // and 7.
        const uint32_t want[9] = {1, 2, 3, 4, 8, 6, 5, 7, 9};
        for (uint32_t i = 0; i < 9; i++)
            EXPECT_EQ(keys[i], want[i]) << i;
        // The header section's top margin is a third of the first page's.
        StyleRule *header =
            Request_nextItem(sheet, Request_nextItem(sheet, Request_firstItem(sheet)));
        StylePropItem *top = StyleRule_findProp(header, 51);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(Prop_getLength(&top->value), 49152 / 3);
        EXPECT_EQ(header->weight, 2010u);
        StyleRule *page = sheet->last;
        // Properties are kept in the order they were added, so the walk checks the sequence, not
        // only the presence of each id.
        const uint32_t order[7] = {2, 34, 113, 51, 53, 54, 52};
        StylePropItem *item = StyleRule_firstProp(page);
        for (uint32_t id : order) {
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->value.id, id);
            item = item->next;
        }
        EXPECT_EQ(Prop_getLength(&StyleRule_findProp(page, 53)->value), 32768);
        EXPECT_EQ(Prop_getInt(&StyleRule_findProp(page, 113)->value), 5);

        // The element names have their fixed ids.
        EXPECT_EQ(firstId(root), 1u);
        Edr_Node *body = Edr_Node_firstChild(root);
        ASSERT_NE(body, nullptr);
        // The page body, tagged with the page rule's id, sits under root, and the grid record node
        // sits under the body.
        EXPECT_EQ(firstId(body), 9u);
        Edr_Node *record = Edr_Node_firstChild(body);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Edr_Node_type(record), uint32_t(Edr_NodeType_grid));

        // A second page adds no second style sheet; its rule is 10.
        SheetGrid *grid2 = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
        ExcelPageSetup plain{nullptr, nullptr, 0, 0, 0, 0};
        // This second build uses key 6 and a flag of 1. It reuses the style sheet held in load, so
        // only the counter and the last rule change.
        ASSERT_EQ(Excel_Page_build(&book.load, &plain, grid2, 6, 1), 0);
        EXPECT_EQ(book.load.styleSheet, sheet);
        EXPECT_EQ(book.load.nextElementId, 11u);
        EXPECT_EQ(StyleRule_firstKey(sheet->last), 10u);
        // The caller's flag makes the display value one of type 0.
        EXPECT_EQ(Prop_getType(&StyleRule_findProp(sheet->last, 34)->value), 0);
    });
}

// Pages built one after the other number every page-number code of their
// header and footer by their own sheet, however many codes there are.
TEST_F(SheetPageTest, EveryPageNumberCodeShowsItsOwnSheet)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        FakeBook book(ctx(), doc, root, 3, false);
        // 500 page codes in one header check that the count of codes has no effect on the result:
        // each one must print the sheet's own number.
        std::u16string codes = u"&C";
        for (int i = 0; i < 500; i++)
            codes += u"&P";
        for (uint32_t sheet : {3u, 2u}) {
            SCOPED_TRACE(sheet);
            // The sheets are built in the order 3, then 2. A number left over from the first page
            // would show up in the second.
            book.load.currentSheet = &book.items[sheet];
            ExcelPageSetup setup{codes.c_str(), u"&R&P", 1, 1, 1, 1};
            SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
            ASSERT_NE(grid, nullptr);
            ASSERT_EQ(Excel_Page_build(&book.load, &setup, grid, intptr_t(sheet), 0), 0);
            EXPECT_EQ(book.load.currentOrdinal, 0); // known only while the page is built
            const std::string one = "'" + std::to_string(sheet) + "'";
            std::string all = one;
            for (int i = 1; i < 500; i++)
                all += " " + one;
            for (uint32_t slot : {0u, 1u}) {
                Edr_Node *section = nullptr;
                // The build registers the header under slot 0 and the footer under slot 1, keyed
                // by the value passed to Excel_Page_build. Here that value is the sheet number.
                ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, intptr_t(sheet), slot, &section), 0);
                Edr_Node *left =
                    Edr_Node_firstChild(Edr_Node_firstChild(Edr_Node_firstChild(section)));
                ASSERT_NE(left, nullptr);
                Edr_Node *centre = Edr_Node_nextSibling(left);
                // The header's codes follow &C, so they land in the centre cell. The footer's &R&P
                // lands in the right cell.
                EXPECT_EQ(describe(slot == 0 ? centre : Edr_Node_nextSibling(centre)),
                          slot == 0 ? all : one);
                Edr_Node_release(doc, section);
            }
        }
        // A segment parsed on its own still finds the sheet it is given.
        book.load.currentSheet = &book.items[1];
        Edr_Node *section = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &section), 0);
        ASSERT_EQ(Excel_HeaderFooter_build(&book.load, section, u"&C&P"), 0);
        Edr_Node *row = Edr_Node_firstChild(Edr_Node_firstChild(section));
        EXPECT_EQ(describe(Edr_Node_nextSibling(Edr_Node_firstChild(row))), "'1'");
        Edr_Node_release(doc, section);
    });
}

// Running out of memory at any step of a page build gives 1 and leaks
// nothing: the grid record is freed or belongs to the tree.
TEST_F(SheetPageTest, OutOfMemoryAtEveryStep)
{
    bool done = false;
    // Each round fails an allocation one step later than the round before. The loop ends at the
    // first n where the build completes, and 400 bounds the search.
    for (int n = 1; n < 400 && !done; n++) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            FakeBook book(ctx(), doc, root, 1, true);
            ExcelPageSetup setup{u"&L&BHead&P", u"&R&\"Arial,Bold\"&12Foot", 1, 1, 1, 1};
            // The grid is allocated before fault injection starts, so its allocation never counts
            // toward n.
            SheetGrid *grid = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
            ASSERT_NE(grid, nullptr);
            Mem_failAfter(uint64_t(n));
            int rc = Excel_Page_build(&book.load, &setup, grid, 1, 0);
            // Injection is switched off before the checks, so gtest's own allocations and the
            // teardown are not affected.
            Mem_failAfter(0);
            EXPECT_TRUE(rc == 0 || rc == 1) << n << " " << rc;
            done = rc == 0;
        });
    }
    // At least one n below 400 must leave the build enough allocations to finish.
    EXPECT_TRUE(done);
}

} // namespace
