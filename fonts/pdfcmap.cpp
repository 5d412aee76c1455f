// CMaps: loading by name, the binary and text readers, lookup and decoding.
#include "fonts/pdfcmap.h"
#include "fonts/tounicode.h"

#include <algorithm>
#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/charset.h"
#include "core/text/ustrbuf.h"
#include "fonts/fontengine.h"
#include "fonts/pslexer.h"
#include "graphics/codecs/decodestream.h"
#include "platform/url/url.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/vfs.h"
#include "platform/vfs/vfsbytestream.h"

namespace {

// Declared ahead because parseTextBody loads a usecmap parent through it before its definition;
// loadNamed in turn reaches CMap_readBinary and CMap_parseText, so the depth argument is what
// bounds the chain of nested loads.
int loadNamed(EngineContext *context, const CMapSysInfo *sysinfo, const char *name,
              ByteStream *toUnicode, uint32_t depth, CMap **out);

// A zeroed map whose kind is -1, the value CMap_decodeString takes as "decode through this map's
// own tables" rather than through a charset converter; null when memory runs out.
CMap *newCMap()
{
    CMap *c = static_cast<CMap *>(Mem_calloc(1, sizeof(CMap)));
    if (c)
        c->kind = -1;
    return c;
}

// ------------------------------------------------------------ byte input

// The next byte, or -1 at the end (the stream's status stays in it).
int nextByte(ByteStream *s)
{
    // Bytes already buffered are taken directly; only an empty buffer calls getByte, whose
    // negative result is folded to -1.
    if (s->readPtr < s->end)
        return *s->readPtr++;
    int c = s->getByte(s);
    return c >= 0 ? c : -1;
}

// Turns end of input into an error: the stream's own status when it has one, else CMap_errEnded,
// so a truncated file never reads as success.
int endStatus(ByteStream *s)
{
    int r = ByteStream_takeStatus(s);
    return r ? r : CMap_errEnded;
}

// n big-endian bytes into *v.
int readBE(ByteStream *s, uint32_t n, uint64_t *v)
{
    *v = 0;
    // Each byte shifts the value left by 8, e.g. n 2 with bytes 0x12 0x34 gives 0x1234; the
    // callers pass at most 6, well inside 64 bits.
    for (uint32_t i = 0; i < n; i++) {
        int c = nextByte(s);
        if (c < 0)
            return endStatus(s);
        *v = *v << 8 | uint32_t(c);
    }
    return Res_ok;
}

// A NUL-terminated header string of at most max bytes (NUL included).
int readHeaderString(ByteStream *s, char *buffer, uint32_t max)
{
    // On success the buffer holds its NUL; a string that reaches max bytes without one fails with
    // CMap_errHeader rather than running on.
    for (uint32_t i = 0; i < max; i++) {
        int c = nextByte(s);
        if (c < 0)
            return endStatus(s);
        buffer[i] = char(c);
        if (c == 0)
            return Res_ok;
    }
    return CMap_errHeader;
}

// ------------------------------------------------------------ ranges

void putCode(uint8_t *dst, uint64_t code, uint32_t n)
{
    // The low n bytes of code, high first: code 0x0102 with n 3 gives 00 01 02.
    for (uint32_t i = 0; i < n; i++)
        dst[i] = uint8_t(code >> (8 * (n - 1 - i)));
}

} // namespace

// Every range is checked against its code length and the CID space before
// anything is written: a bad record fails the load.
int CMap_addBinaryRange(CMap *c, uint32_t n, uint64_t low, uint64_t high, uint32_t cid)
{
    // The largest n-byte code, e.g. 0xFFFFFF for n 3; 0 for a length outside 1 to 6, which the
    // next test refuses anyway.
    uint64_t limit = n >= 1 && n <= 6 ? (uint64_t(1) << (8 * n)) - 1 : 0;
    // The last CID of the range, cid + (high - low), must stay within 16 bits: with cid 65530 at
    // most six codes (high - low up to 5) are taken.
    if (n < 1 || n > 6 || high > limit || high < low || cid > 65535 ||
        high - low > uint64_t(65535 - cid))
        return CMap_errBadRange;
    // One- and two-byte codes go into flat tables indexed by the code; the count over all ranges
    // is capped by CMap_maxTableEntries, codes written twice counting twice.
    if (n == 1 || n == 2) {
        const uint64_t count = high - low + 1;
        if (c->tableEntries + count > CMap_maxTableEntries)
            return CMap_errBadRange;
        uint16_t **table = n == 1 ? &c->oneByte : &c->twoByte;
        // The table is made on first use; its zero entries mean "no CID here", which lookupAt
        // treats as unmapped.
        if (!*table) {
            *table = static_cast<uint16_t *>(Mem_calloc(n == 1 ? 256 : 65536, sizeof(uint16_t)));
            if (!*table)
                return Res_noMemory;
        }
        // A later range overwrites any codes an earlier one set.
        for (uint64_t code = low; code <= high; code++)
            (*table)[code] = uint16_t(cid + (code - low));
        c->tableEntries += count;
        return Res_ok;
    }
    // Codes of three to six bytes become range records in an array that doubles from
    // CMap_rangeStart.
    if (c->rangeCount == c->rangeCapacity) {
        uint32_t cap = c->rangeCapacity ? c->rangeCapacity * 2 : CMap_rangeStart;
        CMapRange *r =
            static_cast<CMapRange *>(Mem_realloc(c->ranges, size_t(cap) * sizeof(CMapRange)));
        if (!r)
            return Res_noMemory;
        c->ranges = r;
        c->rangeCapacity = cap;
    }
    CMapRange *r = &c->ranges[c->rangeCount++];
    // The bytes past n are padded with 0 in low and 255 in high, so any six-byte window whose
    // first n bytes lie in the range compares inside it: low 10 00 00 and high 10 FF FF hold
    // window 10 20 30 followed by any three bytes.
    memset(r->low, 0, 6);
    memset(r->high, 255, 6);
    putCode(r->low, low, n);
    putCode(r->high, high, n);
    // The code's byte count, which the lookups report as the length consumed.
    r->length = uint16_t(n);
    r->firstCid = uint16_t(cid);
    return Res_ok;
}

