// Walks over the display items of a document's page views.
#include "viewer/dispman/viewwalk.h"

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"

namespace {

// The views still to visit after the current subtree; grown four at a
// time.
struct ViewStack {
    // Views still to visit; a popped null entry (a group with no next view) is skipped.
    PageView **views;
    uint32_t count, capacity;
};

// Grows the array by four slots when full; on allocation failure the stack is left unchanged and
// Res_noMemory is returned.
int push(ViewStack *s, PageView *v)
{
    if (s->count == s->capacity) {
        const uint32_t cap = s->capacity + 4;
        auto *views = static_cast<PageView **>(Mem_realloc(s->views, cap * sizeof(PageView *)));
        if (!views)
            return Res_noMemory;
        s->views = views;
        s->capacity = cap;
    }
    s->views[s->count++] = v;
    return Res_ok;
}

int visitItems(ObjHeader *first, PageView *view, Select_ItemWalkFn callback, void *argument,
               uint32_t *stop)
{
    // A callback answering Select_deletedNode counts as success, so the walk goes on to the next
    // item.
    for (ObjHeader *o = first; o; o = Obj_next(o)) {
        int r = callback(o, argument, view, stop);
        if (r == Select_deletedNode)
            r = Res_ok;
        if (r || (*stop & 1))
            return r;
    }
    return Res_ok;
}

} // namespace

// Depth-first: entering a group pushes its next view before descending, so with group G (children
// A, B, next C) the order is A, B, then C popped.
int Select_walkView(PageView *view, Select_ItemWalkFn callback, void *argument, uint32_t *stop)
{
    uint32_t local = 0;
    if (!stop)
        stop = &local;
    *stop &= ~1u;
    if (!callback)
        return Res_nullInput;
    ViewStack stack{nullptr, 0, 0};
    int result = Res_ok;
    PageView *v = view;
    while (v || stack.count) {
        if (!v) {
            v = stack.views[--stack.count];
            if (!v)
                continue;
        }
        // A group without children has no items of its own and goes straight to its next view.
        if (v->kind == PageView_group && v->firstChild) {
            result = push(&stack, v->next);
            if (result)
                break;
            v = v->firstChild;
            continue;
        }
        if (v->kind == PageView_leaf) {
            result = visitItems(v->items, v, callback, argument, stop);
            if (result) {
                *stop |= 1;
                break;
            }
            if (*stop & 1)
                break;
        }
        v = v->next;
    }
    // Reached on every exit, including the breaks above, so the stack never leaks.
    Mem_free(stack.views);
    return result;
}

int Select_walkEntry(Edr_PageEntry *entry, Select_ItemWalkFn callback, void *argument,
                     uint32_t *stop)
{
    uint32_t local = 0;
    if (!stop)
        stop = &local;
    *stop &= ~1u;
    if (!entry || !callback)
        return Res_ok;
    if (entry->views)
        return Select_walkView(entry->views, callback, argument, stop);
    // Shown without views: the items of its records, at no offset.
    for (Edr_PageRec *r = entry->rec; r; r = r->nextRec) {
        // Records not yet built are skipped; their items are not walked.
        if (r->buildState != Edr_PageBuild_ready)
            continue;
        int result = visitItems(r->objects, nullptr, callback, argument, stop);
        if (result) {
            *stop |= 1;
            return result;
        }
        if (*stop & 1)
            return Res_ok;
    }
    return Res_ok;
}

int Select_walkEntries(Edr_PageEntry *first, Select_ItemWalkFn callback, void *argument,
                       uint32_t *stop)
{
    uint32_t local = 0;
    if (!stop)
        stop = &local;
    for (Edr_PageEntry *e = first; e; e = e->nextEntry) {
        // Each entry's walk clears bit 0 before it starts, so only a stop set during that entry
        // ends the loop.
        int result = Select_walkEntry(e, callback, argument, stop);
        if (result || (*stop & 1))
            return result;
    }
    return Res_ok;
}
