// The engine heap: best fit over two splay trees kept inside the free blocks.
//
// A free block holds, after its size word, six links: parent, lower child and
// higher child in the size tree, then the same three in the address tree.
// The size tree orders blocks by size and, among equal sizes, by address; the
// address tree by address. Insertion splays the new node to the root, and
// so does the search of an allocation or a free that went deep: it splays
// the last node it passed. Without that a tree built in order (blocks freed
// one after another up the heap) stays a path as long as the free blocks
// are many, and every later allocation or free walks all of it. The checks
// below search without splaying, so that they never change a tree being
// walked. A block is free exactly when it is in the trees: allocated blocks
// carry nothing but their size word.
//
// Blocks start at addresses that are 8 modulo 16, so that the user pointer
// right behind the 8-byte size word is 16-byte aligned.
//
// In the sanitizer build this file is compiled without address checks and
// instead poisons every byte the caller does not own (size words, free
// blocks, the slack behind a request), so that misuse of engine memory is
// reported like misuse of system memory.
#include "core/mem/mem.h"

#include <cstring>

#include "core/result.h"

#include "core/check.h"
#include "core/context/context.h"
#include "core/host/hostservices.h"
#include "core/host/hostmem.h"

#if defined(VEXLAN_HEAP_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace {

enum { LinkParent = 0, LinkLo = 1, LinkHi = 2 };
enum { TreeSize = 0, TreeAddr = 1 };

