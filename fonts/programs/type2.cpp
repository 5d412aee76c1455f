// The Type 2 charstring interpreter of CFF fonts.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/programs/cff.h"
#include "graphics/glyphpath.h"

namespace {

// Numbers and operators read in one glyph, subroutines included. A real
// glyph reads a few thousand at most; nested subroutines that each call the
// next many times would otherwise multiply into a practically endless run.
constexpr uint32_t maxTokens = 1u << 20;

// Per-glyph interpreter state, zeroed in Type2_buildGlyph and shared by every nested subroutine
// run, so the stack, pen, hint count, transient slots and token count carry through calls and
// returns.
struct Type2Charstring {
    int32_t args[Type2_maxArguments];
    // depth counts the live entries of args, so args[depth - 1] is the top; each stack-clearing
    // operator sets it back to 0.
    uint32_t depth;
    GlyphPath *outline;
    const Type2Context *context;
    // Counts subroutines entered and not yet left; callSubr refuses to go past Type2_maxSubrDepth.
    uint32_t callDepth;
    // The pen in unmapped charstring units, while lastX and lastY hold the last point sent to the
    // outline after mapping.
    int32_t x, y;
    int32_t width;
    uint32_t widthSeen; // the first stack-clearing operator has run
    uint32_t haveWidth; // it carried a width
    uint32_t stems;
    int32_t lastX, lastY;
    // Slots for put and get, indexed from 0 to Type2_transientSize - 1.
    int32_t transient[Type2_transientSize];
    uint32_t moved;      // a moveTo was written
    uint32_t tokens;     // numbers and operators read so far
    uint32_t tokenLimit; // how many may be read
};

// Maps (x, y) through the matrix and emits the delta from the last point.
void mapPoint(const Type2Charstring *s, int32_t x, int32_t y, int32_t *ox, int32_t *oy)
{
    // The matrix is affine: x' = m0 x + m2 y + m4, y' = m1 x + m3 y + m5; with m = {2,0,0,2,10,0}
    // the point (3, 4) maps to (16, 8).
    const float *m = s->context->matrix;
    float fx = m[0] * static_cast<float>(x) + m[2] * static_cast<float>(y) + m[4];
    float fy = m[1] * static_cast<float>(x) + m[3] * static_cast<float>(y) + m[5];
    // Clamps before converting because converting a float outside the int32 range is undefined;
    // the tests are negated so a NaN fails the first one and takes the low bound.
    auto cut = [](float v) -> int32_t {
        if (!(v > -2147483520.0f))
            return INT32_MIN + 128;
        if (!(v < 2147483520.0f))
            return INT32_MAX - 128;
        return static_cast<int32_t>(v);
    };
    *ox = cut(fx);
    *oy = cut(fy);
}

// The pen moves by a charstring delta, but the outline gets the mapped absolute point minus the
// previous mapped point, so rounding from mapping does not pile up across segments.
int moveTo(Type2Charstring *s, int32_t dx, int32_t dy)
{
    s->x = GlyphPath_addWrap(s->x, dx);
    s->y = GlyphPath_addWrap(s->y, dy);
    int32_t px, py;
    mapPoint(s, s->x, s->y, &px, &py);
    int rc = GlyphPath_moveTo(s->outline, GlyphPath_subWrap(px, s->lastX),
                              GlyphPath_subWrap(py, s->lastY));
    s->lastX = px;
    s->lastY = py;
    s->moved = 1;
    return rc;
}

// Same bookkeeping as moveTo for a straight segment.
int lineTo(Type2Charstring *s, int32_t dx, int32_t dy)
{
    s->x = GlyphPath_addWrap(s->x, dx);
    s->y = GlyphPath_addWrap(s->y, dy);
    int32_t px, py;
    mapPoint(s, s->x, s->y, &px, &py);
    int rc = GlyphPath_lineTo(s->outline, GlyphPath_subWrap(px, s->lastX),
                              GlyphPath_subWrap(py, s->lastY));
    s->lastX = px;
    s->lastY = py;
    return rc;
}

// Each control point is relative to the one before it; the outline deltas chain the same way, the
// first from lastX/lastY, the second from the first, the third from the second.
int curveTo(Type2Charstring *s, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, int32_t dx3,
            int32_t dy3)
{
    int32_t x1 = GlyphPath_addWrap(s->x, dx1), y1 = GlyphPath_addWrap(s->y, dy1);
    int32_t x2 = GlyphPath_addWrap(x1, dx2), y2 = GlyphPath_addWrap(y1, dy2);
    int32_t x3 = GlyphPath_addWrap(x2, dx3), y3 = GlyphPath_addWrap(y2, dy3);
    int32_t p1x, p1y, p2x, p2y, p3x, p3y;
    mapPoint(s, x1, y1, &p1x, &p1y);
    mapPoint(s, x2, y2, &p2x, &p2y);
    mapPoint(s, x3, y3, &p3x, &p3y);
    int rc = GlyphPath_curveTo(s->outline, GlyphPath_subWrap(p1x, s->lastX),
                               GlyphPath_subWrap(p1y, s->lastY), GlyphPath_subWrap(p2x, p1x),
                               GlyphPath_subWrap(p2y, p1y), GlyphPath_subWrap(p3x, p2x),
                               GlyphPath_subWrap(p3y, p2y));
    // The pen ends at the third point, in both unmapped and mapped form.
    s->x = x3;
    s->y = y3;
    s->lastX = p3x;
    s->lastY = p3y;
    return rc;
}

// The width rule: the first stack-clearing operator takes an extra first
// argument as the width. extra says whether the count has one.
void takeWidth(Type2Charstring *s, bool extra)
{
    // Only the first stack-clearing operator may carry a width; later calls return at once even
    // when that first one carried none.
    if (s->widthSeen)
        return;
    s->widthSeen = 1;
    // For hstem with 5 arguments, args[0] becomes the width, the other 4 slide down and depth
    // becomes 4.
    if (extra && s->depth > 0) {
        s->width = s->args[0];
        s->haveWidth = 1;
        memmove(s->args, s->args + 1, (s->depth - 1) * sizeof(int32_t));
        s->depth--;
    }
}

int32_t bias(uint32_t count)
{
    // Example: with 100 subroutines the bias is 107, so an operand of -107 calls entry 0; with
    // 2000 it is 1131.
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

int run(Type2Charstring *s, const uint8_t *bytes, uint32_t length);

int callSubr(Type2Charstring *s, bool global)
{
    if (s->depth < 1)
        return Type2_tooFewArguments;
    const FontFileEntry *list = global ? s->context->globalSubrs : s->context->localSubrs;
    uint32_t count = global ? s->context->globalCount : s->context->localCount;
    // The index is popped, then the sum is taken in 64 bits so an operand near INT32_MAX cannot
    // overflow before the range test.
    int64_t n = static_cast<int64_t>(s->args[--s->depth]) + bias(count);
    if (n < 0 || n >= count || !list[n].data || !list[n].length)
        return Type2_badSubr;
    if (s->callDepth >= Type2_maxSubrDepth)
        return Type2_badSubr;
    s->callDepth++;
    // The subroutine runs on the same state, so it reads and changes the caller's stack directly.
    int rc = run(s, list[n].data, list[n].length);
    if (rc == -1)
        return Res_ok; // return already lowered the depth
    // The subroutine ended without a return operator, so its level is unwound here; on an error it
    // is left as is because the whole glyph fails.
    if (!rc)
        s->callDepth--;
    return rc;
}

// Stem hints: counted, then cleared.
void stems(Type2Charstring *s)
{
    // An odd count means a width leads the stem pairs.
    takeWidth(s, s->depth & 1);
    // Each pair is one stem; the total sets the hintmask length.
    s->stems += s->depth / 2;
    s->depth = 0;
}

// Fails once args is full rather than dropping the value.
int push(Type2Charstring *s, int32_t v)
{
    if (s->depth >= Type2_maxArguments)
        return Type2_badCharstring;
    s->args[s->depth++] = v;
    return Res_ok;
}

int drawOp(Type2Charstring *s, int op)
{
    // Drawing clears the stack: no later operator's argument is a width.
    takeWidth(s, false);
    int32_t *a = s->args;
    uint32_t n = s->depth;
    int rc = Res_ok;
    switch (op) {
    case 5: // rlineto
        // rlineto takes (dx, dy) pairs, one line each.
        if (n < 2 || n % 2)
            return Type2_tooFewArguments;
        for (uint32_t i = 0; !rc && i < n; i += 2)
            rc = lineTo(s, a[i], a[i + 1]);
        break;
    case 6: // hlineto
    case 7: // vlineto
        if (n < 1)
            return Type2_tooFewArguments;
        for (uint32_t i = 0; !rc && i < n; i++) {
            // hlineto with 3 arguments draws horizontal, vertical, horizontal; vlineto starts
            // vertical instead.
            bool horizontal = (i % 2 == 0) == (op == 6);
            rc = horizontal ? lineTo(s, a[i], 0) : lineTo(s, 0, a[i]);
        }
        break;
    case 8: // rrcurveto
        if (n < 6 || n % 6)
            return Type2_tooFewArguments;
        for (uint32_t i = 0; !rc && i < n; i += 6)
            rc = curveTo(s, a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
        break;
    case 24: // rcurveline
        // Example: 14 arguments give two curves and then a line from the last two.
        if (n < 8 || (n - 2) % 6)
            return Type2_tooFewArguments;
        for (uint32_t i = 0; !rc && i < n - 2; i += 6)
            rc = curveTo(s, a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5]);
        if (!rc)
            rc = lineTo(s, a[n - 2], a[n - 1]);
        break;
    case 25: // rlinecurve
        // Example: 8 arguments give one line and then a curve from the last six.
        if (n < 8 || (n - 6) % 2)
            return Type2_tooFewArguments;
        for (uint32_t i = 0; !rc && i < n - 6; i += 2)
            rc = lineTo(s, a[i], a[i + 1]);
        if (!rc)
            rc = curveTo(s, a[n - 6], a[n - 5], a[n - 4], a[n - 3], a[n - 2], a[n - 1]);
        break;
    case 26:   // vvcurveto
    case 27: { // hhcurveto
        if (n < 4 || (n % 4 != 0 && n % 4 != 1))
            return Type2_tooFewArguments;
        uint32_t i = 0;
        int32_t first = 0;
        // With a count of the form 4k + 1, the extra first argument is a leading delta for the
        // first curve only; first is reset to 0 after it.
        if (n % 4 == 1)
            first = a[i++];
        for (; !rc && i < n; i += 4) {
            // vvcurveto curves start with dx1 = first and end vertical (dx3 = 0); hhcurveto
            // mirrors this with dy1 = first and dy3 = 0.
            if (op == 26)
                rc = curveTo(s, first, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
            else
                rc = curveTo(s, a[i], first, a[i + 1], a[i + 2], a[i + 3], 0);
            first = 0;
        }
        break;
    }
    case 30:   // vhcurveto
    case 31: { // hvcurveto
        if (n < 4 || (n % 4 != 0 && n % 4 != 1))
            return Type2_tooFewArguments;
        // hvcurveto starts horizontal, vhcurveto vertical, and the direction flips after each
        // curve.
        bool horizontal = op == 31;
        for (uint32_t i = 0; !rc && i + 4 <= n; i += 4) {
            // A fifth leftover argument applies only to the last curve: hvcurveto with 5 arguments
            // draws (a0, 0, a1, a2, a4, a3).
            int32_t last = i + 5 == n ? a[i + 4] : 0;
            if (horizontal)
                rc = curveTo(s, a[i], 0, a[i + 1], a[i + 2], last, a[i + 3]);
            else
                rc = curveTo(s, 0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
            horizontal = !horizontal;
        }
        break;
    }
    default: return Type2_badCharstring;
    }
    // Cleared after drawing, whether or not the outline accepted it.
    s->depth = 0;
    return rc;
}

int flexOp(Type2Charstring *s, int op)
{
    takeWidth(s, false);
    int32_t *a = s->args;
    uint32_t n = s->depth;
    int rc;
    switch (op) {
    case 34: // hflex
        if (n < 7)
            return Type2_tooFewArguments;
        rc = curveTo(s, a[0], 0, a[1], a[2], a[3], 0);
        if (!rc)
            rc = curveTo(s, a[4], 0, a[5], GlyphPath_subWrap(0, a[2]), a[6], 0);
        break;
    case 35: // flex
        // Only the first 12 arguments are read.
        if (n < 13)
            return Type2_tooFewArguments;
        rc = curveTo(s, a[0], a[1], a[2], a[3], a[4], a[5]);
        if (!rc)
            rc = curveTo(s, a[6], a[7], a[8], a[9], a[10], a[11]);
        break;
    case 36: // hflex1
        if (n < 9)
            return Type2_tooFewArguments;
        rc = curveTo(s, a[0], a[1], a[2], a[3], a[4], 0);
        if (!rc)
            rc = curveTo(
                s, a[5], 0, a[6], a[7], a[8],
                GlyphPath_subWrap(0, GlyphPath_addWrap(GlyphPath_addWrap(a[1], a[3]), a[7])));
        break;
    default: { // 37 flex1
        if (n < 11)
            return Type2_tooFewArguments;
        // The first five point deltas are summed in 64 bits.
        int64_t dx = 0, dy = 0;
        for (int i = 0; i < 10; i += 2) {
            dx += a[i];
            dy += a[i + 1];
        }
        rc = curveTo(s, a[0], a[1], a[2], a[3], a[4], a[5]);
        if (!rc) {
            // Whichever axis moved further takes a[10] as the last delta, and the other axis
            // returns to the start: sums dx 100, dy 5 give a last point of (a[10], -5).
            if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy))
                rc = curveTo(s, a[6], a[7], a[8], a[9], a[10], static_cast<int32_t>(-dy));
            else
                rc = curveTo(s, a[6], a[7], a[8], a[9], static_cast<int32_t>(-dx), a[10]);
        }
        break;
    }
    }
    s->depth = 0;
    return rc;
}

// The escape operators 12 b.
int escapeOp(Type2Charstring *s, int op)
{
    int32_t *a = s->args;
    uint32_t n = s->depth;
    auto need = [&](uint32_t k) { return n >= k; };
    switch (op) {
    case 0: // dotsection
        return Res_ok;
    case 3:    // and
    case 4:    // or
    case 10:   // add
    case 11:   // sub
    case 12:   // div
    case 15:   // eq
    case 24: { // mul
        if (!need(2))
            return Type2_tooFewArguments;
        // x is the lower and y the top operand; the result is worked out in 64 bits before being
        // cut down.
        int64_t x = a[n - 2], y = a[n - 1], r = 0;
        switch (op) {
        case 3: r = x && y; break;
        case 4: r = x || y; break;
        case 10: r = x + y; break;
        case 11: r = x - y; break;
        // Division truncates toward zero, so 7 / -2 gives -3; a zero divisor gives 0.
        case 12: r = y == 0 ? 0 : x / y; break;
        case 15: r = x == y; break;
        default: r = x * y; break;
        }
        // Keeps the low 32 bits, so INT32_MAX + 1 becomes INT32_MIN; the result replaces x and the
        // stack shrinks by one.
        a[n - 2] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
        s->depth = n - 1;
        return Res_ok;
    }
    case 5:  // not
    case 9:  // abs
    case 14: // neg
        if (!need(1))
            return Type2_tooFewArguments;
        // abs and neg negate through unsigned arithmetic, so INT32_MIN maps to itself instead of
        // overflowing.
        if (op == 5)
            a[n - 1] = !a[n - 1];
        else if (op == 9)
            a[n - 1] = a[n - 1] < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a[n - 1]))
                                    : a[n - 1];
        else
            a[n - 1] = static_cast<int32_t>(0u - static_cast<uint32_t>(a[n - 1]));
        return Res_ok;
    case 18: // drop
        if (!need(1))
            return Type2_tooFewArguments;
        s->depth = n - 1;
        return Res_ok;
    case 20: // put
        if (!need(2))
            return Type2_tooFewArguments;
        // The operands are value then index, with the index on top.
        if (a[n - 1] < 0 || a[n - 1] >= static_cast<int32_t>(Type2_transientSize))
            return Type2_badTransientIndex;
        s->transient[a[n - 1]] = a[n - 2];
        s->depth = n - 2;
        return Res_ok;
    case 21: // get
        if (!need(1))
            return Type2_tooFewArguments;
        if (a[n - 1] < 0 || a[n - 1] >= static_cast<int32_t>(Type2_transientSize))
            return Type2_badTransientIndex;
        a[n - 1] = s->transient[a[n - 1]];
        return Res_ok;
    case 22: // ifelse
        if (!need(4))
            return Type2_tooFewArguments;
        // For s1 s2 v1 v2 the result is s1 when v1 <= v2, else s2: [5 9 1 2] leaves [5].
        a[n - 4] = a[n - 2] <= a[n - 1] ? a[n - 4] : a[n - 3];
        s->depth = n - 3;
        return Res_ok;
    case 23: // random
        if (n >= Type2_maxArguments)
            return Type2_stackOverflow;
        a[s->depth++] = 1;
        return Res_ok;
    case 26: // sqrt
        if (!need(1))
            return Type2_tooFewArguments;
        return Res_ok;
    case 27: // dup
        if (!need(1))
            return Type2_tooFewArguments;
        if (n >= Type2_maxArguments)
            return Type2_stackOverflow;
        a[n] = a[n - 1];
        s->depth = n + 1;
        return Res_ok;
    case 28: { // exch
        if (!need(2))
            return Type2_tooFewArguments;
        int32_t t = a[n - 1];
        a[n - 1] = a[n - 2];
        a[n - 2] = t;
        return Res_ok;
    }
    case 29: { // index
        if (!need(1))
            return Type2_tooFewArguments;
        // A negative index counts as 0, which copies the entry under the top; [10 20 30 1] becomes
        // [10 20 30 20].
        int32_t i = a[n - 1];
        if (i < 0)
            i = 0;
        if (static_cast<uint32_t>(i) + 1 >= n) {
            if (n < 2)
                return Type2_tooFewArguments;
            return Type2_tooFewArguments;
        }
        a[n - 1] = a[n - 2 - static_cast<uint32_t>(i)];
        return Res_ok;
    }
    case 30: { // roll: n j roll
        if (!need(2))
            return Type2_tooFewArguments;
        if (n >= Type2_maxArguments)
            return Type2_stackOverflow;
        int32_t count = a[n - 2], j = a[n - 1];
        if (count < 0)
            return Type2_negativeRoll;
        s->depth = n - 2;
        if (static_cast<uint32_t>(count) > s->depth)
            return Type2_tooFewArguments;
        if (count == 0)
            return Res_ok;
        int32_t *base = a + s->depth - count;
        // j is brought into 0 to count - 1: count 3 and j -1 give shift 2, turning [a b c] into [b
        // c a], while j 1 gives [c a b].
        int32_t shift = ((j % count) + count) % count;
        int32_t tmp[Type2_maxArguments];
        for (int32_t i = 0; i < count; i++)
            tmp[(i + shift) % count] = base[i];
        memcpy(base, tmp, static_cast<size_t>(count) * sizeof(int32_t));
        return Res_ok;
    }
    case 34:
    case 35:
    case 36:
    case 37: return flexOp(s, op);
    default: return Type2_badCharstring;
    }
}

