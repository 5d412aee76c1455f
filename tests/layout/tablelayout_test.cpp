// Table layout over tables built through the document model: column widths
// from percentages, fixed layout, given-up fixed widths and spans; row
// spans, collapsed rows, footer groups and captions in a full layout pass;
// the measuring stack guard.
#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "graphics/image.h"
#include "graphics/boxitem.h"
#include "layout/replaced.h"
#include "platform/vfs/imagesource.h"
#include "platform/vfs/vfs.h"
#include "layout/tablegrid.h"
#include "document/style/lookup.h"
#include "document/style/style.h"
#include "layout/floatarea.h"
#include "layout/block.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/table.h"
#include "tests/document/style_fixture.h"
#include "tests/layout/doc_picture_fixture.h"

using namespace styletest;

namespace {

constexpr int32_t kInch = 0x10000;

class TableLayoutTest : public EdrFixture {};

Edr_Node *part(Edr_Doc *doc, Edr_Node *parent, uint16_t keyword,
               std::initializer_list<Prop> props = {})
{
    Edr_Node *n = group(doc, parent);
    StyleRule *r = rule({kw(PropId_display, keyword)});
    for (const Prop &p : props)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, n, 2, r);
    return n;
}

void text(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s)
{
    Edr_Node *t = nullptr;
    EXPECT_EQ(
        Edr_Node_createText(doc, parent, Edr_Insert_lastChild, &t, s.c_str(), uint32_t(s.size())),
        0);
}

const Edr_NodeExtra *extra(Edr_Node *n)
{
    return static_cast<const Edr_NodeExtra *>(Edr_Node_getExtra(n));
}

// A box over a 6 by 8 inch area for measuring by hand.
struct HandBox {
    LayoutBox box{};
    explicit HandBox(Edr_Doc *doc)
    {
        box.context = doc->app;
        box.document = doc;
        box.availableWidth = 6 * kInch;
        box.layers = LayerList_create();
        Rect area{0, -8 * kInch, 6 * kInch, 0};
        EXPECT_EQ(FloatArea_create(&area, &box.items), 0);
    }
    ~HandBox()
    {
        LayerList_destroy(box.layers);
        FloatArea_destroy(box.items);
    }
};

// Measures table and resolves its columns for the available width.
struct Resolved {
    int err;
    int32_t columns[8];
    int32_t width;
};

Resolved resolve(Edr_Doc *doc, Edr_Node *table, int32_t available)
{
    Resolved r{};
    HandBox hb(doc);
    Edr_Doc_readLock(doc);
    Edr_Style *s = compute(doc, table);
    int32_t lo = 0, hi = 0;
    r.err = TableLayout_measure(&hb.box, table, s, &lo, &hi);
    Edr_NodeExtra *x = static_cast<Edr_NodeExtra *>(Edr_Node_getExtra(table));
    if (!r.err && x && x->colCount <= 8)
        TableLayout_resolveWidths(&hb.box, x, s, available, r.columns, &r.width);
    Edr_Style_release(s);
    Edr_Doc_readUnlock(doc);
    return r;
}

// A section of 6 inches with text of a quarter inch.
Edr_Node *section(Edr_Doc *doc, Edr_Node *root)
{
    Edr_Node *s = group(doc, root);
    own(doc, s, 2,
        rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
              len(PropId_fontSize, kInch / 4)}));
    return s;
}

int pass(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int err = Layout_document(doc);
    Edr_Doc_readUnlock(doc);
    return err;
}

// The box of the text item showing text on the page of that index (all
// zero when there is none).
Rect boxOn(Edr_Doc *doc, int32_t index, const std::u16string &s)
{
    Rect found{};
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_findByIndex(&e, doc, uint32_t(index), 0) != 0)
        return found;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        if (Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        if (t->chars && std::u16string(t->chars + t->start, t->count) == s)
            found = Obj_shownBox(o);
    }
    Edr_Page_release(e, 0);
    return found;
}

Rect boxOf(Edr_Doc *doc, const std::u16string &s)
{
    return boxOn(doc, 0, s);
}

// Whether the text item showing s on the first page is hidden; -1 when
// there is no such item.
int hiddenText(Edr_Doc *doc, const std::u16string &s)
{
    int found = -1;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_findByIndex(&e, doc, 0, 0) != 0)
        return found;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        if (Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        if (t->chars && std::u16string(t->chars + t->start, t->count) == s)
            found = (o->flags & Obj_hidden) ? 1 : 0;
    }
    Edr_Page_release(e, 0);
    return found;
}

bool shown(Edr_Doc *doc, const std::u16string &s)
{
    Rect r = boxOf(doc, s);
    return r.x0 != 0 || r.x1 != 0 || r.y0 != 0 || r.y1 != 0;
}

} // namespace

// ------------------------------------------------------------ widths

TEST_F(TableLayoutTest, PercentagesOverAHundredAreCutInColumnOrder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, KwId_table, {len(PropId_width, 1000)});
        Edr_Node *r = part(doc, t, KwId_tableRow);
        part(doc, r, KwId_tableCell, {pct(PropId_width, 60)});
        part(doc, r, KwId_tableCell, {pct(PropId_width, 60)});
        part(doc, r, KwId_tableCell, {pct(PropId_width, 30)});
        Resolved res = resolve(doc, t, 6 * kInch);
        ASSERT_EQ(res.err, 0);
        const TableWidths *m = extra(t)->widths[TableWidths_maximum];
        ASSERT_NE(m, nullptr);
        // Asked 60, 60, 30: the second gets what is left, the third nothing.
        EXPECT_EQ(m->percents[0], 60);
        EXPECT_EQ(m->percents[1], 40);
        EXPECT_EQ(m->percents[2], 0);
        EXPECT_NEAR(res.columns[0], 600, 1);
        EXPECT_NEAR(res.columns[1], 400, 1);
        EXPECT_EQ(res.width, 1000);
    });
}

// A column whose cells ask for a percentage and for a plain width takes
// the percentage, whichever row comes first.
TEST_F(TableLayoutTest, APercentageColumnKeepsItsShareAfterACellWithAPlainWidth)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (bool percentFirst : {true, false}) {
            Edr_Node *t = part(doc, root, KwId_table, {len(PropId_width, 1000)});
            for (int row = 0; row < 2; row++) {
                Edr_Node *r = part(doc, t, KwId_tableRow);
                if ((row == 0) == percentFirst)
                    part(doc, r, KwId_tableCell, {pct(PropId_width, 30)});
                else
                    part(doc, r, KwId_tableCell, {len(PropId_width, 100)});
                part(doc, r, KwId_tableCell);
            }
            Resolved res = resolve(doc, t, 6 * kInch);
            ASSERT_EQ(res.err, 0);
            EXPECT_EQ(extra(t)->widths[TableWidths_fixed]->percents[0], 30) << percentFirst;
            EXPECT_NEAR(res.columns[0], 300, 1) << percentFirst;
            EXPECT_EQ(res.width, 1000) << percentFirst;
        }
        // Two percentages in one column: the larger counts.
        TableWidths *w = TableWidths_create();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(TableWidths_add(w, 0, 40, 0, 1), 0);
        ASSERT_EQ(TableWidths_add(w, 0, 25, 0, 1), 0);
        EXPECT_EQ(w->percents[0], 40);
        Layout_freeTripleBuf(w);
    });
}

