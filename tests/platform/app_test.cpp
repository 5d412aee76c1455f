// The application framework end to end: App_start brings every module up,
// opens the start document before it reports readiness, serves the command
// API (documents opened by path), reports open failures to the host, runs
// the cleanups at close and gives every block back; a start that fails at
// any allocation or at the host's hook leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>

#include "core/mem/mem.h"
#include "core/task/task.h"
#include "core/task/worker.h"
#include "graphics/image.h"
#include "graphics/pixelbuf.h"
#include "graphics/texttone.h"
#include "spreadsheet/formula/funcnames.h"
#include "viewer/api/forward.h"
#include "viewer/api/keys.h"
#include "viewer/reports.h"
#include "tests/platform/app_fixture.h"
#include "document/types/doctype.h"
#include "document/edr/doc.h"
#include "fonts/catalogue.h"
#include "fonts/fontengine.h"
#include "viewer/display/viewerstate.h"
#include "platform/platformstate.h"
#include "platform/vfs/romfs.h"

namespace {

class AppTest : public AppFixture {};

const char *const helloText = "Hello, world.\nA link to http://example.com/x in it.\n\nThe end.\n";

TEST_F(AppTest, StartWithoutDocumentBringsEveryModuleUpAndReportsReadyOnce)
{
    ASSERT_EQ(start(), 1);
    // The view mode the display starts in, then ready.
    ASSERT_EQ(codes(), "0x14000 0x10004 ");
    FvViewer *viewer = inst->viewer;
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(seen[1].viewer, viewer);
    EXPECT_EQ(seen[1].entry, &App_start);
    EXPECT_EQ(Fv_fromApp(inst), viewer);
    EXPECT_EQ(viewer->started, 1);
    EngineContext *ctx = inst->context;
    EXPECT_EQ(viewer->context, ctx);
    EXPECT_EQ(ctx->startOptions, &viewer->options);
    EXPECT_NE(ctx->workers, nullptr);
    EXPECT_NE(ctx->eventProc, nullptr);
    EXPECT_NE(ctx->timerThread, nullptr);
    EXPECT_NE(ctx->config, nullptr);
    EXPECT_NE(ctx->configWatches, nullptr);
    ASSERT_NE(Platform_state(ctx), nullptr);
    EXPECT_NE(Platform_state(ctx)->fileLayer, nullptr);
    EXPECT_NE(Platform_state(ctx)->streamTypes, nullptr);
    EXPECT_NE(Platform_state(ctx)->memoryList, nullptr);
    EXPECT_NE(ctx->charsetHooks, nullptr);
    EXPECT_NE(Sheet_state(ctx), nullptr);
    ASSERT_NE(TextTone_of(ctx), nullptr);
    EXPECT_EQ(memcmp(TextTone_of(ctx), TextTone_defaultTable(), TextTone_size),
              0); // the default tone table
    EXPECT_NE(Edr_App_get(ctx), nullptr);
    EXPECT_NE(DocType_registry(ctx), nullptr);
    EXPECT_NE(inst->keys, nullptr);
    EXPECT_NE(Viewer_keyView(ctx), nullptr);
    EXPECT_NE(inst->closeHooks[1], nullptr);
    ASSERT_NE(inst->appTask, nullptr);
    EXPECT_STREQ(inst->appTask->name, "SimpleAppThread");
    EXPECT_EQ(alerts(0x10002), 0);
    EXPECT_EQ(Headless_alertCount(host), 0);
}

// The placeholder pictures named by the settings are loaded at start-up,
// once the decoders are registered: a broken image then shows its picture.
// The viewer comes with its timed-point routine: the zoom centre of a
// timed point takes effect before its event is delivered.
TEST_F(AppTest, TheViewerIsCreatedWithItsTimedPointRoutine)
{
    ASSERT_EQ(start(), 1);
    FvViewer *viewer = Fv_fromApp(inst);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->timedPointHook, &Fv_onTimedPoint);
}

