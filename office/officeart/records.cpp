// OfficeArt records: the record source, the child walk, the drawing group
// container with its blip store and cluster table, and drawing containers
// with their shape entries.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "graphics/image.h"
#include "core/host/hostservices.h"
#include "core/stream/bytestream.h"
#include "office/officeart/escher.h"
#include "office/ole2/ole.h"

namespace {

// Stack kept free below a nested group or copy: room for the walk's frames
// on the way back out.
constexpr size_t kNestingMargin = 64 * 1024;

} // namespace

// Gives 1 only when a nonzero figure for the stack left is at most kNestingMargin: for example 40
// KiB left gives 1 and 100 KiB gives 0, while a figure of 0 gives 0 and lets the nesting go on.
int Escher_tooDeep(EngineContext *context)
{
    // The engine task's stack is measured when the context has a current task, otherwise the
    // host's stack.
    size_t left =
        (context && Task_hasCurrent(context)) ? Task_stackLeft(context, nullptr) : Host_stackLeft();
    return left && left <= kNestingMargin;
}

// ---------------------------------------------------------------- source

void EscherSource_initMemory(EscherSource *source, const uint8_t *buffer, uint32_t length)
{
    // Zeroing the whole source first means that a source later copied by value into a blip entry
    // carries no leftover stream pointer or reader state from the unused kind.
    memset(source, 0, sizeof *source);
    source->kind = EscherSource_memory;
    MemReader_init(&source->memory, buffer, length);
}

void EscherSource_initStream(EscherSource *source, OleStream *stream)
{
    memset(source, 0, sizeof *source);
    source->kind = EscherSource_stream;
    source->stream = stream;
}

void EscherSource_initNone(EscherSource *source)
{
    memset(source, 0, sizeof *source);
    source->kind = EscherSource_none;
}

// Kind 2 has no position and reports 0, which also makes EscherSource_left give 0 for it.
uint32_t EscherSource_tell(const EscherSource *source)
{
    if (source->kind == EscherSource_memory)
        return MemReader_tell(&source->memory);
    if (source->kind == EscherSource_stream)
        return Ole_streamTell(source->stream);
    return 0;
}

// The memory reader gets the offset as int32_t, so with whence 1 an offset of uint32_t(-8) steps
// back over the 8 header bytes just read.
int EscherSource_seek(EscherSource *source, uint32_t offset, int whence)
{
    if (source->kind == EscherSource_memory)
        return MemReader_seek(&source->memory, int32_t(offset), uint32_t(whence));
    if (source->kind == EscherSource_stream)
        return Ole_streamSeek(source->stream, offset, whence);
    return Escher_errNoSource;
}

// The n = 0 check comes before the kind test, so an empty read succeeds even on a kind 2 source.
int EscherSource_read(EscherSource *source, void *buffer, uint32_t n)
{
    if (n == 0)
        return Res_ok;
    if (source->kind == EscherSource_memory)
        return MemReader_read(&source->memory, buffer, n);
    if (source->kind == EscherSource_stream)
        return Ole_streamReadExact(source->stream, buffer, n);
    return Escher_errNoSource;
}

// Computed in 64 bits against the source's full size: a position at or past the end gives 0 rather
// than a wrapped count.
uint64_t EscherSource_left(const EscherSource *source)
{
    uint64_t at = EscherSource_tell(source);
    uint64_t size = source->kind == EscherSource_memory   ? uint64_t(source->memory.size)
                    : source->kind == EscherSource_stream ? Ole_streamSize(source->stream)
                                                          : 0;
    return size > at ? size - at : 0;
}

int EscherSource_readNew(EscherSource *source, uint32_t n, uint8_t **out)
{
    *out = nullptr;
    if (n == 0)
        return Res_ok;
    if (source->kind == EscherSource_none)
        return Escher_errNoSource;
    // The length is checked against the bytes left before anything is allocated, so a damaged
    // record claiming 0xFFFFFFF0 bytes in a 1 KiB stream fails with the short-read result and no
    // large block is ever asked for.
    if (n > EscherSource_left(source))
        return source->kind == EscherSource_memory ? int(Res_memReaderBeyond)
                                                   : int(Res_oleExactShort);
    uint8_t *bytes = static_cast<uint8_t *>(Mem_malloc(n));
    if (!bytes)
        return Res_noMemory;
    int err = EscherSource_read(source, bytes, n);
    if (err) {
        Mem_free(bytes);
        return err;
    }
    *out = bytes;
    return Res_ok;
}

// ------------------------------------------------------------------ walk

void Escher_parseRecordHeader(const uint8_t *b, EscherRecordHeader *h)
{
    // For the bytes 0F 00 02 F0 10 00 00 00, first is 0x000F, which gives version 15, instance 0,
    // type 0xF002 and length 16.
    uint16_t first = Bytes_peekU16Le(b);
    h->version = first & 0xF;
    h->instance = uint16_t(first >> 4);
    h->type = Bytes_peekU16Le(b + 2);
    h->length = Bytes_peekU32Le(b + 4);
}

