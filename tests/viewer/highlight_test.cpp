// Highlight records on page views: a highlight's fill and outline on one
// path, removing those of one kind with the areas they report, restyling
// the temporary ones, and the run visit of a node's text items.
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/pixelbuf.h"
#include "document/edit/selection.h"
#include "document/edr/page.h"
#include "graphics/path.h"
#include "layout/layout.h"
#include "tests/document/events_fixture.h"
#include "viewer/dispman/dispqueue.h"
#include "viewer/select/highlight.h"

namespace {

std::vector<Rect> reported;

// An outline's pen is centred on its path: at the right-angled corners of a
// box its miter points lie half the width out on both axes.
constexpr int32_t penHalf = Highlight_outlineWidth / 2;

int recordArea(EngineContext *, uint32_t, int32_t, const DispmanArea *area, int32_t, uint32_t,
               const intptr_t *)
{
    reported.push_back(area->rect);
    return 0;
}

class HighlightTest : public EdrFixture {
  protected:
    static Path *box(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        Path *p = nullptr;
        EXPECT_EQ(Path_create(&p, 0x10000), 0);
        Rect r{x0, y0, x1, y1};
        EXPECT_EQ(Path_addRect(p, &r), 0);
        return p;
    }
    static PageView viewOf(Edr_Doc *doc)
    {
        PageView v{};
        v.doc = doc;
        v.pageKey[0] = 3;
        v.pageKey[1] = 4;
        return v;
    }
    static void expectRect(const Rect &r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        EXPECT_EQ(r.x0, x0);
        EXPECT_EQ(r.y0, y0);
        EXPECT_EQ(r.x1, x1);
        EXPECT_EQ(r.y1, y1);
    }
};

TEST_F(HighlightTest, FillAndOutlineShareOnePath)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        doc->displayHooks = Edr_DisplayHooks{ctx(), recordArea, nullptr, nullptr};
        reported.clear();
        PageView v = viewOf(doc);
        int32_t out[4] = {-1, -1, -1, -1};
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, nullptr, box(10, 20, 110, 220), out,
                                      Highlight_outlineWidth, 0xFF0000FF, 1, 0x400000FF, 1),
                  0);
        HighlightRecord *fill = v.highlights;
        ASSERT_NE(fill, nullptr);
        HighlightRecord *outline = fill->next;
        ASSERT_NE(outline, nullptr);
        // The outline's box, which the report and the out rectangle give,
        // holds what its pen paints outside the path.
        expectRect(Rect{out[0], out[1], out[2], out[3]}, 10 - penHalf, 20 - penHalf, 110 + penHalf,
                   220 + penHalf);
        EXPECT_EQ(outline->next, nullptr);
        EXPECT_EQ(fill->path, outline->path);
        EXPECT_EQ(fill->flags, uint32_t(Highlight_temporary));
        EXPECT_EQ(outline->flags, uint32_t(Highlight_temporary | Highlight_ownsPath));
        EXPECT_EQ(fill->style[0], 0);
        EXPECT_EQ(fill->style[1], 1);
        const int32_t outlineStyle[7] = {1, 0, 1820, 182000, 9100, 18200, 0};
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(outline->style[i], outlineStyle[i]);
        EXPECT_EQ(fill->colour, 0x400000FFu);
        EXPECT_EQ(outline->colour, 0xFF0000FFu);
        expectRect(fill->bounds, 10, 20, 110, 220);
        expectRect(outline->bounds, 10 - penHalf, 20 - penHalf, 110 + penHalf, 220 + penHalf);
        ASSERT_EQ(reported.size(), 1u);
        expectRect(reported[0], 10 - penHalf, 20 - penHalf, 110 + penHalf, 220 + penHalf);

        // Border width 0: only the fill, which owns the path.
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, nullptr, box(0, 0, 5, 5), nullptr, 0, 1,
                                      1, 2, 0),
                  0);
        HighlightRecord *lone = v.highlights;
        EXPECT_EQ(lone->next, fill);
        EXPECT_EQ(lone->flags, uint32_t(Highlight_ownsPath));
        EXPECT_EQ(lone->style[0], 0);
        EXPECT_EQ(lone->colour, 2u);

        // A border without fill at an origin: only the outline, which owns
        // the path; its bounds moved by the origin are reported and given.
        reported.clear();
        const int32_t origin[2] = {5, -7};
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, origin, box(0, 0, 5, 5), out, 1820, 3,
                                      0, 4, 1),
                  0);
        HighlightRecord *border = v.highlights;
        EXPECT_EQ(border->next, lone);
        EXPECT_EQ(border->style[0], 1);
        EXPECT_EQ(border->colour, 3u);
        EXPECT_EQ(border->flags, uint32_t(Highlight_temporary | Highlight_ownsPath));
        EXPECT_EQ(border->origin[0], 5);
        EXPECT_EQ(border->origin[1], -7);
        expectRect(Rect{out[0], out[1], out[2], out[3]}, 5 - penHalf, -7 - penHalf, 10 + penHalf,
                   -2 + penHalf);
        ASSERT_EQ(reported.size(), 1u);
        expectRect(reported[0], 5 - penHalf, -7 - penHalf, 10 + penHalf, -2 + penHalf);
        // Neither a fill nor a border: nothing is linked or reported.
        reported.clear();
        ASSERT_EQ(
            Select_addHighlight(ctx(), v.pageKey, &v, origin, box(0, 0, 5, 5), out, 0, 3, 0, 4, 1),
            0);
        EXPECT_EQ(v.highlights, border);
        EXPECT_TRUE(reported.empty());
        Select_removeHighlights(&v, 0);
        Select_removeHighlights(&v, 1);
        EXPECT_EQ(v.highlights, nullptr);

        // Out of memory at each of the four allocations: nothing stays
        // linked and the path is freed (the fixture checks the heap).
        for (uint64_t n = 1; n <= 4; n++) {
            Path *p = box(0, 0, 5, 5);
            Mem_failAfter(n);
            EXPECT_EQ(
                Select_addHighlight(ctx(), v.pageKey, &v, nullptr, p, nullptr, 1820, 1, 1, 2, 1), 1)
                << n;
            Mem_failAfter(0);
            EXPECT_EQ(v.highlights, nullptr);
        }
    });
}

