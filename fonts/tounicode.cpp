// ToUnicode maps: the reader of the map text and the lookups of codes.
#include "fonts/tounicode.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "fonts/glyphnames.h"
#include "fonts/pdfcmap.h"
#include "fonts/pslexer.h"

namespace {

// Ranges of more codes than this are kept apart from the others, so that a
// lookup among the others looks back over a bounded stretch.
constexpr uint32_t kTuWide = 256;
// Caps how many ranges of kTuWide or more codes the reader keeps; each one is scanned on every
// lookup, however far its low code lies from the looked-up code.
constexpr uint32_t kTuMaxWide = 4096;
// The most bytes a token keeps; tuPut drops any bytes past this, so a longer string or name is cut
// short.
constexpr uint32_t kTuMaxString = 512;

enum TuTokenKind : uint32_t {
    TuTok_end = 0,
    TuTok_string,  // bytes in text/length
    TuTok_literal, // "/name": text without the slash
    TuTok_open,    // [
    TuTok_close,   // ]
    TuTok_word,    // a keyword or number
};

// The text is not terminated; only its first length bytes are meaningful.
struct TuToken {
    uint32_t kind;
    uint32_t length;
    uint8_t text[kTuMaxString];
};

// A cursor over the map text: pos only moves forward and never passes length.
struct TuLexer {
    const uint8_t *data;
    size_t length, pos;
};

// A NUL byte counts as white space, so stray zero bytes between tokens are skipped.
bool tuIsSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

bool tuIsDelimiter(uint8_t c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

int tuHex(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Silently truncates at kTuMaxString instead of failing, so an oversized token still lexes and
// keeps its first 512 bytes.
void tuPut(TuToken *t, uint8_t b)
{
    if (t->length < kTuMaxString)
        t->text[t->length++] = b;
}

// Reads a parenthesised string after its opening '(' up to the matching ')', counting nested
// parentheses so "(a(b)c)" yields "a(b)c". An unclosed string runs to the end of the text.
void tuLiteralString(TuLexer *x, TuToken *t)
{
    uint32_t depth = 1;
    while (x->pos < x->length) {
        uint8_t c = x->data[x->pos++];
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0)
                return;
        } else if (c == '\\' && x->pos < x->length) {
            uint8_t e = x->data[x->pos++];
            // Up to three octal digits make one byte, for example "\101" gives 0x41; a value over
            // 255 is cut to its low eight bits by the cast.
            if (e >= '0' && e <= '7') {
                uint32_t v = uint32_t(e - '0');
                for (int k = 0; k < 2 && x->pos < x->length && x->data[x->pos] >= '0' &&
                                x->data[x->pos] <= '7';
                     k++)
                    v = v * 8 + uint32_t(x->data[x->pos++] - '0');
                c = uint8_t(v);
            } else {
                // A negative result drops the backslash and its byte from the string.
                int b = PsString_escapedByte(e);
                if (b < 0)
                    continue; // a line continued
                c = uint8_t(b);
            }
        }
        tuPut(t, c);
    }
}

// The next token into *t (kind TuTok_end at the end of the text).
void tuNext(TuLexer *x, TuToken *t)
{
    t->length = 0;
    for (;;) {
        while (x->pos < x->length && tuIsSpace(x->data[x->pos]))
            x->pos++;
        if (x->pos >= x->length) {
            t->kind = TuTok_end;
            return;
        }
        uint8_t c = x->data[x->pos];
        if (c == '%') {
            while (x->pos < x->length && x->data[x->pos] != '\n' && x->data[x->pos] != '\r')
                x->pos++;
            continue;
        }
        x->pos++;
        // "<<" and, through the '>' case below, ">>" are dropped, so a dictionary's contents lex
        // as loose tokens.
        if (c == '<') {
            if (x->pos < x->length && x->data[x->pos] == '<') {
                x->pos++;
                continue; // a dictionary's delimiters say nothing here
            }
            t->kind = TuTok_string;
            // Hex digits pair into bytes and any other byte inside the brackets is ignored. An odd
            // digit count pads the last nibble with zero, so "<414>" gives 0x41 0x40.
            int high = -1;
            while (x->pos < x->length && x->data[x->pos] != '>') {
                int v = tuHex(x->data[x->pos++]);
                if (v < 0)
                    continue;
                if (high < 0) {
                    high = v;
                } else {
                    tuPut(t, uint8_t(high << 4 | v));
                    high = -1;
                }
            }
            if (high >= 0)
                tuPut(t, uint8_t(high << 4));
            if (x->pos < x->length)
                x->pos++;
            return;
        }
        if (c == '>')
            continue;
        if (c == '(') {
            t->kind = TuTok_string;
            tuLiteralString(x, t);
            return;
        }
        if (c == '[' || c == ']') {
            t->kind = c == '[' ? TuTok_open : TuTok_close;
            return;
        }
        // Braces and a stray ')' are skipped, so procedure bodies lex as their inner tokens.
        if (c == '{' || c == '}' || c == ')')
            continue;
        // Anything else reads up to the next space or delimiter. A keyword keeps its first byte; a
        // name drops the slash.
        t->kind = c == '/' ? TuTok_literal : TuTok_word;
        if (c != '/')
            tuPut(t, c);
        while (x->pos < x->length && !tuIsSpace(x->data[x->pos]) && !tuIsDelimiter(x->data[x->pos]))
            tuPut(t, x->data[x->pos++]);
        return;
    }
}

// Matches only a bare word of exactly this spelling; a string or name with the same bytes does not
// match.
bool tuIs(const TuToken *t, const char *word)
{
    size_t n = std::strlen(word);
    return t->kind == TuTok_word && t->length == n && std::memcmp(t->text, word, n) == 0;
}

// Reads the code bytes big-endian, so "<0102>" is 0x0102. At most ToUnicode_maxCodeBytes bytes
// take part.
uint32_t tuCode(const TuToken *t)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < t->length && i < ToUnicode_maxCodeBytes; i++)
        v = v << 8 | t->text[i];
    return v;
}

