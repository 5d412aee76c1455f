// The playback clock on the hand-driven engine clock: pause and resume,
// stops that change nothing, starts while running, slot arming and
// re-arming from inside a callback, listeners.
#include <cstdint>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/timerq.h"
#include "tests/support/task_fixture.h"
#include "core/task/clock.h"

namespace {

class ClockTest : public TaskFixture {
  protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        ASSERT_EQ(AppMsg_createDispatcher(ctx(), &proc), 0);
        ASSERT_EQ(TimerQ_startThread(ctx(), proc), 0);
        ctx()->eventProc = proc;
        run([this] { ASSERT_EQ(Clock_create(ctx(), &clock), 0); });
        ASSERT_NE(clock, nullptr);
    }
    void TearDown() override
    {
        run([this] {
            // The listeners' vectors are gone with the test body.
            Clock_setListener(clock, 0, nullptr, nullptr);
            Clock_setListener(clock, 1, nullptr, nullptr);
            Clock_destroy(clock);
            EXPECT_EQ(TimerQ_stopThread(ctx(), proc), 0);
        });
        ctx()->eventProc = nullptr;
        AppMsg_destroyDispatcher(proc);
        EXPECT_EQ(TestHeap_usedBytes(), baseline);
        TaskFixture::TearDown();
    }
    void run(std::function<void()> fn)
    {
        Task_detach(spawn("clock", 3, std::move(fn)));
        TestEngine_runAll(&e);
    }
    // Moves the engine clock on and lets the timer thread run what is due.
    void passMs(int64_t ms)
    {
        advance(ms);
        TimerQ_wakeThread(ctx());
        TestEngine_runAll(&e);
    }
    uint32_t elapsed()
    {
        uint32_t v = 0xdeadbeef;
        run([&] { EXPECT_EQ(Clock_elapsedMs(clock, &v), 0); });
        return v;
    }

    struct Fired {
        ClockTest *test;
        std::vector<uint32_t> at; // elapsed clock time of each firing
        int rearmEvery = 0;       // > 0: ask for the next firing this much later
    };
    static void onFire(EngineContext *, void *arg)
    {
        Fired *f = static_cast<Fired *>(arg);
        uint32_t now = 0;
        Clock_elapsedMs(f->test->clock, &now);
        f->at.push_back(now);
        if (f->rearmEvery)
            Clock_requestTimer(f->test->clock, 0, now + uint32_t(f->rearmEvery));
    }
    static void onChange(PlayClock *, void *arg, const ClockChange *c)
    {
        static_cast<std::vector<std::string> *>(arg)->push_back(
            std::to_string(c->oldState) + ">" + std::to_string(c->newState) + "@" +
            std::to_string(c->time) + "+" + std::to_string(c->shift));
    }

    EventProc *proc = nullptr;
    PlayClock *clock = nullptr;
};

TEST_F(ClockTest, PauseAt700ResumesFrom700AndSlotsFollowTheShiftedStart)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        EXPECT_EQ(Clock_setTimer(clock, 0, 1000), 0);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    passMs(700);
    run([&] { Clock_pause(clock); });
    EXPECT_EQ(elapsed(), 700u);
    passMs(5000); // paused: time stands and the slot does not fire
    EXPECT_EQ(elapsed(), 700u);
    EXPECT_TRUE(f.at.empty());
    run([&] { Clock_start(clock); });
    passMs(299);
    EXPECT_EQ(elapsed(), 999u);
    EXPECT_TRUE(f.at.empty());
    passMs(1);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 1000u);
    EXPECT_EQ(clock->slot[0].slotState, ClockSlot_idle);
}

// A timer taken from the queue just before a pause cancelled it arrives
// after the pause: the slot neither fires while paused nor goes idle, and
// fires at its offset once the clock runs again.
TEST_F(ClockTest, ATimerArrivingAfterAPauseWaitsForTheRestart)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        EXPECT_EQ(Clock_setTimer(clock, 0, 1000), 0);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    passMs(400);
    TimerRun stale{clock->slot[0].timerHandle, &clock->slot[0], 0, 0};
    run([&] {
        Clock_pause(clock);
        Clock_onTimer(ctx(), &stale);
    });
    EXPECT_TRUE(f.at.empty());
    EXPECT_EQ(clock->slot[0].slotState, ClockSlot_armed);
    run([&] { EXPECT_EQ(Clock_start(clock), 0); });
    passMs(600);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 1000u);
}

