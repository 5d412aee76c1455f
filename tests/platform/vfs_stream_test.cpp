// Virtual streams over files, built-in files and memory: opening by URL,
// the access-mode checks, the lent-buffer protocol with its 4096-byte
// limit, listings, writing, info codes, cloning, and out-of-memory runs.
#include "tests/platform/file_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/result.h"
#include "graphics/aboutstream.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/memfile.h"
#include "platform/vfs/vfs.h"
#include "platform/platformstate.h"

namespace {

// Holds the one stream under test in h. A test that closes its own handle sets h back to nullptr,
// and a test that leaves it open relies on TearDown to close it.
class VfsStreamTest : public FileFixture {
  protected:
    VfsHandle *h = nullptr;

    // Vfs_close must return 0 here whether h is null or still open. A handle that still lends a
    // buffer makes close report Res_vfsBufferLent, so a test that ends in that state closes the
    // handle itself.
    void TearDown() override
    {
        EXPECT_EQ(Vfs_close(h), 0);
        h = nullptr;
        FileFixture::TearDown();
    }

    // Builds the Url, opens it and frees it straight away, so the handle must not need the
    // caller's Url afterwards; the retry test shows that h->url is the handle's own copy.
    int openUrl(const std::string &text, uint32_t mode)
    {
        Url *u = url(text);
        uint32_t accepted = 0;
        int r = Vfs_open(ctx, u, mode, &h, &accepted);
        Url_free(u);
        // Every open made through this helper checks both outcomes: on success the mode reported
        // through accepted equals the mode stored in the handle, and on failure h is left null.
        if (r == Res_ok)
            EXPECT_EQ(accepted, h->mode);
        else
            EXPECT_EQ(h, nullptr);
        return r;
    }

    int openFile(const std::string &name, uint32_t mode)
    {
        return openUrl("file://root" + path(name), mode);
    }

    // Reads to the end through lent buffers of at most `want` bytes.
    std::string readAll(size_t want = 4096)
    {
        std::string out;
        for (;;) {
            const uint8_t *p = nullptr;
            size_t len = 0;
            // A lend may be longer than requested (a request for 4096 may lend more), so only
            // min(len, want) bytes are copied and handed back through readDone; the rest comes in
            // the next round.
            EXPECT_EQ(Vfs_getReadBuf(h, want, &p, &len), Res_ok);
            size_t take = len < want ? len : want;
            out.append(reinterpret_cast<const char *>(p), take);
            EXPECT_EQ(Vfs_readDone(h, take), Res_ok);
            // The end shows up as a zero-length lend, which is still closed with readDone(0)
            // first, so the handle is never left lent. For 10000 bytes with want 1000 that makes
            // ten full rounds and an eleventh empty one.
            if (len == 0)
                return out;
        }
    }

    // Returns 0 when Vfs_tell fails, and the expectation records the failure.
    uint64_t tell()
    {
        uint64_t pos = 0;
        EXPECT_EQ(Vfs_tell(h, &pos), Res_ok);
        return pos;
    }