namespace {

// Orders the records by their low bytes, which rangeLookup's binary search needs; overlapping
// records are kept as they are.
void sortRanges(CMap *c)
{
    if (c->rangeCount > 1)
        std::sort(c->ranges, c->ranges + c->rangeCount, [](const CMapRange &a, const CMapRange &b) {
            return memcmp(a.low, b.low, 6) < 0;
        });
}

} // namespace

// -1 when the window lies below the record's low bytes, 1 above its high bytes, 0 inside; all six
// bytes take part.
int CMap_rangeCompare(const uint8_t window[6], const CMapRange *r)
{
    if (memcmp(window, r->low, 6) < 0)
        return -1;
    if (memcmp(window, r->high, 6) > 0)
        return 1;
    return 0;
}

namespace {

// ------------------------------------------------------------ files

bool startsWith(const char *s, const char *prefix)
{
    // Compares only strlen(prefix) bytes, so an empty prefix matches every string.
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// ------------------------------------------------------------ text

struct Tokens {
    // Reads the CMap text token by token.
    PsLexer *lexer;
    // Freed by the next nextToken call unless take() moved it out first.
    PsToken *token; // the last token read (owned)
};

// The next token into t->token; false at the end (status in *r).
bool nextToken(Tokens *t, int *r)
{
    // The previous token is freed first: a token the caller wants to keep past this call must have
    // been taken.
    PsToken_free(t->token);
    t->token = static_cast<PsToken *>(PsToken_next(&t->lexer->base));
    if (t->token)
        return true;
    // No token: the lexer's status, or CMap_errEnded when it has none.
    int s = PsToken_status(&t->lexer->base);
    *r = s ? s : CMap_errEnded;
    return false;
}

// Skips to a name token equal to one of names; *which its index.
bool skipTo(Tokens *t, const char *const *names, uint32_t n, uint32_t *which, int *r)
{
    // Tokens that are not names, and names not in the list, are passed over; false with *r set
    // when the input ends first.
    while (nextToken(t, r)) {
        if (t->token->kind != PsToken_name)
            continue;
        for (uint32_t i = 0; i < n; i++)
            if (PsToken_equals(t->token, names[i])) {
                *which = i;
                return true;
            }
    }
    return false;
}

// The string token's bytes read high first: bytes 0x08 0x12 give 0x0812. Callers check the length
// is at most 6 before using it.
uint64_t codeValue(const PsToken *tok)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < tok->length; i++)
        v = v << 8 | uint8_t(tok->text[i]);
    return v;
}

// Moves the current token out so that the next nextToken does not free it; the caller owns it.
PsToken *take(Tokens *t)
{
    PsToken *tok = t->token;
    t->token = nullptr;
    return tok;
}

