// The headless host services.
#include "host/headless/headless.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/mman.h>
#include <unistd.h>

#include "fonts/fontengine.h"
#include "platform/api/command.h"
#include "viewer/hostquery.h"
#include "platform/api/hostevent.h"
#include "platform/host/hostthread.h"
#include "spreadsheet/engineentry.h"

namespace {

// Per-context state of the headless host, hung from host->hostPrivate and zeroed by calloc at
// creation, so every mode starts off: real clock, no capture, queries refused, screen hand-overs
// kept, Host_configure answering 0.
struct HeadlessData {
    int manualClock;
    int64_t manualMs;
    void (*clockHook)(void *arg);
    void *clockHookArg;
    // clockBase is the monotonic reading taken at the first real-clock read, so the real clock
    // counts from 0 at that read; clockStarted marks that it has been taken.
    int clockStarted;
    int64_t clockBase;
    int capture;
    // The captured text, NUL-terminated at debugLen whenever it exists; debugCap counts the
    // terminator's byte too.
    char *debugText;
    size_t debugLen;
    size_t debugCap;
    // The engine timer.
    int timerArmed;
    int32_t timerId;
    // The last id handed out; ids run 1, 2, ... and wrap back to 1 after INT32_MAX, so none is 0.
    int32_t lastTimerId;
    // Due time on the host clock (AlienTimer_getMs), so in manual mode it is compared with
    // manualMs.
    int64_t timerDue;
    // What the engine sent.
    HeadlessRequest *requests;
    int requestCount;
    int requestCap;
    int32_t *alerts;
    int alertCount;
    int alertCap;
    // A count only: close-down notices carry nothing to keep.
    int closeDowns;
    HeadlessPageReport *pages;
    int pageCount;
    int pageCap;
    void (*requestHook)(void *arg, int32_t code, void *record);
    void *requestHookArg;
    // Host blocks.
    int64_t blocksHeld;
    int failBlocks;
    // When set, Host_getLocalTime returns localTime as stored instead of reading the system.
    int manualLocalTime;
    HostLocalTime localTime;
    char *cwd;                                                // the last text Host_getcwd gave
    int configureResult;                                      // what Host_configure answers
    void (*configureHook)(EngineContext *context, void *arg); // run by Host_configure
    void *configureHookArg;
    // The screen.
    int32_t geometry[11];          // what AlienScreen_getGeometry reports
    HeadlessScreenUpdate *updates; // a copy of each hand-over
    int updateCount;
    int updateCap;
    // Set by Headless_keepScreenUpdates(host, 0); zero by default, so hand-overs are kept.
    int dropUpdates; // hand-overs are not kept
    // Host queries: how they are answered, and those held for the test.
    int queryMode;
    int32_t queryStatus;
    int32_t queryAnswer;
    HostQuery **heldQueries;
    int heldCount;
    int heldCap;
    HostQuery **answered; // answered at once, handed back at the next firing
    int answeredCount;
    int answeredCap;
    // Counts queries that reached answer or hold mode, including any a full list then refused.
    int queriesSeen;
    // Waits for a real event (a timer's due time, a wake from another
    // thread) block on the condition rather than sleep.
    pthread_mutex_t wakeLock;
    pthread_cond_t wakeCond;
    // Set by Headless_wake and taken (reset) by waitWake under wakeLock; a wake stays pending
    // until some wait takes it.
    int woken;
};

// A 240 x 320 display whose usable area leaves 20 rows at the top, 16-bit
// 5-6-5 pixels, no minimum back buffer and no alignment.
constexpr int32_t defaultGeometry[11] = {0, 0, 20, 240, 300, 240, 320, 0, 0, 0x10005, 0x10000};

// Frees each kept pixel copy and empties the list but keeps the array and its capacity for reuse.
void freeUpdates(HeadlessData *d)
{
    for (int i = 0; i < d->updateCount; i++)
        free(d->updates[i].pixels);
    d->updateCount = 0;
}

// 64 << 20 is 67108864 bytes; a context asked for 0 bytes gets this, and anything under
// minimumHeap is raised to 1 MiB.
constexpr size_t defaultHeap = size_t(64) << 20;
constexpr size_t minimumHeap = size_t(1) << 20;
// The span of the system's large pages on the usual 64-bit hosts.
constexpr size_t largePage = size_t(2) << 20;

// The headless host's services (the table at the end of this file).
const HostServices *headlessServices();

// A null host gives null data, which is why the entry points below accept a null host and then do
// nothing or answer 0.
HeadlessData *dataOf(HostContext *host)
{
    return host ? static_cast<HeadlessData *>(host->hostPrivate) : nullptr;
}

int64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, truncated: tv_sec 3 with tv_nsec 250999999 gives 3250.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void *Headless_largeBlock(size_t size)
{
    // Below one large page the alignment would buy nothing, so plain malloc serves; both paths are
    // released with free().
    if (size < largePage)
        return malloc(size);
    // Aligned to 2 MiB so the block starts on a large-page boundary; the advice below covers only
    // whole large pages: for 5 MiB, size & ~(2 MiB - 1) is 4 MiB, and the last 1 MiB stays on
    // ordinary pages.
    void *block = nullptr;
    if (posix_memalign(&block, largePage, size) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Advice only: a refusal leaves ordinary pages.
    (void)madvise(block, size & ~(largePage - 1), MADV_HUGEPAGE);
#endif
    return block;
}

HostContext *Headless_createContext(size_t heapBytes)
{
    // Both allocations are zeroed, so every HeadlessData field starts at 0 or null; if either
    // fails both are freed (free of null does nothing).
    HostContext *host = static_cast<HostContext *>(calloc(1, sizeof(HostContext)));
    HeadlessData *data = static_cast<HeadlessData *>(calloc(1, sizeof(HeadlessData)));
    if (!host || !data) {
        free(host);
        free(data);
        return nullptr;
    }
    if (heapBytes == 0)
        heapBytes = defaultHeap;
    // The condition times out against CLOCK_MONOTONIC, the clock waitWake reads for its absolute
    // deadline, so a change of the wall clock does not stretch or cut a wait; the result of
    // setting the clock is not checked.
    pthread_condattr_t attr;
    bool condOk = pthread_condattr_init(&attr) == 0;
    if (condOk) {
        (void)pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        condOk = pthread_cond_init(&data->wakeCond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    // On failure only what was already made is torn down: the condition only when it was
    // initialised.
    if (!condOk || pthread_mutex_init(&data->wakeLock, nullptr) != 0) {
        if (condOk)
            pthread_cond_destroy(&data->wakeCond);
        free(host);
        free(data);
        return nullptr;
    }
    // Example: heapBytes 0 became 64 MiB above; 512 KiB is raised to 1 MiB here; 100 MiB stays as
    // it is.
    host->heapBytes = heapBytes < minimumHeap ? minimumHeap : heapBytes;
    host->hostPrivate = data;
    host->services = headlessServices();
    // Without this copy calloc would leave all eleven values 0; it is the same default
    // Headless_setScreenGeometry(host, null) restores.
    memcpy(data->geometry, defaultGeometry, sizeof(data->geometry));
    return host;
}

void Headless_destroyContext(HostContext *host)
{
    if (!host)
        return;
    // Cleared first so the process's current context never points at freed memory.
    if (Host_current() == host)
        Host_setCurrent(nullptr);
    HeadlessData *data = dataOf(host);
    if (data) {
        free(data->debugText);
        free(data->requests);
        free(data->alerts);
        free(data->pages);
        free(data->cwd);
        freeUpdates(data);
        free(data->updates);
        free(data->heldQueries);
        free(data->answered);
        // Pointers recorded for requests and queries belong to the engine and are not freed here;
        // only the arrays holding them are.
        pthread_cond_destroy(&data->wakeCond);
        pthread_mutex_destroy(&data->wakeLock);
    }
    free(data);
    free(host);
}

void Headless_setCurrent(HostContext *host)
{
    // Only one context is current at a time; a second call replaces the first.
    Host_setCurrent(host);
}

HostContext *Headless_current()
{
    return Host_current();
}

void Headless_setManualClock(HostContext *host, int manual)
{
    if (HeadlessData *d = dataOf(host))
        d->manualClock = manual;
}

void Headless_advanceClock(HostContext *host, int64_t ms)
{
    // Added as unsigned so an overflow wraps instead of being undefined for signed integers:
    // INT64_MAX plus 1 becomes INT64_MIN.
    if (HeadlessData *d = dataOf(host))
        d->manualMs = int64_t(uint64_t(d->manualMs) + uint64_t(ms)); // wraps like a real counter
}

void Headless_setClockHook(HostContext *host, void (*hook)(void *arg), void *arg)
{
    if (HeadlessData *d = dataOf(host)) {
        // Hook and argument are set together; a null hook stops the calls whatever arg is.
        d->clockHook = hook;
        d->clockHookArg = arg;
    }
}

void Headless_captureDebug(HostContext *host, int on)
{
    if (HeadlessData *d = dataOf(host))
        d->capture = on;
}

const char *Headless_debugText(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    // Never returns null: with capture off or nothing printed yet it gives empty text, so a caller
    // can print or compare it directly.
    return d && d->debugText ? d->debugText : "";
}

void Headless_clearDebug(HostContext *host)
{
    if (HeadlessData *d = dataOf(host)) {
        // Only the length resets; the buffer and its capacity stay for the next capture.
        d->debugLen = 0;
        if (d->debugText)
            d->debugText[0] = 0;
    }
}

static void *headlessMemoryMalloc(HostContext *host, size_t *size)
{
    HeadlessData *d = dataOf(host);
    // With Headless_failHostBlocks on, every allocation fails here, so a test can drive the
    // engine's out-of-memory paths; the held count is left alone.
    if (d && d->failBlocks)
        return nullptr;
    // The block is at least the context's heap size (64 MiB with no context) and at least 1 MiB,
    // and grows to the request when that is larger: with a 64 MiB heap, a request of 4 KiB gets 64
    // MiB and *size becomes 64 MiB; a request of 100 MiB gets exactly 100 MiB.
    size_t want = host ? host->heapBytes : defaultHeap;
    if (want < minimumHeap)
        want = minimumHeap;
    if (*size > want)
        want = *size;
    void *block = Headless_largeBlock(want);
    // *size and the held count change only on success, so a failed call leaves the caller's size
    // as asked.
    if (block) {
        *size = want;
        if (d)
            d->blocksHeld++;
    }
    return block;
}

static void headlessReleaseBlock(HostContext *host, void *block)
{
    // A null block is neither freed nor counted, keeping blocksHeld matched to successful
    // allocations.
    if (!block)
        return;
    if (HeadlessData *d = dataOf(host))
        d->blocksHeld--;
    free(block);
}

static int64_t headlessTimerGetMs(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    if (!d)
        return 0;
    // The hook runs before the value is taken, on every read and in both modes, so a test can
    // advance the manual clock or hold the reader from inside it.
    if (d->clockHook)
        d->clockHook(d->clockHookArg);
    // The manual clock starts at 0 and moves only through Headless_advanceClock, including the
    // jumps Headless_fireTimer makes to a timer's due time.
    if (d->manualClock)
        return d->manualMs;
    int64_t now = monotonicMs();
    // The first real read fixes the base, so the real clock reads 0 then; leaving manual mode
    // later continues from that base, not from manualMs.
    if (!d->clockStarted) {
        d->clockStarted = 1;
        d->clockBase = now;
    }
    return now - d->clockBase;
}

static void headlessDebugPrint(HostContext *host, const char *text)
{
    HeadlessData *d = dataOf(host);
    // Text arriving while capture is off is dropped, not buffered for later.
    if (!d || !d->capture || !text)
        return;
    size_t n = strlen(text);
    // The buffer grows to twice what is needed: with 10 bytes held and 5 arriving, 16 are needed,
    // so capacity becomes 32. If realloc fails the new text is dropped and what was captured
    // stays.
    if (d->debugLen + n + 1 > d->debugCap) {
        size_t cap = (d->debugLen + n + 1) * 2;
        char *grown = static_cast<char *>(realloc(d->debugText, cap));
        if (!grown)
            return;
        d->debugText = grown;
        d->debugCap = cap;
    }
    // Copies the terminator too, so the text stays NUL-terminated; debugLen excludes it, so the
    // next print overwrites it.
    memcpy(d->debugText + d->debugLen, text, n + 1);
    d->debugLen += n;
}

// ------------------------------------------------ engine to host traffic

namespace {

// Appends one item to a growable array of the system allocator; false when
// memory ran out (the item is then not recorded).
template <typename T> bool push(T **items, int *count, int *cap, const T &item)
{
    // Capacity doubles from 16: 16, 32, 64 and so on. On realloc failure the old array and count
    // are untouched.
    if (*count == *cap) {
        int grown = *cap ? *cap * 2 : 16;
        T *p = static_cast<T *>(realloc(*items, sizeof(T) * size_t(grown)));
        if (!p)
            return false;
        *items = p;
        *cap = grown;
    }
    (*items)[(*count)++] = item;
    return true;
}

// Blocks up to ms on the wake condition; 1 when a wake came (before the
// call or during it), which it takes.
int waitWake(HeadlessData *d, int64_t ms)
{
    // The deadline is absolute, as pthread_cond_timedwait wants. Example: 1500 ms from tv_nsec
    // 800000000 adds 1 s and 500000000 ns, giving 1300000000 ns, which carries into one more
    // second with 300000000 ns left.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    if (ms > 0) {
        until.tv_sec += time_t(ms / 1000);
        until.tv_nsec += long(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&d->wakeLock);
    // With ms of 0 or less there is no wait: only a wake already pending is taken. The loop
    // repeats after spurious wake-ups; a timeout or error ends it.
    while (!d->woken && ms > 0)
        if (pthread_cond_timedwait(&d->wakeCond, &d->wakeLock, &until) != 0)
            break;
    // The flag is read and reset under the lock, so each wake is taken by one wait only.
    int woken = d->woken;
    d->woken = 0;
    pthread_mutex_unlock(&d->wakeLock);
    return woken;
}

} // namespace

static void headlessEngineRequest(HostContext *host, int32_t code, void *record)
{
    HeadlessData *d = dataOf(host);
    if (!d)
        return;
    // A request whose recording failed for lack of memory still reaches the hook.
    push(&d->requests, &d->requestCount, &d->requestCap, HeadlessRequest{code, record});
    if (d->requestHook)
        d->requestHook(d->requestHookArg, code, record);
}

static void headlessShowErrorAlert(HostContext *host, int32_t code)
{
    if (HeadlessData *d = dataOf(host))
        push(&d->alerts, &d->alertCount, &d->alertCap, code);
}

static void headlessPostCloseDown(HostContext *host)
{
    if (HeadlessData *d = dataOf(host))
        d->closeDowns++;
}

static void headlessTimerStart(HostContext *host, int32_t *timerId, int32_t ms)
{
    HeadlessData *d = dataOf(host);
    if (!d || !timerId)
        return;
    // Every start makes a new id, so a stop naming an earlier id leaves a newer timer armed;
    // starting while armed replaces the armed timer.
    d->lastTimerId = d->lastTimerId == INT32_MAX ? 1 : d->lastTimerId + 1;
    d->timerId = d->lastTimerId;
    // A delay of 0 or less makes the timer due at once; reading the clock here also runs any clock
    // hook.
    d->timerDue = AlienTimer_getMs(host) + (ms > 0 ? ms : 0);
    d->timerArmed = 1;
    *timerId = d->timerId;
}

static int headlessTimerStop(HostContext *host, int32_t *timerId)
{
    HeadlessData *d = dataOf(host);
    if (!d || !timerId)
        return 0;
    // Answers 1 whenever both arguments are non-null, whether or not a timer was disarmed.
    if (d->timerArmed && d->timerId == *timerId)
        d->timerArmed = 0;
    return 1;
}

int Headless_startEngine(HostContext *host, const char *document, EngineEntryFn entry,
                         int heapFlags)
{
    if (!host)
        return 0;
    Headless_setCurrent(host);
    // The start document path travels in the first slot as an integer; the other three slots are
    // 0.
    intptr_t options[4] = {reinterpret_cast<intptr_t>(document), 0, 0, 0};
    int r = Engine_start(host, options, entry, AlienThread_getInstaller(), heapFlags);
    // Queue options and time slice are set only when Engine_start created an instance; r is
    // returned either way.
    if (host->instance) {
        Engine_setQueueOptions(host->instance, 0, 0);
        Engine_setTimeSlice(host->instance, 0, 100);
    }
    return r;
}

int Headless_timerArmed(HostContext *host, int32_t *timerId, int64_t *dueMs)
{
    HeadlessData *d = dataOf(host);
    if (!d || !d->timerArmed)
        return 0;
    if (timerId)
        *timerId = d->timerId;
    if (dueMs)
        *dueMs = d->timerDue;
    return 1;
}

namespace {

// Hands back the queries answered at once. 1 when there were any.
int deliverAnswered(HostContext *host, HeadlessData *d)
{
    // Queries are handed back first in, first out, each removed from the list before
    // App_deliverReply. Returns 1 when any were waiting on entry.
    if (d->answeredCount == 0)
        return 0;
    while (d->answeredCount > 0 && host->instance) {
        HostQuery *query = d->answered[0];
        memmove(d->answered, d->answered + 1, sizeof(HostQuery *) * size_t(d->answeredCount - 1));
        d->answeredCount--;
        // The reply slot's answer is for hosts that track their queries; this host has
        // handed the answer over and keeps nothing of the query.
        (void)App_deliverReply(host->instance, query);
    }
    d->answeredCount = 0;
    return 1;
}

// Drops query from a list; 1 when it was there.
int dropFrom(HostQuery **list, int *count, HostQuery *query)
{
    for (int i = 0; i < *count; i++) {
        if (list[i] == query) {
            // Removal keeps the order of the rest.
            memmove(list + i, list + i + 1, sizeof(HostQuery *) * size_t(*count - i - 1));
            --*count;
            return 1;
        }
    }
    return 0;
}

} // namespace

int Headless_fireTimer(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    // Answered queries go first: while any are waiting, a call hands them back and returns without
    // touching the timer, so each call does one kind of work.
    if (d && deliverAnswered(host, d))
        return 1;
    if (!d || !d->timerArmed)
        return 0;
    // wait is how far the due time lies ahead: due 500 with the clock at 200 gives 300, which a
    // manual clock jumps over at once; at 0 or below the timer fires immediately.
    int64_t wait = d->timerDue - AlienTimer_getMs(host);
    if (wait > 0) {
        if (d->manualClock) {
            Headless_advanceClock(host, wait);
        } else if (waitWake(d, wait)) {
            // Woken before the due time: what woke the host runs first
            // (an answer is handed back now; the timer fires when due).
            deliverAnswered(host, d);
            return 1;
        }
    }
    // Disarmed before Engine_timerExpired so the engine can arm a new timer inside that call
    // without it being cleared afterward.
    d->timerArmed = 0;
    if (host->instance)
        Engine_timerExpired(host->instance, d->timerId);
    return 1;
}

int Headless_idle(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    // Without data the engine counts as idle.
    return !d || (!d->timerArmed && d->answeredCount == 0);
}

void Headless_wake(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    if (!d)
        return;
    pthread_mutex_lock(&d->wakeLock);
    d->woken = 1;
    // Broadcast wakes every waiter, but only the first to take the flag sees the wake; a wake with
    // no waiter stays set for the next wait.
    pthread_cond_broadcast(&d->wakeCond);
    pthread_mutex_unlock(&d->wakeLock);
}

int Headless_waitEvent(HostContext *host, int64_t ms)
{
    HeadlessData *d = dataOf(host);
    return d ? waitWake(d, ms) : 0;
}

int Headless_runTimers(HostContext *host, int limit)
{
    int fired = 0;
    // Stops at limit or at the first call that does nothing; a call that only handed back answers,
    // or was woken early, also counts as a firing.
    while (fired < limit && Headless_fireTimer(host))
        fired++;
    return fired;
}

int Headless_requestCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->requestCount : 0;
}

HeadlessRequest Headless_request(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    // Out of range gives {0, null} rather than reading past the records.
    if (!d || index < 0 || index >= d->requestCount)
        return HeadlessRequest{0, nullptr};
    return d->requests[index];
}

int Headless_requestsOf(HostContext *host, int32_t code)
{
    HeadlessData *d = dataOf(host);
    int n = 0;
    // Counts over every record kept since the last Headless_clearRecords.
    for (int i = 0; d && i < d->requestCount; i++)
        if (d->requests[i].code == code)
            n++;
    return n;
}

int Headless_alertCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->alertCount : 0;
}

int32_t Headless_alert(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    return d && index >= 0 && index < d->alertCount ? d->alerts[index] : 0;
}

int Headless_closeDownCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->closeDowns : 0;
}

void Headless_clearRecords(HostContext *host)
{
    if (HeadlessData *d = dataOf(host)) {
        // Counts reset and arrays kept for reuse; the debug text, held and answered queries, and
        // hooks are untouched.
        d->requestCount = 0;
        d->alertCount = 0;
        d->closeDowns = 0;
        d->pageCount = 0;
        freeUpdates(d);
    }
}

void Headless_setScreenGeometry(HostContext *host, const int32_t geometry[11])
{
    if (HeadlessData *d = dataOf(host))
        memcpy(d->geometry, geometry ? geometry : defaultGeometry, sizeof(d->geometry));
}

static void headlessScreenGeometry(HostContext *host, int32_t out[11])
{
    HeadlessData *d = dataOf(host);
    // Without data the default geometry is reported.
    memcpy(out, d ? d->geometry : defaultGeometry, sizeof(int32_t) * 11);
}

static void headlessScreenUpdate(HostContext *host, const uint16_t *pixels, int32_t format,
                                 int32_t width, int32_t height, int32_t lineStep, int32_t x,
                                 int32_t y, int32_t w, int32_t h, int32_t originX, int32_t originY)
{
    HeadlessData *d = dataOf(host);
    if (!d || d->dropUpdates)
        return;
    // The buffer changes after the call: the whole image is copied now.
    HeadlessScreenUpdate u{format, width, height,  lineStep, x,       y,
                           w,      h,     originX, originY,  nullptr, 0};
    // Nothing is copied for a null image or a non-positive line step or height; the update is
    // still recorded, with null pixels and size 0. Example: 240 pixels of 16 bits make a line step
    // of 480 bytes, and 320 rows a copy of 153600 bytes.
    if (pixels && lineStep > 0 && height > 0) {
        u.size = size_t(lineStep) * size_t(height);
        u.pixels = static_cast<uint8_t *>(malloc(u.size));
        if (u.pixels)
            memcpy(u.pixels, pixels, u.size);
        else
            u.size = 0;
    }
    // If the record cannot be kept the copy is freed here; otherwise the list owns it until
    // freeUpdates.
    if (!push(&d->updates, &d->updateCount, &d->updateCap, u))
        free(u.pixels);
}

void Headless_keepScreenUpdates(HostContext *host, int keep)
{
    if (HeadlessData *d = dataOf(host))
        d->dropUpdates = !keep;
}

int Headless_screenUpdateCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->updateCount : 0;
}

