// Display views: the tile check, what a new view holds and links, updates
// that change nothing and updates that do, the queries through a page
// link, the hit test's centre flag, and destroying a view while a pass
// draws into it (a task trace on the hand-driven clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "document/edr/pageobj.h"
#include "html/link.h"
#include "core/container/obj.h"
#include "viewer/pageview/docview.h"
#include "graphics/bitmap.h"
#include "core/host/hostservices.h"
#include "viewer/api/forward.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "tests/document/events_fixture.h"
#include "tests/viewer/dispman_fixture.h"
#include "viewer/dispman/dispupdate.h"
#include "viewer/dispman/itemlist.h"
#include "viewer/dispman/thumbrender.h"
#include "viewer/screen/screen.h"

namespace {

constexpr int32_t inch = 65536;

class DispViewTest : public DispmanFixture {
  protected:
    Screen screen(int32_t w, int32_t h, uint32_t format = 4)
    {
        pixels.assign(size_t(w) * h * 2, 0);
        Screen s{};
        s.thirdWord = 50;
        s.format = format;
        s.resolution = 106;
        s.width = s.fullWidth = w;
        s.height = s.fullHeight = h;
        s.pixels = pixels.data();
        return s;
    }
    // A document with a published one-inch page (key 1, kind 0).
    Edr_Doc *pageDoc()
    {
        Edr_Doc *doc = nullptr;
        EXPECT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        Edr_PageRec *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = doc;
        rec->bounds[1] = -inch;
        rec->bounds[2] = inch;
        EXPECT_EQ(Edr_Page_publishLayout(doc, 1, 0, 0, rec, 0, 1), 0);
        return doc;
    }
    // A page link to doc's page in the view's page group, moved by (tx, ty).
    static Edr_Node *link(DispmanView *view, Edr_Doc *doc, int32_t tx, int32_t ty)
    {
        const int32_t placement[6] = {0x10000, 0, 0, 0x10000, tx, ty};
        Edr_Node *node = nullptr;
        EXPECT_EQ(Edr_Node_createSubdoc(view->backdropDoc, view->pageGroup, Edr_Insert_lastChild,
                                        &node, doc, placement, 1, 0),
                  0);
        Edr_Node_release(view->backdropDoc, node);
        return node;
    }

    std::vector<uint8_t> pixels;
};

TEST_F(DispViewTest, ThePageBufferMustHoldATile)
{
    set("DispmanPageBufferSize", u"11");
    start();
    Screen s = screen(20, 10);
    run([&] {
        DispmanView *view = reinterpret_cast<DispmanView *>(1);
        EXPECT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0xFF000000u, nullptr),
                  Res_dispmanNoTile);
        EXPECT_EQ(view, nullptr);
        EXPECT_EQ(dm()->views, nullptr);
        // Twelve bytes hold a 2 x 1 tile of 16-bit pixels.
        dm()->pageBandSize = 12;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0xFF000000u, nullptr), 0);
        Dispman_destroyView(ctx(), &view);
        EXPECT_EQ(view, nullptr);
        // A 4-byte format needs a 2 x 1 tile too (the width steps past the
        // side), which sixteen bytes do not hold but 24 do.
        Screen wide = screen(4, 4, 6);
        dm()->pageBandSize = 16;
        EXPECT_EQ(Dispman_createView(ctx(), &view, &wide, nullptr, 0, nullptr), Res_dispmanNoTile);
        dm()->pageBandSize = 24;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &wide, nullptr, 0, nullptr), 0);
        Dispman_destroyView(ctx(), &view);
    });
}

// Fault injection: each allocation of view creation fails in turn; every
// failure clears the caller's pointer and leaves nothing linked and no
// block behind.
TEST_F(DispViewTest, EveryFailedAllocationOfAViewIsUndone)
{
    start();
    Screen s = screen(20, 10);
    const Rect clip{2, 2, 18, 8};
    int result = -1;
    for (uint64_t n = 1; n < 400 && result != 0; n++) {
        run([&] {
            size_t used = TestHeap_usedBytes();
            DispmanView *view = reinterpret_cast<DispmanView *>(1);
            Mem_failAfter(n);
            result = Dispman_createView(ctx(), &view, &s, &clip, 0xFF000000u, nullptr);
            Mem_failAfter(0);
            if (result == 0) {
                Dispman_destroyView(ctx(), &view);
                return;
            }
            EXPECT_EQ(result, Res_noMemory) << n;
            EXPECT_EQ(view, nullptr) << n;
            EXPECT_EQ(dm()->views, nullptr) << n;
            EXPECT_EQ(TestHeap_usedBytes(), used) << n;
        });
    }
    EXPECT_EQ(result, 0);
}

TEST_F(DispViewTest, ANewViewIsLinkedFirstWithItsGeometryAndStyle)
{
    set("RendererQualityText", u"9");
    start();
    Screen s = screen(212, 106);
    run([&] {
        DispmanView *a = nullptr, *b = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &a, &s, nullptr, 0xFF332211u, nullptr), 0);
        const Rect clip{10, 20, 30, 40};
        ASSERT_EQ(Dispman_createView(ctx(), &b, &s, &clip, 0xFF332211u, nullptr), 0);
        EXPECT_EQ(dm()->views, b);
        EXPECT_EQ(b->next, a);
        EXPECT_EQ(a->previous, b);
        EXPECT_EQ(a->viewRect.x1, 212);
        EXPECT_EQ(a->viewRect.y1, 106);
        EXPECT_EQ(b->viewRect.x0, 10);
        EXPECT_EQ(b->viewRect.y1, 40);
        EXPECT_EQ(a->panLimits.x0, 212);
        EXPECT_EQ(a->panLimits.y0, 106);
        EXPECT_EQ(a->panLimits.x1, 0);
        EXPECT_EQ(a->viewMatrix.a, 0x10000);
        EXPECT_EQ(a->viewMatrix.ty, inch);
        EXPECT_EQ(a->minZoom, 4096);
        EXPECT_EQ(a->maxZoom, 0x1000000);
        EXPECT_EQ(a->quality[3], 9);
        EXPECT_EQ(a->cost[1], 377);
        EXPECT_EQ(a->redrawMode, 0x10001);
        ASSERT_NE(a->bitmap, nullptr);
        EXPECT_EQ(a->bitmap->width, 212);
        EXPECT_EQ(a->bitmap->scale, 106);
        EXPECT_EQ(a->bitmap->pixels, pixels.data());
        Edr_Doc *doc = nullptr;
        Edr_Node *group = nullptr;
        Dispman_viewDocument(a, &doc, &group);
        EXPECT_EQ(doc, a->backdropDoc);
        EXPECT_EQ(group, a->pageGroup);
        EXPECT_EQ(Edr_Doc_getMarkFlag(doc), 1u);
        // The "screensize" rule: the view's size in inches, the colour and
        // display block, matched on the group's id.
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        StyleRule *rule = Request_firstItem(q);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(Prop_getLength(&StyleRule_findProp(rule, PropId_width)->value), 2 * inch);
        EXPECT_EQ(Prop_getLength(&StyleRule_findProp(rule, PropId_height)->value), inch);
        EXPECT_EQ(StyleRule_findProp(rule, PropId_display)->value.type, 39);
        EXPECT_NE(StyleRule_findProp(rule, PropId_backgroundColor), nullptr);
        EXPECT_EQ(StyleRule_firstKey(rule), 1u);
        Request_release(q);

        // Pan limits: clipped to the view rectangle, and reset.
        const Rect limits{-5, 10, 300, 50};
        Dispman_setPanLimits(a, &limits);
        EXPECT_EQ(a->panLimits.x0, 0);
        EXPECT_EQ(a->panLimits.x1, 212);
        EXPECT_EQ(a->panLimits.y1, 50);
        Dispman_resetPanLimits(a);
        EXPECT_EQ(a->panLimits.x0, 212);

        Dispman_destroyView(ctx(), &a);
        EXPECT_EQ(dm()->views, b);
        EXPECT_EQ(b->next, nullptr);
        Dispman_destroyView(ctx(), &b);
        EXPECT_EQ(dm()->views, nullptr);
    });
}

