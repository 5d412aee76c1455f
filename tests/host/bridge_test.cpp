// The bridge object with the real engine: start, time slices, readiness,
// stop, the configuration hook, the custom events, commands and queries.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/time/localeset.h"
#include "document/edit/editdata.h"
#include "platform/api/app.h"
#include "platform/api/appqueue.h"
#include "platform/api/editing.h"
#include "platform/host/hostplatform.h"
#include "platform/api/engine.h"
#include "spreadsheet/formula/funcnames.h"
#include "platform/host/hostfile.h"
#include "platform/url/file.h"
#include "tests/host/gui_fixture.h"
#include "tests/support/file_faults.h"
#include "viewer/hostquery.h"
#include "viewer/reports.h"
#include "viewer/viewer.h"

namespace {

// The heap size handed to every bridge these tests build: 16 << 20 is 16 × 1,048,576 = 16,777,216
// bytes.
constexpr int heapBytes = 16 << 20;

// Fixture for the bridge tests. It notes how many host blocks are held before a test so that each
// test can check that stopping or destroying its bridge hands every one of them back.
class Bridge : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The snapshot is taken before any bridge exists, so later comparisons measure only the
        // blocks this test's bridge took and gave back.
        heldBefore = HostGui_blocksHeld();
    }

    // A started bridge whose events the log also sees.
    std::unique_ptr<QAlien> start(const QString &document = QString())
    {
        // The three numbers are the width, the normal height and the full-screen height: the tests
        // below find 592 - 32 and 624 - 32 as the screen height, 480 - 32 as the area's right
        // edge, and 480 by 624 in the full-screen size call.
        auto bridge = std::make_unique<QAlien>(heapBytes, 480, 592, 624);
        // The filter goes on before init, so events that start-up queues are seen by the log when
        // they are delivered, such as the 1001 and 1016 counts checked after readiness.
        bridge->installEventFilter(&log);
        // A failed init gives back null and the unique_ptr destroys the half-started bridge;
        // callers assert on the pointer.
        if (!bridge->init(document))
            return nullptr;
        return bridge;
    }
    // Starts a bridge and runs it until the engine reported readiness.
    std::unique_ptr<QAlien> startReady()
    {
        // Readiness is the moment keys are enabled. If runUntil gives up before that, the caller
        // gets null and its ASSERT_TRUE stops the test.
        auto bridge = start();
        if (bridge && !runUntil([&] { return bridge->keysEnabled(); }))
            return nullptr;
        return bridge;
    }
    // Posts one custom event that carries a value and pumps the loop, so the bridge has handled it
    // before the test looks at its state.
    void post(QAlien *bridge, int type, intptr_t value = 0)
    {
        // The bridge is the receiver, so the event also passes the log's filter on its way in.
        QCoreApplication::postEvent(bridge, QCustomEvent::withValue(type, value));
        pumpEvents();
    }

    // Zero until SetUp replaces it with the count held at the start of the test.
    int64_t heldBefore = 0;
    // Counts the custom event types the bridge receives; it is installed on each bridge in
    // start().
    EventLog log;
};

// The main window connects by these exact texts.
TEST(BridgeSignatures, SignalsAndSlotsKeepTheirTexts)
{
    // Every lookup below goes through the static meta object, so no bridge instance is needed to
    // check the texts.
    const QMetaObject *meta = &QAlien::staticMetaObject;
    // normalizedSignature rewrites each text into Qt's canonical spelling before the lookup, so
    // spacing in the list does not matter; an index below zero means that signal is missing.
    for (const char *signal :
         {"screenUpdateAvailable(const short*,int,int,int,int)", "busy(bool)", "closedown()",
          "editContents(EditData*)", "showAlert(QString*)", "showError(QString*)", "saved(bool)",
          "askQuestion(QAlien::Question*)", "editingMode(QAlien::EditingMode)",
          "pageInfo(QString*)", "locInfo(QString*)", "docLoaded(bool)", "resizeCompleted(int)",
          "getPassword(QString)", "zipEntry(QString,DirEntry*)"})
        EXPECT_GE(meta->indexOfSignal(QMetaObject::normalizedSignature(signal)), 0) << signal;
    // The slots are checked the same way, by their normalized texts.
    for (const char *slot :
         {"mouseEvent(int,int,int)", "clickExpired()", "processKeyEvent(QKeyEvent*,bool)",
          "editDone(EditData*)", "timerExpired()"})
        EXPECT_GE(meta->indexOfSlot(QMetaObject::normalizedSignature(slot)), 0) << slot;

    // A receiver written against the texts gets the bridge's signals.
    QAlien bridge(heapBytes, 480, 592, 624);
    // A string-based connect resolves both texts at run time and returns false if either is
    // unknown. The slot may take fewer arguments than the signal, and "const QString &" normalizes
    // to "QString".
    EXPECT_TRUE(QObject::connect(&bridge, SIGNAL(zipEntry(const QString &, DirEntry *)), &bridge,
                                 SLOT(timerExpired())));
    // Here both sides take the same record type, so the argument lists must match.
    EXPECT_TRUE(QObject::connect(&bridge, SIGNAL(editContents(EditData *)), &bridge,
                                 SLOT(editDone(EditData *))));
}

// The full life cycle: the host context is set up, time slices bring the engine to readiness, stop
// returns every block, and destruction clears the current host.
TEST_F(Bridge, StartsDrivesAndStopsTheEngineReturningEveryBlock)
{
    auto bridge = start();
    ASSERT_TRUE(bridge);
    ASSERT_NE(bridge->engine(), nullptr);
    // Only one host context is current at a time; the second-bridge test relies on this.
    HostContext *host = bridge->hostContext();
    EXPECT_EQ(HostGui_current(), host);
    EXPECT_EQ(host->instance, bridge->engine());
    EXPECT_EQ(host->startWord, 0);
    EXPECT_NE(host->platform, nullptr);
    // 592 - 32 = 560 rows reach the engine for the normal height.
    EXPECT_EQ(host->platform->screenHeight, 592 - 32);
    // The right edge of the active area sits 32 pixels inside the 480 width, at 448.
    EXPECT_EQ(host->platform->areaX1, 480 - 32);
    // Start-up must have taken blocks, or the later equality with heldBefore would prove nothing.
    EXPECT_GT(HostGui_blocksHeld(), heldBefore);
    // Keys wait for the engine's readiness, which the slices bring.
    EXPECT_FALSE(bridge->keysEnabled());
    // The slices run only while the event loop turns, which runUntil does while it polls the
    // predicate.
    ASSERT_TRUE(runUntil([&] { return bridge->keysEnabled(); }));
    // By readiness the log must have seen type 1001 at least once and type 1016 exactly once.
    EXPECT_GE(log.count(1001), 1);
    EXPECT_EQ(log.count(1016), 1);

    // stop succeeds, clears the engine pointer and leaves the open state at OpenStopping, with the
    // block count back at the snapshot.
    EXPECT_TRUE(bridge->stop());
    EXPECT_EQ(bridge->engine(), nullptr);
    EXPECT_EQ(bridge->openState(), QAlien::OpenStopping);
    EXPECT_EQ(HostGui_blocksHeld(), heldBefore);
    // A second stop has nothing to do.
    EXPECT_TRUE(bridge->stop());
    // Destroying a stopped bridge must also drop it as the current host.
    bridge.reset();
    EXPECT_EQ(HostGui_current(), nullptr);
}

