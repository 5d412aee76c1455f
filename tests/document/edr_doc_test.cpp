// The document record: creation unwound at every failing step, release
// with a view held (the closed stub), document jobs on a closing document,
// the locks, properties, keyed and numbered groups, requests and the
// secure-leave question.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/task/lock.h"
#include "core/task/task.h"
#include "core/text/ustr.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "document/edr/loaders.h"
#include "tests/document/edr_fixture.h"
#include "document/edr/doc.h"

namespace {

class DocTest : public EdrFixture {};

TEST_F(DocTest, CreateGivesAnEmptyRootAndDefaults)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        EXPECT_EQ(doc->root, root);
        EXPECT_EQ(root->flags, 0x40100000u + Edr_NodeType_group + Edr_Node_countUnit);
        EXPECT_EQ(doc->refCount, 1u);
        EXPECT_EQ(doc->pendingLoads, 1);
        EXPECT_EQ(doc->typeCode, 225u);
        EXPECT_EQ(doc->sourceInfo4, -1);
        EXPECT_EQ(doc->referrerPolicy, 3u);
        EXPECT_EQ(doc->startFlag, 1u);
        EXPECT_EQ(doc->serial, 1u);
        char16_t *target = nullptr;
        ASSERT_EQ(Edr_Doc_copyTargetName(doc, &target), 0);
        EXPECT_EQ(Ustr_cmp(target, u"_self"), 0);
        Mem_free(target);
        EXPECT_EQ(Edr_App_get(ctx())->firstDoc, doc);
    });
    EXPECT_EQ(Edr_App_get(ctx())->firstDoc, nullptr);
}

// The application's list keeps its documents in order of creation through
// removals at its head, middle and tail, and new documents join at the end.
TEST_F(DocTest, TheApplicationsListKeepsTheOrderOfCreation)
{
    run([&] {
        Edr_Doc *d[5] = {};
        auto listed = [&] {
            std::string s;
            for (Edr_Doc *e = Edr_App_get(ctx())->firstDoc; e; e = e->nextDoc)
                for (int i = 0; i < 5; i++)
                    if (e == d[i])
                        s += char('a' + i);
            return s;
        };
        // A freed record's memory may come back for a later document.
        auto drop = [&](int i) {
            Edr_Doc_release(d[i]);
            d[i] = nullptr;
        };
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(Edr_Doc_create(ctx(), &d[i], nullptr), 0);
        EXPECT_EQ(listed(), "abc");
        drop(1);
        EXPECT_EQ(listed(), "ac");
        drop(2);
        EXPECT_EQ(listed(), "a");
        ASSERT_EQ(Edr_Doc_create(ctx(), &d[3], nullptr), 0);
        EXPECT_EQ(listed(), "ad");
        drop(0);
        EXPECT_EQ(listed(), "d");
        ASSERT_EQ(Edr_Doc_create(ctx(), &d[4], nullptr), 0);
        EXPECT_EQ(listed(), "de");
        drop(3);
        drop(4);
        EXPECT_EQ(Edr_App_get(ctx())->firstDoc, nullptr);
        EXPECT_EQ(Edr_App_get(ctx())->lastDoc, nullptr);
    });
}

// The stop marks of the loader list: mask bit 0 reaches the loaders of the
// document's own data, bit 1 those of its resources; a loader left on the
// list goes with the document.
TEST_F(DocTest, LoaderMarksAreClearedByKind)
{
    struct Case {
        uint32_t mask;
        int sourceActive, resourceActive;
    } cases[] = {{0, 1, 1}, {1, 0, 1}, {2, 1, 0}, {3, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        withDoc([&](Edr_Doc *doc, Edr_Node *) {
            Edr_Loader *source = nullptr, *resource = nullptr, *left = nullptr;
            ASSERT_EQ(Edr_Doc_addLoader(doc, Edr_Loader_source, &source), 0);
            ASSERT_EQ(Edr_Doc_addLoader(doc, Edr_Loader_resource, &resource), 0);
            ASSERT_EQ(Edr_Doc_addLoader(doc, Edr_Loader_resource, &left), 0);
            Edr_Doc_clearLoaderMarks(doc, c.mask);
            EXPECT_EQ(Edr_Doc_loaderActive(doc, source), c.sourceActive);
            EXPECT_EQ(Edr_Doc_loaderActive(doc, resource), c.resourceActive);
            Edr_Doc_removeLoader(doc, source);
            Edr_Doc_removeLoader(doc, resource);
            // Removing one that is gone changes nothing.
            Edr_Doc_removeLoader(doc, source);
        });
    }
    run([&] {
        Edr_Loader *l = nullptr;
        EXPECT_EQ(Edr_Doc_addLoader(nullptr, 0, &l), Res_missingArgument);
        EXPECT_EQ(l, nullptr);
    });
}

TEST_F(DocTest, CreateFailingAtEachStepFreesEverything)
{
    int failures = 0;
    for (uint64_t n = 1; n < 200; n++) {
        bool made = false;
        size_t before = TestHeap_usedBytes();
        run([&] {
            Edr_Doc *doc = nullptr;
            Edr_Node *root = nullptr;
            Mem_failAfter(n);
            int r = Edr_Doc_create(ctx(), &doc, &root);
            Mem_failAfter(0);
            if (r == 0) {
                made = true;
                Edr_Doc_release(doc);
            } else {
                failures++;
                EXPECT_EQ(r, Res_noMemory) << n;
                EXPECT_EQ(doc, nullptr);
                EXPECT_EQ(root, nullptr);
                EXPECT_EQ(Edr_App_get(ctx())->firstDoc, nullptr);
            }
            flushListeners();
        });
        // The delivery job frees itself after the drain has returned.
        EXPECT_EQ(TestHeap_usedBytes(), before) << n;
        if (made)
            break;
    }
    EXPECT_GT(failures, 5);
}

TEST_F(DocTest, ReleaseWithAViewLeavesAStubThatTheLastViewFrees)
{
    size_t before = TestHeap_usedBytes();
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        Edr_Node *text = nullptr;
        ASSERT_EQ(Edr_Node_createText(doc, doc->root, Edr_Insert_lastChild, &text, u"abc", 3), 0);
        Edr_Node_release(doc, text);
        // Two loads still feed it: one ends on the stub, the other is left
        // to go with the record.
        Edr_Loader *ending = nullptr, *left = nullptr;
        ASSERT_EQ(Edr_Doc_addLoader(doc, Edr_Loader_source, &ending), 0);
        ASSERT_EQ(Edr_Doc_addLoader(doc, Edr_Loader_resource, &left), 0);
        Edr_Doc_addView(doc);
        Edr_Doc_release(doc);
        EXPECT_EQ(Edr_Doc_loaderActive(doc, ending), 1);
        Edr_Doc_removeLoader(doc, ending);
        // The stub: closed, no references, the view still there.
        EXPECT_EQ(doc->refCount, 0u);
        EXPECT_EQ(doc->closed, 1u);
        EXPECT_EQ(doc->root, nullptr);
        EXPECT_NE(doc->pageList, nullptr);
        EXPECT_EQ(doc->app, ctx());
        Edr_Doc *again = doc;
        Edr_Doc_tryAddRef(doc, &again);
        EXPECT_EQ(again, nullptr);
        // The closed notice (code 3) holds a view of its own until delivered.
        AppMsg_drain(ctx()->eventProc);
        EXPECT_EQ(doc->viewCount, 1u);
        Edr_Doc_releaseView(doc);
        flushListeners();
        // The manager's cancelled pass timer goes with the next timer pass.
        TimerQ_runDue(ctx(), &ctx()->eventProc->timers, Time_nowMs());
    });
    EXPECT_EQ(TestHeap_usedBytes(), before);
}

