// Fuzz target for the Word reader's tables: the input is split into the
// "WordDocument", table and "Data" streams (each after its u32 length; a
// short input is the document stream alone), wrapped in a compound file,
// opened, and every table is loaded; then the lookups walk the paragraphs,
// runs, sections, header stories and bookmarks of the text. A failure must
// come back as a code, and nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "office/ole2/oleprobe.h"
#include "office/ole2/ole.h"
#include "platform/api/engine.h"
#include "platform/vfs/vfs.h"
#include "tests/fuzz/fuzzheap.h"
#include "tests/support/test_engine.h"
#include "tests/word/cfb_build.h"
#include "word/reader/word.h"

namespace {

// Aborts on a failed check, so that the fuzzer records the input as a crash.
void require(bool ok)
{
    if (!ok)
        abort();
}

// The three streams of the input.
void split(const uint8_t *data, size_t size, std::string parts[3])
{
    size_t at = 0;
    for (int k = 0; k < 3; k++) {
        // Fewer than four bytes left ends the split; only if that happens before the first length
        // does the whole input, length bytes included, become the document stream, as with a
        // 3-byte input.
        if (at + 4 > size) {
            if (k == 0)
                parts[0].assign(reinterpret_cast<const char *>(data), size);
            return;
        }
        uint32_t n = uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) |
                     (uint32_t(data[at + 2]) << 16) | (uint32_t(data[at + 3]) << 24);
        at += 4;
        // A length past the end is cut to what remains: with 10 bytes and a first length of 100,
        // the document stream gets the 6 bytes after the length and the other two stay empty.
        if (n > size - at)
            n = uint32_t(size - at);
        parts[k].assign(reinterpret_cast<const char *>(data + at), n);
        at += n;
    }
}

void walk(WordReader *r)
{
    // The six tables load in this order, and the first nonzero result ends the walk before any
    // lookup runs.
    if (Word_readHeaderTable(r) || Word_readSections(r) || Word_readPieceTable(r) ||
        Word_readBookmarks(r) || Word_readBinTables(r) || Word_readStyleSheet(r))
        return;
    // Every paragraph, run and bookmark lookup below is bounded by this position.
    uint32_t limit = r->subdocStart[1];
    uint32_t cp = 0;
    for (int i = 0; i < 300 && cp < limit; i++) {
        uint32_t end = 0, runEnd = 0, height = 0;
        const uint8_t *papx = nullptr;
        WordPap pap;
        WordTap tap;
        WordChp chp;
        // Each property set starts from its defaults before the lookups at cp apply to it.
        Word_defaultPap(&pap);
        Word_clearTap(&tap);
        Word_defaultChp(&chp);
        (void)Word_papxAtCp(cp, &height, &papx, r);
        (void)Word_applyParaProps(cp, &pap, &tap, r);
        (void)Word_applyRunProps(cp, &chp, r);
        // A run end must lie past cp unless it has reached the limit.
        if (Word_nextRunEnd(cp, &runEnd, r) == Res_ok)
            require(runEnd > cp || runEnd >= limit);
        if (Word_nextParaEnd(cp, &end, r) != Res_ok)
            break;
        // A paragraph end must move forward, so the loop cannot stall; a failed lookup stops it,
        // and 300 steps cap it.
        require(end > cp);
        cp = end;
    }
    for (uint32_t s = 0; s < r->sectionCount && s < 50; s++) {
        WordSep sep;
        Word_defaultSep(&sep);
        (void)Word_readSectionProps(r->sections[s].start, &sep, r);
        // The section's grpfIhdt goes onto the reader before its six header kinds are looked up,
        // and hddStoryCounter steps once per section after them.
        r->sectGrpfIhdt = sep.grpfIhdt;
        for (uint32_t kind = 0; kind < 6; kind++) {
            uint32_t start = 0, end = 0;
            (void)Word_headerRange(s, kind, &start, &end, r);
        }
        r->hddStoryCounter++;
    }
    Word_bookmarksForRange(r, 0, limit);
    // Each pass asks for the bookmark at the first pending start, requires it to have a name and
    // marks it started; Word_noBookmark or 100 passes end the loop.
    for (int i = 0; i < 100; i++) {
        uint32_t at = r->bookmarks && r->bookmarks->firstStart != Word_noBookmark
                          ? r->bookmarks->entries[r->bookmarks->firstStart].start
                          : 0;
        uint32_t b = Word_bookmarkStartAt(r, at, limit);
        if (b == Word_noBookmark)
            break;
        require(Word_bookmarkName(r, b) != nullptr);
        Word_bookmarkStarted(r, 1, b);
    }
    for (uint32_t istd = 0; istd < r->styleCount && istd < 50; istd++) {
        WordChp chp;
        Word_defaultChp(&chp);
        (void)Word_applyStyleChpx(istd, &chp, r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TestHeap &heap = FuzzHeap_get(64 << 20);
    EngineContext *ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
    require(ctx != nullptr);
    ctx->instance = heap.instance;
    heap.instance->context = ctx;
    // Taken after the context is made, so the leak check counts only what the reader and the
    // handle allocate.
    size_t baseline = TestHeap_usedBytes();

    std::string parts[3];
    split(data, size, parts);
    // The one table stream goes in under both names.
    std::vector<CfbStream> streams = {
        {u"WordDocument", parts[0]}, {u"0Table", parts[1]}, {u"1Table", parts[1]}};
    if (!parts[2].empty())
        streams.push_back({u"Data", parts[2]});
    std::string file = Cfb_build(streams);

    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    require(Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(file.data()), file.size(), 0,
                           Vfs_modeRead | Vfs_modeSeekable, &h, &accepted) == 0);
    WordReader *r = nullptr;
    require(Word_readerNew(&r) == Res_ok);
    r->ctx = ctx;
    // The walk runs only when both the compound file and its streams open.
    if (DocType_openOleStream(h, &r->ole) == Res_ok && Word_openStreams(r) == Res_ok)
        walk(r);
    Word_readerFree(r);
    (void)Vfs_close(h); // a fuzz run only looks for crashes
    // Checked after the reader and handle are gone but before the context is freed, matching the
    // baseline.
    require(TestHeap_usedBytes() == baseline);
    heap.instance->context = nullptr;
    Mem_free(ctx);
    return 0;
}
