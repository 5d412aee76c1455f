// The display manager's context: its settings, buffers, locks, listeners
// and the three update tasks, and the order in which they are made and
// given back.
//
// The context is made once by the engine's module start table and freed by
// its stop table. Start-up runs thirteen steps; the first failure tears
// down whatever was made (Dispman_fini) and leaves the engine without a
// context. Shut-down asks the three updaters to stop (the thumbnail
// updater first, the quick updater last), waits for them in the same order
// and then frees everything.
#include "viewer/dispman/dispman.h"
#include "viewer/display/viewerstate.h"

#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "graphics/graphics.h"
#include "viewer/dispman/pagerender.h"
#include "viewer/dispman/thumbqueue.h"
#include "platform/api/errortext.h"
#include "viewer/dispman/dispupdate.h"
#include "viewer/dispman/handlerreg.h"

namespace {

// Number of observer bucket heads; Mem_calloc in startUp allocates this many null heads.
constexpr int32_t observerBuckets = 12;
// Stack sizes passed to Task_create. The quick updater gets the smaller one; the high-quality and
// thumbnail updaters share the larger one.
constexpr size_t quickStack = 4096;
constexpr size_t updaterStack = 16384;
// Event-processor kinds of the two listeners.
constexpr int32_t loadMessageKind = 1;
// Listener kinds used by both EventProc_addListener and EventProc_removeListener, so each removal
// names the same kind and function that were added.
constexpr int32_t busyMessageKind = 6;
// Codes of the load messages.
constexpr int32_t codeCleared = 0;
constexpr int32_t codeLaidOut = 14;
constexpr int32_t codeLoaded = 15;
constexpr int32_t codeLoadedToo = 16;

// Bits of dm->listening. Each is set only after its listener was added, so Dispman_free removes
// exactly the listeners that startUp registered.
constexpr uint32_t listeningLoad = 1;
constexpr uint32_t listeningBusy = 2;

// Null-safe form of Dispman_of, used by every entry point that may run before start-up or after
// teardown.
DispmanCtx *dispmanOf(EngineContext *context)
{
    return context ? Dispman_of(context) : nullptr;
}

// One setting from the default domain (a key read first takes the default
// into the store).
int32_t setting(EngineContext *context, const char *key, uint32_t fallback)
{
    // The null domain argument selects the default domain. For example, a store without
    // "DispmanPageBorderWidth" gives pageBorder 32.
    return static_cast<int32_t>(Config_getIntA(context, context->config, nullptr, key, fallback));
}

void readSettings(EngineContext *context, DispmanCtx *dm)
{
    // Read before the band memories exist, because startUp sizes both allocations from these
    // values. With nothing stored, the page band is 71680 bytes and the thumbnail band 12288.
    dm->pageBandSize = uint32_t(setting(context, "DispmanPageBufferSize", Dispman_pageBandDefault));
    dm->thumbBandSize =
        uint32_t(setting(context, "DispmanThumbBufferSize", Dispman_thumbBandDefault));
    dm->pageBorder = setting(context, "DispmanPageBorderWidth", 32);
    // Keys and defaults are paired by index in DrawQuality order, so moving a key means moving its
    // default too. For example, index 4 reads "RendererQualityUi" with default 5.
    static constexpr const char *qualityKeys[DrawQuality_count] = {
        "RendererQualityBox",  "RendererQualityImage", "RendererQualityPath",
        "RendererQualityText", "RendererQualityUi",    "RendererQualityWa"};
    static constexpr uint32_t qualityDefaults[DrawQuality_count] = {15, 15, 15, 15, 5, 10};
    for (uint32_t i = 0; i < DrawQuality_count; i++)
        dm->quality[i] = setting(context, qualityKeys[i], qualityDefaults[i]);
    // Same pairing in DrawCost order. Index 0, "RendererCostLimit", defaults to 0, and a view
    // whose limit is 0 makes Dispman_viewShowsThumbnails false.
    static constexpr const char *costKeys[DrawCost_count] = {
        "RendererCostLimit",         "RendererCostPath",
        "RendererCostPathStroked",   "RendererCostImage",
        "RendererCostImageUncached", "RendererCostGlyph",
        "RendererCostGlyphUncached", "RendererCostUi"};
    static constexpr uint32_t costDefaults[DrawCost_count] = {0,     377, 993, 237,
                                                              65536, 2,   379, 1000};
    for (uint32_t i = 0; i < DrawCost_count; i++)
        dm->cost[i] = setting(context, costKeys[i], costDefaults[i]);
    dm->redrawMode = setting(context, "RendererRedrawMode", Dispman_redrawModeDefault);
}

// Each updater is given the engine context as its argument, not dm.
int startTask(DispmanCtx *dm, Task **task, int32_t priority, TaskEntryFn body, const char *name,
              size_t stack)
{
    return Task_create(dm->context, task, priority, body, dm->context, name, stack);
}

// Without an Edr_App nothing is installed, and start-up still succeeds.
void installHooks(EngineContext *context)
{
    Edr_App *ea = Edr_App_get(context);
    if (!ea)
        return;
    Edr_DisplayHooks &h = ea->displayHooks;
    h.argument = context;
    h.areaChanged = Dispman_queueArea;
    h.objectChanged = Dispman_queueObjectRedraw;
    h.thumbnail = Dispman_onDocumentChanged;
}

// Clears the hooks only when their argument is this context, so hooks installed for another
// context stay in place.
void removeHooks(EngineContext *context)
{
    Edr_App *ea = Edr_App_get(context);
    if (ea && ea->displayHooks.argument == context)
        ea->displayHooks = Edr_DisplayHooks{};
}

// The handler registry, owned by dm. 0; 1 when memory runs out (nothing is
// left then).
int makeHandlers(DispmanCtx *dm)
{
    HandlerRegistry *registry =
        static_cast<HandlerRegistry *>(Mem_calloc(1, sizeof(HandlerRegistry)));
    if (!registry)
        return Res_noMemory;
    // Any init failure is reported as Res_noMemory and the registry is freed here, so dm->handlers
    // stays null and Dispman_free skips HandlerReg_fini.
    if (HandlerReg_init(registry, dm) != 0) {
        Mem_free(registry);
        return Res_noMemory;
    }
    dm->handlers = registry;
    return Res_ok;
}

// Steps 2 to 13 of start-up (see Dispman_init).
int startUp(EngineContext *context, DispmanCtx *dm)
{
    // Each early return leaves the partly built context to Dispman_init, which tears it down with
    // Dispman_fini.
    readSettings(context, dm);
    // Both results are checked together; if only one allocation succeeded, it is still held in dm
    // and freed by Dispman_free.
    dm->pageBandMemory = Mem_malloc(dm->pageBandSize);
    dm->thumbBandMemory = Mem_malloc(dm->thumbBandSize);
    if (!dm->pageBandMemory || !dm->thumbBandMemory)
        return Res_noMemory;
    // The render buffers are built over the page band memory. dm keeps owning that memory, and
    // Dispman_free releases it only after RenderBuffers_free.
    int err =
        RenderBuffers_create(context, &dm->renderBuffers, dm->pageBandMemory, dm->pageBandSize);
    if (err)
        return err;
    dm->renderingEnabled = 1;
    dm->observers =
        static_cast<DispmanObserver **>(Mem_calloc(observerBuckets, sizeof(DispmanObserver *)));
    if (!dm->observers)
        return Res_noMemory;
    if ((err = makeHandlers(dm)) != 0)
        return err;
    Lock_init(context, &dm->quickPassLock);
    Lock_init(context, &dm->renderLock);
    dm->busyCount = 0;
    Lock_init(context, &dm->busyLock);
    Lock_init(context, &dm->viewLock);
    Lock_init(context, &dm->thumbLock);
    dm->thumbLockOnClear = 1;
    // Each semaphore starts at 0 with a maximum of 1, so several signals before a wait collapse
    // into a single wake.
    Sem_init(context, &dm->completion, 0, 1);
    Sem_init(context, &dm->quickWake, 0, 1);
    Sem_init(context, &dm->hqWake, 0, 1);
    Sem_init(context, &dm->thumbWake, 0, 1);
    // The queue keeps the address of interruptAllowed, which is still 0 from Mem_calloc here. It
    // becomes 1 further down, after the quick updater is started.
    DispmanQueue_init(context, &dm->queue, DispmanQueue_baseCapacity, &dm->interruptAllowed);
    // Each listener is recorded in listening right after it is added, so if the second one fails,
    // only the first is removed during teardown.
    if ((err = EventProc_addListener(context, context->eventProc, loadMessageKind,
                                     Dispman_onLoadMessage, nullptr)) != 0)
        return err;
    dm->listening |= listeningLoad;
    if ((err = EventProc_addListener(context, context->eventProc, busyMessageKind,
                                     Dispman_onBusyMessage, nullptr)) != 0)
        return err;
    dm->listening |= listeningBusy;
    if ((err = startTask(dm, &dm->quickUpdater, Dispman_quickPriority, Dispman_quickUpdaterMain,
                         "DispMan_quickUpdater", quickStack)) != 0)
        return err;
    // Set before the high-quality task is created, since it may run at once. keepHqAlive 1 makes a
    // stop request count as an interruption until Dispman_stopThreads clears it.
    dm->hqRunning = 0;
    dm->hqPending = 0;
    dm->keepHqAlive = 1;
    dm->interruptAllowed = 1;
    dm->maxHqInterrupts = uint32_t(setting(context, "Dispman_MaxHqInterrupts", 8));
    // Read from the "Core" domain rather than the default one; any non-zero value enables
    // thumbnails.
    dm->thumbnailsEnabled =
        Config_getIntA(context, context->config, u"Core", "Vexlan_enableThumbnails", 1) != 0;
    if ((err = startTask(dm, &dm->hqUpdater, Dispman_hqPriority, Dispman_hqUpdaterMain,
                         "DispMan_hqUpdater", updaterStack)) != 0)
        return err;
    if ((err = startTask(dm, &dm->thumbUpdater, Dispman_thumbPriority, Dispman_tnUpdaterMain,
                         "DispMan_tnUpdater", updaterStack)) != 0)
        return err;
    // Hooks go in last, so document changes reach the queue and updaters only after all of them
    // exist.
    installHooks(context);
    return Res_ok;
}

// Null tasks, left by a failed start-up or an earlier join, are skipped.
void stopTask(Task *task)
{
    if (task)
        Engine_abortIfError(Task_requestStop(task));
}

// The pointer is nulled after the join, so Dispman_free sees no updater left and a repeated join
// returns at once.
void joinTask(Task **task)
{
    if (!*task)
        return;
    Engine_abortIfError(Task_join(*task));
    *task = nullptr;
}

} // namespace