TEST_F(DispViewTest, AnIdenticalUpdateDoesNotRedraw)
{
    start();
    Screen s = screen(100, 50);
    Screen same = s;
    Screen taller = s;
    taller.height = 60;
    run([&] {
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        Bitmap *bitmap = view->bitmap;
        ASSERT_EQ(Dispman_updateView(ctx(), view, &same, nullptr), 0);
        EXPECT_EQ(view->client, &same);
        EXPECT_EQ(view->bitmap, bitmap);
        EXPECT_EQ(dm()->queue.incoming.count, 0);
        // A taller client: a new bitmap, geometry and style, and the newly
        // visible rows are queued for drawing.
        view->panning = 1;
        dm()->hqPendingSaved = 1;
        ASSERT_EQ(Dispman_updateView(ctx(), view, &taller, nullptr), 0);
        EXPECT_EQ(view->bitmap->height, 60);
        EXPECT_EQ(view->viewRect.y1, 60);
        EXPECT_EQ(view->panning, 0);
        EXPECT_EQ(dm()->hqPending, 1u);
        ASSERT_EQ(dm()->queue.incoming.count, 1);
        const DispmanRequest &r = dm()->queue.incoming.entries[0];
        EXPECT_EQ(r.redraw.view, view);
        // View pixels count y up: the rows below the old height are the
        // bottom ten.
        EXPECT_EQ(r.redraw.rect.y0, 0);
        EXPECT_EQ(r.redraw.rect.y1, 10);
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(view->backdropDoc, nullptr, &q), 0);
        EXPECT_EQ(Prop_getLength(&StyleRule_findProp(Request_firstItem(q), PropId_height)->value),
                  int32_t(60 * int64_t(inch) / 106));
        Request_release(q);
        Dispman_destroyView(ctx(), &view);
    });
}

TEST_F(DispViewTest, QueriesGoThroughThePageLink)
{
    start();
    Screen s = screen(212, 212);
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = pageDoc();
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        Matrix m;
        EXPECT_EQ(Dispman_viewMatrix(view, &m), Res_dispmanNoPage);
        Point p{0, 0}, out{};
        EXPECT_EQ(Dispman_toViewPoint(&out, view, 106, 106, &p), Res_dispmanNoPage);
        // No page under the point: no text node there either.
        const Point centre{106, 106};
        EXPECT_EQ(Dispman_textAt(view, &centre, 0), Res_dispmanNoNode);

        // The page (one inch square) placed half an inch in from the left
        // and the top: it covers the view's centre.
        Edr_Node *node = link(view, doc, inch / 2, -inch / 2);
        view->current = node;
        ASSERT_EQ(Dispman_viewMatrix(view, &m), 0);
        EXPECT_EQ(m.tx, inch / 2);
        EXPECT_EQ(m.ty, 2 * inch - inch / 2);
        // The page's top-left corner lands at (53, 159) in y-up pixels.
        ASSERT_EQ(Dispman_toViewPoint(&out, view, 106, 106, &p), 0);
        EXPECT_EQ(out.x, 53);
        EXPECT_EQ(out.y, 159);
        Rect r{0, -inch, inch, 0}, vr{};
        ASSERT_EQ(Dispman_toViewRect(view, 106, 106, &r, &vr), 0);
        EXPECT_EQ(vr.x0, 53);
        EXPECT_EQ(vr.x1, 159);
        EXPECT_EQ(vr.y0, 53);
        EXPECT_EQ(vr.y1, 159);
        int32_t scale = 0;
        ASSERT_EQ(Dispman_viewScale(view, 106, 106, &scale), 0);
        EXPECT_EQ(scale, 0x10000);
        EXPECT_EQ(Dispman_viewScale(view, 5, 5, &scale), Res_dispmanNoPage);
        Point two[2] = {{0, 0}, {inch, -inch}}, got[2];
        ASSERT_EQ(Dispman_pageToViewPoints(view, node, doc, 2, two, got), 0);
        EXPECT_EQ(got[1].x, 159);
        EXPECT_EQ(got[1].y, 53);
        EXPECT_EQ(Dispman_pageToViewPoints(view, node, view->backdropDoc, 2, two, got),
                  Res_dispmanNoPage);

        // The hit test: away from the page nothing is found, unless a
        // centre flag makes it test the view's centre.
        Edr_Node *hit = nullptr;
        Edr_Doc *hitDoc = nullptr;
        Point at{5, 5}, where{};
        EXPECT_EQ(
            Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, &where, nullptr, view, 0, &at),
            Res_dispmanNoPage);
        EXPECT_EQ(hit, nullptr);
        for (uint32_t flag : {0x10u, 0x20u, 0x40u}) {
            ASSERT_EQ(Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, &where, nullptr, view,
                                      flag, &at),
                      0)
                << flag;
            EXPECT_EQ(hit, node);
            EXPECT_EQ(hitDoc, doc); // these flags reach the linked document
            // The centre in the linked page's units.
            EXPECT_EQ(where.x, inch / 2);
            EXPECT_EQ(where.y, -inch / 2);
        }
        at = Point{106, 106};
        ASSERT_EQ(
            Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, &where, nullptr, view, 0, &at), 0);
        EXPECT_EQ(hitDoc, view->backdropDoc);
        // The thin queries: a page link is neither a link nor an image.
        char16_t *target = reinterpret_cast<char16_t *>(1);
        EXPECT_EQ(Dispman_linkAt(view, &at, 0, &target), 0);
        EXPECT_EQ(target, nullptr);
        Edr_Node *image = node;
        EXPECT_EQ(Dispman_imageAt(view, &at, &image), 0);
        EXPECT_EQ(image, nullptr);
        Point away{1, 1};
        EXPECT_EQ(Dispman_linkAt(view, &away, 0, &target), Res_dispmanNoPage);

        Dispman_destroyView(ctx(), &view);
        Edr_Doc_release(doc);
    });
}

