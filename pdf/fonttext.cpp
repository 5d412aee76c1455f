// The text that a shown string reads as, apart from the codes that draw
// it: ToUnicode maps first, then what the font's encoding or character
// collection says, then the code itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustrbuf.h"
#include "core/stream/bytestream.h"
#include "fonts/fontmap.h"
#include "fonts/pdfcmap.h"
#include "pdf/document.h"
#include "pdf/font.h"
#include "pdf/obj.h"
#include "pdf/pdf.h"
#include "pdf/resources/pdfstream.h"
#include "fonts/tounicode.h"

namespace {

int ftHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of n hex digits at s, or -1.
int32_t ftHex(const char *s, size_t n)
{
    int32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        int d = ftHexValue(s[i]);
        if (d < 0)
            return -1;
        v = v << 4 | d;
    }
    return v;
}

// Appends a unit; a 0 unit is passed over, a ligature of Latin letters
// (U+FB00 to U+FB06) reads as its letters, as a word is searched for and
// copied, and U+FFFE and U+FFFF, which are no characters (a map's mark of
// a glyph without text), read as the replacement character U+FFFD. 0 or 1.
int ftPushUnit(Ustr_buf *b, char16_t unit)
{
    if (unit == 0xFFFE || unit == 0xFFFF)
        unit = 0xFFFD;
    static const char16_t *const kLigatures[] = {u"ff", u"fi", u"fl", u"ffi", u"ffl", u"st", u"st"};
    if (unit >= 0xFB00 && unit <= 0xFB06) {
        const char16_t *letters = kLigatures[unit - 0xFB00];
        return Ustr_bufAppend(b, letters, uint32_t(std::char_traits<char16_t>::length(letters)));
    }
    return unit ? Ustr_bufAppend(b, &unit, 1) : Res_ok;
}

bool ftPush(Ustr_buf *b, const char16_t *units, uint32_t n, int *err)
{
    for (uint32_t i = 0; i < n && !*err; i++)
        *err = ftPushUnit(b, units[i]);
    return !*err;
}

// A destination that holds something but zeros.
bool ftUsable(const char16_t *t, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (t[i])
            return true;
    return false;
}

