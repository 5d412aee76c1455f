// Node reference lists and the focus rules: growth, references taken and
// given back, copies under allocation failure, the swap of moveTo, which
// groups take the focus by document type, element and navigation mode, the
// focus ancestor, the tab order and the focus messages.
#include "core/result.h"
#include "tests/support/form_widgets.h"
#include "tests/document/events_fixture.h"

namespace {

class NodeListTest : public EdrFixture {};

TEST_F(NodeListTest, AppendGrowsAndHoldsReferences)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_NodeList list;
        Edr_NodeList_init(&list);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(Edr_NodeList_append(doc, &list, g), 0);
        EXPECT_EQ(list.capacity, 16u);
        EXPECT_EQ(Edr_Node_refCount(g), 17u);
        ASSERT_EQ(Edr_NodeList_append(doc, &list, g), 0);
        EXPECT_EQ(list.count, 17u);
        EXPECT_EQ(list.capacity, 32u);
        Edr_NodeList_clear(doc, &list);
        EXPECT_EQ(Edr_Node_refCount(g), 1u);
        EXPECT_EQ(list.items, nullptr);
        EXPECT_EQ(list.count | list.capacity, 0u);

        // Without a document the array goes, the references stay.
        ASSERT_EQ(Edr_NodeList_append(doc, &list, g), 0);
        Edr_NodeList_clear(nullptr, &list);
        EXPECT_EQ(Edr_Node_refCount(g), 2u);
        Edr_Node_release(doc, g);
        Edr_Node_release(doc, g);
    });
}

TEST_F(NodeListTest, RefusedAppendsAppendNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_NodeList list;
        Edr_NodeList_init(&list);
        // A deleted node: refused, the array made all the same.
        g->flags |= Edr_Node_deletedBit;
        EXPECT_EQ(Edr_NodeList_append(doc, &list, g), Res_nodeDeleted);
        EXPECT_EQ(list.count, 0u);
        EXPECT_EQ(list.capacity, 16u);
        g->flags &= ~uint32_t(Edr_Node_deletedBit);
        // Growth that fails leaves the list as it was.
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(Edr_NodeList_append(doc, &list, g), 0);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_NodeList_append(doc, &list, g), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(list.count, 16u);
        EXPECT_EQ(list.capacity, 16u);
        EXPECT_EQ(Edr_Node_refCount(g), 17u);
        Edr_NodeList_clear(doc, &list);
        Edr_Node_release(doc, g);
    });
}

TEST_F(NodeListTest, CopyTakesItsOwnReferences)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *b = makeGroup(doc, root, Edr_Insert_lastChild, 2);
        Edr_NodeList list, copy;
        Edr_NodeList_init(&list);
        // An empty source gives an empty copy.
        ASSERT_EQ(Edr_NodeList_copy(doc, &list, &copy), 0);
        EXPECT_EQ(copy.items, nullptr);
        for (Edr_Node *n : {a, b, a})
            ASSERT_EQ(Edr_NodeList_append(doc, &list, n), 0);
        ASSERT_EQ(Edr_NodeList_copy(doc, &list, &copy), 0);
        EXPECT_EQ(copy.count, 3u);
        EXPECT_EQ(copy.capacity, 3u);
        EXPECT_EQ(copy.items[1], b);
        EXPECT_EQ(Edr_Node_refCount(a), 5u);
        Edr_NodeList_clear(doc, &copy);
        // A deleted entry refuses the copy and gives back what was taken.
        b->flags |= Edr_Node_deletedBit;
        EXPECT_EQ(Edr_NodeList_copy(doc, &list, &copy), Res_nodeDeleted);
        b->flags &= ~uint32_t(Edr_Node_deletedBit);
        EXPECT_EQ(copy.items, nullptr);
        EXPECT_EQ(Edr_Node_refCount(a), 3u);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_NodeList_copy(doc, &list, &copy), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(Edr_Node_refCount(a), 3u);
        EXPECT_EQ(Edr_Node_refCount(b), 2u);
        Edr_NodeList_clear(doc, &list);
        Edr_Node_release(doc, a);
        Edr_Node_release(doc, b);
    });
}

