// The raw image codec of PDF images.
#include "pdf/rawcodec.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/task/task.h"
#include "graphics/codecs/lzw.h"
#include "graphics/codecs/softmask.h"
#include "graphics/image.h"
#include "graphics/imageconv.h"
#include "graphics/imagecodec.h"
#include "graphics/pixelbuf.h"
#include "graphics/plane.h"
#include "pdf/filter.h"

namespace {

enum : uint32_t {
    modelNone = 0,
    modelGray = 1,
    modelRgb = 2,
    modelIndexed = 3,
    modelCmyk = 4,
    // Transparent pixels: 60399 (0xEBEF) in 5-6-5, as an engine colour
    // 0x00BBGGRR; image masks use white.
    transparentColour = 0x00787CE8,
    maskTransparentColour = 0x00FFFFFF,
};

// Asks op: *answered 1 when the hook returns 0 with a size above 0; *size
// is that size. Errors pass through.
int askSize(ImageHook hook, void *arg, int32_t op, int32_t *size, int *answered)
{
    *answered = 0;
    *size = -1;
    // The size query passes no buffer, so the hook only reports how many bytes it would write; a
    // size of 0 or below counts as no answer even when the hook succeeds.
    int r = hook(arg, op, nullptr, size);
    if (r == Res_ok && *size > 0)
        *answered = 1;
    return r;
}

// A 4-byte integer answer, or fallback.
int askInt(ImageHook hook, void *arg, int32_t op, int32_t fallback, int32_t *value, int *answered)
{
    *value = fallback;
    int32_t size = 0;
    int r = askSize(hook, arg, op, &size, answered);
    if (r != Res_ok || !*answered)
        return r;
    // Only a 4-byte answer can fill an int32_t, so any other size leaves the fallback in *value
    // and reports the question as unanswered rather than failing.
    if (size != 4) {
        *answered = 0;
        return Res_ok;
    }
    return hook(arg, op, value, &size);
}

// An answer read into a new block of at least minimum bytes (zeroed
// beyond the answer); *block null when unanswered.
int askBlock(ImageHook hook, void *arg, int32_t op, size_t minimum, uint8_t **block, int32_t *size)
{
    *block = nullptr;
    int answered = 0;
    int r = askSize(hook, arg, op, size, &answered);
    if (r != Res_ok || !answered)
        return r;
    // The block is at least minimum bytes, so callers can read a full set of pairs even when the
    // answer is shorter. For example, a 12-byte Decode answer for 2 samples gets a 16-byte block
    // whose last 4 bytes are zero.
    size_t n = std::max(size_t(*size), minimum);
    *block = static_cast<uint8_t *>(Mem_calloc(1, n ? n : 1));
    if (!*block)
        return Res_noMemory;
    // The second call reads the answer into the block; on failure the block is freed so the caller
    // never holds a half-filled one.
    r = hook(arg, op, *block, size);
    if (r != Res_ok) {
        Mem_free(*block);
        *block = nullptr;
    }
    return r;
}

// 1 when op answers with a size of 0 or more (a decoder that applies).
int applies(ImageHook hook, void *arg, int32_t op, int *error)
{
    // Once an earlier query has failed, later calls ask nothing and report "not applicable", so a
    // loop over ops stops at the first error.
    if (*error != Res_ok)
        return 0;
    int32_t size = -1;
    int r = hook(arg, op, nullptr, &size);
    if (r != Res_ok) {
        *error = r;
        return 0;
    }
    // A size of 0 counts as applying, unlike askSize, because a decoder with no parameters answers
    // with an empty block.
    return size >= 0;
}

int32_t rawTypeId()
{
    return PdfRawImage_typeId;
}

int rawInit(EngineContext *)
{
    return Res_ok;
}

void rawShutdown() {}

} // namespace

