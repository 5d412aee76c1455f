// Spreadsheet contents editing: the steps of a cell's round trip that do
// not touch the viewer (see celledit.h).
//
// Style properties exchanged with a cell's rule:
//   43 font weight   in: bold for keywords 28, 29, 40     out: 28 bold, else 25
//   41 font style    in: italic for 79, 105               out: 79 when italic
//   80 decoration    in: strike for 88                    out: 88 when strike
//   95 underline     in: 0x04 for 129, 166, 167; 0x08 for 60, 168
//                                                         out: 60 for 0x08, else 129 for 0x04
//   29 colour        in: the nearest palette index        out: the palette colour, alpha 0xFF
//   37 family        in: the name in UTF-8                out: the name in UTF-16
//   38 size          in: points of the length             out: the length of the points
//   79 text-align    in: 45 -> 0x10000, 86/171 -> 0x10001, 117 -> 0x10002
//                                                         out: 45, 86, 117
//   135 vertical     in: 43 -> 0x10002, 147 -> 0x10001, else 0x10000
//                                                         out: 45, 147, 43
//   154 override, 88 wrapping, 134 rotation matrix, 144 angle
//                    out: as the cell's format rule holds them (a rotated
//                    cell also keeps its own 79 keyword)
#include "spreadsheet/edit/celledit.h"

#include <algorithm>
#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "spreadsheet/reader/sheetstore.h"
#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "core/text/charset.h"
#include "core/text/cstr.h"
#include "core/text/fmt.h"
#include "core/text/number.h"
#include "core/text/ustr.h"
#include "document/edit/editdata.h"
#include "platform/api/editing.h"
#include "spreadsheet/format/numfmt.h"
#include "spreadsheet/reader/sheet.h"

namespace {

// Property ids for the exchange. Each prop read from or written to a cell's rule is identified by
// one of these.
enum : uint32_t {
    propColour = 29,
    propFamily = 37,
    propSize = 38,
    propStyle = 41,
    propWeight = 43,
    propAlign = 79,
    propDecoration = 80,
    propWrap = 88,
    propUnderline = 95,
    propTransform = 134,
    propVertical = 135,
    propRotation = 144,
    propOverride = 154,
};

// Where a reference's row number and column value stop growing: far past
// the last row and column of any sheet, and still within 32 bits.
constexpr int64_t refCeiling = 0x7FFFFFFF;

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Stores the keyword as the prop's type under the given id, cut to 16 bits, and appends the prop
// to the rule. The result is the append's result code.
int setKeyword(StyleRule *rule, uint32_t id, uint32_t keyword)
{
    Prop v{};
    Prop_setType(&v, id, uint16_t(keyword));
    return StyleRule_appendProp(rule, &v);
}

// Splits a palette word with its most significant byte first, so rgba[0] comes from bits 24 to 31.
void paletteBytes(uint32_t word, uint8_t rgba[4])
{
    rgba[0] = uint8_t(word >> 24);
    rgba[1] = uint8_t(word >> 16);
    rgba[2] = uint8_t(word >> 8);
    rgba[3] = uint8_t(word);
}

// Both bounds are inclusive. A size of 0, as left by calloc or by a non-positive length, always
// fails.
bool validSize(uint32_t points)
{
    return points >= CellEdit_minFontSize && points <= CellEdit_maxFontSize;
}

// A UTF-16 text as a new UTF-8 string.
int toUtf8(const char16_t *s, char **out)
{
    return Charset_fromUstr(nullptr, s, out, CharsetCode_utf8);
}

} // namespace

// ------------------------------------------------------------ the record

CellEdit *Excel_CellEdit_new(uint32_t row, uint32_t column)
{
    // calloc leaves text, fontName and formatString null and every other field zero. Only the
    // fields below get non-zero defaults.
    CellEdit *e = static_cast<CellEdit *>(Mem_calloc(1, sizeof(CellEdit)));
    if (!e)
        return nullptr;
    e->row = row;
    e->column = column;
    e->formulaReadable = 1;
    e->resizeMode = CellEdit_resizeBoth;
    e->hAlign = CellEdit_alignDefault;
    e->vAlign = CellEdit_alignEnd;
    return e;
}

