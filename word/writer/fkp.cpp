// The writer's small containers, the file information block and the
// formatted disk pages of character and paragraph runs.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "word/reader/sprm.h"
#include "word/writer/writer.h"

namespace {

// Grows an array of count elements of size bytes to hold one more.
int grow(void **array, uint32_t *capacity, uint32_t count, size_t size, uint32_t step)
{
    // Nothing happens while a free slot remains. Only when count has reached capacity is the array
    // reallocated to WordWriter_grownCapacity elements of size bytes.
    if (count < *capacity)
        return Res_ok;
    void *bigger = Mem_realloc(*array, size_t(WordWriter_grownCapacity(*capacity, step)) * size);
    // On failure, *array and *capacity are left untouched, so the caller still owns the old block.
    if (!bigger)
        return Res_noMemory;
    *array = bigger;
    *capacity = WordWriter_grownCapacity(*capacity, step);
    return Res_ok;
}

} // namespace

// ---------------------------------------------------------------- buffers

void WordBuf_free(WordBuf *buf)
{
    Mem_free(buf->data);
    buf->data = nullptr;
    buf->length = buf->capacity = 0;
}

// Callers may start from a zeroed WordBuf, because an empty append returns before data is touched
// and growth starts from a null pointer.
int WordBuf_append(WordBuf *buf, const void *bytes, uint32_t n)
{
    if (n == 0)
        return Res_ok;
    if (buf->length + n > buf->capacity) {
        // Capacity starts at 64 and doubles until the bytes fit. For example, length 60 plus n 10
        // needs 70, so the capacity becomes 128.
        uint32_t capacity = buf->capacity ? buf->capacity : 64;
        while (capacity < buf->length + n)
            capacity *= 2;
        void *bigger = Mem_realloc(buf->data, capacity);
        if (!bigger)
            return Res_noMemory;
        buf->data = static_cast<uint8_t *>(bigger);
        buf->capacity = capacity;
    }
    memcpy(buf->data + buf->length, bytes, n);
    buf->length += n;
    return Res_ok;
}

// Only the low byte of v is kept.
int WordBuf_u8(WordBuf *buf, uint32_t v)
{
    uint8_t b = uint8_t(v);
    return WordBuf_append(buf, &b, 1);
}

int WordBuf_u16(WordBuf *buf, uint32_t v)
{
    uint8_t b[2];
    Pack_write(b, "s", v);
    return WordBuf_append(buf, b, 2);
}

int WordBuf_u32(WordBuf *buf, uint32_t v)
{
    uint8_t b[4];
    Pack_write(b, "l", v);
    return WordBuf_append(buf, b, 4);
}

// ------------------------------------------------------------- bin tables

int WordBinTable_add(WordOutBins *bins, uint32_t fcFirst, uint32_t fcLim, uint32_t pn)
{
    if (fcFirst >= fcLim)
        return Res_ok;
    // A run on the same page as the previous entry only moves that entry's end to fcLim. For
    // example, (0,100) on page 5 and then (100,180) on page 5 leaves fcs {0,180} and pns {5}.
    if (bins->count && bins->pns[bins->count - 1] == pn) {
        bins->fcs[bins->count] = fcLim;
        return Res_ok;
    }
    // fcs holds count+1 boundaries and pns holds count page numbers, which is why fcs is allocated
    // one element larger.
    if (bins->count + 1 >= bins->capacity) {
        uint32_t capacity = WordWriter_grownCapacity(bins->capacity, 5);
        uint32_t *fcs = static_cast<uint32_t *>(
            Mem_realloc(bins->fcs, (size_t(capacity) + 1) * sizeof(uint32_t)));
        if (!fcs)
            return Res_noMemory;
        bins->fcs = fcs;
        uint32_t *pns =
            static_cast<uint32_t *>(Mem_realloc(bins->pns, size_t(capacity) * sizeof(uint32_t)));
        if (!pns)
            return Res_noMemory;
        bins->pns = pns;
        bins->capacity = capacity;
    }
    // The new start overwrites the previous entry's end, so the boundaries stay a single ascending
    // list shared by neighbouring entries.
    bins->fcs[bins->count] = fcFirst;
    bins->fcs[bins->count + 1] = fcLim;
    bins->pns[bins->count] = pn;
    bins->count++;
    return Res_ok;
}

