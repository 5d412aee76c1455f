// The raw image codec of PDF images (type id 9): the samples of an image
// XObject or inline image, uncompressed or behind LZW, Flate or RunLength,
// with TIFF 2 and PNG 10-15 row predictors, turned into picture rows of
// the image store.
//
// The data have no header: the image's owner answers the codec's
// questions through the image hook, by attribute id: 1 width, 2 height,
// 5 raw data, 6 LZW, 7 Flate, 8 RunLength (each answered with size 0 or
// more when it applies), 13 fill colour (4 bytes, red in the low byte),
// 14 Decode (floats), 16 colour-key Mask (integers), 17 image mask, 18
// EarlyChange (default 1), 19 Predictor (default 1), 22 bits per
// component, 23 colour model (0 none, 1 gray, 2 RGB, 3 Indexed, 4 CMYK),
// 24 samples per pixel, 25 palette (RGB triplets), 32 soft mask (its
// width and height as two integers, then one opacity byte a sample, row
// by row: stretched over the image, it scales the pixels' opacity).
// Integer answers are 4 bytes. Errors: 9731 for parameters or data the codec cannot use, 9733
// when no input decoder applies.
#pragma once

#include <cstdint>

#include "graphics/imagecodec.h"

enum : int32_t {
    PdfRawImage_typeId = 9,
    PdfRawImage_opWidth = 1,
    PdfRawImage_opHeight = 2,
    PdfRawImage_opRaw = 5,
    PdfRawImage_opLzw = 6,
    PdfRawImage_opFlate = 7,
    PdfRawImage_opRunLength = 8,
    PdfRawImage_opFill = 13,
    PdfRawImage_opDecode = 14,
    PdfRawImage_opColourKey = 16,
    PdfRawImage_opImageMask = 17,
    PdfRawImage_opEarlyChange = 18,
    PdfRawImage_opPredictor = 19,
    PdfRawImage_opBits = 22,
    PdfRawImage_opColourModel = 23,
    PdfRawImage_opSamples = 24,
    PdfRawImage_opPalette = 25,
    PdfRawImage_opSoftMask = 32,
};

enum : int {
    Res_pdfImageBad = 9731, // 0x2603: image parameters or data the raw codec cannot use
};

// A new descriptor of the codec (null when memory runs out): the three
// operations below in its recognise, header and decode slots.
ImageCodec *Pdf_RawImageCodec_new();
// Score 100 when the request comes from a PDF image (flag 4) and one of
// ids 5, 7, 6, 8 answers; a query error is returned; else 0.
[[nodiscard]] int Pdf_RawImageCodec_recognise(int32_t *score, ImageHook hook, void *hookArg,
                                              const uint8_t *bytes, uint32_t length,
                                              uint32_t flags);
// Declares the image's width and height (ids 1 and 2; 9731 when either is
// unanswered) at 72 dots per inch.
[[nodiscard]] int Pdf_RawImageCodec_open(EngineContext *context, ByteStream *stream,
                                         ImageObject *image, ImageHook hook, void *hookArg);
// Decodes the samples of stream into the image's picture rows as the
// answers to the request's hook say.
[[nodiscard]] int Pdf_RawImageCodec_decode(EngineContext *context, void *word, ByteStream *stream,
                                           ImageObject *image, const ImageCodecParams *params);
