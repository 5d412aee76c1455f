// File URLs: mapping by host and environment, escapes blocked, and the
// platform file records (host files, listings, built-in files, memory
// blocks, directories, remove, rename, copy, temporary files).
#include "tests/platform/file_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/text/number.h"
#include "tests/support/file_faults.h"

namespace {

using FileUrlTest = FileFixture;

// One row of the URL mapping table: the three variables to set, the URL, the expected result, and
// the expected path. The path is "" whenever no path comes back, because the loop compares a null
// result as an empty string.
struct MapCase {
    const char *env[3]; // OKALA_DIRECTORY, OKALA_DIRECTORY_RO, OKALA_FSROOT (null: unset)
    const char *url;
    // Zero on success, otherwise the Res_ code the mapping returns.
    int result;
    const char *path;
};

const MapCase mapCases[] = {
    {{nullptr, nullptr, nullptr}, "file://root/tmp/a", 0, "/tmp/a"},
    {{nullptr, nullptr, nullptr}, "file:///tmp/a", 0, "/tmp/a"},
    {{nullptr, nullptr, nullptr}, "file://localhost/tmp/a", 0, "/tmp/a"},
    {{"/data", nullptr, nullptr}, "file://localhost/x/y", 0, "/data/x/y"},
    {{"/data", nullptr, nullptr}, "file:///x", 0, "/data/x"},
    {{"/data", "/ro", nullptr}, "file://resource/x", 0, "/ro/x"},
    {{"/data", nullptr, nullptr}, "file://resource/x", 0, "/data/x"},
    {{nullptr, nullptr, nullptr}, "file://resource/x", 0, "/x"},
    {{nullptr, nullptr, "/home/me"}, "file://home/docs/a.doc", 0, "/home/me/docs/a.doc"},
    {{nullptr, nullptr, nullptr}, "file://home/a", 0, "/a"},
    {{"/data", nullptr, nullptr}, "file://root/x", 0, "/x"},
    {{nullptr, nullptr, nullptr}, "file://elsewhere/x", Res_fileBadHost, ""},
    {{nullptr, nullptr, nullptr}, "file://Localhost/x", Res_fileBadHost, ""},
    {{nullptr, nullptr, nullptr}, "file:/x", Res_urlIncomplete, ""},
    {{"/data", nullptr, nullptr}, "file://localhost/a%20b%3Fc", 0, "/data/a b?c"},
    // The variables' values are UTF-8, like every path the engine hands the
    // system: each maps to itself.
    {{"/home/jos\xc3\xa9", nullptr, nullptr}, "file://localhost/x", 0, "/home/jos\xc3\xa9/x"},
    {{nullptr, "/r\xc3\xa9s", nullptr}, "file://resource/x", 0, "/r\xc3\xa9s/x"},
    {{nullptr, nullptr, "/\xe6\x97\xa5\xf0\x9f\x98\x80"},
     "file://home/a",
     0,
     "/\xe6\x97\xa5\xf0\x9f\x98\x80/a"},
    // Escapes are blocked: dot segments, also escaped ones, stay inside.
    {{"/data", nullptr, nullptr}, "file://localhost/../etc/passwd", 0, "/data/etc/passwd"},
    {{"/data", nullptr, nullptr}, "file://localhost/a/../../b", 0, "/data/b"},
    {{"/data", nullptr, nullptr}, "file://localhost/%2e%2e/%2E%2E/x", 0, "/data/x"},
    {{"/data", nullptr, nullptr}, "file://localhost/a/..%2f..%2fx", 0, "/data/x"},
    {{"/ro", nullptr, nullptr}, "file://resource/..", 0, "/ro/"},
    {{nullptr, nullptr, "/home/me"}, "file://home/./../../root", 0, "/home/me/root"},
    {{"/data", nullptr, nullptr}, "file://localhost", 0, "/data/"},
};

// Cases share one process environment, so each case sets or unsets all three variables before
// mapping; otherwise a value from the previous row would leak into the next.
TEST_F(FileUrlTest, UrlsMapByHostAndEnvironment)
{
    const char *names[3] = {"OKALA_DIRECTORY", "OKALA_DIRECTORY_RO", "OKALA_FSROOT"};
    for (const MapCase &c : mapCases) {
        for (int i = 0; i < 3; i++) {
            if (c.env[i])
                setenv(names[i], c.env[i], 1);
            else
                unsetenv(names[i]);
        }
        // A fresh URL per case, freed together with the mapped path at the end of the round, so
        // the loop leaves nothing allocated.
        Url *u = url(c.url);
        char16_t *p = nullptr;
        EXPECT_EQ(File_urlToPath(ctx, u, &p), c.result) << c.url;
        // A failed mapping leaves p null, which is compared as "" against the table's empty path.
        EXPECT_EQ(S(p ? p : u""), c.path) << c.url;
        Mem_free(p);
        Url_free(u);
    }
    // A path set without a leading "/" is read from the root as well.
    setenv("OKALA_DIRECTORY", "/data", 1);
    Url *u = url("file://localhost/x");
    // Setting the path part directly skips URL parsing, so it can lack a leading "/". It is still
    // clamped: "../../etc" under "/data" gives "/data/etc".
    Url_setPart(u, UrlPart_path, u"../../etc");
    char16_t *p = nullptr;
    EXPECT_EQ(File_urlToPath(ctx, u, &p), 0);
    EXPECT_EQ(Take(p), "/data/etc");
    Url_free(u);
    // The loop's last row left OKALA_DIRECTORY_RO unset, so asking for it falls back to
    // OKALA_DIRECTORY, here "/data".
    EXPECT_STREQ(Env_getDirectory("OKALA_DIRECTORY_RO"), "/data");
}

// Turns the fixture's UTF-8 path into the char16_t form that every AlienFile call takes.
std::u16string pathOf(const std::string &p)
{
    return U(p);
}

TEST_F(FileUrlTest, HostFilesReadWriteSeekAndSize)
{
    writeFile("a.txt", "0123456789");
    std::u16string p = pathOf(path("a.txt"));
    AlienFile *f = nullptr;
    // A plain path opened for reading becomes a host-kind record.
    ASSERT_EQ(AlienFile_open(ctx, &f, p.c_str(), AlienFile_modeRead), 0);
    EXPECT_EQ(f->kind, AlienFile_kindHost);
    char buf[32] = {};
    size_t n = 4;
    // n carries the wanted count in and the count actually read out.
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "0123");
    EXPECT_EQ(AlienFile_seek(f, 8), 0);
    n = sizeof buf;
    // After seeking to 8 only two of the ten bytes remain, so n drops from 32 to 2.
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "89");
    n = sizeof buf;
    // At end of file the read still succeeds; only n falling to 0 marks the end.
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(n, 0u);
    uint64_t size = 0, pos = 0;
    EXPECT_EQ(AlienFile_getSize(f, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(AlienFile_tell(f, &pos), 0);
    EXPECT_EQ(pos, 10u);
    // An offset with its top bit set is refused with Res_fileSeek.
    EXPECT_EQ(AlienFile_seek(f, 0x8000000000000000u), Res_fileSeek);
    EXPECT_EQ(AlienFile_write(f, "x", 1), Res_fileWrite) << "opened for reading";
    uintptr_t h = 1;
    // A host file hands out no handle; h is only checked through the result.
    EXPECT_EQ(AlienFile_getHandle(f, &h), Res_vfsNotAvailable);
    EXPECT_EQ(AlienFile_close(f), 0);

    // Mode 2 appends; mode 4 truncates; "//" runs collapse.
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf("//" + path("a.txt")).c_str(), AlienFile_modeAppend),
              0);
    // Append mode starts at the end, so tell reports 10 before anything is written.
    EXPECT_EQ(AlienFile_tell(f, &pos), 0);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(AlienFile_write(f, "AB", 2), 0);
    EXPECT_EQ(AlienFile_close(f), 0);
    EXPECT_EQ(readFile("a.txt"), "0123456789AB");
    // The "///" run collapses to one separator. Write-new truncates, so "new" replaces all twelve
    // bytes.
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf(dir + "///a.txt").c_str(), AlienFile_modeWriteNew), 0);
    EXPECT_EQ(AlienFile_write(f, "new", 3), 0);
    EXPECT_EQ(AlienFile_close(f), 0);
    EXPECT_EQ(readFile("a.txt"), "new");
    // Standard output is captured and thrown away here, since a failed open may print there; the
    // record pointer is reset to null.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AlienFile_open(ctx, &f, pathOf(path("none")).c_str(), AlienFile_modeRead),
              Res_fileCannotOpen);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f, nullptr);
    // Back at the baseline: every open, read and close above gave back all its memory.
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(FileUrlTest, RootUrlTextInAPathNamesTheAbsoluteFile)
{
    // A local path that holds a root file URL's text names the absolute
    // path after the host, wherever the program runs from.
    writeFile("r.txt", "root");
    std::u16string p = pathOf("/file://root" + path("r.txt"));
    AlienFile *f = nullptr;
    ASSERT_EQ(AlienFile_open(ctx, &f, p.c_str(), AlienFile_modeRead), 0);
    char buf[8] = {};
    size_t n = sizeof buf;
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "root");
    EXPECT_EQ(AlienFile_close(f), 0);
    // Remove accepts the same URL-text form as open and deletes the real file.
    EXPECT_EQ(AlienFile_remove(ctx, p.c_str()), 0);
    EXPECT_FALSE(exists("r.txt"));
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(FileUrlTest, SizesAndSeeksAre64Bit)
{
    std::string p8 = path("big");
    FILE *fp = fopen(p8.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // Seeking to 0x140000000 (5 GiB) and writing one byte makes the file 0x140000001 bytes long
    // without filling the gap.
    ASSERT_EQ(fseeko(fp, 0x140000000LL, SEEK_SET), 0); // 5 GiB, sparse
    fputc('Z', fp);
    fclose(fp);
    AlienFile *f = nullptr;
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf(p8).c_str(), AlienFile_modeRead), 0);
    uint64_t size = 0;
    EXPECT_EQ(AlienFile_getSize(f, &size), 0);
    // The size is one past the single byte's offset, a value that needs more than 32 bits.
    EXPECT_EQ(size, 0x140000001ULL);
    EXPECT_EQ(AlienFile_seek(f, 0x140000000u), 0);
    char c = 0;
    size_t n = 1;
    EXPECT_EQ(AlienFile_read(f, &c, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(AlienFile_close(f), 0);
    // Read-append starts at the end, so tell must report the full 64-bit length.
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf(p8).c_str(), AlienFile_modeReadAppend), 0);
    uint64_t pos = 0;
    EXPECT_EQ(AlienFile_tell(f, &pos), 0);
    EXPECT_EQ(pos, 0x140000001ULL) << "the end of a large file";
    EXPECT_EQ(AlienFile_close(f), 0);
}

