// The image store's list of images and the indexes kept in step with it.
#include "graphics/imagelist.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/lock.h"

namespace {

// Bucket counts per table are powers of two, because buckets are chosen by masking with indexSize
// - 1; the index starts at 64 and only doubles, up to 1 << 26.
constexpr uint32_t imageListMinBuckets = 64;
constexpr uint32_t imageListMaxBuckets = 1u << 26;

// Mixes v into h: xor, multiply by an odd constant, then fold the high bits down so that they
// reach the low bits that the bucket masks keep.
uint64_t imageListMix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 29);
}

// Images that an open may share have equal keys: the key covers the
// source's own key and everything else the match compares exactly.
uint32_t imageShareKey(EngineContext *context, ImageSource *source, ImageHook hook, void *hookArg,
                       uint32_t options)
{
    // A source without a key hook adds 0, so its images are told apart only by the fields mixed in
    // below.
    uint64_t h = source->key ? source->key(context, source) : 0;
    h = imageListMix(h, reinterpret_cast<uintptr_t>(source->same));
    h = imageListMix(h, reinterpret_cast<uintptr_t>(hook));
    h = imageListMix(h, reinterpret_cast<uintptr_t>(hookArg));
    // The releaseDecoder bit is left out so that images differing only in it land in one chain;
    // ImageList_findShared compares that bit itself.
    h = imageListMix(h, options & ~uint32_t(ImageOpt_releaseDecoder));
    return uint32_t(h ^ (h >> 32));
}

// The index is one array of three tables of indexSize pointers each: share-key chain heads,
// share-key chain tails, then address chain heads.
ImageObject **keyHead(ImageStore *store, uint32_t key)
{
    return store->index + (key & (store->indexSize - 1));
}

ImageObject **keyTail(ImageStore *store, uint32_t key)
{
    return store->index + store->indexSize + (key & (store->indexSize - 1));
}

// The address bucket: the address is only hashed, never followed.
ImageObject *const *addrHead(const ImageStore *store, const ImageObject *image)
{
    // The bucket comes from the high half of the mixed address, since the low bits of object
    // addresses vary little.
    uint64_t h = imageListMix(0, reinterpret_cast<uintptr_t>(image));
    return store->index + 2 * size_t(store->indexSize) +
           (uint32_t(h >> 32) & (store->indexSize - 1));
}

// Non-const form of the lookup above, for callers that change the bucket.
ImageObject **addrHead(ImageStore *store, const ImageObject *image)
{
    return const_cast<ImageObject **>(addrHead(static_cast<const ImageStore *>(store), image));
}

// Adds image to the tables, at the end of its share-key chain: images
// added in list order keep their chains in list order.
void indexImage(ImageStore *store, ImageObject *image)
{
    // Address chains are singly linked and pushed at the front; order does not matter there.
    ImageObject **addr = addrHead(store, image);
    image->addrNext = *addr;
    *addr = image;
    // Only images whose source has a same hook go into the share-key tables.
    if (!image->keyed)
        return;
    ImageObject **head = keyHead(store, image->shareKey);
    ImageObject **tail = keyTail(store, image->shareKey);
    image->keyNext = nullptr;
    image->keyPrev = *tail;
    if (*tail)
        (*tail)->keyNext = image;
    else
        *head = image;
    *tail = image;
}

// New tables of size buckets filled from the list; the old ones are kept
// when memory runs out.
bool rebuildIndex(ImageStore *store, uint32_t size)
{
    // One zeroed block for all three tables, so every chain starts empty; the old block is freed
    // only after this succeeds.
    ImageObject **table =
        static_cast<ImageObject **>(Mem_calloc(3 * size_t(size), sizeof(ImageObject *)));
    if (!table)
        return false;
    Mem_free(store->index);
    store->index = table;
    store->indexSize = size;
    // Walking the list from first re-adds images in list order, which keeps every share-key chain
    // in list order.
    for (ImageObject *i = store->first; i; i = i->next)
        indexImage(store, i);
    return true;
}

void keyUnlink(ImageStore *store, ImageObject *image)
{
    if (image->keyPrev)
        image->keyPrev->keyNext = image->keyNext;
    else
        *keyHead(store, image->shareKey) = image->keyNext;
    if (image->keyNext)
        image->keyNext->keyPrev = image->keyPrev;
    else
        *keyTail(store, image->shareKey) = image->keyPrev;
    image->keyNext = image->keyPrev = nullptr;
}

