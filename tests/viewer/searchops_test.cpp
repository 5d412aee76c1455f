// The engine's text search operations: steps on the worker pool, the
// cancelling of an earlier step, the guards of the table's operations, a
// start while a writer waits for the document and a step that holds the
// style sheets.
#include <string>
#include <vector>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/task/lock.h"
#include "core/task/worker.h"
#include "document/edr/page.h"
#include "platform/api/request.h"
#include "document/edr/pageview.h"
#include "tests/document/events_fixture.h"
#include "viewer/search/searchops.h"

namespace {

class SearchOpsTest : public EdrFixture {
  protected:
    static constexpr ObjClass textClass{nullptr, int32_t(sizeof(ObjTextPart)), nullptr,
                                        Obj_itemText};

    // One page per text, each a single text item.
    Edr_Node *pagesOf(Edr_Doc *doc, Edr_Node *root, std::initializer_list<const char16_t *> texts)
    {
        Edr_Node *block = makeGroup(doc, root, Edr_Insert_lastChild, 1);
        int32_t key = 0;
        for (const char16_t *text : texts) {
            Edr_Node *t = makeText(doc, block, text);
            auto *rec = static_cast<Edr_PageRec *>(Mem_calloc(1, sizeof(Edr_PageRec)));
            rec->doc = doc;
            ObjHeader *o = Obj_create(&textClass, 0);
            o->node = t;
            auto *part = static_cast<ObjTextPart *>(Obj_part(o));
            part->chars = Edr_Node_textPayload(t)->chars;
            part->count = Edr_Node_textPayload(t)->length;
            Rect box{0, 0, int32_t(part->count * 10), 12};
            Obj_setBox(o, &box);
            rec->objects = o;
            EXPECT_EQ(Edr_Page_publishLayout(doc, key++, 0, 0, rec, 0, 0), 0);
            Edr_Node_release(doc, t);
        }
        return block;
    }

    struct Results {
        Sem done;
        std::vector<SearchOutcome> outcomes;
        std::vector<int32_t> directions;
        const Request *sheet = nullptr; // a style sheet of the document
        std::vector<bool> sheetHeld;    // whether it was locked at each result
    };
    static void collect(void *context, int32_t direction, const SearchOutcome *outcome)
    {
        Results *r = static_cast<Results *>(context);
        r->outcomes.push_back(*outcome);
        r->directions.push_back(direction);
        r->sheetHeld.push_back(r->sheet && r->sheet->lock.owner);
        Sem_signal(&r->done);
    }
    // Starts a step and waits for its result.
    static SearchOutcome stepAndWait(Edr_Doc *doc, int32_t direction, Results *r)
    {
        EXPECT_EQ(Search_start(doc, direction, r, collect), 0);
        Sem_wait(&r->done);
        return r->outcomes.back();
    }
    static int setText(Edr_Doc *doc, const std::u16string &text, int32_t startPage = 0)
    {
        return Search_setText(doc, text.data(), uint32_t(text.size()), startPage, 0, 0, 0, 0, 0);
    }
};

TEST_F(SearchOpsTest, StepsRunOnTheWorkerAndWrap)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *block = pagesOf(doc, root, {u"a cat", u"no", u"cat cat"});
        Results r{};
        ASSERT_EQ(Sem_init(ctx(), &r.done, 0, 100), 0);
        // Before any text a start does nothing.
        EXPECT_EQ(Search_isActive(doc), 0);
        EXPECT_EQ(Search_start(doc, 0, &r, collect), 0);
        ASSERT_EQ(setText(doc, u"cat"), 0);
        EXPECT_EQ(Search_isActive(doc), 1);
        struct Expect {
            int32_t code, page, x0;
        } expected[] = {{1, 0, 20}, {1, 2, 0}, {1, 2, 40}, {3, 0, 0}};
        for (const Expect &x : expected) {
            SearchOutcome o = stepAndWait(doc, 0, &r);
            EXPECT_EQ(o.code, x.code);
            if (o.code == 1) {
                EXPECT_EQ(o.page, x.page);
                EXPECT_EQ(o.x0, x.x0);
            }
        }
        EXPECT_EQ(r.outcomes.size(), 4u) << "nothing ran before the text was set";
        // Backward from the end: the last match of the document.
        SearchOutcome back = stepAndWait(doc, 1, &r);
        EXPECT_EQ(back.code, 1);
        EXPECT_EQ(back.page, 2);
        EXPECT_EQ(back.x0, 40);
        // An empty text keeps the search; a start page at or beyond the
        // count changes nothing.
        EXPECT_EQ(setText(doc, u""), 0);
        EXPECT_EQ(Search_isActive(doc), 1);
        EXPECT_EQ(Search_setStartPage(doc, 3), 0);
        EXPECT_EQ(Search_setStartPage(doc, 99), 0);
        SearchOutcome again = stepAndWait(doc, 1, &r);
        EXPECT_EQ(again.code, 1);
        EXPECT_EQ(again.page, 2);
        EXPECT_EQ(again.x0, 0);
        // Stop ends the search; clear forgets the text.
        Search_stop(doc);
        EXPECT_EQ(Search_isActive(doc), 0);
        EXPECT_EQ(Search_restartLocked(doc, 0, 0, 0), 0);
        EXPECT_EQ(Search_isActive(doc), 1) << "the text stayed";
        Search_clearText(doc);
        EXPECT_EQ(Search_isActive(doc), 0);
        EXPECT_EQ(Search_restartLocked(doc, 0, 0, 0), 0);
        EXPECT_EQ(Search_isActive(doc), 0);
        Sem_fini(&r.done);
        Edr_Node_release(doc, block);
    });
}

