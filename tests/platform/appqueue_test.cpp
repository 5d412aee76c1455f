// Posting, deferred calls, the application loop's dispatch, host events and
// the host timer protocol, on a running engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/timerq.h"
#include "platform/api/handlers.h"
#include "tests/support/engine_fixture.h"

namespace {

// The fixture adds nothing, so each test calls start() itself; tests that need callbacks fill
// app.callbacks before start().
class AppQueueTest : public EngineFixture {};

// Formats a word in decimal through long, so log entries stay compact, for example w(11) gives
// "11".
std::string w(intptr_t v)
{
    return std::to_string(long(v));
}

TEST_F(AppQueueTest, UrgentPostsRunInTheSameSliceOrdinaryOnesArmTheTimer)
{
    // Every test starts from an engine with nothing queued, so the host timer begins disarmed.
    start();
    ASSERT_FALSE(armed());
    // The block layout for a call event is: word 0 the code, word 1 the instance, word 2 the
    // function and word 3 its argument; the remaining words are zero.
    intptr_t urgent[7] = {AppEvent_codeCall, reinterpret_cast<intptr_t>(inst),
                          reinterpret_cast<intptr_t>(logCall), reinterpret_cast<intptr_t>("u")};
    // An urgent post runs the call before AppEvent_post returns, on the application thread, so
    // nothing is left to arm a timer for.
    EXPECT_EQ(AppEvent_post(urgent, nullptr, AppEvent_urgent), 1);
    EXPECT_EQ(log(), "u@SimpleAppThread ");
    EXPECT_FALSE(armed());

    intptr_t plain[7] = {AppEvent_codeCall, reinterpret_cast<intptr_t>(inst),
                         reinterpret_cast<intptr_t>(logCall), reinterpret_cast<intptr_t>("p")};
    // An ordinary post also answers 1, but it only queues the call and arms the host timer.
    EXPECT_EQ(AppEvent_post(plain, nullptr, 0), 1);
    EXPECT_EQ(log(), "u@SimpleAppThread ");
    EXPECT_TRUE(armed());
    // An urgent post overtakes a queued ordinary one.
    EXPECT_EQ(AppEvent_post(urgent, nullptr, AppEvent_urgent), 1);
    // The urgent post runs a slice at once, and that slice also drains the queued plain call, so
    // the order is u, u, p.
    EXPECT_EQ(log(), "u@SimpleAppThread u@SimpleAppThread p@SimpleAppThread ");

    // A held post from the GUI thread leaves the scheduler free afterwards.
    EXPECT_EQ(App_postCallHeld(inst, logCall, const_cast<char *>("h"), nullptr), 0);
    // The held post answers 0, unlike AppEvent_post's 1, and must release the scheduler's hold
    // before returning.
    EXPECT_EQ(inst->scheduler->hold, 0);
    // Only a timer firing runs the held call, since it was queued rather than sent urgently.
    fire();
    EXPECT_EQ(log(), "u@SimpleAppThread u@SimpleAppThread p@SimpleAppThread h@SimpleAppThread ");
}

TEST_F(AppQueueTest, PostsFromATaskRunAfterIt)
{
    start();
    App_postCall(
        inst,
        [](EngineInstance *i, void *) {
            // Runs inside a task on the application thread, so posts made here queue behind the
            // running call.
            EngineFixture::note("outer");
            App_postCall(i, logCall, const_cast<char *>("held"), nullptr);
            App_postCallHeld(i, logCall, const_cast<char *>("held2"), nullptr);
            // A held post made from inside a task also leaves the hold count at zero.
            EXPECT_EQ(i->scheduler->hold, 0);
            // A code 6 call runs now when flushed.
            App_postCall6(i, logCall, const_cast<char *>("pending"), nullptr, 1);
            // Flushing runs the code 6 call synchronously inside the outer call, so "pending"
            // lands between "outer" and "after".
            EXPECT_EQ(App_runPendingCall(i), 0);
            EngineFixture::note("after");
        },
        nullptr, nullptr);
    // One firing runs the outer call and then both calls it queued, in the order they were posted.
    fire();
    EXPECT_EQ(log(),
              "outer pending@SimpleAppThread after held@SimpleAppThread held2@SimpleAppThread ");
}

TEST_F(AppQueueTest, ARefusedDeferredCallIsNeverRunOnTheGuiThread)
{
    // Static because the completion lambda below must be captureless to convert to a function
    // pointer; reset here so each run starts from zero.
    static int completions;
    completions = 0;
    start();
    // Fill the ring with calls that cannot be dropped.
    for (int i = 0; i < 56; i++)
        ASSERT_EQ(App_postCall(inst, logCall, const_cast<char *>("q"), nullptr), 0);
    // A completion receives the event block itself; word 3 is the call's argument, so its text
    // identifies which post was refused.
    auto done = [](void *arg) {
        completions++;
        intptr_t *block = static_cast<intptr_t *>(arg);
        EXPECT_EQ(strcmp(reinterpret_cast<const char *>(block[3]), "refused"), 0);
    };
    // With the 56 calls queued, the ring has no room, so the post answers 1 and runs the
    // completion at once on the posting thread.
    EXPECT_EQ(App_postCall6(inst, logCall, const_cast<char *>("refused"), done, 1), 1);
    EXPECT_EQ(completions, 1);
    // A plain post is refused the same way and also completes at once, taking the count to 2.
    EXPECT_EQ(App_postCall(inst, logCall, const_cast<char *>("refused"), done), 1);
    EXPECT_EQ(completions, 2);
    // Move posts are refused too, but they take no completion.
    EXPECT_EQ(App_postMove(inst, AppEvent_codePointer, 1, 2, 3), 1);
    // Nothing has run yet, because refusal only reports and never runs the call in place.
    EXPECT_EQ(log(), "");
    fire();
    // Only the 56 queued calls run, and the log starts with the first of them.
    EXPECT_EQ(log().find("refused"), std::string::npos);
    EXPECT_EQ(log().find("q@SimpleAppThread"), 0u);

    // Retrying posts lets the application thread empty the ring between
    // tries.
    for (int i = 0; i < 56; i++)
        ASSERT_EQ(App_postCall(inst, logCall, const_cast<char *>("q"), nullptr), 0);
    // Cleared so the check below sees only this round's output.
    log().clear();
    // The retrying post answers 0 and its completion is not called, because it eventually finds
    // room in the ring.
    EXPECT_EQ(App_postCallRetry(inst, logCall, const_cast<char *>("retried"), done), 0);
    EXPECT_EQ(completions, 2);
    fire();
    EXPECT_NE(log().find("retried@SimpleAppThread"), std::string::npos);
}

// Callbacks that log their slot and arguments.
FvAppCallbacks loggingCallbacks()
{
    // Value-initialised so any slot not set here stays null. Every callback notes a tag of the
    // form sN with only the arguments it logs and answers 0.
    FvAppCallbacks cb{};
    cb.guardedValue = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s6(" + w(a) + ")"), 0;
    };
    cb.openResolved = [](EngineInstance *, intptr_t a, intptr_t b, intptr_t c, intptr_t,
                         intptr_t e) {
        return EngineFixture::note("s8(" + w(a) + "," + w(b) + "," + w(c) + "," + w(e) + ")"), 0;
    };
    // The second argument is ignored, so case 3 below logs s9(7,9) from the arguments 7, 0 and 9.
    cb.openUrl = [](EngineInstance *, intptr_t a, intptr_t, intptr_t c) {
        return EngineFixture::note("s9(" + w(a) + "," + w(c) + ")"), 0;
    };
    cb.key = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s25(" + w(a) + ")"), 0;
    };
    cb.documentShown = [](EngineInstance *) { return EngineFixture::note("s26"), 0; };
    // Event 9 passes its second argument here, so the table expects s27(12).
    cb.secondWordValue = [](EngineInstance *, intptr_t b) {
        return EngineFixture::note("s27(" + w(b) + ")"), 0;
    };
    cb.fourValues = [](EngineInstance *, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        return EngineFixture::note("s28(" + w(a) + "," + w(b) + "," + w(c) + "," + w(d) + ")"), 0;
    };
    cb.callableValue = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s32(" + w(a) + ")"), 0;
    };
    // Event 13 reaches this slot with 0, not with the event's first argument, as case 13 shows.
    cb.stop = [](EngineInstance *, intptr_t z) {
        return EngineFixture::note("s35(" + w(z) + ")"), 0;
    };
    cb.valuePair = [](EngineInstance *, intptr_t a, intptr_t b) {
        return EngineFixture::note("s19(" + w(a) + "," + w(b) + ")"), 0;
    };
    cb.pan = [](EngineInstance *, intptr_t a, intptr_t b, intptr_t c) {
        return EngineFixture::note("s17(" + w(a) + "," + w(b) + "," + w(c) + ")"), 0;
    };
    cb.singleValue = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s11(" + w(a) + ")"), 0;
    };
    cb.plainNotice = [](EngineInstance *) { return EngineFixture::note("s18"), 0; };
    // Parameters are named in logging order: event 18 with arguments 11 to 15 logs
    // s15(13,11,12,14), so the slot receives the third argument first.
    cb.pointer = [](EngineInstance *, intptr_t c, intptr_t a, intptr_t b, intptr_t d) {
        return EngineFixture::note("s15(" + w(c) + "," + w(a) + "," + w(b) + "," + w(d) + ")"), 0;
    };
    cb.pointerPress = [](EngineInstance *) { return EngineFixture::note("s16"), 0; };
    cb.zoomCentrePoint = [](EngineInstance *, intptr_t a, intptr_t, intptr_t c) {
        return EngineFixture::note("s12(" + w(a) + "," + w(c) + ")"), 0;
    };
    cb.timedZoomCentrePoint = [](EngineInstance *, intptr_t a, intptr_t, intptr_t) {
        return EngineFixture::note("s13(" + w(a) + ")"), 0;
    };
    cb.otherZoomCentrePoint = [](EngineInstance *, intptr_t a, intptr_t, intptr_t) {
        return EngineFixture::note("s14(" + w(a) + ")"), 0;
    };
    cb.choice = [](EngineInstance *, intptr_t a, intptr_t, intptr_t, intptr_t, intptr_t e) {
        return EngineFixture::note("s20(" + w(a) + "," + w(e) + ")"), 0;
    };
    cb.offeredValue = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s21(" + w(a) + ")"), 0;
    };
    cb.urgentNotice = [](EngineInstance *) { return EngineFixture::note("s22"), 0; };
    cb.capture = [](EngineInstance *, intptr_t a, intptr_t b, intptr_t c) {
        return EngineFixture::note("s23(" + w(a) + "," + w(b) + "," + w(c) + ")"), 0;
    };
    cb.fit = [](EngineInstance *, intptr_t a) {
        return EngineFixture::note("s24(" + w(a) + ")"), 0;
    };
    // The slot gets a pointer to two words, a key string and a type value; event 0 with key "k"
    // and value 1 logs s5(k,1).
    cb.configure = [](EngineInstance *, intptr_t *keyWords) {
        return EngineFixture::note("s5(" +
                                   std::string(reinterpret_cast<const char *>(keyWords[0])) + "," +
                                   w(keyWords[1]) + ")"),
               0;
    };
    return cb;
}

