// Worksheet grid layout: a hand-built 3 x 3 sheet laid out into one cell
// grid item (fills, horizontal, vertical and slanted lines by hand from
// the cell rectangles) with its cell text aligned inside the cells; the
// text placement table (merged, wrapping, spilling and rotated cells, the
// free room to either side, right-to-left sheets); shears; the palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/geom/fixed.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/style/style.h"
#include "graphics/cellgrid.h"
#include "layout/floatarea.h"
#include "spreadsheet/gridlayout.h"
#include "spreadsheet/reader/sheetstore.h"
#include "spreadsheet/reader/workbook.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "fonts/textitem.h"
#include "spreadsheet/sheetgrid.h"
#include "tests/document/style_fixture.h"
#include "tests/spreadsheet/sheetgrid_support.h"

using namespace styletest;
using namespace gridtest;

namespace {

constexpr int32_t kInch = 0x10000;
constexpr int32_t kRow = kInch / 4;
constexpr int32_t kLeft = 0x1000; // the line's left limit: the grid's origin

TEST(GridLayoutShear, ZeroForUprightAndNearVerticalAngles)
{
    for (int32_t a : {0, 90, -90, 91, -120, 180})
        EXPECT_EQ(Fixed_shearForAngle(kInch, a), 0) << a;
    EXPECT_EQ(Fixed_shearForAngle(kInch, 45), kInch);   // tan(-45) = -1
    EXPECT_EQ(Fixed_shearForAngle(kInch, -45), -kInch); // tan(45) = 1
    EXPECT_GT(Fixed_shearForAngle(kInch, 89), 0);
    EXPECT_LT(Fixed_shearForAngle(kInch, 89), kInch / 50);
}

class GridLayoutTest : public EdrFixture {
  protected:
    struct Box {
        LayoutBox box{};
        Box(Edr_Doc *doc)
        {
            box.context = doc->app;
            box.document = doc;
            box.styleContext = Edr_StyleCtx_get(doc);
            box.availableWidth = 8 * kInch;
            box.block.lineLeft = kLeft;
            box.block.lineRight = 8 * kInch;
            box.block.direction = KwId_ltr;
            Rect area = {0, -10 * kInch, 8 * kInch, 0};
            EXPECT_EQ(FloatArea_create(&area, &box.items), 0);
            box.layers = LayerList_create();
        }
        ~Box()
        {
            FloatArea_destroy(box.items);
            LayerList_freeItems(box.layers);
            LayerList_destroy(box.layers);
        }
    };

    // Lays the grid node out into b under the document's read lock: the
    // grid item (the first item of layer 0), null when the run failed.
    static ObjHeader *layOut(Edr_Doc *doc, Box &b, Edr_Node *node, Edr_Style *style)
    {
        Edr_Doc_readLock(doc);
        int err = GridLayout_run(&b.box, node, style);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(err, 0);
        if (err)
            return nullptr;
        LayerList_selectKey(b.box.layers, 0);
        ObjHeader *item = b.box.layers->current->first;
        LayerList_selectKey(b.box.layers, 1);
        return item;
    }

    // Lays g out as the last child of root: the texts shown (none when the
    // layout fails).
    static std::vector<struct Shown> layOutTexts(Edr_Doc *doc, Edr_Node *root, SheetGrid *g);

    // The grid as the last child of root, owning g; null when that fails.
    static Edr_Node *attachGrid(Edr_Doc *doc, Edr_Node *root, SheetGrid *g)
    {
        Edr_Node *node = nullptr;
        EXPECT_EQ(Edr_Node_createRecordRef(doc, root, Edr_Insert_lastChild, &node, g,
                                           Excel_gridRecordFree),
                  0);
        return node;
    }

    // A 3 x 3 sheet, rows a quarter inch high, columns 1, 1/2 and 1 inch.
    static SheetGrid *sheet3x3()
    {
        SheetGrid *g = makeGrid(3, 3, kRow, 0, {kInch, kInch / 2, kInch});
        for (uint32_t i = 0; i < SheetGrid_paletteSize; i++)
            g->palette[i] = 0xFF000000u | i;
        g->palette[0] = 0xFF0000FFu;
        return g;
    }
    static void setFormats(SheetGrid *g, std::initializer_list<StyleRule *> rules)
    {
        g->formatTable->count = uint16_t(rules.size());
        g->formatTable->rules =
            static_cast<StyleRule **>(Mem_calloc(rules.size(), sizeof(StyleRule *)));
        std::copy(rules.begin(), rules.end(), g->formatTable->rules);
    }
};

struct Shown {
    std::u16string text;
    Rect box;
};

std::vector<Shown> texts(LayerList *list)
{
    std::vector<Shown> out;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o))
            if (Obj_itemKind(o) == Obj_itemText) {
                const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
                out.push_back({std::u16string(t->chars + t->start, t->count), Obj_shownBox(o)});
            }
    return out;
}

std::vector<Shown> GridLayoutTest::layOutTexts(Edr_Doc *doc, Edr_Node *root, SheetGrid *g)
{
    std::vector<Shown> shown;
    Edr_Node *node = attachGrid(doc, root, g);
    Edr_Style *style = node ? compute(doc, group(doc, root)) : nullptr;
    if (!style)
        return shown;
    {
        Box b(doc);
        if (layOut(doc, b, node, style))
            shown = texts(b.box.layers);
    }
    Edr_Style_release(style);
    return shown;
}

const Shown *find(const std::vector<Shown> &v, const std::u16string &text)
{
    for (const Shown &s : v)
        if (s.text == text)
            return &s;
    return nullptr;
}

