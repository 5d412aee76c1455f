// Shared stream readers (see sharedstream.h).
#include "graphics/sharedstream.h"

#include <cstring>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/graphicsstate.h"
#include "graphics/image.h"
#include "graphics/imageready.h"

namespace {

// Locks only streams created with the lock: for an unlocked stream the lock field was never
// initialised, so it must not be touched.
void lockShared(SharedStream *shared)
{
    if (shared->locked)
        Lock_acquire(&shared->lock);
}

void unlockShared(SharedStream *shared)
{
    if (shared->locked)
        Lock_release(&shared->lock);
}

// This cast only holds because each reader hands out &reader->base as its ByteStream and base is
// the first member of SharedStreamReader.
SharedStreamReader *readerOf(ByteStream *stream)
{
    return reinterpret_cast<SharedStreamReader *>(stream);
}

} // namespace

int SharedStream_create(EngineContext *context, ByteStream *stream, int locked, SharedStream **out)
{
    *out = nullptr;
    // Zeroed memory leaves locked at 0, so a stream created without the lock never calls the lock
    // functions.
    SharedStream *shared = static_cast<SharedStream *>(Mem_calloc(1, sizeof(SharedStream)));
    if (!shared) {
        // The stream is taken over even on failure: the caller must not use or close it after any
        // return.
        ByteStream_close(stream);
        return Res_noMemory;
    }
    if (locked) {
        int r = Lock_init(context, &shared->lock);
        if (r != Res_ok) {
            ByteStream_close(stream);
            Mem_free(shared);
            return r;
        }
        shared->locked = 1;
    }
    shared->stream = stream;
    shared->refs = 1;
    *out = shared;
    return Res_ok;
}

void SharedStream_release(SharedStream *shared)
{
    lockShared(shared);
    // The count is read as it stands after the decrement made under the lock, so only one releaser
    // can see it reach zero.
    int32_t left = --shared->refs;
    unlockShared(shared);
    if (left > 0)
        return;
    // Nobody else holds a reference now, so closing the stream and finishing the lock need no
    // locking.
    ByteStream_close(shared->stream);
    if (shared->locked)
        Lock_fini(&shared->lock);
    Mem_free(shared);
}

void SharedStream_releaseIfAny(SharedStream *shared)
{
    if (shared)
        SharedStream_release(shared);
}

int SharedStream_openReader(SharedStream *shared, SharedStreamReader **out)
{
    *out = nullptr;
    SharedStreamReader *reader =
        static_cast<SharedStreamReader *>(Mem_calloc(1, sizeof(SharedStreamReader)));
    if (!reader)
        return Res_noMemory;
    reader->base.getByte = SharedStreamReader_refill;
    reader->base.seek = SharedStreamReader_seek;
    reader->base.close = SharedStreamReader_close;
    reader->base.control = SharedStreamReader_control;
    // readPtr equal to end marks an empty buffer, so the first byte read calls the refill slot.
    reader->base.readPtr = reader->buffer;
    reader->base.end = reader->buffer;
    reader->shared = shared;
    lockShared(shared);
    reader->base.length = shared->stream->length;
    reader->base.status = 0;
    // Each reader holds its own reference, dropped in SharedStreamReader_close; the underlying
    // stream outlives every reader.
    shared->refs++;
    unlockShared(shared);
    *out = reader;
    return Res_ok;
}

int SharedStreamReader_refill(ByteStream *stream)
{
    SharedStreamReader *reader = readerOf(stream);
    if (reader->error)
        return ByteStream_end;
    SharedStream *shared = reader->shared;
    ByteStream *under = shared->stream;
    lockShared(shared);
    uint64_t at = 0;
    // A seek is done only when the underlying stream is somewhere else or cannot report its
    // position, so a reader running alone reads on without seeking.
    if (ByteStream_control(under, ByteStream_opPosition, &at) != Res_ok || at != reader->position) {
        int r = ByteStream_seek(under, reader->position);
        if (r != Res_ok) {
            reader->error = r;
            reader->base.status = r;
            unlockShared(shared);
            return ByteStream_end;
        }
    }
    int first = under->readPtr < under->end ? *under->readPtr++ : under->getByte(under);
    if (first < 0) {
        // No data yet is passed through without setting the sticky error, so a later read can try
        // again.
        if (first == ByteStream_noData) {
            unlockShared(shared);
            return ByteStream_noData;
        }
        // The sticky error is never 0 here: a failure without a status is recorded as
        // ByteStream_end.
        reader->error = under->status ? under->status : ByteStream_end;
        reader->base.status = under->status;
        unlockShared(shared);
        return ByteStream_end;
    }
    reader->buffer[0] = uint8_t(first);
    // Example: with 1000 bytes buffered after the first, 255 are copied, position grows by 256,
    // and 745 bytes stay in the underlying buffer for the next refill.
    size_t more = size_t(under->end - under->readPtr);
    if (more > SharedStreamReader_bufferSize - 1)
        more = SharedStreamReader_bufferSize - 1;
    memcpy(reader->buffer + 1, under->readPtr, more);
    under->readPtr += more;
    reader->position += 1 + more;
    unlockShared(shared);
    // buffer[0] is skipped because the first byte is returned as the refill's own result.
    reader->base.readPtr = reader->buffer + 1;
    reader->base.end = reader->buffer + 1 + more;
    return first;
}