TEST_F(AppQueueTest, EachEventCodeReachesItsSlotWithItsArguments)
{
    // Must be set before start() so the engine sees these slots.
    app.callbacks = loggingCallbacks();
    start();
    // Pairs an event code with the exact note it should produce; an empty string means no callback
    // runs.
    struct Case {
        intptr_t code;
        const char *expect;
    };
    // Every event carries the arguments 1 to 5 = 11, 12, 13, 14, 15.
    const Case cases[] = {
        {1, "s6(11)"},
        {4, ""},
        {7, "s25(11)"},
        {8, "s26"},
        {9, "s27(12)"},
        {10, "s28(11,12,13,14)"},
        {11, ""},
        {12, "s32(11)"},
        {13, "s35(0)"},
        {14, "s19(11,12)"},
        {15, "s17(11,12,13)"},
        {16, "s11(11)"},
        {17, "s18"},
        {18, "s15(13,11,12,14)"},
        {19, "s16"},
        {20, "s12(11,13)"},
        {21, "s13(11)"},
        {22, "s14(11)"},
        {23, "s20(11,15)"},
        {24, "s21(11)"},
        {25, "s22"},
        {26, "s23(11,12,13)"},
        {27, "s24(11)"},
        {28, ""},
        {99, ""},
    };
    // Codes 4, 11, 28 and 99 expect no note at all, so the loop also checks that these codes call
    // nothing.
    for (const Case &c : cases) {
        // Tags any failure with the event code being dispatched.
        SCOPED_TRACE(c.code);
        log().clear();
        // The same arguments 11 to 15 go in words 2 to 6 for every code, so each expected string
        // shows which arguments the slot receives and in what order.
        intptr_t block[7] = {c.code, reinterpret_cast<intptr_t>(inst), 11, 12, 13, 14, 15};
        // Urgent, so dispatch has finished by the time the log is read.
        ASSERT_EQ(AppEvent_post(block, nullptr, AppEvent_urgent), 1);
        // note appends a space after each entry, so a non-empty expectation gains one and an empty
        // one stays empty.
        EXPECT_EQ(log(), c.expect[0] ? std::string(c.expect) + " " : "");
    }

    // Event 2 frees its fourth argument; event 3 goes to slot 9 when set;
    // event 0 shows the configuration slot the key and type, then frees the
    // strings.
    log().clear();
    // Memory in use is sampled before the three events so the end can show that each owned block
    // was released.
    size_t before = 0;
    {
        MemStats s;
        Mem_getStats(&s);
        before = s.usedBytes;
    }
    // Passed as event 2's fourth argument, which s8 does not log; the event must free it.
    void *owned = Mem_malloc(64);
    intptr_t open2[7] = {2, reinterpret_cast<intptr_t>(inst),  1, 2,
                         3, reinterpret_cast<intptr_t>(owned), 5};
    ASSERT_EQ(AppEvent_post(open2, nullptr, AppEvent_urgent), 1);
    // Words 5 and 6 are zero, and slot 9 logs the first and third arguments, 7 and 9.
    intptr_t open3[7] = {3, reinterpret_cast<intptr_t>(inst), 7, 0, 9};
    ASSERT_EQ(AppEvent_post(open3, nullptr, AppEvent_urgent), 1);
    // Both strings come from Mem_malloc because event 0 frees them after calling the slot.
    char *key = static_cast<char *>(Mem_malloc(8));
    strcpy(key, "k");
    char *value = static_cast<char *>(Mem_malloc(8));
    intptr_t config[7] = {0, reinterpret_cast<intptr_t>(inst), reinterpret_cast<intptr_t>(key), 1,
                          reinterpret_cast<intptr_t>(value)};
    ASSERT_EQ(AppEvent_post(config, nullptr, AppEvent_urgent), 1);
    // All three run within their own posts, in posting order.
    EXPECT_EQ(log(), "s8(1,2,3,5) s9(7,9) s5(k,1) ");
    MemStats s;
    Mem_getStats(&s);
    // Equal use shows that owned, key and value were all freed and that dispatch kept nothing.
    EXPECT_EQ(s.usedBytes, before);
}