// Interprets bytes; -1 when a return ended them.
int run(Type2Charstring *s, const uint8_t *bytes, uint32_t length)
{
    uint32_t pos = 0;
    while (pos < length) {
        // Each number and each operator counts once, across all subroutines because the counter
        // lives in the shared state.
        if (++s->tokens > s->tokenLimit)
            return Type2_badCharstring;
        int v = bytes[pos++];
        int rc = Res_ok;
        if (v >= 32 || v == 28) {
            int32_t value;
            if (v == 28) {
                // Written as length - pos, which cannot overflow since pos never passes length.
                if (length - pos < 2)
                    return Type2_badCharstring;
                value = Bytes_peekS16Be(bytes + pos);
                pos += 2;
            } else if (v <= 246) {
                // Bytes 32 to 246 encode -107 to 107; 139 is 0.
                value = v - 139;
            } else if (v <= 254) {
                if (pos >= length)
                    return Type2_badCharstring;
                int w = bytes[pos++];
                // Example: 247 followed by 0 gives 108, 251 followed by 0 gives -108, and 250
                // followed by 255 gives 1131.
                value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
            } else {
                if (length - pos < 4)
                    return Type2_badCharstring;
                uint32_t u = Bytes_peekU32Be(bytes + pos);
                pos += 4;
                // A 16.16 fixed value keeps only its integer part, truncated toward zero:
                // 0x00018000 (1.5) gives 1.
                value = static_cast<int32_t>(u) / 65536;
            }
            rc = push(s, value);
            if (rc)
                return rc;
            continue;
        }
        uint32_t n = s->depth;
        switch (v) {
        case 1:
        case 3:
        case 18:
        case 23: stems(s); break;
        case 19:
        case 20: {
            // Values still on the stack before hintmask or cntrmask are further stems, so they are
            // counted before the mask length is worked out.
            stems(s);
            // One mask bit per stem, rounded up to whole bytes: 9 stems skip 2 bytes.
            uint32_t maskBytes = (s->stems + 7) / 8;
            if (length - pos < maskBytes)
                return Type2_badCharstring;
            pos += maskBytes;
            break;
        }
        case 21: // rmoveto
            // n is the depth before the width is taken: 3 arguments mean a width leads.
            takeWidth(s, n == 3);
            if (s->depth < 2)
                return Type2_tooFewArguments;
            rc = moveTo(s, s->args[s->depth - 2], s->args[s->depth - 1]);
            s->depth = 0;
            break;
        case 4:  // vmoveto
        case 22: // hmoveto
            takeWidth(s, n == 2);
            if (s->depth < 1)
                return Type2_tooFewArguments;
            rc =
                v == 22 ? moveTo(s, s->args[s->depth - 1], 0) : moveTo(s, 0, s->args[s->depth - 1]);
            s->depth = 0;
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 24:
        case 25:
        case 26:
        case 27:
        case 30:
        case 31: rc = drawOp(s, v); break;
        case 10:
        case 29: rc = callSubr(s, v == 29); break;
        case 11:
            if (s->callDepth == 0)
                return Type2_returnOutside;
            s->callDepth--;
            // Tells callSubr that a return ended this run; the call level has already been
            // dropped.
            return -1;
        case 14: // endchar
            // A leading width shows as 1 or 5 arguments.
            takeWidth(s, n == 1 || n == 5);
            // Only adx ady bchar achar make an accented glyph; any other
            // count left on the stack names no characters.
            if (s->depth == 4) {
                // The accent's offset is a distance in charstring units:
                // it goes through the matrix as the outline's points do,
                // without the translation.
                const int32_t *a = s->args;
                int32_t dx, dy, ox, oy;
                mapPoint(s, a[0], a[1], &dx, &dy);
                // Subtracting the mapped origin removes the m4, m5 translation from the offset.
                mapPoint(s, 0, 0, &ox, &oy);
                auto clamp16 = [](int64_t w) {
                    return static_cast<int16_t>(w < INT16_MIN   ? INT16_MIN
                                                : w > INT16_MAX ? INT16_MAX
                                                                : w);
                };
                // The two codes are masked to 0 to 255 before indexing Cff_standardCodes; the
                // offsets are saturated into 16 bits.
                rc = GlyphPath_setHeader(s->outline,
                                         static_cast<int16_t>(Cff_standardCodes[a[2] & 255]),
                                         static_cast<int16_t>(Cff_standardCodes[a[3] & 255]),
                                         clamp16(int64_t(dx) - ox), clamp16(int64_t(dy) - oy));
            }
            s->depth = 0;
            break;
        case 12: {
            if (pos >= length)
                return Type2_badCharstring;
            rc = escapeOp(s, bytes[pos++]);
            break;
        }
        // Operator bytes 0, 2, 9, 13, 15, 16 and 17 are rejected.
        default: return Type2_badCharstring;
        }
        if (rc)
            return rc;
    }
    // Running out of bytes without endchar still counts as success.
    return Res_ok;
}

} // namespace

