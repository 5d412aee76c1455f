// The focus highlight: the default colours of a document's highlight
// style, setting, replacing and measuring the focus on synthetic page
// views, the focus part's connected boxes, and where a node is shown.
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "document/edr/nodelist.h"
#include "document/edr/page.h"
#include "graphics/imageitem.h"
#include "fonts/fontdata.h"
#include "tests/document/events_fixture.h"
#include "viewer/focusnav.h"
#include "viewer/select/focus.h"
#include "viewer/select/highlight.h"
#include "viewer/view.h"

namespace {

class FocusHighlightTest : public EdrFixture {
  protected:
    static constexpr ObjClass plainClass{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr,
                                         Obj_itemPlain};

    static ObjHeader *item(Edr_Node *node, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           ObjHeader *next = nullptr)
    {
        ObjHeader *o = Obj_create(&plainClass, 0);
        o->node = node;
        Rect r{x0, y0, x1, y1};
        Obj_setBox(o, &r);
        Obj_setNext(o, next);
        return o;
    }
    // Publishes page key 5 and hangs the view on its entry.
    static void showView(Edr_Doc *doc, PageView *view)
    {
        auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = doc;
        ASSERT_EQ(Edr_Page_publishLayout(doc, 5, 0, 0, rec, 0, 0), 0);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        // The page's own view gives way to the test's.
        Select_freeViews(e->views);
        e->views = view;
        Edr_Page_release(e, 0);
    }
    static void hideView(Edr_Doc *doc)
    {
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        e->views = nullptr;
        Edr_Page_release(e, 0);
    }
    static HighlightStyle *styleOf(Edr_Doc *doc)
    {
        return static_cast<HighlightStyle *>(doc->pageList->view);
    }
    static int count(const PageView &v, uint32_t temporary)
    {
        int n = 0;
        for (HighlightRecord *r = v.highlights; r; r = r->next)
            n += (r->flags & Highlight_temporary) == temporary;
        return n;
    }
};

TEST_F(FocusHighlightTest, DefaultColoursWithoutSettings)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        const HighlightStyle *s = styleOf(doc);
        uint32_t lime = 0, black = 0;
        Pixel_namedColour(&lime, 6);
        Pixel_namedColour(&black, 0);
        EXPECT_EQ(s->focusBorder, lime);
        EXPECT_EQ(s->focusFill, ((lime & 0xFEFEFEu) >> 1) | 0x40000000u);
        EXPECT_EQ(s->activeBorder, black);
        EXPECT_EQ(s->activeFill, ((black & 0xFEFEFEu) >> 1) | 0x40000000u);
        EXPECT_EQ(s->windowFirst, -1);
        EXPECT_EQ(s->windowLast, -1);
        EXPECT_EQ(s->focusNode, nullptr);
    });
}

