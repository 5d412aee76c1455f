// The counted list of the widget toolkit.
#include "html/forms/ptrlist.h"

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

// Walks index cells on from the head; null when the index runs past the chain, and at once on an
// empty list. Index 2 of a three-cell list gives the third cell.
PtrCell *cellAt(const PtrList *list, uint32_t index)
{
    PtrCell *c = list->head;
    while (c && index--)
        c = c->next;
    return c;
}

// The result for an index or value not found: Res_listEnd while the list holds cells,
// Res_listEmpty when it holds none, so callers can tell the two cases apart.
int endOf(const PtrList *list)
{
    return list->count ? Res_listEnd : Res_listEmpty;
}

} // namespace

// *out is cleared first, so any failure leaves it null; when the lock or the semaphore cannot be
// set up, the list's memory is freed and that error is returned.
int PtrList_create(EngineContext *context, PtrList **out)
{
    *out = nullptr;
    PtrList *list = static_cast<PtrList *>(Mem_calloc(1, sizeof(PtrList)));
    if (!list)
        return Res_noMemory;
    list->kind = 10;
    int err = Lock_init(context, &list->lock);
    if (!err)
        err = Sem_init(context, &list->sem, 0, 1);
    if (err) {
        Mem_free(list);
        return err;
    }
    *out = list;
    return Res_ok;
}

// Frees the cells only; the values they point to stay with their owners, and the list stays
// usable, empty.
void PtrList_clear(PtrList *list)
{
    if (!list)
        return;
    // The next cell is read before the current one is freed, since its link cannot be read
    // afterwards.
    for (PtrCell *c = list->head, *n; c; c = n) {
        n = c->next;
        Mem_free(c);
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

// Null is ignored; the cells go first, then the semaphore, the lock and the list itself.
void PtrList_destroy(PtrList *list)
{
    if (!list)
        return;
    PtrList_clear(list);
    Sem_fini(&list->sem);
    Lock_fini(&list->lock);
    Mem_free(list);
}

// The index may equal the count, which appends, but not exceed it. With 3 cells, index 3 links
// after the tail and index 1 links after the first cell.
int PtrList_insertAt(PtrList *list, uint32_t index, void *value)
{
    if (!list)
        return Res_formNoWidget;
    if (index > list->count)
        return Res_listEnd;
    PtrCell *cell = static_cast<PtrCell *>(Mem_malloc(sizeof(PtrCell)));
    if (!cell)
        return Res_noMemory;
    cell->value = value;
    if (index == 0) {
        cell->next = list->head;
        list->head = cell;
        // The first cell put into an empty list is its tail as well as its head.
        if (!list->tail)
            list->tail = cell;
    } else {
        // Appending goes straight to the tail: lists of thousands of
        // children are built one append at a time.
        PtrCell *prev = index == list->count && list->tail ? list->tail : cellAt(list, index - 1);
        if (!prev) {
            // The count says more cells than the chain holds.
            Mem_free(cell);
            return Res_listEnd;
        }
        cell->next = prev->next;
        prev->next = cell;
        // A cell linked after the tail becomes the new tail.
        if (prev == list->tail)
            list->tail = cell;
    }
    list->count++;
    return Res_ok;
}

int PtrList_append(PtrList *list, void *value)
{
    return list ? PtrList_insertAt(list, list->count, value) : int(Res_formNoWidget);
}

int PtrList_prepend(PtrList *list, void *value)
{
    return PtrList_insertAt(list, 0, value);
}

// *value is cleared first, so it is null on every failure.
int PtrList_removeAt(PtrList *list, uint32_t index, void **value)
{
    if (value)
        *value = nullptr;
    if (!list)
        return Res_formNoWidget;
    if (index >= list->count)
        return endOf(list);
    PtrCell *prev = index ? cellAt(list, index - 1) : nullptr;
    PtrCell *cell = prev ? prev->next : list->head;
    if (prev)
        prev->next = cell->next;
    else
        list->head = cell->next;
    // Removing the last cell makes the one before it the tail; removing the only cell leaves prev
    // null, so the tail becomes null too.
    if (list->tail == cell)
        list->tail = prev;
    list->count--;
    if (value)
        *value = cell->value;
    Mem_free(cell);
    return Res_ok;
}

// Only the first cell holding the same pointer is removed; when none does, the result of
// PtrList_indexOf is returned and the list is left as it was.
int PtrList_removeFirst(PtrList *list, const void *value)
{
    uint32_t index = 0;
    int err = PtrList_indexOf(list, value, &index);
    return err ? err : PtrList_removeAt(list, index, nullptr);
}

int PtrList_get(const PtrList *list, uint32_t index, void **value)
{
    *value = nullptr;
    if (!list)
        return Res_formNoWidget;
    PtrCell *c = cellAt(list, index);
    if (!c)
        return endOf(list);
    *value = c->value;
    return Res_ok;
}

int PtrList_setAt(PtrList *list, uint32_t index, void *value)
{
    if (!list)
        return Res_formNoWidget;
    PtrCell *c = cellAt(list, index);
    if (!c)
        return endOf(list);
    c->value = value;
    return Res_ok;
}

// Values are compared as pointers, not by what they point to.
int PtrList_indexOf(const PtrList *list, const void *value, uint32_t *index)
{
    *index = 0;
    if (!list)
        return Res_formNoWidget;
    uint32_t i = 0;
    for (PtrCell *c = list->head; c; c = c->next, i++) {
        if (c->value == value) {
            *index = i;
            return Res_ok;
        }
    }
    return endOf(list);
}

int PtrList_first(const PtrList *list, PtrCell **cursor, void **value)
{
    *cursor = nullptr;
    *value = nullptr;
    if (!list)
        return Res_formNoWidget;
    if (!list->head)
        return Res_listEmpty;
    *cursor = list->head;
    *value = list->head->value;
    return Res_ok;
}

// At the last cell the cursor is cleared and Res_listEnd returned, so a loop of PtrList_first then
// PtrList_next stops after the last value.
int PtrList_next(PtrCell **cursor, void **value)
{
    *value = nullptr;
    if (!*cursor || !(*cursor)->next) {
        *cursor = nullptr;
        return Res_listEnd;
    }
    *cursor = (*cursor)->next;
    *value = (*cursor)->value;
    return Res_ok;
}

uint32_t PtrList_count(const PtrList *list)
{
    return list ? list->count : 0;
}

// A failure part way leaves the values appended so far in place. A two-cell list appended to
// itself ends with four cells.
int PtrList_appendAll(PtrList *list, const PtrList *source)
{
    if (!list || !source)
        return Res_formNoWidget;
    // Counted, so that appending a list to itself ends.
    uint32_t n = source->count;
    PtrCell *c = source->head;
    for (uint32_t i = 0; i < n && c; i++, c = c->next) {
        int err = PtrList_append(list, c->value);
        if (err)
            return err;
    }
    return Res_ok;
}