namespace {

constexpr ObjClass hitItemClass{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr, Obj_itemPlain};

// A display item showing node in box (page units), before next.
ObjHeader *hitItem(Edr_Node *node, Rect box, ObjHeader *next)
{
    ObjHeader *o = Obj_create(&hitItemClass, 0);
    o->node = node;
    Obj_setBox(o, &box);
    Obj_setNext(o, next);
    return o;
}

// Publishes page (1, 0) of doc with its rectangle and display items.
void publishHitPage(Edr_Doc *doc, Rect bounds, ObjHeader *items)
{
    auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
    rec->doc = doc;
    rec->bounds[0] = bounds.x0;
    rec->bounds[1] = bounds.y0;
    rec->bounds[2] = bounds.x1;
    rec->bounds[3] = bounds.y1;
    rec->objects = items;
    ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, 0, rec, 0, 1), 0);
}

std::string hitText(const char16_t *text)
{
    std::string out;
    for (const char16_t *c = text; c && *c; c++)
        out += char(*c);
    return out;
}

} // namespace

// A one-inch page in quarters, shown half an inch in from the view's left
// and top (page point (x, y) at view pixel (53 + 106x, 159 + 106y), inches):
// a paragraph under everything, an image at the bottom left, a link's text
// at the top right drawn last, and at the bottom right an iframe showing a
// half-inch page of a second document with its own text.
struct HitPage {
    Edr_Doc *doc = nullptr, *child = nullptr;
    Edr_Node *para = nullptr, *link = nullptr, *text = nullptr, *image = nullptr;
    Edr_Node *frame = nullptr, *childText = nullptr;

    void make(EngineContext *context)
    {
        Edr_Node *root = nullptr, *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(context, &child, &childRoot), 0);
        childText = makeText(child, childRoot, u"inner");
        publishHitPage(child, Rect{0, -inch / 2, inch / 2, 0},
                       hitItem(childText, Rect{0, -inch / 2, inch / 2, 0}, nullptr));

        ASSERT_EQ(Edr_Doc_create(context, &doc, &root), 0);
        setDocUrl(doc, u"http://a.example/dir/page.html");
        para = makeGroup(doc, root, Edr_Insert_lastChild, 6);
        link = makeGroup(doc, para, Edr_Insert_lastChild, 5);
        setUrl(doc, link, u"next.html");
        text = makeText(doc, link, u"go");
        Url *u = Url_new(u"http://a.example/dir/picture.png");
        const int32_t ip[5] = {0, 0, inch / 2, inch / 2, 0};
        ASSERT_EQ(Edr_Node_createImage(doc, para, Edr_Insert_lastChild, &image, u, ip, 0), 0);
        Url_free(u);
        const int32_t fp[6] = {0x10000, 0, 0, 0x10000, 0, 0};
        ASSERT_EQ(Edr_Node_createSubdoc(doc, para, Edr_Insert_lastChild, &frame, child, fp, 1, 0),
                  0);
        ObjHeader *items =
            hitItem(para, Rect{0, -inch, inch, 0},
                    hitItem(image, Rect{0, -inch, inch / 2, -inch / 2},
                            hitItem(frame, Rect{inch / 2, -inch, inch, -inch / 2},
                                    hitItem(text, Rect{inch / 2, -inch / 2, inch, 0}, nullptr))));
        publishHitPage(doc, Rect{0, -inch, inch, 0}, items);
    }
    void free()
    {
        for (Edr_Node *n : {para, link, text, image, frame})
            Edr_Node_release(doc, n);
        Edr_Node_release(child, childText);
        Edr_Doc_release(doc);
        Edr_Doc_release(child);
    }
};

// The hit test walks the nodes of the page a page link shows: the topmost
// item under the point, inside an iframe the sub-document's own, with the
// link flag and the node's kind; the thin queries follow it.
TEST_F(DispViewTest, HitTestFindsTheTopmostNodeInsideThePage)
{
    start();
    Screen s = screen(212, 212);
    run([&] {
        HitPage page;
        page.make(ctx());
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        link(view, page.doc, inch / 2, -inch / 2);

        struct Case {
            Point at;
            Edr_Node *node;
            Edr_Doc *doc;
            int32_t inLink;
        } cases[] = {
            {{132, 132}, page.text, page.doc, 1},       // the link, drawn over the paragraph
            {{80, 132}, page.para, page.doc, 0},        // the paragraph alone
            {{80, 80}, page.image, page.doc, 0},        // the image
            {{132, 80}, page.childText, page.child, 0}, // inside the iframe's page
        };
        for (const Case &c : cases) {
            Edr_Node *hit = nullptr;
            Edr_Doc *hitDoc = nullptr;
            int32_t flag = -1, kind = -1;
            Point where{};
            ASSERT_EQ(
                Dispman_hitTest(&hit, &hitDoc, 0, nullptr, &flag, &where, &kind, view, 0, &c.at), 0)
                << c.at.x << "," << c.at.y;
            EXPECT_EQ(hit, c.node) << c.at.x << "," << c.at.y;
            EXPECT_EQ(hitDoc, c.doc) << c.at.x << "," << c.at.y;
            EXPECT_EQ(flag, c.inLink) << c.at.x << "," << c.at.y;
            EXPECT_EQ(kind, int32_t(Edr_Node_type(c.node)));
        }
        // Flag 0x10 tests the centre of the view rectangle whatever point is
        // given: every case point then finds what the centre holds.
        const Point centre{106, 106};
        Edr_Node *atCentre = nullptr;
        ASSERT_EQ(Dispman_hitTest(&atCentre, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  0, &centre),
                  0);
        for (const Case &c : cases) {
            Edr_Node *hit = nullptr;
            ASSERT_EQ(Dispman_hitTest(&hit, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view,
                                      0x10, &c.at),
                      0);
            EXPECT_EQ(hit, atCentre) << c.at.x << "," << c.at.y;
        }
        // The point test finds the same nodes.
        Edr_Node *under = nullptr;
        ASSERT_EQ(View_hitTestPoint(view, 132, 132, nullptr, &under), 1);
        EXPECT_EQ(under, page.text);
        ASSERT_EQ(View_hitTestPoint(view, 132, 80, nullptr, &under), 1);
        EXPECT_EQ(under, page.childText);
        // The point comes back in the iframe page's own units.
        Point where{};
        const Point inFrame{132, 80};
        ASSERT_EQ(Dispman_hitTest(nullptr, nullptr, 0, nullptr, nullptr, &where, nullptr, view, 0,
                                  &inFrame),
                  0);
        EXPECT_NEAR(where.x, (132 - 53) * inch / 106 - inch / 2, 700);
        EXPECT_NEAR(where.y, (80 - 159) * inch / 106 + inch / 2, 700);

        // The link's target, resolved; the image's own URL only in mode 0.
        char16_t *target = nullptr;
        const Point onLink{132, 132}, onImage{80, 80}, onPara{80, 132};
        ASSERT_EQ(Dispman_linkAt(view, &onLink, 0, &target), 0);
        EXPECT_EQ(hitText(target), "http://a.example/dir/next.html");
        Mem_free(target);
        ASSERT_EQ(Dispman_linkAt(view, &onImage, 0, &target), 0);
        EXPECT_EQ(hitText(target), "http://a.example/dir/picture.png");
        Mem_free(target);
        ASSERT_EQ(Dispman_linkAt(view, &onImage, 1, &target), 0);
        EXPECT_EQ(target, nullptr);
        ASSERT_EQ(Dispman_linkAt(view, &onPara, 0, &target), 0);
        EXPECT_EQ(target, nullptr);
        Edr_Node *image = nullptr;
        ASSERT_EQ(Dispman_imageAt(view, &onImage, &image), 0);
        EXPECT_EQ(image, page.image);
        ASSERT_EQ(Dispman_imageAt(view, &onLink, &image), 0);
        EXPECT_EQ(image, nullptr);
        // No form group holds the paragraph.
        Edr_Node *hit = page.para;
        ASSERT_EQ(Dispman_hitTest(&hit, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_formGroup, &onPara),
                  0);
        EXPECT_EQ(hit, nullptr);

        Dispman_destroyView(ctx(), &view);
        page.free();
    });
}