// Every pixel an outline paints lies in the area reported when it is added
// and when it is restyled, so that the display redraws the whole border.
TEST_F(HighlightTest, TheReportedAreaHoldsEveryPixelOfTheOutline)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        doc->displayHooks = Edr_DisplayHooks{ctx(), recordArea, nullptr, nullptr};
        constexpr int kSize = 32;
        uint16_t pixels[kSize * kSize] = {};
        Bitmap *bitmap = nullptr;
        ASSERT_EQ(Bitmap_create(nullptr, &bitmap, kSize, kSize, Pixel_format565, 1, pixels, 0), 0);
        // Units are pixels (scale 1 on both); the box is symmetric in y, so
        // memory rows and y-up rows agree.
        Path *path = nullptr;
        ASSERT_EQ(Path_create(&path, 1), 0);
        const Rect r{8, 8, 24, 24};
        ASSERT_EQ(Path_addRect(path, &r), 0);
        PageView v = viewOf(doc);
        reported.clear();
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, nullptr, path, nullptr, 4, 0xFF0000FF,
                                      0, 0, 1),
                  0);
        const HighlightColours colours{0xFF0000FF, 0, 0xFF0000FF, 0};
        Select_restyleHighlights(&v, &colours, 0);
        ASSERT_EQ(reported.size(), 2u);
        const DrawTarget target{bitmap, nullptr, 0, 0};
        ASSERT_EQ(Highlight_draw(ctx(), v.highlights, nullptr, &target), 0);
        int painted = 0;
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                if (pixels[y * kSize + x] == 0)
                    continue;
                painted++;
                for (const Rect &area : reported)
                    EXPECT_TRUE(x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1)
                        << "pixel " << x << "," << y << " outside the reported area";
            }
        EXPECT_GT(painted, 0);
        EXPECT_TRUE(pixels[16 * kSize + 6] != 0) << "the pen reaches two pixels outside the path";
        Select_removeHighlights(&v, 1);
        Bitmap_destroy(bitmap);
    });
}

