// File URLs and the platform file records.
//
// A file URL's host picks the local directory it maps onto, from the
// environment; the URL's path is decoded and normalised before it is put
// behind that directory, so ".." can never climb out of it. A path then
// opens as one of four kinds of platform record: a built-in file (paths
// under "/okala_dir/", never looked for on disk), a directory listing, a
// memory block registered with the engine ("/RAM:<id>/..."), or a host
// file through the host file services. Reads and writes of host files
// loop until done and check between system calls whether the task was
// asked to stop.
#include "platform/url/file.h"

#include <cstdlib>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/text/charset.h"
#include "core/text/cstr.h"
#include "core/text/fmt.h"
#include "core/text/number.h"
#include "core/text/ustr.h"
#include "core/host/hostservices.h"
#include "platform/api/engine.h"
#include "platform/host/hostfile.h"
#include "platform/url/url.h"
#include "platform/platformstate.h"
#include "platform/vfs/romfs.h"
#include "platform/vfs/vfs.h"

namespace {

constexpr size_t maxTransfer = 0x7fffffff;

HostPlatform *platformOf(EngineContext *context)
{
    if (!context || !context->instance || !context->instance->host)
        return nullptr;
    return context->instance->host->platform;
}

FileLayer *layerOf(EngineContext *context)
{
    PlatformState *state = Platform_state(context);
    return state ? state->fileLayer : nullptr;
}

ExitList *exitListOf(EngineContext *context)
{
    return context && context->instance ? context->instance->exitList : nullptr;
}

// The exit handler of an open host file: when the engine shuts down with
// the file still open, its descriptor is closed so that none outlives the
// engine. The record forgets the descriptor, so a later close cannot hit a
// number the system has given to another file since.
void closeAtExit(void *, void *argument)
{
    AlienFile *f = static_cast<AlienFile *>(argument);
    if (f->fd >= 0) // at exit a close failure leaves nothing to undo
        (void)HostFile_close(platformOf(f->ctx), f->fd);
    f->fd = -1;
    f->exitId = 0;
}

char *toUtf8(const char16_t *s)
{
    char *out = nullptr;
    if (Charset_fromUstr(nullptr, s ? s : u"", &out, CharsetCode_utf8) != Res_ok)
        return nullptr;
    return out;
}

int startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Collapses runs of "/" into one in place; a leading "//" keeps both.
void collapseSlashes(char *path)
{
    char *in = path, *out = path;
    if (in[0] == '/' && in[1] == '/') {
        *out++ = *in++;
        *out++ = *in++;
        while (*in == '/')
            in++;
    }
    while (*in) {
        char c = *in++;
        *out++ = c;
        if (c == '/') {
            while (*in == '/')
                in++;
        }
    }
    *out = 0;
}

// What a path names once mapped.
enum PathKind : int { pathBuiltIn, pathMemory, pathHost };

// Every file operation (open, remove, rename, copy, making directories)
// maps its path here, the same way: converted to UTF-8, runs of "/"
// collapsed (not in a "/file:" path), trailing "/" dropped from a built-in
// path and "/file://root" dropped from the front of a host path. *kind says what the
// path names: a built-in file under "/okala_dir/" (never looked for on
// disk), a registered memory block ("/RAM:"), or a host file. 0 with *out
// new, or 1 out of memory.
int mapPath(const char16_t *path, char **out, PathKind *kind)
{
    *out = nullptr;
    *kind = pathHost;
    char *p = toUtf8(path);
    if (!p)
        return Res_noMemory;
    if (!startsWith(p, "/file:"))
        collapseSlashes(p);
    if (startsWith(p, "/okala_dir/")) {
        size_t n = std::strlen(p);
        while (n > 1 && p[n - 1] == '/')
            p[--n] = 0;
        *kind = pathBuiltIn;
    } else if (startsWith(p, "/RAM:")) {
        *kind = pathMemory;
    } else if (startsWith(p, "/file://root/")) {
        // What follows the root host is an absolute path: its "/" stays, so
        // the file is never looked for relative to the working directory.
        std::memmove(p, p + 12, std::strlen(p + 12) + 1);
    }
    *out = p;
    return Res_ok;
}

// The host open flags of an access mode with its option bits.
uint32_t hostFlags(uint32_t mode)
{
    static constexpr uint32_t table[16] = {0, 2, 9, 1, 13, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    uint32_t flags = table[mode & AlienFile_modeMask];
    flags |= (mode >> 2) & 0x1F00; // options 0x400..0x4000 become host bits 0x100..0x1000
    if (mode & AlienFile_optExclusive)
        flags |= HostFile_exclusive;
    return flags;
}

// A hexadecimal number of 1 to 16 digits at *p; *p moves past it.
int readHex(const char **p, uint64_t *value)
{
    uint64_t v = 0;
    int digits = 0;
    for (const char *s = *p;; s++, digits++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (*s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            break;
        if (digits == 16)
            return 0;
        v = (v << 4) | uint64_t(d);
    }
    if (!digits)
        return 0;
    *p += digits;
    *value = v;
    return 1;
}

RamBlock *findRam(FileLayer *layer, uint32_t id)
{
    for (size_t i = 0; layer && i < layer->ramCount; i++) {
        if (layer->ramBlocks[i].id == id)
            return &layer->ramBlocks[i];
    }
    return nullptr;
}

// "/RAM:" id ["/" length ["/" capacity]] ["/." name]: a registered block.
// The text cannot name more than the registration allows: a larger length
// or capacity, an unknown id and a fourth number are refused with 780.
int openMemory(AlienFile *f, const char *text, uint32_t mode)
{
    if (!(mode & AlienFile_optMemory) || !(mode & (AlienFile_modeRead | AlienFile_modeWriteNew)))
        return Res_fileCannotOpen;
    uint64_t id = 0, length = 0, capacity = 0;
    const char *p = text;
    if (!readHex(&p, &id) || id == 0 || id > 0xFFFFFFFFu)
        return Res_fileCannotOpen;
    if (*p == '/' && p[1] != '.') {
        p++;
        if (!readHex(&p, &length))
            return Res_fileCannotOpen;
    }
    int hasCapacity = 0;
    if (*p == '/' && p[1] != '.') {
        p++;
        if (!readHex(&p, &capacity) || capacity < length)
            return Res_fileCannotOpen;
        hasCapacity = 1;
    } else if (mode & AlienFile_modeWriteNew) {
        return Res_fileCannotOpen;
    }
    if (*p == '/' && p[1] != '.')
        return Res_fileCannotOpen; // a length word is given by registration only
    RamBlock *b = findRam(layerOf(f->ctx), uint32_t(id));
    if (!b)
        return Res_fileCannotOpen;
    size_t known = b->lengthWord ? *b->lengthWord : b->length;
    if (length == 0)
        length = known;
    if (length > known || (hasCapacity && capacity > b->capacity))
        return Res_fileCannotOpen;
    if ((mode & AlienFile_modeWriteNew) && b->capacity == 0)
        return Res_fileCannotOpen;
    f->kind = AlienFile_kindMemory;
    f->fd = 1;
    f->memData = b->data;
    f->memLength = size_t(length);
    f->memCapacity = hasCapacity ? size_t(capacity) : 0;
    f->memLengthWord = b->lengthWord;
    f->position = 0;
    return Res_ok;
}

int openListing(AlienFile *f, const char *path)
{
    HostPlatform *hp = platformOf(f->ctx);
    const char *suffix = HostFile_pathSuffix(hp, path);
    char *full = nullptr;
    if (suffix) {
        size_t n = std::strlen(path) + std::strlen(suffix) + 1;
        if (!(full = static_cast<char *>(Mem_malloc(n))))
            return Res_noMemory;
        Fmt_snprintf(full, n, "%s%s", path, suffix);
        path = full;
    }
    if (!(f->listingPath = Cstr_dup(path))) {
        Mem_free(full);
        return Res_noMemory;
    }
    Mem_free(full);
    // The listing record is the engine's; the host keeps its names in the
    // engine heap until the listing is closed.
    f->listing = static_cast<HostListing *>(Mem_malloc(sizeof(HostListing)));
    if (!f->listing)
        return Res_noMemory;
    const char *name = nullptr;
    int r = HostFile_lsFirst(hp, f->listingPath, f->listing, &name);
    if (r == HostFile_lsFound) {
        f->kind = AlienFile_kindHost;
        f->listingFlag = 1;
        return Res_ok;
    }
    HostFile_lsClose(hp, f->listing);
    Mem_free(f->listing);
    f->listing = nullptr;
    if (r == HostFile_lsNoSlash)
        return Res_fileBadPattern;
    // A listing that failed: the names found did not fit in memory, or
    // there is no such directory, or its path is too long to list.
    if (r == HostFile_lsFailed)
        return HostFile_lastError(hp) == HostFile_noMemoryError(hp) ? Res_noMemory
                                                                    : Res_fileCannotOpen;
    f->kind = AlienFile_kindEmpty; // nothing matches: an empty listing
    return Res_ok;
}

// Keeps the reason of a host call that just failed.
void noteError(EngineContext *context)
{
    if (FileLayer *layer = layerOf(context))
        layer->lastError = HostFile_lastError(platformOf(context));
}

// 1 when the host's file system refuses a change of the kind now (a
// read-only folder).
int refusesChange(EngineContext *, uint32_t kind = Host_fileModify)
{
    uint64_t none = 0;
    return Host_fileChange(kind, &none) != 0;
}

// Forces the descriptor's written data out to the disk: 0, or -1 when the
// host refuses it or the sync fails.
int syncHost(AlienFile *f, int fd)
{
    if (refusesChange(f->ctx, Host_fileSync))
        return -1;
    return HostFile_sync(platformOf(f->ctx), fd);
}

int openHost(AlienFile *f, const char *path, uint32_t mode)
{
    HostPlatform *hp = platformOf(f->ctx);
    if ((mode & AlienFile_modeMask) != AlienFile_modeRead && refusesChange(f->ctx))
        return Res_fileCannotOpen;
    uint32_t flags = hostFlags(mode) | 16;
    int fd = HostFile_open(hp, path, flags);
    if (fd == -2) { // open on demand: every transfer opens and closes
        if (!(f->keptPath = Cstr_dup(path)))
            return Res_noMemory;
        f->keptFlags = flags;
    } else if (fd < 0) {
        noteError(f->ctx);
        return Res_fileCannotOpen;
    }
    f->fd = fd;
    f->kind = AlienFile_kindHost;
    f->position = 0;
    ExitList *exits = exitListOf(f->ctx);
    if (fd >= 0 && exits) {
        int32_t id = 0;
        int r = ExitList_add(exits, closeAtExit, f, &id);
        if (r != Res_ok) {
            // A file this open made itself (created exclusively, so nobody
            // else has it) goes again: a failed open leaves nothing on disk.
            if (mode & AlienFile_optExclusive) {
                (void)HostFile_close(hp, fd); // the file is removed next
                f->fd = -1;
                (void)HostFile_remove(hp, path); // a file left behind is only untidy
            }
            return r; // the caller's close closes the descriptor
        }
        f->exitId = uint32_t(id);
    }
    if ((mode & AlienFile_modeAtEnd) && fd >= 0) {
        HostStat st{};
        uint64_t size = 0;
        int ok = HostFile_seek(hp, fd, nullptr, HostFile_seekEnd) >= 0 &&
                 HostFile_stat(hp, fd, &st) == 0 && HostFile_statSize(hp, fd, &st, &size) == 0;
        HostFile_freeStat(hp, fd, &st);
        if (!ok)
            return Res_fileCannotOpen;
        f->position = size;
    }
    return Res_ok;
}

// Opens an on-demand descriptor and moves it to the record's position.
int openOnDemand(AlienFile *f)
{
    HostPlatform *hp = platformOf(f->ctx);
    int fd = HostFile_open(hp, f->keptPath, f->keptFlags);
    if (fd < 0)
        return -1;
    int64_t at = int64_t(f->position);
    if (HostFile_seek(hp, fd, &at, HostFile_seekSet) < 0) {
        (void)HostFile_close(hp, fd); // a close failure leaves nothing to undo here
        return -1;
    }
    return fd;
}

// The directory of an environment variable is UTF-8 text, like every path
// the engine hands the system.
char16_t *joinPath(const char *prefix, const char16_t *path)
{
    char16_t *wide = nullptr;
    if (Charset_toUstr(nullptr, prefix ? prefix : "", &wide, CharsetCode_utf8) != Res_ok)
        return nullptr;
    char16_t *out = Ustr_appendDup(wide, path);
    if (!out)
        Mem_free(wide);
    return out;
}

// 1 when a ".." segment is left in a normalised path.
int climbs(const char16_t *path)
{
    for (const char16_t *p = path; *p; p++) {
        if (p[0] == u'/' && p[1] == u'.' && p[2] == u'.' && (p[3] == u'/' || p[3] == 0))
            return 1;
    }
    return 0;
}

} // namespace

// ------------------------------------------------------------ the layer

namespace {

// Ends the layer's two locks and frees the second.
void Vfs_destroyLocks(FileLayer *layer)
{
    Lock_fini(&layer->tempLock);
    if (layer->secondLock)
        Lock_fini(layer->secondLock);
    Mem_free(layer->secondLock);
    layer->secondLock = nullptr;
}

} // namespace

int AlienFile_initLayer(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    HostFile_startHook(platformOf(context));
    AlienFile_finiLayer(context);
    FileLayer *layer = static_cast<FileLayer *>(Mem_calloc(1, sizeof(FileLayer)));
    Lock *second = static_cast<Lock *>(Mem_calloc(1, sizeof(Lock)));
    PlatformState *state = layer && second ? Platform_makeState(context) : nullptr;
    if (!state) {
        Mem_free(layer);
        Mem_free(second);
        return Res_noMemory;
    }
    Lock_init(context, &layer->tempLock);
    Lock_init(context, second);
    layer->secondLock = second;
    layer->ramNextId = 1;
    state->fileLayer = layer;
    return Res_ok;
}

void AlienFile_finiLayer(EngineContext *context)
{
    FileLayer *layer = layerOf(context);
    if (!layer)
        return;
    HostFile_endHook(platformOf(context));
    Vfs_destroyLocks(layer);
    Mem_free(layer->ramBlocks);
    Mem_free(layer);
    Platform_state(context)->fileLayer = nullptr;
    Platform_dropEmptyState(context);
}

// --------------------------------------------------- memory-block registry

int AlienFile_ramRegister(EngineContext *context, void *data, size_t length, size_t capacity,
                          size_t *lengthWord, uint32_t *id)
{
    *id = 0;
    FileLayer *layer = layerOf(context);
    if (!layer || !data)
        return Res_missingArgument;
    for (size_t i = 0; i < layer->ramCount; i++) {
        RamBlock &b = layer->ramBlocks[i];
        if (b.data == data && b.length == length && b.capacity == capacity &&
            b.lengthWord == lengthWord) {
            *id = b.id;
            return Res_ok;
        }
    }
    if (layer->ramCount == layer->ramCapacity) {
        size_t cap = layer->ramCapacity ? layer->ramCapacity * 2 : 8;
        void *grown = Mem_realloc(layer->ramBlocks, cap * sizeof(RamBlock));
        if (!grown)
            return Res_noMemory;
        layer->ramBlocks = static_cast<RamBlock *>(grown);
        layer->ramCapacity = cap;
    }
    uint32_t next = layer->ramNextId;
    while (next == 0 || findRam(layer, next))
        next++;
    layer->ramNextId = next + 1;
    layer->ramBlocks[layer->ramCount++] =
        RamBlock{next, static_cast<uint8_t *>(data), length, capacity, lengthWord};
    *id = next;
    return Res_ok;
}

void AlienFile_ramRelease(EngineContext *context, const void *address)
{
    FileLayer *layer = layerOf(context);
    if (!layer)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < layer->ramCount; i++) {
        if (layer->ramBlocks[i].data != address)
            layer->ramBlocks[kept++] = layer->ramBlocks[i];
    }
    layer->ramCount = kept;
}

int AlienFile_ramUrl(EngineContext *context, const void *address, size_t length,
                     const char *extension, Url **url)
{
    *url = nullptr;
    // The URL is made in a 64-byte buffer: an extension that does not fit
    // whole is refused before anything is registered (cut short, it would
    // name another type).
    static constexpr size_t kUrlBuffer = 64;
    static constexpr size_t kFixedPart = sizeof("file://localhost/RAM:00000000/00000000/.") - 1;
    if (!address || !extension || length > 0xFFFFFFFFu ||
        std::strlen(extension) >= kUrlBuffer - kFixedPart)
        return Res_missingArgument;
    uint32_t id = 0;
    int r = AlienFile_ramRegister(context, const_cast<void *>(address), length, 0, nullptr, &id);
    if (r != Res_ok)
        return r;
    char text[kUrlBuffer];
    Fmt_snprintf(text, sizeof text, "file://localhost/RAM:%08x/%08x/.%s", id, unsigned(length),
                 extension);
    char16_t *wide = Ustr_fromCstr(text);
    if (!wide)
        return Res_noMemory;
    *url = Url_newMarked(wide);
    Mem_free(wide);
    return *url ? Res_ok : Res_noMemory;
}

// ------------------------------------------------------------ file URLs

const char *Env_getDirectory(const char *name)
{
    const char *v = std::getenv(name);
    if (!v && name && std::strcmp(name, "OKALA_DIRECTORY_RO") == 0)
        v = std::getenv("OKALA_DIRECTORY");
    return v;
}

int File_urlToPath(EngineContext *, const Url *url, char16_t **path)
{
    *path = nullptr;
    if (!url || !url->host)
        return Res_urlIncomplete;
    const char16_t *host = url->host;
    const char *prefix;
    if (Ustr_cmp(host, u"root") == 0)
        prefix = "";
    else if (!host[0] || Ustr_cmp(host, u"localhost") == 0)
        prefix = std::getenv("OKALA_DIRECTORY");
    else if (Ustr_cmp(host, u"resource") == 0)
        prefix = Env_getDirectory("OKALA_DIRECTORY_RO");
    else if (Ustr_cmp(host, u"home") == 0)
        prefix = std::getenv("OKALA_FSROOT");
    else
        return Res_fileBadHost;

    char16_t *decoded = nullptr;
    if (!Url_getPart(url, UrlPart_path, &decoded))
        return Res_noMemory;
    // Normalise before joining: the path is read from its own root, so no
    // "." or ".." can take it outside the mapped directory.
    char16_t *rooted = decoded && decoded[0] == u'/' ? decoded : nullptr;
    if (!rooted) {
        rooted = Ustr_appendDup(Ustr_dup(u"/"), decoded);
        Mem_free(decoded);
        if (!rooted)
            return Res_noMemory;
    }
    Url_removeDotSegments(rooted);
    if (climbs(rooted)) {
        Mem_free(rooted);
        return Res_fileBadHost;
    }
    *path = joinPath(prefix, rooted);
    Mem_free(rooted);
    return *path ? Res_ok : Res_noMemory;
}

// ------------------------------------------------- saving over a file

namespace {

// The host path (UTF-8, new) of a file URL that names a host file; null
// with *failure set otherwise (Res_fileCannotOpen for built-in files and
// memory blocks).
char *hostPathOfUrl(EngineContext *context, const Url *url, int *failure)
{
    char16_t *wide = nullptr;
    *failure = File_urlToPath(context, url, &wide);
    if (*failure != Res_ok)
        return nullptr;
    char *p = nullptr;
    PathKind kind;
    *failure = mapPath(wide, &p, &kind);
    Mem_free(wide);
    if (*failure == Res_ok && kind != pathHost) {
        Mem_free(p);
        p = nullptr;
        *failure = Res_fileCannotOpen;
    }
    return p;
}

} // namespace

int File_followLinks(EngineContext *context, const Url *url, Url **out)
{
    *out = nullptr;
    int r = Res_ok;
    char *p = hostPathOfUrl(context, url, &r);
    if (!p) {
        if (r == Res_noMemory)
            return r;
        *out = Url_copy(url);
        return *out ? Res_ok : Res_noMemory;
    }
    constexpr size_t room = 4096;
    char *real = static_cast<char *>(Mem_malloc(room + 12));
    if (!real) {
        Mem_free(p);
        return Res_noMemory;
    }
    std::memcpy(real, "file://root", 11);
    if (HostFile_realPath(platformOf(context), p, real + 11, room) != 0 || real[11] != '/') {
        Mem_free(p);
        Mem_free(real);
        *out = Url_copy(url);
        return *out ? Res_ok : Res_noMemory;
    }
    Mem_free(p);
    r = Url_newFromUserString(real, out, 1);
    Mem_free(real);
    return r;
}

namespace {

// The permission bits a file put in the place of target (a host path)
// takes: the target's, or those of a new file of the user when there is
// none.
uint32_t modeFor(HostPlatform *hp, const char *target)
{
    uint32_t mode = 0;
    if (HostFile_getMode(hp, target, &mode) != 0)
        mode = HostFile_newFileMode(hp);
    return mode;
}

// Renames from over to (host paths) in one step: 0 or Res_fileRename.
int renameOver(EngineContext *context, const char *from, const char *to)
{
    if (refusesChange(context, Host_fileRename))
        return Res_fileRename;
    if (HostFile_rename(platformOf(context), from, to) != 0) {
        noteError(context);
        return Res_fileRename;
    }
    return Res_ok;
}

} // namespace

int File_replace(EngineContext *context, const Url *replacement, const Url *target)
{
    int r = Res_ok;
    char *from = hostPathOfUrl(context, replacement, &r);
    char *to = from ? hostPathOfUrl(context, target, &r) : nullptr;
    if (from && to) {
        HostPlatform *hp = platformOf(context);
        // A replacement that has the mode already (given it through its
        // descriptor) is not changed by name. A mode the system does not
        // take leaves the replacement's own.
        uint32_t mode = modeFor(hp, to), has = 0;
        if (HostFile_getMode(hp, from, &has) != 0 || has != mode)
            (void)HostFile_setMode(hp, from, mode);
        r = renameOver(context, from, to);
    }
    Mem_free(from);
    Mem_free(to);
    return r;
}

int File_takeModeOf(EngineContext *context, VfsHandle *stream, const Url *model)
{
    FileStream *fs =
        stream && stream->type == VfsType_file ? static_cast<FileStream *>(stream->priv) : nullptr;
    AlienFile *f = fs ? fs->file : nullptr;
    if (!f || f->kind != AlienFile_kindHost || f->fd < 0)
        return Res_missingArgument;
    int r = Res_ok;
    char *path = hostPathOfUrl(context, model, &r);
    if (path) {
        HostPlatform *hp = platformOf(context);
        // A mode the system does not take leaves the file's own.
        (void)HostFile_setModeOf(hp, f->fd, modeFor(hp, path));
    }
    Mem_free(path);
    return r;
}

int File_replaceWith(EngineContext *context, VfsHandle *stream, const Url *replacement,
                     const Url *target)
{
    // The mode goes to the file through its descriptor: the name is not
    // looked up again until the rename, so nothing put at it meanwhile is
    // changed.
    int r = File_takeModeOf(context, stream, target);
    char *from = r == Res_ok ? hostPathOfUrl(context, replacement, &r) : nullptr;
    char *to = from ? hostPathOfUrl(context, target, &r) : nullptr;
    // The file is renamed only while its name still leads to it: a name
    // that something else took meanwhile is not moved over the target.
    if (r == Res_ok) {
        AlienFile *f = static_cast<FileStream *>(stream->priv)->file;
        if (!HostFile_isNamed(platformOf(context), f->fd, from))
            r = Res_fileRename;
    }
    // The close writes out what is buffered and waits for the disk: its
    // failure is the save's.
    int closed = Vfs_close(stream);
    if (r == Res_ok)
        r = closed;
    if (r == Res_ok)
        r = renameOver(context, from, to);
    Mem_free(from);
    Mem_free(to);
    return r;
}

int File_isDeviceName(const char *path)
{
    if (!path || startsWith(path, "/file:"))
        return 0;
    // The path's first characters with runs of "/" collapsed: the engine
    // reads "//okala_dir" as its own files in some places and the file
    // system reads it as "/okala_dir", so any spelling of the name counts.
    char head[16];
    size_t n = 0;
    const char *in = path;
    while (*in && n + 1 < sizeof head) {
        char c = *in++;
        head[n++] = c;
        while (c == '/' && *in == '/')
            in++;
    }
    head[n] = 0;
    return startsWith(head, "/RAM:") || startsWith(head, "/okala_dir/");
}

int File_setNewFileMode(EngineContext *context, const Url *url)
{
    int r = Res_ok;
    char *p = hostPathOfUrl(context, url, &r);
    if (!p)
        return r;
    HostPlatform *hp = platformOf(context);
    r = HostFile_setMode(hp, p, HostFile_newFileMode(hp)) == 0 ? Res_ok : Res_fileCannotOpen;
    Mem_free(p);
    return r;
}

// ------------------------------------------------------ platform records

int AlienFile_open(EngineContext *context, AlienFile **record, const char16_t *path, uint32_t mode)
{
    *record = nullptr;
    char *p = nullptr;
    PathKind kind;
    int r = mapPath(path, &p, &kind);
    if (r != Res_ok)
        return r;
    AlienFile *f = nullptr;
    if (kind == pathBuiltIn) {
        int handled = 0;
        r = RomFs_open(context, &f, p, mode, &handled);
        if (r == Res_ok && !handled)
            r = Res_fileCannotOpen;
        Mem_free(p);
        if (r == Res_ok)
            *record = f;
        return r;
    }

    f = static_cast<AlienFile *>(Mem_calloc(1, sizeof(AlienFile)));
    if (!f) {
        Mem_free(p);
        return Res_noMemory;
    }
    f->ctx = context;
    f->fd = -1;
    f->romCursor = -1;
    if ((mode & AlienFile_modeMask) == AlienFile_modeList)
        r = openListing(f, p);
    else if (kind == pathMemory)
        r = openMemory(f, p + 5, mode);
    else
        r = openHost(f, p, mode);
    Mem_free(p);
    if (r != Res_ok) {
        (void)AlienFile_close(f); // a close failure leaves nothing to undo here
        return r;
    }
    *record = f;
    return Res_ok;
}

int AlienFile_close(AlienFile *f)
{
    if (!f)
        return Res_ok;
    int r = Res_ok;
    int handled = 0;
    (void)RomFs_close(f, &handled); // a close failure leaves nothing to undo here
    if (f->exitId) {
        int32_t id = int32_t(f->exitId);
        ExitList_remove(exitListOf(f->ctx), &id);
        f->exitId = 0;
    }
    HostPlatform *hp = platformOf(f->ctx);
    if (!handled && f->kind == AlienFile_kindHost) {
        // What was written reaches the disk before the close reports
        // success: a save that succeeds has its data safe.
        if (f->fd >= 0 && f->unsynced && syncHost(f, f->fd) != 0) {
            noteError(f->ctx);
            r = Res_fileWrite;
        }
        f->unsynced = 0;
        if (f->fd >= 0 && HostFile_close(hp, f->fd) != 0)
            r = Res_fileWrite;
        HostFile_lsClose(hp, f->listing);
    }
    Mem_free(f->listing);
    Mem_free(f->listingPath);
    Mem_free(f->entryName);
    Mem_free(f->keptPath);
    Mem_free(f);
    return r;
}

int AlienFile_read(AlienFile *f, void *buffer, size_t *n)
{
    size_t want = *n;
    *n = 0;
    if (!f)
        return Res_fileRead;
    int handled = 0;
    size_t count = want;
    (void)RomFs_read(f, buffer, &count, &handled); // handled says whether it answered
    if (handled) {
        *n = count;
        return Res_ok;
    }
    if (f->kind == AlienFile_kindMemory) {
        uint64_t left = f->position < f->memLength ? f->memLength - f->position : 0;
        count = left < want ? size_t(left) : want;
        if (count)
            std::memcpy(buffer, f->memData + f->position, count);
        f->position += count;
        *n = count;
        return Res_ok;
    }
    if (f->kind != AlienFile_kindHost || f->listingPath)
        return Res_fileRead;
    HostPlatform *hp = platformOf(f->ctx);
    int fd = f->fd;
    if (fd == -2 && (fd = openOnDemand(f)) < 0)
        return Res_fileRead;
    int r = Res_ok;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < want) {
        if (Task_checkStop(f->ctx) != Res_ok) {
            r = Res_stopRequested;
            break;
        }
        size_t ask = want - done < maxTransfer ? want - done : maxTransfer;
        int64_t got = HostFile_read(hp, fd, out + done, ask);
        if (got < 0) {
            r = Res_fileRead;
            break;
        }
        if (got == 0)
            break;
        done += size_t(got);
        f->position += uint64_t(got);
    }
    if (f->fd == -2 && HostFile_close(hp, fd) != 0 && r == Res_ok)
        r = Res_fileRead;
    *n = done;
    return r;
}

