// Scrolled content columns (see column.h).
//
// Scrolling works on the column's lines in walk order, nested columns'
// lines included: a position is a distance from the top of the first
// line, and the anchor names the line holding it and the offset into that
// line. A scroll walks the lines (loading lists as it goes), finds where
// the new position falls and makes that line the anchor.
#include "viewer/pageview/column.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/number.h"

namespace {

// Saturates a 64-bit value to the int32 range, so 3e9 becomes INT32_MAX and -3e9 becomes
// INT32_MIN. Sums of extents and offsets are narrowed back into anchor and rectangle fields
// through it.
int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// Frees each item (a list item frees its own items through ColumnNode_free), then the item array.
// The list is left empty with no capacity, so the next append allocates afresh.
void freeChildren(ColumnNode *list)
{
    for (uint32_t i = 0; i < list->count; i++)
        ColumnNode_free(list->items[i]);
    Mem_free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// Runs a list's loader for the walk's layout width; the list is then
// loaded and measured.
int loadList(ColumnWalk *walk, ColumnNode *list)
{
    // A list without a loader is simply marked loaded and measured as it stands. While the loader
    // runs, walk->state.list names this list; the previous value is restored before any error is
    // returned. A failing loader leaves both flags as they were.
    if (list->loader) {
        ColumnWalkState state{list, walk->state.layoutWidth};
        ColumnNode *saved = walk->state.list;
        walk->state.list = list;
        int r = list->loader(list->loaderContext, list->loaderArgument, &state);
        walk->state.list = saved;
        if (r != Res_ok)
            return r;
    }
    list->loaded = 1;
    list->measured = 1;
    return Res_ok;
}

// A line with its own rect callback measures itself. Otherwise lineWord is its height and the
// rectangle spans the layout width from -height up to 0, with y counting upwards. For example,
// lineWord 20 and width 300 give {0, -20, 300, 0}; a height of 0 or less gives an empty rectangle
// at 0.
int lineRectOf(const ColumnNode *line, int32_t layoutWidth, Rect *out)
{
    if (line->rect)
        return line->rect(line, layoutWidth, out);
    int32_t h = clamp32(line->lineWord);
    *out = Rect{0, h > 0 ? -h : 0, layoutWidth, 0};
    return Res_ok;
}

// A line's height is how far y0 lies below 0, so {0, -20, 300, 0} gives 20. A rectangle whose y0
// is at or above 0 counts as no height.
int32_t extentOf(const Rect &r)
{
    return r.y0 < 0 ? clamp32(-int64_t(r.y0)) : 0;
}

// Depth-first walk of one list. The order is: the listStart hook, loading or re-measuring, then
// for each item the item hook, the line hook for plain lines, and recursion into child lists and
// nested columns. Once stop is set, the walk returns Res_ok at the next check; any hook error
// returns at once.
int walkList(ColumnWalk *walk, ColumnNode *list)
{
    if (walk->stop)
        return Res_ok;
    if (walk->listStart) {
        int r = walk->listStart(walk, list);
        if (r != Res_ok)
            return r;
    }
    // An unloaded list is skipped, not reported as an error, when the walk may not load. This is
    // how walks made with stopAtUnmeasured leave unloaded parts out of the flattened lines.
    if (!list->loaded) {
        if (!walk->mayLoad)
            return Res_ok;
        int r = loadList(walk, list);
        if (r != Res_ok)
            return r;
    } else if (!list->measured && walk->lazy && walk->emitLines && walk->mayLoad && !walk->stop) {
        // Its measures were reset (a new layout width): the loader runs
        // again on the loaded list to lay its lines out anew, before the
        // items are read.
        int r = loadList(walk, list);
        if (r != Res_ok)
            return r;
    }
    for (uint32_t k = 0; k < list->count; k++) {
        // A reverse walk visits items from the last to the first; the index passed to the hooks is
        // still the item's real index.
        uint32_t index = walk->reverse ? list->count - 1 - k : k;
        ColumnNode *node = list->items[index];
        int r = Res_ok;
        // The item hook sees every item, lists and nested columns included, before any line hook
        // for that item.
        if (walk->item && (r = walk->item(walk, list, index)) != Res_ok)
            return r;
        if (walk->emitLines && !walk->stop) {
            // Without the permission to load, an unmeasured list ends a
            // lazy walk.
            if (!list->measured && walk->lazy)
                walk->stop = 1;
            // List and nested items yield no line of their own; their lines come from the
            // recursion below.
            if (!walk->stop && node->kind != ColumnNode_list && node->kind != ColumnNode_nested) {
                Rect rect{};
                r = lineRectOf(node, walk->state.layoutWidth, &rect);
                if (r == Res_ok && walk->line)
                    r = walk->line(walk, list, index, node, &rect);
                if (r != Res_ok)
                    return r;
            }
        }
        // Without a nested hook, Column_onSourceChanged walks the nested column's content with
        // this same walk. Lines found there are thus reported in place, between their neighbours.
        if (node->kind == ColumnNode_list)
            r = walkList(walk, node);
        else if (node->kind == ColumnNode_nested && !walk->stop)
            r = walk->nested ? walk->nested(walk, node) : Column_onSourceChanged(walk, node);
        if (r != Res_ok)
            return r;
        // Stop is checked after each item, so a hook or a nested walk that sets it also ends every
        // enclosing list.
        if (walk->stop)
            return Res_ok;
    }
    return Res_ok;
}

// ------------------------------------------------- the lines in order

struct FlatLine {
    // Together, source, list and index identify a line the same way an anchor does, so locate can
    // match the two.
    ColumnSource *source; // the innermost nested column's source (null: the column's own)
    // list and index name the line's place in its list; extent is its height.
    ColumnNode *list;
    int32_t index;
    int32_t extent;
};

// A growable array of the lines in walk order. total is the sum of every extent, that is, the
// content's height, kept in 64 bits so many tall lines cannot overflow it.
struct FlatLines {
    FlatLine *lines;
    uint32_t count;
    uint32_t capacity;
    int64_t total;
};

// The line hook used by flatten. Capacity doubles, starting at 32. On a failed allocation it
// returns Res_noMemory, which ends the walk; flatten then frees what was collected.
int collectLine(ColumnWalk *walk, ColumnNode *list, uint32_t index, ColumnNode *, const Rect *rect)
{
    FlatLines *flat = static_cast<FlatLines *>(walk->argument);
    if (flat->count == flat->capacity) {
        uint32_t cap = flat->capacity ? flat->capacity * 2 : 32;
        void *grown = Mem_realloc(flat->lines, size_t(cap) * sizeof(FlatLine));
        if (!grown)
            return Res_noMemory;
        flat->lines = static_cast<FlatLine *>(grown);
        flat->capacity = cap;
    }
    // The path grows only as nested columns are entered, so a line of the column itself gets a
    // null source, and a nested line gets the innermost source.
    ColumnSource *source = walk->path.count ? walk->path.source[walk->path.count - 1] : nullptr;
    int32_t extent = extentOf(*rect);
    flat->lines[flat->count++] = FlatLine{source, list, int32_t(index), extent};
    flat->total += extent;
    return Res_ok;
}

// Zeroes every hook and flag. Every walk built here is lazy and emits lines. stopAtUnmeasured
// clears mayLoad, so unloaded lists are skipped and an unmeasured list ends the walk.
void initWalk(ColumnWalk *walk, ScrollColumn *column, int stopAtUnmeasured)
{
    std::memset(walk, 0, sizeof(*walk));
    ScrollPath_init(&walk->path);
    walk->column = column;
    walk->mayLoad = stopAtUnmeasured ? 0 : 1;
    walk->lazy = 1;
    walk->emitLines = 1;
}

// Every line of the column in order. 0 or the walk's error (flat freed).
int flatten(ScrollColumn *column, int stopAtUnmeasured, FlatLines *flat)
{
    *flat = FlatLines{};
    ColumnWalk walk;
    initWalk(&walk, column, stopAtUnmeasured);
    // The width and the content are read under the lock, and the lock is released before walking.
    // Loaders and nested columns therefore run without this column's lock held.
    Lock_acquire(&column->lock);
    walk.state.layoutWidth = column->layoutWidth;
    ColumnNode *content = column->content;
    Lock_release(&column->lock);
    walk.line = collectLine;
    walk.argument = flat;
    // With no content, flat stays empty with a total of 0, and the result is Res_ok.
    int r = content ? Column_walk(column, &walk, content) : Res_ok;
    if (r != Res_ok) {
        Mem_free(flat->lines);
        *flat = FlatLines{};
    }
    return r;
}

// An anchor that names a nested column but no line (a position restored
// into a nested column) stands where that column's own anchor stands: the
// nested columns' anchors are followed down, at most 10 levels. A nested
// column whose anchor names no line leaves an anchor naming the column
// alone (its first line).
ScrollAnchor resolveNested(const ScrollAnchor &anchor)
{
    // Each step acquires the nested column, copies its anchor and releases the column again. The
    // loop ends once the anchor names a list, names no source, or the depth limit is reached.
    ScrollAnchor a = anchor;
    for (int32_t depth = 0; a.kind == ScrollAnchor_line && !a.list && a.source &&
                            a.source->acquire && depth < ScrollPath_maxDepth;
         depth++) {
        ColumnSource *s = a.source;
        ScrollColumn *nested = s->acquire(s->context);
        if (!nested)
            break;
        ScrollAnchor inner{};
        Column_getAnchor(nested, &inner);
        if (s->release)
            s->release(s->context, nested);
        // The nested column's anchor is a start or end anchor, so the result points at that
        // column's first line with offset 0.
        if (inner.kind != ScrollAnchor_line) {
            a = ScrollAnchor{ScrollAnchor_line, s, nullptr, 0, 0, 0, 0};
            break;
        }
        a = inner;
        // The nested column's own line lies in that column.
        if (!a.source)
            a.source = s;
    }
    return a;
}

// The line the anchor names and the anchor's position from the top of the
// first line.
void locate(const FlatLines &flat, const ScrollAnchor &given, uint32_t *line, int64_t *position)
{
    *line = 0;
    *position = given.offset;
    // With no lines, the position is the anchor's raw offset.
    if (!flat.count)
        return;
    // An end anchor stands at the bottom of the content, where position equals total.
    if (given.kind == ScrollAnchor_end) {
        *line = flat.count - 1;
        *position = flat.total;
        return;
    }
    // A start anchor (or any other kind but line) counts its offset from the top of the first
    // line. The default offset of -bottomMargin therefore places it above the first line.
    if (given.kind != ScrollAnchor_line)
        return;
    const ScrollAnchor anchor = resolveNested(given);
    int64_t start = 0;
    for (uint32_t i = 0; i < flat.count; i++) {
        const FlatLine &l = flat.lines[i];
        if (l.source == anchor.source &&
            (anchor.list ? l.list == anchor.list && l.index == anchor.index
                         : anchor.source != nullptr)) {
            *line = i;
            *position = start + anchor.offset;
            return;
        }
        start += l.extent;
    }
}

// Builds a line anchor for flat line i that carries the line's extent. A later scroll within the
// line can then use scroll's fast path without walking.
ScrollAnchor anchorAt(const FlatLines &flat, uint32_t i, int64_t offset)
{
    const FlatLine &l = flat.lines[i];
    return ScrollAnchor{ScrollAnchor_line, l.source, l.list, l.index, l.extent, 0, clamp32(offset)};
}

// Writes the anchor into the column and, when the line lies in a nested
// column, into that column too (with its own source word cleared).
void storeAnchor(ScrollColumn *column, const ScrollAnchor &anchor)
{
    // Slot 0 is the column itself with a null source, so its copy keeps the source that locate
    // matches on. Slot 1, when present, is the innermost nested column, which gets a copy without
    // the source.
    ScrollPath path;
    ScrollPath_init(&path);
    // An empty path always has room.
    (void)ScrollPath_push(&path, nullptr, column);
    if (anchor.source && anchor.source->acquire) {
        if (ScrollColumn *nested = anchor.source->acquire(anchor.source->context))
            // The path holds two columns at least.
            (void)ScrollPath_push(&path, anchor.source, nested);
    }
    ScrollPath_storeAnchor(&path, &anchor);
    // Only the nested column was acquired here.
    if (path.count > 1 && path.source[1]->release)
        path.source[1]->release(path.source[1]->context, path.column[1]);
}

// Moves the anchor to position target (from the top of the first line).
// *overshoot as Column_scrollForward / Column_scrollBackward (backward
// set for the latter).
void moveTo(ScrollColumn *column, const FlatLines &flat, int64_t target, int backward,
            int32_t *overshoot)
{
    *overshoot = int32_t(Column_noOvershoot);
    // Scrolling backward above the first line reports how far the target lies beyond the top
    // limit. A target of -5 gives -5 - Column_bottomMargin.
    if (target < 0 && backward)
        *overshoot = clamp32(target - Column_bottomMargin);
    // With no lines, only the anchor's offset changes and its kind stays. A forward scroll reports
    // the whole target, less the margin, as overshoot.
    if (!flat.count) {
        ScrollAnchor a{};
        Column_getAnchor(column, &a);
        a.offset = clamp32(target);
        Column_setAnchor(column, &a);
        if (!backward)
            *overshoot = clamp32(target - Column_bottomMargin);
        return;
    }
    if (target < 0) {
        storeAnchor(column, anchorAt(flat, 0, target));
        return;
    }
    int64_t start = 0;
    for (uint32_t i = 0; i < flat.count; i++) {
        if (target < start + flat.lines[i].extent) {
            storeAnchor(column, anchorAt(flat, i, target - start));
            return;
        }
        start += flat.lines[i].extent;
    }
    // Past the end, the anchor goes on the last line with an offset beyond its extent. With
    // extents 20 and 30 and a target of 70, the offset is 50 and the overshoot is 20 -
    // Column_bottomMargin.
    uint32_t last = flat.count - 1;
    *overshoot = clamp32(target - flat.total - Column_bottomMargin);
    storeAnchor(column, anchorAt(flat, last, target - (flat.total - flat.lines[last].extent)));
}

// The overshoot stays Column_noOvershoot on the fast path and on every path where moveTo does not
// set it.
int scroll(ScrollColumn *column, int32_t distance, int stopAtUnmeasured, int32_t *overshoot)
{
    *overshoot = int32_t(Column_noOvershoot);
    ScrollAnchor anchor{};
    Column_getAnchor(column, &anchor);
    // The anchor's offset is widened to 64 bits before the distance is added, so a large distance
    // cannot wrap.
    int64_t inLine = int64_t(anchor.offset) + distance;
    // Within the anchor line only the offset changes; a line inside a
    // nested column has its offset changed there too, so that the nested
    // column's own anchor keeps naming the same place. An anchor naming a
    // nested column without a line of its own is first found in the walk.
    if (anchor.kind == ScrollAnchor_line && anchor.list && inLine >= 0 &&
        (distance <= 0 || inLine < anchor.extent)) {
        // With offset 5 in a line of extent 20, a distance of 10 just stores offset 15. A distance
        // of 20 would leave the line, so it takes the walk below.
        anchor.offset = int32_t(inLine);
        storeAnchor(column, anchor);
        return Res_ok;
    }
    FlatLines flat;
    int r = flatten(column, stopAtUnmeasured, &flat);
    if (r != Res_ok)
        return r;
    uint32_t line = 0;
    int64_t position = 0;
    locate(flat, anchor, &line, &position);
    // The target is absolute, from the top of the first line. A negative distance marks the move
    // as backward for the overshoot.
    moveTo(column, flat, position + distance, distance < 0, overshoot);
    Mem_free(flat.lines);
    return Res_ok;
}

// The anchor's position, the content's total height and the top and
// bottom limits of the position.
struct Range {
    // minimum is -bottomMargin. maximum is where the visible bottom reaches total plus
    // bottomMargin, and it is never below minimum, so short content has minimum equal to maximum.
    int64_t position;
    int64_t total;
    int64_t minimum;
    int64_t maximum;
};

void rangeOf(ScrollColumn *column, const FlatLines &flat, Range *out)
{
    ScrollAnchor anchor{};
    Column_getAnchor(column, &anchor);
    uint32_t line = 0;
    locate(flat, anchor, &line, &out->position);
    out->total = flat.total;
    out->minimum = -int64_t(Column_bottomMargin);
    out->maximum =
        std::max(out->minimum, flat.total + Column_bottomMargin - Column_visibleHeight(column));
}

// moreBefore is set when the position lies below the top limit. moreAfter is set when the visible
// window ends short of total plus bottomMargin.
void setFlags(ScrollColumn *column, const Range &range)
{
    int32_t visible = Column_visibleHeight(column);
    Column_setMoreFlags(column, range.position > range.minimum ? 1 : 0,
                        range.position + visible < range.total + Column_bottomMargin ? 1 : 0);
}

} // namespace

// ------------------------------------------------------------- records

void ScrollColumn_init(EngineContext *context, ScrollColumn *column)
{
    // Without a context, the lock is left zeroed and is not initialised.
    std::memset(column, 0, sizeof(*column));
    if (context)
        // Lock_init cannot fail.
        (void)Lock_init(context, &column->lock);
    // A new column starts at the default anchor, which locate places exactly at Range's minimum.
    Column_defaultAnchor(&column->anchor);
}

void ScrollColumn_fini(ScrollColumn *column)
{
    if (!column)
        return;
    // The column owns its content tree; the lock is finalised after the tree is freed.
    ColumnNode_free(column->content);
    column->content = nullptr;
    Lock_fini(&column->lock);
}

// The calloc leaves the list unloaded and unmeasured, with no loader and no items.
int ColumnList_create(ColumnNode **out)
{
    *out = static_cast<ColumnNode *>(Mem_calloc(1, sizeof(ColumnNode)));
    if (!*out)
        return Res_noMemory;
    (*out)->kind = ColumnNode_list;
    return Res_ok;
}

// The height goes to lineWord, which lineRectOf uses when the line has no rect callback.
int ColumnLine_create(ColumnNode **out, uint32_t id, int32_t height)
{
    *out = static_cast<ColumnNode *>(Mem_calloc(1, sizeof(ColumnNode)));
    if (!*out)
        return Res_noMemory;
    (*out)->kind = ColumnNode_line;
    (*out)->id = id;
    (*out)->lineWord = height;
    return Res_ok;
}

// ColumnNode_free frees only this node, never the source it points at.
int ColumnNested_create(ColumnNode **out, uint32_t id, ColumnSource *source)
{
    *out = static_cast<ColumnNode *>(Mem_calloc(1, sizeof(ColumnNode)));
    if (!*out)
        return Res_noMemory;
    (*out)->kind = ColumnNode_nested;
    (*out)->id = id;
    (*out)->source = source;
    return Res_ok;
}

int ColumnList_append(ColumnNode *list, ColumnNode *node)
{
    if (!list || !node || list->kind != ColumnNode_list)
        return Res_nullInput;
    // Capacity doubles, starting at 8. On failure the list is unchanged and the node is not taken,
    // so the caller still owns it.
    if (list->count == list->capacity) {
        uint32_t cap = list->capacity ? list->capacity * 2 : 8;
        void *grown = Mem_realloc(list->items, size_t(cap) * sizeof(ColumnNode *));
        if (!grown)
            return Res_noMemory;
        list->items = static_cast<ColumnNode **>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = node;
    return Res_ok;
}

void ColumnNode_free(ColumnNode *node)
{
    if (!node)
        return;
    // A list owns its items, so freeing a list frees its whole subtree.
    if (node->kind == ColumnNode_list)
        freeChildren(node);
    Mem_free(node);
}

void ColumnList_clear(ColumnNode *list)
{
    if (!list || list->kind != ColumnNode_list)
        return;
    // Clearing also marks the list unloaded, so the next walk that may load runs its loader again.
    freeChildren(list);
    list->loaded = 0;
    list->measured = 0;
}

// ------------------------------------------------------ locked accessors

ColumnNode *Column_content(ScrollColumn *column)
{
    Lock_acquire(&column->lock);
    ColumnNode *content = column->content;
    Lock_release(&column->lock);
    return content;
}

// The anchor is reset together with the swap, since the old anchor may name lists of the old tree.
// The old tree is freed after the lock is released. A null content is allowed.
void Column_setContent(ScrollColumn *column, ColumnNode *content)
{
    Lock_acquire(&column->lock);
    ColumnNode *old = column->content;
    column->content = content;
    Column_defaultAnchor(&column->anchor);
    Lock_release(&column->lock);
    ColumnNode_free(old);
}

uint32_t Column_itemCount(ScrollColumn *column, const ColumnNode *list)
{
    Lock_acquire(&column->lock);
    // A null or non-list node counts 0 items.
    uint32_t count = list && list->kind == ColumnNode_list ? list->count : 0;
    Lock_release(&column->lock);
    return count;
}

void Column_getAnchor(ScrollColumn *column, ScrollAnchor *out)
{
    Lock_acquire(&column->lock);
    *out = column->anchor;
    Lock_release(&column->lock);
}

void Column_setAnchor(ScrollColumn *column, const ScrollAnchor *anchor)
{
    Lock_acquire(&column->lock);
    column->anchor = *anchor;
    Lock_release(&column->lock);
}

void Column_setSize(ScrollColumn *column, int32_t layoutWidth, int32_t visibleHeight)
{
    Lock_acquire(&column->lock);
    column->layoutWidth = layoutWidth;
    column->visibleHeight = visibleHeight;
    // sizeSet makes Column_restoreAnchor keep this layout width instead of the one it is given.
    column->sizeSet = 1;
    Lock_release(&column->lock);
}

int32_t Column_visibleHeight(ScrollColumn *column)
{
    Lock_acquire(&column->lock);
    int32_t h = column->visibleHeight;
    Lock_release(&column->lock);
    return h;
}

void Column_setScrollPosition(ScrollColumn *column, int32_t position)
{
    Lock_acquire(&column->lock);
    column->scrollPosition = position;
    Lock_release(&column->lock);
}

int32_t Column_scrollPosition(ScrollColumn *column)
{
    Lock_acquire(&column->lock);
    int32_t p = column->scrollPosition;
    Lock_release(&column->lock);
    return p;
}

void Column_setMoreFlags(ScrollColumn *column, uint32_t moreBefore, uint32_t moreAfter)
{
    Lock_acquire(&column->lock);
    column->moreBefore = moreBefore;
    column->moreAfter = moreAfter;
    Lock_release(&column->lock);
}

namespace {

// held[0 .. depth] are the columns whose locks are taken, outermost first;
// as the walks do, no more than 10 nested columns are entered.
void resetTree(ColumnNode *node, ScrollColumn **held, int32_t depth)
{
    // Clears measured on every list. The next lazy walk that may load then runs each loader again,
    // through walkList's re-measuring branch.
    if (!node)
        return;
    if (node->kind == ColumnNode_list) {
        node->measured = 0;
        for (uint32_t i = 0; i < node->count; i++)
            resetTree(node->items[i], held, depth);
    } else if (node->kind == ColumnNode_nested && node->source && node->source->acquire &&
               depth < ScrollPath_maxDepth) {
        ScrollColumn *nested = node->source->acquire(node->source->context);
        if (!nested)
            return;
        // A source that leads back to a column whose lock is already taken
        // here (a column shown inside itself) is not entered again: its
        // lists are reset already, and taking its lock twice would never
        // return.
        bool entered = false;
        for (int32_t i = 0; i <= depth && !entered; i++)
            entered = held[i] == nested;
        if (!entered) {
            held[depth + 1] = nested;
            Lock_acquire(&nested->lock);
            resetTree(nested->content, held, depth + 1);
            Lock_release(&nested->lock);
        }
        if (node->source->release)
            node->source->release(node->source->context, nested);
    }
}

} // namespace

void Column_resetMeasures(ScrollColumn *column)
{
    // held[0] is the column itself, whose lock stays taken for the whole reset, nested columns
    // included.
    ScrollColumn *held[ScrollPath_maxDepth + 1] = {column};
    Lock_acquire(&column->lock);
    resetTree(column->content, held, 0);
    Lock_release(&column->lock);
}

// ------------------------------------------------------------- walking

int Column_walk(ScrollColumn *column, ColumnWalk *walk, ColumnNode *content)
{
    // Content that is not a list has nothing to walk, and the result is Res_ok.
    if (!content || walk->stop)
        return Res_ok;
    // walk->column names the column being walked while its hooks run, and is restored afterwards.
    // Column_walkFrom reads it as the outer column.
    ScrollColumn *saved = walk->column;
    walk->column = column;
    int r = content->kind == ColumnNode_list ? walkList(walk, content) : Res_ok;
    walk->column = saved;
    return r;
}

int Column_walkFrom(ScrollColumn *column, ColumnWalk *walk)
{
    if (!column || !walk)
        return Res_ok;
    // The nested column inherits the walk's layout width and the outer column's visible height and
    // scroll position. These are written into it before its content is walked.
    ScrollColumn *outer = walk->column;
    int32_t width = walk->state.layoutWidth, visible = 0, position = 0;
    if (outer) {
        Lock_acquire(&outer->lock);
        visible = outer->visibleHeight;
        position = outer->scrollPosition;
        Lock_release(&outer->lock);
    }
    Lock_acquire(&column->lock);
    column->layoutWidth = width;
    column->visibleHeight = visible;
    column->scrollPosition = position;
    ColumnNode *content = column->content;
    Lock_release(&column->lock);
    return Column_walk(column, walk, content);
}

int Column_onSourceChanged(ColumnWalk *walk, ColumnNode *item)
{
    ColumnSource *source = item ? item->source : nullptr;
    // A missing walk, item, source or acquire callback, or a failed acquire, leaves the nested
    // column out without an error.
    if (!walk || !source || !source->acquire)
        return Res_ok;
    ScrollColumn *nested = source->acquire(source->context);
    if (!nested)
        return Res_ok;
    int r = Res_ok;
    // Pushing the source onto the path lets collectLine tag the nested column's lines with it.
    // Beyond the depth limit the push fails and the column is silently skipped.
    if (ScrollPath_push(&walk->path, source, nested) == Res_ok) {
        r = Column_walkFrom(nested, walk);
        walk->path.count--;
    }
    if (source->release)
        source->release(source->context, nested);
    return r;
}

// ---------------------------------------------------------- scrolling

int Column_scrollForward(ScrollColumn *column, int32_t distance, int stopAtUnmeasured,
                         int32_t *overshoot)
{
    // A negative distance becomes 0, so the forward call never moves backward; the backward call
    // below clamps positive distances the same way.
    return scroll(column, std::max(distance, 0), stopAtUnmeasured, overshoot);
}

int Column_scrollBackward(ScrollColumn *column, int32_t distance, int stopAtUnmeasured,
                          int32_t *overshoot)
{
    return scroll(column, std::min(distance, 0), stopAtUnmeasured, overshoot);
}

// Moves by *distance within the range's limits and leaves in *distance the part not taken. Returns
// 1 when the anchor moved and 0 otherwise. A zero distance or a failed walk returns 0 with
// *distance unchanged.
int Column_scrollBy(ScrollColumn *column, int32_t *distance)
{
    int32_t wanted = *distance;
    if (wanted == 0)
        return 0;
    FlatLines flat;
    if (flatten(column, 0, &flat) != Res_ok)
        return 0;
    Range range{};
    rangeOf(column, flat, &range);
    // With position 100, maximum 120 and a wanted distance of 50, the target becomes 120.
    // *distance is then 30, and the result is 1.
    int64_t target = range.position + wanted;
    // A position already past a limit is not pulled back by a scroll
    // towards it.
    if (wanted > 0)
        target = std::min(target, std::max(range.position, range.maximum));
    else
        target = std::max(target, std::min(range.position, range.minimum));
    *distance = clamp32(range.position + wanted - target);
    int moved = target != range.position;
    if (moved) {
        int32_t overshoot = 0;
        moveTo(column, flat, target, wanted < 0, &overshoot);
    }
    Mem_free(flat.lines);
    return moved ? 1 : 0;
}

int Column_scrollLines(ScrollColumn *column, int32_t distance)
{
    // Returns a Res code, unlike Column_scrollBy. The scroll may load lists as it walks.
    if (distance == 0)
        return Res_ok;
    int32_t overshoot = 0;
    return distance > 0 ? Column_scrollForward(column, distance, 0, &overshoot)
                        : Column_scrollBackward(column, distance, 0, &overshoot);
}

int32_t Column_topMargin(ScrollColumn *column)
{
    ScrollAnchor anchor{};
    Column_getAnchor(column, &anchor);
    // At the default offset of -bottomMargin this gives 0, and it grows as the anchor moves
    // further above the first line.
    return clamp32(-(int64_t(anchor.offset) + Column_bottomMargin));
}

int Column_settle(ScrollColumn *column)
{
    FlatLines flat;
    int r = flatten(column, 0, &flat);
    if (r != Res_ok)
        return r;
    Range range{};
    rangeOf(column, flat, &range);
    // Pulls the position into [minimum, maximum]. With no lines, moveTo still runs so the anchor's
    // offset takes the clamped value.
    int64_t target = std::clamp(range.position, range.minimum, range.maximum);
    if (target != range.position || !flat.count) {
        int32_t overshoot = 0;
        moveTo(column, flat, target, target < range.position, &overshoot);
        range.position = target;
    }
    // The flags are computed from the settled position, so they match the stored anchor.
    setFlags(column, range);
    Mem_free(flat.lines);
    return Res_ok;
}

// Updates only the more-before and more-after flags; the anchor is left as it is.
int Column_refreshFlags(ScrollColumn *column)
{
    FlatLines flat;
    int r = flatten(column, 0, &flat);
    if (r != Res_ok)
        return r;
    Range range{};
    rangeOf(column, flat, &range);
    setFlags(column, range);
    Mem_free(flat.lines);
    return Res_ok;
}

int Column_lineRect(ScrollColumn *column, ColumnNode *list, uint32_t index, Rect *out)
{
    *out = Rect{};
    if (!list || list->kind != ColumnNode_list)
        return Res_nullInput;
    ColumnWalk walk;
    initWalk(&walk, column, 0);
    Lock_acquire(&column->lock);
    walk.state.layoutWidth = column->layoutWidth;
    Lock_release(&column->lock);
    // The list is loaded or re-measured at the column's layout width before it is read. A loader's
    // error is returned as is.
    if (!list->loaded || !list->measured) {
        int r = loadList(&walk, list);
        if (r != Res_ok)
            return r;
    }
    // An index past the list's items gives Res_noSuchPage; Column_relayout treats that as nothing
    // to keep.
    if (index >= list->count)
        return Res_noSuchPage;
    return lineRectOf(list->items[index], walk.state.layoutWidth, out);
}

int Column_relayout(ScrollColumn *column, int32_t layoutWidth, int32_t visibleHeight)
{
    ScrollAnchor anchor{};
    Column_getAnchor(column, &anchor);
    // Only an anchor on a line of the column itself keeps its place across a relayout. It keeps
    // its relative place in the line: offset 10 of extent 40 is 0.25, and with a new extent of 60
    // it becomes offset 15.
    bool keep = anchor.kind == ScrollAnchor_line && !anchor.source && anchor.list;
    double fraction = keep && anchor.extent ? double(anchor.offset) / double(anchor.extent) : 0.0;
    // The size is stored and the measures reset before the line is measured again. Column_lineRect
    // then reloads the list at the new width.
    Column_setSize(column, layoutWidth, visibleHeight);
    Column_resetMeasures(column);
    if (!keep)
        return Res_ok;
    Rect rect{};
    int r = Column_lineRect(column, anchor.list, uint32_t(anchor.index), &rect);
    // A line that is gone or now empty leaves the anchor as it was. Only a real error is returned.
    if (r != Res_ok || rect.y0 >= rect.y1)
        return r == Res_noSuchPage ? Res_ok : r;
    anchor.extent = extentOf(rect);
    anchor.offset = clamp32(int64_t(fraction * double(anchor.extent)));
    storeAnchor(column, anchor);
    return Res_ok;
}

int Column_extent(ScrollColumn *column, int32_t *top, int32_t *height)
{
    *top = 0;
    *height = 0;
    FlatLines flat;
    int r = flatten(column, 0, &flat);
    if (r != Res_ok)
        return r;
    *top = clamp32(
        std::max<int64_t>(0, int64_t(Column_topMarginRange) - Column_visibleHeight(column)));
    *height = clamp32(std::max<int64_t>(0, flat.total + Column_bottomMargin));
    Mem_free(flat.lines);
    return Res_ok;
}

namespace {

// y is the top of the next line, counting downwards from 0 at the first line, unlike lineRectOf's
// upward rectangles.
struct VisitState {
    ColumnVisitFn fn;
    void *argument;
    int32_t stopPastEnd;
    int32_t end;
    int64_t y;
};

int visitLine(ColumnWalk *walk, ColumnNode *, uint32_t, ColumnNode *line, const Rect *rect)
{
    VisitState *v = static_cast<VisitState *>(walk->argument);
    int32_t extent = extentOf(*rect);
    // The check uses the next line's top, so a line that starts at or before end is still visited.
    // With extents 20 and 30 and end 25, lines at 0 and 20 are passed, and a third line at 50
    // stops the walk.
    if (v->stopPastEnd && v->y > v->end) {
        walk->stop = 1;
        return Res_ok;
    }
    // With extents 20 and 30, the lines are placed at {x0, 0, x1, 20} and {x0, 20, x1, 50}.
    Rect placed{rect->x0, clamp32(v->y), rect->x1, clamp32(v->y + extent)};
    v->y += extent;
    return v->fn(v->argument, line, &placed);
}

} // namespace

// The walk may load, and the rectangles are in column units, counting from 0 at the first line.
// fn's error ends the walk and is returned.
int Column_visitLines(ScrollColumn *column, ColumnVisitFn fn, int32_t stopPastEnd, int32_t end,
                      void *argument)
{
    if (!fn)
        return Res_ok;
    ColumnWalk walk;
    initWalk(&walk, column, 0);
    Lock_acquire(&column->lock);
    walk.state.layoutWidth = column->layoutWidth;
    ColumnNode *content = column->content;
    Lock_release(&column->lock);
    VisitState state{fn, argument, stopPastEnd, end, 0};
    walk.line = visitLine;
    walk.argument = &state;
    return Column_walk(column, &walk, content);
}

int Column_visitLinesSimple(ScrollColumn *column, ColumnVisitFn fn, void *argument)
{
    return Column_visitLines(column, fn, 0, 0, argument);
}

// ------------------------------------------------------------ the path

void ScrollPath_init(ScrollPath *path)
{
    std::memset(path, 0, sizeof(*path));
}

int ScrollPath_push(ScrollPath *path, ColumnSource *source, ScrollColumn *column)
{
    // A full path returns Res_noMemory and is left unchanged.
    if (path->count >= ScrollPath_maxDepth)
        return Res_noMemory;
    path->source[path->count] = source;
    path->column[path->count] = column;
    path->count++;
    return Res_ok;
}

void ScrollPath_pop(ScrollPath *path)
{
    if (path->count > 0)
        path->count--;
}

// Releases, innermost first, every column that came with a source. Slot 0 holds the outer column
// with a null source, so it is not released.
void ScrollPath_release(ScrollPath *path)
{
    while (path->count > 0) {
        int32_t i = --path->count;
        ColumnSource *s = path->source[i];
        if (s && s->release && path->column[i])
            s->release(s->context, path->column[i]);
    }
    ScrollPath_init(path);
}

// Follows the anchors' sources down from column, keeping each nested column acquired. It stops at
// an anchor without a source, a failed acquire, a source that leads back to the same column, or
// the depth limit. ScrollPath_release gives the columns back.
void ScrollPath_enter(ScrollPath *path, ScrollColumn *column)
{
    ScrollPath_init(path);
    if (!column)
        return;
    // An empty path always has room.
    (void)ScrollPath_push(path, nullptr, column);
    ScrollColumn *at = column;
    while (path->count < ScrollPath_maxDepth) {
        ScrollAnchor anchor{};
        Column_getAnchor(at, &anchor);
        ColumnSource *s = anchor.source;
        if (!s || !s->acquire)
            return;
        ScrollColumn *nested = s->acquire(s->context);
        if (!nested || nested == at) {
            if (nested && s->release)
                s->release(s->context, nested);
            return;
        }
        // The loop stops at the path's depth, so there is room.
        (void)ScrollPath_push(path, s, nested);
        at = nested;
    }
}

// Each column on the path gets the anchor. A path of one column keeps the anchor's source
// unchanged.
void ScrollPath_storeAnchor(ScrollPath *path, const ScrollAnchor *anchor)
{
    for (int32_t i = 0; i < path->count; i++) {
        ScrollAnchor a = *anchor;
        // The innermost column holds the line itself.
        if (i == path->count - 1 && i > 0)
            a.source = nullptr;
        Column_setAnchor(path->column[i], &a);
    }
}

// ----------------------------------------------------- saved positions

int32_t *ScrollPosition_snapshot(ScrollPosition *position)
{
    // Copies under the position's lock. The layout is five words, then the id count at [5], then
    // the ids from [6]. The caller frees the copy with Mem_free; null means the allocation failed.
    Lock_acquire(&position->lock);
    uint32_t n = position->ids ? position->idCount : 0;
    int32_t *out = static_cast<int32_t *>(Mem_malloc((size_t(6) + n) * sizeof(int32_t)));
    if (out) {
        for (int i = 0; i < 5; i++)
            out[i] = position->words[i];
        out[5] = int32_t(n);
        for (uint32_t i = 0; i < n; i++)
            out[6 + i] = int32_t(position->ids[i]);
    }
    Lock_release(&position->lock);
    return out;
}

// Locate gives this anchor position -bottomMargin, which is Range's minimum, so a column at its
// default shows its top limit.
void Column_defaultAnchor(ScrollAnchor *out)
{
    *out =
        ScrollAnchor{ScrollAnchor_start, nullptr, nullptr, 0, 0, 0, -int32_t(Column_bottomMargin)};
}

// Reads the snapshot's kind at [0], index at [1], offset at [2] and id count at [5]. Anchors other
// than line anchors are stored directly. The given layoutWidth is used only when the column's size
// was never set.
int Column_restoreAnchor(ScrollColumn *column, const int32_t *snapshot, int32_t layoutWidth)
{
    int32_t kind = snapshot[0], savedIndex = snapshot[1], savedOffset = snapshot[2];
    uint32_t n = uint32_t(snapshot[5]);
    const int32_t *ids = snapshot + 6;
    ScrollAnchor anchor{};
    if (kind != int32_t(ScrollAnchor_line)) {
        anchor = ScrollAnchor{uint32_t(kind), nullptr, nullptr, savedIndex, 0, 0, savedOffset};
        Column_setAnchor(column, &anchor);
        return Res_ok;
    }
    Lock_acquire(&column->lock);
    if (column->sizeSet != 1)
        column->layoutWidth = layoutWidth;
    ColumnNode *list = column->content;
    int32_t width = column->layoutWidth;
    Lock_release(&column->lock);

    ColumnWalk walk;
    initWalk(&walk, column, 0);
    walk.state.layoutWidth = width;
    ColumnSource *nested = nullptr;
    // ids[0] must match the content list's own id. Each later id picks an item of the current
    // list: a list item is descended into, and a nested item ends the search with its source.
    bool followed = n > 0 && list && list->kind == ColumnNode_list && uint32_t(ids[0]) == list->id;
    for (uint32_t step = 1; followed && step < n && !nested; step++) {
        // A list that cannot be loaded (no memory, say) says nothing of
        // whether the path is still there: the error goes up and the
        // anchor stays as it was, so the saved place is not lost.
        if (!list->loaded) {
            int r = loadList(&walk, list);
            if (r != Res_ok)
                return r;
        }
        ColumnNode *next = nullptr;
        for (uint32_t i = 0; i < list->count && !next && !nested; i++) {
            ColumnNode *item = list->items[i];
            if (item->id != uint32_t(ids[step]))
                continue;
            if (item->kind == ColumnNode_list)
                next = item;
            else if (item->kind == ColumnNode_nested)
                nested = item->source;
        }
        if (next)
            list = next;
        else if (!nested)
            followed = false;
    }
    // The final list is loaded so its item count and its lines can be checked below.
    if (followed && !nested && !list->loaded) {
        int r = loadList(&walk, list);
        if (r != Res_ok)
            return r;
    }
    if (!followed) {
        Column_defaultAnchor(&anchor);
    } else if (nested) {
        // Inside a nested column, the saved index and offset are kept without checking; locate
        // places such an anchor at the nested column's first line.
        anchor = ScrollAnchor{ScrollAnchor_line, nested, nullptr, savedIndex, 0, 0, savedOffset};
    } else {
        anchor = ScrollAnchor{ScrollAnchor_line, nullptr, list, savedIndex, 0, 0, savedOffset};
        // An empty list gives the default anchor. An index out of range gives the last line with
        // offset 0.
        if (list->count == 0) {
            Column_defaultAnchor(&anchor);
        } else if (savedIndex < 0 || uint32_t(savedIndex) >= list->count) {
            anchor.index = int32_t(list->count - 1);
            anchor.offset = 0;
        }
        Rect rect{};
        // The anchor is given its line's extent, so scroll's fast path works on the restored
        // anchor. After the empty-list default, anchor.list is null and this step is skipped.
        if (anchor.list && lineRectOf(list->items[anchor.index], width, &rect) == Res_ok)
            anchor.extent = extentOf(rect);
    }
    Column_setAnchor(column, &anchor);
    return Res_ok;
}

int Column_restorePosition(ScrollColumn *column, ScrollPosition *position)
{
    int32_t *snapshot = ScrollPosition_snapshot(position);
    if (!snapshot)
        return Res_noMemory;
    // The width passed is the column's own, so the restore keeps it whether or not sizeSet is set.
    Lock_acquire(&column->lock);
    int32_t width = column->layoutWidth;
    Lock_release(&column->lock);
    int r = Column_restoreAnchor(column, snapshot, width);
    Mem_free(snapshot);
    return r;
}

// ------------------------------------------------------------ view glue

// -------------------------------------------------------- the table

namespace {

// Exposes the column's margin and depth constants through Column_resourceTable.
constexpr ColumnResources columnResources{Column_bottomMargin, Column_topMarginRange,
                                          ScrollPath_maxDepth};

} // namespace

int Column_resourceTable(const ColumnResources **out)
{
    if (!out)
        return Res_nullInput;
    *out = &columnResources;
    return Res_ok;
}

// 16.16 division, so 100 divided by 0x20000 (2.0) gives 50. A divisor of 0 gives 0, and results
// outside the int32 range saturate.
int32_t Fixed_div(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    return clamp32((int64_t(a) * 65536) / b);
}

// A new state starts at scale 1.0 (0x10000) with the identity matrix and remembers column.
int View_createColumnState(ScrollColumn *column, ViewColumnState **out)
{
    *out = static_cast<ViewColumnState *>(Mem_calloc(1, sizeof(ViewColumnState)));
    if (!*out)
        return Res_noMemory;
    (*out)->column = column;
    (*out)->scale = 0x10000;
    Matrix_setIdentity(&(*out)->matrix);
    return Res_ok;
}

void View_freeColumnState(ViewColumnState *state)
{
    if (!state)
        return;
    // Freeing the state frees the column's content tree, through Column_setContent with null, but
    // not the column itself.
    if (state->column)
        Column_setContent(state->column, nullptr);
    Mem_free(state);
}

ScrollColumn *View_columnOf(ViewColumnState *state)
{
    return state ? state->column : nullptr;
}

int32_t View_columnScrollPosition(ViewColumnState *state)
{
    return state && state->column ? Column_scrollPosition(state->column) : 0;
}

void View_toColumnPoint(const ViewColumnState *state, Point *point)
{
    // Undoes the view scale first, then the matrix; View_fromColumnVector applies them in the
    // opposite order.
    int32_t x = Fixed_div(point->x, state->scale), y = Fixed_div(point->y, state->scale);
    Matrix_untransformPoint(point, x, y, &state->matrix);
}

void View_toColumnVector(const ViewColumnState *state, Point *vector)
{
    // A vector is a difference of points, so the matrix's translation is dropped.
    Matrix m = state->matrix;
    m.tx = 0;
    m.ty = 0;
    int32_t x = Fixed_div(vector->x, state->scale), y = Fixed_div(vector->y, state->scale);
    Matrix_untransformPoint(vector, x, y, &m);
}

void View_fromColumnVector(const ViewColumnState *state, Point *vector)
{
    Matrix m = state->matrix;
    m.tx = 0;
    m.ty = 0;
    Matrix_transformPoint(vector, vector->x, vector->y, &m);
    vector->x = Fixed_mul(vector->x, state->scale);
    vector->y = Fixed_mul(vector->y, state->scale);
}

// Converts the view distance to column units, scrolls with Column_scrollBy and converts the
// untaken part back. *moved is Column_scrollBy's 0 or 1.
int View_scrollColumn(ViewColumnState *state, int32_t *moved, int32_t *distance)
{
    *moved = 0;
    if (!state || !state->column)
        return Res_nullInput;
    Point v{0, *distance};
    View_toColumnVector(state, &v);
    int32_t left = v.y;
    *moved = Column_scrollBy(state->column, &left);
    Point back{0, left};
    View_fromColumnVector(state, &back);
    *distance = back.y == 0 && left != 0 ? (left < 0 ? -1 : 1) : back.y;
    return Res_ok;
}

int View_columnExtent(ViewColumnState *state, int32_t *top, int32_t *height)
{
    *top = 0;
    *height = 0;
    if (!state || !state->column)
        return Res_nullInput;
    int32_t t = 0, h = 0;
    int r = Column_extent(state->column, &t, &h);
    if (r != Res_ok)
        return r;
    // Both figures are converted as vectors, that is, scaled and transformed without translation.
    Point a{0, t}, b{0, h};
    View_fromColumnVector(state, &a);
    View_fromColumnVector(state, &b);
    *top = a.y;
    *height = b.y;
    return Res_ok;
}

int View_visitColumnLines(ViewColumnState *state, ColumnVisitFn fn, int32_t stopPastEnd,
                          int32_t end, void *argument)
{
    if (!state || !state->column)
        return Res_ok;
    // The rectangles reach fn in column units, unconverted; View_callWithBox shifts them by the
    // box's top.
    return Column_visitLines(state->column, fn, stopPastEnd, end, argument);
}

namespace {

struct ItemVisit {
    ColumnNodeFn fn;
    void *argument;
};

int visitItem(ColumnWalk *walk, ColumnNode *list, uint32_t index)
{
    ItemVisit *v = static_cast<ItemVisit *>(walk->argument);
    return v->fn(v->argument, list->items[index]);
}

} // namespace

// A ColumnVisitFn for the visit functions. It keeps the first line whose top is at or below
// keep->position, in the downward y of Column_visitLines. After a line is found, later calls do
// nothing.
int View_firstLineBelow(void *argument, ColumnNode *line, const Rect *rect)
{
    FirstLineBelow *keep = static_cast<FirstLineBelow *>(argument);
    if (!keep || keep->found || !rect || rect->y0 < keep->position)
        return Res_ok;
    keep->found = 1;
    keep->line = line;
    keep->rect = *rect;
    return Res_ok;
}

int View_visitColumnItems(ViewColumnState *state, ColumnNodeFn fn, void *argument)
{
    ScrollColumn *column = state ? state->column : nullptr;
    if (!column || !fn)
        return Res_ok;
    ColumnWalk walk;
    initWalk(&walk, column, 0);
    // With no lines emitted, only the item hook runs. It sees every item, lists and nested columns
    // included, in walk order.
    walk.emitLines = 0;
    Lock_acquire(&column->lock);
    walk.state.layoutWidth = column->layoutWidth;
    ColumnNode *content = column->content;
    Lock_release(&column->lock);
    ItemVisit visit{fn, argument};
    walk.item = visitItem;
    walk.argument = &visit;
    return Column_walk(column, &walk, content);
}

int View_callWithBox(ViewColumnState *state, ColumnVisitFn fn, void *argument, ColumnNode *line,
                     const Rect *rect)
{
    if (!state || !fn || !rect)
        return Res_ok;
    int32_t top = state->box.y0;
    // Shifts the rectangle by the box's top, with the sums saturated to the int32 range.
    Rect shifted{rect->x0, clamp32(int64_t(rect->y0) + top), rect->x1,
                 clamp32(int64_t(rect->y1) + top)};
    return fn(argument, line, &shifted);
}

int View_refreshColumn(ViewColumnState *state, ScrollPosition *position)
{
    if (!state || !state->column || !position)
        return Res_ok;
    return Column_restorePosition(state->column, position);
}

int View_columnQuery(ViewColumnState *state, uint32_t *before, uint32_t *after)
{
    // Without a column this gives Res_noSuchPage and leaves the outputs unset. The flags are the
    // ones Column_settle or Column_refreshFlags last stored.
    if (!state || !state->column)
        return Res_noSuchPage;
    ScrollColumn *c = state->column;
    Lock_acquire(&c->lock);
    *before = c->moreBefore;
    *after = c->moreAfter;
    Lock_release(&c->lock);
    return Res_ok;
}

// Places the column for a view box. In both cases the scroll position becomes the box's top-left y
// in column units. When the state was set before with the same matrix a and scale, a move of the
// box's top becomes a scroll, and only the flags are refreshed. Otherwise the box's size sets the
// layout, the anchor is kept through Column_relayout, and the position is settled.
int Column_setupForView(ViewColumnState *state, const Rect *box, const Matrix *matrix,
                        int32_t pageScale)
{
    if (!state || !state->column || !box || !matrix)
        return Res_nullInput;
    ScrollColumn *column = state->column;
    bool same = state->set && state->matrix.a == matrix->a && state->scale == pageScale;
    Rect previous = state->box;
    state->scale = pageScale > 0 ? pageScale : 0x10000;
    state->matrix = *matrix;
    Point corner{box->x0, box->y0};
    View_toColumnPoint(state, &corner);
    Column_setScrollPosition(column, corner.y);
    int r = Res_ok;
    if (same) {
        // With identity and scale 1.0, a box top moving from 100 to 80 scrolls the column by -20,
        // which is a backward scroll.
        Point move{0, box->y0 - previous.y0};
        View_toColumnVector(state, &move);
        if (move.y != 0)
            r = Column_scrollLines(column, move.y);
        if (r == Res_ok)
            r = Column_refreshFlags(column);
    } else {
        Point size{box->x1 - box->x0, box->y1 - box->y0};
        View_toColumnVector(state, &size);
        // The sizes are taken as absolute values, since the matrix may flip an axis and make them
        // negative.
        r = Column_relayout(column, size.x < 0 ? -size.x : size.x, size.y < 0 ? -size.y : size.y);
        if (r == Res_ok)
            r = Column_settle(column);
    }
    // The box is stored even when a step failed, so the next call compares against it.
    state->box = *box;
    state->set = 1;
    return r;
}
