// The settings file through the virtual streams: files read in windows,
// memory streams, the built-in file before the directory's, open errors,
// and running out of memory on the way.
#include "tests/platform/file_fixture.h"

#include <map>
#include <string>

#include "core/config/config.h"
#include "platform/config/settings.h"
#include "core/result.h"
#include "platform/vfs/vfs.h"
#include "tests/core/config_fixture.h"

namespace {

// Gives each test a fresh store named "x". TearDown switches injection off before freeing the
// store so that the cleanup runs in full.
class SettingsFileTest : public FileFixture {
  protected:
    ConfigStore *store = nullptr;

    void SetUp() override
    {
        FileFixture::SetUp();
        store = Config_createStore(ctx, u"x");
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        Mem_failAfter(0);
        Config_freeStore(ctx, store);
        FileFixture::TearDown();
    }
    std::map<std::string, std::string> settings()
    {
        return ConfigDump(store);
    }
    int loadUrl(const std::string &text)
    {
        Url *u = url(text);
        EXPECT_NE(u, nullptr);
        // The Url is freed after the load, and the load's result is returned unchanged.
        int r = Settings_loadUrl(ctx, store, u);
        Url_free(u);
        return r;
    }
    int loadFile(const std::string &name)
    {
        return loadUrl("file://root" + path(name));
    }
};

// A file several windows long, with a line longer than a window, CRLF
// lines and a last line without LF.
std::string bigFile()
{
    std::string text = "# made by the settings file test\r\n[Core]\r\n";
    for (int i = 0; i < 300; i++)
        text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
    // The 6000-character value is longer than a window, and the test below expects this line to be
    // dropped.
    text += "long=" + std::string(6000, 'x') + "\n";
    // The last line has no LF and is still read. The test expects 0x20 to be stored as "32" and 2K
    // as "2048".
    text += "[View]\nzoom=0x20\nname=first view\nlast=2K";
    return text;
}

TEST_F(SettingsFileTest, FileReadInWindows)
{
    std::string text = bigFile();
    // More than two windows, so the read crosses at least two window boundaries.
    ASSERT_GT(text.size(), 2u * Settings_window);
    writeFile("choices.txt", text);
    ASSERT_EQ(loadFile("choices.txt"), 0);
    auto all = settings();
    // 303 is the 300 numbered keys plus zoom, name and last; the comment line and the long line
    // add nothing.
    EXPECT_EQ(all.size(), 303u);
    EXPECT_EQ(all["Core/key0"], "0");
    // 299 × 7 = 2093.
    EXPECT_EQ(all["Core/key299"], "2093");
    EXPECT_EQ(all.count("Core/long"), 0u);
    EXPECT_EQ(all["View/zoom"], "32");
    EXPECT_EQ(all["View/name"], "first view");
    EXPECT_EQ(all["View/last"], "2048");
}

TEST_F(SettingsFileTest, MemoryStreamGivesTheSameSettings)
{
    std::string text = bigFile();
    writeFile("choices.txt", text);
    ASSERT_EQ(loadFile("choices.txt"), 0);
    auto fromFile = settings();

    // A fresh store, so the comparison cannot see keys left over from the file load.
    Config_freeStore(ctx, store);
    store = Config_createStore(ctx, u"x");
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size(), 0,
                             Vfs_modeRead, &h, &accepted),
              0);
    EXPECT_EQ(Settings_readStream(ctx, store, h), 0);
    EXPECT_EQ(settings(), fromFile);
}

// A file of many keys in one section and of many sections, each key given
// twice: every setting takes the later value, and each is stored once.
TEST_F(SettingsFileTest, ManyKeysAndSectionsTakeTheLastValueOfEach)
{
    // The second round writes i + 1, so key0 = 1 and key19999 = 20000, and the final [Core]
    // section overrides key7. Each key is stored once, giving 20000 + 3000 entries.
    constexpr int keys = 20000;
    constexpr int sections = 3000;
    std::string text = "[Core]\n";
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < keys; i++)
            text += "key" + std::to_string(i) + "=" + std::to_string(i + round) + "\n";
    for (int i = 0; i < sections; i++)
        text += "[S" + std::to_string(i) + "]\nname=s" + std::to_string(i) + "\n";
    text += "[Core]\nkey7=last\n";
    writeFile("choices.txt", text);
    ASSERT_EQ(loadFile("choices.txt"), 0);

    auto all = settings();
    EXPECT_EQ(all.size(), size_t(keys + sections));
    EXPECT_EQ(all["Core/key0"], "1");
    EXPECT_EQ(all["Core/key7"], "last");
    EXPECT_EQ(all["Core/key19999"], "20000");
    EXPECT_EQ(all["S0/name"], "s0");
    EXPECT_EQ(all["S2999/name"], "s2999");
    // Looking the key up by wide name and by narrow name gives the same value, 12345 + 1.
    EXPECT_EQ(Config_getInt(ctx, store, u"Core", u"key12345", 0), 12346u);
    EXPECT_EQ(Config_getIntA(ctx, store, u"Core", "key12345", 0), 12346u);
}