TEST_F(AppTest, StartLoadsThePlaceholderPicturesItsSettingsName)
{
    mkdir((dir + "/okala_dir").c_str(), 0700);
    std::ifstream gif(std::string(VEXLAN_FIXTURES) + "/images/gif/still.gif", std::ios::binary);
    std::ofstream(dir + "/okala_dir/broken.gif", std::ios::binary) << gif.rdbuf();
    std::ofstream(dir + "/okala_dir/choices.txt")
        << "[default]\nVexlan_corruptImagePlaceholder=file://localhost/okala_dir/broken.gif\n";
    setenv("OKALA_DIRECTORY", dir.c_str(), 1);
    ASSERT_EQ(start(), 1);
    unsetenv("OKALA_DIRECTORY");
    ImageStore *store = ImageStore_of(inst->context);
    ASSERT_NE(store, nullptr);
    PixelBuf *broken = store->placeholders[ImageReason_decode];
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->width, 23);
    EXPECT_EQ(broken->height, 17);
    // A slot without a setting or a built-in picture stays empty.
    EXPECT_EQ(store->placeholders[ImageReason_source], nullptr);
}

// How many of the scheduler's tasks are called name.
int tasksNamed(EngineContext *ctx, const char *name)
{
    int n = 0;
    for (Task *t = Task_schedulerOf(ctx)->taskList; t; t = t->nextTask)
        n += t->name && strcmp(t->name, name) == 0;
    return n;
}

// A start whose options ask for decoding without tasks (the start image
// off, as the fixture starts).
int startWithoutDecodeTasks(EngineInstance *instance, const AppEvent *startEvent)
{
    FvStartOptions options;
    App_initStartOptions(&options);
    options.word[FvStart_showSplash] = 0;
    options.word[FvStart_noDecodeTasks] = 1;
    return App_startWithOptions(instance, startEvent, &options);
}

// By default the image service runs its two decoder tasks; the start
// option for decoding without tasks gives a service that starts none, and
// pictures still decode (on the task that asks for them).
TEST_F(AppTest, TheStartOptionForDecodingWithoutTasksStartsNoImageJob)
{
    ASSERT_EQ(start(), 1);
    ASSERT_NE(ImageStore_of(inst->context), nullptr);
    EXPECT_EQ(ImageStore_of(inst->context)->workerCount, 2);
    EXPECT_EQ(tasksNamed(inst->context, "imageJob"), 2);
    Engine_stop(host->instance);
    ASSERT_EQ(host->instance, nullptr);

    seen.clear();
    int r = Headless_startEngine(host, nullptr, startWithoutDecodeTasks, 0);
    inst = host->instance;
    ASSERT_EQ(r, 1);
    ASSERT_TRUE(drive([&] { return count(Engine_requestReady) || count(Engine_requestFailed); }));
    ASSERT_EQ(count(Engine_requestReady), 1);
    EXPECT_EQ(inst->viewer->options.word[FvStart_noDecodeTasks], 1);
    ImageStore *store = ImageStore_of(inst->context);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->workerCount, 0);
    EXPECT_NE(store->flags & ImageStore_noWorkers, 0u);
    for (Task *t : store->workers)
        EXPECT_EQ(t, nullptr);
    EXPECT_EQ(tasksNamed(inst->context, "imageJob"), 0);
}

// The view-mode report is the last request before the start document
// opens: a failure armed there falls on the open's first allocations.
struct FailAtViewMode {
    uint64_t allocation;
    bool armed;
};

void armAtViewMode(void *arg, int32_t code, void *)
{
    FailAtViewMode *f = static_cast<FailAtViewMode *>(arg);
    if (code == Fv_requestViewMode && !f->armed) {
        f->armed = true;
        Mem_failAfter(f->allocation);
    }
}