// A click on the link's text posts the document a click, which follows the
// link; a click off every node of the page sends nothing.
TEST_F(DispViewTest, AClickOnALinkFollowsIt)
{
    start();
    Screen s = screen(212, 212);
    AppRecorder rec;
    run([&] {
        rec.attach(ctx());
        HitPage page;
        page.make(ctx());
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        link(view, page.doc, inch / 2, -inch / 2);
        const Point onLink{132, 132}, offPage{5, 5};
        ASSERT_EQ(Dispman_clickAt(view, &onLink), 0);
        AppMsg_drain(page.doc->events);
        AppMsg_drain(ctx()->eventProc);
        ASSERT_EQ(rec.opens.size(), 1u);
        EXPECT_EQ(rec.opens[0].url, "http://a.example/dir/next.html");
        EXPECT_EQ(rec.opens[0].flags, intptr_t(Edr_Follow_fromClick));
        EXPECT_EQ(Dispman_clickAt(view, &offPage), Res_dispmanNoPage);
        const Point onPara{80, 132};
        EXPECT_EQ(Dispman_clickAt(view, &onPara), 0);
        AppMsg_drain(page.doc->events);
        AppMsg_drain(ctx()->eventProc);
        EXPECT_EQ(rec.opens.size(), 1u) << "the paragraph is no link";
        Dispman_destroyView(ctx(), &view);
        page.free();
        rec.detach(ctx());
    });
}

// A pass holds the view's render lock; destroying the view takes it off
// the list and waits until the pass has ended before freeing it.
TEST_F(DispViewTest, DestroyWaitsForARunningPass)
{
    start();
    Screen s = screen(40, 40);
    DispmanView *view = nullptr;
    run([&] { ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0); });
    Sem go{};
    run([&] { Sem_init(ctx(), &go, 0, 1); });
    std::string trace;
    Task_detach(spawn("pass", 2, [&] {
        Lock_acquire(&view->renderLock);
        trace += "pass@" + std::to_string(AlienTimer_getMs(e.host)) + " ";
        Sem_wait(&go);
        trace += "passEnd@" + std::to_string(AlienTimer_getMs(e.host)) + " ";
        Lock_release(&view->renderLock);
    }));
    TestEngine_runAll(&e, 1000);
    Task_detach(spawn("destroyer", 3, [&] {
        trace += "destroy ";
        DispmanView *v = view;
        Dispman_destroyView(ctx(), &v);
        trace += "gone@" + std::to_string(AlienTimer_getMs(e.host)) + " ";
    }));
    TestEngine_runAll(&e, 1000);
    // Off the list at once, freed only when the pass has ended.
    EXPECT_EQ(trace, "pass@0 destroy ");
    EXPECT_EQ(dm()->views, nullptr);
    advance(40);
    Sem_signal(&go);
    TestEngine_runAll(&e, 1000);
    EXPECT_EQ(trace, "pass@0 destroy passEnd@40 gone@40 ");
    EXPECT_EQ(dm()->views, nullptr);
}

// The thumbnail pass reads the views while it marks its queue: destroying
// a view waits until the marking, held up by the queue's lock, is done.
TEST_F(DispViewTest, DestroyWaitsForTheThumbnailMarking)
{
    start();
    Screen s = screen(40, 40);
    DispmanView *view = nullptr;
    run([&] { ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0); });
    Sem go{};
    run([&] { Sem_init(ctx(), &go, 0, 1); });
    std::string trace;
    Task_detach(spawn("queueHolder", 2, [&] {
        Lock_acquire(&dm()->thumbLock);
        Sem_wait(&go);
        Lock_release(&dm()->thumbLock);
    }));
    TestEngine_runAll(&e, 1000);
    Task_detach(spawn("thumbnails", 2, [&] {
        trace += "marking ";
        EXPECT_EQ(Dispman_thumbnailPass(ctx()), 0);
        trace += "passEnd ";
    }));
    TestEngine_runAll(&e, 1000);
    Task_detach(spawn("destroyer", 3, [&] {
        trace += "destroy ";
        DispmanView *v = view;
        Dispman_destroyView(ctx(), &v);
        trace += "gone ";
    }));
    TestEngine_runAll(&e, 1000);
    EXPECT_EQ(trace, "marking destroy ");
    EXPECT_EQ(dm()->views, view);
    Sem_signal(&go);
    TestEngine_runAll(&e, 1000);
    // The marking lets the list go and the destroyer, the more urgent,
    // goes first.
    EXPECT_EQ(trace, "marking destroy gone passEnd ");
    EXPECT_EQ(dm()->views, nullptr);
}

