// The application queue record, posting (urgent and held), deferred calls,
// the application loop with its dispatch of codes 0 to 27, the request and
// error fan-out, and the application objects.
//
// A post may come from the GUI thread or from an engine task. Only a post
// on the GUI thread that is the outermost host entry sets the recovery
// point (an engine task's stack must never become the place a fatal error
// returns to), and no post touches the send guard: that belongs to the
// host event that took it.
#include "platform/api/appqueue.h"

#include <csetjmp>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/text/fmt.h"
#include "core/host/hostservices.h"
#include "platform/api/command.h"
#include "platform/api/engine.h"
#include "platform/api/handlers.h"
#include "platform/api/hostevent.h"
#include "core/container/map.h"
#include "platform/url/url.h"

namespace {

// How often App_postCallRetry tries before it gives up.
constexpr int retryLimit = 64;

// Orders map keys by their raw value as unsigned integers, answering -1, 0 or 1 by comparison
// rather than subtraction, so keys far apart cannot overflow the int32_t result. The keys are
// object ids widened to pointers by App_registerObject.
int32_t compareIds(const void *stored, const void *probe)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(stored), b = reinterpret_cast<uintptr_t>(probe);
    return a < b ? -1 : a > b ? 1 : 0;
}

// The objects belong to whoever registered them.
void keepItem(void *) {}

// True when there is no scheduler or no task is current, that is when the caller is not running on
// an engine task. This choice decides both the recovery point in AppEvent_post and whether
// postEvent runs a slice or switches tasks.
bool onGuiThread(EngineInstance *inst)
{
    return !inst->scheduler || !inst->scheduler->current;
}

// The queue record of a live engine, or null.
AppQueueRecord *queueOf(EngineInstance *inst)
{
    // An instance whose pointer to a queue record is still set gets null here once Engine_isLive
    // says the engine is gone, so posting stops at shutdown.
    return Engine_isLive(inst) ? inst->queue : nullptr;
}

// Carries a post's arguments through postGuarded, so the frame that calls setjmp holds no more
// than this pointer and the aborted flag.
struct PostJob {
    EngineInstance *inst;
    const AppEvent *event;
    int flags;
};

// Steps of a post once the event is built: hold, queue, then run a slice,
// arm the timer or switch tasks. 1 when queued.
int postEvent(PostJob *job)
{
    EngineInstance *inst = job->inst;
    AppEventRing *ring = inst->queue->ring;
    bool gui = onGuiThread(inst);
    bool urgent = (job->flags & AppEvent_urgent) != 0;
    // An urgent post from the GUI thread never holds the scheduler, because it goes on to run a
    // slice itself. For example, flags 3 from the GUI give held false, while the same flags from
    // an engine task give held true.
    bool held = (job->flags & AppEvent_hold) && !(urgent && gui);
    if (held)
        Task_holdScheduler(inst->context, 1);
    // Urgent events go to the head of the ring, so the loop takes them before any ordinary event
    // posted earlier.
    int queued = urgent ? EventQ_pushFront(ring, job->event) : EventQ_post(ring, job->event);
    if (queued) {
        // On the GUI thread, an urgent event is run by a slice now, and an ordinary one waits for
        // the host timer to fire.
        if (gui) {
            if (urgent)
                (void)Engine_runSlice(inst); // a slice reports its own errors
            else
                AlienTimer_reschedule(inst);
        } else if (!(job->flags & AppEvent_hold)) {
            // From an engine task, the application task gets a chance to run unless the hold flag
            // was given. The test uses the flag itself, not held, so a held task post never
            // switches here.
            Task_reschedule(inst->context);
        }
    }
    if (held)
        Task_holdScheduler(inst->context, 0);
    return queued;
}

// Runs postEvent with the recovery point set; a fatal error lands here,
// takes the engine down and answers 0 with *aborted set. No object with a
// destructor lives in this frame.
int postGuarded(PostJob *job, int *aborted)
{
    EngineInstance *inst = job->inst;
    // setjmp answers 0 when the recovery point is first set. It answers non-zero only when a fatal
    // error inside postEvent jumps back here, and the engine is then taken down before 0 is
    // returned.
    if (setjmp(inst->recovery) != 0) {
        *aborted = 1;
        Engine_abortToHost(inst);
        return 0;
    }
    // While entryDepth is non-zero, AppEvent_post sends nested posts down the plain path, so the
    // recovery point set by the outermost host entry stays in force.
    inst->entryDepth++;
    int r = postEvent(job);
    inst->entryDepth--;
    return r;
}