TEST_F(DocTest, ReferenceCountsAndDropRefKeep)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        EXPECT_EQ(Edr_Doc_dropRefKeep(doc), 0);
        Edr_Doc_addRef(doc);
        EXPECT_EQ(Edr_Doc_dropRefKeep(doc), 1);
        EXPECT_EQ(doc->refCount, 1u);
        Edr_Doc *other = nullptr;
        Edr_Doc_tryAddRef(doc, &other);
        EXPECT_EQ(other, doc);
        Edr_Doc_release(other);
    });
}

void jobEntry(void *) {}

void selfEndingDocJob(void *record)
{
    Edr_DocJob *job = static_cast<Edr_DocJob *>(record);
    Edr_Doc_jobDone(reinterpret_cast<Edr_Doc *>(job->word), job);
}

TEST_F(DocTest, JobsOnAClosingDocumentAreRefused)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        ASSERT_EQ(Edr_Doc_startJob(doc, 7, 1, jobEntry, 0, nullptr, 4096), 0);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 1u);
        Edr_Doc_cancelJobs(doc, 7);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
        doc->closing = 1;
        EXPECT_EQ(Edr_Doc_startJob(doc, 7, 1, jobEntry, 0, nullptr, 4096), Res_docClosing);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
        doc->closing = 0;
    });
}

// A cancel that cannot have room for the records it takes still takes
// every matching one, one at a time: a record left listed would outlive the
// document, which counts on its jobs being gone when it is released.
TEST_F(DocTest, CancellingJobsWithoutMemoryStillTakesEveryOne)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        for (intptr_t key : {7, 7, 8, 7, 7, 7, 7})
            ASSERT_EQ(Edr_Doc_startJob(doc, key, 1, jobEntry, 0, nullptr, 4096), 0);
        ASSERT_EQ(Edr_Doc_jobCount(doc), 7u);
        // No array for the records at all.
        Mem_failAfter(1);
        Edr_Doc_cancelJobs(doc, 7);
        Mem_failAfter(0);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 1u);
        EXPECT_EQ(doc->jobs[0]->key, 8);
        for (intptr_t key : {9, 9, 9, 9, 9, 9})
            ASSERT_EQ(Edr_Doc_startJob(doc, key, 1, jobEntry, 0, nullptr, 4096), 0);
        // Room for four records, and none for more.
        Mem_failAfter(2);
        Edr_Doc_cancelAllJobs(doc);
        Mem_failAfter(0);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
    });
}

// What the jobs below did: entry runs and completion callbacks.
struct JobTally {
    int runs = 0;
    int completions = 0;
};

void tallyRun(void *record)
{
    reinterpret_cast<JobTally *>(static_cast<Edr_DocJob *>(record)->word)->runs++;
}

void tallyCompletion(void *record)
{
    reinterpret_cast<JobTally *>(static_cast<Edr_DocJob *>(record)->word)->completions++;
}

