// The host services of the GUI program, driven as the engine drives them:
// request dispatch, notifications, archive listings, alerts, timers,
// geometry, screen updates and page reports. The events go to a log in
// place of the bridge.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/result.h"
#include "document/edit/editdata.h"
#include "platform/api/editing.h"
#include "platform/api/search.h"
#include "tests/host/gui_fixture.h"
#include "viewer/reports.h"
#include "viewer/viewer.h"

namespace {

// Fixture shared by the tests below. The harness owns the host context the services are called
// with and the log that posted events land in. The CallRecorder keeps the engine calls the
// services make; its calls are read through static members.
class Services : public ::testing::Test {
  protected:
    Catalogue catalogue;
    CallRecorder recorder{false};
    ServiceHarness harness;
    // This is initialised from the harness, so it relies on harness being declared above it.
    // Members are built in declaration order, so moving this line up would read an unbuilt
    // harness.
    HostContext *host = harness.host;

    // Clears the log and the recorded calls first, so the events returned and
    // CallRecorder::calls() afterwards belong to this one request only. It pumps before copying so
    // that events the service posted reach the log.
    std::vector<SeenEvent> request(int32_t code, void *record)
    {
        harness.log.clear();
        CallRecorder::clear();
        Host_engineRequest(host, code, record);
        harness.pump();
        return harness.log.events;
    }
    // Joins the recorded call names with single spaces, giving "" when there are none. The tables
    // below compare against strings such as "primaryAction" or "".
    static std::string names(const std::vector<EngineCall> &calls)
    {
        std::string out;
        for (const EngineCall &c : calls)
            out += (out.empty() ? "" : " ") + c.name;
        return out;
    }
};

// Expected alert texts are looked up in the "Core" context the same way, so the tests do not
// hard-code translated wording.
QString core(const char *key)
{
    return QCoreApplication::translate("Core", key);
}

// A resize report whose last field is 0 posts nothing, while the same report with 1 posts 1005
// carrying 624. Both view-mode reports post 1021: with the value 1 for flow accepted and 0 for
// flow refused. An unknown code such as 0x10123 posts nothing.
TEST_F(Services, DispatchTableMapsCodesToEvents)
{
    ASSERT_TRUE(catalogue.loaded());
    FvResizeReport resized{0, 0, 480, 624, 0x10003, 1};
    FvResizeReport failedResize{0, 0, 480, 624, 0x10003, 0};
    FvViewModeReport flowOn{0x10001, 1};
    FvViewModeReport flowRefused{0x10000, 0x10000};
    struct Case {
        int32_t code;
        void *record;
        int event; // 0: none
        intptr_t value;
        bool custom;
    } cases[] = {
        {0x10003, &resized, 1005, 624, true},   {0x10003, &failedResize, 0, 0, false},
        {0x10004, nullptr, 1016, 0, true},      {0x10007, nullptr, 1016, 0, true},
        {0x10008, nullptr, 1014, 0, true},      {0x10009, nullptr, 1014, 0, false},
        {0x10024, nullptr, 1009, 0, true},      {0x14000, &flowOn, 1021, 1, true},
        {0x14000, &flowRefused, 1021, 0, true}, {0x10123, nullptr, 0, 0, false},
    };
    for (const Case &c : cases) {
        std::vector<SeenEvent> seen = request(c.code, c.record);
        // Cases with event 0 must post nothing at all.
        if (!c.event) {
            EXPECT_TRUE(seen.empty()) << std::hex << c.code;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(seen[0].type, c.event) << std::hex << c.code;
        EXPECT_EQ(seen[0].value, c.value) << std::hex << c.code;
        EXPECT_EQ(seen[0].custom, c.custom) << std::hex << c.code;
    }
    // The refused view-mode report was the last one handled, so the host's toggle value ends back
    // at 0x10000 with nothing pending.
    EXPECT_EQ(host->toggleValue, 0x10000);
    EXPECT_EQ(host->togglePending, 0);
}

// The host remembers the last zoom. A report equal to it posts nothing; 0x10000 already matches
// the fresh host's zoom. A change posts 1004 with the new value, and repeating that value posts
// nothing again.
TEST_F(Services, AnUnchangedZoomPostsNothing)
{
    FvZoomReport zoom{0x10000};
    EXPECT_TRUE(request(0x10005, &zoom).empty());
    zoom.zoom = 0x18000;
    std::vector<SeenEvent> seen = request(0x10005, &zoom);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1004);
    EXPECT_EQ(seen[0].value, 0x18000);
    EXPECT_TRUE(request(0x10005, &zoom).empty());
}

TEST_F(Services, OneShotAlertWaitsForTheNextOpen)
{
    // Request 0x10000 posts one 1007 event with the image-subsampled text.
    std::vector<SeenEvent> seen = request(0x10000, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1007);
    EXPECT_EQ(seen[0].text, core("RES_ALERT_IMAGESUBSAMPLED"));
    // After that alert, request 0x10019 and error alert 0x10006 post nothing. Only clearing
    // alertPending lets the out-of-memory alert through.
    EXPECT_TRUE(request(0x10019, nullptr).empty());
    harness.log.clear();
    Host_showErrorAlert(host, 0x10006);
    harness.pump();
    EXPECT_TRUE(harness.log.events.empty());
    harness.data->alertPending = 0; // what opening a document does
    Host_showErrorAlert(host, 0x10006);
    harness.pump();
    ASSERT_EQ(harness.log.events.size(), 1u);
    EXPECT_EQ(harness.log.events[0].text, core("RES_ALERT_OUTOFMEMORY"));
}

// Codes 0x10000, 0x10002 and 0x10004 share the translation-failed text, and 0x10008 shows nothing.
// Codes not in the table, such as 0x10005 or 1, fall to the unknown-error text. Every shown alert
// is event 1008.
TEST_F(Services, ErrorAlertsByCode)
{
    struct Case {
        int32_t code;
        const char *key; // null: nothing shown
    } cases[] = {
        {0x10000, "RES_ALERT_DOCTRANSLATIONFAILED"},
        {0x10002, "RES_ALERT_DOCTRANSLATIONFAILED"},
        {0x10004, "RES_ALERT_DOCTRANSLATIONFAILED"},
        {0x10003, "RES_ALERT_INTERNALERROR"},
        {0x10008, nullptr},
        {0x10005, "RES_ALERT_UNKNOWNERROR"},
        {1, "RES_ALERT_UNKNOWNERROR"},
    };
    for (const Case &c : cases) {
        harness.log.clear();
        Host_showErrorAlert(host, c.code);
        harness.pump();
        if (!c.key) {
            EXPECT_TRUE(harness.log.events.empty());
            continue;
        }
        ASSERT_EQ(harness.log.events.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(harness.log.events[0].type, 1008);
        EXPECT_EQ(harness.log.events[0].text, core(c.key));
    }
}

// When the system error is nonzero it picks the wording: ENOSPC or EDQUOT give disk full, EACCES
// or EROFS give not allowed, and any other gives the system's own text. With 0, the engine reason
// picks it. The parenthesised number is the reason's value and is dropped when the reason is 0.
// Only the file name is shown, not its directory.
TEST_F(Services, SaveFailuresNameTheFileAndTheSystemsReason)
{
    const QString out = QStringLiteral("/media/card/letters/out.doc");
    const struct {
        int32_t reason;
        int32_t systemError;
        const char *expected;
    } cases[] = {
        {Res_fileWrite, ENOSPC, "out.doc: the disk is full (error 783)."},
        {Res_fileWrite, EDQUOT, "out.doc: the disk is full (error 783)."},
        {Res_fileCannotOpen, EACCES, "out.doc: writing there is not allowed (error 780)."},
        {Res_fileRename, EROFS, "out.doc: writing there is not allowed (error 791)."},
        {Res_fileWrite, EIO, "out.doc: the system refused it: Input/output error (error 783)."},
        // Without the system's word, the engine's step in words.
        {Res_fileWrite, 0, "out.doc: writing the file failed (error 783)."},
        {Res_fileCannotOpen, 0, "out.doc: the file cannot be created (error 780)."},
        {Res_noMemory, 0, "out.doc: there is not enough memory to save it (error 1)."},
        {Res_noSaveCallback, 0, "out.doc: documents of this kind cannot be saved (error 1552)."},
        {7, 0, "out.doc: it cannot be saved (error 7)."},
        {0, 0, "out.doc: it cannot be saved."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostGui_saveFailureText(c.reason, c.systemError, out).toStdString(), c.expected);
    // An empty path is named "The document" instead.
    EXPECT_EQ(HostGui_saveFailureText(Res_fileWrite, ENOSPC, QString()).toStdString(),
              "The document: the disk is full (error 783).");

    // The failed save's notice keeps its reason for the bridge, which takes
    // it once; a successful save leaves none.
    EditNotice failed{App_noticeSaveFailed, Res_fileWrite, ENOSPC};
    // A failed-save notice posts 1011 with value 0 and keeps its reason and system error in the
    // host for a later take.
    std::vector<SeenEvent> seen = request(App_requestNotify, &failed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1011);
    EXPECT_EQ(seen[0].value, 0);
    // Both start at -1, so a take that wrote nothing would show up.
    int32_t reason = -1, systemError = -1;
    HostGui_takeSaveFailure(host, &reason, &systemError);
    EXPECT_EQ(reason, Res_fileWrite);
    EXPECT_EQ(systemError, ENOSPC);
    // The failure is handed over once: a second take gives zeros.
    HostGui_takeSaveFailure(host, &reason, &systemError);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(systemError, 0);
    // A successful save posts 1011 with value 1 and leaves no stored failure.
    EditNotice saved{App_noticeSaved, 0, 0};
    seen = request(App_requestNotify, &saved);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 1);
    HostGui_takeSaveFailure(host, &reason, &systemError);
    EXPECT_EQ(reason, 0);
}

// The text depends on the kind, the code and the file on disk. A missing path says it does not
// exist, even for kind 2. A directory cannot be read. An existing file with kind 2 or 3 is
// damaged, with the code in parentheses. Kind 0 with code 0 or Res_docTypeUnknown is unsupported,
// kind 1 holds no data, and kind 5 is out of memory.
TEST_F(Services, LoadFailuresNameTheFileAndTheReason)
{
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.pdf"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nnot a body\n");
    }
    const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
    const struct {
        int32_t kind;
        int32_t code;
        QString path;
        const char *expected;
    } cases[] = {
        {-1, 5891, missing, "missing.pdf: the file does not exist."},
        {2, 5891, missing, "missing.pdf: the file does not exist."},
        {2, 5891, dir.path(), "the file cannot be read."},
        {2, 5891, damaged, "damaged.pdf: the file is damaged (error 5891)."},
        {3, 7, damaged, "damaged.pdf: the file is damaged (error 7)."},
        {0, 0, damaged, "damaged.pdf: its kind of document is not supported."},
        {0, Res_docTypeUnknown, damaged, "damaged.pdf: its kind of document is not supported."},
        // Its name gives a kind a reader takes, which found none in it.
        {0, Res_docTypeNeedsContent, damaged,
         "damaged.pdf: the file is damaged: its contents are not of the kind its name gives "
         "(error 20483)."},
        {1, 0, damaged, "damaged.pdf: it holds no data."},
        {5, 1, damaged, "damaged.pdf: there is not enough memory to open it."},
        {-1, 16, QString(), "The document: it cannot be opened (error 16)."},
    };
    // Only the end of each text is compared; whatever the function puts before the expected part
    // is not checked.
    for (const auto &c : cases)
        EXPECT_TRUE(
            HostGui_loadFailureText(c.kind, c.code, c.path).endsWith(QLatin1String(c.expected)))
            << HostGui_loadFailureText(c.kind, c.code, c.path).toStdString();

