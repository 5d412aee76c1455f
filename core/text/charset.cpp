// Character-set codes, names and the conversion entry points.
//
// This file owns the name table (MIME/IANA-style names to codes, first
// match wins), the display names the viewer shows, the converter table that
// gives the streaming converter for a (source, target) pair, and the
// whole-string conversions most of the engine uses. The converters
// themselves are in charset_unicode.cpp, charset_sbcs.cpp and
// charset_cjk.cpp.
#include "core/text/charset.h"

#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/charset_cjk.h"
#include "core/text/charset_internal.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"

namespace {

struct NameRow {
    char name[16];
    uint32_t code;
};

// Searched front to back: by name the first case-insensitive match wins, and by code the first row
// carrying that code gives its canonical name. For example, code 21 is named "ISO-8859-8" and code
// 35 is named "GBK". Codes 5, 27, 28 and 29 have no row.
constexpr NameRow NameTable[] = {
    {"ISO-8859-1", 0},    {"UTF-8", 1},           {"UTF-16", 2},        {"UTF-16LE", 4},
    {"UTF-16BE", 3},      {"windows-437", 6},     {"windows-874", 7},   {"windows-1250", 8},
    {"windows-1251", 9},  {"windows-1252", 10},   {"windows-1253", 11}, {"windows-1254", 12},
    {"windows-1255", 13}, {"windows-1256", 14},   {"windows-1257", 15}, {"windows-1258", 16},
    {"ISO-8859-2", 17},   {"ISO-8859-5", 18},     {"ISO-8859-6", 19},   {"ISO-8859-7", 20},
    {"ISO-8859-8", 21},   {"ISO-8859-8-I", 21},   {"ISO-8859-9", 22},   {"TIS-620", 23},
    {"KOI8-R", 24},       {"ISO-2022-kr", 25},    {"ISO-2022-cn", 26},  {"windows-949", 30},
    {"EUC-KR", 30},       {"ks_c_5601-1987", 30}, {"windows-932", 31},  {"Shift_JIS", 31},
    {"Shift-JIS", 31},    {"x-sjis", 31},         {"sjis", 31},         {"ISO-2022-JP", 32},
    {"EUC-JP", 33},       {"x-euc-jp", 33},       {"Big5", 34},         {"windows-950", 34},
    {"GBK", 35},          {"windows-936", 35},    {"GB18030", 35},      {"GB2312-80", 35},
    {"GB2312", 35},
};
// Pins the row count, so adding or dropping a row without updating the count stops the build.
static_assert(sizeof NameTable / sizeof NameTable[0] == 45);

// One display-name row. Both fields hold at most 13 characters plus the terminator.
struct DisplayRow {
    char name[14];
    char16_t display[14];
};

// Keyed by the exact, case-sensitive canonical name that Charset_getName returns. For example,
// code 31 gives "windows-932", which is displayed as "Shift_JIS".
constexpr DisplayRow DisplayTable[] = {
    {"windows-1252", u"WINDOWS-1252"},
    {"ISO-8859-1", u"ISO-8859-1"},
    {"windows-932", u"Shift_JIS"},
    {"Shift_JIS", u"Shift_JIS"},
    {"Shift-JIS", u"Shift_JIS"},
    {"x-sjis", u"Shift_JIS"},
    {"sjis", u"Shift_JIS"},
    {"GBK", u"GBK"},
    {"Big5", u"Big5"},
    {"windows-949", u"WINDOWS-949"},
    {"EUC-KR", u"WINDOWS-949"},
    {"windows-1255", u"WINDOWS-1255"},
    {"windows-1256", u"WINDOWS-1256"},
    {"windows-1258", u"WINDOWS-1258"},
    {"windows-874", u"WINDOWS-874"},
};
static_assert(sizeof DisplayTable / sizeof DisplayTable[0] == 15);

// One converter row: the source code, the target code and the streaming converter that runs
// between them.
struct ConverterRow {
    uint32_t src;
    uint32_t dst;
    CharsetConverter fn;
};

// Decoders (source -> 2) first, then encoders (2 -> target). Repeated rows
// carry the same converter, so the first match decides.
constexpr ConverterRow ConverterTable[] = {
    {0, 2, Charset_latin1ToUtf16},     {1, 2, Charset_utf8ToUtf16},
    {3, 2, Charset_utf16beToUtf16},    {4, 2, Charset_utf16leToUtf16},
    {6, 2, Charset_cp437ToUtf16},      {7, 2, Charset_win874ToUtf16},
    {8, 2, Charset_win1250ToUtf16},    {9, 2, Charset_win1251ToUtf16},
    {10, 2, Charset_win1252ToUtf16},   {11, 2, Charset_win1253ToUtf16},
    {12, 2, Charset_win1254ToUtf16},   {13, 2, Charset_win1255ToUtf16},
    {14, 2, Charset_win1256ToUtf16},   {15, 2, Charset_win1257ToUtf16},
    {16, 2, Charset_win1258ToUtf16},   {27, 2, Charset_symbolToUtf16},
    {28, 2, Charset_wingdingsToUtf16}, {17, 2, Charset_iso88592ToUtf16},
    {18, 2, Charset_iso88595ToUtf16},  {19, 2, Charset_iso88596ToUtf16},
    {20, 2, Charset_iso88597ToUtf16},  {21, 2, Charset_iso88598ToUtf16},
    {22, 2, Charset_iso88599ToUtf16},  {23, 2, Charset_tis620ToUtf16},
    {24, 2, Charset_koi8rToUtf16},     {25, 2, Charset_iso2022krToUtf16},
    {26, 2, Charset_iso2022cnToUtf16}, {30, 2, Charset_koreanToUtf16},
    {31, 2, Charset_sjisToUtf16},      {31, 2, Charset_sjisToUtf16},
    {32, 2, Charset_iso2022jpToUtf16}, {33, 2, Charset_eucJpToUtf16},
    {34, 2, Charset_big5ToUtf16},      {34, 2, Charset_big5ToUtf16},
    {35, 2, Charset_gbkToUtf16},       {35, 2, Charset_gbkToUtf16},
    {2, 0, Charset_utf16ToLatin1},     {2, 1, Charset_utf16ToUtf8},
    {2, 30, Charset_utf16ToKorean},    {2, 31, Charset_utf16ToSjis},
    {2, 31, Charset_utf16ToSjis},      {2, 32, Charset_utf16ToIso2022jp},
    {2, 33, Charset_utf16ToEucJp},     {2, 35, Charset_utf16ToGbk},
    {2, 35, Charset_utf16ToGbk},       {2, 35, Charset_utf16ToGbk},
};
// Pins the row count, as for the other tables.
static_assert(sizeof ConverterTable / sizeof ConverterTable[0] == 46);

// True for codes 30-35, the East Asian sets. Their tables come from the context's charset hooks
// rather than from this file.
bool isMultibyte(uint32_t code)
{
    return code >= CharsetCode_korean && code <= CharsetCode_gbk;
}

// The hooks of context with the decoder and encoder slots filled.
CharsetHooks *readyHooks(EngineContext *context)
{
    // A null context gives null hooks. Every caller checks Charset_tableForCode before calling
    // through h, so null hooks never reach a call.
    CharsetHooks *h = context ? context->charsetHooks : nullptr;
    // Fills empty slots in the context's shared hooks with the built-in multibyte decoder and
    // encoder. The hooks are modified in place, so the defaults stay for later calls.
    if (h && !h->decoder)
        h->decoder = Charset_decodeMultibyte;
    if (h && !h->encoder)
        h->encoder = Charset_encodeMultibyte;
    return h;
}

// Decodes the whole source with a converter into dst (room for every unit
// it can make); a tail that the source cuts off becomes one U+FFFD. Sets
// *units to the units written; returns the converter's status otherwise.
int decodeAll(uint32_t code, const uint8_t *src, size_t n, char16_t *dst, size_t cap, size_t *units,
              EngineContext *context)
{
    // Converters count bytes, not units. The capacity is passed as 2*cap bytes, and the produced
    // byte count is halved back into units afterwards.
    uint8_t *out = reinterpret_cast<uint8_t *>(dst);
    size_t consumed = 0, produced = 0;
    // Starts from a fresh state: shift 0 (ASCII), with final set because this one call sees the
    // whole text.
    CharsetState state = {0, 1};
    int r;
    // UTF-8 and UTF-16BE/LE use their own decoders. Latin-1 and code 2 are decoded inline by
    // Charset_toUstrN and never get here from it.
    if (code == CharsetCode_utf8)
        r = Charset_utf8ToUtf16(context, src, n, out, 2 * cap, &consumed, &produced, &state);
    else if (code == CharsetCode_utf16be)
        r = Charset_utf16beToUtf16(context, src, n, out, 2 * cap, &consumed, &produced, &state);
    else if (code == CharsetCode_utf16le)
        r = Charset_utf16leToUtf16(context, src, n, out, 2 * cap, &consumed, &produced, &state);
    else if (isMultibyte(code)) {
        CharsetHooks *h = readyHooks(context);
        // The table is checked before h is dereferenced. A missing table returns
        // Res_charsetNoTable without producing any output.
        if (!Charset_tableForCode(h, code))
            return Res_charsetNoTable;
        r = h->decoder(code, src, n, out, 2 * cap, &consumed, &produced, &state, h);
    } else {
        // Every other code is decoded here, with the code passed along. That covers codes 6-28 and
        // also 5, 29 and anything else that is not multibyte.
        r = Charset_singleByteToUtf16(code, src, n, out, 2 * cap, &consumed, &produced);
    }
    *units = produced / 2;
    // A cut-off tail shows up in two ways: the converter reports Res_charsetIncomplete, or it
    // reports 0 but left bytes unconsumed (the UTF-16 decoders do this with an odd last byte). For
    // example, UTF-8 bytes 41 E2 82 give 'A' followed by U+FFFD, so *units is 2.
    if (r == Res_charsetIncomplete || (r == 0 && consumed < n)) {
        // The replacement is written only if a slot is left, so it is dropped rather than written
        // past cap.
        if (*units < cap)
            dst[(*units)++] = 0xFFFD;
        // For whole-string decoding a truncated tail is not an error once it has been replaced.
        r = 0;
    }
    return r;
}

} // namespace