TEST_F(NodeListTest, ContainsAndMoveTo)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *n[4];
        Edr_NodeList list;
        Edr_NodeList_init(&list);
        for (uint32_t i = 0; i < 4; i++) {
            n[i] = makeGroup(doc, root, Edr_Insert_lastChild, i);
            if (i < 3) {
                ASSERT_EQ(Edr_NodeList_append(doc, &list, n[i]), 0);
            }
        }
        EXPECT_TRUE(Edr_NodeList_contains(&list, n[2]));
        EXPECT_FALSE(Edr_NodeList_contains(&list, n[3]));
        // A swap with the entry at the index...
        Edr_NodeList_moveTo(&list, n[2], 0);
        EXPECT_EQ(list.items[0], n[2]);
        EXPECT_EQ(list.items[2], n[0]);
        // ...clamped to the last entry; an absent node changes nothing.
        Edr_NodeList_moveTo(&list, n[2], 99);
        EXPECT_EQ(list.items[2], n[2]);
        EXPECT_EQ(list.items[0], n[0]);
        Edr_NodeList_moveTo(&list, n[3], 0);
        EXPECT_EQ(list.items[0], n[0]);
        Edr_NodeList_clear(doc, &list);
        for (Edr_Node *x : n)
            Edr_Node_release(doc, x);
    });
}

// ----------------------------------------------------------------- focus

class FocusTest : public EdrFixture {};

Edr_Node *imageGroup(Edr_Doc *doc, Edr_Node *parent)
{
    Edr_Node *g = makeGroup(doc, parent, Edr_Insert_lastChild, 1);
    auto *rec = static_cast<Edr_PictureRecord *>(Mem_calloc(1, sizeof(Edr_PictureRecord)));
    EXPECT_EQ(Edr_Node_createTriple(doc, g, Edr_Insert_lastChild, nullptr, rec, 0, 0), 0);
    return g;
}

TEST_F(FocusTest, FocusableByTypeElementAndMode)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static const char16_t kHandler[] = u"go()";
        TestForms forms(ctx());
        FormWidget *full = forms.control(doc, 0x100 | 0x200 | 0x4000, 0);
        FormWidget *partial = forms.control(doc, 0x100 | 0x4000, 0);
        Edr_Node *plain = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, link, u"http://a.example/");
        Edr_Node *area = makeGroup(doc, root, Edr_Insert_lastChild, 16);
        Edr_Node *noFocus = makeGroup(doc, root, Edr_Insert_lastChild, 24);
        setUrl(doc, noFocus, u"http://a.example/");
        Edr_Node *clicky = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        ASSERT_EQ(Edr_Node_addRecord(doc, clicky, Edr_Event_click, 0, 0, kHandler, 4, 0, 0), 0);
        Edr_Node *loady = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        ASSERT_EQ(Edr_Node_addRecord(doc, loady, Edr_Event_load, 0, 0, kHandler, 4, 0, 0), 0);
        Edr_Node *input = makeGroup(doc, root, Edr_Insert_lastChild, 64);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, input, Edr_Subtype_formControl, full), 0);
        Edr_Node *weak = makeGroup(doc, root, Edr_Insert_lastChild, 96);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, weak, Edr_Subtype_formControl, partial), 0);
        Edr_Node *bare = makeGroup(doc, root, Edr_Insert_lastChild, 107);
        Edr_Node *image = imageGroup(doc, root);
        Edr_Node *text = makeText(doc, link, u"x");

        struct Case {
            Edr_Node *node;
            int other;  // a document of another type
            int html;   // an HTML document (type 227)
            int images; // navigation mode 1, HTML document
        };
        const Case cases[] = {
            {plain, 0, 0, 0},  {link, 1, 1, 1},  {area, 0, 1, 1},  {noFocus, 1, 0, 0},
            {clicky, 0, 1, 1}, {loady, 0, 0, 0}, {input, 0, 1, 1}, {weak, 0, 0, 0},
            {bare, 0, 0, 0},   {image, 0, 0, 1}, {text, 0, 0, 0},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(Edr_Node_isFocusableLocked(doc, c.node), c.other);
        }
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 227), 0);
        for (const Case &c : cases)
            EXPECT_EQ(Edr_Node_isFocusableLocked(doc, c.node), c.html);
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_images), 0);
        for (const Case &c : cases)
            EXPECT_EQ(Edr_Node_isFocusableLocked(doc, c.node), c.images);
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_links), 0);
        for (Edr_Node *n :
             {plain, link, area, noFocus, clicky, loady, input, weak, bare, image, text})
            Edr_Node_release(doc, n);
    });
}