void WordBinTable_free(WordOutBins *bins)
{
    Mem_free(bins->fcs);
    Mem_free(bins->pns);
    *bins = WordOutBins{};
}

// An empty table adds no bytes, so its written length is zero. Otherwise it writes count+1 FCs and
// then count page numbers, four bytes each; two entries give 20 bytes.
int WordBinTable_serialize(const WordOutBins *bins, WordBuf *buf)
{
    int err = Res_ok;
    if (!bins->count)
        return Res_ok;
    for (uint32_t i = 0; i <= bins->count && !err; i++)
        err = WordBuf_u32(buf, bins->fcs[i]);
    for (uint32_t i = 0; i < bins->count && !err; i++)
        err = WordBuf_u32(buf, bins->pns[i]);
    return err;
}

int WordBinTable_write(const WordOutBins *bins, OleStream *stream, uint32_t *fc, uint32_t *lcb)
{
    // The buffer is freed on every path. fc and lcb change only when the write succeeds.
    WordBuf buf{};
    int err = WordBinTable_serialize(bins, &buf);
    if (!err)
        err = WordWriter_writeBlock(stream, &buf, fc, lcb);
    WordBuf_free(&buf);
    return err;
}

// ------------------------------------------------------------ field tables

int WordFieldPlc_add(WordFieldPlc *plc, uint32_t cp, uint8_t ch, uint8_t flags)
{
    // The CP array needs one slot beyond capacity for the closing position, as in the bin table.
    if (plc->count + 1 >= plc->capacity) {
        uint32_t capacity = WordWriter_grownCapacity(plc->capacity, 5);
        uint32_t *cps = static_cast<uint32_t *>(
            Mem_realloc(plc->cps, (size_t(capacity) + 1) * sizeof(uint32_t)));
        if (!cps)
            return Res_noMemory;
        plc->cps = cps;
        uint8_t *flds = static_cast<uint8_t *>(Mem_realloc(plc->flds, size_t(capacity) * 2));
        if (!flds)
            return Res_noMemory;
        plc->flds = flds;
        plc->capacity = capacity;
    }
    // The end of a field always asks for its result to be brought up to
    // date: the text may have been edited.
    if (ch == 0x15)
        flags |= 4;
    plc->cps[plc->count] = cp;
    // Each field character spans one CP. The slot after the last entry holds cp+1 as the closing
    // position until the next add overwrites it with that entry's cp.
    plc->cps[plc->count + 1] = cp + 1;
    plc->flds[plc->count * 2] = ch;
    plc->flds[plc->count * 2 + 1] = flags;
    plc->count++;
    return Res_ok;
}

void WordFieldPlc_free(WordFieldPlc *plc)
{
    Mem_free(plc->cps);
    Mem_free(plc->flds);
    *plc = WordFieldPlc{};
}

// Writes count+1 CPs and then two bytes per entry (character, flags). Three entries give 16 + 6 =
// 22 bytes.
int WordFieldPlc_serialize(const WordFieldPlc *plc, WordBuf *buf)
{
    if (!plc->count)
        return Res_ok;
    int err = Res_ok;
    for (uint32_t i = 0; i <= plc->count && !err; i++)
        err = WordBuf_u32(buf, plc->cps[i]);
    if (!err)
        err = WordBuf_append(buf, plc->flds, plc->count * 2);
    return err;
}

int WordFieldPlc_write(const WordFieldPlc *plc, OleStream *stream, uint32_t *fc, uint32_t *lcb)
{
    WordBuf buf{};
    int err = WordFieldPlc_serialize(plc, &buf);
    if (!err)
        err = WordWriter_writeBlock(stream, &buf, fc, lcb);
    WordBuf_free(&buf);
    return err;
}

int WordWriter_writeBlock(OleStream *stream, const WordBuf *buf, uint32_t *fc, uint32_t *lcb)
{
    // The position is taken before writing, so *fc points at the block's first byte. An empty
    // buffer writes nothing but still reports the current position with a zero length.
    uint32_t at = Ole_streamTell(stream);
    int err = buf->length ? OleWriter_streamWrite(stream, buf->data, buf->length) : Res_ok;
    if (!err) {
        *fc = at;
        *lcb = buf->length;
    }
    return err;
}

// ------------------------------------------------------------------ runs

