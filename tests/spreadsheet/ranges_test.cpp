// Cell keys and ranges, the ranges registered over a sheet store shifted by
// row and column edits, and HLINK bodies.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>
#include <string>

#include "core/mem/mem.h"
#include "spreadsheet/reader/hyperlink.h"
#include "spreadsheet/reader/ranges.h"
#include "spreadsheet/reader/sheetlayout.h"
#include "spreadsheet/sheetgrid.h"
#include "spreadsheet/sheetspan.h"
#include "tests/spreadsheet/biff_support.h"
#include "tests/support/heap_fixture.h"
#include "core/result.h"

using namespace biff;

namespace {

class Ranges : public LeakCheckedContextTest<(4u << 20)> {};

// Keys order by row first and look at the column only when rows are equal, so {3,9} sorts before
// {4,0} despite its larger column. A null key on either side gives 0 and is not read.
TEST_F(Ranges, KeysOrderByRowThenColumn)
{
    ExcelCellKey a{3, 9}, b{4, 0}, c{4, 2};
    EXPECT_EQ(Excel_keyCompare(&a, &b), -1);
    EXPECT_EQ(Excel_keyCompare(&c, &b), 1);
    EXPECT_EQ(Excel_keyCompare(&b, &b), 0);
    EXPECT_EQ(Excel_keyCompare(nullptr, &b), 0) << "a missing key is not read";
    EXPECT_EQ(Excel_keyCompare(&a, nullptr), 0);

    // The range B3:D5 given by its corners in either order.
    ExcelCellKey tl{2, 1}, br{4, 3};
    // Excel_keyInRange gives 0 inside the inclusive rectangle rows 2-4, columns 1-3. A row outside
    // that band decides by itself: {1,5} gives -1 and {5,0} gives 1. Within the band the column
    // decides: {3,0} gives -1 and {3,4} gives 1.
    struct Case {
        ExcelCellKey key;
        int want;
    } cases[] = {{{2, 1}, 0},  {{4, 3}, 0}, {{3, 2}, 0}, {{1, 5}, -1},
                 {{3, 0}, -1}, {{3, 4}, 1}, {{5, 0}, 1}, {{2, 0}, -1}};
    // Each case runs a second time with the corners swapped, so the result must not depend on
    // which corner comes first.
    for (const Case &k : cases) {
        EXPECT_EQ(Excel_keyInRange(&k.key, &tl, &br), k.want) << k.key.row << "," << k.key.column;
        EXPECT_EQ(Excel_keyInRange(&k.key, &br, &tl), k.want) << "reversed corners";
    }
}

TEST_F(Ranges, RectanglesIntersectUpToButNotIncludingTheirLastCell)
{
    // The range c1..c2 covers rows 10-12 and columns 2-4 inclusive. The probe's last key is
    // exclusive on each axis. So a probe over rows 0 up to 10 never reaches row 10 and misses,
    // while one starting on {12,4} hits. A probe with first row equal to last row, like 11 to 11,
    // is empty.
    ExcelCellKey c1{10, 2}, c2{12, 4};
    struct Case {
        const char *what;
        ExcelCellKey first, last;
        bool single;
        int want;
    } cases[] = {
        {"overlapping corner", {8, 0}, {11, 3}, false, 1},
        {"ends just before the range's rows", {0, 0}, {10, 5}, false, 0},
        {"ends just before the range's columns", {10, 0}, {13, 2}, false, 0},
        {"starts on the range's last cell", {12, 4}, {20, 20}, false, 1},
        {"starts after the range", {13, 0}, {20, 20}, false, 0},
        {"empty rectangle", {11, 3}, {11, 9}, false, 0},
        {"one cell inside", {11, 3}, {}, true, 1},
        {"one cell outside", {9, 3}, {}, true, 0},
    };
    // When single is set, last is passed as null and the probe is just the cell first.
    for (const Case &c : cases)
        EXPECT_EQ(Excel_rangeIntersects(&c.first, c.single ? nullptr : &c.last, &c1, &c2), c.want)
            << c.what;
}

TEST_F(Ranges, ShiftFollowsInsertedAndDeletedRowsAndColumns)
{
    // The op, index and count fields describe the edit, and valid is the expected output flag. The
    // want keys are compared only when valid is 1.
    struct Case {
        const char *what;
        uint32_t op, index, count;
        ExcelCellKey first, last;
        uint32_t valid;
        ExcelCellKey wantFirst, wantLast;
    } cases[] = {
        {"5 rows in at 10 move 12-20",
         ExcelRange_insertRows,
         10,
         5,
         {12, 0},
         {20, 3},
         1,
         {17, 0},
         {25, 3}},
        {"5 rows in at 10 leave 2-8",
         ExcelRange_insertRows,
         10,
         5,
         {2, 0},
         {8, 3},
         1,
         {2, 0},
         {8, 3}},
        {"rows in inside a range stretch it",
         ExcelRange_insertRows,
         5,
         2,
         {3, 1},
         {7, 1},
         1,
         {3, 1},
         {9, 1}},
        {"first row pushed off the sheet",
         ExcelRange_insertRows,
         0,
         10,
         {65530, 0},
         {65535, 0},
         0,
         {},
         {}},
        {"last row cut at the sheet's end",
         ExcelRange_insertRows,
         0,
         10,
         {100, 0},
         {65530, 0},
         1,
         {110, 0},
         {65535, 0}},
        {"whole rows ignore columns in",
         ExcelRange_insertColumns,
         0,
         3,
         {4, 0},
         {4, 255},
         1,
         {4, 0},
         {4, 255}},
        {"columns in move a range",
         ExcelRange_insertColumns,
         1,
         3,
         {4, 2},
         {6, 5},
         1,
         {4, 5},
         {6, 8}},
        {"last column cut",
         ExcelRange_insertColumns,
         1,
         10,
         {0, 2},
         {0, 250},
         1,
         {0, 12},
         {0, 255}},
        {"deleting 10-14 removes 11-13", ExcelRange_deleteRows, 10, 5, {11, 0}, {13, 0}, 0, {}, {}},
        {"deleting 10-14 cuts 8-12 to 8-9",
         ExcelRange_deleteRows,
         10,
         5,
         {8, 0},
         {12, 0},
         1,
         {8, 0},
         {9, 0}},
        {"deleting 10-14 moves 20-30 back",
         ExcelRange_deleteRows,
         10,
         5,
         {20, 0},
         {30, 0},
         1,
         {15, 0},
         {25, 0}},
        {"deleting 10-14 shrinks 12-30",
         ExcelRange_deleteRows,
         10,
         5,
         {12, 0},
         {30, 0},
         1,
         {10, 0},
         {25, 0}},
        {"deleting 10-14 shrinks 5-30",
         ExcelRange_deleteRows,
         10,
         5,
         {5, 0},
         {30, 0},
         1,
         {5, 0},
         {25, 0}},
        {"a last row at the end stays",
         ExcelRange_deleteRows,
         10,
         5,
         {20, 0},
         {65535, 0},
         1,
         {15, 0},
         {65535, 0}},
        {"deleting columns before",
         ExcelRange_deleteColumns,
         0,
         2,
         {1, 4},
         {1, 6},
         1,
         {1, 2},
         {1, 4}},
    };
    // Traced from the cases: inserting 5 rows at 10 adds 5 to every row at or after 10. So 12-20
    // becomes 17-25, and a range holding row 10 only stretches. Rows pushed past 65535 clamp
    // there, and a range whose first row would pass it becomes invalid. Deleting rows 10-14 moves
    // later rows back by 5. A first row inside the deleted band lands on 10, and a last row of
    // 65535 stays put.
    for (const Case &c : cases) {
        ExcelCellKey a = c.first, b = c.last;
        // valid starts at 7, so every case proves the call wrote 1 or 0 and did not leave the old
        // value.
        uint32_t valid = 7;
        ASSERT_EQ(Excel_rangeShift(&a, &b, c.op, c.index, c.count, &valid), 0) << c.what;
        EXPECT_EQ(valid, c.valid) << c.what;
        // A range reported invalid has no meaningful keys, so their values are not checked.
        if (!c.valid)
            continue;
        EXPECT_EQ(a.row, c.wantFirst.row) << c.what;
        EXPECT_EQ(a.column, c.wantFirst.column) << c.what;
        EXPECT_EQ(b.row, c.wantLast.row) << c.what;
        EXPECT_EQ(b.column, c.wantLast.column) << c.what;
    }
    ExcelCellKey a{1, 1}, b{2, 2};
    uint32_t valid = 0;
    // A zero count, a null key or an op of 4 each make the call return 8 instead of shifting.
    EXPECT_EQ(Excel_rangeShift(&a, &b, ExcelRange_insertRows, 0, 0, &valid), 8);
    EXPECT_EQ(Excel_rangeShift(nullptr, &b, ExcelRange_insertRows, 0, 1, &valid), 8);
    EXPECT_EQ(Excel_rangeShift(&a, &b, 4, 0, 1, &valid), 8);
}

// Shared by every test here; each test resets it before the shift whose releases it counts.
int released = 0;

// Stands in as a handler's dispose function. It only counts calls, so the test can see which
// ranges a shift releases.
void countRelease(TaggedRecord *)
{
    released++;
}

// Walks every node whose tag matches and copies the first four words of each record, in list
// order. Those words hold first row, first column, last row and last column, in the order they
// were passed to TaggedList_append and Excel_rangeHandlerAdd.
std::vector<std::array<intptr_t, 4>> rangesOf(const SheetGrid *g, TaggedDisposeFn tag)
{
    std::vector<std::array<intptr_t, 4>> out;
    for (TaggedNode *n = g->taggedLists; n; n = n->next)
        if (n->tag == tag)
            for (TaggedRecord *r = n->first; r; r = r->next)
                out.push_back({r->words[0], r->words[1], r->words[2], r->words[3]});
    return out;
}

TEST_F(Ranges, RegisteredRangesShiftAndInvalidOnesAreReleased)
{
    // The grid is zero-filled, so taggedLists starts null and the first append creates its node.
    SheetGrid *g = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    ASSERT_NE(g, nullptr);
    const char16_t target[] = u"http://example.com/";
    ASSERT_EQ(
        TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, 12, 3, 20, 3, target, sizeof target),
        0);
    ASSERT_EQ(
        TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, 2, 0, 8, 1, target, sizeof target),
        0);
    // The grid's own registration appends to the same lists; without a grid
    // there is nowhere to register.
    ASSERT_EQ(Excel_rangeHandlerAdd(g, countRelease, 11, 1, 13, 1, nullptr, 0), 0);
    EXPECT_EQ(Excel_rangeHandlerAdd(nullptr, countRelease, 11, 1, 13, 1, nullptr, 0),
              Res_nullInput);

    released = 0;
    // Inserting 5 rows at 10 moves link 12-20 to 17-25 and the handler's 11-13 to 16-18. Link 2-8
    // lies before row 10 and stays.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_insertRows, 10, 5), 0);
    using R = std::vector<std::array<intptr_t, 4>>;
    EXPECT_EQ(rangesOf(g, Excel_hyperlinkTag), (R{{17, 3, 25, 3}, {2, 0, 8, 1}}));
    EXPECT_EQ(rangesOf(g, countRelease), (R{{16, 1, 18, 1}}));
    // The target travels with its range.
    const TaggedNode *links = g->taggedLists;
    // Finds the hyperlink node by tag rather than by position, so the test does not depend on node
    // order.
    while (links && links->tag != Excel_hyperlinkTag)
        links = links->next;
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(std::u16string(Excel_hyperlinkTarget(links->first)), std::u16string(target));

    // Deleting rows 16-20 removes the note's range (released, and its
    // handler with it) and cuts the first link.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_deleteRows, 16, 5), 0);
    // Rows 16-18 fall wholly inside deleted rows 16-20, so countRelease runs exactly once. Link
    // 17-25 loses its first rows: its first row clamps to 16 and its last row 25 moves back 5 to
    // 20.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(rangesOf(g, countRelease), R{});
    for (TaggedNode *n = g->taggedLists; n; n = n->next)
        EXPECT_NE(n->tag, countRelease) << "an empty handler is removed";
    EXPECT_EQ(rangesOf(g, Excel_hyperlinkTag), (R{{16, 3, 20, 3}, {2, 0, 8, 1}}));
    // A null grid returns 16 and a zero count returns 8, matching the error codes of
    // Excel_rangeShift above.
    EXPECT_EQ(Excel_shiftRangeHandlers(nullptr, ExcelRange_insertRows, 0, 1), 16);
    EXPECT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_insertRows, 0, 0), 8);
    // Excel_gridLayoutFree also frees whatever tagged records remain on the grid.
    Excel_gridLayoutFree(g);
}

