// Layer lists: key order (the stacking example, the lowest layer, a
// randomized run against a stable sort of (key, item)), collapsing, both
// merges, groups pushed and popped and wrapped into containers, fixed
// axes with translation, transformation, clipping (text items cut at the
// crossing character), rectangle collection, and running out of memory.
// Every test runs on its own leak-checked heap, so items and payloads that
// are not freed show up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layout/layerlist.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/geom/matrix.h"
#include "graphics/clippath.h"
#include "graphics/layerpayload.h"
#include "graphics/path.h"
#include "graphics/pagerec.h"
#include "fonts/textitem.h"
#include "fonts/textrun.h"
#include "layout/rectcollector.h"
#include "tests/support/heap_fixture.h"

namespace {

// ---------------------------------------------------------------- classes

int destroyed = 0;

struct PlainPart {
    int32_t id;
};

struct ContainerPart {
    ObjContainerPart base;
    int32_t id;
};

struct TextPart {
    ObjTextPart base;
    int32_t id;
    char16_t text[32];
};

void freePlain(ObjHeader *)
{
    destroyed++;
}

void freeContainer(ObjHeader *item)
{
    destroyed++;
    for (ObjHeader *c = Obj_children(item); c;) {
        ObjHeader *next = Obj_next(c);
        Obj_destroy(c);
        c = next;
    }
    LayerPayload_release(
        static_cast<LayerPayload *>(static_cast<ContainerPart *>(Obj_part(item))->base.payload));
}

const ObjClass kPlain = {nullptr, sizeof(PlainPart), freePlain, Obj_itemPlain};
const ObjClass kContainer = {nullptr, sizeof(ContainerPart), freeContainer, Obj_itemContainer};
const ObjClass kText = {nullptr, sizeof(TextPart), freePlain, Obj_itemText};

int32_t idOf(ObjHeader *item)
{
    switch (Obj_itemKind(item)) {
    case Obj_itemContainer: return static_cast<ContainerPart *>(Obj_part(item))->id;
    case Obj_itemText: return static_cast<TextPart *>(Obj_part(item))->id;
    default: return static_cast<PlainPart *>(Obj_part(item))->id;
    }
}

ObjHeader *make(const ObjClass *cls, int32_t id, Rect box = {0, 0, 10, 10})
{
    ObjHeader *item = Obj_create(cls, 0);
    EXPECT_NE(item, nullptr);
    if (cls == &kContainer)
        static_cast<ContainerPart *>(Obj_part(item))->id = id;
    else if (cls == &kText)
        static_cast<TextPart *>(Obj_part(item))->id = id;
    else
        static_cast<PlainPart *>(Obj_part(item))->id = id;
    Obj_setBox(item, &box);
    return item;
}

ObjHeader *item(int32_t id, Rect box = {0, 0, 10, 10})
{
    return make(&kPlain, id, box);
}

std::vector<int32_t> chainIds(ObjHeader *first)
{
    std::vector<int32_t> ids;
    for (ObjHeader *i = first; i; i = Obj_next(i))
        ids.push_back(idOf(i));
    return ids;
}

std::vector<int32_t> layerIds(const Layer *layer)
{
    return chainIds(layer->first);
}

std::vector<int32_t> keys(const LayerList *list)
{
    std::vector<int32_t> k;
    for (Layer *l = list->first; l; l = l->next)
        k.push_back(l->key);
    return k;
}

// The list's shape holds: last is the last layer, current is one of them,
// each layer's last item ends its chain.
void expectSound(const LayerList *list)
{
    bool currentFound = false;
    const Layer *last = nullptr;
    for (const Layer *l = list->first; l; l = l->next) {
        currentFound |= l == list->current;
        last = l;
        ObjHeader *end = nullptr;
        for (ObjHeader *i = l->first; i; i = Obj_next(i))
            end = i;
        EXPECT_EQ(l->lastItem, end);
    }
    EXPECT_EQ(list->last, last);
    EXPECT_TRUE(currentFound);
}

// Takes all items in painting order and frees them.
std::vector<int32_t> drain(LayerList *list)
{
    ObjHeader *items = nullptr;
    EXPECT_EQ(LayerList_takeItems(list, &items), 0);
    std::vector<int32_t> ids = chainIds(items);
    while (items) {
        ObjHeader *next = Obj_next(items);
        Obj_destroy(items);
        items = next;
    }
    return ids;
}

class LayerListTest : public LeakCheckedHeapTest<> {
  protected:
    void SetUp() override
    {
        LeakCheckedHeapTest<>::SetUp();
        destroyed = 0;
        list = LayerList_create();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        LayerList_freeItems(list);
        LayerList_destroy(list);
        LeakCheckedHeapTest<>::TearDown();
    }
    // Appends an item with an optional stacking index.
    void add(LayerList *l, int32_t id, const int32_t *stacking)
    {
        LayerList_selectKey(l, stacking ? LayerList_mapKey(*stacking) : LayerList_normalKey);
        LayerList_append(l, item(id));
    }
    LayerList *list = nullptr;
};

// ---------------------------------------------------------------- pieces

// A piece registered with a list moves with it, goes with its items into
// the list they merge into, and is emptied when the items are freed.
TEST_F(LayerListTest, RegisteredPiecesFollowTheListsItems)
{
    Edr_PageRec piece{};
    const int32_t bounds[4] = {0, -20, 30, 0};
    std::memcpy(piece.bounds, bounds, sizeof bounds);
    piece.objects = item(7, {0, -20, 30, 0});
    LayerList *own = LayerList_create();
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(LayerList_addPiece(own, &piece), Res_ok);
    LayerList_append(own, item(1));
    LayerList_translate(own, 5, -3);
    EXPECT_EQ(piece.bounds[0], 5);
    EXPECT_EQ(piece.bounds[1], -23);
    EXPECT_EQ(piece.bounds[2], 35);
    EXPECT_EQ(piece.bounds[3], -3);
    EXPECT_EQ(Obj_shownBox(piece.objects).x0, 5);
    ASSERT_EQ(LayerList_merge(list, own), Res_ok);
    EXPECT_EQ(own->pieces, nullptr);
    LayerList_destroy(own);
    LayerList_translate(list, 1, 0);
    EXPECT_EQ(piece.bounds[0], 6) << "the registration went with the items";
    Matrix twice{0x20000, 0, 0, 0x20000, 0, 0};
    Point origin{0, 0};
    ASSERT_EQ(LayerList_transform(list, &twice, &origin, 0), Res_ok);
    EXPECT_EQ(piece.bounds[0], 12);
    EXPECT_EQ(piece.bounds[2], 72);
    const int before = destroyed;
    LayerList_freeItems(list);
    EXPECT_EQ(destroyed, before + 2) << "the list's item and the piece's";
    EXPECT_EQ(piece.objects, nullptr);
    EXPECT_EQ(piece.bounds[0], 0);
    EXPECT_EQ(piece.bounds[2], 0);
    EXPECT_EQ(list->pieces, nullptr);
    // Items handed over take the piece out of the list's care: freeing the
    // list afterwards leaves it alone.
    piece.objects = item(8);
    ASSERT_EQ(LayerList_addPiece(list, &piece), Res_ok);
    LayerList_append(list, item(2));
    ObjHeader *taken = nullptr;
    LayerList_takeItems(list, &taken);
    EXPECT_EQ(list->pieces, nullptr);
    LayerList_freeItems(list);
    EXPECT_NE(piece.objects, nullptr);
    Obj_destroy(piece.objects);
    Obj_destroy(taken);
}

// ------------------------------------------------------------------ keys

TEST_F(LayerListTest, StackingIndexesPaintInKeyOrder)
{
    EXPECT_EQ(keys(list), (std::vector<int32_t>{1}));
    const int32_t five = 5, minusOne = -1, zero = 0;
    add(list, 'a', &five);     // key 7: the single empty layer is relabelled
    add(list, 'b', &minusOne); // key -1
    add(list, 'c', &zero);     // key 2
    add(list, 'd', nullptr);   // key 1
    expectSound(list);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{-1, 1, 2, 7}));
    EXPECT_EQ(drain(list), (std::vector<int32_t>{'b', 'd', 'c', 'a'}));
}

