// Layout extra records of groups and the span tracker of table grids.
#include <cstring>

#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/node.h"
#include "layout/tablegrid.h"
#include "document/style/lookup.h"
#include "layout/measure.h"
#include "document/style/style.h"
#include "layout/layout.h"
#include "layout/table.h"

int Edr_Node_extraEnsure(EngineContext *, Edr_Node *node)
{
    // Only groups carry an extra record: a record made for another node
    // would have nowhere to go.
    if (!node || Edr_Node_type(node) != Edr_NodeType_group || Edr_Node_getExtra(node))
        return Res_ok;
    // The record starts zeroed: no borders, columns, widths or object, and zero measured sizes.
    void *x = Mem_calloc(1, sizeof(Edr_NodeExtra));
    if (!x)
        return Res_noMemory;
    Edr_Node_setExtra(node, x);
    return Res_ok;
}

void Edr_Node_extraDrop(EngineContext *, Edr_Node *node)
{
    // The node's record is freed and its pointer cleared, so a later Edr_Node_extraEnsure makes a
    // fresh record.
    if (!node)
        return;
    Edr_NodeExtra_free(Edr_Node_getExtra(node));
    Edr_Node_setExtra(node, nullptr);
}

void Edr_NodeExtra_free(void *record)
{
    Edr_NodeExtra *x = static_cast<Edr_NodeExtra *>(record);
    if (!x)
        return;
    Mem_free(x->borders);
    // Each column's style reference is released before the column array is freed. A nonzero
    // columnCount with a null array releases nothing.
    for (uint32_t i = 0; i < x->columnCount && x->columns; i++)
        Edr_Style_release(x->columns[i].style);
    Mem_free(x->columns);
    for (TableWidths *w : x->widths)
        Layout_freeTripleBuf(w);
    if (x->object)
        Obj_destroy(x->object);
    Mem_free(x);
}

// Non-groups are skipped with Res_ok. The group's content is measured with a fresh cursor at (0,
// 0), and the cursor's extents become the group's measured width and height. A measuring error
// leaves the previous sizes in place.
int Edr_Node_measureExtra(LayoutBox *box, Edr_Node *node, Edr_Style *style)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_group)
        return Res_ok;
    if (int err = Edr_Node_extraEnsure(box->context, node))
        return err;
    LayoutCursor cursor{};
    int32_t start[2] = {0, 0};
    LayoutCursor_init(&cursor, start, style);
    cursor.box = box;
    cursor.document = box->document;
    int ended = 0;
    if (int err = Edr_Measure_group(&cursor, node, style, 0, &ended))
        return err;
    Edr_NodeExtra *x = static_cast<Edr_NodeExtra *>(Edr_Node_getExtra(node));
    x->measuredWidth = cursor.extentX;
    x->measuredHeight = cursor.extentY;
    return Res_ok;
}

SpanTracker *SpanTracker_create()
{
    return static_cast<SpanTracker *>(Mem_calloc(1, sizeof(SpanTracker)));
}

int SpanTracker_ensure(SpanTracker *tracker, uint32_t index)
{
    if (index < tracker->capacity)
        return Res_ok;
    // Capacity only ever doubles from 8, so it stays a power of two no larger than 2^28 below this
    // bound. Neither the doubling nor the byte count can overflow. For example, capacity 0 and
    // index 20 give 8, then 16, then 32.
    if (index >= 0x10000000u)
        return Res_noMemory;
    uint32_t cap = tracker->capacity ? tracker->capacity : 8;
    while (cap <= index)
        cap *= 2;
    void *grown = Mem_realloc(tracker->entries, size_t(cap) * sizeof(int32_t));
    if (!grown)
        return Res_noMemory;
    tracker->entries = static_cast<int32_t *>(grown);
    grown = Mem_realloc(tracker->runEnds, size_t(cap) * sizeof(int32_t));
    if (!grown) {
        // Both arrays keep at least capacity entries, so the tracker stays
        // whole at its old capacity.
        return Res_noMemory;
    }
    tracker->runEnds = static_cast<int32_t *>(grown);
    // Only the tail past the old capacity is zeroed, so entries already recorded keep their
    // values.
    std::memset(tracker->entries + tracker->capacity, 0,
                size_t(cap - tracker->capacity) * sizeof(int32_t));
    std::memset(tracker->runEnds + tracker->capacity, 0,
                size_t(cap - tracker->capacity) * sizeof(int32_t));
    tracker->capacity = cap;
    return Res_ok;
}

void Layout_freeTripleBuf(SpanTracker *tracker)
{
    // A null tracker is ignored.
    if (!tracker)
        return;
    Mem_free(tracker->entries);
    Mem_free(tracker->runEnds);
    Mem_free(tracker);
}