// Works in three stages: everything up to "begincmap" is skipped, the header is read up to the
// Ordering (loading a usecmap parent on the way), then cidchar and cidrange sections are added
// until "endcmap"; the ranges are sorted last.
int parseTextBody(EngineContext *context, const CMapSysInfo *sysinfo, Tokens *t, uint32_t depth,
                  CMap *c)
{
    int r = Res_ok;
    // No "begincmap" in the whole text leaves r at the end status, which is returned as the error.
    static constexpr const char *begin[] = {"begincmap"};
    uint32_t which = 0;
    if (!skipTo(t, begin, 1, &which, &r))
        return r;
    // Up to the literal name "Ordering"; "usecmap" after a literal name
    // loads that CMap as the parent. A CIDSystemInfo written as a reference
    // to a PDF object ("/CIDSystemInfo 12 0 R def") holds no Ordering the
    // text can show: the mappings then start before one is seen, and the
    // Ordering is the one the caller's CIDSystemInfo gives.
    static constexpr const char *sections[] = {"begincidchar", "begincidrange", "endcmap"};
    // The token before the current one, owned here, so that "usecmap" can see the literal that
    // names its parent.
    PsToken *previous = nullptr;
    bool pending = false;
    for (;;) {
        if (!nextToken(t, &r)) {
            PsToken_free(previous);
            return r;
        }
        // The literal name Ordering ends the header; its value is the next token.
        if (t->token->kind == PsToken_literal && PsToken_equals(t->token, "Ordering"))
            break;
        if (t->token->kind == PsToken_name) {
            // The !pending test keeps the first section name found; which then tells the section
            // loop where the body starts.
            for (uint32_t i = 0; i < 3 && !pending; i++)
                if (PsToken_equals(t->token, sections[i])) {
                    which = i;
                    pending = true;
                }
            if (pending)
                break;
        }
        // Only the first usecmap is loaded (c->parent is then set); later ones are passed over.
        if (t->token->kind == PsToken_name && PsToken_equals(t->token, "usecmap") && previous &&
            previous->kind == PsToken_literal && !c->parent) {
            // A chain of usecmap deeper than CMap_maxUseDepth, as a CMap naming itself would make,
            // fails instead of recursing without end.
            if (depth >= CMap_maxUseDepth) {
                PsToken_free(previous);
                return CMap_errBadRange;
            }
            // The parent gets no CIDSystemInfo and no to-Unicode stream: its to-Unicode table
            // stays empty, only its codes are used.
            r = loadNamed(context, nullptr, previous->text, nullptr, depth + 1, &c->parent);
            if (r != Res_ok) {
                PsToken_free(previous);
                return r;
            }
            // The name is copied with its NUL, length + 1 bytes.
            c->useName = static_cast<char *>(Mem_malloc(previous->length + 1));
            if (!c->useName) {
                PsToken_free(previous);
                return Res_noMemory;
            }
            memcpy(c->useName, previous->text, previous->length + 1);
        }
        // The current token becomes the previous one each pass, so exactly one token is kept
        // besides the lexer's.
        PsToken_free(previous);
        previous = take(t);
    }
    PsToken_free(previous);
    // A section was reached with no Ordering: the caller's ordering is used, and must fit 31
    // characters plus its NUL.
    if (pending) {
        const char *given = sysinfo ? sysinfo->ordering : nullptr;
        if (!given || strlen(given) > 31)
            return CMap_errOrdering;
        memcpy(c->ordering, given, strlen(given) + 1);
    } else {
        // Otherwise the token after /Ordering must be a string of at most 31 bytes.
        if (!nextToken(t, &r))
            return r;
        if (t->token->kind != PsToken_string || t->token->length > 31)
            return CMap_errOrdering;
        memcpy(c->ordering, t->token->text, t->token->length + 1);
    }
    // The ordering's to-Unicode table is loaded only when the caller gave a CIDSystemInfo.
    if (sysinfo) {
        r = CMap_loadOrderingUnicode(context, sysinfo, c->ordering, &c->toUnicode);
        if (r != Res_ok)
            return r;
    }
    // When the header loop stopped at a section name, which is already set and no skip is done for
    // that first section.
    for (;;) {
        if (!pending && !skipTo(t, sections, 3, &which, &r))
            return r;
        pending = false;
        if (which == 2)
            break;
        bool range = which == 1;
        const char *end = range ? "endcidrange" : "endcidchar";
        // Each entry is a code string, a second code string for a range, and the integer CID, up
        // to the section's end keyword.
        for (;;) {
            if (!nextToken(t, &r))
                return r;
            if (t->token->kind == PsToken_name && PsToken_equals(t->token, end))
                break;
            // Any token other than a string where a code belongs fails the whole load.
            if (t->token->kind != PsToken_string)
                return range ? CMap_errCidrange : CMap_errCidchar;
            PsToken *low = take(t);
            PsToken *high = nullptr;
            // The first error found is kept in bad, so low and high are freed once on every path
            // before returning.
            int bad = 0;
            if (range) {
                if (!nextToken(t, &r)) {
                    PsToken_free(low);
                    return r;
                }
                high = take(t);
                if (high->kind != PsToken_string)
                    bad = CMap_errCidrange;
            }
            if (!bad && !nextToken(t, &r))
                bad = r;
            if (!bad && t->token->kind != PsToken_integer)
                bad = range ? CMap_errCidrange : CMap_errCidchar;
            // A cidchar entry is a range of one code: high is the low code.
            const PsToken *hi = high ? high : low;
            if (!bad && (low->length > 6 || hi->length > 6))
                bad = CMap_errCodeLength;
            if (!bad && low->length != hi->length)
                bad = CMap_errCidrange;
            // Range and CID limits are left to CMap_addBinaryRange, which refuses the entry before
            // writing.
            if (!bad)
                bad = CMap_addBinaryRange(c, low->length, codeValue(low), codeValue(hi),
                                          uint32_t(t->token->value));
            PsToken_free(low);
            PsToken_free(high);
            if (bad)
                return bad;
        }
    }
    // The records are sorted once, after all sections, for rangeLookup.
    sortRanges(c);
    return Res_ok;
}

// The whole of a stream's text into a new block (*out, *length).
int readWhole(ByteStream *stream, uint8_t **out, size_t *length)
{
    *out = nullptr;
    *length = 0;
    // Starts at 4096 bytes and doubles when full: 5000 bytes of input end in an 8192-byte block.
    size_t cap = 4096, n = 0;
    uint8_t *data = static_cast<uint8_t *>(Mem_malloc(cap));
    if (!data)
        return Res_noMemory;
    for (int c = nextByte(stream); c >= 0; c = nextByte(stream)) {
        if (n == cap) {
            uint8_t *more = static_cast<uint8_t *>(Mem_realloc(data, cap * 2));
            if (!more) {
                Mem_free(data);
                return Res_noMemory;
            }
            data = more;
            cap *= 2;
        }
        data[n++] = uint8_t(c);
    }
    // The loop stops at the first negative byte; only the stream's status then tells a clean end
    // from a read error, and an error drops what was read.
    int r = ByteStream_takeStatus(stream);
    if (r != Res_ok) {
        Mem_free(data);
        return r;
    }
    *out = data;
    *length = n;
    return Res_ok;
}

