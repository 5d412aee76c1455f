// The focus calls of a document's view on synthetic page views: giving,
// asking for and clearing the focus with the node events each sends,
// stepping and activating it, the pointer notifications, the item under a
// point, the walks over page views, the change reports and the focus
// reference given back at tear-down.
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "document/edr/page.h"
#include "tests/document/events_fixture.h"
#include "viewer/display/displayitem.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/dispqueue.h"
#include "viewer/focuscalls.h"
#include "viewer/focusnav.h"
#include "viewer/select/focus.h"
#include "viewer/select/highlight.h"
#include "core/result.h"
#include "viewer/pageview/docview.h"

namespace {

// What reached the application's processor as kind-2 messages.
struct Notice {
    int32_t type;
    void *subject;
    void *object;
    intptr_t x, y;
};

void listenNotices(EngineContext *, EventProcMsg *msg, void *context, int *)
{
    auto *seen = static_cast<std::vector<Notice> *>(context);
    if (msg->kind != 2)
        return;
    auto *m = static_cast<EventProcKind2Msg *>(msg->payload);
    seen->push_back({m->type, m->subject, m->object, reinterpret_cast<intptr_t>(m->detail[0]),
                     reinterpret_cast<intptr_t>(m->detail[1])});
}

// The display hooks' calls, and whether the document's hook lock was free
// in each (the thumbnail hook a hook may tell takes it).
bool hookLockHeld = false;
struct HookCall {
    int kind; // 0 area, 1 object
    uint32_t subCode;
    int32_t mode;
    DispmanArea area;
    int32_t thumbnails;
    uint32_t interrupt;
    intptr_t progress[4];
};
std::vector<HookCall> hookCalls;

int areaHook(EngineContext *, uint32_t subCode, int32_t mode, const DispmanArea *area,
             int32_t thumbnails, uint32_t interrupt, const intptr_t *progress)
{
    hookLockHeld |= area->document->hookLock.owner != nullptr;
    HookCall c{0, subCode, mode, *area, thumbnails, interrupt, {}};
    for (int i = 0; i < 4; i++)
        c.progress[i] = progress ? progress[i] : -1;
    hookCalls.push_back(c);
    return 0;
}

int objectHook(EngineContext *, const DispmanArea *area, int32_t mode, const intptr_t *progress)
{
    hookLockHeld |= area->document->hookLock.owner != nullptr;
    HookCall c{1, 0, mode, *area, 0, 0, {}};
    c.progress[0] = progress ? 1 : 0;
    hookCalls.push_back(c);
    return 0;
}

class FocusCallsTest : public EdrFixture {
  protected:
    // Every item the fixture builds is created from this one class, which is the plain item kind.
    static constexpr ObjClass plainClass{nullptr, int32_t(4 * sizeof(intptr_t)), nullptr,
                                         Obj_itemPlain};

    // Creates one object for node with the box (x0, y0)-(x1, y1) and chains next after it. Nesting
    // calls therefore gives reading order: item(a, ..., item(b, ...)) yields a then b. The chain
    // is freed through the page it is published on, or by hand where it is never published.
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
    // Publishes page key 5 with items as its content and hangs the view on
    // its entry.
    static void showView(Edr_Doc *doc, PageView *view, ObjHeader *items)
    {
        // The record is zero-filled, so every field the test does not set reads as zero when the
        // layout is published.
        auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        rec->doc = doc;
        rec->objects = items;
        // The page is published under key 5 and then looked up by index 0, because it is the only
        // page the document holds at this point. ASSERT failures here return only from this
        // helper, not from the test.
        ASSERT_EQ(Edr_Page_publishLayout(doc, 5, 0, 0, rec, 0, 0), 0);
        Edr_PageEntry *e = nullptr;
        // The entry comes back with a reference that must be given back, which happens once the
        // view has been swapped in.
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        // The page's own view gives way to the test's.
        Select_freeViews(e->views);
        // The view is the test's own PageView, usually on the stack, so hideView must detach it
        // before that object goes out of scope.
        e->views = view;
        Edr_Page_release(e, 0);
    }
    // Removes both highlight sets (0 and 1) from the test's view and detaches it without freeing
    // it, because the view belongs to the caller.
    static void hideView(Edr_Doc *doc)
    {
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        Select_removeHighlights(e->views, 0);
        Select_removeHighlights(e->views, 1);
        e->views = nullptr;
        Edr_Page_release(e, 0);
    }
    // The page list's view pointer is read as the document's highlight style; the tests look at
    // its focus node, fill colour, lock and focus rectangle through it.
    static HighlightStyle *styleOf(Edr_Doc *doc)
    {
        return static_cast<HighlightStyle *>(doc->pageList->view);
    }
    // Three rounds of draining both queues let messages that are posted while other messages are
    // being handled also arrive before the checks run.
    void settle(Edr_Doc *doc)
    {
        for (int i = 0; i < 3; i++) {
            AppMsg_drain(doc->events);
            AppMsg_drain(ctx()->eventProc);
        }
    }
    // A kind-5 group with a URL; the tests use these nodes as the focusable links, while kind-6
    // and kind-1 groups serve as objects that are not links.
    static Edr_Node *link(Edr_Doc *doc, Edr_Node *root)
    {
        Edr_Node *l = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, l, u"http://a.example/");
        return l;
    }
    // Drops the reference View_focusedNode hands back, so callers only compare pointers. The
    // pointer stays meaningful because the test still holds its own reference to each node.
    // Returns null when nothing is focused.
    static Edr_Node *focused(Edr_Doc *doc)
    {
        Edr_Node *node = nullptr;
        ObjHeader *part = nullptr;
        int32_t kind = 0;
        EXPECT_EQ(View_focusedNode(doc, &node, &part, &kind), 0);
        if (node)
            Edr_Node_release(doc, node);
        return node;
    }
};

