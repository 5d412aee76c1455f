// The table grid builder over small hand-worked tables: rows and columns
// of cells under row spans, column groups, footers, spans out of range,
// nested tables and captions.
#include <climits>
#include <initializer_list>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/style/lookup.h"
#include "layout/measure.h"
#include "layout/tablegrid.h"
#include "layout/layout.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

class TableGridTest : public EdrFixture {};

// A group under parent with display keyword kw and the further values.
Edr_Node *part(Edr_Doc *doc, Edr_Node *parent, uint16_t keyword,
               std::initializer_list<Prop> props = {})
{
    Edr_Node *n = group(doc, parent);
    StyleRule *r = rule({kw(34, keyword)});
    for (const Prop &p : props)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, n, 2, r);
    return n;
}

const Edr_NodeExtra *extra(Edr_Node *n)
{
    return static_cast<const Edr_NodeExtra *>(Edr_Node_getExtra(n));
}

// Builds the grid of table under the read lock.
int build(Edr_Doc *doc, Edr_Node *table, TableBuilder *builder = nullptr)
{
    TableBuilder local{};
    if (!builder) {
        TableBuilder_init(&local, doc);
        builder = &local;
    }
    Edr_Doc_readLock(doc);
    Edr_Style *s = nullptr;
    int err = Edr_Style_computeForNode(doc, &s, nullptr, table);
    if (!err)
        err = Table_buildGrid(builder, table, s);
    Edr_Style_release(s);
    Edr_Doc_readUnlock(doc);
    return err;
}

void expectCell(Edr_Node *cell, int32_t row, int32_t column)
{
    ASSERT_NE(extra(cell), nullptr);
    EXPECT_EQ(extra(cell)->row, row);
    EXPECT_EQ(extra(cell)->column, column);
}

} // namespace

TEST_F(TableGridTest, RowSpanPushesTheNextRowsCellsRight)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *body = part(doc, t, TableKw_rowGroup);
        Edr_Node *r1 = part(doc, body, TableKw_row);
        Edr_Node *a = part(doc, r1, TableKw_cell, {num(98, 2)});
        Edr_Node *b = part(doc, r1, TableKw_cell);
        Edr_Node *r2 = part(doc, body, TableKw_row);
        Edr_Node *c = part(doc, r2, TableKw_cell);
        Edr_Node *d = part(doc, r2, TableKw_cell, {num(97, 2)});
        Edr_Node *r3 = part(doc, body, TableKw_row);
        Edr_Node *e = part(doc, r3, TableKw_cell);
        ASSERT_EQ(build(doc, t), 0);
        expectCell(a, 0, 0);
        expectCell(b, 0, 1);
        expectCell(c, 1, 1);
        expectCell(d, 1, 2);
        expectCell(e, 2, 0);
        EXPECT_EQ(extra(a)->rowSpan, 2);
        EXPECT_EQ(extra(d)->columnSpan, 2);
        EXPECT_EQ(extra(r1)->row, 0);
        EXPECT_EQ(extra(r3)->row, 2);
        EXPECT_EQ(extra(t)->rowCount, 3);
        EXPECT_EQ(extra(t)->colCount, 4);
        EXPECT_EQ(extra(c)->flags & 0x3FF, uint32_t(TableKw_cell));
    });
}

TEST_F(TableGridTest, ColumnGroupMergesChildStylesAndMarksItsLastColumn)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        part(doc, t, TableKw_column, {len(90, 111)});
        Edr_Node *g = part(doc, t, TableKw_columnGroup, {num(97, 3), len(90, 500)});
        part(doc, g, TableKw_column, {len(44, 7)});
        part(doc, g, TableKw_column, {len(90, 9)});
        Edr_Node *r = part(doc, t, TableKw_row);
        part(doc, r, TableKw_cell);
        ASSERT_EQ(build(doc, t), 0);
        const Edr_NodeExtra *x = extra(t);
        ASSERT_EQ(x->columnCount, 4u);
        EXPECT_EQ(lengthOf(x->columns[0].style, 90), 111);
        // Entry 1: the first child's height over the group's width.
        EXPECT_EQ(lengthOf(x->columns[1].style, 90), 500);
        EXPECT_EQ(lengthOf(x->columns[1].style, 44), 7);
        // Entry 2: the second child's width wins.
        EXPECT_EQ(lengthOf(x->columns[2].style, 90), 9);
        // Entry 3 keeps the group's.
        EXPECT_EQ(lengthOf(x->columns[3].style, 90), 500);
        const uint32_t first[4] = {0, 1, 0, 0}, last[4] = {0, 0, 0, 1};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(x->columns[i].firstOfGroup, first[i]) << i;
            EXPECT_EQ(x->columns[i].lastOfGroup, last[i]) << i;
        }
        EXPECT_EQ(x->colCount, 1);
    });
}