const HeadlessScreenUpdate *Headless_screenUpdate(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    // The pointer stays valid only until a later hand-over grows the list or the records are
    // cleared.
    return d && index >= 0 && index < d->updateCount ? &d->updates[index] : nullptr;
}

void Headless_setRequestHook(HostContext *host, void (*hook)(void *arg, int32_t code, void *record),
                             void *arg)
{
    if (HeadlessData *d = dataOf(host)) {
        d->requestHook = hook;
        d->requestHookArg = arg;
    }
}

int64_t Headless_blocksHeld(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->blocksHeld : 0;
}

void Headless_failHostBlocks(HostContext *host, int on)
{
    if (HeadlessData *d = dataOf(host))
        d->failBlocks = on;
}

void Headless_setLocalTime(HostContext *host, const HostLocalTime *time)
{
    if (HeadlessData *d = dataOf(host)) {
        // A null time switches back to the system's time and zeroes the stored value.
        d->manualLocalTime = time != nullptr;
        d->localTime = time ? *time : HostLocalTime{};
    }
}

static void headlessGetLocalTime(HostContext *host, HostLocalTime *out)
{
    HeadlessData *d = dataOf(host);
    if (d && d->manualLocalTime) {
        *out = d->localTime;
        return;
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    tm local;
    // If localtime_r fails, the fallback is the epoch's date at midnight, weekday 4, 0 ms.
    if (!localtime_r(&now, &local)) {
        *out = HostLocalTime{1970, 1, 1, 0, 0, 0, 4, 0};
        return;
    }
    // struct tm counts years from 1900 and months from 0, so both are shifted here; the weekday
    // keeps struct tm's count with 0 for Sunday.
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    out->weekday = local.tm_wday;
    // Milliseconds come from the same reading as the seconds, so they agree with the fields above.
    out->millisecond = int32_t(ts.tv_nsec / 1000000);
}

// Microseconds since the epoch from the time of day; 0 when it cannot be
// read.
static int headlessGetTimeUs(HostContext *, int64_t *microseconds)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        *microseconds = 0;
        return 0;
    }
    *microseconds = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return 1;
}

