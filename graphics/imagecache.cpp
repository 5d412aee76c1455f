// The image cache: a byte budget over a least-recently-used list of
// entries, evicting only entries that nobody pins.
#include "graphics/imagecache.h"

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/graphicsstate.h"
#include "platform/api/engine.h"

int ImageCache_acquire(EngineContext *context)
{
    // An existing cache is shared: only its reference count grows, and the budget setting is not
    // read again.
    if (ImageCache_of(context)) {
        ImageCache_of(context)->refCount++;
        return Res_ok;
    }
    // The graphics state is made first because the cache hangs off it; if the cache allocation
    // then fails, Graphics_dropEmptyState undoes that step.
    GraphicsState *state = Graphics_makeState(context);
    if (!state)
        return Res_noMemory;
    // Mem_calloc zeroes used, newest and oldest, so the new cache starts with an empty list and
    // nothing counted.
    ImageCache *cache = static_cast<ImageCache *>(Mem_calloc(1, sizeof(ImageCache)));
    if (!cache) {
        Graphics_dropEmptyState(context);
        return Res_noMemory;
    }
    cache->refCount = 1;
    // Lock_init cannot fail.
    (void)Lock_init(context, &cache->lock);
    // The budget is read once here; with a budget of 0 every later reserve refuses, since any
    // nonzero size exceeds it.
    cache->budget =
        Config_getIntA(context, context->config, nullptr, "Vexlan_Image_Cache_Bytes", 0);
    state->imageCache = cache;
    return Res_ok;
}

ImageCache *ImageCache_of(EngineContext *context)
{
    GraphicsState *state = Graphics_state(context);
    return state ? state->imageCache : nullptr;
}

void ImageCache_release(EngineContext *context)
{
    GraphicsState *state = Graphics_state(context);
    ImageCache *cache = state ? state->imageCache : nullptr;
    // Only the last reference tears the cache down; earlier calls just decrement.
    if (!cache || --cache->refCount > 0)
        return;
    // Remaining entries are unlinked and marked uncached (bytes 0) but their evict callbacks are
    // not run, so later remove or touch calls on them do nothing and their memory stays with their
    // owners.
    for (ImageCacheEntry *e = cache->oldest; e;) {
        ImageCacheEntry *next = e->next;
        e->next = e->prev = nullptr;
        e->bytes = 0;
        e = next;
    }
    Lock_fini(&cache->lock);
    Mem_free(cache);
    // The pointer is cleared so the graphics state no longer refers to the freed cache.
    state->imageCache = nullptr;
    Graphics_dropEmptyState(context);
}

void ImageCache_lock(EngineContext *context)
{
    if (ImageCache *cache = ImageCache_of(context))
        Lock_acquire(&cache->lock);
}

void ImageCache_unlock(EngineContext *context)
{
    if (ImageCache *cache = ImageCache_of(context))
        Lock_release(&cache->lock);
}

void ImageCache_initEntry(ImageCacheEntry *entry, ImageCacheEvictFn evict)
{
    entry->next = entry->prev = nullptr;
    entry->bytes = 0;
    entry->pins = 0;
    entry->evict = evict;
}

namespace {

// Splices entry out of the doubly linked list, moving the oldest or newest end when the entry sat
// there; the caller adjusts bytes and used.
void unlink(ImageCache *cache, ImageCacheEntry *entry)
{
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        cache->oldest = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        cache->newest = entry->prev;
    entry->next = entry->prev = nullptr;
}

// Links entry after the current newest; an empty list gets it as both ends.
void appendNewest(ImageCache *cache, ImageCacheEntry *entry)
{
    entry->next = nullptr;
    entry->prev = cache->newest;
    if (cache->newest)
        cache->newest->next = entry;
    else
        cache->oldest = entry;
    cache->newest = entry;
}

} // namespace

