// The text block of a look: layout, drawing and editing of its text.
#include "html/forms/textblock.h"

#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "graphics/drawitem.h"
#include "fonts/textrun.h"
#include "html/forms/formvalue.h"
#include "html/forms/widgetclass.h"

namespace {

// The one-letter string that layoutMulti measures for an empty line, so that a blank line still
// gets a line's height.
const char16_t kA[] = u"A";

int32_t heightOf(const Rect &r)
{
    return r.y1 - r.y0;
}

int32_t widthOf(const Rect &r)
{
    return r.x1 - r.x0;
}

// Saturates a 64-bit value to the int32 range; layoutMulti uses it for line boxes whose y cursor
// is kept in 64 bits.
int32_t clamp32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// Zeroes the box and fitted count first, so an empty run returns a 0 x 0 box without calling the
// text measurer. Only the right-to-left bit of style is passed on, and limit is the width the
// fitted count is measured against.
int measure(FontList *font, int32_t size, uint32_t style, const char16_t *chars, uint32_t count,
            int32_t limit, uint32_t *fitted, Rect *out)
{
    *out = Rect{0, 0, 0, 0};
    if (fitted)
        *fitted = 0;
    if (count == 0)
        return Res_ok;
    return TextRun_measureFit(font, size, style & TextStyle_rightToLeft, nullptr, chars, count, 0,
                              0, limit, fitted, out);
}

// The descent of the font at the size (negative: below the baseline): the
// first font's own, whichever font would show a given character.
int32_t descentOf(FontList *font, int32_t size)
{
    int32_t ascent = 0, descent = 0;
    Font_verticalMetrics(font, size, &ascent, &descent);
    return descent;
}

// Rebuilds the masked display text (count characters of the mask); 1 when
// memory runs out.
int rebuildDisplay(FormTextRecord *t)
{
    // The old copy is freed before anything else, so without a mask display stays null and callers
    // fall back to text. With a mask, length copies of the mask character are written: length 3
    // and mask '*' give "***".
    Mem_free(t->display);
    t->display = nullptr;
    if (!t->mask)
        return Res_ok;
    t->display = static_cast<char16_t *>(Mem_malloc((size_t(t->length) + 1) * sizeof(char16_t)));
    if (!t->display)
        return Res_noMemory;
    for (uint32_t i = 0; i < t->length; i++)
        t->display[i] = char16_t(t->mask);
    t->display[t->length] = 0;
    return Res_ok;
}

// The block keeps the font, the possibly shrunk size, the style and the extra word;
// Form_textReplaceSelection reads them back to build a new layout request.
void storeFont(FormTextBlock *b, const FormLayoutRequest *req, int32_t size)
{
    b->font = req->font;
    b->size = size;
    b->style = req->style;
    b->extra = req->extra;
}

// Without a font or a size the existing lines are left as they are. H is made positive because the
// look's rect may run downward.
int layoutSingle(FormValue *look, FormTextRecord *t, const FormLayoutRequest *req)
{
    if (!req->font || !req->size)
        return Res_ok;
    FormTextBlock *b = t->lines;
    int32_t W = look->rect[2] - look->rect[0];
    int32_t H = look->rect[3] - look->rect[1];
    if (H < 0)
        H = -H;
    int32_t size = req->size;
    Rect r;
    if (t->length) {
        int err = measure(req->font, size, req->style, t->text, t->length, W, nullptr, &r);
        if (err)
            return err;
        int32_t mh = heightOf(r);
        if (mh > H) {
            // The size shrinks in proportion so the measured height fits the box: H 20, size 24
            // and measured height 30 give size 16. A result below 1 clears the lines and lays out
            // nothing.
            size = int32_t(int64_t(H) * size / mh);
            if (size < 1) {
                Form_textBlockClear(b);
                return Res_ok;
            }
        }
    }
    storeFont(b, req, size);
    b->visibleLines = 1;
    // The old lines may point into the mask copy just freed.
    if (rebuildDisplay(t)) {
        Form_textBlockClear(b);
        return Res_noMemory;
    }
    const char16_t *shown = t->display ? t->display : t->text;
    Form_textBlockClear(b);
    FormTextLine *line = nullptr;
    if (Form_textLineNew(&line))
        return Res_noMemory;
    Form_textBlockAppendLine(b, line);
    // A scroll offset past the end, for example after text was deleted, is clamped to the length
    // so the fit starts inside the text.
    uint32_t offset = b->scrollOffset <= t->length ? b->scrollOffset : t->length;
    uint32_t fitted = 0;
    int err =
        measure(req->font, size, req->style, shown + offset, t->length - offset, W, &fitted, &r);
    if (err)
        return err;
    // fitCount is an end index, not a count from the offset: offset 5 with 12 characters fitting
    // gives 17.
    b->fitCount = uint16_t(offset + fitted);
    // A second measure with no width limit gives the whole text's natural size, which the
    // alignment and boxes use.
    err = measure(req->font, size, req->style, shown, t->length, 0x7FFFFFFF, nullptr, &r);
    if (err)
        return err;
    int32_t w = widthOf(r), h = heightOf(r);
    int32_t hoff = 0, voff = 0;
    // Low byte 2 centres and 3 right-aligns: W 100 and w 40 give hoff 30 centred or 60 right. Text
    // wider than the box gets a negative offset, which is clamped to 0 below.
    switch (t->mode & 0xFF) {
    case 2: hoff = (W - w) / 2; break;
    case 3: hoff = W - w; break;
    default: break;
    }
    switch ((t->mode >> 8) & 0xFF) {
    case 1: voff = H - h; break;
    case 2: voff = (H - h) / 2; break;
    default: break;
    }
    if (hoff < 0)
        hoff = 0;
    if (voff < 0)
        voff = 0;
    Form_textLineSet(line, shown, 0, t->length);
    // The boxes run downward from 0, so y values are negative. The ink box is clipped to the box
    // width, while the place box keeps the text's full width.
    const int32_t ink[4] = {hoff, -(h + voff), hoff + (W < w ? W : w), -voff};
    const int32_t place[4] = {hoff, -(h + voff), hoff + w, -voff};
    Form_textLineSetBoxes(line, ink, place);
    return Res_ok;
}

// The shrink factor comes from the height of the first character alone, and a size that ends at 0
// or below returns without touching the lines.
int layoutMulti(FormValue *look, FormTextRecord *t, const FormLayoutRequest *req)
{
    FormTextBlock *b = t->lines;
    int32_t W = look->rect[2] - look->rect[0];
    int32_t H = look->rect[3] - look->rect[1];
    int32_t absH = H < 0 ? -H : H;
    int32_t size = req->size;
    Rect r;
    if (t->length) {
        int err = measure(req->font, size, req->style, t->text, 1, W, nullptr, &r);
        if (err)
            return err;
        if (heightOf(r) > absH)
            size = int32_t(int64_t(absH) * size / heightOf(r));
    }
    if (size <= 0)
        return Res_ok;
    storeFont(b, req, size);
    if (rebuildDisplay(t)) {
        Form_textBlockClear(b);
        return Res_ok;
    }
    const char16_t *shown = t->display ? t->display : t->text;
    Form_textBlockClear(b);
    uint32_t p = 0, rem = t->length;
    // q is the length of the current hard line, up to the next CR or LF.
    uint32_t q = Form_textLineLength(t->text, rem);
    // The y cursor goes down by every line's height, for up to 65535 lines:
    // in 64 bits, the boxes held at the 32-bit range.
    int64_t cursor = 0;
    int32_t lh = 0;
    int result = Res_ok;
    while (rem) {
        uint32_t n = 0;
        int32_t w;
        // An empty hard line is measured as "A" for its height; n stays 0, so the line it makes
        // holds no characters.
        if (q == 0) {
            result = measure(req->font, size, req->style, kA, 1, W, nullptr, &r);
            w = widthOf(r);
        } else {
            result = measure(req->font, size, req->style, shown + p, q, W, &n, &r);
            w = widthOf(r);
        }
        if (result)
            break;
        lh = heightOf(r);
        cursor -= lh;
        // A piece wider than the box, or 1 unit wide or less, ends the layout; the lines already
        // appended stay.
        if (w > W || w <= 1)
            break;
        int32_t hoff = 0, voff = 0;
        switch (t->mode & 0xFF) {
        case 2: hoff = (W - w) / 2; break;
        case 3: hoff = W - w; break;
        default: break;
        }
        switch ((t->mode >> 8) & 0xFF) {
        case 1: voff = H - lh; break;
        case 2: voff = (H - lh) / 2; break;
        default: break;
        }
        FormTextLine *line = nullptr;
        if (Form_textLineNew(&line)) {
            result = Res_noMemory;
            break;
        }
        Form_textLineSet(line, shown, uint16_t(p), uint16_t(n));
        const int32_t bottom = clamp32(cursor - voff), top = clamp32(cursor + lh - voff);
        const int32_t place[4] = {hoff, bottom, hoff + w, top};
        const int32_t ink[4] = {hoff, bottom, hoff + W, top};
        Form_textLineSetBoxes(line, ink, place);
        Form_textBlockAppendLine(b, line);
        // When the whole hard line fitted, the break is skipped: a CR, then an LF, so CR LF counts
        // as one break. "ab\r\ncd" moves p from 0 to 2, then to 4. Otherwise the line wrapped, and
        // the next piece takes the q - n characters left.
        if (n == q) {
            p += n;
            rem -= n;
            if (rem && t->text[p] == 13) {
                p++;
                rem--;
            }
            if (rem && t->text[p] == 10) {
                p++;
                rem--;
            }
            q = Form_textLineLength(t->text + p, rem);
        } else {
            p += n;
            rem -= n;
            q -= n;
        }
    }
    // The visible line count uses the last line's height: H 100 and lh 18 give 5.
    if (lh > 0)
        b->visibleLines = uint16_t(H / lh);
    return result;
}

} // namespace

