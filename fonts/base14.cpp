// Base-14 font metrics: the 14 slots, "psbase14.bfm" and its tables, and
// the width and kerning operations.
#include "fonts/base14.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/stream/inflate.h"
#include "platform/url/url.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/vfs.h"

namespace {

// The code returned by every check in this file that finds the file or one of its tables
// malformed.
const int corrupt = 0x1601; // damaged data, as inflate reports it

// The built-in facts for one standard font. widthEntry and kernEntry are header entry numbers in
// the file, with -1 for none. The Courier fonts have -1 for all three and never read the file.
// Symbol and ZapfDingBats have no kerning entry.
struct FontInfo {
    const char *name;
    int32_t box[4];
    int32_t ascender, descender;
    int8_t widthEntry, kernEntry,
        group; // entries of the file; group: 0 standard, 1 Symbol, 2 ZapfDingBats
};

// Indexed by slot index, so the order must match Base14_zapfDingbats (13) and the index that
// Base14_indexOf returns. Box, ascender and descender are already in 1/16384 em.
const FontInfo base14Fonts[Base14_fontCount] = {
    {"Courier", {-376, -4096, 11714, 13189}, 10305, -2572, -1, -1, -1},
    {"Courier-Bold", {-1851, -4096, 12271, 13123}, 10305, -2572, -1, -1, -1},
    {"Courier-Oblique", {-442, -4096, 13910, 13189}, 10305, -2572, -1, -1, -1},
    {"Courier-BoldOblique", {-933, -4096, 14237, 13123}, 10305, -2572, -1, -1, -1},
    {"Helvetica", {-2719, -3686, 16384, 15253}, 11763, -3391, 15, 16, 0},
    {"Helvetica-Bold", {-2785, -3735, 16433, 15761}, 11763, -3391, 17, 18, 0},
    {"Helvetica-Oblique", {-2785, -3686, 18284, 15253}, 11763, -3391, 15, 16, 0},
    {"Helvetica-BoldOblique", {-2850, -3735, 18251, 15761}, 11763, -3391, 17, 18, 0},
    {"Symbol", {-2949, -4800, 17858, 16547}, 11190, -3555, 19, -1, 1},
    {"Times-Roman", {-2752, -3571, 16384, 14712}, 11190, -3555, 7, 8, 0},
    {"Times-Bold", {-2752, -3571, 16384, 15319}, 11190, -3555, 11, 12, 0},
    {"Times-Italic", {-2768, -3555, 16547, 14467}, 11190, -3555, 9, 10, 0},
    {"Times-BoldItalic", {-3276, -3571, 16318, 15089}, 11190, -3555, 13, 14, 0},
    {"ZapfDingBats", {-16, -2342, 16072, 13434}, 11190, -3555, 20, -1, 2},
};
// These are in 1/16384 em and are shared by all 14 slots.
const int32_t underlinePosition = -1638, underlineThickness = 819;

// ZapfDingBats: Unicode codes from 256 on and the font's own codes.
struct Remap {
    // Codes first to last map in order onto target, target + 1, and so on. For example, 9315 in
    // {9312, 9321, 172} gives 172 + 3 = 175.
    uint16_t first, last, target;
};
const Remap dingbatRemap[] = {
    {32, 32, 32},        {8594, 8594, 213},   {8596, 8596, 214},   {8597, 8597, 215},
    {9312, 9321, 172},   {9632, 9632, 110},   {9650, 9650, 115},   {9660, 9660, 116},
    {9670, 9670, 117},   {9679, 9679, 108},   {9687, 9687, 119},   {9733, 9733, 72},
    {9742, 9742, 37},    {9755, 9755, 42},    {9758, 9758, 43},    {9824, 9824, 171},
    {9827, 9827, 168},   {9829, 9829, 170},   {9830, 9830, 169},   {9985, 9988, 33},
    {9990, 9993, 38},    {9996, 10023, 44},   {10025, 10059, 73},  {10061, 10061, 109},
    {10063, 10063, 111}, {10064, 10066, 112}, {10070, 10070, 118}, {10072, 10078, 120},
    {10081, 10087, 161}, {10102, 10159, 182}, {10161, 10174, 241}, {63703, 63716, 128},
};

// Indexed by the low three bits of a kerning-list nibble, so nibbles 3 and 11 both step by 4.
const uint32_t kernSteps[8] = {1, 2, 3, 4, 5, 10, 20, 32};
const uint32_t entryCount = 21;
// A 4-byte file header, then one 6-byte record for each of the 21 entries: 4 + 126 = 130 bytes,
// after which the entry data begins.
const uint32_t headerLength = 4 + 6 * entryCount;
// Fits no real kerned-code index, since decodeShared allows at most 256 kerned codes.
const uint16_t noKernCode = 65535;

// Entries 0 to 6 are shared tables. Entries 7 to 20 belong to single fonts and are named by
// FontInfo.
struct Entry {
    uint16_t a, b; // count or unpacked length; byte length
    const uint8_t *data;
};

// Reads header record index as three u16 fields: a, b and a data offset counted from the end of
// the header. It fails if offset plus b would run past the image. The caller must keep index below
// entryCount. decodeShared's check that imageLength is at least headerLength then keeps the record
// itself inside the image.
bool entryAt(const Base14Metrics *m, uint32_t index, Entry *e)
{
    ByteCursor fields = ByteCursor_make(m->image + 4 + 6 * index, 6, 0);
    e->a = ByteCursor_u16(&fields);
    e->b = ByteCursor_u16(&fields);
    uint32_t offset = ByteCursor_u16(&fields);
    // The sum is taken in 64 bits so that it cannot wrap.
    if (uint64_t(headerLength) + offset + e->b > m->imageLength)
        return false;
    e->data = m->image + headerLength + offset;
    return true;
}

// A reader of half-bytes. Within each byte the low nibble comes first, then the high one.
struct Nibbles {
    const uint8_t *data;
    uint32_t length; // bytes
    uint32_t at;     // nibbles read
};

bool nextNibble(Nibbles *n, uint32_t *out)
{
    // Fails once the nibble count reaches twice the byte length, so a list that claims more values
    // than its bytes hold ends in corrupt.
    if (n->at / 2 >= n->length)
        return false;
    uint8_t byte = n->data[n->at / 2];
    *out = n->at % 2 ? byte >> 4 : byte & 15;
    n->at++;
    return true;
}

// The width and code lists: a running value; nibble v < 15 adds v + plus,
// 15 takes the next three nibbles (first highest) s and adds s + 1.
template <typename T>
int decodeRising(const Entry &e, int32_t start, uint32_t plus, T **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    // An empty list gives a null array and a count of 0, without allocating.
    if (!e.a)
        return Res_ok;
    T *values = static_cast<T *>(Mem_malloc(e.a * sizeof(T)));
    if (!values)
        return Res_noMemory;
    Nibbles n = {e.data, e.b, 0};
    // Traced with start -1 and plus 1 (the width list): nibble 0 gives 0 and nibble 3 then gives
    // 4. Nibble 15 followed by 0, 1, 2 reads s = 0x012 = 18 and adds 19.
    int32_t cur = start;
    for (uint32_t i = 0; i < e.a; i++) {
        uint32_t v = 0;
        if (!nextNibble(&n, &v)) {
            Mem_free(values);
            return corrupt;
        }
        if (v < 15) {
            cur += int32_t(v + plus);
        } else {
            uint32_t s = 0;
            for (int k = 0; k < 3; k++) {
                uint32_t d = 0;
                if (!nextNibble(&n, &d)) {
                    Mem_free(values);
                    return corrupt;
                }
                s = s << 4 | d;
            }
            cur += int32_t(s + 1);
        }
        // Checked after every step, so each stored value lies in 0..65535 before the cast to T.
        if (cur > 65535) {
            Mem_free(values);
            return corrupt;
        }
        values[i] = T(cur);
    }
    *out = values;
    *count = e.a;
    return Res_ok;
}

// The kerning value list: from -180, nibble v < 8 adds step[v] and gives
// a value, v >= 8 adds step[v - 8] without giving one.
int decodeKernValues(const Entry &e, int16_t **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    if (!e.a)
        return Res_ok;
    int16_t *values = static_cast<int16_t *>(Mem_malloc(e.a * sizeof(int16_t)));
    if (!values)
        return Res_noMemory;
    Nibbles n = {e.data, e.b, 0};
    // Example: nibble 8 moves to -179 and stores nothing. Nibble 5 then adds 10 and stores -169.
    int32_t cur = -180;
    for (uint32_t i = 0; i < e.a;) {
        uint32_t v = 0;
        // Tested before the step, and the largest step is 32. So cur stays at most 30032 and the
        // int16_t cast cannot wrap.
        if (!nextNibble(&n, &v) || cur > 30000) {
            Mem_free(values);
            return corrupt;
        }
        cur += int32_t(kernSteps[v & 7]);
        if (v < 8)
            values[i++] = int16_t(cur);
    }
    *out = values;
    *count = e.a;
    return Res_ok;
}

int inflateEntry(const Entry &e, uint8_t **out)
{
    *out = nullptr;
    if (!e.a)
        return Res_ok;
    uint8_t *buffer = static_cast<uint8_t *>(Mem_malloc(e.a));
    if (!buffer)
        return Res_noMemory;
    // The entry states the unpacked length: a stream that ends short of it
    // would leave the rest of the table unset, and one that runs past it
    // was not made for this table. Both are damage.
    InflateStream *s = nullptr;
    int rc = InflateStream_createZlib(&s);
    size_t inputLeft = e.b, spaceLeft = e.a;
    int done = 0;
    if (!rc)
        rc = InflateStream_decode(e.data, &inputLeft, buffer, &spaceLeft, &done, s);
    if (!rc && (!done || spaceLeft))
        rc = corrupt;
    // The stream is destroyed on every path. Its own error is kept only when nothing failed before
    // it.
    int ended = InflateStream_destroy(s);
    if (!rc)
        rc = ended;
    if (rc) {
        Mem_free(buffer);
        return rc;
    }
    *out = buffer;
    return Res_ok;
}

// A ranges entry is stored unpacked: a must equal b. It must be a whole number of 4-byte (start,
// base) records, at least two of them. Starts must strictly rise and bases must not fall, which
// advanceOf's binary search and gap test rely on. On failure the arrays are left to freeShared,
// which loadShared calls.
int decodeRanges(const Entry &e, Base14Ranges *r)
{
    if (e.a != e.b || e.a % 4 || e.a < 8)
        return corrupt;
    uint32_t records = e.a / 4;
    r->start = static_cast<uint16_t *>(Mem_malloc(records * sizeof(uint16_t)));
    r->base = static_cast<uint16_t *>(Mem_malloc(records * sizeof(uint16_t)));
    if (!r->start || !r->base)
        return Res_noMemory;
    for (uint32_t i = 0; i < records; i++) {
        r->start[i] = Bytes_peekU16Le(e.data + 4 * i);
        r->base[i] = Bytes_peekU16Le(e.data + 4 * i + 2);
        if (i && (r->start[i] <= r->start[i - 1] || r->base[i] < r->base[i - 1]))
            return corrupt;
    }
    // The last record only closes the ranges, so it is not counted.
    r->count = records - 1;
    return Res_ok;
}

// Reads at most 64 KiB into a buffer owned by m. A file of 65536 bytes or more cannot pass
// decodeShared's length check, because that field holds at most 65535.
int readFile(EngineContext *context, Base14Metrics *m)
{
    VfsHandle *h = nullptr;
    int rc = Vfs_openForReading(context, &h, m->url);
    if (rc)
        return rc;
    const uint32_t capacity = 65536; // the file's length is a 16-bit field
    uint8_t *image = static_cast<uint8_t *>(Mem_malloc(capacity));
    uint32_t length = 0;
    rc = image ? Res_ok : Res_noMemory;
    while (!rc && length < capacity) {
        size_t got = 0;
        int r = Vfs_readBytes(h, image + length, capacity - length, &got);
        length += uint32_t(got);
        // A read that returns data is followed by another. A zero-byte read, or Res_vfsShortRead,
        // ends the loop as the end of the data.
        if (r == Res_ok && got)
            continue;
        if (r && r != Res_vfsShortRead) // the end of the data
            rc = r;
        break;
    }
    // The stream was only read or probed: a failed close loses nothing.
    (void)Vfs_close(h);
    if (rc) {
        Mem_free(image);
        return rc;
    }
    m->image = image;
    m->imageLength = length;
    return Res_ok;
}

// Resets every shared table and clears loaded, so the next loadShared reads the file again. It
// runs only while loaded is still 0, so no slot yet points into these tables.
void freeShared(Base14Metrics *m)
{
    for (Base14Ranges &r : m->ranges) {
        Mem_free(r.start);
        Mem_free(r.base);
        r = {};
    }
    Mem_free(m->pairBits);
    Mem_free(m->pairRank);
    Mem_free(m->widths);
    Mem_free(m->kernValues);
    Mem_free(m->kernCodes);
    Mem_free(m->image);
    m->pairBits = m->pairRank = nullptr;
    m->widths = m->kernValues = nullptr;
    m->kernCodes = nullptr;
    m->image = nullptr;
    m->imageLength = m->pairWords = m->pairCount = m->widthCount = m->kernValueCount =
        m->kernCodeCount = 0;
    m->loaded = 0;
}

int decodeShared(Base14Metrics *m);

// Runs once per record. After a failure nothing is kept, and a later Base14_open tries again.
int loadShared(EngineContext *context, Base14Metrics *m)
{
    if (m->loaded)
        return Res_ok;
    int rc = readFile(context, m);
    if (!rc)
        rc = decodeShared(m);
    if (rc)
        freeShared(m);
    return rc;
}

int decodeShared(Base14Metrics *m)
{
    int rc = Res_ok;
    // The first u16 of the file must equal its length, and the second must equal headerLength.
    if (m->imageLength < headerLength || Bytes_peekU16Le(m->image) != m->imageLength ||
        Bytes_peekU16Le(m->image + 2) != headerLength)
        return corrupt;
    Entry e[7];
    for (uint32_t i = 0; i < 7; i++)
        if (!entryAt(m, i, &e[i]))
            return corrupt;
    // Entry 0 is the width list, 1 the kerning values, 3 the kerned codes, 2 the pair bitmap, and
    // 4 to 6 the code ranges of the three groups.
    if ((rc = decodeRising<int16_t>(e[0], -1, 1, &m->widths, &m->widthCount)) ||
        (rc = decodeKernValues(e[1], &m->kernValues, &m->kernValueCount)) ||
        (rc = decodeRising<uint16_t>(e[3], 0, 0, &m->kernCodes, &m->kernCodeCount)))
        return rc;
    // At most 256 kerned codes keeps each kerned-code index within 8 bits, as pairKerning packs
    // it.
    if (m->kernCodeCount > 256 || m->kernValueCount > 256 || m->widthCount > 256)
        return corrupt;
    // The last four kerned codes are the curly quotes, stored less 7424.
    for (uint32_t i = m->kernCodeCount >= 4 ? m->kernCodeCount - 4 : 0; i < m->kernCodeCount; i++)
        m->kernCodes[i] = uint16_t(m->kernCodes[i] + 7424);
    uint8_t *bits = nullptr;
    // The bitmap must hold 256 bits for each kerned code, so that every pair index pairKerning can
    // form falls inside it. For 100 codes, that is 25600 bits = 800 words, so an unpacked length
    // of at least 3200 bytes.
    if (e[2].a % 4 || (uint64_t(m->kernCodeCount) * 256 + 31) / 32 > e[2].a / 4u)
        return corrupt;
    if ((rc = inflateEntry(e[2], &bits)))
        return rc;
    m->pairWords = e[2].a / 4;
    m->pairBits = static_cast<uint32_t *>(Mem_malloc((m->pairWords + 1) * sizeof(uint32_t)));
    m->pairRank = static_cast<uint32_t *>(Mem_malloc((m->pairWords + 1) * sizeof(uint32_t)));
    if (!m->pairBits || !m->pairRank) {
        Mem_free(bits);
        return Res_noMemory;
    }
    uint32_t rank = 0;
    // pairRank[w] counts the set bits in words 0 to w - 1, so the rank of any set bit is one
    // lookup plus one popcount.
    for (uint32_t w = 0; w < m->pairWords; w++) {
        m->pairBits[w] = Bytes_peekU32Le(bits + 4 * w);
        m->pairRank[w] = rank;
        rank += uint32_t(__builtin_popcount(m->pairBits[w]));
    }
    m->pairCount = rank;
    Mem_free(bits);
    for (uint32_t g = 0; g < 3; g++)
        if ((rc = decodeRanges(e[4 + g], &m->ranges[g])))
            return rc;
    m->loaded = 1;
    return Res_ok;
}

// Truncates. 600 gives 9830 (= Base14_fixedAdvance) and 500 gives 8192.
uint16_t toUnits(int32_t thousandths)
{
    return uint16_t(uint32_t(thousandths) * 16384u / 1000u);
}

bool inRun(const uint8_t *tags, uint32_t i, uint32_t runTag)
{
    return !tags || (tags[i] & 7) == runTag;
}

// Courier: every code in the run gets 0.6 em. The slot and codes are not read.
int fixedMetrics(Base14Slot *, const uint16_t *, uint32_t n, uint32_t runTag, const uint8_t *tags,
                 uint16_t *first, uint16_t *advances)
{
    for (uint32_t i = 0; i < n; i++)
        if (inRun(tags, i, runTag)) {
            first[i] = 0;
            advances[i] = Base14_fixedAdvance;
        }
    return Res_ok;
}

uint16_t remapDingbat(uint16_t c)
{
    for (const Remap &r : dingbatRemap)
        if (c >= r.first && c <= r.last)
            return uint16_t(r.target + (c - r.first));
    return c;
}

// Codes below 32, and codes that no range covers, get the fixed advance. ZapfDingBats first moves
// Unicode codes of 256 and above onto its own codes.
uint16_t advanceOf(const Base14Slot *slot, uint16_t code)
{
    if (code < 32)
        return Base14_fixedAdvance;
    if (slot->index == Base14_zapfDingbats && code >= 256)
        code = remapDingbat(code);
    const Base14Ranges *r = slot->ranges;
    uint32_t key = code - 32u;
    // The last range whose start is not above the key.
    const uint16_t *at = std::upper_bound(r->start, r->start + r->count, key);
    if (at == r->start)
        return Base14_fixedAdvance;
    // The closing record's start ends the last range.
    if (key >= r->start[r->count])
        return Base14_fixedAdvance;
    uint32_t i = uint32_t(at - r->start) - 1;
    uint32_t index = r->base[i] + (key - r->start[i]);
    // Also bounded by widthIndexLength, though loadSlot has already checked that table against the
    // closing base.
    if (index >= r->base[i + 1] || index >= slot->widthIndexLength)
        return Base14_fixedAdvance;
    const Base14Metrics *m = slot->owner;
    // loadSlot has checked every widthIndex entry against widthCount.
    return toUnits(m->widths[slot->widthIndex[index]]);
}

int tableMetrics(Base14Slot *slot, const uint16_t *codes, uint32_t n, uint32_t runTag,
                 const uint8_t *tags, uint16_t *first, uint16_t *advances)
{
    for (uint32_t i = 0; i < n; i++)
        if (inRun(tags, i, runTag)) {
            uint16_t c = codes[i];
            first[i] = 0;
            // Codes 32 to 255 read the table filled by loadSlot. Other codes search the ranges
            // every time.
            advances[i] = c >= 32 && c < 256 ? slot->latinAdvance[c - 32] : advanceOf(slot, c);
        }
    return Res_ok;
}

// Binary search over the rising kerned codes. The one-entry cache lives in the shared record, so
// all slots use it.
uint16_t kernIndex(Base14Metrics *m, uint16_t code)
{
    if (m->cachedCode == code)
        return m->cachedIndex;
    const uint16_t *end = m->kernCodes + m->kernCodeCount;
    const uint16_t *at = std::lower_bound(static_cast<const uint16_t *>(m->kernCodes), end, code);
    uint16_t index = at != end && *at == code ? uint16_t(at - m->kernCodes) : noKernCode;
    m->cachedCode = code;
    m->cachedIndex = index;
    return index;
}

int32_t pairKerning(Base14Slot *slot, uint16_t a, uint16_t b)
{
    Base14Metrics *m = slot->owner;
    uint16_t ia = kernIndex(m, a);
    if (ia == noKernCode)
        return 0;
    uint16_t ib = kernIndex(m, b);
    if (ib == noKernCode)
        return 0;
    // The bit for pair (ia, ib) is ia * 256 + ib, counted from the most significant bit of each
    // word. Example: ia 2 and ib 37 give 549, which is word 17, bit 5. Mask 0x04000000 is tested,
    // and before counts the 5 bits above it.
    uint32_t pair = uint32_t(ia) << 8 | ib;
    uint32_t word = pair >> 5, bit = pair & 31;
    if (word >= m->pairWords)
        return 0;
    uint32_t w = m->pairBits[word];
    if (!(w & (0x80000000u >> bit)))
        return 0;
    uint32_t before = bit ? uint32_t(__builtin_popcount(w >> (32 - bit))) : 0;
    uint32_t rank = m->pairRank[word] + before;
    if (rank >= slot->kernClassLength)
        return 0;
    uint8_t cls = slot->kernClasses[rank];
    if (cls >= m->kernValueCount)
        return 0;
    // Truncates toward zero. -180 gives -2949.
    return int32_t(m->kernValues[cls]) * 16384 / 1000;
}

int tableKerning(Base14Slot *slot, const uint16_t *codes, uint32_t n, uint32_t runTag,
                 const uint8_t *tags, uint16_t *advances)
{
    // Only the first code of each pair changes. A pair across a run boundary is not kerned.
    for (uint32_t i = 0; i + 1 < n; i++) {
        if (!inRun(tags, i, runTag) || !inRun(tags, i + 1, runTag))
            continue;
        int32_t k = pairKerning(slot, codes[i], codes[i + 1]);
        if (k) {
            int32_t v = int32_t(advances[i]) + k;
            // An advance of 4096 kerned by -4915 becomes 0, not a negative or wrapped value.
            advances[i] = uint16_t(v < 0 ? 0 : v);
        }
    }
    return Res_ok;
}

// Leaves the slot all zero: not in use, and with no metrics or kerning function.
void closeSlot(Base14Slot *slot)
{
    Mem_free(slot->widthIndex);
    Mem_free(slot->kernClasses);
    memset(slot, 0, sizeof *slot);
}

// The steps must run in this order. The shared tables come first. widthIndex and ranges must be in
// place before the checks. The checks must pass before advanceOf fills latinAdvance, which uses
// them. On failure the caller's closeSlot frees what was set.
int loadSlot(EngineContext *context, Base14Metrics *m, Base14Slot *slot)
{
    const FontInfo &f = base14Fonts[slot->index];
    int rc = loadShared(context, m);
    if (rc)
        return rc;
    Entry we, ke;
    if (!entryAt(m, uint32_t(f.widthEntry), &we))
        return corrupt;
    if ((rc = inflateEntry(we, &slot->widthIndex)))
        return rc;
    slot->widthIndexLength = we.a;
    slot->ranges = &m->ranges[f.group];
    // Every glyph of the group has a width index, and every index a width.
    if (slot->widthIndexLength < slot->ranges->base[slot->ranges->count])
        return corrupt;
    for (uint32_t i = 0; i < slot->widthIndexLength; i++)
        if (slot->widthIndex[i] >= m->widthCount)
            return corrupt;
    // Text is mostly single-byte codes: their advances are looked up once
    // here rather than by a range search for every character measured.
    for (uint32_t c = 32; c < 256; c++)
        slot->latinAdvance[c - 32] = advanceOf(slot, uint16_t(c));
    slot->metrics = tableMetrics;
    // Fonts without a kerning entry keep a null kerning function.
    if (f.kernEntry >= 0) {
        if (!entryAt(m, uint32_t(f.kernEntry), &ke))
            return corrupt;
        if ((rc = inflateEntry(ke, &slot->kernClasses)))
            return rc;
        slot->kernClassLength = ke.a;
        slot->kerning = tableKerning;
    }
    return Res_ok;
}

} // namespace

