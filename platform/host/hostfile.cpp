// Host file services over POSIX.
//
// Thin layers over the system library. What they add: the mapping of the
// engine's open flags and seek origins, the regular-file check on open
// (so that a directory, a device or a pipe is never read as a document),
// listings filtered by a file-name pattern, a chunked copy that cleans up
// after itself, and console messages that start with "alien-file".
#include "platform/host/hostfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/mem/mem.h"

namespace {

const char *hostPath(const char *path)
{
    return path && path[0] == '/' && path[1] == '/' ? path + 1 : path;
}

int openFlags(uint32_t flags)
{
    int f;
    if (flags & HostFile_readOnly)
        f = O_RDONLY;
    else if (flags & HostFile_writeOnly)
        f = O_WRONLY;
    else
        f = O_RDWR;
    if (flags & HostFile_create) {
        f |= O_CREAT;
        // A new file is made where the name says, never where a link
        // planted at the name leads.
        if (flags & HostFile_exclusive)
            f |= O_EXCL | O_NOFOLLOW;
    }
    if (flags & HostFile_truncate)
        f |= O_TRUNC;
    return f | O_CLOEXEC;
}

int64_t readAll(int fd, void *buffer, size_t length)
{
    for (;;) {
        ssize_t n = read(fd, buffer, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int writeAll(int fd, const uint8_t *p, size_t length)
{
    while (length) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        length -= size_t(n);
    }
    return 0;
}

// Steps to the next name of the listing (the first when there is none
// yet).
int stepNext(HostListing *l, const char **name)
{
    if (name)
        *name = nullptr;
    if (!l->order || l->index >= int32_t(l->count))
        return HostFile_lsNoMore;
    if (++l->index >= int32_t(l->count))
        return HostFile_lsNoMore;
    if (name)
        *name = l->names + l->order[l->index];
    return HostFile_lsFound;
}

void freeNames(HostListing *l)
{
    Mem_free(l->names);
    Mem_free(l->order);
    l->names = nullptr;
    l->order = nullptr;
    l->count = 0;
    l->index = -1;
}

// Reads the directory once and keeps the names that match the pattern,
// sorted in the system's collation (as alphasort orders them). 0; -1
// when memory runs out; -2 when the listing would outgrow its 32-bit
// offsets.
int gatherNames(HostListing *l, DIR *dir)
{
    size_t used = 0, capacity = 0;
    uint32_t slots = 0;
    while (dirent *e = readdir(dir)) {
        if (fnmatch(l->pattern, e->d_name, FNM_PERIOD) != 0)
            continue;
        size_t n = strlen(e->d_name) + 1;
        if (used + n > UINT32_MAX || l->count == INT32_MAX - 1)
            return -2;
        if (used + n > capacity) {
            size_t grown = std::max<size_t>(capacity * 2, used + n + 1024);
            char *names = static_cast<char *>(Mem_realloc(l->names, grown));
            if (!names)
                return -1;
            l->names = names;
            capacity = grown;
        }
        if (l->count == slots) {
            uint32_t more = slots ? slots * 2 : 64;
            uint32_t *order =
                static_cast<uint32_t *>(Mem_realloc(l->order, size_t(more) * sizeof(uint32_t)));
            if (!order)
                return -1;
            l->order = order;
            slots = more;
        }
        memcpy(l->names + used, e->d_name, n);
        l->order[l->count++] = uint32_t(used);
        used += n;
    }
    const char *names = l->names;
    std::sort(l->order, l->order + l->count,
              [names](uint32_t a, uint32_t b) { return strcoll(names + a, names + b) < 0; });
    return 0;
}

} // namespace

// --------------------------------------------------------------- files

int HostFile_open(HostPlatform *, const char *path, uint32_t flags)
{
    path = hostPath(path);
    // Non-blocking while the kind is checked: opening a pipe must not hang.
    int fd = open(path, openFlags(flags) | O_NONBLOCK, 0600);
    // The failures go to standard error, where they cannot mix with what a
    // tool writes on standard output. A file that does not exist is the
    // ordinary answer to "is it there?" (the engine asks before every save
    // and for its optional files): the caller reports it where it matters.
    if (fd < 0) {
        int error = errno; // the caller may ask for the reason (HostFile_lastError)
        if (error != ENOENT)
            fprintf(stderr, "alien-file: Opening %s failed : %s\n", path, strerror(error));
        errno = error;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fprintf(stderr, "alien-file: stat of %s failed : %s\n", path, strerror(errno));
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "alien-file: %s is not a regular file\n", path);
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int64_t HostFile_read(HostPlatform *, int fd, void *buffer, size_t length)
{
    return readAll(fd, buffer, length);
}

int64_t HostFile_write(HostPlatform *, int fd, const void *buffer, size_t length)
{
    for (;;) {
        ssize_t n = write(fd, buffer, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int HostFile_close(HostPlatform *, int fd)
{
    return close(fd) == 0 ? 0 : -1;
}

int HostFile_sync(HostPlatform *, int fd)
{
    return fdatasync(fd) == 0 ? 0 : -1;
}

int64_t HostFile_seek(HostPlatform *, int fd, const int64_t *offset, int32_t whence)
{
    int w;
    switch (whence) {
    case HostFile_seekSet: w = SEEK_SET; break;
    case HostFile_seekCur: w = SEEK_CUR; break;
    case HostFile_seekEnd: w = SEEK_END; break;
    default: return -1;
    }
    off_t r = lseek(fd, offset ? off_t(*offset) : 0, w);
    return r < 0 ? -1 : int64_t(r);
}

int HostFile_stat(HostPlatform *, int fd, HostStat *status)
{
    *status = HostStat{};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    status->size = uint64_t(st.st_size);
    return 0;
}

int HostFile_statSize(HostPlatform *, int, const HostStat *status, uint64_t *size)
{
    *size = 0;
    if (!status)
        return -1;
    *size = status->size;
    return 0;
}

void HostFile_freeStat(HostPlatform *, int, HostStat *status)
{
    if (status)
        *status = HostStat{};
}

int HostFile_mkdir(HostPlatform *, const char *path)
{
    path = hostPath(path);
    if (mkdir(path, 0700) == 0)
        return 0;
    struct stat st;
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return -1;
}

int HostFile_rename(HostPlatform *, const char *from, const char *to)
{
    return rename(hostPath(from), hostPath(to)) == 0 ? 0 : -1;
}

int HostFile_remove(HostPlatform *, const char *path)
{
    return remove(hostPath(path)) == 0 ? 0 : -1;
}

int HostFile_copy(HostPlatform *, const char *from, const char *to)
{
    from = hostPath(from);
    to = hostPath(to);
    uint8_t buffer[4096];
    // Non-blocking while the kind is checked: opening a pipe must not hang.
    int in = open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return -1;
    // Only a regular file is copied. A directory, a pipe or a device is
    // refused before the destination is opened, since opening it cuts an
    // existing destination to nothing and the copy could not refill it.
    struct stat source, target;
    if (fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
        close(in);
        return -1;
    }
    int fl = fcntl(in, F_GETFL);
    if (fl != -1)
        fcntl(in, F_SETFL, fl & ~O_NONBLOCK);
    // A destination that is the source itself (the same path, or a link
    // to it) already holds the copy: opening it for writing would cut the
    // source to nothing before a byte was read.
    if (stat(to, &target) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino) {
        close(in);
        return 0;
    }
    // The copy goes into a regular file or a new one: a pipe without a
    // reader would hold the copy for ever, and a device must not be
    // removed when a write to it fails. Non-blocking until that is known.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    if (fstat(out, &target) != 0 || !S_ISREG(target.st_mode)) {
        close(out);
        close(in);
        return -1;
    }
    fl = fcntl(out, F_GETFL);
    if (fl != -1)
        fcntl(out, F_SETFL, fl & ~O_NONBLOCK);
    int result = 0;
    for (;;) {
        int64_t n = readAll(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        // A read error ends the copy: never loop on a failing source.
        if (n < 0 || writeAll(out, buffer, size_t(n)) != 0) {
            result = -1;
            break;
        }
    }
    close(in);
    if (close(out) != 0)
        result = -1;
    if (result != 0)
        remove(to);
    return result;
}

namespace {

// 64 bits nobody can foretell: from the system's random source, or, where
// that fails, from the clock, the process, a stack address and the
// caller's attempt number mixed.
uint64_t unpredictable(uint64_t attempt)
{
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == ssize_t(sizeof value))
        return value;
    timeval now{};
    gettimeofday(&now, nullptr);
    value = uint64_t(now.tv_sec) * 1000003u ^ uint64_t(now.tv_usec) << 20 ^ uint64_t(getpid()) ^
            uint64_t(reinterpret_cast<uintptr_t>(&value)) ^ attempt * 0x9e3779b97f4a7c15u;
    // A 64-bit mix (splitmix64's finaliser) spreads every input bit.
    value = (value ^ value >> 30) * 0xbf58476d1ce4e5b9u;
    value = (value ^ value >> 27) * 0x94d049bb133111ebu;
    return value ^ value >> 31;
}

} // namespace

int HostFile_createTemp(HostPlatform *, const char *stem, char *out, size_t size)
{
    stem = hostPath(stem);
    size_t length = stem ? strlen(stem) : 0;
    if (!stem || !out || length + 17 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, stem, length);
    // A name that is taken (by anything: a file, a folder, a link) is left
    // alone; a few hundred draws in a row all taken only happen when the
    // random source is broken, and then the call gives up.
    for (int attempt = 0; attempt < 256; attempt++) {
        snprintf(out + length, size - length, "%016llx",
                 static_cast<unsigned long long>(unpredictable(uint64_t(attempt))));
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    out[0] = 0;
    errno = error;
    return -1;
}

int HostFile_realPath(HostPlatform *, const char *path, char *out, size_t size)
{
    char resolved[PATH_MAX];
    if (!out || size == 0 || !realpath(hostPath(path), resolved))
        return -1;
    size_t n = strlen(resolved);
    if (n >= size)
        return -1;
    memcpy(out, resolved, n + 1);
    return 0;
}

int HostFile_getMode(HostPlatform *, const char *path, uint32_t *mode)
{
    *mode = 0;
    struct stat st;
    if (stat(hostPath(path), &st) != 0)
        return -1;
    *mode = uint32_t(st.st_mode) & 07777u;
    return 0;
}

int HostFile_setMode(HostPlatform *, const char *path, uint32_t mode)
{
    return chmod(hostPath(path), mode_t(mode & 07777u)) == 0 ? 0 : -1;
}

int HostFile_isNamed(HostPlatform *, int fd, const char *path)
{
    struct stat open {
    }, named{};
    if (fstat(fd, &open) != 0 || lstat(hostPath(path), &named) != 0)
        return 0;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}

int HostFile_setModeOf(HostPlatform *, int fd, uint32_t mode)
{
    return fchmod(fd, mode_t(mode & 07777u)) == 0 ? 0 : -1;
}

uint32_t HostFile_newFileMode(HostPlatform *)
{
    // The process's umask, read without changing it where the system
    // tells it ("Umask:" in its status), else by setting it back at once.
    uint32_t mask = 0;
    bool known = false;
    if (FILE *f = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Umask: %o", &mask) == 1) {
                known = true;
                break;
            }
        fclose(f);
    }
    if (!known) {
        mode_t old = umask(022);
        umask(old);
        mask = uint32_t(old);
    }
    return 0666u & ~mask;
}

int HostFile_lastError(HostPlatform *)
{
    return errno;
}

int HostFile_diskFullError(HostPlatform *)
{
    return ENOSPC;
}

int HostFile_noMemoryError(HostPlatform *)
{
    return ENOMEM;
}

int HostFile_existsError(HostPlatform *)
{
    return EEXIST;
}

// ------------------------------------------------------------ listings

int HostFile_lsFirst(HostPlatform *, const char *path, HostListing *listing, const char **name)
{
    if (name)
        *name = nullptr;
    *listing = HostListing{};
    listing->index = -1;
    path = hostPath(path);
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash)
        return HostFile_lsNoSlash;
    size_t length = strlen(path);
    if (length >= sizeof listing->path)
        return HostFile_lsFailed;
    memcpy(listing->path, path, length + 1);
    size_t cut = size_t(slash - path);
    listing->path[cut] = 0;
    listing->pattern = listing->path + cut + 1;
    DIR *dir = opendir(cut ? listing->path : "/");
    if (!dir)
        return HostFile_lsFailed;
    int r = gatherNames(listing, dir);
    closedir(dir);
    if (r != 0) {
        freeNames(listing);
        // The reason stays for the caller (HostFile_lastError): memory that
        // ran out is not a directory that cannot be read.
        errno = r == -1 ? ENOMEM : EOVERFLOW;
        return HostFile_lsFailed;
    }
    return stepNext(listing, name);
}

int HostFile_lsNext(HostPlatform *, const char *, HostListing *listing, const char **name)
{
    if (name)
        *name = nullptr;
    if (!listing)
        return HostFile_lsNoMore;
    return stepNext(listing, name);
}

int HostFile_lsCurrent(HostPlatform *, const char *, HostListing *listing, const char **name)
{
    if (name)
        *name = nullptr;
    if (!listing || !listing->order || listing->index < 0 ||
        listing->index >= int32_t(listing->count))
        return HostFile_lsNoMore;
    if (name)
        *name = listing->names + listing->order[listing->index];
    return HostFile_lsFound;
}

void HostFile_lsClose(HostPlatform *, HostListing *listing)
{
    if (listing)
        freeNames(listing);
}

const char *HostFile_pathSuffix(HostPlatform *, const char *)
{
    return nullptr;
}

void HostFile_startHook(HostPlatform *) {}

void HostFile_endHook(HostPlatform *) {}

void HostFile_nameDone(HostPlatform *, const char *) {}
