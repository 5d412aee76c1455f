// Drawing requests: a picture decoded in the caller's thread, the refusal
// to decode, a handle without image, placeholders by reason, RAM: texts,
// colour-transformed and converted copies.
#include <gtest/gtest.h>

#include <vector>

#include "core/result.h"
#include "graphics/codecs/gif.h"
#include "graphics/imagerender.h"
#include "graphics/imageview.h"
#include "graphics/pixelbuf.h"
#include "platform/url/url.h"
#include "tests/graphics/codec_support.h"

namespace {

// Fixture for the drawing-request tests: each test opens GIF bytes through the store set up here,
// renders with Image_render, and ends every request it was given with Image_endRender before
// releasing the handle.
class ImageRenderTest : public CodecFixture {
  protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        // The store makes 5-6-5 pictures and knows only the GIF codec, so every render below asks
        // for Pixel_format565 and valuesOf reads two bytes per picture pixel.
        makeCodecStore(Pixel_format565, {Gif_createCodec});
    }
    // Maps a short name onto the GIF fixtures, e.g. gif("still") reads "gif/still.gif".
    std::string gif(const std::string &name)
    {
        return readFixture("gif/" + name + ".gif");
    }
};

TEST_F(ImageRenderTest, ARequestDecodesInTheCallersThread)
{
    // ++key hands each open a key one past the last, so no two opens in the suite share one.
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    PixelBuf *picture = nullptr, *mask = nullptr, *placeholder = nullptr;
    ImageDrawRequest *req = nullptr;
    // Not decoded yet, and decoding refused.
    EXPECT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, ImageRender_noDecode, nullptr,
                           &picture, &mask, &placeholder, &req),
              Res_imageNotDecoded);
    // A refused render hands out no request, so there is nothing to end here; the next render is
    // the one that decodes.
    EXPECT_EQ(req, nullptr);
    // The render writes the level it delivered back into range.level, which must come out as 0 for
    // this picture.
    ImageLevelRange range{0, 0, -1};
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, &range, nullptr, 0, nullptr, &picture, &mask,
                           &placeholder, &req),
              Res_ok);
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(mask, nullptr);
    EXPECT_EQ(range.level, 0);
    EXPECT_EQ(picture->width, 19);
    // The request records that this render did the decode itself, in the caller's thread.
    EXPECT_EQ(req->bits & ImageReq_decode, ImageReq_decode);
    Image_endRender(ctx, req);
    // An identity colour transform is no transform: a plain request.
    ColourTransform identity{{0x10000, 0x10000, 0x10000, 0x10000}, {0, 0, 0, 0}};
    PixelBuf *again = nullptr;
    // Multipliers of 0x10000 with zero offsets change nothing, so the render takes the plain path
    // and no copy is made.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, &identity, 0, nullptr, &again, nullptr,
                           nullptr, &req),
              Res_ok);
    EXPECT_NE(again, nullptr);
    // The decode bit is masked out because whether the view was decoded again does not matter
    // here; what is left must be the plain-picture bit alone.
    EXPECT_EQ(req->bits & ~uint32_t(ImageReq_decode), ImageReq_plainPicture);
    Image_endRender(ctx, req);
    ImageHandle_release(h);
}

// Copies a picture's pixel values (8 or 16 bits) into a vector.
std::vector<uint32_t> valuesOf(const PixelBuf *buf)
{
    std::vector<uint32_t> out;
    // One byte per pixel for the 8-bit mask, two for the 5-6-5 picture.
    uint32_t bpp = Pixel_bytesPerPixel(buf->format);
    for (int32_t y = 0; y < buf->height; y++)
        for (int32_t x = 0; x < buf->width; x++) {
            // Rows start stride bytes apart, which may be more than width x bpp; y goes to size_t
            // before the multiply.
            const uint8_t *p = buf->pixels + size_t(y) * buf->stride + x * bpp;
            // Two-byte pixels are read low byte first, e.g. bytes 0x1F, 0xF8 give 0xF81F.
            out.push_back(bpp == 1 ? p[0] : uint32_t(p[0] | (p[1] << 8)));
        }
    return out;
}