int Pdf_RawImageCodec_recognise(int32_t *score, ImageHook hook, void *hookArg, const uint8_t *,
                                uint32_t, uint32_t flags)
{
    *score = 0;
    // Only requests that carry the recognise flag and a hook are scored; any other request scores
    // 0 without error.
    if (!(flags & ImageDec_flagRecognise) || !hook)
        return Res_ok;
    int err = Res_ok;
    // The ops are tried in the order raw, Flate, LZW, RunLength; the first one that applies gives
    // score 100.
    for (int32_t op :
         {PdfRawImage_opRaw, PdfRawImage_opFlate, PdfRawImage_opLzw, PdfRawImage_opRunLength}) {
        if (applies(hook, hookArg, op, &err)) {
            *score = 100;
            return Res_ok;
        }
        if (err != Res_ok)
            return err;
    }
    return Res_ok;
}

// Only the header is set here, from width and height at 72 dots per inch; the other answers are
// read and checked when decoding.
int Pdf_RawImageCodec_open(EngineContext *, ByteStream *, ImageObject *image, ImageHook hook,
                           void *hookArg)
{
    if (!hook)
        return Res_pdfImageBad;
    int32_t w = 0, h = 0;
    int aw = 0, ah = 0;
    int r = askInt(hook, hookArg, PdfRawImage_opWidth, 0, &w, &aw);
    if (r == Res_ok)
        r = askInt(hook, hookArg, PdfRawImage_opHeight, 0, &h, &ah);
    if (r != Res_ok)
        return r;
    if (!aw || !ah)
        return Res_pdfImageBad;
    return ImageDec_setHeader(image, w, h, 72, 1, 3, nullptr);
}

