// Frame sequences: the pool, the queue by display time, borrowing the
// current frame, the clock events.
#include <gtest/gtest.h>

#include "core/result.h"
#include "core/task/clock.h"
#include "graphics/animframe.h"
#include "graphics/imagecodec.h"
#include "graphics/imageview.h"
#include "graphics/pixelbuf.h"
#include "tests/graphics/image_support.h"

namespace {

class AnimFrameTest : public ImageStoreFixture {
  protected:
    ImageObject image{};
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        image.app = ctx;
        image.syncPass = 1;
        image.frozen = 1;     // the clock is not started: the tests give the time
        image.moreFrames = 1; // never wait for a free frame
        image.width = 5;
        image.height = 3;
    }
    void TearDown() override
    {
        Image_freeFrames(&image);
        ImageStoreFixture::TearDown();
    }
    // Takes a frame, queues it at time and gives it back as the decoder does.
    AnimFrame *decodeOne(int32_t time, int32_t loop = 0)
    {
        AnimFrame *f = nullptr;
        PixelBuf *p = nullptr, *m = nullptr;
        EXPECT_EQ(Anim_takeFreeFrame(&image, &f, &p, &m), Res_ok);
        if (!f)
            return nullptr;
        Anim_queueFrame(&image, f, time, loop);
        Anim_releaseFrame(&image, f);
        return f;
    }
    int freeCount()
    {
        int n = 0;
        for (AnimFrame *f = image.freeFrames; f; f = f->next)
            n++;
        return n;
    }
    std::vector<AnimFrame *> queueOrder()
    {
        std::vector<AnimFrame *> v;
        for (AnimFrame *f = image.queue; f; f = f->next)
            v.push_back(f);
        return v;
    }
};

TEST_F(AnimFrameTest, WaitingForAFrameToBeShown)
{
    makeStore(false); // the animation loop's wake-up
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2), Res_ok);
    AnimFrame *queued = decodeOne(100);
    ASSERT_NE(queued, nullptr);
    AnimFrame *idle = image.freeFrames;
    ASSERT_NE(idle, nullptr);
    // A frame not in the queue needs no wait.
    EXPECT_EQ(Anim_waitShown(&image, idle), Res_ok);
    EXPECT_EQ(idle->waited, 0);
    // While more frames are coming the decoder does not wait, but the frame
    // is marked, so that passing it wakes the animation loop (which takes
    // the mark off).
    EXPECT_EQ(Anim_waitShown(&image, queued), Res_imageNoFreeFrame);
    EXPECT_EQ(queued->waited, 1);
    Anim_advanceTo(&image, nullptr, 1);
    EXPECT_EQ(queued->waited, 0);
    // Otherwise the wait takes the signal that passing its frame gives,
    // and nothing else: before a waited frame is passed there is no unit
    // that would let a decoder's wait return while its frame is queued.
    uint32_t units = 99;
    ASSERT_EQ(Sem_getCount(&image.frameShown, &units), Res_ok);
    EXPECT_EQ(units, 0u);
    AnimFrame *again = decodeOne(200);
    ASSERT_NE(again, nullptr);
    image.moreFrames = 0;
    again->waited = 1; // as a decoder waiting for it marks it
    Anim_advanceTo(&image, nullptr, 1);
    EXPECT_EQ(again->waited, 0);
    image.moreFrames = 1;
}

TEST_F(AnimFrameTest, FramesCarryTheImagesScaleWord)
{
    image.pictureWord = 0x20000;
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2), Res_ok);
    for (int32_t i = 0; i < image.frameCount; i++) {
        EXPECT_EQ(image.frames[i].picture->scale, 0x20000);
        EXPECT_EQ(image.frames[i].mask->scale, 0x20000);
    }
}