// A submission waits for the worker pool while its lock is held by a task
// that lost the baton (here one that waits on a gate). A cancel that runs
// meanwhile finds the job's record listed without its job: it must wait for
// the submission and then cancel the job, not free the record under it.
TEST_F(DocTest, ACancelDuringTheSubmissionWaitsForTheJobAndCancelsIt)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        JobTally tally;
        Sem gate;
        Sem_init(ctx(), &gate, 0, 1);
        Lock *poolLock = &ctx()->workers->lock;
        Task *holder = spawn("holder", 3, [&] {
            Lock_acquire(poolLock);
            Sem_wait(&gate);
            Lock_release(poolLock);
        });
        Task_reschedule(ctx()); // the holder takes the pool's lock and waits
        int started = -1;
        bool submitted = false;
        Task *starter = spawn("starter", 3, [&] {
            started = Edr_Doc_startJob(doc, 7, 1, tallyRun, reinterpret_cast<intptr_t>(&tally),
                                       tallyCompletion, 4096);
            submitted = true;
        });
        Task_reschedule(ctx()); // the starter lists the record, then waits for the pool
        ASSERT_FALSE(submitted);
        ASSERT_EQ(Edr_Doc_jobCount(doc), 1u);
        Edr_DocJob *listed = doc->jobs[0];
        const Edr_DocJob saved = *listed;
        EXPECT_EQ(listed->job, nullptr);
        bool cancelled = false;
        Task *canceller = spawn("canceller", 3, [&] {
            Edr_Doc_cancelJobs(doc, 7);
            cancelled = true;
        });
        Task_reschedule(ctx());
        EXPECT_FALSE(cancelled) << "the cancel returned while its job was still being submitted";
        if (cancelled) {
            // The record is gone: take its block back so that the late
            // submission and the job write into a live block.
            auto *again = static_cast<Edr_DocJob *>(Mem_malloc(sizeof(Edr_DocJob)));
            if (again == listed)
                *again = saved;
        }
        Sem_signal(&gate);
        EXPECT_EQ(Task_join(canceller), 0);
        EXPECT_TRUE(submitted);
        EXPECT_EQ(started, 0);
        // Cancelled before a worker ran it: the completion alone ran.
        EXPECT_EQ(tally.runs, 0);
        EXPECT_EQ(tally.completions, 1);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
        EXPECT_EQ(Task_join(starter), 0);
        EXPECT_EQ(Task_join(holder), 0);
        Sem_fini(&gate);
        Edr_Doc_release(doc);
    });
}

// A job that ends itself before its submission has returned (the worker
// outranks the submitting task and runs at once): the record leaves the
// list, and the submitter lets go of the job and frees the record once.
TEST_F(DocTest, AJobEndingBeforeItsSubmissionReturnsIsFreedOnce)
{
    run([&] {
        Edr_Doc *doc = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
        int started = -1;
        // Waited for on a semaphore: a join would lend the starter this
        // task's priority.
        Sem done;
        Sem_init(ctx(), &done, 0, 1);
        Task *starter = spawn("starter", 0, [&] {
            started = Edr_Doc_startJob(doc, 5, 1, selfEndingDocJob, reinterpret_cast<intptr_t>(doc),
                                       nullptr, 4096);
            EXPECT_EQ(Edr_Doc_jobCount(doc), 0u) << "the job ended during the submission";
            Sem_signal(&done);
        });
        Sem_wait(&done);
        EXPECT_EQ(Task_join(starter), 0);
        Sem_fini(&done);
        EXPECT_EQ(started, 0);
        EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
        Edr_Doc_release(doc);
    });
}

// What the completion callback of a self-ending job saw. Reached through a
// file-scope pointer, not through the record: the record may be the fault.
struct CompletionProbe {
    Sem done;
    int calls = 0;
    bool recordWasFree = false;
};
CompletionProbe *completionProbe = nullptr;

// A block of the record's size handed out while the callback runs is the
// record itself only when the record was already freed.
void probeCompletion(void *record)
{
    void *probe = Mem_malloc(sizeof(Edr_DocJob));
    if (probe == record)
        completionProbe->recordWasFree = true;
    Mem_free(probe);
    completionProbe->calls++;
    Sem_signal(&completionProbe->done);
}

// A job that ends itself from its entry and has a completion callback: the
// worker hands the callback the record after the entry, so the record stays
// until the callback has run, whether the job ran before its submission
// returned (starter below the worker) or after (starter above it). The
// fixture's heap check at tear-down finds a record left behind.
TEST_F(DocTest, ASelfEndingJobsRecordOutlivesItsCompletionCallback)
{
    for (int32_t starterPriority : {0, 3}) {
        SCOPED_TRACE(starterPriority);
        run([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            CompletionProbe probe;
            Sem_init(ctx(), &probe.done, 0, 1);
            completionProbe = &probe;
            int started = -1;
            Task *starter = spawn("starter", starterPriority, [&] {
                started = Edr_Doc_startJob(doc, 5, 1, selfEndingDocJob,
                                           reinterpret_cast<intptr_t>(doc), probeCompletion, 4096);
            });
            Sem_wait(&probe.done);
            EXPECT_EQ(Task_join(starter), 0);
            EXPECT_EQ(started, 0);
            EXPECT_EQ(probe.calls, 1);
            EXPECT_FALSE(probe.recordWasFree) << "the completion callback got a freed record";
            EXPECT_EQ(Edr_Doc_jobCount(doc), 0u);
            completionProbe = nullptr;
            Sem_fini(&probe.done);
            Edr_Doc_release(doc);
        });
    }
}

TEST_F(DocTest, PageListTryWriteWithAReaderInsideFails)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Edr_Page_readLockList(doc);
        EXPECT_EQ(Edr_Page_tryWriteLockList(doc), Res_readersPresent);
        EXPECT_EQ(doc->pageList->lock.lock.owner, nullptr);
        Edr_Page_readUnlockList(doc);
        ASSERT_EQ(Edr_Page_tryWriteLockList(doc), 0);
        Edr_Page_writeUnlockList(doc);
    });
}

TEST_F(DocTest, NumberedAndKeyedGroups)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        uint32_t n = 0;
        Edr_Node *g1 = nullptr, *g2 = nullptr, *again = nullptr;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &g1), 0);
        EXPECT_EQ(n, 1u);
        n = 0;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &g2), 0);
        EXPECT_EQ(n, 2u);
        n = 1;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &again), 0);
        EXPECT_EQ(again, g1);
        // Groups asked for by number out of order: the next new number
        // follows the largest held, so no existing group is handed out.
        Edr_Node *g5 = nullptr, *g3 = nullptr, *next = nullptr, *after = nullptr;
        n = 5;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &g5), 0);
        n = 3;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &g3), 0);
        n = 0;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &next), 0);
        EXPECT_EQ(n, 6u);
        n = 0;
        ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &after), 0);
        EXPECT_EQ(n, 7u);
        for (Edr_Node *g : {g1, g2, g3, g5})
            EXPECT_NE(next, g);
        EXPECT_NE(after, next);
        for (Edr_Node *g : {g5, g3, next, after})
            Edr_Node_release(doc, g);
        Edr_Node *k0 = nullptr, *k2 = nullptr, *k9 = nullptr;
        ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, 42, 2, &k2), 0);
        ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, 42, 9, &k9), 0); // other slots: the first
        ASSERT_EQ(Edr_Doc_getKeyedGroup(doc, 42, 0, &k0), 0);
        EXPECT_NE(k2, k0);
        EXPECT_EQ(k9, k0);
        for (Edr_Node *g : {g1, g2, again, k0, k2, k9})
            Edr_Node_release(doc, g);
    });
}

