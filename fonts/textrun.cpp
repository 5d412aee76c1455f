// Text runs: character tables, measurement and the glyph walk.
#include "fonts/textrun.h"

#include <algorithm>
#include <cstring>

#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "fonts/fontlist.h"
#include "fonts/glyphdraw.h"

// ------------------------------------------------------- character tables

void TextRun_freeCharTable(FontListOwner *owner)
{
    // Capacity drops to 0 along with the block, so the next growTable allocates afresh instead of
    // trusting a stale size.
    Mem_free(owner->charTable);
    owner->charTable = nullptr;
    owner->charTableCapacity = 0;
}

namespace {

// The five arrays of a table of m characters in buf.
struct TableArrays {
    char16_t *chars;
    uint16_t *glyphs;
    uint16_t *first;
    uint16_t *advances;
    uint8_t *fonts;
};

// Each array follows the previous one: chars at 0, glyphs at 2m, first at 4m, advances at 6m and
// fonts at 8m bytes, 9m bytes in all; for m = 10 the fonts array runs from byte 80 to byte 90.
TableArrays arraysOf(uint8_t *buf, uint32_t m)
{
    TableArrays a;
    a.chars = reinterpret_cast<char16_t *>(buf);
    a.glyphs = reinterpret_cast<uint16_t *>(buf + 2 * size_t(m));
    a.first = reinterpret_cast<uint16_t *>(buf + 4 * size_t(m));
    a.advances = reinterpret_cast<uint16_t *>(buf + 6 * size_t(m));
    a.fonts = buf + 8 * size_t(m);
    return a;
}

int growTable(FontListOwner *owner, uint32_t m)
{
    // The 9m bytes round up to a multiple of 128: m = 10 needs 90 and takes 128, and m = 100 needs
    // 900 and takes 1024. A need past 0x7FFFFFFF frees the table and reports no memory.
    uint64_t need = (uint64_t(m) * 9 + 127) & ~uint64_t(127);
    if (need > 0x7FFFFFFF) {
        TextRun_freeCharTable(owner);
        return Res_noMemory;
    }
    // A table already large enough is reused as it stands.
    if (owner->charTable && need <= owner->charTableCapacity)
        return Res_ok;
    // An empty run (need 0) still gets 128 bytes, so a built table always has a block; on failure
    // the table is freed and its capacity zeroed.
    uint8_t *b = static_cast<uint8_t *>(Mem_realloc(owner->charTable, size_t(need ? need : 128)));
    if (!b) {
        TextRun_freeCharTable(owner);
        return Res_noMemory;
    }
    owner->charTable = b;
    owner->charTableCapacity = uint32_t(need ? need : 128);
    return Res_ok;
}

bool isCollapsible(char16_t c)
{
    // Space, line feed, carriage return and tab.
    return c == 32 || c == 10 || c == 13 || c == 9;
}

} // namespace

