// The request table of a document: an empty table, appending, walking with
// references, kind-2 counting, running out of memory; the page drawing
// object's pair; and view-size requests: the size set in the first rule of
// the first request, the wait until the manager's pass ends, the refusals
// without waiting, and a stop request ending the wait.
#include <gtest/gtest.h>

#include "core/context/context.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/lock.h"
#include "document/edr/page.h"
#include "document/edr/requests.h"
#include "platform/api/request.h"
#include "tests/document/manager_fixture.h"
#include "tests/document/style_fixture.h"
#include "viewer/dispman/dispman.h"
#include "viewer/viewer.h"

namespace {

using namespace styletest;

class RequestTableTest : public MgrFixture {
  protected:
    Request *request(uint32_t kind)
    {
        Request *q = nullptr;
        EXPECT_EQ(Request_new(ctx(), kind, &q), 0);
        return q;
    }
};

TEST_F(RequestTableTest, WalkCountAndAppend)
{
    run([&] {
        DocRequestTable *t = nullptr;
        int context = 0;
        ASSERT_EQ(DocRequests_create(nullptr, &context, &t), 0);
        EXPECT_EQ(t->context, &context);
        // Empty: nothing to walk.
        EXPECT_EQ(t->requests, nullptr);
        EXPECT_EQ(Request_firstOfDoc(t), nullptr);
        EXPECT_EQ(Request_nextOfDoc(t, nullptr), nullptr);
        EXPECT_EQ(DocRequests_countKind2(t), 0u);
        EXPECT_EQ(DocRequests_nthKind2(t, 0), nullptr);
        EXPECT_EQ(Request_firstOfDoc(nullptr), nullptr);

        Request *a = request(2), *b = request(1), *c = request(2), *stranger = request(2);
        ASSERT_EQ(DocRequests_append(t, a), 0);
        EXPECT_GE(Mem_blockSize(t->requests), 2 * sizeof(Request *));
        EXPECT_EQ(t->requests[1], nullptr);
        ASSERT_EQ(DocRequests_append(t, b), 0);
        // A failed append leaves the table as it was; the reference stays
        // the caller's.
        Mem_failAfter(1);
        EXPECT_EQ(DocRequests_append(t, c), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(t->requests[2], nullptr);
        ASSERT_EQ(DocRequests_append(t, c), 0);

        Request *first = Request_firstOfDoc(t);
        EXPECT_EQ(first, a);
        EXPECT_EQ(a->refCount, 2u);
        Request *next = Request_nextOfDoc(t, first);
        EXPECT_EQ(next, b);
        EXPECT_EQ(b->refCount, 2u);
        EXPECT_EQ(Request_nextOfDoc(t, c), nullptr);
        EXPECT_EQ(Request_nextOfDoc(t, stranger), nullptr);
        Request_release(first);
        Request_release(next);

        EXPECT_EQ(DocRequests_countKind2(t), 2u);
        Request *second = DocRequests_nthKind2(t, 1);
        EXPECT_EQ(second, c);
        EXPECT_EQ(c->refCount, 2u);
        Request_release(second);
        EXPECT_EQ(DocRequests_nthKind2(t, 2), nullptr);

        // The table's blocks and references go with it.
        Request_addRef(a);
        t->sub = static_cast<DocRequestSub *>(Mem_calloc(1, sizeof(DocRequestSub)));
        t->sub->firstBlock = Mem_malloc(8);
        t->sub->lastBlock = Mem_malloc(8);
        t->ownedBlocks[1] = Mem_malloc(8);
        t->tailBlock = Mem_malloc(8);
        DocRequests_free(t);
        EXPECT_EQ(a->refCount, 1u);
        Request_release(a);
        Request_release(stranger);
        DocRequests_free(nullptr);

        Mem_failAfter(1);
        EXPECT_EQ(DocRequests_create(nullptr, nullptr, &t), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(t, nullptr);
    });
}

// Appending and walking cost linear time in the number of requests (a page
// may add one per style element): no count of the whole array per append
// and no scan from the start per step of a walk. A step out of order is
// still answered.
TEST_F(RequestTableTest, AppendsAndWalksStayLinear)
{
    run([&] {
        DocRequestTable *t = nullptr;
        ASSERT_EQ(DocRequests_create(nullptr, nullptr, &t), 0);
        constexpr uint32_t n = 5000;
        Request *kept[3] = {};
        for (uint32_t i = 0; i < n; i++) {
            Request *q = request(i % 2 ? 1 : 2);
            if (i < 3)
                kept[i] = q;
            ASSERT_EQ(DocRequests_append(t, q), 0);
        }
        EXPECT_LE(t->steps, uint64_t(2) * n) << "appends";
        ASSERT_GE(Mem_blockSize(t->requests), (n + 1) * sizeof(Request *));
        EXPECT_EQ(t->requests[n], nullptr);

        uint64_t before = t->steps;
        uint32_t walked = 0;
        for (Request *q = Request_firstOfDoc(t); q;) {
            walked++;
            Request *next = Request_nextOfDoc(t, q);
            Request_release(q);
            q = next;
        }
        EXPECT_EQ(walked, n);
        EXPECT_LE(t->steps - before, uint64_t(2) * n) << "walk";

        // Out of order: the request after an earlier one, then after the
        // last and after one not in the table.
        Request *again = Request_nextOfDoc(t, kept[0]);
        EXPECT_EQ(again, kept[1]);
        Request_release(again);
        again = Request_nextOfDoc(t, kept[1]);
        EXPECT_EQ(again, kept[2]);
        Request_release(again);
        EXPECT_EQ(Request_nextOfDoc(t, t->requests[n - 1]), nullptr);
        Request *stranger = request(2);
        EXPECT_EQ(Request_nextOfDoc(t, stranger), nullptr);
        Request_release(stranger);
        DocRequests_free(t);
    });
}

// The document's add and get keep their behaviour over the table: the
// caller keeps its reference, and each got request comes with one.
TEST_F(RequestTableTest, DocumentAddAndGet)
{
    run([&] {
        Edr_Doc *doc = newDoc();
        Request *a = request(2), *b = request(1);
        ASSERT_EQ(Edr_Doc_addRequest(doc, a), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, b), 0);
        EXPECT_EQ(a->refCount, 2u);
        Request *got = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &got), 0);
        EXPECT_EQ(got, a);
        EXPECT_EQ(a->refCount, 3u);
        Request *next = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, got, &next), 0);
        EXPECT_EQ(next, b);
        Request_release(got);
        Request_release(next);
        EXPECT_EQ(DocRequests_countKind2(doc->requests), 1u);
        Request_release(a);
        Request_release(b);
        Edr_Doc_release(doc);
    });
}