    // The engine's report comes before its alert, which then carries it;
    // the next alert without a report of its own carries none.
    const QByteArray path = damaged.toUtf8();
    // The load-failed report itself posts nothing; the host keeps it for the next alert.
    FvLoadFailedReport report{2, 5891, path.constData()};
    EXPECT_TRUE(request(Fv_requestLoadFailed, &report).empty());
    // In round 0 the translation-failed alert gets the stored report appended after a newline. In
    // round 1 it is plain, so the report is used once.
    for (int round = 0; round < 2; round++) {
        harness.log.clear();
        Host_showErrorAlert(host, 0x10002);
        harness.pump();
        ASSERT_EQ(harness.log.events.size(), 1u);
        EXPECT_EQ(harness.log.events[0].type, 1008);
        const QString expected =
            core("RES_ALERT_DOCTRANSLATIONFAILED") +
            (round == 0 ? QStringLiteral("\ndamaged.pdf: the file is damaged (error 5891).")
                        : QString());
        EXPECT_EQ(harness.log.events[0].text, expected);
    }
    // Out of memory while loading says which document.
    FvLoadFailedReport memory{5, 1, path.constData()};
    // alertPending is cleared because the out-of-memory alert otherwise stays silent, as
    // OneShotAlertWaitsForTheNextOpen shows.
    request(Fv_requestLoadFailed, &memory);
    harness.log.clear();
    harness.data->alertPending = 0;
    Host_showErrorAlert(host, 0x10006);
    harness.pump();
    ASSERT_EQ(harness.log.events.size(), 1u);
    EXPECT_EQ(harness.log.events[0].text,
              core("RES_ALERT_OUTOFMEMORY") +
                  QStringLiteral("\ndamaged.pdf: there is not enough memory to open it."));
}

