// The image store's most-recently-used move.
#include "word/shared/imagetouch.h"

#include "core/context/context.h"
#include "graphics/image.h"
#include "graphics/imagelist.h"

namespace {

bool linked(const ImageStore *store, const ImageObject *image)
{
    return image->prev ? image->prev->next == image : store->first == image;
}

} // namespace

void ImageStore_touch(ImageHandle *handle)
{
    if (!handle || !handle->app || !ImageStore_of(handle->app))
        return;
    ImageStore *store = ImageStore_of(handle->app);
    Lock_acquire(&store->lock);
    ImageObject *image = ImageHandle_lockImage(handle, 4);
    if (image) {
        bool queued = image->state == ImageState_queued || image->state == ImageState_available;
        // The store's indexes follow the list: the image is found first
        // by the next open that may share it and claimed first by a worker.
        if (queued && linked(store, image) && store->first != image)
            ImageList_moveFirst(store, image);
    }
    ImageHandle_unlockImage(handle, image, 4);
    Lock_release(&store->lock);
}