TEST_F(SearchOpsTest, SecondStartCancelsTheFirst)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *block = pagesOf(doc, root, {u"one", u"two"});
        Results first{}, second{};
        ASSERT_EQ(Sem_init(ctx(), &first.done, 0, 100), 0);
        ASSERT_EQ(Sem_init(ctx(), &second.done, 0, 100), 0);
        ASSERT_EQ(setText(doc, u"two"), 0);
        EXPECT_EQ(Search_start(doc, 0, &first, collect), 0);
        EXPECT_EQ(Search_start(doc, 0, &second, collect), 0);
        Sem_wait(&second.done);
        Search_stop(doc);
        EXPECT_TRUE(first.outcomes.empty());
        ASSERT_EQ(second.outcomes.size(), 1u);
        EXPECT_EQ(second.outcomes[0].code, 1);
        EXPECT_EQ(second.outcomes[0].page, 1);
        EXPECT_EQ(second.directions[0], 0);
        Sem_fini(&first.done);
        Sem_fini(&second.done);
        Edr_Node_release(doc, block);
    });
}

TEST_F(SearchOpsTest, AStepThatStartsOnceTheDocumentIsClosingReadsNothing)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *block = pagesOf(doc, root, {u"a cat"});
        Results r{};
        ASSERT_EQ(Sem_init(ctx(), &r.done, 0, 100), 0);
        ASSERT_EQ(setText(doc, u"cat"), 0);
        // The release marks the document closing under its write lock and
        // then frees the pages and the tree: a step that gets the read
        // lock after that must leave them alone and report nothing.
        Edr_Doc_writeLockWait(doc);
        doc->closing = 1;
        Edr_Doc_writeUnlock(doc);
        EXPECT_EQ(Search_start(doc, 0, &r, collect), 0);
        // The step is waited for without a cancel: it was handed to an idle
        // worker at once, so the wait lets it run to its end (a stop would
        // take a step that has not started off its queue).
        WorkerJob **slot = Search_jobSlot(doc);
        ASSERT_TRUE(slot && *slot);
        WorkerJob *job = *slot;
        Lock_acquire(&ctx()->workers->lock);
        const bool handedOver = job->slot || job->done;
        Lock_release(&ctx()->workers->lock);
        EXPECT_TRUE(handedOver);
        *slot = nullptr;
        Worker_waitAndFree(job);
        EXPECT_TRUE(r.outcomes.empty());
        Search_stop(doc);
        Edr_Doc_writeLockWait(doc);
        doc->closing = 0;
        Edr_Doc_writeUnlock(doc);
        // The same step on the open document finds the match.
        ASSERT_EQ(setText(doc, u"cat"), 0);
        SearchOutcome o = stepAndWait(doc, 0, &r);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.x0, 20);
        Search_clearText(doc);
        Sem_fini(&r.done);
        Edr_Node_release(doc, block);
    });
}