// Appends character c, a pair of surrogates beyond the 16-bit range.
int ftPushChar(Ustr_buf *b, uint32_t c)
{
    if (c < 0x10000)
        return ftPushUnit(b, char16_t(c));
    c -= 0x10000;
    const char16_t pair[2] = {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
    return Ustr_bufAppend(b, pair, 2);
}

// The base name of a variant's glyph name ("a.sc" gives "a") into base;
// false when the name has no suffix or its base does not fit.
bool ftVariantBase(const char *name, char (&base)[64])
{
    const char *dot = std::strchr(name, '.');
    if (!dot || dot == name || size_t(dot - name) >= sizeof base)
        return false;
    std::memcpy(base, name, size_t(dot - name));
    base[dot - name] = 0;
    return true;
}

// Appends the text a glyph name spells: "uni" with groups of four hex
// digits (one unit each), "u" with four to six hex digits (one character
// up to U+10FFFF), or a variant's base name ("a.sc"). False when the name
// spells nothing.
bool ftPushName(Ustr_buf *b, const char *name, int *err)
{
    if (!name)
        return false;
    size_t n = std::strlen(name);
    if (n >= 7 && std::strncmp(name, "uni", 3) == 0 && (n - 3) % 4 == 0) {
        for (size_t i = 3; i < n; i += 4) {
            int32_t v = ftHex(name + i, 4);
            if (v <= 0)
                return false;
        }
        for (size_t i = 3; i < n && !*err; i += 4)
            *err = ftPushUnit(b, char16_t(ftHex(name + i, 4)));
        return true;
    }
    if (n >= 5 && n <= 7 && name[0] == 'u') {
        int32_t v = ftHex(name + 1, n - 1);
        if (v <= 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        *err = ftPushChar(b, uint32_t(v));
        return true;
    }
    char base[64];
    if (ftVariantBase(name, base)) {
        uint16_t u = 0;
        if (Pdf_Font_glyphNameToCode(nullptr, base, 0, &u) == Res_ok && u) {
            *err = ftPushUnit(b, u);
            return true;
        }
        return ftPushName(b, base, err);
    }
    // A ligature named by its parts joined with "_" ("f_f_i", "T_h"):
    // the parts' characters, when every part names one.
    if (std::strchr(name, '_') && n < sizeof base) {
        uint16_t parts[16];
        uint32_t count = 0;
        const char *p = name;
        for (; *p && count < 16;) {
            const char *end = std::strchr(p, '_');
            size_t len = end ? size_t(end - p) : std::strlen(p);
            if (!len)
                return false;
            std::memcpy(base, p, len);
            base[len] = 0;
            uint16_t u = 0;
            if (Pdf_Font_glyphNameToCode(nullptr, base, 0, &u) != Res_ok || !u)
                u = Pdf_Font_glyphNameSpelled(base);
            if (!u)
                return false;
            parts[count++] = u;
            p += len + (end ? 1 : 0);
            if (end && !*p)
                return false;
        }
        if (*p)
            return false; // more parts than a ligature has
        for (uint32_t i = 0; i < count && !*err; i++)
            *err = ftPushUnit(b, parts[i]);
        return count > 0;
    }
    return false;
}

// A character in 0x7F-0x9F, where a code that reads as itself lands on a
// control no text holds: such codes read as the Windows Latin encoding
// has them, and the ones it leaves unused as the bullet they show.
uint16_t ftNoControl(uint16_t u)
{
    if (u < 0x7F || u > 0x9F)
        return u;
    uint16_t w = Pdf_baseEncodings[PdfEnc_winAnsi - PdfEnc_standard][u];
    return w >= 0x7F && w <= 0x9F ? 0x2022 : w;
}

// What a code reads as when nothing says which character it shows: the
// code itself, as a character. A control code (and a value that is no
// character) reads as nothing; the codes 0x7F-0x9F read as ftNoControl
// gives them.
uint32_t ftRawCode(uint32_t code)
{
    if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
        code > 0x10FFFF)
        return 0;
    return code <= 0xFFFF ? ftNoControl(uint16_t(code)) : code;
}

// What a Type 3 font's text table holds for a code whose "Differences"
// name reads as nothing: the glyph is the font's own, not the standard
// encoding's character for the code, and the code reads as itself.
constexpr uint16_t kFtUnreadName = 0xFFFF;

// One byte of a simple font.
int ftSimpleCode(const PdfNativeFont *native, uint8_t b, Ustr_buf *out)
{
    char16_t t[ToUnicode_maxText];
    const ToUnicodeMap *map = native->toUnicode;
    uint32_t n = ToUnicode_lookup(map, b, 1, t);
    // Some maps of one-byte fonts give their codes two bytes.
    if (!n && map && (map->lengthsSeen & 2u))
        n = ToUnicode_lookup(map, b, 2, t);
    int err = Res_ok;
    if (n && ftUsable(t, n)) {
        ftPush(out, t, n, &err);
        return err;
    }
    // A program drawn by its codes may still have an encoding that names
    // its characters.
    uint16_t u = native->encoding != PdfEnc_program ? Pdf_Font_codeToUnicode(native, b)
                 : native->textTable                ? native->table[b]
                                                    : b;
    if (u >= PdfFont_firstPrivateCode && u != 0xFFFD) {
        // The name's own text, which may lie beyond the 16-bit range or be
        // several characters.
        if (ftPushName(out, Pdf_Font_glyphNameOfCode(native->glyphNames, u), &err))
            return err;
        u = 0;
    }
    u = ftNoControl(u);
    if (u < 32 && u != 9 && u != 10 && u != 13)
        u = 0;
    // A zero byte nothing maps is the high byte of a code written in two
    // bytes: it reads as nothing; so does a code the encoding names
    // ".notdef", which draws nothing.
    if (!u && (b == 0 || (native->notdefCodes[b >> 3] & (1u << (b & 7)))))
        return Res_ok;
    // The space's own code that nothing maps (a font whose encoding has
    // no glyph there, as text set in TeX's fonts) still parts words.
    if (!u && b == ' ')
        u = ' ';
    // A code the map gives only zeros says it has no text: with nothing
    // else to read, it reads as nothing rather than as its code.
    if (!u && n)
        return Res_ok;
    if (!u)
        u = uint16_t(ftRawCode(b));
    return ftPushUnit(out, u);
}

int ftType3Code(const PdfType3Font *font, uint8_t b, Ustr_buf *out)
{
    char16_t t[ToUnicode_maxText];
    uint32_t n = ToUnicode_lookup(font->toUnicode, b, 1, t);
    int err = Res_ok;
    if (n && ftUsable(t, n)) {
        ftPush(out, t, n, &err);
        return err;
    }
    // Codes the names leave alone read through the standard encoding.
    uint16_t u = font->textTable ? font->textTable[b] : 0;
    if (u == kFtUnreadName)
        u = b;
    else if (!u)
        u = Pdf_baseEncodings[0][b];
    u = ftNoControl(u);
    if (u < 32)
        u = 0;
    return ftPushUnit(out, u ? u : uint16_t(ftRawCode(b)));
}

// The code at p (left bytes) of a composite font: *length its bytes and
// *cid its CID (0 when the encoding has none).
void ftCompositeCode(const PdfNativeFont *native, const uint8_t *p, size_t left, uint32_t *length,
                     uint32_t *cid)
{
    const CMap *cmap = native->cmap;
    *cid = 0;
    *length = 0;
    if (cmap && cmap->kind == -1) {
        uint8_t window[6] = {0, 0, 0, 0, 0, 0};
        std::memcpy(window, p, left < 6 ? left : 6);
        *cid = CMap_lookup(cmap, window, length);
        for (const CMap *parent = cmap->parent; *cid == 0 && parent; parent = parent->parent) {
            uint32_t n = 0;
            uint16_t c = CMap_lookup(parent, window, &n);
            if (n) {
                *cid = c;
                *length = n;
            }
        }
        if (!*length)
            *length = 1;
    } else {
        *length = ToUnicode_codeLength(native->toUnicode, p, left);
    }
    if (*length > left)
        *length = uint32_t(left);
    if (!*length)
        *length = 1;
}

// A font the file does not hold, with identity codes and nothing that says
// what they read as (no map, no collection, no program): its two-byte
// codes are the characters' own values, surrogates of a pair included.
bool ftCodesAreText(const PdfNativeFont *native, uint32_t length, uint32_t code)
{
    return length == 2 && code >= 0x20 && code != 0xFFFE && code != 0xFFFF && native->cmap &&
           native->cmap->identity && !native->toUnicode && !native->collection &&
           !native->cidText && native->encoding == PdfEnc_cmapSubstitute;
}

// The codes of a font whose encoding is UTF-16 itself: two bytes a
// unit, surrogate pairs included; a lone last byte reads as nothing.
int ftUtf16Codes(const uint8_t *bytes, size_t length, Ustr_buf *out)
{
    int err = Res_ok;
    for (size_t at = 0; at + 1 < length && !err; at += 2) {
        char16_t unit = char16_t(bytes[at] << 8 | bytes[at + 1]);
        err = unit >= 0x20 ? ftPushUnit(out, unit) : Res_ok;
    }
    return err;
}

} // namespace

