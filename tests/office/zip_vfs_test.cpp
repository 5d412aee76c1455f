// Zip archives through the stream layer (the Zvfs type): which URLs it
// takes (the last ".zip" followed by "/", ignoring case; nested archives),
// folder listings with each folder once, member bytes as unzip gives them,
// the lent-buffer protocol, seeks, and the information codes.
#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "core/mem/mem.h"
#include "core/time/date.h"
#include "document/edr/doc.h"
#include "office/zip/zipvfs.h"
#include "platform/url/file.h"
#include "platform/vfs/helpers.h"
#include "platform/vfs/vfs.h"
#include "tests/office/zip_support.h"
#include "tests/office/zip_writer.h"

namespace {

class ZipVfsTest : public ZipFixture {
  protected:
    // Opens the fixture URL with a path after it: the result, *h.
    int open(const std::string &name, const std::string &after, uint32_t mode, VfsHandle **h,
             uint32_t *accepted = nullptr)
    {
        Url *u = fixtureUrl(name, after);
        uint32_t got = 0;
        int r = Vfs_open(ctx, u, mode, h, &got);
        Url_free(u);
        if (accepted)
            *accepted = got;
        return r;
    }
    std::vector<std::string> list(const std::string &name, const std::string &after, int *result,
                                  uint32_t *accepted = nullptr)
    {
        VfsHandle *h = nullptr;
        *result = open(name, after, Vfs_modeList, &h, accepted);
        if (*result != Res_ok)
            return {};
        std::vector<std::string> names = vfsListAll(h, result);
        EXPECT_EQ(h->type, VfsType_zvfs);
        (void)Vfs_close(h);
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(ZipVfsTest, FoldersAreListedOnceAndFilesAsTheyCome)
{
    struct Case {
        const char *file;
        const char *after;
        Names names;
        bool topLevel;
    };
    const Case cases[] = {
        {"folders.zip", "", {"d", "z"}, true},
        {"folders.zip", "/", {"d", "z"}, true},
        {"folders.zip", "/d", {"x", "y"}, false},
        {"folders.zip", "/d/", {"x", "y"}, false},
        {"basic.zip", "", {"stored.txt", "deflated.txt"}, true},
        {"a.zip", "/b.zip", {"c"}, true}, // the top level of an archive inside an archive
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.after);
        int r = -1;
        uint32_t accepted = 0;
        EXPECT_EQ(list(c.file, c.after, &r, &accepted), c.names);
        EXPECT_EQ(r, Res_ok);
        EXPECT_EQ(accepted, uint32_t(Vfs_modeList) | uint32_t(ZipVfs_modeMarks) |
                                (c.topLevel ? uint32_t(ZipVfs_modeTopLevel) : 0u));
    }
    int r = -1;
    EXPECT_TRUE(list("folders.zip", "/q", &r).empty());
    EXPECT_EQ(r, Res_fileBadPattern) << "a folder no entry lies in";
    EXPECT_TRUE(list("folders.zip", "/z", &r).empty());
    EXPECT_EQ(r, Res_fileBadPattern) << "a file is no folder";
}

TEST_F(ZipVfsTest, ManyFoldersAndLongNamesAreEachListedOnce)
{
    // 100 folders (more than the first folder list holds) with long names
    // (more than the first name pool holds), each with two files, the
    // entries of the folders interleaved, and files at the top between.
    std::vector<ZipWriterEntry> entries;
    Names want;
    for (int round = 0; round < 2; round++) {
        for (int i = 99; i >= 0; i--) {
            std::string folder =
                "folder-" + std::string(20, char('a' + i % 26)) + std::to_string(i);
            entries.push_back({folder + "/f" + std::to_string(round), "x", false});
            if (round == 0)
                want.push_back(folder);
        }
        entries.push_back({"top" + std::to_string(round), "t", false});
        want.push_back("top" + std::to_string(round));
    }
    const std::string bytes = zipWrite(entries);
    Url *ram = nullptr;
    ASSERT_EQ(AlienFile_ramUrl(ctx, bytes.data(), bytes.size(), "zip", &ram), Res_ok);
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, ram, Vfs_modeList, &h, &accepted), Res_ok);
    int r = -1;
    EXPECT_EQ(vfsListAll(h, &r), want);
    EXPECT_EQ(r, Res_ok);
    (void)Vfs_close(h);
    // A member of it by URL.
    Url *member = Url_copy(ram);
    ASSERT_TRUE(Url_setPart(member, UrlPart_path, (std::u16string(ram->path) + u"/top1").c_str()));
    ASSERT_EQ(Vfs_open(ctx, member, Vfs_modeRead, &h, &accepted), Res_ok);
    EXPECT_EQ(vfsReadAll(h, 4096, &r), "t");
    (void)Vfs_close(h);
    Url_free(member);
    Url_free(ram);
    AlienFile_ramRelease(ctx, bytes.data());
}