void keyPushFront(ImageStore *store, ImageObject *image)
{
    ImageObject **head = keyHead(store, image->shareKey);
    image->keyPrev = nullptr;
    image->keyNext = *head;
    if (*head)
        (*head)->keyPrev = image;
    else
        *keyTail(store, image->shareKey) = image;
    *head = image;
}

// The address chain has no back links, so the bucket is searched; an image not in it leaves the
// chain as it was.
void addrUnlink(ImageStore *store, ImageObject *image)
{
    for (ImageObject **link = addrHead(store, image); *link; link = &(*link)->addrNext) {
        if (*link == image) {
            *link = image->addrNext;
            break;
        }
    }
    image->addrNext = nullptr;
}

// The wait lists: 0 the queued images, 1 the available ones.
int32_t waitSlot(const ImageObject *image)
{
    // waiting holds the state the image was queued under: ImageState_queued picks list 0, any
    // other state list 1.
    return image->waiting == ImageState_queued ? 0 : 1;
}

// Must run while waiting still names the list; clearing it to 0 marks the image as on no wait
// list.
void waitUnlink(ImageStore *store, ImageObject *image)
{
    int32_t k = waitSlot(image);
    if (image->waitPrev)
        image->waitPrev->waitNext = image->waitNext;
    else
        store->waitFirst[k] = image->waitNext;
    if (image->waitNext)
        image->waitNext->waitPrev = image->waitPrev;
    else
        store->waitLast[k] = image->waitPrev;
    image->waitNext = image->waitPrev = nullptr;
    image->waiting = 0;
}

// The head of wait list k once the images that no longer wait in its
// state are dropped (a waiting state is never entered again).
ImageObject *waitHead(ImageStore *store, int32_t k)
{
    // The state is read under the image's lock; a stale head is dropped and the next one checked,
    // so each call removes only images that can never wait again.
    while (ImageObject *head = store->waitFirst[k]) {
        Lock_acquire(&head->imageLock);
        bool still = head->state == head->waiting;
        Lock_release(&head->imageLock);
        if (still)
            return head;
        waitUnlink(store, head);
    }
    return nullptr;
}

bool listed(const ImageStore *store, const ImageObject *image)
{
    // An unlinked image has prev null and is not first, so this is false for it; a listed one is
    // either first or its predecessor's next.
    return image->prev ? image->prev->next == image : store->first == image;
}

} // namespace

// The first call makes the tables (64 buckets) and fails only then; later calls double them once
// the listed count reaches the bucket count, until the maximum.
int ImageList_reserve(ImageStore *store)
{
    if (!store->index)
        return rebuildIndex(store, imageListMinBuckets) ? Res_ok : Res_noMemory;
    if (store->listed >= store->indexSize && store->indexSize < imageListMaxBuckets)
        // A table that cannot grow still holds every image.
        (void)rebuildIndex(store, store->indexSize * 2);
    return Res_ok;
}

void ImageList_append(ImageStore *store, ImageObject *image)
{
    image->next = nullptr;
    image->prev = store->last;
    if (store->last)
        store->last->next = image;
    else
        store->first = image;
    store->last = image;
    store->listed++;
    // New images count up from orderHigh and ImageList_moveFirst counts down from orderLow, so a
    // smaller listOrder always means earlier in the list, which ImageList_claim relies on.
    image->listOrder = ++store->orderHigh;
    ImageSource *source = image->source;
    image->keyed = source && source->same ? 1 : 0;
    if (image->keyed)
        image->shareKey =
            imageShareKey(image->app, source, image->hook, image->hookArg, image->options);
    if (store->index)
        indexImage(store, image);
    // Only queued or available images join a wait list, at its end.
    if (image->state == ImageState_queued || image->state == ImageState_available) {
        image->waiting = image->state;
        int32_t k = waitSlot(image);
        image->waitNext = nullptr;
        image->waitPrev = store->waitLast[k];
        if (store->waitLast[k])
            store->waitLast[k]->waitNext = image;
        else
            store->waitFirst[k] = image;
        store->waitLast[k] = image;
    }
}

