// The image store without workers: the sharing rule, lifetimes and the
// hook's last call, failures and their reasons, subsampling in both modes,
// the coarser retry when memory runs out (a fault-injection loop), the
// restart when the size changes, the header and row output of codecs, and
// the queries.
#include <algorithm>
#include <set>
#include <vector>

#include "core/text/ustr.h"
#include "graphics/imagerender.h"
#include "host/headless/headless.h"
#include "tests/graphics/image_support.h"

namespace {

std::vector<int> &hookOps()
{
    static std::vector<int> ops;
    return ops;
}

// Records every op; answers op 3 with dpi 300 and op 34 with background 0
// when asked to.
struct HookAnswers {
    int dpi = 0;
    int background = -1;
};

int answeringHook(void *arg, int32_t op, void *buffer, int32_t *size)
{
    HookAnswers *a = static_cast<HookAnswers *>(arg);
    hookOps().push_back(op);
    int32_t value = 0;
    bool answer = false;
    if (a && op == 3 && a->dpi) {
        value = a->dpi;
        answer = true;
    }
    if (a && op == 34 && a->background >= 0) {
        value = a->background;
        answer = true;
    }
    if (size)
        *size = answer ? 4 : 0;
    if (buffer && answer)
        memcpy(buffer, &value, 4);
    return Res_ok;
}

class ImageStoreTest : public ImageStoreFixture {
  protected:
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        hookOps().clear();
    }
    // Dynamic subsampling: nothing is decoded at open.
    void makeDynamicStore()
    {
        setInt(nullptr, "DynamicSubsampling", 1);
        makeStore();
    }
    // A picture of a dynamic store on the manual clock, drawn into a view
    // of its own, whose progress reports go to ready(user).
    ImageHandle *openWithView(ImageReadyFn ready, void *user)
    {
        Headless_setManualClock(heap.host, 1);
        makeDynamicStore();
        ImageHandle *h = open("unused", 1);
        h->ready = ready;
        h->user = user;
        ImageView *view = nullptr;
        EXPECT_EQ(ImageView_create(h->image, &view), Res_ok);
        if (view) {
            ImageView_attach(h->image, view);
            h->image->targetView = view;
        }
        return h;
    }
};

// ------------------------------------------------------------ sharing

TEST_F(ImageStoreTest, TheSameSourceHookAndOptionsShareOneImage)
{
    makeDynamicStore();
    HookAnswers a1, a2;
    struct Case {
        const char *what;
        int key;
        uint32_t options;
        void *hookArg;
        bool shared;
    };
    const Case cases[] = {
        {"same everything", 1, ImageOpt_recognise, &a1, true},
        {"another source", 2, ImageOpt_recognise, &a1, false},
        {"another hook argument", 1, ImageOpt_recognise, &a2, false},
        {"other options", 1, ImageOpt_recognise | ImageOpt_animations, &a1, false},
        {"never share", 1, ImageOpt_recognise | ImageOpt_neverShare, &a1, false},
    };
    for (const Case &c : cases) {
        releases = 0;
        ImageHandle *first = open(fakePicture(4, 4), 1, ImageOpt_recognise, answeringHook, &a1);
        ImageHandle *second = open(fakePicture(4, 4), c.key, c.options, answeringHook, c.hookArg);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->image == second->image, c.shared) << c.what;
        EXPECT_EQ(releases, c.shared ? 1 : 0) << c.what << ": a shared source is released at once";
        ImageHandle_release(second);
        EXPECT_EQ(releases, 1) << c.what;
        ImageHandle_release(first);
        EXPECT_EQ(releases, 2) << c.what;
        EXPECT_EQ(ImageStore_of(ctx)->first, nullptr);
    }
}

// Option 0x100 on the image is ignored unless the caller asks for it.
TEST_F(ImageStoreTest, ReleaseDecoderOptionCountsOnlyWhenAskedFor)
{
    makeDynamicStore();
    const uint32_t base = ImageOpt_recognise | ImageOpt_sync;
    ImageHandle *with = open(fakePicture(4, 4), 1, base | ImageOpt_releaseDecoder);
    ImageHandle *without = open(fakePicture(4, 4), 1, base);
    EXPECT_EQ(with->image, without->image);
    ImageHandle *plain = open(fakePicture(4, 4), 2, base);
    ImageHandle *asking = open(fakePicture(4, 4), 2, base | ImageOpt_releaseDecoder);
    EXPECT_NE(plain->image, asking->image);
    for (ImageHandle *h : {with, without, plain, asking})
        ImageHandle_release(h);
    EXPECT_EQ(releases, 4);
}

// Many handles on one picture go in any order: after each release the
// image's handle list, walked either way, holds exactly the handles left,
// and the image goes with the last of them.
TEST_F(ImageStoreTest, HandlesOfASharedImageGoInAnyOrder)
{
    makeDynamicStore();
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 1, 3, 0, 4}, {1, 3, 0, 4, 2}};
    for (const std::vector<int> &order : orders) {
        releases = 0;
        std::vector<ImageHandle *> handles;
        for (size_t i = 0; i < order.size(); i++)
            handles.push_back(open(fakePicture(4, 4), 1));
        ImageObject *image = handles[0]->image;
        std::set<ImageHandle *> left(handles.begin(), handles.end());
        for (int k : order) {
            ImageHandle_release(handles[size_t(k)]);
            left.erase(handles[size_t(k)]);
            if (left.empty())
                break;
            std::set<ImageHandle *> reached;
            ImageHandle *before = nullptr;
            for (ImageHandle *h = image->handles; h; h = h->nextHandle) {
                reached.insert(h);
                EXPECT_EQ(h->prevHandle, before) << "release of " << k;
                before = h;
            }
            EXPECT_EQ(reached, left) << "release of " << k;
        }
        EXPECT_EQ(ImageStore_of(ctx)->first, nullptr);
        EXPECT_EQ(releases, int(order.size()));
    }
}

// Animated images on the animation list go in any order: after each
// release the list, walked either way, holds exactly the images left.
TEST_F(ImageStoreTest, AnimatedImagesLeaveTheAnimationListInAnyOrder)
{
    makeDynamicStore();
    ImageStore *store = ImageStore_of(ctx);
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, {3, 4, 1, 0, 2}};
    for (const std::vector<int> &order : orders) {
        std::vector<ImageHandle *> handles;
        std::set<ImageObject *> left;
        for (size_t i = 0; i < order.size(); i++) {
            handles.push_back(open(fakePicture(4, 4), int(i) + 1));
            Anim_enterAnimList(handles.back()->image);
            left.insert(handles.back()->image);
        }
        for (int k : order) {
            left.erase(handles[size_t(k)]->image);
            ImageHandle_release(handles[size_t(k)]);
            std::set<ImageObject *> reached;
            ImageObject *before = nullptr;
            for (ImageObject *i = store->animList; i; i = i->animNext) {
                reached.insert(i);
                EXPECT_EQ(i->animPrev, before) << "release of " << k;
                before = i;
            }
            EXPECT_EQ(reached, left) << "release of " << k;
        }
        EXPECT_EQ(store->animList, nullptr);
    }
}

