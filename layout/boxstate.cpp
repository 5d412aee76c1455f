// Box states: entering a block saves the box's block state in a frame one
// deeper than the current top (frames are allocated once per depth and
// reused), leaving it restores the state with the block's bounds united
// in; and the block state read from a computed style.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "document/edr/doc.h"
#include "document/style/lookup.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "layout/floatarea.h"
#include "layout/layout.h"

namespace {

// The width set on a box whose style carries a box record, outside flow mode 3; Box_applyStyle
// sets it over any width read from the style.
constexpr int32_t kUnconstrained = 0x2AAAAAAA;
constexpr uint32_t kMarkedBlockFlags = 73;
constexpr uint32_t kOverflowHiddenFlags = 40;
constexpr uint32_t kTooWideFlags = 12;

// Bounds are {x0, y0, x1, y1}. A box with nothing added yet is empty when either minimum lies past
// its maximum.
bool boundsEmpty(const int32_t b[4])
{
    return b[0] > b[2] || b[1] > b[3];
}

// Inverted extremes make the first min/max union with a real rectangle yield exactly that
// rectangle, and boundsEmpty reports true until then.
void emptyBounds(int32_t b[4])
{
    b[0] = b[1] = INT32_MAX;
    b[2] = b[3] = INT32_MIN;
}

// A property with no value (type 0) counts as auto, just as the keyword does.
bool isAuto(const Edr_Style *style, uint32_t id)
{
    uint32_t t = Edr_Style_get(style, id, nullptr);
    return t == 0 || t == KwId_auto;
}

// A paragraph of a format that indents into the page margin keeps a
// negative left or right margin, which the style's edges count as 0: its
// text moves out beyond its container's edge. Floated and positioned boxes
// and table parts keep the margins as read; the block builder stops the
// text at the edge of the area it flows in.
void keepNegativeSideMargins(LayoutBox *box, const Edr_Style *style, int32_t reference)
{
    BlockState &b = box->block;
    if (b.display != KwId_block && b.display != KwId_listItem)
        return;
    if (b.floatSide == KwId_left || b.floatSide == KwId_right || b.position != KwId_static)
        return;
    int32_t v = 0;
    // Only a negative reading overwrites. A zero or positive one keeps the value Box_applyStyle
    // already copied from the edges. Index 2 is the left side and index 3 the right.
    if (Edr_Style_getMeasure(style, PropId_marginLeft, &v, reference) && v < 0)
        b.margin[2] = v;
    if (Edr_Style_getMeasure(style, PropId_marginRight, &v, reference) && v < 0)
        b.margin[3] = v;
}

} // namespace

// The box and its shared frame stack start zeroed. If either allocation fails, neither is kept and
// null is returned. The shared part starts with one reference, and itemMark starts unset so that a
// pop sets no clear offset.
LayoutBox *Box_create(Edr_Doc *doc)
{
    LayoutBox *box = static_cast<LayoutBox *>(Mem_calloc(1, sizeof(LayoutBox)));
    BoxShared *shared = static_cast<BoxShared *>(Mem_calloc(1, sizeof(BoxShared)));
    if (!box || !shared) {
        Mem_free(box);
        Mem_free(shared);
        return nullptr;
    }
    shared->refCount = 1;
    box->shared = shared;
    box->document = doc;
    box->context = doc ? doc->app : nullptr;
    emptyBounds(box->bounds);
    box->block.itemMark = Layout_unset;
    return box;
}

void Box_free(LayoutBox *box)
{
    if (!box)
        return;
    BoxShared *shared = box->shared;
    // Only the last holder of the shared part tears it down. It pops every pushed frame onto this
    // box, empties both saved-lookup stacks, then frees the whole frame chain from the bottom.
    // That includes frames popped earlier, which stay allocated for reuse.
    if (shared && --shared->refCount == 0) {
        while (shared->top)
            Box_popState(box);
        BoxShared_truncateSaved(shared, 0, nullptr);
        BoxShared_truncateSaved(shared, 1, nullptr);
        BoxFrame *f = shared->bottom;
        while (f) {
            BoxFrame *deeper = f->deeper;
            Mem_free(f);
            f = deeper;
        }
        Mem_free(shared);
    }
    Mem_free(box);
}

