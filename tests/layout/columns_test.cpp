// Multi-column layout: column widths from a column list, the flow from
// column to column and into a new region on a box whose content and
// enclosing overflow are stand-ins, right-to-left sets, the column context
// restored after a set, and a multi-column block in a full layout pass.
#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "graphics/boxitem.h"
#include "layout/columns.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

constexpr int32_t kInch = 0x10000;

class ColumnsTest : public EdrFixture {};

// A style set holding a column list of the (width, gap) pairs.
Edr_Style *columnStyle(Edr_Doc *doc, Edr_Node *root, const std::vector<PropColumn> &cols,
                       bool rtl = false)
{
    Edr_Node *n = group(doc, root);
    StyleRule *r = rule({kw(PropId_display, KwId_columnBlock)});
    if (rtl) {
        Prop d = kw(PropId_direction, KwId_rtl);
        EXPECT_EQ(StyleRule_appendProp(r, &d), 0);
    }
    if (!cols.empty()) {
        PropColumns *list = nullptr;
        EXPECT_EQ(PropColumns_create(&list, int32_t(cols.size())), 0);
        for (size_t i = 0; i < cols.size(); i++)
            list->columns[i] = cols[i];
        Prop p{};
        Prop_set94(&p, list);
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
        PropColumns_free(list);
    }
    own(doc, n, 2, r);
    return compute(doc, n);
}

} // namespace

TEST_F(ColumnsTest, AFreshContextIsZeroedAndFreeTakesNull)
{
    ColumnContext *c = nullptr;
    ASSERT_EQ(ColumnContext_new(&c), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, 0);
    EXPECT_EQ(c->count, 0);
    EXPECT_EQ(c->columns, nullptr);
    EXPECT_EQ(c->region, nullptr);
    EXPECT_EQ(c->mark, 0);
    ColumnContext_free(c);
    ColumnContext_free(nullptr);
    // A column opens only inside a set.
    LayoutBox box{};
    LayoutBox *column = &box;
    Rect r{0, -0x10000, 0x10000, 0};
    EXPECT_EQ(Columns_createColumnBox(&box, &column, &r), Res_nullInput);
    EXPECT_EQ(column, nullptr);
}

TEST_F(ColumnsTest, WidthsComeFromTheListAsFarAsTheyFit)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const Rect rect{0, -1000, 1000, 0};
        // No list: the whole width is one column.
        {
            Edr_Style *s = columnStyle(doc, root, {});
            ColumnSet set{};
            Columns_compute(s, &rect, 1, &set);
            ASSERT_EQ(set.count, 1);
            EXPECT_EQ(set.widths[0], 1000);
            EXPECT_EQ(set.gaps[0], 0);
            Edr_Style_release(s);
        }
        const struct {
            std::vector<PropColumn> cols;
            int fit;
            std::vector<int32_t> widths, gaps;
        } cases[] = {
            // Widths of 0 or less become 1, negative gaps 0.
            {{{300, 50}, {0, -5}, {-7, 10}}, 1, {300, 1, 1}, {50, 0, 10}},
            // A list wider than the rectangle keeps the columns that fit.
            {{{400, 100}, {400, 100}, {400, 0}}, 1, {400, 400}, {100, 100}},
            // With the fit flag a column wider than the rectangle is cut to
            // it; without it the list yields nothing and one column remains.
            {{{5000, 0}, {10, 0}}, 1, {1000}, {0}},
            {{{5000, 0}, {10, 0}}, 0, {1000}, {0}},
        };
        for (const auto &c : cases) {
            Edr_Style *s = columnStyle(doc, root, c.cols);
            ColumnSet set{};
            Columns_compute(s, &rect, c.fit, &set);
            ASSERT_EQ(set.count, int32_t(c.widths.size())) << c.cols.size();
            for (size_t i = 0; i < c.widths.size(); i++) {
                EXPECT_EQ(set.widths[i], c.widths[i]) << i;
                EXPECT_EQ(set.gaps[i], c.gaps[i]) << i;
            }
            Edr_Style_release(s);
        }
        // Past the hundredth entry nothing is taken.
        std::vector<PropColumn> many(130, PropColumn{1, 0});
        Edr_Style *s = columnStyle(doc, root, many);
        ColumnSet set{};
        Columns_compute(s, &rect, 1, &set);
        EXPECT_EQ(set.count, 100);
        // An empty rectangle has one unit of room.
        Rect empty{5, 0, 5, 10};
        Columns_compute(s, &empty, 0, &set);
        EXPECT_EQ(set.count, 1);
        Edr_Style_release(s);
    });
}

