// Load progress: the overall percentage, announcements and the download
// limit.
#include <gtest/gtest.h>

#include <vector>

#include "document/edr/loadprogress.h"
#include "core/config/config.h"
#include "core/context/context.h"
#include "tests/support/heap_fixture.h"
#include "document/edr/docstate.h"
#include "tests/document/edr_fixture.h"
#include "core/result.h"

namespace {

class LoadProgressTest : public LeakCheckedContextTest<> {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LeakCheckedContextTest<>::SetUp());
        ASSERT_EQ(LoadProgress_create(ctx, &t), 0);
        EXPECT_EQ(Document_state(ctx)->loadTrackers, 1);
    }
    void TearDown() override
    {
        LoadProgress_release(t);
        EXPECT_EQ(Document_state(ctx)->loadTrackers, 0);
        LeakCheckedContextTest<>::TearDown();
    }
    // The counts as {done0, total0, ...}.
    static int32_t compute(std::initializer_list<int32_t> c, uint32_t limit = 0)
    {
        int32_t counts[10] = {};
        int i = 0;
        for (int32_t v : c)
            counts[i++] = v;
        return LoadProgress_compute(counts, limit, LoadProgress_defaultWeights);
    }
    LoadProgress *t = nullptr;
};

TEST_F(LoadProgressTest, OverallPercentageFollowsTheWeights)
{
    struct Case {
        std::initializer_list<int32_t> counts;
        int32_t percent;
    } cases[] = {
        {{0, 0, 0, 0, 0, 1, 0, 1}, 0},
        {{0, 0, 0, 0, 1, 1, 0, 1}, 40 + 50},        // documents done, no work known: + w1
        {{0, 0, 5, 10, 1, 1, 0, 1}, 40 + 25},       // half the work
        {{0, 0, 5, 10, 1, 1, 1, 2}, 40 + 25 + 5},   // half the images
        {{50, 100, 0, 10, 1, 2, 0, 1}, 5 + 15 + 7}, // half the documents, half the bytes
        {{0, -1, 0, 10, 1, 2, 0, 1}, 5 + 15 + 7},   // source length unknown: half the rest
        {{50, 100, 0, 10, 0, 2, 0, 1}, 15},         // no document done: the bytes alone
        {{0, 0, 0, 0, -1, 1, 0, 1}, -1},            // documents unknown
        {{0, 0, 0, 0, 0, 1, 0, -1}, -1},            // images unknown
        {{0, 0, 0, -1, 1, 1, 0, 1}, 40},            // work unknown, 100 - p is not w1: p stays
        {{0, 0, 0, 0, 0, 1, 0, 1}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compute(c.counts), c.percent);
    EXPECT_EQ(compute({0, 0, 0, 0, 0, 1, 0, 1}, 1), 100) << "the limit reached reads 100";
    // Work unknown with everything else complete: 100.
    EXPECT_EQ(compute({0, 0, 0, -1, 1, 1, 1, 1}), 100);
}

TEST_F(LoadProgressTest, CountsAbove16MiBDoNotOverflow)
{
    // 100 x done or done x 256 pass 2^32 beyond 16 Mi; the results stay
    // what smaller figures give.
    EXPECT_EQ(compute({0, 0, 150000000, 300000000, 1, 1, 0, 1}), 40 + 25);
    EXPECT_EQ(compute({0, 0, 5, 10, 1, 1, 0, 1}), 40 + 25);
    EXPECT_EQ(compute({150000000, 200000000, 0, 10, 0, 2, 0, 1}), 22); // 30 x 192 / 256
    EXPECT_EQ(compute({3, 4, 0, 10, 0, 2, 0, 1}), 22);
    ASSERT_EQ(LoadProgress_setTotal(t, 1, 200000000), 0);
    ASSERT_EQ(LoadProgress_setTotal(t, 2, 1), 0);
    ASSERT_EQ(LoadProgress_setTotal(t, 3, 1), 0);
    ASSERT_EQ(LoadProgress_addDone(t, 2, 1), 0);
    ASSERT_EQ(LoadProgress_addDone(t, 1, 100000000), 0);
    EXPECT_EQ(t->snapshot[2], 100000000) << "a 50 % move in category 1 was announced";
    EXPECT_EQ(LoadProgress_percent(t, LoadProgress_defaultWeights), 40 + 25);
}

TEST_F(LoadProgressTest, CountsDrivenBelowZeroDoNotDivideByZero)
{
    // Documents done below zero (but not the unknown -1) against a total of
    // 0 read as "fewer done than expected": the fraction is 0, not a trap.
    struct Case {
        std::initializer_list<int32_t> counts;
        int32_t percent;
    } cases[] = {
        {{0, 0, 0, 0, -3, 0, 0, 1}, 0},
        {{0, -1, 0, 0, -2, 0, 0, 1}, 15}, // source length unknown: half of w0
        {{0, 0, 0, 0, INT32_MIN, 0, 0, 0}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compute(c.counts), c.percent);
    // The same through the tracker's own operations.
    ASSERT_EQ(LoadProgress_addDone(t, 2, -3), 0);
    EXPECT_EQ(LoadProgress_percent(t, LoadProgress_defaultWeights), 0);
}

TEST_F(LoadProgressTest, SmallMovesAreNotAnnounced)
{
    ASSERT_EQ(LoadProgress_setTotal(t, 3, 100), 0);
    ASSERT_EQ(LoadProgress_setTotal(t, 2, 1), 0);
    int32_t before[10];
    memcpy(before, t->snapshot, sizeof before);
    // 4 % of the images: 0.4 points overall, under both thresholds.
    ASSERT_EQ(LoadProgress_addDone(t, 3, 4), 0);
    EXPECT_EQ(memcmp(before, t->snapshot, sizeof before), 0) << "nothing announced";
    ASSERT_EQ(LoadProgress_addDone(t, 3, 1), 0);
    EXPECT_EQ(t->snapshot[6], 5) << "5 % announced";
    int32_t done = 0, total = 0;
    LoadProgress_get(t, 3, &done, &total);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(total, 100);
}

TEST_F(LoadProgressTest, DownloadLimitTriggersOnceAboveTheLimit)
{
    t->limit = 1000;
    ASSERT_EQ(LoadProgress_addTotal(t, 4, 1000), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 4, 1000), 0) << "at the limit: not above";
    EXPECT_EQ(LoadProgress_addDone(t, 1, 1), 0) << "other categories never trigger";
    ASSERT_EQ(LoadProgress_setTotal(t, 4, -1), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 4, 1), Res_downloadLimit);
    EXPECT_EQ(t->limitReached, 1u);
    EXPECT_EQ(LoadProgress_addTotal(t, 1, 5), Res_downloadLimit);
    int32_t done = 0, total = 0;
    LoadProgress_get(t, 1, &done, &total);
    EXPECT_EQ(total, 0) << "addTotal changes nothing once the limit was passed";
    EXPECT_EQ(LoadProgress_percent(t, LoadProgress_defaultWeights), 100);
    LoadProgress_reset(t);
    EXPECT_EQ(t->limitReached, 0u);
    EXPECT_EQ(LoadProgress_addTotal(t, 1, 5), 0);

    // Without a limit nothing triggers.
    t->limit = 0;
    EXPECT_EQ(LoadProgress_addDone(t, 4, 2000000000), 0);
    EXPECT_EQ(t->limitReached, 0u);
}