    // Cycles a to z, so pattern(28) ends in "ab". Every offset within a 26-byte span holds a
    // different letter, so a read from the wrong place fails the substring checks.
    static std::string pattern(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += char('a' + i % 26);
        return s;
    }
};

// The 32-bit length of a file stream is its size when the size fits, and
// an error, never the size's low word, when it does not. The large files
// are sparse: they take no disk space.
TEST_F(VfsStreamTest, LengthAs32BitsNeverWraps)
{
    // Holds the size to give the file, the result expected from Vfs_getLength32, and the length it
    // should write.
    struct Case {
        uint64_t size;
        int result;
        uint32_t length;
    } cases[] = {
        {0, Res_ok, 0},
        {0xFFFFFFFFu, Res_ok, 0xFFFFFFFFu},
        {0x100000000u, Res_fileSize, 0}, // 4 GiB: its low word is 0
        {0x100000003u, Res_fileSize, 0}, // 4 GiB + 3 is not 3
        {0x300000010u, Res_fileSize, 0},
    };
    // Each round recreates big.bin empty and then grows it to c.size with truncate. If the
    // filesystem refuses that size, the whole test is skipped rather than failed.
    for (const Case &c : cases) {
        writeFile("big.bin", "");
        if (truncate(path("big.bin").c_str(), off_t(c.size)) != 0)
            GTEST_SKIP() << "the scratch directory takes no file of " << c.size << " bytes";
        ASSERT_EQ(openFile("big.bin", 1), Res_ok);
        uint64_t size = 0;
        EXPECT_EQ(Vfs_getSize(h, &size), Res_ok);
        EXPECT_EQ(size, c.size);
        // The 12345 preset makes a call that leaves the output untouched visible; the expected 0
        // on the error rows shows that the call writes 0 when it fails.
        uint32_t length = 12345;
        EXPECT_EQ(Vfs_getLength32(h, &length), c.result) << c.size;
        EXPECT_EQ(length, c.length) << c.size;
        // The handle is closed inside the loop because the next round truncates the same file and
        // opens it again into h.
        EXPECT_EQ(Vfs_close(h), 0);
        h = nullptr;
    }
}

TEST_F(VfsStreamTest, AccessModesOutsideTheAllowedSetAreRefused)
{
    writeFile("f", "x");
    struct Case {
        uint32_t mode;
        int result;
    } cases[] = {
        {0, Res_vfsNotAvailable},
        {6, Res_vfsNotAvailable}, // write at the end and from the start
        {7, Res_vfsNotAvailable},
        {9, Res_vfsNotAvailable}, // listing with reading
        {0x100 | 1, Res_vfsNotAvailable},
        {0x8000 | 1, Res_vfsNotAvailable}, // memory files are never asked for directly
        {0x80000000 | 1, Res_vfsNotAvailable},
        {1, Res_ok},
        {0x31, Res_ok},
        {0x2000011, Res_ok},
        {0x6000811, Res_ok},
    };
    // Every mode opens the same one-byte file. For a refused mode, openUrl checks that h stays
    // null, and closing null is expected to return 0.
    for (const Case &c : cases) {
        EXPECT_EQ(openFile("f", c.mode), c.result) << std::hex << c.mode;
        EXPECT_EQ(Vfs_close(h), 0);
        h = nullptr;
    }
    // A listing is accepted on its own.
    ASSERT_EQ(openUrl("file://root" + dir + "/*", 8), Res_ok);
    // A wildcard path still gets the file type, and the listing mode 8 is kept exactly as asked.
    EXPECT_EQ(h->type, VfsType_file);
    EXPECT_EQ(h->mode, 8u);
}

TEST_F(VfsStreamTest, TypeChoiceByScheme)
{
    struct Case {
        const char *text;
        int result;
        uint32_t type;
    } cases[] = {
        {"file://root/tmp/a", Res_ok, VfsType_file},
        {"file:///tmp/a", Res_ok, VfsType_file},
        {"FILE://localhost/a.txt", Res_ok, VfsType_file},
        {"file://root", Res_urlIncomplete, VfsType_none}, // no path
        {"about:blank", Res_ok, VfsType_about},
        {"cid:part1@host", Res_ok, VfsType_mime},
        {"http://example.com/x", Res_vfsNoType, VfsType_none},
        {"https://example.com/", Res_vfsNoType, VfsType_none},
        {"ftp://example.com/x", Res_vfsNoType, VfsType_none},
        {"mailto:someone", Res_urlIncomplete, VfsType_none},
        {"plain/relative", Res_urlIncomplete, VfsType_none},
    };
    for (const Case &c : cases) {
        Url *u = url(c.text);
        // The 99 preset shows that the failing rows write VfsType_none instead of leaving the
        // output alone.
        uint32_t type = 99;
        EXPECT_EQ(Vfs_typeForUrl(ctx, u, &type), c.result) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        Url_free(u);
    }
    // Opening follows the same choice.
    EXPECT_EQ(openUrl("file://root", 1), Res_urlIncomplete);
    EXPECT_EQ(openUrl("http://example.com/x", 1), Res_vfsNoType);
    // The scheme picks the mime type, and it is that type's open that refuses "cid:nothing".
    // Choosing a type and opening it are separate steps that can fail apart.
    EXPECT_EQ(openUrl("cid:nothing", 1), Res_fileCannotOpen);
    // Every failed open above must have released what it allocated.
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, FileReadsThroughLentBuffers)
{
    std::string data = pattern(10000);
    writeFile("f", data);
    // Lends of 1000 bytes cover the 10000 bytes in ten rounds, after which the position stands at
    // the end.
    ASSERT_EQ(openFile("f", 0x31), Res_ok);
    EXPECT_EQ(h->type, VfsType_file);
    EXPECT_EQ(h->mode, 0x31u);
    EXPECT_EQ(readAll(1000), data);
    EXPECT_EQ(tell(), 10000u);
    // Ten bytes remain after 9990, so readAll with its default size gets them in one lend and then
    // sees the empty one.
    ASSERT_EQ(Vfs_seek(h, 9990), Res_ok);
    EXPECT_EQ(readAll(), data.substr(9990));
    EXPECT_EQ(Vfs_close(h), Res_ok);
    h = nullptr;
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, LendLimitAndLentState)
{
    writeFile("f", pattern(9000));
    ASSERT_EQ(openFile("f", 1), Res_ok);
    const uint8_t *p = nullptr;
    size_t len = 0;
    uint64_t pos = 0;
    // Above the limit the type is never asked: nothing is lent.
    EXPECT_EQ(Vfs_getReadBuf(h, 4097, &p, &len), Res_vfsRequestTooLarge);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(h->mode & Vfs_modeLent);
    EXPECT_EQ(Vfs_readDone(h, 1), Res_vfsNothingLent);
    // Exactly 4096 is inside the limit; the type is free to lend more than that.
    ASSERT_EQ(Vfs_getReadBuf(h, 4096, &p, &len), Res_ok);
    EXPECT_GE(len, 4096u);
    // The lent flag stays in h->mode until readDone, and until then another lend, tell and seek
    // all refuse with Res_vfsBufferLent.
    EXPECT_TRUE(h->mode & Vfs_modeLent);
    EXPECT_EQ(Vfs_getReadBuf(h, 10, &p, &len), Res_vfsBufferLent);
    EXPECT_EQ(Vfs_tell(h, &pos), Res_vfsBufferLent);
    EXPECT_EQ(Vfs_seek(h, 0), Res_vfsBufferLent);
    // Close still frees the handle while reporting the lent state, so h is cleared and the heap
    // goes back to baseline.
    EXPECT_EQ(Vfs_close(h), Res_vfsBufferLent) << "closes all the same";
    h = nullptr;
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, AccessKindChecks)
{
    writeFile("f", "abc");
    ASSERT_EQ(openFile("f", 1), Res_ok);
    uint8_t *w = nullptr;
    size_t len = 0;
    const char16_t *name = nullptr;
    // A handle opened with mode 1 refuses writing and listing with Res_vfsNotOpenedFor, not with a
    // general error.
    EXPECT_EQ(Vfs_getWriteBuf(h, 3, &w, &len), Res_vfsNotOpenedFor);
    EXPECT_EQ(Vfs_writeDone(h, 3), Res_vfsNotOpenedFor);
    EXPECT_EQ(Vfs_readDir(h, &name), Res_vfsNotOpenedFor);
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;

    // Mode 4 creates "new", which did not exist before; the resulting handle refuses the reading
    // calls in turn.
    ASSERT_EQ(openFile("new", 4), Res_ok);
    const uint8_t *p = nullptr;
    EXPECT_EQ(Vfs_getReadBuf(h, 1, &p, &len), Res_vfsNotOpenedFor);
    EXPECT_EQ(Vfs_readDone(h, 0), Res_vfsNotOpenedFor);
    // Write lends have the same 4096-byte limit as read lends.
    EXPECT_EQ(Vfs_getWriteBuf(h, 4097, &w, &len), Res_vfsRequestTooLarge);
    ASSERT_EQ(Vfs_getWriteBuf(h, 5, &w, &len), Res_ok);
    memcpy(w, "hello", 5);
    // Committing more than 4096 bytes is refused, yet the next writeDone(5) succeeds, so the
    // refused call left the lend in place.
    EXPECT_EQ(Vfs_writeDone(h, 4097), Res_vfsRequestTooLarge);
    EXPECT_EQ(Vfs_writeDone(h, 5), Res_ok);
    EXPECT_EQ(Vfs_close(h), Res_ok);
    h = nullptr;
    EXPECT_EQ(readFile("new"), "hello");

    // Mode 2 appends to the existing file.
    ASSERT_EQ(openFile("new", 2), Res_ok);
    ASSERT_EQ(Vfs_getWriteBuf(h, 3, &w, &len), Res_ok);
    memcpy(w, "!!!", 3);
    EXPECT_EQ(Vfs_writeDone(h, 3), Res_ok);
    EXPECT_EQ(Vfs_close(h), Res_ok);
    h = nullptr;
    // Mode 2 keeps the five bytes already written and adds to the end.
    EXPECT_EQ(readFile("new"), "hello!!!");
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, ListingsOfHostAndBuiltInDirectories)
{
    writeFile("b.doc", "1");
    writeFile("a.doc", "2");
    writeFile("c.txt", "3");
    // Only names matching "*.doc" come back. They are written b first, but the expected list is in
    // name order.
    ASSERT_EQ(openUrl("file://root" + dir + "/*.doc", 8), Res_ok);
    std::vector<std::string> names;
    const char16_t *name = nullptr;
    // The loop stops at the first result other than Res_ok or at a null name.
    while (Vfs_readDir(h, &name) == Res_ok && name)
        names.push_back(S(name));
    EXPECT_EQ(names, (std::vector<std::string>{"a.doc", "b.doc"}));
    const uint8_t *p = nullptr;
    size_t len = 0;
    EXPECT_EQ(Vfs_getReadBuf(h, 1, &p, &len), Res_vfsNotOpenedFor);
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;

    // A listing of the built-in directory goes through the same calls. Its expected order is not
    // alphabetical, so no sorting is assumed there.
    ASSERT_EQ(openUrl("file://root/okala_dir/Resource/image", 8), Res_ok);
    names.clear();
    while (Vfs_readDir(h, &name) == Res_ok && name)
        names.push_back(S(name));
    EXPECT_EQ(names, (std::vector<std::string>{"unknown.png", "broken.png", "placeholder.png",
                                               "unreachable.png"}));
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, BuiltInFilesReadAsFiles)
{
    ASSERT_EQ(openUrl("file://root/okala_dir/Resource/image/unknown.png", 1), Res_ok);
    std::string all = readAll();
    // The built-in file is 415 bytes, and bytes 1 to 3 carry the PNG signature letters.
    ASSERT_EQ(all.size(), 415u);
    EXPECT_EQ(all.substr(1, 3), "PNG");
    ASSERT_EQ(Vfs_seek(h, 400), Res_ok);
    uint8_t buf[100];
    size_t got = 0;
    // Only 15 of the 100 requested bytes remain after 400. The call reports Res_vfsShortRead but
    // still copies those 15 and sets got to 15.
    EXPECT_EQ(Vfs_readBytes(h, buf, 100, &got), Res_vfsShortRead);
    EXPECT_EQ(got, 15u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 15), all.substr(400));
    uint64_t size = 0;
    EXPECT_EQ(Vfs_getSize(h, &size), Res_ok);
    EXPECT_EQ(size, 415u);
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;
    // No fall-back to the host for paths under /okala_dir/.
    EXPECT_EQ(openUrl("file://root/okala_dir/nothing.png", 1), Res_fileCannotOpen);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, InfoCodesOfFileStreams)
{
    writeFile("Report.PDF", "%PDF-1.4");
    ASSERT_EQ(openFile("Report.PDF", 1), Res_ok);
    uintptr_t v = 0;
    // The size answer is a pointer to a uint64_t carried in v, and the mime answer is a pointer to
    // a char16_t string; the mime id comes directly in v.
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_size, &v), Res_ok);
    EXPECT_EQ(*reinterpret_cast<const uint64_t *>(v), 8u);
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_mime, &v), Res_ok);
    EXPECT_EQ(S(reinterpret_cast<const char16_t *>(v)), "application/pdf");
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_mimeId, &v), Res_ok);
    EXPECT_EQ(v, 22u);
    EXPECT_EQ(h->mimeId, 22u) << "derived once, kept in the handle";
    // Code 11 falls back to the size when the type does not answer it.
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_typeSize, &v), Res_ok);
    EXPECT_EQ(*reinterpret_cast<const uint64_t *>(v), 8u);
    // An unknown info code is refused with its own result, distinct from a known code that cannot
    // be set.
    EXPECT_EQ(Vfs_getInfo(h, 99, &v), Res_vfsInfoUnknown);
    EXPECT_EQ(Vfs_setInfo(h, VfsInfo_mime, 0), Res_vfsInfoNotSettable);
    uint32_t len32 = 0;
    EXPECT_EQ(Vfs_getLength32(h, &len32), Res_ok);
    EXPECT_EQ(len32, 8u);
    Url *u = nullptr;
    EXPECT_EQ(Vfs_getUrl(h, &u), Res_ok);
    // The URL is given back in the form it was opened with: host root and the full path.
    EXPECT_EQ(TakeC(Url_toUtf8(u, UrlPart_all)), "file://root" + path("Report.PDF"));
    int seekable = 0;
    EXPECT_EQ(Vfs_isSeekable(h, &seekable), Res_ok);
    EXPECT_EQ(seekable, 1);
    // A File stream cannot be cloned.
    VfsHandle *c = nullptr;
    EXPECT_EQ(Vfs_clone(h, &c), Res_vfsNotAvailable);
    // h is left open here, and TearDown closes it.
    EXPECT_EQ(c, nullptr);
}