// ------------------------------------------------------------- names

int Charset_fromName(const char16_t *name, uint32_t *code)
{
    *code = 0;
    // A linear scan in table order. The several aliases for codes 21 and 30-35 all resolve to
    // their shared code.
    for (const NameRow &row : NameTable) {
        if (Ustr_icmpCstr(name, row.name) == 0) {
            *code = row.code;
            return 0;
        }
    }
    return Res_charsetUnknown;
}

// The same scan as Charset_fromName, but for 8-bit names, compared with Cstr_icmp.
int Charset_fromCstrName(const char *name, uint32_t *code)
{
    *code = 0;
    for (const NameRow &row : NameTable) {
        if (Cstr_icmp(name, row.name) == 0) {
            *code = row.code;
            return 0;
        }
    }
    return Res_charsetUnknown;
}

const char *Charset_getName(uint32_t code)
{
    // The first row with this code wins, so the aliases listed after it are never returned.
    for (const NameRow &row : NameTable) {
        if (row.code == code)
            return row.name;
    }
    // Codes without a row get this static text: 5, 27, 28, 29 and anything 36 or above.
    return "unknown";
}

const char16_t *Charset_getDisplayName(uint32_t code)
{
    // The display lookup goes through the canonical name. For an unknown code the name is
    // "unknown", which matches no row and so falls through to the default.
    const char *name = Charset_getName(code);
    for (const DisplayRow &row : DisplayTable) {
        if (strcmp(row.name, name) == 0)
            return row.display;
    }
    // The fallback for any code whose canonical name is not in the display table. For example,
    // UTF-8 (code 1) is shown as "WINDOWS-1252".
    return u"WINDOWS-1252";
}

