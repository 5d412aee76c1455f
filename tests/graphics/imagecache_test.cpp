// The image cache and image views: the byte budget and its eviction order,
// pins, settling, the views' buffers and colour transforms, their list and
// what a released view becomes; plus the rectangle fills and the table
// search that the view code uses.
#include <string>
#include <vector>

#include "graphics/table.h"
#include "tests/graphics/image_support.h"

namespace {

// Plain entries with an evict callback that logs which one went.
struct TestEntry {
    // Must stay the first member: logEvict and order() turn an ImageCacheEntry pointer back into
    // its TestEntry by a plain cast, which only lands on the right object while the entry sits at
    // offset 0.
    ImageCacheEntry entry;
    int id;
    // Points at the fixture's evicted list, so every entry logs into one shared record of the
    // eviction order.
    std::vector<int> *evicted;
};

// The evict callback each entry is set up with; the cache calls it for an entry it drops, and it
// appends that entry's id to the log.
void logEvict(EngineContext *, ImageCacheEntry *e)
{
    TestEntry *t = reinterpret_cast<TestEntry *>(e);
    t->evicted->push_back(t->id);
}

// Cache tests without a store: each test makes its own cache with a chosen byte budget and
// hand-made entries.
class ImageCacheTest : public ImageStoreFixture {
  protected:
    // The budget setting is written before the cache is acquired, and the cache reads it back as
    // its budget; the heap baseline is retaken after the setting is stored, so later heap checks
    // measure from this point.
    void makeCache(uint32_t budget)
    {
        setInt(nullptr, "Vexlan_Image_Cache_Bytes", budget);
        baseline = TestHeap_usedBytes();
        ASSERT_EQ(ImageCache_acquire(ctx), Res_ok);
        cache = ImageCache_of(ctx);
        EXPECT_EQ(cache->budget, budget);
    }
    // Drops the reference makeCache took; a test that already released the cache sets cache to
    // null so this does not release it twice.
    void TearDown() override
    {
        if (cache && !ImageStore_of(ctx))
            ImageCache_release(ctx);
        ImageStoreFixture::TearDown();
    }
    // Entries live in a vector and the cache keeps pointers into it, so each test reserves
    // capacity first; a growth of the vector would move the entries the cache still links to.
    TestEntry *entry(int id)
    {
        entries.push_back(TestEntry{{}, id, &evicted});
        ImageCache_initEntry(&entries.back().entry, logEvict);
        return &entries.back();
    }
    // Lists the cached ids from the oldest to the newest by following the next links; eviction
    // takes from the front of this list.
    std::vector<int> order()
    {
        std::vector<int> ids;
        for (ImageCacheEntry *e = cache->oldest; e; e = e->next)
            ids.push_back(reinterpret_cast<TestEntry *>(e)->id);
        return ids;
    }
    ImageCache *cache = nullptr;
    std::vector<TestEntry> entries;
    std::vector<int> evicted;
};

// With a budget of 0, addEntry refuses the entry and charges nothing.
TEST_F(ImageCacheTest, ABudgetOfZeroCachesNothing)
{
    entries.reserve(4);
    makeCache(0);
    TestEntry *a = entry(1);
    EXPECT_EQ(ImageCache_addEntry(ctx, &a->entry, 1), 0);
    EXPECT_EQ(a->entry.bytes, 0u);
    EXPECT_EQ(cache->used, 0u);
    // One pin stands for the caller alone; settle then answers 0, so the entry is not kept and the
    // caller must free it.
    a->entry.pins = 1;
    EXPECT_EQ(ImageCache_settle(ctx, &a->entry, 100), 0) << "the caller frees it";
}

// reserveLocked answers 1 whether it charges the entry now or finds it already charged, and a
// second call adds nothing to used.
TEST_F(ImageCacheTest, TheLockedReservationChargesTheEntryOnce)
{
    entries.reserve(4);
    makeCache(100);
    TestEntry *a = entry(1);
    EXPECT_EQ(ImageCache_reserveLocked(ctx, &a->entry, 40), 1);
    EXPECT_EQ(a->entry.bytes, 40u);
    EXPECT_EQ(cache->used, 40u);
    EXPECT_EQ(ImageCache_reserveLocked(ctx, &a->entry, 40), 1) << "already charged";
    EXPECT_EQ(cache->used, 40u);
    TestEntry *b = entry(2);
    EXPECT_EQ(ImageCache_reserveLocked(ctx, &b->entry, 200), 0) << "over the budget";
    // removeEntry takes the entry's 40 bytes back out of used.
    ImageCache_removeEntry(ctx, &a->entry);
    EXPECT_EQ(cache->used, 0u);
}

// Four entries under a 1000-byte budget: three of 300 bytes fill 900, then a fourth of 250 forces
// an eviction.
TEST_F(ImageCacheTest, EvictionTakesTheOldestUnpinnedUntilTheNewEntryFits)
{
    entries.reserve(8);
    makeCache(1000);
    TestEntry *a = entry(1), *b = entry(2), *c = entry(3), *d = entry(4);
    ASSERT_EQ(ImageCache_reserve(ctx, &a->entry, 300), 1);
    ASSERT_EQ(ImageCache_reserve(ctx, &b->entry, 300), 1);
    ASSERT_EQ(ImageCache_reserve(ctx, &c->entry, 300), 1);
    // A cached entry is left as it is: the 999 asked for is ignored, even though it is near the
    // whole budget.
    EXPECT_EQ(ImageCache_reserve(ctx, &a->entry, 999), 1) << "already cached";
    EXPECT_EQ(cache->used, 900u);
    ImageCache_pin(ctx, &a->entry);
    // 900 + 250 needs 150: a is pinned, so b goes and c stays.
    ASSERT_EQ(ImageCache_reserve(ctx, &d->entry, 250), 1);
    EXPECT_EQ(evicted, std::vector<int>{2});
    // The new entry d goes to the newest end, after the pinned a and the untouched c.
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4}));
    // 900 - 300 for b + 250 for d = 850.
    EXPECT_EQ(cache->used, 850u);
    EXPECT_EQ(b->entry.bytes, 0u);

    // A view larger than the whole budget is never cached.
    TestEntry *huge = entry(5);
    EXPECT_EQ(ImageCache_reserve(ctx, &huge->entry, 1001), 0);
    // When the unpinned entries cannot make room nothing is evicted.
    ImageCache_pin(ctx, &c->entry);
    TestEntry *e = entry(6);
    EXPECT_EQ(ImageCache_reserve(ctx, &e->entry, 600), 0);
    EXPECT_EQ(evicted, std::vector<int>{2});
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 4}));
    ImageCache_unpin(ctx, &a->entry);
    ImageCache_unpin(ctx, &c->entry);
    EXPECT_EQ(a->entry.pins, 0);
    // A second unpin of c, which already has no pins, leaves the count at 0.
    ImageCache_unpin(ctx, &c->entry);
    EXPECT_EQ(c->entry.pins, 0) << "pins never go below 0";
}