// Numbered groups are found by number however they were numbered: handed
// out one after another past the index's growth, asked for by numbers far
// apart, or while the index could not grow (those wait in the list, and a
// later growth takes them in).
TEST_F(DocTest, NumberedGroupsAreFoundByNumber)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> asked; // 0 takes the next number
        size_t refuseFrom, refuseTo; // groups (from 1) whose index cannot grow
    } cases[] = {
        {"handed out", std::vector<uint32_t>(300, 0), 0, 0},
        {"far apart", {0, 4000000000u, 7, 1u << 31, 65, 3000000000u, 12, 0}, 0, 0},
        {"growth refused to the end", std::vector<uint32_t>(100, 0), 33, 100},
        {"growth refused for a while", std::vector<uint32_t>(100, 0), 33, 70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *) {
            std::vector<std::pair<uint32_t, Edr_Node *>> made;
            uint32_t largest = 0;
            for (uint32_t asked : c.asked) {
                uint32_t n = asked;
                Edr_Node *g = nullptr;
                // The second allocation is the doubled index (the first is
                // the group's entry).
                size_t at = made.size() + 1;
                bool refuse = at >= c.refuseFrom && at <= c.refuseTo;
                if (refuse)
                    Mem_failAfter(2);
                int err = Edr_Doc_getNumberedGroup(doc, &n, &g);
                if (refuse) {
                    // The growth was tried and refused.
                    EXPECT_EQ(Mem_failPending(), 0u);
                }
                Mem_failAfter(0);
                ASSERT_EQ(err, 0);
                EXPECT_EQ(n, asked ? asked : largest + 1);
                largest = std::max(largest, n);
                made.emplace_back(n, g);
                Edr_Node_release(doc, g);
            }
            for (const auto &[number, group] : made) {
                SCOPED_TRACE(number);
                EXPECT_EQ(Edr_Doc_numberedGroupOf(doc, number), group);
                uint32_t n = number;
                Edr_Node *again = nullptr;
                ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, &n, &again), 0);
                EXPECT_EQ(again, group);
                Edr_Node_release(doc, again);
            }
            for (uint32_t missing : {largest + 1, 12345u})
                EXPECT_EQ(Edr_Doc_numberedGroupOf(doc, missing), nullptr);
        });
    }
}

// Keyed groups are found by key, and their nodes known as keyed groups, as
// the entry list answers: for many entries (past every growth of both
// tables), for keys far apart, and while allocations of the calls fail one
// after another (an entry or a node that found no room in its table is
// still found).
TEST_F(DocTest, KeyedGroupsAreFoundAsTheListHoldsThem)
{
    std::vector<intptr_t> many;
    for (intptr_t k = 0; k < 300; k++)
        many.push_back(k * 7 - 50);
    struct Case {
        const char *name;
        std::vector<intptr_t> keys;
        bool failing;     // each call fails one of its first five allocations, in turn
        bool noNodeTable; // the node table's first allocation is refused every time
    } cases[] = {
        {"many", many, false, false},
        {"far apart",
         {INTPTR_MIN, -1, 0, 1, INTPTR_MAX, intptr_t(1) << 40, 64, 128, 4096, -4096},
         false,
         false},
        {"allocations failing", many, true, false},
        {"no node table", {3, 1, 4, 15, 9, 2, 6}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            auto listed = [&](intptr_t key) {
                const Edr_KeyedGroup *e = doc->keyedGroups;
                while (e && e->key != key)
                    e = e->next;
                return e;
            };
            uint32_t unindexedEntries = 0, call = 0;
            // Every slot of every key, a slot at a time.
            for (uint32_t slot = 0; slot < 3; slot++) {
                for (intptr_t key : c.keys) {
                    if (c.failing)
                        Mem_failAfter(1 + call++ % 5);
                    // The node table comes after the new entry, the entry
                    // table (made with the first entry) and the node.
                    if (c.noNodeTable)
                        Mem_failAfter(slot ? 2 : key == c.keys[0] ? 4 : 3);
                    Edr_Node *g = nullptr;
                    int err = Edr_Doc_getKeyedGroup(doc, key, slot, &g);
                    Mem_failAfter(0);
                    if (!c.failing) {
                        ASSERT_EQ(err, 0);
                    }
                    // Asked at once, while what found no room is still
                    // out of the tables (a later growth takes it in).
                    EXPECT_EQ(Edr_Doc_keyedGroupOf(doc, key), listed(key)) << key;
                    if (!err) {
                        EXPECT_EQ(Edr_Doc_isKeyedGroupNode(doc, g), 1) << key;
                        Edr_Node_release(doc, g);
                    }
                    unindexedEntries = std::max(unindexedEntries, doc->keyedUnindexed);
                }
            }
            if (c.failing) {
                // The look-up of entries in the list was reached.
                EXPECT_GT(unindexedEntries, 0u);
            }
            if (c.noNodeTable) {
                EXPECT_EQ(doc->keyedNodeIndexSize, 0u);
                EXPECT_EQ(doc->keyedNodeUnindexed, 3 * c.keys.size());
            }
            std::vector<intptr_t> asked = c.keys;
            asked.push_back(INTPTR_MIN + 1);
            asked.push_back(-49);
            for (intptr_t key : asked) {
                SCOPED_TRACE(key);
                EXPECT_EQ(Edr_Doc_keyedGroupOf(doc, key), listed(key));
            }
            size_t nodes = 0;
            for (const Edr_KeyedGroup *e = doc->keyedGroups; e; e = e->next)
                for (const Edr_Node *g : e->groups)
                    if (g) {
                        nodes++;
                        EXPECT_EQ(Edr_Doc_isKeyedGroupNode(doc, g), 1) << e->key;
                    }
            EXPECT_EQ(nodes, c.failing ? size_t(doc->keyedNodeCount) : 3 * c.keys.size());
            Edr_Node *other = nullptr;
            ASSERT_EQ(Edr_Node_newGroup(&other, 0), 0);
            EXPECT_EQ(Edr_Doc_isKeyedGroupNode(doc, other), 0);
            EXPECT_EQ(Edr_Doc_isKeyedGroupNode(doc, root), 0);
            EXPECT_EQ(Edr_Doc_isKeyedGroupNode(doc, nullptr), 0);
            Edr_Node_destroy(doc, other);
        });
    }
}