TEST_F(AnimFrameTest, APoolIsNeverSmallerThanTwoFrames)
{
    for (int32_t asked : {0, 1, 2, 3}) {
        ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, asked), Res_ok);
        EXPECT_EQ(image.kind, 2);
        EXPECT_EQ(image.frameCount, std::max(asked, 2));
        int taken = 0;
        AnimFrame *f = nullptr;
        PixelBuf *p = nullptr, *m = nullptr;
        int r;
        while ((r = Anim_takeFreeFrame(&image, &f, &p, &m)) == Res_ok) {
            EXPECT_NE(p, nullptr);
            EXPECT_NE(m, nullptr);
            EXPECT_EQ(p->width, 5);
            taken++;
        }
        EXPECT_EQ(r, Res_imageNoFreeFrame);
        EXPECT_EQ(taken, image.frameCount);
        Image_freeFrames(&image);
    }
}

TEST_F(AnimFrameTest, TheQueueIsByTimeWithEqualTimesInQueueOrder)
{
    ASSERT_EQ(Anim_setupFrames(&image, 0, Pixel_format565, Pixel_formatGrey8, 4), Res_ok);
    AnimFrame *a = decodeOne(100);
    AnimFrame *b = decodeOne(50);
    AnimFrame *c = decodeOne(100);
    AnimFrame *d = decodeOne(0, 1);
    EXPECT_EQ(queueOrder(), (std::vector<AnimFrame *>{d, b, a, c}));
    EXPECT_EQ(image.animates, 1) << "a frame with a loop counter";
    int32_t next = -1, loop = -1;
    // At 60 ms the frame of 50 is current; the next is due at 100.
    EXPECT_EQ(Anim_pickCurrentAt(&image, 60, &next, &loop), 1);
    EXPECT_EQ(image.queue, b);
    EXPECT_EQ(next, 100);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(freeCount(), 1) << "the passed frame went back";
    EXPECT_TRUE(Image_hasNextFrame(&image));
    // At 100 ms both frames of 100 are due: the later queued one shows.
    EXPECT_EQ(Anim_pickCurrentAt(&image, 100, &next, &loop), 0);
    EXPECT_EQ(image.queue, c);
    EXPECT_FALSE(Image_hasNextFrame(&image));
    EXPECT_EQ(freeCount(), 3);
    Anim_rewind(&image);
    EXPECT_EQ(image.queue, nullptr);
    EXPECT_EQ(freeCount(), 4);
}

TEST_F(AnimFrameTest, TheClockHearsWhenALoopingSequenceFillsTheQueue)
{
    ASSERT_EQ(Anim_setupFrames(&image, 0, Pixel_format565, Pixel_formatGrey8, 3), Res_ok);
    ASSERT_NE(image.clock, nullptr);
    uint32_t flag = 1;
    auto ownerFlag = [&] {
        Clock_getOwnerFlag(image.clock, &flag);
        return flag;
    };
    Clock_clearOwnerFlag(image.clock);
    decodeOne(0, 1);
    decodeOne(100, 1);
    EXPECT_EQ(ownerFlag(), 0u) << "one frame of the pool is not queued yet";
    AnimFrame *last = decodeOne(200, 0);
    EXPECT_EQ(ownerFlag(), 0u) << "the frame that filled the queue does not loop";
    // The same frame queued again with a loop counter completes the sequence.
    Anim_advanceTo(&image, last, 1);
    for (AnimFrame *f = image.freeFrames; f; f = image.freeFrames) {
        AnimFrame *taken = nullptr;
        PixelBuf *p = nullptr, *m = nullptr;
        ASSERT_EQ(Anim_takeFreeFrame(&image, &taken, &p, &m), Res_ok);
        Anim_queueFrame(&image, taken, 300, 1);
        Anim_releaseFrame(&image, taken);
    }
    EXPECT_EQ(ownerFlag(), 1u);
    // Frames decoded on demand never tell the clock.
    Anim_rewind(&image);
    Clock_clearOwnerFlag(image.clock);
    image.options |= ImageOpt_lowMemAnim;
    for (int i = 0; i < 3; i++)
        decodeOne(10 * i, 1);
    EXPECT_EQ(ownerFlag(), 0u);
    image.options &= ~ImageOpt_lowMemAnim;
}

