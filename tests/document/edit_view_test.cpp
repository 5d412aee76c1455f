// The selection on laid-out pages: lines, highlights, the caret bar, the
// caret rectangle and extension to a point, over test page views whose
// runs advance by the same width for every character.
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/container/obj.h"
#include "document/edit/selection.h"
#include "document/edr/docmsg.h"
#include "document/edr/page.h"
#include "fonts/fontengine.h"
#include "fonts/fontlist.h"
#include "tests/document/edit_fixture.h"
#include "tests/document/fake_select.h"

namespace {

using namespace edittest;

constexpr int32_t kLine = 20 << 16;
constexpr int32_t kX = 100 << 16, kY = 50 << 16;

class SelectView : public EdrFixture {
  protected:
    // One paragraph: "Hello world" laid out as "Hello " on the first line
    // and "world" on the second, followed on that line by "next line".
    void withPage(std::function<void(Edr_Doc *, std::vector<Edr_Node *> &)> fn,
                  uint32_t active = 0xFF606060)
    {
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            setUpDoc(ctx(), doc);
            FakeSelect_install(ctx(), &ops);
            std::vector<Edr_Node *> t;
            para(doc, root, {u"Hello world", u"next line"}, &t);
            static const char *const families[] = {"serif"};
            FontList *fonts = nullptr;
            ASSERT_EQ(Font_listCreate(nullptr, families, 1, 0, nullptr, &fonts), 0);
            measure = ObjTextPart{fonts, 12 << 16, 0, nullptr, 0, 0, nullptr, 0, 0};
            view = FakeView{};
            view.base.pageKey[0] = 7;
            const char16_t *a = Edr_Node_textPayload(t[0])->chars,
                           *b = Edr_Node_textPayload(t[1])->chars;
            view.runs = {run(t[0], a, 6, 0, 0), run(t[0], a + 6, 5, 0, kLine),
                         run(t[1], b, 9, 5, kLine)};
            w = Edr_Sel_measurePrefix(&view.runs[0], 1);
            ASSERT_GT(w, 0);
            // Runs now know their widths.
            view.runs = {run(t[0], a, 6, 0, 0), run(t[0], a + 6, 5, 0, kLine),
                         run(t[1], b, 9, 5, kLine)};

            Edr_PageRec *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            rec->doc = doc;
            ASSERT_EQ(Edr_Page_publishLayout(doc, 7, 0, 0, rec, 0, 0), 0);
            AppMsg_drain(ctx()->eventProc);
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
            // The page's own view gives way to the test's.
            Edr_View_freeViews(ctx(), e->views);
            e->views = &view.base;
            static_cast<HighlightStyle *>(doc->pageList->view)->activeFill = active;
            Edr_Page_release(e, 0);

            fn(doc, t);
            Edr_Sel_clear(doc);
            ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
            e->views = nullptr;
            Edr_Page_release(e, 0);
            Font_listRelease(fonts);
            FakeSelect_remove(ctx());
        });
    }
    LaidOutTextRun run(Edr_Node *node, const char16_t *text, uint32_t n, int32_t column,
                       int32_t top)
    {
        LaidOutTextRun r{};
        r.corners[0] = column * w;
        r.corners[1] = top;
        r.corners[2] = (column + int32_t(n)) * w;
        r.corners[3] = top + kLine;
        r.translation[0] = kX;
        r.translation[1] = kY;
        r.node = node;
        r.length = n;
        r.measure = &measure;
        r.text = text;
        return r;
    }

    ObjTextPart measure{};
    FakeView view;
    Edr_ViewOps ops{};
    int32_t w = 1;
};

TEST_F(SelectView, LineSelectsTheRunsOnTheHitLine)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 7, 7, Edr_SelMode_line), 0);
        EXPECT_EQ(selection(doc), "\"Hello world\" \"next line\" [6,9) caret 7@\"Hello world\"");
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 2, 2, Edr_SelMode_line), 0);
        EXPECT_EQ(selection(doc), "\"Hello world\" [0,6) caret 2@\"Hello world\"");
    });
}