static int headlessGetcwd(HostContext *host, const char **dir)
{
    *dir = nullptr;
    // dir is cleared first, so a failure never leaves a stale pointer. Returns 0 on success and 1
    // on failure, the reverse of headlessGetTimeUs.
    HeadlessData *d = dataOf(host);
    if (!d)
        return 1;
    char *text = getcwd(nullptr, 0);
    if (!text)
        return 1;
    // The text is kept in the context, so the pointer given out stays valid until the next call or
    // Headless_destroyContext frees it.
    free(d->cwd);
    d->cwd = text;
    *dir = text;
    return 0;
}

void Headless_setConfigureResult(HostContext *host, int result)
{
    if (HeadlessData *d = dataOf(host))
        d->configureResult = result;
}

void Headless_setConfigureHook(HostContext *host, void (*hook)(EngineContext *context, void *arg),
                               void *arg)
{
    if (HeadlessData *d = dataOf(host)) {
        d->configureHook = hook;
        d->configureHookArg = arg;
    }
}

static int headlessConfigure(EngineContext *context, HostContext *host)
{
    // The built-in fonts, CMaps and charset tables of the language modules;
    // without memory for the tables the engine goes on without them.
    FontEngine_registerBuiltins(context);
    (void)Engine_installBuiltinCharset(context);
    // The test's hook runs after the built-in fonts and charsets are in place, and runs even when
    // a non-zero result is about to fail the start-up.
    HeadlessData *d = dataOf(host);
    if (d && d->configureHook)
        d->configureHook(context, d->configureHookArg);
    return d ? d->configureResult : 0;
}

