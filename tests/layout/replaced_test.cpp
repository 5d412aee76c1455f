// Replaced content over small documents built through the document model:
// image sizes from width, height and the natural size; wide images in the
// page and reflowing modes; objects with their default size; box items
// that show nothing; background image positions; path items in lines; and
// page headers and footers chosen by page number with the room they keep.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/container/obj.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/task/task.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "graphics/bitmap.h"
#include "graphics/boxitem.h"
#include "graphics/clippath.h"
#include "graphics/drawflags.h"
#include "graphics/drawitem.h"
#include "graphics/imageitem.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "layout/block.h"
#include "layout/boxiter.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/replaced.h"
#include "tests/document/style_fixture.h"

using namespace styletest;

namespace {

class ReplacedTest : public EdrFixture {};

constexpr int32_t kInch = 0x10000;

Edr_Node *block(Edr_Doc *doc, Edr_Node *parent, std::initializer_list<Prop> props,
                uint32_t display = KwId_block)
{
    Edr_Node *b = group(doc, parent);
    std::vector<Prop> all = {kw(PropId_display, uint16_t(display)),
                             len(PropId_fontSize, kInch / 4)};
    all.insert(all.end(), props.begin(), props.end());
    StyleRule *r = nullptr;
    EXPECT_EQ(StyleRule_create(&r), 0);
    for (const Prop &p : all)
        EXPECT_EQ(StyleRule_appendProp(r, &p), 0);
    own(doc, b, 2, r);
    return b;
}

// A picture record node whose natural size is width x height.
Edr_Node *picture(Edr_Doc *doc, Edr_Node *parent, int32_t width, int32_t height)
{
    auto *rec = static_cast<Edr_PictureRecord *>(Mem_calloc(1, sizeof(Edr_PictureRecord)));
    rec->words[0] = width;
    rec->words[1] = height;
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createTriple(doc, parent, Edr_Insert_lastChild, &n, rec, 0, 0), 0);
    return n;
}

Edr_Node *text(Edr_Doc *doc, Edr_Node *parent, const std::u16string &s)
{
    Edr_Node *t = nullptr;
    EXPECT_EQ(
        Edr_Node_createText(doc, parent, Edr_Insert_lastChild, &t, s.c_str(), uint32_t(s.size())),
        0);
    return t;
}

// A rectangle path node (w x h at the origin).
Edr_Node *rectPath(Edr_Doc *doc, Edr_Node *parent, int32_t w, int32_t h)
{
    Path *p = nullptr;
    EXPECT_EQ(Path_create(&p, 0x10000), 0);
    EXPECT_EQ(Path_moveTo(p, 0, 0), 0);
    EXPECT_EQ(Path_lineTo(p, w, 0), 0);
    EXPECT_EQ(Path_lineTo(p, w, h), 0);
    EXPECT_EQ(Path_lineTo(p, 0, h), 0);
    EXPECT_EQ(Path_close(p), 0);
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createPath(doc, parent, Edr_Insert_lastChild, &n, p), 0);
    return n;
}

struct Item {
    const ObjClass *cls;
    Rect box;
};
using Line = std::vector<Item>;

struct Lines {
    std::vector<Line> lines;
    std::vector<int> results;
};

// Builds the block's lines on a box of the width (flow mode as given), on
// a page of the height (0: none).
// seen, when given, is shown every item of a line before the items go.
Lines layOut(Edr_Doc *doc, Edr_Node *node, int32_t width, uint32_t flowMode = 0,
             int32_t pageHeight = 0, uint32_t direction = KwId_ltr,
             const std::function<void(ObjHeader *)> &seen = nullptr)
{
    Lines out;
    Edr_Doc_readLock(doc);
    Edr_Style *bs = nullptr;
    EXPECT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, node), 0);
    LayoutBox box{};
    box.context = doc->app;
    box.document = doc;
    box.styleContext = Edr_StyleCtx_get(doc);
    box.flowMode = flowMode;
    box.availableWidth = width;
    box.block.direction = direction;
    box.pageRect[1] = -pageHeight;
    box.layers = LayerList_create();
    Rect area = {0, -100 * kInch, width, 0};
    EXPECT_EQ(FloatArea_create(&area, &box.items), 0);
    FloatArea_setBand(box.items, 0, 0, 0, 0);
    BoxIter *it = nullptr;
    EXPECT_EQ(BoxIter_create(&it, &box, node, bs, 0), 0);
    LineCounter counter{};
    for (int n = 0; n < 20; n++) {
        LayerList *list = LayerList_create();
        box.block.lineLeft = 0;
        box.block.lineRight = width;
        int r = Layout_buildLine(&box, it, node, bs, &counter, n == 0, list);
        BoxIter_commit(it);
        Line line;
        for (LayerList *l : {list, box.layers})
            for (Layer *layer = l->first; layer; layer = layer->next)
                for (ObjHeader *o = layer->first; o; o = Obj_next(o)) {
                    line.push_back({o->cls, Obj_shownBox(o)});
                    if (seen)
                        seen(o);
                }
        LayerList_freeItems(box.layers);
        out.lines.push_back(line);
        out.results.push_back(r);
        LayerList_freeItems(list);
        LayerList_destroy(list);
        if (r != 0 && r != Layout_breakNeeded)
            break;
    }
    BoxIter_free(it);
    LayerList_destroy(box.layers);
    FloatArea_destroy(box.items);
    Edr_Style_release(bs);
    Edr_Doc_readUnlock(doc);
    return out;
}

std::vector<Rect> images(const Line &line)
{
    std::vector<Rect> out;
    for (const Item &i : line)
        if (i.cls == &ImageItem_class)
            out.push_back(i.box);
    return out;
}

int32_t width(const Rect &r)
{
    return r.x1 - r.x0;
}
int32_t height(const Rect &r)
{
    return r.y1 - r.y0;
}

TEST_F(ReplacedTest, ImageSizesKeepTheAspectRatioFromOneGivenSide)
{
    struct Case {
        const char *name;
        std::vector<Prop> props;
        int32_t target;
        int32_t w, h;
    } cases[] = {
        {"natural", {}, 0, 2 * kInch, kInch},
        {"width only", {len(PropId_width, kInch)}, 0, kInch, kInch / 2},
        {"height only", {len(PropId_height, 2 * kInch)}, 0, 4 * kInch, 2 * kInch},
        {"both", {len(PropId_width, kInch), len(PropId_height, 3 * kInch)}, 0, kInch, 3 * kInch},
        {"percent width", {pct(PropId_width, 50)}, 0, 3 * kInch, 3 * kInch / 2},
        {"negative width is absent", {len(PropId_width, -kInch)}, 0, 2 * kInch, kInch},
        {"target", {}, 3 * kInch, 3 * kInch, 3 * kInch / 2},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = group(doc, root);
            StyleRule *r = nullptr;
            ASSERT_EQ(StyleRule_create(&r), 0);
            for (const Prop &p : c.props)
                ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
            own(doc, g, 2, r);
            Edr_Node *pic = picture(doc, g, 2 * kInch, kInch);
            Edr_Doc_readLock(doc);
            Edr_Style *s = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
            LayoutBox box{};
            box.document = doc;
            box.availableWidth = 6 * kInch;
            IterEntry e{};
            e.node = pic;
            e.style = s;
            ObjHeader *item = nullptr;
            ASSERT_EQ(Layout_makeImageNodeItem(&box, &item, &e), 0);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(Layout_applyImageSize(&box, s, item, c.target, 0), 0) << c.name;
            Rect b = Obj_box(item);
            EXPECT_EQ(width(b), c.w) << c.name;
            EXPECT_EQ(height(b), c.h) << c.name;
            Obj_destroy(item);
            Edr_Style_release(s);
            Edr_Doc_readUnlock(doc);
        });
    }
}

TEST_F(ReplacedTest, AnImageWithoutANaturalSizeCannotBeMeasured)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *pic = picture(doc, root, 0, kInch);
        IterEntry e{};
        e.node = pic;
        ObjHeader *item = nullptr;
        LayoutBox box{};
        EXPECT_EQ(Layout_makeImageNodeItem(&box, &item, &e), int(Layout_cannotMeasure));
        EXPECT_EQ(item, nullptr);
    });
}

