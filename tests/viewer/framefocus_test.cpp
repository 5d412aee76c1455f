// Focus stepping across frames on a running application: from a link of a
// web page the focus steps into the links of an iframe the page shows,
// through them, and out again to the page's next link, each step reported
// with the document that holds the object and its place on the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "tests/platform/app_fixture.h"
#include "viewer/pageview/docview.h"
#include "viewer/focuscalls.h"
#include "viewer/viewer.h"

namespace {

// Steps down and up the page (page units grow upwards).
constexpr uint32_t DOWN = 0x100, UP = 0x400;

// A candidate a step offered: its document, node and place on the page.
struct Offered {
    Edr_Doc *doc;
    Edr_Node *node;
    int32_t rect[4];
};

int acceptAndNote(Edr_Doc *doc, Edr_Node *node, const int32_t rect[4], uint32_t, void *argument)
{
    auto *seen = static_cast<std::vector<Offered> *>(argument);
    seen->push_back({doc, node, {rect[0], rect[1], rect[2], rect[3]}});
    return ViewStep_accept;
}

// The text of node and of its descendants.
std::u16string textOf(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return u"";
    if (Edr_Node_type(node) == Edr_NodeType_text) {
        char16_t *t = nullptr;
        if (Edr_Node_copyText(doc, node, &t) != 0 || !t)
            return u"";
        std::u16string out(t);
        Mem_free(t);
        return out;
    }
    std::u16string out;
    for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
        out += textOf(doc, c);
    return out;
}

class FrameFocusTest : public AppFixture {
  protected:
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
};

} // namespace

TEST_F(FrameFocusTest, TheFocusStepsIntoAnIframesLinksAndOutAgain)
{
    ASSERT_EQ(start(), 1);
    writeFile("inner.html", "<html><body style=\"margin:0\">"
                            "<p><a href=\"b.html\">bee</a></p><p><a href=\"c.html\">sea</a></p>"
                            "</body></html>");
    ASSERT_TRUE(open(writeFile("outer.html",
                               "<html><body><p><a href=\"a.html\">ay</a></p>"
                               "<iframe src=\"inner.html\" width=\"300\" height=\"200\"></iframe>"
                               "<p><a href=\"d.html\">dee</a></p></body></html>")));
    Headless_runTimers(host, 200);
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        ASSERT_NE(doc, nullptr);
        std::vector<Offered> seen;
        std::vector<std::u16string> names;
        std::vector<bool> inFrame;
        std::vector<int32_t> tops; // each object's top edge on the outer page
        Edr_Doc *frameDoc = nullptr;
        // Down, from nothing focused: the page's first link, then on.
        for (int i = 0; i < 4; i++) {
            seen.clear();
            ASSERT_EQ(View_stepFocus(doc, DOWN, acceptAndNote, &seen), 0) << i;
            ASSERT_EQ(seen.size(), 1u) << "step " << i << " offered nothing";
            names.push_back(textOf(seen[0].doc, seen[0].node));
            inFrame.push_back(seen[0].doc != doc);
            tops.push_back(seen[0].rect[3]);
            if (seen[0].doc != doc)
                frameDoc = seen[0].doc;
            // The focus queries descend to the object taken.
            int32_t entry = -1, rect[4];
            Edr_Doc *focusDoc = nullptr;
            Edr_Node *focused = nullptr;
            ObjHeader *part = nullptr;
            int32_t kind = 0;
            ASSERT_EQ(View_focusInfo(doc, &entry, rect, &focusDoc, &focused, &part, &kind), 0);
            // The link (what takes the focus for its text) in the offered
            // object's document.
            EXPECT_EQ(textOf(focusDoc, focused), names.back()) << i;
            EXPECT_EQ(focusDoc, seen[0].doc) << i;
            if (focused)
                Edr_Node_release(focusDoc, focused);
            if (focusDoc)
                Edr_Doc_release(focusDoc);
        }
        EXPECT_EQ(names, (std::vector<std::u16string>{u"ay", u"bee", u"sea", u"dee"}));
        EXPECT_EQ(inFrame, (std::vector<bool>{false, true, true, false}));
        // Out of the frame, its document keeps no focus of its own.
        Edr_Node *left = nullptr;
        ObjHeader *leftPart = nullptr;
        int32_t leftKind = 0;
        ASSERT_EQ(View_focusedNode(frameDoc, &left, &leftPart, &leftKind), 0);
        EXPECT_EQ(left, nullptr);
        if (left)
            Edr_Node_release(frameDoc, left);
        // The frame's links are placed on the outer page, between its own.
        for (size_t i = 1; i < tops.size(); i++)
            EXPECT_LT(tops[i], tops[i - 1]) << i;

        // And back up: out of the page's last link into the frame's.
        seen.clear();
        ASSERT_EQ(View_stepFocus(doc, UP, acceptAndNote, &seen), 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(textOf(seen[0].doc, seen[0].node), u"sea");
        EXPECT_NE(seen[0].doc, doc);
    });
}

TEST_F(FrameFocusTest, WithNothingFocusedAPageOfOnlyAFrameStepsIntoIt)
{
    ASSERT_EQ(start(), 1);
    writeFile("inner.html", "<html><body><p><a href=\"b.html\">bee</a></p></body></html>");
    ASSERT_TRUE(open(writeFile("outer.html",
                               "<html><body><p>no links here</p>"
                               "<iframe src=\"inner.html\" width=\"300\" height=\"200\"></iframe>"
                               "</body></html>")));
    Headless_runTimers(host, 200);
    onAppThread([&] {
        Edr_Doc *doc = viewer()->page->document;
        ASSERT_NE(doc, nullptr);
        std::vector<Offered> seen;
        ASSERT_EQ(View_stepFocus(doc, DOWN, acceptAndNote, &seen), 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].doc, doc);
        EXPECT_EQ(textOf(seen[0].doc, seen[0].node), u"bee");
    });
}