TEST_F(AppQueueTest, HostKeyEventsReachTheirSlotsOnTheApplicationThread)
{
    // Records the task name, which shows the key press runs on the application thread.
    app.callbacks.keyPress = [](EngineInstance *i, intptr_t key, intptr_t repeat) {
        return EngineFixture::note("press" + w(key) + "/" + w(repeat) + "@" +
                                   TestApp_currentTaskName(i)),
               1;
    };
    app.callbacks.keyRelease = [](EngineInstance *, intptr_t key) {
        return EngineFixture::note("release" + w(key)), 1;
    };
    app.callbacks.resume = [](EngineInstance *) { return EngineFixture::note("resume"), 1; };
    start();
    // The host call answers 1 but only queues the press; nothing runs until the timer fires.
    EXPECT_EQ(Engine_keyPress(inst, 65, 0), 1);
    EXPECT_EQ(Engine_keyRelease(inst, 65), 1);
    EXPECT_EQ(log(), "");
    fire();
    // Press and release run in the order the host sent them.
    EXPECT_EQ(log(), "press65/0@SimpleAppThread release65 ");
    // Resume goes to the head and runs within its own host event.
    EXPECT_EQ(Engine_resume(inst), 1);
    EXPECT_EQ(log(), "press65/0@SimpleAppThread release65 resume ");
    // Suspend calls slot 2 at once; an empty slot answers 1.
    EXPECT_EQ(Engine_suspend(inst), 1);
}