int WordRuns_add(WordOutRuns *runs, uint32_t fcFirst, uint32_t fcLim, const uint8_t *sprms,
                 uint32_t n)
{
    // The run array grows before the pool. If the pool append then fails, the array may be larger
    // but count is unchanged.
    int err = grow(reinterpret_cast<void **>(&runs->runs), &runs->capacity, runs->count,
                   sizeof(WordOutRun), 32);
    if (err)
        return err;
    // Runs keep an offset into the pool rather than a pointer, so they stay valid when the pool is
    // reallocated.
    uint32_t offset = runs->pool.length;
    if ((err = WordBuf_append(&runs->pool, sprms, n)) != Res_ok)
        return err;
    runs->runs[runs->count++] = WordOutRun{fcFirst, fcLim, offset, n};
    return Res_ok;
}

void WordRuns_free(WordOutRuns *runs)
{
    Mem_free(runs->runs);
    WordBuf_free(&runs->pool);
    *runs = WordOutRuns{};
}

// ------------------------------------------------------------------- FIB

void WordWriter_initFib(WordWriter *w)
{
    WordFib &f = w->fib;
    // Zeroing first leaves every field not set below, including all fc/lcb pairs and counts, at
    // zero.
    memset(&f, 0, sizeof f);
    f.wIdent = Word_identWord97;
    f.nFib = 194;
    f.nProduct = 0x204D;
    f.lid = 0x0409;
    f.flags = 0x1200; // the table stream is "1Table"; extended characters
    f.nFibBack = 191;
    f.macFlags = 0x30;
    f.csw = 14;
    // The creator's tag, two characters to a word, the first in the low byte.
    static constexpr char tag[9] = "Tamsik42";
    f.wMagicCreated = uint16_t(uint8_t(tag[0]) | uint8_t(tag[1]) << 8);
    f.wMagicRevised = uint16_t(uint8_t(tag[2]) | uint8_t(tag[3]) << 8);
    f.wMagicCreatedPrivate = uint16_t(uint8_t(tag[4]) | uint8_t(tag[5]) << 8);
    f.wMagicRevisedPrivate = uint16_t(uint8_t(tag[6]) | uint8_t(tag[7]) << 8);
    f.lidFE = 0x0409;
    f.clw = 22;
    f.pnFbpChpFirst = 0xFFFFF;
    f.pnFbpPapFirst = 0xFFFFF;
    f.pnFbpLvcFirst = 0xFFFFF;
    f.cfclcb = 108;
}

void WordWriter_packFib(const WordWriter *w, uint8_t *out)
{
    const WordFib &f = w->fib;
    // The block is zeroed so that gaps and the tail that Pack_write never reaches are written as
    // zeros.
    memset(out, 0, WordWriter_fibBytes);
    uint8_t *p = out;
    // pnNext is truncated to 16 bits to fill the fifth two-byte field.
    p += Pack_write(p, "5s", f.wIdent, f.nFib, f.nProduct, f.lid, uint32_t(uint16_t(f.pnNext)));
    // Pairs of 16-bit fields share one 32-bit word, the first field in the low half; here flags is
    // low and nFibBack is high.
    p += Pack_write(p, "2l", uint32_t(f.flags) | uint32_t(f.nFibBack) << 16, f.lKey);
    p += Pack_write(p, "lsll", uint32_t(f.envr) | uint32_t(f.macFlags) << 8 | uint32_t(f.chs) << 16,
                    f.chsTables, f.fcMin, f.fcMac);
    // Nine zero words sit between wMagicRevisedPrivate and lidFE.
    p += Pack_write(p, "16s", f.csw, f.wMagicCreated, f.wMagicRevised, f.wMagicCreatedPrivate,
                    f.wMagicRevisedPrivate, 0, 0, 0, 0, 0, 0, 0, 0, 0, f.lidFE, f.clw);
    p += Pack_write(p, "22l", f.cbMac, f.lProductCreated, f.lProductRevised, f.ccpText,
                    f.ccpMore[0], f.ccpMore[1], f.ccpMore[2], f.ccpMore[3], f.ccpMore[4],
                    f.ccpMore[5], f.ccpMore[6], f.pnFbpChpFirst, f.pnChpFirst, f.cpnBteChp,
                    f.pnFbpPapFirst, f.pnPapFirst, f.cpnBtePap, f.pnFbpLvcFirst, f.pnLvcFirst,
                    f.cpnBteLvc, f.fcIslandFirst, f.fcIslandLim);
    p += Pack_write(p, "s", f.cfclcb);
    for (uint32_t i = 0; i < Word_fcLcbCount; i++)
        p += Pack_write(p, "2l", uint32_t(f.pairs[i].fc), f.pairs[i].lcb);
    Pack_write(out + 0x3FA, "ss", 2, 0xD9);
}