int AlienFile_write(AlienFile *f, const void *buffer, size_t n)
{
    if (!f || RomFs_isEntry(f))
        return Res_fileWrite;
    if (f->kind == AlienFile_kindMemory) {
        if (f->position > f->memCapacity || n > f->memCapacity - f->position)
            return Res_fileWrite;
        if (n)
            std::memcpy(f->memData + f->position, buffer, n);
        f->position += n;
        if (f->position > f->memLength)
            f->memLength = size_t(f->position);
        if (f->memLengthWord)
            *f->memLengthWord = size_t(f->position);
        return Res_ok;
    }
    if (f->kind != AlienFile_kindHost || f->listingPath)
        return Res_fileWrite;
    HostPlatform *hp = platformOf(f->ctx);
    int fd = f->fd;
    if (fd == -2) {
        if ((fd = openOnDemand(f)) < 0)
            return Res_fileWrite;
        f->keptFlags &= ~uint32_t(HostFile_truncate); // later reopenings keep the data
    }
    int r = Res_ok;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    // A full disk takes what fits of this write, then fails it.
    uint64_t room = n;
    if (Host_fileChange(Host_fileWrite, &room) != 0) {
        if (room < n)
            n = size_t(room);
        r = Res_fileWrite;
        if (FileLayer *layer = layerOf(f->ctx))
            layer->lastError = HostFile_diskFullError(hp);
    }
    size_t done = 0;
    while (done < n) {
        if (Task_checkStop(f->ctx) != Res_ok) {
            r = Res_stopRequested;
            break;
        }
        size_t ask = n - done < maxTransfer ? n - done : maxTransfer;
        int64_t put = HostFile_write(hp, fd, in + done, ask);
        if (put <= 0) {
            noteError(f->ctx);
            r = Res_fileWrite;
            break;
        }
        done += size_t(put);
        f->position += uint64_t(put);
    }
    // A descriptor opened for this write alone is synchronised before it
    // closes; one kept open is synchronised once, at the file's close, so
    // that a file written in many pieces is not forced to the disk for
    // every piece.
    if (f->fd == -2) {
        if (syncHost(f, fd) != 0 && r == Res_ok) {
            noteError(f->ctx);
            r = Res_fileWrite;
        }
    } else if (done > 0) {
        f->unsynced = 1;
    }
    if (f->fd == -2 && HostFile_close(hp, fd) != 0 && r == Res_ok) {
        noteError(f->ctx);
        r = Res_fileWrite;
    }
    return r;
}

