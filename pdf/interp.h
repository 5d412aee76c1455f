// The content-stream interpreter: one per page, with the graphics state,
// the current path and the page output it appends to the page group.
#pragma once

#include <cstdint>

struct PdfDoc;
struct PdfLexer;
struct PdfObj;
struct PdfInterp;
struct Edr_Node;
struct ImageHandle;

enum : uint32_t {
    PdfInterp_operandSlots = 100,
    PdfInterp_maxNesting = 28, // nested content runs (forms, appearances, glyphs)
    // Work one page may do in content nested two levels deep or more
    // (forms drawn by forms, glyphs shown by forms): forms that draw each
    // other several times over grow exponentially with depth, and the page
    // must still end in bounded time and memory. Each operator there costs
    // one; each run costs 16, or 256 when it is clipped to a box (a form,
    // which leaves clip nodes in the page).
    PdfInterp_nestedBudget = 1u << 22,
    PdfInterp_nestedRunCost = 16,
    PdfInterp_nestedFormCost = 256,
};

// Creates the interpreter of page (a group node the interpreter takes a
// reference on) with the page matrix of doc's page attributes, and starts
// the page output. 0 or 1.
[[nodiscard]] int Pdf_Interp_create(PdfDoc *doc, Edr_Node *page, PdfInterp **out);
// Flushes the pending output into the page and frees everything; errors of
// the flush are deferred. 0.
int Pdf_Interp_destroy(PdfDoc *doc, PdfInterp *interp);

// Runs the content read by lexer with interp under matrix (six numbers)
// clipped to bbox (four numbers), resources the content's "Resources". 0
// or an error.
[[nodiscard]] int Pdf_Interp_runContent(PdfDoc *doc, PdfInterp *interp, PdfLexer *lexer,
                                        const float *matrix, const float *bbox, PdfObj *resources);

// Marks contents (the stream object or array about to run, clipped to a
// box when clipped) as running under the resources in force: 5984 when
// the same contents already run under the same resources further out (a
// form or glyph that draws itself, directly or through others, would only
// repeat itself until the nesting limit) or when the page has used up its
// budget of nested work. Every 0 is paired with Pdf_Interp_leaveContent.
[[nodiscard]] int Pdf_Interp_enterContent(PdfDoc *doc, PdfInterp *interp, const PdfObj *contents,
                                          const PdfObj *resources, int clipped);
void Pdf_Interp_leaveContent(PdfInterp *interp);

// Whether the content now running lies over the page (an annotation's
// appearance), and setting it. Paths painted there in a blend mode other
// than "Normal" (a highlight's "Multiply") go beneath the page's content:
// they are meant to let the page show through, and painted opaque over it
// they would hide it.
uint32_t Pdf_Interp_overlay(const PdfInterp *interp);
void Pdf_Interp_setOverlay(PdfInterp *interp, uint32_t on);

// Appends the pending drawing to the page, so that nodes appended to the
// page group next come after it. 0 or an error.
[[nodiscard]] int Pdf_Out_flush(PdfDoc *doc, PdfInterp *interp);
// The current fill colour, R | G << 8 | B << 16 (the colour image masks
// are painted in).
uint32_t Pdf_Interp_fillRgb(const PdfInterp *interp);
// Appends image (taken over: released on failure) at the current matrix,
// its width x height pixels mapped onto the unit square. 0 or an error.
[[nodiscard]] int Pdf_Out_drawImage(PdfDoc *doc, PdfInterp *interp, ImageHandle *image,
                                    int32_t width, int32_t height);

struct PdfGState;
struct PdfColourSpace;
struct Path;
struct Edr_Doc;
struct GlyphRunWriter;

// ---------------------------------------------------------------- operands
// Each pop takes the top operand and releases it; 5958 on an empty stack.

