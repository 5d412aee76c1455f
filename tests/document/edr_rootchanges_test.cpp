// The change scan of the root's children (Edr_Doc_collectRootChanges)
// against a full model of it: random edits through the node and document
// operations that mark changes (touching, restyling, ids, new nodes,
// detaching and moving nodes and pages, new pages, marked, dropped and
// placeholder pages, changes marked by a writer, every page touched, a
// switch between the two forms), then one scan, whose effect on every flag
// word of the tree must be what a walk over every page computes: the scan
// looks only at the pages that had changes, and must miss none. Both the
// whole-document and the page-on-demand forms are run, with passes where
// nothing changed.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "tests/document/edr_fixture.h"

namespace {

class RootChangesTest : public EdrFixture {};

constexpr uint32_t changed = Edr_Node_changedBit;
constexpr uint32_t selected = Edr_Node_selectedBit;

bool isGroupNode(const Edr_Node *n)
{
    return Edr_Node_type(n) == Edr_NodeType_group;
}

// Every node of the subtree at n, n first.
void subtree(Edr_Node *n, std::vector<Edr_Node *> *out)
{
    out->push_back(n);
    if (isGroupNode(n))
        for (Edr_Node *c = Edr_Node_firstChild(n); c; c = Edr_Node_nextSibling(c))
            subtree(c, out);
}

std::vector<Edr_Node *> pagesOf(Edr_Node *root)
{
    std::vector<Edr_Node *> pages;
    for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c))
        pages.push_back(c);
    return pages;
}

struct Expected {
    Edr_Node *node;
    uint32_t flags;
};

// What the scan leaves in the flag word of every node of the tree, from
// the words before it: a page is changed when it is marked (pages on
// demand; the mark is taken) or when a non-group node of it is changed
// (the whole document; every change bit below is taken). When no page
// ends up changed, every page is, but for dropped pages on demand.
std::vector<Expected> model(Edr_Doc *doc, Edr_Node *root)
{
    bool pod = doc->pageOnDemand && (doc->featureFlags & Edr_featurePageOnDemand);
    std::vector<Expected> out;
    out.push_back({root, root->flags});
    std::vector<size_t> pageAt;
    bool any = false;
    for (Edr_Node *page : pagesOf(root)) {
        std::vector<Edr_Node *> nodes;
        subtree(page, &nodes);
        pageAt.push_back(out.size());
        bool on = false;
        if (pod) {
            on = (page->flags & selected) != 0;
            for (Edr_Node *n : nodes)
                out.push_back({n, n->flags});
            out[pageAt.back()].flags &= ~(changed | selected);
        } else {
            for (Edr_Node *n : nodes) {
                if (!isGroupNode(n) && (n->flags & changed))
                    on = true;
                out.push_back({n, n->flags & ~changed});
            }
        }
        if (on)
            out[pageAt.back()].flags |= changed;
        any = any || on;
    }
    if (!any)
        for (size_t at : pageAt)
            if (!(pod && (out[at].flags & Edr_Node_droppedBit)))
                out[at].flags |= changed;
    return out;
}

// Runs one scan and checks that it left every flag word of the tree as the
// model says.
void scanMatchesModel(Edr_Doc *doc, Edr_Node *root, int pass)
{
    std::vector<Expected> want = model(doc, root);
    ASSERT_EQ(Edr_Doc_collectRootChanges(doc), 0);
    std::vector<Expected> got = model(doc, root);
    ASSERT_EQ(got.size(), want.size()) << "pass " << pass;
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(want[i].node, got[i].node) << "pass " << pass;
        ASSERT_EQ(want[i].node->flags, want[i].flags) << "pass " << pass << ", node " << i;
    }
}

// The tree's nodes and the groups among them (the root's children and
// below; with the root itself among the groups when withRoot).
void collect(Edr_Node *root, std::vector<Edr_Node *> *nodes, std::vector<Edr_Node *> *groups,
             bool withRoot)
{
    nodes->clear();
    groups->clear();
    if (withRoot)
        groups->push_back(root);
    for (Edr_Node *page : pagesOf(root)) {
        std::vector<Edr_Node *> all;
        subtree(page, &all);
        for (Edr_Node *n : all) {
            nodes->push_back(n);
            if (isGroupNode(n))
                groups->push_back(n);
        }
    }
}