TEST_F(TableLayoutTest, FixedLayoutSizesFromTheFirstRowOnly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (uint16_t layout : {uint16_t(KwId_fixed), uint16_t(KwId_auto)}) {
            Edr_Node *t = part(doc, root, KwId_table, {kw(PropId_tableLayout, layout)});
            Edr_Node *r1 = part(doc, t, KwId_tableRow);
            part(doc, r1, KwId_tableCell, {len(PropId_width, 1000)});
            part(doc, r1, KwId_tableCell, {len(PropId_width, 2000)});
            Edr_Node *r2 = part(doc, t, KwId_tableRow);
            part(doc, r2, KwId_tableCell, {len(PropId_width, 5000)});
            Resolved res = resolve(doc, t, 6 * kInch);
            ASSERT_EQ(res.err, 0);
            const TableWidths *f = extra(t)->widths[TableWidths_fixed];
            EXPECT_EQ(f->widths[0], layout == KwId_fixed ? 1000 : 5000) << layout;
            EXPECT_EQ(f->widths[1], 2000) << layout;
            EXPECT_EQ(res.columns[0], layout == KwId_fixed ? 1000 : 5000) << layout;
        }
    });
}

// A word processor's table gives each cell the whole width it takes, its
// paddings and spacing within it; a style sheet's table adds them.
TEST_F(TableLayoutTest, AWordProcessorTablesCellWidthsHoldTheirEdges)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const struct {
            uint16_t layout;
            int32_t column;
        } cases[] = {
            {uint16_t(KwId_tableCellsSideBySide), 2 * kInch},
            {uint16_t(KwId_auto), 2 * kInch + 3 * (kInch / 10)},
        };
        for (const auto &c : cases) {
            Edr_Node *t =
                part(doc, root, KwId_table,
                     {kw(PropId_tableLayout, c.layout), len(PropId_borderSpacingX, kInch / 10)});
            Edr_Node *r1 = part(doc, t, KwId_tableRow);
            part(doc, r1, KwId_tableCell,
                 {len(PropId_width, 2 * kInch), len(PropId_paddingLeft, kInch / 10),
                  len(PropId_paddingRight, kInch / 10)});
            Resolved res = resolve(doc, t, 6 * kInch);
            ASSERT_EQ(res.err, 0);
            EXPECT_EQ(extra(t)->widths[TableWidths_fixed]->widths[0], c.column) << c.layout;
        }
    });
}

TEST_F(TableLayoutTest, AFixedColumnWithAWiderAutoCellLosesItsFixedWidth)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        Edr_Node *r1 = part(doc, t, KwId_tableRow);
        part(doc, r1, KwId_tableCell, {len(PropId_width, 100)});
        Edr_Node *r2 = part(doc, t, KwId_tableRow);
        Edr_Node *wide = part(doc, r2, KwId_tableCell);
        text(doc, wide, u"wider than a hundred units");
        // A narrow fixed cell with a narrower auto cell keeps its width.
        Edr_Node *t2 = part(doc, s, KwId_table);
        Edr_Node *q1 = part(doc, t2, KwId_tableRow);
        part(doc, q1, KwId_tableCell, {len(PropId_width, 4 * kInch)});
        Edr_Node *q2 = part(doc, t2, KwId_tableRow);
        Edr_Node *narrow = part(doc, q2, KwId_tableCell);
        text(doc, narrow, u"x");
        ASSERT_EQ(resolve(doc, t, 6 * kInch).err, 0);
        ASSERT_EQ(resolve(doc, t2, 6 * kInch).err, 0);
        EXPECT_EQ(extra(t)->widths[TableWidths_fixed]->widths[0], 0);
        EXPECT_EQ(extra(t2)->widths[TableWidths_fixed]->widths[0], 4 * kInch);
    });
}

TEST_F(TableLayoutTest, ASpanOverColumnsWithoutWidthGivesEachAnEqualShareAndOne)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, KwId_table);
        Edr_Node *r1 = part(doc, t, KwId_tableRow);
        part(doc, r1, KwId_tableCell, {num(97, 3), len(PropId_width, 3000)});
        Edr_Node *r2 = part(doc, t, KwId_tableRow);
        part(doc, r2, KwId_tableCell);
        part(doc, r2, KwId_tableCell);
        part(doc, r2, KwId_tableCell);
        ASSERT_EQ(resolve(doc, t, 6 * kInch).err, 0);
        const TableWidths *f = extra(t)->widths[TableWidths_fixed];
        ASSERT_EQ(f->count, 3);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(f->widths[i], 1001) << i;
    });
}

TEST_F(TableLayoutTest, AColumnWindowTakesTheColumnsThatFitAndSharesTheRest)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, KwId_table);
        Edr_Node *r = part(doc, t, KwId_tableRow);
        part(doc, r, KwId_tableCell, {len(PropId_width, 1000)});
        part(doc, r, KwId_tableCell, {len(PropId_width, 1000)});
        part(doc, r, KwId_tableCell, {len(PropId_width, 1000)});
        ASSERT_EQ(resolve(doc, t, 6 * kInch).err, 0);
        Edr_NodeExtra *x = static_cast<Edr_NodeExtra *>(Edr_Node_getExtra(t));
        const struct {
            int32_t width, start, end, total;
        } cases[] = {
            {2500, 0, 1, 2000}, // two fit, no spare room to share
            {500, 0, 0, 1000},  // at least the first column
            {5000, 1, 2, 2000}, // from a later column to the end
            {5000, 0, 2, 3000}, // every column
        };
        for (const auto &c : cases) {
            int32_t columns[3] = {1000, 1000, 1000};
            int32_t end = -1;
            EXPECT_EQ(TableLayout_columnWindow(x, columns, c.width, c.start, &end), c.total)
                << c.width << " " << c.start;
            EXPECT_EQ(end, c.end) << c.width << " " << c.start;
        }
        // With spare room (maximum above minimum) the rest is shared, each
        // column getting at most its spare room.
        for (int i = 0; i < 3; i++)
            x->widths[TableWidths_minimum]->widths[i] = 1000;
        x->widths[TableWidths_maximum]->widths[0] = 1400;
        x->widths[TableWidths_maximum]->widths[1] = 1100;
        int32_t columns[3] = {1000, 1000, 1000};
        int32_t end = -1;
        EXPECT_EQ(TableLayout_columnWindow(x, columns, 2300, 0, &end), 2300);
        EXPECT_EQ(end, 1);
        EXPECT_EQ(columns[0], 1240); // 300 x 400 / 500
        EXPECT_EQ(columns[1], 1060); // 300 x 100 / 500
    });
}

TEST_F(TableLayoutTest, SpanConstraintsKeepTheirOrderAndTheLargerValues)
{
    TableWidths *w = TableWidths_create();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(TableWidths_add(w, 50, 0, 1, 3), 0);
    ASSERT_EQ(TableWidths_add(w, 70, 10, 2, 2), 0);
    ASSERT_EQ(TableWidths_add(w, 40, 20, 1, 3), 0);
    ASSERT_EQ(TableWidths_add(w, 9, 5, 3, 1), 0);
    EXPECT_EQ(w->count, 4);
    const TableSpan *s = w->spans[3];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->span, 2);
    EXPECT_EQ(s->width, 70);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->span, 3);
    EXPECT_EQ(s->next->width, 50);
    EXPECT_EQ(s->next->percent, 20);
    EXPECT_EQ(w->widths[3], 9);
    EXPECT_EQ(w->percents[3], 5);
    Layout_freeTripleBuf(w);
}