// Under each allocation failure in turn the build answers 1 and leaves
// nothing behind (the fixture counts the heap); a build after it gives the
// full grid.
TEST_F(TableGridTest, OutOfMemoryAnywhereIsReportedAndLeaksNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *g = part(doc, t, TableKw_columnGroup, {num(97, 2), len(90, 500)});
        part(doc, g, TableKw_column, {len(90, 9)});
        Edr_Node *r1 = part(doc, t, TableKw_row);
        Edr_Node *spanning = part(doc, r1, TableKw_cell, {num(98, 2)});
        Edr_Node *inner = part(doc, spanning, TableKw_table);
        part(doc, part(doc, inner, TableKw_row), TableKw_cell);
        Edr_Node *r2 = part(doc, t, TableKw_row);
        Edr_Node *pushed = part(doc, r2, TableKw_cell);
        bool built = false;
        int failures = 0;
        for (uint64_t failAt = 1; failAt <= 400 && !built; failAt++) {
            SCOPED_TRACE(failAt);
            Mem_failAfter(failAt);
            int r = build(doc, t);
            Mem_failAfter(0);
            if (r != Res_ok) {
                EXPECT_EQ(r, Res_noMemory);
                failures++;
                continue;
            }
            built = true;
            expectCell(spanning, 0, 0);
            expectCell(pushed, 1, 1);
            ASSERT_NE(extra(t), nullptr);
            EXPECT_EQ(extra(t)->columnCount, 2u);
            EXPECT_EQ(extra(t)->rowCount, 2);
        }
        EXPECT_TRUE(built);
        EXPECT_GT(failures, 10);
    });
}

TEST_F(TableGridTest, FooterGroupComesLastEvenWhenWrittenFirst)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *foot = part(doc, t, TableKw_footerGroup);
        Edr_Node *f = part(doc, part(doc, foot, TableKw_row), TableKw_cell);
        Edr_Node *head = part(doc, t, TableKw_headerGroup);
        Edr_Node *h = part(doc, part(doc, head, TableKw_row), TableKw_cell);
        Edr_Node *body = part(doc, t, TableKw_rowGroup);
        Edr_Node *b1 = part(doc, part(doc, body, TableKw_row), TableKw_cell);
        Edr_Node *b2 = part(doc, part(doc, body, TableKw_row), TableKw_cell);
        ASSERT_EQ(build(doc, t), 0);
        expectCell(h, 0, 0);
        expectCell(b1, 1, 0);
        expectCell(b2, 2, 0);
        expectCell(f, 3, 0);
        EXPECT_EQ(extra(t)->rowCount, 4);
    });
}

TEST_F(TableGridTest, SpansOutOfRangeAreTakenAsOneOrClamped)
{
    struct Case {
        Prop span;
        int32_t columns;
    };
    const Case cases[] = {
        {num(97, 0), 1},
        {num(97, -4), 1},
        {num(97, INT32_MAX), Table_maxColumnSpan},
        {len(97, 2 * 65536 + 32768), 2}, // a length: (value + 256) / 65536
        {len(97, 65536 - 256), 1},
        {len(97, -3 * 65536), 1},
        {pct(97, 300), 1},
    };
    for (const Case &k : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *t = part(doc, root, TableKw_table);
            Edr_Node *r = part(doc, t, TableKw_row);
            Edr_Node *a = part(doc, r, TableKw_cell, {k.span, num(98, INT32_MAX)});
            Edr_Node *b = part(doc, r, TableKw_cell);
            ASSERT_EQ(build(doc, t), 0);
            EXPECT_EQ(extra(a)->columnSpan, k.columns);
            expectCell(b, 0, k.columns);
            EXPECT_EQ(extra(t)->colCount, k.columns + 1);
            EXPECT_EQ(extra(a)->rowSpan, int32_t(Table_maxRowSpan));
            EXPECT_EQ(extra(t)->rowCount, int32_t(Table_maxRowSpan));
        });
    }
}