uint32_t Pdf_Font_collectionOf(const char *ordering)
{
    static const char *const kPrefixes[PdfFont_collectionCount] = {"CNS", "GB", "Japan", "Korea"};
    for (uint32_t i = 0; ordering && i < PdfFont_collectionCount; i++)
        if (std::strncmp(ordering, kPrefixes[i], std::strlen(kPrefixes[i])) == 0)
            return i + 1;
    return 0;
}

uint32_t Pdf_Font_collectionText(uint32_t collection, uint32_t cid)
{
    if (collection == 0 || collection > PdfFont_collectionCount || cid > 0xFFFF)
        return 0;
    const PdfCidTextTable &t = Pdf_cidTextTables[collection - 1];
    const PdfCidText *end = t.pairs + t.count;
    const PdfCidText *at = std::lower_bound(
        t.pairs, end, cid, [](const PdfCidText &p, uint32_t c) { return p.cid < c; });
    return at != end && at->cid == cid ? at->text : 0;
}

namespace {

int ftComposite(const PdfNativeFont *native, const uint8_t *bytes, size_t length, Ustr_buf *out)
{
    if (!native->cmap && native->utf16Codes && !native->toUnicode)
        return ftUtf16Codes(bytes, length, out);
    // The CMap's table answers by CID only when it is a collection's; a
    // table made from the font's own map was read above already.
    const uint16_t *collection =
        native->cmap && native->collection ? CMap_getMapTable(native->cmap) : nullptr;
    char16_t t[ToUnicode_maxText];
    int err = Res_ok;
    size_t at = 0;
    while (at < length && !err) {
        uint32_t n = 0, cid = 0;
        ftCompositeCode(native, bytes + at, length - at, &n, &cid);
        // The code's value: its last four bytes.
        uint32_t code = 0;
        for (uint32_t k = n > ToUnicode_maxCodeBytes ? n - ToUnicode_maxCodeBytes : 0; k < n; k++)
            code = code << 8 | bytes[at + k];
        uint32_t tn =
            ToUnicode_lookup(native->toUnicode, code, n < ToUnicode_maxCodeBytes ? n : 4, t);
        // Some maps of two-byte codes give them in one byte (a codespace
        // of <00> to <FF>): the code's value finds them.
        if (!tn && n == 2 && code <= 0xFF && native->toUnicode &&
            (native->toUnicode->lengthsSeen & 1u))
            tn = ToUnicode_lookup(native->toUnicode, code, 1, t);
        if (tn && ftUsable(t, tn))
            ftPush(out, t, tn, &err);
        else if (native->utf16Codes && n == 2 && code >= 0x20)
            err = ftPushUnit(out, char16_t(code));
        else if (uint32_t wide = cid ? Pdf_Font_collectionText(native->collectionText, cid) : 0)
            err = ftPushChar(out, wide); // beyond the 16-bit table, or in place of its gap
        else if (cid && collection && collection[cid])
            err = ftPushUnit(out, collection[cid]);
        else if (native->cmap && cid < native->cidTextCount && native->cidText[cid])
            err = ftPushChar(out, native->cidText[cid]);
        else if (ftCodesAreText(native, n, code))
            err = ftPushUnit(out, char16_t(code));
        else if (!tn) // a map's zeros say the code has no text
            err = ftPushChar(out, ftRawCode(native->cmap ? cid : code));
        at += n;
    }
    return err;
}

} // namespace