// A range registered after a shift removed the last one (or all but the
// first) still joins its list, at its end.
TEST_F(Ranges, RangesRegisteredAfterAShiftJoinTheirList)
{
    SheetGrid *g = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    ASSERT_NE(g, nullptr);
    using R = std::vector<std::array<intptr_t, 4>>;
    for (intptr_t row : {1, 2, 30})
        ASSERT_EQ(Excel_rangeHandlerAdd(g, countRelease, row, 0, row, 0, nullptr, 0), 0);
    released = 0;
    // Deleting row 30 removes only the third range. Then row 40 must be appended after row 2, not
    // after the released record.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_deleteRows, 30, 1), 0);
    EXPECT_EQ(released, 1);
    ASSERT_EQ(Excel_rangeHandlerAdd(g, countRelease, 40, 0, 40, 0, nullptr, 0), 0);
    EXPECT_EQ(rangesOf(g, countRelease), (R{{1, 0, 1, 0}, {2, 0, 2, 0}, {40, 0, 40, 0}}));
    // Rows 2 to 40 go: the first range is left alone, and the next one
    // follows it.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_deleteRows, 2, 39), 0);
    ASSERT_EQ(Excel_rangeHandlerAdd(g, countRelease, 5, 0, 5, 0, nullptr, 0), 0);
    EXPECT_EQ(rangesOf(g, countRelease), (R{{1, 0, 1, 0}, {5, 0, 5, 0}}));
    Excel_gridLayoutFree(g);
}

