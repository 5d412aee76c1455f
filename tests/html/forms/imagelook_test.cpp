// Image looks: a decoded picture drawn by its look into the request's
// rectangle, the same pixels as the picture itself at its own size;
// nothing at opacity 0; and, while the image's size is unknown, only the
// look's placement recorded.
#include <cstring>

#include "core/container/obj.h"
#include "graphics/bitmap.h"
#include "graphics/drawitem.h"
#include "graphics/imagerender.h"
#include "html/forms/formvalue.h"
#include "html/forms/widgetclass.h"
#include "graphics/imageutil.h"
#include "tests/graphics/codec_support.h"

namespace {

// Fixture for the image-look tests: each test decodes GIF fixtures into 565 pixels and compares
// drawn buffers pixel by pixel through px.
class ImageLookTest : public CodecFixture {
  protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        // Pictures are decoded to 16-bit 565, so each pixel is one uint16_t value that px reads
        // and compares.
        makeCodecStore(Pixel_format565, {Gif_createCodec});
    }
    void TearDown() override
    {
        // The kind records are freed through ctx before the base fixture's own teardown runs.
        Obj_freeKindRecords(ctx);
        CodecFixture::TearDown();
    }
    // Reads pixel (x, y) as the 2 bytes at row y times stride plus 2x; for example x=3, y=2,
    // stride 40 gives byte offset 86.
    static uint16_t px(const PixelBuf *p, int32_t x, int32_t y)
    {
        uint16_t v;
        // memcpy reads the two bytes without assuming the row is aligned for a uint16_t.
        std::memcpy(&v, p->pixels + size_t(y) * p->stride + 2 * size_t(x), 2);
        return v;
    }
};

