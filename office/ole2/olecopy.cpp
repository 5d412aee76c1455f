// The copy of a compound file's storages and streams into a writer: what
// a saved document keeps of its source file beside the streams its writer
// rebuilds (embedded objects, summary information, macros).
//
// The walk keeps a work list of storages instead of recursing, so a deep
// or malformed directory cannot exhaust the stack; each storage is copied
// once at most, so a directory whose parent links loop ends.
#include <cstdint>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"

namespace {

enum : uint32_t {
    copyBlock = 4096,
};

struct Pending {
    uint32_t source;
    uint32_t out;
};

// Names are compared as a compound file compares them, ignoring case: a
// workbook stream spelt "BOOK" is the "Book" a reader opens.
bool skipped(const char16_t *name, const char16_t *const *skip)
{
    for (; skip && *skip; skip++)
        if (!OleWriter_nameCompare(name, *skip))
            return true;
    return false;
}

// budget: the bytes the source file can still hold. In a sound file no
// two streams share a sector, so all their bytes together fit in the file;
// a directory whose streams all name the same sectors would otherwise copy
// the file's size once for every entry it holds.
int copyStream(OleHandle *source, uint32_t id, OleHandle *out, uint32_t parent,
               const char16_t *name, uint8_t **block, uint64_t *budget)
{
    uint32_t outId = 0;
    int err = OleWriter_addStream(out, parent, name, &outId);
    if (err)
        return err;
    if (!*block) {
        *block = static_cast<uint8_t *>(Mem_malloc(copyBlock));
        if (!*block)
            return Res_noMemory;
    }
    OleStream *to = nullptr, *from = nullptr;
    err = Ole_streamOpen(out, &to, outId);
    if (!err)
        err = Ole_streamOpen(source, &from, id);
    while (!err) {
        size_t got = 0;
        err = Ole_streamRead(from, copyBlock, &got, *block);
        if (err == Res_oleStreamEnd)
            err = Res_ok; // the last block
        if (err || got == 0)
            break;
        if (got > *budget) {
            err = Res_oleBadChain;
            break;
        }
        *budget -= got;
        err = OleWriter_streamWrite(to, *block, uint32_t(got));
        if (got < copyBlock)
            break;
    }
    // Closing only unlinks the stream records: the copied bytes are in the writer already.
    (void)Ole_streamClose(&from);
    (void)Ole_streamClose(&to);
    return err;
}

} // namespace

int OleWriter_copyStorage(OleHandle *source, uint32_t sourceId, OleHandle *out, uint32_t outParent,
                          const char16_t *const *skip)
{
    // The entries in list order and, for each parent id, the chain of its
    // children in that order: a storage's children are found without
    // walking the whole directory again, so a directory of many storages
    // copies in time that grows with its size, not with its square.
    constexpr uint32_t none = 0xFFFFFFFFu;
    uint32_t entries = 0;
    uint32_t maxId = sourceId;
    for (OleDirEntry *e = source->entries; e; e = e->next) {
        entries++;
        if (e->id > maxId)
            maxId = e->id;
    }
    // At most one work item per storage of the source.
    Pending *work = static_cast<Pending *>(Mem_malloc((size_t(entries) + 1) * sizeof(Pending)));
    uint8_t *visited = static_cast<uint8_t *>(Mem_calloc(size_t(entries) + 1, 1));
    OleDirEntry **list =
        static_cast<OleDirEntry **>(Mem_malloc((size_t(entries) + 1) * sizeof(OleDirEntry *)));
    uint32_t *nextSibling =
        static_cast<uint32_t *>(Mem_malloc((size_t(entries) + 1) * sizeof(uint32_t)));
    uint32_t *firstChild =
        static_cast<uint32_t *>(Mem_malloc((size_t(maxId) + 1) * sizeof(uint32_t)));
    int err = work && visited && list && nextSibling && firstChild ? Res_ok : Res_noMemory;
    if (!err) {
        uint32_t i = 0;
        for (OleDirEntry *e = source->entries; e; e = e->next)
            list[i++] = e;
        std::memset(firstChild, 0xFF, (size_t(maxId) + 1) * sizeof(uint32_t));
        for (i = entries; i-- > 0;) {
            const uint32_t parent = list[i]->parentId;
            nextSibling[i] = parent <= maxId ? firstChild[parent] : none;
            if (parent <= maxId)
                firstChild[parent] = i;
        }
    }
    uint32_t top = 0;
    if (!err)
        work[top++] = Pending{sourceId, outParent};
    uint8_t *block = nullptr;
    uint64_t budget =
        source->file ? uint64_t(source->file->fileSectors) * source->file->sectorSize : UINT64_MAX;
    while (top && !err) {
        Pending p = work[--top];
        for (uint32_t i = firstChild[p.source]; i != none && !err; i = nextSibling[i]) {
            OleDirEntry *e = list[i];
            if (e->id == p.source || e->type == OleEntry_root)
                continue;
            if (e->type == OleEntry_storage) {
                if (visited[i] || top >= entries)
                    continue;
                visited[i] = 1;
                uint32_t outId = 0;
                err = OleWriter_addStorage(out, p.out, e->name, e->classId, &outId);
                if (!err)
                    work[top++] = Pending{e->id, outId};
            } else if (e->type == OleEntry_stream) {
                if (p.source == 0 && sourceId == 0 && skipped(e->name, skip))
                    continue;
                err = copyStream(source, e->id, out, p.out, e->name, &block, &budget);
            }
        }
    }
    Mem_free(block);
    Mem_free(firstChild);
    Mem_free(nextSibling);
    Mem_free(list);
    Mem_free(visited);
    Mem_free(work);
    return err;
}