// Appends n units to the map's shared text pool and returns where they start. Entries store that
// offset rather than a pointer because the pool moves when it grows. Capacity starts at 256 and
// doubles until the units fit.
int tuPool(ToUnicodeMap *m, const char16_t *units, uint32_t n, uint32_t *offset)
{
    if (m->poolCount + n > m->poolCapacity) {
        uint32_t cap = m->poolCapacity ? m->poolCapacity * 2 : 256;
        while (cap < m->poolCount + n)
            cap *= 2;
        char16_t *p = static_cast<char16_t *>(Mem_realloc(m->pool, size_t(cap) * sizeof(char16_t)));
        if (!p)
            return Res_noMemory;
        m->pool = p;
        m->poolCapacity = cap;
    }
    *offset = m->poolCount;
    std::memcpy(m->pool + m->poolCount, units, size_t(n) * sizeof(char16_t));
    m->poolCount += n;
    return Res_ok;
}

// The text a destination token stands for: UTF-16 from a string (a lone
// byte is a character of its own), a glyph name through the glyph list.
uint32_t tuDestination(const TuToken *t, char16_t *units)
{
    uint32_t n = 0;
    if (t->kind == TuTok_string) {
        // A one-byte string such as "<41>" is taken as the character U+0041 rather than half a
        // unit.
        if (t->length == 1) {
            units[0] = t->text[0];
            return 1;
        }
        // Two bytes make one big-endian unit; an odd trailing byte is dropped, and output stops at
        // ToUnicode_maxText units.
        for (uint32_t i = 0; i + 1 < t->length && n < ToUnicode_maxText; i += 2)
            units[n++] = char16_t(Bytes_peekU16Be(t->text + i));
        return n;
    }
    // A number (the sections some writers mislabel "cidchar" and
    // "cidrange") is the character's value.
    if (t->kind == TuTok_word && t->length && t->length < 7) {
        // Only one to six decimal digits are accepted; for example "65" gives U+0041, while 0 and
        // values over 0xFFFF give nothing.
        uint32_t v = 0;
        for (uint32_t i = 0; i < t->length; i++) {
            if (t->text[i] < '0' || t->text[i] > '9')
                return 0;
            v = v * 10 + uint32_t(t->text[i] - '0');
        }
        if (!v || v > 0xFFFF)
            return 0;
        units[0] = char16_t(v);
        return 1;
    }
    if (t->kind == TuTok_literal && t->length < kTuMaxString) {
        char name[kTuMaxString + 1];
        std::memcpy(name, t->text, t->length);
        name[t->length] = 0;
        uint16_t u = 0;
        // A glyph name maps to a single code through the glyph list; a name that maps to 0 gives
        // no text.
        if (Pdf_Font_glyphNameToCode(nullptr, name, 0, &u) == Res_ok && u) {
            units[0] = u;
            return 1;
        }
    }
    return 0;
}

