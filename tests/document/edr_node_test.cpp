// eDR nodes: the header word, the insert modes, a large tree built,
// walked, unlinked, collected and destroyed, refused insertions that
// change nothing, the saturating count, the stamp, text payloads, the
// getters and walks, group attributes, and the notice of a picture that
// failed for good.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "document/edr/docevents.h"
#include "document/manager/manager.h"
#include "graphics/image.h"
#include "platform/url/url.h"
#include "tests/document/edr_fixture.h"
#include "tests/support/heap_fixture.h"

namespace {

class NodeTest : public EdrFixture {};

// The elements of a group's children, in order ('t' for a text node).
std::string kids(Edr_Node *g)
{
    std::string s;
    for (Edr_Node *c = Edr_Node_firstChild(g); c; c = c->next) {
        if (Edr_Node_type(c) == Edr_NodeType_group)
            s += char('0' + Edr_Node_group(c)->element % 10);
        else
            s += 't';
    }
    return s;
}

Edr_Node *make(Edr_Doc *doc, Edr_Node *anchor, int32_t mode, uint32_t element)
{
    Edr_Node *n = nullptr;
    EXPECT_EQ(Edr_Node_createGroup(doc, anchor, mode, element, &n), 0);
    return n;
}

int countVisit(Edr_Node *, int *, int *, void *context)
{
    ++*static_cast<int *>(context);
    return 0;
}

TEST_F(NodeTest, NewNodeHeaderWord)
{
    run([&] {
        Edr_Node *n = nullptr;
        ASSERT_EQ(Edr_Node_allocate(&n, Edr_NodeType_text, 8), 0);
        EXPECT_EQ(n->flags, 0x40100003u);
        EXPECT_EQ(Edr_Node_refCount(n), 0u);
        Mem_free(n);
    });
}

// Groups made as one run are groups like any other (header word with the
// run bit and the marks asked for, zero payload, chained in order), and the
// run's block goes when its last group goes, in whatever order they go:
// linked in a tree with children, or alone.
TEST_F(NodeTest, GroupRunsFreeTheirBlockWithTheLastGroup)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        size_t before = TestHeap_usedBytes();
        Edr_Node *first = nullptr;
        ASSERT_EQ(Edr_Node_newGroupRun(&first, 7, 4, Edr_Node_selectedBit), 0);
        std::vector<Edr_Node *> run;
        for (Edr_Node *n = first; n; n = n->next)
            run.push_back(n);
        ASSERT_EQ(run.size(), 4u);
        for (Edr_Node *n : run) {
            EXPECT_EQ(n->flags, 0x40100001u | Edr_Node_selectedBit | Edr_Node_inRunBit);
            EXPECT_EQ(Edr_Node_group(n)->element, 7u);
            EXPECT_EQ(Edr_Node_group(n)->ids, nullptr);
            EXPECT_EQ(Edr_Node_firstChild(n), nullptr);
            EXPECT_EQ(n->parentNode, nullptr);
        }
        for (int order : {2, 0, 3, 1}) {
            EXPECT_GT(TestHeap_usedBytes(), before) << "the block stays while a group lives";
            run[order]->next = nullptr;
            Edr_Node_destroy(doc, run[order]);
        }
        EXPECT_EQ(TestHeap_usedBytes(), before);
        // Linked under the root with a child of its own, the run goes with
        // the document (the fixture checks that nothing is left).
        ASSERT_EQ(Edr_Node_newGroupRun(&first, 1, 3, 0), 0);
        ASSERT_EQ(Edr_Node_insert(doc, root, Edr_Insert_lastChild, first, nullptr), 0);
        Edr_Node *second = nullptr;
        ASSERT_EQ(Edr_Doc_nthRootChild(doc, 1, &second), 0);
        ASSERT_EQ(second, first->next);
        Edr_Node *child = make(doc, second, Edr_Insert_lastChild, 5);
        EXPECT_EQ(kids(root), "111");
        EXPECT_EQ(kids(second), "5");
        Edr_Node_release(doc, child);
        Edr_Node_release(doc, second);
        EXPECT_EQ(Edr_Node_newGroupRun(&first, 1, 0, 0), int(Res_missingArgument));
        EXPECT_EQ(first, nullptr);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Node_newGroupRun(&first, 1, 2, 0), int(Res_noMemory));
        Mem_failAfter(0);
        EXPECT_EQ(first, nullptr);
    });
}

TEST_F(NodeTest, InsertModesPlaceAndMark)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = make(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *b = make(doc, root, Edr_Insert_lastChild, 2);
        Edr_Node *c = make(doc, root, Edr_Insert_firstChild, 3);
        Edr_Node *d = make(doc, a, Edr_Insert_before, 4);
        EXPECT_EQ(kids(root), "3412");
        root->flags &= ~uint32_t(Edr_Node_changedBit);
        // After the last child: the new lastChild, parent not marked.
        Edr_Node *e = make(doc, b, Edr_Insert_after, 5);
        EXPECT_EQ(Edr_Node_group(root)->lastChild, e);
        EXPECT_FALSE(Edr_Node_isChanged(root));
        // Replace: the anchor goes to the unlinked chain.
        Edr_Node *f = make(doc, d, Edr_Insert_replace, 6);
        EXPECT_EQ(kids(root), "36125");
        EXPECT_EQ(d->parentNode, nullptr);
        EXPECT_EQ(doc->unlinked, d);
        EXPECT_TRUE(Edr_Node_isChanged(root));
        // A node with a parent moves with its following siblings.
        Edr_Node *g = make(doc, c, Edr_Insert_before, 7);
        ASSERT_EQ(Edr_Node_insert(doc, g, Edr_Insert_firstChild, a, nullptr), 0);
        EXPECT_EQ(kids(root), "736");
        EXPECT_EQ(kids(g), "125");
        EXPECT_EQ(Edr_Node_group(g)->lastChild, e);
        EXPECT_EQ(b->parentNode, g);
        // Detach (mode 0) puts the node alone on the chain.
        ASSERT_EQ(Edr_Node_insert(doc, nullptr, Edr_Insert_detach, b, nullptr), 0);
        EXPECT_EQ(kids(g), "15");
        EXPECT_EQ(d->next, b);
        for (Edr_Node *n : {a, b, c, e, f, g})
            Edr_Node_release(doc, n);
    });
}

// The unlinked chain as a string of group elements ('t' for text), after
// checking what every chain operation keeps: each node on it is parentless
// and marked as chained, and the kept last node is the real last one.
std::string chain(Edr_Doc *doc)
{
    std::string s;
    Edr_Node *last = nullptr;
    for (Edr_Node *u = doc->unlinked; u; u = u->next) {
        EXPECT_EQ(u->parentNode, nullptr);
        EXPECT_TRUE(u->marks & Edr_Node_chainedMark);
        s += Edr_Node_type(u) == Edr_NodeType_group ? char('0' + Edr_Node_group(u)->element % 10)
                                                    : 't';
        last = u;
    }
    EXPECT_EQ(doc->unlinkedLast, last);
    return s;
}

// Nodes leave the chain from its head, its middle and its end, and the
// chain's end is kept right each time: an append after taking the last
// node must not hang the run on a node that is back in the tree.
TEST_F(NodeTest, UnlinkedChainKeepsItsEndWhereverNodesLeave)
{
    struct Case {
        const char *name;
        int take;           // index into the detached nodes 1..4 to link again
        const char *before; // chain after detaching 1..4
        const char *after;  // chain after linking it again and detaching 5
    };
    const Case cases[] = {
        {"head", 0, "1234", "2345"},
        {"middle", 2, "1234", "1245"},
        {"end", 3, "1234", "1235"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *n[5];
            for (uint32_t i = 0; i < 5; i++)
                n[i] = make(doc, root, Edr_Insert_lastChild, i + 1);
            for (int i = 0; i < 4; i++)
                ASSERT_EQ(Edr_Node_detach(doc, n[i], n[i]), 0);
            EXPECT_EQ(chain(doc), c.before);
            EXPECT_EQ(kids(root), "5");
            ASSERT_EQ(Edr_Node_insert(doc, root, Edr_Insert_firstChild, n[c.take], nullptr), 0);
            EXPECT_FALSE(n[c.take]->marks & Edr_Node_chainedMark);
            ASSERT_EQ(Edr_Node_detach(doc, n[4], n[4]), 0);
            EXPECT_EQ(chain(doc), c.after);
            EXPECT_EQ(kids(root), std::string(1, char('1' + c.take)));
            EXPECT_EQ(n[c.take]->next, nullptr);
            for (Edr_Node *x : n)
                Edr_Node_release(doc, x);
        });
    }
}