// A query looks its page link up under the view document's read hold: a
// query parked inside the look-up (the shown page's list is being
// published, so the page's rectangle waits) keeps the link from being
// removed until it has answered.
TEST_F(DispViewTest, APageLinkStaysUntilTheQueryOnItHasAnswered)
{
    start();
    Screen s = screen(212, 212);
    struct Case {
        const char *name;
        std::function<int(DispmanView *, Edr_Node *)> query;
    };
    const Point centre{106, 106};
    const Case cases[] = {
        {"hit test",
         [&](DispmanView *v, Edr_Node *link) {
             Edr_Node *hit = nullptr;
             int r = Dispman_hitTest(&hit, nullptr, 0, nullptr, nullptr, nullptr, nullptr, v, 0,
                                     &centre);
             return r ? r : hit == link ? 0 : -1;
         }},
        {"view scale",
         [&](DispmanView *v, Edr_Node *) {
             int32_t scale = 0;
             int r = Dispman_viewScale(v, 106, 106, &scale);
             return r ? r : scale == 0x10000 ? 0 : -1;
         }},
        {"view point",
         [&](DispmanView *v, Edr_Node *) {
             Point p{0, 0}, out{};
             int r = Dispman_toViewPoint(&out, v, 106, 106, &p);
             return r ? r : out.x == 53 && out.y == 159 ? 0 : -1;
         }},
        {"page point",
         [&](DispmanView *v, Edr_Node *) {
             Point out{};
             Edr_Doc *shown = nullptr;
             return Dispman_pagePoint(v, nullptr, &centre, &out, &shown);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Edr_Doc *doc = nullptr;
        DispmanView *view = nullptr;
        Edr_Node *node = nullptr;
        Sem go{};
        run([&] {
            doc = pageDoc();
            ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
            node = link(view, doc, inch / 2, -inch / 2);
            // The remover's reference, which the removal gives up.
            ASSERT_EQ(Edr_Node_addRefLocked(view->backdropDoc, node), 0);
            Sem_init(ctx(), &go, 0, 1);
        });
        std::string trace;
        int answer = -2;
        Task_detach(spawn("layout", 2, [&] {
            ASSERT_EQ(Edr_Page_writeLockList(doc), 0);
            trace += "published ";
            Sem_wait(&go);
            Edr_Page_writeUnlockList(doc);
        }));
        TestEngine_runAll(&e, 1000);
        Task_detach(spawn("query", 2, [&] {
            answer = c.query(view, node);
            trace += "answered ";
        }));
        TestEngine_runAll(&e, 1000);
        Task_detach(spawn("remover", 1, [&] {
            EXPECT_EQ(Edr_Node_remove(view->backdropDoc, node), 0);
            trace += "removed ";
        }));
        TestEngine_runAll(&e, 1000);
        EXPECT_EQ(trace, "published ");
        Sem_signal(&go);
        TestEngine_runAll(&e, 1000);
        EXPECT_EQ(trace, "published answered removed ");
        EXPECT_EQ(answer, 0);
        run([&] {
            Dispman_destroyView(ctx(), &view);
            Edr_Doc_release(doc);
        });
    }
}

// A document switch gives the page link its new document under the view
// document's write lock: while a hit test is inside its look-up the switch
// waits, so the test answers with the document the link showed when it
// found it, never with half a switch (the old page's place, the new
// document).
TEST_F(DispViewTest, ADocumentSwitchWaitsForTheHitTestOnItsLink)
{
    start();
    Screen s = screen(212, 212);
    Edr_Doc *shown = nullptr, *other = nullptr, *next = nullptr;
    DispmanView *view = nullptr;
    Edr_Node *node = nullptr;
    Sem go{};
    run([&] {
        shown = pageDoc();
        other = pageDoc();
        next = pageDoc();
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        // The switched link covers the view's centre; a second link, far
        // off, is the view's current page, whose rectangle the pass reads.
        node = link(view, shown, inch / 2, -inch / 2);
        link(view, other, 10 * inch, -10 * inch);
        Sem_init(ctx(), &go, 0, 1);
    });
    Task_detach(spawn("layout", 2, [&] {
        ASSERT_EQ(Edr_Page_writeLockList(shown), 0);
        Sem_wait(&go);
        Edr_Page_writeUnlockList(shown);
    }));
    TestEngine_runAll(&e, 1000);
    Edr_Doc *answer = nullptr;
    Edr_Node *hit = nullptr;
    Task_detach(spawn("query", 2, [&] {
        // A centre flag: the answer is the document the link shows.
        EXPECT_EQ(Dispman_hitTest(&hit, &answer, 0, nullptr, nullptr, nullptr, nullptr, view, 0x10,
                                  nullptr),
                  0);
    }));
    TestEngine_runAll(&e, 1000);
    Task_detach(spawn("app", 2, [&] {
        EXPECT_EQ(Dispman_queueDocSwitch(ctx(), 0, view, view->backdropDoc, 0, 0, node, next, 1, 0),
                  0);
    }));
    TestEngine_runAll(&e, 1000);
    // The quick updater took the switch and waits for the hit test.
    EXPECT_EQ(Edr_Node_subdocPayload(node)->child, shown);
    EXPECT_EQ(answer, nullptr);
    Sem_signal(&go);
    TestEngine_runAll(&e, 1000);
    EXPECT_EQ(hit, node);
    EXPECT_EQ(answer, shown);
    EXPECT_EQ(Edr_Node_subdocPayload(node)->child, next);
    EXPECT_TRUE(waiting(dm()->quickUpdater));
    run([&] {
        Dispman_destroyView(ctx(), &view);
        Edr_Doc_release(shown);
        Edr_Doc_release(other);
        Edr_Doc_release(next);
    });
}

int visitNothing(ObjHeader *, void *)
{
    return 0;
}

// A document switch waits for the switched-to document's write lock with
// the view's render lock held. A walk of that document's shown objects,
// under its read lock, steps the view list; a view destroyed meanwhile
// must not keep the list's lock while it waits for the switch, or the
// three wait on one another for ever.
TEST_F(DispViewTest, DestroyingAViewDuringASwitchWaitsInNoCycle)
{
    start();
    Screen s = screen(212, 212);
    Edr_Doc *shown = nullptr, *next = nullptr;
    DispmanView *view = nullptr;
    Edr_Node *node = nullptr;
    Sem go{};
    run([&] {
        shown = pageDoc();
        next = pageDoc();
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        node = link(view, shown, inch / 2, -inch / 2);
        Sem_init(ctx(), &go, 0, 1);
    });
    std::string trace;
    Task_detach(spawn("walker", 2, [&] {
        Edr_Doc_readLock(next);
        trace += "read ";
        Sem_wait(&go);
        const int32_t area[4] = {0, -inch, inch, 0};
        EXPECT_EQ(Edr_Doc_walkFocusables(next, visitNothing, area, nullptr), 0);
        trace += "walked ";
        Edr_Doc_readUnlock(next);
    }));
    TestEngine_runAll(&e, 1000);
    Task_detach(spawn("app", 2, [&] {
        EXPECT_EQ(Dispman_queueDocSwitch(ctx(), 0, view, view->backdropDoc, 0, 0, node, next, 1, 0),
                  0);
    }));
    TestEngine_runAll(&e, 1000);
    // The link shows the new document; the switch waits for the walker.
    EXPECT_EQ(Edr_Node_subdocPayload(node)->child, next);
    Task_detach(spawn("destroyer", 3, [&] {
        DispmanView *v = view;
        Dispman_destroyView(ctx(), &v);
        trace += "gone ";
    }));
    TestEngine_runAll(&e, 1000);
    EXPECT_EQ(dm()->views, nullptr) << "no pass finds a view being destroyed";
    Sem_signal(&go);
    TestEngine_runAll(&e, 1000);
    EXPECT_EQ(trace, "read walked gone ");
    if (trace != "read walked gone ") {
        // The waits closed a cycle: the switch is let past the walker's
        // read hold by hand, so that every task ends and the test can.
        next->treeLock.readers = 0;
        Sem_signal(&next->treeLock.writerGate);
        TestEngine_runAll(&e, 1000);
    }
    run([&] {
        Edr_Doc_release(shown);
        Edr_Doc_release(next);
    });
}

// A replaced sub-document redraws every view, whole.
// A placed page that does not fill its bounds is centred in the pan limits;
// when the engine keeps pages inside the view it goes to the view's left
// and top edges instead. Either way it leaves no gap when it is wider.
int keepInView(EngineContext *)
{
    return 1;
}

TEST_F(DispViewTest, APlacedPageIsKeptInsideThePanLimitsOrTheView)
{
    start();
    Screen s = screen(212, 212);
    run([&] {
        Edr_Doc *doc = pageDoc();
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        Edr_Node *node = link(view, doc, 0, 0);
        view->current = node;
        view->panLimits = Rect{0, 0, 150, 212};
        auto place = [&](int32_t x, int32_t y) {
            DispmanRequest r{};
            r.kind = DispmanKind_position;
            r.page.view = view;
            r.page.document = view->backdropDoc;
            Edr_Doc_addView(view->backdropDoc);
            r.page.node = node;
            r.page.position = {x, y};
            EXPECT_EQ(Dispman_Updaters_position(ctx(), view, &r), 0);
            return view->pageFrame;
        };
        struct Case {
            int inView;
            int32_t x, y; // the translation asked for
            Rect frame;   // where the 106-pixel page ends up
        } cases[] = {
            // Centred in the limits: 44 spare pixels across, 106 down.
            {0, inch / 8, -inch / 8, {22, 53, 128, 159}},
            // At the view's left and top edges.
            {1, inch / 8, -inch / 8, {0, 106, 106, 212}},
        };
        for (const Case &c : cases) {
            dm()->pagesInView = c.inView ? keepInView : nullptr;
            Rect f = place(c.x, c.y);
            EXPECT_EQ(f.x0, c.frame.x0) << c.inView;
            EXPECT_EQ(f.y0, c.frame.y0) << c.inView;
            EXPECT_EQ(f.x1, c.frame.x1) << c.inView;
            EXPECT_EQ(f.y1, c.frame.y1) << c.inView;
        }
        dm()->pagesInView = nullptr;
        Dispman_destroyView(ctx(), &view);
        Edr_Doc_release(doc);
    });
}

// A page whose tag keeps its left edge on the view's left edge stays there
// after a zoom even when it is narrower than the border width, which would
// pull an untagged page back into the view by its right edge.
TEST_F(DispViewTest, AZoomedTaggedPageKeepsItsLeftEdgeOnTheViews)
{
    start();
    Screen s = screen(212, 212);
    run([&] {
        struct Case {
            uint32_t tag;
            int32_t x0, x1; // where the 13-pixel page ends up
        } cases[] = {
            {3, 0, 13},
            // Untagged: its right edge goes to the border, 32 pixels in.
            {0, 19, 32},
        };
        for (const Case &c : cases) {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            Edr_PageRec *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            rec->doc = doc;
            rec->bounds[1] = -inch;
            rec->bounds[2] = inch / 8;
            ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, c.tag, rec, 0, 1), 0);
            DispmanView *view = nullptr;
            ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
            // Off the view to the left, past the border.
            Edr_Node *node = link(view, doc, -inch, 0);
            view->current = node;
            DispmanRequest r{};
            r.kind = DispmanKind_zoom;
            r.subCode = DispmanSub_zoomFinal;
            r.page.view = view;
            r.page.document = view->backdropDoc;
            Edr_Doc_addView(view->backdropDoc);
            r.page.node = node;
            r.page.zoom = {0x10000, 106, 106};
            EXPECT_EQ(Dispman_Updaters_zoom(ctx(), view, &r), 0);
            EXPECT_EQ(view->pageFrame.x0, c.x0) << c.tag;
            EXPECT_EQ(view->pageFrame.x1, c.x1) << c.tag;
            Dispman_destroyView(ctx(), &view);
            Edr_Doc_release(doc);
        }
    });
}