// A page without a drawing object leaves the pair alone; with one the pair
// is read; a missing page is the lookup's error.
TEST_F(RequestTableTest, PageAlternateRectangle)
{
    run([&] {
        Edr_Doc *doc = newDoc();
        Edr_PageRec *plain = page(doc, 10, 10), *drawn = page(doc, 10, 10);
        ASSERT_EQ(Edr_Page_setAltRect(drawn, nullptr), 0);
        ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, 0, plain, 0, 1), 0);
        ASSERT_EQ(Edr_Page_publishLayout(doc, 2, 0, 0, drawn, 0, 1), 0);
        int32_t a = 5, b = 6;
        ASSERT_EQ(Edr_Page_objectPair(doc, 1, 0, &a, &b), 0);
        EXPECT_EQ(a, 5);
        EXPECT_EQ(b, 6);
        ASSERT_EQ(Edr_Page_objectPair(doc, 2, 0, &a, &b), 0);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        a = b = 7;
        EXPECT_EQ(Edr_Page_objectPair(doc, 3, 0, &a, &b), 4097);
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, 7);
        // The query form: 0 for a page without the record, the record's
        // answer (none yet: 0) with one, the lookup's error without a page.
        EXPECT_EQ(Edr_Page_altRectQuery(doc, 1, 0, 1, 2), 0);
        EXPECT_EQ(Edr_Page_altRectQuery(doc, 2, 0, 1, 2), 0);
        EXPECT_EQ(Edr_Page_altRectQuery(doc, 3, 0, 1, 2), 4097);
        Edr_Doc_release(doc);
    });
}

