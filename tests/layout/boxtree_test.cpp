// The layout box tree over documents built through the document model (a
// root with three sections): a section that is not displayed publishes
// nothing, an unbounded empty section gets the default height, a paged
// section publishes pages of its size with their background items, a
// negative width keeps its magnitude, unchanged sections are left alone,
// stale pages go, further pages come in order, and deep nesting trips the
// stack guard without a crash.
#include <cstring>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/eventproc.h"
#include "graphics/boxitem.h"
#include "graphics/layergroup.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "document/edr/appdoc.h"
#include "document/edr/page.h"
#include "document/style/style.h"
#include "layout/floatarea.h"
#include "layout/layerlist.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/listmarker.h"
#include "tests/document/style_fixture.h"
#include "viewer/dispman/dispqueue.h"
#include "document/edr/doc.h"

#include <vector>

using namespace styletest;

namespace {

class BoxTreeTest : public EdrFixture {};

struct Sections {
    Edr_Node *hidden, *unbounded, *paged;
};

// Section 0 is not displayed, section 1 has no size, section 2 a negative
// width and a height.
Sections build(Edr_Doc *doc, Edr_Node *root)
{
    Sections s{};
    s.hidden = group(doc, root);
    own(doc, s.hidden, 2, rule({kw(PropId_display, KwId_none)}));
    s.unbounded = group(doc, root);
    own(doc, s.unbounded, 2, rule({kw(PropId_display, KwId_block)}));
    s.paged = group(doc, root);
    own(doc, s.paged, 2,
        rule({kw(PropId_display, KwId_block), len(PropId_width, -0x50000),
              len(PropId_height, 0x60000)}));
    return s;
}

int pass(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int err = Layout_document(doc);
    Edr_Doc_readUnlock(doc);
    return err;
}

uint32_t pageCount(Edr_Doc *doc)
{
    uint32_t n = 0;
    Edr_Page_count(doc, &n);
    return n;
}

bool hasItems(Edr_Doc *doc, int32_t key, uint32_t kind)
{
    Edr_PageEntry *e = nullptr;
    if (Edr_Page_find(&e, doc, key, kind, 0) != 0)
        return false;
    bool items = Edr_Page_deref(e)->objects != nullptr;
    Edr_Page_release(e, 0);
    return items;
}

TEST_F(BoxTreeTest, SectionsPublishPagesOfTheirSize)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        build(doc, root);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), 2u);
        int32_t r[4];
        EXPECT_EQ(Edr_Page_getRect(doc, 0, 0, r), int(Edr_Page_noSuchPage));
        ASSERT_EQ(Edr_Page_getRect(doc, 1, 0, r), 0);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], -0xBB162);
        EXPECT_EQ(r[2], 0x84000);
        EXPECT_EQ(r[3], 0);
        ASSERT_EQ(Edr_Page_getRect(doc, 2, 0, r), 0);
        EXPECT_EQ(r[1], -0x60000);
        EXPECT_EQ(r[2], 0x50000);
        // Each page carries its background item.
        EXPECT_TRUE(hasItems(doc, 1, 0));
        EXPECT_TRUE(hasItems(doc, 2, 0));
    });
}

// An unbounded page ends with the section's own bottom margin below its
// content; in compatibility mode (a web page read in quirks mode) that
// margin collapses with the one the last block left pending, so the larger
// of the two counts.
TEST_F(BoxTreeTest, AnUnboundedPageEndsWithItsSectionsBottomMargin)
{
    const struct {
        uint32_t mode;
        int32_t height;
    } cases[] = {
        {0, 0x10000 + 0x4000}, // the section's margin
        {1, 0x10000 + 0x8000}, // the block's, the larger
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, 227), 0);
            ASSERT_EQ(Edr_Doc_setMode348(doc, c.mode), 0);
            Edr_Node *s = group(doc, root);
            own(doc, s, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_marginBottom, 0x4000)}));
            Edr_Node *b = group(doc, s);
            // A block 1 inch high, its padding included; the padding below
            // ends a line, so its margin stays pending below it.
            own(doc, b, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_height, 0x10000),
                      len(PropId_paddingBottom, 0x1000), len(PropId_marginBottom, 0x8000)}));
            ASSERT_EQ(pass(doc), 0);
            int32_t r[4];
            ASSERT_EQ(Edr_Page_getRect(doc, 0, 0, r), 0);
            EXPECT_EQ(r[1], -c.height);
        });
    }
}