TEST_F(ImageRenderTest, AColourTransformHandsOutATransformedCopy)
{
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    PixelBuf *picture = nullptr, *mask = nullptr;
    ImageDrawRequest *req = nullptr;
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, &mask,
                           nullptr, &req),
              Res_ok);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(mask, nullptr);
    // The plain values are taken before any transform, as the reference that the inverted and
    // masked copies are checked against.
    std::vector<uint32_t> plainPicture = valuesOf(picture), plainMask = valuesOf(mask);
    Image_endRender(ctx, req);

    // Every colour channel inverted (offsets of 248 and 252 levels are the
    // top of a 5-bit and a 6-bit channel); the mask untouched comes from the
    // plain view.
    const ColourTransform invert{{-0x10000, -0x10000, -0x10000, 0x10000},
                                 {248 << 8, 252 << 8, 248 << 8, 0}};
    // Kept with the image, the copy outlives the request whatever the cache does.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, &invert, ImageRender_keepWithImage,
                           nullptr, &picture, &mask, nullptr, &req),
              Res_ok);
    ASSERT_NE(picture, nullptr);
    // A first transformed render makes the copy (transform and remake bits) and still takes its
    // mask from the plain view.
    EXPECT_EQ(req->bits & (ImageReq_transformPicture | ImageReq_remakeTransformPicture |
                           ImageReq_plainMask),
              ImageReq_transformPicture | ImageReq_remakeTransformPicture | ImageReq_plainMask);
    // The alpha multiplier is 0x10000 with offset 0, so the mask needs no transformed copy.
    EXPECT_EQ(req->bits & ImageReq_transformMask, 0u);
    // The transformed copy lives in req->other, while the mask handed out is the plain view's own.
    EXPECT_EQ(picture, req->other->picture);
    EXPECT_EQ(mask, req->plain->mask);
    std::vector<uint32_t> inverted = valuesOf(picture);
    ASSERT_EQ(inverted.size(), plainPicture.size());
    for (size_t i = 0; i < inverted.size(); i++)
        ASSERT_EQ(inverted[i], 0xFFFFu - plainPicture[i]) << i; // 565 inversion is the complement
    EXPECT_EQ(valuesOf(req->plain->picture), plainPicture);     // the plain view is left alone
    Image_endRender(ctx, req);

    // The same transform again: the copy is current, nothing is remade.
    PixelBuf *again = nullptr;
    // No ImageRender_keepWithImage this time, yet the copy kept by the previous render is found
    // and used as it is.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, &invert, 0, nullptr, &again, nullptr,
                           nullptr, &req),
              Res_ok);
    // Same transform as the kept copy: no remake and no decode.
    EXPECT_EQ(req->bits & (ImageReq_remakeTransformPicture | ImageReq_decode), 0u);
    EXPECT_EQ(valuesOf(again), inverted);
    Image_endRender(ctx, req);

    // Alpha words change the mask too: picture red only, mask inverted.
    const ColourTransform redInvertedMask{{0, 0, 0, -0x10000}, {255 << 8, 0, 0, 255 << 8}};
    // Colour multipliers of 0 with a red offset of 255 make every pixel full red, 0xF800; alpha
    // -0x10000 with offset 255 turns each mask value m into 255 - m.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, &redInvertedMask, 0, nullptr, &picture,
                           &mask, nullptr, &req),
              Res_ok);
    // The transform differs from the kept copy's, so both the picture and the mask are remade.
    EXPECT_EQ(req->bits & (ImageReq_remakeTransformPicture | ImageReq_remakeTransformMask),
              ImageReq_remakeTransformPicture | ImageReq_remakeTransformMask);
    ASSERT_NE(mask, nullptr);
    // With alpha changed, the mask too comes from the transformed copy rather than from the plain
    // view.
    EXPECT_EQ(mask, req->other->mask);
    for (uint32_t v : valuesOf(picture))
        ASSERT_EQ(v, 0xF800u);
    std::vector<uint32_t> maskValues = valuesOf(mask);
    ASSERT_EQ(maskValues.size(), plainMask.size());
    for (size_t i = 0; i < maskValues.size(); i++)
        ASSERT_EQ(maskValues[i], 255u - plainMask[i]) << i;
    Image_endRender(ctx, req);
    ImageHandle_release(h);
}