int AlienFile_tell(AlienFile *f, uint64_t *position)
{
    *position = f ? f->position : 0;
    return Res_ok;
}

int AlienFile_seek(AlienFile *f, uint64_t offset)
{
    if (!f || offset > uint64_t(INT64_MAX))
        return Res_fileSeek;
    int handled = 0;
    (void)RomFs_seek(f, offset, &handled); // handled says whether it answered
    if (handled)
        return Res_ok;
    if (f->kind == AlienFile_kindHost && f->fd >= 0) {
        int64_t at = int64_t(offset);
        if (HostFile_seek(platformOf(f->ctx), f->fd, &at, HostFile_seekSet) < 0)
            return Res_fileSeek;
    }
    f->position = offset;
    return Res_ok;
}

int AlienFile_getSize(AlienFile *f, uint64_t *size)
{
    *size = 0;
    if (!f)
        return Res_fileSize;
    int handled = 0;
    RomFs_size(f, size, &handled);
    if (handled)
        return Res_ok;
    if (f->kind == AlienFile_kindMemory) {
        *size = f->memLength;
        return Res_ok;
    }
    if (f->kind != AlienFile_kindHost || f->fd < 0)
        return Res_fileSize;
    HostPlatform *hp = platformOf(f->ctx);
    HostStat st{};
    int ok = HostFile_stat(hp, f->fd, &st) == 0 && HostFile_statSize(hp, f->fd, &st, size) == 0;
    HostFile_freeStat(hp, f->fd, &st);
    return ok ? Res_ok : Res_fileSize;
}

