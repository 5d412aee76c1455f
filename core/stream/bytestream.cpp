// Byte streams, lookahead streams, concatenated streams and byte readers.
//
// A lookahead stream and a concatenated stream both take over the window
// of the stream below them, so that their readers also read with a pointer
// compare. Whoever shares a window must hand the read pointer back before
// the stream below is called (sync) and take its window over again after
// the call, or bytes would be read twice or skipped.
#include "core/stream/bytestream.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"

// Read-and-clear: an error is reported once, and the next caller that takes the status sees 0
// unless the stream sets it again.
int ByteStream_takeStatus(ByteStream *stream)
{
    int status = stream->status;
    stream->status = 0;
    return status;
}

int ByteStream_seek(ByteStream *stream, uint64_t position)
{
    // PeekStream_create leaves its own seek slot null when inner has none, so seeking such a
    // lookahead stream ends here with this code.
    if (!stream->seek)
        return Res_byteStreamNoSeek;
    return stream->seek(stream, position);
}

int ByteStream_control(ByteStream *stream, uint32_t op, void *arg)
{
    if (!stream->control)
        return Res_notImplemented;
    return stream->control(stream, op, arg);
}

uint64_t ByteStream_getLength(ByteStream *stream)
{
    // A non-zero length field counts as known and is returned without asking control. The answer
    // of opLength is never written back, so each call on a stream of unknown length asks again.
    if (stream->length)
        return stream->length;
    uint64_t length = 0;
    // Any failure of the control call, including Res_notImplemented from a stream with no control
    // slot, reads as length 0, the same as unknown.
    if (ByteStream_control(stream, ByteStream_opLength, &length) != Res_ok)
        return 0;
    return length;
}

uint32_t ByteStream_getLength32(ByteStream *stream)
{
    // A length of 4 GiB or more answers as no known length: its low word
    // would be a wrong, small one.
    uint64_t length = ByteStream_getLength(stream);
    return length > UINT32_MAX ? 0 : uint32_t(length);
}

int ByteStream_close(ByteStream *stream)
{
    // A null stream or a missing close slot counts as success, so callers may close without
    // checking first.
    if (!stream || !stream->close)
        return Res_ok;
    return stream->close(stream);
}

int64_t ByteStream_available(ByteStream *stream, int nonBlocking)
{
    for (;;) {
        int c = stream->getByte(stream);
        if (c >= 0) {
            // getByte took the byte it answered; stepping readPtr back returns it to the window,
            // so the count includes it and the caller still reads it. Example: a refill of 512
            // bytes answers byte 0 with readPtr at offset 1; after the step back the result is
            // 512.
            stream->readPtr--;
            return stream->end - stream->readPtr;
        }
        // ByteStream_end, for the end or an error, answers 0 and leaves the status word for the
        // caller to take.
        if (c != ByteStream_noData)
            return 0;
        if (nonBlocking)
            return ByteStream_noData;
    }
}

namespace {

// The result of a read that found no more data.
int endedResult(ByteStream *stream)
{
    // A stream that stopped on an error reports that error, and taking it clears it; a clean end
    // becomes Res_byteStreamEnded.
    int status = ByteStream_takeStatus(stream);
    return status ? status : Res_byteStreamEnded;
}

// Takes n bytes (copying them when destination is not null).
int take(ByteStream *stream, uint8_t *destination, size_t n)
{
    // The window is used up first, then refilled through ByteStream_available, which leaves the
    // refilled bytes in the window instead of taking one. Example: n = 10 with 4 bytes buffered
    // copies 4, refills, then copies the other 6 from the new window.
    while (n) {
        size_t have = size_t(stream->end - stream->readPtr);
        if (!have) {
            int64_t got = ByteStream_available(stream, 0);
            // On a short read readPtr has already moved past the bytes that came, so they stay
            // taken even though the call fails.
            if (got <= 0)
                return endedResult(stream);
            have = size_t(got);
        }
        size_t step = have < n ? have : n;
        if (destination) {
            memcpy(destination, stream->readPtr, step);
            destination += step;
        }
        stream->readPtr += step;
        n -= step;
    }
    return Res_ok;
}

} // namespace

