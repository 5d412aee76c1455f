// oledump: lists the storages and streams of a compound file as the
// engine's reader sees them, or writes one stream's bytes.
//
//     oledump FILE               the listing (tools/oledump/olelist.h)
//     oledump --cat PATH FILE    the bytes of the stream at PATH (written
//                                as the listing writes it) on stdout
//
// The file is read into the engine's heap and opened from a memory stream.
// Only a regular file is read: anything else (a pipe, a device, a
// directory) is refused at once with "it is not a regular file". A file
// that cannot be read, or that the reader refuses, prints "open
// error" with the reader's code on stderr and ends with status 1; a wrong
// command line with status 2; a --cat PATH that names no stream, or one
// that cannot be read, with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/mem/mem.h"
#include "core/result.h"
#include "office/ole2/oleprobe.h"
#include "host/headless/headless.h"
#include "core/host/hostservices.h"
#include "office/ole2/ole.h"
#include "platform/api/engine.h"
#include "platform/vfs/vfs.h"
#include "tools/oledump/olelist.h"

namespace {

// Reads the whole file into *out. Only a regular file is read: a pipe, a
// device or a directory is refused at once (false with *special set), as
// a pipe with no writer would otherwise be waited on for ever. The open
// does not wait either (it is non-blocking until the kind is known).
bool readFile(const char *path, std::string *out, bool *special)
{
    *special = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        int error = errno;
        *special = known;
        close(fd);
        errno = error;
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool ok = !ferror(f);
    int error = errno;
    fclose(f);
    errno = ok ? 0 : error;
    return ok;
}

int run(EngineContext *ctx, const char *file, const char *catPath, const std::string &bytes)
{
    VfsHandle *stream = nullptr;
    uint32_t accepted = 0;
    uint8_t *copy = static_cast<uint8_t *>(Mem_malloc(bytes.size() ? bytes.size() : 1));
    if (!copy) {
        fprintf(stderr, "oledump: %s: out of memory\n", file);
        return 1;
    }
    memcpy(copy, bytes.data(), bytes.size());
    int err = Vfs_openMemory(ctx, copy, bytes.size(), 1, Vfs_modeRead | Vfs_modeSeekable, &stream,
                             &accepted);
    OleHandle *ole = nullptr;
    if (err == Res_ok)
        err = DocType_openOleStream(stream, &ole);
    if (err != Res_ok) {
        if (!catPath)
            printf("open error\n");
        fprintf(stderr, "oledump: %s: error %d\n", file, err);
        Vfs_close(stream);
        return 1;
    }
    int status = 0;
    if (!catPath) {
        for (const std::string &line : OleList_lines(ole))
            printf("%s\n", line.c_str());
    } else {
        status = 1;
        for (OleDirEntry *e = ole->entries; e; e = e->next) {
            if (e->type != OleEntry_stream || OleList_path(ole, e) != catPath)
                continue;
            std::string data;
            err = OleList_readStream(ole, e->id, &data);
            if (err != Res_ok) {
                fprintf(stderr, "oledump: %s: %s: error %d\n", file, catPath, err);
                break;
            }
            fwrite(data.data(), 1, data.size(), stdout);
            status = 0;
            break;
        }
        if (status && err == Res_ok)
            fprintf(stderr, "oledump: %s: no stream %s\n", file, catPath);
    }
    Ole_close(&ole);
    Vfs_close(stream);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const char *catPath = nullptr;
    const char *file = nullptr;
    if (argc == 2) {
        file = argv[1];
    } else if (argc == 4 && strcmp(argv[1], "--cat") == 0) {
        catPath = argv[2];
        file = argv[3];
    } else {
        fprintf(stderr, "usage: oledump [--cat PATH] FILE\n");
        return 2;
    }
    std::string bytes;
    bool special = false;
    if (!readFile(file, &bytes, &special)) {
        if (special)
            fprintf(stderr, "oledump: cannot open %s: it is not a regular file\n", file);
        else
            fprintf(stderr, "oledump: cannot read %s: %s\n", file, strerror(errno));
        return 1;
    }
    HostContext *host = Headless_createContext(bytes.size() * 2 + (64u << 20));
    if (!host) {
        fprintf(stderr, "oledump: no host context\n");
        return 1;
    }
    Headless_setCurrent(host);
    EngineInstance *instance = Mem_createEngineContext(0);
    if (!instance) {
        Headless_destroyContext(host);
        fprintf(stderr, "oledump: no engine heap\n");
        return 1;
    }
    instance->host = host;
    Host_setInstance(host, instance);
    Mem_resetContext();
    int status = 1;
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    if (ctx) {
        ctx->instance = instance;
        instance->context = ctx;
        status = run(ctx, file, catPath, bytes);
        instance->context = nullptr;
        Mem_free(ctx);
    }
    Mem_releaseChunks();
    Host_setInstance(host, nullptr);
    Headless_destroyContext(host);
    return status;
}