// A failed read returns its error and leaves the header as it was.
int Escher_readRecordHeader(EscherSource *source, EscherRecordHeader *header)
{
    uint8_t b[8];
    int err = EscherSource_read(source, b, 8);
    if (err)
        return err;
    Escher_parseRecordHeader(b, header);
    return Res_ok;
}

void Escher_stopWalk(EscherWalk *walk)
{
    walk->stop = 1;
}

int Escher_forEachChild(EngineContext *context, EscherSource *source, uint32_t length,
                        EscherChildFn handler, void *user)
{
    // Every record's end is measured from this start, so the walk does not depend on where the
    // handler leaves the source.
    uint32_t start = EscherSource_tell(source);
    uint64_t consumed = 0;
    // The error for a run that does not fit is the one a seek past the end of that kind of source
    // would give.
    int overrun =
        source->kind == EscherSource_stream ? int(Res_oleSeekBeyond) : int(Escher_errBeyond);
    // A run whose end passes 4 GiB cannot be reached by the 32-bit seeks below: a start of
    // 0xFFFFFF00 with a length of 0x200 fails here before any record is read.
    if (uint64_t(start) + length > 0xFFFFFFFFu)
        return overrun;
    EscherWalk walk = {0};
    while (consumed < length && !walk.stop) {
        // The walk yields to the engine before each record, so a long or deeply nested container
        // does not hold the task.
        Task_yield(context);
        // A header or record that runs past the container ends the walk
        // there, keeping what the records before it gave: its bytes cannot
        // be told from those that follow the container, so it is not handed
        // over, and the walk goes on after the container as if it had ended.
        if (length - consumed < 8)
            break;
        EscherRecordHeader h;
        int err = Escher_readRecordHeader(source, &h);
        if (err)
            return err;
        // The end is computed in 64 bits, so a record length of 0xFFFFFFFF cannot wrap back below
        // the run's length.
        uint64_t end = consumed + 8 + uint64_t(h.length);
        if (end > length)
            break;
        consumed = end;
        err = handler(user, &walk, &h);
        if (err)
            return err;
        // The walk seeks to the record's end whatever the handler consumed, so a handler that
        // reads only part of a record, or none of it, keeps the walk on the next header.
        err = EscherSource_seek(source, uint32_t(start + consumed), 0);
        if (err)
            return err;
    }
    // This final seek also runs after a break or a stop, leaving the source at start + length for
    // the caller's own walk.
    return EscherSource_seek(source, uint32_t(uint64_t(start) + length), 0);
}

// -------------------------------------------------------------- freeing

namespace {

// Frees everything a shape entry owns, then zeroes the entry so that it keeps no pointers to the
// freed blocks.
void shapeFree(EscherShape *s)
{
    Escher_propFree(s->props);
    Mem_free(s->textbox.bytes);
    Mem_free(s->clientData.bytes);
    Mem_free(s->clientAnchor.bytes);
    Mem_free(s->tertiary.bytes);
    Mem_free(s->tertiaryProps);
    memset(s, 0, sizeof *s);
}

} // namespace

// The loop runs over capacity, not count: entries past count were zeroed when they were allocated
// or grown, and the entry counted after a failed walk is freed along with the rest.
void Escher_drawingGroupFree(EscherDrawingGroup *group)
{
    if (!group)
        return;
    shapeFree(&group->self);
    for (uint32_t i = group->capacity; i-- > 0;)
        shapeFree(&group->shapes[i]);
    Mem_free(group->shapes);
    // Each solver owns its data block, and the list is unlinked one node at a time.
    while (EscherSolver *s = group->solvers) {
        group->solvers = s->next;
        Mem_free(s->data);
        Mem_free(s);
    }
    Mem_free(group);
}

// Index is 0-based; an index past the store, or a null drawing, does nothing. After the release
// the entry keeps its FBSE fields and source but holds no bytes or image.
void Escher_blipRelease(EscherDrawing *drawing, uint32_t index)
{
    if (!drawing || index >= drawing->blipCount)
        return;
    EscherBlip *b = &drawing->blips[index];
    // The bytes are the image's while it reads them, the entry's own
    // otherwise (an image lent by an equal picture does not hold them).
    if (b->data && (!b->image || b->sharedImage) && !b->released)
        Mem_free(b->data);
    // The image is released whether it was decoded for this entry or lent by an equal picture.
    if (b->image) {
        ImageHandle_release(b->image);
        b->image = nullptr;
    }
    b->sharedImage = 0;
    b->data = nullptr;
    b->dataLength = 0;
    // With released set, Escher_blipStoreFree does not free this entry's bytes a second time.
    b->released = 1;
}

// Uses the same ownership rule as Escher_blipRelease for each entry, then frees the array and
// zeroes the counts, so a store read next starts from empty.
void Escher_blipStoreFree(EscherDrawing *drawing)
{
    if (!drawing)
        return;
    for (uint32_t i = drawing->blipCount; i-- > 0;) {
        EscherBlip *b = &drawing->blips[i];
        if (b->data && (!b->image || b->sharedImage) && !b->released)
            Mem_free(b->data);
        if (b->image)
            ImageHandle_release(b->image);
    }
    Mem_free(drawing->blips);
    drawing->blips = nullptr;
    drawing->blipCount = drawing->blipCapacity = 0;
}