// Releases all operands.
void Pdf_Interp_clearOperands(PdfDoc *doc, PdfInterp *interp);
// Releases all operands: 0 when there were exactly n, 5958 when fewer,
// 5956 when more.
[[nodiscard]] int Pdf_Interp_expectOperands(PdfDoc *doc, PdfInterp *interp, uint32_t n);
// The top operand itself, the caller's to release.
[[nodiscard]] int Pdf_Interp_popObject(PdfInterp *interp, PdfObj **out);
// An integer or real as a float (5910 for anything else).
[[nodiscard]] int Pdf_Interp_popNumber(PdfDoc *doc, PdfInterp *interp, float *out);
// An integer (Pdf_Obj_getInt's errors).
[[nodiscard]] int Pdf_Interp_popInt(PdfDoc *doc, PdfInterp *interp, int32_t *out);
// A name: *object is the operand, the caller's to release (also on an
// error), *name its text (Pdf_Obj_getName's errors).
[[nodiscard]] int Pdf_Interp_popName(PdfDoc *doc, PdfInterp *interp, PdfObj **object,
                                     const char **name);
// All operands to the colour slot cs (Pdf_Cs_setColourFromOperands), then
// released.
[[nodiscard]] int Pdf_Interp_setColour(PdfDoc *doc, PdfInterp *interp, PdfColourSpace *cs);

// ----------------------------------------------------- graphics state

// The kind flags of a matrix: 0x10 unit scale, 0x20 other scale, 8 skew,
// 2 translation (each term against 2^-23).
uint32_t Pdf_Matrix_classify(const float *m);
// User space to device units through the level's matrix, using only the
// terms its kind announces.
void Pdf_Matrix_transformPoint(const PdfGState *gs, float *x, float *y);
// "cm": the level's matrix becomes m x CTM, its kind recomputed.
void Pdf_GState_concat(PdfGState *gs, const float *m);
// "q": a copy of the current level becomes current. 0 or 1.
[[nodiscard]] int Pdf_GState_save(PdfInterp *interp);
// "Q": back to the previous level, closing the level's clips. 5961 on the
// bottom level, or an output error.
[[nodiscard]] int Pdf_GState_restore(PdfDoc *doc, PdfInterp *interp);
// Line cap and join: 0..2 (a negative value is kept); 5962 / 5963 above.
[[nodiscard]] int Pdf_GState_setLineCap(PdfGState *gs, int32_t value);
[[nodiscard]] int Pdf_GState_setLineJoin(PdfGState *gs, int32_t value);
// "Td" / "TD" / "T*": the line matrix moves by (tx, ty) in its own space
// and becomes the text matrix.
void Pdf_Text_moveLine(PdfInterp *interp, float tx, float ty);
// Advances the text position by the width of count codes (none: only the
// adjustment) in the current font and the adjustment (thousandths of text
// space, as in "TJ").
[[nodiscard]] int Pdf_Font_measureAdvance(PdfInterp *interp, const char16_t *codes, uint32_t count,
                                          float adjustment);

// ---------------------------------------------------------- page output
// Each property is emitted only when it differs from the last one emitted
// on the page, after the pending text run.

// Starts the page output: an empty text run and the two page-start
// properties. 0 or an error (the run then freed).
[[nodiscard]] int Pdf_Out_begin(PdfDoc *doc, PdfInterp *interp);
// Ends the page's text: the pending run is appended (an error is deferred
// to the document) and its buffer freed.
void Pdf_Out_end(PdfDoc *doc, PdfInterp *interp);
// Appends run's bytes (nothing when empty) to page as a blob node; reset
// frees the buffer and starts an empty run.
[[nodiscard]] int Pdf_TextRun_flush(Edr_Doc *edrDoc, Edr_Node *page, GlyphRunWriter *run,
                                    int reset);