// A page published again with a new drawing object keeps the old object's
// position unless the new one was given its own; a page republished under
// another tag, or without an object on either side, keeps what it has.
TEST_F(RequestTableTest, RepublishedPageKeepsItsDrawingPosition)
{
    struct Case {
        uint32_t tag;
        bool oldHas, newHas;
        const int32_t *oldPos, *newPos;
        int32_t a, b; // expected pair after the republication
    };
    static const int32_t kOld[2] = {40, -12}, kNew[2] = {3, 4};
    const Case cases[] = {
        {3, true, true, kOld, nullptr, 40, -12}, // takes the old position
        {3, true, true, kOld, kNew, 3, 4},       // its own position wins
        {3, true, true, nullptr, nullptr, 0, 0}, // no position on either side
        {1, true, true, kOld, nullptr, 0, 0},    // another tag: no merge
        {3, false, true, nullptr, nullptr, 0, 0},
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "tag " << c.tag << " old " << c.oldHas);
            Edr_Doc *doc = newDoc();
            Edr_PageRec *first = page(doc, 10, 10), *second = page(doc, 10, 10);
            if (c.oldHas) {
                ASSERT_EQ(Edr_Page_setAltRect(first, c.oldPos), 0);
            }
            if (c.newHas) {
                ASSERT_EQ(Edr_Page_setAltRect(second, c.newPos), 0);
            }
            ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, c.tag, first, 0, 1), 0);
            ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, c.tag, second, 0, 1), 0);
            int32_t a = 99, b = 99;
            ASSERT_EQ(Edr_Page_objectPair(doc, 1, 0, &a, &b), 0);
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
            Edr_Doc_release(doc);
        }
    });
}

// Two publishers of one page, released together by a reader: the first's
// unlock wakes the second, of higher priority, which replaces (and frees)
// the first one's record at once. The first record took the old position
// while the list was still locked, so the position carries on to the
// third record and nothing touches the freed one.
TEST_F(RequestTableTest, RepublishedPositionIsSettledBeforeTheListUnlocks)
{
    static const int32_t kOld[2] = {40, -12};
    run([&] {
        Task_setPriority(Task_current(ctx()), 10);
        Edr_Doc *doc = newDoc();
        Edr_PageRec *first = page(doc, 10, 10), *second = page(doc, 10, 10),
                    *third = page(doc, 10, 10);
        ASSERT_EQ(Edr_Page_setAltRect(first, kOld), 0);
        ASSERT_EQ(Edr_Page_setAltRect(second, nullptr), 0);
        ASSERT_EQ(Edr_Page_setAltRect(third, nullptr), 0);
        ASSERT_EQ(Edr_Page_publishLayout(doc, 1, 0, 3, first, 0, 1), 0);
        Sem parked, done;
        ASSERT_EQ(Sem_init(ctx(), &parked, 0, 1), 0);
        ASSERT_EQ(Sem_init(ctx(), &done, 0, 2), 0);
        // A reader holds the list: both publishers wait for it, the
        // lower-priority one behind.
        Edr_Page_readLockList(doc);
        Task *lower = spawn("lower", 5, [&] {
            EXPECT_EQ(Edr_Page_publishLayout(doc, 1, 0, 3, second, 0, 1), 0);
            Sem_signal(&done);
        });
        Task *upper = spawn("upper", 4, [&] {
            EXPECT_EQ(Edr_Page_publishLayout(doc, 1, 0, 3, third, 0, 1), 0);
            Sem_signal(&done);
        });
        Task_detach(spawn("parker", 1, [&] { Sem_signal(&parked); }));
        Sem_wait(&parked);
        // The reader leaves: the first publisher is woken; the second is
        // raised above it while it still waits.
        Edr_Page_readUnlockList(doc);
        Task_setPriority(upper, 9);
        Sem_wait(&done);
        Sem_wait(&done);
        EXPECT_EQ(Task_join(lower), 0);
        EXPECT_EQ(Task_join(upper), 0);
        int32_t a = 0, b = 0;
        ASSERT_EQ(Edr_Page_objectPair(doc, 1, 0, &a, &b), 0);
        EXPECT_EQ(a, 40);
        EXPECT_EQ(b, -12);
        Edr_Doc_release(doc);
    });
}

// Merging tolerates a missing record on either side.
TEST_F(RequestTableTest, AltRectMergeWithoutARecordChangesNothing)
{
    run([&] {
        static const int32_t kPos[2] = {7, 8};
        AltRect *given = nullptr;
        ASSERT_EQ(AltRect_create(kPos, &given), 0);
        AltRect_merge(given, nullptr);
        AltRect_merge(nullptr, given);
        int32_t a = 0, b = 0;
        ASSERT_EQ(Dispman_altRectValues(given, &a, &b), 0);
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, 8);
        AltRect_free(given);
    });
}

