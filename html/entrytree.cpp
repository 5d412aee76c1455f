// The lazily expanded entry tree, its entry release, child store and walk.
#include "html/entrytree.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

// EntryTree_create and EntryTree_setRoot both copy these seven words into the tree, so installing
// a new root resets them too.
constexpr int32_t treeTemplate[EntryTree_templateWords] = {0, 0, 0, 0, 0, 0, -3640};

// Zeroed: count and capacity start at 0 and entries is null. EntryTree_storeChild allocates the
// array on the first store.
EntryTreeChildren *newChildren()
{
    return static_cast<EntryTreeChildren *>(Mem_calloc(1, sizeof(EntryTreeChildren)));
}

// Releases entry and everything below it, children first.
void releaseTree(EntryTreeEntry *entry)
{
    if (!entry)
        return;
    if (entry->kind == EntryTree_list) {
        // The children are released first, because EntryTree_releaseEntry on the list frees only
        // the children array, not the entries in it.
        EntryTreeChildren *c = reinterpret_cast<EntryTreeList *>(entry)->children;
        if (c)
            for (uint32_t i = 0; i < c->count; i++)
                releaseTree(c->entries[i]);
    }
    EntryTree_releaseEntry(entry);
}

// Stores a new entry at the cursor's insertion index under the lock; on a
// failure its data word is cleared and it is released.
int storeAtCursor(EntryTreeCursor *cursor, EntryTreeEntry *entry, void **dataWord)
{
    // The lock covers only the store. When the slot already holds an entry, EntryTree_storeChild
    // releases the new one (its data goes to its release callback) and still reports success. When
    // the store fails, the data word is cleared first, so the release callback sees null and the
    // caller keeps its data.
    EntryTree *tree = cursor->tree;
    Lock_acquire(&tree->lock);
    int r = EntryTree_storeChild(cursor->current->children, cursor->index, entry);
    Lock_release(&tree->lock);
    if (r != Res_ok) {
        *dataWord = nullptr;
        EntryTree_releaseEntry(entry);
    }
    return r;
}

template <typename T> T *newEntry(int32_t kind)
{
    // Zeroed, so callbacks, children and parent that are not set stay null. Null is returned when
    // memory runs out.
    T *e = static_cast<T *>(Mem_calloc(1, sizeof(T)));
    if (e)
        e->kind = kind;
    return e;
}

// Declared ahead because visit and walkList call each other.
int walkList(EntryTreeWalker *walker, EntryTree *tree, EntryTreeList *list);

// Opens list through its open callback when it has not been opened.
int openList(EntryTreeWalker *walker, EntryTree *tree, EntryTreeList *list)
{
    // Each list's open callback runs only once. opened is set only when the open succeeds, so a
    // failed open is tried again on the next walk. The callback fills the list through a cursor
    // that starts at index 0.
    if (list->opened || !list->open)
        return Res_ok;
    EntryTreeCursor cursor = {tree, walker->scale, list, 0};
    int r = list->open(&cursor, list->data, list->value);
    if (r == Res_ok)
        list->loaded = list->opened = 1;
    return r;
}

int visit(EntryTreeWalker *walker, EntryTree *tree, EntryTreeEntry *entry)
{
    // Any kind other than leaf or list is treated as a reference.
    switch (entry->kind) {
    case EntryTree_leaf:
        return walker->leaf ? walker->leaf(walker, reinterpret_cast<EntryTreeLeaf *>(entry))
                            : Res_ok;
    case EntryTree_list: return walkList(walker, tree, reinterpret_cast<EntryTreeList *>(entry));
    default: {
        EntryTreeRef *ref = reinterpret_cast<EntryTreeRef *>(entry);
        // The walker's reference callback sees the reference before it is followed. An error or a
        // set stop flag ends the walk there.
        if (walker->reference) {
            int r = walker->reference(walker, ref);
            if (r != Res_ok || walker->stop)
                return r;
        }
        // A reference with no resolve callback, or one that resolves to nothing, is passed over
        // silently.
        EntryTree *target = ref->resolve ? ref->resolve(ref->reference) : nullptr;
        if (!target)
            return Res_ok;
        // path holds the trees on the current walk stack. Following a reference back into one of
        // them would recurse without end, so it reports a cycle instead.
        for (int32_t i = 0; i < walker->depth; i++)
            if (walker->path[i] == target)
                return Res_entryTreeCycle;
        // The root is read under the target's lock. The lock is released before the walk, so
        // callbacks can take it.
        Lock_acquire(&target->lock);
        EntryTreeList *root = target->root;
        Lock_release(&target->lock);
        return root ? walkList(walker, target, root) : Res_ok;
    }
    }
}

