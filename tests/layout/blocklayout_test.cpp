// Block layout and the block builder over documents built through the
// document model: relative and absolute boxes, display none, insets wider
// than the block and nested blocks in a full layout pass; the placement of
// floats, the containing rectangle of positioned boxes and the table's
// stack guard on boxes set up by hand.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/triple.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/style/lookup.h"
#include "document/style/style.h"
#include "layout/block.h"
#include "layout/floatarea.h"
#include "graphics/boxitem.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/replaced.h"
#include "graphics/clippath.h"
#include "graphics/pagerec.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

constexpr int32_t kInch = 0x10000;
constexpr uint32_t kHtml = 227;

// A block of a web page's section whose style props limit its width: its
// lines must lie between left and right, and wrap or not.
struct WidthLimitCase {
    const char *name;
    std::initializer_list<Prop> props;
    int32_t left, right; // where the block's lines must lie
    bool wraps;
};

class BlockLayoutTest : public EdrFixture {
  protected:
    // Lays the case's block out with "one two three four" in it, sizes
    // taken as content boxes or not, and checks where its lines lie.
    void checkWidthLimits(const WidthLimitCase &c, bool contentBox);
};

Edr_Node *text(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s)
{
    Edr_Node *t = nullptr;
    EXPECT_EQ(
        Edr_Node_createText(doc, parent, Edr_Insert_lastChild, &t, s.c_str(), uint32_t(s.size())),
        0);
    return t;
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

// A section of a 6 by 10 inch page with text of a quarter inch, and a
// paragraph in it (returned; the section in *section when asked).
Edr_Node *pageParagraph(Edr_Doc *doc, Edr_Node *root, Edr_Node **section = nullptr)
{
    Edr_Node *s = group(doc, root);
    own(doc, s, 2,
        rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
              len(PropId_height, 10 * kInch), len(PropId_fontSize, kInch / 4)}));
    Edr_Node *p = group(doc, s);
    own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
    if (section)
        *section = s;
    return p;
}

// A white block first in section s, whose colour the page takes (a web
// page's first coloured block paints the page), so that the blocks after
// it keep their own backgrounds.
void whiteCanvas(Edr_Doc *doc, Edr_Node *s)
{
    Edr_Node *canvas = group(doc, s);
    own(doc, canvas, 2,
        rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, 0xFFFFFFFFu)}));
}

int pass(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int err = Layout_document(doc);
    Edr_Doc_readUnlock(doc);
    return err;
}

// The text items of page `page` of section index, left to right, top down.
std::vector<Rect> textBoxes(Edr_Doc *doc, int32_t index, uint32_t page = 0)
{
    std::vector<Rect> out;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, index, page, 0) != 0)
        return out;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o))
        if (Obj_itemKind(o) == Obj_itemText)
            out.push_back(Obj_shownBox(o));
    Edr_Page_release(e, 0);
    std::sort(out.begin(), out.end(), [](const Rect &a, const Rect &b) {
        return a.y1 != b.y1 ? a.y1 > b.y1 : a.x0 < b.x0;
    });
    return out;
}

// Every box of a text item showing text on the first page of section
// index.
std::vector<Rect> boxesOf(Edr_Doc *doc, int32_t index, const std::u16string &text)
{
    std::vector<Rect> found;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, index, 0, 0) != 0)
        return found;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        if (Obj_itemKind(o) != Obj_itemText)
            continue;
        const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
        if (t->chars && std::u16string(t->chars + t->start, t->count) == text)
            found.push_back(Obj_shownBox(o));
    }
    Edr_Page_release(e, 0);
    return found;
}

// The box of the text item showing text on the page of section index
// (all zero when there is none; the last one when there are several).
Rect boxOf(Edr_Doc *doc, int32_t index, const std::u16string &text)
{
    std::vector<Rect> found = boxesOf(doc, index, text);
    return found.empty() ? Rect{} : found.back();
}

void BlockLayoutTest::checkWidthLimits(const WidthLimitCase &c, bool contentBox)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        if (contentBox) {
            Edr_StyleCtx *styles = Edr_StyleCtx_get(doc);
            ASSERT_NE(styles, nullptr);
            styles->boxSizing = 1;
        }
        Edr_Node *s = section(doc, root);
        Edr_Node *b = group(doc, s);
        own(doc, b, 2, rule(c.props));
        text(doc, b, u"one two three four");
        ASSERT_EQ(pass(doc), 0);
        std::vector<Rect> lines = textBoxes(doc, 0);
        ASSERT_FALSE(lines.empty()) << c.name;
        int32_t top = lines[0].y1;
        bool wrapped = false;
        for (const Rect &r : lines) {
            EXPECT_GE(r.x0, c.left - kInch / 16) << c.name;
            EXPECT_LE(r.x1, c.right + kInch / 16) << c.name;
            wrapped = wrapped || r.y1 < top;
        }
        EXPECT_EQ(wrapped, c.wraps) << c.name;
    });
}

TEST_F(BlockLayoutTest, RelativeBoxesMoveAndAbsoluteBoxesTakeNoRoom)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        // Section 0: two plain blocks. Section 1: the first block moved
        // relatively. Section 2: the first block absolute at (2, 1)
        // inches, so the second block starts at the top.
        const struct {
            std::initializer_list<Prop> first;
        } cases[] = {
            {{kw(PropId_display, KwId_block)}},
            {{kw(PropId_display, KwId_block), kw(PropId_position, KwId_relative),
              len(PropId_left, kInch / 2), len(PropId_top, kInch / 4)}},
            {{kw(PropId_display, KwId_block), kw(PropId_position, KwId_absolute),
              len(PropId_left, 2 * kInch), len(PropId_top, kInch)}},
        };
        for (const auto &c : cases) {
            Edr_Node *s = section(doc, root);
            Edr_Node *a = group(doc, s);
            own(doc, a, 2, rule(c.first));
            text(doc, a, u"first");
            Edr_Node *b = group(doc, s);
            own(doc, b, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, b, u"second");
        }
        ASSERT_EQ(pass(doc), 0);
        Rect first[3], second[3];
        for (int32_t i = 0; i < 3; i++) {
            first[i] = boxOf(doc, i, u"first");
            second[i] = boxOf(doc, i, u"second");
        }
        // The second block lies below the first.
        EXPECT_LE(second[0].y1, first[0].y0);
        // Relative: the first moves by (left, -top); the second keeps the
        // place the first left it.
        EXPECT_EQ(first[1].x0 - first[0].x0, kInch / 2);
        EXPECT_EQ(first[1].y1 - first[0].y1, -kInch / 4);
        EXPECT_EQ(second[1].x0, second[0].x0);
        EXPECT_EQ(second[1].y1, second[0].y1);
        // Absolute: the second block takes the top; the first is at its
        // position.
        EXPECT_EQ(second[2].y1, first[0].y1);
        EXPECT_EQ(first[2].x0, 2 * kInch);
        EXPECT_EQ(first[2].y1, -kInch);
    });
}

// On a web page an absolute box's width is its content's: the box is as
// wide as the width with its paddings and borders, once each, whether it
// is placed by its left offset or by its right one, and its text stands
// inside the paddings (a right-hand table of contents drawn wider than it
// is covered the end of the line beside it).
TEST_F(BlockLayoutTest, AnAbsoluteBoxIsItsWidthWithItsEdgesOnce)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        Edr_StyleCtx *styles = Edr_StyleCtx_get(doc);
        ASSERT_NE(styles, nullptr);
        styles->boxSizing = 1;
        // Section 0: placed by left 0; section 1: by right 0; both 2 inches
        // wide with paddings of half an inch and borders of 1/16 inch.
        const uint32_t sides[] = {PropId_left, PropId_right};
        for (uint32_t side : sides) {
            Edr_Node *s = section(doc, root);
            Edr_Node *a = group(doc, s);
            own(doc, a, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_position, KwId_absolute),
                      len(side, 0), len(PropId_top, 0), len(PropId_width, 2 * kInch),
                      len(PropId_paddingLeft, kInch / 2), len(PropId_paddingRight, kInch / 2),
                      kw(PropId_borderLeftStyle, KwId_solid),
                      kw(PropId_borderRightStyle, KwId_solid),
                      len(PropId_borderLeftWidth, kInch / 16),
                      len(PropId_borderRightWidth, kInch / 16)}));
            text(doc, a, u"one two three four five six seven eight nine ten");
        }
        ASSERT_EQ(pass(doc), 0);
        const int32_t edge = kInch / 2 + kInch / 16;
        // Where the content lies: after the left edges, 2 inches wide; by
        // the right offset the whole box of 3 1/8 inches ends at 6 inches.
        const int32_t lefts[] = {edge, 6 * kInch - 2 * kInch - edge};
        for (int32_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            std::vector<Rect> lines = textBoxes(doc, i);
            ASSERT_GT(lines.size(), 1u) << "the text wraps in 2 inches";
            int32_t x0 = INT32_MAX, x1 = INT32_MIN;
            for (const Rect &r : lines) {
                x0 = std::min(x0, r.x0);
                x1 = std::max(x1, r.x1);
            }
            EXPECT_NEAR(x0, lefts[i], kInch / 32);
            EXPECT_LE(x1, lefts[i] + 2 * kInch + kInch / 32);
            EXPECT_GT(x1, lefts[i] + kInch) << "the lines use the content's width";
        }
    });
}

// An absolute box without a width is as wide as its content: placed by
// its right offset alone it keeps its right edge there (its text ends where
// right-aligned text of a block with that right margin ends); placed by its
// left offset it starts there and its background ends with its content.
TEST_F(BlockLayoutTest, AnAbsoluteBoxWithoutAWidthShrinksToItsContent)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        Edr_Node *s = section(doc, root);
        Edr_Node *ref = group(doc, s);
        own(doc, ref, 2,
            rule({kw(PropId_display, KwId_block), kw(PropId_textAlign, KwId_right),
                  len(PropId_marginRight, kInch)}));
        text(doc, ref, u"reference");
        Edr_Node *byRight = group(doc, s);
        own(doc, byRight, 2,
            rule({kw(PropId_display, KwId_block), kw(PropId_position, KwId_absolute),
                  len(PropId_right, kInch), len(PropId_top, kInch)}));
        text(doc, byRight, u"right");
        Edr_Node *byLeft = group(doc, s);
        own(doc, byLeft, 2,
            rule({kw(PropId_display, KwId_block), kw(PropId_position, KwId_absolute),
                  len(PropId_left, kInch), len(PropId_top, 2 * kInch),
                  col(PropId_backgroundColor, 0xFF00FF00u)}));
        text(doc, byLeft, u"left");
        ASSERT_EQ(pass(doc), 0);
        Rect r = boxOf(doc, 0, u"reference"), a = boxOf(doc, 0, u"right"),
             l = boxOf(doc, 0, u"left");
        EXPECT_NEAR(double(a.x1), double(r.x1), kInch / 16.0);
        EXPECT_NEAR(double(l.x0), double(kInch), kInch / 16.0);
        // The green background of the left-placed box ends with its text.
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_find(&e, doc, 0, 0, 0), 0);
        bool found = false;
        for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
            if (o->cls != &BoxItem_class || BoxItem_part(o)->background.colour != 0xFF00FF00u)
                continue;
            Rect b = Obj_shownBox(o);
            // The box's own background, around its text.
            if (b.y1 >= l.y1 && b.y0 <= l.y0 && b.y1 - b.y0 < kInch && b.x0 <= l.x0 &&
                b.x0 > kInch / 2) {
                found = true;
                EXPECT_LT(b.x1, l.x1 + kInch / 8);
            }
        }
        Edr_Page_release(e, 0);
        EXPECT_TRUE(found);
    });
}

// A float without a width is as wide as its content, up to the room it
// has; one nested in eight floats or more takes the whole room instead
// (measuring reads the whole content, once for every float around it).
// Here a right float holding "x" stands in a left float as wide as the
// text "a longer line" beside it: measured, the "x" ends at the container's
// right edge; unmeasured, its float fills the container and the "x" starts
// at the left.
TEST_F(BlockLayoutTest, FloatsNestedDeepInFloatsTakeTheWholeRoom)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        const int depths[] = {1, 7, 8, 12};
        for (int depth : depths) {
            Edr_Node *parent = section(doc, root);
            for (int i = 0; i < depth; i++) {
                Edr_Node *f = group(doc, parent);
                own(doc, f, 2, rule({kw(PropId_display, KwId_block), kw(PropId_float, KwId_left)}));
                parent = f;
            }
            Edr_Node *right = group(doc, parent);
            own(doc, right, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_float, KwId_right)}));
            text(doc, right, u"x");
            Edr_Node *line = group(doc, parent);
            own(doc, line, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, line, u"longerline");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(depths)); i++) {
            Rect x = boxOf(doc, i, u"x"), line = boxOf(doc, i, u"longerline");
            ASSERT_LT(x.x0, x.x1) << depths[i];
            ASSERT_LT(line.x0, line.x1) << depths[i];
            if (depths[i] < 8)
                EXPECT_NEAR(double(x.x1), double(line.x1), kInch / 8.0) << depths[i];
            else
                EXPECT_NEAR(double(x.x0), double(line.x0), kInch / 8.0) << depths[i];
        }
    });
}

