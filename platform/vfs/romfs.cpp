// The built-in file table and its lookups.
//
// A small growable array of {path, data, length} rows in the engine
// context. Lookups are linear: the table holds tens of files and is
// searched only when a file opens. A listing of a directory returns the
// rows that lie directly in it, in table order. The bytes themselves are
// constant data of the program (romfs_data.cpp) and are never copied.
#include "platform/vfs/romfs.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "platform/api/engine.h"
#include "platform/url/file.h"

namespace {

// Rows 0 and 1 are placeholders and lookups start here. A record's fd (-row) is therefore -2 or
// below, and RomFs_isEntry requires fd < 0.
constexpr int32_t firstRow = 2;
constexpr int32_t growStep = 16;

RomFsTable *tableOf(EngineContext *context)
{
    return context ? static_cast<RomFsTable *>(context->romFiles) : nullptr;
}

// A direct child of the listing prefix (which ends in "/").
int isChild(const char *path, const char *prefix)
{
    // The rest of path after the prefix must hold no '/': with prefix "/okala_dir/Fonts/",
    // "/okala_dir/Fonts/map" is a child and "/okala_dir/Fonts/cjk/x" is not. A path equal to the
    // prefix also passes, with an empty name.
    size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 && !std::strchr(path + n, '/');
}

} // namespace

int RomFs_grow(RomFsTable *table, int32_t capacity)
{
    if (!table)
        return Res_missingArgument;
    // The array never shrinks below the rows in use and never asks for 0 bytes, so trimming an
    // empty table keeps room for one row.
    if (capacity < table->count)
        capacity = table->count;
    if (capacity < 1)
        capacity = 1;
    void *rows = Mem_realloc(table->entries, size_t(capacity) * sizeof(RomFsEntry));
    if (!rows)
        return Res_noMemory;
    table->entries = static_cast<RomFsEntry *>(rows);
    table->capacity = capacity;
    return Res_ok;
}

int RomFs_createTable(EngineContext *context)
{
    if (!context)
        return Res_missingArgument;
    // The older table is freed first, so a failed creation leaves the context with no table at
    // all.
    RomFs_freeTable(context);
    RomFsTable *t = static_cast<RomFsTable *>(Mem_calloc(1, sizeof(RomFsTable)));
    if (!t)
        return Res_noMemory;
    int r = RomFs_init(context, t);
    if (r != Res_ok)
        Mem_free(t);
    return r;
}

int RomFs_init(EngineContext *context, RomFsTable *table)
{
    if (!context || !table)
        return Res_missingArgument;
    if (RomFs_grow(table, growStep) != Res_ok)
        return Res_noMemory;
    // The placeholders have an empty path and no data. A lookup starts past them, and a listing
    // never matches them because every listing prefix holds at least "/".
    for (int32_t i = 0; i < firstRow; i++)
        table->entries[i] = RomFsEntry{"", nullptr, 0};
    table->count = firstRow;
    table->firstIndex = firstRow;
    // The table becomes the context's before the built-ins are added, since RomFs_addFile finds it
    // through the context.
    context->romFiles = table;
    RomFs_addBuiltins(context);
    return Res_ok;
}

void RomFs_freeTable(EngineContext *context)
{
    RomFsTable *t = tableOf(context);
    if (!t)
        return;
    Mem_free(t->entries);
    Mem_free(t);
    context->romFiles = nullptr;
}

void RomFs_addBuiltins(EngineContext *context)
{
    for (const RomFsEntry &e : RomFs_builtins)
        RomFs_addFile(context, e.path, e.data, e.length);
}

void RomFs_addFile(EngineContext *context, const char *path, const uint8_t *data, uint32_t length)
{
    RomFsTable *t = tableOf(context);
    if (!t || !path)
        return;
    // The duplicate scan covers the placeholders too and needs both path and length to match. The
    // same path with another length is added as a second row, and lookups find the first one.
    for (int32_t i = 0; i < t->count; i++) {
        if (t->entries[i].length == length && std::strcmp(t->entries[i].path, path) == 0)
            return;
    }
    // The table grows by 16 rows at a time; when growth fails the file is dropped without a
    // report.
    if (t->count >= t->capacity && RomFs_grow(t, t->capacity + growStep) != Res_ok)
        return;
    t->entries[t->count++] = RomFsEntry{path, data, length};
}

int RomFs_trim(EngineContext *context)
{
    RomFsTable *t = tableOf(context);
    return t ? RomFs_grow(t, t->count) : Res_ok;
}

int32_t RomFs_count(EngineContext *context)
{
    RomFsTable *t = tableOf(context);
    return t ? t->count : 0;
}

const RomFsEntry *RomFs_entries(EngineContext *context)
{
    RomFsTable *t = tableOf(context);
    return t ? t->entries : nullptr;
}

