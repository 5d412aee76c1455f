// The font engine record: creation and its tables, configuration with a
// fonts directory and the cache settings, failures that leave no engine,
// destruction twice, the yen filter by locale, closing the catalogue's
// files and face client data.
#include "tests/fonts/font_engine_support.h"

#include "core/config/config.h"
#include "graphics/glyphcache.h"
#include "core/context/context.h"
#include "core/time/localeset.h"
#include "fonts/catalogue.h"

namespace {

// The fixture adds an optional configuration store and a fonts directory URL to the context that
// FontEngineTest provides.
class FontEngineRecordTest : public FontEngineTest {
  protected:
    ConfigStore *store = nullptr;

    // Open faces are closed first, then the engine, then the store. ctx->config is cleared once
    // the store is freed, so nothing later in teardown can reach the freed store through the
    // context.
    void TearDown() override
    {
        closeAll();
        FontEngine_destroy(ctx);
        if (store) {
            Config_freeStore(ctx, store);
            ctx->config = nullptr;
        }
        FontEngineTest::TearDown();
    }

    // A fresh store is attached to the context. Configure and setCacheSizes read the Font Engine
    // cache settings from it, so tests that never call this run on the defaults.
    void makeStore()
    {
        store = Config_createStore(ctx, u"x");
        ASSERT_NE(store, nullptr);
        ctx->config = store;
    }

    Url *fontsDir()
    {
        return url("file://root" + dir + "/");
    }
};

TEST_F(FontEngineRecordTest, CreateFillsTheTables)
{
    // Right after creation only the catalogue and an empty filter table exist. The operations, the
    // directory and the caches stay null until the engine is configured.
    FontEngine *fe = FontEngine_of(ctx);
    ASSERT_NE(fe, nullptr);
    EXPECT_NE(fe->catalogue, nullptr);
    EXPECT_NE(fe->charFilters, nullptr);
    EXPECT_EQ(fe->charFilters->count, 0);
    EXPECT_EQ(fe->packOps, nullptr);
    EXPECT_EQ(fe->layoutOps, nullptr);
    EXPECT_EQ(fe->fontsDir, nullptr);
    EXPECT_EQ(fe->pathCache, nullptr); // caches come with configuration
    FontEngine_destroy(ctx);
    EXPECT_EQ(FontEngine_of(ctx), nullptr);
    FontEngine_destroy(ctx); // twice is harmless
    // A null context is ignored by destroy and refused by create.
    FontEngine_destroy(nullptr);
    EXPECT_EQ(FontEngine_create(nullptr), Res_nullInput);
}

TEST_F(FontEngineRecordTest, ConfigureKeepsTheDirectoryAndMakesTheCaches)
{
    Url *u = fontsDir();
    ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
    FontEngine *fe = FontEngine_of(ctx);
    ASSERT_NE(fe, nullptr);
    ASSERT_NE(fe->fontsDir, nullptr);
    // The engine keeps its own copy of the URL, so the caller's URL can be freed right away.
    EXPECT_NE(fe->fontsDir, u);
    Url_free(u);
    // The defaults, 64 and 128 kilobytes.
    ASSERT_NE(fe->pathCache, nullptr);
    ASSERT_NE(fe->maskCache, nullptr);
    LruCache *same = nullptr;
    // A fresh cache resized to 64 serves as the yardstick for the engine's path cache. This way
    // the test does not need to know how many bytes a kilobyte budget turns into.
    ASSERT_EQ(LruCache_resize(64, &same), Res_ok);
    EXPECT_EQ(fe->pathCache->dataSize, same->dataSize);
    LruCache_destroy(same);
    // No instances are counted yet after configuring.
    EXPECT_EQ(fe->instanceCount, 0u);
    // Configuring again with the directory the engine holds keeps it: the
    // copy is taken before the old one goes.
    const std::u16string path(fe->fontsDir->path);
    ASSERT_EQ(FontEngine_configure(ctx, fe->fontsDir), Res_ok);
    fe = FontEngine_of(ctx);
    ASSERT_NE(fe, nullptr);
    ASSERT_NE(fe->fontsDir, nullptr);
    EXPECT_EQ(std::u16string(fe->fontsDir->path), path);
}

TEST_F(FontEngineRecordTest, CacheSettings)
{
    makeStore();
    // Each row holds the two settings as strings, the path budget they should give, and which
    // caches should exist. Zero turns a cache off, so with both settings at zero configure leaves
    // both caches null and still reports success.
    struct Case {
        const char *path, *mask;
        int32_t pathBudget;
        bool pathCache, maskCache;
    } cases[] = {
        {"0", "0", 0, false, false},     // the viewer's choice: no caches
        {"16", "0", 16, true, false},    // kilobytes
        {"4096", "1", 4096, true, true}, // 1024 and above: bytes
    };
    for (const Case &c : cases) {
        // Each row ends by destroying the engine, so the engine is created again here before
        // configuring.
        if (!FontEngine_of(ctx)) {
            ASSERT_EQ(FontEngine_create(ctx), Res_ok);
        }
        // The settings are written before configure, because configure reads them when it builds
        // the caches.
        Config_setUstrA(ctx, store, u"Font Engine", "cache.path.size", U(c.path).c_str(), 0);
        Config_setUstrA(ctx, store, u"Font Engine", "cache.clipmask.size", U(c.mask).c_str(), 0);
        Url *u = fontsDir();
        ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok) << c.path;
        Url_free(u);
        FontEngine *fe = FontEngine_of(ctx);
        EXPECT_EQ(fe->pathCache != nullptr, c.pathCache) << c.path;
        EXPECT_EQ(fe->maskCache != nullptr, c.maskCache) << c.path;
        if (fe->pathCache) {
            LruCache *same = nullptr;
            ASSERT_EQ(LruCache_resize(c.pathBudget, &same), Res_ok);
            EXPECT_EQ(fe->pathCache->dataSize, same->dataSize) << c.path;
            LruCache_destroy(same);
        }
        FontEngine_destroy(ctx);
    }
}

