// Frame sets: the frame-set state an HTML load builds, the splitting of
// rows and cols lists, and the creation of the frames' sub-documents.
#include "layout/frameset.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "document/edr/webops.h"
#include "platform/url/url.h"

namespace {

// Returns a zeroed record with the given size, margins at -1 and border and scroll bars at 1;
// these stay unless the FrameSet_set* calls change them while the frame is current. Returns null
// when out of memory.
FrameRec *newFrame(int32_t width, int32_t height)
{
    FrameRec *f = static_cast<FrameRec *>(Mem_calloc(1, sizeof(FrameRec)));
    if (!f)
        return nullptr;
    f->width = width;
    f->height = height;
    f->marginWidth = -1;
    f->marginHeight = -1;
    f->frameBorder = 1;
    f->scrollBars = 1;
    return f;
}

// Releases the node through the document it was acquired from (f->doc), or through doc when none
// was recorded. Both fields are then nulled so a later freeFrame or createFrame does not release
// them a second time.
void dropSource(FrameRec *f, Edr_Doc *doc)
{
    if (f->node)
        Edr_Node_release(f->doc ? f->doc : doc, f->node);
    f->node = nullptr;
    Url_free(f->source);
    f->source = nullptr;
}

// Null is allowed; frees the source, the name and the record itself.
void freeFrame(FrameRec *f, Edr_Doc *doc)
{
    if (!f)
        return;
    dropSource(f, doc);
    Mem_free(f->name);
    Mem_free(f);
}

// Used where a negated or absolute value may leave the int32 range, e.g. the absolute value of
// INT32_MIN, 2^31, becomes INT32_MAX.
int32_t clampToInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Appends an entry, doubling the array (room for 2 at first). 0 or 1.
int pushEntry(FrameLength **entries, uint32_t *count, uint32_t *capacity, uint32_t kind,
              int64_t value)
{
    // Capacity grows 0, 2, 4, 8…; on failure the old array and count are left as they were. Values
    // are capped at INT32_MAX when stored.
    if (*count == *capacity) {
        uint32_t grown = *capacity ? *capacity * 2 : 2;
        FrameLength *a =
            static_cast<FrameLength *>(Mem_realloc(*entries, size_t(grown) * sizeof(FrameLength)));
        if (!a)
            return Res_noMemory;
        *entries = a;
        *capacity = grown;
    }
    (*entries)[*count] = {kind, int32_t(std::min<int64_t>(value, INT32_MAX))};
    ++*count;
    return Res_ok;
}

// The list's entries with their parsed values.
int parseLengths(const char16_t *text, size_t length, FrameLength **entries, uint32_t *count)
{
    // A comma appended after the text closes the last entry, so n commas give n+1 entries and
    // empty text gives one pixel entry of 0. Spaces and unknown characters are skipped, the last
    // '%' or '*' decides the kind, and after FrameState_maxDigits digits everything but a comma is
    // ignored. "25%, *, 3*" gives {percent 25}, {relative 0}, {relative 3}.
    uint32_t capacity = 0;
    uint32_t kind = FrameLength_pixels, digits = 0;
    int64_t value = 0;
    for (size_t i = 0; i <= length; i++) {
        char16_t c = i < length ? text[i] : u',';
        if (c == u',') {
            if (pushEntry(entries, count, &capacity, kind, value))
                return Res_noMemory;
            kind = FrameLength_pixels;
            digits = 0;
            value = 0;
        } else if (c == u' ' || digits >= FrameState_maxDigits) {
            continue;
        } else if (c == u'%') {
            kind = FrameLength_percent;
        } else if (c == u'*') {
            kind = FrameLength_relative;
        } else if (c >= u'0' && c <= u'9') {
            value = value * 10 + (c - u'0');
            digits++;
        }
    }
    return Res_ok;
}

// 96 pixels give 65536, one inch in 16.16 fixed point at 96 pixels per inch.
int64_t pixelsToInches(int64_t pixels)
{
    return pixels * 65536 / 96;
}

// a + b kept within ±2^62 (each term is well inside it).
int64_t saturatingAdd(int64_t a, int64_t b)
{
    // Keeping every sum within 2^62 means adding two of them can never overflow int64.
    constexpr int64_t limit = int64_t(1) << 62;
    return std::clamp<int64_t>(a + b, -limit, limit);
}

// a x b / c without overflow, kept within ±2^62 like the sums; 0 for c = 0.
int64_t mulDiv(int64_t a, int64_t b, int64_t c)
{
    // The 128-bit product cannot overflow for any two int64 values; the quotient truncates toward
    // zero.
    if (c == 0)
        return 0;
    constexpr __int128 limit = __int128(1) << 62;
    __int128 q = __int128(a) * b / c;
    return int64_t(q > limit ? limit : q < -limit ? -limit : q);
}

// A relative entry without digits counts as one share.
int64_t shareOf(const FrameLength &e)
{
    return e.value ? e.value : 1;
}

// Gives each entry its size out of the total.
void sizeLengths(FrameLength *e, uint32_t n, int64_t total)
{
    // Pixels are fixed, percentages are taken of the total and relative entries share what is
    // left. With total 196608 and "96, *, 2*": pixelSize 65536, room 131072, so the sizes are
    // 65536, 43690 and 87381. With "96, 96" alone the pixels are stretched: 196608 × 96 / 192 =
    // 98304 each. With total 200 and "25%, 25%", rest 200 exceeds percentSize 100, so each gets 25
    // × 200 / 50 = 100.
    int64_t percentTotal = 0, percentSize = 0, pixelTotal = 0, pixelSize = 0, relativeTotal = 0;
    for (uint32_t i = 0; i < n; i++) {
        // The sums saturate: a long list of large entries must not
        // overflow them.
        if (e[i].kind == FrameLength_percent) {
            percentTotal = saturatingAdd(percentTotal, e[i].value);
            percentSize = saturatingAdd(percentSize, mulDiv(total, e[i].value, 100));
        } else if (e[i].kind == FrameLength_pixels) {
            pixelTotal = saturatingAdd(pixelTotal, e[i].value);
            pixelSize = saturatingAdd(pixelSize, pixelsToInches(e[i].value));
        } else {
            relativeTotal = saturatingAdd(relativeTotal, shareOf(e[i]));
        }
    }
    // What neither pixels nor percentages take; relative entries get a share only while it is
    // positive.
    int64_t room = saturatingAdd(total, -saturatingAdd(pixelSize, percentSize));
    for (uint32_t i = 0; i < n; i++) {
        int64_t v = e[i].value, size = 0;
        const int64_t rest = saturatingAdd(total, -pixelSize); // what the pixels leave
        if (percentSize == 0 && relativeTotal == 0 && pixelSize > 0 && pixelSize < total) {
            // Pixels only, narrower than the total: stretched to it.
            size = e[i].kind == FrameLength_pixels ? mulDiv(total, v, pixelTotal) : 0;
        } else if (relativeTotal == 0 && percentTotal > 0 && rest > percentSize) {
            // Percentages share what the pixels leave.
            size = e[i].kind == FrameLength_percent ? mulDiv(v, rest, percentTotal)
                                                    : pixelsToInches(v);
        } else if (e[i].kind == FrameLength_pixels) {
            size = pixelsToInches(v);
        } else if (e[i].kind == FrameLength_percent) {
            // When the pixels alone reach the total, percentages get 0.
            if (pixelSize < total)
                size = room > 0 ? mulDiv(total, v, 100) : mulDiv(rest, v, 100);
        } else if (room > 0) {
            size = mulDiv(room, shareOf(e[i]), relativeTotal);
        }
        // Each value is overwritten in place with its size, so the array cannot be sized twice.
        e[i].value = clampToInt32(size);
    }
}

} // namespace

