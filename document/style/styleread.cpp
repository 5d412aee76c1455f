// Typed readers of style sets: simple reads by type, measures against a
// reference, colours with fallbacks, border sides, the line record and the
// horizontal and vertical box edges.
//
// With flag bit 0 (a narrow view), margins and paddings are limited so that
// a box never spends most of a narrow screen on its edges.
#include "document/style/styleread.h"

#include <algorithm>
#include <cstdint>

#include "document/edr/doc.h"
#include "document/edr/layoutops.h"
#include "core/style/propids.h"

namespace {

// Lengths, integers and percentages sit in the low 32 bits of the first payload word; reading them
// back as signed keeps negative values such as negative margins.
int32_t payloadInt(const Edr_StylePayload &p)
{
    return int32_t(uint32_t(p.word));
}

// The measure of id against reference, 0 when unset.
int32_t measureOrZero(const Edr_Style *set, uint32_t id, int32_t reference)
{
    int32_t v = 0;
    // When reference is Edr_Style_refNoStore, getMeasure reports success without writing, so v
    // stays 0 and that case also reads as 0.
    if (!Edr_Style_getMeasure(set, id, &v, reference))
        return 0;
    return v;
}

// Any value that is not a length reads as 0, including a percentage, which is not resolved here.
int32_t lengthOrZero(const Edr_Style *set, uint32_t id)
{
    int32_t v = 0;
    return Edr_Style_getLength(set, id, &v) ? v : 0;
}

// Limits a pair {side 15, side 17} against reference (flag bit 0 only).
void limitPair(const Edr_Style *set, int32_t pair[2], int32_t reference)
{
    // With flag bit 2 the pair may use only reference/128; otherwise it may use half the
    // reference, and never more than 103082. A side that is cut becomes reference/128.
    int32_t limit =
        Edr_Style_isFlag4(set) ? reference / 128 : std::min(reference / 2, int32_t(103082));
    int32_t small = reference / 128;
    // The sides are cut one at a time until the pair fits: left to right cuts pair[0] and then
    // pair[1]. Right to left cuts pair[1], then pair[0], then pair[1] again. Example: reference
    // 655360, pair {80000, 50000}: the limit is 103082, the sum 130000 is over it, so pair[0]
    // becomes 5120. The new sum is 55120 and the loop stops.
    int order[3] = {0, 1, -1};
    if (Edr_Style_equals(set, PropId_direction, KwId_rtl)) {
        order[0] = 1;
        order[1] = 0;
        order[2] = 1;
    }
    for (int i = 0; i < 3 && order[i] >= 0; i++) {
        // Summed in 64 bits so that two huge sides cannot wrap round to a sum under the limit.
        if (int64_t(pair[0]) + pair[1] <= limit)
            break;
        pair[order[i]] = small;
    }
}

} // namespace

// ----------------------------------------------------------- simple reads

uint32_t Edr_Style_getValue(const Edr_Style *set, uint32_t id, uint32_t *type)
{
    // The same type is both returned and stored in *type. For a keyword value the type is the
    // keyword id itself, which is how Edr_Style_equals compares keywords.
    uint32_t t = Edr_Style_get(set, id, nullptr);
    if (type)
        *type = t;
    return t;
}

namespace {

// 0 when the value has another type, when the id is out of range, or when an override rule lacks
// the id. A 0 word is therefore not told apart from a missing value.
uintptr_t wordIfType(const Edr_Style *set, uint32_t id, uint32_t type)
{
    Edr_StylePayload p{};
    return Edr_Style_get(set, id, &p) == type ? p.word : 0;
}

} // namespace

uintptr_t Edr_Style_getString(const Edr_Style *set, uint32_t id)
{
    return wordIfType(set, id, PropType_ustr);
}

uintptr_t Edr_Style_getType11(const Edr_Style *set, uint32_t id)
{
    return wordIfType(set, id, PropType_matrix);
}

uintptr_t Edr_Style_getPayload16(const Edr_Style *set, uint32_t id)
{
    return wordIfType(set, id, PropType_columns);
}

// Only a true length succeeds; a percentage fails here, and Edr_Style_getMeasure is needed to
// resolve it against a reference.
int Edr_Style_getLength(const Edr_Style *set, uint32_t id, int32_t *out)
{
    Edr_StylePayload p{};
    if (Edr_Style_get(set, id, &p) != PropType_length)
        return 0;
    *out = payloadInt(p);
    return 1;
}

