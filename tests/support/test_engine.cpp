/*
 * Builds a headless host with an engine heap and, on top of it, a test engine with a manual clock,
 * a context, stream types, document ops, a host thread and a scheduler. TestEngine_open makes
 * these in order and hands any partial state to TestEngine_close, which undoes it in reverse and
 * zeroes the record. Slices and callbacks run under a setjmp recovery point, so an engine abort
 * that long-jumps there comes back as -1.
 */
#include "tests/support/test_engine.h"
#include "document/edr/docstate.h"

bool TestHeap_open(TestHeap *t, size_t heapBytes, int mode)
{
    t->instance = nullptr;
    t->host = Headless_createContext(heapBytes);
    if (!t->host)
        return false;
    Headless_setCurrent(t->host);
    t->instance = Mem_createEngineContext(mode);
    if (!t->instance) {
        Headless_destroyContext(t->host);
        t->host = nullptr;
        return false;
    }
    t->instance->host = t->host;
    Host_setInstance(t->host, t->instance);
    Mem_resetContext();
    if (mode == 1)
        Mem_setChunkMode(1);
    return true;
}

void TestHeap_close(TestHeap *t)
{
    if (t->instance) {
        Mem_releaseChunks();
        Host_setInstance(t->host, nullptr);
        t->instance = nullptr;
    }
    Headless_destroyContext(t->host);
    t->host = nullptr;
}

size_t TestHeap_usedBytes()
{
    MemStats s;
    // When the stats cannot be read, zero bytes are reported in place of an error.
    if (Mem_getStats(&s) != 0)
        return 0;
    return s.usedBytes;
}

#include <pthread.h>

#include <csetjmp>

#include "core/task/task.h"
#include "platform/host/hostthread.h"
#include "platform/vfs/vfs.h"
#include "tests/support/document_ops.h"
#include "tests/support/stream_types.h"

bool TestEngine_open(TestEngine *e, size_t heapBytes)
{
    *e = TestEngine{};
    if (!TestHeap_open(&e->heap, heapBytes, 0))
        return false;
    e->host = e->heap.host;
    e->instance = e->heap.instance;
    Headless_setManualClock(e->host, 1);
    e->context = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    if (e->context) {
        e->context->instance = e->instance;
        e->instance->context = e->context;
        if (TestSupport_registerStreamTypes(e->context) &&
            TestSupport_installDocumentOps(e->context) &&
            HostThread_create(e->host, nullptr, nullptr, 0) &&
            Task_initScheduler(e->instance, AlienThread_getInstaller()) == 0) {
            e->scheduler = e->context->scheduler;
            return true;
        }
    }
    // Close checks each pointer, so it undoes just the part of open that succeeded.
    TestEngine_close(e);
    return false;
}

void TestEngine_close(TestEngine *e)
{
    if (e->host)
        HostThread_destroyAll(e->host);
    // If Mem_calloc failed, the context is null and only the heap and host are closed.
    if (e->instance && e->context) {
        Task_finiScheduler(e->instance);
        Vfs_unregisterTypes(e->context);
        e->instance->context = nullptr;
        Document_freeState(e->context);
        Mem_free(e->context);
    }
    TestHeap_close(&e->heap);
    *e = TestEngine{};
}

// Kept free of objects with destructors: an abort long-jumps into it.
int TestEngine_runSlice(TestEngine *e)
{
    // setjmp returns nonzero only when an abort long-jumps to recovery.
    if (setjmp(e->instance->recovery) != 0)
        return -1;
    return Task_runSlice(e->instance);
}

int TestEngine_runAll(TestEngine *e, int limit)
{
    int slices = 0;
    // Stops at the limit or after a slice returns 0, which is counted: limit 5 with slices
    // returning 1, 1, 0 gives 3.
    while (slices < limit) {
        int r = TestEngine_runSlice(e);
        if (r < 0)
            return -1;
        slices++;
        if (r == 0)
            break;
    }
    return slices;
}

int TestEngine_catch(TestEngine *e, void (*fn)(void *arg), void *arg)
{
    if (setjmp(e->instance->recovery) != 0)
        return -1;
    fn(arg);
    return 0;
}

namespace {

struct StackRun {
    void (*fn)(void *);
    void *arg;
};

void *runStackThread(void *p)
{
    StackRun *run = static_cast<StackRun *>(p);
    run->fn(run->arg);
    return nullptr;
}

} // namespace

bool TestThread_runWithStack(size_t stackBytes, void (*fn)(void *arg), void *arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    StackRun run = {fn, arg};
    pthread_t thread;
    // If the stack size is refused, no thread is made and false is returned.
    bool started = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                   pthread_create(&thread, &attr, runStackThread, &run) == 0;
    pthread_attr_destroy(&attr);
    // Joining before returning keeps run, which lives on this stack, valid for the thread.
    if (started)
        pthread_join(thread, nullptr);
    return started;
}