TEST_F(FocusCallsTest, GiveAskAndClearTheFocus)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EventSpy spy;
        spy.attach(ctx(), doc);
        Edr_Node *a = link(doc, root);
        Edr_Node *b = link(doc, root);
        Edr_Node *plain = makeGroup(doc, root, Edr_Insert_lastChild, 6);
        Edr_Node *unshown = link(doc, root);
        // origin[0] of 1000 moves every item 1000 to the right on screen. For example, a's box (0,
        // 0)-(100, 50) is reported as (1000, 0)-(1100, 50).
        PageView view{};
        view.doc = doc;
        view.origin[0] = 1000;
        // The chain is a, b, plain; unshown has no item in any view, so no view shows it.
        view.items =
            item(a, 0, 0, 100, 50, item(b, 0, 100, 100, 150, item(plain, 0, 200, 100, 250)));
        showView(doc, &view, view.items);
        // This is the baseline count before anything is focused. It should rise by one while a is
        // focused and return here once the focus is cleared; b is made the same way, so the same
        // baseline is used for b.
        const uint32_t refA = Edr_Node_refCount(a);

        // Nothing focused: clearing sends nothing, asking gives nothing.
        ASSERT_EQ(View_clearFocus(doc), 0);
        settle(doc);
        EXPECT_EQ(spy.joined(), "");
        EXPECT_EQ(focused(doc), nullptr);
        // Each out value starts at 9 so the checks can tell that the call really wrote entry -1
        // and the null node and document.
        int32_t entry = 9, rect[4] = {9, 9, 9, 9}, kind = 9;
        Edr_Doc *nodeDoc = nullptr;
        Edr_Node *node = nullptr;
        ObjHeader *part = nullptr;
        ASSERT_EQ(View_focusInfo(doc, &entry, rect, &nodeDoc, &node, &part, &kind), 0);
        EXPECT_EQ(entry, -1);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(nodeDoc, nullptr);

        // Giving: the mouse-over and focus events, the node held once.
        ASSERT_EQ(View_giveFocus(doc, a, 0, 0), 0);
        settle(doc);
        // The spy's joined string lists, in order, the events it saw since it was last cleared.
        EXPECT_EQ(spy.joined(), "2:16 4:8");
        EXPECT_EQ(focused(doc), a);
        EXPECT_EQ(Edr_Node_refCount(a), refA + 1);
        ASSERT_EQ(View_focusInfo(doc, &entry, rect, &nodeDoc, &node, &part, &kind), 0);
        EXPECT_EQ(entry, 0);
        EXPECT_EQ(node, a);
        EXPECT_EQ(nodeDoc, doc);
        EXPECT_EQ(kind, 0);
        const int32_t shown[4] = {1000, 0, 1100, 50};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(rect[i], shown[i]) << "the reported area inset by 1820";
        // View_focusInfo hands back references to both the node and its document, and the test
        // gives both back here.
        Edr_Node_release(doc, node);
        Edr_Doc_release(nodeDoc);

        // The same focus again is nothing unless forced; a new kind is a
        // change.
        spy.seen.clear();
        ASSERT_EQ(View_giveFocus(doc, a, 0, 0), 0);
        settle(doc);
        EXPECT_EQ(spy.joined(), "");
        // The first call passes 1 in the third argument (a new kind) and the second passes 1 in
        // the fourth (forced). Each one sends the same pair of events again, yet the focus still
        // holds only one reference to a.
        ASSERT_EQ(View_giveFocus(doc, a, 1, 0), 0);
        ASSERT_EQ(View_giveFocus(doc, a, 0, 1), 0);
        settle(doc);
        EXPECT_EQ(spy.joined(), "2:16 4:8 2:16 4:8");
        EXPECT_EQ(Edr_Node_refCount(a), refA + 1) << "one reference however often given";
        // After these gives, the view's first highlight is drawn in the style's active fill.
        EXPECT_EQ(view.highlights->colour, styleOf(doc)->activeFill);

        // A node that cannot take the focus, and one no view shows.
        spy.seen.clear();
        // The non-link returns 0 but sends no events; the unshown link fails with Select_notShown.
        // After both, nothing is focused.
        ASSERT_EQ(View_giveFocus(doc, plain, 1, 0), 0);
        EXPECT_EQ(View_giveFocus(doc, unshown, 1, 0), Select_notShown);
        settle(doc);
        EXPECT_EQ(spy.joined(), "");
        EXPECT_EQ(focused(doc), nullptr) << "the failed focus let the old one go";

        // Clearing: mouse-out, blur and the focus-change notice.
        ASSERT_EQ(View_giveFocus(doc, b, 0, 0), 0);
        settle(doc);
        spy.seen.clear();
        ASSERT_EQ(View_clearFocus(doc), 0);
        settle(doc);
        EXPECT_EQ(spy.joined(), "2:19 4:9 3:29");
        EXPECT_EQ(focused(doc), nullptr);
        // Clearing gives back the focus reference and removes the view's highlights, so both nodes
        // return to the baseline count.
        EXPECT_EQ(Edr_Node_refCount(a), refA);
        EXPECT_EQ(Edr_Node_refCount(b), refA);
        EXPECT_EQ(view.highlights, nullptr);

        // The highlight rectangle of a node leaves the focus alone.
        ASSERT_EQ(View_highlightRect(doc, b, rect), 0);
        EXPECT_EQ(rect[1], 100 - 1820);
        EXPECT_EQ(rect[3], 150 + 1820);
        EXPECT_EQ(View_highlightRect(doc, unshown, rect), Select_notShown);
        EXPECT_EQ(focused(doc), nullptr);

        // Setting the focus through the selection code: mode 2 tells of a
        // moved focus once.
        spy.seen.clear();
        // Two mode-2 calls on a, then a mode-0 call on b, together produce exactly one event, and
        // the focus ends on b.
        ASSERT_EQ(View_setFocusNode(doc, a, 2, 0), 0);
        ASSERT_EQ(View_setFocusNode(doc, a, 2, 0), 0);
        ASSERT_EQ(View_setFocusNode(doc, b, 0, 0), 0);
        settle(doc);
        EXPECT_EQ(spy.joined(), "3:28");
        EXPECT_EQ(focused(doc), b);
        ASSERT_EQ(View_clearFocus(doc), 0);
        settle(doc);

        // The view is detached before it goes out of scope, and then the creator's reference to
        // each of the four nodes is given back.
        hideView(doc);
        for (Edr_Node *n : {a, b, plain, unshown})
            Edr_Node_release(doc, n);
    });
}