// Succeeds only for a value of type PropType_int; keyword values, whose type is the keyword id,
// fail.
int Edr_Style_getKeyword(const Edr_Style *set, uint32_t id, int32_t *out)
{
    Edr_StylePayload p{};
    if (Edr_Style_get(set, id, &p) != PropType_int)
        return 0;
    *out = payloadInt(p);
    return 1;
}

int Edr_Style_getMeasure(const Edr_Style *set, uint32_t id, int32_t *out, int32_t reference)
{
    Edr_StylePayload p{};
    uint32_t type = Edr_Style_get(set, id, &p);
    if (type == PropType_length) {
        *out = payloadInt(p);
        return 1;
    }
    // A percentage cannot be resolved against a zero or unknown reference, so it is reported as
    // unset rather than as 0.
    if (type != PropType_percent || reference == 0 || reference == Edr_Style_refUnknown)
        return 0;
    // Resolving against Edr_Style_refNoStore only reports that the value is measurable and leaves
    // *out alone.
    if (uint32_t(reference) == Edr_Style_refNoStore)
        return 1;
    // A large percentage of a large reference (damaged or hostile style
    // text) saturates instead of wrapping round to a small or negative size.
    int64_t v = int64_t(reference) * payloadInt(p) / (int64_t(100) << 16);
    *out = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return 1;
}

void Edr_Style_getWithFallback(const Edr_Style *set, uint32_t id, uint8_t out[4],
                               uint32_t paletteIndex)
{
    Edr_StylePayload p{};
    // A colour in the override property wins over the asked id. Any other type there falls through
    // to the id's own value.
    uint32_t type = Edr_Style_get(set, PropId_colourOverride, &p);
    if (type != PropType_colour)
        type = Edr_Style_get(set, id, &p);
    if (type == PropType_colour) {
        // The colour word's low byte goes to out[0] and its high byte to out[3], which the border
        // reader treats as the alpha.
        uint32_t w = uint32_t(p.word);
        out[0] = uint8_t(w);
        out[1] = uint8_t(w >> 8);
        out[2] = uint8_t(w >> 16);
        out[3] = uint8_t(w >> 24);
    } else if (type == KwId_transparent) {
        out[0] = out[1] = out[2] = out[3] = 0;
    } else {
        // Neither a colour nor transparent, for example unset or another keyword: the palette
        // colour at paletteIndex is used.
        Edr_Layout_paletteColour(nullptr, paletteIndex, out);
    }
}

int Edr_Style_getProp47(const Edr_Style *set, int32_t base, int32_t *out)
{
    Edr_StylePayload p{};
    uint32_t type = Edr_Style_get(set, PropId_lineHeight, &p);
    if (type == PropType_length) {
        *out = payloadInt(p);
        return 1;
    }
    if (type == PropType_int) {
        *out = int32_t(int64_t(base) * payloadInt(p) / 65536);
        return 1;
    }
    return 0;
}

uint32_t Edr_Style_getProp79Or33(const Edr_Style *set)
{
    // Any set type, including any keyword, is returned as it is. Only an unset value (type 0)
    // falls back to the direction: right for rtl, left otherwise.
    uint32_t t = Edr_Style_get(set, PropId_textAlign, nullptr);
    if (t)
        return t;
    return Edr_Style_equals(set, PropId_direction, KwId_rtl) ? KwId_right : KwId_left;
}

uint32_t Edr_Style_getProp74(const Edr_Style *set)
{
    // Sets with flag bit 0 are always static, whatever position they give. Fixed is reported as
    // absolute.
    if (Edr_Style_isFlag1(set))
        return KwId_static;
    switch (Edr_Style_get(set, PropId_position, nullptr)) {
    case KwId_absolute:
    case KwId_fixed: return KwId_absolute;
    case KwId_relative: return KwId_relative;
    default: return KwId_static;
    }
}

int Edr_Style_equals(const Edr_Style *set, uint32_t id, uint32_t value)
{
    return Edr_Style_get(set, id, nullptr) == value ? 1 : 0;
}