TEST_F(LayerListTest, MapKeyTable)
{
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 2},
        {5, 7},
        {INT32_MAX - 3, INT32_MAX - 1},
        {INT32_MAX - 2, INT32_MAX},
        {INT32_MAX, INT32_MAX},
        {-1, -1},
        {-100, -100},
        {INT32_MIN + 1, INT32_MIN + 1},
        {INT32_MIN, INT32_MIN + 1},
    };
    for (auto [k, want] : cases)
        EXPECT_EQ(LayerList_mapKey(k), want) << k;
}

TEST_F(LayerListTest, TheLowestLayerIsNewAndFirst)
{
    // On a fresh list the lowest key makes a new layer instead of
    // relabelling the empty normal layer.
    LayerList_selectKey(list, LayerList_lowestKey);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, 1}));
    EXPECT_EQ(list->current, list->first);
    LayerList_append(list, item(2));
    LayerList_selectKey(list, 1);
    LayerList_append(list, item(3));
    LayerList_selectFirst(list);
    LayerList_prepend(list, item(1));
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, 1}));
    expectSound(list);
    EXPECT_EQ(drain(list), (std::vector<int32_t>{1, 2, 3}));

    LayerList *fresh = LayerList_create();
    LayerList_selectFirst(fresh);
    EXPECT_EQ(keys(fresh), (std::vector<int32_t>{INT32_MIN, 1}));
    LayerList_destroy(fresh);
}

TEST_F(LayerListTest, SelectingSearchesFromTheCurrentLayer)
{
    for (int32_t k : {10, 3, 7, 20, 3, -4, 7, 15}) {
        LayerList_selectKey(list, k);
        LayerList_append(list, item(k));
    }
    EXPECT_EQ(keys(list), (std::vector<int32_t>{-4, 3, 7, 10, 15, 20}));
    expectSound(list);
    EXPECT_EQ(list->current->key, 15);
    LayerList_selectKey(list, 20); // after the current one
    EXPECT_EQ(list->current, list->last);
    LayerList_selectKey(list, 5); // before it: searched from the first
    EXPECT_EQ(keys(list), (std::vector<int32_t>{-4, 3, 5, 7, 10, 15, 20}));
    EXPECT_EQ(list->current->key, 5);
    EXPECT_EQ(layerIds(list->first->next), (std::vector<int32_t>{3, 3}));
}

// A randomized run: items appended or prepended with random stacking
// indexes (and to the lowest layer), with other lists merged in, come out
// as a stable sort of (key, insertion order) says.
TEST_F(LayerListTest, RandomizedAgainstAStableSort)
{
    std::mt19937 rng(19);
    struct Model {
        int32_t key;
        int64_t seq;
        int32_t id;
    };
    std::vector<Model> model;
    int64_t seq = 0, front = 0;
    int32_t nextId = 0;
    const int32_t stackings[] = {-3, -1, 0, 1, 2, 5, 40, INT32_MAX, INT32_MIN};
    auto keyFor = [&](int choice) -> int32_t {
        if (choice == 9)
            return LayerList_normalKey;
        if (choice == 10)
            return LayerList_lowestKey;
        return LayerList_mapKey(stackings[choice]);
    };
    auto select = [&](LayerList *l, int32_t key) {
        if (key == LayerList_lowestKey)
            LayerList_selectFirst(l);
        else
            LayerList_selectKey(l, key);
    };
    for (int round = 0; round < 400; round++) {
        int op = int(rng() % 10);
        if (op < 8) {
            int32_t key = keyFor(int(rng() % 11));
            select(list, key);
            int32_t id = nextId++;
            if (op == 7) {
                LayerList_prepend(list, item(id));
                model.push_back({key, --front, id});
            } else {
                LayerList_append(list, item(id));
                model.push_back({key, ++seq, id});
            }
        } else {
            // A second list, merged in: its lowest items go to the front of
            // its next layer when there is one.
            // The model follows its layer keys too: a single empty layer
            // takes the key selected (but the lowest).
            LayerList *other = LayerList_create();
            ASSERT_NE(other, nullptr);
            std::vector<Model> sub;
            std::vector<int32_t> subLayers = {LayerList_normalKey};
            int64_t subSeq = 0;
            for (int n = int(rng() % 8); n > 0; n--) {
                int32_t key = keyFor(int(rng() % 11));
                select(other, key);
                if (key != INT32_MIN && subLayers.size() == 1 && sub.empty())
                    subLayers[0] = key;
                else if (std::find(subLayers.begin(), subLayers.end(), key) == subLayers.end())
                    subLayers.insert(std::upper_bound(subLayers.begin(), subLayers.end(), key),
                                     key);
                int32_t id = nextId++;
                LayerList_append(other, item(id));
                sub.push_back({key, ++subSeq, id});
            }
            std::stable_sort(sub.begin(), sub.end(),
                             [](const Model &a, const Model &b) { return a.key < b.key; });
            if (subLayers.size() > 1 && subLayers[0] == INT32_MIN)
                for (Model &m : sub)
                    if (m.key == INT32_MIN)
                        m.key = subLayers[1];
            for (Model &m : sub)
                model.push_back({m.key, ++seq, m.id});
            ASSERT_EQ(LayerList_merge(list, other), 0);
            EXPECT_FALSE(LayerList_hasItems(other));
            expectSound(other);
            LayerList_destroy(other);
        }
    }
    expectSound(list);
    std::vector<int32_t> k = keys(list);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(std::adjacent_find(k.begin(), k.end()), k.end()) << "a key twice";
    std::stable_sort(model.begin(), model.end(), [](const Model &a, const Model &b) {
        return a.key != b.key ? a.key < b.key : a.seq < b.seq;
    });
    std::vector<int32_t> want;
    for (const Model &m : model)
        want.push_back(m.id);
    EXPECT_EQ(drain(list), want);
}

// -------------------------------------------------------- collapse, merge