TEST_F(FocusCallsTest, StepTheFocusThroughTheCallback)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *links[3];
        for (Edr_Node *&l : links)
            l = link(doc, root);
        // Three links in a row.
        ObjHeader *items = item(links[0], 0, 0, 10, 10,
                                item(links[1], 40, 0, 50, 10, item(links[2], 80, 0, 90, 10)));
        PageView view{};
        view.doc = doc;
        view.items = items;
        showView(doc, &view, items);

        // Records every offer the step makes and decides how the callback answers it.
        struct Offers {
            std::vector<Edr_Node *> nodes;
            std::vector<int32_t> x0;
            std::vector<uint32_t> directions;
            int answerAt; // the index of the offer to accept; others are skipped
            int other;    // when non-zero, answered to the first offer instead
        };
        // Records the offered node, its left edge and the direction. It returns other when that is
        // set; otherwise it accepts the offer whose index equals answerAt and skips every other
        // offer.
        auto offer = [](Edr_Doc *, Edr_Node *node, const int32_t rect[4], uint32_t direction,
                        void *argument) -> int {
            Offers *o = static_cast<Offers *>(argument);
            o->nodes.push_back(node);
            o->x0.push_back(rect[0]);
            o->directions.push_back(direction);
            if (o->other)
                return o->other;
            // An answerAt of -1 never matches an index, so every offer is skipped.
            return int(o->nodes.size()) - 1 == o->answerAt ? ViewStep_accept : ViewStep_skip;
        };

        // The first candidate with nothing focused: the first focusable
        // object, with references for the caller.
        {
            Edr_Node *n = nullptr;
            Edr_Doc *d = nullptr;
            uint32_t serial = 0;
            const Rect none{};
            // The candidate is fetched under the document's read lock. It comes back with
            // references to both the node and its document, which is why the link's count reads 2:
            // the creator's and the caller's.
            Edr_Doc_readLock(doc);
            ASSERT_EQ(View_nextFocusable(doc, 0, 1, &n, &d, &serial, &none), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(n, links[0]);
            EXPECT_EQ(d, doc);
            EXPECT_EQ(Edr_Node_refCount(links[0]), 2u);
            Edr_Node_release(doc, n);
            Edr_Doc_release(d);
        }

        // Every candidate skipped: the step ends, nothing is focused.
        Offers skipAll{{}, {}, {}, -1, 0};
        // With nothing focused and direction 0, all three links are offered in reading order and
        // each one is skipped.
        ASSERT_EQ(View_stepFocus(doc, 0, offer, &skipAll), 0);
        ASSERT_EQ(skipAll.nodes.size(), 3u);
        EXPECT_EQ(skipAll.nodes[0], links[0]) << "nothing focused: the first focusable first";
        EXPECT_EQ(skipAll.nodes[2], links[2]);
        EXPECT_EQ(skipAll.x0[1], 40) << "the rectangle without the highlight's margin";
        // After a skip the search goes on in reading order (low byte 1);
        // the orientation flags stay.
        EXPECT_EQ(skipAll.directions, (std::vector<uint32_t>{0, 1, 1}));
        EXPECT_EQ(focused(doc), nullptr);

        // The second offer accepted.
        Offers second{{}, {}, {}, 1, 0};
        // The callback accepts the second offer, so the focus moves to links[1].
        ASSERT_EQ(View_stepFocus(doc, 0, offer, &second), 0);
        EXPECT_EQ(focused(doc), links[1]);
        // From the focus rightwards, skipping everything: the focus stays.
        Offers skip{{}, {}, {}, -1, 0};
        // Stepping from links[1] offers only links[2]. Skipping it leaves the focus where it was.
        ASSERT_EQ(View_stepFocus(doc, 0, offer, &skip), 0);
        ASSERT_EQ(skip.nodes.size(), 1u);
        EXPECT_EQ(skip.nodes[0], links[2]);
        EXPECT_EQ(focused(doc), links[1]);
        // Any other answer ends the step with it.
        Offers stop{{}, {}, {}, -1, 7};
        // Direction 0x800 offers links[0] first, the left neighbour of links[1]. The callback's
        // answer of 7 becomes the step's result, and the focus does not move.
        EXPECT_EQ(View_stepFocus(doc, 0x800, offer, &stop), 7);
        ASSERT_EQ(stop.nodes.size(), 1u);
        EXPECT_EQ(stop.nodes[0], links[0]) << "leftwards";
        EXPECT_EQ(focused(doc), links[1]);
        // Without a callback the first candidate is taken.
        ASSERT_EQ(View_stepFocus(doc, 0, nullptr, nullptr), 0);
        EXPECT_EQ(focused(doc), links[2]);

        // Activation: the focused link.
        Edr_Node *target = nullptr;
        int32_t what = -1;
        // The focused link is reported as a link activation, and its node is handed back with a
        // reference that the test then gives back.
        ASSERT_EQ(View_activateFocus(doc, &target, &what), 0);
        EXPECT_EQ(what, int32_t(ViewActivate_link));
        EXPECT_EQ(target, links[2]);
        Edr_Node_release(doc, target);
        ASSERT_EQ(View_clearFocus(doc), 0);
        settle(doc);
        // Once the focus is cleared, activation reports none and a null target.
        ASSERT_EQ(View_activateFocus(doc, &target, &what), 0);
        EXPECT_EQ(what, int32_t(ViewActivate_none));
        EXPECT_EQ(target, nullptr);

        // Each count is back to 1, which shows that the cleared focus and every offered candidate
        // gave its reference back.
        for (Edr_Node *l : links)
            EXPECT_EQ(Edr_Node_refCount(l), 1u) << "every candidate's reference came back";
        hideView(doc);
        for (Edr_Node *l : links)
            Edr_Node_release(doc, l);
    });
}

// The select action on the focus: a focused link is clicked as by the
// user, so that its document opens it once; with nothing focused nothing
// is sent. A link holds no text field.
TEST_F(FocusCallsTest, SelectingTheFocusedLinkOpensIt)
{
    // The recorder is declared outside the document's lifetime and must be detached before withDoc
    // ends.
    AppRecorder app;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        app.attach(ctx());
        EventSpy spy;
        spy.attach(ctx(), doc);
        // The relative link next.html is resolved against this document URL; the opened URL
        // replaces only the last path segment.
        setDocUrl(doc, u"http://a.example/dir/page.html");
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, a, u"next.html");
        PageView view{};
        view.doc = doc;
        view.items = item(a, 0, 0, 100, 50);
        showView(doc, &view, view.items);

        int32_t what = -1;
        // With nothing focused, the select action reports none, sends no events and opens nothing.
        ASSERT_EQ(View_selectFocus(doc, &what), 0);
        settle(doc);
        EXPECT_EQ(what, int32_t(ViewActivate_none));
        EXPECT_EQ(spy.joined(), "");
        EXPECT_TRUE(app.opens.empty());

        ASSERT_EQ(View_giveFocus(doc, a, 0, 0), 0);
        settle(doc);
        spy.seen.clear();
        // The count is taken while the focus holds its reference, so the check below shows that
        // selecting keeps no extra reference to the target.
        const uint32_t refs = Edr_Node_refCount(a);
        ASSERT_EQ(View_selectFocus(doc, &what), 0);
        settle(doc);
        EXPECT_EQ(what, int32_t(ViewActivate_link));
        EXPECT_EQ(spy.joined(), "2:20");
        ASSERT_EQ(app.opens.size(), 1u);
        EXPECT_EQ(app.opens[0].url, "http://a.example/dir/next.html");
        EXPECT_EQ(Edr_Node_refCount(a), refs) << "the target's reference came back";
        EXPECT_EQ(View_textFieldOf(doc, a), nullptr);

        ASSERT_EQ(View_clearFocus(doc), 0);
        settle(doc);
        app.detach(ctx());
        hideView(doc);
    });
}

