// The safe save: the temporary file is made afresh beside the target under
// an unpredictable name, exclusively and never through a link; only a
// complete file replaces the target, keeping its mode (and a link at the
// target its link); every failure removes the temporary file.
#include "office/save/safesave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>

#include "core/mem/mem.h"
#include "core/result.h"
#include "platform/host/hostfile.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "tests/platform/file_fixture.h"
#include "tests/support/file_faults.h"

namespace {

// What the test's writer does with the temporary file it is given.
struct Writer {
    EngineContext *ctx;
    std::string bytes;  // written into the file
    int result;         // what the writer answers once it has written
    std::string path;   // the temporary file's path
    bool freshAndEmpty; // it was an empty regular file of mode 0600
    int calls;
    // Before writing, the file is moved to this name (in the same folder)
    // and a link to it put at the temporary name: the name leads
    // elsewhere while the stream is being written.
    std::string swapTo;
    std::string linkTo;
};

// Writes the bytes into the stream through its lent buffers.
int writeStream(VfsHandle *output, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        uint8_t *area = nullptr;
        size_t room = 0;
        int err = Vfs_getWriteBuf(output, bytes.size() - done, &area, &room);
        if (err)
            return err;
        size_t n = std::min(room, bytes.size() - done);
        std::memcpy(area, bytes.data() + done, n);
        if ((err = Vfs_writeDone(output, n)) != 0)
            return err;
        done += n;
    }
    return Res_ok;
}

int writeBytes(void *argument, VfsHandle *output)
{
    Writer *w = static_cast<Writer *>(argument);
    w->calls++;
    Url *url = nullptr;
    int err = Vfs_getUrl(output, &url);
    char16_t *path = nullptr;
    if (!err)
        err = File_urlToPath(w->ctx, url, &path); // the URL is the stream's
    if (err)
        return err;
    w->path = S(path);
    Mem_free(path);
    struct stat st {};
    w->freshAndEmpty = lstat(w->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                       (st.st_mode & 07777) == 0600;
    if (!w->swapTo.empty()) {
        std::string moved = w->path.substr(0, w->path.rfind('/') + 1) + w->swapTo;
        if (rename(w->path.c_str(), moved.c_str()) != 0 ||
            symlink(w->linkTo.c_str(), w->path.c_str()) != 0)
            return Res_fileWrite;
    }
    err = writeStream(output, w->bytes);
    return err ? err : w->result;
}

class SafeSaveTest : public FileFixture {
  protected:
    // The names in the scratch folder (or a folder in it), sorted.
    std::vector<std::string> names(const std::string &folder = "")
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(folder.empty() ? dir.c_str() : path(folder).c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    uint32_t modeOf(const std::string &name)
    {
        struct stat st {};
        return stat(path(name).c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0u;
    }

    int save(const std::string &name, Writer *w)
    {
        w->ctx = ctx;
        Url *target = fileUrl(name);
        int err = SafeSave_run(ctx, target, writeBytes, w);
        Url_free(target);
        return err;
    }
};

// A new target and an existing one: the temporary file was an empty file
// of the save's own (mode 0600) named ".save-" and 16 hexadecimal digits in
// the target's folder; the target gets the bytes, an existing one keeps
// its mode, a new one gets the mode of a new file of the user; nothing
// else is left.
TEST_F(SafeSaveTest, TheTemporaryFileIsFreshAndReplacesTheTarget)
{
    Writer w{};
    w.bytes = "saved";
    ASSERT_EQ(save("new.doc", &w), Res_ok);
    EXPECT_TRUE(w.freshAndEmpty);
    const std::string stem = path(".save-");
    ASSERT_EQ(w.path.size(), stem.size() + 16) << w.path;
    EXPECT_EQ(w.path.compare(0, stem.size(), stem), 0) << w.path;
    EXPECT_EQ(readFile("new.doc"), "saved");
    EXPECT_EQ(modeOf("new.doc"), HostFile_newFileMode(nullptr));
    writeFile("old.doc", "old");
    ASSERT_EQ(chmod(path("old.doc").c_str(), 0640), 0);
    std::string first = w.path;
    ASSERT_EQ(save("old.doc", &w), Res_ok);
    EXPECT_NE(w.path, first) << "a fresh name for every save";
    EXPECT_EQ(readFile("old.doc"), "saved");
    EXPECT_EQ(modeOf("old.doc"), 0640u);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.doc", "old.doc"}));
}

// Links planted at the names a save used to write through (the target's
// name with ".tmp", to a file and dangling) are never followed: the file a
// link leads to keeps its bytes and mode, nothing is made where a dangling
// one points, and the links stay as they were.
TEST_F(SafeSaveTest, PlantedLinksAreNeverFollowed)
{
    writeFile("victim", "keep");
    ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("victim").c_str(), path("a.doc.tmp").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("b.doc.tmp").c_str()), 0);
    writeFile("b.doc", "old");
    Writer w{};
    w.bytes = "saved";
    ASSERT_EQ(save("a.doc", &w), Res_ok);
    ASSERT_EQ(save("b.doc", &w), Res_ok);
    EXPECT_EQ(readFile("a.doc"), "saved");
    EXPECT_EQ(readFile("b.doc"), "saved");
    EXPECT_EQ(readFile("victim"), "keep");
    EXPECT_EQ(modeOf("victim"), 0600u);
    EXPECT_FALSE(exists("nowhere"));
    char to[4096] = {};
    ASSERT_GT(readlink(path("a.doc.tmp").c_str(), to, sizeof to - 1), 0);
    EXPECT_EQ(std::string(to), path("victim"));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"a.doc", "a.doc.tmp", "b.doc", "b.doc.tmp", "victim"}));
}