int AlienFile_readDirEntry(EngineContext *, AlienFile *f, const char16_t **name)
{
    *name = nullptr;
    if (!f)
        return Res_ok;
    int handled = 0;
    int r = RomFs_readDir(f, name, &handled);
    if (handled)
        return r;
    Mem_free(f->entryName);
    f->entryName = nullptr;
    if (f->kind != AlienFile_kindHost || !f->listing)
        return Res_ok;
    HostPlatform *hp = platformOf(f->ctx);
    const char *entry = nullptr;
    int found;
    if (f->listingFlag) {
        f->listingFlag = 0;
        found = HostFile_lsCurrent(hp, f->listingPath, f->listing, &entry);
    } else {
        found = HostFile_lsNext(hp, f->listingPath, f->listing, &entry);
    }
    f->listingStarted = 1;
    if (found != HostFile_lsFound)
        return Res_ok;
    r = Charset_toUstr(nullptr, entry, &f->entryName, CharsetCode_utf8);
    HostFile_nameDone(hp, entry);
    if (r != Res_ok)
        return r;
    *name = f->entryName;
    return Res_ok;
}

int AlienFile_getHandle(AlienFile *, uintptr_t *value)
{
    if (value)
        *value = 0;
    return Res_vfsNotAvailable;
}

namespace {

// The host path of a change (making, removing, renaming, copying): mapped
// as opening maps it, and refused (null) unless it names a host file that
// may be changed: built-in files and memory blocks are never looked for on
// disk, and a read-only folder (as the host sees it) refuses every change. *failure
// is 1 out of memory, else the caller's own code.
char *changeablePath(EngineContext *context, const char16_t *path, int *failure)
{
    char *p = nullptr;
    PathKind kind;
    if (mapPath(path, &p, &kind) != Res_ok) {
        *failure = Res_noMemory;
        return nullptr;
    }
    if (kind != pathHost || refusesChange(context)) {
        Mem_free(p);
        return nullptr;
    }
    return p;
}

} // namespace

