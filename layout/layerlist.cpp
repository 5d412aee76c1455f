// Layer lists: layers of display items in key order or nested by group
// payload, and the operations that move, clip and hand over all their items.
#include "layout/layerlist.h"

#include <algorithm>
#include <utility>
#include <climits>
#include <cstring>
#include "graphics/pagerec.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/boxitem.h"
#include "graphics/clippath.h"
#include "graphics/layergroup.h"
#include "graphics/layerpayload.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "layout/rectcollector.h"

namespace {

// ------------------------------------------------------------------ layers

Layer *newLayer(int32_t key)
{
    Layer *layer = static_cast<Layer *>(Mem_calloc(1, sizeof(Layer)));
    if (layer)
        layer->key = key;
    return layer;
}

bool isEmpty(const Layer *layer)
{
    return layer->first == nullptr;
}

// Frees a layer record; in payload mode its payload is released.
void freeLayer(const LayerList *list, Layer *layer)
{
    if (list->payloadMode)
        LayerPayload_release(layer->payload);
    Mem_free(layer);
}

// Moves src's items after dst's (src is left empty); marked flags are
// ORed.
void appendChain(Layer *dst, Layer *src)
{
    if (src->first) {
        if (dst->lastItem)
            Obj_setNext(dst->lastItem, src->first);
        else
            dst->first = src->first;
        dst->lastItem = src->lastItem;
    }
    dst->marked |= src->marked;
    src->first = nullptr;
    src->lastItem = nullptr;
}

// Moves src's items before dst's (src is left empty).
void prependChain(Layer *dst, Layer *src)
{
    if (src->first) {
        Obj_setNext(src->lastItem, dst->first);
        if (!dst->lastItem)
            dst->lastItem = src->lastItem;
        dst->first = src->first;
    }
    dst->marked |= src->marked;
    src->first = nullptr;
    src->lastItem = nullptr;
}

// The layer before target, or null when target is the first.
Layer *layerBefore(const LayerList *list, const Layer *target)
{
    Layer *prev = nullptr;
    for (Layer *l = list->first; l && l != target; l = l->next)
        prev = l;
    return prev;
}

// ---------------------------------------------------------------- key index
//
// Beside its chain, a key-mode list keeps its layers in a splay tree by key
// (Layer::lower and Layer::higher, the root in LayerList::index), so that
// finding a layer or the place for a new one costs no walk along a chain of
// thousands of layers. The tree is built from the chain when first needed
// and followed by every layer linked in by key; any other change to the
// chain drops it.

void dropIndex(LayerList *list)
{
    list->index = nullptr;
}

// A balanced tree of the n layers from *at on, in key order; *at moves past
// them.
Layer *buildTree(Layer **at, uint32_t n)
{
    if (n == 0)
        return nullptr;
    Layer *lower = buildTree(at, n / 2);
    Layer *root = *at;
    *at = root->next;
    root->lower = lower;
    root->higher = buildTree(at, n - n / 2 - 1);
    return root;
}

// The list's index, built when missing; null in payload mode and when two
// layers share a key (the chain is walked then).
Layer *keyIndex(LayerList *list)
{
    if (list->payloadMode)
        return nullptr;
    if (list->index)
        return list->index;
    uint32_t n = 0;
    for (Layer *l = list->first; l; l = l->next) {
        if (l->next && l->next->key <= l->key)
            return nullptr;
        n++;
    }
    Layer *at = list->first;
    list->index = buildTree(&at, n);
    return list->index;
}

// Splays the tree at root by key (top-down): the layer with the key, or the
// last one on its search path, a neighbour of the key, becomes the root.
Layer *splay(Layer *root, int32_t key)
{
    if (!root)
        return nullptr;
    Layer side{};
    Layer *lowSide = &side;  // the greatest layer so far below the key
    Layer *highSide = &side; // the least layer so far above it
    Layer *t = root;
    for (;;) {
        if (key < t->key) {
            if (!t->lower)
                break;
            if (key < t->lower->key) {
                Layer *y = t->lower;
                t->lower = y->higher;
                y->higher = t;
                t = y;
                if (!t->lower)
                    break;
            }
            highSide->lower = t;
            highSide = t;
            t = t->lower;
        } else if (key > t->key) {
            if (!t->higher)
                break;
            if (key > t->higher->key) {
                Layer *y = t->higher;
                t->higher = y->lower;
                y->lower = t;
                t = y;
                if (!t->higher)
                    break;
            }
            lowSide->higher = t;
            lowSide = t;
            t = t->higher;
        } else {
            break;
        }
    }
    lowSide->higher = t->lower;
    highSide->lower = t->higher;
    t->lower = side.higher;
    t->higher = side.lower;
    return t;
}

// The layer of the greatest key not above key, or null (index built).
Layer *indexFloor(LayerList *list, int32_t key)
{
    Layer *root = list->index = splay(list->index, key);
    if (root->key <= key)
        return root;
    // The root is the least layer above the key: the greatest of those
    // below it is the floor.
    root->lower = splay(root->lower, key);
    return root->lower;
}

// Adds a layer whose key the index does not hold yet.
void indexInsert(LayerList *list, Layer *layer)
{
    Layer *root = splay(list->index, layer->key);
    layer->lower = layer->higher = nullptr;
    if (root && layer->key < root->key) {
        layer->lower = root->lower;
        layer->higher = root;
        root->lower = nullptr;
    } else if (root) {
        layer->higher = root->higher;
        layer->lower = root;
        root->higher = nullptr;
    }
    list->index = layer;
}

// Links layer (unlinked) into the chain after prev, or first when prev is
// null.
void linkAfter(LayerList *list, Layer *prev, Layer *layer)
{
    Layer *at = prev ? prev->next : list->first;
    layer->next = at;
    if (prev)
        prev->next = layer;
    else
        list->first = layer;
    if (!at)
        list->last = layer;
}

// Links layer (unlinked) into a key-mode list before the first layer whose
// key is above its own.
void linkSorted(LayerList *list, Layer *layer)
{
    if (keyIndex(list)) {
        Layer *prev = indexFloor(list, layer->key);
        linkAfter(list, prev, layer);
        if (prev && prev->key == layer->key)
            dropIndex(list); // two layers of one key: the chain is walked
        else
            indexInsert(list, layer);
        return;
    }
    Layer *prev = nullptr;
    for (Layer *at = list->first; at && at->key <= layer->key; at = at->next)
        prev = at;
    linkAfter(list, prev, layer);
}

Layer *findKey(LayerList *list, int32_t key)
{
    if (keyIndex(list)) {
        Layer *floor = indexFloor(list, key);
        return floor && floor->key == key ? floor : nullptr;
    }
    for (Layer *l = list->first; l; l = l->next)
        if (l->key == key)
            return l;
    return nullptr;
}

// Merges, from the layer `from` on, every layer that is not kept into the
// first such layer (the target); with keep, a key-mode layer whose key is
// negative or at least 2 and not keepKey stays apart in its place. The
// target becomes current and the last remaining layer the last. Returns the
// target, or null when every layer was kept.
Layer *collapse(LayerList *list, Layer *from, int32_t keepKey, int keep)
{
    dropIndex(list);
    Layer *target = nullptr;
    Layer *prev = layerBefore(list, from);
    for (Layer *l = from; l;) {
        Layer *next = l->next;
        bool kept = keep && !list->payloadMode && (l->key < 0 || l->key >= 2) && l->key != keepKey;
        if (kept || !target) {
            if (!kept)
                target = l;
            prev = l;
        } else {
            appendChain(target, l);
            prev->next = next;
            freeLayer(list, l);
        }
        l = next;
    }
    list->last = prev ? prev : list->first;
    if (target)
        list->current = target;
    return target;
}

// Moves a layer of a key-mode list to its place in key order.
void resort(LayerList *list, Layer *layer)
{
    dropIndex(list); // the layer's key changed
    Layer *prev = layerBefore(list, layer);
    bool ordered =
        (!prev || prev->key <= layer->key) && (!layer->next || layer->key <= layer->next->key);
    if (ordered)
        return;
    if (prev)
        prev->next = layer->next;
    else
        list->first = layer->next;
    if (list->last == layer)
        list->last = prev;
    linkSorted(list, layer);
}

// ------------------------------------------------------------------- items

int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void setItemFixed(ObjHeader *item, uint32_t axes)
{
    Obj_setFixedAxes(item, axes);
    if (Obj_itemKind(item) != Obj_itemContainer)
        return;
    for (ObjHeader *c = Obj_children(item); c; c = Obj_next(c))
        if (axes == 0 || Obj_fixedAxes(c) == 0)
            setItemFixed(c, axes);
}

// Moves an item by (dx, dy) but not along its fixed axes; a container's
// children move by what the container moved.
void translateItem(ObjHeader *item, int32_t dx, int32_t dy)
{
    uint32_t axes = Obj_fixedAxes(item);
    if (axes & 1)
        dx = 0;
    if (axes & 2)
        dy = 0;
    if (dx == 0 && dy == 0)
        return;
    Rect box = Obj_box(item);
    box = Rect{wrapAdd(box.x0, dx), wrapAdd(box.y0, dy), wrapAdd(box.x1, dx), wrapAdd(box.y1, dy)};
    Obj_setBox(item, &box);
    if (item->cls == &ClipGroup_class) {
        // The clip's path lies at its own offset, not in the box: it moves
        // with the items it clips.
        ClipGroupPart *clip = static_cast<ClipGroupPart *>(Obj_part(item));
        clip->dx = wrapAdd(clip->dx, dx);
        clip->dy = wrapAdd(clip->dy, dy);
    }
    if (Obj_itemKind(item) == Obj_itemContainer)
        for (ObjHeader *c = Obj_children(item); c; c = Obj_next(c))
            translateItem(c, dx, dy);
}

// origin + M(p - origin).
Point mapAbout(int32_t x, int32_t y, const Matrix *m, const Point *origin)
{
    Point p;
    Matrix_transformPoint(&p, wrapAdd(x, -origin->x), wrapAdd(y, -origin->y), m);
    return Point{wrapAdd(p.x, origin->x), wrapAdd(p.y, origin->y)};
}

bool linearIsIdentity(const Matrix *m)
{
    return m->a == 0x10000 && m->b == 0 && m->c == 0 && m->d == 0x10000;
}

// A text item's run turns with its box. Its glyphs are drawn at
// L q + L.t + pen, pen the left end of the baseline of its box (L the
// item's own matrix, the identity when it has none). The run maps as
// every point does, so the new own matrix is "L then M" without M's
// offset, and the own offset puts the mapped pen where the mapped box's
// pen lies. 0, or 1 when the item's matrix cannot be made (the item keeps
// its old box and matrix).
int turnText(ObjHeader *item, const Matrix *m, const Point *origin, const Rect *mapped)
{
    if (item->cls != &TextItem_class)
        return Res_ok;
    const int32_t baseline = static_cast<const TextItemPart *>(Obj_part(item))->baseline;
    Matrix own = item->matrix ? *item->matrix : *Matrix_identity();
    const Rect box = Obj_box(item);
    const Point pen =
        mapAbout(wrapAdd(box.x0, own.tx), wrapAdd(wrapAdd(box.y0, baseline), own.ty), m, origin);
    Matrix turn = *m;
    turn.tx = turn.ty = 0;
    own.tx = own.ty = 0;
    Matrix_multiply(&own, &own, &turn);
    own.tx = wrapAdd(pen.x, -mapped->x0);
    own.ty = wrapAdd(pen.y, -wrapAdd(mapped->y0, baseline));
    if (!item->matrix) {
        item->matrix = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
        if (!item->matrix)
            return Res_noMemory;
    }
    *item->matrix = own;
    return Res_ok;
}

int transformItem(ObjHeader *item, const Matrix *m, const Point *origin)
{
    if (Obj_fixedAxes(item) != 0)
        return Res_ok;
    Rect box = Obj_box(item);
    Point corners[4];
    Rect_toQuad(corners, &box);
    for (Point &c : corners)
        c = mapAbout(c.x, c.y, m, origin);
    Rect_boundPoints(&box, corners, 4, 1);
    if (Obj_itemKind(item) == Obj_itemText && !linearIsIdentity(m))
        if (int err = turnText(item, m, origin, &box))
            return err;
    Obj_setBox(item, &box);
    if (Obj_itemKind(item) == Obj_itemContainer)
        for (ObjHeader *c = Obj_children(item); c; c = Obj_next(c))
            if (int err = transformItem(c, m, origin))
                return err;
    return Res_ok;
}

// The advance of the first n characters of a text item's run, and how many
// of them fit within maxWidth.
int measure(const ObjTextPart *t, uint32_t n, int32_t maxWidth, uint32_t *fitted, int32_t *advance)
{
    Rect box{};
    uint32_t fit = 0;
    int err = TextRun_measureFit(t->fonts, t->size, t->styleFlags, t->style, t->chars + t->start, n,
                                 t->charSpacing, t->wordSpacing, maxWidth, &fit, &box);
    *fitted = fit;
    *advance = box.x1;
    return err;
}

int32_t widthBetween(int32_t a, int32_t b)
{
    int64_t w = static_cast<int64_t>(b) - a;
    return w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
}

// Cuts a text item to the characters that lie wholly inside rect's x range.
// *gone is set when none do.
int cutText(ObjHeader *item, const Rect *rect, bool *gone)
{
    ObjTextPart *t = static_cast<ObjTextPart *>(Obj_part(item));
    Rect box = Obj_box(item);
    uint32_t fit;
    int32_t advance;
    if (box.x0 < rect->x0 && rect->x0 < box.x1 && t->count) {
        // Characters that end at or before the edge go; so does the one
        // that crosses it.
        int32_t room = widthBetween(box.x0, rect->x0);
        if (int err = measure(t, t->count, room, &fit, &advance))
            return err;
        if (fit < t->count && advance < room)
            fit++;
        if (fit) {
            if (int err = measure(t, fit, INT32_MAX, &fit, &advance))
                return err;
        }
        t->start += fit;
        t->count -= fit;
        box.x0 = wrapAdd(box.x0, advance);
    }
    if (box.x0 < rect->x1 && rect->x1 < box.x1 && t->count) {
        // The characters that fit before the edge stay.
        if (int err = measure(t, t->count, widthBetween(box.x0, rect->x1), &fit, &advance))
            return err;
        t->count = fit;
        box.x1 = wrapAdd(box.x0, advance);
    }
    Obj_setBox(item, &box);
    *gone = t->count == 0;
    return Res_ok;
}

// Clips the chain that starts at *head, unlinking and destroying the items
// that go; *lastItem (when not null) becomes the chain's last item.
// A box item that crosses the clip rectangle is cut to it: what lies
// outside is not painted, and a border on a cut side is not the box's edge
// any more. A box with a background picture keeps its box (the picture is
// laid out over it).
void trimBox(ObjHeader *item, const Rect &clip)
{
    BoxItemPart *part = BoxItem_part(item);
    if (!part || part->background.image)
        return;
    Rect box = Obj_box(item);
    Rect cut = box;
    cut.x0 = std::max(box.x0, clip.x0);
    cut.x1 = std::min(box.x1, clip.x1);
    cut.y0 = std::max(box.y0, clip.y0);
    cut.y1 = std::min(box.y1, clip.y1);
    if (cut.x0 >= cut.x1 || cut.y0 >= cut.y1 || Rect_equal(&cut, &box))
        return;
    if (cut.x0 != box.x0)
        part->borders[BoxBorder_x0].width = 0;
    if (cut.x1 != box.x1)
        part->borders[BoxBorder_x1].width = 0;
    if (cut.y0 != box.y0)
        part->borders[BoxBorder_y0].width = 0;
    if (cut.y1 != box.y1)
        part->borders[BoxBorder_y1].width = 0;
    Obj_setBox(item, &cut);
}

// rect moved into item's own frame (less its origin), saturating.
Rect originRect(const Rect &rect, const ObjHeader *item)
{
    auto less = [](int32_t v, int32_t d) {
        return int32_t(std::clamp<int64_t>(int64_t(v) - d, INT32_MIN, INT32_MAX));
    };
    return Rect{less(rect.x0, item->origin[0]), less(rect.y0, item->origin[1]),
                less(rect.x1, item->origin[0]), less(rect.y1, item->origin[1])};
}

int clipChain(ObjHeader **head, ObjHeader **lastItem, const Rect *rect, uint32_t flags)
{
    ObjHeader *prev = nullptr;
    for (ObjHeader *item = *head; item;) {
        ObjHeader *next = Obj_next(item);
        bool gone = false;
        Rect box = Obj_box(item);
        // The item's box is relative to its origin: the clip rectangle is
        // taken there too, so that an item shown inside it stays.
        Rect local = originRect(*rect, item);
        // A turned run does not lie along x: it goes or stays whole.
        if (Obj_itemKind(item) == Obj_itemText && !Rect_disjoint(&box, &local) &&
            (!item->matrix || linearIsIdentity(item->matrix))) {
            if (int err = cutText(item, &local, &gone))
                return err;
        }
        if (!gone)
            gone = RectCollector_clipItem(item, &local, flags) != 0;
        if (!gone && item->cls == &BoxItem_class && !item->matrix)
            trimBox(item, local);
        if (!gone && Obj_itemKind(item) == Obj_itemContainer) {
            ObjHeader *children = Obj_children(item);
            ObjHeader *lastChild = nullptr;
            int err = clipChain(&children, &lastChild, rect, flags);
            Obj_setChildren(item, children);
            if (err)
                return err;
        }
        if (gone) {
            if (prev)
                Obj_setNext(prev, next);
            else
                *head = next;
            Obj_destroy(item);
        } else {
            prev = item;
        }
        item = next;
    }
    if (lastItem)
        *lastItem = prev;
    return Res_ok;
}

void destroyChain(ObjHeader *item)
{
    while (item) {
        ObjHeader *next = Obj_next(item);
        Obj_destroy(item);
        item = next;
    }
}

// The last item of the chain that starts at item.
ObjHeader *chainEnd(ObjHeader *item)
{
    while (Obj_next(item))
        item = Obj_next(item);
    return item;
}

} // namespace