// One section laid out by itself, as a pass does for each changed one:
// only its page is published.
TEST_F(BoxTreeTest, ASectionLaidOutAlonePublishesItsOwnPage)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Doc_readLock(doc);
        int err = Edr_Page_markKey(doc, 2);
        Edr_Style *rootStyle = nullptr;
        if (!err)
            err = Edr_Sect_lockAll(doc, nullptr);
        if (!err) {
            err = Edr_Style_computeForNode(doc, &rootStyle, nullptr, doc->root);
            if (!err)
                err = Layout_section(doc, 2, 1, rootStyle, s.paged);
            Edr_Style_release(rootStyle);
            Edr_Sect_unlockAll(doc);
        }
        Edr_Doc_readUnlock(doc);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(pageCount(doc), 1u);
        int32_t r[4];
        EXPECT_EQ(Edr_Page_getRect(doc, 1, 0, r), int(Edr_Page_noSuchPage));
        ASSERT_EQ(Edr_Page_getRect(doc, 2, 0, r), 0);
        EXPECT_EQ(r[1], -0x60000);
        EXPECT_EQ(r[2], 0x50000);
        EXPECT_TRUE(hasItems(doc, 2, 0));
    });
}

// A document built page by page: its pages that were never built (empty
// groups other than the page built) are published at their style's size
// with their background item, as the built page is, without a block laid
// out for them.
TEST_F(BoxTreeTest, PagesNeverBuiltArePublishedAtTheirSize)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        doc->pageOnDemand = 1;
        doc->featureFlags |= Edr_featurePageOnDemand;
        Edr_Node *pages[4] = {};
        for (Edr_Node *&p : pages) {
            p = group(doc, root);
            own(doc, p, 2,
                rule({kw(PropId_display, KwId_block), len(PropId_width, -0x50000),
                      len(PropId_height, 0x60000)}));
        }
        group(doc, pages[1]); // the page built
        ASSERT_EQ(Edr_Doc_markRootChild(doc, 1), 0);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), 4u);
        for (int32_t key = 0; key < 4; key++) {
            SCOPED_TRACE(key);
            int32_t r[4] = {};
            ASSERT_EQ(Edr_Page_getRect(doc, key, 0, r), 0);
            EXPECT_EQ(r[0], 0);
            EXPECT_EQ(r[1], -0x60000);
            EXPECT_EQ(r[2], 0x50000);
            EXPECT_EQ(r[3], 0);
            EXPECT_TRUE(hasItems(doc, key, 0));
        }
    });
}