uint16_t Pdf_Font_glyphNameSpelled(const char *name)
{
    if (!name)
        return 0;
    size_t n = std::strlen(name);
    if (n >= 7 && std::strncmp(name, "uni", 3) == 0 && (n - 3) % 4 == 0) {
        int32_t v = ftHex(name + 3, 4);
        return v > 0 ? uint16_t(v) : 0;
    }
    if (n >= 5 && n <= 7 && name[0] == 'u') {
        int32_t v = ftHex(name + 1, n - 1);
        return v > 0 && v <= 0xFFFF ? uint16_t(v) : 0;
    }
    // A variant's suffix (".sc", ".alt", ...) read as its base name.
    char base[64];
    if (ftVariantBase(name, base)) {
        uint16_t u = 0;
        if (Pdf_Font_glyphNameToCode(nullptr, base, 0, &u) == Res_ok && u)
            return u;
        return Pdf_Font_glyphNameSpelled(base);
    }
    return 0;
}

bool Pdf_Font_glyphNameBeyond16(const char *name)
{
    size_t n = name ? std::strlen(name) : 0;
    if (n < 6 || n > 7 || name[0] != 'u')
        return false;
    int32_t v = ftHex(name + 1, n - 1);
    return v >= 0x10000 && v <= 0x10FFFF;
}

int Pdf_Font_readToUnicode(PdfDoc *doc, PdfObj *fontDict, ToUnicodeMap **out)
{
    *out = nullptr;
    PdfObj *stream = nullptr;
    int err = Pdf_Obj_dictGet(doc, "ToUnicode", fontDict, &stream);
    if (err == Res_noMemory)
        return err;
    if (err || !stream || stream->type != PdfObj_stream)
        return Res_ok;
    uint8_t *block = nullptr;
    size_t size = 0;
    err = Pdf_Stream_readToMemoryUpTo(doc, stream, PdfFont_toUnicodeMaxBytes, &block, &size);
    if (!err)
        err = ToUnicode_parse(block, size, out);
    Mem_free(block);
    // A map that cannot be read counts as none.
    return err == Res_noMemory ? err : Res_ok;
}

int Pdf_Font_stringText(PdfDoc *, const PdfFontSel *sel, const uint8_t *bytes, size_t length,
                        char16_t **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    if (!sel || !bytes || !length)
        return Res_ok;
    if (length > 0x7FFFFFF0)
        length = 0x7FFFFFF0;
    const PdfNativeFont *native = sel->native;
    const PdfType3Font *type3 = sel->type3;
    uint32_t kind = native ? native->encoding : PdfEnc_none;
    bool simple = kind == PdfEnc_program || (kind >= PdfEnc_standard && kind <= PdfEnc_table);
    bool composite =
        kind == PdfEnc_cmapSubstitute || kind == PdfEnc_cmapEmbedded || kind == PdfEnc_unsupported;
    // A character-set CMap reads as the codes its decoding gives, unless a
    // map says otherwise.
    if (composite && native->cmap && native->cmap->kind != -1 && !native->toUnicode)
        composite = false;
    if (!type3 && !simple && !composite)
        return Res_ok; // the codes are the text
    // A Type 3 font that could not be read shows nothing.
    if (type3 && type3->lastCode < type3->firstCode)
        return Res_ok;
    Ustr_buf b;
    Ustr_bufInit(&b, uint32_t(length) + 1);
    int err = Res_ok;
    if (type3) {
        for (size_t i = 0; i < length && !err; i++)
            err = ftType3Code(type3, bytes[i], &b);
    } else if (simple) {
        for (size_t i = 0; i < length && !err; i++)
            err = ftSimpleCode(native, bytes[i], &b);
    } else {
        err = ftComposite(native, bytes, length, &b);
    }
    uint32_t n = b.length;
    if (!err)
        err = Ustr_bufTake(&b, out);
    Ustr_bufFree(&b);
    if (err)
        return err;
    *count = n;
    return Res_ok;
}