// For "ab\ncd" with count 5 the result is 2.
uint32_t Form_textLineLength(const char16_t *chars, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (chars[i] == 13 || chars[i] == 10)
            return i;
    return count;
}

// The record takes ownership of text and frees it on failure. An over-long text is cut in place by
// writing a terminator at 65535, so length always fits its 16 bits. Capacity is recorded as n + 1
// even when the block is larger.
int Form_textRecordNew(char16_t *text, FormTextRecord **out)
{
    *out = nullptr;
    FormTextRecord *t = static_cast<FormTextRecord *>(Mem_calloc(1, sizeof(FormTextRecord)));
    if (!t || Form_textBlockNew(&t->lines)) {
        Mem_free(t);
        Mem_free(text);
        return Res_noMemory;
    }
    size_t n = text ? Ustr_len(text) : 0;
    if (n > FormText_maxLength)
        n = FormText_maxLength;
    if (text)
        text[n] = 0;
    t->text = text;
    t->length = uint16_t(n);
    t->capacity = text ? uint32_t(n + 1) : 0;
    *out = t;
    return Res_ok;
}

void Form_textRecordFree(FormTextRecord *t)
{
    if (!t)
        return;
    Form_textBlockFree(t->lines);
    Mem_free(t->display);
    Mem_free(t->text);
    Mem_free(t);
}