// Counts stop at the ends of their range instead of wrapping: a chunk that
// carries the downloaded bytes past 2 GiB still passes a limit just below
// it, and a total never wraps round to "unknown".
TEST_F(LoadProgressTest, CountsStopAtTheEndsOfTheirRange)
{
    t->limit = INT32_MAX - 100;
    ASSERT_EQ(LoadProgress_setTotal(t, 4, -1), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 4, INT32_MAX - 1000), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 4, 65536), Res_downloadLimit);
    int32_t done = 0, total = 0;
    LoadProgress_get(t, 4, &done, &total);
    EXPECT_EQ(done, INT32_MAX);
    LoadProgress_reset(t);
    t->limit = 0;
    ASSERT_EQ(LoadProgress_addTotal(t, 4, INT32_MAX), 0);
    ASSERT_EQ(LoadProgress_addTotal(t, 4, INT32_MAX), 0);
    ASSERT_EQ(LoadProgress_addTotal(t, 4, 1), 0);
    LoadProgress_get(t, 4, &done, &total);
    EXPECT_EQ(total, INT32_MAX);
    ASSERT_EQ(LoadProgress_addDone(t, 2, INT32_MIN), 0);
    ASSERT_EQ(LoadProgress_addDone(t, 2, -5), 0);
    LoadProgress_get(t, 2, &done, nullptr);
    EXPECT_EQ(done, INT32_MIN);
}