TEST_F(ImageCacheTest, TouchRemoveAndSettle)
{
    entries.reserve(8);
    makeCache(1000);
    TestEntry *a = entry(1), *b = entry(2), *c = entry(3);
    ASSERT_EQ(ImageCache_reserve(ctx, &a->entry, 100), 1);
    ASSERT_EQ(ImageCache_reserve(ctx, &b->entry, 100), 1);
    // Touching also works with the cache lock already held by the caller.
    ImageCache_lock(ctx);
    ImageCache_touch(ctx, &b->entry);
    ImageCache_unlock(ctx);
    EXPECT_EQ(order(), (std::vector<int>{1, 2})) << "touching the newest changes nothing";
    // A touch moves the entry to the newest end, so a now follows b.
    ImageCache_touch(ctx, &a->entry);
    EXPECT_EQ(order(), (std::vector<int>{2, 1}));
    ImageCache_touch(ctx, &c->entry);
    EXPECT_EQ(order(), (std::vector<int>{2, 1})) << "an entry not cached is not touched";
    ImageCache_touchLocked(ctx, &b->entry);
    EXPECT_EQ(order(), (std::vector<int>{1, 2})) << "the locked form touches as well";
    ImageCache_touchLocked(ctx, &a->entry);
    EXPECT_EQ(order(), (std::vector<int>{2, 1}));

    // Each case sets a's pin count, settles a with a byte size, and gives the expected answer of
    // settle and a's charge afterwards.
    struct Case {
        const char *what;
        int32_t pins;
        uint64_t bytes;
        int stays;
        uint32_t cachedAfter;
    };
    const Case cases[] = {
        {"pinned by others", 2, 100, 1, 100},
        {"nobody pins: 0 bytes", 1, 0, 0, 0},
        {"same size: touched", 1, 100, 1, 100},
        {"new size: cached anew", 1, 300, 1, 300},
    };
    // Each round starts a afresh as a cached 100-byte entry, then touches b so that a is the
    // oldest; a settle that keeps a must therefore move it.
    for (const Case &k : cases) {
        ImageCache_remove(ctx, &a->entry);
        ASSERT_EQ(ImageCache_reserve(ctx, &a->entry, 100), 1);
        ImageCache_touch(ctx, &b->entry);
        a->entry.pins = k.pins;
        EXPECT_EQ(ImageCache_settle(ctx, &a->entry, k.bytes), k.stays) << k.what;
        EXPECT_EQ(a->entry.bytes, k.cachedAfter) << k.what;
        // Only when the caller held the sole pin and a stays must settle have made a the newest.
        if (k.cachedAfter && k.pins == 1) {
            EXPECT_EQ(order().back(), 1) << k.what << ": the newest";
        }
    }
    // The last case left a charged at 300; after the first removeEntry the second finds nothing to
    // remove, and only b's 100 bytes remain.
    a->entry.pins = 0;
    ImageCache_removeEntry(ctx, &a->entry);
    ImageCache_removeEntry(ctx, &a->entry);
    EXPECT_EQ(cache->used, 100u);
    EXPECT_EQ(order(), std::vector<int>{2});
}

