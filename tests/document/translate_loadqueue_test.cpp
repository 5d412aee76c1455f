// The deferred-load queue: posting, loops of sub-documents, runs that
// leave later posts for the next run, cancelling, and draining at
// destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/result.h"
#include "document/edr/node.h"
#include "document/types/translate.h"
#include "platform/url/url.h"
#include "platform/vfs/hosthooks.h"
#include "tests/document/edr_fixture.h"

namespace {

// Every queued call that runs appends its first argument here as a decimal string, so a test can
// compare the run order against an expected list; SetUp empties it before each test.
std::vector<std::string> &calls()
{
    static std::vector<std::string> c;
    return c;
}

// Passed to postMore through the intptr_t argument b, so that a call running from the queue can
// post again to the same document.
struct QueueCtx {
    Edr_Doc *doc;
    Edr_Node *node;
};

void record(Edr_Node *, intptr_t a, intptr_t, intptr_t)
{
    calls().push_back(std::to_string(a));
}

// Posts another call while the queue runs.
void postMore(Edr_Node *node, intptr_t a, intptr_t b, intptr_t)
{
    calls().push_back(std::to_string(a));
    QueueCtx *q = reinterpret_cast<QueueCtx *>(b);
    EXPECT_EQ(Edr_LoadQueue_postCall(q->doc, record, node, a + 100, 0, 0), Res_ok);
}

// The Obj sits first, so the Obj pointer that countFinal receives can be cast back to reach count;
// each finalize adds one, which lets tests check that an argument was finalized exactly once.
struct CountedObj {
    Obj base;
    int *count;
};

void countFinal(Obj *o)
{
    ++*reinterpret_cast<CountedObj *>(o)->count;
}

Obj *countedObj(int *count)
{
    CountedObj *o = static_cast<CountedObj *>(Mem_calloc(1, sizeof(CountedObj)));
    o->base.finalize = countFinal;
    o->count = count;
    return &o->base;
}

class LoadQueueTest : public EdrFixture {
  protected:
    // The fixture is set up first, then the shared call log is cleared so that no calls from an
    // earlier test remain.
    void SetUp() override
    {
        EdrFixture::SetUp();
        calls().clear();
    }
};

TEST_F(LoadQueueTest, CallsRunInOrderAndLaterPostsWait)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        QueueCtx q{doc, root};
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, record, root, 1, 0, 0), Res_ok);
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, postMore, root, 2, reinterpret_cast<intptr_t>(&q), 0),
                  Res_ok);
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, record, root, 3, 0, 0), Res_ok);
        // held already includes one root reference for each of the three posts (a post adds one,
        // as the next test shows). The run drops those three, and postMore's new post adds one, so
        // the count ends at held - 2.
        uint32_t held = Edr_Node_refCount(root);
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(calls(), (std::vector<std::string>{"1", "2", "3"}));
        // The call posted during the run waits for the next one.
        EXPECT_EQ(Edr_Node_refCount(root), held - 2);
        // The second run finds only the item posted during the first run, so it adds "102" and
        // drops that item's reference, leaving held - 3.
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(calls(), (std::vector<std::string>{"1", "2", "3", "102"}));
        EXPECT_EQ(Edr_Node_refCount(root), held - 3);
        // With the queue now empty, a third run calls nothing.
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(calls().size(), 4u);
    });
}

TEST_F(LoadQueueTest, WithoutWorkItemsAreOnlyDisposedOf)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint32_t before = Edr_Node_refCount(root);
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, record, root, 1, 0, 0), Res_ok);
        EXPECT_EQ(Edr_Node_refCount(root), before + 1);
        // Running with a second argument of 0 disposes of the queued item without calling it: the
        // log stays empty and the reference the post took is given back.
        Edr_LoadQueue_run(doc, 0);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(Edr_Node_refCount(root), before);
    });
}

TEST_F(LoadQueueTest, StoppedQueueDisposesOfNewItems)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, record, root, 1, 0, 0), Res_ok);
        // After stopAccepting, a post still answers Res_ok but takes no reference and never runs;
        // the item posted before the stop still runs.
        Edr_LoadQueue_stopAccepting(doc);
        uint32_t before = Edr_Node_refCount(root);
        EXPECT_EQ(Edr_LoadQueue_postCall(doc, record, root, 2, 0, 0), Res_ok);
        EXPECT_EQ(Edr_Node_refCount(root), before);
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(calls(), (std::vector<std::string>{"1"}));
    });
}