TEST_F(ReplacedTest, AWideImageMovesToTheNextLineOrIsScaledInFlowMode)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        text(doc, b, u"ab ");
        picture(doc, b, 8 * kInch, 2 * kInch);
        text(doc, b, u"cd");

        // Page layout: the picture goes to a line of its own, placed
        // although it is wider, and ends that line.
        Lines page = layOut(doc, b, 6 * kInch);
        ASSERT_GE(page.lines.size(), 3u);
        EXPECT_TRUE(images(page.lines[0]).empty());
        std::vector<Rect> second = images(page.lines[1]);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].x0, 0);
        EXPECT_EQ(width(second[0]), 8 * kInch);
        EXPECT_EQ(page.lines[1].size(), 1u); // nothing follows it on its line
        EXPECT_FALSE(page.lines[2].empty());

        // A reflowing mode scales it down to the line.
        Lines flow = layOut(doc, b, 6 * kInch, 1);
        std::vector<Rect> scaled;
        for (const Line &l : flow.lines)
            for (const Rect &r : images(l))
                scaled.push_back(r);
        ASSERT_EQ(scaled.size(), 1u);
        EXPECT_EQ(width(scaled[0]), 6 * kInch);
        EXPECT_EQ(height(scaled[0]), 6 * kInch / 4);
    });
}

// A picture that cannot be shown stands as its alternative text; a text
// wider than the box is set in lines of the box's width, each taking the
// words that fit it: the next word would not. Words of many lengths, and
// lines of many words, so that the line holds more than a few tries.
TEST_F(ReplacedTest, AnAlternativeTextWiderThanTheBoxIsSetInFullLines)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {len(PropId_fontSize, kInch / 16)});
        Edr_Node *g = block(doc, b, {len(PropId_fontSize, kInch / 16)}, KwId_inline);
        std::u16string alt;
        std::vector<std::u16string> words;
        for (int i = 0; i < 3000; i++) {
            words.push_back(std::u16string(size_t(1 + (i * 7) % 5), char16_t(u'a' + i % 26)));
            alt += (i ? u" " : u"") + words.back();
        }
        ASSERT_EQ(Edr_Node_setText(doc, g, alt.c_str()), 0);
        Edr_Node *image = nullptr;
        ASSERT_EQ(Edr_Node_createImage(doc, g, Edr_Insert_lastChild, &image, nullptr, nullptr, 0),
                  0);
        const int32_t limit = 3 * kInch;
        std::vector<std::u16string> lines;
        bool fitted = true, fullLines = true;
        layOut(doc, b, limit, 0, 0, KwId_ltr, [&](ObjHeader *o) {
            if (o->cls != &ClipGroup_class)
                return;
            for (ObjHeader *t = Obj_children(o); t; t = Obj_next(t)) {
                const ObjTextPart *part = &static_cast<TextItemPart *>(Obj_part(t))->base;
                const std::u16string shown(part->chars + part->start, part->count);
                const Rect box = Obj_box(t);
                fitted = fitted && box.x1 - box.x0 <= limit;
                lines.push_back(shown);
                // The line with the word after it is wider than the box.
                size_t taken = 0;
                for (const std::u16string &l : lines)
                    taken += size_t(std::count(l.begin(), l.end(), u' ')) + 1;
                if (taken >= words.size())
                    continue;
                const std::u16string longer = shown + u" " + words[taken];
                Rect extent{};
                uint32_t count = 0;
                EXPECT_EQ(TextRun_measureFit(part->fonts, part->size, part->styleFlags, part->style,
                                             longer.c_str(), uint32_t(longer.size()),
                                             part->charSpacing, part->wordSpacing, 0x7FFFFFFF,
                                             &count, &extent),
                          0);
                fullLines = fullLines && extent.x1 - extent.x0 > limit;
            }
        });
        // Every word once, in order, in lines that fit and are full.
        ASSERT_GT(lines.size(), 10u);
        std::u16string joined;
        for (const std::u16string &l : lines)
            joined += (joined.empty() ? u"" : u" ") + l;
        EXPECT_TRUE(joined == alt);
        EXPECT_TRUE(fitted);
        EXPECT_TRUE(fullLines);
    });
}

TEST_F(ReplacedTest, AnObjectWithoutASizeHasTheDefaultSize)
{
    withDoc([&](Edr_Doc *, Edr_Node *) {
        LayoutBox box{};
        box.layers = LayerList_create();
        box.availableWidth = 6 * kInch;
        box.block.lineRight = 6 * kInch;
        IterEntry e{};
        ASSERT_EQ(Layout_placeObject(&box, nullptr, &e, nullptr), 0);
        ObjHeader *o = LayerList_firstItem(box.layers);
        ASSERT_NE(o, nullptr);
        Rect r = Obj_shownBox(o);
        EXPECT_EQ(width(r), 204800);
        EXPECT_EQ(height(r), 102400);
        EXPECT_EQ(box.block.lineLeft, 204800);
        LayerList_freeItems(box.layers);
        LayerList_destroy(box.layers);
    });
}

// The items of a block that holds a sub-document after some text, laid
// out at the width: the lines' sub-document items (any item that is not
// text), their boxes per line.
std::vector<std::vector<Rect>> subdocLines(Edr_Doc *doc, Edr_Node *b, int32_t width,
                                           uint32_t flowMode)
{
    Lines out = layOut(doc, b, width, flowMode);
    std::vector<std::vector<Rect>> lines;
    for (const Line &l : out.lines) {
        std::vector<Rect> objects;
        for (const Item &i : l)
            if (i.cls != &TextItem_class)
                objects.push_back(i.box);
        lines.push_back(objects);
    }
    return lines;
}

// Records the transform it is drawn with.
int recordMatrix(EngineContext *, ObjHeader *item, const Rect *, const Matrix *matrix,
                 const DrawTarget *, const DrawFlags *, intptr_t)
{
    *reinterpret_cast<Matrix *>(item->spare) = matrix ? *matrix : *Matrix_identity();
    return 0;
}
int noCost(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
           const DrawFlags *, uint32_t *amount)
{
    *amount = 0;
    return 0;
}
int ownBox(EngineContext *, ObjHeader *item, Rect *bounds)
{
    Rect r = Obj_shownBox(item);
    Rect_union(bounds, &r);
    return 0;
}
const ObjItemOps kRecorderOps = {recordMatrix, noCost, ownBox, 0};
const ObjClass kRecorderClass = {&kRecorderOps, 0, nullptr, Obj_itemPlain};

