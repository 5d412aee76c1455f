// The eDR manager with the hand-driven clock: one pass per batch of
// changes, the period rules while loading and after, a second cycle on the
// same job, layout failures, hold, suspension, closed documents, pass
// requests by code, the size watch, a teardown during the size watch and
// a private build of a tree that no pass has read (inserts, attributes and
// references).
#include <string>

#include "core/result.h"
#include "core/task/lock.h"
#include "core/task/task.h"
#include "core/text/strtable.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "tests/document/manager_fixture.h"

namespace {

class MgrTest : public MgrFixture {};

// A pass ends with 14 (nothing more scheduled) and, after the last busy
// end, the settle notice 15; the final pass runs without waiting.
TEST_F(MgrTest, LastBusyEndRunsThePassAtOnceEndingIn14And15)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_busyBegin(doc);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    EXPECT_EQ(pass.calls, 0);
    EXPECT_EQ(state(doc)->timerSet, 1u);
    run([&] { Edr_Mgr_busyEnd(doc); });
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(codes, "14 15 ");
    EXPECT_EQ(state(doc)->job, nullptr);
    EXPECT_EQ(state(doc)->timerSet, 0u);
    EXPECT_EQ(state(doc)->settleDue, 0u);
    EXPECT_EQ(state(doc)->period, uint32_t(Edr_Mgr_periodIdle));
    run([&] { Edr_Doc_release(doc); });
}

// A frame's document asks its parent for a pass, unless the parent is
// closed.
TEST_F(MgrTest, NudgeSchedulesAPassOfTheParent)
{
    Edr_Doc *parent = nullptr, *child = nullptr;
    run([&] {
        parent = newDoc();
        Edr_Node *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parent->root, Edr_Insert_lastChild, nullptr, child,
                                        nullptr, 0, 0),
                  0);
    });
    later(5000);
    ASSERT_EQ(state(parent)->timerSet, 0u) << "the linking's pass has run";
    run([&] {
        parent->closed = 1;
        Edr_Doc_nudgeParent(child);
        parent->closed = 0;
    });
    EXPECT_EQ(state(parent)->timerSet, 0u) << "a closed parent is left alone";
    run([&] { Edr_Doc_nudgeParent(child); });
    EXPECT_EQ(state(parent)->timerSet, 1u);
    later(5000);
    run([&] {
        Edr_Doc_release(child);
        Edr_Doc_release(parent);
    });
}

// Changes in a row schedule exactly one pass, period ms after the first.
TEST_F(MgrTest, ManyChangesScheduleOnePassAPeriodAfterTheFirst)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(400);
    run([&] {
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(599);
    EXPECT_EQ(pass.calls, 0);
    later(1);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(codes, "14 ");
    later(5000);
    EXPECT_EQ(pass.calls, 1);
    run([&] { Edr_Doc_release(doc); });
}

// While loading, the period is six times the last pass within 1 s and
// 60 s, and the next pass waits exactly that long; once loading ended the
// period is 200 ms.
TEST_F(MgrTest, PeriodFollowsThePassTimeWhileLoadingAnd200WhenIdle)
{
    struct Case {
        int64_t takes;
        uint32_t period;
    };
    for (Case c : {Case{300, 1800}, Case{50, 1000}, Case{20000, 60000}}) {
        SCOPED_TRACE(c.takes);
        pass.calls = 0;
        pass.takes = c.takes;
        Edr_Doc *doc = nullptr;
        run([&] {
            doc = newDoc();
            Edr_Mgr_busyBegin(doc);
            ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        });
        later(Edr_Mgr_periodStart);
        ASSERT_EQ(pass.calls, 1);
        EXPECT_EQ(state(doc)->period, c.period);
        // The next change waits the new period.
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(c.period - 1);
        EXPECT_EQ(pass.calls, 1);
        later(1);
        EXPECT_EQ(pass.calls, 2);
        // Loading ends: the next pass makes the period 200.
        pass.takes = 0;
        run([&] {
            Edr_Mgr_busyEnd(doc);
            ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        });
        later(c.period);
        EXPECT_EQ(pass.calls, 3);
        EXPECT_EQ(state(doc)->period, 200u);
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(199);
        EXPECT_EQ(pass.calls, 3);
        later(1);
        EXPECT_EQ(pass.calls, 4);
        run([&] { Edr_Doc_release(doc); });
    }
}

// The period is measured in 64 bits: a pass of about twelve minutes gives
// the longest period, not a wrapped short one.
TEST_F(MgrTest, AVeryLongPassGivesTheLongestPeriod)
{
    pass.takes = 715828; // six times this wraps a 32-bit product to 672
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_busyBegin(doc);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    ASSERT_EQ(pass.calls, 1);
    EXPECT_EQ(state(doc)->period, uint32_t(Edr_Mgr_periodMax));
    run([&] {
        Edr_Mgr_busyEnd(doc);
        Edr_Doc_release(doc);
    });
}

// Hold and a running pass keep the period; releasing the hold with code 10
// recomputes it.
TEST_F(MgrTest, HoldKeepsThePeriodUntilReleased)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_busyBegin(doc);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart); // a pass of 0 ms: period 1000
    run([&] { postCode(9, doc); });
    EXPECT_EQ(state(doc)->hold, 1u);
    advance(500);
    run([&] { Edr_Mgr_updatePeriod(doc); });
    EXPECT_EQ(state(doc)->period, 1000u);
    run([&] { postCode(10, doc); });
    EXPECT_EQ(state(doc)->hold, 0u);
    EXPECT_EQ(state(doc)->period, 3000u);
    run([&] {
        Edr_Mgr_busyEnd(doc);
        Edr_Doc_release(doc);
    });
}