int Pdf_Type3_readText(PdfDoc *doc, PdfObj *dict, PdfType3Font *font)
{
    int err = Pdf_Font_readToUnicode(doc, dict, &font->toUnicode);
    PdfObj *encoding = nullptr, *differences = nullptr;
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Encoding", dict, &encoding);
    if (!err && encoding && encoding->type == PdfObj_dict)
        err = Pdf_Obj_dictGet(doc, "Differences", encoding, &differences);
    if (err || !differences || differences->type != PdfObj_array || !differences->value.arr)
        return err;
    font->textTable = static_cast<uint16_t *>(Mem_calloc(256, sizeof(uint16_t)));
    if (!font->textTable)
        return Res_noMemory;
    uint32_t n = differences->value.arr->count;
    int64_t code = 0;
    for (uint32_t i = 0; i < n; i++) {
        PdfObj *e = nullptr;
        if ((err = Pdf_Obj_arrayGet(doc, i, differences, &e)) != Res_ok)
            return err;
        if (e && e->type == PdfObj_int) {
            code = e->value.i;
        } else if (e && e->type == PdfObj_name) {
            uint16_t u = 0;
            if ((err = Pdf_Font_glyphNameToCode(nullptr, e->value.name, 0, &u)) != Res_ok)
                return err;
            if (!u)
                u = Pdf_Font_glyphNameSpelled(e->value.name);
            if (!u && std::strcmp(e->value.name, ".notdef") != 0)
                u = kFtUnreadName;
            if (code >= 0 && code <= 255)
                font->textTable[code] = u;
            code++;
        }
    }
    return Res_ok;
}

namespace {

// The work a damaged map may cause is bounded: codes looked at.
constexpr uint32_t kFtMaxCodes = 1u << 20;

bool ftPrivateUse(uint32_t u)
{
    return u >= 0xE000 && u <= 0xF8FF;
}

// Records glyph g as showing character u, a character outside the private
// use area taking the place of one inside it.
void ftReverse(uint32_t *glyphText, uint32_t g, uint32_t u)
{
    if (g == 0 || g > 0xFFFF || u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return;
    uint32_t &slot = glyphText[g];
    if (!slot || (ftPrivateUse(slot) && !ftPrivateUse(u)))
        slot = u;
}

// A format 4 subtable at p (n bytes) into glyphText.
void ftFormat4(const uint8_t *p, size_t n, uint32_t *glyphText)
{
    if (n < 14)
        return;
    uint32_t segs = Bytes_peekU16Be(p + 6) / 2;
    if (n < 16 + size_t(segs) * 8)
        return;
    const uint8_t *ends = p + 14, *starts = ends + 2 * segs + 2, *deltas = starts + 2 * segs,
                  *offsets = deltas + 2 * segs;
    uint32_t budget = kFtMaxCodes;
    for (uint32_t i = 0; i < segs && budget; i++) {
        uint32_t end = Bytes_peekU16Be(ends + 2 * i), start = Bytes_peekU16Be(starts + 2 * i);
        uint32_t delta = Bytes_peekU16Be(deltas + 2 * i), offset = Bytes_peekU16Be(offsets + 2 * i);
        for (uint32_t c = start; c <= end && c < 0xFFFF && budget; c++, budget--) {
            uint32_t g = 0;
            if (!offset) {
                g = (c + delta) & 0xFFFF;
            } else {
                size_t at = size_t(offsets + 2 * i - p) + offset + 2 * size_t(c - start);
                if (at + 2 > n)
                    continue;
                g = Bytes_peekU16Be(p + at);
                if (g)
                    g = (g + delta) & 0xFFFF;
            }
            ftReverse(glyphText, g, c);
        }
    }
}

// A format 12 subtable at p (n bytes) into glyphText, characters beyond
// the 16-bit range included.
void ftFormat12(const uint8_t *p, size_t n, uint32_t *glyphText)
{
    if (n < 16)
        return;
    uint32_t groups = Bytes_peekU32Be(p + 12);
    uint32_t budget = kFtMaxCodes;
    for (uint32_t i = 0; i < groups && budget && 16 + (size_t(i) + 1) * 12 <= n; i++) {
        const uint8_t *g = p + 16 + size_t(i) * 12;
        uint32_t first = Bytes_peekU32Be(g), last = Bytes_peekU32Be(g + 4),
                 glyph = Bytes_peekU32Be(g + 8);
        for (uint32_t c = first; c <= last && c <= 0x10FFFF && budget; c++, budget--)
            ftReverse(glyphText, glyph + (c - first), c);
    }
}

// The 'cmap' table of a TrueType program, or null. Of a collection, the
// first face's: its tables' offsets count from the start of the data too.
const uint8_t *ftCmapTable(const uint8_t *font, size_t size, size_t *cmapSize)
{
    *cmapSize = 0;
    if (!font || size < 12)
        return nullptr;
    size_t dir = 0;
    uint32_t faces[FontCollection_maxFaces], faceCount = 0;
    if (std::memcmp(font, "ttcf", 4) == 0) {
        if (FontCollection_readHeader(font, size, faces, &faceCount) != Res_ok ||
            faces[0] > size - 12)
            return nullptr;
        dir = faces[0];
    }
    const uint8_t *cmap = Pdf_Font_programTable(font, size, dir, "cmap", cmapSize);
    return cmap && *cmapSize >= 4 ? cmap : nullptr;
}

bool ftUnicodeSubtable(uint32_t platform, uint32_t encoding)
{
    return platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
}

// The Unicode character map of a TrueType program into glyphText (65536
// entries by glyph). False when the program has none.
bool ftGlyphText(const uint8_t *font, size_t size, uint32_t *glyphText)
{
    size_t cmapSize = 0;
    const uint8_t *cmap = ftCmapTable(font, size, &cmapSize);
    if (!cmap)
        return false;
    // The Unicode subtables: Windows Unicode (3,1 and 3,10) and the Unicode
    // platform (0,*).
    uint32_t count = Bytes_peekU16Be(cmap + 2);
    bool found = false;
    for (uint32_t i = 0; i < count && 4 + (size_t(i) + 1) * 8 <= cmapSize; i++) {
        const uint8_t *r = cmap + 4 + size_t(i) * 8;
        uint32_t platform = Bytes_peekU16Be(r), encoding = Bytes_peekU16Be(r + 2),
                 offset = Bytes_peekU32Be(r + 4);
        if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) ||
            offset + 2 > cmapSize)
            continue;
        const uint8_t *sub = cmap + offset;
        size_t left = cmapSize - offset;
        uint32_t format = Bytes_peekU16Be(sub);
        if (format == 4) {
            ftFormat4(sub, left, glyphText);
            found = true;
        } else if (format == 12) {
            ftFormat12(sub, left, glyphText);
            found = true;
        }
    }
    return found;
}

} // namespace