// The bridge's slice timer follows events: 1001 arms it with the event's value and 1002 stops it.
TEST_F(Bridge, SliceTimerFollowsEvents)
{
    auto bridge = start();
    ASSERT_TRUE(bridge);
    // QList::value gives nullptr when there is no first child timer, so the assert below catches a
    // bridge without one instead of indexing past the list.
    QTimer *slice = bridge->findChildren<QTimer *>().value(0);
    ASSERT_NE(slice, nullptr);
    // A value of 5000 arms a single-shot timer with an interval of 5000 ms.
    post(bridge.get(), 1001, 5000);
    EXPECT_TRUE(slice->isActive());
    EXPECT_EQ(slice->interval(), 5000);
    EXPECT_TRUE(slice->isSingleShot());
    // A 1002 event with no value leaves the timer inactive.
    post(bridge.get(), 1002);
    EXPECT_FALSE(slice->isActive());
}

TEST_F(Bridge, KeysReachTheEngineOnlyOnceReady)
{
    // The recorder must exist before start() so that it sees the engine calls made from then on.
    CallRecorder recorder;
    auto bridge = start();
    ASSERT_TRUE(bridge);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    // Before readiness the press is dropped, so no keyPress call is recorded.
    bridge->processKeyEvent(&up, true);
    EXPECT_EQ(CallRecorder::count("keyPress"), 0);
    ASSERT_TRUE(runUntil([&] { return bridge->keysEnabled(); }));
    bridge->processKeyEvent(&up, true);
    ASSERT_EQ(CallRecorder::count("keyPress"), 1);
    // The recorded code for the Up key is pinned here, so any change to the key map shows up.
    EXPECT_EQ(CallRecorder::named("keyPress")[0].a, 0x10003);
    // A release goes only with a press it ends.
    QKeyEvent pageDownUp(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
    // This release has no press before it, so nothing is forwarded.
    bridge->processKeyEvent(&pageDownUp, false);
    EXPECT_EQ(CallRecorder::count("keyRelease"), 0);
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    // After the matching press the same release goes through, and one keyRelease is recorded.
    bridge->processKeyEvent(&pageDown, true);
    bridge->processKeyEvent(&pageDownUp, false);
    ASSERT_EQ(CallRecorder::count("keyRelease"), 1);
    EXPECT_EQ(CallRecorder::named("keyRelease")[0].a, 0x10015);
    // The reflow toggle acts on release, once until the engine confirms.
    QKeyEvent rDown(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier);
    QKeyEvent r(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier);
    // Two press-and-release rounds of R: the first sends the toggle, and the second finds it still
    // unconfirmed, so sendKey stays at one call.
    for (int i = 0; i < 2; i++) {
        bridge->processKeyEvent(&rDown, true);
        bridge->processKeyEvent(&r, false);
    }
    ASSERT_EQ(CallRecorder::count("sendKey"), 1);
    EXPECT_EQ(CallRecorder::named("sendKey")[0].a, 0x10001);
}

TEST_F(Bridge, ASecondBridgeDoesNotStartAndLeavesTheFirstAlone)
{
    // The first bridge holds the current host context for the whole test.
    auto first = start();
    ASSERT_TRUE(first);
    {
        QAlien second(heapBytes, 480, 592, 624);
        // init refuses while another bridge is running and leaves the second bridge without a host
        // context.
        EXPECT_FALSE(second.init(QString()));
        EXPECT_EQ(second.hostContext(), nullptr);
    }
    EXPECT_EQ(HostGui_current(), first->hostContext());
    EXPECT_TRUE(first->stop());
    // Stopping the first bridge still hands back every block; the refused bridge took none for
    // good.
    EXPECT_EQ(HostGui_blocksHeld(), heldBefore);
}

// A stop hook that returns 0; adding it makes stop() report failure and keep the engine.
int refuseStop(EngineInstance *)
{
    return 0;
}

// Destroying the bridge takes the engine down even when a stop hook
// refuses: the host context it runs on goes with the bridge.
TEST_F(Bridge, DestructionStopsAnEngineThatRefusesToStop)
{
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    // App_addStopHook returns 0 when the hook was added.
    ASSERT_EQ(App_addStopHook(bridge->engine(), refuseStop), 0);
    // With the refusing hook, stop returns false and the engine pointer stays set.
    EXPECT_FALSE(bridge->stop());
    EXPECT_NE(bridge->engine(), nullptr);
    // Destruction must still take the engine down: the block count and the current host both
    // return to where they were.
    bridge.reset();
    EXPECT_EQ(HostGui_blocksHeld(), heldBefore);
    EXPECT_EQ(HostGui_current(), nullptr);
}

// The pending screen update points into the engine's heap: the bridge shows
// it before the engine stops and never after.
TEST_F(Bridge, PendingScreenUpdateIsShownBeforeTheStop)
{
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    // Each row holds 36 bytes, that is 18 pixel slots for 16 pixels, so every index below uses
    // rowBytes / 2 = 18 per row and not the width.
    const int width = 16, height = 4, rowBytes = 36;
    auto *pixels = static_cast<uint16_t *>(Mem_malloc(size_t(rowBytes) * height));
    ASSERT_NE(pixels, nullptr);
    // Fills all 18 × 4 = 72 slots with distinct values, so a read from a wrong offset would show
    // up in the comparison.
    for (int i = 0; i < rowBytes / 2 * height; i++)
        pixels[i] = uint16_t(i * 7);
    std::vector<uint16_t> shown;
    int updates = 0;
    // The merged area is the union of both presents: columns 1 to 3 and rows 0 to 1, with columns
    // 6 to 9 and rows 2 to 3, which gives x 1, y 0, width 9 and height 4.
    QObject::connect(bridge.get(), &QAlien::screenUpdateAvailable,
                     [&](const short *p, int x, int y, int w, int h) {
                         updates++;
                         EXPECT_EQ(x, 1);
                         EXPECT_EQ(y, 0);
                         EXPECT_EQ(w, 9);
                         EXPECT_EQ(h, 4);
                         // Copies the area out while the signal runs, using the 18-slot row
                         // stride, because the pixels may not stay valid after the bridge is gone.
                         for (int row = y; row < y + h; row++)
                             for (int col = x; col < x + w; col++)
                                 shown.push_back(uint16_t(p[row * rowBytes / 2 + col]));
                     });
    // Two presents in one slice: both show, as one area.
    Host_screenUpdate(bridge->hostContext(), pixels, 0x10005, width, height, rowBytes, 1, 0, 3, 2,
                      0, 0);
    Host_screenUpdate(bridge->hostContext(), pixels, 0x10005, width, height, rowBytes, 6, 2, 4, 2,
                      0, 0);
    // Built with the same stride and the same 9 × 4 area, so the two vectors compare pixel for
    // pixel.
    std::vector<uint16_t> expected;
    for (int row = 0; row < 4; row++)
        for (int col = 1; col < 10; col++)
            expected.push_back(pixels[row * rowBytes / 2 + col]);
    // Destroying the bridge with the update still pending must deliver it exactly once, before the
    // engine stops.
    bridge.reset();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(HostGui_blocksHeld(), heldBefore);
}

TEST_F(Bridge, TimerExpiryShowsTheRowBytesOfTheUpdate)
{
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    // 4 × 20 = 80 zeroed bytes: four rows of 20 bytes, two more than the 18 that 9 pixels need.
    auto *pixels = static_cast<uint16_t *>(Mem_calloc(4, 20));
    int updates = 0;
    QObject::connect(bridge.get(), &QAlien::screenUpdateAvailable,
                     [&](const short *, int, int, int, int) { updates++; });
    // Arguments as in the test above: the image is 9 × 4 with rows of 20 bytes, and the area is
    // the whole image.
    Host_screenUpdate(bridge->hostContext(), pixels, 0x10005, 9, 4, 20, 0, 0, 9, 4, 0, 0);
    // Timer expiry shows the pending update and records the row length it came with.
    bridge->timerExpired();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(bridge->updateRowBytes(), 20);
    // Nothing is pending after the first expiry, so no second signal is sent.
    bridge->timerExpired();
    EXPECT_EQ(updates, 1);
    Mem_free(pixels);
}

TEST_F(Bridge, ConfigurationHookStoresNamesAndSettings)
{
    // The catalogue must be loaded before the bridge starts, since the configuration hook reads
    // its texts during start-up.
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.loaded());
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    // Each start-up configuration call is made exactly once by readiness.
    EXPECT_EQ(CallRecorder::count("registerFonts"), 1);
    EXPECT_EQ(CallRecorder::count("installCharset"), 1);
    ASSERT_EQ(CallRecorder::count("setLocale"), 1);
    // The locale text handed to the engine is pinned here.
    EXPECT_EQ(CallRecorder::named("setLocale")[0].text, "en-gb");
    EXPECT_EQ(CallRecorder::count("setupEditMode"), 1);
    EXPECT_EQ(log.count(1008), 0); // every key is in the catalogue

    // The settings are read where engine code runs: on the application
    // thread.
    struct Read {
        uint32_t ints[6];
        std::u16string dates[4];
        bool done;
    } read{};
    // The lambda captures nothing, so it converts to the plain function pointer that App_postCall
    // takes; the Read record goes in as the void pointer instead.
    auto readSettings = [](EngineInstance *instance, void *arg) {
        auto *r = static_cast<Read *>(arg);
        EngineContext *context = instance->context;
        // Only the third key is looked up in a domain; the others pass a null domain.
        static const struct {
            const char *key;
            const char16_t *domain;
        } keys[6] = {{"Vexlan_cursorEnable", nullptr}, {"RendererRedrawMode", nullptr},
                     {"page.on.demand", u"eDR"},       {"Vexlan_flowModeKeepZoom", nullptr},
                     {"RendererCostLimit", nullptr},   {"Vexlan_rotatedScreens", nullptr}};
        // The default of 12345 makes a missing key show as 12345 instead of passing for a stored
        // 0.
        for (int i = 0; i < 6; i++)
            r->ints[i] =
                Config_getIntA(context, context->config, keys[i].domain, keys[i].key, 12345);
        static const char *const dateKeys[4] = {
            "Vexlan_excelLocaleDateLong", "Vexlan_excelLocaleDateShort",
            "Vexlan_excelLocaleDateAndTime", "Vexlan_excelLocaleTime"};
        for (int i = 0; i < 4; i++) {
            // Config_getUstrA hands back a heap string or null. The text is copied into the record
            // and then freed with Mem_free; a missing key leaves the entry empty.
            if (char16_t *text =
                    Config_getUstrA(context, context->config, nullptr, dateKeys[i], nullptr)) {
                r->dates[i] = text;
                Mem_free(text);
            }
        }
        // done is set last, so the test reads the record only after every field is filled.
        r->done = true;
    };
    // App_postCall returns 0 once the call is queued; it runs during a later slice.
    ASSERT_EQ(App_postCall(bridge->engine(), readSettings, &read, nullptr), 0);
    ASSERT_TRUE(runUntil([&] { return read.done; }));
    // The stored values the start-up hook must leave for the six keys, in the same order.
    const uint32_t expected[6] = {0, 0x10002, 0, 0, 0x40000000, 0x10005};
    // The index in the message tells which key differs.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(read.ints[i], expected[i]) << i;
    // The catalogue's date formats are workbook number-format codes: the
    // workbook views show dates and times through them.
    EXPECT_EQ(read.dates[0], u"dd mmmm yyyy");
    EXPECT_EQ(read.dates[1], u"dd/mm/yyyy");
    EXPECT_EQ(read.dates[2], u"dd/mm/yyyy hh:mm");
    EXPECT_EQ(read.dates[3], u"hh:mm:ss");

    // The locale tables come from the catalogue with zero-based indexes: month 11 is December and
    // weekday 0 is Sunday.
    EXPECT_STREQ(Locale_getDateFormat(LocaleFormat_monthA, 11), "December");
    EXPECT_STREQ(Locale_getDateFormat(LocaleFormat_monthB, 0), "Jan");
    EXPECT_STREQ(Locale_getDateFormat(LocaleFormat_weekdayA, 0), "Sunday");
    EXPECT_STREQ(Locale_getDateFormat(LocaleFormat_further, 1), "PM");
    // The function name table comes from the same catalogue; index 24 holds SUM and index 30 holds
    // MIN.
    auto *names = Sheet_state(bridge->engine()->context)->functionNames;
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->names[24], "SUM");
    EXPECT_STREQ(names->names[30], "MIN");
}