int walkList(EntryTreeWalker *walker, EntryTree *tree, EntryTreeList *list)
{
    // The depth bound is checked before opening, and it also bounds path's index.
    if (walker->depth >= EntryTree_maxWalkDepth)
        return Res_entryTreeTooDeep;
    int r = openList(walker, tree, list);
    if (r != Res_ok)
        return r;
    // The push is matched by the decrement at the end, which runs on every path out of the loop.
    walker->path[walker->depth++] = tree;
    // r still holds openList's Res_ok here. So an empty list, or a stop, returns Res_ok.
    for (uint32_t i = 0;; i++) {
        if (walker->stop)
            break;
        // The array may grow while a callback runs: read it afresh.
        Lock_acquire(&tree->lock);
        EntryTreeChildren *c = list->children;
        uint32_t n = c ? c->count : 0;
        EntryTreeEntry *child = nullptr;
        if (i < n)
            child = c->entries[walker->reverse ? n - 1 - i : i];
        Lock_release(&tree->lock);
        if (i >= n)
            break;
        // A null slot is one that the cursor advanced past without storing anything. It is
        // skipped.
        if (!child)
            continue;
        r = visit(walker, tree, child);
        // The first error from a child ends the loop and is returned.
        if (r != Res_ok)
            break;
    }
    walker->depth--;
    return r;
}

} // namespace

// Runs the entry's release callback with its data word: data for a leaf or list, the reference for
// a reference entry. A list's children array is freed, but the child entries themselves are not.
void EntryTree_releaseEntry(EntryTreeEntry *entry)
{
    if (!entry)
        return;
    switch (entry->kind) {
    case EntryTree_leaf: {
        EntryTreeLeaf *e = reinterpret_cast<EntryTreeLeaf *>(entry);
        if (e->release)
            e->release(e->data);
        break;
    }
    case EntryTree_list: {
        EntryTreeList *e = reinterpret_cast<EntryTreeList *>(entry);
        if (e->release)
            e->release(e->data);
        if (e->children) {
            Mem_free(e->children->entries);
            Mem_free(e->children);
        }
        break;
    }
    default: {
        EntryTreeRef *e = reinterpret_cast<EntryTreeRef *>(entry);
        if (e->release)
            e->release(e->reference);
        break;
    }
    }
    Mem_free(entry);
}

// Stores entry in slot index, growing the array when needed. The count becomes index + 1 when the
// slot lies past it.
int EntryTree_storeChild(EntryTreeChildren *children, uint32_t index, EntryTreeEntry *entry)
{
    if (!children)
        return Res_missingArgument;
    if (index < children->count && children->entries[index]) {
        // Opened again: the child is there already.
        EntryTree_releaseEntry(entry);
        return Res_ok;
    }
    // Capacity starts at 2 and doubles until it exceeds index. For example, with capacity 0 and
    // index 5 it goes 2, 4, 8; the entry goes in slot 5, count becomes 6, and slots 0 to 4 stay
    // null.
    if (index >= children->capacity) {
        uint32_t cap = children->capacity ? children->capacity : 2;
        while (cap <= index) {
            // The check stops the doubling before the 32-bit capacity could overflow.
            if (cap > 0x3FFFFFFFu)
                return Res_noMemory;
            cap *= 2;
        }
        if (children->capacity && cap == children->capacity)
            cap *= 2;
        void *grown = Mem_realloc(children->entries, size_t(cap) * sizeof(EntryTreeEntry *));
        if (!grown)
            return Res_noMemory;
        children->entries = static_cast<EntryTreeEntry **>(grown);
        // New slots are nulled, so a slot never filled reads as empty to walks and lookups.
        for (uint32_t i = children->capacity; i < cap; i++)
            children->entries[i] = nullptr;
        children->capacity = cap;
    }
    // A slot that an earlier opening passed over (the cursor advanced
    // without adding) takes the entry; the count never shrinks.
    children->entries[index] = entry;
    if (index >= children->count)
        children->count = index + 1;
    return Res_ok;
}