// A listing tells each entry it names from the directory: a folder, or a
// file with the size and time its own stream gives; before the first name
// and after the last it tells nothing, nor does a member opened for reading.
TEST_F(ZipVfsTest, ListingsTellTheEntryTheyNamedLast)
{
    VfsHandle *h = nullptr;
    ASSERT_EQ(open("folders.zip", "", Vfs_modeList, &h), Res_ok);
    uintptr_t value = 0;
    EXPECT_EQ(Vfs_getInfo(h, VfsInfo_listedEntry, &value), Res_vfsInfoUnknown);
    struct Seen {
        std::string name;
        uint32_t isDirectory;
        uint64_t size;
        int64_t modTime;
    };
    std::vector<Seen> seen;
    for (;;) {
        const char16_t *name = nullptr;
        ASSERT_EQ(Vfs_readDir(h, &name), Res_ok);
        if (!name)
            break;
        ASSERT_EQ(Vfs_getInfo(h, VfsInfo_listedEntry, &value), Res_ok) << S(name);
        const VfsListedEntry *e = reinterpret_cast<const VfsListedEntry *>(value);
        seen.push_back({S(name), e->isDirectory, e->size, e->modTime});
    }
    EXPECT_EQ(Vfs_getInfo(h, VfsInfo_listedEntry, &value), Res_vfsInfoUnknown);
    (void)Vfs_close(h);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "d");
    EXPECT_EQ(seen[0].isDirectory, 1u);
    EXPECT_EQ(seen[0].size, 0u);
    EXPECT_EQ(seen[1].name, "z");
    EXPECT_EQ(seen[1].isDirectory, 0u);
    ASSERT_EQ(open("folders.zip", "/z", Vfs_modeRead, &h), Res_ok);
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_size, &value), Res_ok);
    EXPECT_EQ(seen[1].size, *reinterpret_cast<const uint64_t *>(value));
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_modTime, &value), Res_ok);
    EXPECT_EQ(seen[1].modTime, int64_t(value));
    EXPECT_EQ(Vfs_getInfo(h, VfsInfo_listedEntry, &value), Res_vfsInfoUnknown);
    (void)Vfs_close(h);
}

TEST_F(ZipVfsTest, MembersReadAsUnzipGivesThem)
{
    struct Case {
        const char *file;
        const char *after;
        std::string want;
    };
    const Case cases[] = {
        {"basic.zip", "/stored.txt", zipExpectedContent("basic", "stored.txt")},
        {"basic.zip", "/deflated.txt", zipExpectedContent("basic", "deflated.txt")},
        {"stub.zip", "/deflated.txt", zipExpectedContent("basic", "deflated.txt")},
        {"folders.zip", "/d/y", zipExpectedContent("folders", "d/y")},
        {"a.zip", "/b.zip", zipExpectedContent("a", "b.zip")},
        {"a.zip", "/b.zip/c", zipExpectedContent("b", "c")},
        {"Docs.ZIP", "/x.html", zipExpectedContent("Docs", "x.html")},
    };
    for (const Case &c : cases) {
        for (size_t want : {size_t(1), size_t(100), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.file) + c.after + " want " + std::to_string(want));
            VfsHandle *h = nullptr;
            uint32_t accepted = 0;
            ASSERT_EQ(open(c.file, c.after, Vfs_modeRead, &h, &accepted), Res_ok);
            EXPECT_EQ(h->type, VfsType_zvfs);
            EXPECT_EQ(accepted, uint32_t(Vfs_modeRead) | uint32_t(ZipVfs_modeMarks));
            uint64_t size = 0;
            ASSERT_EQ(Vfs_getSize(h, &size), Res_ok);
            EXPECT_EQ(size, c.want.size());
            int r = -1;
            EXPECT_EQ(vfsReadAll(h, want, &r), c.want);
            EXPECT_EQ(r, Res_ok);
            EXPECT_EQ(Vfs_close(h), Res_ok);
        }
    }
}