// A key the catalogue lacks is shown as an error and used as it stands.
TEST_F(Bridge, ConfigurationWithAMissingKeyUsesTheKey)
{
    // This catalogue lacks the two keys listed.
    Catalogue catalogue({"RES_FUNC_SUM", "RES_MONTH_3"});
    auto bridge = start();
    ASSERT_TRUE(bridge);
    // Error texts are copied out while the signal runs, because the string belongs to the bridge.
    std::vector<QString> errors;
    QObject::connect(bridge.get(), &QAlien::showError,
                     [&](QString *text) { errors.push_back(*text); });
    ASSERT_TRUE(runUntil([&] { return bridge->keysEnabled(); }));
    // One more pump after readiness delivers error signals that are still queued.
    pumpEvents();
    // The month key is reported before the function name key.
    EXPECT_EQ(errors, (std::vector<QString>{QStringLiteral("RES_MONTH_3"),
                                            QStringLiteral("RES_FUNC_SUM")}));
    auto *names = Sheet_state(bridge->engine()->context)->functionNames;
    // The key's own text stands in for both the function name and the month name.
    EXPECT_STREQ(names->names[24], "RES_FUNC_SUM");
    EXPECT_STREQ(Locale_getDateFormat(LocaleFormat_monthA, 2), "RES_MONTH_3");
}

