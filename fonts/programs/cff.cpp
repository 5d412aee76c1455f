// CFF tables: INDEX, the Top and Private DICTs, charset, Encoding,
// FDSelect, custom strings and the code table of a simple font.
#include "fonts/programs/cff.h"

#include <cfloat>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/glyphnames.h"

namespace {

// The stream's status, else code.
int failure(ByteStream *s, int code)
{
    // A status already pending on the stream outranks the caller's code, so a failing stream is
    // reported by its own status rather than as malformed font data.
    int st = ByteStream_takeStatus(s);
    return st ? st : code;
}

// The result of a read that failed with rc: a read that found the stream
// in error has already taken its status into rc, which is kept; one that
// found the data ended gives code.
int readFailed(ByteStream *s, int rc, int code)
{
    // Only Res_byteStreamEnded is turned into the caller's code (or a status the stream holds);
    // any other rc already says what went wrong and passes through unchanged.
    return rc != Res_byteStreamEnded ? rc : failure(s, code);
}

// Reads an n-byte big-endian value at the read position. 0 or code.
int readBig(ByteStream *s, uint32_t n, uint32_t *v, int code)
{
    *v = 0;
    // Bytes accumulate high byte first: n = 2 with the bytes 0x01 0x02 gives 258. n is at most 4
    // here, so the value fits in 32 bits; n = 0 leaves *v at 0.
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = 0;
        int rc = ByteStream_readByte(s, &b);
        if (rc != Res_ok)
            return readFailed(s, rc, code);
        *v = *v << 8 | b;
    }
    return Res_ok;
}

int seekTo(ByteStream *s, uint64_t pos, int code)
{
    // Any seek failure becomes the stream's status if it has one, else code, so callers name the
    // table they were reading.
    int rc = ByteStream_seek(s, pos);
    return rc ? failure(s, code) : Res_ok;
}

// The offset i of an opened INDEX.
int readOffset(const CffIndex *x, uint32_t i, uint32_t *v)
{
    // The offset array starts at x->offsets and each entry is offSize bytes: with offSize 2,
    // offset 3 sits six bytes in. The 64-bit product keeps a large count from wrapping.
    int rc =
        seekTo(x->stream, x->offsets + static_cast<uint64_t>(i) * x->offSize, Cff_indexBadOffset);
    if (!rc)
        rc = readBig(x->stream, x->offSize, v, Cff_indexBadOffset);
    return rc;
}

bool oneInteger(const CffDict *d)
{
    // Kind 0 marks an integer operand; CffDict_parse sets kind 1 only for reals.
    return d->count == 1 && d->operands[0].kind == 0;
}

int topHandler(CffDict *d)
{
    // The cast takes d as the start of the CffTopDict that owns it; the handler is installed on
    // t->dict, and operator numbers of 256 and above are the two-byte operators (12 followed by a
    // byte).
    CffTopDict *t = reinterpret_cast<CffTopDict *>(d);
    const CffOperand *o = d->operands;
    uint32_t op = d->op;
    // Top DICT operators whose values are not needed here are accepted with their operands and
    // dropped.
    if (op <= 5 || op == 13 || op == 14 || (op >= 256 && op <= 262) || op == 264 ||
        (op >= 276 && op <= 279) || (op >= 287 && op <= 291) || op == 294)
        return Res_ok;
    // One-byte operators 6 to 12 invalidate a Top DICT, as does any operator matched by no case
    // below.
    if (op >= 6 && op <= 12)
        return Cff_dictBadTopOperator;
    switch (op) {
    case 15:
    case 16:
    case 17:
        // charset, Encoding and CharStrings each take exactly one non-negative integer offset; a
        // real or a negative number rejects the dictionary.
        if (!oneInteger(d) || o[0].value.i < 0)
            return Cff_dictBadOperands;
        if (op == 15) {
            t->charsetOffset = static_cast<uint32_t>(o[0].value.i);
            t->flags |= CffTop_hasCharset;
        } else if (op == 16) {
            t->encodingOffset = static_cast<uint32_t>(o[0].value.i);
            t->flags |= CffTop_hasEncoding;
        } else {
            // The CharStrings INDEX gets limit 0 here, so it cannot be opened until
            // CffTopDict_load sets its limit to the stream's length.
            Cff_indexInit(&t->charStrings, d->stream, static_cast<uint32_t>(o[0].value.i), 0);
            t->flags |= CffTop_hasCharStrings;
        }
        return Res_ok;
    case 18:
        // Private takes size first, then offset; both must be non-negative integers.
        if (d->count != 2 || o[0].kind || o[1].kind || o[0].value.i < 0 || o[1].value.i < 0)
            return Cff_dictBadOperands;
        t->privateSize = static_cast<uint32_t>(o[0].value.i);
        t->privateStart = static_cast<uint32_t>(o[1].value.i);
        t->hasPrivate = 1;
        return Res_ok;
    case 263: { // FontMatrix
        // A FontMatrix of any other operand count is ignored and the default identity matrix and
        // 1000 units stay.
        if (d->count != 6)
            return Res_ok;
        // m becomes the largest absolute entry; it sets both the units per em and the divisor that
        // normalises the matrix.
        float v[6], m = 0;
        for (int i = 0; i < 6; i++) {
            v[i] = o[i].kind ? o[i].value.f : static_cast<float>(o[i].value.i);
            float a = v[i] < 0 ? -v[i] : v[i];
            if (a > m)
                m = a;
        }
        if (m > 0) {
            // The reciprocal's integer part, allowing for the single
            // precision of the entries (0.001 gives 1000). Units per em
            // stay positive: an entry above 1 gives 1000.
            double units = 1.0 / static_cast<double>(m) + 0.001;
            // For [0.000488281 0 0 0.000488281 0 0], m = 1/2048 and units = 2048.001, giving 2048;
            // m = 2 gives units 0.501, below 1, so 1000 is used.
            t->unitsPerEm = units >= 1.0 && units < 65536.0 ? static_cast<uint16_t>(units) : 1000;
            if (!t->unitsPerEm)
                t->unitsPerEm = 1000;
            // After the division the largest entry is plus or minus 1, the scale moving into
            // unitsPerEm: 0.001 entries become 1.
            for (int i = 0; i < 6; i++)
                t->matrix[i] = v[i] / m;
        }
        return Res_ok;
    }
    case 286: // ROS
        // ROS needs exactly three integers: registry, ordering and supplement.
        if (d->count != 3 || o[0].kind || o[1].kind || o[2].kind)
            return Cff_dictBadOperands;
        t->ros = CffRos{o[0].value.i, o[1].value.i, o[2].value.i};
        t->flags |= CffTop_hasRos;
        return Res_ok;
    case 292: // FDArray
    case 293: // FDSelect
        if (!oneInteger(d) || o[0].value.i < 0)
            return Cff_dictBadOperands;
        if (op == 292) {
            // Like CharStrings, the FDArray INDEX stays unopenable (limit 0) until CffTopDict_load
            // gives it a limit.
            Cff_indexInit(&t->fdArray, d->stream, static_cast<uint32_t>(o[0].value.i), 0);
            t->flags |= CffTop_hasFdArray;
        } else {
            t->fdSelectOffset = static_cast<uint32_t>(o[0].value.i);
            t->flags |= CffTop_hasFdSelect;
        }
        return Res_ok;
    default: return Cff_dictBadTopOperator;
    }
}