TEST_F(FocusHighlightTest, SetReplaceMeasureAndNotShown)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *b = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *hidden = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        PageView view{};
        view.doc = doc;
        view.pageKey[0] = 5;
        view.origin[1] = 1000;
        view.items = item(a, 0, 0, 100, 50, item(b, 0, 100, 100, 150));
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        const uint32_t refA = Edr_Node_refCount(a), refB = Edr_Node_refCount(b);

        // A node no view shows.
        int32_t rect[4] = {1, 1, 1, 1};
        EXPECT_EQ(Select_setFocus(ctx(), doc, s, hidden, nullptr, 0, Select_focusMake, rect),
                  Select_notShown);
        EXPECT_EQ(s->focusNode, nullptr);
        EXPECT_EQ(view.highlights, nullptr);
        EXPECT_EQ(rect[0] | rect[1] | rect[2] | rect[3], 0);

        ASSERT_EQ(Select_setFocus(ctx(), doc, s, a, nullptr, 0, Select_focusMake, rect), 0);
        EXPECT_EQ(s->focusNode, a);
        EXPECT_EQ(Edr_Node_refCount(a), refA + 1);
        EXPECT_EQ(s->focusEntry, 0);
        const int32_t grownA[4] = {-1820, 1000 - 1820, 100 + 1820, 1050 + 1820};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(rect[i], grownA[i]);
            EXPECT_EQ(s->focusRect[i], grownA[i]);
        }
        EXPECT_EQ(count(view, Highlight_temporary), 2) << "fill and outline";
        EXPECT_EQ(view.highlights->colour, s->focusFill);
        // A lasting highlight of b (mode 1) keeps the focus.
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, b, nullptr, 1, Select_focusLasting, nullptr), 0);
        EXPECT_EQ(s->focusNode, a);
        EXPECT_EQ(count(view, 0), 2);
        EXPECT_EQ(view.highlights->colour, s->activeFill) << "kind 1 draws in the active colours";
        // Measuring changes nothing.
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, b, nullptr, 0, Select_focusMeasure, rect), 0);
        EXPECT_EQ(rect[1], 1100 - 1820);
        EXPECT_EQ(s->focusNode, a);
        EXPECT_EQ(count(view, Highlight_temporary), 2);

        // A second focus removes the first's highlights and reference.
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, b, nullptr, 0, Select_focusMake, rect), 0);
        EXPECT_EQ(s->focusNode, b);
        EXPECT_EQ(Edr_Node_refCount(a), refA);
        EXPECT_EQ(Edr_Node_refCount(b), refB + 1);
        EXPECT_EQ(count(view, Highlight_temporary), 2);
        EXPECT_EQ(count(view, 0), 2);
        // No node: the focus goes.
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, nullptr, nullptr, 0, Select_focusMake, nullptr),
                  0);
        EXPECT_EQ(s->focusNode, nullptr);
        EXPECT_EQ(Edr_Node_refCount(b), refB);
        EXPECT_EQ(count(view, Highlight_temporary), 0);

        // Where the nodes are shown.
        int32_t index = 7;
        EXPECT_EQ(Select_findFocusAt(s->pages, hidden, rect, &index), 0);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(Select_findFocusAt(s->pages, b, rect, &index), 0);
        EXPECT_EQ(index, 0);
        const int32_t boxB[4] = {0, 1100, 100, 1150};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(rect[i], boxB[i]);

        // The same box in pixels at 96 per inch: 65536 units are an inch.
        int32_t px = 9, py = 9, pw = 9, ph = 9;
        ASSERT_EQ(Select_nodeRectPixels(doc, hidden, &px, &py, &pw, &ph), 0);
        EXPECT_EQ(px | py | pw | ph, 0);
        view.items->origin[0] = 65536; // a moved by an inch
        ASSERT_EQ(Select_nodeRectPixels(doc, a, &px, &py, &pw, &ph), 0);
        EXPECT_EQ(px, 96);
        EXPECT_EQ(py, (-1050 * 96 + 32768) / 65536) << "y from -y1";
        EXPECT_EQ(pw, (100 * 96 + 32768) / 65536);
        EXPECT_EQ(ph, (50 * 96 + 32768) / 65536);

        Select_removeHighlights(&view, 0);
        hideView(doc);
        Edr_Page_freeObjects(view.items);
        for (Edr_Node *n : {a, b, hidden})
            Edr_Node_release(doc, n);
    });
}

