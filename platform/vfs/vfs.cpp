// Virtual streams: handles, the stream type registry and its dispatch.
//
// Every wrapper checks what the stream layer promises before the type
// sees the call: the slot exists (769), the handle was opened for this
// kind of access (778) and a buffer request stays within 4096 bytes
// (773). The types themselves keep the lent-buffer state (776, 777).
// Streams that the host watches (a non-zero hook cookie) report their
// lends, consumption, seeks, notifications and close to the host hooks.
#include "platform/vfs/vfs.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "platform/api/engine.h"
#include "platform/platformstate.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/hosthooks.h"
#include "platform/vfs/memfile.h"
#include "platform/vfs/romfs.h"

// The File row is built in: Vfs_typeOps answers it and the Mem row without the registry, and
// Vfs_registerType refuses both indexes, so neither can be replaced.
const VfsTypeOps VfsFileOps = {
    .name = "File",
    .flags = 0,
    .makeDir = FileStream_makeDirs,        // 2
    .open = FileStream_open,               // 3
    .close = FileStream_close,             // 4
    .getReadBuf = FileStream_getReadBuf,   // 5
    .readDone = FileStream_readDone,       // 6
    .getHandle = FileStream_getHandle,     // 7
    .getWriteBuf = FileStream_getWriteBuf, // 8
    .writeDone = FileStream_writeDone,     // 9
    .readDir = FileStream_readDirEntry,    // 10
    .tell = FileStream_tell,               // 11
    .seek = FileStream_seek,               // 12
    .getInfo = FileStream_getInfo,         // 13
    .setInfo = FileStream_setInfo,         // 14
    .remove = FileStream_remove,           // 15
    .rename = FileStream_rename,           // 16
    .pathQuery = FileStream_pathQuery,     // 21
    .copy = FileStream_copy,               // 25
};

// The stream types registered in a context (PlatformState::streamTypes):
// the entries by type index and the indexes in order of registration.
struct VfsTypeRegistry {
    // Indexed by type; an entry with null ops is free.
    VfsTypeEntry entry[VfsType_count];
    // order[0..count) lists the registered indexes in registration order, which
    // Vfs_unregisterTypes walks backwards.
    uint32_t order[VfsType_count];
    uint32_t count;
};

namespace {

// Every new handle starts with this MIME type until something sets another.
const char16_t defaultMime[] = u"application/octet-stream";

const VfsTypeOps *rowOf(const VfsHandle *h)
{
    return h ? Vfs_typeOps(h->ctx, h->type) : nullptr;
}

// The registered entry of a type index, or null.
const VfsTypeEntry *entryOf(EngineContext *context, uint32_t type)
{
    // No platform state or no registry simply means no registered type.
    PlatformState *state = Platform_state(context);
    const VfsTypeRegistry *registry = state ? state->streamTypes : nullptr;
    if (!registry || type >= VfsType_count || !registry->entry[type].ops)
        return nullptr;
    return &registry->entry[type];
}

bool isReadable(const VfsHandle *h)
{
    return (h->mode & Vfs_modeRead) != 0;
}

bool isWritable(const VfsHandle *h)
{
    // Either append or write opens a handle for writing.
    return (h->mode & (Vfs_modeAppend | Vfs_modeWrite)) != 0;
}

bool modeAllowed(uint32_t mode)
{
    // Any refused bit fails the mode. Of the access values, only 1 to 5 and 8 may open.
    if (mode & Vfs_modeRefused)
        return false;
    switch (mode & Vfs_modeAccessMask) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8: return true;
    default: return false;
    }
}

// The row for an operation on a URL: its handler object's type when it
// has one, else the type chosen for it.
int rowForUrl(EngineContext *context, const Url *url, const VfsTypeOps **row)
{
    *row = nullptr;
    // A handler object's type wins over the one the scheme would choose, so a URL bound to an
    // archive scope is dispatched to the zip type.
    uint32_t type = VfsType_none;
    if (const UrlHandler *h = Url_getHandler(url)) {
        type = h->streamType;
    } else {
        int r = Vfs_typeForUrl(context, url, &type);
        if (r != Res_ok)
            return r;
    }
    *row = Vfs_typeOps(context, type);
    return *row ? Res_ok : Res_vfsNoType;
}