// -------------------------------------------------------- converters

CharsetConverter Charset_findConverter(uint32_t src, uint32_t dst, CharsetState *state,
                                       CharsetConverter expected)
{
    // When the codes are equal the bytes are copied unchanged and any state is left alone, even
    // for ISO-2022-JP.
    if (src == dst)
        return Charset_copyBytes;
    CharsetConverter found = nullptr;
    // Stops at the first match. Duplicate rows carry the same converter, so the choice is the same
    // either way.
    for (const ConverterRow &row : ConverterTable) {
        if (row.src == src && row.dst == dst) {
            found = row.fn;
            break;
        }
    }
    // The state is kept only when the caller says which converter it is continuing with and that
    // same converter was found. A null expected, or no converter found, resets the state.
    if (state && !(expected && expected == found))
        Charset_resetState(state);
    return found;
}

void Charset_resetState(CharsetState *state)
{
    // A NULL state is accepted and ignored.
    if (state) {
        state->shift = 0;
        state->final = 0;
    }
}

int Charset_copyBytes(EngineContext *, const uint8_t *src, size_t srcLen, uint8_t *dst,
                      size_t dstCap, size_t *consumed, size_t *produced, CharsetState *)
{
    // Copies min(srcLen, dstCap) bytes. memmove keeps the copy correct even when the two buffers
    // overlap.
    size_t n = srcLen < dstCap ? srcLen : dstCap;
    if (n > 0)
        memmove(dst, src, n);
    *consumed = n;
    *produced = n;
    // When dstCap equals srcLen, every byte is copied yet the result still reports destination
    // full. Callers must compare consumed with srcLen to tell the difference.
    return dstCap <= srcLen ? Res_charsetDestFull : 0;
}

