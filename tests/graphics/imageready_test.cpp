// Image readiness: a decoded image does not wait, a waiting task is woken
// by the decoder's report or returns 48 when asked to stop, handle clones,
// and the MIME type of a codec.
#include <functional>
#include <string>

#include "core/task/task.h"
#include "html/imagehandler.h"
#include "graphics/imageready.h"
#include "graphics/sharedstream.h"
#include "tests/graphics/image_support.h"
#include "tests/support/task_fixture.h"

namespace {

// Called with the decoder's final report: it ignores the four numbers and signals the semaphore
// passed as user data, so a test that waits on that semaphore goes on only once decoding has
// ended.
void onFinal(void *user, int32_t, int32_t, int32_t, int32_t)
{
    Sem_signal(static_cast<Sem *>(user));
}

// Counts the handles chained from the image. A waiting task holds a clone of its own, so this
// count shows waiters arriving and leaving: 1 for the opening handle, plus 1 for each task still
// in Image_waitReady.
int handleCount(ImageObject *image)
{
    int n = 0;
    for (ImageHandle *h = image->handles; h; h = h->nextHandle)
        n++;
    return n;
}

// TearDown requires the store to be gone from the context and the test heap back to its baseline,
// so each test must release every handle and shut the image service down inside its driver task.
class ImageReadyTest : public TaskFixture {
  protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        fakeLog() = FakeLog{};
    }
    void TearDown() override
    {
        EXPECT_EQ(ImageStore_of(ctx()), nullptr);
        EXPECT_EQ(TestHeap_usedBytes(), baseline);
        TaskFixture::TearDown();
    }
    // The test body runs as a detached task and the engine runs until all tasks are done; a
    // negative result from the run fails the test.
    void run(std::function<void()> fn, int32_t priority = 0)
    {
        Task_detach(spawn("driver", priority, std::move(fn)));
        ASSERT_GE(TestEngine_runAll(&e, 100000), 0);
    }
    // Opens a fake source with key 1 and the recognise option, counting source releases in
    // releases. If the open fails, the expectation reports it and the caller gets null.
    ImageHandle *open(const std::string &bytes)
    {
        ImageHandle *h = nullptr;
        EXPECT_EQ(Image_open(ctx(), fakeSource(bytes, 1, &releases), nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0, 0, ImageOpt_recognise, 0, &h),
                  Res_ok);
        return h;
    }
    // Raised by the fake source each time a source is released; the clone test checks it goes from
    // 0 to 1 only when the last handle goes.
    int releases = 0;
};

TEST_F(ImageReadyTest, ADecodedImageDoesNotWait)
{
    run([&] {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, 0, Pixel_format565), Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        ImageHandle *h = open(fakePicture(20, 10));
        ASSERT_NE(h, nullptr);
        Sem done;
        Sem_init(ctx(), &done, 0, 1);
        Image_setReadyCallbacks(h, onFinal, nullptr, &done);
        Sem_wait(&done);
        ImageObject *image = h->image;
        // Clears the trace so that only the other task's entry can appear in it.
        trace.clear();
        // A higher task that would run the moment the driver slept.
        Task_detach(spawn("other", 0, [&] { log("other"); }));
        // The image is already decoded after the final report, so this call must return 0 without
        // yielding; had it slept, "other" would already be in the trace.
        EXPECT_EQ(Image_waitReady(image, ImageWait_decodeState), 0);
        EXPECT_EQ(trace, "") << "the wait slept";
        EXPECT_EQ(handleCount(image), 1) << "the clone went with the wait";
        // The callbacks are removed before the semaphore is finished, so no later report can
        // signal it.
        Image_setReadyCallbacks(h, nullptr, nullptr, nullptr);
        Sem_fini(&done);
        ImageHandle_release(h);
        ImageService_shutdown(ctx());
    });
    // The other task runs only after the driver has finished.
    EXPECT_EQ(trace, "other ");
}

// A stream over three bytes held in the record.
struct ThreeBytes {
    // The ByteStream comes first in the record, so the callbacks can cast a ByteStream pointer
    // back to the record.
    ByteStream base{};
    uint8_t bytes[3] = {7, 8, 9};
    int closes = 0;
};

// Every byte is already in the readPtr..end window, so asking for more always reports the end.
int threeBytesGet(ByteStream *)
{
    return ByteStream_end;
}

// Positions 0 to 3 set the window to start at that byte and end after the third byte; any larger
// position is refused with an error code.
int threeBytesSeek(ByteStream *s, uint64_t position)
{
    ThreeBytes *t = reinterpret_cast<ThreeBytes *>(s);
    if (position > 3)
        return 0x3B01;
    s->readPtr = t->bytes + position;
    s->end = t->bytes + 3;
    return Res_ok;
}