// The map's single characters into the 16-bit table, in the order the
// text gives them (a later definition wins): codes of one or two bytes,
// ranges of two-byte codes, destinations of one unit.
int fillUnicodeTable(const ToUnicodeMap *map, uint16_t *table)
{
    // An entry's order is its place in the text; byOrder inverts it so that k walks the entries as
    // they were written. The order values must be 0 to n - 1.
    uint32_t n = map->entryCount;
    uint32_t *byOrder =
        n ? static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof(uint32_t))) : nullptr;
    if (n && !byOrder)
        return Res_noMemory;
    for (uint32_t i = 0; i < n; i++)
        byOrder[map->entries[i].order] = i;
    // Entries filled so far: a map that fills the table over and over is
    // refused before it keeps the reader busy.
    uint64_t filled = 0;
    int err = Res_ok;
    for (uint32_t k = 0; k < n && !err; k++) {
        const ToUnicodeEntry &e = map->entries[byOrder[k]];
        // A range is an entry that counts or covers more than one code.
        bool range = e.counting || e.high != e.low;
        // Entries the 16-bit table cannot hold are passed over: text of other than one unit, codes
        // longer than two bytes, ranges of one-byte codes, or a low code above 0xFFFF.
        if (e.textLength != 1 || e.length > 2 || (range && e.length != 2) || e.low > 0xFFFF)
            continue;
        // The high code is clamped to 0xFFFF: low 0xFFF0 with high 0x1000F writes the 16 codes
        // 0xFFF0 to 0xFFFF.
        const uint32_t last = e.high < 0xFFFF ? e.high : 0xFFFF;
        if (last < e.low)
            continue;
        // Every code written counts, overwrites included, so text that redefines the same ranges
        // again and again reaches the cap.
        filled += last - e.low + 1;
        if (filled > CMap_maxTableEntries) {
            err = CMap_errBadRange;
            break;
        }
        // A counting range steps the character with the code: low 0x20, high 0x22 and text 'A'
        // give 'A', 'B', 'C'; a plain one gives 'A' to all three.
        uint16_t first = map->pool[e.text];
        for (uint32_t c = e.low; c <= last; c++)
            table[c] = uint16_t(first + (e.counting ? c - e.low : 0));
    }
    Mem_free(byOrder);
    return err;
}

// ------------------------------------------------------------ by name

struct CharsetName {
    // Matched against the whole CMap name in the way test gives.
    const char *text;
    uint8_t test; // 0 contains, 1 starts with, 2 equals
    uint8_t kind;
};

// Looked at in this order, the first match winning; "H" and "V" match only those exact names.
constexpr CharsetName charsetNames[] = {
    {"-UCS2-", 0, 2},       {"GB-EUC-", 1, 35},    {"GBpc-EUC-", 1, 35}, {"GBK-EUC-", 1, 35},
    {"ETen-B5-", 1, 34},    {"ETenms-B5-", 1, 34}, {"B5pc-", 1, 34},     {"90ms-RKSJ-", 1, 31},
    {"90msp-RKSJ-", 1, 31}, {"H", 2, 32},          {"V", 2, 32},         {"EUC-H", 2, 33},
    {"EUC-V", 2, 33},       {"-RKSJ-", 0, 31},     {"-UHC-", 0, 30},
};

// -1 when no entry matches; loadNamed then fails with CMap_errNoCMap.
int charsetKind(const char *name)
{
    for (const CharsetName &n : charsetNames) {
        bool hit = n.test == 0   ? strstr(name, n.text) != nullptr
                   : n.test == 1 ? startsWith(name, n.text)
                                 : strcmp(name, n.text) == 0;
        if (hit)
            return n.kind;
    }
    return -1;
}

// Whether a CMap name can name a data file: one path segment of the
// characters CMap names are made of. The name comes from the document
// (a font's encoding, a usecmap), so a slash, a backslash, a percent
// escape or a URL's query or fragment mark must not lead the lookup out
// of the CMap directories or to a file that is not a CMap.
bool fileName(const char *name)
{
    // An empty name is refused as no file.
    if (!name[0])
        return false;
    for (const char *p = name; *p; p++) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Tries in turn: the Identity names, a binary then a text data file for the name, and last the
// charset kinds of charsetNames.
int loadNamed(EngineContext *context, const CMapSysInfo *sysinfo, const char *name,
              ByteStream *toUnicode, uint32_t depth, CMap **out)
{
    *out = nullptr;
    if (!name)
        return CMap_errNoCMap;
    // Nested loads past CMap_maxUseDepth fail.
    if (depth > CMap_maxUseDepth)
        return CMap_errBadRange;
    int r = Res_ok;
    // An Identity CMap has no tables: lookupAt reads each two bytes as the CID itself.
    if (strcmp(name, "Identity-H") == 0 || strcmp(name, "Identity-V") == 0) {
        CMap *c = newCMap();
        if (!c)
            return Res_noMemory;
        c->identity = 1;
        // The to-Unicode table of the CIDSystemInfo's ordering comes first; the PDF's own stream
        // is read only when there is none, and only running out of memory while reading it fails.
        r = CMap_loadOrderingUnicode(context, sysinfo, nullptr, &c->toUnicode);
        // A to-Unicode map that cannot be read leaves the codes without
        // their text, not without their glyphs: the CMap stands.
        if (r == Res_ok && toUnicode && !c->toUnicode &&
            CMap_parseToUnicode(toUnicode, &c->toUnicode) == Res_noMemory)
            r = Res_noMemory;
        if (r != Res_ok) {
            CMap_free(c);
            return r;
        }
        *out = c;
        return Res_ok;
    }
    ByteStream *s = nullptr;
    uint32_t which = 0;
    r = CMap_errNoCMap;
    // The name is lowercased and ".dat" added, n + 5 bytes with the NUL: "GBK-EUC-H" becomes
    // "gbk-euc-h.dat".
    if (fileName(name)) {
        size_t n = strlen(name);
        char *file = static_cast<char *>(Mem_malloc(n + 5));
        if (!file)
            return Res_noMemory;
        for (size_t i = 0; i < n; i++)
            file[i] = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] + 32) : name[i];
        memcpy(file + n, ".dat", 5);
        // The binary directory first, then the text one; which records the reader the opened file
        // needs.
        r = CMap_openDataFile(context, file, 0, &s);
        if (r != Res_ok) {
            which = 1;
            r = CMap_openDataFile(context, file, 1, &s);
        }
        Mem_free(file);
    }
    // Once a file opens, its reader's result is final: a file that fails to parse does not fall
    // back to the charset kinds.
    if (r == Res_ok) {
        r = which == 0 ? CMap_readBinary(context, sysinfo, s, depth, out)
                       : CMap_parseText(context, sysinfo, s, depth, out);
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(s);
        return r;
    }
    // No data file: the name may still name a charset the converters know.
    int kind = charsetKind(name);
    if (kind < 0)
        return CMap_errNoCMap;
    CMap *c = newCMap();
    if (!c)
        return Res_noMemory;
    // A map with a kind and no tables; CMap_decodeString then decodes the bytes by the kind
    // instead of by CIDs.
    c->kind = kind;
    r = CMap_loadOrderingUnicode(context, sysinfo, nullptr, &c->toUnicode);
    if (r != Res_ok) {
        CMap_free(c);
        return r;
    }
    *out = c;
    return Res_ok;
}