int SharedStreamReader_seek(ByteStream *stream, uint64_t position)
{
    SharedStreamReader *reader = readerOf(stream);
    SharedStream *shared = reader->shared;
    lockShared(shared);
    // The new position is the one to check: a position the underlying
    // stream cannot take fails here, not at the next read.
    int r = ByteStream_seek(shared->stream, position);
    if (r == Res_ok) {
        reader->position = position;
        reader->base.readPtr = reader->buffer;
        reader->base.end = reader->buffer;
        // The stream took the position, so the reader reads again from
        // there: a reader that met the end (or an error) and is moved back
        // must not answer "no more data" to every read while its seek said
        // success. A stream that is still broken fails the next refill.
        reader->error = 0;
        reader->base.status = 0;
    }
    unlockShared(shared);
    return r;
}

int SharedStreamReader_close(ByteStream *stream)
{
    SharedStreamReader *reader = readerOf(stream);
    SharedStream_release(reader->shared);
    Mem_free(reader);
    return Res_ok;
}

int SharedStreamReader_control(ByteStream *stream, uint32_t op, void *arg)
{
    SharedStreamReader *reader = readerOf(stream);
    if (op == ByteStream_opPosition) {
        *static_cast<uint64_t *>(arg) =
            reader->position - uint64_t(reader->base.end - reader->base.readPtr);
        return Res_ok;
    }
    SharedStream *shared = reader->shared;
    ByteStream *under = shared->stream;
    // The control slot is checked before the lock is taken.
    if (!under->control)
        return SharedStream_noControl;
    lockShared(shared);
    int r = under->control(under, op, arg);
    if (r == Res_ok && op == ByteStream_opLength)
        reader->base.length = under->length;
    unlockShared(shared);
    return r;
}

int Image_shareDataStream(ImageObject *image)
{
    const GraphicsState *graphics = Graphics_state(image->app);
    // Returns success without change when already shared, when there is no graphics state, when
    // feature bit 2 is clear, or when there is no data stream.
    if (image->sharedStream || !graphics || !(graphics->featureFlags & 2) || !image->dataStream)
        return Res_ok;
    int r = SharedStream_create(image->app, image->dataStream, 1, &image->sharedStream);
    // Cleared at once because SharedStream_create has taken the stream over, including on failure,
    // when it has already closed it.
    image->dataStream = nullptr;
    if (r == Res_ok) {
        SharedStreamReader *first = nullptr;
        r = SharedStream_openReader(image->sharedStream, &first);
        if (r == Res_ok) {
            image->dataStream = &first->base;
            return Res_ok;
        }
    }
    // With only the creator's reference held, this release closes the underlying stream.
    SharedStream_releaseIfAny(image->sharedStream);
    image->sharedStream = nullptr;
    image->dataStream = nullptr;
    return r;
}

int Image_openDataReader(EngineContext *, ImageHandle *handle, SharedStreamReader **reader,
                         uint32_t *flags, int32_t *hasData)
{
    *reader = nullptr;
    *flags = 0;
    *hasData = 0;
    ImageObject *image = handle ? handle->image : nullptr;
    if (!image)
        return Res_notFound;
    int r = Image_waitReady(image, 1);
    if (r != Res_ok)
        return r;
    // The image is locked only after waiting, and the same flag 4 is given back when unlocking.
    image = ImageHandle_lockImage(handle, 4);
    if (!image)
        return Res_notFound;
    // Without a shared stream r stays Res_ok and *reader stays null, while hasData may still be 1.
    if (image->sharedStream)
        r = SharedStream_openReader(image->sharedStream, reader);
    *hasData = image->dataStream || image->sharedStream || image->encoded ? 1 : 0;
    *flags = image->options;
    ImageHandle_unlockImage(handle, image, 4);
    return r;
}
