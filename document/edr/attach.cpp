// Node attachments and small services (document/edr/attach.h).
#include "document/edr/attach.h"

#include <climits>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/nodelist.h"
#include "platform/url/url.h"

namespace {

enum : uint32_t { firstCapacity = 16, defaultStackBudget = 64 * 1024 };

Edr_PrivateEntry *entries(Edr_Doc *doc)
{
    return doc->sideRecord ? static_cast<Edr_PrivateEntry *>(doc->sideRecord->buffer) : nullptr;
}

// ------------------------------------------------------------ the indexes

// The home slot of a key (a node or a data pointer) among slotCount slots.
uint32_t homeSlot(const void *key, uint32_t slotCount)
{
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32) & (slotCount - 1);
}

const void *keyOf(const Edr_PrivateEntry &e, bool byData)
{
    return byData ? e.data : static_cast<const void *>(e.node);
}

// The slot that holds key, or the empty slot where it would go.
uint32_t probe(const Edr_SideRecord *t, const uint32_t *slots, const void *key, bool byData)
{
    const Edr_PrivateEntry *e = static_cast<const Edr_PrivateEntry *>(t->buffer);
    uint32_t mask = t->slotCount - 1;
    uint32_t i = homeSlot(key, t->slotCount);
    while (slots[i] && keyOf(e[slots[i] - 1], byData) != key)
        i = (i + 1) & mask;
    return i;
}

// Empties slot i, moving later slots of its probe run back so that every
// key stays reachable from its home slot.
void vacate(const Edr_SideRecord *t, uint32_t *slots, uint32_t i, bool byData)
{
    const Edr_PrivateEntry *e = static_cast<const Edr_PrivateEntry *>(t->buffer);
    uint32_t mask = t->slotCount - 1;
    slots[i] = 0;
    for (uint32_t j = (i + 1) & mask; slots[j]; j = (j + 1) & mask) {
        uint32_t home = homeSlot(keyOf(e[slots[j] - 1], byData), t->slotCount);
        // Slot j moves to the hole when its home does not lie in (i, j].
        bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (reachable)
            continue;
        slots[i] = slots[j];
        slots[j] = 0;
        i = j;
    }
}

// Makes room for one more entry: the entry array and both indexes grow
// together (16 entries first, then twice as many). 0; 1 when memory runs
// out (the table unchanged).
int grow(Edr_SideRecord *t)
{
    // Twice the slots of the entries must stay a 32-bit count.
    if (t->capacity >= 0x10000000u)
        return Res_noMemory;
    uint32_t capacity = t->capacity ? t->capacity * 2 : firstCapacity;
    uint32_t slotCount = capacity * 2;
    auto *nodeSlots = static_cast<uint32_t *>(Mem_calloc(slotCount, sizeof(uint32_t)));
    auto *dataSlots = static_cast<uint32_t *>(Mem_calloc(slotCount, sizeof(uint32_t)));
    void *grown = nodeSlots && dataSlots
                      ? Mem_realloc(t->buffer, size_t(capacity) * sizeof(Edr_PrivateEntry))
                      : nullptr;
    if (!grown) {
        Mem_free(nodeSlots);
        Mem_free(dataSlots);
        return Res_noMemory;
    }
    Mem_free(t->nodeSlots);
    Mem_free(t->dataSlots);
    t->buffer = grown;
    t->capacity = capacity;
    t->nodeSlots = nodeSlots;
    t->dataSlots = dataSlots;
    t->slotCount = slotCount;
    const Edr_PrivateEntry *e = static_cast<const Edr_PrivateEntry *>(t->buffer);
    for (uint32_t k = 0; k < t->count; k++) {
        if (!e[k].node)
            continue;
        nodeSlots[probe(t, nodeSlots, e[k].node, false)] = k + 1;
        uint32_t d = probe(t, dataSlots, e[k].data, true);
        if (!dataSlots[d])
            dataSlots[d] = k + 1;
    }
    return Res_ok;
}

// ------------------------------------------------------------ the table

Edr_PrivateEntry *findAttachEntry(Edr_Doc *doc, Edr_Node *node)
{
    Edr_SideRecord *t = doc->sideRecord;
    if (!node || !(node->flags & Edr_Node_privateBit) || !t || !t->slotCount)
        return nullptr;
    uint32_t slot = t->nodeSlots[probe(t, t->nodeSlots, node, false)];
    return slot ? &entries(doc)[slot - 1] : nullptr;
}