TEST_F(ZipVfsTest, TheUrlDecidesWhetherTheZipTypeTakesIt)
{
    struct Case {
        const char *what;
        std::string path; // after the fixtures' zip folder
        uint32_t mode;
        int result;
        uint32_t type; // when opened
    };
    const std::string deep = "/a.zip/b.zip/c.zip/d.zip/e.zip/f.zip/g.zip/h.zip/i.zip/j";
    const Case cases[] = {
        {"upper-case extension", "/Docs.ZIP/x.html", Vfs_modeRead, Res_ok, VfsType_zvfs},
        {"nested", "/a.zip/b.zip/c", Vfs_modeRead, Res_ok, VfsType_zvfs},
        {"the archive itself", "/basic.zip", Vfs_modeRead, Res_ok, VfsType_file},
        {"no such member", "/basic.zip/nothing", Vfs_modeRead, Res_zipNoEntry, 0},
        {"a folder entry is no member", "/folders.zip/d", Vfs_modeRead, Res_zipNoEntry, 0},
        {"no such archive: the file driver's answer", "/missing.zip/x", Vfs_modeRead,
         Res_fileCannotOpen, 0},
        {"writing is left to the file driver", "/basic.zip/new.txt", Vfs_modeWrite,
         Res_fileCannotOpen, 0},
        {"a damaged archive", "/trailing.zip/stored.txt", Vfs_modeRead, Res_zipBad, 0},
        {"a bzip2 member", "/bzip2.zip/deflated.txt", Vfs_modeRead, Res_zipBad, 0},
        {"an encrypted member", "/encrypted.zip/stored.txt", Vfs_modeRead, Res_zipBad, 0},
        {"nine archives deep", deep, Vfs_modeRead, Res_zipTooDeep, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Url *u = url("file://root" + zipFixturePath("") + c.path.substr(1));
        VfsHandle *h = reinterpret_cast<VfsHandle *>(1);
        uint32_t accepted = 0;
        EXPECT_EQ(Vfs_open(ctx, u, c.mode, &h, &accepted), c.result);
        if (c.result == Res_ok) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->type, c.type);
        } else {
            EXPECT_EQ(h, nullptr);
        }
        (void)Vfs_close(c.result == Res_ok ? h : nullptr);
        Url_free(u);
    }
}

TEST_F(ZipVfsTest, EscapedNamesInFileUrlsReachTheirMembers)
{
    // A user path escapes "%", "?" and "#" of file names; the member's
    // name is plain.
    const std::string bytes = zipWrite({{"50% #1?.txt", "odd name", true}});
    writeFile("odd.zip", bytes);
    Url *u = nullptr;
    ASSERT_EQ(
        Url_newFromUserString(("file://root" + path("odd.zip") + "/50% #1?.txt").c_str(), &u, 1),
        Res_ok);
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), Res_ok);
    int r = -1;
    EXPECT_EQ(vfsReadAll(h, 4096, &r), "odd name");
    (void)Vfs_close(h);
    Url_free(u);
}

TEST_F(ZipVfsTest, MemberNamesThatClimbStayInsideTheArchive)
{
    // A member named "../../x" is found by its name inside the archive:
    // the path never climbs to the files beside the archive, whether the
    // name is a member or not.
    ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("a/b").c_str(), 0700), 0);
    writeFile("a/b/t.zip", zipWrite({{"../../x", "inside", false}, {"notes.txt", "notes", true}}));
    writeFile("a/x", "outside x");
    writeFile("a/y", "outside y");
    const struct {
        const char *after;
        int result;
        const char *want;
    } cases[] = {
        {"/../../x", Res_ok, "inside"},
        {"/../../y", Res_zipNoEntry, ""},
        {"/notes.txt", Res_ok, "notes"},
        {"/../notes.txt", Res_zipNoEntry, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        Url *u = url("file://root" + path("a/b/t.zip") + c.after);
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), c.result);
        if (h) {
            EXPECT_EQ(h->type, VfsType_zvfs);
            int r = -1;
            EXPECT_EQ(vfsReadAll(h, 4096, &r), c.want);
            (void)Vfs_close(h);
        }
        Url_free(u);
    }
    EXPECT_EQ(readFile("a/x"), "outside x");
}

