// The metafile device context: state, objects, mapping and the figures,
// text, bitmaps and clips it writes into the document.
#include "document/import/gdi.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "core/style/stylerule.h"
#include "core/text/charset.h"
#include "document/edr/node.h"
#include "graphics/clippath.h"
#include "graphics/path.h"
#include "platform/api/engine.h"
#include "platform/vfs/vfs.h"

namespace {

// These are internal values of polyFillMode, not the record's 1 and 2. Gdi_setPolyFillMode maps 1
// to kAlternate and 2 to kWinding, and Gdi_setPaint turns kAlternate into fill rule 1 and anything
// else into 0.
constexpr uint32_t kAlternate = 202;
constexpr uint32_t kWinding = 201;
// Every node this file creates is appended as the last child of its parent, so the document keeps
// the order of the records.
constexpr int32_t kMode = Edr_Insert_lastChild;

// Property and keyword ids written as Prop values. The clip property and its end value are taken
// from the clip path module.
enum : uint32_t {
    kPropClip = ClipPath_property,
    kKwItalic = 79,
    kKwUnderline = 151,
    kKwLtr = 95,
    kKwRtl = 118,
    kKwLeft = 86,
    kKwCenter = 45,
    kKwRight = 117,
    kKwTop = 147,
    kKwBaseline = 36,
    kKwBottom = 43,
    kKwBlock = 39,
    kKwInner = 175,
    kKwInitial = 204,
    kKwClipEnd = ClipPath_endValue,
    kImageFlags = 517,
};

// The vertical-align keyword of the text labels for text alignment top (0),
// baseline (1) and bottom (2). Layout hangs a label of keyword 43 below its
// point and stands one of keyword 147 on it (chart labels rely on the
// latter), while a metafile's top-aligned text hangs below its reference
// point and bottom-aligned text stands on it: top gives 43, bottom 147.
constexpr uint32_t kVerticalKeyword[3] = {kKwBottom, kKwBaseline, kKwTop};

// The state SaveDC keeps: the fields from pen to saved.
struct SavedFields {
    // The selection pointers may point into dc->objects or at stockPen/stockBrush inside the dc.
    // The stock objects are copied by value, so a restore brings back the stock object as it was
    // saved.
    GdiObject *pen, *brush, *font;
    GdiObject stockPen, stockBrush;
    uint32_t textColour, polyFillMode, alignH, alignV, updateCP, rtlReading;
    Rect frame, target;
    uint32_t keepAspect, mapMode, mapFlags;
    Point windowOrg, windowExt, viewportOrg, viewportExt, viewportScale;
    Matrix world, dcMatrix;
    int32_t lineScale;
    uint32_t clipDepth;
    // The next older level, so the saved levels form a stack through GdiSaved.
    GdiSaved *saved;
};

// This copies the same list of fields that restoreFields copies back. A field added to one but not
// the other would be saved but never restored.
void saveFields(const GdiDC *dc, SavedFields *s)
{
    *s = SavedFields{dc->pen,           dc->brush,      dc->font,         dc->stockPen,
                     dc->stockBrush,    dc->textColour, dc->polyFillMode, dc->alignH,
                     dc->alignV,        dc->updateCP,   dc->rtlReading,   dc->frame,
                     dc->target,        dc->keepAspect, dc->mapMode,      dc->mapFlags,
                     dc->windowOrg,     dc->windowExt,  dc->viewportOrg,  dc->viewportExt,
                     dc->viewportScale, dc->world,      dc->dcMatrix,     dc->lineScale,
                     dc->clipDepth,     dc->saved};
}

void restoreFields(GdiDC *dc, const SavedFields *s)
{
    dc->pen = s->pen;
    dc->brush = s->brush;
    dc->font = s->font;
    dc->stockPen = s->stockPen;
    dc->stockBrush = s->stockBrush;
    dc->textColour = s->textColour;
    dc->polyFillMode = s->polyFillMode;
    dc->alignH = s->alignH;
    dc->alignV = s->alignV;
    dc->updateCP = s->updateCP;
    dc->rtlReading = s->rtlReading;
    dc->frame = s->frame;
    dc->target = s->target;
    dc->keepAspect = s->keepAspect;
    dc->mapMode = s->mapMode;
    dc->mapFlags = s->mapFlags;
    dc->windowOrg = s->windowOrg;
    dc->windowExt = s->windowExt;
    dc->viewportOrg = s->viewportOrg;
    dc->viewportExt = s->viewportExt;
    dc->viewportScale = s->viewportScale;
    dc->world = s->world;
    dc->dcMatrix = s->dcMatrix;
    dc->lineScale = s->lineScale;
    dc->clipDepth = s->clipDepth;
    dc->saved = s->saved;
}

// Clamps a 64-bit value to the int32 range: 3000000000 gives 2147483647.
int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// -v * num / den, saturated: the product of a coordinate and an extent held
// scaled by 32 can pass the range of 64 bits, so it is formed in floating
// point and clamped before it is made an integer again.
int32_t gdiNegScale(int32_t v, int64_t num, int64_t den)
{
    // den must be non-zero, which the callers in Gdi_setViewportOrg check. Example: v 100, num
    // 3200, den 6400 gives -50.
    double q = -double(v) * double(num) / double(den);
    return q >= double(INT32_MAX) ? INT32_MAX : q <= double(INT32_MIN) ? INT32_MIN : int32_t(q);
}

// The low 24 bits of the record colour are kept and the top byte is forced to 0xFF, so 0x12345678
// becomes 0xFF345678.
uint32_t engineColour(uint32_t ref)
{
    return (ref & 0x00FFFFFFu) | 0xFF000000u;
}

// Maps logical coordinates through dcMatrix. Every figure, clip and position therefore depends on
// Gdi_updateTransform having run after the latest mapping change.
Point device(const GdiDC *dc, int32_t x, int32_t y)
{
    Point p{};
    Matrix_transformPoint(&p, x, y, &dc->dcMatrix);
    return p;
}

// Adjusts a pointer into the object table after a copy of the saved fields
// (the stock objects live in the context and move with it).
int emitData(GdiDC *dc, const Prop *value)
{
    // Appends a data node carrying value under the current group.
    return Edr_Node_createData(dc->doc, dc->group, kMode, nullptr, value);
}

// The keyword is truncated to 16 bits to fit the Prop type field.
int emitKeyword(GdiDC *dc, uint32_t id, uint32_t keyword)
{
    Prop v{};
    Prop_setType(&v, id, uint16_t(keyword));
    return emitData(dc, &v);
}

// The bytes are split low first: 0xFF336699 gives c = {0x99, 0x66, 0x33, 0xFF}.
int emitColour(GdiDC *dc, uint32_t id, uint32_t colour)
{
    uint8_t c[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                    uint8_t(colour >> 24)};
    Prop v{};
    Prop_setColour(&v, id, c);
    return emitData(dc, &v);
}

int emitLength(GdiDC *dc, uint32_t id, int32_t length)
{
    Prop v{};
    Prop_setLength(&v, id, length);
    return emitData(dc, &v);
}

int emitPosition(GdiDC *dc, int32_t x, int32_t y)
{
    Prop v{};
    // The position travels as a pointer-typed value, with x in the first word and y in the second,
    // both as raw 32-bit patterns, so negative coordinates keep their bits.
    Prop_set(&v, PropId_position, PropType_pointer, uintptr_t(uint32_t(x)), uint32_t(y));
    return emitData(dc, &v);
}

// Writes position (0, 0) only while positionEmitted is clear. Text and bitmaps write their own
// positions and clear the flag, so the next drawing or clip after them writes the origin again.
int emitOrigin(GdiDC *dc)
{
    if (dc->positionEmitted)
        return Res_ok;
    int err = emitPosition(dc, 0, 0);
    if (!err)
        dc->positionEmitted = 1;
    return err;
}

// A data node pushing a clip of a copy of path.
int emitClip(GdiDC *dc, const Path *path)
{
    // The new clip gets a clone. The caller keeps path and can go on using it (the bracket path)
    // or destroy it (a clip rectangle).
    ClipPath *c = nullptr;
    int err = ClipPath_create(Path_clone(path), &c);
    if (err)
        return err;
    Prop v{};
    ClipPath_setValue(&v, c, 0);
    err = emitData(dc, &v);
    ClipPath_release(c);
    return err;
}

// Moves the pending figure into the draw list with the current paint and frees it. The paint must
// still be the one the figure was built with, which is why Gdi_setPaint calls this before changing
// the paint.
int appendCurrent(GdiDC *dc)
{
    if (!dc->currentPath)
        return Res_ok;
    int err = DrawStyle_appendPath(&dc->drawList, dc->currentPath, &dc->paint);
    Path_destroy(dc->currentPath);
    dc->currentPath = nullptr;
    return err;
}

int Gdi_setPaint(GdiDC *dc, bool fillWanted)
{
    // Pen style 5 or a width of 0 gives no stroke, and brush style 1 gives no fill. A used colour
    // gets full alpha, and an unused one is 0.
    bool stroke = dc->pen && dc->pen->style != 5 && dc->pen->width > 0;
    bool fill = fillWanted && dc->brush && dc->brush->style != 1;
    // Inside a bracket the figure is the bracket path itself and must not be handed to the draw
    // list. Only outside a bracket is the pending figure written, under the old paint.
    if (!dc->inBracket) {
        int err = appendCurrent(dc);
        if (err)
            return err;
    }
    dc->paint.fillColour = fill ? dc->brush->colour | 0xFF000000u : 0;
    dc->paint.strokeColour = stroke ? dc->pen->colour | 0xFF000000u : 0;
    // fillRule and penWidth keep their earlier values when there is no fill or stroke. Only the
    // two colours are rewritten every time.
    if (fill)
        dc->paint.fillRule = dc->polyFillMode == kAlternate ? 1 : 0;
    if (stroke)
        dc->paint.penWidth = dc->pen->width;
    return Res_ok;
}

// Inside a bracket the shape goes into bracketPath, which is already currentPath, so neither a
// path nor paint is made. Outside, Gdi_setPaint writes the previous figure and a fresh path
// starts, at the current position when fromCurrent is set.
int Gdi_beginShape(GdiDC *dc, bool fill, bool fromCurrent)
{
    if (dc->inBracket)
        return Res_ok;
    int err = Gdi_setPaint(dc, fill);
    if (err)
        return err;
    err = Path_create(&dc->currentPath, 0x10000);
    if (err)
        return err;
    if (fromCurrent)
        return Path_moveTo(dc->currentPath, dc->currentPos.x, dc->currentPos.y);
    return Res_ok;
}

bool hasPoint(const Path *path)
{
    Point p{};
    return Path_currentPoint(path, &p) != 0;
}

// Makes a path only when none is pending, as in Gdi_patBlt, whose Gdi_setPaint has just written
// and dropped the pending figure.
int ensurePath(GdiDC *dc)
{
    return dc->currentPath ? Res_ok : Path_create(&dc->currentPath, 0x10000);
}

// Each point is mapped to device space. The first starts a new subpath unless continueFigure is
// set, in which case every point is a line from the path's current point. The loop stops at the
// first error, which is returned; n 0 makes no path.
int Gdi_addPoints(GdiDC *dc, uint32_t n, const Point *pts, bool continueFigure)
{
    if (!n)
        return Res_ok;
    int err = ensurePath(dc);
    for (uint32_t i = 0; i < n && !err; i++) {
        Point p = device(dc, pts[i].x, pts[i].y);
        err = (i == 0 && !continueFigure) ? Path_moveTo(dc->currentPath, p.x, p.y)
                                          : Path_lineTo(dc->currentPath, p.x, p.y);
    }
    return err;
}

// Corners go in the order a, (a.x, b.y), b, (b.x, a.y), then the path is closed. a and b may be
// any two opposite corners, so the winding follows their order.
int rectPath(Path *path, Point a, Point b)
{
    int err = Path_moveTo(path, a.x, a.y);
    if (!err)
        err = Path_lineTo(path, a.x, b.y);
    if (!err)
        err = Path_lineTo(path, b.x, b.y);
    if (!err)
        err = Path_lineTo(path, b.x, a.y);
    if (!err)
        err = Path_close(path);
    return err;
}

// Returns null for any index outside 0 to objectCount - 1, which is every index when no table was
// allocated.
GdiObject *slotAt(GdiDC *dc, int32_t index)
{
    return index >= 0 && index < dc->objectCount ? &dc->objects[index] : nullptr;
}

// The words of slot bits, then the words of full-word bits.
int32_t slotWords(int32_t slots)
{
    // Rounds up in 64 bits, so a count near INT32_MAX cannot overflow. Example: 65 slots take 2
    // words, and 2 words take 1 summary word.
    return int32_t((int64_t(slots) + 63) / 64);
}

// slotsUsed holds one bit per slot, and the summary after it one bit per slot word, set once that
// word is all ones, so Gdi_findFreeSlot can skip full words. Example: slot 130 is bit 2 of word 2,
// and that word's summary bit is bit 2 of summary word 0.
void markSlot(GdiDC *dc, int32_t index, bool used)
{
    int32_t w = index / 64;
    uint64_t *summary = dc->slotsUsed + slotWords(dc->objectCount);
    uint64_t bit = uint64_t(1) << (index % 64), wordBit = uint64_t(1) << (w % 64);
    if (used) {
        dc->slotsUsed[w] |= bit;
        if (dc->slotsUsed[w] == ~uint64_t(0))
            summary[w / 64] |= wordBit;
    } else {
        // Freeing always clears the word's summary bit, since the word now has a zero. It also
        // moves freeSummaryHint back so the search finds the word.
        dc->slotsUsed[w] &= ~bit;
        summary[w / 64] &= ~wordBit;
        if (w / 64 < dc->freeSummaryHint)
            dc->freeSummaryHint = w / 64;
    }
}

// The slot to create into: index -1 takes the first free one.
int createSlot(GdiDC *dc, int32_t index, GdiObject **out)
{
    *out = nullptr;
    // -1 asks for the lowest free slot. Any other index must name an existing free slot, or
    // Meta_errBadIndex results, so re-creating into an occupied slot fails rather than overwriting
    // it.
    if (index == -1) {
        index = Gdi_findFreeSlot(dc);
        if (index < 0)
            return Meta_errNoFreeSlot;
    }
    GdiObject *o = slotAt(dc, index);
    if (!o || o->kind != GdiObject_free)
        return Meta_errBadIndex;
    // The slot is zeroed first, so fields the creator leaves unset are 0.
    std::memset(o, 0, sizeof *o);
    markSlot(dc, index, true);
    *out = o;
    return Res_ok;
}

// lineScale is 16.16: with lineScale 0x20000 a width of 3 becomes 6. The product is formed in 64
// bits and saturated.
int32_t scaleByLine(const GdiDC *dc, int32_t v)
{
    return sat(int64_t(dc->lineScale) * v / 65536);
}

// Maps a font record's charset value to an engine charset code. Unlisted values fall back to 10.
uint32_t charsetCode(GdiDC *dc, uint32_t charset)
{
    switch (charset) {
    case 1: {
        uint32_t code = 10;
        // Charset 1 takes the set named by the Core section's DefaultCharacterSet setting. A
        // missing setting keeps 10, and an unrecognised name resets to 10.
        char16_t *name = Config_getUstrA(dc->app, dc->app ? dc->app->config : nullptr, u"Core",
                                         "DefaultCharacterSet", nullptr);
        if (name && Charset_fromName(name, &code) != Res_ok)
            code = 10;
        // The set read 8-bit text: code 2 is the engine's own 16-bit units
        // (its decoder counts units, not bytes), not a set of bytes, so a
        // setting naming it falls back to the default as an unknown name
        // does. Reading the bytes as units would read twice the count.
        if (code == CharsetCode_utf16)
            code = 10;
        Mem_free(name);
        return code;
    }
    case 2: return 27;
    case 128: return 31;
    case 129: return 30;
    case 134: return 35;
    case 136: return 34;
    case 161: return 11;
    case 162: return 12;
    case 163: return 16;
    case 177: return 13;
    case 178: return 14;
    case 186: return 15;
    case 204: return 9;
    case 222: return 7;
    case 238: return 8;
    default: return 10;
    }
}

// Counts units up to the terminator; s must be non-null and terminated.
uint32_t ustrLength(const char16_t *s)
{
    uint32_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Two nulls compare equal and a null never equals a string. The first font after start, while
// lastFamily is still null, therefore writes its family.
bool sameFamily(const char16_t *a, const char16_t *b)
{
    if (!a || !b)
        return a == b;
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// Pending figures are flushed first, so the text properties come after the drawing that preceded
// them. Only properties that differ from the last* cache are written. With no font selected
// nothing more is written, not even the text colour.
int Gdi_applyFont(GdiDC *dc)
{
    int err = Gdi_flush(dc);
    if (err || !dc->font)
        return err;
    GdiObject *f = dc->font;
    if (dc->textColour != dc->lastTextColour) {
        err = emitColour(dc, PropId_color, dc->textColour);
        if (err)
            return err;
        dc->lastTextColour = dc->textColour;
    }
    if (!sameFamily(f->face, dc->lastFamily)) {
        uint32_t n = f->face ? ustrLength(f->face) : 0;
        // On success the copy replaces lastFamily. On failure it is freed and lastFamily keeps the
        // old name, so the family is tried again with the next text.
        char16_t *copy = static_cast<char16_t *>(Mem_malloc((n + 1) * sizeof(char16_t)));
        if (!copy)
            return Res_noMemory;
        if (n)
            std::memcpy(copy, f->face, n * sizeof(char16_t));
        copy[n] = 0;
        Prop v{};
        Prop_setUstr(&v, PropId_fontFamily, copy, n);
        err = emitData(dc, &v);
        if (err) {
            Mem_free(copy);
            return err;
        }
        Mem_free(dc->lastFamily);
        dc->lastFamily = copy;
    }
    if (f->size != dc->lastSize) {
        if ((err = emitLength(dc, PropId_fontSize, f->size)))
            return err;
        dc->lastSize = f->size;
    }
    if (f->weight != dc->lastWeight) {
        // In 64 bits: an EMF font record may hold any 32-bit weight.
        int64_t step = (int64_t(f->weight) - 50) / 100;
        // Weights are bucketed as (weight - 50) / 100, clamped to 0 to 8. So 400 gives step 3 and
        // keyword 25, 700 gives step 6 and keyword 28, and 0 or any negative weight gives 22.
        step = step < 0 ? 0 : step > 8 ? 8 : step;
        if ((err = emitKeyword(dc, PropId_fontWeight, uint32_t(22 + step))))
            return err;
        dc->lastWeight = f->weight;
    }
    if (f->italic != dc->lastItalic) {
        if ((err = emitKeyword(dc, PropId_fontStyle, f->italic)))
            return err;
        dc->lastItalic = f->italic;
    }
    if (f->underline != dc->lastUnderline) {
        if ((err = emitKeyword(dc, PropId_textDecoration, f->underline)))
            return err;
        dc->lastUnderline = f->underline;
    }
    if (dc->alignH != dc->lastAlignH) {
        static const uint32_t kH[3] = {kKwLeft, kKwCenter, kKwRight};
        // alignH and alignV are 0 to 2 from Gdi_setTextAlign; the % 3 keeps any other value inside
        // the table.
        if ((err = emitKeyword(dc, PropId_textAlign, kH[dc->alignH % 3])))
            return err;
        dc->lastAlignH = dc->alignH;
    }
    if (dc->alignV != dc->lastAlignV) {
        if ((err = emitKeyword(dc, PropId_verticalAlign, kVerticalKeyword[dc->alignV % 3])))
            return err;
        dc->lastAlignV = dc->alignV;
    }
    if (dc->rtlReading != dc->lastDirection) {
        if ((err = emitKeyword(dc, PropId_direction, dc->rtlReading ? kKwRtl : kKwLtr)))
            return err;
        dc->lastDirection = dc->rtlReading;
    }
    return Res_ok;
}

// Only fonts own memory (the face copy). Zeroing leaves the entry all zero, as Mem_calloc gave it.
void freeObject(GdiObject *o)
{
    if (o->kind == GdiObject_font)
        Mem_free(o->face);
    std::memset(o, 0, sizeof *o);
}

} // namespace

// One SaveDC level, on the heap. fields.saved links to the level below, so dc->saved heads a stack
// that Gdi_restoreDC pops one level at a time.
struct GdiSaved {
    SavedFields fields;
    // The deletion counts of the selected objects' slots when they were
    // saved: a slot deleted since is no longer selected on restoring.
    uint32_t penDeletions, brushDeletions, fontDeletions;
};

namespace {

// The slot of an object of the table, or -1 (a stock object, none).
int32_t slotOf(const GdiDC *dc, const GdiObject *o)
{
    // The comparison is done on integer addresses, so a pointer to a stock object inside the dc,
    // or a null pointer, gives -1 rather than an index.
    const uintptr_t at = reinterpret_cast<uintptr_t>(o),
                    first = reinterpret_cast<uintptr_t>(dc->objects);
    if (!o || !dc->objects || at < first ||
        at >= first + uintptr_t(dc->objectCount) * sizeof(GdiObject))
        return -1;
    return int32_t((at - first) / sizeof(GdiObject));
}

uint32_t deletionsOf(const GdiDC *dc, const GdiObject *o)
{
    int32_t i = slotOf(dc, o);
    return i >= 0 && dc->deletions ? dc->deletions[i] : 0;
}

// A restored selection whose slot was deleted after it was saved is none.
void dropIfDeleted(const GdiDC *dc, GdiObject **o, uint32_t savedDeletions)
{
    // Example: a pen in slot 3 is saved with deletion count 0. DeleteObject(3) raises the count to
    // 1, and a new pen may then be created there. On restore the counts differ, so the old
    // selection is dropped instead of picking up the new object.
    if (slotOf(dc, *o) >= 0 && deletionsOf(dc, *o) != savedDeletions)
        *o = nullptr;
}

} // namespace

// The whole dc is zeroed, then given the defaults a picture starts with: mapping mode 1, unit
// extents, identity matrices, black text and the alternate fill mode. frame defaults to 0,0 to
// 1000,1000 when null, while target must be given. dcMatrix stays identity until a mapping call
// runs Gdi_updateTransform.
void Gdi_dcInit(EngineContext *context, GdiDC *dc, const uint8_t *data, uint32_t length,
                Edr_Doc *doc, Edr_Node *group, const Rect *target, const Rect *frame,
                uint32_t keepAspect, GdiStyleFn callback, void *styleContext)
{
    std::memset(dc, 0, sizeof *dc);
    dc->data = dc->cursor = data;
    dc->length = length;
    dc->doc = doc;
    dc->group = group;
    dc->app = context;
    dc->styleCallback = callback;
    dc->styleContext = styleContext;
    dc->target = *target;
    dc->frame = frame ? *frame : Rect{0, 0, 1000, 1000};
    dc->keepAspect = keepAspect;
    dc->textColour = 0xFF000000u;
    dc->polyFillMode = kAlternate;
    dc->mapMode = 1;
    dc->windowExt = Point{1, 1};
    dc->viewportExt = Point{1, 1};
    dc->viewportScale = Point{0x10000, 0x10000};
    dc->world = *Matrix_identity();
    dc->dcMatrix = *Matrix_identity();
    dc->lineScale = 0x10000;
    dc->lastColour = 0xFF000000u;
    dc->lastTextColour = 0xFF000000u;
    dc->lastItalic = 86; // a value no font has, so the first font's is written
    dc->lastWeight = 999;
    dc->lastUnderline = 86;
    DrawStyle_init(&dc->drawList);
    dc->paint = DrawPaint_defaults;
}

// Hands out the next n bytes and advances the cursor, or returns 1 with *out null when fewer than
// n remain. The sum is formed in 64 bits, so a huge n cannot wrap past the check.
int Meta_take(GdiDC *dc, uint32_t n, const uint8_t **out)
{
    *out = nullptr;
    if (uint64_t(dc->cursor - dc->data) + n > dc->length)
        return 1;
    *out = dc->cursor;
    dc->cursor += n;
    return Res_ok;
}

// An objectCount of 0 or less makes no table, so every slot index then fails in slotAt. One
// allocation holds the slot bits, the summary bits and the deletion counts: freeing slotsUsed
// frees all three, and deletions is never freed on its own.
int Gdi_dcBegin(GdiDC *dc, int32_t objectCount)
{
    if (objectCount > 0) {
        int32_t words = slotWords(objectCount), summaryWords = slotWords(words);
        dc->objects = static_cast<GdiObject *>(Mem_calloc(size_t(objectCount), sizeof(GdiObject)));
        // The slot bits, the full-word bits, then the deletion counts.
        dc->slotsUsed = static_cast<uint64_t *>(
            Mem_calloc(1, (size_t(words) + size_t(summaryWords)) * sizeof(uint64_t) +
                              size_t(objectCount) * sizeof(uint32_t)));
        if (!dc->objects || !dc->slotsUsed) {
            Mem_free(dc->objects);
            Mem_free(dc->slotsUsed);
            dc->objects = nullptr;
            dc->slotsUsed = nullptr;
            return Res_noMemory;
        }
        dc->objectCount = objectCount;
        dc->deletions = reinterpret_cast<uint32_t *>(dc->slotsUsed + words + summaryWords);
        dc->freeSummaryHint = 0;
        // The bits past the last slot, and past the last word, count as
        // used, so that a full word is all ones.
        if (objectCount % 64)
            dc->slotsUsed[words - 1] = ~uint64_t(0) << (objectCount % 64);
        // Example with 70 slots: word 1 gets bits 6 to 63 set above, and the single summary word
        // gets bits 2 to 63, leaving only the two real words to track.
        if (words % 64)
            dc->slotsUsed[words + summaryWords - 1] = ~uint64_t(0) << (words % 64);
    }
    // The defaults must agree with the last* cache from Gdi_dcInit. There lastAlignV and
    // lastAlignH are 0 and lastTextColour is black, so the first text that keeps these values
    // writes no property again.
    int err = emitKeyword(dc, PropId_verticalAlign, kVerticalKeyword[0]);
    if (!err)
        err = emitKeyword(dc, PropId_textAlign, kKwLeft);
    if (!err)
        err = emitKeyword(dc, PropId_stroke, kKwInitial);
    if (!err)
        err = emitColour(dc, PropId_color, 0xFF000000u);
    if (!err)
        err = emitColour(dc, PropId_drawColour, 0xFF000000u);
    // On failure the table is dropped, leaving the dc as if no objects had been asked for.
    if (err) {
        Mem_free(dc->objects);
        Mem_free(dc->slotsUsed);
        dc->objects = nullptr;
        dc->slotsUsed = nullptr;
        dc->deletions = nullptr;
        dc->objectCount = 0;
    }
    return err;
}

void Gdi_dcEnd(GdiDC *dc)
{
    // Unwinds every saved level, which also writes the clip ends of any level that set clips.
    while (dc->saved)
        (void)Gdi_restoreDC(dc); // frees the level whatever it reports
    // Inside an open bracket currentPath is bracketPath, so the path is destroyed only once,
    // below.
    if (dc->currentPath != dc->bracketPath)
        Path_destroy(dc->currentPath);
    Path_destroy(dc->bracketPath);
    dc->currentPath = dc->bracketPath = nullptr;
    Mem_free(dc->lastFamily);
    dc->lastFamily = nullptr;
    for (int32_t i = 0; i < dc->objectCount; i++)
        freeObject(&dc->objects[i]);
    Mem_free(dc->objects);
    Mem_free(dc->slotsUsed);
    dc->objects = nullptr;
    dc->slotsUsed = nullptr;
    dc->deletions = nullptr;
    dc->objectCount = 0;
    // The draw list is freed without being written into the document, unless an unwound level with
    // clips flushed it above.
    DrawStyle_free(&dc->drawList);
    // The dc holds the group reference given to Gdi_dcInit and releases it here.
    if (dc->group)
        Edr_Node_release(dc->doc, dc->group);
    dc->group = nullptr;
}

// Scans the summary words from freeSummaryHint. The first with a zero bit names a slot word that
// has a free slot, and counting trailing zeros of the inverted words finds it. Example: summary
// 0x7 gives word 3, and word 3 equal to 0x1F gives slot 3 * 64 + 5 = 197. objectSteps counts the
// words examined.
int Gdi_findFreeSlot(GdiDC *dc)
{
    if (!dc->slotsUsed)
        return -1;
    int32_t words = slotWords(dc->objectCount), summaryWords = slotWords(words);
    const uint64_t *summary = dc->slotsUsed + words;
    for (int32_t s = dc->freeSummaryHint; s < summaryWords; s++) {
        dc->objectSteps++;
        if (summary[s] != ~uint64_t(0)) {
            dc->freeSummaryHint = s;
            int32_t w = s * 64 + std::countr_zero(~summary[s]);
            return w * 64 + std::countr_zero(~dc->slotsUsed[w]);
        }
    }
    // When every word is full the hint moves past the end, so later searches return -1 at once
    // until a deletion lowers it.
    dc->freeSummaryHint = summaryWords;
    return -1;
}

int Gdi_createPen(GdiDC *dc, int32_t index, uint32_t style, int32_t width, uint32_t colour)
{
    GdiObject *o = nullptr;
    int err = createSlot(dc, index, &o);
    if (err)
        return err;
    o->kind = GdiObject_pen;
    // Styles above 6 become 0. A width of 0 is taken as 1 before scaling. A width that scales to 0
    // still means no stroke in Gdi_setPaint.
    o->style = style <= 6 ? style : 0;
    o->width = scaleByLine(dc, width ? width : 1);
    o->colour = engineColour(colour);
    return Res_ok;
}

int Gdi_createBrush(GdiDC *dc, int32_t index, uint32_t style, uint32_t colour, uint32_t hatch)
{
    // Styles above 2 are refused before a slot is taken, so the record's slot stays free.
    if (style > 2)
        return Meta_errBadBrush;
    GdiObject *o = nullptr;
    int err = createSlot(dc, index, &o);
    if (err)
        return err;
    o->kind = GdiObject_brush;
    o->style = style;
    o->colour = engineColour(colour);
    o->hatch = hatch;
    return Res_ok;
}

int Gdi_createFont(GdiDC *dc, int32_t index, const char16_t *face, uint32_t faceLength,
                   int32_t height, int32_t weight, int italic, int underline, int, uint32_t charset,
                   int32_t escapement)
{
    static const char16_t kTimes[] = u"Times";
    // An absent or empty face becomes Times. The copy is made before the slot is taken, so a
    // failed allocation leaves the slot free, and the copy is freed again if the slot cannot be
    // taken.
    if (!face || !faceLength) {
        face = kTimes;
        faceLength = 5;
    }
    char16_t *copy = static_cast<char16_t *>(Mem_malloc((faceLength + 1) * sizeof(char16_t)));
    if (!copy)
        return Res_noMemory;
    std::memcpy(copy, face, faceLength * sizeof(char16_t));
    copy[faceLength] = 0;
    GdiObject *o = nullptr;
    int err = createSlot(dc, index, &o);
    if (err) {
        Mem_free(copy);
        return err;
    }
    o->kind = GdiObject_font;
    // The height is scaled by lineScale like pen widths. Weight, charset and escapement are kept
    // as given.
    o->size = scaleByLine(dc, height);
    o->faceLength = faceLength;
    o->face = copy;
    o->weight = weight;
    // Italic and underline are stored as the keyword to write, or 0, so Gdi_applyFont can write
    // them unchanged.
    o->italic = italic ? uint32_t(kKwItalic) : 0u;
    o->underline = underline ? uint32_t(kKwUnderline) : 0u;
    o->charset = charset;
    o->escapement = escapement;
    return Res_ok;
}

int Gdi_createRegion(GdiDC *dc, int32_t index)
{
    GdiObject *o = nullptr;
    int err = createSlot(dc, index, &o);
    if (!err)
        o->kind = GdiObject_region;
    return err;
}

int Gdi_createPlaceholder(GdiDC *dc, int32_t index)
{
    GdiObject *o = nullptr;
    int err = createSlot(dc, index, &o);
    if (!err)
        o->kind = GdiObject_placeholder;
    return err;
}

int Gdi_selectObject(GdiDC *dc, int32_t index)
{
    // A stock object is recognised by index + 1 having its top bit set. Its low byte n then
    // chooses: 0 to 4 a solid brush from kBrushes, 5 no brush, 6 or 7 a one-unit white or black
    // pen, 8 no pen, anything else nothing. Index -1 gives 0 here, which is not stock, and then
    // fails slotAt.
    uint32_t stock = uint32_t(index) + 1u;
    if (stock & 0x80000000u) {
        static const uint32_t kBrushes[5] = {0xFFFFFF, 0xB9B9B9, 0xAFAFAF, 0xAAAAAA, 0x000000};
        uint32_t n = stock & 0xFFu;
        if (n <= 4) {
            // The stock brush and pen are rebuilt inside the dc on each selection, so such a
            // selection never points into the table.
            dc->stockBrush = GdiObject{};
            dc->stockBrush.kind = GdiObject_brush;
            dc->stockBrush.colour = engineColour(kBrushes[n]);
            dc->brush = &dc->stockBrush;
        } else if (n == 5) {
            dc->brush = nullptr;
        } else if (n == 6 || n == 7) {
            dc->stockPen = GdiObject{};
            dc->stockPen.kind = GdiObject_pen;
            dc->stockPen.width = scaleByLine(dc, 1);
            dc->stockPen.colour = engineColour(n == 6 ? 0xFFFFFF : 0);
            dc->pen = &dc->stockPen;
        } else if (n == 8) {
            dc->pen = nullptr;
        }
        return Res_ok;
    }
    GdiObject *o = slotAt(dc, index);
    // An index outside the table, or a slot holding a region, a placeholder or nothing, changes no
    // selection and still succeeds.
    if (!o)
        return Res_ok;
    if (o->kind == GdiObject_pen)
        dc->pen = o;
    else if (o->kind == GdiObject_brush)
        dc->brush = o;
    else if (o->kind == GdiObject_font)
        dc->font = o;
    return Res_ok;
}

// Any current selection of the slot is cleared and its deletion count raised, even when the slot
// is already free, so saved levels drop it on restore. Only an occupied slot is freed and marked
// free.
int Gdi_deleteObject(GdiDC *dc, int32_t index)
{
    GdiObject *o = slotAt(dc, index);
    if (!o)
        return Meta_errBadIndex;
    if (dc->pen == o)
        dc->pen = nullptr;
    if (dc->brush == o)
        dc->brush = nullptr;
    if (dc->font == o)
        dc->font = nullptr;
    // Saved states may still point at the slot: they lose it too, when
    // they are restored (the slot's deletion count tells them).
    if (dc->deletions)
        dc->deletions[index]++;
    if (o->kind != GdiObject_free) {
        freeObject(o);
        markSlot(dc, index, false);
    }
    return Res_ok;
}

void Gdi_setTextColor(GdiDC *dc, uint32_t colour)
{
    // The colour is only stored here; Gdi_applyFont writes it with the next text.
    dc->textColour = engineColour(colour);
}

// Only 1 and 2 are accepted; any other value is an error and leaves the mode unchanged.
int Gdi_setPolyFillMode(GdiDC *dc, uint32_t mode)
{
    if (mode == 1)
        dc->polyFillMode = kAlternate;
    else if (mode == 2)
        dc->polyFillMode = kWinding;
    else
        return Meta_errBadFillMode;
    return Res_ok;
}

// Bits 3 and 4 choose the vertical index: 0 gives 0, 8 gives 2, anything else 1. Bits 1 and 2
// choose the horizontal index: 0 gives 0, 2 gives 2, anything else 1. Bit 0 sets updateCP.
// Example: flags 0x1A gives alignV 1 and alignH 2. Bit 8 sets reading direction only for an EMF.
void Gdi_setTextAlign(GdiDC *dc, uint32_t flags)
{
    uint32_t v = flags & 0x18u, h = flags & 0x06u;
    dc->alignV = v == 0 ? 0 : v == 8 ? 2 : 1;
    dc->alignH = h == 0 ? 0 : h == 2 ? 2 : 1;
    dc->updateCP = flags & 1u;
    if (dc->isEmf)
        dc->rtlReading = (flags >> 8) & 1u;
}

// ------------------------------------------------------------ transform

namespace {

// a * b / 65536 without overflow on the way, kept within +-2^62 so that a
// few sums of such terms stay within 64 bits (hostile extents and origins
// make scales of 2^47 and origins of 2^31).
int64_t gdiMulFixed(int64_t a, int64_t b)
{
    // Example: a = 0x20000 and b = 300 give 600.
    constexpr __int128 limit = __int128(1) << 62;
    __int128 v = __int128(a) * b / 65536;
    return int64_t(v > limit ? limit : v < -limit ? -limit : v);
}

} // namespace

// Rebuilds dcMatrix from world, the window-to-viewport map p and the frame-to-target map t,
// composed in that order, then derives lineScale from it. Every change to the mapping, extents,
// origins, frame or world transform calls this, and device() reads only its result.
void Gdi_updateTransform(GdiDC *dc)
{
    // The viewport extent as scaled, over the window extent.
    int64_t sx =
        dc->windowExt.x ? int64_t(dc->viewportExt.x) * dc->viewportScale.x / dc->windowExt.x : 0;
    int64_t sy =
        dc->windowExt.y ? int64_t(dc->viewportExt.y) * dc->viewportScale.y / dc->windowExt.y : 0;
    // Mode 1 ignores the extents and fixes the scale at 1.0. Mode 7 uses the smaller of the two
    // scales on both axes. Example: viewportExt 200 with scale 0x10000 over windowExt 100 gives sx
    // 0x20000.
    if (dc->mapMode == 1)
        sx = sy = 0x10000;
    else if (dc->mapMode == 7)
        sx = sy = sx < sy ? sx : sy;
    Matrix p{sat(sx),
             0,
             0,
             sat(sy),
             sat(-gdiMulFixed(sx, dc->windowOrg.x)),
             sat(-gdiMulFixed(sy, dc->windowOrg.y))};
    int64_t tw = int64_t(dc->target.x1) - dc->target.x0,
            th = int64_t(dc->target.y1) - dc->target.y0;
    int64_t fw = int64_t(dc->frame.x1) - dc->frame.x0, fh = int64_t(dc->frame.y1) - dc->frame.y0;
    // The target size over the frame size, in 16.16. A zero-size frame gives 0, which collapses
    // that axis instead of dividing by zero. Example: a target 2000 wide over a frame 1000 wide
    // gives kx 0x20000.
    int64_t kx = fw ? tw * 65536 / fw : 0, ky = fh ? th * 65536 / fh : 0;
    int64_t ox = dc->target.x0, oy = dc->target.y0;
    // The scale of smaller magnitude is used on both axes, and differ keeps the two axes' sign
    // relationship. The other axis is centred. Example: target 2000 by 1000 and frame 1000 by 1000
    // give kx 0x20000 and ky 0x10000; kx becomes 0x10000 and ox moves by (2000 - 1000) / 2 = 500.
    if (dc->keepAspect) {
        bool differ = kx < 1 ? ky > 0 : ky < 0;
        if ((kx < 0 ? -kx : kx) <= (ky < 0 ? -ky : ky)) {
            ky = differ ? -kx : kx;
            oy += (th - gdiMulFixed(ky, fh)) / 2;
        } else {
            kx = differ ? -ky : ky;
            ox += (tw - gdiMulFixed(kx, fw)) / 2;
        }
    }
    // The y scale is negated and the offsets place frame.x0 at ox and frame.y0 at -oy, so y grows
    // the other way in the document. Text and bitmap positions negate y again when written.
    Matrix t{sat(kx),
             0,
             0,
             sat(-ky),
             sat(ox - gdiMulFixed(kx, dc->frame.x0)),
             sat(gdiMulFixed(ky, dc->frame.y0) - oy)};
    Matrix m = dc->world;
    Matrix_concat(&m, &p);
    Matrix_concat(&m, &t);
    dc->dcMatrix = m;
    // A scale saturated to the most negative value has no 32-bit magnitude:
    // take magnitudes in 64 bits and bring the smaller back into range.
    int64_t a = m.a < 0 ? -int64_t(m.a) : m.a, d = m.d < 0 ? -int64_t(m.d) : m.d;
    // lineScale is the smaller absolute diagonal term of dcMatrix, used to turn pen widths and
    // font heights into device units.
    dc->lineScale = sat(a < d ? a : d);
}

void Gdi_setMapMode(GdiDC *dc, int32_t mode)
{
    // Bit 0 of mapFlags lets SetWindowExt set the extent, bit 2 lets SetViewportOrg act and bit 3
    // lets SetViewportExt act; only modes 7 and 8 set them. The transform is not updated here, so
    // the new mode takes effect at the next call that updates it.
    dc->mapMode = uint32_t(mode);
    // Only an EMF honours the window extent: a WMF's sizes the frame.
    dc->mapFlags = (mode == 7 || mode == 8) ? (dc->isEmf ? 0xDu : 0xCu) : 0;
}

void Gdi_setWindowOrg(GdiDC *dc, int32_t x, int32_t y)
{
    dc->windowOrg = Point{x, y};
    Gdi_updateTransform(dc);
}

void Gdi_setWindowExt(GdiDC *dc, int32_t x, int32_t y)
{
    // Without bit 0 the extent resizes the frame from its origin instead: x and y become the
    // frame's width and height.
    if (dc->mapFlags & 1u) {
        dc->windowExt = Point{x, y};
    } else {
        dc->frame.x1 = sat(int64_t(dc->frame.x0) + x);
        dc->frame.y1 = sat(int64_t(dc->frame.y0) + y);
    }
    Gdi_updateTransform(dc);
}

void Gdi_setViewportOrg(GdiDC *dc, int32_t x, int32_t y)
{
    // Ignored outside modes 7 and 8. The viewport origin becomes the window origin, replacing any
    // value set by SetWindowOrg. Example: viewportExt 200, windowExt 100, scale 1.0 and x 50 give
    // vx 6400, wx 3200 and windowOrg.x -25.
    if (!(dc->mapFlags & 4u))
        return;
    // The viewport origin in window units: minus the origin through the
    // window-to-viewport ratio, the extents held scaled by 32 and the
    // viewport's as ScaleViewportExt left it.
    int64_t vx = gdiMulFixed(int64_t(dc->viewportExt.x) * 32, dc->viewportScale.x),
            vy = gdiMulFixed(int64_t(dc->viewportExt.y) * 32, dc->viewportScale.y);
    int64_t wx = int64_t(dc->windowExt.x) * 32, wy = int64_t(dc->windowExt.y) * 32;
    dc->windowOrg.x = vx ? gdiNegScale(x, wx, vx) : 0;
    dc->windowOrg.y = vy ? gdiNegScale(y, wy, vy) : 0;
    Gdi_updateTransform(dc);
}

void Gdi_setViewportExt(GdiDC *dc, int32_t x, int32_t y)
{
    if (!(dc->mapFlags & 8u))
        return;
    dc->viewportExt = Point{x, y};
    // A new extent discards the scale that ScaleViewportExt accumulated.
    dc->viewportScale = Point{0x10000, 0x10000};
    Gdi_updateTransform(dc);
}

void Gdi_scaleViewportExt(GdiDC *dc, int32_t xNum, int32_t xDen, int32_t yNum, int32_t yDen)
{
    // The fraction is kept in the scale: the unit extent a picture starts
    // with would lose it to integer division and collapse the drawing.
    if (xDen)
        dc->viewportScale.x = sat(int64_t(dc->viewportScale.x) * xNum / xDen);
    // A zero denominator leaves that axis unchanged, and the scaling applies whatever mapFlags
    // holds. Example: scale 0x10000 times 3/2 gives 0x18000.
    if (yDen)
        dc->viewportScale.y = sat(int64_t(dc->viewportScale.y) * yNum / yDen);
    Gdi_updateTransform(dc);
}

int32_t Gdi_floatToFixed(uint32_t bits, uint32_t f)
{
    // Reads an IEEE single from its bits as an integer scaled by 2^f. Zero, infinities, NaNs and
    // results of 2^31 or more give 0, and the part below one scaled unit is cut off. Example:
    // 0x3FC00000 with f 16 gives 0x18000.
    uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (!exponent && !mantissa)
        return 0;
    if (exponent == 0xFF)
        return 0;
    // value = m x 2^(e - 150) with the implicit bit, or m x 2^-149 for
    // denormals.
    int64_t m = exponent ? int64_t(mantissa | 0x800000u) : int64_t(mantissa);
    int32_t shift = (exponent ? int32_t(exponent) - 150 : -149) + int32_t(f);
    int64_t v;
    if (shift >= 0) {
        if (shift > 31)
            return 0;
        v = m << shift;
    } else {
        v = -shift >= 63 ? 0 : m >> -shift;
    }
    if (v >= (int64_t(1) << 31))
        return 0;
    return (bits & 0x80000000u) ? -int32_t(v) : int32_t(v);
}

namespace {

Matrix worldFrom(const uint32_t floats[6])
{
    // The four matrix terms become 16.16 and the two offsets plain integers.
    return Matrix{Gdi_floatToFixed(floats[0], 16), Gdi_floatToFixed(floats[1], 16),
                  Gdi_floatToFixed(floats[2], 16), Gdi_floatToFixed(floats[3], 16),
                  Gdi_floatToFixed(floats[4], 0),  Gdi_floatToFixed(floats[5], 0)};
}

} // namespace

void Gdi_setWorldTransform(GdiDC *dc, const uint32_t floats[6])
{
    dc->world = worldFrom(floats);
    Gdi_updateTransform(dc);
}

void Gdi_modifyWorldTransform(GdiDC *dc, uint32_t mode, const uint32_t floats[6])
{
    Matrix x = worldFrom(floats);
    // Mode 1 resets world to identity. Mode 2 multiplies with x first and world second, mode 3
    // with world first. Any other mode changes nothing and skips the update.
    if (mode == 1)
        dc->world = *Matrix_identity();
    else if (mode == 2)
        Matrix_multiply(&dc->world, &x, &dc->world);
    else if (mode == 3)
        Matrix_multiply(&dc->world, &dc->world, &x);
    else
        return;
    Gdi_updateTransform(dc);
}

// -------------------------------------------------------------- figures

int Gdi_moveTo(GdiDC *dc, int32_t x, int32_t y)
{
    // The position is stored already in device space. Outside a bracket Gdi_setPaint writes the
    // pending figure, so a MoveTo ends it; inside a bracket it starts a new subpath in
    // bracketPath.
    dc->currentPos = device(dc, x, y);
    int err = Gdi_setPaint(dc, false);
    if (!err && dc->inBracket && dc->bracketPath)
        err = Path_moveTo(dc->bracketPath, dc->currentPos.x, dc->currentPos.y);
    return err;
}

int Gdi_lineTo(GdiDC *dc, int32_t x, int32_t y)
{
    // Outside a bracket, each LineTo writes the pending figure and starts a fresh path at the
    // current position. Inside a bracket a moveTo is added only when bracketPath has no point yet.
    int err = Gdi_beginShape(dc, false, true);
    if (!err)
        err = ensurePath(dc);
    Point p = device(dc, x, y);
    if (!err && !hasPoint(dc->currentPath))
        err = Path_moveTo(dc->currentPath, dc->currentPos.x, dc->currentPos.y);
    if (!err)
        err = Path_lineTo(dc->currentPath, p.x, p.y);
    // The current position moves even when an error occurred.
    dc->currentPos = p;
    return err;
}

int Gdi_bezierTo(GdiDC *dc, const Point pts[3])
{
    int err = Gdi_beginShape(dc, false, true);
    if (!err)
        err = ensurePath(dc);
    Point p[3] = {device(dc, pts[0].x, pts[0].y), device(dc, pts[1].x, pts[1].y),
                  device(dc, pts[2].x, pts[2].y)};
    if (!err && !hasPoint(dc->currentPath))
        err = Path_moveTo(dc->currentPath, dc->currentPos.x, dc->currentPos.y);
    if (!err)
        err = Path_curveTo(dc->currentPath, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
    dc->currentPos = p[2];
    return err;
}

int Gdi_rectangle(GdiDC *dc, int32_t l, int32_t t, int32_t r, int32_t b)
{
    int err = Gdi_beginShape(dc, true, false);
    if (!err)
        err = ensurePath(dc);
    // rectPath joins the two mapped corners as an axis-aligned box, and the current position
    // becomes the first corner.
    Point a = device(dc, l, t), c = device(dc, r, b);
    dc->currentPos = a;
    return err ? err : rectPath(dc->currentPath, a, c);
}

namespace {

Rect ordered(Point a, Point b)
{
    return Rect{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x,
                a.y < b.y ? b.y : a.y};
}

} // namespace

int Gdi_ellipse(GdiDC *dc, int32_t l, int32_t t, int32_t r, int32_t b)
{
    int err = Gdi_beginShape(dc, true, false);
    if (!err)
        err = ensurePath(dc);
    Point a = device(dc, l, t), c = device(dc, r, b);
    dc->currentPos = a;
    Rect box = ordered(a, c);
    // A box under 3 device units on either side adds nothing to the new path. The arc is given the
    // first corner as both its start and its end point.
    if (err || int64_t(box.x1) - box.x0 < 3 || int64_t(box.y1) - box.y0 < 3)
        return err;
    err = Path_addArc(dc->currentPath, &box, a.x, a.y, a.x, a.y);
    return err ? err : Path_close(dc->currentPath);
}

int Gdi_pie(GdiDC *dc, int32_t l, int32_t t, int32_t r, int32_t b, int32_t x1, int32_t y1,
            int32_t x2, int32_t y2)
{
    // The centre and the checks for nothing to draw use logical coordinates. Example: l 0, r 100,
    // t 0, b 50 give centre 50, 25, and a radial point there draws nothing. The figure starts at
    // the device centre, follows the arc and closes back to the centre.
    int32_t cx = int32_t((int64_t(l) + r) / 2), cy = int32_t((int64_t(t) + b) / 2);
    if (l == r || t == b || (x1 == cx && y1 == cy) || (x2 == cx && y2 == cy))
        return Res_ok;
    int err = Gdi_beginShape(dc, true, false);
    if (!err)
        err = ensurePath(dc);
    if (err)
        return err;
    Point a = device(dc, l, t), c = device(dc, r, b), s = device(dc, x1, y1),
          e = device(dc, x2, y2);
    err = Path_moveTo(dc->currentPath, int32_t((int64_t(a.x) + c.x) / 2),
                      int32_t((int64_t(a.y) + c.y) / 2));
    Rect box = ordered(a, c);
    if (!err)
        err = Path_addArc(dc->currentPath, &box, s.x, s.y, e.x, e.y);
    return err ? err : Path_close(dc->currentPath);
}

int Gdi_polyline(GdiDC *dc, uint32_t n, const Point *points, int continueFigure)
{
    // Always a new figure. With continueFigure the path starts at the current position and every
    // point becomes a line from it.
    int err = Gdi_beginShape(dc, false, false);
    if (!err && continueFigure && n) {
        err = ensurePath(dc);
        if (!err && !hasPoint(dc->currentPath))
            err = Path_moveTo(dc->currentPath, dc->currentPos.x, dc->currentPos.y);
    }
    return err ? err : Gdi_addPoints(dc, n, points, continueFigure != 0);
}

int Gdi_polygon(GdiDC *dc, uint32_t n, const Point *points)
{
    if (n < 2)
        return Res_ok;
    int err = Gdi_beginShape(dc, true, false);
    if (err)
        return err;
    // A last point equal to the first is dropped, since Path_close joins them.
    if (n > 2 && points[n - 1].x == points[0].x && points[n - 1].y == points[0].y)
        n--;
    err = Gdi_addPoints(dc, n, points, false);
    return err ? err : Path_close(dc->currentPath);
}

int Gdi_polyPolygon(GdiDC *dc, uint32_t k, const uint32_t *counts, const Point *points)
{
    int err = Gdi_beginShape(dc, true, false);
    for (uint32_t i = 0; i < k && !err; i++) {
        // points advances by each full count, including a dropped closing point. A polygon with
        // fewer than 3 distinct points is skipped, but its points are still consumed. Example:
        // counts {4, 2}, the first ending on its start, draw a triangle and skip the pair.
        uint32_t c = counts[i], used = c;
        const Point *p = points;
        points += c;
        if (c > 2 && p[c - 1].x == p[0].x && p[c - 1].y == p[0].y) {
            used = c - 1;
            if (used < 3)
                continue;
        }
        if (used < 3)
            continue;
        err = Gdi_addPoints(dc, used, p, false);
        if (!err)
            err = Path_close(dc->currentPath);
    }
    return err;
}

int Gdi_patBlt(GdiDC *dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop)
{
    // Only three raster operations draw: 0x000042 fills opaque black, 0xFF0062 opaque white, and
    // 0xF00021 the selected brush, or black when none is selected. All others are ignored.
    if (rop != 0x000042 && rop != 0xFF0062 && rop != 0xF00021)
        return Res_ok;
    GdiObject *pen = dc->pen, *brush = dc->brush;
    GdiObject temp{};
    temp.kind = GdiObject_brush;
    if (rop == 0x000042)
        temp.colour = 0xFF000000u;
    else if (rop == 0xFF0062)
        temp.colour = 0xFFFFFFFFu;
    else if (brush) {
        temp.style = brush->style;
        temp.colour = brush->colour;
        temp.hatch = brush->hatch;
    } else {
        temp.colour = 0xFF000000u;
    }
    // The temporary brush lives on this stack frame, so the figure must be written and the
    // selection restored before returning. The pen is dropped so the box is filled without an
    // outline.
    dc->brush = &temp;
    dc->pen = nullptr;
    int err = Gdi_setPaint(dc, true);
    if (!err && !dc->inBracket)
        err = ensurePath(dc);
    if (!err && dc->currentPath)
        err = rectPath(dc->currentPath, device(dc, x, y),
                       device(dc, sat(int64_t(x) + w), sat(int64_t(y) + h)));
    // The figure is written with the temporary paint before the brush goes.
    if (!err && !dc->inBracket)
        err = appendCurrent(dc);
    dc->pen = pen;
    dc->brush = brush;
    return err;
}

// --------------------------------------------------------- path brackets

int Gdi_beginPath(GdiDC *dc)
{
    // A reused bracket path is emptied rather than replaced. Pending drawing is flushed before the
    // bracket opens, so it is not drawn as part of it.
    if (dc->bracketPath) {
        Path_reset(dc->bracketPath);
    } else {
        int err = Path_create(&dc->bracketPath, 0x10000);
        if (err)
            return err;
    }
    int err = Gdi_flush(dc);
    if (err)
        return err;
    dc->inBracket = 1;
    // From here figures build in bracketPath, which the dc keeps across brackets.
    dc->currentPath = dc->bracketPath;
    return Res_ok;
}

void Gdi_endPath(GdiDC *dc)
{
    if (!dc->inBracket)
        return;
    dc->inBracket = 0;
    // The figures stay in bracketPath for a later fill, stroke or clip. currentPath is only
    // cleared, not freed, since it was bracketPath.
    dc->currentPath = nullptr;
    Path_trim(dc->bracketPath);
}

int Gdi_closeFigure(GdiDC *dc)
{
    return dc->inBracket && dc->bracketPath ? Path_close(dc->bracketPath) : Res_ok;
}

namespace {

// Outside a bracket, the pending figure becomes a clone of the bracket path, drawn with the paint
// chosen just before. Inside a bracket, the bracket path is already current.
int useBracket(GdiDC *dc)
{
    if (dc->inBracket)
        return Res_ok;
    dc->currentPath = Path_clone(dc->bracketPath);
    return dc->currentPath ? Res_ok : Res_noMemory;
}

} // namespace

int Gdi_fillPath(GdiDC *dc)
{
    if (!dc->bracketPath)
        return Res_ok;
    // The pen is cleared only while the paint is chosen, so the figure is filled without an
    // outline. The selection itself is unchanged.
    GdiObject *pen = dc->pen;
    dc->pen = nullptr;
    int err = Gdi_setPaint(dc, true);
    dc->pen = pen;
    return err ? err : useBracket(dc);
}

int Gdi_strokeAndFillPath(GdiDC *dc)
{
    if (!dc->bracketPath)
        return Res_ok;
    int err = Gdi_setPaint(dc, true);
    return err ? err : useBracket(dc);
}

int Gdi_strokePath(GdiDC *dc)
{
    if (!dc->bracketPath)
        return Res_ok;
    // Pending drawing is written before the stroke-only paint is chosen.
    int err = Gdi_flush(dc);
    if (!err)
        err = Gdi_setPaint(dc, false);
    return err ? err : useBracket(dc);
}

int Gdi_selectClipPath(GdiDC *dc)
{
    if (!dc->bracketPath)
        return Res_ok;
    // Pending drawing is written first, so it stays outside the clip. The origin is written so the
    // clip has a position. Each clip raises clipDepth, which tells Gdi_restoreDC how many clip
    // ends to write for this level.
    int err = Gdi_flush(dc);
    if (!err)
        err = emitOrigin(dc);
    if (!err)
        err = emitClip(dc, dc->bracketPath);
    if (!err)
        dc->clipDepth++;
    return err;
}

int Gdi_intersectClipRect(GdiDC *dc, int32_t l, int32_t t, int32_t r, int32_t b)
{
    // The corners are mapped before the flush. The rectangle is built in a temporary path that
    // emitClip clones, so it is destroyed here either way.
    Point a = device(dc, l, t), c = device(dc, r, b);
    int err = Gdi_flush(dc);
    if (!err)
        err = emitOrigin(dc);
    if (err)
        return err;
    Path *path = nullptr;
    err = Path_create(&path, 0x10000);
    if (err)
        return err;
    err = rectPath(path, a, c);
    if (!err)
        err = emitClip(dc, path);
    Path_destroy(path);
    if (!err)
        dc->clipDepth++;
    return err;
}

// Copies the state and the deletion counts of the selected slots, which are 0 for a stock object
// or none. The new level starts with clipDepth 0, so the matching restore ends only clips set
// after this save.
int Gdi_saveDC(GdiDC *dc)
{
    GdiSaved *s = static_cast<GdiSaved *>(Mem_malloc(sizeof(GdiSaved)));
    if (!s)
        return Res_noMemory;
    saveFields(dc, &s->fields);
    s->penDeletions = deletionsOf(dc, dc->pen);
    s->brushDeletions = deletionsOf(dc, dc->brush);
    s->fontDeletions = deletionsOf(dc, dc->font);
    dc->clipDepth = 0;
    dc->saved = s;
    return Res_ok;
}

int Gdi_restoreDC(GdiDC *dc)
{
    GdiSaved *s = dc->saved;
    if (!s)
        return Meta_errNoSavedState;
    int err = Res_ok;
    // The clip ends are written before the fields come back, because the restore brings back the
    // older clipDepth.
    if (dc->clipDepth) {
        err = Gdi_flush(dc);
        for (uint32_t i = 0; i < dc->clipDepth && !err; i++)
            err = emitKeyword(dc, kPropClip, kKwClipEnd);
    }
    restoreFields(dc, &s->fields);
    dropIfDeleted(dc, &dc->pen, s->penDeletions);
    dropIfDeleted(dc, &dc->brush, s->brushDeletions);
    dropIfDeleted(dc, &dc->font, s->fontDeletions);
    dc->objectSteps++;
    // The level is freed even when writing failed, so the stack always shrinks by one, which
    // Gdi_dcEnd relies on. The last* caches are not part of the saved state, so later properties
    // are compared with what was last written.
    Mem_free(s);
    return err;
}

// ------------------------------------------------------------------ text

int Gdi_textOutW(GdiDC *dc, int32_t x, int32_t y, const char16_t *s)
{
    Point p = device(dc, x, y);
    if (!s || !*s)
        return Res_ok;
    // A selected object that is no longer a font suppresses the text rather than reading its
    // fields.
    if (dc->font && dc->font->kind != GdiObject_font)
        return Res_ok;
    bool visibleChar = false;
    for (const char16_t *c = s; *c && !visibleChar; c++)
        visibleChar = !(*c == 32 || (*c >= 9 && *c <= 13));
    // Text made only of spaces and characters 9 to 13 writes nothing, not even font properties.
    if (!visibleChar)
        return Res_ok;
    int err = Gdi_applyFont(dc);
    if (!err)
        err = emitPosition(dc, p.x, sat(-int64_t(p.y)));
    if (err)
        return err;
    // The text moved the position, so clearing the flag makes the next drawing write the origin
    // again.
    dc->positionEmitted = 0;
    uint32_t n = ustrLength(s);
    int32_t e = dc->font ? dc->font->escapement : 0;
    // The escapement comes only from the selected font. With a non-zero one the text goes into its
    // own group carrying a rotation matrix in 16.16 and its own vertical-align, so the rotated
    // text keeps the current alignment. Example: e 900 gives a close to -1.5708, c near 0 and sn
    // near -65536.
    if (!e)
        return Edr_Node_createText(dc->doc, dc->group, kMode, nullptr, s, n);
    double a = -double(e) * 0.0017453292519888888;
    int32_t c = int32_t(std::cos(a) * 65536.0), sn = int32_t(std::sin(a) * 65536.0);
    Edr_Node *g = nullptr;
    err = Edr_Node_createGroup(dc->doc, dc->group, kMode, 0, &g);
    if (err)
        return err;
    // The matrix is on the heap only for the call to Prop_setMatrix and is freed once the node is
    // made.
    Matrix *m = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
    if (!m) {
        Edr_Node_release(dc->doc, g);
        return Res_noMemory;
    }
    *m = Matrix{c, -sn, sn, c, 0, 0};
    Prop v{};
    Prop_setMatrix(&v, PropId_transform, m);
    err = Edr_Node_createData(dc->doc, g, kMode, nullptr, &v);
    Mem_free(m);
    if (!err) {
        Prop k{};
        Prop_setType(&k, PropId_verticalAlign, uint16_t(kVerticalKeyword[dc->alignV % 3]));
        err = Edr_Node_createData(dc->doc, g, kMode, nullptr, &k);
    }
    if (!err)
        err = Edr_Node_createText(dc->doc, g, kMode, nullptr, s, n);
    Edr_Node_release(dc->doc, g);
    return err;
}

int Gdi_textOutA(GdiDC *dc, int32_t x, int32_t y, const uint8_t *bytes, uint32_t n)
{
    if (!n)
        return Res_ok;
    // The bytes are read with the charset of the selected font, or 10 when no font or a non-font
    // is selected. An unknown charset is retried with 10, and the decoded copy is freed after
    // drawing.
    uint32_t code =
        charsetCode(dc, dc->font && dc->font->kind == GdiObject_font ? dc->font->charset : 10);
    char16_t *s = nullptr;
    int err = Charset_toUstrN(dc->app, bytes, n, &s, code);
    if (err == Res_charsetUnknown)
        err = Charset_toUstrN(dc->app, bytes, n, &s, 10);
    if (err)
        return err;
    err = Gdi_textOutW(dc, x, y, s);
    Mem_free(s);
    return err;
}

// --------------------------------------------------------------- bitmaps

namespace {

uint32_t u16at(const uint8_t *p)
{
    // Little-endian readers and writer, matching how BMP headers store numbers.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t u32at(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The pixel bytes the info header describes, or false for a header this
// player does not read.
bool imageSize(const uint8_t *bitmap, uint32_t length, uint64_t *size)
{
    // The size in bytes of the pixel rows: each row's bits rounded up to a byte, then to 4 bytes,
    // times the height. Example: 24 bits by 10 pixels is 30 bytes, padded to 32, so 5 rows take
    // 160.
    if (length < 4)
        return false;
    uint32_t header = u32at(bitmap);
    int64_t width, height;
    uint32_t bits;
    if (header == 12 && length >= 12) {
        width = u16at(bitmap + 4);
        height = u16at(bitmap + 6);
        bits = u16at(bitmap + 10);
        *size = ((uint64_t(bits) * uint64_t(width) + 7) / 8 + 3) / 4 * 4 * uint64_t(height);
        return true;
    }
    if ((header == 40 || header == 108) && length >= 24) {
        width = int32_t(u32at(bitmap + 4));
        height = int32_t(u32at(bitmap + 8));
        bits = u16at(bitmap + 14);
        uint32_t compression = u32at(bitmap + 16);
        *size = u32at(bitmap + 20);
        if (compression == 0) {
            // A top-down bitmap has a negative height: its rows count the
            // same.
            uint64_t w = uint64_t(width < 0 ? -width : width),
                     h = uint64_t(height < 0 ? -height : height);
            *size = ((uint64_t(bits) * w + 7) / 8 + 3) / 4 * 4 * h;
        }
        return true;
    }
    return false;
}

int registerRule(GdiDC *dc, Edr_Node *group, const Prop *props, uint32_t n)
{
    // Builds a style rule from props, asks the callback for an id and tags group with it. Without
    // a callback nothing is styled. The rule is destroyed here whether or not the callback
    // succeeded.
    if (!dc->styleCallback)
        return Res_ok;
    StyleRule *rule = nullptr;
    int err = StyleRule_create(&rule);
    for (uint32_t i = 0; i < n && !err; i++)
        err = StyleRule_appendProp(rule, &props[i]);
    uint32_t id = 0;
    if (!err)
        err = dc->styleCallback(dc->styleContext, rule, &id);
    if (!err)
        err = Edr_Node_addId(dc->doc, group, id);
    StyleRule_destroy(rule);
    return err;
}

} // namespace

// Puts a 14-byte file header before a packed DIB: BM, the total size, a reserved 0 and the pixel
// offset from the file start. Without an explicit offset the pixels are taken to be the last size
// bytes. Example: a 1064-byte DIB with 1024 pixel bytes gives offset 14 + 40 = 54.
int Gdi_buildBmp(const uint8_t *bitmap, uint32_t length, uint32_t offset, uint8_t **out,
                 uint32_t *outLength)
{
    *out = nullptr;
    *outLength = 0;
    if (!length || !bitmap)
        return Res_ok;
    uint64_t size = 0;
    // An empty input or an unread header gives success with *out null, which Gdi_stretchDib takes
    // as nothing to draw.
    if (!imageSize(bitmap, length, &size))
        return Res_ok;
    uint64_t dataOffset = 14 + (offset ? uint64_t(offset) : (size <= length ? length - size : 0));
    // The total must fit the header's 32-bit fields and a signed allocation bound before any
    // memory is taken.
    if (uint64_t(length) + 14 > 0x7FFFFFFFu || dataOffset > 0xFFFFFFFFu)
        return Res_noMemory;
    uint8_t *bmp = static_cast<uint8_t *>(Mem_malloc(size_t(length) + 14));
    if (!bmp)
        return Res_noMemory;
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp + 2, length + 14);
    put32(bmp + 6, 0);
    put32(bmp + 10, uint32_t(dataOffset));
    std::memcpy(bmp + 14, bitmap, length);
    *out = bmp;
    *outLength = length + 14;
    return Res_ok;
}

int Gdi_stretchDib(GdiDC *dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t, int32_t,
                   uint32_t offset, const uint8_t *bitmap, uint32_t length, uint32_t)
{
    // The destination box in device space: x0 is the left edge and y0 the larger y, which becomes
    // the top after the y flip, so width and height come out non-negative.
    Point a = device(dc, x, y), c = device(dc, sat(int64_t(x) + w), sat(int64_t(y) + h));
    int32_t x0 = a.x < c.x ? a.x : c.x, x1 = a.x < c.x ? c.x : a.x;
    int32_t y0 = a.y > c.y ? a.y : c.y, y1 = a.y > c.y ? c.y : a.y;
    uint8_t *bmp = nullptr;
    uint32_t bmpLength = 0;
    int err = Gdi_buildBmp(bitmap, length, offset, &bmp, &bmpLength);
    if (err || !bmp)
        return err;
    err = Gdi_flush(dc);
    if (!err)
        err = emitPosition(dc, x0, sat(-int64_t(y0)));
    if (err) {
        Mem_free(bmp);
        return err;
    }
    dc->positionEmitted = 0;
    // The picture sits in an inner group styled with the box size, inside an outer group styled as
    // a block of that width anchored at the top.
    Edr_Node *outer = nullptr, *inner = nullptr;
    err = Edr_Node_createGroup(dc->doc, dc->group, kMode, 0, &outer);
    if (!err)
        err = Edr_Node_createGroup(dc->doc, outer, kMode, 0, &inner);
    VfsHandle *stream = nullptr;
    uint32_t accepted = 0;
    if (!err)
        err = Vfs_openMemory(dc->app, bmp, bmpLength, 1, Vfs_modeRead | Vfs_modeSeekable, &stream,
                             &accepted);
    else
        Mem_free(bmp);
    if (!err) {
        // A bitmap that cannot become a picture (no image store, a codec
        // that refuses it) leaves its box empty; only running out of
        // memory ends the play.
        err = Edr_Node_createImageStream(dc->doc, inner, kMode, nullptr, stream, w, h, kImageFlags);
        if (err && err != Res_noMemory)
            err = Res_ok;
    }
    int32_t width = sat(int64_t(x1) - x0), height = sat(int64_t(y0) - y1);
    if (!err) {
        Prop p[3]{};
        Prop_setType(&p[0], PropId_display, uint16_t(kKwInner));
        Prop_setLength(&p[1], PropId_width, width);
        Prop_setLength(&p[2], PropId_height, height);
        err = registerRule(dc, inner, p, 3);
    }
    if (!err) {
        Prop p[3]{};
        Prop_setType(&p[0], PropId_display, uint16_t(kKwBlock));
        Prop_setLength(&p[1], PropId_width, width);
        Prop_setType(&p[2], PropId_verticalAnchor, uint16_t(kKwTop));
        err = registerRule(dc, outer, p, 3);
    }
    // Both local group references are released whether or not the rules were registered.
    if (inner)
        Edr_Node_release(dc->doc, inner);
    if (outer)
        Edr_Node_release(dc->doc, outer);
    return err;
}

// Inside a bracket nothing is written, as the figures belong to the path. Otherwise the pending
// figure joins the draw list, and a non-empty list becomes one draw-list node after the origin
// position. The list is emptied even when writing fails, so failed drawing is not retried.
int Gdi_flush(GdiDC *dc)
{
    if (dc->inBracket)
        return Res_ok;
    int err = appendCurrent(dc);
    if (err || !dc->drawList.used)
        return err;
    err = emitOrigin(dc);
    if (!err)
        err = Edr_Node_createDrawList(dc->doc, dc->group, kMode, nullptr, dc->drawList.words,
                                      dc->drawList.used);
    DrawStyle_free(&dc->drawList);
    DrawStyle_init(&dc->drawList);
    return err;
}