// The document information request posts nothing itself. The edit-mode report that follows posts
// 1010 and then 1006. The 1010 value is 1 while the information carried a MIME type, and 0 once it
// is null.
TEST_F(Services, DocumentInformationDecidesEditableForTheLoadedEvent)
{
    FvDocInfo info{0, nullptr, "file://root/a.txt", "text/plain"};
    EXPECT_TRUE(request(0x1000A, &info).empty());
    char *fonts[2] = {const_cast<char *>("Arial"), const_cast<char *>("Courier New")};
    uint32_t palette[3] = {0x000000FF, 0xFF0000FF, 0xFFFFFFFF};
    EditModeReport report{1, 1, {255, 0, 0, 0, 1, 0}, 2, fonts, 3, palette};
    std::vector<SeenEvent> seen = request(0x10017, &report);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 1010);
    EXPECT_EQ(seen[0].value, 1);
    EXPECT_EQ(seen[1].type, 1006);
    // A text document has no edit support word: notification 4 is ignored.
    EditNotice four{4};
    // A fresh host without this document information calls secondaryAction on the same notice, as
    // CodeThirtyFiveRightAfterFourShowsNothing shows.
    EXPECT_TRUE(request(0x10016, &four).empty());
    EXPECT_EQ(CallRecorder::calls().size(), 0u);

    // With no MIME type the next edit-mode report marks the document not editable.
    info.mime = nullptr;
    request(0x1000A, &info);
    seen = request(0x10017, &report);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 0);
}