// Offsets of 300 levels go past the channel range either way, so every pixel must clamp: 0xFFFF
// brightened and 0 darkened, whatever the picture.
TEST_F(ImageRenderTest, OffsetsSaturate)
{
    ImageHandle *h = open(gif("still"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    const ColourTransform brighten{{0x10000, 0x10000, 0x10000, 0x10000},
                                   {300 << 8, 300 << 8, 300 << 8, 0}};
    const ColourTransform darken{{0x10000, 0x10000, 0x10000, 0x10000},
                                 {-300 << 8, -300 << 8, -300 << 8, 0}};
    // Pairs a transform with the single value that every pixel must then have.
    struct Case {
        const ColourTransform *t;
        uint32_t every;
    } cases[] = {{&brighten, 0xFFFF}, {&darken, 0}};
    for (const Case &c : cases) {
        PixelBuf *picture = nullptr;
        ImageDrawRequest *req = nullptr;
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, c.t, 0, nullptr, &picture, nullptr,
                               nullptr, &req),
                  Res_ok);
        ASSERT_NE(picture, nullptr);
        for (uint32_t v : valuesOf(picture))
            ASSERT_EQ(v, c.every);
        // Each case ends its own request before the next transform is rendered.
        Image_endRender(ctx, req);
    }
    ImageHandle_release(h);
}

TEST_F(ImageRenderTest, AConvertedRequestIgnoresTheLevelRangeAndChecksItsTarget)
{
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    PixelBuf *picture = nullptr, *mask = nullptr;
    ImageDrawRequest *req = nullptr;
    // Each target is invalid in one field: width 0, height -1, or a format one past the last.
    const ImageTarget bad[] = {
        {0, 4, Pixel_format565}, {4, -1, Pixel_format565}, {4, 4, Pixel_formatCount}};
    for (const ImageTarget &t : bad) {
        EXPECT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, &t, &picture, &mask,
                               nullptr, &req),
                  Res_missingArgument);
        // Each refused target leaves req null, so nothing is ended inside this loop.
        EXPECT_EQ(req, nullptr);
    }
    // A range that no level satisfies would force a decode each time; with a
    // target it plays no part, so the second request finds everything current.
    const ImageTarget target{38, 20, Pixel_format565};
    for (int pass = 0; pass < 2; pass++) {
        ImageLevelRange range{5, 6, -1};
        // Kept with the image, the converted copy from pass 0 is still there for pass 1 to find
        // current.
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, &range, nullptr, ImageRender_keepWithImage,
                               &target, &picture, &mask, nullptr, &req),
                  Res_ok);
        ASSERT_NE(req->converted, nullptr);
        if (pass == 0) {
            ASSERT_NE(req->plain, nullptr);
            // The first pass decodes the plain view at level 0 to convert from, whatever the range
            // asked for.
            EXPECT_EQ(req->plain->level, 0);
        } else {
            // The copy is current: nothing is decoded or remade.
            EXPECT_EQ(req->bits & ImageReq_decode, 0u);
            EXPECT_EQ(req->bits & ImageReq_remakeConvertPicture, 0u);
        }
        // The copy is made by the scaled drawing service.
        ASSERT_NE(picture, nullptr);
        // The picture handed out must be the converted copy at the target's 38 x 20, not the plain
        // 19-pixel-wide view.
        if (req->bits & ImageReq_convertPicture) {
            EXPECT_EQ(picture, req->converted->picture);
            EXPECT_EQ(picture->width, 38);
            EXPECT_EQ(picture->height, 20);
        } else {
            ADD_FAILURE() << "the copy was not made";
        }
        Image_endRender(ctx, req);
    }
    // The plain request still sees the plain view, not the converted one.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, nullptr,
                           nullptr, &req),
              Res_ok);
    ASSERT_NE(picture, nullptr);
    // The plain view keeps its own 19-pixel width after the converted copy is made.
    EXPECT_EQ(picture->width, 19);
    Image_endRender(ctx, req);
    ImageHandle_release(h);
}

