// Character-set detection: the nine probes, the probe set over them, and
// the guess that picks a charset code among the candidates they leave.
//
// Each probe is a small state machine fed buffer by buffer; its state stays
// in the probe between calls, so a character cut by the end of one buffer
// continues in the next. A probe stops examining as soon as all of its
// candidates are ruled out. An unfinished character at the end of the bytes
// fed rules nothing out.
#include "core/text/charset_detect.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/charset.h"

namespace {

// Bytes every probe but UTF-16 accepts between characters.
bool isPlain(uint32_t b)
{
    // Printable ASCII from space to tilde, tab, CR, LF and 0xA0; a byte outside this set rules a
    // candidate out unless the probe's own machine expects it at that point.
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n' || b == 0xA0;
}

bool inRange(uint32_t b, uint32_t lo, uint32_t hi)
{
    return b >= lo && b <= hi;
}

// True when each of the n flags is 0. Feed loops test it so that they stop reading bytes once
// every candidate of the probe is ruled out.
bool allOut(const int32_t *flags, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        if (flags[i] != 0)
            return false;
    }
    return true;
}

// The count operation of the probes that list a single candidate; the probe set uses these counts
// to find each member's slice of the ids and flags arrays.
uint32_t countOne(const CharsetProbe *)
{
    return 1;
}

void destroyProbe(CharsetProbe *probe)
{
    Mem_free(probe);
}

// ------------------------------------------------------- plain text

void listPlain(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_plain;
}

void feedPlain(CharsetProbe *, const uint8_t *bytes, size_t length, int32_t *flags)
{
    // No state is kept between calls: each byte is judged alone. Besides isPlain's set, five high
    // bytes keep the plain candidate, and any other byte clears it for good.
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        if (!isPlain(b) && b != 0xA3 && b != 0xA9 && b != 0xAE && b != 0x91 && b != 0x92)
            flags[0] = 0;
    }
}

// ------------------------------------------------------------ UTF-8

void listUtf8(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_utf8;
}

void feedUtf8(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        // need carries over from one buffer to the next, so a lead byte at the end of one call is
        // matched by its trail bytes in the next. For example, E4 B8 AD sets need to 2, then 1,
        // then 0.
        if (p->need > 0) {
            if (inRange(b, 0x80, 0xBF))
                p->need--;
            else
                flags[0] = 0;
        } else if (inRange(b, 0xC2, 0xDF)) {
            p->need = 1;
        } else if (inRange(b, 0xE0, 0xEF)) {
            p->need = 2;
        } else if (inRange(b, 0xF0, 0xF4)) {
            // Characters beyond the 16-bit plane (emoji and the like).
            p->need = 3;
        } else if (!isPlain(b)) {
            flags[0] = 0;
        }
    }
}

// ------------------------------------------------------- EUC family
// Slots: 0 EUC-JP, 1 common EUC, 2 EUC-TW, 3 common EUC. The EUC-JP machine
// uses state/need/lead, the other one commonState/commonNeed/commonLead.

void listEuc(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_eucJp;
    ids[1] = CharsetCand_eucCommon;
    ids[2] = CharsetCand_eucTw;
    ids[3] = CharsetCand_eucCommonTwin;
}

uint32_t countEuc(const CharsetProbe *)
{
    return 4;
}

// EUC-JP: need counts trail bytes still due; state 1 means they are the
// one byte after 0x8E (0xA1-0xDF), 2 the bytes of a two-byte character.
void eucJpByte(CharsetProbe *p, uint32_t b, int32_t *flag)
{
    // The bytes due must all fit the class set by the lead byte: after 0x8E one byte 0xA1-0xDF;
    // otherwise 0xA1-0xFE.
    if (p->need > 0) {
        bool ok = p->state == 1 ? inRange(b, 0xA1, 0xDF) : inRange(b, 0xA1, 0xFE);
        if (!ok) {
            *flag = 0;
            return;
        }
        // Only a two-byte character has a nonzero lead, because 0x8F stores 0 there. Of those, the
        // pairs ABB0 and ACB0 rule EUC-JP out; for example, AB B0 clears the flag even though both
        // bytes are in range.
        if (p->state == 2 && p->lead != 0) {
            uint32_t pair = p->lead << 8 | b;
            if (pair == 0xABB0 || pair == 0xACB0)
                *flag = 0;
        }
        p->need--;
        return;
    }
    if (inRange(b, 0xA1, 0xFE)) {
        p->state = 2, p->need = 1, p->lead = b;
    } else if (b == 0x8E) {
        p->state = 1, p->need = 1;
    } else if (b == 0x8F) {
        // A three-byte character: two trail bytes in 0xA1-0xFE follow, with no pair check.
        p->state = 2, p->need = 2, p->lead = 0;
    } else if (!isPlain(b)) {
        *flag = 0;
    }
}

