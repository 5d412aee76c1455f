// The viewer's page set (keys, documents and their trackers, the
// first-page message) and the settings chosen at configuration (defaults
// of a second application, the start screen's orientation, font caches by
// extension, the subsample threshold, animations, reserve buffers).
#include <gtest/gtest.h>

#include <string>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/time/localeset.h"
#include "core/text/charset.h"
#include "core/task/eventproc.h"
#include "core/task/listeners.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/loadprogress.h"
#include "platform/url/url.h"
#include "tests/platform/app_fixture.h"
#include "viewer/dispman/dispman.h"
#include "viewer/pageview/pageset.h"
#include "viewer/settings.h"
#include "viewer/viewcallbacks.h"
#include "viewer/viewer.h"

namespace {

class ViewerSetupTest : public AppFixture {
  protected:
    FvViewer *viewer()
    {
        return Fv_fromApp(inst);
    }
    EngineContext *ctx()
    {
        return inst->context;
    }
    // Read on the application thread: the store takes engine locks.
    uint32_t setting(const char16_t *domain, const char *key)
    {
        uint32_t value = 0;
        onAppThread([&] { value = Config_getIntA(ctx(), ctx()->config, domain, key, 0xdead); });
        return value;
    }
};

TEST_F(ViewerSetupTest, PageSetKeysRunWrapAndSkipKeysInUse)
{
    ASSERT_TRUE(start());
    onAppThread([&] {
        FvPageSet *set = nullptr;
        ASSERT_EQ(PageSet_create(ctx(), &set), 0);
        FvPage *pages = reinterpret_cast<FvPage *>(Mem_calloc(4, 8));
        uint32_t key = 0;
        for (uint32_t want : {1u, 2u, 3u}) {
            ASSERT_EQ(PageSet_add(set, pages, &key), 0);
            EXPECT_EQ(key, want);
        }
        // After 0xffffffff comes 1, which is in use, then 2 and 3: 4.
        set->lastKey = 0xfffffffe;
        ASSERT_EQ(PageSet_add(set, pages, &key), 0);
        EXPECT_EQ(key, 0xffffffffu);
        ASSERT_EQ(PageSet_add(set, pages, &key), 0);
        EXPECT_EQ(key, 4u);
        PageSet_remove(set, 2);
        PageSet_remove(set, 77); // absent: nothing changes
        EXPECT_EQ(PageSet_page(set, 2), nullptr);
        EXPECT_EQ(PageSet_page(set, 3), pages);
        set->lastKey = 1;
        ASSERT_EQ(PageSet_add(set, pages, &key), 0);
        EXPECT_EQ(key, 2u);
        EXPECT_EQ(PageSet_setDocument(set, 99, nullptr), Res_pageSetNoEntry);
        EXPECT_EQ(PageSet_restartTracking(set, 99, nullptr), Res_pageSetNoEntry);
        EXPECT_EQ(PageSet_restartTracking(set, 1, nullptr), Res_pageSetNoTracker);
        PageSet_free(set);
        Mem_free(pages);
    });
}

// The page of a document is the entry's page whose document it is; a
// document no entry shows, and no document, find none.
TEST_F(ViewerSetupTest, PageSetFindsThePageShowingADocument)
{
    ASSERT_TRUE(start());
    onAppThread([&] {
        FvPageSet *set = nullptr;
        ASSERT_EQ(PageSet_create(ctx(), &set), 0);
        FvPage *pages = reinterpret_cast<FvPage *>(Mem_calloc(2, 64));
        FvPage *first = pages,
               *second = reinterpret_cast<FvPage *>(reinterpret_cast<char *>(pages) + 64);
        Edr_Doc *docs[3] = {};
        Edr_Node *root = nullptr;
        for (Edr_Doc *&d : docs)
            ASSERT_EQ(Edr_Doc_create(ctx(), &d, &root), 0);
        uint32_t a = 0, b = 0;
        ASSERT_EQ(PageSet_add(set, first, &a), 0);
        ASSERT_EQ(PageSet_add(set, second, &b), 0);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[0]), nullptr) << "no entry has a document yet";
        ASSERT_EQ(PageSet_setDocument(set, a, docs[0]), 0);
        ASSERT_EQ(PageSet_setDocument(set, b, docs[1]), 0);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[0]), first);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[1]), second);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[2]), nullptr);
        EXPECT_EQ(PageSet_pageOfDocument(set, nullptr), nullptr);
        EXPECT_EQ(PageSet_pageOfDocument(nullptr, docs[0]), nullptr);
        // A page that moves on to another document is no longer found by
        // the old one.
        ASSERT_EQ(PageSet_setDocument(set, a, docs[2]), 0);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[0]), nullptr);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[2]), first);
        PageSet_remove(set, b);
        EXPECT_EQ(PageSet_pageOfDocument(set, docs[1]), nullptr);
        PageSet_free(set);
        for (Edr_Doc *d : docs)
            Edr_Doc_release(d);
        Mem_free(pages);
    });
}

