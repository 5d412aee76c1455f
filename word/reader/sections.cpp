// The Word section table (PlcfSed with each section's SEPX from the
// document stream) and the header/footer story table (PlcfHdd), with the
// lookups the section builder needs.
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "office/ole2/ole.h"
#include "word/reader/word.h"

namespace {

int oneSection(WordReader *r)
{
    r->sections = static_cast<WordSection *>(Mem_calloc(1, sizeof(WordSection)));
    if (!r->sections)
        return Res_noMemory;
    r->sections[0] = WordSection{0, r->fib.ccpText, nullptr};
    r->sectionCount = 1;
    return Word_indexSections(r);
}

// Reads the SEPXs the n SEDs name (a u16 size, then that many bytes, at
// each one's fcSepx in the document stream) into the reader's store and
// points each section at its own. SEPXs that overlap in the file, or are
// one, are read once as one block of the store: a table of many entries
// naming places inside one large SEPX would otherwise make a copy of up
// to 64 KiB for each 16 bytes of the table. A read error (a SEPX past the
// end of the stream among them) ends it with that error.
int readSepxStore(WordReader *r, const uint8_t *sed, uint32_t n)
{
    struct SepxAt {
        uint32_t fc;
        uint32_t section;
        uint64_t end; // the end of its bytes in the stream
        uint64_t at;  // where they start in the store
    };
    SepxAt *order = static_cast<SepxAt *>(Mem_malloc(size_t(n) * sizeof(SepxAt)));
    if (!order)
        return Res_noMemory;
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t fc = Bytes_peekU32Le(sed + 12 * size_t(i) + 2);
        if (fc != 0xFFFFFFFF)
            order[m++] = SepxAt{fc, i, 0, 0};
    }
    std::sort(order, order + m, [](const SepxAt &a, const SepxAt &b) {
        return a.fc != b.fc ? a.fc < b.fc : a.section < b.section;
    });
    // Each SEPX's extent, and its place in the block of those overlapping
    // it: the blocks follow each other in the store in the stream's order.
    const uint64_t size = Ole_streamSize(r->docStream);
    uint64_t blockAt = 0, blockStart = 0, blockEnd = 0;
    int err = Res_ok;
    for (uint32_t k = 0; k < m && err == Res_ok; k++) {
        SepxAt &e = order[k];
        if (k && e.fc == order[k - 1].fc) {
            e.end = order[k - 1].end;
            e.at = order[k - 1].at;
            continue;
        }
        uint8_t head[2];
        size_t got = 0;
        if (uint64_t(e.fc) + 2 > size) {
            err = Res_oleStreamEnd;
            break;
        }
        err = Ole_streamReadAt(r->docStream, e.fc, 2, &got, head);
        if (err == Res_ok && got != 2)
            err = Res_oleStreamEnd;
        if (err != Res_ok)
            break;
        e.end = uint64_t(e.fc) + 2 + Bytes_peekU16Le(head);
        if (e.end > size) {
            err = Res_oleStreamEnd;
            break;
        }
        if (k == 0 || e.fc >= blockEnd) {
            blockAt += blockEnd - blockStart;
            blockStart = e.fc;
            blockEnd = e.end;
        } else if (e.end > blockEnd) {
            blockEnd = e.end;
        }
        e.at = blockAt + (e.fc - blockStart);
    }
    const uint64_t total = blockAt + (blockEnd - blockStart);
    if (err == Res_ok && m) {
        r->sepxStore = static_cast<uint8_t *>(Mem_malloc(size_t(total)));
        if (!r->sepxStore)
            err = Res_noMemory;
    }
    // The bytes of each SEPX not read with one before it.
    uint64_t readEnd = 0;
    for (uint32_t k = 0; k < m && err == Res_ok; k++) {
        const SepxAt &e = order[k];
        const uint64_t from = e.fc > readEnd ? uint64_t(e.fc) : readEnd;
        if (e.end > from) {
            size_t got = 0;
            err = Ole_streamReadAt(r->docStream, from, size_t(e.end - from), &got,
                                   r->sepxStore + e.at + (from - e.fc));
            if (err == Res_ok && got != e.end - from)
                err = Res_oleStreamEnd;
            readEnd = e.end;
        }
        r->sections[e.section].sepx = r->sepxStore + e.at;
        r->sections[e.section].sepxShared = 1;
    }
    Mem_free(order);
    return err;
}

