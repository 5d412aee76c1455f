// The content-stream interpreter with its graphics state, paths, clips and
// page output.
//
// Operands collect on a stack of 100 slots; each operator is looked up by
// its keyword index in one table that gives its handler, the object states
// (1 page level, 2 path, 3 clip pending, 4 text, 5 inline image) that
// accept it and the state it leads to. A misplaced operator is skipped and
// the state returns to page level. Painted paths collect in a drawing list
// that is flushed into the page group before clips, before the end of a
// clip level, before a paint that would take it past 32768 words and at
// the end of the page,
// so that the group's children replay the painting order.
#include "pdf/interp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/container/slottable.h"
#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/proprecords.h"
#include "core/task/task.h"
#include "core/text/charset.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/clippath.h"
#include "graphics/drawlist.h"
#include "fonts/glyphrun.h"
#include "fonts/pdfcmap.h"
#include "graphics/image.h"
#include "graphics/path.h"
#include "pdf/colour.h"
#include "pdf/document.h"
#include "pdf/font.h"
#include "pdf/lexer.h"
#include "pdf/md5.h"
#include "pdf/page.h"
#include "pdf/resources/pdfstream.h"
#include "pdf/resources/pdfimage.h"
#include "pdf/xobject.h"
#include "core/text/texthash.h"

namespace {

enum : uint32_t {
    kPropShape = ClipPath_property,
    kClipEnd = ClipPath_endValue,
    kDrawListLimit = 32768,
    kInsertLast = 2,
    kYieldEvery = 32,
    kDrawnTexts = 256,  // text drawn lately on a page, for text drawn over itself
    kPlacedGlyphs = 64, // the longest run whose glyphs are placed one by one
    kDrawnRuns = 8,     // the runs of several characters kept for their text
    kDrawnBuckets = 4096,
};

enum : uint32_t {
    kKindScale = 0x20,
    kKindUnit = 0x10,
    kKindSkew = 8,
    kKindTranslate = 2,
};

} // namespace

// Drawing lists already in the document, by the MD5 digest of their words:
// a repeated drawing (a logo on every page) is stored once and shared. A
// slot table hashed by the digest's first word.
struct PdfDrawListEntry {
    uint8_t digest[16];
    Edr_Node *node; // a reference of the table's; null: a free slot
};

struct PdfDrawListTable {
    SlotTable table; // PdfDrawListEntry records
};

// Text drawn on the page: what a run (or one glyph of it) reads, by a hash
// of its characters and their count, where it starts on the page (y up)
// and its size there.
struct PdfDrawnText {
    float x, y, size;
    uint32_t hash, length;
    uint32_t seq, before; // its number, and that of the entry before it in its bucket (0: none)
};

// A run of several characters (at most kPlacedGlyphs) drawn on the page:
// where it starts, its size and its text, so that the run drawn again in
// pieces (glyph by glyph) reads once.
struct PdfDrawnRun {
    float x, y, size;
    uint32_t length;
    uint32_t seq; // the runs are numbered as read
    char16_t text[kPlacedGlyphs];
};

// The text matrices, their caches and the text output of a page.
struct PdfTextState {
    float tm[6];  // text matrix a b c d e f
    float tlm[6]; // text line matrix
    float r[4];   // rendering matrix cache: the linear part of Tm x CTM, R0 and R1 scaled by Th
    float ox, oy; // the rise offset (and the CTM's translation)
    uint32_t renderValid;
    uint32_t plainScale;
    float advA, advB; // text-advance cache
    uint32_t advanceValid;
    uint32_t fontFlag; // the adjustment factor below is computed for this text object
    float adjustFactor;
    GlyphRunWriter run;
    uint32_t runNonEmpty;
    PdfTextPen pen; // where the last run's text ended, for the word breaks
    // The runs and glyphs lately read as text, the oldest overwritten
    // first: entry n (from 1) is in slot n % kDrawnTexts, and the entries
    // of a bucket (by hash) are chained from the latest, so that a search
    // meets only the text of its own bucket.
    PdfDrawnText drawn[kDrawnTexts];
    uint32_t drawnSeq;                  // the latest entry's number
    uint32_t drawnHeads[kDrawnBuckets]; // the latest entry of each bucket
    // Whether the run just emitted repeats drawn text (it then reads as
    // nothing and leaves the pen alone): 1, or 2 as a piece of a run drawn
    // again.
    uint32_t runRepeats;
    // The runs of several characters lately read, and the one being drawn
    // again in pieces: its slot + 1 (0: none), how many of its characters
    // the pieces drew so far and where the next piece starts.
    PdfDrawnRun runs[kDrawnRuns];
    uint32_t runsNext, runsCount, runsSeq;
    uint32_t retraceRun, retraceAt;
    float retraceX, retraceY;
    // The text of the Type 3 string being shown, one character a byte
    // (null: none, or not one a byte), and the character of the glyph whose
    // procedure runs (0: none): text the procedure shows that reads as that
    // character is the glyph itself, read already where the string starts.
    const char16_t *shownText;
    uint32_t shownTextCount;
    char16_t glyphText;
    // The last emitted text properties of the page.
    uint32_t colourValid;
    uint32_t colour;
    uint32_t sizeValid;
    int32_t size;
    PdfFontSel *font;
    uint32_t fontNameValid;
    char *fontName;
    uint32_t weight, variant, style;
};

struct PdfGState {
    float m[6];
    uint32_t kind;
    float cx, cy;
    PdfColourSpace fill;
    PdfColourSpace stroke;
    float lineWidth;
    int32_t lineCap;
    int32_t lineJoin;
    float miterLimit;
    float flatness;
    float charSpacing, wordSpacing, hScale, leading;
    PdfFontSel *font; // shared with the level below until Tf changes it
    float fontSize;
    int32_t renderMode;
    float rise;
    uint32_t clipCount;
    uint32_t blendUnder; // paths go beneath the page's content (a blend mode over it)
    PdfGState *previous;
};

struct PdfInterp {
    PdfObj *operands[PdfInterp_operandSlots];
    uint32_t operandCount;
    PdfGState *gs;
    PdfGState initial;
    // The level the innermost nested run saved (null: none): a "Q" in that
    // run finds no saved state below it, so it never pops its caller's.
    PdfGState *floor;
    DrawStyle drawList;
    DrawPaint paint;
    float originX, originY;
    uint32_t originValid;
    uint32_t transformSet;
    Matrix transform; // the last transform emitted, while transformSet
    Path *path;
    float startX, startY;
    uint32_t clipMode; // 0 none, 2 nonzero, 1 even-odd
    PdfLexer *lexer;
    Edr_Node *page;
    Edr_Doc *edrDoc;
    uint32_t depth;       // nested content runs
    uint32_t activeCount; // entries of active in use
    struct {
        const PdfObj *contents;
        const void *scope;
    } active[PdfInterp_maxNesting];     // the contents now running, outermost first
    uint32_t nestedWork;                // spent of PdfInterp_nestedBudget
    uint32_t overlay;                   // the content lies over the page
    DrawStyle underList;                // paths painted beneath the page's content
    Edr_Node *underAnchor;              // the node the next list beneath follows
    uint8_t rowOf[PdfLex_keywordCount]; // keyword index -> operator row + 1 (0: none)
    PdfTextState text;
    PdfFontMemo fontMemo; // the lists of the page's recent font selections
    uint32_t markedDepth; // open marked-content sequences ("BMC", "BDC")
    uint32_t hiddenFrom;  // the sequence that began hidden optional content (0: shown)
};

namespace {

typedef int (*OpFn)(PdfDoc *doc, PdfInterp *in);

struct OpRow {
    const char *keyword;
    OpFn handler;
    uint8_t mask;
    uint8_t next;
};

constexpr uint8_t AtPage = 1 << 1, InPath = 1 << 2, ClipPending = 1 << 3, InText = 1 << 4,
                  InImage = 1 << 5, ANY = 0xFF;

void identity(float *m)
{
    m[0] = m[3] = 1;
    m[1] = m[2] = m[4] = m[5] = 0;
}

// Drops a font selection that the page output may still name as its last
// one, so that a new selection at the same address is not taken for it.
void releaseFont(PdfInterp *in, PdfFontSel *font)
{
    if (!font)
        return;
    if (in->text.font == font)
        in->text.font = nullptr;
    Pdf_Font_release(font);
}

// ------------------------------------------------------------ operands

} // namespace

void Pdf_Interp_clearOperands(PdfDoc *doc, PdfInterp *in)
{
    while (in->operandCount)
        Pdf_Obj_release(doc, in->operands[--in->operandCount]);
}

int Pdf_Interp_expectOperands(PdfDoc *doc, PdfInterp *in, uint32_t n)
{
    uint32_t had = in->operandCount;
    Pdf_Interp_clearOperands(doc, in);
    return had == n ? Res_ok : had < n ? Res_pdfOperandsEmpty : Res_pdfOperandsLeft;
}

int Pdf_Interp_popObject(PdfInterp *in, PdfObj **out)
{
    *out = nullptr;
    if (!in->operandCount)
        return Res_pdfOperandsEmpty;
    *out = in->operands[--in->operandCount];
    return Res_ok;
}

int Pdf_Interp_popNumber(PdfDoc *doc, PdfInterp *in, float *out)
{
    *out = 0;
    PdfObj *o = nullptr;
    int err = Pdf_Interp_popObject(in, &o);
    if (err)
        return err;
    if (o->type == PdfObj_int)
        *out = float(o->value.i);
    else if (o->type == PdfObj_real)
        *out = o->value.f;
    else
        err = Res_pdfNotNumber;
    Pdf_Obj_release(doc, o);
    return err;
}

namespace {

int popNumbers(PdfDoc *doc, PdfInterp *in, float *v, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        int err = Pdf_Interp_popNumber(doc, in, &v[i]);
        if (err)
            return err;
    }
    return Res_ok;
}

} // namespace

int Pdf_Interp_popInt(PdfDoc *doc, PdfInterp *in, int32_t *out)
{
    *out = 0;
    PdfObj *o = nullptr;
    int err = Pdf_Interp_popObject(in, &o);
    if (err)
        return err;
    err = Pdf_Obj_getInt(doc, o, out);
    Pdf_Obj_release(doc, o);
    return err;
}

int Pdf_Interp_popName(PdfDoc *doc, PdfInterp *in, PdfObj **object, const char **name)
{
    *name = nullptr;
    int err = Pdf_Interp_popObject(in, object);
    return err ? err : Pdf_Obj_getName(doc, *object, name);
}

namespace {

// ------------------------------------------------------------- matrices

} // namespace

uint32_t Pdf_Matrix_classify(const float *m)
{
    const double eps = 1.1920928955078125e-07;
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    uint32_t kind = 0;
    if (std::fabs(a) > eps || std::fabs(d) > eps)
        kind |= (std::fabs(a - 1) < eps && std::fabs(d - 1) < eps) ? kKindUnit : kKindScale;
    if (std::fabs(b) > eps || std::fabs(c) > eps)
        kind |= kKindSkew;
    if (std::fabs(e) > eps || std::fabs(f) > eps)
        kind |= kKindTranslate;
    return kind;
}

void Pdf_Matrix_transformPoint(const PdfGState *gs, float *x, float *y)
{
    const float *m = gs->m;
    float px = *x, py = *y;
    float ox = 0, oy = 0;
    if (gs->kind & kKindTranslate) {
        ox = m[4];
        oy = m[5];
    }
    if (gs->kind & kKindScale) {
        ox += m[0] * px;
        oy += m[3] * py;
    } else if (gs->kind & kKindUnit) {
        ox += px;
        oy += py;
    }
    if (gs->kind & kKindSkew) {
        ox += m[2] * py;
        oy += m[1] * px;
    }
    *x = ox;
    *y = oy;
}

namespace {

// v truncated to an integer: saturated at the range's ends, 0 for no
// number at all.
int32_t truncated(double v)
{
    if (!(v == v))
        return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

int32_t toDevice(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483520.0f)
        return INT32_MIN;
    return int32_t(v);
}

void devicePoint(const PdfGState *gs, float x, float y, int32_t *dx, int32_t *dy)
{
    Pdf_Matrix_transformPoint(gs, &x, &y);
    *dx = toDevice(x);
    *dy = toDevice(y);
}

} // namespace

void Pdf_GState_concat(PdfGState *gs, const float *M)
{
    float *C = gs->m;
    float r[6] = {M[0] * C[0] + M[1] * C[2],        M[0] * C[1] + M[1] * C[3],
                  M[2] * C[0] + M[3] * C[2],        M[2] * C[1] + M[3] * C[3],
                  M[4] * C[0] + M[5] * C[2] + C[4], M[4] * C[1] + M[5] * C[3] + C[5]};
    std::memcpy(C, r, sizeof r);
    gs->kind = Pdf_Matrix_classify(C);
}