// Children removed one at a time, in the orders an edit removes them
// (after one another, backwards, each after removing its own child, the
// node before the last removed one, a replaced node and the sibling after
// it, several lists in turn): every list keeps its children in order and
// its first and last child right.
TEST_F(NodeTest, SiblingsRemovedOneByOneLeaveSoundLists)
{
    struct Step {
        int group; // 0 or 1: which group's child
        int child; // its index (9: the replacing node)
        char op;   // 'r' remove, 'p' replace by a new node of element 9, 'x' remove its text
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        const char *left[2];
    };
    const Case cases[] = {
        {"after one another",
         {{0, 3, 'r'}, {0, 4, 'r'}, {0, 5, 'r'}, {0, 7, 'r'}},
         {"01268", "01234567"}},
        {"backwards", {{0, 7, 'r'}, {0, 6, 'r'}, {0, 5, 'r'}, {0, 0, 'r'}}, {"12348", "01234567"}},
        {"each after its text",
         {{0, 2, 'x'}, {0, 2, 'r'}, {0, 3, 'x'}, {0, 3, 'r'}, {0, 4, 'x'}, {0, 4, 'r'}},
         {"015678", "01234567"}},
        {"the node before the last removed one",
         {{0, 4, 'r'}, {0, 3, 'r'}, {0, 5, 'r'}, {0, 2, 'r'}},
         {"01678", "01234567"}},
        {"a replaced node, then its neighbours",
         {{0, 3, 'p'}, {0, 9, 'r'}, {0, 4, 'r'}, {0, 2, 'r'}},
         {"015678", "01234567"}},
        {"two lists in turn",
         {{0, 1, 'r'},
          {1, 1, 'r'},
          {0, 2, 'r'},
          {1, 6, 'r'},
          {0, 3, 'r'},
          {1, 2, 'r'},
          {0, 8, 'r'}},
         {"04567", "03457"}},
        {"the first and the last",
         {{0, 0, 'r'}, {0, 8, 'r'}, {0, 1, 'r'}, {0, 7, 'r'}},
         {"23456", "01234567"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            // Group 0 holds nine children, each holding a text; group 1 eight.
            Edr_Node *g[2] = {make(doc, root, Edr_Insert_lastChild, 1),
                              make(doc, root, Edr_Insert_lastChild, 2)};
            std::vector<Edr_Node *> kid[2], text[2];
            for (int k = 0; k < 2; k++)
                for (uint32_t i = 0; i < (k ? 8u : 9u); i++) {
                    kid[k].push_back(make(doc, g[k], Edr_Insert_lastChild, i));
                    Edr_Node *t = nullptr;
                    ASSERT_EQ(
                        Edr_Node_createText(doc, kid[k][i], Edr_Insert_lastChild, &t, u"x", 1), 0);
                    text[k].push_back(t);
                }
            Edr_Node *replacing = nullptr;
            for (const Step &st : c.steps) {
                Edr_Node *n = st.child == 9 ? replacing : kid[st.group][size_t(st.child)];
                if (st.op == 'p') {
                    replacing = make(doc, n, Edr_Insert_replace, 9);
                    continue;
                }
                ASSERT_EQ(
                    Edr_Node_addRefLive(doc, st.op == 'x' ? text[st.group][size_t(st.child)] : n),
                    0);
                ASSERT_EQ(Edr_Node_remove(doc, st.op == 'x' ? text[st.group][size_t(st.child)] : n),
                          0);
            }
            for (int k = 0; k < 2; k++) {
                EXPECT_EQ(kids(g[k]), c.left[k]);
                Edr_Group *gr = Edr_Node_group(g[k]);
                Edr_Node *last = gr->firstChild;
                while (last && last->next)
                    last = last->next;
                EXPECT_EQ(gr->lastChild, last);
            }
            // Nodes linked before the first and the last of what is left
            // land in their places.
            Edr_Group *g0 = Edr_Node_group(g[0]);
            Edr_Node *n1 = make(doc, g0->firstChild, Edr_Insert_before, 9);
            Edr_Node *n2 = make(doc, g0->lastChild, Edr_Insert_before, 9);
            std::string left = c.left[0];
            EXPECT_EQ(kids(g[0]), "9" + left.substr(0, left.size() - 1) + "9" + left.back());
            Edr_Node_release(doc, n1);
            Edr_Node_release(doc, n2);
            for (int k = 0; k < 2; k++)
                for (size_t i = 0; i < kid[k].size(); i++) {
                    Edr_Node_release(doc, kid[k][i]);
                    Edr_Node_release(doc, text[k][i]);
                }
            Edr_Node_release(doc, replacing);
            Edr_Node_release(doc, g[0]);
            Edr_Node_release(doc, g[1]);
        });
    }
}

// A group whose children were being removed goes and is collected with
// them; a group made afterwards (which may take its place in memory) has
// its children removed soundly.
TEST_F(NodeTest, RemovalsAfterACollectedGroupFindTheirPlaces)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(round);
            Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
            Edr_Node *k[5];
            for (uint32_t i = 0; i < 5; i++)
                k[i] = make(doc, g, Edr_Insert_lastChild, i);
            ASSERT_EQ(Edr_Node_remove(doc, k[2]), 0);
            ASSERT_EQ(Edr_Node_remove(doc, k[3]), 0);
            EXPECT_EQ(kids(g), "014");
            ASSERT_EQ(Edr_Node_remove(doc, g), 0);
            for (int i : {0, 1, 4})
                Edr_Node_release(doc, k[i]);
            Edr_Node *dead = nullptr;
            ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
            EXPECT_EQ(chain(doc), "");
            Edr_Doc_freeDead(doc, dead);
        }
        EXPECT_EQ(kids(root), "");
    });
}

// Removing the visible children of a group takes every run of enabled
// children and leaves the disabled ones in their order, wherever they
// stand; the runs go to the unlinked chain.
TEST_F(NodeTest, RemovingVisibleChildrenKeepsTheDisabledOnes)
{
    struct Case {
        const char *shown; // one child each, 'e' enabled, 'd' disabled
        const char *left;  // the elements left (the child's index)
        const char *chained;
    };
    const Case cases[] = {
        {"eeee", "", "0123"},     {"dddd", "0123", ""},         {"ededed", "135", "024"},
        {"deedde", "034", "125"}, {"eedeeedd", "267", "01345"}, {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
            std::vector<Edr_Node *> k;
            for (uint32_t i = 0; c.shown[i]; i++) {
                k.push_back(make(doc, g, Edr_Insert_lastChild, i));
                if (c.shown[i] == 'd') {
                    ASSERT_EQ(Edr_Node_setEnabled(doc, k.back(), 0), 0);
                }
            }
            ASSERT_EQ(Edr_Node_removeVisibleChildren(doc, g), 0);
            EXPECT_EQ(kids(g), c.left);
            EXPECT_EQ(chain(doc), c.chained);
            Edr_Group *gr = Edr_Node_group(g);
            Edr_Node *last = gr->firstChild;
            while (last && last->next)
                last = last->next;
            EXPECT_EQ(gr->lastChild, last);
            for (Edr_Node *n : k)
                Edr_Node_release(doc, n);
            Edr_Node_release(doc, g);
        });
    }
}