// Common EUC and EUC-TW: commonNeed counts bytes due; commonState 1 is the byte
// after 0x8E (0xA1-0xB0, EUC-TW only), 2 the bytes after it or a trail.
void eucOtherByte(CharsetProbe *p, uint32_t b, int32_t *flags)
{
    // flags here is the slice for slots 1-3 (common EUC, EUC-TW, the second common EUC). A bad
    // byte inside a character clears all three.
    if (p->commonNeed > 0) {
        bool ok = p->commonState == 1 ? inRange(b, 0xA1, 0xB0) : inRange(b, 0xA1, 0xFE);
        if (!ok) {
            flags[0] = flags[1] = flags[2] = 0;
            return;
        }
        p->commonNeed--;
        if (p->commonState == 1)
            p->commonState = 2;
        return;
    }
    if (inRange(b, 0xA1, 0xFE)) {
        p->commonState = 2, p->commonNeed = 1;
    } else if (b == 0x8E) {
        // 0x8E starts a four-byte EUC-TW character, so both common EUC slots drop at once. What
        // follows is one byte in 0xA1-0xB0 (commonState 1), then two bytes in 0xA1-0xFE
        // (commonState 2).
        flags[0] = flags[2] = 0;
        p->commonState = 1, p->commonNeed = 3;
    } else if (!isPlain(b)) {
        flags[0] = flags[1] = flags[2] = 0;
    }
}

void feedEuc(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    // Both machines see every byte, each with its own state words. The EUC-JP machine runs only
    // while slot 0 is plausible, and the other machine while any of slots 1-3 is.
    for (size_t i = 0; i < length && !allOut(flags, 4); i++) {
        if (flags[0] != 0)
            eucJpByte(p, bytes[i], &flags[0]);
        if (!allOut(flags + 1, 3))
            eucOtherByte(p, bytes[i], flags + 1);
    }
}

// -------------------------------------------------------------- Big5

void listBig5(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_big5;
}

void feedBig5(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        // need is reset before the trail byte is judged. A rejected trail ends the loop anyway,
        // because the flag is then 0.
        if (p->need > 0) {
            uint32_t pair = p->lead << 8 | b;
            p->need = 0;
            // The trail byte must be 0x40-0x7E or 0xA1-0xFE, and the pair must lie outside two
            // ranges. For example, A4 40 passes, but C7 A1 gives pair C7A1, which is inside
            // C6A1-C8FE, so Big5 is ruled out.
            if (!(inRange(b, 0x40, 0x7E) || inRange(b, 0xA1, 0xFE)) ||
                inRange(pair, 0xC6A1, 0xC8FE) || inRange(pair, 0xF9D6, 0xFEFE))
                flags[0] = 0;
        } else if (inRange(b, 0xA1, 0xFE)) {
            p->need = 1, p->lead = b;
        } else if (!isPlain(b)) {
            flags[0] = 0;
        }
    }
}

// --------------------------------------------------------- GBK/GB18030
// need: 1 after a lead (second byte due), 2 after a four-byte form's digit
// (a byte 0x81-0xFE due), 3 after that (a digit due).

void listGbk(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_gbk;
}