TEST_F(HighlightTest, RemovingOneKindKeepsTheOthersInOrder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        doc->displayHooks = Edr_DisplayHooks{ctx(), recordArea, nullptr, nullptr};
        PageView v = viewOf(doc);
        // From the head: lasting A, temporary B (fill, outline), lasting C.
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, nullptr, box(0, 0, 10, 10), nullptr, 0,
                                      1, 1, 1, 0),
                  0);
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, nullptr, box(100, 100, 200, 150),
                                      nullptr, 1820, 2, 1, 2, 1),
                  0);
        const int32_t moved[2] = {7, 0}; // C is shown moved
        ASSERT_EQ(Select_addHighlight(ctx(), v.pageKey, &v, moved, box(50, 0, 60, 10), nullptr, 0,
                                      3, 1, 3, 0),
                  0);
        HighlightRecord *c = v.highlights;
        HighlightRecord *a = c->next->next->next;
        reported.clear();
        Select_removeHighlights(&v, 1);
        ASSERT_EQ(v.highlights, c);
        ASSERT_EQ(c->next, a);
        EXPECT_EQ(a->next, nullptr);
        // Each removed record reports its bounds grown by 1820: the fill's
        // are its path's, the outline's hold its pen.
        ASSERT_EQ(reported.size(), 2u);
        expectRect(reported[0], 100 - 1820, 100 - 1820, 200 + 1820, 150 + 1820);
        expectRect(reported[1], 100 - penHalf - 1820, 100 - penHalf - 1820, 200 + penHalf + 1820,
                   150 + penHalf + 1820);
        reported.clear();
        Select_removeHighlights(&v, 0);
        EXPECT_EQ(v.highlights, nullptr);
        ASSERT_EQ(reported.size(), 2u);
        expectRect(reported[0], 57 - 1820, -1820, 67 + 1820, 10 + 1820);
    });
}

TEST_F(HighlightTest, RestyleChoosesColoursByKindAndStyle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        doc->displayHooks = Edr_DisplayHooks{ctx(), recordArea, nullptr, nullptr};
        PageView group = viewOf(doc);
        group.kind = PageView_group;
        PageView leaf = viewOf(doc);
        group.firstChild = &leaf;
        ASSERT_EQ(Select_addHighlight(ctx(), leaf.pageKey, &leaf, nullptr, box(0, 0, 10, 10),
                                      nullptr, 1820, 1, 1, 1, 1),
                  0);
        ASSERT_EQ(Select_addHighlight(ctx(), leaf.pageKey, &leaf, nullptr, box(20, 0, 30, 10),
                                      nullptr, 0, 9, 1, 9, 0),
                  0);
        const HighlightColours colours{0x11, 0x22, 0x33, 0x44};
        uint32_t border = 0, fill = 0;
        Select_pickColours(&border, &fill, &colours, 0);
        EXPECT_EQ(border, 0x11u);
        EXPECT_EQ(fill, 0x22u);
        Select_pickColours(&border, &fill, &colours, 2);
        EXPECT_EQ(border, 0x33u);
        EXPECT_EQ(fill, 0x44u);
        reported.clear();
        Select_restyleHighlights(&group, &colours, 1);
        HighlightRecord *lasting = leaf.highlights;
        EXPECT_EQ(lasting->colour, 9u) << "lasting records keep their colour";
        EXPECT_EQ(lasting->next->colour, 0x44u);       // the temporary fill
        EXPECT_EQ(lasting->next->next->colour, 0x33u); // its outline
        // One report covering the restyled fill and the whole of its
        // outline's pen.
        ASSERT_EQ(reported.size(), 1u);
        expectRect(reported[0], -penHalf, -penHalf, 10 + penHalf, 10 + penHalf);
        // A view of another kind is left alone.
        PageView odd = viewOf(doc);
        odd.kind = 2;
        odd.highlights = leaf.highlights;
        reported.clear();
        Select_restyleHighlights(&odd, &colours, 0);
        EXPECT_TRUE(reported.empty());
        Select_removeHighlights(&leaf, 0);
        Select_removeHighlights(&leaf, 1);
    });
}