TEST_F(TableLayoutTest, RowSpansGrowRowsInProportionOrEvenly)
{
    const struct {
        int32_t rows[3];
        int32_t needed;
        int32_t want[3];
    } cases[] = {
        {{0, 0, 0}, 10, {4, 3, 3}},     // no heights yet: even, adding up
        {{10, 30, 0}, 80, {20, 60, 0}}, // in proportion to the heights
        {{10, 30, 0}, 20, {10, 30, 0}}, // tall enough already
        {{1, 1, 1}, 10, {3, 3, 4}},     // truncation's rest to the last
    };
    for (const auto &c : cases) {
        int32_t rows[3] = {c.rows[0], c.rows[1], c.rows[2]};
        TableLayout_shareSpan(rows, 0, 3, c.needed);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(rows[i], c.want[i]) << c.needed << " " << i;
    }
}

// ------------------------------------------------------------ full layout

// Two row spans that share a row: the one whose rows end first grows its
// rows first, and the later one then lacks only what is still missing.
// Rows of an inch each; a span over rows 0-1 needs 5 inches, one over
// rows 1-2 needs 4. Settled in that order the rows come to 2.5, 2.86 and
// 1.14 inches; the other way round to 1.67, 3.33 and 2, a taller table.
TEST_F(TableLayoutTest, OverlappingRowSpansSettleInTheOrderTheirRowsEnd)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table, {len(PropId_width, 4 * kInch)});
        const Prop top = kw(PropId_verticalAlign, KwId_top);
        Edr_Node *r0 = part(doc, t, KwId_tableRow);
        text(doc,
             part(doc, r0, KwId_tableCell,
                  {top, num(PropId_rowSpan, 2), len(PropId_height, 5 * kInch)}),
             u"a");
        text(doc, part(doc, r0, KwId_tableCell, {top, len(PropId_height, kInch)}), u"x");
        Edr_Node *r1 = part(doc, t, KwId_tableRow);
        text(doc,
             part(doc, r1, KwId_tableCell,
                  {top, num(PropId_rowSpan, 2), len(PropId_height, 4 * kInch)}),
             u"b");
        text(doc, part(doc, r1, KwId_tableCell, {top, len(PropId_height, kInch)}), u"y");
        Edr_Node *r2 = part(doc, t, KwId_tableRow);
        text(doc, part(doc, r2, KwId_tableCell, {top, len(PropId_height, kInch)}), u"z");
        ASSERT_EQ(pass(doc), 0);
        Rect x = boxOf(doc, u"x"), y = boxOf(doc, u"y"), z = boxOf(doc, u"z");
        ASSERT_LT(z.y0, z.y1);
        EXPECT_NEAR(double(x.y1 - y.y1), 2.5 * kInch, kInch / 16.0);
        EXPECT_NEAR(double(x.y1 - z.y1), (2.5 + 2.5 + 0.5 * 2.5 / 3.5) * kInch, kInch / 16.0);
    });
}

TEST_F(TableLayoutTest, CellsSitInTheirColumnsAndRowsBelowEachOther)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table, {len(PropId_width, 4 * kInch)});
        Edr_Node *r1 = part(doc, t, KwId_tableRow);
        Edr_Node *a = part(doc, r1, KwId_tableCell, {num(98, 2), len(PropId_height, 2 * kInch)});
        text(doc, a, u"a");
        Edr_Node *b = part(doc, r1, KwId_tableCell, {kw(PropId_verticalAlign, KwId_top)});
        text(doc, b, u"b");
        Edr_Node *low = part(doc, r1, KwId_tableCell, {kw(PropId_verticalAlign, KwId_bottom)});
        text(doc, low, u"low");
        Edr_Node *r2 = part(doc, t, KwId_tableRow);
        Edr_Node *c = part(doc, r2, KwId_tableCell);
        text(doc, c, u"c");
        Edr_Node *r3 = part(doc, t, KwId_tableRow);
        Edr_Node *d = part(doc, r3, KwId_tableCell);
        text(doc, d, u"d");
        ASSERT_EQ(pass(doc), 0);
        Rect ra = boxOf(doc, u"a"), rb = boxOf(doc, u"b"), rc = boxOf(doc, u"c"),
             rd = boxOf(doc, u"d");
        EXPECT_GT(rb.x0, ra.x1);
        EXPECT_EQ(rc.x0, rb.x0); // pushed right by the row span
        EXPECT_EQ(rd.x0, ra.x0);
        // The two rows under the span share its two inches evenly: the
        // third row starts two inches below the first.
        EXPECT_LE(rc.y1, rb.y0);
        EXPECT_NEAR(double(rb.y1 - rd.y1), 2.0 * kInch, kInch / 8.0);
        // A bottom-aligned cell of the first row ends at the row's bottom,
        // a row's height above the third row's top.
        Rect rl = boxOf(doc, u"low");
        EXPECT_NEAR(double(rl.y1 - rd.y1), 1.0 * kInch + (rl.y1 - rl.y0), kInch / 8.0);
    });
}

// A cell's own height sets its row's height; its text is aligned within
// the cell by vertical-align like that of any other cell, not left at the
// top as if the text filled the height.
// A word processor's rows keep their own cell edges: each cell stands where
// the cells before it in its row end (a cell a merge covers among them), not
// on a column grid shared by all rows.
TEST_F(TableLayoutTest, AWordProcessorTablesCellsStandSideBySideInTheirRow)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table, {kw(PropId_tableLayout, KwId_tableCellsSideBySide)});
        const struct {
            int32_t widths[2];
            bool firstCovered;
            const char16_t *texts[2];
        } rows[] = {
            {{kInch, 3 * kInch}, false, {u"a", u"b"}},
            {{3 * kInch, kInch}, false, {u"c", u"d"}},
            {{kInch, 2 * kInch}, true, {u"", u"e"}},
        };
        for (const auto &r : rows) {
            Edr_Node *row = part(doc, t, KwId_tableRow);
            for (int i = 0; i < 2; i++) {
                bool covered = i == 0 && r.firstCovered;
                Edr_Node *cell = part(doc, row, covered ? uint16_t(0) : uint16_t(KwId_tableCell),
                                      {len(PropId_width, r.widths[i])});
                if (!covered)
                    text(doc, cell, r.texts[i]);
            }
        }
        ASSERT_EQ(pass(doc), 0);
        Rect ra = boxOf(doc, u"a");
        const struct {
            const char16_t *text;
            int32_t offset;
        } cases[] = {{u"b", kInch}, {u"c", 0}, {u"d", 3 * kInch}, {u"e", kInch}};
        for (const auto &c : cases) {
            ASSERT_TRUE(shown(doc, c.text)) << char(c.text[0]);
            Rect r = boxOf(doc, c.text);
            EXPECT_NEAR(double(r.x0 - ra.x0), double(c.offset), kInch / 100.0) << char(c.text[0]);
        }
    });
}

