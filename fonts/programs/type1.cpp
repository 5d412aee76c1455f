// Type 1 font programs: eexec decryption, the dictionary reader and the
// charstring interpreter.
#include "fonts/programs/type1.h"
#include "core/text/number.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/cstr.h"
#include "fonts/docfonts.h"
#include "fonts/embeddedfont.h"
#include "fonts/glyphnames.h"
#include "fonts/programs/cff.h"
#include "fonts/pslexer.h"
#include "graphics/glyphpath.h"

namespace {

// ------------------------------------------------------------- eexec

// The key's step: r' = (c + r) * kEexecA + kEexecB (mod 65536).
constexpr uint32_t kEexecA = 52845u, kEexecB = 22719u;

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
}

// Decrypts n cipher bytes from `from` into `out` (the same place allowed)
// from key r; the key after them. The key runs in 32 bits: only its low 16
// matter, and the step keeps them exact without a mask at each byte. Four
// bytes a turn, so the loop's own count costs little beside the key's
// chain.
uint32_t decryptRun(const uint8_t *from, uint8_t *out, size_t n, uint32_t r)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (size_t k = 0; k < 4; k++) { // a fixed count: laid out flat
            const uint32_t c = from[i + k];
            out[i + k] = static_cast<uint8_t>(c ^ (r >> 8));
            r = (c + r) * kEexecA + kEexecB;
        }
    }
    for (; i < n; i++) {
        const uint32_t c = from[i];
        out[i] = static_cast<uint8_t>(c ^ (r >> 8));
        r = (c + r) * kEexecA + kEexecB;
    }
    return r;
}

// The next source byte (the look-ahead replayed first), or -1.
int sourceByte(EexecStream *e)
{
    if (e->lookPos < e->lookCount)
        return e->lookAhead[e->lookPos++];
    uint8_t b = 0;
    if (ByteStream_readByte(e->source, &b) != Res_ok)
        return -1;
    return b;
}

// The first fill: finds the form of the encrypted part. 0 or an error.
int eexecStart(EexecStream *e)
{
    e->started = 1;
    int c;
    do {
        c = sourceByte(e);
    } while (c >= 0 && isSpace(c));
    uint32_t n = 0;
    while (c >= 0) {
        e->lookAhead[n++] = static_cast<uint8_t>(c);
        if (n == 4)
            break;
        c = sourceByte(e);
    }
    if (n < 4) {
        int s = ByteStream_takeStatus(e->source);
        return s ? s : Type1_eexecError;
    }
    e->hex = 1;
    for (uint32_t i = 0; i < 4; i++)
        if (Hex_digitValue(e->lookAhead[i]) < 0)
            e->hex = 0;
    e->lookCount = 4;
    e->lookPos = 0;
    if (!e->hex && e->lookAhead[0] == 128) {
        // A segment header of the binary layout: 6 bytes.
        e->lookPos = 4;
        for (int i = 0; i < 2; i++)
            if (sourceByte(e) < 0)
                return Type1_eexecError;
    }
    return Res_ok;
}

// The next cipher byte, or -1 at the end of the data.
int cipherByte(EexecStream *e)
{
    if (!e->hex)
        return sourceByte(e);
    int v = 0;
    for (int i = 0; i < 2; i++) {
        int c;
        do {
            c = sourceByte(e);
        } while (c >= 0 && isSpace(c));
        int h = c < 0 ? -1 : Hex_digitValue(c);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

int eexecGetByte(ByteStream *stream)
{
    EexecStream *e = reinterpret_cast<EexecStream *>(stream);
    if (e->statusWord)
        return ByteStream_end;
    if (!e->started) {
        int rc = eexecStart(e);
        if (rc) {
            e->statusWord = rc;
            e->base.status = rc;
            return ByteStream_end;
        }
    }
    const uint32_t limit = e->fillLimit && e->fillLimit < EexecStream_bufferSize
                               ? e->fillLimit
                               : EexecStream_bufferSize;
    for (;;) {
        uint32_t n = 0;
        while (!e->ended && n < limit) {
            ByteStream *source = e->source;
            if (!e->hex && !e->drop && e->lookPos >= e->lookCount &&
                source->readPtr < source->end) {
                // Binary cipher bytes are taken straight from the source's
                // window, a run at a time, instead of one call per byte.
                const uint8_t *from = source->readPtr;
                const uint32_t take =
                    static_cast<uint32_t>(std::min<ptrdiff_t>(source->end - from, limit - n));
                e->r = static_cast<uint16_t>(decryptRun(from, e->buffer + n, take, e->r));
                source->readPtr = from + take;
                n += take;
                continue;
            }
            int c = cipherByte(e);
            if (c < 0) {
                e->ended = 1;
                break;
            }
            uint8_t plain = static_cast<uint8_t>(c ^ (e->r >> 8));
            e->r = static_cast<uint16_t>((static_cast<uint32_t>(c) + e->r) * kEexecA + kEexecB);
            if (e->drop) {
                e->drop--;
                continue;
            }
            e->buffer[n++] = plain;
        }
        if (n == 0) {
            e->base.readPtr = e->base.end = e->buffer;
            return ByteStream_end;
        }
        e->base.readPtr = e->buffer + 1;
        e->base.end = e->buffer + n;
        return e->buffer[0];
    }
}

int eexecClose(ByteStream *stream)
{
    Mem_free(stream);
    return Res_ok;
}

// The eexec key after n more cipher bytes, without decrypting them. Each
// byte moves the key by r' = 52845 (c + r) + 22719 (mod 65536), so sixteen
// bytes move it by one step of the same form: r16 = A^16 r + sum of
// A^(16-j) c_j + 22719 (A^15 + ... + 1), A = 52845, all mod 65536.

struct EexecPowers {
    uint16_t power[17]; // A^0 .. A^16
    uint16_t blockStep; // the constant term of a step of sixteen bytes
};

constexpr EexecPowers makeEexecPowers()
{
    EexecPowers w{};
    uint32_t x = 1, sum = 0;
    for (int i = 0; i <= 16; i++) {
        w.power[i] = static_cast<uint16_t>(x);
        if (i < 16)
            sum = (sum + x) & 0xFFFFu;
        x = (x * kEexecA) & 0xFFFFu;
    }
    w.blockStep = static_cast<uint16_t>(sum * kEexecB);
    return w;
}

constexpr EexecPowers kEexecPowers = makeEexecPowers();

uint16_t eexecSkip(uint16_t r, const uint8_t *c, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const uint16_t *pw = kEexecPowers.power;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low =
        _mm_setr_epi16(int16_t(pw[16]), int16_t(pw[15]), int16_t(pw[14]), int16_t(pw[13]),
                       int16_t(pw[12]), int16_t(pw[11]), int16_t(pw[10]), int16_t(pw[9]));
    const __m128i high =
        _mm_setr_epi16(int16_t(pw[8]), int16_t(pw[7]), int16_t(pw[6]), int16_t(pw[5]),
                       int16_t(pw[4]), int16_t(pw[3]), int16_t(pw[2]), int16_t(pw[1]));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), low),
                                  _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), high));
        s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
        s = _mm_add_epi16(s, _mm_srli_si128(s, 4));
        s = _mm_add_epi16(s, _mm_srli_si128(s, 2));
        const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
        r = static_cast<uint16_t>(r * uint32_t(pw[16]) + sum + kEexecPowers.blockStep);
    }