int ImageCache_reserve(EngineContext *context, ImageCacheEntry *entry, uint64_t bytes)
{
    ImageCache *cache = context ? ImageCache_of(context) : nullptr;
    if (!cache)
        return 0;
    // Nonzero bytes mean the entry is already cached; it keeps its old size and place.
    if (entry->bytes != 0)
        return 1;
    // Zero bytes would look the same as uncached, and a size over the whole budget could never
    // fit.
    if (bytes == 0 || bytes > cache->budget)
        return 0;
    uint64_t used = cache->used;
    if (used + bytes > cache->budget) {
        // First see whether the unpinned entries can make room at all, so
        // that a refused entry costs nobody else their place.
        int64_t need = int64_t(bytes + used - cache->budget);
        // Dry run: budget 100, used 90 and bytes 30 give need 20; the unpinned entries from the
        // oldest must add up to at least 20, else the reserve fails before anything is evicted.
        for (ImageCacheEntry *e = cache->oldest; e && need > 0; e = e->next)
            if (e->pins == 0)
                need -= int64_t(e->bytes);
        if (need > 0)
            return 0;
        // Eviction stops once used is at most budget minus bytes, 70 in that example.
        int64_t target = int64_t(cache->budget) - int64_t(bytes);
        if (target < 0)
            target = 0;
        // next is saved first because ImageCache_remove unlinks e and its callback may free it.
        for (ImageCacheEntry *e = cache->oldest; e && int64_t(cache->used) > target;) {
            ImageCacheEntry *next = e->next;
            if (e->pins == 0) {
                // The entry leaves the list and the count before its evict callback runs, as the
                // callback type expects.
                ImageCache_remove(context, e);
                if (e->evict)
                    e->evict(context, e);
            }
            e = next;
        }
    }
    // bytes is at most budget here, so narrowing it to 32 bits loses nothing.
    entry->bytes = uint32_t(bytes);
    cache->used += uint32_t(bytes);
    appendNewest(cache, entry);
    return 1;
}

// With no cache the lock calls do nothing and reserve returns 0.
int ImageCache_reserveLocked(EngineContext *context, ImageCacheEntry *entry, uint64_t bytes)
{
    ImageCache_lock(context);
    int r = ImageCache_reserve(context, entry, bytes);
    ImageCache_unlock(context);
    return r;
}

int ImageCache_addEntry(EngineContext *context, ImageCacheEntry *entry, uint64_t bytes)
{
    return ImageCache_reserveLocked(context, entry, bytes);
}

void ImageCache_remove(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache *cache = context ? ImageCache_of(context) : nullptr;
    if (!cache || entry->bytes == 0)
        return;
    // Bytes are cleared after being subtracted, marking the entry uncached so a second remove is
    // harmless.
    cache->used -= entry->bytes;
    entry->bytes = 0;
    unlink(cache, entry);
}

void ImageCache_removeEntry(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache_lock(context);
    ImageCache_remove(context, entry);
    ImageCache_unlock(context);
}

void ImageCache_touch(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache *cache = context ? ImageCache_of(context) : nullptr;
    if (!cache || entry->bytes == 0 || cache->newest == entry)
        return;
    unlink(cache, entry);
    appendNewest(cache, entry);
}

void ImageCache_touchLocked(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache_lock(context);
    ImageCache_touch(context, entry);
    ImageCache_unlock(context);
}

void ImageCache_pinHeld(ImageCacheEntry *entry)
{
    entry->pins++;
}

void ImageCache_unpinHeld(ImageCacheEntry *entry)
{
    // Pins never go below zero, so an extra unpin is ignored.
    if (entry->pins > 0)
        entry->pins--;
}

void ImageCache_pin(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache_lock(context);
    ImageCache_pinHeld(entry);
    ImageCache_unlock(context);
}

void ImageCache_unpin(EngineContext *context, ImageCacheEntry *entry)
{
    ImageCache_lock(context);
    ImageCache_unpinHeld(entry);
    ImageCache_unlock(context);
}

int ImageCache_settle(EngineContext *context, ImageCacheEntry *entry, uint64_t bytes)
{
    // Other users still pin the entry, so it stays as it is; only the last user's pin, exactly 1,
    // leads to a caching decision.
    if (entry->pins != 1)
        return 1;
    if (bytes == 0) {
        ImageCache_remove(context, entry);
        return 0;
    }
    if (entry->bytes != 0 && entry->bytes == bytes) {
        ImageCache_touch(context, entry);
        return 1;
    }
    // A new size is reserved from scratch; removing first returns the old bytes to the room count,
    // and a failed reserve leaves the entry uncached for the caller to free.
    ImageCache_remove(context, entry);
    return ImageCache_reserve(context, entry, bytes);
}