// A word processor's row starts at its own left margin: its first cell
// edge may stand right of the table's left or left of it, and the cells
// after it follow from there.
TEST_F(TableLayoutTest, AWordProcessorRowStartsAtItsLeftMargin)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table, {kw(PropId_tableLayout, KwId_tableCellsSideBySide)});
        const struct {
            int32_t margin;
            const char16_t *texts[2];
        } rows[] = {
            {0, {u"a", u"b"}},
            {kInch, {u"c", u"d"}},
            {-kInch / 2, {u"e", u"f"}},
        };
        for (const auto &r : rows) {
            Edr_Node *row = part(doc, t, KwId_tableRow, {len(PropId_marginLeft, r.margin)});
            for (const char16_t *text_ : r.texts)
                text(doc, part(doc, row, KwId_tableCell, {len(PropId_width, kInch)}), text_);
        }
        ASSERT_EQ(pass(doc), 0);
        Rect ra = boxOf(doc, u"a");
        const struct {
            const char16_t *text;
            int32_t offset;
        } cases[] = {
            {u"b", kInch}, {u"c", kInch}, {u"d", 2 * kInch}, {u"e", -kInch / 2}, {u"f", kInch / 2}};
        for (const auto &c : cases) {
            ASSERT_TRUE(shown(doc, c.text)) << char(c.text[0]);
            Rect r = boxOf(doc, c.text);
            EXPECT_NEAR(double(r.x0 - ra.x0), double(c.offset), kInch / 100.0) << char(c.text[0]);
        }
    });
}

// A cell aligns its text by its own vertical-align; a cell left at the
// baseline (the initial value) takes its row's.
TEST_F(TableLayoutTest, ACellWithItsOwnHeightAlignsItsText)
{
    const struct {
        uint16_t align;    // the cell's own, 0 for none
        uint16_t rowAlign; // the row's, 0 for none
        double below;      // the text's top under the cell's top, in inches
    } cases[] = {
        {KwId_top, 0, 0.0},           {KwId_middle, 0, 0.5}, {KwId_bottom, 0, 1.0},
        {0, KwId_top, 0.0},           {0, KwId_bottom, 1.0}, {0, 0, 0.5},
        {KwId_top, KwId_bottom, 0.0},
    };
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *t = part(doc, s, KwId_table, {len(PropId_width, 4 * kInch)});
            Edr_Node *r1 = c.rowAlign
                               ? part(doc, t, KwId_tableRow, {kw(PropId_verticalAlign, c.rowAlign)})
                               : part(doc, t, KwId_tableRow);
            Edr_Node *top = part(doc, r1, KwId_tableCell, {kw(PropId_verticalAlign, KwId_top)});
            text(doc, top, u"ref");
            Edr_Node *cell =
                c.align ? part(doc, r1, KwId_tableCell,
                               {kw(PropId_verticalAlign, c.align), len(PropId_height, 2 * kInch)})
                        : part(doc, r1, KwId_tableCell, {len(PropId_height, 2 * kInch)});
            text(doc, cell, u"aligned");
            ASSERT_EQ(pass(doc), 0);
            Rect ref = boxOf(doc, u"ref"), r = boxOf(doc, u"aligned");
            // Both cells start at the row's top; the spare height is two
            // inches less a line.
            double spare = 2.0 * kInch - (r.y1 - r.y0);
            EXPECT_NEAR(double(ref.y1 - r.y1), c.below * spare, kInch / 16.0)
                << c.align << " in a row of " << c.rowAlign;
        });
    }
}

// On pages a cell that neither it nor its row aligns keeps its text at
// its top; its own or its row's alignment still counts.
TEST_F(TableLayoutTest, OnPagesAnUnalignedCellKeepsItsTextAtItsTop)
{
    const struct {
        uint16_t align, rowAlign;
        double below; // the text's top under the cell's top, in inches
    } cases[] = {{0, 0, 0.0}, {KwId_bottom, 0, 1.0}, {0, KwId_middle, 0.5}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_height, 8 * kInch), len(PropId_fontSize, kInch / 4)}));
            Edr_Node *t = part(doc, s, KwId_table, {len(PropId_width, 4 * kInch)});
            Edr_Node *r1 = c.rowAlign
                               ? part(doc, t, KwId_tableRow, {kw(PropId_verticalAlign, c.rowAlign)})
                               : part(doc, t, KwId_tableRow);
            text(doc, part(doc, r1, KwId_tableCell, {kw(PropId_verticalAlign, KwId_top)}), u"ref");
            Edr_Node *cell =
                c.align ? part(doc, r1, KwId_tableCell,
                               {kw(PropId_verticalAlign, c.align), len(PropId_height, 2 * kInch)})
                        : part(doc, r1, KwId_tableCell, {len(PropId_height, 2 * kInch)});
            text(doc, cell, u"aligned");
            ASSERT_EQ(pass(doc), 0);
            Rect ref = boxOf(doc, u"ref"), r = boxOf(doc, u"aligned");
            ASSERT_LT(r.y0, r.y1);
            double spare = 2.0 * kInch - (r.y1 - r.y0);
            EXPECT_NEAR(double(ref.y1 - r.y1), c.below * spare, kInch / 16.0)
                << c.align << " in a row of " << c.rowAlign;
        });
    }
}

// Text set by data nodes straight in a cell (as a sheet's header sections
// are) wraps onto lines one below the other: the cell's vertical-align
// places the cell's content, not its text. A vertical-align a data node
// gives the text still moves it.
TEST_F(TableLayoutTest, TextAfterADataNodeInAnAlignedCellWrapsOntoLinesBelowEachOther)
{
    const struct {
        uint16_t cellAlign; // the cell's vertical-align, 0 for none
        bool superscript;   // a data node makes the last word superscript
    } cases[] = {{KwId_top, false}, {KwId_middle, false}, {0, false}, {KwId_top, true}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *r1 = part(doc, t, KwId_tableRow);
            Edr_Node *cell =
                c.cellAlign
                    ? part(doc, r1, KwId_tableCell,
                           {kw(PropId_verticalAlign, c.cellAlign), len(PropId_width, kInch)})
                    : part(doc, r1, KwId_tableCell, {len(PropId_width, kInch)});
            Prop size = len(PropId_fontSize, kInch / 4);
            ASSERT_EQ(Edr_Node_createData(doc, cell, Edr_Insert_lastChild, nullptr, &size), 0);
            // Each word is wider than half the cell: one word a line.
            text(doc, cell, u"first ");
            text(doc, cell, u"second ");
            text(doc, cell, u"third");
            if (c.superscript) {
                Prop up = kw(PropId_verticalAlign, KwId_super);
                ASSERT_EQ(Edr_Node_createData(doc, cell, Edr_Insert_lastChild, nullptr, &up), 0);
                text(doc, cell, u"x");
            }
            ASSERT_EQ(pass(doc), 0);
            auto wordBox = [&](const std::u16string &w) {
                Rect r = boxOf(doc, w);
                return r.y0 != r.y1 ? r : boxOf(doc, w + u" ");
            };
            Rect a = wordBox(u"first"), b = wordBox(u"second"), d = wordBox(u"third");
            ASSERT_LT(a.y0, a.y1) << c.cellAlign;
            ASSERT_LT(b.y0, b.y1) << c.cellAlign;
            ASSERT_LT(d.y0, d.y1) << c.cellAlign;
            // Each line's top is at or below the bottom of the line above,
            // one line height apart.
            EXPECT_LE(b.y1, a.y0) << c.cellAlign;
            EXPECT_LE(d.y1, b.y0) << c.cellAlign;
            EXPECT_EQ(a.y1 - b.y1, b.y1 - d.y1) << c.cellAlign;
            if (c.superscript) {
                // The raised word shares the last line, its bottom well
                // above that of the word before it.
                Rect x = boxOf(doc, u"x");
                ASSERT_LT(x.y0, x.y1);
                EXPECT_GE(x.x0, d.x1);
                EXPECT_GT(x.y0 - d.y0, kInch / 16);
            }
        });
    }
}