TEST_F(FocusCallsTest, PointerEventsBecomeFocusNotifications)
{
    // The list lives outside withDoc, so the listener's context remains valid for as long as the
    // listener is registered.
    std::vector<Notice> seen;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 2, listenNotices, &seen), 0);
        Edr_Node *a = link(doc, root);
        // Each case gives a pointer code, the notice types it should produce in order, and whether
        // those notices carry the point instead of the node.
        const struct {
            int32_t code;
            std::vector<int32_t> types;
            bool point;
        } cases[] = {
            {16, {12, 13}, false}, {17, {14}, false}, {32, {15}, true},
            {33, {18}, true},      {5, {}, false},
        };
        // Code 16 produces two notices, codes 17, 32 and 33 produce one each, and code 5 produces
        // none.
        for (const auto &c : cases) {
            seen.clear();
            // The point (70, -3) uses a negative y so the checks show that the sign survives the
            // trip through the notice's detail slots.
            ViewPointerEvent ev{c.code, a, 70, -3};
            ASSERT_EQ(View_notifyPointer(doc, &ev), 0);
            // Only the processor's queue is drained, because that is where the notices are
            // delivered.
            AppMsg_drain(ctx()->eventProc);
            ASSERT_EQ(seen.size(), c.types.size()) << c.code;
            for (size_t i = 0; i < seen.size(); i++) {
                EXPECT_EQ(seen[i].type, c.types[i]);
                EXPECT_EQ(seen[i].subject, doc);
                // Point notices carry a null object and the coordinates; node notices carry the
                // node and zeros in both coordinates.
                EXPECT_EQ(seen[i].object, c.point ? nullptr : a);
                EXPECT_EQ(seen[i].x, c.point ? 70 : 0);
                EXPECT_EQ(seen[i].y, c.point ? -3 : 0);
            }
        }
        // A count of 1 shows that no notification kept a reference to the node.
        EXPECT_EQ(Edr_Node_refCount(a), 1u);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 2, listenNotices, &seen), 0);
        Edr_Node_release(doc, a);
    });
}

TEST_F(FocusCallsTest, ItemUnderAPoint)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = link(doc, root);
        // low covers (0, 0)-(100, 100), top covers (50, 50)-(150, 150), and hidden lies inside
        // both but is flagged hidden.
        ObjHeader *low = item(a, 0, 0, 100, 100);
        ObjHeader *top = item(a, 50, 50, 150, 150);
        ObjHeader *hidden = item(a, 60, 60, 70, 70);
        hidden->flags |= Obj_hidden;
        // The chain is low, then top, then hidden. Where boxes overlap, the later visible item is
        // the one returned: (60, 60) lies in both low and top and gives top. (65, 65) lies inside
        // hidden's box but gives top, so hidden is passed over. The box's far edge is outside, so
        // 149 hits top while 150 misses.
        Obj_setNext(low, top);
        Obj_setNext(top, hidden);
        const struct {
            int32_t x, y;
            ObjHeader *want;
        } cases[] = {{10, 10, low},   {60, 60, top},       {65, 65, top},
                     {149, 149, top}, {150, 150, nullptr}, {-1, 0, nullptr}};
        for (const auto &c : cases) {
            // The out value starts at a non-null value so the check shows that a miss writes null.
            ObjHeader *out = reinterpret_cast<ObjHeader *>(1);
            ASSERT_EQ(View_itemAtPoint(low, 0, 0, c.x, c.y, nullptr, &out), 0);
            EXPECT_EQ(out, c.want) << c.x << "," << c.y;
        }
        // Through a page entry's view, moved by its origin.
        PageView view{};
        view.doc = doc;
        view.origin[0] = 1000;
        view.items = low;
        showView(doc, &view, low);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        ObjHeader *out = nullptr;
        // 1010 minus the view's origin of 1000 is 10, which falls in low. The point 10 maps to
        // -990, which misses every item.
        ASSERT_EQ(View_pageItemAtPoint(e, 1010, 10, nullptr, &out), 0);
        EXPECT_EQ(out, low);
        ASSERT_EQ(View_pageItemAtPoint(e, 10, 10, nullptr, &out), 0);
        EXPECT_EQ(out, nullptr);
        // The entry is given back before hideView, which looks the page up again on its own.
        Edr_Page_release(e, 0);
        hideView(doc);
        Edr_Node_release(doc, a);
    });
}

TEST_F(FocusCallsTest, TheFocusableObjectAtAPointWithItsPlaceAndRectangle)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *first = link(doc, root);
        Edr_Node *second = link(doc, root);
        Edr_Node *plain = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        PageView view{};
        view.doc = doc;
        view.origin[0] = 100;
        view.items =
            item(first, 0, 0, 50, 20, item(second, 0, 30, 50, 50, item(plain, 0, 60, 50, 80)));
        showView(doc, &view, view.items);
        // With origin 100, (110, 10) maps to (10, 10) in first and gives index 0; (140, 45) maps
        // to (40, 45) in second and gives index 1. (110, 70) lands on the non-link and gives -1.
        // (10, 10) maps to x -90, which is left of every item. (110, 25) falls in the gap between
        // the boxes.
        const struct {
            int32_t x, y;
            int32_t index;
        } cases[] = {{110, 10, 0}, {140, 45, 1}, {110, 70, -1}, {10, 10, -1}, {110, 25, -1}};
        for (const auto &c : cases) {
            const Point at{c.x, c.y};
            int32_t rect[4] = {9, 9, 9, 9};
            int32_t index = 7;
            ASSERT_EQ(View_focusHitTest(doc, &at, rect, &index), 0) << c.x << "," << c.y;
            EXPECT_EQ(index, c.index) << c.x << "," << c.y;
            if (c.index < 0) {
                // On a miss, every slot of the rectangle is set to zero.
                EXPECT_EQ(rect[0] | rect[1] | rect[2] | rect[3], 0) << c.x << "," << c.y;
            } else {
                // The highlight rectangle holds the point.
                EXPECT_LE(rect[0], c.x);
                EXPECT_GE(rect[2], c.x);
                EXPECT_LE(rect[1], c.y);
                EXPECT_GE(rect[3], c.y);
            }
        }
        const Point at{110, 10};
        int32_t rect[4], index = 0;
        // A null point or a null document fails with Res_missingArgument, and index ends at -1
        // after these calls.
        EXPECT_EQ(View_focusHitTest(doc, nullptr, rect, &index), Res_missingArgument);
        EXPECT_EQ(View_focusHitTest(nullptr, &at, rect, &index), Res_missingArgument);
        EXPECT_EQ(index, -1);
        hideView(doc);
        Edr_Node_release(doc, first);
        Edr_Node_release(doc, second);
        Edr_Node_release(doc, plain);
    });
}