TEST_F(SelectView, HighlightsCoverTheSelectedPartsOfRuns)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        // The word "world" runs on into "next " of the following node: its
        // whole run and the start of the next, in the brightened fill colour.
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 7, 7, Edr_SelMode_word), 0);
        ASSERT_EQ(view.highlights.size(), 1u);
        Rect r = view.highlights[0].bounds;
        EXPECT_EQ(r.x0, kX);
        EXPECT_EQ(r.x1, kX + 10 * w);
        EXPECT_EQ(r.y0, kY + kLine);
        EXPECT_EQ(r.y1, kY + 2 * kLine);
        EXPECT_EQ(view.highlights[0].fill, 0xFF808080u);
        // A range over two nodes: from "ld" to the end of "next".
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 9, Edr_SelMode_extendStart), 0);
        ASSERT_EQ(Edr_Sel_select(doc, t[1], 0, 4, Edr_SelMode_extend), 0);
        ASSERT_EQ(view.highlights.size(), 1u);
        r = view.highlights[0].bounds;
        EXPECT_EQ(r.x0, kX + 3 * w);
        EXPECT_EQ(r.x1, kX + 9 * w);
        // Another selection replaces the highlight; clearing removes it.
        Edr_Sel_clear(doc);
        EXPECT_TRUE(view.highlights.empty());
        EXPECT_GT(view.removals, 0);
    });
}

TEST_F(SelectView, DrawingABlockOfManyRunsWalksTheViewOnce)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &) {
        // A second paragraph of many one-character runs, laid out on one
        // line of the view.
        constexpr uint32_t kRuns = 300;
        std::vector<std::u16string> texts(kRuns, u"x");
        std::vector<Edr_Node *> nodes;
        para(doc, Edr_Doc_root(doc), texts, &nodes);
        ASSERT_EQ(nodes.size(), size_t(kRuns));
        const size_t before = view.runs.size();
        // Listed backwards: the highlight must not depend on the view's order.
        for (uint32_t i = kRuns; i-- > 0;)
            view.runs.push_back(
                run(nodes[i], Edr_Node_textPayload(nodes[i])->chars, 1, int32_t(i), 4 * kLine));
        view.runsLookedAt = 0;
        ASSERT_EQ(Edr_Sel_select(doc, nodes[5], 0, 0, Edr_SelMode_block), 0);
        // One highlight over the whole line of runs.
        ASSERT_EQ(view.highlights.size(), 1u);
        const Rect r = view.highlights[0].bounds;
        EXPECT_EQ(r.x0, kX);
        EXPECT_EQ(r.x1, kX + int32_t(kRuns) * w);
        EXPECT_EQ(r.y0, kY + 4 * kLine);
        EXPECT_EQ(r.y1, kY + 5 * kLine);
        // The view is walked once for the whole selection, not once a node.
        const long once = long(before + kRuns);
        EXPECT_LE(view.runsLookedAt, 4 * once);

        // The line of the hit holds every run; finding them walks the view
        // once more.
        view.runsLookedAt = 0;
        ASSERT_EQ(Edr_Sel_select(doc, nodes[5], 0, 0, Edr_SelMode_line), 0);
        Edr_Selection *sel = nullptr;
        ASSERT_EQ(Edr_Sel_copy(doc, &sel), 0);
        ASSERT_NE(sel, nullptr);
        EXPECT_EQ(sel->nodes.count, kRuns);
        EXPECT_EQ(sel->nodes.items[0], nodes[0]);
        EXPECT_EQ(sel->nodes.items[kRuns - 1], nodes[kRuns - 1]);
        EXPECT_EQ(sel->endOffset, 1u);
        Edr_Sel_free(doc, sel);
        EXPECT_LE(view.runsLookedAt, 8 * once);

        // Extending to a point in the leading half of the third run: from
        // the line's start to before that run's character.
        view.runsLookedAt = 0;
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, kX + 2 * w + w / 4, kY + 4 * kLine + kLine / 2), 1);
        ASSERT_EQ(Edr_Sel_copy(doc, &sel), 0);
        ASSERT_NE(sel, nullptr);
        EXPECT_EQ(sel->nodes.count, 3u);
        EXPECT_EQ(sel->nodes.items[2], nodes[2]);
        EXPECT_EQ(sel->startOffset, 0u);
        EXPECT_EQ(sel->endOffset, 0u);
        Edr_Sel_free(doc, sel);
        EXPECT_LE(view.runsLookedAt, 8 * once);
        Edr_Sel_clear(doc);
        view.runs.resize(before);
    });
}

