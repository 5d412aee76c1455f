// CSS declarations to style properties: terms become typed values, values
// are checked against what each property takes, and shorthands (margin,
// padding, the border family, background, font, list-style, outline,
// border-spacing, clip) spread over their components.
#include <cstring>
#include <initializer_list>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/task.h"
#include "html/css/cssparse.h"

namespace {

// The least stack a declaration needs: with this much or less left the
// declaration fails as out of memory, which ends the parse.
constexpr size_t kStackReserve = 64 * 1024;

// Type words for converted values. Css_numberValue writes 1, 2, 3 and 7, setColourValue writes 8
// and setString writes 9. Keyword values live in the same word, which is why isKeyword also looks
// at the value class.
enum : uint32_t {
    kTypeNumber = 1,
    kTypeLength = 2,
    kTypeEm = 3,
    kTypePercent = 7,
    kTypeColour = 8,
    kTypeString = 9,
};

// Maps a number token to Css_numberValue's unit. Angles, times, frequencies and generic dimensions
// become CssUnit_other, which Css_valueFromTerm rejects.
uint32_t unitOf(uint32_t kind)
{
    switch (kind) {
    case CssTok_number: return CssUnit_number;
    case CssTok_percent: return CssUnit_percent;
    case CssTok_em: return CssUnit_em;
    case CssTok_ex: return CssUnit_ex;
    case CssTok_px: return CssUnit_px;
    case CssTok_cm: return CssUnit_cm;
    case CssTok_mm: return CssUnit_mm;
    case CssTok_in: return CssUnit_in;
    case CssTok_pt: return CssUnit_pt;
    case CssTok_pc: return CssUnit_pc;
    default: return CssUnit_other;
    }
}

// Relies on every number token kind lying between CssTok_dimension and CssTok_khz in the token
// enum.
bool isNumberKind(uint32_t kind)
{
    return kind >= CssTok_dimension && kind <= CssTok_khz;
}

// Zeroes the value first, so text is null and payload 0. The keyword's value goes in the type
// word.
void setKeyword(CssTypedValue *out, uint32_t value, uint32_t valueClass)
{
    *out = CssTypedValue{};
    out->type = value;
    out->valueClass = valueClass;
}

void setColourValue(CssTypedValue *out, const uint8_t rgba[4])
{
    *out = CssTypedValue{};
    out->type = kTypeColour;
    out->valueClass = CssClass_colour;
    // Red goes in bits 0..7, green 8..15, blue 16..23 and alpha 24..31. Css_setProperty unpacks
    // with the same shifts.
    out->payload = uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 |
                   uint32_t(rgba[3]) << 24;
}

void setPercent(CssTypedValue *out, uint32_t percent)
{
    *out = CssTypedValue{};
    out->type = kTypePercent;
    out->valueClass = CssClass_numeric;
    // This is 16.16 fixed point: 50 becomes 50 << 16 = 3276800.
    out->payload = percent << 16;
}

bool setString(CssTypedValue *out, const char16_t *text, size_t n, uint32_t valueClass)
{
    *out = CssTypedValue{};
    // An empty text still gets a one-unit buffer holding the terminator. On failure *out stays
    // zeroed, so Css_typedValueFree on it does nothing.
    char16_t *copy = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
    if (!copy)
        return false;
    if (n)
        memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    out->type = kTypeString;
    out->valueClass = valueClass;
    out->text = copy;
    out->textLength = uint32_t(n);
    return true;
}

// A keyword or colour of an identifier's or string's text.
bool keywordOrColour(const char16_t *text, size_t n, CssTypedValue *out)
{
    // A row counts only with a nonzero value class, so the placeholder rows fall through to the
    // colour checks.
    const CssKeywordRow *row = Css_keywordLookup(text, n);
    if (row && row->valueClass) {
        setKeyword(out, row->value, row->valueClass);
        return true;
    }
    uint8_t rgba[4];
    // Colour names are tried before bare hex digits. An identifier of 3 or 6 hex digits that no
    // keyword or colour name claims reads as a hex colour: abc gives 0xaa, 0xbb, 0xcc.
    if (Css_colourByName(text, n, rgba) || Css_colourFromHex(text, n, rgba)) {
        setColourValue(out, rgba);
        return true;
    }
    return false;
}

bool nameIs(uint32_t property, const char *name)
{
    // An exact, case-sensitive match against the table's name; rows out of range never match.
    return property < Css_propertyCount && !strcmp(Css_propertyRows[property].name, name);
}

bool isKeyword(const CssTypedValue &v, uint32_t keyword)
{
    // Numbers, colours and strings are ruled out because their type word could equal a keyword's
    // value.
    return v.valueClass != CssClass_numeric && v.valueClass != CssClass_colour &&
           v.type == keyword && v.type != kTypeString;
}

bool isInherit(const CssTypedValue &v)
{
    // Only a keyword-class value counts, so a numeric or colour value whose type word equals
    // Css_keywordInherit is not taken for it.
    return v.valueClass == CssClass_keyword && v.type == Css_keywordInherit;
}

// The converted values of one declaration, in slot order.
struct Values {
    // v and op run in parallel: op[i] is the operator that came before the term converted into
    // v[i].
    CssTypedValue v[Css_maxSlots];
    uint32_t op[Css_maxSlots];
    // Function arguments are skipped, so count can be less than the number of slots.
    uint32_t count;
};

void freeValues(Values *values)
{
    // Releases the string texts. count is reset, so a second call frees nothing twice.
    for (uint32_t i = 0; i < values->count; i++)
        Css_typedValueFree(&values->v[i]);
    values->count = 0;
}

// Converts every slot: 1 when all convert; 0 when one does not and -1 when
// memory runs out (nothing kept either way).
int convertAll(const CssValueList *list, uint32_t property, uint32_t mode, Values *out,
               bool weights)
{
    out->count = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const CssValueSlot &s = list->slots[i];
        CssTypedValue v{};
        // With weights on, an unsigned plain number from 100 to 900 in steps of 100 becomes a font
        // weight keyword instead of a number: 700 gives keyword 28.
        uint32_t weight = weights && s.kind == CssTok_number && !s.sign
                              ? Css_fontWeightKeyword(uint32_t(s.integer), s.fraction)
                              : 0;
        if (weight) {
            setKeyword(&v, weight, CssClass_keyword);
        } else if (int r = Css_valueFromTerm(&s, property, mode, &v); r != 1) {
            // The values converted so far are released, so on 0 or -1 the caller has nothing to
            // free.
            freeValues(out);
            return r;
        }
        out->op[out->count] = s.op;
        out->v[out->count++] = v;
        // A function's arguments follow it as slots. They are skipped here and never become values
        // of their own.
        i += s.argCount;
    }
    return 1;
}