uint32_t bitsSet(uint32_t v)
{
    uint32_t n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

// The section index, when it was made for the table the reader has now.
const WordSectionIndex *indexOf(const WordReader *r)
{
    const WordSectionIndex *x = r->sectionIndex;
    return x && x->of == r->sections && x->count == r->sectionCount && x->textEnd == r->fib.ccpText
               ? x
               : nullptr;
}

// A section's end clipped to the main text.
uint32_t clippedEnd(const WordSection &s, uint32_t textEnd)
{
    return s.end < textEnd ? s.end : textEnd;
}

// The spans of positions each held first by one section: the bounds swept
// in order with the sections open at each held in a heap, least index on
// top (closed ones leave it when they reach the top).
int indexSpans(WordSectionIndex *x, const WordSection *sections, uint32_t n)
{
    struct Bound {
        uint32_t at;
        uint32_t section;
        uint32_t opens;
    };
    Bound *bounds = static_cast<Bound *>(Mem_malloc(2 * size_t(n) * sizeof(Bound)));
    uint32_t *open = static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof(uint32_t)));
    uint8_t *closed = static_cast<uint8_t *>(Mem_calloc(n, 1));
    x->spans = static_cast<WordSectionSpan *>(Mem_malloc(2 * size_t(n) * sizeof(WordSectionSpan)));
    int err = bounds && open && closed && x->spans ? int(Res_ok) : int(Res_noMemory);
    size_t boundCount = 0;
    for (uint32_t i = 0; i < n && !err; i++)
        if (sections[i].start < sections[i].end) {
            bounds[boundCount++] = Bound{sections[i].start, i, 1};
            bounds[boundCount++] = Bound{sections[i].end, i, 0};
        }
    if (!err)
        std::sort(bounds, bounds + boundCount,
                  [](const Bound &a, const Bound &b) { return a.at < b.at; });
    uint32_t openCount = 0;
    for (size_t k = 0; k < boundCount && !err;) {
        uint32_t at = bounds[k].at;
        for (; k < boundCount && bounds[k].at == at; k++) {
            if (!bounds[k].opens) {
                closed[bounds[k].section] = 1;
                continue;
            }
            open[openCount++] = bounds[k].section;
            std::push_heap(open, open + openCount, std::greater<uint32_t>());
        }
        while (openCount && closed[open[0]])
            std::pop_heap(open, open + openCount--, std::greater<uint32_t>());
        // An open section closes at a later bound, so k is in range.
        if (!openCount)
            continue;
        WordSectionSpan *last = x->spanCount ? &x->spans[x->spanCount - 1] : nullptr;
        if (last && last->end == at && last->section == open[0])
            last->end = bounds[k].at;
        else
            x->spans[x->spanCount++] = WordSectionSpan{at, bounds[k].at, open[0]};
    }
    Mem_free(bounds);
    Mem_free(open);
    Mem_free(closed);
    return err;
}

} // namespace

int Word_indexSections(WordReader *r)
{
    Word_sectionIndexFree(r);
    uint32_t n = r->sectionCount;
    if (!n || !r->sections)
        return Res_ok;
    WordSectionIndex *x = static_cast<WordSectionIndex *>(Mem_calloc(1, sizeof(WordSectionIndex)));
    if (!x)
        return Res_noMemory;
    r->sectionIndex = x;
    const WordSection *sections = r->sections;
    uint32_t textEnd = r->fib.ccpText;
    x->leaves = 1;
    while (x->leaves < n)
        x->leaves *= 2;
    x->starts = static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof(uint32_t)));
    x->nextText = static_cast<uint32_t *>(Mem_malloc((size_t(n) + 1) * sizeof(uint32_t)));
    x->lateEnds = static_cast<uint32_t *>(Mem_calloc(2 * size_t(x->leaves), sizeof(uint32_t)));
    int err = x->starts && x->nextText && x->lateEnds ? int(Res_ok) : int(Res_noMemory);
    if (!err)
        err = indexSpans(x, sections, n);
    if (err) {
        Word_sectionIndexFree(r);
        return err;
    }
    for (uint32_t i = 0; i < n; i++)
        x->starts[i] = sections[i].start;
    std::sort(x->starts, x->starts + n);
    x->nextText[n] = n;
    for (uint32_t i = n; i-- > 0;) {
        uint32_t last = clippedEnd(sections[i], textEnd);
        x->nextText[i] = sections[i].start < last ? i : x->nextText[i + 1];
        x->lateEnds[x->leaves + i] = sections[i].start > last ? last : 0;
    }
    for (uint32_t k = x->leaves; k-- > 1;)
        x->lateEnds[k] = std::max(x->lateEnds[2 * k], x->lateEnds[2 * k + 1]);
    x->of = sections;
    x->count = n;
    x->textEnd = textEnd;
    return Res_ok;
}