// Focusing a node reports its highlight's rectangle as the style's last
// focus area; measuring leaves the focus; restyling every view recolours
// the focus in the style's colours of the kind asked for; a group counts
// what its subtree shows.
TEST_F(FocusHighlightTest, FocusNodeMeasureAndRestyleAll)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *b = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        PageView view{};
        view.doc = doc;
        view.pageKey[0] = 5;
        view.items = item(a, 0, 0, 100, 50, item(b, 0, 100, 100, 150));
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        s->reported = FvArea{{7, 7, 7, 7}};
        ASSERT_EQ(Select_focusNode(ctx(), doc, s, a, nullptr, 0), 0);
        EXPECT_EQ(s->focusNode, a);
        const int32_t grownA[4] = {-1820, -1820, 100 + 1820, 50 + 1820};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(s->reported.rect[i], grownA[i]) << i;
        int32_t rect[4] = {};
        ASSERT_EQ(Select_measureFocus(ctx(), doc, s, b, rect), 0);
        EXPECT_EQ(rect[1], 100 - 1820);
        EXPECT_EQ(s->focusNode, a) << "measuring keeps the focus";
        EXPECT_EQ(s->reported.rect[1], -1820);

        // Restyling in the active colours, then back in the focus colours.
        s->activeFill = 0xFF0000AA;
        s->focusFill = 0xFF00AA00;
        Select_restyleAll(s, 1);
        EXPECT_EQ(view.highlights->colour, 0xFF0000AAu);
        Select_restyleAll(s, 0);
        EXPECT_EQ(view.highlights->colour, 0xFF00AA00u);
        Select_restyleAll(nullptr, 0);

        // No node: the focus goes and nothing more is reported.
        ASSERT_EQ(Select_focusNode(ctx(), doc, s, nullptr, nullptr, 0), 0);
        EXPECT_EQ(s->focusNode, nullptr);
        EXPECT_EQ(s->reported.rect[1], -1820);
        // A group is measured and focused through what its subtree shows
        // (the text of a link): the root through a and b together; a group
        // with nothing shown has no focus area.
        Edr_Node *c = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        EXPECT_EQ(Select_focusNode(ctx(), doc, s, c, nullptr, 0), Select_notShown);
        ASSERT_EQ(Select_measureFocus(ctx(), doc, s, root, rect), 0);
        EXPECT_EQ(rect[1], -1820);
        EXPECT_EQ(rect[3], 150 + 1820);

        Select_removeHighlights(&view, 0);
        hideView(doc);
        Edr_Page_freeObjects(view.items);
        for (Edr_Node *n : {a, b, c})
            Edr_Node_release(doc, n);
    });
}

TEST_F(FocusHighlightTest, FocusPartKeepsOnlyItsConnectedBoxes)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        // Two overlapping lines of one link, and a far piece of it.
        ObjHeader *far = item(link, 0, 5000, 100, 5050);
        ObjHeader *second = item(link, 0, 60, 80, 110, far);
        ObjHeader *first = item(link, 50, 0, 200, 50, second);
        PageView view{};
        view.doc = doc;
        view.items = first;
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        int32_t rect[4];
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, link, first, 0, Select_focusMeasure, rect), 0);
        EXPECT_EQ(rect[0], -1820);
        EXPECT_EQ(rect[1], -1820);
        EXPECT_EQ(rect[2], 200 + 1820);
        EXPECT_EQ(rect[3], 110 + 1820) << "the far piece is not connected";
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, link, far, 0, Select_focusMeasure, rect), 0);
        EXPECT_EQ(rect[1], 5000 - 1820);
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, link, nullptr, 0, Select_focusMeasure, rect), 0);
        EXPECT_EQ(rect[3], 5050 + 1820) << "without a part every box counts";
        hideView(doc);
        Edr_Page_freeObjects(first);
        Edr_Node_release(doc, link);
    });
}

// A link of many lines, each overlapping only the next once grown, with the
// focus part at the end of the list: the whole chain is connected to it,
// also the lines that only lead to it through lines met later; a piece of
// the link apart from the chain is not.
TEST_F(FocusHighlightTest, FocusPartTakesItsWholeChainOfLines)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        constexpr int32_t lines = 2000, step = 4000;
        ObjHeader *items = item(link, 0, -100000, 100, -99000);
        ObjHeader *last = nullptr;
        for (int32_t i = lines - 1; i >= 0; i--) {
            items = item(link, 0, i * step, 100, i * step + 3000, items);
            if (i == lines - 1)
                last = items;
        }
        PageView view{};
        view.doc = doc;
        view.items = items;
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        int32_t rect[4];
        ObjHeader *middle = items;
        for (int32_t i = 0; i < lines / 2; i++)
            middle = Obj_next(middle);
        for (ObjHeader *part : {last, middle, items}) {
            ASSERT_EQ(Select_setFocus(ctx(), doc, s, link, part, 0, Select_focusMeasure, rect), 0);
            EXPECT_EQ(rect[1], -1820) << "the first line is reached";
            EXPECT_EQ(rect[3], (lines - 1) * step + 3000 + 1820) << "so is the last";
        }
        hideView(doc);
        Edr_Page_freeObjects(items);
        Edr_Node_release(doc, link);
    });
}