namespace {

// What the stand-in content saw: each column's x range and top, and the
// context's index.
struct Seen {
    int32_t x0, x1, top, index;
};
std::vector<Seen> g_seen;
int g_steps = 0;
int g_regions = 0;
LayoutBox *g_nextBox = nullptr;

// Content that fills g_steps columns: records each and asks for the next.
int fillColumns(LayoutBox **box, Edr_Node *, Edr_Style *)
{
    for (int i = 0; i < g_steps; i++) {
        ColumnContext *c = LayoutBox_getColumnContext(*box);
        g_seen.push_back({(*box)->avail[0], (*box)->avail[2], (*box)->avail[3], c ? c->index : -1});
        int moved = 0;
        if (int err = (*box)->overflow(box, &moved))
            return err;
        if (!moved)
            break;
    }
    return Res_ok;
}

// The enclosing overflow: one further region, on another box.
int nextPage(LayoutBox **box, int *moved)
{
    *moved = 0;
    if (g_regions-- <= 0 || !g_nextBox)
        return Res_ok;
    *box = g_nextBox;
    *moved = 1;
    return Res_ok;
}

struct StandInBox {
    LayoutBox box{};
    StandInBox(Edr_Doc *doc, const Rect &area)
    {
        box.context = doc->app;
        box.document = doc;
        box.layers = LayerList_create();
        EXPECT_EQ(FloatArea_create(&area, &box.items), 0);
        box.nestedBlock = fillColumns;
        box.overflow = nextPage;
    }
    ~StandInBox()
    {
        LayerList_freeItems(box.layers);
        LayerList_destroy(box.layers);
        FloatArea_destroy(box.items);
    }
};

} // namespace

TEST_F(ColumnsTest, ContentFlowsThroughTheColumnsThenIntoANewRegionAtColumnZero)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (bool rtl : {false, true}) {
            Edr_Style *s = columnStyle(doc, root, {{300, 100}, {300, 100}}, rtl);
            StandInBox first(doc, Rect{0, -1000, 1000, 0});
            StandInBox second(doc, Rect{0, -3000, 1000, -2000});
            first.box.rtl = rtl ? 1 : 0;
            second.box.rtl = first.box.rtl;
            ColumnContext outer{};
            LayoutBox_setColumnContext(&first.box, &outer);
            g_seen.clear();
            g_steps = 6;
            g_regions = 1;
            g_nextBox = &second.box;
            LayoutBox *b = &first.box;
            Rect free{0, -1000, 1000, 0}, used{};
            ASSERT_EQ(Columns_layout(&b, nullptr, s, &free, &used), 0);
            // Two columns here, two in the next region, then no region.
            ASSERT_EQ(g_seen.size(), 4u) << rtl;
            const int32_t left[2] = {0, 400}, right[2] = {1000, 600};
            for (int i = 0; i < 4; i++) {
                int32_t col = i % 2;
                EXPECT_EQ(g_seen[i].index, col) << rtl << i;
                if (rtl) {
                    EXPECT_EQ(g_seen[i].x1, right[col]) << i;
                    EXPECT_EQ(g_seen[i].x0, right[col] - 300) << i;
                } else {
                    EXPECT_EQ(g_seen[i].x0, left[col]) << i;
                    EXPECT_EQ(g_seen[i].x1, left[col] + 300) << i;
                }
                EXPECT_EQ(g_seen[i].top, i < 2 ? 0 : -2000) << i;
            }
            // The flow ended on the second box, which has its own state
            // back; both boxes have the context of the enclosing set.
            EXPECT_EQ(b, &second.box);
            EXPECT_EQ(LayoutBox_getColumnContext(&first.box), &outer);
            EXPECT_EQ(LayoutBox_getColumnContext(&second.box), &outer);
            EXPECT_EQ(second.box.overflow, nextPage);
            EXPECT_EQ(first.box.overflow, nextPage);
            Edr_Style_release(s);
        }
    });
}