// Each notice code maps to an event carrying either a value or a translated text, and some codes
// also call primaryAction. Code 35 does both: it shows the failed-to-edit alert and calls
// primaryAction. Codes 2 and 47 post nothing and call nothing.
TEST_F(Services, EditNotifications)
{
    struct Case {
        int32_t code;
        int event; // the event posted (0 none)
        intptr_t value;
        const char *key;   // the alert's or error's text
        const char *calls; // the engine calls made
    } cases[] = {
        {0, 1015, 1, nullptr, ""},
        {1, 1015, 0, nullptr, ""},
        {6, 0, 0, nullptr, "primaryAction"},
        {7, 0, 0, nullptr, "primaryAction"},
        {23, 0, 0, nullptr, "primaryAction"},
        {8, 1007, 0, "RES_ALERT_NOTHINGSELECTED", ""},
        {16, 1008, 0, "RES_ALERT_FAILEDTODESELECT", ""},
        {19, 1011, 1, nullptr, ""},
        {20, 1011, 0, nullptr, ""},
        {24, 1007, 0, "RES_ALERT_GOTOFAILED", ""},
        {25, 1007, 0, "RES_ALERT_INVALIDGOTO", ""},
        {26, 1007, 0, "RES_ALERT_GOTOERROR", ""},
        {28, 1007, 0, "RES_ALERT_COULDNOTINSERTHERE", ""},
        {29, 1007, 0, "RES_ALERT_COULDNOTINSERTMAX", ""},
        {30, 1008, 0, "RES_ALERT_FAILEDTOINSERT", ""},
        {33, 1008, 0, "RES_ALERT_FAILEDTODELETE", ""},
        {35, 1008, 0, "RES_ALERT_FAILEDTOEDIT", "primaryAction"},
        {40, 1008, 0, "RES_ALERT_INVALIDFONTSIZE", ""},
        {43, 1008, 0, "RES_ALERT_FAILEDTOUPDATE", ""},
        {44, 1019, 0, nullptr, ""},
        {45, 1012, 0, nullptr, ""},
        {48, 1007, 0, "RES_ALERT_DOCNOTEDITABLE", ""},
        {4096, 1008, 0, "RES_ALERT_ERRORINFORMULA", ""},
        {4097, 1007, 0, "RES_ALERT_FORMULAUNSUPPORTED", ""},
        {4098, 1007, 0, "RES_ALERT_CIRCULARDEPENDENCY", ""},
        {4099, 1007, 0, "RES_ALERT_ARRAYNOTSUPPORTED", ""},
        {2, 0, 0, nullptr, ""},
        {47, 0, 0, nullptr, ""},
    };
    // request clears the recorded calls, so each code's calls are compared on their own.
    for (const Case &c : cases) {
        EditNotice notice{c.code};
        std::vector<SeenEvent> seen = request(0x10016, &notice);
        EXPECT_EQ(names(CallRecorder::calls()), c.calls) << c.code;
        if (!c.event) {
            EXPECT_TRUE(seen.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << c.code;
        EXPECT_EQ(seen[0].type, c.event) << c.code;
        // Alert cases are checked by their text, the others by their value.
        if (c.key) {
            EXPECT_EQ(seen[0].text, core(c.key)) << c.code;
        } else {
            EXPECT_EQ(seen[0].value, c.value) << c.code;
        }
    }
    // 4100 resets the editing mode and tells why.
    EditNotice notice{4100};
    std::vector<SeenEvent> seen = request(0x10016, &notice);
    // Code 4100 posts two events: 1020 first, then the alert explaining why.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 1020);
    EXPECT_EQ(seen[1].text, core("RES_ALERT_FORMULASUNSUPPORTED"));
}

// An edit that failed at its selection (4) ends quietly at its 35; a 35 on
// its own is shown.
TEST_F(Services, CodeThirtyFiveRightAfterFourShowsNothing)
{
    EditNotice four{4}, thirtyFive{35};
    // Notice 4 posts nothing and calls secondaryAction.
    EXPECT_TRUE(request(0x10016, &four).empty());
    EXPECT_EQ(names(CallRecorder::calls()), "secondaryAction");
    // The 35 that follows is silent and makes no engine call. The second 35 is shown as the
    // failed-to-edit alert.
    EXPECT_TRUE(request(0x10016, &thirtyFive).empty());
    EXPECT_TRUE(CallRecorder::calls().empty());
    std::vector<SeenEvent> seen = request(0x10016, &thirtyFive);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, core("RES_ALERT_FAILEDTOEDIT"));

    // An out-of-memory report clears the expectation too.
    EditNotice twentyTwo{22};
    // Notice 22 and the out-of-memory alert come before this 35, which still posts its one event.
    request(0x10016, &twentyTwo);
    Host_showErrorAlert(host, 0x10006);
    harness.pump();
    EXPECT_EQ(request(0x10016, &thirtyFive).size(), 1u);
}

// A copy that finds no text to read (35) copies nothing and says nothing:
// the edit ends; the next 35 is shown again.
TEST_F(Services, CodeThirtyFiveAfterACopyEndsTheEditQuietly)
{
    EditNotice thirtyFive{35};
    // With a copy pending, 35 posts nothing, calls primaryAction and clears copyPending. The next
    // 35 posts its alert as usual.
    harness.data->copyPending = 1;
    EXPECT_TRUE(request(0x10016, &thirtyFive).empty());
    EXPECT_EQ(names(CallRecorder::calls()), "primaryAction");
    EXPECT_EQ(harness.data->copyPending.load(), 0);
    EXPECT_EQ(request(0x10016, &thirtyFive).size(), 1u);
}

// The engine's edit record is turned into the dialog's Gui::EditData. Style bits 1 and 16 give
// bold and strike, and bits 2, 4 and 8 together give italic, underline and double underline. The
// record's extra3 becomes the dialog's extra2. A cell keeps an indexed colour and a highlight of
// -2.
TEST_F(Services, EditRequestBecomesTheDialogsRecord)
{
    char text[] = "Total";
    char ref[] = "B12";
    char format[] = "0.00";
    EditData cell{};
    cell.kind = EditData_kindCell;
    cell.cellRef = ref;
    cell.extra1 = 7;
    cell.extra2 = 1;
    cell.text = text;
    cell.fontIndex = 2;
    cell.styleFlags = 1 | 16;
    cell.fontSize = 0xA8000;
    cell.colourIndex = 5;
    cell.extra3 = 9;
    cell.hAlign = 0x10002;
    cell.vAlign = 0x10001;
    cell.formatString = format;
    cell.columnWidth = 0x30000;
    cell.rowHeight = 0x12000;

    // The dialog's record travels with event 1003; the log sees it whole.
    Gui::EditData *made = nullptr;
    // Catches event 1003 and takes its data out of the event, so the test owns the record and
    // deletes it. It returns true for every event.
    struct Catch : QObject {
        Gui::EditData **out;
        bool event(QEvent *e) override
        {
            if (int(e->type()) == 1003)
                *out = static_cast<Gui::EditData *>(static_cast<QCustomEvent *>(e)->takeData());
            return true;
        }
    } catcher;
    catcher.out = &made;
    *host->ownerCell = &catcher;
    // With ownerCell pointing at the catcher, the event goes to the catcher instead of the log.
    // ownerCell is pointed back at the log after the second record.
    Host_engineRequest(host, 0x17000, &cell);
    harness.pump();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->text, QStringLiteral("Total"));
    EXPECT_TRUE(made->isCell);
    EXPECT_EQ(made->numberFormat, QStringLiteral("0.00"));
    EXPECT_EQ(made->fontIndex, 2);
    EXPECT_EQ(made->extra1, 7);
    // Here 9 comes from cell.extra3, not from cell.extra2, which is 1.
    EXPECT_EQ(made->extra2, 9);
    EXPECT_EQ(made->size, 0xA8000u);
    EXPECT_EQ(made->colour, 5u);
    EXPECT_EQ(made->highlight, -2);
    // hAlign 0x10002 gives 2, but vAlign 0x10001 gives 0. The alignments do not share one formula,
    // and selected text below maps hAlign 0x10000 to 1.
    EXPECT_EQ(made->hAlign, 2);
    EXPECT_EQ(made->vAlign, 0);
    EXPECT_TRUE(made->flag);
    EXPECT_TRUE(made->editable);
    EXPECT_TRUE(made->bold);
    EXPECT_TRUE(made->strike);
    EXPECT_FALSE(made->italic || made->underline || made->doubleUnderline);
    EXPECT_EQ(made->title, QStringLiteral("B12"));
    EXPECT_EQ(made->width, 0x30000);
    EXPECT_EQ(made->height, 0x12000);
    EXPECT_FALSE(made->colourIsRgb);
    EXPECT_EQ(made->action, 0);
    EXPECT_FALSE(made->accepted);
    // The record was taken out of the event, so it is freed here.
    delete made;
    made = nullptr;

    // Selected text: RGB colour, a highlight, no title, no cell pages.
    EditData sel{};
    sel.kind = EditData_kindText;
    // A null text becomes an empty string.
    sel.text = nullptr;
    sel.styleFlags = 2 | 4 | 8;
    sel.colourIndex = 0xFF0000FF;
    sel.colourIndex2 = 3;
    // An unreadable formula makes the record not editable.
    sel.formulaUnreadable = 1;
    sel.hAlign = 0x10000;
    Host_engineRequest(host, 0x17000, &sel);
    harness.pump();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->text.isEmpty());
    EXPECT_FALSE(made->isCell);
    EXPECT_TRUE(made->colourIsRgb);
    EXPECT_EQ(made->highlight, 3);
    EXPECT_EQ(made->hAlign, 1);
    EXPECT_FALSE(made->editable);
    EXPECT_TRUE(made->italic && made->underline && made->doubleUnderline);
    EXPECT_TRUE(made->title.isEmpty());
    // Without cell pages the width is -1.
    EXPECT_EQ(made->width, -1);
    delete made;
    *host->ownerCell = &harness.log;

    // After a failed edit the request only shows the cell and ends the
    // contents editing.
    harness.data->editFailurePending = 1;
    // With editFailurePending set, the request posts only 1023 with the cell reference and calls
    // toggleContents. It also clears the flag, so a later request builds the dialog record again.
    std::vector<SeenEvent> seen = request(0x17000, &cell);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1023);
    EXPECT_EQ(seen[0].text, QStringLiteral("B12"));
    EXPECT_EQ(names(CallRecorder::calls()), "toggleContents");
    EXPECT_EQ(harness.data->editFailurePending, 0);
}