TEST_F(FontEngineRecordTest, TheFixedCacheOptionKeepsTheDefaultsWhateverTheSettings)
{
    makeStore();
    Config_setUstrA(ctx, store, u"Font Engine", "cache.path.size", U("0").c_str(), 0);
    Config_setUstrA(ctx, store, u"Font Engine", "cache.clipmask.size", U("16").c_str(), 0);
    // With no override, or with the unset array, the settings decide the sizes. With the fixed
    // array the caches keep the 64 and 128 kilobyte defaults, even though the settings ask for no
    // path cache and a 16 kilobyte mask cache.
    const uint32_t unset[3] = {1, 1, 0}, fixed[3] = {0, 0, 1};
    struct Case {
        const uint32_t *option;
        bool fixedSizes;
    } cases[] = {{nullptr, false}, {unset, false}, {fixed, true}};
    // The reference sizes are the two defaults and the 16 that the mask setting asks for.
    LruCache *path64 = nullptr;
    LruArena *mask128 = nullptr, *mask16 = nullptr;
    ASSERT_EQ(LruCache_resize(64, &path64), Res_ok);
    ASSERT_EQ(LruArena_resize(128, &mask128), Res_ok);
    ASSERT_EQ(LruArena_resize(16, &mask16), Res_ok);
    for (const Case &c : cases) {
        if (!FontEngine_of(ctx)) {
            ASSERT_EQ(FontEngine_create(ctx), Res_ok);
        }
        ctx->fontCacheOverride = c.option;
        Url *u = fontsDir();
        ASSERT_EQ(FontEngine_configure(ctx, u), Res_ok);
        Url_free(u);
        FontEngine *fe = FontEngine_of(ctx);
        ASSERT_NE(fe->maskCache, nullptr);
        if (c.fixedSizes) {
            ASSERT_NE(fe->pathCache, nullptr);
            EXPECT_EQ(fe->pathCache->dataSize, path64->dataSize);
            EXPECT_EQ(fe->maskCache->dataSize, mask128->dataSize);
        } else {
            EXPECT_EQ(fe->pathCache, nullptr);
            EXPECT_EQ(fe->maskCache->dataSize, mask16->dataSize);
        }
        FontEngine_destroy(ctx);
    }
    // The override points into this test's local array, so it is cleared before the array goes out
    // of scope and before later tests run.
    ctx->fontCacheOverride = nullptr;
    LruCache_destroy(path64);
    LruArena_destroy(mask128);
    LruArena_destroy(mask16);
}