// The hook hears op 0 once, when the image goes; synchronous handles have
// no mutex.
TEST_F(ImageStoreTest, TheLastHandleDestroysTheImageAndTellsTheHook)
{
    makeDynamicStore();
    ImageHandle *a = open(fakePicture(4, 4), 1, ImageOpt_recognise, answeringHook, nullptr);
    ImageHandle *b = open(fakePicture(4, 4), 1, ImageOpt_recognise, answeringHook, nullptr);
    EXPECT_FALSE(a->lockable) << "a store without workers opens synchronous images";
    EXPECT_NE(a->image->options & ImageOpt_sync, 0u);
    EXPECT_EQ(a->image->state, ImageState_done);
    ImageHandle_release(a);
    EXPECT_TRUE(std::find(hookOps().begin(), hookOps().end(), 0) == hookOps().end());
    ImageHandle_release(b);
    EXPECT_EQ(std::count(hookOps().begin(), hookOps().end(), 0), 1);
    ImageHandle_release(nullptr);
}

// Without any source the image fails at once with reason 0; a failed
// admission check and a failed prepare release the source and tell the
// hook.
TEST_F(ImageStoreTest, CreationFailuresReleaseTheSourceAndTellTheHook)
{
    makeDynamicStore();
    ImageHandle *h = nullptr;
    ASSERT_EQ(Image_open(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, &h),
              Res_ok);
    EXPECT_EQ(h->image->state, ImageState_failed);
    EXPECT_EQ(h->image->reason, 0);
    ImageHandle_release(h);

    auto refuse = [](void *arg, int32_t a, int32_t b) -> int {
        *static_cast<int *>(arg) += 1 + a + b;
        return 0x4242;
    };
    int checks = 0;
    ImageHandle *refused = reinterpret_cast<ImageHandle *>(1);
    EXPECT_EQ(Image_open(ctx, fakeSource("x", 1, &releases), refuse, &checks, nullptr,
                         answeringHook, nullptr, 0, 0, 0, 0, &refused),
              0x4242);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(checks, 1) << "called as checkFn(checkArg, 0, 0)";
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(hookOps(), std::vector<int>{0});

    ImageSource *failing = fakeSource("x", 2, &releases);
    failing->prepare = [](EngineContext *, ImageSource *, ImageCheckFn, void *) { return 0x4343; };
    EXPECT_EQ(
        Image_open(ctx, failing, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, &refused),
        0x4343);
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(ImageStore_of(ctx)->first, nullptr);
}

// ------------------------------------------------------------- failures

TEST_F(ImageStoreTest, FailedDecodesGiveStateSixWithTheirReason)
{
    makeDynamicStore();
    struct Case {
        const char *what;
        std::string bytes;
        int failOpen;
        uint32_t mime;
        int32_t reason;
        int error;
    };
    const Case cases[] = {
        {"empty source", "", 0, 0, ImageReason_source, Res_imageEmpty},
        {"unknown bytes", "GIF89a and more bytes", 0, 0, ImageReason_noCodec, Res_imageNoCodec},
        {"short unknown bytes", "BM", 0, 0, ImageReason_noCodec, Res_imageNoCodec},
        {"unknown bytes of MIME type 11", "not a picture at all", 0, 11, ImageReason_source,
         Res_imageEmpty},
        {"source that cannot open", "FAKE", 0x999, 0, ImageReason_source, 0x999},
        {"codec error", fakePicture(4, 4, FakeMode_fail), 0, 0, ImageReason_decode, 0x2201},
        {"codec error in a frame sequence", fakePicture(4, 4, FakeMode_fail | FakeMode_frames), 0,
         0, ImageReason_decode, 0x2201},
        {"no picture", fakePicture(4, 4, FakeMode_noPicture), 0, 0, ImageReason_decode,
         Res_imageNoPicture},
        {"zero width", fakePicture(0, 4), 0, 0, ImageReason_decode, Res_imageZeroSize},
    };
    for (const Case &c : cases) {
        ImageSource *src = fakeSource(c.bytes, 1, &releases);
        reinterpret_cast<FakeSource *>(src)->failOpen = c.failOpen;
        reinterpret_cast<FakeSource *>(src)->mime = c.mime;
        ImageHandle *h = nullptr;
        ASSERT_EQ(Image_open(ctx, src, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                             ImageOpt_recognise, 0, &h),
                  Res_ok);
        int32_t reason = 0;
        decodeNow(h->image, &reason);
        EXPECT_EQ(h->image->state, ImageState_failed) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(Image_getDocImageState(h), c.error) << c.what;
        EXPECT_FALSE(Image_isUsable(h)) << c.what;
        EXPECT_EQ(Image_getTypeId(h->image), 1) << c.what;
        EXPECT_EQ(h->image->stream, nullptr) << c.what << ": the decoder is dropped";
        EXPECT_EQ(fakeLog().instances, 0) << c.what;
        // A failed image shows a placeholder: no frames are kept and no
        // clock ticks on it.
        EXPECT_EQ(h->image->frames, nullptr) << c.what;
        EXPECT_EQ(h->image->clock, nullptr) << c.what;
        uint32_t caps = 0;
        EXPECT_EQ(Image_getDocImageInfo(h, nullptr, nullptr, &caps), Res_ok);
        EXPECT_NE(caps & ImageCap_final, 0u) << c.what;
        ImageHandle_release(h);
    }
}

// Without recognition asked for, the fake codec claims nothing.
TEST_F(ImageStoreTest, RecognitionNeedsItsDecodeFlag)
{
    makeDynamicStore();
    ImageHandle *h = open(fakePicture(4, 4), 1, 0);
    int32_t reason = 0;
    decodeNow(h->image, &reason);
    EXPECT_EQ(reason, ImageReason_noCodec);
    ImageHandle_release(h);
}

// ---------------------------------------------------------- subsampling