void Excel_CellEdit_free(CellEdit *edit)
{
    // A null record is accepted. The three owned strings are released before the record itself.
    if (!edit)
        return;
    Mem_free(edit->text);
    Mem_free(edit->fontName);
    Mem_free(edit->formatString);
    Mem_free(edit);
}

int Excel_CellEdit_finish(CellEdit *edit)
{
    // Fills in what is still missing after the properties have been taken. A null font name
    // becomes "Arial", an out-of-range size becomes 10, and a null text becomes an empty string.
    // An existing font name or text is left alone.
    if (!edit->fontName && !(edit->fontName = Cstr_dup("Arial")))
        return Res_noMemory;
    if (!validSize(edit->fontSize))
        edit->fontSize = 10;
    if (!edit->text && !(edit->text = Cstr_dup("")))
        return Res_noMemory;
    return Res_ok;
}

// ------------------------------------------------------------ references

int Excel_CellEdit_parseRef(const char *text, int32_t *row, int32_t *column)
{
    *row = 0;
    *column = 0;
    // Both outputs are zeroed first, so a failed parse leaves row and column at 0.
    if (!text)
        return CellEdit_noticeGotoBadRef;
    // Any number of letters and digits is well formed; values past the
    // ceiling stay there, so a reference beyond every sheet reads as one
    // outside the sheet rather than as malformed, and nothing overflows.
    int letters = 0, digits = 0;
    int64_t c = 0, r = 0;
    const char *p = text;
    for (; isLetter(*p); p++, letters++)
        c = std::min<int64_t>(c * 26 + ((*p & ~0x20) - 64), refCeiling);
    for (; isDigit(*p); p++, digits++)
        r = std::min<int64_t>(r * 10 + (*p - '0'), refCeiling);
    // There must be at least one letter and one digit, in that order, with nothing after them.
    // "12A", "A" and "A1 " all fail.
    if (!letters || !digits || *p)
        return CellEdit_noticeGotoBadRef;
    *row = int32_t(r - 1);
    *column = int32_t(c - 1);
    return Res_ok;
}

size_t Excel_CellEdit_refText(uint32_t row, uint32_t column, char *buffer, size_t capacity)
{
    // Letters in bijective base 26: A..Z, AA..ZZ, ... (for column 26 or more
    // below 702 the first letter is 0x40 + column / 26).
    char letters[8];
    size_t n = 0;
    // Counts from 1 so the loop can take one off before each digit. This makes A..Z the one-letter
    // names with no zero digit. For column 27: c = 28 gives 27 % 26 = 1 ('B'), then c = 1 gives 0
    // ('A'). The letters are collected last-first and read back as "AB".
    uint64_t c = uint64_t(column) + 1;
    while (c) {
        c--;
        letters[n++] = char('A' + c % 26);
        c /= 26;
    }
    char text[24];
    size_t k = 0;
    while (n)
        text[k++] = letters[--n];
    Fmt_snprintf(text + k, sizeof text - k, "%u", unsigned(row + 1u));
    // Writes over the number just printed, at the same offset after the letters.
    if (row == 0xFFFFFFFFu) // row + 1 does not fit in 32 bits
        Fmt_snprintf(text + k, sizeof text - k, "4294967296");
    return size_t(Fmt_snprintf(buffer, capacity, "%s", text));
}

// ------------------------------------------------------------ edit text

