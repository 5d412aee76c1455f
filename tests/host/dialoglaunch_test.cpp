// The main window's dialogs opened from its menu and requests, with the
// real engine: the answers reach the engine and the settings as they
// should, and a dialog left unanswered changes nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <memory>

#include "host/dialogs/dirdialog.h"
#include "host/dialogs/simpleeditdialog.h"
#include "host/dialogs/smalldialogs.h"
#include "host/ezxmainwidget.h"
#include "tests/host/gui_fixture.h"

namespace {

// Fixture that builds a real main window over a temporary data directory, so each test starts with
// the engine ready and the call record empty.
class Launchers : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The old value is saved for TearDown, and the variable points at the temporary directory
        // before the window is constructed, so the window already sees the new path when it
        // starts.
        oldData = qgetenv("MYSTUFF_DATA_PATH");
        qputenv("MYSTUFF_DATA_PATH", dir.path().toLocal8Bit());
        // argv and argc are fixture members, so the pointers given to the window's constructor
        // stay valid for the whole test and not just for this call.
        argv = {"vexlanedit"};
        argc = 1;
        window = std::make_unique<EzxMainWidget>(argc, const_cast<char **>(argv.data()));
        window->show();
        pumpEvents();
        ASSERT_TRUE(window->bridge());
        // runUntil pumps events until the bridge reports its keys enabled; a false result stops
        // the test here, before any step can run against an engine that is not ready.
        ASSERT_TRUE(runUntil([&] { return window->bridge()->keysEnabled(); }));
        // Calls made during startup are dropped, so each test counts only the calls its own steps
        // cause.
        CallRecorder::clear();
    }
    void TearDown() override
    {
        // The window is destroyed before the variable is restored, so it never runs against a data
        // path other than the one it started with.
        window.reset();
        qputenv("MYSTUFF_DATA_PATH", oldData);
    }
    // The one dialog of that class that is shown.
    template <class D> D *shown()
    {
        // Returns null when no dialog of class D is visible. EXPECT rather than ASSERT lets the
        // loop finish, so with two visible dialogs the test fails but the last one found is still
        // returned.
        D *found = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<D *>(w); d && d->isVisible()) {
                EXPECT_EQ(found, nullptr) << "two dialogs shown";
                found = d;
            }
        }
        return found;
    }
    QByteArray settingsFile()
    {
        QFile file(window->settingsPath());
        // A missing or unreadable file reads as "(none)", so a before-and-after comparison still
        // works when no settings file has been written yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    Catalogue catalogue;
    CallRecorder recorder;
    QTemporaryDir dir;
    QByteArray oldData;
    int argc = 0;
    std::vector<const char *> argv;
    std::unique_ptr<EzxMainWidget> window;
};

TEST_F(Launchers, APageNumberTypedIntoThePromptGoesThere)
{
    window->menuSelected(Menu_gotoPage);
    auto *dialog = shown<EzxSimpleEditDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(window->dialogKind(), int(Dialog_prompt));
    dialog->field()->setText(QStringLiteral("3"));
    // Key 7 is the accepting key, so the typed "3" reaches the engine as exactly one gotoPage call
    // and the window drops back to no dialog.
    dialog->softKey(7)->click();
    pumpEvents();
    std::vector<EngineCall> calls = CallRecorder::named("gotoPage");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, 3);
    EXPECT_EQ(window->dialogKind(), int(Dialog_none));
    EXPECT_EQ(shown<EzxSimpleEditDialog>(), nullptr);

    // Backing out goes nowhere.
    CallRecorder::clear();
    window->menuSelected(Menu_gotoPage);
    dialog = shown<EzxSimpleEditDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setText(QStringLiteral("4"));
    // Key 5 backs out, so the "4" typed before it never reaches the engine.
    dialog->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(CallRecorder::count("gotoPage"), 0);
}

TEST_F(Launchers, RejectedPreferencesLeaveTheSettingsAcceptedOnesAreWritten)
{
    const HostSettings before = window->settings();
    // The raw bytes are kept so the test can show that a rejected dialog leaves the file unchanged
    // byte for byte, not just the values in memory.
    const QByteArray fileBefore = settingsFile();
    window->menuSelected(Menu_preferences);
    auto *dialog = shown<EzxPrefDialog>();
    ASSERT_NE(dialog, nullptr);
    // Every control is flipped away from the current setting, so any rejected value that leaked
    // through would show in the checks below.
    dialog->singlePageBox()->setChecked(!before.singlePage);
    dialog->autoEncodingBox()->setChecked(!before.autoEncoding);
    // Index 7 is the last of the eight encodings the preferences dialog lists.
    dialog->encodingBox()->setCurrentIndex(7);
    dialog->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(window->settings().singlePage, before.singlePage);
    EXPECT_EQ(window->settings().autoEncoding, before.autoEncoding);
    EXPECT_EQ(window->settings().encoding, before.encoding);
    EXPECT_EQ(settingsFile(), fileBefore);

    window->menuSelected(Menu_preferences);
    dialog = shown<EzxPrefDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->encodingBox()->setCurrentIndex(7);
    dialog->softKey(7)->click();
    pumpEvents();
    EXPECT_EQ(window->settings().encoding, 7);
    // The accepted encoding is written to the settings file as well as into memory.
    EXPECT_TRUE(settingsFile().contains("Encoding=7"));
}