void feedGbk(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        // A four-byte form is lead, digit, 0x81-0xFE, digit. For example, 81 30 81 30 moves need 0
        // -> 1 -> 2 -> 3 -> 0. A second byte in 0x30-0x39 is what turns a two-byte character into
        // a four-byte one.
        switch (p->need) {
        case 1:
            if (inRange(b, 0x40, 0x7E) || inRange(b, 0x80, 0xFE))
                p->need = 0;
            else if (inRange(b, 0x30, 0x39))
                p->need = 2;
            else
                flags[0] = 0;
            break;
        case 2:
            if (inRange(b, 0x81, 0xFE))
                p->need = 3;
            else
                flags[0] = 0;
            break;
        case 3:
            if (inRange(b, 0x30, 0x39))
                p->need = 0;
            else
                flags[0] = 0;
            break;
        default:
            if (inRange(b, 0x81, 0xFE))
                p->need = 1;
            else if (!isPlain(b))
                flags[0] = 0;
            break;
        }
    }
}

// --------------------------------------------------------- Shift_JIS

void listSjis(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_shiftJis;
}

void feedSjis(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        // Lead bytes 0x81-0x9F and 0xE0-0xEF take one trail byte, 0x40-0x7E or 0x80-0xFC. Single
        // bytes 0xA1-0xDF are accepted on their own.
        if (p->need > 0) {
            p->need = 0;
            if (!(inRange(b, 0x40, 0x7E) || inRange(b, 0x80, 0xFC)))
                flags[0] = 0;
        } else if (inRange(b, 0x81, 0x9F) || inRange(b, 0xE0, 0xEF)) {
            p->need = 1;
        } else if (!inRange(b, 0xA1, 0xDF) && !isPlain(b)) {
            flags[0] = 0;
        }
    }
}

// ---------------------------------------------------- ISO-2022 family
// Slots: 0 CN, 1 JP, 2 KR, sharing one state machine.

enum IsoState : uint32_t {
    Iso_ascii,
    Iso_escape,       // after ESC
    Iso_twoByteDesig, // after ESC $
    Iso_oneByteDesig, // after ESC (
    Iso_g2,           // after ESC .
    Iso_expectC,      // after ESC $ (
    Iso_expectParen,  // after ESC $ )
    Iso_expectH,      // after ESC $ *
    Iso_expectIM,     // after ESC $ +
    Iso_jis,          // JIS two-byte text: pairs of 0x21-0x7E
    Iso_pairs,        // pairs of any bytes
    Iso_free,         // every byte
};

void listIso(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_iso2022cn;
    ids[1] = CharsetCand_iso2022jp;
    ids[2] = CharsetCand_iso2022kr;
}

uint32_t countIso(const CharsetProbe *)
{
    return 3;
}

// Keeps only the candidate in slot keep.
void isoOnly(int32_t *flags, int keep)
{
    // An escape sequence that only one ISO-2022 variant uses clears the other two slots. Later
    // rejections still clear all three.
    for (int i = 0; i < 3; i++) {
        if (i != keep)
            flags[i] = 0;
    }
}

