// The thumbnail queue under the display manager's thumbnail lock, and the
// viewer's callback record.
#include "viewer/dispman/thumbqueue.h"

#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/lock.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/page.h"
#include "graphics/pixelbuf.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/itemlist.h"

namespace {

constexpr uint32_t firstBuckets = 64;

uint32_t bucketOf(const DispmanCtx *dm, const Edr_Doc *document, int32_t pageKey, uint32_t pageKind)
{
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(document)) * 0x9E3779B97F4A7C15u;
    h ^= (uint64_t(uint32_t(pageKey)) | uint64_t(pageKind) << 32) * 0xC2B2AE3D27D4EB4Fu;
    return uint32_t(h >> 32) & (dm->thumbBucketCount - 1);
}

// Files entry in its bucket (with the lock held).
void indexEntry(DispmanCtx *dm, ThumbEntry *entry)
{
    uint32_t b = bucketOf(dm, entry->document, entry->pageKey, entry->pageKind);
    entry->sameBucket = dm->thumbBuckets[b];
    dm->thumbBuckets[b] = entry;
}

// Makes or doubles the page index once the jobs outnumber its buckets
// twice over (with the lock held). Without memory the index stays as it
// is: longer chains, or none and the list is walked.
void growIndex(DispmanCtx *dm)
{
    if (dm->thumbBuckets && dm->thumbCount < 2 * dm->thumbBucketCount)
        return;
    uint32_t count = dm->thumbBuckets ? dm->thumbBucketCount * 2 : firstBuckets;
    if (count > (1u << 24))
        return;
    ThumbEntry **buckets = static_cast<ThumbEntry **>(Mem_calloc(count, sizeof(ThumbEntry *)));
    if (!buckets)
        return;
    Mem_free(dm->thumbBuckets);
    dm->thumbBuckets = buckets;
    dm->thumbBucketCount = count;
    for (ThumbEntry *e = dm->thumbList; e; e = e->next)
        indexEntry(dm, e);
}

// The queued job of the page that has not started, or null (with the
// lock held). There is at most one: a later request merges into it.
ThumbEntry *queuedJob(DispmanCtx *dm, Edr_Doc *document, int32_t pageKey, uint32_t pageKind)
{
    ThumbEntry *e = dm->thumbBuckets ? dm->thumbBuckets[bucketOf(dm, document, pageKey, pageKind)]
                                     : dm->thumbList;
    for (; e; e = dm->thumbBuckets ? e->sameBucket : e->next)
        if (Edr_Doc_isSame(e->document, document) && e->pageKey == pageKey &&
            e->pageKind == pageKind && !e->busy)
            return e;
    return nullptr;
}

// Takes entry out of its bucket (with the lock held).
void unindexEntry(DispmanCtx *dm, ThumbEntry *entry)
{
    if (!dm->thumbBuckets)
        return;
    ThumbEntry **link =
        &dm->thumbBuckets[bucketOf(dm, entry->document, entry->pageKey, entry->pageKind)];
    for (; *link; link = &(*link)->sameBucket)
        if (*link == entry) {
            *link = entry->sameBucket;
            break;
        }
    entry->sameBucket = nullptr;
}

} // namespace

int ThumbQueue_add(DispmanCtx *dm, uint32_t kind, Edr_Doc *document, int32_t pageKey,
                   uint32_t pageKind)
{
    Lock_acquire(&dm->thumbLock);
    if (ThumbEntry *e = queuedJob(dm, document, pageKey, pageKind)) {
        e->kind = kind;
        Lock_release(&dm->thumbLock);
        // The entry keeps the reference it holds: the caller's goes.
        Edr_Doc_releaseView(document);
        return kind == ThumbKind_renderLast ? int(Res_ok) : int(ThumbQueue_merged);
    }
    ThumbEntry *entry = static_cast<ThumbEntry *>(Mem_calloc(1, sizeof(ThumbEntry)));
    if (!entry) {
        Lock_release(&dm->thumbLock);
        return Res_noMemory;
    }
    ThumbEntry *last = dm->thumbList ? dm->thumbTail : nullptr;
    *entry = ThumbEntry{kind, document, pageKey, pageKind, 0, 0, nullptr, last, nullptr};
    if (last)
        last->next = entry;
    else
        dm->thumbList = entry;
    dm->thumbTail = entry;
    dm->thumbCount++;
    if (dm->thumbBuckets)
        indexEntry(dm, entry);
    growIndex(dm);
    Lock_release(&dm->thumbLock);
    return Res_ok;
}