uint32_t Excel_CellEdit_editFormat(uint32_t f)
{
    // Collapses the built-in format indexes into the few that editing uses. Indexes 22 and 46 are
    // kept as they are, and every index not listed maps to 0.
    if ((f >= 14 && f <= 17) || f == 30 || f == 31 || (f >= 55 && f <= 58))
        return 14;
    if ((f >= 18 && f <= 21) || f == 45 || f == 47)
        return 21;
    if (f == 22 || f == 46)
        return f;
    return 0;
}

int Excel_CellEdit_localeDateFormat(EngineContext *context, const char *language, char16_t **out)
{
    *out = nullptr;
    // The language is compared without regard to case. Only "ja-jp" changes the defaults.
    bool japanese = language && Cstr_icmp(language, "ja-jp") == 0;
    char16_t *date = Config_getUstrA(context, context ? context->config : nullptr, nullptr,
                                     "Vexlan_excelLocaleDateShort", nullptr);
    // A missing or empty configured date falls back to a default order chosen by language. The
    // time part is always appended. With no setting and "ja-jp", the result is "yyyy/mm/dd
    // h:mm:ss".
    const char16_t *d = date && *date ? date : japanese ? u"yyyy/mm/dd" : u"dd/mm/yyyy";
    const char16_t *t = japanese ? u" h:mm:ss" : u" hh:mm:ss";
    size_t a = Ustr_len(d), b = Ustr_len(t);
    // Room is made for both parts plus the terminator, which is copied with the time part.
    char16_t *s = static_cast<char16_t *>(Mem_malloc((a + b + 1) * sizeof(char16_t)));
    if (s) {
        memcpy(s, d, a * sizeof(char16_t));
        memcpy(s + a, t, (b + 1) * sizeof(char16_t));
    }
    Mem_free(date);
    *out = s;
    return s ? Res_ok : Res_noMemory;
}

// Formats the value as UTF-16 and then converts it to a new UTF-8 string in out. The UTF-16 text
// is freed on every path, and out stays null if either step fails.
int Excel_CellEdit_formatText(const Excel_FmtRequest *request, char **out)
{
    *out = nullptr;
    char16_t *text = nullptr;
    int err = Excel_Fmt_formatValue(request, &text);
    if (err == Res_ok)
        err = toUtf8(text, out);
    Mem_free(text);
    return err;
}

int Excel_CellEdit_valueText(EngineContext *context, const ExcelCellEdit *value,
                             const char *formula, const char *language, uint32_t date1904,
                             char **out)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    // A formula takes precedence over the value. It is returned with a leading "=" so that it
    // reads back as formula text: "SUM(A1:A3)" becomes "=SUM(A1:A3)".
    if (formula) {
        size_t n = strlen(formula);
        char *s = static_cast<char *>(Mem_malloc(n + 2));
        if (!s)
            return Res_noMemory;
        s[0] = '=';
        memcpy(s + 1, formula, n + 1);
        *out = s;
        return Res_ok;
    }
    if (!value)
        return Res_missingArgument;
    if (value->kind == Excel_editNone) {
        *out = Cstr_dup("");
        return *out ? Res_ok : Res_noMemory;
    }
    // An integer under a user format is printed bare, without going through the formatter.
    if (value->format >= CellEdit_userFormat && value->kind == Excel_editInteger) {
        char buffer[12];
        Fmt_snprintf(buffer, sizeof buffer, "%d", value->value.integer);
        *out = Cstr_dup(buffer);
        return *out ? Res_ok : Res_noMemory;
    }
    Excel_FmtRequest r{};
    uint8_t truth = 0;
    // Builds the request from the value. Locale, context and flags then replace whatever that call
    // set for them.
    Excel_editFormatRequest(value, &r, &truth);
    r.locale = language;
    r.context = context;
    r.flags = Excel_fmtShowZero | (date1904 ? uint32_t(Excel_fmtDate1904) : 0u);
    char16_t *code = nullptr;
    // Built-in formats are first narrowed to their editing format. Index 22 is then handed to the
    // formatter as a user code built from the locale date, and that code must outlive the
    // formatting call, so it is freed only after it.
    if (value->format < CellEdit_userFormat) {
        r.formatIndex = uint16_t(Excel_CellEdit_editFormat(value->format));
        if (r.formatIndex == 22) {
            int err = Excel_CellEdit_localeDateFormat(context, language, &code);
            if (err != Res_ok)
                return err;
            r.formatIndex = CellEdit_userFormat;
            r.code = code;
        }
    } else if (r.kind == Excel_fmtNumber) {
        r.kind = Excel_fmtGeneral;
    }
    int err = Excel_CellEdit_formatText(&r, out);
    Mem_free(code);
    return err;
}