int Edr_Style_equalsEither(const Edr_Style *set, uint32_t id, uint32_t a, uint32_t b)
{
    uint32_t t = Edr_Style_get(set, id, nullptr);
    return t == a || t == b ? 1 : 0;
}

int Edr_Style_testProp87(const Edr_Style *set, int alsoCollapse, int fallback)
{
    // Collapse counts as hidden only when alsoCollapse is set. Any value other than hidden,
    // collapse or visible returns the caller's fallback.
    uint32_t t = Edr_Style_get(set, PropId_visibility, nullptr);
    if (t == KwId_hidden || (alsoCollapse && t == KwId_collapse))
        return 1;
    if (t == KwId_visible)
        return 0;
    return fallback;
}

uint32_t Edr_Style_borderKind(const Edr_Style *set, uint32_t id)
{
    // Any other keyword or type maps to 0, which every reader here takes as no border on that
    // side.
    switch (Edr_Style_get(set, id, nullptr)) {
    case KwId_dashed: return 3;
    case KwId_dotted: return 2;
    case KwId_double: return 5;
    case KwId_groove: return 6;
    case KwId_inset: return 8;
    case KwId_outset: return 9;
    case KwId_ridge: return 7;
    case KwId_solid: return 4;
    default: return 0;
    }
}

// ------------------------------------------------------------ box reads

int Edr_Style_getBorder(const Edr_Style *set, uint32_t side, Edr_Border *out)
{
    uint32_t styleId = PropId_outlineStyle, widthId = PropId_outlineWidth,
             colourId = PropId_outlineColor;
    // When the outline has a border kind, the outline's style, width and colour stand for every
    // side. Otherwise side picks the border; an id that is not top, right or bottom takes the left
    // side.
    if (!Edr_Style_borderKind(set, PropId_outlineStyle)) {
        switch (side) {
        case PropId_borderTopStyle:
            styleId = PropId_borderTopStyle, widthId = PropId_borderTopWidth,
            colourId = PropId_borderTopColor;
            break;
        case PropId_borderRightStyle:
            styleId = PropId_borderRightStyle, widthId = PropId_borderRightWidth,
            colourId = PropId_borderRightColor;
            break;
        case PropId_borderBottomStyle:
            styleId = PropId_borderBottomStyle, widthId = PropId_borderBottomWidth,
            colourId = PropId_borderBottomColor;
            break;
        default:
            styleId = PropId_borderLeftStyle, widthId = PropId_borderLeftWidth,
            colourId = PropId_borderLeftColor;
            break;
        }
    }
    out->kind = Edr_Style_borderKind(set, styleId);
    // A side without a kind has width 0 even if a width is given.
    out->width = out->kind ? lengthOrZero(set, widthId) : 0;
    Edr_Style_getWithFallback(set, colourId, out->colour, 1);
    // 1 only for a visible border: a kind, a nonzero width and a nonzero alpha byte. The other
    // fields are filled either way.
    return out->kind && out->width && out->colour[3] ? 1 : 0;
}

void Edr_Style_getLineRecord(const Edr_Style *set, int32_t out[6])
{
    int32_t flags = 0;
    // out[0] packs three fields: the stroke in bits 1-2 (2 or 4), the start arrow in bits 3-4 (8,
    // 16 or 24) and the end arrow in bits 5-6 (32, 64 or 96). The same keywords give the same
    // two-bit codes at both ends.
    switch (Edr_Style_get(set, PropId_stroke, nullptr)) {
    case KwId_lineSolid: flags |= 4; break;
    case KwId_lineOutline: flags |= 2; break;
    default: break;
    }
    switch (Edr_Style_get(set, PropId_startArrow, nullptr)) {
    case KwId_square: flags |= 16; break;
    case KwId_lineOutline: flags |= 8; break;
    case KwId_arrowFilled: flags |= 24; break;
    default: break;
    }
    switch (Edr_Style_get(set, PropId_endArrow, nullptr)) {
    case KwId_square: flags |= 64; break;
    case KwId_lineOutline: flags |= 32; break;
    case KwId_arrowFilled: flags |= 96; break;
    default: break;
    }
    int32_t v = 0;
    out[0] = flags;
    // Widths that are not lengths take the fixed fallbacks. out[2] is always 0x10000 and out[5]
    // always 0.
    out[1] = Edr_Style_getLength(set, PropId_strokeWidth, &v) ? v : 655;
    out[2] = 0x10000;
    out[3] = Edr_Style_getLength(set, PropId_arrowWidth, &v) ? v : 3276;
    out[4] = Edr_Style_getLength(set, PropId_arrowLength, &v) ? v : 6553;
    out[5] = 0;
}