// A change that arrives during a pass and is promoted to run now makes the
// same job run a second cycle, without waiting for a timer.
TEST_F(MgrTest, APromotedChangeDuringAPassRunsASecondCycle)
{
    Edr_Doc *doc = nullptr;
    pass.inside = [&](Edr_Doc *d) {
        if (pass.calls == 1) {
            EXPECT_EQ(Edr_Mgr_queueChange(d), 0);
            EXPECT_EQ(Edr_Mgr_runNow(d), 0);
            EXPECT_NE(state(d)->job, nullptr);
        }
    };
    run([&] {
        doc = newDoc();
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 2);
    EXPECT_EQ(codes, "14 ");
    EXPECT_EQ(state(doc)->timerSet, 0u);
    EXPECT_EQ(state(doc)->timer, 0u);
    EXPECT_EQ(state(doc)->job, nullptr);
    run([&] { Edr_Doc_release(doc); });
}

// A promoted change whose timer then cannot be armed again (memory runs
// out) leaves no pass scheduled: the job ends after its pass instead of
// cycling on the promotion with nothing to run, and the next change
// schedules again.
TEST_F(MgrTest, APromotionWhoseTimerFailsEndsTheJob)
{
    Edr_Doc *doc = nullptr;
    pass.inside = [&](Edr_Doc *d) {
        if (pass.calls == 1) {
            EXPECT_EQ(Edr_Mgr_queueChange(d), 0);
            EXPECT_EQ(Edr_Mgr_runNow(d), 0);
            Mem_failAfter(1);
            EXPECT_EQ(Edr_Mgr_setTimer(d), Res_noMemory);
            Mem_failAfter(0);
            EXPECT_EQ(state(d)->timerSet, 0u);
        }
    };
    run([&] {
        doc = newDoc();
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(codes, "14 ");
    EXPECT_EQ(state(doc)->runAgain, 0u);
    EXPECT_EQ(state(doc)->job, nullptr);
    // The next change is served a period later, and may be promoted again.
    run([&] {
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        ASSERT_EQ(Edr_Mgr_runNow(doc), 0);
    });
    expire();
    EXPECT_EQ(pass.calls, 2);
    run([&] { Edr_Doc_release(doc); });
}

// A pass whose job cannot be submitted (memory runs out) stays scheduled:
// its timer is armed again and the pass runs a period later, whether it was
// promoted or asked for by code; changes meanwhile schedule no second one.
TEST_F(MgrTest, APassWhoseJobCannotBeSubmittedRunsAPeriodLater)
{
    for (bool promoted : {true, false}) {
        Edr_Doc *doc = nullptr;
        pass.calls = 0;
        codes.clear();
        run([&] {
            if (promoted) {
                doc = newDoc();
                ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
            } else {
                ASSERT_EQ(Edr_Doc_createVariant(ctx(), &doc, nullptr), 0);
                Edr_Doc_setLayoutWord(doc, reinterpret_cast<intptr_t>(&pass.standIn));
                watch(doc);
            }
            Mem_failAfter(1);
            EXPECT_EQ(promoted ? Edr_Mgr_runNow(doc) : Edr_Mgr_requestPass(doc), Res_noMemory);
            EXPECT_EQ(Mem_failPending(), 0u);
            Mem_failAfter(0);
        });
        EXPECT_EQ(pass.calls, 0) << promoted;
        EXPECT_EQ(state(doc)->timerSet, 1u) << promoted;
        EXPECT_EQ(state(doc)->runAgain, 0u) << promoted;
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(state(doc)->period);
        EXPECT_EQ(pass.calls, 1) << promoted;
        EXPECT_EQ(codes, "14 ") << promoted;
        EXPECT_EQ(state(doc)->job, nullptr) << promoted;
        run([&] { Edr_Doc_release(doc); });
    }
}

// The pass timer's expiry that cannot post code 26 (memory runs out on the
// timer thread) loses its pass; the next change schedules it again instead
// of finding a pass still marked as scheduled.
TEST_F(MgrTest, APassWhoseExpiryIsLostIsScheduledByTheNextChange)
{
    for (uint64_t failing : {1u, 2u}) {
        Edr_Doc *doc = nullptr;
        pass.calls = 0;
        codes.clear();
        run([&] {
            doc = newDoc();
            ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        });
        Mem_failAfter(failing);
        later(Edr_Mgr_periodStart);
        EXPECT_EQ(Mem_failPending(), 0u) << failing;
        Mem_failAfter(0);
        EXPECT_EQ(pass.calls, 0) << failing;
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(Edr_Mgr_periodStart);
        EXPECT_EQ(pass.calls, 1) << failing;
        EXPECT_EQ(codes, "14 ") << failing;
        EXPECT_EQ(state(doc)->job, nullptr) << failing;
        run([&] { Edr_Doc_release(doc); });
    }
}

// A change during a pass that is not promoted is served by the timer,
// armed again when the job ends.
TEST_F(MgrTest, AChangeDuringAPassIsServedAPeriodLater)
{
    Edr_Doc *doc = nullptr;
    pass.inside = [&](Edr_Doc *d) {
        if (pass.calls == 1) {
            EXPECT_EQ(Edr_Mgr_queueChange(d), 0);
        }
    };
    run([&] {
        doc = newDoc();
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(codes, ""); // a pass is scheduled: no 14
    EXPECT_EQ(state(doc)->timerSet, 1u);
    later(Edr_Mgr_periodIdle);
    EXPECT_EQ(pass.calls, 2);
    EXPECT_EQ(codes, "14 ");
    run([&] { Edr_Doc_release(doc); });
}

// Layout failing with 48 posts nothing; any other failure posts 35. In
// both cases the dead nodes go back to the unlinked chain, and the next
// successful pass frees them.
TEST_F(MgrTest, LayoutFailuresKeepTheDeadNodes)
{
    struct Case {
        int result;
        const char *codes;
    };
    for (Case c : {Case{Res_stopRequested, ""}, Case{1234, "35 14 "}}) {
        SCOPED_TRACE(c.result);
        codes.clear();
        pass.calls = 0;
        pass.result = c.result;
        Edr_Doc *doc = nullptr;
        Edr_Node *text = nullptr;
        run([&] {
            doc = newDoc();
            ASSERT_EQ(Edr_Node_createText(doc, doc->root, Edr_Insert_lastChild, &text, u"dead", 4),
                      0);
            ASSERT_EQ(Edr_Node_remove(doc, text), 0);
            EXPECT_EQ(doc->unlinked, text);
        });
        later(Edr_Mgr_periodStart);
        EXPECT_EQ(pass.calls, 1);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(doc->unlinked, text);
        EXPECT_FALSE(text->flags & Edr_Node_deletedBit);
        EXPECT_EQ(state(doc)->passRunning, 0u);
        // The next pass succeeds and frees the node.
        pass.result = 0;
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(state(doc)->period);
        EXPECT_EQ(pass.calls, 2);
        EXPECT_EQ(doc->unlinked, nullptr);
        run([&] { Edr_Doc_release(doc); });
    }
}

// A stand-in for a workbook's pending updates: a count of texts the pages
// may still show, taken by a pass and freed or given back after it.
struct PendingBook {
    int pending = 0;
    int taken = 0;
    int freed = 0;
};
PendingBook pendingBook;

int findPendingBook(Edr_Node *, int *stop, int *, void *context)
{
    static_cast<Edr_GridFind *>(context)->found = &pendingBook;
    *stop = 1;
    return 0;
}

void pendingBookUpdates(void *record, void **taken, uint32_t step)
{
    PendingBook *book = static_cast<PendingBook *>(record);
    switch (step) {
    case Edr_gridUpdatesTake:
        *taken = book->pending ? &pendingBook.taken : nullptr;
        book->taken = book->pending;
        book->pending = 0;
        break;
    case Edr_gridUpdatesFree:
        pendingBook.freed += pendingBook.taken;
        pendingBook.taken = 0;
        *taken = nullptr;
        break;
    default:
        book->pending += book->taken;
        book->taken = 0;
        *taken = nullptr;
        break;
    }
}

// A spreadsheet's pending updates go with the pass that follows the edit:
// freed once it laid the document out, given back when it failed (the
// pages still shown may lend them) and freed by the next pass that
// succeeds. A document of another type keeps them.
TEST_F(MgrTest, ASpreadsheetsPendingUpdatesAreFreedOnlyAfterALayout)
{
    struct Case {
        uint32_t typeCode;
        int result;
        int pending, freed; // after the first pass
    } cases[] = {
        {228, 0, 0, 2},
        {228, 1234, 2, 0},
        {227, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        pendingBook = PendingBook{};
        pendingBook.pending = 2;
        pass.result = c.result;
        Edr_Doc *doc = nullptr;
        run([&] {
            doc = newDoc();
            ASSERT_EQ(Edr_Doc_setTypeCode(doc, c.typeCode), 0);
            Edr_Doc_setGridFinder(doc, findPendingBook, nullptr);
            Edr_Doc_setGridUpdates(doc, pendingBookUpdates);
            ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        });
        later(Edr_Mgr_periodStart);
        EXPECT_EQ(pendingBook.pending, c.pending);
        EXPECT_EQ(pendingBook.freed, c.freed);
        EXPECT_EQ(pendingBook.taken, 0);
        // The next pass succeeds.
        pass.result = 0;
        run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        later(state(doc)->period);
        EXPECT_EQ(pendingBook.freed, c.typeCode == 228 ? 2 : 0);
        run([&] { Edr_Doc_release(doc); });
    }
}

// The end of the translation wakes a pass only when the shown layout may
// not match the tree: before any pass, after a failed one, or after a
// change since the last pass took its work. When the last pass succeeded
// on the tree as it is, a second pass would lay out the same tree again
// while the shown layout is still held.
TEST_F(MgrTest, TranslationEndWakesAPassOnlyWhenTheLayoutIsNotCurrent)
{
    struct Case {
        const char *name;
        int passes;   // passes before the notice
        int result;   // what they answer
        bool touch;   // a change after them, its pass not run yet
        int expected; // passes run in all
    };
    const Case cases[] = {
        {"no pass yet", 0, 0, false, 1},
        {"laid out, nothing changed since", 1, 0, false, 1},
        {"the last pass failed", 1, 1234, false, 2},
        {"a change after the pass", 1, 0, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pass.calls = 0;
        Edr_Doc *doc = nullptr;
        // A document of its own translation (not marked: the notice wakes
        // only those) that wants a manager.
        run([&] {
            doc = newDoc(false);
            doc->variantFlag = 1;
        });
        for (int i = 0; i < c.passes; i++) {
            pass.result = c.result;
            run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
            later(state(doc)->period);
        }
        ASSERT_EQ(pass.calls, c.passes);
        pass.result = 0;
        if (c.touch)
            run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
        run([&] { postCode(DocMsg_codeTranslateFinished, doc); });
        EXPECT_EQ(doc->pendingLoads, 0);
        later(5000);
        EXPECT_EQ(pass.calls, c.expected);
        EXPECT_EQ(state(doc)->timerSet, 0u);
        run([&] { Edr_Doc_release(doc); });
    }
}

// With hold set the settle notice waits; code 10 posts it, code 11 only
// releases the hold.
TEST_F(MgrTest, HoldDefersTheSettleNoticeUntilCode10)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        postCode(9, doc);
    });
    run([&] {
        Edr_Mgr_busyBegin(doc);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
        Edr_Mgr_busyEnd(doc);
    });
    EXPECT_EQ(codes, "14 ");
    EXPECT_EQ(state(doc)->settleDue, 1u);
    run([&] { postCode(11, doc); });
    EXPECT_EQ(codes, "14 ");
    run([&] {
        postCode(9, doc);
        postCode(10, doc);
    });
    EXPECT_EQ(codes, "14 15 ");
    run([&] { Edr_Doc_release(doc); });
}

// A redraw request turns the settle notice into 16.
TEST_F(MgrTest, ARedrawRequestMakesTheSettleNotice16)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_requestRedraw(doc);
        Edr_Mgr_busyBegin(doc);
        Edr_Mgr_busyEnd(doc); // no pass scheduled: notified at once
    });
    EXPECT_EQ(pass.calls, 0);
    EXPECT_EQ(codes, "16 ");
    run([&] { Edr_Doc_release(doc); });
}

// A closed document asking for a pass gets no job; its settle notice
// becomes 16.
TEST_F(MgrTest, AClosedDocumentGetsNoJobAndSettlesWith16)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_busyBegin(doc);
        Edr_Mgr_busyEnd(doc); // no pages and no redraw: nothing posted yet
    });
    EXPECT_EQ(codes, "");
    run([&] {
        doc->closed = 1;
        Edr_MgrState *st = state(doc);
        st->timerSet = 1;
        EXPECT_EQ(Edr_Mgr_start(doc), 0);
        EXPECT_EQ(st->job, nullptr);
        EXPECT_EQ(st->timerSet, 0u);
        doc->closed = 0;
    });
    EXPECT_EQ(pass.calls, 0);
    EXPECT_EQ(codes, "16 ");
    run([&] { Edr_Doc_release(doc); });
}