// A sub-document too wide for the rest of its line goes to the next line
// in page layout (it is not lost); in a reflowing mode it is shrunk to the
// line and its page is drawn at that scale, its top left at the item's.
TEST_F(ReplacedTest, AWideSubdocumentMovesToTheNextLineOrIsDrawnScaled)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *child = nullptr;
        ASSERT_EQ(Edr_Doc_create(doc->app, &child, nullptr), 0);
        // The child's page: 8 by 4 inches, one item covering it.
        Matrix seen{};
        ObjHeader *spy = Obj_create(&kRecorderClass, 0);
        ASSERT_NE(spy, nullptr);
        spy->spare = reinterpret_cast<uintptr_t>(&seen);
        const Rect page{0, -4 * kInch, 8 * kInch, 0};
        Obj_setBox(spy, &page);
        auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = child;
        rec->bounds[0] = page.x0;
        rec->bounds[1] = page.y0;
        rec->bounds[2] = page.x1;
        rec->bounds[3] = page.y1;
        rec->objects = spy;
        ASSERT_EQ(Edr_Page_publishLayout(child, 1, 0, 0, rec, 0, 1), 0);

        Edr_Node *b = block(doc, root, {len(PropId_width, 6 * kInch)});
        text(doc, b, u"ab ");
        const int32_t placement[6] = {0x10000, 0, 0, 0x10000, 0, 0};
        Edr_Node *sub = nullptr;
        ASSERT_EQ(Edr_Node_createSubdoc(doc, b, Edr_Insert_lastChild, &sub, child, placement, 1, 0),
                  0);

        // Page layout: as wide as the line from the style, it does not fit
        // after the text and starts the next line.
        std::vector<std::vector<Rect>> page0 = subdocLines(doc, b, 6 * kInch, 0);
        ASSERT_GE(page0.size(), 2u);
        EXPECT_TRUE(page0[0].empty());
        ASSERT_EQ(page0[1].size(), 1u);
        EXPECT_EQ(page0[1][0].x0, 0);
        EXPECT_EQ(width(page0[1][0]), 6 * kInch);

        // Reflowing: the page's own size, 8 inches, shrunk to a 6-inch line.
        Edr_Doc_readLock(doc);
        Edr_Style *bs = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &bs, nullptr, b), 0);
        LayoutBox box{};
        box.context = doc->app;
        box.document = doc;
        box.flowMode = 1;
        box.availableWidth = 6 * kInch;
        box.block.direction = KwId_ltr;
        box.block.lineRight = 6 * kInch;
        box.layers = LayerList_create();
        LineState st{};
        st.line = LayerList_create();
        st.direction = KwId_ltr;
        IterEntry e{};
        e.node = sub;
        e.style = bs;
        ASSERT_EQ(Layout_placeObject(&box, &st, &e, sub), 0);
        ObjHeader *o = LayerList_firstItem(st.line);
        ASSERT_NE(o, nullptr);
        Rect shown = Obj_shownBox(o);
        EXPECT_EQ(width(shown), 6 * kInch);
        EXPECT_EQ(height(shown), 3 * kInch);

        std::vector<uint16_t> pixels(8 * 8);
        Bitmap *bm = nullptr;
        ASSERT_EQ(Bitmap_create(doc->app, &bm, 8, 8, Pixel_format565, 0x10000, pixels.data(), 0),
                  0);
        DrawTarget target{bm, nullptr, 0, 0};
        DrawFlags flags{};
        const ObjItemOps *ops = Obj_itemOps(o);
        ASSERT_NE(ops, nullptr);
        EXPECT_EQ(ops->draw(doc->app, o, &shown, Matrix_identity(), &target, &flags, 0), 0);
        // Three quarters on both axes, the page's top left on the item's.
        EXPECT_EQ(seen.a, 0xC000);
        EXPECT_EQ(seen.d, 0xC000);
        EXPECT_EQ(seen.tx, shown.x0);
        EXPECT_EQ(seen.ty, shown.y1);
        Bitmap_destroy(bm);
        LayerList_freeItems(st.line);
        LayerList_destroy(st.line);
        LayerList_destroy(box.layers);
        Edr_Style_release(bs);
        Edr_Doc_readUnlock(doc);
        Edr_Node_release(doc, sub);
        Edr_Doc_release(child);
    });
}

TEST_F(ReplacedTest, ScalingToFitKeepsTheRatio)
{
    int32_t w = 4 * kInch, h = 2 * kInch;
    Matrix m{};
    Layout_scaleToFit(kInch, &w, &h, &m);
    EXPECT_EQ(w, kInch);
    EXPECT_EQ(h, kInch / 2);
    EXPECT_EQ(m.a, 0x4000);
    EXPECT_EQ(m.d, 0x4000);
    int32_t zw = 0, zh = kInch;
    Layout_scaleToFit(kInch, &zw, &zh, nullptr);
    EXPECT_EQ(zw, 0);
    EXPECT_EQ(zh, kInch);
}

TEST_F(ReplacedTest, BoxItemsShowOnlyWhatIsThere)
{
    struct Case {
        const char *name;
        std::vector<Prop> props;
        int opaque;
        bool item;
        uint32_t alpha;
    } cases[] = {
        {"nothing", {}, 0, false, 0},
        {"transparent", {kw(PropId_backgroundColor, KwId_transparent)}, 0, false, 0},
        {"a colour", {col(PropId_backgroundColor, 0xFF0000FFu)}, 0, true, 0xFF},
        {"opaque", {}, 1, true, 0xFF},
        {"a border", {kw(PropId_borderTopStyle, KwId_solid)}, 0, true, 0},
        {"sized", {len(PropId_width, kInch), len(PropId_height, kInch)}, 0, true, 0},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = group(doc, root);
            StyleRule *r = nullptr;
            ASSERT_EQ(StyleRule_create(&r), 0);
            for (const Prop &p : c.props)
                ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
            own(doc, g, 2, r);
            Edr_Doc_readLock(doc);
            Edr_Style *s = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
            LayoutBox box{};
            box.document = doc;
            Rect content{kInch, kInch, 3 * kInch, 2 * kInch};
            const int32_t borders[4] = {100, 200, 300, 400}, paddings[4] = {10, 20, 30, 40};
            ObjHeader *item = nullptr;
            Rect extent{};
            ASSERT_EQ(Layout_makeBoxItem(&box, g, &item, &extent, s, &content, borders, paddings,
                                         c.opaque, 0),
                      0);
            EXPECT_EQ(item != nullptr, c.item) << c.name;
            if (item) {
                // The outer edge of the borders around the padding box.
                EXPECT_EQ(extent.x0, kInch - 330) << c.name;
                EXPECT_EQ(extent.y0, kInch - 220) << c.name;
                EXPECT_EQ(extent.x1, 3 * kInch + 440) << c.name;
                EXPECT_EQ(extent.y1, 2 * kInch + 110) << c.name;
                EXPECT_EQ(BoxItem_part(item)->background.colour >> 24, c.alpha) << c.name;
                Obj_destroy(item);
            } else {
                EXPECT_FALSE(Rect_isNonEmpty(&extent));
            }
            Edr_Style_release(s);
            Edr_Doc_readUnlock(doc);
        });
    }
}

// A box item is hidden by its own visibility, shown by visible, and
// follows the box's hidden flag otherwise (inside a hidden row or block).
TEST_F(ReplacedTest, BoxItemsTakeTheBoxsHiddenFlagUnlessTheirStyleSaysOtherwise)
{
    const struct {
        uint16_t visibility; // 0: none given
        uint32_t boxHidden;
        bool hidden;
    } cases[] = {
        {0, 0, false},
        {0, 1, true},
        {KwId_hidden, 0, true},
        {KwId_collapse, 0, true},
        {KwId_visible, 1, false},
    };
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = group(doc, root);
            StyleRule *r = nullptr;
            ASSERT_EQ(StyleRule_create(&r), 0);
            Prop border = kw(PropId_borderTopStyle, KwId_solid);
            ASSERT_EQ(StyleRule_appendProp(r, &border), 0);
            if (c.visibility) {
                Prop v = kw(PropId_visibility, c.visibility);
                ASSERT_EQ(StyleRule_appendProp(r, &v), 0);
            }
            own(doc, g, 2, r);
            Edr_Doc_readLock(doc);
            Edr_Style *s = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
            LayoutBox box{};
            box.document = doc;
            box.hiddenItems = c.boxHidden;
            Rect content{0, 0, kInch, kInch};
            const int32_t edges[4] = {100, 100, 100, 100};
            ObjHeader *item = nullptr;
            Rect extent{};
            ASSERT_EQ(Layout_makeBoxItem(&box, g, &item, &extent, s, &content, edges, edges, 0, 0),
                      0);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ((item->flags & Obj_hidden) != 0, c.hidden)
                << c.visibility << " in a box hidden " << c.boxHidden;
            Obj_destroy(item);
            Edr_Style_release(s);
            Edr_Doc_readUnlock(doc);
        });
    }
}

TEST_F(ReplacedTest, BackgroundPositionsPlaceTheFirstTile)
{
    // A 1 x 1 inch image in a 4 x 2 inch rectangle from (1, 1).
    const Rect image{0, 0, kInch, kInch};
    struct Case {
        const char *name;
        uint32_t mode;
        int32_t value;
        int32_t x, y; // the tile's lower-left corner
    } cases[] = {
        {"0%", Background_percent, 0, kInch, 2 * kInch},
        {"50%", Background_percent, 50 << 16, 5 * kInch / 2, 3 * kInch / 2},
        {"100%", Background_percent, 100 << 16, 4 * kInch, kInch},
        {"absolute", Background_absolute, kInch / 2, 3 * kInch / 2, 3 * kInch / 2},
    };
    for (const Case &c : cases) {
        BoxBackground b{};
        b.rect = {kInch, kInch, 5 * kInch, 3 * kInch};
        b.xMode = b.yMode = c.mode;
        b.x = b.y = c.value;
        Point p{};
        BoxBackground_position(&b, &image, &p);
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
    }
}