// A code 1 event hands its completion the value in word 2. Every other code hands over the block
// itself, for example completion(block) for a refused code 5 call. The block may be a caller's
// local array, so it is valid only during the call.
void runCompletion(const intptr_t *block, AppEventDoneFn completion)
{
    if (!completion)
        return;
    if (block[0] == 1)
        completion(reinterpret_cast<void *>(block[2]));
    else
        completion(const_cast<intptr_t *>(block));
}

int postCall(EngineInstance *instance, intptr_t code, AppCallFn function, void *argument,
             AppEventDoneFn completion, int flags, intptr_t mode)
{
    // A deferred call is laid out as {code, instance, function, argument, mode, 0, 0}, so the
    // dispatcher finds the function as argument 1 and its argument as argument 2. The mode travels
    // in word 4.
    intptr_t block[7] = {code,
                         reinterpret_cast<intptr_t>(instance),
                         reinterpret_cast<intptr_t>(function),
                         reinterpret_cast<intptr_t>(argument),
                         mode,
                         0,
                         0};
    // Turns AppEvent_post's answer (1 when queued) into this family's convention: 0 when queued, 1
    // when refused.
    return AppEvent_post(block, completion, flags) ? 0 : 1;
}

// Argument n of a block (the first argument is 1).
intptr_t arg(const intptr_t *block, int n)
{
    // block[0] is the code and block[1] the instance, so argument 1 is block[2].
    return block[n + 1];
}

// Slot 9 is preferred and receives the Url itself as a word. Without it, slot 7 receives UTF-8
// text. When the text cannot be made, nothing is opened.
void dispatchOpenUrl(EngineInstance *inst, const FvAppCallbacks *cb, const intptr_t *b)
{
    Url *url = reinterpret_cast<Url *>(arg(b, 2));
    if (cb->openUrl) {
        cb->openUrl(inst, arg(b, 1), arg(b, 2), arg(b, 3));
    } else if (cb->openPath) {
        // The text is freed right after slot 7 returns, so the slot must copy it to keep it.
        if (char *text = Url_toUtf8(url, UrlPart_all)) {
            cb->openPath(inst, arg(b, 1), text, arg(b, 3));
            Mem_free(text);
        }
    }
    // The Url is freed on every path, whether or not a slot took it, so neither slot may keep the
    // pointer.
    Url_free(url);
}

} // namespace

// ------------------------------------------------------- the queue record

int AppEvent_enterGuard(AppQueueRecord *queue)
{
    // The guard is left as it stands when the record is null or the guard is already taken.
    // Nothing here clears it: the taker must do that.
    if (!queue || queue->sendGuard)
        return 0;
    queue->sendGuard = 1;
    return 1;
}

int AppEvent_queueCreate(EngineInstance *instance, const FvAppCallbacks *callbacks)
{
    if (!instance || !instance->context)
        return Res_missingArgument;
    AppQueueRecord *q = static_cast<AppQueueRecord *>(Mem_calloc(1, sizeof(AppQueueRecord)));
    if (!q)
        return Res_noMemory;
    if (callbacks)
        q->callbacks = *callbacks;
    // The timer id stays at the no-timer value until the first start.
    q->timerId = AppQueue_noTimer;
    int r = Handlers_create(&q->handlers);
    // The object map compares keys with compareIds and uses keepItem for keys and values, so
    // destroying the map never frees a registered object.
    if (r == Res_ok)
        r = Map_create(instance->context, compareIds, keepItem, keepItem, 0, &q->objects);
    if (r == Res_ok) {
        r = EventQ_create(instance->context, &q->ring);
        if (r != Res_ok)
            Fmt_debugPrint("AppEvent_queueCreate failed\n");
    }
    // Any failure to create the exit list is reported as Res_noMemory, whatever its own code was.
    if (r == Res_ok && ExitList_create(instance, &instance->exitList) != Res_ok)
        r = Res_noMemory;
    // On any failure, the parts made so far are destroyed and the record is freed. Because
    // instance->queue is set only at the end, the instance never points at a partly built record.
    if (r != Res_ok) {
        EventQ_destroy(q->ring);
        Map_destroy(q->objects);
        Handlers_destroy(q->handlers);
        Mem_free(q);
        return r;
    }
    instance->queue = q;
    return Res_ok;
}