// A null viewport or one of 0 × 0 keeps the default root size; negative sizes are taken by
// absolute value.
int FrameState_create(const int32_t *viewport, FrameState **out)
{
    *out = nullptr;
    int32_t width = FrameState_rootWidth, height = FrameState_rootHeight;
    if (viewport && (viewport[0] != 0 || viewport[1] != 0)) {
        width = clampToInt32(std::abs(int64_t(viewport[0])));
        height = clampToInt32(std::abs(int64_t(viewport[1])));
    }
    FrameState *s = static_cast<FrameState *>(Mem_calloc(1, sizeof(FrameState)));
    FrameRec *root = newFrame(width, height);
    if (!s || !root) {
        Mem_free(s);
        Mem_free(root);
        return Res_noMemory;
    }
    s->root = root;
    s->current = root;
    *out = s;
    return Res_ok;
}

namespace {

// Frees each set, its frames and its rows and cols arrays, but not the root frame, which
// FrameState_free and FrameState_reset handle apart.
void freeSets(FrameState *s, Edr_Doc *doc)
{
    for (FrameSetRec *set = s->firstSet; set;) {
        for (FrameRec *f = set->first; f;) {
            FrameRec *next = f->next;
            freeFrame(f, doc);
            f = next;
        }
        FrameSetRec *next = set->next;
        Mem_free(set->rows);
        Mem_free(set->cols);
        Mem_free(set);
        set = next;
    }
    s->firstSet = s->lastSet = s->openSet = nullptr;
}

} // namespace