TEST_F(AnimFrameTest, ABorrowedPassedFrameReturnsOnlyWhenReleased)
{
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2), Res_ok);
    AnimFrame *first = decodeOne(0);
    AnimFrame *second = decodeOne(100);
    int32_t next = 0;
    EXPECT_EQ(Anim_pickCurrentAt(&image, 0, &next, nullptr), 1);
    PixelBuf *picture = nullptr, *mask = nullptr;
    ASSERT_EQ(Image_acquireCurrentFrame(&image, &picture, &mask), Res_ok);
    EXPECT_EQ(picture, first->picture);
    EXPECT_EQ(mask, first->mask);
    EXPECT_EQ(Anim_pickCurrentAt(&image, 150, &next, nullptr), 0);
    EXPECT_EQ(image.queue, second);
    EXPECT_EQ(freeCount(), 0) << "still borrowed";
    AnimFrame *f = nullptr;
    PixelBuf *p = nullptr, *m = nullptr;
    EXPECT_EQ(Anim_takeFreeFrame(&image, &f, &p, &m), Res_imageNoFreeFrame);
    Image_releaseFrame(&image, picture);
    EXPECT_EQ(freeCount(), 1);
    EXPECT_EQ(Anim_takeFreeFrame(&image, &f, &p, &m), Res_ok);
    EXPECT_EQ(f, first);
    // Without a current frame nothing is borrowed.
    Anim_releaseFrame(&image, f);
    Anim_advanceTo(&image, nullptr, 1);
    EXPECT_EQ(Image_acquireCurrentFrame(&image, &picture, &mask), Res_ok);
    EXPECT_EQ(picture, nullptr);
}

// A decoder that finds the mask useless drops it from every stored frame;
// a frame lent out keeps it until it comes back, and frames that come
// back or are made later have none.
TEST_F(AnimFrameTest, DroppingTheMaskFreesItInEveryFrame)
{
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 3), Res_ok);
    AnimFrame *queued = decodeOne(0);
    AnimFrame *lent = nullptr;
    PixelBuf *p = nullptr, *m = nullptr;
    ASSERT_EQ(Anim_takeFreeFrame(&image, &lent, &p, &m), Res_ok);
    ASSERT_NE(m, nullptr);
    for (int32_t i = 0; i < image.frameCount; i++)
        ASSERT_NE(image.frames[i].mask, nullptr) << i;

    ImageDec_dropMask(&image);
    EXPECT_EQ(image.noMask, 1);
    for (int32_t i = 0; i < image.frameCount; i++) {
        const AnimFrame &f = image.frames[i];
        if (&f == lent)
            EXPECT_EQ(f.mask, m) << "the borrower still holds it";
        else
            EXPECT_EQ(f.mask, nullptr) << i;
        EXPECT_NE(f.picture, nullptr) << "pictures stay";
    }
    EXPECT_EQ(queued->mask, nullptr);

    // Given back, the lent frame loses its mask too.
    Anim_releaseFrame(&image, lent);
    EXPECT_EQ(lent->mask, nullptr);
    // Frames taken afterwards have none.
    AnimFrame *again = nullptr;
    ASSERT_EQ(Anim_takeFreeFrame(&image, &again, &p, &m), Res_ok);
    EXPECT_EQ(m, nullptr);
    Anim_releaseFrame(&image, again);
}

