// How the headless host waits: due work runs at once, an idle engine is
// told apart from one with work armed, and a wait for a timer's due time
// ends early when another thread wakes the host.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include "core/host/hostservices.h"
#include "tests/support/engine_fixture.h"

namespace {

class HeadlessWaitTest : public EngineFixture {};

TEST_F(HeadlessWaitTest, IdleOnlyWhenNothingIsArmedOrAnswered)
{
    start();
    // After the first slice the application thread sleeps in its loop:
    // nothing is armed, and firing does nothing.
    EXPECT_EQ(Headless_idle(host), 1);
    EXPECT_EQ(fire(), 0);
    // A posted call arms the timer: the engine has work again.
    ASSERT_EQ(App_postCall(inst, logCall, const_cast<char *>("a"), nullptr), 0);
    EXPECT_EQ(Headless_idle(host), 0);
    int fired = 0;
    while (fire())
        fired++;
    EXPECT_GE(fired, 1);
    EXPECT_EQ(log(), "a@SimpleAppThread ");
    EXPECT_EQ(Headless_idle(host), 1);
}

TEST_F(HeadlessWaitTest, ManualClockFiresAtOnceAndAdvancesToTheDueTime)
{
    int32_t id = 0;
    int64_t before = AlienTimer_getMs(host);
    HostTimer_start(host, &id, 60000);
    ASSERT_EQ(Headless_idle(host), 0);
    EXPECT_EQ(fire(), 1);
    EXPECT_EQ(AlienTimer_getMs(host), before + 60000);
    EXPECT_EQ(Headless_idle(host), 1);
}

struct HeadlessWaker {
    HostContext *host;
    int delayMs;
};

void *wakeHostLater(void *arg)
{
    HeadlessWaker *w = static_cast<HeadlessWaker *>(arg);
    timespec ts{0, long(w->delayMs) * 1000000L};
    nanosleep(&ts, nullptr);
    Headless_wake(w->host);
    return nullptr;
}

TEST_F(HeadlessWaitTest, RealClockWaitForATimerEndsWhenAnotherThreadWakes)
{
    Headless_setManualClock(host, 0);
    int32_t id = 0;
    HostTimer_start(host, &id, 600000); // ten minutes: the wake must end the wait
    int64_t due = 0;
    ASSERT_EQ(Headless_timerArmed(host, nullptr, &due), 1);
    HeadlessWaker w{host, 20};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, wakeHostLater, &w), 0);
    // The wake ends the wait: the call reports work (the wake), and the
    // timer, not yet due, stays armed.
    EXPECT_EQ(fire(), 1);
    pthread_join(thread, nullptr);
    EXPECT_LT(AlienTimer_getMs(host), due);
    EXPECT_EQ(Headless_timerArmed(host, nullptr, nullptr), 1);
    // The wake was taken: a wait that follows runs its time out.
    EXPECT_EQ(Headless_waitEvent(host, 1), 0);
}

TEST_F(HeadlessWaitTest, AWakeBeforeTheWaitCountsOnce)
{
    Headless_wake(host);
    EXPECT_EQ(Headless_waitEvent(host, 600000), 1);
    EXPECT_EQ(Headless_waitEvent(host, 0), 0);
}

TEST_F(HeadlessWaitTest, RealClockTimerDueNowFiresWithoutWaiting)
{
    Headless_setManualClock(host, 0);
    int32_t id = 0;
    HostTimer_start(host, &id, 0);
    EXPECT_EQ(fire(), 1);
    EXPECT_EQ(Headless_idle(host), 1);
}

} // namespace