int Charset_isAvailable(EngineContext *context, uint32_t code)
{
    // Every code outside 30-35 counts as available, including codes 36 and above.
    if (!isMultibyte(code))
        return 1;
    return Charset_tableForCode(context ? context->charsetHooks : nullptr, code) != nullptr;
}

// ----------------------------------------------------- whole strings

int Charset_toUstrN(EngineContext *context, const uint8_t *bytes, size_t n, char16_t **out,
                    uint32_t code)
{
    *out = nullptr;
    // Unknown codes are rejected before anything is allocated.
    if (code >= CharsetCode_count)
        return Res_charsetUnknown;
    // A NULL pointer is accepted when n is 0, and gives an empty string.
    if (!bytes && n > 0)
        return Res_nullInput;
    // Every decoder makes at most one unit per byte (GB18030's four-byte
    // forms make two), so n units and a terminator always suffice.
    char16_t *s = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!s)
        return Res_noMemory;
    size_t units = 0;
    int r = 0;
    // Codes 5 and 29 give an empty string whatever the input bytes are.
    if (n == 0 || code == CharsetCode_none || code == CharsetCode_noneSecond) {
        units = 0;
    } else if (code == CharsetCode_latin1) {
        // Latin-1 byte values are the same as their code points, so each byte is widened directly.
        for (size_t i = 0; i < n; i++)
            s[i] = bytes[i];
        units = n;
    } else if (code == CharsetCode_utf16) {
        // For code 2, n counts units, so 2n bytes are read, each unit taken low byte first.
        for (size_t i = 0; i < n; i++)
            s[i] = char16_t(Bytes_peekU16Le(bytes + 2 * i));
        units = n;
    } else {
        // The capacity is n units. The buffer keeps one more slot for the terminator.
        r = decodeAll(code, bytes, n, s, n, &units, context);
    }
    // Any converter failure, whether a missing table or a full destination, is reported as
    // Res_charsetUnknown, and the buffer is freed.
    if (r != 0) {
        Mem_free(s);
        return Res_charsetUnknown;
    }
    // units is at most n, so the terminator always lands inside the n+1 slots.
    s[units] = 0;
    *out = s;
    return 0;
}

int Charset_toUstr(EngineContext *context, const char *bytes, char16_t **out, uint32_t code)
{
    // A NULL input is treated as empty: n is 0, so Charset_toUstrN accepts the null pointer.
    size_t n = bytes ? strlen(bytes) : 0;
    // For the engine's own form the bytes before the terminator hold n/2
    // whole units: read exactly those, never past the terminator.
    if (code == CharsetCode_utf16)
        n /= 2;
    // For code 2, n has been halved. For example, 5 bytes before the NUL give 2 units, so 4 bytes
    // are read.
    return Charset_toUstrN(context, reinterpret_cast<const uint8_t *>(bytes), n, out, code);
}