int Excel_CellEdit_isFormulaText(const char *text)
{
    if (!text)
        return 0;
    // "=A1" counts as a formula. "=" alone and "==x" do not.
    if (text[0] == '=')
        return text[1] && text[1] != '=';
    // The other accepted form starts with two sign characters: "+-3" and "--A1" count, "+3" does
    // not.
    return (text[0] == '-' || text[0] == '+') && (text[1] == '-' || text[1] == '+');
}

// ------------------------------------------------------------ colours

uint32_t Excel_CellEdit_nearestColour(const uint32_t *palette, uint32_t count, const uint8_t *rgba)
{
    if (!palette || !count || !rgba)
        return 0;
    // Returns 0 when the palette, count or colour is missing.
    uint32_t best = 0, bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t p[4];
        paletteBytes(palette[i], p);
        // The differences count by their size: summed with their signs, a
        // byte above the entry and one below it would cancel, and a red
        // could take a grey that differs from it in every byte.
        uint32_t d = 0;
        for (int k = 0; k < 4; k++)
            d += uint32_t(p[k] > rgba[k] ? p[k] - rgba[k] : rgba[k] - p[k]);
        // An exact match ends the search at once.
        if (d == 0)
            return i;
        // The comparison is strict, so on a tie the lowest index wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// ------------------------------------------------------------ properties

void Excel_CellEdit_takeProp(CellEdit *e, const Prop *v, const uint32_t *palette, uint32_t count)
{
    // Each case reads the prop's type as a keyword, except colour, family and size, which first
    // check it for a value type. Flags are only ever set here, never cleared, so a record's flags
    // hold every style seen across the props it took.
    uint32_t k = Prop_getType(v);
    switch (Prop_getId(v)) {
    case propWeight:
        if (k == 28 || k == 29 || k == 40)
            e->styleFlags |= CellEdit_bold;
        break;
    case propStyle:
        if (k == 79 || k == 105)
            e->styleFlags |= CellEdit_italic;
        break;
    case propDecoration:
        if (k == 88)
            e->styleFlags |= CellEdit_strike;
        break;
    case propUnderline:
        if (k == 129 || k == 166 || k == 167)
            e->styleFlags |= CellEdit_underline;
        else if (k == 60 || k == 168)
            e->styleFlags |= CellEdit_underlineDouble;
        break;
    case propColour:
        // The colour word is split least significant byte first, the reverse of paletteBytes,
        // before it is matched against the palette.
        if (k == PropType_colour) {
            uint32_t w = Prop_getColour(v);
            const uint8_t rgba[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16),
                                     uint8_t(w >> 24)};
            e->colourIndex = Excel_CellEdit_nearestColour(palette, count, rgba);
        }
        break;
    case propFamily:
        if (k == PropType_ustr) {
            char16_t *name = Prop_dupUstr(v);
            char *utf8 = nullptr;
            // The current name is replaced only when duplication and conversion both succeed.
            // Otherwise it is kept.
            if (name && toUtf8(name, &utf8) == Res_ok) {
                Mem_free(e->fontName);
                e->fontName = utf8;
            }
            Mem_free(name);
        }
        break;
    case propSize:
        if (k == PropType_length) {
            int32_t points = Units_lengthToPoints(Prop_getLength(v));
            // A non-positive point count is stored as 0, which later fails validSize.
            e->fontSize = points > 0 ? uint32_t(points) : 0;
        }
        break;
    case propAlign:
        // Any keyword not listed resets the alignment to its default, so the last alignment prop
        // taken wins.
        e->hAlign = k == 86 || k == 171 ? CellEdit_alignMiddle
                    : k == 117          ? CellEdit_alignEnd
                                        : CellEdit_alignDefault;
        break;
    case propVertical:
        e->vAlign = k == 43    ? CellEdit_alignEnd
                    : k == 147 ? CellEdit_alignMiddle
                               : CellEdit_alignDefault;
        break;
    default: break;
    }
}