// Calls the open slot of type on the handle.
int openAs(VfsHandle *h, uint32_t type, uint32_t mode, uint32_t *accepted, EngineContext *context)
{
    const VfsTypeOps *row = Vfs_typeOps(context, type);
    if (!row)
        return Res_vfsNoType;
    if (!row->open)
        return Res_vfsNotAvailable;
    // The type is set before its open runs and reset to none on failure, so a handle that failed
    // to open dispatches nothing at close.
    h->type = type;
    int r = row->open(context, h, h->url, mode, accepted);
    if (r != Res_ok)
        h->type = VfsType_none;
    return r;
}

// An archive's scope (see vfs.h): the handler object with the URL parts
// its members share.
struct ArchiveScope {
    // header comes first so that the UrlHandler pointer a URL holds can be cast back to the scope;
    // scopeOps tells scopes apart from other handler objects.
    UrlHandler header;
    uint32_t references;
    uint32_t scheme;
    char16_t *host;
    char16_t *path; // the archive's path, without the "/" after it
};

void scopeRetain(UrlHandler *handler)
{
    reinterpret_cast<ArchiveScope *>(handler)->references++;
}

void scopeRelease(UrlHandler *handler)
{
    ArchiveScope *scope = reinterpret_cast<ArchiveScope *>(handler);
    // The scope lives while any retain is outstanding. The last release frees both strings and the
    // scope.
    if (--scope->references)
        return;
    Mem_free(scope->host);
    Mem_free(scope->path);
    Mem_free(scope);
}

constexpr UrlHandlerOps scopeOps = {scopeRetain, scopeRelease};

// 1 when url names something inside the scope's archive.
bool insideScope(const ArchiveScope *scope, const Url *url)
{
    // Scheme and host must match, and the URL's path must continue the archive path with "/". For
    // the archive "/docs/a.zip", "/docs/a.zip/p/1.png" is inside, while "/docs/a.zipx" and
    // "/docs/a.zip" itself are not.
    if (Url_getScheme(url) != scope->scheme || !url->path || !url->host ||
        Ustr_cmp(url->host, scope->host) != 0)
        return false;
    size_t n = Ustr_len(scope->path);
    return Ustr_ncmp(url->path, scope->path, n) == 0 && url->path[n] == u'/';
}

// Gives back a buffer left lent by a failed step, so that the handle can
// be used (and closed) normally.
void releaseLent(VfsHandle *h)
{
    if (h->mode & Vfs_modeLent)
        // The failure that left it lent is the one reported.
        (void)Vfs_readDone(h, 0);
}

} // namespace

const VfsTypeOps *Vfs_typeOps(EngineContext *context, uint32_t type)
{
    // The two built-in rows are answered before the registry, so they need no platform state.
    if (type == VfsType_file)
        return &VfsFileOps;
    if (type == VfsType_mem)
        return &VfsMemOps;
    const VfsTypeEntry *entry = entryOf(context, type);
    return entry ? entry->ops : nullptr;
}

int Vfs_registerType(EngineContext *context, uint32_t type, const VfsTypeEntry *entry)
{
    // File and Mem cannot be registered, and indexes at or above VfsType_count are refused, both
    // as missing arguments.
    if (!context || !entry || !entry->ops || type >= VfsType_count || type == VfsType_file ||
        type == VfsType_mem)
        return Res_missingArgument;
    PlatformState *state = Platform_makeState(context);
    if (!state)
        return Res_noMemory;
    // The registry is made on the first registration. If that allocation fails, a state made only
    // for it is dropped again.
    if (!state->streamTypes)
        state->streamTypes = static_cast<VfsTypeRegistry *>(Mem_calloc(1, sizeof(VfsTypeRegistry)));
    VfsTypeRegistry *registry = state->streamTypes;
    if (!registry) {
        Platform_dropEmptyState(context);
        return Res_noMemory;
    }
    if (registry->entry[type].ops) {
        // A second registration replaces the first, which stops first.
        uint32_t kept = 0;
        // The old index leaves the order, so the replacement is appended at the end; the slot is
        // emptied before the old stop runs.
        for (uint32_t i = 0; i < registry->count; i++) {
            if (registry->order[i] != type)
                registry->order[kept++] = registry->order[i];
        }
        registry->count = kept;
        VfsTypeEntry old = registry->entry[type];
        registry->entry[type] = VfsTypeEntry{};
        if (old.stop)
            old.stop(context);
    }
    // The new type starts before it is entered. When start fails its error is returned with the
    // slot empty, so after a replacement the type is then unregistered.
    if (entry->start) {
        int r = entry->start(context);
        if (r != Res_ok)
            return r;
    }
    registry->entry[type] = *entry;
    registry->order[registry->count++] = type;
    return Res_ok;
}