TEST_F(FocusCallsTest, TheHitTestLooksAtEveryPageAndTheLastPageOverThePointWins)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *first = link(doc, root);
        Edr_Node *second = link(doc, root);
        Edr_Node *third = link(doc, root);
        // Pages 1 to 5, in order; page 2 holds the first link, page 4 the
        // second over the same place, page 5 the third further right.
        PageView views[5]{};
        // Pages 1 and 3 hold only nodeless items at (500, 500)-(600, 600), so (550, 550) gives -1.
        // At (10, 10) both the first and second links match, and the later page's link wins with
        // index 1. (70, 10) falls only in the third link, giving index 2. (100, 100) lies under no
        // item.
        ObjHeader *items[5] = {item(nullptr, 500, 500, 600, 600), item(first, 0, 0, 50, 50),
                               item(nullptr, 500, 500, 600, 600), item(second, 0, 0, 50, 50),
                               item(third, 60, 0, 90, 50)};
        for (int32_t k = 0; k < 5; k++) {
            views[k].doc = doc;
            views[k].items = items[k];
            auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            rec->doc = doc;
            rec->objects = items[k];
            // Pages are published under keys 1 to 5 and then found by key rather than by index.
            ASSERT_EQ(Edr_Page_publishLayout(doc, k + 1, 0, 0, rec, 0, 0), 0);
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_find(&e, doc, k + 1, 0, 0), 0);
            Select_freeViews(e->views);
            e->views = &views[k];
            Edr_Page_release(e, 0);
        }
        const struct {
            int32_t x, y;
            int32_t index;
        } cases[] = {{10, 10, 1}, {70, 10, 2}, {550, 550, -1}, {100, 100, -1}};
        for (const auto &c : cases) {
            const Point at{c.x, c.y};
            int32_t rect[4];
            int32_t index = 7;
            ASSERT_EQ(View_focusHitTest(doc, &at, rect, &index), 0) << c.x << "," << c.y;
            EXPECT_EQ(index, c.index) << c.x << "," << c.y;
        }
        // Every page's view is detached before the array of views goes out of scope.
        for (int32_t k = 0; k < 5; k++) {
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_find(&e, doc, k + 1, 0, 0), 0);
            Select_removeHighlights(e->views, 0);
            Select_removeHighlights(e->views, 1);
            e->views = nullptr;
            Edr_Page_release(e, 0);
        }
        Edr_Node_release(doc, first);
        Edr_Node_release(doc, second);
        Edr_Node_release(doc, third);
    });
}

TEST_F(FocusCallsTest, ADrawnShapeIsHitWhereItsOutlineCoversThePointNotItsWholeBox)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *under = link(doc, root);
        Edr_Node *shape = link(doc, root);
        // A right triangle over a plain item: legs of 4 inches along the
        // axes, so its box's far corner lies off it.
        ObjHeader *low = item(under, 0, 0, 0x40000, 0x40000);
        // The long side runs from (0x40000, 0) to (0, 0x40000), so a point lies inside the
        // triangle when x + y is less than 0x40000.
        const Point corners[3] = {{0, 0}, {0x40000, 0}, {0, 0x40000}};
        DisplayItem *triangle = nullptr;
        ASSERT_EQ(DisplayItem_newPolygon(ctx(), nullptr, &triangle, corners, 3, 0xFF0000FFu,
                                         DisplayItem_optOwns),
                  0);
        // Giving the triangle a node makes it count as shape's item.
        triangle->node = shape;
        // The triangle follows low in the chain, so where the two overlap the triangle is tried as
        // the upper item.
        Obj_setNext(low, triangle);
        // At 106 pixels an inch, and at twice that zoom.
        const ViewItemProbe actual{ctx(), {0x10000, 0, 0, 0x10000, 0, 0}, 106};
        const ViewItemProbe zoomed{ctx(), {0x20000, 0, 0, 0x20000, 0, 0}, 106};
        const struct {
            const char *what;
            int32_t x, y;
            const ViewItemProbe *probe;
            ObjHeader *want;
        } cases[] = {
            {"inside the triangle", 0x8000, 0x8000, &actual, triangle},
            {"beyond its long side", 0x30000, 0x30000, &actual, low},
            {"just inside its long side", 0x1F000, 0x1F000, &actual, triangle},
            {"just beyond its long side, zoomed", 0x21000, 0x21000, &zoomed, low},
            {"beyond its long side, by boxes only", 0x30000, 0x30000, nullptr, triangle},
            {"outside both boxes", 0x50000, 0x8000, &actual, nullptr},
        };
        for (const auto &c : cases) {
            ObjHeader *out = reinterpret_cast<ObjHeader *>(1);
            ASSERT_EQ(View_itemAtPoint(low, 0, 0, c.x, c.y, c.probe, &out), 0);
            EXPECT_EQ(out, c.want) << c.what;
        }
        // Moved by a list origin, the shape is asked at the moved point.
        ObjHeader *out = nullptr;
        // With a list origin of 0x100000 in x, 0x108000 maps to 0x8000, inside the triangle;
        // 0x130000 maps to 0x30000, where x + y of 0x60000 lies beyond the long side.
        ASSERT_EQ(View_itemAtPoint(low, 0x100000, 0, 0x108000, 0x8000, &actual, &out), 0);
        EXPECT_EQ(out, triangle);
        ASSERT_EQ(View_itemAtPoint(low, 0x100000, 0, 0x130000, 0x30000, &actual, &out), 0);
        EXPECT_EQ(out, low);
        // The triangle is unlinked from low first, so each item is freed by its own call.
        Obj_setNext(low, nullptr);
        DisplayItem_free(triangle);
        Obj_destroy(low);
        Edr_Node_release(doc, shape);
        Edr_Node_release(doc, under);
    });
}