// A long run of never-built pages sharing one style: whether a page was
// laid out or published as the one before it, its rectangle, background
// and page item are the same; pages with content, or the one built, break
// the run and are laid out; a second pass publishes every page again in
// place.
TEST_F(BoxTreeTest, RunsOfPagesNeverBuiltMatchTheOnesLaidOut)
{
    struct Case {
        const char *name;
        std::vector<Prop> props;
        uint8_t background[4];
    };
    const Case cases[] = {
        {"plain", {}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"coloured", {col(PropId_backgroundColor, 0xFF204080u)}, {0x80, 0x40, 0x20, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            doc->pageOnDemand = 1;
            doc->featureFlags |= Edr_featurePageOnDemand;
            StyleRule *r = rule({kw(PropId_display, KwId_block), len(PropId_width, -0x50000),
                                 len(PropId_height, 0x60000)},
                                {{5, 0}}, 10);
            for (const Prop &p : c.props)
                ASSERT_EQ(StyleRule_appendProp(r, &p), 0);
            sheet(ctx(), doc, 2, {r});
            const int32_t n = 10;
            Edr_Node *pages[n] = {};
            for (Edr_Node *&p : pages) {
                p = group(doc, root);
                ASSERT_EQ(Edr_Node_addId(doc, p, 5), 0);
            }
            group(doc, pages[1]); // the page built
            group(doc, pages[5]); // content on a page not selected
            ASSERT_EQ(Edr_Doc_markRootChild(doc, 1), 0);
            for (int round = 0; round < 2; round++) {
                SCOPED_TRACE(round);
                ASSERT_EQ(pass(doc), 0);
                ASSERT_EQ(pageCount(doc), uint32_t(n));
                // Page 2 is laid out (the first of a run); 3, 4 and 6 to 9
                // follow it or page 6.
                Edr_PageEntry *first = nullptr;
                ASSERT_EQ(Edr_Page_find(&first, doc, 2, 0, 0), 0);
                const Edr_PageRec *model = Edr_Page_deref(first);
                ASSERT_NE(model->objects, nullptr);
                std::vector<uint8_t> item(Obj_size(model->objects));
                std::memcpy(item.data(), model->objects, item.size());
                Edr_Page_release(first, 0);
                for (int32_t key = 0; key < n; key++) {
                    SCOPED_TRACE(key);
                    Edr_PageEntry *e = nullptr;
                    ASSERT_EQ(Edr_Page_find(&e, doc, key, 0, 0), 0);
                    const Edr_PageRec *rec = Edr_Page_deref(e);
                    EXPECT_EQ(rec->pageKey[0], key);
                    EXPECT_EQ(rec->pageKey[1], 0);
                    const int32_t bounds[4] = {0, -0x60000, 0x50000, 0};
                    EXPECT_EQ(std::memcmp(rec->bounds, bounds, sizeof(bounds)), 0);
                    EXPECT_EQ(std::memcmp(rec->background, c.background, 4), 0);
                    const ObjHeader *o = rec->objects;
                    ASSERT_NE(o, nullptr);
                    if (key != 1 && key != 5) {
                        // The page item alone, as on the page laid out.
                        EXPECT_EQ(Obj_next(o), nullptr);
                        ASSERT_EQ(Obj_size(o), item.size());
                        EXPECT_EQ(std::memcmp(o, item.data(), item.size()), 0);
                    }
                    Edr_Page_release(e, 0);
                }
            }
        });
    }
}

// A stop request during a long run of never-built pages ends the pass
// within a few dozen pages (they publish microseconds apart), and the next
// pass publishes them all; a page published again replaces every entry its
// key had.
struct StopAfter {
    static int published(Edr_Doc *doc)
    {
        if (++count == limit)
            doc->stopFlag = 1; // the pass holds the read lock: set in place
        return 0;
    }
    static inline int count = 0;
    static inline int limit = 0;
};

TEST_F(BoxTreeTest, AStopEndsALongRunOfPagesNeverBuiltSoon)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        doc->pageOnDemand = 1;
        doc->featureFlags |= Edr_featurePageOnDemand;
        sheet(ctx(), doc, 2,
              {rule({kw(PropId_display, KwId_block), len(PropId_width, -0x50000),
                     len(PropId_height, 0x60000)},
                    {{5, 0}}, 10)});
        const int32_t n = 300;
        for (int32_t i = 0; i < n; i++)
            ASSERT_EQ(Edr_Node_addId(doc, group(doc, root), 5), 0);
        AppDocCallbacks table{};
        table.pagePublished = StopAfter::published;
        const AppDocCallbacks *saved = Edr_App_get(ctx())->docCallbacks;
        Edr_App_get(ctx())->docCallbacks = &table;
        StopAfter::count = 0;
        StopAfter::limit = 20;
        ASSERT_EQ(pass(doc), 0);
        uint32_t stopped = pageCount(doc);
        EXPECT_GE(stopped, 20u);
        EXPECT_LE(stopped, 20u + 64u) << "the stop is taken within a run of 64";
        // Another kind under a key is dropped when the page is published again.
        Edr_PageRec *extra = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        ASSERT_NE(extra, nullptr);
        extra->doc = doc;
        ASSERT_EQ(Edr_Page_publishLayout(doc, 7, 1, 0, extra, 0, 0), 0);
        doc->stopFlag = 0;
        StopAfter::limit = 0;
        for (Edr_Node *c = Edr_Node_firstChild(root); c; c = Edr_Node_nextSibling(c))
            c->flags |= Edr_Node_changedBit;
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), uint32_t(n));
        for (int32_t key : {0, 7, 150, n - 1}) {
            int32_t r[4];
            EXPECT_EQ(Edr_Page_getRect(doc, key, 0, r), 0) << key;
        }
        Edr_PageEntry *gone = nullptr;
        EXPECT_NE(Edr_Page_find(&gone, doc, 7, 1, 0), 0) << "the other kind of key 7 went";
        Edr_App_get(ctx())->docCallbacks = saved;
    });
}