// The frames of the columns a set went through, in its box's list: each
// column's rectangle, empty columns included.
std::vector<Rect> columnFrames(LayerList *list)
{
    std::vector<Rect> frames;
    ObjHeader *chain = nullptr;
    EXPECT_EQ(LayerList_takeItems(list, &chain), 0);
    while (chain) {
        ObjHeader *next = Obj_next(chain);
        if (chain->cls == &BoxItem_class && BoxItem_part(chain)->background.colour == 0xFFFFFFFFu)
            frames.push_back(Obj_shownBox(chain));
        Obj_destroy(chain);
        chain = next;
    }
    return frames;
}

TEST_F(ColumnsTest, EveryColumnOfASetIsFramedEvenWhenEmpty)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Style *s = columnStyle(doc, root, {{300, 100}, {300, 100}});
        StandInBox first(doc, Rect{0, -1000, 1000, 0});
        StandInBox second(doc, Rect{0, -3000, 1000, -2000});
        ColumnContext outer{};
        LayoutBox_setColumnContext(&first.box, &outer);
        g_seen.clear();
        // The stand-in content places nothing: it only moves on through
        // the two columns of each of the two regions.
        g_steps = 6;
        g_regions = 1;
        g_nextBox = &second.box;
        LayoutBox *b = &first.box;
        Rect free{0, -1000, 1000, 0}, used{};
        ASSERT_EQ(Columns_layout(&b, nullptr, s, &free, &used), 0);
        ASSERT_EQ(g_seen.size(), 4u);
        const int32_t left[2] = {0, 400};
        const int32_t tops[2] = {0, -2000};
        LayerList *lists[2] = {first.box.layers, second.box.layers};
        for (int region = 0; region < 2; region++) {
            std::vector<Rect> frames = columnFrames(lists[region]);
            ASSERT_EQ(frames.size(), 2u) << region;
            for (int col = 0; col < 2; col++) {
                bool found = false;
                for (const Rect &f : frames)
                    found = found || (f.x0 == left[col] && f.x1 == left[col] + 300 &&
                                      f.y1 == tops[region] && f.y0 == tops[region] - 1000);
                EXPECT_TRUE(found) << region << " " << col;
            }
        }
        Edr_Style_release(s);
    });
}

TEST_F(ColumnsTest, ShortContentStaysInTheFirstColumnAndTheContextComesBack)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Style *s = columnStyle(doc, root, {{200, 0}, {200, 0}, {200, 0}});
        StandInBox box(doc, Rect{0, -1000, 1000, 0});
        g_seen.clear();
        g_steps = 1;
        g_regions = 0;
        g_nextBox = nullptr;
        LayoutBox *b = &box.box;
        Rect free{100, -1000, 1000, 0}, used{};
        ASSERT_EQ(Columns_layout(&b, nullptr, s, &free, &used), 0);
        ASSERT_GE(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].x0, 100);
        EXPECT_EQ(g_seen[0].index, 0);
        EXPECT_EQ(LayoutBox_getColumnContext(&box.box), nullptr);
        // The set takes the width of its columns and the region's height.
        EXPECT_EQ(used.x0, 100);
        EXPECT_EQ(used.x1, 700);
        EXPECT_EQ(used.y0, -1000);
        EXPECT_EQ(used.y1, 0);
        // A set given by hand: its widths and gaps, not the style's.
        ColumnSet set{};
        set.count = set.widthCount = set.gapCount = 2;
        set.widths[0] = 150;
        set.widths[1] = 250;
        set.gaps[0] = 50;
        set.gaps[1] = 0;
        g_seen.clear();
        g_steps = 1;
        ASSERT_EQ(Columns_layoutSet(&b, nullptr, s, &free, &used, &set), 0);
        ASSERT_GE(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].x0, 100);
        EXPECT_EQ(used.x1, 100 + 150 + 50 + 250);
        EXPECT_EQ(LayoutBox_getColumnContext(&box.box), nullptr);
        Edr_Style_release(s);
    });
}

namespace {

int g_contentError = 0;
int g_overflowError = 0;

// Content that fills its columns as fillColumns does, then fails.
int fillThenFail(LayoutBox **box, Edr_Node *node, Edr_Style *style)
{
    if (int err = fillColumns(box, node, style))
        return err;
    return g_contentError;
}

// An enclosing overflow that fails once it has moved to the next box.
int failingNextPage(LayoutBox **box, int *moved)
{
    int err = nextPage(box, moved);
    return err ? err : g_overflowError;
}

} // namespace