int WordWriter_writeFib(WordWriter *w)
{
    uint8_t *block = static_cast<uint8_t *>(Mem_malloc(WordWriter_fibBytes));
    if (!block)
        return Res_noMemory;
    WordWriter_packFib(w, block);
    // The FIB overwrites the start of the document stream with whatever w->fib holds at this
    // moment; later changes to it are not written.
    int err = Ole_streamSeek(w->docStream, 0, 0);
    if (!err)
        err = OleWriter_streamWrite(w->docStream, block, WordWriter_fibBytes);
    Mem_free(block);
    return err;
}

// ------------------------------------------------------ formatted disk pages

uint32_t WordWriter_firstFreePage(uint32_t fcMac)
{
    // Rounds fcMac up to a page boundary. With page size P, fcMac P stays P, P+1 becomes 2P, and 0
    // stays 0.
    return fcMac == 0 ? 0 : ((fcMac - 1) / WordWriter_pageBytes + 1) * WordWriter_pageBytes;
}

int WordFkp_putPage(OleStream *stream, const uint8_t *page, uint32_t position)
{
    int err = OleWriter_streamSeek(stream, position, 0);
    return err ? err : OleWriter_streamWrite(stream, page, WordWriter_pageBytes);
}

namespace {

// Places the first page of a kind: after the other kind's current page,
// else at the first free page.
void firstPage(WordWriter *w, uint32_t *pn, uint32_t otherPn, int32_t *fibFirst, uint32_t *fibCount)
{
    *pn = otherPn ? otherPn + 1 : w->firstFreePage / WordWriter_pageBytes;
    *fibFirst = int32_t(*pn);
    *fibCount = 1;
}

// Writes a full page and starts the next one past both kinds' pages.
int nextPage(WordWriter *w, uint8_t *page, uint32_t *pn, uint32_t *fibCount)
{
    // A kind's full page goes to the byte offset of its page number. The new page number lies past
    // both kinds' current pages, so CHP and PAP pages interleave without overlapping. For example,
    // with chpPn 10 and papPn 11, a full CHP page is written at 10 and the next CHP page is 12.
    int err = WordFkp_putPage(w->docStream, page, *pn * WordWriter_pageBytes);
    if (err)
        return err;
    memset(page, 0, WordWriter_pageBytes);
    *pn = (w->chpPn > w->papPn ? w->chpPn : w->papPn) + 1;
    *fibCount += 1;
    return Res_ok;
}

// How many bytes of the first cb bytes of sprms hold whole modifiers that
// end within limit: a list too long for a CHPX keeps the modifiers that fit
// and never part of one, whose operand a reader would take from the bytes
// that follow it.
uint32_t wholeSprmsWithin(const uint8_t *sprms, uint32_t cb, uint32_t limit)
{
    uint32_t at = 0;
    // Each step reads a two-byte opcode and asks Word_sprmOperandSize for the operand size and its
    // size prefix. The walk stops at an unknown size, a modifier ending past limit, or one ending
    // past cb.
    while (at + 2 <= cb) {
        uint16_t opcode = uint16_t(sprms[at] | sprms[at + 1] << 8);
        uint32_t size = 0, sizeBytes = 0;
        if (!Word_sprmOperandSize(opcode, true, sprms + at + 2, cb - at - 2, &size, &sizeBytes))
            break;
        // The sum is done in 64 bits so a large operand size cannot wrap past the limit check.
        uint64_t next = uint64_t(at) + 2 + sizeBytes + size;
        // For example, with limit 255, a modifier ending at 3 followed by one ending at 257 gives
        // 3.
        if (next > limit || next > cb)
            break;
        at = uint32_t(next);
    }
    return at;
}

// The end of the free space of a page: the lowest stored exception.
uint32_t freeEnd(const uint8_t *page, uint32_t crun, uint32_t entryBytes)
{
    // Page layout: crun+1 four-byte FCs from offset 0, then crun entries of entryBytes bytes whose
    // first byte is a word offset. Stored exceptions grow down from byte 511, which holds crun.
    uint32_t end = 511;
    const uint8_t *offsets = page + 4 * (crun + 1);
    for (uint32_t i = 0; i < crun; i++) {
        uint32_t o = offsets[i * entryBytes];
        // A zero offset means the run stores no exception and is skipped. Offsets 250 and 240 give
        // an end of 480.
        if (o && o * 2u < end)
            end = o * 2u;
    }
    return end;
}

} // namespace