// A sub-document's parent carries no reference of its child: a parent that
// goes lets go of its child under the child's write lock before its record
// is freed. The questions for the parent (its reference, a view of it, the
// node that shows the child) take the parent's reference while they still
// hold the child's read lock. The driver holds the parent's mutex, so each
// question stops where it takes that reference; a writer of the child must
// then find the question still inside as a reader.
TEST_F(DocTest, ParentIsTakenUnderTheChildsTreeLock)
{
    struct Case {
        const char *name;
        void *(*ask)(Edr_Doc *child);
        void (*give)(Edr_Doc *parent, void *got);
        bool host; // the answer is the node showing the child, else the parent
    } cases[] = {
        {"reference",
         [](Edr_Doc *child) -> void * {
             Edr_Doc *p = nullptr;
             Edr_Doc_getParentDoc(child, &p);
             return p;
         },
         [](Edr_Doc *, void *got) { Edr_Doc_release(static_cast<Edr_Doc *>(got)); }, false},
        {"view",
         [](Edr_Doc *child) -> void * {
             Edr_Doc *p = nullptr;
             Edr_Doc_getParentView(&p, child);
             return p;
         },
         [](Edr_Doc *, void *got) { Edr_Doc_releaseView(static_cast<Edr_Doc *>(got)); }, false},
        {"host node",
         [](Edr_Doc *child) -> void * {
             Edr_Node *n = nullptr;
             Edr_Doc_getHostNode(child, &n);
             return n;
         },
         [](Edr_Doc *parent, void *got) { Edr_Node_release(parent, static_cast<Edr_Node *>(got)); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run([&] {
            Edr_Doc *parent = nullptr, *child = nullptr;
            Edr_Node *parentRoot = nullptr, *childRoot = nullptr, *host = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &parent, &parentRoot), 0);
            ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
            ASSERT_EQ(Edr_Node_createSubdoc(parent, parentRoot, Edr_Insert_lastChild, &host, child,
                                            nullptr, 0, 0),
                      0);
            Task *self = Task_current(ctx());
            void *got = nullptr;
            Lock_acquire(&parent->mutex);
            Task *asker = spawn("asker", 4, [&] { got = c.ask(child); });
            Task_reschedule(ctx()); // the question runs and waits for the mutex
            int w = RwLock_writeLock(&child->treeLock, 0);
            EXPECT_EQ(w, Res_readersPresent);
            if (w == Res_ok)
                RwLock_writeUnlock(&child->treeLock);
            Lock_release(&parent->mutex);
            Task_setPriority(self, 1);
            EXPECT_EQ(Task_join(asker), 0);
            Task_setPriority(self, 3);
            EXPECT_EQ(got, c.host ? static_cast<void *>(host) : static_cast<void *>(parent));
            if (got)
                c.give(parent, got);
            Edr_Node_release(parent, host);
            Edr_Doc_release(parent); // lets go of the child's node reference
            Edr_Doc_release(child);
        });
    }
}

// The parent's mark is read while the child's read lock is held. A writer
// of the child waits for the question to leave, then changes the parent
// (as a parent going away would, freeing it): the question must answer
// what the parent held while it was inside.
TEST_F(DocTest, ParentMarkIsReadUnderTheChildsTreeLock)
{
    run([&] {
        Edr_Doc *parent = nullptr, *child = nullptr;
        Edr_Node *parentRoot = nullptr, *childRoot = nullptr;
        ASSERT_EQ(Edr_Doc_create(ctx(), &parent, &parentRoot), 0);
        ASSERT_EQ(Edr_Doc_create(ctx(), &child, &childRoot), 0);
        ASSERT_EQ(Edr_Node_createSubdoc(parent, parentRoot, Edr_Insert_lastChild, nullptr, child,
                                        nullptr, 0, 0),
                  0);
        Task *self = Task_current(ctx());
        uint32_t mark = 99;
        // The driver holds the child's write lock while the question starts,
        // so the question waits for the lock's inner lock.
        Edr_Doc_writeLockWait(child);
        Task *asker = spawn("asker", 4, [&] { mark = Edr_Doc_parentMarkFlag(child); });
        Task_reschedule(ctx()); // the question runs and waits for the lock
        Task_setPriority(self, 10);
        Edr_Doc_writeUnlock(child);
        // The writer waits for the question to leave and runs as soon as it
        // does, above it.
        Task *writer = spawn("writer", 5, [&] {
            Edr_Doc_writeLockWait(child);
            parent->markFlag = 1;
            Edr_Doc_writeUnlock(child);
        });
        Task_setPriority(self, 1);
        EXPECT_EQ(Task_join(writer), 0);
        EXPECT_EQ(Task_join(asker), 0);
        Task_setPriority(self, 3);
        EXPECT_EQ(mark, 0u);
        parent->markFlag = 0;
        Edr_Doc_release(parent);
        Edr_Doc_release(child);
    });
}

