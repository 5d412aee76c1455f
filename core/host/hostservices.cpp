// The engine's side of the host services: each entry point reaches the
// service in the table of a host (its host argument, or the current host
// for the services called without one). This object keeps the one piece of
// host-side state the engine holds, the current host, which the hosts set:
// a thread of the engine finds its engine instance through it.
#include "core/host/hostservices.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A plain global and not per thread, so every thread sees the host that the last Host_setCurrent
// set.
HostContext *currentHost = nullptr;

// A null host and a host without a table both give null, so each entry point needs a single test
// for both cases.
const HostServices *servicesOf(HostContext *host)
{
    return host ? host->services : nullptr;
}

} // namespace

void Host_setCurrent(HostContext *host)
{
    currentHost = host;
}

HostContext *Host_current()
{
    return currentHost;
}

// The instance follows the current host. With none, this is null, and Mem_heapContext then finds
// no heap.
EngineInstance *Host_getThreadContext()
{
    return currentHost ? currentHost->instance : nullptr;
}

void Host_setInstance(HostContext *host, EngineInstance *instance)
{
    if (host)
        host->instance = instance;
}

// The host writes back through size the count it actually gave. Null comes back when size is null,
// there is no host, or the slot is empty.
void *AlienMemory_malloc(size_t *size)
{
    const HostServices *services = servicesOf(currentHost);
    if (!size || !services || !services->memoryMalloc)
        return nullptr;
    return services->memoryMalloc(currentHost, size);
}

void Host_releaseBlock(void *block)
{
    const HostServices *services = servicesOf(currentHost);
    if (block && services && services->releaseBlock)
        services->releaseBlock(currentHost, block);
}

// Without the service 0 is returned, which is what the first real call answers too.
int64_t AlienTimer_getMs(HostContext *host)
{
    const HostServices *services = servicesOf(host);
    return services && services->timerGetMs ? services->timerGetMs(host) : 0;
}

int Host_fileChange(uint32_t kind, uint64_t *bytes)
{
    const HostServices *services = servicesOf(currentHost);
    // Without the service 0 is returned, so the change goes ahead.
    return services && services->fileChange ? services->fileChange(currentHost, kind, bytes) : 0;
}

void AlienDebug_print(const char *text)
{
    const HostServices *services = servicesOf(currentHost);
    if (text && services && services->debugPrint)
        services->debugPrint(currentHost, text);
}

