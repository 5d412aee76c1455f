// The layout tree iterator over the style lookup.
#include "layout/boxiter.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "document/edr/node.h"
#include "document/style/lookup.h"
#include "document/style/style.h"
#include "layout/layout.h"

namespace {

constexpr int32_t kFirstCapacity = 16;

// Room for one more entry after count; an array inside the iterator
// (inside) moves to the heap when it is full.
int grow(IterEntry **array, int32_t *capacity, int32_t count, const IterEntry *inside = nullptr)
{
    if (count < *capacity)
        return Res_ok;
    int32_t wanted = *capacity ? *capacity * 2 : kFirstCapacity;
    IterEntry *grown = nullptr;
    if (*array && *array == inside) {
        grown = static_cast<IterEntry *>(Mem_malloc(size_t(wanted) * sizeof(IterEntry)));
        if (grown)
            std::memcpy(grown, *array, size_t(*capacity) * sizeof(IterEntry));
    } else {
        grown = static_cast<IterEntry *>(Mem_realloc(*array, size_t(wanted) * sizeof(IterEntry)));
    }
    if (!grown)
        return Res_noMemory;
    *array = grown;
    *capacity = wanted;
    return Res_ok;
}

uint32_t keywordOf(const Edr_Style *style, uint32_t id)
{
    // A null style reads as keyword 0, which matches none of the keywords the callers test for.
    return style ? Edr_Style_get(style, id, nullptr) : 0;
}

bool isGroup(Edr_Node *node)
{
    return node && Edr_Node_type(node) == Edr_NodeType_group;
}

} // namespace

int BoxIter_isAbsoluteMarker(Edr_Node *node)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_data)
        return 0;
    const Prop *p = static_cast<const Prop *>(Edr_Node_payloadOrNull(node));
    return p && p->id == PropId_position && (p->type == KwId_absolute || p->type == 10) ? 1 : 0;
}

int BoxIter_create(BoxIter **out, LayoutBox *box, Edr_Node *group, Edr_Style *groupStyle,
                   uint32_t noFloats)
{
    *out = nullptr;
    BoxIter *iter = static_cast<BoxIter *>(Mem_calloc(1, sizeof(BoxIter)));
    if (!iter)
        return Res_noMemory;
    iter->markIndex = -1;
    iter->markResume = -1;
    iter->noFloats = noFloats;
    // The stack tops are recorded so that BoxIter_free can cut back anything pushed onto the
    // shared stacks while this iterator was alive.
    if ((iter->shared = box->shared) != nullptr) {
        iter->savedTails[0] = iter->shared->savedLookups[0];
        iter->savedTails[1] = iter->shared->savedLookups[1];
    }
    // The deferred entries get an array when the first is deferred.
    iter->entries = iter->firstEntries;
    // Capacity starts at the inline array's size (8), so grow only allocates once a ninth entry is
    // needed.
    iter->capacity = int32_t(sizeof iter->firstEntries / sizeof iter->firstEntries[0]);
    int err =
        Edr_StyleLookup_create(box->document, group, groupStyle, box->styleContext, &iter->lookup);
    // BoxIter_free works on the partly built iterator because calloc zeroed every field and
    // entries still points at the inline array.
    if (err) {
        BoxIter_free(iter);
        return err;
    }
    *out = iter;
    return Res_ok;
}

void BoxIter_free(BoxIter *iter)
{
    if (!iter)
        return;
    for (int32_t i = 0; i < iter->count; i++)
        Edr_Style_release(iter->entries[i].style);
    for (int32_t i = 0; i < iter->deferredCount; i++)
        Edr_Style_release(iter->deferred[i].style);
    BoxShared_truncateSaved(iter->shared, 0, iter->savedTails[0]);
    BoxShared_truncateSaved(iter->shared, 1, iter->savedTails[1]);
    Edr_StyleLookup_free(iter->lookup);
    if (iter->entries != iter->firstEntries)
        Mem_free(iter->entries);
    Mem_free(iter->deferred);
    Mem_free(iter->contents);
    Mem_free(iter);
}

int BoxIter_next(BoxIter *iter, IterEntry *out, LayoutBox *)
{
    // Zeroing first means the end of the content and the stop paths all hand back a null node.
    std::memset(out, 0, sizeof(*out));
    while (iter->cursor >= iter->count) {
        // Room first, so a failure leaves the iterator as it was.
        int err = grow(&iter->entries, &iter->capacity, iter->count, iter->firstEntries);
        if (err)
            return err;
        Edr_LookupItem item{};
        int breakAllowed = 0, end = 0;
        err = Edr_StyleLookup_next(iter->lookup, &item, &breakAllowed, &end);
        if (err)
            return err;
        // The lookup returned no node, which is the end of the content. Count is unchanged, so the
        // slot made ready by grow stays unused.
        if (!item.node)
            return Res_ok;
        IterEntry &e = iter->entries[iter->count++];
        e = IterEntry{};
        // The entry takes its own reference, which commit or free releases later.
        e.style = Edr_Style_retain(item.style);
        e.node = item.node;
        // This is the lookup's depth after it stepped to this item.
        e.depth = iter->lookup->depth;
        if (!iter->noFloats && isGroup(item.node)) {
            uint32_t side = keywordOf(item.style, PropId_float);
            e.isFloat = side == KwId_left || side == KwId_right ? 1 : 0;
        }
    }
    *out = iter->entries[iter->cursor++];
    // A group whose vertical anchor is none of bottom, middle or top ends the stream. The rewind
    // puts the cursor back on the group, so the group is handed out again once the caller switches
    // stopAtGroups off.
    if (iter->stopAtGroups && isGroup(out->node)) {
        uint32_t anchor = keywordOf(out->style, PropId_verticalAnchor);
        if (anchor != KwId_bottom && anchor != KwId_middle && anchor != KwId_top) {
            BoxIter_rewindTo(iter, out);
            out->node = nullptr;
            out->style = nullptr;
            return Res_ok;
        }
    }
    if (iter->stopAtAbsolute && BoxIter_isAbsoluteMarker(out->node)) {
        BoxIter_rewindTo(iter, out);
        out->node = nullptr;
        out->style = nullptr;
    }
    return Res_ok;
}