int Excel_CellEdit_makeRule(const CellEdit *edit, const CellEdit *current, const StyleRule *format,
                            const uint32_t *palette, uint32_t count, StyleRule **out,
                            int32_t *notices, uint32_t *noticeCount)
{
    *out = nullptr;
    *noticeCount = 0;
    // Each invalid field falls back to the current record's value and then to a fixed default, and
    // adds one notice. With all three invalid, three notices are written, so notices must hold at
    // least three entries.
    const char *font = edit->fontName && *edit->fontName ? edit->fontName : nullptr;
    if (!font) {
        font = current && current->fontName ? current->fontName : "Arial";
        notices[(*noticeCount)++] = CellEdit_noticeBadFont;
    }
    uint32_t colour = edit->colourIndex;
    // The fallback from current is not checked against the palette size again.
    if (colour >= CellEdit_paletteSize) {
        colour = current ? current->colourIndex : 0;
        notices[(*noticeCount)++] = CellEdit_noticeBadColour;
    }
    uint32_t size = edit->fontSize;
    if (!validSize(size)) {
        size = current && validSize(current->fontSize) ? current->fontSize : 10;
        notices[(*noticeCount)++] = CellEdit_noticeBadSize;
    }
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    uint32_t f = edit->styleFlags;
    if (err == Res_ok)
        err = setKeyword(rule, propWeight, (f & CellEdit_bold) ? 28 : 25);
    if (err == Res_ok && (f & CellEdit_italic))
        err = setKeyword(rule, propStyle, 79);
    if (err == Res_ok && (f & CellEdit_strike))
        err = setKeyword(rule, propDecoration, 88);
    // When both underline flags are set, the double underline wins.
    if (err == Res_ok && (f & (CellEdit_underline | CellEdit_underlineDouble)))
        err = setKeyword(rule, propUnderline, (f & CellEdit_underlineDouble) ? 60 : 129);
    // The colour is left out when there is no palette or the index lies beyond count. The alpha
    // byte is forced to opaque whatever the palette entry holds.
    if (err == Res_ok && palette && colour < count) {
        uint8_t rgba[4];
        paletteBytes(palette[colour], rgba);
        rgba[3] = 0xFF;
        Prop v{};
        Prop_setColour(&v, propColour, rgba);
        err = StyleRule_appendProp(rule, &v);
    }
    if (err == Res_ok) {
        char16_t *name = nullptr;
        err = Charset_toUstr(nullptr, font, &name, CharsetCode_utf8);
        if (err == Res_ok) {
            Prop v{};
            Prop_setUstr(&v, propFamily, name, uint32_t(Ustr_len(name)));
            err = StyleRule_appendProp(rule, &v);
        }
        Mem_free(name);
    }
    if (err == Res_ok) {
        Prop v{};
        Prop_setLength(&v, propSize, Units_pointsToLength(int32_t(size)));
        err = StyleRule_appendProp(rule, &v);
    }
    // A rotated cell keeps the alignment keyword of its rotation.
    const StylePropItem *turned = format ? StyleRule_findProp(format, propTransform) : nullptr;
    // The format's alignment is copied only when the format has both a transform and an alignment.
    // Otherwise the edited horizontal alignment is written.
    const StylePropItem *turnedAlign = turned ? StyleRule_findProp(format, propAlign) : nullptr;
    if (err == Res_ok && turnedAlign)
        err = StyleRule_appendProp(rule, &turnedAlign->value);
    else if (err == Res_ok)
        err = setKeyword(rule, propAlign,
                         edit->hAlign == CellEdit_alignMiddle ? 86
                         : edit->hAlign == CellEdit_alignEnd  ? 117
                                                              : 45);
    if (err == Res_ok)
        err = setKeyword(rule, propVertical,
                         edit->vAlign == CellEdit_alignMiddle ? 147
                         : edit->vAlign == CellEdit_alignEnd  ? 43
                                                              : 45);
    // What the dialog does not edit stays as the cell's format gives it.
    static constexpr uint32_t kept[] = {propOverride, propWrap, propTransform, propRotation};
    // Once err is set, the lookup is skipped, so no further prop is appended after a failure.
    for (uint32_t id : kept) {
        const StylePropItem *p = format && err == Res_ok ? StyleRule_findProp(format, id) : nullptr;
        if (p)
            err = StyleRule_appendProp(rule, &p->value);
    }
    // On any failure the partly built rule is destroyed and out stays null.
    if (err != Res_ok) {
        StyleRule_destroy(rule);
        return err;
    }
    *out = rule;
    return Res_ok;
}