TEST_F(ImageCacheTest, TheCacheIsSharedByReference)
{
    makeCache(10);
    // A second acquire returns the same cache and only raises its reference count; each release
    // lowers it, and the last one takes the cache away.
    ASSERT_EQ(ImageCache_acquire(ctx), Res_ok);
    EXPECT_EQ(ImageCache_of(ctx), cache);
    EXPECT_EQ(cache->refCount, 2);
    ImageCache_release(ctx);
    EXPECT_EQ(ImageCache_of(ctx), cache);
    ImageCache_release(ctx);
    EXPECT_EQ(ImageCache_of(ctx), nullptr);
    // Already released, so TearDown must not release it again.
    cache = nullptr;
    // With an allocation failure armed, acquire reports Res_noMemory and leaves no cache behind; 0
    // disarms it.
    Mem_failAfter(1);
    EXPECT_EQ(ImageCache_acquire(ctx), Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(ImageCache_of(ctx), nullptr);
}

// ------------------------------------------------------------- views

class ImageViewTest : public ImageStoreFixture {
  protected:
    // The setting is stored before any test in this group makes its store.
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        setInt(nullptr, "DynamicSubsampling", 1);
    }
    // Makes a view of the image without attaching it to the image's list.
    ImageView *view(ImageObject *image)
    {
        ImageView *v = nullptr;
        EXPECT_EQ(ImageView_create(image, &v), Res_ok);
        return v;
    }
};