// Records one mapping for the codes low..high of the given byte length. An empty destination (n 0)
// or a full table adds nothing and still succeeds.
int tuAdd(ToUnicodeMap *m, uint32_t low, uint32_t high, uint32_t length, const char16_t *units,
          uint32_t n, uint8_t counting)
{
    if (!n || m->entryCount >= ToUnicode_maxEntries)
        return Res_ok;
    if (m->entryCount == m->entryCapacity) {
        uint32_t cap = m->entryCapacity ? m->entryCapacity * 2 : 64;
        ToUnicodeEntry *e = static_cast<ToUnicodeEntry *>(
            Mem_realloc(m->entries, size_t(cap) * sizeof(ToUnicodeEntry)));
        if (!e)
            return Res_noMemory;
        m->entries = e;
        m->entryCapacity = cap;
    }
    uint32_t offset = 0;
    int err = tuPool(m, units, n, &offset);
    if (err)
        return err;
    ToUnicodeEntry &e = m->entries[m->entryCount];
    e.low = low;
    e.high = high;
    e.text = offset;
    // The definition order settles ties between overlapping entries after sorting, and the later
    // definition wins.
    e.order = m->entryCount;
    e.textLength = uint16_t(n);
    e.length = uint8_t(length);
    e.counting = counting;
    m->entryCount++;
    // Sets one bit per code length in use (length 2 sets bit 1); ToUnicode_codeLength relies on
    // these bits. The length is at least 1 because every caller checks the code token first.
    m->lengthsSeen |= 1u << (length - 1);
    return Res_ok;
}

// Notes the first damage the reading passes over.
void tuDamage(ToUnicodeMap *m, int code)
{
    // Later damage never overwrites the first, and a code of 0 records nothing. That is why the
    // mislabelled "cid" sections, which pass kind 0, leave no damage of their own kind.
    if (!m->damage)
        m->damage = code;
}

// Whether t can stand for a section's text: a string, a glyph name, or in
// the mislabelled "cid" sections (bf 0) a number.
bool tuTextToken(const TuToken *t, bool bf)
{
    return t->kind == TuTok_string || t->kind == TuTok_literal || (!bf && t->kind == TuTok_word);
}

bool tuCodeToken(const TuToken *t)
{
    // A usable code is a string of one to ToUnicode_maxCodeBytes bytes.
    return t->kind == TuTok_string && t->length >= 1 && t->length <= ToUnicode_maxCodeBytes;
}