TEST_F(TableLayoutTest, ACollapsedRowTakesNoRoomAndIsNotLaidOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        Edr_Node *r1 = part(doc, t, KwId_tableRow);
        text(doc, part(doc, r1, KwId_tableCell), u"one");
        Edr_Node *r2 = part(doc, t, KwId_tableRow, {kw(PropId_visibility, KwId_collapse)});
        text(doc, part(doc, r2, KwId_tableCell, {len(PropId_height, 3 * kInch)}), u"gone");
        Edr_Node *r3 = part(doc, t, KwId_tableRow);
        text(doc, part(doc, r3, KwId_tableCell), u"three");
        ASSERT_EQ(pass(doc), 0);
        EXPECT_FALSE(shown(doc, u"gone"));
        Rect one = boxOf(doc, u"one"), three = boxOf(doc, u"three");
        EXPECT_LE(three.y1, one.y0);
        EXPECT_LT(one.y1 - three.y1, kInch);
    });
}

// A hidden row group, row or cell hides the content of its cells (which
// still take their room); a visible cell inside shows again, and the
// cells after the hidden part are shown.
TEST_F(TableLayoutTest, AHiddenRowGroupRowOrCellHidesItsCellsContent)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        Edr_Node *g = part(doc, t, KwId_tableRowGroup, {kw(PropId_visibility, KwId_hidden)});
        Edr_Node *gr = part(doc, g, KwId_tableRow);
        text(doc, part(doc, gr, KwId_tableCell), u"group");
        text(doc, part(doc, gr, KwId_tableCell, {kw(PropId_visibility, KwId_visible)}), u"again");
        Edr_Node *r = part(doc, t, KwId_tableRow, {kw(PropId_visibility, KwId_hidden)});
        text(doc, part(doc, r, KwId_tableCell), u"row");
        Edr_Node *c = part(doc, t, KwId_tableRow);
        text(doc, part(doc, c, KwId_tableCell, {kw(PropId_visibility, KwId_hidden)}), u"cell");
        text(doc, part(doc, c, KwId_tableCell), u"plain");
        ASSERT_EQ(pass(doc), 0);
        const struct {
            const char16_t *text;
            int hidden;
        } cases[] = {{u"group", 1}, {u"again", 0}, {u"row", 1}, {u"cell", 1}, {u"plain", 0}};
        for (const auto &k : cases)
            EXPECT_EQ(hiddenText(doc, k.text), k.hidden) << "case " << (&k - cases);
        // The hidden row still takes its room.
        EXPECT_LE(boxOf(doc, u"plain").y1, boxOf(doc, u"row").y0);
    });
}

TEST_F(TableLayoutTest, OnlyTheLastFooterGroupCountsAndComesLast)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        Edr_Node *f1 = part(doc, t, KwId_tableFooterGroup);
        text(doc, part(doc, part(doc, f1, KwId_tableRow), KwId_tableCell), u"early");
        Edr_Node *f2 = part(doc, t, KwId_tableFooterGroup);
        text(doc, part(doc, part(doc, f2, KwId_tableRow), KwId_tableCell), u"foot");
        Edr_Node *body = part(doc, t, KwId_tableRowGroup);
        text(doc, part(doc, part(doc, body, KwId_tableRow), KwId_tableCell), u"body");
        ASSERT_EQ(pass(doc), 0);
        EXPECT_FALSE(shown(doc, u"early"));
        ASSERT_TRUE(shown(doc, u"foot"));
        EXPECT_LE(boxOf(doc, u"foot").y1, boxOf(doc, u"body").y0);
    });
}

TEST_F(TableLayoutTest, ACaptionGoesAboveUnlessAlignedToTheBottom)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        for (uint16_t align : {uint16_t(0), uint16_t(KwId_bottom)}) {
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *cap = align
                                ? part(doc, t, KwId_tableCaption, {kw(PropId_verticalAlign, align)})
                                : part(doc, t, KwId_tableCaption);
            text(doc, cap, align ? u"under" : u"over");
            text(doc, part(doc, part(doc, t, KwId_tableRow), KwId_tableCell),
                 align ? u"cell2" : u"cell1");
        }
        ASSERT_EQ(pass(doc), 0);
        EXPECT_LE(boxOf(doc, u"cell1").y1, boxOf(doc, u"over").y0);
        EXPECT_LE(boxOf(doc, u"under").y1, boxOf(doc, u"cell2").y0);
        // The second table starts below the first and its caption.
        EXPECT_LE(boxOf(doc, u"cell2").y1, boxOf(doc, u"cell1").y0);
    });
}

// A cell's background is drawn once, around the whole cell, and moves with
// the table's items: a caption above the table pushes the rows down, and
// the picture goes with its cell instead of staying where the cell was
// first laid out.
TEST_F(TableLayoutTest, ACellsBackgroundIsDrawnOnceUnderItsCell)
{
    std::string png;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint32_t number = 0;
        ASSERT_NO_FATAL_FAILURE(layouttest::addDocumentPicture(ctx(), doc, &png, &number));

        Edr_Node *s = section(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        text(doc, part(doc, t, KwId_tableCaption), u"heading");
        // A half transparent colour: painted twice it would come out darker.
        Edr_Node *cell = part(doc, part(doc, t, KwId_tableRow), KwId_tableCell,
                              {num(PropId_backgroundImageRef, int32_t(number)),
                               col(PropId_backgroundColor, 0x80FF0000)});
        text(doc, cell, u"pictured");
        ASSERT_EQ(pass(doc), 0);

        Rect picture{};
        int pictures = 0, boxes = 0;
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
            if (o->cls == &TiledImage_class) {
                picture = Obj_shownBox(o);
                pictures++;
            }
            if (o->cls == &BoxItem_class && o->node == cell)
                boxes++;
        }
        Edr_Page_release(e, 0);
        EXPECT_EQ(pictures, 1);
        EXPECT_EQ(boxes, 1);
        const Rect cellText = boxOf(doc, u"pictured"), caption = boxOf(doc, u"heading");
        ASSERT_LE(cellText.y1, caption.y0);
        // The picture covers the cell's text and lies below the caption.
        EXPECT_LE(picture.y0, cellText.y0);
        EXPECT_GE(picture.y1, cellText.y1);
        EXPECT_LE(picture.y1, caption.y0);
    });
    // The picture goes with the document, before the store.
    run([&] { ImageService_shutdown(ctx()); });
}

// Tables one after another inside a cell with a background, each of
// whose cells has a background too: the content of every cell is still
// drawn, and each table stands right below the one before it, whatever
// the cells laid out before it left behind.
TEST_F(TableLayoutTest, TablesInsideACellWithABackgroundKeepTheirContentAndPlaces)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *outer = part(doc, s, KwId_table);
        Edr_Node *column = part(doc, part(doc, outer, KwId_tableRow), KwId_tableCell,
                                {col(PropId_backgroundColor, 0xFF657789)});
        const std::u16string words[3] = {u"first", u"second", u"third"};
        for (const std::u16string &w : words) {
            Edr_Node *t = part(doc, column, KwId_table);
            Edr_Node *cell = part(doc, part(doc, t, KwId_tableRow), KwId_tableCell,
                                  {col(PropId_backgroundColor, 0xFFCDFAFF)});
            // A margin left pending at the end of the cell's content.
            text(doc,
                 part(doc, cell, KwId_block,
                      {len(PropId_marginBottom, kInch), len(PropId_marginTop, kInch / 8)}),
                 w);
        }
        ASSERT_EQ(pass(doc), 0);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        const int32_t *page = Edr_Page_rectOrDefault(Edr_Page_deref(e));
        const int32_t pageBottom = page[1];
        Edr_Page_release(e, 0);
        Rect last{};
        for (int i = 0; i < 3; i++) {
            const Rect r = boxOf(doc, words[i]);
            ASSERT_TRUE(shown(doc, words[i])) << i;
            EXPECT_GE(r.y0, pageBottom) << i;
            if (i > 0) {
                // Below the one before, by no more than that cell's bottom
                // margin and this one's top margin, plus a line.
                EXPECT_LT(r.y1, last.y0) << i;
                EXPECT_LE(int64_t(last.y0) - r.y1, kInch + kInch / 8 + kInch / 2) << i;
            }
            last = r;
        }
        // Three short tables: the page is not stretched below them.
        EXPECT_GE(pageBottom, -8 * kInch);
    });
}