TEST_F(AnimFrameTest, TheViewsBuffersBecomeFrameZeroUnlessTheyDiffer)
{
    ImageView view;
    ImageView_init(&view, &image, nullptr);
    image.targetView = &view;
    image.pictureFormat = Pixel_format565;
    image.maskFormat = Pixel_formatGrey8;
    PixelBuf *picture = nullptr;
    ASSERT_EQ(PixelBuf_create(&picture, 5, 3, Pixel_format565, 0x10000), Res_ok);
    ImageView_setBuffers(&view, picture, nullptr);
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2), Res_ok);
    EXPECT_EQ(image.frames[0].picture, picture);
    EXPECT_NE(image.frames[0].mask, nullptr);
    EXPECT_EQ(view.picture, nullptr);
    Image_freeFrames(&image);
    ASSERT_EQ(PixelBuf_create(&picture, 4, 3, Pixel_format565, 0x10000), Res_ok);
    ImageView_setBuffers(&view, picture, nullptr);
    EXPECT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2),
              Res_imageSizeChanged);
    EXPECT_EQ(image.frames, nullptr);
    EXPECT_EQ(view.picture, picture);
    PixelBuf_destroy(picture);
    view.picture = nullptr;
}

// Low-memory mode after the frames were dropped: every frame taken grows
// the array by one, and the frames already queued move with it.
TEST_F(AnimFrameTest, GrowingTheDroppedPoolKeepsTheQueueInTheArray)
{
    image.options |= ImageOpt_lowMemAnim;
    ASSERT_EQ(Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 2), Res_ok);
    Anim_dropFrames(&image);
    EXPECT_EQ(image.framesDropped, 1);
    EXPECT_EQ(image.savedFrameCount, 2);
    EXPECT_EQ(image.queue, nullptr);
    EXPECT_EQ(image.freeFrames, nullptr);
    const int32_t times[] = {300, 100, 200, 100};
    for (int32_t t : times)
        ASSERT_NE(decodeOne(t), nullptr);
    EXPECT_EQ(image.frameCount, 2 + 4);
    std::vector<int32_t> seen;
    for (AnimFrame *f : queueOrder()) {
        ASSERT_TRUE(f >= image.frames && f < image.frames + image.frameCount)
            << "a queued frame outside the frame array";
        EXPECT_NE(f->picture, nullptr);
        EXPECT_NE(f->mask, nullptr);
        seen.push_back(f->time);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{100, 100, 200, 300}));
    ASSERT_NE(image.firstFrame, nullptr);
    EXPECT_TRUE(image.firstFrame >= image.frames &&
                image.firstFrame < image.frames + image.frameCount);
    EXPECT_EQ(image.firstFrame->time, 300);
}

TEST_F(AnimFrameTest, MemoryRunningOutLeavesNoPool)
{
    baseline = TestHeap_usedBytes();
    for (int n = 1; n < 12; n++) {
        Mem_failAfter(n);
        int r = Anim_setupFrames(&image, 1, Pixel_format565, Pixel_formatGrey8, 3);
        Mem_failAfter(0);
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory);
            EXPECT_EQ(image.frames, nullptr);
        }
        Image_freeFrames(&image);
    }
}

TEST_F(AnimFrameTest, ClockEventsSetTheirBits)
{
    struct Case {
        int32_t a, b, before, after;
    } cases[] = {
        {1, 1, 0, 0},     // no change
        {1, 0, 2, 1 | 4}, // stopped while running: restart, bit 2 cleared
        {2, 0, 0, 4},     // stopped from paused
        {0, 1, 0, 1 | 2}, // started
        {1, 2, 2, 1},     // paused while running: restart
        {0, 2, 0, 0},
    };
    ASSERT_EQ(ImageService_acquire(ctx, nullptr, ImageStore_noWorkers, Pixel_format565), Res_ok);
    for (const Case &c : cases) {
        image.clockEvents[0] = c.before;
        image.clockEvents[1] = 7;
        Anim_onClockEvent(ctx, &image, c.a, c.b);
        EXPECT_EQ(image.clockEvents[0], c.after) << c.a << " to " << c.b;
        EXPECT_EQ(image.clockEvents[1], c.b == 0 && c.a != c.b ? 0 : 7);
    }
    ImageStore_of(ctx)->maxAnimLoops = 4;
    EXPECT_EQ(Image_getMaxAnimLoops(&image), 4);
    EXPECT_EQ(Image_markAnimated(&image), Res_ok);
    EXPECT_EQ(image.animated, 1);
}

} // namespace
