// Image files opened as documents: one page the size of the picture. The
// document holds a group of the "screensize" class, a group inside it, and
// in that one image node for the stream's picture. The class gives the
// page the picture's size at the resolution its data state (96 per inch
// when they state none, so that a view at 100 % shows one pixel of the
// picture on one of the screen) and a white background, the colour of a
// page, under transparent parts of the picture. The viewer fits and centres
// the page like any other. A picture shown in a frame, or not loaded with
// images turned off, has a page across the width instead.
#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/strtable.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/loadprogress.h"
#include "document/edr/node.h"
#include "graphics/image.h"
#include "html/attributes.h"
#include "html/docweb.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "platform/vfs/hosthooks.h"
#include "core/task/lock.h"
#include "platform/vfs/vfs.h"

namespace {

// Posted for the document when an image document starts.
constexpr int32_t kEventImageDocument = 20;

// Load-progress categories: the document's source bytes and the bytes
// downloaded for it.
constexpr uint32_t kProgressSource = 0;
constexpr uint32_t kProgressDownload = 4;

// Option word of the picture: recognised by content, subsampled once for
// good, its decoder dropped after decoding, and taken at 96 per inch when
// its data state no resolution, as the page is.
constexpr uint32_t kImageOptions = 0x31C | ImageOpt_screenResolution;

// The frame record of a frame's document: margin width, margin height,
// width, height and placement.
struct FrameRecord {
    int32_t words[5];
};

bool readFrameRecord(const void *argument, FrameRecord *out)
{
    if (!argument)
        return false;
    const Obj *obj = static_cast<const Obj *>(argument);
    for (int i = 0; i < 5; i++)
        out->words[i] = int32_t(obj->words[i]);
    return true;
}

int addLength(StyleRule *rule, uint32_t id, int32_t length)
{
    Prop v{};
    Prop_setLength(&v, id, length);
    return StyleRule_appendProp(rule, &v);
}

// The page of a picture: width and height in layout units (16.16 inches);
// 0 when the picture's size is not known.
struct PictureSize {
    int32_t width, height;
};

} // namespace

// The "screensize" rule for the group that gets the class: the picture's
// size as a fixed page size when it is known, else the whole width; an
// opaque white background; the frame's margins when the document fills a
// frame.
int Html_buildImageClass(EngineContext *ctx, Edr_Doc *doc, const int32_t *frame, int32_t width,
                         int32_t height, Edr_Node *group)
{
    int err = Html_ensureStringTable(doc);
    if (err)
        return err;
    // Interning changes the document's name table: that takes the write
    // lock, as readers may be looking names up at the same time.
    uint32_t key = 0;
    if ((err = Edr_Doc_internString(doc, u"screensize", 10, &key)))
        return err;
    StyleRule *rule = nullptr;
    if ((err = StyleRule_create(&rule)))
        return err;
    Prop v{};
    if (width > 0 && height > 0) {
        // Negative lengths are fixed: the page keeps the picture's size.
        err = addLength(rule, PropId_width, -width);
        if (!err)
            err = addLength(rule, PropId_height, -height);
    } else {
        Prop_setWord(&v, PropId_width, PropType_percent, 100u << 16);
        err = StyleRule_appendProp(rule, &v);
    }
    static const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Prop_setColour(&v, PropId_backgroundColor, white);
    if (!err)
        err = StyleRule_appendProp(rule, &v);
    // A negative margin in the frame record stands for none.
    if (!err && frame && frame[1] >= 0 && !(err = addLength(rule, PropId_marginTop, frame[1])))
        err = addLength(rule, PropId_marginBottom, frame[1]);
    if (!err && frame && frame[0] >= 0 && !(err = addLength(rule, PropId_marginLeft, frame[0])))
        err = addLength(rule, PropId_marginRight, frame[0]);
    Request *request = nullptr;
    if (!err && !(err = Request_new(ctx, 0, &request)) &&
        !(err = Edr_Doc_addRequest(doc, request))) {
        StyleRule_setWeight(rule, 10);
        if (!(err = StyleRule_addMatch10(rule, key)))
            err = Request_addItem(request, &rule);
    }
    if (request)
        Request_release(request);
    StyleRule_destroy(rule);
    return err ? err : Edr_Node_addId(doc, group, key);
}

