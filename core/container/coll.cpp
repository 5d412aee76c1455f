// Collections: the dispatchers and the default intrusive list.
//
// The default slots keep the count in step with the links, clear an
// item's link pair when it leaves the list, and check that an anchor or an
// item to unlink really sits on the list before touching its neighbours,
// so a stale or foreign item gives an error instead of corrupting links.
#include "core/container/coll.h"

#include <cstring>

#include "core/check.h"
#include "core/mem/mem.h"
#include "core/result.h"

namespace {

CollLink *linkOf(const Coll *c, void *item)
{
    // No null check: every caller has checked item first.
    return reinterpret_cast<CollLink *>(static_cast<uint8_t *>(item) + c->linkOffset);
}

void *itemOf(const Coll *c, CollLink *link)
{
    // A null link gives a null item, so first, last, next and previous give null at the list's
    // ends.
    return link ? static_cast<void *>(reinterpret_cast<uint8_t *>(link) - c->linkOffset) : nullptr;
}

// True when link is on c's list, judged by its neighbours.
bool isLinked(const Coll *c, const CollLink *link)
{
    // A pair of zeros passes only when it is both head and tail; on an empty list nothing passes.
    if (link->prev ? link->prev->next != link : c->head != link)
        return false;
    if (link->next ? link->next->prev != link : c->tail != link)
        return false;
    return true;
}

// Every insertion goes through here, so the count grows in one place only; a null prev makes the
// link the new head, a null next the new tail.
void linkBetween(Coll *c, CollLink *link, CollLink *prev, CollLink *next)
{
    // The neighbours given are next to each other on the list.
    ENGINE_CHECK(prev ? prev->next == next : c->head == next);
    ENGINE_CHECK(next ? next->prev == prev : c->tail == prev);
    link->prev = prev;
    link->next = next;
    if (prev)
        prev->next = link;
    else
        c->head = link;
    if (next)
        next->prev = link;
    else
        c->tail = link;
    c->count++;
}

void listClear(Coll *c)
{
    // The items keep their old link pairs, so they must be zeroed again before any of them is
    // added.
    c->head = nullptr;
    c->tail = nullptr;
    c->count = 0;
}

int listDestroyCheck(Coll *c)
{
    return c->head ? Coll_stillHolds : 0;
}

int listPushFront(Coll *c, void *item)
{
    if (!item)
        return Coll_missing;
    // Nothing checks whether item is already on a list; its pair is overwritten.
    linkBetween(c, linkOf(c, item), nullptr, c->head);
    return 0;
}

int listAppend(Coll *c, void *item)
{
    if (!item)
        return Coll_missing;
    linkBetween(c, linkOf(c, item), c->tail, nullptr);
    return 0;
}

int listInsertBefore(Coll *c, void *item, void *at)
{
    if (!item || !at)
        return Coll_missing;
    CollLink *anchor = linkOf(c, at);
    if (!isLinked(c, anchor))
        return Coll_missing;
    linkBetween(c, linkOf(c, item), anchor->prev, anchor);
    return 0;
}

int listInsertAfter(Coll *c, void *item, void *at)
{
    if (!item || !at)
        return Coll_missing;
    CollLink *anchor = linkOf(c, at);
    if (!isLinked(c, anchor))
        return Coll_missing;
    linkBetween(c, linkOf(c, item), anchor, anchor->next);
    return 0;
}

int listInsertSorted(Coll *c, void *item)
{
    if (!item)
        return Coll_missing;
    CollLink *at = c->head;
    if (c->compare) {
        // With compare giving 0 when a is smaller, on 1, 3, 5 an item 4 goes before 5. With no
        // such x, or no compare, the item is appended.
        while (at && c->compare(item, itemOf(c, at)) != 0)
            at = at->next;
    } else {
        at = nullptr;
    }
    linkBetween(c, linkOf(c, item), at ? at->prev : c->tail, at);
    return 0;
}

void *listFind(Coll *c, const void *key)
{
    if (!c->match)
        return nullptr;
    // Linear from the head: the first match wins.
    for (CollLink *l = c->head; l; l = l->next) {
        void *item = itemOf(c, l);
        if (c->match(key, item))
            return item;
    }
    return nullptr;
}

int listUnlink(Coll *c, void *item)
{
    if (!item)
        return Coll_missing;
    CollLink *link = linkOf(c, item);
    if (!isLinked(c, link))
        return Coll_missing;
    if (link->prev)
        link->prev->next = link->next;
    else
        c->head = link->next;
    if (link->next)
        link->next->prev = link->prev;
    else
        c->tail = link->prev;
    // Cleared so the item meets the zero-pair rule when it is added again.
    link->prev = nullptr;
    link->next = nullptr;
    ENGINE_CHECK(c->count > 0);
    c->count--;
    return 0;
}

void *listFirst(Coll *c)
{
    return itemOf(c, c->head);
}

void *listLast(Coll *c)
{
    return itemOf(c, c->tail);
}

void *listNext(Coll *c, void *item)
{
    return item ? itemOf(c, linkOf(c, item)->next) : nullptr;
}

void *listPrev(Coll *c, void *item)
{
    return item ? itemOf(c, linkOf(c, item)->prev) : nullptr;
}

// Aggregate initialisation is by position, so these entries must stay in the field order of
// CollMethods.
const CollMethods kListMethods = {
    listClear,        // clear
    listDestroyCheck, // destroy check
    listPushFront,    // push front
    listAppend,       // append
    listInsertBefore, // insert before
    listInsertAfter,  // insert after
    listInsertSorted, // sorted insert
    listFind,         // find
    listUnlink,       // unlink
    listFirst,        // first
    listLast,         // last
    listNext,         // next
    listPrev,         // previous
};

} // namespace

