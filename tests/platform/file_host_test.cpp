// Host file services: open flags, the regular-file check and its messages,
// seeking, directories, listings with patterns and the chunked copy.
#include "tests/platform/file_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/hostfile.h"
#include "platform/host/hostplatform.h"

namespace {

using HostFileTest = FileFixture;

TEST_F(HostFileTest, OpenReadWriteSeekAndSize)
{
    std::string p = path("a.bin");
    int fd = HostFile_open(nullptr, p.c_str(), HostFile_create | HostFile_truncate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HostFile_write(nullptr, fd, "hello world", 11), 11);
    int64_t off = 6;
    EXPECT_EQ(HostFile_seek(nullptr, fd, &off, HostFile_seekSet), 6);
    char buf[16] = {};
    EXPECT_EQ(HostFile_read(nullptr, fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(HostFile_seek(nullptr, fd, nullptr, HostFile_seekEnd), 11);
    off = -5;
    EXPECT_EQ(HostFile_seek(nullptr, fd, &off, HostFile_seekCur), 6);
    EXPECT_EQ(HostFile_seek(nullptr, fd, &off, 0x10006), -1);
    EXPECT_EQ(HostFile_seek(nullptr, fd, nullptr, HostFile_seekCur), 6)
        << "a bad origin does not move";
    HostStat st{};
    uint64_t size = 0;
    ASSERT_EQ(HostFile_stat(nullptr, fd, &st), 0);
    EXPECT_EQ(HostFile_statSize(nullptr, fd, &st, &size), 0);
    EXPECT_EQ(size, 11u);
    HostFile_freeStat(nullptr, fd, &st);
    EXPECT_EQ(st.size, 0u) << "a given-back status reads as no size";
    ASSERT_EQ(HostFile_stat(nullptr, fd, &st), 0);
    EXPECT_EQ(HostFile_stat(nullptr, -1, &st), -1);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(HostFile_statSize(nullptr, fd, nullptr, &size), -1);
    EXPECT_EQ(HostFile_sync(nullptr, fd), 0);
    EXPECT_EQ(HostFile_close(nullptr, fd), 0);

    // Read only refuses writes; write only refuses reads.
    fd = HostFile_open(nullptr, p.c_str(), HostFile_readOnly);
    EXPECT_EQ(HostFile_write(nullptr, fd, "x", 1), -1);
    EXPECT_EQ(HostFile_close(nullptr, fd), 0);
    fd = HostFile_open(nullptr, p.c_str(), HostFile_writeOnly);
    EXPECT_EQ(HostFile_read(nullptr, fd, buf, 1), -1);
    EXPECT_EQ(HostFile_close(nullptr, fd), 0);
    // Truncate empties; the leading "//" form names the same file.
    fd = HostFile_open(nullptr, ("/" + p).c_str(), HostFile_truncate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(HostFile_close(nullptr, fd), 0);
    EXPECT_EQ(readFile("a.bin"), "");
    struct stat s;
    ASSERT_EQ(stat(p.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
}

// Every combination of the open flags: create makes a missing file, read
// only and write only (read only winning) limit the descriptor, truncate
// empties an existing file, and a file that is not there and not to be
// created is not opened.
TEST_F(HostFileTest, OpenFlagsMapOntoTheSystemModes)
{
    struct Case {
        uint32_t flags;
        bool exists; // the file is there before the open
        bool opens;  // the open succeeds
        bool reads;  // the descriptor may read
        bool writes; // the descriptor may write
        bool truncates;
    } cases[] = {
        {0, true, true, true, true, false},
        {0, false, false, false, false, false},
        {HostFile_readOnly, true, true, true, false, false},
        {HostFile_writeOnly, true, true, false, true, false},
        {HostFile_readOnly | HostFile_writeOnly, true, true, true, false, false},
        {HostFile_create, false, true, true, true, false},
        {HostFile_create | HostFile_readOnly, false, true, true, false, false},
        {HostFile_create | HostFile_writeOnly, false, true, false, true, false},
        {HostFile_create | HostFile_readOnly | HostFile_writeOnly, false, true, true, false, false},
        {HostFile_truncate, true, true, true, true, true},
        {HostFile_truncate | HostFile_writeOnly, true, true, false, true, true},
        {HostFile_create | HostFile_truncate, true, true, true, true, true},
        {0x40 | 0x100, true, true, true, true, false}, // other bits are ignored
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(i);
        std::string name = "f" + std::to_string(i++);
        if (c.exists)
            writeFile(name, "abc");
        testing::internal::CaptureStderr();
        int fd = HostFile_open(nullptr, path(name).c_str(), c.flags);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(fd >= 0, c.opens);
        if (fd < 0) {
            EXPECT_FALSE(exists(name));
            continue;
        }
        char b = 0;
        // An empty file reads 0 bytes: a read that is allowed answers 0 or 1.
        EXPECT_EQ(HostFile_read(nullptr, fd, &b, 1) >= 0, c.reads) << "read";
        EXPECT_EQ(HostFile_write(nullptr, fd, "z", 1) == 1, c.writes) << "write";
        EXPECT_EQ(HostFile_close(nullptr, fd), 0);
        EXPECT_TRUE(exists(name));
        if (c.exists && !c.writes) {
            EXPECT_EQ(readFile(name), "abc");
        }
        if (c.truncates) {
            EXPECT_EQ(readFile(name), "z");
        }
    }
}

// Failed opens say why on standard error, never on standard output (where a
// tool writes what it was asked for); a missing file says nothing, its
// caller reports it.
TEST_F(HostFileTest, FailedOpensPrintTheirMessages)
{
    struct Case {
        std::string path;
        uint32_t flags;
        std::string message;
    } cases[] = {
        {dir, HostFile_readOnly, "alien-file: " + dir + " is not a regular file\n"},
        {path("missing"), HostFile_readOnly, ""},
        {path("missing/x"), HostFile_create | HostFile_writeOnly, ""},
        {path("plain/x"), HostFile_create | HostFile_writeOnly,
         "alien-file: Opening " + path("plain/x") + " failed : " + strerror(ENOTDIR) + "\n"},
    };
    writeFile("plain", "not a directory");
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(HostFile_open(nullptr, c.path.c_str(), c.flags), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.path;
    }
    // A pipe is refused without blocking on it.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HostFile_open(nullptr, fifo.c_str(), HostFile_readOnly), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "alien-file: " + fifo + " is not a regular file\n");
}

TEST_F(HostFileTest, ExclusiveCreateNeverTakesOverAFile)
{
    writeFile("x", "keep");
    testing::internal::CaptureStderr();
    EXPECT_EQ(HostFile_open(nullptr, path("x").c_str(),
                            HostFile_create | HostFile_writeOnly | HostFile_truncate |
                                HostFile_exclusive),
              -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile("x"), "keep");
    int fd = HostFile_open(nullptr, path("y").c_str(),
                           HostFile_create | HostFile_writeOnly | HostFile_exclusive);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(HostFile_close(nullptr, fd), 0);
}

// A link at the name is never followed by an exclusive create, whether it
// leads to a file (which keeps its bytes and mode) or nowhere (nothing is
// made where it points).
TEST_F(HostFileTest, ExclusiveCreateNeverFollowsALink)
{
    writeFile("victim", "keep");
    ASSERT_EQ(chmod(path("victim").c_str(), 0604), 0);
    ASSERT_EQ(symlink(path("victim").c_str(), path("to-victim").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
    const uint32_t create = HostFile_create | HostFile_writeOnly | HostFile_exclusive;
    for (const char *name : {"to-victim", "dangling"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(HostFile_open(nullptr, path(name).c_str(), create | HostFile_truncate), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(HostFile_lastError(nullptr), HostFile_existsError(nullptr));
    }
    EXPECT_EQ(readFile("victim"), "keep");
    struct stat st {};
    ASSERT_EQ(stat(path("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(exists("nowhere"));
}

// A temporary file: a new empty regular file (0600) named by the stem and
// 16 random hexadecimal digits, a fresh name each time, given open for
// writing (its descriptor names it until the name is moved; a name that
// leads elsewhere then is not the file's); a folder that is
// not there, or a path too long for the caller's room, fails with nothing
// made.
TEST_F(HostFileTest, TemporaryFilesHaveFreshUnpredictableNames)
{
    const std::string stem = path(".t-");
    std::vector<std::string> made;
    for (int i = 0; i < 50; i++) {
        char out[4096];
        int fd = HostFile_createTemp(nullptr, stem.c_str(), out, sizeof out);
        ASSERT_GE(fd, 0);
        std::string name = out;
        ASSERT_EQ(name.size(), stem.size() + 16) << name;
        EXPECT_EQ(name.compare(0, stem.size(), stem), 0) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", stem.size()), std::string::npos)
            << name;
        struct stat st {};
        ASSERT_EQ(lstat(out, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        // The descriptor is the new file's, open for writing.
        EXPECT_EQ(HostFile_isNamed(nullptr, fd, out), 1);
        if (i == 0) {
            // Moved away, and then with a link to it at the name: the
            // name no longer names the file (the link is not followed).
            ASSERT_EQ(rename(out, path("moved").c_str()), 0);
            EXPECT_EQ(HostFile_isNamed(nullptr, fd, out), 0);
            ASSERT_EQ(symlink(path("moved").c_str(), out), 0);
            EXPECT_EQ(HostFile_isNamed(nullptr, fd, out), 0);
            ASSERT_EQ(unlink(out), 0);
            ASSERT_EQ(rename(path("moved").c_str(), out), 0);
        }
        EXPECT_EQ(HostFile_write(nullptr, fd, "x", 1), 1);
        EXPECT_EQ(HostFile_close(nullptr, fd), 0);
        EXPECT_EQ(readFile(name.substr(dir.size() + 1)), "x");
        for (const std::string &m : made)
            EXPECT_NE(m, name);
        made.push_back(name);
    }
    // Two names of 50 share no digit position in most draws: the digits
    // are not a counter.
    EXPECT_NE(made[0].substr(stem.size(), 12), made[1].substr(stem.size(), 12));
    char out[4096];
    EXPECT_EQ(HostFile_createTemp(nullptr, path("missing/.t-").c_str(), out, sizeof out), -1);
    EXPECT_EQ(HostFile_lastError(nullptr), ENOENT);
    char small[8];
    EXPECT_EQ(HostFile_createTemp(nullptr, stem.c_str(), small, sizeof small), -1);
    EXPECT_FALSE(exists("missing"));
}

TEST_F(HostFileTest, MkdirRenameRemove)
{
    EXPECT_EQ(HostFile_mkdir(nullptr, path("d").c_str()), 0);
    EXPECT_EQ(HostFile_mkdir(nullptr, path("d").c_str()), 0) << "an existing directory is fine";
    struct stat s;
    ASSERT_EQ(stat(path("d").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0700u);
    writeFile("f", "1");
    EXPECT_EQ(HostFile_mkdir(nullptr, path("f").c_str()), -1) << "a file is not a directory";
    EXPECT_EQ(HostFile_mkdir(nullptr, path("no/such").c_str()), -1);
    EXPECT_EQ(HostFile_rename(nullptr, path("f").c_str(), path("g").c_str()), 0);
    EXPECT_EQ(readFile("g"), "1");
    EXPECT_EQ(HostFile_rename(nullptr, path("f").c_str(), path("h").c_str()), -1);
    EXPECT_EQ(HostFile_remove(nullptr, path("g").c_str()), 0);
    EXPECT_EQ(HostFile_remove(nullptr, path("g").c_str()), -1);
}

std::vector<std::string> listAll(const std::string &pattern, int *first)
{
    std::vector<std::string> names;
    HostListing l;
    const char *name = nullptr;
    *first = HostFile_lsFirst(nullptr, pattern.c_str(), &l, &name);
    if (*first == HostFile_lsFound) {
        do {
            names.push_back(name);
            const char *cur = nullptr;
            EXPECT_EQ(HostFile_lsCurrent(nullptr, pattern.c_str(), &l, &cur), HostFile_lsFound);
            EXPECT_STREQ(cur, name);
        } while (HostFile_lsNext(nullptr, pattern.c_str(), &l, &name) == HostFile_lsFound);
        EXPECT_EQ(HostFile_lsNext(nullptr, pattern.c_str(), &l, &name), HostFile_lsNoMore);
        EXPECT_EQ(HostFile_lsCurrent(nullptr, pattern.c_str(), &l, &name), HostFile_lsNoMore);
    }
    HostFile_lsClose(nullptr, &l);
    HostFile_lsClose(nullptr, &l); // closing twice is harmless
    return names;
}

TEST_F(HostFileTest, ListingsMatchPatternsInAlphabeticalOrder)
{
    for (const char *n : {"b.doc", "a.doc", ".a.doc", "c.txt", "d.DOC"})
        writeFile(n, "");
    int first = 0;
    EXPECT_EQ(listAll(dir + "/*.doc", &first), (std::vector<std::string>{"a.doc", "b.doc"}));
    EXPECT_EQ(first, HostFile_lsFound);
    EXPECT_EQ(listAll(dir + "/.*.doc", &first), (std::vector<std::string>{".a.doc"}));
    EXPECT_EQ(listAll(dir + "/*", &first),
              (std::vector<std::string>{"a.doc", "b.doc", "c.txt", "d.DOC"}));
    EXPECT_TRUE(listAll(dir + "/*.pdf", &first).empty());
    EXPECT_EQ(first, HostFile_lsNoMore);
    EXPECT_TRUE(listAll("nodir", &first).empty());
    EXPECT_EQ(first, HostFile_lsNoSlash);
    EXPECT_TRUE(listAll(dir + "/missing/*", &first).empty());
    EXPECT_EQ(first, HostFile_lsFailed);
}

// A listing gathers the matching names once: many of them come back in
// order, and running out of memory at any allocation fails the listing
// and keeps nothing.
TEST_F(HostFileTest, ListingsOfManyNamesAndWithoutMemory)
{
    std::vector<std::string> want;
    for (int i = 0; i < 600; i++) {
        char n[32];
        snprintf(n, sizeof n, "n%04d.doc", (i * 7919) % 600);
        writeFile(n, "");
    }
    for (int i = 0; i < 600; i++) {
        char n[32];
        snprintf(n, sizeof n, "n%04d.doc", i);
        want.push_back(n);
    }
    writeFile("other.txt", "");
    int first = 0;
    EXPECT_EQ(listAll(dir + "/*.doc", &first), want);
    // Each allocation of the listing fails in turn, until one runs through.
    uint64_t k = 1;
    for (;; k++) {
        SCOPED_TRACE(k);
        Mem_failAfter(k);
        HostListing l;
        const char *name = "unset";
        int r = HostFile_lsFirst(nullptr, (dir + "/*.doc").c_str(), &l, &name);
        bool failed = Mem_failPending() == 0;
        Mem_failAfter(0);
        if (!failed) {
            EXPECT_EQ(r, HostFile_lsFound);
            HostFile_lsClose(nullptr, &l);
            break;
        }
        EXPECT_EQ(r, HostFile_lsFailed);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(HostFile_lsCurrent(nullptr, nullptr, &l, &name), HostFile_lsNoMore);
        HostFile_lsClose(nullptr, &l);
        ASSERT_LT(k, 100u);
    }
    EXPECT_GT(k, 2u) << "the names and their order each need memory";
}

TEST_F(HostFileTest, CopyCopiesAndCleansUp)
{
    std::string big(10000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + i % 26);
    writeFile("src", big);
    EXPECT_EQ(HostFile_copy(nullptr, path("src").c_str(), path("dst").c_str()), 0);
    EXPECT_EQ(readFile("dst"), big);

    // A missing source leaves an existing destination untouched.
    writeFile("dst", "old");
    EXPECT_EQ(HostFile_copy(nullptr, path("nothing").c_str(), path("dst").c_str()), -1);
    EXPECT_EQ(readFile("dst"), "old");
    // An unopenable destination fails.
    EXPECT_EQ(HostFile_copy(nullptr, path("src").c_str(), path("no/dir/x").c_str()), -1);
}

TEST_F(HostFileTest, CopyOntoItselfKeepsTheFile)
{
    // The same path, and a link that leads to the source: the copy has
    // nothing to do and the source keeps every byte.
    writeFile("src", "contents");
    ASSERT_EQ(symlink(path("src").c_str(), path("link").c_str()), 0);
    for (const char *to : {"src", "link"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(HostFile_copy(nullptr, path("src").c_str(), path(to).c_str()), 0);
        EXPECT_EQ(readFile("src"), "contents");
    }
}

// The copy's result, run in a child process so that a copy that waits for
// ever fails the test rather than stopping it: "hung" after five seconds.
std::string copyInChild(const std::string &from, const std::string &to)
{
    pid_t child = fork();
    if (child == 0) {
        int r = HostFile_copy(nullptr, from.c_str(), to.c_str());
        _exit(r == 0 ? 0 : r == -1 ? 1 : 2);
    }
    for (int i = 0; i < 500; i++) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return !WIFEXITED(status)         ? "crashed"
                   : WEXITSTATUS(status) == 0 ? "0"
                   : WEXITSTATUS(status) == 1 ? "-1"
                                              : "other";
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return "hung";
}

TEST_F(HostFileTest, CopyRefusesASourceThatIsNotARegularFile)
{
    // A directory, and a pipe with no writer (whose opening would wait for
    // one): the copy fails at once, makes no destination and leaves an
    // existing one as it was.
    mkdir(path("d").c_str(), 0700);
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    for (const char *from : {"d", "pipe"}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(copyInChild(path(from), path("dst")), "-1");
        EXPECT_FALSE(exists("dst"));
        writeFile("kept", "old");
        EXPECT_EQ(copyInChild(path(from), path("kept")), "-1");
        EXPECT_EQ(readFile("kept"), "old");
    }
}

TEST_F(HostFileTest, CopyWritesOnlyIntoARegularFile)
{
    // A pipe with no reader as the destination: the copy fails at once
    // (rather than waiting for a reader) and the pipe stays where it was.
    writeFile("src", "contents");
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(copyInChild(path("src"), path("pipe")), "-1");
    struct stat st;
    ASSERT_EQ(stat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(HostFileTest, CopyOntoAFullDiskLeavesNoDestination)
{
    writeFile("src", std::string(20000, 'z'));
    // A file size limit makes writes past 8 KiB fail as on a full disk.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = {8192, old.rlim_max};
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    int r = HostFile_copy(nullptr, path("src").c_str(), path("dst").c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(exists("dst"));
}

TEST_F(HostFileTest, PlatformRecord)
{
    HostPlatform *hp = HostPlatform_create(this);
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->owner, this);
    EXPECT_EQ(hp->scale, 0x10000);
    EXPECT_EQ(hp->screenHeight, 0x40000000);
    EXPECT_EQ(hp->areaX0, int32_t(0xC0000000u));
    EXPECT_EQ(hp->areaX1, 0x40000000);
    // Unbounded in every direction until the screen area is set.
    EXPECT_EQ(hp->areaY0, int32_t(0xC0000000u));
    EXPECT_EQ(hp->areaY1, 0x40000000);
    HostPlatform_setScreenArea(hp, 32, 32, 208, 319);
    HostPlatform_setKeyMode(hp, 15);
    Host_setScreenHeight(hp, 320);
    EXPECT_EQ(hp->areaY1, 319);
    EXPECT_EQ(hp->keyMode, 15u);
    EXPECT_EQ(hp->screenHeight, 320);
    EXPECT_EQ(HostFile_pathSuffix(hp, "/x"), nullptr);
    HostPlatform_destroy(hp);
    void *p = malloc(8);
    Host_freeAndClear(&p);
    EXPECT_EQ(p, nullptr);
}

} // namespace