TEST_F(VfsStreamTest, StreamHelpersSeekByOrigin)
{
    writeFile("f", "0123456789");
    Url *u = fileUrl("f");
    // The helper chooses the mode itself, and the handle records it as 0x31.
    ASSERT_EQ(Vfs_openForReading(ctx, &h, u), Res_ok);
    Url_free(u);
    EXPECT_EQ(h->mode, 0x31u);
    char buf[16] = {};
    size_t got = 0;
    ASSERT_EQ(Vfs_readBytes(h, buf, 4, &got), Res_ok);
    EXPECT_EQ(std::string(buf, got), "0123");
    // Trace from position 4: +2 from current gives 6, -3 gives 3, and 7 from the start gives 7.
    // Origin 2 takes the offset as given, so -2 is refused and the position stays 7, while 8 moves
    // to 8. -11 from 8 would be before the start and is refused. Origin 3 yields Res_nullInput. 4
    // from the start gives 4, and -10 from there is refused.
    struct Case {
        int64_t offset;
        int whence;
        int result;
        uint64_t position; // after the call (unchanged on failure)
    } cases[] = {
        {2, 1, Res_ok, 6},                                   // from the current position
        {-3, 1, Res_ok, 3},       {7, 0, Res_ok, 7},         // from the start
        {-2, 2, Res_fileSeek, 7},                            // origin 2: the offset as given
        {8, 2, Res_ok, 8},        {-11, 1, Res_fileSeek, 8}, // before the start: refused
        {1, 3, Res_nullInput, 8},                            // no such origin
        {4, 0, Res_ok, 4},        {-10, 1, Res_fileSeek, 4},
    };
    for (const Case &c : cases) {
        // The signed offset travels as two's complement, so -3 arrives as 2^64-3 and must still be
        // read as a step backwards from origin 1.
        uint64_t o = uint64_t(c.offset);
        EXPECT_EQ(Vfs_seekFrom(h, o, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(tell(), c.position) << c.offset << " " << c.whence;
    }
    ASSERT_EQ(Vfs_seekFrom(h, 0, 0), Res_ok);
    std::string big(10000, 0);
    // Reading 10000 bytes from the start of a 10-byte file gives a short read of all 10.
    EXPECT_EQ(Vfs_readBytes(h, big.data(), big.size(), &got), Res_vfsShortRead);
    EXPECT_EQ(got, 10u);
    // Closes the stream and also clears the caller's pointer, so TearDown then finds null.
    EXPECT_EQ(Vfs_closeHolder(&h), Res_ok);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, TellAtFollowsTheStreamPosition)
{
    writeFile("f", "0123456789");
    ASSERT_EQ(openFile("f", 0x31), Res_ok);
    // Position 10 is the end of the 10-byte file and is still a valid target.
    for (uint64_t at : {0ull, 7ull, 3ull, 10ull}) {
        ASSERT_EQ(Vfs_seek(h, at), Res_ok);
        uint64_t pos = 99;
        EXPECT_EQ(Vfs_tellAt(h, &pos), Res_ok);
        EXPECT_EQ(pos, at);
    }
    // While a buffer is lent the position is not given out.
    ASSERT_EQ(Vfs_seek(h, 0), Res_ok);
    const uint8_t *p = nullptr;
    size_t len = 0;
    ASSERT_EQ(Vfs_getReadBuf(h, 4, &p, &len), Res_ok);
    uint64_t pos = 99;
    EXPECT_EQ(Vfs_tellAt(h, &pos), Res_vfsBufferLent);
    ASSERT_EQ(Vfs_readDone(h, 4), Res_ok);
    EXPECT_EQ(Vfs_tellAt(h, &pos), Res_ok);
    EXPECT_EQ(pos, 4u);
    pos = 99;
    // A null handle is refused, and pos is still written with 0.
    EXPECT_EQ(Vfs_tellAt(nullptr, &pos), Res_missingArgument);
    EXPECT_EQ(pos, 0u);
}

// Records the last call that reached recordArgs: the URL it got, a copy of its eight words, and
// how many calls came in.
struct ArgsSeen {
    const Url *url = nullptr;
    uintptr_t args[8] = {};
    int calls = 0;
};

// Tests run one at a time: the slot has no argument of its own to carry
// the record, so it lives here.
ArgsSeen &argsSeen()
{
    // There is one record per process, reset by assigning ArgsSeen{} before each use.
    static ArgsSeen seen;
    return seen;
}

// Copies exactly eight words, so args must point at eight. The distinct return of 4242 shows
// whether Vfs_openWithArgs passes the slot's result through unchanged.
int recordArgs(const Url *url, const uintptr_t *args)
{
    ArgsSeen &s = argsSeen();
    s.url = url;
    std::memcpy(s.args, args, sizeof s.args);
    s.calls++;
    return 4242;
}

// Slot 20 goes to the URL's type with the eight words; no built-in type
// has it.
TEST_F(VfsStreamTest, OpenWithArgsGoesToTheTypesSlot)
{
    // The last word has all 32 low bits set, so a copy that drops any of them fails the
    // comparison.
    const uintptr_t args[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFu};
    Url *file = fileUrl("f");
    Url *web = url("http://example.com/x");
    Url *about = url("about:blank");
    // The file and about types lack the slot and answer Res_vfsNotAvailable, http has no type at
    // all and answers Res_vfsNoType, and null words are refused before any type is asked.
    EXPECT_EQ(Vfs_openWithArgs(ctx, file, args), Res_vfsNotAvailable);
    EXPECT_EQ(Vfs_openWithArgs(ctx, about, args), Res_vfsNotAvailable);
    EXPECT_EQ(Vfs_openWithArgs(ctx, web, args), Res_vfsNoType);
    EXPECT_EQ(Vfs_openWithArgs(ctx, file, nullptr), Res_missingArgument);

    // This copies the about ops with only the openWithArgs slot replaced. The file type is
    // unchanged, so it still refuses at the later call.
    VfsTypeOps withArgs = VfsAboutOps;
    withArgs.openWithArgs = recordArgs;
    const VfsTypeEntry entry = {&withArgs, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(Vfs_registerType(ctx, VfsType_about, &entry), Res_ok);
    argsSeen() = ArgsSeen{};
    EXPECT_EQ(Vfs_openWithArgs(ctx, about, args), 4242);
    EXPECT_EQ(argsSeen().calls, 1);
    EXPECT_EQ(argsSeen().url, about);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(argsSeen().args[i], args[i]) << i;
    EXPECT_EQ(Vfs_openWithArgs(ctx, file, args), Res_vfsNotAvailable);
    // The plain about ops are put back so that later tests see the original slots.
    const VfsTypeEntry plain = {&VfsAboutOps, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(Vfs_registerType(ctx, VfsType_about, &plain), Res_ok);
    for (Url *u : {file, web, about})
        Url_free(u);
}

TEST_F(VfsStreamTest, ReadBytesCopiesAtMost4096)
{
    std::string data = pattern(10000);
    writeFile("f", data);
    ASSERT_EQ(openFile("f", 0x31), Res_ok);
    std::string out(10000, 0);
    size_t got = 0;
    // One call copies at most 4096 of the 10000 bytes. Stopping at the limit while data remains
    // counts as Res_ok, not as a short read.
    EXPECT_EQ(Vfs_readBytes(h, out.data(), 10000, &got), Res_ok);
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(out.substr(0, 4096), data.substr(0, 4096));
    EXPECT_EQ(tell(), 4096u);
}

TEST_F(VfsStreamTest, UrlOperationsGoToTheFileType)
{
    writeFile("a", "data");
    Url *a = fileUrl("a");
    Url *b = fileUrl("sub/dir/b");
    Url *c = fileUrl("c");
    Url *web = url("http://example.com/x");
    // After makeDir on b, copying a to b yields the file sub/dir/b.
    EXPECT_EQ(Vfs_makeDir(ctx, b), Res_ok);
    EXPECT_EQ(Vfs_copy(ctx, a, b), Res_ok);
    EXPECT_EQ(readFile("sub/dir/b"), "data");
    EXPECT_EQ(Vfs_rename(ctx, b, c), Res_ok);
    EXPECT_FALSE(exists("sub/dir/b"));
    // Operation 15 on c leaves no file c behind, and about has no slot for that operation.
    EXPECT_EQ(Vfs_urlOp15(ctx, c), Res_ok);
    EXPECT_FALSE(exists("c"));
    EXPECT_EQ(Vfs_pathQuery(ctx, a, 0, 0), Res_vfsInfoUnknown);
    EXPECT_EQ(Vfs_urlOp15(ctx, web), Res_vfsNoType);
    Url *about = url("about:blank");
    EXPECT_EQ(Vfs_urlOp15(ctx, about), Res_vfsNotAvailable);
    uintptr_t result = 7;
    // The preset of 7 shows that the query writes its 0.
    EXPECT_EQ(Vfs_handlerQuery(ctx, a, &result), Res_ok);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Vfs_getTypeFlags(ctx, a), 0u);
    EXPECT_EQ(Vfs_isSecureTyped(ctx, web), 0);
    for (Url *u : {a, b, c, web, about})
        Url_free(u);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

// A URL handler object decides the type of the stream.
TEST_F(VfsStreamTest, HandlerObjectChoosesTheType)
{
    // Counts retains minus releases of the handler. Ending at 0 shows that every retain the layer
    // made was matched.
    static int retains = 0;
    static const UrlHandlerOps ops = {[](UrlHandler *) { retains++; },
                                      [](UrlHandler *) { retains--; }};
    UrlHandler handler = {&ops, nullptr, VfsType_file};
    writeFile("f", "xyz");
    Url *u = fileUrl("f");
    Url_setHandler(u, &handler);
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, u, 1, &h, &accepted), Res_ok);
    EXPECT_EQ(h->type, VfsType_file);
    EXPECT_EQ(readAll(), "xyz");
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;
    handler.streamType = VfsType_mem; // a type without an open slot
    // The handler's type is used as it stands, with no fall-back to the scheme: a type without an
    // open slot answers Res_vfsNotAvailable and an unknown one answers Res_vfsNoType.
    EXPECT_EQ(Vfs_open(ctx, u, 1, &h, &accepted), Res_vfsNotAvailable);
    handler.streamType = 17; // no such type
    EXPECT_EQ(Vfs_open(ctx, u, 1, &h, &accepted), Res_vfsNoType);
    EXPECT_EQ(h, nullptr);
    Url_free(u);
    EXPECT_EQ(retains, 0);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, AboutBlankIsAnEmptyHtmlDocument)
{
    ASSERT_EQ(openUrl("about:blank", 1), Res_ok);
    EXPECT_EQ(h->type, VfsType_about);
    EXPECT_EQ(S(h->mime), "text/html");
    EXPECT_EQ(readAll(), "");
    uintptr_t v = 0;
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_size, &v), Res_ok);
    EXPECT_EQ(*reinterpret_cast<const uint64_t *>(v), 0u);
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_mimeId, &v), Res_ok);
    EXPECT_EQ(v, 11u);
    // An about stream cannot seek, and it refuses write mode 4.
    EXPECT_EQ(Vfs_seek(h, 0), Res_vfsNotAvailable);
    EXPECT_EQ(Vfs_close(h), 0);
    h = nullptr;
    EXPECT_EQ(openUrl("about:nothing", 1), Res_fileCannotOpen);
    EXPECT_EQ(openUrl("about:blank", 4), Res_vfsNotAvailable);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(VfsStreamTest, DrainReadsToTheEndAndComesBack)
{
    writeFile("f", pattern(9000));
    ASSERT_EQ(openFile("f", 0x31), Res_ok);
    ASSERT_EQ(Vfs_seek(h, 100), Res_ok);
    const uint8_t *p = nullptr;
    size_t len = 0;
    // After a lend of 10 at position 100, the drain ends the lend (the lent flag is cleared) and
    // leaves the position at 100, not 110, so those bytes are not counted as read.
    ASSERT_EQ(Vfs_getReadBuf(h, 10, &p, &len), Res_ok);
    EXPECT_EQ(Vfs_refillDrain(h, 10), Res_ok);
    EXPECT_FALSE(h->mode & Vfs_modeLent);
    EXPECT_EQ(tell(), 100u);
    EXPECT_EQ(readAll(), pattern(9000).substr(100));
}