TEST_F(FocusCallsTest, NearestFocusableByDirection)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *near = link(doc, root);
        Edr_Node *far = link(doc, root);
        Edr_Node *behind = link(doc, root);
        // far comes first in the chain, so the result shows that distance decides the choice, not
        // chain order.
        ObjHeader *items =
            item(far, 300, 0, 310, 10, item(near, 100, 0, 110, 10, item(behind, -100, 0, -90, 10)));
        PageView view{};
        view.doc = doc;
        view.items = items;
        showView(doc, &view, items);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_findByIndex(&e, doc, 0, 0), 0);
        FocusScoreRecord record{};
        // The candidates inside the area score by their distance from its
        // leading edge; the one behind scores after every such one.
        record.flags = FocusDir_right;
        record.focus = Rect{0, 0, 10, 10};
        record.area = Rect{10, -1000, 100000, 1000};
        Edr_Node *found = nullptr;
        ASSERT_EQ(View_nearestFocusable(doc, e, &record, &found), 0);
        EXPECT_EQ(found, near);
        // The found node comes back with a reference, which is given back before the next search.
        Edr_Node_release(doc, found);
        record.flags = FocusDir_left;
        // The leftward area ends at x -10. behind, at -100 to -90, is the only item inside it, so
        // behind is found.
        record.area = Rect{-100000, -1000, -10, 1000};
        ASSERT_EQ(View_nearestFocusable(doc, e, &record, &found), 0);
        EXPECT_EQ(found, behind);
        Edr_Node_release(doc, found);
        Edr_Page_release(e, 0);
        hideView(doc);
        for (Edr_Node *n : {near, far, behind})
            Edr_Node_release(doc, n);
    });
}

TEST_F(FocusCallsTest, WalksVisitEveryItemAndStop)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = link(doc, root);
        // A group view holding two leaves, then a leaf after the group.
        PageView leaf1{}, leaf2{}, group{}, after{};
        leaf1.items = item(a, 0, 0, 1, 1, item(a, 1, 0, 2, 1));
        leaf2.items = item(a, 2, 0, 3, 1);
        after.items = item(a, 3, 0, 4, 1);
        leaf1.next = &leaf2;
        group.kind = PageView_group;
        group.firstChild = &leaf1;
        group.next = &after;
        struct Seen {
            std::vector<int32_t> x0;
            int stopAt;
            int answer;
        };
        // Records each item's left edge. At the stopAt-th visit it either returns answer or, when
        // answer is zero, sets bit 1 of stop.
        auto visit = [](ObjHeader *o, void *argument, PageView *, uint32_t *stop) -> int {
            Seen *s = static_cast<Seen *>(argument);
            s->x0.push_back(Obj_box(o).x0);
            if (int(s->x0.size()) == s->stopAt) {
                if (s->answer)
                    return s->answer;
                *stop |= 1;
            }
            return 0;
        };
        // A stopAt of 0 never matches, because the count is at least 1 after each push, so this
        // walk runs to the end.
        Seen all{{}, 0, 0};
        uint32_t stop = 0;
        // The order 0, 1, 2, 3 shows that the group's children are walked before the group's next
        // sibling.
        ASSERT_EQ(Select_walkView(&group, visit, &all, &stop), 0);
        EXPECT_EQ(all.x0, (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(stop & 1, 0u);
        Seen stopped{{}, 2, 0};
        // Setting bit 1 at the second visit ends the walk after two items, and the bit is left set
        // for the caller.
        ASSERT_EQ(Select_walkView(&group, visit, &stopped, &stop), 0);
        EXPECT_EQ(stopped.x0.size(), 2u);
        EXPECT_EQ(stop & 1, 1u);
        // stop still holds bit 1 from the walk before, yet answering Select_deletedNode at the
        // first visit still lets all four items be visited, and the walk returns 0.
        Seen deleted{{}, 1, Select_deletedNode};
        ASSERT_EQ(Select_walkView(&group, visit, &deleted, &stop), 0);
        EXPECT_EQ(deleted.x0.size(), 4u) << "1551 is passed over";
        Seen failed{{}, 3, 77};
        // Any other non-zero answer ends the walk at that item and becomes the walk's result.
        EXPECT_EQ(Select_walkView(&group, visit, &failed, &stop), 77);
        EXPECT_EQ(failed.x0.size(), 3u);
        EXPECT_EQ(stop & 1, 1u);
        // Items are freed leaf by leaf; the group view holds no items of its own.
        for (PageView *v : {&leaf1, &leaf2, &after})
            Edr_Page_freeObjects(v->items);
        Edr_Node_release(doc, a);
    });
}