// A detached run joins the chain whole; detaching a chained node alone
// moves it to the end; collection takes dead nodes from anywhere (the last
// one included) and leaves a sound chain that later runs append to.
TEST_F(NodeTest, UnlinkedChainRunsMovesAndCollection)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *n[6];
        for (uint32_t i = 0; i < 6; i++)
            n[i] = make(doc, root, Edr_Insert_lastChild, i + 1);
        ASSERT_EQ(Edr_Node_detach(doc, n[1], n[3]), 0);
        EXPECT_EQ(chain(doc), "234");
        EXPECT_EQ(kids(root), "156");
        ASSERT_EQ(Edr_Node_insert(doc, nullptr, Edr_Insert_detach, n[2], nullptr), 0);
        EXPECT_EQ(chain(doc), "243");
        // 2 and 3 (the last) die; 4 keeps its handle.
        Edr_Node_release(doc, n[1]);
        Edr_Node_release(doc, n[2]);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        EXPECT_EQ(chain(doc), "4");
        for (Edr_Node *d = dead; d; d = d->next)
            EXPECT_FALSE(d->marks & Edr_Node_chainedMark);
        ASSERT_EQ(Edr_Node_detach(doc, n[5], nullptr), 0);
        EXPECT_EQ(chain(doc), "46");
        // Restored nodes come back at the end, chained again.
        Edr_Doc_restoreDead(doc, dead);
        EXPECT_EQ(chain(doc), "4623");
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        EXPECT_EQ(chain(doc), "46");
        Edr_Doc_freeDead(doc, dead);
        for (int i : {0, 3, 4, 5})
            Edr_Node_release(doc, n[i]);
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        EXPECT_EQ(chain(doc), "");
        Edr_Doc_freeDead(doc, dead);
    });
}

// A dead group's children go to the chain and are collected in the same
// pass, even when the group was the chain's last node.
TEST_F(NodeTest, UnlinkedChainCollectsADeadSubtreeInOnePass)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *a = make(doc, g, Edr_Insert_lastChild, 2);
        Edr_Node *b = make(doc, a, Edr_Insert_lastChild, 3);
        ASSERT_EQ(Edr_Node_remove(doc, g), 0);
        EXPECT_EQ(chain(doc), "1");
        Edr_Node_release(doc, a);
        Edr_Node_release(doc, b);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        int collected = 0;
        for (Edr_Node *d = dead; d; d = d->next)
            collected++;
        EXPECT_EQ(collected, 3);
        EXPECT_EQ(chain(doc), "");
        Edr_Doc_freeDead(doc, dead);
        // The emptied chain takes a new run from scratch.
        Edr_Node *c = make(doc, root, Edr_Insert_lastChild, 4);
        ASSERT_EQ(Edr_Node_detach(doc, c, c), 0);
        EXPECT_EQ(chain(doc), "4");
        Edr_Node_release(doc, c);
    });
}

TEST_F(NodeTest, RefusedInsertionsChangeNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = make(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *b = make(doc, a, Edr_Insert_lastChild, 2);
        Edr_Node *c = make(doc, b, Edr_Insert_lastChild, 3);
        Edr_Node *s = make(doc, root, Edr_Insert_lastChild, 4);
        uint16_t stamp = doc->stamp;
        struct Case {
            Edr_Node *anchor;
            int32_t mode;
            Edr_Node *node;
            int expect;
        };
        const Case cases[] = {
            {c, Edr_Insert_lastChild, a, Res_wouldNest},  // under its own descendant
            {a, Edr_Insert_firstChild, a, Res_wouldNest}, // under itself
            {c, Edr_Insert_before, a, Res_wouldNest},     // beside its descendant
            {s, Edr_Insert_after, a, Res_wouldNest},      // anchor in the moved run
            {a, Edr_Insert_before, a, Res_wouldNest},     // anchored on itself
            {a, Edr_Insert_lastChild, root, Res_noParent},
            {root, Edr_Insert_after, s, Res_noParent}, // the root has no parent
        };
        for (const Case &k : cases) {
            EXPECT_EQ(Edr_Node_insert(doc, k.anchor, k.mode, k.node, nullptr), k.expect);
            EXPECT_EQ(kids(root), "14");
            EXPECT_EQ(kids(a), "2");
            EXPECT_EQ(kids(b), "3");
        }
        EXPECT_EQ(doc->stamp, stamp);
        // A mode outside the six is refused: no reference handed out, and
        // a creator frees the node it made.
        uint32_t sRefs = Edr_Node_refCount(s);
        for (int32_t mode : {6, 7, -1, INT32_MAX, INT32_MIN}) {
            SCOPED_TRACE(mode);
            Edr_Node *out = s;
            EXPECT_EQ(Edr_Node_insert(doc, a, mode, s, &out), Res_missingArgument);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(Edr_Node_refCount(s), sRefs);
            size_t used = TestHeap_usedBytes();
            Edr_Node *made = s;
            EXPECT_EQ(Edr_Node_createGroup(doc, a, mode, 8, &made), Res_missingArgument);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(TestHeap_usedBytes(), used);
            EXPECT_EQ(kids(root), "14");
            EXPECT_EQ(kids(a), "2");
        }
        EXPECT_EQ(doc->stamp, stamp);
        // No document: a creator frees the node it made and says so.
        {
            size_t used = TestHeap_usedBytes();
            Edr_Node *made = s;
            EXPECT_EQ(Edr_Node_createGroup(nullptr, a, Edr_Insert_lastChild, 8, &made),
                      Res_missingArgument);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(Edr_Node_createText(nullptr, a, Edr_Insert_lastChild, &made, u"x", 1),
                      Res_missingArgument);
            EXPECT_EQ(TestHeap_usedBytes(), used);
            EXPECT_EQ(kids(a), "2");
        }
        // A dead anchor: a creator frees its node and the tree stays.
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Node_newGroup(&dead, 9), 0);
        ASSERT_EQ(Edr_Node_insert(doc, root, Edr_Insert_lastChild, dead, nullptr), 0);
        size_t before = TestHeap_usedBytes();
        for (int32_t mode : {1, 2, 3, 4, 5}) {
            Edr_Node *n = nullptr;
            EXPECT_EQ(Edr_Node_createText(doc, dead, mode, &n, u"x", 1), Res_deadNode);
            EXPECT_EQ(n, nullptr);
        }
        EXPECT_EQ(kids(root), "149");
        EXPECT_EQ(TestHeap_usedBytes(), before);
        // Removing the root or a dead node.
        EXPECT_EQ(Edr_Node_remove(doc, root), Res_noParent);
        EXPECT_EQ(Edr_Node_remove(doc, dead), Res_deadNode);
        EXPECT_EQ(kids(root), "149");
        for (Edr_Node *n : {a, b, c, s})
            Edr_Node_release(doc, n);
    });
}

TEST_F(NodeTest, ReferenceCountSaturatesWithoutTouchingTheFlags)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *n = make(doc, root, Edr_Insert_lastChild, 1);
        uint32_t high = n->flags & ~uint32_t(Edr_Node_countMask);
        n->flags = high | Edr_Node_countMask; // 65535 handles
        EXPECT_EQ(Edr_Node_addRefLocked(doc, n), Res_refCountFull);
        EXPECT_EQ(Edr_Node_addRefLive(doc, n), Res_refCountFull);
        Edr_Node *got = nullptr;
        EXPECT_EQ(Edr_Node_acquire(doc, n, &got), Res_refCountFull);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(n->flags, high | Edr_Node_countMask);
        EXPECT_EQ(Edr_Node_type(n), Edr_NodeType_group);
        n->flags = high | Edr_Node_countUnit;
        Edr_Node_release(doc, n);
        Edr_Node_release(doc, n); // never below 0
        EXPECT_EQ(n->flags, high);
    });
}

TEST_F(NodeTest, StampWrapsAndTextNulsBecomeReplacementCharacters)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        doc->stamp = 65535;
        const char16_t text[] = {'a', 0, 'b'};
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &t, text, 3), 0);
        EXPECT_EQ(doc->stamp, 0);
        uint16_t seen = 65535;
        EXPECT_EQ(Edr_Doc_stampChanged(doc, &seen), 1);
        EXPECT_EQ(Edr_Doc_stampChanged(doc, &seen), 0);
        char16_t *copy = nullptr;
        ASSERT_EQ(Edr_Node_copyText(doc, t, &copy), 0);
        const char16_t want[] = {'a', 0xFFFD, 'b', 0};
        EXPECT_EQ(memcmp(copy, want, sizeof(want)), 0);
        Mem_free(copy);
        Edr_Node *empty = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, root, Edr_Insert_lastChild, &empty, nullptr, 0), 0);
        EXPECT_EQ(Edr_Node_textPayload(empty)->length, 0u);
        EXPECT_EQ(Edr_Node_textPayload(empty)->chars[0], 0);
        EXPECT_EQ(Edr_Node_copyText(doc, root, &copy), Res_notText);
        Edr_Node_release(doc, t);
        Edr_Node_release(doc, empty);
    });
}