// Runs slot 7 at once on the caller's thread, with no liveness or shutdown check and without going
// through the ring.
int AppEvent_openPath(EngineInstance *instance, intptr_t w1, const char *path, intptr_t w3)
{
    AppQueueRecord *queue = instance ? instance->queue : nullptr;
    if (!queue || !queue->callbacks.openPath)
        return Res_notImplemented;
    return queue->callbacks.openPath(instance, w1, path, w3);
}

void AppEvent_queueDestroy(EngineInstance *instance)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    if (!q)
        return;
    // The instance's pointer is cleared before anything is torn down, so queueOf and the other
    // entry points find no record from here on.
    instance->queue = nullptr;
    EventQ_destroy(q->ring);
    Map_destroy(q->objects);
    Handlers_destroy(q->handlers);
    AppStopHook *next;
    // Stop hooks are freed without being called.
    for (AppStopHook *h = q->stopHooks; h; h = next) {
        next = h->next;
        Mem_free(h);
    }
    Mem_free(q);
}

// ---------------------------------------------------------------- posting

int AppEvent_post(const intptr_t *block, AppEventDoneFn completion, int flags)
{
    // A null block is refused without calling the completion, since there is no block to hand it.
    if (!block)
        return 0;
    AppEvent event;
    memset(&event, 0, sizeof event);
    event.kind = AppEvent_kindApp;
    event.completion = completion;
    // All seven words are copied into the event, so the caller's block, often a local array, need
    // not outlive the post.
    memcpy(event.block, block, 7 * sizeof(intptr_t));
    // Word 1 names the target instance; queueOf below refuses the post when that engine is not
    // live.
    EngineInstance *inst = reinterpret_cast<EngineInstance *>(block[1]);
    AppQueueRecord *q = queueOf(inst);
    int queued = 0;
    // Once shutting down, the close event is the last one the loop takes: a
    // later post would never run, so it is refused and its completion frees it.
    if (q && !q->shuttingDown) {
        PostJob job{inst, &event, flags};
        // Only the outermost host entry on the GUI thread sets the recovery point. Engine tasks
        // and nested entries post directly.
        if (onGuiThread(inst) && inst->entryDepth == 0) {
            int aborted = 0;
            queued = postGuarded(&job, &aborted);
            if (aborted)
                return 0; // the engine is gone; the ring disposed of what it held
        } else {
            queued = postEvent(&job);
        }
    }
    // Every path that did not queue the event runs the completion exactly once: no live queue,
    // shutting down, or refused by the ring.
    if (!queued)
        runCompletion(block, completion);
    return queued;
}

int App_postCall(EngineInstance *instance, AppCallFn function, void *argument,
                 AppEventDoneFn completion)
{
    return postCall(instance, AppEvent_codeCall, function, argument, completion, 0, 0);
}

int App_postCallHeld(EngineInstance *instance, AppCallFn function, void *argument,
                     AppEventDoneFn completion)
{
    return postCall(instance, AppEvent_codeCall, function, argument, completion, AppEvent_hold, 0);
}