// --------------------------------------------------------------- lifecycle

LayerList *LayerList_create()
{
    LayerList *list = static_cast<LayerList *>(Mem_calloc(1, sizeof(LayerList)));
    if (!list)
        return nullptr;
    Layer *layer = newLayer(LayerList_normalKey);
    if (!layer) {
        Mem_free(list);
        return nullptr;
    }
    list->first = list->last = list->current = layer;
    return list;
}

void LayerList_clear(LayerList *list)
{
    dropIndex(list);
    Layer *keep = list->first;
    for (Layer *l = keep->next; l;) {
        Layer *next = l->next;
        freeLayer(list, l);
        l = next;
    }
    keep->next = nullptr;
    keep->parent = nullptr;
    keep->first = keep->lastItem = nullptr;
    keep->marked = 0;
    if (list->payloadMode) {
        LayerPayload_release(keep->payload);
        keep->payload = nullptr;
    } else {
        keep->key = LayerList_normalKey;
    }
    list->last = list->current = keep;
}

void LayerList_destroy(LayerList *list)
{
    if (!list)
        return;
    Mem_free(list->window);
    for (LayerPiece *link = list->pieces; link;) {
        LayerPiece *next = link->next;
        Mem_free(link);
        link = next;
    }
    for (Layer *l = list->first; l;) {
        Layer *next = l->next;
        freeLayer(list, l);
        l = next;
    }
    Mem_free(list);
}