int WordFkp_addChpx(WordWriter *w, uint32_t fcFirst, uint32_t fcLim, uint32_t cb,
                    const uint8_t *sprms)
{
    // A CHPX length fits in one byte, so a longer list is cut to whole modifiers within 255 bytes.
    if (cb > 255)
        cb = wholeSprmsWithin(sprms, cb, 255);
    if (!w->chpPn)
        firstPage(w, &w->chpPn, w->papPn, &w->fib.pnChpFirst, &w->fib.cpnBteChp);
    uint8_t *page = w->chpPage;
    uint32_t crun = page[511];
    uint32_t end = freeEnd(page, crun, 1);
    // The last stored CHPX is reused when the new one has the same bytes.
    uint32_t reuse = 0;
    if (cb && crun) {
        uint32_t last = 0;
        // Scans from the newest run back to the most recent one with a stored CHPX, and compares
        // its length byte and bytes.
        for (uint32_t i = crun; i-- > 0;)
            if (page[4 * (crun + 1) + i]) {
                last = page[4 * (crun + 1) + i];
                break;
            }
        if (last && page[last * 2] == cb && !memcmp(page + last * 2 + 1, sprms, cb))
            reuse = last;
    }
    // needed is the CHPX bytes (none when reused or empty) plus 6, plus one more when crun is odd.
    // used is the FCs plus one offset byte per run. For example, crun 3, cb 10 and end 400 give
    // used 19 and needed 17, which fits.
    uint32_t needed = (crun & 1) + (reuse || !cb ? 0 : cb) + 6;
    uint32_t used = 4 * (crun + 1) + crun;
    if (end <= used || needed >= end - used) {
        int err = nextPage(w, page, &w->chpPn, &w->fib.cpnBteChp);
        if (err)
            return err;
        // A fresh page is empty, and the reused CHPX stayed on the page just written, so reuse is
        // dropped.
        crun = 0;
        end = 511;
        reuse = 0;
    }
    // One more FC: the offsets move up four bytes.
    memmove(page + 4 * (crun + 2), page + 4 * (crun + 1), crun);
    // The new start overwrites the last FC, which was the previous run's limit, and the new limit
    // follows it.
    Pack_write(page + 4 * crun, "ll", fcFirst, fcLim);
    uint8_t *offsets = page + 4 * (crun + 2);
    if (!cb || reuse) {
        offsets[crun] = uint8_t(reuse);
    } else {
        // The length byte and bytes go just below end, at an even offset because only half of it
        // is stored. For example, end 480 and cb 10 give 469, rounded down to 468, stored as 234.
        uint32_t o = (end - (cb + 1)) & ~1u;
        offsets[crun] = uint8_t(o / 2);
        page[o] = uint8_t(cb);
        memcpy(page + o + 1, sprms, cb);
    }
    // Byte 511 keeps the run count that the next call reads back.
    page[511] = uint8_t(crun + 1);
    return WordBinTable_add(&w->chpBins, fcFirst, fcLim, w->chpPn);
}