#endif
    for (; i < n; i++)
        r = static_cast<uint16_t>((uint32_t(c[i]) + r) * kEexecA + kEexecB);
    return r;
}

// Decrypts n eexec bytes in place from key r.
void eexecDecrypt(uint8_t *bytes, size_t n, uint16_t r)
{
    (void)decryptRun(bytes, bytes, n, r);
}

// ------------------------------------------------------------- names

void nameDictFree(NameDict *dict)
{
    Type1Block *b = dict->blocks;
    while (b) {
        Type1Block *next = b->next;
        Mem_free(b);
        b = next;
    }
    *dict = NameDict{};
}

// size bytes (rounded up to 8) cut from the dictionary's newest block, a
// new shared block made when it lacks the room; null without memory. Only
// sizes up to a quarter of a block come here.
uint8_t *blockBytes(Type1Block *b)
{
    return reinterpret_cast<uint8_t *>(b + 1);
}

static_assert(sizeof(Type1Block) % alignof(NameDictEntry) == 0, "blocks keep entries aligned");

void *blockTake(NameDict *dict, size_t size)
{
    size = (size + 7) & ~size_t(7);
    Type1Block *b = dict->blocks;
    if (!b || b->size - b->used < size) {
        b = static_cast<Type1Block *>(Mem_malloc(sizeof(Type1Block) + Type1_blockSize));
        if (!b)
            return nullptr;
        b->used = 0;
        b->size = Type1_blockSize;
        b->next = dict->blocks;
        dict->blocks = b;
    }
    void *at = blockBytes(b) + b->used;
    b->used += static_cast<uint32_t>(size);
    return at;
}

char *copyText(NameDict *dict, const char *text, size_t length)
{
    char *c = static_cast<char *>(blockTake(dict, length + 1));
    if (c) {
        memcpy(c, text, length);
        c[length] = 0;
    }
    return c;
}

// ------------------------------------------------------------- parser

// The next token, switching to the decrypted stream at "eexec"; null at
// the end of the input or once an error is set.
PsToken *Type1_nextToken(Type1Parser *p)
{
    if (p->error)
        return nullptr;
    for (;;) {
        PsToken *t = static_cast<PsToken *>(PsToken_next(&p->lexer->base));
        if (!t) {
            p->error = PsToken_status(&p->lexer->base);
            return nullptr;
        }
        if (PsToken_equals(t, "eexec")) {
            PsToken_free(t);
            if (p->clearText) {
                p->error = Type1_eexecError;
                return nullptr;
            }
            PsToken_destroy(&p->lexer->base);
            p->lexer = nullptr;
            EexecStream *e = EexecStream_create(p->stream);
            if (!e) {
                p->error = Res_noMemory;
                return nullptr;
            }
            p->clearText = p->stream;
            p->stream = &e->base;
            int rc = PsLexer_create(p->stream, &p->lexer);
            if (rc) {
                p->error = rc;
                return nullptr;
            }
            continue;
        }
        if (t->kind == PsToken_name && PsToken_equals(t, "closefile")) {
            PsToken_free(t);
            return nullptr;
        }
        return t;
    }
}

// The next token when it is an integer: its value in *v, true.
bool nextInteger(Type1Parser *p, int32_t *v)
{
    PsToken *t = Type1_nextToken(p);
    if (!t)
        return false;
    bool ok = t->kind == PsToken_integer;
    *v = t->value;
    PsToken_free(t);
    return ok;
}

// The next token is the executable name text.
bool nextNameIs(Type1Parser *p, const char *text)
{
    PsToken *t = Type1_nextToken(p);
    if (!t)
        return false;
    bool ok = t->kind == PsToken_name && PsToken_equals(t, text);
    PsToken_free(t);
    return ok;
}

// After "RD": one space byte, then length raw bytes into the dictionary's
// blocks.
int readRaw(Type1Parser *p, int32_t length, uint8_t **out, int code)
{
    *out = nullptr;
    if (length < 0)
        return code;
    uint8_t space = 0;
    if (ByteStream_readByte(p->stream, &space) != Res_ok)
        return code;
    NameDict *dict = &p->charStrings;
    const size_t want = static_cast<size_t>(length);
    if (want <= Type1_blockSize / 4) {
        // Read in place at the end of the newest block, which keeps the
        // bytes only once they have all arrived.
        uint8_t *data = static_cast<uint8_t *>(blockTake(dict, want ? want : 1));
        if (!data)
            return Res_noMemory;
        if (ByteStream_readExact(p->stream, data, want) != Res_ok)
            return code;
        *out = data;
        return Res_ok;
    }
    // A long charstring gets a block of its own, which grows with the
    // bytes that arrive, so a length the data does not back costs no more
    // memory than the data itself.
    size_t capacity = want < Type1_rawStep ? want : size_t(Type1_rawStep);
    Type1Block *block = static_cast<Type1Block *>(Mem_malloc(sizeof(Type1Block) + capacity));
    if (!block)
        return Res_noMemory;
    for (size_t have = 0; have < want; have = capacity) {
        if (have == capacity) {
            capacity = want - have < have ? want : have * 2;
            Type1Block *grown =
                static_cast<Type1Block *>(Mem_realloc(block, sizeof(Type1Block) + capacity));
            if (!grown) {
                Mem_free(block);
                return Res_noMemory;
            }
            block = grown;
        }
        if (ByteStream_readExact(p->stream, blockBytes(block) + have, capacity - have) != Res_ok) {
            Mem_free(block);
            return code;
        }
    }
    // Full: later cuts go to a new shared block. It goes behind the
    // newest block, which keeps taking small cuts.
    block->used = block->size = static_cast<uint32_t>(capacity);
    Type1Block *newest = dict->blocks;
    if (newest) {
        block->next = newest->next;
        newest->next = block;
    } else {
        block->next = nullptr;
        dict->blocks = block;
    }
    *out = blockBytes(block);
    return Res_ok;
}

// The decrypting stream when CharStrings bytes may be left encrypted: it
// is current, binary, and reads straight from its source (nothing to
// replay or drop). Null otherwise.
EexecStream *deferringStream(Type1Parser *p)
{
    if (!p->deferEexec || !p->clearText || p->error)
        return nullptr;
    EexecStream *e = reinterpret_cast<EexecStream *>(p->stream);
    if (!e->started || e->hex || e->drop || e->lookPos < e->lookCount || e->ended || e->statusWord)
        return nullptr;
    return e;
}