int TextRun_buildCharTable(FontList *list, uint32_t flags, const char16_t *chars, uint32_t count,
                           const uint8_t **fonts, const uint16_t **glyphs, const uint16_t **first,
                           const uint16_t **advances, const char16_t **outChars, uint32_t *fontMask,
                           uint32_t *outCount)
{
    FontListOwner *owner = list->owner;
    if (!owner)
        return Res_nullInput;
    void *run = nullptr;
    TextTransformer *tx = list->transformer;
    // The transformer is used only when the first font is of a kind other than 48 and 50, the
    // kinds the walk treats as program fonts.
    if (tx && list->fontCount > 0 && list->fonts[0].kind != 48 && list->fonts[0].kind != 50) {
        int r = tx->begin(tx, chars, count, &run);
        if (r != Res_ok)
            return r;
    }
    uint32_t m = count, n = count;
    TableArrays a{};
    // The table is laid out for m characters. A transformer that needs more reports n > m, and the
    // loop then grows the table to n and converts again.
    for (;;) {
        int r = growTable(owner, m);
        if (r != Res_ok) {
            if (run)
                tx->end(run);
            return r;
        }
        a = arraysOf(owner->charTable, m);
        // The 7m bytes from the glyph array cover glyphs, first, advances and fonts (2m + 2m + 2m
        // + m), so every position starts unmapped with zero metrics.
        memset(a.glyphs, 0, 7 * size_t(m));
        if (!run) {
            if (count)
                memcpy(a.chars, chars, count * sizeof(char16_t));
            n = count;
            break;
        }
        // convert writes characters, glyphs and font bytes for up to m positions and reports the
        // count it needs in n; every error path ends the transformer run before returning.
        r = tx->convert(run, a.chars, a.glyphs, a.fonts, m, &n);
        if (r != Res_ok) {
            tx->end(run);
            return r;
        }
        if (n <= m)
            break;
        m = n;
    }
    if (run)
        tx->end(run);
    // The arrays of the table were laid out for m characters; n of them
    // are used.
    uint32_t unmapped = n;
    bool inSpaces = false;
    for (uint32_t i = 0; i < n; i++) {
        char16_t c = a.chars[i];
        // With collapsing, the first of a row of white-space characters becomes a space and the
        // rest are hidden: "a \t\nb" keeps a space at position 1, hides positions 2 and 3, and
        // unmapped drops from 5 to 3.
        if (flags & CharTable_collapseSpace) {
            if (isCollapsible(c)) {
                if (inSpaces) {
                    a.glyphs[i] = CharTable_noGlyph;
                    unmapped--;
                    continue;
                }
                a.chars[i] = 32;
                inSpaces = true;
            } else {
                inSpaces = false;
            }
        }
        // U+200E and U+200F anywhere, U+200C and U+200D at the end.
        if (c >= 0x200C && c <= 0x200F && (c >= 0x200E || i + 1 == n)) {
            // A hidden character counts as mapped, so no font is asked for it.
            a.glyphs[i] = CharTable_noGlyph;
            unmapped--;
        }
    }
    uint32_t mask = 0;
    // Fonts are asked in list order; each fills the positions still unmapped and lowers unmapped,
    // and bit f of the mask is set only when font f mapped something. Characters left over when
    // the fonts run out set bit 0, so font 0 counts as used. With n = 0 the loop never runs and
    // the mask stays 0.
    for (uint32_t f = 0; unmapped != 0; f++) {
        if (f >= list->fontCount || f >= FontList_maxFonts) {
            mask |= 1;
            break;
        }
        uint32_t before = unmapped;
        int r = list->fonts[f].ops->map(list, f, a.chars, n, a.glyphs, a.fonts, &unmapped);
        if (r != Res_ok)
            return r;
        if (unmapped < before)
            mask |= 1u << f;
    }
    // The fonts used, in index order: the mask's bits, lowest first.
    for (uint32_t bits = mask; bits; bits &= bits - 1) {
        // __builtin_ctz gives the lowest set bit and bits &= bits - 1 clears it, so each used font
        // is prepared once, lowest index first.
        uint32_t f = uint32_t(__builtin_ctz(bits));
        if (f >= list->fontCount || !list->fonts[f].ops->prepare)
            continue;
        int r = list->fonts[f].ops->prepare(list, f, a.chars, a.glyphs, a.fonts, n);
        if (r != Res_ok)
            return r;
    }
    // An override's metrics stand as given; the fonts' own metrics drop
    // the advance of their zero-width marks when asked.
    if (list->overrideMetrics) {
        // With an override, its metrics fill first and advances for all n positions, and the
        // per-font metrics loop below does not run.
        int r = list->overrideMetrics->metrics(list->overrideMetrics, a.glyphs, n, a.fonts, a.first,
                                               a.advances);
        if (r != Res_ok)
            return r;
    }
    for (uint32_t bits = mask; bits && !list->overrideMetrics; bits &= bits - 1) {
        uint32_t f = uint32_t(__builtin_ctz(bits));
        if (f >= list->fontCount)
            continue;
        const TextFontOps *ops = list->fonts[f].ops;
        int r = ops->metrics(list, f, a.glyphs, n, a.fonts, a.first, a.advances);
        if (r != Res_ok)
            return r;
        if ((flags & CharTable_zeroMarks) && ops->glyphKind) {
            for (uint32_t i = 0; i < n; i++) {
                // Only positions this font mapped (the low three bits of the font byte) are
                // checked, and hidden positions are skipped.
                if ((a.fonts[i] & 7) != f || a.glyphs[i] == CharTable_noGlyph)
                    continue;
                uint32_t kind = 0;
                int err = ops->glyphKind(list, f, a.glyphs[i], &kind);
                if (err != Res_ok)
                    return err;
                if (kind == GlyphKind_zeroWidthMark)
                    a.advances[i] = 0;
            }
        }
    }
    // Hidden characters take no room, whatever their font reported.
    bool skipReplacement = (flags & CharTable_skipReplacement) && !list->overrideMetrics;
    // With skipReplacement, a U+FFFD mapped by any font other than 0 also gets zero advance; a
    // replacement from font 0 keeps its width.
    for (uint32_t i = 0; i < n; i++)
        if (a.glyphs[i] == CharTable_noGlyph ||
            (skipReplacement && a.chars[i] == 0xFFFD && (a.fonts[i] & 7) != 0))
            a.advances[i] = 0;
    // Kerning needs a pair, so a run shorter than two characters skips it; each used font with a
    // kerning operation adjusts the advances in turn.
    if ((flags & CharTable_kerning) && n >= 2) {
        for (uint32_t bits = mask; bits; bits &= bits - 1) {
            uint32_t f = uint32_t(__builtin_ctz(bits));
            if (f >= list->fontCount || !list->fonts[f].ops->kerning)
                continue;
            int r = list->fonts[f].ops->kerning(list, f, a.glyphs, n, a.fonts, a.advances);
            if (r != Res_ok)
                return r;
        }
    }
    // The returned arrays point into the owner's table and stay valid only until it is next grown
    // or freed; the walks and measures here hold the list's lock across building and reading them.
    if (fonts)
        *fonts = a.fonts;
    if (glyphs)
        *glyphs = a.glyphs;
    if (first)
        *first = a.first;
    if (advances)
        *advances = a.advances;
    if (outChars)
        *outChars = a.chars;
    if (fontMask)
        *fontMask = mask;
    if (outCount)
        *outCount = n;
    return Res_ok;
}