void Vfs_unregisterTypes(EngineContext *context)
{
    PlatformState *state = Platform_state(context);
    VfsTypeRegistry *registry = state ? state->streamTypes : nullptr;
    if (!registry)
        return;
    // Types stop in reverse registration order: each stops before any type registered ahead of it.
    while (registry->count > 0) {
        const VfsTypeEntry &entry = registry->entry[registry->order[--registry->count]];
        if (entry.stop)
            entry.stop(context);
    }
    // The platform state goes too when nothing else keeps it.
    state->streamTypes = nullptr;
    Mem_free(registry);
    Platform_dropEmptyState(context);
}

// ------------------------------------------------------ archive scopes

int Vfs_scopeToArchive(Url *url, size_t archiveLength)
{
    // A URL without a path, with a path shorter than the archive part, or with a handler object
    // already gets no scope; each case answers Res_ok.
    if (!url || !url->path || Ustr_len(url->path) < archiveLength || Url_getHandler(url))
        return Res_ok;
    ArchiveScope *scope = static_cast<ArchiveScope *>(Mem_calloc(1, sizeof(ArchiveScope)));
    if (!scope)
        return Res_noMemory;
    scope->header.ops = &scopeOps;
    scope->header.owner = scope;
    // Members of the archive are dispatched to the zip type through this field.
    scope->header.streamType = VfsType_zvfs;
    scope->scheme = Url_getScheme(url);
    scope->host = Ustr_dup(url->host ? url->host : u"");
    // Only the archive part of the path is kept: archiveLength 11 of "/docs/a.zip/p.png" keeps
    // "/docs/a.zip".
    scope->path = Ustr_dupN(url->path, archiveLength);
    if (!scope->host || !scope->path) {
        Mem_free(scope->host);
        Mem_free(scope->path);
        Mem_free(scope);
        return Res_noMemory;
    }
    Url_setHandler(url, &scope->header); // the URL holds the only reference
    return Res_ok;
}

int Vfs_isArchiveScope(const UrlHandler *handler)
{
    return handler && handler->ops == &scopeOps;
}

void Vfs_adoptScope(const VfsHandle *handle, Url *url)
{
    UrlHandler *handler = handle ? Url_getHandler(handle->url) : nullptr;
    // A URL made from a handle inside an archive takes the handle's scope, so it resolves within
    // the same archive. A URL that has a handler object keeps it, and other kinds of handler are
    // not passed on.
    if (url && !Url_getHandler(url) && Vfs_isArchiveScope(handler))
        Url_setHandler(url, handler);
}

// ------------------------------------------------------------- handles

int Vfs_newHandle(const Url *url, VfsHandle **handle)
{
    *handle = nullptr;
    VfsHandle *h = static_cast<VfsHandle *>(Mem_calloc(1, sizeof(VfsHandle)));
    if (!h)
        return Res_noMemory;
    // The handle owns its own copy of the URL, freed by Vfs_freeHandle; a null URL gives a handle
    // without one.
    if (url && !(h->url = Url_copy(url))) {
        Mem_free(h);
        return Res_noMemory;
    }
    h->mime = defaultMime;
    h->type = VfsType_none;
    *handle = h;
    return Res_ok;
}

void Vfs_freeHandle(VfsHandle *handle)
{
    if (!handle)
        return;
    Url_free(handle->url);
    Mem_free(handle);
}

