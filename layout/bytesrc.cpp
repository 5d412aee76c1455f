// The section list: a body-source list with a current position.
#include "layout/bytesrc.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/lock.h"
#include "document/style/style.h"

namespace {

// Where insertAt puts an entry: at a fixed index, or at the current
// position (read under the lock, as every other reader and writer of the
// position does).
enum : uint32_t { kAtCurrent = 0xFFFFFFFFu };

// The slot of the entry at index (below the count).
uint32_t slotOf(const ByteSrcList *list, uint32_t index)
{
    const MimeSrcList *b = &list->base;
    return index < list->gapStart ? index : index + (b->capacity - b->count);
}

// Moves the gap of unused slots to index (at most the count), at the cost
// of the entries between its old and new place; the slots it takes are
// cleared. Under the lock.
void moveGap(ByteSrcList *list, uint32_t index)
{
    MimeSrcList *b = &list->base;
    const uint32_t gap = b->capacity - b->count;
    if (gap && index < list->gapStart) {
        // The entries [index, gapStart) move up past the gap.
        const uint32_t n = list->gapStart - index;
        std::memmove(b->sources + index + gap, b->sources + index, n * sizeof(MimeSrc *));
        std::memset(b->sources + index, 0, (n < gap ? n : gap) * sizeof(MimeSrc *));
    } else if (gap && index > list->gapStart) {
        // The entries [gapStart, index) come down before the gap.
        const uint32_t n = index - list->gapStart;
        std::memmove(b->sources + list->gapStart, b->sources + list->gapStart + gap,
                     n * sizeof(MimeSrc *));
        const uint32_t stale = n < gap ? n : gap;
        std::memset(b->sources + index + gap - stale, 0, stale * sizeof(MimeSrc *));
    }
    list->gapStart = index;
}

// Makes room at index and stores entry there, under the lock.
int insertAt(ByteSrcList *list, uint32_t index, ByteSrcEntry *entry)
{
    MimeSrcList *b = &list->base;
    Lock_acquire(&b->lock);
    if (index == kAtCurrent)
        index = list->position;
    if (index > b->count)
        index = b->count;
    if (b->count >= b->capacity) {
        uint64_t capacity = b->capacity ? uint64_t(b->capacity) * 2 : uint64_t(MimeSrc_listStart);
        MimeSrc **grown =
            capacity > 0x10000000u
                ? nullptr
                : static_cast<MimeSrc **>(Mem_realloc(b->sources, capacity * sizeof(MimeSrc *)));
        if (!grown) {
            Lock_release(&b->lock);
            return Res_noMemory;
        }
        // A full list has no gap: the new slots make it, after the entries.
        std::memset(grown + b->capacity, 0, (capacity - b->capacity) * sizeof(MimeSrc *));
        b->sources = grown;
        b->capacity = uint32_t(capacity);
        list->gapStart = b->count;
    }
    moveGap(list, index);
    b->sources[index] = &entry->src;
    b->count++;
    list->gapStart = index + 1;
    if (!list->jobsRunning)
        moveGap(list, b->count);
    Lock_release(&b->lock);
    return Res_ok;
}

// Ends a run of the jobs: the gap goes back to the end, after the
// entries.
void closeGap(ByteSrcList *list)
{
    Lock_acquire(&list->base.lock);
    list->jobsRunning--;
    moveGap(list, list->base.count);
    Lock_release(&list->base.lock);
}

ByteSrcEntry *newEntry(uint32_t kind, void *record)
{
    ByteSrcEntry *e = static_cast<ByteSrcEntry *>(Mem_calloc(1, sizeof(ByteSrcEntry)));
    if (!e)
        return nullptr;
    e->src.kind = kind;
    e->src.data = record;
    e->kind = kind;
    return e;
}

// Frees an entry that never joined the list, leaving its record alone.
void dropEntry(ByteSrcEntry *e)
{
    Mem_free(e);
}

// A job entry: run(argument) with the record, destroy releasing it.
ByteSrcEntry *newJob(void *record, void *argument, ByteSrcRunFn run, MimeSrcFn destroy)
{
    ByteSrcEntry *e = newEntry(ByteSrc_job, record);
    if (e) {
        e->src.release = destroy;
        e->argument = argument;
        e->run = run;
    }
    return e;
}

// Inserts e at index, freeing it when it cannot join the list.
int insertOrDrop(ByteSrcList *list, uint32_t index, ByteSrcEntry *e)
{
    int err = insertAt(list, index, e);
    if (err)
        dropEntry(e);
    return err;
}

} // namespace

int ByteSrcList_create(EngineContext *context, int32_t width, ByteSrcList **out)
{
    *out = nullptr;
    ByteSrcList *list = static_cast<ByteSrcList *>(Mem_calloc(1, sizeof(ByteSrcList)));
    if (!list)
        return Res_noMemory;
    if (int err = Lock_init(context, &list->base.lock)) {
        Mem_free(list);
        return err;
    }
    list->width = width;
    *out = list;
    return Res_ok;
}