// A fake record of the grid-record finder: the record hangs on a grid
// record node; word 0 is its only word.
struct FakeGridRecord {
    uint32_t words[1];
};

int findFakeRecord(Edr_Node *node, int *stop, int *, void *context)
{
    auto *find = static_cast<Edr_GridFind *>(context);
    if (Edr_Node_type(node) == Edr_NodeType_grid) {
        find->found = static_cast<Edr_GridNode *>(Edr_Node_payload(node))->record;
        *stop = 1;
    }
    return 0;
}

uint32_t *fakeWord(void *record, intptr_t which)
{
    return which == 0 ? &static_cast<FakeGridRecord *>(record)->words[0] : nullptr;
}

// The grid records are found through the finder the document was given,
// first in tree order under the given node; the word is taken and
// cleared, or set, on the record found.
TEST_F(DocTest, GridRecordsAndTheirWordsGoThroughTheInstalledFinder)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        FakeGridRecord first{{0}}, second{{0}};
        Edr_Node *group = nullptr, *late = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &group), 0);
        ASSERT_EQ(
            Edr_Node_createRecordRef(doc, group, Edr_Insert_lastChild, nullptr, &first, nullptr),
            0);
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 0, &late), 0);
        ASSERT_EQ(
            Edr_Node_createRecordRef(doc, late, Edr_Insert_lastChild, nullptr, &second, nullptr),
            0);
        void *record = &first;
        uint32_t word = 7;
        // Without a finder nothing is found and nothing changes.
        EXPECT_EQ(Edr_Doc_findGridRecord(doc, &record, 0, 0), Res_notFound);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(Edr_Doc_setGridWord(doc, 1, 0, Edr_gridWordCircular), Res_notFound);
        EXPECT_EQ(Edr_Doc_takeGridWord(doc, &word, 0, Edr_gridWordCircular), Res_notFound);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(first.words[0], 0u);

        Edr_Doc_setGridFinder(doc, findFakeRecord, fakeWord);
        ASSERT_EQ(Edr_Doc_findGridRecord(doc, &record, 0, 0), 0);
        EXPECT_EQ(record, &first);
        ASSERT_EQ(Edr_Doc_findGridRecord(doc, &record, reinterpret_cast<intptr_t>(late), 0), 0);
        EXPECT_EQ(record, &second);

        // Set, then take: the word comes back once and is cleared.
        ASSERT_EQ(Edr_Doc_setGridWord(doc, 1, 0, Edr_gridWordCircular), 0);
        EXPECT_EQ(first.words[0], 1u);
        EXPECT_EQ(second.words[0], 0u);
        ASSERT_EQ(Edr_Doc_takeGridWord(doc, &word, 0, Edr_gridWordCircular), 0);
        EXPECT_EQ(word, 1u);
        EXPECT_EQ(first.words[0], 0u);
        ASSERT_EQ(Edr_Doc_takeGridWord(doc, &word, 0, Edr_gridWordCircular), 0);
        EXPECT_EQ(word, 0u);
        ASSERT_EQ(Edr_Doc_setGridWord(doc, 5, reinterpret_cast<intptr_t>(late), 0), 0);
        EXPECT_EQ(second.words[0], 5u);
        // A word the record does not have.
        EXPECT_EQ(Edr_Doc_setGridWord(doc, 1, 0, 3), Res_notFound);
        EXPECT_EQ(Edr_Doc_takeGridWord(doc, &word, 0, 3), Res_notFound);
        EXPECT_EQ(Edr_Doc_takeGridWord(doc, nullptr, 0, 0), Res_missingArgument);
        EXPECT_EQ(Edr_Doc_findGridRecord(nullptr, &record, 0, 0), Res_missingArgument);
        Edr_Node_release(doc, group);
        Edr_Node_release(doc, late);
    });
}

// A placeholder page is marked by its index; an index past the last page
// changes nothing, and a page's own groups are never marked.
TEST_F(DocTest, PlaceholderMarksByIndex)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *pages[3] = {};
        for (Edr_Node *&p : pages)
            ASSERT_EQ(Edr_Node_createGroup(doc, root, 2, 0, &p), 0);
        Edr_Node *inner = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, pages[0], 2, 0, &inner), 0);
        auto marked = [](Edr_Node *n) { return (n->flags & Edr_Node_selectedBit) != 0; };
        ASSERT_EQ(Edr_Doc_markPlaceholder(doc, 1, 0), 0);
        ASSERT_EQ(Edr_Doc_markPlaceholder(doc, 2, 0), 0);
        ASSERT_EQ(Edr_Doc_markPlaceholder(doc, 7, 0), 0); // past the last page
        EXPECT_FALSE(marked(pages[0]));
        EXPECT_TRUE(marked(pages[1]));
        EXPECT_TRUE(marked(pages[2]));
        EXPECT_FALSE(marked(inner));
        Edr_Node_release(doc, inner);
        for (Edr_Node *p : pages)
            Edr_Node_release(doc, p);
    });
}