void LayerList_freeLayerItems(Layer *layer)
{
    destroyChain(layer->first);
    layer->first = layer->lastItem = nullptr;
}

void LayerList_freeItems(LayerList *list)
{
    for (Layer *l = list->first; l; l = l->next) {
        LayerList_freeLayerItems(l);
        if (list->payloadMode) {
            LayerPayload_release(l->payload);
            l->payload = nullptr;
        }
    }
    // The pieces that came out of these items go with them: emptied (the
    // page's chain still holds them), they show nothing.
    for (LayerPiece *link = list->pieces; link;) {
        LayerPiece *next = link->next;
        destroyChain(link->piece->objects);
        link->piece->objects = nullptr;
        std::memset(link->piece->bounds, 0, sizeof(link->piece->bounds));
        Mem_free(link);
        link = next;
    }
    list->pieces = nullptr;
}

// ------------------------------------------------------------------- items

void LayerList_append(LayerList *list, ObjHeader *item)
{
    Layer *layer = list->current;
    Obj_setNext(item, nullptr);
    if (layer->lastItem)
        Obj_setNext(layer->lastItem, item);
    else
        layer->first = item;
    layer->lastItem = item;
}

void LayerList_prepend(LayerList *list, ObjHeader *item)
{
    Layer *layer = list->current;
    Obj_setNext(item, layer->first);
    layer->first = item;
    if (!layer->lastItem)
        layer->lastItem = item;
}