bool anyOperator(const Values &values)
{
    // Starts at 1 because the first term's operator does not join two values.
    for (uint32_t i = 1; i < values.count; i++)
        if (values.op[i])
            return true;
    return false;
}

// Whether the property stores the value: CSS sets it, the property takes
// the value, a text goes only to the properties that keep texts, and a
// keyword is a keyword value.
bool storable(uint32_t id, const CssTypedValue *value)
{
    if (!id || !value || !Css_valueAllowed(id, value))
        return false;
    switch (value->type) {
    case kTypeNumber:
    case kTypeLength:
    case kTypeEm:
    case kTypePercent:
    case kTypeColour: return true;
    case kTypeString:
        return id == PropId_backgroundImage || id == PropId_content || id == PropId_fontFamily ||
               id == PropId_listStyleImage || id == PropId_quotes || id == PropId_textAlign;
    // Any other type word is a keyword value. Words above 0xFFFF are refused, because
    // Css_setProperty narrows the type to 16 bits.
    default: return value->type <= 0xFFFF;
    }
}

// Stores one value of a declaration; *applied is set when the property
// took it, so that a declaration whose values were all refused is not
// reported as recorded.
int put(bool *applied, const CssTypedValue *value, uint32_t id, int important, StyleRule *rule,
        int *changed)
{
    // A refused value is not an error. The declaration goes on, and *applied keeps whatever it
    // was.
    if (!storable(id, value))
        return Res_ok;
    *applied = true;
    // Css_setProperty checks storable again, so it also works when called on its own.
    return Css_setProperty(value, id, important, rule, changed);
}

int removeProp(StyleRule *rule, uint32_t id)
{
    // Whether anything was actually removed is not needed here.
    int removed = 0;
    return StyleRule_removeProp(rule, id, &removed);
}

int setMarker(StyleRule *rule, uint32_t id, uint32_t keyword, int important, int *changed,
              bool *applied)
{
    CssTypedValue v{};
    // Used for Css_keywordInherit and Css_unsetMarker, both of which Css_valueAllowed lets through
    // for any property.
    setKeyword(&v, keyword, CssClass_keyword);
    return put(applied, &v, id, important, rule, changed);
}

// ------------------------------------------------------------ shorthands

struct Shorthand {
    const char *name;
    char kind; // 'F' four sides, 'A' any order, 'T' two values
    uint8_t count;
    // Engine ids are stored as bytes, so every component id must be below 256. Only the first
    // count entries are used.
    uint8_t ids[12];
};

// Entries are found by exact name through shorthandOf. 'F' entries list top, right, bottom, left,
// the order spreadFour's pick table relies on. border sets all twelve width, style and colour
// components in one pass.
const Shorthand kShorthands[] = {
    {"padding",
     'F',
     4,
     {PropId_paddingTop, PropId_paddingRight, PropId_paddingBottom, PropId_paddingLeft}},
    {"margin",
     'F',
     4,
     {PropId_marginTop, PropId_marginRight, PropId_marginBottom, PropId_marginLeft}},
    {"border-style",
     'F',
     4,
     {PropId_borderTopStyle, PropId_borderRightStyle, PropId_borderBottomStyle,
      PropId_borderLeftStyle}},
    {"border-color",
     'F',
     4,
     {PropId_borderTopColor, PropId_borderRightColor, PropId_borderBottomColor,
      PropId_borderLeftColor}},
    {"border-width",
     'F',
     4,
     {PropId_borderTopWidth, PropId_borderRightWidth, PropId_borderBottomWidth,
      PropId_borderLeftWidth}},
    {"border-top", 'A', 3, {PropId_borderTopWidth, PropId_borderTopStyle, PropId_borderTopColor}},
    {"border-bottom",
     'A',
     3,
     {PropId_borderBottomWidth, PropId_borderBottomStyle, PropId_borderBottomColor}},
    {"border-left",
     'A',
     3,
     {PropId_borderLeftWidth, PropId_borderLeftStyle, PropId_borderLeftColor}},
    {"border-right",
     'A',
     3,
     {PropId_borderRightWidth, PropId_borderRightStyle, PropId_borderRightColor}},
    {"border",
     'A',
     12,
     {PropId_borderTopWidth, PropId_borderTopStyle, PropId_borderTopColor, PropId_borderBottomWidth,
      PropId_borderBottomStyle, PropId_borderBottomColor, PropId_borderLeftWidth,
      PropId_borderLeftStyle, PropId_borderLeftColor, PropId_borderRightWidth,
      PropId_borderRightStyle, PropId_borderRightColor}},
    {"list-style", 'A', 3, {PropId_listStyleType, PropId_listStylePosition, PropId_listStyleImage}},
    {"outline", 'A', 3, {PropId_outlineWidth, PropId_outlineStyle, PropId_outlineColor}},
    {"border-spacing", 'T', 2, {PropId_borderSpacingX, PropId_borderSpacingY}},
};