// ------------------------------------------------------------ host queries

static void headlessOnOverlayChange(HostContext *host, HostQuery *query)
{
    HeadlessData *d = dataOf(host);
    // A null query is ignored; in refuse mode, or without data, the query is marked refused at
    // once and not counted.
    if (!query)
        return;
    if (!d || d->queryMode == HeadlessQuery_refuse) {
        query->status = HostQuery_refused;
        return;
    }
    d->queriesSeen++;
    // Held queries wait in arrival order for Headless_takeQuery; if the list cannot grow, the
    // query is refused instead.
    if (d->queryMode == HeadlessQuery_hold) {
        if (!push(&d->heldQueries, &d->heldCount, &d->heldCap, query))
            query->status = HostQuery_refused;
        return;
    }
    // Only a link question with a record gets the preset answer written; every answered query gets
    // the preset status.
    if (query->code == HostQuery_linkQuestion && query->data)
        static_cast<HostQueryLink *>(query->data)->answer = d->queryAnswer;
    query->status = d->queryStatus;
    // The answer goes back from the host's own thread, at the next timer
    // firing: an engine task may not call in.
    if (!push(&d->answered, &d->answeredCount, &d->answeredCap, query))
        query->status = HostQuery_refused;
}

static int headlessCancelQuery(HostContext *host, HostQuery *query)
{
    HeadlessData *d = dataOf(host);
    if (!d || !query)
        return 0;
    // Looks in the held list first, then among those waiting to be handed back; 0 when neither has
    // it, as for a query the test already took.
    return dropFrom(d->heldQueries, &d->heldCount, query) ||
           dropFrom(d->answered, &d->answeredCount, query);
}