TEST_F(GridLayoutTest, AThreeByThreeSheetLaysOutToOneGridItemAndItsText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = sheet3x3();
        setFormats(
            g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)}),
                rule({kw(PropId_textAlign, KwId_right), kw(PropId_verticalAnchor, KwId_top)}),
                rule({kw(PropId_textAlign, KwId_center), kw(PropId_verticalAnchor, KwId_center)}),
                nullptr,
                rule({num(GridLayout_propRotation, 90), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"Hi", 0},
                     {1, 1, 1, u"R", 1},
                     {1, 2, 1, u"Wide", 4},
                     {2, 0, 1, u"C", 2},
                     {2, 1, 1, u"p", 3}, // a format without a rule: the node's own style
                     {2, 2, 4, nullptr, 0}});
        setMerged(g, {{0, 0, 1, 0}}); // columns 0 and 1 of row 0
        setFills(g, {{{0, 0}, true, {0, 1}, 1, 2, 0, false, {}},
                     {{2, 2}, false, {}, 3, 4, 2, false, {}},
                     {{1, 0}, false, {}, 0, 70, 1, true, {45, -45}}});
        setSegments(&g->edgeLists->rows[0], {{0, 2, 1, 5, 0, 0}, {0, 0, 0, 6, 0, 0}});
        setSegments(&g->edgeLists->rows[3], {{1, 1, 6, 7, 0, 0}});
        setSegments(&g->edgeLists->columns[1], {{0, 2, 2, 8, 0, 0}});
        setSegments(&g->edgeLists->columns[3], {{1, 1, 6, 60, 45, 0}});
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Edr_Style *style = compute(doc, group(doc, root));
        ASSERT_NE(style, nullptr);
        {
            Box b(doc);
            // The grid item is the first item of layer 0.
            ObjHeader *item = layOut(doc, b, node, style);
            EXPECT_EQ(style->overrides, nullptr); // the set reads as before
            ASSERT_NE(CellGrid_part(item), nullptr);
            EXPECT_EQ(item->node, node);
            const CellGridPart *part = CellGrid_part(item);
            const int32_t x1 = kLeft + kInch, x2 = x1 + kInch / 2, x3 = x2 + kInch;

            ASSERT_EQ(part->fills->count, 3u);
            const GridFill &a = part->fills->entries[0];
            EXPECT_EQ(a.colour, g->palette[2]); // solid: the second colour
            EXPECT_TRUE(a.corners[0].x == kLeft && a.corners[0].y == 0 && a.corners[1].x == x2 &&
                        a.corners[2].x == x2 && a.corners[2].y == -kRow && a.corners[3].x == kLeft);
            const GridFill &p = part->fills->entries[1];
            // The blend of palette 3 and 4: channels and alpha halved sums.
            EXPECT_EQ(p.colour, 0xFF000003u);
            EXPECT_EQ(p.corners[0].x, x2);
            EXPECT_EQ(p.corners[0].y, -2 * kRow);
            EXPECT_EQ(p.corners[2].y, -3 * kRow);
            const GridFill &s = part->fills->entries[2];
            EXPECT_EQ(s.colour, g->palette[0]); // index 70 reads entry 0
            // Bottom corners sheared: right by the second angle, left by the first.
            EXPECT_EQ(s.corners[2].x, x1 - kRow);
            EXPECT_EQ(s.corners[3].x, kLeft + kRow);
            EXPECT_EQ(s.corners[1].x, x1);

            const GridLineList *l = part->lines;
            ASSERT_EQ(l->horizontalCount, 2u); // the kind-0 segment makes no line
            EXPECT_EQ(l->horizontal[0].colour, g->palette[5]);
            EXPECT_EQ(l->horizontal[0].a, kLeft);
            EXPECT_EQ(l->horizontal[0].b, x3);
            EXPECT_EQ(l->horizontal[0].c, 0);
            EXPECT_EQ(l->horizontal[0].width, 1638);
            EXPECT_EQ(l->horizontal[0].flags, 10u | 1u << 4);
            EXPECT_EQ(l->horizontal[1].a, x1);
            EXPECT_EQ(l->horizontal[1].b, x2);
            EXPECT_EQ(l->horizontal[1].c, -3 * kRow); // along the bottom of the last row
            EXPECT_EQ(l->horizontal[1].width, 3276);
            EXPECT_EQ(l->horizontal[1].flags, 10u | 6u << 4);
            ASSERT_EQ(l->verticalCount, 1u);
            EXPECT_EQ(l->vertical[0].a, x1);
            EXPECT_EQ(l->vertical[0].b, 0);
            EXPECT_EQ(l->vertical[0].c, -3 * kRow);
            EXPECT_EQ(l->vertical[0].flags, 10u | 2u << 4);
            ASSERT_EQ(l->slantCount, 1u);
            const GridSlantLine &sl = l->slant[0];
            EXPECT_EQ(sl.colour, g->palette[0]); // index 60
            EXPECT_EQ(sl.start.x, x3 + kRow);    // the top end sheared by the row height
            EXPECT_EQ(sl.start.y, -kRow);
            EXPECT_EQ(sl.end.x, x3);
            EXPECT_EQ(sl.end.y, -2 * kRow);
            EXPECT_EQ(sl.width, 1638);
            EXPECT_EQ(sl.style, 6u);

            // The item's box holds all of it; the line goes on at its right.
            Rect box = Obj_box(item);
            EXPECT_LE(box.x0, kLeft);
            EXPECT_GE(box.x1, x3 + kRow);
            EXPECT_EQ(b.box.block.lineLeft, box.x1);
            // The grid takes no room in the line, yet the box's extent
            // reaches its far corner, so that a page sized by its content
            // shows every row and column.
            EXPECT_EQ(b.box.maxX, box.x1);
            EXPECT_EQ(b.box.minY, box.y0);
            EXPECT_LE(box.y0, -3 * kRow);

            std::vector<Shown> shown = texts(b.box.layers);
            const Shown *hi = find(shown, u"Hi");
            const Shown *r = find(shown, u"R");
            const Shown *c = find(shown, u"C");
            ASSERT_TRUE(hi && r && c) << shown.size();
            // Left text starts one inset in and sits on the cell's bottom.
            EXPECT_EQ(hi->box.x0, kLeft + GridLayout_textInset);
            EXPECT_EQ(hi->box.y0, -kRow);
            // Right text ends one inset before the cell's right edge, at
            // the cell's top.
            EXPECT_EQ(r->box.x1, x2 - GridLayout_textInset);
            EXPECT_EQ(r->box.y1, -kRow);
            // Centred text: its middle within a unit of the cell's.
            EXPECT_NEAR((int64_t(c->box.x0) + c->box.x1) / 2, kLeft + kInch / 2, 1);
            EXPECT_NEAR((int64_t(c->box.y0) + c->box.y1) / 2, -2 * kRow - kRow / 2, 1);
            const Shown *plain = find(shown, u"p");
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(plain->box.x0, x1 + GridLayout_textInset);
            // The text turned by 90 degrees stands upright: its box is
            // taller than wide, and it stays in its column.
            const Shown *up = find(shown, u"Wide");
            ASSERT_NE(up, nullptr);
            EXPECT_GT(int64_t(up->box.y1) - up->box.y0, int64_t(up->box.x1) - up->box.x0);
            EXPECT_GE(up->box.x0, x2 - kInch / 4);
            for (const Shown &t : shown)
                EXPECT_NE(t.text, u""); // the blank cell holds no text
        }
        Edr_Style_release(style);
    });
}

// Text turned by a quarter turn either way stays inside its cell, within
// its own column and row, at the cell's bottom (it was turned about the
// cell's top and left the cell by its height).
TEST_F(GridLayoutTest, TextTurnedAQuarterTurnStaysInItsCell)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t w = kInch / 2, h = kInch;
        SheetGrid *g = makeGrid(1, 3, h, 0, {w, w, w});
        setFormats(g,
                   {rule({num(GridLayout_propRotation, 90), kw(PropId_whiteSpace, KwId_nowrap)}),
                    rule({num(GridLayout_propRotation, -90), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"Up", 0}, {0, 2, 1, u"Down", 1}});
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        ASSERT_FALSE(shown.empty());
        struct Case {
            const char16_t *text;
            int32_t left; // the column's left edge
        } cases[] = {{u"Up", kLeft}, {u"Down", kLeft + 2 * w}};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text[0] == u'U' ? "up" : "down"));
            const Shown *t = find(shown, c.text);
            ASSERT_NE(t, nullptr);
            EXPECT_GT(int64_t(t->box.y1) - t->box.y0, int64_t(t->box.x1) - t->box.x0);
            EXPECT_GE(t->box.x0, c.left);
            EXPECT_LE(t->box.x1, c.left + w);
            EXPECT_GE(t->box.y0, -h);
            EXPECT_LE(t->box.y1, 0);
            // The cell's bottom alignment keeps either text one inset
            // above the cell's bottom: where upward text begins and
            // downward text ends.
            EXPECT_NEAR(t->box.y0, -h + GridLayout_textInset, 1);
        }
    });
}