// Outcome 0x10000 posts 1024 and calls searchFollowUp. Outcome 0x10001 posts 1025 with direction
// 0x10001 but nothing with 0x10002. Outcomes 0x10002 and 0x10004 quietly call searchNext, and
// 0x10003 calls searchCancel and shows the search-error alert.
TEST_F(Services, SearchNotifications)
{
    struct Case {
        int32_t outcome, direction;
        int event;
        const char *calls;
    } cases[] = {
        {0x10000, 0x10000, 1024, "searchFollowUp"}, {0x10001, 0x10001, 1025, ""},
        {0x10002, 0x10000, 0, "searchNext"},        {0x10004, 0x10000, 0, "searchNext"},
        {0x10003, 0x10000, 1008, "searchCancel"},   {0x10001, 0x10002, 0, ""},
    };
    for (const Case &c : cases) {
        SearchReport report{c.outcome, c.direction, 1};
        std::vector<SeenEvent> seen = request(0x11000, &report);
        EXPECT_EQ(names(CallRecorder::calls()), c.calls) << std::hex << c.outcome;
        if (!c.event) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].type, c.event);
        if (c.event == 1008) {
            EXPECT_EQ(seen[0].text, core("RES_ALERT_SEARCHERROR"));
        }
    }
}

// A listing of 70 entries comes as batches of 32, 32 and 6, then the end;
// the host asks for each next batch of 32, frees every batch and closes the
// listing.
TEST_F(Services, ArchiveListingInBatches)
{
    ZipListRequest listing{};
    std::vector<std::string> names;
    // Reserving keeps push_back from moving the strings. Short strings keep their characters
    // inside the object, so a move would leave the name pointers taken below dangling.
    names.reserve(70);
    std::vector<ZipEntryInfo> infos(70);
    std::vector<ZipEntryInfo *> pointers(70);
    for (int i = 0; i < 70; i++) {
        names.push_back("entry" + std::to_string(i));
        infos[size_t(i)].name = names.back().data();
        // Every tenth entry, 0, 10 up to 60, is a directory.
        infos[size_t(i)].isDirectory = i % 10 == 0;
        pointers[size_t(i)] = &infos[size_t(i)];
    }
    harness.log.clear();
    CallRecorder::clear();
    // 0x18001 opens the listing, 0x18002 delivers each batch and 0x18003 ends it. The log is
    // pumped only once, after all of them.
    Host_engineRequest(host, 0x18001, &listing);
    int offset = 0;
    // Each batch has its own slot, so every address passed to the host stays valid until the
    // recorded calls are checked.
    ZipEntryList batches[3];
    for (int count : {32, 32, 6}) {
        // offset / 32 picks slots 0, 1 and 2 for offsets 0, 32 and 64.
        ZipEntryList &batch = batches[offset / 32];
        batch = ZipEntryList{&listing, count, &pointers[size_t(offset)]};
        Host_engineRequest(host, 0x18002, &batch);
        offset += count;
    }
    ZipEntryList end{&listing, 0, nullptr};
    Host_engineRequest(host, 0x18003, &end);
    harness.pump();

    std::vector<EngineCall> next = CallRecorder::named("listNext");
    // There are four listNext calls, each for the same listing and a count of 32.
    ASSERT_EQ(next.size(), 4u);
    for (const EngineCall &c : next) {
        EXPECT_EQ(c.a, reinterpret_cast<intptr_t>(&listing));
        EXPECT_EQ(c.b, 32);
    }
    std::vector<EngineCall> freed = CallRecorder::named("listFree");
    // Three batches and the end record are freed, and the end record is freed last.
    ASSERT_EQ(freed.size(), 4u);
    EXPECT_EQ(freed[3].a, reinterpret_cast<intptr_t>(&end));
    ASSERT_EQ(CallRecorder::count("listClose"), 1);
    EXPECT_EQ(CallRecorder::named("listClose")[0].a, reinterpret_cast<intptr_t>(&listing));

    std::vector<SeenEvent> entries = harness.log.ofType(1022);
    // One 1022 event per entry, in order, then a 71st without an entry that marks the end.
    ASSERT_EQ(entries.size(), 71u);
    for (int i = 0; i < 70; i++) {
        ASSERT_TRUE(entries[size_t(i)].hasEntry);
        EXPECT_EQ(entries[size_t(i)].entry.name, QString::fromStdString(names[size_t(i)]));
        EXPECT_EQ(entries[size_t(i)].entry.isDirectory, i % 10 == 0);
    }
    EXPECT_FALSE(entries[70].hasEntry);
    // The host forgets the listing once it is closed.
    EXPECT_EQ(harness.data->listing, nullptr);
}