void Word_sectionIndexFree(WordReader *r)
{
    // The SEPXs remembered belong to the tables the index was made over.
    Mem_free(r->sepxMemo);
    r->sepxMemo = nullptr;
    r->sepxMemoCount = 0;
    r->sepxMemoSlots = 0;
    WordSectionIndex *x = r->sectionIndex;
    if (!x)
        return;
    Mem_free(x->spans);
    Mem_free(x->starts);
    Mem_free(x->nextText);
    Mem_free(x->lateEnds);
    Mem_free(x);
    r->sectionIndex = nullptr;
}

uint32_t Word_sectionHolding(uint32_t cp, WordReader *r)
{
    const WordSectionIndex *x = indexOf(r);
    if (!x) {
        for (uint32_t i = 0; i < r->sectionCount; i++) {
            r->sectionSteps++;
            if (r->sections[i].start <= cp && cp < r->sections[i].end)
                return i;
        }
        return r->sectionCount;
    }
    // The last span starting at or before cp.
    uint32_t lo = 0, hi = x->spanCount;
    while (lo < hi) {
        r->sectionSteps++;
        uint32_t mid = lo + (hi - lo) / 2;
        if (x->spans[mid].start <= cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0 || cp >= x->spans[lo - 1].end)
        return r->sectionCount;
    return x->spans[lo - 1].section;
}

uint32_t Word_nextTextSection(uint32_t section, uint32_t *start, WordReader *r)
{
    uint32_t n = r->sectionCount;
    *start = 0;
    if (section >= n)
        return n;
    uint32_t end = r->sections[section].end;
    uint32_t textEnd = r->fib.ccpText;
    const WordSectionIndex *x = indexOf(r);
    if (!x) {
        for (uint32_t i = section + 1; i < n; i++) {
            r->sectionSteps++;
            uint32_t from = r->sections[i].start, last = clippedEnd(r->sections[i], textEnd);
            if (from > last)
                from = end;
            if (from < last) {
                *start = from;
                return i;
            }
        }
        return n;
    }
    // A section with text by its own bounds, or the first of those starting
    // past their clipped end whose clipped end lies past end (the tree's
    // leaf for section + 1, then to the right, climbing until a subtree's
    // largest does).
    uint32_t own = x->nextText[section + 1];
    uint32_t late = n;
    uint32_t k = x->leaves + section + 1;
    bool found = section + 1 < x->leaves;
    while (found && x->lateEnds[k] <= end) {
        r->sectionSteps++;
        while (k & 1)
            k >>= 1;
        if (k == 0)
            found = false;
        else
            k++;
    }
    if (found) {
        while (k < x->leaves) {
            r->sectionSteps++;
            k = x->lateEnds[2 * k] > end ? 2 * k : 2 * k + 1;
        }
        late = k - x->leaves;
    }
    if (own < late) {
        *start = r->sections[own].start;
        return own;
    }
    if (late < n)
        *start = end;
    return late;
}

int Word_readSections(WordReader *r)
{
    const WordFcLcb &pair = r->fib.pairs[WordPair_plcfsed];
    if (pair.lcb == 0)
        return oneSection(r);
    if (pair.lcb < 4 || (pair.lcb - 4) % 16)
        return Res_wordBadSections;
    uint32_t n = (pair.lcb - 4) / 16;
    if (n == 0)
        return oneSection(r);
    uint8_t *plc = nullptr;
    int err = Word_readBlock(r->tableStream, pair.fc, pair.lcb, &plc);
    if (err != Res_ok)
        return err;
    r->sections = static_cast<WordSection *>(Mem_calloc(n, sizeof(WordSection)));
    if (!r->sections) {
        Mem_free(plc);
        return Res_noMemory;
    }
    r->sectionCount = n;
    for (uint32_t i = 0; i < n; i++) {
        r->sections[i].start = Bytes_peekU32Le(plc + 4 * i);
        r->sections[i].end = Bytes_peekU32Le(plc + 4 * (i + 1));
    }
    err = readSepxStore(r, plc + 4 * (size_t(n) + 1), n);
    Mem_free(plc);
    return err != Res_ok ? err : Word_indexSections(r);
}

int Word_readHeaderTable(WordReader *r)
{
    const WordFcLcb &pair = r->fib.pairs[WordPair_plcfhdd];
    if (pair.lcb == 0)
        return Res_ok;
    // A table outside its stream is taken as absent: the document then has
    // no headers or footers.
    int err = Word_readBlock(r->tableStream, pair.fc, pair.lcb, &r->plcfHdd);
    if (err == Res_noMemory)
        return err;
    if (err != Res_ok)
        return Res_ok;
    r->hddLength = pair.lcb;
    // The story starts follow one another through the header text. An
    // entry that goes back (only in a damaged table) is taken as starting
    // where the one before it did: the stories of many sections could
    // otherwise each name the same text again and have it built once for
    // every one of them.
    uint32_t highest = 0;
    for (uint32_t i = 0; i < pair.lcb / 4; i++) {
        uint8_t *at = r->plcfHdd + 4 * size_t(i);
        uint32_t cp = Bytes_peekU32Le(at);
        if (cp < highest)
            Bytes_putU32Le(at, highest);
        else
            highest = cp;
    }
    return Res_ok;
}

int Word_sectionAtCp(uint32_t cp, uint32_t *start, uint32_t *end, WordReader *r)
{
    uint32_t i = Word_sectionHolding(cp, r);
    if (i >= r->sectionCount)
        return Res_wordNotFound;
    *start = r->sections[i].start;
    *end = r->sections[i].end;
    return Res_ok;
}

namespace {

uint32_t sepxSlot(const uint8_t *sepx, uint32_t slots)
{
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(sepx)) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 32) & (slots - 1);
}