// readRaw for a CharStrings entry read through e (deferringStream): the
// bytes the stream has decrypted are copied as they are, the rest straight
// from the source still encrypted, the stream's key moved past them. The
// entry records where its encrypted bytes start and their key.
int readRawDeferred(Type1Parser *p, EexecStream *e, int32_t length, NameDictEntry *entry)
{
    const int code = Type1_badCharStrings;
    uint8_t space = 0;
    if (ByteStream_readByte(p->stream, &space) != Res_ok)
        return code;
    const size_t want = static_cast<size_t>(length);
    uint8_t *data = static_cast<uint8_t *>(blockTake(&p->charStrings, want ? want : 1));
    if (!data)
        return Res_noMemory;
    const size_t held = static_cast<size_t>(e->base.end - e->base.readPtr);
    const size_t plain = want < held ? want : held;
    memcpy(data, e->base.readPtr, plain);
    e->base.readPtr += plain;
    entry->data = data;
    if (plain == want)
        return Res_ok;
    // The stream's window is used up: its key is that of the source's next
    // byte, the first of the entry's still encrypted ones.
    ByteStream *source = e->source;
    uint16_t r = e->r;
    for (size_t at = plain; at < want;) {
        if (source->readPtr >= source->end && ByteStream_available(source, 0) <= 0)
            return code;
        const size_t have = static_cast<size_t>(source->end - source->readPtr);
        const size_t step = want - at < have ? want - at : have;
        memcpy(data + at, source->readPtr, step);
        r = eexecSkip(r, source->readPtr, step);
        source->readPtr += step;
        at += step;
    }
    entry->eexecFrom = static_cast<uint16_t>(plain);
    entry->eexecKey = e->r;
    e->r = r;
    return Res_ok;
}

// The next token is the name "RD" or "-|".
bool nextIsRD(Type1Parser *p)
{
    PsToken *t = Type1_nextToken(p);
    if (!t)
        return false;
    bool ok = t->kind == PsToken_name && (PsToken_equals(t, "RD") || PsToken_equals(t, "-|"));
    PsToken_free(t);
    return ok;
}

bool fastSubrHead(Type1Parser *p, int32_t index, int32_t *length);
bool fastSubrEnd(Type1Parser *p);

int Type1_parseSubrs(Type1Parser *p)
{
    if (p->haveSubrs)
        return Type1_subrsTwice;
    p->haveSubrs = 1;
    int32_t n = 0;
    if (!nextInteger(p, &n) || n <= 0 || n > 65535 || !nextNameIs(p, "array"))
        return p->error ? p->error : Type1_badSubrs;
    p->subrs = static_cast<Type1Subr *>(Mem_calloc(static_cast<size_t>(n), sizeof(Type1Subr)));
    if (!p->subrs)
        return Res_noMemory;
    p->subrCount = static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; i++) {
        int32_t index = 0, length = 0;
        // Most entries stand plainly in the bytes at hand; the token reader
        // takes the others.
        if (!fastSubrHead(p, i, &length)) {
            if (!nextNameIs(p, "dup") || !nextInteger(p, &index) || index != i ||
                !nextInteger(p, &length) || !nextIsRD(p))
                return p->error ? p->error : Type1_badSubrs;
        }
        int rc = readRaw(p, length, &p->subrs[i].data, Type1_badSubrs);
        if (rc)
            return rc;
        p->subrs[i].length = static_cast<uint32_t>(length);
        if (fastSubrEnd(p))
            continue;
        PsToken *t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badSubrs;
        bool noaccess = t->kind == PsToken_name && PsToken_equals(t, "noaccess");
        PsToken_free(t);
        if (noaccess && !nextNameIs(p, "put"))
            return p->error ? p->error : Type1_badSubrs;
    }
    return Res_ok;
}

// A new entry of the given name in front of the dictionary, its data still
// to come; null without memory.
NameDictEntry *addEntry(NameDict *dict, const char *name, size_t length)
{
    NameDictEntry *e = static_cast<NameDictEntry *>(blockTake(dict, sizeof(NameDictEntry)));
    char *copy = e ? copyText(dict, name, length) : nullptr;
    if (!copy)
        return nullptr;
    *e = NameDictEntry{};
    e->eexecFrom = Type1_plainEntry;
    e->name = copy;
    e->next = dict->head;
    dict->head = e;
    dict->count++;
    return e;
}

// Bytes that go on a token: neither white space (nor another control
// byte) nor a delimiter. One table look-up per byte of the entries' names.
struct TokenBytes {
    bool regular[256];
};

constexpr TokenBytes makeTokenBytes()
{
    TokenBytes t{};
    for (int c = 0; c < 256; c++)
        t.regular[c] = c >= 33 && !PsLexer_isDelimiter(c);
    return t;
}

constexpr TokenBytes kTokenBytes = makeTokenBytes();

// From q: white space skipped, then one plain token (not starting with a
// delimiter). *token and *n are its bytes; the result is the byte after
// it, or null when the token is not plainly there or may run on past end.
const uint8_t *windowToken(const uint8_t *q, const uint8_t *end, const uint8_t **token, uint32_t *n)
{
    while (q < end && *q < 33)
        q++;
    if (q >= end || PsLexer_isDelimiter(*q))
        return nullptr;
    const uint8_t *begin = q;
    while (q < end && kTokenBytes.regular[*q])
        q++;
    if (q >= end)
        return nullptr;
    *token = begin;
    *n = static_cast<uint32_t>(q - begin);
    return q;
}

bool tokenIs(const uint8_t *token, uint32_t n, const char *text)
{
    return n == strlen(text) && memcmp(token, text, n) == 0;
}

// From q: a token of at most nine digits, its value in *value; the byte
// after it, or null (nothing read) when it is no such token.
const uint8_t *windowNumber(const uint8_t *q, const uint8_t *end, int32_t *value)
{
    const uint8_t *digits = nullptr;
    uint32_t n = 0;
    q = windowToken(q, end, &digits, &n);
    if (!q || n > 9)
        return nullptr;
    int32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (digits[i] < '0' || digits[i] > '9')
            return nullptr;
        v = v * 10 + (digits[i] - '0');
    }
    *value = v;
    return q;
}

// From q: a literal name, "/" and at least one more byte, *name and *n
// its text; the byte after it, or null when it is not plainly there. The
// name "eexec" is refused: the token reader switches streams at it,
// whatever its kind.
const uint8_t *windowLiteral(const uint8_t *q, const uint8_t *end, const uint8_t **name,
                             uint32_t *n)
{
    while (q < end && *q < 33)
        q++;
    if (q >= end || *q != '/')
        return nullptr;
    const uint8_t *begin = ++q;
    while (q < end && kTokenBytes.regular[*q])
        q++;
    const uint32_t length = static_cast<uint32_t>(q - begin);
    if (q >= end || length == 0 || tokenIs(begin, length, "eexec"))
        return nullptr;
    *name = begin;
    *n = length;
    return q;
}

// From q: the token "RD" or "-|"; the byte after it, or null.
const uint8_t *windowRD(const uint8_t *q, const uint8_t *end)
{
    const uint8_t *rd = nullptr;
    uint32_t n = 0;
    q = windowToken(q, end, &rd, &n);
    return q && (tokenIs(rd, n, "RD") || tokenIs(rd, n, "-|")) ? q : nullptr;
}

// A CharStrings entry's head, "/name length RD", read straight from the
// bytes the stream holds: the stream is left after "RD", where the token
// reader leaves it. False, with nothing read, when the head is not
// plainly there (a comment, a token running past the bytes at hand, any
// other form): the token reader then takes it. Most entries of a program
// read this way, at a fraction of the reader's cost.
bool fastEntryHead(Type1Parser *p, const uint8_t **name, uint32_t *nameLength, int32_t *length)
{
    if (p->error || !p->lexer)
        return false;
    const uint8_t *q = p->stream->readPtr, *end = p->stream->end;
    const uint8_t *begin = nullptr;
    uint32_t n = 0;
    if (!(q = windowLiteral(q, end, &begin, &n)))
        return false;
    int32_t value = 0;
    if (!(q = windowNumber(q, end, &value)) || !(q = windowRD(q, end)))
        return false;
    p->stream->readPtr = q;
    *name = begin;
    *nameLength = n;
    *length = value;
    return true;
}