// Stacked text stands one character under the other, level, in its own
// cell: each character's box lies below the one before, all within the
// cell's column, and none spills into the empty neighbour.
TEST_F(GridLayoutTest, StackedTextStandsOneCharacterUnderTheOther)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t w = kInch / 2, h = 2 * kInch;
        SheetGrid *g = makeGrid(1, 3, h, 0, {w, w, w});
        setFormats(g, {rule({num(GridLayout_propRotation, GridLayout_angleStacked),
                             kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, KwId_top),
                             kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"ABC", 0}});
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(find(shown, u"ABC"), nullptr);
        const Shown *prev = nullptr;
        for (const char16_t *c : {u"A", u"B", u"C"}) {
            SCOPED_TRACE(std::string(1, char(c[0])));
            const Shown *t = find(shown, c);
            ASSERT_NE(t, nullptr);
            EXPECT_GE(t->box.x0, kLeft);
            EXPECT_LE(t->box.x1, kLeft + w);
            EXPECT_LE(t->box.y1, 0);
            EXPECT_GE(t->box.y0, -h);
            if (prev) {
                // Below the character before, at the same left edge.
                EXPECT_LE(t->box.y1, prev->box.y0 + 1);
                EXPECT_NEAR(t->box.x0, prev->box.x0, kInch / 16);
            }
            prev = t;
        }
    });
}

// A cell whose text is in formatting runs (a chain of entries) is drawn
// run by run on one line, each run in its own rule: colours, a larger run,
// a raised run; stacked runs follow one another down the cell.
TEST_F(GridLayoutTest, RunsOfACellAreDrawnEachInItsOwnRule)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t w = 2 * kInch, h = kInch;
        SheetGrid *g = makeGrid(2, 2, h, 0, {w, w});
        const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
        setFormats(g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap),
                             col(PropId_color, red)}),
                       rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap),
                             col(PropId_color, blue), len(PropId_fontSize, 0x4000)}),
                       rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap),
                             kw(PropId_verticalAlign, KwId_super)}),
                       rule({num(GridLayout_propRotation, GridLayout_angleStacked),
                             kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, KwId_top),
                             kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"Red", 0}, {0, 1, 1, u"AB", 3}, {1, 0, 1, u"x", 0}});
        // The further runs hang from their cells' first entries.
        auto chain = [](ExcelCell *head, const char16_t *text, uint16_t rule) {
            auto *e = static_cast<ExcelCell *>(Mem_calloc(1, sizeof(ExcelCell)));
            *e = *head;
            e->next = nullptr;
            e->text = heapText(text);
            e->rule = rule;
            ExcelCell **link = &head->next;
            while (*link)
                link = &(*link)->next;
            *link = e;
        };
        chain(&g->cellTable->cells[0], u"Blue", 1);
        chain(&g->cellTable->cells[1], u"C", 3);
        chain(&g->cellTable->cells[2], u"2", 2);
        Edr_Node *node = attachGrid(doc, root, g);
        Edr_Style *style = node ? compute(doc, group(doc, root)) : nullptr;
        ASSERT_NE(style, nullptr);
        {
            Box b(doc);
            ASSERT_NE(layOut(doc, b, node, style), nullptr);
            std::vector<Shown> shown = texts(b.box.layers);
            auto colourOf = [&](const std::u16string &text) {
                for (Layer *l = b.box.layers->first; l; l = l->next)
                    for (ObjHeader *o = l->first; o; o = Obj_next(o))
                        if (Obj_itemKind(o) == Obj_itemText) {
                            auto *t = static_cast<const TextItemPart *>(Obj_part(o));
                            if (std::u16string(t->base.chars + t->base.start, t->base.count) ==
                                text)
                                return t->colour;
                        }
                return 0u;
            };
            const Shown *r = find(shown, u"Red"), *bl = find(shown, u"Blue");
            ASSERT_TRUE(r && bl);
            EXPECT_EQ(colourOf(u"Red"), red);
            EXPECT_EQ(colourOf(u"Blue"), blue);
            EXPECT_GE(bl->box.x0, r->box.x1 - 1);                      // on the line after "Red"
            EXPECT_GT(bl->box.y1 - bl->box.y0, r->box.y1 - r->box.y0); // the larger run
            // The raised run stands above the text before it.
            const Shown *x = find(shown, u"x"), *two = find(shown, u"2");
            ASSERT_TRUE(x && two);
            EXPECT_GT(two->box.y0, x->box.y0);
            EXPECT_GE(two->box.x0, x->box.x1 - 1);
            // Stacked: A, B and then the second run's C, one under the other.
            const Shown *prev = nullptr;
            for (const char16_t *c : {u"A", u"B", u"C"}) {
                const Shown *t = find(shown, c);
                ASSERT_NE(t, nullptr) << char(c[0]);
                if (prev) {
                    EXPECT_LE(t->box.y1, prev->box.y0 + 1) << char(c[0]);
                }
                prev = t;
            }
        }
        Edr_Style_release(style);
    });
}

// The placement table: the cell is at row 0, column 1 of a sheet whose
// columns are 1, 1/2 and 1 inch wide, with filled cells where a case puts
// them.
TEST_F(GridLayoutTest, TextPlacementFollowsMergingWrappingAndSpilling)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t w = kInch / 2, x1 = kLeft + kInch, openR = GridLayout_openRight;
        struct Case {
            const char *name;
            uint16_t align;
            uint16_t ws;
            bool merged;   // columns 1 and 2 merged
            bool blockers; // filled cells in columns 0 and 2
            bool rtl;
            int32_t box0, box1, clip0, clip1;
        } cases[] = {
            {"wrap left", KwId_left, KwId_normal, false, false, false, x1, x1 + w, x1, x1 + w},
            {"wrap fill", GridLayout_kwFill, KwId_normal, false, false, false, x1, x1 + openR, x1,
             x1 + w},
            {"merged centre", KwId_center, KwId_nowrap, true, false, false, x1 + 3 * w - 0x20000000,
             x1 + openR, x1, x1 + 3 * w},
            {"merged right", KwId_right, KwId_nowrap, true, false, false, x1 + GridLayout_openLeft,
             x1 + 3 * w, x1, x1 + 3 * w},
            {"merged justify", KwId_justify, KwId_nowrap, true, false, false, x1, x1 + 3 * w, x1,
             x1 + 3 * w},
            // Spilling left without a blocker: no right limit at all.
            {"spill left open", KwId_left, KwId_nowrap, false, false, false, x1, x1 + openR, x1,
             x1 + w + openR},
            // With a filled cell in column 2 the room ends at its left edge.
            {"spill left blocked", KwId_left, KwId_nowrap, false, true, false, x1, x1 + openR, x1,
             x1 + w},
            // Right text spills left back to column 0's right edge (a
            // filled cell), here no room; without it, over column 0.
            {"spill right blocked", KwId_right, KwId_nowrap, false, true, false,
             x1 + GridLayout_openLeft, x1 + w, x1, x1 + w},
            {"spill right open", KwId_right, KwId_nowrap, false, false, false,
             x1 + GridLayout_openLeft, x1 + w, x1 - kInch, x1 + w},
            {"spill centre across", GridLayout_kwCentreAcross, KwId_nowrap, false, false, false,
             x1 + w - 0x20000000, x1 + openR, x1 - kInch, x1 + w + openR},
            {"spill justify", KwId_justify, KwId_nowrap, false, false, false, x1, x1 + w, x1,
             x1 + w},
            // Text of the general alignment spills to the right as left
            // text does, up to a filled cell.
            {"spill general open", GridLayout_kwStart, KwId_nowrap, false, false, false, x1,
             x1 + openR, x1, x1 + w + openR},
            {"spill general blocked", GridLayout_kwStart, KwId_nowrap, false, true, false, x1,
             x1 + openR, x1, x1 + w},
            // Text repeated to fill its cell stays inside it.
            {"spill fill", GridLayout_kwFill, KwId_nowrap, false, false, false, x1, x1 + openR, x1,
             x1 + w},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            SheetGrid *g = sheet3x3();
            setFormats(g, {rule({kw(PropId_textAlign, k.align), kw(PropId_whiteSpace, k.ws)})});
            if (k.blockers)
                setCells(g, {{0, 0, 1, u"a"}, {0, 1, 1, u"b"}, {0, 2, 1, u"c"}});
            else
                setCells(g, {{0, 0, 4, nullptr}, {0, 1, 1, u"b"}, {0, 2, 4, nullptr}});
            if (k.merged)
                setMerged(g, {{1, 0, 2, 0}});
            Edr_Node *node = attachGrid(doc, root, g);
            ASSERT_NE(node, nullptr);
            Box b(doc);
            GridLayoutCtx *ctx = nullptr;
            Edr_Style *style = compute(doc, group(doc, root));
            ASSERT_EQ(GridLayout_create(&ctx, node, style, &b.box), 0);
            ctx->originX = kLeft;
            Edr_Style_setOverrides(ctx->style, g->formatTable->rules[0]);
            GridTextPlacement p{};
            GridLayout_placeText(ctx, 1, &p);
            EXPECT_EQ(p.box[0], k.box0);
            EXPECT_EQ(p.box[1], k.box1);
            EXPECT_EQ(p.clip[0], k.clip0);
            EXPECT_EQ(p.clip[1], k.clip1);
            EXPECT_EQ(p.box[2], 0);
            EXPECT_EQ(p.box[3], -kRow);
            GridLayout_free(ctx, 1);
            EXPECT_EQ(style->overrides, nullptr);
            Edr_Style_release(style);
        }
    });
}