// A line that does not wrap and is wider than its block overflows it by
// the block's alignment: centred, it sticks out on both sides. A table cell
// with a width keeps that too when it is laid out outside a table being
// placed: only a table counts its cells' unwrapped lines as wrapping ones.
TEST_F(BlockLayoutTest, AnUnwrappedCellLineOutsideATableOverflowsByItsAlignment)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const std::u16string word(80, u'w'); // wider than the section
        for (uint32_t display : {KwId_block, KwId_tableCell}) {
            Edr_Node *s = section(doc, root);
            Edr_Node *b = group(doc, s);
            own(doc, b, 2,
                rule({kw(PropId_display, display), len(PropId_width, kInch),
                      kw(PropId_whiteSpace, KwId_nowrap), kw(PropId_textAlign, KwId_center)}));
            text(doc, b, word);
        }
        ASSERT_EQ(pass(doc), 0);
        Rect block = boxOf(doc, 0, word), cell = boxOf(doc, 1, word);
        ASSERT_TRUE(Rect_isNonEmpty(&block));
        ASSERT_TRUE(Rect_isNonEmpty(&cell));
        // The block is an inch wide; the cell, whose width the table it
        // is not in would give it, takes the section's 6 inches.
        EXPECT_LT(block.x0, 0) << "the centred word sticks out on the left";
        EXPECT_NEAR((double(block.x0) + block.x1) / 2, kInch / 2, kInch / 16.0);
        EXPECT_LT(cell.x0, 0) << "the centred word sticks out on the left";
        EXPECT_NEAR((double(cell.x0) + cell.x1) / 2, 3 * kInch, kInch / 16.0);
    });
}

// In compatibility mode (a web page read in quirks mode) a block with a
// width grows to a word wider than it; otherwise its box keeps its width
// and the word overflows it.
TEST_F(BlockLayoutTest, InCompatibilityModeABlockGrowsToAWordWiderThanIt)
{
    const struct {
        const char *name;
        uint32_t mode;
        bool grows;
    } cases[] = {
        {"standards", 0, false},
        {"compatibility", 1, true},
    };
    const std::u16string word(64, u'w');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            ASSERT_EQ(Edr_Doc_setMode348(doc, c.mode), 0);
            Edr_Node *s = section(doc, root);
            whiteCanvas(doc, s);
            Edr_Node *b = group(doc, s);
            own(doc, b, 2,
                rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, 0xFF00FF00u),
                      len(PropId_width, kInch)}));
            text(doc, b, word);
            ASSERT_EQ(pass(doc), 0);
            const int32_t width = kInch;
            Rect t = boxOf(doc, 0, word);
            ASSERT_GT(t.x1, width); // the word is wider than the block
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_find(&e, doc, 0, 0, 0), 0);
            int found = 0;
            for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
                if (o->cls != &BoxItem_class || BoxItem_part(o)->background.colour != 0xFF00FF00u)
                    continue;
                found++;
                Rect box = Obj_shownBox(o);
                EXPECT_EQ(box.x0, 0);
                if (c.grows)
                    EXPECT_GE(box.x1, t.x1);
                else
                    EXPECT_EQ(box.x1, width);
            }
            Edr_Page_release(e, 0);
            EXPECT_EQ(found, 1);
        });
    }
}

// A block whose width is left to its container keeps within its
// The background of the page item painted in colour on the first page of
// section 0 (all zero when there is none).
Rect backgroundOf(Edr_Doc *doc, uint32_t colour)
{
    Rect found{};
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, 0, 0, 0) != 0)
        return found;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o))
        if (o->cls == &BoxItem_class && BoxItem_part(o)->background.colour == colour)
            found = Obj_shownBox(o);
    Edr_Page_release(e, 0);
    return found;
}

// Margins collapse outside a block without a top border or padding: its
// background starts below its first child's top margin, where the child's
// text stands, and a block with only a height stands below the margin of
// the block before it, which then is not counted again after it.
TEST_F(BlockLayoutTest, ABackgroundStartsBelowTheMarginsCollapsedAboveIt)
{
    constexpr uint32_t kGreen = 0xFF00FF00u, kRed = 0xFF0000FFu;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        Edr_Node *s = section(doc, root);
        whiteCanvas(doc, s);
        Edr_Node *outer = group(doc, s);
        own(doc, outer, 2,
            rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, kGreen)}));
        Edr_Node *child = group(doc, outer);
        own(doc, child, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_marginTop, kInch),
                  len(PropId_marginBottom, kInch / 2)}));
        text(doc, child, u"first");
        Edr_Node *bar = group(doc, s);
        own(doc, bar, 2,
            rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, kRed),
                  len(PropId_height, kInch / 2)}));
        Edr_Node *after = group(doc, s);
        own(doc, after, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_marginTop, kInch / 4)}));
        text(doc, after, u"after");
        ASSERT_EQ(pass(doc), 0);
        Rect first = boxOf(doc, 0, u"first"), green = backgroundOf(doc, kGreen),
             red = backgroundOf(doc, kRed), last = boxOf(doc, 0, u"after");
        ASSERT_TRUE(Rect_isNonEmpty(&green));
        ASSERT_TRUE(Rect_isNonEmpty(&red));
        // The green background holds the text and not the inch above it.
        EXPECT_GE(green.y1, first.y1);
        EXPECT_LT(green.y1, first.y1 + kInch / 2);
        // The red bar is half an inch below the green block's last line
        // (the child's bottom margin), half an inch high, and the next text
        // is a quarter inch below it.
        EXPECT_NEAR(double(red.y1), double(green.y0 - kInch / 2), kInch / 32.0);
        EXPECT_EQ(red.y1 - red.y0, kInch / 2);
        EXPECT_LE(last.y1, red.y0 - kInch / 4);
        EXPECT_GT(last.y1, red.y0 - kInch / 2);
    });
}

// max-width: its lines wrap there, and with auto side margins it is centred
// in its container; a max-width wider than the room changes nothing.
TEST_F(BlockLayoutTest, ABlockWithoutAWidthKeepsWithinItsMaxWidth)
{
    const WidthLimitCase cases[] = {
        {"capped",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 2 * kInch)},
         0,
         2 * kInch,
         true},
        {"centred",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 2 * kInch),
          kw(PropId_marginLeft, KwId_auto), kw(PropId_marginRight, KwId_auto)},
         2 * kInch,
         4 * kInch,
         true},
        {"roomy",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 20 * kInch)},
         0,
         6 * kInch,
         false},
    };
    for (const auto &c : cases)
        checkWidthLimits(c, false);
}

// On a web page min-width and max-width limit the content box: the room
// they clamp is the container's less the block's paddings, which stay
// outside the clamped width. A limit the room already keeps gives the
// block no width of its own (its lines are not squeezed to its paddings).
TEST_F(BlockLayoutTest, OnAWebPageTheWidthLimitsClampTheContentBox)
{
    const WidthLimitCase cases[] = {
        {"roomy",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 20 * kInch),
          len(PropId_paddingLeft, kInch)},
         kInch,
         6 * kInch,
         false},
        {"roomy with a minimum",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 20 * kInch),
          len(PropId_minWidth, 2 * kInch), len(PropId_paddingLeft, kInch)},
         kInch,
         6 * kInch,
         false},
        {"capped",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 2 * kInch),
          len(PropId_paddingLeft, kInch)},
         kInch,
         3 * kInch,
         true},
        {"capped by the room less the padding",
         {kw(PropId_display, KwId_block), len(PropId_maxWidth, 5 * kInch + kInch / 2),
          len(PropId_paddingLeft, kInch)},
         kInch,
         6 * kInch,
         false},
    };
    for (const auto &c : cases)
        checkWidthLimits(c, true);
}

// A page whose content runs past the lowest position layout can reach ends
// there: the pass succeeds and keeps everything placed above that point,
// whether the end falls between blocks, inside a block's lines or deep in
// nested blocks; nothing after it is placed.
TEST_F(BlockLayoutTest, APageRunningPastTheCoordinateRangeKeepsWhatWasPlaced)
{
    // The range ends 21,845 inches down.
    constexpr int32_t kTall = 4000 * kInch;
    const struct {
        const char *name;
        int depth;            // wrappers around the content
        int tallBlocks;       // blocks of 4,000 inches, "b0", "b1"...
        int32_t spacer;       // a block of this height first (0: none)
        const char *lastKept; // text drawn last
        const char *firstCut; // text never drawn
    } cases[] = {
        {"between blocks", 0, 7, 0, "b5", "b6"},
        {"inside nested blocks", 3, 7, 0, "b5", "b6"},
        {"inside a block's lines", 1, 0, 21840 * kInch, "l0", "l39"},
    };
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            Edr_Node *parent = section(doc, root);
            text(doc, group(doc, parent), u"top");
            for (int i = 0; i < c.depth; i++) {
                parent = group(doc, parent);
                own(doc, parent, 2, rule({kw(PropId_display, KwId_block)}));
            }
            auto block = [&](int32_t height, const std::u16string &t) {
                Edr_Node *b = group(doc, parent);
                own(doc, b, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre),
                          len(PropId_height, height)}));
                text(doc, b, t);
            };
            if (c.spacer)
                block(c.spacer, u"spacer");
            for (int i = 0; i < c.tallBlocks; i++)
                block(kTall, u"b" + std::u16string(1, char16_t(u'0' + i)));
            if (!c.tallBlocks) {
                std::u16string lines = u"l0";
                for (int i = 1; i < 40; i++)
                    lines += u"\nl" + std::u16string(1, char16_t(u'0' + i / 10)) +
                             std::u16string(1, char16_t(u'0' + i % 10));
                Edr_Node *b = group(doc, parent);
                own(doc, b, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre)}));
                text(doc, b, lines);
            }
            text(doc, group(doc, parent), u"after");
            std::u16string lastKept(c.lastKept, c.lastKept + strlen(c.lastKept));
            std::u16string firstCut(c.firstCut, c.firstCut + strlen(c.firstCut));
            // A second pass lays out the same page again.
            for (int run = 0; run < 2; run++) {
                ASSERT_EQ(pass(doc), 0) << c.name;
                Rect top = boxOf(doc, 0, u"top");
                EXPECT_TRUE(Rect_isNonEmpty(&top)) << c.name;
                EXPECT_GT(top.y0, -kInch) << c.name;
                EXPECT_EQ(boxesOf(doc, 0, lastKept).size(), 1u) << c.name;
                EXPECT_TRUE(boxesOf(doc, 0, firstCut).empty()) << c.name;
                EXPECT_TRUE(boxesOf(doc, 0, u"after").empty()) << c.name;
            }
        });
    }
}

// A line break ends its line; a second one right after it makes an empty
// line of its own, so the text after two breaks stands two lines below, and
// after three, three.
TEST_F(BlockLayoutTest, EachFurtherLineBreakAddsAnEmptyLine)
{
    int32_t step[4] = {};
    for (int breaks = 1; breaks <= 3; breaks++) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            Edr_Node *s = section(doc, root);
            Edr_Node *b = group(doc, s);
            own(doc, b, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, b, u"one");
            for (int i = 0; i < breaks; i++)
                own(doc, group(doc, b), 2, rule({kw(PropId_lineBreak, KwId_lineBreak)}));
            text(doc, b, u"two");
            ASSERT_EQ(pass(doc), 0);
            Rect one = boxOf(doc, 0, u"one"), two = boxOf(doc, 0, u"two");
            EXPECT_EQ(one.x0, two.x0) << breaks;
            step[breaks] = one.y1 - two.y1;
        });
    }
    ASSERT_GT(step[1], 0);
    EXPECT_NEAR(double(step[2]), 2.0 * step[1], step[1] / 8.0);
    EXPECT_NEAR(double(step[3]), 3.0 * step[1], step[1] / 8.0);
}

