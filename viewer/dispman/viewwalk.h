// Walks over the display items of a document's page views.
#pragma once

#include <cstdint>

struct Edr_PageEntry;
struct ObjHeader;
struct PageView;

enum : int32_t {
    Select_deletedNode = 1551, // a walk callback's answer for a deleted node: walking goes on
};

// Called for each display item of a view tree with the leaf view that
// holds it; 0 goes on, anything else (but 1551) ends the walk with that
// value. Setting bit 0 of *stop also ends it after this item.
typedef int (*Select_ItemWalkFn)(ObjHeader *item, void *argument, PageView *view, uint32_t *stop);
// Visits every display item of the view and of the views after it on its
// chain, group views through their children (pending siblings kept on an
// explicit stack, so depth costs no recursion). *stop (may be null) gets
// bit 0 when a callback ended the walk. 0, the callback's result, or 1
// when the stack cannot grow.
[[nodiscard]] int Select_walkView(PageView *view, Select_ItemWalkFn callback, void *argument,
                                  uint32_t *stop);
// Walks the chain of views of one page entry (an entry without views:
// the display items of its records).
[[nodiscard]] int Select_walkEntry(Edr_PageEntry *entry, Select_ItemWalkFn callback, void *argument,
                                   uint32_t *stop);
// Walks entries from first until a callback result is non-zero or a stop
// is asked for.
[[nodiscard]] int Select_walkEntries(Edr_PageEntry *first, Select_ItemWalkFn callback,
                                     void *argument, uint32_t *stop);