// Reads a section's next source code into a: 1 a string, 0 something else
// (damage of kind noted), -1 the section's end (the text's end noted as
// damage).
int tuSource(TuLexer *x, TuToken *a, ToUnicodeMap *m, const char *end, int kind)
{
    // The section's end keyword and the end of the text both stop the section; only the second
    // counts as damage.
    tuNext(x, a);
    if (a->kind == TuTok_end)
        tuDamage(m, CMap_errEnded);
    if (a->kind == TuTok_end || tuIs(a, end))
        return -1;
    if (a->kind != TuTok_string) {
        tuDamage(m, kind);
        return 0;
    }
    return 1;
}

// The pairs of a "beginbfchar" section up to its end (bf 0: the
// mislabelled "begincidchar").
int tuChars(TuLexer *x, TuToken *a, TuToken *b, ToUnicodeMap *m, const char *end, bool bf)
{
    // The destination is always read before the source is checked, so a bad source code drops only
    // its own pair and the tokens stay paired.
    char16_t units[ToUnicode_maxText];
    for (;;) {
        int source = tuSource(x, a, m, end, bf ? CMap_errBfchar : 0);
        if (source < 0)
            return Res_ok;
        if (!source)
            continue;
        tuNext(x, b);
        if (b->kind == TuTok_end || tuIs(b, end))
            tuDamage(m, b->kind == TuTok_end ? CMap_errEnded : CMap_errBfchar);
        if (b->kind == TuTok_end || tuIs(b, end))
            return Res_ok;
        // In a bf section a destination of the wrong kind is noted as damage but is still passed
        // on; tuDestination then yields no text and tuAdd skips it.
        if (bf && !tuTextToken(b, bf))
            tuDamage(m, CMap_errBfchar);
        if (!tuCodeToken(a))
            continue;
        uint32_t n = tuDestination(b, units);
        uint32_t code = tuCode(a);
        int err = tuAdd(m, code, code, a->length, units, n, 0);
        if (err)
            return err;
    }
}

// The triples of a "beginbfrange" section up to its end (bf 0: the
// mislabelled "begincidrange").
int tuRanges(TuLexer *x, TuToken *a, TuToken *b, TuToken *c, ToUnicodeMap *m, const char *end,
             bool bf)
{
    char16_t units[ToUnicode_maxText];
    const int kind = bf ? CMap_errBfrange : 0;
    for (;;) {
        int source = tuSource(x, a, m, end, kind);
        if (source < 0)
            return Res_ok;
        if (!source)
            continue;
        tuNext(x, b);
        if (b->kind == TuTok_end || tuIs(b, end) || b->kind != TuTok_string)
            tuDamage(m, b->kind == TuTok_end ? CMap_errEnded : kind);
        if (b->kind == TuTok_end || tuIs(b, end))
            return Res_ok;
        tuNext(x, c);
        if (c->kind == TuTok_end || tuIs(c, end) || (c->kind != TuTok_open && !tuTextToken(c, bf)))
            tuDamage(m, c->kind == TuTok_end ? CMap_errEnded : kind);
        if (c->kind == TuTok_end || tuIs(c, end))
            return Res_ok;
        // A range needs two codes of equal length in ascending order. An unusable range still has
        // its destination read, so the tokens that follow stay in step.
        bool usable =
            tuCodeToken(a) && tuCodeToken(b) && a->length == b->length && tuCode(a) <= tuCode(b);
        uint32_t low = usable ? tuCode(a) : 0, high = usable ? tuCode(b) : 0;
        if (c->kind == TuTok_open) {
            // One destination per code, in order.
            uint64_t code = low;
            // The whole bracketed list is consumed even past high. Entries beyond the range, or of
            // an unusable range, are read and dropped. The 64-bit count cannot wrap at 0xFFFFFFFF.
            for (;;) {
                tuNext(x, c);
                if (c->kind == TuTok_end)
                    tuDamage(m, CMap_errEnded);
                if (c->kind == TuTok_close || c->kind == TuTok_end || tuIs(c, end))
                    break;
                if (usable && code <= high) {
                    uint32_t n = tuDestination(c, units);
                    int err = tuAdd(m, uint32_t(code), uint32_t(code), a->length, units, n, 0);
                    if (err)
                        return err;
                }
                code++;
            }
            if (c->kind == TuTok_end || tuIs(c, end))
                return Res_ok;
            continue;
        }
        if (!usable)
            continue;
        uint32_t n = tuDestination(c, units);
        // Once kTuMaxWide wide ranges are held, further wide ranges are dropped; narrow ranges are
        // still added.
        if (high - low >= kTuWide && m->wideCount >= kTuMaxWide)
            continue;
        m->wideCount += high - low >= kTuWide;
        // Only a range of more than one code counts up its destination. For example "<20> <22>
        // <0041>" maps 0x21 to U+0042.
        int err = tuAdd(m, low, high, a->length, units, n, low != high);
        if (err)
            return err;
    }
}