int WordFkp_addPapx(WordWriter *w, uint32_t fcFirst, uint32_t fcLim, const uint8_t *phe,
                    uint32_t cb, const uint8_t *papx)
{
    uint8_t huge[8];
    // A page holds a PAPX of at most 487 bytes: after one run's FCs and BX
    // (21 bytes) an even-length PAPX needs two length bytes at an even
    // offset, so one of 488 bytes would overwrite the end of the BX.
    if (cb >= WordWriter_hugePapx) {
        // The modifiers go to "Data"; the page keeps the style index and
        // sprmPHugePapx with their offset there.
        uint32_t at = Ole_streamTell(w->dataStream);
        int err = Res_ok;
        // The Data stream is padded to an even position before the two-byte length and the bytes
        // after the style index are written.
        if (at & 1) {
            uint8_t zero = 0;
            err = OleWriter_streamWrite(w->dataStream, &zero, 1);
            at++;
        }
        uint8_t length[2];
        Pack_write(length, "s", cb - 2);
        if (!err)
            err = OleWriter_streamWrite(w->dataStream, length, 2);
        if (!err)
            err = OleWriter_streamWrite(w->dataStream, papx + 2, cb - 2);
        if (err)
            return err;
        huge[0] = papx[0];
        huge[1] = papx[1];
        // The page's PAPX becomes the two style-index bytes, the two-byte opcode and the four-byte
        // position, which is 8 bytes.
        Pack_write(huge + 2, "sl", 0x6646, at);
        papx = huge;
        cb = 8;
    }
    if (!w->papPn)
        firstPage(w, &w->papPn, w->chpPn, &w->fib.pnPapFirst, &w->fib.cpnBtePap);
    uint8_t *page = w->papPage;
    uint32_t crun = page[511];
    uint32_t end = freeEnd(page, crun, 13);
    // stored is the length in words. An odd cb is written as one length byte plus cb bytes, for
    // example 7 giving 4. An even cb is written as a zero byte, a length byte and cb bytes, for
    // example 8 giving 4 in 10 bytes.
    uint32_t stored = cb & 1 ? (cb + 1) / 2 : cb / 2;
    uint32_t reuse = 0;
    if (crun) {
        uint32_t last = 0;
        for (uint32_t i = crun; i-- > 0;)
            if (page[4 * (crun + 1) + 13 * i]) {
                last = page[4 * (crun + 1) + 13 * i];
                break;
            }
        if (last) {
            uint32_t at = last * 2;
            uint32_t length = page[at];
            const uint8_t *body = page + at + 1;
            // A zero first byte marks the even form, whose length is in the next byte.
            if (length == 0 && at + 1 < 511) {
                length = page[at + 1];
                body = page + at + 2;
            }
            // Reuse also requires the stored form to match cb's parity, so an odd and an even PAPX
            // with equal word counts are never confused.
            if (length == stored && uint32_t(body - page) + cb <= 511 && !memcmp(body, papx, cb) &&
                (cb & 1) == (page[at] != 0))
                reuse = last;
        }
    }
    // Each run adds a four-byte FC and a 13-byte BX. For example, crun 2 gives used 38, and cb 20
    // gives needed 38; with end 400 it fits.
    uint32_t needed = (crun & 1) + (reuse ? 0 : cb) + 18;
    uint32_t used = 13 * crun + 4 * crun + 4;
    if (end <= used || end - used <= needed) {
        int err = nextPage(w, page, &w->papPn, &w->fib.cpnBtePap);
        if (err)
            return err;
        crun = 0;
        end = 511;
        reuse = 0;
    }
    memmove(page + 4 * (crun + 2), page + 4 * (crun + 1), 13 * crun);
    Pack_write(page + 4 * crun, "ll", fcFirst, fcLim);
    // The BX is the offset byte followed by the 12 bytes of phe.
    uint8_t *bx = page + 4 * (crun + 2) + 13 * crun;
    memcpy(bx + 1, phe, 12);
    if (reuse) {
        bx[0] = uint8_t(reuse);
    } else {
        // Leaves one length byte for odd cb and two for even cb. For example, end 480 and cb 7
        // give 472; end 480 and cb 8 give 470.
        uint32_t o = (end - ((2 - (cb & 1)) + cb)) & ~1u;
        bx[0] = uint8_t(o / 2);
        if (cb & 1) {
            page[o] = uint8_t(stored);
            memcpy(page + o + 1, papx, cb);
        } else {
            page[o] = 0;
            page[o + 1] = uint8_t(stored);
            memcpy(page + o + 2, papx, cb);
        }
    }
    page[511] = uint8_t(crun + 1);
    return WordBinTable_add(&w->papBins, fcFirst, fcLim, w->papPn);
}

int WordFkp_flushChpx(WordWriter *w)
{
    // Writes the current partial page if a CHP page was started, and does nothing otherwise. The
    // page buffer is kept, so later adds continue on it.
    return w->chpPn ? WordFkp_putPage(w->docStream, w->chpPage, w->chpPn * WordWriter_pageBytes)
                    : Res_ok;
}

int WordFkp_flushPapx(WordWriter *w)
{
    // Same as the CHP flush, for the current PAP page.
    return w->papPn ? WordFkp_putPage(w->docStream, w->papPage, w->papPn * WordWriter_pageBytes)
                    : Res_ok;
}