TEST_F(BlockLayoutTest, HiddenBlocksAndNarrowInsets)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A block not displayed places nothing; a block whose paddings are
        // wider than the section still starts its text at its left inset;
        // nested blocks stack down the page.
        Edr_Node *s = section(doc, root);
        Edr_Node *hidden = group(doc, s);
        own(doc, hidden, 2, rule({kw(PropId_display, KwId_none)}));
        text(doc, hidden, u"never");
        Edr_Node *wide = group(doc, s);
        own(doc, wide, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_paddingLeft, 4 * kInch),
                  len(PropId_paddingRight, 4 * kInch)}));
        text(doc, wide, u"x");
        Edr_Node *outer = group(doc, s);
        own(doc, outer, 2, rule({kw(PropId_display, KwId_block), len(PropId_marginLeft, kInch)}));
        Edr_Node *inner = group(doc, outer);
        own(doc, inner, 2,
            rule({kw(PropId_display, KwId_block), len(PropId_marginLeft, kInch / 2)}));
        text(doc, inner, u"inner");
        text(doc, outer, u"after");
        ASSERT_EQ(pass(doc), 0);
        std::vector<Rect> boxes = textBoxes(doc, 0);
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].x0, 4 * kInch);
        EXPECT_EQ(boxes[1].x0, kInch + kInch / 2);
        EXPECT_EQ(boxes[2].x0, kInch);
        EXPECT_LE(boxes[1].y1, boxes[0].y0);
        EXPECT_LE(boxes[2].y1, boxes[1].y0);
    });
}

// A frame (a block carrying an importer's box record) is laid out with
// its width left open, then shown as a page piece of its own over its
// padding box, with an object item where its content stood; a block that
// hides its overflow is cut at its padding box.
TEST_F(BlockLayoutTest, FramesBecomePiecesAndHiddenOverflowIsCut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        // Section 0: a frame with a quarter-inch padding and text wider
        // than the section, then a plain block.
        Prop18 *record = nullptr;
        ASSERT_EQ(Prop18_new(&record), 0);
        const uint32_t words[5] = {1, 2, 6, 85, 3};
        std::copy(words, words + 5, record->words);
        Prop boxRecord{};
        Prop_set111(&boxRecord, record);
        Edr_Node *s0 = section(doc, root);
        Edr_Node *frame = group(doc, s0);
        own(doc, frame, 2,
            rule({kw(PropId_display, KwId_block), boxRecord, len(PropId_paddingLeft, kInch / 4),
                  len(PropId_paddingTop, kInch / 4)}));
        Prop_free(&boxRecord);
        text(doc, frame,
             u"a frame whose text runs on far beyond the six inches of the section it is in");
        Edr_Node *after = group(doc, s0);
        own(doc, after, 2, rule({kw(PropId_display, KwId_block)}));
        text(doc, after, u"after");
        // Section 1: half an inch that hides its overflow over four lines
        // of a quarter inch, then a plain block.
        Edr_Node *s1 = section(doc, root);
        Edr_Node *cut = group(doc, s1);
        own(doc, cut, 2,
            rule({kw(PropId_display, KwId_block), kw(PropId_overflow, KwId_hidden),
                  len(PropId_height, kInch / 2)}));
        for (const char16_t *line : {u"one", u"two", u"three", u"four"}) {
            Edr_Node *g = group(doc, cut);
            own(doc, g, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, g, line);
        }
        Edr_Node *below = group(doc, s1);
        own(doc, below, 2, rule({kw(PropId_display, KwId_block)}));
        text(doc, below, u"below");
        ASSERT_EQ(pass(doc), 0);

        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_find(&e, doc, 0, 0, 0), 0);
        Edr_PageRec *page = Edr_Page_deref(e);
        Edr_PageRec *piece = page->nextRec;
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->buildState, uint32_t(Edr_PageBuild_ready));
        // The piece carries the box record and the frame's content size:
        // the padding box fills the section's width.
        const FramePieceRecord *r = static_cast<const FramePieceRecord *>(piece->block);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(std::equal(words, words + 5, r->words));
        EXPECT_EQ(r->width, 6 * kInch - kInch / 4);
        EXPECT_EQ(piece->bounds[2] - piece->bounds[0], 6 * kInch);
        EXPECT_EQ(piece->bounds[3] - piece->bounds[1], r->height + kInch / 4);
        // The frame's text is in the piece, not on the page; the page
        // shows the piece through an object item over the padding box.
        int pieceTexts = 0;
        for (ObjHeader *o = piece->objects; o; o = Obj_next(o))
            pieceTexts += Obj_itemKind(o) == Obj_itemText;
        EXPECT_GT(pieceTexts, 0);
        ObjHeader *shows = nullptr;
        int pageTexts = 0;
        for (ObjHeader *o = page->objects; o; o = Obj_next(o)) {
            pageTexts += Obj_itemKind(o) == Obj_itemText;
            if (o->spare == reinterpret_cast<uintptr_t>(piece))
                shows = o;
        }
        EXPECT_EQ(pageTexts, 1); // "after"
        ASSERT_NE(shows, nullptr);
        Rect shown = Obj_shownBox(shows);
        EXPECT_EQ(shown.x0, piece->bounds[0]);
        EXPECT_EQ(shown.y0, piece->bounds[1]);
        EXPECT_EQ(shown.x1, piece->bounds[2]);
        EXPECT_EQ(shown.y1, piece->bounds[3]);
        Edr_Page_release(e, 0);
        EXPECT_LE(boxOf(doc, 0, u"after").y1, shown.y0);

        // Section 1: the lines below half an inch are cut away and the
        // next block starts half an inch down.
        EXPECT_NE(boxOf(doc, 1, u"one").x1, 0);
        EXPECT_EQ(boxOf(doc, 1, u"three").x1, 0);
        EXPECT_EQ(boxOf(doc, 1, u"four").x1, 0);
        EXPECT_EQ(boxOf(doc, 1, u"below").y1, boxOf(doc, 1, u"one").y1 - kInch / 2);
    });
}

TEST_F(BlockLayoutTest, ParagraphsFillEveryPageOfAPagedSection)
{
    // Pages 4 inches high with half-inch top and bottom margins hold 12
    // lines of a quarter inch. Blocks of one line each, and a block whose
    // lines run over a page break, fill every page up to its bottom margin:
    // a block that went on to a new page does not carry the previous page's
    // coordinates along and push the next block down to another page.
    struct Case {
        const char *name;
        int before;    // one-line blocks before the long block
        int longLines; // lines of the long block (0: none)
        int after;     // one-line blocks after it
        std::vector<size_t> perPage;
    } cases[] = {
        {"one-line blocks", 30, 0, 0, {12, 12, 6}},
        {"a block over a page break", 8, 10, 20, {12, 12, 12, 2}},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_height, 4 * kInch), len(PropId_marginTop, kInch / 2),
                      len(PropId_marginBottom, kInch / 2), len(PropId_fontSize, kInch / 4)}));
            auto para = [&](const std::u16string &t) {
                Edr_Node *b = group(doc, s);
                own(doc, b, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre)}));
                text(doc, b, t);
            };
            for (int i = 0; i < c.before; i++)
                para(u"p");
            if (c.longLines) {
                std::u16string t = u"l";
                for (int i = 1; i < c.longLines; i++)
                    t += u"\nl";
                para(t);
            }
            for (int i = 0; i < c.after; i++)
                para(u"p");
            ASSERT_EQ(pass(doc), 0) << c.name;
            std::vector<size_t> perPage;
            for (uint32_t page = 0; page < 64; page++) {
                std::vector<Rect> lines = textBoxes(doc, 0, page);
                if (lines.empty())
                    break;
                perPage.push_back(lines.size());
                // Every line inside the margins, below the one before.
                EXPECT_LE(lines.front().y1, -kInch / 2) << c.name << " page " << page;
                EXPECT_GE(lines.back().y0, -4 * kInch + kInch / 2) << c.name << " page " << page;
                for (size_t i = 1; i < lines.size(); i++)
                    EXPECT_LE(lines[i].y1, lines[i - 1].y0) << c.name << " page " << page;
            }
            EXPECT_EQ(perPage, c.perPage) << c.name;
        });
    }
}

TEST_F(BlockLayoutTest, RunningOutOfMemoryInANestedBlockOnPagesFailsCleanly)
{
    // Blocks inside a block run over several pages. Wherever memory runs
    // out, the pass reports it (or copes) and nothing is read from a page
    // the failure left half made.
    for (uint64_t n = 1; n < 3000; n++) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_height, 2 * kInch), len(PropId_fontSize, kInch / 4)}));
            Edr_Node *outer = group(doc, s);
            own(doc, outer, 2, rule({kw(PropId_display, KwId_block)}));
            for (int i = 0; i < 6; i++) {
                Edr_Node *inner = group(doc, outer);
                own(doc, inner, 2, rule({kw(PropId_display, KwId_block)}));
                for (int j = 0; j < 3; j++) {
                    Edr_Node *line = group(doc, inner);
                    own(doc, line, 2, rule({kw(PropId_display, KwId_block)}));
                    text(doc, line, u"line");
                }
            }
            Mem_failAfter(n);
            int rc = pass(doc);
            Mem_failAfter(0);
            EXPECT_TRUE(rc == Res_ok || rc == Res_noMemory) << rc << " failing at " << n;
        });
    }
}

// An item of a list that starts with a block hands its outside marker to
// that block's first line. Wherever memory runs out, also after the hand
// and before the block takes it, the marker goes with the failed pass (the
// fixture checks the heap) and a pass that succeeds shows it.
TEST_F(BlockLayoutTest, AMarkerHandedToTheItemsFirstBlockIsFreedWhenThePassFails)
{
    bool completed = false;
    for (uint64_t n = 1; n < 3000 && !completed; n++) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *list = group(doc, s);
            own(doc, list, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_counterReset, KwId_listItem),
                      len(PropId_marginLeft, kInch)}));
            for (int i = 0; i < 2; i++) {
                Edr_Node *li = group(doc, list);
                own(doc, li, 2,
                    rule({kw(PropId_display, KwId_listItem), kw(PropId_listStyleType, KwId_disc),
                          kw(PropId_listStylePosition, KwId_outside)}));
                Edr_Node *p = group(doc, li);
                own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
                text(doc, p, u"para");
            }
            Mem_failAfter(n);
            int rc = pass(doc);
            // Still pending: the pass needed fewer allocations than n.
            bool untouched = Mem_failPending() != 0;
            Mem_failAfter(0);
            (void)Mem_takeOutOfMemory();
            ASSERT_TRUE(rc == Res_ok || rc == Res_noMemory) << rc << " failing at " << n;
            if (untouched) {
                ASSERT_EQ(rc, Res_ok);
                Rect bullet = boxOf(doc, 0, u"\u2022");
                Rect para = boxOf(doc, 0, u"para");
                ASSERT_TRUE(Rect_isNonEmpty(&bullet));
                ASSERT_TRUE(Rect_isNonEmpty(&para));
                EXPECT_LE(bullet.x1, para.x0);
                completed = true;
            }
        });
    }
    EXPECT_TRUE(completed);
}

TEST_F(BlockLayoutTest, LineSpacingRulesAndTheFirstLineIndent)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Text a quarter inch high: a line's natural height is 16384.
        const int32_t natural = kInch / 4;
        struct Case {
            int32_t kind; // -1: no rule
            int32_t value;
            int32_t pitch;
        } cases[] = {
            {-1, 0, natural},
            {0, kInch / 2, kInch / 2},       // exact
            {1, 150 << 16, natural * 3 / 2}, // a multiple in percent
            {2, kInch / 2, kInch / 2},       // a minimum above the natural height
            {2, kInch / 100, natural},       // a minimum below it
        };
        for (const Case &c : cases) {
            Edr_Node *s = section(doc, root);
            Edr_Node *b = group(doc, s);
            Prop spacing{};
            PropLineSpacing *record = nullptr;
            if (c.kind >= 0) {
                ASSERT_EQ(Obj_newTriple(&record, c.kind, c.value, 100 << 16), 0);
                Prop_set110(&spacing, record);
            }
            if (record)
                own(doc, b, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre),
                          len(PropId_textIndent, kInch / 2), spacing}));
            else
                own(doc, b, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre),
                          len(PropId_textIndent, kInch / 2)}));
            if (record)
                Prop_free(&spacing);
            text(doc, b, u"a\nb\nc");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(cases)); i++) {
            std::vector<Rect> lines = textBoxes(doc, i);
            ASSERT_EQ(lines.size(), 3u) << "case " << i;
            EXPECT_EQ(lines[0].y1 - lines[1].y1, cases[i].pitch) << "case " << i;
            EXPECT_EQ(lines[1].y1 - lines[2].y1, cases[i].pitch) << "case " << i;
            // The indent moves the first line only.
            EXPECT_EQ(lines[0].x0, kInch / 2);
            EXPECT_EQ(lines[1].x0, 0);
        }
    });
}

