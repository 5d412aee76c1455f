// Metafile playback: format recognition and the WMF and EMF record loops.
#include "document/import/metafile.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"

namespace {

// Recognises an EMF when the little-endian 32-bit value at offset 40 equals it; Wmf_playToDoc
// checks this only for data of at least 88 bytes.
constexpr uint32_t kEmfSignature = 0x464D4520u;
// placeable() requires data to start with this value before it looks at the checksum and the WMF
// header that follow.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;

// The readers build values byte by byte in little-endian order, so they need no alignment and give
// the same result on any host.
uint32_t u16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Sign-extended through int16_t: bytes FF FF give -1 and 00 80 give -32768.
int32_t i16(const uint8_t *p)
{
    return int16_t(u16(p));
}

uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A field of 2^31 or more comes out negative: FF FF FF FF gives -1.
int32_t i32(const uint8_t *p)
{
    return int32_t(u32(p));
}

// The low half of a 32-bit field, sign-extended.
int32_t low(const uint8_t *p)
{
    // Only p[0] and p[1] are read, so the upper half is dropped: 0x00012345 gives 0x2345, which is
    // 9029.
    return i16(p);
}

bool placeable(const uint8_t *data, uint32_t length)
{
    // Needs 40 bytes: the 22 bytes checked here plus the 18 that Wmf_isHeader reads at offset 22.
    if (length < 40 || u32(data) != kPlaceableKey || !Wmf_isHeader(data + 22))
        return false;
    uint32_t x = 0;
    // The eleven 16-bit words at 0 to 20, the last being the stored checksum, XOR to zero exactly
    // when the checksum equals the XOR of the first ten.
    for (uint32_t i = 0; i <= 20; i += 2)
        x ^= u16(data + i);
    return x == 0;
}

bool clipboard16(const uint8_t *data, uint32_t length)
{
    // Takes a first 16-bit value below 9, then positive width and height at 2 and 4, which become
    // the frame. A WMF header follows at 8, so 8 + 18 = 26 bytes are needed.
    return length >= 26 && u16(data) < 9 && i16(data + 2) > 0 && i16(data + 4) > 0 &&
           Wmf_isHeader(data + 8);
}

bool clipboard32(const uint8_t *data, uint32_t length)
{
    // The 32-bit counterpart: width and height at 4 and 8 and the WMF header at 16, so 16 + 18 =
    // 34 bytes.
    return length >= 34 && u32(data) < 9 && i32(data + 4) > 0 && i32(data + 8) > 0 &&
           Wmf_isHeader(data + 16);
}

// Points of n (x, y) pairs of 16-bit values from p, or of 32-bit values
// (only their low halves used) when wide is set.
int readPoints(const uint8_t *p, uint32_t n, Point **out, bool wide = false)
{
    *out = static_cast<Point *>(Mem_malloc(size_t(n ? n : 1) * sizeof(Point)));
    // The size asked for was raised to one Point when n is 0, so an empty list still requests a
    // nonzero block. Only an allocation failure returns Res_noMemory.
    if (!*out)
        return Res_noMemory;
    // The caller has already checked that n points fit in the record: 4 bytes per narrow point, 8
    // per wide one.
    for (uint32_t i = 0; i < n; i++)
        (*out)[i] = wide ? Point{low(p + 8 * i), low(p + 8 * i + 4)}
                         : Point{i16(p + 4 * i), i16(p + 4 * i + 2)};
    return Res_ok;
}

// kind 0 draws a polygon, kind 1 an open polyline, and kind 2 a polyline that continues the
// current figure. A kind-1 list of fewer than two points draws nothing, while kind 2 passes even
// one point on.
int polyRecord(GdiDC *dc, const uint8_t *p, uint32_t n, int kind, bool wide = false)
{
    Point *pts = nullptr;
    int err = readPoints(p, n, &pts, wide);
    if (err)
        return err;
    if (kind == 0)
        err = Gdi_polygon(dc, n, pts);
    else if (n >= 2 || kind == 2)
        err = Gdi_polyline(dc, n, pts, kind == 2);
    // Freed whether or not the drawing call failed.
    Mem_free(pts);
    return err;
}

// k counts (16-bit when wide is 0, else 32-bit) at p, then the points
// (32-bit pairs when widePoints is set); Meta_errMalformed when they pass
// size.
int polyPolygon(GdiDC *dc, const uint8_t *p, uint32_t size, uint32_t k, int wide,
                bool widePoints = false)
{
    // Computed in 64 bits, because k can be up to 2^32-1 and four times that exceeds 32 bits.
    uint64_t countBytes = uint64_t(k) * (wide ? 4 : 2);
    if (countBytes > size)
        return Meta_errMalformed;
    uint32_t *counts = static_cast<uint32_t *>(Mem_malloc(size_t(k ? k : 1) * sizeof(uint32_t)));
    if (!counts)
        return Res_noMemory;
    uint64_t total = 0;
    for (uint32_t i = 0; i < k; i++) {
        // Negative 16-bit counts are taken as 0; 32-bit counts are used as they stand.
        counts[i] = wide ? u32(p + 4 * i) : uint32_t(i16(p + 2 * i) < 0 ? 0 : i16(p + 2 * i));
        total += counts[i];
    }
    int err = Res_ok;
    // Compared in whole points: the total of up to 2^30 counts of 32 bits
    // each would overflow 64 bits once turned into bytes.
    if (total > (size - countBytes) / (widePoints ? 8 : 4)) {
        err = Meta_errMalformed;
    } else if (total) {
        Point *pts = nullptr;
        // uint32_t(total) cannot truncate here: total is at most size/4, and size is a 32-bit
        // value.
        err = readPoints(p + countBytes, uint32_t(total), &pts, widePoints);
        if (!err)
            err = Gdi_polyPolygon(dc, k, counts, pts);
        Mem_free(pts);
    }
    Mem_free(counts);
    return err;
}

// The low byte of the function number alone picks the case, and unknown functions return Res_ok. n
// counts the bytes after the 6-byte record header. Coordinates are stored in reverse: y before x,
// and bottom and right before top and left.
int wmfRecord(GdiDC *dc, uint32_t fn, const uint8_t *p, uint32_t n)
{
    auto need = [n](uint32_t m) { return n >= m; };
    switch (fn & 0xFFu) {
    case 3:
        // The size must be exact: a map-mode record with extra bytes is malformed, while most
        // other cases accept trailing bytes.
        if (n != 2)
            return Meta_errMalformed;
        Gdi_setMapMode(dc, i16(p));
        return Res_ok;
    case 6: return need(2) ? Gdi_setPolyFillMode(dc, u16(p)) : Meta_errMalformed;
    case 9:
        if (!need(4))
            return Meta_errMalformed;
        Gdi_setTextColor(dc, u32(p));
        return Res_ok;
    case 11:
    case 12:
    case 13:
    case 14: {
        if (n != 4)
            return Meta_errMalformed;
        int32_t x = i16(p + 2), y = i16(p);
        uint32_t f = fn & 0xFFu;
        if (f == 11)
            Gdi_setWindowOrg(dc, x, y);
        else if (f == 12)
            Gdi_setWindowExt(dc, x, y);
        else if (f == 13)
            Gdi_setViewportOrg(dc, x, y);
        else
            Gdi_setViewportExt(dc, x, y);
        return Res_ok;
    }
    case 18:
        if (n != 8)
            return Meta_errMalformed;
        // The four unsigned 16-bit values are passed in reverse: x numerator at 6, x denominator
        // at 4, y numerator at 2, y denominator at 0.
        Gdi_scaleViewportExt(dc, int32_t(u16(p + 6)), int32_t(u16(p + 4)), int32_t(u16(p + 2)),
                             int32_t(u16(p)));
        return Res_ok;
    case 19: return need(4) ? Gdi_lineTo(dc, i16(p + 2), i16(p)) : Meta_errMalformed;
    case 20: return need(4) ? Gdi_moveTo(dc, i16(p + 2), i16(p)) : Meta_errMalformed;
    case 22:
        return need(8) ? Gdi_intersectClipRect(dc, i16(p + 6), i16(p + 4), i16(p + 2), i16(p))
                       : Meta_errMalformed;
    case 24:
        return need(8) ? Gdi_ellipse(dc, i16(p + 6), i16(p + 4), i16(p + 2), i16(p))
                       : Meta_errMalformed;
    case 26:
        return need(16) ? Gdi_pie(dc, i16(p + 14), i16(p + 12), i16(p + 10), i16(p + 8), i16(p + 6),
                                  i16(p + 4), i16(p + 2), i16(p))
                        : Meta_errMalformed;
    case 27:
        return need(8) ? Gdi_rectangle(dc, i16(p + 6), i16(p + 4), i16(p + 2), i16(p))
                       : Meta_errMalformed;
    case 29:
        // The 32-bit operation comes first, then height at 4, width at 6, y at 8 and x at 10.
        return need(12) ? Gdi_patBlt(dc, i16(p + 10), i16(p + 8), i16(p + 6), i16(p + 4), u32(p))
                        : Meta_errMalformed;
    // The record has no parameter that is read, so its size is not checked.
    case 30: return Gdi_saveDC(dc);
    case 33: {
        if (!need(2))
            return Meta_errMalformed;
        int32_t len = i16(p);
        // The 6 covers the 2-byte length plus the 4 coordinate bytes. Example: n = 10, len 3 gives
        // text at 2 to 4, y at 6 and x at 8, and byte 5 is not read.
        if (len < 0 || uint32_t(len) + 6 > n)
            return Meta_errMalformed;
        return Gdi_textOutA(dc, i16(p + n - 2), i16(p + n - 4), p + 2, uint32_t(len));
    }
    case 36:
    case 37: {
        if (!need(2))
            return Meta_errMalformed;
        uint32_t count = u16(p);
        // Computed in 64 bits: count points of 4 bytes each follow the 2-byte count.
        if (uint64_t(count) * 4 + 2 > n)
            return Meta_errMalformed;
        // Fewer than two points draw nothing, for polygons (36) as well as polylines (37).
        if (count < 2)
            return Res_ok;
        return polyRecord(dc, p + 2, count, (fn & 0xFFu) == 36 ? 0 : 1);
    }
    // The 2-byte parameter must be present, but its value is not read.
    case 39: return need(2) ? Gdi_restoreDC(dc) : Meta_errMalformed;
    // Unlike EMF indices, WMF object indices are used exactly as read.
    case 45: return need(2) ? Gdi_selectObject(dc, int32_t(u16(p))) : Meta_errMalformed;
    case 46:
        if (!need(2))
            return Meta_errMalformed;
        Gdi_setTextAlign(dc, u16(p));
        return Res_ok;
    case 50: {
        if (!need(8))
            return Meta_errMalformed;
        int32_t y = i16(p), x = i16(p + 2), len = i16(p + 4);
        uint32_t options = u16(p + 6);
        // When either of bits 1 and 2 is set in the options at 6, eight more bytes come before the
        // string, moving it from offset 8 to 16.
        uint32_t at = (options & 6u) ? 16 : 8;
        if (len < 0 || uint64_t(at) + uint32_t(len) > n)
            return Meta_errMalformed;
        return Gdi_textOutA(dc, x, y, p + at, uint32_t(len));
    }
    case 56:
        if (!need(2))
            return Meta_errMalformed;
        // The count of polygons is at 0, and the 16-bit counts and their points fill the rest of
        // the record.
        return polyPolygon(dc, p + 2, n - 2, u16(p), 0);
    case 64: {
        if (!need(16))
            return Meta_errMalformed;
        uint32_t rop = u32(p);
        // A nonzero 16-bit value at 8 selects the shorter layout, with the bitmap from 16. Zero
        // selects the layout with the destination fields two bytes later and the bitmap from 18.
        // Source size equals destination size, and offset 0 lets Gdi_buildBmp derive where the
        // pixels start.
        if (u16(p + 8)) {
            int32_t h = i16(p + 8), w = i16(p + 10), y = i16(p + 12), x = i16(p + 14);
            return Gdi_stretchDib(dc, x, y, w, h, w, h, 0, p + 16, n - 16, rop);
        }
        if (!need(18))
            return Meta_errMalformed;
        int32_t h = i16(p + 10), w = i16(p + 12), y = i16(p + 14), x = i16(p + 16);
        return Gdi_stretchDib(dc, x, y, w, h, w, h, 0, p + 18, n - 18, rop);
    }
    case 65: {
        if (!need(20))
            return Meta_errMalformed;
        int32_t h = i16(p + 12), w = i16(p + 14), y = i16(p + 16), x = i16(p + 18);
        // Source width at 6 and height at 4; the operation at 0 is passed last.
        return Gdi_stretchDib(dc, x, y, w, h, i16(p + 6), i16(p + 4), 0, p + 20, n - 20, u32(p));
    }
    case 67: {
        if (!need(22))
            return Meta_errMalformed;
        // The colour usage at 4, then the source height and width.
        int32_t h = i16(p + 14), w = i16(p + 16), y = i16(p + 18), x = i16(p + 20);
        return Gdi_stretchDib(dc, x, y, w, h, i16(p + 8), i16(p + 6), 0, p + 22, n - 22, u32(p));
    }
    case 66:
    case 247:
    // These records name no slot, so -1 is passed in place of an index; none of their bytes are
    // read.
    case 249: return Gdi_createPlaceholder(dc, -1);
    case 240: return need(2) ? Gdi_deleteObject(dc, int32_t(u16(p))) : Meta_errMalformed;
    case 250:
        // Style at 0, signed width at 2 and colour at 6; bytes 4 and 5 are not read.
        return need(10) ? Gdi_createPen(dc, -1, u16(p), i16(p + 2), u32(p + 6)) : Meta_errMalformed;
    case 251: {
        if (!need(20))
            return Meta_errMalformed;
        char16_t face[32];
        uint32_t len = 0;
        // Up to 32 bytes from offset 18, each widened to one 16-bit unit, stopping at a zero byte
        // or at the record's end.
        while (len < 32 && 18 + len < n && p[18 + len])
            face[len] = char16_t(p[18 + len]), len++;
        int32_t h = i16(p);
        // A negative height is made positive, so -12 becomes 12. Escapement is at 4, weight at 8,
        // and the italic, underline, strike-out and charset bytes are at 10 to 13.
        return Gdi_createFont(dc, -1, face, len, h < 0 ? -h : h, i16(p + 8), p[10], p[11], p[12],
                              p[13], i16(p + 4));
    }
    case 252:
        // Style at 0, colour at 2 and hatch at 6.
        return need(8) ? Gdi_createBrush(dc, -1, u16(p), u32(p + 2), u16(p + 6))
                       : Meta_errMalformed;
    // Needs no parameters, so any record size is accepted.
    case 255: return Gdi_createRegion(dc, -1);
    default: return Res_ok;
    }
}

// Reads the 18-byte header, then plays records until the header's size runs out, a record is cut
// short, or a handler fails. Every return path ends dc first.
int Wmf_play(GdiDC *dc)
{
    dc->isEmf = 0;
    // Set before the header is read, so that the window and viewport calls below start from a
    // known mode.
    Gdi_setMapMode(dc, 1);
    const uint8_t *h = nullptr;
    if (Meta_take(dc, 18, &h)) {
        Gdi_dcEnd(dc);
        return Meta_errTruncated;
    }
    // The file size at 6 less the header size at 2, both in 16-bit words, doubled into bytes.
    // Every caller has checked the header, so the value at 2 is 9: a file of 1000 words leaves
    // (1000 - 9) * 2 = 1982 bytes.
    int64_t budget = (int64_t(u32(h + 6)) - u16(h + 2)) * 2;
    dc->windowOrg = Point{dc->frame.x0, dc->frame.y0};
    // The frame's top-left corner becomes the window origin and the frame is moved to start at 0,0
    // with the same size. For example, (100,50)-(600,450) gives origin (100,50) and frame
    // (0,0)-(500,400).
    dc->frame = Rect{0, 0, int32_t(int64_t(dc->frame.x1) - dc->frame.x0),
                     int32_t(int64_t(dc->frame.y1) - dc->frame.y0)};
    Gdi_updateTransform(dc);
    // The object table gets as many slots as the 16-bit value at 10 of the header.
    int err = Gdi_dcBegin(dc, int32_t(u16(h + 10)));
    if (err) {
        Gdi_dcEnd(dc);
        return err;
    }
    int pending = Res_ok;
    while (budget >= 1 && !pending) {
        const uint8_t *r = nullptr;
        if (Meta_take(dc, 6, &r))
            break;
        // Sizes are in 16-bit words, and the first 6 bytes hold the size and the function. For
        // example, 5 words is 10 bytes, 4 of them parameters.
        int64_t size = int64_t(u32(r)) * 2;
        budget -= size;
        int64_t bytes = size - 6;
        // A size under three words stops playback without an error, and what was drawn so far is
        // still flushed.
        if (bytes < 0)
            break;
        const uint8_t *p = nullptr;
        // A record longer than 2^32-1 bytes, or longer than the data left, also ends the loop
        // quietly.
        if (bytes > 0 && (bytes > 0xFFFFFFFF || Meta_take(dc, uint32_t(bytes), &p)))
            break;
        // Keeps p non-null for records without parameters.
        static const uint8_t kNone[2] = {0, 0};
        pending = wmfRecord(dc, u16(r + 4), p ? p : kNone, uint32_t(bytes));
    }
    // The flush runs only when no handler failed; otherwise the handler's error is returned
    // without it.
    if (!pending)
        pending = Gdi_flush(dc);
    Gdi_dcEnd(dc);
    return pending;
}

// The six fields are copied as raw 32-bit patterns, not converted, for the world-transform calls.
// The return value is always 0.
uint32_t floatsAt(const uint8_t *p, uint32_t out[6])
{
    for (int i = 0; i < 6; i++)
        out[i] = u32(p + 4 * i);
    return 0;
}

int emfPoly16(GdiDC *dc, const uint8_t *p, uint32_t n, int kind, bool wide = false)
{
    // The count is at 16 and the points start at 20; the first 16 bytes are not read.
    if (n < 20)
        return Meta_errMalformed;
    uint32_t count = u32(p + 16);
    // When there are points, the record length must be a multiple of 4.
    if (count && (n % 4))
        return Meta_errMalformed;
    if (uint64_t(count) * (wide ? 8 : 4) + 20 > n)
        return Meta_errMalformed;
    // Fewer than two points are ignored here whatever the kind, before polyRecord ever sees them.
    if (count < 2)
        return Res_ok;
    return polyRecord(dc, p + 20, count, kind, wide);
}

// Cubic curves from the current position: whole groups of three points.
int bezierTo(GdiDC *dc, const uint8_t *p, uint32_t n, bool wide)
{
    if (n < 20)
        return Meta_errMalformed;
    uint32_t count = u32(p + 16), size = wide ? 8 : 4;
    if (uint64_t(count) * size + 20 > n)
        return Meta_errMalformed;
    // Points after the last whole group of three are dropped: a count of 7 gives two curves and
    // ignores the seventh point. A failing curve stops the rest.
    for (uint32_t i = 0; i + 3 <= count; i += 3) {
        Point pts[3];
        for (uint32_t j = 0; j < 3; j++) {
            const uint8_t *q = p + 20 + size * (i + j);
            pts[j] = wide ? Point{low(q), low(q + 4)} : Point{i16(q), i16(q + 2)};
        }
        int err = Gdi_bezierTo(dc, pts);
        if (err)
            return err;
    }
    return Res_ok;
}

// The window's or the viewport's extent or origin (records 9 to 12).
int emfWindowOrViewport(GdiDC *dc, uint32_t type, const uint8_t *p, uint32_t n)
{
    // Exactly two 32-bit values are read, x first and then y, which is the reverse of the WMF
    // order.
    if (n != 8)
        return Meta_errMalformed;
    if (type == 9)
        Gdi_setWindowExt(dc, i32(p), i32(p + 4));
    else if (type == 10)
        Gdi_setWindowOrg(dc, i32(p), i32(p + 4));
    else if (type == 11)
        Gdi_setViewportExt(dc, i32(p), i32(p + 4));
    else
        Gdi_setViewportOrg(dc, i32(p), i32(p + 4));
    return Res_ok;
}

// A device-independent picture stretched over a rectangle.
int emfStretchDib(GdiDC *dc, const uint8_t *p, uint32_t n)
{
    // 72 bytes of fixed fields come before the bitmap. x and y are at 16 and 20, the operation at
    // 60, and width and height at 64 and 68, used as both the source and the destination size.
    if (n < 72)
        return Meta_errMalformed;
    // The bitmap runs from offset 72 to the end of the record: its info
    // (header and colours, whose size places the pixels) must lie inside.
    uint32_t infoSize = u32(p + 44);
    // Written as infoSize > n - 72 so that no sum can wrap; the subtraction is done only after n
    // >= 72 was checked.
    if (infoSize > n - 72)
        return Meta_errMalformed;
    return Gdi_stretchDib(dc, i32(p + 16), i32(p + 20), i32(p + 64), i32(p + 68), i32(p + 64),
                          i32(p + 68), infoSize, p + 72, n - 72, u32(p + 60));
}

// A block transfer (type 76) or a stretched one (77). Without a source
// bitmap it paints the destination with the brush as a pattern blit does;
// with one, the bitmap (its info at one offset, its pixels at another,
// both from the record's start) is drawn over the destination rectangle.
int emfBlt(GdiDC *dc, uint32_t type, const uint8_t *p, uint32_t n)
{
    // The stretched form has 8 more fixed bytes than the plain transfer.
    if (n < (type == 77 ? 100u : 92u))
        return Meta_errMalformed;
    const uint32_t infoAt = u32(p + 76), infoSize = u32(p + 80), bitsAt = u32(p + 84),
                   bitsSize = u32(p + 88);
    if (infoSize == 0)
        return Gdi_patBlt(dc, i32(p + 16), i32(p + 20), i32(p + 24), i32(p + 28), u32(p + 32));
    // The info comes first and the pixels after it, both inside the record
    // (whose offsets count its 8-byte type and size).
    const uint64_t end = uint64_t(n) + 8;
    // An infoAt below 8 would point into the header that p has already skipped. Example: with n =
    // 200, infoAt 100, infoSize 40, bitsAt 140 and bitsSize 60 pass, since 140 <= 140 and 200 <=
    // 208.
    if (infoAt < 8 || uint64_t(infoAt) + infoSize > bitsAt || uint64_t(bitsAt) + bitsSize > end)
        return Meta_errMalformed;
    // The bitmap handed on runs from the info to the end of the pixels. bitsAt - infoAt is passed
    // as the offset, which places the pixels for Gdi_buildBmp.
    return Gdi_stretchDib(dc, i32(p + 16), i32(p + 20), i32(p + 24), i32(p + 28), i32(p + 24),
                          i32(p + 28), bitsAt - infoAt, p + (infoAt - 8),
                          bitsAt - infoAt + bitsSize, u32(p + 32));
}

// A font object from its logical font: height, weight, style and face name.
// The record may hold the plain logical font alone (92 bytes after the
// object index), which ends with the 32-unit face name: everything read
// here lies in those 96 bytes, so such a record is whole.
int emfCreateFont(GdiDC *dc, const uint8_t *p, uint32_t n)
{
    if (n < 96)
        return Meta_errMalformed;
    char16_t face[32];
    uint32_t len = 0;
    // Stops at the first zero unit or after 32 units, whichever comes first.
    while (len < 32 && u16(p + 32 + 2 * len))
        face[len] = char16_t(u16(p + 32 + 2 * len)), len++;
    // A height of -2^31 has no 32-bit magnitude: it stands for the largest.
    int32_t h = i32(p + 4);
    int32_t height = h == INT32_MIN ? INT32_MAX : (h < 0 ? -h : h);
    // EMF object indices are one-based, so index 1 becomes slot 0. Weight is at 20, the italic,
    // underline, strike-out and charset bytes are at 24 to 27, and escapement is at 12.
    return Gdi_createFont(dc, int32_t(u32(p) - 1u), face, len, height, i32(p + 20), p[24], p[25],
                          p[26], p[27], i32(p + 12));
}

// A text of 8-bit (83) or 16-bit (84) characters at its reference point or
// the current position.
int emfTextOut(GdiDC *dc, uint32_t type, const uint8_t *p, uint32_t n)
{
    if (n < 68)
        return Meta_errMalformed;
    // x comes from offset 0 when updateCP is set and from 28 otherwise; y is always read from 32,
    // and the count from 36.
    int32_t x = dc->updateCP ? i32(p) : i32(p + 28), y = i32(p + 32), count = i32(p + 36);
    if (count < 0)
        return Meta_errMalformed;
    // Computed in 64 bits so that a large count times 2 cannot wrap before it is compared with n.
    uint64_t bytes = uint64_t(uint32_t(count)) * (type == 84 ? 2 : 1);
    if (68 + bytes > n)
        return Meta_errMalformed;
    // 8-bit text is passed on even when empty, and it leaves rtlReading as it was.
    if (type == 83)
        return Gdi_textOutA(dc, x, y, p + 68, uint32_t(count));
    if (!count)
        return Res_ok;
    // count + 1 units, so the string passed to Gdi_textOutW, which takes no length, ends with a
    // zero unit.
    char16_t *s = static_cast<char16_t *>(Mem_malloc((size_t(count) + 1) * sizeof(char16_t)));
    if (!s)
        return Res_noMemory;
    for (int32_t i = 0; i < count; i++)
        s[i] = char16_t(u16(p + 68 + 2 * i));
    s[count] = 0;
    uint32_t options = u32(p + 44);
    // Set only when bit 0x80 is set and 0x10 is clear: options 0x80 give 1 and 0x90 give 0. The
    // value stays in dc after this call.
    dc->rtlReading = (options & 0x80u) && !(options & 0x10u) ? 1 : 0;
    int err = Gdi_textOutW(dc, x, y, s);
    Mem_free(s);
    return err;
}

// n counts the bytes after the record's 8-byte type and size. Types not listed return Res_ok.
int emfRecord(GdiDC *dc, uint32_t type, const uint8_t *p, uint32_t n)
{
    auto exact = [n](uint32_t m) { return n == m; };
    switch (type) {
    case 9:
    case 10:
    case 11:
    case 12: return emfWindowOrViewport(dc, type, p, n);
    case 17:
        if (!exact(4))
            return Meta_errMalformed;
        Gdi_setMapMode(dc, i32(p));
        return Res_ok;
    case 19: return n >= 2 ? Gdi_setPolyFillMode(dc, u16(p)) : Meta_errMalformed;
    case 22:
        if (n < 2)
            return Meta_errMalformed;
        Gdi_setTextAlign(dc, u16(p));
        return Res_ok;
    case 24:
        if (n < 4)
            return Meta_errMalformed;
        Gdi_setTextColor(dc, u32(p));
        return Res_ok;
    // Passing coordinates through low() keeps only the sign-extended low 16 bits of each 32-bit
    // value.
    case 27: return exact(8) ? Gdi_moveTo(dc, low(p), low(p + 4)) : Meta_errMalformed;
    case 30:
        return exact(16) ? Gdi_intersectClipRect(dc, low(p), low(p + 4), low(p + 8), low(p + 12))
                         : Meta_errMalformed;
    case 31:
        if (!exact(16))
            return Meta_errMalformed;
        // Unlike the WMF record, the four values are 32-bit and stored in call order: x numerator,
        // x denominator, y numerator, y denominator.
        Gdi_scaleViewportExt(dc, i32(p), i32(p + 4), i32(p + 8), i32(p + 12));
        return Res_ok;
    case 33: return Gdi_saveDC(dc);
    case 34: return exact(4) ? Gdi_restoreDC(dc) : Meta_errMalformed;
    case 35: {
        if (!exact(24))
            return Meta_errMalformed;
        uint32_t f[6];
        floatsAt(p, f);
        Gdi_setWorldTransform(dc, f);
        return Res_ok;
    }
    case 36: {
        if (!exact(28))
            return Meta_errMalformed;
        uint32_t f[6];
        floatsAt(p, f);
        // The modifying form reads its mode from offset 24, after the six transform fields.
        Gdi_modifyWorldTransform(dc, u32(p + 24), f);
        return Res_ok;
    }
    // The index is one-based in the record, and subtracting 1 gives the slot.
    case 37: return exact(4) ? Gdi_selectObject(dc, int32_t(u32(p) - 1u)) : Meta_errMalformed;
    case 38:
        return exact(20)
                   ? Gdi_createPen(dc, int32_t(u32(p) - 1u), u32(p + 4), i32(p + 8), u32(p + 16))
                   : Meta_errMalformed;
    case 39:
        return exact(16)
                   ? Gdi_createBrush(dc, int32_t(u32(p) - 1u), u32(p + 4), u32(p + 8), u32(p + 12))
                   : Meta_errMalformed;
    case 40: return exact(4) ? Gdi_deleteObject(dc, int32_t(u32(p) - 1u)) : Meta_errMalformed;
    case 42:
        return exact(16) ? Gdi_ellipse(dc, low(p), low(p + 4), low(p + 8), low(p + 12))
                         : Meta_errMalformed;
    case 43:
        return exact(16) ? Gdi_rectangle(dc, low(p), low(p + 4), low(p + 8), low(p + 12))
                         : Meta_errMalformed;
    case 47:
        return exact(32) ? Gdi_pie(dc, low(p), low(p + 4), low(p + 8), low(p + 12), low(p + 16),
                                   low(p + 20), low(p + 24), low(p + 28))
                         : Meta_errMalformed;
    case 49:
    case 93:
    // Only the index is read, so any longer record is accepted.
    case 94: return n >= 4 ? Gdi_createPlaceholder(dc, int32_t(u32(p) - 1u)) : Meta_errMalformed;
    case 54: return exact(8) ? Gdi_lineTo(dc, low(p), low(p + 4)) : Meta_errMalformed;
    // The path and clip records read no parameters, and their sizes are not checked.
    case 59: return Gdi_beginPath(dc);
    case 60: Gdi_endPath(dc); return Res_ok;
    case 61: return Gdi_closeFigure(dc);
    case 62: return Gdi_fillPath(dc);
    case 63: return Gdi_strokeAndFillPath(dc);
    case 64: return Gdi_strokePath(dc);
    case 67: return Gdi_selectClipPath(dc);
    case 76:
        // A transfer record cut short of its source fields still paints
        // its pattern.
        if (n < 92)
            return n >= 36 ? Gdi_patBlt(dc, i32(p + 16), i32(p + 20), i32(p + 24), i32(p + 28),
                                        u32(p + 32))
                           : Meta_errMalformed;
        return emfBlt(dc, type, p, n);
    case 77: return emfBlt(dc, type, p, n);
    case 81: return emfStretchDib(dc, p, n);
    case 82: return emfCreateFont(dc, p, n);
    case 83:
    case 84: return emfTextOut(dc, type, p, n);
    case 86: return emfPoly16(dc, p, n, 0);
    case 87: return emfPoly16(dc, p, n, 1);
    case 89: return emfPoly16(dc, p, n, 2);
    case 88: return bezierTo(dc, p, n, false);
    // The 32-bit forms of the polygon, polyline and curve records, as
    // other programs write them.
    case 3: return emfPoly16(dc, p, n, 0, true);
    case 4: return emfPoly16(dc, p, n, 1, true);
    case 5: return bezierTo(dc, p, n, true);
    case 6: return emfPoly16(dc, p, n, 2, true);
    case 8:
        if (n < 24)
            return Meta_errMalformed;
        // The polygon count is at 16 and the counts start at 24; the 32-bit value at 20 is not
        // read, and the points are 32-bit pairs.
        return polyPolygon(dc, p + 24, n - 24, u32(p + 16), 1, true);
    case 91:
        if (n < 28)
            return Meta_errMalformed;
        // The 16-bit point form needs 28 bytes, 4 more than the check for type 8.
        return polyPolygon(dc, p + 24, n - 24, u32(p + 16), 1);
    case 95:
        return n >= 36
                   ? Gdi_createPen(dc, int32_t(u32(p) - 1u), u32(p + 20), i32(p + 24), u32(p + 32))
                   : Meta_errMalformed;
    default: return Res_ok;
    }
}

// When noFrame is set, the header's bounds become the frame, as when the caller passed none. Any
// handler error ends dc and returns that error without a flush.
int Emf_play(GdiDC *dc, bool noFrame)
{
    dc->isEmf = 1;
    Gdi_setMapMode(dc, 1);
    const uint8_t *h = nullptr, *rest = nullptr;
    if (Meta_take(dc, 8, &h)) {
        Gdi_dcEnd(dc);
        return Meta_errTruncated;
    }
    uint32_t headerSize = u32(h + 4);
    // The header must hold the fields read below. A header that cannot be
    // read is reported as cut short, as a WMF's is, rather than as a
    // picture played in full: the callers then leave the damaged picture
    // out instead of placing an empty one.
    if (headerSize < 88 || Meta_take(dc, headerSize - 8, &rest)) {
        Gdi_dcEnd(dc);
        return Meta_errTruncated;
    }
    // Record bytes are the file size at 48 less the header size.
    int64_t budget = int64_t(u32(h + 48)) - headerSize;
    if (noFrame)
        dc->frame = Rect{i32(h + 8), i32(h + 12), i32(h + 16), i32(h + 20)};
    Gdi_updateTransform(dc);
    // The object table gets as many slots as the 16-bit value at 56 of the header.
    int err = Gdi_dcBegin(dc, int32_t(u16(h + 56)));
    if (err) {
        Gdi_dcEnd(dc);
        return err;
    }
    while (budget >= 1) {
        const uint8_t *r = nullptr;
        if (Meta_take(dc, 8, &r))
            break;
        uint32_t type = u32(r);
        // Read as signed, so a size of 2^31 or more stops playback, as does one larger than what
        // remains.
        int64_t size = int32_t(u32(r + 4));
        if (size < 0 || size > budget)
            break;
        budget -= size;
        const uint8_t *p = nullptr;
        // A size of 8 or less leaves no parameter bytes.
        uint32_t n = size > 8 ? uint32_t(size - 8) : 0;
        if (n && Meta_take(dc, n, &p))
            break;
        // Skipped records still have their bytes taken, so the cursor stays on record boundaries.
        if ((type < 9 && type != 3 && type != 4 && type != 5 && type != 6 && type != 8) ||
            type > 95)
            continue;
        static const uint8_t kNone[4] = {0, 0, 0, 0};
        err = emfRecord(dc, type, p ? p : kNone, n);
        if (err) {
            Gdi_dcEnd(dc);
            return err;
        }
        // A size under 8 does not cover the 8 header bytes already taken, so the budget no longer
        // matches the data read; playback stops after that record is handled.
        if (size < 8)
            break;
    }
    // Flushed even when the loop stopped early on a bad size.
    err = Gdi_flush(dc);
    Gdi_dcEnd(dc);
    return err;
}

} // namespace