namespace {

// What the open waits for: the picture's ready callback, which runs on an
// image worker (or at once when the picture was decoded in this thread),
// signals the semaphore once the picture is final or has failed.
struct ImageWait {
    Sem ready;          // count 0, maximum 1
    ImageHandle *image; // the handle the callback is registered on
    Edr_Doc *doc;       // whose load progress the picture's download becomes
    int done;           // set by the callback, under the image's handleLock
    int result;
};

// The picture is the document's whole source: once it is done, its
// downloaded bytes (category 4) are the document's source bytes
// (category 0), so that the progress shown for the document is complete.
void copyDownloadToSource(Edr_Doc *doc)
{
    LoadProgress *tracker = doc ? Edr_Doc_getLoadStats(doc) : nullptr;
    if (!tracker)
        return;
    int32_t done = 0, total = 0;
    LoadProgress_get(tracker, kProgressDownload, &done, &total);
    // Progress is only reported: a limit reached or an event that cannot be posted
    // changes nothing of the picture.
    (void)LoadProgress_setTotal(tracker, kProgressSource, total);
    (void)LoadProgress_setDone(tracker, kProgressSource, done);
}

// The image's ready callback: acts until the picture is done. A picture is
// done when it is final or a frame was queued with a delay; a frame
// sequence also once its decoder has let go of the data or it has no
// width, or once its first frame is shown (its later frames never make it
// final while it animates). A failed picture's error becomes the result.
} // namespace

void Html_imageReady(void *user, int32_t, int32_t, int32_t, int32_t)
{
    auto *w = static_cast<ImageWait *>(user);
    if (w->done)
        return;
    ImageObject *image = ImageHandle_lockImage(w->image, 4);
    if (!image)
        return;
    uint32_t caps = Image_getCapFlags(image);
    int32_t state = image->state, result = image->result;
    bool done = (caps & (ImageCap_final | ImageCap_frameDelayed)) ||
                ((caps & ImageCap_sequence) &&
                 (!image->stream || image->width < 1 || state == ImageState_animated ||
                  state == ImageState_animOnDemand || result == ImageState_animated ||
                  result == ImageState_animOnDemand));
    int error = 0;
    if (state == ImageState_failed || result == ImageState_failed) {
        done = true;
        error = image->errorCode ? image->errorCode : int(Res_fileCannotOpen);
    }
    ImageHandle_unlockImage(w->image, image, 4);
    if (!done)
        return;
    copyDownloadToSource(w->doc);
    w->result = error;
    w->done = 1;
    Sem_signal(&w->ready);
}

namespace {

// The page size of the picture behind handle: its nominal size at the
// resolution its data state, 96 per inch when they state none. Zero when
// the size is not known.
PictureSize pictureSize(ImageHandle *handle)
{
    PictureSize out{0, 0};
    int32_t info[6] = {};
    if (Image_getDocImageInfo(handle, info, nullptr, nullptr) != Res_ok || info[0] < 1 ||
        info[1] < 1)
        return out;
    int64_t resolution = Image_getStatedResolution(handle);
    if (resolution <= 0)
        resolution = 96;
    int64_t w = (int64_t(info[0]) << 16) / resolution, h = (int64_t(info[1]) << 16) / resolution;
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX)
        return out;
    out.width = int32_t(w);
    out.height = int32_t(h);
    return out;
}

} // namespace