TEST_F(BoxTreeTest, UnchangedSectionsAreNotLaidOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        s.unbounded->flags &= ~uint32_t(Edr_Node_changedBit);
        s.paged->flags &= ~uint32_t(Edr_Node_changedBit);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), 0u);
        s.paged->flags |= Edr_Node_changedBit;
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), 1u);
        int32_t r[4];
        EXPECT_EQ(Edr_Page_getRect(doc, 2, 0, r), 0);
    });
}

// A style sheet that changed lays out the unchanged sections again, unless
// the document builds its pages on demand: the "page.on.demand" setting on
// a document that loads whole (no page-on-demand feature) does not count.
TEST_F(BoxTreeTest, AChangedSheetLaysOutUnchangedSectionsUnlessPagedOnDemand)
{
    const struct {
        const char *name;
        uint32_t setting, feature, pages;
    } cases[] = {
        {"loads whole", 0, 0, 2},
        {"setting alone", 1, 0, 2},
        {"page on demand", 1, Edr_featurePageOnDemand, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            doc->pageOnDemand = c.setting;
            doc->featureFlags |= c.feature;
            Sections s = build(doc, root);
            s.unbounded->flags &= ~uint32_t(Edr_Node_changedBit);
            s.paged->flags &= ~uint32_t(Edr_Node_changedBit);
            // A first pass takes note of the sheets as they are.
            ASSERT_EQ(pass(doc), 0);
            ASSERT_EQ(pageCount(doc), 0u);
            sheet(ctx(), doc, 2, {rule({kw(PropId_display, KwId_block)}, {{5, 0}}, 10)});
            ASSERT_EQ(pass(doc), 0);
            EXPECT_EQ(pageCount(doc), c.pages);
        });
    }
}

// Counts the code-2 messages (stale pages removed) of the document.
struct StaleCount {
    Edr_Doc *doc;
    int removed;
};
void countRemoved(EngineContext *, EventProcMsg *msg, void *context, int *)
{
    StaleCount *c = static_cast<StaleCount *>(context);
    const EventProcCodeMsg *m = static_cast<const EventProcCodeMsg *>(msg->payload);
    if (m->document == c->doc && m->code == 2)
        c->removed++;
}

TEST_F(BoxTreeTest, APassWithFewerPagesRemovesTheStaleOnes)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        StaleCount count{doc, 0};
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 1, countRemoved, &count), 0);
        build(doc, root);
        // A page 1 of section 2 left from an earlier, longer layout.
        Edr_PageRec *old = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
        ASSERT_NE(old, nullptr);
        old->doc = doc;
        int32_t bounds[4] = {0, -0x60000, 0x50000, 0};
        std::memcpy(old->bounds, bounds, sizeof(bounds));
        ASSERT_EQ(Edr_Page_publishLayout(doc, 2, 1, 0, old, 0, 0), 0);
        ASSERT_EQ(pageCount(doc), 1u);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(pageCount(doc), 2u);
        int32_t r[4];
        EXPECT_EQ(Edr_Page_getRect(doc, 2, 1, r), int(Edr_Page_noSuchPage));
        EXPECT_EQ(Edr_Page_getRect(doc, 2, 0, r), 0);
        AppMsg_drain(ctx()->eventProc);
        EXPECT_EQ(count.removed, 1);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 1, countRemoved, &count), 0);
        flushListeners();
    });
}