// Reads codespace pairs up to "endcodespacerange". Each pair gives per-byte lower and upper
// bounds; pairs of unequal length and pairs beyond ToUnicode_maxSpaces are skipped.
void tuSpaces(TuLexer *x, TuToken *a, TuToken *b, ToUnicodeMap *m)
{
    for (;;) {
        tuNext(x, a);
        if (a->kind == TuTok_end || tuIs(a, "endcodespacerange"))
            return;
        if (a->kind != TuTok_string)
            continue;
        tuNext(x, b);
        if (b->kind == TuTok_end || tuIs(b, "endcodespacerange"))
            return;
        if (!tuCodeToken(a) || !tuCodeToken(b) || a->length != b->length ||
            m->spaceCount >= ToUnicode_maxSpaces)
            continue;
        ToUnicodeSpace &s = m->spaces[m->spaceCount++];
        std::memcpy(s.low, a->text, a->length);
        std::memcpy(s.high, b->text, b->length);
        s.length = uint8_t(a->length);
    }
}

// Sorts by low code, and by definition order among equal low codes, which gives the array
// ToUnicode_lookup searches.
bool tuEntryBefore(const ToUnicodeEntry &p, const ToUnicodeEntry &q)
{
    return p.low != q.low ? p.low < q.low : p.order < q.order;
}

// Units of entry e for code into text. A counting range counts up its
// destination's last character: a pair of surrogates counts as the one
// character it stands for, so the low unit carries into the high one
// (U+1D7FF + 1 is U+1D800, not a broken pair), and never past U+10FFFF.
uint32_t tuEntryText(const ToUnicodeMap *m, const ToUnicodeEntry &e, uint32_t code, char16_t *text)
{
    uint32_t n = e.textLength;
    std::memcpy(text, m->pool + e.text, size_t(n) * sizeof(char16_t));
    if (!e.counting)
        return n;
    // Counting adds the code's distance from the range's first code to the destination's last
    // character.
    uint32_t step = code - e.low;
    char16_t last = text[n - 1];
    if (n >= 2 && last >= 0xDC00 && last <= 0xDFFF && text[n - 2] >= 0xD800 &&
        text[n - 2] <= 0xDBFF) {
        // For example D835 DFFF is U+1D7FF; a step of 1 gives U+1D800, which is written back as
        // D836 DC00.
        uint32_t c = 0x10000 + ((uint32_t(text[n - 2]) - 0xD800) << 10) + (last - 0xDC00u);
        c = step > 0x10FFFF - c ? 0x10FFFF : c + step;
        text[n - 2] = char16_t(0xD800 + ((c - 0x10000) >> 10));
        text[n - 1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        // A single unit is incremented as is, with no carry into the unit before it.
        text[n - 1] = char16_t(last + step);
    }
    return n;
}

} // namespace