// Suspension pauses a set timer; the last resumption lets it run.
TEST_F(MgrTest, SuspensionPausesThePassTimer)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_suspend(doc);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); // paused at once
        Edr_Mgr_suspend(doc);
    });
    later(5000);
    EXPECT_EQ(pass.calls, 0);
    run([&] { Edr_Mgr_resume(doc); });
    later(10);
    EXPECT_EQ(pass.calls, 0);
    run([&] { Edr_Mgr_resume(doc); });
    expire();
    EXPECT_EQ(pass.calls, 1);
    run([&] { Edr_Doc_release(doc); });
}

// Codes 23 to 25 ask every document for a pass; a marked document ignores
// the request, one that wants a manager gets it at once.
TEST_F(MgrTest, PassRequestsByCodeReachUnmarkedDocuments)
{
    Edr_Doc *marked = nullptr, *variant = nullptr;
    run([&] {
        marked = newDoc();
        ASSERT_EQ(Edr_Doc_createVariant(ctx(), &variant, nullptr), 0);
        Edr_Doc_setLayoutWord(variant, reinterpret_cast<intptr_t>(&pass.standIn));
        watch(variant);
    });
    for (int32_t code : {23, 24, 25}) {
        run([&] { postCode(code, nullptr); });
        EXPECT_EQ(state(marked)->job, nullptr);
    }
    EXPECT_EQ(pass.calls, 3);
    EXPECT_EQ(codes, "14 14 14 ");
    run([&] {
        Edr_Doc_release(marked);
        Edr_Doc_release(variant);
    });
}