void isoByte(CharsetProbe *p, uint32_t b, int32_t *flags)
{
    bool ok = true;
    // The state starts at Iso_ascii (0) in a new probe. Text without ESC keeps all three
    // candidates only while every byte is plain.
    switch (p->state) {
    case Iso_ascii:
        if (b == 0x1B)
            p->state = Iso_escape;
        else
            ok = isPlain(b);
        break;
    case Iso_escape:
        if (b == '$')
            p->state = Iso_twoByteDesig;
        else if (b == '(')
            p->state = Iso_oneByteDesig;
        else if (b == '.')
            p->state = Iso_g2;
        else
            ok = false;
        break;
    case Iso_oneByteDesig:
        // Whatever the final byte of ESC ( is, the machine returns to single-byte text. 'B' keeps
        // every variant, 'I' or 'J' keeps only JP, and any other byte rules all three out.
        p->state = Iso_ascii;
        if (b == 'I' || b == 'J')
            isoOnly(flags, 1);
        else
            ok = b == 'B';
        break;
    case Iso_twoByteDesig:
        // need is reset so that the pair count starts fresh after each designation.
        if (b == '@' || b == 'B') {
            p->state = Iso_jis, p->need = 0;
            isoOnly(flags, 1);
        } else if (b == 'A') {
            p->state = Iso_pairs, p->need = 0;
            isoOnly(flags, 1);
        } else if (b == '(') {
            p->state = Iso_expectC;
        } else if (b == ')') {
            p->state = Iso_expectParen;
        } else if (b == '*') {
            p->state = Iso_expectH;
        } else if (b == '+') {
            p->state = Iso_expectIM;
        } else {
            ok = false;
        }
        break;
    case Iso_expectC:
        ok = b == 'C';
        p->state = Iso_pairs, p->need = 0;
        isoOnly(flags, 1);
        break;
    // The final byte picks the variant: A, E or G keeps CN, and C keeps KR. Any other byte clears
    // all three slots, but the machine still moves on to Iso_pairs.
    case Iso_expectParen:
        p->state = Iso_pairs, p->need = 0;
        if (b == 'A' || b == 'E' || b == 'G')
            isoOnly(flags, 0);
        else if (b == 'C')
            isoOnly(flags, 2);
        else
            ok = false;
        break;
    case Iso_expectH:
        ok = b == 'H';
        p->state = Iso_pairs, p->need = 0;
        isoOnly(flags, 0);
        break;
    case Iso_expectIM:
        ok = inRange(b, 'I', 'M');
        p->state = Iso_pairs, p->need = 0;
        isoOnly(flags, 0);
        break;
    // After ESC . and A or F, every byte is accepted until the next ESC.
    case Iso_g2:
        ok = b == 'A' || b == 'F';
        p->state = Iso_free;
        isoOnly(flags, 1);
        break;
    case Iso_jis:
    case Iso_pairs:
        // need flips 0/1 with each byte, so it is 0 exactly between pairs. For example, in Iso_jis
        // the bytes 30 21 1B pass the range check twice and then treat ESC as a new escape. In
        // Iso_jis an ESC at need 1 fails the 0x21-0x7E test; in Iso_pairs it fails the explicit
        // test.
        if (p->need == 0 && b == 0x1B) {
            p->state = Iso_escape;
        } else {
            // ESC may only stand between pairs: one inside a pair ends it.
            if (p->state == Iso_jis)
                ok = inRange(b, 0x21, 0x7E);
            else
                ok = b != 0x1B;
            p->need ^= 1;
        }
        break;
    default: // Iso_free
        if (b == 0x1B)
            p->state = Iso_escape;
        break;
    }
    // Any rejection clears all three slots, whatever isoOnly kept before.
    if (!ok)
        flags[0] = flags[1] = flags[2] = 0;
}

void feedIso(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    // One machine serves all three slots, so a byte is fed once, not once per candidate.
    for (size_t i = 0; i < length && !allOut(flags, 3); i++)
        isoByte(p, bytes[i], flags);
}

// -------------------------------------------------------- KS X 1001

void listKs(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_ksx1001;
}

void feedKs(CharsetProbe *p, const uint8_t *bytes, size_t length, int32_t *flags)
{
    // Lead bytes are 0xA1-0xFD except 0xC9; trail bytes are 0xA1-0xFE.
    for (size_t i = 0; i < length && flags[0] != 0; i++) {
        uint32_t b = bytes[i];
        if (p->need > 0) {
            p->need = 0;
            if (!inRange(b, 0xA1, 0xFE))
                flags[0] = 0;
        } else if (inRange(b, 0xA1, 0xFD) && b != 0xC9) {
            p->need = 1;
        } else if (!isPlain(b)) {
            flags[0] = 0;
        }
    }
}

// ----------------------------------------------------------- UTF-16
// Slots: 0 LE, 1 BE. Judged on each buffer.

void listUtf16(const CharsetProbe *, uint32_t *ids)
{
    ids[0] = CharsetCand_utf16le;
    ids[1] = CharsetCand_utf16be;
}

uint32_t countTwo(const CharsetProbe *)
{
    return 2;
}

bool isBlankByte(uint32_t b)
{
    return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == 0xA0;
}

// Does text (ASCII, compared case-insensitively) start at p in this order?
bool startsWith(const uint8_t *p, size_t avail, const char *text, bool le)
{
    // The text must be lowercase, because only the read units are folded.
    size_t n = 0;
    while (text[n])
        n++;
    // The buffer must hold at least one byte past the text. For example, "<html" (n 5) needs avail
    // of 11 or more.
    if (avail <= 2 * n)
        return false;
    for (size_t i = 0; i < n; i++) {
        uint32_t u = Bytes_peekU16(p + 2 * i, le ? 0 : 1);
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        if (u != uint8_t(text[i]))
            return false;
    }
    return true;
}