// ------------------------------------------------------------ measurement

namespace {

// The box font's record, read where a run has no font list.
constexpr TextFont boxFont = {nullptr,
                              nullptr,
                              0,
                              0,
                              BoxFont_ascent,
                              BoxFont_descent,
                              BoxFont_upperDecoration,
                              BoxFont_underlinePosition,
                              BoxFont_thickness,
                              0x10000,
                              0};

// A run's character table, or the box font's advances without a list.
struct RunTable {
    const char16_t *chars;
    const uint16_t *glyphs;
    const uint16_t *advances;
    const uint8_t *fonts;
    uint32_t n;
    uint32_t mask;
    FontList *list;
};

// A missing list, or a font index past the list's count, reads the box font.
const TextFont *fontOf(const RunTable &t, uint32_t f)
{
    return t.list && f < t.list->fontCount ? &t.list->fonts[f] : &boxFont;
}

uint32_t textRunAdvanceOf(const RunTable &t, uint32_t i)
{
    // Without a table, every character advances BoxFont_advance.
    return t.advances ? t.advances[i] : uint32_t(BoxFont_advance);
}

int buildRun(FontList *list, uint32_t flags, const char16_t *chars, uint32_t count, RunTable *t)
{
    *t = RunTable{chars, nullptr, nullptr, nullptr, count, 1, list};
    if (!list)
        return Res_ok;
    // Runs of white space collapse in the table when the style asks.
    uint32_t tableFlags =
        ((flags & TextStyle_noKerning) ? 0u : uint32_t(CharTable_kerning)) |
        (flags & CharTable_collapseSpace) |
        ((flags & TextStyle_skipMissing) ? uint32_t(CharTable_skipReplacement) : 0u);
    return TextRun_buildCharTable(list, tableFlags, chars, count, &t->fonts, &t->glyphs, nullptr,
                                  &t->advances, &t->chars, &t->mask, &t->n);
}

int64_t unitOf(int32_t size)
{
    // The unit is size / 18 rounded to the nearest, and at least 1: size 180 gives 10, while size
    // 8 gives (8 + 9) / 18 = 0 and so 1.
    int64_t u = (int64_t(size) + 9) / 18;
    return u > 0 ? u : 1;
}

int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// a x b / 65536 for b > 0; a product outside +-INT64_MAX gives the
// range's end of a's sign, which is far past any 32-bit extent. The
// product's overflow is tested as the multiplication gives it, not by
// dividing the range by b: every glyph drawn is placed through here.
int64_t scaleDown(int64_t a, int64_t b)
{
    // A product of INT64_MIN also saturates, so every result lies within +-INT64_MAX; a = 3 x
    // 65536 with b = 10 gives 30.
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || product == INT64_MIN)
        return a < 0 ? -INT64_MAX : INT64_MAX;
    return product / 65536;
}

// The running advance of a run is held within +-2^62: each character adds
// less than 2^49, so the sum cannot leave the 64-bit range, and a sum that
// far out is past any 32-bit extent already.
constexpr int64_t kAdvanceLimit = int64_t(1) << 62;