ThumbEntry *ThumbQueue_next(DispmanCtx *dm, ThumbEntry **cursor)
{
    Lock_acquire(&dm->thumbLock);
    *cursor = *cursor ? (*cursor)->next : dm->thumbList;
    Lock_release(&dm->thumbLock);
    return *cursor;
}

void ThumbQueue_remove(DispmanCtx *dm, ThumbEntry **cursor)
{
    ThumbEntry *entry = *cursor;
    if (!entry)
        return;
    Lock_acquire(&dm->thumbLock);
    *cursor = entry->previous;
    unindexEntry(dm, entry);
    if (dm->thumbList == entry)
        dm->thumbList = entry->next;
    if (dm->thumbTail == entry)
        dm->thumbTail = entry->previous;
    if (entry->previous)
        entry->previous->next = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    if (dm->thumbCount)
        dm->thumbCount--;
    bool empty = dm->thumbList == nullptr;
    Lock_release(&dm->thumbLock);
    Edr_Doc_releaseView(entry->document);
    Mem_free(entry);
    if (empty)
        // The empty notice is advisory; the queue is emptied either way.
        (void)ThumbQueue_postEmpty(dm->context);
}

void ThumbQueue_clear(DispmanCtx *dm)
{
    bool locked = dm->thumbLockOnClear != 0;
    if (locked)
        Lock_acquire(&dm->thumbLock);
    ThumbEntry *list = dm->thumbList;
    dm->thumbList = nullptr;
    dm->thumbTail = nullptr;
    dm->thumbCount = 0;
    ThumbEntry **buckets = dm->thumbBuckets;
    dm->thumbBuckets = nullptr;
    dm->thumbBucketCount = 0;
    if (locked)
        Lock_release(&dm->thumbLock);
    Mem_free(buckets);
    while (list) {
        ThumbEntry *next = list->next;
        Edr_Doc_releaseView(list->document);
        Mem_free(list);
        list = next;
    }
    // The empty notice is advisory; the queue is emptied either way.
    (void)ThumbQueue_postEmpty(dm->context);
}

int ThumbQueue_postEmpty(EngineContext *context)
{
    if (!context || !context->eventProc)
        return Res_nullInput;
    EventProcCodeMsg m{ThumbQueue_emptyCode, nullptr, nullptr, 0};
    return EventProc_postCode(context->eventProc, &m);
}

// The document's thumbnail is its first page drawn by the page thumbnail
// renderer (fitted within the limits, its shape kept, animations showing
// their first frame); the pixels are copied into a block of their own,
// which the caller frees with Mem_free. Res_notFound for limits that make no
// picture, a document without pages or a page that draws nothing; 1 out
// of memory.
int Thumb_renderDocument(EngineContext *context, Edr_Doc *doc, int32_t width, int32_t height,
                         uint32_t ratio, uint16_t **pixels, int32_t *outWidth, int32_t *outHeight,
                         int32_t *stride)
{
    *pixels = nullptr;
    if (!doc || width <= 0 || height <= 0 || width > Thumb_maxSide || height > Thumb_maxSide)
        return Res_notFound;
    int32_t key = 0;
    uint32_t kind = 0;
    if (Edr_Page_getKeyByIndex(&key, &kind, doc, 0) != Res_ok)
        return Res_notFound;
    PixelBuf *thumb = nullptr;
    int err = View_renderThumbnail(context, doc, key, kind, &thumb, width, height, int32_t(ratio));
    if (err == Res_noMemory)
        return Res_noMemory;
    if (err || !thumb)
        return Res_notFound;
    size_t bytes = size_t(thumb->height) * thumb->stride;
    *pixels = static_cast<uint16_t *>(Mem_malloc(bytes ? bytes : 1));
    if (!*pixels) {
        PixelBuf_destroy(thumb);
        return Res_noMemory;
    }
    memcpy(*pixels, thumb->pixels, bytes);
    *outWidth = thumb->width;
    *outHeight = thumb->height;
    *stride = int32_t(thumb->stride);
    PixelBuf_destroy(thumb);
    return 0;
}