TEST_F(ZipVfsTest, AMembersReferencesStayInsideItsArchive)
{
    // What is read from a member carries its archive's scope: references
    // resolved against its URL open members of the same archive (entry
    // names that climb, start with "/" or hold backslashes included), and
    // every one that leaves the archive is refused without reading the
    // files beside it, whether relative, absolute or a file URL.
    ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
    writeFile("d/t.zip", zipWrite({{"page.html", "<p>page</p>", true},
                                   {"img/in.png", "inside", false},
                                   {"../../secret", "archived secret", false},
                                   {"/abs", "archived abs", false},
                                   {"..\\back", "archived back", false}}));
    writeFile("d/outside.png", "outside");
    writeFile("secret", "on disk");
    Url *page = url("file://root" + path("d/t.zip") + "/page.html");
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, page, Vfs_modeRead, &h, &accepted), Res_ok);
    Url *base = Url_copy(h->url);
    (void)Vfs_close(h);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(Vfs_isArchiveScope(Url_getHandler(base)));
    const std::string outsideUrl = "file://root" + path("d/outside.png");
    const struct {
        std::string reference;
        int result;
        const char *want;
    } cases[] = {
        {"img/in.png", Res_ok, "inside"},
        {"../outside.png", Res_fileCannotOpen, ""},
        {"../../../../../../" + path("secret").substr(1), Res_fileCannotOpen, ""},
        {path("d/outside.png"), Res_fileCannotOpen, ""},
        {outsideUrl, Res_fileCannotOpen, ""},
        {"file:///etc/hostname", Res_fileCannotOpen, ""},
        {"file://root" + path("d/t.zip") + "/../../secret", Res_ok, "archived secret"},
        {"file://root" + path("d/t.zip") + "//abs", Res_ok, "archived abs"},
        {"file://root" + path("d/t.zip") + "/..\\back", Res_ok, "archived back"},
        {"missing.png", Res_zipNoEntry, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        Url *u = Url_resolveText(ctx, U(c.reference).c_str(), base);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), c.result);
        if (h) {
            int r = -1;
            EXPECT_EQ(vfsReadAll(h, 4096, &r), c.want);
            (void)Vfs_close(h);
        }
        // Nothing is written or made there either.
        EXPECT_NE(Vfs_open(ctx, u, Vfs_modeWrite, &h, &accepted), Res_ok);
        Url_free(u);
    }
    EXPECT_EQ(readFile("d/outside.png"), "outside");
    Url_free(base);
    Url_free(page);
}

// Members of one archive open at once share its directory, read once:
// each reads as it should when their reads interleave, a member of an
// archive inside it too; the archive goes when its last member closes, and
// a member opened after that reads the archive afresh.
TEST_F(ZipVfsTest, MembersOpenTogetherShareTheirArchive)
{
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 300; i++)
        entries.push_back({"m" + std::to_string(i),
                           std::string(size_t(100 + i), char('a' + i % 26)), i % 2 == 0});
    const std::string inner = zipWrite({{"c", "inner member", true}});
    entries.push_back({"inner.zip", inner, false});
    writeFile("many.zip", zipWrite(entries));
    std::vector<VfsHandle *> open;
    for (int i = 0; i < 300; i += 3) {
        Url *u = url("file://root" + path("many.zip") + "/m" + std::to_string(i));
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), Res_ok) << i;
        Url_free(u);
        open.push_back(h);
    }
    ZipVfsArchive *archive = ZipVfs_openArchives(ctx);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->next, nullptr);
    EXPECT_EQ(archive->users, uint32_t(open.size()));
    // A member of the archive inside: one more user of the outer archive
    // while it is open.
    Url *nested = url("file://root" + path("many.zip") + "/inner.zip/c");
    VfsHandle *n = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, nested, Vfs_modeRead, &n, &accepted), Res_ok);
    Url_free(nested);
    EXPECT_EQ(archive->users, uint32_t(open.size()) + 1);
    // Interleaved reads, a piece of each member in turn.
    std::vector<std::string> got(open.size());
    for (bool more = true; more;) {
        more = false;
        for (size_t k = 0; k < open.size(); k++) {
            const uint8_t *p = nullptr;
            size_t len = 0;
            ASSERT_EQ(Vfs_getReadBuf(open[k], 1, &p, &len), Res_ok);
            size_t take = std::min<size_t>(len, 7);
            got[k].append(reinterpret_cast<const char *>(p), take);
            ASSERT_EQ(Vfs_readDone(open[k], take), Res_ok);
            more = more || take > 0;
        }
    }
    for (size_t k = 0; k < open.size(); k++) {
        const int i = int(3 * k);
        EXPECT_EQ(got[k], std::string(size_t(100 + i), char('a' + i % 26))) << i;
    }
    int r = -1;
    EXPECT_EQ(vfsReadAll(n, 4096, &r), "inner member");
    EXPECT_EQ(Vfs_close(n), Res_ok);
    for (VfsHandle *h : open)
        EXPECT_EQ(Vfs_close(h), Res_ok);
    EXPECT_EQ(ZipVfs_openArchives(ctx), nullptr);
    // Afresh: the archive is read again when it changed meanwhile.
    writeFile("many.zip", zipWrite({{"new", "new member", true}}));
    Url *u = url("file://root" + path("many.zip") + "/new");
    VfsHandle *h = nullptr;
    ASSERT_EQ(Vfs_open(ctx, u, Vfs_modeRead, &h, &accepted), Res_ok);
    Url_free(u);
    EXPECT_EQ(vfsReadAll(h, 4096, &r), "new member");
    EXPECT_EQ(Vfs_close(h), Res_ok);
    EXPECT_EQ(ZipVfs_openArchives(ctx), nullptr);
}