// A set that fails, wherever it fails, still gives every box it went
// through the context it had before: the set's own context is freed with
// it and must not stay reachable from a box.
TEST_F(ColumnsTest, AFailedSetGivesTheContextBackOnEveryBox)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Style *s = columnStyle(doc, root, {{300, 100}, {300, 100}});
        const struct {
            const char *name;
            int steps;    // columns the content moves on through before failing
            int content;  // the content's error
            int overflow; // the enclosing overflow's error
        } cases[] = {
            {"content fails in the first column", 0, 77, 0},
            {"content fails in the next region", 2, 77, 0},
            {"the enclosing overflow fails", 2, 0, 78},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            StandInBox first(doc, Rect{0, -1000, 1000, 0});
            StandInBox second(doc, Rect{0, -3000, 1000, -2000});
            first.box.nestedBlock = second.box.nestedBlock = fillThenFail;
            first.box.overflow = second.box.overflow = failingNextPage;
            ColumnContext outer{};
            LayoutBox_setColumnContext(&first.box, &outer);
            LayoutBox_setColumnContext(&second.box, &outer);
            g_seen.clear();
            g_steps = c.steps;
            g_regions = 1;
            g_nextBox = &second.box;
            g_contentError = c.content;
            g_overflowError = c.overflow;
            LayoutBox *b = &first.box;
            Rect free{0, -1000, 1000, 0}, used{};
            EXPECT_EQ(Columns_layout(&b, nullptr, s, &free, &used), c.content | c.overflow);
            EXPECT_EQ(b, c.steps ? &second.box : &first.box);
            EXPECT_EQ(LayoutBox_getColumnContext(&first.box), &outer);
            EXPECT_EQ(LayoutBox_getColumnContext(&second.box), &outer);
        }
        g_contentError = g_overflowError = 0;
        Edr_Style_release(s);
    });
}

TEST_F(ColumnsTest, OnlyAShrinkToFitBoxCutsAColumnWiderThanTheRoom)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // One column far wider than the room, with a gap after it.
        Edr_Style *s = columnStyle(doc, root, {{5000, 200}});
        const struct {
            uint32_t stateFlags;
            int32_t width, setRight;
        } cases[] = {
            // A box of its own width drops the column and takes one column
            // of the whole room: the set ends at the room's right edge.
            {0, 1000, 1000},
            // A shrink-to-fit box cuts the column to the room and keeps its
            // gap.
            {BoxState_shrinkToFit, 1000, 1200},
        };
        for (const auto &c : cases) {
            StandInBox box(doc, Rect{0, -1000, 1000, 0});
            box.box.stateFlags = c.stateFlags;
            g_seen.clear();
            g_steps = 1;
            g_regions = 0;
            g_nextBox = nullptr;
            LayoutBox *b = &box.box;
            Rect free{0, -1000, 1000, 0}, used{};
            ASSERT_EQ(Columns_layout(&b, nullptr, s, &free, &used), 0);
            ASSERT_GE(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].x1 - g_seen[0].x0, c.width) << c.stateFlags;
            EXPECT_EQ(used.x0, 0) << c.stateFlags;
            EXPECT_EQ(used.x1, c.setRight) << c.stateFlags;
        }
        Edr_Style_release(s);
    });
}

namespace {

Rect boxOf(Edr_Doc *doc, const std::u16string &s)
{
    Rect found{};
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, 0, 0, 0) != 0)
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

} // namespace

TEST_F(ColumnsTest, AMultiColumnBlockLaysOutItsTextInTheFirstColumnAfterItsMargin)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *sec = group(doc, root);
        own(doc, sec, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                  len(PropId_fontSize, kInch / 4)}));
        Edr_Node *block = group(doc, sec);
        StyleRule *r = rule({kw(PropId_display, KwId_columnBlock), len(PropId_marginLeft, kInch)});
        PropColumns *list = nullptr;
        ASSERT_EQ(PropColumns_create(&list, 2), 0);
        list->columns[0] = {2 * kInch, kInch / 2};
        list->columns[1] = {2 * kInch, 0};
        Prop p{};
        Prop_set94(&p, list);
        ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
        PropColumns_free(list);
        own(doc, block, 2, r);
        Edr_Node *t = nullptr;
        const std::u16string words = u"column";
        ASSERT_EQ(Edr_Node_createText(doc, block, Edr_Insert_lastChild, &t, words.c_str(),
                                      uint32_t(words.size())),
                  0);
        Edr_Doc_readLock(doc);
        int err = Layout_document(doc);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);
        Rect box = boxOf(doc, u"column");
        // The first column starts after the block's left margin.
        EXPECT_GE(box.x0, kInch);
        EXPECT_LE(box.x1, 3 * kInch);
        EXPECT_LT(box.y0, box.y1);
    });
}