DispmanCtx *Dispman_of(EngineContext *context)
{
    ViewerState *state = Viewer_state(context);
    return state ? state->dispman : nullptr;
}

int Dispman_set(EngineContext *context, DispmanCtx *dm)
{
    // Setting a manager creates the viewer state if needed. Clearing one only looks the state up,
    // and with no state there is nothing to clear, so the result is 0.
    ViewerState *state = dm ? Viewer_makeState(context) : Viewer_state(context);
    if (!state)
        return dm ? Res_noMemory : Res_ok;
    state->dispman = dm;
    // Once the manager is cleared, the viewer state may be empty and is dropped.
    if (!dm)
        Viewer_dropEmptyState(context);
    return Res_ok;
}

int Dispman_init(EngineContext *context)
{
    if (!context)
        return Res_nullInput;
    // A second init returns 0 and keeps the existing context and its settings.
    if (Dispman_of(context))
        return Res_ok;
    DispmanCtx *dm = static_cast<DispmanCtx *>(Mem_calloc(1, sizeof(DispmanCtx)));
    if (!dm)
        return Res_noMemory;
    dm->context = context;
    // Registered before startUp so that Dispman_fini, which looks the context up through the
    // viewer state, can find it when a step fails.
    if (Dispman_set(context, dm) != Res_ok) {
        Mem_free(dm);
        return Res_noMemory;
    }
    // On failure nothing of the context remains, and the failing step's error is returned.
    int err = startUp(context, dm);
    if (err)
        Dispman_fini(context);
    return err;
}