TEST_F(ImageViewTest, BuffersGeometryAndByteSize)
{
    makeStore();
    ImageHandle *h = open("unused", 1);
    ImageView *v = view(h->image);
    // A view that is in no list links to itself.
    EXPECT_EQ(v->nextView, v) << "in no list";
    EXPECT_EQ(ImageView_byteSize(nullptr), 0u);
    // 5 by 3 pixels at scale 0x10000, a 565 picture and a Grey8 mask.
    ImageViewGeometry g{5, 3, 0x10000, Pixel_format565, Pixel_formatGrey8};
    ASSERT_EQ(ImageView_ensureBuffers(v, 1, 1, &g), Res_ok);
    EXPECT_EQ(ImageView_geometryMatches(v), 1);
    // Rows brought up to a multiple of 4 bytes: 12 and 8.
    EXPECT_EQ(ImageView_byteSize(v), 3u * 12 + 3u * 8);
    // Kept to show that ensureBuffers reuses buffers that already match.
    PixelBuf *oldPicture = v->picture;
    ASSERT_EQ(ImageView_ensureBuffers(v, 1, 1, &g), Res_ok);
    EXPECT_EQ(v->picture, oldPicture) << "matching buffers stay";
    g.width = 6;
    ASSERT_EQ(ImageView_ensureBuffers(v, 1, 1, &g), Res_ok);
    EXPECT_EQ(v->picture->width, 6) << "a new width makes both anew";
    EXPECT_EQ(v->mask->width, 6);
    // Asking for no mask drops the mask the view had.
    ASSERT_EQ(ImageView_ensureBuffers(v, 1, 0, &g), Res_ok);
    EXPECT_EQ(v->mask, nullptr);
    // Changing the view's own width makes the buffers disagree with it.
    v->width = 7;
    EXPECT_EQ(ImageView_geometryMatches(v), 0);

    // The picture is taken off the view and kept aside, to be given back below.
    PixelBuf *pic = v->picture;
    v->picture = nullptr;
    // With no buffers the view's geometry and formats are cleared to 0.
    ImageView_setBuffers(v, nullptr, nullptr);
    EXPECT_EQ(v->width, 0);
    EXPECT_EQ(v->pictureFormat, 0u);
    PixelBuf *mask = nullptr;
    // A 9 by 4 Grey8 mask with 3 as its last argument, which becomes the view's scale.
    ASSERT_EQ(PixelBuf_create(&mask, 9, 4, Pixel_formatGrey8, 3), Res_ok);
    ImageView_setBuffers(v, nullptr, mask);
    EXPECT_EQ(v->width, 9) << "from the mask without a picture";
    EXPECT_EQ(v->scale, 3);
    // With both buffers given, the picture's width of 6 wins over the mask's 9.
    ImageView_setBuffers(v, pic, mask);
    EXPECT_EQ(v->width, 6);
    EXPECT_EQ(v->maskFormat, uint32_t(Pixel_formatGrey8));

    // 2^20 by 2^20 RGBA pixels need 4 TiB, so the allocation fails.
    g = ImageViewGeometry{1 << 20, 1 << 20, 0x10000, Pixel_formatRGBA, 0};
    EXPECT_EQ(ImageView_ensureBuffers(v, 1, 1, &g), Res_noMemory);
    EXPECT_EQ(v->picture, nullptr) << "everything is freed on failure";
    EXPECT_EQ(v->mask, nullptr);
    // Freeing a null view is allowed and does nothing.
    ImageView_free(v);
    ImageView_free(nullptr);
    ImageHandle_release(h);
}

TEST_F(ImageViewTest, ColourTransformsAndFindingViewsByKind)
{
    makeStore();
    ImageHandle *h = open("unused", 1);
    ImageObject *image = h->image;
    ImageView *plain = view(image), *tinted = view(image);
    // Attaching puts a view at the head of the image's list; attaching tinted a second time
    // changes nothing.
    ImageView_attach(image, plain);
    ImageView_attach(image, tinted);
    ImageView_attach(image, tinted);
    EXPECT_EQ(image->views, tinted);
    EXPECT_EQ(tinted->nextView, plain);
    EXPECT_EQ(plain->nextView, nullptr);

    // Multipliers of 0x10000 with zero offsets leave colours as they are; half differs only by
    // 0x8000 in its first multiplier.
    ColourTransform identity{{0x10000, 0x10000, 0x10000, 0x10000}, {0, 0, 0, 0}};
    ColourTransform half{{0x8000, 0x10000, 0x10000, 0x10000}, {0, 0, 0, 0}};
    ASSERT_EQ(ImageView_setColourTransform(tinted, &half), Res_ok);
    ASSERT_NE(tinted->transform, nullptr);
    EXPECT_EQ(tinted->transform->multiply[0], 0x8000);
    // A key asks for a view by whether it is transformed and whether it is converted; nothing here
    // matches the converted key.
    const ImageViewKey plainKey{0, 0}, transformedKey{1, 0}, convertedKey{0, 1};
    EXPECT_EQ(ImageView_find(image, &plainKey), plain);
    EXPECT_EQ(ImageView_find(image, &transformedKey), tinted);
    EXPECT_EQ(ImageView_find(image, &convertedKey), nullptr);
    ImageView *made = nullptr;
    // findOrCreate makes the missing view unattached, so the test frees it itself.
    ASSERT_EQ(ImageView_findOrCreate(image, &convertedKey, &made), Res_ok);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(made->nextView, made) << "made unattached";
    ImageView_free(made);
    EXPECT_NE(Image_getCapFlags(image) & ImageCap_drawable, 0u) << "a transformed view exists";

    // Setting the identity drops the transform, so tinted now answers the plain key and is found
    // before plain, being first in the list.
    ASSERT_EQ(ImageView_setColourTransform(tinted, &identity), Res_ok);
    EXPECT_EQ(tinted->transform, nullptr) << "the identity frees the transform";
    EXPECT_EQ(ImageView_find(image, &plainKey), tinted);
    Mem_failAfter(1);
    EXPECT_EQ(ImageView_setColourTransform(tinted, &half), Res_noMemory);
    Mem_failAfter(0);
    ImageHandle_release(h);
}