// The application's processor hands a document's listeners only the
// messages they take, yet every one of those: a completion naming a frame's
// document counts for that document and every document above it, not for
// the others, and a pass request naming one document reaches every
// document.
TEST_F(MgrTest, MessagesNamingADocumentReachItsAncestorsAndPassRequestsReachAll)
{
    Edr_Doc *parent = nullptr, *child = nullptr, *grandchild = nullptr, *other = nullptr;
    Edr_Doc *variant = nullptr;
    run([&] {
        Edr_Node *childRoot = nullptr, *grandchildRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &parent, nullptr), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &grandchild, &grandchildRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &other, nullptr), 0);
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parent->root, Edr_Insert_lastChild, nullptr, child,
                                        nullptr, 0, 0),
                  0);
        ASSERT_EQ(Edr_Node_createSubdoc(child, childRoot, Edr_Insert_lastChild, nullptr, grandchild,
                                        nullptr, 0, 0),
                  0);
        // Marked: a finished translation or a pass request wakes none of them.
        for (Edr_Doc *d : {parent, child, grandchild, other})
            Edr_Doc_setMarkFlag(d, 1);
        ASSERT_EQ(Edr_Doc_createVariant(ctx(), &variant, nullptr), 0);
        Edr_Doc_setLayoutWord(variant, reinterpret_cast<intptr_t>(&pass.standIn));
        watch(variant);
    });
    later(5000);
    Edr_Doc *docs[] = {parent, child, grandchild, other, variant};
    auto pending = [&] {
        std::string s;
        for (Edr_Doc *d : docs)
            s += std::to_string(d->pendingLoads) + " ";
        return s;
    };
    ASSERT_EQ(pending(), "1 1 1 1 1 ");
    run([&] { postCode(DocMsg_codeTranslateFinished, grandchild); });
    EXPECT_EQ(pending(), "0 0 0 1 1 ");
    run([&] {
        EventProcDocMsg report{0, 0, nullptr, nullptr};
        EXPECT_EQ(EventProc_postDoc(child, ctx()->eventProc, &report), 0);
    });
    EXPECT_EQ(pending(), "-1 -1 0 1 1 ");
    run([&] { postCode(DocMsg_codeTranslateFinished, nullptr); });
    EXPECT_EQ(pending(), "-1 -1 0 1 1 ");
    // Hold (code 9) is for the document named alone.
    run([&] { postCode(9, child); });
    EXPECT_EQ(state(child)->hold, 1u);
    EXPECT_EQ(state(parent)->hold, 0u);
    EXPECT_EQ(state(grandchild)->hold, 0u);
    run([&] { postCode(11, child); });
    EXPECT_EQ(state(child)->hold, 0u);
    codes.clear();
    pass.calls = 0;
    run([&] { postCode(24, other); });
    later(5000);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(codes, "14 ");
    run([&] {
        Edr_Doc_release(variant);
        Edr_Doc_release(other);
        Edr_Doc_release(grandchild);
        Edr_Doc_release(child);
        Edr_Doc_release(parent);
    });
}