TEST_F(LayerListTest, CollapseKeepsStackedLayersApart)
{
    for (int32_t k : {INT32_MIN, -3, 1, 2, 5}) {
        LayerList_selectKey(list, k);
        LayerList_append(list, item(k == INT32_MIN ? 0 : k));
    }
    LayerList_collapseAll(list, 2, 1);
    expectSound(list);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, -3, 2, 5}));
    EXPECT_EQ(list->current->key, 2);
    EXPECT_EQ(layerIds(list->current), (std::vector<int32_t>{1, 2}));
    // Every layer kept: nothing to merge into, so key 1 is selected.
    LayerList_collapseAll(list, 7, 1);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, -3, 1, 2, 5}));
    EXPECT_EQ(list->current->key, 1);
    EXPECT_TRUE(layerIds(list->current).empty());
    expectSound(list);
    // Without keep, everything but the lowest layer becomes one layer.
    LayerList_collapseAll(list, 1, 0);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, 1}));
    EXPECT_EQ(layerIds(list->last), (std::vector<int32_t>{-3, 1, 2, 5}));
    expectSound(list);
    EXPECT_EQ(drain(list), (std::vector<int32_t>{0, -3, 1, 2, 5}));

    // A merged layer that takes a key above a kept layer moves to its place.
    LayerList *two = LayerList_create();
    LayerList_append(two, item(1));
    LayerList_selectKey(two, 5);
    LayerList_append(two, item(5));
    LayerList_collapseAll(two, 7, 1);
    EXPECT_EQ(keys(two), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(two->current->key, 7);
    expectSound(two);
    EXPECT_EQ(drain(two), (std::vector<int32_t>{5, 1}));
    LayerList_destroy(two);

    // A list of only the lowest layer (taking the items collapses into the
    // first layer, which keeps its key): nothing to merge, key 1 is
    // selected.
    LayerList *low = LayerList_create();
    LayerList_selectFirst(low);
    ObjHeader *none = nullptr;
    ASSERT_EQ(LayerList_takeItems(low, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(keys(low), (std::vector<int32_t>{INT32_MIN}));
    LayerList_collapseAll(low, 4, 0);
    EXPECT_EQ(keys(low), (std::vector<int32_t>{1}));
    EXPECT_EQ(low->current->key, 1);
    LayerList_destroy(low);
}

// ---------------------------------------------------------------- windows

// A windowed list frees, as they are merged in, the items that lie wholly
// above or below its window, in every layer, and keeps the rest in order:
// items reaching into it, items fixed along an axis and items with a
// transform of their own (their boxes need not say where they show); the
// shown box (box plus origin) is what counts.
TEST_F(LayerListTest, AWindowedListFreesTheItemsMergedOutsideItsWindow)
{
    ASSERT_EQ(LayerList_setWindow(list, -100, 0), Res_ok);
    struct Case {
        int32_t id;
        Rect box;
        int32_t originY;
        int stacking; // 0 none, else the stacking index
        bool fixed, transformed, kept;
    };
    const Case cases[] = {
        {1, {0, -50, 10, -40}, 0, 0, false, false, true},      // inside
        {2, {0, -300, 10, -200}, 0, 0, false, false, false},   // below
        {3, {0, 50, 10, 60}, 0, 0, false, false, false},       // above
        {4, {0, -120, 10, -90}, 0, 0, false, false, true},     // across the low edge
        {5, {0, -10, 10, 20}, 0, 0, false, false, true},       // across the high edge
        {6, {0, -101, 10, -100}, 0, 0, false, false, true},    // touching the low edge
        {7, {0, -300, 10, -200}, 0, 0, true, false, true},     // below, fixed
        {8, {0, -300, 10, -200}, 0, 0, false, true, true},     // below, transformed
        {9, {0, -300, 10, -200}, 250, 0, false, false, true},  // shown inside
        {10, {0, -50, 10, -40}, -500, 0, false, false, false}, // shown below
        {11, {0, -50, 10, -40}, 0, 3, false, false, true},     // another layer, inside
        {12, {0, -900, 10, -800}, 0, 3, false, false, false},  // another layer, below
    };
    LayerList *other = LayerList_create();
    ASSERT_NE(other, nullptr);
    std::vector<int32_t> kept;
    int dropped = 0;
    for (const Case &c : cases) {
        ObjHeader *it = item(c.id, c.box);
        it->origin[1] = c.originY;
        if (c.fixed)
            Obj_setFixedAxes(it, 2);
        if (c.transformed) {
            it->matrix = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
            ASSERT_NE(it->matrix, nullptr);
            *it->matrix = *Matrix_identity();
        }
        int32_t key = c.stacking ? LayerList_mapKey(c.stacking) : LayerList_normalKey;
        LayerList_selectKey(other, key);
        LayerList_append(other, it);
        EXPECT_EQ(LayerList_keepsItem(list, it), c.kept) << c.id;
        if (c.kept && !c.stacking)
            kept.push_back(c.id);
        dropped += c.kept ? 0 : 1;
    }
    for (const Case &c : cases)
        if (c.kept && c.stacking)
            kept.push_back(c.id);
    ASSERT_EQ(LayerList_merge(list, other), Res_ok);
    LayerList_destroy(other);
    expectSound(list);
    EXPECT_EQ(destroyed, dropped);
    EXPECT_EQ(list->window->dropped, uint32_t(dropped));
    EXPECT_EQ(drain(list), kept);
}

// Nothing is freed without a window, into a list in payload mode (its
// groups may move and clip what they hold), or from a list with pieces
// registered (the pieces came out of its items).
TEST_F(LayerListTest, AWindowFreesNothingItCannotJudge)
{
    const Rect below{0, -300, 10, -200};
    for (int which = 0; which < 3; which++) {
        LayerList *target = LayerList_create();
        LayerList *other = LayerList_create();
        ASSERT_NE(target, nullptr);
        ASSERT_NE(other, nullptr);
        if (which != 0) {
            ASSERT_EQ(LayerList_setWindow(target, -100, 0), Res_ok);
        }
        if (which == 1)
            LayerList_enterPayloadMode(target);
        Edr_PageRec piece{};
        if (which == 2) {
            ASSERT_EQ(LayerList_addPiece(other, &piece), Res_ok);
        }
        LayerList_append(other, item(1, below));
        LayerList_append(other, item(2, below));
        EXPECT_EQ(LayerList_keepsItem(target, other->first->first), which != 2) << which;
        destroyed = 0;
        ASSERT_EQ(LayerList_merge(target, other), Res_ok) << which;
        EXPECT_EQ(destroyed, 0) << which;
        EXPECT_EQ(LayerList_clearWindow(target), 0u) << which;
        EXPECT_EQ(drain(target), (std::vector<int32_t>{1, 2})) << which;
        LayerList_destroy(other);
        LayerList_destroy(target);
    }
}

// Merging a list under a windowed one in payload mode swaps the two
// lists' layers: the window stays with the list it was set on.
TEST_F(LayerListTest, AWindowStaysWithItsListThroughAMergeUnder)
{
    ASSERT_EQ(LayerList_setWindow(list, -100, 0), Res_ok);
    list->window->dropped = 3;
    LayerList *under = LayerList_create();
    ASSERT_NE(under, nullptr);
    LayerList_enterPayloadMode(under);
    LayerList_append(under, item(1));
    LayerList_append(list, item(2));
    ASSERT_EQ(LayerList_mergeUnder(list, under), Res_ok);
    ASSERT_NE(list->window, nullptr);
    EXPECT_EQ(list->window->low, -100);
    EXPECT_EQ(list->window->high, 0);
    EXPECT_EQ(list->window->dropped, 3u);
    EXPECT_EQ(under->window, nullptr);
    EXPECT_EQ(drain(list), (std::vector<int32_t>{1, 2}));
    LayerList_destroy(under);
}

TEST_F(LayerListTest, SortedMergeJoinsEqualKeys)
{
    LayerList_append(list, item(10));
    LayerList_selectKey(list, 5);
    LayerList_append(list, item(50));
    LayerList *other = LayerList_create();
    for (auto [k, id] : {std::pair{INT32_MIN, 0}, {3, 30}, {5, 51}, {9, 90}, {1, 11}}) {
        LayerList_selectKey(other, k);
        LayerList_append(other, item(id));
    }
    LayerList_selectKey(other, 12); // an empty layer, dropped
    ASSERT_EQ(LayerList_mergeSorted(list, other), 0);
    expectSound(list);
    // other's lowest items went to the front of its next layer (key 1).
    EXPECT_EQ(keys(list), (std::vector<int32_t>{1, 3, 5, 9}));
    EXPECT_EQ(layerIds(list->first), (std::vector<int32_t>{10, 0, 11}));
    EXPECT_EQ(list->current->key, 5);
    EXPECT_EQ(keys(other), (std::vector<int32_t>{1}));
    EXPECT_FALSE(LayerList_hasItems(other));
    expectSound(other);
    // other stays usable.
    LayerList_append(other, item(99));
    ASSERT_EQ(LayerList_merge(list, other), 0);
    LayerList_destroy(other);
    ASSERT_EQ(LayerList_merge(list, list), 0); // into itself: nothing moves
    expectSound(list);
    EXPECT_EQ(drain(list), (std::vector<int32_t>{10, 0, 11, 99, 30, 50, 51, 90}));
}

TEST_F(LayerListTest, MergedLowestLayerWithoutSuccessorKeepsItsItems)
{
    LayerList_append(list, item(1));
    // other ends up with the lowest layer alone: taking its items collapses
    // it into its first layer, the lowest.
    LayerList *other = LayerList_create();
    LayerList_selectFirst(other);
    LayerList_append(other, item(10));
    LayerList_selectKey(other, 1);
    LayerList_append(other, item(11));
    ObjHeader *taken = nullptr;
    ASSERT_EQ(LayerList_takeItems(other, &taken), 0);
    EXPECT_EQ(chainIds(taken), (std::vector<int32_t>{10, 11}));
    while (taken) {
        ObjHeader *next = Obj_next(taken);
        Obj_destroy(taken);
        taken = next;
    }
    EXPECT_EQ(keys(other), (std::vector<int32_t>{INT32_MIN}));
    LayerList_append(other, item(2));
    ASSERT_EQ(LayerList_merge(list, other), 0);
    expectSound(list);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{INT32_MIN, 1}));
    EXPECT_FALSE(LayerList_hasItems(other));
    LayerList_destroy(other);
    EXPECT_EQ(drain(list), (std::vector<int32_t>{2, 1}));
}