TEST_F(ImageStoreTest, NominalSizeSubsamplesStaticallyOrDynamically)
{
    makeDynamicStore();
    ImageObject image{};
    image.app = ctx;
    image.maxExtraLevels = ImageStore_maxExtraLevels;
    struct Case {
        const char *what;
        uint32_t options;
        int32_t threshold, stagingRows, levelStart, level;
        int32_t width, height, res;
        int32_t w, h, r, extra, achieved;
    };
    const Case cases[] = {
        {"static, codec halves twice", ImageOpt_staticSubsample, 320, 0, 0, 3, 1000, 1000, 72, 250,
         250, 18, 0, 2},
        {"static, store reduces rows", ImageOpt_staticSubsample, 320, 8, 0, 0, 1000, 1000, 72, 250,
         250, 18, 2, 2},
        {"static, codec then store", ImageOpt_staticSubsample, 100, 8, 0, 1, 1000, 1000, 72, 63, 63,
         5, 3, 4},
        {"static, no codec reduction", ImageOpt_staticSubsample, 320, 0, 0, 0, 1000, 1000, 72, 1000,
         1000, 72, 0, 0},
        {"static, threshold 0", ImageOpt_staticSubsample, 0, 8, 0, 3, 1000, 1000, 72, 1000, 1000,
         72, 0, 0},
        {"static, small enough", ImageOpt_staticSubsample, 320, 8, 0, 3, 320, 320, 72, 320, 320, 72,
         0, 0},
        {"static, odd sizes round up", ImageOpt_staticSubsample, 2, 0, 0, 3, 9, 5, 3, 2, 1, 1, 0,
         3},
        {"dynamic, level 0", 0, 320, 0, 0, 0, 1000, 1000, 72, 1000, 1000, 72, 0, 0},
        {"dynamic, codec level 2", 0, 320, 0, 2, 2, 1000, 999, 72, 250, 250, 18, 0, 2},
        {"dynamic, store adds levels", 0, 320, 8, 3, 1, 1000, 1000, 72, 125, 125, 9, 2, 3},
        {"dynamic, extra capped", 0, 320, 8, 9, 0, 1000, 1000, 72, 63, 63, 5, 4, 4},
        {"dynamic, shift of 32", 0, 320, 0, 40, 32, 1000, 1000, 72, 0, 0, 1, 0, 32},
    };
    for (const Case &c : cases) {
        ImageStore_of(ctx)->subsampleThreshold = c.threshold;
        image.options = c.options;
        image.stagingRows = c.stagingRows;
        image.levelStart = c.levelStart;
        Image_setNominalSize(&image, c.width, c.height, c.res, c.level);
        EXPECT_EQ(image.width, c.w) << c.what;
        EXPECT_EQ(image.height, c.h) << c.what;
        EXPECT_EQ(image.resolution, c.r) << c.what;
        EXPECT_EQ(image.extraLevels, c.extra) << c.what;
        EXPECT_EQ(image.levelAchieved, c.achieved) << c.what;
        EXPECT_EQ(image.nominalWidth, c.width) << c.what;
        EXPECT_EQ(image.nominalResolution, c.res) << c.what;
    }
}

// While the store reduces staged rows by its extra levels by sampling, it
// keeps every 2^level-th row and a codec may leave the others unwritten.
// Rows it averages block by block (one-byte and 5-6-5 pixels, 1 to 3
// levels, in the picture or the mask) all count: none is dropped.
TEST_F(ImageStoreTest, RowsTheStoreDropsWhileReducing)
{
    PixelBuf *rgba = nullptr, *p565 = nullptr, *grey = nullptr;
    ASSERT_EQ(PixelBuf_create(&rgba, 4, 4, Pixel_formatRGBA, 0x10000), Res_ok);
    ASSERT_EQ(PixelBuf_create(&p565, 4, 4, Pixel_format565, 0x10000), Res_ok);
    ASSERT_EQ(PixelBuf_create(&grey, 4, 4, Pixel_formatGrey8, 0x10000), Res_ok);
    struct Case {
        PixelBuf *picture, *mask;
        int32_t extra, row;
        bool dropped;
    } cases[] = {
        {nullptr, nullptr, 2, 1, false}, // not staged: every row is the codec's own
        {rgba, nullptr, 0, 1, false},    // staged, not reduced
        {rgba, nullptr, 2, 0, false},
        {rgba, nullptr, 2, 1, true},
        {rgba, nullptr, 2, 3, true},
        {rgba, nullptr, 2, 4, false},
        {rgba, nullptr, 2, 1001, true},
        {rgba, nullptr, 4, 16, false},
        {rgba, nullptr, 4, 8, true},
        // Averaged blocks: the picture's rows or the mask's.
        {p565, nullptr, 1, 1, false},
        {p565, nullptr, 3, 5, false},
        {rgba, grey, 2, 1, false},
        {grey, nullptr, 2, 3, false},
        // Beyond three levels rows are sampled again.
        {p565, nullptr, 4, 8, true},
    };
    for (const Case &c : cases) {
        ImageObject image{};
        image.stagingPicture = c.picture;
        image.stagingMask = c.mask;
        image.extraLevels = c.extra;
        EXPECT_EQ(Image_rowDropped(&image, c.row), c.dropped) << c.extra << " " << c.row;
    }
    PixelBuf_destroy(rgba);
    PixelBuf_destroy(p565);
    PixelBuf_destroy(grey);
}

// A drawing request decodes at the level its range starts at (a banded
// codec's rows reduced by the store), the start raised to the lowest level
// and lowered to the highest.
TEST_F(ImageStoreTest, ARequestDecodesAtTheLevelItStartsAt)
{
    makeDynamicStore();
    ImageHandle *h =
        open(fakePicture(1000, 1000, FakeMode_banded), 1, ImageOpt_sync | ImageOpt_recognise);
    ASSERT_NE(h, nullptr);
    struct Step {
        ImageLevelRange range;
        int32_t size, level;
    } steps[] = {
        {{0, 2, -1, 2}, 250, 2}, {{0, 0, -1, 0}, 1000, 0}, {{0, 3, -1, 3}, 125, 3},
        {{1, 4, -1, 0}, 500, 1}, {{0, 1, -1, 5}, 500, 1},
    };
    for (Step &s : steps) {
        PixelBuf *picture = nullptr;
        ImageDrawRequest *req = nullptr;
        int32_t start = s.range.start;
        ASSERT_EQ(Image_render(h, Pixel_format565, 0, &s.range, nullptr, 0, nullptr, &picture,
                               nullptr, nullptr, &req),
                  Res_ok);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, s.size) << start;
        EXPECT_EQ(picture->height, s.size) << start;
        EXPECT_EQ(s.range.level, s.level) << start;
        Image_endRender(ctx, req);
    }
    ImageHandle_release(h);
}

// A 1000 x 1000 picture at threshold 320 in static mode decodes at 250 x
// 250 with resolution 18, whether the codec or the store reduces it.
TEST_F(ImageStoreTest, StaticModeDecodesALargePictureAtAQuarter)
{
    makeStore();
    EXPECT_NE(ImageStore_of(ctx)->flags & ImageStore_staticSubsample, 0u);
    for (uint32_t mode : {uint32_t(FakeMode_reduces), uint32_t(FakeMode_banded)}) {
        ImageHandle *h = open(fakePicture(1000, 1000, mode), int(mode));
        ImageObject *image = h->image;
        EXPECT_NE(image->options & ImageOpt_staticSubsample, 0u);
        ImageView *view = decodeNow(image);
        EXPECT_EQ(image->state, ImageState_done) << mode;
        EXPECT_EQ(image->width, 250) << mode;
        EXPECT_EQ(image->height, 250) << mode;
        EXPECT_EQ(image->resolution, 18) << mode;
        EXPECT_EQ(image->levelAchieved, 2) << mode;
        ASSERT_NE(view->picture, nullptr);
        EXPECT_EQ(view->picture->width, 250) << mode;
        EXPECT_EQ(view->picture->height, 250) << mode;
        EXPECT_EQ(view->level, 2) << mode;
        if (mode == FakeMode_banded) {
            EXPECT_EQ(fakeLog().decodedWidth, 1000) << "the codec wrote full rows";
            EXPECT_EQ(image->extraLevels, 2);
            // 4 x 4 blocks averaged with rounding (pixel x, y holds
            // x + 3y in the blue bits): rows 0..3 give (96 + 8) / 16,
            // rows 4..7 give (288 + 8) / 16.
            EXPECT_EQ(pixel16(view->picture, 0, 0), 6);
            EXPECT_EQ(pixel16(view->picture, 0, 1), 18);
            EXPECT_EQ(image->stagingPicture, nullptr) << "staging buffers go with the codec";
        } else {
            EXPECT_EQ(fakeLog().decodedWidth, 250)
                << "the codec was asked to reduce by two halvings";
            EXPECT_EQ(pixel16(view->picture, 5, 2), 11);
        }
        ImageHandle_release(h);
    }
}