void BoxIter_rewindTo(BoxIter *iter, const IterEntry *entry)
{
    // This searches backwards from the last entry handed out for entry's node. Index 0 is the
    // fallback when no later entry matches.
    int32_t i = iter->cursor - 1;
    while (i >= 1 && iter->entries[i].node != entry->node)
        i--;
    if (i < 1)
        i = 0;
    if (iter->count == 0)
        return;
    IterEntry &e = iter->entries[i];
    // The count grows only while the same resume is pushed back again. For example, resume 5 then
    // 5 gives a count of 1, and then 7 resets it to 0.
    e.rewinds = e.resume == entry->resume ? e.rewinds + 1 : 0;
    e.resume = entry->resume;
    // Entries after the rewind point lose their resume, so they are re-read from their start.
    for (int32_t k = i + 1; k < iter->cursor && k < iter->count; k++)
        iter->entries[k].resume = 0;
    iter->cursor = i;
}

void BoxIter_commit(BoxIter *iter)
{
    // Entries before the cursor are dropped for good, so their style references are released.
    for (int32_t i = 0; i < iter->cursor; i++)
        Edr_Style_release(iter->entries[i].style);
    // For example, with count 5 and cursor 3, the two unread entries move to indices 0 and 1 and
    // count becomes 2. Any mark index is then stale, which is why it is cleared.
    std::memmove(iter->entries, iter->entries + iter->cursor,
                 size_t(iter->count - iter->cursor) * sizeof(IterEntry));
    iter->count -= iter->cursor;
    iter->cursor = 0;
    iter->markIndex = -1;
    iter->markResume = -1;
}

void BoxIter_mark(BoxIter *iter)
{
    iter->markIndex = iter->cursor;
    // Past the last read entry there is nothing to record, so 0 is stored.
    iter->markResume = iter->cursor < iter->count ? iter->entries[iter->cursor].resume : 0;
}

void BoxIter_resetToMark(BoxIter *iter)
{
    if (iter->markIndex < 0)
        return;
    iter->cursor = iter->markIndex;
    if (iter->cursor < iter->count)
        iter->entries[iter->cursor].resume = iter->markResume;
    // Entries after the mark restart from their beginning, as in a rewind.
    for (int32_t i = iter->cursor + 1; i < iter->count; i++)
        iter->entries[i].resume = 0;
}

int BoxIter_atMark(const BoxIter *iter)
{
    // With no mark, markIndex is -1 and the cursor is never negative, so the result is 0.
    if (iter->cursor != iter->markIndex)
        return 0;
    return iter->cursor == iter->count || iter->entries[iter->cursor].resume == iter->markResume
               ? 1
               : 0;
}

int BoxIter_defer(BoxIter *iter, const IterEntry *entry)
{
    // Floats laid out already give their places back (as committed entries
    // do): a block with thousands of floats, each taken before the next
    // comes, holds a few entries, not an array of them all.
    if (iter->takeIndex > 0 && iter->takeIndex >= iter->deferredCount) {
        for (int32_t i = 0; i < iter->deferredCount; i++)
            Edr_Style_release(iter->deferred[i].style);
        iter->deferredCount = 0;
        iter->takeIndex = 0;
    }
    // The deferred array never lives inside the iterator, so grow gets no inline array.
    if (grow(&iter->deferred, &iter->deferredCapacity, iter->deferredCount))
        return Res_noMemory;
    IterEntry &e = iter->deferred[iter->deferredCount++];
    e = *entry;
    // The queue holds its own reference, so the caller's entry may be committed and released while
    // the float waits.
    e.style = Edr_Style_retain(entry->style);
    return Res_ok;
}

void BoxIter_takeDeferred(BoxIter *iter, IterEntry *out)
{
    if (iter->takeIndex >= iter->deferredCount) {
        std::memset(out, 0, sizeof(*out));
        return;
    }
    *out = iter->deferred[iter->takeIndex++];
}

void BoxIter_stopAtAbsoluteOn(BoxIter *iter)
{
    iter->stopAtAbsolute = 1;
}

void BoxIter_stopAtAbsoluteOff(BoxIter *iter)
{
    iter->stopAtAbsolute = 0;
}

void BoxIter_stopAtGroupsOn(BoxIter *iter)
{
    iter->stopAtGroups = 1;
}

void BoxIter_stopAtGroupsOff(BoxIter *iter)
{
    iter->stopAtGroups = 0;
}