// The range record that holds the code at window (six bytes), by binary
// search; its CID and length, or CID 0 and length 0.
uint16_t rangeLookup(const CMap *cmap, const uint8_t *window, uint32_t *length)
{
    // Binary search over the records sorted by low bytes; a window between two records ends with
    // length 0.
    uint32_t lo = 0, hi = cmap->rangeCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const CMapRange *r = &cmap->ranges[mid];
        int cmp = CMap_rangeCompare(window, r);
        if (cmp < 0) {
            hi = mid;
        } else if (cmp > 0) {
            lo = mid + 1;
        } else {
            // The big-endian difference of the code and the low code.
            uint64_t code = 0, low = 0;
            // The CID is the record's first CID plus the code's distance from the low code: low 10
            // 00 00 with first CID 100 gives window 10 00 05 CID 105, capped at 65535.
            for (uint32_t i = 0; i < r->length; i++) {
                code = code << 8 | window[i];
                low = low << 8 | r->low[i];
            }
            *length = r->length;
            return uint16_t(std::min<uint64_t>(r->firstCid + (code - low), 65535));
        }
    }
    *length = 0;
    return 0;
}

// The lookup of the code at p with left bytes remaining: bytes past the
// end read as 0.
inline uint16_t lookupAt(const CMap *cmap, const uint8_t *p, size_t left, uint32_t *length)
{
    // With one byte left the trail byte reads as 0.
    uint32_t leadByte = p[0], trailByte = left > 1 ? p[1] : 0;
    uint32_t cid = 0;
    *length = 0;
    // Identity: the two bytes are the CID, 0x01 0x02 giving 0x0102.
    if (cmap->identity) {
        cid = leadByte << 8 | trailByte;
        *length = 2;
    }
    // Each later step overwrites cid and the length; the two-byte table and the ranges are
    // consulted only while cid is 0, so CID 0 means unmapped at every step.
    if (cmap->oneByte) {
        cid = cmap->oneByte[leadByte];
        *length = 1;
    }
    if (cid == 0 && cmap->twoByte) {
        cid = cmap->twoByte[leadByte << 8 | trailByte];
        *length = 2;
    }
    if (cid == 0 && cmap->rangeCount) {
        // The window is zero-padded past the input's end, so a short tail still compares; the
        // length found may then pass left, which the caller checks.
        uint8_t window[6] = {0, 0, 0, 0, 0, 0};
        memcpy(window, p, std::min<size_t>(6, left));
        uint32_t n = 0;
        uint16_t r = rangeLookup(cmap, window, &n);
        // A record was found; else cid stays as the tables left it.
        if (n) {
            *length = n;
            return r;
        }
    }
    return uint16_t(cid);
}

} // namespace

// ------------------------------------------------------------ public

int CMap_load(EngineContext *context, const CMapSysInfo *sysinfo, const char *name,
              ByteStream *toUnicodeStream, CMap **out)
{
    // A load from outside starts the usecmap depth at 0.
    return loadNamed(context, sysinfo, name, toUnicodeStream, 0, out);
}