// A real operand to the nearest whole unit, held within 32 bits.
int32_t roundedUnits(float f)
{
    // Values outside the int32 range clamp to its ends; a NaN fails both comparisons and gives
    // INT32_MIN.
    double v = static_cast<double>(f);
    if (!(v > -2147483648.0))
        return INT32_MIN;
    if (!(v < 2147483647.0))
        return INT32_MAX;
    // Halves round away from zero: 513.88403 gives 514, -2.5 gives -3.
    return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

int privateHandler(CffDict *d)
{
    // The same cast as in topHandler, on the dict member of a CffPrivateDict that loadPrivate
    // installs this handler on.
    CffPrivateDict *p = reinterpret_cast<CffPrivateDict *>(d);
    uint32_t op = d->op;
    if ((op >= 6 && op <= 11) || (op >= 265 && op <= 271) || (op >= 273 && op <= 275))
        return Res_ok;
    if (op == 19 || op == 20 || op == 21) {
        // The two widths are numbers, which some programs write as reals
        // (513.88403): they count to the nearest unit. Subrs is an offset.
        bool width = op != 19 && d->count == 1 && d->operands[0].kind;
        if (!oneInteger(d) && !width)
            return Cff_dictBadOperands;
        int32_t v = width ? roundedUnits(d->operands[0].value.f) : d->operands[0].value.i;
        if (op == 20) {
            p->defaultWidthX = v;
        } else if (op == 21) {
            p->nominalWidthX = v;
        } else {
            if (v < 0)
                return Cff_dictBadOperands;
            // The Subrs offset counts from the Private DICT's own start, not from the font's; its
            // limit is set later by loadPrivate.
            Cff_indexInit(&p->subrs, d->stream, d->start + static_cast<uint32_t>(v), 0);
            p->hasSubrs = 1;
        }
        return Res_ok;
    }
    // Only the widths and the subroutines are read from a Private DICT:
    // an operator of no use here (hints, a stray byte of a careless
    // writer) is passed over with its operands rather than losing the
    // whole program to a substitute.
    return Res_ok;
}

} // namespace

// -------------------------------------------------------------- INDEX

void Cff_indexInit(CffIndex *x, ByteStream *stream, uint64_t start, uint64_t limit)
{
    *x = CffIndex{};
    x->stream = stream;
    x->start = start;
    x->limit = limit;
}