namespace {

// --------------------------------------------------------------- output

// Without a document model (the reader used on its own) output is dropped.
int emit(PdfInterp *in, const Prop *v)
{
    if (!in->edrDoc)
        return Res_ok;
    return Edr_Node_createData(in->edrDoc, in->page, kInsertLast, nullptr, v);
}

int emitBare(PdfInterp *in, uint32_t id, uint16_t value)
{
    Prop v{};
    Prop_setType(&v, id, value);
    return emit(in, &v);
}

} // namespace

// Appends the pending text run as a blob node and starts a new one.
int Pdf_TextRun_flush(Edr_Doc *edrDoc, Edr_Node *page, GlyphRunWriter *run, int reset)
{
    if (!run->pos)
        return Res_ok;
    int err = GlyphRun_plugHole(run);
    if (!err && edrDoc && run->pos)
        err = Edr_Node_createBlob(edrDoc, page, kInsertLast, nullptr, run->buffer, run->pos);
    if (reset) {
        GlyphRun_writerFree(run);
        GlyphRun_writerInit(run);
    }
    return err;
}

int Pdf_Out_flushTextRun(PdfInterp *in)
{
    PdfTextState &t = in->text;
    if (!t.runNonEmpty)
        return Res_ok;
    t.runNonEmpty = 0;
    return Pdf_TextRun_flush(in->edrDoc, in->page, &t.run, 1);
}

int Pdf_Out_begin(PdfDoc *, PdfInterp *in)
{
    GlyphRun_writerInit(&in->text.run);
    in->text.runNonEmpty = 0;
    int err = Res_ok;
    if (in->edrDoc) {
        err = emitBare(in, PropId_hiddenText, 69);
        if (!err) {
            // Paths painted beneath the content go after this property.
            Prop v{};
            Prop_setType(&v, PropId_runMark, 195);
            err = Edr_Node_createData(in->edrDoc, in->page, kInsertLast, &in->underAnchor, &v);
        }
    }
    if (err)
        GlyphRun_writerFree(&in->text.run);
    return err;
}

void Pdf_Out_end(PdfDoc *doc, PdfInterp *in)
{
    int err = Pdf_Out_flushTextRun(in);
    if (err)
        Pdf_Doc_deferError(doc, err);
    GlyphRun_writerFree(&in->text.run);
    GlyphRun_writerInit(&in->text.run);
}

namespace {

// Every property emitted flushes the pending text run first, so that the
// text collected keeps the properties that were in force.
int emitAfterText(PdfInterp *in, const Prop *v)
{
    int err = Pdf_Out_flushTextRun(in);
    return err ? err : emit(in, v);
}

int emitAfterTextBare(PdfInterp *in, uint32_t id, uint16_t value)
{
    int err = Pdf_Out_flushTextRun(in);
    return err ? err : emitBare(in, id, value);
}

int clearTransform(PdfInterp *in)
{
    if (!in->transformSet)
        return Res_ok;
    in->transformSet = 0;
    int err = Pdf_Out_flushTextRun(in);
    return err ? err : emitBare(in, PropId_transform, 0);
}

// Emits m as the transform of what follows unless it is the one in force.
// Images and text share the one record of the transform in force, and the
// text collected so far is flushed first: it keeps the transform it was
// shown under.
int setTransform(PdfInterp *in, const Matrix &m)
{
    if (in->transformSet && std::memcmp(&in->transform, &m, sizeof m) == 0)
        return Res_ok;
    int err = Pdf_Out_flushTextRun(in);
    if (err)
        return err;
    Matrix *copy = static_cast<Matrix *>(Mem_malloc(sizeof(Matrix)));
    if (!copy)
        return Res_noMemory;
    *copy = m;
    in->transformSet = 1;
    in->transform = m;
    Prop v{};
    Prop_setMatrix(&v, PropId_transform, copy);
    err = emit(in, &v);
    Prop_free(&v);
    return err;
}

} // namespace

int Pdf_Out_setOrigin(PdfInterp *in, float x, float y)
{
    if (in->originValid && in->originX == x && in->originY == y)
        return Res_ok;
    in->originValid = 1;
    in->originX = x;
    in->originY = y;
    Prop v{};
    Prop_set(&v, PropId_position, PropType_pointer, uintptr_t(uint32_t(toDevice(x))),
             uint32_t(toDevice(y)));
    return emitAfterText(in, &v);
}

namespace {

// Appends the pending list as a drawing-list node, sharing the words of an
// equal list appended before while the document's table lives.
int appendDrawList(PdfDoc *doc, PdfInterp *in)
{
    const int32_t *words = in->drawList.words;
    uint32_t count = in->drawList.used;
    uint8_t digest[16];
    Edr_Node *same = nullptr;
    int err = Pdf_DrawListTable_lookup(doc, words, count, digest, &same);
    if (err)
        return err;
    if (same)
        return Edr_Node_shareDrawList(in->edrDoc, in->page, kInsertLast, nullptr, same);
    Edr_Node *node = nullptr;
    err = Edr_Node_createDrawList(in->edrDoc, in->page, kInsertLast, &node, words, count);
    if (err)
        return err;
    return Pdf_DrawListTable_insert(doc, in->edrDoc, node, digest);
}

} // namespace

int Pdf_Out_flushDrawList(PdfDoc *doc, PdfInterp *in)
{
    if (!in->drawList.used)
        return Res_ok;
    // Text shown before the paths stays below them.
    int err = Pdf_Out_flushTextRun(in);
    if (!err)
        err = clearTransform(in);
    if (!err)
        err = Pdf_Out_setOrigin(in, 0, 0);
    if (!err && in->edrDoc)
        err = appendDrawList(doc, in);
    DrawStyle_free(&in->drawList);
    DrawStyle_init(&in->drawList);
    return err;
}

// Emits path (taken over) as a clip with the pending rule.
int Pdf_Out_clip(PdfDoc *doc, PdfInterp *in, Path *path)
{
    uint32_t mode = in->clipMode;
    in->clipMode = 0;
    if (!path)
        return Res_pdfSyntax;
    int err = Pdf_Out_flushTextRun(in);
    if (!err)
        err = Pdf_Out_flushDrawList(doc, in);
    if (!err)
        err = clearTransform(in);
    if (!err)
        err = Pdf_Out_setOrigin(in, 0, 0);
    if (err) {
        Path_destroy(path);
        return err;
    }
    ClipPath *c = nullptr;
    err = ClipPath_create(path, &c);
    if (err)
        return err;
    Prop v{};
    ClipPath_setValue(&v, c, mode == 1);
    err = emit(in, &v);
    ClipPath_release(c);
    if (!err)
        in->gs->clipCount++;
    return err;
}

int Pdf_Out_popClips(PdfDoc *doc, PdfInterp *in)
{
    // Paths are kept in device units with their paint, so only a clip
    // ends what the pending drawing list may hold: without one, the paths
    // on either side of a restore stay in one list (a page of paths each
    // between q and Q would otherwise make a node of every path).
    if (!in->gs->clipCount)
        return Res_ok;
    int err = Pdf_Out_flushTextRun(in);
    if (!err)
        err = Pdf_Out_flushDrawList(doc, in);
    while (!err && in->gs->clipCount) {
        err = emitBare(in, kPropShape, kClipEnd);
        if (!err)
            in->gs->clipCount--;
    }
    return err;
}

