// The hit test on a running application with a web page: the point is taken
// through the display's view and page link into the laid-out page, where a
// form control's items lead to its form group; a click there gives the
// control the focus, and a search near a point finds the link beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/page.h"
#include "graphics/imagerender.h"
#include "graphics/pixelbuf.h"
#include "tests/platform/app_fixture.h"
#include "viewer/dispman/dispman.h"
#include "viewer/pageview/docview.h"
#include "document/edr/nodelist.h"
#include "viewer/focuscalls.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/select/highlight.h"
#include "viewer/screen/screen.h"
#include "viewer/viewer.h"

namespace {

// A shown item of the page and the node it shows.
struct Shown {
    Rect box; // page units
    Edr_Node *node;
};

int collectShownItem(ObjHeader *item, void *argument, PageView *view, uint32_t *)
{
    auto *out = static_cast<std::vector<Shown> *>(argument);
    Rect b = Obj_shownBox(item);
    if (view) {
        b.x0 += view->origin[0];
        b.x1 += view->origin[0];
        b.y0 += view->origin[1];
        b.y1 += view->origin[1];
    }
    if (item->node && !(item->flags & Obj_hidden))
        out->push_back({b, item->node});
    return 0;
}

class HitPointTest : public AppFixture {
  protected:
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    // The items of the shown document's first page, in drawing order.
    std::vector<Shown> items(Edr_Doc *doc)
    {
        std::vector<Shown> out;
        Edr_PageEntry *e = nullptr;
        if (Edr_Page_findByIndex(&e, doc, 0, 0) != 0)
            return out;
        uint32_t stop = 0;
        EXPECT_EQ(Select_walkEntry(e, collectShownItem, &out, &stop), 0);
        Edr_Page_release(e, 0);
        return out;
    }
};

} // namespace