int Edr_Style_isNarrowBox(const Edr_Style *set)
{
    // Only boxes with hidden overflow count. Without flag bit 0 every such box does; with it, only
    // one whose width or height is a length below 2730.
    if (!Edr_Style_equals(set, PropId_overflow, KwId_hidden))
        return 0;
    if (!Edr_Style_isFlag1(set))
        return 1;
    int32_t v = 0;
    if (Edr_Style_getLength(set, PropId_width, &v) && v < 2730)
        return 1;
    if (Edr_Style_getLength(set, PropId_height, &v) && v < 2730)
        return 1;
    return 0;
}

void Edr_Style_getHorizontalEdges(const Edr_Style *set, int32_t margins[2], int32_t borders[2],
                                  int32_t paddings[2], int32_t reference)
{
    // Index 0 is the right side and index 1 the left, in margins, borders and paddings alike.
    bool limit = Edr_Style_isFlag1(set);
    if (margins) {
        margins[0] = measureOrZero(set, PropId_marginRight, reference);
        margins[1] = measureOrZero(set, PropId_marginLeft, reference);
        // Limiting comes before negatives are cleared, so a negative side lowers the sum that
        // limitPair tests.
        if (limit)
            limitPair(set, margins, reference);
        // A small negative left margin is dropped to 0, but one of -682666 or below stays
        // negative. A negative right margin is always dropped.
        if (margins[1] > -682666 && margins[1] < 0)
            margins[1] = 0;
        if (margins[0] < 0)
            margins[0] = 0;
    }
    if (borders) {
        // The outline, when it has a kind, sets both sides' widths, as in Edr_Style_getBorder.
        if (Edr_Style_borderKind(set, PropId_outlineStyle)) {
            borders[0] = borders[1] = lengthOrZero(set, PropId_outlineWidth);
        } else {
            borders[0] = Edr_Style_borderKind(set, PropId_borderRightStyle)
                             ? lengthOrZero(set, PropId_borderRightWidth)
                             : 0;
            borders[1] = Edr_Style_borderKind(set, PropId_borderLeftStyle)
                             ? lengthOrZero(set, PropId_borderLeftWidth)
                             : 0;
        }
        if (limit)
            limitPair(set, borders, reference);
    }
    if (paddings) {
        paddings[0] = measureOrZero(set, PropId_paddingRight, reference);
        paddings[1] = measureOrZero(set, PropId_paddingLeft, reference);
        if (limit)
            limitPair(set, paddings, reference);
    }
}

void Edr_Style_getVerticalEdges(const Edr_Style *set, Edr_Edges *margins, Edr_Edges *borders,
                                Edr_Edges *paddings, int32_t reference)
{
    // With flag bit 0, any vertical padding or margin above the limit (5461 with flag bit 2, else
    // 68266) becomes 5461. Example: without flag bit 2, 70000 becomes 5461 and 60000 stays.
    // Vertical borders are not limited.
    int32_t limit = Edr_Style_isFlag4(set) ? 5461 : 68266;
    auto limited = [&](int32_t v) {
        return Edr_Style_isFlag1(set) && v > limit ? int32_t(5461) : v;
    };
    if (borders) {
        if (Edr_Style_borderKind(set, PropId_outlineStyle)) {
            borders->top = borders->bottom = lengthOrZero(set, PropId_outlineWidth);
        } else {
            borders->top = Edr_Style_borderKind(set, PropId_borderTopStyle)
                               ? lengthOrZero(set, PropId_borderTopWidth)
                               : 0;
            borders->bottom = Edr_Style_borderKind(set, PropId_borderBottomStyle)
                                  ? lengthOrZero(set, PropId_borderBottomWidth)
                                  : 0;
        }
    }
    if (paddings) {
        paddings->top = limited(measureOrZero(set, PropId_paddingTop, reference));
        paddings->bottom = limited(measureOrZero(set, PropId_paddingBottom, reference));
    }
    if (margins) {
        margins->top = limited(measureOrZero(set, PropId_marginTop, reference));
        margins->bottom = limited(measureOrZero(set, PropId_marginBottom, reference));
    }
}

