// The viewer's page set.
#include "viewer/pageview/pageset.h"

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/loadprogress.h"

namespace {

// These are the progress categories of every tracker: documents (2) and the objects a document
// depends on (3); PageSet_onEvent advances only the objects count.
constexpr uint32_t categoryDocuments = 2;
constexpr uint32_t categoryObjects = 3;

// Linear search; callers hold the set's lock, which findKey does not take. Key 0 matches only the
// viewer's own entry once PageSet_setDocument has made it.
FvPageSetEntry *findKey(FvPageSet *set, uint32_t key)
{
    for (FvPageSetEntry *e = set->head; e; e = e->next)
        if (e->key == key)
            return e;
    return nullptr;
}

// Both categories start at total 1, done 0, so one counted object event in PageSet_onEvent
// completes the objects count.
void startCounters(LoadProgress *tracker)
{
    // Progress counts only feed the progress notice; the load goes on either way.
    (void)LoadProgress_setTotal(tracker, categoryDocuments, 1);
    (void)LoadProgress_setDone(tracker, categoryDocuments, 0);
    (void)LoadProgress_setTotal(tracker, categoryObjects, 1);
    (void)LoadProgress_setDone(tracker, categoryObjects, 0);
}

// The document takes the tracker (its reference released with it).
void giveTracker(Edr_Doc *document, LoadProgress *tracker)
{
    // Handing over the tracker the document already has does nothing, so repeated calls add no
    // references. Otherwise the new reference is taken before the old tracker is released.
    LoadProgress *old = Edr_Doc_getLoadStats(document);
    if (old == tracker)
        return;
    LoadProgress_addRef(tracker);
    Edr_Doc_setLoadStats(document, tracker);
    LoadProgress_release(old);
}

// Drops the entry's tracker and document references, then frees the entry; the caller must already
// have unlinked it.
void freeEntry(FvPageSetEntry *e)
{
    LoadProgress_release(e->tracker);
    Edr_Doc_release(e->document);
    Mem_free(e);
}

} // namespace

int PageSet_create(EngineContext *context, FvPageSet **set)
{
    *set = nullptr;
    FvPageSet *s = static_cast<FvPageSet *>(Mem_calloc(1, sizeof(FvPageSet)));
    if (!s)
        return Res_noMemory;
    s->context = context;
    // maxKey starts at the largest key; PageSet_add also reads a maxKey of 0 as that value.
    s->maxKey = 0xffffffffu;
    // Lock_init cannot fail.
    (void)Lock_init(context, &s->lock);
    *set = s;
    return Res_ok;
}

void PageSet_free(FvPageSet *set)
{
    if (!set)
        return;
    while (FvPageSetEntry *e = set->head) {
        set->head = e->next;
        freeEntry(e);
    }
    Lock_fini(&set->lock);
    Mem_free(set);
}

int PageSet_add(FvPageSet *set, FvPage *page, uint32_t *key)
{
    *key = 0;
    FvPageSetEntry *e = static_cast<FvPageSetEntry *>(Mem_calloc(1, sizeof(FvPageSetEntry)));
    if (!e)
        return Res_noMemory;
    Lock_acquire(&set->lock);
    // At most every non-zero key once, ending at the last key handed out.
    uint32_t candidate = set->lastKey;
    // Each key from 1 to maxKey is tried at most once. With maxKey 3, lastKey 2 and keys 1-3 all
    // in use, the tries are 3, 1, 2 and then the add fails; with lastKey 5 the first candidate is
    // 6.
    uint32_t maxKey = set->maxKey ? set->maxKey : 0xffffffffu;
    bool found = false;
    for (uint32_t tries = 0; tries < maxKey && !found; tries++) {
        candidate = candidate >= maxKey ? 1 : candidate + 1;
        found = !findKey(set, candidate);
    }
    // The new entry is freed before returning, so a failed add leaves the set unchanged and *key
    // at 0.
    if (!found) {
        Lock_release(&set->lock);
        Mem_free(e);
        return Res_pageSetKeysExhausted;
    }
    e->key = candidate;
    e->page = page;
    // New entries are appended at the tail, so added entries stay in the order they were added.
    FvPageSetEntry **tail = &set->head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    set->lastKey = candidate;
    Lock_release(&set->lock);
    *key = candidate;
    return Res_ok;
}

void PageSet_remove(FvPageSet *set, uint32_t key)
{
    if (!set)
        return;
    Lock_acquire(&set->lock);
    FvPageSetEntry *gone = nullptr;
    for (FvPageSetEntry **link = &set->head; *link; link = &(*link)->next) {
        if ((*link)->key == key) {
            gone = *link;
            *link = gone->next;
            break;
        }
    }
    // The entry is unlinked under the lock but freed after the lock is released, so its document
    // and tracker references are dropped outside the set's lock.
    Lock_release(&set->lock);
    if (gone)
        freeEntry(gone);
}