TEST_F(SearchOpsTest, StartCompletesWithAWriterQueued)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *block = pagesOf(doc, root, {u"alpha", u"beta"});
        Results r{};
        ASSERT_EQ(Sem_init(ctx(), &r.done, 0, 100), 0);
        ASSERT_EQ(setText(doc, u"beta"), 0);
        // A step is queued; a writer asks for the document; a second start
        // must finish the first step without holding its read locks, or
        // the step (a reader behind the writer) and the writer (behind the
        // start's read locks) and the start would wait for each other.
        EXPECT_EQ(Search_start(doc, 0, &r, collect), 0);
        bool wrote = false;
        Task *writer = spawn("writer", 2, [&] {
            Edr_Doc_writeLockWait(doc);
            wrote = true;
            Edr_Doc_writeUnlock(doc);
        });
        EXPECT_EQ(Search_start(doc, 0, &r, collect), 0);
        Sem_wait(&r.done);
        EXPECT_EQ(Task_join(writer), 0);
        EXPECT_TRUE(wrote);
        EXPECT_EQ(r.outcomes.back().code, 1);
        Search_clearText(doc);
        Sem_fini(&r.done);
        Edr_Node_release(doc, block);
    });
}

TEST_F(SearchOpsTest, AStepReadsTheTextWithTheStyleSheetsHeld)
{
    withDoc([&](Edr_Doc *doc, Edr_Node *root) {
        Edr_Node *block = pagesOf(doc, root, {u"alpha", u"beta"});
        Request *sheet = nullptr;
        ASSERT_EQ(Request_new(ctx(), 1, &sheet), 0);
        ASSERT_EQ(Edr_Doc_addRequest(doc, sheet), 0);
        Results r{};
        r.sheet = sheet;
        ASSERT_EQ(Sem_init(ctx(), &r.done, 0, 100), 0);
        ASSERT_EQ(setText(doc, u"beta"), 0);
        // The step runs, and reports, with the document's style sheets
        // locked (no style pass changes them under it), and lets them go.
        SearchOutcome o = stepAndWait(doc, 0, &r);
        EXPECT_EQ(o.code, 1);
        ASSERT_EQ(r.sheetHeld.size(), 1u);
        EXPECT_TRUE(r.sheetHeld[0]);
        Search_clearText(doc);
        EXPECT_EQ(sheet->lock.owner, nullptr);
        Sem_fini(&r.done);
        Request_release(sheet);
        Edr_Node_release(doc, block);
    });
}

TEST_F(SearchOpsTest, EndingTheSearchTakesTheMatchsHighlightAway)
{
    // Both ways of ending a search leave no highlight of its last match
    // behind: stopping keeps the text, clearing forgets it too.
    struct Case {
        const char *name;
        void (*end)(Edr_Doc *);
        int32_t activeAfterRestart;
    } cases[] = {{"stop", Search_stop, 1}, {"clear", Search_clearText, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withDoc([&](Edr_Doc *doc, Edr_Node *root) {
            Edr_Node *block = pagesOf(doc, root, {u"a cat", u"no"});
            // The first page's view, which the match's highlight goes on.
            auto *entry = static_cast<Edr_PageEntry *>(Edr_Page_listHead(doc));
            ASSERT_NE(entry, nullptr);
            PageView *view = entry->views;
            ASSERT_NE(view, nullptr);
            Results r{};
            ASSERT_EQ(Sem_init(ctx(), &r.done, 0, 100), 0);
            ASSERT_EQ(setText(doc, u"cat"), 0);
            SearchOutcome o = stepAndWait(doc, 0, &r);
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(o.page, 0);
            EXPECT_NE(view->highlights, nullptr) << "the match is shown";
            c.end(doc);
            EXPECT_EQ(view->highlights, nullptr);
            EXPECT_EQ(Search_isActive(doc), 0);
            EXPECT_EQ(Search_restartLocked(doc, 0, 0, 0), 0);
            EXPECT_EQ(Search_isActive(doc), c.activeAfterRestart);
            Search_clearText(doc);
            Sem_fini(&r.done);
            Edr_Node_release(doc, block);
        });
    }
}

TEST_F(SearchOpsTest, InterfaceIsInstalledOnce)
{
    run([&] {
        EXPECT_EQ(Search_createInterface(nullptr), 0);
        Search_destroyInterface(ctx());
        ASSERT_EQ(Search_createInterface(ctx()), 0);
        SearchOps *ops = Search_interface(ctx());
        ASSERT_NE(ops, nullptr);
        EXPECT_EQ(Search_createInterface(ctx()), 0);
        EXPECT_EQ(Search_interface(ctx()), ops);
        EXPECT_EQ(ops->start, Search_start);
        EXPECT_EQ(ops->setStartPage, Search_setStartPage);
        int32_t *pair = Search_newPair();
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair[0] | pair[1], 0);
        Search_freePair(pair);
        Search_destroyInterface(ctx());
        EXPECT_EQ(Search_interface(ctx()), nullptr);
    });
}

} // namespace