// A post made while a host event is inside the engine leaves that event's
// send guard held: a second host call is still refused until the first
// returns, and the guard is free afterwards.
TEST_F(AppQueueTest, APostInsideAHostEventKeepsItsSendGuard)
{
    static int guardAfterPost;
    static int nestedResult;
    // Suspend runs synchronously inside Engine_suspend, so everything here happens while that host
    // event holds the guard.
    app.callbacks.suspend = [](EngineInstance *i) {
        intptr_t plain[7] = {AppEvent_codeCall, reinterpret_cast<intptr_t>(i),
                             reinterpret_cast<intptr_t>(logCall), reinterpret_cast<intptr_t>("in")};
        intptr_t urgent[7] = {AppEvent_codeCall, reinterpret_cast<intptr_t>(i),
                              reinterpret_cast<intptr_t>(logCall),
                              reinterpret_cast<intptr_t>("up")};
        // AppEvent_hold queues the call without running it.
        EXPECT_EQ(AppEvent_post(plain, nullptr, AppEvent_hold), 1);
        EXPECT_EQ(AppEvent_post(urgent, nullptr, AppEvent_urgent), 1);
        // Sampled right after an urgent post, which would have released the guard if it had reset
        // it.
        guardAfterPost = i->queue->sendGuard;
        // A nested host call is refused with 0 while the outer one still holds the guard.
        nestedResult = Engine_resume(i);
        return 1;
    };
    start();
    guardAfterPost = 0;
    nestedResult = -1;
    EXPECT_EQ(Engine_suspend(inst), 1);
    EXPECT_EQ(guardAfterPost, 1);
    EXPECT_EQ(nestedResult, 0);
    // The guard is released once the outer host event returns.
    EXPECT_EQ(inst->queue->sendGuard, 0);
    // Both calls posted from inside suspend still run later on the application thread.
    fire();
    EXPECT_NE(log().find("in@SimpleAppThread"), std::string::npos);
    EXPECT_NE(log().find("up@SimpleAppThread"), std::string::npos);
}