// A failed listing ends the GUI's wait and closes an open request.
TEST_F(Services, FailedListingEnds)
{
    ZipListRequest listing{};
    // 0x18000 after an open listing posts the end event and closes it.
    request(0x18001, &listing);
    std::vector<SeenEvent> seen = request(0x18000, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1022);
    EXPECT_FALSE(seen[0].hasEntry);
    EXPECT_EQ(names(CallRecorder::calls()), "listClose");
    // A second failure still posts the end event, but with nothing open there is nothing to close.
    seen = request(0x18000, nullptr);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(CallRecorder::calls().empty());
}

TEST_F(Services, TimersGeometryClockAndMemory)
{
    int32_t id = 77;
    // Starting sets the id to 0 and stopping returns 1. They post 1001 with the 20 ms interval,
    // then 1002.
    HostTimer_start(host, &id, 20);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(HostTimer_stop(host, &id), 1);
    harness.pump();
    ASSERT_EQ(harness.log.events.size(), 2u);
    EXPECT_EQ(harness.log.events[0].type, 1001);
    EXPECT_EQ(harness.log.events[0].value, 20);
    EXPECT_EQ(harness.log.events[1].type, 1002);

    int32_t geometry[11];
    // Every slot is filled with a 0x55 pattern first, so one the call leaves unwritten would fail
    // the comparison.
    memset(geometry, 0x55, sizeof(geometry));
    AlienScreen_getGeometry(host, geometry);
    // The fixture's 480 by 592 screen and its 624 height appear here.
    const int32_t expected[11] = {0, 0, 0, 480, 592, 480, 624, 0, 0, 0x10005, 0x10000};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(geometry[i], expected[i]) << i;

    // The first reading in a fresh harness is 0, and later readings do not go below it.
    EXPECT_EQ(AlienTimer_getMs(host), 0);
    EXPECT_GE(AlienTimer_getMs(host), 0);

    // The time of day in microseconds, as two words of one 64-bit count.
    const int64_t before = int64_t(time(nullptr)) * 1000000;
    int32_t low = 0, high = 0;
    EXPECT_EQ(Host_getTimeUs(host, &low, &high), 1);
    // Both words go through uint32_t, so a low word with its top bit set is not sign-extended into
    // the high word.
    const int64_t us = int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
    EXPECT_GE(us, before);
    // The bound after the call is read from the precise clock: time() may
    // follow a coarse clock that turns to the next second a few
    // milliseconds late.
    const int64_t after = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_LE(us, after);

    // A 100-byte request comes back raised to 1 MiB, 1048576 bytes, while a 3 MiB request keeps
    // its size. HostGui_blocksHeld counts each block until it is released.
    host->heapBytes = 4096;
    size_t size = 100;
    int64_t held = HostGui_blocksHeld();
    void *block = AlienMemory_malloc(&size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, size_t(1) << 20);
    EXPECT_EQ(HostGui_blocksHeld(), held + 1);
    Host_releaseBlock(block);
    EXPECT_EQ(HostGui_blocksHeld(), held);
    size = size_t(3) << 20;
    block = AlienMemory_malloc(&size);
    EXPECT_EQ(size, size_t(3) << 20);
    Host_releaseBlock(block);
}

