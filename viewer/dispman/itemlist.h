// Helpers of display-item list drawing: rectangle conversions, band
// sizes, page thumbnails and the bitmap access wrappers. The walks that
// draw and measure a chain of items, and the drawing area they work in,
// are in graphics/itemwalk.h.
#pragma once

#include <cstdint>

#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "graphics/itemwalk.h"

struct Bitmap;
struct DispmanArea;
struct DrawTarget;
struct EngineContext;
struct Edr_Doc;
struct PixelBuf;
struct Matrix;
struct Path;

// Maps the corners (x0, y0) and (x1, y1) of rect through the inverse of
// matrix, in place.
void View_untransformRect(Rect *rect, const Matrix *matrix);

// What a page view tells View_rectToPageUnits: the document it shows, the
// visible rectangle, the page's vertical offset (top) and the page scale
// (16.16).
struct ViewPageContext {
    Edr_Doc *document;
    Rect visible;
    int32_t top;
    int32_t scale;
};
// The part of rect inside the visible rectangle as an area of the page:
// the document, key pair 0, 0, and x0, y0 - top, x1, y1 - top each shifted
// left by 16 and divided by the scale (signed). An empty part (or a scale
// of 0) gives an area whose document is null.
void View_rectToPageUnits(DispmanArea *out, const Rect *rect, const ViewPageContext *page);

// A new path (user word userWord) holding rect grown by grow on every
// side. 0 with *out set (freed with Path_destroy); the error of creating or
// filling it (*out null, nothing kept).
[[nodiscard]] int View_rectPath(Path **out, const Rect *rect, int32_t userWord, int32_t grow);
// Draws the outline of rect (a path of scale 0x10000, no matrix) in
// colour (0xAABBGGRR; drawn opaque) with a hairline pen (width 655, miter
// limit 0x10000, at least one pixel wide). 0 or the path's or the
// renderer's error.
[[nodiscard]] int View_strokeRect(const Rect *rect, uint32_t colour, const DrawTarget *target);

// Band sizes for rendering width x height pixels of format through a band
// buffer of size bytes: rows of width x bytes per pixel rounded up to 4
// bytes, as many rows per band as fit, all bands of one height. The band
// bitmap is set up over the buffer with that width and band height.
struct ViewBandParams {
    void *buffer;
    uint32_t size;
    uint32_t format;
    int32_t width;
    int32_t height;
};
// 0 with *bandHeight and *bands set; Res_bandNoRow when no row fits; the error
// of setting the bitmap up.
[[nodiscard]] int View_bandHeight(EngineContext *context, const ViewBandParams *params,
                                  Bitmap *band, int32_t *bandHeight, int32_t *bands);

// The thumbnail size of a page of width x height units within the limits:
// the long side L, the short side S and their ratio r = L x 65536 / S.
// When r is at most ratioLimit (16.16) the long side is fitted first
// (d = L / long limit, the side L / d), else the short side (d = S / short
// limit, the side S / d); d is at least 1, and neither side exceeds its
// limit (a side the truncated divisor makes longer is held to it). The
// long limit is heightLimit for a portrait page (height above width), else
// widthLimit. 0 with *outWidth, *outHeight and *divisor set; 8 for an
// empty page or limits below 1.
[[nodiscard]] int View_thumbnailSize(int32_t width, int32_t height, int32_t widthLimit,
                                     int32_t heightLimit, int32_t ratioLimit, int32_t *outWidth,
                                     int32_t *outHeight, int32_t *divisor);

// Renders page (key, kind) of document into a thumbnail of format-4 pixels
// within the limits (View_thumbnailSize of the page rectangle's sides in
// 16.16 inches), drawn at one pixel for every d units along both axes from
// the page's top-left corner, as a still. *output gets a new thumbnail record with owned pixels
// (a PixelBuf; the caller frees it with PixelBuf_destroy). 0; Res_noSuchPage when the page is
// absent; 8 for an empty page; 1 out of memory; the drawing's error.
[[nodiscard]] int View_renderThumbnail(EngineContext *context, Edr_Doc *document, int32_t pageKey,
                                       uint32_t pageKind, PixelBuf **output, int32_t widthLimit,
                                       int32_t heightLimit, int32_t ratioLimit);

// ---------------------------------------------- sub-documents in a page
//
// A page shows other documents inside it: frames, iframes and objects as
// display items whose node is a sub-document node (the child document's
// first page drawn in the item's box, its top-left corner on the box's),
// and embedded-page pieces of its records. These walk them.