TEST_F(AppQueueTest, UnsupportedAndUnknownHostEvents)
{
    app.callbacks.suspend = [](EngineInstance *i) {
        // Suspend runs on the host thread, so there is no current task and the name is empty,
        // giving "suspend@ ". The 7 is passed straight back to the host.
        return EngineFixture::note(std::string("suspend@") + TestApp_currentTaskName(i)), 7;
    };
    start();
    EXPECT_EQ(Engine_suspend(inst), 7);
    EXPECT_EQ(log(), "suspend@ ");
    // Host events are ten-word blocks with the event code in word 0 and the instance in word 1.
    intptr_t stop[10] = {HostEvent_stopRequest, reinterpret_cast<intptr_t>(inst)};
    // An unsupported event answers 0 and only writes a line to the host's debug text.
    EXPECT_EQ(VexlanApp_eventSend(stop), 0);
    EXPECT_NE(strstr(Headless_debugText(host), "Stop event: unsupported\n"), nullptr);
    // A code the engine does not know is reported as unrecognised and also answers 0.
    intptr_t odd[10] = {0x10020, reinterpret_cast<intptr_t>(inst)};
    EXPECT_EQ(VexlanApp_eventSend(odd), 0);
    EXPECT_NE(strstr(Headless_debugText(host), "unrecognised event\n"), nullptr);
    // A slice with no instance and a null block both answer 0 without dispatching.
    intptr_t noInstance[10] = {HostEvent_slice, 0};
    EXPECT_EQ(VexlanApp_eventSend(noInstance), 0);
    EXPECT_EQ(VexlanApp_eventSend(nullptr), 0);
    intptr_t slice[10] = {HostEvent_slice, reinterpret_cast<intptr_t>(inst)};
    // Only a slice with a real instance answers 1.
    EXPECT_EQ(VexlanApp_eventSend(slice), 1);
}

TEST_F(AppQueueTest, ATimerEventWithAnOldIdIsIgnored)
{
    start();
    App_postCall(inst, logCall, const_cast<char *>("a"), nullptr);
    // Reads the id the engine gave the host timer so the stale id can be built from it.
    int32_t id = 0;
    ASSERT_TRUE(Headless_timerArmed(host, &id, nullptr));
    // An id that does not match is logged as unknown and runs nothing, leaving the timer armed and
    // the run state unchanged.
    EXPECT_EQ(Engine_timerExpired(inst, id + 100), 1);
    EXPECT_NE(strstr(Headless_debugText(host), "Unknown timer\n"), nullptr);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(inst->queue->timerArmed, 1);
    EXPECT_EQ(inst->runState, Engine_busyAndTimers);
    fire();
    EXPECT_EQ(log(), "a@SimpleAppThread ");

    // While the dispatcher is busy the id is recorded and replayed later.
    App_postCall(inst, logCall, const_cast<char *>("b"), nullptr);
    ASSERT_TRUE(Headless_timerArmed(host, &id, nullptr));
    // Forces the dispatcher to look busy, so a matching expiry cannot run now.
    inst->queue->dispatcherBusy = 1;
    // The expiry is accepted but only recorded, so "b" does not run yet.
    EXPECT_EQ(Engine_timerExpired(inst, id), 1);
    EXPECT_EQ(log(), "a@SimpleAppThread ");
    // Replaying the recorded expiry runs the queued call.
    EXPECT_EQ(Engine_replayTimer(inst), 1);
    EXPECT_EQ(log(), "a@SimpleAppThread b@SimpleAppThread ");
}