// The focus marking of the items: an item still to be checked becomes a
// focus target (a link with a box) or nothing (a box of nothing, a node
// that takes no focus); the focus marks its targets focused and a new
// focus turns them back into targets; measuring marks nothing focused.
TEST_F(FocusHighlightTest, ItemsAreMarkedTargetsAndFocused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *b = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *plain = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, a, u"http://a.example/");
        setUrl(doc, b, u"http://b.example/");
        ObjHeader *bItem = item(b, 0, 200, 100, 250);
        ObjHeader *plainItem = item(plain, 0, 100, 100, 150, bItem);
        ObjHeader *aEmpty = item(a, 30, 30, 30, 40, plainItem);
        ObjHeader *aItem = item(a, 0, 0, 100, 50, aEmpty);
        for (ObjHeader *o : {aItem, aEmpty, plainItem, bItem})
            ASSERT_EQ(Select_focusMark(o), uint32_t(Select_markPending)) << "as made";
        PageView view{};
        view.doc = doc;
        view.items = aItem;
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        struct Step {
            const char *name;
            Edr_Node *node;
            int32_t mode;
            uint32_t a, aEmpty, plain, b; // the markings after the step
        } steps[] = {
            {"focusA", a, Select_focusMake, 3, 0, 1, 1},
            {"measureB", b, Select_focusMeasure, 3, 0, 1, 2},
            {"focusPlain", plain, Select_focusMake, 2, 0, 0, 2},
            {"focusB", b, Select_focusMake, 2, 0, 0, 3},
            {"focusA", a, Select_focusMake, 3, 0, 0, 2},
        };
        for (const Step &st : steps) {
            SCOPED_TRACE(st.name);
            int r = Select_setFocus(ctx(), doc, s, st.node, nullptr, 0, st.mode, nullptr);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Select_focusMark(aItem), st.a);
            EXPECT_EQ(Select_focusMark(aEmpty), st.aEmpty);
            EXPECT_EQ(Select_focusMark(plainItem), st.plain);
            EXPECT_EQ(Select_focusMark(bItem), st.b);
        }
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, nullptr, nullptr, 0, Select_focusMake, nullptr),
                  0);
        EXPECT_EQ(Select_focusMark(aItem), uint32_t(Select_markTarget));
        Select_removeHighlights(&view, 0);
        hideView(doc);
        Edr_Page_freeObjects(aItem);
        for (Edr_Node *n : {a, b, plain})
            Edr_Node_release(doc, n);
    });
}