// Case-sensitive, over the 14 names in slot order.
int32_t Base14_indexOf(const char *name)
{
    if (!name)
        return -1;
    for (uint32_t i = 0; i < Base14_fontCount; i++)
        if (strcmp(base14Fonts[i].name, name) == 0)
            return int32_t(i);
    // PDF files spell the dingbats font this way.
    if (strcmp(name, "ZapfDingbats") == 0)
        return Base14_zapfDingbats;
    return -1;
}

// The file is only opened here to see whether it is there. It is read when the first non-Courier
// slot opens. Only stopping and lack of memory end creation. Any other open failure is recorded as
// a missing file.
int Base14_create(EngineContext *context, Base14Metrics **out, const Url *fontsDir)
{
    *out = nullptr;
    Base14Metrics *m = static_cast<Base14Metrics *>(Mem_calloc(1, sizeof(Base14Metrics)));
    if (!m)
        return Res_noMemory;
    // Set so that the first kernIndex call searches rather than hitting an empty cache.
    m->cachedCode = 0xFFFF; // not a kerned code
    m->cachedIndex = noKernCode;
    if (fontsDir) {
        m->url = Url_resolveText(context, u"psbase14.bfm", fontsDir);
        if (!m->url) {
            Base14_free(m);
            return Res_noMemory;
        }
        VfsHandle *h = nullptr;
        int rc = Vfs_openForReading(context, &h, m->url);
        if (rc == Res_stopRequested) {
            Base14_free(m);
            return rc;
        }
        if (rc == Res_noMemory) {
            Base14_free(m);
            return rc;
        }
        m->fileExists = rc == Res_ok;
        if (h)
            // The stream was only read or probed: a failed close loses nothing.
            (void)Vfs_close(h);
    }
    *out = m;
    return Res_ok;
}