const uint8_t *Pdf_Font_programTable(const uint8_t *font, size_t size, size_t dir, const char *tag,
                                     size_t *length)
{
    *length = 0;
    if (!font || dir > size || size - dir < 12)
        return nullptr;
    uint32_t tables = Bytes_peekU16Be(font + dir + 4);
    for (uint32_t i = 0; i < tables && dir + 12 + (size_t(i) + 1) * 16 <= size; i++) {
        const uint8_t *r = font + dir + 12 + size_t(i) * 16;
        if (std::memcmp(r, tag, 4) != 0)
            continue;
        uint32_t offset = Bytes_peekU32Be(r + 8);
        if (offset >= size)
            return nullptr;
        *length = std::min<size_t>(Bytes_peekU32Be(r + 12), size - offset);
        return font + offset;
    }
    return nullptr;
}

bool Pdf_Font_programHasUnicodeMap(const uint8_t *font, size_t size)
{
    size_t cmapSize = 0;
    const uint8_t *cmap = ftCmapTable(font, size, &cmapSize);
    if (!cmap)
        return false;
    uint32_t count = Bytes_peekU16Be(cmap + 2);
    for (uint32_t i = 0; i < count && 4 + (size_t(i) + 1) * 8 <= cmapSize; i++) {
        const uint8_t *r = cmap + 4 + size_t(i) * 8;
        if (ftUnicodeSubtable(Bytes_peekU16Be(r), Bytes_peekU16Be(r + 2)))
            return true;
    }
    return false;
}

namespace {
int ftPostNameText(const uint8_t *font, size_t size, uint16_t **out, uint32_t *count);
} // namespace

