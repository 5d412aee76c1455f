// The keyed map: a red-black tree with a header node above the root and a
// shared nil leaf, following the classic textbook insertion and removal.
//
// The nil leaf is a real node so that the removal fix-up may start from it:
// its parent field is written during a removal (and means nothing
// afterwards); its colour stays black and its key and value null.
#include "core/container/map.h"

#include "core/mem/mem.h"
#include "core/result.h"

namespace {

// The root hangs from the header's left link; an empty map has the nil leaf there.
MapNode *rootOf(const Map *m)
{
    return m->header->left;
}

// Also points the new root back at the header, which is how replaceChild recognises the root.
void setRoot(Map *m, MapNode *n)
{
    m->header->left = n;
    n->parent = m->header;
}

// Puts n in place of old under old's parent (the header for the root).
void replaceChild(Map *m, MapNode *old, MapNode *n)
{
    MapNode *p = old->parent;
    if (p == m->header)
        m->header->left = n;
    else if (old == p->left)
        p->left = n;
    else
        p->right = n;
    // Written even when n is the nil leaf: the removal fix-up reads x->parent to find where the
    // spliced-out node was.
    n->parent = p;
}

} // namespace

// Lifts x's right child y into x's place and makes x its left child; x must have a real right
// child.
void Map_rotateLeft(Map *m, MapNode *x)
{
    MapNode *y = x->right;
    x->right = y->left;
    // The nil leaf's parent is left alone, since during a removal it still marks where the fix-up
    // stands.
    if (y->left != m->nil)
        y->left->parent = x;
    replaceChild(m, x, y);
    y->left = x;
    x->parent = y;
}

// Mirror of Map_rotateLeft: x's left child y takes x's place and x becomes its right child.
void Map_rotateRight(Map *m, MapNode *x)
{
    MapNode *y = x->left;
    x->left = y->right;
    if (y->right != m->nil)
        y->right->parent = x;
    replaceChild(m, x, y);
    y->right = x;
    x->parent = y;
}

namespace {

void insertFixup(Map *m, MapNode *z)
{
    // Stops at a black parent. The zero-filled header above the root is black, and the root is
    // black, so a red parent is never the root and always has a real grandparent g.
    while (z->parent->red) {
        MapNode *p = z->parent;
        MapNode *g = p->parent;
        if (p == g->left) {
            MapNode *u = g->right;
            // Red uncle: p and u turn black and g red, which keeps every black height, and the
            // check repeats two levels up.
            if (u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                z = g;
                continue;
            }
            // z is an inner grandchild: a rotation at p makes it the outer one, and z now names
            // the old parent.
            if (z == p->right) {
                z = p;
                Map_rotateLeft(m, z);
                p = z->parent;
                g = p->parent;
            }
            // p and g swap colours and the rotation at g puts the black p on top, which ends the
            // loop.
            p->red = 0;
            g->red = 1;
            Map_rotateRight(m, g);
        } else {
            MapNode *u = g->left;
            if (u->red) {
                p->red = 0;
                u->red = 0;
                g->red = 1;
                z = g;
                continue;
            }
            if (z == p->left) {
                z = p;
                Map_rotateRight(m, z);
                p = z->parent;
                g = p->parent;
            }
            p->red = 0;
            g->red = 1;
            Map_rotateLeft(m, g);
        }
    }
    // A recolouring climb may have turned the root red; making it black adds one to every black
    // height alike.
    rootOf(m)->red = 0;
}

} // namespace

// Repairs the black missing on the path through x after a black node was spliced out; x may be the
// nil leaf, whose parent replaceChild set.
void Map_removeFixup(Map *m, MapNode *x)
{
    // A red x absorbs the missing black when it is coloured black after the loop.
    while (x != rootOf(m) && !x->red) {
        MapNode *p = x->parent;
        if (x == p->left) {
            MapNode *w = p->right;
            // A red sibling is rotated above p so that x gets a black sibling, p's new right
            // child.
            if (w->red) {
                w->red = 0;
                p->red = 1;
                Map_rotateLeft(m, p);
                w = p->right;
            }
            // Both of w's children black: w turns red and the shortage moves up to p.
            if (!w->left->red && !w->right->red) {
                w->red = 1;
                x = p;
                continue;
            }
            // Only w's inner child is red: a rotation at w makes its outer child red.
            if (!w->right->red) {
                w->left->red = 0;
                w->red = 1;
                Map_rotateRight(m, w);
                w = p->right;
            }
            // w takes p's colour, p and w's outer child turn black, and the rotation at p ends the
            // shortage; x = root stops the loop.
            w->red = p->red;
            p->red = 0;
            w->right->red = 0;
            Map_rotateLeft(m, p);
            x = rootOf(m);
        } else {
            // Mirror image of the left-hand case.
            MapNode *w = p->left;
            if (w->red) {
                w->red = 0;
                p->red = 1;
                Map_rotateRight(m, p);
                w = p->left;
            }
            if (!w->right->red && !w->left->red) {
                w->red = 1;
                x = p;
                continue;
            }
            if (!w->left->red) {
                w->right->red = 0;
                w->red = 1;
                Map_rotateLeft(m, w);
                w = p->left;
            }
            w->red = p->red;
            p->red = 0;
            w->left->red = 0;
            Map_rotateRight(m, p);
            x = rootOf(m);
        }
    }
    x->red = 0;
}