// The navigation mode takes the three modes the focus rules know; any
// other is refused and the mode in force stays.
TEST_F(FocusTest, NavigationModeOutsideTheThreeIsRefused)
{
    for (uint32_t mode : {0u, 1u, 2u}) {
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), mode), 0);
        EXPECT_EQ(Edr_App_getNavigationMode(ctx()), mode);
    }
    for (uint32_t bad : {3u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Edr_App_setNavigationMode(ctx(), bad), int(Res_missingArgument)) << bad;
        EXPECT_EQ(Edr_App_getNavigationMode(ctx()), uint32_t(Edr_Nav_none)) << bad;
    }
    EXPECT_EQ(Edr_App_setNavigationMode(nullptr, Edr_Nav_images), int(Res_missingArgument));
    ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_links), 0);
}

TEST_F(FocusTest, FocusAncestorAndTargets)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        TestForms forms(ctx());
        FormWidget *full = forms.control(doc, 0x100 | 0x200 | 0x4000, 0);
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 227), 0);
        Edr_Node *link = makeGroup(doc, root, Edr_Insert_lastChild, 5);
        setUrl(doc, link, u"http://a.example/");
        Edr_Node *span = makeGroup(doc, link, Edr_Insert_lastChild, 5);
        Edr_Node *text = makeText(doc, span, u"x");
        // A focusable select holding a focusable option: the select takes
        // the focus for both.
        Edr_Node *select = makeGroup(doc, root, Edr_Insert_lastChild, 96);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, select, Edr_Subtype_formControl, full), 0);
        Edr_Node *option = makeGroup(doc, select, Edr_Insert_lastChild, 26);
        ASSERT_EQ(Edr_Node_setSubtypeValue(doc, option, Edr_Subtype_formControl, full), 0);
        Edr_Node *image = imageGroup(doc, span);

        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, text), link);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, span), link);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, option), select);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, select), select);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, root), nullptr);
        EXPECT_TRUE(Edr_Node_isFocusTarget(doc, text));    // any non-group under a link
        EXPECT_TRUE(Edr_Node_isFocusTarget(doc, link));    // its URL
        EXPECT_FALSE(Edr_Node_isFocusTarget(doc, span));   // a plain group inside it
        EXPECT_TRUE(Edr_Node_isFocusTarget(doc, select));  // its own focus ancestor
        EXPECT_FALSE(Edr_Node_isFocusTarget(doc, option)); // focus goes to the select
        EXPECT_FALSE(Edr_Node_isFocusTarget(doc, image));
        Edr_Doc_readUnlock(doc);

        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_images), 0);
        Edr_Doc_readLock(doc);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, option), nullptr);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, text), nullptr);
        EXPECT_EQ(Edr_Node_findFocusAncestor(doc, image), image);
        EXPECT_TRUE(Edr_Node_isFocusTarget(doc, image));
        Edr_Doc_readUnlock(doc);

        // Mode 2: nothing has a focus ancestor.
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_none), 0);
        Edr_Doc_readLock(doc);
        for (Edr_Node *n : {text, link, span, select, option, image})
            EXPECT_EQ(Edr_Node_findFocusAncestor(doc, n), nullptr);
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_links), 0);
        for (Edr_Node *n : {link, span, text, select, option, image})
            Edr_Node_release(doc, n);
    });
}