// Running out of memory while a new focus is set leaves no focus at all:
// the old one is gone, the new node holds no extra reference, no
// temporary highlight stays linked and none of its items is marked
// focused (the fixture checks the heap).
TEST_F(FocusHighlightTest, OutOfMemoryWhileFocusingLeavesNoFocus)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *b = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, a, u"http://a.example/");
        setUrl(doc, b, u"http://b.example/");
        ObjHeader *bItem = item(b, 0, 300, 100, 350);
        ObjHeader *aSecond = item(a, 0, 40, 80, 90, bItem);
        ObjHeader *aFirst = item(a, 0, 0, 100, 50, aSecond);
        PageView view{};
        view.doc = doc;
        view.items = aFirst;
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        const uint32_t refA = Edr_Node_refCount(a);
        int failures = 0;
        for (uint64_t n = 1; n < 200; n++) {
            ASSERT_EQ(Select_setFocus(ctx(), doc, s, b, nullptr, 0, Select_focusMake, nullptr), 0);
            Mem_failAfter(n);
            const int r = Select_setFocus(ctx(), doc, s, a, aFirst, 0, Select_focusMake, nullptr);
            Mem_failAfter(0);
            if (r == 0) {
                EXPECT_EQ(s->focusNode, a);
                EXPECT_EQ(count(view, Highlight_temporary), 2);
                break;
            }
            SCOPED_TRACE(n);
            failures++;
            EXPECT_EQ(r, 1);
            EXPECT_EQ(s->focusNode, nullptr);
            EXPECT_EQ(s->focusPart, nullptr);
            EXPECT_EQ(Edr_Node_refCount(a), refA);
            EXPECT_EQ(count(view, Highlight_temporary), 0);
            for (ObjHeader *o : {aFirst, aSecond, bItem})
                EXPECT_NE(Select_focusMark(o), uint32_t(Select_markFocused));
        }
        EXPECT_GT(failures, 3);
        // A lasting highlight of b that fails leaves the focus on a as it
        // was and b's item unmarked.
        ASSERT_EQ(s->focusNode, a);
        failures = 0;
        for (uint64_t n = 1; n < 200; n++) {
            Mem_failAfter(n);
            const int r =
                Select_setFocus(ctx(), doc, s, b, nullptr, 0, Select_focusLasting, nullptr);
            Mem_failAfter(0);
            if (r == 0) {
                EXPECT_EQ(count(view, 0), 2);
                break;
            }
            SCOPED_TRACE(n);
            failures++;
            EXPECT_EQ(s->focusNode, a);
            EXPECT_EQ(count(view, 0), 0);
            EXPECT_EQ(count(view, Highlight_temporary), 2);
            EXPECT_EQ(Select_focusMark(aFirst), uint32_t(Select_markFocused));
            EXPECT_EQ(Select_focusMark(aSecond), uint32_t(Select_markFocused));
            EXPECT_NE(Select_focusMark(bItem), uint32_t(Select_markFocused));
        }
        EXPECT_GT(failures, 3);
        Select_removeHighlights(&view, 0);
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, nullptr, nullptr, 0, Select_focusMake, nullptr),
                  0);
        EXPECT_EQ(Edr_Node_refCount(a), refA);
        hideView(doc);
        Edr_Page_freeObjects(aFirst);
        for (Edr_Node *n : {a, b})
            Edr_Node_release(doc, n);
    });
}