int ByteStream_refillByte(ByteStream *stream, uint8_t *byte)
{
    *byte = 0;
    // The window is tested again, so a direct call with bytes still buffered takes the next one
    // without calling getByte.
    if (stream->readPtr < stream->end) {
        *byte = *stream->readPtr++;
        return Res_ok;
    }
    for (;;) {
        // Unlike ByteStream_available, this keeps the byte getByte answers as taken, with no step
        // back; noData makes it ask again.
        int c = stream->getByte(stream);
        if (c >= 0) {
            *byte = uint8_t(c);
            return Res_ok;
        }
        if (c != ByteStream_noData)
            return endedResult(stream);
    }
}

int ByteStream_readExact(ByteStream *stream, void *destination, size_t n)
{
    return take(stream, static_cast<uint8_t *>(destination), n);
}

int ByteStream_skip(ByteStream *stream, size_t n)
{
    // A null destination makes take advance readPtr without copying anything.
    return take(stream, nullptr, n);
}

int ByteStream_drainAndRestore(ByteStream *stream)
{
    // The position has to be saved before draining: once every byte is consumed it cannot be asked
    // for any more.
    uint64_t position = 0;
    int r = ByteStream_control(stream, ByteStream_opPosition, &position);
    if (r != Res_ok)
        return r;
    // Each pass blocks until data or the end comes, then drops the whole window at once by moving
    // readPtr to end; the loop stops when available answers 0.
    while (ByteStream_available(stream, 0) > 0)
        stream->readPtr = stream->end;
    // A non-zero status means the drain stopped on an error, not at the end; it is returned and
    // the seek back is not made.
    int status = ByteStream_takeStatus(stream);
    if (status)
        return status;
    return ByteStream_seek(stream, position);
}

// ------------------------------------------------------ lookahead streams