int App_postCallRetry(EngineInstance *instance, AppCallFn function, void *argument,
                      AppEventDoneFn completion)
{
    AppQueueRecord *q = queueOf(instance);
    // With no queue, or with shutdown under way, this falls straight to postCall, which refuses
    // the post and runs the completion.
    if (!q || q->shuttingDown)
        return postCall(instance, AppEvent_codeCall, function, argument, completion, 0, 0);
    AppEvent event;
    memset(&event, 0, sizeof event);
    event.kind = AppEvent_kindApp;
    event.completion = completion;
    event.block[0] = AppEvent_codeCall;
    event.block[1] = reinterpret_cast<intptr_t>(instance);
    event.block[2] = reinterpret_cast<intptr_t>(function);
    event.block[3] = reinterpret_cast<intptr_t>(argument);
    // The loop only waits for room, checking at most 63 times (tries 1 to 63). The call is posted
    // once, by postCall below, whether the loop ended because the ring admitted it, because it
    // gave up, or because the engine went away.
    for (int tries = 1; tries < retryLimit; tries++) {
        if (EventQ_admit(q->ring, &event))
            break;
        // Let the application thread empty the ring.
        if (onGuiThread(instance))
            (void)Engine_runSlice(instance); // a slice reports its own errors
        else
            Task_reschedule(instance->context);
        // Running a slice or switching tasks may have taken the engine down, so waiting stops
        // then.
        if (!Engine_isLive(instance) || instance->queue->shuttingDown)
            break;
    }
    return postCall(instance, AppEvent_codeCall, function, argument, completion, 0, 0);
}

int App_postCall6(EngineInstance *instance, AppCallFn function, void *argument,
                  AppEventDoneFn completion, int mode)
{
    // A code 6 call carries its mode (1 follows pan moves, 2 follows pointer moves) in word 4.
    return postCall(instance, AppEvent_codeCallAmongMoves, function, argument, completion, 0, mode);
}

// The step marker sits right after the move's own arguments: in word 4 for a pan, where c is
// dropped, and in word 5 for a pointer move. No completion is given, so a refused move has nothing
// to release.
int App_postMove(EngineInstance *instance, intptr_t code, intptr_t a, intptr_t b, intptr_t c)
{
    intptr_t inst = reinterpret_cast<intptr_t>(instance);
    if (code == AppEvent_codePan) {
        intptr_t block[7] = {code, inst, a, b, AppEvent_moveStep, 0, 0};
        return AppEvent_post(block, nullptr, 0) ? 0 : 1;
    }
    if (code == AppEvent_codePointer) {
        intptr_t block[7] = {code, inst, a, b, c, AppEvent_moveStep, 0};
        return AppEvent_post(block, nullptr, 0) ? 0 : 1;
    }
    // Nothing was posted: answer "refused", never "queued".
    return 1;
}

void App_compressMoves(EngineInstance *instance, intptr_t code)
{
    // Does nothing unless the engine is live.
    if (AppQueueRecord *q = queueOf(instance))
        EventQ_compress(q->ring, code);
}

int App_runPendingCall(EngineInstance *instance)
{
    AppQueueRecord *q = queueOf(instance);
    if (!q)
        return Res_missingArgument;
    AppEvent call;
    // The take's result is returned as it is, and the call still runs when it reports a stop
    // request.
    int r = EventQ_takeCall6(q->ring, &call);
    // The taken entry runs only when it is an application code 6 call with a function. Its
    // completion is not run here.
    if (call.kind == AppEvent_kindApp && call.block[0] == AppEvent_codeCallAmongMoves) {
        AppCallFn fn = reinterpret_cast<AppCallFn>(call.block[2]);
        if (fn)
            fn(instance, reinterpret_cast<void *>(call.block[3]));
    }
    return r;
}

// --------------------------------------------------------------- the loop

int App_eventLoop(EngineContext *context)
{
    // With no context, instance or queue, the loop returns at once.
    EngineInstance *inst = context ? context->instance : nullptr;
    if (!inst || !inst->queue)
        return 0;
    AppEvent entry;
    // The loop ends on the first take that does not answer Res_ok, or when an entry reports the
    // close event.
    while (EventQ_take(inst->queue->ring, &entry) == Res_ok) {
        if (App_dispatchEntry(inst, &entry))
            break;
    }
    return 0;
}

int App_dispatchEntry(EngineInstance *instance, const AppEvent *entry)
{
    // Only a host entry carrying the close code ends the loop. Application events never do.
    if (entry->kind == AppEvent_kindHost) {
        App_handleApiEvent(instance, entry->block);
        return entry->block[0] == AppEvent_codeClose ? 1 : 0;
    }
    App_dispatchAppEvent(instance, entry->block);
    return 0;
}