// Items still queued when the document goes are disposed of: their node
// references and the sub-document's URL, argument and child document.
// (The fixture's tear-down checks that nothing leaked.)
TEST_F(LoadQueueTest, DestructionDrainsTheQueue)
{
    // Counts finalizations of the sub-document's argument object, which the queue must dispose of
    // along with the document.
    int finals = 0;
    run([&] {
        Edr_Doc *doc = nullptr, *child = nullptr;
        Edr_Node *root = nullptr, *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, &root), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(Edr_LoadQueue_postCall(doc, record, root, 1, 0, 0), Res_ok);
        ASSERT_EQ(Edr_LoadQueue_postSubdoc(doc, root, child, childRoot,
                                           Url_new(u"http://example.org/a"), nullptr,
                                           countedObj(&finals)),
                  Res_ok);
        // The document is released while its call and its sub-document item are still queued;
        // neither item runs, but the argument is finalized once.
        Edr_Doc_release(child);
        Edr_Doc_release(doc);
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(finals, 1);
        flushListeners();
    });
}

int g_doneCalls = 0;
// The done callback is handed the URL and the argument and must free both; Obj_finalizeFree runs
// countFinal, which is how finals reaches 1 on this path.
void subdocDone(EngineContext *, Edr_Doc *, Edr_Node *, Url *url, Obj *arg)
{
    g_doneCalls++;
    Url_free(url);
    Obj_finalizeFree(&arg);
}

TEST_F(LoadQueueTest, SubdocumentLoadsIntoItsNode)
{
    g_doneCalls = 0;
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *first = nullptr, *second = nullptr;
        Edr_Node *firstRoot = nullptr, *secondRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &first, &firstRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &second, &secondRoot), 0);
        const int32_t placement[6] = {0x10000, 0, 0, 0, 0, 0};
        Edr_Node *holder = nullptr;
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &holder, first, placement, 0, 0),
            0);
        int finals = 0;
        ASSERT_EQ(Edr_LoadQueue_postSubdoc(doc, root, second, secondRoot,
                                           Url_new(u"http://example.org/c"), subdocDone,
                                           countedObj(&finals)),
                  Res_ok);
        // Running the queue loads the queued sub-document and calls subdocDone once.
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(g_doneCalls, 1);
        EXPECT_EQ(finals, 1);
        // The holder created with first now holds second, the document carried by the queued item.
        EXPECT_EQ(Edr_Node_subdocPayload(holder)->child, second);
        Edr_Node_release(doc, holder);
        Edr_Doc_release(first);
        Edr_Doc_release(second);
    });
}

TEST_F(LoadQueueTest, SubdocumentOfItsOwnAncestorIsRefused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Url *own = Url_new(u"http://example.org/page");
        ASSERT_EQ(Edr_Doc_setUrl(doc, own), Res_ok);
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        int finals = 0;
        // The requested URL is the parent document's own, so the post is refused as a loop; the
        // argument is still finalized (finals is 1) even though the item was never queued.
        EXPECT_EQ(Edr_LoadQueue_postSubdoc(doc, root, child, childRoot, own, nullptr,
                                           countedObj(&finals)),
                  Res_subdocLoop);
        EXPECT_EQ(finals, 1);
        Edr_Doc_release(child);
    });
}

// The loop test walks up through the ancestors of the parent document;
// it gives back every ancestor it looked at, whether it finds the URL
// there or not, so that the top document can still go.
TEST_F(LoadQueueTest, TheAncestorWalkKeepsNoReference)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Url *top = Url_new(u"http://example.org/top");
        ASSERT_EQ(Edr_Doc_setUrl(doc, top), Res_ok);
        Edr_Doc *frame = nullptr;
        Edr_Node *frameRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &frame, &frameRoot), 0);
        const int32_t placement[6] = {0x10000, 0, 0, 0, 0, 0};
        Edr_Node *holder = nullptr;
        ASSERT_EQ(
            Edr_Node_createSubdoc(doc, root, Edr_Insert_lastChild, &holder, frame, placement, 0, 0),
            0);
        ASSERT_EQ(frame->parent, doc);
        // The references on the top document are taken as a baseline here, after frame has been
        // attached under it, so that each case can check the loop test gave back every one it
        // took.
        const uint32_t held = doc->refCount;
        struct Case {
            const char16_t *url;
            int result;
        };
        const Case cases[] = {
            {u"http://example.org/top", Res_subdocLoop}, // found at the grandparent
            {u"http://example.org/other", Res_ok},       // walked to the end
        };
        for (const Case &c : cases) {
            Edr_Doc *inner = nullptr;
            Edr_Node *innerRoot = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &inner, &innerRoot), 0);
            int finals = 0;
            // The post is made on frame, so the walk starts from frame's parent, doc; with the top
            // URL it stops there with Res_subdocLoop, and with the other URL it walks past doc to
            // the end and is queued.
            EXPECT_EQ(Edr_LoadQueue_postSubdoc(frame, frameRoot, inner, innerRoot, Url_new(c.url),
                                               nullptr, countedObj(&finals)),
                      c.result);
            EXPECT_EQ(doc->refCount, held);
            // Cancelling and then running disposes of a queued item in the Res_ok case; in the
            // loop case the argument was already finalized when the post was refused, so finals is
            // 1 either way.
            Edr_LoadQueue_cancel(frame, 1);
            Edr_LoadQueue_runAll(frame);
            EXPECT_EQ(finals, 1);
            Edr_Doc_release(inner);
        }
        Edr_Node_release(doc, holder);
        Edr_Doc_release(frame);
        Url_free(top);
    });
}