namespace {

uint32_t packColour(const PdfColourSpace *cs)
{
    uint8_t b[4];
    Pdf_Cs_toRgba(cs, b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

enum : int {
    kRuleNonzero = 201,
    kRuleEvenOdd = 202,
};

} // namespace

// Paints the current path; applies a pending clip afterwards.
namespace {

// Puts the paths painted beneath the page's content into the page: after
// the page's opening properties, or after the list put there before, so
// the page's own drawing and text come over them. Its coordinates are the
// page's, so no property of the content needs to be in force.
int flushUnderList(PdfInterp *in)
{
    int err = Res_ok;
    if (in->underList.used && in->edrDoc) {
        // The list is drawn from the page's origin, which the content's own
        // nodes (all after it) set again before they draw.
        Edr_Node *at = nullptr, *node = nullptr;
        Prop v{};
        Prop_set(&v, PropId_position, PropType_pointer, 0, 0);
        err = Edr_Node_createData(in->edrDoc, in->underAnchor ? in->underAnchor : in->page,
                                  in->underAnchor ? Edr_Insert_after : Edr_Insert_firstChild, &at,
                                  &v);
        if (!err)
            err = Edr_Node_createDrawList(in->edrDoc, at, Edr_Insert_after, &node,
                                          in->underList.words, in->underList.used);
        if (at) {
            if (in->underAnchor)
                Edr_Node_release(in->edrDoc, in->underAnchor);
            in->underAnchor = at;
        }
        if (!err) {
            // Only the node is kept, as the next list's anchor; its list
            // belongs to the page alone. The adjustment takes the document's
            // lock and answers 0 for a drawing-list node.
            (void)Edr_Node_adjustDrawListShares(in->edrDoc, node, -1);
            if (in->underAnchor)
                Edr_Node_release(in->edrDoc, in->underAnchor);
            in->underAnchor = node;
        }
    }
    DrawStyle_free(&in->underList);
    DrawStyle_init(&in->underList);
    return err;
}

} // namespace

int Pdf_Out_paintPath(PdfDoc *doc, PdfInterp *in, int stroke, int fill, int rule)
{
    // Hidden optional content paints nothing; its clips still apply.
    if (in->hiddenFrom)
        stroke = fill = 0;
    int err = Res_ok;
    PdfGState *gs = in->gs;
    Path *clip = nullptr;
    if (in->clipMode) {
        clip = Path_clone(in->path);
        if (!clip) {
            in->clipMode = 0;
            Path_reset(in->path);
            return Res_pdfSyntax;
        }
    }
    // The list the paint goes to is flushed first when the paint's record
    // (its packed path, a header word, a spare word and up to eight words
    // of paint and sizes) would take it past the limit, so that no list
    // grows beyond it; a record larger than the limit gets a list of its
    // own.
    if ((stroke || fill) && !Path_isEmpty(in->path)) {
        DrawStyle *target = gs->blendUnder ? &in->underList : &in->drawList;
        if (Path_pack(in->path) != Res_ok) {
            Path_destroy(clip);
            in->clipMode = 0;
            Path_reset(in->path);
            return Res_noMemory;
        }
        uint64_t record = uint64_t(Path_wordCount(in->path)) + 10;
        if (target->used && target->used + record > kDrawListLimit &&
            (err = gs->blendUnder ? flushUnderList(in) : Pdf_Out_flushDrawList(doc, in)) !=
                Res_ok) {
            Path_destroy(clip);
            in->clipMode = 0;
            Path_reset(in->path);
            return err;
        }
    }
    if (!stroke && !fill) {
        Path_reset(in->path);
    } else {
        DrawPaint &p = in->paint;
        p.fillColour = fill ? packColour(&gs->fill) : 0;
        p.strokeColour = stroke ? packColour(&gs->stroke) : 0;
        p.fillRule = rule == kRuleEvenOdd ? 1 : 0;
        uint32_t flags = gs->lineWidth == 0.0f ? 1u : 0u;
        double wa = double(gs->m[0]) * gs->lineWidth, wb = double(gs->m[1]) * gs->lineWidth;
        // A matrix past the float range may give a product that is not a
        // number (an endless scale times a zero width): it counts as one,
        // as a zero product does, rather than reaching the pen as garbage.
        if (wa == 0 || wa != wa)
            wa = 1.0;
        if (wb == 0 || wb != wb)
            wb = 1.0;
        double w = std::fabs(wa) > std::fabs(wb) ? std::fabs(wa) : std::fabs(wb);
        double width = w + 0.5;
        p.penWidth = width >= 2147483647.0 ? INT32_MAX : int32_t(width);
        if (gs->lineJoin == 1)
            flags |= 1u << 1;
        else if (gs->lineJoin == 2)
            flags |= 2u << 1;
        // An endless width times a limit of 0 is no number either: 0.
        double miter = w * gs->miterLimit;
        p.penParam5 = miter >= 2147483647.0 ? INT32_MAX : !(miter > 0) ? 0 : int32_t(miter);
        if (gs->lineCap == 1)
            flags |= (1u << 3) | (1u << 5);
        else if (gs->lineCap == 2)
            flags |= (2u << 3) | (2u << 5);
        p.penFlags = flags;
        p.penParam6 = 1;
        p.penParam7 = 1;
        p.penParam8 = 0;
        err = DrawStyle_appendPath(gs->blendUnder ? &in->underList : &in->drawList, in->path, &p);
        Path_reset(in->path);
        if (err) {
            Path_destroy(clip);
            in->clipMode = 0;
            return err;
        }
    }
    if (clip)
        err = Pdf_Out_clip(doc, in, clip);
    return err;
}

namespace {

// ------------------------------------------------------- graphics state

} // namespace

int Pdf_GState_save(PdfInterp *in)
{
    PdfGState *s = static_cast<PdfGState *>(Mem_malloc(sizeof(PdfGState)));
    if (!s)
        return Res_noMemory;
    *s = *in->gs;
    s->clipCount = 0;
    s->previous = in->gs;
    in->gs = s;
    return Res_ok;
}

int Pdf_GState_restore(PdfDoc *doc, PdfInterp *in)
{
    PdfGState *s = in->gs;
    if (!s->previous)
        return Res_pdfNoSavedState;
    int err = Pdf_Out_popClips(doc, in);
    in->gs = s->previous;
    if (s->font != in->gs->font)
        releaseFont(in, s->font);
    Mem_free(s);
    // The level below may have another matrix, horizontal scaling, rise or
    // font size: the text caches built on the popped level no longer hold.
    // Text shown outside a text object has no "BT" to rebuild them, and
    // would be placed by the popped level's matrix.
    in->text.renderValid = 0;
    in->text.advanceValid = 0;
    in->text.fontFlag = 0;
    return err;
}

namespace {

// ---------------------------------------------------------------- images

// Appends image (taken over) as an image node under a transform that maps
// its width x height pixels onto the unit square of the current matrix.
int drawImage(PdfDoc *doc, PdfInterp *in, ImageHandle *image, int32_t width, int32_t height)
{
    // Text collected before the image goes in first, also when the image
    // needs no property of its own (its transform and origin already in
    // force): the page keeps the content's painting order.
    int err = Pdf_Out_flushTextRun(in);
    if (!err)
        err = Pdf_Out_flushDrawList(doc, in);
    if (!err && (width <= 0 || height <= 0))
        err = Res_pdfSyntax;
    if (!err) {
        const float *m = in->gs->m;
        // A matrix that left the float range holds infinities, which
        // saturate, and where one met a zero no number at all, which
        // counts as 0.
        Matrix t{truncated(double(m[0]) * 72 / width),
                 truncated(double(m[1]) * 72 / width),
                 truncated(double(m[2]) * 72 / height),
                 truncated(double(m[3]) * 72 / height),
                 truncated(m[4]),
                 truncated(m[5])};
        err = setTransform(in, t);
    }
    if (!err)
        err = Pdf_Out_setOrigin(in, 0, 0);
    if (err || !in->edrDoc) {
        ImageHandle_release(image);
        return err;
    }
    // The node takes the handle only when it is made: on failure the
    // handle is still the caller's to let go.
    err = Edr_Node_createImageFrom(in->edrDoc, in->page, kInsertLast, nullptr, image);
    if (err)
        ImageHandle_release(image);
    return err;
}

// The inline image's key/value operands as a dictionary (null when there
// are none). 0, Res_pdfSyntax for a key that is not a name, 1.
int inlineDict(PdfDoc *doc, PdfInterp *in, PdfObj **out)
{
    *out = nullptr;
    if (in->operandCount % 2) {
        Pdf_Interp_clearOperands(doc, in);
        return Res_pdfSyntax;
    }
    PdfObj *dict = nullptr;
    int err = Pdf_Dict_new(&dict);
    uint32_t n = in->operandCount;
    in->operandCount = 0;
    // Pairs are taken from the top of the stack, value first, then key: the
    // last pair written is added first, so it is the one a repeated key
    // finds.
    for (uint32_t i = n; i >= 2;) {
        i -= 2;
        if (err) {
            Pdf_Obj_release(doc, in->operands[i]);
            Pdf_Obj_release(doc, in->operands[i + 1]);
            continue;
        }
        err = Pdf_Dict_add(doc, dict, in->operands[i], in->operands[i + 1]);
        if (err == Res_pdfSyntax) {
            Pdf_Obj_release(doc, in->operands[i]);
            Pdf_Obj_release(doc, in->operands[i + 1]);
        }
    }
    if (err) {
        Pdf_Obj_release(doc, dict);
        return err;
    }
    *out = dict;
    return Res_ok;
}

// ------------------------------------------------------------- handlers

int opNone(PdfDoc *, PdfInterp *)
{
    return Res_ok;
}

// Operators that draw nothing here (marked content, shadings, a Type 3
// glyph's metrics): their operands are taken.
int opTakeOneOperand(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_expectOperands(doc, in, 1);
}

int opTakeTwoOperands(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_expectOperands(doc, in, 2);
}

int opTakeSixOperands(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_expectOperands(doc, in, 6);
}

// Marked content: a sequence tagged /OC whose properties (a resource
// of the "Properties" category, or a dictionary) are hidden optional
// content hides what is painted until its "EMC".
int opBDC(PdfDoc *doc, PdfInterp *in)
{
    in->markedDepth++;
    if (in->operandCount == 2 && !in->hiddenFrom) {
        PdfObj *tag = in->operands[0], *oc = in->operands[1];
        if (tag->type == PdfObj_name && !std::strcmp(tag->value.name, "OC")) {
            if (oc->type == PdfObj_name && Pdf_Res_lookup(doc, "Properties", oc->value.name, &oc))
                oc = nullptr;
            if (oc && Pdf_Oc_isHidden(doc, oc))
                in->hiddenFrom = in->markedDepth;
        }
    }
    return Pdf_Interp_expectOperands(doc, in, 2);
}

int opBMC(PdfDoc *doc, PdfInterp *in)
{
    in->markedDepth++;
    return Pdf_Interp_expectOperands(doc, in, 1);
}

int opEMC(PdfDoc *, PdfInterp *in)
{
    if (in->markedDepth) {
        if (in->hiddenFrom == in->markedDepth)
            in->hiddenFrom = 0;
        in->markedDepth--;
    }
    return Res_ok;
}

int opQ(PdfDoc *doc, PdfInterp *in)
{
    if (in->gs == in->floor)
        return Res_pdfNoSavedState;
    return Pdf_GState_restore(doc, in);
}

int opq(PdfDoc *, PdfInterp *in)
{
    return Pdf_GState_save(in);
}

int opcm(PdfDoc *doc, PdfInterp *in)
{
    float m[6];
    int err = popNumbers(doc, in, m, 6);
    if (!err) {
        Pdf_GState_concat(in->gs, m);
        // Text placed after this goes through the new matrix.
        in->text.renderValid = 0;
    }
    return err;
}

int opw(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->lineWidth);
}

int opM(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->miterLimit);
}

int opi(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->flatness);
}

} // namespace

int Pdf_GState_setLineCap(PdfGState *gs, int32_t v)
{
    gs->lineCap = v < 3 ? v : 0;
    return v < 3 ? Res_ok : Res_pdfBadLineCap;
}

int Pdf_GState_setLineJoin(PdfGState *gs, int32_t v)
{
    gs->lineJoin = v < 3 ? v : 0;
    return v < 3 ? Res_ok : Res_pdfBadLineJoin;
}

namespace {

int opJ(PdfDoc *doc, PdfInterp *in)
{
    int32_t v = 0;
    int err = Pdf_Interp_popInt(doc, in, &v);
    return err ? err : Pdf_GState_setLineCap(in->gs, v);
}

int opj(PdfDoc *doc, PdfInterp *in)
{
    int32_t v = 0;
    int err = Pdf_Interp_popInt(doc, in, &v);
    return err ? err : Pdf_GState_setLineJoin(in->gs, v);
}

int opgs(PdfDoc *doc, PdfInterp *in)
{
    PdfObj *nameObj = nullptr;
    const char *name = nullptr;
    int err = Pdf_Interp_popName(doc, in, &nameObj, &name);
    if (err) {
        Pdf_Obj_release(doc, nameObj);
        return err;
    }
    PdfObj *dict = nullptr;
    err = Pdf_Res_lookup(doc, "ExtGState", name, &dict);
    PdfObj *v = nullptr;
    PdfGState *gs = in->gs;
    // "Font" first ([font-dictionary size], as "Tf" sets them), then the
    // line parameters; the first error ends the operator.
    if (!err && dict && !(err = Pdf_Obj_dictGet(doc, "Font", dict, &v)) && v) {
        PdfObj *font = nullptr, *size = nullptr;
        float points = 0;
        if (v->type != PdfObj_array)
            err = Res_pdfNotArray;
        if (!err)
            err = Pdf_Obj_arrayGet(doc, 0, v, &font);
        if (!err)
            err = Pdf_Obj_arrayGet(doc, 1, v, &size);
        if (!err)
            err = Pdf_Obj_getNumber(doc, size, &points);
        if (!err)
            err = Pdf_GState_setFont(doc, in, points, font);
    }
    if (!err && dict && !(err = Pdf_Obj_dictGet(doc, "LW", dict, &v)) && v)
        err = Pdf_Obj_getNumber(doc, v, &gs->lineWidth);
    int32_t i = 0;
    if (!err && dict && !(err = Pdf_Obj_dictGet(doc, "LC", dict, &v)) && v &&
        !(err = Pdf_Obj_getInt(doc, v, &i)))
        err = Pdf_GState_setLineCap(gs, i);
    if (!err && dict && !(err = Pdf_Obj_dictGet(doc, "LJ", dict, &v)) && v &&
        !(err = Pdf_Obj_getInt(doc, v, &i)))
        err = Pdf_GState_setLineJoin(gs, i);
    if (!err && dict && !(err = Pdf_Obj_dictGet(doc, "ML", dict, &v)) && v)
        err = Pdf_Obj_getNumber(doc, v, &gs->miterLimit);
    if (!err && dict && in->overlay && !(err = Pdf_Obj_dictGet(doc, "BM", dict, &v)) && v) {
        // A name, or an array whose first name is used.
        if (v->type == PdfObj_array)
            err = Pdf_Obj_arrayGet(doc, 0, v, &v);
        const char *mode = nullptr;
        if (!err && v && v->type == PdfObj_name)
            mode = v->value.name;
        if (mode)
            gs->blendUnder = std::strcmp(mode, "Normal") && std::strcmp(mode, "Compatible");
    }
    Pdf_Obj_release(doc, nameObj);
    return err;
}

int setColourSpace(PdfDoc *doc, PdfInterp *in, PdfColourSpace *cs)
{
    PdfObj *o = nullptr;
    int err = Pdf_Interp_popObject(in, &o);
    if (err)
        return err;
    // A space that cannot be used leaves the current one in force.
    PdfColourSpace parsed{};
    err = Pdf_Cs_parse(doc, o, &parsed);
    if (!err) {
        // An Indexed lookup inside a direct array operand goes with it; the
        // record keeps the lookup's type for the colour operators.
        if (o->type != PdfObj_name)
            parsed.lookup = nullptr;
        *cs = parsed;
    }
    Pdf_Obj_release(doc, o);
    return err;
}

} // namespace

int Pdf_Interp_setColour(PdfDoc *doc, PdfInterp *in, PdfColourSpace *cs)
{
    int err = Pdf_Cs_setColourFromOperands(doc, cs, in->operands, in->operandCount);
    Pdf_Interp_clearOperands(doc, in);
    return err;
}

namespace {

int setDeviceColour(PdfDoc *doc, PdfInterp *in, PdfColourSpace *cs, const char *name)
{
    int err = Pdf_Cs_fromName(doc, name, cs);
    if (err) {
        Pdf_Interp_clearOperands(doc, in);
        return err;
    }
    return Pdf_Interp_setColour(doc, in, cs);
}

int opCS(PdfDoc *doc, PdfInterp *in)
{
    return setColourSpace(doc, in, &in->gs->stroke);
}
int opcs(PdfDoc *doc, PdfInterp *in)
{
    return setColourSpace(doc, in, &in->gs->fill);
}
int opSC(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_setColour(doc, in, &in->gs->stroke);
}
int opsc(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_setColour(doc, in, &in->gs->fill);
}
int opG(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->stroke, "DeviceGray");
}
int opg(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->fill, "DeviceGray");
}
int opRG(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->stroke, "DeviceRGB");
}
int oprg(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->fill, "DeviceRGB");
}
int opK(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->stroke, "DeviceCMYK");
}
int opk(PdfDoc *doc, PdfInterp *in)
{
    return setDeviceColour(doc, in, &in->gs->fill, "DeviceCMYK");
}