// A start document whose open fails at once, memory running out as its
// load is set up, is reported (the memory alert) and the engine still
// starts: it reports ready, shows no document and opens the next one.
TEST_F(AppTest, AStartDocumentThatCannotStartLoadingLeavesTheEngineRunning)
{
    std::string file = writeFile("start.txt", helloText);
    int failedOpens = 0;
    for (uint64_t k = 1; k <= 16; k++) {
        SCOPED_TRACE(k);
        FailAtViewMode fail{k, false};
        HostContext *h = Headless_createContext(size_t(16) << 20);
        ASSERT_NE(h, nullptr);
        Headless_setCurrent(h);
        Headless_setManualClock(h, 1);
        Headless_captureDebug(h, 1);
        Headless_setRequestHook(h, armAtViewMode, &fail);
        ASSERT_EQ(Headless_startEngine(h, file.c_str(), App_startWithoutImage, 0), 1);
        for (int i = 0; i < 5000; i++)
            if (Headless_requestsOf(h, Engine_requestReady) ||
                Headless_requestsOf(h, Engine_requestFailed) || !Headless_fireTimer(h))
                break;
        bool reached = fail.armed && Mem_failPending() == 0;
        Mem_failAfter(0);
        EXPECT_TRUE(fail.armed);
        EXPECT_EQ(Headless_requestsOf(h, Engine_requestFailed), 0);
        ASSERT_EQ(Headless_requestsOf(h, Engine_requestReady), 1);
        ASSERT_NE(h->instance, nullptr);
        FvViewer *viewer = h->instance->viewer;
        ASSERT_NE(viewer, nullptr);
        if (reached && !viewer->page->document) {
            failedOpens++;
            int outOfMemory = 0;
            for (int i = 0; i < Headless_alertCount(h); i++)
                outOfMemory += Headless_alert(h, i) == 0x10006;
            EXPECT_EQ(outOfMemory, 1);
            // The engine goes on: the document opens when asked again.
            int before = Headless_requestsOf(h, Fv_requestDocInfo);
            ASSERT_EQ(App_openDocument(h->instance, file.c_str(), 0, 0), 1);
            for (int i = 0; i < 20000 && Headless_requestsOf(h, Fv_requestDocInfo) == before; i++)
                if (!Headless_fireTimer(h))
                    break;
            EXPECT_GT(Headless_requestsOf(h, Fv_requestDocInfo), before);
            EXPECT_NE(viewer->page->document, nullptr);
        }
        EXPECT_EQ(Engine_stop(h->instance), 1);
        EXPECT_EQ(h->instance, nullptr);
        EXPECT_EQ(Headless_blocksHeld(h), 0);
        Headless_destroyContext(h);
        Headless_setCurrent(host);
    }
    EXPECT_GT(failedOpens, 0);
}

TEST_F(AppTest, StartDocumentIsLoadedBeforeTheReadyRequest)
{
    std::string file = writeFile("start.txt", helloText);
    ASSERT_EQ(start(file.c_str()), 1);
    ASSERT_EQ(openCodes(), "0x10001 0x1000a 0x10004 ");
    EXPECT_EQ(last(Fv_requestDocInfo)->url, "file://localhost/" + file);
    EXPECT_EQ(last(Fv_requestDocInfo)->mime, "text/plain");
    EXPECT_EQ(tree(), "group 0\n"
                      "  group 0 ids 1\n"
                      "    text \"Hello, world.\\nA link to \"\n"
                      "    group 0 ids 2 link http://example.com/x\n"
                      "      text \"http://example.com/x\"\n"
                      "    text \" in it.\\n\\nThe end.\\n\"\n");
}

TEST_F(AppTest, MissingStartDocumentAlertsTranslationFailedAndTheEngineStillStarts)
{
    ASSERT_EQ(start(path("missing.txt").c_str()), 1);
    EXPECT_EQ(openCodes(), "0x10004 ");
    EXPECT_EQ(alerts(0x10002), 1);
    // The application serves requests as usual.
    std::string file = writeFile("later.txt", "later\n");
    ASSERT_TRUE(open(file));
    EXPECT_EQ(count(Fv_requestDocInfo), 1);
}