TEST_F(FocusTest, TabOrderByTabIndex)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        rec.attach(ctx());
        // Links with tab indexes 0, 5, 3, 5; a plain group between them.
        const uint32_t tabs[] = {0, 5, 3, 5};
        Edr_Node *links[4];
        for (int i = 0; i < 4; i++) {
            links[i] = makeGroup(doc, root, Edr_Insert_lastChild, 5);
            setUrl(doc, links[i], u"http://a.example/");
            ASSERT_EQ(Edr_Node_setTabIndex(doc, links[i], tabs[i]), 0);
            if (i == 1)
                Edr_Node_release(doc, makeGroup(doc, root, Edr_Insert_lastChild, 5));
        }
        struct Case {
            int from;
            int forward;
            int to;
        };
        const Case cases[] = {
            {2, 1, 3},  // 3 forward: the first 5 met after it (index 3, then 1)
            {2, 0, 0},  // 3 backward: 0
            {1, 1, 3},  // 5 forward: the other 5 (a step of 0)
            {3, 1, 1},  // and back round
            {0, 0, -1}, // 0 backward: nothing at or below 0 but itself
        };
        for (const Case &c : cases) {
            rec.focus.clear();
            int err = Edr_Doc_focusByTab(doc, links[c.from], c.forward);
            AppMsg_drain(ctx()->eventProc);
            if (c.to < 0) {
                EXPECT_EQ(err, Res_noFocusTarget);
                EXPECT_TRUE(rec.focus.empty());
                continue;
            }
            ASSERT_EQ(err, 0);
            ASSERT_EQ(rec.focus.size(), 1u);
            EXPECT_EQ(rec.focus[0].type, int32_t(Edr_Focus_set));
            EXPECT_EQ(rec.focus[0].doc, doc);
            EXPECT_EQ(rec.focus[0].node, links[c.to]) << c.from << " " << c.forward;
        }
        // A node outside the focus order.
        EXPECT_EQ(Edr_Doc_focusByTab(doc, root, 1), Res_noFocusTarget);
        for (Edr_Node *l : links)
            EXPECT_EQ(Edr_Node_refCount(l), 1u);
        // Clearing the focus.
        rec.focus.clear();
        ASSERT_EQ(Edr_Doc_clearFocus(doc), 0);
        AppMsg_drain(ctx()->eventProc);
        ASSERT_EQ(rec.focus.size(), 1u);
        EXPECT_EQ(rec.focus[0].type, int32_t(Edr_Focus_cleared));
        // A deleted node cannot take the focus.
        links[0]->flags |= Edr_Node_deletedBit;
        EXPECT_EQ(Edr_Doc_setFocus(doc, links[0]), Res_nodeDeleted);
        links[0]->flags &= ~uint32_t(Edr_Node_deletedBit);
        for (Edr_Node *l : links)
            Edr_Node_release(doc, l);
        rec.detach(ctx());
    });
}