TEST_F(FocusCallsTest, ChangeReportsReachTheHooks)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        hookCalls.clear();
        // The report names key 4, kind 2 and the rectangle {1, 2, 3, 4}. The checks on x1 = 3 and
        // y1 = 4 show the order x0, y0, x1, y1.
        ViewChangeReport report{doc, 4, 2, {1, 2, 3, 4}};
        // Without hooks nothing is called.
        EXPECT_EQ(View_invalidateRect(&report, 1, 0), 0);
        EXPECT_EQ(View_reportAreas(&report), 0);
        EXPECT_TRUE(hookCalls.empty());
        EXPECT_NE(View_invalidateRect(nullptr, 0, 0), 0);

        doc->displayHooks = Edr_DisplayHooks{ctx(), areaHook, objectHook, nullptr};
        // Together the two calls give one area-hook call followed by one object-hook call.
        EXPECT_EQ(View_invalidateRect(&report, 1, 0), 0);
        EXPECT_EQ(View_reportAreas(&report), 0);
        ASSERT_EQ(hookCalls.size(), 2u);
        EXPECT_FALSE(hookLockHeld) << "the hooks run with the hook lock free";
        const HookCall &area = hookCalls[0];
        EXPECT_EQ(area.kind, 0);
        EXPECT_EQ(area.subCode, 3u);
        EXPECT_EQ(area.mode, 0);
        EXPECT_EQ(area.area.document, doc);
        EXPECT_EQ(area.area.pageKey, 4);
        EXPECT_EQ(area.area.pageKind, 2u);
        EXPECT_EQ(area.area.rect.x1, 3);
        EXPECT_EQ(area.thumbnails, 1);
        EXPECT_EQ(area.interrupt, 0u);
        EXPECT_EQ(area.progress[0], 1);
        EXPECT_EQ(area.progress[1] | area.progress[2], 0);
        EXPECT_EQ(hookCalls[1].kind, 1);
        EXPECT_EQ(hookCalls[1].mode, 0);
        EXPECT_EQ(hookCalls[1].progress[0], 0);
        EXPECT_EQ(hookCalls[1].area.rect.y1, 4);
        // The object hook alone is not enough.
        hookCalls.clear();
        doc->displayHooks = Edr_DisplayHooks{ctx(), nullptr, objectHook, nullptr};
        // With no area hook, reporting calls neither hook.
        EXPECT_EQ(View_reportAreas(&report), 0);
        EXPECT_TRUE(hookCalls.empty());

        // A node's box found in the views and reported; nothing for a node
        // not shown.
        doc->displayHooks = Edr_DisplayHooks{ctx(), areaHook, objectHook, nullptr};
        Edr_Node *a = link(doc, root);
        Edr_Node *unshown = link(doc, root);
        PageView view{};
        view.doc = doc;
        // origin[1] of 500 moves items down only, so a's box (10, 20)-(30, 40) is reported with y0
        // 520 and an unchanged x1 of 30.
        view.origin[1] = 500;
        view.items = item(a, 10, 20, 30, 40);
        showView(doc, &view, view.items);
        // The reported page key, 7, comes from this report rather than from the page the view
        // hangs on.
        ViewChangeReport node{doc, 7, 0, {}};
        EXPECT_EQ(Select_invalidateNode(&node, doc, unshown, 0, 1), 0);
        EXPECT_TRUE(hookCalls.empty());
        EXPECT_EQ(Select_invalidateNode(&node, doc, a, 0, 1), 0);
        ASSERT_EQ(hookCalls.size(), 1u);
        EXPECT_EQ(hookCalls[0].area.pageKey, 7);
        EXPECT_EQ(hookCalls[0].area.rect.y0, 520);
        EXPECT_EQ(hookCalls[0].area.rect.x1, 30);
        // Here interrupt is 1, where the area-hook call from View_invalidateRect earlier carried
        // 0.
        EXPECT_EQ(hookCalls[0].interrupt, 1u);
        doc->displayHooks = Edr_DisplayHooks{};
        hideView(doc);
        Edr_Node_release(doc, a);
        Edr_Node_release(doc, unshown);
    });
}

TEST_F(FocusCallsTest, SubDocumentRectangleFromTheViews)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *holder = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *unshown = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        PageView view{};
        view.doc = doc;
        view.origin[0] = 100;
        // holder has two items, (10, 20)-(30, 40) and (0, 50)-(5, 60). Their union, (0, 20)-(30,
        // 60), moved by origin 100 in x, gives (100, 20)-(130, 60).
        view.items = item(holder, 10, 20, 30, 40, item(holder, 0, 50, 5, 60));
        showView(doc, &view, view.items);
        int32_t out[4] = {9, 9, 9, 9};
        Edr_Doc_readLock(doc);
        ASSERT_EQ(View_subdocRect(doc, holder, out, nullptr), 0);
        const int32_t want[4] = {100, 20, 130, 60};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(out[i], want[i]);
        // A node no view shows still returns 0, with all four slots set to zero.
        ASSERT_EQ(View_subdocRect(doc, unshown, out, nullptr), 0);
        EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0) << "not shown: where the parent is";
        Edr_Doc_readUnlock(doc);
        hideView(doc);
        Edr_Node_release(doc, holder);
        Edr_Node_release(doc, unshown);
    });
}

TEST_F(FocusCallsTest, FocusInfoDescendsIntoAnEmbeddedDocument)
{
    // run is used instead of withDoc, because both documents are created and given back by hand.
    run([&] {
        Edr_Doc *parent = nullptr, *child = nullptr;
        Edr_Node *parentRoot = nullptr, *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &parent, &parentRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        Edr_Node *host = nullptr;
        // The host node in the parent holds the child document.
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parentRoot, Edr_Insert_lastChild, &host, child,
                                        nullptr, 0, 0),
                  0);
        Edr_Node *inner = link(child, childRoot);
        // The host node is shown at (1000, 2000) in the parent; the link at
        // (10, 20)-(30, 40) in the child.
        PageView outerView{}, innerView{};
        outerView.doc = parent;
        outerView.items = item(host, 1000, 2000, 1100, 2100);
        showView(parent, &outerView, outerView.items);
        innerView.doc = child;
        innerView.items = item(inner, 10, 20, 30, 40);
        showView(child, &innerView, innerView.items);

        int32_t entry = -1, rect[4], kind = 0;
        Edr_Doc *nodeDoc = nullptr;
        Edr_Node *node = nullptr;
        ObjHeader *part = nullptr;
        // The host focused in the parent, nothing in the child: the host.
        Edr_Doc_readLock(parent);
        // The parent's focus is set straight through the selection code under the parent's read
        // lock, using Select_focusMake.
        ASSERT_EQ(Select_setFocus(ctx(), parent, styleOf(parent), host, nullptr, 0,
                                  Select_focusMake, nullptr),
                  0);
        // The reported rectangle is filled from the style's focus rectangle by hand before
        // focusInfo reads it.
        for (int i = 0; i < 4; i++)
            styleOf(parent)->reported.rect[i] = styleOf(parent)->focusRect[i];
        Edr_Doc_readUnlock(parent);
        ASSERT_EQ(View_focusInfo(parent, &entry, rect, &nodeDoc, &node, &part, &kind), 0);
        EXPECT_EQ(node, host);
        EXPECT_EQ(nodeDoc, parent);
        EXPECT_EQ(rect[0], 1000);
        Edr_Node_release(nodeDoc, node);
        Edr_Doc_release(nodeDoc);

        // The link focused in the child: its focus, moved by the host's
        // place.
        ASSERT_EQ(View_giveFocus(child, inner, 0, 1), 0);
        settle(child);
        ASSERT_EQ(View_focusInfo(parent, &entry, rect, &nodeDoc, &node, &part, &kind), 0);
        EXPECT_EQ(node, inner);
        EXPECT_EQ(nodeDoc, child);
        EXPECT_EQ(kind, 1);
        // The link's box (10, 20)-(30, 40) plus the host's place (1000, 2000).
        const int32_t want[4] = {1010, 2020, 1030, 2040};
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(rect[i], want[i]);
        Edr_Node_release(nodeDoc, node);
        Edr_Doc_release(nodeDoc);

        ASSERT_EQ(View_clearFocus(child), 0);
        settle(child);
        Edr_Doc_readLock(parent);
        // Setting a null node clears the parent's focus on the host before the documents are torn
        // down.
        ASSERT_EQ(Select_setFocus(ctx(), parent, styleOf(parent), nullptr, nullptr, 0,
                                  Select_focusMake, nullptr),
                  0);
        Edr_Doc_readUnlock(parent);
        EXPECT_EQ(Edr_Node_refCount(inner), 1u);
        hideView(parent);
        hideView(child);
        Edr_Node_release(child, inner);
        Edr_Node_release(parent, host);
        Edr_Doc_release(parent);
        Edr_Doc_release(child);
    });
}