TEST_F(FontEngineRecordTest, SetCacheSizesFollowsTheSettingsAndFailsWhole)
{
    // The engine is destroyed first so the next call meets a context with no engine.
    FontEngine_destroy(ctx);
    EXPECT_EQ(FontEngine_setCacheSizes(ctx), Res_nullInput); // no font engine
    ASSERT_EQ(FontEngine_create(ctx), Res_ok);
    // Without configuration: 64 and 128 kilobytes.
    ASSERT_EQ(FontEngine_setCacheSizes(ctx), Res_ok);
    FontEngine *fe = FontEngine_of(ctx);
    ASSERT_TRUE(fe->pathCache && fe->maskCache);
    LruCache *path64 = nullptr;
    LruArena *mask128 = nullptr;
    ASSERT_EQ(LruCache_resize(64, &path64), Res_ok);
    ASSERT_EQ(LruArena_resize(128, &mask128), Res_ok);
    EXPECT_EQ(fe->pathCache->dataSize, path64->dataSize);
    EXPECT_EQ(fe->maskCache->dataSize, mask128->dataSize);
    LruCache_destroy(path64);
    LruArena_destroy(mask128);
    // A setting changed afterwards is applied by the next call.
    makeStore();
    Config_setUstrA(ctx, store, u"Font Engine", "cache.path.size", U("16").c_str(), 0);
    // setCacheSizes reads the store again on each call, so the 16 kilobyte setting written after
    // the first call now applies.
    ASSERT_EQ(FontEngine_setCacheSizes(ctx), Res_ok);
    LruCache *path16 = nullptr;
    ASSERT_EQ(LruCache_resize(16, &path16), Res_ok);
    EXPECT_EQ(fe->pathCache->dataSize, path16->dataSize);
    LruCache_destroy(path16);
    // A failing resize leaves neither cache.
    for (uint64_t n = 1; n < 20; n++) {
        // The loop fails the nth allocation and counts up until a call needs fewer allocations
        // than that. Every failing call must return Res_noMemory and drop both caches rather than
        // keep one of them. An unfailed call right after must then rebuild the caches.
        // Mem_failAfter(0) turns failure injection off.
        Mem_failAfter(n);
        int r = FontEngine_setCacheSizes(ctx);
        Mem_failAfter(0);
        if (r == Res_ok)
            break;
        EXPECT_EQ(r, Res_noMemory);
        EXPECT_EQ(fe->pathCache, nullptr);
        EXPECT_EQ(fe->maskCache, nullptr);
        ASSERT_EQ(FontEngine_setCacheSizes(ctx), Res_ok); // and recovers
    }
    FontEngine_destroy(ctx);
}

TEST_F(FontEngineRecordTest, FailuresLeaveNoFontEngine)
{
    // Starting from no engine means init builds every part, so each of its allocations can be
    // failed in turn.
    FontEngine_destroy(ctx);
    Url *u = fontsDir();
    int n = 1;
    // n counts up until init succeeds within the allowed allocations. The bound of 100 stops a
    // loop that never reaches success.
    for (;; n++) {
        Mem_failAfter(n);
        int r = FontEngine_init(ctx, u);
        Mem_failAfter(0);
        if (r == Res_ok)
            break;
        ASSERT_EQ(r, Res_noMemory) << "allocation " << n;
        EXPECT_EQ(FontEngine_of(ctx), nullptr) << "allocation " << n;
        // What calls the font engine afterwards finds none and does nothing.
        FontEngine_installYenFilter(ctx);
        FontEngine_closeFontFiles(ctx);
        EXPECT_EQ(FontEngine_rescanFonts(ctx, u), Res_nullInput);
        EXPECT_EQ(FontEngine_configure(ctx, u), Res_nullInput);
        ASSERT_LT(n, 100);
    }
    // Success came only after at least five failing points, so failures were tried in several
    // stages of init.
    EXPECT_GT(n, 5);
    EXPECT_NE(FontEngine_of(ctx), nullptr);
    Url_free(u);
}