// A tab on a first line that hangs left of the block's edge: the edge is a
// stop of its own, unless an explicit stop comes before it; an indent to
// the right and the lines after the first keep the usual stops.
TEST_F(BlockLayoutTest, TabsOfAHangingFirstLineStopAtTheBlocksEdge)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        struct Case {
            const char *what;
            int32_t margin;  // margin-left
            int32_t indent;  // text-indent
            int32_t stop;    // an explicit left stop, 0: none
            int32_t expectX; // where the text after the tab starts
        } cases[] = {
            {"hanging", 2 * kInch, -2 * kInch, 0, 2 * kInch},
            {"hanging, a stop before the edge", 2 * kInch, -2 * kInch, kInch, kInch},
            {"hanging, a stop past the edge", 2 * kInch, -2 * kInch, 3 * kInch, 2 * kInch},
            {"hanging inside a margin", 3 * kInch, -2 * kInch, 0, 3 * kInch},
            {"indent to the right", 0, kInch / 4, 0, kInch / 2},
            {"no indent", 0, 0, 0, kInch / 2},
        };
        for (const Case &c : cases) {
            Edr_Node *sec = section(doc, root);
            Edr_Node *b = group(doc, sec);
            // Preformatted for its line ends, with the page's edge as the
            // tab origin that paged documents give.
            StyleRule *r = rule({kw(PropId_display, KwId_block), kw(PropId_whiteSpace, KwId_pre),
                                 len(PropId_marginLeft, c.margin), len(PropId_textIndent, c.indent),
                                 len(PropId_tabInterval, kInch / 2), len(PropId_tabOrigin, 0)});
            if (c.stop) {
                TabStopList *stops = nullptr;
                ASSERT_EQ(TabStops_create(&stops, 1), 0);
                TabStops_set(stops, 0, TabStop{c.stop, 0});
                Prop p{};
                Prop_set105(&p, stops);
                EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
                Prop_free(&p);
            }
            own(doc, b, 2, r);
            // The second line starts at the edge, where a tab goes on to
            // the next default stop.
            text(doc, b, u"a\tb\nc\td");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(cases)); i++) {
            const Case &c = cases[i];
            Rect a = boxOf(doc, i, u"a"), b = boxOf(doc, i, u"b"), d = boxOf(doc, i, u"d");
            ASSERT_LT(a.x0, a.x1) << c.what;
            ASSERT_LT(a.x1 - a.x0, kInch / 4) << c.what << ": the text before the tab is too wide";
            EXPECT_EQ(a.x0, c.margin + c.indent) << c.what;
            EXPECT_EQ(b.x0, c.expectX) << c.what;
            EXPECT_EQ(d.x0, c.stop > c.margin ? c.stop : c.margin + kInch / 2) << c.what;
        }
    });
}

TEST_F(BlockLayoutTest, ListItemMarkersTakeTheirRoomInsideAndHangOutside)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Section 0: an inside marker moves the item's text right by at
        // least the marker's least room. Section 1: an outside marker hangs
        // to the left of text that starts at the block's edge.
        const uint32_t positions[] = {KwId_inside, KwId_outside};
        for (uint32_t position : positions) {
            Edr_Node *s = section(doc, root);
            Edr_Node *item = group(doc, s);
            own(doc, item, 2,
                rule({kw(PropId_display, KwId_listItem), kw(PropId_listStyleType, KwId_disc),
                      kw(PropId_listStylePosition, position), len(PropId_marginLeft, kInch)}));
            text(doc, item, u"item");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < 2; i++) {
            Rect word = boxOf(doc, i, u"item");
            Rect bullet = boxOf(doc, i, u"\u2022");
            ASSERT_LT(word.x0, word.x1) << "section " << i;
            ASSERT_LT(bullet.x0, bullet.x1) << "section " << i << ": no marker";
            EXPECT_LE(bullet.x1, word.x0) << "section " << i;
            // Both sit on the same line.
            EXPECT_GT(bullet.y1, word.y0);
            EXPECT_LT(bullet.y0, word.y1);
            if (i == 0)
                EXPECT_GE(word.x0 - kInch, 0x3000);
            else
                EXPECT_EQ(word.x0, kInch);
        }
    });
}

// An item whose content is a paragraph shows its marker on the paragraph's
// first line, also when white space (the line break after the item's tag)
// stands before the paragraph: it collapses away and makes no line of its
// own for the marker.
TEST_F(BlockLayoutTest, AnItemsMarkerStandsOnItsParagraphsFirstLine)
{
    const std::u16string before[] = {u"", u"\n  "};
    for (const std::u16string &blank : before) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            Edr_Node *s = section(doc, root);
            Edr_Node *list = group(doc, s);
            own(doc, list, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_counterReset, KwId_listItem),
                      len(PropId_marginLeft, kInch)}));
            Edr_Node *item = group(doc, list);
            own(doc, item, 2,
                rule({kw(PropId_display, KwId_listItem), kw(PropId_listStyleType, KwId_disc)}));
            if (!blank.empty())
                text(doc, item, blank);
            Edr_Node *p = group(doc, item);
            own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, p, u"item");
            ASSERT_EQ(pass(doc), 0);
            Rect word = boxOf(doc, 0, u"item");
            Rect bullet = boxOf(doc, 0, u"\u2022");
            SCOPED_TRACE(blank.size());
            ASSERT_LT(word.x0, word.x1);
            ASSERT_LT(bullet.x0, bullet.x1) << "no marker";
            EXPECT_LE(bullet.x1, word.x0);
            EXPECT_GT(bullet.y1, word.y0) << "the marker stands above the text";
            EXPECT_LT(bullet.y0, word.y1) << "the marker stands below the text";
        });
    }
}

// Where a marker goes when the item does not place it itself: inside for an
// item outside any list (an inherited "outside" would hang it in a margin
// no list made), outside for an item of a list (a block that resets the
// list counter), inside again when the item asks for it.
TEST_F(BlockLayoutTest, ListItemOutsideAnyListShowsItsMarkerInside)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const struct {
            bool inList;
            uint32_t type;
            uint32_t ownPosition; // 0: none on the item
            std::u16string marker;
            bool inside;
        } cases[] = {
            {false, KwId_disc, 0, u"\u2022", true},          {false, KwId_decimal, 0, u"1. ", true},
            {true, KwId_disc, 0, u"\u2022", false},          {true, KwId_decimal, 0, u"1. ", false},
            {true, KwId_disc, KwId_inside, u"\u2022", true},
        };
        for (const auto &c : cases) {
            // Every section places markers outside for what it holds.
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_fontSize, kInch / 4),
                      kw(PropId_listStylePosition, KwId_outside)}));
            Edr_Node *parent = s;
            std::vector<Prop> item = {kw(PropId_display, KwId_listItem),
                                      kw(PropId_listStyleType, c.type)};
            if (c.inList) {
                parent = group(doc, s);
                own(doc, parent, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_counterReset, KwId_listItem),
                          len(PropId_marginLeft, kInch)}));
            } else {
                item.push_back(len(PropId_marginLeft, kInch));
            }
            if (c.ownPosition)
                item.push_back(kw(PropId_listStylePosition, c.ownPosition));
            StyleRule *r = rule({});
            for (const Prop &p : item)
                EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
            Edr_Node *li = group(doc, parent);
            own(doc, li, 2, r);
            text(doc, li, u"item");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(cases)); i++) {
            SCOPED_TRACE(i);
            Rect word = boxOf(doc, i, u"item");
            Rect marker = boxOf(doc, i, cases[i].marker);
            ASSERT_LT(word.x0, word.x1);
            ASSERT_LT(marker.x0, marker.x1) << "no marker";
            EXPECT_LE(marker.x1, word.x0);
            if (cases[i].inside) {
                EXPECT_GE(marker.x0, kInch);
                EXPECT_GE(word.x0 - kInch, 0x3000);
            } else {
                EXPECT_LT(marker.x0, kInch);
                EXPECT_EQ(word.x0, kInch);
            }
        }
    });
}

Edr_Node *data(Edr_Doc *doc, Edr_Node *parent, const Prop &value)
{
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createData(doc, parent, Edr_Insert_lastChild, &n, &value), 0);
    return n;
}

// An anchored object's content: its shape group, with a set of its own
// (the shape's offset within it, as a group shape's child starts with one),
// holding a 2 by 1 inch text box whose paragraph shows s.
void boxedText(Edr_Doc *doc, Edr_Node *object, int32_t shapeWidth, const std::u16string &s)
{
    Edr_Node *shape = group(doc, object);
    own(doc, shape, 2, rule({len(PropId_width, shapeWidth)}));
    Prop offset{};
    offset.id = PropId_position;
    offset.type = 10;
    data(doc, shape, offset);
    Edr_Node *box = group(doc, shape);
    own(doc, box, 2,
        rule({kw(PropId_display, KwId_block), kw(PropId_verticalAnchor, KwId_top),
              len(PropId_width, 2 * kInch), len(PropId_height, kInch)}));
    Edr_Node *para = group(doc, box);
    own(doc, para, 2, rule({kw(PropId_display, KwId_block)}));
    text(doc, para, s);
}

TEST_F(BlockLayoutTest, ContentAfterAnAbsolutePositionMarkerGoesToItsRectangle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Section 0: text, then a marker with a 2 by 1 inch rectangle at
        // (1, 2) inches holding "inside". Section 1: the same marker with no
        // width: its content is skipped.
        for (int32_t width : {2 * kInch, 0}) {
            Edr_Node *s = section(doc, root);
            Edr_Node *b = group(doc, s);
            own(doc, b, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, b, u"before");
            data(doc, b, kw(PropId_position, KwId_absolute));
            data(doc, b, len(PropId_left, kInch));
            data(doc, b, len(PropId_top, 2 * kInch));
            data(doc, b, len(PropId_width, width));
            data(doc, b, len(PropId_height, kInch));
            text(doc, b, u"inside");
        }
        ASSERT_EQ(pass(doc), 0);
        Rect before = boxOf(doc, 0, u"before"), inside = boxOf(doc, 0, u"inside");
        EXPECT_EQ(before.x0, 0);
        EXPECT_EQ(before.y1, 0);
        EXPECT_EQ(inside.x0, kInch);
        EXPECT_EQ(inside.y1, -2 * kInch);
        std::vector<Rect> skipped = textBoxes(doc, 1);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].y1, 0);
    });
}

TEST_F(BlockLayoutTest, FrameSetsStackTheirFramesDownOrAcross)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
        for (uint16_t display : {uint16_t(KwId_framesetRows), uint16_t(KwId_framesetColumns)}) {
            Edr_Node *s = section(doc, root);
            Edr_Node *set = group(doc, s);
            own(doc, set, 2, rule({kw(PropId_display, display)}));
            for (const char16_t *name : {u"one", u"two"}) {
                Edr_Node *frame = group(doc, set);
                own(doc, frame, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_width, 2 * kInch),
                          len(PropId_height, kInch)}));
                text(doc, frame, name);
            }
        }
        ASSERT_EQ(pass(doc), 0);
        Rect down[2] = {boxOf(doc, 0, u"one"), boxOf(doc, 0, u"two")};
        Rect across[2] = {boxOf(doc, 1, u"one"), boxOf(doc, 1, u"two")};
        EXPECT_EQ(down[0].y1, 0);
        EXPECT_EQ(down[1].y1, -kInch);
        EXPECT_EQ(down[1].x0, down[0].x0);
        EXPECT_EQ(across[1].x0 - across[0].x0, 2 * kInch);
        EXPECT_EQ(across[1].y1, across[0].y1);
    });
}

TEST_F(BlockLayoutTest, AnAnchoredObjectReservesItsRoomBeforeTheText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A document type whose groups anchor objects: an object of kind
        // 213 an inch high at the top reserves the full width of its band,
        // so the block's text starts below it; kind 211 reserves nothing.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        for (uint16_t kind : {uint16_t(213), uint16_t(211)}) {
            Edr_Node *b = pageParagraph(doc, root);
            Edr_Node *object = group(doc, b);
            own(doc, object, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_floatRegion, kind),
                      len(PropId_width, 2 * kInch), len(PropId_height, kInch)}));
            text(doc, b, u"after");
        }
        ASSERT_EQ(pass(doc), 0);
        EXPECT_LE(boxOf(doc, 0, u"after").y1, -kInch);
        EXPECT_EQ(boxOf(doc, 1, u"after").y1, 0);
    });
}