TEST_F(SelectView, TheCaretIsABarAFifthOfTheLineWide)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 2, Edr_SelMode_caret), 0);
        ASSERT_EQ(view.highlights.size(), 1u);
        Rect r = view.highlights[0].bounds;
        EXPECT_EQ(r.x0, kX + 2 * w);
        EXPECT_EQ(r.x1, kX + 2 * w + kLine / 5);
        EXPECT_EQ(r.y0, kY);
        EXPECT_EQ(r.y1, kY + kLine);
        EXPECT_EQ(view.highlights[0].border, 0xFF808080u);

        Rect caret{};
        int32_t key[2] = {-1, -1};
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 8, Edr_SelMode_caret), 0);
        ASSERT_EQ(Edr_Sel_caretRect(doc, &caret, key), 0);
        EXPECT_EQ(caret.x0, kX + 2 * w);
        EXPECT_EQ(caret.x1, kX + 2 * w);
        EXPECT_EQ(caret.y0, kY + kLine);
        EXPECT_EQ(caret.y1, kY + 2 * kLine);
        EXPECT_EQ(key[0], 7);
    });
}

// The highlight records take 0xAABBGGRR colours; the settings and the
// brightening read 0xRRGGBBAA. A fill of the style that lets the text through
// must stay see-through on the page, and a settings word keeps its alpha.
TEST(SelectionColour, DefaultsAreTheStylesFillBrightenedWithItsAlpha)
{
    struct Case {
        const char *what;
        uint32_t activeFill, setting;
    } cases[] = {
        {"grey brightened", 0xFF606060, 0x808080FF},
        {"channels clamp at 255, alpha kept", 0x906030F0, 0xFF408090},
        {"the style's see-through aqua", 0x407F7F00, 0x00A9A940},
        {"black stays black", 0x80000000, 0x00000080},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Edr_Sel_defaultColour(k.activeFill), k.setting);
        EXPECT_EQ(Edr_Sel_swapColour(k.setting) >> 24, k.activeFill >> 24);
    }
    EXPECT_EQ(Edr_Sel_swapColour(0xFFFF0060), 0x6000FFFFu);
}

TEST_F(SelectView, HighlightsAreDrawnSeeThrough)
{
    withPage(
        [&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
            ASSERT_EQ(Edr_Sel_select(doc, t[0], 1, 1, Edr_SelMode_char), 0);
            ASSERT_EQ(view.highlights.size(), 1u);
            EXPECT_EQ(view.highlights[0].fill, 0x40A9A900u) << "the style's fill, brightened";
            // The settings' yellow at alpha 0x60.
            ctx()->config = Config_createStore(ctx(), u"test");
            ASSERT_NE(ctx()->config, nullptr);
            Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_SelectionFillColour", 0xFFFF0060,
                           0);
            const int err = Edr_Sel_select(doc, t[0], 2, 2, Edr_SelMode_char);
            Config_freeStore(ctx(), ctx()->config);
            ctx()->config = nullptr;
            ASSERT_EQ(err, 0);
            ASSERT_EQ(view.highlights.size(), 1u);
            EXPECT_EQ(view.highlights[0].fill, 0x6000FFFFu);
        },
        0x407F7F00);
}

TEST_F(SelectView, ExtendingToAPointFindsTheNearestRun)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &t) {
        ASSERT_EQ(Edr_Sel_select(doc, t[0], 0, 0, Edr_SelMode_extendStart), 0);
        // Inside "world", in the leading half of its fourth character.
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, kX + 3 * w + w / 4, kY + kLine + 1), 1);
        EXPECT_EQ(selection(doc), "\"Hello world\" [0,9) caret 9@\"Hello world\"");
        // In the trailing half: behind that character.
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, kX + 3 * w + 3 * w / 4, kY + kLine + 1), 1);
        EXPECT_EQ(selection(doc), "\"Hello world\" [0,10) caret 10@\"Hello world\"");
        // Below and left of everything: the start of the nearest line's first run.
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, 0, kY + 3 * kLine), 1);
        EXPECT_EQ(selection(doc), "\"Hello world\" [0,6) caret 6@\"Hello world\"");
        // Right of the second line: the end of "next line".
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, kX + 40 * w, kY + kLine + 2), 1);
        EXPECT_EQ(selection(doc), "\"Hello world\" \"next line\" [0,9) caret 9@\"next line\"");
        Edr_Sel_clear(doc);
        EXPECT_EQ(Edr_Sel_extendToPoint(doc, 0, 0), 0);
    });
}