TEST_F(ReplacedTest, BackgroundPositionsAreReadAsLengthsPercentagesOrZero)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g =
            block(doc, root,
                  {len(PropId_backgroundPositionX, kInch / 2), pct(PropId_backgroundPositionY, 50),
                   kw(PropId_backgroundRepeat, KwId_repeat)});
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
        const struct {
            const Edr_Style *style;
            uint32_t id;
            uint32_t mode;
            int32_t value;
        } cases[] = {
            {s, PropId_backgroundPositionX, Background_absolute, kInch / 2},
            {s, PropId_backgroundPositionY, Background_percent, 50 * 0x10000},
            {s, PropId_backgroundRepeat, Background_absolute, 0}, // a keyword
            {nullptr, PropId_backgroundPositionX, Background_absolute, 0},
        };
        for (const auto &c : cases) {
            uint32_t mode = 99;
            int32_t value = 99;
            BoxBackground_readPos(c.style, c.id, &mode, &value);
            EXPECT_EQ(mode, c.mode) << c.id;
            EXPECT_EQ(value, c.value) << c.id;
        }
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(ReplacedTest, AnUnknownBackgroundImageAddsNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // Numbered group 1 holds text, not an image; id 2 is not listed.
        uint32_t number = 1;
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &number, &g), 0);
        text(doc, g, u"x");
        LayoutBox box{};
        box.document = doc;
        box.layers = LayerList_create();
        for (int32_t id : {1, 2}) {
            BoxBackground *b = nullptr;
            Rect r{0, 0, kInch, kInch};
            ASSERT_EQ(BoxBackground_create(nullptr, id, &r, &b), 0);
            EXPECT_EQ(BoxBackground_addItem(&box, b, 0), 0);
            BoxBackground_free(b);
        }
        EXPECT_FALSE(LayerList_hasItems(box.layers));
        LayerList_destroy(box.layers);
        Edr_Node_release(doc, g);
        (void)root;
    });
}

// Path items of a path node in a block whose style gives the paint mode.
struct PathLine {
    int result;
    std::vector<Item> items;
    int32_t lineLeft;
    int32_t lineRight;
};

PathLine placePath(Edr_Doc *doc, Edr_Node *root, uint32_t mode, int32_t w, int32_t h, int32_t room,
                   uint32_t direction = KwId_ltr)
{
    Edr_Node *g = block(doc, root, {kw(125, uint16_t(mode)), col(PropId_drawColour, 0xFF0000FFu)},
                        KwId_inline);
    Edr_Node *p = rectPath(doc, g, w, h);
    PathLine out{};
    Edr_Doc_readLock(doc);
    Edr_Style *s = nullptr;
    EXPECT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
    LayoutBox box{};
    box.document = doc;
    box.layers = LayerList_create();
    box.availableWidth = room;
    box.block.lineLeft = kInch;
    box.block.lineRight = kInch + room;
    box.block.direction = direction;
    IterEntry e{};
    e.node = p;
    e.style = s;
    out.result = PathItem_place(&box, nullptr, &e);
    for (Layer *l = box.layers->first; l; l = l->next)
        for (ObjHeader *o = l->first; o; o = Obj_next(o))
            out.items.push_back({o->cls, Obj_shownBox(o)});
    for (const Item &i : out.items)
        EXPECT_EQ(i.cls, &PathItem_class);
    ObjHeader *first = LayerList_firstItem(box.layers);
    if (first && out.items.size() == 2) {
        // The fill is painted first, the outline over it.
        EXPECT_EQ(PathItem_part(first)->paint->isStroke, 0u);
        EXPECT_EQ(PathItem_part(Obj_next(first))->paint->isStroke, 1u);
    }
    out.lineLeft = box.block.lineLeft;
    out.lineRight = box.block.lineRight;
    LayerList_freeItems(box.layers);
    LayerList_destroy(box.layers);
    Edr_Style_release(s);
    Edr_Doc_readUnlock(doc);
    return out;
}

TEST_F(ReplacedTest, PathItemsFollowThePaintMode)
{
    struct Case {
        uint32_t mode;
        size_t items;
    } cases[] = {{196, 1}, {197, 1}, {198, 1}, {199, 2}, {200, 2}, {0, 0}, {201, 0}};
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            PathLine l = placePath(doc, root, c.mode, 2 * kInch, kInch, 6 * kInch);
            EXPECT_EQ(l.result, 0) << c.mode;
            ASSERT_EQ(l.items.size(), c.items) << c.mode;
            for (const Item &i : l.items) {
                // Both at the start limit, at one offset.
                EXPECT_EQ(i.box.x0, kInch) << c.mode;
                EXPECT_EQ(i.box.x1, 3 * kInch) << c.mode;
            }
            EXPECT_EQ(l.lineLeft, c.items ? 3 * kInch : kInch) << c.mode;
        });
    }
}

// Right to left, the path stands at the right limit and moves it left.
TEST_F(ReplacedTest, APathInARightToLeftLineStandsAtTheRightLimit)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        PathLine l = placePath(doc, root, 199, 2 * kInch, kInch, 6 * kInch, KwId_rtl);
        EXPECT_EQ(l.result, 0);
        ASSERT_EQ(l.items.size(), 2u);
        for (const Item &i : l.items) {
            EXPECT_EQ(i.box.x0, 5 * kInch);
            EXPECT_EQ(i.box.x1, 7 * kInch);
        }
        EXPECT_EQ(l.lineLeft, kInch);
        EXPECT_EQ(l.lineRight, 5 * kInch);
        PathLine wide = placePath(doc, root, 199, 7 * kInch, kInch, 6 * kInch, KwId_rtl);
        EXPECT_EQ(wide.result, int(Layout_lineFull));
        EXPECT_TRUE(wide.items.empty());
        EXPECT_EQ(wide.lineRight, 7 * kInch);
    });
}

// In a right-to-left block a line fills from the right: text, then a path
// to its left.
TEST_F(ReplacedTest, APathInARightToLeftBlockFollowsTheTextBeforeIt)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {kw(PropId_direction, KwId_rtl)});
        text(doc, b, u"x");
        Edr_Node *shape =
            block(doc, b, {kw(125, 196), col(PropId_color, 0xFF00C000u)}, KwId_inline);
        rectPath(doc, shape, kInch / 2, kInch / 4);
        Lines l = layOut(doc, b, 6 * kInch, 0, 0, KwId_rtl);
        ASSERT_EQ(l.lines.size(), 1u);
        Rect path{}, x{};
        int paths = 0, texts = 0;
        for (const Item &i : l.lines[0]) {
            if (i.cls == &PathItem_class)
                path = i.box, paths++;
            if (i.cls == &TextItem_class)
                x = i.box, texts++;
        }
        ASSERT_EQ(paths, 1);
        ASSERT_EQ(texts, 1);
        ASSERT_GT(width(x), 0);
        EXPECT_EQ(x.x1, 6 * kInch);
        EXPECT_EQ(path.x1, x.x0);
        EXPECT_EQ(width(path), kInch / 2);
    });
}

TEST_F(ReplacedTest, APathWithEmptyBoundsOrTooWideAddsNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        // A flat path has no area to fill.
        PathLine flat = placePath(doc, root, 196, 2 * kInch, 0, 6 * kInch);
        EXPECT_EQ(flat.result, 0);
        EXPECT_TRUE(flat.items.empty());
        EXPECT_EQ(flat.lineLeft, kInch);
        // Stroked, it is a straight line: its pen gives it a box, and only
        // the stroke is kept.
        PathLine line = placePath(doc, root, 199, 2 * kInch, 0, 6 * kInch);
        EXPECT_EQ(line.result, 0);
        ASSERT_EQ(line.items.size(), 1u);
        EXPECT_LT(line.items[0].box.y0, line.items[0].box.y1);
        EXPECT_EQ(line.lineLeft, 3 * kInch);
        PathLine wide = placePath(doc, root, 199, 7 * kInch, kInch, 6 * kInch);
        EXPECT_EQ(wide.result, int(Layout_lineFull));
        EXPECT_TRUE(wide.items.empty());
        EXPECT_EQ(wide.lineLeft, kInch);
    });
}