void ByteSrcList_free(ByteSrcList *list)
{
    if (!list)
        return;
    Edr_Style_release(list->info.style);
    list->info.style = nullptr;
    for (uint32_t i = 0; i < list->base.count; i++)
        Mime_srcFree(list->base.sources[i]);
    Mem_free(list->base.sources);
    Lock_fini(&list->base.lock);
    Mem_free(list);
}

ByteSrcList *ByteSrcList_of(MimeSrcList *base)
{
    return reinterpret_cast<ByteSrcList *>(base);
}

ByteSrcEntry *ByteSrcList_entry(ByteSrcList *list, uint32_t index)
{
    if (!list || index >= list->base.count)
        return nullptr;
    return reinterpret_cast<ByteSrcEntry *>(list->base.sources[slotOf(list, index)]);
}

void *ByteSrcList_current(ByteSrcList *list)
{
    if (!list)
        return nullptr;
    Lock_acquire(&list->base.lock);
    ByteSrcEntry *e = ByteSrcList_entry(list, list->position);
    Lock_release(&list->base.lock);
    return e ? e->src.data : nullptr;
}

ByteSrcInfo *ByteSrcList_info(ByteSrcList *list)
{
    return list ? &list->info : nullptr;
}

void ByteSrcList_advance(ByteSrcList *list)
{
    Lock_acquire(&list->base.lock);
    if (list->position < list->base.count)
        list->position++;
    Lock_release(&list->base.lock);
}

int ByteSrcList_isOpen(const ByteSrcList *list)
{
    return list && list->state == ByteSrcList_open ? 1 : 0;
}

int32_t ByteSrcList_width(const ByteSrcList *list)
{
    return list ? list->width : 0;
}

void ByteSrcList_close(ByteSrcList *list)
{
    Lock_acquire(&list->base.lock);
    list->state = ByteSrcList_closed;
    Lock_release(&list->base.lock);
}

void ByteSrcList_setInfoStyle(ByteSrcList *list, Edr_Style *style)
{
    Edr_Style *old = list->info.style;
    list->info.style = Edr_Style_retain(style);
    Edr_Style_release(old);
}

int ByteSrcList_insertPage(ByteSrcList *list, void *record, ByteSrcPageRefFn pageRef,
                           ByteSrcExtentFn extent, MimeSrcFn destroy)
{
    ByteSrcEntry *e = newEntry(ByteSrc_page, record);
    if (!e)
        return Res_noMemory;
    e->src.release = destroy;
    e->pageRef = pageRef;
    e->extent = extent;
    return insertOrDrop(list, kAtCurrent, e);
}

int ByteSrcList_insertJob(ByteSrcList *list, void *record, void *argument, ByteSrcRunFn run,
                          MimeSrcFn destroy)
{
    ByteSrcEntry *e = newJob(record, argument, run, destroy);
    return e ? insertOrDrop(list, kAtCurrent, e) : Res_noMemory;
}

int ByteSrcList_insertSubdoc(ByteSrcList *list, void *record, Edr_Node *node, ByteSrcOpenFn open,
                             ByteSrcCloseFn close, ByteSrcPageFn page, MimeSrcFn destroy)
{
    ByteSrcEntry *e = newEntry(ByteSrc_subdoc, record);
    if (!e)
        return Res_noMemory;
    e->src.releasePayload = destroy;
    e->node = node;
    e->open = open;
    e->close = close;
    e->page = page;
    return insertOrDrop(list, kAtCurrent, e);
}

int ByteSrcList_setRoot(ByteSrcList *list, void *record, void *argument, ByteSrcRunFn run,
                        MimeSrcFn destroy)
{
    ByteSrcEntry *e = newJob(record, argument, run, destroy);
    if (!e)
        return Res_noMemory;
    int err = insertOrDrop(list, 0, e);
    if (!err) {
        Lock_acquire(&list->base.lock);
        list->position++; // the current entry stays current
        Lock_release(&list->base.lock);
    }
    return err;
}

int ByteSrcList_runJobs(ByteSrcList *list)
{
    if (!list)
        return Res_ok;
    MimeSrcList *b = &list->base;
    Lock_acquire(&b->lock);
    list->jobsRunning++;
    Lock_release(&b->lock);
    for (uint32_t i = 0;;) {
        // The entries and the position are shared with the readers of the
        // list (the current entry, the inserts): both are read and set under
        // its lock, which is not held while a job runs (the job inserts).
        Lock_acquire(&b->lock);
        ByteSrcEntry *e = nullptr;
        while (i < b->count) {
            e = ByteSrcList_entry(list, i);
            if (e && e->kind == ByteSrc_job)
                break;
            e = nullptr;
            i++;
        }
        if (e)
            list->position = i + 1;
        Lock_release(&b->lock);
        if (!e)
            break;
        int err = e->run ? e->run(e->src.data, e->argument, list) : Res_ok;
        if (err) {
            closeGap(list);
            return err;
        }
        // The job is done: it leaves the list, and its pages take its place.
        // Its slot joins the gap, which stays where the next inserts go.
        Lock_acquire(&b->lock);
        moveGap(list, i + 1);
        b->sources[i] = nullptr;
        b->count--;
        list->gapStart = i;
        list->position = i;
        Lock_release(&b->lock);
        Mime_srcFree(&e->src);
    }
    closeGap(list);
    return Res_ok;
}