// A save that the file system fails (a full disk): the error the window
// shows names the file and says why; with room again the same save goes
// through.
TEST_F(Bridge, AFailedSaveShowsTheFileAndTheSystemsReason)
{
    Catalogue catalogue;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The fixture is copied into the temporary directory so the test saves beside a copy, and
    // every file goes when the directory does.
    const QString original = dir.filePath(QStringLiteral("runs.doc"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEXLAN_FIXTURES "/word/runs.doc"), original));
    auto bridge = start(original);
    ASSERT_TRUE(bridge);
    bool loaded = false;
    std::vector<QString> errors;
    std::vector<bool> saves;
    QObject::connect(bridge.get(), &QAlien::docLoaded, [&](bool) { loaded = true; });
    QObject::connect(bridge.get(), &QAlien::showError,
                     [&](QString *text) { errors.push_back(text ? *text : QString()); });
    QObject::connect(bridge.get(), &QAlien::saved, [&](bool ok) { saves.push_back(ok); });
    // Loading may take longer than the other waits, so this one allows 30000.
    ASSERT_TRUE(runUntil([&] { return loaded; }, 30000));

    struct Fault {
        int64_t room;
        bool done;
    };
    // Runs on the application thread, where file calls happen, and sets the fault before the save
    // starts.
    auto inject = [](EngineInstance *, void *arg) {
        auto *f = static_cast<Fault *>(arg);
        FileFaults_fullDisk(f->room);
        f->done = true;
    };
    // A room of 0 fills the disk; the later -1 gives room again.
    Fault full{0, false};
    ASSERT_EQ(App_postCall(bridge->engine(), inject, &full, nullptr), 0);
    ASSERT_TRUE(runUntil([&] { return full.done; }));

    const QString copy = dir.filePath(QStringLiteral("copy.doc"));
    // Cleared so that only the save's own error is counted.
    errors.clear();
    // saveDocument returns true once the save has started; the outcome arrives through the saved
    // signal.
    ASSERT_TRUE(bridge->saveDocument(copy));
    ASSERT_TRUE(runUntil([&] { return !saves.empty(); }, 30000));
    EXPECT_EQ(saves, std::vector<bool>{false});
    ASSERT_EQ(errors.size(), 1u);
    // The message names only the file, not the directory, and gives the system's reason with its
    // number.
    EXPECT_EQ(errors[0].toStdString(),
              "The document could not be saved.\ncopy.doc: the disk is full (error 783).");
    // The failed save leaves no partial file behind.
    EXPECT_FALSE(QFile::exists(copy));

    Fault room{-1, false};
    ASSERT_EQ(App_postCall(bridge->engine(), inject, &room, nullptr), 0);
    ASSERT_TRUE(runUntil([&] { return room.done; }));
    ASSERT_TRUE(bridge->saveDocument(copy));
    ASSERT_TRUE(runUntil([&] { return saves.size() == 2; }, 30000));
    EXPECT_TRUE(saves[1]);
    // The save that goes through adds no error.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(QFile::exists(copy));
}

TEST_F(Bridge, BusyIsEmittedOnChangesOnly)
{
    auto bridge = start();
    ASSERT_TRUE(bridge);
    std::vector<bool> seen;
    QObject::connect(bridge.get(), &QAlien::busy, [&](bool on) { seen.push_back(on); });
    // The second true changes nothing, so only one true is emitted for the pair.
    bridge->setBusy(true);
    bridge->setBusy(true);
    bridge->setBusy(false);
    // 1015 with 1 makes the bridge busy; 1015 with 7 then emits nothing.
    post(bridge.get(), 1015, 1);
    post(bridge.get(), 1015, 7);
    post(bridge.get(), 1007, 0); // an alert clears busy
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Bridge, StartDocumentMakesItBusy)
{
    CallRecorder recorder;
    std::vector<bool> seen;
    auto bridge = std::make_unique<QAlien>(heapBytes, 480, 592, 624);
    // Connected before init, so the busy state that starting with a document sets is seen.
    QObject::connect(bridge.get(), &QAlien::busy, [&](bool on) { seen.push_back(on); });
    ASSERT_TRUE(bridge->init(QStringLiteral(VEXLAN_FIXTURES "/app/hello.txt")));
    // Exactly one busy(true), and no false until the document finishes.
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_EQ(bridge->documentName(), QStringLiteral(VEXLAN_FIXTURES "/app/hello.txt"));
}

TEST_F(Bridge, CommandsBecomeEngineCalls)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    // Cleared after start-up, so the counts below come only from the commands.
    CallRecorder::clear();
    // Rotate steps through all four quarter turns, 180 degrees included.
    for (int i = 0; i < 5; i++)
        bridge->rotate();
    std::vector<EngineCall> turns = CallRecorder::named("setRotation");
    ASSERT_EQ(turns.size(), 5u);
    EXPECT_EQ(turns[0].a, 0x10006);
    EXPECT_EQ(turns[1].a, 0x10005);
    EXPECT_EQ(turns[2].a, 0x10004);
    EXPECT_EQ(turns[3].a, 0x10003);
    EXPECT_EQ(turns[4].a, 0x10006);

    // A step forward and a step back post two different codes.
    bridge->pageStep(1);
    bridge->pageStep(-1);
    std::vector<EngineCall> steps = CallRecorder::named("postPageStep");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].a, 0x10002);
    EXPECT_EQ(steps[1].a, 0x10003);

    // The menu's fits are the I and O keys' taps.
    CallRecorder::clear();
    // Each fit is a press and a release of the same code, with no fit call at all.
    bridge->fitWidth();
    bridge->fitHeight();
    EXPECT_EQ(CallRecorder::count("fit"), 0);
    std::vector<EngineCall> presses = CallRecorder::named("keyPress");
    std::vector<EngineCall> releases = CallRecorder::named("keyRelease");
    ASSERT_EQ(presses.size(), 2u);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(presses[0].a, 0x10012);
    EXPECT_EQ(releases[0].a, 0x10012);
    EXPECT_EQ(presses[1].a, 0x10013);
    EXPECT_EQ(releases[1].a, 0x10013);

    // Full screen gives the engine 624 - 32 = 592 rows, and the size call carries 480 by 624;
    // toggling back gives 592 again.
    bridge->toggleFullScreen();
    EXPECT_TRUE(bridge->isFullScreen());
    EXPECT_EQ(bridge->hostContext()->platform->screenHeight, 624 - 32);
    bridge->toggleFullScreen();
    std::vector<EngineCall> sizes = CallRecorder::named("setScreenSize");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].a, 480);
    EXPECT_EQ(sizes[0].b, 624);
    EXPECT_EQ(sizes[1].b, 592);

    // Three settings become three setConfigInt calls: the two flags as 1 and 0, then the character
    // set as the code for 3.
    bridge->applySettings(true, false, 3);
    std::vector<EngineCall> settings = CallRecorder::named("setConfigInt");
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0].text, "FV_singlePageLoad");
    EXPECT_EQ(settings[0].a, 1);
    EXPECT_EQ(settings[1].a, 0);
    EXPECT_EQ(settings[2].text, "DefaultCharacterSet");
    EXPECT_EQ(settings[2].a, 0x10003);

    // Outside a spreadsheet, going to an element searches for it.
    bridge->gotoElement(QStringLiteral("B12"));
    EXPECT_EQ(CallRecorder::count("gotoElement"), 0);
    ASSERT_EQ(CallRecorder::count("searchStart"), 1);
    EXPECT_EQ(CallRecorder::named("searchStart")[0].text, "B12");
    // An empty search text starts nothing, so searchStart stays at one.
    bridge->startSearch(QString());
    EXPECT_EQ(CallRecorder::count("searchStart"), 1);

    // Opening while ready starts the open and passes it to the engine once.
    EXPECT_TRUE(bridge->openDocument(QStringLiteral(VEXLAN_FIXTURES "/app/hello.txt")));
    EXPECT_EQ(bridge->openState(), QAlien::OpenInProgress);
    EXPECT_EQ(CallRecorder::count("openDocument"), 1);
}

TEST_F(Bridge, PageReportShowsPageOfCount)
{
    auto bridge = start();
    ASSERT_TRUE(bridge);
    std::vector<QString> pages;
    int locations = 0;
    QObject::connect(bridge.get(), &QAlien::pageInfo,
                     [&](QString *text) { pages.push_back(*text); });
    QObject::connect(bridge.get(), &QAlien::locInfo,
                     [&](QString *text) { locations += text == nullptr; });
    // Each page report emits the text current/count plus a location report with no text.
    Host_reportPage(bridge->hostContext(), 3, 5);
    Host_reportPage(bridge->hostContext(), 40000, 70000);
    pumpEvents();
    EXPECT_EQ(pages, (std::vector<QString>{QStringLiteral("3/5"), QStringLiteral("40000/70000")}));
    EXPECT_EQ(locations, 2);
    // 70000 is above 65535, so the stored page numbers are not cut to 16 bits.
    EXPECT_EQ(bridge->currentPage(), 40000);
    EXPECT_EQ(bridge->pageCount(), 70000);
}