// Tab order over a nested page: links inside divisions nested deep, groups
// inside links (with and without records of their own), a select holding
// an option, an input, images wrapped by groups and groups with handlers
// that make no link. Stepping forward from the first target visits every
// focus target once, in document order, and wraps; stepping backward goes
// the other way round. The targets are those that Edr_Node_isFocusTarget
// finds, also in image navigation.
TEST_F(FocusTest, TabOrderFollowsTheDocumentThroughNesting)
{
    AppRecorder rec;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        static const char16_t kHandler[] = u"go()";
        rec.attach(ctx());
        TestForms forms(ctx());
        FormWidget *full = forms.control(doc, 0x100 | 0x200 | 0x4000, 0);
        ASSERT_EQ(Edr_Doc_setTypeCode(doc, 227), 0);
        std::vector<Edr_Node *> held, links;
        auto group = [&](Edr_Node *parent, uint32_t element) {
            Edr_Node *g = makeGroup(doc, parent, Edr_Insert_lastChild, element);
            held.push_back(g);
            return g;
        };
        auto link = [&](Edr_Node *parent) {
            Edr_Node *g = group(parent, 5);
            setUrl(doc, g, u"http://a.example/");
            return g;
        };
        auto control = [&](Edr_Node *parent, uint32_t element) {
            Edr_Node *g = group(parent, element);
            EXPECT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_formControl, full), 0);
            return g;
        };
        auto record = [&](Edr_Node *g, uint32_t event) {
            EXPECT_EQ(Edr_Node_addRecord(doc, g, event, 0, 0, kHandler, 4, 0, 0), 0);
        };
        auto image = [&](Edr_Node *parent) {
            Edr_Node *g = imageGroup(doc, parent);
            held.push_back(g);
            return g;
        };
        // A division: a link holding a plain span, a group with a click
        // handler and one with only a load handler, then a division nesting
        // 300 deep with a link at every level.
        Edr_Node *a = group(root, 5);
        Edr_Node *l1 = link(a);
        group(l1, 5);
        Edr_Node *clicky = group(l1, 5);
        record(clicky, Edr_Event_click);
        Edr_Node *loady = group(l1, 5);
        record(loady, Edr_Event_load);
        std::vector<Edr_Node *> deep;
        Edr_Node *parent = a;
        for (int i = 0; i < 300; i++) {
            parent = group(parent, 5);
            deep.push_back(link(parent));
        }
        // A load handler outside any link takes no focus.
        record(group(root, 5), Edr_Event_load);
        Edr_Node *select = control(root, 96);
        control(select, 26);
        Edr_Node *input = control(group(group(root, 5), 5), 64);
        Edr_Node *pictured = image(group(root, 5));
        Edr_Node *l3 = link(group(root, 5));
        Edr_Node *inner = image(l3);

        std::vector<Edr_Node *> expectLinks{l1, clicky, loady};
        expectLinks.insert(expectLinks.end(), deep.begin(), deep.end());
        expectLinks.insert(expectLinks.end(), {select, input, l3});
        // The targets as the focus rules name them, in document order.
        auto targets = [&] {
            std::vector<Edr_Node *> out;
            std::function<void(Edr_Node *)> visit = [&](Edr_Node *n) {
                for (Edr_Node *c = Edr_Node_firstChild(n); c; c = Edr_Node_nextSibling(c)) {
                    if (Edr_Node_type(c) != Edr_NodeType_group)
                        continue;
                    if (Edr_Node_isFocusTarget(doc, c))
                        out.push_back(c);
                    visit(c);
                }
            };
            Edr_Doc_readLock(doc);
            visit(root);
            Edr_Doc_readUnlock(doc);
            return out;
        };
        auto walk = [&](Edr_Node *from, int forward, size_t steps) {
            std::vector<Edr_Node *> out{from};
            for (size_t i = 0; i < steps; i++) {
                rec.focus.clear();
                EXPECT_EQ(Edr_Doc_focusByTab(doc, out.back(), forward), 0);
                AppMsg_drain(ctx()->eventProc);
                if (rec.focus.size() != 1)
                    break;
                out.push_back(rec.focus[0].node);
            }
            return out;
        };
        struct Mode {
            uint32_t mode;
            std::vector<Edr_Node *> expected;
        };
        const Mode modes[] = {
            {Edr_Nav_links, expectLinks},
            {Edr_Nav_images, {pictured, inner}},
        };
        for (const Mode &m : modes) {
            SCOPED_TRACE(m.mode);
            ASSERT_EQ(Edr_App_setNavigationMode(ctx(), m.mode), 0);
            const std::vector<Edr_Node *> &order = m.expected;
            ASSERT_EQ(targets(), order);
            // Forward once round and back to the start.
            std::vector<Edr_Node *> round = order;
            round.push_back(order[0]);
            EXPECT_TRUE(walk(order[0], 1, order.size()) == round);
            // Backward: the last first.
            std::vector<Edr_Node *> back{order[0]};
            back.insert(back.end(), order.rbegin(), order.rend());
            EXPECT_TRUE(walk(order[0], 0, order.size()) == back);
        }
        ASSERT_EQ(Edr_App_setNavigationMode(ctx(), Edr_Nav_links), 0);
        for (Edr_Node *n : held)
            Edr_Node_release(doc, n);
        rec.detach(ctx());
    });
}

TEST_F(FocusTest, FocusMessageKeepsTheDocumentView)
{
    // The message gives its references back when it goes, however many
    // listeners saw it: none, one or two.
    for (int listeners = 0; listeners <= 2; listeners++) {
        SCOPED_TRACE(listeners);
        AppRecorder rec[2];
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            for (int i = 0; i < listeners; i++)
                rec[i].attach(ctx());
            Edr_Node *g = makeGroup(doc, root, Edr_Insert_lastChild, 5);
            // While queued the message holds a view and a node reference.
            ASSERT_EQ(Edr_Doc_setFocus(doc, g), 0);
            EXPECT_EQ(doc->viewCount, 1u);
            EXPECT_EQ(Edr_Node_refCount(g), 2u);
            AppMsg_drain(ctx()->eventProc);
            EXPECT_EQ(doc->viewCount, 0u);
            EXPECT_EQ(Edr_Node_refCount(g), 1u);
            for (int i = 0; i < listeners; i++) {
                ASSERT_EQ(rec[i].focus.size(), 1u);
                EXPECT_EQ(rec[i].focus[0].node, g);
                rec[i].detach(ctx());
            }
            Edr_Node_release(doc, g);
        });
    }
}

} // namespace