int Coll_create(Coll *c, const CollMethods *methods, size_t linkOffset)
{
    if (!c)
        return Coll_missing;
    // Zeroed before the allocation, so a failure leaves methods null and every dispatcher then
    // gives Coll_missing or null.
    memset(c, 0, sizeof(*c));
    CollMethods *own = static_cast<CollMethods *>(Mem_malloc(sizeof(CollMethods)));
    if (!own)
        return Res_noMemory;
    *own = methods ? *methods : kListMethods;
    c->methods = own;
    c->linkOffset = linkOffset;
    return 0;
}

void Coll_setMatchFn(Coll *c, CollMatchFn match)
{
    if (c)
        c->match = match;
}

size_t Coll_count(const Coll *c)
{
    return c ? c->count : 0;
}

int Coll_pushFront(Coll *c, void *item)
{
    if (!c || !c->methods || !c->methods->pushFront)
        return Coll_missing;
    return c->methods->pushFront(c, item);
}

int Coll_append(Coll *c, void *item)
{
    if (!c || !c->methods || !c->methods->append)
        return Coll_missing;
    return c->methods->append(c, item);
}

void *Coll_first(Coll *c)
{
    if (!c || !c->methods || !c->methods->first)
        return nullptr;
    return c->methods->first(c);
}

void *Coll_next(Coll *c, void *item)
{
    if (!c || !c->methods || !c->methods->next)
        return nullptr;
    return c->methods->next(c, item);
}

void *Coll_find(Coll *c, const void *key)
{
    // Checks match here as well, so a table with its own find is not called without one.
    if (!c || !c->match || !c->methods || !c->methods->find)
        return nullptr;
    return c->methods->find(c, key);
}

int Coll_remove(Coll *c, void *item)
{
    if (!c || !item || !c->methods || !c->methods->unlink)
        return Coll_missing;
    return c->methods->unlink(c, item);
}

int Coll_destroy(Coll *c)
{
    if (!c || !c->methods)
        return Coll_missing;
    // The check runs before the table goes. The list fields are left as they were, and a second
    // destroy finds no table and gives Coll_missing.
    int result = c->methods->destroyCheck ? c->methods->destroyCheck(c) : Coll_missing;
    Mem_free(c->methods);
    c->methods = nullptr;
    return result;
}