// One random edit of the document.
void edit(Edr_Doc *doc, Edr_Node *root, std::mt19937 *rng, std::vector<Edr_Node *> *held,
          std::vector<Edr_Node *> *loose)
{
    std::vector<Edr_Node *> all, allGroups, nodes, groups;
    collect(root, &all, &allGroups, false);
    // Anchors must be live: nodes made without a reference are not.
    for (Edr_Node *n : all)
        if (Edr_Node_checkLive(doc, n) == 0)
            (isGroupNode(n) ? groups : nodes).push_back(n);
    nodes.insert(nodes.end(), groups.begin(), groups.end());
    auto pick = [&](const std::vector<Edr_Node *> &from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(*rng)];
    };
    uint32_t pages = uint32_t(pagesOf(root).size());
    uint32_t index = std::uniform_int_distribution<uint32_t>(0, pages + 1)(*rng);
    static const char16_t text[] = u"words";
    switch (std::uniform_int_distribution<int>(0, 16)(*rng)) {
    case 0: ASSERT_EQ(Edr_Node_touch(doc, pick(groups)), 0); break;
    case 1: ASSERT_EQ(Edr_Node_setStyle(doc, pick(groups), uint32_t((*rng)() % 7)), 0); break;
    case 2: {
        // The caller's list includes its terminating 0.
        const uint32_t ids[2] = {uint32_t(10 + (*rng)() % 5), 0};
        ASSERT_EQ(Edr_Node_setIds(doc, pick(groups), ids, 2), 0);
        break;
    }
    case 3:
        ASSERT_EQ(Edr_Node_createText(doc, pick(groups), Edr_Insert_lastChild, nullptr, text, 5),
                  0);
        break;
    case 4: {
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, pick(groups), Edr_Insert_firstChild, 3, &g), 0);
        held->push_back(g);
        break;
    }
    case 5: {
        // A node below a page leaves the tree for a while.
        std::vector<Edr_Node *> below;
        for (Edr_Node *n : all)
            if (Edr_Node_parent(n) != root)
                below.push_back(n);
        if (!below.empty()) {
            Edr_Node *n = pick(below);
            ASSERT_EQ(Edr_Node_detach(doc, n, n), 0);
            loose->push_back(n);
        }
        break;
    }
    case 6:
        // A node that left comes back somewhere else.
        if (!loose->empty()) {
            Edr_Node *n = loose->back();
            loose->pop_back();
            // After a sibling, the parent's changed bit stays as it was:
            // only the node's own bits tell the change.
            int where = int((*rng)() % 3);
            int32_t mode = where == 0   ? Edr_Insert_before
                           : where == 1 ? Edr_Insert_after
                                        : Edr_Insert_lastChild;
            Edr_Node *anchor = mode == Edr_Insert_lastChild ? pick(groups) : pick(nodes);
            ASSERT_EQ(Edr_Node_insert(doc, anchor, mode, n, nullptr), 0);
        }
        break;
    case 7: ASSERT_EQ(Edr_Doc_markRootChild(doc, index), 0); break;
    case 8: ASSERT_EQ(Edr_Doc_dropPage(doc, index, int((*rng)() % 2)), 0); break;
    case 9: ASSERT_EQ(Edr_Doc_markPlaceholder(doc, index, 0), 0); break;
    case 10: {
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &g), 0);
        held->push_back(g);
        break;
    }
    case 11: ASSERT_EQ(Edr_Doc_appendPlaceholders(doc, root, 1, 1 + (*rng)() % 3), 0); break;
    case 12: {
        // A writer marks any node changed, a leaf deep in a page or a page.
        Edr_Node *n = pick(all);
        ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
        Edr_Node_markChangedLocked(doc, n);
        Edr_Doc_writeUnlock(doc);
        break;
    }
    case 13:
        // A page leaves the root for a while (it may come back anywhere).
        if (pages > 1) {
            Edr_Node *page = pagesOf(root)[(*rng)() % pages];
            ASSERT_EQ(Edr_Node_detach(doc, page, page), 0);
            loose->push_back(page);
        }
        break;
    case 14:
        if ((*rng)() % 4 == 0) {
            ASSERT_EQ(Edr_Doc_touchPages(doc), 0);
        }
        break;
    case 15:
        // Rarely, the document changes form between two scans.
        if ((*rng)() % 4 == 0)
            doc->pageOnDemand = !doc->pageOnDemand;
        break;
    default: ASSERT_EQ(Edr_Doc_dropPageNode(doc, pick(all), int((*rng)() % 2)), 0); break;
    }
}

} // namespace