TEST_F(ImageLookTest, ThePictureFillsTheRequestRectangle)
{
    ImageHandle *h = open(readFixture("gif/still.gif"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    int32_t info[6] = {};
    ASSERT_EQ(Image_getDocImageInfo(h, info, nullptr, nullptr), 0);
    // w and hh are the picture's size in pixels; a resolution that is not positive falls back to
    // 96.
    const int32_t w = info[0], hh = info[1], res = info[2] > 0 ? info[2] : 96;
    FormValue *look = nullptr;
    ASSERT_EQ(Form_valueNew(&look), 0);
    ASSERT_EQ(Form_valueSetImage(look, h, nullptr), 0); // the look takes the handle
    // The rectangle is the picture's own size, converted as pixels times 0x10000 over res, rounded
    // to nearest: w=48 at res 96 gives (3145728 + 48) / 96 = 32768.
    FormDrawRequest req{
        {0, 0, (w * 0x10000 + res / 2) / res, (hh * 0x10000 + res / 2) / res}, 0, 0, nullptr, 0, 0};

    // Each call draws the look at the given opacity into a new buffer of the picture's size,
    // through a bitmap made like that buffer.
    auto draw = [&](uint8_t opacity, PixelBuf **pixels) {
        EXPECT_EQ(PixelBuf_create(pixels, w, hh, Pixel_format565, res), 0);
        // The buffer is cleared to 0 so that any nonzero pixel was written by the draw.
        std::memset((*pixels)->pixels, 0, size_t((*pixels)->stride) * size_t(hh));
        Bitmap *b = nullptr;
        EXPECT_EQ(Bitmap_createLike(ctx, &b, *pixels), 0);
        DrawTarget t{b, nullptr, 0, 0};
        Form_valueSetAlpha(look, opacity);
        EXPECT_EQ(Form_valueDraw(ctx, look, &req, nullptr, &t, 0, nullptr), 0);
        Bitmap_destroy(b);
    };
    PixelBuf *none = nullptr;
    // At opacity 0 every pixel must still read 0.
    draw(0, &none);
    for (int32_t y = 0; y < hh; y++)
        for (int32_t x = 0; x < w; x++)
            ASSERT_EQ(px(none, x, y), 0);
    PixelBuf_destroy(none);

    PixelBuf *pixels = nullptr;
    draw(255, &pixels);
    PixelBuf *picture = nullptr;
    ImageDrawRequest *render = nullptr;
    // Decodes the picture at its own size into picture; render stays open until Image_endRender,
    // and picture is read only before that call.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, nullptr,
                           nullptr, &render),
              0);
    ASSERT_NE(picture, nullptr);
    int differing = 0, lit = 0;
    for (int32_t y = 0; y < hh; y++)
        for (int32_t x = 0; x < w; x++) {
            // Both buffers are w by hh in 565, so pixels are compared by value at the same
            // coordinates.
            differing += px(pixels, x, y) != px(picture, x, y);
            lit += px(pixels, x, y) != 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(lit, w * hh / 4); // the picture is there, not the cleared bitmap
    Image_endRender(ctx, render);
    PixelBuf_destroy(pixels);
    Form_valueRelease(look);
}

// The picture is scaled from its own size to the request rectangle, larger
// or smaller, either way round: it covers the very pixels that a filled
// rectangle look drawn with the same request covers (every pixel of the
// picture is lit).
TEST_F(ImageLookTest, ThePictureIsScaledToTheRequestRectangle)
{
    ImageHandle *h = open(readFixture("gif/still.gif"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    int32_t info[6] = {};
    ASSERT_EQ(Image_getDocImageInfo(h, info, nullptr, nullptr), 0);
    const int32_t w = info[0], hh = info[1], res = info[2] > 0 ? info[2] : 96;
    FormValue *look = nullptr;
    ASSERT_EQ(Form_valueNew(&look), 0);
    ASSERT_EQ(Form_valueSetImage(look, h, nullptr), 0);
    auto inches = [res](int32_t pixels) { return (pixels * 0x10000 + res / 2) / res; };
    // The rectangle's size in target pixels.
    const struct {
        int32_t rw, rh;
    } cases[] = {{2 * w, 2 * hh}, {w / 2, hh / 2}, {2 * w, hh / 2}, {w / 2, 2 * hh}};
    for (auto c : cases) {
        FormDrawRequest req{{0, 0, inches(c.rw), inches(c.rh)}, 0, 0, nullptr, 0, 0};
        const int32_t frame[4] = {0, 0, req.rect[2], req.rect[3]};
        FormValue *rect = nullptr;
        // A filled rectangle look with the same frame; it serves as the reference for which pixels
        // the request covers.
        ASSERT_EQ(Form_valueNewRect(&rect, 15, frame, 1, 255), 0);
        PixelBuf *drawn[2] = {};
        // k = 0 draws the picture look and k = 1 the rectangle, each into its own cleared buffer.
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(PixelBuf_create(&drawn[k], 2 * w, 2 * hh, Pixel_format565, res), 0);
            std::memset(drawn[k]->pixels, 0, size_t(drawn[k]->stride) * size_t(2 * hh));
            Bitmap *b = nullptr;
            ASSERT_EQ(Bitmap_createLike(ctx, &b, drawn[k]), 0);
            DrawTarget t{b, nullptr, 0, 0};
            // The colour is set before each draw, so every pixel the rectangle covers is nonzero.
            Form_valueSetColourWord(rect, 0xFFFFFFFF);
            EXPECT_EQ(Form_valueDraw(ctx, k ? rect : look, &req, nullptr, &t, 0, nullptr), 0);
            Bitmap_destroy(b);
        }
        int lit = 0, differing = 0;
        for (int32_t y = 0; y < 2 * hh; y++)
            for (int32_t x = 0; x < 2 * w; x++) {
                lit += px(drawn[0], x, y) != 0;
                // Only coverage is compared, lit against unlit, not the colours themselves.
                differing += (px(drawn[0], x, y) != 0) != (px(drawn[1], x, y) != 0);
            }
        // Every covered pixel is lit, so the count is the rectangle's area: 24 by 64 gives 1536.
        EXPECT_EQ(lit, c.rw * c.rh) << c.rw << " x " << c.rh;
        EXPECT_EQ(differing, 0) << c.rw << " x " << c.rh;
        PixelBuf_destroy(drawn[0]);
        PixelBuf_destroy(drawn[1]);
        Form_valueRelease(rect);
    }
    Form_valueRelease(look);
}

TEST_F(ImageLookTest, AnUnknownSizeOnlyRecordsThePlacement)
{
    FormValue *look = nullptr;
    ASSERT_EQ(Form_valueNew(&look), 0);
    // With no image handle, the picture's size is unknown.
    ASSERT_EQ(Form_valueSetImage(look, nullptr, nullptr), 0);
    FormDrawRequest req{{10, 20, 30, 40}, 0, 0, nullptr, 0, 0};
    // No draw target is passed: the draw only records the placement, and the box read back must
    // match the request's rectangle.
    EXPECT_EQ(Form_valueDraw(ctx, look, &req, nullptr, nullptr, 0, nullptr), 0);
    int32_t box[4];
    Form_valueGetBox(look, box);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[3], 40);
    Form_valueRelease(look);
}

} // namespace