// Counts closes, so the test can check that the underlying stream is closed once the reader and
// the shared stream are both gone.
int threeBytesClose(ByteStream *s)
{
    reinterpret_cast<ThreeBytes *>(s)->closes++;
    return Res_ok;
}

TEST_F(ImageReadyTest, ADataReaderOpensOnTheSharedStreamOnceTheImageIsReady)
{
    run([&] {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, 0, Pixel_format565), Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        SharedStreamReader *reader = nullptr;
        uint32_t flags = 1;
        int32_t hasData = 1;
        // No handle: nothing to read, the outputs cleared.
        EXPECT_EQ(Image_openDataReader(ctx(), nullptr, &reader, &flags, &hasData), Res_notFound);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(hasData, 0);
        ImageHandle *h = open(fakePicture(20, 10));
        ASSERT_NE(h, nullptr);
        ImageObject *image = h->image;
        // Without a shared stream: no reader, the image's data flags.
        ASSERT_EQ(Image_openDataReader(ctx(), h, &reader, &flags, &hasData), 0);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(flags, image->options);
        EXPECT_NE(image->state, 0) << "the image was made ready first";
        // With one: a reader at its start, and the image has data.
        ThreeBytes three;
        three.base.readPtr = three.bytes;
        three.base.end = three.bytes + 3;
        three.base.getByte = threeBytesGet;
        three.base.seek = threeBytesSeek;
        three.base.close = threeBytesClose;
        SharedStream *shared = nullptr;
        // The shared stream wraps the three-byte stream; attaching it to the image is what lets
        // the next call hand out a reader.
        ASSERT_EQ(SharedStream_create(ctx(), &three.base, 0, &shared), 0);
        image->sharedStream = shared;
        ASSERT_EQ(Image_openDataReader(ctx(), h, &reader, &flags, &hasData), 0);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(hasData, 1);
        uint8_t b = 0;
        // The reader starts at position 0, so its first byte is 7.
        EXPECT_EQ(ByteStream_readByte(&reader->base, &b), 0);
        EXPECT_EQ(b, 7);
        ByteStream_close(&reader->base);
        image->sharedStream = nullptr;
        // The sharedStream field is cleared first, so the image no longer refers to the stream
        // being released.
        SharedStream_release(shared);
        EXPECT_EQ(three.closes, 1);
        ImageHandle_release(h);
        ImageService_shutdown(ctx());
    });
}

// Flag bits the wait has no test for would never clear: a wait asked for
// them on a decoded image returns at once instead of sleeping until stopped.
TEST_F(ImageReadyTest, UnknownWaitFlagsAreIgnored)
{
    run([&] {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, 0, Pixel_format565), Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        ImageHandle *h = open(fakePicture(20, 10));
        ASSERT_NE(h, nullptr);
        Sem done;
        Sem_init(ctx(), &done, 0, 1);
        Image_setReadyCallbacks(h, onFinal, nullptr, &done);
        Sem_wait(&done);
        ImageObject *image = h->image;
        for (uint32_t flags : {0x2u, 0x80000000u | ImageWait_decodeState}) {
            SCOPED_TRACE(flags);
            int result = -1;
            Task *waiter = spawn("waiter", 1, [&] { result = Image_waitReady(image, flags); });
            // The waiter runs at priority 1. The driver yields up to 20 times for it to finish; if
            // it is still waiting, it is asked to stop so that the join cannot hang.
            for (int i = 0; i < 20 && result == -1; i++)
                Task_reschedule(ctx());
            EXPECT_EQ(result, 0) << "the wait slept on flags it cannot clear";
            if (result == -1)
                Task_requestStop(waiter);
            EXPECT_EQ(Task_join(waiter), 0);
        }
        // Both waiters have dropped their clones.
        EXPECT_EQ(handleCount(image), 1);
        Image_setReadyCallbacks(h, nullptr, nullptr, nullptr);
        Sem_fini(&done);
        ImageHandle_release(h);
        ImageService_shutdown(ctx());
    });
}