// A released view goes to the cache only as the plain picture of a
// decoded image; otherwise it stays with the image (outside the cache)
// until the image dies.
TEST_F(ImageViewTest, WhatAReleasedViewBecomes)
{
    // Written before makeStore so that the store's cache takes this budget.
    setInt(nullptr, "Vexlan_Image_Cache_Bytes", 100000);
    makeStore();
    struct Case {
        const char *what;
        int32_t state;
        uint32_t options;
        uint32_t flags;
        bool cached, freed;
    };
    const Case cases[] = {
        {"decoded", ImageState_done, 0, 0, true, false},
        {"still queued", ImageState_queued, 0, 0, false, false},
        {"failed", ImageState_failed, 0, 0, false, false},
        {"releases its decoder", ImageState_done, ImageOpt_releaseDecoder, 0, false, false},
        {"kept with its image", ImageState_done, 0, ImageView_keepWithImage, false, false},
    };
    for (const Case &c : cases) {
        ImageHandle *h = open("unused", 1, ImageOpt_recognise | ImageOpt_neverShare);
        ImageObject *image = h->image;
        image->options |= c.options;
        ImageView *v = view(image);
        // 10 pixels of 565 are 20 bytes a row, so the picture is 200 bytes; this is the charge a
        // cached view shows.
        ImageViewGeometry g{10, 10, 0x10000, Pixel_format565, 0};
        ASSERT_EQ(ImageView_ensureBuffers(v, 1, 0, &g), Res_ok);
        v->viewFlags = c.flags;
        // Pinning the image first makes the attached view start with one pin.
        ImageView_pinAll(image);
        ImageView_attach(image, v);
        EXPECT_EQ(v->entry.pins, 1);
        image->state = c.state;
        ImageView *views[1] = {v};
        // A release for another generation does nothing; only the current generation unpins and
        // settles the view.
        ImageView_release(ctx, image, image->generation + 1, views, 1);
        EXPECT_EQ(v->entry.pins, 1) << c.what << ": another generation is left alone";
        ImageView_release(ctx, image, image->generation, views, 1);
        EXPECT_EQ(image->pinCount, 0);
        EXPECT_EQ(image->views, v) << c.what << ": never freed by the release";
        EXPECT_EQ(v->entry.pins, 0);
        EXPECT_EQ(v->entry.bytes, c.cached ? 200u : 0u) << c.what;
        EXPECT_EQ(ImageCache_of(ctx)->used, c.cached ? 200u : 0u) << c.what;
        // Every image is set back to done before its last handle goes.
        image->state = ImageState_done;
        ImageHandle_release(h);
        EXPECT_EQ(ImageCache_of(ctx)->used, 0u) << c.what << ": the image's death drops its views";
    }
}

// With budget 0 a settled view is freed at once through its evict path.
TEST_F(ImageViewTest, ASettledViewIsFreedWhenTheCacheRefusesIt)
{
    makeStore();
    ImageHandle *h = open("unused", 1);
    ImageObject *image = h->image;
    ImageView *v = view(image);
    ImageViewGeometry g{10, 10, 0x10000, Pixel_format565, 0};
    ASSERT_EQ(ImageView_ensureBuffers(v, 1, 0, &g), Res_ok);
    ImageView_pinAll(image);
    ImageView_attach(image, v);
    image->state = ImageState_done;
    // Measured just before the settle, so the drop proves the view itself was freed.
    size_t before = heapUsed();
    ImageView_settle(v);
    EXPECT_EQ(image->views, nullptr);
    EXPECT_LT(heapUsed(), before);
    // Balances the pinAll above before the handle goes.
    ImageView_unpinAll(image);
    ImageHandle_release(h);
}