// Resets depth and stop, so one walker record can be used again for a new walk.
int EntryTree_walk(EntryTreeWalker *walker, EntryTree *tree, EntryTreeList *list)
{
    if (!walker || !tree || !list)
        return Res_missingArgument;
    walker->depth = 0;
    walker->stop = 0;
    return walkList(walker, tree, list);
}

// *out is cleared first, so it is null on every failure. The new tree has no root until
// EntryTree_setRoot, state is 0 from the zeroed allocation, and both params are 2.
int EntryTree_create(EngineContext *context, EntryTree **out)
{
    *out = nullptr;
    EntryTree *t = static_cast<EntryTree *>(Mem_calloc(1, sizeof(EntryTree)));
    if (!t)
        return Res_noMemory;
    int r = Lock_init(context, &t->lock);
    if (r != Res_ok) {
        Mem_free(t);
        return r;
    }
    memcpy(t->templateWords, treeTemplate, sizeof(treeTemplate));
    t->params[0] = t->params[1] = 2;
    *out = t;
    return Res_ok;
}

void EntryTree_free(EntryTree *tree)
{
    if (!tree)
        return;
    // Releases the root's whole subtree before the lock is finalised. A null root is accepted.
    releaseTree(reinterpret_cast<EntryTreeEntry *>(tree->root));
    Lock_fini(&tree->lock);
    Mem_free(tree);
}

// The new root is built completely before the lock is taken, and only the swap happens under it.
// The old tree is released after unlocking, so its release callbacks run without the lock held.
int EntryTree_setRoot(EntryTree *tree, void *data, intptr_t value, EntryTreeOpenFn open,
                      EntryTreeReleaseFn release)
{
    if (!tree)
        return Res_missingArgument;
    EntryTreeList *root = newEntry<EntryTreeList>(EntryTree_list);
    if (!root)
        return Res_noMemory;
    root->data = data;
    root->value = value;
    root->open = open;
    root->release = release;
    root->children = newChildren();
    if (!root->children) {
        // Released like any half-built entry: its callback sees null and
        // the caller keeps its data.
        root->data = nullptr;
        EntryTree_releaseEntry(reinterpret_cast<EntryTreeEntry *>(root));
        return Res_noMemory;
    }
    Lock_acquire(&tree->lock);
    EntryTreeList *old = tree->root;
    tree->root = root;
    memcpy(tree->templateWords, treeTemplate, sizeof(treeTemplate));
    Lock_release(&tree->lock);
    releaseTree(reinterpret_cast<EntryTreeEntry *>(old));
    return Res_ok;
}

// Stores a new unopened list at the cursor's index. Its open callback runs when a walk first
// reaches it. parent records the children store of the cursor's list.
int EntryTree_addList(EntryTreeCursor *cursor, void *data, intptr_t value, EntryTreeOpenFn open,
                      EntryTreeReleaseFn release)
{
    if (!cursor || !cursor->current)
        return Res_missingArgument;
    EntryTreeList *e = newEntry<EntryTreeList>(EntryTree_list);
    if (!e)
        return Res_noMemory;
    e->data = data;
    e->value = value;
    e->open = open;
    e->release = release;
    e->parent = cursor->current->children;
    e->children = newChildren();
    if (!e->children) {
        e->data = nullptr;
        EntryTree_releaseEntry(reinterpret_cast<EntryTreeEntry *>(e));
        return Res_noMemory;
    }
    return storeAtCursor(cursor, reinterpret_cast<EntryTreeEntry *>(e), &e->data);
}