// Ten thousand nodes built with every insert mode, walked, partly
// unlinked, collected and destroyed.
TEST_F(NodeTest, LargeTreeBuildWalkUnlinkCollectDestroy)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        std::vector<Edr_Node *> groups{root};
        int made = 0;
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        while (made < 10000) {
            Edr_Node *anchor = groups[next() % groups.size()];
            int32_t mode = int32_t(1 + next() % 5);
            if (anchor == root && mode >= 3)
                mode = 1 + int32_t(next() % 2);
            if (mode >= 3 && !anchor->parentNode)
                mode = 2;
            Edr_Node *n = nullptr;
            if (next() % 3 == 0) {
                ASSERT_EQ(Edr_Node_createText(doc, anchor, mode, &n, u"text", 4), 0);
            } else {
                ASSERT_EQ(Edr_Node_createGroup(doc, anchor, mode, made, &n), 0);
                groups.push_back(n);
            }
            if (mode == Edr_Insert_replace) {
                // The replaced anchor is off the tree; stop anchoring on it.
                for (auto &g : groups)
                    if (g == anchor)
                        g = root;
            }
            if (Edr_Node_type(n) != Edr_NodeType_group)
                Edr_Node_release(doc, n);
            made++;
        }
        int inTree = 0;
        ASSERT_EQ(Edr_Doc_walkLocked(doc, countVisit, nullptr, &inTree, 0, root), 0);
        int onChain = 0;
        for (Edr_Node *u = doc->unlinked; u; u = u->next)
            onChain++;
        EXPECT_GT(inTree, 5000);
        // Unlink some root children, drop every handle, then collect.
        for (int i = 0; i < 20 && Edr_Node_firstChild(root); i++)
            ASSERT_EQ(Edr_Node_detach(doc, Edr_Node_firstChild(root), Edr_Node_firstChild(root)),
                      0);
        for (Edr_Node *g : groups)
            if (g != root)
                Edr_Node_dropRefLocked(doc, g);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        int collected = 0;
        for (Edr_Node *d = dead; d; d = d->next) {
            EXPECT_TRUE(d->flags & Edr_Node_deletedBit);
            collected++;
        }
        EXPECT_GT(collected, onChain);
        EXPECT_EQ(doc->unlinked, nullptr);
        // Restore and collect again: the same nodes come back.
        Edr_Doc_restoreDead(doc, dead);
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        int again = 0;
        for (Edr_Node *d = dead; d; d = d->next)
            again++;
        EXPECT_EQ(again, collected);
        Edr_Doc_freeDead(doc, dead);
        int left = 0;
        ASSERT_EQ(Edr_Doc_walkLocked(doc, countVisit, nullptr, &left, 0, root), 0);
        EXPECT_GT(left, 1);
        EXPECT_LT(left, inTree);
    });
}

int skipGroups(Edr_Node *node, int *, int *skip, void *context)
{
    *static_cast<std::string *>(context) += "<" + std::to_string(Edr_Node_type(node));
    *skip = Edr_Node_type(node) == Edr_NodeType_group && Edr_Node_group(node)->element == 2;
    return 0;
}

int postLog(Edr_Node *node, int *, void *context)
{
    *static_cast<std::string *>(context) += ">" + std::to_string(Edr_Node_type(node));
    return 0;
}

TEST_F(NodeTest, WalksAndGetters)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *a = make(doc, root, Edr_Insert_lastChild, 1);
        Edr_Node *b = make(doc, a, Edr_Insert_lastChild, 2);
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, b, Edr_Insert_lastChild, &t, u"x", 1), 0);
        Edr_Node *c = make(doc, a, Edr_Insert_lastChild, 3);
        std::string trace;
        ASSERT_EQ(Edr_Node_walk(skipGroups, postLog, &trace, 0, a), 0);
        // The skipped group still gets its post-visit.
        EXPECT_EQ(trace, "<1<1>1<1>1>1");
        trace.clear();
        ASSERT_EQ(Edr_Node_walk(skipGroups, postLog, &trace, 1, t), 0);
        EXPECT_EQ(trace, "");
        // Disabled last child: the last enabled one, or none.
        ASSERT_EQ(Edr_Node_setEnabled(doc, c, 0), 0);
        Edr_Node *got = nullptr;
        ASSERT_EQ(Edr_Node_getLastChild(doc, a, &got), 0);
        EXPECT_EQ(got, b);
        Edr_Node_release(doc, got);
        ASSERT_EQ(Edr_Node_setEnabled(doc, b, 0), 0);
        ASSERT_EQ(Edr_Node_getLastChild(doc, a, &got), 0);
        EXPECT_EQ(got, nullptr);
        ASSERT_EQ(Edr_Node_getNextSibling(doc, root, &got), 0);
        EXPECT_EQ(got, nullptr);
        ASSERT_EQ(Edr_Doc_nthRootChild(doc, 0, &got), 0);
        EXPECT_EQ(got, a);
        Edr_Node_release(doc, got);
        ASSERT_EQ(Edr_Doc_nthRootChild(doc, 1, &got), 0);
        EXPECT_EQ(got, nullptr);
        ASSERT_EQ(Edr_Node_findAncestorByElement(doc, t, 1, &got), 0);
        EXPECT_EQ(got, a);
        Edr_Node_release(doc, got);
        EXPECT_TRUE(Edr_Node_isWithin(doc, t, a));
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Node_newGroup(&dead, 0), 0);
        EXPECT_EQ(Edr_Node_getFirstChild(doc, dead, &got), Res_deadNode);
        Edr_Node_destroy(doc, dead);
        for (Edr_Node *n : {a, b, t, c})
            Edr_Node_release(doc, n);
    });
}

// Ids added one at a time to a list of its own (grown in place) stay
// ascending with duplicates kept, also after the list was replaced whole
// by a longer or a shorter one.
TEST_F(NodeTest, ManyIdsAddedOneByOneStayAscending)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        std::vector<uint32_t> want;
        auto add = [&](uint32_t id) {
            ASSERT_EQ(Edr_Node_addId(doc, g, id), 0);
            want.push_back(id);
        };
        auto check = [&](const char *when) {
            SCOPED_TRACE(when);
            std::vector<uint32_t> sorted = want;
            std::sort(sorted.begin(), sorted.end());
            sorted.push_back(0);
            uint32_t *ids = nullptr, n = 0;
            ASSERT_EQ(Edr_Node_copyIdList(doc, g, &ids, &n), 0);
            EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), sorted);
            Mem_free(ids);
        };
        for (uint32_t i = 1; i <= 3000; i++)
            add(i % 7 == 0 ? 5000 - i : 10 * i); // mostly rising, some not
        add(10);                                 // a duplicate
        check("grown");
        const uint32_t three[] = {4, 9, 0}, four[] = {2, 6, 8, 0};
        ASSERT_EQ(Edr_Node_setIds(doc, g, four, 4), 0);
        want = {2, 6, 8};
        add(7);
        add(1);
        add(100);
        check("after a list of three");
        ASSERT_EQ(Edr_Node_setIds(doc, g, three, 3), 0);
        want = {4, 9};
        add(5);
        add(3);
        check("after a list in the node");
        Edr_Node_release(doc, g);
    });
}