// Cached views of other images are evicted for a new one, never pinned
// ones; an evicted view leaves its image's list.
TEST_F(ImageViewTest, EvictionFreesViewsOfOtherImages)
{
    // 500 bytes hold one 200-byte view but not a 200-byte and a 400-byte view together.
    setInt(nullptr, "Vexlan_Image_Cache_Bytes", 500);
    makeStore();
    ImageHandle *h1 = open("unused", 1), *h2 = open("unused", 2);
    ImageView *v1 = view(h1->image), *v2 = view(h2->image);
    ImageViewGeometry g{10, 10, 0x10000, Pixel_format565, 0};
    ASSERT_EQ(ImageView_ensureBuffers(v1, 1, 0, &g), Res_ok);
    ASSERT_EQ(ImageView_ensureBuffers(v2, 1, 0, &g), Res_ok);
    for (ImageHandle *h : {h1, h2})
        h->image->state = ImageState_done;
    ImageView_pinAll(h1->image);
    ImageView_attach(h1->image, v1);
    ImageView_settle(v1);
    ImageView_unpinAll(h1->image);
    EXPECT_EQ(v1->entry.bytes, 200u);
    ImageView_pinAll(h2->image);
    ImageView_attach(h2->image, v2);
    // Width 20 makes rows of 40 bytes, so v2 needs 400 bytes; 200 + 400 exceeds 500, and the
    // unpinned v1 is evicted for it.
    g.width = 20;
    ASSERT_EQ(ImageView_ensureBuffers(v2, 1, 0, &g), Res_ok);
    ImageView_settle(v2);
    EXPECT_EQ(h1->image->views, nullptr) << "v1 made room for v2";
    EXPECT_EQ(ImageCache_of(ctx)->used, 400u);
    ImageView_unpinAll(h2->image);
    ImageHandle_release(h1);
    ImageHandle_release(h2);
    EXPECT_EQ(ImageCache_of(ctx)->used, 0u);
}

// ------------------------------------------------------ rectangle fills

class FillTest : public ImageStoreFixture {};

// For each format: the value handed to the fill, what one pixel holds afterwards, and what a white
// fill stores; the two formats with 0 in both get no pixels written by either fill.
TEST_F(FillTest, FillRectWritesEachFormatsWordAndWhite)
{
    struct Case {
        uint32_t format;
        uint32_t value, stored, white;
    };
    // Values are cut to the pixel's width, so 0x12345 stores 0x2345 in two bytes, and white fills
    // only the format's colour bits, as 0x7FFF for 555.
    const Case cases[] = {
        {Pixel_formatGrey8, 0x1234, 0x34, 255},
        {Pixel_format444, 0x12345, 0x2345, 0x0FFF},
        {Pixel_format565Alt, 0xABCDE, 0xBCDE, 0xFFFF},
        {Pixel_format555, 7, 7, 0x7FFF},
        {Pixel_format565, 0x10001, 1, 0xFFFF},
        {Pixel_formatRGBA, 0x11223344, 0x11223344, 0x00FFFFFF},
        {Pixel_format32, 5, 0, 0},
        {Pixel_format1555, 5, 0, 0},
    };
    for (const Case &c : cases) {
        PixelBuf *b = nullptr;
        ASSERT_EQ(PixelBuf_create(&b, 4, 3, c.format, 0x10000), Res_ok);
        // Zeroed first so that pixels the fills skip read back as 0.
        memset(b->pixels, 0, size_t(b->stride) * 3);
        uint32_t bpp = Pixel_bytesPerPixel(c.format);
        // Reads one pixel's bytes into a word as the host lays them out.
        auto at = [&](int x, int y) {
            uint32_t v = 0;
            memcpy(&v, b->pixels + y * b->stride + x * bpp, bpp);
            return v;
        };
        // A 10 by 10 fill from (1, 1) is clipped to the 4 by 3 buffer, covering columns 1 to 3 of
        // rows 1 and 2.
        PixelBuf_fillRect(b, 1, 1, 10, 10, c.value);
        EXPECT_EQ(at(1, 1), c.stored) << c.format;
        EXPECT_EQ(at(3, 2), c.stored) << c.format << ": clipped to the buffer";
        EXPECT_EQ(at(0, 1), 0u) << c.format;
        EXPECT_EQ(at(1, 0), 0u) << c.format << ": rows from the first in memory";
        // A 3 by 3 rectangle from (-2, -2) is clipped to the single pixel (0, 0), leaving (1, 1)
        // as filled before.
        PixelBuf_fillRectWhite(b, -2, -2, 3, 3);
        EXPECT_EQ(at(0, 0), c.white) << c.format;
        EXPECT_EQ(at(1, 1), c.stored) << c.format;
        PixelBuf_destroy(b);
    }
    // Null buffers are ignored by both fills.
    PixelBuf_fillRect(nullptr, 0, 0, 1, 1, 0);
    PixelBuf_fillRectWhite(nullptr, 0, 0, 1, 1);
}