int Vfs_open(EngineContext *context, const Url *url, uint32_t mode, VfsHandle **handle,
             uint32_t *accepted)
{
    *handle = nullptr;
    *accepted = 0;
    // The mode is checked before anything is allocated.
    if (!modeAllowed(mode))
        return Res_vfsNotAvailable;
    VfsHandle *h = nullptr;
    int r = Vfs_newHandle(url, &h);
    if (r != Res_ok)
        return r;
    h->ctx = context;
    uint32_t got = 0;
    uint32_t type = VfsType_none;
    const UrlHandler *handler = Url_getHandler(h->url);
    bool scoped = Vfs_isArchiveScope(handler);
    // A scoped URL outside its archive is reopened from the URL alone below. A handler object that
    // is not a scope picks the type directly. Otherwise the zip type gets the first try.
    if (scoped && !insideScope(reinterpret_cast<const ArchiveScope *>(handler), h->url)) {
        r = Res_vfsRetryUnhandled; // out of the archive: chosen again below
    } else if (handler && !scoped) {
        type = handler->streamType;
    } else {
        // Zip members come first: a URL may name a file inside an archive.
        const VfsTypeOps *zip = Vfs_typeOps(context, VfsType_zvfs);
        // The zip type takes the URL by setting h->type to VfsType_zvfs; Res_ok with any other
        // type means it declined. Without a registered zip open this step is skipped.
        r = zip && zip->open ? zip->open(context, h, h->url, mode, &got) : Res_ok;
        if (r == Res_ok && h->type == VfsType_zvfs) {
            h->mode = got;
            *handle = h;
            *accepted = got;
            return Res_ok;
        }
        // Inside an archive's scope only its members open.
        if (r == Res_ok)
            r = scoped ? int(Res_fileCannotOpen) : Vfs_typeForUrl(context, h->url, &type);
    }
    if (r == Res_ok)
        r = openAs(h, type, mode, &got, context);
    // Both the out-of-scope case above and a type whose open answers Res_vfsRetryUnhandled come
    // here for the second choice.
    if (r == Res_vfsRetryUnhandled) {
        // The type will not take the URL with its handler object: choose
        // again from the URL alone, once. The URL came from inside an
        // archive, so it never reaches a local file.
        Url_setHandler(h->url, nullptr);
        r = Vfs_typeForUrl(context, h->url, &type);
        if (r == Res_ok && type == VfsType_file)
            r = Res_fileCannotOpen;
        if (r == Res_ok)
            r = openAs(h, type, mode, &got, context);
    }
    if (r != Res_ok) {
        Vfs_freeHandle(h);
        return r;
    }
    // The mode the type accepted, not the one asked for, becomes the handle's mode, and the
    // wrappers check access against it.
    h->mode = got;
    *handle = h;
    *accepted = got;
    return Res_ok;
}

int Vfs_openMemory(EngineContext *context, const uint8_t *data, size_t length, int own,
                   uint32_t mode, VfsHandle **handle, uint32_t *accepted)
{
    *handle = nullptr;
    *accepted = 0;
    VfsHandle *h = nullptr;
    // Owned data are freed here just as MemFile_open frees them on its own failures, so the caller
    // never frees them once this is called.
    if (Vfs_newHandle(nullptr, &h) != Res_ok) {
        if (own)
            Mem_free(const_cast<uint8_t *>(data));
        return Res_noMemory;
    }
    h->type = VfsType_mem;
    h->ctx = context;
    uint32_t got = 0;
    int r = MemFile_open(context, h, data, length, own, mode, &got);
    if (r != Res_ok) {
        Vfs_freeHandle(h);
        return r;
    }
    h->mode = got;
    *handle = h;
    *accepted = got;
    return Res_ok;
}

int Vfs_openCached(EngineContext *context, const Url *url, uint32_t mode, VfsHandle **handle,
                   uint32_t *accepted, uintptr_t a, uintptr_t b, uintptr_t extra)
{
    *handle = nullptr;
    *accepted = 0;
    // A URL with a handler object bypasses the cache and opens directly.
    if (Url_getHandler(url))
        return Vfs_open(context, url, mode, handle, accepted);
    const VfsTypeEntry *cache = entryOf(context, VfsType_cache);
    if (!cache || !cache->openCached)
        return Res_vfsNoType;
    // The cache-hook bit never reaches the cache: it becomes hookFlag for the host, and the
    // seekable bit takes its place in the mode the cache sees.
    uint32_t hookFlag = (mode & Vfs_modeCacheHook) ? 1 : 0;
    if (hookFlag)
        mode = (mode & ~uint32_t(Vfs_modeCacheHook)) | Vfs_modeSeekable;
    VfsHandle *h = nullptr;
    int r = Vfs_newHandle(url, &h);
    if (r != Res_ok)
        return r;
    h->ctx = context;
    uint32_t cookie = 0;
    // Only URLs whose type has flags are watched by the host. cookie stays 0 for the rest, and 0
    // means unwatched in every wrapper.
    if (Vfs_typeFlagsForUrl(context, url) != 0) {
        r = HostHooks_onOpen(context, url, hookFlag, &cookie);
        if (r != Res_ok) {
            Vfs_freeHandle(h);
            return r;
        }
    }
    // The cache type is set before its open, so the open and every later dispatch use the cache
    // row.
    h->type = VfsType_cache;
    uint32_t got = 0;
    r = cache->openCached(context, h, h->url, mode, &got, extra);
    if (r != Res_ok) {
        // The host was told of the open: tell it the stream is gone.
        if (cookie)
            HostHooks_onClose(context, cookie);
        Vfs_freeHandle(h);
        return r;
    }
    h->mode = got;
    // The cookie is stored only after a successful open, so the Vfs_close on the next failure path
    // reports the close to the host as well.
    h->hookCookie = cookie;
    // A non-zero a hands (a, b) to the cache's progress slot; when that fails, the whole handle is
    // closed.
    if (a) {
        r = Vfs_cacheSlot26(h, a, b);
        if (r != Res_ok) {
            (void)Vfs_close(h); // a close failure leaves nothing to undo here
            return r;
        }
    }
    *handle = h;
    *accepted = got;
    return Res_ok;
}