// A Subrs entry's head, "dup index length RD", read straight from the bytes
// the stream holds as fastEntryHead reads a CharStrings entry's; false,
// with nothing read, when it is not plainly there with this index.
bool fastSubrHead(Type1Parser *p, int32_t index, int32_t *length)
{
    if (p->error || !p->lexer)
        return false;
    const uint8_t *q = p->stream->readPtr, *end = p->stream->end;
    const uint8_t *dup = nullptr;
    uint32_t n = 0;
    int32_t at = -1;
    if (!(q = windowToken(q, end, &dup, &n)) || !tokenIs(dup, n, "dup") ||
        !(q = windowNumber(q, end, &at)) || at != index || !(q = windowNumber(q, end, length)) ||
        !(q = windowRD(q, end)))
        return false;
    p->stream->readPtr = q;
    return true;
}

// The first plain token of the bytes the stream holds after an entry's
// data (windowToken), a fill of the stream's window first when that data
// used it up; *end is the window's end. Null when the token reader is to
// take what follows.
const uint8_t *firstWindowToken(Type1Parser *p, const uint8_t **token, uint32_t *n,
                                const uint8_t **end)
{
    if (p->error || !p->lexer)
        return nullptr;
    if (p->stream->readPtr >= p->stream->end && ByteStream_available(p->stream, 0) <= 0)
        return nullptr;
    *end = p->stream->end;
    return windowToken(p->stream->readPtr, *end, token, n);
}

// A Subrs entry's end, "NP", "|" or "noaccess put", read straight from the
// bytes at hand; false, with nothing read, when it is not plainly there.
bool fastSubrEnd(Type1Parser *p)
{
    const uint8_t *token = nullptr, *end = nullptr;
    uint32_t n = 0;
    const uint8_t *q = firstWindowToken(p, &token, &n, &end);
    if (!q)
        return false;
    if (tokenIs(token, n, "noaccess")) {
        q = windowToken(q, end, &token, &n);
        if (!q || !tokenIs(token, n, "put"))
            return false;
    } else if (!tokenIs(token, n, "NP") && !tokenIs(token, n, "|")) {
        return false;
    }
    p->stream->readPtr = q;
    return true;
}

// An entry's end, "ND", "|" or "|-", read straight from the bytes at hand;
// false, with nothing read, when it is not plainly there.
bool fastEntryEnd(Type1Parser *p)
{
    const uint8_t *token = nullptr, *end = nullptr;
    uint32_t n = 0;
    const uint8_t *q = firstWindowToken(p, &token, &n, &end);
    if (!q || !(tokenIs(token, n, "ND") || tokenIs(token, n, "|") || tokenIs(token, n, "|-")))
        return false;
    p->stream->readPtr = q;
    return true;
}

int parseCharStringEntries(Type1Parser *p);

int Type1_parseCharStrings(Type1Parser *p)
{
    if (p->haveCharStrings)
        return Type1_charStringsTwice;
    p->haveCharStrings = 1;
    EexecStream *e = deferringStream(p);
    if (e)
        e->fillLimit = Type1_deferredFill;
    int rc = parseCharStringEntries(p);
    // The stream is the same one while the entries are read: "eexec" does
    // not stand inside them.
    if (e)
        e->fillLimit = 0;
    return rc;
}

// The entries, from the token before "begin" to "end".
int parseCharStringEntries(Type1Parser *p)
{
    for (;;) {
        PsToken *t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badCharStrings;
        bool begin = t->kind == PsToken_name && PsToken_equals(t, "begin");
        PsToken_free(t);
        if (begin)
            break;
    }
    for (;;) {
        NameDictEntry *e = nullptr;
        int32_t length = 0;
        const uint8_t *name = nullptr;
        uint32_t nameLength = 0;
        if (fastEntryHead(p, &name, &nameLength, &length)) {
            e = addEntry(&p->charStrings, reinterpret_cast<const char *>(name), nameLength);
            if (!e)
                return Res_noMemory;
        } else {
            PsToken *t = Type1_nextToken(p);
            if (!t)
                return p->error ? p->error : Type1_badCharStrings;
            if (t->kind == PsToken_name && PsToken_equals(t, "end")) {
                PsToken_free(t);
                return Res_ok;
            }
            if (t->kind != PsToken_literal) {
                PsToken_free(t);
                return Type1_badCharStrings;
            }
            e = addEntry(&p->charStrings, t->text, t->length);
            PsToken_free(t);
            if (!e)
                return Res_noMemory;
            if (!nextInteger(p, &length) || !nextIsRD(p))
                return p->error ? p->error : Type1_badCharStrings;
        }
        EexecStream *deferring =
            length > 0 && uint32_t(length) <= Type1_blockSize / 4 ? deferringStream(p) : nullptr;
        int rc = deferring ? readRawDeferred(p, deferring, length, e)
                           : readRaw(p, length, &e->data, Type1_badCharStrings);
        if (rc)
            return rc;
        e->length = static_cast<uint32_t>(length);
        // The entry ends with "ND", "|" or "|-"; anything else means the
        // length did not match the data, and what follows is not an entry.
        if (fastEntryEnd(p))
            continue;
        PsToken *t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badCharStrings;
        bool ended = t->kind == PsToken_name &&
                     (PsToken_equals(t, "ND") || PsToken_equals(t, "|") || PsToken_equals(t, "|-"));
        PsToken_free(t);
        if (!ended)
            return Type1_badCharStrings;
    }
}

// An Encoding entry "dup index /name put" with 0 <= index < size, read
// straight from the bytes the stream holds and stored: true. False, with
// nothing read, when it is not plainly there (p->error set when there was
// no memory for the name).
bool fastEncodingEntry(Type1Parser *p, int32_t size)
{
    if (p->error || !p->lexer)
        return false;
    const uint8_t *q = p->stream->readPtr, *end = p->stream->end;
    const uint8_t *token = nullptr, *name = nullptr;
    uint32_t n = 0, nameLength = 0;
    int32_t index = -1;
    if (!(q = windowToken(q, end, &token, &n)) || !tokenIs(token, n, "dup") ||
        !(q = windowNumber(q, end, &index)) || index >= size ||
        !(q = windowLiteral(q, end, &name, &nameLength)) ||
        !(q = windowToken(q, end, &token, &n)) || !tokenIs(token, n, "put"))
        return false;
    char *copy = Cstr_ndup(reinterpret_cast<const char *>(name), nameLength);
    if (!copy) {
        p->error = Res_noMemory;
        return false;
    }
    p->stream->readPtr = q;
    Mem_free(p->encoding[index]);
    p->encoding[index] = copy;
    return true;
}

