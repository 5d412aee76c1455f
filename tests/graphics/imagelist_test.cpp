// The image store's list and its indexes: the image an open shares, the
// image a worker claims and whether an image is still listed, each held
// against a plain walk of the list through long runs of opens, releases,
// moves to the head and state changes; URL sources shared exactly when
// their URLs are equal.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "graphics/imagelist.h"
#include "platform/url/url.h"
#include "tests/graphics/image_support.h"

namespace {

// A fixed pseudo-random sequence, so that a failure repeats.
struct Steps {
    uint32_t state;
    uint32_t next(uint32_t below)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

uint32_t distinctKey(EngineContext *, ImageSource *s)
{
    return uint32_t(reinterpret_cast<FakeSource *>(s)->key) * 2654435761u;
}

// Few keys for many sources: every chain holds images of several sources.
uint32_t collidingKey(EngineContext *, ImageSource *s)
{
    return uint32_t(reinterpret_cast<FakeSource *>(s)->key % 3);
}

int fakeKeyOf(const ImageObject *image)
{
    return reinterpret_cast<const FakeSource *>(image->source)->key;
}

class ImageListTest : public ImageStoreFixture {
  protected:
    void SetUp() override
    {
        ImageStoreFixture::SetUp();
        // Dynamic subsampling: nothing is decoded at open.
        setInt(nullptr, "DynamicSubsampling", 1);
        makeStore(false);
        store = ImageStore_of(ctx);
    }
    ImageHandle *openKeyed(int key, uint32_t options, void *hookArg,
                           uint32_t (*keyFn)(EngineContext *, ImageSource *))
    {
        ImageSource *src = fakeSource("unused", key, &releases);
        EXPECT_NE(src, nullptr);
        if (src)
            src->key = keyFn;
        ImageHandle *h = nullptr;
        EXPECT_EQ(
            Image_open(ctx, src, nullptr, nullptr, nullptr, nullptr, hookArg, 0, 0, options, 0, &h),
            Res_ok);
        return h;
    }
    std::vector<ImageObject *> listed() const
    {
        std::vector<ImageObject *> all;
        for (ImageObject *i = store->first; i; i = i->next)
            all.push_back(i);
        return all;
    }
    ImageStore *store = nullptr;
};

// The tables hold exactly the listed images: every chain entry is listed
// (checked before it is followed), sits in its own bucket, and the share
// chains run in list order; the address chains hold every listed image.
void expectIndexInStep(const ImageStore *store, int step)
{
    std::vector<const ImageObject *> onList;
    int64_t order = INT64_MIN;
    for (const ImageObject *i = store->first; i; i = i->next) {
        onList.push_back(i);
        ASSERT_LT(order, i->listOrder) << "step " << step;
        order = i->listOrder;
    }
    if (onList.empty())
        return;
    std::sort(onList.begin(), onList.end());
    auto listed = [&](const ImageObject *i) {
        return std::binary_search(onList.begin(), onList.end(), i);
    };
    ASSERT_NE(store->index, nullptr);
    const uint32_t size = store->indexSize;
    size_t addressed = 0;
    for (uint32_t b = 0; b < size; b++) {
        const ImageObject *prev = nullptr;
        for (const ImageObject *i = store->index[b]; i; i = i->keyNext) {
            ASSERT_TRUE(listed(i)) << "step " << step << ": a share chain holds an image that went";
            ASSERT_TRUE(i->keyed && (i->shareKey & (size - 1)) == b) << "step " << step;
            ASSERT_EQ(i->keyPrev, prev) << "step " << step;
            ASSERT_TRUE(!prev || prev->listOrder < i->listOrder)
                << "step " << step << ": out of list order";
            prev = i;
        }
        ASSERT_EQ(store->index[size + b], prev) << "step " << step;
        for (const ImageObject *i = store->index[2 * size_t(size) + b]; i; i = i->addrNext) {
            ASSERT_TRUE(listed(i))
                << "step " << step << ": an address chain holds an image that went";
            addressed++;
        }
    }
    ASSERT_EQ(addressed, onList.size()) << "step " << step;
}

// The sharing rule applied by walking the list from its head: the image an
// open of (key, options, hookArg) must share, or null.
ImageObject *firstSharedByScan(const ImageStore *store, int key, uint32_t options, void *hookArg)
{
    for (ImageObject *i = store->first; i; i = i->next) {
        if (!i->source || i->hookArg != hookArg || fakeKeyOf(i) != key)
            continue;
        uint32_t theirs = (options & ImageOpt_releaseDecoder)
                              ? i->options
                              : i->options & ~uint32_t(ImageOpt_releaseDecoder);
        if (theirs == options)
            return i;
    }
    return nullptr;
}

// Opens (some sharing, some not), releases (images going with their last
// handle) and moves to the head, in a long fixed run: every open shares
// exactly the image a walk of the list finds first, a new image is added
// at the end, and every listed image, and no image that went, is held.
// Runs with source keys that tell sources apart, with keys shared by many
// sources, and with no key at all. Both options differ only in the
// decoder bit, so that two images can match one open and the first one in
// the list must win.
TEST_F(ImageListTest, OpensShareTheFirstMatchingImageOfTheListThroughEveryChange)
{
    const uint32_t base = ImageOpt_recognise | ImageOpt_sync;
    int otherArg = 0;
    struct Mode {
        const char *what;
        uint32_t (*keyFn)(EngineContext *, ImageSource *);
    } modes[] = {
        {"distinct keys", distinctKey},
        {"colliding keys", collidingKey},
        {"no key", nullptr},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.what);
        Steps steps{7};
        std::vector<ImageHandle *> handles;
        struct Gone {
            const ImageObject *image;
            uint32_t generation;
        };
        std::vector<Gone> gone;
        for (int step = 0; step < 3000; step++) {
            uint32_t op = steps.next(10);
            if (op < 6 || handles.empty()) {
                int key = int(steps.next(150));
                uint32_t options = base | (steps.next(2) ? uint32_t(ImageOpt_releaseDecoder) : 0u);
                void *hookArg = steps.next(6) == 0 ? &otherArg : nullptr;
                ImageObject *expected = firstSharedByScan(store, key, options, hookArg);
                std::vector<ImageObject *> before = listed();
                ImageHandle *h = openKeyed(key, options, hookArg, m.keyFn);
                ASSERT_NE(h, nullptr);
                handles.push_back(h);
                if (expected) {
                    ASSERT_EQ(h->image, expected) << "step " << step << " key " << key;
                } else {
                    ASSERT_EQ(listed().size(), before.size() + 1) << "step " << step;
                    ASSERT_EQ(store->last, h->image) << "step " << step;
                }
            } else if (op < 9) {
                size_t at = steps.next(uint32_t(handles.size()));
                ImageHandle *h = handles[at];
                handles.erase(handles.begin() + long(at));
                ImageObject *image = h->image;
                uint32_t generation = image->generation;
                bool last = image->handles == h && !h->nextHandle;
                ImageHandle_release(h);
                if (last)
                    gone.push_back({image, generation});
            } else {
                std::vector<ImageObject *> all = listed();
                ImageObject *image = all[steps.next(uint32_t(all.size()))];
                Lock_acquire(&store->lock);
                ImageList_moveFirst(store, image);
                Lock_release(&store->lock);
                ASSERT_EQ(store->first, image);
            }
            expectIndexInStep(store, step);
            if (HasFatalFailure())
                return;
            for (ImageObject *i = store->first; i; i = i->next)
                ASSERT_EQ(ImageStore_holds(store, i, i->generation), 1) << "step " << step;
            // The images that went last (their addresses are the likeliest
            // to be taken again).
            for (size_t g = gone.size() > 100 ? gone.size() - 100 : 0; g < gone.size(); g++)
                ASSERT_EQ(ImageStore_holds(store, gone[g].image, gone[g].generation), 0)
                    << "step " << step;
            EXPECT_EQ(store->listed, uint32_t(listed().size()));
        }
        for (ImageHandle *h : handles)
            ImageHandle_release(h);
        EXPECT_EQ(store->first, nullptr);
        EXPECT_EQ(store->index, nullptr) << "the tables go with the last image";
    }
}

// Two images an open may share (one made with the decoder bit, which the
// open ignores): the one nearer the head of the list is shared, so a move
// to the head, or the first one going, changes which.
TEST_F(ImageListTest, TheImageNearerTheHeadIsShared)
{
    const uint32_t base = ImageOpt_recognise | ImageOpt_sync;
    ImageHandle *plain = openKeyed(5, base, nullptr, distinctKey);
    ImageHandle *releasing = openKeyed(5, base | ImageOpt_releaseDecoder, nullptr, distinctKey);
    ASSERT_NE(plain->image, releasing->image) << "the decoder bit counts when the open asks for it";
    ImageHandle *a = openKeyed(5, base, nullptr, distinctKey);
    EXPECT_EQ(a->image, plain->image);
    Lock_acquire(&store->lock);
    ImageList_moveFirst(store, releasing->image);
    Lock_release(&store->lock);
    ImageHandle *b = openKeyed(5, base, nullptr, distinctKey);
    EXPECT_EQ(b->image, releasing->image) << "moved to the head";
    ImageHandle_release(b);
    ImageHandle *keep = openKeyed(5, base | ImageOpt_releaseDecoder, nullptr, distinctKey);
    EXPECT_EQ(keep->image, releasing->image);
    ImageHandle_release(releasing);
    ImageHandle_release(keep);
    ImageHandle *c = openKeyed(5, base, nullptr, distinctKey);
    EXPECT_EQ(c->image, plain->image) << "the first one went";
    for (ImageHandle *h : {plain, a, c})
        ImageHandle_release(h);
    EXPECT_EQ(releases, 6);
}

// URL sources: equal URLs (Url_equals: the scheme's case and the fragment
// do not count, the host's case and the path do) share one image, among
// many URLs whose units add up to the same sum.
TEST_F(ImageListTest, UrlSourcesAreSharedExactlyWhenTheirUrlsAreEqual)
{
    auto openUrl = [&](const char *text) {
        Url *url = Url_newFromCstr(text);
        EXPECT_NE(url, nullptr);
        ImageHandle *h = nullptr;
        EXPECT_EQ(Image_openUrlFlags(ctx, url, nullptr, nullptr, nullptr, ImageOpt_sync, &h),
                  Res_ok);
        Url_free(url);
        return h;
    };
    struct Case {
        const char *a, *b;
        bool shared;
    } cases[] = {
        {"http://h/pics/a.png", "http://h/pics/a.png", true},
        {"http://h/pics/a.png", "HTTP://h/pics/a.png", true},
        {"http://h/pics/a.png#one", "http://h/pics/a.png#two", true},
        {"http://h/pics/a.png", "http://h/pics/b.png", false},
        {"http://h/pics/ab.png", "http://h/pics/ba.png", false},
        {"http://h/pics/a.png", "http://H/pics/a.png", false},
        {"http://h/pics/a.png?x", "http://h/pics/a.png?y", false},
        {"file:///pics/a.png", "http://h/pics/a.png", false},
    };
    for (const Case &c : cases) {
        ImageHandle *a = openUrl(c.a);
        ImageHandle *b = openUrl(c.b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->image == b->image, c.shared) << c.a << " and " << c.b;
        ImageHandle_release(a);
        ImageHandle_release(b);
    }
    // Names that are permutations of each other: one image each, found
    // again by a second open.
    std::vector<std::string> names;
    for (int i = 0; i < 400; i++) {
        std::string digits = std::to_string(1000 + i);
        names.push_back("file:///pics/p" + digits + ".png");
        std::swap(digits[1], digits[3]);
        names.push_back("file:///pics/p" + digits + ".png");
    }
    std::vector<ImageHandle *> firsts;
    for (const std::string &n : names)
        firsts.push_back(openUrl(n.c_str()));
    std::set<std::string> distinctNames(names.begin(), names.end());
    std::set<ImageObject *> images;
    for (ImageHandle *h : firsts)
        images.insert(h->image);
    EXPECT_EQ(images.size(), distinctNames.size()) << "one image for each name";
    for (size_t i = 0; i < names.size(); i++) {
        ImageHandle *again = openUrl(names[i].c_str());
        ASSERT_NE(again, nullptr);
        bool duplicate = false;
        for (size_t j = 0; j < i; j++)
            duplicate = duplicate || names[j] == names[i];
        if (!duplicate) {
            EXPECT_EQ(again->image, firsts[i]->image) << names[i];
        }
        ImageHandle_release(again);
    }
    for (ImageHandle *h : firsts)
        ImageHandle_release(h);
}

// The worker's claim against a walk of the list: the first image that is
// queued, or available while the store is not held. Images are listed by
// hand (never-initialised locks do nothing); some leave their waiting state
// without a worker, some move to the head, some go, and the store is held
// at times.
TEST_F(ImageListTest, AWorkerClaimsTheFirstWaitingImageOfTheList)
{
    ImageStore own{};
    std::vector<ImageObject *> made;
    auto scan = [&]() -> ImageObject * {
        for (ImageObject *i = own.first; i; i = i->next)
            if (i->state == ImageState_queued ||
                (i->state == ImageState_available && own.holdCount == 0))
                return i;
        return nullptr;
    };
    Steps steps{11};
    for (int step = 0; step < 2500; step++) {
        uint32_t op = steps.next(12);
        std::vector<ImageObject *> all;
        for (ImageObject *i = own.first; i; i = i->next)
            all.push_back(i);
        if (op < 5 || all.empty()) {
            ImageObject *image = static_cast<ImageObject *>(Mem_calloc(1, sizeof(ImageObject)));
            ASSERT_NE(image, nullptr);
            made.push_back(image);
            const int32_t states[] = {ImageState_queued, ImageState_available, ImageState_done};
            image->state = states[steps.next(3)];
            ASSERT_EQ(ImageList_reserve(&own), Res_ok);
            ImageList_append(&own, image);
        } else if (op < 7) {
            ImageObject *expected = scan();
            ImageObject *claimed = ImageList_claim(&own, 1);
            ASSERT_EQ(claimed, expected) << "step " << step;
            if (claimed) {
                EXPECT_EQ(claimed->state, ImageState_decoding);
                EXPECT_EQ(claimed->worker, 1);
            }
        } else if (op == 7) {
            all[steps.next(uint32_t(all.size()))]->state = ImageState_done;
        } else if (op == 8) {
            ImageList_moveFirst(&own, all[steps.next(uint32_t(all.size()))]);
        } else if (op == 9) {
            ImageList_unlink(&own, all[steps.next(uint32_t(all.size()))]);
        } else {
            own.holdCount = own.holdCount ? 0 : 1;
        }
        expectIndexInStep(&own, step);
        if (HasFatalFailure())
            return;
    }
    while (own.first)
        ImageList_unlink(&own, own.first);
    EXPECT_EQ(own.index, nullptr);
    for (ImageObject *image : made)
        Mem_free(image);
}

} // namespace