// Every rectangle presented before a flush shows: the pending area is their
// bounding box, clipped to the image, with the row bytes of the last one.
TEST_F(Services, ScreenUpdatesGrowToTheirBoundingBox)
{
    // The arguments are image width 100, height 50, row bytes 200, then x, y, w and h. A 5 by 5
    // box at (10,20) joined with a 10 by 3 box at (40,2) spans x 10 to 50 and y 2 to 25, giving w
    // 40 and h 23. A box at (120,60) lies wholly outside. A 20 by 20 box at (95,45) is clipped to
    // x 100 and y 50, growing the area to w 90 and h 48.
    static uint16_t pixels[100 * 50];
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 10, 20, 5, 5, 0, 0);
    EXPECT_EQ(harness.data->updateW, 5);
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 40, 2, 10, 3, 0, 0);
    EXPECT_EQ(harness.data->updateX, 10);
    EXPECT_EQ(harness.data->updateY, 2);
    EXPECT_EQ(harness.data->updateW, 40);
    EXPECT_EQ(harness.data->updateH, 23);
    EXPECT_EQ(harness.data->updateRowBytes, 200);
    // Outside the image: nothing more; partly outside: clipped.
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 120, 60, 5, 5, 0, 0);
    EXPECT_EQ(harness.data->updateW, 40);
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 95, 45, 20, 20, 0, 0);
    EXPECT_EQ(harness.data->updateW, 90);
    EXPECT_EQ(harness.data->updateH, 48);
    // Presents only grow the pending area; none of them posts an event.
    EXPECT_EQ(harness.log.events.size(), 0u);
}