// Resolves the Paths setting (Fonts_Bincmaps for which 0, Fonts_Cmaps for 1, or the relative
// fallback) plus the file name against the engine's fonts directory and opens it for reading.
int CMap_openDataFile(EngineContext *context, const char *name, uint32_t which, ByteStream **out)
{
    *out = nullptr;
    FontEngine *fe = context ? FontEngine_of(context) : nullptr;
    // No engine or no fonts directory: Res_nullInput, and nothing is opened.
    if (!fe || !fe->fontsDir)
        return Res_nullInput;
    char16_t *dir = Config_getUstrA(context, context->config, u"Paths",
                                    which == 0 ? "Fonts_Bincmaps" : "Fonts_Cmaps", nullptr);
    const char16_t *fallback = which == 0 ? u"bincmaps/" : u"cmaps/";
    const char16_t *d = dir ? dir : fallback;
    size_t dn = 0, nn = strlen(name);
    while (d[dn])
        dn++;
    char16_t *text = static_cast<char16_t *>(Mem_malloc((dn + nn + 1) * sizeof(char16_t)));
    if (!text) {
        Mem_free(dir);
        return Res_noMemory;
    }
    // A configured directory written with backslashes is turned into URL slashes; the name follows
    // it directly, so the directory must end in a slash, as both fallbacks do.
    for (size_t i = 0; i < dn; i++)
        text[i] = d[i] == u'\\' ? u'/' : d[i];
    // Each name byte becomes one unit; the names loadNamed passes have been checked by fileName to
    // be plain ASCII.
    for (size_t i = 0; i < nn; i++)
        text[dn + i] = char16_t(uint8_t(name[i]));
    text[dn + nn] = 0;
    Mem_free(dir);
    Url *url = Url_resolveText(context, text, fe->fontsDir);
    Mem_free(text);
    if (!url)
        return Res_noMemory;
    VfsHandle *h = nullptr;
    int r = Vfs_openForReading(context, &h, url);
    Url_free(url);
    if (r != Res_ok)
        return r;
    // When the stream cannot be made the handle is closed here.
    r = VfsByteStream_create(h, out, 1, 1);
    if (r != Res_ok)
        // The stream was only read or probed: a failed close loses nothing.
        (void)Vfs_close(h);
    return r;
}

// The ordering's prefix picks the collection's to-Unicode file; an ordering with none of the
// prefixes is success with no table.
int CMap_loadCollectionUnicode(EngineContext *context, const char *ordering, uint16_t **out)
{
    *out = nullptr;
    static constexpr const char *prefixes[] = {"CNS", "GB", "Japan", "Korea"};
    static constexpr const char *files[] = {"adobe-cns1-ucs2.dat", "adobe-gb1-ucs2.dat",
                                            "adobe-japan1-ucs2.dat", "adobe-korea1-ucs2.dat"};
    const char *file = nullptr;
    for (size_t i = 0; i < 4 && ordering; i++)
        if (startsWith(ordering, prefixes[i])) {
            file = files[i];
            break;
        }
    if (!file)
        return Res_ok;
    // A file that opens but cannot be read leaves no table and success.
    uint16_t *table = nullptr;
    ByteStream *s = nullptr;
    // The binary file first; the text file only when the binary one cannot be opened.
    int r = CMap_openDataFile(context, file, 0, &s);
    if (r == Res_ok) {
        if (CMap_readBinaryUnicode(s, &table) != Res_ok)
            table = nullptr;
    } else {
        r = CMap_openDataFile(context, file, 1, &s);
        if (r == Res_ok && CMap_parseToUnicode(s, &table) != Res_ok)
            table = nullptr;
    }
    if (s)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(s);
    *out = table;
    // The result of opening: a file that opened but failed to read gives success with a null
    // table; when neither opens, the second open's error.
    return r;
}

// A non-empty ordering argument wins over the CIDSystemInfo's; without a CIDSystemInfo no table is
// loaded.
int CMap_loadOrderingUnicode(EngineContext *context, const CMapSysInfo *sysinfo,
                             const char *ordering, uint16_t **out)
{
    *out = nullptr;
    if (!sysinfo)
        return Res_ok;
    const char *o = ordering && ordering[0] ? ordering : sysinfo->ordering;
    if (!o)
        return Res_ok;
    return CMap_loadCollectionUnicode(context, o, out);
}

// Layout: an 8-byte magic, the ordering (at most 32 bytes with NUL), the usecmap name (at most
// 65), then blocks of a 2-byte count, a flags byte (bits 0-2 the code length, 0x80 ranges) and
// count entries of a 2-byte CID, the low code and, for ranges, the high code.
int CMap_readBinary(EngineContext *context, const CMapSysInfo *sysinfo, ByteStream *stream,
                    uint32_t depth, CMap **out)
{
    *out = nullptr;
    char magic[8];
    for (char &m : magic) {
        int b = nextByte(stream);
        if (b < 0)
            return endStatus(stream);
        m = char(b);
    }
    // "BINCMAP3" has its blocks deflated and delta-coded; "BINCMAP1" is plain.
    bool delta = memcmp(magic, "BINCMAP3", 8) == 0;
    if (!delta && memcmp(magic, "BINCMAP1", 8) != 0)
        return CMap_errMagic;
    CMap *c = newCMap();
    if (!c)
        return Res_noMemory;
    // An empty name leaves the map without a parent.
    char use[65];
    int r = readHeaderString(stream, c->ordering, 32);
    if (r == Res_ok)
        r = readHeaderString(stream, use, 65);
    if (r == Res_ok && sysinfo)
        r = CMap_loadOrderingUnicode(context, sysinfo, c->ordering, &c->toUnicode);
    if (r == Res_ok && use[0]) {
        size_t n = strlen(use);
        c->useName = static_cast<char *>(Mem_malloc(n + 1));
        if (!c->useName)
            r = Res_noMemory;
        else
            memcpy(c->useName, use, n + 1);
        // The parent is loaded before the blocks, and its failure fails this map.
        if (r == Res_ok)
            r = depth >= CMap_maxUseDepth
                    ? CMap_errBadRange
                    : loadNamed(context, nullptr, use, nullptr, depth + 1, &c->parent);
    }
    ByteStream *in = stream, *flate = nullptr;
    if (r == Res_ok && delta) {
        r = Pdf_Filter_flateNew(stream, &flate);
        in = flate;
    }
    while (r == Res_ok) {
        uint64_t count = 0, flags = 0;
        r = readBE(in, 2, &count);
        // A zero count ends the blocks; the input ending first fails with the end status, so a
        // well-formed file always ends with a zero count.
        if (r != Res_ok || count == 0)
            break;
        r = readBE(in, 1, &flags);
        uint32_t n = uint32_t(flags & 7);
        bool range = flags & 0x80;
        if (r == Res_ok && (n < 1 || n > 6))
            r = CMap_errBadRange;
        // Codes of n bytes wrap at this value: 65536 for n 2.
        uint64_t mod = uint64_t(1) << (8 * n);
        uint64_t nextCode = 0, nextCid = 0;
        for (uint64_t i = 0; i < count && r == Res_ok; i++) {
            uint64_t cid = 0, low = 0, high = 0;
            r = readBE(in, 2, &cid);
            if (r == Res_ok)
                r = readBE(in, n, &low);
            if (r == Res_ok && range)
                r = readBE(in, n, &high);
            if (r != Res_ok)
                break;
            if (!range)
                high = low;
            // For delta files with codes of one or two bytes, the low code counts from the code
            // after the previous entry and the CID from the previous CID; a range's high is stored
            // as its width less one. Raw CID 100, low 0x10 and high 4 give codes 0x10 to 0x15 from
            // CID 100, then nextCode 0x16 and nextCid 105.
            if (delta && n <= 2) {
                low = (low + nextCode) % mod;
                cid = (cid + nextCid) & 0xFFFF;
                high = range ? (high + low + 1) % mod : low;
                nextCode = (high + 1) % mod;
                nextCid = (cid + (high >= low ? high - low : 0) + (range ? 0 : 1)) & 0xFFFF;
            }
            // Longer codes are stored as written in both kinds of file.
            r = CMap_addBinaryRange(c, n, low, high, uint32_t(cid));
        }
    }
    if (flate)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(flate);
    // Any error frees the partial map and, through CMap_free, the parent loaded for it.
    if (r != Res_ok) {
        CMap_free(c);
        return r;
    }
    sortRanges(c);
    *out = c;
    return Res_ok;
}

