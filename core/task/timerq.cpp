// The timer queue, "timerThread", the guarded engine clock and its hook.
//
// Timers are kept in insertion order. A pass of the timer thread collects
// the due entries into a chain sorted by due time, then runs them one by
// one without the timer lock, marking each running (1) so that a cancel
// knows to wait for the run to end. A repeating timer is next due one
// period after its old due time, so a late timer catches up instead of
// drifting. Finished entries stay listed until the next pass frees them,
// because a canceller may still be waiting on their completion semaphore.
//
// The timer-thread record carries the next due time that the clock hook
// compares with every clock reading; it is recomputed after every change
// that can move it, and after every pass.
//
// The list is indexed so that neither adding, cancelling by id nor the
// next due time walks it: thousands of documents each keep a timer of
// their own. An entry's id finds it through a table of buckets, and the
// entries that count for the next due time are kept in a heap by due time
// whose top is that time; every change of an entry's state, suspension or
// due time puts it in or out of the heap or moves it there.
#include "core/task/timerq.h"

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/host/hostservices.h"

namespace {

// Readings less than this far below the last value returned are small steps
// back and are ignored.
constexpr int64_t clockBackStepMs = 6000;

int64_t clockDiff(int64_t later, int64_t earlier)
{
    return int64_t(uint64_t(later) - uint64_t(earlier));
}

int64_t clockAdd(int64_t time, int64_t ms)
{
    return int64_t(uint64_t(time) + uint64_t(ms));
}

EngineInstance *instanceOf(EngineContext *context)
{
    return context ? context->instance : Host_getThreadContext();
}

int64_t nowOf(EngineContext *context)
{
    return AlienTimer_getTimeMs(instanceOf(context));
}

// A repeating timer runs at most once per millisecond: its period is
// stored as at least 1.
int32_t storedPeriod(int32_t period, int repeat)
{
    return (repeat && period < 1) ? 1 : period;
}

bool isLive(const TimerEntry *e)
{
    return e->state != TimerQ_finished;
}

// Whether the entry counts for the next due time: not suspended, and idle
// or running (neither cancelled nor finished).
bool counts(const TimerEntry *e)
{
    return !e->suspended && (e->state == TimerQ_idle || e->state == TimerQ_running);
}

bool dueBefore(const TimerEntry *a, const TimerEntry *b)
{
    return clockDiff(a->due, b->due) < 0;
}

void heapPlace(TimerList *list, uint32_t at, TimerEntry *e)
{
    list->heap[at] = e;
    e->heapAt = int32_t(at);
}

void siftUp(TimerList *list, uint32_t at)
{
    TimerEntry *e = list->heap[at];
    while (at > 0) {
        uint32_t parent = (at - 1) / 2;
        if (!dueBefore(e, list->heap[parent]))
            break;
        heapPlace(list, at, list->heap[parent]);
        at = parent;
    }
    heapPlace(list, at, e);
}

void siftDown(TimerList *list, uint32_t at)
{
    TimerEntry *e = list->heap[at];
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= list->heapCount)
            break;
        if (child + 1 < list->heapCount && dueBefore(list->heap[child + 1], list->heap[child]))
            child++;
        if (!dueBefore(list->heap[child], e))
            break;
        heapPlace(list, at, list->heap[child]);
        at = child;
    }
    heapPlace(list, at, e);
}

// Puts the entry into the heap or takes it out as it now counts or not,
// and restores the heap's order after its due time changed; lock held. The
// heap has room for every listed entry.
void recount(TimerList *list, TimerEntry *e)
{
    if (counts(e)) {
        if (e->heapAt < 0) {
            uint32_t at = list->heapCount++;
            heapPlace(list, at, e);
            siftUp(list, at);
        } else {
            siftUp(list, uint32_t(e->heapAt));
            siftDown(list, uint32_t(e->heapAt));
        }
    } else if (e->heapAt >= 0) {
        uint32_t at = uint32_t(e->heapAt);
        e->heapAt = -1;
        TimerEntry *last = list->heap[--list->heapCount];
        if (at < list->heapCount) {
            heapPlace(list, at, last);
            siftUp(list, at);
            siftDown(list, uint32_t(last->heapAt));
        }
    }
}