int Vfs_close(VfsHandle *handle)
{
    if (!handle)
        return Res_ok;
    const VfsTypeOps *row = rowOf(handle);
    // The type closes first, then the host hears of the close, then the handle and its URL copy
    // are freed. The type's close result is returned after all three.
    int r = row && row->close ? row->close(handle) : Res_ok;
    if (handle->hookCookie)
        HostHooks_onClose(handle->ctx, handle->hookCookie);
    Vfs_freeHandle(handle);
    return r;
}

// --------------------------------------------- reading and writing

int Vfs_getReadBufOnce(VfsHandle *handle, size_t want, const uint8_t **ptr, size_t *len)
{
    *ptr = nullptr;
    *len = 0;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->getReadBuf)
        return Res_vfsNotAvailable;
    if (!isReadable(handle))
        return Res_vfsNotOpenedFor;
    // Vfs_maxRequest bounds want for every type, before the type sees it.
    if (want > Vfs_maxRequest)
        return Res_vfsRequestTooLarge;
    // The host hook sees each successful lend with its pointer and length.
    int r = row->getReadBuf(handle, want, ptr, len);
    if (r == Res_ok && handle->hookCookie)
        HostHooks_onBuffer(handle->ctx, handle->hookCookie, handle, *ptr, *len);
    return r;
}

int Vfs_getReadBuf(VfsHandle *handle, size_t want, const uint8_t **ptr, size_t *len)
{
    int r = Vfs_getReadBufOnce(handle, want, ptr, len);
    // On Res_vfsDrainFirst the stream is drained through Vfs_refillDrain, sent back to where the
    // lent buffer began, and asked once more. Any other result passes straight through.
    if (r != Res_vfsDrainFirst)
        return r;
    // The bytes still lent count as consumed by the drain and are then sought back over: with 30
    // bytes lent from offset 100, readDone(30) leaves 130 and the seek returns to 100.
    size_t lent = (handle->mode & Vfs_modeLent) ? *len : 0;
    *ptr = nullptr;
    *len = 0;
    r = Vfs_refillDrain(handle, lent);
    if (r != Res_ok)
        return r;
    return Vfs_getReadBufOnce(handle, want, ptr, len);
}

int Vfs_readDone(VfsHandle *handle, size_t n)
{
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->readDone)
        return Res_vfsNotAvailable;
    if (!isReadable(handle))
        return Res_vfsNotOpenedFor;
    // The host hears only of consumption the type accepted.
    int r = row->readDone(handle, n);
    if (r == Res_ok && handle->hookCookie)
        HostHooks_onConsumed(handle->ctx, handle->hookCookie, n);
    return r;
}

int Vfs_refillDrain(VfsHandle *handle, size_t n)
{
    if (!handle)
        return Res_missingArgument;
    int r = Res_ok;
    // When nothing is lent, n counts for nothing and the seek returns to the current position.
    if (handle->mode & Vfs_modeLent) {
        r = Vfs_readDone(handle, n);
        if (r != Res_ok)
            return r;
    } else {
        n = 0;
    }
    uint64_t position = 0;
    r = Vfs_tell(handle, &position);
    if (r != Res_ok)
        return r;
    for (;;) {
        const uint8_t *p = nullptr;
        size_t len = 0;
        // Each pass lends as much as allowed and consumes all of it. A 0-byte lend marks the end,
        // and its readDone still clears the lend before the loop stops.
        r = Vfs_getReadBufOnce(handle, Vfs_maxRequest, &p, &len);
        if (r != Res_ok) {
            releaseLent(handle);
            return r;
        }
        r = Vfs_readDone(handle, len);
        if (r != Res_ok)
            return r;
        if (len == 0)
            break;
    }
    // Clamped at 0 when n exceeds the told position.
    uint64_t back = position >= n ? position - n : 0;
    return Vfs_seek(handle, back);
}