// A page of many stacked boxes: thousands of distinct keys in no order,
// each box merged in as a list of its own or selected on the list itself,
// with repeats; the layers stay in key order and the items in painting
// order, also after the list is collapsed in between.
TEST_F(LayerListTest, ManyKeysMergedInAnyOrderPaintInKeyOrder)
{
    std::mt19937 rng(7);
    struct Model {
        int32_t key;
        int64_t seq;
        int32_t id;
    };
    std::vector<Model> model;
    int64_t seq = 0;
    int32_t nextId = 0;
    auto randomKey = [&]() -> int32_t {
        switch (rng() % 8) {
        case 0: return LayerList_mapKey(INT32_MAX);
        case 1: return LayerList_normalKey;
        case 2: return -int32_t(rng() % 3000) - 1;
        default: return int32_t(rng() % 3000) + 2;
        }
    };
    for (int round = 0; round < 6000; round++) {
        int32_t key = randomKey();
        int32_t id = nextId++;
        if (round % 3 == 0) {
            LayerList_selectKey(list, key);
            LayerList_append(list, item(id));
        } else {
            LayerList *own = LayerList_create();
            ASSERT_NE(own, nullptr);
            LayerList_append(own, item(id));
            LayerList_collapseAll(own, key, 0);
            ASSERT_EQ(LayerList_merge(list, own), 0);
            LayerList_destroy(own);
        }
        model.push_back({key, ++seq, id});
        if (round == 4000) {
            // Keys 1 and 2 become one layer of key 2, the items of key 1
            // first; the other keys stay apart.
            LayerList_collapseAll(list, 2, 1);
            for (Model &m : model)
                if (m.key == 1) {
                    m.key = 2;
                    m.seq -= 1000000;
                }
        }
    }
    expectSound(list);
    std::vector<int32_t> k = keys(list);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(std::adjacent_find(k.begin(), k.end()), k.end()) << "a key twice";
    std::stable_sort(model.begin(), model.end(), [](const Model &a, const Model &b) {
        return a.key != b.key ? a.key < b.key : a.seq < b.seq;
    });
    std::vector<int32_t> want;
    for (const Model &m : model)
        want.push_back(m.id);
    EXPECT_EQ(drain(list), want);
}

// ------------------------------------------------------------ payload mode

TEST_F(LayerListTest, NestedGroupsPushPopAndWrap)
{
    LayerList_append(list, item('A'));
    int arg1 = 1, arg2 = 2;
    ASSERT_EQ(LayerList_pushLayer(list, &arg1), 0);
    EXPECT_TRUE(LayerList_isPayloadMode(list));
    Layer *g1 = list->current;
    EXPECT_EQ(g1->parent, list->first);
    ASSERT_NE(g1->payload, nullptr);
    LayerList_append(list, item('B'));
    ASSERT_EQ(LayerList_pushLayer(list, &arg2), 0);
    Layer *g2 = list->current;
    EXPECT_EQ(g2->parent, g1);
    LayerList_append(list, item('C'));
    ASSERT_EQ(LayerList_popLayer(list), 0); // continues g1 after g2
    Layer *c1 = list->current;
    EXPECT_EQ(c1->parent, list->first);
    LayerList_append(list, item('D'));
    ASSERT_EQ(LayerList_pushLayer(list, &arg2), 0); // an empty group
    ASSERT_EQ(LayerList_popLayer(list), 0);
    ASSERT_EQ(LayerList_popLayer(list), 0); // back to the top level
    Layer *top = list->current;
    EXPECT_EQ(top->parent, nullptr);
    LayerList_append(list, item('E'));
    Layer *before = list->current;
    ASSERT_EQ(LayerList_popLayer(list), 0); // no parent: nothing happens
    EXPECT_EQ(list->current, before);
    expectSound(list);
    // The layers in order: A | B | C | D | (empty) | (empty) | E.
    std::vector<std::vector<int32_t>> shape;
    for (Layer *l = list->first; l; l = l->next)
        shape.push_back(layerIds(l));
    EXPECT_EQ(shape,
              (std::vector<std::vector<int32_t>>{{'A'}, {'B'}, {'C'}, {'D'}, {}, {}, {'E'}}));

    // Moving the list moves the groups' origins with the items.
    LayerList_translate(list, 3, 4);
    EXPECT_EQ(LayerPayload_origin(g2->payload)->x, 3);
    EXPECT_EQ(LayerPayload_origin(g2->payload)->y, 4);

    ObjHeader *record = make(&kContainer, 'R', Rect{-5, -5, 5, 5});
    LayerPayload *p1 = g1->payload;
    ASSERT_EQ(LayerList_wrapLayers(list, record), 0);
    expectSound(list);
    EXPECT_EQ(list->first, list->last);
    EXPECT_FALSE(LayerList_hasItems(list));
    EXPECT_EQ(chainIds(Obj_children(record)), (std::vector<int32_t>{'A'}));
    // One container per non-empty group layer, chained after the record.
    EXPECT_EQ(chainIds(record).size(), 5u);
    std::vector<std::vector<int32_t>> children;
    for (ObjHeader *c = Obj_next(record); c; c = Obj_next(c)) {
        children.push_back(chainIds(Obj_children(c)));
        LayerPayload *payload =
            static_cast<LayerPayload *>(static_cast<ContainerPart *>(Obj_part(c))->base.payload);
        ASSERT_NE(payload, nullptr);
        Rect want, got = Obj_box(c);
        LayerPayload_bounds(payload, &want);
        EXPECT_TRUE(Rect_equal(&got, &want));
    }
    EXPECT_EQ(children, (std::vector<std::vector<int32_t>>{{'B'}, {'C'}, {'D'}, {'E'}}));
    EXPECT_EQ(static_cast<ContainerPart *>(Obj_part(Obj_next(record)))->base.payload, p1);
    while (record) {
        ObjHeader *next = Obj_next(record);
        Obj_destroy(record);
        record = next;
    }
    EXPECT_EQ(destroyed, 5 + 5);
}