// A converted copy in the screen format smooths its mask as it smooths its
// picture, larger or smaller: the mask's edges get the in-between values of
// the picture's blended edge pixels, never only fully clear or fully set.
TEST_F(ImageRenderTest, AConvertedMaskIsSmoothedWithItsPicture)
{
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    // Twice, more than twice and less than the plain size (19 by 10).
    const ImageTarget targets[] = {
        {38, 20, Pixel_format565}, {61, 33, Pixel_format565}, {10, 7, Pixel_format565}};
    for (const ImageTarget &t : targets) {
        // Tags every failure in this pass with the target's width.
        SCOPED_TRACE(t.width);
        PixelBuf *picture = nullptr, *mask = nullptr;
        ImageDrawRequest *req = nullptr;
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, &t, &picture, &mask,
                               nullptr, &req),
                  Res_ok);
        // The plain view must carry a mask, or there would be no edge for the converted mask to
        // smooth.
        ASSERT_NE(req->plain, nullptr);
        ASSERT_NE(req->plain->mask, nullptr);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask, req->converted->mask);
        int between = 0, clear = 0, set = 0;
        for (int32_t y = 0; y < mask->height; y++) {
            for (int32_t x = 0; x < mask->width; x++) {
                // The mask holds one byte per pixel, so x indexes bytes directly within the row.
                uint8_t v = mask->pixels[size_t(y) * mask->stride + size_t(x)];
                // Counts values strictly between clear (0) and set (255), the edge values that
                // smoothing produces.
                between += v > 0 && v < 255;
                clear += v == 0;
                set += v == 255;
            }
        }
        // No in-between values would mean the mask was copied pixel by pixel rather than smoothed.
        EXPECT_GT(between, 0) << "a mask scaled pixel by pixel";
        // Some fully clear or fully set pixels must remain, so the mask is more than a uniform
        // blur.
        EXPECT_GT(clear + set, 0);
        Image_endRender(ctx, req);
    }
    ImageHandle_release(h);
}

TEST_F(ImageRenderTest, AConvertedViewKeepsTheRequestItIsDrawnFor)
{
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    PixelBuf *picture = nullptr, *mask = nullptr;
    ImageDrawRequest *req = nullptr;
    // Remembers the scale request of the first pass, to show the second pass reuses that same one.
    const ImageScaleRequest *first = nullptr;
    // A second target remakes the same view: its copy of the request is
    // reused and follows the new target.
    const ImageTarget targets[] = {{38, 20, Pixel_format565}, {10, 7, Pixel_format565}};
    for (const ImageTarget &t : targets) {
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, ImageRender_keepWithImage,
                               &t, &picture, &mask, nullptr, &req),
                  Res_ok);
        ASSERT_NE(req->converted, nullptr);
        const ImageScaleRequest *sr = req->converted->scaleRequest;
        ASSERT_NE(sr, nullptr);
        // The scale request follows the current target: its width, height and, in words[0], its
        // format.
        EXPECT_EQ(sr->width, static_cast<uint32_t>(t.width));
        EXPECT_EQ(sr->height, static_cast<uint32_t>(t.height));
        EXPECT_EQ(sr->words[0], t.format);
        EXPECT_EQ(sr->words[1], 19u) << "the source width follows the target size";
        if (!first)
            first = sr;
        // The same pointer on both passes: the second target rewrites the first request in place.
        EXPECT_EQ(sr, first);
        Image_endRender(ctx, req);
    }
    // The plain view is never drawn for a scale request.
    ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, nullptr,
                           nullptr, &req),
              Res_ok);
    // The plain view was not drawn for a target, so it holds no scale request.
    EXPECT_EQ(req->plain->scaleRequest, nullptr);
    Image_endRender(ctx, req);
    ImageHandle_release(h);
}