int Vfs_getWriteBuf(VfsHandle *handle, size_t want, uint8_t **ptr, size_t *len)
{
    *ptr = nullptr;
    *len = 0;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->getWriteBuf)
        return Res_vfsNotAvailable;
    if (!isWritable(handle))
        return Res_vfsNotOpenedFor;
    if (want > Vfs_maxRequest)
        return Res_vfsRequestTooLarge;
    return row->getWriteBuf(handle, want, ptr, len);
}

int Vfs_writeDone(VfsHandle *handle, size_t n)
{
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->writeDone)
        return Res_vfsNotAvailable;
    if (!isWritable(handle))
        return Res_vfsNotOpenedFor;
    // The amount written is held to the same bound as the request.
    if (n > Vfs_maxRequest)
        return Res_vfsRequestTooLarge;
    return row->writeDone(handle, n);
}

int Vfs_readDir(VfsHandle *handle, const char16_t **name)
{
    *name = nullptr;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->readDir)
        return Res_vfsNotAvailable;
    // A listing needs the list mode bit; read access does not do.
    if (!(handle->mode & Vfs_modeList))
        return Res_vfsNotOpenedFor;
    return row->readDir(handle, name);
}

int Vfs_tell(VfsHandle *handle, uint64_t *position)
{
    *position = 0;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->tell)
        return Res_vfsNotAvailable;
    return row->tell(handle, position);
}

int Vfs_seek(VfsHandle *handle, uint64_t position)
{
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->seek)
        return Res_vfsNotAvailable;
    int r = row->seek(handle, position);
    if (r == Res_ok && handle->hookCookie)
        HostHooks_onSeek(handle->ctx, handle->hookCookie, position);
    return r;
}

// -------------------------------------------------------- properties

int Vfs_getInfo(VfsHandle *handle, uint32_t code, uintptr_t *value)
{
    *value = 0;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->getInfo)
        return Res_vfsNotAvailable;
    int r = row->getInfo(handle, code, value);
    // A type that knows no separate type size is asked for the plain size instead.
    if (code == VfsInfo_typeSize && (r == Res_vfsNotAvailable || r == Res_vfsInfoUnknown))
        r = row->getInfo(handle, VfsInfo_size, value);
    return r;
}

int Vfs_setInfo(VfsHandle *handle, uint32_t code, uintptr_t value)
{
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->setInfo)
        return Res_vfsNotAvailable;
    return row->setInfo(handle, code, value);
}

int Vfs_getUrl(VfsHandle *handle, Url **url)
{
    *url = nullptr;
    if (!handle)
        return Res_missingArgument;
    // A type without the flag has nothing to clear.
    (void)Vfs_setInfo(handle, VfsInfo_urlNotRead, 0);
    *url = handle->url;
    // The URL stays owned by the handle and lives until it closes.
    return Res_ok;
}

int Vfs_slot18(VfsHandle *handle, const char *name, char **value)
{
    if (value)
        *value = nullptr;
    // The header slot is used only on cache handles; every other type answers Res_vfsNotAvailable.
    const VfsTypeOps *row = handle ? rowOf(handle) : nullptr;
    // Slot 18 of a type that keeps response headers: (name, value).
    if (!row || !row->getHeader || !name || !value || handle->type != VfsType_cache)
        return Res_vfsNotAvailable;
    return row->getHeader(handle, reinterpret_cast<uintptr_t>(name),
                          reinterpret_cast<uintptr_t>(value));
}

int Vfs_cacheSlot26(VfsHandle *handle, uintptr_t a, uintptr_t b)
{
    const VfsTypeOps *row = handle ? rowOf(handle) : nullptr;
    // Without the slot the answer is Res_vfsNotAvailable, which makes Vfs_openCached close the
    // handle it has just opened.
    return row && row->setProgress ? row->setProgress(handle, a, b) : int(Res_vfsNotAvailable);
}

int Vfs_getFlags(VfsHandle *handle, uint32_t *mode)
{
    *mode = 0;
    if (!handle)
        return Res_missingArgument;
    *mode = handle->mode;
    return Res_ok;
}