int PageSet_setDocument(FvPageSet *set, uint32_t key, Edr_Doc *document)
{
    Lock_acquire(&set->lock);
    FvPageSetEntry *e = findKey(set, key);
    // The key 0 entry is made only when a non-null document arrives; clearing a missing key 0
    // entry returns Res_pageSetNoEntry.
    if (!e && key == 0 && document) {
        // The viewer's own page (key 0, never handed out by PageSet_add)
        // gets its entry with its first document, so that its loads are
        // tracked and announce their first page like the others.
        e = static_cast<FvPageSetEntry *>(Mem_calloc(1, sizeof(FvPageSetEntry)));
        if (!e) {
            Lock_release(&set->lock);
            return Res_noMemory;
        }
        // This entry is pushed at the head rather than the tail; its key stays 0 from the
        // zero-filled allocation.
        e->next = set->head;
        set->head = e;
    }
    int r = Res_ok;
    if (!e) {
        r = Res_pageSetNoEntry;
    } else if (document && !e->tracker &&
               LoadProgress_create(set->context, &e->tracker) != Res_ok) {
        // A tracker is made only when a document first arrives; if that fails, the entry keeps its
        // old document and the new one gains no reference.
        r = Res_noMemory;
    } else {
        if (document) {
            // The new reference is taken before the old document is released, so storing the same
            // document again cannot drop its last reference in between.
            Edr_Doc_addRef(document);
            LoadProgress_reset(e->tracker);
            giveTracker(document, e->tracker);
            startCounters(e->tracker);
        }
        // A null document only releases the old one and clears the field; the tracker is kept for
        // a later document.
        Edr_Doc_release(e->document);
        e->document = document;
    }
    Lock_release(&set->lock);
    return r;
}

int PageSet_restartTracking(FvPageSet *set, uint32_t key, Edr_Doc *document)
{
    Lock_acquire(&set->lock);
    FvPageSetEntry *e = findKey(set, key);
    int r = Res_ok;
    if (!e)
        r = Res_pageSetNoEntry;
    else if (!e->tracker)
        r = Res_pageSetNoTracker;
    // Unlike PageSet_setDocument, this never makes a tracker; with a null document the counters
    // restart without the tracker being handed on.
    if (r == Res_ok) {
        if (document)
            giveTracker(document, e->tracker);
        startCounters(e->tracker);
    }
    Lock_release(&set->lock);
    return r;
}

void PageSet_finishTracking(FvPageSet *set, uint32_t key)
{
    Lock_acquire(&set->lock);
    FvPageSetEntry *e = findKey(set, key);
    // Missing entries and entries without a tracker are ignored.
    if (e && e->tracker) {
        // Progress counts only feed the progress notice; the load goes on either way.
        (void)LoadProgress_setDone(e->tracker, categoryDocuments, 1);
        (void)LoadProgress_setDone(e->tracker, categoryObjects, 1);
    }
    Lock_release(&set->lock);
}

LoadProgress *PageSet_tracker(FvPageSet *set, uint32_t key)
{
    if (!set)
        return nullptr;
    Lock_acquire(&set->lock);
    FvPageSetEntry *e = findKey(set, key);
    // No reference is added for the caller.
    LoadProgress *tracker = e ? e->tracker : nullptr;
    Lock_release(&set->lock);
    return tracker;
}

FvPage *PageSet_page(FvPageSet *set, uint32_t key)
{
    if (!set)
        return nullptr;
    Lock_acquire(&set->lock);
    FvPageSetEntry *e = findKey(set, key);
    FvPage *page = e ? e->page : nullptr;
    Lock_release(&set->lock);
    return page;
}

FvPage *PageSet_pageOfDocument(FvPageSet *set, const Edr_Doc *document)
{
    if (!set || !document)
        return nullptr;
    Lock_acquire(&set->lock);
    FvPage *page = nullptr;
    // The first entry holding document wins, in list order.
    for (FvPageSetEntry *e = set->head; e && !page; e = e->next)
        if (e->document == document)
            page = e->page;
    Lock_release(&set->lock);
    return page;
}

void PageSet_onEvent(FvPageSet *set, const EventProcMsg *msg)
{
    // Only code messages (kind 1) that have a payload are handled; the payload is read as an
    // EventProcCodeMsg.
    if (!set || !msg || msg->kind != 1 || !msg->payload)
        return;
    const EventProcCodeMsg *m = static_cast<const EventProcCodeMsg *>(msg->payload);
    if (m->code != DocMsg_codeSettled && m->code != DocMsg_codeSettledRedraw)
        return;
    Lock_acquire(&set->lock);
    LoadProgress *tracker = nullptr;
    // Entries without a document are skipped, so a message with a null document matches none; the
    // first matching entry's tracker is used.
    for (FvPageSetEntry *e = set->head; e && !tracker; e = e->next)
        if (e->document && e->document == m->document)
            tracker = e->tracker;
    bool complete = false;
    if (tracker) {
        // Only the event that brings the count to its total announces the
        // first page; later ones find it there already.
        int32_t before = 0, done = 0, total = 0;
        LoadProgress_get(tracker, categoryObjects, &before, &total);
        // Progress counts only feed the progress notice; the load goes on either way.
        (void)LoadProgress_addDone(tracker, categoryObjects, 1);
        LoadProgress_get(tracker, categoryObjects, &done, &total);
        // With total 1 and done 0, the first settled event reads before 0 and done 1, so it
        // completes. A second event reads before 1 and done 2, so it sends no second notice. A
        // negative total never completes.
        complete = total >= 0 && before < total && done >= total;
    }
    // The notice is posted while the set's lock is still held, and only when the context has an
    // event processor.
    if (complete && set->context->eventProc) {
        EventProcCodeMsg first{PageSet_codeFirstPage, m->document, nullptr, 0};
        // A notice that cannot be posted is lost; what it reports is done either way.
        (void)EventProc_postCode(set->context->eventProc, &first);
    }
    Lock_release(&set->lock);
}
