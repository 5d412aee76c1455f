// Growable arrays and collections: array growth and release, the default
// list under a random walk checked against std::list, anchors and items
// that are not on the list, sorted insertion, custom tables with missing
// slots, and the destroy check.
#include <gtest/gtest.h>

#include <cstddef>
#include <list>
#include <random>
#include <vector>

#include "core/container/array.h"
#include "core/container/coll.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "tests/support/heap_fixture.h"
#include "tests/support/test_engine.h"

namespace {

class ContainerTest : public LeakCheckedHeapTest<> {};

// ---------------------------------------------------------------- arrays

struct Named {
    // Name matched by Array_findByName; may be null.
    const char *name;
    // Counts calls to releaseNamed, to show each element is released once.
    int released;
};

void releaseNamed(void *item)
{
    static_cast<Named *>(item)->released++;
}

const char *nameOfNamed(const void *item)
{
    return static_cast<const Named *>(item)->name;
}

// Capacity is 0 until the first append, then 4, doubling when full: the 5th append gives 8 and the
// 9th gives 16.
TEST_F(ContainerTest, ArrayGrowsByDoublingFromFour)
{
    Array *a;
    ASSERT_EQ(Array_create(&a), 0);
    EXPECT_EQ(a->capacity, 0u);
    int items[9];
    size_t expectCap[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(Array_append(a, &items[i]), 0);
        EXPECT_EQ(a->capacity, expectCap[i]) << "after append " << i + 1;
        EXPECT_EQ(a->count, static_cast<size_t>(i + 1));
    }
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(Array_indexOf(a, &items[i]), static_cast<size_t>(i));
    int other;
    // An element not held gives the count, 9, as its index.
    EXPECT_EQ(Array_indexOf(a, &other), 9u);
    EXPECT_EQ(Array_contains(a, &other), 0);
    EXPECT_EQ(Array_contains(a, &items[8]), 1);
    Array_destroyAndRelease(a, nullptr);
}

TEST_F(ContainerTest, ArrayAppendOutOfMemoryLeavesItUnchanged)
{
    Array *a;
    // Failing the first allocation makes create answer 1 and set a to null.
    Mem_failAfter(1);
    EXPECT_EQ(Array_create(&a), 1);
    EXPECT_EQ(a, nullptr);
    ASSERT_EQ(Array_create(&a), 0);
    int items[5];
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(Array_append(a, &items[i]), 0);
    // The 5th append needs growth from 4 to 8; when that fails, count, capacity and items stay as
    // they were, and the next append succeeds.
    Mem_failAfter(1);
    EXPECT_EQ(Array_append(a, &items[4]), 1);
    EXPECT_EQ(a->count, 4u);
    EXPECT_EQ(a->capacity, 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(a->items[i], &items[i]);
    EXPECT_EQ(Array_append(a, &items[4]), 0);
    Array_destroyAndRelease(a, nullptr);
}

TEST_F(ContainerTest, ArrayRemoveFindAndRelease)
{
    Named n[4] = {{"Tahoma", 0}, {"Arial", 0}, {"arial", 0}, {nullptr, 0}};
    Array *a;
    ASSERT_EQ(Array_create(&a), 0);
    for (auto &x : n)
        ASSERT_EQ(Array_append(a, &x), 0);
    EXPECT_EQ(Array_findByName(a, "Arial", nameOfNamed), &n[1]);
    EXPECT_EQ(Array_findByName(a, "arial", nameOfNamed), &n[2]) << "names compare exactly";
    EXPECT_EQ(Array_findByName(a, "Times", nameOfNamed), nullptr);
    // A null name matches nothing, not even n[3], whose name is null.
    EXPECT_EQ(Array_findByName(a, nullptr, nameOfNamed), nullptr);

    // Removal shifts later items down, keeping their order.
    EXPECT_EQ(Array_removeAndRelease(a, &n[1], releaseNamed), 1);
    EXPECT_EQ(n[1].released, 1);
    ASSERT_EQ(a->count, 3u);
    EXPECT_EQ(a->items[0], &n[0]);
    EXPECT_EQ(a->items[1], &n[2]);
    EXPECT_EQ(a->items[2], &n[3]);
    EXPECT_EQ(Array_removeAndRelease(a, &n[1], releaseNamed), 0);
    EXPECT_EQ(n[1].released, 1) << "an element not held is not released";

    // Destroy releases the three remaining elements; n[1], already removed, stays at 1.
    Array_destroyAndRelease(a, releaseNamed);
    EXPECT_EQ(n[0].released, 1);
    EXPECT_EQ(n[1].released, 1);
    EXPECT_EQ(n[2].released, 1);
    EXPECT_EQ(n[3].released, 1);
    // A null array is accepted.
    Array_destroyAndRelease(nullptr, releaseNamed);
}

// ----------------------------------------------------------- collections

// The link sits at a non-zero offset, as in the records that use it.
struct Item {
    // Padding so the link does not start at offset 0.
    int a, b, c;
    CollLink link;
    int value;
};

// Given to Coll_create so the collection can reach each item's link.
const size_t kLink = offsetof(Item, link);

std::vector<int> forward(Coll *c)
{
    std::vector<int> v;
    for (void *p = Coll_first(c); p; p = Coll_next(c, p))
        v.push_back(static_cast<Item *>(p)->value);
    return v;
}

std::vector<int> backward(Coll *c)
{
    std::vector<int> v;
    // Walks through the method table, since last and prev are reached only that way here.
    for (void *p = c->methods->last(c); p; p = c->methods->prev(c, p))
        v.push_back(static_cast<Item *>(p)->value);
    return v;
}

int matchValue(const void *key, const void *item)
{
    return *static_cast<const int *>(key) == static_cast<const Item *>(item)->value;
}

// 0 when a belongs before b: ascending values, equal values in arrival order.
int ascending(const void *a, const void *b)
{
    return static_cast<const Item *>(a)->value < static_cast<const Item *>(b)->value ? 0 : 1;
}

TEST_F(ContainerTest, CollAppendRemoveHeadAndFind)
{
    Coll c;
    ASSERT_EQ(Coll_create(&c, nullptr, kLink), 0);
    Item it[3] = {};
    for (int i = 0; i < 3; i++) {
        it[i].value = 10 + i;
        ASSERT_EQ(Coll_append(&c, &it[i]), 0);
    }
    EXPECT_EQ(forward(&c), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(Coll_count(&c), 3u);
    int key = 11;
    // Without a match function, find answers null even for a held value.
    EXPECT_EQ(Coll_find(&c, &key), nullptr) << "no match function yet";
    Coll_setMatchFn(&c, matchValue);
    EXPECT_EQ(Coll_find(&c, &key), &it[1]);
    key = 99;
    EXPECT_EQ(Coll_find(&c, &key), nullptr);

    EXPECT_EQ(Coll_remove(&c, &it[0]), 0);
    EXPECT_EQ(Coll_first(&c), &it[1]);
    EXPECT_EQ(Coll_count(&c), 2u);
    // Removing an item no longer held answers Coll_missing and leaves the count alone.
    EXPECT_EQ(Coll_remove(&c, &it[0]), Coll_missing) << "an item no longer on the list";
    EXPECT_EQ(Coll_count(&c), 2u);
    // Destroy with items still held answers Coll_stillHolds, yet clears the method table all the
    // same.
    EXPECT_EQ(Coll_destroy(&c), Coll_stillHolds);
    EXPECT_EQ(c.methods, nullptr);
    // Without a table (or a collection) the dispatchers answer instead of
    // calling through it.
    EXPECT_EQ(Coll_append(&c, &it[0]), Coll_missing);
    EXPECT_EQ(Coll_pushFront(&c, &it[0]), Coll_missing);
    EXPECT_EQ(Coll_next(&c, &it[1]), nullptr);
    EXPECT_EQ(Coll_first(&c), nullptr);
    EXPECT_EQ(Coll_append(nullptr, &it[0]), Coll_missing);
    EXPECT_EQ(Coll_next(nullptr, &it[1]), nullptr);
}

TEST_F(ContainerTest, CollClearEmptiesListAndCount)
{
    Coll c;
    ASSERT_EQ(Coll_create(&c, nullptr, kLink), 0);
    Item it[2] = {};
    c.methods->append(&c, &it[0]);
    Coll_pushFront(&c, &it[1]);
    // Clearing through the table also resets the count.
    c.methods->clear(&c);
    EXPECT_EQ(Coll_first(&c), nullptr);
    EXPECT_EQ(Coll_count(&c), 0u) << "the count follows the list";
    EXPECT_EQ(Coll_destroy(&c), 0);
}

TEST_F(ContainerTest, CollAnchorsMustBeOnTheList)
{
    Coll c, other;
    ASSERT_EQ(Coll_create(&c, nullptr, kLink), 0);
    ASSERT_EQ(Coll_create(&other, nullptr, kLink), 0);
    Item mine[2] = {}, foreign = {}, loose = {}, fresh = {};
    mine[0].value = 1;
    mine[1].value = 2;
    c.methods->append(&c, &mine[0]);
    c.methods->append(&c, &mine[1]);
    other.methods->append(&other, &foreign);
    // A loose item, one on another list and a null anchor are all refused as anchors, and a null
    // item cannot be appended; the list stays 1, 2.
    EXPECT_EQ(c.methods->insertBefore(&c, &fresh, &loose), Coll_missing);
    EXPECT_EQ(c.methods->insertAfter(&c, &fresh, &foreign), Coll_missing);
    EXPECT_EQ(Coll_remove(&c, &foreign), Coll_missing);
    EXPECT_EQ(c.methods->insertBefore(&c, &fresh, nullptr), Coll_missing);
    EXPECT_EQ(c.methods->append(&c, nullptr), Coll_missing);
    EXPECT_EQ(forward(&c), (std::vector<int>{1, 2}));
    EXPECT_EQ(Coll_count(&c), 2u);
    EXPECT_EQ(Coll_first(&other), &foreign);
    // Items are taken off first so that each destroy answers 0.
    Coll_remove(&c, &mine[0]);
    Coll_remove(&c, &mine[1]);
    Coll_remove(&other, &foreign);
    EXPECT_EQ(Coll_destroy(&c), 0);
    EXPECT_EQ(Coll_destroy(&other), 0);
}

TEST_F(ContainerTest, CollSortedInsertKeepsArrivalOrderOfEquals)
{
    Coll c;
    ASSERT_EQ(Coll_create(&c, nullptr, kLink), 0);
    c.compare = ascending;
    int values[] = {5, 1, 4, 1, 5, 9, 2, 6, 5};
    Item it[9] = {};
    for (int i = 0; i < 9; i++) {
        it[i].value = values[i];
        it[i].a = i;
        // Each insert goes after all equal values, so the fives keep arrival order 0, 4, 8.
        ASSERT_EQ(c.methods->insertSorted(&c, &it[i]), 0);
    }
    EXPECT_EQ(forward(&c), (std::vector<int>{1, 1, 2, 4, 5, 5, 5, 6, 9}));
    std::vector<int> arrivalOfFives;
    for (void *p = Coll_first(&c); p; p = c.methods->next(&c, p))
        if (static_cast<Item *>(p)->value == 5)
            arrivalOfFives.push_back(static_cast<Item *>(p)->a);
    EXPECT_EQ(arrivalOfFives, (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(backward(&c), (std::vector<int>{9, 6, 5, 5, 5, 4, 2, 1, 1}));
    c.methods->clear(&c);
    Coll_destroy(&c);
}

// Random pushes, appends, inserts and removals against std::list.
TEST_F(ContainerTest, CollRandomWalkMatchesReference)
{
    Coll c;
    ASSERT_EQ(Coll_create(&c, nullptr, kLink), 0);
    const int kItems = 64;
    Item it[kItems] = {};
    bool on[kItems] = {};
    for (int i = 0; i < kItems; i++)
        it[i].value = i;
    std::list<int> ref;
    // Fixed seed, so every run takes the same walk.
    std::mt19937 rng(11);
    for (int step = 0; step < 4000; step++) {
        // A held item is removed; otherwise it is added in one of four ways.
        int i = static_cast<int>(rng() % kItems);
        if (on[i]) {
            ASSERT_EQ(Coll_remove(&c, &it[i]), 0);
            ref.remove(i);
            on[i] = false;
            continue;
        }
        int how = static_cast<int>(rng() % 4);
        // Inserting before or after needs an anchor, so an empty list falls back to pushFront.
        if (ref.empty() && how >= 2)
            how = 0;
        if (how == 0) {
            ASSERT_EQ(Coll_pushFront(&c, &it[i]), 0);
            ref.push_front(i);
        } else if (how == 1) {
            ASSERT_EQ(c.methods->append(&c, &it[i]), 0);
            ref.push_back(i);
        } else {
            auto pos = ref.begin();
            std::advance(pos, rng() % ref.size());
            int anchor = *pos;
            if (how == 2) {
                ASSERT_EQ(c.methods->insertBefore(&c, &it[i], &it[anchor]), 0);
                ref.insert(pos, i);
            } else {
                ASSERT_EQ(c.methods->insertAfter(&c, &it[i], &it[anchor]), 0);
                ref.insert(std::next(pos), i);
            }
        }
        on[i] = true;
        // Every 97 steps both directions and the count are checked against the reference.
        if (step % 97 == 0) {
            ASSERT_EQ(forward(&c), std::vector<int>(ref.begin(), ref.end()));
            ASSERT_EQ(backward(&c), std::vector<int>(ref.rbegin(), ref.rend()));
            ASSERT_EQ(Coll_count(&c), ref.size());
        }
    }
    ASSERT_EQ(forward(&c), std::vector<int>(ref.begin(), ref.end()));
    // Everything still held is removed so destroy can answer 0.
    for (int i = 0; i < kItems; i++)
        if (on[i])
            Coll_remove(&c, &it[i]);
    EXPECT_EQ(Coll_destroy(&c), 0);
}

int refuseAll(Coll *, void *)
{
    // A distinct answer, so the test can see that a custom append's result reaches the caller.
    return 77;
}

TEST_F(ContainerTest, CollCustomTableAndMissingPieces)
{
    Coll plain;
    ASSERT_EQ(Coll_create(&plain, nullptr, kLink), 0);
    // Takes the default table from a throwaway collection to build the custom one.
    CollMethods custom = *plain.methods;
    EXPECT_EQ(Coll_destroy(&plain), 0);
    custom.append = refuseAll;
    custom.pushFront = nullptr;
    Coll c;
    ASSERT_EQ(Coll_create(&c, &custom, kLink), 0);
    EXPECT_NE(c.methods, &custom) << "the collection keeps its own copy";
    // Changing custom now has no effect, because the collection holds its own copy.
    custom.append = nullptr;
    Item it = {};
    EXPECT_EQ(c.methods->append(&c, &it), 77);
    // An empty pushFront slot makes the dispatcher answer Coll_missing instead of calling through
    // it.
    EXPECT_EQ(Coll_pushFront(&c, &it), Coll_missing);
    EXPECT_EQ(Coll_destroy(&c), 0);

    // A missing record answers 1, as running out of memory does.
    EXPECT_EQ(Coll_missing, 1);
    EXPECT_EQ(Coll_create(nullptr, nullptr, 0), Coll_missing);
    EXPECT_EQ(Coll_first(nullptr), nullptr);
    EXPECT_EQ(Coll_find(nullptr, &it), nullptr);
    EXPECT_EQ(Coll_remove(nullptr, &it), Coll_missing);
    EXPECT_EQ(Coll_destroy(nullptr), Coll_missing);
    EXPECT_EQ(Coll_count(nullptr), 0u);

    // Failing the first allocation in create gives Res_noMemory and leaves no table, so later
    // dispatch and destroy answer Coll_missing.
    Mem_failAfter(1);
    EXPECT_EQ(Coll_create(&c, nullptr, kLink), Res_noMemory);
    EXPECT_EQ(c.methods, nullptr);
    EXPECT_EQ(Coll_pushFront(&c, &it), Coll_missing) << "no table after a failed create";
    EXPECT_EQ(Coll_destroy(&c), Coll_missing);
}

} // namespace