// A path hidden by its own visibility, or by its box's when it gives
// none, is hidden and still takes its room; visible shows it in a hidden
// box.
TEST_F(ReplacedTest, AHiddenPathStillTakesItsRoom)
{
    const struct {
        uint16_t visibility; // 0: none given
        uint32_t boxHidden;
        bool hidden;
    } cases[] = {{KwId_hidden, 0, true}, {0, 1, true}, {KwId_visible, 1, false}, {0, 0, false}};
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g =
                c.visibility ? block(doc, root, {kw(125, 199), kw(PropId_visibility, c.visibility)},
                                     KwId_inline)
                             : block(doc, root, {kw(125, 199)}, KwId_inline);
            Edr_Node *p = rectPath(doc, g, kInch, kInch);
            Edr_Doc_readLock(doc);
            Edr_Style *s = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
            LayoutBox box{};
            box.layers = LayerList_create();
            box.availableWidth = 6 * kInch;
            box.block.lineRight = 6 * kInch;
            box.hiddenItems = c.boxHidden;
            IterEntry e{};
            e.node = p;
            e.style = s;
            ASSERT_EQ(PathItem_place(&box, nullptr, &e), 0);
            int items = 0;
            for (ObjHeader *o = LayerList_firstItem(box.layers); o; o = Obj_next(o), items++)
                EXPECT_EQ((o->flags & Obj_hidden) != 0, c.hidden)
                    << c.visibility << " in a box hidden " << c.boxHidden;
            EXPECT_EQ(items, 2);
            EXPECT_EQ(box.block.lineLeft, kInch);
            LayerList_freeItems(box.layers);
            LayerList_destroy(box.layers);
            Edr_Style_release(s);
            Edr_Doc_readUnlock(doc);
        });
    }
}

TEST_F(ReplacedTest, PathItemsAreMadeFromOnePropertyAndFitOrPushBack)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = block(doc, root,
                            {kw(125, 199), col(PropId_drawColour, 0xFF0000FFu),
                             col(PropId_color, 0xFF00FF00u), kw(126, 202)},
                            KwId_inline);
        Edr_Node *p = rectPath(doc, g, 2 * kInch, kInch);
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
        IterEntry e{};
        e.node = p;
        e.style = s;
        // One item per property: the stroke colour makes an outline, the
        // colour an even-odd fill, the paint server (no stop list here) a
        // fill of opaque black.
        const struct {
            uint32_t property;
            uint32_t isStroke;
            uint32_t colour;
        } cases[] = {{PropId_drawColour, 1, 0xFF0000FFu},
                     {PropId_color, 0, 0xFF00FF00u},
                     {109, 0, 0xFF000000u}};
        for (const auto &c : cases) {
            ObjHeader *o = nullptr;
            ASSERT_EQ(PathItem_make(doc, &o, &e, c.property), 0) << c.property;
            PathItemPart *part = PathItem_part(o);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->paint->isStroke, c.isStroke) << c.property;
            if (!c.isStroke) {
                EXPECT_EQ(part->paint->stroke[0], 1) << c.property; // even-odd
            }
            EXPECT_EQ(part->paintKind, 0u) << c.property;
            EXPECT_EQ(part->colour, c.colour) << c.property;
            EXPECT_EQ(part->node, p);
            EXPECT_EQ(part->bounds.x1 - part->bounds.x0 >= 2 * kInch, true) << c.property;
            Obj_destroy(o);
        }
        // A stop list makes a paint server; the item owns its path (flag
        // bit 0), which its class's free operation releases with it.
        Path *own = nullptr;
        ASSERT_EQ(Path_create(&own, 0x10000), 0);
        Rect r{0, -kInch, kInch, 0};
        ASSERT_EQ(Path_addRect(own, &r), 0);
        PathPaint *paint = static_cast<PathPaint *>(Mem_calloc(1, sizeof(PathPaint)));
        ASSERT_NE(paint, nullptr);
        ObjHeader *o = nullptr;
        ASSERT_EQ(PathItem_create(doc, &o, own, &e, paint, 0, 0x80123456u), 0);
        PathItemPart *part = PathItem_part(o);
        part->flags |= 1;
        EXPECT_EQ(part->colour, 0x80123456u);
        EXPECT_EQ(part->bounds.x1 - part->bounds.x0, kInch);
        // Fitting: the free room decides; the line's start limit moves
        // past a placed item only.
        const struct {
            int32_t room;
            int32_t availableWidth;
            int32_t rewinds;
            int result;
            int32_t lineLeft;
        } fits[] = {{2 * kInch, 6 * kInch, 0, 0, 2 * kInch},
                    {kInch, 6 * kInch, 0, 0, 2 * kInch},
                    {kInch / 2, 6 * kInch, 0, int(Layout_lineFull), kInch}};
        for (const auto &f : fits) {
            LayoutBox box{};
            box.availableWidth = f.availableWidth;
            box.block.lineLeft = kInch;
            box.block.lineRight = kInch + f.room;
            IterEntry at = e;
            at.rewinds = f.rewinds;
            EXPECT_EQ(PathItem_fit(&box, nullptr, o, &at), f.result) << f.room;
            EXPECT_EQ(box.block.lineLeft, f.lineLeft) << f.room;
            if (f.result == 0) {
                EXPECT_EQ(Obj_shownBox(o).x0, kInch) << f.room;
            }
        }
        Obj_destroy(o);
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
    });
}

// A fill's rule word: non-zero winding (0) under the default keyword 201,
// even-odd (1) under any other value of property 126.
TEST_F(ReplacedTest, AFillIsNonZeroUnlessItsStyleAsksForEvenOdd)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        const struct {
            int keyword; // 0: property 126 not set
            int32_t rule;
        } cases[] = {{0, 0}, {201, 0}, {202, 1}};
        for (const auto &c : cases) {
            std::initializer_list<Prop> unset = {kw(125, 196), col(PropId_color, 0xFF00FF00u)};
            std::initializer_list<Prop> set = {kw(125, 196), col(PropId_color, 0xFF00FF00u),
                                               kw(126, uint16_t(c.keyword))};
            Edr_Node *g = block(doc, root, c.keyword ? set : unset, KwId_inline);
            Edr_Node *p = rectPath(doc, g, kInch, kInch);
            Edr_Doc_readLock(doc);
            Edr_Style *s = nullptr;
            ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
            IterEntry e{};
            e.node = p;
            e.style = s;
            ObjHeader *o = nullptr;
            ASSERT_EQ(PathItem_make(doc, &o, &e, PropId_color), 0);
            EXPECT_EQ(PathItem_part(o)->paint->stroke[0], c.rule) << c.keyword;
            Obj_destroy(o);
            Edr_Style_release(s);
            Edr_Doc_readUnlock(doc);
        }
    });
}