// The painting order of a page's text items: "f" flow text, "l" later
// text, "o" object text, other text as other (by default "-"), "-" any
// other item.
std::string paintOrder(Edr_Doc *doc, int32_t index, char other = '-')
{
    std::string order;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, index, 0, 0) != 0)
        return order;
    for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o)) {
        char c = '-';
        if (Obj_itemKind(o) == Obj_itemText) {
            const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
            std::u16string shown =
                t->chars ? std::u16string(t->chars + t->start, t->count) : std::u16string();
            c = shown == u"flow" ? 'f' : shown == u"later" ? 'l' : shown == u"object" ? 'o' : other;
        }
        order += c;
    }
    Edr_Page_release(e, 0);
    return order;
}

TEST_F(BlockLayoutTest, ObjectsBehindTheTextPaintUnderTheFlowAndInFrontOverIt)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Each section: a paragraph with a background showing "flow", then
        // an anchored object over it holding "object". Kind 211 paints
        // behind the text (under the paragraph's background too, above the
        // page's own item); kind 212 paints in front of it.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        const uint16_t kinds[] = {211, 212};
        for (uint16_t kind : kinds) {
            Edr_Node *s = nullptr;
            Edr_Node *p = pageParagraph(doc, root, &s);
            own(doc, p, 2,
                rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, 0xFF204080u)}));
            text(doc, p, u"flow");
            Edr_Node *object = group(doc, p);
            own(doc, object, 2,
                rule({kw(PropId_floatRegion, kind), len(PropId_width, 2 * kInch),
                      len(PropId_height, kInch)}));
            boxedText(doc, object, 2 * kInch, u"object");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(kinds)); i++) {
            SCOPED_TRACE(kinds[i]);
            std::string order = paintOrder(doc, i);
            size_t flow = order.find('f'), shown = order.find('o');
            ASSERT_NE(flow, std::string::npos) << order;
            ASSERT_NE(shown, std::string::npos) << order;
            if (kinds[i] == 211) {
                // The page's item first, then the object, then the
                // paragraph's background and its text.
                EXPECT_GT(shown, 0u) << order;
                EXPECT_NE(order.find('-', shown), std::string::npos) << order;
                EXPECT_LT(order.find('-', shown), flow) << order;
            } else {
                EXPECT_GT(shown, flow) << order;
            }
        }
    });
}

TEST_F(BlockLayoutTest, ObjectsBehindTheTextPaintOverTheBackgroundOfASectionSharingThePage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A section (element 9) goes on in a group of its own element with
        // a white background (a section sharing the page), whose paragraph
        // shows "flow". An object behind the text, anchored in that
        // paragraph or in the page's header, paints over the white and
        // under the text: nothing but the object lies between them.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        constexpr uint32_t kSection = 9, kParagraph = 7;
        const bool inHeader[] = {false, true};
        for (bool header : inHeader) {
            Edr_Node *s = group(doc, root, kSection);
            std::vector<Prop> page = {kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                                      len(PropId_height, 10 * kInch),
                                      len(PropId_fontSize, kInch / 4)};
            Edr_Node *anchor = nullptr;
            if (header) {
                intptr_t key = 40;
                page.push_back(num(PropId_sectionHeader, int32_t(key)));
                Edr_Node *g = nullptr;
                ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, key, 0, &g), 0);
                own(doc, g, 2, rule({kw(PropId_display, KwId_block)}));
                anchor = group(doc, g, kParagraph);
                own(doc, anchor, 2, rule({kw(PropId_display, KwId_block)}));
                text(doc, anchor, u"head");
                Edr_Node_release(doc, g);
            }
            StyleRule *r = nullptr;
            ASSERT_EQ(StyleRule_create(&r), 0);
            for (const Prop &p : page)
                ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
            own(doc, s, 2, r);
            Edr_Node *first = group(doc, s, kParagraph);
            own(doc, first, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, first, u"before");
            Edr_Node *part = group(doc, s, kSection);
            own(doc, part, 2,
                rule({kw(PropId_display, KwId_block), col(PropId_backgroundColor, 0xFFFFFFFFu)}));
            Edr_Node *p = group(doc, part, kParagraph);
            own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
            if (!header)
                anchor = p;
            Edr_Node *object = group(doc, anchor);
            own(doc, object, 2,
                rule({kw(PropId_floatRegion, 211), len(PropId_width, 2 * kInch),
                      len(PropId_height, kInch)}));
            boxedText(doc, object, 2 * kInch, u"object");
            text(doc, p, u"flow");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(inHeader)); i++) {
            SCOPED_TRACE(inHeader[i] ? "header" : "body");
            // Other texts ("before", "head") show as 't'.
            std::string order = paintOrder(doc, i, 't');
            size_t flow = order.find('f'), shown = order.find('o');
            ASSERT_NE(flow, std::string::npos) << order;
            ASSERT_NE(shown, std::string::npos) << order;
            EXPECT_LT(shown, flow) << order;
            // The page's and the white group's items come first.
            EXPECT_EQ(order.find('-', shown), std::string::npos) << order;
            EXPECT_GE(shown, 2u) << order;
        }
    });
}

TEST_F(BlockLayoutTest, AnObjectInFrontPaintsOverTheTextThatFollowsItsAnchor)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // The object comes first in its paragraph: the paragraph's own text
        // after the anchor and a later paragraph still paint under it, with
        // the paragraph's background or without.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        for (uint32_t background : {0u, 0xFF204080u, 1u}) {
            Edr_Node *s = nullptr;
            Edr_Node *p = pageParagraph(doc, root, &s);
            if (background == 1) {
                // The paragraph in a table's cell.
                Edr_Node *t = group(doc, p);
                own(doc, t, 2, rule({kw(PropId_display, KwId_table)}));
                Edr_Node *row = group(doc, t);
                own(doc, row, 2, rule({kw(PropId_display, KwId_tableRow)}));
                Edr_Node *cell = group(doc, row);
                own(doc, cell, 2,
                    rule({kw(PropId_display, KwId_tableCell), len(PropId_width, 4 * kInch)}));
                p = group(doc, cell);
                own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
            } else if (background)
                own(doc, p, 2,
                    rule(
                        {kw(PropId_display, KwId_block), col(PropId_backgroundColor, background)}));
            Edr_Node *object = group(doc, p);
            own(doc, object, 2,
                rule({kw(PropId_floatRegion, 212), len(PropId_width, 2 * kInch),
                      len(PropId_height, kInch)}));
            boxedText(doc, object, 2 * kInch, u"object");
            text(doc, p, u"flow");
            Edr_Node *next = group(doc, s);
            own(doc, next, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, next, u"later");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            std::string order = paintOrder(doc, i);
            size_t shown = order.find('o');
            ASSERT_NE(shown, std::string::npos) << order;
            ASSERT_NE(order.find('f'), std::string::npos) << order;
            ASSERT_NE(order.find('l'), std::string::npos) << order;
            EXPECT_GT(shown, order.find('f')) << order;
            EXPECT_GT(shown, order.find('l')) << order;
        }
    });
}

TEST_F(BlockLayoutTest, TextAfterAFloatsParagraphFlowsBesideIt)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Each section: a paragraph "anchor" holding an object of kind 130
        // (wrap on both sides) placed from the paragraph's top-left corner,
        // then a paragraph "beside". left and top place the object, width
        // its width (an inch high in every case).
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        const struct {
            int32_t left, top, width;
        } cases[] = {
            {4 * kInch, 0, 2 * kInch},      // on the right: the text beside it on the left
            {kInch / 10, 0, 2 * kInch},     // a strip too narrow for a word on its left
            {kInch / 10, kInch, 2 * kInch}, // an inch down: the first line above it
        };
        for (const auto &c : cases) {
            Edr_Node *s = nullptr;
            Edr_Node *a = pageParagraph(doc, root, &s);
            text(doc, a, u"anchor");
            Edr_Node *object = group(doc, a);
            own(doc, object, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_floatRegion, 130), kw(140, 215),
                      kw(141, 221), kw(142, 221), len(PropId_left, c.left), len(PropId_top, c.top),
                      len(PropId_width, c.width), len(PropId_height, kInch)}));
            Edr_Node *b = group(doc, s);
            own(doc, b, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, b, u"beside");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            Rect anchor = boxOf(doc, i, u"anchor"), beside = boxOf(doc, i, u"beside");
            ASSERT_LT(beside.x0, beside.x1) << "the word is shown whole";
            // The section's content starts at x 0; the first line at the
            // paragraph's top.
            int32_t left = cases[i].left, right = left + cases[i].width;
            int32_t top = anchor.y1 - cases[i].top, bottom = top - kInch;
            // The text stays out of the object's box.
            bool apart =
                beside.x1 <= left || beside.x0 >= right || beside.y0 >= top || beside.y1 <= bottom;
            EXPECT_TRUE(apart);
            // It follows the first paragraph without waiting for the
            // object's bottom.
            EXPECT_GT(beside.y0, bottom);
            EXPECT_LE(beside.y1, anchor.y0 + 1);
            if (i == 0) {
                EXPECT_EQ(beside.x0, 0); // left of the object
            } else if (i == 1) {
                EXPECT_GE(beside.x0, right); // not in the strip, right of it
            } else {
                EXPECT_EQ(beside.x0, 0); // above the object, at the margin
                EXPECT_GE(beside.y0, top);
            }
        }
    });
}

TEST_F(BlockLayoutTest, AFloatMayStandAboveItsAnchorAndACellGrowsToHoldItsFloat)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Section 0: a float (kind 130) placed an eighth of an inch above the top
        // of its paragraph stands there, not at the paragraph's top.
        // Section 1: a table cell whose paragraph anchors a float two
        // inches high: the row holds it, so the paragraph after the table
        // starts below the float.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        for (int32_t c = 0; c < 2; c++) {
            Edr_Node *s = nullptr;
            Edr_Node *p = pageParagraph(doc, root, &s);
            text(doc, p, u"first");
            Edr_Node *a = group(doc, s);
            own(doc, a, 2, rule({kw(PropId_display, KwId_block)}));
            if (c == 1) {
                Edr_Node *t = group(doc, a);
                own(doc, t, 2, rule({kw(PropId_display, KwId_table)}));
                Edr_Node *row = group(doc, t);
                own(doc, row, 2, rule({kw(PropId_display, KwId_tableRow)}));
                Edr_Node *cell = group(doc, row);
                own(doc, cell, 2,
                    rule({kw(PropId_display, KwId_tableCell), len(PropId_width, 5 * kInch)}));
                a = group(doc, cell);
                own(doc, a, 2, rule({kw(PropId_display, KwId_block)}));
            }
            text(doc, a, u"anchor");
            Edr_Node *object = group(doc, a);
            own(doc, object, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_floatRegion, 130), kw(140, 215),
                      kw(141, 221), kw(142, 221), len(PropId_left, 3 * kInch),
                      len(PropId_top, c == 0 ? -kInch / 8 : 0), len(PropId_width, kInch),
                      len(PropId_height, 2 * kInch)}));
            boxedText(doc, object, kInch, u"object");
            Edr_Node *after = group(doc, s);
            own(doc, after, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, after, u"after");
        }
        ASSERT_EQ(pass(doc), 0);
        Rect anchor = boxOf(doc, 0, u"anchor"), object = boxOf(doc, 0, u"object");
        EXPECT_EQ(object.y1, anchor.y1 + kInch / 8);
        anchor = boxOf(doc, 1, u"anchor");
        EXPECT_LE(boxOf(doc, 1, u"after").y1, anchor.y1 - 2 * kInch);
    });
}

TEST_F(BlockLayoutTest, AnObjectPlacedFromItsParagraphStandsBelowTheSpaceBeforeIt)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // An object placed at the top of its paragraph stands level with
        // the paragraph's first line, not at the top of the space that
        // comes before the paragraph. Section 0: a paragraph "first" with
        // half an inch of space after it. Section 1: the paragraph is the
        // first in a group with a quarter inch of space above it (as a
        // page header stands its distance below the page's edge).
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        for (int32_t c = 0; c < 2; c++) {
            Edr_Node *s = nullptr;
            Edr_Node *p = pageParagraph(doc, root, &s);
            Edr_Node *holder = s;
            if (c == 0) {
                own(doc, p, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_marginBottom, kInch / 2)}));
                text(doc, p, u"first");
            } else {
                holder = p;
                own(doc, holder, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_marginTop, kInch / 4)}));
            }
            Edr_Node *a = group(doc, holder);
            own(doc, a, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, a, u"anchor");
            Edr_Node *object = group(doc, a);
            own(doc, object, 2,
                rule({kw(PropId_display, KwId_block), kw(PropId_floatRegion, 211), kw(141, 221),
                      kw(142, 221), len(PropId_left, 3 * kInch), len(PropId_top, 0),
                      len(PropId_width, kInch), len(PropId_height, kInch)}));
            boxedText(doc, object, kInch, u"object");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t c = 0; c < 2; c++) {
            SCOPED_TRACE(c);
            Rect anchor = boxOf(doc, c, u"anchor"), object = boxOf(doc, c, u"object");
            ASSERT_LT(object.y0, object.y1);
            EXPECT_EQ(object.y1, anchor.y1);
        }
        EXPECT_EQ(boxOf(doc, 1, u"anchor").y1, -kInch / 4);
    });
}