// A range registered after a shift dropped the last ones of its handler
// follows the ranges that stayed, in order; so does one after a shift that
// dropped none.
TEST_F(Ranges, RangesAddedAfterAShiftFollowThoseThatStayed)
{
    SheetGrid *g = static_cast<SheetGrid *>(Mem_calloc(1, sizeof(SheetGrid)));
    ASSERT_NE(g, nullptr);
    const char16_t target[] = u"http://example.com/";
    // Each pair is first and last row; every link sits in column 0.
    const intptr_t rows[][2] = {{2, 2}, {5, 6}, {12, 13}, {14, 14}};
    for (const auto &r : rows)
        ASSERT_EQ(TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, r[0], 0, r[1], 0, target,
                                    sizeof target),
                  0);
    using R = std::vector<std::array<intptr_t, 4>>;
    // Rows 12-14 go: the last two links with them.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_deleteRows, 12, 3), 0);
    ASSERT_EQ(
        TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, 20, 0, 20, 0, target, sizeof target),
        0);
    EXPECT_EQ(rangesOf(g, Excel_hyperlinkTag), (R{{2, 0, 2, 0}, {5, 0, 6, 0}, {20, 0, 20, 0}}));
    // Inserting one row at 0 moves all three links down by one. The link appended afterwards at
    // row 30 is not moved.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_insertRows, 0, 1), 0);
    ASSERT_EQ(
        TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, 30, 0, 30, 0, target, sizeof target),
        0);
    EXPECT_EQ(rangesOf(g, Excel_hyperlinkTag),
              (R{{3, 0, 3, 0}, {6, 0, 7, 0}, {21, 0, 21, 0}, {30, 0, 30, 0}}));
    // All of them go, and the handler with them; a new one starts afresh.
    ASSERT_EQ(Excel_shiftRangeHandlers(g, ExcelRange_deleteRows, 0, 40), 0);
    EXPECT_EQ(g->taggedLists, nullptr);
    ASSERT_EQ(
        TaggedList_append(&g->taggedLists, Excel_hyperlinkTag, 1, 0, 1, 0, target, sizeof target),
        0);
    EXPECT_EQ(rangesOf(g, Excel_hyperlinkTag), (R{{1, 0, 1, 0}}));
    Excel_gridLayoutFree(g);
}