// A path over a picture of another height is scaled to it: fill and
// outline both, or, when memory runs out at any allocation, neither joins
// the list (no freed item is left in it).
TEST_F(ReplacedTest, APathScaledOntoAPictureJoinsTheListWholeOrNotAtAll)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g =
            block(doc, root, {kw(125, 199), col(PropId_drawColour, 0xFF0000FFu)}, KwId_inline);
        Edr_Node *p = rectPath(doc, g, kInch, kInch);
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
        const Rect picture{kInch, -kInch, 2 * kInch, 0};
        bool placed = false;
        for (uint64_t n = 1; n < 200 && !placed; n++) {
            LayoutBox box{};
            box.document = doc;
            box.layers = LayerList_create();
            ASSERT_NE(box.layers, nullptr);
            Mem_failAfter(n);
            int rc = Layout_placePathItem(&box, s, p, g, &picture, 2 * kInch);
            Mem_failAfter(0);
            std::vector<ObjHeader *> items;
            for (ObjHeader *o = LayerList_firstItem(box.layers); o; o = Obj_next(o))
                items.push_back(o);
            if (rc == 0) {
                placed = true;
                ASSERT_EQ(items.size(), 2u);
                for (ObjHeader *o : items) {
                    ASSERT_NE(PathItem_part(o)->matrix, nullptr);
                    // Twice as tall, flipped to y-up, at the picture's corner.
                    EXPECT_EQ(PathItem_part(o)->matrix->d, -2 * 0x10000);
                    EXPECT_EQ(o->origin[0], kInch);
                    EXPECT_EQ(o->origin[1], -kInch);
                }
            } else {
                EXPECT_EQ(rc, int(Res_noMemory)) << n;
                EXPECT_TRUE(items.empty()) << n;
            }
            LayerList_freeItems(box.layers);
            LayerList_destroy(box.layers);
        }
        EXPECT_TRUE(placed);
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
    });
}

// A drawing group laid out on a box of its own, six inches wide, with
// empty bounds: the document read-locked, the group's style and the walk
// over its nodes, all given back (items included) when it goes.
struct DrawingBox {
    Edr_Doc *doc;
    Edr_Style *style = nullptr;
    LayoutBox box{};
    BoxIter *it = nullptr;

    DrawingBox(Edr_Doc *d, Edr_Node *g) : doc(d)
    {
        Edr_Doc_readLock(doc);
        box.context = doc->app;
        box.document = doc;
        box.styleContext = Edr_StyleCtx_get(doc);
        box.layers = LayerList_create();
        box.availableWidth = 6 * kInch;
        box.bounds[0] = box.bounds[1] = INT32_MAX;
        box.bounds[2] = box.bounds[3] = INT32_MIN;
        if (Edr_Style_computeForNode(doc, &style, nullptr, g) == 0 &&
            BoxIter_create(&it, &box, g, style, 1) == 0)
            BoxIter_stopAtGroupsOn(it);
    }
    ~DrawingBox()
    {
        BoxIter_free(it);
        LayerList_freeItems(box.layers);
        LayerList_destroy(box.layers);
        Edr_Style_release(style);
        Edr_Doc_readUnlock(doc);
    }
    DrawingBox(const DrawingBox &) = delete;
    DrawingBox &operator=(const DrawingBox &) = delete;
};

TEST_F(ReplacedTest, ADrawingPlacesItsNodesFromTheOffsetAndYieldsOnLongRuns)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = block(doc, root, {kw(125, 196)}, KwId_inline);
        // An offset for the nodes after it, then 300 paths.
        Prop offset{};
        Prop_set(&offset, 74, 10, uintptr_t(kInch), uint32_t(2 * kInch));
        ASSERT_EQ(Edr_Node_createData(doc, g, Edr_Insert_lastChild, nullptr, &offset), 0);
        for (int i = 0; i < 300; i++)
            rectPath(doc, g, kInch / 4, kInch / 4);
        DrawingBox drawing(doc, g);
        ASSERT_NE(drawing.it, nullptr);
        LayoutBox &box = drawing.box;
        BoxIter *it = drawing.it;

        // Another task of the same priority runs while the drawing is laid
        // out only when the walk yields.
        int progress = 0, seen = -1;
        Task_detach(spawn("other", 3, [&] { seen = progress; }));
        progress = 1;
        advance(1000);
        ASSERT_EQ(Layout_placeDrawing(&box, it, 3 * kInch, kInch, 0), 0);
        progress = 2;
        EXPECT_EQ(seen, 1);

        size_t count = 0;
        for (Layer *l = box.layers->first; l; l = l->next)
            for (ObjHeader *o = l->first; o; o = Obj_next(o)) {
                Rect r = Obj_shownBox(o);
                EXPECT_EQ(r.x0, 4 * kInch);
                EXPECT_EQ(r.y0, -3 * kInch);
                count++;
            }
        EXPECT_EQ(count, 300u);
        EXPECT_EQ(box.bounds[0], 4 * kInch);
        EXPECT_EQ(box.bounds[3], -3 * kInch + kInch / 4);
    });
}

// A text-run node whose bytes hold no run (a move cut short) places no
// item: the drawing's bounds stay those of its other nodes, however far
// from them the run node stands.
TEST_F(ReplacedTest, ADrawingPlacesNoItemForTextRunsThatShowNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = block(doc, root, {kw(125, 196)}, KwId_inline);
        rectPath(doc, g, kInch / 4, kInch / 4);
        // The run node stands an inch right and two down from the path.
        Prop offset{};
        Prop_set(&offset, 74, 10, uintptr_t(kInch), uint32_t(2 * kInch));
        ASSERT_EQ(Edr_Node_createData(doc, g, Edr_Insert_lastChild, nullptr, &offset), 0);
        const uint8_t noRun[1] = {17};
        ASSERT_EQ(Edr_Node_createBlob(doc, g, Edr_Insert_lastChild, nullptr, noRun, 1), 0);
        DrawingBox drawing(doc, g);
        ASSERT_NE(drawing.it, nullptr);
        LayoutBox &box = drawing.box;
        BoxIter *it = drawing.it;
        ASSERT_EQ(Layout_placeDrawing(&box, it, 3 * kInch, kInch, 0), 0);
        size_t count = 0;
        for (Layer *l = box.layers->first; l; l = l->next)
            for (ObjHeader *o = l->first; o; o = Obj_next(o))
                count++;
        EXPECT_EQ(count, 1u); // the path only
        EXPECT_EQ(box.bounds[0], 3 * kInch);
        EXPECT_EQ(box.bounds[1], -kInch);
        EXPECT_EQ(box.bounds[2], 3 * kInch + kInch / 4);
        EXPECT_EQ(box.bounds[3], -kInch + kInch / 4);
    });
}

TEST_F(ReplacedTest, ADrawingPaintsAShapesOutlineOverItsFill)
{
    // A floating shape filled and outlined: painted the other way round the
    // fill would hide the inner half of the outline.
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = block(doc, root, {kw(125, 199)}, KwId_inline);
        rectPath(doc, g, kInch, kInch / 2);
        DrawingBox drawing(doc, g);
        ASSERT_NE(drawing.it, nullptr);
        LayoutBox &box = drawing.box;
        BoxIter *it = drawing.it;
        ASSERT_EQ(Layout_placeDrawing(&box, it, 0, 0, 0), 0);
        std::vector<uint32_t> strokes;
        for (Layer *l = box.layers->first; l; l = l->next)
            for (ObjHeader *o = l->first; o; o = Obj_next(o))
                if (PathItemPart *p = PathItem_part(o))
                    strokes.push_back(p->paint->isStroke);
        EXPECT_EQ(strokes, (std::vector<uint32_t>{0, 1}));
    });
}

TEST_F(ReplacedTest, AReplacedBoxPlacesItsPictureWithItsInsets)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        Edr_Node *box = block(doc, b,
                              {len(PropId_marginLeft, kInch / 2),
                               len(PropId_marginRight, kInch / 4), len(PropId_width, 2 * kInch)},
                              KwId_replacedBox);
        picture(doc, box, kInch, kInch);
        text(doc, b, u"x");
        Lines l = layOut(doc, b, 6 * kInch);
        ASSERT_FALSE(l.lines.empty());
        std::vector<Rect> shown = images(l.lines[0]);
        ASSERT_EQ(shown.size(), 1u);
        // Sized by the group's width, after its left margin.
        EXPECT_EQ(shown[0].x0, kInch / 2);
        EXPECT_EQ(width(shown[0]), 2 * kInch);
        EXPECT_EQ(height(shown[0]), 2 * kInch);
        // The text follows the right margin.
        bool text = false;
        for (const Item &i : l.lines[0])
            if (i.cls == &TextItem_class && i.box.x0 >= shown[0].x1 + kInch / 4)
                text = true;
        EXPECT_TRUE(text);

        // Without children but with a width and height: an empty box.
        Edr_Node *b2 = block(doc, root, {});
        block(doc, b2, {len(PropId_width, kInch), len(PropId_height, kInch / 2)}, KwId_replacedBox);
        Lines e = layOut(doc, b2, 6 * kInch);
        ASSERT_FALSE(e.lines.empty());
        size_t boxes = 0;
        for (const Item &i : e.lines[0])
            if (i.cls == &BoxItem_class) {
                EXPECT_EQ(width(i.box), kInch);
                EXPECT_EQ(height(i.box), kInch / 2);
                boxes++;
            }
        EXPECT_EQ(boxes, 1u);
    });
}