// Path construction: points go into the path in device units.
int opm(PdfDoc *doc, PdfInterp *in)
{
    float v[2];
    int err = popNumbers(doc, in, v, 2);
    if (err)
        return err;
    PdfGState *gs = in->gs;
    gs->cx = in->startX = v[0];
    gs->cy = in->startY = v[1];
    int32_t x, y;
    devicePoint(gs, v[0], v[1], &x, &y);
    return Path_moveTo(in->path, x, y);
}

int opl(PdfDoc *doc, PdfInterp *in)
{
    float v[2];
    int err = popNumbers(doc, in, v, 2);
    if (err)
        return err;
    PdfGState *gs = in->gs;
    gs->cx = v[0];
    gs->cy = v[1];
    int32_t x, y;
    devicePoint(gs, v[0], v[1], &x, &y);
    return Path_lineTo(in->path, x, y);
}

int curve(PdfInterp *in, const float *p)
{
    PdfGState *gs = in->gs;
    int32_t d[6];
    for (int i = 0; i < 3; i++)
        devicePoint(gs, p[2 * i], p[2 * i + 1], &d[2 * i], &d[2 * i + 1]);
    gs->cx = p[4];
    gs->cy = p[5];
    return Path_curveTo(in->path, d[0], d[1], d[2], d[3], d[4], d[5]);
}

int opc(PdfDoc *doc, PdfInterp *in)
{
    float v[6];
    int err = popNumbers(doc, in, v, 6);
    return err ? err : curve(in, v);
}

int opv(PdfDoc *doc, PdfInterp *in)
{
    float v[4];
    int err = popNumbers(doc, in, v, 4);
    if (err)
        return err;
    const float p[6] = {in->gs->cx, in->gs->cy, v[0], v[1], v[2], v[3]};
    return curve(in, p);
}

int opy(PdfDoc *doc, PdfInterp *in)
{
    float v[4];
    int err = popNumbers(doc, in, v, 4);
    if (err)
        return err;
    const float p[6] = {v[0], v[1], v[2], v[3], v[2], v[3]};
    return curve(in, p);
}

int closeSubpath(PdfDoc *doc, PdfInterp *in)
{
    in->gs->cx = in->startX;
    in->gs->cy = in->startY;
    int err = Path_close(in->path);
    if (err)
        Pdf_Doc_deferError(doc, err);
    return Res_ok;
}

int oph(PdfDoc *doc, PdfInterp *in)
{
    return closeSubpath(doc, in);
}

// Adds the rectangle (x, y, w, h) of user space to path in device units and
// moves to its first corner. Under rotation or skew the rectangle is the
// four transformed corners, so that it turns with the content; otherwise
// the two transformed corners span it.
int addUserRect(const PdfGState *gs, Path *path, float x, float y, float w, float h)
{
    int32_t x0, y0, x1, y1;
    devicePoint(gs, x, y, &x0, &y0);
    int err;
    if (gs->kind & kKindSkew) {
        int32_t x2, y2, x3, y3;
        devicePoint(gs, x + w, y, &x1, &y1);
        devicePoint(gs, x + w, y + h, &x2, &y2);
        devicePoint(gs, x, y + h, &x3, &y3);
        err = Path_moveTo(path, x0, y0);
        if (!err)
            err = Path_lineTo(path, x1, y1);
        if (!err)
            err = Path_lineTo(path, x2, y2);
        if (!err)
            err = Path_lineTo(path, x3, y3);
        if (!err)
            err = Path_close(path);
    } else {
        devicePoint(gs, x + w, y + h, &x1, &y1);
        const Rect r{x0, y0, x1, y1};
        err = Path_addRect(path, &r);
    }
    if (!err)
        err = Path_moveTo(path, x0, y0);
    return err;
}

int opre(PdfDoc *doc, PdfInterp *in)
{
    float v[4];
    int err = popNumbers(doc, in, v, 4);
    if (err)
        return err;
    PdfGState *gs = in->gs;
    gs->cx = v[0];
    gs->cy = v[1];
    return addUserRect(gs, in->path, v[0], v[1], v[2], v[3]);
}

int opS(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 1, 0, kRuleNonzero);
}
int ops(PdfDoc *doc, PdfInterp *in)
{
    // Always 0: a failure to close is kept as the document's deferred error.
    (void)closeSubpath(doc, in);
    return opS(doc, in);
}
int opf(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 0, 1, kRuleNonzero);
}
int opfStar(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 0, 1, kRuleEvenOdd);
}
int opB(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 1, 1, kRuleNonzero);
}
int opBStar(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 1, 1, kRuleEvenOdd);
}
int opb(PdfDoc *doc, PdfInterp *in)
{
    // Always 0, as for s.
    (void)closeSubpath(doc, in);
    return opB(doc, in);
}
int opbStar(PdfDoc *doc, PdfInterp *in)
{
    // Always 0, as for s.
    (void)closeSubpath(doc, in);
    return opBStar(doc, in);
}
int opn(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_paintPath(doc, in, 0, 0, kRuleNonzero);
}

int opW(PdfDoc *, PdfInterp *in)
{
    in->clipMode = 2;
    return Res_ok;
}

int opWStar(PdfDoc *, PdfInterp *in)
{
    in->clipMode = 1;
    return Res_ok;
}

int opd(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_expectOperands(doc, in, 2);
}

// The rendering intent: one name, taken and not used.
int opri(PdfDoc *doc, PdfInterp *in)
{
    if (in->operandCount != 1)
        return Pdf_Interp_expectOperands(doc, in, 1);
    PdfObj *nameObj = nullptr;
    const char *name = nullptr;
    int err = Pdf_Interp_popName(doc, in, &nameObj, &name);
    Pdf_Obj_release(doc, nameObj);
    return err;
}

// ----------------------------------------------------------------- text

void invalidateText(PdfInterp *in)
{
    in->text.renderValid = 0;
    in->text.advanceValid = 0;
}

int opBT(PdfDoc *, PdfInterp *in)
{
    identity(in->text.tm);
    identity(in->text.tlm);
    invalidateText(in);
    in->text.fontFlag = 0;
    return Res_ok;
}

int opTc(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->charSpacing);
}
int opTw(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->wordSpacing);
}
int opTL(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popNumber(doc, in, &in->gs->leading);
}

int opTz(PdfDoc *doc, PdfInterp *in)
{
    float v = 0;
    int err = Pdf_Interp_popNumber(doc, in, &v);
    if (!err) {
        in->gs->hScale = float(double(v) / 100.0);
        invalidateText(in);
    }
    return err;
}

int opTs(PdfDoc *doc, PdfInterp *in)
{
    int err = Pdf_Interp_popNumber(doc, in, &in->gs->rise);
    if (!err)
        in->text.renderValid = 0;
    return err;
}

int opTr(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Interp_popInt(doc, in, &in->gs->renderMode);
}

} // namespace

void Pdf_Text_moveLine(PdfInterp *in, float tx, float ty)
{
    float *l = in->text.tlm;
    l[4] = tx * l[0] + ty * l[2] + l[4];
    l[5] = tx * l[1] + ty * l[3] + l[5];
    std::memcpy(in->text.tm, l, sizeof in->text.tm);
    invalidateText(in);
}

namespace {

int opTd(PdfDoc *doc, PdfInterp *in)
{
    float v[2];
    int err = popNumbers(doc, in, v, 2);
    if (!err)
        Pdf_Text_moveLine(in, v[0], v[1]);
    return err;
}

int opTD(PdfDoc *doc, PdfInterp *in)
{
    float v[2];
    int err = popNumbers(doc, in, v, 2);
    if (!err) {
        in->gs->leading = -v[1];
        Pdf_Text_moveLine(in, v[0], v[1]);
    }
    return err;
}

int opTStar(PdfDoc *, PdfInterp *in)
{
    Pdf_Text_moveLine(in, 0, -in->gs->leading);
    return Res_ok;
}

int opTm(PdfDoc *doc, PdfInterp *in)
{
    float v[6];
    int err = popNumbers(doc, in, v, 6);
    if (!err) {
        std::memcpy(in->text.tlm, v, sizeof v);
        std::memcpy(in->text.tm, v, sizeof v);
        invalidateText(in);
    }
    return err;
}

} // namespace

int Pdf_GState_setFont(PdfDoc *doc, PdfInterp *in, float size, PdfObj *fontDict)
{
    PdfGState *gs = in->gs;
    gs->fontSize = size;
    // The factor of "TJ" adjustments follows the size, also when "gs" sets
    // the font in the middle of a text object.
    in->text.fontFlag = 0;
    if (gs->font && (!gs->previous || gs->previous->font != gs->font))
        releaseFont(in, gs->font);
    gs->font = nullptr;
    return Pdf_Font_selectRemembered(doc, fontDict, &in->fontMemo, &gs->font);
}

namespace {

int opTf(PdfDoc *doc, PdfInterp *in)
{
    float size = 0;
    int err = Pdf_Interp_popNumber(doc, in, &size);
    if (err)
        return err;
    in->text.fontFlag = 0;
    PdfObj *nameObj = nullptr;
    const char *name = nullptr;
    PdfObj *dict = nullptr;
    err = Pdf_Interp_popName(doc, in, &nameObj, &name);
    if (!err)
        err = Pdf_Res_lookup(doc, "Font", name, &dict);
    if (!err && !dict)
        err = Res_pdfSyntax;
    if (!err)
        err = Pdf_GState_setFont(doc, in, size, dict);
    Pdf_Obj_release(doc, nameObj);
    return err;
}

// "ID": the inline image's key/value pairs become its dictionary and its
// data, read through the lexer, an image drawn at the current matrix. With
// images disabled the data are only stepped over.
int opID(PdfDoc *doc, PdfInterp *in)
{
    // Without a document model (the reader used on its own) nothing is
    // drawn, so nothing is decoded either.
    if (!doc->imagesEnabled || !in->edrDoc) {
        Pdf_Interp_clearOperands(doc, in);
        return Pdf_Img_skipInlineData(in->lexer);
    }
    // An image met again at the same place of the same content (a glyph
    // procedure shown many times, a form drawn again) is decoded once:
    // its data are stepped over by their length.
    const uint32_t fill = Pdf_Interp_fillRgb(in);
    uint64_t key = 0, streamPos = 0, end = 0;
    int keyed = Pdf_Lex_getStreamPos(in->lexer, &key, &streamPos) == Res_ok;
    ImageHandle *image = nullptr;
    int32_t w = 0, h = 0;
    int err = keyed ? Pdf_ImageCache_lookupInline(doc, key, streamPos, fill, &image, &w, &h, &end)
                    : int(Res_ok);
    if (err)
        return err;
    if (image) {
        Pdf_Interp_clearOperands(doc, in);
        err = Pdf_Lex_skipTo(in->lexer, Pdf_Lex_tell(in->lexer) + (end - key));
        if (err) {
            ImageHandle_release(image);
            return err;
        }
        return drawImage(doc, in, image, w, h);
    }
    PdfObj *dict = nullptr;
    err = inlineDict(doc, in, &dict);
    if (err) {
        // Only steps over the data (always 0); the dictionary's error is the one reported.
        (void)Pdf_Img_skipInlineData(in->lexer);
        return err;
    }
    err = Pdf_Img_load(doc, dict, in->lexer, fill, &image, &w, &h);
    Pdf_Obj_release(doc, dict);
    // The cache keeps a handle of its own; without one the image is only
    // not shared.
    ImageHandle *kept = nullptr;
    if (!err && keyed && ImageHandle_clone(image, &kept) == Res_ok)
        (void)Pdf_ImageCache_insertInline(doc, kept, w, h, key, streamPos, fill,
                                          Pdf_Lex_tell(in->lexer));
    // A failed image is left out (its data were read) and the page goes on.
    if (err && err != Res_stopRequested && err != Res_noMemory) {
        Pdf_Doc_deferError(doc, err);
        Pdf_Doc_warn(doc, PdfWarn_image);
        return Res_ok;
    }
    if (err)
        return err;
    return drawImage(doc, in, image, w, h);
}

int opDo(PdfDoc *doc, PdfInterp *in)
{
    PdfObj *nameObj = nullptr;
    const char *name = nullptr;
    int err = Pdf_Interp_popName(doc, in, &nameObj, &name);
    // Hidden optional content draws no objects.
    if (!err && !in->hiddenFrom)
        err = Pdf_XObj_do(doc, in, name);
    Pdf_Obj_release(doc, nameObj);
    return err;
}

// The word spacing of the current font: it goes with the one-byte code
// 32 alone, so a composite font whose CMap reads byte 32 as the start of a
// longer code (the two-byte codes of Identity-H) has none, and the codes
// that read as spaces there are not widened.
float wordSpacingOf(const PdfGState *gs)
{
    const PdfNativeFont *native = gs->font ? gs->font->native : nullptr;
    if (!native || !native->cmap ||
        (native->encoding != PdfEnc_cmapSubstitute && native->encoding != PdfEnc_cmapEmbedded))
        return gs->wordSpacing;
    const uint8_t window[6] = {32, 0, 0, 0, 0, 0};
    uint32_t length = 0;
    (void)CMap_lookup(native->cmap, window, &length);
    return length >= 2 ? 0.0f : gs->wordSpacing;
}

} // namespace