// A timer taken from the queue before the clock was restarted, reset or
// re-armed, and reaching the slot after that, belongs to the earlier run:
// it neither fires the slot early nor takes the handle of the slot's new
// timer, which fires once at the slot's offset from the new start.
TEST_F(ClockTest, ATimerOfAnEarlierRunIsIgnored)
{
    struct Case {
        const char *name;
        void (*restart)(PlayClock *);
    } cases[] = {
        {"pause and start",
         [](PlayClock *c) {
             Clock_pause(c);
             EXPECT_EQ(Clock_start(c), 0);
         }},
        {"reset", [](PlayClock *c) { EXPECT_EQ(Clock_resetElapsed(c), 0); }},
        {"stop, start and arm",
         [](PlayClock *c) {
             Clock_stop(c);
             EXPECT_EQ(Clock_start(c), 0);
             EXPECT_EQ(Clock_setTimer(c, 0, 1000), 0);
         }},
        {"cancel and arm",
         [](PlayClock *c) {
             Clock_cancelTimer(c, 0);
             EXPECT_EQ(Clock_resetElapsed(c), 0);
             EXPECT_EQ(Clock_setTimer(c, 0, 1000), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fired f{this};
        run([&] {
            Clock_stop(clock);
            Clock_setCallback(clock, 0, onFire, &f);
            EXPECT_EQ(Clock_setTimer(clock, 0, 1000), 0);
            EXPECT_EQ(Clock_start(clock), 0);
        });
        passMs(400);
        TimerRun stale{clock->slot[0].timerHandle, &clock->slot[0], 0, 0};
        ASSERT_NE(stale.id, 0u);
        run([&] { c.restart(clock); });
        uint32_t at = elapsed(); // 400 after a pause, else 0
        uint32_t fresh = clock->slot[0].timerHandle;
        EXPECT_NE(fresh, 0u);
        EXPECT_NE(fresh, stale.id);
        run([&] { Clock_onTimer(ctx(), &stale); });
        EXPECT_TRUE(f.at.empty());
        EXPECT_EQ(clock->slot[0].slotState, ClockSlot_armed);
        EXPECT_EQ(clock->slot[0].timerHandle, fresh);
        passMs(999 - at);
        EXPECT_TRUE(f.at.empty());
        passMs(1);
        ASSERT_EQ(f.at.size(), 1u);
        EXPECT_EQ(f.at[0], 1000u);
    }
}

// A timer of an earlier run that arrives before the clock is ended takes
// nothing from it: the clock's live timer is still cancelled with it, so no
// timer is left to reach the freed clock.
TEST_F(ClockTest, AClockEndedAfterAStaleTimerLeavesNoTimerBehind)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        Clock_setCallback(clock, 1, onFire, &f);
        EXPECT_EQ(Clock_setTimer(clock, 0, 1000), 0);
        EXPECT_EQ(Clock_setTimer(clock, 1, 2000), 0);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    passMs(400);
    TimerRun stale[2] = {{clock->slot[0].timerHandle, &clock->slot[0], 0, 0},
                         {clock->slot[1].timerHandle, &clock->slot[1], 0, 0}};
    run([&] {
        Clock_pause(clock);
        EXPECT_EQ(Clock_start(clock), 0);
        Clock_onTimer(ctx(), &stale[0]);
        Clock_onTimer(ctx(), &stale[1]);
        Clock_destroy(clock);
    });
    clock = nullptr;
    EXPECT_TRUE(f.at.empty());
    for (const TimerEntry *e = proc->timers.head; e; e = e->next)
        EXPECT_FALSE(e->callback == Clock_onTimer && e->state != TimerQ_finished)
            << "timer " << e->id << " of the ended clock is still queued";
}

// A reset takes the time back to 0 in the state the clock is in, tells no
// listener, and a slot armed while running fires at its offset from the
// reset, not from the old start.
TEST_F(ClockTest, AResetCountsFrom0AndMovesArmedSlotsWithIt)
{
    Fired f{this};
    std::vector<std::string> changes;
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        EXPECT_EQ(Clock_start(clock), 0);
        Clock_setListener(clock, 1, onChange, &changes);
    });
    passMs(300);
    run([&] { EXPECT_EQ(Clock_setTimer(clock, 0, 500), 0); });
    passMs(100);
    run([&] { EXPECT_EQ(Clock_resetElapsed(clock), 0); });
    EXPECT_EQ(elapsed(), 0u);
    EXPECT_EQ(clock->state, Clock_running);
    passMs(450); // the old start would have fired it after 100
    EXPECT_TRUE(f.at.empty());
    passMs(50);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 500u);
    // Paused, it resumes from 0.
    run([&] { Clock_pause(clock); });
    EXPECT_EQ(elapsed(), 500u);
    run([&] { EXPECT_EQ(Clock_resetElapsed(clock), 0); });
    EXPECT_EQ(elapsed(), 0u);
    EXPECT_EQ(clock->state, Clock_paused);
    run([&] { Clock_start(clock); });
    passMs(40);
    EXPECT_EQ(elapsed(), 40u);
    // Only the pause and the start were told.
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(ClockTest, StopOrPauseOnAStoppedClockCallsNothing)
{
    std::vector<std::string> changes;
    run([&] {
        Clock_setListener(clock, 0, onChange, &changes);
        Clock_pause(clock);
        Clock_stop(clock);
    });
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(clock->state, Clock_stopped);
    EXPECT_EQ(elapsed(), 0u);
    // A real round: start at 100, pause at 350, stop; the listener sees each.
    passMs(100);
    run([&] { Clock_start(clock); });
    passMs(250);
    run([&] {
        Clock_pause(clock);
        Clock_pause(clock); // paused already: nothing
        Clock_stop(clock);
        Clock_stop(clock); // stopped already: nothing
    });
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], "0>1@100+0");
    EXPECT_EQ(changes[1], "1>2@250+0");
    EXPECT_EQ(changes[2], "2>0@0+0");
}