// A pass that runs out of heap while the shown pages of the section it
// lays out are still held drops them and lays the section out once more
// (a page as large as half the heap can still be replaced). Each
// allocation of the pass is made to fail in turn: one before the sections
// fails the pass and keeps the shown pages; from the first section on the
// pass succeeds with every page laid out again.
TEST_F(BoxTreeTest, ASectionOutOfHeapBesideItsShownPagesIsLaidOutAgain)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        build(doc, root);
        ASSERT_EQ(pass(doc), 0);
        ASSERT_EQ(pageCount(doc), 2u);
        uint64_t firstRetried = 0;
        for (uint64_t failing = 1; failing < 2000; failing++) {
            Mem_failAfter(failing);
            int err = pass(doc);
            bool fired = Mem_failPending() == 0;
            Mem_failAfter(0);
            (void)Mem_takeOutOfMemory();
            if (!fired)
                break;
            if (!err && !firstRetried)
                firstRetried = failing;
            if (firstRetried) {
                EXPECT_EQ(err, 0) << failing;
            } else {
                EXPECT_EQ(err, int(Res_noMemory)) << failing;
            }
            EXPECT_EQ(pageCount(doc), 2u) << failing;
            EXPECT_TRUE(hasItems(doc, 1, 0) && hasItems(doc, 2, 0)) << failing;
            int32_t r[4];
            ASSERT_EQ(Edr_Page_getRect(doc, 2, 0, r), 0);
            EXPECT_EQ(r[1], -0x60000);
            ASSERT_EQ(pass(doc), 0);
        }
        EXPECT_GT(firstRetried, 0u);
    });
}

TEST_F(BoxTreeTest, FurtherPagesComeInOrderAndHeldPagesWait)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Doc_readLock(doc);
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *style = compute(doc, s.paged);
        LayoutBox section{};
        section.context = doc->app;
        section.document = doc;
        int32_t rect[4] = {0, -0x60000, 0x50000, 0};
        std::memcpy(section.pageRect, rect, sizeof(rect));
        SectionRec rec{};
        rec.style = style;
        rec.index = 2;
        rec.paged = 1;
        LayoutBox *page = nullptr;
        ASSERT_EQ(Layout_newPageBox(&section, &page, &rec), 0);
        FloatArea_setBand(page->items, 0x1000, 0x2000, 0, 0);
        LayoutBox *first = page;
        int moved = 0;
        ASSERT_EQ(page->overflow(&page, &moved), 0);
        EXPECT_EQ(moved, 1);
        EXPECT_NE(page, first);
        EXPECT_EQ(page->section->pageNumber, 1);
        // The new page keeps the band's side margins.
        int32_t l, r, t, b;
        FloatArea_margins(page->items, &l, &r, &t, &b);
        EXPECT_EQ(l, 0x1000);
        EXPECT_EQ(r, 0x2000);
        // The first page was finished (published) when layout moved on.
        EXPECT_EQ(first->layers, nullptr);
        EXPECT_EQ(pageCount(doc), 1u);
        // A held page stays for the cleanup.
        Layout_holdPage(page);
        LayoutBox *second = page;
        ASSERT_EQ(Layout_nextPage(&page, &moved), 0);
        EXPECT_NE(second->layers, nullptr);
        EXPECT_EQ(pageCount(doc), 1u);
        for (LayoutBox *p = section.children->first; p; p = p->next) {
            LayoutBox *q = p;
            EXPECT_EQ(Layout_finishPage(&q, 0), 0);
        }
        EXPECT_EQ(pageCount(doc), 3u);
        for (uint32_t kind = 0; kind < 3; kind++) {
            int32_t key = -1;
            uint32_t k = 99;
            ASSERT_EQ(Edr_Page_getKeyByIndex(&key, &k, doc, kind), 0);
            EXPECT_EQ(key, 2);
            EXPECT_EQ(k, kind);
        }
        while (LayoutBox *p = section.children->first) {
            section.children->first = p->next;
            Mem_free(p);
        }
        Mem_free(section.children);
        Edr_Style_release(style);
        Edr_Sect_unlockAll(doc);
        Edr_Doc_readUnlock(doc);
    });
}