TEST_F(AppTest, OpenDocumentLoadsATextFileIntoItsTree)
{
    ASSERT_EQ(start(), 1);
    std::string first = writeFile("first.txt", "one\ntwo\n");
    ASSERT_TRUE(open(first));
    EXPECT_EQ(openCodes(), "0x10004 0x10001 0x1000a ");
    EXPECT_EQ(last(Fv_requestDocInfo)->url, "file://localhost/" + first);
    EXPECT_EQ(tree(), "group 0\n  group 0 ids 1\n    text \"one\\ntwo\\n\"\n");
    // A second document replaces the first.
    std::string second = writeFile("second.txt", "three\n");
    ASSERT_TRUE(open(second));
    EXPECT_EQ(count(Fv_requestDocInfo), 2);
    EXPECT_EQ(last(Fv_requestDocInfo)->url, "file://localhost/" + second);
    EXPECT_EQ(tree(), "group 0\n  group 0 ids 1\n    text \"three\\n\"\n");
    EXPECT_EQ(Headless_alertCount(host), 0);
}

TEST_F(AppTest, OpenDocumentTakesFileUrlsAndEscapesPathCharacters)
{
    ASSERT_EQ(start(), 1);
    std::string odd = writeFile("a%b#c?.txt", "odd name\n");
    ASSERT_TRUE(open(odd));
    ASSERT_EQ(count(Fv_requestDocInfo), 1);
    EXPECT_EQ(tree(), "group 0\n  group 0 ids 1\n    text \"odd name\\n\"\n");
    std::string plain = writeFile("plain.txt", "by url\n");
    ASSERT_TRUE(open("file://root" + plain));
    ASSERT_EQ(count(Fv_requestDocInfo), 2);
    EXPECT_EQ(last(Fv_requestDocInfo)->url, "file://root" + plain);
}

TEST_F(AppTest, MissingOrUnreadableFilesAlertOnceAndNothingCrashes)
{
    ASSERT_EQ(start(), 1);
    const std::string cases[] = {path("missing.txt"), dir, path("no/such/dir/x.txt")};
    int expected = 0;
    for (const std::string &file : cases) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(open(file));
        EXPECT_EQ(alerts(0x10002), ++expected);
        EXPECT_EQ(count(Fv_requestDocInfo), 0);
    }
    // Still serving: a good file loads afterwards.
    ASSERT_TRUE(open(writeFile("good.txt", "fine\n")));
    EXPECT_EQ(count(Fv_requestDocInfo), 1);
}

TEST_F(AppTest, TheShownDocumentIsNotLoadedAgainUnlessAReloadIsAsked)
{
    ASSERT_EQ(start(), 1);
    std::string file = writeFile("same.txt", "same\n");
    ASSERT_TRUE(open(file));
    ASSERT_EQ(count(Fv_requestDocInfo), 1);
    // The same URL: nothing to load, nothing reported.
    ASSERT_EQ(App_openDocument(inst, file.c_str(), 0, 0), 1);
    drive([] { return false; }, 50);
    EXPECT_EQ(count(Fv_requestDocInfo), 1);
    // Flag value 2 reloads it.
    ASSERT_TRUE(open(file, 2));
    EXPECT_EQ(count(Fv_requestDocInfo), 2);
}

int allowStop = 1;
int stopHook(EngineInstance *)
{
    return allowStop;
}

TEST_F(AppTest, OpenRequestsAreRefusedWithoutAPathWithBothReloadBitsOrWhileTheEngineMayNotStop)
{
    ASSERT_EQ(start(), 1);
    std::string file = writeFile("x.txt", "x\n");
    EXPECT_EQ(App_openDocument(inst, nullptr, 0, 0), 0);
    EXPECT_EQ(App_openDocument(inst, file.c_str(), 0, 2 | 4), 0);
    EXPECT_EQ(App_openDocument(nullptr, file.c_str(), 0, 0), 0);
    ASSERT_EQ(App_addStopHook(inst, stopHook), 0);
    allowStop = 0;
    EXPECT_EQ(App_openDocument(inst, file.c_str(), 0, 0), 0);
    allowStop = 1;
    drive([] { return false; }, 50);
    EXPECT_EQ(count(Fv_requestDocInfo), 0);
    EXPECT_EQ(Headless_alertCount(host), 0);
    // After the stop the instance is gone and every request is refused.
    EngineInstance *gone = inst;
    ASSERT_EQ(Engine_stop(gone), 1);
    EXPECT_EQ(App_openDocument(gone, file.c_str(), 0, 0), 0);
}