// Keeps what sepx gave; a memo that cannot grow only keeps nothing more.
void rememberSepx(WordReader *r, const uint8_t *sepx, int err, const WordSep &sep)
{
    if (uint64_t(r->sepxMemoCount + 1) * 2 > r->sepxMemoSlots) {
        uint32_t slots = r->sepxMemoSlots ? r->sepxMemoSlots * 2 : 16;
        if (slots < r->sepxMemoSlots)
            return;
        WordSepxMemo *grown = static_cast<WordSepxMemo *>(Mem_calloc(slots, sizeof(WordSepxMemo)));
        if (!grown)
            return;
        for (uint32_t i = 0; i < r->sepxMemoSlots; i++) {
            const WordSepxMemo &e = r->sepxMemo[i];
            if (!e.sepx)
                continue;
            uint32_t k = sepxSlot(e.sepx, slots);
            while (grown[k].sepx)
                k = (k + 1) & (slots - 1);
            grown[k] = e;
        }
        Mem_free(r->sepxMemo);
        r->sepxMemo = grown;
        r->sepxMemoSlots = slots;
    }
    uint32_t k = sepxSlot(sepx, r->sepxMemoSlots);
    while (r->sepxMemo[k].sepx)
        k = (k + 1) & (r->sepxMemoSlots - 1);
    r->sepxMemo[k].sepx = sepx;
    r->sepxMemo[k].err = err;
    r->sepxMemo[k].sep = sep;
    r->sepxMemoCount++;
}

} // namespace

int Word_sepxProps(const uint8_t *sepx, WordSep *sep, WordReader *r)
{
    Word_defaultSep(sep);
    if (!sepx)
        return Res_ok;
    for (uint32_t k = r->sepxMemoSlots ? sepxSlot(sepx, r->sepxMemoSlots) : 0;
         r->sepxMemoSlots && r->sepxMemo[k].sepx; k = (k + 1) & (r->sepxMemoSlots - 1))
        if (r->sepxMemo[k].sepx == sepx) {
            *sep = r->sepxMemo[k].sep;
            return r->sepxMemo[k].err;
        }
    r->sepxApplied++;
    int err = Word_applyGrpprl(sep, nullptr, nullptr, nullptr, nullptr, WordGrpprl_sepx, sepx, r);
    rememberSepx(r, sepx, err, *sep);
    return err;
}