namespace {

PeekStream *peekOf(ByteStream *s)
{
    // This cast relies on base being the first member of PeekStream, so the ByteStream pointer
    // passed to the slots is the PeekStream's address.
    return reinterpret_cast<PeekStream *>(s);
}

// Hands the read pointer back to inner while the window is inner's.
void PeekStream_syncInner(PeekStream *p)
{
    // While fromBuffer is set, inner's readPtr already points past the bytes copied into buffer;
    // writing the buffer pointer into inner would leave inner pointing into memory it does not
    // own.
    if (!p->fromBuffer)
        p->inner->readPtr = p->base.readPtr;
}

// Takes inner's window over.
void PeekStream_useInner(PeekStream *p)
{
    p->base.readPtr = p->inner->readPtr;
    p->base.end = p->inner->end;
    p->fromBuffer = 0;
}

// Points the window at the first n bytes of buffer.
void PeekStream_useBuffer(PeekStream *p, size_t n)
{
    p->base.readPtr = p->buffer;
    p->base.end = p->buffer + n;
    p->fromBuffer = 1;
}

// An empty window that belongs to nobody (after an error).
void emptyWindow(PeekStream *p)
{
    PeekStream_useBuffer(p, 0);
}

// Bytes buffered in inner, refilling (blocking) when its window is empty.
size_t innerBuffered(ByteStream *inner)
{
    size_t have = size_t(inner->end - inner->readPtr);
    if (have)
        return have;
    int64_t got = ByteStream_available(inner, 0);
    return got > 0 ? size_t(got) : 0;
}

int PeekStream_getByte(ByteStream *s)
{
    PeekStream *p = peekOf(s);
    // Once PeekStream_fill or an earlier end has set the status, every later read answers end
    // without calling inner.
    if (p->base.status)
        return ByteStream_end;
    if (p->base.readPtr < p->base.end)
        return *p->base.readPtr++;
    // The window is empty: hand the position back, take one byte from inner's window or its
    // getByte, then take inner's window over. That also leaves the buffer once a lookahead has
    // been read through.
    PeekStream_syncInner(p);
    ByteStream *in = p->inner;
    int c = in->readPtr < in->end ? *in->readPtr++ : in->getByte(in);
    PeekStream_useInner(p);
    // Inner's status is copied, not taken, so inner keeps its own.
    if (c == ByteStream_end)
        p->base.status = in->status;
    return c;
}

int PeekStream_seek(ByteStream *s, uint64_t position)
{
    PeekStream *p = peekOf(s);
    // A seek made while reading from the buffer drops the unread lookahead, because inner's window
    // is taken over afterwards.
    PeekStream_syncInner(p);
    int r = ByteStream_seek(p->inner, position);
    PeekStream_useInner(p);
    return r;
}

int PeekStream_control(ByteStream *s, uint32_t op, void *arg)
{
    PeekStream *p = peekOf(s);
    PeekStream_syncInner(p);
    if (!p->inner->control)
        return Res_peekNoControl;
    int r = p->inner->control(p->inner, op, arg);
    // Example: inner reports 100 after a fill copied its bytes 90 to 99 into the buffer; with 3 of
    // them read, 7 are unread and the answer becomes 93.
    if (p->fromBuffer) {
        // The bytes still unread in the buffer were taken from inner
        // already: the position of the reader lies that much before it.
        if (r == Res_ok && op == ByteStream_opPosition)
            *static_cast<uint64_t *>(arg) -= uint64_t(p->base.end - p->base.readPtr);
    } else {
        // The control call may have refilled or moved inner's window, so it is taken over again.
        PeekStream_useInner(p);
    }
    return r;
}

int PeekStream_close(ByteStream *s)
{
    PeekStream *p = peekOf(s);
    PeekStream_syncInner(p);
    // The buffer and the record are freed whatever inner's close answers; the result is only
    // inner's.
    int r = p->ownsInner ? ByteStream_close(p->inner) : Res_ok;
    Mem_free(p->buffer);
    Mem_free(p);
    return r;
}

} // namespace

PeekStream *PeekStream_create(ByteStream *inner, int ownsInner)
{
    // Zeroed memory leaves buffer null, bufferSize, status and fromBuffer 0, so the first fill
    // that needs the buffer allocates it.
    PeekStream *p = static_cast<PeekStream *>(Mem_calloc(1, sizeof(PeekStream)));
    if (!p) {
        // An owned inner is closed even on failure, so the caller never closes it after handing it
        // over.
        if (ownsInner)
            ByteStream_close(inner);
        return nullptr;
    }
    p->base.getByte = PeekStream_getByte;
    p->base.seek = inner->seek ? PeekStream_seek : nullptr;
    p->base.length = inner->length;
    p->base.close = PeekStream_close;
    p->base.control = PeekStream_control;
    p->inner = inner;
    p->ownsInner = ownsInner ? 1 : 0;
    // At first the window is inner's own: reads cost no copy until a fill needs more contiguous
    // bytes than inner's window holds.
    PeekStream_useInner(p);
    return p;
}

