// The engine's text search operations and the search worker.
#include "viewer/search/searchops.h"
#include "viewer/display/viewerstate.h"

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/style/style.h"

namespace {

// What a step's job needs: the document and the requester's callback.
struct SearchJob {
    Edr_Doc *doc;
    int32_t direction;
    void *context;
    SearchCallback callback;
};

void lock(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
}

void unlock(Edr_Doc *doc)
{
    Edr_Page_readUnlockList(doc);
    Edr_Doc_readUnlock(doc);
}

// Cancels the document's running step and waits for it. The job takes the
// document's read locks too, so the wait happens with none of them held:
// a writer queued between the two readers would otherwise block the job,
// and the job this wait.
void finishJob(Edr_Doc *doc)
{
    lock(doc);
    WorkerJob **slot = Search_jobSlot(doc);
    WorkerJob *job = slot ? *slot : nullptr;
    if (slot)
        *slot = nullptr;
    unlock(doc);
    if (job) {
        Worker_cancel(job);
        Worker_waitAndFree(job);
    }
}

// The locks of the operations that read the document's text with its
// styles (setting the text, restarting, asking whether a search is set,
// moving the start page) and of the search step: the document's read lock,
// the style sheets of its sections (their changed flags kept), then the
// page list's read lock. Without a style context the sheets are not held.
bool lockSectionsAndList(Edr_Doc *doc)
{
    const bool sections = Edr_Sect_lockAll(doc, nullptr) == Res_ok;
    Edr_Page_readLockList(doc);
    return sections;
}

bool lockWithSections(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    return lockSectionsAndList(doc);
}

void unlockWithSections(Edr_Doc *doc, bool sections)
{
    Edr_Page_readUnlockList(doc);
    if (sections)
        Edr_Sect_unlockAll(doc);
    Edr_Doc_readUnlock(doc);
}

void freeJobRecord(void *argument)
{
    Mem_free(argument);
}

} // namespace

// "doSearchWorker": one step under the document's locks.
void Search_worker(void *argument)
{
    SearchJob *job = static_cast<SearchJob *>(argument);
    Edr_Doc_readLock(job->doc);
    // A document being released waits for a step that holds its read lock,
    // but a step that starts after the release has passed that wait would
    // walk the pages and the tree while they are freed: it ends at once,
    // unreported, like a step cancelled before it ran. The release waits for
    // it before the locks go.
    if (job->doc->closing) {
        Edr_Doc_readUnlock(job->doc);
        return;
    }
    const bool sections = lockSectionsAndList(job->doc);
    switch (job->direction) {
    case SearchDir_forward: (void)Search_forward(job->doc, job->callback, job->context); break;
    case SearchDir_backward: (void)Search_backward(job->doc, job->callback, job->context); break;
    default: (void)Search_repeat(job->doc, job->callback, job->context); break;
    }
    unlockWithSections(job->doc, sections);
}

void Search_relayoutStarted(Edr_Doc *doc)
{
    if (!doc)
        return;
    finishJob(doc);
    Search_layoutChanged(doc);
}

int Search_relayoutReady(Edr_Doc *doc)
{
    if (!doc)
        return Res_ok;
    lock(doc);
    const bool pending = Search_followPending(doc);
    unlock(doc);
    if (!pending)
        return Res_ok;
    finishJob(doc);
    return Search_followLayout(doc);
}

int Search_setText(Edr_Doc *doc, const char16_t *text, uint32_t length, int32_t startPage,
                   uint32_t options, int32_t x, int32_t y, int32_t sizeForSmallest,
                   int32_t sizeForLargest)
{
    if (!doc || !text || !length)
        return Res_ok;
    finishJob(doc);
    const bool sections = lockWithSections(doc);
    int err =
        Search_begin(doc, text, length, startPage, options, x, y, sizeForSmallest, sizeForLargest);
    unlockWithSections(doc, sections);
    return err;
}

void Search_clearText(Edr_Doc *doc)
{
    if (!doc)
        return;
    finishJob(doc);
    lock(doc);
    // The last match's highlight goes with the search: with the search
    // forgotten nothing else would take it away.
    Search_end(doc);
    Search_free(Search_slot(doc, 0));
    unlock(doc);
}

int Search_start(Edr_Doc *doc, int32_t direction, void *context, SearchCallback callback)
{
    if (!doc)
        return Res_ok;
    lock(doc);
    WorkerJob **slot = Search_jobSlot(doc);
    if (slot && *slot) {
        // Finish the earlier step with the locks released (see finishJob),
        // then look again: the search may have changed meanwhile.
        unlock(doc);
        finishJob(doc);
        lock(doc);
        slot = Search_jobSlot(doc);
    }
    int err = Res_ok;
    if (slot) {
        SearchJob *job = static_cast<SearchJob *>(Mem_calloc(1, sizeof(SearchJob)));
        if (!job) {
            err = Res_noMemory;
        } else {
            *job = SearchJob{doc, direction, context, callback};
            err = Worker_submit(Edr_Doc_getApp(doc), slot, 1, Search_worker, job, freeJobRecord,
                                4096, "doSearchWorker");
            if (err)
                Mem_free(job);
        }
    }
    unlock(doc);
    return err;
}

void Search_stop(Edr_Doc *doc)
{
    if (!doc)
        return;
    finishJob(doc);
    lock(doc);
    Search_end(doc);
    unlock(doc);
}

int Search_restartLocked(Edr_Doc *doc, int32_t startPage, int32_t x, int32_t y)
{
    if (!doc)
        return Res_ok;
    finishJob(doc);
    const bool sections = lockWithSections(doc);
    int err = Search_restart(doc, startPage, x, y);
    unlockWithSections(doc, sections);
    return err;
}

int32_t Search_isActive(Edr_Doc *doc)
{
    if (!doc)
        return 0;
    const bool sections = lockWithSections(doc);
    SearchSlot *slot = Search_slot(doc, 0);
    int32_t busy = slot ? slot->busy : 0;
    unlockWithSections(doc, sections);
    return busy;
}

int Search_setStartPage(Edr_Doc *doc, int32_t page)
{
    if (!doc)
        return Res_ok;
    const bool sections = lockWithSections(doc);
    uint32_t count = 0;
    int err = Edr_Page_count(doc, &count);
    if (!err && page >= 0 && uint32_t(page) < count)
        err = Search_limitToPage(doc, page);
    unlockWithSections(doc, sections);
    return err;
}

int Search_createInterface(EngineContext *context)
{
    if (!context || Search_interface(context))
        return Res_ok;
    ViewerState *state = Viewer_makeState(context);
    if (!state)
        return Res_noMemory;
    SearchOps *ops = static_cast<SearchOps *>(Mem_calloc(1, sizeof(SearchOps)));
    if (!ops) {
        Viewer_dropEmptyState(context);
        return Res_noMemory;
    }
    *ops = SearchOps{Search_setText,       Search_clearText, Search_start,       Search_stop,
                     Search_restartLocked, Search_isActive,  Search_setStartPage};
    state->searchOps = ops;
    return Res_ok;
}

void Search_destroyInterface(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    if (!state)
        return;
    Mem_free(state->searchOps);
    state->searchOps = nullptr;
    Viewer_dropEmptyState(context);
}

int32_t *Search_newPair(void)
{
    return static_cast<int32_t *>(Mem_calloc(2, sizeof(int32_t)));
}

void Search_freePair(int32_t *pair)
{
    Mem_free(pair);
}

SearchOps *Search_interface(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    return state ? state->searchOps : nullptr;
}