int Type1_parseEncoding(Type1Parser *p)
{
    if (p->haveEncoding)
        return Type1_encodingTwice;
    p->haveEncoding = 1;
    PsToken *t = Type1_nextToken(p);
    if (!t)
        return p->error ? p->error : Type1_badEncoding;
    if (t->kind == PsToken_name && PsToken_equals(t, "StandardEncoding")) {
        PsToken_free(t);
        p->standardEncoding = 1;
        return Res_ok;
    }
    int32_t n = t->kind == PsToken_integer ? t->value : 0;
    PsToken_free(t);
    if (n <= 0 || n > 65536 || !nextNameIs(p, "array"))
        return p->error ? p->error : Type1_badEncoding;
    p->encoding = static_cast<char **>(Mem_calloc(static_cast<size_t>(n), sizeof(char *)));
    if (!p->encoding)
        return Res_noMemory;
    p->encodingSize = static_cast<uint32_t>(n);
    for (;;) {
        // Most entries stand plainly in the bytes at hand as "dup index
        // /name put"; the token reader takes the rest and what ends them.
        if (fastEncodingEntry(p, n))
            continue;
        if (p->error)
            return p->error;
        t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badEncoding;
        bool def = t->kind == PsToken_name && PsToken_equals(t, "def");
        bool dup = t->kind == PsToken_name && PsToken_equals(t, "dup");
        PsToken_free(t);
        if (def)
            return Res_ok;
        if (!dup)
            continue;
        // A malformed entry ends the Encoding; the input ending does not.
        t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badEncoding;
        int32_t index = t->kind == PsToken_integer ? t->value : -1;
        PsToken_free(t);
        if (index < 0 || index >= n)
            return Res_ok;
        t = Type1_nextToken(p);
        if (!t)
            return p->error ? p->error : Type1_badEncoding;
        if (t->kind != PsToken_literal) {
            PsToken_free(t);
            return Res_ok;
        }
        char *name = Cstr_ndup(t->text, t->length);
        PsToken_free(t);
        if (!name)
            return Res_noMemory;
        t = Type1_nextToken(p);
        if (!t) {
            Mem_free(name);
            return p->error ? p->error : Type1_badEncoding;
        }
        bool put = t->kind == PsToken_name && PsToken_equals(t, "put");
        PsToken_free(t);
        // An entry counts only once its "put" is read.
        if (!put) {
            Mem_free(name);
            return Res_ok;
        }
        Mem_free(p->encoding[index]);
        p->encoding[index] = name;
    }
}

// "[" then a decimal first entry (an exponent, as in "1.0E-3", counts):
// its reciprocal's integer part, kept positive (1000 when it comes out 0).
int Type1_parseFontMatrix(Type1Parser *p)
{
    if (!nextNameIs(p, "["))
        return p->error;
    PsToken *t = Type1_nextToken(p);
    if (!t)
        return p->error;
    const double v = std::fabs(Std_atof(t->text));
    PsToken_free(t);
    if (v >= 1) {
        double units = 1 / v;
        p->unitsPerEm = units >= 1 ? static_cast<uint16_t>(units) : 1000;
    } else if (v > 0) {
        double units = 1 / v + 1e-6;
        p->unitsPerEm = units < 65535 ? static_cast<uint16_t>(units) : 1000;
        if (!p->unitsPerEm)
            p->unitsPerEm = 1000;
    }
    return Res_ok;
}

void parserInit(Type1Parser *p, ByteStream *stream, EngineContext *context, PdfGlyphNameList *names)
{
    *p = Type1Parser{};
    p->stream = stream;
    p->engine = context;
    p->names = names;
    p->lenIV = 4;
    p->unitsPerEm = 1000;
}

// The start: a segment header of the binary layout (first byte 128) is
// skipped, then a reader is made over the stream.
int Type1_init(Type1Parser *p)
{
    uint8_t first = 0;
    if (ByteStream_readByte(p->stream, &first) == Res_ok) {
        if (first == 128) {
            if (ByteStream_skip(p->stream, 5) != Res_ok)
                return Type1_noCharStrings;
        } else {
            p->stream->readPtr--;
        }
    }
    return PsLexer_create(p->stream, &p->lexer);
}

int parseAll(Type1Parser *p)
{
    int rc = Type1_init(p);
    if (rc)
        return rc;
    while (PsToken *t = Type1_nextToken(p)) {
        int err = Res_ok;
        if (t->kind == PsToken_literal) {
            if (PsToken_equals(t, "FontName")) {
                if (!p->fontName) {
                    PsToken *n = Type1_nextToken(p);
                    if (n && n->kind == PsToken_literal)
                        p->fontName = Cstr_ndup(n->text, n->length);
                    else if (!p->error)
                        err = Type1_badFontName;
                    if (n && n->kind == PsToken_literal && !p->fontName)
                        err = Res_noMemory;
                    PsToken_free(n);
                }
            } else if (PsToken_equals(t, "lenIV")) {
                // -1 (charstrings not encrypted) reads as a name token.
                PsToken *n = Type1_nextToken(p);
                if (n && n->kind == PsToken_integer)
                    p->lenIV = n->value;
                else if (n && n->kind == PsToken_name && PsToken_equals(n, "-1"))
                    p->lenIV = -1;
                PsToken_free(n);
            } else if (PsToken_equals(t, "FontMatrix")) {
                err = Type1_parseFontMatrix(p);
            } else if (PsToken_equals(t, "Encoding")) {
                err = Type1_parseEncoding(p);
            } else if (PsToken_equals(t, "CharStrings")) {
                err = Type1_parseCharStrings(p);
            } else if (PsToken_equals(t, "Subrs")) {
                err = Type1_parseSubrs(p);
            }
        }
        PsToken_free(t);
        if (err && !p->error)
            p->error = err;
    }
    return p->error;
}

} // namespace

EexecStream *EexecStream_create(ByteStream *source)
{
    EexecStream *e = static_cast<EexecStream *>(Mem_calloc(1, sizeof(EexecStream)));
    if (!e)
        return nullptr;
    e->base.getByte = eexecGetByte;
    e->base.close = eexecClose;
    e->source = source;
    e->r = 55665;
    e->drop = 4;
    return e;
}

NameDictEntry *NameDict_at(NameDict *dict, uint32_t i)
{
    if (i >= dict->count)
        return nullptr;
    if (!dict->cursor || i < dict->cursorIndex) {
        dict->cursor = dict->head;
        dict->cursorIndex = 0;
    }
    while (dict->cursorIndex < i) {
        dict->cursor = dict->cursor->next;
        dict->cursorIndex++;
    }
    return dict->cursor;
}

void Type1_freeParser(Type1Parser *p)
{
    if (p->lexer)
        PsToken_destroy(&p->lexer->base);
    if (p->clearText)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(p->stream);
    // The Subrs' bytes go with the dictionary's blocks.
    nameDictFree(&p->charStrings);
    for (uint32_t i = 0; i < p->encodingSize; i++)
        Mem_free(p->encoding[i]);
    Mem_free(p->encoding);
    Mem_free(p->subrs);
    Mem_free(p->fontName);
    *p = Type1Parser{};
}

int Type1_parse(EngineContext *context, ByteStream *stream, PdfGlyphNameList *names,
                Type1Parser *parser)
{
    parserInit(parser, stream, context, names);
    return parseAll(parser);
}

int Type1_parseDeferred(EngineContext *context, ByteStream *stream, PdfGlyphNameList *names,
                        Type1Parser *parser)
{
    parserInit(parser, stream, context, names);
    parser->deferEexec = 1;
    return parseAll(parser);
}

