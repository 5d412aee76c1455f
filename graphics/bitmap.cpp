// Bitmaps: creation with their draw item and clip path, re-pointing,
// scratch buffers and solid fills.
#include "graphics/bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/drawitem.h"
#include "graphics/path.h"
#include "graphics/pixelbuf.h"
#include "graphics/rowops.h"

int Bitmap_create(EngineContext *context, Bitmap **out, int32_t width, int32_t height,
                  uint32_t format, int32_t scale, void *pixels, uint32_t flags)
{
    *out = nullptr;
    uint32_t stride;
    uint64_t bytes;
    // Checks the size and format and gets the stride before anything is allocated, so a bad
    // request returns with *out still null; only the stride is kept from this call.
    int r = Pixel_bufferSize(width, height, format, &stride, &bytes);
    if (r != Res_ok)
        return r;
    // Mem_calloc zeroes the record, so the scratch buffers, their sizes, the access callback, the
    // kept paths and the probe all start null or zero.
    Bitmap *b = static_cast<Bitmap *>(Mem_calloc(1, sizeof(Bitmap)));
    if (!b)
        return Res_noMemory;
    r = DrawItem_create(&b->drawItem);
    if (r == Res_ok)
        r = Path_create(&b->clipPath, scale);
    // Either the draw item or the clip path could not be made; the partly built record goes to
    // Bitmap_destroy, and the error is returned with *out null.
    if (r != Res_ok) {
        Bitmap_destroy(b);
        return r;
    }
    b->width = width;
    b->height = height;
    b->stride = stride;
    b->format = format;
    // The pixels are only pointed at: Bitmap_destroy never frees them, so the caller keeps them
    // alive as long as the bitmap uses them.
    b->pixels = pixels;
    b->scale = scale;
    b->flags = flags;
    b->owner = context;
    *out = b;
    return Res_ok;
}

int Bitmap_createNoFlags(EngineContext *context, Bitmap **out, int32_t width, int32_t height,
                         uint32_t format, int32_t scale, void *pixels)
{
    return Bitmap_create(context, out, width, height, format, scale, pixels, 0);
}

int Bitmap_createSolid1x1(EngineContext *context, Bitmap **out)
{
    return Bitmap_create(context, out, 1, 1, Pixel_formatRGBA, 1, nullptr, 0);
}

int Bitmap_createLike(EngineContext *context, Bitmap **out, const PixelBuf *buf)
{
    int r = Bitmap_create(context, out, buf->width, buf->height, buf->format, buf->scale,
                          buf->pixels, 0);
    // The buffer's own stride replaces the one Pixel_bufferSize computed, so rows are stepped as
    // the buffer lays them out.
    if (r == Res_ok)
        (*out)->stride = buf->stride;
    return r;
}

int Bitmap_attachPixels(EngineContext *, Bitmap *bitmap, int32_t width, int32_t height,
                        uint32_t format, int32_t scale, void *pixels, uint32_t flags)
{
    uint32_t stride;
    uint64_t bytes;
    // Validation comes before any field is written, so on an error the bitmap keeps its old
    // geometry and pixels.
    int r = Pixel_bufferSize(width, height, format, &stride, &bytes);
    if (r != Res_ok)
        return r;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    bitmap->format = format;
    bitmap->pixels = pixels;
    bitmap->scale = scale;
    bitmap->flags = flags;
    // The clip path follows the bitmap's scale word, so clipping and drawing use the same scale
    // after a re-point.
    bitmap->clipPath->scale = scale;
    return Res_ok;
}

int Bitmap_attachInfo(EngineContext *context, Bitmap *bitmap, const PixelBuf *buf)
{
    int r = Bitmap_attachPixels(context, bitmap, buf->width, buf->height, buf->format, buf->scale,
                                buf->pixels, 0);
    if (r == Res_ok)
        bitmap->stride = buf->stride;
    return r;
}

void Bitmap_destroy(Bitmap *bitmap)
{
    if (!bitmap)
        return;
    // Frees only what the bitmap owns (the scratch buffers, the path, the draw item, the record),
    // never the pixels.
    Mem_free(bitmap->scratch[0]);
    Mem_free(bitmap->scratch[1]);
    Path_destroy(bitmap->clipPath);
    DrawItem_destroy(bitmap->drawItem);
    Mem_free(bitmap);
}

// --------------------------------------------------------------- scratch

int Bitmap_scratchBuffer(Bitmap *bitmap, int i, uint32_t n, void **outPtr, uint32_t *outSize)
{
    *outPtr = nullptr;
    *outSize = 0;
    if (i != 0 && i != 1)
        return Res_nullInput;
    // A buffer that is already big enough is returned with its full size, which may be more than
    // n.
    if (bitmap->scratchSize[i] >= n) {
        *outPtr = bitmap->scratch[i];
        *outSize = bitmap->scratchSize[i];
        return Res_ok;
    }
    // The size doubles in 64 bits, so it cannot wrap: an empty buffer asked for 3000 bytes grows
    // 1024, 2048, 4096; any n above 2^31 reaches 2^32 and fails below.
    uint64_t size =
        bitmap->scratchSize[i] ? bitmap->scratchSize[i] : uint64_t(Bitmap_scratchFirstSize);
    while (size < n)
        size *= 2;
    if (size > UINT32_MAX)
        return Res_noMemory;
    // The result goes into a local first, so on failure scratch[i] still holds the old buffer and
    // its contents.
    void *grown = Mem_realloc(bitmap->scratch[i], size_t(size));
    if (!grown)
        return Res_noMemory;
    bitmap->scratch[i] = grown;
    bitmap->scratchSize[i] = uint32_t(size);
    *outPtr = grown;
    *outSize = uint32_t(size);
    return Res_ok;
}