int Wmf_isHeader(const uint8_t *p)
{
    // Reads 18 bytes: 1 at 0, 9 at 2, at least 5 at 12 and 0 at 16. Every caller has checked that
    // those 18 bytes are present.
    return u16(p) == 1 && u16(p + 2) == 9 && u32(p + 12) >= 5 && u16(p + 16) == 0;
}

int Wmf_playToDoc(const uint8_t *data, uint32_t length, Edr_Doc *doc, Edr_Node *parent,
                  const Rect *target, const Rect *frame, uint32_t keepAspect, GdiStyleFn callback,
                  void *context)
{
    // data may be null only when length is 0.
    if (!doc || !target || (!data && length))
        return Res_missingArgument;
    Edr_Node *group = nullptr;
    // All drawing goes under a new group appended as the parent's last child.
    int err = Edr_Node_createGroup(doc, parent, Edr_Insert_lastChild, 0, &group);
    if (err)
        return err;
    GdiDC dc;
    Gdi_dcInit(doc->app, &dc, data, length, doc, group, target, frame, keepAspect, callback,
               context);
    const uint8_t *skip = nullptr;
    // EMF is tried first. When the caller gave a frame it is kept; otherwise Emf_play takes the
    // frame from the header.
    if (length >= 88 && u32(data + 40) == kEmfSignature)
        return Emf_play(&dc, frame == nullptr);
    if (placeable(data, length)) {
        // The 22 bytes are consumed so that playback starts at the WMF header; the 16-bit bounds
        // at 6 to 12 become the frame.
        if (Meta_take(&dc, 22, &skip)) {
            Gdi_dcEnd(&dc);
            return Meta_errTruncated;
        }
        dc.frame = Rect{i16(data + 6), i16(data + 8), i16(data + 10), i16(data + 12)};
        return Wmf_play(&dc);
    }
    if (clipboard16(data, length) || clipboard32(data, length)) {
        // Data that passes both checks is taken as the 16-bit form.
        bool wide = !clipboard16(data, length);
        if (Meta_take(&dc, wide ? 16 : 8, &skip)) {
            Gdi_dcEnd(&dc);
            return Meta_errTruncated;
        }
        dc.frame = wide ? Rect{0, 0, i32(data + 4), i32(data + 8)}
                        : Rect{0, 0, i16(data + 2), i16(data + 4)};
        return Wmf_play(&dc);
    }
    if (length >= 18 && Wmf_isHeader(data))
        return Wmf_play(&dc);
    // No format matched, so dc is ended before the error is returned.
    Gdi_dcEnd(&dc);
    return Meta_errNotMetafile;
}