TEST_F(Bridge, AContinuousPageShowsScreenfulsAndGoesToThem)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    std::vector<QString> pages;
    QObject::connect(bridge.get(), &QAlien::pageInfo,
                     [&](QString *text) { pages.push_back(*text); });
    // The name alone makes the document continuous; the file need not exist.
    bridge->openDocument(QStringLiteral("/no/such/dir/page.html"));
    pumpEvents();
    // The loaded event ends the open, so the scroll reports below are counted as screenfuls.
    post(bridge.get(), EvDocLoaded, 1);
    CallRecorder::clear();
    // Where the view stands: the top of a page of 5.2 screens, then one
    // screen down; the engine's own report of one page keeps them.
    FvScrollReport top{0, 2949, 568}, down{568, 2949, 568};
    Host_engineRequest(bridge->hostContext(), Fv_requestScroll, &top);
    pumpEvents();
    Host_engineRequest(bridge->hostContext(), Fv_requestScroll, &down);
    pumpEvents();
    // The engine's own report of page 1 of 1 does not replace the 2/6 worked out from scrolling.
    Host_reportPage(bridge->hostContext(), 1, 1);
    pumpEvents();
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(std::find(pages.begin(), pages.end(), QStringLiteral("1/6")), pages.end());
    EXPECT_EQ(pages.back(), QStringLiteral("2/6"));
    EXPECT_EQ(bridge->pageCount(), 6);
    // Go to page 4: three screens from the top, one more than now; the last
    // page shows the end.
    bridge->gotoPage(4);
    // The last page goes to 2949 - 568 = 2381. No scroll report came in between, so the distance
    // is still measured from 568: -1813.
    bridge->gotoPage(6);
    EXPECT_EQ(CallRecorder::count("gotoPage"), 0);
    std::vector<EngineCall> pans = CallRecorder::named("pointerPan");
    // Each go-to makes two pan calls; the first of each pair carries the vertical distance.
    ASSERT_EQ(pans.size(), 4u);
    EXPECT_EQ(pans[0].b, -(3 * 568 - 568));
    EXPECT_EQ(pans[2].b, -(2949 - 568 - 568));
}

TEST_F(Bridge, ReopenWhileIdleClosesDownAndReopensWhileOpening)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    int closedowns = 0;
    QObject::connect(bridge.get(), &QAlien::closedown, [&] { closedowns++; });
    // While idle, event 1019 only closes down and opens nothing.
    post(bridge.get(), 1019);
    EXPECT_EQ(closedowns, 1);
    EXPECT_EQ(CallRecorder::count("openDocument"), 0);
    bridge->openDocument(QStringLiteral("/tmp/a.txt"));
    // While an open is in progress, the same event reopens instead: a second openDocument with the
    // same path and no closedown.
    post(bridge.get(), 1019);
    EXPECT_EQ(closedowns, 1);
    ASSERT_EQ(CallRecorder::count("openDocument"), 2);
    EXPECT_EQ(CallRecorder::named("openDocument")[1].text, "/tmp/a.txt");
    // The document loaded: the open is over.
    post(bridge.get(), 1010, 1);
    EXPECT_EQ(bridge->openState(), QAlien::OpenIdle);
    EXPECT_EQ(CallRecorder::count("documentShown"), 1);
    // Event 1014 closes down and leaves the bridge stopping.
    post(bridge.get(), 1014);
    EXPECT_EQ(closedowns, 2);
    EXPECT_EQ(bridge->openState(), QAlien::OpenStopping);
}

TEST_F(Bridge, SearchEndAsksTheWrapQuestionAfterAWrap)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    std::vector<QString> questions, alerts;
    int answer = 0;
    QObject::connect(bridge.get(), &QAlien::askQuestion, [&](QAlien::Question *q) {
        questions.push_back(q->text);
        // The receiver writes its answer into the question record before the signal returns.
        q->answer = answer;
    });
    QObject::connect(bridge.get(), &QAlien::showAlert,
                     [&](QString *text) { alerts.push_back(*text); });
    Catalogue catalogue;

    // No wrap: the search failed.
    bridge->setBusy(true);
    // Event 1025 without a prior wrap is a failed search: an alert, one cancel, and busy cleared.
    post(bridge.get(), 1025);
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], QStringLiteral("The text was not found."));
    EXPECT_EQ(CallRecorder::count("searchCancel"), 1);
    EXPECT_FALSE(bridge->isBusy());

    // After a wrap: asked; no cancels the search and clears busy.
    post(bridge.get(), 1024);
    EXPECT_TRUE(bridge->searchWrapped());
    bridge->setBusy(true);
    post(bridge.get(), 1025);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QCoreApplication::translate("Core", "RES_ALERT_SEARCHWRAPPED"));
    EXPECT_EQ(CallRecorder::count("searchCancel"), 2);
    EXPECT_FALSE(bridge->isBusy());
    // Yes searches again.
    answer = 1;
    // With yes the search goes on: one searchNext and no further cancel.
    post(bridge.get(), 1025);
    EXPECT_EQ(CallRecorder::count("searchNext"), 1);
    EXPECT_EQ(CallRecorder::count("searchCancel"), 2);
}

TEST_F(Bridge, EditingModeRecordSetsKindAndPointerMask)
{
    auto bridge = start();
    ASSERT_TRUE(bridge);
    HostContext *host = bridge->hostContext();
    char *fonts[1] = {const_cast<char *>("Arial")};
    uint32_t palette[2] = {0x000000FF, 0xFFFFFFFF};
    // Each row gives the two flags and two words of the report, then the key mode mask and
    // document kind they must produce.
    struct Case {
        uint32_t editable, savable, word2, word3;
        uint32_t mask;
        int kind;
    } cases[] = {
        {1, 1, 0xFF, 0, 31, 1}, {1, 1, 0x20, 1, 15, 2}, {1, 1, 0xC0, 0, 23, 1},
        {1, 0, 0xFF, 0, 7, 1},  {0, 0, 0, 0, 7, 1},
    };
    for (const Case &c : cases) {
        // The report holds the two flags, six words, the font count and names, and the palette
        // count and colours.
        EditModeReport report{c.editable, c.savable, {c.word2, c.word3, 0, 0, 1, 0}, 1, fonts,
                              2,          palette};
        // The report is handled through the event loop, so the pump must run before the checks.
        Host_engineRequest(host, 0x10017, &report);
        pumpEvents();
        EXPECT_EQ(host->platform->keyMode, c.mask) << c.word2;
        EXPECT_EQ(bridge->documentKind(), c.kind);
        ASSERT_EQ(bridge->editingRecord().fontCount, 1);
        EXPECT_STREQ(bridge->editingRecord().fontNames[0], "Arial");
        // The bridge keeps its own copy of the font list, so the caller's array may go after the
        // call.
        EXPECT_NE(bridge->editingRecord().fontNames, fonts); // the bridge's own copy
    }
    // While a reset is pending a new record keeps words 0 and 1 at 0 and
    // the mask at 7; work starting ends the reset.
    post(bridge.get(), 1020);
    EditModeReport report{1, 1, {0xFF, 0, 0, 0, 1, 0}, 1, fonts, 2, palette};
    Host_engineRequest(host, 0x10017, &report);
    pumpEvents();
    EXPECT_EQ(bridge->editingRecord().editable, 0u);
    EXPECT_EQ(bridge->editingRecord().savable, 0u);
    EXPECT_EQ(host->platform->keyMode, 7u);
    // Event 1009 ends the reset, so the same record then gives mask 31.
    post(bridge.get(), 1009);
    Host_engineRequest(host, 0x10017, &report);
    pumpEvents();
    EXPECT_EQ(host->platform->keyMode, 31u);
}