// Null, or a null *state, is allowed; *state is nulled afterwards.
void FrameState_free(FrameState **state, Edr_Doc *doc)
{
    if (!state || !*state)
        return;
    FrameState *s = *state;
    freeFrame(s->root, doc);
    freeSets(s, doc);
    Mem_free(s);
    *state = nullptr;
}

// Keeps the root frame and makes it current again, so a new load starts from the state
// FrameState_create left.
void FrameState_reset(FrameState *state, Edr_Doc *doc)
{
    freeSets(state, doc);
    state->bodySeen = 0;
    state->framesetMode = 0;
    state->current = state->root;
}

int FrameState_bodySeen(const FrameState *state)
{
    return state->bodySeen != 0;
}

// Body and frameset mode exclude each other: whichever is seen first wins, as
// FrameState_enterFrameset is likewise ignored once the body is seen.
void FrameState_markBody(FrameState *state)
{
    if (!state->framesetMode)
        state->bodySeen = 1;
}

int FrameState_isFrameset(const FrameState *state)
{
    return state->framesetMode != 0;
}

void FrameState_enterFrameset(FrameState *state)
{
    if (!state->bodySeen)
        state->framesetMode = 1;
}

// True in frameset mode while no set is open, i.e. before the first set opens or after the
// outermost one has closed.
int FrameState_isOutsideFrameset(const FrameState *state)
{
    return state->framesetMode && !state->openSet;
}

// The next three queries give 0 for a null state.
int FrameState_refusesFrames(const FrameState *state)
{
    return state && state->bodySeen;
}

int FrameState_framesOnly(const FrameState *state)
{
    return state && state->framesetMode;
}

int FrameState_suppressText(const FrameState *state)
{
    return state && state->framesetMode;
}

int32_t FrameState_cursor(const FrameState *state)
{
    return state && state->openSet ? state->openSet->cursor : 0;
}

// Returns size[1], which FrameSet_setGrid fills with the cols count (0 for no list or a single
// entry).
int32_t FrameState_rowLength(const FrameState *state)
{
    return state && state->openSet ? state->openSet->size[1] : 0;
}

void FrameState_setCursor(FrameState *state, int32_t cursor)
{
    if (state && state->openSet)
        state->openSet->cursor = cursor;
}

// A null state does nothing. The set is opened even when a body was seen and frameset mode stays
// off.
int FrameState_startFrameset(FrameState *state)
{
    if (!state)
        return Res_ok;
    FrameState_enterFrameset(state);
    return FrameSet_open(state);
}

// The set is appended to the list in opening order, which FrameState_createFrames later walks, and
// becomes the open set. Its size comes from the current frame: width into words[0], height into
// words[1]; with no current frame both stay 0.
int FrameSet_open(FrameState *state)
{
    FrameSetRec *set = static_cast<FrameSetRec *>(Mem_calloc(1, sizeof(FrameSetRec)));
    if (!set)
        return Res_noMemory;
    set->enclosing = state->openSet;
    set->openBefore = state->openSet;
    if (state->current) {
        set->words[0] = state->current->width;
        set->words[1] = state->current->height;
    }
    if (state->lastSet)
        state->lastSet->next = set;
    else
        state->firstSet = set;
    state->lastSet = set;
    state->openSet = set;
    return Res_ok;
}