std::string cleanupLog;

TEST_F(AppTest, CloseRunsTheCleanupsNewestFirstAndFreesTheValues)
{
    ASSERT_EQ(start(), 1);
    cleanupLog.clear();
    onAppThread([&] {
        FvViewer *viewer = Fv_fromApp(inst);
        EXPECT_EQ(App_pushCleanup(viewer, [](EngineInstance *) { cleanupLog += "first "; }), 0);
        EXPECT_EQ(App_pushCleanup(viewer, [](EngineInstance *) { cleanupLog += "second "; }), 0);
        EXPECT_EQ(Engine_pushListValue(viewer, 7), 0);
        EXPECT_EQ(Engine_pushListValue(viewer, 8), 0);
        ASSERT_NE(viewer->values, nullptr);
        EXPECT_EQ(viewer->values->value, 8);
        EXPECT_EQ(App_pushCleanup(nullptr, nullptr), 16);
        EXPECT_EQ(Engine_pushListValue(nullptr, 1), 16);
    });
    ASSERT_EQ(Engine_stop(inst), 1);
    EXPECT_EQ(cleanupLog, "second first ");
}

TEST_F(AppTest, TheHostsConfigurationHookFailingMakesTheHostGiveUp)
{
    Headless_setConfigureResult(host, 9);
    ASSERT_EQ(start(writeFile("never.txt", "never\n").c_str()), 1);
    EXPECT_EQ(codes(), "0x10009 ");
    EXPECT_EQ(inst->viewer, nullptr);
    ASSERT_EQ(Engine_stop(inst), 1);
}

// ----------------------------------------------------- fault injection

uint64_t failAt;

int failingEntry(EngineInstance *instance, const AppEvent *startEvent)
{
    Mem_failAfter(failAt);
    return App_start(instance, startEvent);
}

// Every allocation of a start is made to fail in turn, until a start runs
// to its end without reaching the failing allocation. The sweep is split
// into interleaved shards (shard k fails allocations k+1, k+1+shards, ...)
// so that a test runner spreads it over its cores; together the shards
// cover every allocation of the start.
constexpr int faultShards = 4;

// Each start creates and ends the engine's threads. Their stacks are the
// host's default size (8 MiB), more than the C library keeps for reuse, so
// every thread of every start mapped, cleared and unmapped a fresh stack
// (and, under the address sanitizer, cleared its shadow): most of the
// sweep's time. For the sweep the default is 2 MiB, still eight times the
// host's least stack and far more than a start uses, so that the stacks of
// one start are reused by the next; the old default is put back after.
constexpr size_t faultThreadStack = size_t(2) << 20;

// The sweep's starts read their fonts from a folder of their own: a font
// map naming one font, beside the built-in font metrics. The built-in map
// names every font the machine has (some files under several names), and
// each start would open them all twice: thousands of allocations that go
// through the same few routines, each of them tried in turn by a fresh
// start. One font takes every one of those routines, and the sweep no
// longer depends on the fonts the machine has installed.
std::string writeFaultFonts()
{
    char pattern[] = "/tmp/vexlan-appfaults-XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    std::string root = pattern;
    std::string fonts = root + "/okala_dir/Fonts";
    if (mkdir((root + "/okala_dir").c_str(), 0700) != 0 || mkdir(fonts.c_str(), 0700) != 0)
        return {};
    std::ofstream map(fonts + "/map", std::ios::binary);
    map << "[Library]\n"
        << "DejaVu Sans:sans-serif,,,Regular,,,file://root" << VEXLAN_FIXTURES
        << "/fonts/dejavu-sans.ttf\n"
        << "[Defaults]\n*:DejaVu Sans,sans-serif\n";
    bool written = bool(map);
    map.close();
    for (const RomFsEntry &e : RomFs_builtins) {
        if (!e.path || std::strcmp(e.path, "/okala_dir/Fonts/psbase14.bfm") != 0)
            continue;
        std::ofstream metrics(fonts + "/psbase14.bfm", std::ios::binary);
        metrics.write(reinterpret_cast<const char *>(e.data), std::streamsize(e.length));
        written = written && bool(metrics);
    }
    return written ? root : std::string();
}