// The directories are named in UTF-8 like every other path handed to the
// host: a narrower conversion (non-ASCII characters as "?") would make
// directories other than the ones the file is then opened in.
int AlienFile_makeDirs(EngineContext *context, const char16_t *path)
{
    int r = Res_fileCannotOpen;
    char *p = changeablePath(context, path, &r);
    if (!p)
        return r;
    HostPlatform *hp = platformOf(context);
    r = Res_ok;
    for (size_t i = 1; p[i] && r == Res_ok; i++) {
        if (p[i] != '/' && p[i] != '\\')
            continue;
        char keep = p[i];
        p[i] = 0;
        if (HostFile_mkdir(hp, p) != 0)
            r = Res_fileCannotOpen;
        p[i] = keep;
    }
    Mem_free(p);
    return r;
}

int AlienFile_remove(EngineContext *context, const char16_t *path)
{
    int r = Res_fileRemove;
    char *p = changeablePath(context, path, &r);
    if (!p)
        return r;
    r = HostFile_remove(platformOf(context), p) == 0 ? Res_ok : Res_fileRemove;
    Mem_free(p);
    return r;
}

int AlienFile_rename(EngineContext *context, const char16_t *from, const char16_t *to)
{
    int r = Res_fileRename;
    char *a = changeablePath(context, from, &r);
    char *b = a ? changeablePath(context, to, &r) : nullptr;
    if (a && b && refusesChange(context, Host_fileRename)) {
        r = Res_fileRename;
    } else if (a && b) {
        r = HostFile_rename(platformOf(context), a, b) == 0 ? Res_ok : Res_fileRename;
        if (r == Res_fileRename)
            noteError(context);
    }
    Mem_free(a);
    Mem_free(b);
    return r;
}