void poison(const void *p, size_t n)
{
#if defined(VEXLAN_HEAP_POISON)
    __asan_poison_memory_region(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(const void *p, size_t n)
{
#if defined(VEXLAN_HEAP_POISON)
    __asan_unpoison_memory_region(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline size_t &bsize(uint8_t *b)
{
    return *reinterpret_cast<size_t *>(b);
}

// What every block's header holds: the block starts at 8 modulo 16 (its
// user pointer 16-byte aligned) and its size word is a multiple of 16, at
// least the smallest block.
inline bool wellFormed(uint8_t *b)
{
    return (reinterpret_cast<uintptr_t>(b) & (Mem_unit - 1)) == Mem_wordSize &&
           bsize(b) % Mem_unit == 0 && bsize(b) >= Mem_minBlock;
}

inline uint8_t *&link(uint8_t *b, int tree, int which)
{
    return reinterpret_cast<uint8_t **>(b + Mem_wordSize)[tree * 3 + which];
}

inline uint8_t *&parentOf(uint8_t *b, int t)
{
    return link(b, t, LinkParent);
}
inline uint8_t *&loOf(uint8_t *b, int t)
{
    return link(b, t, LinkLo);
}
inline uint8_t *&hiOf(uint8_t *b, int t)
{
    return link(b, t, LinkHi);
}

inline uint8_t *&rootOf(MemHeap *h, int t)
{
    return t == TreeSize ? h->sizeRoot : h->addrRoot;
}

// The tree routines take the tree as a template argument: every link
// access then has a fixed offset, which matters because they run for
// every allocation and every free.

// True when x belongs on the higher side of node in tree t.
template <int t> bool goesHigh(uint8_t *x, uint8_t *node)
{
    if (t == TreeAddr)
        return x > node;
    size_t xs = bsize(x), ns = bsize(node);
    return xs > ns || (xs == ns && x >= node);
}

// Puts rep where x hangs from its parent (or at the root).
template <int t> void replaceInParent(MemHeap *h, uint8_t *x, uint8_t *rep)
{
    uint8_t *p = parentOf(x, t);
    if (!p)
        rootOf(h, t) = rep;
    else if (loOf(p, t) == x)
        loOf(p, t) = rep;
    else
        hiOf(p, t) = rep;
}

// Rotates x above its parent.
template <int t> void rotateUp(MemHeap *h, uint8_t *x)
{
    uint8_t *p = parentOf(x, t);
    uint8_t *g = parentOf(p, t);
    if (loOf(p, t) == x) {
        uint8_t *c = hiOf(x, t);
        loOf(p, t) = c;
        if (c)
            parentOf(c, t) = p;
        hiOf(x, t) = p;
    } else {
        uint8_t *c = loOf(x, t);
        hiOf(p, t) = c;
        if (c)
            parentOf(c, t) = p;
        loOf(x, t) = p;
    }
    parentOf(p, t) = x;
    parentOf(x, t) = g;
    if (!g)
        rootOf(h, t) = x;
    else if (loOf(g, t) == p)
        loOf(g, t) = x;
    else
        hiOf(g, t) = x;
}

// Bottom-up splay of x up to the child of top, or to the root of tree t
// when toRoot is set (top then unused). The splay to the root, which every
// insertion and removal runs, is made without the tests against top.
template <int t, bool toRoot> void splayUp(MemHeap *h, uint8_t *x, uint8_t *top)
{
    while (uint8_t *p = parentOf(x, t)) {
        if (!toRoot && p == top)
            break;
        uint8_t *g = parentOf(p, t);
        if (toRoot ? !g : g == top) {
            rotateUp<t>(h, x);
        } else if ((loOf(g, t) == p) == (loOf(p, t) == x)) {
            rotateUp<t>(h, p); // zig-zig
            rotateUp<t>(h, x);
        } else {
            rotateUp<t>(h, x); // zig-zag
            rotateUp<t>(h, x);
        }
    }
}

// Bottom-up splay of x up to the child of top.
template <int t> void splayBelow(MemHeap *h, uint8_t *x, uint8_t *top)
{
    splayUp<t, false>(h, x, top);
}

// Bottom-up splay of x to the root of tree t.
template <int t> void splay(MemHeap *h, uint8_t *x)
{
    splayUp<t, true>(h, x, nullptr);
}

// How deep a search or a removal may reach before the node it ends at is
// splayed. A shallow node is left where it is: rotating it up would cost
// more than the walk it saves. A deeper one is splayed, which halves the
// depth of the path to it, so a tree left as a long path (free blocks in
// address order) is still flattened by the searches that walk it, and a
// walk never costs more than this bound plus what the splays pay back.
constexpr uint32_t splayDepth = 16;

// A depth a search could not tell (a splay moved the node it found).
constexpr uint32_t unknownDepth = ~0u;

// Splays x to the root of tree t when it lies deeper than splayDepth. Its
// depth (the links above it) is given when the search that found it
// counted them, else (unknownDepth) it is counted here.
template <int t> void splayWhenDeep(MemHeap *h, uint8_t *x, uint32_t depth = unknownDepth)
{
    if (depth == unknownDepth) {
        depth = 0;
        for (uint8_t *p = parentOf(x, t); p && depth <= splayDepth; p = parentOf(p, t))
            depth++;
    }
    if (depth > splayDepth)
        splay<t>(h, x);
}

template <int t> void insertNode(MemHeap *h, uint8_t *x, bool doSplay)
{
    if (t == TreeSize)
        h->freeBytes += bsize(x);
    parentOf(x, t) = nullptr;
    loOf(x, t) = nullptr;
    hiOf(x, t) = nullptr;
    uint8_t *node = rootOf(h, t), *prev = nullptr;
    bool high = false;
    while (node) {
        prev = node;
        high = goesHigh<t>(x, node);
        node = high ? hiOf(node, t) : loOf(node, t);
    }
    parentOf(x, t) = prev;
    if (!prev)
        rootOf(h, t) = x;
    else if (high)
        hiOf(prev, t) = x;
    else
        loOf(prev, t) = x;
    if (doSplay)
        splay<t>(h, x);
}

// Removes x from tree t; returns the node that took its place (null when
// none did). Only the subtree below x is rearranged.
template <int t> uint8_t *removeNode(MemHeap *h, uint8_t *x)
{
    if (t == TreeSize)
        h->freeBytes -= bsize(x);
    uint8_t *lo = loOf(x, t), *hi = hiOf(x, t);
    if (!lo || !hi) {
        uint8_t *rep = lo ? lo : hi;
        replaceInParent<t>(h, x, rep);
        if (rep)
            parentOf(rep, t) = parentOf(x, t);
        return rep;
    }
    uint8_t *m = lo;
    uint32_t walked = 0;
    while (hiOf(m, t)) {
        m = hiOf(m, t);
        walked++;
    }
    // m (the highest below x) is splayed up to x's lower child, so that the
    // path walked to it is shortened for the next removal: left as it is,
    // a tree of many equal sizes keeps a long path that every removal
    // near it walks again.
    if (walked > splayDepth)
        splayBelow<t>(h, m, x);
    // m has no higher child: its lower child takes its place.
    uint8_t *mlo = loOf(m, t);
    replaceInParent<t>(h, m, mlo);
    if (mlo)
        parentOf(mlo, t) = parentOf(m, t);
    lo = loOf(x, t); // changed when m was x's lower child
    loOf(m, t) = lo;
    if (lo)
        parentOf(lo, t) = m;
    hiOf(m, t) = hi;
    parentOf(hi, t) = m;
    parentOf(m, t) = parentOf(x, t);
    replaceInParent<t>(h, x, m);
    return m;
}

// Takes free block x out of both trees, splaying each replacement to the
// root of its tree.
void Mem_unlinkFree(MemHeap *h, uint8_t *x)
{
    if (uint8_t *rep = removeNode<TreeSize>(h, x))
        splay<TreeSize>(h, rep);
    if (uint8_t *rep = removeNode<TreeAddr>(h, x))
        splay<TreeAddr>(h, rep);
}

// Puts free block x into the size tree, then the address tree.
void Mem_linkFree(MemHeap *h, uint8_t *x)
{
    insertNode<TreeSize>(h, x, true);
    insertNode<TreeAddr>(h, x, true);
}

// Smallest free block of at least need bytes; of equal sizes the lowest.
// The search ends by splaying the last node it passed to the root when the
// search went deeper than splayDepth. *bestDepth = the depth of the block
// found, unknownDepth when that splay moved it.
uint8_t *bestFit(MemHeap *h, size_t need, uint32_t *bestDepth)
{
    uint8_t *node = h->sizeRoot, *best = nullptr, *last = nullptr;
    uint32_t depth = 0;
    *bestDepth = unknownDepth;
    while (node) {
        last = node;
        if (bsize(node) >= need) {
            best = node;
            *bestDepth = depth;
            node = loOf(node, TreeSize);
        } else {
            node = hiOf(node, TreeSize);
        }
        depth++;
    }
    if (last && depth > splayDepth) {
        splay<TreeSize>(h, last);
        *bestDepth = unknownDepth;
    }
    return best;
}

// The free block that starts at end, or null; *below = the last node
// passed whose address is below end (null when none), when below is set.
// *passed = the last node the search looked at (null in an empty tree),
// when passed is set. The search itself changes nothing.
uint8_t *findFollower(MemHeap *h, uint8_t *end, uint8_t **below = nullptr,
                      uint8_t **passed = nullptr, uint32_t *passedDepth = nullptr)
{
    uint8_t *node = h->addrRoot, *last = nullptr, *seen = nullptr;
    uint32_t depth = 0;
    while (node && node != end) {
        seen = node;
        depth++;
        if (end > node) {
            last = node;
            node = hiOf(node, TreeAddr);
        } else {
            node = loOf(node, TreeAddr);
        }
    }
    if (below)
        *below = last;
    if (passed)
        *passed = node ? node : seen;
    // The follower lies below every node passed; else the last node passed
    // is the deepest.
    if (passedDepth)
        *passedDepth = node ? depth : depth - 1;
    return node;
}

// The place in the address tree where a block would be linked: the child
// on the higher (high) or lower side of parent, which has none there
// (parent null: the tree is empty). Known is false when the tree changed
// after the search that found it.
struct AddrSlot {
    uint8_t *parent;
    bool high;
    bool known;
};

// Links x into the address tree at slot and splays it to the root, as
// insertNode does after its walk.
void linkAddrAt(MemHeap *h, uint8_t *x, const AddrSlot &slot)
{
    parentOf(x, TreeAddr) = slot.parent;
    loOf(x, TreeAddr) = nullptr;
    hiOf(x, TreeAddr) = nullptr;
    if (!slot.parent)
        h->addrRoot = x;
    else if (slot.high)
        hiOf(slot.parent, TreeAddr) = x;
    else
        loOf(slot.parent, TreeAddr) = x;
    splay<TreeAddr>(h, x);
}

// Puts x in old's place in tree t (same parent, same children): for a
// block whose address order is old's.
template <int t> void takePlace(MemHeap *h, uint8_t *old, uint8_t *x)
{
    uint8_t *p = parentOf(old, t), *lo = loOf(old, t), *hi = hiOf(old, t);
    parentOf(x, t) = p;
    loOf(x, t) = lo;
    hiOf(x, t) = hi;
    if (lo)
        parentOf(lo, t) = x;
    if (hi)
        parentOf(hi, t) = x;
    replaceInParent<t>(h, old, x);
}

// The free neighbours of the allocated block b of s bytes: *f the one
// that starts at its end, *p the one that ends at b (null when none). The
// block below is the in-order predecessor of the end address in the
// address tree (no free block lies inside b): the highest node under the
// follower's lower child when there is one, else the last node below the
// end that the follower search passed. No second search from the root.
// The deepest node looked at is splayed to the root at the end (the
// neighbours found stay the same nodes). *slot = where b would be linked
// into the address tree (not known when that splay moved nodes).
void findNeighbours(MemHeap *h, uint8_t *b, size_t s, uint8_t **f, uint8_t **p, AddrSlot *slot)
{
    uint8_t *below = nullptr, *deepest = nullptr;
    uint32_t depth = 0;
    *f = findFollower(h, b + s, &below, &deepest, &depth);
    uint8_t *node = *f ? loOf(*f, TreeAddr) : nullptr;
    // Where b would go: no free block starts inside it, so a search for b
    // takes the follower search's path, then (past the follower) its lower
    // side's highest node.
    *slot = AddrSlot{deepest, deepest && deepest < b, true};
    if (node) {
        depth++;
        while (uint8_t *hi = hiOf(node, TreeAddr)) {
            node = hi;
            depth++;
        }
        deepest = node;
        *slot = AddrSlot{node, true, true};
    } else {
        if (*f)
            *slot = AddrSlot{*f, false, true};
        node = below;
    }
    // A free block reaching into b would mean b was freed already or its
    // size word was overwritten.
    ENGINE_CHECK(!node || node + bsize(node) <= b);
    ENGINE_CHECK(!*f || b + s == *f);
    if (deepest && depth > splayDepth) {
        splay<TreeAddr>(h, deepest);
        slot->known = false;
    }
    *p = node && node + bsize(node) == b ? node : nullptr;
}

// The block area of a chunk: blocks start at 8 modulo 16 and are multiples
// of 16 long.
void chunkSpan(const MemChunk &c, uint8_t **first, size_t *len)
{
    uintptr_t s = reinterpret_cast<uintptr_t>(c.start);
    uintptr_t b = (s + Mem_unit - 1 - Mem_wordSize) / Mem_unit * Mem_unit + Mem_wordSize;
    uintptr_t e = s + c.size;
    *first = reinterpret_cast<uint8_t *>(b);
    *len = e > b ? (e - b) / Mem_unit * Mem_unit : 0;
}

// Rounds a user size up to a block size; 0 when the rounding would wrap.
size_t needFor(size_t size)
{
    if (size > SIZE_MAX - Mem_wordSize - Mem_unit)
        return 0;
    size_t need = (size + Mem_wordSize + Mem_unit - 1) & ~size_t(Mem_unit - 1);
    return need < Mem_minBlock ? size_t(Mem_minBlock) : need;
}

// Records a chunk in the chunk table. Returns false when the table could
// not grow.
bool recordChunk(MemHeap *h, const MemChunk &c)
{
    if (!h->smallChunks) {
        h->chunkTable = &h->inlineChunk;
        h->chunkCapacity = 1;
        h->chunkCount = 0;
    } else if (h->chunkCount >= h->chunkCapacity || h->chunkTable == nullptr) {
        size_t cap = h->chunkCapacity ? h->chunkCapacity * 2 : size_t(Mem_smallTableStart);
        size_t bytes = cap * sizeof(MemChunk);
        MemChunk *table = static_cast<MemChunk *>(Host_mallocChunk(&bytes));
        if (!table || bytes < cap * sizeof(MemChunk)) {
            Host_freeBlock(table);
            return false;
        }
        if (h->chunkCount)
            memcpy(table, h->chunkTable, h->chunkCount * sizeof(MemChunk));
        if (h->chunkTable && h->chunkTable != &h->inlineChunk)
            Host_freeBlock(h->chunkTable);
        h->chunkTable = table;
        h->chunkCapacity = cap;
    }
    h->chunkTable[h->chunkCount++] = c;
    return true;
}

// Takes a chunk of at least request bytes from the host and returns it as
// one free block, not yet linked; null on failure.
uint8_t *addChunk(MemHeap *h, size_t request)
{
    size_t n = request > Mem_chunkSize() ? request : Mem_chunkSize();
    n = needFor(n);
    if (n == 0)
        return nullptr;
    n += Mem_unit; // room to align the first block
    if (h->byteLimit && (h->bytesObtained > h->byteLimit || n > h->byteLimit - h->bytesObtained))
        return nullptr;
    size_t got = n;
    uint8_t *start = static_cast<uint8_t *>(Host_mallocChunk(&got));
    if (!start)
        return nullptr;
    // The first chunk is the rest of the host's first block: it is never
    // returned on its own.
    bool first = h->firstChunk == nullptr;
    MemChunk c = {start, got};
    uint8_t *block;
    size_t len;
    chunkSpan(c, &block, &len);
    if (len < Mem_minBlock || (!first && len < needFor(request)) || !recordChunk(h, c)) {
        if (!first)
            Host_freeBlock(start);
        return nullptr;
    }
    h->bytesObtained += got;
    if (!h->firstChunk)
        h->firstChunk = start;
    bsize(block) = len;
    for (int i = 0; i < 6; i++)
        reinterpret_cast<uint8_t **>(block + Mem_wordSize)[i] = nullptr;
    poison(block, len);
    return block;
}

// Sets the heap up on its first use. False when it cannot be.
bool ensureSetUp(MemHeap *h)
{
    if (h->setUp)
        return h->firstChunk != nullptr;
    h->setUp = 1;
    uint8_t *block = addChunk(h, Mem_chunkSize());
    if (!block)
        return false;
    Mem_linkFree(h, block);
    return true;
}

// Test hook: true when this allocation attempt is to fail.
bool injectedFailure(MemHeap *h)
{
    return h->failCountdown && --h->failCountdown == 0;
}

// Best fit, growing the heap by a chunk in small mode.
uint8_t *findBlock(MemHeap *h, size_t need, uint32_t *depth)
{
    uint8_t *x = bestFit(h, need, depth);
    if (!x && h->smallChunks) {
        uint8_t *block = addChunk(h, need);
        if (block) {
            Mem_linkFree(h, block);
            x = bestFit(h, need, depth);
        }
    }
    return x;
}

// Hands out need bytes of free block x: splits off the rest when it is big
// enough, else takes the whole block out of the trees.
void takeBlock(MemHeap *h, uint8_t *x, size_t need, uint32_t depth)
{
    ENGINE_CHECK(wellFormed(x) && bsize(x) >= need);
    size_t total = bsize(x);
    if (total - need < Mem_minBlock) {
        Mem_unlinkFree(h, x);
        return;
    }
    // The node that takes x's place stands at x's depth.
    if (uint8_t *rep = removeNode<TreeSize>(h, x))
        splayWhenDeep<TreeSize>(h, rep, depth);
    uint8_t *rest = x + need;
    bsize(rest) = total - need;
    // The rest keeps x's place in the address tree: same order.
    takePlace<TreeAddr>(h, x, rest);
    insertNode<TreeSize>(h, rest, true);
    bsize(x) = need;
}

// Returns block b to the trees, merging it with free neighbours.
void freeBlock(MemHeap *h, uint8_t *b)
{
    ENGINE_CHECK(wellFormed(b));
    size_t s = bsize(b);
    poison(b, s);
    uint8_t *f, *p;
    AddrSlot slot;
    findNeighbours(h, b, s, &f, &p, &slot);
    if (p) {
        if (uint8_t *rep = removeNode<TreeSize>(h, p))
            splayWhenDeep<TreeSize>(h, rep);
        size_t grown = bsize(p) + s;
        if (f) {
            grown += bsize(f);
            Mem_unlinkFree(h, f);
        }
        bsize(p) = grown;
        insertNode<TreeSize>(h, p, true);
    } else if (f) {
        // b takes in f: f leaves the size tree, and b takes its place in
        // the address tree (no block lies between them) before rising to
        // the root as a linked block does.
        size_t grown = s + bsize(f);
        if (uint8_t *rep = removeNode<TreeSize>(h, f))
            splay<TreeSize>(h, rep);
        takePlace<TreeAddr>(h, f, b);
        bsize(b) = grown;
        insertNode<TreeSize>(h, b, true);
        splay<TreeAddr>(h, b);
    } else {
        // The follower search already found b's place in the address tree.
        insertNode<TreeSize>(h, b, true);
        if (slot.known)
            linkAddrAt(h, b, slot);
        else
            insertNode<TreeAddr>(h, b, true);
    }
}

void *allocate(MemHeap *h, size_t size)
{
    if (!ensureSetUp(h)) {
        h->outOfMemory = 1;
        return nullptr;
    }
    if (size == 0)
        return nullptr;
    size_t need = needFor(size);
    if (need == 0 || injectedFailure(h)) {
        h->outOfMemory = 1;
        return nullptr;
    }
    uint32_t depth = unknownDepth;
    uint8_t *x = findBlock(h, need, &depth);
    if (!x) {
        h->outOfMemory = 1;
        return nullptr;
    }
    takeBlock(h, x, need, depth);
    unpoison(x + Mem_wordSize, size);
    return x + Mem_wordSize;
}

void *reallocate(MemHeap *h, void *ptr, size_t size)
{
    if (!ensureSetUp(h)) {
        h->outOfMemory = 1;
        return nullptr;
    }
    uint8_t *b = static_cast<uint8_t *>(ptr) - Mem_wordSize;
    size_t old = bsize(b);
    size_t need = needFor(size);
    if (need == 0 || injectedFailure(h)) {
        h->outOfMemory = 1;
        return nullptr;
    }
    uint8_t *f, *p;
    AddrSlot slot;
    findNeighbours(h, b, old, &f, &p, &slot);
    size_t total = old + (p ? bsize(p) : 0) + (f ? bsize(f) : 0);
    size_t keep = (need < old ? need : old) - Mem_wordSize;

    if (total >= need) {
        // Grow or shrink in place, moving down into a free predecessor.
        if (f)
            Mem_unlinkFree(h, f);
        if (p)
            Mem_unlinkFree(h, p);
        uint8_t *start = p ? p : b;
        // Only the span from the predecessor to the end of the old block or
        // of the new one changes hands; the rest of a following free block
        // stays poisoned as it was (it may be the whole untouched heap, and
        // poisoning it on every growth cost more than everything else).
        size_t reach = size_t(b - start) + old;
        size_t span = need > reach ? need : reach;
        unpoison(start, span);
        memmove(start + Mem_wordSize, ptr, keep);
        if (total - need < Mem_minBlock) {
            bsize(start) = total;
        } else {
            bsize(start) = need;
            uint8_t *rest = start + need;
            bsize(rest) = total - need;
            Mem_linkFree(h, rest);
        }
        poison(start, span);
        unpoison(start + Mem_wordSize, size);
        return start + Mem_wordSize;
    }

    uint32_t depth = unknownDepth;
    uint8_t *x = findBlock(h, need, &depth);
    if (!x) {
        h->outOfMemory = 1;
        return nullptr;
    }
    Mem_unlinkFree(h, x);
    size_t xsize = bsize(x);
    unpoison(x + Mem_wordSize, keep);
    unpoison(ptr, keep);
    memcpy(x + Mem_wordSize, ptr, keep);
    freeBlock(h, b);
    if (xsize - need >= Mem_minBlock) {
        bsize(x) = need;
        uint8_t *rest = x + need;
        bsize(rest) = xsize - need;
        Mem_linkFree(h, rest);
        // The rest was poisoned as part of the free block and stays so.
    }
    poison(x, bsize(x));
    unpoison(x + Mem_wordSize, size);
    return x + Mem_wordSize;
}

// In-order walk of tree t with parent links, calling visit on each node.
// Returns false when visit does.
template <typename Visit> bool walkTree(MemHeap *h, int t, Visit visit)
{
    uint8_t *node = rootOf(h, t);
    if (!node)
        return true;
    while (loOf(node, t))
        node = loOf(node, t);
    while (node) {
        if (!visit(node))
            return false;
        if (hiOf(node, t)) {
            node = hiOf(node, t);
            while (loOf(node, t))
                node = loOf(node, t);
        } else {
            uint8_t *child = node;
            node = parentOf(node, t);
            while (node && hiOf(node, t) == child) {
                child = node;
                node = parentOf(node, t);
            }
        }
    }
    return true;
}

} // namespace

MemHeap *Mem_heapContext()
{
    EngineInstance *inst = Host_getThreadContext();
    return inst ? inst->heap : nullptr;
}

void *Mem_malloc(size_t size)
{
    MemHeap *h = Mem_heapContext();
    return h ? allocate(h, size) : nullptr;
}

void *Mem_calloc(size_t count, size_t size)
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return nullptr;
    if (size && count > SIZE_MAX / size) {
        h->outOfMemory = 1;
        return nullptr;
    }
    void *p = allocate(h, count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

void *Mem_realloc(void *ptr, size_t size)
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return nullptr;
    if (!ptr)
        return allocate(h, size);
    if (size == 0) {
        Mem_free(ptr);
        return nullptr;
    }
    return reallocate(h, ptr, size);
}

void Mem_free(void *ptr)
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return;
    if (!ensureSetUp(h)) {
        h->outOfMemory = 1;
        return;
    }
    if (ptr)
        freeBlock(h, static_cast<uint8_t *>(ptr) - Mem_wordSize);
}

size_t Mem_room()
{
    MemHeap *h = Mem_heapContext();
    if (!h || !ensureSetUp(h))
        return 0;
    if (!h->smallChunks)
        return h->freeBytes;
    if (!h->byteLimit)
        return SIZE_MAX;
    size_t more = h->bytesObtained < h->byteLimit ? h->byteLimit - h->bytesObtained : 0;
    return h->freeBytes + more;
}

void *Std_malloc(size_t size)
{
    return Mem_malloc(size);
}

void *Std_calloc(size_t count, size_t size)
{
    return Mem_calloc(count, size);
}

void *Std_realloc(void *ptr, size_t size)
{
    return Mem_realloc(ptr, size);
}

void Std_free(void *ptr)
{
    Mem_free(ptr);
}

int Mem_takeOutOfMemory()
{
    MemHeap *h = Mem_heapContext();
    if (!h || !h->outOfMemory)
        return 0;
    h->outOfMemory = 0;
    return 1;
}

EngineInstance *Mem_createEngineContext(int mode)
{
    size_t size = mode == 1 ? size_t(Mem_smallChunkSize) : size_t(Mem_normalChunkSize);
    uint8_t *block = static_cast<uint8_t *>(Host_mallocInitial(&size));
    if (!block)
        return nullptr;
    EngineInstance *inst = reinterpret_cast<EngineInstance *>(block);
    memset(inst, 0, sizeof *inst);
    inst->heap = reinterpret_cast<MemHeap *>(block + sizeof(EngineInstance));
    memset(inst->heap, 0, sizeof(MemHeap));
    inst->heap->initialSize = size;
    return inst;
}

void Mem_resetContext()
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return;
    size_t initial = h->initialSize;
    memset(h, 0, sizeof *h);
    h->initialSize = initial;
}

void Mem_setChunkMode(int mode)
{
    MemHeap *h = Mem_heapContext();
    if (h)
        h->smallChunks = uint32_t(mode);
}

int Mem_getChunkMode()
{
    MemHeap *h = Mem_heapContext();
    return h ? int(h->smallChunks) : 0;
}

size_t Mem_chunkSize()
{
    return Mem_getChunkMode() ? size_t(Mem_smallChunkSize) : size_t(Mem_normalChunkSize);
}

size_t Mem_getInitialSize()
{
    MemHeap *h = Mem_heapContext();
    return h ? h->initialSize : 0;
}

void Mem_setLimit(size_t bytes)
{
    MemHeap *h = Mem_heapContext();
    if (h)
        h->byteLimit = bytes;
}

uint8_t *Mem_firstChunk()
{
    MemHeap *h = Mem_heapContext();
    return h ? h->firstChunk : nullptr;
}

size_t Mem_heapContextSize()
{
    return sizeof(MemHeap);
}

void Mem_releaseChunks()
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return;
    if (!h->chunkTable) {
        // Never set up: the first block still goes back, through the address
        // its first chunk would have had.
        h->firstChunk = reinterpret_cast<uint8_t *>(h) + sizeof(MemHeap);
        Host_freeBlock(h->firstChunk);
        return;
    }
    for (size_t i = 1; i < h->chunkCount; i++) {
        MemChunk c = h->chunkTable[i];
        unpoison(c.start, c.size);
        h->bytesObtained -= c.size;
        Host_freeBlock(c.start);
    }
    MemChunk first = h->chunkTable[0];
    if (h->chunkTable != &h->inlineChunk)
        Host_freeBlock(h->chunkTable);
    h->chunkTable = nullptr;
    h->chunkCount = 0;
    unpoison(first.start, first.size);
    Host_freeBlock(first.start);
}