// A stream type that answers as a network part would: it refuses a URL
// that still carries a handler object (839), and its first lend asks for
// the stream to be drained (28162), lending five bytes meanwhile.
struct RetryStream {
    // All state sits in one static record. handle->priv is pointed at it, but the functions below
    // reach it through retryStream().
    std::string data;
    size_t pos = 0;
    // Mirrors Vfs_modeLent in the handle; every op that must refuse during a lend checks this
    // field.
    bool lent = false;
    // A one-shot flag: the next lend asks for a drain and then clears it.
    bool drainFirst = false;
    int opens = 0;
    int opensWithHandler = 0;
    int lends = 0;
    bool reachedEnd = false;
};

RetryStream &retryStream()
{
    static RetryStream s;
    return s;
}

// Counts every open. A URL that still has a handler is refused with Res_vfsRetryUnhandled;
// otherwise the asked mode is accepted with Vfs_modeSeekable added.
int retryOpen(EngineContext *, VfsHandle *handle, const Url *url, uint32_t mode, uint32_t *accepted)
{
    RetryStream &s = retryStream();
    s.opens++;
    if (Url_getHandler(url)) {
        s.opensWithHandler++;
        return Res_vfsRetryUnhandled;
    }
    handle->priv = &s;
    *accepted = mode | Vfs_modeSeekable;
    return Res_ok;
}