// Appends the pending text run (if any) to the page as a blob node.
[[nodiscard]] int Pdf_Out_flushTextRun(PdfInterp *interp);
// Appends the pending drawing list to the page, sharing an equal list
// appended before.
[[nodiscard]] int Pdf_Out_flushDrawList(PdfDoc *doc, PdfInterp *interp);
// Paints the current path: rule 201 nonzero winding, 202 even-odd; a
// pending clip is applied afterwards.
[[nodiscard]] int Pdf_Out_paintPath(PdfDoc *doc, PdfInterp *interp, int stroke, int fill, int rule);
// Emits path (taken over; null fails with 5971) as a clip with the pending
// rule and counts it in the current level.
[[nodiscard]] int Pdf_Out_clip(PdfDoc *doc, PdfInterp *interp, Path *path);
// Ends the clips counted in the current level.
[[nodiscard]] int Pdf_Out_popClips(PdfDoc *doc, PdfInterp *interp);
// The text transform: set with six words, or cleared.
[[nodiscard]] int Pdf_Out_setTransform(PdfInterp *interp, int set, const int32_t *words);
// The origin of what follows, truncated to device units.
[[nodiscard]] int Pdf_Out_setOrigin(PdfInterp *interp, float x, float y);
// Emits property id with value unless *last holds it already.
[[nodiscard]] int Pdf_Out_setIfChanged(PdfInterp *interp, uint32_t id, uint32_t value,
                                       uint32_t *last);
// The current font's name and style words.
[[nodiscard]] int Pdf_Out_setFont(PdfDoc *doc, PdfInterp *interp);
// The font family name (8-bit); a null name is remembered, not emitted.
[[nodiscard]] int Pdf_Out_setFontName(PdfDoc *doc, PdfInterp *interp, const char *name);

struct PdfDrawListTable;

// The document's drawing lists by digest. lookup computes the MD5 digest of
// count words into digest (16 bytes) and finds a node of the table holding
// an equal list (*out null when none). insert enters node (taking over its
// reference and one share of its list) under digest; when memory runs out
// both are dropped and 1 returned. free releases every node and its share.
[[nodiscard]] int Pdf_DrawListTable_lookup(PdfDoc *doc, const int32_t *words, uint32_t count,
                                           uint8_t *digest, Edr_Node **out);
[[nodiscard]] int Pdf_DrawListTable_insert(PdfDoc *doc, Edr_Doc *edrDoc, Edr_Node *node,
                                           const uint8_t *digest);
void Pdf_DrawListTable_free(PdfDrawListTable *table, Edr_Doc *edrDoc);
// Releases the document's table of drawing lists (made by the page output
// on first use), so that later pages no longer share the lists met so far.
void Pdf_DrawListTable_clear(PdfDoc *doc);

struct PdfString;

// Sets the font size and selects the font of a font dictionary ("Tf" and
// the graphics-state parameter "Font"); the level's previous font is
// released unless the level below shares it. 0 or the selection's error
// (the level then has no font).
[[nodiscard]] int Pdf_GState_setFont(PdfDoc *doc, PdfInterp *interp, float size, PdfObj *fontDict);
// Shows one string of a text operator with the current text state: the
// codes go into the page's text run at the text position, which then
// advances by their width and the adjustment (thousandths of text space).
// 0 or an error.
[[nodiscard]] int Pdf_Out_showText(PdfDoc *doc, PdfInterp *interp, const PdfString *string,
                                   float adjustment);

struct PdfType3Font;

// Shows a string with a Type 3 font: each byte within the font's code
// range runs its glyph procedure (a nested content run) under the glyph
// matrix and advances the text position by its width and the character
// spacing (the word spacing for a code without a procedure); bytes outside
// the range are skipped. The first failing procedure ends the string with
// its error. adjustment as for Pdf_Out_showText.
[[nodiscard]] int Pdf_Type3_show(PdfDoc *doc, PdfType3Font *font, PdfInterp *interp,
                                 const PdfString *string, float adjustment);
// Shows the string with the current font when it is a Type 3 font
// (*handled 1), else does nothing (*handled 0).
[[nodiscard]] int Pdf_Font_showType3(PdfDoc *doc, PdfInterp *interp, const PdfString *string,
                                     float adjustment, int *handled);