TEST_F(LoadProgressTest, UnknownCountsStayUnknownAndRebaseKeepsTheRest)
{
    ASSERT_EQ(LoadProgress_setTotal(t, 0, -1), 0);
    EXPECT_EQ(LoadProgress_addTotal(t, 0, 10), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 0, 500), 0);
    int32_t done = 0, total = 0;
    LoadProgress_get(t, 0, &done, &total);
    EXPECT_EQ(total, -1);
    EXPECT_EQ(done, 500) << "no clamp against an unknown total";
    ASSERT_EQ(LoadProgress_setTotal(t, 1, 10), 0);
    EXPECT_EQ(LoadProgress_addDone(t, 1, 25), 0);
    LoadProgress_get(t, 1, &done, &total);
    EXPECT_EQ(done, 10) << "clamped to the known total";
    ASSERT_EQ(LoadProgress_setTotal(t, 2, 8), 0);
    ASSERT_EQ(LoadProgress_setDone(t, 2, 3), 0);
    ASSERT_EQ(LoadProgress_setDone(t, 3, -1), 0);
    ASSERT_EQ(LoadProgress_setTotal(t, 3, 4), 0);
    LoadProgress_rebase(t);
    LoadProgress_get(t, 2, &done, &total);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 5);
    LoadProgress_get(t, 3, &done, &total);
    EXPECT_EQ(done, -1) << "a known total with unknown done stays";
    EXPECT_EQ(total, 4);
    LoadProgress_get(t, 0, &done, nullptr);
    EXPECT_EQ(done, 0);
    // What is left of a large total after a done driven far below zero
    // stays the largest count, not a wrapped one.
    ASSERT_EQ(LoadProgress_setTotal(t, 1, INT32_MAX), 0);
    ASSERT_EQ(LoadProgress_setDone(t, 1, -2), 0);
    LoadProgress_rebase(t);
    LoadProgress_get(t, 1, &done, &total);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, INT32_MAX);
    LoadProgress_addRef(t);
    LoadProgress_release(t);
    LoadProgress_release(nullptr);
}