TEST_F(BoxTreeTest, AFinishedPageChainsItsPiecesInTheOrderOfTheirItems)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Doc_readLock(doc);
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *style = compute(doc, s.paged);
        LayoutBox *section = Box_create(doc);
        ASSERT_NE(section, nullptr);
        int32_t rect[4] = {0, -0x60000, 0x50000, 0};
        std::memcpy(section->pageRect, rect, sizeof(rect));
        SectionRec rec{};
        rec.style = style;
        rec.index = 2;
        rec.paged = 1;
        LayoutBox *page = nullptr;
        ASSERT_EQ(Layout_newPageBox(section, &page, &rec), 0);
        // Two items on the page, each owning a piece; pieces are linked
        // first in the chain as they are made, so the chain starts out in
        // the reverse of the items' order.
        const Rect box{0, -0x10000, 0x10000, 0};
        ObjHeader *items[2] = {BoxItem_create(&box), BoxItem_create(&box)};
        Edr_PageRec *pieces[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; i++) {
            ASSERT_NE(items[i], nullptr);
            LayerList_append(page->layers, items[i]);
            ASSERT_EQ(PagePiece_create(&pieces[i], page->pageRecord, items[i]), 0);
            pieces[i]->nextRec = page->pageRecord->nextRec;
            page->pageRecord->nextRec = pieces[i];
        }
        LayoutBox *p = page;
        ASSERT_EQ(Layout_finishPage(&p, 0), 0);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_find(&e, doc, 2, 0, 0), 0);
        const Edr_PageRec *published = Edr_Page_deref(e);
        ASSERT_NE(published->nextRec, nullptr);
        ASSERT_NE(published->nextRec->nextRec, nullptr);
        EXPECT_EQ(published->nextRec->objects, items[0]);
        EXPECT_EQ(published->nextRec->nextRec->objects, items[1]);
        EXPECT_EQ(published->nextRec->nextRec->nextRec, nullptr);
        Edr_Page_release(e, 0);
        BoxList_freeAll(section->children);
        section->children = nullptr;
        Box_free(section);
        Edr_Style_release(style);
        Edr_Sect_unlockAll(doc);
        Edr_Doc_readUnlock(doc);
    });
}

// A page whose display list has group layers publishes them as layer
// groups: the first over the page with the page's own item and the items
// outside any group, then one per group.
TEST_F(BoxTreeTest, AFinishedPageHandsGroupLayersOverAsLayerGroups)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Doc_readLock(doc);
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *style = compute(doc, s.paged);
        LayoutBox *section = Box_create(doc);
        ASSERT_NE(section, nullptr);
        int32_t rect[4] = {0, -0x60000, 0x50000, 0};
        std::memcpy(section->pageRect, rect, sizeof(rect));
        SectionRec rec{};
        rec.style = style;
        rec.index = 2;
        rec.paged = 1;
        LayoutBox *page = nullptr;
        ASSERT_EQ(Layout_newPageBox(section, &page, &rec), 0);
        const Rect box{0, -0x10000, 0x10000, 0};
        ObjHeader *plain = BoxItem_create(&box), *grouped = BoxItem_create(&box);
        LayerList_append(page->layers, plain);
        ASSERT_EQ(LayerList_pushLayer(page->layers, nullptr), 0);
        LayerList_append(page->layers, grouped);
        ASSERT_EQ(LayerList_popLayer(page->layers), 0);
        LayoutBox *p = page;
        ASSERT_EQ(Layout_finishPage(&p, 0), 0);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_find(&e, doc, 2, 0, 0), 0);
        const Edr_PageRec *published = Edr_Page_deref(e);
        ObjHeader *first = published->objects;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->cls, &LayerGroup_class);
        Rect fb = Obj_box(first);
        EXPECT_EQ(fb.x0, 0);
        EXPECT_EQ(fb.y0, -0x60000);
        EXPECT_EQ(fb.x1, 0x50000);
        EXPECT_EQ(fb.y1, 0);
        // The page's own item first, then the item outside the group.
        std::vector<ObjHeader *> children;
        for (ObjHeader *c = Obj_children(first); c; c = Obj_next(c))
            children.push_back(c);
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(children[1], plain);
        ObjHeader *group = Obj_next(first);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->cls, &LayerGroup_class);
        EXPECT_EQ(Obj_children(group), grouped);
        EXPECT_EQ(Obj_next(group), nullptr);
        Edr_Page_release(e, 0);
        BoxList_freeAll(section->children);
        section->children = nullptr;
        Box_free(section);
        Edr_Style_release(style);
        Edr_Sect_unlockAll(doc);
        Edr_Doc_readUnlock(doc);
    });
}