TEST_F(NodeTest, ClassNamesAndIdsInOrder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        StrTable *table = StrTable_create(nullptr);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(Edr_Doc_setStringTable(doc, table), 0);
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        // Intern in an order that differs from the text's.
        uint32_t zeta = 0;
        ASSERT_EQ(Edr_Doc_internStringZ(doc, u".zeta", &zeta), 0);
        const char16_t names[] = u"  beta  \talpha zeta";
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, names, uint32_t(Ustr_len(names))), 0);
        uint32_t *ids = nullptr, n = 0;
        ASSERT_EQ(Edr_Node_copyIdList(doc, g, &ids, &n), 0);
        ASSERT_EQ(n, 4u);
        EXPECT_EQ(ids[0], zeta);
        EXPECT_LT(ids[0], ids[1]);
        EXPECT_LT(ids[1], ids[2]);
        EXPECT_EQ(ids[3], 0u);
        Mem_free(ids);
        char16_t *text = nullptr;
        ASSERT_EQ(Edr_Node_getClassNames(doc, g, &text), 0);
        EXPECT_EQ(Ustr_cmp(text, u"zeta beta alpha"), 0);
        Mem_free(text);
        // A duplicate id is stored twice.
        ASSERT_EQ(Edr_Node_addId(doc, g, zeta), 0);
        ASSERT_EQ(Edr_Node_copyIdList(doc, g, &ids, &n), 0);
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(ids[0], zeta);
        EXPECT_EQ(ids[1], zeta);
        Mem_free(ids);
        // Id text round trip without its "#".
        ASSERT_EQ(Edr_Node_setIdText(doc, g, u"main", 4), 0);
        ASSERT_EQ(Edr_Node_getIdText(doc, g, &text), 0);
        EXPECT_EQ(Ustr_cmp(text, u"main"), 0);
        Mem_free(text);
        // An id that names nothing in the table (a key above its ids, or one
        // never interned) has no text, and reading it is no failure.
        for (uint32_t id : {0x12345u, 60000u}) {
            SCOPED_TRACE(id);
            ASSERT_EQ(Edr_Node_setIdName(doc, g, id), 0);
            text = nullptr;
            EXPECT_EQ(Edr_Node_getIdText(doc, g, &text), 0);
            EXPECT_EQ(text, nullptr);
            Mem_free(text);
        }
        for (auto c : {std::pair<uint32_t, int>{40000, 0}, {32767, 32767}, {5, 5}}) {
            ASSERT_EQ(Edr_Node_setTabIndex(doc, g, c.first), 0);
            EXPECT_EQ(Edr_Node_group(g)->ext->tabIndex, c.second);
        }
        Edr_Node_release(doc, g);
    });
}

// A name table holds 65535 names. Once it is full, a class name, id, name
// or label it does not hold is left off the group, and the group keeps the
// names the table holds; no call fails, as a whole page would fail with
// it. Interning reports the full table apart from memory that ran out,
// and memory that runs out is still an error that leaves the group as it
// was.
TEST_F(NodeTest, NamesAFullTableCannotHoldAreLeftOff)
{
    auto S = [](const char16_t *w) { return std::string(w, w + Ustr_len(w)); };
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        StrTable *table = StrTable_create(nullptr);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(Edr_Doc_setStringTable(doc, table), 0);
        for (const char16_t *held : {u".a", u".b", u"#a", u"a"})
            ASSERT_NE(StrTable_intern(table, held), 0);
        char16_t filler[8] = u"f00000";
        for (uint32_t i = 0; !StrTable_isFull(table); i++) {
            for (int d = 5, v = int(i); d >= 1; d--, v /= 10)
                filler[d] = char16_t(u'0' + v % 10);
            ASSERT_NE(StrTable_intern(table, filler), 0);
        }
        uint32_t id = 7;
        EXPECT_EQ(Edr_Doc_internStringZ(doc, u".new", &id), Res_tableFull);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(Edr_Doc_internStringZ(doc, u".A", &id), 0);
        EXPECT_EQ(id, StrTable_find(table, u".a"));

        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        auto classes = [&]() {
            char16_t *text = nullptr;
            EXPECT_EQ(Edr_Node_getClassNames(doc, g, &text), 0);
            std::string out = text ? S(text) : "(none)";
            Mem_free(text);
            return out;
        };
        const struct {
            const char16_t *names;
            const char *want;
        } cases[] = {
            {u"a new b", "a b"},
            {u"new1 new2", "(none)"},
            {u"b new a", "a b"},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(Edr_Node_setClassNames(doc, g, c.names, uint32_t(Ustr_len(c.names))), 0)
                << S(c.names);
            EXPECT_EQ(classes(), c.want) << S(c.names);
        }

        // An id, name or label the table cannot hold leaves the group
        // without one, not with the one it had.
        uint32_t word = 0;
        ASSERT_EQ(Edr_Node_setIdText(doc, g, u"a", 1), 0);
        ASSERT_EQ(Edr_Node_getIdNameWord(doc, g, &word), 0);
        EXPECT_EQ(word, StrTable_find(table, u"#a"));
        EXPECT_EQ(Edr_Node_setIdText(doc, g, u"new", 3), 0);
        ASSERT_EQ(Edr_Node_getIdNameWord(doc, g, &word), 0);
        EXPECT_EQ(word, 0u);
        char16_t *text = nullptr;
        ASSERT_EQ(Edr_Node_setInternedText(doc, g, u"a", 1), 0);
        ASSERT_EQ(Edr_Node_setInternedText2(doc, g, u"a", 1), 0);
        EXPECT_EQ(Edr_Node_setInternedText(doc, g, u"new", 3), 0);
        EXPECT_EQ(Edr_Node_setInternedText2(doc, g, u"new", 3), 0);
        ASSERT_EQ(Edr_Node_getName(doc, g, &text), 0);
        EXPECT_EQ(text, nullptr);
        Mem_free(text);
        ASSERT_EQ(Edr_Node_getLabelText(doc, g, &text), 0);
        EXPECT_EQ(text, nullptr);
        Mem_free(text);

        // Memory that runs out is no full table.
        ASSERT_EQ(Edr_Node_setIdText(doc, g, u"a", 1), 0);
        ASSERT_EQ(Edr_Node_setClassNames(doc, g, u"b", 1), 0);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Node_setIdText(doc, g, u"new", 3), Res_noMemory);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Node_setClassNames(doc, g, u"a new", 5), Res_noMemory);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Node_setInternedText(doc, g, u"new", 3), Res_noMemory);
        Mem_failAfter(0);
        ASSERT_EQ(Edr_Node_getIdNameWord(doc, g, &word), 0);
        EXPECT_EQ(word, StrTable_find(table, u"#a"));
        EXPECT_EQ(classes(), "b");
        ASSERT_EQ(Edr_Node_getName(doc, g, &text), 0);
        EXPECT_EQ(text, nullptr);
        Mem_free(text);
        Edr_Node_release(doc, g);

        // A table that is not full: memory that runs out while a name is
        // added is reported as such.
        ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        Mem_failAfter(1);
        EXPECT_EQ(Edr_Doc_internStringZ(doc, u"x", &id), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(id, 0u);
    });
}

// The tab index is set under the write lock: a writer waits for a reader.
TEST_F(NodeTest, TabIndexWaitsForReaders)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        bool done = false;
        Edr_Doc_readLock(doc);
        Task_detach(spawn("writer", 4, [&] {
            EXPECT_EQ(Edr_Node_setTabIndex(doc, g, 9), 0);
            done = true;
        }));
        Task_yield(ctx());
        EXPECT_FALSE(done);
        EXPECT_EQ(Edr_Node_group(g)->ext, nullptr);
        Edr_Doc_readUnlock(doc);
        for (int i = 0; i < 10 && !done; i++)
            Task_reschedule(ctx());
        EXPECT_TRUE(done);
        ASSERT_NE(Edr_Node_group(g)->ext, nullptr);
        EXPECT_EQ(Edr_Node_group(g)->ext->tabIndex, 9);
        Edr_Node_release(doc, g);
    });
}

std::string records(Edr_Node *g)
{
    std::string s;
    for (Edr_AttrRecord *r = Edr_Node_group(g)->ext ? Edr_Node_group(g)->ext->records : nullptr; r;
         r = r->next) {
        s += std::to_string(r->key) + "/" + std::to_string(r->key2) + ":";
        for (const char16_t *p = r->value; *p; p++)
            s += char(*p);
        s += " ";
    }
    return s;
}