TEST_F(BlockLayoutTest, ABoxInsideAnAnchoredObjectIsShownOnceInsideTheObject)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // An anchored object placed an inch right of and below its
        // paragraph's corner holds a shape group and a text box whose
        // paragraph have sets of their own (a text box in a group shape).
        // Only the object places the box: the paragraph's line passes over
        // the whole object, not only the entries that carry the object's
        // own set, for each kind of anchored object.
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 232), 0);
        const uint16_t kinds[] = {130, 211, 212, 214};
        for (uint16_t kind : kinds) {
            Edr_Node *a = pageParagraph(doc, root);
            Edr_Node *object = group(doc, a);
            own(doc, object, 2,
                rule({kw(PropId_floatRegion, kind), kw(140, 215), kw(141, 221), kw(142, 221),
                      len(PropId_left, kInch), len(PropId_top, kInch), len(PropId_width, 3 * kInch),
                      len(PropId_height, 2 * kInch)}));
            boxedText(doc, object, 3 * kInch, u"boxed");
            text(doc, a, u"anchor");
        }
        ASSERT_EQ(pass(doc), 0);
        for (int32_t i = 0; i < int32_t(std::size(kinds)); i++) {
            SCOPED_TRACE(kinds[i]);
            std::vector<Rect> shown = boxesOf(doc, i, u"boxed");
            ASSERT_EQ(shown.size(), 1u) << "the box's text is shown once";
            Rect anchor = boxOf(doc, i, u"anchor");
            EXPECT_GE(shown[0].x0, kInch);
            EXPECT_LE(shown[0].x1, 4 * kInch);
            EXPECT_LE(shown[0].y1, anchor.y1 - kInch);
            EXPECT_GE(shown[0].y0, anchor.y1 - 3 * kInch);
        }
    });
}

// A box over a float area of the rectangle, with an overflow operation
// that counts its calls and hands out a second area.
struct FloatBox {
    LayoutBox box{};
    FloatArea *next = nullptr;
    int breaks = 0;
};

FloatBox *current = nullptr;

int nextRegion(LayoutBox **box, int *moved)
{
    current->breaks++;
    *moved = 0;
    if (!current->next)
        return Res_ok;
    FloatArea_destroy((*box)->items);
    (*box)->items = current->next;
    current->next = nullptr;
    *moved = 1;
    return Res_ok;
}

// A float area of the width with a left and a right obstacle that leave
// bands of the given width between them.
FloatArea *narrowArea(int32_t band)
{
    Rect all{0, -10 * kInch, 6 * kInch, 0};
    FloatArea *a = nullptr;
    EXPECT_EQ(FloatArea_create(&all, &a), 0);
    FloatArea_setBand(a, 0, 0, 0, 0);
    Rect left{INT32_MIN, INT32_MIN, kInch, INT32_MAX};
    Rect right{kInch + band, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(FloatArea_occupy(a, &left), 0);
    EXPECT_EQ(FloatArea_occupy(a, &right), 0);
    return a;
}

TEST_F(BlockLayoutTest, AFloatWiderThanEveryBandBreaksOnceThenTakesTheLastBand)
{
    run([&] {
        struct Case {
            bool secondRegion; // the break gives a region
            int result;
            int breaks;
        } cases[] = {{true, 0, 1}, {false, 0, 1}};
        for (const Case &c : cases) {
            FloatBox f;
            current = &f;
            f.box.items = narrowArea(2 * kInch);
            f.next = c.secondRegion ? narrowArea(3 * kInch) : nullptr;
            f.box.overflow = nextRegion;
            f.box.block.floatSide = KwId_left;
            LayerList *list = LayerList_create();
            ASSERT_NE(list, nullptr);
            Rect r{0, -kInch, 4 * kInch, 0}; // 4 inches wide: fits no band
            LayoutBox *b = &f.box;
            EXPECT_EQ(Layout_placeFloat(&b, list, &r), c.result);
            EXPECT_EQ(f.breaks, c.breaks);
            // Placed at the left of the last band seen, at its top.
            EXPECT_EQ(r.x0, kInch);
            EXPECT_EQ(r.y1, 0);
            // Nothing may rise beside it on its left any more.
            const Rect *free = nullptr;
            FloatArea_first(b->items, &free, FloatArea_fromLeft);
            ASSERT_NE(free, nullptr);
            EXPECT_LE(free->y1, -kInch);
            LayerList_destroy(list);
            FloatArea_destroy(b->items);
            FloatArea_destroy(f.next);
        }
        current = nullptr;
    });
}

TEST_F(BlockLayoutTest, AFloatStandsBelowItsFlowsPendingMargin)
{
    run([&] {
        const int32_t I = kInch;
        struct Case {
            uint32_t side;
            int32_t pending;  // the flow's margin no line has spent yet
            int32_t obstacle; // a float already there: its bottom, 0 none
            int32_t top, x0;  // where the float's box goes
        } cases[] = {
            {KwId_left, 0, 0, 0, 0},
            {KwId_left, I / 4, 0, -I / 4, 0},
            {KwId_right, I / 4, 0, -I / 4, 5 * I},
            // A negative pending margin moves nothing up.
            {KwId_left, -I / 4, 0, 0, 0},
            // Below an earlier float on its side: the margin counts from
            // the band it takes, as it does for the line beside it.
            {KwId_left, I / 8, -2 * I, -2 * I - I / 8, 0},
        };
        for (const Case &c : cases) {
            Rect all{0, -10 * I, 6 * I, 0};
            LayoutBox box{};
            ASSERT_EQ(FloatArea_create(&all, &box.items), 0);
            FloatArea_setBand(box.items, 0, 0, 0, 0);
            if (c.obstacle) {
                // Five inches wide: a float of two inches finds no room
                // beside it.
                Rect taken{INT32_MIN, c.obstacle, 5 * I, INT32_MAX};
                ASSERT_EQ(FloatArea_occupy(box.items, &taken), 0);
            }
            LineCounter lines{};
            lines.extent = c.pending;
            box.lines = &lines;
            box.block.floatSide = c.side;
            LayerList *list = LayerList_create();
            ASSERT_NE(list, nullptr);
            Rect r{0, -I, c.obstacle ? 2 * I : I, 0};
            LayoutBox *b = &box;
            EXPECT_EQ(Layout_placeFloat(&b, list, &r), 0);
            EXPECT_EQ(r.y1, c.top) << c.side << " " << c.pending;
            EXPECT_EQ(r.x0, c.x0) << c.side << " " << c.pending;
            EXPECT_EQ(int64_t(r.y1) - r.y0, I);
            // The flow's margin is left for its next line to spend.
            EXPECT_EQ(lines.extent, c.pending);
            // The next line's band from the float's side starts beside it,
            // level with its top.
            const Rect *free = nullptr;
            FloatArea_setBand(b->items, 0, 0, 0, 0);
            FloatArea_first(b->items, &free, FloatArea_fromLeft);
            ASSERT_NE(free, nullptr);
            if (!c.obstacle) {
                EXPECT_EQ(c.side == KwId_left ? free->x0 : free->x1,
                          c.side == KwId_left ? r.x1 : r.x0);
                EXPECT_GE(free->y1, r.y1);
            }
            LayerList_destroy(list);
            FloatArea_destroy(b->items);
        }
    });
}

TEST_F(BlockLayoutTest, PositionedBoxesGetTheirContainingRectangle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t I = kInch;
        struct Case {
            std::initializer_list<Prop> props;
            int32_t x0, x1;
            uint32_t flags;
        } cases[] = {
            // left and right: the width lies between them.
            {{kw(PropId_position, KwId_absolute), len(PropId_left, I), len(PropId_right, 2 * I)},
             I,
             4 * I,
             Layout_placedX},
            // right alone with a width: right-aligned in the container.
            {{kw(PropId_position, KwId_absolute), len(PropId_right, I), len(PropId_width, I)},
             4 * I,
             5 * I,
             Layout_placedX},
            // left with a width.
            {{kw(PropId_position, KwId_absolute), len(PropId_left, I / 2), len(PropId_width, I),
              len(PropId_top, I)},
             I / 2,
             I / 2 + I,
             Layout_placedX | Layout_placedY},
        };
        for (const Case &c : cases) {
            Edr_Node *g = group(doc, root);
            own(doc, g, 2, rule(c.props));
            Edr_Style *style = compute(doc, g);
            LayoutBox box{};
            box.context = doc->app;
            box.document = doc;
            box.availableWidth = 6 * I;
            int32_t avail[4] = {0, -8 * I, 6 * I, 0};
            std::copy(avail, avail + 4, box.avail);
            Rect area{0, -8 * I, 6 * I, 0};
            ASSERT_EQ(FloatArea_create(&area, &box.items), 0);
            FloatArea_setBand(box.items, 0, 0, 0, 0);
            Box_applyStyle(&box, style);
            uint32_t flags = 0;
            EXPECT_EQ(Layout_positionBox(&box, style, &flags), 0);
            EXPECT_EQ(box.avail[0], c.x0);
            EXPECT_EQ(box.avail[2], c.x1);
            EXPECT_EQ(flags, c.flags);
            FloatArea_destroy(box.items);
            Edr_Style_release(style);
        }
    });
}

TEST_F(BlockLayoutTest, LeftAndRightOffsetsMeasureFromTheContainingRectangleNotTheFlow)
{
    // The containing rectangle runs from 0 to 6 inches; the flow the box
    // sits in (an indented block) only from 1 to 4 inches. Offsets place
    // the box in the containing rectangle; a side without an offset keeps
    // the flow's edge.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const int32_t I = kInch;
        struct Case {
            const char *name;
            std::initializer_list<Prop> props;
            int32_t x0, x1;
        } cases[] = {
            {"left and right",
             {kw(PropId_position, KwId_absolute), len(PropId_left, I), len(PropId_right, 2 * I)},
             I,
             4 * I},
            {"left and right, both small",
             {kw(PropId_position, KwId_absolute), len(PropId_left, I / 4),
              len(PropId_right, I / 4)},
             I / 4,
             6 * I - I / 4},
            {"right with a width",
             {kw(PropId_position, KwId_absolute), len(PropId_right, I), len(PropId_width, I)},
             4 * I,
             5 * I},
            {"left alone",
             {kw(PropId_position, KwId_absolute), len(PropId_left, I / 2)},
             I / 2,
             4 * I},
            {"no offsets", {kw(PropId_position, KwId_absolute)}, I, 4 * I},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Edr_Node *g = group(doc, root);
            own(doc, g, 2, rule(c.props));
            Edr_Style *style = compute(doc, g);
            LayoutBox box{};
            box.context = doc->app;
            box.document = doc;
            box.availableWidth = 3 * I;
            int32_t avail[4] = {0, -8 * I, 6 * I, 0};
            std::copy(avail, avail + 4, box.avail);
            Rect area{I, -8 * I, 4 * I, 0};
            ASSERT_EQ(FloatArea_create(&area, &box.items), 0);
            FloatArea_setBand(box.items, 0, 0, 0, 0);
            Box_applyStyle(&box, style);
            uint32_t flags = 0;
            EXPECT_EQ(Layout_positionBox(&box, style, &flags), 0);
            EXPECT_EQ(box.avail[0], c.x0);
            EXPECT_EQ(box.avail[2], c.x1);
            FloatArea_destroy(box.items);
            Edr_Style_release(style);
        }
    });
}

// A table of one row and one cell at the end of parent, with the given
// rules for the table, the row and the cell; the cell shows text. Returns
// the cell.
Edr_Node *oneCellTable(Edr_Doc *doc, Edr_Node *parent, StyleRule *table, StyleRule *row,
                       StyleRule *cell, const std::u16string &content)
{
    Edr_Node *t = group(doc, parent);
    own(doc, t, 2, table);
    Edr_Node *r = group(doc, t);
    own(doc, r, 2, row);
    Edr_Node *c = group(doc, r);
    own(doc, c, 2, cell);
    text(doc, c, content);
    return c;
}

