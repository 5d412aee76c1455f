// Lookups over the style vocabulary, number conversion and the HTML colour
// reader.
#include "html/css/csstables.h"
#include "core/text/number.h"

#include <cstring>

#include "core/mem/mem.h"
#include "graphics/table.h"

namespace {

// Lowers only ASCII capitals; every other unit, non-ASCII letters included, compares as it is. The
// name tables must therefore be ordered by this same fold, or findName's binary search misses
// rows.
char16_t fold(char16_t c)
{
    return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
}

// Compares text (length units) with an ASCII name, ignoring ASCII case:
// the common prefix first, then the lengths.
int compareName(const char16_t *text, size_t length, const char *name)
{
    size_t n = strlen(name);
    size_t common = length < n ? length : n;
    for (size_t i = 0; i < common; i++) {
        int a = fold(text[i]);
        // Name bytes are widened through unsigned char, so a byte above 127 is not sign-extended
        // before it is folded and compared.
        int b = fold(char16_t(static_cast<unsigned char>(name[i])));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (length == n)
        return 0;
    // A text that is a prefix of the name sorts first: "bord" against "border" gives -1.
    return length < n ? -1 : 1;
}

// Binary search of rows lo..hi-1 of a table whose rows start with a name.
template <typename Row>
int32_t findName(const Row *rows, uint32_t lo, uint32_t hi, const char16_t *text, size_t length)
{
    while (lo < hi) {
        // mid is computed from lo, so lo + hi is never formed and cannot overflow. When the range
        // empties without a match, the search returns -1.
        uint32_t mid = lo + (hi - lo) / 2;
        int c = compareName(text, length, rows[mid].name);
        if (c == 0)
            return int32_t(mid);
        // The text sorts before this row, so only the lower half can still hold it.
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

char16_t *copyName(const char *name)
{
    size_t n = strlen(name);
    // The buffer takes n + 1 units, the name plus a terminator. The caller owns the result and
    // releases it with Mem_free.
    char16_t *out = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        out[i] = char16_t(static_cast<unsigned char>(name[i]));
    out[n] = 0;
    return out;
}

// Only ASCII letters count, so a text that starts with '#' or a digit never reaches the
// colour-name search.
int isLetter(char16_t c)
{
    c = fold(c);
    return c >= 'a' && c <= 'z';
}

void setColour(uint8_t rgba[4], uint8_t r, uint8_t g, uint8_t b)
{
    rgba[0] = r;
    rgba[1] = g;
    rgba[2] = b;
    // Every colour set here is opaque.
    rgba[3] = 255;
}

// Properties that never take a negative value.
const char *const nonNegative[] = {
    "border",         "border-bottom", "border-left",   "border-right", "border-top",
    "border-width",   "font-size",     "height",        "line-height",  "padding",
    "padding-bottom", "padding-left",  "padding-right", "padding-top",  "width",
};

} // namespace

uint32_t Css_propertyIndex(const char16_t *name, size_t length)
{
    if (!name)
        return 0;
    // The search starts at row 1, so the placeholder row 0 never matches. A result of 0 therefore
    // means absent.
    int32_t i = findName(Css_propertyRows, 1, Css_propertyCount, name, length);
    return i < 0 ? 0 : uint32_t(i);
}

uint32_t Css_propertyEngineId(uint32_t index)
{
    return index < Css_propertyCount ? Css_propertyRows[index].engineId : 0;
}

uint32_t Css_propertyIdByName(const char16_t *name)
{
    size_t n = 0;
    // Counts units up to the terminator. A null name gives length 0, then row 0, and so engine id
    // 0.
    while (name && name[n])
        n++;
    return Css_propertyEngineId(Css_propertyIndex(name, n));
}

char16_t *Css_propertyName(uint32_t index)
{
    return index < Css_propertyCount ? copyName(Css_propertyRows[index].name) : nullptr;
}

const CssKeywordRow *Css_keywordLookup(const char16_t *text, size_t length)
{
    if (!text)
        return nullptr;
    // Rows 0..21 are unsorted placeholders that lie outside the search range. "none" is matched
    // here instead and answered with row 0.
    if (compareName(text, length, "none") == 0)
        return &Css_keywordRows[0];
    int32_t i = findName(Css_keywordRows, Css_keywordFirstSorted, Css_keywordCount, text, length);
    return i < 0 ? nullptr : &Css_keywordRows[i];
}

bool Css_keywordHasName(uint32_t value)
{
    // Linear scan in row order, so the first matching row wins. A row counts only with a nonzero
    // value class, or when it is row 0, the placeholder that still carries a name.
    for (uint32_t i = 0; i < Css_keywordCount; i++)
        if (Css_keywordRows[i].value == value && (Css_keywordRows[i].valueClass || i == 0))
            return true;
    return false;
}

char16_t *Css_keywordName(uint32_t value)
{
    for (uint32_t i = 0; i < Css_keywordCount; i++)
        if (Css_keywordRows[i].value == value && (Css_keywordRows[i].valueClass || i == 0))
            return copyName(Css_keywordRows[i].name);
    return nullptr;
}

int Css_colourByName(const char16_t *text, size_t length, uint8_t rgba[4])
{
    if (!text || !length || !isLetter(text[0]))
        return 0;
    int32_t i = findName(Css_colourRows, 0, Css_colourCount, text, length);
    if (i < 0)
        return 0;
    setColour(rgba, Css_colourRows[i].red, Css_colourRows[i].green, Css_colourRows[i].blue);
    return 1;
}

int Css_colourFromHex(const char16_t *text, size_t length, uint8_t rgba[4])
{
    if (!text)
        return 0;
    if (length && text[0] == '#') {
        text++;
        length--;
    }
    // Once the '#' is dropped, only 3 or 6 units are valid; "#abcd" and "#" fail.
    if (length != 3 && length != 6)
        return 0;
    int d[6];
    for (size_t i = 0; i < length; i++)
        if ((d[i] = Hex_digitValue(text[i])) < 0)
            return 0;
    // The short form doubles each digit: d * 17 turns a into 0xaa (10 * 17 = 170), so "#abc" is
    // 0xaa, 0xbb, 0xcc.
    if (length == 3)
        setColour(rgba, uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17));
    else
        setColour(rgba, uint8_t(d[0] << 4 | d[1]), uint8_t(d[2] << 4 | d[3]),
                  uint8_t(d[4] << 4 | d[5]));
    return 1;
}

int Css_numberValue(uint32_t integer, uint16_t fraction, int negative, uint32_t unit, uint32_t mode,
                    uint32_t property, CssTypedValue *out)
{
    // The integer part is clamped before shifting: 327 for cm, 3276 for mm, 32767 otherwise. With
    // 32767 the 16.16 value is at most 0x7FFFFFFF, so it fits the int32 payload.
    uint32_t limit = unit == CssUnit_cm ? 327 : unit == CssUnit_mm ? 3276 : 32767;
    if (integer > limit)
        integer = limit;
    // This is 16.16 fixed point. 1px starts as 65536 and becomes 65536 / 96 = 682, in inches.
    int64_t v = int64_t(integer) << 16 | fraction;
    uint32_t type = 2; // a length in inches
    switch (unit) {
    // Mode 0 reads a bare number as pixels, divided by 96 like px. Mode 1 keeps it as a plain
    // 16.16 number. Mode 2 stores the integer itself, so 5 stays 5 rather than 5 << 16.
    case CssUnit_number:
        if (mode == 1)
            type = 1;
        else if (mode == 2) {
            type = 1;
            v = integer;
        } else
            v /= 96;
        break;
    case CssUnit_percent: type = 7; break;
    case CssUnit_em: type = 3; break;
    // An ex is the font's x-height, taken as half an em.
    case CssUnit_ex:
        type = 3;
        v /= 2;
        break;
    case CssUnit_px: v /= 96; break;
    // There are 2.54 cm (25.4 mm) to the inch, hence the factors 100/254 and 10/254.
    case CssUnit_cm: v = v * 100 / 254; break;
    case CssUnit_mm: v = v * 10 / 254; break;
    case CssUnit_in: break;
    case CssUnit_pt: v /= 72; break;
    case CssUnit_pc: v /= 6; break;
    default: return 0;
    }
    // The sign is applied last, so every division above works on a non-negative value. A value
    // that converts to 0 skips the check, so -0px is accepted for width.
    if (negative && v) {
        if (property < Css_propertyCount)
            for (const char *name : nonNegative)
                if (!strcmp(name, Css_propertyRows[property].name))
                    return 0;
        v = -v;
    }
    out->type = type;
    out->valueClass = CssClass_numeric;
    out->payload = uint32_t(int32_t(v));
    return 1;
}

uint32_t Css_fontWeightKeyword(uint32_t integer, uint16_t)
{
    // Only the integer part counts: 400.5 is the weight 400.
    if (integer < 100 || integer > 900 || integer % 100)
        return 0;
    // 100 gives 22 and 900 gives 30; 450 and 1000 give 0.
    return 21 + integer / 100;
}

void Html_parseColour(const char16_t *text, size_t length, uint8_t rgba[4])
{
    // Starts black. Black is also the answer for null text, for an unknown name, and for 0..3
    // units after the '#', none of which match a branch below; "#fff" stays black here.
    setColour(rgba, 0, 0, 0);
    if (!text)
        return;
    if (Css_colourByName(text, length, rgba))
        return;
    if (length && text[0] == '#') {
        text++;
        length--;
    }
    // Units that are not hexadecimal read as 0 instead of failing: "zz1122" gives red 0, green
    // 0x11, blue 0x22.
    auto digit = [](char16_t c) {
        int d = Hex_digitValue(c);
        return d < 0 ? 0 : d;
    };
    // Seven or more characters led by a digit: the last six count; any
    // other long text counts by its first six.
    if (length >= 7 && Hex_digitValue(text[0]) >= 0)
        text += length - 6;
    // For example, "1234567" is led by a digit and reads as "234567". "g123456x" is not, so it
    // reads its first six units, "g12345".
    if (length > 6)
        length = 6;
    // With five digits, blue takes the fifth as its high nibble: "12345" gives 0x12, 0x34, 0x50.
    // With four digits, blue is 0.
    if (length == 6)
        setColour(rgba, uint8_t(digit(text[0]) << 4 | digit(text[1])),
                  uint8_t(digit(text[2]) << 4 | digit(text[3])),
                  uint8_t(digit(text[4]) << 4 | digit(text[5])));
    else if (length == 5)
        setColour(rgba, uint8_t(digit(text[0]) << 4 | digit(text[1])),
                  uint8_t(digit(text[2]) << 4 | digit(text[3])), uint8_t(digit(text[4]) << 4));
    else if (length == 4)
        setColour(rgba, uint8_t(digit(text[0]) << 4 | digit(text[1])),
                  uint8_t(digit(text[2]) << 4 | digit(text[3])), 0);
}

int32_t Table_findInt(const void *table, uint32_t count, uint32_t stride, int32_t key)
{
    // The key is passed as its 32-bit pattern together with TableKeys_signed, matching the signed
    // ordering the table is sorted by.
    return Table_findOrdered(table, count, stride, uint32_t(key), TableKeys_signed);
}