TimerEntry **idBucket(TimerList *list, uint32_t id)
{
    return &list->idBuckets[id & (list->idBucketCount - 1)];
}

// Appends the entry to its id bucket, which keeps the order of the list.
void indexId(TimerList *list, TimerEntry *e)
{
    TimerEntry **link = idBucket(list, e->id);
    while (*link)
        link = &(*link)->idNext;
    e->idNext = nullptr;
    *link = e;
}

void unindexId(TimerList *list, TimerEntry *e)
{
    for (TimerEntry **link = idBucket(list, e->id); *link; link = &(*link)->idNext) {
        if (*link == e) {
            *link = e->idNext;
            break;
        }
    }
}

TimerEntry **matchBucket(TimerList *list, TimerFn callback, const void *argument)
{
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(callback)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(reinterpret_cast<uintptr_t>(argument)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return &list->matchBuckets[uint32_t(h) & (list->idBucketCount - 1)];
}

// Puts the entry into its bucket by callback and argument at its place in
// list order; lock held.
void indexMatch(TimerList *list, TimerEntry *e)
{
    TimerEntry **link = matchBucket(list, e->callback, e->argument);
    while (*link && (*link)->order < e->order)
        link = &(*link)->matchNext;
    e->matchNext = *link;
    *link = e;
}

void unindexMatch(TimerList *list, TimerEntry *e)
{
    for (TimerEntry **link = matchBucket(list, e->callback, e->argument); *link;
         link = &(*link)->matchNext) {
        if (*link == e) {
            *link = e->matchNext;
            break;
        }
    }
}

// Marks the entry finished and files it for the next pass to free; lock
// held.
void finish(TimerList *list, TimerEntry *e)
{
    e->state = TimerQ_finished;
    e->finishedNext = list->finished;
    list->finished = e;
}

// Makes room for one more listed entry in the heap and, when it can, in
// the id table (a table short of memory keeps longer buckets). False when
// memory ran out for what is needed; lock held.
bool reserve(TimerList *list)
{
    uint32_t want = list->listed + 1;
    if (want > list->heapRoom) {
        uint32_t room = list->heapRoom ? list->heapRoom * 2 : 16;
        TimerEntry **heap = static_cast<TimerEntry **>(Mem_malloc(room * sizeof(TimerEntry *)));
        if (!heap)
            return false;
        for (uint32_t i = 0; i < list->heapCount; i++)
            heap[i] = list->heap[i];
        Mem_free(list->heap);
        list->heap = heap;
        list->heapRoom = room;
    }
    if (want > list->idBucketCount) {
        uint32_t count = list->idBucketCount ? list->idBucketCount * 2 : 16;
        TimerEntry **b = static_cast<TimerEntry **>(Mem_calloc(count, sizeof(TimerEntry *)));
        TimerEntry **m =
            b ? static_cast<TimerEntry **>(Mem_calloc(count, sizeof(TimerEntry *))) : nullptr;
        if (!m) {
            Mem_free(b);
            return list->idBuckets != nullptr;
        }
        Mem_free(list->idBuckets);
        Mem_free(list->matchBuckets);
        list->idBuckets = b;
        list->matchBuckets = m;
        list->idBucketCount = count;
        // Newest first onto the bucket heads: each bucket in list order.
        for (TimerEntry *e = list->tail; e; e = e->prev) {
            TimerEntry **head = idBucket(list, e->id);
            e->idNext = *head;
            *head = e;
            head = matchBucket(list, e->callback, e->argument);
            e->matchNext = *head;
            *head = e;
        }
    }
    return true;
}

// Takes a finished entry off the list and its indexes and frees it; lock
// held.
void freeEntry(TimerList *list, TimerEntry *e)
{
    (e->prev ? e->prev->next : list->head) = e->next;
    (e->next ? e->next->prev : list->tail) = e->prev;
    unindexId(list, e);
    unindexMatch(list, e);
    list->listed--;
    Sem_fini(&e->done);
    Mem_free(e);
    if (list->listed == 0) {
        // An empty list holds no tables: they come back with the next add.
        Mem_free(list->idBuckets);
        list->idBuckets = nullptr;
        Mem_free(list->matchBuckets);
        list->matchBuckets = nullptr;
        list->idBucketCount = 0;
        Mem_free(list->heap);
        list->heap = nullptr;
        list->heapRoom = 0;
    }
}

// Next due time over unfinished, unsuspended entries: the top of the heap;
// lock held.
void TimerQ_updateNextDue(TimerList *list, int64_t now)
{
    int have = list->heapCount > 0;
    int64_t least = have ? clockDiff(list->heap[0]->due, now) : 0;
    TimerQ_setWake(list, have, have ? clockAdd(now, least) : 0);
}

int TimerQ_insert(EngineContext *context, EventProc *processor, int64_t dueOrDelay, int absolute,
                  int32_t period, int repeat, int recordStyle, TimerFn callback, void *argument,
                  uint32_t *id)
{
    if (id)
        *id = 0;
    if (!processor || !callback)
        return Res_missingArgument;
    if (!context)
        context = processor->context;
    TimerEntry *e = static_cast<TimerEntry *>(Mem_calloc(1, sizeof(TimerEntry)));
    if (!e)
        return Res_noMemory;
    Sem_init(context, &e->done, 0, 1);
    int64_t now = nowOf(context);
    e->callback = callback;
    e->argument = argument;
    e->due = absolute ? dueOrDelay : clockAdd(now, dueOrDelay);
    // A repeating timer of period 0 would be due again at once, for ever:
    // it runs at most once per millisecond instead.
    e->period = storedPeriod(period, repeat);
    e->repeat = repeat ? 1 : 0;
    e->recordStyle = recordStyle;

    e->heapAt = -1;

    TimerList *list = &processor->timers;
    Lock_acquire(&list->lock);
    if (!reserve(list)) {
        Lock_release(&list->lock);
        Sem_fini(&e->done);
        Mem_free(e);
        return Res_noMemory;
    }
    e->id = ++list->idCounter;
    if (e->id == 0) // 0 means "no timer" to callers: skip it when the counter wraps
        e->id = ++list->idCounter;
    e->order = ++list->orderCounter;
    e->prev = list->tail;
    (list->tail ? list->tail->next : list->head) = e;
    list->tail = e;
    list->listed++;
    indexId(list, e);
    indexMatch(list, e);
    recount(list, e);
    if (!list->running)
        TimerQ_updateNextDue(list, now);
    if (id)
        *id = e->id;
    Lock_release(&list->lock);
    return Res_ok;
}

TimerEntry *findById(TimerList *list, uint32_t id)
{
    if (!list->idBuckets)
        return nullptr;
    for (TimerEntry *e = *idBucket(list, id); e; e = e->idNext)
        if (e->id == id && isLive(e))
            return e;
    return nullptr;
}

// Matched by the period it was given: a repeating timer added with period 0
// is found by 0 as well as by the 1 it is kept as.
TimerEntry *findMatching(TimerList *list, TimerFn callback, void *argument, int32_t period,
                         int repeat)
{
    if (!list->matchBuckets)
        return nullptr;
    int32_t want = storedPeriod(period, repeat);
    for (TimerEntry *e = *matchBucket(list, callback, argument); e; e = e->matchNext)
        if (isLive(e) && e->callback == callback && e->argument == argument && e->period == want &&
            (e->repeat != 0) == (repeat != 0))
            return e;
    return nullptr;
}

// Cancels an entry; called with the lock held, returns without it. A
// running entry's canceller waits for the run to end, unless it is the
// task running the pass: a callback cancelling its own timer (or another of
// the same pass, which cannot be running) must not wait for itself.
void TimerQ_cancelEntry(TimerList *list, TimerEntry *e)
{
    if (e->state == TimerQ_idle) {
        finish(list, e);
        recount(list, e);
        Lock_release(&list->lock);
        return;
    }
    if (e->state == TimerQ_running)
        e->state = TimerQ_cancelRequested;
    recount(list, e);
    Task *self = list->lock.scheduler ? list->lock.scheduler->current : nullptr;
    if (list->runner && list->runner == self) {
        Lock_release(&list->lock);
        return;
    }
    e->waiters++;
    Lock_release(&list->lock);
    Sem_wait(&e->done);
    Sem_signal(&e->done); // for the next waiter
    Lock_acquire(&list->lock);
    e->waiters--;
    Lock_release(&list->lock);
}

int setSuspendedFound(EventProc *processor, TimerEntry *(*find)(TimerList *, const void *),
                      const void *key, int suspended)
{
    if (!processor)
        return Res_notFound;
    TimerList *list = &processor->timers;
    Lock_acquire(&list->lock);
    TimerEntry *e = find(list, key);
    if (!e) {
        Lock_release(&list->lock);
        return Res_notFound;
    }
    e->suspended = suspended;
    recount(list, e);
    // A resumed timer may now be the earliest (or already late), and a
    // paused one no longer counts: the wake time follows at once.
    if (!list->running)
        TimerQ_updateNextDue(list, nowOf(processor->context));
    Lock_release(&list->lock);
    return Res_ok;
}

struct MatchKey {
    TimerFn callback;
    void *argument;
    int32_t period;
    int repeat;
};

TimerEntry *findByIdKey(TimerList *list, const void *key)
{
    return findById(list, *static_cast<const uint32_t *>(key));
}

TimerEntry *findByMatchKey(TimerList *list, const void *key)
{
    const MatchKey *k = static_cast<const MatchKey *>(key);
    return findMatching(list, k->callback, k->argument, k->period, k->repeat);
}

// Chains the idle entries of the heap's subtree at `at` that are due by
// now onto *chain. A subtree whose top is not due holds nothing due.
void collectDue(TimerList *list, uint32_t at, int64_t now, TimerEntry **chain)
{
    if (at >= list->heapCount)
        return;
    TimerEntry *e = list->heap[at];
    if (clockDiff(e->due, now) >= 1)
        return;
    if (e->state == TimerQ_idle && !e->suspended) {
        e->dueLink = *chain;
        *chain = e;
    }
    collectDue(list, 2 * at + 1, now, chain);
    collectDue(list, 2 * at + 2, now, chain);
}

// Whether a runs before b in a pass: earlier due, or due at the same time
// and added later.
bool runsBefore(const TimerEntry *a, const TimerEntry *b)
{
    int64_t d = clockDiff(a->due, b->due);
    return d < 0 || (d == 0 && a->order > b->order);
}

// Sorts a due chain by runsBefore (a merge sort of the linked chain).
TimerEntry *sortDue(TimerEntry *chain)
{
    if (!chain || !chain->dueLink)
        return chain;
    TimerEntry *slow = chain;
    for (TimerEntry *fast = chain->dueLink; fast && fast->dueLink; fast = fast->dueLink->dueLink)
        slow = slow->dueLink;
    TimerEntry *second = slow->dueLink;
    slow->dueLink = nullptr;
    TimerEntry *a = sortDue(chain);
    TimerEntry *b = sortDue(second);
    TimerEntry *head = nullptr;
    TimerEntry **tail = &head;
    while (a && b) {
        TimerEntry **from = runsBefore(b, a) ? &b : &a;
        *tail = *from;
        tail = &(*from)->dueLink;
        *from = (*from)->dueLink;
    }
    *tail = a ? a : b;
    return head;
}

void timerThreadMain(void *argument)
{
    TimerThread *t = static_cast<TimerThread *>(argument);
    for (;;) {
        if (Sem_waitStoppable(&t->wake) != Res_ok)
            return;
        TimerQ_runDue(t->context, &t->processor->timers, t->context->instance->clockSeen);
    }
}

} // namespace