void Dispman_fini(EngineContext *context)
{
    if (!dispmanOf(context))
        return;
    // All three stop requests go out before any join, so the updaters wind down together rather
    // than one after another.
    Dispman_stopThreads(context);
    Dispman_joinThreads(context);
    Dispman_free(context);
}

void Dispman_stopThreads(EngineContext *context)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm)
        return;
    stopTask(dm->thumbUpdater);
    // Cleared first, so that the high-quality updater ends instead of
    // treating the request as an interruption.
    dm->keepHqAlive = 0;
    stopTask(dm->hqUpdater);
    stopTask(dm->quickUpdater);
}

void Dispman_joinThreads(EngineContext *context)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm)
        return;
    // Joined in the same order they were asked to stop.
    joinTask(&dm->thumbUpdater);
    joinTask(&dm->hqUpdater);
    joinTask(&dm->quickUpdater);
}

void Dispman_stopUpdaters(EngineContext *context)
{
    Dispman_stopThreads(context);
    Dispman_joinThreads(context);
}

void Dispman_free(EngineContext *context)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm)
        return;
    // The updaters read the context: they end before it goes.
    if (dm->quickUpdater || dm->hqUpdater || dm->thumbUpdater)
        Dispman_stopUpdaters(context);
    // Hooks come out before the queue, views and observers are freed, so the document layer stops
    // calling into them first.
    removeHooks(context);
    // Not listening any more is all that matters here.
    if (dm->listening & listeningLoad)
        (void)EventProc_removeListener(context->eventProc, loadMessageKind, Dispman_onLoadMessage,
                                       nullptr);
    if (dm->listening & listeningBusy)
        // A listener that is already gone needs no removing; teardown goes on.
        (void)EventProc_removeListener(context->eventProc, busyMessageKind, Dispman_onBusyMessage,
                                       nullptr);
    // Observer entries are freed before the bucket array that heads them.
    Dispman_freeObservers(dm);
    Mem_free(dm->observers);
    if (dm->handlers) {
        HandlerReg_fini(dm->handlers);
        Mem_free(dm->handlers);
        dm->handlers = nullptr;
    }
    ThumbQueue_clear(dm);
    // Dispman_destroyView unlinks the head of dm->views, so the loop ends when the list is empty.
    // A local copy is passed because destroyView nulls it.
    while (dm->views) {
        DispmanView *view = dm->views;
        Dispman_destroyView(context, &view);
    }
    // Semaphores and locks are finished only after the updaters are joined and the views are gone,
    // so no task can still be waiting on them.
    DispmanQueue_free(&dm->queue);
    Sem_fini(&dm->completion);
    Sem_fini(&dm->quickWake);
    Sem_fini(&dm->hqWake);
    Sem_fini(&dm->thumbWake);
    Lock_fini(&dm->quickPassLock);
    Lock_fini(&dm->renderLock);
    Lock_fini(&dm->busyLock);
    Lock_fini(&dm->viewLock);
    Lock_fini(&dm->thumbLock);
    // The render buffers go before the page band memory they were created over.
    RenderBuffers_free(dm->renderBuffers);
    Mem_free(dm->pageBandMemory);
    Mem_free(dm->thumbBandMemory);
    // dm is freed before it is unregistered; Dispman_set with null writes only to the viewer state
    // and never reads dm.
    Mem_free(dm);
    (void)Dispman_set(context, nullptr);
}