// The run's vertical extent and decorations, in document units.
void verticalExtent(const RunTable &t, int32_t size, uint32_t flags, const int32_t *style,
                    int64_t unit, int64_t *y0, int64_t *y1)
{
    // Ascent is the largest and descent the smallest over the fonts in the mask.
    int32_t ascent = INT32_MIN, descent = INT32_MAX;
    for (uint32_t bits = t.mask & ((1u << FontList_maxFonts) - 1); bits; bits &= bits - 1) {
        uint32_t f = uint32_t(__builtin_ctz(bits));
        ascent = std::max(ascent, fontOf(t, f)->ascent);
        descent = std::min(descent, fontOf(t, f)->descent);
    }
    // An empty mask falls back to font 0's metrics. Either way, the 16.16 metrics scale by size /
    // 0x120000 (18 x 65536): size 180 and an ascent of 12.0 give 180 x 12 / 18 = 120.
    if (ascent == INT32_MIN) {
        ascent = fontOf(t, 0)->ascent;
        descent = fontOf(t, 0)->descent;
    }
    *y0 = int64_t(size) * descent / 0x120000;
    *y1 = int64_t(size) * ascent / 0x120000;
    if (flags & TextStyle_decorations) {
        const TextFont *firstFont = fontOf(t, 0);
        // The line thickness is style[1] when positive, else the first font's thickness scaled by
        // the unit.
        int64_t th = style && style[1] > 0 ? style[1]
                                           : int64_t(firstFont->decorationThickness) * unit / 65536;
        // An overline raises the top to its position plus the thickness.
        if (flags & TextStyle_overline)
            *y1 = std::max(*y1, int64_t(firstFont->upperDecoration) * unit / 65536 + th);
        if ((flags & TextStyle_underline) && style && style[0] > 0) {
            // The depth of the lowest line saturates: a huge line count
            // times a huge thickness is past any 32-bit extent already.
            int64_t depth = 0;
            // The underline depth is th x (2 x lines - 1): two lines of thickness 3 reach 9 below
            // the underline position.
            if (__builtin_mul_overflow(th, 2 * int64_t(style[0]) - 1, &depth))
                depth = th < 0 ? -kAdvanceLimit : kAdvanceLimit;
            depth = std::clamp<int64_t>(depth, -kAdvanceLimit, kAdvanceLimit);
            *y0 = std::min(*y0, int64_t(firstFont->underlinePosition) * unit / 65536 - depth);
        }
    }
}

// The box of a run whose table is built: the characters that fit in
// maxWidth (all of them at 0x7FFFFFFF) and their extent.
void measureTable(const RunTable &t, int32_t size, uint32_t flags, const int32_t *style,
                  int32_t charSpacing, int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted,
                  Rect *out)
{
    FontList *list = t.list;
    int64_t unit = unitOf(size);
    // Spacings convert from document units into advance units, 65536 to a unit: unit 10 and
    // charSpacing 5 give 32768.
    int64_t cs = int64_t(charSpacing) * 65536 / unit, ws = int64_t(wordSpacing) * 65536 / unit;
    int64_t h = list && list->hScale > 0 ? list->hScale : 0x10000;
    int64_t v = list && list->vScale > 0 ? list->vScale : 0x10000;
    bool limited = maxWidth != 0x7FFFFFFF;
    int64_t limit = maxWidth;
    if (limited) {
        // The limit converts the other way. The horizontal scale is undone with rounding, then the
        // value is multiplied by 65536 / unit and rounded up in steps of 4: maxWidth 100 at unit
        // 10 with no scale gives 655360.
        if (h != 0x10000)
            limit = (limit * 65536 + h / 2) / h;
        limit = ((limit * 16384 + unit - 1) / unit) * 4;
    }
    int64_t s = 0;
    uint32_t passed = 0;
    const char16_t *chars = t.chars;
    // The running advance is held within +-kAdvanceLimit only where it
    // could get there: each step adds less than 2^16 plus the two
    // spacings, so when n such steps stay inside it (a run at ordinary
    // spacing) the sums need no holding.
    uint64_t step = 0xFFFF + uint64_t(cs < 0 ? -cs : cs) + uint64_t(ws < 0 ? -ws : ws);
    // For 1000 characters at zero spacing, step is 65535, far below 2^62 / 1001, so nothing is
    // clamped.
    const bool hold = step > uint64_t(kAdvanceLimit) / (uint64_t(t.n) + 1);
    for (; passed < t.n; passed++) {
        uint32_t adv = textRunAdvanceOf(t, passed);
        // Hidden characters add neither advance nor spacing and never stop the fit.
        if (adv == 0)
            continue;
        int64_t next = s + adv + cs + (chars[passed] == 32 ? ws : 0);
        if (hold)
            next = std::clamp<int64_t>(next, -kAdvanceLimit, kAdvanceLimit);
        // The first character whose end passes the limit stops the count; fitted counts every
        // position before it, hidden ones included.
        if (limited && next > limit)
            break;
        s = next;
    }
    if (fitted)
        *fitted = passed;
    int64_t y0 = 0, y1 = 0;
    verticalExtent(t, size, flags, style, unit, &y0, &y1);
    // A long run of a huge size or spacing reaches past the 64-bit range
    // in these products: they saturate, and the extent clamps below.
    int64_t width = scaleDown(s, unit);
    // A run that opens with a zero-advance character starts unit / 16 to the left: unit 100 gives
    // x0 = -6.
    int64_t x0 = t.n && textRunAdvanceOf(t, 0) == 0 ? -(4096 * unit / 65536) : 0;
    // The width scales from advance units to document units, then by the 16.16 horizontal scale;
    // the heights scale by the vertical scale.
    int64_t x1 = scaleDown(width, h);
    y0 = scaleDown(y0, v);
    y1 = scaleDown(y1, v);
    // A zero width or height widens to 1, so the box is never empty.
    if (x1 == x0)
        x1 = x0 + 1;
    if (y1 == y0)
        y1 = y0 + 1;
    *out = Rect{clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1)};
}