// A synchronous static image is decoded once at open into a view that
// goes to the cache (with budget 0 it is freed at once).
TEST_F(ImageStoreTest, ASynchronousStaticImageIsDecodedAtOpen)
{
    makeStore();
    ImageHandle *h = open(fakePicture(12, 10), 1);
    EXPECT_EQ(fakeLog().decodes, 1);
    EXPECT_EQ(h->image->state, ImageState_done);
    EXPECT_EQ(h->image->width, 12);
    EXPECT_EQ(h->image->views, nullptr) << "budget 0 keeps nothing";
    EXPECT_EQ(h->image->pinCount, 0);
    EXPECT_EQ(fakeLog().instances, 0);
    ImageHandle_release(h);
}

// In static mode a picture whose in-memory data is larger than its
// pixels releases its decoder after decoding, and the view it was drawn
// into stays with the image instead of going to the cache.
TEST_F(ImageStoreTest, SmallPicturesOfLargeDataReleaseTheirDecoder)
{
    makeStore();
    ImageHandle *small = open(fakePicture(2, 2), 1);
    EXPECT_NE(small->image->options & ImageOpt_releaseDecoder, 0u);
    EXPECT_EQ(small->image->stream, nullptr);
    ASSERT_NE(small->image->views, nullptr);
    EXPECT_NE(small->image->views->picture, nullptr);
    ImageHandle *large = open(fakePicture(20, 20), 2);
    EXPECT_EQ(large->image->options & ImageOpt_releaseDecoder, 0u);
    EXPECT_NE(large->image->stream, nullptr) << "kept for decoding again";
    ImageHandle_release(small);
    ImageHandle_release(large);
}

// The store keeps the name it was made with (its resource directory), the
// empty string without one; a second acquire only counts its user.
TEST_F(ImageStoreTest, TheStoreKeepsTheNameItWasMadeWith)
{
    baseline = heapUsed();
    ASSERT_EQ(ImageService_acquire(ctx, u"res/", ImageStore_noWorkers, Pixel_format565), Res_ok);
    ImageStore *store = ImageStore_of(ctx);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Ustr_cmp(store->resourceDir, u"res/"), 0);
    ASSERT_EQ(ImageService_acquire(ctx, u"other/", 0, Pixel_format565), Res_ok);
    EXPECT_EQ(ImageStore_of(ctx), store);
    EXPECT_EQ(store->refCount, 2);
    EXPECT_EQ(store->workerCount, 0) << "the first creation's flags stand";
    EXPECT_EQ(Ustr_cmp(store->resourceDir, u"res/"), 0);
    ImageService_shutdown(ctx);
    ImageService_shutdown(ctx);
    EXPECT_EQ(ImageStore_of(ctx), nullptr);
    ASSERT_EQ(ImageService_acquire(ctx, nullptr, ImageStore_noWorkers, Pixel_format565), Res_ok);
    ASSERT_NE(ImageStore_of(ctx), nullptr);
    EXPECT_EQ(ImageStore_of(ctx)->resourceDir[0], 0);
}

// With the keep-encoded store flag the data is read into memory once and
// every decode reads that copy; a partial drop keeps it.
TEST_F(ImageStoreTest, AStoreThatKeepsEncodedDataDecodesFromItsCopy)
{
    setInt(nullptr, "DynamicSubsampling", 1);
    baseline = heapUsed();
    ASSERT_EQ(ImageService_acquire(ctx, nullptr, ImageStore_noWorkers | ImageStore_keepEncoded,
                                   Pixel_format565),
              Res_ok);
    ASSERT_EQ(Plugin_register(ctx, fakeCodec()), Res_ok);
    ImageHandle *h = open(fakePicture(6, 4), 1);
    ImageObject *image = h->image;
    ImageView *view = decodeNow(image);
    EXPECT_EQ(image->state, ImageState_done) << image->errorCode;
    ASSERT_NE(image->encoded, nullptr);
    EXPECT_EQ(image->encodedSize, 20u);
    ASSERT_NE(view->picture, nullptr);
    EXPECT_EQ(pixel16(view->picture, 5, 3), 14);
    Image_dropDecoder(image, 1);
    EXPECT_EQ(image->stream, nullptr);
    EXPECT_NE(image->encoded, nullptr);
    reinterpret_cast<FakeSource *>(image->source)->failOpen = 0x777;
    view = decodeNow(image);
    EXPECT_EQ(image->state, ImageState_done) << "the copy, not the source, was read";
    Image_dropDecoder(image, 0);
    EXPECT_EQ(image->encoded, nullptr);
    ImageHandle_release(h);
}

// A source that hands out its data a few bytes at a time is copied in
// linear time: the copy grows by half again, not by each window.
TEST_F(ImageStoreTest, KeepingTheEncodedDataOfAStreamOfSmallWindowsGrowsTheCopyGeometrically)
{
    setInt(nullptr, "DynamicSubsampling", 1);
    baseline = heapUsed();
    ASSERT_EQ(ImageService_acquire(ctx, nullptr, ImageStore_noWorkers | ImageStore_keepEncoded,
                                   Pixel_format565),
              Res_ok);
    ASSERT_EQ(Plugin_register(ctx, fakeCodec()), Res_ok);
    const std::string bytes = fakePicture(6, 4) + std::string(8000, '\0');
    ImageSource *src = fakeSource(bytes, 1, &releases);
    ASSERT_NE(src, nullptr);
    reinterpret_cast<FakeSource *>(src)->chunk = 8;
    ImageHandle *h = nullptr;
    ASSERT_EQ(Image_open(ctx, src, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                         ImageOpt_recognise, 0, &h),
              Res_ok);
    ImageObject *image = h->image;
    // The allocations the decode makes, counted by a failure set far ahead.
    constexpr uint64_t far = uint64_t(1) << 40;
    Mem_failAfter(far);
    ImageView *view = decodeNow(image);
    const uint64_t allocations = far - Mem_failPending();
    Mem_failAfter(0);
    EXPECT_EQ(image->state, ImageState_done) << image->errorCode;
    EXPECT_EQ(image->encodedSize, bytes.size());
    ASSERT_NE(image->encoded, nullptr);
    EXPECT_EQ(memcmp(image->encoded, bytes.data(), bytes.size()), 0);
    ASSERT_NE(view->picture, nullptr);
    EXPECT_EQ(pixel16(view->picture, 5, 3), 14);
    EXPECT_LT(allocations, 100u) << "about a thousand windows of 8 bytes";
    ImageHandle_release(h);
}