// ------------------------------------------------------------ hyperlinks

std::string utf16(const std::string &s, bool nul = true)
{
    // Widens each char to two bytes with a zero high byte and, when nul is set, appends a two-byte
    // zero terminator. For example "ab" becomes a,0,b,0,0,0.
    std::string out;
    for (char ch : s)
        out += std::string{ch, '\0'};
    if (nul)
        out += std::string(2, '\0');
    return out;
}

std::string head(uint32_t flags)
{
    // Builds a 32-byte head: four 16-bit fields (0, 0, 3, 3), 16 filler bytes, a 32-bit 2 and the
    // flags word. The last two 16-bit fields are what the test expects back as firstColumn and
    // lastColumn.
    return u16(0) + u16(0) + u16(3) + u16(3) + std::string(16, '\x11') + u32(2) + u32(flags);
}

// Each identifier is 16 bytes: a 32-bit value followed by 12 filler bytes. The filler byte differs
// between the two.
const std::string urlId = u32(0x79EAC9E0) + std::string(12, '\x22');
const std::string fileId = u32(0x00000303) + std::string(12, '\x33');

std::string counted(const std::string &s)
{
    // The count includes the terminator, so counted("Ex") is u32(3) followed by six bytes.
    return u32(uint32_t(s.size() + 1)) + utf16(s);
}