// Reads a table of count 2-byte units indexed by code: "BINCMAP2" deflated and delta-coded after
// the count, "BINCMAP0" plain; entries past count stay 0.
int CMap_readBinaryUnicode(ByteStream *stream, uint16_t **out)
{
    *out = nullptr;
    char magic[8];
    for (char &m : magic) {
        int b = nextByte(stream);
        if (b < 0)
            return endStatus(stream);
        m = char(b);
    }
    bool delta = memcmp(magic, "BINCMAP2", 8) == 0;
    if (!delta && memcmp(magic, "BINCMAP0", 8) != 0)
        return CMap_errMagic;
    uint64_t count = 0;
    // The count is read before inflation starts; at most 65535 entries fit the 65536-unit table.
    int r = readBE(stream, 2, &count);
    if (r != Res_ok)
        return r;
    uint16_t *table = static_cast<uint16_t *>(Mem_calloc(65536, sizeof(uint16_t)));
    if (!table)
        return Res_noMemory;
    ByteStream *in = stream, *flate = nullptr;
    if (delta) {
        r = Pdf_Filter_flateNew(stream, &flate);
        in = flate;
    }
    uint32_t previous = 0;
    for (uint64_t i = 0; i < count && r == Res_ok; i++) {
        uint64_t v = 0;
        r = readBE(in, 2, &v);
        if (r == Res_ok) {
            // In delta files each unit after the first is stored as its step from the previous one
            // less one: after 0x41 a stored 0 gives 0x42; the sum wraps in 16 bits.
            table[i] = uint16_t(delta && i > 0 ? v + previous + 1 : v);
            previous = table[i];
        }
    }
    if (flate)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(flate);
    if (r != Res_ok) {
        Mem_free(table);
        return r;
    }
    *out = table;
    return Res_ok;
}

int CMap_parseText(EngineContext *context, const CMapSysInfo *sysinfo, ByteStream *stream,
                   uint32_t depth, CMap **out)
{
    *out = nullptr;
    // Zeroed, so that freeing the token is harmless when none was read.
    Tokens t{};
    int r = PsLexer_create(stream, &t.lexer);
    if (r != Res_ok)
        return r;
    CMap *c = newCMap();
    // A failed allocation skips the parse; CMap_free then gets a null map.
    r = c ? parseTextBody(context, sysinfo, &t, depth, c) : Res_noMemory;
    PsToken_free(t.token);
    // The token and the lexer go on every path, success or not.
    PsToken_destroy(&t.lexer->base);
    if (r != Res_ok) {
        CMap_free(c);
        return r;
    }
    *out = c;
    return Res_ok;
}

int CMap_parseTextStream(EngineContext *context, const CMapSysInfo *sysinfo, ByteStream *stream,
                         CMap **out)
{
    return CMap_parseText(context, sysinfo, stream, 0, out);
}

int CMap_parseToUnicode(ByteStream *stream, uint16_t **out)
{
    *out = nullptr;
    // One reader for every to-Unicode text: the map the PDF fonts read,
    // laid out here as the 16-bit table; damage it passed over fails here.
    uint8_t *data = nullptr;
    size_t length = 0;
    ToUnicodeMap *map = nullptr;
    int r = readWhole(stream, &data, &length);
    if (r == Res_ok)
        r = ToUnicode_parse(data, length, &map);
    Mem_free(data);
    // Damage the parser passed over is returned as the error here, and no table is made.
    if (r == Res_ok && map->damage)
        r = map->damage;
    uint16_t *table = nullptr;
    if (r == Res_ok) {
        table = static_cast<uint16_t *>(Mem_malloc(65536 * sizeof(uint16_t)));
        r = table ? Res_ok : Res_noMemory;
    }
    if (r == Res_ok) {
        // Every code starts mapped to itself, so a code the map does not name reads as its own
        // value.
        for (uint32_t i = 0; i < 65536; i++)
            table[i] = uint16_t(i);
        r = fillUnicodeTable(map, table);
    }
    ToUnicode_free(map);
    if (r != Res_ok) {
        Mem_free(table);
        return r;
    }
    *out = table;
    return Res_ok;
}