int retryClose(VfsHandle *)
{
    return retryStream().lent ? Res_vfsBufferLent : Res_ok;
}

// Ignores the requested size and lends up to 4096 bytes from pos. A lend at the end is empty and
// marks reachedEnd. Even the drain-first answer leaves the buffer lent, with at most 5 bytes.
int retryLend(VfsHandle *handle, size_t, const uint8_t **ptr, size_t *len)
{
    RetryStream &s = retryStream();
    if (s.lent)
        return Res_vfsBufferLent;
    s.lends++;
    size_t rest = s.data.size() - s.pos;
    *ptr = reinterpret_cast<const uint8_t *>(s.data.data()) + s.pos;
    *len = rest < 4096 ? rest : 4096;
    if (rest == 0)
        s.reachedEnd = true;
    s.lent = true;
    handle->mode |= Vfs_modeLent;
    if (s.drainFirst) {
        s.drainFirst = false;
        *len = rest < 5 ? rest : 5;
        return Res_vfsDrainFirst;
    }
    return Res_ok;
}

// Clamps n to what remains, so from pos 8990 a readDone of 4096 stops at 9000.
int retryDone(VfsHandle *handle, size_t n)
{
    RetryStream &s = retryStream();
    if (!s.lent)
        return Res_vfsNothingLent;
    size_t rest = s.data.size() - s.pos;
    s.pos += n < rest ? n : rest;
    s.lent = false;
    handle->mode &= ~uint32_t(Vfs_modeLent);
    return Res_ok;
}