TEST_F(LoadProgressTest, ACategoryPastTheTableChangesNothing)
{
    ASSERT_EQ(LoadProgress_setTotal(t, 2, 4), 0);
    t->limit = 1000;
    int32_t counts[2 * LoadProgress_categories];
    memcpy(counts, t->counts, sizeof counts);
    const int32_t lastPercent = t->lastPercent;
    // Categories 5 and 6 would land on the reference count, the limit and
    // the announced percentage that follow the counts.
    for (uint32_t k : {5u, 6u, 1000u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(LoadProgress_setDone(t, k, 0), Res_tableFull);
        EXPECT_EQ(LoadProgress_setTotal(t, k, 77), Res_tableFull);
        EXPECT_EQ(LoadProgress_addDone(t, k, 5000), Res_tableFull);
        EXPECT_EQ(LoadProgress_addTotal(t, k, 9), Res_tableFull);
        int32_t done = -5, total = -5;
        LoadProgress_get(t, k, &done, &total);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(total, 0);
    }
    EXPECT_EQ(memcmp(counts, t->counts, sizeof counts), 0);
    EXPECT_EQ(t->refs, 1u);
    EXPECT_EQ(t->limit, 1000);
    EXPECT_EQ(t->limitReached, 0u);
    EXPECT_EQ(t->lastPercent, lastPercent);
    EXPECT_EQ(LoadProgress_setDone(nullptr, 0, 1), 0) << "no tracker: nothing to count";
}

// The codes that reach the application's processor: a move of the overall
// figure or of a category is announced (31), the download limit once (32).
class LoadProgressEventsTest : public EdrFixture {
  protected:
    std::vector<int32_t> codes;
    static void listener(EngineContext *, EventProcMsg *msg, void *context, int *)
    {
        auto *m = static_cast<EventProcCodeMsg *>(msg->payload);
        if (m->code == LoadProgress_eventChanged || m->code == LoadProgress_eventLimitReached)
            static_cast<LoadProgressEventsTest *>(context)->codes.push_back(m->code);
    }
    // The codes posted since the last call.
    std::vector<int32_t> take()
    {
        AppMsg_drain(ctx()->eventProc);
        std::vector<int32_t> got;
        got.swap(codes);
        return got;
    }
};

TEST_F(LoadProgressEventsTest, MovesAndTheLimitAreAnnounced)
{
    run([&] {
        ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 1, listener, this), 0);
        LoadProgress *t = nullptr;
        ASSERT_EQ(LoadProgress_create(ctx(), &t), 0);
        t->limit = 100;
        using V = std::vector<int32_t>;
        ASSERT_EQ(LoadProgress_setTotal(t, 3, 100), 0);
        EXPECT_EQ(take(), V{LoadProgress_eventChanged}) << "no document: the figure leaves 0";
        ASSERT_EQ(LoadProgress_setTotal(t, 2, 1), 0);
        take();
        ASSERT_EQ(LoadProgress_addDone(t, 3, 4), 0);
        EXPECT_EQ(take(), V{}) << "4 % of one category, under a point overall";
        ASSERT_EQ(LoadProgress_addDone(t, 3, 1), 0);
        EXPECT_EQ(take(), V{LoadProgress_eventChanged}) << "5 % of one category";
        ASSERT_EQ(LoadProgress_setTotal(t, 1, 10), 0);
        take();
        ASSERT_EQ(LoadProgress_addDone(t, 1, 1), 0);
        EXPECT_EQ(take(), V{LoadProgress_eventChanged}) << "10 % of parsing";

        ASSERT_EQ(LoadProgress_addTotal(t, 4, 1000), 0);
        take();
        EXPECT_EQ(LoadProgress_addDone(t, 4, 100), 0) << "at the limit: not above";
        EXPECT_EQ(take(), V{LoadProgress_eventChanged});
        EXPECT_EQ(LoadProgress_addDone(t, 4, 1), Res_downloadLimit);
        EXPECT_EQ(take(), (V{LoadProgress_eventLimitReached, LoadProgress_eventChanged}));
        EXPECT_EQ(LoadProgress_addDone(t, 4, 1), Res_downloadLimit);
        EXPECT_EQ(take(), V{}) << "the limit is announced once";
        // After a reset the limit counts again; the counters falling back to
        // zero from the snapshot is a move of its own.
        LoadProgress_reset(t);
        EXPECT_EQ(LoadProgress_addDone(t, 4, 101), Res_downloadLimit);
        EXPECT_EQ(take(), (V{LoadProgress_eventLimitReached, LoadProgress_eventChanged}));
        LoadProgress_release(t);
        EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 1, listener, this), 0);
        flushListeners();
    });
}

// The limit comes from the setting when the tracker is made. A setting past
// the signed range of the counts (as "no limit" is often written) stops
// nothing, while one inside it still does.
TEST_F(LoadProgressEventsTest, TheLimitSettingIsReadAndAValuePastTheCountsIsNoLimit)
{
    run([&] {
        ASSERT_EQ(ctx()->config, nullptr);
        ctx()->config = Config_createStore(ctx(), u"test");
        ASSERT_NE(ctx()->config, nullptr);
        struct Case {
            uint32_t setting;
            int32_t charged;
            int result;
        } cases[] = {
            {1000, 1000, 0},
            {1000, 1001, Res_downloadLimit},
            {0x7FFFFFFF, 0x7FFFFFFF, 0},
            {3000000000u, 1, 0},
            {0xFFFFFFFFu, 1, 0},
            {0x80000000u, 0x7FFFFFFF, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.setting);
            Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_downloadLimit", c.setting, 0);
            LoadProgress *t = nullptr;
            ASSERT_EQ(LoadProgress_create(ctx(), &t), 0);
            EXPECT_EQ(LoadProgress_addTotal(t, 4, c.charged), 0);
            EXPECT_EQ(LoadProgress_addDone(t, 4, c.charged), c.result);
            EXPECT_EQ(LoadProgress_addTotal(t, 4, 1), c.result);
            LoadProgress_release(t);
        }
        Config_freeStore(ctx(), ctx()->config);
        ctx()->config = nullptr;
    });
}

} // namespace