int Html_createImageNode(EngineContext *context, Edr_Doc *doc, const int32_t *frame, const Url *url,
                         Edr_Node *group, int32_t *width, int32_t *height)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    const int32_t placement = frame ? frame[4] : 0x60;
    bool enabled = !context || !context->config ||
                   Config_getIntA(context, context->config, u"Core", "EnableImages", 1) != 0;
    if (!enabled) {
        // With images turned off the node is an empty image.
        int32_t words[5] = {placement, 0, 0, 0, 0};
        Url *empty = Url_new(u"");
        int r =
            empty ? Edr_Node_createImage(doc, group, Edr_Insert_lastChild, nullptr, empty, words, 0)
                  : int(Res_noMemory);
        Url_free(empty);
        return r;
    }
    ImageWait w{};
    w.doc = doc;
    int r = Image_openUrlFlags(context, url, nullptr, doc, nullptr, kImageOptions, &w.image);
    if (r == Res_ok && !w.image)
        r = Res_fileCannotOpen;
    ImageHandle *second = nullptr;
    if (r == Res_ok)
        r = ImageHandle_clone(w.image, &second);
    if (r == Res_ok) {
        Edr_Node *node = nullptr;
        r = Edr_Node_createImageFrom(doc, group, Edr_Insert_lastChild, &node, second);
        // The node takes the handle only when it is made.
        if (r != Res_ok)
            ImageHandle_release(second);
        second = nullptr;
        if (r == Res_ok && node) {
            Edr_Doc_writeLockWait(doc);
            Edr_Node_imagePayload(node)->placement[0] = placement;
            Edr_Doc_writeUnlock(doc);
            Edr_Node_release(doc, node);
        }
    }
    if (r == Res_ok) {
        // Setting up a semaphore fails only for a null one.
        (void)Sem_init(context, &w.ready, 0, 1);
        Image_setReadyCallbacks(w.image, Html_imageReady, nullptr, &w);
        r = Sem_waitStoppable(&w.ready);
        // Taking the callbacks away waits for a running callback to end,
        // so the wait record may go afterwards.
        Image_setReadyCallbacks(w.image, nullptr, nullptr, nullptr);
        Sem_fini(&w.ready);
        if (r == Res_ok)
            r = w.result;
    }
    if (r == Res_ok && (width || height)) {
        PictureSize size = pictureSize(w.image);
        if (width)
            *width = size.width;
        if (height)
            *height = size.height;
    }
    ImageHandle_release(second);
    ImageHandle_release(w.image);
    return r;
}

int Html_openImageDocument(EngineContext *ctx, void *, VfsHandle *stream, Edr_Doc *doc,
                           const void *frameRecord, uint32_t)
{
    if (ctx && ctx->eventProc) {
        EventProcCodeMsg m{kEventImageDocument, doc, nullptr, 0};
        // A notice that cannot be posted is lost; what it reports is done either way.
        (void)EventProc_postCode(ctx->eventProc, &m);
    }
    FrameRecord frame{};
    const FrameRecord *record = readFrameRecord(frameRecord, &frame) ? &frame : nullptr;
    Url *url = nullptr;
    int r = Vfs_getUrl(stream, &url);
    Edr_Node *outer = nullptr, *inner = nullptr;
    if (r == Res_ok && !url)
        r = Res_fileCannotOpen;
    if (r == Res_ok)
        r = Edr_Node_createGroup(doc, Edr_Doc_root(doc), Edr_Insert_lastChild, 0, &outer);
    if (r == Res_ok)
        r = Edr_Node_createGroup(doc, outer, Edr_Insert_lastChild, 0, &inner);
    // The document's size, date and type are the picture file's.
    if (r == Res_ok)
        r = Edr_Doc_setupFromStream(doc, stream);
    if (r == Res_ok)
        r = Edr_Doc_setFeatureFlags(doc, Edr_featureSinglePicture);
    // The open waits until the picture's size is known, so that the class
    // and the first layout have it, and a picture that cannot be shown (no
    // codec for it, damaged data) ends the open with its error. A picture in
    // a frame takes the frame's width: its size is not asked for.
    EngineContext *app = Edr_Doc_getApp(doc);
    const int32_t *words = record ? record->words : nullptr;
    int32_t width = 0, height = 0;
    if (r == Res_ok)
        r = Html_createImageNode(app, doc, words, url, inner, record ? nullptr : &width,
                                 record ? nullptr : &height);
    if (r == Res_ok)
        r = Html_buildImageClass(ctx ? ctx : app, doc, words, width, height, outer);
    if (inner)
        Edr_Node_release(doc, inner);
    if (outer)
        Edr_Node_release(doc, outer);
    // The URL is the stream's own (lent): closing the stream frees it.
    (void)Vfs_close(stream);
    return r;
}