int retryTell(VfsHandle *, uint64_t *position)
{
    if (retryStream().lent)
        return Res_vfsBufferLent;
    *position = retryStream().pos;
    return Res_ok;
}

// Clamps the target to the data size, so a seek past the end lands at the end.
int retrySeek(VfsHandle *, uint64_t position)
{
    RetryStream &s = retryStream();
    if (s.lent)
        return Res_vfsBufferLent;
    s.pos = position < s.data.size() ? size_t(position) : s.data.size();
    return Res_ok;
}

// A type that will not take the URL with its handler object is chosen
// again from the URL alone and opened once more; a lend that asks for a
// drain reads the stream to its end, comes back to where it was and lends
// again from there.
TEST_F(VfsStreamTest, OpenAndLendRetryAfterTheTypeAsksForIt)
{
    static int retains = 0;
    static const UrlHandlerOps handlerOps = {[](UrlHandler *) { retains++; },
                                             [](UrlHandler *) { retains--; }};
    // Unset slots stay zero. This replaces the fixture's mime type until the last line registers
    // the fixture's types again.
    VfsTypeOps ops{};
    ops.name = "Mime";
    ops.open = retryOpen;
    ops.close = retryClose;
    ops.getReadBuf = retryLend;
    ops.readDone = retryDone;
    ops.tell = retryTell;
    ops.seek = retrySeek;
    const VfsTypeEntry entry = {&ops, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(Vfs_registerType(ctx, VfsType_mime, &entry), Res_ok);
    RetryStream &s = retryStream();
    // The static record outlives earlier runs, so it is reset before the data is set.
    s = RetryStream{};
    s.data = pattern(9000);

    UrlHandler handler = {&handlerOps, nullptr, VfsType_mime};
    Url *u = url("cid:part1");
    Url_setHandler(u, &handler);
    uint32_t accepted = 0;
    // The first open, with the handler, is refused; the second, from the URL alone, succeeds.
    // Hence two opens, one of them with the handler.
    ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), Res_ok);
    EXPECT_EQ(s.opens, 2);
    EXPECT_EQ(s.opensWithHandler, 1);
    EXPECT_EQ(h->type, VfsType_mime);
    EXPECT_EQ(Url_getHandler(h->url), nullptr) << "the handle's copy lost its handler";
    EXPECT_EQ(Url_getHandler(u), &handler) << "the caller's URL keeps its own";
    EXPECT_EQ(accepted, uint32_t(Vfs_modeRead | Vfs_modeSeekable));

    ASSERT_EQ(Vfs_seek(h, 100), Res_ok);
    s.drainFirst = true;
    const uint8_t *p = nullptr;
    size_t len = 0;
    // Trace: the first lend asks for the drain. From 100, the remaining 8900 bytes come as lends
    // of 4096, 4096 and 708, then an empty one. The stream is then brought back to 100 and lent
    // again, six lends in all.
    ASSERT_EQ(Vfs_getReadBuf(h, 10, &p, &len), Res_ok);
    EXPECT_TRUE(s.reachedEnd) << "drained to the end";
    // The lend that asked for the drain, four to the end (three full ones
    // and the empty one) and the lend again.
    EXPECT_EQ(s.lends, 1 + 4 + 1);
    EXPECT_EQ(p, reinterpret_cast<const uint8_t *>(s.data.data()) + 100);
    EXPECT_EQ(s.pos, 100u);
    EXPECT_EQ(Vfs_readDone(h, 10), Res_ok);
    // The 10 bytes read from 100 move the position to 110.
    EXPECT_EQ(tell(), 110u);
    EXPECT_EQ(Vfs_close(h), Res_ok);
    h = nullptr;

    // Without the drain request the wrapper lends at once.
    ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), Res_ok);
    s.lends = 0;
    // The drain flag was cleared by its first use, so a single lend answers at once.
    ASSERT_EQ(Vfs_getReadBuf(h, 10, &p, &len), Res_ok);
    EXPECT_EQ(s.lends, 1);
    // A readDone of 0 ends the lend without moving the position.
    EXPECT_EQ(Vfs_readDone(h, 0), Res_ok);
    EXPECT_EQ(Vfs_close(h), Res_ok);
    h = nullptr;
    Url_free(u);
    EXPECT_EQ(retains, 0);
    ASSERT_TRUE(TestSupport_registerStreamTypes(ctx)) << "the fixture's types again";
}