// All 14 slots are closed before the shared tables they point into are freed.
void Base14_free(Base14Metrics *m)
{
    if (!m)
        return;
    for (Base14Slot &slot : m->slots)
        closeSlot(&slot);
    freeShared(m);
    Url_free(m->url);
    Mem_free(m);
}

int Base14_open(EngineContext *context, Base14Metrics *m, const char *name, Base14Slot **out)
{
    *out = nullptr;
    int32_t index = Base14_indexOf(name);
    // An unknown name is not an error: *out stays null.
    if (index < 0)
        return Res_ok;
    Base14Slot *slot = &m->slots[index];
    // A slot opens once. Later calls return the same slot, whatever tables it got.
    if (slot->inUse) {
        *out = slot;
        return Res_ok;
    }
    const FontInfo &f = base14Fonts[index];
    slot->owner = m;
    slot->index = uint32_t(index);
    slot->name = f.name;
    memcpy(slot->box, f.box, sizeof slot->box);
    slot->underlinePosition = underlinePosition;
    slot->underlineThickness = underlineThickness;
    slot->ascender = f.ascender;
    slot->descender = f.descender;
    // Courier needs no file. Its advances are fixed.
    if (f.widthEntry < 0) {
        slot->metrics = fixedMetrics;
    } else if (m->fileExists) {
        int rc = loadSlot(context, m, slot);
        if (rc) {
            closeSlot(slot);
            return rc;
        }
    }
    slot->inUse = 1;
    *out = slot;
    return Res_ok;
}