size_t PeekStream_fill(PeekStream *p, size_t n)
{
    if (p->base.status)
        return 0;
    // have is measured before the sync, so it counts the unread bytes of whichever window is
    // current.
    size_t have = size_t(p->base.end - p->base.readPtr);
    PeekStream_syncInner(p);
    if (have >= n)
        return have;
    ByteStream *in = p->inner;
    size_t kept = 0; // bytes already in place at the start of buffer
    // Unread lookahead bytes slide to the start of buffer so that new bytes append after them;
    // memmove because the two ranges may overlap.
    if (have && p->fromBuffer) {
        memmove(p->buffer, p->base.readPtr, have);
        kept = have;
    } else if (!have) {
        size_t buffered = innerBuffered(in);
        PeekStream_useInner(p);
        if (buffered >= n)
            return buffered;
        if (!buffered) {
            p->base.status = ByteStream_takeStatus(in);
            return 0;
        }
    }
    // Bytes left in inner's window (have, or what the refill brought) are
    // copied below with the rest.
    if (!p->buffer || p->bufferSize < n) {
        // The buffer grows to exactly n and a larger one is reused as it is; realloc keeps the
        // bytes slid to its start.
        uint8_t *grown = static_cast<uint8_t *>(Mem_realloc(p->buffer, n));
        if (!grown) {
            p->base.status = Res_noMemory;
            emptyWindow(p);
            return 0;
        }
        p->buffer = grown;
        p->bufferSize = n;
    }
    PeekStream_useBuffer(p, kept);
    // Example: n = 8 with 2 bytes kept, then inner windows of 4 and 5 bytes: 4 are copied, then 2,
    // leaving 3 in inner's window.
    size_t need = n - kept;
    while (need) {
        size_t buffered = innerBuffered(in);
        if (!buffered)
            break;
        size_t step = buffered < need ? buffered : need;
        memcpy(const_cast<uint8_t *>(p->base.end), in->readPtr, step);
        p->base.end += step;
        // Inner's readPtr moves past what was copied, so inner never hands those bytes out again.
        in->readPtr += step;
        need -= step;
    }
    // Bytes still needed mean inner ran dry: with no status it was a clean end and the shorter
    // window is returned, with an error the partial bytes are dropped.
    if (need) {
        p->base.status = ByteStream_takeStatus(in);
        if (p->base.status) {
            emptyWindow(p);
            return 0;
        }
    }
    return size_t(p->base.end - p->base.readPtr);
}

// --------------------------------------------------- concatenated streams

namespace {

ConcatStream *concatOf(ByteStream *s)
{
    return reinterpret_cast<ConcatStream *>(s);
}

ByteStream *currentPart(ConcatStream *c)
{
    return c->parts[c->current];
}

// Hands the read pointer back to the part being read.
void ConcatStream_syncPart(ConcatStream *c)
{
    // The window here is the current part's own, so it is handed back before each call on the
    // part.
    currentPart(c)->readPtr = c->base.readPtr;
}

// Takes the window of the part being read over.
void ConcatStream_takeWindow(ConcatStream *c)
{
    c->base.readPtr = currentPart(c)->readPtr;
    c->base.end = currentPart(c)->end;
}

int ConcatStream_getByte(ByteStream *s)
{
    ConcatStream *c = concatOf(s);
    if (c->base.status)
        return ByteStream_end;
    if (c->base.readPtr < c->base.end)
        return *c->base.readPtr++;
    ConcatStream_syncPart(c);
    ByteStream *part = currentPart(c);
    int ch = part->getByte(part);
    // Part 0's status is taken; only a clean end moves on to part 1, while an error stops the
    // whole stream.
    if (ch == ByteStream_end) {
        c->base.status = ByteStream_takeStatus(part);
        if (!c->base.status && c->current == 0) {
            c->current = 1;
            part = currentPart(c);
            // The first byte of part 1 comes from its window when it has one, so bytes it had
            // buffered already are not skipped.
            ch = part->readPtr < part->end ? *part->readPtr++ : part->getByte(part);
            if (ch == ByteStream_end)
                c->base.status = ByteStream_takeStatus(part);
        }
    }
    // Taking the window over last covers both paths: part 1's window after a switch, the refilled
    // part's otherwise.
    ConcatStream_takeWindow(c);
    return ch;
}

int ConcatStream_control(ByteStream *s, uint32_t op, void *arg)
{
    ConcatStream *c = concatOf(s);
    ConcatStream_syncPart(c);
    // The operation goes to the current part alone, so a position answered is within that part.
    int r = ByteStream_control(currentPart(c), op, arg);
    ConcatStream_takeWindow(c);
    return r;
}

int ConcatStream_close(ByteStream *s)
{
    ConcatStream *c = concatOf(s);
    ConcatStream_syncPart(c);
    // The parts stay open; the sync leaves the current part's read pointer where this stream
    // stopped.
    Mem_free(c);
    return Res_ok;
}

} // namespace