TEST_F(NodeTest, AttributeRecordsKeepTheirOrder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        auto add = [&](uint32_t key, uint32_t key2, const char16_t *v, intptr_t word,
                       uint32_t mode) {
            ASSERT_EQ(
                Edr_Node_addRecord(doc, g, key, key2, 0, v, uint32_t(Ustr_len(v)), word, mode), 0);
        };
        add(1, 0, u"a", 1, 0);
        add(2, 0, u"b", 0, 0);
        add(1, 1, u"c", 1, 0);
        add(1, 0, u"d", 1, 0);
        EXPECT_EQ(records(g), "1/0:a 2/0:b 1/1:c 1/0:d ");
        add(2, 0, u"e", 0, 2); // (2, 0) exists: the new record is dropped
        EXPECT_EQ(records(g), "1/0:a 2/0:b 1/1:c 1/0:d ");
        add(1, 0, u"f", 1, 1); // replaces both (1, 0) records
        EXPECT_EQ(records(g), "2/0:b 1/1:c 1/0:f ");
        EXPECT_TRUE(Edr_Node_hasRecordWord(doc, g, 1));
        add(3, 0, u"g", 0, 0); // appended after the records a replace kept
        EXPECT_EQ(records(g), "2/0:b 1/1:c 1/0:f 3/0:g ");
        add(3, 0, u"h", 1, 1); // the last record replaced: the new one is last
        add(4, 0, u"i", 0, 0);
        EXPECT_EQ(records(g), "2/0:b 1/1:c 1/0:f 3/0:h 4/0:i ");
        ASSERT_EQ(Edr_Node_removeRecords(doc, g, 4), 0);  // a word of 0: kept
        ASSERT_EQ(Edr_Node_removeRecords(doc, g, 30), 0); // every record with a word
        EXPECT_EQ(records(g), "2/0:b 4/0:i ");
        EXPECT_NE(doc->freeRecords, nullptr);
        add(5, 0, u"j", 1, 0);
        ASSERT_EQ(Edr_Node_removeRecords(doc, g, 5), 0); // the last one goes
        add(6, 0, u"k", 0, 0);
        EXPECT_EQ(records(g), "2/0:b 4/0:i 6/0:k ");
        Edr_Node_freeRecordsList(g);
        add(7, 0, u"l", 0, 0);
        EXPECT_EQ(records(g), "7/0:l ");
        Edr_Node_release(doc, g);
    });
}

// Adding or removing handler records changes what the group is (a focus
// target or not): the group is marked changed and a change is queued; an
// add that is discarded (mode 2) or a removal that finds nothing changes
// nothing.
TEST_F(NodeTest, AttributeRecordChangesMarkTheGroupAndQueueAChange)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        Edr_MgrState *st = Edr_Mgr_state(doc);
        ASSERT_NE(st, nullptr);
        auto reset = [&] {
            g->flags &= ~uint32_t(Edr_Node_changedBit);
            st->changedSincePass = 0;
        };
        auto marked = [&] {
            return (g->flags & Edr_Node_changedBit) != 0 && st->changedSincePass != 0;
        };
        struct Step {
            const char *what;
            std::function<int()> call;
            bool changes;
        };
        const Step steps[] = {
            {"append", [&] { return Edr_Node_addRecord(doc, g, 20, 0, 0, u"a", 1, 1, 0); }, true},
            {"mode 2 kept", [&] { return Edr_Node_addRecord(doc, g, 20, 0, 0, u"b", 1, 1, 2); },
             false},
            {"mode 1 replace", [&] { return Edr_Node_addRecord(doc, g, 20, 0, 0, u"c", 1, 1, 1); },
             true},
            {"remove none", [&] { return Edr_Node_removeRecords(doc, g, 8); }, false},
            {"remove", [&] { return Edr_Node_removeRecords(doc, g, 20); }, true},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            reset();
            ASSERT_EQ(step.call(), 0);
            EXPECT_EQ(marked(), step.changes);
        }
        Edr_Node_release(doc, g);
    });
}

TEST_F(NodeTest, PropertyListsAreClonedOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
        ASSERT_EQ(Edr_Node_setPropString(doc, g, 30, u"serif"), 0);
        StyleRule *copy = nullptr;
        ASSERT_EQ(Edr_Node_getPropList0(doc, g, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, Edr_Node_group(g)->ext->props[0]);
        EXPECT_EQ(StyleRule_findProp(copy, 30)->value.type, PropType_ustr);
        StyleRule_destroy(copy);
        Edr_Node *t = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, g, Edr_Insert_lastChild, &t, u"x", 1), 0);
        char16_t *inherited = Edr_Node_findInheritedString(doc, t, 30);
        EXPECT_EQ(Ustr_cmp(inherited, u"serif"), 0);
        Mem_free(inherited);
        ASSERT_EQ(Edr_Node_getPropList(doc, g, 2, &copy), 0);
        EXPECT_EQ(copy, nullptr);
        Edr_Node_release(doc, t);
        Edr_Node_release(doc, g);
    });
}

// A group holding a URL (subtype 5) owns its copy: reading it gives a copy
// of its own, and whatever value the group takes next, the URL goes with
// the old value (the fixture's heap check finds any left behind).
TEST_F(NodeTest, SubtypeUrlGoesWhenReplaced)
{
    struct Case {
        uint32_t subtype;
        bool url;
        uintptr_t word;
    };
    const Case cases[] = {
        {Edr_Subtype_none, false, 0},
        {3, false, 0},
        {Edr_Subtype_word, false, 7},
        {Edr_Subtype_url, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subtype);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *g = make(doc, root, Edr_Insert_lastChild, 1);
            Url *first = Url_new(u"http://host/a");
            ASSERT_NE(first, nullptr);
            ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_url, first), 0);
            Url_free(first);
            uint32_t sub = 0;
            void *value = nullptr;
            ASSERT_EQ(Edr_Node_getSubtype(doc, g, &sub, &value), 0);
            EXPECT_EQ(sub, uint32_t(Edr_Subtype_url));
            ASSERT_NE(value, nullptr);
            EXPECT_NE(value, Edr_Node_group(g)->subtypeValue) << "a copy is handed out";
            Url_free(static_cast<Url *>(value));

            Url *next = c.url ? Url_new(u"http://host/b") : nullptr;
            void *given = c.url ? static_cast<void *>(next) : reinterpret_cast<void *>(c.word);
            ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, c.subtype, given), 0);
            Url_free(next);
            EXPECT_EQ(Edr_Node_subtype(g), c.subtype);
            if (c.url) {
                char16_t *path = nullptr;
                ASSERT_EQ(Url_getPart(static_cast<Url *>(Edr_Node_group(g)->subtypeValue),
                                      UrlPart_path, &path),
                          1);
                EXPECT_EQ(Ustr_cmp(path, u"/b"), 0);
                Mem_free(path);
            } else if (c.subtype != Edr_Subtype_word) {
                EXPECT_EQ(Edr_Node_group(g)->subtypeValue, nullptr);
            }
            // The word 7 is no form record: the group lets go of it before
            // it goes (its teardown would hand a word to the form code).
            if (c.subtype == Edr_Subtype_word) {
                ASSERT_EQ(Edr_Node_setSubtypeValue(doc, g, Edr_Subtype_none, nullptr), 0);
            }
            Edr_Node_release(doc, g);
        });
    }
}