// Access counting: the first begin posts 21, the last end 22; an end
// without a begin does nothing.
TEST_F(MgrTest, FirstAndLastAccessPost21And22)
{
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        Edr_Mgr_accessEnd(doc);
        Edr_Mgr_accessBegin(doc);
        Edr_Mgr_accessBegin(doc);
        Edr_Mgr_accessEnd(doc);
        Edr_Mgr_accessEnd(doc);
        Edr_Mgr_accessEnd(doc);
    });
    EXPECT_EQ(codes, "21 22 ");
    EXPECT_EQ(state(doc)->accessCount, 0u);
    run([&] { Edr_Doc_release(doc); });
}

// The size watch is called once, when the first page's size differs.
TEST_F(MgrTest, TheSizeWatchIsCalledOnceWhenTheFirstPageDiffers)
{
    static int calls;
    calls = 0;
    Edr_Doc *doc = nullptr;
    run([&] {
        doc = newDoc();
        ASSERT_EQ(Edr_Page_publishLayout(doc, 0, 0, 0, page(doc, 100, 200), 0, 0), 0);
        Edr_Mgr_setSizeWatch(
            doc, [](Edr_Doc *) { calls++; }, 100 << 16, 200 << 16);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(calls, 0); // same size
    run([&] {
        ASSERT_EQ(Edr_Page_publishLayout(doc, 0, 0, 0, page(doc, 100, 300), 0, 0), 0);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodIdle);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(state(doc)->sizeWatch, nullptr);
    run([&] { ASSERT_EQ(Edr_Mgr_queueChange(doc), 0); });
    later(Edr_Mgr_periodIdle);
    EXPECT_EQ(pass.calls, 3);
    EXPECT_EQ(calls, 1);
    run([&] { Edr_Doc_release(doc); });
}

// The document is released while the job is inside the size watch: the
// teardown waits for the job, which finishes before the record goes.
TEST_F(MgrTest, ReleaseDuringTheSizeWatchWaitsForTheJob)
{
    static Sem gate;
    static int calls;
    calls = 0;
    Edr_Doc *doc = nullptr;
    run([&] {
        Sem_init(ctx(), &gate, 0, 1);
        doc = newDoc();
        ASSERT_EQ(Edr_Page_publishLayout(doc, 0, 0, 0, page(doc, 10, 10), 0, 0), 0);
        Edr_Mgr_setSizeWatch(
            doc,
            [](Edr_Doc *) {
                calls++;
                Sem_wait(&gate);
            },
            1, 1);
        ASSERT_EQ(Edr_Mgr_queueChange(doc), 0);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(calls, 1); // the job waits inside the watch
    Task_detach(spawn("releaser", 3, [&] { Edr_Doc_release(doc); }));
    Task_detach(spawn("opener", 2, [&] { Sem_signal(&gate); }));
    TestEngine_runAll(&e, 100000);
    EXPECT_EQ(calls, 1);
}

// A tree built while nothing can see it takes no tree lock: the lock's
// writer gate, which every locked write signals on its way out, stays
// unsignalled, and only the first insert queues the change, so the pass
// still comes a period after it. The pass ends the private build: an
// insert after it locks and queues again, and a document whose layout was
// read cannot begin another one.
TEST_F(MgrTest, APrivateBuildTakesNoTreeLockUntilTheFirstPass)
{
    Edr_Doc *doc = nullptr;
    auto gate = [&] {
        uint32_t count = 9;
        EXPECT_EQ(Sem_getCount(&doc->treeLock.writerGate, &count), 0);
        return count;
    };
    run([&] {
        doc = newDoc();
        if (gate() == 1)
            Sem_wait(&doc->treeLock.writerGate); // the gate starts closed
        ASSERT_EQ(Edr_Doc_beginPrivateBuild(doc), 1);
        EXPECT_EQ(Edr_Doc_beginPrivateBuild(doc), 0);
        Edr_Node *made[3] = {};
        for (Edr_Node *&n : made)
            ASSERT_EQ(Edr_Node_createGroup(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, 8, &n), 0);
        Edr_Node *inner = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, made[1], Edr_Insert_firstChild, 9, &inner), 0);
        EXPECT_EQ(Edr_Node_firstChild(Edr_Doc_root(doc)), made[0]);
        EXPECT_EQ(Edr_Node_nextSibling(made[0]), made[1]);
        EXPECT_EQ(Edr_Node_nextSibling(made[1]), made[2]);
        EXPECT_EQ(Edr_Node_firstChild(made[1]), inner);
        EXPECT_EQ(Edr_Node_parent(inner), made[1]);
        EXPECT_EQ(gate(), 0u);
        EXPECT_EQ(state(doc)->timerSet, 1u);
        EXPECT_EQ(doc->privateQueued, 1u);
        for (Edr_Node *n : made)
            Edr_Node_release(doc, n);
        Edr_Node_release(doc, inner);
    });
    later(Edr_Mgr_periodStart - 1);
    EXPECT_EQ(pass.calls, 0);
    later(1);
    EXPECT_EQ(pass.calls, 1);
    run([&] {
        EXPECT_EQ(doc->privateBuild, 0u);
        ASSERT_EQ(Edr_Node_createGroup(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, 8, nullptr),
                  0);
        EXPECT_EQ(gate(), 1u);
        EXPECT_EQ(state(doc)->timerSet, 1u);
        EXPECT_EQ(Edr_Doc_beginPrivateBuild(doc), 0);
        Edr_Doc_endPrivateBuild(doc);
        Edr_Doc_release(doc);
    });
}

// What an importer does to a node besides inserting it (set its classes,
// id, property list and link, read its class list and property list back,
// drop its reference) goes without the tree lock in a private build too,
// and queues no change of its own beyond the build's one. Once the first
// pass has read the tree, every one of them takes the lock again (the
// writer gate is signalled on the way out) and queues its change.
TEST_F(MgrTest, NodeAttributesOfAPrivateBuildTakeNoLockUntilTheTreeIsShared)
{
    Edr_Doc *doc = nullptr;
    Edr_Node *node = nullptr;
    auto gate = [&] {
        uint32_t count = 9;
        EXPECT_EQ(Sem_getCount(&doc->treeLock.writerGate, &count), 0);
        return count;
    };
    struct Op {
        const char *name;
        bool queues; // a write that queues a change
        // round 0 in the private build, 1 once the tree is shared
        int (*apply)(Edr_Doc *doc, Edr_Node *node, uint32_t round);
    };
    static const Op ops[] = {
        {"add id", true,
         [](Edr_Doc *d, Edr_Node *n, uint32_t r) { return Edr_Node_addId(d, n, 77 + r); }},
        {"class names", true,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) { return Edr_Node_setClassNames(d, n, u"a b", 3); }},
        {"property list", true,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) { return Edr_Node_setPropList(d, n, 0, nullptr); }},
        {"id name", true,
         [](Edr_Doc *d, Edr_Node *n, uint32_t r) { return Edr_Node_setIdName(d, n, 5 + r); }},
        {"link", true,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) {
             return Edr_Node_setUrlFlagged(d, n, nullptr, 1);
         }},
        {"class list", false,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) {
             uint32_t *ids = nullptr;
             int err = Edr_Node_copyIdList(d, n, &ids, nullptr);
             Mem_free(ids);
             return err;
         }},
        {"property list read", false,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) {
             StyleRule *list = nullptr;
             return Edr_Node_getPropList(d, n, 0, &list);
         }},
        {"reference", false,
         [](Edr_Doc *d, Edr_Node *n, uint32_t) {
             int err = Edr_Node_addRefLocked(d, n);
             Edr_Node_release(d, n);
             return err;
         }},
    };
    run([&] {
        doc = newDoc();
        // Class names are interned in the document's name table.
        ASSERT_EQ(Edr_Doc_setStringTable(doc, StrTable_create(nullptr)), 0);
        if (gate() == 1)
            Sem_wait(&doc->treeLock.writerGate); // the gate starts closed
        ASSERT_EQ(Edr_Doc_beginPrivateBuild(doc), 1);
        ASSERT_EQ(Edr_Node_createGroup(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, 8, &node), 0);
        ASSERT_EQ(doc->privateQueued, 1u);
        // The build's change is pending: another one would show as this
        // mark being set again.
        state(doc)->changedSincePass = 0;
        for (const Op &op : ops) {
            EXPECT_EQ(op.apply(doc, node, 0), 0) << op.name;
            EXPECT_EQ(gate(), 0u) << op.name << " took the tree lock";
            EXPECT_EQ(state(doc)->changedSincePass, 0u) << op.name << " queued a change";
        }
        EXPECT_EQ(Edr_Node_refCount(node), 1u);
    });
    later(Edr_Mgr_periodStart);
    EXPECT_EQ(pass.calls, 1);
    run([&] {
        ASSERT_EQ(doc->privateBuild, 0u);
        for (const Op &op : ops) {
            state(doc)->changedSincePass = 0;
            EXPECT_EQ(op.apply(doc, node, 1), 0) << op.name;
            EXPECT_EQ(gate(), 1u) << op.name << " went without the tree lock";
            if (gate() == 1)
                Sem_wait(&doc->treeLock.writerGate);
            EXPECT_EQ(state(doc)->changedSincePass, op.queues ? 1u : 0u) << op.name;
        }
        EXPECT_EQ(Edr_Node_refCount(node), 1u);
        Edr_Node_release(doc, node);
        Edr_Doc_release(doc);
    });
}

} // namespace