int Cff_indexOpen(CffIndex *x)
{
    // An INDEX needs at least its two-byte count within limit; an INDEX still at limit 0 from
    // Cff_indexInit always fails here.
    if (x->start + 2 > x->limit)
        return Cff_indexBeyondLimit;
    int rc = seekTo(x->stream, x->start, Cff_indexBadHeader);
    uint32_t count = 0;
    if (!rc)
        rc = readBig(x->stream, 2, &count, Cff_indexBadHeader);
    if (rc)
        return rc;
    x->count = count;
    // An empty INDEX is only its count: offSize and the offsets stay 0 and Cff_indexEntryRange
    // rejects every entry number.
    if (count == 0) {
        x->end = x->start + 2;
        return Res_ok;
    }
    uint32_t offSize = 0;
    rc = readBig(x->stream, 1, &offSize, Cff_indexBadHeader);
    if (rc)
        return rc;
    if (offSize < 1 || offSize > 4)
        return Cff_indexBadOffSize;
    x->offSize = offSize;
    x->offsets = x->start + 3;
    // Offsets count from 1 at the byte before the data. With start 100, count 2 and offSize 1, the
    // offsets sit at 103 to 105 and dataBase is 105, so offset 1 is the first data byte, 106.
    x->dataBase = x->start + 3 + static_cast<uint64_t>(offSize) * (count + 1) - 1;
    if (x->dataBase >= x->limit)
        return Cff_indexBeyondLimit;
    uint32_t last = 0;
    // The last of the count + 1 offsets marks the end of the data and so of the whole INDEX.
    rc = readOffset(x, count, &last);
    if (rc)
        return rc;
    x->end = x->dataBase + last;
    if (x->end > x->limit)
        return Cff_indexBeyondLimit;
    return Res_ok;
}

uint32_t Cff_indexCount(const CffIndex *x)
{
    return x->count;
}

uint64_t Cff_indexEnd(const CffIndex *x)
{
    return x->end;
}

int Cff_indexEntryRange(const CffIndex *x, uint32_t i, uint64_t *start, uint64_t *end)
{
    *start = *end = 0;
    if (i >= x->count)
        return Cff_indexBadEntryNumber;
    uint32_t a = 0, b = 0;
    int rc = readOffset(x, i, &a);
    if (!rc)
        rc = readBig(x->stream, x->offSize, &b, Cff_indexBadOffset);
    if (rc)
        return rc;
    uint64_t s = x->dataBase + a, e = x->dataBase + b;
    // Equal offsets (an empty entry), a decreasing pair, an end past the INDEX or an offset of 0
    // all give Cff_indexBadEntry.
    if (s >= e || e > x->end || a == 0)
        return Cff_indexBadEntry;
    *start = s;
    *end = e;
    return Res_ok;
}

int Cff_indexReadAll(const CffIndex *x, int readFailure, FontFileEntry **entries, uint32_t *count)
{
    *entries = nullptr;
    *count = 0;
    if (x->count == 0)
        return Res_ok;
    // Calloc leaves every entry null with length 0, which is what a skipped entry keeps.
    FontFileEntry *list = static_cast<FontFileEntry *>(Mem_calloc(x->count, sizeof(FontFileEntry)));
    if (!list)
        return Res_noMemory;
    uint32_t n = x->count;
    for (uint32_t i = 0; i < x->count; i++) {
        uint64_t s = 0, e = 0;
        // Any entry Cff_indexEntryRange rejects as bad is passed over, not only empty ones; the
        // read goes on with the next entry.
        int rc = Cff_indexEntryRange(x, i, &s, &e);
        if (rc == Cff_indexBadEntry)
            continue; // an empty entry has no data
        if (!rc)
            rc = seekTo(x->stream, s, readFailure);
        if (!rc) {
            // e > s is guaranteed by Cff_indexEntryRange, so the allocation is never of zero
            // bytes.
            list[i].data = static_cast<uint8_t *>(Mem_malloc(e - s));
            if (!list[i].data)
                rc = Res_noMemory;
        }
        if (!rc) {
            list[i].length = static_cast<uint32_t>(e - s);
            rc = ByteStream_readExact(x->stream, list[i].data, e - s);
            if (rc)
                rc = readFailed(x->stream, rc, readFailure);
        }
        if (rc) {
            // On any failure every entry read so far is freed along with the array, and the caller
            // gets null and 0.
            FontFile_freeEntryArray(list, &n);
            return rc;
        }
    }
    *entries = list;
    *count = n;
    return Res_ok;
}

// --------------------------------------------------------------- DICT