// Page lookups by index interleaved with changes to the root's child list:
// every lookup must name the same child as a plain walk from the first one,
// whether it is read-only, remembers its place (marking a page), or follows
// an insert, a removal or a detached run that shifted the indices.
TEST_F(NodeTest, RootChildLookupsFollowListChanges)
{
    struct Step {
        char op; // m mark, p drop page, l look up, b insert before, a append, r take out, d take
                 // out two
        uint32_t index;
    };
    const std::vector<std::vector<Step>> cases = {
        // forward page by page, as a viewer turns pages
        {{'m', 0}, {'l', 0}, {'p', 1}, {'p', 0}, {'m', 1}, {'l', 1}, {'p', 2}, {'m', 2}, {'l', 3}},
        // backwards and jumps, then past the end
        {{'m', 7}, {'m', 5}, {'l', 6}, {'m', 2}, {'l', 7}, {'m', 0}, {'l', 8}, {'m', 9}, {'l', 4}},
        // an insert in front of the remembered page shifts it
        {{'m', 4}, {'b', 2}, {'l', 4}, {'m', 5}, {'b', 0}, {'m', 5}, {'l', 6}},
        // removals before, at and after the remembered page
        {{'m', 4},
         {'m', 5},
         {'r', 3},
         {'l', 4},
         {'m', 4},
         {'r', 4},
         {'l', 4},
         {'r', 5},
         {'m', 5},
         {'m', 6}},
        // a detached run, then appends at the end
        {{'m', 6}, {'p', 3}, {'d', 2}, {'l', 3}, {'m', 6}, {'a', 0}, {'a', 0}, {'l', 8}, {'m', 9}},
        // the first page goes while later pages are remembered
        {{'m', 1}, {'m', 3}, {'r', 0}, {'l', 0}, {'l', 2}, {'b', 0}, {'l', 1}, {'m', 3}},
        // pages added at the end one by one, each dropped by its number as
        // it comes (the remembered places stay), then one added in front
        {{'m', 0},
         {'a', 0},
         {'p', 8},
         {'a', 0},
         {'l', 9},
         {'p', 9},
         {'m', 3},
         {'a', 0},
         {'l', 10},
         {'m', 2},
         {'l', 3},
         {'a', 0},
         {'p', 11},
         {'b', 0},
         {'l', 11},
         {'m', 12},
         {'l', 0}},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE(k);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            // The references are kept: a node without one is dead as an anchor.
            std::vector<Edr_Node *> held;
            uint32_t next = 10;
            for (uint32_t i = 0; i < 8; i++)
                held.push_back(make(doc, root, Edr_Insert_lastChild, next++));
            auto plain = [&](uint32_t n) {
                Edr_Node *c = Edr_Node_firstChild(root);
                while (c && n--)
                    c = c->next;
                return c;
            };
            for (size_t s = 0; s < cases[k].size(); s++) {
                SCOPED_TRACE(s);
                const Step st = cases[k][s];
                Edr_Node *want = plain(st.index);
                switch (st.op) {
                case 'm':
                case 'p':
                    if (want)
                        want->flags &= ~uint32_t(Edr_Node_selectedBit);
                    if (st.op == 'm')
                        ASSERT_EQ(Edr_Doc_markRootChild(doc, st.index), 0);
                    else
                        ASSERT_EQ(Edr_Doc_dropPage(doc, st.index, 0), 0);
                    // Exactly the wanted child (if any) is selected.
                    for (Edr_Node *c = Edr_Node_firstChild(root); c; c = c->next) {
                        EXPECT_EQ((c->flags & Edr_Node_selectedBit) != 0, c == want);
                        c->flags &= ~uint32_t(Edr_Node_selectedBit);
                    }
                    break;
                case 'l': {
                    Edr_Node *got = nullptr;
                    ASSERT_EQ(Edr_Doc_nthRootChild(doc, st.index, &got), 0);
                    EXPECT_EQ(got, want);
                    if (got)
                        Edr_Node_release(doc, got);
                    break;
                }
                case 'b':
                    ASSERT_NE(want, nullptr);
                    held.push_back(make(doc, want, Edr_Insert_before, next++));
                    break;
                case 'a': held.push_back(make(doc, root, Edr_Insert_lastChild, next++)); break;
                case 'r':
                    ASSERT_NE(want, nullptr);
                    ASSERT_EQ(Edr_Node_detach(doc, want, want), 0);
                    break;
                case 'd':
                    ASSERT_NE(want, nullptr);
                    ASSERT_EQ(Edr_Node_detach(doc, want, want->next), 0);
                    break;
                default: FAIL();
                }
            }
            for (Edr_Node *n : held)
                Edr_Node_release(doc, n);
        });
    }
}

// A picture whose load ended in an error is announced to the application
// with its address: the node's own URL, or the document's for a picture that
// came with the file.
struct PictureNotices {
    std::vector<std::string> seen; // "action:code:address"
    static void listen(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *m = static_cast<EventProcKind5Msg *>(msg->payload);
        const char *text = static_cast<const char *>(m->block);
        static_cast<PictureNotices *>(context)->seen.push_back(
            std::to_string(m->action) + ":" + std::to_string(m->code) + ":" + (text ? text : "-"));
    }
};

// A handle whose picture cannot be read: its load is over, with an error.
ImageHandle *failedPicture(EngineContext *ctx)
{
    Url *missing = Url_new(u"file:///no/such/folder/picture.png");
    ImageHandle *h = nullptr;
    EXPECT_EQ(Image_openUrl(ctx, missing, nullptr, nullptr, nullptr, &h), Res_ok);
    Url_free(missing);
    if (!h)
        return nullptr;
    uint32_t caps = 0;
    int32_t info[6] = {};
    (void)Image_getDocImageInfo(h, info, nullptr, &caps);
    EXPECT_NE(Image_getDocImageState(h), 0);
    EXPECT_NE(caps & ImageCap_final, 0u);
    return h;
}

TEST_F(NodeTest, FailedPictureNoticeNamesItsAddress)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, 4), Res_ok);
        Url *docUrl = Url_new(u"file:///docs/report.doc");
        ASSERT_EQ(Edr_Doc_setUrl(doc, docUrl), 0);
        Url_free(docUrl);
        PictureNotices notices;
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, EventProc_kindNodeEvent,
                                        PictureNotices::listen, &notices),
                  0);

        // A picture of the file itself, whose load is over when it is
        // attached (attaching reports it at once): the document's address.
        ImageHandle *own = failedPicture(ctx());
        ASSERT_NE(own, nullptr);
        Edr_Node *embedded = nullptr;
        ASSERT_EQ(Edr_Node_createImageFrom(doc, root, Edr_Insert_lastChild, &embedded, own), 0);

        // A linked picture: its own address.
        Url *link = Url_new(u"file:///docs/missing.png");
        const int32_t placement[5] = {};
        Edr_Node *linked = nullptr;
        ASSERT_EQ(
            Edr_Node_createImage(doc, root, Edr_Insert_lastChild, &linked, link, placement, 1), 0);
        Url_free(link);
        Edr_Node_imagePayload(linked)->image = failedPicture(ctx());
        Edr_Node_imageReady(linked, 0, 0, 0, 0);

        flushListeners();
        EXPECT_EQ(notices.seen, (std::vector<std::string>{"1:3:file:///docs/report.doc",
                                                          "1:3:file:///docs/missing.png"}));
        EXPECT_EQ(Edr_Node_imagePayload(linked)->loadState & 7, 1u);
        ASSERT_EQ(EventProc_removeListener(ctx()->eventProc, EventProc_kindNodeEvent,
                                           PictureNotices::listen, &notices),
                  0);
        flushListeners();
        // The pictures go with their nodes (removing drops the references
        // held here), before the store.
        ASSERT_EQ(Edr_Node_remove(doc, embedded), 0);
        ASSERT_EQ(Edr_Node_remove(doc, linked), 0);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        Edr_Doc_freeDead(doc, dead);
        ImageService_shutdown(ctx());
    });
}

// Stopping the pictures of a document holds a reference on every picture
// node while its picture is stopped outside the tree lock, and gives each
// back when done, on a worker or (without one) on the caller's task.
TEST_F(NodeTest, StoppingPicturesGivesBackEveryReferenceItTook)
{
    Edr_Doc *doc = nullptr;
    Edr_Node *pictures[2] = {};
    Edr_Node *empty = nullptr;
    run([&] {
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, 4), Res_ok);
        Edr_Node *group = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 3, &group), 0);
        for (Edr_Node *&p : pictures) {
            ImageHandle *h = failedPicture(ctx());
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(Edr_Node_createImageFrom(doc, group, Edr_Insert_lastChild, &p, h), 0);
        }
        Edr_Node_release(doc, group);
        // An image node without a picture is passed over.
        const int32_t placement[5] = {};
        Url *link = Url_new(u"file:///docs/later.png");
        ASSERT_EQ(Edr_Node_createImage(doc, root, Edr_Insert_lastChild, &empty, link, placement, 1),
                  0);
        Url_free(link);
    });
    ASSERT_NE(doc, nullptr);

    WorkerPool *pool = ctx()->workers;
    for (bool onWorker : {true, false}) {
        SCOPED_TRACE(onWorker ? "on a worker" : "inline");
        run([&] {
            ctx()->workers = onWorker ? pool : nullptr;
            Edr_Doc_stopImages(doc);
            ctx()->workers = pool;
        });
        EXPECT_EQ(Edr_App_get(ctx())->pendingDestroys, 0u);
        for (Edr_Node *p : pictures)
            EXPECT_EQ(Edr_Node_refCount(p), 1u);
        EXPECT_EQ(Edr_Node_refCount(empty), 1u);
        EXPECT_EQ(doc->refCount, 1u);
    }

    run([&] {
        for (Edr_Node *p : pictures)
            ASSERT_EQ(Edr_Node_remove(doc, p), 0);
        ASSERT_EQ(Edr_Node_remove(doc, empty), 0);
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        Edr_Doc_freeDead(doc, dead);
        Edr_Doc_release(doc);
        ImageService_shutdown(ctx());
    });
}

