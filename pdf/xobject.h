// PDF XObjects: the "Do" operator draws image XObjects and runs form
// XObjects; forms are also run fitted into a rectangle (annotation
// appearances). Images are decoded once per document translation and
// kept in the document's image cache under their object number.
#pragma once

#include <cstdint>

#include "core/container/slottable.h"

struct PdfDoc;
struct PdfInterp;
struct PdfObj;

// "Do" with the XObject name. Subtypes other than Image and Form ("PS"
// included) are skipped. 0 or an error (Res_pdfNoDict for a name that is not in
// the resources).
[[nodiscard]] int Pdf_XObj_do(PdfDoc *doc, PdfInterp *interp, const char *name);
// Whether content marked with the optional content oc (a group or a
// membership dictionary) is hidden in the document's default
// configuration: a group named in its "OFF" array (or left out of "ON"
// under a "BaseState" of /OFF) is off; a membership dictionary follows
// its visibility expression ("VE") or its policy ("P", /AnyOn when
// absent) over its groups. Anything else is shown.
bool Pdf_Oc_isHidden(PdfDoc *doc, PdfObj *oc);
// Draws an image XObject at the current matrix (nothing when images are
// disabled). 0 or an error.
[[nodiscard]] int Pdf_XObj_drawImage(PdfDoc *doc, PdfInterp *interp, PdfObj *image);
// Runs a form XObject: FormType other than 1 is skipped, BBox is required
// (5971), Matrix defaults to the identity; with target (x0 y0 x1 y1) the
// form's box is fitted into it. 0 or an error.
[[nodiscard]] int Pdf_XObj_runForm(PdfDoc *doc, PdfInterp *interp, const float *target,
                                   PdfObj *form);
struct ImageHandle;

// The document's image cache: PdfImageCacheEntry records (xobject.cpp).
struct PdfImageCache {
    SlotTable table;
};

// The document's decoded image XObjects by object number and generation
// (slots doubled before they are half full, probed linearly).
// lookup: a new handle on the cached image with its size, *image null when
// it is not there. insert: enters image (taken over; released when memory
// runs out, 1). decode: loads imageObj (Pdf_Img_load, fill the colour of
// image masks) and enters a second handle under the key (a negative
// number: not entered); the load's error.
[[nodiscard]] int Pdf_ImageCache_lookup(PdfDoc *doc, int32_t number, int32_t generation,
                                        ImageHandle **image, int32_t *width, int32_t *height);
[[nodiscard]] int Pdf_ImageCache_insert(PdfDoc *doc, ImageHandle *image, int32_t width,
                                        int32_t height, int32_t number, int32_t generation);
[[nodiscard]] int Pdf_ImageCache_decode(PdfDoc *doc, PdfObj *imageObj, uint32_t fill,
                                        int32_t number, int32_t generation, ImageHandle **image,
                                        int32_t *width, int32_t *height);
// Inline images by where they stand in their content: key the content's
// position at "ID", streamPos the content stream's own position there
// (Pdf_Lex_getStreamPos), fill the colour a mask is painted in. lookup: a
// new handle with the size and the content's position after the image's
// data (*image null when it is not there). insert: enters image (taken
// over; released when memory runs out, 1).
[[nodiscard]] int Pdf_ImageCache_lookupInline(PdfDoc *doc, uint64_t key, uint64_t streamPos,
                                              uint32_t fill, ImageHandle **image, int32_t *width,
                                              int32_t *height, uint64_t *end);
[[nodiscard]] int Pdf_ImageCache_insertInline(PdfDoc *doc, ImageHandle *image, int32_t width,
                                              int32_t height, uint64_t key, uint64_t streamPos,
                                              uint32_t fill, uint64_t end);
// Releases the document's image cache (every image handle); null allowed.
void Pdf_ImageCache_free(PdfDoc *doc);