// ------------------------------------------------------------ checks

int32_t Excel_CellEdit_validate(const CellEdit *e)
{
    // Checks run in this order and only the first failure is reported. Zero means every check
    // passed.
    if (!validSize(e->fontSize))
        return CellEdit_noticeBadSize;
    if (!e->fontName)
        return CellEdit_noticeBadFont;
    if (e->colourIndex >= CellEdit_paletteSize)
        return CellEdit_noticeBadColour;
    if (!e->formatString)
        return CellEdit_noticeNoFormat;
    return 0;
}

uint32_t Excel_CellEdit_clampRowHeight(uint32_t height)
{
    // For example, a height below the minimum returns the minimum.
    return height < CellEdit_minRowHeight   ? CellEdit_minRowHeight
           : height > CellEdit_maxRowHeight ? CellEdit_maxRowHeight
                                            : height;
}

void Excel_CellEdit_errorReport(int code, int32_t *notice, int32_t *hostError)
{
    *notice = 0;
    *hostError = 0;
    if (code == 0)
        return;
    // Exactly one of the two outputs is set for a non-zero code. A code of zero leaves both at
    // zero.
    if (code == Res_noMemory)
        *hostError = 0x10006;
    else if (code >= 26112 && code <= 26118)
        *notice = 4096;
    else if (code == 26119)
        *notice = 4098;
    else if (code == 26120 || code == 26121)
        *notice = 4097;
    else
        *hostError = 0x10003;
}

// ------------------------------------------------------------ the exchange

void EditData_freeStrings(EditData *d)
{
    if (!d)
        return;
    Mem_free(d->cellRef);
    Mem_free(d->text);
    Mem_free(d->formatString);
    d->cellRef = d->text = d->formatString = nullptr;
}

