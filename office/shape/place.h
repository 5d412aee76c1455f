// Shape placement: turns OfficeArt shapes and groups into document nodes
// inside a rectangle computed by the calling reader: group child spaces,
// rotation and flips, fill and line style, the outline, arrowheads, shade
// sub-paths and pictures.
//
// Rectangles are {x, y, w, h} in document units (16.16 inches); w or h may
// be negative after a flip (the box extends left of x or below y).
// Rotations are 16.16 degrees.
#pragma once

#include <cstdint>

#include "core/container/gradient.h"
#include "core/container/stoplist.h"
#include "office/shape/geometry.h"

struct Edr_Doc;
struct Edr_Node;
struct EscherDrawing;
struct EscherDrawingGroup;
struct EscherPropSet;
struct EscherShape;
struct Path;
struct Prop;
struct StyleRule;

struct ShapeRect {
    int32_t x, y, w, h;
};

enum : uint32_t {
    // Paint-mode keywords of style property 125.
    ShapePaint_fill = 196,
    ShapePaint_gradient = 197,
    ShapePaint_line = 198,
    ShapePaint_fillLine = 199,
    ShapePaint_gradientLine = 200,
    ShapePaint_unset = 234,
    ShapeFill_nonZero = 201, // fill-rule keywords of style property 126
    ShapeFill_evenOdd = 202,
    ShapeRotation_full = 0x1680000, // 360 degrees
    ShapeLine_defaultWidth = 0x2AB,
};

// The fill record of a shape: fill type and colour, then what
// Shape_readGradient reads.
struct ShapeFill {
    uint32_t type;
    uint8_t colour[4]; // red, green, blue, alpha
    uint32_t steps;    // |angle| / 45 degrees
    int32_t angle;     // whole degrees
    int32_t angleRaw;  // the angle as stored: 16.16 degrees, signed
    int32_t focus;
    uint32_t shadeType;
    uint32_t backColourRaw;
    uint8_t backColour[4];
    int32_t toBottom, toRight;
    uint32_t stopCount;
    StopEntry *stops; // owned, stopCount entries {position, colour}
};

// Gives gradient *g (the fill's stops in order: the fill colour first, the
// back colour last) the direction of the shape fill for a w x h box: a
// linear fill (types 4, 7, 8) runs across the box at its angle (0 puts the
// back colour at the top; a more negative angle turns it clockwise), a
// focus between 40 and 60 (either sign) from the middle out to both sides;
// a zero or positive angle swaps the colours, and so does a focus of 0 or
// below. Type 6 grows in rectangles from the box's centre (colours swapped
// once more), type 5 from the corner its right and bottom fractions name
// (1.0 the far side, anything else the near one) out to the far edges. The
// stops may be reordered or *g replaced by a mirrored gradient. 0 or 1 (*g
// unchanged then).
[[nodiscard]] int Shape_gradientDirection(const ShapeFill *fill, int32_t w, int32_t h,
                                          Gradient **g);

// The tile of a pattern fill from blip blipIndex: an 8 x 8 bitmap of one
// bit a pixel (a DIB, with its file header put in front or not). Row r of
// tile (from the top) has bit 7 - c set where pixel c shows the fill colour;
// the pixels whose palette colour is black show the back colour. False for
// any other picture.
bool Shape_patternTile(EscherDrawing *drawing, uint32_t blipIndex, uint8_t tile[8]);

// A geometry accessor over an OfficeArt property set (Escher_propFind).
void Shape_geomProps(ShapeGeomProps *out, const EscherPropSet *set);

// Places the entry index of group (-1: the group's own entry, the background
// shape) and, for a group, its subtree, inside rect under parent. 0;
// Res_stopRequested when the translation job is asked to stop;
// Res_stackExhausted when groups nest deeper than the stack allows; a document,
// path or hook error.
[[nodiscard]] int Shape_placeTree(Edr_Doc *doc, Edr_Node *parent, EscherDrawing *drawing,
                                  EscherDrawingGroup *group, int32_t index, const ShapeRect *rect,
                                  int32_t parentRotation);

// The first and last shape types of text along a path.
enum : uint32_t {
    Shape_firstTextPath = 136,
    Shape_lastTextPath = 175,
};

// Adds the glyph outlines of text (up to its first line end) in font family
// (null: the default family) under parent as path nodes, stretched so
// that the text's advance spans w and its ascent and descent h, in the
// box's space (origin at the bottom left, y up). 0 also when the text is
// empty or no font is found; 1 when memory runs out, or a document error.
[[nodiscard]] int Shape_textPathGlyphs(Edr_Doc *doc, Edr_Node *parent, const char16_t *text,
                                       const char16_t *family, int32_t w, int32_t h);

// Draws one leaf shape into the box (x, y, w, h) under parent.
[[nodiscard]] int Shape_draw(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent,
                             EscherShape *shape, int32_t x, int32_t y, int32_t w, int32_t h);

// Places picture blipIndex (1-based) of the blip store over the box. 0 also
// when the index is out of range or the entry holds no picture.
[[nodiscard]] int Shape_placePicture(EscherDrawing *drawing, Edr_Doc *doc, Edr_Node *parent,
                                     uint32_t blipIndex, int32_t x, int32_t y, int32_t w, int32_t h,
                                     uint32_t alpha);

// Reads the gradient properties of set into fill (type and colour already
// set). 0; 1 when memory runs out. Free with ShapeFill_free.
[[nodiscard]] int Shape_readGradient(ShapeFill *fill, const EscherPropSet *set);
void ShapeFill_free(ShapeFill *fill);

// Turns the shade sub-paths into path nodes under parent and frees the list
// (also on failure).
[[nodiscard]] int Shape_emitShadePaths(ShadePath *list, EscherDrawing *drawing, Edr_Doc *doc,
                                       Edr_Node *parent, const uint8_t fillColour[4],
                                       uint32_t paintMode, const int32_t arrowLengths[2]);

// Moves the path's first point toward the next one by start and its last point
// toward the previous one by end. 0; Res_notImplemented for an element it
// cannot walk.
[[nodiscard]] int Path_trimForArrows(Path *path, int32_t start, int32_t end);

// min(c x factor >> 16, 255).
uint8_t Colour_scaleChannel(uint8_t c, uint32_t factor);

// Fill the scratch value and append it to rule.
[[nodiscard]] int StyleRule_addKeyword(StyleRule *rule, Prop *scratch, uint32_t id,
                                       uint16_t keyword);
[[nodiscard]] int StyleRule_addLength(StyleRule *rule, Prop *scratch, uint32_t id, int32_t length);