namespace {

uint8_t clampByte(float v)
{
    // The negated test also sends NaN to 0, since every comparison with NaN is false.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return uint8_t(v);
}

struct RawDecode {
    EngineContext *app;
    ImageObject *image;
    int32_t width, height, bits, samples, model, predictor, imageMask, withMask;
    float offset[32], slope[32];
    // These tables are filled in readParams, so each pixel costs a table lookup instead of a
    // multiply.
    uint8_t levels[4][256]; // the first four components' byte per sample value
    float decodeLow;        // the first Decode value
    // Each component has a [min, max] pair compared against its raw sample value, before Decode is
    // applied.
    int32_t *key;           // colour-key [min, max] pairs, or null
    SoftMask soft;          // the soft mask answer, or empty
    int32_t row;            // the row being written
    uint8_t *palette;
    uint32_t paletteCount;
    uint32_t fill; // engine colour of the fill
    size_t packedBytes;
    uint8_t *packed, *prev, *samplesRow;
    uint32_t *colours;
    uint8_t *alpha;
    RowConvFn convert;
    PdfPredUnpackFn unpackRow; // the unpacker of the bits per component
    // When this is set, writeRow does nothing and putRow writes the band pixels straight from
    // samplesRow.
    PixelMaskRowFn maskRow;    // an image mask of a 16-bit picture: its row writer, else null
    uint16_t fill565;          // the fill in that picture's pixel layout
    ByteStream *input;
    PixelBuf *band, *bandMask;
    // bandRow is the image row of the band's first line. bandCount is how many rows the band
    // holds, and filled is how many of them have been written so far.
    int32_t bandRow, bandCount, filled;
};

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// The samples of one row of an opaque grey, RGB or CMYK image (no
// colour key) to colours: the common images, a loop each.
bool writePlainRow(RawDecode *d)
{
    // Images with a key, image masks, no colour model or a palette fall back to the general
    // per-pixel loop in writeRow.
    if (d->key || d->imageMask || d->model == modelNone || d->model == modelIndexed)
        return false;
    const uint8_t *s = d->samplesRow;
    const uint8_t *firstLevels = d->levels[0], *secondLevels = d->levels[1],
                  *thirdLevels = d->levels[2], *blackLevels = d->levels[3];
    uint32_t *out = d->colours;
    int32_t w = d->width;
    if (d->model == modelGray) {
        for (int32_t x = 0; x < w; x++) {
            uint8_t v = firstLevels[s[x]];
            out[x] = rgb(v, v, v);
        }
    } else if (d->model == modelRgb) {
        for (int32_t x = 0; x < w; x++, s += 3)
            out[x] = rgb(firstLevels[s[0]], secondLevels[s[1]], thirdLevels[s[2]]);
    } else {
        for (int32_t x = 0; x < w; x++, s += 4) {
            // CMYK becomes RGB by subtracting each colour and black from 255, floored at 0. For
            // example, C=M=Y=0 and K=255 gives black; C=255, K=0 gives red and blue at 255 and
            // green at 0.
            int32_t k = blackLevels[s[3]];
            out[x] = rgb(uint8_t(std::max(0, 255 - firstLevels[s[0]] - k)),
                         uint8_t(std::max(0, 255 - secondLevels[s[1]] - k)),
                         uint8_t(std::max(0, 255 - thirdLevels[s[2]] - k)));
        }
    }
    // Plain rows are fully opaque before the soft mask, if any, scales the alpha.
    memset(d->alpha, 255, size_t(w));
    return true;
}

// Scales the row's alpha bytes by the soft mask's samples over them.
void applySoftMask(RawDecode *d)
{
    SoftMask_scaleRow(&d->soft, d->row, d->width, d->width, d->height, d->alpha);
}

// The samples of one row to colours and alpha bytes.
void writeRow(RawDecode *d)
{
    // Image-mask rows for 16-bit pictures are turned into pixels in putRow, so no colours are
    // built here.
    if (d->maskRow)
        return;
    if (writePlainRow(d)) {
        applySoftMask(d);
        return;
    }
    const uint8_t *s = d->samplesRow;
    int32_t n = d->samples;
    for (int32_t x = 0; x < d->width; x++, s += n) {
        uint32_t colour = 0;
        bool transparent = false;
        if (d->imageMask || d->model == modelNone) {
            // A pixel is painted when its 0 or 1 sample matches the polarity of the first Decode
            // value. With decodeLow 0, sample 0 paints; with decodeLow 1, sample 1 paints.
            bool paint = (s[0] == 0) == (d->decodeLow == 0.0f);
            colour = paint          ? d->fill
                     : d->imageMask ? uint32_t(maskTransparentColour)
                                    : uint32_t(transparentColour);
            transparent = !paint;
        } else if (d->model == modelIndexed) {
            // A palette of no whole entry (an answer of 1 or 2 bytes)
            // gives black: its block holds no 3 bytes to read.
            uint32_t i = d->paletteCount ? std::min<uint32_t>(s[0], d->paletteCount - 1) : 0;
            const uint8_t *p = d->palette && d->paletteCount ? d->palette + 3 * i : nullptr;
            colour = p ? rgb(p[0], p[1], p[2]) : 0;
            // Indexed images test the colour key against the palette index alone, using only the
            // first pair.
            if (d->key && int32_t(s[0]) >= d->key[0] && int32_t(s[0]) <= d->key[1])
                transparent = true;
        } else {
            uint8_t v[4] = {0, 0, 0, 0};
            bool inKey = d->key != nullptr;
            // Capped at 4 components because levels has four rows. A pixel counts as keyed only
            // when every component lies inside its pair.
            for (int32_t c = 0; c < n && c < 4; c++) {
                v[c] = d->levels[c][s[c]];
                if (d->key && (int32_t(s[c]) < d->key[2 * c] || int32_t(s[c]) > d->key[2 * c + 1]))
                    inKey = false;
            }
            if (d->model == modelGray)
                colour = rgb(v[0], v[0], v[0]);
            else if (d->model == modelRgb)
                colour = rgb(v[0], v[1], v[2]);
            else
                colour = rgb(uint8_t(std::max(0, 255 - v[0] - v[3])),
                             uint8_t(std::max(0, 255 - v[1] - v[3])),
                             uint8_t(std::max(0, 255 - v[2] - v[3])));
            transparent = inKey;
        }
        // Keyed pixels of colour images take the fixed transparent colour; mask and no-model
        // pixels already chose theirs above.
        if (transparent && !(d->imageMask || d->model == modelNone))
            colour = transparentColour;
        d->colours[x] = colour;
        d->alpha[x] = transparent ? 0 : 255;
    }
    applySoftMask(d);
}

int flushBand(RawDecode *d)
{
    // A band is cleared before the result is checked, so a failed put is not pushed again by the
    // final flush in Pdf_RawImageCodec_decode.
    if (!d->band || d->filled == 0)
        return Res_ok;
    int r = Image_putRows(d->image, d->band, d->bandMask);
    int32_t filled = d->filled;
    d->filled = 0;
    d->band = d->bandMask = nullptr;
    if (r != Res_ok)
        return r;
    // Reports the rows from bandRow through bandRow + filled - 1 as done, across the full image
    // width.
    return ImageDec_rowsDone(d->image, 0, d->bandRow, d->width, filled);
}

int putRow(RawDecode *d, int32_t y, bool convert)
{
    // A new band is requested when none is open or row y lies past the end of the current one; the
    // old band is flushed first.
    if (!d->band || y >= d->bandRow + d->bandCount) {
        int r = flushBand(d);
        if (r != Res_ok)
            return r;
        r = Image_getRowBuffer(d->image, &d->band, &d->bandMask, y, &d->bandCount);
        if (r != Res_ok)
            return r;
        d->bandRow = y;
        // A store that gives no band, or an empty one, leaves the row unwritten without error.
        if (!d->band || d->bandCount <= 0) {
            d->band = d->bandMask = nullptr;
            return Res_ok;
        }
    }
    int32_t i = y - d->bandRow;
    if (i < 0 || i >= d->band->height)
        return Res_ok;
    // Copies never go beyond the band's width, even when it is narrower than the image.
    int32_t w = std::min(d->width, d->band->width);
    uint8_t *row = d->band->pixels + size_t(i) * d->band->stride;
    if (convert && d->maskRow)
        d->maskRow(d->samplesRow, reinterpret_cast<uint16_t *>(row), d->alpha, uint32_t(w),
                   d->offset, d->key, d->fill565);
    else if (convert)
        d->convert(d->colours, row, uint32_t(w));
    if (convert && d->bandMask && i < d->bandMask->height)
        memcpy(d->bandMask->pixels + size_t(i) * d->bandMask->stride, d->alpha,
               size_t(std::min(w, d->bandMask->width)));
    // filled counts rows up to this one, so a band is pushed as soon as its last row is written.
    d->filled = i + 1;
    return d->filled >= d->bandCount ? flushBand(d) : Res_ok;
}

int readParams(RawDecode *d, ImageHook hook, void *arg)
{
    int a = 0;
    int r = askInt(hook, arg, PdfRawImage_opWidth, 0, &d->width, &a);
    if (r != Res_ok)
        return r;
    if (!a || d->width <= 0)
        return Res_pdfImageBad;
    r = askInt(hook, arg, PdfRawImage_opHeight, 0, &d->height, &a);
    if (r != Res_ok)
        return r;
    if (!a || d->height <= 0)
        return Res_pdfImageBad;
    r = askInt(hook, arg, PdfRawImage_opImageMask, 0, &d->imageMask, &a);
    if (r != Res_ok)
        return r;
    // An image mask is always 1 bit and always has a mask; the bits-per-component question is not
    // asked.
    if (d->imageMask) {
        d->bits = 1;
        d->withMask = 1;
    } else {
        r = askInt(hook, arg, PdfRawImage_opBits, 0, &d->bits, &a);
        if (r != Res_ok)
            return r;
        if (!a || (d->bits != 1 && d->bits != 2 && d->bits != 4 && d->bits != 8))
            return Res_pdfImageBad;
    }
    d->unpackRow = d->bits == 1   ? Pdf_Pred_unpack1
                   : d->bits == 2 ? Pdf_Pred_unpack2
                   : d->bits == 4 ? Pdf_Pred_unpack4
                                  : Pdf_Pred_copy8;
    r = askInt(hook, arg, PdfRawImage_opSamples, 0, &d->samples, &a);
    if (r != Res_ok)
        return r;
    // The samples answer is checked for range even for an image mask, before being forced to 1
    // below.
    if (!a || d->samples < 1 || d->samples > 32)
        return Res_pdfImageBad;
    r = askInt(hook, arg, PdfRawImage_opColourModel, 0, &d->model, &a);
    if (r != Res_ok)
        return r;
    if (!a || d->model < 0 || d->model > int32_t(modelCmyk))
        return Res_pdfImageBad;
    if (d->imageMask)
        d->samples = 1;
    if (d->model == modelNone && !d->imageMask) {
        if (d->bits != 1)
            return Res_pdfImageBad;
        d->withMask = 1;
    }
    // Samples per pixel must fit the model.
    static const int32_t need[] = {1, 1, 3, 1, 4};
    // need is indexed by model, which was range-checked above. Gray, Indexed and the no-model case
    // need 1 sample, RGB 3 and CMYK 4.
    if (!d->imageMask && d->samples != need[d->model])
        return Res_pdfImageBad;
    if (d->model == modelIndexed) {
        int32_t size = 0;
        r = askBlock(hook, arg, PdfRawImage_opPalette, 0, &d->palette, &size);
        if (r != Res_ok)
            return r;
        if (size < 0)
            return Res_pdfImageBad;
        // Only whole RGB triplets count; for example, a 10-byte palette gives 3 entries.
        d->paletteCount = d->palette ? uint32_t(size) / 3 : 0;
    }
    // Decode pairs: defaults (0, 1) for what the answer leaves out.
    uint8_t *decode = nullptr;
    int32_t size = 0;
    size_t pairs = size_t(d->samples);
    r = askBlock(hook, arg, PdfRawImage_opDecode, 8 * pairs, &decode, &size);
    if (r != Res_ok)
        return r;
    float values[64];
    for (size_t i = 0; i < pairs; i++) {
        values[2 * i] = 0.0f;
        values[2 * i + 1] = 1.0f;
    }
    if (decode) {
        // Only whole pairs count: the rest keep the defaults.
        size_t have = std::min(size_t(size) / 8 * 2, 2 * pairs);
        memcpy(values, decode, have * 4);
        Mem_free(decode);
    }
    d->decodeLow = values[0];
    // The slope spreads the sample range over 0 to 255. At 8 bits with Decode (0, 1), slope is 1
    // and offset 0, so level v is v. At 1 bit, slope is 255, so sample 1 becomes 255. With Decode
    // (1, 0) at 8 bits, sample 0 becomes 255 and sample 255 becomes 0.
    float maxval = float((1u << d->bits) - 1);
    for (size_t i = 0; i < pairs; i++) {
        d->slope[i] = (values[2 * i + 1] - values[2 * i]) * 255.0f / maxval;
        d->offset[i] = values[2 * i] * 255.0f;
    }
    // Each sample value's byte, worked out once an image rather than once
    // a pixel.
    for (size_t i = 0; i < pairs && i < 4; i++)
        for (uint32_t v = 0; v < 256; v++)
            d->levels[i][v] = clampByte(d->offset[i] + float(v) * d->slope[i] + 0.5f);
    uint8_t *key = nullptr;
    r = askBlock(hook, arg, PdfRawImage_opColourKey, 8 * pairs, &key, &size);
    if (r != Res_ok)
        return r;
    if (key) {
        d->key = reinterpret_cast<int32_t *>(key);
        // The key is stored in d before this check, so the cleanup in Pdf_RawImageCodec_decode
        // frees it on this error too.
        if (size_t(size) < 8 * pairs)
            return Res_pdfImageBad; // a Mask shorter than two entries per component
        d->withMask = 1;
    }
    // A soft mask: its two sizes, then as many samples as they say; one
    // that does not hold them is left out. A stencil mask has none.
    int32_t softSize = 0;
    uint8_t *soft = nullptr;
    r = askBlock(hook, arg, PdfRawImage_opSoftMask, 0, &soft, &softSize);
    if (r != Res_ok)
        return r;
    // An image mask ignores any soft mask answer but still frees its block.
    if (d->imageMask) {
        Mem_free(soft);
    } else if (SoftMask_take(&d->soft, soft, softSize)) {
        d->withMask = 1;
    }
    int32_t fillSize = 0;
    r = askSize(hook, arg, PdfRawImage_opFill, &fillSize, &a);
    if (r != Res_ok)
        return r;
    if (a && fillSize == 4) {
        uint32_t c = 0;
        r = hook(arg, PdfRawImage_opFill, &c, &fillSize);
        if (r != Res_ok)
            return r;
        // Only the low 24 bits are kept. With no fill answer, the zeroed fill is black.
        d->fill = c & 0xFFFFFF;
    }
    return Res_ok;
}

int openInput(RawDecode *d, ImageHook hook, void *arg, ByteStream *stream)
{
    int err = Res_ok;
    // The input is chosen in the order raw, LZW, Flate, RunLength. Raw data reads the caller's
    // stream directly; the others wrap it in a new decoding stream.
    if (applies(hook, arg, PdfRawImage_opRaw, &err)) {
        d->input = stream;
        return Res_ok;
    }
    if (applies(hook, arg, PdfRawImage_opLzw, &err)) {
        int32_t early = 1;
        int a = 0;
        int r = askInt(hook, arg, PdfRawImage_opEarlyChange, 1, &early, &a);
        if (r != Res_ok)
            return r;
        return Lzw_create(stream, &d->input, early);
    }
    if (applies(hook, arg, PdfRawImage_opFlate, &err))
        return Pdf_Filter_flateNew(stream, &d->input);
    if (applies(hook, arg, PdfRawImage_opRunLength, &err))
        return Pdf_Filter_rlNew(stream, &d->input);
    return Res_filterNoDecoder;
}

int decodeRows(RawDecode *d, ImageHook hook, void *arg, ByteStream *stream,
               const ImageCodecParams *params)
{
    int r = readParams(d, hook, arg);
    if (r != Res_ok)
        return r;
    d->convert = RowConv_forFormat(d->app, params->pixelFormat);
    if (!d->convert)
        return Res_pixelUnsupported;
    if (d->imageMask &&
        (params->pixelFormat == Pixel_format565 || params->pixelFormat == Pixel_format565Alt)) {
        // Mask rows go straight to pixels: painted in the fill where the
        // sample is 0 when the first Decode value is 0, where it is 1 otherwise.
        d->maskRow = d->decodeLow == 0.0f ? Pixel_maskRowTo565Inverted : Pixel_maskRowTo565;
        // The fill is converted once into the picture's 16-bit layout so that mask rows can write
        // it directly.
        d->convert(&d->fill, &d->fill565, 1);
    }
    r = ImageDec_setHeader(d->image, d->width, d->height, 72, 1, 3, nullptr);
    if (r == Res_ok)
        r = Image_beginPicture(d->image, params->pixelFormat, params->maskFormat, d->withMask,
                               0x10000);
    if (r != Res_ok)
        return r;
    // The bit count is computed in 64 bits so that a wide row with many samples cannot wrap. For
    // example, width 10, 1 bit and 1 sample gives 10 bits, which is 2 packed bytes.
    uint64_t rowBits = uint64_t(d->width) * uint64_t(d->bits) * uint64_t(d->samples);
    d->packedBytes = size_t((rowBits + 7) / 8);
    size_t count = size_t(d->width) * size_t(d->samples);
    d->packed = static_cast<uint8_t *>(Mem_calloc(1, d->packedBytes + 1));
    // prev starts zeroed, so the Up, Average and Paeth predictors see a row of zeros above the
    // first row.
    d->prev = static_cast<uint8_t *>(Mem_calloc(1, d->packedBytes + 1));
    d->samplesRow = static_cast<uint8_t *>(Mem_malloc(count));
    d->colours = static_cast<uint32_t *>(Mem_malloc(size_t(d->width) * 4));
    d->alpha = static_cast<uint8_t *>(Mem_malloc(size_t(d->width)));
    if (!d->packed || !d->prev || !d->samplesRow || !d->colours || !d->alpha)
        return Res_noMemory;
    r = openInput(d, hook, arg, stream);
    if (r != Res_ok)
        return r == Res_noMemory ? r : Res_filterNoDecoder;
    int a = 0;
    r = askInt(hook, arg, PdfRawImage_opPredictor, 1, &d->predictor, &a);
    if (r != Res_ok)
        return r;
    // The predictor distance is the bytes per pixel, rounded up to at least 1. For example, 8 bits
    // with 3 samples gives 3; 1 bit with 1 sample gives 1.
    size_t distance = (size_t(d->bits) * size_t(d->samples) + 7) / 8;
    for (int32_t y = 0; y < d->height; y++) {
        // Checking for a stop request once per row lets a long decode end between rows.
        if ((r = Task_checkStop(d->app)) != Res_ok)
            return r;
        int32_t method = d->predictor;
        // With a PNG predictor, each row starts with its own filter byte. Tag 1 gives method 11
        // (Sub), and any tag above 4 falls to the error below.
        if (d->predictor >= 10) {
            uint8_t tag = 0;
            r = ByteStream_readByte(d->input, &tag);
            if (r != Res_ok)
                return r == Res_byteStreamEnded ? int(Res_pdfImageBad) : r;
            method = 10 + tag;
        }
        r = ByteStream_readExact(d->input, d->packed, d->packedBytes);
        if (r != Res_ok)
            return r == Res_byteStreamEnded ? int(Res_pdfImageBad) : r;
        switch (method) {
        case 1:
        case 2: // undone by the unpacker
        case 10: break;
        case 11: Pdf_Pred_pngSub(d->packed, d->prev, d->packedBytes, distance); break;
        case 12: Pdf_Pred_pngUp(d->packed, d->prev, d->packedBytes, distance); break;
        case 13: Pdf_Pred_pngAverage(d->packed, d->prev, d->packedBytes, distance); break;
        case 14: Pdf_Pred_pngPaeth(d->packed, d->prev, d->packedBytes, distance); break;
        default: return Res_pdfImageBad;
        }
        // Only PNG-predicted rows keep a copy, since they are the only ones that need the previous
        // row.
        if (d->predictor >= 10)
            memcpy(d->prev, d->packed, d->packedBytes);
        // A row the store drops while reducing is read but not converted.
        bool dropped = Image_rowDropped(d->image, y);
        if (!dropped) {
            // TIFF differencing adds the sample one pixel to the left.
            d->unpackRow(d->packed, d->samplesRow, count, method == 2 ? size_t(d->samples) : 0);
            d->row = y;
            writeRow(d);
        }
        // putRow is still called for dropped rows so the band keeps counting lines, but nothing is
        // converted.
        if ((r = putRow(d, y, !dropped)) != Res_ok)
            return r;
    }
    return Res_ok;
}

} // namespace