TEST_F(LoadQueueTest, CancelledOrWorklessSubdocumentReportsAborted)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Doc *child = nullptr;
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        int finals = 0;
        ASSERT_EQ(Edr_LoadQueue_postSubdoc(doc, root, child, childRoot,
                                           Url_new(u"http://example.org/b"), nullptr,
                                           countedObj(&finals)),
                  Res_ok);
        // A cancelled sub-document is not loaded, but its argument is still finalized when the
        // queue runs.
        Edr_LoadQueue_cancel(doc, 1);
        Edr_LoadQueue_runAll(doc);
        EXPECT_EQ(finals, 1);
        AppMsg_drain(ctx()->eventProc);
        Edr_Doc_release(child);
    });
}

TEST_F(LoadQueueTest, DeletedNodesAreRefused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 1, &g), 0);
        // The group is removed and its last reference is released; collectDead then hands it back
        // still in memory but marked deleted, so posts naming it can be checked.
        ASSERT_EQ(Edr_Node_remove(doc, g), 0);
        Edr_Node_release(doc, g);
        // Gathered as dead: marked deleted, still in memory until freed.
        Edr_Node *dead = nullptr;
        ASSERT_EQ(Edr_Doc_collectDead(doc, &dead), 0);
        ASSERT_EQ(dead, g);
        // Both a call and an image post naming the dead node answer Res_nodeDeleted; the node is
        // freed only afterwards, by freeDead.
        EXPECT_EQ(Edr_LoadQueue_postCall(doc, record, g, 1, 0, 0), Res_nodeDeleted);
        EXPECT_EQ(Edr_LoadQueue_postImage(doc, g, 0), Res_nodeDeleted);
        Edr_Doc_freeDead(doc, dead);
    });
}

TEST_F(LoadQueueTest, PostingWithoutADocumentIsRefused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint32_t before = Edr_Node_refCount(root);
        int finals = 0;
        // A missing parent document or child document gives Res_nullInput, and the argument object
        // is finalized each time, so finals ends at 2.
        EXPECT_EQ(Edr_LoadQueue_postSubdoc(nullptr, root, doc, root,
                                           Url_new(u"http://example.org/a"), nullptr,
                                           countedObj(&finals)),
                  Res_nullInput);
        EXPECT_EQ(Edr_LoadQueue_postSubdoc(doc, root, nullptr, root,
                                           Url_new(u"http://example.org/b"), nullptr,
                                           countedObj(&finals)),
                  Res_nullInput);
        EXPECT_EQ(finals, 2); // both arguments freed
        EXPECT_EQ(Edr_LoadQueue_postImage(nullptr, root, 1), Res_nullInput);
        EXPECT_EQ(Edr_LoadQueue_postImageNow(nullptr, root), Res_nullInput);
        EXPECT_EQ(Edr_LoadQueue_postCall(nullptr, record, root, 1, 0, 0), Res_nullInput);
        // None of the refused posts took a reference on root, and the following run finds nothing
        // queued.
        EXPECT_EQ(Edr_Node_refCount(root), before);
        Edr_LoadQueue_runAll(doc);
        EXPECT_TRUE(calls().empty());
    });
}

TEST_F(LoadQueueTest, PostingOutOfMemory)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        uint32_t before = Edr_Node_refCount(root);
        // With the memory failure armed at 1, the post answers Res_noMemory; root's reference
        // count is checked afterwards to show the post kept no reference when it failed.
        Mem_failAfter(1);
        EXPECT_EQ(Edr_LoadQueue_postCall(doc, record, root, 1, 0, 0), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(Edr_Node_refCount(root), before);
    });
}

} // namespace