TEST_F(Bridge, EditRoundTripAppliesTheDialogsRecord)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    HostContext *host = bridge->hostContext();
    char *fonts[2] = {const_cast<char *>("Arial"), const_cast<char *>("Times New Roman")};
    uint32_t palette[1] = {0x000000FF};
    // Two fonts and one colour; the dialog record below must carry both.
    EditModeReport report{1, 1, {0xFF, 0, 0, 0, 1, 0}, 2, fonts, 1, palette};
    Host_engineRequest(host, 0x10017, &report);
    pumpEvents();

    QAlien::EditData *received = nullptr;
    std::vector<QString> locations;
    QObject::connect(bridge.get(), &QAlien::editContents,
                     [&](QAlien::EditData *d) { received = d; });
    QObject::connect(bridge.get(), &QAlien::locInfo,
                     [&](QString *t) { locations.push_back(t ? *t : QString()); });
    char ref[] = "C3";
    char text[] = "12";
    // A cell edit request: a reference, a text and two alignment codes.
    EditData request{};
    request.kind = EditData_kindCell;
    request.cellRef = ref;
    request.text = text;
    request.hAlign = 0x10000;
    request.vAlign = 0x10002;
    // The request leads to editContents with the editing record's fonts and palette, and to a
    // location report of the cell reference.
    Host_engineRequest(host, 0x17000, &request);
    pumpEvents();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->fontCount, 2);
    EXPECT_STREQ(received->fontNames[1], "Times New Roman");
    EXPECT_EQ(received->paletteCount, 1);
    EXPECT_EQ(locations, std::vector<QString>{QStringLiteral("C3")});

    // The dialog applies: bold and double underline, right and top, a width.
    received->text = QStringLiteral("13");
    received->bold = true;
    received->doubleUnderline = true;
    received->hAlign = 2;
    received->vAlign = 0;
    received->width = 0x20000;
    received->height = 0x10000;
    received->action = 1;
    received->accepted = true;
    CallRecorder::clear();
    // The contents go first and primaryAction last; a carries 0, b the style bits (9 here), and c
    // the value checked for this record.
    bridge->editDone(received);
    std::vector<EngineCall> applied = CallRecorder::named("postContents");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].text, "13");
    EXPECT_EQ(applied[0].a, 0);
    EXPECT_EQ(applied[0].b, 1 | 8);
    EXPECT_EQ(applied[0].c, 0x10000);
    EXPECT_EQ(CallRecorder::calls().back().name, "primaryAction");

    // Sizes travel as a pair: a width without a height (or none at all)
    // asks for no size, never for a row height of 0xFFFFFFFF.
    const int sizes[][3] = {{0x20000, -1, 0x10003}, {-1, 0x10000, 0x10003}, {0, 0, 0x10000}};
    for (const auto &size : sizes) {
        auto *d = new QAlien::EditData;
        d->width = size[0];
        d->height = size[1];
        d->action = 1;
        d->accepted = true;
        CallRecorder::clear();
        bridge->editDone(d);
        applied = CallRecorder::named("postContents");
        ASSERT_EQ(applied.size(), 1u);
        // The message names the pair that failed.
        EXPECT_EQ(applied[0].c, size[2]) << size[0] << " " << size[1];
    }

    // Insert and delete commands; a record not accepted applies nothing.
    struct Case {
        int action;
        bool accepted;
        const char *call;
        intptr_t code;
    } cases[] = {{2, true, "insertCells", 0x10000},
                 {3, true, "insertCells", 0x10002},
                 {4, true, "deleteCells", 0x10001},
                 {5, true, "deleteCells", 0x10002},
                 {1, false, nullptr, 0},
                 {9, true, nullptr, 0}};
    for (const Case &c : cases) {
        CallRecorder::clear();
        auto *d = new QAlien::EditData;
        d->action = c.action;
        d->accepted = c.accepted;
        bridge->editDone(d);
        // Every record, whatever it asked for, ends with primaryAction.
        ASSERT_EQ(CallRecorder::calls().back().name, "primaryAction");
        if (!c.call) {
            // Not accepted, or an unknown action such as 9: primaryAction is the only call.
            EXPECT_EQ(CallRecorder::calls().size(), 1u);
            continue;
        }
        ASSERT_EQ(CallRecorder::calls().size(), 2u);
        EXPECT_EQ(CallRecorder::calls()[0].name, c.call);
        EXPECT_EQ(CallRecorder::calls()[0].a, c.code);
    }
}

// ------------------------------------------------------------ queries

// The engine's reply slot for the tests: notes each answered query with the
// reply text it carried while the call ran.
struct Reply {
    // The status and text are copied while the reply runs, because the query's memory may go
    // afterwards.
    HostQuery *query;
    int32_t status;
    std::string text;
};
// Global, because the reply callback is a plain function with no user data of its own to point at
// the test.
std::vector<Reply> replies;

// Replaces the engine's reply callback. Dialog answers are joined with "|" and password replies
// are copied, with "(null)" for a missing string, so an empty answer and no answer can be told
// apart.
int recordReply(EngineInstance *, void *record)
{
    auto *query = static_cast<HostQuery *>(record);
    Reply r{query, query->status, ""};
    if (query->kind == HostQuery_dialog && query->data) {
        auto *d = static_cast<HostDialog *>(query->data);
        r.text = std::string(d->answers[0] ? d->answers[0] : "(null)") + "|" +
                 (d->answers[1] ? d->answers[1] : "(null)");
    } else if (query->code == HostQuery_password && query->data) {
        auto *pair = static_cast<HostQueryText *>(query->data);
        r.text = pair->reply ? pair->reply : "(null)";
    }
    replies.push_back(r);
    // Returns 1 to the queue for each reply it records.
    return 1;
}

// Queries start a ready bridge whose replies land in the global list and whose questions are
// answered with answer, after onQuestion, if set, has run.
class Queries : public Bridge {
  protected:
    void SetUp() override
    {
        Bridge::SetUp();
        // The list is global and outlives each test, so it starts empty here.
        replies.clear();
        bridge = startReady();
        ASSERT_TRUE(bridge);
        // From here on each reply the engine would take is recorded instead.
        bridge->engine()->queue->callbacks.reply = recordReply;
        host = bridge->hostContext();
        // onQuestion runs before the answer is written, so a test can cancel the query while its
        // question is open.
        QObject::connect(bridge.get(), &QAlien::askQuestion, [this](QAlien::Question *q) {
            questions.push_back(q->text);
            if (onQuestion)
                onQuestion();
            q->answer = answer;
        });
        QObject::connect(bridge.get(), &QAlien::getPassword,
                         [this](QString prompt) { prompts.push_back(prompt); });
    }
    void TearDown() override
    {
        // The bridge goes first, so the block check sees everything it held handed back.
        bridge.reset();
        EXPECT_EQ(HostGui_blocksHeld(), heldBefore);
    }