// compare(node key, key) above 0 goes left, below 0 right. Null for a null start or when a nil
// leaf is reached; among equal keys the one nearest start is found.
MapNode *List_treeFind(const void *key, MapNode *start, const Map *map)
{
    for (MapNode *n = start; n && n != map->nil;) {
        int32_t c = map->compare(n->key, key);
        if (c == 0)
            return n;
        n = c > 0 ? n->left : n->right;
    }
    return nullptr;
}

namespace {

// The first node equal to key on the search path from the root, or nil.
MapNode *search(const Map *m, const void *key)
{
    MapNode *n = List_treeFind(key, rootOf(m), m);
    return n ? n : m->nil;
}

// freeKey may be null, leaving keys with the caller; freeValue is always set, since Map_create
// refuses a null one.
void mapFreeEntry(Map *m, MapNode *n)
{
    if (m->freeKey)
        m->freeKey(n->key);
    m->freeValue(n->value);
    Mem_free(n);
}

// Post-order, so children are freed before their node; the recursion goes as deep as the tree is
// tall.
void freeSubtree(Map *m, MapNode *n)
{
    if (n == m->nil)
        return;
    freeSubtree(m, n->left);
    freeSubtree(m, n->right);
    mapFreeEntry(m, n);
}

// Left subtree, right subtree, then the node: entries come in post-order, not key order. The first
// non-zero callback result stops the walk and is returned.
int walkSubtree(Map *m, MapNode *n)
{
    if (n == m->nil)
        return 0;
    if (int r = walkSubtree(m, n->left))
        return r;
    if (int r = walkSubtree(m, n->right))
        return r;
    return m->walkCallback(n->key, n->value, m->walkData);
}

// Only a map created with locked set has a lock to take.
void enter(Map *m)
{
    if (m->locked)
        Lock_acquire(&m->lock);
}

void leave(Map *m)
{
    if (m->locked)
        Lock_release(&m->lock);
}

} // namespace

int Map_create(EngineContext *context, MapCompareFn compare, MapFreeFn freeKey, MapFreeFn freeValue,
               int locked, Map **map)
{
    // Cleared first so that every failure leaves *map null.
    if (map)
        *map = nullptr;
    if (!compare || !freeValue || !map)
        return Res_missingArgument;
    // Zero-filled: count 0, unlocked and no walk callback.
    Map *m = static_cast<Map *>(Mem_calloc(1, sizeof(Map)));
    MapNode *header = static_cast<MapNode *>(Mem_calloc(1, sizeof(MapNode)));
    MapNode *nil = static_cast<MapNode *>(Mem_calloc(1, sizeof(MapNode)));
    if (!m || !header || !nil) {
        Mem_free(m);
        Mem_free(header);
        Mem_free(nil);
        return Res_noMemory;
    }
    // The nil leaf links to itself and stays black (zero); the header's left link will hold the
    // root.
    nil->left = nil->right = nil->parent = nil;
    header->left = nil;
    header->right = nil;
    header->parent = nil;
    m->compare = compare;
    m->freeKey = freeKey;
    m->freeValue = freeValue;
    m->header = header;
    m->nil = nil;
    if (locked) {
        // On failure the three blocks are freed and the lock's error is returned.
        int err = Lock_init(context, &m->lock);
        if (err) {
            Mem_free(m);
            Mem_free(header);
            Mem_free(nil);
            return err;
        }
        m->locked = 1;
    }
    *map = m;
    return Res_ok;
}

int Map_destroy(Map *map)
{
    if (!map)
        return Res_missingArgument;
    // Entries are freed under the lock; the header, nil leaf and lock go after it is released.
    enter(map);
    freeSubtree(map, rootOf(map));
    map->header->left = map->nil;
    map->count = 0;
    leave(map);
    Mem_free(map->header);
    Mem_free(map->nil);
    if (map->locked)
        Lock_fini(&map->lock);
    Mem_free(map);
    return Res_ok;
}