int RomFs_open(EngineContext *context, AlienFile **record, const char *path, uint32_t mode,
               int *handled)
{
    if (record)
        *record = nullptr;
    if (handled)
        *handled = 0;
    RomFsTable *t = tableOf(context);
    if (!t || !record || !path || !handled)
        return Res_missingArgument;
    // A listing opens a directory. Its prefix gets a trailing "/" when it lacks one
    // ("/okala_dir/Fonts" becomes "/okala_dir/Fonts/"), hence the n + 2 bytes. The prefix then
    // passes to the record.
    int listing = (mode & AlienFile_modeMask) == AlienFile_modeList;
    char *prefix = nullptr;
    if (listing) {
        size_t n = std::strlen(path);
        int slash = n && path[n - 1] == '/';
        prefix = static_cast<char *>(Mem_malloc(n + 2));
        if (!prefix)
            return Res_noMemory;
        std::memcpy(prefix, path, n);
        if (!slash)
            prefix[n++] = '/';
        prefix[n] = 0;
    }
    int32_t row = -1;
    // The first matching row wins. For a listing it only shows that the directory has a child,
    // because RomFs_readDir runs its own scan.
    for (int32_t i = t->firstIndex; i < t->count && row < 0; i++) {
        const char *p = t->entries[i].path;
        if (listing ? isChild(p, prefix) : std::strcmp(p, path) == 0)
            row = i;
    }
    if (row < 0) {
        Mem_free(prefix);
        return Res_ok;
    }
    AlienFile *f = static_cast<AlienFile *>(Mem_calloc(1, sizeof(AlienFile)));
    if (!f) {
        Mem_free(prefix);
        return Res_noMemory;
    }
    f->ctx = context;
    f->kind = AlienFile_kindRom;
    // The row is kept as a negated index beside the pointer because the pointer goes stale when
    // the array is reallocated; rowOf rebuilds the pointer from the index.
    f->fd = -row;
    f->romEntry = &t->entries[row];
    // -1 makes the first RomFs_readDir scan start at row 0.
    f->romCursor = -1;
    f->romListing = listing;
    f->listingPath = prefix;
    *record = f;
    *handled = 1;
    return Res_ok;
}

int RomFs_isEntry(const AlienFile *f)
{
    if (!f || f->fd >= 0 || !f->romEntry)
        return 0;
    RomFsTable *t = tableOf(f->ctx);
    // The index is checked against the current count before any row is read through it.
    return t && -f->fd < t->count;
}

namespace {

// The record's row, looked up again by index: the array may have moved
// since the record was opened (files are added while others are open).
const RomFsEntry *rowOf(AlienFile *f)
{
    RomFsTable *t = RomFs_isEntry(f) ? tableOf(f->ctx) : nullptr;
    if (!t)
        return nullptr;
    f->romEntry = &t->entries[-f->fd];
    return f->romEntry;
}

} // namespace

int RomFs_read(AlienFile *f, void *buffer, size_t *n, int *handled)
{
    const RomFsEntry *row = rowOf(f);
    *handled = row != nullptr;
    if (!row)
        return Res_ok;
    uint64_t length = row->length;
    size_t count = 0;
    // A listing has no bytes to read, so count stays 0.
    if (f->position < length && !f->romListing) {
        // Example: length 100, position 90 and *n 64 copy 10 bytes; at position 100 or beyond
        // nothing is copied.
        count = size_t(length - f->position) < *n ? size_t(length - f->position) : *n;
        if (count)
            std::memcpy(buffer, row->data + f->position, count);
    }
    f->position += count;
    *n = count;
    return Res_ok;
}

int RomFs_tell(AlienFile *f, uint64_t *position, int *handled)
{
    *handled = RomFs_isEntry(f);
    if (*handled)
        *position = f->position;
    return Res_ok;
}

int RomFs_seek(AlienFile *f, uint64_t offset, int *handled)
{
    const RomFsEntry *row = rowOf(f);
    *handled = row != nullptr;
    // The seek is clamped: a seek to 500 in a 100-byte file leaves the position at 100.
    if (row)
        f->position = offset < row->length ? offset : row->length;
    return Res_ok;
}

int RomFs_size(AlienFile *f, uint64_t *size, int *handled)
{
    const RomFsEntry *row = rowOf(f);
    *handled = row != nullptr;
    if (row)
        *size = row->length;
    return Res_ok;
}

int RomFs_close(AlienFile *f, int *handled)
{
    *handled = RomFs_isEntry(f);
    return Res_ok;
}

int RomFs_readDir(AlienFile *f, const char16_t **name, int *handled)
{
    *name = nullptr;
    *handled = RomFs_isEntry(f);
    if (!*handled || !f->romListing || !f->listingPath)
        return Res_ok;
    RomFsTable *t = tableOf(f->ctx);
    // The previous name is freed first, so each string handed out lives only until the next call.
    Mem_free(f->entryName);
    f->entryName = nullptr;
    if (!t)
        return Res_ok;
    // The scan resumes after the last child given, in table order, over every row; the
    // placeholders never match.
    for (int32_t i = f->romCursor + 1; i < t->count; i++) {
        const char *path = t->entries[i].path;
        if (!isChild(path, f->listingPath))
            continue;
        f->romCursor = i;
        const char *base = std::strrchr(path, '/');
        if (!base || !base[1])
            return Res_romFsBadEntry;
        if (!(f->entryName = Ustr_fromCstr(base + 1)))
            return Res_noMemory;
        *name = f->entryName;
        return Res_ok;
    }
    // The end: the listing is cleared.
    f->romCursor = t->count;
    f->romListing = 0;
    return Res_ok;
}