TEST_F(ClockTest, StartWhileRunningOrEndedReturnsZeroAndChangesNothing)
{
    passMs(40);
    std::vector<std::string> changes;
    run([&] {
        Clock_setListener(clock, 1, onChange, &changes);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    passMs(60);
    run([&] { EXPECT_EQ(Clock_start(clock), 0); });
    EXPECT_EQ(clock->startTime, 40u);
    EXPECT_EQ(elapsed(), 60u);
    run([&] {
        Clock_setState(clock, Clock_ended);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    EXPECT_EQ(clock->state, Clock_ended);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], "1>4@0+0");
}

TEST_F(ClockTest, ArmingAnArmedSlotKeepsTheEarlierTime)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        Clock_start(clock);
        Clock_setTimer(clock, 0, 200);
        Clock_setTimer(clock, 0, 100); // armed: the 200 stands
        Clock_setTimer(clock, 0, 300);
    });
    EXPECT_EQ(clock->slot[0].offset, 200u);
    passMs(150);
    EXPECT_TRUE(f.at.empty());
    passMs(50);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 200u);
}

TEST_F(ClockTest, RequestsDuringAFiringKeepTheSmallerOffset)
{
    Fired f{this};
    f.rearmEvery = 100;
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        Clock_setTimer(clock, 0, 50);
        Clock_start(clock);
    });
    passMs(50);
    passMs(100);
    passMs(100);
    ASSERT_EQ(f.at.size(), 3u);
    EXPECT_EQ(f.at[1], 150u);
    EXPECT_EQ(f.at[2], 250u);
    // Two requests in one firing: the smaller one is taken either way round.
    run([&] {
        clock->slot[0].slotState = ClockSlot_firing;
        Clock_requestTimer(clock, 0, 400);
        Clock_requestTimer(clock, 0, 900);
        EXPECT_EQ(clock->slot[0].pendingOffset, 400u);
        Clock_setTimer(clock, 0, 380);
        EXPECT_EQ(clock->slot[0].pendingOffset, 380u);
        clock->slot[0].slotState = ClockSlot_idle;
        Clock_cancelTimer(clock, 0);
    });
}

