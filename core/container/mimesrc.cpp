// Body sources of the MIME reader, and the list that holds them.
#include "core/container/mimesrc.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"

void Mime_srcFree(MimeSrc *source)
{
    if (!source)
        return;
    switch (source->kind) {
    case MimeSrc_kindBytes:
        if (source->release)
            source->release(source->data);
        // Only kind 1 sources have their buffer pair freed here.
        Mem_free(source->buffers[0]);
        Mem_free(source->buffers[1]);
        break;
    case MimeSrc_kindPayload:
        if (source->releasePayload)
            source->releasePayload(source->data);
        break;
    default:
        if (source->release)
            source->release(source->data);
        break;
    }
    Mem_free(source);
}

int Mime_srcListPut(MimeSrcList *list, uint32_t index, MimeSrc *source)
{
    if (!list) {
        Mime_srcFree(source);
        return Res_missingArgument;
    }
    // Any index below the count is refused, even a slot a jump left null: after index 5 the count
    // is 6, so index 2 is then freed.
    if (index < list->count) {
        Mime_srcFree(source);
        return Res_ok;
    }
    if (index >= list->capacity) {
        // Doubles from the capacity (2 when none) until above index: capacity 2 and index 5 give
        // 4, then 8. The 64-bit value makes a capacity past UINT32_MAX fail rather than wrap.
        uint64_t capacity = list->capacity ? list->capacity : MimeSrc_listStart;
        while (capacity <= index)
            capacity *= 2;
        MimeSrc **grown =
            capacity > UINT32_MAX
                ? nullptr
                : static_cast<MimeSrc **>(Mem_realloc(list->sources, capacity * sizeof(MimeSrc *)));
        if (!grown) {
            Mime_srcFree(source);
            return Res_noMemory;
        }
        // New slots are nulled so that indices skipped over stay null.
        memset(grown + list->capacity, 0, (capacity - list->capacity) * sizeof(MimeSrc *));
        list->sources = grown;
        list->capacity = uint32_t(capacity);
    }
    list->sources[index] = source;
    list->count = index + 1;
    return Res_ok;
}