void BoxShared_truncateSaved(BoxShared *shared, uint32_t which, SavedLookup *tail)
{
    // Any index above 1 is ignored. Entries are popped until tail is on top. A null tail, or one
    // not in the stack, empties the stack.
    if (!shared || which > 1)
        return;
    SavedLookup **top = &shared->savedLookups[which];
    while (*top && *top != tail) {
        SavedLookup *e = *top;
        *top = e->below;
        Edr_StyleLookup_free(e->lookup);
        Edr_Style_release(e->style);
        Mem_free(e);
    }
}

int Box_pushState(LayoutBox *box)
{
    BoxShared *shared = box->shared;
    BoxFrame *top = shared->top;
    // A frame is reused when its depth was reached before. Otherwise it is allocated and linked as
    // the deeper frame, or as the bottom when nothing is pushed. On Res_noMemory the box is left
    // unchanged.
    BoxFrame *f = top ? top->deeper : shared->bottom;
    if (!f) {
        f = static_cast<BoxFrame *>(Mem_calloc(1, sizeof(BoxFrame)));
        if (!f)
            return Res_noMemory;
        if (top)
            top->deeper = f;
        else
            shared->bottom = f;
    }
    f->below = top;
    f->stateFlags = box->stateFlags;
    f->availableWidth = box->availableWidth;
    f->savedWord = box->savedWord;
    std::memcpy(f->avail, box->avail, sizeof(f->avail));
    std::memcpy(f->bounds, box->bounds, sizeof(f->bounds));
    f->maxX = box->maxX;
    f->minY = box->minY;
    f->block = box->block;
    // The box's bounds start empty, so the inner block's extent is gathered apart from the outer
    // one and united with it at pop.
    emptyBounds(box->bounds);
    shared->top = f;
    return Res_ok;
}

void Box_popState(LayoutBox *box)
{
    BoxShared *shared = box->shared;
    BoxFrame *f = shared ? shared->top : nullptr;
    if (!f)
        return;
    // The clear offset is taken from the inner block's itemMark, before the outer block state is
    // restored over it.
    if (box->block.itemMark != Layout_unset && box->items)
        FloatArea_setClearOffset(box->items, box->block.itemMark);
    if (!boundsEmpty(box->bounds)) {
        // The inner bounds are widened by the inner block's side margins, in 64 bits and clamped.
        // With bounds 100..300 and margins 20 and 10, the result is 80..310. Keeping x1 at least
        // x0 stops a large negative right margin from inverting the range: 100..110 with a right
        // margin of -50 gives 100..100.
        int64_t x0 = int64_t(box->bounds[0]) - box->block.margin[2];
        int64_t x1 = int64_t(box->bounds[2]) + box->block.margin[3];
        x0 = std::clamp<int64_t>(x0, INT32_MIN, INT32_MAX);
        x1 = std::clamp<int64_t>(std::max(x1, x0), INT32_MIN, INT32_MAX);
        box->bounds[0] = int32_t(x0);
        box->bounds[2] = int32_t(x1);
    }
    if (!boundsEmpty(f->bounds)) {
        if (boundsEmpty(box->bounds)) {
            std::memcpy(box->bounds, f->bounds, sizeof(box->bounds));
        } else {
            box->bounds[0] = std::min(box->bounds[0], f->bounds[0]);
            box->bounds[1] = std::min(box->bounds[1], f->bounds[1]);
            box->bounds[2] = std::max(box->bounds[2], f->bounds[2]);
            box->bounds[3] = std::max(box->bounds[3], f->bounds[3]);
        }
    }
    box->stateFlags = f->stateFlags;
    box->availableWidth = f->availableWidth;
    box->savedWord = f->savedWord;
    std::memcpy(box->avail, f->avail, sizeof(box->avail));
    box->block = f->block;
    // The block state reverts to the saved one, but extents only grow across nesting: the larger
    // maxX and the smaller minY are kept.
    box->maxX = std::max(box->maxX, f->maxX);
    box->minY = std::min(box->minY, f->minY);
    shared->top = f->below;
}