void Dispman_setHqPriority(EngineContext *context, int normal)
{
    DispmanCtx *dm = dispmanOf(context);
    // Non-zero normal restores priority 1; zero raises the high-quality updater to the quick
    // updater's priority 3. Nothing happens when that updater is not running.
    if (dm && dm->hqUpdater)
        Task_setPriority(dm->hqUpdater, normal ? Dispman_hqPriority : Dispman_quickPriority);
}

void Dispman_syncQuickPass(EngineContext *context)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm)
        return;
    // The quick updater holds this lock for a whole pass, so acquiring it blocks until a running
    // pass ends. It is released at once, and no state is read.
    Lock_acquire(&dm->quickPassLock);
    Lock_release(&dm->quickPassLock);
}

void Dispman_wakeThumbnailsIfIdle(DispmanCtx *dm)
{
    Lock_acquire(&dm->busyLock);
    // The count is read under busyLock, but the semaphore is posted after release, so a busy
    // message arriving in between does not cancel this wake.
    bool idle = dm->busyCount == 0;
    Lock_release(&dm->busyLock);
    if (idle)
        Sem_signal(&dm->thumbWake);
}

bool Dispman_viewShowsThumbnails(const DispmanView *view)
{
    // Both budget modes qualify only with a non-zero cost limit. For example, budget mode with a
    // limit of 0 gives false.
    return view &&
           (view->redrawMode == DispmanRedraw_budget ||
            view->redrawMode == DispmanRedraw_budgetQuick) &&
           view->cost[DrawCost_limit] != 0;
}