TEST_F(VfsStreamTest, OpenUnderAllocationFailures)
{
    writeFile("f", "content");
    Url *u = fileUrl("f");
    size_t before = TestHeap_usedBytes();
    int r = Res_noMemory;
    int n = 1;
    // The allowed count rises until the open succeeds. Every failing round must report
    // Res_noMemory, leave h null and return the heap to its level before.
    for (; n < 200 && r != Res_ok; n++) {
        Mem_failAfter(n);
        uint32_t accepted = 0;
        r = Vfs_open(ctx, u, 0x31, &h, &accepted);
        // Failures are switched off straight after the call, so the checks and the cleanup
        // allocate normally.
        Mem_failAfter(0);
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory);
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(TestHeap_usedBytes(), before) << n;
        }
    }
    ASSERT_EQ(r, Res_ok);
    // n is raised once more after the successful round, so n > 3 means success came no earlier
    // than round 3, with rounds 1 and 2 failing.
    EXPECT_GT(n, 3) << "allocations failed on the way";
    EXPECT_EQ(readAll(), "content");
    Url_free(u);
}

FileLayer *fileLayerOf(EngineContext *context)
{
    // Returns null when the context has no platform state.
    PlatformState *state = Platform_state(context);
    return state ? state->fileLayer : nullptr;
}