// Returns to the enclosing set, making its last frame current, or the root when it has none or no
// set remains open.
void FrameSet_close(FrameState *state)
{
    if (!state->openSet)
        return;
    state->openSet = state->openSet->openBefore;
    FrameRec *last = state->openSet ? state->openSet->last : nullptr;
    state->current = last ? last : state->root;
}

// Without an open set nothing is added. The new frame is appended to the set's list and becomes
// current, so the attribute setters that follow apply to it.
int FrameSet_addFrame(FrameState *state, int32_t width, int32_t height, uint32_t rowKind,
                      uint32_t columnKind, int32_t positionFirst, int32_t positionSecond)
{
    FrameSetRec *set = state->openSet;
    if (!set)
        return Res_ok;
    FrameRec *f = newFrame(width, height);
    if (!f)
        return Res_noMemory;
    f->rowKind = rowKind;
    f->columnKind = columnKind;
    f->position[0] = positionFirst;
    f->position[1] = positionSecond;
    f->prevLast = set->last;
    if (set->last)
        set->last->next = f;
    else
        set->first = f;
    set->last = f;
    state->current = f;
    return Res_ok;
}

// Acts at most once per set and only before any frame is placed. Rows are split against the height
// (words[1]) and cols against the width (words[0]); size[0] holds the row count and size[1] the
// col count.
int FrameSet_setGrid(FrameState *state, const char16_t *rows, size_t rowsLength,
                     const char16_t *cols, size_t colsLength)
{
    FrameSetRec *set = state->openSet;
    if (!set || set->rows || set->cols || set->placed)
        return Res_ok;
    FrameLength *r = nullptr, *c = nullptr;
    uint32_t rowCount = 0, colCount = 0;
    if (rows && FrameSet_splitLengths(rows, rowsLength, set->words[1], &r, &rowCount))
        return Res_noMemory;
    if (cols && FrameSet_splitLengths(cols, colsLength, set->words[0], &c, &colCount)) {
        Mem_free(r);
        return Res_noMemory;
    }
    // A single entry fills the set, as no list does.
    if (!rowCount) {
        Mem_free(r);
        r = nullptr;
    }
    if (!colCount) {
        Mem_free(c);
        c = nullptr;
    }
    set->rows = r;
    set->cols = c;
    set->size[0] = int32_t(std::min<uint32_t>(rowCount, INT32_MAX));
    set->size[1] = int32_t(std::min<uint32_t>(colCount, INT32_MAX));
    return Res_ok;
}

// Current is cleared first, so attribute setters that follow a frame with no cell change nothing.
// Cells fill row by row: with 2 columns, the fourth frame (placed 3) goes to row 1, column 1. A
// missing list counts as one relative entry of the set's whole size.
int FrameSet_placeFrame(FrameState *state)
{
    FrameSetRec *set = state->openSet;
    state->current = nullptr;
    if (!set)
        return Res_ok;
    uint32_t rowCount = set->rows ? uint32_t(set->size[0]) : 1;
    uint32_t colCount = set->cols ? uint32_t(set->size[1]) : 1;
    uint32_t row = set->placed / colCount, col = set->placed % colCount;
    if (row >= rowCount)
        return Res_ok; // past the grid: the frame has no cell
    FrameLength width =
        set->cols ? set->cols[col] : FrameLength{FrameLength_relative, set->words[0]};
    FrameLength height =
        set->rows ? set->rows[row] : FrameLength{FrameLength_relative, set->words[1]};
    int err = FrameSet_addFrame(state, width.value, height.value, height.kind, width.kind,
                                int32_t(row), int32_t(col));
    if (err)
        return err;
    set->placed++;
    FrameSet_markWidth(state);
    FrameSet_markHeight(state);
    return Res_ok;
}

// Marks only frames whose row and column are both not relative; FrameSet_createFrame then passes
// the width negated.
void FrameSet_markWidth(FrameState *state)
{
    FrameRec *f = state->current;
    if (f && f->rowKind != FrameLength_relative && f->columnKind != FrameLength_relative)
        f->widthMark = 1;
}

void FrameSet_markHeight(FrameState *state)
{
    FrameRec *f = state->current;
    if (f && f->rowKind != FrameLength_relative && f->columnKind != FrameLength_relative)
        f->heightMark = 1;
}