class AppFaults : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override
    {
        fontRoot = writeFaultFonts();
        ASSERT_FALSE(fontRoot.empty());
        ASSERT_EQ(setenv("OKALA_DIRECTORY", fontRoot.c_str(), 1), 0);
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &savedStack), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, faultThreadStack), 0);
        ASSERT_EQ(pthread_setattr_default_np(&attr), 0);
        pthread_attr_destroy(&attr);
        stackSet = true;
    }
    void TearDown() override
    {
        unsetenv("OKALA_DIRECTORY");
        if (!fontRoot.empty())
            std::filesystem::remove_all(fontRoot);
        if (!stackSet)
            return;
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
        EXPECT_EQ(pthread_attr_setstacksize(&attr, savedStack), 0);
        EXPECT_EQ(pthread_setattr_default_np(&attr), 0);
        pthread_attr_destroy(&attr);
    }

  private:
    std::string fontRoot;
    size_t savedStack = 0;
    bool stackSet = false;
};

TEST_P(AppFaults, AStartThatFailsAtAnyAllocationLeavesNothingBehind)
{
    int failures = 0;
    bool exhausted = false;
    for (failAt = uint64_t(GetParam()) + 1; failAt < 200000 && !exhausted; failAt += faultShards) {
        SCOPED_TRACE(failAt);
        // A start fits in a few megabytes of heap; a small heap keeps each
        // of the thousands of starts cheap (the sanitizer build marks the
        // whole heap unusable when it is set up).
        HostContext *host = Headless_createContext(size_t(4) << 20);
        ASSERT_NE(host, nullptr);
        Headless_setManualClock(host, 1);
        Headless_captureDebug(host, 1);
        int started = Headless_startEngine(host, nullptr, failingEntry, 0);
        if (!started) {
            // A failed entry takes the whole engine down at once.
            EXPECT_EQ(host->instance, nullptr);
            failures++;
        } else {
            for (int i = 0; i < 5000; i++) {
                if (Headless_requestsOf(host, 0x10004) || Headless_requestsOf(host, 0x10009) ||
                    !Headless_fireTimer(host))
                    break;
            }
            int ready = Headless_requestsOf(host, 0x10004);
            int gaveUp = Headless_requestsOf(host, 0x10009);
            EXPECT_EQ(ready + gaveUp, 1);
            // Still counting down: the start never reached the failing
            // allocation, so every earlier one has been tried.
            if (host->instance) {
                exhausted = Mem_failPending() != 0;
                Mem_failAfter(0);
            }
            bool outOfMemory = false;
            for (int i = 0; i < Headless_alertCount(host); i++)
                outOfMemory |= Headless_alert(host, i) == 0x10006;
            if (exhausted) {
                EXPECT_TRUE(ready && !outOfMemory) << "a start without a failure is not clean";
                // The sweep's font map was read: its one font is there.
                FontEngine *fe = FontEngine_of(host->instance->context);
                EXPECT_TRUE(fe && fe->catalogue && fe->catalogue->faceCount >= 1);
            }
            failures += gaveUp;
            if (host->instance) {
                EXPECT_EQ(Engine_stop(host->instance), 1);
            }
        }
        EXPECT_EQ(host->instance, nullptr);
        EXPECT_EQ(Headless_blocksHeld(host), 0);
        EXPECT_EQ(host->threadList, nullptr);
        Headless_destroyContext(host);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(exhausted) << "the start never ran past the failing allocation";
    EXPECT_GT(failures, 10 / faultShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, AppFaults, ::testing::Range(0, faultShards));

} // namespace