int measurePrefixLocked(FontList *list, int32_t size, uint32_t flags, const int32_t *style,
                        const char16_t *chars, uint32_t count, int32_t charSpacing,
                        int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted, Rect *out)
{
    RunTable t;
    // The table covers all count characters; measureFitLocked passes a shorter count to bound that
    // work.
    int r = buildRun(list, flags, chars, count, &t);
    if (r != Res_ok)
        return r;
    measureTable(t, size, flags, style, charSpacing, wordSpacing, maxWidth, fitted, out);
    return Res_ok;
}

void lockList(FontList *list)
{
    // A run without a list takes no lock.
    if (list)
        Lock_acquire(&list->lock);
}

void unlockList(FontList *list)
{
    if (list)
        Lock_release(&list->lock);
}

int measureFitLocked(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                     const char16_t *chars, uint32_t count, int32_t charSpacing,
                     int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted, Rect *out)
{
    // For a limited width over 50 characters, only a prefix estimated to fit is built: e =
    // maxWidth x 0x120000 / (average x size), taken 1.25 times and held between 50 and count.
    // maxWidth 1000, size 180 and an average of 0x8000 give e = 200 and a chunk of 250.
    uint32_t chunk = count;
    int64_t average = fonts ? fonts->averageAdvance : BoxFont_advance;
    if (maxWidth != 0x7FFFFFFF && count > 50 && average > 0 && size > 0) {
        int64_t e = int64_t(std::max(maxWidth, 0)) * 0x120000 / (average * size);
        chunk = uint32_t(std::min<int64_t>(std::max<int64_t>(e + e / 4, 50), count));
    }
    for (;;) {
        uint32_t got = 0;
        int r = measurePrefixLocked(fonts, size, flags, style, chars, chunk, charSpacing,
                                    wordSpacing, maxWidth, &got, out);
        if (r != Res_ok)
            return r;
        // A prefix that stops short of its own end has met the limit, so a longer prefix would fit
        // no more. A prefix that fits whole doubles, up to count, and is measured again from the
        // start.
        if (got < chunk || chunk == count) {
            if (fitted)
                *fitted = got;
            return Res_ok;
        }
        chunk = uint32_t(std::min<uint64_t>(uint64_t(chunk) * 2, count));
    }
}

} // namespace

namespace {

// The measuring entry points share their checks and the list's lock.
typedef int (*MeasureLockedFn)(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                               const char16_t *chars, uint32_t count, int32_t charSpacing,
                               int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted, Rect *out);

int measureUnderLock(MeasureLockedFn measure, FontList *fonts, int32_t size, uint32_t flags,
                     const int32_t *style, const char16_t *chars, uint32_t count,
                     int32_t charSpacing, int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted,
                     Rect *out)
{
    *out = Rect{0, 0, 0, 0};
    if (fitted)
        *fitted = 0;
    // An empty or null run returns here with the zero box and fit set above, without locking.
    if (!chars || count == 0)
        return Res_ok;
    // The lock spans the table build and its reading, since the table lives in the list's owner.
    lockList(fonts);
    int r = measure(fonts, size, flags, style, chars, count, charSpacing, wordSpacing, maxWidth,
                    fitted, out);
    unlockList(fonts);
    return r;
}

} // namespace

int TextRun_measurePrefix(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                          const char16_t *chars, uint32_t count, int32_t charSpacing,
                          int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted, Rect *out)
{
    return measureUnderLock(measurePrefixLocked, fonts, size, flags, style, chars, count,
                            charSpacing, wordSpacing, maxWidth, fitted, out);
}