// Property 260 holds a 1-based blip index, so a value of 3 releases blips[2]; a value of 0, or one
// past the store, is skipped. The group is freed after its pictures.
void Escher_drawingGroupFreeBlips(EscherDrawing *drawing, EscherDrawingGroup *group)
{
    if (!group)
        return;
    if (drawing) {
        for (uint32_t i = group->count; i-- > 0;) {
            const EscherProp *p = Escher_propFind(260, group->shapes[i].props);
            if (p && p->value >= 1 && p->value <= drawing->blipCount)
                Escher_blipRelease(drawing, p->value - 1);
        }
    }
    Escher_drawingGroupFree(group);
}

// Frees the blip store, the group of each cluster actually read, the cluster table and the info,
// then the drawing. The sources are only copied into it, so no stream is closed.
void Escher_drawingStateFree(EscherDrawing *drawing)
{
    if (!drawing)
        return;
    Escher_blipStoreFree(drawing);
    if (drawing->dgg) {
        for (uint32_t i = 0; i < drawing->dgg->clustersRead; i++)
            Escher_drawingGroupFree(drawing->dgg->clusters[i].group);
        Mem_free(drawing->dgg->clusters);
        Mem_free(drawing->dgg);
    }
    Mem_free(drawing);
}

// ---------------------------------------------------- drawing group container

namespace {

struct DrawingWalk {
    EscherDrawing *drawing;
};

// Reads up to n bytes of a record's data into buf; bytes the record does
// not hold read as 0.
int readAtom(EscherSource *src, const EscherRecordHeader *h, uint8_t *buf, uint32_t n)
{
    // When the record is shorter than n, the missing bytes stay 0: an FBSE of 24 bytes read into
    // 36 leaves bytes 24 to 35 at 0.
    memset(buf, 0, n);
    return EscherSource_read(src, buf, h->length < n ? h->length : n);
}

// Records other than FBSE are skipped; each FBSE adds one entry, growing the array when the
// preallocated count runs out.
int Escher_bstoreChild(void *user, EscherWalk *walk, const EscherRecordHeader *h)
{
    auto *d = static_cast<EscherDrawing *>(user);
    if (h->type != EscherRec_fbse)
        return Res_ok;
    if (d->blipCount >= d->blipCapacity) {
        // The container's count can be short of the FBSEs it holds: the
        // store grows, bounded by the container's length (every child
        // takes at least its 8-byte header).
        uint32_t limit = d->blipLimit;
        // Once the store holds blipLimit entries, any further FBSE stops the walk and the walk
        // still ends with 0.
        if (d->blipCount >= limit) {
            Escher_stopWalk(walk);
            return Res_ok;
        }
        // Capacity doubles from 4 and is capped at the limit, so a limit of 10 grows 0, 4, 8, 10.
        // The wrap test catches a doubling that overflows.
        uint32_t grown = d->blipCapacity ? d->blipCapacity * 2 : 4;
        if (grown > limit || grown < d->blipCapacity)
            grown = limit;
        void *more = Mem_realloc(d->blips, size_t(grown) * sizeof(EscherBlip));
        if (!more)
            return Res_noMemory;
        d->blips = static_cast<EscherBlip *>(more);
        d->blipCapacity = grown;
    }
    // The 36 bytes cover the fields used here: the type at byte 0, the Mac type at 1, the size at
    // 20, the offset at 28 and the name length at 33.
    uint8_t b[36];
    int err = readAtom(&d->main, h, b, 36);
    if (err)
        return err;
    // The count is raised before the fields are set, and the entry is zeroed, so no field keeps a
    // value from an earlier store.
    EscherBlip *blip = &d->blips[d->blipCount++];
    memset(blip, 0, sizeof *blip);
    blip->blipType = b[0];
    blip->macType = b[1];
    blip->size = Bytes_peekU32Le(b + 20);
    uint32_t offset = Bytes_peekU32Le(b + 28);
    // An entry with no size, or with an offset of all ones, has no picture: blipType becomes 0 and
    // its source is kind 2, so a load has nothing to read.
    if (blip->size == 0 || offset == 0xFFFFFFFFu) {
        blip->blipType = 0;
        EscherSource_initNone(&blip->source);
    } else if (d->delay.kind != EscherSource_none) {
        // The delay source is copied by value, so all entries share the one stream, each with its
        // own offset into it.
        blip->source = d->delay;
        blip->offset = offset;
    } else {
        // The picture is embedded in the entry, after its name (b[33]
        // bytes) when the entry has one.
        uint32_t name = h->length >= 36u + b[33] ? b[33] : 0;
        blip->source = d->main;
        blip->offset = EscherSource_tell(&d->main) + name;
    }
    blip->kind = Escher_blipKind(blip->blipType);
    return Res_ok;
}

int Escher_readBlipStore(EscherDrawing *d, const EscherRecordHeader *h)
{
    // Any earlier store is freed first, so a second blip store container replaces the first.
    Escher_blipStoreFree(d);
    // Every child takes at least its 8-byte header, so a container of 400 bytes can hold at most
    // 50 FBSEs. An instance of 5 preallocates 5 entries, which may then grow up to 50.
    d->blipLimit = h->length / 8;
    uint32_t count = h->instance < d->blipLimit ? h->instance : d->blipLimit;
    if (count) {
        d->blips = static_cast<EscherBlip *>(Mem_calloc(count, sizeof(EscherBlip)));
        if (!d->blips)
            return Res_noMemory;
        d->blipCapacity = count;
    }
    int err = Escher_forEachChild(d->context, &d->main, h->length, Escher_bstoreChild, d);
    // On an error the partial store is freed, so no half-read store remains.
    if (err)
        Escher_blipStoreFree(d);
    return err;
}

int readDgg(EscherDrawing *d, const EscherRecordHeader *h)
{
    // A second FDGG replaces the first, together with the groups already hung on its clusters.
    if (d->dgg) {
        for (uint32_t i = 0; i < d->dgg->clustersRead; i++)
            Escher_drawingGroupFree(d->dgg->clusters[i].group);
        Mem_free(d->dgg->clusters);
        Mem_free(d->dgg);
        d->dgg = nullptr;
    }
    if (h->length == 0)
        return Res_ok;
    uint8_t *bytes = nullptr;
    int err = EscherSource_readNew(&d->main, h->length, &bytes);
    if (err)
        return err;
    auto *info = static_cast<EscherDggInfo *>(Mem_calloc(1, sizeof(EscherDggInfo)));
    if (!info) {
        Mem_free(bytes);
        return Res_noMemory;
    }
    // The 16-byte head is zero-padded, so a record shorter than 16 bytes reads its missing fields
    // as 0.
    uint8_t head[16] = {0};
    memcpy(head, bytes, h->length < 16 ? h->length : 16);
    info->maxShapeId = Bytes_peekU32Le(head);
    uint32_t field = Bytes_peekU32Le(head + 4);
    // The field holds the cluster count plus 1; 0 means no clusters.
    info->clusterCount = field ? field - 1 : 0;
    info->savedShapes = Bytes_peekU32Le(head + 8);
    info->savedDrawings = Bytes_peekU32Le(head + 12);
    // Only the clusters the record holds are read. A length of 40 with a field of 5 gives
    // clusterCount 4, held 3 and 3 clusters read.
    uint32_t held = h->length > 16 ? (h->length - 16) / 8 : 0;
    uint32_t n = info->clusterCount < held ? info->clusterCount : held;
    if (n) {
        info->clusters = static_cast<EscherDggCluster *>(Mem_calloc(n, sizeof(EscherDggCluster)));
        if (!info->clusters) {
            Mem_free(info);
            Mem_free(bytes);
            return Res_noMemory;
        }
        // Each cluster is 8 bytes: a drawing id, then the current shape id. Its group stays null
        // from the calloc.
        for (uint32_t i = 0; i < n; i++) {
            info->clusters[i].drawingId = Bytes_peekU32Le(bytes + 16 + 8 * i);
            info->clusters[i].currentShapeId = Bytes_peekU32Le(bytes + 20 + 8 * i);
        }
    }
    info->clustersRead = n;
    Mem_free(bytes);
    d->dgg = info;
    return Res_ok;
}

} // namespace