struct Report {
    int32_t key;
    uint32_t kind;
    Rect rect;
    int32_t mode;
    int32_t thumbnails;
};
std::vector<Report> *reports;

int recordArea(EngineContext *, uint32_t, int32_t mode, const DispmanArea *area, int32_t thumbnails,
               uint32_t, const intptr_t *)
{
    reports->push_back({area->pageKey, area->pageKind, area->rect, mode, thumbnails});
    return 0;
}

TEST_F(BoxTreeTest, PagesPublishedAfterTheStartAreReportedToTheView)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        build(doc, root);
        std::vector<Report> seen;
        reports = &seen;
        doc->displayHooks.argument = doc->app;
        doc->displayHooks.areaChanged = recordArea;
        // While the document is not started nothing is reported.
        ASSERT_EQ(Edr_Doc_clearStartFlag(doc), 0);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_TRUE(seen.empty());
        ASSERT_EQ(Edr_Doc_setStartFlag(doc), 0);
        for (Edr_Node *n = Edr_Node_firstChild(root); n; n = Edr_Node_nextSibling(n))
            n->flags |= Edr_Node_changedBit;
        ASSERT_EQ(pass(doc), 0);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].key, 1);
        EXPECT_EQ(seen[0].rect.y0, -0xBB162);
        EXPECT_EQ(seen[0].rect.x1, 0x84000);
        EXPECT_EQ(seen[1].key, 2);
        EXPECT_EQ(seen[1].kind, 0u);
        EXPECT_EQ(seen[1].rect.y0, -0x60000);
        EXPECT_EQ(seen[1].rect.x1, 0x50000);
        // The page's whole rectangle, given as an area, and its thumbnail
        // told of the change.
        for (const Report &r : seen) {
            EXPECT_EQ(r.mode, 0);
            EXPECT_EQ(r.thumbnails, 1);
        }
        doc->displayHooks.areaChanged = nullptr;
        reports = nullptr;
    });
}

int refuseArea(EngineContext *, uint32_t, int32_t, const DispmanArea *, int32_t, uint32_t,
               const intptr_t *)
{
    return 1;
}

// The document's report word tells whether a published page reached the
// view: it stays 0 before the start, becomes 1 with a report and goes back
// to 0 when the view refuses the report (the pages stay published).
TEST_F(BoxTreeTest, TheReportWordFollowsThePagesReportedToTheView)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        build(doc, root);
        std::vector<Report> seen;
        reports = &seen;
        doc->displayHooks.argument = doc->app;
        doc->displayHooks.areaChanged = recordArea;
        auto relayAll = [&] {
            for (Edr_Node *n = Edr_Node_firstChild(root); n; n = Edr_Node_nextSibling(n))
                n->flags |= Edr_Node_changedBit;
            return pass(doc);
        };
        ASSERT_EQ(Edr_Doc_clearStartFlag(doc), 0);
        ASSERT_EQ(pass(doc), 0);
        EXPECT_EQ(Edr_Doc_getSpare(doc), 0u);
        ASSERT_EQ(Edr_Doc_setStartFlag(doc), 0);
        ASSERT_EQ(relayAll(), 0);
        EXPECT_EQ(Edr_Doc_getSpare(doc), 1u);
        doc->displayHooks.areaChanged = refuseArea;
        ASSERT_EQ(relayAll(), 0);
        EXPECT_EQ(Edr_Doc_getSpare(doc), 0u);
        EXPECT_EQ(pageCount(doc), 2u);
        doc->displayHooks.areaChanged = nullptr;
        reports = nullptr;
    });
}

