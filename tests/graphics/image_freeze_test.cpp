// Stopping a frame sequence that still animates: the handle is given a
// frozen still of the frame on show, and the sequence's capability flags
// say whether its current frame is the last one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/result.h"
#include "core/task/clock.h"
#include "graphics/animframe.h"
#include "graphics/imageview.h"
#include "graphics/pixelbuf.h"
#include "tests/graphics/image_support.h"

namespace {

class ImageFreezeTest : public ImageStoreFixture {
  protected:
    // A decoded 4 x 3 frame sequence with one frame per shade, queued at
    // 0, 100, 200... ms; the first is current.
    ImageHandle *sequence(const std::vector<uint8_t> &shades)
    {
        ImageHandle *h = open(fakePicture(4, 3), ++key);
        if (!h)
            return nullptr;
        ImageObject *image = h->image;
        image->width = 4;
        image->height = 3;
        image->frozen = 1;     // the clock is not started
        image->moreFrames = 1; // taking a frame never waits
        EXPECT_EQ(Anim_setupFrames(image, 0, Pixel_format565, 0, int32_t(shades.size())), Res_ok);
        int32_t time = 0;
        for (uint8_t shade : shades) {
            AnimFrame *f = nullptr;
            PixelBuf *p = nullptr, *m = nullptr;
            EXPECT_EQ(Anim_takeFreeFrame(image, &f, &p, &m), Res_ok);
            if (!f)
                return h;
            for (int32_t y = 0; y < p->height; y++)
                memset(p->pixels + size_t(y) * p->stride, shade, size_t(p->width) * 2);
            Anim_queueFrame(image, f, time, 0);
            Anim_releaseFrame(image, f);
            time += 100;
        }
        image->moreFrames = 0;
        image->state = ImageState_done;
        image->result = ImageState_done;
        return h;
    }
    int key = 0;
};

TEST_F(ImageFreezeTest, LastFrameFlagFollowsTheCurrentFrame)
{
    makeStore();
    struct Case {
        const char *what;
        std::vector<uint8_t> shades;
        bool final;
    } cases[] = {
        {"a frame follows the current one", {0x11, 0x22}, false},
        {"the current frame is the last", {0x11}, true},
    };
    for (const Case &c : cases) {
        ImageHandle *h = sequence(c.shades);
        ASSERT_NE(h, nullptr) << c.what;
        const uint32_t caps = Image_getCapFlags(h->image);
        EXPECT_EQ((caps & ImageCap_final) != 0, c.final) << c.what;
        EXPECT_NE(caps & ImageCap_sequence, 0u) << c.what;
        EXPECT_NE(caps & ImageCap_drawable, 0u) << c.what << ": a frame is current";
        EXPECT_EQ((caps & ImageCap_frameDelayed) != 0, c.shades.size() > 1) << c.what;
        ImageHandle_release(h);
    }
}

TEST_F(ImageFreezeTest, StoppingAnAnimatingSequenceKeepsItsCurrentFrame)
{
    makeStore();
    ImageHandle *h = sequence({0x11, 0x22});
    ASSERT_NE(h, nullptr);
    ImageObject *old = h->image;
    Image_stopLoading(h);
    ASSERT_NE(h->image, old) << "the handle holds a frozen copy";
    ImageObject *copy = h->image;
    EXPECT_EQ(copy->kind, 1);
    EXPECT_EQ(copy->state, ImageState_done);
    EXPECT_EQ(copy->options,
              uint32_t(ImageOpt_sync | ImageOpt_releaseDecoder | ImageOpt_staticSubsample));
    ASSERT_NE(copy->views, nullptr);
    const PixelBuf *p = copy->views->picture;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->width, 4);
    for (int32_t y = 0; y < p->height; y++)
        for (int32_t x = 0; x < p->width * 2; x++)
            ASSERT_EQ(p->pixels[size_t(y) * p->stride + size_t(x)], 0x11) << x << "," << y;
    EXPECT_NE(Image_getCapFlags(copy) & ImageCap_final, 0u);
    ImageHandle_release(h);

    // A sequence the animation loop plays only pauses: same image, its
    // clock paused.
    h = sequence({0x44, 0x55});
    ASSERT_NE(h, nullptr);
    old = h->image;
    ASSERT_NE(old->clock, nullptr);
    old->frozen = 0;
    old->clock->state = Clock_running; // as a started clock (no timer queue here)
    old->state = ImageState_animated;
    Image_stopLoading(h);
    EXPECT_EQ(h->image, old);
    EXPECT_EQ(old->frozen, 1);
    EXPECT_EQ(old->clock->state, int32_t(Clock_paused));
    old->state = ImageState_done;
    ImageHandle_release(h);

    // A sequence on its last frame is left as it is.
    h = sequence({0x33});
    ASSERT_NE(h, nullptr);
    old = h->image;
    Image_stopLoading(h);
    EXPECT_EQ(h->image, old);
    ImageHandle_release(h);
}

} // namespace