const uint8_t *Type1_entryBytes(const NameDictEntry *entry, uint8_t **copy)
{
    *copy = nullptr;
    if (entry->eexecFrom == Type1_plainEntry)
        return entry->data;
    uint8_t *bytes = static_cast<uint8_t *>(Mem_malloc(entry->length));
    if (!bytes)
        return nullptr;
    memcpy(bytes, entry->data, entry->length);
    eexecDecrypt(bytes + entry->eexecFrom, entry->length - entry->eexecFrom, entry->eexecKey);
    *copy = bytes;
    return bytes;
}

int Type1_entryMetrics(const NameDictEntry *entry, int32_t lenIV, int32_t *sideBearing,
                       int32_t *advance)
{
    // hsbw or sbw with its operands takes at most 22 bytes after the lenIV
    // bytes. A charstring whose metrics do not stand within them (more
    // operands first, or a lenIV too long for the copy) gets an error
    // here: building its glyph decrypts it all and reads them.
    constexpr uint32_t kMost = 22, kHead = 64;
    uint8_t head[kHead];
    const uint32_t skip = lenIV > 0 ? static_cast<uint32_t>(lenIV) : 0;
    if (entry->eexecFrom == Type1_plainEntry)
        return Type1_glyphMetrics(entry->data, entry->length, lenIV, sideBearing, advance);
    if (skip > kHead - kMost) {
        *sideBearing = 0;
        *advance = 0;
        return Type1_noSideBearing;
    }
    const uint32_t n = std::min(entry->length, skip + kMost);
    memcpy(head, entry->data, n);
    if (entry->eexecFrom < n)
        eexecDecrypt(head + entry->eexecFrom, n - entry->eexecFrom, entry->eexecKey);
    return Type1_glyphMetrics(head, n, lenIV, sideBearing, advance);
}

namespace {

// The style value of the faces this loader makes.
constexpr uintptr_t faceStyle = 1;

// Numbers and operators that the charstrings of one font may read in all,
// subroutines included. A real glyph reads a few hundred, so the largest
// fonts stay far below it; glyphs that each run nested subroutines up to
// the interpreter's bound for one glyph would otherwise take minutes.
constexpr uint64_t kFontTokens = uint64_t(1) << 28;

int buildGlyphBounded(GlyphPath *outline, const Type1Subr *subrs, uint32_t subrCount,
                      const uint8_t *bytes, uint32_t length, int32_t *sideBearing, int32_t *advance,
                      int32_t lenIV, uint64_t *fontTokens);

// Builds the font from what the parser collected: each CharStrings entry
// with a glyph code becomes a glyph, the font is registered, and the
// encoding table is made when asked for. *font is the font (also on
// failure, for the caller to release).
int Type1_buildFont(Type1Parser *p, EngineContext *context, PdfGlyphNameList *names,
                    EmbeddedFont **font, uint16_t **encoding)
{
    if (!p->haveEncoding)
        return Type1_noEncoding;
    if (!p->haveCharStrings)
        return Type1_noCharStrings;
    int rc = EmbeddedFont_create(context, p->fontName ? p->fontName : "", p->unitsPerEm, faceStyle,
                                 font);
    EmbeddedFont *f = *font;
    uint64_t tokensLeft = kFontTokens;
    for (uint32_t i = 0; !rc && i < p->charStrings.count; i++) {
        NameDictEntry *e = NameDict_at(&p->charStrings, i);
        uint16_t code = 0;
        // The program's ".notdef" replaces the default glyph 0: it is what
        // a code whose name the program lacks draws (most often nothing).
        const bool notdef = std::strcmp(e->name, ".notdef") == 0;
        if (!notdef)
            rc = Pdf_Font_glyphNameToCode(names, e->name, 1, &code);
        if (rc || (code == 0 && !notdef))
            continue;
        GlyphPath *outline = nullptr;
        rc = GlyphPath_create(&outline, GlyphPath_kindCodes);
        if (rc)
            break;
        int32_t sb = 0, adv = 0;
        rc = buildGlyphBounded(outline, p->subrs, p->subrCount, e->data, e->length, &sb, &adv,
                               p->lenIV, &tokensLeft);
        if (!rc)
            rc = GlyphPath_finish(outline);
        if (rc) {
            GlyphPath_destroy(outline);
            break;
        }
        rc = EmbeddedFont_addGlyph(f, code, outline, sb, adv);
    }
    bool registered = false;
    if (!rc) {
        rc = FontEngine_registerEmbedded(context, f);
        registered = rc == Res_ok;
    }
    if (!rc && encoding && p->encoding) {
        uint16_t *table = static_cast<uint16_t *>(Mem_calloc(256, sizeof(uint16_t)));
        if (!table)
            rc = Res_noMemory;
        for (uint32_t i = 0; !rc && i < p->encodingSize && i < 256; i++)
            if (p->encoding[i])
                rc = Pdf_Font_glyphNameToCode(names, p->encoding[i], 0, &table[i]);
        if (rc)
            Mem_free(table);
        else
            *encoding = table;
    }
    // The caller releases the font when this fails: its entry in the font
    // engine goes too, or the face would stay registered for nobody.
    if (rc && registered)
        Font_unregister(context, f->face);
    return rc;
}

} // namespace

int Type1_load(EngineContext *context, ByteStream *stream, PdfGlyphNameList *names,
               EmbeddedFont **font, uint16_t **encoding)
{
    *font = nullptr;
    if (encoding)
        *encoding = nullptr;
    Type1Parser p;
    int rc = Type1_parse(context, stream, names, &p);
    EmbeddedFont *f = nullptr;
    if (!rc)
        rc = Type1_buildFont(&p, context, names, &f, encoding);
    Type1_freeParser(&p);
    if (rc) {
        EmbeddedFont_release(f);
        return rc;
    }
    *font = f;
    return Res_ok;
}

// ------------------------------------------------------ charstrings