// Advances the text position by the width of count codes in the current
// font and the adjustment (thousandths of text space, as in "TJ").
int Pdf_Font_measureAdvance(PdfInterp *in, const char16_t *codes, uint32_t count, float adjustment)
{
    PdfGState *gs = in->gs;
    PdfTextState &t = in->text;
    int64_t width = 0;
    if (codes && count) {
        int err = Pdf_Font_measureWidth(gs->font, gs->fontSize, gs->charSpacing, wordSpacingOf(gs),
                                        codes, count, &width);
        if (err)
            return err;
    }
    if (!t.advanceValid) {
        t.advA = t.tm[0] * gs->hScale / 65536.0f;
        t.advB = t.tm[1] * gs->hScale / 65536.0f;
        t.advanceValid = 1;
    }
    float w = float(width);
    if (adjustment != 0) {
        if (!t.fontFlag) {
            t.adjustFactor = gs->fontSize * 65.536f;
            t.fontFlag = 1;
        }
        w -= adjustment * t.adjustFactor;
    }
    t.tm[4] += t.advA * w;
    t.tm[5] += t.advB * w;
    return Res_ok;
}

namespace {

void buildRenderCache(PdfInterp *in)
{
    PdfGState *gs = in->gs;
    PdfTextState &t = in->text;
    const float *C = gs->m, *T = t.tm;
    float *R = t.r;
    if (gs->kind & kKindScale) {
        R[0] = C[0] * T[0];
        R[1] = C[3] * T[1];
        R[2] = C[0] * T[2];
        R[3] = C[3] * T[3];
    } else if (gs->kind & kKindUnit) {
        R[0] = T[0];
        R[1] = T[1];
        R[2] = T[2];
        R[3] = T[3];
    } else {
        R[0] = R[1] = R[2] = R[3] = 0;
    }
    if (gs->kind & kKindSkew) {
        R[0] += C[2] * T[1];
        R[1] += C[1] * T[0];
        R[2] += C[2] * T[3];
        R[3] += C[1] * T[2];
    }
    R[0] *= gs->hScale;
    R[1] *= gs->hScale;
    t.ox = gs->rise * R[2];
    t.oy = gs->rise * R[3];
    if (gs->kind & kKindTranslate) {
        t.ox += C[4];
        t.oy += C[5];
    }
    t.renderValid = 1;
    t.plainScale = R[1] == 0 && R[2] == 0 && R[0] == R[3] && R[0] > 0;
}

} // namespace

int Pdf_Out_setIfChanged(PdfInterp *in, uint32_t id, uint32_t value, uint32_t *last)
{
    if (*last == value)
        return Res_ok;
    *last = value;
    return emitAfterTextBare(in, id, uint16_t(value));
}

int Pdf_Out_setFontName(PdfDoc *doc, PdfInterp *in, const char *name)
{
    PdfTextState &t = in->text;
    if (t.fontNameValid &&
        ((!name && !t.fontName) || (name && t.fontName && std::strcmp(name, t.fontName) == 0)))
        return Res_ok;
    char *copy = nullptr;
    if (name) {
        size_t n = std::strlen(name);
        copy = static_cast<char *>(Mem_malloc(n + 1));
        if (!copy)
            return Res_noMemory;
        std::memcpy(copy, name, n + 1);
    }
    Mem_free(t.fontName);
    t.fontName = copy;
    t.fontNameValid = 1;
    if (!name)
        return Res_ok;
    int err = Pdf_Out_flushTextRun(in);
    if (err)
        return err;
    char16_t *u = nullptr;
    err = Charset_toUstr(doc->context, name, &u, 1);
    if (err)
        return err;
    uint32_t length = 0;
    while (u[length])
        length++;
    Prop v{};
    Prop_setUstr(&v, PropId_fontFamily, u, length);
    err = emit(in, &v);
    Prop_free(&v);
    return err;
}

int Pdf_Out_setFont(PdfDoc *doc, PdfInterp *in)
{
    PdfTextState &t = in->text;
    PdfFontSel *font = in->gs->font;
    if (t.font == font && t.fontNameValid)
        return Res_ok;
    t.font = font;
    int err = Pdf_Out_setFontName(doc, in, font ? font->names : nullptr);
    if (!err && font)
        err = Pdf_Out_setIfChanged(in, PropId_fontWeight, font->weight, &t.weight);
    if (!err && font)
        err = Pdf_Out_setIfChanged(in, PropId_fontVariant, font->variant, &t.variant);
    if (!err && font)
        err = Pdf_Out_setIfChanged(in, PropId_fontStyle, font->style, &t.style);
    return err;
}

int Pdf_Out_setTransform(PdfInterp *in, int set, const int32_t *words)
{
    if (!set)
        return clearTransform(in);
    return setTransform(in, Matrix{words[0], words[1], words[2], words[3], words[4], words[5]});
}