class ViewSizeTest : public RequestTableTest {
  protected:
    void SetUp() override
    {
        RequestTableTest::SetUp();
        ASSERT_EQ(Sem_init(ctx(), &dm.completion, 0, 1), 0);
        (void)Dispman_set(ctx(), &dm);
        run([&] {
            ASSERT_EQ(
                EventProc_addListener(ctx(), ctx()->eventProc, 1, Dispman_onLoadMessage, nullptr),
                0);
        });
    }
    void TearDown() override
    {
        run([&] {
            EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 1, Dispman_onLoadMessage, nullptr),
                      0);
        });
        (void)Dispman_set(ctx(), nullptr);
        RequestTableTest::TearDown();
    }
    // A document whose first request's first rule has the two properties
    // (or only width).
    Edr_Doc *docWithSize(bool both = true)
    {
        Edr_Doc *doc = newDoc();
        if (both)
            sheet(ctx(), doc, 2, {rule({len(PropId_width, 1), len(PropId_height, 2)}, {}, 0)});
        else
            sheet(ctx(), doc, 2, {rule({len(PropId_width, 1)}, {}, 0)});
        return doc;
    }
    static int32_t sizeOf(Edr_Doc *doc, uint32_t id)
    {
        Request *q = nullptr;
        EXPECT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        int32_t v = Prop_getLength(&StyleRule_findProp(Request_firstItem(q), id)->value);
        Request_release(q);
        return v;
    }
    DispmanCtx dm{};
};

TEST_F(ViewSizeTest, TheSizeIsSetAndTheCallWaitsForThePass)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = docWithSize();
        // The height wins when rules are merged; setting the size keeps that.
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        StyleRule_findProp(Request_firstItem(q), PropId_height)->value.flags = 1;
        Request_release(q);
    });
    int result = -1;
    run([&] { result = Dispman_setDocViewSize(ctx(), doc, 0x50000, 0x30000); });
    EXPECT_EQ(result, -1); // waiting for the pass
    EXPECT_EQ(dm.awaited, doc);
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dm.awaited, nullptr);
    EXPECT_EQ(codes, "14 ");
    run([&] {
        EXPECT_EQ(sizeOf(doc, PropId_width), 0x50000);
        EXPECT_EQ(sizeOf(doc, PropId_height), 0x30000);
        Request *q = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &q), 0);
        EXPECT_EQ(StyleRule_findProp(Request_firstItem(q), PropId_height)->value.flags, 1u);
        EXPECT_EQ(StyleRule_findProp(Request_firstItem(q), PropId_width)->value.flags, 0u);
        Request_release(q);
        Edr_Doc_release(doc);
    });
}

TEST_F(ViewSizeTest, RefusalsDoNotWait)
{
    run([&] {
        Edr_Doc *bare = newDoc();
        EXPECT_EQ(Dispman_setDocViewSize(ctx(), bare, 1, 2), Res_nullInput);
        Request *empty = request(2);
        ASSERT_EQ(Edr_Doc_addRequest(bare, empty), 0);
        Request_release(empty);
        EXPECT_EQ(Dispman_setDocViewSize(ctx(), bare, 1, 2), Res_nullInput);
        Edr_Doc_release(bare);
        Edr_Doc *half = docWithSize(false);
        EXPECT_EQ(Dispman_setDocViewSize(ctx(), half, 0x70000, 2), Res_nullInput);
        EXPECT_EQ(sizeOf(half, PropId_width), 1); // unchanged
        (void)Dispman_set(ctx(), nullptr);
        EXPECT_EQ(Dispman_setDocViewSize(ctx(), half, 1, 2), Res_missingArgument);
        (void)Dispman_set(ctx(), &dm);
        Edr_Doc_release(half);
    });
    EXPECT_EQ(dm.awaited, nullptr);
    EXPECT_EQ(pass.calls, 0);
}

// A stop request ends the wait with 48 instead of leaving the task hanging
// on a document that is never laid out again.
TEST_F(ViewSizeTest, AStopRequestEndsTheWait)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = docWithSize();
        // No pass will run: the manager is told to hold off.
        Edr_Mgr_suspend(doc);
    });
    int result = -1;
    Task *waiter = spawn("waiter", 3, [&] { result = Dispman_setDocViewSize(ctx(), doc, 3, 4); });
    TestEngine_runAll(&e, 100000);
    EXPECT_EQ(result, -1);
    later(10 * Edr_Mgr_periodStart);
    EXPECT_EQ(result, -1);
    run([&] { EXPECT_EQ(Task_requestStop(waiter), 0); });
    EXPECT_EQ(result, Res_stopRequested);
    EXPECT_EQ(dm.awaited, nullptr);
    run([&] {
        EXPECT_EQ(Task_join(waiter), 0);
        Edr_Mgr_resume(doc);
        Edr_Doc_release(doc);
    });
}

} // namespace