TEST_F(AppQueueTest, APostReArmsABusyTimerOnlyWhenItHasGoneSilent)
{
    start();
    // The first argument is the timer period and the second the slice length, here 50 ms and 100
    // ms.
    Engine_setTimeSlice(inst, 50, 100);
    App_postCall(inst, logCall, const_cast<char *>("a"), nullptr);
    ASSERT_EQ(inst->runState, Engine_busyAndTimers);
    // The engine woke at this time, so the armed due time is 50 ms later.
    int64_t woken = now(), due = 0;
    ASSERT_TRUE(armed(&due));
    EXPECT_EQ(due, woken + 50);

    // Within three periods of waking a post leaves the armed timer alone.
    Headless_advanceClock(host, 100);
    // At 100 ms, two periods on, the post keeps the old due time even though it has passed.
    App_postCall(inst, logCall, const_cast<char *>("b"), nullptr);
    ASSERT_TRUE(armed(&due));
    EXPECT_EQ(due, woken + 50);

    // Three periods on, with no expiry since, the host timer is taken as
    // lost and armed again with the period.
    Headless_advanceClock(host, 100);
    App_postCall(inst, logCall, const_cast<char *>("c"), nullptr);
    ASSERT_TRUE(armed(&due));
    // At 200 ms, more than three periods with no expiry, the post re-arms the timer for now plus
    // 50.
    EXPECT_EQ(due, now() + 50);

    // A timer that has just fired is not lost: the next post keeps it.
    int64_t kept = due;
    // Records an expiry at the current time, so the timer counts as alive again.
    inst->lastExpiry = now();
    Headless_advanceClock(host, 10);
    App_postCall(inst, logCall, const_cast<char *>("d"), nullptr);
    ASSERT_TRUE(armed(&due));
    // Ten milliseconds after that expiry, the post keeps the existing due time.
    EXPECT_EQ(due, kept);

    fire();
    EXPECT_EQ(log(), "a@SimpleAppThread b@SimpleAppThread c@SimpleAppThread d@SimpleAppThread ");
}

TEST_F(AppQueueTest, WorkLeftAfterASliceKeepsTheTimerRunningWithThePeriod)
{
    start();
    // A task that needs more than one slice: it yields more often than one
    // slice allows switch decisions.
    App_postCall(
        inst,
        [](EngineInstance *i, void *) {
            // Creates the task from inside a posted call so it runs on the engine's scheduler.
            Task *t = nullptr;
            EXPECT_EQ(Task_create(
                          i->context, &t, 1,
                          [](void *arg) {
                              EngineInstance *in = static_cast<EngineInstance *>(arg);
                              // 15000 reschedules are more than one slice covers, so the first
                              // firing ends with work left.
                              for (int n = 0; n < 15000; n++)
                                  Task_reschedule(in->context);
                              EngineFixture::note("busy done");
                          },
                          i, "busy", 4096),
                      0);
            // Detached, so nothing has to join the task after it finishes.
            Task_detach(t);
        },
        nullptr, nullptr);
    fire();
    // Work is left, so the engine stays busy and re-arms the timer.
    EXPECT_EQ(inst->runState, Engine_busy);
    int64_t due = -1;
    ASSERT_TRUE(armed(&due));
    EXPECT_EQ(due, now()); // period 0: the engine runs on between host events
    // The zero delay matches the zero period in force before any call to Engine_setTimeSlice.
    EXPECT_EQ(inst->nextDelay, 0);
    fire();
    EXPECT_EQ(log(), "busy done ");
    EXPECT_EQ(inst->runState, Engine_idle);
    // With nothing left, the delay becomes -1 and the host timer is disarmed.
    EXPECT_EQ(inst->nextDelay, -1);
    EXPECT_FALSE(armed());

    // With a period of 50 the same holds with 50 ms.
    Engine_setTimeSlice(inst, 50, 100);
    App_postCall(inst, logCall, const_cast<char *>("x"), nullptr);
    ASSERT_TRUE(armed(&due));
    // With a period of 50, a wake-up from a post is armed 50 ms ahead.
    EXPECT_EQ(due, now() + 50);
    // Negative periods and a zero slice are ignored.
    Engine_setTimeSlice(inst, -1, 100);
    Engine_setTimeSlice(inst, 10, 0);
    // Both invalid calls leave the period at 50.
    EXPECT_EQ(inst->timerPeriod, 50);
}