// A table takes the pending margin of the flow it is placed in: a line
// counter another block left in the box (a cell's, gone with its frame)
// neither moves it nor outlives the table's placing.
TEST_F(TableLayoutTest, ATableTakesThePendingMarginOfItsOwnFlow)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, KwId_table);
        Edr_Node *cell = part(doc, part(doc, t, KwId_tableRow), KwId_tableCell,
                              {col(PropId_backgroundColor, 0xFF00FF00)});
        text(doc, cell, u"inside");
        const struct {
            int32_t flow, left;
        } cases[] = {{0, kInch}, {kInch / 4, 2 * kInch}, {kInch / 2, 0}};
        for (const auto &c : cases) {
            Edr_Doc_readLock(doc);
            Edr_Style *style = compute(doc, t);
            LayoutBox *box = Box_create(doc);
            ASSERT_NE(box, nullptr);
            box->availableWidth = 6 * kInch;
            box->layers = LayerList_create();
            Rect area{0, -8 * kInch, 6 * kInch, 0};
            ASSERT_EQ(FloatArea_create(&area, &box->items), 0);
            box->nestedBlock = Layout_nestedBlock;
            Box_applyStyle(box, style);
            LineCounter left{};
            left.extent = c.left;
            box->lines = &left;
            LineCounter flow{};
            flow.extent = c.flow;
            int err = Layout_layoutByDisplay(&box, t, style, &flow);
            EXPECT_EQ(err, 0) << c.flow;
            // The table's top is the flow's pending margin down.
            EXPECT_EQ(Box_boundsRect(box).y1, -c.flow) << c.flow << " " << c.left;
            // The cell's content did not leave its own counter behind.
            EXPECT_EQ(box->lines, &flow) << c.flow;
            bool content = false;
            for (Layer *l = box->layers->first; l; l = l->next)
                for (ObjHeader *o = l->first; o; o = Obj_next(o))
                    content = content || Obj_itemKind(o) == Obj_itemText;
            EXPECT_TRUE(content) << c.flow;
            LayerList_freeItems(box->layers);
            LayerList_destroy(box->layers);
            box->layers = nullptr;
            FloatArea_destroy(box->items);
            box->items = nullptr;
            Box_free(box);
            Edr_Style_release(style);
            Edr_Doc_readUnlock(doc);
        }
    });
}

// A table given a height above its rows' gives the excess to the rows
// without a height of their own; when every row has one, the rows keep
// theirs and the table is as tall as it says all the same.
// A cell's least height raises its row like its content and its own
// height do.
TEST_F(TableLayoutTest, ACellsMinimumHeightRaisesItsRow)
{
    const struct {
        int32_t minimum;
        double second; // the second row's top under the first's, in inches
    } cases[] = {{0, 0.25}, {2 * kInch, 2.0}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *r1 = part(doc, t, KwId_tableRow);
            text(doc,
                 c.minimum
                     ? part(doc, r1, KwId_tableCell,
                            {kw(PropId_verticalAlign, KwId_top), len(PropId_minHeight, c.minimum)})
                     : part(doc, r1, KwId_tableCell, {kw(PropId_verticalAlign, KwId_top)}),
                 u"first");
            Edr_Node *r2 = part(doc, t, KwId_tableRow);
            text(doc, part(doc, r2, KwId_tableCell), u"second");
            ASSERT_EQ(pass(doc), 0);
            EXPECT_NEAR(double(boxOf(doc, u"first").y1 - boxOf(doc, u"second").y1),
                        c.second * kInch, kInch / 8.0)
                << c.minimum;
        });
    }
}

TEST_F(TableLayoutTest, ASpecifiedTableHeightIsKeptWhetherOrNotRowsTakeIt)
{
    const struct {
        bool rowHeights;
        double second; // the second row's top under the first's, in inches
    } cases[] = {{false, 1.5}, {true, 0.5}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *t = part(doc, s, KwId_table, {len(PropId_height, 3 * kInch)});
            for (const char16_t *name : {u"first", u"second"}) {
                Edr_Node *r = part(doc, t, KwId_tableRow);
                Edr_Node *cell =
                    c.rowHeights
                        ? part(doc, r, KwId_tableCell,
                               {kw(PropId_verticalAlign, KwId_top), len(PropId_height, kInch / 2)})
                        : part(doc, r, KwId_tableCell, {kw(PropId_verticalAlign, KwId_top)});
                text(doc, cell, name);
            }
            Edr_Node *after = part(doc, s, KwId_block);
            text(doc, after, u"after");
            ASSERT_EQ(pass(doc), 0);
            Rect first = boxOf(doc, u"first"), second = boxOf(doc, u"second");
            EXPECT_NEAR(double(first.y1 - second.y1), c.second * kInch, kInch / 8.0)
                << c.rowHeights;
            EXPECT_GE(double(first.y1 - boxOf(doc, u"after").y1), 3.0 * kInch - kInch / 8.0)
                << c.rowHeights;
        });
    }
}

namespace {

// A block 6 inches wide and 3 high with quarter-inch text: a page that a
// table of a few rows runs over.
Edr_Node *shortPage(Edr_Doc *doc, Edr_Node *root)
{
    Edr_Node *s = group(doc, root);
    own(doc, s, 2,
        rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
              len(PropId_height, 3 * kInch), len(PropId_fontSize, kInch / 4)}));
    return s;
}

} // namespace

TEST_F(TableLayoutTest, ATableTallerThanThePageContinuesOnTheNextPage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = shortPage(doc, root);
        Edr_Node *t = part(doc, s, KwId_table);
        const std::u16string names[8] = {u"r0", u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7"};
        for (const auto &name : names) {
            Edr_Node *r = part(doc, t, KwId_tableRow);
            text(doc, part(doc, r, KwId_tableCell, {len(PropId_height, kInch / 2)}), name);
        }
        ASSERT_EQ(pass(doc), 0);
        uint32_t pages = 0;
        Edr_Page_count(doc, &pages);
        EXPECT_GE(pages, 2u);
        // The first rows are on the first page, the last on the second,
        // starting again at its top.
        EXPECT_TRUE(shown(doc, u"r0"));
        EXPECT_FALSE(shown(doc, u"r7"));
        Rect last = boxOn(doc, 1, u"r7");
        EXPECT_LT(last.y0, last.y1);
        int32_t firstOnNext = -1;
        for (int32_t i = 0; i < 8; i++)
            if (firstOnNext < 0 && !shown(doc, names[i]))
                firstOnNext = i;
        ASSERT_GT(firstOnNext, 0);
        Rect top = boxOn(doc, 1, names[firstOnNext]);
        EXPECT_GT(top.y1, -kInch);
        // Every row is shown once.
        for (int32_t i = 0; i < 8; i++)
            EXPECT_NE(shown(doc, names[i]),
                      boxOn(doc, 1, names[i]).y1 != boxOn(doc, 1, names[i]).y0)
                << i;
    });
}