// A turn between two presents: the second image is 50 wide and 100 high
// where the first was 100 by 50. The pending box still covers the first
// rectangle's place, but only as far as the second image reaches: the
// blitter reads it with the second image's row bytes.
TEST_F(Services, ScreenUpdatesAfterATurnStayInsideTheNewImage)
{
    static uint16_t pixels[100 * 50];
    // The first box spans x 80 to 100 and y 40 to 50. Joined with (0,0,5,5) on the 50-wide,
    // 100-high image it spans x 0 to 100, clipped to x 0 to 50, and y 0 to 50.
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 80, 40, 20, 10, 0, 0);
    Host_screenUpdate(host, pixels, 0x10005, 50, 100, 100, 0, 0, 5, 5, 0, 0);
    EXPECT_EQ(harness.data->updateX, 0);
    EXPECT_EQ(harness.data->updateY, 0);
    EXPECT_EQ(harness.data->updateW, 50);
    EXPECT_EQ(harness.data->updateH, 50);
    EXPECT_EQ(harness.data->updateRowBytes, 100);
    // Back to the wide image: the tall one's rows end at its height 50.
    Host_screenUpdate(host, pixels, 0x10005, 50, 100, 100, 0, 90, 5, 10, 0, 0);
    Host_screenUpdate(host, pixels, 0x10005, 100, 50, 200, 0, 0, 5, 5, 0, 0);
    EXPECT_EQ(harness.data->updateW, 50);
    EXPECT_EQ(harness.data->updateH, 50);
    EXPECT_EQ(harness.data->updateRowBytes, 200);
}

TEST_F(Services, PageReportsCarryLargeCounts)
{
    // The page is packed in the low 32 bits of the value and the count in the high 32 bits. Values
    // such as 40000 and 70000 survive unchanged.
    for (auto [page, count] : {std::pair{3, 5}, std::pair{40000, 70000}, std::pair{1, 1}}) {
        harness.log.clear();
        Host_reportPage(host, page, count);
        harness.pump();
        ASSERT_EQ(harness.log.events.size(), 1u);
        uint64_t word = uint64_t(harness.log.events[0].value);
        EXPECT_EQ(int(uint32_t(word)), page);
        EXPECT_EQ(int(word >> 32), count);
    }
}

TEST_F(Services, MissingTranslationIsReportedAndGivesNull)
{
    // A key that is found returns its text and posts nothing. A missing key returns a null QString
    // and, once pumped, posts 1008 with the key itself as text.
    EXPECT_EQ(Host_translate(host, "DateTime", "RES_MONTH_1"), QStringLiteral("January"));
    EXPECT_TRUE(harness.log.events.empty());
    EXPECT_TRUE(Host_translate(host, "DateTime", "RES_NOT_A_KEY").isNull());
    harness.pump();
    ASSERT_EQ(harness.log.events.size(), 1u);
    EXPECT_EQ(harness.log.events[0].type, 1008);
    EXPECT_EQ(harness.log.events[0].text, QStringLiteral("RES_NOT_A_KEY"));
}

} // namespace