// The reference word is the one handed to the release callback, and the one cleared when storing
// fails.
int EntryTree_addRef(EntryTreeCursor *cursor, void *reference, intptr_t valueA,
                     EntryTreeResolveFn resolve, intptr_t valueB, intptr_t valueC,
                     EntryTreeReleaseFn release)
{
    if (!cursor || !cursor->current)
        return Res_missingArgument;
    EntryTreeRef *e = newEntry<EntryTreeRef>(EntryTree_ref);
    if (!e)
        return Res_noMemory;
    e->reference = reference;
    e->valueA = valueA;
    e->resolve = resolve;
    e->valueB = valueB;
    e->valueC = valueC;
    e->release = release;
    e->parent = cursor->current->children;
    return storeAtCursor(cursor, reinterpret_cast<EntryTreeEntry *>(e), &e->reference);
}

// A leaf stores data and two values. The walker's leaf callback receives it during a walk.
int EntryTree_addLeaf(EntryTreeCursor *cursor, void *data, intptr_t valueA, intptr_t valueB,
                      EntryTreeReleaseFn release)
{
    if (!cursor || !cursor->current)
        return Res_missingArgument;
    EntryTreeLeaf *e = newEntry<EntryTreeLeaf>(EntryTree_leaf);
    if (!e)
        return Res_noMemory;
    e->data = data;
    e->valueA = valueA;
    e->valueB = valueB;
    e->release = release;
    return storeAtCursor(cursor, reinterpret_cast<EntryTreeEntry *>(e), &e->data);
}

// Moves to the next slot without storing anything. The passed slot stays null unless something is
// stored there later.
void EntryTree_advance(EntryTreeCursor *cursor)
{
    if (!cursor)
        return;
    Lock_acquire(&cursor->tree->lock);
    cursor->index++;
    Lock_release(&cursor->tree->lock);
}

// Returns what is in the cursor's slot: a leaf's data, a list's children store (not its data), or
// a reference's reference word. An empty slot, or an index past the count, gives null.
void *EntryTree_currentData(EntryTreeCursor *cursor)
{
    if (!cursor || !cursor->current)
        return nullptr;
    void *result = nullptr;
    Lock_acquire(&cursor->tree->lock);
    EntryTreeChildren *c = cursor->current->children;
    if (c && cursor->index < c->count && c->entries[cursor->index]) {
        EntryTreeEntry *e = c->entries[cursor->index];
        switch (e->kind) {
        case EntryTree_leaf: result = reinterpret_cast<EntryTreeLeaf *>(e)->data; break;
        case EntryTree_list: result = reinterpret_cast<EntryTreeList *>(e)->children; break;
        default: result = reinterpret_cast<EntryTreeRef *>(e)->reference; break;
        }
    }
    Lock_release(&cursor->tree->lock);
    return result;
}

// Returns the data of the list the cursor fills, read without the lock.
void *EntryTree_nodeData(const EntryTreeCursor *cursor)
{
    return cursor && cursor->current ? cursor->current->data : nullptr;
}

// Returns 1 while the cursor's list has had no successful open. That includes during its own open
// callback, because opened is set only after the callback returns.
int EntryTree_needsOpen(const EntryTreeCursor *cursor)
{
    return cursor && cursor->current && !cursor->current->opened ? 1 : 0;
}

// Returns 0 for a null tree. Otherwise it reads the state word under the lock.
int32_t EntryTree_getState(EntryTree *tree)
{
    if (!tree)
        return 0;
    Lock_acquire(&tree->lock);
    int32_t s = tree->state;
    Lock_release(&tree->lock);
    return s;
}

// Returns the two params under the lock, 2 and 2 as EntryTree_create sets them. A null tree or a
// null pointer leaves that output unwritten.
void EntryTree_getParams(EntryTree *tree, int32_t *first, int32_t *second)
{
    if (!tree)
        return;
    Lock_acquire(&tree->lock);
    if (first)
        *first = tree->params[0];
    if (second)
        *second = tree->params[1];
    Lock_release(&tree->lock);
}
