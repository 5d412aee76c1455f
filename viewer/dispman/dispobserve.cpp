// Render observers: a keyed table of callbacks that watch the redraws of
// kind-6 requests. The context's observer table is an array of twelve
// bucket heads; a record is found by the four progress words of a request.
#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/dispupdate.h"

// Keeps a chained hash table of observer callbacks keyed by four pointer-sized words, whose twelve
// bucket heads live in the display context. Adding a key that is already present replaces its
// callback and argument in place, and removing unlinks and frees one record. A request finds a
// record only when it is of the observed kind and its first progress word marks it as
// observer-keyed; its progress words are then the key. Freeing empties every chain but leaves the
// head array allocated.
struct DispmanObserver {
    intptr_t key[4];
    DispmanObserverFn fn;
    void *argument;
    DispmanObserver *next;
};

namespace {

constexpr uint32_t buckets = 12;

// Folds the four words base 31 and takes the remainder: key {1,0,0,0} gives 31^3 = 29791, and
// 29791 % 12 = 7, so bucket 7.
DispmanObserver **bucketOf(DispmanCtx *dm, const intptr_t key[4])
{
    uint64_t h = 0;
    for (int i = 0; i < 4; i++)
        h = h * 31 + uint64_t(key[i]);
    return dm->observers + h % buckets;
}

// Returns the link that points at the matching record, or the null link at the chain's end, so
// callers can insert or unlink through it without a previous-node pointer.
DispmanObserver **findSlot(DispmanCtx *dm, const intptr_t key[4])
{
    DispmanObserver **slot = bucketOf(dm, key);
    while (*slot && std::memcmp((*slot)->key, key, sizeof((*slot)->key)) != 0)
        slot = &(*slot)->next;
    return slot;
}

DispmanCtx *dispmanOf(EngineContext *context)
{
    return context ? Dispman_of(context) : nullptr;
}

} // namespace

int Dispman_addObserver(EngineContext *context, const intptr_t key[4], DispmanObserverFn fn,
                        void *argument)
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm || !dm->observers || !fn || !key)
        return Res_missingArgument;
    DispmanObserver **slot = findSlot(dm, key);
    if (!*slot) {
        // A new record goes on the chain's tail; calloc leaves its next link null.
        DispmanObserver *o = static_cast<DispmanObserver *>(Mem_calloc(1, sizeof(DispmanObserver)));
        if (!o)
            return Res_noMemory;
        std::memcpy(o->key, key, sizeof(o->key));
        *slot = o;
    }
    (*slot)->fn = fn;
    (*slot)->argument = argument;
    return Res_ok;
}

void Dispman_removeObserver(EngineContext *context, const intptr_t key[4])
{
    DispmanCtx *dm = dispmanOf(context);
    if (!dm || !dm->observers || !key)
        return;
    DispmanObserver **slot = findSlot(dm, key);
    if (DispmanObserver *o = *slot) {
        *slot = o->next;
        Mem_free(o);
    }
}

DispmanObserver *Dispman_findObserver(DispmanCtx *dm, const DispmanRequest *request)
{
    // Any other request, or a context with no table, yields null.
    if (!dm->observers || request->kind != DispmanKind_observed ||
        request->progress[0] != DispmanProgress_observer)
        return nullptr;
    return *findSlot(dm, request->progress);
}

int Dispman_callObserver(DispmanObserver *observer, int32_t phase, const DispmanRequest *request)
{
    // A null observer gives 0 without a call.
    return observer ? observer->fn(observer->argument, phase, request) : 0;
}

void Dispman_freeObservers(DispmanCtx *dm)
{
    if (!dm->observers)
        return;
    DispmanObserver **heads = dm->observers;
    for (uint32_t i = 0; i < buckets; i++) {
        while (DispmanObserver *o = heads[i]) {
            heads[i] = o->next;
            Mem_free(o);
        }
    }
}