// Right-to-left content in a left-to-right block is one run, pictures and
// replaced boxes with its text: the run is laid out from its right end and
// placed whole at the left limit, so its last piece comes first.
TEST_F(ReplacedTest, PicturesAndBoxesJoinAnOppositeDirectionRun)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *b = block(doc, root, {});
        text(doc, b, u"ab");
        Edr_Node *span = group(doc, b);
        own(doc, span, 2, rule({kw(PropId_display, KwId_inline), kw(PropId_direction, KwId_rtl)}));
        text(doc, span, u"xyz");
        picture(doc, span, kInch, kInch);
        block(doc, span, {len(PropId_width, kInch / 2), len(PropId_height, kInch / 4)},
              KwId_replacedBox);
        // A shape with no picture under it stands on an empty picture of
        // its box's size.
        Edr_Node *shapes =
            block(doc, span, {len(PropId_width, kInch / 4), len(PropId_height, kInch / 4)},
                  KwId_replacedBox);
        Edr_Node *shape =
            block(doc, shapes, {kw(125, 196), col(PropId_color, 0xFF00C000u)}, KwId_inline);
        rectPath(doc, shape, kInch / 4, kInch / 4);
        text(doc, span, u"w");
        Lines l = layOut(doc, b, 6 * kInch);
        ASSERT_EQ(l.lines.size(), 1u);
        std::vector<Item> shown;
        int32_t pathX = -1;
        for (const Item &i : l.lines[0]) {
            if (i.cls == &TextItem_class || i.cls == &ImageItem_class || i.cls == &BoxItem_class)
                shown.push_back(i);
            if (i.cls == &PathItem_class)
                pathX = i.box.x0;
        }
        ASSERT_EQ(shown.size(), 6u);
        std::sort(shown.begin(), shown.end(),
                  [](const Item &a, const Item &c) { return a.box.x0 < c.box.x0; });
        const int32_t c = width(shown[0].box) / 2; // "ab"
        ASSERT_GT(c, 0);
        struct Want {
            const ObjClass *cls;
            int32_t x0, width;
        } want[] = {
            {&TextItem_class, 0, 2 * c},                      // ab
            {&TextItem_class, 2 * c, c},                      // w
            {&ImageItem_class, 3 * c, kInch / 4},             // the shape's empty picture
            {&BoxItem_class, 3 * c + kInch / 4, kInch / 2},   // the empty box
            {&ImageItem_class, 3 * c + 3 * kInch / 4, kInch}, // the picture
            {&TextItem_class, 3 * c + 7 * kInch / 4, 3 * c},  // xyz
        };
        for (size_t k = 0; k < shown.size(); k++) {
            EXPECT_EQ(shown[k].cls, want[k].cls) << k;
            EXPECT_EQ(shown[k].box.x0, want[k].x0) << k;
            EXPECT_EQ(width(shown[k].box), want[k].width) << k;
        }
        // The shape stays on its picture.
        EXPECT_EQ(pathX, 3 * c);
    });
}

// Collects the items of a laid-out page, inside containers too.
void collectItems(ObjHeader *o, std::vector<ObjHeader *> *out)
{
    for (; o; o = Obj_next(o)) {
        out->push_back(o);
        if (Obj_itemKind(o) == Obj_itemContainer)
            collectItems(Obj_children(o), out);
    }
}

// A shape over a replaced picture is painted by its own group's style
// (here a green fill the picture's box does not give), and it stays on the
// picture when the line is moved to its place on the page.
TEST_F(ReplacedTest, APathOverAReplacedPictureTakesItsOwnStyleAndStaysOnThePicture)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *section =
            block(doc, root, {len(PropId_width, 4 * kInch), len(PropId_height, 3 * kInch)});
        Edr_Node *para = block(doc, section, {});
        text(doc, para, u"ab ");
        Edr_Node *box = block(doc, para, {len(PropId_width, kInch), len(PropId_height, kInch)},
                              KwId_replacedBox);
        picture(doc, box, kInch, kInch);
        Edr_Node *shape =
            block(doc, box, {kw(125, 196), col(PropId_color, 0xFF00C000u)}, KwId_inline);
        rectPath(doc, shape, kInch / 2, kInch / 2);

        Edr_Doc_readLock(doc);
        ASSERT_EQ(Layout_document(doc), 0);
        int32_t key = 0;
        uint32_t kind = 0;
        Edr_PageEntry *entry = nullptr;
        ASSERT_EQ(Edr_Page_getKeyByIndex(&key, &kind, doc, 0), 0);
        ASSERT_EQ(Edr_Page_find(&entry, doc, key, kind, 0), 0);
        ASSERT_NE(entry, nullptr);
        std::vector<ObjHeader *> items;
        collectItems(Edr_Page_deref(entry)->objects, &items);
        const ObjHeader *image = nullptr, *path = nullptr;
        for (const ObjHeader *o : items) {
            if (o->cls == &ImageItem_class)
                image = o;
            else if (o->cls == &PathItem_class)
                path = o;
        }
        ASSERT_NE(image, nullptr);
        ASSERT_NE(path, nullptr);
        const Rect pic = Obj_shownBox(image), shown = Obj_shownBox(path);
        // The first line hangs below the page top: the picture has been
        // moved down with it, and the shape with the picture.
        EXPECT_LT(pic.y0, 0);
        EXPECT_EQ(shown.x0, pic.x0);
        EXPECT_EQ(shown.y0, pic.y0);
        EXPECT_EQ(width(shown), kInch / 2);
        EXPECT_EQ(PathItem_part(const_cast<ObjHeader *>(path))->colour, 0xFF00C000u);
        Edr_Page_release(entry, 0);
        Edr_Doc_readUnlock(doc);
    });
}

// A picture that a reflowing mode scales down to nothing (far wider than
// tall) is dropped; a shape after it then has no picture to stand on and
// is not placed either.
TEST_F(ReplacedTest, APictureScaledToNothingLeavesNoPictureForTheShapesAfterIt)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *para = block(doc, root, {});
        Edr_Node *box = block(doc, para, {}, KwId_replacedBox);
        picture(doc, box, 64 * kInch, 1);
        Edr_Node *shape =
            block(doc, box, {kw(125, 196), col(PropId_color, 0xFF00C000u)}, KwId_inline);
        rectPath(doc, shape, kInch / 2, kInch / 2);
        Lines flow = layOut(doc, para, 6 * kInch, 1);
        for (const Line &l : flow.lines)
            for (const Item &i : l) {
                EXPECT_NE(i.cls, &ImageItem_class);
                EXPECT_NE(i.cls, &PathItem_class);
            }
    });
}

// A picture keeps its element's vertical alignment on the line: a length
// raises or lowers it from the baseline, middle centres it on the text
// (a tall picture reaches below the baseline); none sits on the baseline.
TEST_F(ReplacedTest, APicturesVerticalAlignMovesItOnTheLine)
{
    const struct {
        const char *name;
        Prop align;
        bool given;
        int32_t low, high; // the range the picture's bottom lies in
    } cases[] = {
        {"baseline", {}, false, 0, 0},
        {"raised", len(PropId_verticalAlign, kInch / 4), true, kInch / 4, kInch / 4},
        {"lowered", len(PropId_verticalAlign, -kInch / 8), true, -kInch / 8, -kInch / 8},
        {"middle", kw(PropId_verticalAlign, KwId_middle), true, -kInch, -kInch / 4},
    };
    for (const auto &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *b = block(doc, root, {len(PropId_fontSize, kInch / 4)});
            Edr_Node *box =
                c.given ? block(doc, b, {len(PropId_width, 2 * kInch), c.align}, KwId_replacedBox)
                        : block(doc, b, {len(PropId_width, 2 * kInch)}, KwId_replacedBox);
            picture(doc, box, kInch, kInch);
            text(doc, b, u"x");
            Lines l = layOut(doc, b, 6 * kInch);
            ASSERT_FALSE(l.lines.empty()) << c.name;
            std::vector<Rect> shown = images(l.lines[0]);
            ASSERT_EQ(shown.size(), 1u) << c.name;
            EXPECT_GE(shown[0].y0, c.low) << c.name;
            EXPECT_LE(shown[0].y0, c.high) << c.name;
            EXPECT_EQ(height(shown[0]), 2 * kInch) << c.name;
        });
    }
}