namespace {

// Numbers and operators read in one glyph, subroutines included. A real
// glyph reads a few thousand at most; nested subroutines that each call the
// next many times would otherwise multiply into a practically endless run.
constexpr uint32_t maxTokens = 1u << 20;

struct Type1Charstring {
    int32_t args[Type1_maxArguments];
    uint32_t depth;
    GlyphPath *outline;
    const Type1Subr *subrs;
    uint32_t subrCount;
    int32_t x, y;
    int32_t sbx;
    int32_t wx;
    uint32_t haveWidth;
    uint32_t haveSideBearing;
    int32_t lenIV;
    uint32_t callDepth;
    uint32_t flex;
    int32_t lastX, lastY;
    uint32_t tokens;     // numbers and operators read so far
    uint32_t tokenLimit; // how many may be read
};

int emitMove(Type1Charstring *s)
{
    int rc = GlyphPath_moveTo(s->outline, GlyphPath_subWrap(s->x, s->lastX),
                              GlyphPath_subWrap(s->y, s->lastY));
    s->lastX = s->x;
    s->lastY = s->y;
    return rc;
}

int emitLine(Type1Charstring *s)
{
    int rc = GlyphPath_lineTo(s->outline, GlyphPath_subWrap(s->x, s->lastX),
                              GlyphPath_subWrap(s->y, s->lastY));
    s->lastX = s->x;
    s->lastY = s->y;
    return rc;
}

// A curve through three points given relative to each other, starting at
// the current point.
int emitCurve(Type1Charstring *s, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, int32_t dx3,
              int32_t dy3)
{
    int32_t x1 = GlyphPath_addWrap(s->x, dx1), y1 = GlyphPath_addWrap(s->y, dy1);
    int32_t x2 = GlyphPath_addWrap(x1, dx2), y2 = GlyphPath_addWrap(y1, dy2);
    int32_t x3 = GlyphPath_addWrap(x2, dx3), y3 = GlyphPath_addWrap(y2, dy3);
    int rc = GlyphPath_curveTo(s->outline, GlyphPath_subWrap(x1, s->lastX),
                               GlyphPath_subWrap(y1, s->lastY), GlyphPath_subWrap(x2, x1),
                               GlyphPath_subWrap(y2, y1), GlyphPath_subWrap(x3, x2),
                               GlyphPath_subWrap(y3, y2));
    s->x = s->lastX = x3;
    s->y = s->lastY = y3;
    return rc;
}

// An accented glyph (seac): the outline becomes the accent header naming
// the base and accent characters by their standard codes, which the font
// composes when the glyph is drawn. The accent's origin lies at adx - asb
// from the glyph's side-bearing point.
int writeAccent(Type1Charstring *s, const int32_t *a)
{
    auto clamp16 = [](int64_t v) {
        return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
    };
    int64_t dx = int64_t(a[1]) - a[0] + s->sbx;
    return GlyphPath_setHeader(s->outline, static_cast<int16_t>(Cff_standardCodes[a[3] & 255]),
                               static_cast<int16_t>(Cff_standardCodes[a[4] & 255]), clamp16(dx),
                               clamp16(a[2]));
}

int run(Type1Charstring *s, const uint8_t *bytes, uint32_t length);

int Type1_callSubr(Type1Charstring *s)
{
    if (s->depth < 1)
        return Type1_tooFewArguments;
    int32_t n = s->args[--s->depth];
    if (s->flex && n == 2)
        return Res_ok;
    if (s->flex && n == 0) {
        if (s->depth < 17)
            return Type1_tooFewArguments;
        const int32_t *a = s->args + s->depth - 17;
        // The reference point, then two curves of three points each.
        int32_t rx = GlyphPath_addWrap(s->x, a[0]), ry = GlyphPath_addWrap(s->y, a[1]);
        s->x = rx;
        s->y = ry;
        int rc = emitCurve(s, a[2], a[3], a[4], a[5], a[6], a[7]);
        if (!rc)
            rc = emitCurve(s, a[8], a[9], a[10], a[11], a[12], a[13]);
        s->depth = 0;
        s->flex = 0;
        return rc;
    }
    // An entry without bytes is as bad as a missing one.
    if (n < 0 || static_cast<uint32_t>(n) >= s->subrCount || !s->subrs[n].data ||
        !s->subrs[n].length)
        return Type1_badSubr;
    if (s->callDepth + 1 >= Type1_maxSubrDepth)
        return Type1_subrsTooDeep;
    s->callDepth++;
    int rc = run(s, s->subrs[n].data, s->subrs[n].length);
    if (rc == -1)
        rc = Res_ok; // returned
    else if (!rc)
        s->callDepth--;
    return rc;
}

int push(Type1Charstring *s, int32_t v)
{
    if (s->depth >= Type1_maxArguments)
        return Type1_badCharstring;
    s->args[s->depth++] = v;
    return Res_ok;
}

// The bytes of a charstring being read, decrypted as they are taken.
struct CharstringBytes {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t pos;
    uint16_t r;
    bool encrypted;
};

bool nextByte(CharstringBytes &in, int *out)
{
    if (in.pos >= in.length)
        return false;
    uint8_t c = in.bytes[in.pos++];
    if (in.encrypted) {
        uint8_t plain = static_cast<uint8_t>(c ^ (in.r >> 8));
        in.r = static_cast<uint16_t>((c + in.r) * 52845u + 22719u);
        c = plain;
    }
    *out = c;
    return true;
}

// A number operand opened by byte v (32 or more).
int readNumber(CharstringBytes &in, int v, int32_t *out)
{
    int32_t value;
    if (v <= 246) {
        value = v - 139;
    } else if (v <= 254) {
        int w;
        if (!nextByte(in, &w))
            return Type1_badCharstring;
        value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
    } else {
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) {
            int b;
            if (!nextByte(in, &b))
                return Type1_badCharstring;
            u = u << 8 | static_cast<uint32_t>(b);
        }
        value = static_cast<int32_t>(u);
    }
    *out = value;
    return Res_ok;
}

// The path operators: moves (gathered as flex points inside a flex),
// lines, curves and closepath.
int pathOperator(Type1Charstring *s, int v)
{
    int rc = Res_ok;
    int32_t *a = s->args;
    uint32_t d = s->depth;
    auto need = [&](uint32_t n) { return d >= n; };
    switch (v) {
    case 4: // vmoveto
        if (!need(1))
            return Type1_tooFewArguments;
        if (s->flex) {
            if (d >= Type1_maxArguments)
                return Type1_badCharstring;
            a[d] = a[d - 1];
            a[d - 1] = 0;
            s->depth = d + 1;
            break;
        }
        s->y = GlyphPath_addWrap(s->y, a[d - 1]);
        rc = emitMove(s);
        s->depth = 0;
        break;
    case 5:
        if (!need(2))
            return Type1_tooFewArguments;
        s->x = GlyphPath_addWrap(s->x, a[0]);
        s->y = GlyphPath_addWrap(s->y, a[1]);
        rc = emitLine(s);
        s->depth = 0;
        break;
    case 6:
    case 7:
        if (!need(1))
            return Type1_tooFewArguments;
        {
            int32_t &c = v == 6 ? s->x : s->y;
            c = GlyphPath_addWrap(c, a[0]);
        }
        rc = emitLine(s);
        s->depth = 0;
        break;
    case 8:
        if (!need(6))
            return Type1_tooFewArguments;
        rc = emitCurve(s, a[0], a[1], a[2], a[3], a[4], a[5]);
        s->depth = 0;
        break;
    case 30:
        if (!need(4))
            return Type1_tooFewArguments;
        rc = emitCurve(s, 0, a[0], a[1], a[2], a[3], 0);
        s->depth = 0;
        break;
    case 31:
        if (!need(4))
            return Type1_tooFewArguments;
        rc = emitCurve(s, a[0], 0, a[1], a[2], 0, a[3]);
        s->depth = 0;
        break;
    case 9:
        rc = GlyphPath_close(s->outline);
        s->depth = 0;
        break;
    case 21:
    case 22:
        if (!need(v == 21 ? 2 : 1))
            return Type1_tooFewArguments;
        if (s->flex) {
            if (v == 22) {
                if (d >= Type1_maxArguments)
                    return Type1_badCharstring;
                a[d] = 0;
                s->depth = d + 1;
            }
            break;
        }
        s->x = GlyphPath_addWrap(s->x, a[v == 21 ? d - 2 : d - 1]);
        if (v == 21)
            s->y = GlyphPath_addWrap(s->y, a[d - 1]);
        rc = emitMove(s);
        s->depth = 0;
        break;
    default: return Type1_badCharstring;
    }
    return rc;
}