namespace {

// A real number's nibbles; *pos counts the bytes read, which must stay
// below end.
int parseReal(ByteStream *s, uint64_t *pos, uint64_t end, float *out)
{
    *out = 0;
    // The mantissa is kept below 2^31; exponent counts the decimal shift it implies, expValue the
    // written exponent.
    uint32_t mantissa = 0;
    int32_t exponent = 0, expValue = 0;
    bool negative = false, point = false, inExp = false, expNegative = false, any = false,
         done = false;
    while (!done) {
        uint8_t b = 0;
        if (*pos >= end)
            return Cff_dictTruncated;
        int rc = ByteStream_readByte(s, &b);
        if (rc != Res_ok)
            return readFailed(s, rc, Cff_dictTruncated);
        (*pos)++;
        // Each byte holds two nibbles, high first: 1.5 is written as nibbles 1, a, 5, f, giving
        // mantissa 15 and exponent -1.
        for (int half = 0; half < 2 && !done; half++) {
            int nib = half == 0 ? b >> 4 : b & 15;
            if (nib <= 9) {
                any = true;
                if (inExp) {
                    // The exponent is a 32-bit integer: a digit that would
                    // carry it past that makes the number malformed.
                    if (expValue > (INT32_MAX - nib) / 10)
                        return Cff_badReal;
                    expValue = expValue * 10 + nib;
                } else if (mantissa > (UINT32_MAX - 9) / 10 ||
                           mantissa * 10 + static_cast<uint32_t>(nib) > INT32_MAX) {
                    if (!point)
                        exponent++;
                } else {
                    mantissa = mantissa * 10 + static_cast<uint32_t>(nib);
                    if (point)
                        exponent--;
                }
            } else if (nib == 10) {
                // Nibble 10 is the decimal point, allowed once and not in the exponent.
                if (point || inExp)
                    return Cff_badReal;
                point = true;
            } else if (nib == 11 || nib == 12) {
                // Nibbles 11 and 12 start a positive or negative exponent, once only.
                if (inExp)
                    return Cff_badReal;
                inExp = true;
                expNegative = nib == 12;
            } else if (nib == 13) {
            } else if (nib == 14) {
                // Nibble 14, the minus sign, is accepted only as the very first nibble.
                if (any || point || inExp || negative)
                    return Cff_badReal;
                negative = true;
            } else {
                // Nibble 15 ends the number; nibble 13 above is passed over.
                done = true;
                // A digit after the end nibble is malformed.
                if (half == 0 && (b & 15) <= 9)
                    return Cff_badReal;
            }
        }
    }
    // Far beyond any float's range either way, an exponent's value is then
    // 0 or the largest float.
    int64_t e = int64_t(exponent) + (expNegative ? -int64_t(expValue) : int64_t(expValue));
    float v = static_cast<float>(mantissa);
    // A zero mantissa gives 0 with any exponent; 0 is never given a sign.
    if (e < -60 || !mantissa) {
        *out = 0;
        return Res_ok;
    }
    if (e > 60) {
        *out = negative ? -FLT_MAX : FLT_MAX;
        return Res_ok;
    }
    // Square-and-multiply over the exponent's bits: e = -3 gives scale 0.1, base 0.01, then scale
    // 0.001.
    float base = e < 0 ? 0.1f : 10.0f;
    uint32_t k = static_cast<uint32_t>(e < 0 ? -e : e);
    float scale = 1.0f;
    while (k) {
        if (k & 1)
            scale *= base;
        base *= base;
        k >>= 1;
    }
    v *= scale;
    // A product that overflowed to infinity is held at FLT_MAX.
    if (!(v <= FLT_MAX))
        v = FLT_MAX;
    *out = negative ? -v : v;
    return Res_ok;
}

} // namespace

int CffDict_parse(CffDict *d)
{
    // Operands are collected afresh for each parse, so a dictionary may be parsed again.
    d->count = 0;
    int rc = seekTo(d->stream, d->start, Cff_dictTruncated);
    if (rc)
        return rc;
    // pos, not the stream, bounds the dictionary: every byte read is counted against d->end, and a
    // token running past it gives Cff_dictTruncated.
    uint64_t pos = d->start;
    ByteStream *s = d->stream;
    auto readByte = [&](uint8_t *b) -> int {
        if (pos >= d->end)
            return Cff_dictTruncated;
        int read = ByteStream_readByte(s, b);
        if (read != Res_ok)
            return readFailed(s, read, Cff_dictTruncated);
        pos++;
        return Res_ok;
    };
    while (pos < d->end) {
        uint8_t b = 0;
        rc = readByte(&b);
        if (rc)
            return rc;
        CffOperand o{};
        if (b >= 32 && b <= 254) {
            // Bytes 32 to 246 encode -107 to 107 as b - 139: 139 is 0.
            if (b <= 246) {
                o.value.i = b - 139;
            } else {
                uint8_t w = 0;
                rc = readByte(&w);
                if (rc)
                    return rc;
                // 247 to 250 give 108 to 1131 and 251 to 254 give -108 to -1131: b = 247 with w =
                // 0 gives 108, b = 254 with w = 255 gives -1131.
                o.value.i = b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108;
            }
        } else if (b == 28 || b == 29) {
            uint32_t v = 0;
            for (int i = 0; i < (b == 28 ? 2 : 4); i++) {
                uint8_t c = 0;
                rc = readByte(&c);
                if (rc)
                    return rc;
                v = v << 8 | c;
            }
            // 28 carries a signed 16-bit and 29 a signed 32-bit integer: 28 0xFF 0xFF gives -1.
            o.value.i = b == 28 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
        } else if (b == 30) {
            rc = parseReal(s, &pos, d->end, &o.value.f);
            if (rc)
                return rc;
            o.kind = 1;
        } else {
            // Every remaining byte value (0 to 27 other than 28 to 30, 31 and 255) is an operator;
            // 12 is an escape, so 12 3 becomes operator 259.
            uint32_t op = b;
            if (b == 12) {
                uint8_t c = 0;
                rc = readByte(&c);
                if (rc)
                    return rc;
                op = 256u + c;
            }
            d->op = op;
            // The handler sees the operands gathered since the previous operator; any error it
            // returns stops the parse.
            rc = d->handler(d);
            if (rc)
                return rc;
            d->count = 0;
            continue;
        }
        // More operands than Cff_maxOperands before an operator reject the dictionary.
        if (d->count >= Cff_maxOperands)
            return Cff_dictTooManyOperands;
        d->operands[d->count++] = o;
    }
    // Operands after the last operator are never handed to a handler.
    return Res_ok;
}