int EditData_fromCell(const CellEdit *e, const EditModeRecord *record, EditData *d)
{
    // The output is cleared first, so the strings that were not allocated are null when the check
    // at the end frees them.
    memset(d, 0, sizeof *d);
    d->kind = EditData_kindCell;
    char ref[24];
    Excel_CellEdit_refText(e->row, e->column, ref, sizeof ref);
    d->cellRef = Cstr_dup(ref);
    d->formulaUnreadable = e->formulaReadable ? 0 : 1;
    d->text = Cstr_dup(e->text ? e->text : "");
    // If no entry matches, or there is no record, the first list entry is chosen.
    d->fontIndex = 0;
    // The list holds each family cut at its first comma (the rest kept
    // beside it), so the cell's family is looked up cut the same way: a
    // family with fallbacks finds its own entry and keeps it on the way back.
    if (record && e->fontName) {
        // Only the part before the first comma is compared, and it must match a whole entry.
        // "Arial,Helvetica" matches the entry "Arial", but "Aria" does not.
        const char *comma = strchr(e->fontName, ',');
        size_t n = comma ? size_t(comma - e->fontName) : strlen(e->fontName);
        for (int32_t i = 0; i < record->report.fontCount; i++)
            if (record->report.fontNames[i] && strlen(record->report.fontNames[i]) == n &&
                memcmp(record->report.fontNames[i], e->fontName, n) == 0) {
                d->fontIndex = i;
                break;
            }
    }
    d->styleFlags = e->styleFlags;
    // Points go in the upper 16 bits. EditData_toCellEdit shifts them back down, so sizes survive
    // the round trip.
    d->fontSize = e->fontSize << 16;
    d->colourIndex = e->colourIndex;
    d->hAlign = e->hAlign;
    d->vAlign = e->vAlign;
    d->formatString = Cstr_dup(e->formatString ? e->formatString : "General");
    d->columnWidth = e->columnWidth;
    d->rowHeight = e->rowHeight;
    d->resizeMode = e->resizeMode;
    // Allocation failures are checked together once all fields are filled. On failure, every
    // string is freed and nulled.
    if (!d->cellRef || !d->text || !d->formatString) {
        EditData_freeStrings(d);
        return Res_noMemory;
    }
    return Res_ok;
}

int EditData_toCellEdit(const EditData *d, const EditModeRecord *record, CellEdit **out)
{
    if (!out)
        return Res_missingArgument;
    *out = nullptr;
    if (!d)
        return Res_missingArgument;
    // The record starts with the defaults of Excel_CellEdit_new, at row and column zero.
    CellEdit *e = Excel_CellEdit_new(0, 0);
    if (!e)
        return Res_noMemory;
    int err = Res_ok;
    if (d->text && !(e->text = Cstr_dup(d->text)))
        err = Res_noMemory;
    // An index outside the list, or an empty entry, leaves fontName null. Excel_CellEdit_finish
    // can then supply its default.
    if (err == Res_ok && record && d->fontIndex >= 0 && d->fontIndex < record->report.fontCount &&
        record->report.fontNames[d->fontIndex]) {
        const char *name = record->report.fontNames[d->fontIndex];
        const char *rest = record->fontRests ? record->fontRests[d->fontIndex] : nullptr;
        size_t a = strlen(name), b = rest ? strlen(rest) : 0;
        // Two extra bytes hold the comma and the terminator. "Arial" with rest "Helvetica" becomes
        // "Arial,Helvetica", and with no rest it stays "Arial".
        e->fontName = static_cast<char *>(Mem_malloc(a + b + 2));
        if (!e->fontName) {
            err = Res_noMemory;
        } else {
            memcpy(e->fontName, name, a);
            if (rest) {
                e->fontName[a] = ',';
                memcpy(e->fontName + a + 1, rest, b + 1);
            } else {
                e->fontName[a] = 0;
            }
        }
    }
    if (err == Res_ok && d->formatString && !(e->formatString = Cstr_dup(d->formatString)))
        err = Res_noMemory;
    if (err != Res_ok) {
        Excel_CellEdit_free(e);
        return err;
    }
    // Scalar fields are copied only after every allocation has succeeded, so a failed call leaves
    // out null with nothing half built.
    e->fontSize = d->fontSize >> 16;
    e->colourIndex = d->colourIndex;
    e->styleFlags = d->styleFlags;
    e->hAlign = d->hAlign;
    e->vAlign = d->vAlign;
    e->rowHeight = d->rowHeight;
    e->columnWidth = d->columnWidth;
    // Formats coming back from the exchange are always treated as user formats.
    e->formatIndex = CellEdit_userFormat;
    e->resizeMode = d->resizeMode;
    *out = e;
    return Res_ok;
}