int Vfs_notifyMonitor(VfsHandle *handle, uintptr_t value)
{
    // An unwatched stream takes the notice with Res_ok.
    if (!handle || !handle->hookCookie)
        return Res_ok;
    return HostHooks_onNotify(handle->ctx, handle->hookCookie, value);
}

int Vfs_clone(VfsHandle *handle, VfsHandle **newHandle)
{
    *newHandle = nullptr;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (!row || !row->clone)
        return Res_vfsNotAvailable;
    if (!isReadable(handle))
        return Res_vfsNotOpenedFor;
    VfsHandle *c = nullptr;
    // The clone gets its own URL copy and the original's type, MIME data, mode and context before
    // the type's clone slot fills in priv.
    int r = Vfs_newHandle(handle->url, &c);
    if (r != Res_ok)
        return r;
    c->mime = handle->mime;
    c->type = handle->type;
    // A clone starts with nothing lent, whatever the original has out.
    c->mode = handle->mode & ~uint32_t(Vfs_modeLent);
    c->mimeId = handle->mimeId;
    c->ctx = handle->ctx;
    // On failure only the new handle is freed; the original is untouched.
    r = row->clone(handle, c);
    if (r != Res_ok) {
        Vfs_freeHandle(c);
        return r;
    }
    *newHandle = c;
    return Res_ok;
}

int Vfs_subscribe(VfsHandle *handle, VfsEventFn callback, void *arg, uint32_t mask)
{
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (row && row->subscribe)
        return row->subscribe(handle, callback, arg, mask);
    // A type without the slot raises each asked event at once, one call per bit: 1, 2, 4 and 8 of
    // mask, in that order. Higher bits are ignored.
    if (callback) {
        for (uint32_t bit = 1; bit <= 8; bit <<= 1) {
            if (mask & bit)
                callback(handle, arg, bit);
        }
    }
    return Res_ok;
}

int Vfs_getLength32(VfsHandle *handle, uint32_t *length)
{
    *length = 0;
    if (!handle)
        return Res_missingArgument;
    const VfsTypeOps *row = rowOf(handle);
    if (row && row->getLength32)
        return row->getLength32(handle, length);
    uintptr_t value = 0;
    int r = Vfs_getInfo(handle, VfsInfo_size, &value);
    // A null size answer leaves the length at 0 and returns the info result, even when that is
    // Res_ok.
    if (r != Res_ok || !value)
        return r;
    // A length of 4 GiB or more has no 32-bit form: its low word would be
    // a wrong, small length (4 GiB + 3 would read as 3).
    uint64_t size = *reinterpret_cast<const uint64_t *>(value);
    if (size > UINT32_MAX)
        return Res_fileSize;
    *length = uint32_t(size);
    return Res_ok;
}

uint32_t Vfs_events(VfsHandle *handle)
{
    if (!handle)
        return 0;
    const VfsTypeOps *row = rowOf(handle);
    if (row && row->events)
        return row->events(handle);
    // 15 is the four bits 1 | 2 | 4 | 8 that Vfs_subscribe raises for a type without the slot.
    return 15;
}

// ----------------------------------------------------- URL operations

int Vfs_typeForUrl(EngineContext *context, const Url *url, uint32_t *type)
{
    *type = VfsType_none;
    uint32_t scheme = Url_getScheme(url);
    // A URL without a scheme cannot be typed.
    if (scheme == UrlScheme_none)
        return Res_urlIncomplete;
    uint32_t parts = Url_getPartsMask(url);
    uint32_t t;
    // Web addresses get no type here: a complete one answers Res_vfsNoType, and one lacking scheme
    // or host parts answers Res_urlIncomplete.
    if (scheme == UrlScheme_http || scheme == UrlScheme_https) {
        if ((parts & (UrlPart_scheme | UrlPart_host)) != (UrlPart_scheme | UrlPart_host))
            return Res_urlIncomplete;
        return Res_vfsNoType;
    }
    if (scheme == UrlScheme_about) {
        t = VfsType_about;
    } else if (scheme == UrlScheme_cid) {
        t = VfsType_mime;
    } else {
        // Other schemes need scheme, host and path parts, and of them only file has a type.
        const uint32_t need = UrlPart_scheme | UrlPart_host | UrlPart_path;
        if ((parts & need) != need)
            return Res_urlIncomplete;
        if (scheme != UrlScheme_file)
            return Res_vfsNoType;
        t = VfsType_file;
    }
    const UrlHandler *h = Url_getHandler(url);
    const VfsTypeEntry *mime = entryOf(context, VfsType_mime);
    // A registered MIME type may claim the URL's handler object, and it then takes the URL
    // whatever the scheme chose.
    if (h && mime && mime->claimsHandler && mime->claimsHandler(h))
        t = VfsType_mime;
    *type = t;
    return Res_ok;
}