namespace {

struct Placed {
    std::u16string text;
    Rect box;
};

// The text items of the first page.
std::vector<Placed> textsOf(Edr_Doc *doc)
{
    std::vector<Placed> out;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, 0, 0, 0) != 0)
        return out;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        if (Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        if (t->chars)
            out.push_back({std::u16string(t->chars + t->start, t->count), Obj_shownBox(o)});
    }
    Edr_Page_release(e, 0);
    return out;
}

} // namespace

// The block's side margins narrow the band the columns share; inside a
// column they are not taken again, so every column's lines start at the
// column's own left edge and hold its whole width.
TEST_F(ColumnsTest, SideMarginsNarrowTheSetNotEachColumn)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *sec = group(doc, root);
        own(doc, sec, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_width, 7 * kInch),
                  len(PropId_height, kInch), len(PropId_fontSize, kInch / 4)}));
        Edr_Node *block = group(doc, sec);
        StyleRule *r = rule({kw(PropId_display, KwId_columnBlock), len(PropId_marginLeft, kInch),
                             len(PropId_marginRight, kInch)});
        PropColumns *list = nullptr;
        ASSERT_EQ(PropColumns_create(&list, 2), 0);
        list->columns[0] = {2 * kInch, kInch / 2};
        list->columns[1] = {2 * kInch, 0};
        Prop p{};
        Prop_set94(&p, list);
        ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
        PropColumns_free(list);
        own(doc, block, 2, r);
        // Enough words for both columns of the one-inch-high page.
        std::u16string words;
        for (int i = 0; i < 20; i++)
            words += u"w" + std::u16string(1, char16_t(u'a' + i)) + u" ";
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, block, Edr_Insert_lastChild, &t, words.c_str(),
                                      uint32_t(words.size())),
                  0);
        Edr_Doc_readLock(doc);
        int err = Layout_document(doc);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);
        std::vector<Placed> lines = textsOf(doc);
        ASSERT_FALSE(lines.empty());
        int first = 0, second = 0;
        for (const Placed &l : lines) {
            // Every line holds several words: the margins did not eat the
            // column's width.
            EXPECT_GT(l.text.size(), 3u);
            if (l.box.x0 < 3 * kInch) {
                // The first column starts after the left margin.
                EXPECT_GE(l.box.x0, kInch - kInch / 16);
                EXPECT_LE(l.box.x1, 3 * kInch);
                first++;
            } else {
                // The second starts at its own edge (after the first
                // column and the gap), not a margin further in.
                EXPECT_GE(l.box.x0, 3 * kInch + kInch / 2 - kInch / 16);
                EXPECT_LT(l.box.x0, 3 * kInch + kInch / 2 + kInch / 4);
                EXPECT_LE(l.box.x1, 6 * kInch);
                second++;
            }
        }
        EXPECT_GT(first, 0);
        EXPECT_GT(second, 0);
    });
}

// The set box: it exists only for a set being filled, and a region has one
// at a time; content laid into the columns of a region ends on that
// region's own layer list before the enclosing box moves on.
int g_setCode = -1;
int fillAndTrySetBox(LayoutBox **box, Edr_Node *, Edr_Style *)
{
    LayoutBox *set = nullptr;
    const Rect some{0, -10, 10, 0};
    g_setCode = Columns_createSetBox(*box, &set, &some);
    // Something in every column, then the next column.
    for (int i = 0; i < g_steps; i++) {
        const Rect r{(*box)->avail[0], (*box)->avail[3] - 10, (*box)->avail[0] + 10,
                     (*box)->avail[3]};
        ObjHeader *item = BoxItem_create(&r);
        if (!item)
            return Res_noMemory;
        LayerList_append((*box)->layers, item);
        int moved = 0;
        if (int err = (*box)->overflow(box, &moved))
            return err;
        if (!moved)
            break;
    }
    return Res_ok;
}