namespace {

// The pen point of the text matrix on the page (y up), the rise included.
void textOrigin(PdfInterp *in, float *x, float *y)
{
    PdfGState *gs = in->gs;
    PdfTextState &t = in->text;
    if (!t.renderValid)
        buildRenderCache(in);
    *x = t.tm[4];
    *y = t.tm[5];
    uint32_t saved = gs->kind;
    gs->kind &= ~uint32_t(kKindTranslate);
    Pdf_Matrix_transformPoint(gs, x, y);
    gs->kind = saved;
    *x += t.ox;
    *y += t.oy;
}

// Whether text in the rendering mode of gs paints no glyphs: mode 3
// (invisible) and mode 7, which only adds the glyphs to the clipping path
// and neither fills nor strokes them.
bool paintsNoGlyphs(const PdfGState *gs)
{
    return gs->renderMode == 3 || gs->renderMode == 7;
}

// Notes where the run just shown ends, its glyphs' advance taken. A run
// that repeats drawn text leaves the pen where the text read ended; when
// it is a piece of a run drawn again, the next piece starts where it ends.
void notePenEnd(PdfInterp *in)
{
    PdfTextState &t = in->text;
    if (t.runRepeats) {
        if (t.runRepeats == 2)
            textOrigin(in, &t.retraceX, &t.retraceY);
        return;
    }
    textOrigin(in, &t.pen.x, &t.pen.y);
    t.pen.valid = 1;
}

uint32_t drawnHash(const char16_t *s, uint32_t n)
{
    return TextHash_units(s, n);
}

// Whether (x, y) is near (px, py) as drawnNear takes it.
bool placedNear(float x, float y, float px, float py, float size, float otherSize, float dx,
                float dy)
{
    const float near = std::min(size, otherSize);
    const float ex = x - px, ey = y - py;
    return std::fabs(ex * dx + ey * dy) <= 0.1f * near &&
           std::fabs(ey * dx - ex * dy) <= 0.2f * near;
}

// Whether the text of this hash and length was drawn lately at about (x, y):
// within a tenth of the size along the baseline (direction dx, dy) and a
// fifth of it across, the smaller of the two sizes taken. Text drawn again
// over itself (a bold or an outline faked with copies a fraction of a
// point apart, or the glyph procedures of a Type 3 font showing its
// characters in another font) stands that close; text the page means
// twice never does.
bool drawnNear(const PdfTextState &t, uint32_t hash, uint32_t length, float x, float y, float size,
               float dx, float dy)
{
    // An entry overwritten since ends the chain: it is older than the
    // entries still kept.
    for (uint32_t n = t.drawnHeads[hash % kDrawnBuckets];
         n && t.drawnSeq - n < kDrawnTexts && t.drawn[n % kDrawnTexts].seq == n;
         n = t.drawn[n % kDrawnTexts].before) {
        const PdfDrawnText &d = t.drawn[n % kDrawnTexts];
        if (d.hash == hash && d.length == length &&
            placedNear(x, y, d.x, d.y, size, d.size, dx, dy))
            return true;
    }
    return false;
}

// Whether a run reading text (count units) at (x, y) is a piece of a run
// lately drawn being drawn again: the next piece of the run being retraced,
// or a first piece where a run started. The retrace then moves on.
bool retracesRun(PdfTextState &t, const char16_t *text, uint32_t count, float x, float y,
                 float size, float dx, float dy)
{
    if (t.retraceRun) {
        const PdfDrawnRun &r = t.runs[t.retraceRun - 1];
        const uint32_t left = r.length - t.retraceAt;
        const uint32_t within = std::min(left, count);
        if (std::memcmp(r.text + t.retraceAt, text, within * sizeof(char16_t)) == 0 &&
            placedNear(x, y, t.retraceX, t.retraceY, size, r.size, dx, dy)) {
            if (count <= left) {
                t.retraceAt += count;
                return true;
            }
            // A piece may go on into the run read right after this one.
            const uint32_t nextSlot = uint32_t(t.retraceRun) % kDrawnRuns;
            const PdfDrawnRun &next = t.runs[nextSlot];
            const uint32_t rest = count - left;
            if (nextSlot < t.runsCount && next.seq == r.seq + 1 && rest <= next.length &&
                std::memcmp(next.text, text + left, rest * sizeof(char16_t)) == 0) {
                t.retraceRun = nextSlot + 1;
                t.retraceAt = rest;
                return true;
            }
        }
    }
    for (uint32_t i = 0; i < t.runsCount; i++) {
        const PdfDrawnRun &r = t.runs[i];
        if (count < r.length && std::memcmp(r.text, text, count * sizeof(char16_t)) == 0 &&
            placedNear(x, y, r.x, r.y, size, r.size, dx, dy)) {
            t.retraceRun = i + 1;
            t.retraceAt = count;
            return true;
        }
    }
    return false;
}

void noteDrawn(PdfTextState &t, uint32_t hash, uint32_t length, float x, float y, float size)
{
    const uint32_t n = ++t.drawnSeq;
    uint32_t &head = t.drawnHeads[hash % kDrawnBuckets];
    t.drawn[n % kDrawnTexts] = PdfDrawnText{x, y, size, hash, length, n, head};
    head = n;
}

// Where each of count glyphs (at most kPlacedGlyphs) starts on the page when
// the run starts at (x, y), the pen moving as showing the run moves it: by
// each code's width in the current font, or with bytes (a Type 3 font's
// string, one byte a glyph) by the font's widths and the spacing. False
// when a width cannot be measured.
bool placeGlyphs(PdfInterp *in, const char16_t *codes, const uint8_t *bytes, uint32_t count,
                 float x, float y, float *gx, float *gy)
{
    PdfGState *gs = in->gs;
    const PdfTextState &t = in->text;
    const PdfType3Font *type3 = gs->font ? gs->font->type3 : nullptr;
    if (!bytes != !type3)
        return false;
    // The pen's move in text space, taken to the page without the
    // translation: the width unit of the other fonts, or the glyph's
    // own move for a Type 3 font.
    uint32_t saved = gs->kind;
    gs->kind &= ~uint32_t(kKindTranslate);
    float ax = t.tm[0] * gs->hScale / 65536.0f, ay = t.tm[1] * gs->hScale / 65536.0f;
    if (!type3)
        Pdf_Matrix_transformPoint(gs, &ax, &ay);
    double px = x, py = y;
    int err = Res_ok;
    for (uint32_t i = 0; i < count && err == Res_ok; i++) {
        gx[i] = float(px);
        gy[i] = float(py);
        if (type3) {
            const int32_t k = bytes[i];
            const bool inRange = k >= type3->firstCode && k <= type3->lastCode;
            const float w = inRange ? type3->widths[k - type3->firstCode] * gs->fontSize : 0.0f;
            const float spacing = gs->charSpacing + (k == 32 ? gs->wordSpacing : 0.0f);
            const float tx = (w * type3->matrix[0] + spacing) * gs->hScale;
            const float ty = w * type3->matrix[1];
            float mx = tx * t.tm[0] + ty * t.tm[2], my = tx * t.tm[1] + ty * t.tm[3];
            Pdf_Matrix_transformPoint(gs, &mx, &my);
            px += mx;
            py += my;
            continue;
        }
        int64_t width = 0;
        err = Pdf_Font_measureWidth(gs->font, gs->fontSize, gs->charSpacing, wordSpacingOf(gs),
                                    codes + i, 1, &width);
        px += double(ax) * double(width);
        py += double(ay) * double(width);
    }
    gs->kind = saved;
    return err == Res_ok;
}

// The spacing the pen moves by after glyph i of a run, besides the
// glyph's advance, in text space: the character spacing, and the word
// spacing after a word space (the one-byte code 32 of a Type 3 string,
// else the code 32).
float spacingAfter(const PdfGState *gs, const char16_t *codes, const uint8_t *bytes, uint32_t i)
{
    if (gs->font && gs->font->type3)
        return gs->charSpacing + (bytes && bytes[i] == 32 ? gs->wordSpacing : 0.0f);
    return gs->charSpacing + (codes[i] == 32 ? wordSpacingOf(gs) : 0.0f);
}

// Appends the codes to the page's text run with the properties in force;
// the run reads as text (textCount units; null: the codes themselves). An
// invisible run is kept for its text only: it is drawn fully transparent.
// A run whose text was drawn just before at nearly the same place (the
// whole run, each of its glyphs, or it is the next piece of a run drawn
// again piece by piece) is drawn all the same but reads as nothing
// (t.runRepeats set), so that copying and search give the text once.
int emitText(PdfDoc *doc, PdfInterp *in, const char16_t *codes, uint32_t count,
             const char16_t *text, uint32_t textCount, bool invisible,
             const uint8_t *glyphBytes = nullptr)
{
    PdfGState *gs = in->gs;
    PdfTextState &t = in->text;
    int err = Pdf_Out_flushDrawList(doc, in);
    if (err)
        return err;
    float x = 0, y = 0;
    textOrigin(in, &x, &y);
    double tc = gs->charSpacing, tw = wordSpacingOf(gs), size;
    int32_t words[6] = {0, 0, 0, 0, 0, 0};
    if (t.plainScale) {
        tc *= t.r[0];
        tw *= t.r[0];
        size = double(gs->fontSize) * t.r[0];
    } else {
        for (int i = 0; i < 4; i++)
            words[i] = truncated(double(t.r[i]) * gs->fontSize);
        size = 65536.0;
        double k = gs->fontSize != 0 ? 65536.0 / gs->fontSize : 0;
        tc *= k;
        tw *= k;
    }
    uint8_t rgba[4];
    Pdf_Cs_toRgba(&gs->fill, rgba);
    if (invisible)
        rgba[3] = 0;
    uint32_t colour = uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 |
                      uint32_t(rgba[3]) << 24;
    if (!t.colourValid || t.colour != colour) {
        t.colourValid = 1;
        t.colour = colour;
        Prop v{};
        Prop_setColour(&v, PropId_color, rgba);
        if ((err = emitAfterText(in, &v)) != Res_ok)
            return err;
    }
    int32_t isize = truncated(size);
    if (!t.sizeValid || t.size != isize) {
        t.sizeValid = 1;
        t.size = isize;
        Prop v{};
        Prop_setLength(&v, PropId_fontSize, isize);
        if ((err = emitAfterText(in, &v)) != Res_ok)
            return err;
    }
    if ((err = Pdf_Out_setFont(doc, in)) != Res_ok)
        return err;
    if ((err = Pdf_Out_setTransform(in, !t.plainScale, words)) != Res_ok)
        return err;
    if ((err = GlyphRun_setSpacing(&t.run, truncated(tw), truncated(tc))) != Res_ok)
        return err;
    if ((err = Pdf_Out_setOrigin(in, 0, 0)) != Res_ok)
        return err;
    // The page's text parts words and lines where the runs stand apart:
    // what comes between this run and the last goes before its text.
    const char16_t *reads = text ? text : codes;
    const uint32_t readCount = text ? textCount : count;
    const float *r = t.r;
    const float along = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    const float pageSize =
        std::fabs(gs->fontSize) * std::sqrt(std::fabs(r[0] * r[3] - r[1] * r[2]));
    const float dirX = along > 0 ? r[0] / along : 1, dirY = along > 0 ? r[1] / along : 0;
    t.runRepeats = 0;
    if (readCount && pageSize > 0) {
        const uint32_t hash = drawnHash(reads, readCount);
        bool repeats = (t.glyphText && readCount == 1 && reads[0] == t.glyphText) ||
                       drawnNear(t, hash, readCount, x, y, pageSize, dirX, dirY);
        // A run drawn again in pieces: each piece starts where the one
        // before it ended.
        const bool piece = !repeats && retracesRun(t, reads, readCount, x, y, pageSize, dirX, dirY);
        repeats = repeats || piece;
        // A run over glyphs drawn one by one: its glyphs are placed (only
        // when its first one repeats a glyph, measuring being dear) and
        // each must repeat one. Codes that read one character each only.
        const bool placeable = readCount > 1 && readCount == count && count <= kPlacedGlyphs;
        if (!repeats && placeable &&
            drawnNear(t, drawnHash(reads, 1), 1, x, y, pageSize, dirX, dirY)) {
            float gx[kPlacedGlyphs], gy[kPlacedGlyphs];
            const bool placed = placeGlyphs(in, codes, glyphBytes, count, x, y, gx, gy);
            for (uint32_t i = 1; placed && i < readCount; i++) {
                if (!drawnNear(t, drawnHash(reads + i, 1), 1, gx[i], gy[i], pageSize, dirX, dirY))
                    break;
                repeats = i + 1 == readCount;
            }
        }
        if (repeats) {
            t.runRepeats = piece ? 2 : 1;
            t.runNonEmpty = 1;
            return GlyphRun_addTextAs(&t.run, toDevice(x), toDevice(-y), codes, count, reads, 0);
        }
        t.retraceRun = 0;
        noteDrawn(t, hash, readCount, x, y, pageSize);
        if (placeable) {
            PdfDrawnRun &drawnRun = t.runs[t.runsNext];
            drawnRun.x = x;
            drawnRun.y = y;
            drawnRun.size = pageSize;
            drawnRun.length = readCount;
            drawnRun.seq = ++t.runsSeq;
            std::memcpy(drawnRun.text, reads, readCount * sizeof(char16_t));
            t.runsNext = (t.runsNext + 1) % kDrawnRuns;
            if (t.runsCount < kDrawnRuns)
                t.runsCount++;
        }
    }
    const char16_t sep = readCount ? Pdf_Text_separator(&t.pen, x, y, pageSize, reads[0]) : 0;
    // Inside the run each glyph starts where the one before it moved the
    // pen, by its advance and the spacing after it (character spacing, and
    // word spacing after a word space): that spacing parts words as a gap
    // between runs does. Codes that read one character each only; a Type 3
    // string's codes are its bytes.
    // Spacing no larger than the smallest word gap parts nothing, so the
    // glyphs need not be looked at one by one (the common case: no
    // character or word spacing at all).
    // (A word spacing that is not a number moves nothing: it is passed over.)
    float spaceAfter = 0;
    for (const float w : {gs->wordSpacing, wordSpacingOf(gs)})
        if (w > spaceAfter)
            spaceAfter = w;
    const float mostSpacing = (gs->charSpacing + spaceAfter) * along;
    const bool byCode = readCount == count && !(gs->font && gs->font->type3 && !glyphBytes) &&
                        mostSpacing > Pdf_Text_smallestWordGap(pageSize);
    PdfTextPen inner{0, 0, dirX, dirY, pageSize, 1, 0, 0};
    uint32_t gaps = 0;
    for (uint32_t i = 0; byCode && i + 1 < readCount; i++) {
        inner.last = reads[i];
        inner.trail = spacingAfter(gs, codes, glyphBytes, i) * along;
        gaps += Pdf_Text_separator(&inner, 0, 0, pageSize, reads[i + 1]) ? 1 : 0;
    }
    t.pen.trail = count ? spacingAfter(gs, codes, glyphBytes, count - 1) * along : 0.0f;
    t.pen.dx = dirX;
    t.pen.dy = dirY;
    t.pen.size = pageSize;
    if (readCount)
        t.pen.last = reads[readCount - 1];
    t.pen.valid = 0; // until the run's end is known
    t.runNonEmpty = 1;
    if (!sep && !gaps)
        return GlyphRun_addTextAs(&t.run, toDevice(x), toDevice(-y), codes, count, text, textCount);
    const size_t joinedCount = size_t(readCount) + gaps + (sep ? 1 : 0);
    char16_t local[128];
    char16_t *joined = joinedCount <= 128
                           ? local
                           : static_cast<char16_t *>(Mem_malloc(joinedCount * sizeof(char16_t)));
    if (!joined)
        return Res_noMemory;
    size_t at = 0;
    if (sep)
        joined[at++] = sep;
    for (uint32_t i = 0; i < readCount; i++) {
        joined[at++] = reads[i];
        if (!gaps || i + 1 == readCount)
            continue;
        inner.last = reads[i];
        inner.trail = spacingAfter(gs, codes, glyphBytes, i) * along;
        if (Pdf_Text_separator(&inner, 0, 0, pageSize, reads[i + 1]))
            joined[at++] = u' ';
    }
    err = GlyphRun_addTextAs(&t.run, toDevice(x), toDevice(-y), codes, count, joined, uint32_t(at));
    if (joined != local)
        Mem_free(joined);
    return err;
}

} // namespace

int Pdf_Type3_show(PdfDoc *doc, PdfType3Font *font, PdfInterp *in, const PdfString *string,
                   float adjustment)
{
    PdfGState *gs = in->gs;
    PdfTextState &t = in->text;
    const float s = gs->fontSize, h = gs->hScale;
    const float *fm = font->matrix;
    const uint8_t *bytes = string ? PdfString_bytes(string) : nullptr;
    uint32_t n = string ? string->length : 0;
    int err = Res_ok; // the first glyph procedure's error
    // A font that could not be read (a record without codes) shows nothing
    // and does not move.
    if (font->firstCode > font->lastCode)
        n = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t k = bytes[i];
        // A code outside the font's range has no glyph and no width, and
        // moves by its spacing alone: a space the font does not define
        // still widens a justified line.
        const bool inRange = k >= font->firstCode && k <= font->lastCode;
        float w = inRange ? font->widths[k - font->firstCode] * s : 0.0f;
        PdfObj *proc = inRange ? font->procedures[k - font->firstCode] : nullptr;
        // Every glyph takes the character spacing, drawn or not; the word
        // spacing goes with the one-byte code 32 alone, as for other
        // simple fonts, so that a space drawn by a procedure still widens
        // a justified line and other codes are not widened as words.
        float spacing = gs->charSpacing + (k == 32 ? gs->wordSpacing : 0.0f);
        // Text that paints nothing (rendering modes 3 and 7) moves as drawn
        // text does and draws nothing.
        if (proc && !paintsNoGlyphs(gs) && !in->hiddenFrom) {
            const float *tm = t.tm;
            // The text-space matrix with the rise, then the font matrix
            // first: glyph space to user space at the glyph origin.
            const float T[6] = {s * h * tm[0],
                                s * h * tm[1],
                                s * tm[2],
                                s * tm[3],
                                gs->rise * tm[2] + tm[4],
                                gs->rise * tm[3] + tm[5]};
            const float M[6] = {
                fm[0] * T[0] + fm[1] * T[2],        fm[0] * T[1] + fm[1] * T[3],
                fm[2] * T[0] + fm[3] * T[2],        fm[2] * T[1] + fm[3] * T[3],
                fm[4] * T[0] + fm[5] * T[2] + T[4], fm[4] * T[1] + fm[5] * T[3] + T[5]};
            // A procedure may show text itself: the string's text state
            // comes back afterwards.
            float savedTm[6], savedTlm[6];
            std::memcpy(savedTm, t.tm, sizeof savedTm);
            std::memcpy(savedTlm, t.tlm, sizeof savedTlm);
            const char16_t *savedText = t.shownText;
            const uint32_t savedTextCount = t.shownTextCount;
            const char16_t savedGlyph = t.glyphText;
            t.glyphText = i < t.shownTextCount ? t.shownText[i] : 0;
            t.shownText = nullptr;
            t.shownTextCount = 0;
            int ran = Pdf_Content_run(doc, proc, in, M, nullptr, font->resources);
            t.shownText = savedText;
            t.shownTextCount = savedTextCount;
            t.glyphText = savedGlyph;
            std::memcpy(t.tm, savedTm, sizeof savedTm);
            std::memcpy(t.tlm, savedTlm, sizeof savedTlm);
            t.renderValid = 0;
            t.advanceValid = 0;
            t.fontFlag = 0; // the procedure's own text may have set it for its size
            // A stop or a lack of memory ends the page; any other failure
            // costs the glyph whose procedure failed, not the glyphs after
            // it (one malformed procedure would hide the rest of the string).
            if (ran == Res_stopRequested || ran == Res_noMemory)
                return ran;
            if (!err)
                err = ran;
        }
        // The glyph's width goes through the font matrix into text space;
        // the spacing is in text space already.
        float tx = (w * fm[0] + spacing) * h;
        float ty = w * fm[1];
        t.tm[4] += tx * t.tm[0] + ty * t.tm[2];
        t.tm[5] += tx * t.tm[1] + ty * t.tm[3];
    }
    int moved = adjustment != 0 ? Pdf_Font_measureAdvance(in, nullptr, 0, adjustment) : Res_ok;
    return err ? err : moved;
}