// One sub-document page shown inside a page.
struct ViewSubdocFind {
    Edr_Doc *document; // the sub-document (lent)
    int32_t pageKey;   // its page shown
    uint32_t pageKind;
    Matrix viewMatrix; // its page units into those of the page that shows it
    Matrix matrix;     // its page units into those of the page the walk began on
    Rect pageRect;     // its page's rectangle in its own units
};
// Walks the sub-documents shown on page (key, kind) of doc, and those
// shown inside them (as deep as documents nest). With target null: the
// innermost sub-document whose shown box holds point (page units of doc),
// the topmost (last drawn) one at each level. With target: the first
// sub-document page of target met, at any depth (point is not read). 1
// with *out filled; 0 when there is none (*out cleared).
int View_findSubdocAt(Edr_Doc *doc, int32_t key, uint32_t kind, const Point *point,
                      const Edr_Doc *target, ViewSubdocFind *out);
// For each sub-document shown directly on page (key, kind) of doc: rect
// (page units of doc) cut to the box it is shown in, mapped into the
// sub-document's page units and cut to its page; a part that is not
// empty is appended to *array as an area {sub-document, its page key
// pair, the part} (the array grows by one record at a time; *count
// records). 0; 1 when the array cannot grow (the areas found before stay).
[[nodiscard]] int View_collectSubdocAreas(const Rect *rect, Edr_Doc *doc, int32_t key,
                                          uint32_t kind, DispmanArea **array, uint32_t *count);

// The paint of a display item: its kind (0 a solid colour, 1 an image, 2
// a linear and 3 a radial gradient) and the words of that kind.
enum : uint32_t {
    Paint_solid = 0,
    Paint_image = 1,
    Paint_linear = 2,
    Paint_radial = 3,

    // Gradient extend codes: past which ends of the axis the end colour
    // goes on (any other code: past neither, nothing is drawn there).
    Paint_extendBoth = 113,
    Paint_extendFirst = 114,
    Paint_extendSecond = 115,
};
struct PaintRecord {
    uint32_t kind;
    uint8_t colour[4]; // kind 0: the bytes R, G, B, A
    // Kind 1: the picture and an optional 8-bit mask (format 0, the
    // picture's size), placed by matrix: the picture's pixel space (x
    // right, y up, one unit a pixel, 16.16, its bottom-left corner at the
    // origin) into the item's. filter 0 takes the nearest pixel, 1 and 2
    // blend the four nearest.
    uint32_t filter;
    Matrix matrix;
    const PixelBuf *image;
    const PixelBuf *mask;
    // Kinds 2 and 3: the colour function (format-6 colours: the two end
    // colours, or 256 entries from the start to the end), the extend code
    // and the geometry in the item's pixels: kind 2 the axis from (x0, y0)
    // to (x1, y1) in words 0 to 3 (words 4 and 5 spare), kind 3 the centre
    // (x, y) and the radius in words 0 to 2.
    const PixelBuf *ramp;
    uint32_t extend;
    int32_t geometry[6];
};
struct DrawItem;
// Prepares item for the paint and renders it into target; matrix (null:
// the identity; 16.16, its translation in 1/65536 pixel) follows the
// paint's own placement. A solid colour paints
// 0x00BBGGRR (format 6) under its alpha; alpha 0 draws nothing and
// answers 0. An image paints its pixels through a sampler (outside the
// picture nothing is drawn), under its mask when it has one. A gradient
// paints the colour function along its axis (kind 2) or out from its
// centre (kind 3) into an 8-bit or 16-bit target (264 for other targets).
// Other kinds draw nothing and answer 0. Otherwise 1 out of memory, 8 for
// a paint without its picture or colours, or the rendering's result.
[[nodiscard]] int Paint_setupItem(EngineContext *context, const PaintRecord *paint, DrawItem *item,
                                  const Matrix *matrix, const DrawTarget *target);

// ------------------------------------------------------- bitmap access
//
// A bitmap may carry an access callback (Bitmap::access, with its context
// word): mode 0 begins an access, 1 ends it, 2 synchronises it.

// The address of the first pixel row (through the indirect word when the
// bitmap's flags say so), and the flags into *flags (may be null). Null for
// a null bitmap.
void *Bitmap_pixels(const Bitmap *bitmap, uint32_t *flags);
// Calls the callback with mode 0; 1 when the bitmap then has no pixels,
// else 0. 0 for a null bitmap or without a callback.
int Bitmap_beginAccess(Bitmap *bitmap);
// Calls the callback with mode 1.
void Bitmap_endAccess(Bitmap *bitmap);
// Calls the callback with mode 2 unless flag bit 4 (0x10) is set.
void Bitmap_syncAccess(Bitmap *bitmap);