// Detaches without locking: the caller holds the write lock or the tree
// is being torn down.
void detach(Edr_Doc *doc, Edr_Node *node)
{
    Edr_PrivateEntry *entry = findAttachEntry(doc, node);
    if (node)
        node->flags &= ~uint32_t(Edr_Node_privateBit);
    if (!entry)
        return;
    Edr_SideRecord *t = doc->sideRecord;
    Edr_PrivateEntry *e = entries(doc);
    const uint32_t index = uint32_t(entry - e);
    void *data = entry->data;
    Edr_PrivateDestructor destructor = entry->destructor;
    vacate(t, t->nodeSlots, probe(t, t->nodeSlots, node, false), false);
    // Another entry holding the data, which the data index names from now
    // on when it named this one.
    uint32_t other = 0;
    if (entry->shares != 1) {
        for (uint32_t i = 0; i < t->count; i++)
            if (&e[i] != entry && e[i].node && e[i].data == data) {
                e[i].shares--;
                if (!other)
                    other = i + 1;
            }
    }
    const uint32_t d = probe(t, t->dataSlots, data, true);
    if (t->dataSlots[d] == index + 1) {
        if (other)
            t->dataSlots[d] = other;
        else
            vacate(t, t->dataSlots, d, true);
    }
    uint32_t shares = entry->shares;
    *entry = Edr_PrivateEntry{};
    t->freeCount++;
    if (index < t->firstFree)
        t->firstFree = index;
    if (shares == 1 && destructor)
        destructor(data);
}

int attach(Edr_Doc *doc, Edr_Node *node, void *data, Edr_PrivateDestructor destructor)
{
    if (!doc->sideRecord) {
        doc->sideRecord = static_cast<Edr_SideRecord *>(Mem_calloc(1, sizeof(Edr_SideRecord)));
        if (!doc->sideRecord)
            return Res_noMemory;
    }
    Edr_SideRecord *t = doc->sideRecord;
    // The first free entry; else the next one, the table growing first
    // when it is full.
    uint32_t index = t->count;
    if (t->freeCount) {
        const Edr_PrivateEntry *e = entries(doc);
        index = t->firstFree;
        while (index < t->count && e[index].node)
            index++;
    }
    if (index == t->count && t->count == t->capacity) {
        int err = grow(t);
        if (err)
            return err;
    }
    Edr_PrivateEntry *e = entries(doc);
    if (index < t->count) {
        t->freeCount--;
        t->firstFree = index + 1;
    } else {
        t->count++;
        t->firstFree = t->count;
        t->freeCount = 0;
    }
    Edr_PrivateEntry *slot = &e[index];
    // Every entry holding the same data takes one share more; the data
    // index says at once whether there is any.
    uint32_t shares = 1;
    const uint32_t d = probe(t, t->dataSlots, data, true);
    if (t->dataSlots[d]) {
        bool found = false;
        for (uint32_t i = 0; i < t->count; i++) {
            if (&e[i] == slot || !e[i].node || e[i].data != data)
                continue;
            if (!found) {
                shares = ++e[i].shares;
                found = true;
            } else {
                e[i].shares = shares;
            }
        }
    }
    *slot = Edr_PrivateEntry{node, data, shares, destructor};
    if (!t->dataSlots[d])
        t->dataSlots[d] = index + 1;
    t->nodeSlots[probe(t, t->nodeSlots, node, false)] = index + 1;
    node->flags |= Edr_Node_privateBit;
    return Res_ok;
}

struct NthState {
    Edr_Doc *doc;
    uint32_t n;
    uint32_t seen;
    Edr_Node *target; // for the index search
    Edr_Node *found;
    int32_t index;
};

int nthVisit(Edr_Node *node, int *stop, int *, void *context)
{
    NthState *s = static_cast<NthState *>(context);
    if (!Edr_Node_isFocusTarget(s->doc, node))
        return Res_ok;
    if (s->target ? node == s->target : s->seen == s->n) {
        s->found = node;
        s->index = int32_t(s->seen);
        *stop = 1;
    }
    s->seen++;
    return Res_ok;
}

int walkItems(ItemTreeVisitor *v, ItemTreeNode *node)
{
    char here = 0;
    size_t budget = v->stackBudget ? v->stackBudget : size_t(defaultStackBudget);
    size_t used =
        v->stackBase > &here ? size_t(v->stackBase - &here) : size_t(&here - v->stackBase);
    if (used > budget)
        return Res_stackExhausted;
    if (v->abort)
        return Res_ok;
    int err = v->enter ? v->enter(v, node) : Res_ok;
    if (err)
        return err;
    if (!node->loaded) {
        if (!v->loadAllowed)
            return Res_ok;
        v->loading = node;
        if (node->loader && (err = node->loader(v, node)) != Res_ok)
            return err;
        node->loaded = 1;
        node->exact = 1;
    }
    for (uint32_t k = 0; k < node->count && !err; k++) {
        uint32_t i = v->reverse ? node->count - 1 - k : k;
        if (v->perIndex && (err = v->perIndex(v, node, i)) != Res_ok)
            break;
        ItemTreeChild *c = &node->children[i];
        if (c->kind == 0) {
            if (!v->leafCallbacks || v->abort)
                continue;
            if (!node->exact) {
                if (!v->loadAllowed) {
                    v->abort = 1;
                    continue;
                }
                if (v->loadWhenNeeded && node->loader) {
                    v->loading = node;
                    if ((err = node->loader(v, node)) != Res_ok)
                        break;
                    node->exact = 1;
                    // The exact load may hold fewer children than the
                    // estimate: an index past them names nothing now.
                    if (i >= node->count)
                        continue;
                    c = &node->children[i];
                }
            }
            Rect r{};
            if (c->getRect && (err = c->getRect(c->item, &r)) != Res_ok)
                break;
            if (!node->exact)
                ItemTree_estimateRect(node->width, &r);
            if (v->leaf)
                err = v->leaf(v, c->item, &r);
        } else if (c->kind == 1) {
            if (c->subtree)
                err = walkItems(v, c->subtree);
        } else if (!v->abort && v->other) {
            err = v->other(v, c->item);
        }
    }
    return err;
}

} // namespace