// -------------------------------------------------------------- the list

int TimerQ_initList(EngineContext *context, TimerList *list)
{
    if (!list)
        return Res_nullInput;
    list->head = nullptr;
    list->running = 0;
    list->thread = nullptr;
    list->idCounter = 0;
    list->runner = nullptr;
    list->tail = nullptr;
    list->listed = 0;
    list->idBuckets = nullptr;
    list->idBucketCount = 0;
    list->heap = nullptr;
    list->heapCount = 0;
    list->heapRoom = 0;
    list->matchBuckets = nullptr;
    list->orderCounter = 0;
    list->finished = nullptr;
    return Lock_init(context, &list->lock);
}

void TimerQ_finiList(TimerList *list)
{
    if (!list)
        return;
    while (TimerEntry *e = list->head) {
        list->head = e->next;
        Sem_fini(&e->done);
        Mem_free(e);
    }
    list->tail = nullptr;
    list->listed = 0;
    Mem_free(list->idBuckets);
    list->idBuckets = nullptr;
    Mem_free(list->matchBuckets);
    list->matchBuckets = nullptr;
    list->idBucketCount = 0;
    list->finished = nullptr;
    Mem_free(list->heap);
    list->heap = nullptr;
    list->heapCount = 0;
    list->heapRoom = 0;
    Lock_fini(&list->lock);
}