// The copy duplicates length characters and the multiLine, mode and mask words; it gets a new
// empty line block, and its masked text is built at its next layout.
int Form_textRecordCopy(const FormTextRecord *src, FormTextRecord **out)
{
    *out = nullptr;
    char16_t *text = nullptr;
    if (src->text) {
        text = Ustr_dupN(src->text, src->length);
        if (!text)
            return Res_noMemory;
    }
    int err = Form_textRecordNew(text, out);
    if (err)
        return err;
    (*out)->multiLine = src->multiLine;
    (*out)->mode = src->mode;
    (*out)->mask = src->mask;
    return Res_ok;
}

int Form_textRecordLayout(FormValue *look, const FormLayoutRequest *request)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    if (!t || !request)
        return Res_ok;
    return t->multiLine ? layoutMulti(look, t, request) : layoutSingle(look, t, request);
}

// Nothing is drawn before a layout has stored a font and at least one line.
int Form_textRecordDraw(FormValue *look, const FormDrawRequest *req, const Matrix *matrix,
                        const DrawTarget *target)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    if (!t || !t->length || !req)
        return Res_ok;
    FormTextBlock *b = t->lines;
    if (!b->font || !b->first)
        return Res_ok;
    int32_t d = descentOf(b->font, b->size);
    Matrix base = matrix ? *matrix : *Matrix_identity();
    // Each run's own offset is applied in the request's matrix (identity when none) and then
    // combined with the caller's matrix.
    auto run = [&](const FormTextLine *line, uint32_t first, uint32_t count, int32_t x, int32_t y) {
        Matrix m = *Matrix_identity();
        if (req->matrix)
            m = *req->matrix;
        Matrix_translate(&m, x, y);
        Matrix_concat(&m, &base);
        // The target's clip is in the target's own pixels, not in the run's
        // coordinates: the target clips what is drawn by itself.
        return TextRun_outline(b->font, b->size, b->style & TextStyle_rightToLeft, nullptr,
                               line->text + first, count, 0, 0, &m, nullptr, target,
                               FormText_paint);
    };
    // A single line draws only the characters from the scroll offset up to the fit count, which is
    // capped at the line's length: offset 5 and fit count 20 draw 15 characters.
    if (!t->multiLine) {
        const FormTextLine *line = b->first;
        uint32_t from = b->scrollOffset, to = b->fitCount;
        if (to > line->count)
            to = line->count;
        if (from >= to)
            return Res_ok;
        int32_t lookH = look->rect[3] - look->rect[1];
        int32_t x = req->rect[0] + req->dx + line->place[0];
        // Right-to-left text starts at the right edge of the line's place box.
        if (req->style & TextStyle_rightToLeft)
            x = req->rect[0] + req->dx + line->place[2];
        int32_t y = req->rect[1] + req->dy + line->place[1] + lookH - d;
        return run(line, line->first + from, to - from, x, y);
    }
    int32_t H = req->rect[3] - req->rect[1];
    int32_t left = req->dx + req->rect[0], top = req->dy + req->rect[3];
    const FormTextLine *line = b->first;
    int32_t S = 0;
    // The heights of the lines before firstShown are added into S, which moves each drawn line
    // back by that amount. If there are fewer lines than firstShown, nothing is drawn.
    for (uint32_t i = 0; i < b->firstShown; i++) {
        if (!line)
            return Res_ok;
        S += line->ink[3] - line->ink[1];
        line = line->next;
    }
    int result = Res_ok;
    int32_t sum = 0;
    // Lines are drawn while their summed ink heights stay within the request's height. Empty lines
    // add height but draw nothing.
    for (; line; line = line->next) {
        sum += line->ink[3] - line->ink[1];
        if (sum > H)
            break;
        if (line->count > 0)
            result = run(line, line->first, line->count, left + line->place[0],
                         top + line->place[1] + S - d);
    }
    return result;
}