// The room spilled text has is found through the merged ranges indexed by
// row: for ranges that overlap, reach past the grid, start before it or
// have their columns reversed, every cell's text box and clip box are
// those found by looking through every range.
TEST_F(GridLayoutTest, SpillingRoomThroughIndexedMergedRangesMatchesEveryRange)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const uint32_t rows = 24, columns = 12;
        std::vector<uint32_t> widths;
        for (uint32_t c = 0; c < columns; c++)
            widths.push_back(kInch / 4 + c * 997);
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        for (uint16_t align : {uint16_t(KwId_left), uint16_t(KwId_right), uint16_t(KwId_center),
                               uint16_t(GridLayout_kwCentreAcross), uint16_t(GridLayout_kwStart)}) {
            SCOPED_TRACE(align);
            SheetGrid *g = makeGrid(rows, columns, kRow, 0, widths);
            for (uint32_t k = 0; k < SheetGrid_paletteSize; k++)
                g->palette[k] = 0xFF000000u | k;
            setFormats(g,
                       {rule({kw(PropId_textAlign, align), kw(PropId_whiteSpace, KwId_nowrap)})});
            SheetCellTable *t = g->cellTable;
            t->cells = static_cast<ExcelCell *>(Mem_calloc(rows * columns + 1, sizeof(ExcelCell)));
            for (uint32_t r = 0; r < rows; r++)
                for (uint32_t c = 0; c < columns; c++) {
                    if (next(3))
                        continue;
                    ExcelCell &e = t->cells[t->count++];
                    e.row = r;
                    e.column = c;
                    e.sst = -1;
                    e.kind = next(4) ? 1u : uint32_t(Excel_cellNoText);
                    e.text = e.kind == 1 ? heapText(u"spill") : nullptr;
                }
            const uint32_t ranges = 300;
            t->merged =
                static_cast<SheetMergedRange *>(Mem_calloc(ranges, sizeof(SheetMergedRange)));
            t->mergedCount = uint16_t(ranges);
            for (uint32_t k = 0; k < ranges; k++) {
                int32_t r0 = int32_t(next(rows + 6)) - 3, c0 = int32_t(next(columns + 4)) - 2;
                t->merged[k] = SheetMergedRange{c0, r0, c0 + int32_t(next(4)) - 1,
                                                r0 + int32_t(next(k % 7 ? 3 : rows))};
            }
            Edr_Node *node = attachGrid(doc, root, g);
            ASSERT_NE(node, nullptr);
            Box b(doc);
            Edr_Style *style = compute(doc, group(doc, root));
            GridLayoutCtx *ctx = nullptr;
            ASSERT_EQ(GridLayout_create(&ctx, node, style, &b.box), 0);
            ASSERT_NE(ctx->mergedRows, nullptr);
            ctx->originX = kLeft;
            Edr_Style_setOverrides(ctx->style, g->formatTable->rules[0]);
            uint32_t limited = 0;
            for (uint32_t i = 0; i < t->count; i++) {
                if (t->cells[i].kind == Excel_cellNoText)
                    continue;
                GridTextPlacement indexed{}, scanned{};
                GridLayout_placeText(ctx, i, &indexed);
                GridMergedRows *x = ctx->mergedRows;
                ctx->mergedRows = nullptr;
                GridLayout_placeText(ctx, i, &scanned);
                ctx->mergedRows = x;
                SCOPED_TRACE(testing::Message()
                             << "row " << t->cells[i].row << " column " << t->cells[i].column);
                for (int k = 0; k < 4; k++) {
                    EXPECT_EQ(indexed.box[k], scanned.box[k]) << k;
                    EXPECT_EQ(indexed.clip[k], scanned.clip[k]) << k;
                }
                limited += indexed.clip[1] < kLeft + 4 * kInch;
            }
            // Some texts were stopped by a range or a cell.
            EXPECT_GT(limited, 0u);
            GridLayout_free(ctx, 1);
            Edr_Style_release(style);
        }
    });
}

// An indent moves left text in from the left edge and right text in from
// the right edge of its box; centred text keeps its box, and
// an indent wider than the cell leaves the room of the two insets.
TEST_F(GridLayoutTest, AnIndentMovesTextInFromTheSideItIsAlignedTo)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t w = kInch / 2, x1 = kLeft + kInch, openR = GridLayout_openRight;
        const int32_t in = kInch / 8, inset = GridLayout_textInset;
        struct Case {
            const char *name;
            uint16_t align;
            uint16_t ws;
            int32_t indent;
            int32_t box0, box1;
        } cases[] = {
            {"left", KwId_left, KwId_nowrap, in, x1 + in, x1 + openR},
            {"general", GridLayout_kwStart, KwId_nowrap, in, x1 + in, x1 + openR},
            {"wrapping left", KwId_left, KwId_normal, in, x1 + in, x1 + w},
            {"right", KwId_right, KwId_nowrap, in, x1 + GridLayout_openLeft, x1 + w - in},
            {"wrapping right", KwId_right, KwId_normal, in, x1, x1 + w - in},
            {"centre", KwId_center, KwId_normal, in, x1, x1 + w},
            {"too wide", KwId_left, KwId_normal, kInch, x1 + w - 2 * inset, x1 + w},
            {"none", KwId_left, KwId_normal, 0, x1, x1 + w},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            SheetGrid *g = sheet3x3();
            setFormats(
                g, {k.indent ? rule({kw(PropId_textAlign, k.align), kw(PropId_whiteSpace, k.ws),
                                     len(PropId_textIndent, k.indent)})
                             : rule({kw(PropId_textAlign, k.align), kw(PropId_whiteSpace, k.ws)})});
            setCells(g, {{0, 0, 4, nullptr}, {0, 1, 1, u"b"}, {0, 2, 4, nullptr}});
            Edr_Node *node = attachGrid(doc, root, g);
            ASSERT_NE(node, nullptr);
            Box b(doc);
            GridLayoutCtx *ctx = nullptr;
            Edr_Style *style = compute(doc, group(doc, root));
            ASSERT_EQ(GridLayout_create(&ctx, node, style, &b.box), 0);
            ctx->originX = kLeft;
            Edr_Style_setOverrides(ctx->style, g->formatTable->rules[0]);
            GridTextPlacement p{};
            GridLayout_placeText(ctx, 1, &p);
            EXPECT_EQ(p.box[0], k.box0);
            EXPECT_EQ(p.box[1], k.box1);
            GridLayout_free(ctx, 1);
            Edr_Style_release(style);
        }
    });
}