int TimerQ_setWake(TimerList *list, int active, int64_t wake)
{
    if (list && list->thread) {
        list->thread->active = active ? 1 : 0;
        list->thread->nextDue = active ? wake : 0;
    }
    return Res_ok;
}

// ---------------------------------------------------------------- timers

int TimerQ_add(EngineContext *context, EventProc *processor, int32_t delay, int repeat,
               TimerFn callback, void *argument, uint32_t *id)
{
    return TimerQ_insert(context, processor, delay, 0, delay, repeat, 1, callback, argument, id);
}

int TimerQ_addPlain(EngineContext *context, EventProc *processor, int32_t delay, int repeat,
                    TimerFn callback, void *argument)
{
    return TimerQ_insert(context, processor, delay, 0, delay, repeat, 0, callback, argument,
                         nullptr);
}

int TimerQ_addAt(EngineContext *context, EventProc *processor, int64_t due, TimerFn callback,
                 void *argument, uint32_t *id)
{
    return TimerQ_insert(context, processor, due, 1, 0, 0, 0, callback, argument, id);
}

int TimerQ_addAtNoId(EngineContext *context, EventProc *processor, int64_t due, TimerFn callback,
                     void *argument)
{
    return TimerQ_insert(context, processor, due, 1, 0, 0, 0, callback, argument, nullptr);
}