void App_handleApiEvent(EngineInstance *instance, const intptr_t *ev)
{
    const FvAppCallbacks *cb = &instance->queue->callbacks;
    switch (ev[0]) {
    case HostEvent_keyPress:
        if (cb->keyPress)
            cb->keyPress(instance, ev[2], ev[3]);
        break;
    case HostEvent_keyRelease:
        if (cb->keyRelease)
            cb->keyRelease(instance, ev[2]);
        break;
    case HostEvent_resume:
        if (cb->resume)
            cb->resume(instance);
        break;
    case HostEvent_shutdown:
        // The task's stop request is cleared before the close hooks and slot 4 run.
        Task_clearStop(instance->context);
        // Hook 1 is closed before hook 0, and empty hooks or hooks without a close routine are
        // skipped.
        for (int i = 1; i >= 0; i--) {
            AppCloseHook *hook = instance->closeHooks[i];
            if (hook && hook->close)
                hook->close(hook, instance);
        }
        if (cb->close)
            cb->close(instance);
        break;
    default: break;
    }
}

void App_dispatchAppEvent(EngineInstance *instance, const intptr_t *b)
{
    const FvAppCallbacks *cb = &instance->queue->callbacks;
    switch (b[0]) {
    // The block is passed on as writable for the configuration handling.
    case AppEvent_codeConfig: App_setConfigFromEvent(instance, const_cast<intptr_t *>(b)); break;
    case 1:
        if (cb->guardedValue)
            cb->guardedValue(instance, arg(b, 1));
        break;
    case AppEvent_codeOpenResolved:
        if (cb->openResolved)
            cb->openResolved(instance, arg(b, 1), arg(b, 2), arg(b, 3), arg(b, 4), arg(b, 5));
        // Word w4 is freed after slot 8 has run, and also when the slot is empty, so the slot must
        // not keep it.
        Mem_free(reinterpret_cast<void *>(arg(b, 4)));
        break;
    case AppEvent_codeOpenUrl: dispatchOpenUrl(instance, cb, b); break;
    case AppEvent_codeCall:
    case AppEvent_codeCallAmongMoves:
        // This serves both code 5 and code 6 calls. A null function makes the event do nothing.
        if (AppCallFn fn = reinterpret_cast<AppCallFn>(arg(b, 1)))
            fn(instance, reinterpret_cast<void *>(arg(b, 2)));
        break;
    case 7:
        if (cb->key)
            cb->key(instance, arg(b, 1));
        break;
    case 8:
        if (cb->documentShown)
            cb->documentShown(instance);
        break;
    case 9:
        if (cb->secondWordValue)
            cb->secondWordValue(instance, arg(b, 2));
        break;
    case 10:
        if (cb->fourValues)
            cb->fourValues(instance, arg(b, 1), arg(b, 2), arg(b, 3), arg(b, 4));
        break;
    case 12:
        if (cb->callableValue)
            cb->callableValue(instance, arg(b, 1));
        break;
    case 13:
        if (cb->stop)
            cb->stop(instance, 0);
        break;
    case 14:
        if (cb->valuePair)
            cb->valuePair(instance, arg(b, 1), arg(b, 2));
        break;
    case AppEvent_codePan:
        if (cb->pan)
            cb->pan(instance, arg(b, 1), arg(b, 2), arg(b, 3));
        break;
    case 16:
        if (cb->singleValue)
            cb->singleValue(instance, arg(b, 1));
        break;
    case 17:
        if (cb->plainNotice)
            cb->plainNotice(instance);
        break;
    case AppEvent_codePointer:
        // The pointer slot receives w3 first, then w1, w2 and w4.
        if (cb->pointer)
            cb->pointer(instance, arg(b, 3), arg(b, 1), arg(b, 2), arg(b, 4));
        break;
    case 19:
        if (cb->pointerPress)
            cb->pointerPress(instance);
        break;
    case 20:
        if (cb->zoomCentrePoint)
            cb->zoomCentrePoint(instance, arg(b, 1), arg(b, 2), arg(b, 3));
        break;
    case 21:
        if (cb->timedZoomCentrePoint)
            cb->timedZoomCentrePoint(instance, arg(b, 1), arg(b, 2), arg(b, 3));
        break;
    case 22:
        if (cb->otherZoomCentrePoint)
            cb->otherZoomCentrePoint(instance, arg(b, 1), arg(b, 2), arg(b, 3));
        break;
    case 23:
        if (cb->choice)
            cb->choice(instance, arg(b, 1), arg(b, 2), arg(b, 3), arg(b, 4), arg(b, 5));
        break;
    case 24:
        if (cb->offeredValue)
            cb->offeredValue(instance, arg(b, 1));
        break;
    case 25:
        if (cb->urgentNotice)
            cb->urgentNotice(instance);
        break;
    case 26:
        if (cb->capture)
            cb->capture(instance, arg(b, 1), arg(b, 2), arg(b, 3));
        break;
    case 27:
        if (cb->fit)
            cb->fit(instance, arg(b, 1));
        break;
    default: // 4, 11 and unknown codes
        break;
    }
}