// A colour transform that leaves the alpha alone, with a target: the
// picture is the transformed copy and the mask the converted one. Both are
// remade in the same request, so the mask handed out is never missing and
// never the one made for an earlier target.
TEST_F(ImageRenderTest, ATransformedPictureAndAConvertedMaskAreBothRemade)
{
    ImageHandle *h = open(gif("transparent"), ++key, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    // Alpha multiplier 0x10000 and offset 0 leave the mask untouched, so the mask comes from the
    // conversion, not from the transform.
    const ColourTransform invert{{-0x10000, -0x10000, -0x10000, 0x10000},
                                 {248 << 8, 252 << 8, 248 << 8, 0}};
    const ImageTarget targets[] = {{38, 20, Pixel_format565}, {10, 7, Pixel_format565}};
    for (const ImageTarget &t : targets) {
        PixelBuf *picture = nullptr, *mask = nullptr;
        ImageDrawRequest *req = nullptr;
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, &invert, 0, &t, &picture, &mask,
                               nullptr, &req),
                  Res_ok);
        // One request carries both the transformed picture and the converted mask.
        EXPECT_EQ(req->bits & (ImageReq_transformPicture | ImageReq_convertMask),
                  ImageReq_transformPicture | ImageReq_convertMask);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture, req->other->picture);
        ASSERT_NE(mask, nullptr) << t.width;
        EXPECT_EQ(mask, req->converted->mask);
        // The mask's size must be this pass's target size; a 38 x 20 mask on the 10 x 7 pass would
        // be the earlier target's.
        EXPECT_EQ(mask->width, t.width);
        EXPECT_EQ(mask->height, t.height);
        Image_endRender(ctx, req);
    }
    ImageHandle_release(h);
}

TEST_F(ImageRenderTest, AHandleWithoutImageAnswers7184)
{
    // Made with no image behind it, so the handle has nothing a render could draw.
    ImageHandle *h = nullptr;
    ASSERT_EQ(ImageHandle_create(ctx, &h, nullptr, 0), Res_ok);
    PixelBuf *picture = nullptr;
    ImageDrawRequest *req = nullptr;
    EXPECT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture, nullptr,
                           nullptr, &req),
              Res_imageNoImage);
    EXPECT_EQ(req, nullptr);
    // The handle was made by ImageHandle_create, not by open, and is freed with ImageHandle_free.
    ImageHandle_free(h);
}