// Any parse problem except running out of memory still yields a map: damage records only the first
// problem. Null data reads as empty text, and so does a map without "begincmap … endcmap".
int ToUnicode_parse(const uint8_t *data, size_t length, ToUnicodeMap **out)
{
    *out = nullptr;
    ToUnicodeMap *m = static_cast<ToUnicodeMap *>(Mem_calloc(1, sizeof(ToUnicodeMap)));
    // The three tokens are allocated on the heap because each one carries a kTuMaxString-byte
    // buffer.
    TuToken *tokens = static_cast<TuToken *>(Mem_malloc(3 * sizeof(TuToken)));
    if (!m || !tokens) {
        Mem_free(m);
        Mem_free(tokens);
        return Res_noMemory;
    }
    TuToken *a = tokens, *b = tokens + 1, *c = tokens + 2;
    TuLexer x{data, data ? length : 0, 0};
    int err = Res_ok;
    // The token before the current one, for "usecmap".
    bool previousLiteral = false, begun = false, ended = false;
    // Holds the last name token, so that "/Name usecmap" can copy Name into useName.
    char previous[ToUnicode_nameLength] = {0};
    for (;;) {
        tuNext(&x, a);
        if (a->kind == TuTok_end)
            break;
        begun = begun || tuIs(a, "begincmap");
        // An "endcmap" counts only after a "begincmap", so a stray one does not mark the text as
        // complete.
        ended = ended || (begun && tuIs(a, "endcmap"));
        if (tuIs(a, "begincodespacerange"))
            tuSpaces(&x, a, b, m);
        else if (tuIs(a, "beginbfchar"))
            err = tuChars(&x, a, b, m, "endbfchar", true);
        else if (tuIs(a, "begincidchar"))
            err = tuChars(&x, a, b, m, "endcidchar", false);
        else if (tuIs(a, "beginbfrange"))
            err = tuRanges(&x, a, b, c, m, "endbfrange", true);
        else if (tuIs(a, "begincidrange"))
            err = tuRanges(&x, a, b, c, m, "endcidrange", false);
        else if (tuIs(a, "usecmap") && previousLiteral)
            std::memcpy(m->useName, previous, sizeof previous);
        if (err)
            break;
        // After a section reader returns, a holds that section's last token, so a name read inside
        // a section never carries over to "usecmap".
        previousLiteral = a->kind == TuTok_literal && a->length < ToUnicode_nameLength;
        if (previousLiteral) {
            std::memcpy(previous, a->text, a->length);
            previous[a->length] = 0;
        }
    }
    Mem_free(tokens);
    if (!ended)
        tuDamage(m, CMap_errEnded);
    // Sorting moves the entries, so the wide list is rebuilt from scratch. Its indices then come
    // out in ascending order, and the early stop in ToUnicode_lookup depends on that.
    m->wideCount = 0; // counted again once sorted
    if (!err && m->entryCount) {
        std::sort(m->entries, m->entries + m->entryCount, tuEntryBefore);
        for (uint32_t i = 0; i < m->entryCount; i++)
            m->wideCount += m->entries[i].high - m->entries[i].low >= kTuWide;
        if (m->wideCount) {
            m->wide = static_cast<uint32_t *>(Mem_malloc(size_t(m->wideCount) * sizeof(uint32_t)));
            // On failure err is set, and the map is freed below instead of being returned without
            // its wide list.
            if (!m->wide)
                err = Res_noMemory;
            uint32_t k = 0;
            for (uint32_t i = 0; m->wide && i < m->entryCount; i++)
                if (m->entries[i].high - m->entries[i].low >= kTuWide)
                    m->wide[k++] = i;
        }
    }
    if (err) {
        ToUnicode_free(m);
        return err;
    }
    *out = m;
    return Res_ok;
}

// Accepts null; frees the entry, wide and pool arrays together with the map.
void ToUnicode_free(ToUnicodeMap *m)
{
    if (!m)
        return;
    Mem_free(m->entries);
    Mem_free(m->wide);
    Mem_free(m->pool);
    Mem_free(m);
}