// Whole buffer as UTF-16 in one order: even length, surrogates paired.
bool holdsUtf16(const uint8_t *bytes, size_t length, bool le)
{
    // An odd length fails at once. A low surrogate is accepted only as the unit right after a high
    // one, and i then skips it.
    if (length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; i += 2) {
        uint32_t u = Bytes_peekU16(bytes + i, le ? 0 : 1);
        if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a whole unit after it; for example, a buffer ending in D8 3D
            // alone fails.
            if (i + 4 > length)
                return false;
            uint32_t lo = Bytes_peekU16(bytes + i + 2, le ? 0 : 1);
            if (lo < 0xDC00 || lo > 0xDFFF)
                return false;
            i += 2;
        }
    }
    return true;
}

void feedUtf16(CharsetProbe *, const uint8_t *bytes, size_t length, int32_t *flags)
{
    if (allOut(flags, 2))
        return;
    // Each call decides afresh from the start of its own buffer, and keep stays -1 unless a
    // byte-order mark or leading markup chooses an order.
    int keep = -1; // 0 LE, 1 BE
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        keep = 0;
    } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        keep = 1;
    } else {
        // Leading blank characters are skipped two bytes at a time when either byte of the unit is
        // 0 and the other is blank, so both orders are skipped the same way.
        size_t i = 0;
        while (i + 2 <= length && ((bytes[i + 1] == 0 && isBlankByte(bytes[i])) ||
                                   (bytes[i] == 0 && isBlankByte(bytes[i + 1]))))
            i += 2;
        const uint8_t *p = bytes + i;
        size_t avail = length - i;
        if (startsWith(p, avail, "<html", true) || startsWith(p, avail, "<!doctype", true))
            keep = 0;
        else if (startsWith(p, avail, "<html", false) || startsWith(p, avail, "<!doctype", false))
            keep = 1;
    }
    // Undecided buffers clear both slots; a decided one clears the other order's slot.
    if (keep != 0)
        flags[0] = 0;
    if (keep != 1)
        flags[1] = 0;
    // The chosen order survives only if the whole buffer also reads as well-formed UTF-16 in that
    // order.
    if (keep >= 0 && !holdsUtf16(bytes, length, keep == 0))
        flags[keep] = 0;
}

// --------------------------------------------------------- the set

uint32_t countSet(const CharsetProbe *probe)
{
    // These casts hold because base is the first member of CharsetProbeSet. The counts add up to
    // 15 (1+1+4+1+1+3+1+2+1).
    const CharsetProbeSet *set = reinterpret_cast<const CharsetProbeSet *>(probe);
    uint32_t n = 0;
    for (CharsetProbe *m : set->members)
        n += m->count(m);
    return n;
}

void listSet(const CharsetProbe *probe, uint32_t *ids)
{
    const CharsetProbeSet *set = reinterpret_cast<const CharsetProbeSet *>(probe);
    for (CharsetProbe *m : set->members) {
        m->listCandidates(m, ids);
        ids += m->count(m);
    }
}

// Each member gets the next slice of flags, so the order of Kinds fixes the slot layout. Slot
// numbers differ from candidate ids; for example, slot 7 lists Shift_JIS (id 8) and slot 14 lists
// GBK (id 7).
void feedSet(CharsetProbe *probe, const uint8_t *bytes, size_t length, int32_t *flags)
{
    CharsetProbeSet *set = reinterpret_cast<CharsetProbeSet *>(probe);
    for (CharsetProbe *m : set->members) {
        m->feed(m, bytes, length, flags);
        flags += m->count(m);
    }
}

// Members are null-checked because creation can fail partway, leaving some slots empty.
void destroySet(CharsetProbe *probe)
{
    CharsetProbeSet *set = reinterpret_cast<CharsetProbeSet *>(probe);
    for (CharsetProbe *m : set->members) {
        if (m)
            m->destroy(m);
    }
    Mem_free(set);
}

struct ProbeKind {
    uint32_t (*count)(const CharsetProbe *);
    void (*list)(const CharsetProbe *, uint32_t *);
    void (*feed)(CharsetProbe *, const uint8_t *, size_t, int32_t *);
};