int Pdf_Font_showType3(PdfDoc *doc, PdfInterp *in, const PdfString *string, float adjustment,
                       int *handled)
{
    *handled = 0;
    PdfFontSel *font = in->gs->font;
    if (!font || !font->type3)
        return Res_ok;
    *handled = 1;
    int err = Pdf_Type3_show(doc, font->type3, in, string, adjustment);
    // A glyph procedure that fails loses its own glyph, not the string or
    // the page: the rest of the content still draws, and the document says
    // something was left out, as for a form that cannot be read.
    if (err && err != Res_stopRequested && err != Res_noMemory) {
        Pdf_Doc_deferError(doc, err);
        Pdf_Doc_warn(doc, PdfWarn_content);
        err = Res_ok;
    }
    return err;
}

int Pdf_Out_showText(PdfDoc *doc, PdfInterp *in, const PdfString *string, float adjustment)
{
    char16_t *text = nullptr;
    uint32_t textCount = 0;
    PdfFontSel *font = in->gs->font;
    int err = Res_ok;
    if (string && string->length)
        err = Pdf_Font_stringText(doc, font, PdfString_bytes(string), string->length, &text,
                                  &textCount);
    if (err)
        return err;
    if (font && font->type3) {
        // The glyph procedures draw; an invisible run where the string
        // starts carries its text for search and selection. The
        // procedures may show text of their own: whether the string
        // repeats drawn text is taken before they run, and text that
        // reads as the glyph whose procedure shows it is that glyph.
        uint32_t repeats = 0;
        if (textCount) {
            err = emitText(doc, in, text, textCount, nullptr, 0, true,
                           string->length == textCount ? PdfString_bytes(string) : nullptr);
            repeats = in->text.runRepeats;
        }
        int handled = 0;
        if (!err) {
            const bool byByte = textCount && string->length == textCount;
            in->text.shownText = byByte ? text : nullptr;
            in->text.shownTextCount = byByte ? textCount : 0;
            err = Pdf_Font_showType3(doc, in, string, 0, &handled);
            in->text.shownText = nullptr;
            in->text.shownTextCount = 0;
        }
        Mem_free(text);
        if (!err && textCount) {
            in->text.runRepeats = repeats;
            notePenEnd(in);
        }
        if (!err && adjustment != 0)
            err = Pdf_Font_measureAdvance(in, nullptr, 0, adjustment);
        return err;
    }
    if (!string || !string->length)
        return Pdf_Font_measureAdvance(in, nullptr, 0, adjustment);
    // The codes of a short string in a simple font are decoded on the
    // stack: most strings of a text page need no block of their own.
    char16_t local[256];
    char16_t *codes = nullptr;
    uint32_t count = 0;
    if (string->length < sizeof local / sizeof local[0] &&
        Pdf_Font_decodeSimpleInto(in->gs->font, PdfString_bytes(string), string->length, local)) {
        codes = local;
        count = string->length;
    } else {
        err = Pdf_Font_decodeString(doc, in->gs->font, PdfString_bytes(string), string->length,
                                    &codes, &count);
    }
    if (err) {
        Mem_free(text);
        return err;
    }
    if (!count) {
        if (codes != local)
            Mem_free(codes);
        Mem_free(text);
        return Pdf_Font_measureAdvance(in, nullptr, 0, adjustment);
    }
    // Text that paints nothing (modes 3 and 7) is not drawn, but it is text
    // all the same (the text layer of a scanned page): its run is kept
    // transparent.
    err =
        emitText(doc, in, codes, count, text, textCount, paintsNoGlyphs(in->gs) || in->hiddenFrom);
    Mem_free(text);
    // The run ends where its glyphs end; an adjustment after it is the
    // gap to what follows.
    if (!err)
        err = Pdf_Font_measureAdvance(in, codes, count, 0);
    if (!err)
        notePenEnd(in);
    if (!err && adjustment != 0)
        err = Pdf_Font_measureAdvance(in, nullptr, 0, adjustment);
    if (codes != local)
        Mem_free(codes);
    return err;
}

namespace {

int showOperand(PdfDoc *doc, PdfInterp *in)
{
    PdfObj *o = nullptr;
    int err = Pdf_Interp_popObject(in, &o);
    if (err)
        return err;
    PdfString *s = nullptr;
    err = Pdf_Obj_getString(doc, o, &s);
    if (!err)
        err = Pdf_Out_showText(doc, in, s, 0);
    Pdf_Obj_release(doc, o);
    return err;
}

int opTj(PdfDoc *doc, PdfInterp *in)
{
    return showOperand(doc, in);
}

int opQuote(PdfDoc *doc, PdfInterp *in)
{
    Pdf_Text_moveLine(in, 0, -in->gs->leading);
    return showOperand(doc, in);
}

int opDoubleQuote(PdfDoc *doc, PdfInterp *in)
{
    uint32_t n = in->operandCount;
    if (n >= 3) {
        PdfObj *deep = in->operands[n - 3];
        in->operands[n - 3] = in->operands[n - 1];
        in->operands[n - 1] = deep;
    }
    int err = Pdf_Interp_popNumber(doc, in, &in->gs->wordSpacing);
    if (!err)
        err = Pdf_Interp_popNumber(doc, in, &in->gs->charSpacing);
    if (!err)
        err = opQuote(doc, in);
    return err;
}

int opTJ(PdfDoc *doc, PdfInterp *in)
{
    PdfObj *array = nullptr;
    int err = Pdf_Interp_popObject(in, &array);
    if (err)
        return err;
    uint32_t n = 0;
    if (array->type != PdfObj_array)
        err = Res_pdfNotArray;
    else
        n = array->value.arr ? array->value.arr->count : 0;
    PdfObj *items = n ? PdfArray_items(array->value.arr) : nullptr;
    PdfGState *gs = in->gs;
    for (uint32_t i = 0; !err && i < n; i++) {
        PdfObj *e = &items[i];
        if (e->type == PdfObj_int || e->type == PdfObj_real) {
            float v = e->type == PdfObj_int ? float(e->value.i) : e->value.f;
            float tx = (-v / 1000.0f) * gs->fontSize * gs->hScale;
            in->text.tm[4] += tx * in->text.tm[0];
            in->text.tm[5] += tx * in->text.tm[1];
        } else if (e->type == PdfObj_string) {
            float adjustment = 0;
            if (i + 1 < n &&
                (items[i + 1].type == PdfObj_int || items[i + 1].type == PdfObj_real)) {
                adjustment = items[i + 1].type == PdfObj_int ? float(items[i + 1].value.i)
                                                             : items[i + 1].value.f;
                i++;
            }
            err = Pdf_Out_showText(doc, in, e->value.str, adjustment);
        } else {
            err = Res_pdfBadTextArray;
        }
    }
    Pdf_Obj_release(doc, array);
    return err;
}

// One row per operator; keywords not listed (the calculator words) are
// never accepted.
const OpRow kOps[] = {
    {"b", opb, InPath | ClipPending, 1},
    {"B", opB, InPath | ClipPending, 1},
    {"b*", opbStar, InPath | ClipPending, 1},
    {"B*", opBStar, InPath | ClipPending, 1},
    {"BDC", opBDC, AtPage | InText, 0},
    {"BI", opNone, AtPage, 5},
    {"BMC", opBMC, AtPage | InText, 0},
    {"BT", opBT, AtPage, 4},
    {"BX", opNone, ANY, 0},
    {"c", opc, InPath | ClipPending, 0},
    // Accepted inside a text object too, as files write it there: refused,
    // it would end the text object and drop the rest of its text.
    {"cm", opcm, AtPage | InText, 0},
    {"CS", opCS, AtPage | InPath | InText, 0},
    {"cs", opcs, AtPage | InPath | InText, 0},
    {"d", opd, AtPage | InText, 0},
    {"d0", opTakeTwoOperands, AtPage, 0},
    {"d1", opTakeSixOperands, AtPage, 0},
    {"Do", opDo, AtPage, 0},
    {"DP", opTakeTwoOperands, AtPage | InText, 0},
    {"EMC", opEMC, AtPage | InText, 0},
    {"ET", opNone, InText, 1},
    {"EX", opNone, ANY, 0},
    {"f", opf, InPath | ClipPending, 1},
    {"F", opf, InPath | ClipPending, 1},
    {"f*", opfStar, InPath | ClipPending, 1},
    {"G", opG, AtPage | InPath | InText, 0},
    {"g", opg, AtPage | InPath | InText, 0},
    {"gs", opgs, AtPage | InText, 0},
    {"h", oph, InPath | ClipPending, 0},
    {"i", opi, AtPage | InText, 0},
    {"ID", opID, InImage, 1},
    {"j", opj, AtPage | InText, 0},
    {"J", opJ, AtPage | InText, 0},
    {"K", opK, AtPage | InPath | InText, 0},
    {"k", opk, AtPage | InPath | InText, 0},
    {"l", opl, InPath | ClipPending, 0},
    {"m", opm, AtPage | InPath | ClipPending, 2},
    {"M", opM, AtPage | InText, 0},
    {"MP", opTakeOneOperand, AtPage | InText, 0},
    {"n", opn, AtPage | InPath | ClipPending, 1},
    {"q", opq, AtPage | InPath, 0},
    {"Q", opQ, AtPage | InPath | ClipPending, 0},
    {"re", opre, AtPage | InPath | ClipPending, 2},
    {"RG", opRG, AtPage | InPath | InText, 0},
    {"rg", oprg, AtPage | InPath | InText, 0},
    {"ri", opri, AtPage | InText, 0},
    {"s", ops, InPath | ClipPending, 1},
    {"S", opS, InPath | ClipPending, 1},
    {"SC", opSC, AtPage | InPath | InText, 0},
    {"sc", opsc, AtPage | InPath | InText, 0},
    {"SCN", opSC, AtPage | InPath | InText, 0},
    {"scn", opsc, AtPage | InText, 0},
    // Accepted inside a text object too, as "cm" is: files paint shadings
    // there, and refusing it would drop the rest of the text.
    {"sh", opTakeOneOperand, AtPage | InText, 0},
    // The text operators are accepted outside a text object too, as files
    // write them there: refused, the text they show would be lost. The
    // text matrix is then the one the last text object left (the unit
    // matrix before the first).
    {"T*", opTStar, AtPage | InText, 0},
    {"Tc", opTc, AtPage | InText, 0},
    {"Td", opTd, AtPage | InText, 0},
    {"TD", opTD, AtPage | InText, 0},
    {"Tf", opTf, AtPage | InText, 0},
    {"Tj", opTj, AtPage | InText, 0},
    {"TJ", opTJ, AtPage | InText, 0},
    {"TL", opTL, AtPage | InText, 0},
    {"Tm", opTm, AtPage | InText, 0},
    {"Tr", opTr, AtPage | InText, 0},
    {"Ts", opTs, AtPage | InText, 0},
    {"Tw", opTw, AtPage | InText, 0},
    {"Tz", opTz, AtPage | InText, 0},
    {"v", opv, InPath | ClipPending, 0},
    {"w", opw, AtPage | InPath | InText, 0},
    {"W", opW, AtPage | InPath, 3},
    {"W*", opWStar, AtPage | InPath, 3},
    {"y", opy, InPath | ClipPending, 0},
    {"'", opQuote, AtPage | InText, 0},
    {"\"", opDoubleQuote, AtPage | InText, 0},
};

int Pdf_Interp_dispatch(PdfDoc *doc, PdfInterp *in, int32_t index, uint32_t *state)
{
    uint8_t row = index >= 0 && index < int32_t(PdfLex_keywordCount) ? in->rowOf[index] : 0;
    const OpRow *op = row ? &kOps[row - 1] : nullptr;
    if (!op || !(op->mask & (1u << *state))) {
        Pdf_Interp_clearOperands(doc, in);
        *state = 1;
        return Res_ok;
    }
    int err = op->handler(doc, in);
    if (op->next)
        *state = op->next;
    if (in->operandCount) {
        if (err)
            Pdf_Doc_deferError(doc, err);
        Pdf_Interp_clearOperands(doc, in);
        err = Res_pdfOperandsLeft;
    }
    return err;
}

int Pdf_Interp_run(PdfDoc *doc, PdfInterp *in)
{
    uint32_t state = 1;
    uint32_t counter = 0;
    for (;;) {
        PdfObj *obj = nullptr;
        int err = Pdf_Obj_parse(doc, in->lexer, &obj);
        if (err)
            return err;
        if (!obj)
            return Res_ok;
        if (obj->type != PdfObj_keyword) {
            if (in->operandCount >= PdfInterp_operandSlots) {
                Pdf_Obj_release(doc, obj);
                return Res_pdfOperandsFull;
            }
            in->operands[in->operandCount++] = obj;
            continue;
        }
        err = Pdf_Interp_dispatch(doc, in, obj->value.i, &state);
        Pdf_Obj_release(doc, obj);
        if (in->depth > 2 && ++in->nestedWork >= PdfInterp_nestedBudget && !err)
            err = Res_pdfNestingDepth;
        if (counter++ % kYieldEvery == 0) {
            Task_yield(doc->context);
            // A stop asked of the task (the document closing, another page
            // wanted first) ends the content here, as does the document's
            // own stop flag.
            if (err == Res_ok)
                err = Task_checkStop(doc->context);
            if (err == Res_ok && in->edrDoc && Edr_Doc_getStopFlag(in->edrDoc))
                err = Res_stopRequested;
        }
        if (err)
            return err;
    }
}

} // namespace