TEST_F(TableLayoutTest, ACentredTableContinuedOnTheNextPageIsCentredOnEveryPage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = shortPage(doc, root);
        Edr_Node *t = part(doc, s, KwId_table,
                           {len(PropId_width, 2 * kInch), kw(PropId_textAlign, KwId_center)});
        const std::u16string names[8] = {u"r0", u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7"};
        for (const auto &name : names) {
            Edr_Node *r = part(doc, t, KwId_tableRow);
            text(doc, part(doc, r, KwId_tableCell, {len(PropId_height, kInch / 2)}), name);
        }
        ASSERT_EQ(pass(doc), 0);
        Rect first = boxOn(doc, 0, u"r0"), last = boxOn(doc, 1, u"r7");
        ASSERT_LT(first.x0, first.x1);
        ASSERT_LT(last.x0, last.x1);
        EXPECT_GT(first.x0, 2 * kInch - kInch / 4) << "the first page's part is centred";
        EXPECT_EQ(first.x0, last.x0) << "as the last page's is";
    });
}

TEST_F(TableLayoutTest, ACellTallerThanThePageIsSplitAcrossPages)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = group(doc, root);
        own(doc, s, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                  len(PropId_height, 2 * kInch), len(PropId_fontSize, kInch / 4)}));
        Edr_Node *t = part(doc, s, KwId_table);
        Edr_Node *cell = part(doc, part(doc, t, KwId_tableRow), KwId_tableCell);
        std::u16string lines[12];
        for (int i = 0; i < 12; i++) {
            lines[i] = u"line" + std::u16string(1, char16_t(u'a' + i));
            text(doc, part(doc, cell, KwId_block), lines[i]);
        }
        ASSERT_EQ(pass(doc), 0);
        uint32_t pages = 0;
        Edr_Page_count(doc, &pages);
        ASSERT_GE(pages, 2u);
        // Every line is shown on exactly one page, in order down the pages.
        int32_t lastPage = 0;
        for (int i = 0; i < 12; i++) {
            int found = 0, page = -1;
            for (uint32_t k = 0; k < pages; k++) {
                Rect r = boxOn(doc, int32_t(k), lines[i]);
                if (r.y0 != r.y1) {
                    found++;
                    page = int32_t(k);
                    EXPECT_GE(r.y0, -2 * kInch) << i;
                }
            }
            EXPECT_EQ(found, 1) << i;
            EXPECT_GE(page, lastPage) << i;
            lastPage = std::max(lastPage, page);
        }
        EXPECT_GE(lastPage, 1);
    });
}

TEST_F(TableLayoutTest, ACellWhoseEdgesFillThePageIsPlacedWholeNotSplitForEver)
{
    // A row taller than the page is split between pages, each taking what
    // fits below the cells' top edges. A cell whose padding alone takes the
    // whole page keeps nothing on any page: the row is placed whole instead
    // (its bottom runs past the page's end) and the table ends.
    const struct {
        int32_t padding;
        bool besideAnotherCell;
    } cases[] = {{2 * kInch, false}, {3 * kInch, false}, {5 * kInch / 2, true}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_height, 2 * kInch), len(PropId_fontSize, kInch / 4)}));
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *r = part(doc, t, KwId_tableRow);
            if (c.besideAnotherCell) {
                Edr_Node *plain = part(doc, r, KwId_tableCell);
                for (int i = 0; i < 12; i++)
                    text(doc, part(doc, plain, KwId_block), u"plain");
            }
            Edr_Node *cell = part(doc, r, KwId_tableCell, {len(PropId_paddingTop, c.padding)});
            text(doc, part(doc, cell, KwId_block), u"padded");
            ASSERT_EQ(pass(doc), 0) << c.padding;
            uint32_t pages = 0;
            Edr_Page_count(doc, &pages);
            EXPECT_LE(pages, 2u) << c.padding;
            int found = 0;
            for (uint32_t k = 0; k < pages; k++) {
                Rect box = boxOn(doc, int32_t(k), u"padded");
                found += box.y0 != box.y1 ? 1 : 0;
            }
            EXPECT_EQ(found, 1) << c.padding;
        });
    }
}

namespace {

// The shown box of the border-and-background item of node on the page of
// that index (all zero when there is none); *count is how many there are.
Rect edgeBoxOn(Edr_Doc *doc, int32_t index, const Edr_Node *node, int *count = nullptr)
{
    Rect found{};
    int n = 0;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_findByIndex(&e, doc, uint32_t(index), 0) == 0) {
        for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o))
            if (o->cls == &BoxItem_class && o->node == node) {
                found = Obj_shownBox(o);
                n++;
            }
        Edr_Page_release(e, 0);
    }
    if (count)
        *count = n;
    return found;
}

bool inside(const Rect &inner, const Rect &outer)
{
    return inner.x0 >= outer.x0 && inner.x1 <= outer.x1 && inner.y0 >= outer.y0 &&
           inner.y1 <= outer.y1;
}

} // namespace

// A cell spanning rows 3 to 6 of eight half-inch rows on pages of three
// inches: the page break falls inside its rows. The cell stands over its
// rows on the first page only down to that page's part of the table and
// goes on over the rest of its rows on the next page, its content shared
// between the two (what does not fit above the break at the top of the
// next page's part); the row after the span stays below it there. Its
// background shows where the cell stands.
TEST_F(TableLayoutTest, ARowSpanCrossingAPageBreakGoesOnInTheNextPagesPart)
{
    const struct {
        int lines;
        int32_t padding;
    } cases[] = {{1, 0}, {9, 0}, {9, kInch / 4}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = shortPage(doc, root);
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *spanning = nullptr;
            const std::u16string rows[8] = {u"r0", u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7"};
            for (int i = 0; i < 8; i++) {
                Edr_Node *r = part(doc, t, KwId_tableRow);
                text(doc, part(doc, r, KwId_tableCell, {len(PropId_height, kInch / 2)}), rows[i]);
                if (i == 3) {
                    spanning = part(doc, r, KwId_tableCell,
                                    {num(PropId_rowSpan, 4), len(PropId_paddingTop, c.padding),
                                     len(PropId_paddingBottom, c.padding),
                                     col(PropId_backgroundColor, 0xFFC0C0C0)});
                    for (int k = 0; k < c.lines; k++)
                        text(doc, part(doc, spanning, KwId_block),
                             u"s" + std::u16string(1, char16_t(u'a' + k)));
                }
            }
            ASSERT_EQ(pass(doc), 0);
            uint32_t pages = 0;
            Edr_Page_count(doc, &pages);
            ASSERT_GE(pages, 2u) << c.lines;
            // The break falls inside the span.
            ASSERT_NE(boxOn(doc, 0, u"r3").y0, boxOn(doc, 0, u"r3").y1) << c.lines;
            ASSERT_NE(boxOn(doc, 1, u"r6").y0, boxOn(doc, 1, u"r6").y1) << c.lines;
            int firstCount = 0, nextCount = 0;
            Rect first = edgeBoxOn(doc, 0, spanning, &firstCount);
            Rect next = edgeBoxOn(doc, 1, spanning, &nextCount);
            ASSERT_EQ(firstCount, 1) << c.lines;
            ASSERT_EQ(nextCount, 1) << c.lines << ": the cell goes on in the next part";
            EXPECT_GE(first.y0, -3 * kInch) << c.lines << ": it ends with the first page's part";
            EXPECT_LE(first.y1, boxOn(doc, 0, u"r3").y1 + kInch / 8) << c.lines;
            // On the next page it starts with the part and ends above row 7.
            EXPECT_GE(next.y1, boxOn(doc, 1, u"r6").y1) << c.lines;
            EXPECT_LE(boxOn(doc, 1, u"r7").y1, next.y0) << c.lines;
            // Every line of its content is shown once, in order, inside the
            // cell on its page.
            int32_t lastPage = 0;
            for (int k = 0; k < c.lines; k++) {
                std::u16string line = u"s" + std::u16string(1, char16_t(u'a' + k));
                int found = 0, page = -1;
                for (uint32_t p = 0; p < pages; p++) {
                    Rect r = boxOn(doc, int32_t(p), line);
                    if (r.y0 == r.y1)
                        continue;
                    found++;
                    page = int32_t(p);
                    EXPECT_TRUE(inside(r, p == 0 ? first : next)) << c.lines << " " << k;
                }
                EXPECT_EQ(found, 1) << c.lines << " " << k;
                EXPECT_GE(page, lastPage) << c.lines << " " << k;
                lastPage = std::max(lastPage, page);
            }
            if (c.lines > 1) {
                EXPECT_EQ(lastPage, 1) << c.lines << ": the content goes on too";
            }
        });
    }
}