// Only the blip store and the FDGG are read; the walk's seek skips every other child.
int Escher_dggChild(void *user, EscherWalk *, const EscherRecordHeader *h)
{
    auto *d = static_cast<EscherDrawing *>(user);
    if (h->type == EscherRec_bstoreContainer)
        return Escher_readBlipStore(d, h);
    if (h->type == EscherRec_fdgg)
        return readDgg(d, h);
    return Res_ok;
}

namespace {

// Without a style hook, a style lookup fails with 0x3901. The default shape and client hooks
// accept everything, and the default client hook leaves an empty record empty.
int defaultStyleHook(void *, StyleRule *, uint32_t *)
{
    return Escher_errNoStyleHook;
}

int defaultShapeHook(void *, Edr_Node *, const EscherShape *, const int32_t *, int32_t)
{
    return Res_ok;
}

int defaultClientHook(void *, EscherClientBytes *)
{
    return Res_ok;
}

// Both sources are copied by value into the drawing, and a null delay becomes kind 2. Nothing is
// read here.
int newDrawing(EngineContext *context, const EscherSource *main, const EscherSource *delay,
               EscherDrawing **out, EscherStyleHook styleHook, EscherShapeHook shapeHook,
               EscherClientHook clientHook, void *user)
{
    auto *d = static_cast<EscherDrawing *>(Mem_calloc(1, sizeof(EscherDrawing)));
    if (!d)
        return Res_noMemory;
    d->context = context;
    d->main = *main;
    if (delay)
        d->delay = *delay;
    else
        EscherSource_initNone(&d->delay);
    d->styleHook = styleHook ? styleHook : defaultStyleHook;
    d->shapeHook = shapeHook ? shapeHook : defaultShapeHook;
    d->clientHook = clientHook ? clientHook : defaultClientHook;
    d->user = user;
    *out = d;
    return Res_ok;
}

} // namespace