TEST_F(LayerListTest, KeyModeWrapHandsItemsOver)
{
    // A key-mode list wraps like takeItems into the record's children.
    const int32_t five = 5;
    add(list, 2, &five);
    add(list, 1, nullptr);
    ObjHeader *record = make(&kContainer, 'R', Rect{1, 2, 3, 4});
    LayerList_append(list, item(3)); // key 1 is current
    ASSERT_EQ(LayerList_wrapLayers(list, record), 0);
    EXPECT_EQ(chainIds(Obj_children(record)), (std::vector<int32_t>{1, 3, 2}));
    EXPECT_EQ(Obj_next(record), nullptr);
    // Not a container: refused, nothing moves.
    LayerList_append(list, item(4));
    ObjHeader *plain = item(9);
    EXPECT_EQ(LayerList_wrapLayers(list, plain), Res_nullInput);
    EXPECT_TRUE(LayerList_hasItems(list));
    Obj_destroy(plain);
    Obj_destroy(record);
}

TEST_F(LayerListTest, PayloadMergeAppendsGroups)
{
    LayerList_append(list, item(1));
    LayerList *other = LayerList_create();
    LayerList_append(other, item(2)); // no payload: joins list's last layer
    ASSERT_EQ(LayerList_pushLayer(other, nullptr), 0);
    LayerList_append(other, item(3));
    ASSERT_EQ(LayerList_pushLayer(other, nullptr), 0); // empty: dropped
    ASSERT_EQ(LayerList_merge(list, other), 0);
    EXPECT_TRUE(LayerList_isPayloadMode(list));
    expectSound(list);
    expectSound(other);
    EXPECT_FALSE(LayerList_hasItems(other));
    std::vector<std::vector<int32_t>> shape;
    for (Layer *l = list->first; l; l = l->next)
        shape.push_back(layerIds(l));
    EXPECT_EQ(shape, (std::vector<std::vector<int32_t>>{{1, 2}, {3}}));
    EXPECT_NE(list->last->payload, nullptr);
    EXPECT_EQ(list->last->parent, nullptr);
    // A group whose first layer must become a new last layer of list.
    LayerList_append(other, item(4));
    ASSERT_EQ(LayerList_merge(list, other), 0); // list's last has a payload
    EXPECT_EQ(layerIds(list->last), (std::vector<int32_t>{4}));
    EXPECT_EQ(list->last->payload, nullptr);
    LayerList_destroy(other);
    // Wrapped: a layer without payload takes the record's box.
    ObjHeader *record = make(&kContainer, 'R', Rect{1, 2, 3, 4});
    ASSERT_EQ(LayerList_wrapLayers(list, record), 0);
    EXPECT_EQ(chainIds(Obj_children(record)), (std::vector<int32_t>{1, 2}));
    ObjHeader *group = Obj_next(record);
    ASSERT_NE(group, nullptr);
    ObjHeader *plainGroup = Obj_next(group);
    ASSERT_NE(plainGroup, nullptr);
    EXPECT_EQ(chainIds(Obj_children(plainGroup)), (std::vector<int32_t>{4}));
    EXPECT_EQ(static_cast<ContainerPart *>(Obj_part(plainGroup))->base.payload, nullptr);
    Rect box = Obj_box(plainGroup);
    const Rect recordBox = {1, 2, 3, 4};
    EXPECT_TRUE(Rect_equal(&box, &recordBox));
    while (record) {
        ObjHeader *next = Obj_next(record);
        Obj_destroy(record);
        record = next;
    }
}

// ------------------------------------------------- moving and collecting

TEST_F(LayerListTest, FixedAxesAndTranslation)
{
    LayerList_append(list, item(1, Rect{0, 0, 10, 10}));
    LayerList_selectKey(list, 3);
    ObjHeader *box = make(&kContainer, 2, Rect{100, 100, 200, 200});
    ObjHeader *child = item(3, Rect{110, 110, 120, 120});
    ObjHeader *ownFixed = item(4, Rect{130, 130, 140, 140});
    Obj_setFixedAxes(ownFixed, 1);
    Obj_setNext(child, ownFixed);
    Obj_setChildren(box, child);
    LayerList_append(list, box);

    LayerList_setFixed(list, 2); // fixed along y
    EXPECT_EQ(Obj_fixedAxes(box), 2u);
    EXPECT_EQ(box->flags & Obj_fixedMask, Obj_fixedY);
    EXPECT_EQ(box->flags & ~Obj_fixedMask, Obj_initialFlags); // other bits kept
    EXPECT_EQ(Obj_fixedAxes(child), 2u);
    EXPECT_EQ(Obj_fixedAxes(ownFixed), 1u); // a fixed child keeps its axes
    EXPECT_TRUE(list->first->marked && list->last->marked);

    LayerList_translate(list, 5, 7);
    Rect r = Obj_box(LayerList_firstItem(list));
    EXPECT_EQ(r.x0, 5);
    EXPECT_EQ(r.y0, 0);
    r = Obj_box(box);
    EXPECT_EQ(r.x0, 105);
    EXPECT_EQ(r.y1, 200);
    r = Obj_box(child);
    EXPECT_EQ(r.x0, 115);
    EXPECT_EQ(r.y0, 110);
    r = Obj_box(ownFixed); // fixed in x itself, and its container in y
    EXPECT_EQ(r.x0, 130);
    EXPECT_EQ(r.y0, 130);

    // Fixed items are left out of the collected rectangle.
    RectCollector collector;
    LayerList_collectRects(list, &collector);
    EXPECT_TRUE(Rect_equal(&collector.bounds, &Rect_emptyBound));

    LayerList_setFixed(list, 0); // unfixes the marked layers, children included
    EXPECT_EQ(Obj_fixedAxes(box), 0u);
    EXPECT_EQ(Obj_fixedAxes(ownFixed), 0u);
    EXPECT_FALSE(list->first->marked);
    LayerList_translate(list, -5, 3);
    r = Obj_box(box);
    EXPECT_EQ(r.x0, 100);
    EXPECT_EQ(r.y0, 103);
    r = Obj_box(ownFixed);
    EXPECT_EQ(r.x0, 125);
    EXPECT_EQ(r.y0, 133);

    // Collection takes ordered boxes of items fixed on no axis: a
    // zero-size box counts, an inverted one does not.
    LayerList_append(list, item(5, Rect{-50, -60, -50, -60}));
    LayerList_append(list, item(6, Rect{500, 500, 400, 400}));
    LayerList_collectRects(list, &collector);
    const Rect want = {-50, -60, 200, 203};
    EXPECT_TRUE(Rect_equal(&collector.bounds, &want))
        << collector.bounds.x0 << " " << collector.bounds.y0 << " " << collector.bounds.x1 << " "
        << collector.bounds.y1;
    EXPECT_EQ(Rect_isOrdered(&want), 1);
    const Rect flat = {3, 3, 3, 3}, inverted = {4, 0, 3, 9};
    EXPECT_EQ(Rect_isOrdered(&flat), 1);
    EXPECT_EQ(Rect_isOrdered(&inverted), 0);
}