// Placeholder pages appended as one run are what createGroup, setStyle and
// markPlaceholder make page by page: empty groups of the element, last
// children in order, changed and (only under the root) marked before any
// change scan can see them; a failed allocation appends none.
TEST_F(DocTest, PlaceholderRunsAppendMarkedStyledGroups)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        doc->pageOnDemand = 1;
        doc->featureFlags |= Edr_featurePageOnDemand;
        Edr_Node *first = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, 2, 0, &first), 0);
        ASSERT_EQ(Edr_Doc_collectRootChanges(doc), 0);
        first->flags &= ~uint32_t(Edr_Node_changedBit | Edr_Node_selectedBit);
        auto children = [&](Edr_Node *parent) {
            std::vector<Edr_Node *> out;
            for (Edr_Node *c = Edr_Node_firstChild(parent); c; c = Edr_Node_nextSibling(c))
                out.push_back(c);
            return out;
        };
        struct Case {
            const char *what;
            bool underRoot;
            uint32_t count;
            uint64_t failAt; // 0: no failure
            int result;
            size_t added;
        } cases[] = {
            {"a run of five under the root", true, 5, 0, Res_ok, 5},
            {"nothing asked", true, 0, 0, Res_ok, 0},
            {"out of memory", true, 5, 1, Res_noMemory, 0},
            {"under a page: not marked", false, 3, 0, Res_ok, 3},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            Edr_Node *parent = c.underRoot ? root : first;
            size_t before = children(parent).size();
            Mem_failAfter(c.failAt);
            int err = Edr_Doc_appendPlaceholders(doc, parent, 1, c.count);
            Mem_failAfter(0);
            EXPECT_EQ(err, c.result);
            std::vector<Edr_Node *> now = children(parent);
            ASSERT_EQ(now.size(), before + c.added);
            for (size_t i = before; i < now.size(); i++) {
                Edr_Node *n = now[i];
                uint32_t style = 0;
                EXPECT_EQ(Edr_Node_getStyle(doc, n, &style), 0);
                EXPECT_EQ(style, 1u) << i;
                EXPECT_EQ(Edr_Node_firstChild(n), nullptr) << i;
                EXPECT_EQ(Edr_Node_parent(n), parent) << i;
                EXPECT_TRUE(n->flags & Edr_Node_changedBit) << i;
                EXPECT_EQ((n->flags & Edr_Node_selectedBit) != 0, c.underRoot) << i;
            }
        }
        // The change scan of pages on demand keeps the marked pages changed
        // and nothing else.
        ASSERT_EQ(Edr_Doc_collectRootChanges(doc), 0);
        std::vector<Edr_Node *> pages = children(root);
        ASSERT_EQ(pages.size(), 6u);
        EXPECT_FALSE(pages[0]->flags & Edr_Node_changedBit);
        for (size_t i = 1; i < pages.size(); i++)
            EXPECT_TRUE(pages[i]->flags & Edr_Node_changedBit) << i;
        EXPECT_EQ(Edr_Doc_appendPlaceholders(doc, nullptr, 1, 2), Res_deadNode);
        EXPECT_EQ(children(root).size(), 6u);
        Edr_Node_release(doc, first);
    });
}

// The end of the first translation wakes the manager with a layout event
// for the first root child: a document built page by page then lays out
// that page alone, not every placeholder page again ("nothing changed"
// means "everything"); a document loaded whole keeps its full pass.
TEST_F(DocTest, TranslationEndMarksOnlyTheFirstPageOfAPageByPageDocument)
{
    for (int onDemand = 0; onDemand < 2; onDemand++) {
        SCOPED_TRACE(onDemand ? "page by page" : "whole");
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            doc->pageOnDemand = uint32_t(onDemand);
            doc->featureFlags |= Edr_featurePageOnDemand;
            Edr_Node *pages[4] = {};
            for (Edr_Node *&p : pages)
                ASSERT_EQ(Edr_Node_createGroup(doc, root, 2, 0, &p), 0);
            // A pass has taken the load's marks: nothing is left changed.
            ASSERT_EQ(Edr_Doc_collectRootChanges(doc), 0);
            for (Edr_Node *p : pages)
                p->flags &= ~uint32_t(Edr_Node_changedBit | Edr_Node_selectedBit);
            EventProcCodeMsg m{DocMsg_codeTranslateFinished, doc, nullptr, 0};
            ASSERT_EQ(EventProc_postPlainCode(ctx()->eventProc, &m), 0);
            AppMsg_drain(ctx()->eventProc);
            EXPECT_EQ(doc->pendingLoads, 0);
            ASSERT_EQ(Edr_Doc_collectRootChanges(doc), 0);
            for (int i = 0; i < 4; i++) {
                bool changed = (pages[i]->flags & Edr_Node_changedBit) != 0;
                EXPECT_EQ(changed, !onDemand || i == 0) << "page " << i;
            }
            for (Edr_Node *p : pages)
                Edr_Node_release(doc, p);
        });
    }
}

TEST_F(DocTest, RequestsAreKeptInOrderWithReferences)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Request *r1 = nullptr, *r2 = nullptr;
        ASSERT_EQ(Request_new(ctx(), 1, &r1), 0);
        ASSERT_EQ(Request_new(ctx(), 2, &r2), 0);
        StyleRule *rule = nullptr;
        ASSERT_EQ(StyleRule_create(&rule), 0);
        ASSERT_EQ(StyleRule_addMatch(rule, 5, 0, 1), 0);
        Prop p;
        Prop_setInt(&p, 20, 3);
        ASSERT_EQ(StyleRule_appendProp(rule, &p), 0);
        ASSERT_EQ(Request_addItem(r2, &rule), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, r1), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, r2), 0);
        Request_release(r1);
        Request_release(r2);
        Request *got = nullptr, *next = nullptr, *end = nullptr;
        ASSERT_EQ(Edr_Doc_getRequest(doc, nullptr, &got), 0);
        EXPECT_EQ(got, r1);
        ASSERT_EQ(Edr_Doc_getRequest(doc, got, &next), 0);
        EXPECT_EQ(next, r2);
        ASSERT_EQ(Edr_Doc_getRequest(doc, next, &end), 0);
        EXPECT_EQ(end, nullptr);
        int has = 0;
        ASSERT_EQ(Edr_Doc_requestHasProp(doc, 5, 20, &has), 0);
        EXPECT_EQ(has, 1);
        ASSERT_EQ(Edr_Doc_requestHasProp(doc, 5, 21, &has), 0);
        EXPECT_EQ(has, 0);
        Request_release(got);
        Request_release(next);
    });
}