int Escher_openDrawing(EngineContext *context, const EscherSource *main, const EscherSource *delay,
                       EscherDrawing **out, EscherStyleHook styleHook, EscherShapeHook shapeHook,
                       EscherClientHook clientHook, void *user)
{
    // The out pointer is cleared first, so every failure leaves it null.
    if (out)
        *out = nullptr;
    if (!out || !main || main->kind == EscherSource_none)
        return Escher_errNoSource;
    EscherDrawing *d = nullptr;
    int err = newDrawing(context, main, delay, &d, styleHook, shapeHook, clientHook, user);
    if (err)
        return err;
    EscherRecordHeader h;
    // The record at main's position is taken as the DggContainer, and its length bounds the walk
    // over the blip store and the FDGG.
    err = Escher_readRecordHeader(&d->main, &h);
    if (!err)
        err = Escher_forEachChild(context, &d->main, h.length, Escher_dggChild, d);
    if (err) {
        // On failure the partly built drawing, its store and its dgg are freed, so the caller gets
        // nothing to free.
        Escher_drawingStateFree(d);
        return err;
    }
    *out = d;
    return Res_ok;
}

int Escher_openDrawingStreams(EngineContext *context, OleStream *stream, OleStream *delayStream,
                              EscherDrawing **out, EscherStyleHook styleHook,
                              EscherShapeHook shapeHook, EscherClientHook clientHook, void *user)
{
    if (out)
        *out = nullptr;
    // The delay stream is optional; without it, blips are read from inside their FBSE entries in
    // the main stream.
    if (!stream)
        return Escher_errNoSource;
    EscherSource main, delay;
    EscherSource_initStream(&main, stream);
    if (delayStream)
        EscherSource_initStream(&delay, delayStream);
    else
        EscherSource_initNone(&delay);
    return Escher_openDrawing(context, &main, &delay, out, styleHook, shapeHook, clientHook, user);
}

int Escher_openDrawingMemory(EngineContext *context, const uint8_t *buffer, uint32_t length,
                             EscherDrawing **out, EscherStyleHook styleHook,
                             EscherShapeHook shapeHook, EscherClientHook clientHook, void *user)
{
    if (out)
        *out = nullptr;
    // A memory drawing has no delay source, so its pictures must lie inside the FBSE entries.
    if (!buffer || length == 0)
        return Escher_errNoSource;
    EscherSource main, delay;
    EscherSource_initMemory(&main, buffer, length);
    EscherSource_initNone(&delay);
    return Escher_openDrawing(context, &main, &delay, out, styleHook, shapeHook, clientHook, user);
}

// ------------------------------------------------------- drawing container