TEST_F(DispViewTest, AReplacedSubdocumentRedrawsTheViews)
{
    start();
    Screen s = screen(30, 20);
    run([&] {
        DispmanView *a = nullptr, *b = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &a, &s, nullptr, 0, nullptr), 0);
        const Rect clip{1, 2, 3, 4};
        ASSERT_EQ(Dispman_createView(ctx(), &b, &s, &clip, 0, nullptr), 0);
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr, *group = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        // The removal takes the reference from createGroup.
        EXPECT_EQ(App_replaceSubdoc(ctx(), group, doc, nullptr, 0, 0), 0);
        ASSERT_EQ(dm()->queue.incoming.count, 2);
        const DispmanRequest *r = dm()->queue.incoming.entries;
        EXPECT_EQ(r[0].redraw.view, b);
        EXPECT_EQ(r[0].redraw.rect.x1, 3);
        EXPECT_EQ(r[0].subCode, 4u);
        EXPECT_EQ(r[1].redraw.view, a);
        EXPECT_EQ(r[1].redraw.rect.x1, 30);
        Edr_Doc_release(doc);
        Dispman_destroyView(ctx(), &a);
        Dispman_destroyView(ctx(), &b);
    });
}

// Display items of a plain class, one page of doc with a chain of them.
constexpr ObjClass walkPlainClass{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr, Obj_itemPlain};

ObjHeader *walkItem(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    ObjHeader *o = Obj_create(&walkPlainClass, 0);
    Rect box{x0, y0, x1, y1};
    Obj_setBox(o, &box);
    return o;
}

void publishItems(Edr_Doc *doc, int32_t key, std::initializer_list<ObjHeader *> items)
{
    auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
    rec->doc = doc;
    rec->bounds[1] = -inch;
    rec->bounds[2] = inch;
    ObjHeader *last = nullptr;
    for (ObjHeader *o : items) {
        if (last)
            Obj_setNext(last, o);
        else
            rec->objects = o;
        last = o;
    }
    ASSERT_EQ(Edr_Page_publishLayout(doc, key, 0, 0, rec, 0, 1), 0);
}

// A page link of the view to doc's page key (kind 0).
Edr_Node *linkPage(DispmanView *view, Edr_Doc *doc, int32_t key)
{
    const int32_t placement[6] = {0x10000, 0, 0, 0x10000, 0, 0};
    Edr_Node *node = nullptr;
    EXPECT_EQ(Edr_Node_createSubdoc(view->backdropDoc, view->pageGroup, Edr_Insert_lastChild, &node,
                                    doc, placement, key, 0),
              0);
    Edr_Node_release(view->backdropDoc, node);
    return node;
}