TEST_F(TableGridTest, SizesFromLengthsPercentagesAndPixels)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table, {num(90, 960), pct(44, 40)});
        Edr_Node *r = part(doc, t, TableKw_row, {len(44, 3000)});
        Edr_Node *a = part(doc, r, TableKw_cell, {len(90, 1234), num(44, 10)});
        Edr_Node *b = part(doc, r, TableKw_cell, {num(90, INT32_MAX)});
        ASSERT_EQ(build(doc, t), 0);
        EXPECT_EQ(extra(t)->width, 655360);
        EXPECT_EQ(extra(t)->height, 0);
        EXPECT_EQ(extra(t)->heightPercent, 40);
        EXPECT_EQ(extra(a)->width, 1234);
        // The row's height replaces the cell's own.
        EXPECT_EQ(extra(a)->height, 3000);
        // Pixels times 65536 / 96 in 64 bits, held at the largest length.
        EXPECT_EQ(extra(b)->width, INT32_MAX);
    });
}

// A table whose table-layout is the framed kind gives every cell of its own
// a solid line on each side, whatever the cell's borders say; a table met
// inside one of those cells, and a table of another layout, leave their
// cells' borders as the cells give them.
TEST_F(TableGridTest, FramedTableLayoutGivesItsCellsSolidSides)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *framed = part(doc, root, TableKw_table, {kw(78, KwId_tableCellsFramed)});
        Edr_Node *r = part(doc, framed, TableKw_row);
        Edr_Node *plain = part(doc, r, TableKw_cell);
        Edr_Node *dotted = part(doc, r, TableKw_cell, {kw(14, KwId_dotted), kw(16, KwId_dotted)});
        Edr_Node *inner = part(doc, dotted, TableKw_table);
        Edr_Node *innerCell =
            part(doc, part(doc, inner, TableKw_row), TableKw_cell, {kw(15, KwId_dotted)});
        Edr_Node *other = part(doc, root, TableKw_table, {kw(78, KwId_fixed)});
        Edr_Node *otherCell =
            part(doc, part(doc, other, TableKw_row), TableKw_cell, {kw(17, KwId_dotted)});
        ASSERT_EQ(build(doc, framed), 0);
        ASSERT_EQ(build(doc, other), 0);
        struct Case {
            const char *name;
            Edr_Node *cell;
            uint32_t kinds[4]; // sides 14 to 17
        } cases[] = {
            {"plain cell of the framed table", plain, {4, 4, 4, 4}},
            {"dotted cell of the framed table", dotted, {4, 4, 4, 4}},
            {"cell of a table inside a framed cell", innerCell, {0, 2, 0, 0}},
            {"cell of a fixed table", otherCell, {0, 0, 0, 2}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NE(extra(c.cell), nullptr);
            ASSERT_NE(extra(c.cell)->borders, nullptr);
            for (int side = 0; side < 4; side++)
                EXPECT_EQ(extra(c.cell)->borders->sides[side].kind, c.kinds[side]) << side;
        }
        // The table's own frame is its own.
        EXPECT_EQ(extra(framed)->borders->sides[0].kind, 0u);
    });
}

TEST_F(TableGridTest, NestedTablesAndCaptions)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *cap = part(doc, t, TableKw_caption);
        Edr_Node *r = part(doc, t, TableKw_row);
        Edr_Node *outer = part(doc, r, TableKw_cell);
        Edr_Node *wrap = part(doc, outer, 39);
        Edr_Node *inner = part(doc, wrap, TableKw_table);
        Edr_Node *ir = part(doc, inner, TableKw_row);
        part(doc, ir, TableKw_cell);
        Edr_Node *i2 = part(doc, ir, TableKw_cell);
        Edr_Node *ir2 = part(doc, inner, TableKw_row);
        Edr_Node *i3 = part(doc, ir2, TableKw_cell);
        Edr_Node *next = part(doc, r, TableKw_cell);
        ASSERT_EQ(build(doc, t), 0);
        EXPECT_EQ(extra(t)->caption, cap);
        EXPECT_EQ(extra(t)->rowCount, 1);
        EXPECT_EQ(extra(t)->colCount, 2);
        expectCell(next, 0, 1);
        ASSERT_NE(extra(inner), nullptr);
        EXPECT_EQ(extra(inner)->rowCount, 2);
        EXPECT_EQ(extra(inner)->colCount, 2);
        expectCell(i2, 0, 1);
        expectCell(i3, 1, 0);
        // A caption is not a row.
        EXPECT_EQ(extra(cap), nullptr);
    });
}