TEST_F(ImageReadyTest, AWaitEndsWithTheHeaderOrWith48WhenStopped)
{
    run([&] {
        // While the store is held an image whose data is at hand waits
        // undecoded, and so do its waiters.
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, 0, Pixel_format565), Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        // Jobs are paused, so the image is opened but not decoded, and both waiters stay blocked.
        Image_pauseJobs(ctx());
        ImageHandle *h = nullptr;
        ASSERT_EQ(Image_open(ctx(), fakeSource(fakePicture(20, 10), 1, &releases, 1), nullptr,
                             nullptr, nullptr, nullptr, nullptr, 0, 0, ImageOpt_recognise, 0, &h),
                  Res_ok);
        ImageObject *image = h->image;
        int stopped = -1, woken = -1;
        Task *first =
            spawn("first", 1, [&] { stopped = Image_waitReady(image, ImageWait_decodeState); });
        Task *second =
            spawn("second", 1, [&] { woken = Image_waitReady(image, ImageWait_decodeState); });
        // Yields until both waiters have taken their clones, giving 3 handles: the opening handle
        // and one clone for each waiter.
        for (int i = 0; i < 20 && handleCount(image) < 3; i++)
            Task_reschedule(ctx());
        EXPECT_EQ(stopped, -1);
        EXPECT_EQ(woken, -1);
        EXPECT_EQ(handleCount(image), 3); // the waiters' clones
        // Stopping one waiter ends only its wait. Its clone goes, and the other waiter keeps
        // waiting.
        Task_requestStop(first);
        EXPECT_EQ(Task_join(first), 0);
        EXPECT_EQ(stopped, Res_stopRequested);
        EXPECT_EQ(handleCount(image), 2);
        // The decoder's report wakes the other.
        Image_resumeJobs(ctx());
        EXPECT_EQ(Task_join(second), 0);
        EXPECT_EQ(woken, 0);
        EXPECT_EQ(handleCount(image), 1);
        ImageHandle_release(h);
        ImageService_shutdown(ctx());
    });
}

TEST_F(ImageReadyTest, ACloneSharesTheImage)
{
    run([&] {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, Pixel_format565),
                  Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        ImageHandle *h = open(fakePicture(20, 10));
        ImageHandle *clone = nullptr;
        ASSERT_EQ(ImageHandle_clone(ctx(), h->image, &clone), 0);
        EXPECT_EQ(clone->image, h->image);
        EXPECT_EQ(handleCount(h->image), 2);
        EXPECT_EQ(clone->lockable, 0) << "a synchronous image's handles have no mutex";
        ImageHandle_release(h);
        EXPECT_EQ(releases, 0) << "the clone keeps the image";
        // Allocation is made to fail, so the clone reports noMemory. The output was preset to a
        // non-null value so that its reset to null shows; the failure setting is then set back to
        // 0.
        Mem_failAfter(1);
        ImageHandle *none = reinterpret_cast<ImageHandle *>(1);
        EXPECT_EQ(ImageHandle_clone(ctx(), clone->image, &none), Res_noMemory);
        Mem_failAfter(0);
        EXPECT_EQ(none, nullptr);
        ImageHandle_release(clone);
        EXPECT_EQ(releases, 1);
        ImageService_shutdown(ctx());
    });
}

// A clone of an image decoded by the workers is lockable like the handle
// the image was opened with, so that its image pointer is read under its
// mutex.
TEST_F(ImageReadyTest, ACloneOfAWorkerImageHasItsMutex)
{
    run([&] {
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, 0, Pixel_format565), Res_ok);
        ASSERT_EQ(Plugin_register(ctx(), fakeCodec()), Res_ok);
        ImageHandle *h = open(fakePicture(20, 10));
        ASSERT_NE(h, nullptr);
        // The image has no sync option, so the workers decode it, which is the case where handles
        // get a mutex.
        ASSERT_EQ(h->image->options & ImageOpt_sync, 0u);
        ImageHandle *clone = nullptr;
        ASSERT_EQ(ImageHandle_clone(ctx(), h->image, &clone), 0);
        EXPECT_EQ(clone->lockable, h->lockable);
        EXPECT_EQ(clone->lockable, 1);
        // The clone's image pointer is read under the clone's own mutex and matches the opening
        // handle's image.
        ImageObject *image = ImageHandle_lockImage(clone, 0);
        EXPECT_EQ(image, h->image);
        ImageHandle_release(clone);
        ImageHandle_release(h);
        ImageService_shutdown(ctx());
    });
}

TEST(ImageMime, CodecTypeIdsGiveTheirMimeTypes)
{
    const struct {
        int32_t codec, mime;
    } cases[] = {{3, 4}, {6, 10}, {7, 16}, {10, 23}, {12, 33}, {5, 36}, {0, 36}, {-1, 36}};
    for (auto c : cases)
        EXPECT_EQ(Image_mimeTypeForCodec(c.codec), c.mime) << c.codec;
}

} // namespace
