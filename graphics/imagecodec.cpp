// The codec table of the image store and the row output operations that
// codecs call while they decode.
#include "graphics/imagecodec.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/task/timerq.h"
#include "graphics/animframe.h"
#include "graphics/imageview.h"
#include "graphics/pixelbuf.h"
#include "platform/api/engine.h"

// ----------------------------------------------------------- registration

int Plugin_register(EngineContext *context, ImageCodec *codec)
{
    // A null codec is reported as a failed allocation; from here on the function owns codec and
    // frees it on every path where it is not stored.
    if (!codec)
        return Res_noMemory;
    ImageStore *store = context ? ImageStore_of(context) : nullptr;
    if (!store) {
        Mem_free(codec);
        return Res_missingArgument;
    }
    // A codec without typeId, or one returning 0, has type 0 and is never counted as a duplicate.
    int32_t type = codec->typeId ? codec->typeId() : 0;
    Lock_acquire(&store->lock);
    int32_t freeSlot = -1;
    bool duplicate = false;
    // One pass under the store lock finds the first empty slot and any codec already registered
    // with the same nonzero type.
    for (int32_t i = 0; i < ImageStore_codecSlots; i++) {
        ImageCodec *c = store->codecs[i];
        if (!c) {
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        if (type != 0 && c->typeId && c->typeId() == type) {
            duplicate = true;
            break;
        }
    }
    int r = Res_ok;
    bool stored = false;
    // A duplicate is dropped with r still Res_ok; init runs only for a codec that has a slot, and
    // runs while the store lock is held.
    if (!duplicate) {
        if (freeSlot < 0) {
            r = Res_imageCodecsFull;
        } else {
            if (codec->init)
                r = codec->init(context);
            if (r == Res_ok) {
                store->codecs[freeSlot] = codec;
                stored = true;
            }
        }
    }
    Lock_release(&store->lock);
    // Duplicates, a full table and codecs whose init failed are freed here, after the lock is
    // released.
    if (!stored)
        Mem_free(codec);
    return r;
}

void ImageCodec_teardown(EngineContext *context)
{
    ImageStore *store = context ? ImageStore_of(context) : nullptr;
    if (!store)
        return;
    // Each codec is shut down, freed and its slot cleared, so a second teardown finds nothing to
    // do.
    for (ImageCodec *&codec : store->codecs) {
        if (!codec)
            continue;
        if (codec->shutdown)
            codec->shutdown();
        Mem_free(codec);
        codec = nullptr;
    }
}

ImageCodec *ImageCodec_of(const ImageObject *image)
{
    ImageStore *store = image->app ? ImageStore_of(image->app) : nullptr;
    // A missing store or an out-of-range codecIndex gives null instead of reading past the table.
    if (!store || image->codecIndex < 0 || image->codecIndex >= ImageStore_codecSlots)
        return nullptr;
    return store->codecs[image->codecIndex];
}

// ------------------------------------------------------------ row output

int ImageDec_setHeader(ImageObject *image, int32_t width, int32_t height, int32_t dpi,
                       int32_t bandRows, int32_t colourKind, int32_t *reduction)
{
    if (width <= 0 || height <= 0)
        return Res_imageZeroSize;
    // stated keeps only a resolution the file gave; dpi falls back to 96 or 72 depending on
    // ImageOpt_screenResolution.
    int32_t stated = dpi > 0 ? dpi : 0;
    if (dpi <= 0)
        dpi = (image->options & ImageOpt_screenResolution) ? 96 : 72;
    if (image->hook) {
        int32_t size = 0;
        // The hook is asked twice with request 3: first for the answer's size, which must be 4,
        // then for the value; a positive answer overrides both dpi and stated.
        if (image->hook(image->hookArg, 3, nullptr, &size) == Res_ok && size == 4) {
            int32_t answer = 0;
            if (image->hook(image->hookArg, 3, &answer, &size) == Res_ok && answer > 0)
                dpi = stated = answer;
        }
    }
    // A negative band is treated as none, and a nonzero band is raised to at least 8 rows.
    if (bandRows < 0)
        bandRows = 0;
    else if (bandRows > 0 && bandRows < 8)
        bandRows = 8;
    Image_lockFields(image);
    // Only a later header with a different size counts as a change; the first header just sets
    // headerKnown.
    bool changed =
        image->headerKnown && (image->nominalWidth != width || image->nominalHeight != height);
    image->stagingRows = bandRows;
    // Without ImageDec_flagColourKind the codec's colourKind is ignored and 3 is stored.
    image->colourKind = (image->options & ImageDec_flagColourKind) ? colourKind : 3;
    int32_t codecMax = reduction && *reduction > 0 ? *reduction : 0;
    // The level is the codec's maximum under ImageOpt_staticSubsample, else the smaller of it and
    // levelStart; a codec maximum of 3 with levelStart 1 gives 1.
    int32_t level = (image->options & ImageOpt_staticSubsample)
                        ? codecMax
                        : std::min(codecMax, image->levelStart);
    Image_setNominalSize(image, width, height, dpi, level);
    image->statedResolution = stated;
    // The codec is told the reduction it must apply itself: the level achieved less any extra
    // levels.
    if (reduction)
        *reduction = image->levelAchieved - image->extraLevels;
    image->headerKnown = 1;
    // A size that changed is told afresh: the listeners heard the old one,
    // and the decode that the change restarts publishes the new one.
    if (changed)
        image->sizeReported = 0;
    // Listeners hear the size once, after the field lock is released, and never during a sync
    // pass.
    bool tell = !changed && !image->syncPass && !image->sizeReported;
    if (tell)
        image->sizeReported = 1;
    Image_unlockFields(image);
    if (changed)
        return Res_imageSizeChanged;
    if (tell)
        Image_notifyAllSize(image, width, height, dpi);
    return Res_ok;
}

int ImageDec_getBuffers(ImageObject *image, PixelBuf **outPicture, uint32_t pictureFormat,
                        PixelBuf **outMask, uint32_t maskFormat, int32_t hasTransparency)
{
    *outPicture = nullptr;
    if (outMask)
        *outMask = nullptr;
    Image_lockFields(image);
    image->pictureFormat = pictureFormat;
    image->maskFormat = maskFormat;
    image->transparency = hasTransparency;
    image->stagingRows = 0;
    image->reportCount = 0;
    // Both rectangles start inverted, minimum corner at the largest int and maximum corner at the
    // smallest, so the first union in ImageDec_rowsDone takes exactly the rows written.
    image->dirty = Rect{0x7fffffff, 0x7fffffff, int32_t(0x80000000), int32_t(0x80000000)};
    image->changed = image->dirty;
    image->nextFlush = 0;
    int r = Res_ok;
    // Extra levels are refused with Res_imageRowShift, and without a target view there is no
    // buffer to write into.
    if (image->extraLevels > 0) {
        r = Res_imageRowShift;
    } else if (!image->targetView) {
        r = Res_notFound;
    } else {
        if (image->kind == 0)
            image->kind = 1;
        ImageView *view = image->targetView;
        view->level = image->levelAchieved;
        ImageViewGeometry g{image->width, image->height, image->pictureWord, pictureFormat,
                            maskFormat};
        // A mask buffer is asked for only when the caller passed outMask; without one the image is
        // marked maskless even if the buffers fail.
        r = ImageView_ensureBuffers(view, 1, outMask ? 1 : 0, &g);
        if (!outMask)
            image->noMask = 1;
        if (r == Res_ok) {
            *outPicture = view->picture;
            if (outMask)
                *outMask = view->mask;
        }
    }
    Image_unlockFields(image);
    return r;
}

int ImageDec_rowsDone(ImageObject *image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // A stop request ends the decode, and a sync pass reports nothing.
    if (Task_checkStop(image->app) == Res_stopRequested)
        return Res_stopRequested;
    if (image->syncPass)
        return Res_ok;
    // Codec rows are in the codec's own (reduced) coordinates; the handles
    // think in the nominal size. A shift of 32 or more cannot be a real
    // reduction: the rows are taken as they are.
    int32_t shift = image->levelAchieved - image->extraLevels;
    if (shift < 0 || shift >= 32)
        shift = 0;
    // Rows are scaled back to nominal size: with shift 1, x 0, y 10, width 50, height 5 become
    // 0..100 by 20..30, then are clipped to the nominal width and height.
    auto scaled = [shift](int64_t v) { return v << shift; };
    int64_t x0 = std::max<int64_t>(scaled(x), 0), y0 = std::max<int64_t>(scaled(y), 0);
    int64_t x1 = scaled(int64_t(x) + width), y1 = scaled(int64_t(y) + height);
    Lock_acquire(&image->imageLock);
    x1 = std::min<int64_t>(x1, image->nominalWidth);
    y1 = std::min<int64_t>(y1, image->nominalHeight);
    Rect &d = image->dirty;
    // Empty or fully clipped rows add nothing to either rectangle but still count toward a flush.
    if (x0 < x1 && y0 < y1) {
        d.x0 = std::min<int32_t>(d.x0, int32_t(x0));
        d.y0 = std::min<int32_t>(d.y0, int32_t(y0));
        d.x1 = std::max<int32_t>(d.x1, int32_t(x1));
        d.y1 = std::max<int32_t>(d.y1, int32_t(y1));
        // The changed rectangle keeps everything written since the picture began.
        Rect &c = image->changed;
        c.x0 = std::min<int32_t>(c.x0, int32_t(x0));
        c.y0 = std::min<int32_t>(c.y0, int32_t(y0));
        c.x1 = std::max<int32_t>(c.x1, int32_t(x1));
        c.y1 = std::max<int32_t>(c.y1, int32_t(y1));
    }
    int64_t now = Time_nowMs();
    bool whole =
        d.x0 <= 0 && d.y0 <= 0 && d.x1 >= image->nominalWidth && d.y1 >= image->nominalHeight;
    // The dirty area is reported after 100 reports, when it covers the whole picture, or once the
    // 500 ms deadline passes; nextFlush 0 from ImageDec_getBuffers makes the first report flush.
    bool flush = image->reportCount >= 100 || whole || now >= image->nextFlush;
    image->reportCount++;
    Rect report = d;
    if (flush) {
        d = Rect{0x7fffffff, 0x7fffffff, int32_t(0x80000000), int32_t(0x80000000)};
        image->reportCount = 0;
        image->nextFlush = now + 500;
    }
    Lock_release(&image->imageLock);
    // Invalidation runs after the image lock is released, and only for a non-empty area.
    if (flush && report.x0 < report.x1 && report.y0 < report.y1)
        Image_invalidateRect(image, &report);
    return Res_ok;
}

void ImageDec_dropMask(ImageObject *image)
{
    Image_lockFields(image);
    if (ImageView *view = image->targetView) {
        PixelBuf_destroy(view->mask);
        view->mask = nullptr;
        view->maskFormat = 0;
    }
    // An animation's stored frames lose their masks too, and frames made
    // later get none. A frame that is lent out (to the decoder or to a
    // drawing) keeps its mask until it comes back: its borrower may still
    // read or write it; with the image marked maskless it is not used.
    for (int32_t i = 0; image->frames && i < image->frameCount; i++) {
        AnimFrame *frame = &image->frames[i];
        // Only frames that are not lent out lose their mask now.
        if (frame->useCount == 0) {
            PixelBuf_destroy(frame->mask);
            frame->mask = nullptr;
        }
    }
    // Clearing keepMask and setting noMask stops frames made later from getting masks.
    image->keepMask = 0;
    image->noMask = 1;
    Image_unlockFields(image);
}

void ImageDec_setTransparency(ImageObject *image, int32_t flag)
{
    Image_lockFields(image);
    image->transparency = flag;
    Image_unlockFields(image);
}

void ImageDec_release(ImageObject *image)
{
    Image_lockFields(image);
    // The decoder is dropped while the image fields are locked.
    Image_dropDecoder(image, 1);
    Image_unlockFields(image);
}