int Word_readSectionProps(uint32_t cp, WordSep *sep, WordReader *r)
{
    // The first section holding cp, as for its headers and footers.
    uint32_t index = Word_sectionHolding(cp, r);
    if (index >= r->sectionCount)
        return Res_wordNotFound;
    const WordSection *s = &r->sections[index];
    // Properties read from the defaults (as the section builder reads
    // them) take the SEPX's once; others have it applied over them.
    WordSep defaults;
    Word_defaultSep(&defaults);
    int err = Res_ok;
    if (memcmp(sep, &defaults, sizeof defaults) == 0) {
        err = Word_sepxProps(s->sepx, sep, r);
    } else {
        r->sepxApplied += s->sepx ? 1 : 0;
        err =
            Word_applyGrpprl(sep, nullptr, nullptr, nullptr, nullptr, WordGrpprl_sepx, s->sepx, r);
    }
    if (err != Res_ok || !(r->fib.flags & 4) || !r->hasClx)
        return err;
    // The piece holding the section's last CP, found by its index (an
    // empty piece before it starts at the same CP but holds nothing), so
    // that a document of many sections and many pieces takes no scan of
    // the piece table per section.
    uint32_t i = 0;
    if (Word_pieceIndexAtCp(s->end - 1, &i, r) != Res_ok)
        return Res_wordNotFound;
    return Word_applyPrm(r->pieces[i].prm, WordGrpprl_sepList, sep, nullptr, nullptr, nullptr, r);
}

void Word_isSectionMark(uint32_t cp, uint32_t *flag, WordReader *r)
{
    *flag = 0;
    uint32_t next = cp + 1; // as the table's 32-bit CPs wrap
    const WordSectionIndex *x = indexOf(r);
    if (!x) {
        for (uint32_t i = 0; i < r->sectionCount && !*flag; i++) {
            r->sectionSteps++;
            *flag = r->sections[i].start == next;
        }
        return;
    }
    uint32_t lo = 0, hi = x->count;
    while (lo < hi) {
        r->sectionSteps++;
        uint32_t mid = lo + (hi - lo) / 2;
        if (x->starts[mid] < next)
            lo = mid + 1;
        else
            hi = mid;
    }
    *flag = lo < x->count && x->starts[lo] == next;
}

int Word_headerRange(uint32_t section, uint32_t kind, uint32_t *start, uint32_t *end, WordReader *r)
{
    *start = 0;
    *end = 0;
    uint32_t entries = r->hddLength / 4;
    uint32_t base = r->subdocStart[2]; // the header stories follow the footnotes
    const uint8_t *cp = r->plcfHdd;
    if (r->fib.wIdent == Word_identWord97) {
        uint64_t index = 6 + 6 * uint64_t(section) + kind;
        if (kind < 6 && index + 1 < entries) {
            *start = Bytes_peekU32Le(cp + 4 * index) + base;
            *end = Bytes_peekU32Le(cp + 4 * (index + 1)) + base;
        }
        return Res_ok;
    }
    if (r->fib.wIdent != Word_identWord6)
        return Res_wordNotWord;
    if (kind >= 6 || !(r->sectGrpfIhdt & (1u << kind)))
        return Res_ok;
    uint32_t index = r->hddStoryCounter + bitsSet(r->sectGrpfIhdt & ((1u << kind) - 1));
    if (index >= entries)
        return Res_ok;
    if (index + 1 >= entries) {
        *start = *end = Bytes_peekU32Le(cp + 4 * index);
        return Res_ok;
    }
    *start = Bytes_peekU32Le(cp + 4 * index) + base;
    *end = Bytes_peekU32Le(cp + 4 * (index + 1)) + base;
    return Res_ok;
}

uint32_t Word_subdocStart(const WordFib *fib, uint32_t subdoc)
{
    uint64_t start = 0;
    for (uint32_t k = 0; k < subdoc && k < 8; k++) {
        const int64_t count = k == 0 ? int64_t(fib->ccpText) : int64_t(fib->ccpMore[k - 1]);
        start += uint64_t(count < 0 ? 0 : count);
    }
    return start > UINT32_MAX ? UINT32_MAX : uint32_t(start);
}

int Word_cpInSubdoc(uint32_t subdoc, uint32_t cp, uint32_t *relative, const WordFib *fib)
{
    *relative = 0;
    if (subdoc > 7)
        return Res_wordBadSubdoc;
    *relative = cp - Word_subdocStart(fib, subdoc);
    return Res_ok;
}