int Pdf_Interp_create(PdfDoc *doc, Edr_Node *page, PdfInterp **out)
{
    *out = nullptr;
    PdfInterp *in = static_cast<PdfInterp *>(Mem_calloc(1, sizeof(PdfInterp)));
    if (!in)
        return Res_noMemory;
    if (Path_create(&in->path, 0x10000) != Res_ok) {
        Mem_free(in);
        return Res_noMemory;
    }
    for (uint32_t r = 0; r < sizeof kOps / sizeof kOps[0]; r++) {
        int32_t k = Pdf_Lex_keywordIndex(kOps[r].keyword, std::strlen(kOps[r].keyword));
        if (k >= 0)
            in->rowOf[k] = uint8_t(r + 1);
    }
    PdfGState &g = in->initial;
    if (doc->pageAttrs)
        Pdf_Page_matrix(doc->pageAttrs, g.m);
    else
        g.m[0] = g.m[3] = 1;
    g.kind = Pdf_Matrix_classify(g.m);
    g.lineWidth = 1.0f;
    g.miterLimit = 10.0f;
    g.flatness = 1.0f;
    g.hScale = 1.0f;
    in->gs = &in->initial;
    identity(in->text.tm);
    identity(in->text.tlm);
    in->text.weight = 25; // "400"
    in->text.variant = PdfFont_keywordNormal;
    in->text.style = PdfFont_keywordNormal;
    DrawStyle_init(&in->drawList);
    DrawStyle_init(&in->underList);
    in->paint = DrawPaint{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0x10000, 0xA0000, 1, 1, 0};
    in->page = page;
    in->edrDoc = doc->edrDoc;
    int err = Pdf_Out_begin(doc, in);
    if (err) {
        if (in->underAnchor)
            Edr_Node_release(in->edrDoc, in->underAnchor);
        Path_destroy(in->path);
        Mem_free(in);
        return err;
    }
    *out = in;
    return Res_ok;
}

int Pdf_Interp_destroy(PdfDoc *doc, PdfInterp *in)
{
    if (!in)
        return Res_ok;
    Pdf_Out_end(doc, in);
    int err = Pdf_Out_flushDrawList(doc, in);
    if (err)
        Pdf_Doc_deferError(doc, err);
    if ((err = flushUnderList(in)) != Res_ok)
        Pdf_Doc_deferError(doc, err);
    DrawStyle_free(&in->underList);
    if (in->underAnchor)
        Edr_Node_release(in->edrDoc, in->underAnchor);
    GlyphRun_writerFree(&in->text.run);
    Mem_free(in->text.fontName);
    DrawStyle_free(&in->drawList);
    Path_destroy(in->path);
    while (in->gs != &in->initial) {
        PdfGState *s = in->gs;
        in->gs = s->previous;
        if (s->font != in->gs->font)
            releaseFont(in, s->font);
        Mem_free(s);
    }
    releaseFont(in, in->initial.font);
    Pdf_FontMemo_clear(&in->fontMemo);
    Pdf_Interp_clearOperands(doc, in);
    Mem_free(in);
    return Res_ok;
}

int Pdf_Interp_runContent(PdfDoc *doc, PdfInterp *in, PdfLexer *lexer, const float *matrix,
                          const float *bbox, PdfObj *resources)
{
    if (in->depth >= PdfInterp_maxNesting)
        return Res_pdfNestingDepth;
    PdfLexer *savedLexer = in->lexer;
    in->lexer = lexer;
    in->depth++;
    // The operand stack is shared with the content that started this run:
    // what this run leaves on it (a stream that ends, or fails, after its
    // operands) is its own and goes with it, so that it never reaches the
    // caller's next operator (a glyph procedure that failed would
    // otherwise spoil the next glyph, a form the rest of its page).
    const uint32_t operandFloor = in->operandCount;
    // Marked content left open by the run ends with it.
    const uint32_t markedDepth = in->markedDepth, hiddenFrom = in->hiddenFrom;
    int err = Res_ok;
    PdfGState *level = nullptr;
    PdfGState *savedFloor = in->floor;
    if (matrix || bbox) {
        err = Pdf_GState_save(in);
        if (!err)
            level = in->floor = in->gs;
    }
    if (!err && matrix) {
        Pdf_GState_concat(in->gs, matrix);
        // As after "cm": text the run shows before its own "BT" goes
        // through the new matrix.
        in->text.renderValid = 0;
    }
    if (!err && bbox) {
        uint32_t savedMode = in->clipMode;
        Path *savedPath = in->path;
        Path *box = nullptr;
        err = Path_create(&box, 0x10000);
        if (!err) {
            // The box as "re" makes it: it turns with a rotated form.
            err = addUserRect(in->gs, box, bbox[0], bbox[1], bbox[2] - bbox[0], bbox[3] - bbox[1]);
            if (err)
                Path_destroy(box);
        }
        if (!err) {
            in->clipMode = 1;
            err = Pdf_Out_clip(doc, in, box);
        }
        in->clipMode = savedMode;
        in->path = savedPath;
    }
    if (!err) {
        err = Pdf_Res_push(doc, resources);
        // Only a scope this run pushed comes off again: after a failed push
        // the top scope is the caller's, even when it holds the same
        // dictionary (a form sharing its page's resources).
        bool pushed = err == Res_ok && resources && doc->pageAttrs;
        int ran = Pdf_Interp_run(doc, in);
        if (!err)
            err = ran;
        if (pushed && doc->pageAttrs && doc->pageAttrs->resources &&
            doc->pageAttrs->resources->resources == resources)
            Pdf_Res_pop(doc);
    }
    in->floor = savedFloor;
    if (level) {
        // Levels the run left open are closed with it.
        while (in->gs != level && in->gs->previous) {
            int e = Pdf_GState_restore(doc, in);
            if (!err)
                err = e;
        }
        int e = Pdf_GState_restore(doc, in);
        if (!err)
            err = e;
    }
    while (in->operandCount > operandFloor)
        Pdf_Obj_release(doc, in->operands[--in->operandCount]);
    in->markedDepth = markedDepth;
    in->hiddenFrom = hiddenFrom;
    in->depth--;
    in->lexer = savedLexer;
    return err;
}

int Pdf_Interp_enterContent(PdfDoc *doc, PdfInterp *in, const PdfObj *contents,
                            const PdfObj *resources, int clipped)
{
    if (in->activeCount >= PdfInterp_maxNesting)
        return Res_pdfNestingDepth;
    if (in->activeCount >= 2 && in->nestedWork >= PdfInterp_nestedBudget)
        return Res_pdfNestingDepth;
    // Contents without resources of their own read those in force.
    const void *scope = resources;
    if (!scope && doc->pageAttrs && doc->pageAttrs->resources)
        scope = doc->pageAttrs->resources->resources;
    for (uint32_t i = 0; i < in->activeCount; i++)
        if (in->active[i].contents == contents && in->active[i].scope == scope)
            return Res_pdfNestingDepth;
    if (in->activeCount >= 2)
        in->nestedWork += clipped ? PdfInterp_nestedFormCost : PdfInterp_nestedRunCost;
    in->active[in->activeCount].contents = contents;
    in->active[in->activeCount].scope = scope;
    in->activeCount++;
    return Res_ok;
}

void Pdf_Interp_leaveContent(PdfInterp *in)
{
    if (in->activeCount)
        in->activeCount--;
}

uint32_t Pdf_Interp_overlay(const PdfInterp *in)
{
    return in->overlay;
}

void Pdf_Interp_setOverlay(PdfInterp *in, uint32_t on)
{
    in->overlay = on ? 1 : 0;
}

int Pdf_Out_flush(PdfDoc *doc, PdfInterp *in)
{
    return Pdf_Out_flushDrawList(doc, in);
}

uint32_t Pdf_Interp_fillRgb(const PdfInterp *in)
{
    return Pdf_Cs_toRgb(&in->gs->fill);
}

int Pdf_Out_drawImage(PdfDoc *doc, PdfInterp *in, ImageHandle *image, int32_t width, int32_t height)
{
    return drawImage(doc, in, image, width, height);
}

namespace {

uint64_t drawListHash(const void *record)
{
    uint32_t w = 0;
    std::memcpy(&w, static_cast<const PdfDrawListEntry *>(record)->digest, sizeof w);
    return w;
}

int drawListUsed(const void *record)
{
    return static_cast<const PdfDrawListEntry *>(record)->node != nullptr;
}

// A look-up's key: the digest and the words it was taken from.
struct DrawListKey {
    Edr_Doc *edrDoc;
    const uint8_t *digest;
    const int32_t *words;
    uint32_t count;
};

int drawListMatches(const void *record, const void *key)
{
    const auto *e = static_cast<const PdfDrawListEntry *>(record);
    const auto *k = static_cast<const DrawListKey *>(key);
    return std::memcmp(e->digest, k->digest, 16) == 0 &&
           Edr_Node_compareDrawList(k->edrDoc, k->words, k->count, e->node) == 0;
}

// The table's reference on node, with its share of the node's list, goes.
void dropDrawList(Edr_Doc *edrDoc, Edr_Node *node)
{
    // A release waits for the lock and the table holds only draw-list
    // nodes, so it answers 0.
    (void)Edr_Node_adjustDrawListShares(edrDoc, node, -1);
    Edr_Node_release(edrDoc, node);
}

} // namespace

int Pdf_DrawListTable_lookup(PdfDoc *doc, const int32_t *words, uint32_t count, uint8_t *digest,
                             Edr_Node **out)
{
    *out = nullptr;
    Md5_digest(digest, words, size_t(count) * sizeof(int32_t));
    PdfDrawListTable *t = doc->drawLists;
    if (!t)
        return Res_ok;
    PdfDrawListEntry probe{};
    std::memcpy(probe.digest, digest, 16);
    DrawListKey key{doc->edrDoc, digest, words, count};
    auto *e = static_cast<PdfDrawListEntry *>(
        SlotTable_find(&t->table, drawListHash(&probe), drawListMatches, &key));
    if (e)
        *out = e->node;
    return Res_ok;
}

int Pdf_DrawListTable_insert(PdfDoc *doc, Edr_Doc *edrDoc, Edr_Node *node, const uint8_t *digest)
{
    PdfDrawListTable *t = doc->drawLists;
    if (!t) {
        t = static_cast<PdfDrawListTable *>(Mem_calloc(1, sizeof(PdfDrawListTable)));
        if (!t) {
            dropDrawList(edrDoc, node);
            return Res_noMemory;
        }
        SlotTable_init(&t->table, uint32_t(sizeof(PdfDrawListEntry)), drawListHash, drawListUsed);
        doc->drawLists = t;
    }
    PdfDrawListEntry e{};
    std::memcpy(e.digest, digest, 16);
    e.node = node;
    if (SlotTable_insert(&t->table, &e) != Res_ok) {
        dropDrawList(edrDoc, node);
        return Res_noMemory;
    }
    return Res_ok;
}

void Pdf_DrawListTable_free(PdfDrawListTable *table, Edr_Doc *edrDoc)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->table.slots; i++)
        if (Edr_Node *node =
                static_cast<PdfDrawListEntry *>(SlotTable_slot(&table->table, i))->node)
            dropDrawList(edrDoc, node);
    SlotTable_fini(&table->table);
    Mem_free(table);
}

void Pdf_DrawListTable_clear(PdfDoc *doc)
{
    Pdf_DrawListTable_free(doc->drawLists, doc->edrDoc);
    doc->drawLists = nullptr;
}