namespace {

// One context per nested group container, linked to the one above it. gx, gy, gw and gh come from
// the FSPGR of the group's own shape, and entry points into the drawing's shape table only while
// one shape container is being walked.
struct GroupContext {
    GroupContext *parent;
    EscherDrawingGroup *group;
    EscherDrawing *drawing;
    int32_t level;
    int64_t gx, gy, gw, gh; // the group rectangle
    EscherShape *entry;     // the shape being read
};

// The share of value in divisor as a 16.16 fraction: 50 of 200 gives 50 * 65536 / 200 = 16384,
// that is 0.25. A group with no FSPGR has a divisor of 0 and gives 0.
int32_t fraction(int64_t value, int64_t divisor)
{
    if (divisor == 0)
        return 0;
    return int32_t((value * 65536) / divisor);
}

// Reads a record's bytes into rec, freeing earlier ones. An empty record of
// the client's own (text box, anchor, data) takes its bytes from the
// client-record hook; any other empty record stays empty.
int readClient(EscherDrawing *d, const EscherRecordHeader *h, EscherClientBytes *rec,
               bool clientRecord = true)
{
    // Earlier bytes are freed first, so a repeated record replaces the one before it. The tertiary
    // FOPT passes false and stays empty at length 0.
    Mem_free(rec->bytes);
    rec->bytes = nullptr;
    rec->length = 0;
    if (h->length == 0)
        return clientRecord ? d->clientHook(d->user, rec) : int(Res_ok);
    int err = EscherSource_readNew(&d->main, h->length, &rec->bytes);
    if (err)
        return err;
    rec->length = h->length;
    return Res_ok;
}

// An FSP: the shape type (its instance), the shape id and the 12 flag
// bits kept.
int Escher_readFsp(EscherDrawing *d, const EscherRecordHeader *h, EscherShape *e)
{
    uint8_t b[8];
    int err = readAtom(&d->main, h, b, 8);
    if (err)
        return err;
    // The shape type comes from the header's instance, not the data. A flag word of 0xA05 keeps
    // bits 0, 2, 9 and 11: group, patriarch, haveAnchor and haveSpt.
    e->shapeType = h->instance;
    e->shapeId = Bytes_peekU32Le(b);
    e->flags = Bytes_peekU32Le(b + 4) & 0xFFFu;
    return Res_ok;
}

int Escher_spChild(void *user, EscherWalk *, const EscherRecordHeader *h)
{
    auto *c = static_cast<GroupContext *>(user);
    EscherShape *e = c->entry;
    EscherDrawing *d = c->drawing;
    if (!e)
        return Res_ok;
    uint8_t b[16];
    int err;
    switch (h->type) {
    // The FSPGR sets the coordinate space of this context's children: the group's own shape is the
    // first SpContainer of its group container.
    case EscherRec_fspgr:
        if ((err = readAtom(&d->main, h, b, 16)) != 0)
            return err;
        e->groupLeft = int32_t(Bytes_peekU32Le(b));
        e->groupTop = int32_t(Bytes_peekU32Le(b + 4));
        e->groupRight = int32_t(Bytes_peekU32Le(b + 8));
        e->groupBottom = int32_t(Bytes_peekU32Le(b + 12));
        c->gx = e->groupLeft;
        c->gy = e->groupTop;
        c->gw = int64_t(e->groupRight) - e->groupLeft;
        c->gh = int64_t(e->groupBottom) - e->groupTop;
        return Res_ok;
    case EscherRec_fsp: return Escher_readFsp(d, h, e);
    case EscherRec_childAnchor: {
        if ((err = readAtom(&d->main, h, b, 16)) != 0)
            return err;
        e->childLeft = int32_t(Bytes_peekU32Le(b));
        e->childTop = int32_t(Bytes_peekU32Le(b + 4));
        e->childRight = int32_t(Bytes_peekU32Le(b + 8));
        e->childBottom = int32_t(Bytes_peekU32Le(b + 12));
        int64_t gx = 0, gy = 0, gw = 0, gh = 0;
        // The anchor relies on the FSP and FSPGR read before it in this container. A group's own
        // shape is placed in its parent's space; a top-level group has no parent context, so its
        // fractions come out 0.
        const GroupContext *r = (e->flags & EscherFsp_group) ? c->parent : c;
        if (r) {
            gx = r->gx;
            gy = r->gy;
            gw = r->gw;
            gh = r->gh;
        }
        // In a group rectangle of 0, 0, 1000, 500, a child left of 250 gives 16384 (0.25), and a
        // child height of 500 gives 65536 (1.0).
        e->anchorLeft = fraction(e->childLeft - gx, gw);
        e->anchorTop = fraction(e->childTop - gy, gh);
        e->anchorWidth = fraction(int64_t(e->childRight) - e->childLeft, gw);
        e->anchorHeight = fraction(int64_t(e->childBottom) - e->childTop, gh);
        return Res_ok;
    }
    case EscherRec_fopt: {
        // A repeated FOPT replaces the earlier table. The header's instance is the entry count,
        // which Escher_propParse cuts to what the record holds.
        Escher_propFree(e->props);
        e->props = nullptr;
        uint8_t *bytes = nullptr;
        if ((err = EscherSource_readNew(&d->main, h->length, &bytes)) != 0)
            return err;
        e->props = Escher_propParse(bytes, h->length, h->instance);
        Mem_free(bytes);
        // Escher_propParse returns null on out of memory and also when an array's elements do not
        // fit in the record; both cases are reported here as out of memory.
        return e->props ? Res_ok : Res_noMemory;
    }
    case EscherRec_clientTextbox: return readClient(d, h, &e->textbox);
    case EscherRec_clientData: return readClient(d, h, &e->clientData);
    case EscherRec_clientAnchor: return readClient(d, h, &e->clientAnchor);
    case EscherRec_tertiaryFopt:
        e->tertiaryHeader = *h;
        if ((err = readClient(d, h, &e->tertiary, false)) != 0)
            return err;
        // Entries are decoded only when the bytes split into whole 6-byte entries and none were
        // decoded earlier: 18 bytes give 3 entries, and 20 bytes give none.
        if (e->tertiary.length && e->tertiary.length % 6 == 0 && !e->tertiaryProps) {
            uint32_t n = e->tertiary.length / 6;
            e->tertiaryProps = static_cast<EscherShape::TertiaryProp *>(
                Mem_calloc(n, sizeof(EscherShape::TertiaryProp)));
            if (!e->tertiaryProps)
                return Res_noMemory;
            for (uint32_t i = 0; i < n; i++) {
                const uint8_t *p = e->tertiary.bytes + 6 * i;
                e->tertiaryProps[i].id = Bytes_peekU16Le(p);
                e->tertiaryProps[i].value = Bytes_peekU32Le(p + 2);
            }
            e->tertiaryCount = n;
        }
        return Res_ok;
    default: return Res_ok;
    }
}

// Group containers nest: this forward declaration lets Escher_spgrChild recurse into
// Escher_readGroupContainer.
int Escher_readGroupContainer(const EscherRecordHeader *h, GroupContext *parent);

// A nested group container recurses with this context as its parent, and each shape container
// becomes the next entry of the drawing's table. Other records are skipped.
int Escher_spgrChild(void *user, EscherWalk *, const EscherRecordHeader *h)
{
    auto *c = static_cast<GroupContext *>(user);
    if (h->type == EscherRec_spgrContainer)
        return Escher_readGroupContainer(h, c);
    if (h->type != EscherRec_spContainer)
        return Res_ok;
    EscherDrawingGroup *g = c->group;
    if (g->count >= g->capacity) {
        // The drawing's shape count (its FDG) can fall short of the shapes
        // it holds: the table grows, up to the same limit as the count.
        if (g->capacity >= Escher_maxShapes)
            return Res_ok;
        // The capacity doubles up to 4000: 8, 16 and so on to 2048, then 4000. Shapes past that
        // are skipped with 0, while nested groups are still walked.
        uint32_t more =
            g->capacity * 2 < Escher_maxShapes ? g->capacity * 2 : uint32_t(Escher_maxShapes);
        void *bigger = Mem_realloc(g->shapes, size_t(more) * sizeof(EscherShape));
        if (!bigger)
            return Res_noMemory;
        g->shapes = static_cast<EscherShape *>(bigger);
        // New entries are zeroed so that freeing by capacity finds no pointers in them.
        memset(g->shapes + g->capacity, 0, size_t(more - g->capacity) * sizeof(EscherShape));
        g->capacity = more;
    }
    EscherShape *e = &g->shapes[g->count];
    c->entry = e;
    int err =
        Escher_forEachChild(c->drawing->context, &c->drawing->main, h->length, Escher_spChild, c);
    c->entry = nullptr;
    // The entry counts even when its walk failed, so that it is freed.
    e->level = c->level - ((e->flags & EscherFsp_group) ? 1 : 0);
    g->count++;
    return err;
}

int Escher_readGroupContainer(const EscherRecordHeader *h, GroupContext *parent)
{
    // The depth guard runs before each nested group, and ends the walk with 5125 when too little
    // stack is left.
    if (Escher_tooDeep(parent->drawing->context))
        return Res_stackExhausted;
    GroupContext c;
    memset(&c, 0, sizeof c);
    // The parent is linked only when it is itself a group container (level above 0), so the
    // patriarch's context has none and a root context's zero rectangle is never used.
    c.parent = parent->level ? parent : nullptr;
    c.group = parent->group;
    c.drawing = parent->drawing;
    c.level = parent->level + 1;
    return Escher_forEachChild(c.drawing->context, &c.drawing->main, h->length, Escher_spgrChild,
                               &c);
}

// The DgContainer's own SpContainer (the background shape) into the
// group's own entry.
int Escher_readBackgroundShape(EscherDrawingGroup *group, EscherDrawing *d,
                               const EscherRecordHeader *h)
{
    // The background shape is read straight into group->self, so it takes no slot in the shape
    // table and no growth.
    GroupContext root;
    memset(&root, 0, sizeof root);
    root.group = group;
    root.drawing = d;
    root.entry = &group->self;
    return Escher_forEachChild(d->context, &d->main, h->length, Escher_spChild, &root);
}

} // namespace