void Font_verticalMetrics(FontList *font, int32_t size, int32_t *first, int32_t *second)
{
    lockList(font);
    // The metrics are copied under the lock and scaled after it, by size / 0x120000 as in
    // verticalExtent; first gets the ascent and second the descent.
    const TextFont *f = font && font->fontCount ? &font->fonts[0] : &boxFont;
    const int32_t ascent = f->ascent, descent = f->descent;
    unlockList(font);
    if (first)
        *first = clamp32(int64_t(size) * ascent / 0x120000);
    if (second)
        *second = clamp32(int64_t(size) * descent / 0x120000);
}

int TextRun_measureFit(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                       const char16_t *chars, uint32_t count, int32_t charSpacing,
                       int32_t wordSpacing, int32_t maxWidth, uint32_t *fitted, Rect *out)
{
    return measureUnderLock(measureFitLocked, fonts, size, flags, style, chars, count, charSpacing,
                            wordSpacing, maxWidth, fitted, out);
}

int TextRun_measureXform(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                         const char16_t *chars, uint32_t count, int32_t charSpacing,
                         int32_t wordSpacing, const Matrix *matrix, Rect *out)
{
    // The run is measured with no width limit, then its four corners are mapped and bounded again.
    int r = TextRun_measureFit(fonts, size, flags, style, chars, count, charSpacing, wordSpacing,
                               0x7FFFFFFF, nullptr, out);
    if (r != Res_ok || !matrix)
        return r;
    Point corners[4] = {
        {out->x0, out->y0}, {out->x1, out->y0}, {out->x1, out->y1}, {out->x0, out->y1}};
    Point mapped[4];
    Matrix_transformPoints(corners, 4, mapped, matrix);
    Rect_boundPoints(out, mapped, 4, 1);
    return Res_ok;
}

int64_t TextRun_width(const char16_t *chars, uint32_t count, int32_t charSpacing,
                      int32_t wordSpacing, const uint16_t *advances)
{
    // The sum stays in advance units, unscaled, and zero-advance characters add no spacing.
    int64_t s = 0;
    for (uint32_t i = 0; i < count; i++)
        if (advances[i] != 0)
            s += int64_t(advances[i]) + charSpacing + (chars[i] == 32 ? wordSpacing : 0);
    return s;
}

void Rect_scaleOutward(Rect *r, int32_t factor)
{
    // factor is 16.16. Low edges floor and high edges ceil, so the box only grows: at 0x8000, x0 =
    // -3 becomes -2 and x1 = 3 becomes 2.
    auto floorDiv = [](int64_t a) { return a >= 0 ? a / 65536 : -((-a + 65535) / 65536); };
    auto ceilDiv = [](int64_t a) { return a >= 0 ? (a + 65535) / 65536 : -((-a) / 65536); };
    r->x0 = clamp32(floorDiv(int64_t(r->x0) * factor));
    r->y0 = clamp32(floorDiv(int64_t(r->y0) * factor));
    r->x1 = clamp32(ceilDiv(int64_t(r->x1) * factor));
    r->y1 = clamp32(ceilDiv(int64_t(r->y1) * factor));
}

// ------------------------------------------------------------------ walk