TEST_F(FontEngineRecordTest, TheYenFilterBelongsToTheJapaneseLocale)
{
    struct Case {
        const char *locale;
        int32_t filters;
    } cases[] = {{"en-gb", 0}, {"ja-jp", 1}, {"en-gb", 1}, {"ja-jp", 2}};
    // Each call follows the locale current at that moment and adds to the table. English adds
    // nothing and each Japanese call adds one more filter, so the counts run 0, 1, 1, 2. A second
    // install is not merged with the first.
    for (const Case &c : cases) {
        ASSERT_EQ(Locale_setCurrent(heap.instance, c.locale), 1);
        FontEngine_installYenFilter(ctx);
        EXPECT_EQ(FontEngine_of(ctx)->charFilters->count, c.filters) << c.locale;
    }
    // The first filter covers only code point 92, the backslash that the map call below turns into
    // the yen sign.
    const CharFilter &f = FontEngine_of(ctx)->charFilters->entries[0];
    EXPECT_EQ(f.size, sizeof(CharFilter));
    EXPECT_EQ(f.kind, 14u);
    EXPECT_EQ(f.first, 92);
    EXPECT_EQ(f.last, 92);
    // There are five units of input, and out holds five units plus a zero so the string comparison
    // stops there.
    char16_t text[] = u"C:\\x\\", out[6] = {};
    EXPECT_NE(f.test(&f, text, 5), 0);
    // map returns the number of units written, one per input unit, with each backslash replaced by
    // U+00A5.
    EXPECT_EQ(f.map(text, out, 5), 5);
    EXPECT_EQ(std::u16string(out), u"C:\u00A5x\u00A5");
    // The locale is set back so later tests start in English.
    ASSERT_EQ(Locale_setCurrent(heap.instance, "en-gb"), 1);
}

// Records the releases that a face's client data receives.
struct ClientLog {
    std::vector<std::string> events;
};

// The release callback. Its argument is the data pointer that was set together with it, here a
// ClientLog.
void logRelease(void *data)
{
    ClientLog *log = static_cast<ClientLog *>(data);
    log->events.push_back("release");
}

TEST_F(FontEngineRecordTest, FaceClientData)
{
    FontFace *face = open("tt-macwin.ttf");
    ASSERT_NE(face, nullptr);
    ClientLog a, b;
    // The first data has nothing before it to release, and the word is stored as given.
    FontEngine_setFaceClientData(ctx, face, &a, 7, logRelease);
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(face->clientWord, 7u);
    // Replacing the data releases the old pointer through its callback exactly once.
    FontEngine_setFaceClientData(ctx, face, &b, 8, logRelease);
    EXPECT_EQ(a.events, std::vector<std::string>{"release"});
    EXPECT_EQ(face->closeArg, &b);
    // The same data again is kept, not released: only the word changes.
    FontEngine_setFaceClientData(ctx, face, &b, 10, logRelease);
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(face->closeArg, &b);
    EXPECT_EQ(face->clientWord, 10u);
    // A null context or a null face makes the call do nothing, so the word stays at 10.
    FontEngine_setFaceClientData(nullptr, face, &a, 9, logRelease);
    FontEngine_setFaceClientData(ctx, nullptr, &a, 9, logRelease);
    EXPECT_EQ(face->clientWord, 10u);
    closeAll(); // the face's release runs with its data
    EXPECT_EQ(b.events, std::vector<std::string>{"release"});
}

TEST_F(FontEngineRecordTest, CloseFontFilesClosesEveryCatalogueFace)
{
    FontFace *face = open("tt-macwin.ttf");
    ASSERT_NE(face, nullptr);
    // 'A' maps to glyph 4 in this font, and a second lookup gives the same glyph.
    EXPECT_EQ(map1(face, 'A'), 4);
    EXPECT_EQ(map1(face, 'A'), 4);
    // Reading a range opens the face's file, so closeFontFiles has something to close.
    ASSERT_EQ(BufStream_setRange(ctx, face->reader, 0, 4), Res_ok);
    EXPECT_EQ(face->reader->isOpen, 1u);
    FontCatalogue *cat = FontEngine_of(ctx)->catalogue;
    // This is a borrowed list with a null entry, which closing must step over. The fields are
    // reset below so the catalogue keeps no pointer into this stack frame at teardown.
    FontFace *list[2] = {face, nullptr};
    cat->faces = list;
    cat->faceCount = 2;
    FontEngine_closeFontFiles(ctx);
    EXPECT_EQ(face->reader->isOpen, 0u);
    cat->faces = nullptr;
    cat->faceCount = 0;
    // The file opens again on the next read.
    EXPECT_EQ(metrics(face, {4})[0].first, 3600);
}

} // namespace