TEST_F(TableGridTest, CellHookSeesEveryCellAndItsErrorEndsTheBuild)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *r = part(doc, t, TableKw_row);
        part(doc, r, TableKw_cell);
        part(doc, r, TableKw_cell);
        TableBuilder b{};
        TableBuilder_init(&b, doc);
        b.cellHook = [](TableBuilder *, Edr_Node *, Edr_Node *, Edr_Style *, int32_t column) {
            return column == 1 ? 77 : 0;
        };
        EXPECT_EQ(build(doc, t, &b), 77);
        // A rebuild without the hook starts from clean records.
        EXPECT_EQ(build(doc, t), 0);
        EXPECT_EQ(extra(t)->colCount, 2);
        Table_dropExtras(ctx(), t);
        EXPECT_EQ(extra(t), nullptr);
        EXPECT_EQ(extra(r), nullptr);
    });
}

namespace {

// Recurses with a sizeable frame, building the grid at every level, until
// the walk's stack guard refuses.
int descend(TableBuilder *b, Edr_Node *table, Edr_Style *style, int depth, int *levels)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    int err = Table_buildGrid(b, table, style);
    if (err)
        return err;
    ++*levels;
    if (depth > 100000)
        return -1;
    return descend(b, table, style, depth + 1, levels) + frame[0] * 0;
}

} // namespace

TEST_F(TableGridTest, StackGuardReportsInsteadOfCuttingTheGrid)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        part(doc, part(doc, t, TableKw_row), TableKw_cell);
        TableBuilder b{};
        TableBuilder_init(&b, doc);
        int levels = 0;
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, t), 0);
        EXPECT_EQ(descend(&b, t, s, 0, &levels), int(Res_stackExhausted));
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
        EXPECT_GT(levels, 0);
        AppMsg_drain(ctx()->eventProc);
    });
}

namespace {

// Uses up stack until little more than the guard's margin is left, then
// builds the grid there.
int buildWithLittleStack(TableBuilder *b, Edr_Doc *doc, Edr_Node *table, Edr_Style *style,
                         size_t keep)
{
    volatile char pad[1024];
    pad[0] = 1;
    if (Edr_Style_stackLeft(doc) > keep)
        return buildWithLittleStack(b, doc, table, style, keep) + pad[0] - 1;
    return Table_buildGrid(b, table, style);
}

} // namespace

// Groups nested inside a row are walked by recursion: a row holding more of
// them than the stack can take is refused with the guard's own code (and
// code 35 posted) instead of running off the end of the stack; the same
// table builds when the whole stack is there.
TEST_F(TableGridTest, GroupsNestedDeepInARowStopAtTheStackGuard)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *first = part(doc, part(doc, t, TableKw_row), TableKw_cell);
        Edr_Node *deepRow = part(doc, t, TableKw_row);
        Edr_Node *g = deepRow;
        for (int i = 0; i < 3000; i++)
            g = group(doc, g);
        TableBuilder b{};
        TableBuilder_init(&b, doc);
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, t), 0);
        ASSERT_GT(Edr_Style_stackLeft(doc), Edr_Measure_stackMargin + 16 * 1024);
        EXPECT_EQ(buildWithLittleStack(&b, doc, t, s, Edr_Measure_stackMargin + 16 * 1024),
                  int(Res_stackExhausted));
        EXPECT_EQ(Table_buildGrid(&b, t, s), 0);
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
        expectCell(first, 0, 0);
        ASSERT_NE(extra(deepRow), nullptr);
        EXPECT_EQ(extra(deepRow)->row, 1);
        AppMsg_drain(ctx()->eventProc);
    });
}