int collectItem(ObjHeader *o, void *context)
{
    static_cast<std::vector<ObjHeader *> *>(context)->push_back(o);
    return 0;
}

// The walks of a document's laid-out objects visit what the display's views
// show of it: nothing while no view links a page of it, the linked pages'
// items once each however many views link them, never the pages that are
// only published.
TEST_F(DispViewTest, TheObjectWalkVisitsOnlyTheShownPages)
{
    start();
    Screen s = screen(106, 106);
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        ObjHeader *a1 = walkItem(0, -20, 10, -10), *a2 = walkItem(30, -20, 40, -10);
        ObjHeader *b1 = walkItem(0, -20, 10, -10);
        publishItems(doc, 1, {a1, a2});
        publishItems(doc, 2, {b1});
        const Edr_ObjWalkOps ops{nullptr, collectItem};
        auto walk = [&] {
            std::vector<ObjHeader *> got;
            EXPECT_EQ(Edr_Node_walkObjects(doc, nullptr, &ops, &got), 0);
            return got;
        };
        EXPECT_TRUE(walk().empty()) << "no view shows the document";

        DispmanView *a = nullptr, *b = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &a, &s, nullptr, 0, nullptr), 0);
        EXPECT_TRUE(walk().empty()) << "a view that shows nothing";
        linkPage(a, doc, 1);
        EXPECT_EQ(walk(), (std::vector<ObjHeader *>{a1, a2}));

        // The area limits the walk to the objects that meet it.
        std::vector<ObjHeader *> got;
        const int32_t area[4] = {25, -30, 50, 0};
        EXPECT_EQ(View_walkObjects(doc, collectItem, &got, area, nullptr), 0);
        EXPECT_EQ(got, (std::vector<ObjHeader *>{a2}));

        // A second view on page 1 and page 2: page 1 is still walked once.
        ASSERT_EQ(Dispman_createView(ctx(), &b, &s, nullptr, 0, nullptr), 0);
        linkPage(b, doc, 1);
        linkPage(b, doc, 2);
        std::vector<ObjHeader *> both = walk();
        EXPECT_EQ(both.size(), 3u);
        EXPECT_EQ(std::count(both.begin(), both.end(), a1), 1);
        EXPECT_EQ(std::count(both.begin(), both.end(), b1), 1);

        // A visitor's stop value ends the walk and is the result.
        int visits = 0;
        auto stop = [](ObjHeader *, void *c) {
            ++*static_cast<int *>(c);
            return 7;
        };
        EXPECT_EQ(View_walkObjects(doc, stop, &visits, nullptr, nullptr), 7);
        EXPECT_EQ(visits, 1);

        Dispman_destroyView(ctx(), &a);
        Dispman_destroyView(ctx(), &b);
        EXPECT_TRUE(walk().empty());
        Edr_Doc_release(doc);
    });
}

// The focus walk over the shown page: candidates are objects of focus
// targets (a group with a URL and what it holds), inside the area; every
// object's candidate and inside bits are set on the way, hidden objects
// keep their candidate bit untested. The objects of one node and their
// bounds come from the same walk.
TEST_F(DispViewTest, FocusableObjectsOfTheShownPage)
{
    start();
    Screen s = screen(106, 106);
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        auto group = [&] {
            Edr_Node *n = nullptr;
            EXPECT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 5, &n), 0);
            return n;
        };
        Edr_Node *link = group();
        Url *url = Url_new(u"http://a.example/");
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(Edr_Node_setUrl(doc, link, url), 0);
        Url_free(url);
        Edr_Node *text = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, link, Edr_Insert_lastChild, &text, u"go", 2), 0);
        Edr_Node *plain = group();
        auto item = [](Edr_Node *node, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       uint32_t flags = 0) {
            ObjHeader *o = walkItem(x0, y0, x1, y1);
            o->node = node;
            o->flags = flags;
            return o;
        };
        ObjHeader *onLink = item(link, 0, 0, 10, 10);
        ObjHeader *onPlain = item(plain, 0, 20, 10, 30);
        ObjHeader *onText = item(text, 20, 0, 30, 10);
        ObjHeader *fixed = item(link, 0, 0, 5, 5, Obj_hidden);
        ObjHeader *far = item(link, 100, 100, 110, 110, Obj_focusInside);
        publishItems(doc, 0, {onLink, onPlain, onText, fixed, far});
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        linkPage(view, doc, 0);

        std::vector<ObjHeader *> got;
        auto collect = [](ObjHeader *o, void *extra) {
            static_cast<std::vector<ObjHeader *> *>(extra)->push_back(o);
            return 0;
        };
        const int32_t area[4] = {0, 0, 25, 15};
        ASSERT_EQ(Edr_Doc_walkFocusables(doc, collect, area, &got), 0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], onLink);
        EXPECT_EQ(got[1], onText);
        const uint32_t both = Obj_focusCandidate | Obj_focusInside;
        EXPECT_EQ(onLink->flags & both, both);
        EXPECT_EQ(onText->flags & both, both);
        EXPECT_EQ(onPlain->flags & both, 0u);
        EXPECT_EQ(fixed->flags & both, uint32_t(Obj_focusInside));  // not tested again
        EXPECT_EQ(far->flags & both, uint32_t(Obj_focusCandidate)); // outside now

        Edr_ObjWalkOps ops{Edr_Obj_matchKey, Edr_Obj_accumulateBounds};
        Edr_ObjBounds bounds{{0, 0, 0, 0}, INT32_MAX, INT32_MAX};
        far->origin[0] = -50;
        ASSERT_EQ(Edr_Node_walkObjects(doc, link, &ops, &bounds), 0);
        EXPECT_EQ(bounds.rect[0], 0);
        EXPECT_EQ(bounds.rect[2], 60);
        EXPECT_EQ(bounds.rect[3], 110);
        EXPECT_EQ(bounds.minX, 0);
        EXPECT_EQ(bounds.minY, 0);
        Dispman_destroyView(ctx(), &view);
        for (Edr_Node *n : {link, text, plain})
            Edr_Node_release(doc, n);
        Edr_Doc_release(doc);
    });
}