TEST_F(LayerListTest, AClipGroupsPathMovesWithTheItemsItClips)
{
    // A cropped picture: a clip group whose path lies at its own offset
    // and a picture child. Moving the list, or the items after a marker,
    // moves the clip with the picture, so the clip keeps showing it.
    Path *path = nullptr;
    ASSERT_EQ(Path_create(&path, 0x10000), 0);
    const Rect square = {0, 0, 10, 10};
    ASSERT_EQ(Path_addRect(path, &square), 0);
    ClipPath *clip = nullptr;
    ASSERT_EQ(ClipPath_create(path, &clip), 0);
    ObjHeader *group = nullptr;
    ASSERT_EQ(ClipGroup_create(clip, 0, 20, 30, &group), 0);
    ClipPath_release(clip);
    Obj_setChildren(group, item(1, Rect{20, 30, 60, 70}));
    const Rect shown = {20, 30, 30, 40};
    Obj_setBox(group, &shown);
    ObjHeader *marker = item(2, Rect{0, 0, 1, 1});
    LayerList_append(list, marker);
    LayerList_append(list, group);
    const ClipGroupPart *part = static_cast<const ClipGroupPart *>(Obj_part(group));

    LayerList_translate(list, 5, -7);
    EXPECT_EQ(part->dx, 25);
    EXPECT_EQ(part->dy, 23);
    EXPECT_EQ(Obj_box(Obj_children(group)).x0, 25);
    EXPECT_EQ(Obj_box(group).y0, 23);

    LayerList_translateAfter(marker, 100, 0);
    EXPECT_EQ(Obj_box(marker).x0, 5); // the marker itself stays
    EXPECT_EQ(part->dx, 125);
    EXPECT_EQ(Obj_box(Obj_children(group)).x0, 125);
    EXPECT_EQ(Obj_box(group).x0, 125);
}

TEST_F(LayerListTest, TransformAboutAnOrigin)
{
    LayerList_append(list, item(1, Rect{10, 0, 20, 5}));
    ObjHeader *fixed = item(2, Rect{10, 0, 20, 5});
    Obj_setFixedAxes(fixed, 2);
    LayerList_append(list, fixed);
    ASSERT_EQ(LayerList_pushLayer(list, nullptr), 0);
    *LayerPayload_origin(list->current->payload) = Point{20, 10};
    // A quarter turn (x -> y, y -> -x) about (10, 10).
    const Matrix turn = {0, 0x10000, -0x10000, 0, 0, 0};
    const Point origin = {10, 10};
    ASSERT_EQ(LayerList_transform(list, &turn, &origin, 0), 0);
    Rect r = Obj_box(LayerList_firstItem(list));
    // Corners (10,0) (20,5) map to (20,10) (15,20).
    EXPECT_EQ(r.x0, 15);
    EXPECT_EQ(r.y0, 10);
    EXPECT_EQ(r.x1, 20);
    EXPECT_EQ(r.y1, 20);
    r = Obj_box(fixed);
    EXPECT_EQ(r.x0, 10); // fixed items stay
    EXPECT_EQ(LayerPayload_origin(list->current->payload)->x, 20);
    ASSERT_EQ(LayerList_transform(list, &turn, &origin, 1), 0);
    EXPECT_EQ(LayerPayload_origin(list->current->payload)->x, 10);
    EXPECT_EQ(LayerPayload_origin(list->current->payload)->y, 20);
}

// A text item of the drawing class: its run is drawn from the left end of
// its baseline, under its own matrix.
ObjHeader *runItem(const char16_t *chars, int32_t x0, int32_t y0)
{
    ObjHeader *it = Obj_create(&TextItem_class, 0);
    EXPECT_NE(it, nullptr);
    TextItemPart *p = static_cast<TextItemPart *>(Obj_part(it));
    p->base.chars = chars;
    p->base.count = uint32_t(std::char_traits<char16_t>::length(chars));
    p->base.size = 144 * 1000;
    Rect ink{};
    EXPECT_EQ(TextRun_measureFit(nullptr, p->base.size, 0, nullptr, chars, p->base.count, 0, 0,
                                 INT32_MAX, nullptr, &ink),
              0);
    p->baseline = -ink.y0;
    const Rect box = {x0, y0, x0 + ink.x1, y0 + ink.y1 - ink.y0};
    Obj_setBox(it, &box);
    return it;
}

// What the item's glyphs cover as the item class measures them.
Rect inkOf(ObjHeader *it)
{
    Rect r = Rect_emptyBound;
    EXPECT_EQ(Obj_itemOps(it)->bounds(nullptr, it, &r), 0);
    return r;
}

Rect mappedBox(const Rect &r, const Matrix &m, const Point &origin)
{
    Point c[4];
    Rect_toQuad(c, &r);
    for (Point &p : c) {
        Matrix_transformPoint(&p, p.x - origin.x, p.y - origin.y, &m);
        p = Point{p.x + origin.x, p.y + origin.y};
    }
    Rect out{};
    Rect_boundPoints(&out, c, 4, 1);
    return out;
}

void expectNear(const Rect &got, const Rect &want, int32_t slack, const char *what)
{
    EXPECT_NEAR(got.x0, want.x0, slack) << what;
    EXPECT_NEAR(got.y0, want.y0, slack) << what;
    EXPECT_NEAR(got.x1, want.x1, slack) << what;
    EXPECT_NEAR(got.y1, want.y1, slack) << what;
}

TEST_F(LayerListTest, TransformTurnsTextRunsWithTheirBoxes)
{
    // Matrices that keep boxes upright, so the turned run's ink is exactly
    // the mapped ink: each applied once, then once more to the result.
    struct Case {
        const char *name;
        Matrix m;
    } cases[] = {
        {"quarter turn", {0, 0x10000, -0x10000, 0, 0, 0}},
        {"quarter turn back, moved", {0, -0x10000, 0x10000, 0, 300, -200}},
        {"mirror in x", {-0x10000, 0, 0, 0x10000, 0, 0}},
        {"twice as wide, half as tall", {0x20000, 0, 0, 0x8000, 0, 0}},
    };
    const Point origin = {5000, 7000};
    for (const Case &c : cases) {
        ObjHeader *it = runItem(u"Turned", 1000, 2000);
        ObjHeader *holder = make(&kContainer, 1, Obj_box(it));
        ObjHeader *child = runItem(u"Inner", 1500, 2500);
        Obj_setChildren(holder, child);
        LayerList_append(list, it);
        LayerList_append(list, holder);
        for (int round = 0; round < 2; round++) {
            const Rect ink = inkOf(it), inner = inkOf(child);
            ASSERT_EQ(LayerList_transform(list, &c.m, &origin, 0), 0) << c.name;
            ASSERT_NE(it->matrix, nullptr) << c.name;
            expectNear(inkOf(it), mappedBox(ink, c.m, origin), 2, c.name);
            expectNear(inkOf(child), mappedBox(inner, c.m, origin), 2, c.name);
            // The box still holds the ink.
            const Rect box = Obj_box(it), now = inkOf(it);
            EXPECT_LE(box.x0, now.x0 + 1) << c.name;
            EXPECT_GE(box.x1, now.x1 - 1) << c.name;
            EXPECT_LE(box.y0, now.y0 + 1) << c.name;
            EXPECT_GE(box.y1, now.y1 - 1) << c.name;
        }
        LayerList_freeItems(list);
        LayerList_clear(list);
    }

    // A turn that is not a quarter: the pen, the run's direction and its
    // height follow the matrix.
    ObjHeader *it = runItem(u"Turned", 1000, 2000);
    LayerList_append(list, it);
    const int32_t baseline = static_cast<TextItemPart *>(Obj_part(it))->baseline;
    const Rect before = Obj_box(it);
    Matrix turn = *Matrix_identity();
    Matrix_rotation(&turn, 30 << 16);
    ASSERT_EQ(LayerList_transform(list, &turn, &origin, 0), 0);
    ASSERT_NE(it->matrix, nullptr);
    EXPECT_NEAR(it->matrix->a, 56756, 2); // cos 30
    EXPECT_NEAR(it->matrix->b, 32768, 2); // sin 30
    Point pen{};
    Matrix_transformPoint(&pen, before.x0 - origin.x, before.y0 + baseline - origin.y, &turn);
    const Rect after = Obj_box(it);
    EXPECT_NEAR(after.x0 + it->matrix->tx, pen.x + origin.x, 1);
    EXPECT_NEAR(after.y0 + baseline + it->matrix->ty, pen.y + origin.y, 1);

    // A move alone gives no matrix.
    ObjHeader *moved = runItem(u"Moved", 0, 0);
    LayerList_append(list, moved);
    const Matrix shift = {0x10000, 0, 0, 0x10000, 40, 50};
    ASSERT_EQ(LayerList_transform(list, &shift, &origin, 0), 0);
    EXPECT_EQ(moved->matrix, nullptr);
    EXPECT_EQ(Obj_box(moved).x0, 40);

    // A turned run crossing a clip edge is not cut by its advance along x.
    const Rect clip = {after.x0 + (after.x1 - after.x0) / 2, after.y0 - 1000, after.x1 + 1000,
                       after.y1 + 1000};
    ASSERT_EQ(LayerList_clipToRect(list, &clip, 0), 0);
    EXPECT_EQ(static_cast<TextItemPart *>(Obj_part(it))->base.count, 6u);
}