// A format's placement words (alignments, rotation, wrapping, indent) are
// read once a layout and kept for its cells: placed through one context,
// cell after cell and each under every rule in turn (as a caller may
// point the set at another rule than the cell's, or at none), every
// placement is the one a new context gives.
TEST_F(GridLayoutTest, PlacementWordsKeptForAFormatStandForItsRuleOnly)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = sheet3x3();
        setFormats(
            g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap),
                      len(PropId_textIndent, kInch / 8)}),
                rule({kw(PropId_textAlign, KwId_right), num(GridLayout_propRotation, 30)}),
                rule({kw(PropId_textAlign, KwId_center), kw(PropId_verticalAnchor, KwId_top)})});
        setCells(g, {{0, 1, 1, u"b", 0}, {1, 1, 1, u"r", 1}, {2, 1, 1, u"c", 2}});
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Box b(doc);
        Edr_Style *style = compute(doc, group(doc, root));
        const StyleRule *rules[] = {g->formatTable->rules[0], g->formatTable->rules[1],
                                    g->formatTable->rules[2], nullptr};
        auto place = [&](GridLayoutCtx *ctx, uint32_t cell, const StyleRule *r) {
            ctx->originX = kLeft;
            Edr_Style_setOverrides(ctx->style, r);
            GridTextPlacement p{};
            GridLayout_placeText(ctx, cell, &p);
            return p;
        };
        GridLayoutCtx *shared = nullptr;
        ASSERT_EQ(GridLayout_create(&shared, node, style, &b.box), 0);
        for (int pass = 0; pass < 2; pass++) {
            for (uint32_t cell = 0; cell < 3; cell++) {
                for (int r = 0; r < 4; r++) {
                    SCOPED_TRACE("pass " + std::to_string(pass) + ", cell " + std::to_string(cell) +
                                 ", rule " + std::to_string(r));
                    GridTextPlacement kept = place(shared, cell, rules[r]);
                    GridLayoutCtx *fresh = nullptr;
                    ASSERT_EQ(GridLayout_create(&fresh, node, style, &b.box), 0);
                    GridTextPlacement read = place(fresh, cell, rules[r]);
                    GridLayout_free(fresh, 1);
                    for (int k = 0; k < 4; k++) {
                        EXPECT_EQ(kept.box[k], read.box[k]) << k;
                        EXPECT_EQ(kept.clip[k], read.clip[k]) << k;
                    }
                    EXPECT_EQ(kept.horizontal, read.horizontal);
                    EXPECT_EQ(kept.vertical, read.vertical);
                    EXPECT_EQ(kept.angle, read.angle);
                    EXPECT_EQ(kept.rotation, read.rotation);
                    EXPECT_EQ(kept.wraps, read.wraps);
                    EXPECT_EQ(kept.stacked, read.stacked);
                    EXPECT_EQ(kept.shrinks, read.shrinks);
                }
            }
        }
        GridLayout_free(shared, 1);
        Edr_Style_release(style);
    });
}

// Vertical lines under text that spills into empty neighbours are not
// drawn in its row: a line strictly inside the text's shown box loses that
// row, every other line and row keeps its part.
TEST_F(GridLayoutTest, LinesUnderSpilledTextAreLeftOutInItsRow)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const char16_t *label = u"A long label here";
        struct Case {
            const char *name;
            uint16_t align;
            uint32_t column;     // the long label's cell in row 0
            bool blocked;        // its neighbours hold text
            uint32_t spillLines; // column lines the label must at least cross
        } cases[] = {
            {"left spills right", KwId_left, 0, false, 1},
            {"right spills left", KwId_right, 2, false, 1},
            {"left blocked", KwId_left, 0, true, 0},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            SheetGrid *g = sheet3x3();
            setFormats(g,
                       {rule({kw(PropId_textAlign, k.align), kw(PropId_whiteSpace, KwId_nowrap)})});
            if (k.blocked)
                setCells(g, {{0, 0, 1, label}, {0, 1, 1, u"b"}, {1, 0, 1, u"x"}});
            else
                setCells(g, {{0, k.column, 1, label}, {1, 0, 1, u"x"}});
            for (uint32_t c = 0; c <= 3; c++)
                setSegments(&g->edgeLists->columns[c], {{0, 2, 1, 8, 0, 0}});
            Edr_Node *node = attachGrid(doc, root, g);
            ASSERT_NE(node, nullptr);
            Edr_Style *style = compute(doc, group(doc, root));
            ASSERT_NE(style, nullptr);
            {
                Box b(doc);
                ObjHeader *item = layOut(doc, b, node, style);
                ASSERT_NE(item, nullptr);
                // The label, cut at the grid's edge when it spills past it.
                std::vector<Shown> shown = texts(b.box.layers);
                const Shown *text = nullptr;
                for (const Shown &t : shown)
                    if (t.text.size() > 2 &&
                        std::u16string(label).find(t.text) != std::u16string::npos)
                        text = &t;
                ASSERT_NE(text, nullptr);
                const GridLineList *l = CellGrid_part(item)->lines;
                const int32_t xs[4] = {kLeft, kLeft + kInch, kLeft + kInch + kInch / 2,
                                       kLeft + 2 * kInch + kInch / 2};
                uint32_t crossed = 0;
                for (int32_t x : xs) {
                    bool under = x > text->box.x0 && x < text->box.x1;
                    crossed += under;
                    // The rows the lines at x reach: from the top (0) down
                    // to the bottom of row 2, less row 0 under the text.
                    int32_t top = INT32_MIN, bottom = INT32_MAX;
                    uint32_t pieces = 0;
                    for (uint32_t i = 0; i < l->verticalCount; i++)
                        if (l->vertical[i].a == x) {
                            top = std::max(top, l->vertical[i].b);
                            bottom = std::min(bottom, l->vertical[i].c);
                            pieces++;
                        }
                    EXPECT_EQ(pieces, 1u) << x;
                    EXPECT_EQ(top, under ? -kRow : 0) << x;
                    EXPECT_EQ(bottom, -3 * kRow) << x;
                }
                EXPECT_GE(crossed, k.spillLines);
                if (k.blocked) {
                    EXPECT_EQ(crossed, 0u);
                }
            }
            Edr_Style_release(style);
        }
    });
}