// Frees each entry's data, then the array, and sets *count to 0; count is written even when
// entries is null.
void FontFile_freeEntryArray(FontFileEntry *entries, uint32_t *count)
{
    if (entries)
        for (uint32_t i = 0; i < *count; i++)
            Mem_free(entries[i].data);
    Mem_free(entries);
    *count = 0;
}

int Type2_buildGlyph(EmbeddedFont *, GlyphPath *outline, const uint8_t *bytes, uint32_t length,
                     const Type2Context *context, int32_t *sideBearing, int32_t *advance)
{
    if (sideBearing)
        *sideBearing = 0;
    if (advance)
        *advance = 0;
    // Zeroed allocation starts the pen, the stack, the mapped last point and the width flags at 0.
    Type2Charstring *s = static_cast<Type2Charstring *>(Mem_calloc(1, sizeof(Type2Charstring)));
    if (!s)
        return Res_noMemory;
    s->outline = outline;
    s->context = context;
    s->tokenLimit = maxTokens;
    // The limit is the smaller of maxTokens and the budget left for the font.
    if (context->fontTokens && *context->fontTokens < maxTokens)
        s->tokenLimit = uint32_t(*context->fontTokens);
    int rc = run(s, bytes, length);
    if (context->fontTokens)
        *context->fontTokens -= std::min<uint64_t>(s->tokens, *context->fontTokens);
    if (rc == -1)
        rc = Type2_returnOutside;
    if (!rc && advance) {
        // Both terms come from the font (a width can be the product of two
        // arguments): their sum is held within 32 bits rather than wrapped
        // into a negative advance.
        int64_t width = s->haveWidth ? int64_t(context->nominalWidthX) + s->width
                                     : int64_t(context->defaultWidthX);
        *advance = int32_t(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
    }
    // The state is freed on every path that reaches the end, success or error.
    Mem_free(s);
    return rc;
}