int Form_textReplaceSelection(FormValue *look, const char16_t *text)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    if (!t)
        return Res_ok;
    size_t inserted = text ? Ustr_len(text) : 0;
    // With no text yet, a copy of the inserted string (empty when null) becomes the whole text and
    // the selection starts at 0.
    if (!t->text) {
        if (inserted > FormText_maxLength)
            return Res_nullInput;
        char16_t *copy = Ustr_dupN(text ? text : u"", inserted);
        if (!copy)
            return Res_noMemory;
        t->text = copy;
        t->length = uint16_t(inserted);
        t->capacity = uint32_t(inserted + 1);
        t->selStart = t->selEnd = 0;
    } else {
        uint32_t start = t->selStart, end = t->selEnd;
        // The selection is put in order and clamped to the length, so selEnd set to FormText_end
        // means the end of the text.
        if (start > end) {
            uint32_t s = start;
            start = end;
            end = s;
        }
        if (end > t->length)
            end = t->length;
        if (start > end)
            start = end;
        // Nothing to insert over an empty selection changes nothing, and the lines are kept.
        if (inserted == 0 && start == end)
            return Res_ok;
        // For length 10, selection 2 to 5 and 4 characters inserted, the new length is 10 + 4 - 3
        // = 11.
        size_t newLength = size_t(t->length) + inserted - (end - start);
        if (newLength > FormText_maxLength)
            return Res_nullInput;
        // Capacity doubles but is at least the need and at most 65536 characters: capacity 12 with
        // 20 needed grows to 24. A failed realloc leaves the old block in place.
        if (newLength + 1 > t->capacity) {
            size_t cap = size_t(t->capacity) * 2;
            if (cap < newLength + 1)
                cap = newLength + 1;
            if (cap > size_t(FormText_maxLength) + 1)
                cap = size_t(FormText_maxLength) + 1;
            char16_t *grown = static_cast<char16_t *>(Mem_realloc(t->text, cap * sizeof(char16_t)));
            if (!grown)
                return Res_noMemory;
            t->text = grown;
            t->capacity = uint32_t(cap);
        }
        // The tail after the selection moves to its new place, then the
        // string goes in.
        size_t tail = size_t(t->length) - end;
        for (size_t i = 0; i < tail; i++) {
            // When the text grows, the tail is copied back to front so that characters not yet
            // moved are not overwritten; otherwise it is copied front to back. Replacing "b" in
            // "abcdef" with "XYZ" moves "cdef" from index 2 to index 4, back to front.
            size_t k = inserted > end - start ? tail - 1 - i : i;
            t->text[start + inserted + k] = t->text[end + k];
        }
        for (size_t i = 0; i < inserted; i++)
            t->text[start + i] = text[i];
        t->text[newLength] = 0;
        t->length = uint16_t(newLength);
        t->selStart = uint16_t(start);
    }
    // The lines describe the old text, which may have moved: a relayout that
    // ends early (no size fits, a measurement fails) must not leave them.
    Form_textBlockClear(t->lines);
    // The cursor goes just after the inserted string; a position of 65280 or more becomes
    // FormText_end.
    uint32_t at = uint32_t(t->selStart) + uint32_t(inserted);
    uint16_t pos = at >= 65280 ? uint16_t(FormText_end) : uint16_t(at);
    t->selStart = t->selEnd = pos;
    // A relayout happens only if an earlier layout stored a font; the request is rebuilt from the
    // block's stored fields, and its other fields are zero.
    if (t->lines->font) {
        FormLayoutRequest req{};
        req.font = t->lines->font;
        req.size = t->lines->size;
        req.style = t->lines->style;
        req.extra = t->lines->extra;
        return Form_textRecordLayout(look, &req);
    }
    return Res_ok;
}

