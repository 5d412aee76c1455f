// Image sources over stream handles and URLs.
#include "platform/vfs/imagesource.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "platform/vfs/vfsbytestream.h"
#include "core/text/texthash.h"

int ImageSource_createForStream(VfsHandle *handle, ImageSource **source)
{
    *source = nullptr;
    ImageStreamSource *s =
        static_cast<ImageStreamSource *>(Mem_calloc(1, sizeof(ImageStreamSource)));
    if (!s) {
        // The stream was only to be read: a failed close loses nothing.
        (void)Vfs_close(handle);
        return Res_noMemory;
    }
    s->ops.openStream = ImageSource_open;
    s->ops.release = ImageSource_close;
    s->handle = handle;
    *source = &s->ops;
    return Res_ok;
}

int ImageSource_open(EngineContext *, ImageSource *source, ByteStream **stream)
{
    *stream = nullptr;
    ImageStreamSource *s = reinterpret_cast<ImageStreamSource *>(source);
    if (!s->handle)
        return Res_notFound;
    // Decoders seek back to frames and headers: a stream that cannot seek
    // is copied.
    int r = VfsByteStream_create(s->handle, stream, 1, 1);
    if (r == Res_ok)
        s->handle = nullptr;
    return r;
}

void ImageSource_close(EngineContext *, ImageSource *source)
{
    if (!source)
        return;
    ImageStreamSource *s = reinterpret_cast<ImageStreamSource *>(source);
    // The stream was only read: a failed close loses nothing.
    (void)Vfs_close(s->handle);
    Mem_free(s);
}

// ------------------------------------------------------------ URL sources

namespace {

// A picture that is downloaded: its stream type says so (a type with
// flags), or it is a web address, which only the cache fetches. Local
// files are read where they are rather than copied into the cache.
bool isDownload(EngineContext *context, const Url *url)
{
    uint32_t scheme = Url_getScheme(url);
    return scheme == UrlScheme_http || scheme == UrlScheme_https ||
           Vfs_getTypeFlags(context, url) != 0;
}

} // namespace

int ByteSrc_openUrl(const Url *url, ImageSource **source)
{
    *source = nullptr;
    if (!url || Url_getPartsMask(url) == 0)
        return Res_ok;
    ImageUrlSource *s = static_cast<ImageUrlSource *>(Mem_calloc(1, sizeof(ImageUrlSource)));
    if (!s)
        return Res_noMemory;
    s->url = Url_copy(url);
    if (!s->url) {
        Mem_free(s);
        return Res_noMemory;
    }
    s->ops.same = ImageSource_sameUrl;
    s->ops.openStream = ImageSource_openUrl;
    s->ops.release = ImageSource_closeUrl;
    s->ops.key = ImageSource_keyUrl;
    *source = &s->ops;
    return Res_ok;
}

void ByteSrc_setProgress(ImageSource *source, ByteSrcProgressFn progress, void *arg,
                         void (*drop)(void *arg))
{
    if (!source || source->openStream != ImageSource_openUrl)
        return;
    ImageUrlSource *s = reinterpret_cast<ImageUrlSource *>(source);
    s->progress = progress;
    s->progressArg = arg;
    s->dropProgress = drop;
}

int ImageSource_sameUrl(EngineContext *, ImageSource *source, ImageSource *other)
{
    if (!source || !other || other->same != ImageSource_sameUrl)
        return 0;
    const ImageUrlSource *a = reinterpret_cast<const ImageUrlSource *>(source);
    const ImageUrlSource *b = reinterpret_cast<const ImageUrlSource *>(other);
    return Url_equals(a->url, b->url) ? 1 : 0;
}

uint32_t ImageSource_keyUrl(EngineContext *, ImageSource *source)
{
    const Url *url = reinterpret_cast<const ImageUrlSource *>(source)->url;
    // Equal URLs have equal hashes and the same path, unit for unit (the
    // host and the query compare without case, so they stay out). The
    // URL's own hash is a plain sum, which many names share: the path is
    // hashed again with its units in order.
    uint32_t h = TextHash_string(url ? url->path : nullptr);
    return h ^ ((url ? url->hash : 0) * 0x9e3779b1u);
}

int ImageSource_openUrl(EngineContext *context, ImageSource *source, ByteStream **stream)
{
    *stream = nullptr;
    ImageUrlSource *s = reinterpret_cast<ImageUrlSource *>(source);
    if (s->error)
        return s->error;
    VfsHandle *handle = nullptr;
    uint32_t accepted = 0;
    const uint32_t mode = Vfs_modeRead | Vfs_modeSeekable;
    int r = Res_vfsNoType;
    if (isDownload(context, s->url)) {
        // A download goes through the cache, which counts its bytes.
        r = Vfs_openCached(context, s->url, mode, &handle, &accepted,
                           reinterpret_cast<uintptr_t>(s->progress),
                           reinterpret_cast<uintptr_t>(s->progressArg), 0);
        if (r == Res_noMemory || r == Res_stopRequested)
            return r;
    }
    if (r != Res_ok)
        r = Vfs_open(context, s->url, mode, &handle, &accepted);
    if (r == Res_ok) {
        // Decoders seek back to frames and headers: a stream that cannot
        // seek is copied. The byte stream owns the handle once it exists.
        r = VfsByteStream_create(handle, stream, 1, 1);
        if (r != Res_ok) // only opened for reading: a failed close loses nothing
            (void)Vfs_close(handle);
    }
    // Running out of memory passes; any other failure stays the answer.
    if (r != Res_noMemory)
        s->error = r;
    return r;
}

void ImageSource_closeUrl(EngineContext *, ImageSource *source)
{
    if (!source)
        return;
    ImageUrlSource *s = reinterpret_cast<ImageUrlSource *>(source);
    if (s->dropProgress)
        s->dropProgress(s->progressArg);
    Url_free(s->url);
    Mem_free(s);
}