TEST_F(BlockLayoutTest, ATableStartsAtItsOwnBlocksEdgeNotAtTheIndentOfTheTextBefore)
{
    // An indented paragraph (a list item's indent) before a table: the
    // table's cells start where the paragraph after the table starts, at
    // the edge of the block that holds them both.
    struct Case {
        const char *name;
        int32_t holderIndent;    // of the block holding paragraph and table
        int32_t paragraphIndent; // of the paragraph before the table
    } cases[] = {
        {"in the section", 0, kInch / 2},
        {"in an indented block", kInch / 4, kInch},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *holder = group(doc, s);
            own(doc, holder, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_marginLeft, c.holderIndent)}));
            Edr_Node *p = group(doc, holder);
            own(doc, p, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_marginLeft, c.paragraphIndent)}));
            text(doc, p, u"indented");
            oneCellTable(doc, holder, rule({kw(PropId_display, KwId_table)}),
                         rule({kw(PropId_display, KwId_tableRow)}),
                         rule({kw(PropId_display, KwId_tableCell)}), u"cell");
            Edr_Node *after = group(doc, holder);
            own(doc, after, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, after, u"after");
            ASSERT_EQ(pass(doc), 0) << c.name;
            EXPECT_EQ(boxOf(doc, 0, u"indented").x0, c.holderIndent + c.paragraphIndent) << c.name;
            EXPECT_EQ(boxOf(doc, 0, u"after").x0, c.holderIndent) << c.name;
            Rect inCell = boxOf(doc, 0, u"cell");
            EXPECT_EQ(inCell.x0, c.holderIndent) << c.name;
            EXPECT_LE(inCell.y1, boxOf(doc, 0, u"indented").y0) << c.name;
        });
    }
}

TEST_F(BlockLayoutTest, ATablesOwnAlignmentPlacesItInItsBlock)
{
    // A two-inch table in a six-inch section (not a web page) whose own
    // style says where it stands: left, centred or right.
    struct Case {
        uint32_t align;
        int32_t x0;
    } cases[] = {{KwId_left, 0}, {KwId_center, 2 * kInch}, {KwId_right, 4 * kInch}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.align);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            oneCellTable(doc, s,
                         rule({kw(PropId_display, KwId_table), kw(PropId_textAlign, c.align)}),
                         rule({kw(PropId_display, KwId_tableRow)}),
                         rule({kw(PropId_display, KwId_tableCell), len(PropId_width, 2 * kInch),
                               kw(PropId_textAlign, KwId_left)}),
                         u"cell");
            ASSERT_EQ(pass(doc), 0);
            EXPECT_EQ(boxOf(doc, 0, u"cell").x0, c.x0);
        });
    }
}

TEST_F(BlockLayoutTest, ATableStandsBelowTheMarginsPendingAboveIt)
{
    // A table first in a block with a top margin, and a table after a
    // paragraph with a bottom margin: the table's first line stands below
    // the margin, as a paragraph's would.
    struct Case {
        const char *name;
        int32_t holderTop, paragraphBottom;
    } cases[] = {
        {"first in a block", kInch, 0},
        {"after a paragraph", 0, kInch / 2},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *s = section(doc, root);
            Edr_Node *holder = group(doc, s);
            own(doc, holder, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_marginTop, c.holderTop)}));
            if (c.paragraphBottom) {
                Edr_Node *p = group(doc, holder);
                own(doc, p, 2,
                    rule({kw(PropId_display, KwId_block),
                          len(PropId_marginBottom, c.paragraphBottom)}));
                text(doc, p, u"before");
            }
            oneCellTable(doc, holder, rule({kw(PropId_display, KwId_table)}),
                         rule({kw(PropId_display, KwId_tableRow)}),
                         rule({kw(PropId_display, KwId_tableCell)}), u"cell");
            ASSERT_EQ(pass(doc), 0) << c.name;
            int32_t above = c.paragraphBottom ? boxOf(doc, 0, u"before").y0 : 0;
            EXPECT_LE(boxOf(doc, 0, u"cell").y1, above - c.holderTop - c.paragraphBottom) << c.name;
        });
    }
}

// Every text item of page 0 of section index whose text is `text`, inside
// containers too, with whether it sits in a clip group.
std::vector<std::pair<Rect, bool>> nestedBoxesOf(Edr_Doc *doc, int32_t index,
                                                 const std::u16string &text)
{
    std::vector<std::pair<Rect, bool>> found;
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, index, 0, 0) != 0)
        return found;
    auto walk = [&](auto &self, ObjHeader *o, bool clipped) -> void {
        for (; o; o = Obj_next(o)) {
            if (Obj_itemKind(o) == Obj_itemContainer)
                self(self, Obj_children(o), clipped || o->cls == &ClipGroup_class);
            if (Obj_itemKind(o) != Obj_itemText)
                continue;
            const ObjTextPart *t = static_cast<const ObjTextPart *>(Obj_part(o));
            if (t->chars && std::u16string(t->chars + t->start, t->count) == text)
                found.push_back({Obj_shownBox(o), clipped});
        }
    };
    walk(walk, Edr_Page_deref(e)->objects, false);
    Edr_Page_release(e, 0);
    return found;
}

TEST_F(BlockLayoutTest, ARowThatHidesItsOverflowIsExactlyItsHeight)
{
    // A quarter-inch row holding three quarter-inch lines, then a
    // paragraph. A row that hides its overflow keeps its height: the
    // paragraph follows a quarter inch down, the first line is drawn
    // inside a clip, the lines wholly below the row are gone. A row that
    // does not, and any row of a web page, grows to its lines.
    struct Case {
        const char *name;
        bool hidden, web, exact;
    } cases[] = {
        {"exact", true, false, true},
        {"at least", false, false, false},
        {"web page", true, true, false},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            if (c.web) {
                ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            }
            Edr_Node *s = section(doc, root);
            Edr_Node *t = group(doc, s);
            own(doc, t, 2, rule({kw(PropId_display, KwId_table)}));
            Edr_Node *row = group(doc, t);
            own(doc, row, 2,
                c.hidden
                    ? rule({kw(PropId_display, KwId_tableRow), len(PropId_height, kInch / 4),
                            kw(PropId_overflow, KwId_hidden)})
                    : rule({kw(PropId_display, KwId_tableRow), len(PropId_height, kInch / 4)}));
            Edr_Node *cell = group(doc, row);
            own(doc, cell, 2,
                rule({kw(PropId_display, KwId_tableCell), len(PropId_width, 2 * kInch)}));
            for (const char16_t *line : {u"one", u"two", u"three"}) {
                Edr_Node *p = group(doc, cell);
                own(doc, p, 2, rule({kw(PropId_display, KwId_block)}));
                text(doc, p, line);
            }
            Edr_Node *after = group(doc, s);
            own(doc, after, 2, rule({kw(PropId_display, KwId_block)}));
            text(doc, after, u"after");
            ASSERT_EQ(pass(doc), 0) << c.name;
            Rect below = boxOf(doc, 0, u"after");
            auto one = nestedBoxesOf(doc, 0, u"one");
            auto three = nestedBoxesOf(doc, 0, u"three");
            ASSERT_EQ(one.size(), 1u) << c.name;
            EXPECT_EQ(one[0].second, c.exact) << c.name;
            EXPECT_LE(below.y1, one[0].first.y0) << c.name;
            if (c.exact) {
                EXPECT_GE(below.y1, -kInch / 2) << c.name;
                EXPECT_TRUE(three.empty()) << c.name;
            } else {
                ASSERT_EQ(three.size(), 1u) << c.name;
                EXPECT_LE(below.y1, three[0].first.y0) << c.name;
            }
        });
    }
}

TEST_F(BlockLayoutTest, SpacingBetweenParagraphsCollapsesOrAddsUpAsTheDocumentAsks)
{
    // A paragraph with a quarter inch below and the next with an eighth
    // above (a paragraph before them with neither gives the gap without
    // spacing): by default the larger stands between them; a document with
    // the summed-spacing feature gets both. A top padding on the second
    // (its first line placed below its own edge) keeps the same rule.
    struct Case {
        const char *name;
        bool summed;
        int32_t padding; // the second paragraph's top padding
        int32_t extra;   // the gap beyond the one without any spacing
    } cases[] = {
        {"collapsed", false, 0, kInch / 4},
        {"summed", true, 0, kInch / 4 + kInch / 8},
        {"collapsed, padded", false, kInch / 16, kInch / 4 + kInch / 16},
        {"summed, padded", true, kInch / 16, kInch / 4 + kInch / 8 + kInch / 16},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            if (c.summed) {
                ASSERT_EQ(Edr_Doc_setFeatureFlags(doc, Layout_featureSummedSpacing), 0);
            }
            Edr_Node *s = section(doc, root);
            auto para = [&](const std::u16string &t, int32_t above, int32_t below, int32_t pad) {
                Edr_Node *p = group(doc, s);
                own(doc, p, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_marginTop, above),
                          len(PropId_marginBottom, below), len(PropId_paddingTop, pad)}));
                text(doc, p, t);
            };
            para(u"one", 0, 0, 0);
            para(u"two", 0, kInch / 4, 0);
            para(u"three", kInch / 8, 0, c.padding);
            ASSERT_EQ(pass(doc), 0) << c.name;
            Rect one = boxOf(doc, 0, u"one"), two = boxOf(doc, 0, u"two"),
                 three = boxOf(doc, 0, u"three");
            int32_t plain = one.y0 - two.y0;
            EXPECT_GT(plain, 0) << c.name;
            EXPECT_EQ(two.y0 - three.y0, plain + c.extra) << c.name;
        });
    }
}

TEST_F(BlockLayoutTest, NegativeIndentsReachIntoThePageMarginWhereTheDocumentAsks)
{
    // A 6 inch page with margins of an inch each side; a paragraph with
    // negative side margins or a first line indented left of its edge,
    // inside a block with its own left margin (0 or half an inch). A
    // document with the margin-indent feature draws the text out into the
    // page margin as far as the page's edge; without it a negative side
    // margin counts as 0. The expected edges are measured from the page's
    // left edge: `left` is where left-aligned text starts, `right` where
    // right-aligned text ends.
    struct Case {
        const char *name;
        bool feature;
        int32_t outer; // the enclosing block's left margin
        int32_t marginLeft, marginRight, indent;
        int32_t left, right;
    } cases[] = {
        {"plain", true, 0, 0, 0, 0, kInch, 5 * kInch},
        {"left margin into the page margin", true, 0, -kInch / 2, 0, 0, kInch / 2, 5 * kInch},
        {"left margin past the page edge", true, 0, -2 * kInch, 0, 0, 0, 5 * kInch},
        {"nested, past the page edge", true, kInch / 2, -2 * kInch, 0, 0, 0, 5 * kInch},
        {"nested, into its block's margin", true, kInch / 2, -kInch / 4, 0, 0, kInch + kInch / 4,
         5 * kInch},
        {"first line into the page margin", true, 0, 0, 0, -kInch / 2, kInch / 2, 5 * kInch},
        {"first line and margin", true, 0, -kInch / 4, 0, -kInch / 2, kInch / 4, 5 * kInch},
        {"first line past the page edge", true, 0, -kInch / 2, 0, -kInch, 0, 5 * kInch},
        {"first line alone past the page edge", true, 0, 0, 0, -3 * kInch, 0, 5 * kInch},
        {"right margin into the page margin", true, 0, 0, -kInch / 2, 0, kInch,
         5 * kInch + kInch / 2},
        {"right margin past the page edge", true, 0, 0, -2 * kInch, 0, kInch, 6 * kInch},
        {"without the feature, left", false, 0, -kInch / 2, 0, 0, kInch, 5 * kInch},
        {"without the feature, right", false, 0, 0, -kInch / 2, 0, kInch, 5 * kInch},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            if (c.feature) {
                ASSERT_EQ(Edr_Doc_setFeatureFlags(doc, Layout_featureMarginIndents), 0);
            }
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 6 * kInch),
                      len(PropId_height, 10 * kInch), len(PropId_marginLeft, kInch),
                      len(PropId_marginRight, kInch), len(PropId_fontSize, kInch / 4)}));
            Edr_Node *outer = group(doc, s);
            own(doc, outer, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_marginLeft, c.outer)}));
            for (uint16_t align : {KwId_left, KwId_right}) {
                Edr_Node *p = group(doc, outer);
                own(doc, p, 2,
                    rule({kw(PropId_display, KwId_block), kw(PropId_textAlign, align),
                          len(PropId_marginLeft, c.marginLeft),
                          len(PropId_marginRight, c.marginRight),
                          len(PropId_textIndent, c.indent)}));
                text(doc, p, align == KwId_left ? u"start" : u"end");
            }
            ASSERT_EQ(pass(doc), 0) << c.name;
            EXPECT_EQ(boxOf(doc, 0, u"start").x0, c.left) << c.name;
            EXPECT_EQ(boxOf(doc, 0, u"end").x1, c.right) << c.name;
        });
    }
}