ConcatStream *ConcatStream_create(ByteStream *first, ByteStream *second)
{
    // Zeroed memory leaves current at 0, length 0 (unknown) and the seek slot null.
    ConcatStream *c = static_cast<ConcatStream *>(Mem_calloc(1, sizeof(ConcatStream)));
    if (!c)
        return nullptr;
    c->base.getByte = ConcatStream_getByte;
    c->base.close = ConcatStream_close;
    c->base.control = ConcatStream_control;
    c->parts[0] = first;
    c->parts[1] = second;
    ConcatStream_takeWindow(c);
    return c;
}

// ---------------------------------------------------------- byte readers

uint16_t Bytes_peekU16Le(const uint8_t *p)
{
    // Example: bytes 0x34 0x12 give 0x1234.
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Bytes_peekU32Le(const uint8_t *p)
{
    // Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more never shifts
    // into the sign bit of an int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Bytes_peekU16Be(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t Bytes_peekU32Be(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int16_t Bytes_peekS16Be(const uint8_t *p)
{
    // Example: bytes 0xFF 0xFE give 0xFFFE, which as int16_t is -2.
    return int16_t(Bytes_peekU16Be(p));
}

uint16_t Bytes_peekU16(const uint8_t *p, uint32_t bigEndian)
{
    return bigEndian ? Bytes_peekU16Be(p) : Bytes_peekU16Le(p);
}

uint32_t Bytes_peekU32(const uint8_t *p, uint32_t bigEndian)
{
    return bigEndian ? Bytes_peekU32Be(p) : Bytes_peekU32Le(p);
}

void Bytes_putU16Le(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Bytes_putU32Le(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint16_t Bytes_readU16Le(const uint8_t **p)
{
    uint16_t v = Bytes_peekU16Le(*p);
    *p += 2;
    return v;
}

int16_t Bytes_readS16Le(const uint8_t **p)
{
    return int16_t(Bytes_readU16Le(p));
}

uint32_t Bytes_readU32Le(const uint8_t **p)
{
    uint32_t v = Bytes_peekU32Le(*p);
    *p += 4;
    return v;
}

uint32_t Bytes_readS32Le(const uint8_t **p)
{
    // The bits are returned unchanged as unsigned; a caller wanting the sign casts.
    return Bytes_readU32Le(p);
}

// ---------------------------------------------------------- byte cursors

ByteCursor ByteCursor_make(const uint8_t *data, size_t size, uint32_t bigEndian)
{
    ByteCursor c{};
    c.start = data;
    c.at = data;
    // Null data gives an empty span whatever size says, so every read overruns instead of touching
    // memory.
    c.end = data ? data + size : data;
    c.bigEndian = bigEndian ? 1 : 0;
    return c;
}

size_t ByteCursor_left(const ByteCursor *cursor)
{
    return size_t(cursor->end - cursor->at);
}

void ByteCursor_seek(ByteCursor *cursor, size_t offset)
{
    // An offset equal to the span size is allowed: the cursor sits at the end with no overrun.
    if (offset > size_t(cursor->end - cursor->start)) {
        cursor->at = cursor->end;
        cursor->overrun = 1;
        return;
    }
    cursor->at = cursor->start + offset;
}

// The next n bytes, taken; null (cursor at the end, overrun set) when
// fewer are left.
namespace {

const uint8_t *bytestreamCursorTake(ByteCursor *cursor, size_t n)
{
    // On overrun the cursor jumps to the end, so later reads of the same record fail too and
    // overrun stays set.
    if (n > ByteCursor_left(cursor)) {
        cursor->at = cursor->end;
        cursor->overrun = 1;
        return nullptr;
    }
    const uint8_t *p = cursor->at;
    cursor->at += n;
    return p;
}

} // namespace

uint8_t ByteCursor_u8(ByteCursor *cursor)
{
    const uint8_t *p = bytestreamCursorTake(cursor, 1);
    return p ? p[0] : 0;
}

uint16_t ByteCursor_u16(ByteCursor *cursor)
{
    const uint8_t *p = bytestreamCursorTake(cursor, 2);
    if (!p)
        return 0;
    return Bytes_peekU16(p, cursor->bigEndian);
}

uint32_t ByteCursor_u32(ByteCursor *cursor)
{
    const uint8_t *p = bytestreamCursorTake(cursor, 4);
    if (!p)
        return 0;
    return Bytes_peekU32(p, cursor->bigEndian);
}

int32_t ByteCursor_i32(ByteCursor *cursor)
{
    // The bits are reinterpreted: 0xFFFFFFFF reads as -1.
    return int32_t(ByteCursor_u32(cursor));
}

int Bytes_readFields(const uint8_t *data, size_t size, uint32_t bigEndian, const ByteField *fields,
                     size_t count, uint32_t *values)
{
    ByteCursor c = ByteCursor_make(data, size, bigEndian);
    int result = 0;
    for (size_t i = 0; i < count; i++) {
        // Clearing overrun and seeking for each field judges each one alone and in any order.
        c.overrun = 0;
        ByteCursor_seek(&c, fields[i].offset);
        uint32_t v = 0;
        // Any width other than 1 or 2 reads 4 bytes.
        if (fields[i].width == 1)
            v = ByteCursor_u8(&c);
        else if (fields[i].width == 2)
            v = ByteCursor_u16(&c);
        else
            v = ByteCursor_u32(&c);
        // Example: size 6, field at offset 4 of width 4: the seek succeeds, only 2 bytes are left,
        // the read overruns, the value is 0 and the result Res_byteStreamEnded; later fields are
        // still read.
        if (c.overrun) {
            v = 0;
            result = Res_byteStreamEnded;
        }
        values[i] = v;
    }
    return result;
}

// ------------------------------------------------------- keyword tables

int32_t KeyTab_bsearch(const KeyTabRecord *table, int32_t lo, int32_t hi, const char *names,
                       const char16_t *key, size_t keyLength)
{
    // Bounds are exclusive, so lo = -1 and hi = count search the whole table; 64-bit sums keep low
    // + high from overflowing.
    int64_t low = lo, high = hi;
    while (high - low > 1) {
        int64_t middle = (low + high) / 2;
        const KeyTabRecord *rec = &table[middle];
        size_t nameLength = rec->nameLength;
        size_t shorter = keyLength < nameLength ? keyLength : nameLength;
        int cmp = Ustr_nicmpCstr(key, names + rec->nameOffset, shorter);
        if (cmp == 0) {
            if (nameLength == keyLength)
                return int32_t(middle);
            // Example: key "AB" against name "ABC": the first 2 units match, the name is longer,
            // cmp is -1 and the search goes below middle, where shorter names sort.
            cmp = nameLength > keyLength ? -1 : 1;
        }
        if (cmp < 0)
            high = middle;
        else
            low = middle;
    }
    // The loop stops when no index lies strictly between low and high.
    return -1;
}

char16_t *KeyTab_findIf(const KeyTabRecord *table, size_t count, const char *names,
                        int (*predicate)(const KeyTabRecord *record, void *arg), void *arg)
{
    // A linear scan in table order, so the first matching record wins.
    for (size_t i = 0; i < count; i++) {
        if (predicate(&table[i], arg))
            return Ustr_fromCstrN(names + table[i].nameOffset, table[i].nameLength);
    }
    return nullptr;
}