int Edr_Node_setPrivate(Edr_Doc *doc, Edr_Node *node, void *data, Edr_PrivateDestructor destructor)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    // Setting the data the node holds already keeps it: letting go of it
    // first would run its destructor and leave the node pointing at freed
    // memory.
    Edr_PrivateEntry *held = data ? findAttachEntry(doc, node) : nullptr;
    if (held && held->data == data) {
        held->destructor = destructor;
        Edr_Doc_writeUnlock(doc);
        return Res_ok;
    }
    detach(doc, node);
    if (data)
        err = attach(doc, node, data, destructor);
    Edr_Doc_writeUnlock(doc);
    return err;
}

void Edr_Node_clearPrivate(Edr_Doc *doc, Edr_Node *node)
{
    if (!node)
        return;
    Edr_Doc_writeLockWait(doc);
    detach(doc, node);
    Edr_Doc_writeUnlock(doc);
}

int Edr_Node_getPrivate(Edr_Doc *doc, Edr_Node *node, void **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    if (Edr_PrivateEntry *e = findAttachEntry(doc, node))
        *out = e->data;
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

int Edr_Node_getPrivateDestructor(Edr_Doc *doc, Edr_Node *node, Edr_PrivateDestructor *out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    if (Edr_PrivateEntry *e = findAttachEntry(doc, node))
        *out = e->destructor;
    Edr_Doc_readUnlock(doc);
    return Res_ok;
}

void Edr_Node_privateUnlocked(Edr_Doc *doc, Edr_Node *node, void **data,
                              Edr_PrivateDestructor *destructor)
{
    Edr_PrivateEntry *e = doc && node ? findAttachEntry(doc, node) : nullptr;
    if (data)
        *data = e ? e->data : nullptr;
    if (destructor)
        *destructor = e ? e->destructor : nullptr;
}

void Edr_Node_detachPrivate(Edr_Doc *doc, Edr_Node *node)
{
    if (doc)
        detach(doc, node);
}

void Edr_Doc_freePrivateTable(Edr_Doc *doc)
{
    if (!doc->sideRecord)
        return;
    Mem_free(doc->sideRecord->buffer);
    Mem_free(doc->sideRecord->nodeSlots);
    Mem_free(doc->sideRecord->dataSlots);
    Mem_free(doc->sideRecord);
    doc->sideRecord = nullptr;
}

Edr_Node *Edr_Doc_nthFocusable(Edr_Doc *doc, uint32_t n)
{
    NthState s{doc, n, 0, nullptr, nullptr, -1};
    // The visitor never fails; the find is in s.
    (void)Edr_Node_walk(nthVisit, nullptr, &s, 0, Edr_Doc_root(doc));
    return s.found;
}

void Engine_freeScratch(Engine_ScratchRecord *record)
{
    if (!record)
        return;
    Mem_free(record->scratch);
    record->scratch = nullptr;
}

int Rect_pointInDoubled(int32_t a, int32_t b, int32_t x, int32_t y, int32_t, int32_t skip)
{
    if (skip)
        return 0;
    return int64_t(x) <= 2 * int64_t(a) && int64_t(y) <= 2 * int64_t(b) ? 1 : 2;
}

void ItemTree_estimateRect(int32_t width, Rect *rect)
{
    if (!(rect->x0 < rect->x1 && rect->y0 < rect->y1))
        return;
    int64_t divisor = int64_t(width) - 2 * int64_t(rect->x0);
    // A zero divisor (the rectangle centred on the whole width) leaves it
    // alone rather than dividing by zero.
    if (divisor == 0)
        return;
    double y0 = double(rect->y0) * (double(rect->x1) - double(rect->x0)) / double(divisor);
    // Truncated, and kept within the coordinate range.
    if (y0 > double(INT32_MAX))
        y0 = double(INT32_MAX);
    if (y0 < double(INT32_MIN))
        y0 = double(INT32_MIN);
    rect->y0 = int32_t(y0);
    rect->x1 = int32_t(int64_t(width) - rect->x0);
}

int ItemTree_walk(ItemTreeVisitor *visitor, ItemTreeNode *node)
{
    char base = 0;
    visitor->stackBase = &base;
    return walkItems(visitor, node);
}