const Shorthand *shorthandOf(uint32_t property)
{
    // A linear search by exact name; the first entry that matches wins.
    for (const Shorthand &s : kShorthands)
        if (nameIs(property, s.name))
            return &s;
    return nullptr;
}

// Sets four sides (top, right, bottom, left) from one to four values.
int spreadFour(const CssTypedValue *given[4], uint32_t n, const uint8_t ids[4], int important,
               StyleRule *rule, int *changed, bool *applied)
{
    // Values past the fourth are ignored.
    if (n > 4)
        n = 4;
    // pick[n][side] is the index of the given value that each side takes for n values. With two
    // values, top and bottom take the first and right and left the second. With three, left copies
    // right. Row 0 is never used, since callers pass at least one value.
    static const uint8_t pick[5][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    int err = Res_ok;
    for (int side = 0; side < 4 && !err; side++) {
        // Each side is removed before it is set, so a side whose value put refuses is left with no
        // earlier value.
        if ((err = removeProp(rule, ids[side])))
            break;
        err = put(applied, given[pick[n][side]], ids[side], important, rule, changed);
    }
    return err;
}

int applyShorthand(const Shorthand &sh, const Values &values, int important, StyleRule *rule,
                   int *changed, bool *applied)
{
    // An operator between any two terms, or no terms at all, sets nothing.
    if (anyOperator(values) || !values.count)
        return Res_ok;
    // The four sides and the two spacings take only values their
    // components store: a value the rule would refuse (a string for a
    // margin, say) must not count as a side, or the sides it lands on
    // would be removed and left empty, losing what an earlier declaration
    // set.
    if (sh.kind == 'F') {
        const CssTypedValue *given[4];
        uint32_t n = 0;
        // Values are checked against the first component only, so all four sides are taken to
        // accept the same values. Storable values past the fourth are dropped.
        for (uint32_t i = 0; i < values.count && n < 4; i++)
            if (storable(sh.ids[0], &values.v[i]))
                given[n++] = &values.v[i];
        if (!n)
            return Res_ok;
        return spreadFour(given, n, sh.ids, important, rule, changed, applied);
    }
    const CssTypedValue *taken[12] = {};
    if (sh.kind == 'T') {
        const CssTypedValue *given[Css_maxSlots];
        uint32_t n = 0;
        for (uint32_t i = 0; i < values.count; i++)
            if (storable(sh.ids[0], &values.v[i]))
                given[n++] = &values.v[i];
        if (!n)
            return Res_ok;
        taken[0] = given[0];
        // Two values set the spacings apart. One value, or three and more, gives both the first:
        // "2px 3px 4px" sets 2px twice.
        taken[1] = n == 2 ? given[1] : given[0];
    } else {
        bool any = false;
        // Each value is tried against every component. One value can fill several components, a
        // later value replaces an earlier one for the same component, and values that fit no
        // component are ignored.
        for (uint32_t i = 0; i < values.count; i++)
            for (uint32_t c = 0; c < sh.count; c++)
                if (Css_valueAllowed(sh.ids[c], &values.v[i])) {
                    taken[c] = &values.v[i];
                    any = true;
                }
        if (!any)
            return Res_ok;
    }
    int err = Res_ok;
    for (uint32_t c = 0; c < sh.count && !err; c++) {
        if ((err = removeProp(rule, sh.ids[c])))
            break;
        // A component that no value fits gets Css_unsetMarker, so the shorthand clears whatever an
        // earlier declaration set there.
        err = taken[c] ? put(applied, taken[c], sh.ids[c], important, rule, changed)
                       : setMarker(rule, sh.ids[c], Css_unsetMarker, important, changed, applied);
    }
    return err;
}

// background: colour, image, repeat, attachment and the two positions.
int applyBackground(const Values &values, int important, StyleRule *rule, int *changed,
                    bool *applied)
{
    // Unlike applyShorthand, an empty list goes on and resets all six components to the defaults
    // below.
    if (anyOperator(values))
        return Res_ok;
    const CssTypedValue *colour = nullptr, *image = nullptr, *repeat = nullptr,
                        *attachment = nullptr;
    CssTypedValue h{}, v{};
    bool hasH = false, hasV = false;
    for (uint32_t i = 0; i < values.count; i++) {
        const CssTypedValue &x = values.v[i];
        // Each value goes to the first bucket it fits. A later value of the same bucket replaces
        // the earlier one.
        if (x.valueClass == CssClass_colour || isKeyword(x, KwId_transparent))
            colour = &x;
        else if (((x.valueClass == CssClass_url || x.valueClass == CssClass_string) &&
                  x.type == kTypeString && x.textLength) ||
                 (x.valueClass == CssClass_keyword && x.type == KwId_none))
            image = &x;
        else if (isKeyword(x, KwId_noRepeat) || isKeyword(x, KwId_repeat) ||
                 isKeyword(x, KwId_repeatX) || isKeyword(x, KwId_repeatY))
            repeat = &x;
        else if (isKeyword(x, KwId_fixed) || isKeyword(x, KwId_scroll))
            attachment = &x;
        else if (isKeyword(x, KwId_left) || isKeyword(x, KwId_right)) {
            // left and right fix the horizontal axis. They overwrite it even after a center or a
            // length took it.
            setPercent(&h, x.type == KwId_left ? 0 : 100);
            hasH = true;
        } else if (isKeyword(x, KwId_top) || isKeyword(x, KwId_bottom)) {
            setPercent(&v, x.type == KwId_top ? 0 : 100);
            hasV = true;
        } else if (isKeyword(x, KwId_center) || x.valueClass == CssClass_numeric) {
            // center and lengths fill the horizontal axis first, then the vertical, and a third is
            // dropped: "10px 20px" gives x 10px and y 20px.
            CssTypedValue p = x;
            if (isKeyword(x, KwId_center))
                setPercent(&p, 50);
            if (!hasH) {
                h = p;
                hasH = true;
            } else if (!hasV) {
                v = p;
                hasV = true;
            }
        } else {
            // The first value that no bucket takes ends the scan. Later values are ignored, while
            // earlier ones still apply.
            break;
        }
    }
    // When only one axis is given, the other is centred, so "right" gives 100% 50%.
    if (hasH && !hasV)
        setPercent(&v, 50), hasV = true;
    if (hasV && !hasH)
        setPercent(&h, 50), hasH = true;
    // Components the declaration does not name are reset to transparent, none, repeat, scroll and
    // 0% 0%.
    CssTypedValue defaults[6];
    setKeyword(&defaults[0], KwId_transparent, CssClass_keyword);
    setKeyword(&defaults[1], KwId_none, CssClass_keyword);
    setKeyword(&defaults[2], KwId_repeat, CssClass_keyword);
    setKeyword(&defaults[3], KwId_scroll, CssClass_keyword);
    setPercent(&defaults[4], 0);
    setPercent(&defaults[5], 0);
    const CssTypedValue *found[6] = {
        colour, image, repeat, attachment, hasH ? &h : nullptr, hasV ? &v : nullptr};
    static const uint32_t ids[6] = {PropId_backgroundColor,     PropId_backgroundImage,
                                    PropId_backgroundRepeat,    PropId_backgroundAttachment,
                                    PropId_backgroundPositionX, PropId_backgroundPositionY};
    int err = Res_ok;
    // Each component is removed before it is put, so a refused value leaves it unset rather than
    // keeping an older value. The first error stops the loop.
    for (int i = 0; i < 6 && !err; i++)
        if (!(err = removeProp(rule, ids[i])))
            err =
                put(applied, found[i] ? found[i] : &defaults[i], ids[i], important, rule, changed);
    return err;
}

// background-position alone: one or two positions.
int applyPosition(const Values &values, int important, StyleRule *rule, int *changed, bool *applied)
{
    // More than two values, or any operator, rejects the whole declaration.
    if (!values.count || values.count > 2 || anyOperator(values))
        return Res_ok;
    // "inherit" is no position: both axes take it.
    if (values.count == 1 && isInherit(values.v[0])) {
        // The inherit value is put on both axes. If the first put fails, the second is not tried.
        int err = put(applied, &values.v[0], PropId_backgroundPositionX, important, rule, changed);
        return err ? err
                   : put(applied, &values.v[0], PropId_backgroundPositionY, important, rule,
                         changed);
    }
    CssTypedValue h{}, v{};
    bool hasH = false, hasV = false;
    for (uint32_t i = 0; i < values.count; i++) {
        const CssTypedValue &x = values.v[i];
        if (isKeyword(x, KwId_left) || isKeyword(x, KwId_right)) {
            // A second horizontal keyword, as in "left right", rejects the whole declaration.
            if (hasH)
                return Res_ok;
            setPercent(&h, x.type == KwId_left ? 0 : 100);
            hasH = true;
        } else if (isKeyword(x, KwId_top) || isKeyword(x, KwId_bottom)) {
            if (hasV)
                return Res_ok;
            setPercent(&v, x.type == KwId_top ? 0 : 100);
            hasV = true;
        } else if (isKeyword(x, KwId_center) || x.valueClass == CssClass_numeric) {
            CssTypedValue p = x;
            if (isKeyword(x, KwId_center))
                setPercent(&p, 50);
            // center or a length fills x first, so "top 10px" gives x 10px and y 0%.
            if (!hasH)
                h = p, hasH = true;
            else if (!hasV)
                v = p, hasV = true;
            else
                return Res_ok;
        } else {
            return Res_ok;
        }
    }
    // A missing axis is centred: "left" alone gives 0% 50%.
    if (!hasH)
        setPercent(&h, 50);
    if (!hasV)
        setPercent(&v, 50);
    int err = put(applied, &h, PropId_backgroundPositionX, important, rule, changed);
    return err ? err : put(applied, &v, PropId_backgroundPositionY, important, rule, changed);
}

// Appends the string's text with the escapes a CSS string needs here: a
// backslash before each double quote and backslash. (A string token never
// holds a control character other than tab: the tokenizer ends a string
// at a raw one and has no escape for one.)
int appendEscaped(Ustr_buf *buf, const char16_t *chars, size_t length)
{
    int err = Res_ok;
    // The first failed append stops the loop, and its error is returned.
    for (size_t k = 0; !err && k < length; k++) {
        if (chars[k] == u'"' || chars[k] == u'\\')
            err = Css_textAppend(buf, u'\\');
        if (!err)
            err = Css_textAppend(buf, chars[k]);
    }
    return err;
}

// The family list (font-family, quotes, the tail of font) from slot first
// on: identifiers as written, strings in double quotes, joined by a space
// or a ','. With escape (quotes, whose value is only ever the list's CSS
// text), a string's double quotes and backslashes are escaped, so that the
// list written back out reads as the same strings (raw, a '"' string would
// close its quotes early). 1 when *out was made;
// 0 when a term is neither (or nothing is joined) and -1 when memory runs
// out, *out empty either way.
int familyList(const CssValueList *list, uint32_t first, CssTypedValue *out, bool escape = false)
{
    *out = CssTypedValue{};
    // Every term from first on must be an identifier or a string; any other term rejects the list.
    for (uint32_t i = first; i < list->count; i++)
        if (list->slots[i].kind != CssTok_ident && list->slots[i].kind != CssTok_string)
            return 0;
    Ustr_buf joined{};
    int err = Res_ok;
    for (uint32_t i = first; i < list->count && !err; i++) {
        const CssValueSlot &s = list->slots[i];
        if (i > first)
            err = Css_textAppend(&joined, s.op == 1 ? u',' : u' ');
        if (!err && s.kind == CssTok_string)
            err = Css_textAppend(&joined, u'"');
        if (!err && escape && s.kind == CssTok_string)
            err = appendEscaped(&joined, s.text.chars, s.text.length);
        else
            for (size_t k = 0; !err && k < s.text.length; k++)
                err = Css_textAppend(&joined, s.text.chars[k]);
        if (!err && s.kind == CssTok_string)
            err = Css_textAppend(&joined, u'"');
    }
    // When nothing was joined (first at or past the end), the result is 0, so no empty family is
    // stored.
    int made = 0;
    if (err)
        made = -1;
    else if (joined.length)
        made = setString(out, joined.chars, joined.length, CssClass_string) ? 1 : -1;
    Ustr_bufFree(&joined);
    return made;
}

int applyFamily(const CssValueList *list, uint32_t id, int important, StyleRule *rule, int *changed,
                bool *applied)
{
    CssTypedValue v{};
    // A lone inherit is stored as the keyword. Anywhere else, inherit is just another family name.
    if (list->count == 1 && list->slots[0].kind == CssTok_ident) {
        const CssKeywordRow *row =
            Css_keywordLookup(list->slots[0].text.chars, list->slots[0].text.length);
        if (row && row->valueClass && row->value == Css_keywordInherit) {
            return setMarker(rule, id, Css_keywordInherit, important, changed, applied);
        }
    }
    // quotes escapes its strings; font-family keeps them raw.
    if (int made = familyList(list, 0, &v, id == PropId_quotes); made != 1)
        return made < 0 ? Res_noMemory : Res_ok;
    int err = put(applied, &v, id, important, rule, changed);
    // The typed value still owns its joined text after put, so it is released here.
    Css_typedValueFree(&v);
    return err;
}

int applyFont(const CssValueList *list, uint32_t property, int important, StyleRule *rule,
              int *changed, bool *applied)
{
    static const uint32_t all[7] = {PropId_fontSize,  PropId_lineHeight, PropId_fontVariant,
                                    PropId_fontStyle, PropId_fontWeight, PropId_fontStretch,
                                    PropId_fontFamily};
    // Only "inherit" goes to all seven: any other single value is read as
    // the shorthand's terms, so that "font: 12pt" sets the size alone
    // rather than also a line height and a family of 12pt.
    if (list->count == 1 && list->slots[0].kind == CssTok_ident) {
        CssTypedValue v{};
        // Converted in mode 0. A failed conversion, or any keyword but inherit, falls through to
        // the term loop below.
        int converted = Css_valueFromTerm(&list->slots[0], property, 0, &v);
        if (converted < 0)
            return Res_noMemory;
        if (converted && isInherit(v)) {
            int err = Res_ok;
            for (uint32_t id : all)
                if ((err = put(applied, &v, id, important, rule, changed)))
                    break;
            return err;
        }
        // This single converted value is dropped; the loop below converts the term again.
        Css_typedValueFree(&v);
    }
    CssTypedValue size{}, height{}, weight{}, stretch{}, style{}, variant{}, family{};
    bool hasSize = false, hasHeight = false, hasWeight = false, hasStretch = false,
         hasStyle = false, hasVariant = false, hasFamily = false;
    // The first two numeric values; which is the size and which the line
    // height is known once every keyword has been seen.
    CssTypedValue numbers[2];
    uint32_t numberCount = 0;
    // The numbers are a font size and a line height, read under their own
    // rules: neither may be negative, so a negative one fails the
    // shorthand as it fails font-size and line-height.
    static const char16_t sizeName[] = u"font-size";
    // The row of font-size, so that numbers are checked against its non-negative rule.
    uint32_t sizeProperty = Css_propertyIndex(sizeName, sizeof sizeName / sizeof sizeName[0] - 1);
    uint32_t i = 0;
    for (; i < list->count; i++) {
        const CssValueSlot &s = list->slots[i];
        if (s.op == 1)
            return Res_ok; // a ',' before the family list
        CssTypedValue v{};
        // An unsigned number from 100 to 900 is a weight, so in "font: 700 12px serif" 700 is the
        // weight and 12px the size.
        uint32_t w = s.kind == CssTok_number && !s.sign
                         ? Css_fontWeightKeyword(uint32_t(s.integer), s.fraction)
                         : 0;
        if (w) {
            setKeyword(&v, w, CssClass_keyword);
        } else if (isNumberKind(s.kind)) {
            // A term after operator 2, the '/' of "12px/1.5", is read in mode 1 as a plain number
            // rather than pixels. Other terms are read in mode 0.
            if (int r = Css_valueFromTerm(&s, sizeProperty, s.op == 2 ? 1 : 0, &v); r != 1)
                return r < 0 ? Res_noMemory : Res_ok;
            // Numbers past the second are dropped. As numeric values they hold no text to free.
            if (numberCount < 2)
                numbers[numberCount++] = v;
            continue;
        } else if (s.kind == CssTok_ident) {
            const CssKeywordRow *row = Css_keywordLookup(s.text.chars, s.text.length);
            // An identifier that is no keyword ends the keywords: it and everything after it form
            // the family list.
            if (!row || !row->valueClass)
                break; // the family list starts
            setKeyword(&v, row->value, row->valueClass);
        } else {
            // Any other token also starts the family list, where familyList rejects anything but
            // identifiers and strings.
            break;
        }
        // The first keyword of each group wins, and a repeat of a group is ignored. Keywords that
        // fall in no group are skipped without failing the shorthand.
        switch (v.type) {
        case KwId_large:
        case KwId_larger:
        case KwId_small:
        case KwId_smaller:
        case KwId_xLarge:
        case KwId_xSmall:
        case KwId_xxLarge:
        case KwId_xxSmall:
            if (!hasSize)
                size = v, hasSize = true;
            break;
        case KwId_bold:
        case KwId_bolder:
        case KwId_lighter:
            if (!hasWeight)
                weight = v, hasWeight = true;
            break;
        case KwId_condensed:
        case KwId_expanded:
        case KwId_extraCondensed:
        case KwId_extraExpanded:
        case KwId_narrower:
        case KwId_semiCondensed:
        case KwId_semiExpanded:
        case KwId_ultraCondensed:
        case KwId_ultraExpanded:
        case KwId_wider:
            if (!hasStretch)
                stretch = v, hasStretch = true;
            break;
        case KwId_italic:
        case KwId_oblique:
            if (!hasStyle)
                style = v, hasStyle = true;
            break;
        case KwId_smallCaps:
            if (!hasVariant)
                variant = v, hasVariant = true;
            break;
        default:
            // 22..30 is the range Css_fontWeightKeyword returns, so a keyword whose value lands
            // there is taken as a weight too.
            if (v.type >= 22 && v.type <= 30 && !hasWeight)
                weight = v, hasWeight = true;
            break;
        }
    }
    // With a size keyword the first number is the line height; else the
    // first is the size and the second the line height.
    uint32_t next = 0;
    // For example, in "large 2em serif", large is the size, so 2em becomes the line height.
    if (!hasSize && next < numberCount)
        size = numbers[next++], hasSize = true;
    if (next < numberCount)
        height = numbers[next], hasHeight = true;
    // i is below count only when the loop broke at a family term.
    if (i < list->count) {
        if (int made = familyList(list, i, &family); made != 1)
            return made < 0 ? Res_noMemory : Res_ok;
        hasFamily = true;
    }
    struct {
        bool has;
        const CssTypedValue *v;
        uint32_t id;
    } parts[7] = {
        {hasSize, &size, PropId_fontSize},          {hasHeight, &height, PropId_lineHeight},
        {hasVariant, &variant, PropId_fontVariant}, {hasStyle, &style, PropId_fontStyle},
        {hasWeight, &weight, PropId_fontWeight},    {hasStretch, &stretch, PropId_fontStretch},
        {hasFamily, &family, PropId_fontFamily}};
    int err = Res_ok;
    // Only the parts found are put. Components the declaration leaves out keep what the rule had,
    // unlike with background.
    for (auto &part : parts)
        if (part.has && (err = put(applied, part.v, part.id, important, rule, changed)))
            break;
    // family may still be zeroed, and freeing a zeroed value does nothing.
    Css_typedValueFree(&family);
    return err;
}

// Whether the slot is the function rect( (its name in any case).
bool isRectFunction(const CssValueSlot &f)
{
    static const char16_t rect[] = u"rect";
    if (f.kind != CssTok_function || f.text.length != 4)
        return false;
    // OR-ing with 0x20 lowers ASCII capitals, so RECT and Rect match as well.
    for (int k = 0; k < 4; k++)
        if ((f.text.chars[k] | 0x20) != rect[k])
            return false;
    return true;
}

// clip: rect() with one to four numeric arguments over the four sides.
int applyClip(const CssValueList *list, uint32_t property, int important, StyleRule *rule,
              int *changed, bool *applied)
{
    if (!list->count)
        return Res_ok;
    const CssValueSlot &f = list->slots[0];
    // One rect() term and nothing after it: "rect(1px) 5px" is no clip.
    if (!isRectFunction(f) || list->count > 1 + f.argCount)
        return Res_ok;
    CssTypedValue values[4];
    const CssTypedValue *given[4];
    uint32_t n = 0;
    // The arguments sit in the slots right after the function, and at most four of them count.
    for (uint32_t i = 1; i <= f.argCount && i < list->count && n < 4; i++) {
        CssTypedValue v{};
        int converted = Css_valueFromTerm(&list->slots[i], property, 0, &v);
        if (converted < 0)
            return Res_noMemory;
        if (converted) {
            // Only numeric arguments count; the others are skipped. So "rect(1px, auto, 3px)"
            // gives two values: top and bottom 1px, right and left 3px.
            if (v.valueClass == CssClass_numeric) {
                values[n] = v;
                given[n] = &values[n];
                n++;
                continue;
            }
            Css_typedValueFree(&v);
        }
    }
    // With no numeric argument nothing is applied, and the rule keeps its earlier clip.
    if (!n)
        return Res_ok;
    static const uint8_t ids[4] = {PropId_clipTop, PropId_clipRight, PropId_clipBottom,
                                   PropId_clipLeft};
    return spreadFour(given, n, ids, important, rule, changed, applied);
}

// One value out of buckets: numeric, colour, keyword, string, url.
int applyBucketed(const CssValueList *list, uint32_t property, uint32_t mode, uint32_t maxValues,
                  int important, StyleRule *rule, int *changed, bool *applied)
{
    uint32_t engineId = Css_propertyEngineId(property);
    // The six offsets and sizes pass maxValues 1, so a second term rejects their declaration.
    if (list->count > maxValues)
        return Res_ok;
    Values values;
    values.count = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const CssValueSlot &s = list->slots[i];
        if (s.op)
            return (freeValues(&values), Res_ok); // a ',' or '/' applies nothing
        // Only rect() separates its arguments by ','.
        if (s.argCount && !isRectFunction(s))
            for (uint32_t a = 1; a <= s.argCount && i + a < list->count; a++)
                if (list->slots[i + a].op)
                    return (freeValues(&values), Res_ok);
        CssTypedValue v{};
        int converted = Css_valueFromTerm(&s, property, mode, &v);
        if (converted < 0)
            return (freeValues(&values), Res_noMemory);
        // A term that does not convert is dropped silently; the other terms still compete below.
        if (converted)
            values.v[values.count++] = v;
        // Function arguments are skipped here, as convertAll skips them.
        i += s.argCount;
    }
    int err = Res_ok;
    if (values.count == 1 && isInherit(values.v[0])) {
        err = put(applied, &values.v[0], engineId, important, rule, changed);
    } else {
        // The class order decides which single value is stored. Given a keyword and a number, the
        // number wins whatever their order in the list.
        static const uint32_t order[5] = {CssClass_numeric, CssClass_colour, CssClass_keyword,
                                          CssClass_string, CssClass_url};
        for (uint32_t c : order) {
            const CssTypedValue *pick = nullptr;
            for (uint32_t i = 0; i < values.count && !pick; i++)
                if (values.v[i].valueClass == c && !(c == CssClass_url && !values.v[i].textLength))
                    pick = &values.v[i];
            if (pick) {
                err = put(applied, pick, engineId, important, rule, changed);
                break;
            }
        }
    }
    freeValues(&values);
    return err;
}