// A point selects by the unit under it; only the caret moves behind that
// unit when the point lies in its trailing half. A click on the right half
// of a letter selects that letter, not the next one.
TEST_F(SelectView, APointSelectsTheUnitUnderItAndPutsTheCaretBehindATrailingHalf)
{
    withPage([&](Edr_Doc *doc, std::vector<Edr_Node *> &) {
        const struct {
            const char *what;
            int32_t x, y;
            uint32_t mode;
            const char *want;
        } cases[] = {
            {"leading half of the 'e'", kX + w + w / 4, kY + 1, Edr_SelMode_char,
             "\"Hello world\" [1,2) caret 1@\"Hello world\""},
            {"trailing half of the 'e'", kX + w + 3 * w / 4, kY + 1, Edr_SelMode_char,
             "\"Hello world\" [1,2) caret 2@\"Hello world\""},
            {"trailing half of the last 'l' of \"world\"", kX + 3 * w + 3 * w / 4, kY + kLine + 1,
             Edr_SelMode_char, "\"Hello world\" [9,10) caret 10@\"Hello world\""},
            {"the right edge of \"world\"", kX + 5 * w, kY + kLine + 1, Edr_SelMode_char,
             "\"Hello world\" [10,11) caret 11@\"Hello world\""},
            {"trailing half of the 'w': the word", kX + 3 * w / 4, kY + kLine + 1, Edr_SelMode_word,
             "\"Hello world\" \"next line\" [6,5) caret 7@\"Hello world\""},
            {"a caret behind a trailing half", kX + w + 3 * w / 4, kY + 1, Edr_SelMode_extendStart,
             "\"Hello world\" [2,2) caret 2@\"Hello world\""},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(Edr_Sel_selectAtPoint(doc, 7, 0, c.x, c.y, c.mode), 0);
            EXPECT_EQ(selection(doc), c.want);
        }
    });
}

// A web page's runs are copies of their node's text with each stretch of
// white space (the source's line breaks and tabs) shown as one space: their
// units are found in the node's text all the same, and so is the unit a
// point hits.
TEST_F(SelectView, CopiedRunsWithCollapsedWhiteSpaceMapToTheirNodesText)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        setUpDoc(ctx(), doc);
        std::vector<Edr_Node *> t;
        para(doc, root, {u"Hello\n\tworld of\n\twords"}, &t);
        static const char *const families[] = {"serif"};
        FontList *fonts = nullptr;
        ASSERT_EQ(Font_listCreate(nullptr, families, 1, 0, nullptr, &fonts), 0);
        measure = ObjTextPart{fonts, 12 << 16, 0, nullptr, 0, 0, nullptr, 0, 0};
        static const char16_t first[] = u"Hello world ", second[] = u"of words";
        const LaidOutTextRun a = run(t[0], first, 12, 0, 0), b = run(t[0], second, 8, 0, kLine);
        EXPECT_EQ(Edr_Sel_runStartOffset(doc, &a), 0u);
        EXPECT_EQ(Edr_Sel_runStartOffset(doc, &b), 13u);
        const struct {
            const LaidOutTextRun *run;
            uint32_t offset;
            int where; // 2 at or before the start, 1 inside, 0 at or after the end
        } cases[] = {{&a, 0, 2},  {&a, 7, 1},  {&a, 12, 1}, {&a, 13, 0},
                     {&b, 13, 2}, {&b, 16, 1}, {&b, 21, 1}, {&b, 22, 0}};
        for (const auto &c : cases)
            EXPECT_EQ(Edr_Sel_classifyOffset(doc, c.run, c.offset), c.where) << c.offset;
        // The "w" of "words", the run's unit 3, is the node's unit 17.
        int trailing = 0;
        const int32_t dx = Edr_Sel_measurePrefix(&b, 3) + 1;
        EXPECT_EQ(Edr_Sel_runHitIndex(doc, &b, dx, &trailing), 17u);
        EXPECT_EQ(trailing, 0);
        Font_listRelease(fonts);
    });
}

} // namespace