int CMap_parseToUnicodeStream(ByteStream *stream, uint16_t **out)
{
    return CMap_parseToUnicode(stream, out);
}

// A copy of all 65536 units; a null table gives a null copy and success.
int CMap_copyUnicodeTable(uint16_t **out, const uint16_t *table)
{
    *out = nullptr;
    if (!table)
        return Res_ok;
    uint16_t *copy = static_cast<uint16_t *>(Mem_malloc(65536 * sizeof(uint16_t)));
    if (!copy)
        return Res_noMemory;
    memcpy(copy, table, 65536 * sizeof(uint16_t));
    *out = copy;
    return Res_ok;
}

void CMap_free(CMap *cmap)
{
    // Frees the map and then each usecmap parent in turn, without recursion; null frees nothing.
    while (cmap) {
        CMap *parent = cmap->parent;
        Mem_free(cmap->toUnicode);
        Mem_free(cmap->oneByte);
        Mem_free(cmap->twoByte);
        Mem_free(cmap->ranges);
        Mem_free(cmap->useName);
        Mem_free(cmap);
        cmap = parent;
    }
}

// window must hold six bytes; length 0 with CID 0 when nothing maps the code.
uint16_t CMap_lookup(const CMap *cmap, const uint8_t window[6], uint32_t *length)
{
    return lookupAt(cmap, window, 6, length);
}

const uint16_t *CMap_getMapTable(const CMap *cmap)
{
    return cmap ? cmap->toUnicode : nullptr;
}

// c is a CID plus one, as CMap_decodeString passes it: c 1 reads entry 0, the entry of CID 0.
// Without a table the CID itself is returned.
uint16_t CMap_mapCode(const uint16_t *table, uint32_t c)
{
    return table ? table[uint16_t(c - 1)] : uint16_t(c - 1);
}

int CMap_decodeString(EngineContext *context, const CMap *cmap, uint32_t mode, const uint8_t *bytes,
                      size_t length, char16_t **out)
{
    *out = nullptr;
    // Odd lengths drop the last byte: 00 41 00 42 07 gives "AB".
    if (cmap->kind == 2) {
        if (length / 2 > 0x7FFFFFF0)
            return Res_noMemory;
        // The codes of a UCS-2 CMap are the characters themselves, two
        // bytes each, high byte first as every CMap code is written; a
        // trailing odd byte is no code. A zero unit would end the text:
        // it is passed over.
        Ustr_buf b;
        Ustr_bufInit(&b, uint32_t(length / 2) + 1);
        for (size_t i = 0; i + 1 < length; i += 2) {
            const char16_t c = char16_t(bytes[i] << 8 | bytes[i + 1]);
            if (c && Ustr_bufAppend(&b, &c, 1) != Res_ok) {
                Ustr_bufFree(&b);
                return Res_noMemory;
            }
        }
        return Ustr_bufTake(&b, out);
    }
    // Charset kinds go to the charset converter, which gets the kind as its charset.
    if (cmap->kind != -1)
        return Charset_toUstrN(context, bytes, length, out, uint32_t(cmap->kind));
    if (length > 0x7FFFFFF0)
        return Res_noMemory;
    // Every code takes at least one byte: length + 1 units hold the text.
    Ustr_buf b;
    Ustr_bufInit(&b, uint32_t(length) + 1);
    const uint16_t *table = cmap->toUnicode;
    size_t at = 0;
    int err = Res_ok;
    while (at < length) {
        const uint8_t *p = bytes + at;
        size_t left = length - at;
        uint32_t n = 0;
        // Codes this map leaves at CID 0 are looked up in the parents, nearest first.
        uint32_t cid = lookupAt(cmap, p, left, &n);
        // The usecmap parents answer for codes this CMap leaves at 0.
        for (const CMap *parent = cmap->parent; cid == 0 && parent; parent = parent->parent)
            cid = lookupAt(parent, p, left, &n);
        // A code longer than the bytes left ends decoding; the text so far is still returned.
        if (n > left)
            break;
        // A code no record holds: CID 0 for one byte, and decoding goes on.
        if (n == 0)
            n = 1;
        // The CID plus one, capped at 65535: CID 0x41 gives 0x42 outside mode 1, while mode 1 maps
        // it through the to-Unicode table, entry 0x41.
        uint32_t v = std::min<uint32_t>(cid + 1, 65535);
        uint16_t unit = uint16_t(v);
        if (mode == 1) {
            // CID 0 has its own entry too: a to-Unicode map may give it text.
            unit = CMap_mapCode(table, v);
            // A code the table maps to 0 would end the text: U+FFFD stands in its place.
            if (unit == 0)
                unit = 0xFFFD;
        }
        const char16_t c = unit;
        if (int e = Ustr_bufAppend(&b, &c, 1)) {
            err = e;
            break;
        }
        at += n;
    }
    // The text is taken only when every append succeeded.
    if (!err)
        err = Ustr_bufTake(&b, out);
    Ustr_bufFree(&b);
    return err;
}