TEST_F(HitPointTest, AClickOnAFormControlGivesItsFormGroupTheFocus)
{
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(open(writeFile("form.html",
                               "<html><body><form><p><input type=\"text\" name=\"q\" size=\"20\">"
                               "</p></form><p>plain words here</p>"
                               "<p><a href=\"next.html\">the link</a></p></body></html>")));
    Headless_runTimers(host, 100);
    onAppThread([&] {
        FvPageView *pv = viewer()->page->pageView;
        Edr_Doc *doc = viewer()->page->document;
        DispmanView *view = pv->display->view;
        std::vector<Shown> shown = items(doc);
        // The last item inside the form group (a part of the control drawn
        // over it), and an item of the plain paragraph.
        const Shown *control = nullptr, *plain = nullptr, *link = nullptr;
        Edr_Node *group = nullptr;
        for (const Shown &s : shown) {
            Edr_Node *g = s.node;
            while (g && !Edr_Node_isFormGroup(g))
                g = Edr_Node_parent(g);
            if (g) {
                control = &s;
                group = g;
            } else if (Edr_Node_type(s.node) == Edr_NodeType_text) {
                Edr_Node *l = s.node;
                while (l && !Edr_Node_hasUrl(l))
                    l = Edr_Node_parent(l);
                (l ? link : plain) = &s;
            }
        }
        ASSERT_NE(control, nullptr);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(link, nullptr);
        auto centreOf = [&](const Shown &s) {
            Point page{int32_t((int64_t(s.box.x0) + s.box.x1) / 2),
                       int32_t((int64_t(s.box.y0) + s.box.y1) / 2)};
            Point px{};
            EXPECT_EQ(Edr_Fwd_scalePoint(pv, doc, &page, &px), 0);
            return px;
        };
        const Point onControl = centreOf(*control), onPlain = centreOf(*plain),
                    onLink = centreOf(*link);

        // Flag 1 climbs to the form group; off a control it finds none.
        Edr_Node *hit = nullptr;
        Edr_Doc *hitDoc = nullptr;
        ASSERT_EQ(Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_formGroup, &onControl),
                  0);
        EXPECT_EQ(hit, group);
        EXPECT_EQ(hitDoc, doc);
        ASSERT_EQ(Dispman_hitTest(&hit, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_formGroup, &onPlain),
                  0);
        EXPECT_EQ(hit, nullptr);

        // A search near the link's text finds the link's group, in focus
        // order; its document only with flag 0x80.
        ASSERT_EQ(Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_searchNear, &onLink),
                  0);
        ASSERT_NE(hit, nullptr);
        EXPECT_TRUE(Edr_Node_isFocusTarget(doc, hit));
        EXPECT_EQ(hitDoc, nullptr);
        ASSERT_EQ(Dispman_hitTest(&hit, &hitDoc, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_searchNear | DispmanHit_nodeDocument, &onLink),
                  0);
        EXPECT_EQ(hitDoc, doc);
        EXPECT_EQ(Dispman_hitTest(&hit, nullptr, 0, nullptr, nullptr, nullptr, nullptr, view,
                                  DispmanHit_searchNear, &onPlain),
                  0);

        // The click: the form group that takes the focus for the control
        // (the outermost focusable one around it) gets it.
        Edr_Doc_readLock(doc);
        Edr_Node *taker = Edr_Node_findFocusAncestor(doc, group);
        Edr_Doc_readUnlock(doc);
        ASSERT_NE(taker, nullptr);
        EXPECT_TRUE(Edr_Node_isFormGroup(taker));
        ASSERT_EQ(Edr_Fwd_clickAt(pv, onControl.x, onControl.y), 0);
        Edr_Node *focused = nullptr;
        ObjHeader *part = nullptr;
        int32_t kind = -1;
        ASSERT_EQ(View_focusedNode(doc, &focused, &part, &kind), 0);
        EXPECT_EQ(focused, taker);
        if (focused)
            Edr_Node_release(doc, focused);
        // On plain words nothing takes the focus, which stays.
        EXPECT_EQ(Dispman_focusAt(view, &onPlain, 0, nullptr), Res_dispmanNoNode);
        ASSERT_EQ(View_focusedNode(doc, &focused, &part, &kind), 0);
        EXPECT_EQ(focused, taker);
        if (focused)
            Edr_Node_release(doc, focused);
        // Selecting at the plain words selects their node.
        EXPECT_EQ(Dispman_selectionAt(view, &onPlain, 1), 0);
        EXPECT_EQ(Dispman_selectionAt(view, &onPlain, 8), Res_nullInput);
    });
}

// A view made with a background picture keeps it as the tile repeated under
// the pages; a picture that cannot be read leaves the plain colour.
TEST_F(HitPointTest, AViewsBackgroundPictureIsLoadedAsItsTile)
{
    ASSERT_EQ(start(), 1);
    const std::string url = std::string("file://") + VEXLAN_FIXTURES + "/images/bmp_24bit.bmp";
    const std::u16string text(url.begin(), url.end());
    const std::u16string missing = u"file:///no/such/picture.bmp";
    std::vector<uint16_t> pixels(40 * 30);
    Screen s{};
    s.format = 4;
    s.resolution = 106;
    s.width = s.fullWidth = 40;
    s.height = s.fullHeight = 30;
    s.pixels = pixels.data();
    onAppThread([&] {
        EngineContext *context = viewer()->context;
        PixelBuf *expected = nullptr;
        ASSERT_EQ(Image_loadUrlText(context, text.c_str(), &expected, nullptr), 0);
        DispmanView *view = nullptr;
        ASSERT_EQ(Dispman_createView(context, &view, &s, nullptr, 0xFF000000u, text.c_str()), 0);
        ASSERT_NE(view->backdropTile, nullptr);
        EXPECT_EQ(view->backdropTile->width, expected->width);
        EXPECT_EQ(view->backdropTile->height, expected->height);
        Dispman_destroyView(context, &view);
        PixelBuf_destroy(expected);
        ASSERT_EQ(Dispman_createView(context, &view, &s, nullptr, 0xFF000000u, missing.c_str()), 0);
        EXPECT_EQ(view->backdropTile, nullptr);
        Dispman_destroyView(context, &view);
    });
}
