// The page record's column scroll hints: reset to {2, 2, 0, 0} whatever
// the page shows, and the page view's answer of what it shows.
#include <functional>

#include <gtest/gtest.h>

#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"
#include "platform/api/app.h"
#include "tests/platform/app_fixture.h"
#include "viewer/pageview/column.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/scrollhints.h"
#include "viewer/viewer.h"

namespace {

void expectReset(const FvPage &page)
{
    EXPECT_EQ(page.columnMoreBefore, 2u);
    EXPECT_EQ(page.columnMoreAfter, 2u);
    EXPECT_EQ(page.columnHintSpareA, 0u);
    EXPECT_EQ(page.columnHintSpareB, 0u);
}

TEST(ScrollHints, WithoutADocumentOrAPageViewTheHintsAreReset)
{
    FvViewer viewer{};
    EXPECT_EQ(FvPage_refreshScrollHints(&viewer), 0) << "no page record";
    EXPECT_EQ(FvPage_refreshScrollHints(nullptr), 0);
    FvPage page{};
    viewer.page = &page;
    page.columnMoreBefore = 1;
    page.columnMoreAfter = 0;
    page.columnHintSpareA = 9;
    page.columnHintSpareB = 9;
    EXPECT_EQ(FvPage_refreshScrollHints(&viewer), 0);
    expectReset(page);

    // A document but no page view showing anything.
    page.columnMoreBefore = 0;
    page.document = reinterpret_cast<Edr_Doc *>(&page);
    EXPECT_EQ(FvPage_refreshScrollHints(&viewer), 0);
    expectReset(page);

    Edr_Doc *doc = nullptr;
    int32_t index = 7;
    EXPECT_EQ(Edr_Fwd_findSubdocPage(nullptr, &doc, &index), 0);
    FvPageView empty{nullptr, nullptr};
    EXPECT_EQ(Edr_Fwd_findSubdocPage(&empty, &doc, &index), 0);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(index, -1) << "no page shown";
}

class ScrollHintsAppTest : public AppFixture {
  protected:
    // Opens a small text file and runs `fn` on the application thread with
    // the viewer and the page record showing it.
    void withShownText(const std::function<void(FvViewer *, FvPage *)> &fn)
    {
        ASSERT_EQ(start(), 1);
        ASSERT_TRUE(open(writeFile("t.txt", "one\ntwo\n")));
        onAppThread([&] {
            FvViewer *viewer = Fv_fromApp(inst);
            ASSERT_NE(viewer, nullptr);
            FvPage *page = viewer->page;
            ASSERT_NE(page, nullptr);
            fn(viewer, page);
        });
    }
};

TEST_F(ScrollHintsAppTest, TheShownDocumentsPageIsFoundAndTheHintsAreReset)
{
    withShownText([&](FvViewer *viewer, FvPage *page) {
        ASSERT_NE(page->pageView, nullptr);
        Edr_Doc *shown = nullptr;
        int32_t index = 99;
        if (Edr_Fwd_findSubdocPage(page->pageView, &shown, &index)) {
            EXPECT_EQ(shown, page->document);
            EXPECT_EQ(index, 0);
        }
        page->columnMoreBefore = 5;
        page->columnHintSpareB = 5;
        EXPECT_EQ(FvPage_refreshScrollHints(viewer), 0);
        // No view of a text page shows a scrolled column: nothing answers.
        expectReset(*page);

        // A page record whose document is not the one its view shows.
        Edr_Doc *own = page->document;
        page->document = reinterpret_cast<Edr_Doc *>(viewer);
        EXPECT_EQ(FvPage_refreshScrollHints(viewer), 0);
        expectReset(*page);
        page->document = own;
    });
}

TEST_F(ScrollHintsAppTest, AColumnShownInThePagesViewGivesTheHints)
{
    withShownText([&](FvViewer *viewer, FvPage *page) {
        Edr_Doc *shown = page->document;
        int32_t index = 0;
        ASSERT_TRUE(Edr_Fwd_findSubdocPage(page->pageView, &shown, &index));
        ASSERT_EQ(shown, page->document);
        int32_t key = 0;
        uint32_t kind = 0;
        ASSERT_EQ(Edr_Page_getKeyByIndex(&key, &kind, shown, index), 0);
        Edr_PageEntry *entry = nullptr;
        ASSERT_EQ(Edr_Page_find(&entry, shown, key, kind, 0), 0);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->views, nullptr) << "the shown page has a view";
        PageView *view = entry->views;
        ASSERT_EQ(view->column, nullptr);

        ScrollColumn column;
        ScrollColumn_init(nullptr, &column);
        ViewColumnState *state = nullptr;
        ASSERT_EQ(View_createColumnState(&column, &state), 0);
        view->column = state;
        // {before, after} of the column, as the page record's first two words.
        const uint32_t cases[][2] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};
        for (const auto &c : cases) {
            Column_setMoreFlags(&column, c[0], c[1]);
            page->columnHintSpareA = 7;
            page->columnHintSpareB = 7;
            EXPECT_EQ(FvPage_refreshScrollHints(viewer), 0);
            EXPECT_EQ(page->columnMoreBefore, c[0]) << c[0] << c[1];
            EXPECT_EQ(page->columnMoreAfter, c[1]) << c[0] << c[1];
            EXPECT_EQ(page->columnHintSpareA, 0u);
            EXPECT_EQ(page->columnHintSpareB, 0u);
        }

        // A page record whose document is not the one the view shows does
        // not read the column.
        Column_setMoreFlags(&column, 1, 1);
        page->document = reinterpret_cast<Edr_Doc *>(viewer);
        EXPECT_EQ(FvPage_refreshScrollHints(viewer), 0);
        expectReset(*page);
        page->document = shown;

        // Without the column the hints stay undecided again.
        view->column = nullptr;
        EXPECT_EQ(FvPage_refreshScrollHints(viewer), 0);
        expectReset(*page);
        Edr_Page_release(entry, 0);
        View_freeColumnState(state);
        ScrollColumn_fini(&column);
    });
}

} // namespace