int Pdf_RawImageCodec_decode(EngineContext *context, void *, ByteStream *stream, ImageObject *image,
                             const ImageCodecParams *params)
{
    if (!params->hook)
        return Res_pdfImageBad;
    // d is zeroed so that every buffer not yet allocated is still null when the cleanup below runs
    // after a failure at any step.
    RawDecode d{};
    d.app = context;
    d.image = image;
    int r = decodeRows(&d, params->hook, params->hookArg, stream, params);
    // The band is flushed even after an error, so rows already decoded reach the image; the first
    // error is the one returned.
    int flushed = flushBand(&d);
    if (r == Res_ok)
        r = flushed;
    // With no image mask, no-model mask, colour key or soft mask, every pixel is opaque and the
    // image's mask is dropped.
    if (r == Res_ok && !d.withMask)
        ImageDec_dropMask(image);
    // Only a decoding stream made by openInput is closed; raw input is the caller's stream and is
    // left open.
    if (d.input && d.input != stream)
        // The stream was only read from: a failed close loses nothing.
        (void)ByteStream_close(d.input);
    Mem_free(d.packed);
    Mem_free(d.prev);
    Mem_free(d.samplesRow);
    Mem_free(d.colours);
    Mem_free(d.alpha);
    Mem_free(d.palette);
    Mem_free(d.key);
    SoftMask_free(&d.soft);
    return r;
}

ImageCodec *Pdf_RawImageCodec_new()
{
    ImageCodec *c = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
    if (!c)
        return nullptr;
    c->init = rawInit;
    c->shutdown = rawShutdown;
    c->recognise = Pdf_RawImageCodec_recognise;
    c->readHeader = Pdf_RawImageCodec_open;
    c->decode = Pdf_RawImageCodec_decode;
    c->typeId = rawTypeId;
    return c;
}
