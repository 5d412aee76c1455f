// Running a benchmark's body on an engine task: documents take engine locks,
// which only tasks may hold, so the body is posted as a task and the test
// engine runs until it ends (or the step budget is spent).
#pragma once

#include <functional>
#include <utility>

#include "core/task/task.h"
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