TEST_F(FileUrlTest, BuiltInPathsNeverReachTheDisk)
{
    AlienFile *f = nullptr;
    // The doubled and trailing separators still reach the built-in file, which is of the rom kind
    // rather than host.
    ASSERT_EQ(AlienFile_open(ctx, &f, u"/okala_dir//Fonts/map/", AlienFile_modeRead), 0);
    EXPECT_EQ(f->kind, AlienFile_kindRom);
    uint64_t size = 0;
    EXPECT_EQ(AlienFile_getSize(f, &size), 0);
    // Only checks that real built-in content is behind the name, not its exact size.
    EXPECT_GT(size, 1000u);
    // Built-in files refuse writes.
    EXPECT_EQ(AlienFile_write(f, "x", 1), Res_fileWrite);
    EXPECT_EQ(AlienFile_close(f), 0);
    // A host file under a mapped "/okala_dir/" is not looked at.
    mkdir(path("okala_dir").c_str(), 0700);
    writeFile("okala_dir/choices.txt", "a=1");
    EXPECT_EQ(AlienFile_open(ctx, &f, u"/okala_dir/choices.txt", AlienFile_modeRead),
              Res_fileCannotOpen);
    // Through a URL: with OKALA_DIRECTORY set the path is a host path.
    setenv("OKALA_DIRECTORY", dir.c_str(), 1);
    // Mapping through OKALA_DIRECTORY puts the fixture folder in front of the path. It then no
    // longer starts with "/okala_dir/" and opens as a host file.
    Url *u = url("file://localhost/okala_dir/choices.txt");
    char16_t *p = nullptr;
    ASSERT_EQ(File_urlToPath(ctx, u, &p), 0);
    EXPECT_EQ(AlienFile_open(ctx, &f, p, AlienFile_modeRead), 0);
    EXPECT_EQ(AlienFile_close(f), 0);
    Mem_free(p);
    Url_free(u);
    // A built-in listing through the driver.
    ASSERT_EQ(AlienFile_open(ctx, &f, u"/okala_dir/Fonts/bincmaps", AlienFile_modeList), 0);
    std::vector<std::string> names;
    const char16_t *name = nullptr;
    // The loop ends on an error or on a null name, which is how a listing reports its end.
    while (AlienFile_readDirEntry(ctx, f, &name) == 0 && name)
        names.push_back(S(name));
    // A built-in listing keeps its stored order, which here is not alphabetical.
    EXPECT_EQ(names, (std::vector<std::string>{"identity-v.dat", "identity-h.dat"}));
    EXPECT_EQ(AlienFile_close(f), 0);
}