// The file is written through the descriptor it was made with, never
// opened again by its name: when the name is made to lead elsewhere while
// the save writes (the file moved away and a link put at its name), the
// file the link leads to keeps its bytes and mode, the bytes go to the
// file the save made, and nothing is renamed over the target, which keeps
// its bytes.
TEST_F(SafeSaveTest, ANameSwappedDuringTheWriteIsNotWrittenThrough)
{
    writeFile("victim", "keep");
    ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
    writeFile("t.doc", "old");
    ASSERT_EQ(chmod(path("t.doc").c_str(), 0644), 0);
    Writer w{};
    w.bytes = "saved";
    w.swapTo = "moved";
    w.linkTo = path("victim");
    EXPECT_EQ(save("t.doc", &w), Res_fileRename);
    EXPECT_EQ(readFile("victim"), "keep");
    EXPECT_EQ(modeOf("victim"), 0600u);
    EXPECT_EQ(readFile("moved"), "saved");
    EXPECT_EQ(readFile("t.doc"), "old");
    struct stat st {};
    ASSERT_EQ(lstat(path("t.doc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A target that is a link keeps its link: the file it leads to, in another
// folder, is replaced there (its temporary file beside it) and keeps its
// mode.
TEST_F(SafeSaveTest, ALinkAtTheTargetStays)
{
    ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
    writeFile("real/book.xls", "old");
    ASSERT_EQ(chmod(path("real/book.xls").c_str(), 0604), 0);
    ASSERT_EQ(symlink(path("real/book.xls").c_str(), path("link.xls").c_str()), 0);
    Writer w{};
    w.bytes = "saved";
    ASSERT_EQ(save("link.xls", &w), Res_ok);
    EXPECT_EQ(w.path.compare(0, path("real/.save-").size(), path("real/.save-")), 0) << w.path;
    struct stat st {};
    ASSERT_EQ(lstat(path("link.xls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile("real/book.xls"), "saved");
    EXPECT_EQ(modeOf("real/book.xls"), 0604u);
    EXPECT_EQ(names("real"), std::vector<std::string>{"book.xls"});
}

// Every failure removes the temporary file and leaves the target as it
// was: the writer's own error, a full disk, a rename that fails, a folder
// the host refuses changes in (no temporary file is made), a folder that
// is not there, and memory running out at every allocation in turn.
TEST_F(SafeSaveTest, EveryFailureRemovesTheTemporaryFile)
{
    writeFile("t.doc", "old");
    const std::vector<std::string> before = names();
    Writer w{};
    w.bytes = "partly";
    w.result = Res_fileWrite;
    EXPECT_EQ(save("t.doc", &w), Res_fileWrite);
    EXPECT_EQ(names(), before);
    w.result = Res_ok;
    FileFaults_fullDisk(2);
    EXPECT_EQ(save("t.doc", &w), Res_fileWrite);
    FileFaults_fullDisk(-1);
    EXPECT_EQ(names(), before);
    FileFaults_failRenamesAfter(0);
    EXPECT_EQ(save("t.doc", &w), Res_fileRename);
    FileFaults_failRenamesAfter(-1);
    EXPECT_EQ(names(), before);
    FileFaults_readOnly(true);
    w.calls = 0;
    EXPECT_EQ(save("t.doc", &w), Res_fileCannotOpen);
    FileFaults_readOnly(false);
    EXPECT_EQ(w.calls, 0) << "nothing to write into";
    EXPECT_EQ(names(), before);
    EXPECT_NE(save("missing/t.doc", &w), Res_ok);
    EXPECT_EQ(readFile("t.doc"), "old");
    int err = 1;
    uint64_t n = 1;
    for (; err && n < 2000; n++) {
        Mem_failAfter(n);
        err = save("t.doc", &w);
        Mem_failAfter(0);
        if (err) {
            ASSERT_EQ(readFile("t.doc"), "old") << n;
            ASSERT_EQ(names(), before) << n;
        }
    }
    EXPECT_EQ(err, 0);
    EXPECT_EQ(readFile("t.doc"), "partly");
    EXPECT_EQ(names(), before);
}

} // namespace