int TimerQ_cancel(EventProc *processor, uint32_t *id)
{
    if (!id || *id == 0)
        return Res_ok;
    uint32_t which = *id;
    *id = 0;
    if (!processor)
        return Res_notFound;
    TimerList *list = &processor->timers;
    Lock_acquire(&list->lock);
    TimerEntry *e = findById(list, which);
    if (!e) {
        Lock_release(&list->lock);
        return Res_notFound;
    }
    TimerQ_cancelEntry(list, e);
    return Res_ok;
}

int TimerQ_cancelMatching(EventProc *processor, TimerFn callback, void *argument, int32_t period,
                          int repeat)
{
    if (!processor)
        return Res_notFound;
    TimerList *list = &processor->timers;
    Lock_acquire(&list->lock);
    TimerEntry *e = findMatching(list, callback, argument, period, repeat);
    if (!e) {
        Lock_release(&list->lock);
        return Res_notFound;
    }
    TimerQ_cancelEntry(list, e);
    return Res_ok;
}

int TimerQ_cancelAt(EventProc *processor, int64_t due, TimerFn callback, void *argument)
{
    if (!processor)
        return Res_notFound;
    TimerList *list = &processor->timers;
    Lock_acquire(&list->lock);
    TimerEntry *found = nullptr;
    TimerEntry *first = list->matchBuckets ? *matchBucket(list, callback, argument) : nullptr;
    for (TimerEntry *e = first; e && !found; e = e->matchNext)
        if (isLive(e) && e->due == due && e->period == 0 && !e->repeat && e->callback == callback &&
            e->argument == argument)
            found = e;
    if (!found) {
        Lock_release(&list->lock);
        return Res_notFound;
    }
    TimerQ_cancelEntry(list, found);
    return Res_ok;
}