int Charset_fromUstrN(EngineContext *context, const char16_t *units, size_t n, char **out,
                      uint32_t code)
{
    *out = nullptr;
    if (!units)
        return Res_nullInput;
    if (code >= CharsetCode_count)
        return Res_charsetUnknown;
    // Hooks are taken only for the multibyte codes. Later branches use a non-null h to mean
    // "encode through the hook".
    CharsetHooks *h = nullptr;
    if (isMultibyte(code)) {
        h = readyHooks(context);
        if (!Charset_tableForCode(h, code))
            return Res_charsetUnknown;
    }
    size_t size;
    // An exact sizing pass that mirrors the encoding loop below: one byte for the terminator plus
    // the UTF-8 length of each code point.
    if (code == CharsetCode_utf8) {
        size = 1;
        for (size_t pos = 0; pos < n;) {
            if (units[pos] < 0x80) { // one byte each
                size++;
                pos++;
                continue;
            }
            uint32_t cp;
            // When the read fails, the pass steps over one unit and counts U+FFFD, 3 bytes. For
            // example, a lone D800 followed by 'A' counts 3 + 1 + 1 = 5 bytes including the
            // terminator.
            if (Charset_readCodePoint16(units, n, &pos, &cp)) {
                pos++;
                cp = 0xFFFD;
            }
            // For example, U+00E9 takes 2 bytes, U+20AC takes 3, and a surrogate pair for U+1F600
            // takes 4.
            size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp <= 0xFFFF ? 3 : 4;
        }
    } else if (code == CharsetCode_latin1 || h) {
        // Bytes per unit at most: an ISO-2022-JP character may need an
        // escape before it, a GB18030 one four bytes.
        size_t k = code == CharsetCode_latin1      ? 1
                   : code == CharsetCode_iso2022jp ? 5
                   : code == CharsetCode_gbk       ? 4
                                                   : 2;
        // The extra unit leaves room for the terminator. For example, 3 units in ISO-2022-JP give
        // (3+1)*5 = 20 bytes.
        size = (n + 1) * k;
    } else {
        // Any other code gets a buffer that holds only the terminator.
        size = 1; // no whole-string encoder for this code: empty text
    }
    uint8_t *s = static_cast<uint8_t *>(Mem_malloc(size));
    if (!s)
        return Res_noMemory;
    size_t len = 0;
    if (code == CharsetCode_latin1 || code == CharsetCode_utf8) {
        for (size_t pos = 0; pos < n;) {
            if (units[pos] < 0x80) { // the same byte in both
                s[len++] = uint8_t(units[pos++]);
                continue;
            }
            uint32_t cp;
            // Bad units are replaced exactly as in the sizing pass, so the UTF-8 output stays
            // within size.
            if (Charset_readCodePoint16(units, n, &pos, &cp)) {
                pos++;
                cp = 0xFFFD;
            }
            if (code == CharsetCode_utf8)
                len += Charset_utf8Encode(cp, s + len);
            else // U+00FF is Latin-1's 0xFF too: only what Latin-1 lacks becomes '?'
                s[len++] = cp < 0x100 ? uint8_t(cp) : uint8_t('?');
        }
    } else if (h) {
        size_t consumed = 0, produced = 0;
        // final is set so that ISO-2022-JP output returns to ASCII at the end of this call.
        CharsetState state = {0, 1};
        const uint8_t *src = reinterpret_cast<const uint8_t *>(units);
        // The source is passed as 2n bytes. size - 1 reserves the terminator byte.
        int r = h->encoder(code, src, 2 * n, s, size - 1, &consumed, &produced, &state, h);
        // Only these two statuses are treated as failures. For other statuses, including a full
        // destination, the bytes produced so far are kept.
        if (r == Res_charsetUnknown || r == Res_charsetNoTable) {
            Mem_free(s);
            return Res_charsetUnknown;
        }
        len = produced;
        if (r == Res_charsetIncomplete) {
            // A high surrogate ends the text: it stands for a missing
            // character (and ISO-2022-JP must still return to ASCII).
            static constexpr char16_t Missing[1] = {u'?'};
            size_t missingConsumed = 0, missingProduced = 0;
            // '?' is encoded with the same state, so the encoder continues from the current shift
            // and still emits its closing return to ASCII. The status of this call is ignored.
            h->encoder(code, reinterpret_cast<const uint8_t *>(Missing), 2, s + len, size - 1 - len,
                       &missingConsumed, &missingProduced, &state, h);
            len += missingProduced;
        }
    }
    // len never exceeds size - 1, so the terminator fits.
    s[len] = 0;
    *out = reinterpret_cast<char *>(s);
    return 0;
}

int Charset_fromUstr(EngineContext *context, const char16_t *s, char **out, uint32_t code)
{
    *out = nullptr;
    if (!s)
        return Res_nullInput;
    // The length is measured with Ustr_len, so encoding stops at the first 0 unit.
    return Charset_fromUstrN(context, s, Ustr_len(s), out, code);
}

int Charset_recode(EngineContext *context, const uint8_t *bytes, size_t n, uint32_t from,
                   char **out, uint32_t to)
{
    *out = nullptr;
    char16_t *text = nullptr;
    // A decoding failure is returned as is, and *out stays NULL.
    int r = Charset_toUstrN(context, bytes, n, &text, from);
    if (r != 0)
        return r;
    r = Charset_fromUstr(context, text, out, to);
    // The intermediate text is freed whether encoding succeeded or failed.
    Mem_free(text);
    return r;
}

int Charset_recodeCstr(EngineContext *context, const char *bytes, uint32_t from, char **out,
                       uint32_t to)
{
    size_t n = bytes ? strlen(bytes) : 0;
    // The same halving as in Charset_toUstr, so for code 2 only the whole units before the NUL are
    // read.
    if (from == CharsetCode_utf16) // whole units before the terminator, as Charset_toUstr
        n /= 2;
    return Charset_recode(context, reinterpret_cast<const uint8_t *>(bytes), n, from, out, to);
}