// Both selection ends are clamped to the current length.
void Form_textSetSelStart(FormValue *look, uint32_t position)
{
    if (FormTextRecord *t = Form_valueTextRecord(look))
        t->selStart = uint16_t(position > t->length ? t->length : position);
}

void Form_textSetSelEnd(FormValue *look, uint32_t position)
{
    if (FormTextRecord *t = Form_valueTextRecord(look))
        t->selEnd = uint16_t(position > t->length ? t->length : position);
}

uint32_t Form_textGetSelStart(const FormValue *look)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    return t ? t->selStart : 0;
}

uint32_t Form_textGetSelEnd(const FormValue *look)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    return t ? t->selEnd : 0;
}

uint32_t Form_textGetLength(const FormValue *look)
{
    FormTextRecord *t = Form_valueTextRecord(look);
    return t ? t->length : 0;
}

// These setters only store the word; it takes effect at the next Form_textRecordLayout, where wrap
// chooses the multi-line layout and the mask rebuilds the display text.
void Form_textRecordSetWrap(FormValue *look, uint32_t on)
{
    if (FormTextRecord *t = Form_valueTextRecord(look))
        t->multiLine = on ? 1 : 0;
}

void Form_textSetMaskChar(FormValue *look, uint32_t mask)
{
    if (FormTextRecord *t = Form_valueTextRecord(look))
        t->mask = mask;
}