TEST_F(HighlightTest, RunsOfANodeAcrossTheViewChain)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static constexpr ObjClass textClass{nullptr, int32_t(sizeof(ObjTextPart)), nullptr,
                                            Obj_itemText};
        Edr_Node *t = makeText(doc, root, u"hello");
        ObjHeader *items[2];
        for (int i = 0; i < 2; i++) {
            items[i] = Obj_create(&textClass, 0);
            items[i]->node = t;
            Rect r{0, i * 20, 50, i * 20 + 12};
            Obj_setBox(items[i], &r);
            auto *part = static_cast<ObjTextPart *>(Obj_part(items[i]));
            part->chars = Edr_Node_textPayload(t)->chars;
            part->start = uint32_t(i * 2);
            part->count = 2;
        }
        PageView second = viewOf(doc);
        second.items = items[1];
        second.origin[1] = 100;
        PageView first = viewOf(doc);
        first.items = items[0];
        first.next = &second;
        std::vector<std::pair<int32_t, char16_t>> seen;
        auto visit = [](LaidOutTextRun *run, void *context) {
            static_cast<std::vector<std::pair<int32_t, char16_t>> *>(context)->push_back(
                {run->corners[1] + run->translation[1], run->text[0]});
            return 0;
        };
        // One view: its runs, and the word says whether it shows the node.
        int32_t found = -1;
        ASSERT_EQ(Select_visitViewNodes(&first, t, visit, &seen, &found, 0), 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(found, 1);
        ASSERT_EQ(Select_visitViewNodes(&first, root, visit, &seen, &found, 0), 0);
        EXPECT_EQ(found, 0) << "a node the view does not show";
        ASSERT_EQ(seen.size(), 1u);
        // A group view shows what its children show.
        PageView group = viewOf(doc);
        group.kind = PageView_group;
        group.firstChild = &second;
        ASSERT_EQ(Select_visitViewNodes(&group, t, visit, &seen, &found, 0), 0);
        EXPECT_EQ(found, 1);
        ASSERT_EQ(seen.size(), 2u);
        seen.pop_back();
        ASSERT_EQ(Select_visitViewNodes(&first, t, visit, &seen, nullptr, 1), 0);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].first, 120);
        EXPECT_EQ(seen[2].second, u'l');
        Edr_Page_freeObjects(items[0]);
        Edr_Page_freeObjects(items[1]);
        Edr_Node_release(doc, t);
    });
}

// Runs that are copies of their node's text (a web page's, with white space
// collapsed) are found in the node's text one after the other: a second run
// whose text also occurs before it starts where the first one ended, and a
// run handed out before one that precedes it in the text is still found.
TEST_F(HighlightTest, CopiedRunsAreFoundInTheirNodesTextInOrder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static constexpr ObjClass textClass{nullptr, int32_t(sizeof(ObjTextPart)), nullptr,
                                            Obj_itemText};
        struct Case {
            const char16_t *node;
            const char16_t *runs[3];
            uint32_t starts[3];
        } cases[] = {
            {u"echo\n\techo echo", {u"ECHO ", u"echo ", u"echo"}, {0, 6, 11}},
            {u"ab ab", {u"ab ", u"ab", nullptr}, {0, 3}},
            {u"alpha bravo", {u"bravo", u"alpha ", nullptr}, {6, 0}},
        };
        for (const Case &c : cases) {
            Edr_Node *t = makeText(doc, root, c.node);
            ObjHeader *head = nullptr, *last = nullptr;
            int n = 0;
            for (; n < 3 && c.runs[n]; n++) {
                ObjHeader *o = Obj_create(&textClass, 0);
                ASSERT_NE(o, nullptr);
                o->node = t;
                Rect r{0, n * 20, 50, n * 20 + 12};
                Obj_setBox(o, &r);
                auto *part = static_cast<ObjTextPart *>(Obj_part(o));
                part->chars = c.runs[n];
                part->count = uint32_t(std::char_traits<char16_t>::length(c.runs[n]));
                if (last)
                    Obj_setNext(last, o);
                else
                    head = o;
                last = o;
            }
            PageView view = viewOf(doc);
            view.items = head;
            struct Seen {
                Edr_Doc *doc;
                std::vector<uint32_t> starts;
            } seen{doc, {}};
            auto visit = [](LaidOutTextRun *run, void *context) {
                auto *s = static_cast<Seen *>(context);
                s->starts.push_back(Edr_Sel_runStartOffset(s->doc, run));
                return 0;
            };
            ASSERT_EQ(Select_visitViewNodes(&view, t, visit, &seen, nullptr, 1), 0);
            EXPECT_EQ(seen.starts, std::vector<uint32_t>(c.starts, c.starts + n));
            Edr_Page_freeObjects(head);
            Edr_Node_release(doc, t);
        }
    });
}

} // namespace