int TimerQ_setSuspended(EventProc *processor, uint32_t id, int suspended)
{
    return setSuspendedFound(processor, findByIdKey, &id, suspended ? 1 : 0);
}

int TimerQ_pause(EventProc *processor, uint32_t id)
{
    return TimerQ_setSuspended(processor, id, 1);
}

int TimerQ_resume(EventProc *processor, uint32_t id)
{
    return TimerQ_setSuspended(processor, id, 0);
}

int TimerQ_pauseMatching(EventProc *processor, TimerFn callback, void *argument, int32_t period,
                         int repeat)
{
    MatchKey k{callback, argument, period, repeat};
    return setSuspendedFound(processor, findByMatchKey, &k, 1);
}

int TimerQ_resumeMatching(EventProc *processor, TimerFn callback, void *argument, int32_t period,
                          int repeat)
{
    MatchKey k{callback, argument, period, repeat};
    return setSuspendedFound(processor, findByMatchKey, &k, 0);
}

void TimerQ_runDue(EngineContext *context, TimerList *list, int64_t now)
{
    if (!list)
        return;
    Lock_acquire(&list->lock);
    list->running = 1;
    list->runner = list->lock.scheduler ? list->lock.scheduler->current : nullptr;
    // Finished entries go, but for those whose cancellers still wait on
    // them.
    TimerEntry *keep = nullptr;
    for (TimerEntry *e = list->finished, *next; e; e = next) {
        next = e->finishedNext;
        if (e->waiters == 0) {
            freeEntry(list, e);
        } else {
            e->finishedNext = keep;
            keep = e;
        }
    }
    list->finished = keep;
    // The due entries are found in the heap (only the part of it due by
    // now is looked at) and run by due time, those due at the same time
    // the later added first.
    TimerEntry *chain = nullptr;
    collectDue(list, 0, now, &chain);
    chain = sortDue(chain);
    Lock_release(&list->lock);

    while (chain) {
        TimerEntry *e = chain;
        chain = e->dueLink;
        e->dueLink = nullptr;
        Lock_acquire(&list->lock);
        if (e->state != TimerQ_idle) {
            Lock_release(&list->lock);
            continue;
        }
        TimerRun run{e->id, e->argument, e->period, e->repeat};
        e->state = TimerQ_running;
        Lock_release(&list->lock);

        e->callback(context, e->recordStyle ? static_cast<void *>(&run) : e->argument);

        Lock_acquire(&list->lock);
        if (run.argument != e->argument) {
            // Filed again under its new argument.
            unindexMatch(list, e);
            e->argument = run.argument;
            indexMatch(list, e);
        }
        if (run.period != e->period) {
            e->period = storedPeriod(run.period, run.repeat);
            e->due = now; // the new period counts from this run
        }
        e->repeat = run.repeat;
        if (e->repeat && e->state == TimerQ_running) {
            e->state = TimerQ_idle;
            e->due = clockAdd(e->due, e->period);
        } else {
            finish(list, e);
            Sem_signal(&e->done);
        }
        recount(list, e);
        Lock_release(&list->lock);
    }

    Lock_acquire(&list->lock);
    list->running = 0;
    list->runner = nullptr;
    TimerQ_updateNextDue(list, now);
    Lock_release(&list->lock);
}

// ------------------------------------------------------------ the thread