// ------------------------------------------------------- table search

TEST(TableFind, FindsEveryKeyAndMissesTheOthers)
{
    // Each record starts with its key; the table is sorted by key in ascending order.
    struct Record {
        uint32_t key;
        uint32_t payload;
    };
    const Record table[5] = {{10, 0}, {20, 1}, {30, 2}, {40, 3}, {50, 4}};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Table_find(table, 5, sizeof(Record), table[i].key), i);
    // Probes below the first key, between keys, above the last and at the largest word all miss.
    for (uint32_t missing : {0u, 15u, 35u, 45u, 55u, 0xFFFFFFFFu})
        EXPECT_EQ(Table_find(table, 5, sizeof(Record), missing), -1) << missing;
    EXPECT_EQ(Table_find(table, 0, sizeof(Record), 10), -1);
    EXPECT_EQ(Table_find(table, 1, sizeof(Record), 10), 0);
    // Tables of every size from 1 to 17 with keys 3i + 1; each key is found at its own index, and
    // the 3i probes fall before, between and after them.
    for (uint32_t n = 1; n <= 17; n++) {
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < n; i++)
            keys.push_back(3 * i + 1);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(Table_find(keys.data(), n, 4, 3 * i + 1), int32_t(i)) << n;
        for (uint32_t i = 0; i <= n; i++)
            EXPECT_EQ(Table_find(keys.data(), n, 4, 3 * i), -1) << n;
    }
    // A table out of order answers without reading outside it.
    const uint32_t unordered[6] = {90, 80, 70, 60, 50, 40};
    for (uint32_t k : {1u, 45u, 95u})
        EXPECT_EQ(Table_find(unordered, 6, 4, k), -1);
    // Records narrower than their key and a null table find nothing.
    EXPECT_EQ(Table_find(unordered, 6, 2, 90), -1);
    EXPECT_EQ(Table_find(nullptr, 6, 4, 90), -1);
}

// Table_findOrdered with TableKeys_signed compares keys as signed 32-bit numbers; each key is
// passed as its unsigned bit pattern.
TEST(TableFind, SignedKeysKeepTheirOwnOrder)
{
    struct Record {
        int32_t key;
        int32_t payload;
    };
    // Sorted as signed numbers: as unsigned words the negative keys would
    // come last, so the unsigned order would miss them.
    const Record table[7] = {{INT32_MIN, 0}, {-5, 0}, {1, 0}, {3, 0}, {8, 0}, {21, 0}, {34, 0}};
    for (int32_t i = 0; i < 7; i++)
        EXPECT_EQ(
            Table_findOrdered(table, 7, sizeof(Record), uint32_t(table[i].key), TableKeys_signed),
            i)
            << table[i].key;
    for (int32_t missing : {-100, -1, 0, 2, 100, INT32_MAX})
        EXPECT_EQ(Table_findOrdered(table, 7, sizeof(Record), uint32_t(missing), TableKeys_signed),
                  -1)
            << missing;
    // A one-record table taken from inside the larger one finds its only key at index 0.
    EXPECT_EQ(Table_findOrdered(&table[1], 1, sizeof(Record), uint32_t(-5), TableKeys_signed), 0);
    EXPECT_EQ(Table_findOrdered(table, 0, sizeof(Record), uint32_t(-5), TableKeys_signed), -1);
}

} // namespace