int CffTopDict_create(ByteStream *stream, uint64_t start, uint64_t end, CffTopDict **out)
{
    *out = nullptr;
    // Calloc leaves every flag clear and every offset 0; the matrix gets 1 on its diagonal and
    // 1000 units per em as the FontMatrix defaults.
    CffTopDict *t = static_cast<CffTopDict *>(Mem_calloc(1, sizeof(CffTopDict)));
    if (!t)
        return Res_noMemory;
    t->dict.stream = stream;
    t->dict.start = start;
    t->dict.end = end;
    t->dict.handler = topHandler;
    t->unitsPerEm = 1000;
    t->matrix[0] = t->matrix[3] = 1.0f;
    *out = t;
    return Res_ok;
}

void CffTopDict_destroy(CffTopDict *t)
{
    if (!t)
        return;
    Mem_free(t->priv);
    Mem_free(t->fdSelect.fds);
    Mem_free(t->charset.sids);
    Mem_free(t->encoding.codes);
    Mem_free(t->encoding.supplements);
    Mem_free(t);
}

namespace {

// Parses the Private DICT a parsed dictionary names (if any) and opens its
// Subrs INDEX, which may reach to limit.
int loadPrivate(CffTopDict *t, uint64_t limit)
{
    if (!t->hasPrivate)
        return Res_ok;
    // The Private DICT spans privateStart to privateStart + privateSize; its Subrs INDEX may reach
    // to limit.
    t->priv = static_cast<CffPrivateDict *>(Mem_calloc(1, sizeof(CffPrivateDict)));
    if (!t->priv)
        return Res_noMemory;
    t->priv->dict.stream = t->dict.stream;
    t->priv->dict.start = t->privateStart;
    t->priv->dict.end = t->privateStart + t->privateSize;
    t->priv->dict.handler = privateHandler;
    int rc = CffDict_parse(&t->priv->dict);
    if (!rc && t->priv->hasSubrs) {
        t->priv->subrs.limit = limit;
        rc = Cff_indexOpen(&t->priv->subrs);
    }
    return rc;
}

} // namespace

int CffTopDict_load(CffTopDict *t)
{
    ByteStream *s = t->dict.stream;
    // The stream's length is the limit for every INDEX opened below.
    uint64_t limit = ByteStream_getLength(s);
    int rc = CffDict_parse(&t->dict);
    if (!rc)
        rc = loadPrivate(t, limit);
    if (rc)
        return rc;
    // The glyph count comes from CharStrings and sizes the FDSelect, charset and Encoding tables,
    // so the INDEX must be opened before them.
    uint32_t glyphs = 0;
    if (t->flags & CffTop_hasCharStrings) {
        t->charStrings.limit = limit;
        rc = Cff_indexOpen(&t->charStrings);
        if (rc)
            return rc;
        glyphs = t->charStrings.count;
        // A font without a charset offset gets offset 0, the identity charset (SID = glyph
        // number).
        if (!(t->flags & CffTop_hasCharset)) {
            t->charsetOffset = 0;
            t->flags |= CffTop_hasCharset;
        }
    } else {
        // Without CharStrings there are no glyphs: FDSelect and charset are dropped, and with the
        // charset the Encoding below.
        t->flags &= ~static_cast<uint32_t>(CffTop_hasFdSelect | CffTop_hasCharset);
    }
    if (t->flags & CffTop_hasFdSelect) {
        rc = CffFdSelect_read(&t->fdSelect, s, t->fdSelectOffset, glyphs);
        if (rc)
            return rc;
    }
    if (t->flags & CffTop_hasFdArray) {
        t->fdArray.limit = limit;
        rc = Cff_indexOpen(&t->fdArray);
        if (rc)
            return rc;
    }
    if (t->flags & CffTop_hasCharset) {
        rc = CffCharset_read(&t->charset, s, t->charsetOffset, glyphs);
        if (rc)
            return rc;
        // A missing Encoding defaults to offset 0, the standard encoding, but only where a charset
        // exists.
        if (!(t->flags & CffTop_hasEncoding)) {
            t->encodingOffset = 0;
            t->flags |= CffTop_hasEncoding;
        }
        rc = CffEncoding_read(&t->encoding, s, t->encodingOffset, glyphs);
        if (rc)
            return rc;
    } else {
        t->flags &= ~static_cast<uint32_t>(CffTop_hasEncoding);
    }
    return Res_ok;
}

int CffTopDict_loadFontDict(CffTopDict *t, uint64_t *privateRoom)
{
    // Each FDArray dictionary is parsed with the same handler as the Top DICT.
    int rc = CffDict_parse(&t->dict);
    if (rc)
        return rc;
    // The glyphs' tables are the Top DICT's: ones a font dictionary names
    // as well are never read, so that each of a program's thousands of
    // dictionaries cannot read a charset or FDSelect of all its glyphs.
    t->flags &= ~static_cast<uint32_t>(CffTop_hasCharStrings | CffTop_hasFdArray |
                                       CffTop_hasFdSelect | CffTop_hasCharset | CffTop_hasEncoding);
    if (t->hasPrivate) {
        // privateRoom is a budget shared by the calls: with 1000 bytes left, a dictionary whose
        // Private is 600 bytes leaves 400, and a following one of 500 fails.
        if (t->privateSize > *privateRoom)
            return Cff_indexBeyondLimit;
        *privateRoom -= t->privateSize;
    }
    return loadPrivate(t, ByteStream_getLength(t->dict.stream));
}