namespace {

bool touches(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    // The ranges are closed, so touching ends count as overlap.
    return a1 >= b0 && a0 <= b1;
}

int outlineCallback(GlyphWalk *walk)
{
    return Glyph_fetchAndDraw(walk);
}

int walkLocked(FontList *list, int32_t size, uint32_t flags, const int32_t *style,
               const char16_t *chars, uint32_t count, int32_t charSpacing, int32_t wordSpacing,
               const Matrix *matrix, const Rect *clip, const DrawTarget *target, uint32_t colour,
               const StageNode *stages, GlyphWalkFn callback, void *data)
{
    int64_t unit = unitOf(size);
    // The list's base matrix comes first, then the caller's.
    Matrix run = list ? list->baseMatrix : *Matrix_identity();
    if (matrix)
        Matrix_concat(&run, matrix);
    // The run's table serves both the clip culling and the walk.
    RunTable t;
    int r = buildRun(list, flags, chars, count, &t);
    if (r != Res_ok)
        return r;
    // Clip culling: the run's box in device pixels against the clip.
    bool culled = false;
    int64_t cx0 = 0, cx1 = 0;
    if (clip) {
        Rect box{};
        measureTable(t, size, flags, style, charSpacing, wordSpacing, 0x7FFFFFFF, nullptr, &box);
        Point corners[4] = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x1, box.y1}, {box.x0, box.y1}};
        Matrix_transformPoints(corners, 4, corners, &run);
        Rect dev;
        Rect_boundPoints(&dev, corners, 4, 1);
        dev.x1++; // the last pixel the run reaches
        dev.y1++;
        Rect cut = dev;
        Rect_intersect(&cut, clip);
        // A run wholly outside the clip draws nothing, decorations included.
        if (cut.x0 >= cut.x1 || cut.y0 >= cut.y1)
            return Res_ok;
        // A run wholly inside the clip needs no per-glyph test. Otherwise the clip maps back
        // through the inverse into run space and on into the pen's advance units.
        if (!Rect_equal(&cut, &dev)) {
            Matrix inverse;
            Matrix_invert(&inverse, &run);
            Point c[4] = {{clip->x0, clip->y0},
                          {clip->x1, clip->y0},
                          {clip->x1, clip->y1},
                          {clip->x0, clip->y1}};
            Matrix_transformPoints(c, 4, c, &inverse);
            Rect back;
            Rect_boundPoints(&back, c, 4, 1);
            culled = true;
            cx0 = int64_t(back.x0) * 65536 / unit;
            cx1 = int64_t(back.x1) * 65536 / unit;
        }
    }
    // Spacings convert to advance units as in measureTable, so the pen, the advances and the clip
    // range share one scale.
    int64_t cs = int64_t(charSpacing) * 65536 / unit, ws = int64_t(wordSpacing) * 65536 / unit;
    GlyphWalk walk{};
    walk.list = list;
    walk.size = size;
    walk.unit = int32_t(unit);
    walk.runMatrix = &run;
    walk.target = target;
    walk.colour = colour;
    walk.stages = stages;
    walk.data = data;
    DecorationState deco{};
    // Decorations are drawn only when there is a target.
    bool decorate = (flags & TextStyle_decorations) && target;
    if (decorate) {
        // The decoration size is size / 72; without a style, the line count passed is 1 and the
        // thickness 0.
        Decoration_setup(&deco, fontOf(t, 0), int32_t(int64_t(size) / 72), flags,
                         style ? style[0] : 1, style ? style[1] : 0);
        deco.masks = list && list->caches ? list->caches->masks : nullptr;
        deco.stages = stages;
    }
    bool inSegment = false, touched = false;
    int64_t pen = 0;
    // The pen is held within the measured range and the document position
    // saturates, so a long run of huge spacing cannot overflow either.
    auto doc = [unit](int64_t g) { return clamp32(scaleDown(g, unit)); };
    for (uint32_t k = 0; k < t.n; k++) {
        // Right to left walks the indices backward while the pen still grows from 0.
        uint32_t i = (flags & TextStyle_rightToLeft) ? t.n - 1 - k : k;
        uint32_t f = t.fonts ? t.fonts[i] & 7 : 0;
        uint16_t glyph = t.glyphs ? t.glyphs[i] : 0;
        int64_t adv = textRunAdvanceOf(t, i);
        char16_t c = t.chars[i];
        const TextFont *font = fontOf(t, f);
        // A program font's glyph 0 is one of its own glyphs; elsewhere it
        // is the missing-glyph box.
        bool program = font->kind == 48 || font->kind == 50;
        // Blanks are hidden characters, spaces and no-break spaces outside program fonts and, with
        // skipMissing, a non-program glyph 0 and U+FFFD.
        bool blank = glyph == CharTable_noGlyph || (!program && (c == 32 || c == 160)) ||
                     ((flags & TextStyle_skipMissing) && ((glyph == 0 && !program) || c == 0xFFFD));
        if (decorate) {
            if (blank && (flags & TextStyle_decorateSpaces)) {
                // Decorated spaces carry the line on: a run of spaces alone
                // (a form's blank to fill in) is underlined too.
                if (!inSegment)
                    Decoration_setStart(&deco, doc(pen));
                Decoration_setEnd(&deco, doc(pen + adv));
                inSegment = true;
            } else if (blank && inSegment) {
                r = Decoration_drawSegment(&deco, &run, target, colour);
                if (r != Res_ok)
                    return r;
                inSegment = false;
            } else if (!blank && glyph != CharTable_noGlyph) {
                if (!inSegment)
                    Decoration_setStart(&deco, doc(pen));
                Decoration_setEnd(&deco, doc(pen + adv));
                inSegment = true;
            }
        }
        bool draw = !blank && list && callback;
        // Glyphs outside the clip range are skipped; after one glyph has touched the range, the
        // first miss ends the walk.
        if (draw && culled) {
            if (!touches(pen, pen + adv, cx0, cx1)) {
                draw = false;
                if (touched)
                    break;
            } else {
                touched = true;
            }
        }
        if (draw) {
            walk.penX = pen;
            walk.index = i;
            walk.font = f;
            walk.glyph = glyph;
            walk.advance = int32_t(adv);
            // The glyph scale is the font's 16.16 scale times the unit, and at least 1: scale
            // 0x10000 at unit 10 gives 10.
            int64_t scale =
                std::clamp<int64_t>(int64_t(list->fonts[f].scale) * unit / 65536, 1, INT32_MAX);
            // The glyph matrix places the glyph at the pen's document x on the baseline, at y 0.
            walk.glyphMatrix = Matrix{int32_t(scale), 0, 0, int32_t(scale), doc(pen), 0};
            r = callback(&walk);
            // An empty-area result from a glyph is not treated as an error.
            if (r == Res_pathEmptyArea)
                r = Res_ok;
            if (r != Res_ok)
                return r;
        }
        // Zero-advance characters leave the pen in place; every other step is held within
        // +-kAdvanceLimit.
        if (adv != 0)
            pen = std::clamp<int64_t>(pen + adv + cs + (c == 32 ? ws : 0), -kAdvanceLimit,
                                      kAdvanceLimit);
    }
    // A segment still open at the end, or at a stop from culling, is drawn here.
    if (decorate && inSegment)
        return Decoration_drawSegment(&deco, &run, target, colour);
    return Res_ok;
}

} // namespace