// The order here sets the flag slots: plain, UTF-8, EUC, Big5, Shift_JIS, ISO-2022, KS X 1001,
// UTF-16, GBK.
constexpr ProbeKind Kinds[9] = {
    {countOne, listPlain, feedPlain}, {countOne, listUtf8, feedUtf8},
    {countEuc, listEuc, feedEuc},     {countOne, listBig5, feedBig5},
    {countOne, listSjis, feedSjis},   {countIso, listIso, feedIso},
    {countOne, listKs, feedKs},       {countTwo, listUtf16, feedUtf16},
    {countOne, listGbk, feedGbk},
};

// Creates the probe set, or NULL when memory ran out (nothing left).
CharsetProbe *createProbeSet()
{
    // The set and each member come from Mem_calloc, so each probe's state words start at zero: no
    // bytes due, and Iso_ascii.
    CharsetProbeSet *set = static_cast<CharsetProbeSet *>(Mem_calloc(1, sizeof(CharsetProbeSet)));
    if (!set)
        return nullptr;
    set->base.count = countSet;
    set->base.listCandidates = listSet;
    set->base.feed = feedSet;
    set->base.destroy = destroySet;
    // On a failure partway, destroySet frees the members created so far and the set itself.
    for (int i = 0; i < 9; i++) {
        CharsetProbe *m = static_cast<CharsetProbe *>(Mem_calloc(1, sizeof(CharsetProbe)));
        if (!m) {
            destroySet(&set->base);
            return nullptr;
        }
        m->count = Kinds[i].count;
        m->listCandidates = Kinds[i].list;
        m->feed = Kinds[i].feed;
        m->destroy = destroyProbe;
        set->members[i] = m;
    }
    return &set->base;
}

// Is candidate id plausible (listed and not ruled out)?
bool possible(const CharsetDetector *d, uint32_t id)
{
    // The id is looked up rather than used as an index, because slot order differs from id order.
    for (uint32_t i = 0; i < d->count; i++) {
        if (d->ids[i] == id)
            return d->flags[i] != 0;
    }
    return false;
}

// Bytes from 0x80 up in a row that show double-byte text: two characters
// whose bytes are all high.
constexpr uint32_t kDoubleByteRun = 4;

// The selection with a language mask (1 Japanese, 2 Korean, 4 and 8 Big5,
// 8 Chinese), or -1 when nothing decides. doubleByte: the East Asian
// double-byte candidates may be chosen.
int64_t choose(const CharsetDetector *d, uint32_t mask, uint32_t defaultCode, bool doubleByte)
{
    // A fixed priority decides. Plain text gives the default at once; then ISO-2022-JP; then
    // UTF-8. Next come the double-byte family: Korean, EUC-JP, Big5, Shift_JIS, GBK. UTF-16 comes
    // last. The three Japanese codes share one table, so one availability check on Shift_JIS
    // serves all three.
    EngineContext *ctx = d->context;
    bool ja = Charset_isAvailable(ctx, CharsetCode_shiftJis) != 0;
    if (possible(d, CharsetCand_plain))
        return defaultCode;
    if ((mask & 1) && possible(d, CharsetCand_iso2022jp) && ja)
        return CharsetCode_iso2022jp;
    if (possible(d, CharsetCand_utf8))
        return CharsetCode_utf8;
    // With no evidence of double-byte text, every family bit is cleared, so only UTF-16 can still
    // be chosen after this point.
    if (!doubleByte)
        mask = 0;
    if ((mask & 2) && possible(d, CharsetCand_eucCommon) &&
        Charset_isAvailable(ctx, CharsetCode_korean))
        return CharsetCode_korean;
    if ((mask & 1) && possible(d, CharsetCand_eucJp) && ja)
        return CharsetCode_eucJp;
    if ((mask & 12) && possible(d, CharsetCand_big5) && Charset_isAvailable(ctx, CharsetCode_big5))
        return CharsetCode_big5;
    if ((mask & 1) && possible(d, CharsetCand_shiftJis) && ja)
        return CharsetCode_shiftJis;
    if ((mask & 8) && possible(d, CharsetCand_gbk) && Charset_isAvailable(ctx, CharsetCode_gbk))
        return CharsetCode_gbk;
    if (possible(d, CharsetCand_utf16le))
        return CharsetCode_utf16le;
    if (possible(d, CharsetCand_utf16be))
        return CharsetCode_utf16be;
    // For example, with mask 2, bytes that only GBK fits give -1 here, and the caller may retry
    // with mask 15.
    return -1;
}

} // namespace