// ---------------------------------------------------------------- key mode

int32_t LayerList_mapKey(int32_t k)
{
    if (k >= 0)
        return k > INT32_MAX - 2 ? INT32_MAX : k + 2;
    return k == INT32_MIN ? INT32_MIN + 1 : k;
}

void LayerList_selectKey(LayerList *list, int32_t key)
{
    Layer *current = list->current;
    if (list->payloadMode || current->key == key)
        return;
    if (key != LayerList_lowestKey && list->first == list->last && isEmpty(list->first)) {
        dropIndex(list);
        list->first->key = key;
        list->current = list->first;
        return;
    }
    // The layer with the key, or the one a new layer follows.
    Layer *prev = nullptr;
    Layer *at = nullptr;
    if (keyIndex(list)) {
        prev = indexFloor(list, key);
        at = prev && prev->key == key ? prev : nullptr;
    } else {
        at = list->first;
        if (current->key < key) {
            prev = current;
            at = current->next;
        }
        while (at && at->key < key) {
            prev = at;
            at = at->next;
        }
    }
    if (at && at->key == key) {
        list->current = at;
        return;
    }
    Layer *layer = newLayer(key);
    if (!layer)
        return;
    linkAfter(list, prev, layer);
    if (list->index)
        indexInsert(list, layer);
    list->current = layer;
}