int Vfs_makeDir(EngineContext *context, const Url *url)
{
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    // Each URL operation below follows this pattern: the row from rowForUrl, then
    // Res_vfsNotAvailable when its slot is null.
    return row->makeDir ? row->makeDir(context, url) : Res_vfsNotAvailable;
}

int Vfs_urlOp15(EngineContext *context, const Url *url)
{
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    return row->remove ? row->remove(context, url) : Res_vfsNotAvailable;
}

int Vfs_rename(EngineContext *context, const Url *url, const Url *to)
{
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    return row->rename ? row->rename(context, url, to) : Res_vfsNotAvailable;
}

int Vfs_copy(EngineContext *context, const Url *url, const Url *to)
{
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    return row->copy ? row->copy(context, url, to) : Res_vfsNotAvailable;
}

int Vfs_pathQuery(EngineContext *context, const Url *url, uint32_t code, uintptr_t arg)
{
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    return row->pathQuery ? row->pathQuery(context, url, code, arg) : Res_vfsNotAvailable;
}

int Vfs_openWithArgs(EngineContext *context, const Url *url, const uintptr_t *args)
{
    if (!args)
        return Res_missingArgument;
    const VfsTypeOps *row = nullptr;
    int r = rowForUrl(context, url, &row);
    if (r != Res_ok)
        return r;
    return row->openWithArgs ? row->openWithArgs(url, args) : Res_vfsNotAvailable;
}

int Vfs_handlerQuery(EngineContext *context, const Url *url, uintptr_t *result)
{
    *result = 0;
    UrlHandler *h = Url_getHandler(url);
    if (!h)
        return Res_ok;
    // Handler queries go straight to the handler's type; a URL without a handler object answers 0
    // with Res_ok.
    const VfsTypeOps *row = Vfs_typeOps(context, h->streamType);
    if (!row)
        return Res_vfsNoType;
    return row->handlerQuery ? row->handlerQuery(h, result) : Res_vfsNotAvailable;
}

int Vfs_urlSlot23(EngineContext *context, const Url *url, uintptr_t arg)
{
    const UrlHandler *h = Url_getHandler(url);
    if (!h)
        return Res_ok;
    const VfsTypeOps *row = Vfs_typeOps(context, h->streamType);
    if (!row)
        return Res_vfsNoType;
    return row->closeUrlSource ? row->closeUrlSource(url, arg) : Res_vfsNotAvailable;
}

uint32_t Vfs_getTypeFlags(EngineContext *context, const Url *url)
{
    const VfsTypeOps *row = nullptr;
    return rowForUrl(context, url, &row) == Res_ok ? row->flags : 0;
}

uint32_t Vfs_typeFlagsForUrl(EngineContext *context, const Url *url)
{
    return Vfs_getTypeFlags(context, url);
}

int Vfs_isSecureTyped(EngineContext *context, const Url *url)
{
    // A URL counts here only when its type has flags and its scheme is https.
    return Vfs_getTypeFlags(context, url) != 0 && Url_getScheme(url) == UrlScheme_https;
}

// ------------------------------------------------------------ set-up

int Vfs_initLayer(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    int r = AlienFile_initLayer(context);
    if (r != Res_ok)
        return r;
    // started counts the steps after the file layer that succeeded, so a failure undoes exactly
    // those, in reverse, before the file layer itself.
    int started = 0; // steps after the file layer that came up
    if ((r = RomFs_createTable(context)) == Res_ok) {
        started = 1;
        if ((r = Module_startNoop()) == Res_ok)
            return Res_ok;
    }
    if (started >= 1)
        RomFs_freeTable(context);
    AlienFile_finiLayer(context);
    return r;
}

void Vfs_finiLayer(EngineContext *context)
{
    PlatformState *state = Platform_state(context);
    // A context whose file layer never came up has nothing to finish. Otherwise the steps of
    // Vfs_initLayer are undone in reverse order.
    if (!state || !state->fileLayer)
        return;
    Module_endNoop();
    RomFs_freeTable(context);
    AlienFile_finiLayer(context);
}