int TextRun_walk(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                 const char16_t *chars, uint32_t count, int32_t charSpacing, int32_t wordSpacing,
                 const Matrix *matrix, const Rect *clip, const DrawTarget *target, uint32_t colour,
                 GlyphWalkFn callback, void *data)
{
    // An empty run returns before locking.
    if (!chars || count == 0)
        return Res_ok;
    lockList(fonts);
    int r = walkLocked(fonts, size, flags, style, chars, count, charSpacing, wordSpacing, matrix,
                       clip, target, colour, nullptr, callback, data);
    unlockList(fonts);
    return r;
}

int TextRun_outline(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                    const char16_t *chars, uint32_t count, int32_t charSpacing, int32_t wordSpacing,
                    const Matrix *matrix, const Rect *clip, const DrawTarget *target,
                    uint32_t colour)
{
    return TextRun_outlineStaged(fonts, size, flags, style, chars, count, charSpacing, wordSpacing,
                                 matrix, clip, target, colour, nullptr);
}

int TextRun_outlineStaged(FontList *fonts, int32_t size, uint32_t flags, const int32_t *style,
                          const char16_t *chars, uint32_t count, int32_t charSpacing,
                          int32_t wordSpacing, const Matrix *matrix, const Rect *clip,
                          const DrawTarget *target, uint32_t colour, const StageNode *stages)
{
    if (!chars || count == 0)
        return Res_ok;
    lockList(fonts);
    int r = walkLocked(fonts, size, flags, style, chars, count, charSpacing, wordSpacing, matrix,
                       clip, target, colour, stages, outlineCallback, nullptr);
    unlockList(fonts);
    return r;
}

int TextRun_hitGlyph(GlyphWalk *walk)
{
    TextRunHit *h = static_cast<TextRunHit *>(walk->data);
    // The cell spans the glyph's advance across, and -em / 4 to em vertically with em = size / 72:
    // size 720 gives -2 to 10. The cell is mapped through the run matrix.
    int32_t em = walk->size / 72;
    int32_t x0 = clamp32(scaleDown(walk->penX, walk->unit)),
            x1 = clamp32(scaleDown(walk->penX + walk->advance, walk->unit));
    Point c[4] = {{x0, -em / 4}, {x1, -em / 4}, {x1, em}, {x0, em}};
    Matrix_transformPoints(c, 4, c, walk->runMatrix);
    Rect r;
    Rect_boundPoints(&r, c, 4, 1);
    // The bounds are half-open, and an index already set is kept, so the first hit wins.
    if (h->index < 0 && h->x >= r.x0 && h->x < r.x1 && h->y >= r.y0 && h->y < r.y1)
        h->index = int32_t(walk->index);
    return Res_ok;
}

const Rect *TextRun_cullRect(const Rect *clip, const Matrix *matrix, Rect *device)
{
    // Returns null for no clip or an infinite one, so nothing is culled.
    if (!clip || Rect_isInfinite(clip))
        return nullptr;
    Point c[4] = {
        {clip->x0, clip->y0}, {clip->x1, clip->y0}, {clip->x1, clip->y1}, {clip->x0, clip->y1}};
    if (matrix)
        Matrix_transformPoints(c, 4, c, matrix);
    // The device rect bounds the clip's four corners after the matrix.
    Rect_boundPoints(device, c, 4, 1);
    return device;
}