int Bitmap_scratchFree(Bitmap *bitmap, int i)
{
    // An index other than 0 and 1 frees nothing and still returns 0.
    if (i != 0 && i != 1)
        return Res_ok;
    Mem_free(bitmap->scratch[i]);
    bitmap->scratch[i] = nullptr;
    bitmap->scratchSize[i] = 0;
    return Res_ok;
}

int Bitmap_scratchFree0(Bitmap *bitmap)
{
    return Bitmap_scratchFree(bitmap, 0);
}

// ----------------------------------------------------------------- fills

uint8_t *Bitmap_firstRow(const Bitmap *bitmap)
{
    if (bitmap->flags & Bitmap_flagIndirect) {
        if (!bitmap->pixels)
            return nullptr;
        void *row;
        // With the indirect flag the first row's address is read from the word at pixels; memcpy
        // reads it without needing that word to be aligned.
        memcpy(&row, bitmap->pixels, sizeof row);
        return static_cast<uint8_t *>(row);
    }
    return static_cast<uint8_t *>(bitmap->pixels);
}

int Bitmap_fillGeneral(Bitmap *bitmap, uint32_t colourFormat, uint32_t colour, uint32_t alpha,
                       const Rect *rect)
{
    RowOpSetupFn setup = RowOp_find(bitmap->format, colourFormat, 0, 0, 0);
    if (!setup)
        return Res_pixelNoRowOp;
    // The row operations check nothing, so the rectangle is kept inside
    // the bitmap here.
    Rect area = {0, 0, bitmap->width, bitmap->height};
    if (rect)
        Rect_intersect(&area, rect);
    uint8_t *base = Bitmap_firstRow(bitmap);
    // Nothing is drawn, and 0 is returned, when clipping leaves an empty rectangle or the bitmap
    // has no pixels.
    if (area.x0 >= area.x1 || area.y0 >= area.y1 || !base)
        return Res_ok;
    // Rectangles are y-up, so the rectangle's top row is at memory row height - y1: a 100-row
    // bitmap filled over y0 = 10, y1 = 30 starts at row 70 and runs 20 rows.
    uint8_t *first = base + int64_t(bitmap->height - area.y1) * bitmap->stride +
                     int64_t(area.x0) * Pixel_bytesPerPixel(bitmap->format);
    uint8_t value = uint8_t(colour);
    // A grey source is one byte, so its low byte is copied out; other formats read the whole
    // colour word.
    const void *source =
        colourFormat == Pixel_formatGrey8 ? static_cast<const void *>(&value) : &colour;
    // The alpha is capped at 255, so 300 fills as 255.
    uint8_t a = uint8_t(std::min<uint32_t>(alpha, 255));
    RowOp_runRows(first, setup, source, uint32_t(area.x1 - area.x0), &a,
                  uint32_t(area.y1 - area.y0), ptrdiff_t(bitmap->stride));
    return Res_ok;
}

int Bitmap_fillAlpha(Bitmap *bitmap, uint32_t colourFormat, uint32_t colour, uint32_t alpha)
{
    if (bitmap->format == Pixel_formatGrey8 && colourFormat == Pixel_formatGrey8) {
        uint8_t *base = Bitmap_firstRow(bitmap);
        // Same-format grey fill: a memset of every row, stride padding included, which ignores the
        // alpha.
        if (base)
            memset(base, int(colour & 0xFF), size_t(bitmap->height) * bitmap->stride);
        return Res_ok;
    }
    return Bitmap_fillGeneral(bitmap, colourFormat, colour, alpha, nullptr);
}

int Bitmap_fill(Bitmap *bitmap, uint32_t colourFormat, uint32_t colour)
{
    return Bitmap_fillAlpha(bitmap, colourFormat, colour, 255);
}

int Bitmap_fillColourAlpha(Bitmap *bitmap, uint32_t colour, uint32_t alpha, const Rect *rect)
{
    return Bitmap_fillGeneral(bitmap, Pixel_formatRGBA, colour, alpha, rect);
}

int Bitmap_fillColour(Bitmap *bitmap, uint32_t colour)
{
    return Bitmap_fillGeneral(bitmap, Pixel_formatRGBA, colour, 255, nullptr);
}

void Bitmap_fill16Rows(const Rect *rect, uint32_t value, uint16_t *first, uint32_t rowSkip)
{
    // Width and height are taken in 64 bits, so extreme rectangle coordinates cannot overflow the
    // subtraction.
    int64_t width = int64_t(rect->x1) - rect->x0, rows = int64_t(rect->y1) - rect->y0;
    if (width <= 0 || rows <= 0)
        return;
    const uint16_t v = uint16_t(value);
    const size_t bytes = size_t(width) * sizeof(uint16_t);
    // A value of two equal bytes (white, black) is a byte fill; any other is
    // written once into the first row, which the later rows copy, so no row
    // is filled one pixel at a time.
    if ((v & 0xFF) == (v >> 8)) {
        for (int64_t r = 0; r < rows; r++) {
            if (r)
                first += width + rowSkip;
            memset(first, v & 0xFF, bytes);
        }
        return;
    }
    // A value such as 0x1234 has unequal bytes: it is written pixel by pixel into the first row
    // only, and each later row is a memcpy of that row.
    std::fill(first, first + width, v);
    const uint16_t *row = first;
    for (int64_t r = 1; r < rows; r++) {
        first += width + rowSkip;
        memcpy(first, row, bytes);
    }
}