TEST_F(FileUrlTest, HostListings)
{
    // The name starting with a dot and the .txt file must both stay out of the "*.doc" listing.
    for (const char *n : {"b.doc", "a.doc", ".h.doc", "x.txt"})
        writeFile(n, "");
    AlienFile *f = nullptr;
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf(dir + "/*.doc").c_str(), AlienFile_modeList), 0);
    std::vector<std::string> names;
    const char16_t *name = nullptr;
    while (AlienFile_readDirEntry(ctx, f, &name) == 0 && name)
        names.push_back(S(name));
    EXPECT_EQ(names, (std::vector<std::string>{"a.doc", "b.doc"}));
    size_t n = 4;
    char buf[4];
    // A listing record has no bytes to read and answers Res_fileRead.
    EXPECT_EQ(AlienFile_read(f, buf, &n), Res_fileRead) << "a listing has no bytes";
    EXPECT_EQ(AlienFile_close(f), 0);
    ASSERT_EQ(AlienFile_open(ctx, &f, pathOf(dir + "/*.pdf").c_str(), AlienFile_modeList), 0);
    // A pattern with no matches still opens, as the empty kind, whose first entry is already the
    // null end mark.
    EXPECT_EQ(f->kind, AlienFile_kindEmpty);
    EXPECT_EQ(AlienFile_readDirEntry(ctx, f, &name), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(AlienFile_close(f), 0);
    // A pattern with no folder separator is refused outright.
    EXPECT_EQ(AlienFile_open(ctx, &f, u"pattern", AlienFile_modeList), Res_fileBadPattern);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

TEST_F(FileUrlTest, MemoryUrlsNameRegisteredBlocksOnly)
{
    static const char text[] = "memory file contents";
    Url *u = nullptr;
    // Registers the 20-byte block and builds a URL that names it by id and length.
    ASSERT_EQ(AlienFile_ramUrl(ctx, text, 20, "txt", &u), 0);
    std::string rendered = Take(Url_toString(u, 31));
    // The first registration gets id 00000001, and 00000014 is the length 20 in hex. The next
    // check shows the block's address appears nowhere in the URL.
    EXPECT_EQ(rendered, "file://localhost/RAM:00000001/00000014/.txt");
    EXPECT_EQ(rendered.find("RAM:" + std::to_string(reinterpret_cast<uintptr_t>(text))),
              std::string::npos);
    char16_t *p = nullptr;
    ASSERT_EQ(File_urlToPath(ctx, u, &p), 0);
    AlienFile *f = nullptr;
    // Only with the memory-file option (set for URLs with the mark).
    EXPECT_EQ(AlienFile_open(ctx, &f, p, AlienFile_modeRead), Res_fileCannotOpen);
    ASSERT_EQ(AlienFile_open(ctx, &f, p, AlienFile_modeRead | AlienFile_optMemory), 0);
    EXPECT_EQ(f->kind, AlienFile_kindMemory);
    char buf[64] = {};
    size_t n = 6;
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "memory");
    // Byte 15 of "memory file contents" starts "tents", the last five of the twenty bytes.
    EXPECT_EQ(AlienFile_seek(f, 15), 0);
    n = sizeof buf;
    EXPECT_EQ(AlienFile_read(f, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "tents");
    EXPECT_EQ(AlienFile_close(f), 0);
    // It names no capacity: writing fails.
    EXPECT_EQ(AlienFile_open(ctx, &f, p, AlienFile_modeWriteNew | AlienFile_optMemory),
              Res_fileCannotOpen);
    // The same block registers once.
    Url *again = nullptr;
    // Registering the same block again gives back an equal URL rather than a new id.
    ASSERT_EQ(AlienFile_ramUrl(ctx, text, 20, "txt", &again), 0);
    EXPECT_TRUE(Url_equals(u, again));
    Url_free(again);
    // After release the URL reaches nothing.
    AlienFile_ramRelease(ctx, text);
    EXPECT_EQ(AlienFile_open(ctx, &f, p, AlienFile_modeRead | AlienFile_optMemory),
              Res_fileCannotOpen);
    Mem_free(p);
    Url_free(u);
}

// The longest extension that fits the URL whole is kept whole; a longer one
// is refused and registers nothing, instead of being cut to another type.
TEST_F(FileUrlTest, AMemoryUrlKeepsItsWholeExtensionOrIsRefused)
{
    static const char text[] = "abc";
    const std::string longest(23, 'x');
    Url *u = nullptr;
    // A 23-character extension fits and comes back whole after the final ".".
    ASSERT_EQ(AlienFile_ramUrl(ctx, text, 3, longest.c_str(), &u), 0);
    EXPECT_EQ(Take(Url_toString(u, 31)), "file://localhost/RAM:00000001/00000003/." + longest);
    Url_free(u);
    AlienFile_ramRelease(ctx, text);
    static const char other[] = "def";
    for (const std::string &ext : {longest + "y", std::string("spreadsheet-template-xlsx")}) {
        // u starts as a non-null marker so the check below shows a refusal writes null.
        u = reinterpret_cast<Url *>(1);
        // A 24-character extension and a long hyphenated one are both refused, not shortened.
        EXPECT_EQ(AlienFile_ramUrl(ctx, other, 3, ext.c_str(), &u), Res_missingArgument) << ext;
        EXPECT_EQ(u, nullptr);
    }
    // Nothing was registered for the refused block: the next block takes
    // the next id.
    static const char third[] = "ghi";
    // The id is 00000002 even though block one was released: ids are not handed out again.
    ASSERT_EQ(AlienFile_ramUrl(ctx, third, 3, "txt", &u), 0);
    EXPECT_EQ(Take(Url_toString(u, 31)), "file://localhost/RAM:00000002/00000003/.txt");
    Url_free(u);
    AlienFile_ramRelease(ctx, other);
    AlienFile_ramRelease(ctx, third);
}

TEST_F(FileUrlTest, MemoryPathsCannotAskForMoreThanRegistered)
{
    static char block[16] = "0123456789";
    size_t length = 10;
    uint32_t id = 0;
    // Registers 10 bytes of length in a 16-byte block. length is the word that writes update.
    ASSERT_EQ(AlienFile_ramRegister(ctx, block, 10, 16, &length, &id), 0);
    char path16[64];
    struct Case {
        const char *fmt;
        uint32_t mode;
        int result;
    } cases[] = {
        {"/RAM:%08x/0000000a/.txt", AlienFile_modeRead, 0},
        {"/RAM:%08x/0000000b/.txt", AlienFile_modeRead, Res_fileCannotOpen},
        {"/RAM:%08x/.txt", AlienFile_modeRead, 0},
        {"/RAM:%08x/00000004/00000010/.bin", AlienFile_modeWriteNew, 0},
        {"/RAM:%08x/00000004/00000011/.bin", AlienFile_modeWriteNew, Res_fileCannotOpen},
        {"/RAM:%08x/00000004/00000002/.bin", AlienFile_modeWriteNew, Res_fileCannotOpen},
        {"/RAM:%08x/00000004/.bin", AlienFile_modeWriteNew, Res_fileCannotOpen},
        {"/RAM:%08x/00000004/00000010/7fff0000/.bin", AlienFile_modeRead, Res_fileCannotOpen},
        {"/RAM:%08x/0000000a/.txt", AlienFile_modeAppend, Res_fileCannotOpen},
        {"/RAM:deadbeef/00000001/.txt", AlienFile_modeRead, Res_fileCannotOpen},
        {"/RAM:/00000001/.txt", AlienFile_modeRead, Res_fileCannotOpen},
        {"/RAM:0x%x/.txt", AlienFile_modeRead, Res_fileCannotOpen},
    };
    // Reading may name the registered length (0000000a, 10) or omit it, but 0000000b (11) is too
    // much. Writing needs both fields: length 4 with capacity 00000010 (16) opens, while 17, a
    // capacity of 2 below the length of 4, or a missing capacity are refused. Append, an extra
    // field, an unregistered id, an empty id and a "0x" id are all refused.
    for (const Case &c : cases) {
        snprintf(path16, sizeof path16, c.fmt, id);
        std::u16string w = U(path16);
        AlienFile *f = nullptr;
        EXPECT_EQ(AlienFile_open(ctx, &f, w.c_str(), c.mode | AlienFile_optMemory), c.result)
            << path16;
        // Close runs on every case, also failed ones where f stayed null, and answers 0 either
        // way.
        EXPECT_EQ(AlienFile_close(f), 0);
    }
    // Writing within the capacity updates the length word; past it fails.
    snprintf(path16, sizeof path16, "/RAM:%08x/00000000/00000010/.bin", id);
    std::u16string w = U(path16);
    AlienFile *f = nullptr;
    ASSERT_EQ(AlienFile_open(ctx, &f, w.c_str(), AlienFile_modeWriteNew | AlienFile_optMemory), 0);
    // Twelve bytes fit within 16, and the caller's length word becomes 12.
    EXPECT_EQ(AlienFile_write(f, "abcdefghijkl", 12), 0);
    EXPECT_EQ(length, 12u);
    // Five more would reach 17, past the capacity of 16, so the write fails and the first twelve
    // bytes stay.
    EXPECT_EQ(AlienFile_write(f, "mnopq", 5), Res_fileWrite);
    EXPECT_EQ(std::string(block, 12), "abcdefghijkl");
    EXPECT_EQ(AlienFile_close(f), 0);
}

TEST_F(FileUrlTest, MakeDirsRemoveRenameCopy)
{
    std::string target = dir + "/x/\xc3\xa9t\xc3\xa9/z/file";
    // Every folder up to the last separator is made, including the non-ASCII one; "file" itself is
    // not.
    EXPECT_EQ(AlienFile_makeDirs(ctx, pathOf(target).c_str()), 0);
    EXPECT_TRUE(exists("x/\xc3\xa9t\xc3\xa9/z")) << "UTF-8 names like every other call";
    EXPECT_FALSE(exists("x/\xc3\xa9t\xc3\xa9/z/file")) << "the last component is not made";
    writeFile("blocker", "");
    // A regular file where a folder must go makes the whole call fail with Res_fileCannotOpen.
    EXPECT_EQ(AlienFile_makeDirs(ctx, pathOf(dir + "/blocker/sub/").c_str()), Res_fileCannotOpen);

    writeFile("s", "data");
    EXPECT_EQ(AlienFile_copy(ctx, pathOf(path("s")).c_str(), pathOf(path("t")).c_str()), 0);
    EXPECT_EQ(readFile("t"), "data");
    // A missing source fails as Res_fileCopy.
    EXPECT_EQ(AlienFile_copy(ctx, pathOf(path("nope")).c_str(), pathOf(path("t")).c_str()),
              Res_fileCopy);
    EXPECT_EQ(AlienFile_rename(ctx, pathOf(path("t")).c_str(), pathOf(path("u")).c_str()), 0);
    // The second rename fails because "t" was already moved to "u".
    EXPECT_EQ(AlienFile_rename(ctx, pathOf(path("t")).c_str(), pathOf(path("u")).c_str()),
              Res_fileRename);
    EXPECT_EQ(AlienFile_remove(ctx, pathOf(path("u")).c_str()), 0);
    EXPECT_EQ(AlienFile_remove(ctx, pathOf(path("u")).c_str()), Res_fileRemove);
}

TEST_F(FileUrlTest, TempFilesAreFreshAndNeverTakenOver)
{
    std::u16string d = U(dir);
    std::vector<std::string> made;
    for (int i = 0; i < 20; i++) {
        Url *u = nullptr;
        // Gives a URL, not a path; the path comes from mapping it like any other file URL.
        ASSERT_EQ(File_createTemp(ctx, d.c_str(), u"tmp", &u), 0);
        char16_t *p = nullptr;
        ASSERT_EQ(File_urlToPath(ctx, u, &p), 0);
        std::string name = Take(p);
        // The mapped path starts with "/", then the folder, then the "tmp" prefix.
        EXPECT_EQ(name.rfind("/" + dir + "/tmp", 0), 0u) << "a local path URL: " << name;
        for (const std::string &m : made)
            EXPECT_NE(m, name);
        made.push_back(name);
        Url_free(u);
    }
    // Each of the twenty files stays on disk; dropping the URL removes nothing.
    for (const std::string &m : made)
        EXPECT_EQ(access(m.c_str(), F_OK), 0) << m;
    Url *u = nullptr;
    // A missing folder fails with Res_fileCannotOpen and leaves the URL null.
    EXPECT_EQ(File_createTemp(ctx, U(dir + "/missing").c_str(), nullptr, &u), Res_fileCannotOpen);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

// A thousand temporary files made back to back in one folder all get names
// of their own, each "<prefix>" and 16 random hexadecimal digits, made as
// empty regular files; a link planted at the name a save used to write
// through is left alone.
TEST_F(FileUrlTest, TempNamesAreFreshAndNeverFollowLinks)
{
    std::u16string d = U(dir);
    writeFile("victim", "keep");
    // A link to "victim" sits at "tmp.tmp", a name that may lie in the prefix's path. Creating
    // temporary files must never write through it.
    ASSERT_EQ(symlink(path("victim").c_str(), path("tmp.tmp").c_str()), 0);
    std::set<std::string> made;
    for (int i = 0; i < 1000; i++) {
        Url *u = nullptr;
        ASSERT_EQ(File_createTemp(ctx, d.c_str(), u"tmp", &u), 0) << i;
        char16_t *p = nullptr;
        ASSERT_EQ(File_urlToPath(ctx, u, &p), 0);
        Url_free(u);
        std::string name = Take(p);
        const std::string stem = "/" + dir + "/tmp"; // a local path URL's path
        // Exactly 16 characters follow the stem, and the next check requires them all to be
        // lower-case hex digits.
        ASSERT_EQ(name.size(), stem.size() + 16) << name;
        EXPECT_EQ(name.rfind(stem, 0), 0u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", stem.size()), std::string::npos)
            << name;
        // The set refuses duplicates, so a repeated name among the thousand fails here.
        EXPECT_TRUE(made.insert(name).second) << name;
    }
    struct stat st {};
    for (const std::string &m : made)
        EXPECT_TRUE(lstat(m.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) << m;
    EXPECT_EQ(readFile("victim"), "keep");
    // A folder the host refuses changes in (read-only) makes none, and
    // says so.
    FileFaults_readOnly(true);
    Url *u = nullptr;
    EXPECT_EQ(File_createTemp(ctx, d.c_str(), u"ro", &u), Res_fileCannotOpen);
    FileFaults_readOnly(false);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(TestHeap_usedBytes(), layerBaseline);
}

} // namespace