int AlienFile_copy(EngineContext *context, const char16_t *from, const char16_t *to)
{
    int r = Res_fileCopy;
    char *a = changeablePath(context, from, &r);
    char *b = a ? changeablePath(context, to, &r) : nullptr;
    if (a && b)
        r = HostFile_copy(platformOf(context), a, b) == 0 ? Res_ok : Res_fileCopy;
    Mem_free(a);
    Mem_free(b);
    return r;
}

// ------------------------------------------------------- temporary files

namespace {

// Makes the temporary file of File_createTemp: its URL and the descriptor
// it was created with (open for writing), or the error.
int createTemp(EngineContext *context, const char16_t *directory, const char16_t *prefix, Url **url,
               int *descriptor)
{
    *url = nullptr;
    *descriptor = -1;
    char *dir = toUtf8(directory);
    if (!dir)
        return Res_noMemory;
    if (!prefix)
        prefix = u"";
    // The name is "<directory>/<prefix>" and 16 hexadecimal digits the host
    // draws from the system's random source: nobody can plant a link or a
    // file at it beforehand, and the host creates it exclusively, never
    // through a link, passing over a name that is taken.
    int n = Fmt_snprintf(nullptr, 0, "%s/%S", dir, prefix);
    char *stem = static_cast<char *>(Mem_malloc(size_t(n) + 17));
    if (!stem) {
        Mem_free(dir);
        return Res_noMemory;
    }
    Fmt_snprintf(stem, size_t(n) + 1, "%s/%S", dir, prefix);
    Mem_free(dir);
    FileLayer *layer = layerOf(context);
    if (layer)
        Lock_acquire(&layer->tempLock);
    Url *stemUrl = nullptr;
    int r = Url_newFromUserString(stem, &stemUrl, 1);
    char *hostStem = r == Res_ok ? hostPathOfUrl(context, stemUrl, &r) : nullptr;
    Url_free(stemUrl);
    size_t room = hostStem ? std::strlen(hostStem) + 17 : 0;
    char *made = hostStem ? static_cast<char *>(Mem_malloc(room)) : nullptr;
    if (hostStem && !made)
        r = Res_noMemory;
    if (made && refusesChange(context)) {
        r = Res_fileCannotOpen;
    } else if (made) {
        HostPlatform *hp = platformOf(context);
        int fd = HostFile_createTemp(hp, hostStem, made, room);
        if (fd < 0) {
            noteError(context);
            r = Res_fileCannotOpen;
        } else {
            // The URL is the stem's with the same digits: it must name the
            // file just made (a stem the URL reads otherwise, as a query or
            // a fragment, does not). The host may spell the path a little
            // differently (a leading "//" is used from its second "/"):
            // the digits are the last 16 characters of its name.
            const char *digits = made + std::strlen(made) - 16;
            std::memcpy(stem + n, digits, 17);
            Url *candidate = nullptr;
            r = Url_newFromUserString(stem, &candidate, 1);
            char *check = r == Res_ok ? hostPathOfUrl(context, candidate, &r) : nullptr;
            if (r == Res_ok && (std::strncmp(check, hostStem, room - 17) != 0 ||
                                std::strcmp(check + room - 17, digits) != 0))
                r = Res_fileCannotOpen;
            Mem_free(check);
            if (r == Res_ok) {
                *url = candidate;
                *descriptor = fd;
            } else {
                Url_free(candidate);
                (void)HostFile_close(hp, fd);    // the file goes next
                (void)HostFile_remove(hp, made); // the file is this call's own, and empty
            }
        }
    }
    if (layer)
        Lock_release(&layer->tempLock);
    Mem_free(made);
    Mem_free(hostStem);
    Mem_free(stem);
    return r;
}

// Removes the file of a temporary URL this layer made, when a later step
// fails: the file is the call's own and empty.
void removeTemp(EngineContext *context, const Url *url)
{
    int r = Res_ok;
    char *path = hostPathOfUrl(context, url, &r);
    if (path)
        (void)HostFile_remove(platformOf(context), path); // a file left behind is only untidy
    Mem_free(path);
}

} // namespace