// --------------------------------------------- out of memory and retries

// Every allocation fails in turn while an image is opened, decoded and
// released: each run ends cleanly with all memory back, and a failed
// picture is retried at a coarser level.
TEST_F(ImageStoreTest, OutOfMemoryAtEveryAllocationLeavesNoLeakAndRetriesCoarser)
{
    makeDynamicStore();
    size_t before = heapUsed();
    bool sawCoarser = false, sawClean = false;
    for (uint64_t n = 1; n < 200 && !sawClean; n++) {
        fakeLog() = FakeLog{};
        releases = 0;
        ImageHandle *h = nullptr;
        ImageSource *src = fakeSource(fakePicture(64, 48, FakeMode_reduces), 1, &releases);
        ASSERT_NE(src, nullptr);
        Mem_failAfter(n);
        int r = Image_open(ctx, src, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                           ImageOpt_recognise, 0, &h);
        if (r != Res_ok) {
            Mem_failAfter(0);
            EXPECT_EQ(r, Res_noMemory) << n;
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(releases, 1) << n << ": the source is released";
            EXPECT_EQ(heapUsed(), before) << n;
            continue;
        }
        ImageObject *image = h->image;
        ImageView *view = nullptr;
        int32_t reason = 0;
        if (ImageView_create(image, &view) == Res_ok) {
            ImageView_attach(image, view);
            EXPECT_EQ(Image_decode(ctx, image, &reason, 0, ImageStore_noLevelLimit, view), Res_ok);
            image->state = image->result;
        }
        Mem_failAfter(0);
        EXPECT_EQ(fakeLog().instances, 0) << n;
        if (view && image->state == ImageState_done && view->picture) {
            if (image->levelAchieved > 0) {
                sawCoarser = true;
                EXPECT_EQ(view->picture->width, 32) << n;
            } else {
                EXPECT_EQ(view->picture->width, 64) << n;
            }
        }
        if (view && image->state == ImageState_done && view->picture && image->levelAchieved == 0)
            sawClean = true;
        ImageHandle_release(h);
        EXPECT_EQ(releases, 1) << n;
        EXPECT_EQ(heapUsed(), before) << n;
    }
    EXPECT_TRUE(sawCoarser) << "a failed picture allocation was retried at level 1";
    EXPECT_TRUE(sawClean);
}

// A picture whose size cannot be allocated never wraps to a small buffer:
// every level the codec can reach fails with 1, and the image is left to
// be decoded again (synchronous) without a picture.
TEST_F(ImageStoreTest, APictureTooLargeForTheHeapFailsWithoutWrapping)
{
    makeDynamicStore();
    ImageHandle *h = open(fakePicture(65536, 65537, FakeMode_reduces), 1);
    ImageObject *image = h->image;
    int32_t reason = -5;
    ImageView *view = decodeNow(image, &reason);
    EXPECT_EQ(image->state, ImageState_done) << "a synchronous pass out of memory stays retryable";
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(view->picture, nullptr);
    EXPECT_EQ(image->levelAchieved, 3) << "retried down to the codec's deepest level";
    // Levels 0 to 3, then once more at 3: the store cannot know that the
    // codec reduces no further until it tries.
    EXPECT_EQ(fakeLog().decodes, 5);
    ImageHandle_release(h);

    // The same picture small enough at the codec's deepest level decodes.
    h = open(fakePicture(12000, 12000, FakeMode_reduces), 2);
    view = decodeNow(h->image, &reason);
    ASSERT_NE(view->picture, nullptr);
    EXPECT_EQ(view->picture->width, 1500);
    EXPECT_EQ(h->image->levelAchieved, 3);
    ImageHandle_release(h);
}

// When the size changes under a running decode the pass decodes once more
// at the new size instead of failing.
TEST_F(ImageStoreTest, ASizeChangeRestartsTheDecodeOnce)
{
    makeDynamicStore();
    ImageHandle *h = open(fakePicture(20, 10, FakeMode_resize), 1);
    int32_t reason = 0;
    ImageView *view = decodeNow(h->image, &reason);
    EXPECT_EQ(h->image->state, ImageState_done);
    EXPECT_EQ(fakeLog().decodes, 2);
    ASSERT_NE(view->picture, nullptr);
    EXPECT_EQ(view->picture->width, 20);
    EXPECT_EQ(h->image->nominalWidth, 20);
    ImageHandle_release(h);
}

// ---------------------------------------------------- header and rows

TEST_F(ImageStoreTest, SetHeaderChecksTheSizeAndTakesTheHooksResolution)
{
    makeDynamicStore();
    HookAnswers answers;
    ImageHandle *h = open("unused", 1, ImageOpt_recognise, answeringHook, &answers);
    ImageObject *image = h->image;
    EXPECT_EQ(ImageDec_setHeader(image, 0, 5, 72, 0, 1, nullptr), Res_imageZeroSize);
    EXPECT_EQ(ImageDec_setHeader(image, 5, -1, 72, 0, 1, nullptr), Res_imageZeroSize);
    EXPECT_EQ(image->headerKnown, 0);
    EXPECT_EQ(ImageDec_setHeader(image, 10, 20, 0, 3, 1, nullptr), Res_ok);
    EXPECT_EQ(image->nominalResolution, 72) << "dpi 0 is 72";
    EXPECT_EQ(image->stagingRows, 8) << "bands of 1 to 7 rows become 8";
    EXPECT_EQ(image->colourKind, 3) << "kept only with flag bit 9";
    EXPECT_EQ(image->headerKnown, 1);
    EXPECT_EQ(ImageDec_setHeader(image, 10, 20, 96, 0, 1, nullptr), Res_ok)
        << "the same size again";
    EXPECT_EQ(ImageDec_setHeader(image, 11, 20, 96, 0, 1, nullptr), Res_imageSizeChanged);
    EXPECT_EQ(image->nominalWidth, 11) << "the new size stays";
    answers.dpi = 300;
    int32_t reduction = 3;
    EXPECT_EQ(ImageDec_setHeader(image, 11, 20, 96, 0, 1, &reduction), Res_ok);
    EXPECT_EQ(image->nominalResolution, 300);
    EXPECT_EQ(reduction, 0) << "dynamic mode at level 0 wants no reduction";
    ImageHandle_release(h);
}