TEST_F(DocTest, SecureLeaveGivesTheQuestionBackOnEveryPath)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        Url *secure = Url_new(u"https://bank.example/a");
        Url *plain = Url_new(u"http://other.example/");
        ASSERT_TRUE(secure && plain);
        // No document URL: refused without a question.
        EXPECT_EQ(Edr_Doc_confirmLeaveSecure(ctx(), doc, plain, 0), 0);
        ASSERT_EQ(Edr_Doc_setUrl(doc, secure), 0);
        uint32_t count = 0;
        struct Case {
            const Url *target;
            int askAgain;
            uint32_t presetAnswer;
            int expect;
        };
        // The host answers no to every question here.
        const Case cases[] = {
            {plain, 0, 0, 0},  // asked, refused, remembered
            {plain, 0, 1, 0},  // refusal remembered, not asked again
            {plain, 1, 1, 0},  // asked again
            {plain, 0, 2, 1},  // allowed before
            {secure, 0, 1, 1}, // https to https needs no question
        };
        for (const Case &c : cases) {
            ASSERT_EQ(Edr_Doc_setSecureLeaveAnswer(doc, c.presetAnswer), 0);
            EXPECT_EQ(Edr_Doc_confirmLeaveSecure(ctx(), doc, c.target, c.askAgain), c.expect);
            ASSERT_EQ(Sem_getCount(&doc->questionSem, &count), 0);
            EXPECT_EQ(count, 1u);
        }
        EXPECT_EQ(Edr_Doc_getSecureLeaveAnswer(doc), 1u);
        Url_free(secure);
        Url_free(plain);
    });
}

TEST_F(DocTest, PropertiesCopyInAndOut)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        ASSERT_EQ(Edr_Doc_setMimeType(doc, u"text/plain", 5), 0);
        char16_t *mime = nullptr;
        uint32_t id = 0;
        ASSERT_EQ(Edr_Doc_getMimeType(doc, &mime, &id), 0);
        EXPECT_EQ(Ustr_cmp(mime, u"text/plain"), 0);
        EXPECT_EQ(id, 5u);
        Mem_free(mime);
        ASSERT_EQ(Edr_Doc_setAuxText(doc, u"aux", 3), 0);
        ASSERT_EQ(Edr_Doc_setAuxText(doc, u"x", 0), 0);
        char16_t *aux = nullptr;
        ASSERT_EQ(Edr_Doc_copyAuxText(doc, &aux), 0);
        EXPECT_EQ(aux, nullptr);
        Url *none = nullptr;
        EXPECT_EQ(Edr_Doc_getBaseUrl(doc, &none), Res_noMemory); // neither URL exists
        EXPECT_EQ(Edr_Doc_callA(doc, nullptr), Res_noSaveCallback);
        intptr_t w = 0;
        EXPECT_EQ(Edr_Doc_testNode(doc, 1, &w), Res_noNodeTest);
        int flag = 0;
        EXPECT_EQ(Edr_Doc_testNodeChain(doc, doc->root, &flag), Res_noAncestorTest);
        EXPECT_EQ(Edr_Doc_addFont(doc, reinterpret_cast<void *>(1)), 0);
        EXPECT_EQ(doc->fontCapacity, 8u);
        EXPECT_FALSE(Edr_Doc_isPageOnDemand(doc));
        ASSERT_EQ(Edr_Doc_setFeatureFlags(doc, 4), 0);
        EXPECT_TRUE(Edr_Doc_testFlags(doc, 4));
        EXPECT_EQ(Edr_Doc_parentMarkFlag(doc), 1u);
    });
}

TEST_F(DocTest, BaseUrlSwitchRewritesGroupUrlsAgainstTheOldBase)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Url *docUrl = Url_new(u"http://a.example/dir/page.html");
        Url *link = Url_new(u"next.html");
        Url *newBase = Url_new(u"http://b.example/other/");
        ASSERT_TRUE(docUrl && link && newBase);
        ASSERT_EQ(Edr_Doc_setUrl(doc, docUrl), 0);
        Edr_Node *g = nullptr;
        ASSERT_EQ(Edr_Node_createGroup(doc, root, Edr_Insert_lastChild, 1, &g), 0);
        ASSERT_EQ(Edr_Node_setUrl(doc, g, link), 0);
        ASSERT_EQ(Edr_Doc_setBaseUrl(doc, newBase), 0);
        Url *after = nullptr;
        ASSERT_EQ(Edr_Node_getUrl(doc, g, &after), 0);
        char16_t *text = Url_toString(after, 31);
        EXPECT_EQ(Ustr_cmp(text, u"http://a.example/dir/next.html"), 0);
        Mem_free(text);
        int links = 0;
        ASSERT_EQ(Edr_Doc_hasLinks(doc, &links), 0);
        EXPECT_EQ(links, 1);
        Url_free(after);
        Url_free(docUrl);
        Url_free(link);
        Url_free(newBase);
        Edr_Node_release(doc, g);
    });
}

// The feature flags through their null-tolerant forms.
class FeatureFlagTest : public EdrFixture {};

TEST_F(FeatureFlagTest, FlagsAccumulateAndTestAsAMask)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *) {
        EXPECT_EQ(Edr_Doc_testFlags(doc, 0), 1);
        EXPECT_EQ(Edr_Doc_testFlags(doc, 2), 0);
        EXPECT_EQ(Edr_Doc_setFeatureFlags(doc, 2), 0);
        EXPECT_EQ(Edr_Doc_setFeatureFlags(doc, 8), 0);
        EXPECT_EQ(Edr_Doc_testFlags(doc, 2), 1);
        EXPECT_EQ(Edr_Doc_testFlags(doc, 2 | 8), 1);
        EXPECT_EQ(Edr_Doc_testFlags(doc, 2 | 4), 0);
        EXPECT_EQ(Edr_Doc_testFlags(doc, 0), 1);
    });
}

TEST_F(FeatureFlagTest, NullDocument)
{
    EXPECT_EQ(Edr_Doc_setFeatureFlags(nullptr, 1), 0);
    EXPECT_EQ(Edr_Doc_testFlags(nullptr, 0), 0);
    EXPECT_EQ(Edr_Doc_testFlags(nullptr, 1), 0);
}

} // namespace