// Properties whose terms all go through convertAll and applyFlat rather than applyBucketed: the
// shorthands, background, and single-value properties such as display and font-weight.
const char *const kFlatList[] = {
    "background",   "background-image", "border",        "border-bottom",
    "border-color", "border-left",      "border-right",  "border-spacing",
    "border-style", "border-top",       "border-width",  "color",
    "display",      "font-size",        "list-style",    "margin",
    "outline",      "outline-color",    "outline-style", "outline-width",
    "padding",      "font-weight",
};

bool inFlatList(uint32_t property)
{
    for (const char *name : kFlatList)
        if (nameIs(property, name))
            return true;
    return false;
}

// The flat-list properties: shorthands, background, and single values.
int applyFlat(const CssValueList *list, uint32_t property, int important, StyleRule *rule,
              int *changed, bool *applied)
{
    Values values;
    // Only font-weight turns numbers from 100 to 900 into weight keywords.
    if (int r = convertAll(list, property, 0, &values, nameIs(property, "font-weight")); r != 1)
        return r < 0 ? Res_noMemory : Res_ok;
    const Shorthand *sh = shorthandOf(property);
    bool background = nameIs(property, "background");
    uint32_t engineId = Css_propertyEngineId(property);
    int err = Res_ok;
    // A lone inherit goes to every component the property stands for.
    if (values.count == 1 && isInherit(values.v[0])) {
        if (sh) {
            for (uint32_t c = 0; c < sh->count && !err; c++)
                err = put(applied, &values.v[0], sh->ids[c], important, rule, changed);
        } else if (background) {
            static const uint32_t ids[6] = {PropId_backgroundColor,     PropId_backgroundImage,
                                            PropId_backgroundRepeat,    PropId_backgroundAttachment,
                                            PropId_backgroundPositionX, PropId_backgroundPositionY};
            for (uint32_t id : ids)
                if ((err = put(applied, &values.v[0], id, important, rule, changed)))
                    break;
        } else {
            err = put(applied, &values.v[0], engineId, important, rule, changed);
        }
    } else if (sh) {
        err = applyShorthand(*sh, values, important, rule, changed, applied);
    } else if (background) {
        err = applyBackground(values, important, rule, changed, applied);
    } else if (values.count == 0) {
        *applied = true;
        // With no terms, the property itself is removed, and the declaration still counts as
        // applied.
        err = removeProp(rule, engineId);
    } else if (values.count == 1) {
        CssTypedValue v = values.v[0];
        if (nameIs(property, "display") && v.valueClass == CssClass_keyword) {
            // Table display kinds: columns and column groups become block, and the other table
            // kinds all become Css_displayTableLike.
            if (v.type == KwId_tableColumn || v.type == KwId_tableColumnGroup)
                v.type = KwId_block;
            else if (v.type == KwId_table || v.type == KwId_tableCaption ||
                     v.type == KwId_tableCell || v.type == KwId_tableFooterGroup ||
                     v.type == KwId_tableHeaderGroup || v.type == KwId_tableRow ||
                     v.type == KwId_tableRowGroup)
                v.type = Css_displayTableLike;
        }
        err = put(applied, &v, engineId, important, rule, changed);
    }
    // A single-value property given two or more terms reaches this point with nothing applied.
    freeValues(&values);
    return err;
}

} // namespace

