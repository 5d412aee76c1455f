// The display manager's handler registry.
#include "viewer/dispman/handlerreg.h"

#include <cstddef>

#include "core/mem/mem.h"
#include "core/result.h"
#include "viewer/dispman/dispman.h"

namespace {

// One registration, allocated by HandlerReg_add and freed by HandlerReg_remove or HandlerReg_fini;
// link joins it to the registry's collection.
struct HandlerEntry {
    HandlerRegFn function;
    void *data;
    void *key; // the entry itself
    CollLink link;
};

// Coll_find's match test: an entry matches when its stored key equals the searched pointer, so a
// lookup compares addresses and never dereferences the key.
int matchKey(const void *key, const void *item)
{
    return static_cast<const HandlerEntry *>(item)->key == key;
}

// Null when the owner or its registry is missing, so add, remove and call return their failure
// results without touching memory.
Coll *entriesOf(DispmanCtx *owner)
{
    return owner && owner->handlers ? &owner->handlers->entries : nullptr;
}

} // namespace

int HandlerReg_init(HandlerRegistry *registry, DispmanCtx *owner)
{
    // The offset of link lets the collection reach the link held inside each entry.
    if (Coll_create(&registry->entries, nullptr, offsetof(HandlerEntry, link)) != 0)
        return 1;
    Coll_setMatchFn(&registry->entries, matchKey);
    registry->owner = owner;
    registry->word = 0;
    registry->iface = HandlerRegIface{owner, HandlerReg_add, HandlerReg_remove};
    return 0;
}

void HandlerReg_fini(HandlerRegistry *registry)
{
    // Entries are taken from the front until none remain, each unlinked before its memory is
    // freed.
    while (void *item = Coll_first(&registry->entries)) {
        Coll_remove(&registry->entries, item);
        Mem_free(item);
    }
    // Every item was removed above, so the check finds none; the table is freed either way.
    (void)Coll_destroy(&registry->entries);
}

void *HandlerReg_add(DispmanCtx *owner, HandlerRegFn function, void *data)
{
    Coll *entries = entriesOf(owner);
    if (!entries)
        return nullptr;
    HandlerEntry *e = static_cast<HandlerEntry *>(Mem_calloc(1, sizeof(HandlerEntry)));
    if (!e)
        return nullptr;
    e->function = function;
    e->data = data;
    // Keying on the entry's own address makes each key unique while the entry lives.
    e->key = e;
    // Newest entries go first; if linking fails, the fresh entry is freed and no key is given out.
    if (Coll_pushFront(entries, e) != 0) {
        Mem_free(e);
        return nullptr;
    }
    return e;
}

int HandlerReg_remove(DispmanCtx *owner, void *key)
{
    Coll *entries = entriesOf(owner);
    // Look the key up first: a stale key must not be taken for an entry.
    void *e = entries && key ? Coll_find(entries, key) : nullptr;
    if (!e)
        return Res_nullInput;
    // The entry is freed only when unlinking succeeded; otherwise the collection's error is
    // returned and the entry stays.
    int r = Coll_remove(entries, e);
    if (r == 0)
        Mem_free(e);
    return r;
}

int HandlerReg_call(DispmanCtx *owner, const HandlerKeyRecord *record, void *argument)
{
    Coll *entries = entriesOf(owner);
    if (!entries || !record || !record->key)
        return 0;
    HandlerEntry *e = static_cast<HandlerEntry *>(Coll_find(entries, record->key));
    if (!e)
        return 0;
    // A record's non-null data replaces the registered data for this call only; the entry keeps
    // its own.
    void *data = record->data ? record->data : e->data;
    return e->function(owner, data, argument);
}