// The rectangle a fragment scrolls to comes from the shown page: the
// objects of the named node, else of the first node after it in document
// order that shows something (an object without area shows nothing), all
// of that node's objects together. "top" and the empty fragment are the
// start of the document even where a node carries the name top.
TEST_F(DispViewTest, AFragmentScrollsToTheFirstShownContentFromItsNamedNode)
{
    start();
    Screen s = screen(106, 106);
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        // Names and ids live in the document's string table.
        StrTable *names = StrTable_create(nullptr);
        ASSERT_NE(names, nullptr);
        ASSERT_EQ(Edr_Doc_setStringTable(doc, names), 0);
        std::vector<Edr_Node *> held;
        auto group = [&](Edr_Node *parent, const char16_t *name, const char16_t *id) {
            Edr_Node *n = nullptr;
            EXPECT_EQ(Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 5, &n), 0);
            if (name) {
                EXPECT_EQ(Edr_Node_setInternedText(doc, n, name, uint32_t(Ustr_len(name))), 0);
            }
            if (id) {
                EXPECT_EQ(Edr_Node_setIdText(doc, n, id, uint32_t(Ustr_len(id))), 0);
            }
            held.push_back(n);
            return n;
        };
        // In document order: top, empty, flat, after (its text on two
        // lines), late.
        Edr_Node *top = group(root, u"top", nullptr);
        group(root, u"empty", nullptr);
        Edr_Node *flat = group(root, nullptr, u"flat");
        Edr_Node *after = group(root, u"after", nullptr);
        Edr_Node *text = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, after, Edr_Insert_lastChild, &text, u"after", 5), 0);
        held.push_back(text);
        Edr_Node *late = group(root, nullptr, u"late");
        auto item = [](Edr_Node *node, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            ObjHeader *o = walkItem(x0, y0, x1, y1);
            o->node = node;
            return o;
        };
        // The page's objects are not in document order: the later node's
        // object comes first.
        publishItems(doc, 0,
                     {item(late, 50, 90, 60, 100), item(top, 10, 40, 20, 50),
                      item(flat, 5, 5, 5, 15), item(text, 5, 60, 30, 70),
                      item(text, 0, 70, 20, 80)});
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        linkPage(view, doc, 0);

        const struct {
            const char16_t *fragment;
            int32_t rect[4];
            const char *why;
        } cases[] = {
            {u"", {0, 0, 0, 0}, "the empty fragment is the start"},
            {u"top", {0, 0, 0, 0}, "top is the start, not the node named top"},
            {u"ToP", {0, 0, 0, 0}, "top without case"},
            {u"empty", {0, 60, 30, 80}, "an empty anchor gives the next content"},
            {u"flat", {0, 60, 30, 80}, "an object without area shows nothing"},
            {u"after", {0, 60, 30, 80}, "a named node shows through its text"},
            {u"late", {50, 90, 60, 100}, "found by id, in document order"},
            {u"missing", {0, 0, 0, 0}, "a name nothing carries"},
        };
        for (const auto &c : cases) {
            int32_t rect[4] = {7, 7, 7, 7};
            int32_t page = 9;
            ASSERT_EQ(Link_fragmentRect(doc, c.fragment, rect, &page), 0) << c.why;
            EXPECT_EQ(std::vector<int32_t>(rect, rect + 4),
                      std::vector<int32_t>(c.rect, c.rect + 4))
                << c.why;
            EXPECT_EQ(page, 0) << c.why;
        }
        Dispman_destroyView(ctx(), &view);
        for (Edr_Node *n : held)
            Edr_Node_release(doc, n);
        Edr_Doc_release(doc);
    });
}

// After a layout pass the views that show a page of the document are
// redrawn whole; other views are left alone.
TEST_F(DispViewTest, APublishedPassRedrawsTheViewsOfTheDocument)
{
    start();
    Screen s = screen(30, 20);
    run([&] {
        Edr_Doc *doc = pageDoc(), *other = pageDoc();
        EXPECT_EQ(View_publishLayout(doc), 0);
        EXPECT_EQ(dm()->queue.incoming.count, 0) << "no view";
        DispmanView *a = nullptr, *b = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &a, &s, nullptr, 0, nullptr), 0);
        const Rect clip{1, 2, 3, 4};
        ASSERT_EQ(Dispman_createView(ctx(), &b, &s, &clip, 0, nullptr), 0);
        linkPage(a, other, 1);
        linkPage(b, doc, 1);
        ASSERT_EQ(View_publishLayout(doc), 0);
        ASSERT_EQ(dm()->queue.incoming.count, 1);
        const DispmanRequest *r = dm()->queue.incoming.entries;
        EXPECT_EQ(r[0].redraw.view, b);
        EXPECT_EQ(r[0].redraw.rect.x0, 1);
        EXPECT_EQ(r[0].redraw.rect.x1, 3);
        EXPECT_EQ(r[0].subCode, uint32_t(DispmanSub_hqAndQuick));
        Dispman_destroyView(ctx(), &a);
        Dispman_destroyView(ctx(), &b);
        Edr_Doc_release(doc);
        Edr_Doc_release(other);
    });
}

TEST(ScreenSize, OrientationSwapsWidthAndHeight)
{
    Screen s{};
    s.width = 240;
    s.height = 320;
    for (uint32_t o = 0; o < 4; o++) {
        s.flags = (o << Screen_orientationShift) | Screen_flagIndirect | (3u << 8);
        EXPECT_EQ(Screen_width(&s), o & 1 ? 320 : 240) << o;
        EXPECT_EQ(Screen_height(&s), o & 1 ? 240 : 320) << o;
    }
    EXPECT_EQ(Screen_width(nullptr), 0);
}

} // namespace

// The point hit test: a pixel on the page gives the page link and the point
// in view-document units; a pixel beside every page gives nothing.
TEST_F(DispViewTest, ThePointHitTestFindsThePageUnderAPixel)
{
    start();
    Screen s = screen(212, 212);
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = pageDoc();
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(ctx(), &view, &s, nullptr, 0, nullptr), 0);
        Point where{7, 7};
        Edr_Node *hit = reinterpret_cast<Edr_Node *>(1);
        EXPECT_EQ(View_hitTestPoint(view, 106, 106, &where, &hit), 0); // no page yet
        EXPECT_EQ(hit, nullptr);
        Edr_Node *node = link(view, doc, inch / 2, -inch / 2);
        view->current = node;
        ASSERT_EQ(View_hitTestPoint(view, 106, 106, &where, &hit), 1);
        EXPECT_EQ(hit, node);
        // The centre pixel is one inch from each edge of the view document
        // (106 pixels at 106 per inch).
        Point expected{}, centre{106, 106};
        ASSERT_EQ(Dispman_hitTest(nullptr, nullptr, 0, nullptr, nullptr, &expected, nullptr, view,
                                  0, &centre),
                  0);
        Point again{};
        ASSERT_EQ(View_hitTestPoint(view, 106, 106, &again, nullptr), 1);
        EXPECT_EQ(again.x, expected.x);
        EXPECT_EQ(again.y, expected.y);
        EXPECT_EQ(again.x, inch);
        hit = node;
        EXPECT_EQ(View_hitTestPoint(view, 5, 5, &where, &hit), 0);
        EXPECT_EQ(hit, nullptr);
        EXPECT_EQ(View_hitTestPoint(nullptr, 106, 106, &where, &hit), 0);
        Dispman_destroyView(ctx(), &view);
        Edr_Doc_release(doc);
    });
}