int Escher_dgChild(void *user, EscherWalk *, const EscherRecordHeader *h)
{
    auto *c = static_cast<EscherDgWalk *>(user);
    EscherDrawing *d = c->drawing;
    switch (h->type) {
    case EscherRec_fdg: {
        // A repeated FDG is skipped, so the table's first capacity and the drawing id stay those
        // of the first one.
        if (c->group)
            return Res_ok; // only the first FDG sizes the drawing
        uint8_t b[8];
        int err = readAtom(&d->main, h, b, 8);
        if (err)
            return err;
        uint32_t capacity = Bytes_peekU32Le(b);
        // The FDG's shape count is clamped to 8..4000: 3 becomes 8 and 10000 becomes 4000.
        capacity = capacity < 8                  ? 8
                   : capacity > Escher_maxShapes ? uint32_t(Escher_maxShapes)
                                                 : capacity;
        auto *g = static_cast<EscherDrawingGroup *>(Mem_calloc(1, sizeof(EscherDrawingGroup)));
        if (!g)
            return Res_noMemory;
        g->shapes = static_cast<EscherShape *>(Mem_calloc(capacity, sizeof(EscherShape)));
        if (!g->shapes) {
            Mem_free(g);
            return Res_noMemory;
        }
        g->capacity = capacity;
        g->drawingId = h->instance;
        g->lastShapeId = Bytes_peekU32Le(b + 4);
        c->group = g;
        return Res_ok;
    }
    case EscherRec_spgrContainer: {
        if (!c->group)
            return Escher_errNoFdg;
        // Only the first group container is read as the patriarch; later ones are skipped.
        if (c->patriarchSeen)
            return Res_ok;
        c->patriarchSeen = 1;
        GroupContext root;
        memset(&root, 0, sizeof root);
        root.group = c->group;
        root.drawing = d;
        root.level = 0;
        return Escher_readGroupContainer(h, &root);
    }
    case EscherRec_spContainer:
        if (!c->group)
            return Escher_errNoFdg;
        return Escher_readBackgroundShape(c->group, d, h);
    case EscherRec_solverContainer: {
        // A solver container before the FDG has no group to hang on and is skipped.
        if (!c->group)
            return Res_ok;
        auto *s = static_cast<EscherSolver *>(Mem_calloc(1, sizeof(EscherSolver)));
        if (!s)
            return Res_noMemory;
        int err = EscherSource_readNew(&d->main, h->length, &s->data);
        if (err) {
            Mem_free(s);
            return err;
        }
        s->length = h->length;
        uint8_t *p = s->header;
        // The header is rebuilt as three little-endian words: version and instance, type and
        // length. Version 15 with instance 0 gives 0x0000000F.
        uint32_t words[3] = {uint32_t(h->version | (h->instance << 4)), h->type, h->length};
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 4; k++)
                p[4 * i + k] = uint8_t(words[i] >> (8 * k));
        // Earlier solvers are freed, so the group keeps only the last solver container of the
        // drawing.
        while (EscherSolver *old = c->group->solvers) {
            c->group->solvers = old->next;
            Mem_free(old->data);
            Mem_free(old);
        }
        c->group->solvers = s;
        return Res_ok;
    }
    default: return Res_ok;
    }
}