// Where a focus candidate is on the screen of the view: a link's rectangle
// without the highlight's margin, other objects' with it, and an object of
// a document shown in a frame moved by the frame's place on the page.
TEST_F(FocusCallsTest, ScreenRectangleThroughTheHostFrame)
{
    run([&] {
        Edr_Doc *parent = nullptr, *child = nullptr, *elsewhere = nullptr;
        Edr_Node *parentRoot = nullptr, *childRoot = nullptr, *elsewhereRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &parent, &parentRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &elsewhere, &elsewhereRoot), 0);
        Edr_Node *frame = nullptr;
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parentRoot, Edr_Insert_lastChild, &frame, child,
                                        nullptr, 0, 0),
                  0);
        Edr_Node *outer = link(parent, parentRoot);
        Edr_Node *inner = link(child, childRoot);
        Edr_Node *plain = makeGroup(child, childRoot, Edr_Insert_lastChild, 1);
        // lost lives in a third document that no frame in the parent shows.
        Edr_Node *lost = link(elsewhere, elsewhereRoot);
        // The frame shows the child's page (0, 0)-(100, 100) at
        // (1000, 2000) in the parent.
        PageView outerView{}, innerView{}, lostView{};
        outerView.doc = parent;
        outerView.items = item(outer, 10, 10, 20, 20, item(frame, 1000, 2000, 1100, 2100));
        showView(parent, &outerView, outerView.items);
        innerView.doc = child;
        innerView.items = item(inner, 10, 20, 30, 40, item(plain, 50, 50, 60, 60));
        showView(child, &innerView, innerView.items);
        {
            Edr_PageEntry *e = nullptr;
            ASSERT_EQ(Edr_Page_findByIndex(&e, child, 0, 0), 0);
            const int32_t bounds[4] = {0, 0, 100, 100};
            // The child's page bounds are set by hand on the page record.
            for (int i = 0; i < 4; i++)
                e->rec->bounds[i] = bounds[i];
            Edr_Page_release(e, 0);
        }
        lostView.doc = elsewhere;
        lostView.items = item(lost, 10, 20, 30, 40);
        showView(elsewhere, &lostView, lostView.items);

        constexpr int32_t g = Highlight_grow;
        struct Case {
            const char *what;
            Edr_Doc *nodeDoc;
            Edr_Node *node;
            int result;
            int32_t want[4];
        } cases[] = {
            {"a link of the page itself", parent, outer, 0, {10, 10, 20, 20}},
            {"the page itself when no document is named", nullptr, outer, 0, {10, 10, 20, 20}},
            {"a link in the frame", child, inner, 0, {1010, 2020, 1030, 2040}},
            {"a group in the frame keeps the margin",
             child,
             plain,
             0,
             {1050 - g, 2050 - g, 1060 + g, 2060 + g}},
            {"a document no frame shows", elsewhere, lost, int(Select_notShown), {0, 0, 0, 0}},
        };
        Edr_Doc_readLock(parent);
        for (const Case &c : cases) {
            // Each slot starts at -1, so the checks show that every slot is written, including the
            // zeros written on failure.
            int32_t rect[4] = {-1, -1, -1, -1};
            EXPECT_EQ(View_focusScreenRect(parent, c.nodeDoc, c.node, rect), c.result) << c.what;
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(rect[i], c.want[i]) << c.what << " [" << i << "]";
        }
        Edr_Doc_readUnlock(parent);

        hideView(parent);
        hideView(child);
        hideView(elsewhere);
        Edr_Node_release(parent, outer);
        Edr_Node_release(parent, frame);
        Edr_Node_release(child, inner);
        Edr_Node_release(child, plain);
        Edr_Node_release(elsewhere, lost);
        Edr_Doc_release(parent);
        Edr_Doc_release(child);
        Edr_Doc_release(elsewhere);
    });
}

TEST_F(FocusCallsTest, DrawingHoldsTheCurrentViewLock)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        // While the current-view lock is held, the style's lock has an owner; once it is unlocked,
        // the owner is null again.
        View_lockCurrent(doc, 0);
        EXPECT_NE(styleOf(doc)->lock.owner, nullptr);
        View_unlockCurrent(doc, 0);
        EXPECT_EQ(styleOf(doc)->lock.owner, nullptr);
        View_lockCurrent(nullptr, 0); // nothing to lock
        View_unlockCurrent(nullptr, 0);
    });
}

TEST_F(FocusCallsTest, TearDownGivesTheFocusReferenceBack)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = link(doc, root);
        PageView view{};
        view.doc = doc;
        view.items = item(a, 0, 0, 10, 10);
        showView(doc, &view, view.items);
        ASSERT_EQ(View_giveFocus(doc, a, 0, 0), 0);
        settle(doc);
        // The count of 2 is the creator's reference plus the one the focus holds.
        EXPECT_EQ(Edr_Node_refCount(a), 2u);
        // Giving back the focus drops its reference and sets the style's focus node to null; a
        // second call then changes nothing.
        View_releaseFocus(styleOf(doc), doc);
        EXPECT_EQ(Edr_Node_refCount(a), 1u);
        EXPECT_EQ(styleOf(doc)->focusNode, nullptr);
        View_releaseFocus(styleOf(doc), doc); // nothing left to give back
        EXPECT_EQ(Edr_Node_refCount(a), 1u);
        // A focus still held when the document goes is given back by the
        // tear-down (the sanitizer build sees a misused node).
        ASSERT_EQ(View_giveFocus(doc, a, 1, 0), 0);
        settle(doc);
        hideView(doc);
        // Only the creator's reference is given back here, so the focus still holds one reference
        // when the document goes.
        Edr_Node_release(doc, a);
    });
}

} // namespace
