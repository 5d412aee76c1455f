// The request and error handler list: a singly linked list of small heap
// entries, searched by kind and function.
#include "platform/api/handlers.h"

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

// The link that points at the entry of this kind and function, or null.
HandlerEntry **findLink(HandlerList *list, int32_t kind, HandlerFn handler)
{
    const HandlerEntry probe{kind, nullptr, handler, nullptr};
    for (HandlerEntry **link = &list->head; *link; link = &(*link)->next) {
        if (Handlers_same(*link, &probe))
            return link;
    }
    return nullptr;
}

// Checks run in this order: the reference is looked up with the same kind, then an existing entry
// for the function ends the call with Res_ok and its user data unchanged. A Handlers_before or
// Handlers_after position whose reference is not registered leaves link null and fails.
int add(HandlerList *list, int32_t kind, HandlerFn handler, HandlerFn reference, int position,
        void *userData)
{
    if (!list)
        return Res_handlersNullList;
    if (!handler)
        return Res_handlersInsertFailed;
    HandlerEntry **ref = reference ? findLink(list, kind, reference) : nullptr;
    if (findLink(list, kind, handler))
        return Res_ok;
    HandlerEntry **link = nullptr;
    switch (position) {
    case Handlers_atHead: link = &list->head; break;
    case Handlers_atTail:
        // Stops on the final null link, so a tail insert into an empty list goes through
        // &list->head.
        for (link = &list->head; *link; link = &(*link)->next) {
        }
        break;
    case Handlers_before: link = ref; break;
    case Handlers_after: link = ref ? &(*ref)->next : nullptr; break;
    default: break;
    }
    if (!link)
        return Res_handlersInsertFailed;
    HandlerEntry *e = static_cast<HandlerEntry *>(Mem_malloc(sizeof(HandlerEntry)));
    if (!e)
        return Res_noMemory;
    e->kind = kind;
    e->userData = userData;
    e->handler = handler;
    // Splices at the link. For Handlers_before in a list A, B with reference B, link is &A->next,
    // so e->next becomes B and A->next becomes e, giving A, e, B.
    e->next = *link;
    *link = e;
    return Res_ok;
}

// Frees the entries removed while dispatches were walking the list.
void sweepRemoved(HandlerList *list)
{
    // The flag is cleared first because the sweep frees every marked entry, however many walks
    // marked them.
    list->removedWhileWalking = 0;
    for (HandlerEntry **link = &list->head; *link;) {
        HandlerEntry *e = *link;
        if (e->kind == Handlers_kindRemoved) {
            *link = e->next;
            Mem_free(e);
        } else {
            link = &e->next;
        }
    }
}

int dispatch(HandlerList *list, int32_t kind, intptr_t a, intptr_t b, intptr_t c)
{
    if (!list)
        return 0;
    // A handler may remove itself or any other handler (a listener that
    // waits for one request): while the walk runs, removed entries stay in
    // the list, marked, and are freed once no walk is left.
    list->walking++;
    int answer = 0;
    // Marked entries are skipped because kind -1 never equals the request or error kind. A handler
    // may dispatch again on the same list, which raises walking further.
    for (HandlerEntry *e = list->head; e && !answer; e = e->next)
        if (e->kind == kind)
            answer = e->handler(a, b, c, e->userData);
    // Only the outermost walk sweeps, since an inner walk ending must not free entries an outer
    // loop still holds.
    if (--list->walking == 0 && list->removedWhileWalking)
        sweepRemoved(list);
    return answer;
}

} // namespace

int Handlers_same(const HandlerEntry *a, const HandlerEntry *b)
{
    // Because only the request and error kinds match, an entry marked removed is never found
    // again, and re-adding that function during a walk makes a new entry.
    bool known = a->kind == Handlers_kindRequest || a->kind == Handlers_kindError;
    return known && a->kind == b->kind && a->handler == b->handler ? 1 : 0;
}

int Handlers_create(HandlerList **list)
{
    if (!list)
        return Res_handlersNoList;
    *list = static_cast<HandlerList *>(Mem_calloc(1, sizeof(HandlerList)));
    // Mem_calloc zeroes the head and both counters, giving an empty list with no walk.
    return *list ? Res_ok : Res_handlersNoList;
}

void Handlers_destroy(HandlerList *list)
{
    if (!list)
        return;
    HandlerEntry *next;
    for (HandlerEntry *e = list->head; e; e = next) {
        next = e->next;
        Mem_free(e);
    }
    Mem_free(list);
}

int Handlers_addRequest(HandlerList *list, HandlerFn handler, HandlerFn reference, int position,
                        void *userData)
{
    return add(list, Handlers_kindRequest, handler, reference, position, userData);
}

int Handlers_addError(HandlerList *list, HandlerFn handler, HandlerFn reference, int position,
                      void *userData)
{
    return add(list, Handlers_kindError, handler, reference, position, userData);
}

void Handlers_remove(HandlerList *list, HandlerFn handler)
{
    if (!list)
        return;
    if (HandlerEntry **link = findLink(list, Handlers_kindRequest, handler)) {
        HandlerEntry *e = *link;
        // Unlinking now would free e while a running loop may still read e->next, so the entry is
        // only marked.
        if (list->walking > 0) {
            e->kind = Handlers_kindRemoved;
            list->removedWhileWalking = 1;
            return;
        }
        *link = e->next;
        Mem_free(e);
    }
}

int Handlers_dispatchRequest(HandlerList *list, intptr_t first, intptr_t second, intptr_t third)
{
    return dispatch(list, Handlers_kindRequest, first, second, third);
}

void Handlers_dispatchError(HandlerList *list, intptr_t first, intptr_t second, intptr_t third)
{
    (void)dispatch(list, Handlers_kindError, first, second, third);
}