int File_createTemp(EngineContext *context, const char16_t *directory, const char16_t *prefix,
                    Url **url)
{
    int fd = -1;
    int r = createTemp(context, directory, prefix, url, &fd);
    if (r == Res_ok && HostFile_close(platformOf(context), fd) != 0) {
        noteError(context);
        removeTemp(context, *url);
        Url_free(*url);
        *url = nullptr;
        r = Res_fileCannotOpen;
    }
    return r;
}

int File_createTempStream(EngineContext *context, const char16_t *directory, const char16_t *prefix,
                          Url **url, VfsHandle **stream)
{
    *stream = nullptr;
    int fd = -1;
    int r = createTemp(context, directory, prefix, url, &fd);
    if (r != Res_ok)
        return r;
    // The stream writes through the descriptor the file was created with:
    // the name is never opened again, so nothing put at it in the
    // meantime (a link in a shared folder) is written through.
    AlienFile *f = static_cast<AlienFile *>(Mem_calloc(1, sizeof(AlienFile)));
    if (f) {
        f->ctx = context;
        f->fd = fd;
        f->romCursor = -1;
        f->kind = AlienFile_kindHost;
        ExitList *exits = exitListOf(context);
        int32_t id = 0;
        if (exits && (r = ExitList_add(exits, closeAtExit, f, &id)) == Res_ok)
            f->exitId = uint32_t(id);
        if (r == Res_ok)
            r = FileStream_adopt(context, f, *url, stream);
        if (r != Res_ok)
            (void)AlienFile_close(f); // closes the descriptor; the file goes next
    } else {
        r = Res_noMemory;
        (void)HostFile_close(platformOf(context), fd); // the file goes next
    }
    if (r != Res_ok) {
        removeTemp(context, *url);
        Url_free(*url);
        *url = nullptr;
    }
    return r;
}

int AlienFile_lastError(EngineContext *context)
{
    FileLayer *layer = layerOf(context);
    return layer ? layer->lastError : 0;
}

void AlienFile_clearError(EngineContext *context)
{
    if (FileLayer *layer = layerOf(context))
        layer->lastError = 0;
}