void LayerList_selectFirst(LayerList *list)
{
    if (list->payloadMode)
        list->current = list->first;
    else
        LayerList_selectKey(list, LayerList_lowestKey);
}

void LayerList_collapseAll(LayerList *list, int32_t key, int keep)
{
    Layer *from = list->first;
    if (!list->payloadMode && from->key == LayerList_lowestKey)
        from = from->next;
    Layer *target = from ? collapse(list, from, key, keep) : nullptr;
    if (!target) {
        LayerList_selectKey(list, LayerList_normalKey);
        return;
    }
    if (!list->payloadMode) {
        target->key = key;
        // The merged layer takes a new key: keep the layers in key order.
        resort(list, target);
    }
}

// ------------------------------------------------------------ payload mode

void LayerList_enterPayloadMode(LayerList *list)
{
    if (list->payloadMode)
        return;
    collapse(list, list->first, 0, 0);
    list->payloadMode = 1;
    list->first->payload = nullptr;
    list->first->parent = nullptr;
    list->current = list->first;
}

// Adds a layer at the end, derived from `from`'s payload, with the parent
// given, and makes it current.
static int addGroupLayer(LayerList *list, const Layer *from, Layer *parent, const void *argument)
{
    LayerPayload *payload = nullptr;
    if (LayerPayload_derive(from->payload, argument, &payload) != Res_ok)
        return Res_noMemory;
    Layer *layer = newLayer(0);
    if (!layer) {
        LayerPayload_release(payload);
        return Res_noMemory;
    }
    layer->payload = payload;
    layer->parent = parent;
    list->last->next = layer;
    list->last = layer;
    list->current = layer;
    return Res_ok;
}

int LayerList_pushLayer(LayerList *list, const void *argument)
{
    LayerList_enterPayloadMode(list);
    return addGroupLayer(list, list->current, list->current, argument);
}

int LayerList_popLayer(LayerList *list)
{
    LayerList_enterPayloadMode(list);
    Layer *parent = list->current->parent;
    if (!parent)
        return Res_ok;
    return addGroupLayer(list, parent, parent->parent, nullptr);
}

// ----------------------------------------------------------------- merging

// Leaves other's first layer as its only layer, empty.
// The pieces registered with other go to list (their items went there).
static void takePieces(LayerList *list, LayerList *other)
{
    if (!other->pieces)
        return;
    LayerPiece **tail = &list->pieces;
    while (*tail)
        tail = &(*tail)->next;
    *tail = other->pieces;
    other->pieces = nullptr;
}

static void resetOther(LayerList *other, Layer *head)
{
    dropIndex(other);
    head->next = nullptr;
    head->parent = nullptr;
    head->first = head->lastItem = nullptr;
    head->marked = 0;
    if (other->payloadMode)
        head->payload = nullptr;
    else
        head->key = LayerList_normalKey;
    other->first = other->last = other->current = head;
}

int LayerList_setWindow(LayerList *list, int32_t low, int32_t high)
{
    if (!list->window) {
        list->window = static_cast<LayerWindow *>(Mem_calloc(1, sizeof(LayerWindow)));
        if (!list->window)
            return Res_noMemory;
    }
    list->window->low = low;
    list->window->high = high;
    return Res_ok;
}

uint32_t LayerList_clearWindow(LayerList *list)
{
    uint32_t dropped = list->window ? list->window->dropped : 0;
    Mem_free(list->window);
    list->window = nullptr;
    return dropped;
}

bool LayerList_inWindow(const LayerList *list, const Rect *box)
{
    const LayerWindow *w = list->window;
    return !w || (box->y1 >= w->low && box->y0 <= w->high);
}

bool LayerList_keepsItem(const LayerList *list, const ObjHeader *item)
{
    if (!list->window || list->payloadMode || item->matrix || Obj_fixedAxes(item))
        return true;
    Rect shown = Obj_shownBox(item);
    return LayerList_inWindow(list, &shown);
}

// Frees the items of other that list's window does not keep. Pieces come
// out of items of other (a frame shown as a piece of its own), so a list
// with pieces keeps everything.
static void dropOutsideWindow(LayerList *list, LayerList *other)
{
    if (!list->window || other->pieces)
        return;
    for (Layer *l = other->first; l; l = l->next) {
        ObjHeader *kept = nullptr, *last = nullptr;
        for (ObjHeader *item = l->first; item;) {
            ObjHeader *next = Obj_next(item);
            if (LayerList_keepsItem(list, item)) {
                if (last)
                    Obj_setNext(last, item);
                else
                    kept = item;
                last = item;
            } else {
                Obj_setNext(item, nullptr);
                Obj_destroy(item);
                list->window->dropped++;
            }
            item = next;
        }
        if (last)
            Obj_setNext(last, nullptr);
        l->first = kept;
        l->lastItem = last;
    }
}