TEST_F(ZipVfsTest, SeeksMoveForwardRewindBackwardAndStopAtTheEnd)
{
    const std::string want = zipExpectedContent("basic", "deflated.txt");
    VfsHandle *h = nullptr;
    ASSERT_EQ(open("basic.zip", "/deflated.txt", Vfs_modeRead | Vfs_modeSeekable, &h), Res_ok);
    auto readAt = [&](uint64_t at, size_t n) {
        EXPECT_EQ(Vfs_seek(h, at), Res_ok) << at;
        uint64_t told = 0;
        EXPECT_EQ(Vfs_tell(h, &told), Res_ok);
        EXPECT_EQ(told, at);
        const uint8_t *p = nullptr;
        size_t len = 0;
        EXPECT_EQ(Vfs_getReadBuf(h, n, &p, &len), Res_ok);
        std::string got(reinterpret_cast<const char *>(p), std::min(len, n));
        EXPECT_EQ(Vfs_readDone(h, got.size()), Res_ok);
        return got;
    };
    // Forward far, back inside the buffer, back before it (inflating
    // again from the start), to the end.
    for (uint64_t at : {uint64_t(20000), uint64_t(20010), uint64_t(19000), uint64_t(5), uint64_t(0),
                        uint64_t(want.size() - 3)}) {
        size_t n = std::min<size_t>(100, want.size() - at);
        EXPECT_EQ(readAt(at, 100), want.substr(at, n)) << at;
    }
    EXPECT_EQ(readAt(want.size(), 100), "") << "the end lends nothing";
    EXPECT_EQ(Vfs_seek(h, want.size() + 1), Res_fileSeek);
    EXPECT_EQ(Vfs_seek(h, 0x80000000u), Res_fileSeek);
    (void)Vfs_close(h);
}

TEST_F(ZipVfsTest, ALoanIsLentOnceAndGivenBackOnce)
{
    const std::string want = zipExpectedContent("basic", "deflated.txt");
    VfsHandle *h = nullptr;
    ASSERT_EQ(open("basic.zip", "/deflated.txt", Vfs_modeRead, &h), Res_ok);
    const uint8_t *p = nullptr;
    size_t len = 0;
    ASSERT_EQ(Vfs_getReadBuf(h, 10, &p, &len), Res_ok);
    EXPECT_GE(len, 10u);
    const uint8_t *q = nullptr;
    size_t qlen = 0;
    EXPECT_EQ(Vfs_getReadBuf(h, 10, &q, &qlen), Res_vfsBufferLent);
    uint64_t position = 0;
    EXPECT_EQ(Vfs_tell(h, &position), Res_vfsBufferLent);
    EXPECT_EQ(Vfs_seek(h, 0), Res_vfsBufferLent);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), want.substr(0, len));
    size_t used = len - 96;
    EXPECT_EQ(Vfs_readDone(h, used), Res_ok);
    EXPECT_EQ(Vfs_readDone(h, 0), Res_vfsNothingLent);
    // 96 bytes are left in the buffer: a request for 4096 still gets them
    // all, followed by what comes next.
    ASSERT_EQ(Vfs_getReadBuf(h, 4096, &p, &len), Res_ok);
    ASSERT_GE(len, 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), len), want.substr(used, len));
    // Closing while lent closes and says so.
    EXPECT_EQ(Vfs_close(h), Res_vfsBufferLent);
}