// With a key space of 4 the keys wrap after 4; once every key is in use
// the search comes back to the last key handed out and gives 27394, and a
// removed key is handed out again.
TEST_F(ViewerSetupTest, PageSetKeysRunOutAndComeBack)
{
    ASSERT_TRUE(start());
    onAppThread([&] {
        FvPageSet *set = nullptr;
        ASSERT_EQ(PageSet_create(ctx(), &set), 0);
        set->maxKey = 4;
        FvPage *pages = reinterpret_cast<FvPage *>(Mem_calloc(4, 8));
        uint32_t key = 0;
        for (uint32_t want : {1u, 2u, 3u, 4u}) {
            ASSERT_EQ(PageSet_add(set, pages, &key), 0);
            EXPECT_EQ(key, want);
        }
        EXPECT_EQ(PageSet_add(set, pages, &key), Res_pageSetKeysExhausted);
        EXPECT_EQ(key, 0u);
        EXPECT_EQ(set->lastKey, 4u);
        PageSet_remove(set, 3);
        ASSERT_EQ(PageSet_add(set, pages, &key), 0);
        EXPECT_EQ(key, 3u);
        EXPECT_EQ(PageSet_add(set, pages, &key), Res_pageSetKeysExhausted);
        PageSet_free(set);
        Mem_free(pages);
    });
}

// A document given to an entry takes its tracker; two loaded parts reach
// the total of counter 3 (1 started), so the first-page message is posted
// once, for that document. The viewer's own page (key 0, never handed out)
// gets its entry with its first document and is tracked the same way:
// edit mode waits for that message.
TEST_F(ViewerSetupTest, PageSetTracksTheDocumentAndPostsTheFirstPage)
{
    ASSERT_TRUE(start());
    for (bool ownPage : {false, true}) {
        SCOPED_TRACE(ownPage ? "key 0" : "added key");
        struct Seen {
            Edr_Doc *doc;
            int firstPages;
        } seen{nullptr, 0};
        auto listener = [](EngineContext *, EventProcMsg *msg, void *arg, int *) {
            Seen *s = static_cast<Seen *>(arg);
            const EventProcCodeMsg *m = static_cast<const EventProcCodeMsg *>(msg->payload);
            if (m->code == 17 && m->document == s->doc)
                s->firstPages++;
        };
        FvPageSet *set = nullptr;
        onAppThread([&] {
            ASSERT_EQ(PageSet_create(ctx(), &set), 0);
            Edr_Node *root = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &seen.doc, &root), 0);
            uint32_t key = 0;
            if (!ownPage) {
                ASSERT_EQ(PageSet_add(set, nullptr, &key), 0);
            }
            ASSERT_EQ(PageSet_setDocument(set, key, seen.doc), 0);
            LoadProgress *tracker = PageSet_tracker(set, key);
            ASSERT_NE(tracker, nullptr);
            EXPECT_EQ(Edr_Doc_getLoadStats(seen.doc), tracker);
            int32_t done = -5, total = -5;
            LoadProgress_get(tracker, 3, &done, &total);
            EXPECT_EQ(done, 0);
            EXPECT_EQ(total, 1);
            ASSERT_EQ(EventProc_addListener(ctx(), ctx()->eventProc, 1, listener, &seen), 0);
            EventProcCodeMsg loaded{15, seen.doc, nullptr, 0};
            EventProcMsg msg{};
            msg.kind = 1;
            msg.payload = &loaded;
            PageSet_onEvent(set, &msg);
            PageSet_onEvent(set, &msg); // clamped at the total: no second message
            PageSet_finishTracking(set, key);
            LoadProgress_get(tracker, 2, &done, &total);
            EXPECT_EQ(done, 1);
        });
        drive([] { return false; }, 30);
        onAppThread([&] {
            EXPECT_EQ(EventProc_removeListener(ctx()->eventProc, 1, listener, &seen), 0);
            PageSet_free(set);
            Edr_Doc_release(seen.doc);
        });
        EXPECT_EQ(seen.firstPages, 1);
        seen = {nullptr, 0};
    }
}