// Each accessor below gives null when its flag is clear, so a table dropped or never named is not
// visible.
const CffIndex *CffTopDict_charStrings(const CffTopDict *t)
{
    return (t->flags & CffTop_hasCharStrings) ? &t->charStrings : nullptr;
}
CffPrivateDict *CffTopDict_private(const CffTopDict *t)
{
    return t->priv;
}
const CffFdSelect *CffTopDict_fdSelect(const CffTopDict *t)
{
    return (t->flags & CffTop_hasFdSelect) ? &t->fdSelect : nullptr;
}
const CffIndex *CffTopDict_fdArray(const CffTopDict *t)
{
    return (t->flags & CffTop_hasFdArray) ? &t->fdArray : nullptr;
}
const CffCharset *CffTopDict_charset(const CffTopDict *t)
{
    return (t->flags & CffTop_hasCharset) ? &t->charset : nullptr;
}
const CffEncoding *CffTopDict_encoding(const CffTopDict *t)
{
    return (t->flags & CffTop_hasEncoding) ? &t->encoding : nullptr;
}
const CffRos *CffTopDict_ros(const CffTopDict *t)
{
    return (t->flags & CffTop_hasRos) ? &t->ros : nullptr;
}
uint16_t CffTopDict_units(const CffTopDict *t)
{
    return t->unitsPerEm;
}
const float *CffTopDict_matrix(const CffTopDict *t)
{
    return t->matrix;
}
void CffTopDict_setUnits(CffTopDict *t, uint16_t units)
{
    if (!units || !t->unitsPerEm)
        return;
    // The matrix is rescaled with the units: from 1000 to 2048, f is 2.048 and a diagonal of 1
    // becomes 2.048. Zero units, new or old, leave both unchanged.
    float f = static_cast<float>(units) / static_cast<float>(t->unitsPerEm);
    for (float &m : t->matrix)
        m *= f;
    t->unitsPerEm = units;
}

void CffPrivate_widths(const CffPrivateDict *p, int32_t *defaultWidth, int32_t *nominalWidth)
{
    *defaultWidth = p ? p->defaultWidthX : 0;
    *nominalWidth = p ? p->nominalWidthX : 0;
}

const CffIndex *CffPrivate_subrs(const CffPrivateDict *p)
{
    return p && p->hasSubrs ? &p->subrs : nullptr;
}

// ------------------------------------------------------------- tables

int CffCharset_read(CffCharset *c, ByteStream *s, uint64_t offset, uint32_t glyphCount)
{
    Mem_free(c->sids);
    *c = CffCharset{};
    // At least one entry is allocated so that a font of no glyphs still gets a table; glyph 0
    // keeps SID 0 from calloc.
    uint16_t *sids =
        static_cast<uint16_t *>(Mem_calloc(glyphCount ? glyphCount : 1, sizeof(uint16_t)));
    if (!sids)
        return Res_noMemory;
    int rc = Res_ok;
    // Offsets 0, 1 and 2 name the predefined charsets: 0 maps each glyph to its own number, 1 and
    // 2 take the expert tables, with 0 past their ends.
    if (offset <= 2) {
        for (uint32_t g = 0; g < glyphCount; g++) {
            if (offset == 0)
                sids[g] = static_cast<uint16_t>(g);
            else if (offset == 1)
                sids[g] = g < Cff_expertCharsetCount ? Cff_expertCharset[g] : 0;
            else
                sids[g] = g < Cff_expertSubsetCharsetCount ? Cff_expertSubsetCharset[g] : 0;
        }
    } else {
        uint32_t format = 0;
        rc = seekTo(s, offset, Cff_charsetUnreadable);
        if (!rc)
            rc = readBig(s, 1, &format, Cff_charsetUnreadable);
        if (!rc && format > 2)
            rc = Cff_charsetBadFormat;
        // Reading starts at glyph 1 because glyph 0 is never listed in a charset.
        uint32_t g = 1;
        while (!rc && g < glyphCount) {
            uint32_t first = 0, left = 0;
            rc = readBig(s, 2, &first, Cff_charsetUnreadable);
            if (rc)
                break;
            if (format == 0) {
                sids[g++] = static_cast<uint16_t>(first);
                continue;
            }
            // Formats 1 and 2 give ranges of left + 1 SIDs: first 100 with left 2 gives glyphs the
            // SIDs 100, 101 and 102. The range is cut at glyphCount.
            rc = readBig(s, format == 1 ? 1 : 2, &left, Cff_charsetUnreadable);
            for (uint32_t i = 0; !rc && i <= left && g < glyphCount; i++)
                sids[g++] = static_cast<uint16_t>(first + i);
        }
    }
    if (rc) {
        Mem_free(sids);
        return rc;
    }
    c->glyphCount = glyphCount;
    c->sids = sids;
    return Res_ok;
}

int CffCharset_get(const CffCharset *c, uint32_t glyph, uint16_t *sid)
{
    *sid = 0;
    if (glyph >= c->glyphCount)
        return Cff_charsetBeyondGlyphs;
    *sid = c->sids[glyph];
    return Res_ok;
}