TEST_F(ImageRenderTest, AFailedImageHandsOutThePlaceholderOfItsReason)
{
    PixelBuf *slots[4] = {};
    for (int i = 0; i < 4; i++) {
        // Widths 1 to 4 make the four placeholders distinct buffers, so each slot can be told
        // apart by its pointer.
        ASSERT_EQ(PixelBuf_create(&slots[i], 1 + i, 1, Pixel_format565, 0x10000), Res_ok);
        // The store hands out placeholders[reason] for a failed image, e.g.
        // slots[ImageReason_decode] for corrupt data.
        ImageStore_of(ctx)->placeholders[i] = slots[i];
    }
    struct Case {
        const char *what;
        std::string bytes;
        int32_t reason;
    } cases[] = {
        {"no codec recognises it", "not a picture at all", ImageReason_noCodec},
        {"corrupt data", gif("codesize10"), ImageReason_decode},
        {"a good picture", gif("still"), -1},
    };
    for (const Case &c : cases) {
        ImageHandle *h = open(c.bytes, ++key, ImageOpt_sync | ImageOpt_recognise);
        ASSERT_NE(h, nullptr);
        PixelBuf *picture = nullptr, *placeholder = nullptr;
        ImageDrawRequest *req = nullptr;
        // Render answers Res_ok even for an image that failed; the failure shows only in which
        // placeholder is handed out.
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, nullptr, nullptr, 0, nullptr, &picture,
                               nullptr, &placeholder, &req),
                  Res_ok)
            << c.what;
        // Reason -1 marks the good picture: it gets a picture and, as things stand, slots[0].
        if (c.reason < 0) {
            EXPECT_NE(picture, nullptr) << c.what;
            EXPECT_EQ(placeholder, slots[0]) << c.what;
        } else {
            EXPECT_EQ(placeholder, slots[c.reason]) << c.what;
        }
        Image_endRender(ctx, req);
        ImageHandle_release(h);
    }
}

TEST_F(ImageRenderTest, RamTextsNameBlockIds)
{
    struct Case {
        const char16_t *text;
        int result;
        const char *url;
    } cases[] = {
        {u"RAM:0000a000/00000400/png", Res_ok, "file://localhost/RAM:0000a000/00000400/.png"},
        {u"RAM:0000A000x00000400-png", Res_ok, "file://localhost/RAM:0000a000/00000400/.png"},
        {u"RAM:00000007/00000010/gif", Res_ok, "file://localhost/RAM:00000007/00000010/.gif"},
        {u"RAM:0000a000/00000400/", Res_ramUrlText, nullptr}, // 22 characters
        {u"ram:0000a000/00000400/png", Res_ramUrlText, nullptr},
        {u"RAM:0000g000/00000400/png", Res_ramUrlText, nullptr},
        {u"file:///x.png", Res_ramUrlText, nullptr},
    };
    for (const Case &c : cases) {
        Url *url = nullptr;
        // Each case checks its result code, and for texts that are accepted also the URL that is
        // made.
        EXPECT_EQ(RamUrl_parse(ctx, c.text, &url), c.result);
        // A null url in the case means the text is refused.
        if (c.url) {
            ASSERT_NE(url, nullptr);
            // The expected text is ASCII, so widening it one char at a time gives the UTF-16 that
            // Url_newMarked takes.
            std::u16string want(c.url, c.url + strlen(c.url));
            Url *expected = Url_newMarked(want.c_str());
            ASSERT_NE(expected, nullptr);
            EXPECT_TRUE(Url_equals(url, expected)) << c.url;
            Url_free(expected);
        } else {
            // A refused text leaves no URL behind.
            EXPECT_EQ(url, nullptr);
        }
        Url_free(url);
    }
}

TEST_F(ImageRenderTest, RamUrlsAreMadeFromIdLengthAndName)
{
    struct Case {
        uint32_t id, length;
        const char16_t *name;
        const char *url;
    } cases[] = {
        {0xa000, 0x400, u"png", "file://localhost/RAM:0000a000/00000400/.png"},
        {0xffffffffu, 0, u"a.b", "file://localhost/RAM:ffffffff/00000000/.a.b"},
        {7, 16, nullptr, "file://localhost/RAM:00000007/00000010/."},
    };
    for (const Case &c : cases) {
        Url *url = nullptr;
        // A null name still ends the URL with the dot, as the third case expects.
        ASSERT_EQ(RamUrl_make(ctx, c.id, c.length, c.name, &url), Res_ok) << c.url;
        ASSERT_NE(url, nullptr);
        std::u16string want(c.url, c.url + strlen(c.url));
        Url *expected = Url_newMarked(want.c_str());
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(Url_equals(url, expected)) << c.url;
        Url_free(expected);
        Url_free(url);
    }
}

} // namespace