void Edr_Style_getEdges(const Edr_Style *set, Edr_Edges *margins, Edr_Edges *borders,
                        Edr_Edges *paddings, int32_t reference)
{
    int32_t m[2] = {}, b[2] = {}, p[2] = {};
    // Temporaries are passed only for the outputs asked for, so skipped edges are never read.
    Edr_Style_getHorizontalEdges(set, margins ? m : nullptr, borders ? b : nullptr,
                                 paddings ? p : nullptr, reference);
    if (margins) {
        margins->right = m[0];
        margins->left = m[1];
    }
    if (borders) {
        borders->right = b[0];
        borders->left = b[1];
    }
    if (paddings) {
        paddings->right = p[0];
        paddings->left = p[1];
    }
    Edr_Style_getVerticalEdges(set, margins, borders, paddings, reference);
}

namespace {

// The document's box-sizing word for one set: a table's or a form
// control's width and height are those of its border box even where other
// boxes give their content's, as browsers size them.
uint32_t boxSizingOf(const Edr_Style *set)
{
    // Without a context or a box-sizing word, widths and heights are taken as border-box sizes.
    if (!set->context || !set->context->boxSizing)
        return 0;
    uint32_t display = Edr_Style_get(set, PropId_display, nullptr);
    bool borderBox =
        display == KwId_table || display == KwId_inlineTable || display == KwId_controlBox;
    return borderBox ? 0 : set->context->boxSizing;
}

// A size with its paddings and borders added (or taken off). Huge lengths
// from damaged style text saturate instead of wrapping round to a size of
// the other sign.
int32_t withEdges(int32_t size, int64_t edges, bool add)
{
    int64_t v = add ? int64_t(size) + edges : int64_t(size) - edges;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

int Edr_Style_clampProp90(const Edr_Style *set, int32_t *out, int contentBox, int32_t reference)
{
    // Starting from reference lets max-width cut an unset width. Example: width unset, reference
    // 500000, max-width 300000 gives 300000.
    int32_t width = reference;
    bool has = Edr_Style_getMeasure(set, PropId_width, &width, reference) != 0;
    bool applied = false;
    int32_t v = 0;
    if (Edr_Style_getMeasure(set, PropId_maxWidth, &v, reference) && v > 0 && v < width) {
        width = v;
        applied = true;
    }
    // min-width is tested after max-width, so it wins a conflict. Example: width 250, max-width
    // 200, min-width 300 gives 300. Limits of 0 or below are ignored.
    if (Edr_Style_getMeasure(set, PropId_minWidth, &v, reference) && v > 0 && v > width) {
        width = v;
        applied = true;
    }
    // Neither a width nor an applied limit gives 0.
    if (!has && !applied)
        width = 0;
    uint32_t word = boxSizingOf(set);
    // Edges are changed only when the document's sizing and the caller's wanted box differ. They
    // are added when the document measures content boxes and the caller wants border boxes, and
    // taken off in the opposite case, even when width came out 0.
    if ((word != 0) != (contentBox != 0)) {
        int32_t b[2] = {}, p[2] = {};
        Edr_Style_getHorizontalEdges(set, nullptr, b, p, reference);
        width = withEdges(width, int64_t(b[0]) + b[1] + p[0] + p[1], word != 0);
    }
    *out = width;
    // Always 1; an unset width shows as 0 before edges are changed.
    return 1;
}

int Edr_Style_boxExtent(const Edr_Style *set, int32_t *out, int contentBox, int32_t reference)
{
    int32_t h = 0;
    // Only a length height counts; a percentage or keyword gives 0 and a return of 0.
    if (!Edr_Style_getLength(set, PropId_height, &h)) {
        *out = 0;
        return 0;
    }
    uint32_t word = boxSizingOf(set);
    if ((word != 0) != (contentBox != 0)) {
        Edr_Edges b{}, p{};
        // The vertical paddings here pass through Edr_Style_getVerticalEdges, so under flag bit 0
        // a large padding adds only 5461.
        Edr_Style_getVerticalEdges(set, nullptr, &b, &p, reference);
        h = withEdges(h, int64_t(b.top) + b.bottom + p.top + p.bottom, word != 0);
    }
    *out = h;
    return 1;
}