void Box_applyStyle(LayoutBox *box, Edr_Style *style)
{
    BlockState &b = box->block;
    // The top frame holds the state saved by the last push. When this runs after Box_pushState,
    // that is the container's block, whose textAlign seeds the alignment.
    const BoxFrame *enclosing = box->shared ? box->shared->top : nullptr;
    b.boxFlags = 0;
    b.itemMark = Layout_unset;
    b.position = box->flowMode ? uint32_t(KwId_static) : Edr_Style_getProp74(style);
    bool absolute = b.position == KwId_absolute;
    // Absolute boxes size against the width of the avail rectangle, computed in 64 bits; others
    // size against availableWidth.
    int32_t reference =
        absolute ? int32_t(int64_t(box->avail[2]) - box->avail[0]) : box->availableWidth;

    Edr_Edges m{}, bo{}, p{};
    int32_t band = box->items ? FloatArea_bandWidth(box->items) : reference;
    Edr_Style_getEdges(style, &m, &bo, &p, band);
    // The edges are reordered to top, bottom, left, right, the index order that Box_popState and
    // keepNegativeSideMargins rely on.
    const int32_t margins[4] = {m.top, m.bottom, m.left, m.right};
    const int32_t borders[4] = {bo.top, bo.bottom, bo.left, bo.right};
    const int32_t paddings[4] = {p.top, p.bottom, p.left, p.right};
    std::memcpy(b.margin, margins, sizeof(b.margin));
    std::memcpy(b.border, borders, sizeof(b.border));
    std::memcpy(b.padding, paddings, sizeof(b.padding));
    b.display = Edr_Style_get(style, PropId_display, nullptr);
    b.direction = Edr_Style_get(style, PropId_direction, nullptr);
    b.floatSide = Edr_Style_get(style, PropId_float, nullptr);
    b.textAlign = Edr_Style_getProp79Or33(style);
    if (box->marginIndents && box->flowMode == 0)
        keepNegativeSideMargins(box, style, band);

    // These are reset for each block; Box_popState merges the outer block's values back.
    box->maxX = box->minY = 0;
    b.width = 0;
    int32_t width = 0;
    bool hasWidth =
        !isAuto(style, PropId_width) && Edr_Style_clampProp90(style, &width, 0, reference) != 0;
    bool floatedOrAbsolute = absolute || b.floatSide == KwId_left || b.floatSide == KwId_right;
    if (!hasWidth && isAuto(style, PropId_width) && !floatedOrAbsolute && box->flowMode == 0 &&
        (b.display == KwId_block || b.display == KwId_listItem)) {
        // A block whose width is left to its container still keeps within
        // its max-width (and reaches its min-width): the width the
        // container would give it, clamped, becomes its width. On a web
        // page the limits size the content box, so the container's room
        // less the paddings and borders is what they clamp; elsewhere they
        // size the whole box. A box that neither limit changes keeps no
        // width of its own.
        int32_t room = int32_t(
            std::clamp<int64_t>(int64_t(reference) - b.margin[2] - b.margin[3], 0, INT32_MAX));
        const bool contentSized = style->context && style->context->boxSizing;
        const int64_t edges =
            contentSized ? int64_t(b.border[2]) + b.border[3] + b.padding[2] + b.padding[3] : 0;
        const int64_t candidate = std::max<int64_t>(int64_t(room) - edges, 0);
        int64_t limited = candidate;
        int32_t highest = 0;
        if (Edr_Style_getMeasure(style, PropId_maxWidth, &highest, room) && highest > 0 &&
            highest < limited)
            limited = highest;
        int32_t lowest = 0;
        if (Edr_Style_getMeasure(style, PropId_minWidth, &lowest, room) && lowest > 0 &&
            lowest > limited)
            limited = lowest;
        // The check on the sum keeps a zero result from setting a width.
        if (limited != candidate && limited + edges > 0) {
            hasWidth = true;
            width = int32_t(std::min<int64_t>(limited + edges, INT32_MAX));
        }
    }
    if (hasWidth) {
        b.boxFlags |= BoxFlag_width;
        // The width is stored as a magnitude; INT32_MIN becomes INT32_MAX because its negation
        // overflows.
        b.width = width == INT32_MIN ? INT32_MAX : (width < 0 ? -width : width);
    }
    if (Edr_Style_get(style, PropId_boxRecord, nullptr) != 0 && box->flowMode != 3) {
        b.width = kUnconstrained;
        b.boxFlags |= kMarkedBlockFlags;
    }
    if (b.display == KwId_markedBlock)
        b.boxFlags |= BoxFlag_outOfFlow;
    // The sum is taken in 64 bits. For example, a width of 800 with margins 150 and 100 against a
    // reference of 1000 sums to 1050, which sets the flags.
    if (hasWidth && box->flowMode == 0 && int64_t(b.width) + b.margin[2] + b.margin[3] > reference)
        b.boxFlags |= kTooWideFlags;
    bool leftSet = !isAuto(style, PropId_left), rightSet = !isAuto(style, PropId_right);
    if (leftSet)
        b.boxFlags |= BoxFlag_left;
    if (rightSet)
        b.boxFlags |= BoxFlag_right;
    if (Edr_Style_get(style, PropId_overflow, nullptr) == KwId_hidden)
        b.boxFlags |= kOverflowHiddenFlags;
    bool floated = b.floatSide == KwId_left || b.floatSide == KwId_right;
    if (absolute || floated) {
        b.boxFlags |= BoxFlag_outOfFlow;
        if (absolute)
            b.boxFlags |= BoxFlag_positioned;
    }
    if (b.position == KwId_relative)
        b.boxFlags |= BoxFlag_positioned;
    // Both bits are cleared so that values from a previous block never carry over. Shrink-to-fit
    // applies only to floated or absolute boxes without a width that do not have both left and
    // right set.
    box->stateFlags &= ~uint32_t(BoxState_shrinkToFit | BoxState_resetsCounter);
    if ((floated || absolute) && !hasWidth && !(leftSet && rightSet))
        box->stateFlags |= BoxState_shrinkToFit;
    if (Edr_Style_get(style, PropId_counterReset, nullptr) == KwId_listItem)
        box->stateFlags |= BoxState_resetsCounter;

    // Alignment in the container: the enclosing block's text-align, then
    // the auto margins.
    uint32_t h =
        enclosing && !absolute && b.position != KwId_relative ? enclosing->block.textAlign : 0;
    bool autoLeft = Edr_Style_get(style, PropId_marginLeft, nullptr) == KwId_auto;
    bool autoRight = Edr_Style_get(style, PropId_marginRight, nullptr) == KwId_auto;
    // For an in-flow box, auto margins override the container's alignment: an auto left margin
    // pushes the box right, and both auto centre it.
    if (!absolute) {
        if (autoLeft && autoRight)
            h = KwId_center;
        else if (autoLeft)
            h = KwId_right;
        else if (autoRight)
            h = KwId_left;
    } else if (autoLeft && autoRight) {
        // An absolute box with both margins auto centres only when left, right and a width are all
        // given. Otherwise the sides that are set decide.
        if (!leftSet)
            h = rightSet ? KwId_right : KwId_left;
        else if (!rightSet)
            h = KwId_left;
        else if (hasWidth)
            h = KwId_center;
    } else if (autoLeft) {
        h = rightSet ? KwId_right : KwId_left;
    } else if (autoRight) {
        h = !leftSet && rightSet ? KwId_right : KwId_left;
    }
    // The start side is no alignment.
    bool rtl = b.direction == KwId_rtl;
    // The start side counts as 0. For example, an rtl in-flow block with only its left margin auto
    // gets right, which is then stored as 0.
    if ((!rtl && h == KwId_left) || (rtl && h == KwId_right))
        h = 0;
    b.hAlign = h;
}