void Headless_setQueryMode(HostContext *host, int mode, int32_t status, int32_t answer)
{
    if (HeadlessData *d = dataOf(host)) {
        d->queryMode = mode;
        d->queryStatus = status;
        d->queryAnswer = answer;
    }
}

int Headless_queryCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->queriesSeen : 0;
}

int Headless_heldQueryCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->heldCount : 0;
}

HostQuery *Headless_heldQuery(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    return d && index >= 0 && index < d->heldCount ? d->heldQueries[index] : nullptr;
}

HostQuery *Headless_takeQuery(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    if (!d || index < 0 || index >= d->heldCount)
        return nullptr;
    // The query leaves the held list with the rest kept in order, so a later Host_cancelQuery no
    // longer finds it and answering it is up to the test.
    HostQuery *query = d->heldQueries[index];
    memmove(d->heldQueries + index, d->heldQueries + index + 1,
            sizeof(HostQuery *) * size_t(d->heldCount - index - 1));
    d->heldCount--;
    return query;
}

int Headless_answerQuery(HostContext *host, HostQuery *query, int32_t status)
{
    if (!host || !query)
        return 0;
    // Status is written before App_deliverReply, then the wake ends any Headless_fireTimer or
    // Headless_waitEvent wait on the host thread.
    query->status = status;
    int r = App_deliverReply(host->instance, query);
    Headless_wake(host);
    return r;
}