    std::unique_ptr<QAlien> bridge;
    HostContext *host = nullptr;
    std::vector<QString> questions;
    std::vector<QString> prompts;
    int answer = 0;
    std::function<void()> onQuestion;
};

TEST_F(Queries, ConfirmQuestionRoundTrip)
{
    // The query is answered both ways; only the reply's status differs.
    for (int yes : {1, 0}) {
        replies.clear();
        answer = yes;
        HostQuery query{nullptr, 0, HostQuery_confirmLoss, nullptr, HostQuery_yes};
        Host_onOverlayChange(host, &query);
        // Right after the call the status is unchanged: the query was accepted, not refused, and
        // its answer arrives through the event loop.
        EXPECT_EQ(query.status, HostQuery_yes); // not refused
        pumpEvents();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].query, &query);
        EXPECT_EQ(replies[0].status, yes ? HostQuery_yes : HostQuery_no);
    }
    EXPECT_EQ(questions.back(), QCoreApplication::translate("Core", "RES_CONFIRM_CONTENTLOSS"));
}

TEST_F(Queries, LinkQuestionShowsTheLinkAndStoresTheAnswer)
{
    answer = 1;
    HostQueryLink link{0, "http://example.com/x", nullptr, 0, 1, 0x10000, 0};
    HostQuery query{nullptr, 0, HostQuery_linkQuestion, &link, HostQuery_yes};
    Host_onOverlayChange(host, &query);
    pumpEvents();
    ASSERT_EQ(questions.size(), 1u);
    // The question text contains the link from the record.
    EXPECT_TRUE(questions[0].contains(QStringLiteral("http://example.com/x")));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, HostQuery_yes);
    // The answer is also written into the link record, and is overwritten when the same query is
    // answered no.
    EXPECT_EQ(link.answer, HostQuery_yes);
    answer = 0;
    Host_onOverlayChange(host, &query);
    pumpEvents();
    EXPECT_EQ(link.answer, HostQuery_no);
}

TEST_F(Queries, PasswordRoundTrip)
{
    HostQueryText pair{"Password for secret.doc", nullptr};
    HostQuery query{nullptr, 0, HostQuery_password, &pair, HostQuery_yes};
    // Busy is set so the test can see the prompt clear it.
    bridge->setBusy(true);
    Host_onOverlayChange(host, &query);
    pumpEvents();
    ASSERT_EQ(prompts, std::vector<QString>{QStringLiteral("Password for secret.doc")});
    EXPECT_FALSE(bridge->isBusy());
    // A password query is answered only when the password is entered, not when the prompt is
    // shown.
    EXPECT_TRUE(replies.empty());
    bridge->passwordEntered(QStringLiteral("s3cret"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, HostQuery_yes);
    EXPECT_EQ(replies[0].text, "s3cret");
    // Answered once only.
    bridge->passwordEntered(QStringLiteral("again"));
    EXPECT_EQ(replies.size(), 1u);

    // No text cancels.
    pair.reply = nullptr;
    Host_onOverlayChange(host, &query);
    pumpEvents();
    // An empty password answers no and leaves no reply text.
    bridge->passwordEntered(QString());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, HostQuery_no);
    EXPECT_EQ(replies[1].text, "(null)");
}

// A document's dialog goes to the receiver of askDocDialog with its code
// and record; the answers it gives are the record's while the engine takes
// the reply, and only when the user agreed.
TEST_F(Queries, DocumentDialogsAnswerThroughTheBridge)
{
    struct Seen {
        int code, kind;
        std::string text;
    };
    std::vector<Seen> seen;
    bool agree = true;
    // The receiver sees the dialog's code, its record's kind and first text, and answers through
    // accepted and answers.
    QObject::connect(bridge.get(), &QAlien::askDocDialog, [&](QAlien::DocDialog *d) {
        seen.push_back({d->code, d->record->kind, d->record->texts[0] ? d->record->texts[0] : ""});
        d->accepted = agree;
        d->answers = QStringList{QStringLiteral("bob"), QStringLiteral("s\u00e9same")};
    });
    HostDialog record{};
    record.kind = 0x10002;
    record.texts[0] = "ann";
    for (bool yes : {true, false}) {
        replies.clear();
        agree = yes;
        HostQuery query{nullptr, HostQuery_dialog, 0x10001, &record, HostQuery_yes};
        bridge->setBusy(true);
        Host_onOverlayChange(host, &query);
        EXPECT_EQ(query.status, HostQuery_yes); // not refused
        pumpEvents();
        EXPECT_FALSE(bridge->isBusy());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].query, &query);
        EXPECT_EQ(replies[0].status, yes ? HostQuery_yes : HostQuery_no);
        // The answers reach the record as UTF-8, so the non-ASCII one arrives as two bytes; when
        // the user declines, both are null.
        EXPECT_EQ(replies[0].text, yes ? "bob|s\xc3\xa9same" : "(null)|(null)");
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 0x10001);
    EXPECT_EQ(seen[0].kind, 0x10002);
    EXPECT_EQ(seen[0].text, "ann");
    // A dialog without its record cannot be shown.
    HostQuery bare{nullptr, HostQuery_dialog, 0x1000a, nullptr, HostQuery_yes};
    Host_onOverlayChange(host, &bare);
    // A dialog query with no record is refused at once, before any event runs.
    EXPECT_EQ(bare.status, HostQuery_refused);
}

TEST_F(Queries, UnknownCodesAreRefusedAtOnce)
{
    for (int32_t code : {0x10001, 0x10005, 0x10008}) {
        HostQuery query{nullptr, 0, code, nullptr, HostQuery_yes};
        // These codes are refused during the call itself, with nothing queued.
        Host_onOverlayChange(host, &query);
        EXPECT_EQ(query.status, HostQuery_refused) << std::hex << code;
    }
    pumpEvents();
    // After the pump there is still no question and no reply.
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(replies.empty());
}

// A query the engine withdraws is never touched again: before its event is
// handled, while its password is awaited, and while its question is open.
// The queries live on the heap and are freed at once, so the sanitizer
// would see any later touch.
TEST_F(Queries, CancelledQueriesAreForgotten)
{
    auto *pair = new HostQueryText{"p", nullptr};
    auto *query = new HostQuery{nullptr, 0, HostQuery_password, pair, HostQuery_yes};
    // Cancelled before its event is handled, so the prompt is never shown.
    Host_onOverlayChange(host, query);
    Host_cancelQuery(host, query);
    delete query;
    pumpEvents();
    EXPECT_TRUE(prompts.empty());

    query = new HostQuery{nullptr, 0, HostQuery_password, pair, HostQuery_yes};
    Host_onOverlayChange(host, query);
    pumpEvents();
    ASSERT_EQ(prompts.size(), 1u);
    // Cancelled while the password is awaited, so the late entry answers nothing.
    Host_cancelQuery(host, query);
    delete query;
    bridge->passwordEntered(QStringLiteral("late"));
    EXPECT_TRUE(replies.empty());
    // The text pair goes only after both queries that pointed at it are cancelled.
    delete pair;

    query = new HostQuery{nullptr, 0, HostQuery_confirmLoss, nullptr, HostQuery_yes};
    // Cancels and frees the query from inside the question handler, while the question is still
    // open.
    onQuestion = [&] {
        Host_cancelQuery(host, query);
        delete query;
        query = nullptr;
    };
    Host_onOverlayChange(host, query);
    pumpEvents();
    // The question is asked, but no reply goes out for the freed query.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(replies.empty());

    // Queries after the cancels are answered as ever.
    onQuestion = nullptr;
    answer = 1;
    // A new query after the cancels gets its reply as usual.
    HostQuery later{nullptr, 0, HostQuery_confirmLoss, nullptr, HostQuery_yes};
    Host_onOverlayChange(host, &later);
    pumpEvents();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].query, &later);
}