TEST_F(ViewerSetupTest, StartScreenSettingMapsToOrientation)
{
    struct Case {
        uint32_t code;
        int32_t orientation;
    } cases[] = {{0x10000, 0}, {0x10001, 1}, {0x10002, 2}, {0x10003, 0},
                 {0x10004, 3}, {0, 0},       {0x10005, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(Fv_orientationOfScreenSetting(c.code), c.orientation) << std::hex << c.code;
}

TEST_F(ViewerSetupTest, FontCachesBySuffix)
{
    ASSERT_TRUE(start());
    struct Case {
        const char *url;
        uint32_t path, clip;
    } cases[] = {{"file:///d/a.GIF", 0, 0},    {"file:///d/a.jpeg", 0, 0},
                 {"file:///d/a.wbmp", 0, 0},   {"file:///d/a.xls", 64, 128},
                 {"file:///d/a.txt", 64, 128}, {"file:///d.gif/a", 64, 128},
                 {"file:///d/a", 64, 128}};
    for (const Case &c : cases) {
        onAppThread([&] {
            Url *url = nullptr;
            ASSERT_EQ(Url_newFromUserString(c.url, &url, 1), 0);
            Fv_setFontCacheSizes(viewer(), url);
            Url_free(url);
        });
        EXPECT_EQ(setting(u"Font Engine", "cache.path.size"), c.path) << c.url;
        EXPECT_EQ(setting(u"Font Engine", "cache.clipmask.size"), c.clip) << c.url;
    }
}

TEST_F(ViewerSetupTest, SubsampleThresholdByTypeAndMemory)
{
    ASSERT_TRUE(start());
    struct Case {
        const char16_t *path;
        size_t kib;
        uint32_t before, after;
    } cases[] = {
        {u"/a.jpg", 3584, 1, 904}, {u"/a.JPEG", 4096, 1, 1024}, {u"/a.jpg", 3583, 1, 808},
        {u"/a.jpg", 2560, 1, 640}, {u"/a.jpg", 2559, 1, 1},     {u"/a.jpg", 0, 1, 640},
        {u"/a.png", 2559, 1, 640}, {u"/a.txt", 4096, 1, 1},     {nullptr, 4096, 1, 1},
    };
    for (const Case &c : cases) {
        onAppThread([&] {
            Config_setIntA(ctx(), ctx()->config, u"Image", "subsample.threshold", c.before, 0);
            Fv_storeSubsampleThreshold(viewer(), c.path, c.kib * 1024);
        });
        EXPECT_EQ(setting(u"Image", "subsample.threshold"), c.after) << c.kib;
    }
    onAppThread([&] {
        Config_setIntA(ctx(), ctx()->config, nullptr, "FV_StaticSubsampleThresholdOverride", 500,
                       0);
        Fv_storeSubsampleThreshold(viewer(), u"/a.txt", 0);
    });
    EXPECT_EQ(setting(u"Image", "subsample.threshold"), 500u);
}

// The threshold step copies the URL's path out: without memory for the
// copy the step fails (the load it belongs to reports it), where it used to
// pass as a URL without a path and leave the threshold unchanged.
TEST_F(ViewerSetupTest, SubsampleThresholdStepFailsWithoutMemoryForThePath)
{
    ASSERT_TRUE(start());
    Url *url = nullptr;
    int failed = -1, passed = -1, none = -1;
    onAppThread([&] {
        ASSERT_EQ(Url_newFromUserString("file:///d/a.png", &url, 1), 0);
        Config_setIntA(ctx(), ctx()->config, u"Image", "subsample.threshold", 1, 0);
        Mem_failAfter(1);
        failed = Fv_readSubsampleThreshold(viewer(), url);
        Mem_failAfter(0);
    });
    EXPECT_EQ(failed, int(Res_noMemory));
    EXPECT_EQ(setting(u"Image", "subsample.threshold"), 1u);
    onAppThread([&] {
        passed = Fv_readSubsampleThreshold(viewer(), url);
        none = Fv_readSubsampleThreshold(viewer(), nullptr);
        Url_free(url);
    });
    EXPECT_EQ(passed, int(Res_ok));
    EXPECT_EQ(none, int(Res_ok));
    EXPECT_EQ(setting(u"Image", "subsample.threshold"), 640u);
}

// A second application on a configured engine registers only its
// thumbnail limit: a setting the first overwrote keeps the changed value.
TEST_F(ViewerSetupTest, SecondApplicationRegistersOnlyTheThumbnailLimit)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(setting(u"eDR", "page.on.demand"), 0u);
    onAppThread([&] {
        Config_setIntA(ctx(), ctx()->config, u"eDR", "page.on.demand", 1, 0);
        FvViewer second{};
        second.context = ctx();
        App_initStartOptions(&second.options);
        second.options.word[FvStart_thumbnailsMax] = 9;
        Fv_registerDefaults(&second, 1);
        Fv_registerDefaults(viewer(), 1);
    });
    EXPECT_EQ(setting(u"eDR", "page.on.demand"), 1u);
    EXPECT_EQ(setting(u"Core", "Vexlan_thumbnailsMax"), 0u); // kept from the first
}

// A second application's viewer on a configured engine gets what every
// viewer needs besides the shared set-up: its reserve buffers and a page
// set that the page records it opens are entered in.
TEST_F(ViewerSetupTest, SecondApplicationsViewerHasItsOwnPageSetAndReserve)
{
    ASSERT_TRUE(start());
    onAppThread([&] {
        FvViewer second{};
        second.context = ctx();
        App_initStartOptions(&second.options);
        ASSERT_EQ(Engine_configure(&second, 0, "file://root", "file://fonts", nullptr), 0);
        EXPECT_EQ(second.configured, 1);
        ASSERT_NE(second.pageSet, nullptr);
        EXPECT_NE(second.pageSet, viewer()->pageSet) << "its own";
        ASSERT_NE(second.reserveBuffers, nullptr);
        // Its own view-mode tables too, the start image's among them.
        ASSERT_NE(second.viewCallbacks, nullptr);
        EXPECT_NE(second.viewCallbacks, viewer()->viewCallbacks);
        EXPECT_NE(second.viewCallbacks->modeOps, nullptr);
        EXPECT_NE(second.viewCallbacks->identOps, nullptr);
        FvPage page{};
        uint32_t key = 0;
        ASSERT_EQ(PageSet_add(second.pageSet, &page, &key), 0);
        EXPECT_EQ(PageSet_page(second.pageSet, key), &page);
        PageSet_remove(second.pageSet, key);
        PageSet_free(second.pageSet);
        Fv_freeReserve(&second);
        FvViewer_freeCallbacks(&second);
        Listener_freeAll(&second.listeners);
        Mem_free(second.screen);
    });
}

// Configuration registers the current locale's character set as the
// default one; a value already set is kept.
TEST_F(ViewerSetupTest, TheLocalesCharsetIsTheDefaultCharacterSet)
{
    ASSERT_TRUE(start());
    std::u16string expected, now;
    auto read = [&] {
        char16_t *v =
            Config_getUstrA(ctx(), ctx()->config, u"Core", "DefaultCharacterSet", nullptr);
        now = v ? std::u16string(v) : u"";
        Mem_free(v);
    };
    onAppThread([&] {
        for (const char *p = Charset_getName(Locale_getDefaultCharset()); *p; p++)
            expected += char16_t(*p);
        read();
    });
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(now, expected) << "registered at configuration";
    onAppThread([&] {
        Config_setUstrA(ctx(), ctx()->config, u"Core", "DefaultCharacterSet", u"utf-8", 0);
        Fv_setDefaultCharset(ctx());
        read();
    });
    EXPECT_EQ(now, u"utf-8");
    onAppThread([&] { Fv_setDefaultCharset(nullptr); });
}

TEST_F(ViewerSetupTest, AnimationsAndReserveBuffers)
{
    ASSERT_TRUE(start());
    FvViewer probe{};
    onAppThread([&] {
        probe.context = ctx();
        App_initStartOptions(&probe.options);
        Fv_setLowMemoryAnimations(&probe, u"a.txt"); // forbidden by the default option
    });
    EXPECT_EQ(setting(u"Core", "LowMemoryAnimations"), 0u);
    onAppThread([&] {
        probe.options.word[FvStart_reserveBufferCount] = 3;
        Fv_allocReserve(&probe);
        ASSERT_NE(probe.reserveBuffers, nullptr);
        for (int i = 0; i < 3; i++)
            EXPECT_NE(probe.reserveBuffers[i], nullptr);
        void **first = probe.reserveBuffers;
        Fv_allocReserve(&probe); // once
        EXPECT_EQ(probe.reserveBuffers, first);
        Fv_freeReserve(&probe);
        EXPECT_EQ(probe.reserveBuffers, nullptr);
    });
    EXPECT_NE(viewer()->reserveBuffers, nullptr); // made at configuration
    EXPECT_EQ(viewer()->configured & 1, 1);
}

// The start options' high-quality interruption limit is the one the
// display manager works with, not only the one the settings show: the
// display manager starts with the engine's services and reads its limit
// then.
int startWithThreeInterrupts(EngineInstance *instance, const AppEvent *event)
{
    FvStartOptions options;
    App_initStartOptions(&options);
    options.word[FvStart_showSplash] = 0;
    options.word[FvStart_maxHqInterrupts] = 3;
    return App_startWithOptions(instance, event, &options);
}

TEST_F(ViewerSetupTest, StartOptionLimitsHighQualityInterruptions)
{
    ASSERT_TRUE(Headless_startEngine(host, nullptr, startWithThreeInterrupts, 0));
    inst = host->instance;
    ASSERT_TRUE(drive([&] { return count(Engine_requestReady) || count(Engine_requestFailed); }));
    ASSERT_EQ(count(Engine_requestReady), 1);
    EXPECT_EQ(setting(nullptr, "Dispman_MaxHqInterrupts"), 3u);
    uint32_t used = 0;
    onAppThread([&] { used = Dispman_of(ctx())->maxHqInterrupts; });
    EXPECT_EQ(used, 3u);
}

} // namespace