TEST_F(ReplacedTest, AnInlineDrawingOpeningWithAnOffsetPlacesItsNodesFromIt)
{
    // A cropped picture on a line moves its origin to where the whole
    // picture starts before its clip and picture: the offset holds for
    // everything after it, on the line as in a floating drawing.
    auto drawn = [&](Edr_Doc *doc, Edr_Node *root, int32_t dx, int32_t dy) {
        Edr_Node *b = block(doc, root, {});
        Edr_Node *d = block(doc, b,
                            {kw(PropId_floatRegion, KwId_inline), len(PropId_width, kInch),
                             len(PropId_height, kInch / 2)},
                            KwId_inline);
        Prop offset{};
        Prop_set(&offset, 74, 10, uintptr_t(uint32_t(dx)), uint32_t(dy));
        EXPECT_EQ(Edr_Node_createData(doc, d, Edr_Insert_lastChild, nullptr, &offset), 0);
        rectPath(doc, d, kInch / 4, kInch / 4);
        Lines l = layOut(doc, b, 6 * kInch, 0, 10 * kInch);
        std::vector<Rect> out;
        for (const Line &line : l.lines)
            for (const Item &i : line)
                if (i.cls != &TextItem_class)
                    out.push_back(i.box);
        return out;
    };
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::vector<Rect> plain = drawn(doc, root, 0, 0);
        std::vector<Rect> moved = drawn(doc, root, kInch / 4, kInch / 8);
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].x0 - plain[0].x0, kInch / 4);
        EXPECT_EQ(moved[0].y0 - plain[0].y0, -kInch / 8);
    });
}

TEST_F(ReplacedTest, TheCursorAdvancesByTheImageAndItsMargins)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = block(doc, root,
                            {len(PropId_marginLeft, kInch / 8), len(PropId_marginRight, kInch / 4)},
                            KwId_inline);
        Edr_Node *pic = picture(doc, g, 2 * kInch, kInch);
        Edr_Node *none = picture(doc, g, 0, 0);
        Edr_Doc_readLock(doc);
        Edr_Style *s = nullptr;
        ASSERT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
        LayoutBox box{};
        box.document = doc;
        box.availableWidth = 6 * kInch;
        LayoutCursor c{};
        c.box = &box;
        int32_t start[2] = {0, 0};
        LayoutCursor_init(&c, start, s);
        ASSERT_EQ(Layout_measureImage(&c, s, pic), 0);
        EXPECT_EQ(c.extentX, 2 * kInch + kInch / 8 + kInch / 4);
        // An image that cannot be measured counts as nothing.
        LayoutCursor_init(&c, start, s);
        ASSERT_EQ(Layout_measureImage(&c, s, none), 0);
        EXPECT_EQ(c.extentX, 0);
        Edr_Style_release(s);
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(ReplacedTest, AnItemsTransformMapsItsOwnBoxOnce)
{
    // The box keeps the item's own size; the matrix maps it once, where
    // the item is bounded and drawn. Turns given one after another add up.
    const Matrix turn{0, 0x10000, -0x10000, 0, 0, 0};
    const Matrix twice{0x20000, 0, 0, 0x20000, 0, 0};
    struct Case {
        const char *name;
        std::vector<Matrix> steps;
        int32_t boundsWidth, boundsHeight; // in inches
    } cases[] = {
        {"quarter turn", {turn}, 1, 2},
        {"two quarter turns", {turn, turn}, 2, 1},
        {"turned then doubled", {turn, twice}, 2, 4},
    };
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *pic = picture(doc, root, 2 * kInch, kInch);
            IterEntry e{};
            e.node = pic;
            LayoutBox box{};
            ObjHeader *item = nullptr;
            ASSERT_EQ(Layout_makeImageNodeItem(&box, &item, &e), 0);
            ASSERT_NE(item, nullptr);
            for (const Matrix &m : c.steps)
                ASSERT_EQ(Layout_setItemTransform(&box, item, &m), 0) << c.name;
            Rect own = Obj_box(item);
            EXPECT_EQ(width(own), 2 * kInch) << c.name;
            EXPECT_EQ(height(own), kInch) << c.name;
            ASSERT_NE(item->matrix, nullptr);
            Rect shown{};
            ASSERT_EQ(ImageItem_getBounds(nullptr, item, &shown), 0);
            EXPECT_EQ(width(shown), c.boundsWidth * kInch) << c.name;
            EXPECT_EQ(height(shown), c.boundsHeight * kInch) << c.name;
            Obj_destroy(item);
        });
    }
}

// Makes the label item of text node t (in group g) at (x, y) under the
// read lock and hands it to check; the item and the style are freed after.
void withLabel(Edr_Doc *doc, Edr_Node *g, Edr_Node *t, int32_t x, int32_t y,
               const std::function<void(ObjHeader *)> &check)
{
    Edr_Doc_readLock(doc);
    Edr_Style *s = nullptr;
    EXPECT_EQ(Edr_Style_computeForNode(doc, &s, nullptr, g), 0);
    LayoutBox box{};
    box.document = doc;
    box.context = doc->app;
    IterEntry e{};
    e.node = t;
    e.style = s;
    ObjHeader *item = nullptr;
    EXPECT_EQ(Layout_makeLabelItem(&box, &e, &item, nullptr, x, y), 0);
    EXPECT_NE(item, nullptr) << "the node makes a label";
    if (item)
        check(item);
    Obj_destroy(item);
    Edr_Style_release(s);
    Edr_Doc_readUnlock(doc);
}

TEST_F(ReplacedTest, LabelsAlignOnTheirPoint)
{
    struct Case {
        uint16_t align;
        int32_t shift; // in widths, halved
    } cases[] = {{0, 0}, {KwId_center, -1}, {KwId_right, -2}};
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = c.align ? block(doc, root, {kw(PropId_textAlign, c.align)}, KwId_inline)
                                  : block(doc, root, {}, KwId_inline);
            Edr_Node *t = text(doc, g, u"label");
            withLabel(doc, g, t, kInch, 2 * kInch, [&](ObjHeader *item) {
                int32_t w = width(Obj_box(item));
                EXPECT_GT(w, 0);
                EXPECT_EQ(item->origin[0], kInch + c.shift * (w / 2)) << c.align;
                EXPECT_EQ(item->origin[1], 2 * kInch) << c.align;
            });
        });
    }
}

// A list marker in a drawing is labelled with its number in its style; the
// label owns that text.
TEST_F(ReplacedTest, AListMarkerLabelShowsItsNumber)
{
    struct Case {
        uint16_t style;
        std::u16string text;
    } cases[] = {{KwId_upperRoman, u"I"}, {KwId_lowerAlpha, u"a"}};
    for (const Case &c : cases) {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = block(doc, root, {num(PropId_numberFormat, c.style)}, KwId_inline);
            Edr_Node *t = text(doc, g, u"the node's own text");
            withLabel(doc, g, t, kInch, -kInch, [&](ObjHeader *item) {
                const ObjTextPart *part = static_cast<const ObjTextPart *>(Obj_part(item));
                EXPECT_EQ(std::u16string(part->chars + part->start, part->count), c.text);
                EXPECT_EQ(static_cast<const char16_t *>(item->block), part->chars) << "owned";
                EXPECT_GT(width(Obj_box(item)), 0);
            });
        });
    }
}

} // namespace