int g_layersAtTurn = 0;
LayerList *g_firstLayers = nullptr;
int nextPageWithItems(LayoutBox **box, int *moved)
{
    // The enclosing box is asked for a region with its own list back,
    // holding what the first region's columns placed.
    if (*box == g_nextBox)
        return nextPage(box, moved);
    g_layersAtTurn = (*box)->layers == g_firstLayers && LayerList_hasItems((*box)->layers) ? 1 : 0;
    return nextPage(box, moved);
}

TEST_F(ColumnsTest, EachRegionHasOneSetBoxWhoseItemsStayOnItsPage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        LayoutBox bare{};
        LayoutBox *out = &bare;
        const Rect some{0, -10, 10, 0};
        EXPECT_EQ(Columns_createSetBox(&bare, &out, &some), Res_nullInput);
        EXPECT_EQ(out, nullptr);
        Edr_Style *s = columnStyle(doc, root, {{300, 100}, {300, 100}});
        StandInBox first(doc, Rect{0, -1000, 1000, 0});
        StandInBox second(doc, Rect{0, -3000, 1000, -2000});
        first.box.nestedBlock = fillAndTrySetBox;
        first.box.overflow = nextPageWithItems;
        g_firstLayers = first.box.layers;
        g_layersAtTurn = 0;
        g_seen.clear();
        g_steps = 3;
        g_regions = 1;
        g_nextBox = &second.box;
        LayoutBox *b = &first.box;
        Rect free{0, -1000, 1000, 0}, used{};
        ASSERT_EQ(Columns_layout(&b, nullptr, s, &free, &used), 0);
        // Inside the flow the region's set box is already open.
        EXPECT_EQ(g_setCode, Res_slotInUse);
        EXPECT_EQ(g_layersAtTurn, 1);
        EXPECT_EQ(b, &second.box);
        // Each box has its own float area, list and overflow back.
        EXPECT_EQ(first.box.layers, g_firstLayers);
        EXPECT_EQ(first.box.overflow, nextPageWithItems);
        EXPECT_TRUE(LayerList_hasItems(second.box.layers));
        Edr_Style_release(s);
    });
}

// The set goes into the first free rectangle from the left that it ends
// within: beside a float when it fits there, else below the float. A
// right-to-left set is measured the same way against a float on its right
// edge: it starts at the free rectangle's right edge and must not reach out
// past its left edge.
TEST_F(ColumnsTest, ASetTooWideForTheRoomBesideAFloatGoesBelowIt)
{
    const struct {
        bool rtl;
        int32_t width, gap;
        int32_t edge, top; // where its first column starts (x0, or x1 when rtl)
    } cases[] = {
        {false, 300, 100, 300, 0},    // 400 fits beside the float (700 wide)
        {false, 650, 100, 0, -200},   // 750 does not: below the float
        {false, 1200, 100, 300, 0},   // held by no rectangle: the first one
        {true, 300, 100, 700, 0},     // beside the float on the right
        {true, 650, 100, 1000, -200}, // below it, from the right edge
        {true, 1200, 100, 700, 0},    // the first rectangle again
    };
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            SCOPED_TRACE(std::to_string(c.width) + (c.rtl ? " rtl" : ""));
            Edr_Style *s = columnStyle(doc, root, {{c.width, c.gap}}, c.rtl);
            StandInBox box(doc, Rect{0, -1000, 1000, 0});
            box.box.rtl = c.rtl ? 1 : 0;
            Rect floated = c.rtl ? Rect{700, -200, 1000, 0} : Rect{0, -200, 300, 0};
            ASSERT_EQ(FloatArea_occupy(box.box.items, &floated), 0);
            g_seen.clear();
            g_steps = 1;
            g_regions = 0;
            LayoutBox *b = &box.box;
            ASSERT_EQ(Columns_layoutBlock(&b, s, nullptr), 0);
            ASSERT_FALSE(g_seen.empty());
            EXPECT_EQ(c.rtl ? g_seen[0].x1 : g_seen[0].x0, c.edge);
            EXPECT_EQ(g_seen[0].top, c.top);
            Edr_Style_release(s);
        });
    }
}