static void headlessReportPage(HostContext *host, int32_t page, int32_t count)
{
    // A report that cannot be recorded for lack of memory is dropped.
    if (HeadlessData *d = dataOf(host))
        push(&d->pages, &d->pageCount, &d->pageCap, HeadlessPageReport{page, count});
}

int Headless_pageReportCount(HostContext *host)
{
    HeadlessData *d = dataOf(host);
    return d ? d->pageCount : 0;
}

HeadlessPageReport Headless_pageReport(HostContext *host, int index)
{
    HeadlessData *d = dataOf(host);
    return d && index >= 0 && index < d->pageCount ? d->pages[index] : HeadlessPageReport{0, 0};
}

// ------------------------------------------------------- the services table

namespace {

// The table every context made by Headless_createContext points at; services not named here are
// value-initialised.
const HostServices headlessServiceTable = {
    .memoryMalloc = headlessMemoryMalloc,
    .releaseBlock = headlessReleaseBlock,
    .timerGetMs = headlessTimerGetMs,
    .debugPrint = headlessDebugPrint,
    .engineRequest = headlessEngineRequest,
    .showErrorAlert = headlessShowErrorAlert,
    .postCloseDown = headlessPostCloseDown,
    .timerStart = headlessTimerStart,
    .timerStop = headlessTimerStop,
    .getLocalTime = headlessGetLocalTime,
    .getTimeUs = headlessGetTimeUs,
    .getcwd = headlessGetcwd,
    .screenGeometry = headlessScreenGeometry,
    .screenUpdate = headlessScreenUpdate,
    .reportPage = headlessReportPage,
    .onOverlayChange = headlessOnOverlayChange,
    .cancelQuery = headlessCancelQuery,
    .configure = headlessConfigure,
};

const HostServices *headlessServices()
{
    // One shared table for all contexts; each service finds its own context's state through
    // hostPrivate.
    return &headlessServiceTable;
}

} // namespace