int LayerList_mergeSorted(LayerList *list, LayerList *other)
{
    if (list == other)
        return Res_ok;
    if (list->payloadMode || other->payloadMode)
        return LayerList_merge(list, other);
    dropOutsideWindow(list, other);
    Layer *head = other->first;
    // other's first layer stays with other: when its items need a layer of
    // their own in list, they move to a new one, made before anything moves.
    Layer *spare = nullptr;
    int32_t headKey = head->key;
    bool headJoinsNext = headKey == LayerList_lowestKey && head->next;
    if (!isEmpty(head) && !headJoinsNext && !findKey(list, headKey)) {
        spare = newLayer(headKey);
        if (!spare)
            return Res_noMemory;
    }
    if (headJoinsNext)
        prependChain(head->next, head);
    for (Layer *l = head; l;) {
        Layer *next = l->next;
        if (!isEmpty(l)) {
            if (Layer *same = findKey(list, l->key)) {
                appendChain(same, l);
            } else if (l == head) {
                appendChain(spare, l);
                linkSorted(list, spare);
                spare = nullptr;
            } else {
                l->parent = nullptr;
                linkSorted(list, l);
                l = next;
                continue;
            }
        }
        if (l != head)
            freeLayer(other, l);
        l = next;
    }
    Mem_free(spare);
    resetOther(other, head);
    takePieces(list, other);
    return Res_ok;
}

// Payload mode: other's layers follow list's.
static int mergeGroups(LayerList *list, LayerList *other)
{
    Layer *head = other->first;
    Layer *spare = nullptr;
    if (!isEmpty(head) && (head->payload || list->last->payload)) {
        spare = newLayer(0);
        if (!spare)
            return Res_noMemory;
    }
    for (Layer *l = head; l;) {
        Layer *next = l->next;
        if (isEmpty(l)) {
            LayerPayload_release(l->payload);
            l->payload = nullptr;
        } else if (!l->payload && !list->last->payload) {
            appendChain(list->last, l);
        } else {
            Layer *into = l;
            if (l == head) {
                into = spare;
                spare = nullptr;
                appendChain(into, l);
                into->payload = l->payload;
                l->payload = nullptr;
            }
            into->next = nullptr;
            into->parent = nullptr;
            list->last->next = into;
            list->last = into;
            if (into == l) {
                l = next;
                continue;
            }
        }
        if (l != head)
            Mem_free(l);
        l = next;
    }
    Mem_free(spare);
    resetOther(other, head);
    return Res_ok;
}

int LayerList_merge(LayerList *list, LayerList *other)
{
    if (list == other)
        return Res_ok;
    if (!list->payloadMode && !other->payloadMode)
        return LayerList_mergeSorted(list, other);
    LayerList_enterPayloadMode(list);
    LayerList_enterPayloadMode(other);
    int err = mergeGroups(list, other);
    if (!err)
        takePieces(list, other);
    return err;
}

int LayerList_mergeUnder(LayerList *list, LayerList *other)
{
    if (list == other)
        return Res_ok;
    if (list->payloadMode || other->payloadMode) {
        // Groups keep their order: other's layers, then list's.
        int err = LayerList_merge(other, list);
        if (err)
            return err;
        LayerList held = *list;
        *list = *other;
        *other = held;
        // The window belongs to the list, not to its layers.
        std::swap(list->window, other->window);
        list->current = list->last;
        return Res_ok;
    }
    Layer *current = list->current;
    LayerList_selectFirst(list);
    Layer *lowest = list->current;
    if (lowest->key != LayerList_lowestKey)
        return Res_noMemory;
    // Key mode holds no payloads: other collapses into its first layer.
    Layer *all = collapse(other, other->first, 0, 0);
    prependChain(lowest, all);
    resetOther(other, other->first);
    list->current = current;
    return Res_ok;
}

// ---------------------------------------------------------------- handover

// The registered pieces stay as they are once the items are handed over.
static void forgetPieces(LayerList *list)
{
    for (LayerPiece *link = list->pieces; link;) {
        LayerPiece *next = link->next;
        Mem_free(link);
        link = next;
    }
    list->pieces = nullptr;
}

int LayerList_takeItems(LayerList *list, ObjHeader **items)
{
    *items = nullptr;
    forgetPieces(list);
    Layer *first = collapse(list, list->first, 0, 0);
    *items = first->first;
    first->first = first->lastItem = nullptr;
    return Res_ok;
}

// Appends the chain (first to last) to the container's children.
static void adoptChildren(ObjHeader *container, ObjHeader *first)
{
    if (!first)
        return;
    ObjHeader *children = Obj_children(container);
    if (children)
        Obj_setNext(chainEnd(children), first);
    else
        Obj_setChildren(container, first);
}

int LayerList_wrapLayers(LayerList *list, ObjHeader *record)
{
    if (!record || Obj_itemKind(record) != Obj_itemContainer ||
        Obj_classPartSize(record->cls) < static_cast<int32_t>(sizeof(ObjContainerPart)))
        return Res_nullInput;
    forgetPieces(list);
    if (!list->payloadMode) {
        ObjHeader *items = nullptr;
        LayerList_takeItems(list, &items);
        adoptChildren(record, items);
        return Res_ok;
    }
    Layer *first = list->first;
    adoptChildren(record, first->first);
    first->first = first->lastItem = nullptr;
    Rect recordBox = Obj_box(record);
    ObjHeader *chainLast = chainEnd(record);
    int err = Res_ok;
    Layer *l = first->next;
    while (l) {
        Layer *next = l->next;
        if (!isEmpty(l)) {
            ObjHeader *container = Obj_create(record->cls, 0);
            if (!container) {
                err = Res_noMemory;
                break;
            }
            Obj_setChildren(container, l->first);
            l->first = l->lastItem = nullptr;
            static_cast<ObjContainerPart *>(Obj_part(container))->payload = l->payload;
            Rect box = recordBox;
            if (l->payload)
                LayerPayload_bounds(l->payload, &box);
            l->payload = nullptr;
            Obj_setBox(container, &box);
            Obj_setNext(chainLast, container);
            chainLast = container;
        }
        freeLayer(list, l);
        l = next;
    }
    // The layers not wrapped (after an error) stay linked behind the first.
    first->next = l;
    list->last = first;
    for (Layer *k = l; k; k = k->next) {
        list->last = k;
        k->parent = nullptr;
    }
    list->current = list->last;
    if (!l)
        list->current = first;
    return err;
}