// Recurses with a sizeable frame until the stack left is near the guard,
// then places a table.
int deepTable(LayoutBox *box, Edr_Node *node, Edr_Style *style, int depth)
{
    volatile char frame[2048];
    frame[0] = char(depth);
    if (Edr_Style_stackLeft(box->document) > Layout_nestedStackMargin && depth < 100000)
        return deepTable(box, node, style, depth + 1) + frame[0] * 0;
    LayoutBox *b = box;
    return Layout_placeTable(&b, style, node);
}

TEST_F(BlockLayoutTest, ATableWithTooLittleStackLeftIsReportedAndPlacesNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = group(doc, root);
        own(doc, t, 2, rule({kw(PropId_display, KwId_table)}));
        Edr_Style *style = compute(doc, t);
        LayoutBox box{};
        box.context = doc->app;
        box.document = doc;
        box.layers = LayerList_create();
        Rect area{0, -8 * kInch, 6 * kInch, 0};
        ASSERT_EQ(FloatArea_create(&area, &box.items), 0);
        FloatArea_setBand(box.items, 0, 0, 0, 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(deepTable(&box, t, style, 0), int(Res_stackExhausted));
        Edr_Doc_readUnlock(doc);
        EXPECT_FALSE(LayerList_hasItems(box.layers));
        EXPECT_EQ(box.inTable, 0u);
        // With stack to spare the same table is placed (its layout stands
        // in: nothing to show) and the flag comes back.
        LayoutBox *b = &box;
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Layout_placeTable(&b, style, t), 0);
        Edr_Doc_readUnlock(doc);
        EXPECT_EQ(box.inTable, 0u);
        LayerList_destroy(box.layers);
        FloatArea_destroy(box.items);
        Edr_Style_release(style);
    });
}

LayoutBox *nextBox = nullptr;

// A region break that moves the flow to nextBox.
int moveToNextBox(LayoutBox **box, int *moved)
{
    *moved = 0;
    if (!nextBox)
        return Res_ok;
    *box = nextBox;
    nextBox = nullptr;
    *moved = 1;
    return Res_ok;
}

TEST_F(BlockLayoutTest, ATableThatBreaksToANewRegionRestoresTheInTableFlagOnBothBoxes)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *t = group(doc, root);
        own(doc, t, 2, rule({kw(PropId_display, KwId_table)}));
        Edr_Style *style = compute(doc, t);
        Rect area{0, -8 * kInch, 6 * kInch, 0};
        LayoutBox full{}, fresh{};
        for (LayoutBox *b : {&full, &fresh}) {
            b->context = doc->app;
            b->document = doc;
            b->layers = LayerList_create();
            ASSERT_EQ(FloatArea_create(&area, &b->items), 0);
            FloatArea_setBand(b->items, 0, 0, 0, 0);
            b->inTable = 2; // inside two tables already
        }
        // No room left where the table starts: it breaks to the fresh box.
        Rect all{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        ASSERT_EQ(FloatArea_occupy(full.items, &all), 0);
        full.overflow = moveToNextBox;
        nextBox = &fresh;
        LayoutBox *b = &full;
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Layout_placeTable(&b, style, t), 0);
        Edr_Doc_readUnlock(doc);
        nextBox = nullptr;
        EXPECT_EQ(b, &fresh);
        EXPECT_EQ(full.inTable, 2u);
        EXPECT_EQ(fresh.inTable, 2u);

        // The same through the display dispatch, in a box that shrinks to
        // fit: the table is placed without the flag, which then comes back
        // on both boxes.
        FloatArea_destroy(fresh.items);
        fresh.items = nullptr;
        ASSERT_EQ(FloatArea_create(&area, &fresh.items), 0);
        FloatArea_setBand(fresh.items, 0, 0, 0, 0);
        full.stateFlags = fresh.stateFlags = BoxState_shrinkToFit;
        full.block.display = KwId_table;
        nextBox = &fresh;
        b = &full;
        LineCounter lines{};
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Layout_layoutByDisplay(&b, t, style, &lines), 0);
        Edr_Doc_readUnlock(doc);
        nextBox = nullptr;
        EXPECT_EQ(b, &fresh);
        EXPECT_EQ(full.stateFlags, uint32_t(BoxState_shrinkToFit));
        EXPECT_EQ(fresh.stateFlags, uint32_t(BoxState_shrinkToFit));
        for (LayoutBox *x : {&full, &fresh}) {
            LayerList_freeItems(x->layers);
            LayerList_destroy(x->layers);
            FloatArea_destroy(x->items);
        }
        Edr_Style_release(style);
    });
}

// Lays out group g (set style) alone into a hand-made box six inches wide
// with the edge mask given, while inTable tables are being placed; the
// rectangle of what was placed comes back.
Rect layOutAlone(Edr_Doc *doc, Edr_Node *g, Edr_Style *style, uint32_t edgeMask, uint32_t inTable)
{
    LayoutBox *box = Box_create(doc);
    EXPECT_NE(box, nullptr);
    if (!box)
        return Rect{};
    box->layers = LayerList_create();
    Rect area{0, -8 * kInch, 6 * kInch, 0};
    EXPECT_EQ(FloatArea_create(&area, &box->items), 0);
    FloatArea_setBand(box->items, 0, 0, 0, 0);
    int32_t avail[4] = {0, -8 * kInch, 6 * kInch, 0};
    std::copy(avail, avail + 4, box->avail);
    std::copy(avail, avail + 4, box->pageRect);
    box->availableWidth = 6 * kInch;
    box->overflow = Layout_noRegion;
    box->nestedBlock = Layout_nestedBlock;
    box->inTable = inTable;
    LayoutBox *b = box;
    Edr_Doc_readLock(doc);
    EXPECT_EQ(Layout_layoutBlock(&b, g, style, 0, 0, nullptr, edgeMask), 0);
    Edr_Doc_readUnlock(doc);
    Rect placed = Box_boundsRect(b);
    LayerList_freeItems(b->layers);
    LayerList_destroy(b->layers);
    FloatArea_destroy(b->items);
    Box_free(b);
    return placed;
}

// Edge mask 16 drops only the top margin: inside a table for a block that
// does not give its own margin-top (here the style context's default), but
// not outside one, nor a margin the block gives itself.
TEST_F(BlockLayoutTest, InsideATableADefaultTopMarginOfTheFirstBlockIsDropped)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_StyleCtx *ctx = Edr_StyleCtx_get(doc);
        ASSERT_NE(ctx, nullptr);
        Prop *defaults = const_cast<Prop *>(ctx->defaults);
        ASSERT_NE(defaults, nullptr);
        Prop savedDefault = defaults[PropId_marginTop];
        defaults[PropId_marginTop] = len(PropId_marginTop, kInch);
        struct Case {
            bool ownMargin;
            uint32_t inTable;
            int32_t top; // the top edge of what was placed
        } cases[] = {
            {false, 1, 0},         // a default margin inside a table goes
            {false, 0, -kInch},    // outside a table it stays
            {true, 1, -kInch / 2}, // the block's own margin stays in a table
        };
        for (const Case &c : cases) {
            Edr_Node *g = group(doc, root);
            if (c.ownMargin)
                own(doc, g, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_marginTop, kInch / 2),
                          len(PropId_fontSize, kInch / 4)}));
            else
                own(doc, g, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_fontSize, kInch / 4)}));
            text(doc, g, u"word");
            Edr_Style *style = compute(doc, g);
            Rect placed = layOutAlone(doc, g, style, 16, c.inTable);
            EXPECT_EQ(placed.y1, c.top) << c.ownMargin << " " << c.inTable;
            Edr_Style_release(style);
        }
        defaults[PropId_marginTop] = savedDefault;
    });
}

} // namespace

// A block that hides its overflow keeps what its children show inside it:
// a child's background (placed with an origin of its own) stays, painted
// over the block's, and a wider child's is cut at the block's edge.
TEST_F(BlockLayoutTest, AChildsBackgroundInsideABlockThatHidesItsOverflowIsCutNotLost)
{
    for (int32_t childWidth : {0, 4 * kInch}) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, kHtml), 0);
            Edr_Node *s = section(doc, root);
            Edr_Node *bodyNode = group(doc, s);
            own(doc, bodyNode, 2, rule({kw(PropId_display, KwId_block)}));
            Edr_Node *p = group(doc, bodyNode);
            own(doc, p, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, 2 * kInch),
                      len(PropId_height, kInch), kw(PropId_overflow, KwId_hidden),
                      col(PropId_backgroundColor, 0xFFDDDDFFu)}));
            Edr_Node *c = group(doc, p);
            if (childWidth)
                own(doc, c, 2,
                    rule({kw(PropId_display, KwId_block), len(PropId_width, childWidth),
                          col(PropId_backgroundColor, 0xFF8888FFu)}));
            else
                own(doc, c, 2,
                    rule({kw(PropId_display, KwId_block),
                          col(PropId_backgroundColor, 0xFF8888FFu)}));
            text(doc, c, u"child");
            ASSERT_EQ(pass(doc), 0);
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_find(&e, doc, 0, 0, 0), 0);
            int order = 0, parentAt = -1, childAt = -1;
            Rect child{};
            for (ObjHeader *o = Edr_Page_deref(e)->objects; o; o = Obj_next(o), order++) {
                if (o->cls != &BoxItem_class)
                    continue;
                Rect b = Obj_shownBox(o);
                uint32_t colour = BoxItem_part(o)->background.colour;
                if (colour == 0xFFDDDDFFu && b.x1 - b.x0 == 2 * kInch)
                    parentAt = order;
                if (colour == 0xFF8888FFu) {
                    childAt = order;
                    child = b;
                }
            }
            Edr_Page_release(e, 0);
            ASSERT_GE(childAt, 0) << childWidth;
            EXPECT_GT(childAt, parentAt) << childWidth;
            EXPECT_LE(child.x1, 2 * kInch) << childWidth;
            EXPECT_GT(child.x1, child.x0) << childWidth;
        });
    }
}

// An item's bounds: its box cut to the clip in its own coordinates, then
// moved to where it is shown; a box moved past the coordinate range holds
// at its end instead of wrapping round to the other end.
TEST(ItemBoundsTest, ClipThenMoveAndHoldAtTheRangesEnd)
{
    ObjHeader item{};
    const Rect none = Rect_emptyBound;
    struct Case {
        const char *name;
        Rect box;
        int32_t dx, dy;
        const Rect *clip;
        Rect shown;
    };
    const Rect clip{0, 0, 50, 50};
    const Case cases[] = {
        {"plain", {0, 0, 100, 20}, 10, -5, nullptr, {10, -5, 110, 15}},
        {"cut before the move", {0, 0, 100, 20}, 1000, 1000, &clip, {1000, 1000, 1050, 1020}},
        {"right edge past the range",
         {0, 0, 0x40000000, 10},
         0x60000000,
         0,
         nullptr,
         {0x60000000, 0, INT32_MAX, 10}},
        {"bottom edge past the range",
         {0, -0x40000000, 10, 0},
         0,
         -0x60000000,
         nullptr,
         {0, INT32_MIN, 10, -0x60000000}},
    };
    for (const Case &c : cases) {
        item.box[0] = c.box.x0;
        item.box[1] = c.box.y0;
        item.box[2] = c.box.x1;
        item.box[3] = c.box.y1;
        item.origin[0] = c.dx;
        item.origin[1] = c.dy;
        Rect r = none, out{};
        Rect_addItemBounds(&r, &item, &out, c.clip);
        EXPECT_EQ(out.x0, c.shown.x0) << c.name;
        EXPECT_EQ(out.y0, c.shown.y0) << c.name;
        EXPECT_EQ(out.x1, c.shown.x1) << c.name;
        EXPECT_EQ(out.y1, c.shown.y1) << c.name;
        EXPECT_EQ(r.x0, c.shown.x0) << c.name;
        EXPECT_EQ(r.x1, c.shown.x1) << c.name;
    }

    // A box the clip leaves nothing of adds nothing.
    item.box[0] = 100, item.box[1] = 100, item.box[2] = 200, item.box[3] = 200;
    item.origin[0] = item.origin[1] = 0;
    Rect r{1, 2, 3, 4}, out{};
    Rect_addItemBounds(&r, &item, &out, &clip);
    EXPECT_FALSE(Rect_isNonEmpty(&out));
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y1, 4);
}