// A table with a caption running over pages: a caption above stands on
// the first page over the table's first part, the rows there fitting
// below it; one aligned to the bottom stands below the last part.
TEST_F(TableLayoutTest, ACaptionOfATableOverPagesGoesWithItsFirstOrLastPart)
{
    for (uint16_t align : {uint16_t(0), uint16_t(KwId_bottom)}) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = shortPage(doc, root);
            Edr_Node *t = part(doc, s, KwId_table);
            Edr_Node *cap = align
                                ? part(doc, t, KwId_tableCaption, {kw(PropId_verticalAlign, align)})
                                : part(doc, t, KwId_tableCaption);
            text(doc, cap, u"heading");
            const std::u16string rows[8] = {u"r0", u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7"};
            for (const auto &name : rows)
                text(doc,
                     part(doc, part(doc, t, KwId_tableRow), KwId_tableCell,
                          {len(PropId_height, kInch / 2)}),
                     name);
            ASSERT_EQ(pass(doc), 0);
            uint32_t pages = 0;
            Edr_Page_count(doc, &pages);
            ASSERT_EQ(pages, 2u) << align;
            const int32_t capPage = align ? 1 : 0;
            const Rect heading = boxOn(doc, capPage, u"heading");
            ASSERT_NE(heading.y0, heading.y1) << align;
            EXPECT_EQ(boxOn(doc, 1 - capPage, u"heading").y1, 0) << align;
            // Every row is shown once, inside its page, on the caption's
            // side of it on the caption's page.
            for (const auto &name : rows) {
                int found = 0;
                for (int32_t p = 0; p < 2; p++) {
                    Rect r = boxOn(doc, p, name);
                    if (r.y0 == r.y1)
                        continue;
                    found++;
                    EXPECT_GE(r.y0, -3 * kInch) << align;
                    if (p != capPage)
                        continue;
                    if (align) {
                        EXPECT_GE(r.y0, heading.y1);
                    } else {
                        EXPECT_LE(r.y1, heading.y0);
                    }
                }
                EXPECT_EQ(found, 1) << align;
            }
            EXPECT_GE(heading.y0, -3 * kInch) << align;
        });
    }
}

// ------------------------------------------------------------ guard

namespace {

int deepMeasure(LayoutBox *box, Edr_Node *node, Edr_Style *style, int depth)
{
    volatile char frame[2048];
    frame[0] = char(depth);
    if (Edr_Style_stackLeft(box->document) > 32 * 1024 && depth < 100000)
        return deepMeasure(box, node, style, depth + 1) + frame[0] * 0;
    int32_t lo = 0, hi = 0;
    return TableLayout_measure(box, node, style, &lo, &hi);
}

} // namespace

TEST_F(TableLayoutTest, MeasuringWithTooLittleStackLeftFailsCleanly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = part(doc, root, KwId_table);
        text(doc, part(doc, part(doc, t, KwId_tableRow), KwId_tableCell), u"x");
        HandBox hb(doc);
        Edr_Doc_readLock(doc);
        Edr_Style *style = compute(doc, t);
        EXPECT_EQ(deepMeasure(&hb.box, t, style, 0), int(Res_stackExhausted));
        EXPECT_EQ(extra(t), nullptr);
        int32_t lo = 0, hi = 0;
        EXPECT_EQ(TableLayout_measure(&hb.box, t, style, &lo, &hi), 0);
        EXPECT_GT(hi, 0);
        Edr_Style_release(style);
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(TableLayoutTest, DeeplyNestedTablesLayOutWithoutACrash)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *s = section(doc, root);
        Edr_Node *parent = s;
        for (int i = 0; i < 400; i++) {
            Edr_Node *t = part(doc, parent, KwId_table);
            parent = part(doc, part(doc, t, KwId_tableRow), KwId_tableCell);
        }
        text(doc, parent, u"deep");
        int err = pass(doc);
        EXPECT_TRUE(err == 0 || err == int(Res_stackExhausted)) << err;
    });
}

TEST_F(TableLayoutTest, RunningOutOfMemoryAnywhereInATableLeaksNothing)
{
    // A table with a row span and a caption in the flow, and one over pages
    // whose row span crosses the page break and whose last cell is taller
    // than a page: wherever memory runs out, the pass reports it (or
    // copes), and what the table had made is freed (the fixture checks the
    // heap at the end).
    for (int paged = 0; paged < 2; paged++) {
        bool passedEveryFailure = false;
        for (uint64_t n = 1; n < 20000 && !passedEveryFailure; n++) {
            withDoc([&](Edr_Doc *doc, Edr_Node *root) {
                Edr_Node *s = paged ? shortPage(doc, root) : section(doc, root);
                Edr_Node *t = part(doc, s, KwId_table, {len(PropId_width, 4 * kInch)});
                text(doc, part(doc, t, KwId_tableCaption), u"cap");
                const int rows = paged ? 8 : 3;
                for (int r = 0; r < rows; r++) {
                    Edr_Node *row = part(doc, t, KwId_tableRow);
                    for (int c = 0; c < 2; c++) {
                        if (r == 2 && c == 0)
                            continue; // under the row span above
                        Edr_Node *cell = nullptr;
                        if (r == 1 && c == 0)
                            cell = part(doc, row, KwId_tableCell, {num(PropId_rowSpan, 2)});
                        else if (paged && r == rows - 1)
                            cell = part(doc, row, KwId_tableCell, {len(PropId_height, 4 * kInch)});
                        else
                            cell = part(doc, row, KwId_tableCell,
                                        {len(PropId_height, paged ? kInch / 2 : 0)});
                        text(doc, cell, u"cell");
                    }
                }
                Mem_failAfter(n);
                int rc = pass(doc);
                // A failure still to come: the pass made fewer allocations.
                passedEveryFailure = Mem_failPending() != 0;
                Mem_failAfter(0);
                EXPECT_TRUE(rc == Res_ok || rc == Res_noMemory)
                    << rc << " failing at " << n << (paged ? " on pages" : "");
            });
            if (HasFailure())
                return;
        }
        EXPECT_TRUE(passedEveryFailure) << paged;
    }
}