TEST_F(SettingsFileTest, OpenErrorsComeBackAsTheyAre)
{
    // A missing file gives Res_fileCannotOpen and an unknown scheme gives Res_vfsNoType; neither
    // leaves any setting behind.
    EXPECT_EQ(loadFile("missing.txt"), Res_fileCannotOpen);
    EXPECT_EQ(loadUrl("http://example/choices.txt"), Res_vfsNoType);
    EXPECT_TRUE(settings().empty());
}

TEST_F(SettingsFileTest, BuiltInFileIsReadBeforeTheDirectorysAndAlone)
{
    mkdir(path("okala_dir").c_str(), 0700);
    mkdir(path("user").c_str(), 0700);
    writeFile("okala_dir/choices.txt", "[S]\nfrom=builtin\n");
    writeFile("user/choices.txt", "[S]\nfrom=user\nuser=1\n");
    std::u16string userDir = U("file://root" + path("user") + "/");

    // Without OKALA_DIRECTORY the built-in path is looked for among the
    // built-in files, which hold no settings file.
    ASSERT_EQ(Settings_loadFromDir(ctx, store, userDir.c_str()), 0);
    EXPECT_EQ(settings(),
              (std::map<std::string, std::string>{{"S/from", "user"}, {"S/user", "1"}}));

    Config_freeStore(ctx, store);
    store = Config_createStore(ctx, u"x");
    // With the variable set to the test directory, okala_dir/choices.txt is found, and the user
    // file is not read at all, since S/user is absent.
    setenv("OKALA_DIRECTORY", dir.c_str(), 1);
    ASSERT_EQ(Settings_loadFromDir(ctx, store, userDir.c_str()), 0);
    EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"S/from", "builtin"}}));
}

TEST_F(SettingsFileTest, NoSettingsFileAtAllIsFine)
{
    std::u16string nowhere = U("file://root" + path("nowhere") + "/");
    // A directory with no settings file is not an error and adds nothing.
    EXPECT_EQ(Settings_loadFromDir(ctx, store, nowhere.c_str()), 0);
    EXPECT_TRUE(settings().empty());
    // Errors other than a file that cannot be opened stop the search.
    EXPECT_EQ(Settings_loadFirstFound(ctx, store, u"http://example/choices.txt"), Res_vfsNoType);
    // A null directory gives Res_nullInput.
    EXPECT_EQ(Settings_loadFromDir(ctx, store, nullptr), Res_nullInput);
}

TEST_F(SettingsFileTest, OutOfMemoryLeaksNothing)
{
    writeFile("choices.txt", "[S]\na=1\nb=two\n[T]\nc=3");
    std::u16string settingsDir = U("file://root" + dir + "/");
    for (uint64_t n = 1;; n++) {
        Config_freeStore(ctx, store);
        size_t before = TestHeap_usedBytes();
        store = Config_createStore(ctx, u"x");
        ASSERT_NE(store, nullptr);
        // Called before the load to discard any earlier report, so the call after it tells whether
        // this run hit the injected failure.
        Mem_takeOutOfMemory();
        Mem_failAfter(n);
        int r = Settings_loadFromDir(ctx, store, settingsDir.c_str());
        bool failed = Mem_takeOutOfMemory();
        Mem_failAfter(0);
        size_t count = settings().size();
        // The store is freed before the heap is compared, so only bytes the load leaked show up. A
        // fresh store is then made for the next round and for TearDown.
        Config_freeStore(ctx, store);
        store = nullptr;
        EXPECT_EQ(TestHeap_usedBytes(), before) << "allocation " << n;
        store = Config_createStore(ctx, u"x");
        // A run that hit no failure must be the complete load, with all three settings and result
        // 0, and it ends the search.
        if (!failed) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(count, 3u);
            break;
        }
        // A failure may be absorbed with result 0. A Res_noMemory result must leave fewer than the
        // three settings.
        EXPECT_TRUE(r == 0 || r == Res_noMemory) << "allocation " << n << ": " << r;
        if (r == Res_noMemory) {
            EXPECT_LT(count, 3u);
        }
        // Bounds the search at 300 allocations, so a load that never completes fails the test
        // instead of looping forever.
        ASSERT_LT(n, 300u);
    }
}

} // namespace
