// Page group records and their drawing lists.
#include "pdf/group.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/drawitem.h"

namespace {

// Destroys each drawing item along with the link that holds it, walking the chain to its end.
void freeItemChain(PdfDrawItem *item)
{
    while (item) {
        // The next link is read before this link is freed, because its memory is gone after
        // Mem_free.
        PdfDrawItem *next = item->next;
        DrawItem_destroy(item->item);
        Mem_free(item);
        item = next;
    }
}

// Returns the tail of the chain, or null for an empty one; the walk takes time in proportion to
// the chain's length.
PdfDrawItem *lastItem(PdfDrawItem *item)
{
    while (item && item->next)
        item = item->next;
    return item;
}

// Links the items after the last item of record (which may have none).
void appendChain(PdfGroup *record, PdfDrawItem *items)
{
    // An empty detached chain leaves the record untouched.
    if (!items)
        return;
    if (PdfDrawItem *last = lastItem(record->items))
        last->next = items;
    else
        record->items = items;
}

// Returns the last record of a chain, or null for null.
PdfGroup *lastRecord(PdfGroup *record)
{
    while (record && record->next)
        record = record->next;
    return record;
}

} // namespace

// ---------------------------------------------------------- draw lists

int Pdf_DrawList_create(PdfDrawList **out)
{
    *out = static_cast<PdfDrawList *>(Mem_calloc(1, sizeof(PdfDrawList)));
    return *out ? Res_ok : Res_noMemory;
}

int Pdf_DrawList_add(PdfDrawList *list, DrawItem *item)
{
    // Calloc leaves next null, so the new link is already a proper tail.
    PdfDrawItem *link = static_cast<PdfDrawItem *>(Mem_calloc(1, sizeof(PdfDrawItem)));
    if (!link)
        return Res_noMemory;
    link->item = item;
    // When the list is empty (last is null), the link becomes both first and last.
    if (list->last)
        list->last->next = link;
    else
        list->first = link;
    list->last = link;
    return Res_ok;
}

PdfDrawItem *Pdf_DrawList_detach(PdfDrawList *list)
{
    PdfDrawItem *first = list->first;
    // Both ends are cleared so the list no longer reaches the items the caller now owns; a later
    // add starts a fresh chain.
    list->first = list->last = nullptr;
    return first;
}

void Pdf_DrawList_release(PdfDrawList *list)
{
    if (!list)
        return;
    // Only items still in the list are destroyed; detached ones belong to whoever took them.
    freeItemChain(list->first);
    Mem_free(list);
}

// ------------------------------------------------------- group records

int Pdf_Group_create(PdfGroup **chain, PdfDrawList *list, const float *rect, uint32_t kind,
                     PdfGroup **out)
{
    // Cleared first so that every failure leaves *out null.
    if (out)
        *out = nullptr;
    PdfGroup *record = static_cast<PdfGroup *>(Mem_calloc(1, sizeof(PdfGroup)));
    if (!record) {
        Pdf_DrawList_release(list);
        return Res_noMemory;
    }
    // Without a rectangle the record covers the default one (all zero,
    // as calloc left it).
    if (rect)
        std::memcpy(record->rect, rect, sizeof record->rect);
    record->kind = kind;
    // With a null chain the record is linked nowhere and reaches the caller only through out. For
    // example, a chain A->B gains C after B, and an empty *chain becomes C.
    if (chain) {
        if (PdfGroup *last = lastRecord(*chain))
            last->next = record;
        else
            *chain = record;
    }
    // Detaching first means the release below frees only the empty list, not the items the record
    // now holds.
    if (list)
        appendChain(record, Pdf_DrawList_detach(list));
    Pdf_DrawList_release(list);
    if (out)
        *out = record;
    return Res_ok;
}

void Pdf_Group_appendItems(PdfGroup *record, PdfDrawList *list)
{
    // The items go to the chain's last record, not necessarily to record itself; a null record or
    // list does nothing.
    PdfGroup *last = lastRecord(record);
    if (last && list)
        appendChain(last, Pdf_DrawList_detach(list));
}

void Pdf_Group_freeItems(PdfGroup *record)
{
    if (!record)
        return;
    freeItemChain(record->items);
    // Cleared so that a later freeChain or second call frees nothing twice.
    record->items = nullptr;
}

void Pdf_Group_freeChain(PdfGroup *first)
{
    while (first) {
        PdfGroup *next = first->next;
        Pdf_Group_freeItems(first);
        Pdf_Group_clearMarkers(first);
        Mem_free(first->block);
        Mem_free(first->secondBlock);
        Mem_free(first);
        first = next;
    }
}

// -------------------------------------------------------------- markers

int Pdf_Group_pushMarker(PdfGroup *record, intptr_t a, intptr_t b, intptr_t c, intptr_t fourth,
                         PdfMarker *chain)
{
    // Malloc is enough because every field is set below.
    PdfMarker *m = static_cast<PdfMarker *>(Mem_malloc(sizeof(PdfMarker)));
    if (!m)
        return Res_noMemory;
    m->words[0] = a;
    m->words[1] = b;
    m->words[2] = c;
    m->fourth = fourth;
    m->chain = chain;
    m->next = record->markers;
    record->markers = m;
    return Res_ok;
}

void Pdf_Group_clearMarkers(PdfGroup *record)
{
    if (!record)
        return;
    while (PdfMarker *m = record->markers) {
        record->markers = m->next;
        Mem_free(m);
    }
}

int Pdf_Group_replaceMarker(PdfGroup *record, intptr_t a, intptr_t b, intptr_t c, intptr_t fourth,
                            PdfMarker *chain)
{
    // The old entries are freed before the push, so a failed push leaves the stack empty.
    Pdf_Group_clearMarkers(record);
    return Pdf_Group_pushMarker(record, a, b, c, fourth, chain);
}

uint32_t Pdf_Doc_countList(PdfMarkerList *list)
{
    if (!list)
        return 0;
    Lock_acquire(&list->lock);
    uint32_t n = 0;
    // Walks the chain field, not next; for example, three linked entries give 3, and a null list
    // gives 0.
    for (const PdfMarker *m = list->first; m; m = m->chain)
        n++;
    Lock_release(&list->lock);
    return n;
}