int Charset_detectorNew(EngineContext *context, CharsetDetector **out)
{
    *out = nullptr;
    CharsetDetector *d = static_cast<CharsetDetector *>(Mem_calloc(1, sizeof(CharsetDetector)));
    if (!d)
        return Res_noMemory;
    d->context = context;
    d->probes = createProbeSet();
    if (!d->probes)
        goto fail;
    d->count = d->probes->count(d->probes);
    d->ids = static_cast<uint32_t *>(Mem_calloc(d->count, sizeof(uint32_t)));
    d->flags = static_cast<int32_t *>(Mem_calloc(d->count, sizeof(int32_t)));
    // Charset_detectorFree also copes with this partly built record.
    if (!d->ids || !d->flags)
        goto fail;
    d->probes->listCandidates(d->probes, d->ids);
    // -1 marks each candidate plausible; the probes only ever clear flags to 0.
    for (uint32_t i = 0; i < d->count; i++)
        d->flags[i] = -1;
    *out = d;
    return 0;
fail:
    Charset_detectorFree(d);
    return Res_noMemory;
}

void Charset_detectorFeed(CharsetDetector *detector, const uint8_t *bytes, size_t length)
{
    // An empty buffer changes nothing: the UTF-16 probe would otherwise judge it and rule both
    // orders out.
    if (length == 0)
        return;
    detector->probes->feed(detector->probes, bytes, length, detector->flags);
    // highRun carries over between calls, so a run split across buffers counts whole. For example,
    // C4 E3 and then BA C3 in the next call give a run of 4.
    for (size_t i = 0; i < length; i++) {
        detector->highRun = bytes[i] >= 0x80 ? detector->highRun + 1 : 0;
        if (detector->highRun > detector->longestHighRun)
            detector->longestHighRun = detector->highRun;
    }
}

bool Charset_detectorUndecided(const CharsetDetector *detector)
{
    // A NULL detector counts as decided.
    return detector && possible(detector, CharsetCand_plain);
}

uint32_t Charset_detectorGuess(const CharsetDetector *detector, uint32_t defaultCode)
{
    // mask 15 allows every family. An available East Asian default narrows the mask to its own
    // family: Korean gives 2, codes 31-33 give 1, and Big5 or GBK gives 8, which lets both of them
    // through.
    uint32_t mask = 15;
    EngineContext *ctx = detector->context;
    if (defaultCode == CharsetCode_korean && Charset_isAvailable(ctx, defaultCode))
        mask = 2;
    else if (defaultCode >= CharsetCode_shiftJis && defaultCode <= CharsetCode_eucJp &&
             Charset_isAvailable(ctx, defaultCode))
        mask = 1;
    else if ((defaultCode == CharsetCode_big5 || defaultCode == CharsetCode_gbk) &&
             Charset_isAvailable(ctx, defaultCode))
        mask = 8;
    // A Western default takes an East Asian double-byte charset only on
    // the evidence of double-byte text.
    bool eastAsian = defaultCode >= CharsetCode_korean && defaultCode <= CharsetCode_gbk;
    // Any default in 30-35 counts, whether or not its table is installed. For a Western default, a
    // longest run of 3 high bytes (such as E9 E8 E0) is not enough, but 4 is.
    bool doubleByte = eastAsian || detector->longestHighRun >= kDoubleByteRun;
    int64_t code = choose(detector, mask, defaultCode, doubleByte);
    // The retry happens only when the mask was narrowed, so a family default can still yield
    // another family's charset. When both tries find nothing, the default is returned.
    if (code < 0 && mask != 15)
        code = choose(detector, 15, defaultCode, doubleByte);
    return code < 0 ? defaultCode : uint32_t(code);
}

void Charset_detectorFree(CharsetDetector *detector)
{
    // The probes are destroyed before the arrays and the record that hold the pointers to them.
    if (!detector)
        return;
    if (detector->probes)
        detector->probes->destroy(detector->probes);
    Mem_free(detector->ids);
    Mem_free(detector->flags);
    Mem_free(detector);
}