void Form_textSetMode(FormValue *look, uint32_t mode)
{
    if (FormTextRecord *t = Form_valueTextRecord(look))
        t->mode = mode;
}

// The block starts zeroed: no font, no lines, and scroll offset, fit count and firstShown all 0.
int Form_textBlockNew(FormTextBlock **out)
{
    *out = static_cast<FormTextBlock *>(Mem_calloc(1, sizeof(FormTextBlock)));
    return *out ? int(Res_ok) : int(Res_noMemory);
}

// Only the line nodes are freed, not the text they point into. The font, visible line count,
// scroll offset and fit count are kept.
void Form_textBlockClear(FormTextBlock *b)
{
    if (!b)
        return;
    for (FormTextLine *l = b->first, *n; l; l = n) {
        n = l->next;
        Mem_free(l);
    }
    b->first = b->last = nullptr;
    b->lineCount = 0;
}

void Form_textBlockFree(FormTextBlock *b)
{
    Form_textBlockClear(b);
    Mem_free(b);
}

// Appending at the tail takes constant time and always ends the list with this line.
void Form_textBlockAppendLine(FormTextBlock *b, FormTextLine *line)
{
    line->next = nullptr;
    if (b->last)
        b->last->next = line;
    else
        b->first = line;
    b->last = line;
    b->lineCount++;
}

FormTextLine *Form_textBlockFirst(const FormTextBlock *b)
{
    return b ? b->first : nullptr;
}

FormTextLine *Form_textBlockNext(const FormTextLine *line)
{
    return line ? line->next : nullptr;
}

int Form_textLineNew(FormTextLine **out)
{
    *out = static_cast<FormTextLine *>(Mem_calloc(1, sizeof(FormTextLine)));
    return *out ? int(Res_ok) : int(Res_noMemory);
}

// The line points into the caller's string without copying, so it is valid only while that string
// lives.
void Form_textLineSet(FormTextLine *line, const char16_t *text, uint16_t first, uint16_t count)
{
    line->text = text;
    line->first = first;
    line->count = count;
}

void Form_textLineSetBoxes(FormTextLine *line, const int32_t ink[4], const int32_t place[4])
{
    for (int i = 0; i < 4; i++) {
        line->ink[i] = ink[i];
        line->place[i] = place[i];
    }
}

// A null line reads as a null text and zero counts and boxes.
void Form_textLineGet(const FormTextLine *line, const char16_t **text, uint16_t *first,
                      uint16_t *count)
{
    *text = line ? line->text : nullptr;
    *first = line ? line->first : 0;
    *count = line ? line->count : 0;
}

void Form_textLineGetBoxes(const FormTextLine *line, int32_t ink[4], int32_t place[4])
{
    for (int i = 0; i < 4; i++) {
        ink[i] = line ? line->ink[i] : 0;
        place[i] = line ? line->place[i] : 0;
    }
}

uint16_t Form_textBlockGetScrollOffset(const FormTextBlock *block)
{
    return block ? block->scrollOffset : 0;
}

void Form_textBlockSetScrollOffset(FormTextBlock *block, uint16_t offset)
{
    if (block)
        block->scrollOffset = offset;
}

uint16_t Form_textBlockGetFitCount(const FormTextBlock *block)
{
    return block ? block->fitCount : 0;
}

void Form_textBlockSetFitCount(FormTextBlock *block, uint16_t count)
{
    if (block)
        block->fitCount = count;
}

uint16_t Form_textBlockGetFirstShown(const FormTextBlock *block)
{
    return block ? block->firstShown : 0;
}