int Escher_readDrawingGroup(EscherDrawing *drawing, EscherDrawingGroup **out)
{
    if (out)
        *out = nullptr;
    if (!drawing || !out)
        return Escher_errNoSource;
    EscherRecordHeader h;
    int err = Escher_readRecordHeader(&drawing->main, &h);
    if (err)
        return err;
    // The group is made by the walk's first FDG; a container without one ends with 0 and a null
    // group.
    EscherDgWalk c = {nullptr, drawing, 0};
    err = Escher_forEachChild(drawing->context, &drawing->main, h.length, Escher_dgChild, &c);
    if (err) {
        // On failure the partly filled group is freed, including the shape entries read before the
        // error.
        Escher_drawingGroupFree(c.group);
        return err;
    }
    *out = c.group;
    return Res_ok;
}

// ---------------------------------------------------------- inline picture

namespace {

// Makes h cover its record with the 8 header bytes, for a walk that starts
// at the header.
int wholeRecord(EscherRecordHeader *h)
{
    // Adding the 8 header bytes must not wrap: a length of 0xFFFFFFF8 would become 0, so it fails
    // as a seek past the end would.
    if (h->length > 0xFFFFFFFFu - 8)
        return Res_oleSeekBeyond;
    h->length += 8;
    return Res_ok;
}

} // namespace

// The stream holds an SpContainer and then an FBSE whose blip follows inside it. The FBSE is read
// first as a one-entry store, then the SpContainer as the only shape of a one-entry group.
int Escher_openInlinePicture(EngineContext *context, OleStream *stream, EscherDrawing **out,
                             EscherStyleHook styleHook, EscherShapeHook shapeHook, void *user)
{
    if (out)
        *out = nullptr;
    if (!stream || !out)
        return Escher_errNoSource;
    EscherSource main, none;
    EscherSource_initStream(&main, stream);
    EscherSource_initNone(&none);
    EscherDrawing *d = nullptr;
    int err = newDrawing(context, &main, &none, &d, styleHook, shapeHook, nullptr, user);
    if (err)
        return err;
    // The SpContainer's start is kept so that the shape can be read after the store.
    uint32_t start = EscherSource_tell(&d->main);
    EscherRecordHeader h;
    err = Escher_readRecordHeader(&d->main, &h);
    if (!err)
        err = EscherSource_seek(&d->main, h.length, 1);
    if (!err)
        err = Escher_readRecordHeader(&d->main, &h);
    if (!err) {
        // The FBSE is its own blip store of one entry (its blip follows
        // inside it): the store's walk covers the whole record, header
        // included.
        h.instance = 1;
        err = wholeRecord(&h);
        // Stepping back over the FBSE header lets the store's walk meet the FBSE as its one child.
        // Its limit, (length + 8) / 8, is at least 1.
        if (!err)
            err = EscherSource_seek(&d->main, uint32_t(-8), 1);
        if (!err)
            err = Escher_readBlipStore(d, &h);
    }
    // Returns to the SpContainer after the store's walk has moved past the FBSE.
    if (!err)
        err = EscherSource_seek(&d->main, start, 0);
    EscherDrawingGroup *g = nullptr;
    if (!err) {
        // A group of one entry with no FDG: its drawing id and last shape id stay 0.
        g = static_cast<EscherDrawingGroup *>(Mem_calloc(1, sizeof(EscherDrawingGroup)));
        if (g)
            g->shapes = static_cast<EscherShape *>(Mem_calloc(1, sizeof(EscherShape)));
        if (!g || !g->shapes) {
            Mem_free(g);
            g = nullptr;
            err = Res_noMemory;
        } else {
            g->capacity = 1;
        }
    }
    if (!err)
        err = Escher_readRecordHeader(&d->main, &h);
    if (!err)
        err = wholeRecord(&h);
    if (!err) {
        // The SpContainer is its own group container's only child.
        err = EscherSource_seek(&d->main, uint32_t(-8), 1);
        GroupContext root;
        memset(&root, 0, sizeof root);
        root.group = g;
        root.drawing = d;
        if (!err)
            err = Escher_readGroupContainer(&h, &root);
    }
    // On any error both the group (which may still be null) and the drawing are freed, and out
    // stays null.
    if (err) {
        Escher_drawingGroupFree(g);
        Escher_drawingStateFree(d);
        return err;
    }
    // The walk leaves the stream after the SpContainer, where the FBSE is.
    d->current = g;
    *out = d;
    return Res_ok;
}