int LayerList_wrapInGroups(LayerList *list, const Rect *box, ObjHeader **items)
{
    *items = nullptr;
    ObjHeader *first = nullptr;
    int err = LayerGroup_create(box, &first);
    if (!err)
        err = LayerList_wrapLayers(list, first);
    if (err) {
        while (first) {
            ObjHeader *next = Obj_next(first);
            Obj_destroy(first);
            first = next;
        }
        return err;
    }
    *items = first;
    return Res_ok;
}

// ----------------------------------------------------- moving and clipping

void LayerList_setFixed(LayerList *list, uint32_t axes)
{
    axes &= 3;
    for (Layer *l = list->first; l; l = l->next) {
        if (axes == 0 && !l->marked)
            continue;
        for (ObjHeader *item = l->first; item; item = Obj_next(item))
            setItemFixed(item, axes);
        l->marked = axes != 0;
    }
}

void LayerList_translate(LayerList *list, int32_t dx, int32_t dy)
{
    for (Layer *l = list->first; l; l = l->next) {
        for (ObjHeader *item = l->first; item; item = Obj_next(item))
            translateItem(item, dx, dy);
        if (list->payloadMode && l->payload) {
            Point *origin = LayerPayload_origin(l->payload);
            origin->x = wrapAdd(origin->x, dx);
            origin->y = wrapAdd(origin->y, dy);
        }
    }
    for (LayerPiece *link = list->pieces; link; link = link->next) {
        Edr_PageRec *piece = link->piece;
        for (ObjHeader *item = piece->objects; item; item = Obj_next(item))
            translateItem(item, dx, dy);
        int32_t *b = piece->bounds;
        b[0] = wrapAdd(b[0], dx);
        b[1] = wrapAdd(b[1], dy);
        b[2] = wrapAdd(b[2], dx);
        b[3] = wrapAdd(b[3], dy);
    }
}

void LayerList_translateAfter(ObjHeader *item, int32_t dx, int32_t dy)
{
    for (ObjHeader *o = item ? Obj_next(item) : nullptr; o; o = Obj_next(o))
        translateItem(o, dx, dy);
}

namespace {

int32_t justifyClamp(int64_t v)
{
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

// The text part of a line's text item, or null for any other item.
ObjTextPart *justifiedText(ObjHeader *item)
{
    return Obj_itemKind(item) == Obj_itemText ? static_cast<ObjTextPart *>(Obj_part(item))
                                              : nullptr;
}

// The spaces of a text item: all of them, those before its first other
// character and those after its last.
struct ItemSpaces {
    uint32_t all, leading, trailing;
};

ItemSpaces itemSpaces(const ObjTextPart *t)
{
    ItemSpaces n{};
    const char16_t *c = t && t->chars ? t->chars + t->start : nullptr;
    if (!c)
        return n;
    bool other = false;
    for (uint32_t i = 0; i < t->count; i++) {
        if (c[i] != u' ') {
            other = true;
            n.trailing = 0;
            continue;
        }
        n.all++;
        if (other)
            n.trailing++;
        else
            n.leading++;
    }
    if (!other)
        n.trailing = 0; // all leading
    return n;
}

} // namespace

void LayerList_justify(LayerList *list, int32_t room)
{
    if (!list || room <= 0)
        return;
    // The text items that start and end the line: their outer spaces stay.
    ObjHeader *firstText = nullptr, *lastText = nullptr;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *item = l->first; item; item = Obj_next(item)) {
            if (!justifiedText(item) || (Obj_fixedAxes(item) & 1))
                continue;
            Rect box = Obj_box(item);
            if (!firstText || box.x0 < Obj_box(firstText).x0)
                firstText = item;
            if (!lastText || box.x1 >= Obj_box(lastText).x1)
                lastText = item;
        }
    // The spaces that widen, by item.
    auto widening = [&](ObjHeader *item) -> uint32_t {
        ObjTextPart *t = justifiedText(item);
        if (!t || (Obj_fixedAxes(item) & 1))
            return 0;
        ItemSpaces n = itemSpaces(t);
        uint32_t count = n.all;
        if (item == firstText)
            count -= n.leading;
        if (item == lastText)
            count -= std::min(count, n.trailing);
        return count;
    };
    uint64_t total = 0;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *item = l->first; item; item = Obj_next(item))
            total += widening(item);
    if (total == 0 || uint64_t(room) < total)
        return;
    int32_t share = int32_t(uint64_t(room) / total);
    // Each item moves by the shares of the widening spaces left of it;
    // text items widen by their own. The boxes are read before any moves.
    // The spaces left of an item are those of the items that start left of
    // it: with the items sorted by where they start, a running sum gives
    // them for every item at once, so a line of many items (runs drawn
    // over each other) costs a sort, not a pass over the line per item.
    struct Move {
        ObjHeader *item;
        int64_t dx;
        uint32_t widens;
    };
    struct Start {
        int32_t x0;
        uint64_t before; // the widening spaces of the items sorted before this one
        uint32_t widens;
    };
    uint32_t items = 0;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *item = l->first; item; item = Obj_next(item))
            items++;
    Move *moves = static_cast<Move *>(Mem_malloc(sizeof(Move) * items));
    Start *starts = static_cast<Start *>(Mem_malloc(sizeof(Start) * items));
    if (!moves || !starts) {
        Mem_free(moves);
        Mem_free(starts);
        return; // the line keeps its natural spacing
    }
    uint32_t at = 0;
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *item = l->first; item; item = Obj_next(item)) {
            uint32_t widens = widening(item);
            moves[at] = Move{item, 0, widens};
            starts[at++] = Start{Obj_box(item).x0, 0, widens};
        }
    std::sort(starts, starts + at, [](const Start &a, const Start &b) { return a.x0 < b.x0; });
    uint64_t sum = 0;
    for (uint32_t i = 0; i < at; i++) {
        starts[i].before = sum;
        sum += starts[i].widens;
    }
    for (uint32_t i = 0; i < at; i++) {
        ObjHeader *item = moves[i].item;
        int32_t x = Obj_box(item).x0;
        const Start *first = std::lower_bound(starts, starts + at, x,
                                              [](const Start &a, int32_t v) { return a.x0 < v; });
        uint64_t before = first == starts + at ? sum : first->before;
        int64_t dx = int64_t(before) * share;
        if (item == firstText)
            dx -= int64_t(itemSpaces(justifiedText(item)).leading) * share;
        moves[i].dx = dx;
    }
    Mem_free(starts);
    for (uint32_t i = 0; i < at; i++) {
        ObjHeader *item = moves[i].item;
        ObjTextPart *t = moves[i].widens || item == firstText ? justifiedText(item) : nullptr;
        if (t) {
            ItemSpaces n = itemSpaces(t);
            t->wordSpacing = justifyClamp(int64_t(t->wordSpacing) + share);
            Rect box = Obj_box(item);
            box.x1 = justifyClamp(int64_t(box.x1) + int64_t(n.all) * share);
            Obj_setBox(item, &box);
        }
        translateItem(item, justifyClamp(moves[i].dx), 0);
    }
    Mem_free(moves);
}