// ------------------------------------------------ requests and handlers

int App_sendRequest(EngineInstance *instance, int32_t code, void *record)
{
    // The host is told of the request first, even when there is no queue. Without a queue the
    // answer is 0, because no handler is asked.
    if (!instance)
        return 0;
    Host_engineRequest(instance->host, code, record);
    if (!instance->queue)
        return 0;
    return Handlers_dispatchRequest(instance->queue->handlers, code,
                                    reinterpret_cast<intptr_t>(record),
                                    reinterpret_cast<intptr_t>(instance));
}

void App_reportError(EngineInstance *instance, int32_t code, intptr_t argument)
{
    if (!instance)
        return;
    // The host's alert is shown first; handlers are asked only when a queue exists.
    Host_showErrorAlert(instance->host, code);
    if (instance->queue)
        Handlers_dispatchError(instance->queue->handlers, code, argument,
                               reinterpret_cast<intptr_t>(instance));
}

int App_addRequestListener(EngineInstance *instance, HandlerFn handler, HandlerFn reference,
                           int position, void *userData)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    // Without a queue, a null list is handed on, and the result is whatever Handlers_addRequest
    // answers for it.
    return Handlers_addRequest(q ? q->handlers : nullptr, handler, reference, position, userData);
}

void App_removeRequestListener(EngineInstance *instance, HandlerFn handler)
{
    if (instance && instance->queue)
        Handlers_remove(instance->queue->handlers, handler);
}

int App_addErrorListener(EngineInstance *instance, HandlerFn handler, HandlerFn reference,
                         int position, void *userData)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    return Handlers_addError(q ? q->handlers : nullptr, handler, reference, position, userData);
}

int App_registerObject(EngineInstance *instance, int32_t id, void *object)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    if (!q || id == 0)
        return Res_missingArgument;
    // The id is widened through uint32_t, so a negative id becomes a large key and is never
    // sign-extended. For example, -1 becomes 0xFFFFFFFF, which sorts as unsigned in compareIds.
    void *key = reinterpret_cast<void *>(uintptr_t(uint32_t(id)));
    // Set or add: at most one entry per id.
    while (Map_remove(q->objects, key) == Res_ok) {
    }
    return Map_insert(q->objects, key, object);
}

void App_unregisterObject(EngineInstance *instance, int32_t id)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    if (q && id != 0)
        Map_remove(q->objects, reinterpret_cast<void *>(uintptr_t(uint32_t(id))));
}

void *App_getObject(EngineInstance *instance)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    void *object = nullptr;
    if (q) // a missing entry leaves object null
        (void)Map_find(q->objects, reinterpret_cast<void *>(uintptr_t(App_objectViewer)), &object);
    return object;
}

int App_addStopHook(EngineInstance *instance, AppStopFn function)
{
    AppQueueRecord *q = instance ? instance->queue : nullptr;
    if (!q)
        return Res_missingArgument;
    // A new hook goes at the head of the list, so the newest hook comes first. Adding a hook does
    // not call it.
    AppStopHook *h = static_cast<AppStopHook *>(Mem_malloc(sizeof(AppStopHook)));
    if (!h)
        return Res_noMemory;
    h->function = function;
    h->next = q->stopHooks;
    q->stopHooks = h;
    return Res_ok;
}
