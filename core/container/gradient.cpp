// Gradient records: creation and clamped stop stores.
#include "core/container/gradient.h"

#include <cstddef>

#include "core/mem/mem.h"
#include "core/result.h"

int Gradient_create(Gradient **out, int32_t count)
{
    *out = nullptr;
    if (count < StopList_minStops || count > StopList_maxStops)
        return Res_stopCountInvalid;
    size_t bytes = offsetof(Gradient, stops) + size_t(count) * sizeof(StopEntry);
    Gradient *g = static_cast<Gradient *>(Mem_calloc(1, bytes));
    if (!g)
        return Res_noMemory;
    g->one = 1;
    g->count = count;
    *out = g;
    return Res_ok;
}

int Gradient_setStop(Gradient *gradient, int32_t index, StopEntry stop)
{
    if (index < 0 || index >= gradient->count)
        return Res_stopIndexInvalid;
    if (stop.position < 0)
        stop.position = 0;
    else if (stop.position > 0x10000)
        stop.position = 0x10000;
    gradient->stops[index] = stop;
    return Res_ok;
}

int Gradient_toStopList(const Gradient *gradient, StopList **out)
{
    int err = StopList_create(out, gradient->count);
    if (err)
        return err;
    StopList *list = *out;
    for (int32_t i = 0; i < gradient->count; i++)
        // The list was made with the gradient's count, so every index is in range.
        (void)StopList_set(list, i, gradient->stops[i]);
    // The direction goes with the stops to the path that is filled.
    list->mode = gradient->mode;
    list->start[0] = gradient->start[0];
    list->start[1] = gradient->start[1];
    list->end[0] = gradient->end[0];
    list->end[1] = gradient->end[1];
    return Res_ok;
}

void Gradient_free(Gradient *gradient)
{
    Mem_free(gradient);
}