// The two-byte operators (escape 12 then op): hints, seac, sbw, div,
// callothersubr, pop and setcurrentpoint.
int escapeOperator(Type1Charstring *s, int op)
{
    int rc = Res_ok;
    int32_t *a = s->args;
    uint32_t d = s->depth;
    auto need = [&](uint32_t n) { return d >= n; };
    switch (op) {
    case 0:
    case 1:
    case 2: s->depth = 0; break;
    case 6: // seac: asb adx ady bchar achar
        if (!need(5))
            return Type1_tooFewArguments;
        rc = writeAccent(s, a + d - 5);
        s->depth = 0;
        break;
    case 7: // sbw: sbx sby wx wy
        if (!need(3))
            return Type1_tooFewArguments;
        s->sbx = a[0];
        s->y = a[1];
        s->wx = a[2];
        s->haveWidth = s->haveSideBearing = 1;
        s->x = s->sbx;
        s->depth = 0;
        break;
    case 12:
        if (!need(2))
            return Type1_tooFewArguments;
        if (a[d - 1] == 0 || (a[d - 2] == INT32_MIN && a[d - 1] == -1))
            return Type1_badCharstring;
        a[d - 2] = a[d - 2] / a[d - 1];
        s->depth = d - 1;
        break;
    case 16: {
        if (!need(2))
            return Type1_tooFewArguments;
        int32_t other = a[d - 1];
        int32_t n = a[d - 2];
        if (n < 0 || static_cast<uint32_t>(n) + 2 > d)
            return Type1_tooFewArguments;
        if (other == 0 || other == 2)
            return Type1_othersubrDirect;
        s->depth = d - 2 - static_cast<uint32_t>(n);
        if (other == 1) {
            s->flex = 1;
        } else if (other == 3) {
            a[s->depth] = 3;
        }
        break;
    }
    case 17:
        if (s->depth >= Type1_maxArguments)
            return Type1_badCharstring;
        s->depth++;
        break;
    case 33: break;
    default: return Type1_badCharstring;
    }
    return rc;
}

// Interprets bytes (encrypted); -1 when a return ended it.
int run(Type1Charstring *s, const uint8_t *bytes, uint32_t length)
{
    uint32_t skip = s->lenIV < 0 ? 0 : static_cast<uint32_t>(s->lenIV);
    if (length < skip)
        return Type1_badCharstring;
    CharstringBytes in = {bytes, length, 0, 4330, s->lenIV >= 0};
    int v = 0;
    for (uint32_t i = 0; i < skip; i++)
        // Past the end of the data the loop below ends at once.
        (void)nextByte(in, &v);
    while (nextByte(in, &v)) {
        if (++s->tokens > s->tokenLimit)
            return Type1_badCharstring;
        int rc = Res_ok;
        if (v >= 32) {
            int32_t value;
            rc = readNumber(in, v, &value);
            if (rc)
                return rc;
            rc = push(s, value);
            if (rc)
                return rc;
            continue;
        }
        int32_t *a = s->args;
        uint32_t d = s->depth;
        switch (v) {
        case 1:
        case 3:
        case 14: s->depth = 0; break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 21:
        case 22:
        case 30:
        case 31: rc = pathOperator(s, v); break;
        case 10: rc = Type1_callSubr(s); break;
        case 11:
            if (s->callDepth == 0)
                return Type1_returnOutside;
            s->callDepth--;
            return -1;
        case 13:
            if (d < 2)
                return Type1_tooFewArguments;
            s->sbx = a[0];
            s->wx = a[1];
            s->haveWidth = s->haveSideBearing = 1;
            s->x = s->sbx;
            s->y = 0;
            s->depth = 0;
            break;
        case 15: break;
        case 12: {
            int op;
            if (!nextByte(in, &op))
                return Type1_badCharstring;
            rc = escapeOperator(s, op);
            break;
        }
        default: return Type1_badCharstring;
        }
        if (rc)
            return rc;
    }
    return Res_ok;
}

// Interprets one charstring. fontTokens (null: no bound but the glyph's
// own) holds the numbers and operators left for all the glyphs of a font:
// the glyph's are taken from it, and a glyph that would need more than are
// left is a bad charstring.
int buildGlyphBounded(GlyphPath *outline, const Type1Subr *subrs, uint32_t subrCount,
                      const uint8_t *bytes, uint32_t length, int32_t *sideBearing, int32_t *advance,
                      int32_t lenIV, uint64_t *fontTokens)
{
    if (sideBearing)
        *sideBearing = 0;
    if (advance)
        *advance = 0;
    Type1Charstring s{};
    s.outline = outline;
    s.subrs = subrs;
    s.subrCount = subrCount;
    s.lenIV = lenIV;
    s.tokenLimit = maxTokens;
    if (fontTokens && *fontTokens < maxTokens)
        s.tokenLimit = uint32_t(*fontTokens);
    int rc = run(&s, bytes, length);
    if (fontTokens)
        *fontTokens -= std::min<uint64_t>(s.tokens, *fontTokens);
    if (rc == -1)
        rc = Type1_returnOutside;
    if (rc)
        return rc;
    if (!s.haveSideBearing)
        return Type1_noSideBearing;
    if (!s.haveWidth)
        return Type1_noAdvance;
    if (sideBearing)
        *sideBearing = s.sbx;
    if (advance)
        *advance = s.wx;
    return Res_ok;
}

} // namespace

int Type1_buildGlyph(GlyphPath *outline, const Type1Subr *subrs, uint32_t subrCount,
                     const uint8_t *bytes, uint32_t length, int32_t *sideBearing, int32_t *advance,
                     int32_t lenIV)
{
    return buildGlyphBounded(outline, subrs, subrCount, bytes, length, sideBearing, advance, lenIV,
                             nullptr);
}

int Type1_glyphMetrics(const uint8_t *bytes, uint32_t length, int32_t lenIV, int32_t *sideBearing,
                       int32_t *advance)
{
    *sideBearing = 0;
    *advance = 0;
    uint32_t skip = lenIV < 0 ? 0 : static_cast<uint32_t>(lenIV);
    if (length < skip)
        return Type1_badCharstring;
    CharstringBytes in = {bytes, length, 0, 4330, lenIV >= 0};
    int v = 0;
    for (uint32_t i = 0; i < skip; i++)
        (void)nextByte(in, &v);
    int32_t args[Type1_maxArguments];
    uint32_t depth = 0;
    while (nextByte(in, &v)) {
        if (v >= 32) {
            int32_t value;
            int rc = readNumber(in, v, &value);
            if (rc)
                return rc;
            if (depth >= Type1_maxArguments)
                return Type1_badCharstring;
            args[depth++] = value;
            continue;
        }
        // The same operands as the interpreter takes: hsbw sbx wx, sbw sbx
        // sby wx wy.
        if (v == 13 && depth >= 2) {
            *sideBearing = args[0];
            *advance = args[1];
            return Res_ok;
        }
        int op = 0;
        if (v == 12 && nextByte(in, &op) && op == 7 && depth >= 3) {
            *sideBearing = args[0];
            *advance = args[2];
            return Res_ok;
        }
        break;
    }
    return Type1_noSideBearing;
}