int TimerQ_startThread(EngineContext *context, EventProc *processor)
{
    if (!context || !processor || !context->instance)
        return Res_missingArgument;
    if (processor->timers.thread || context->timerThread)
        return Res_timerThreadRunning;
    TimerThread *t = static_cast<TimerThread *>(Mem_calloc(1, sizeof(TimerThread)));
    if (!t)
        return Res_noMemory;
    Sem_init(context, &t->wake, 0, 1);
    t->context = context;
    t->processor = processor;
    int r = Task_create(context, &t->task, 2, timerThreadMain, t, "timerThread", 4096);
    if (r != Res_ok) {
        Sem_fini(&t->wake);
        Mem_free(t);
        return r;
    }
    processor->timers.thread = t;
    context->timerThread = t;
    EngineInstance *instance = context->instance;
    instance->clockSeen = AlienTimer_readClock(instance);
    // Timers added while no thread ran them get their wake time now, or
    // nothing would ever wake the thread for them. The list is consistent
    // whenever this thread holds the baton; a task takes the lock anyway.
    TimerList *list = &processor->timers;
    int locked = Task_hasCurrent(context);
    if (locked)
        Lock_acquire(&list->lock);
    if (!list->running)
        TimerQ_updateNextDue(list, instance->clockSeen);
    if (locked)
        Lock_release(&list->lock);
    AlienTimer_setHook(context, TimerQ_clockHook);
    return Res_ok;
}

int TimerQ_stopThread(EngineContext *context, EventProc *processor)
{
    if (!processor)
        return Res_missingArgument;
    TimerThread *t = processor->timers.thread;
    if (!t)
        return Res_ok;
    if (!context)
        context = t->context;
    if (context->instance && context->instance->clockHook == TimerQ_clockHook)
        AlienTimer_clearHook(context);
    int r = Task_requestStop(t->task);
    int j = Task_join(t->task);
    if (r == Res_ok)
        r = j;
    processor->timers.thread = nullptr;
    if (context->timerThread == t)
        context->timerThread = nullptr;
    Sem_fini(&t->wake);
    Mem_free(t);
    return r;
}

void TimerQ_wakeThread(EngineContext *context)
{
    TimerThread *t = context ? context->timerThread : nullptr;
    if (!t)
        return;
    int64_t now = AlienTimer_getTimeMs(context->instance); // the hook may wake it already
    context->instance->clockSeen = now;
    if (t->wake.count == 0)
        Sem_signal(&t->wake);
}

int64_t TimerQ_nextDue(EngineContext *context)
{
    TimerThread *t = context ? context->timerThread : nullptr;
    if (!t || !t->active)
        return 0;
    // 0 means "none" to the host: a timer really due at clock 0 is reported
    // a millisecond later rather than lost.
    return t->nextDue == 0 ? 1 : t->nextDue;
}

int32_t TimerQ_threadPriority(EngineContext *context)
{
    TimerThread *t = context ? context->timerThread : nullptr;
    return (t && t->task) ? Task_getPriority(t->task) : 2;
}

// ------------------------------------------------------------- the clock

int64_t AlienTimer_readClock(EngineInstance *instance)
{
    if (!instance)
        return 0;
    int64_t reading = AlienTimer_getMs(instance->host);
    int64_t back = clockDiff(instance->clockLast, reading);
    if (back > 0 && back < clockBackStepMs)
        return instance->clockLast;
    instance->clockLast = reading;
    return reading;
}

int64_t AlienTimer_getTimeMs(EngineInstance *instance)
{
    if (!instance)
        return 0;
    int64_t now = AlienTimer_readClock(instance);
    if (instance->clockHook && instance->context)
        instance->clockHook(instance->context, now);
    return now;
}

int64_t Time_nowMs()
{
    EngineInstance *instance = Host_getThreadContext();
    if (!instance || !instance->context)
        return 0;
    return AlienTimer_getTimeMs(instance);
}

void AlienTimer_setHook(EngineContext *context, ClockHookFn hook)
{
    if (context && context->instance)
        context->instance->clockHook = hook;
}

void AlienTimer_clearHook(EngineContext *context)
{
    if (context && context->instance)
        context->instance->clockHook = nullptr;
}

void TimerQ_clockHook(EngineContext *context, int64_t now)
{
    EngineInstance *instance = context->instance;
    int64_t previous = instance->clockSeen;
    instance->clockSeen = now;
    TimerThread *t = context->timerThread;
    if (!t || !t->active || t->wake.count != 0)
        return;
    bool reached = clockDiff(t->nextDue, now) <= 0;
    bool wrapped = clockDiff(now, previous) < 0 && clockDiff(t->nextDue, previous) > 0;
    if (reached || wrapped)
        Sem_signal(&t->wake);
}