TEST_F(ZipVfsTest, InformationCodesGiveSizeTypeAndTime)
{
    VfsHandle *h = nullptr;
    ASSERT_EQ(open("Docs.ZIP", "/x.html", Vfs_modeRead, &h), Res_ok);
    uintptr_t value = 0;
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_size, &value), Res_ok);
    EXPECT_EQ(*reinterpret_cast<const uint64_t *>(value),
              zipExpectedContent("Docs", "x.html").size());
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_typeSize, &value), Res_ok) << "through code 0";
    EXPECT_EQ(*reinterpret_cast<const uint64_t *>(value),
              zipExpectedContent("Docs", "x.html").size());
    // Code 1 is the MIME type, as for every stream: documents and the byte
    // streams over them take it for one.
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_mime, &value), Res_ok);
    EXPECT_EQ(S(reinterpret_cast<const char16_t *>(value)), "text/html");
    BrokenTime t{};
    t.year = 121;
    t.mon = 2;
    t.mday = 4;
    t.hour = 5;
    t.min = 6;
    t.sec = 8;
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_modTime, &value), Res_ok);
    EXPECT_EQ(int64_t(value), Time_timegm(&t) - Time_zoneOffset());
    EXPECT_EQ(Vfs_getInfo(h, VfsInfo_secondString, &value), Res_vfsInfoUnknown);
    EXPECT_EQ(Vfs_getInfo(h, VfsInfo_mimeId, &value), Res_vfsInfoUnknown);
    (void)Vfs_close(h);
}

// The modification time is a 64-bit count of seconds: a member dated in
// the last year a DOS date can hold (2107) keeps its time, past what 32
// bits of seconds reach.
TEST_F(ZipVfsTest, AMemberDatedIn2107KeepsItsTime)
{
    std::string bytes = zipWrite({{"late.txt", "late", false}});
    // The central header's DOS time and date: 2107-12-31 23:58:58.
    const size_t end = bytes.size() - 22;
    const size_t central = uint8_t(bytes[end + 16]) | uint8_t(bytes[end + 17]) << 8 |
                           uint8_t(bytes[end + 18]) << 16 |
                           uint32_t(uint8_t(bytes[end + 19])) << 24;
    const uint32_t dosTime = (23u << 11) | (58u << 5) | 29u;
    const uint32_t dosDate = (127u << 9) | (12u << 5) | 31u;
    bytes[central + 12] = char(dosTime & 0xFF);
    bytes[central + 13] = char(dosTime >> 8);
    bytes[central + 14] = char(dosDate & 0xFF);
    bytes[central + 15] = char(dosDate >> 8);
    Url *ram = nullptr;
    ASSERT_EQ(AlienFile_ramUrl(ctx, bytes.data(), bytes.size(), "zip", &ram), Res_ok);
    Url *member = Url_copy(ram);
    ASSERT_TRUE(
        Url_setPart(member, UrlPart_path, (std::u16string(ram->path) + u"/late.txt").c_str()));
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_open(ctx, member, Vfs_modeRead, &h, &accepted), Res_ok);
    BrokenTime t{};
    t.year = 207;
    t.mon = 11;
    t.mday = 31;
    t.hour = 23;
    t.min = 58;
    t.sec = 58;
    const int64_t want = Time_timegm(&t) - Time_zoneOffset();
    ASSERT_GT(want, int64_t(UINT32_MAX));
    uintptr_t value = 0;
    ASSERT_EQ(Vfs_getInfo(h, VfsInfo_modTime, &value), Res_ok);
    EXPECT_EQ(int64_t(value), want);
    // A document read from the member keeps the whole time too.
    Edr_Doc *doc = nullptr;
    Edr_Node *root = nullptr;
    ASSERT_EQ(Edr_Doc_create(ctx, &doc, &root), 0);
    EXPECT_EQ(Edr_Doc_setupFromStream(doc, h), 0);
    EXPECT_EQ(Edr_Doc_getSourceInfo4(doc), want);
    Edr_Doc_release(doc);
    (void)Vfs_close(h);
    Url_free(member);
    Url_free(ram);
    AlienFile_ramRelease(ctx, bytes.data());
}

} // namespace