// Unlinking an image not in the list changes nothing; after the last image leaves, the tables are
// freed and the next ImageList_reserve makes 64 buckets again.
void ImageList_unlink(ImageStore *store, ImageObject *image)
{
    if (!listed(store, image))
        return;
    if (image->prev)
        image->prev->next = image->next;
    else
        store->first = image->next;
    if (image->next)
        image->next->prev = image->prev;
    else
        store->last = image->prev;
    image->next = image->prev = nullptr;
    if (store->index) {
        addrUnlink(store, image);
        if (image->keyed)
            keyUnlink(store, image);
    }
    image->keyed = 0;
    if (image->waiting)
        waitUnlink(store, image);
    // The guard keeps the count from wrapping below zero.
    if (store->listed > 0)
        store->listed--;
    if (store->listed == 0)
        ImageList_free(store);
}

// The image must be listed: when it is not first it has a predecessor, and the list is then not
// empty.
void ImageList_moveFirst(ImageStore *store, ImageObject *image)
{
    if (store->first != image) {
        image->prev->next = image->next;
        if (image->next)
            image->next->prev = image->prev;
        else
            store->last = image->prev;
        image->prev = nullptr;
        image->next = store->first;
        store->first->prev = image;
        store->first = image;
    }
    image->listOrder = --store->orderLow;
    if (image->keyed && store->index) {
        // Moving it to the front of its share-key chain keeps the chain in list order, so
        // ImageList_findShared meets the most recently moved match first.
        keyUnlink(store, image);
        keyPushFront(store, image);
    }
    if (image->waiting) {
        int32_t k = waitSlot(image);
        // waitUnlink clears waiting, so the state is saved and restored to put the image back at
        // the front of the same wait list.
        int32_t state = image->waiting;
        waitUnlink(store, image);
        image->waiting = state;
        image->waitPrev = nullptr;
        image->waitNext = store->waitFirst[k];
        if (store->waitFirst[k])
            store->waitFirst[k]->waitPrev = image;
        else
            store->waitLast[k] = image;
        store->waitFirst[k] = image;
    }
}

ImageObject *ImageList_findShared(EngineContext *context, ImageStore *store, ImageSource *source,
                                  ImageHook hook, void *hookArg, uint32_t options)
{
    if (!source || !source->same || !store->index)
        return nullptr;
    uint32_t key = imageShareKey(context, source, hook, hookArg, options);
    for (ImageObject *i = *keyHead(store, key); i; i = i->keyNext) {
        // A bucket can hold other keys whose low bits collide, so the full key and the exact
        // fields are checked before the source's same hook.
        if (i->shareKey != key || !i->source || i->source->same != source->same ||
            i->hook != hook || i->hookArg != hookArg)
            continue;
        // A request with releaseDecoder needs an image opened with it; one without ignores the bit
        // in the image's options. For example, a request without the bit matches an image opened
        // with it, but not the other way round.
        uint32_t theirs = (options & ImageOpt_releaseDecoder)
                              ? i->options
                              : i->options & ~uint32_t(ImageOpt_releaseDecoder);
        if (theirs == options && source->same(context, source, i->source))
            return i;
    }
    return nullptr;
}

// Only the address is hashed and compared, so an image at the same address with another generation
// answers 0, as does a store without tables.
int ImageStore_holds(const ImageStore *store, const ImageObject *image, uint32_t generation)
{
    if (!store->index)
        return 0;
    for (const ImageObject *i = *addrHead(store, image); i; i = i->addrNext)
        if (i == image)
            return i->generation == generation ? 1 : 0;
    return 0;
}

ImageObject *ImageList_claim(ImageStore *store, int32_t self)
{
    for (;;) {
        ImageObject *queued = waitHead(store, 0);
        // Available images are offered only while holdCount is 0; of the two heads, the one
        // earlier in the list wins.
        ImageObject *available = store->holdCount == 0 ? waitHead(store, 1) : nullptr;
        ImageObject *image =
            !available || (queued && queued->listOrder < available->listOrder) ? queued : available;
        if (!image)
            return nullptr;
        Lock_acquire(&image->imageLock);
        // The state may have changed since waitHead looked, so it is checked again under the lock;
        // either way the image leaves its wait list, and on a lost race the loop tries the next
        // head.
        bool take = image->state == image->waiting;
        if (take) {
            image->state = ImageState_decoding;
            image->worker = self;
        }
        Lock_release(&image->imageLock);
        waitUnlink(store, image);
        if (take)
            return image;
    }
}

// Only the tables are released; the list and wait lists keep their links.
void ImageList_free(ImageStore *store)
{
    Mem_free(store->index);
    store->index = nullptr;
    store->indexSize = 0;
}