// A picture still loading keeps its document busy; when its node goes
// before the picture is in (removed and collected), its load settles, with
// or without an address of its own: the document is idle again.
TEST_F(NodeTest, APictureStillLoadingSettlesWhenItsNodeGoes)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_MgrState *st = Edr_Mgr_state(doc);
        ASSERT_NE(st, nullptr);
        const uint32_t idle = st->busyCount;
        // The load states: 4 begun, 2 partly in (progress reported).
        for (uint32_t state : {4u, 2u}) {
            SCOPED_TRACE(state);
            Edr_Node *n = nullptr;
            // No picture object yet: the load is under way.
            ASSERT_EQ(Edr_Node_createImageFrom(doc, root, Edr_Insert_lastChild, &n, nullptr), 0);
            ASSERT_EQ(Edr_Node_imagePayload(n)->loadState & 7, 4u);
            Edr_Node_setImageState(n, state);
            EXPECT_EQ(st->busyCount, idle + 1);
            ASSERT_EQ(Edr_Node_remove(doc, n), 0);
            Edr_Node *dead = nullptr;
            ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
            ASSERT_EQ(dead, n);
            Edr_Doc_freeDead(doc, dead);
            EXPECT_EQ(st->busyCount, idle);
        }
    });
}

// Every creator under each allocation failure in turn: a failure hands out
// no node and leaves the tree and the unlinked chain as they were (the
// fixture checks that nothing leaked); the first success links the node.
TEST_F(NodeTest, CreatorsLeaveNothingBehindWhenMemoryRunsOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *child = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
        char16_t name[] = u"a property string";
        Prop value;
        Prop_zero(&value);
        Prop_setUstr(&value, 37, name, 17);
        const int32_t words[4] = {0, 0, 0, 0};
        const int32_t placement[6] = {0x10000, 0, 0, 0, 0, 0};
        struct Case {
            const char *name;
            std::function<int(Edr_Node **)> create;
        };
        const Case cases[] = {
            {"group", [&](Edr_Node **n) { return Edr_Node_createGroup(doc, root, 2, 9, n); }},
            {"text",
             [&](Edr_Node **n) { return Edr_Node_createText(doc, root, 2, n, u"text", 4); }},
            {"data", [&](Edr_Node **n) { return Edr_Node_createData(doc, root, 2, n, &value); }},
            {"blob", [&](Edr_Node **n) { return Edr_Node_createBlob(doc, root, 2, n, "ab", 2); }},
            {"drawing list",
             [&](Edr_Node **n) { return Edr_Node_createDrawList(doc, root, 2, n, words, 0); }},
            {"sub-document",
             [&](Edr_Node **n) {
                 return Edr_Node_createSubdoc(doc, root, 2, n, child, placement, 0, 0);
             }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            bool made = false;
            for (uint64_t failAt = 1; failAt <= 20 && !made; failAt++) {
                SCOPED_TRACE(failAt);
                Edr_Node *node = reinterpret_cast<Edr_Node *>(1);
                Mem_failAfter(failAt);
                int r = c.create(&node);
                Mem_failAfter(0);
                if (r != Res_ok) {
                    EXPECT_EQ(node, nullptr);
                    EXPECT_EQ(Edr_Node_firstChild(root), nullptr);
                    EXPECT_EQ(doc->unlinked, nullptr);
                    continue;
                }
                made = true;
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(Edr_Node_firstChild(root), node);
                EXPECT_EQ(Edr_Node_refCount(node), 1u);
                // A drawing list's caller holds a share of its own.
                if (Edr_Node_type(node) == Edr_NodeType_drawList) {
                    ASSERT_EQ(Edr_Node_adjustDrawListShares(doc, node, -1), 0);
                }
                ASSERT_EQ(Edr_Node_remove(doc, node), 0);
                Edr_Node *dead = nullptr;
                ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
                Edr_Doc_freeDead(doc, dead);
            }
            EXPECT_TRUE(made);
        }
        EXPECT_EQ(child->parent, nullptr) << "the torn-down node let its document go";
        Edr_Doc_release(child);
    });
}

// Tearing down a node of a type no creator makes stops the engine rather
// than freeing a payload it cannot read; a known type goes quietly.
class NodeTeardownDeathTest : public LeakCheckedHeapTest<> {};

TEST_F(NodeTeardownDeathTest, UnknownTypeStopsTheEngine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Edr_Node *blob = nullptr;
    ASSERT_EQ(Edr_Node_allocate(&blob, Edr_NodeType_blob, 8), 0);
    Edr_Node_destroy(nullptr, blob);
    EXPECT_DEATH(
        {
            Edr_Node *odd = nullptr;
            if (Edr_Node_allocate(&odd, 11, 8) == 0)
                Edr_Node_destroy(nullptr, odd);
        },
        "");
}

// Replacing a sub-document's child drops the old child's reference when
// another is held; the last one is released on a worker, or at once when
// no worker takes the job. Either way no destroy stays pending.
TEST_F(NodeTest, ReplacingASubdocumentReleasesTheOldChildOnAWorkerOrAtOnce)
{
    auto listed = [this](Edr_Doc *d) {
        for (Edr_Doc *e = Edr_App_get(ctx())->firstDoc; e; e = e->nextDoc)
            if (e == d)
                return true;
        return false;
    };
    WorkerPool *pool = ctx()->workers;
    for (bool onWorker : {true, false}) {
        SCOPED_TRACE(onWorker ? "on a worker" : "no worker");
        Edr_Doc *doc = nullptr;
        Edr_Doc *child = nullptr;
        run([&] {
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
            ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
            const int32_t placement[6] = {0x10000, 0, 0, 0, 0, 0};
            Edr_Node *node = nullptr;
            ASSERT_EQ(Edr_Node_createSubdoc(doc, root, 2, &node, child, placement, 0, 0), 0);
            // The node holds its own reference: giving ours back leaves one.
            Edr_Doc_release(child);
            EXPECT_EQ(child->refCount, 1u);
            EXPECT_EQ(child->parent, doc);

            ctx()->workers = onWorker ? pool : nullptr;
            ASSERT_EQ(Edr_Node_replaceSubdoc(ctx(), doc, node, nullptr, 0, 0), 0);
            ctx()->workers = pool;
            if (!onWorker) {
                EXPECT_FALSE(listed(child)); // released before the call returned
            }
            Edr_Node_release(doc, node);
        });
        EXPECT_FALSE(listed(child));
        EXPECT_EQ(Edr_App_get(ctx())->pendingDestroys, 0u);
        run([&] { Edr_Doc_release(doc); });
    }

    // With a second reference held the replacement only drops one.
    run([&] {
        Edr_Doc *doc = nullptr;
        Edr_Doc *child = nullptr;
        Edr_Node *root = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, nullptr), 0);
        const int32_t placement[6] = {0x10000, 0, 0, 0, 0, 0};
        Edr_Node *node = nullptr;
        ASSERT_EQ(Edr_Node_createSubdoc(doc, root, 2, &node, child, placement, 0, 0), 0);
        ASSERT_EQ(Edr_Node_replaceSubdoc(ctx(), doc, node, nullptr, 0, 0), 0);
        EXPECT_EQ(child->refCount, 1u);
        EXPECT_TRUE(listed(child));
        EXPECT_EQ(child->parent, nullptr);
        Edr_Node_release(doc, node);
        Edr_Doc_release(child);
        Edr_Doc_release(doc);
    });
}

} // namespace