TEST_F(LayerListTest, TransformWithoutMemoryForATurnStops)
{
    ObjHeader *it = runItem(u"Turned", 1000, 2000);
    LayerList_append(list, it);
    const Rect before = Obj_box(it);
    const Matrix turn = {0, 0x10000, -0x10000, 0, 0, 0};
    const Point origin = {0, 0};
    Mem_failAfter(1);
    EXPECT_EQ(LayerList_transform(list, &turn, &origin, 0), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(it->matrix, nullptr);
    const Rect now = Obj_box(it);
    EXPECT_TRUE(Rect_equal(&before, &now));
}

// ---------------------------------------------------------------- clipping

TEST_F(LayerListTest, EmptyRectangleFreesEverything)
{
    LayerList_append(list, item(1));
    LayerList_selectKey(list, 4);
    ObjHeader *box = make(&kContainer, 2);
    Obj_setChildren(box, item(3));
    LayerList_append(list, box);
    for (Rect empty : {Rect{0, 0, 0, 100}, Rect{0, 10, 100, 5}}) {
        ASSERT_EQ(LayerList_clipToRect(list, &empty, 0), 0);
        EXPECT_FALSE(LayerList_hasItems(list));
        expectSound(list);
        LayerList_append(list, item(9));
    }
    EXPECT_EQ(destroyed, 3 + 1);
}

// The characters of a text item that lie wholly inside [x0, x1), by the
// measurer's prefix widths.
std::u16string expectedCut(ObjTextPart *t, int32_t itemX0, int32_t x0, int32_t x1)
{
    std::u16string kept;
    for (uint32_t i = 0; i < t->count; i++) {
        Rect before{}, after{};
        EXPECT_EQ(TextRun_measureFit(t->fonts, t->size, t->styleFlags, t->style,
                                     t->chars + t->start, i, t->charSpacing, t->wordSpacing,
                                     INT32_MAX, nullptr, &before),
                  0);
        EXPECT_EQ(TextRun_measureFit(t->fonts, t->size, t->styleFlags, t->style,
                                     t->chars + t->start, i + 1, t->charSpacing, t->wordSpacing,
                                     INT32_MAX, nullptr, &after),
                  0);
        if (itemX0 + before.x1 >= x0 && itemX0 + after.x1 <= x1)
            kept += t->chars[t->start + i];
    }
    return kept;
}

ObjHeader *textItem(int32_t id, const char16_t *text, int32_t x0)
{
    ObjHeader *it = make(&kText, id);
    TextPart *part = static_cast<TextPart *>(Obj_part(it));
    size_t n = std::char_traits<char16_t>::length(text);
    memcpy(part->text, text, n * sizeof(char16_t));
    part->base.chars = part->text;
    part->base.count = uint32_t(n);
    part->base.size = 144 * 1000; // 12 points
    Rect all{};
    EXPECT_EQ(TextRun_measureFit(nullptr, part->base.size, 0, nullptr, part->text, uint32_t(n), 0,
                                 0, INT32_MAX, nullptr, &all),
              0);
    Rect box = {x0, 0, x0 + all.x1, 100};
    Obj_setBox(it, &box);
    return it;
}

std::u16string textOf(ObjHeader *it)
{
    ObjTextPart *t = &static_cast<TextPart *>(Obj_part(it))->base;
    return std::u16string(t->chars + t->start, t->count);
}

// Justifying a line: the free room goes to the spaces inside its text in
// equal shares (the text items take them as word spacing) and every item
// moves by the shares of the spaces left of it; the spaces that start and
// end the line stay as they are.
TEST_F(LayerListTest, JustifyingSpreadsTheRoomOverTheSpacesInsideTheLine)
{
    auto setBox = [](ObjHeader *it, int32_t x0, int32_t x1) {
        Rect r = Obj_box(it);
        r.x0 = x0;
        r.x1 = x1;
        Obj_setBox(it, &r);
    };
    auto spacing = [](ObjHeader *it) {
        return static_cast<TextPart *>(Obj_part(it))->base.wordSpacing;
    };
    ObjHeader *first = textItem(1, u" Two words", 0);
    ObjHeader *picture = item(2);
    ObjHeader *last = textItem(3, u"and more ", 0);
    setBox(first, 0, 100);
    setBox(picture, 100, 120);
    setBox(last, 120, 200);
    for (ObjHeader *it : {first, picture, last})
        LayerList_append(list, it);
    // Two spaces widen (one in each text), 61 units give shares of 30.
    LayerList_justify(list, 61);
    EXPECT_EQ(spacing(first), 30);
    EXPECT_EQ(spacing(last), 30);
    // The first text moves back by its leading space's share, so that its
    // first word stays at the line's start.
    EXPECT_EQ(Obj_box(first).x0, -30);
    EXPECT_EQ(Obj_box(first).x1, 130);
    EXPECT_EQ(Obj_box(picture).x0, 130);
    EXPECT_EQ(Obj_box(picture).x1, 150);
    EXPECT_EQ(Obj_box(last).x0, 150);
    EXPECT_EQ(Obj_box(last).x1, 290);
    LayerList_freeItems(list);
    LayerList_clear(list);

    // Nothing moves: no room, less room than spaces, no inner space, or
    // only spaces at the line's ends.
    struct Case {
        const char *name;
        const char16_t *text;
        int32_t room;
    } cases[] = {
        {"no room", u"a b", 0},
        {"less room than spaces", u"a b c", 1},
        {"one word", u"word", 500},
        {"outer spaces only", u" word ", 500},
    };
    for (const Case &c : cases) {
        ObjHeader *t = textItem(1, c.text, 10);
        LayerList_append(list, t);
        const Rect before = Obj_box(t);
        LayerList_justify(list, c.room);
        EXPECT_EQ(spacing(t), 0) << c.name;
        const Rect after = Obj_box(t);
        EXPECT_EQ(0, memcmp(&before, &after, sizeof before)) << c.name;
        LayerList_freeItems(list);
        LayerList_clear(list);
    }
    LayerList_justify(nullptr, 100);
}

// Each item moves by the shares of the spaces of the items that start left
// of it, whatever the order they were added in and whichever layer holds
// them; items that start at one place move alike. A line of many runs
// drawn over each other (a letter spacing that takes them back) is
// justified the same way, item by item.
TEST_F(LayerListTest, JustifyingMovesEachItemByTheSpacesOfTheItemsStartingLeftOfIt)
{
    ObjHeader *c = textItem(1, u"c d", 200);
    ObjHeader *a = textItem(2, u"a b", 0);
    ObjHeader *picture = item(3, Rect{100, 0, 120, 10});
    ObjHeader *d = textItem(4, u"e f", 100);
    ObjHeader *e = textItem(5, u"g h", 50);
    for (ObjHeader *it : {c, a, picture, d})
        LayerList_append(list, it);
    LayerList_selectKey(list, 5);
    LayerList_append(list, e);
    const Rect before[] = {Obj_box(c), Obj_box(a), Obj_box(picture), Obj_box(d), Obj_box(e)};
    // Four inner spaces, 400 units: shares of 100.
    LayerList_justify(list, 400);
    const struct {
        ObjHeader *item;
        Rect was;
        int32_t dx, wider;
    } want[] = {
        {c, before[0], 300, 100}, {a, before[1], 0, 100},   {picture, before[2], 200, 0},
        {d, before[3], 200, 100}, {e, before[4], 100, 100},
    };
    for (const auto &w : want) {
        SCOPED_TRACE(Obj_box(w.item).x0);
        EXPECT_EQ(Obj_box(w.item).x0, w.was.x0 + w.dx);
        EXPECT_EQ(Obj_box(w.item).x1, w.was.x1 + w.dx + w.wider);
    }
    LayerList_freeItems(list);
    LayerList_clear(list);

    // Runs without spaces stacked from right to left, and one text with a
    // space halfway: those that start right of it move by its one share.
    constexpr int32_t runs = 20000;
    std::vector<ObjHeader *> stacked;
    for (int32_t i = 0; i < runs; i++) {
        stacked.push_back(textItem(10 + i, u"xy", runs - i));
        LayerList_append(list, stacked.back());
    }
    ObjHeader *spaced = textItem(9, u"a b", runs / 2);
    LayerList_append(list, spaced);
    LayerList_justify(list, 10);
    for (int32_t i = 0; i < runs; i++) {
        int32_t x0 = runs - i;
        ASSERT_EQ(Obj_box(stacked[size_t(i)]).x0, x0 > runs / 2 ? x0 + 10 : x0) << i;
    }
    EXPECT_EQ(Obj_box(spaced).x0, runs / 2);
    EXPECT_EQ(static_cast<TextPart *>(Obj_part(spaced))->base.wordSpacing, 10);
    LayerList_freeItems(list);
}

TEST_F(LayerListTest, ClipCutsTextAtTheCrossingCharacter)
{
    ObjHeader *across = textItem(1, u"abcdefghij", 0);
    ObjHeader *left = textItem(2, u"klmnop", -20000);
    ObjHeader *inside = textItem(3, u"qr", 3000);
    ObjHeader *outside = item(4, Rect{9000, 9000, 9100, 9100});
    ObjHeader *touching = item(5, Rect{7200, 0, 8000, 100}); // meets only the edge
    for (ObjHeader *it : {across, left, inside, outside, touching})
        LayerList_append(list, it);
    ObjTextPart before = static_cast<TextPart *>(Obj_part(across))->base;
    Rect acrossBox = Obj_box(across);
    const Rect clip = {2500, -50, 7200, 150};
    std::u16string want = expectedCut(&before, acrossBox.x0, clip.x0, clip.x1);
    ASSERT_FALSE(want.empty());

    ASSERT_EQ(LayerList_clipToRect(list, &clip, 0), 0);
    expectSound(list);
    EXPECT_EQ(layerIds(list->first), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(textOf(across), want);
    // The box shrinks to the kept characters.
    Rect box = Obj_box(across);
    EXPECT_GE(box.x0, clip.x0);
    EXPECT_LE(box.x1, clip.x1);
    Rect kept{};
    ObjTextPart *t = &static_cast<TextPart *>(Obj_part(across))->base;
    ASSERT_EQ(TextRun_measureFit(nullptr, t->size, 0, nullptr, t->chars + t->start, t->count, 0, 0,
                                 INT32_MAX, nullptr, &kept),
              0);
    EXPECT_EQ(box.x1 - box.x0, kept.x1);
    EXPECT_EQ(textOf(inside), u"qr");
    EXPECT_EQ(destroyed, 3);

    // A clip that leaves no whole character frees the item.
    const Rect sliver = {box.x0 + 1, -50, box.x0 + 2, 150};
    ASSERT_EQ(LayerList_clipToRect(list, &sliver, 0), 0);
    EXPECT_FALSE(LayerList_hasItems(list));
}

TEST_F(LayerListTest, ClipReachesIntoContainers)
{
    ObjHeader *box = make(&kContainer, 1, Rect{0, 0, 1000, 1000});
    ObjHeader *in = item(2, Rect{10, 10, 20, 20});
    ObjHeader *out = item(3, Rect{900, 900, 990, 990});
    Obj_setNext(in, out);
    Obj_setChildren(box, in);
    LayerList_append(list, box);
    LayerList_append(list, item(4, Rect{2000, 0, 2100, 10}));
    const Rect clip = {0, 0, 500, 500};
    ASSERT_EQ(LayerList_clipToRect(list, &clip, 0), 0);
    EXPECT_EQ(layerIds(list->first), (std::vector<int32_t>{1}));
    EXPECT_EQ(chainIds(Obj_children(box)), (std::vector<int32_t>{2}));
    EXPECT_EQ(destroyed, 2);
}

// ------------------------------------------------------------ no memory

TEST_F(LayerListTest, RunningOutOfMemoryChangesNothing)
{
    Mem_failAfter(1);
    EXPECT_EQ(LayerList_create(), nullptr);
    Mem_failAfter(2);
    EXPECT_EQ(LayerList_create(), nullptr); // the layer failed; the head is freed

    LayerList_append(list, item(1));
    Mem_failAfter(1);
    LayerList_selectKey(list, 9);
    EXPECT_EQ(keys(list), (std::vector<int32_t>{1}));
    EXPECT_EQ(list->current, list->first);

    // Push: the payload, then the layer (whose payload is released).
    for (int n : {1, 2}) {
        Mem_failAfter(n);
        EXPECT_EQ(LayerList_pushLayer(list, nullptr), Res_noMemory) << n;
        EXPECT_EQ(list->first, list->last);
    }
    Mem_failAfter(0);
    ASSERT_EQ(LayerList_pushLayer(list, nullptr), 0);
    LayerList_append(list, item(2));
    Mem_failAfter(1);
    EXPECT_EQ(LayerList_popLayer(list), Res_noMemory);
    Mem_failAfter(0);

    // A merge whose first layer needs a layer of its own in list.
    LayerList *keyed = LayerList_create();
    LayerList *other = LayerList_create();
    LayerList_selectKey(other, 6);
    LayerList_append(other, item(3));
    Mem_failAfter(1);
    EXPECT_EQ(LayerList_merge(keyed, other), Res_noMemory);
    EXPECT_FALSE(LayerList_hasItems(keyed));
    EXPECT_TRUE(LayerList_hasItems(other));
    ASSERT_EQ(LayerList_merge(keyed, other), 0);
    EXPECT_EQ(keys(keyed), (std::vector<int32_t>{1, 6}));

    // Wrapping stops at the first container it cannot make; the layers not
    // wrapped stay with their items.
    ASSERT_EQ(LayerList_pushLayer(list, nullptr), 0);
    LayerList_append(list, item(4));
    ObjHeader *record = make(&kContainer, 'R');
    Mem_failAfter(2);
    EXPECT_EQ(LayerList_wrapLayers(list, record), Res_noMemory);
    expectSound(list);
    EXPECT_EQ(chainIds(Obj_children(record)), (std::vector<int32_t>{1}));
    EXPECT_EQ(chainIds(record).size(), 2u);
    EXPECT_EQ(layerIds(list->last), (std::vector<int32_t>{4}));
    Mem_failAfter(0);
    while (record) {
        ObjHeader *next = Obj_next(record);
        Obj_destroy(record);
        record = next;
    }
    LayerList_freeItems(keyed);
    LayerList_destroy(keyed);
    LayerList_destroy(other);
}

} // namespace