int Mem_getStats(MemStats *stats)
{
    if (!stats)
        return Res_nullInput;
    memset(stats, 0, sizeof *stats);
    MemHeap *h = Mem_heapContext();
    if (!h)
        return Res_nullInput;
    walkTree(h, TreeAddr, [&](uint8_t *b) {
        stats->freeBytes += bsize(b);
        stats->freeBlocks++;
        if (bsize(b) > stats->largestFree)
            stats->largestFree = bsize(b);
        return true;
    });
    for (size_t i = 0; i < h->chunkCount; i++) {
        uint8_t *b;
        size_t len;
        chunkSpan(h->chunkTable[i], &b, &len);
        for (uint8_t *end = b + len; b < end && bsize(b) >= Mem_minBlock; b += bsize(b)) {
            stats->usedBytes += bsize(b);
            stats->usedBlocks++;
        }
    }
    stats->usedBytes -= stats->freeBytes;
    stats->usedBlocks -= stats->freeBlocks;
    stats->chunkCount = h->chunkCount;
    return 0;
}

int Mem_check()
{
    MemHeap *h = Mem_heapContext();
    if (!h)
        return 1;
    if (!h->setUp || !h->firstChunk)
        return 0;
    // Both trees: parent links consistent, in-order strictly ordered.
    for (int t = TreeSize; t <= TreeAddr; t++) {
        if (rootOf(h, t) && parentOf(rootOf(h, t), t))
            return 2;
        uint8_t *prev = nullptr;
        bool ok = walkTree(h, t, [&](uint8_t *b) {
            uint8_t *lo = loOf(b, t), *hi = hiOf(b, t);
            if ((lo && parentOf(lo, t) != b) || (hi && parentOf(hi, t) != b))
                return false;
            if (prev &&
                !(t == TreeSize ? goesHigh<TreeSize>(b, prev) : goesHigh<TreeAddr>(b, prev)))
                return false;
            if (prev == b)
                return false;
            prev = b;
            return true;
        });
        if (!ok)
            return 3 + t;
    }
    // Walk every chunk; each free block met must be the next one of the
    // address tree's in-order sequence, and free blocks never touch.
    size_t freeInTree = 0, freeBytes = 0;
    walkTree(h, TreeAddr, [&](uint8_t *b) {
        freeInTree++;
        freeBytes += bsize(b);
        return true;
    });
    size_t freeInSize = 0;
    walkTree(h, TreeSize, [&](uint8_t *) {
        freeInSize++;
        return true;
    });
    if (freeInSize != freeInTree)
        return 5;
    size_t freeMet = 0;
    for (size_t i = 0; i < h->chunkCount; i++) {
        uint8_t *b;
        size_t len;
        chunkSpan(h->chunkTable[i], &b, &len);
        uint8_t *end = b + len;
        bool prevFree = false;
        while (b < end) {
            size_t s = bsize(b);
            if (s < Mem_minBlock || s % Mem_unit || s > size_t(end - b))
                return 6;
            bool isFree = findFollower(h, b) == b;
            if (isFree) {
                if (prevFree)
                    return 7;
                freeMet++;
                // It must be findable in the size tree too.
                uint8_t *node = h->sizeRoot;
                while (node && node != b)
                    node =
                        goesHigh<TreeSize>(b, node) ? hiOf(node, TreeSize) : loOf(node, TreeSize);
                if (node != b)
                    return 8;
            }
            prevFree = isFree;
            b += s;
        }
    }
    if (freeMet != freeInTree)
        return 9;
    if (freeBytes != h->freeBytes)
        return 10;
    return 0;
}