TEST_F(BoxTreeTest, APageWithoutPagesHandsItsSourcesOverAndReportsEverything)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        std::vector<Report> seen;
        reports = &seen;
        doc->displayHooks.argument = doc->app;
        doc->displayHooks.areaChanged = recordArea;
        Edr_Doc_readLock(doc);
        ASSERT_EQ(Edr_Sect_lockAll(doc, nullptr), 0);
        Edr_Style *style = compute(doc, s.unbounded);
        LayoutBox *section = Box_create(doc);
        ASSERT_NE(section, nullptr);
        section->flowMode = 3;
        int32_t rect[4] = {0, Layout_unset, 0x50000, 0};
        std::memcpy(section->pageRect, rect, sizeof(rect));
        SectionRec rec{};
        rec.style = style;
        rec.index = 1;
        LayoutBox *page = nullptr;
        ASSERT_EQ(Layout_newPageBox(section, &page, &rec), 0);
        ASSERT_NE(page->sources, nullptr);
        page->pageRecord->bounds[1] = -0x10000;
        LayoutBox *p = page;
        ASSERT_EQ(Layout_finishPage(&p, 0), 0);
        EXPECT_EQ(page->sources, nullptr);
        Edr_PageEntry *e = nullptr;
        ASSERT_EQ(Edr_Page_find(&e, doc, 1, 0, 0), 0);
        EXPECT_NE(Edr_Page_deref(e)->sources, nullptr);
        Edr_Page_release(e, 0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(Rect_isInfinite(&seen[0].rect));
        BoxList_freeAll(section->children);
        section->children = nullptr;
        Box_free(section);
        Edr_Style_release(style);
        Edr_Sect_unlockAll(doc);
        Edr_Doc_readUnlock(doc);
        doc->displayHooks.areaChanged = nullptr;
        reports = nullptr;
    });
}

// Recurses with a sizeable frame until the guard refuses.
int descend(LayoutBox *box, Edr_Node *node, Edr_Style *style, int depth, int *levels)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    LayoutBox *b = box;
    int err = Layout_nestedBlock(&b, node, style);
    if (err)
        return err;
    ++*levels;
    if (depth > 100000)
        return -1;
    return descend(box, node, style, depth + 1, levels) + frame[0] * 0;
}

TEST_F(BoxTreeTest, DeepNestingTripsTheStackGuard)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Style *style = compute(doc, s.unbounded);
        LayoutBox box{};
        box.context = doc->app;
        box.document = doc;
        int levels = 0;
        Edr_Doc_readLock(doc);
        EXPECT_EQ(descend(&box, s.unbounded, style, 0, &levels), int(Res_stackExhausted));
        Edr_Doc_readUnlock(doc);
        EXPECT_GT(levels, 0);
        Edr_Style_release(style);
    });
}

TEST_F(BoxTreeTest, ANestedBlockThatResetsTheCounterNestsAList)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Sections s = build(doc, root);
        Edr_Style *style = compute(doc, s.unbounded);
        LayoutBox box{};
        box.context = doc->app;
        box.document = doc;
        ListCounter outer{};
        ListCounter_push(&outer, &box);
        box.stateFlags = BoxState_resetsCounter;
        struct Case {
            int32_t outerCount;
            uint32_t edgeMask;
        } cases[] = {{0, 0}, {2, 12}};
        for (const Case &c : cases) {
            outer.count = c.outerCount;
            box.block.edgeMask = 0;
            LayoutBox *b = &box;
            Edr_Doc_readLock(doc);
            EXPECT_EQ(Layout_nestedBlock(&b, s.unbounded, style), 0);
            Edr_Doc_readUnlock(doc);
            EXPECT_EQ(box.block.edgeMask, c.edgeMask);
            EXPECT_EQ(box.counters, &outer); // the nested list's counter is popped
        }
        Edr_Style_release(style);
    });
}

} // namespace