// The handles hear a size once; when a later header changes it they hear
// the new one (from the header that the restarted decode publishes), once.
TEST_F(ImageStoreTest, HandlesHearANewSizeAfterAChange)
{
    makeDynamicStore();
    ImageHandle *h = open("unused", 1);
    std::vector<std::pair<int32_t, int32_t>> heard;
    h->user = &heard;
    h->size = [](void *user, int32_t width, int32_t height, int32_t) {
        static_cast<std::vector<std::pair<int32_t, int32_t>> *>(user)->emplace_back(width, height);
    };
    ImageObject *image = h->image;
    using Heard = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(ImageDec_setHeader(image, 10, 20, 72, 0, 1, nullptr), Res_ok);
    EXPECT_EQ(ImageDec_setHeader(image, 10, 20, 72, 0, 1, nullptr), Res_ok);
    EXPECT_EQ(heard, (Heard{{10, 20}})) << "told once";
    EXPECT_EQ(ImageDec_setHeader(image, 11, 20, 72, 0, 1, nullptr), Res_imageSizeChanged);
    EXPECT_EQ(heard, (Heard{{10, 20}})) << "not from the header that fails";
    EXPECT_EQ(ImageDec_setHeader(image, 11, 20, 72, 0, 1, nullptr), Res_ok);
    EXPECT_EQ(ImageDec_setHeader(image, 11, 20, 72, 0, 1, nullptr), Res_ok);
    EXPECT_EQ(heard, (Heard{{10, 20}, {11, 20}})) << "the new size, once";
    h->size = nullptr;
    ImageHandle_release(h);
}

TEST_F(ImageStoreTest, GetBuffersRefusesWhileTheStoreReducesRows)
{
    makeDynamicStore();
    ImageHandle *h = open("unused", 1);
    ImageObject *image = h->image;
    image->levelStart = 2;
    ImageView *view = nullptr;
    ASSERT_EQ(ImageView_create(image, &view), Res_ok);
    ImageView_attach(image, view);
    image->targetView = view;
    image->syncPass = 1;
    ASSERT_EQ(ImageDec_setHeader(image, 1000, 1000, 72, 8, 1, nullptr), Res_ok);
    ASSERT_EQ(image->extraLevels, 2);
    PixelBuf *pic = reinterpret_cast<PixelBuf *>(1), *mask = reinterpret_cast<PixelBuf *>(1);
    EXPECT_EQ(ImageDec_getBuffers(image, &pic, Pixel_format565, &mask, 0, 0), Res_imageRowShift);
    EXPECT_EQ(pic, nullptr);
    EXPECT_EQ(mask, nullptr);
    ASSERT_EQ(ImageDec_setHeader(image, 1000, 1000, 72, 0, 1, nullptr), Res_ok);
    ASSERT_EQ(ImageDec_getBuffers(image, &pic, Pixel_format565, &mask, 0, 1), Res_ok);
    EXPECT_EQ(pic, view->picture);
    EXPECT_EQ(mask, view->mask);
    EXPECT_EQ(pic->width, 1000);
    EXPECT_EQ(image->transparency, 1);
    ImageDec_dropMask(image);
    EXPECT_EQ(view->mask, nullptr);
    EXPECT_EQ(image->noMask, 1);
    image->syncPass = 0;
    image->targetView = nullptr;
    ImageHandle_release(h);
}

struct Reports {
    std::vector<Rect> rects;
};

void collect(void *user, int32_t x, int32_t y, int32_t w, int32_t h)
{
    static_cast<Reports *>(user)->rects.push_back(Rect{x, y, x + w, y + h});
}

// Progress reports are batched: the first after getBuffers always goes
// out, later ones at most every 500 ms or 100 reports, unless the whole
// picture is dirty. Areas are in the nominal size.
TEST_F(ImageStoreTest, RowReportsAreBatched)
{
    Reports reports;
    ImageHandle *h = openWithView(collect, &reports);
    ImageObject *image = h->image;
    ASSERT_NE(image->targetView, nullptr);
    image->levelStart = 1;
    int32_t reduction = 3;
    ASSERT_EQ(ImageDec_setHeader(image, 100, 50, 72, 0, 1, &reduction), Res_ok);
    ASSERT_EQ(reduction, 1);
    PixelBuf *pic = nullptr;
    ASSERT_EQ(ImageDec_getBuffers(image, &pic, Pixel_format565, nullptr, 0, 0), Res_ok);
    EXPECT_EQ(image->noMask, 1);
    image->syncPass = 0; // as on a worker

    EXPECT_EQ(ImageDec_rowsDone(image, 0, 0, 50, 2), Res_ok);
    ASSERT_EQ(reports.rects.size(), 1u);
    EXPECT_EQ(reports.rects[0].x1, 100) << "codec rows are shifted to the nominal size";
    EXPECT_EQ(reports.rects[0].y1, 4);
    for (int i = 1; i < 10; i++)
        EXPECT_EQ(ImageDec_rowsDone(image, 0, 2 * i, 50, 2), Res_ok);
    EXPECT_EQ(reports.rects.size(), 1u) << "held back until 500 ms pass";
    Headless_advanceClock(heap.host, 500);
    EXPECT_EQ(ImageDec_rowsDone(image, 0, 20, 50, 2), Res_ok);
    ASSERT_EQ(reports.rects.size(), 2u);
    EXPECT_EQ(reports.rects[1].y0, 4);
    EXPECT_EQ(reports.rects[1].y1, 44);
    for (int i = 0; i < 101; i++)
        EXPECT_EQ(ImageDec_rowsDone(image, 0, 0, 1, 1), Res_ok);
    EXPECT_EQ(reports.rects.size(), 3u) << "the 101st report flushes";
    EXPECT_EQ(ImageDec_rowsDone(image, -5, -5, 500, 500), Res_ok);
    ASSERT_EQ(reports.rects.size(), 4u) << "the whole picture flushes at once";
    EXPECT_EQ(reports.rects[3].x0, 0);
    EXPECT_EQ(reports.rects[3].x1, 100);
    EXPECT_EQ(reports.rects[3].y1, 50);
    uint32_t version = image->version;
    image->syncPass = 1;
    EXPECT_EQ(ImageDec_rowsDone(image, 0, 0, 100, 100), Res_ok);
    EXPECT_EQ(reports.rects.size(), 4u) << "synchronous decodes report nothing";
    EXPECT_EQ(image->version, version);
    image->syncPass = 0;
    image->targetView = nullptr;
    ImageHandle_release(h);
}

// A reduction shift of 32 or more is no reduction: the rows a codec
// reports keep their own coordinates instead of collapsing to nothing.
TEST_F(ImageStoreTest, RowReportsIgnoreAnImpossibleShift)
{
    Reports reports;
    ImageHandle *h = openWithView(collect, &reports);
    ImageObject *image = h->image;
    ASSERT_NE(image->targetView, nullptr);
    ASSERT_EQ(ImageDec_setHeader(image, 100, 50, 72, 0, 1, nullptr), Res_ok);
    PixelBuf *pic = nullptr;
    ASSERT_EQ(ImageDec_getBuffers(image, &pic, Pixel_format565, nullptr, 0, 0), Res_ok);
    image->syncPass = 0; // as on a worker
    for (int32_t level : {32, 40}) {
        reports.rects.clear();
        image->levelAchieved = level;
        image->nextFlush = 0;
        EXPECT_EQ(ImageDec_rowsDone(image, 3, 4, 10, 5), Res_ok);
        ASSERT_EQ(reports.rects.size(), 1u) << "level " << level;
        EXPECT_EQ(reports.rects[0].x0, 3);
        EXPECT_EQ(reports.rects[0].y0, 4);
        EXPECT_EQ(reports.rects[0].x1, 13);
        EXPECT_EQ(reports.rects[0].y1, 9);
    }
    image->levelAchieved = 0;
    image->targetView = nullptr;
    ImageHandle_release(h);
}