TEST_F(ClockTest, ASlotArmedWhileStoppedIsQueuedAtStart)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 1, onFire, &f);
        Clock_setTimer(clock, 1, 30);
    });
    EXPECT_EQ(clock->slot[1].slotState, ClockSlot_armed);
    EXPECT_EQ(clock->slot[1].timerHandle, 0u); // marked, not queued
    passMs(500);
    EXPECT_TRUE(f.at.empty());
    run([&] { Clock_start(clock); });
    EXPECT_NE(clock->slot[1].timerHandle, 0u);
    passMs(30);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 30u);
    // A stop returns the slots to idle with offset 0 and cancels the timer.
    run([&] {
        Clock_setTimer(clock, 1, 70);
        Clock_stop(clock);
    });
    EXPECT_EQ(clock->slot[1].slotState, ClockSlot_idle);
    EXPECT_EQ(clock->slot[1].offset, 0u);
    passMs(100);
    EXPECT_EQ(f.at.size(), 1u);
}

// A slot whose timer cannot be queued is left idle: the next request arms
// it again instead of waiting on a timer that never comes.
TEST_F(ClockTest, ASlotWhoseTimerCouldNotBeQueuedTakesTheNextRequest)
{
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        Clock_setCallback(clock, 1, onFire, &f);
        Clock_setTimer(clock, 1, 20); // armed while stopped, queued at the start
        Mem_failAfter(1);
        EXPECT_EQ(Clock_start(clock), Res_noMemory);
        Mem_failAfter(1);
        EXPECT_EQ(Clock_setTimer(clock, 0, 100), Res_noMemory);
        Mem_failAfter(0);
    });
    EXPECT_EQ(clock->slot[0].slotState, ClockSlot_idle);
    EXPECT_EQ(clock->slot[1].slotState, ClockSlot_idle);
    run([&] {
        EXPECT_EQ(Clock_setTimer(clock, 0, 100), 0);
        EXPECT_EQ(Clock_setTimer(clock, 1, 50), 0);
    });
    passMs(50);
    passMs(50);
    ASSERT_EQ(f.at.size(), 2u);
    EXPECT_EQ(f.at[0], 50u);
    EXPECT_EQ(f.at[1], 100u);
}

// Only an armed slot is cancelled: a slot that is firing or has asked for
// a re-arm keeps its state, an idle one stays idle.
TEST_F(ClockTest, CancelIfArmedTouchesOnlyArmedSlots)
{
    struct {
        int32_t state, after;
    } cases[] = {{ClockSlot_idle, ClockSlot_idle},
                 {ClockSlot_rearm, ClockSlot_rearm},
                 {ClockSlot_firing, ClockSlot_firing}};
    for (auto c : cases) {
        run([&] {
            clock->slot[0].slotState = c.state;
            clock->slot[0].pendingOffset = 40;
            Clock_cancelTimerIfArmed(clock, 0);
        });
        EXPECT_EQ(clock->slot[0].slotState, c.after) << "state " << c.state;
        EXPECT_EQ(clock->slot[0].pendingOffset, 40u) << "state " << c.state;
        clock->slot[0].slotState = ClockSlot_idle;
    }
    // An armed, queued slot is taken out of the timer queue and never fires;
    // the other slot runs on.
    Fired f{this};
    run([&] {
        Clock_setCallback(clock, 0, onFire, &f);
        Clock_setCallback(clock, 1, onFire, &f);
        Clock_start(clock);
        Clock_setTimer(clock, 0, 100);
        Clock_setTimer(clock, 1, 200);
        Clock_cancelTimerIfArmed(clock, 0);
        Clock_cancelTimerIfArmed(clock, 7); // no such slot: nothing
        Clock_cancelTimerIfArmed(nullptr, 0);
    });
    EXPECT_EQ(clock->slot[0].slotState, ClockSlot_idle);
    EXPECT_EQ(clock->slot[0].timerHandle, 0u);
    passMs(150);
    EXPECT_TRUE(f.at.empty());
    passMs(50);
    ASSERT_EQ(f.at.size(), 1u);
    EXPECT_EQ(f.at[0], 200u);
}