void Css_typedValueFree(CssTypedValue *value)
{
    // Only a string value owns its text. text and textLength are cleared anyway, while type and
    // payload are left as they were.
    if (value && value->type == kTypeString)
        Mem_free(value->text);
    if (value) {
        value->text = nullptr;
        value->textLength = 0;
    }
}

int Css_valueFromTerm(const CssValueSlot *slot, uint32_t property, uint32_t mode,
                      CssTypedValue *out)
{
    *out = CssTypedValue{};
    if (!slot)
        return 0;
    const char16_t *text = slot->text.chars;
    size_t n = slot->text.length;
    if (isNumberKind(slot->kind)) {
        uint32_t unit = unitOf(slot->kind);
        if (unit == CssUnit_other)
            return 0;
        // A negative integer part is clamped to 0; the sign travels separately.
        return Css_numberValue(uint32_t(slot->integer < 0 ? 0 : slot->integer), slot->fraction,
                               slot->sign != 0, unit, mode, property, out);
    }
    switch (slot->kind) {
    case CssTok_string:
        // A quoted keyword or colour name becomes that keyword or colour, so a quoted red is a
        // colour, not a string.
        if (keywordOrColour(text, n, out))
            return 1;
        return setString(out, text, n, CssClass_string) ? 1 : -1;
    case CssTok_ident: return keywordOrColour(text, n, out) ? 1 : 0;
    case CssTok_hash: {
        uint8_t rgba[4];
        // Only 3 or 6 hex digits make a colour.
        if (!Css_colourFromHex(text, n, rgba))
            return 0;
        setColourValue(out, rgba);
        return 1;
    }
    case CssTok_url:
    case CssTok_raw:
        // An empty url() reads as the keyword none.
        if (!n) {
            setKeyword(out, KwId_none, CssClass_keyword);
            return 1;
        }
        return setString(out, text, n, CssClass_url) ? 1 : -1;
    case CssTok_rgb: {
        // The integer carries 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99, with
        // the colour opaque.
        uint32_t c = uint32_t(slot->integer);
        uint8_t rgba[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
        setColourValue(out, rgba);
        return 1;
    }
    default: return 0;
    }
}

int Css_valueAllowed(uint32_t id, const CssTypedValue *value)
{
    // Only the type word is compared, whatever the class. So list entries equal to the type codes
    // 1, 2, 3, 7 or 8 admit numbers, lengths, ems, percents or colours.
    uint32_t w = value->type;
    if (w == Css_keywordInherit || w == Css_unsetMarker)
        return 1;
    // Tests whether the type word appears in a fixed list.
    auto in = [w](std::initializer_list<uint32_t> list) {
        for (uint32_t x : list)
            if (x == w)
                return 1;
        return 0;
    };
    switch (id) {
    case 8:
    case 9:
    case 10:
    case 11: return in({8, 148});
    case 14:
    case 15:
    case 16:
    case 17:
    case 63: return in({0, 54, 59, 60, 67, 69, 76, 107, 116, 129});
    case 18:
    case 19:
    case 20:
    case 21:
    case 64: return in({1, 2, 3, 6, 7, 97, 145, 146});
    case 38: return in({1, 2, 3, 6, 7, 84, 85, 97, 126, 128, 158, 159, 160, 161});
    // 22..30 is the range Css_fontWeightKeyword returns.
    case 43: return (w >= 22 && w <= 30) || in({40, 41, 87, 103});
    // Apart from inherit and the unset marker, only url-class values pass here.
    case 48: return value->valueClass == CssClass_url;
    case 49: return in({77, 108});
    case 50:
        return in({0,  33, 46, 47, 55, 56, 58,  66,  68,  71, 72,
                   81, 82, 90, 91, 92, 93, 130, 152, 153, 154});
    case 62: return in({8, 78});
    // Ids not listed accept any value.
    default: return 1;
    }
}

int Css_setProperty(const CssTypedValue *value, uint32_t id, int important, StyleRule *rule,
                    int *changed)
{
    // A null rule or a refused value is not an error, and nothing changes.
    if (!rule || !storable(id, value))
        return Res_ok;
    Prop v{};
    switch (value->type) {
    case kTypeNumber:
    case kTypeLength:
    case kTypeEm:
    // Numeric types keep their 16.16 payload under their 16-bit type code.
    case kTypePercent: Prop_setWord(&v, id, uint16_t(value->type), value->payload); break;
    case kTypeColour: {
        uint8_t rgba[4] = {uint8_t(value->payload), uint8_t(value->payload >> 8),
                           uint8_t(value->payload >> 16), uint8_t(value->payload >> 24)};
        Prop_setColour(&v, id, rgba);
        break;
    }
    case kTypeString:
        // The rule keeps its own copy of the text.
        Prop_set(&v, id, PropType_ustr, reinterpret_cast<uintptr_t>(value->text),
                 value->textLength);
        break;
    // A keyword value becomes the Prop's type.
    default: Prop_setType(&v, id, uint16_t(value->type)); break;
    }
    if (important)
        Prop_setFlags(&v, Prop_flagPrecedence, Prop_flagPrecedence);
    int ch = 0;
    int err = StyleRule_setProp(rule, &v, &ch);
    // *changed is only ever set, never cleared, so callers can gather it over several calls.
    if (changed && ch)
        *changed = 1;
    return err;
}

int Css_applyDeclaration(EngineContext *context, CssValueList *values, uint32_t property,
                         int important, StyleRule *rule, int *recorded, int *changed)
{
    // Cleared first, so that every early return reports nothing recorded.
    if (recorded)
        *recorded = 0;
    if (!values || !rule || !property || property >= Css_propertyCount)
        return Res_ok;
    // Too little stack left: nothing is applied and the parse ends.
    size_t left = context ? Task_stackLeft(context, nullptr) : 0;
    // With no context, or a stack figure of 0, the check is skipped.
    if (left && left <= kStackReserve)
        return Res_noMemory;
    bool applied = false;
    int err = Res_ok;
    int ch = 0;
    // The named properties are tested before the flat list and the bucketed fallbacks. line-height
    // reads bare numbers as numbers, z-index as integers, the six offsets and sizes take one term,
    // and any other property takes up to Css_maxSlots terms.
    if (nameIs(property, "font"))
        err = applyFont(values, property, important, rule, &ch, &applied);
    else if (nameIs(property, "font-family") || nameIs(property, "quotes"))
        err = applyFamily(values, Css_propertyEngineId(property), important, rule, &ch, &applied);
    else if (nameIs(property, "clip"))
        err = applyClip(values, property, important, rule, &ch, &applied);
    else if (nameIs(property, "background-position")) {
        Values converted;
        int r = convertAll(values, property, 0, &converted, false);
        if (r < 0)
            err = Res_noMemory;
        else if (r) {
            // When r is 0, a term did not convert, so nothing is applied and no error is reported.
            err = applyPosition(converted, important, rule, &ch, &applied);
            freeValues(&converted);
        }
    } else if (inFlatList(property))
        err = applyFlat(values, property, important, rule, &ch, &applied);
    else if (nameIs(property, "line-height"))
        err = applyBucketed(values, property, 1, Css_maxSlots, important, rule, &ch, &applied);
    else if (nameIs(property, "z-index"))
        err = applyBucketed(values, property, 2, Css_maxSlots, important, rule, &ch, &applied);
    else if (nameIs(property, "bottom") || nameIs(property, "height") || nameIs(property, "left") ||
             nameIs(property, "right") || nameIs(property, "top") || nameIs(property, "width"))
        err = applyBucketed(values, property, 0, 1, important, rule, &ch, &applied);
    else
        err = applyBucketed(values, property, 0, Css_maxSlots, important, rule, &ch, &applied);
    if (changed && ch)
        *changed = 1;
    // recorded needs a value actually taken and no error. A refused or rejected declaration leaves
    // it 0.
    if (recorded && applied && !err)
        *recorded = 1;
    return err;
}