// The canvas takes the background from the hook's op 34 and makes staging
// buffers for banded codecs.
TEST_F(ImageStoreTest, PrepareCanvasFillsAndMakesStagingBuffers)
{
    makeDynamicStore();
    HookAnswers answers;
    ImageHandle *h = open("unused", 1, ImageOpt_recognise, answeringHook, &answers);
    ImageObject *image = h->image;
    ImageView *view = nullptr;
    ASSERT_EQ(ImageView_create(image, &view), Res_ok);
    ImageView_attach(image, view);
    image->levelStart = 1;
    ASSERT_EQ(ImageDec_setHeader(image, 40, 20, 72, 8, 1, nullptr), Res_ok);
    ASSERT_EQ(image->extraLevels, 1);
    image->pictureFormat = Pixel_format565;
    image->pictureWord = 0x10000;
    ASSERT_EQ(Image_prepareCanvas(image, view, 1), Res_ok);
    ASSERT_NE(view->picture, nullptr);
    EXPECT_EQ(view->picture->width, 20);
    EXPECT_EQ(pixel16(view->picture, 3, 3), 0xFFFF) << "white by default";
    EXPECT_EQ(view->mask->pixels[0], 0) << "the mask starts transparent";
    ASSERT_NE(image->stagingPicture, nullptr);
    EXPECT_EQ(image->stagingPicture->width, 40) << "staging rows are the codec's";
    EXPECT_EQ(image->stagingPicture->height, 8);
    EXPECT_NE(image->stagingMask, nullptr);
    answers.background = 0;
    ASSERT_EQ(Image_prepareCanvas(image, view, 0), Res_ok);
    EXPECT_EQ(pixel16(view->picture, 3, 3), 0) << "a background answer of 0 clears";
    EXPECT_EQ(view->mask, nullptr);
    EXPECT_EQ(image->stagingMask, nullptr);
    Image_closeCodec(image);
    ImageHandle_release(h);
}

// A mask decoded at half size is averaged over 2 x 2 blocks (rounded), not
// sampled from every other row: a mask whose rows alternate between clear
// and opaque comes out half opaque.
TEST_F(ImageStoreTest, ReducedMaskRowsAverageWholeBlocks)
{
    makeDynamicStore();
    ImageHandle *h = open("unused", 1);
    ImageObject *image = h->image;
    ImageView *view = nullptr;
    ASSERT_EQ(ImageView_create(image, &view), Res_ok);
    ImageView_attach(image, view);
    image->levelStart = 1;
    ASSERT_EQ(ImageDec_setHeader(image, 5, 10, 72, 8, 1, nullptr), Res_ok);
    ASSERT_EQ(image->extraLevels, 1);
    image->pictureFormat = Pixel_format565;
    image->pictureWord = 0x10000;
    image->maskFormat = Pixel_formatGrey8;
    ASSERT_EQ(Image_prepareCanvas(image, view, 1), Res_ok);
    image->targetView = view;
    ASSERT_NE(view->mask, nullptr);
    ASSERT_EQ(view->mask->width, 3);
    PixelBuf *pic = nullptr, *mask = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Image_getRowBuffer(image, &pic, &mask, 0, &count), Res_ok);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(count, 8);
    // Rows 0, 2, 4, 6 clear, rows 1, 3, 5, 7 opaque; column 4 (the odd
    // last one) 10 and 13 in rows 0 and 1.
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 5; x++)
            mask->pixels[size_t(y) * mask->stride + size_t(x)] = uint8_t(y & 1 ? 255 : 0);
    mask->pixels[4] = 10;
    mask->pixels[mask->stride + 4] = 13;
    ASSERT_EQ(Image_putRows(image, pic, mask), Res_ok);
    const uint8_t *out = view->mask->pixels;
    EXPECT_EQ(int(out[0]), 128) << "(0 + 0 + 255 + 255 + 2) / 4";
    EXPECT_EQ(int(out[1]), 128);
    EXPECT_EQ(int(out[2]), 12) << "the last column averages its 2 pixels: (23 + 1) / 2";
    EXPECT_EQ(int(out[view->mask->stride * 3]), 128) << "block row 3 comes from rows 6 and 7";
    image->targetView = nullptr;
    Image_closeCodec(image);
    ImageHandle_release(h);
}

// A 5-6-5 picture decoded at half size is averaged over 2 x 2 blocks per
// colour field (rounded), not sampled from every other row: rows that
// alternate between black and full red come out half red.
TEST_F(ImageStoreTest, ReducedPictureRowsAverageWholeBlocks)
{
    makeDynamicStore();
    ImageHandle *h = open("unused", 1);
    ImageObject *image = h->image;
    ImageView *view = nullptr;
    ASSERT_EQ(ImageView_create(image, &view), Res_ok);
    ImageView_attach(image, view);
    image->levelStart = 1;
    ASSERT_EQ(ImageDec_setHeader(image, 5, 10, 72, 8, 1, nullptr), Res_ok);
    ASSERT_EQ(image->extraLevels, 1);
    image->pictureFormat = Pixel_format565;
    image->pictureWord = 0x10000;
    ASSERT_EQ(Image_prepareCanvas(image, view, 0), Res_ok);
    image->targetView = view;
    ASSERT_NE(view->picture, nullptr);
    ASSERT_EQ(view->picture->width, 3);
    PixelBuf *pic = nullptr, *mask = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Image_getRowBuffer(image, &pic, &mask, 0, &count), Res_ok);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(count, 8);
    auto put = [&](int32_t x, int32_t y, uint16_t v) {
        memcpy(pic->pixels + size_t(y) * pic->stride + size_t(x) * 2, &v, 2);
    };
    // Rows 0, 2, 4, 6 black, rows 1, 3, 5, 7 red; column 4 (the odd last
    // one) blue 31 and 0 in rows 0 and 1.
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 5; x++)
            put(x, y, y & 1 ? 0xF800 : 0x0000);
    put(4, 0, 0x001F);
    put(4, 1, 0x0000);
    ASSERT_EQ(Image_putRows(image, pic, mask), Res_ok);
    EXPECT_EQ(pixel16(view->picture, 0, 0), 0x8000) << "red (31 + 31 + 2) / 4 = 16";
    EXPECT_EQ(pixel16(view->picture, 1, 0), 0x8000);
    EXPECT_EQ(pixel16(view->picture, 2, 0), 0x0010) << "the last column: blue (31 + 1) / 2";
    EXPECT_EQ(pixel16(view->picture, 0, 3), 0x8000) << "block row 3 comes from rows 6 and 7";
    image->targetView = nullptr;
    Image_closeCodec(image);
    ImageHandle_release(h);
}

// ------------------------------------------------------------- queries