int Pdf_Font_programCidText(const uint8_t *font, size_t size, const uint8_t *cidToGid,
                            size_t mapLength, uint32_t **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    uint32_t *glyphText = static_cast<uint32_t *>(Mem_calloc(65536, sizeof(uint32_t)));
    if (!glyphText)
        return Res_noMemory;
    bool found = ftGlyphText(font, size, glyphText);
    // Glyphs the character map does not reach (the forms a script's
    // shaping substitutes: an Arabic letter's initial, medial and final
    // forms), or reaches only from the private use area, read as their
    // names in the 'post' table say ("uniFEB3", "uni0633.init"), when a
    // name spells one character outside that area.
    uint16_t *names = nullptr;
    uint32_t named = 0;
    if (ftPostNameText(font, size, &names, &named) != Res_ok) {
        Mem_free(glyphText);
        return Res_noMemory;
    }
    auto privateUse = [](uint32_t u) { return u >= 0xE000 && u <= 0xF8FF; };
    for (uint32_t g = 0; g < named; g++) {
        if ((!glyphText[g] || privateUse(glyphText[g])) && names[g] && !privateUse(names[g])) {
            glyphText[g] = names[g];
            found = true;
        }
    }
    Mem_free(names);
    if (!found) {
        Mem_free(glyphText);
        return Res_ok;
    }
    if (!cidToGid) {
        uint32_t n = 65536;
        while (n && !glyphText[n - 1])
            n--;
        *out = glyphText;
        *count = n;
        return Res_ok;
    }
    uint32_t n = uint32_t(std::min<size_t>(mapLength / 2, 65536));
    uint32_t *t = n ? static_cast<uint32_t *>(Mem_calloc(n, sizeof(uint32_t))) : nullptr;
    if (n && !t) {
        Mem_free(glyphText);
        return Res_noMemory;
    }
    for (uint32_t c = 0; c < n; c++)
        t[c] = glyphText[Bytes_peekU16Be(cidToGid + 2 * size_t(c))];
    Mem_free(glyphText);
    *out = t;
    *count = n;
    return Res_ok;
}

namespace {

// A gap along the baseline wider than this fraction of the font size
// parts two words; a move across it of this fraction starts a new line.
// Between letters of the alphabets written left to right with spaces
// between words (Latin, Greek, Cyrillic, Armenian) a narrower gap parts
// them: headline type is often set with its word spaces under an eighth
// of an em, while letters that stand apart by a tenth read as spaced
// words. Other scripts keep the wider gap: ideographs and kana are set
// with tracking and no spaces, and joined scripts' glyphs are placed
// apart in their own ways.
constexpr float kFtWordGap = 0.12f;
constexpr float kFtAlphabetWordGap = 0.1f;
constexpr float kFtLineMove = 0.5f;

// Whether u is a character of the alphabets below the Hebrew block (or
// punctuation, digits and symbols of those blocks).
bool ftAlphabetic(char16_t u)
{
    return u < 0x0590;
}

bool ftSpaceUnit(char16_t u)
{
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == 0xA0 || u == 0x3000;
}

} // namespace

char16_t Pdf_Text_separator(const PdfTextPen *pen, float x, float y, float size, char16_t first)
{
    if (!pen || !pen->valid)
        return 0;
    float ex = x - pen->x, ey = y - pen->y;
    float along = ex * pen->dx + ey * pen->dy;
    float across = ey * pen->dx - ex * pen->dy;
    if (!(along == along) || !(across == across))
        return 0;
    float larger = std::max(std::fabs(pen->size), std::fabs(size));
    float smaller = std::min(std::fabs(pen->size), std::fabs(size));
    if (!(larger > 0))
        return 0;
    if (smaller <= 0)
        smaller = larger;
    const float gap =
        ftAlphabetic(pen->last) && ftAlphabetic(first) ? kFtAlphabetWordGap : kFtWordGap;
    char16_t sep = 0;
    if (std::fabs(across) >= kFtLineMove * larger)
        sep = '\n';
    else if (along + pen->trail > gap * smaller || along < -larger)
        sep = ' ';
    if (sep == ' ' && (ftSpaceUnit(pen->last) || ftSpaceUnit(first)))
        return 0;
    if (sep == '\n' && (pen->last == '\n' || first == '\n'))
        return 0;
    return sep;
}

float Pdf_Text_smallestWordGap(float size)
{
    return std::min(kFtWordGap, kFtAlphabetWordGap) * std::fabs(size);
}