// A nonzero vertical sets the height margin, zero the width margin.
void FrameSet_setMargin(FrameState *state, int32_t value, int vertical)
{
    if (!state->current)
        return;
    if (vertical)
        state->current->marginHeight = value;
    else
        state->current->marginWidth = value;
}

void FrameSet_setBorder(FrameState *state, int32_t value)
{
    if (state->current)
        state->current->frameBorder = value;
}

void FrameSet_setScrollBars(FrameState *state, int32_t value)
{
    if (state->current)
        state->current->scrollBars = value;
}

// Takes the url in every case: it is freed when no frame is current or the node cannot be
// acquired, and otherwise replaces the frame's previous source and node, which are released.
int FrameSet_setSource(FrameState *state, Edr_Node *node, Edr_Doc *doc, Url *url)
{
    FrameRec *f = state->current;
    if (!f) {
        Url_free(url);
        return Res_ok;
    }
    Edr_Node *held = nullptr;
    int err = Edr_Node_acquire(doc, node, &held);
    if (err) {
        Url_free(url);
        return err;
    }
    dropSource(f, doc);
    f->source = url;
    f->node = held;
    f->doc = doc;
    return Res_ok;
}

// The first name given to a frame is kept and later ones are ignored; null text is an error only
// for a frame without a name.
int FrameSet_setName(FrameState *state, const char16_t *text, size_t length)
{
    FrameRec *f = state->current;
    if (!f || f->name)
        return Res_ok;
    if (!text)
        return Res_nullInput;
    f->name = Ustr_dupN(text, length);
    return f->name ? Res_ok : Res_noMemory;
}

// A single entry, including the one an empty or missing list gives, takes the whole total and is
// reported as count 0, though the array is still handed back for the caller to free.
int FrameSet_splitLengths(const char16_t *text, size_t length, int32_t total, FrameLength **entries,
                          uint32_t *count)
{
    *entries = nullptr;
    *count = 0;
    FrameLength *e = nullptr;
    uint32_t n = 0;
    // A missing list reads as an empty one: a single entry.
    if (!text)
        length = 0;
    if (parseLengths(text, length, &e, &n)) {
        Mem_free(e);
        return Res_noMemory;
    }
    if (n == 1) {
        e[0].value = total;
        n = 0;
    } else {
        sizeLengths(e, n, total);
    }
    *entries = e;
    *count = n;
    return Res_ok;
}

// Call at most once per frame: the border is taken off the size in place. Each side larger than
// FrameState_borderSize loses it; a side that is not turns the border off, while the other side is
// still reduced in the same pass. Marked sizes go negated only when the set has the matching list,
// and a size of 0 goes as -1. The node is released whatever the call returns, but the url stays
// with the frame until the sets are freed.
int FrameSet_createFrame(Edr_Doc *doc, FrameState *state, const FrameSetRec *set, FrameRec *f)
{
    state->current = f;
    if (f->frameBorder) {
        for (int32_t *side : {&f->height, &f->width}) {
            if (*side > FrameState_borderSize)
                *side -= FrameState_borderSize;
            else
                f->frameBorder = 0;
        }
    }
    if (!f->source)
        return Res_ok;
    int32_t width = f->widthMark && set->size[1] ? clampToInt32(-int64_t(f->width)) : f->width;
    int32_t height = f->heightMark && set->size[0] ? clampToInt32(-int64_t(f->height)) : f->height;
    int err = Edr_Web_createSubdocument(doc->app, doc, 2, f->node, width ? width : -1,
                                        height ? height : -1, f->marginHeight, f->marginWidth,
                                        f->frameBorder, f->source);
    if (f->node)
        Edr_Node_release(f->doc ? f->doc : doc, f->node);
    f->node = nullptr;
    // Only running out of memory and a stop count; other failures leave
    // the frame empty.
    return err == Res_noMemory || err == Res_stopRequested ? err : Res_ok;
}

// Visits the sets in the order they were opened and each set's frames in the order they were
// added.
int FrameState_createFrames(Edr_Doc *doc, FrameState *state)
{
    for (FrameSetRec *set = state->firstSet; set; set = set->next) {
        for (FrameRec *f = set->first; f; f = f->next) {
            // Running out of memory and a stop end the walk; the frames
            // left keep their references until the state is freed.
            if (int err = FrameSet_createFrame(doc, state, set, f))
                return err;
        }
    }
    return Res_ok;
}