// The cell before the last column looks for a blocking cell like any
// other: a filled last column stops its spill.
TEST_F(GridLayoutTest, TheCellBeforeTheLastColumnIsStoppedByAFilledLastColumn)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = sheet3x3();
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 1, 1, u"b"}, {0, 2, 1, u"c"}});
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Box b(doc);
        Edr_Style *style = compute(doc, group(doc, root));
        GridLayoutCtx *ctx = nullptr;
        ASSERT_EQ(GridLayout_create(&ctx, node, style, &b.box), 0);
        ctx->originX = kLeft;
        Edr_Style_setOverrides(ctx->style, g->formatTable->rules[0]);
        GridTextPlacement p{};
        GridLayout_placeText(ctx, 0, &p);
        EXPECT_EQ(p.clip[1], kLeft + kInch + kInch / 2);
        GridLayout_free(ctx, 1);
        Edr_Style_release(style);
    });
}

TEST_F(GridLayoutTest, RightToLeftSheetsMirrorAndRotatedTextTradesAlignments)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = sheet3x3();
        setFormats(g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)}),
                       rule({kw(PropId_textAlign, KwId_right), num(GridLayout_propRotation, 30)})});
        setCells(g, {{0, 0, 4, nullptr}, {0, 1, 1, u"b"}, {1, 1, 1, u"r", 1}});
        g->rightToLeft = 1;
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Box b(doc);
        Edr_Style *style = compute(doc, group(doc, root));
        GridLayoutCtx *ctx = nullptr;
        ASSERT_EQ(GridLayout_create(&ctx, node, style, &b.box), 0);
        ctx->originX = kLeft;
        ctx->rightToLeft = 1;
        ctx->mirror = 2 * kLeft + 5 * kInch / 2;
        // Column 1 (half an inch) mirrored: it lies 1 inch from the right end.
        Point tl, br;
        GridLayout_cellRect(ctx, 0, 1, 0, 1, &tl, &br);
        EXPECT_EQ(tl.x, kLeft + kInch);
        EXPECT_EQ(br.x, kLeft + kInch + kInch / 2);
        GridLayout_cellRect(ctx, 0, 0, 0, 0, &tl, &br);
        EXPECT_EQ(tl.x, kLeft + 3 * kInch / 2);
        EXPECT_EQ(br.x, kLeft + 5 * kInch / 2);
        // Indexes past the grid clamp to its last row and column.
        GridLayout_cellRect(ctx, 9, 9, 9, 9, &tl, &br);
        EXPECT_EQ(tl.x, kLeft);
        EXPECT_EQ(br.y, -3 * kRow);

        // On a mirrored sheet the two rooms trade places: a left text's
        // room to the right is the one over column 0, which now lies on
        // the right (the unbounded room over column 2 is on its left).
        Edr_Style_setOverrides(ctx->style, g->formatTable->rules[0]);
        GridTextPlacement p{};
        GridLayout_placeText(ctx, 1, &p);
        EXPECT_EQ(p.clip[1], kLeft + 5 * kInch / 2);
        EXPECT_EQ(p.clip[0], kLeft + kInch);

        // Rotated right text at 30 degrees turns the other way (-30) on the
        // mirrored sheet and becomes left aligned before the roles trade:
        // horizontal left gives vertical bottom (t < 0), vertical bottom
        // gives horizontal right.
        Edr_Style_setOverrides(ctx->style, g->formatTable->rules[1]);
        GridLayout_placeText(ctx, 2, &p);
        EXPECT_EQ(p.angle, -30);
        EXPECT_EQ(p.vertical, uint32_t(KwId_bottom));
        EXPECT_EQ(p.horizontal, uint32_t(KwId_right));
        // The box is the row height over sin 30 wide, ending at the cell's
        // right for a negative angle, and as high as the cell is wide.
        int64_t along = (int64_t(kRow) << 16) / Fixed_sinDeg(30);
        EXPECT_EQ(p.box[1] - p.box[0], along);
        EXPECT_EQ(p.box[2], -2 * kRow);
        EXPECT_EQ(p.box[2] - p.box[3], kInch / 2);
        GridLayout_free(ctx, 1);
        Edr_Style_release(style);
    });
}

// A right-to-left sheet laid out whole: column 0 lies on the right, and a
// wrapping text breaks into lines one below the other at the cell's left
// inset.
TEST_F(GridLayoutTest, AMirroredSheetAndWrappedLines)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(1, 2, 2 * kInch, 0, {kInch / 2, kInch});
        g->rightToLeft = 1;
        g->palette[1] = 0xFF00FF00u;
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, KwId_top)})});
        setCells(g, {{0, 0, 1, u"aaa bbb ccc", 0}});
        setFills(g, {{{0, 0}, false, {}, 0, 1, 0, false, {}}});
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Edr_Style *style = compute(doc, group(doc, root));
        {
            Box b(doc);
            ObjHeader *item = layOut(doc, b, node, style);
            ASSERT_NE(CellGrid_part(item), nullptr);
            const GridFill &f = CellGrid_part(item)->fills->entries[0];
            EXPECT_EQ(f.colour, 0xFF00FF00u);
            EXPECT_EQ(f.corners[0].x, kLeft + kInch); // column 0 on the right
            EXPECT_EQ(f.corners[1].x, kLeft + 3 * kInch / 2);
            std::vector<Shown> shown = texts(b.box.layers);
            ASSERT_GE(shown.size(), 2u);
            for (size_t i = 0; i < shown.size(); i++) {
                EXPECT_EQ(shown[i].box.x0, kLeft + kInch + GridLayout_textInset) << i;
                EXPECT_LE(shown[i].box.x1, kLeft + 3 * kInch / 2 - GridLayout_textInset) << i;
                if (i > 0) {
                    EXPECT_LE(shown[i].box.y1, shown[i - 1].box.y0) << i; // below the last
                }
            }
            EXPECT_EQ(shown[0].box.y1, 0); // top aligned
        }
        Edr_Style_release(style);
    });
}

// A wrapping cell's text with line breaks shows every line: an empty line
// (two breaks in a row) takes a line's height and the text goes on below
// it, in one cell and in the next.
TEST_F(GridLayoutTest, EmptyLinesOfAWrappingCellKeepTheTextAfterThem)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(2, 1, 2 * kInch, 0, {2 * kInch});
        setFormats(g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, KwId_top),
                             kw(PropId_whiteSpace, KwId_preWrap)})});
        setCells(g, {{0, 0, 1, u"Ab\n\nCd", 0}, {1, 0, 1, u"Ef\n\n\nGh\n", 0}});
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        const Shown *ab = find(shown, u"Ab"), *cd = find(shown, u"Cd");
        const Shown *ef = find(shown, u"Ef"), *gh = find(shown, u"Gh");
        ASSERT_TRUE(ab && cd && ef && gh) << shown.size();
        const int32_t line = ab->box.y1 - ab->box.y0;
        EXPECT_GT(line, 0);
        // One empty line between the two: more than a line's height apart.
        EXPECT_LT(cd->box.y1, ab->box.y0 - line / 2);
        EXPECT_GE(cd->box.y0, -2 * kInch); // still in its cell
        EXPECT_LT(gh->box.y1, ef->box.y0 - line - line / 2);
        EXPECT_GE(gh->box.y0, -4 * kInch);
    });
}