TEST_F(Launchers, AboutAndHelpOpenAndClose)
{
    window->menuSelected(Menu_about);
    auto *about = shown<EzxAboutDialog>();
    ASSERT_NE(about, nullptr);
    // A non-empty view shows that the window filled the about texts in before showing the dialog.
    EXPECT_FALSE(about->view()->toPlainText().isEmpty());
    about->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(window->dialogKind(), int(Dialog_none));

    window->menuSelected(Menu_help);
    auto *help = shown<EzxHelpDialog>();
    ASSERT_NE(help, nullptr);
    // About closes with Back and Help with OK, so both ways of closing are shown to return the
    // window to Dialog_none.
    help->softKey(7)->click();
    pumpEvents();
    EXPECT_EQ(shown<EzxHelpDialog>(), nullptr);
    EXPECT_EQ(window->dialogKind(), int(Dialog_none));
}

} // namespace

namespace {

TEST_F(Launchers, ArchiveFoldersListTheParentAndRefill)
{
    // The engine reports an archive folder as one zipEntry call per entry followed by a null
    // entry, and the dialog is looked for only after that null.
    const QString folder = QStringLiteral("/books/a");
    DirEntry up{QStringLiteral(".."), true};
    DirEntry doc{QStringLiteral("notes.txt"), false};
    window->zipEntry(folder, &up);
    window->zipEntry(folder, &doc);
    window->zipEntry(folder, nullptr);
    auto *dialog = shown<EzxDirDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->list()->count(), 2);
    EXPECT_EQ(dialog->list()->text(1), QStringLiteral("notes.txt"));

    CallRecorder::clear();
    // Choosing ".." in "/books/a" asks the engine to open the parent path "/books", and the list
    // stays disabled until that listing arrives.
    dialog->list()->setCurrentItem(0);
    dialog->itemSelected();
    std::vector<EngineCall> opened = CallRecorder::named("openDocument");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text, "/books");
    EXPECT_FALSE(dialog->list()->isEnabled());
    // A second choice while the listing is on its way asks nothing more.
    dialog->itemSelected();
    EXPECT_EQ(CallRecorder::count("openDocument"), 1);

    // The parent's entries arrive and the same dialog shows them in order.
    DirEntry a{QStringLiteral("a"), true};
    DirEntry b{QStringLiteral("b.doc"), false};
    // Entries for "/books" fill the dialog that is already open rather than a new one, in the
    // order they came, and the list is enabled again.
    window->zipEntry(QStringLiteral("/books"), &a);
    window->zipEntry(QStringLiteral("/books"), &b);
    window->zipEntry(QStringLiteral("/books"), nullptr);
    EXPECT_EQ(shown<EzxDirDialog>(), dialog);
    EXPECT_TRUE(dialog->list()->isEnabled());
    ASSERT_EQ(dialog->list()->count(), 2);
    EXPECT_EQ(dialog->list()->text(0), QStringLiteral("a"));
    EXPECT_EQ(dialog->list()->text(1), QStringLiteral("b.doc"));
    dialog->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(window->dialogKind(), int(Dialog_none));
}

// Three dialogs are stacked (preferences, then the password prompt, then the folder list) and
// answered in a different order, to show that each answer is routed by its own dialog and not by
// whichever opened last.
TEST_F(Launchers, EachDialogsResultGoesToItsOwnKindWhateverOpenedSince)
{
    // Nothing reaches the engine: the document chosen below is not there.
    CallRecorder quiet(false);
    // The preferences are open when the engine asks for a password and
    // then lists an archive's folder.
    window->menuSelected(Menu_preferences);
    auto *preferences = shown<EzxPrefDialog>();
    ASSERT_NE(preferences, nullptr);
    preferences->encodingBox()->setCurrentIndex(7);
    // The password request opens its prompt while the preferences are still open; after the folder
    // list opens, dialogKind reports Dialog_directory, the most recent one.
    window->getPassword(QStringLiteral("secret"));
    auto *password = shown<EzxSimpleEditDialog>();
    ASSERT_NE(password, nullptr);
    DirEntry doc{QStringLiteral("notes.txt"), false};
    window->zipEntry(QStringLiteral("/books/a"), &doc);
    window->zipEntry(QStringLiteral("/books/a"), nullptr);
    auto *folder = shown<EzxDirDialog>();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(window->dialogKind(), int(Dialog_directory));

    // The preferences are accepted after two later dialogs opened, yet encoding 7 still reaches
    // the settings and the file.
    preferences->softKey(7)->click();
    pumpEvents();
    EXPECT_EQ(window->settings().encoding, 7);
    EXPECT_TRUE(settingsFile().contains("Encoding=7"));

    // The only entry, "notes.txt", is joined to the folder path as "/books/a/notes.txt".
    folder->softKey(7)->click();
    pumpEvents();
    std::vector<EngineCall> opened = CallRecorder::named("openDocument");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text, "/books/a/notes.txt");

    password->field()->setText(QStringLiteral("typed"));
    // Backing out of the password prompt last closes it and leaves no dialog kind set, even though
    // the other two were answered before it.
    password->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(shown<EzxSimpleEditDialog>(), nullptr);
    EXPECT_EQ(window->dialogKind(), int(Dialog_none));
}

} // namespace