// A focused image is outlined by its own shape moved by the item's and the
// view's origins, not by a grown box, and its item is marked focused
// (measuring keeps it a target); while the focus moves between images its
// box grown by 1820 is the highlight as for any other item.
TEST_F(FocusHighlightTest, AFocusedImageGivesItsOutline)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *picture = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, picture, u"http://p.example/");
        const Rect box{100, 200, 400, 500};
        ObjHeader *image = ImageItem_create(&box);
        ASSERT_NE(image, nullptr);
        image->node = picture;
        image->origin[0] = 10;
        PageView view{};
        view.doc = doc;
        view.origin[1] = 1000;
        view.items = image;
        showView(doc, &view);
        HighlightStyle *s = styleOf(doc);
        struct Case {
            const char *name;
            uint32_t navigation;
            int32_t mode;
            Rect expect;
            uint32_t mark;
        } cases[] = {
            {"measured", Edr_Nav_links, Select_focusMeasure, {110, 1200, 410, 1500}, 2},
            {"outline", Edr_Nav_links, Select_focusMake, {110, 1200, 410, 1500}, 3},
            // A link that wraps no image is no focus target among images.
            {"grownBox",
             Edr_Nav_images,
             Select_focusMake,
             {110 - 1820, 1200 - 1820, 410 + 1820, 1500 + 1820},
             0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(Edr_App_setNavigationMode(ctx(), c.navigation), 0);
            Select_setFocusMark(image, Select_markPending);
            int32_t rect[4] = {};
            ASSERT_EQ(Select_setFocus(ctx(), doc, s, picture, nullptr, 0, c.mode, rect), 0);
            EXPECT_EQ(rect[0], c.expect.x0);
            EXPECT_EQ(rect[1], c.expect.y0);
            EXPECT_EQ(rect[2], c.expect.x1);
            EXPECT_EQ(rect[3], c.expect.y1);
            EXPECT_EQ(Select_focusMark(image), c.mark);
            if (c.mode == Select_focusMeasure)
                continue;
            ASSERT_NE(view.highlights, nullptr);
            Rect shape;
            ASSERT_TRUE(Highlight_pathBounds(view.highlights->path, &shape));
            EXPECT_EQ(shape.x0, c.expect.x0);
            EXPECT_EQ(shape.y0, c.expect.y0);
            EXPECT_EQ(shape.x1, c.expect.x1);
            EXPECT_EQ(shape.y1, c.expect.y1);
        }
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_links), 0);
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, nullptr, nullptr, 0, Select_focusMake, nullptr),
                  0);
        hideView(doc);
        Edr_Page_freeObjects(image);
        Edr_Node_release(doc, picture);
    });
}

TEST_F(FocusHighlightTest, KeysStepTheFocusOnASyntheticPage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *links[4];
        for (Edr_Node *&l : links) {
            l = makeGroup(doc, root, Edr_Insert_lastChild, 5);
            setUrl(doc, l, u"http://a.example/");
        }
        // Three links in a row, and one below the first.
        ObjHeader *items = item(links[0], 0, 0, 10, 10,
                                item(links[1], 40, 0, 50, 10,
                                     item(links[2], 80, 0, 90, 10, item(links[3], 0, 40, 10, 50))));
        auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = doc;
        rec->objects = items;
        ASSERT_EQ(Edr_Page_publishLayout(doc, 5, 0, 0, rec, 0, 0), 0);
        PageView view{};
        view.doc = doc;
        view.items = items;
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        // The page's own view gives way to the test's.
        Select_freeViews(e->views);
        e->views = &view;
        Edr_Page_release(e, 0);

        FvView fv{};
        fv.doc = doc;
        HighlightStyle *s = styleOf(doc);
        auto step = [&](int32_t direction) -> Edr_Node * {
            void *object = nullptr;
            FvArea *area = nullptr;
            EXPECT_EQ(Fv_findFocusInDirection(&fv, nullptr, direction, &object, &area), 0);
            if (!object)
                return nullptr;
            FvArea *shown = nullptr;
            EXPECT_EQ(Fv_moveFocus(&fv, nullptr, object, &shown), 0);
            EXPECT_EQ(shown, &s->reported);
            return static_cast<Edr_Node *>(object);
        };
        EXPECT_EQ(step(3), links[0]) << "nothing focused: the first focusable";
        EXPECT_EQ(step(3), links[1]);
        EXPECT_EQ(step(3), links[2]);
        EXPECT_EQ(step(3), nullptr);
        EXPECT_EQ(s->focusNode, links[2]) << "the focus stays";
        EXPECT_EQ(step(4), links[1]);
        EXPECT_EQ(step(2), links[3]);
        EXPECT_EQ(step(1), links[0]);
        EXPECT_EQ(step(7), nullptr) << "not a direction";
        const uint32_t refs = Edr_Node_refCount(links[0]);
        ASSERT_EQ(Select_setFocus(ctx(), doc, s, nullptr, nullptr, 0, Select_focusMake, nullptr),
                  0);
        EXPECT_EQ(Edr_Node_refCount(links[0]), refs - 1);
        hideView(doc);
        for (Edr_Node *l : links)
            Edr_Node_release(doc, l);
    });
}

} // namespace