TEST_F(AppQueueTest, OnlyTimersPendingArmsForTheNextDueTime)
{
    static int fired;
    fired = 0;
    // Undoes the dispatcher and timer thread set up in the posted call, then clears the pointer so
    // no other code uses the destroyed dispatcher.
    app.callbacks.close = [](EngineInstance *i) {
        EXPECT_EQ(TimerQ_stopThread(i->context, i->context->eventProc), 0);
        AppMsg_destroyDispatcher(i->context->eventProc);
        i->context->eventProc = nullptr;
        return 1;
    };
    start();
    App_postCall(
        inst,
        [](EngineInstance *i, void *) {
            EngineContext *ctx = i->context;
            // The dispatcher must exist before the timer thread starts on it, and the thread
            // before a timer can be added.
            ASSERT_EQ(AppMsg_createDispatcher(ctx, &ctx->eventProc), 0);
            ASSERT_EQ(TimerQ_startThread(ctx, ctx->eventProc), 0);
            ASSERT_EQ(
                TimerQ_addPlain(
                    ctx, ctx->eventProc, 500, 0, [](EngineContext *, void *) { fired++; }, nullptr),
                0);
        },
        nullptr, nullptr);
    fire();
    // Only the 500 ms timer is pending, so the engine is in the timers-only state.
    EXPECT_EQ(inst->runState, Engine_timersOnly);
    int64_t due = 0;
    ASSERT_TRUE(armed(&due));
    // In that state the host timer is armed for the timer's own due time rather than the period.
    EXPECT_EQ(due, now() + 500);
    EXPECT_EQ(fired, 0);
    fire();
    // The second firing runs the 500 ms timer, which leaves nothing pending, so the engine goes
    // idle and disarms.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(inst->runState, Engine_idle);
    EXPECT_FALSE(armed());

    // A post while only timers are pending stops that timer and wakes the
    // engine with the period.
    App_postCall(
        inst,
        [](EngineInstance *i, void *) {
            // Adds a 1000 ms timer from inside a call so the engine returns to timers-only.
            EXPECT_EQ(TimerQ_addPlain(
                          i->context, i->context->eventProc, 1000, 0,
                          [](EngineContext *, void *) { fired++; }, nullptr),
                      0);
            EngineFixture::note("t");
        },
        nullptr, nullptr);
    fire();
    EXPECT_EQ(inst->runState, Engine_timersOnly);
    ASSERT_TRUE(armed(&due));
    EXPECT_EQ(due, now() + 1000);
    App_postCall(inst, logCall, const_cast<char *>("u"), nullptr);
    // A post in the timers-only state moves the engine to busy-and-timers and re-arms for now,
    // with the period of 0.
    EXPECT_EQ(inst->runState, Engine_busyAndTimers);
    ASSERT_TRUE(armed(&due));
    EXPECT_EQ(due, now());
    fire();
    EXPECT_EQ(log(), "t u@SimpleAppThread ");
    // The firing runs only the two calls; the 1000 ms timer has not run by this point.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(Engine_stop(inst), 1);
}

TEST_F(AppQueueTest, AnAllocationFailureInASliceRaisesTheOutOfMemoryAlert)
{
    static intptr_t seen;
    seen = 0;
    start();
    // An error listener is added at the tail, so it sees the same code the host alert shows.
    ASSERT_EQ(App_addErrorListener(
                  inst,
                  [](intptr_t code, intptr_t, intptr_t, void *) {
                      seen = code;
                      return 1;
                  },
                  nullptr, Handlers_atTail, nullptr),
              0);
    App_postCall(
        inst,
        [](EngineInstance *, void *) {
            // Makes the next allocation inside the slice fail.
            Mem_failAfter(1);
            EXPECT_EQ(Mem_malloc(32), nullptr);
        },
        nullptr, nullptr);
    fire();
    ASSERT_EQ(Headless_alertCount(host), 1);
    // The failed allocation raises one host alert with this code, and the listener receives it as
    // well.
    EXPECT_EQ(Headless_alert(host, 0), 0x10006);
    EXPECT_EQ(seen, 0x10006);
    fire();
    // A second slice with no failure raises no further alert.
    EXPECT_EQ(Headless_alertCount(host), 1);
}