void Host_checkFailed(const char *file, int line, const char *condition)
{
    // Written straight to the error output, without the heap or the engine's
    // formatter: the state they rely on may be what the check found broken.
    char text[512];
    // snprintf returns the full length it wanted, and a long path or condition truncates the text.
    // The write is clamped to the buffer less its terminator, so n = 600 writes 511 bytes.
    int n = snprintf(text, sizeof text, "engine check failed: %s:%d: %s\n", file, line, condition);
    if (n > 0)
        (void)!write(2, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    abort();
}

// Measured on the calling thread itself, the same on every host.
size_t Host_stackLeft()
{
    // pthread_getattr_np is a GNU extension; if it fails, 0 means the host cannot tell.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void *low = nullptr;
    size_t size = 0;
    int err = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (err != 0 || !low)
        return 0;
    // This function's own frame stands in for the caller's. The stack grows down toward low, so
    // the distance to low is what is left. Example: low 0x7000 and frame 0x9000 give 0x2000. A
    // frame outside the reported stack gives 0.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t base = reinterpret_cast<uintptr_t>(low);
    return here > base && here - base <= size ? here - base : 0;
}

void Host_engineRequest(HostContext *host, int32_t code, void *record)
{
    const HostServices *services = servicesOf(host);
    if (services && services->engineRequest)
        services->engineRequest(host, code, record);
}

void Host_showErrorAlert(HostContext *host, int32_t code)
{
    const HostServices *services = servicesOf(host);
    if (services && services->showErrorAlert)
        services->showErrorAlert(host, code);
}

void HostEvent_postCloseDown(HostContext *host)
{
    const HostServices *services = servicesOf(host);
    if (services && services->postCloseDown)
        services->postCloseDown(host);
}

void HostTimer_start(HostContext *host, int32_t *timerId, int32_t ms)
{
    const HostServices *services = servicesOf(host);
    if (services && services->timerStart)
        services->timerStart(host, timerId, ms);
}

int HostTimer_stop(HostContext *host, int32_t *timerId)
{
    const HostServices *services = servicesOf(host);
    // Without the service 1 is returned: the timer counts as not running.
    return services && services->timerStop ? services->timerStop(host, timerId) : 1;
}

void Host_getLocalTime(HostContext *host, HostLocalTime *out)
{
    const HostServices *services = servicesOf(host);
    // Without the service *out gets 1970-01-01 00:00:00.000, weekday 4 (a Thursday). out is
    // written either way, so it must not be null.
    if (services && services->getLocalTime) {
        services->getLocalTime(host, out);
        return;
    }
    *out = HostLocalTime{1970, 1, 1, 0, 0, 0, 4, 0};
}

int Host_getTimeUs(HostContext *host, int32_t *low, int32_t *high)
{
    const HostServices *services = servicesOf(host);
    int64_t us = 0;
    // No service, or a failing one, forces us to 0, so both halves come back 0. Going through
    // uint64_t keeps the bits of a negative count. Example: us 0x100000002 gives low 2, high 1.
    int r = services && services->getTimeUs ? services->getTimeUs(host, &us) : 0;
    if (!r)
        us = 0;
    const uint64_t bits = uint64_t(us);
    if (low)
        *low = int32_t(uint32_t(bits));
    if (high)
        *high = int32_t(uint32_t(bits >> 32));
    // Any nonzero service answer becomes 1.
    return r ? 1 : 0;
}

void Host_setContextWord(HostContext *host, intptr_t value)
{
    if (host)
        host->startWord = value;
}

int Host_getcwd(HostContext *host, const char **dir)
{
    const HostServices *services = servicesOf(host);
    if (services && services->getcwd)
        return services->getcwd(host, dir);
    // Without the service *dir is null and the answer is 1, the failure case.
    if (dir)
        *dir = nullptr;
    return 1;
}

void Host_releaseWorkingDir() {}

void AlienScreen_getGeometry(HostContext *host, int32_t out[11])
{
    const HostServices *services = servicesOf(host);
    if (services && services->screenGeometry) {
        services->screenGeometry(host, out);
        return;
    }
    // Without the service all eleven values are 0, including width, height and format.
    for (int i = 0; i < 11; i++)
        out[i] = 0;
}

void Host_screenUpdate(HostContext *host, const uint16_t *pixels, int32_t format, int32_t width,
                       int32_t height, int32_t lineStep, int32_t x, int32_t y, int32_t w, int32_t h,
                       int32_t originX, int32_t originY)
{
    const HostServices *services = servicesOf(host);
    if (services && services->screenUpdate)
        services->screenUpdate(host, pixels, format, width, height, lineStep, x, y, w, h, originX,
                               originY);
}

void Host_reportPage(HostContext *host, int32_t page, int32_t count)
{
    const HostServices *services = servicesOf(host);
    if (services && services->reportPage)
        services->reportPage(host, page, count);
}

int Host_onOverlayChange(HostContext *host, HostQuery *query)
{
    const HostServices *services = servicesOf(host);
    // The service returns nothing, so 1 only records that the query reached the host.
    if (!services || !services->onOverlayChange)
        return 0;
    services->onOverlayChange(host, query);
    return 1;
}

int Host_cancelQuery(HostContext *host, HostQuery *query)
{
    const HostServices *services = servicesOf(host);
    return services && services->cancelQuery ? services->cancelQuery(host, query) : 0;
}

int Host_configure(EngineContext *context)
{
    const HostServices *services = servicesOf(currentHost);
    // This slot takes the engine context first and the host second. Without it 0 is returned and
    // start-up goes on.
    return services && services->configure ? services->configure(context, currentHost) : 0;
}
