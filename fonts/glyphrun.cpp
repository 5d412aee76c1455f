// Glyph-run strings: the writer, the reader, the display item and the
// cursor that text extraction walks.
#include "fonts/glyphrun.h"

#include <cstring>

#include "core/geom/geom.h"
#include "core/geom/matrix.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/task/task.h"
#include "fonts/textrun.h"
#include "graphics/imageutil.h"

namespace {

// Largest move a run may make from the last run written. Because deltaBytes doubles the value,
// every delta from -kMaxDelta-1 to kMaxDelta needs at most three operand bytes, so the run op 16 +
// nx + 4*ny stays at 31 or below.
constexpr int32_t kMaxDelta = 8388606;
// Spacings beyond this are written as 0; the rest fit the three-byte operand of ops 4 and 6.
constexpr int32_t kMaxSpacing = 0x7FFFFF;
// Characters drawn or culled between stop checks in GlyphRunItem_draw.
constexpr int32_t kStopBudget = 100;

// Room for needed more bytes behind the units used: the capacity grows in
// steps of 512 bytes, the inline area moving to the heap. 0 or 1.
int GlyphRun_reserve(GlyphRunWriter *w, uint32_t needed)
{
    // Every byte written lies inside a claimed unit, so the bytes in use end at units * 2 and want
    // is that end plus the new bytes.
    uint64_t want = uint64_t(needed) + uint64_t(w->units) * 2;
    if (w->capacity >= want)
        return Res_ok;
    // First guess: the old capacity plus needed, rounded up to 512. E.g. capacity 1024, 510 units
    // used and needed 10 gives want 1030 and cap (1024+10+511)&~511 = 1536.
    uint64_t cap = (uint64_t(w->capacity) + needed + 511) & ~uint64_t(511);
    if (cap < want)
        cap = (want + 511) & ~uint64_t(511);
    // Capacity is kept in 32 bits; past 2^31-1 the growth fails and the writer is left unchanged.
    if (cap > 0x7FFFFFFFu)
        return Res_noMemory;
    uint8_t *grown;
    // The inline area cannot be reallocated, so the first growth copies it into a new heap block;
    // later growth reallocates that block.
    if (w->buffer == w->inlineArea) {
        grown = static_cast<uint8_t *>(Mem_malloc(size_t(cap)));
        if (grown)
            std::memcpy(grown, w->inlineArea, w->capacity);
    } else {
        grown = static_cast<uint8_t *>(Mem_realloc(w->buffer, size_t(cap)));
    }
    // On failure the old buffer and capacity stay in place.
    if (!grown)
        return Res_noMemory;
    w->buffer = grown;
    w->capacity = uint32_t(cap);
    return Res_ok;
}

// One byte at the current position (room reserved by the caller).
void putByte(GlyphRunWriter *w, uint8_t b)
{
    w->buffer[w->pos] = b;
    // Op bytes are packed two to a unit. A byte at an odd position completes its unit, and the
    // next byte goes to the first unclaimed unit, past any unit arrays copied in since. A byte at
    // the even end claims a new unit.
    if (w->pos & 1u) {
        w->pos = w->units * 2;
    } else {
        if (w->pos == w->units * 2)
            w->units++;
        w->pos++;
    }
}

// A hole is the free second byte of a unit claimed before a unit array, meaning pos lies before
// the last unit. E.g. op 7 at byte 0 with its length at bytes 1 and 2 leaves pos 3, while the text
// units start at byte 4.
bool holePending(const GlyphRunWriter *w)
{
    return w->pos != w->units * 2 && w->pos + 1 != w->units * 2;
}

// Operand bytes for a signed delta: the bytes of 2*d until it divides to 0. So d = 100 (200) takes
// one byte, d = 128 (256, then 1) takes two, and d = 0 takes none.
uint32_t deltaBytes(int32_t d)
{
    int64_t v = int64_t(d) * 2;
    uint32_t n = 0;
    while (v != 0) {
        v /= 256;
        n++;
    }
    return n;
}

// Big-endian operands: shortOp (3 or 5) with two bytes for |v| up to 32767, else shortOp + 1 with
// three bytes. E.g. v = -2 gives 3, 0xFF, 0xFE.
void putSpacing(GlyphRunWriter *w, uint8_t shortOp, int32_t v)
{
    if (v >= -32767 && v <= 32767) {
        putByte(w, shortOp);
        putByte(w, uint8_t(uint32_t(v) >> 8));
        putByte(w, uint8_t(v));
    } else {
        putByte(w, uint8_t(shortOp + 1));
        putByte(w, uint8_t(uint32_t(v) >> 16));
        putByte(w, uint8_t(uint32_t(v) >> 8));
        putByte(w, uint8_t(v));
    }
}

// True when a run of n characters at (x, y) would be dropped.
bool runDropped(const GlyphRunWriter *w, int32_t x, int32_t y, uint32_t n, bool units)
{
    // A unit run's count has at most 16 bits (op 1). A byte run has no count: it ends where the
    // bytes of 32 or more stop.
    if (!n || (units && n > 65535))
        return true;
    // Deltas are taken in 64 bits so that subtracting far-apart positions cannot wrap.
    int64_t dx = int64_t(x) - w->lastX, dy = int64_t(y) - w->lastY;
    return dx < -kMaxDelta - 1 || dx > kMaxDelta || dy < -kMaxDelta - 1 || dy > kMaxDelta;
}

// Copies n units to the first unit after all units used.
void putUnits(GlyphRunWriter *w, const char16_t *units, uint32_t n)
{
    // If pos is at the end, later op bytes resume after the copied units; otherwise pos stays on
    // the hole before them.
    bool atBoundary = w->pos == w->units * 2;
    uint8_t *to = w->buffer + size_t(w->units) * 2;
    for (uint32_t i = 0; i < n; i++) {
        to[2 * i] = uint8_t(units[i]);
        to[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    w->units += n;
    if (atBoundary)
        w->pos = w->units * 2;
}

int addRun(GlyphRunWriter *w, int32_t x, int32_t y, const uint8_t *bytes, const char16_t *units,
           uint32_t n)
{
    // A dropped run writes nothing and leaves lastX/lastY alone, so the next delta is still
    // measured from the last run written.
    if (runDropped(w, x, y, n, units != nullptr))
        return Res_ok;
    int64_t dx = int64_t(x) - w->lastX, dy = int64_t(y) - w->lastY;
    uint32_t nx = deltaBytes(int32_t(dx)), ny = deltaBytes(int32_t(dy));
    // Op 16 + 0 + 0 would read as the count op 16, so a zero move is written as one zero x byte
    // (op 17).
    if (!nx && !ny)
        nx = 1;
    // An upper bound: a possible plug byte, the op, the deltas, up to three count bytes, and then
    // either the units plus one spare unit or the text bytes.
    uint32_t needed = 2 + nx + ny + 3 + (units ? n * 2 + 2 : n);
    int err = GlyphRun_reserve(w, needed);
    if (err)
        return err;
    // Op 2 fills the hole and the reader skips it; the op bytes that follow then start at the end
    // of the string.
    if (holePending(w))
        putByte(w, 2);
    // The low two bits give the number of x bytes and the next two bits the number of y bytes;
    // both deltas are little-endian.
    putByte(w, uint8_t(16 + nx + 4 * ny));
    for (uint32_t i = 0; i < nx; i++)
        putByte(w, uint8_t(uint64_t(dx) >> (8 * i)));
    for (uint32_t i = 0; i < ny; i++)
        putByte(w, uint8_t(uint64_t(dy) >> (8 * i)));
    // Count forms read back by GlyphRun_next: op 0 alone for one unit, op 16 with one count byte
    // below 256, op 1 with a 16-bit little-endian count. E.g. n = 300 gives 1, 0x2C, 0x01.
    if (units) {
        if (n == 1) {
            putByte(w, 0);
        } else if (n < 256) {
            putByte(w, 16);
            putByte(w, uint8_t(n));
        } else {
            putByte(w, 1);
            putByte(w, uint8_t(n));
            putByte(w, uint8_t(n >> 8));
        }
        putUnits(w, units, n);
    } else {
        // Text bytes follow the op bytes directly. A byte below 32 becomes a space so it can
        // neither end the run nor read as an op.
        for (uint32_t i = 0; i < n; i++)
            putByte(w, bytes[i] < 32 ? uint8_t(32) : bytes[i]);
    }
    w->lastX = x;
    w->lastY = y;
    return Res_ok;
}

} // namespace

// The writer starts on its inline area; position, units, last position and spacings all start at
// zero.
void GlyphRun_writerInit(GlyphRunWriter *w)
{
    std::memset(w, 0, sizeof *w);
    w->buffer = w->inlineArea;
    w->capacity = GlyphRun_inlineBytes;
}

// Releases any heap buffer and points the writer back at its inline area.
void GlyphRun_writerFree(GlyphRunWriter *w)
{
    if (w->buffer != w->inlineArea)
        Mem_free(w->buffer);
    w->buffer = w->inlineArea;
    w->capacity = GlyphRun_inlineBytes;
}

int GlyphRun_addText(GlyphRunWriter *w, int32_t x, int32_t y, const char16_t *s, uint32_t n)
{
    // A null or empty string adds nothing and returns success.
    if (!s || !n)
        return Res_ok;
    bool ascii = true;
    // Only text wholly within 32-127 is stored as bytes. Any other character makes the whole run
    // UTF-16 units.
    for (uint32_t i = 0; i < n && ascii; i++)
        ascii = s[i] >= 32 && s[i] <= 127;
    if (!ascii)
        return addRun(w, x, y, nullptr, s, n);
    uint8_t local[GlyphRun_inlineBytes] = {};
    uint8_t *bytes = local;
    // Runs longer than the local area are narrowed into a heap copy, which is freed once the run
    // has been added.
    if (n > GlyphRun_inlineBytes) {
        bytes = static_cast<uint8_t *>(Mem_malloc(n));
        if (!bytes)
            return Res_noMemory;
    }
    for (uint32_t i = 0; i < n; i++)
        bytes[i] = uint8_t(s[i]);
    int err = addRun(w, x, y, bytes, nullptr, n);
    if (bytes != local)
        Mem_free(bytes);
    return err;
}

int GlyphRun_addTextAs(GlyphRunWriter *w, int32_t x, int32_t y, const char16_t *codes, uint32_t n,
                       const char16_t *text, uint32_t textLength)
{
    if (!codes || !n)
        return Res_ok;
    // With no text, or text equal to the codes, no op 7 is written, and the run reads as itself.
    bool same =
        !text || (textLength == n && std::memcmp(text, codes, size_t(n) * sizeof(char16_t)) == 0);
    bool ascii = true;
    for (uint32_t i = 0; i < n && ascii; i++)
        ascii = codes[i] >= 32 && codes[i] <= 127;
    // Where the string ended before the text op: a run that cannot be
    // added takes its text op back, which would otherwise give its text to
    // the next run added.
    const uint32_t pos = w->pos, units = w->units;
    // Op 7 is written only when the following run will be kept and its text length fits the 16-bit
    // field; otherwise the codes stand as the text.
    if (!same && textLength <= 65535 && !runDropped(w, x, y, n, !ascii)) {
        int err = GlyphRun_reserve(w, 6 + textLength * 2);
        if (err)
            return err;
        if (holePending(w))
            putByte(w, 2);
        // Op 7, then a 16-bit little-endian length, then the text as units at the end of the
        // string.
        putByte(w, 7);
        putByte(w, uint8_t(textLength));
        putByte(w, uint8_t(textLength >> 8));
        putUnits(w, text, textLength);
    }
    int err = GlyphRun_addText(w, x, y, codes, n);
    if (err) {
        w->pos = pos;
        w->units = units;
    }
    return err;
}

int GlyphRun_setSpacing(GlyphRunWriter *w, int32_t wordSpacing, int32_t charSpacing)
{
    // Spacings outside ±kMaxSpacing are taken as 0 before being compared with the current ones.
    if (wordSpacing > kMaxSpacing || wordSpacing < -kMaxSpacing)
        wordSpacing = 0;
    if (charSpacing > kMaxSpacing || charSpacing < -kMaxSpacing)
        charSpacing = 0;
    if (wordSpacing == w->wordSpacing && charSpacing == w->charSpacing)
        return Res_ok;
    // Room for a plug byte and two three-byte-operand spacing ops.
    int err = GlyphRun_reserve(w, 10);
    if (err)
        return err;
    if (holePending(w))
        putByte(w, 2);
    // Only a changed spacing is written; the reader keeps the other spacing's last value.
    if (wordSpacing != w->wordSpacing)
        putSpacing(w, 3, wordSpacing);
    if (charSpacing != w->charSpacing)
        putSpacing(w, 5, charSpacing);
    w->wordSpacing = wordSpacing;
    w->charSpacing = charSpacing;
    return Res_ok;
}

int GlyphRun_plugHole(GlyphRunWriter *w)
{
    // Writes op 2 into a pending hole, so the next op starts at the end of the string.
    if (!holePending(w))
        return Res_ok;
    int err = GlyphRun_reserve(w, 2);
    if (err)
        return err;
    putByte(w, 2);
    return Res_ok;
}

// ---------------------------------------------------------------- reader

void GlyphRun_readerInit(GlyphRunReader *r, const uint8_t *data, uint32_t length)
{
    std::memset(r, 0, sizeof *r);
    r->data = data;
    // A null data pointer reads as an empty string whatever length is given.
    r->length = data ? length : 0;
    r->expand = r->inlineArea;
    r->expandCapacity = GlyphRun_inlineBytes;
}

void GlyphRun_readerFree(GlyphRunReader *r)
{
    Mem_free(r->textBuffer);
    r->textBuffer = nullptr;
    r->textCapacity = 0;
    r->textPending = 0;
    r->textGiven = 0;
    if (r->expand != r->inlineArea)
        Mem_free(r->expand);
    r->expand = r->inlineArea;
    r->expandCapacity = GlyphRun_inlineBytes;
}

namespace {

void endOfString(GlyphRunReader *r)
{
    // Moves to the end and clears the run and any pending text, so every later call also returns
    // no run.
    r->pos = r->length;
    r->run = nullptr;
    r->runLength = 0;
    r->text = nullptr;
    r->textLength = 0;
    r->textPending = 0;
    r->textGiven = 0;
}

// The run just read takes the text an op 7 left, which may be none (a run
// that reads as nothing), or reads as itself.
void takeText(GlyphRunReader *r)
{
    // textGiven marks an op 7 read since the last run. A zero length gives that run an empty text.
    if (r->textGiven) {
        r->text = r->textPending ? r->textBuffer : r->run;
        r->textLength = r->textPending;
        r->textPending = 0;
        r->textGiven = 0;
    } else {
        r->text = r->run;
        r->textLength = r->runLength;
    }
}

// n operand bytes right after the op as a signed number; false when the
// string ends first.
bool operand(GlyphRunReader *r, uint32_t n, bool highFirst, int32_t *out)
{
    // The bound is checked in 64 bits so that pos + n cannot wrap.
    if (uint64_t(r->pos) + n > r->length)
        return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t b = r->data[r->pos + i];
        v |= highFirst ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    r->pos += n;
    // units counts every unit touched by the bytes read so far.
    r->units = (r->pos + 1) / 2;
    // Sign-extends the n bytes. E.g. n = 2 and v = 0xFFFE shifts left by 16 and back, giving -2; n
    // = 0 gives 0.
    if (n && n < 4) {
        uint32_t shift = 32 - 8 * n;
        *out = int32_t(v << shift) >> shift;
    } else {
        *out = 0;
    }
    return true;
}

int growExpand(GlyphRunReader *r, uint64_t bytes)
{
    // The area only grows, and its old contents are not carried over.
    if (r->expandCapacity >= bytes)
        return Res_ok;
    uint8_t *grown = static_cast<uint8_t *>(Mem_malloc(size_t(bytes)));
    if (!grown)
        return Res_noMemory;
    if (r->expand != r->inlineArea)
        Mem_free(r->expand);
    r->expand = grown;
    r->expandCapacity = uint32_t(bytes);
    return Res_ok;
}

} // namespace

// Reads until the next run with characters. Moves, spacings and text ops met on the way update the
// reader. A null run means the end, which includes a string cut short inside an element. A run
// held in the expand area is overwritten by the next call.
int GlyphRun_next(GlyphRunReader *r)
{
    r->run = nullptr;
    r->runLength = 0;
    r->text = nullptr;
    r->textLength = 0;
    for (;;) {
        if (r->pos >= r->length) {
            endOfString(r);
            return Res_ok;
        }
        uint32_t at = r->pos;
        // Where this element starts: running out of memory inside it
        // leaves the reader here, so that a later call reads it again.
        const uint32_t unitsAt = r->units;
        uint8_t op = r->data[at];
        // Bytes of 32 or more are text: the run is every such byte from here on, widened to UTF-16
        // in the expand area.
        if (op >= 32) {
            const uint8_t *begin = r->data + at, *limit = r->data + r->length, *e = begin;
            while (e < limit && *e >= 32)
                e++;
            uint32_t n = uint32_t(e - begin);
            uint32_t end = at + n;
            int err = growExpand(r, uint64_t(n) * 2);
            if (err)
                return err;
            char16_t *__restrict units = reinterpret_cast<char16_t *>(r->expand);
            const uint8_t *__restrict bytes = begin;
            for (uint32_t i = 0; i < n; i++)
                units[i] = char16_t(bytes[i]);
            r->pos = end;
            r->units = (r->pos + 1) / 2;
            r->run = units;
            r->runLength = n;
            takeText(r);
            return Res_ok;
        }
        // Mirrors putByte. After an op at an odd position, reading goes on at the end of the units
        // read so far; an op at an even position claims its unit.
        if (at & 1u) {
            r->pos = r->units * 2;
        } else {
            r->units = at / 2 + 1;
            r->pos = at + 1;
        }
        int32_t v = 0;
        // Ops 17-31 move the pen by little-endian x and y deltas. x adds and y subtracts, using
        // unsigned wrap-around arithmetic.
        if (op >= 17) {
            uint32_t nx = op & 3u, ny = (op >> 2) & 3u;
            int32_t dx = 0, dy = 0;
            if (!operand(r, nx, false, &dx) || !operand(r, ny, false, &dy)) {
                endOfString(r);
                return Res_ok;
            }
            r->x = int32_t(uint32_t(r->x) + uint32_t(dx));
            r->y = int32_t(uint32_t(r->y) - uint32_t(dy));
            continue;
        }
        // Ops 3 and 5 take two big-endian bytes, ops 4 and 6 take three. Ops 3 and 4 set word
        // spacing; ops 5 and 6 set character spacing.
        if (op >= 3 && op <= 6) {
            if (!operand(r, op == 3 || op == 5 ? 2 : 3, true, &v)) {
                endOfString(r);
                return Res_ok;
            }
            if (op <= 4)
                r->wordSpacing = v;
            else
                r->charSpacing = v;
            continue;
        }
        if (op == 7) {
            if (!operand(r, 2, false, &v)) {
                endOfString(r);
                return Res_ok;
            }
            // The text units start at the end of the units read so far and must lie wholly inside
            // the string.
            uint32_t n = uint32_t(v) & 0xFFFFu;
            uint64_t start = uint64_t(r->units) * 2;
            if (start + uint64_t(n) * 2 > r->length) {
                endOfString(r);
                return Res_ok;
            }
            // The text buffer only grows. On failure the reader steps back to the op, so a later
            // call reads it again.
            if (n > r->textCapacity) {
                char16_t *grown = static_cast<char16_t *>(Mem_malloc(size_t(n) * sizeof(char16_t)));
                if (!grown) {
                    r->pos = at;
                    r->units = unitsAt;
                    return Res_noMemory;
                }
                Mem_free(r->textBuffer);
                r->textBuffer = grown;
                r->textCapacity = n;
            }
            char16_t *__restrict text = r->textBuffer;
            const uint8_t *__restrict pairs = r->data + start;
            for (uint32_t i = 0; i < n; i++)
                text[i] = char16_t(pairs[2 * i] | (pairs[2 * i + 1] << 8));
            // As in putUnits, pos moves past the text only when it was at the end; otherwise it
            // stays on the hole before the text.
            bool atBoundary = r->pos == r->units * 2;
            r->units += n;
            if (atBoundary)
                r->pos = r->units * 2;
            r->textPending = n;
            r->textGiven = 1;
            continue;
        }
        // Any other op below 32, including the writer's plug op 2, has no operands and is skipped.
        if (op != 0 && op != 1 && op != 16)
            continue;
        uint32_t count = 1;
        if (op == 16 || op == 1) {
            if (!operand(r, op == 16 ? 1 : 2, false, &v)) {
                endOfString(r);
                return Res_ok;
            }
            count = op == 16 ? uint32_t(v) & 0xFFu : uint32_t(v) & 0xFFFFu;
        }
        uint64_t start = uint64_t(r->units) * 2;
        if (start + uint64_t(count) * 2 > r->length) {
            endOfString(r);
            return Res_ok;
        }
        bool atBoundary = r->pos == r->units * 2;
        const uint8_t *src = r->data + start;
        // Units read in place need an even address to be used as char16_t; at an odd address they
        // are copied into the expand area.
        if (reinterpret_cast<uintptr_t>(src) & 1u) {
            int err = growExpand(r, uint64_t(count) * 2);
            if (err) {
                r->pos = at;
                r->units = unitsAt;
                return err;
            }
            std::memcpy(r->expand, src, size_t(count) * 2);
            src = r->expand;
        }
        r->units += count;
        if (atBoundary)
            r->pos = r->units * 2;
        r->run = reinterpret_cast<const char16_t *>(src);
        r->runLength = count;
        // A run with count 0 is skipped, and any pending text waits for the next run.
        if (count) {
            takeText(r);
            return Res_ok;
        }
    }
}

// ------------------------------------------------------------------ item

namespace {

GlyphRunItemPart *partOf(ObjHeader *item)
{
    return static_cast<GlyphRunItemPart *>(Obj_part(item));
}

// The run's matrix: the item's own (or the identity) moved to the item's
// origin plus the run position, then the caller's.
Matrix runMatrix(ObjHeader *item, const GlyphRunReader &r, const Matrix *matrix)
{
    // The origin and run position are added with 32-bit wrap-around.
    Matrix m = item->matrix ? *item->matrix : *Matrix_identity();
    Matrix_translate(&m, int32_t(uint32_t(item->origin[0]) + uint32_t(r.x)),
                     int32_t(uint32_t(item->origin[1]) + uint32_t(r.y)));
    if (matrix)
        Matrix_concat(&m, matrix);
    return m;
}

// True when a run of an item without a matrix lies wholly outside clip.
int culled(ObjHeader *item, const GlyphRunReader &r, const Rect *clip, int32_t reach, bool *skip)
{
    *skip = false;
    // Culling works only in the item's own coordinates. An item with a matrix, no clip or an
    // infinite clip keeps every run.
    if (!clip || item->matrix || Rect_isInfinite(clip))
        return Res_ok;
    const GlyphRunItemPart *p = partOf(item);
    int64_t x = int64_t(item->origin[0]) + r.x, y = int64_t(item->origin[1]) + r.y;
    // A run is skipped if its baseline lies outside the clip's y range widened by reach, or if it
    // starts at or right of the clip's right edge.
    if (y < int64_t(clip->y0) - reach || y > int64_t(clip->y1) + reach || x >= clip->x1) {
        *skip = true;
        return Res_ok;
    }
    // A run starting left of the clip is measured and skipped only if it also ends there. E.g. x =
    // -50 with extent x1 = 30 ends at -20, before a clip starting at 0.
    if (x < clip->x0) {
        Rect e{};
        int err = TextRun_measureFit(p->fonts, p->size, p->styleFlags, p->style, r.run, r.runLength,
                                     r.charSpacing, r.wordSpacing, 0x7FFFFFFF, nullptr, &e);
        if (err)
            return err;
        *skip = x + e.x1 < clip->x0;
    }
    return Res_ok;
}

// How far glyphs reach from their baseline: the extent of "8".
int reachOf(const GlyphRunItemPart *p, int32_t *reach)
{
    static const char16_t kEight[1] = {u'8'};
    Rect e{};
    int err = TextRun_measureFit(p->fonts, p->size, p->styleFlags, p->style, kEight, 1, 0, 0,
                                 0x7FFFFFFF, nullptr, &e);
    // The height is clamped to 0..INT32_MAX. reach is set even when measuring fails, and that
    // error is returned.
    int64_t r = int64_t(e.y1) - e.y0;
    *reach = r > INT32_MAX ? INT32_MAX : r < 0 ? 0 : int32_t(r);
    return err;
}

int drawItem(EngineContext *context, ObjHeader *item, const Rect *clip, const Matrix *matrix,
             const DrawTarget *target, const DrawFlags *, intptr_t)
{
    return GlyphRunItem_draw(context, item, clip, matrix, target);
}

int identifyItem(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
                 const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = GlyphRunItem_identifier;
    return Res_ok;
}

int boundsItem(EngineContext *context, ObjHeader *item, Rect *out)
{
    Rect r{};
    int err = GlyphRunItem_bounds(context, item, &r);
    // An empty bound or an error leaves out untouched; otherwise the two corners are passed to
    // Rect_boundPoints.
    if (err == Res_ok && r.x0 <= r.x1 && r.y0 <= r.y1) {
        Point c[2] = {{r.x0, r.y0}, {r.x1, r.y1}};
        Rect_boundPoints(out, c, 2, 0);
    }
    return err;
}

const ObjItemOps kOps = {drawItem, identifyItem, boundsItem};

} // namespace

const ObjClass GlyphRunItem_class = {&kOps, int32_t(sizeof(GlyphRunItemPart)), nullptr,
                                     Obj_itemPlain};

void *DisplayItem_dataIfClass(ObjHeader *item)
{
    // Returns the class part only for glyph-run items, and null for any other class.
    return item->cls == &GlyphRunItem_class ? Obj_part(item) : nullptr;
}

int GlyphRunItem_draw(EngineContext *context, ObjHeader *item, const Rect *clip,
                      const Matrix *matrix, const DrawTarget *target)
{
    const GlyphRunItemPart *p = partOf(item);
    // Fully transparent runs are there for their text only.
    if ((p->colour >> 24) == 0)
        return Res_ok;
    int32_t reach = 0;
    int err = Res_ok;
    // reach is needed only where culled can cull, so it is measured under the same conditions.
    if (clip && !item->matrix && !Rect_isInfinite(clip))
        err = reachOf(p, &reach);
    Rect device{};
    const Rect *cull = TextRun_cullRect(clip, matrix, &device);
    // Bits 8-9 of the item's flags: the drawing effect whose paint stages
    // every glyph and line goes through.
    const StageNode *stages =
        Obj_kindRecord(context, (item->flags & Obj_effectMask) >> Obj_effectShift);
    GlyphRunReader r;
    GlyphRun_readerInit(&r, p->bytes, p->length);
    int32_t budget = kStopBudget;
    while (err == Res_ok) {
        err = GlyphRun_next(&r);
        if (err || !r.run)
            break;
        bool skip = false;
        err = culled(item, r, clip, reach, &skip);
        if (!err && !skip) {
            Matrix m = runMatrix(item, r, matrix);
            err = TextRun_outlineStaged(p->fonts, p->size, p->styleFlags, p->style, r.run,
                                        r.runLength, r.charSpacing, r.wordSpacing, &m, cull, target,
                                        p->colour, stages);
        }
        // Every run counts toward the next stop check, culled ones too:
        // culling may measure, and a long stretch of culled runs must
        // still poll.
        budget = r.runLength >= uint32_t(budget) ? 0 : budget - int32_t(r.runLength);
        // E.g. runs of 30 characters take the budget from 100 to 70, 40, 10, then 0 on the fourth
        // run; the check runs there and the budget resets. No check runs without a context.
        if (!err && budget <= 0 && context) {
            budget = kStopBudget;
            if (Task_checkStop(context) == Res_stopRequested)
                err = Res_stopRequested;
        }
    }
    // The reader's buffers are freed on every way out of the loop.
    GlyphRun_readerFree(&r);
    return err;
}

int GlyphRunItem_hitTest(EngineContext *, ObjHeader *item, int32_t x, int32_t y,
                         const Matrix *matrix, const DrawTarget *target, int32_t *index)
{
    *index = -1;
    const GlyphRunItemPart *p = partOf(item);
    // Runs are culled as for drawing, against the one-unit box around the
    // point taken back into the item's own space; a matrix that cannot be
    // inverted leaves every run to the glyph test.
    Rect box{};
    const Rect *clip = nullptr;
    int32_t reach = 0;
    int err = Res_ok;
    // The box needs an item without a matrix and a caller matrix that can be inverted; a
    // determinant of 0 leaves the clip null.
    if (!item->matrix && (!matrix || Matrix_det(matrix) != 0)) {
        Point at{x, y};
        if (matrix)
            Matrix_untransformPoint(&at, x, y, matrix);
        // One unit wide and high, except at INT32_MAX, where that side stays zero so the sum
        // cannot overflow.
        box = Rect{at.x, at.y, int32_t(int64_t(at.x) + 1 > INT32_MAX ? at.x : at.x + 1),
                   int32_t(int64_t(at.y) + 1 > INT32_MAX ? at.y : at.y + 1)};
        clip = &box;
        err = reachOf(p, &reach);
    }
    GlyphRunReader r;
    GlyphRun_readerInit(&r, p->bytes, p->length);
    int32_t before = 0;
    while (err == Res_ok) {
        err = GlyphRun_next(&r);
        if (err || !r.run)
            break;
        bool skip = false;
        err = culled(item, r, clip, reach, &skip);
        if (err)
            break;
        if (!skip) {
            Matrix m = runMatrix(item, r, matrix);
            TextRunHit h{x, y, -1};
            // The walk uses the original point and the full run matrix, with the low three style
            // bits cleared; h.index stays -1 unless a glyph is hit.
            err = TextRun_walk(p->fonts, p->size, p->styleFlags & ~7u, p->style, r.run, r.runLength,
                               r.charSpacing, r.wordSpacing, &m, nullptr, target, 0,
                               TextRun_hitGlyph, &h);
            if (err)
                break;
            if (h.index >= 0) {
                *index = before + h.index;
                break;
            }
        }
        // Every run counts toward the index, culled or not. E.g. runs of 5 and 4 characters with a
        // hit at 2 in the second give 7.
        before += int32_t(r.runLength);
    }
    GlyphRun_readerFree(&r);
    return err;
}

int GlyphRunItem_bounds(EngineContext *, ObjHeader *item, Rect *out)
{
    *out = Rect_emptyBound;
    const GlyphRunItemPart *p = partOf(item);
    GlyphRunReader r;
    GlyphRun_readerInit(&r, p->bytes, p->length);
    int err = Res_ok;
    for (;;) {
        err = GlyphRun_next(&r);
        if (err || !r.run)
            break;
        // Bounds are in the item's space: each run is measured without a caller matrix and merged
        // into a bound that starts empty.
        Matrix m = runMatrix(item, r, nullptr);
        Rect e{};
        err = TextRun_measureXform(p->fonts, p->size, p->styleFlags, p->style, r.run, r.runLength,
                                   r.charSpacing, r.wordSpacing, &m, &e);
        if (err)
            break;
        Rect_union(out, &e);
    }
    GlyphRun_readerFree(&r);
    return err;
}

// ---------------------------------------------------------------- cursor

namespace {

// a + b, clamped to the 32-bit range.
int32_t clampedSum(int32_t a, int32_t b)
{
    int64_t v = int64_t(a) + b;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

} // namespace

GlyphRunCursor *GlyphRunCursor_new(ObjHeader *item)
{
    // The cursor is a reader with its own buffers; null when it cannot be allocated.
    GlyphRunCursor *c = static_cast<GlyphRunCursor *>(Mem_malloc(sizeof(GlyphRunCursor)));
    if (!c)
        return nullptr;
    // An item of another class gives a cursor without runs: its class
    // part is not a glyph-run string.
    const GlyphRunItemPart *p =
        static_cast<const GlyphRunItemPart *>(DisplayItem_dataIfClass(item));
    GlyphRun_readerInit(c, p ? p->bytes : nullptr, p ? p->length : 0);
    return c;
}

int GlyphRunCursor_next(GlyphRunCursor *c, const char16_t **chars, uint32_t *count)
{
    // Both an error and the end return 0. On an error chars and count are left untouched; at the
    // end they are null and 0.
    if (GlyphRun_next(c) != Res_ok)
        return 0;
    *chars = c->text;
    *count = c->textLength;
    return c->run ? 1 : 0;
}

int GlyphRunCursor_measure(GlyphRunCursor *c, ObjHeader *item, Rect *rect, int32_t *charSpacing,
                           int32_t *wordSpacing, Point *position, int placed)
{
    int err = Res_ok;
    const GlyphRunItemPart *p =
        static_cast<const GlyphRunItemPart *>(DisplayItem_dataIfClass(item));
    // A current run on an item of another class cannot be measured.
    if (rect && c->run && !p)
        err = Res_unexpectedKind;
    else if (rect && c->run) {
        // A placed item with a matrix is measured through that matrix; otherwise the plain extent
        // is measured with unbounded width.
        if (placed && item->matrix)
            err = TextRun_measureXform(p->fonts, p->size, p->styleFlags, p->style, c->run,
                                       c->runLength, c->charSpacing, c->wordSpacing, item->matrix,
                                       rect);
        else
            err =
                TextRun_measureFit(p->fonts, p->size, p->styleFlags, p->style, c->run, c->runLength,
                                   c->charSpacing, c->wordSpacing, 0x7FFFFFFF, nullptr, rect);
        if (placed) {
            // Positions and extents of a damaged string may be extreme:
            // the sums are clamped to the 32-bit range.
            rect->x0 = clampedSum(rect->x0, c->x);
            rect->x1 = clampedSum(rect->x1, c->x);
            rect->y0 = clampedSum(rect->y0, c->y);
            rect->y1 = clampedSum(rect->y1, c->y);
        }
    }
    // Position and spacings are written even with no run or after an error.
    if (position)
        *position = Point{c->x, c->y};
    if (charSpacing)
        *charSpacing = c->charSpacing;
    if (wordSpacing)
        *wordSpacing = c->wordSpacing;
    return err;
}

void GlyphRunCursor_free(GlyphRunCursor *c)
{
    // A null cursor is accepted and does nothing.
    if (!c)
        return;
    GlyphRun_readerFree(c);
    Mem_free(c);
}