namespace {

// The glyph names a 'post' table of format 1 or 2 gives by index (0-257)
// without spelling them out.
// clang-format off
const char *const kMacGlyphNames[258] = {
    ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma",
    "hyphen", "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B",
    "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
    "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
    "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright",
    "asciitilde", "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis",
    "aacute", "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute",
    "egrave", "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde",
    "oacute", "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave", "ucircumflex",
    "udieresis", "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph",
    "germandbls", "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE",
    "Oslash", "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff",
    "summation", "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae",
    "oslash", "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal",
    "Delta", "guillemotleft", "guillemotright", "ellipsis", "nonbreakingspace", "Agrave", "Atilde",
    "Otilde", "OE", "oe", "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft",
    "quoteright", "divide", "lozenge", "ydieresis", "Ydieresis", "fraction", "currency",
    "guilsinglleft", "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered", "quotesinglbase",
    "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave",
    "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex", "apple", "Ograve",
    "Uacute", "Ucircumflex", "Ugrave", "dotlessi", "circumflex", "tilde", "macron", "breve",
    "dotaccent", "ring", "cedilla", "hungarumlaut", "ogonek", "caron", "Lslash", "lslash",
    "Scaron", "scaron", "Zcaron", "zcaron", "brokenbar", "Eth", "eth", "Yacute", "yacute", "Thorn",
    "thorn", "minus", "multiply", "onesuperior", "twosuperior", "threesuperior", "onehalf",
    "onequarter", "threequarters", "franc", "Gbreve", "gbreve", "Idotaccent", "Scedilla",
    "scedilla", "Cacute", "cacute", "Ccaron", "ccaron", "dcroat"
};
// clang-format on

// The character a glyph name reads as, or 0.
uint16_t ftNameText(const char *name)
{
    uint16_t u = 0;
    if (Pdf_Font_glyphNameToCode(nullptr, name, 0, &u) != Res_ok)
        u = 0;
    return u ? u : Pdf_Font_glyphNameSpelled(name);
}

} // namespace

namespace {

// The character each glyph's name in the program's 'post' table (format 1
// or 2) reads as, by glyph index: *out (count entries, 0 where a name
// reads as nothing) or null when no name reads as anything. 0 or 1.
int ftPostNameText(const uint8_t *font, size_t size, uint16_t **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    size_t postSize = 0, maxpSize = 0;
    if (!font || size < 12 || std::memcmp(font, "ttcf", 4) == 0)
        return Res_ok;
    const uint8_t *post = Pdf_Font_programTable(font, size, 0, "post", &postSize);
    const uint8_t *maxp = Pdf_Font_programTable(font, size, 0, "maxp", &maxpSize);
    if (!post || postSize < 32 || !maxp || maxpSize < 6)
        return Res_ok;
    uint32_t version = Bytes_peekU32Be(post);
    uint32_t glyphs = Bytes_peekU16Be(maxp + 4);
    if (version == 0x00010000)
        glyphs = std::min<uint32_t>(glyphs, 258);
    else if (version != 0x00020000 || postSize < 34)
        return Res_ok;
    else
        glyphs = std::min<uint32_t>(glyphs, Bytes_peekU16Be(post + 32));
    if (version == 0x00020000 && postSize < 34 + size_t(glyphs) * 2)
        glyphs = uint32_t((postSize - 34) / 2);
    if (!glyphs)
        return Res_ok;
    uint16_t *text = static_cast<uint16_t *>(Mem_calloc(glyphs, sizeof(uint16_t)));
    if (!text)
        return Res_noMemory;
    // Format 2: the names past the standard 258, Pascal strings in order
    // after the index array, found by walking them once.
    const uint8_t *end = post + postSize;
    const uint8_t *names = version == 0x00020000 ? post + 34 + size_t(glyphs) * 2 : end;
    uint32_t known = 0;
    if (version == 0x00020000)
        for (size_t at = 0; at < size_t(end - names) && known < 65536; at += 1 + names[at])
            known++;
    const uint8_t **starts = nullptr;
    if (known) {
        starts = static_cast<const uint8_t **>(Mem_malloc(known * sizeof(const uint8_t *)));
        if (!starts) {
            Mem_free(text);
            return Res_noMemory;
        }
        known = 0;
        for (size_t at = 0; at < size_t(end - names) && known < 65536; at += 1 + names[at])
            starts[known++] = names + at;
    }
    bool any = false;
    for (uint32_t g = 0; g < glyphs; g++) {
        uint32_t index = version == 0x00010000 ? g : Bytes_peekU16Be(post + 34 + size_t(g) * 2);
        char name[64];
        if (index < 258) {
            std::snprintf(name, sizeof name, "%s", kMacGlyphNames[index]);
        } else if (index - 258 < known) {
            const uint8_t *p = starts[index - 258];
            size_t n = std::min<size_t>(std::min<size_t>(*p, size_t(end - p - 1)), sizeof name - 1);
            std::memcpy(name, p + 1, n);
            name[n] = 0;
        } else {
            continue;
        }
        text[g] = ftNameText(name);
        any = any || text[g];
    }
    Mem_free(starts);
    if (!any) {
        Mem_free(text);
        return Res_ok;
    }
    *out = text;
    *count = glyphs;
    return Res_ok;
}

} // namespace

int Pdf_Font_programNameText(const uint8_t *font, size_t size, uint16_t **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    size_t cmapSize = 0;
    if (!font || size < 12 || Pdf_Font_programTable(font, size, 0, "cmap", &cmapSize))
        return Res_ok;
    return ftPostNameText(font, size, out, count);
}