TEST_F(ClockTest, LockHoldsTheClockLockUntilUnlock)
{
    Task *holder = nullptr;
    run([&] {
        Clock_lock(clock);
        holder = clock->lock.owner;
        EXPECT_NE(holder, nullptr);
        // Several fields read as one state, then released for the others.
        EXPECT_EQ(clock->state, Clock_stopped);
        Clock_unlock(clock);
        EXPECT_EQ(clock->lock.owner, nullptr);
        uint32_t flag = 0;
        Clock_getOwnerFlag(clock, &flag); // the lock is free again
        EXPECT_EQ(flag, 1u);
    });
}

TEST_F(ClockTest, ElapsedTimeWrapsInUnsigned32Bits)
{
    // The engine clock a little below 2^32: the difference stays right.
    passMs(int64_t(UINT32_MAX) - 9);
    run([&] { Clock_start(clock); });
    passMs(30);
    EXPECT_EQ(elapsed(), 30u);
}

// The clock's owner may end it while one of its slots fires on the timer
// thread (an animated picture freed while its next frame is being made):
// the clock's record lives until the slot's callback has returned, and
// nothing is written into the memory it gave back.
TEST_F(ClockTest, AClockEndedWhileItsSlotFiresIsFreedAfterTheCallback)
{
    struct Gate {
        Sem entered, release;
    } gate{};
    run([&] {
        Sem_init(ctx(), &gate.entered, 0, 1);
        Sem_init(ctx(), &gate.release, 0, 1);
        Clock_setCallback(
            clock, 0,
            [](EngineContext *, void *arg) {
                Gate *g = static_cast<Gate *>(arg);
                Sem_signal(&g->entered);
                Sem_wait(&g->release);
            },
            &gate);
        EXPECT_EQ(Clock_setTimer(clock, 0, 10), 0);
        EXPECT_EQ(Clock_start(clock), 0);
    });
    passMs(10);
    PlayClock *reused = nullptr;
    run([&] {
        Sem_wait(&gate.entered);
        ASSERT_EQ(clock->slot[0].slotState, ClockSlot_firing);
        Clock_destroy(clock);
        // A record of the clock's size made now takes the block the clock
        // gave back, if it gave it back; it is marked where the firing
        // slot's state would be.
        reused = static_cast<PlayClock *>(Mem_calloc(1, sizeof(PlayClock)));
        ASSERT_NE(reused, nullptr);
        reused->slot[0].slotState = ClockSlot_firing;
        reused->slot[1].slotState = ClockSlot_firing;
        Sem_signal(&gate.release);
    });
    TestEngine_runAll(&e);
    EXPECT_EQ(reused->slot[0].slotState, ClockSlot_firing);
    EXPECT_EQ(reused->slot[1].slotState, ClockSlot_firing);
    run([&] {
        Mem_free(reused);
        Sem_fini(&gate.entered);
        Sem_fini(&gate.release);
    });
    clock = nullptr; // ended above; its record is gone with the callback
}

TEST_F(ClockTest, OwnerFlag)
{
    uint32_t flag = 7;
    run([&] {
        Clock_getOwnerFlag(clock, &flag);
        EXPECT_EQ(flag, 1u);
        Clock_clearOwnerFlag(clock);
        Clock_getOwnerFlag(clock, &flag);
        EXPECT_EQ(flag, 0u);
        Clock_setOwnerFlag(clock);
        Clock_getOwnerFlag(clock, &flag);
    });
    EXPECT_EQ(flag, 1u);
}

} // namespace