// A second password query while one is awaited answers the first as
// cancelled: no query is left without its answer.
TEST_F(Queries, ASecondPasswordAnswersTheFirst)
{
    HostQueryText pair1{"first", nullptr}, pair2{"second", nullptr};
    HostQuery first{nullptr, 0, HostQuery_password, &pair1, HostQuery_yes};
    HostQuery second{nullptr, 0, HostQuery_password, &pair2, HostQuery_yes};
    Host_onOverlayChange(host, &first);
    // The second password query arrives before the first is answered.
    Host_onOverlayChange(host, &second);
    pumpEvents();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].query, &first);
    // The first query gets no as its reply, and the prompt now waits for the second.
    EXPECT_EQ(replies[0].status, HostQuery_no);
    bridge->passwordEntered(QStringLiteral("x"));
    ASSERT_EQ(replies.size(), 2u);
    // The entered password answers the second query.
    EXPECT_EQ(replies[1].query, &second);
}

} // namespace

// The drag selection scrolls once the pointer leaves the active rectangle:
// the phone's keeps 32 pixels from each edge, the desktop mouse's is the
// whole content, so that a line at the top can be selected in place.
TEST_F(Bridge, TheDesktopSelectionScrollsOnlyOutsideTheContent)
{
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    HostPlatform *platform = bridge->hostContext()->platform;
    auto area = [&] {
        return std::vector<int32_t>{platform->areaX0, platform->areaY0, platform->areaX1,
                                    platform->areaY1};
    };
    // The phone area keeps 32 pixels from each edge: 32 at left and top, 480 - 32 = 448 at the
    // right.
    const std::vector<int32_t> phone = area();
    EXPECT_EQ(phone[0], 32);
    EXPECT_EQ(phone[1], 32);
    bridge->setDesktopSelection(true);
    const std::vector<int32_t> desktop = area();
    EXPECT_EQ(desktop[0], 0);
    EXPECT_EQ(desktop[1], 0);
    // The desktop area reaches the last pixel: 448 + 31 = 479, the last column of a 480-wide
    // screen.
    EXPECT_EQ(desktop[2], phone[2] + 31);
    EXPECT_EQ(desktop[3], phone[3] + 31);
    bridge->setDesktopSelection(false);
    // Switching back restores the phone area exactly.
    EXPECT_EQ(area(), phone);
}

TEST_F(Bridge, CopyPutsTheSelectionsTextOnTheClipboard)
{
    CallRecorder recorder;
    auto bridge = startReady();
    ASSERT_TRUE(bridge);
    HostContext *host = bridge->hostContext();
    bridge->setDesktopSelection(true);
    QAlien::EditData *edited = nullptr;
    // Records which edit records reach the contents editor; the copy must not be one of them.
    QObject::connect(bridge.get(), &QAlien::editContents, [&](QAlien::EditData *d) { edited = d; });
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Nothing selected: nothing is asked and the clipboard stays.
    CallRecorder::clear();
    // With no selection, copying reports false and asks the engine for nothing.
    EXPECT_FALSE(bridge->copySelection());
    EXPECT_EQ(CallRecorder::count("secondaryAction"), 0);

    // A selection made by the mouse stays: its notice opens no editor.
    EditNotice selected{4, 0};
    // A selection notice sent through the notify request must not start the secondary action.
    Host_engineRequest(host, App_requestNotify, &selected);
    pumpEvents();
    EXPECT_EQ(CallRecorder::count("secondaryAction"), 0);

    // Copying reads it out as for the contents editor; the text (UTF-8)
    // goes to the clipboard, not to the editor, and the edit ends.
    CallRecorder::editActive = 1;
    ASSERT_TRUE(bridge->copySelection());
    EXPECT_EQ(CallRecorder::count("secondaryAction"), 1);
    char text[] = "caf\xc3\xa9 au lait";
    EditData request{};
    request.kind = EditData_kindText;
    request.text = text;
    // This record answers the copy: its UTF-8 text goes to the clipboard, editContents is not
    // emitted, and one primaryAction ends the edit.
    Host_engineRequest(host, 0x17000, &request);
    pumpEvents();
    EXPECT_EQ(edited, nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("caf\xc3\xa9 au lait"));
    EXPECT_EQ(CallRecorder::count("primaryAction"), 1);

    // The next record is the contents editor's again.
    Host_engineRequest(host, 0x17000, &request);
    pumpEvents();
    ASSERT_NE(edited, nullptr);
    // Hands the record back so the edit is closed before the test ends.
    bridge->editDone(edited);
}

TEST(BridgeDocuments, WebPagesAreContinuousByTheirNames)
{
    struct Case {
        const char *name;
        // Each name and whether it must count as continuous.
        bool continuous;
    } cases[] = {
        {"/home/user/page.html", true},
        {"page.HTM", true},
        {"/a/b.shtml", true},
        {"archive.mht", true},
        {"mail.eml", true},
        {"index.php", true},
        {"/a.html/notes.txt", false},
        {"report.pdf", false},
        {"letter.doc", false},
        {"html", false},
        {"/dir.with.dots/readme", false},
    };
    // Only the last part of the path counts, and its extension is matched without regard to case:
    // a directory named like a page does not count, and a bare "html" has no extension.
    for (const Case &c : cases)
        EXPECT_EQ(QAlien::isContinuousDocument(QString::fromUtf8(c.name)), c.continuous) << c.name;
}

TEST(BridgeDocuments, AContinuousPageCountsItsScreenfuls)
{
    // top, height, visible -> current, count.
    struct Case {
        // The inputs are top, page height and visible height; the outputs are the current
        // screenful and the count.
        int top, height, visible, current, count;
    } cases[] = {
        {0, 2949, 568, 1, 6},                         // the top of a page of 5.2 screens
        {512, 2949, 568, 2, 6},                       // a PageDown that keeps a few lines
        {568, 2949, 568, 2, 6},                       // exactly one screen down
        {283, 2949, 568, 1, 6},                       // less than half a screen down
        {284, 2949, 568, 2, 6},                       // half a screen down
        {2381, 2949, 568, 6, 6},                      // the end shows: the last
        {2300, 2949, 568, 5, 6},                      // just short of the end
        {0, 1136, 568, 1, 2},                         // exactly two screens
        {568, 1136, 568, 2, 2},  {0, 568, 568, 1, 1}, // a page that fits is one
        {0, 100, 568, 1, 1},     {0, 0, 0, 1, 1},     // nothing known yet
        {-40, 2949, 568, 1, 6},                       // a page pulled below its top
    };
    // Worked numbers: 2949 / 568 is about 5.19, which rounds up to 6. 283 / 568 is about 0.498, so
    // screen 1; 284 is exactly half, so screen 2. At 2381 the end shows (2381 + 568 = 2949), so
    // the last. 0 by 0 and a negative top both give screen 1.
    for (const Case &c : cases) {
        int current = 0, count = 0;
        // Both results come back through the pointers; they start at 0 so an unset output fails
        // the check.
        QAlien::screenfulPosition(c.top, c.height, c.visible, &current, &count);
        EXPECT_EQ(current, c.current) << c.top << " of " << c.height << " by " << c.visible;
        EXPECT_EQ(count, c.count) << c.top << " of " << c.height << " by " << c.visible;
    }
}