TEST_F(VfsStreamTest, InitLayerStartsAndStopsEverything)
{
    // Stops the ROM table and the file layer first, so initLayer starts from nothing and the byte
    // count before excludes them.
    RomFs_freeTable(ctx);
    AlienFile_finiLayer(ctx);
    size_t before = TestHeap_usedBytes();
    int r = Res_noMemory;
    int n = 0;
    for (n = 1; n < 100 && r != Res_ok; n++) {
        Mem_failAfter(n);
        r = Vfs_initLayer(ctx);
        Mem_failAfter(0);
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory);
            EXPECT_EQ(fileLayerOf(ctx), nullptr);
            EXPECT_EQ(ctx->romFiles, nullptr);
            EXPECT_EQ(TestHeap_usedBytes(), before) << n;
        }
    }
    ASSERT_EQ(r, Res_ok);
    // As above, n > 2 means at least the first round failed.
    EXPECT_GT(n, 2) << "allocations failed on the way";
    EXPECT_NE(fileLayerOf(ctx), nullptr);
    EXPECT_GT(RomFs_count(ctx), 2);
    Vfs_finiLayer(ctx);
    EXPECT_EQ(fileLayerOf(ctx), nullptr);
    EXPECT_EQ(ctx->romFiles, nullptr);
    EXPECT_EQ(TestHeap_usedBytes(), before);
    // A second stop, with nothing running, must not fail or free anything twice.
    Vfs_finiLayer(ctx); // nothing left to stop
    EXPECT_EQ(Vfs_initLayer(nullptr), Res_missingArgument);
    // The fixture's tear-down stops them again.
    ASSERT_EQ(Vfs_initLayer(ctx), Res_ok);
}

} // namespace