// Spaces typed before a cell's text indent it: left-aligned text, kept on
// one line or wrapping, starts right of where the same cell's text starts
// without them, by the spaces' own advance; a cell of spaces alone shows
// nothing else.
TEST_F(GridLayoutTest, LeadingSpacesIndentTheFirstLine)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(4, 1, kRow, 0, {2 * kInch});
        setFormats(g, {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)}),
                       rule({kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, KwId_top),
                             kw(PropId_whiteSpace, KwId_preWrap)})});
        setCells(g, {{0, 0, 0, u"Ab", 0},
                     {1, 0, 0, u"   Cd", 0},
                     {2, 0, 1, u"   Ef", 0},
                     {3, 0, 0, u"    ", 0}});
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        const Shown *ab = find(shown, u"Ab"), *cd = find(shown, u"Cd"), *ef = find(shown, u"Ef");
        ASSERT_TRUE(ab && cd && ef) << shown.size();
        const Shown *spaces = find(shown, u"   ");
        ASSERT_NE(spaces, nullptr);
        const int32_t advance = spaces->box.x1 - spaces->box.x0;
        EXPECT_GT(advance, 0);
        EXPECT_EQ(spaces->box.x0, ab->box.x0);
        EXPECT_EQ(cd->box.x0, ab->box.x0 + advance);
        EXPECT_EQ(ef->box.x0, ab->box.x0 + advance);
        for (const Shown &s : shown)
            EXPECT_NE(s.text, u"    ");
    });
}

// A sheet whose lines and fills end above its text (grid lines hidden, a
// border under row 0 only) still reaches its last text cell, so that its
// page shows every row and column that holds text; blank cells do not
// widen it.
// Cells of a hidden row or column (no height or width) show no text, not
// even text that would spill or turn out of them; their neighbours and a
// merged range reaching shown columns still show theirs.
TEST_F(GridLayoutTest, HiddenRowsAndColumnsShowNoText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(4, 4, kRow, kInch, {kInch, 0, kInch, kInch});
        // Row 2 hidden: rows 2 and 3 end where row 1 ends, then row 3.
        g->metrics->rowPositions[1] = 2 * kRow;
        g->metrics->rowPositions[2] = 2 * kRow;
        g->metrics->rowPositions[3] = 3 * kRow;
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)}),
                    rule({num(GridLayout_propRotation, 90), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"shown", 0},
                     {0, 1, 1, u"spilling", 0},
                     {1, 1, 1, u"kept", 0},
                     {2, 0, 1, u"hidden row", 0},
                     {2, 2, 1, u"up", 1},
                     {3, 2, 1, u"below", 0}});
        setMerged(g, {{1, 1, 2, 1}}); // columns 1 (hidden) and 2 of row 1
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        ASSERT_FALSE(shown.empty());
        for (const char16_t *t : {u"shown", u"kept", u"below"})
            EXPECT_NE(find(shown, t), nullptr);
        for (const char16_t *t : {u"spilling", u"hidden row", u"up"})
            EXPECT_EQ(find(shown, t), nullptr);
    });
}

// Text of a format that shrinks to fit (XF shrink flag) does not spill into
// its empty neighbour: it is made smaller to fit its cell, while the same
// text of another format spills.
TEST_F(GridLayoutTest, ShrinkToFitTextStaysInItsCell)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(2, 3, kRow, kInch);
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_left), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"shrunk to fit its narrow cell", 0, 1},
                     {1, 0, 1, u"spilling over its empty neighbours", 0, 0}});
        ExcelXf xfs[2]{};
        xfs[1].shrinkMerge = 0x10;
        ExcelWorkbook wb{};
        wb.xfs = xfs;
        wb.xfCount = 2;
        g->workbook = &wb;
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        g->workbook = nullptr; // only the layout reads it
        ASSERT_FALSE(shown.empty());
        int32_t right[2] = {INT32_MIN, INT32_MIN};
        for (const Shown &t : shown) {
            uint32_t row = t.box.y1 > -kRow ? 0 : 1;
            right[row] = std::max(right[row], t.box.x1);
            EXPECT_GE(t.box.x0, kLeft);
        }
        // The whole text, not only what the cell's edge leaves of it.
        EXPECT_NE(find(shown, u"shrunk to fit its narrow cell"), nullptr);
        EXPECT_GT(right[0], kLeft + kInch / 2);
        EXPECT_LE(right[0], kLeft + kInch);
        EXPECT_GT(right[1], kLeft + kInch);
    });
}

// A number too wide for its cell, with a neighbour on the side it would
// spill to, is narrowed to fit whole (cut, it would read as another
// value: its sign and first digits lost), whether its value was loaded or
// edited; text in the same place keeps its size and is cut as before.
TEST_F(GridLayoutTest, ANumberTooWideForItsCellIsNarrowedNotCut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t half = kInch / 2;
        SheetGrid *g = makeGrid(3, 2, kRow, 0, {uint32_t(half), uint32_t(half)});
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_right), kw(PropId_whiteSpace, KwId_nowrap)})});
        setCells(g, {{0, 0, 1, u"x", 0},
                     {0, 1, 1, u"-1234567.25", 0},
                     {1, 0, 1, u"x", 0},
                     {1, 1, 1, u"-1234567.75", 0},
                     {2, 0, 1, u"x", 0},
                     {2, 1, 1, u"-7654321.5", 0}});
        ASSERT_EQ(Excel_Sheet_putValue(g, 0, 1, Excel_editNumber, -1234567.25), 0);
        ExcelCellEdit *edit = Excel_editNew(Excel_editNumber, 2, 1, nullptr);
        ASSERT_NE(edit, nullptr);
        edit->value.number = -7654321.5;
        Excel_editInsert(&g->widthCells, edit);
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        const Shown *loaded = find(shown, u"-1234567.25"), *edited = find(shown, u"-7654321.5");
        ASSERT_TRUE(loaded && edited) << shown.size();
        for (const Shown *n : {loaded, edited}) {
            EXPECT_GE(n->box.x0, kLeft + half);
            EXPECT_LE(n->box.x1, kLeft + kInch);
            EXPECT_GT(n->box.x1, kLeft + kInch - half / 4); // still aligned right
        }
        // The text keeps its size: what its cell leaves of it is shown.
        EXPECT_EQ(find(shown, u"-1234567.75"), nullptr);
    });
}

// The loaded values are found for every cell that has one, whatever order
// they were stored in, with cells without values and rows without numbers
// between them: each number too wide for its cell is narrowed, each other
// text is cut.
TEST_F(GridLayoutTest, LoadedNumbersOfEveryRowAreNarrowed)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t half = kInch / 2;
        SheetGrid *g = makeGrid(6, 2, kRow, 0, {uint32_t(half), uint32_t(half)});
        setFormats(g,
                   {rule({kw(PropId_textAlign, KwId_right), kw(PropId_whiteSpace, KwId_nowrap)})});
        // Each text of the second column has one beside it, so that none
        // spills into the first.
        setCells(g, {{0, 0, 1, u"x", 0},
                     {0, 1, 1, u"-1234567.25", 0},
                     {1, 0, 1, u"-2234567.25", 0},
                     {1, 1, 1, u"-3234567.25", 0},
                     {2, 0, 1, u"x", 0},
                     {2, 1, 1, u"not a number", 0},
                     {4, 0, 1, u"-4234567.25", 0},
                     {5, 0, 1, u"x", 0},
                     {5, 1, 1, u"-5234567.25", 0}});
        // Stored out of order, one of them for a cell that shows no text.
        struct {
            uint32_t row, column;
        } stored[] = {{5, 1}, {1, 0}, {3, 0}, {0, 1}, {4, 0}, {1, 1}};
        for (const auto &v : stored)
            ASSERT_EQ(Excel_Sheet_putValue(g, v.row, v.column, Excel_editNumber, -1.5), 0);
        std::vector<Shown> shown = layOutTexts(doc, root, g);
        for (const char16_t *number :
             {u"-1234567.25", u"-2234567.25", u"-3234567.25", u"-4234567.25", u"-5234567.25"}) {
            const Shown *n = find(shown, number);
            ASSERT_NE(n, nullptr) << char(number[1]);
            EXPECT_LE(int64_t(n->box.x1) - n->box.x0, half) << char(number[1]);
        }
        EXPECT_EQ(find(shown, u"not a number"), nullptr);
    });
}