// A column group whose child adds values to a column: under each
// allocation failure in turn, every column entry the table holds keeps a
// whole style of its own (the group's values at least), so the record can
// still be read and freed; a run without failures merges the child's.
TEST_F(TableGridTest, FailedColumnMergeKeepsTheGroupsStyle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        // Enough values of its own that one more from the child needs room.
        Edr_Node *g = part(doc, t, TableKw_columnGroup,
                           {num(97, 2), len(90, 500), len(12, 1), len(13, 2), len(66, 3),
                            len(67, 4), len(68, 5), len(69, 6)});
        part(doc, g, TableKw_column, {len(44, 7), len(93, 8), len(54, 9)});
        bool merged = false;
        int failures = 0;
        for (uint64_t failAt = 1; failAt <= 200 && !merged; failAt++) {
            SCOPED_TRACE(failAt);
            Edr_Doc_readLock(doc);
            Edr_Style *ts = nullptr, *gs = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &ts, nullptr, t), 0);
            ASSERT_EQ(Edr_Style_computeForNode(doc, &gs, ts, g), 0);
            ASSERT_EQ(Edr_Node_extraEnsure(ctx(), t), 0);
            TableBuilder b{};
            TableBuilder_init(&b, doc);
            Mem_failAfter(failAt);
            int r = Table_addColumns(&b, g, gs, t, 1);
            Mem_failAfter(0);
            Edr_Style_release(gs);
            Edr_Style_release(ts);
            Edr_Doc_readUnlock(doc);
            const Edr_NodeExtra *x = extra(t);
            if (r != Res_ok) {
                EXPECT_EQ(r, Res_noMemory);
                failures++;
                for (uint32_t i = 0; i < x->columnCount; i++) {
                    const Edr_Style *s = x->columns[i].style;
                    if (!s)
                        continue;
                    EXPECT_EQ(s->refCount, 1u) << i;
                    EXPECT_EQ(lengthOf(s, 90), 500) << i;
                    EXPECT_EQ(lengthOf(s, 69), 6) << i;
                }
            } else {
                merged = true;
                ASSERT_EQ(x->columnCount, 2u);
                EXPECT_EQ(lengthOf(x->columns[0].style, 44), 7);
                EXPECT_EQ(lengthOf(x->columns[0].style, 54), 9);
                EXPECT_EQ(lengthOf(x->columns[0].style, 90), 500);
                EXPECT_EQ(lengthOf(x->columns[1].style, 69), 6);
                EXPECT_EQ(x->columns[1].lastOfGroup, 1u);
            }
            Edr_Node_extraDrop(ctx(), t);
        }
        EXPECT_TRUE(merged);
        EXPECT_GT(failures, 2);
    });
}

// Cells of many shapes over a dozen rows are placed where a row-by-row
// count of what every earlier cell still covers puts them: the reference
// below keeps, per column, the rows still covered and counts them down as
// each row begins.
TEST_F(TableGridTest, OverlappingSpansPlaceCellsAsARowByRowCountDoes)
{
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 20; round++) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            struct Placed {
                Edr_Node *cell;
                int32_t row, column;
            };
            std::vector<Placed> placed;
            std::vector<int32_t> covered; // rows still covered, per column
            int32_t maxColumns = 0;
            Edr_Node *t = part(doc, root, TableKw_table);
            const int32_t rows = 12;
            for (int32_t r = 0; r < rows; r++) {
                Edr_Node *row = part(doc, t, TableKw_row);
                for (int32_t &c : covered)
                    if (c > 0)
                        c--;
                int32_t column = 0;
                for (uint32_t k = 1 + next(4); k > 0; k--) {
                    int32_t colSpan = 1 + int32_t(next(3)), rowSpan = 1 + int32_t(next(5));
                    Edr_Node *cell =
                        part(doc, row, TableKw_cell, {num(97, colSpan), num(98, rowSpan)});
                    while (size_t(column) < covered.size() && covered[size_t(column)] != 0)
                        column++;
                    if (covered.size() < size_t(column + colSpan))
                        covered.resize(size_t(column + colSpan), 0);
                    for (int32_t c = column; c < column + colSpan; c++)
                        covered[size_t(c)] = std::max(covered[size_t(c)], rowSpan);
                    placed.push_back({cell, r, column});
                    column += colSpan;
                    maxColumns = std::max(maxColumns, column);
                }
            }
            ASSERT_EQ(build(doc, t), 0);
            for (const Placed &p : placed)
                expectCell(p.cell, p.row, p.column);
            EXPECT_EQ(extra(t)->colCount, maxColumns);
        });
    }
}

// Wide cells spanning many rows push the one cell of each later row past
// all of them until the rows they span are over.
TEST_F(TableGridTest, WideTallCellsPushLaterRowsPastThemUntilTheyEnd)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, TableKw_table);
        Edr_Node *first = part(doc, t, TableKw_row);
        for (int k = 0; k < 3; k++)
            part(doc, first, TableKw_cell, {num(97, 1000), num(98, 5 - k)});
        Edr_Node *later[5];
        for (Edr_Node *&cell : later)
            cell = part(doc, part(doc, t, TableKw_row), TableKw_cell);
        ASSERT_EQ(build(doc, t), 0);
        expectCell(later[0], 1, 3000);
        expectCell(later[1], 2, 3000);
        expectCell(later[2], 3, 2000); // the third wide cell spans rows 0 to 2
        expectCell(later[3], 4, 1000);
        expectCell(later[4], 5, 0);
        EXPECT_EQ(extra(t)->colCount, 3001);
        EXPECT_EQ(extra(t)->rowCount, 6);
    });
}