int CffEncoding_read(CffEncoding *e, ByteStream *s, uint64_t offset, uint32_t glyphCount)
{
    Mem_free(e->codes);
    Mem_free(e->supplements);
    *e = CffEncoding{};
    e->offset = offset;
    // Offsets 0 and 1 are the predefined encodings: no codes are read, and the kept offset tells
    // Cff_buildCodeTable which one.
    if (offset <= 1)
        return Res_ok;
    uint16_t *codes =
        static_cast<uint16_t *>(Mem_calloc(glyphCount ? glyphCount : 1, sizeof(uint16_t)));
    if (!codes)
        return Res_noMemory;
    uint32_t format = 0, n = 0;
    int rc = seekTo(s, offset, Cff_encodingUnreadable);
    if (!rc)
        rc = readBig(s, 1, &format, Cff_encodingUnreadable);
    // The supplement flag is bit 7 of the format byte and is taken before the mask.
    const bool supplemented = (format & 0x80) != 0;
    format &= 0x7F;
    if (!rc && format > 1)
        rc = Cff_encodingBadFormat;
    if (!rc)
        rc = readBig(s, 1, &n, Cff_encodingUnreadable);
    if (!rc && format == 0) {
        // Format 0 gives n codes to glyphs 1 to n, which must exist: n + 1 may not exceed
        // glyphCount.
        if (n + 1 > glyphCount)
            rc = Cff_encodingTooManyCodes;
        for (uint32_t i = 0; !rc && i < n; i++) {
            uint32_t code = 0;
            rc = readBig(s, 1, &code, Cff_encodingUnreadable);
            codes[i + 1] = static_cast<uint16_t>(code);
        }
    } else if (!rc) {
        uint32_t g = 1;
        // Format 1 ranges hand codes first to first + left to successive glyphs from 1 on; a range
        // that runs past the last glyph fails.
        for (uint32_t r = 0; !rc && r < n; r++) {
            uint32_t first = 0, left = 0;
            rc = readBig(s, 1, &first, Cff_encodingUnreadable);
            if (!rc)
                rc = readBig(s, 1, &left, Cff_encodingUnreadable);
            for (uint32_t i = 0; !rc && i <= left; i++) {
                if (g >= glyphCount)
                    rc = Cff_encodingTooManyCodes;
                else
                    codes[g++] = static_cast<uint16_t>(first + i);
            }
        }
    }
    if (rc) {
        Mem_free(codes);
        return rc;
    }
    e->glyphCount = glyphCount;
    e->codes = codes;
    // Supplements give glyphs further codes by their names' SIDs (a font
    // converted from Type 1 whose encoding names a glyph twice). Ones that
    // cannot be read are left out: the codes above stand.
    uint32_t count = 0;
    // Each supplement is packed as code << 16 | SID: code 0x41 with SID 300 gives 0x0041012C.
    if (supplemented && readBig(s, 1, &count, Cff_encodingUnreadable) == Res_ok && count) {
        uint32_t *sups = static_cast<uint32_t *>(Mem_calloc(count, sizeof(uint32_t)));
        if (!sups)
            return Res_noMemory;
        uint32_t read = 0;
        for (; read < count; read++) {
            uint32_t code = 0, sid = 0;
            if (readBig(s, 1, &code, Cff_encodingUnreadable) != Res_ok ||
                readBig(s, 2, &sid, Cff_encodingUnreadable) != Res_ok)
                break;
            sups[read] = code << 16 | sid;
        }
        // A partial read keeps the supplements read before the failure.
        if (read) {
            e->supplements = sups;
            e->supplementCount = read;
        } else {
            Mem_free(sups);
        }
    }
    return Res_ok;
}

int CffFdSelect_read(CffFdSelect *f, ByteStream *s, uint64_t offset, uint32_t glyphCount)
{
    Mem_free(f->fds);
    *f = CffFdSelect{};
    uint8_t *fds = static_cast<uint8_t *>(Mem_calloc(glyphCount ? glyphCount : 1, 1));
    if (!fds)
        return Res_noMemory;
    uint32_t format = 0;
    int rc = seekTo(s, offset, Cff_fdSelectUnreadable);
    if (!rc)
        rc = readBig(s, 1, &format, Cff_fdSelectUnreadable);
    // Format 0 holds one FD byte per glyph, read in one piece; zero glyphs read nothing.
    if (!rc && format == 0) {
        if (glyphCount)
            rc = ByteStream_readExact(s, fds, glyphCount);
        if (rc)
            rc = readFailed(s, rc, Cff_fdSelectUnreadable);
    } else if (!rc && format == 3) {
        uint32_t ranges = 0, first = 0;
        rc = readBig(s, 2, &ranges, Cff_fdSelectUnreadable);
        if (!rc)
            rc = readBig(s, 2, &first, Cff_fdSelectUnreadable);
        // Some producers start the first range after glyph 0 (leaving out
        // .notdef): the glyphs before it are those of FD 0, so that the
        // font stays readable.
        if (!rc && first >= glyphCount)
            rc = Cff_fdSelectInconsistent;
        for (uint32_t r = 0; !rc && r < ranges; r++) {
            uint32_t fd = 0, next = 0;
            rc = readBig(s, 1, &fd, Cff_fdSelectUnreadable);
            if (!rc)
                rc = readBig(s, 2, &next, Cff_fdSelectUnreadable);
            // Each range ends where the next begins, the last at the sentinel: with 10 glyphs,
            // first 0, then (FD 0, next 5) and (FD 1, next 10) give glyphs 0 to 4 FD 0 and 5 to 9
            // FD 1.
            if (!rc && (next <= first || next > glyphCount))
                rc = Cff_fdSelectInconsistent;
            for (uint32_t g = first; !rc && g < next; g++)
                fds[g] = static_cast<uint8_t>(fd);
            first = next;
        }
        // The ranges must reach exactly the glyph count, so no glyph past them is left at FD 0.
        if (!rc && first != glyphCount)
            rc = Cff_fdSelectInconsistent;
    } else if (!rc) {
        rc = Cff_fdSelectBadFormat;
    }
    if (rc) {
        Mem_free(fds);
        return rc;
    }
    f->glyphCount = glyphCount;
    f->fds = fds;
    return Res_ok;
}

