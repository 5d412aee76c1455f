// The engine that document fuzz targets run their inputs in: a test heap
// with the worker pool, the application's message dispatcher and timer
// thread, the character-set hooks and a configuration store, and the
// document application started and stopped on engine tasks. The heap must
// be back at its baseline when the engine stops.
//
// run and runPlain start and stop all of it around one input. kept and
// runKept start it once, on the first input, and keep it for every input
// after it (as libFuzzer allows): the heap, the threads and the
// application cost far more to make than a small input costs to read, so
// a target that made them afresh read a few inputs a second. Each input
// must still leave the heap as it found it.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "core/config/config.h"
#include "core/task/eventproc.h"
#include "core/task/lock.h"
#include "core/task/task.h"
#include "core/task/timer.h"
#include "core/task/timerq.h"
#include "core/task/worker.h"
#include "core/mem/mem.h"
#include "core/text/charset.h"
#include "core/text/charset_cjk.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "platform/api/engine.h"
#include "tests/support/test_engine.h"

namespace appfuzz {

inline void require(bool ok)
{
    if (!ok)
        abort();
}

// Runs fn(argument) on an engine task until the engine is idle.
inline void runOnTask(TestEngine *engine, void (*fn)(void *), void *argument)
{
    Task *t = nullptr;
    require(Task_create(engine->context, &t, 3, fn, argument, "fuzz", 4096) == 0);
    Task_detach(t);
    TestEngine_runAll(engine, 1000000);
}

inline void startApp(void *argument)
{
    require(Edr_App_init(static_cast<EngineContext *>(argument), 0) == 0);
}

inline void stopApp(void *argument)
{
    EngineContext *ctx = static_cast<EngineContext *>(argument);
    EventProcCodeMsg m{999, nullptr, nullptr, 0};
    require(EventProc_postPlainCode(ctx->eventProc, &m) == 0);
    AppMsg_drain(ctx->eventProc);
    require(TimerQ_stopThread(ctx, ctx->eventProc) == 0);
    Edr_App_fini(ctx);
    Config_freeStore(ctx, ctx->config);
    ctx->config = nullptr;
    AppMsg_destroyDispatcher(ctx->eventProc);
    ctx->eventProc = nullptr;
    Worker_shutdownPool(ctx);
}

// Starts the services and the application on engine (opened by the
// caller), runs body(argument) on a task, lets pending work finish, stops
// everything and checks that the heap is back where it was before the start.
inline void run(TestEngine *engine, void (*body)(void *), void *argument)
{
    EngineContext *ctx = engine->context;
    size_t baseline = TestHeap_usedBytes();
    require(Worker_initPool(ctx) == 0);
    require(AppMsg_createDispatcher(ctx, &ctx->eventProc) == 0);
    require(TimerQ_startThread(ctx, ctx->eventProc) == 0);
    require(Charset_createHooks(ctx) == 0 && Charset_installJapanese(ctx->charsetHooks) == 0);
    ctx->config = Config_createStore(ctx, u"fuzz");
    require(ctx->config != nullptr);
    runOnTask(engine, startApp, ctx);
    runOnTask(engine, body, argument);
    TimerQ_wakeThread(ctx);
    TestEngine_runAll(engine, 1000000);
    runOnTask(engine, stopApp, ctx);
    Charset_destroyHooks(ctx);
    require(TestHeap_usedBytes() == baseline);
}

// The lighter engine of targets that need only the worker pool, the
// message dispatcher and the document application: runs body(argument) on
// a task between the application's start and stop, and checks the heap is
// back at its baseline.
inline void stopPlainApp(void *argument)
{
    EngineContext *ctx = static_cast<EngineContext *>(argument);
    EventProcCodeMsg m{999, nullptr, nullptr, 0};
    require(EventProc_postPlainCode(ctx->eventProc, &m) == 0);
    AppMsg_drain(ctx->eventProc);
    Edr_App_fini(ctx);
    AppMsg_destroyDispatcher(ctx->eventProc);
    ctx->eventProc = nullptr;
    Worker_shutdownPool(ctx);
}

inline void runPlain(TestEngine *engine, void (*body)(void *), void *argument)
{
    EngineContext *ctx = engine->context;
    size_t baseline = TestHeap_usedBytes();
    require(Worker_initPool(ctx) == 0);
    require(AppMsg_createDispatcher(ctx, &ctx->eventProc) == 0);
    runOnTask(engine, startApp, ctx);
    runOnTask(engine, body, argument);
    TestEngine_runAll(engine, 1000000);
    runOnTask(engine, stopPlainApp, ctx);
    require(TestHeap_usedBytes() == baseline);
}

// What a finished input leaves for the engine to tidy later, tidied now,
// on a task, so that the heap can be counted: listeners removed from the
// application's dispatcher (a closed document's) are freed by its next
// delivery, so one message of no kind's interest is delivered; cancelled
// timers are freed by the next pass over the timers, so one is made (a
// plain engine has no timer thread to make it); and the configuration,
// whose every read of a missing key stores the key, starts afresh.
inline void settle(void *argument)
{
    EngineContext *ctx = static_cast<EngineContext *>(argument);
    EventProcCodeMsg m{999, nullptr, nullptr, 0};
    require(EventProc_postPlainCode(ctx->eventProc, &m) == 0);
    AppMsg_drain(ctx->eventProc);
    TimerQ_runDue(ctx, &ctx->eventProc->timers, AlienTimer_getTimeMs(ctx->instance));
    if (ctx->config) {
        Config_freeStore(ctx, ctx->config);
        ctx->config = Config_createStore(ctx, u"fuzz");
        require(ctx->config != nullptr);
    }
}

// The task that runs every input of a kept engine: made once and waiting
// on go between inputs. A task a run would cost a thread made and ended
// for each input, most of the time a small input takes.
struct Runner {
    Sem go;
    void (*fn)(void *);
    void *argument;
};

inline void runnerBody(void *argument)
{
    Runner *r = static_cast<Runner *>(argument);
    for (;;) {
        Sem_wait(&r->go);
        r->fn(r->argument);
    }
}

inline Runner &runner()
{
    static Runner r;
    return r;
}

// Runs fn(argument) on the runner task of engine until the engine is idle.
inline void runOnRunner(TestEngine *engine, void (*fn)(void *), void *argument)
{
    Runner &r = runner();
    r.fn = fn;
    r.argument = argument;
    Sem_signal(&r.go);
    require(TestEngine_runAll(engine, 1000000) >= 0);
}

// The services of a kept engine: Plain is the worker pool, the message
// dispatcher and the application; Full adds the timer thread, the
// character-set hooks and a configuration store.
enum class Services { Plain, Full };

// The engine of this process's target, opened with its services and the
// application on the first call (heapBytes its heap) and kept open for the
// later calls, which must ask for the same services.
inline TestEngine *kept(Services services, size_t heapBytes)
{
    static TestEngine engine;
    static bool open = false;
    if (open)
        return &engine;
    require(TestEngine_open(&engine, heapBytes));
    EngineContext *ctx = engine.context;
    require(Worker_initPool(ctx) == 0);
    require(AppMsg_createDispatcher(ctx, &ctx->eventProc) == 0);
    if (services == Services::Full) {
        require(TimerQ_startThread(ctx, ctx->eventProc) == 0);
        require(Charset_createHooks(ctx) == 0 && Charset_installJapanese(ctx->charsetHooks) == 0);
        // The East Asian encoders keep a reverse map per table, made on
        // first use and kept with the table: made here, before the state
        // inputs start from, so that the first input that encodes does not
        // leave it behind as if it had leaked.
        for (uint32_t code = 30; code <= 35; code++) {
            char *bytes = nullptr;
            if (Charset_fromUstrN(ctx, u"\u6F22", 1, &bytes, code) == 0)
                Mem_free(bytes);
        }
        ctx->config = Config_createStore(ctx, u"fuzz");
        require(ctx->config != nullptr);
    }
    runOnTask(&engine, startApp, ctx);
    Runner &r = runner();
    require(Sem_init(ctx, &r.go, 0, 1) == 0);
    Task *t = nullptr;
    require(Task_create(ctx, &t, 3, runnerBody, &r, "fuzz", 4096) == 0);
    Task_detach(t);
    require(TestEngine_runAll(&engine, 1000000) >= 0);
    // The state every input starts from: as an input leaves it.
    runOnRunner(&engine, settle, ctx);
    open = true;
    return &engine;
}

// Runs body(argument) on a task of a kept engine, lets the work it left
// (timers included) finish, and checks the heap is back where it was
// before the input. An engine that aborted back to its recovery point is
// a finding: it cannot be trusted with another input.
inline void runKept(TestEngine *engine, void (*body)(void *), void *argument)
{
    EngineContext *ctx = engine->context;
    size_t baseline = TestHeap_usedBytes();
    runOnRunner(engine, body, argument);
    if (ctx->timerThread)
        TimerQ_wakeThread(ctx);
    require(TestEngine_runAll(engine, 1000000) >= 0);
    runOnRunner(engine, settle, ctx);
    require(TestHeap_usedBytes() == baseline);
}

} // namespace appfuzz