TEST_F(AppQueueTest, RequestsReachTheHostThenTheHandlersInOrder)
{
    start();
    static std::string order;
    order.clear();
    HandlerFn first = [](intptr_t code, intptr_t, intptr_t, void *) {
        order += "first" + w(code) + " ";
        return 0;
    };
    HandlerFn second = [](intptr_t code, intptr_t record, intptr_t, void *) {
        order += "second" + w(code) + " ";
        return record ? 5 : 0;
    };
    HandlerFn third = [](intptr_t, intptr_t, intptr_t, void *) {
        order += "third ";
        return 0;
    };
    // second goes in first; first is put before it and third after it, so the order is first,
    // second, third.
    ASSERT_EQ(App_addRequestListener(inst, second, nullptr, Handlers_atTail, nullptr), 0);
    ASSERT_EQ(App_addRequestListener(inst, first, second, Handlers_before, nullptr), 0);
    ASSERT_EQ(App_addRequestListener(inst, third, second, Handlers_after, nullptr), 0);
    // The request's result is the answer of the handler that took it.
    int record = 0;
    // With a record, second answers 5, which becomes the result and stops the chain before third
    // runs.
    EXPECT_EQ(App_sendRequest(inst, 0x1000A, &record), 5);
    // With no record, second answers 0, so the request passes on to third.
    EXPECT_EQ(App_sendRequest(inst, 0x1000B, nullptr), 0);
    // Codes are logged in decimal by w, so 0x1000A appears as 65546.
    EXPECT_EQ(order, "first65546 second65546 first65547 second65547 third ");
    // The host saw the request once before the handlers ran.
    EXPECT_EQ(Headless_requestsOf(host, 0x1000A), 1);
    App_removeRequestListener(inst, first);
    order.clear();
    App_sendRequest(inst, 1, nullptr);
    // Removing first leaves second and third in their order.
    EXPECT_EQ(order, "second1 third ");
}

TEST_F(AppQueueTest, ObjectsAreSetReplacedAndRemovedById)
{
    start();
    // Before any registration, the object is the application the fixture passed in.
    EXPECT_EQ(App_getObject(inst), &app);
    int other = 0, third = 0;
    EXPECT_EQ(App_registerObject(inst, 1, &other), 0);
    EXPECT_EQ(App_getObject(inst), &other);
    // Registering under id 2 does not replace the object that App_getObject returns.
    EXPECT_EQ(App_registerObject(inst, 2, &third), 0);
    App_unregisterObject(inst, 1);
    // App_getObject reports the id 1 object, so removing id 1 leaves it null even though id 2 is
    // still set.
    EXPECT_EQ(App_getObject(inst), nullptr);
    // Id 0 and a null instance are both rejected as missing arguments.
    EXPECT_EQ(App_registerObject(inst, 0, &third), Res_missingArgument);
    EXPECT_EQ(App_registerObject(nullptr, 1, &third), Res_missingArgument);
    EXPECT_EQ(App_getObject(nullptr), nullptr);
}

TEST_F(AppQueueTest, MovesAndTheirCompression)
{
    app.callbacks.pan = [](EngineInstance *, intptr_t a, intptr_t b, intptr_t c) {
        return EngineFixture::note("pan" + w(a) + "," + w(b) + "/" + w(c)), 0;
    };
    app.callbacks.pointer = [](EngineInstance *, intptr_t c, intptr_t a, intptr_t b, intptr_t d) {
        return EngineFixture::note("ptr" + w(a) + "," + w(b) + "," + w(c) + "/" + w(d)), 0;
    };
    start();
    // Moves answer 0 when queued.
    EXPECT_EQ(App_postMove(inst, AppEvent_codePan, 1, 2, 0), 0);
    EXPECT_EQ(App_postMove(inst, AppEvent_codePan, 3, 4, 0), 0);
    EXPECT_EQ(App_postMove(inst, AppEvent_codePointer, 5, 6, 7), 0);
    // Code 40 is not accepted as a move, so the post answers 1.
    EXPECT_EQ(App_postMove(inst, 40, 0, 0, 0), 1);
    // Compressing pans leaves one pan call, which logs the first pan's 1,2; the pointer move is
    // left as posted.
    App_compressMoves(inst, AppEvent_codePan);
    fire();
    // Both callbacks log 65540 in their last logged position, not the values posted there, which
    // were 0 for the pan and 3 for the pointer.
    EXPECT_EQ(log(), "pan1,2/65540 ptr5,6,7/65540 ");
}

TEST_F(AppQueueTest, QueueOptionsReachTheRing)
{
    start();
    // Option A of 0 gives the ring a key limit of 4; option B is kept on the instance.
    Engine_setQueueOptions(inst, 0, 1);
    EXPECT_EQ(inst->queue->ring->keyLimit, 4);
    EXPECT_EQ(inst->queueOptionB, 1);
    Engine_setQueueOptions(inst, 1, 0);
    // Option A of 1 raises the key limit to 8 and is stored on the ring.
    EXPECT_EQ(inst->queue->ring->keyLimit, 8);
    EXPECT_EQ(inst->queue->ring->optionA, 1);
}

} // namespace