int Map_insert(Map *map, void *key, void *value)
{
    if (!map || !key)
        return Res_missingArgument;
    // Allocated before the lock is taken; when it fails the map is untouched.
    MapNode *z = static_cast<MapNode *>(Mem_malloc(sizeof(MapNode)));
    if (!z)
        return Res_noMemory;
    enter(map);
    z->key = key;
    z->value = value;
    z->left = z->right = map->nil;
    z->red = 1;
    MapNode *parent = map->header;
    bool right = false;
    for (MapNode *n = rootOf(map); n != map->nil;) {
        parent = n;
        // Equal keys go right, so inserting a key already present adds a second entry instead of
        // replacing the first.
        right = map->compare(n->key, key) <= 0;
        n = right ? n->right : n->left;
    }
    // A parent still at the header means the map was empty.
    if (parent == map->header)
        setRoot(map, z);
    else if (right)
        parent->right = z, z->parent = parent;
    else
        parent->left = z, z->parent = parent;
    insertFixup(map, z);
    map->count++;
    leave(map);
    return Res_ok;
}

int Map_find(Map *map, const void *key, void **value)
{
    // Cleared first so a failed lookup leaves *value null.
    if (value)
        *value = nullptr;
    if (!map || !key || !value)
        return Res_missingArgument;
    enter(map);
    MapNode *n = search(map, key);
    int r = Res_mapNotFound;
    if (n != map->nil) {
        *value = n->value;
        r = Res_ok;
    }
    leave(map);
    return r;
}

int Map_remove(Map *map, const void *key)
{
    if (!map || !key)
        return Res_missingArgument;
    enter(map);
    MapNode *nil = map->nil;
    MapNode *z = search(map, key);
    if (z == nil) {
        leave(map);
        return Res_mapNotFound;
    }
    // y is the node actually unlinked: z itself when it has at most one child, else z's successor,
    // the leftmost node of its right subtree, which has no left child.
    MapNode *y = z;
    if (z->left != nil && z->right != nil) {
        y = z->right;
        while (y->left != nil)
            y = y->left;
    }
    // x is y's only child, or the nil leaf when y has none.
    MapNode *x = y->left != nil ? y->left : y->right;
    // Splice y out; x takes its place (the nil leaf too, for the fix-up).
    replaceChild(map, y, x);
    // Removing a red node changes no black height, so only a black y needs the fix-up. During it z
    // still stands where y will go, so colour changes made at z carry over to y below.
    if (!y->red)
        Map_removeFixup(map, x);
    if (y != z) {
        // The successor node takes z's position, links and colour.
        y->left = z->left;
        y->right = z->right;
        y->red = z->red;
        replaceChild(map, z, y);
        if (y->left != nil)
            y->left->parent = y;
        if (y->right != nil)
            y->right->parent = y;
    }
    // The fix-up may have written the nil leaf's parent; the leaf is put back to its self link and
    // black colour.
    nil->parent = nil;
    nil->red = 0;
    map->count--;
    // z's key and value are freed through the map's callbacks; y's stay, as y now fills z's place.
    mapFreeEntry(map, z);
    leave(map);
    return Res_ok;
}

// Reports the found node's colour and its children's values (null for a nil child); every output
// is cleared first.
int Map_nodeInfo(Map *map, const void *key, int *red, void **leftValue, void **rightValue)
{
    if (red)
        *red = 0;
    if (leftValue)
        *leftValue = nullptr;
    if (rightValue)
        *rightValue = nullptr;
    if (!map || !key || !red || !leftValue || !rightValue)
        return Res_missingArgument;
    enter(map);
    MapNode *n = search(map, key);
    int r = Res_mapNotFound;
    if (n != map->nil) {
        *red = n->red ? 1 : 0;
        *leftValue = n->left != map->nil ? n->left->value : nullptr;
        *rightValue = n->right != map->nil ? n->right->value : nullptr;
        r = Res_ok;
    }
    leave(map);
    return r;
}

// Reads the root without taking the map's lock; null for a null or empty map.
void *Map_rootValue(const Map *map)
{
    if (!map)
        return nullptr;
    MapNode *root = rootOf(map);
    return root != map->nil ? root->value : nullptr;
}

int Map_walk(Map *map, MapWalkFn callback, void *userData)
{
    if (!map)
        return Res_missingArgument;
    // A null callback walks nothing and reports success.
    if (!callback)
        return Res_ok;
    enter(map);
    // The callback and its data are parked in the map for walkSubtree and cleared afterwards; the
    // callback runs while the lock is held.
    map->walkCallback = callback;
    map->walkData = userData;
    int r = walkSubtree(map, rootOf(map));
    map->walkCallback = nullptr;
    map->walkData = nullptr;
    leave(map);
    return r;
}