TEST_F(RootChangesTest, ScanOfRandomEditsEqualsAWalkOverEveryPage)
{
    for (int onDemand = 0; onDemand < 2; onDemand++) {
        for (uint32_t seed = 1; seed <= 6; seed++) {
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(std::string(onDemand ? "pages on demand" : "whole document") + ", seed " +
                         std::to_string(seed));
            withDoc([&](Edr_Doc *doc, Edr_Node *root) {
                doc->pageOnDemand = uint32_t(onDemand);
                doc->featureFlags |= Edr_featurePageOnDemand;
                std::mt19937 rng(seed);
                std::vector<Edr_Node *> held, loose;
                // Pages of a few paragraphs of text.
                for (int p = 0; p < 12; p++) {
                    Edr_Node *page = nullptr;
                    ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &page), 0);
                    held.push_back(page);
                    for (int q = 0; q < int(rng() % 3); q++) {
                        Edr_Node *para = nullptr;
                        ASSERT_EQ(Edr_Node_createGroup(doc, page, Edr_Insert_lastChild, 3, &para),
                                  0);
                        held.push_back(para);
                        ASSERT_EQ(Edr_Node_createText(doc, para, Edr_Insert_lastChild, nullptr,
                                                      u"text", 4),
                                  0);
                    }
                }
                int quiet = 0; // passes with nothing changed by an edit
                for (int pass = 0; pass < 150; pass++) {
                    // Some passes follow no edit at all, some many edits.
                    int edits = int(rng() % 5) - 1;
                    for (int e = 0; e < edits; e++) {
                        edit(doc, root, &rng, &held, &loose);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                    quiet += edits <= 0;
                    scanMatchesModel(doc, root, pass);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_GT(quiet, 0);
                EXPECT_GT(pagesOf(root).size(), 12u);
                for (Edr_Node *n : held)
                    Edr_Node_release(doc, n);
            });
        }
    }
}

// Changes the scan cannot place one by one: below a chain of groups deeper
// than a change is followed up, and on more pages at once than it notes.
// Each scan must still equal the walk over every page, in both forms.
TEST_F(RootChangesTest, DeepChangesAndChangesOnManyPagesAreAllSeen)
{
    for (int onDemand = 0; onDemand < 2; onDemand++) {
        SCOPED_TRACE(onDemand ? "pages on demand" : "whole document");
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            doc->pageOnDemand = uint32_t(onDemand);
            doc->featureFlags |= Edr_featurePageOnDemand;
            std::vector<Edr_Node *> held, texts;
            for (int p = 0; p < 40; p++) {
                Edr_Node *page = nullptr, *text = nullptr;
                ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 2, &page), 0);
                ASSERT_EQ(Edr_Node_createText(doc, page, Edr_Insert_lastChild, &text, u"t", 1), 0);
                held.push_back(page);
                texts.push_back(text);
            }
            int pass = 0;
            scanMatchesModel(doc, root, pass++);
            // A chain of 300 groups in page 7, then text at its bottom.
            Edr_Node *deep = pagesOf(root)[7];
            for (int d = 0; d < 300; d++) {
                Edr_Node *g = nullptr;
                ASSERT_EQ(Edr_Node_createGroup(doc, deep, Edr_Insert_lastChild, 3, &g), 0);
                held.push_back(g);
                deep = g;
            }
            scanMatchesModel(doc, root, pass++);
            scanMatchesModel(doc, root, pass++);
            ASSERT_EQ(Edr_Node_createText(doc, deep, Edr_Insert_lastChild, nullptr, u"t", 1), 0);
            scanMatchesModel(doc, root, pass++);
            ASSERT_EQ(Edr_Node_setStyle(doc, deep, 5), 0);
            scanMatchesModel(doc, root, pass++);
            // One page, then 30 pages at once, then nothing, then one.
            for (int round : {1, 30, 0, 1}) {
                for (int p = 0; p < round; p++) {
                    ASSERT_EQ(Edr_Doc_writeLock(doc), 0);
                    Edr_Node_markChangedLocked(doc, texts[size_t(p * 13 % 40)]);
                    Edr_Doc_writeUnlock(doc);
                    ASSERT_EQ(Edr_Doc_markRootChild(doc, uint32_t(p * 13 % 40)), 0);
                }
                scanMatchesModel(doc, root, pass++);
                scanMatchesModel(doc, root, pass++);
            }
            ASSERT_FALSE(HasFatalFailure());
            for (Edr_Node *n : texts)
                Edr_Node_release(doc, n);
            for (Edr_Node *n : held)
                Edr_Node_release(doc, n);
        });
    }
}