// Copies the text mapped to code, as a code of length bytes, into text and returns its unit count;
// 0 means no mapping. text needs room for ToUnicode_maxText units.
uint32_t ToUnicode_lookup(const ToUnicodeMap *m, uint32_t code, uint32_t length, char16_t *text)
{
    if (!m || !m->entryCount)
        return 0;
    // The last entry whose low code is at most the code.
    uint32_t lo = 0, hi = m->entryCount;
    // Binary search: lo ends as the number of entries whose low code is at most code, so only
    // entries before lo can hold it.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (m->entries[mid].low <= code)
            lo = mid + 1;
        else
            hi = mid;
    }
    const ToUnicodeEntry *best = nullptr;
    // Narrow entries that hold the code start at most kTuWide - 1 before it.
    for (uint32_t i = lo; i-- > 0;) {
        const ToUnicodeEntry &e = m->entries[i];
        // Entries are sorted by low, so once an entry starts kTuWide or more codes before code, no
        // earlier narrow entry can reach it. The 64-bit sum cannot wrap.
        if (uint64_t(e.low) + kTuWide <= code)
            break;
        // The code length must match as well. Among matching entries the latest definition wins,
        // whether it was found here or among the wide ranges.
        if (e.length == length && e.high >= code && (!best || e.order > best->order))
            best = &e;
    }
    // Wide ranges anywhere before.
    for (uint32_t k = 0; k < m->wideCount && m->wide[k] < lo; k++) {
        // Wide ranges are checked whatever their distance from code; the scan stops at the first
        // one that starts after code.
        const ToUnicodeEntry &e = m->entries[m->wide[k]];
        if (e.length == length && e.high >= code && (!best || e.order > best->order))
            best = &e;
    }
    return best ? tuEntryText(m, *best, code, text) : 0;
}

// Decides how many bytes, at most left and ToUnicode_maxCodeBytes, make the next code. The
// codespace ranges decide first; then the entry lengths in use; then two bytes.
uint32_t ToUnicode_codeLength(const ToUnicodeMap *m, const uint8_t *bytes, size_t left)
{
    if (!left)
        return 0;
    uint32_t most = left < ToUnicode_maxCodeBytes ? uint32_t(left) : ToUnicode_maxCodeBytes;
    // The first match is the shortest length whose every byte lies within one space's bounds. For
    // example, with spaces <00>–<80> and <8140>–<9FFC>, the bytes 85 50 fail at one byte and fit
    // at two.
    if (m && m->spaceCount) {
        for (uint32_t n = 1; n <= most; n++)
            for (uint32_t s = 0; s < m->spaceCount; s++) {
                const ToUnicodeSpace &sp = m->spaces[s];
                if (sp.length != n)
                    continue;
                bool inside = true;
                for (uint32_t k = 0; k < n && inside; k++)
                    inside = bytes[k] >= sp.low[k] && bytes[k] <= sp.high[k];
                if (inside)
                    return n;
            }
    }
    uint32_t seen = m ? m->lengthsSeen : 0;
    if (seen) {
        char16_t text[ToUnicode_maxText];
        uint32_t shortest = 0;
        // Tries the lengths in use from shortest to longest and takes the first one that has a
        // mapping for these bytes.
        for (uint32_t n = 1; n <= ToUnicode_maxCodeBytes; n++) {
            if (!(seen & 1u << (n - 1)))
                continue;
            if (!shortest)
                shortest = n;
            if (n > most)
                break;
            uint32_t code = 0;
            for (uint32_t k = 0; k < n; k++)
                code = code << 8 | bytes[k];
            if (ToUnicode_lookup(m, code, n, text))
                return n;
        }
        // With no mapping, takes the shortest length in use when it fits in what is left, and
        // otherwise everything that is left.
        return shortest && shortest <= most ? shortest : most;
    }
    // A map with no spaces and no entries, or no map, reads two-byte codes, or a single byte when
    // only one remains.
    return most < 2 ? most : 2;
}