int CffFdSelect_get(const CffFdSelect *f, uint32_t glyph, uint8_t *fd)
{
    *fd = 0;
    if (glyph >= f->glyphCount)
        return Cff_fdBeyondGlyphs;
    *fd = f->fds[glyph];
    return Res_ok;
}

int Cff_readString(const CffIndex *strings, ByteStream *s, uint32_t sid, char **name)
{
    *name = nullptr;
    // SIDs below Cff_standardStringCount name standard strings held in no INDEX; the caller
    // resolves those itself.
    if (sid < Cff_standardStringCount)
        return Cff_stringStandard;
    if (sid - Cff_standardStringCount >= strings->count)
        return Cff_stringBeyondIndex;
    uint64_t start = 0, end = 0;
    int rc = Cff_indexEntryRange(strings, sid - Cff_standardStringCount, &start, &end);
    // An entry the INDEX rejects becomes Cff_stringUnreadable, so a bad string does not read as a
    // bad INDEX.
    if (rc == Cff_indexBadEntry || rc == Cff_indexBadOffset)
        return Cff_stringUnreadable;
    if (rc)
        return rc; // the stream's status
    char *text = static_cast<char *>(Mem_malloc(end - start + 1));
    if (!text)
        return Res_noMemory;
    rc = seekTo(s, start, Cff_stringUnreadable);
    if (!rc) {
        rc = ByteStream_readExact(s, text, end - start);
        if (rc)
            rc = readFailed(s, rc, Cff_stringUnreadable);
    }
    if (rc) {
        Mem_free(text);
        return rc;
    }
    // The text is NUL-terminated; the caller frees it with Mem_free.
    text[end - start] = 0;
    *name = text;
    return Res_ok;
}

int Cff_buildCodeTable(const CffTopDict *t, const CffIndex *strings, PdfGlyphNameList *names,
                       uint16_t **out)
{
    *out = nullptr;
    // Codes that no glyph claims stay 0.
    uint16_t *table = static_cast<uint16_t *>(Mem_calloc(256, sizeof(uint16_t)));
    if (!table)
        return Res_noMemory;
    const CffEncoding *e = CffTopDict_encoding(t);
    const CffCharset *c = CffTopDict_charset(t);
    int rc = Res_ok;
    if (!e || e->offset == 0) {
        memcpy(table, Cff_standardCodes, sizeof(Cff_standardCodes));
    } else if (e->offset == 1) {
        // The Expert encoding's codes name standard strings: their glyphs'
        // codes, as the charset keys them.
        for (int code = 0; code < 256; code++)
            table[code] = Cff_standardStringCodes[Cff_expertEncodingSids[code]];
    } else {
        // A code reads as the glyph its string names: a standard string's
        // glyph directly, another through the glyph name.
        auto nameCode = [&](uint32_t code, uint16_t sid) {
            if (sid < Cff_standardStringCount) {
                table[code] = Cff_standardStringCodes[sid];
                return int(Res_ok);
            }
            char *name = nullptr;
            int err = Cff_readString(strings, t->dict.stream, sid, &name);
            if (!err)
                err = Pdf_Font_glyphNameToCode(names, name, 1, &table[code]);
            Mem_free(name);
            return err;
        };
        // For each glyph its code gives the slot and its SID gives the value; glyphs without a
        // code in 1 to 255, or all glyphs when there is no charset, are passed over. A later glyph
        // with the same code wins.
        for (uint32_t g = 1; !rc && g < e->glyphCount; g++) {
            uint16_t code = e->codes[g];
            if (!code || code > 255 || !c)
                continue;
            uint16_t sid = 0;
            rc = CffCharset_get(c, g, &sid);
            if (!rc)
                rc = nameCode(code, sid);
        }
        // The supplements' codes read as the glyphs their names give.
        for (uint32_t i = 0; !rc && i < e->supplementCount; i++) {
            uint32_t code = e->supplements[i] >> 16;
            if (code && code <= 255)
                rc = nameCode(code, uint16_t(e->supplements[i]));
        }
    }
    // A failing name lookup or string read discards the whole table.
    if (rc) {
        Mem_free(table);
        return rc;
    }
    *out = table;
    return Res_ok;
}