bool Dispman_thumbnailsWanted(DispmanCtx *dm)
{
    Lock_acquire(&dm->viewLock);
    bool wanted = false;
    // The walk stops at the first view that shows thumbnails, and holds viewLock so no view is
    // unlinked meanwhile.
    for (DispmanView *v = dm->views; v && !wanted; v = v->next)
        wanted = Dispman_viewShowsThumbnails(v);
    Lock_release(&dm->viewLock);
    return wanted;
}

void Dispman_onLoadMessage(EngineContext *context, EventProcMsg *msg, void *, int *)
{
    DispmanCtx *dm = dispmanOf(context);
    // A message without a payload is ignored, just like one arriving with no display manager.
    const EventProcCodeMsg *m = msg ? static_cast<const EventProcCodeMsg *>(msg->payload) : nullptr;
    if (!dm || !m)
        return;
    switch (m->code) {
    // Resetting failedSerial lets thumbnail jobs of a previously failed document be queued again.
    case codeCleared:
        dm->markAllDoc = nullptr;
        dm->failedSerial = 0;
        break;
    case codeLaidOut:
        // A null awaited never matches, so code 14 posts completion only while some caller waits
        // for a named document.
        if (dm->awaited && m->document == dm->awaited)
            Sem_signal(&dm->completion);
        break;
    case codeLoaded:
    case codeLoadedToo:
        dm->markAllDoc = m->document;
        // The decrement stops at 0. For example, busy count 1 followed by code 15 gives 0, and the
        // thumbnail updater is woken; a further code 16 leaves the count at 0.
        Lock_acquire(&dm->busyLock);
        if (dm->busyCount > 0)
            dm->busyCount--;
        Lock_release(&dm->busyLock);
        Dispman_wakeThumbnailsIfIdle(dm);
        // The quick updater is woken on every load, whether the count reached 0 or not.
        Sem_signal(&dm->quickWake);
        break;
    default: break;
    }
}

void Dispman_onBusyMessage(EngineContext *context, EventProcMsg *, void *, int *)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm)
        return;
    Lock_acquire(&dm->busyLock);
    // Each busy message needs a later code 15 or 16 before the thumbnail updater is woken again.
    dm->busyCount++;
    Lock_release(&dm->busyLock);
}

DispmanView *DocList_nextLocked(DispmanCtx *dm, DispmanView **view, int32_t, intptr_t)
{
    Lock_acquire(&dm->viewLock);
    DispmanView *next = dm->views;
    // The previous view is searched for by address on the list rather than followed through its
    // next pointer, so a view destroyed between calls is never dereferenced.
    if (*view) {
        DispmanView *v = dm->views;
        while (v && v != *view)
            v = v->next;
        // A view no longer on the list starts the walk again.
        next = v ? v->next : dm->views;
    }
    *view = next;
    // The returned view is not protected once viewLock is released; another task may unlink it
    // before the caller uses it.
    Lock_release(&dm->viewLock);
    return next;
}
