// The section list shared between tasks: running its jobs reads the
// entries and moves the current position under the list's lock, so a
// task that holds the lock sees neither change while it holds it.
#include <string>

#include "core/result.h"
#include "layout/bytesrc.h"
#include "tests/support/task_fixture.h"

namespace {

using ByteSrcLockTest = TaskFixture;

struct Job {
    std::string *trace;
    uint32_t positionAtRun;
    int freed;
};

TEST_F(ByteSrcLockTest, RunningJobsWaitsForTheListLock)
{
    ByteSrcList *list = nullptr;
    Job job{&trace, 0, 0};
    auto run = [](void *record, void *, ByteSrcList *l) {
        Job *j = static_cast<Job *>(record);
        j->positionAtRun = l->position;
        *j->trace += "run ";
        return 0;
    };
    auto release = [](void *record) { static_cast<Job *>(record)->freed++; };
    // Locks are taken on engine tasks only: the list is made on one.
    spawn("maker", 9, [&] {
        ASSERT_EQ(ByteSrcList_create(ctx(), 2500, &list), 0);
        ASSERT_EQ(ByteSrcList_insertJob(list, &job, nullptr, run, release), 0);
    });
    EXPECT_EQ(slice(), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->position, 0u);
    trace.clear();

    Sem go;
    Sem_init(ctx(), &go, 0, 1);
    uint32_t positionSeen = 99;
    spawn("holder", 9, [&] {
        Lock_acquire(&list->base.lock);
        log("held");
        Sem_wait(&go);
        positionSeen = list->position;
        log("released");
        Lock_release(&list->base.lock);
    });
    spawn("runner", 1, [&] { EXPECT_EQ(ByteSrcList_runJobs(list), 0); });
    EXPECT_EQ(slice(), 0);
    Sem_signal(&go);
    EXPECT_EQ(slice(), 0);
    // The job ran only once the holder let the lock go, and the position
    // the holder read under the lock was never half-way through a run.
    EXPECT_EQ(trace, "held | released run | ");
    EXPECT_EQ(positionSeen, 0u);
    EXPECT_EQ(job.positionAtRun, 1u);
    EXPECT_EQ(job.freed, 1);
    EXPECT_EQ(list->base.count, 0u);
    EXPECT_EQ(list->position, 0u);
    spawn("freer", 9, [&] { ByteSrcList_free(list); });
    EXPECT_EQ(slice(), 0);
}

} // namespace