TEST_F(GridLayoutTest, TheGridReachesItsLastTextBelowItsLines)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(6, 4, kRow, kInch);
        setFormats(g, {rule({kw(PropId_textAlign, KwId_left)})});
        setCells(g, {{0, 0, 1, u"head", 0}, {3, 1, 1, u"last", 0}, {5, 3, 4, nullptr, 0}});
        setSegments(&g->edgeLists->rows[1], {{0, 0, 1, 8, 0, 0}});
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Edr_Style *style = compute(doc, group(doc, root));
        ASSERT_NE(style, nullptr);
        {
            Box b(doc);
            ObjHeader *item = layOut(doc, b, node, style);
            ASSERT_NE(CellGrid_part(item), nullptr);
            Rect box = Obj_box(item);
            EXPECT_EQ(box.y0, -4 * kRow);         // the bottom of row 3
            EXPECT_EQ(box.x1, kLeft + 2 * kInch); // the right of column 1
            EXPECT_EQ(b.box.minY, -4 * kRow);
            EXPECT_EQ(b.box.maxX, kLeft + 2 * kInch);
        }
        Edr_Style_release(style);
    });
}

TEST_F(GridLayoutTest, AGridWithoutCellsFillsOrSegmentsGivesAnEmptyItem)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        SheetGrid *g = makeGrid(0, 0, kRow, kInch);
        Edr_Node *node = attachGrid(doc, root, g);
        ASSERT_NE(node, nullptr);
        Box b(doc);
        ASSERT_EQ(GridLayout_run(&b.box, node, nullptr), 0);
        LayerList_selectKey(b.box.layers, 0);
        ObjHeader *item = b.box.layers->current->first;
        LayerList_selectKey(b.box.layers, 1);
        ASSERT_NE(CellGrid_part(item), nullptr);
        EXPECT_EQ(CellGrid_part(item)->fills->count, 0u);
        EXPECT_EQ(CellGrid_part(item)->lines->horizontalCount, 0u);
        EXPECT_EQ(b.box.block.lineLeft, kLeft); // nothing to move past
        EXPECT_EQ(b.box.maxX, 0);               // nor to reach
        EXPECT_EQ(b.box.minY, 0);
        // A node of another kind, or one without a grid, places nothing.
        GridLayoutCtx *ctx = nullptr;
        EXPECT_EQ(GridLayout_create(&ctx, root, nullptr, &b.box), Res_nullInput);
        EXPECT_EQ(ctx, nullptr);
        Edr_Node *empty = nullptr;
        ASSERT_EQ(
            Edr_Node_createRecordRef(doc, root, Edr_Insert_lastChild, &empty, nullptr, nullptr), 0);
        EXPECT_EQ(GridLayout_run(&b.box, empty, nullptr), 0);
        EXPECT_EQ(GridLayout_run(&b.box, root, nullptr), 0);
        EXPECT_EQ(b.box.layers->first->first, item); // nothing was added
    });
}

// Wrapped text taller than its row shows the lines that fit, whatever its
// vertical alignment: no line shows more than half of itself over the row
// below, and the first line always shows; in a row tall enough every line
// shows.
TEST_F(GridLayoutTest, WrappedTextTallerThanItsRowKeepsToIt)
{
    const std::u16string words = u"aa bb cc dd ee ff gg hh ii jj kk";
    struct Case {
        const char *name;
        uint32_t anchor;
        int32_t rowHeight;
        bool all; // every word shows
    } cases[] = {
        {"top, short row", KwId_top, kRow, false},
        {"bottom, short row", KwId_bottom, kRow, false},
        {"centre, short row", KwId_center, kRow, false},
        {"top, tall row", KwId_top, 8 * kInch, true},
        {"bottom, tall row", KwId_bottom, 8 * kInch, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            SheetGrid *g = makeGrid(3, 1, k.rowHeight, 0, {kInch / 2});
            setFormats(g,
                       {rule({kw(PropId_textAlign, KwId_left), kw(PropId_verticalAnchor, k.anchor),
                              kw(PropId_whiteSpace, KwId_normal)})});
            setCells(g, {{1, 0, 0, words.c_str(), 0}});
            std::vector<Shown> shown = layOutTexts(doc, root, g);
            ASSERT_FALSE(shown.empty());
            EXPECT_NE(find(shown, u"aa"), nullptr);
            const int64_t top = -int64_t(k.rowHeight), bottom = -2 * int64_t(k.rowHeight);
            for (const Shown &t : shown) {
                const int64_t middle = (int64_t(t.box.y0) + t.box.y1) / 2;
                EXPECT_LE(middle, top) << std::string(t.text.begin(), t.text.end());
                EXPECT_GE(middle, bottom) << std::string(t.text.begin(), t.text.end());
            }
            if (k.all)
                for (const char16_t *w : {u"aa", u"ee", u"kk"})
                    EXPECT_NE(find(shown, w), nullptr);
            else
                EXPECT_EQ(find(shown, u"kk"), nullptr);
        });
    }
}

} // namespace

// The room an unpaged page keeps for its header moves the grid, its lines
// and its text down below it; the grid's own coordinates keep its top at 0
// and the item's origin carries the move.
TEST_F(GridLayoutTest, TheGridStandsBelowTheRoomKeptForAPageHeader)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (int32_t room : {0, kInch / 2}) {
            SheetGrid *g = makeGrid(6, 4, kRow, kInch);
            setFormats(g, {rule({kw(PropId_textAlign, KwId_left)})});
            setCells(g, {{0, 0, 1, u"first", 0}, {3, 1, 1, u"last", 0}});
            Edr_Node *node = attachGrid(doc, root, g);
            ASSERT_NE(node, nullptr);
            Edr_Style *style = compute(doc, group(doc, root));
            ASSERT_NE(style, nullptr);
            {
                Box b(doc);
                SectionRec rec{};
                rec.decorRoom = room;
                b.box.section = &rec;
                ObjHeader *item = layOut(doc, b, node, style);
                ASSERT_NE(CellGrid_part(item), nullptr);
                EXPECT_EQ(item->origin[1], -room);
                Rect shown = Obj_shownBox(item);
                EXPECT_EQ(shown.y0, -room - 4 * kRow) << room; // the bottom of row 3
                EXPECT_EQ(b.box.minY, -room - 4 * kRow) << room;
                std::vector<Shown> t = texts(b.box.layers);
                const Shown *first = find(t, u"first");
                const Shown *last = find(t, u"last");
                ASSERT_TRUE(first && last) << room;
                // Each text stays within its row.
                EXPECT_LE(first->box.y1, -room) << room;
                EXPECT_GE(first->box.y0, -room - kRow) << room;
                EXPECT_LE(last->box.y1, -room - 3 * kRow) << room;
                EXPECT_GE(last->box.y0, -room - 4 * kRow) << room;
            }
            Edr_Style_release(style);
        }
    });
}