TEST_F(Ranges, HyperlinkBodiesGiveTheirTargets)
{
    // url carries its own terminator, and its byte length is written before it. path is written
    // without a terminator.
    std::string url = utf16("http://example.com/");
    std::string path = utf16("C:\\docs\\plan.xls", false);
    struct Case {
        const char *what;
        std::string body;
        int rc;
        const char *target;
    } cases[] = {
        {"URL moniker after a description",
         head(0x17) + counted("Example") + urlId + u32(uint32_t(url.size())) + url, 0,
         "http://example.com/"},
        {"target frame skipped too",
         head(0x97) + counted("Ex") + counted("_top") + urlId + u32(uint32_t(url.size())) + url, 0,
         "http://example.com/"},
        {"a string of its own", head(0x114) + counted("Shown") + counted("Sheet2!A1"), 0,
         "Sheet2!A1"},
        {"shown text given but not stored (bit 2 alone)",
         head(0x07) + urlId + u32(uint32_t(url.size())) + url, 0, "http://example.com/"},
        {"file moniker, 16-bit path",
         head(0x01) + fileId + u16(0) + u32(9) + std::string("plan.xls\0", 9) + u16(0xFFFF) +
             u16(0xDEAD) + std::string(20, '\0') + u32(uint32_t(path.size() + 6)) +
             u32(uint32_t(path.size())) + u16(3) + path,
         0, "C:\\docs\\plan.xls"},
        {"file moniker, 8-bit path only",
         head(0x01) + fileId + u16(1) + u32(9) + std::string("plan.xls\0", 9) + u16(0xFFFF) +
             u16(0xDEAD) + std::string(20, '\0') + u32(0),
         0, "plan.xls"},
        {"another moniker", head(0x01) + u32(0x12345678) + std::string(12, '\0') + u32(4) + u32(0),
         0, nullptr},
        {"no target at all", head(0x00), 0, nullptr},
        {"URL longer than the body", head(0x03) + urlId + u32(400) + url, 12544, nullptr},
        {"description longer than the body", head(0x10) + u32(0x7FFFFFFF), 12544, nullptr},
        {"shorter than its head", head(0x03).substr(0, 31), 12544, nullptr},
    };
    for (const Case &c : cases) {
        // Zero-initialised so target stays null unless parsing sets it. Excel_hyperlinkFree runs
        // on every case, including the failing ones.
        ExcelHyperlink link{};
        ASSERT_EQ(Excel_parseHyperlink(reinterpret_cast<const uint8_t *>(c.body.data()),
                                       c.body.size(), &link),
                  c.rc)
            << c.what;
        // The columns are checked only when parsing succeeds, since the failing cases promise
        // nothing about them.
        if (c.rc == 0) {
            EXPECT_EQ(link.firstColumn, 3) << c.what;
            EXPECT_EQ(link.lastColumn, 3) << c.what;
        }
        if (!c.target) {
            EXPECT_EQ(link.target, nullptr) << c.what;
        } else {
            ASSERT_NE(link.target, nullptr) << c.what;
            std::string got;
            // Narrows each UTF-16 unit to a char; every expected target here is plain ASCII.
            for (const char16_t *p = link.target; *p; p++)
                got += char(*p);
            EXPECT_EQ(got, c.target) << c.what;
        }
        Excel_hyperlinkFree(&link);
    }
    // Null data with a nonzero size returns 16.
    EXPECT_EQ(Excel_parseHyperlink(nullptr, 40, nullptr), 16);
}

} // namespace