TEST_F(ImageStoreTest, DocImageInfoReadsTheHeaderOfASynchronousImage)
{
    makeDynamicStore();
    ImageHandle *h = nullptr;
    ASSERT_EQ(Image_open(ctx, fakeSource(fakePicture(300, 200, 0, 144), 1, &releases), nullptr,
                         nullptr, nullptr, nullptr, nullptr, 30, 0, ImageOpt_recognise, 0, &h),
              Res_ok);
    EXPECT_EQ(h->image->sizeGiven, 1);
    EXPECT_EQ(h->image->nominalWidth, 30);
    EXPECT_EQ(h->image->nominalHeight, 30) << "a missing hint is 30";
    int32_t info[6];
    int32_t loops = -1;
    uint32_t caps = 0;
    ASSERT_EQ(Image_getDocImageInfo(h, info, &loops, &caps), Res_ok);
    EXPECT_EQ(fakeLog().headersRead, 1);
    EXPECT_EQ(info[0], 300);
    EXPECT_EQ(info[1], 200);
    EXPECT_EQ(info[2], 144);
    EXPECT_EQ(info[3], 144) << "no item scale: the resolution";
    EXPECT_EQ(info[4], 144);
    EXPECT_EQ(loops, 0);
    EXPECT_NE(caps & ImageOpt_sync, 0u);
    EXPECT_NE(caps & ImageCap_final, 0u);
    EXPECT_EQ(caps & ImageCap_async, 0u);
    EXPECT_NE(caps & ImageCap_hasMaskBuffer, 0u);
    EXPECT_EQ(caps & ImageCap_drawable, 0u) << "a decoded image without transformed views";
    ASSERT_EQ(Image_getDocImageInfo(h, info, nullptr, nullptr), Res_ok);
    EXPECT_EQ(fakeLog().headersRead, 1) << "read once";
    int32_t w = 0, hh = 0, scale = 0;
    ASSERT_EQ(Image_getScaledSize(h, &w, &hh, &scale), Res_ok);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(scale, 144);
    ImageHandle_release(h);

    ImageHandle *none = nullptr;
    ASSERT_EQ(ImageHandle_create(ctx, &none, nullptr, 0), Res_ok);
    EXPECT_EQ(Image_getDocImageInfo(none, info, nullptr, nullptr), Res_notFound);
    EXPECT_EQ(Image_getDocImageState(none), 0);
    ImageHandle_release(none);
}

TEST_F(ImageStoreTest, ReadyCallbacksOfADecodedImageRunAtOnce)
{
    makeStore();
    ImageHandle *h = open(fakePicture(7, 5), 1);
    struct Heard {
        Reports reports;
        int sizes = 0;
        int32_t width = 0;
        size_t readyBeforeSize = 99;
    } heard;
    Image_setReadyCallbacks(
        h,
        [](void *user, int32_t x, int32_t y, int32_t w, int32_t hh) {
            collect(&static_cast<Heard *>(user)->reports, x, y, w, hh);
        },
        [](void *user, int32_t w, int32_t, int32_t) {
            Heard *heard = static_cast<Heard *>(user);
            if (heard->sizes++ == 0)
                heard->readyBeforeSize = heard->reports.rects.size();
            heard->width = w;
        },
        &heard);
    EXPECT_EQ(heard.sizes, 1);
    EXPECT_EQ(heard.readyBeforeSize, 0u); // the size comes first, then the ready region
    EXPECT_EQ(heard.width, 7);
    ASSERT_EQ(heard.reports.rects.size(), 1u);
    EXPECT_EQ(heard.reports.rects[0].x1, 7);
    View_invalidateAll(h->image);
    EXPECT_EQ(heard.reports.rects.size(), 2u);
    Image_notifyAllSize(h->image, 1, 2, 3);
    EXPECT_EQ(heard.width, 1);
    EXPECT_EQ(heard.sizes, 2);
    // One handle told on its own; a null handle tells nobody.
    Image_notifySize(h, 4, 5, 6);
    EXPECT_EQ(heard.width, 4);
    EXPECT_EQ(heard.sizes, 3);
    Image_notifySize(nullptr, 8, 9, 10);
    EXPECT_EQ(heard.sizes, 3);
    ImageHandle_release(h);
}

// Callbacks set while a decode runs hear from the decode what it has not
// told yet: set before it publishes they are left to it; set once it
// publishes (it may have told the handles already, before taking its
// final state) they are called at once, as for a decoded image. The size,
// told once when the header is read, is called at once once it was told.
TEST_F(ImageStoreTest, ReadyCallbacksSetDuringADecodeMissNothing)
{
    makeStore();
    ImageHandle *h = open(fakePicture(7, 5), 1);
    ASSERT_NE(h, nullptr);
    ImageObject *image = h->image;
    const int32_t state = image->state, told = image->sizeReported;
    const struct {
        int32_t state;
        int32_t sizeReported;
        int sizes, regions;
    } cases[] = {
        {ImageState_queued, 0, 0, 0},     {ImageState_decoding, 0, 0, 0},
        {ImageState_decoding, 1, 1, 0},   {ImageState_publishing, 0, 1, 1},
        {ImageState_publishing, 1, 1, 1}, {ImageState_done, 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state * 10 + c.sizeReported);
        Lock_acquire(&image->imageLock);
        image->state = c.state;
        image->sizeReported = c.sizeReported;
        Lock_release(&image->imageLock);
        struct Heard {
            Reports reports;
            int sizes = 0;
            int32_t width = 0;
        } heard;
        Image_setReadyCallbacks(
            h,
            [](void *user, int32_t x, int32_t y, int32_t w, int32_t hh) {
                collect(&static_cast<Heard *>(user)->reports, x, y, w, hh);
            },
            [](void *user, int32_t w, int32_t, int32_t) {
                static_cast<Heard *>(user)->sizes++;
                static_cast<Heard *>(user)->width = w;
            },
            &heard);
        EXPECT_EQ(heard.sizes, c.sizes);
        EXPECT_EQ(heard.width, c.sizes ? 7 : 0);
        ASSERT_EQ(heard.reports.rects.size(), size_t(c.regions));
        if (c.regions) {
            EXPECT_EQ(heard.reports.rects[0].x1, 7);
        }
        Image_setReadyCallbacks(h, nullptr, nullptr, nullptr);
    }
    Lock_acquire(&image->imageLock);
    image->state = state;
    image->sizeReported = told;
    Lock_release(&image->imageLock);
    ImageHandle_release(h);
}

// The scaled size divides the item's scale word by the achieved level.
TEST_F(ImageStoreTest, ScaledSizeUsesTheItemsScale)
{
    makeStore();
    ImageHandle *h = nullptr;
    ASSERT_EQ(Image_open(ctx, fakeSource(fakePicture(1000, 1000, FakeMode_reduces), 1, &releases),
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, ImageOpt_recognise,
                         0x10001, &h),
              Res_ok);
    int32_t w = 0, hh = 0, scale = 0;
    ASSERT_EQ(Image_getScaledSize(h, &w, &hh, &scale), Res_ok);
    EXPECT_EQ(w, 250);
    EXPECT_EQ(scale, 0x4001) << "0x10001 / 4 rounded up";
    ImageHandle_release(h);
}

} // namespace