void Mem_failAfter(uint64_t n)
{
    MemHeap *h = Mem_heapContext();
    if (h)
        h->failCountdown = n;
}

uint64_t Mem_failPending()
{
    MemHeap *h = Mem_heapContext();
    return h ? h->failCountdown : 0;
}

size_t Mem_blockSize(const void *ptr)
{
    if (!ptr)
        return 0;
    return *reinterpret_cast<const size_t *>(static_cast<const uint8_t *>(ptr) - Mem_wordSize);
}

void *Mem_dupBlock(const void *ptr)
{
    if (!ptr)
        return nullptr;
    size_t bytes = Mem_blockSize(ptr) - Mem_wordSize;
    void *copy = Mem_malloc(bytes);
    if (!copy)
        return nullptr;
    // Past what its owner asked for a block holds nothing of its own (in a
    // checking build it is poisoned): only the bytes before are copied.
    size_t asked = bytes;
#if defined(VEXLAN_HEAP_POISON)
    if (const void *bad = __asan_region_is_poisoned(const_cast<void *>(ptr), bytes))
        asked = size_t(static_cast<const uint8_t *>(bad) - static_cast<const uint8_t *>(ptr));
#endif
    memcpy(copy, ptr, asked);
    memset(static_cast<uint8_t *>(copy) + asked, 0, bytes - asked);
    return copy;
}