int LayerList_addPiece(LayerList *list, Edr_PageRec *piece)
{
    LayerPiece *link = static_cast<LayerPiece *>(Mem_calloc(1, sizeof(LayerPiece)));
    if (!link)
        return Res_noMemory;
    link->piece = piece;
    link->next = list->pieces;
    list->pieces = link;
    return Res_ok;
}

int LayerList_transform(LayerList *list, const Matrix *matrix, const Point *origin, int payloads)
{
    for (Layer *l = list->first; l; l = l->next) {
        for (ObjHeader *item = l->first; item; item = Obj_next(item))
            if (int err = transformItem(item, matrix, origin))
                return err;
        if (payloads && list->payloadMode && l->payload) {
            Point *o = LayerPayload_origin(l->payload);
            *o = mapAbout(o->x, o->y, matrix, origin);
        }
    }
    for (LayerPiece *link = list->pieces; link; link = link->next) {
        Edr_PageRec *piece = link->piece;
        for (ObjHeader *item = piece->objects; item; item = Obj_next(item))
            if (int err = transformItem(item, matrix, origin))
                return err;
        // The piece's rectangle becomes the box of its mapped corners.
        int32_t *b = piece->bounds;
        const Point c[4] = {
            mapAbout(b[0], b[1], matrix, origin), mapAbout(b[2], b[1], matrix, origin),
            mapAbout(b[0], b[3], matrix, origin), mapAbout(b[2], b[3], matrix, origin)};
        Rect r{};
        Rect_boundPoints(&r, c, 4, 1);
        b[0] = r.x0;
        b[1] = r.y0;
        b[2] = r.x1;
        b[3] = r.y1;
    }
    return Res_ok;
}

int LayerList_clipLayer(Layer *layer, const Rect *rect, uint32_t flags)
{
    return clipChain(&layer->first, &layer->lastItem, rect, flags);
}

int LayerList_clipToRect(LayerList *list, const Rect *rect, uint32_t flags)
{
    bool empty = rect->x0 >= rect->x1 || rect->y0 >= rect->y1;
    for (Layer *l = list->first; l; l = l->next) {
        if (empty) {
            LayerList_freeLayerItems(l);
            continue;
        }
        if (int err = LayerList_clipLayer(l, rect, flags))
            return err;
    }
    return Res_ok;
}

void LayerList_collectRects(LayerList *list, RectCollector *collector)
{
    RectCollector_reset(collector);
    for (Layer *l = list->first; l; l = l->next)
        for (ObjHeader *item = l->first; item; item = Obj_next(item)) {
            Rect box = Obj_box(item);
            if (Obj_fixedAxes(item) == 0 && Rect_isOrdered(&box))
                RectCollector_add(collector, &box);
        }
}

// ------------------------------------------------------------------ status

ObjHeader *LayerList_firstItem(const LayerList *list)
{
    for (Layer *l = list->first; l; l = l->next)
        if (l->first)
            return l->first;
    return nullptr;
}

int LayerList_hasItems(const LayerList *list)
{
    return LayerList_firstItem(list) != nullptr;
}

int LayerList_isPayloadMode(const LayerList *list)
{
    return list->payloadMode;
}
