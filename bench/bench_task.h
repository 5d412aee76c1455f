// Running a benchmark's body on an engine task: documents take engine locks,
// which only tasks may hold, so the body is posted as a task and the test
// engine runs until it ends (or the step budget is spent).
#pragma once

#include <functional>
#include <utility>

#include <benchmark/benchmark.h>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/task/eventproc.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "document/edr/doc.h"
#include "tests/support/test_engine.h"

inline void Bench_runOnTask(TestEngine *e, std::function<void()> fn, int steps)
{
    Task *t = nullptr;
    if (Task_create(
            e->context, &t, 3, [](void *arg) { (*static_cast<std::function<void()> *>(arg))(); },
            &fn, "bench", 4096))
        return;
    Task_detach(t);
    TestEngine_runAll(e, steps);
}

// The services a benchmark's documents need on the engine's task: the
// worker pool, the application's message dispatcher and the document
// application. 0, or the first failing step's result.
inline int Bench_initApp(TestEngine *e)
{
    if (int r = Worker_initPool(e->context))
        return r;
    if (int r = AppMsg_createDispatcher(e->context, &e->context->eventProc))
        return r;
    return Edr_App_init(e->context, 0);
}

// Undoes Bench_initApp, on the engine's task, once the benchmark's
// documents are released.
inline void Bench_finiApp(TestEngine *e)
{
    Edr_App_fini(e->context);
    AppMsg_destroyDispatcher(e->context->eventProc);
    e->context->eventProc = nullptr;
    Worker_shutdownPool(e->context);
}

// Runs body on an engine task of a test engine of heapBytes, between
// Bench_initApp and Bench_finiApp, with a step budget of steps; a
// benchmark without its engine or services is skipped with the reason.
inline void Bench_withApp(benchmark::State &state, size_t heapBytes, int steps,
                          const std::function<void(TestEngine *)> &body)
{
    TestEngine e{};
    if (!TestEngine_open(&e, heapBytes)) {
        state.SkipWithError("no engine");
        return;
    }
    Bench_runOnTask(
        &e,
        [&] {
            if (Bench_initApp(&e)) {
                state.SkipWithError("set-up failed");
                return;
            }
            body(&e);
            Bench_finiApp(&e);
        },
        steps);
    TestEngine_close(&e);
}

// Runs body(arg) on an engine task of that name and lets the test engine
// run until it ends. False when the task cannot be made.
inline bool Bench_runTaskWith(TestEngine *e, void (*body)(void *), void *arg, const char *name)
{
    Task *t = nullptr;
    if (Task_create(e->context, &t, 3, body, arg, name, 4096) != 0)
        return false;
    Task_detach(t);
    TestEngine_runAll(e, 100000000);
    return true;
}

// A task body that frees the settings store of the engine context arg.
inline void Bench_freeConfig(void *arg)
{
    EngineContext *ctx = static_cast<EngineContext *>(arg);
    Config_freeStore(ctx, ctx->config);
    ctx->config = nullptr;
}
