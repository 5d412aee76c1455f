// The program's dialogs: the shared frame and its result events, the
// one-line prompt, the colour picker, about, help, preferences and the
// archive folder browser.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QKeyEvent>

#include <functional>

#include "host/dialogs/colourpicker.h"
#include "host/dialogs/contentseditdialog.h"
#include "host/dialogs/docdialog.h"
#include "viewer/hostquery.h"
#include "host/dialogs/dirdialog.h"
#include "host/dialogs/simpleeditdialog.h"
#include "host/dialogs/smalldialogs.h"
#include "tests/host/gui_fixture.h"

namespace {

// The opener: records the result events it receives and their data.
class Opener : public QWidget {
  public:
    // One received result event: its type and the data pointer it carried, which tests compare
    // with the record they handed the dialog.
    struct Result {
        int type;
        void *data;
    };
    std::vector<Result> results;
    int count(int type) const
    {
        int n = 0;
        for (const Result &r : results)
            n += r.type == type;
        return n;
    }

  protected:
    // Only the two dialog result types are recorded and consumed; every other event goes to
    // QWidget so the opener still behaves as a normal widget.
    bool event(QEvent *e) override
    {
        const int type = int(e->type());
        if (type == DialogAccepted || type == DialogRejected) {
            results.push_back({type, static_cast<QCustomEvent *>(e)->data()});
            return true;
        }
        return QWidget::event(e);
    }
};

// The prompt starts with the text "5", so a test can tell whether a typed value was copied back
// into the record.
PromptRecord pagePrompt()
{
    PromptRecord p;
    p.title = QStringLiteral("Go to page");
    p.hint = QStringLiteral("Page number");
    p.text = QStringLiteral("5");
    p.id = 13;
    return p;
}

TEST(DialogBase, BackKeyPostsOneRejectAndLeavesTheRecord)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    // A QPointer becomes null once the dialog deletes itself, which lets the test tell whether
    // closing destroyed it.
    QPointer<EzxSimpleEditDialog> dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->setText(QStringLiteral("9"));
    ZPushButton *back = dialog->softKey(5);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("Back"));
    // After the click the dialog may already be gone, so the second reject is only tried while the
    // QPointer still holds it.
    back->click();
    // A second press before the dialog is gone reports nothing more.
    if (dialog)
        dialog->reject();
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogRejected);
    EXPECT_EQ(opener.results[0].data, &p);
    // The record still holds "5": a rejection does not copy the typed "9" into it.
    EXPECT_EQ(p.text, QStringLiteral("5"));
    EXPECT_TRUE(dialog.isNull()) << "a closed dialog deletes itself";
}

TEST(DialogBase, EnterAcceptsOnlyAfterTheDialogsOwnEvent)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    QPointer<EzxSimpleEditDialog> dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->setText(QStringLiteral("3"));
    // sendEvent delivers the key press at once, so the empty result list right after it shows that
    // the accept waits for a later event and has not happened yet.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog->field(), &enter);
    EXPECT_TRUE(opener.results.empty());
    EXPECT_EQ(p.text, QStringLiteral("5")) << "nothing is copied before the deferred accept";
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogAccepted);
    EXPECT_EQ(p.text, QStringLiteral("3"));
    EXPECT_TRUE(dialog.isNull());
}

// Back pressed after Enter but before the deferred accept arrives: the
// dialog has rejected, so the accept that follows copies nothing into the
// record and reports nothing.
TEST(DialogBase, BackBeforeTheDeferredAcceptLeavesTheRecord)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    QPointer<EzxSimpleEditDialog> dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->setText(QStringLiteral("3"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog->field(), &enter);
    // Back is pressed between Enter and the event pump, while the dialog's own accept event is
    // still queued.
    dialog->softKey(5)->click();
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogRejected);
    EXPECT_EQ(p.text, QStringLiteral("5"));
    EXPECT_TRUE(dialog.isNull());
}

TEST(DialogBase, WithoutAMenuTheLeftKeyIsBlankAndDisabled)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    // Key 6 is the left key, which is blank and disabled when the dialog has no menu.
    ZPushButton *left = dialog->softKey(6);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->text().isEmpty());
    EXPECT_FALSE(left->isEnabled());
    left->click();
    // Calling the menu slot directly, as well as clicking the disabled key, must post no result at
    // all.
    dialog->popupMenuSlot();
    pumpEvents();
    EXPECT_TRUE(opener.results.empty());
    ZPushButton *ok = dialog->softKey(7);
    ASSERT_NE(ok, nullptr);
    // The OK label is looked up in the same translation context, so the test holds whatever text
    // the translation gives.
    EXPECT_EQ(ok->text(), QCoreApplication::translate("MainWidgetCommon", "RES_OK"));
    dialog->close();
}

TEST(DialogBase, SoftKeysAreRebuiltOnEachShowWithoutPilingUp)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    // Three show and hide cycles: if each show added another soft-key bar, the search below would
    // find four bars instead of one.
    for (int i = 0; i < 3; i++) {
        dialog->show();
        dialog->hide();
    }
    dialog->show();
    EXPECT_EQ(dialog->findChildren<FixedCSTWidget *>().size(), 1);
    ZPushButton *back = dialog->softKey(5);
    ASSERT_NE(back, nullptr);
    back->click();
    pumpEvents();
    // One click on Back produces exactly one rejection, so no second, stale set of keys is left
    // wired to the dialog.
    EXPECT_EQ(opener.count(DialogRejected), 1);
}

TEST(DialogBase, GeometryTitleAndScrolling)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    const QRect screen = ZGlobal::getScreenR();
    EXPECT_EQ(dialog->width(), screen.width());
    // The dialog spans the full screen width and sits against the bottom of the screen.
    EXPECT_EQ(dialog->geometry().bottom(), screen.bottom());
    EXPECT_EQ(dialog->caption(), p.title);
    // The content area lies between the title and the soft keys.
    EXPECT_EQ(dialog->scrollView()->geometry().top(), ZGlobal::getDlgTitleLR().height());
    EXPECT_EQ(dialog->scrollView()->geometry().bottom() + 1,
              dialog->softKey(5)->parentWidget()->geometry().top());

    auto *wide = new QWidget;
    wide->setMinimumSize(2000, 2000);
    FixedScrollView view;
    view.setWidgetResizable(false);
    view.setWidget(wide);
    wide->resize(2000, 2000);
    view.resize(200, 200);
    view.show();
    // Asked to scroll to (50, 30), the view keeps x at 0 and takes y = 30, so FixedScrollView
    // scrolls only vertically even when its content is wider.
    view.setContentsPos(50, 30);
    EXPECT_EQ(view.contentsX(), 0);
    EXPECT_EQ(view.contentsY(), 30);

    // An unrecognised menu code leaves the input hidden; code 7 shows it.
    dialog->handleKBMenu(0x4321);
    EXPECT_FALSE(dialog->isInputShown());
    dialog->handleKBMenu(7);
    EXPECT_TRUE(dialog->isInputShown());
    dialog->close();
}

// A document's dialogs: a login's two fields start from its texts and the
// second hides what is typed; a password or text question has one field;
// security information shows its texts and dates without fields.
TEST(DocumentDialogs, FieldsFollowTheDialogCode)
{
    // The record is zero-initialised, so every text, word and date not set below starts empty or
    // zero.
    HostDialog record{};
    record.texts[0] = "ann";
    record.texts[1] = "old";
    record.texts[2] = "realm";
    {
        // Code 0x10001 builds the login: two fields that start from texts 0 and 1, with text 2
        // shown above them.
        DocumentDialog login(nullptr, 0x10001, record);
        ASSERT_EQ(login.fields().size(), 2);
        EXPECT_EQ(login.fields()[0]->text(), QStringLiteral("ann"));
        EXPECT_EQ(login.fields()[0]->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(login.fields()[1]->echoMode(), QLineEdit::Password);
        EXPECT_EQ(login.shownText(), QStringLiteral("realm"));
        login.fields()[1]->setText(QStringLiteral("new"));
        // answers returns the fields' texts in field order, so the edited password takes the
        // second place.
        EXPECT_EQ(login.answers(), (QStringList{QStringLiteral("ann"), QStringLiteral("new")}));
    }
    // A text question edits a text: text 1 is where its field starts (it
    // is not shown); the other dialogs show every text.
    struct Case {
        // Each case gives the dialog code, the record's kind, the number of fields expected,
        // whether the first field hides its text, the start of the shown text, and the text the
        // field starts from.
        int code, kind, fields;
        bool secret;
        const char16_t *shown;
        const char16_t *start;
    } cases[] = {{0x1000b, 0, 1, false, u"ann\nrealm", u"old"},
                 {0x10005, 0x10002, 1, true, u"ann\nold\nrealm", u""},
                 {0x10005, 0x10000, 0, false, u"ann\nold\nrealm", nullptr},
                 {0x10008, 0x10003, 0, false, u"ann\nold\nrealm", nullptr},
                 {0x1000f, 0, 0, false, u"ann\nold\nrealm", nullptr}};
    // Only kind changes between cases; the texts stay the same, so the shown text can be compared
    // directly. Code 0x10005 shows that the kind also matters: with kind 0x10002 it gives one
    // hidden field, with 0x10000 none.
    for (const Case &c : cases) {
        record.kind = c.kind;
        DocumentDialog d(nullptr, c.code, record);
        ASSERT_EQ(d.fields().size(), c.fields) << std::hex << c.code;
        if (c.fields) {
            EXPECT_EQ(d.fields()[0]->echoMode() == QLineEdit::Password, c.secret);
            EXPECT_EQ(d.fields()[0]->text(), QString::fromUtf16(c.start));
        }
        // startsWith, because a dialog may show more than its texts after them, such as dates.
        EXPECT_TRUE(d.shownText().startsWith(QString::fromUtf16(c.shown))) << std::hex << c.code;
    }
    // A form field's mask character (word 0) hides the text; its maximum
    // length (word 1) limits it; -1 leaves it free.
    {
        HostDialog field{};
        field.texts[1] = "abc";
        // A non-zero mask character in word 0 turns the field into a password field.
        field.words[0] = '*';
        field.words[1] = 5;
        DocumentDialog masked(nullptr, 0x1000b, field);
        ASSERT_EQ(masked.fields().size(), 1);
        EXPECT_EQ(masked.fields()[0]->echoMode(), QLineEdit::Password);
        EXPECT_EQ(masked.fields()[0]->maxLength(), 5);
        masked.fields()[0]->setText(QStringLiteral("abcdefgh"));
        // QLineEdit cuts text set past its maxLength, so "abcdefgh" is kept as "abcde".
        EXPECT_EQ(masked.answers(), QStringList{QStringLiteral("abcde")});
        field.words[0] = 0;
        field.words[1] = -1;
        DocumentDialog free(nullptr, 0x1000b, field);
        EXPECT_EQ(free.fields()[0]->echoMode(), QLineEdit::Normal);
        // With -1 the field keeps the default maxLength of a newly built QLineEdit.
        EXPECT_EQ(free.fields()[0]->maxLength(), QLineEdit().maxLength());
    }
    record.dates[0] = 86400;
    DocumentDialog security(nullptr, 0x10008, record);
    // Setting a date adds a line to the security dialog: three texts and one date give four lines,
    // joined by three newlines.
    EXPECT_EQ(security.shownText().count(QLatin1Char('\n')), 3) << "three texts and a date";
}

TEST(SimpleEdit, AnEmptyFieldIsAcceptedAsEmpty)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->clear();
    dialog->softKey(7)->click();
    pumpEvents();
    ASSERT_EQ(opener.count(DialogAccepted), 1);
    // An empty field is still accepted, and the record's text is overwritten with empty rather
    // than left at "5".
    EXPECT_TRUE(p.text.isEmpty());
}

// Enter accepts through an event of the dialog's own; when Back comes
// before that event runs, the dialog has already been rejected and the
// queued accept must neither report nor write the typed text back.
TEST(SimpleEdit, AnAcceptQueuedBeforeBackLeavesTheRecordAlone)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->setText(QStringLiteral("9"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog->field(), &enter);
    dialog->softKey(5)->click();
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogRejected);
    EXPECT_EQ(p.text, QStringLiteral("5")) << "the typed text outlived the rejection";
}

// OK pressed after Back while the dialog closes: the opener was told of the
// rejection, so the typed text must not reach its record.
TEST(SimpleEdit, AnAcceptAfterBackLeavesTheRecordAlone)
{
    Opener opener;
    PromptRecord p = pagePrompt();
    QPointer<EzxSimpleEditDialog> dialog = new EzxSimpleEditDialog(&opener, &p);
    dialog->show();
    dialog->field()->setText(QStringLiteral("9"));
    dialog->softKey(5)->click();
    ASSERT_FALSE(dialog.isNull());
    dialog->accept();
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogRejected);
    EXPECT_EQ(p.text, QStringLiteral("5")) << "the typed text outlived the rejection";
}

// The same for every dialog that writes its fields into a record the
// opener gave it: after Back, a late accept changes nothing there.
TEST(DialogBase, AnAcceptAfterBackLeavesEachDialogsRecordAlone)
{
    // Each case opens a dialog over its own record, changes its fields, presses Back, and then
    // calls accept directly while the dialog still exists. The record must still hold the values
    // set here.
    uint32_t colour = 0x00102030;
    HostSettings settings;
    settings.singlePage = false;
    settings.autoEncoding = true;
    settings.encoding = 2;
    QAlien::EditData edit;
    edit.text = QStringLiteral("hello");
    edit.size = 12u << 16;
    edit.colourIsRgb = true;
    edit.colour = 0x102030FF;
    struct Case {
        const char *name;
        // open returns a dialog that is already shown with its fields changed; untouched checks
        // that the record still holds its starting values.
        std::function<EZXBaseDialog *(QWidget *)> open; // shown, with changed fields
        std::function<bool()> untouched;
    } cases[] = {
        {"colour picker",
         [&](QWidget *opener) {
             auto *d = new EzxColourPickerDialog(opener, &colour);
             d->show();
             d->slider(1)->setValue(200);
             return d;
         },
         [&] { return colour == 0x00102030u; }},
        {"contents edit",
         [&](QWidget *opener) {
             auto *d = new EzxContentsEditDialog(opener, nullptr, &edit);
             d->show();
             d->textField()->setText(QStringLiteral("changed"));
             return d;
         },
         [&] {
             return edit.text == QStringLiteral("hello") && !edit.accepted && edit.action == 0 &&
                    edit.colour == 0x102030FFu;
         }},
        {"preferences",
         [&](QWidget *opener) {
             auto *d = new EzxPrefDialog(opener, &settings);
             d->show();
             d->singlePageBox()->setChecked(true);
             d->autoEncodingBox()->setChecked(false);
             d->encodingBox()->setCurrentIndex(7);
             return d;
         },
         [&] { return !settings.singlePage && settings.autoEncoding && settings.encoding == 2; }},
    };
    for (const Case &c : cases) {
        // A new opener for each case, so the single result counted belongs to that dialog alone.
        Opener opener;
        QPointer<EZXBaseDialog> dialog = c.open(&opener);
        dialog->softKey(5)->click();
        ASSERT_FALSE(dialog.isNull()) << c.name;
        dialog->accept();
        pumpEvents();
        ASSERT_EQ(opener.results.size(), 1u) << c.name;
        EXPECT_EQ(opener.results[0].type, DialogRejected) << c.name;
        EXPECT_TRUE(c.untouched()) << c.name << ": the changes outlived the rejection";
    }
}

TEST(SimpleEdit, ThePasswordPromptHidesWhatIsTyped)
{
    Opener opener;
    PromptRecord p;
    p.id = 1;
    auto *dialog = new EzxSimpleEditDialog(&opener, &p);
    // A prompt with id 1 hides its text; the check is made before showing, so echo mode is fixed
    // at construction.
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    dialog->close();
}

TEST(ColourPicker, FieldsAndSlidersInStep)
{
    struct Case {
        int channel;
        const char *typed;
        int slider;
        const char *field;
        // Start colour for cases that give none; the last two cases put the slider at the limit it
        // is pushed toward.
        uint32_t start = 0x12345678;
    } cases[] = {
        {0, "300", 255, "255"}, // clamped, and the field rewritten
        {1, "", 0, ""},         // a cleared field is 0
        {2, "7", 7, "7"},
        {2, "x", 0, "x"}, // not a number: 0
        // The slider already at its limit does not move, yet the field
        // must not keep a number the colour does not have.
        {0, "999", 255, "255", 0x00FF0000},
        {1, "-5", 0, "0", 0x00000000},
    };
    // A value typed into a channel's field sets that channel's slider, and the field is rewritten
    // only when the value had to be clamped.
    for (const Case &c : cases) {
        Opener opener;
        uint32_t colour = c.start;
        auto *dialog = new EzxColourPickerDialog(&opener, &colour);
        dialog->show();
        dialog->field(c.channel)->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(dialog->slider(c.channel)->value(), c.slider) << c.typed;
        EXPECT_EQ(dialog->field(c.channel)->text(), QString::fromLatin1(c.field)) << c.typed;
        dialog->softKey(7)->click();
        pumpEvents();
        // Channel 0 is bits 16 to 23, channel 1 bits 8 to 15 and channel 2 bits 0 to 7; for
        // channel 1 the shift is 16 - 8 = 8.
        const uint32_t shift = 16 - 8 * c.channel;
        EXPECT_EQ((colour >> shift) & 0xFF, uint32_t(c.slider)) << c.typed;
        // Accepting always sets the top byte to 0xFF, whatever the colour held before.
        EXPECT_EQ(colour >> 24, 0xFFu);
        ASSERT_EQ(opener.count(DialogAccepted), 1);
        // The colour picker posts no data with its result; the colour is written through the
        // pointer it was given.
        EXPECT_EQ(opener.results[0].data, nullptr);
    }
}

TEST(ColourPicker, SlidersRewriteTheFieldsAndRejectKeepsTheColour)
{
    Opener opener;
    uint32_t colour = 0x00102030;
    auto *dialog = new EzxColourPickerDialog(&opener, &colour);
    dialog->show();
    // 0x00102030 starts red at 0x10 = 16 and blue at 0x30 = 48.
    EXPECT_EQ(dialog->field(0)->text(), QStringLiteral("16"));
    EXPECT_EQ(dialog->field(2)->text(), QStringLiteral("48"));
    dialog->slider(1)->setValue(200);
    EXPECT_EQ(dialog->field(1)->text(), QStringLiteral("200"));
    // 200 is 0xC8, so the middle byte becomes C8 in 0x10C830; current() does not include the top
    // byte.
    EXPECT_EQ(dialog->current(), 0x10C830u);
    dialog->softKey(5)->click();
    pumpEvents();
    EXPECT_EQ(colour, 0x00102030u);
    EXPECT_EQ(opener.count(DialogRejected), 1);
}

TEST(ColourPicker, AcceptingUnchangedSetsTheTopByte)
{
    Opener opener;
    uint32_t colour = 0x00ABCDEF;
    auto *dialog = new EzxColourPickerDialog(&opener, &colour);
    dialog->show();
    // Accepting without any change still writes the colour back with its top byte set: 0x00ABCDEF
    // becomes 0xFFABCDEF.
    dialog->accept();
    pumpEvents();
    EXPECT_EQ(colour, 0xFFABCDEFu);
}

TEST(HelpDialog, ShowsTheFileOrSaysItIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("help.qht"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes are UTF-8, and the view must show them decoded as UTF-8 and not byte by byte.
    file.write("Page \xC3\xBC"
               "ber");
    file.close();
    Opener opener;
    auto *found = new EzxHelpDialog(&opener, path);
    EXPECT_EQ(found->view()->toPlainText(), QString::fromUtf8("Page \xC3\xBC"
                                                              "ber"));
    found->close();

    // A path that does not exist gives a fixed message instead of an empty view, and the dialog
    // still accepts with null data.
    auto *missing = new EzxHelpDialog(&opener, dir.filePath(QStringLiteral("none.qht")));
    missing->show();
    EXPECT_EQ(missing->view()->toPlainText(), QStringLiteral("Help file missing"));
    missing->softKey(7)->click();
    pumpEvents();
    ASSERT_EQ(opener.count(DialogAccepted), 1);
    EXPECT_EQ(opener.results.back().data, nullptr);
}

TEST(AboutDialog, ShowsTheThreeTexts)
{
    Opener opener;
    // The third text holds "<b>", so the check below shows that the texts are escaped and not read
    // as markup.
    QString texts[3] = {QStringLiteral("2.5"), QStringLiteral("7"), QStringLiteral("A <b> Tester")};
    auto *dialog = new EzxAboutDialog(&opener, texts);
    const QString shown = dialog->view()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("2.5")));
    EXPECT_TRUE(shown.contains(QStringLiteral("A <b> Tester"))) << "the texts are shown as text";
    // The JPEG library's notice travels with the program.
    EXPECT_TRUE(shown.contains(QStringLiteral("Independent JPEG Group")));
    dialog->reject();
    pumpEvents();
    ASSERT_EQ(opener.count(DialogRejected), 1);
    // The about dialog posts the array it was given as its result data.
    EXPECT_EQ(opener.results[0].data, texts);
}

TEST(PrefDialog, AcceptWritesTheRecordRejectLeavesIt)
{
    // The same setup is run with Back and then with OK, so the two outcomes can be compared on
    // identical starting values.
    for (bool accept : {false, true}) {
        Opener opener;
        HostSettings record;
        record.singlePage = false;
        record.autoEncoding = true;
        record.encoding = 2;
        auto *dialog = new EzxPrefDialog(&opener, &record);
        dialog->show();
        // Eight encodings are listed, and the current one is taken from the record's value 2.
        EXPECT_EQ(dialog->encodingBox()->count(), 8);
        EXPECT_EQ(dialog->encodingBox()->currentIndex(), 2);
        dialog->singlePageBox()->setChecked(true);
        dialog->autoEncodingBox()->setChecked(false);
        dialog->encodingBox()->setCurrentIndex(7);
        dialog->softKey(accept ? 7 : 5)->click();
        pumpEvents();
        ASSERT_EQ(opener.results.size(), 1u);
        EXPECT_EQ(opener.results[0].data, &record);
        EXPECT_EQ(record.singlePage, accept);
        EXPECT_EQ(record.autoEncoding, !accept);
        EXPECT_EQ(record.encoding, accept ? 7 : 2);
    }
}

TEST(PrefDialog, AnEncodingOutOfRangeShowsTheFirst)
{
    Opener opener;
    HostSettings record;
    // 40 lies outside the eight entries 0 to 7, so the box shows index 0, and accepting then
    // writes 0 into the record.
    record.encoding = 40;
    auto *dialog = new EzxPrefDialog(&opener, &record);
    EXPECT_EQ(dialog->encodingBox()->currentIndex(), 0);
    dialog->accept();
    pumpEvents();
    EXPECT_EQ(record.encoding, 0);
}

// ".." comes first and the other entries are deliberately unsorted, so the tests can show that the
// dialog keeps the order it is given.
DirSelector folder()
{
    DirSelector s;
    s.path = QStringLiteral("/docs");
    s.entries = {{QStringLiteral(".."), true},
                 {QStringLiteral("zeta.txt"), false},
                 {QStringLiteral("alpha"), true},
                 {QStringLiteral("beta.doc"), false}};
    return s;
}

TEST(DirDialog, EntriesKeepTheSelectorsOrderWithTheirPictures)
{
    Opener opener;
    DirSelector s = folder();
    auto *dialog = new EzxDirDialog(&opener, &s);
    dialog->show();
    ASSERT_EQ(dialog->list()->count(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(dialog->list()->text(i), s.entries[i].name);
    // The list is at least 216 pixels high, and both entry pictures are 32 by 32.
    EXPECT_GE(dialog->list()->minimumHeight(), 216);
    EXPECT_EQ(EzxDirDialog::folderPicture().size(), QSize(32, 32));
    EXPECT_EQ(EzxDirDialog::documentPicture().size(), QSize(32, 32));
    EXPECT_EQ(dialog->caption(), QCoreApplication::translate("DirDialog", "RES_DIR_CAPTION"));
    dialog->close();
}

// Back, then an accept while the dialog closes: the opener hears of the
// rejection alone, and the selector it was given keeps no choice.
TEST(DirDialog, AnAcceptAfterBackLeavesTheSelectionAlone)
{
    Opener opener;
    DirSelector s = folder();
    QPointer<EzxDirDialog> dialog = new EzxDirDialog(&opener, &s);
    dialog->show();
    dialog->list()->setCurrentItem(2);
    dialog->softKey(5)->click();
    ASSERT_FALSE(dialog.isNull());
    dialog->accept();
    pumpEvents();
    ASSERT_EQ(opener.results.size(), 1u);
    EXPECT_EQ(opener.results[0].type, DialogRejected);
    // selected stays at -1, so the selector records no choice after a rejection.
    EXPECT_EQ(s.selected, -1);
}

TEST(DirDialog, AFolderAsksForItsListingAndTheNewEntriesShow)
{
    Opener opener;
    DirSelector s = folder();
    auto *dialog = new EzxDirDialog(&opener, &s);
    std::vector<DirSelector *> asked;
    QObject::connect(dialog, &EzxDirDialog::refresh, [&](DirSelector *sel) {
        asked.push_back(sel);
        // What the main window does: the parent folder's entries.
        sel->path = QString();
        sel->entries = {{QStringLiteral("docs"), true}, {QStringLiteral("readme.txt"), false}};
        // refreshing is set while the listing is pending; the dialog stays disabled until
        // refreshDone is called after it is cleared.
        sel->refreshing = true;
    });
    dialog->show();
    dialog->list()->setCurrentItem(0);
    // Choosing the ".." folder records index 0 in the selector, emits refresh with it once, and
    // disables the list instead of accepting.
    dialog->itemSelected();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(s.selected, 0);
    EXPECT_FALSE(dialog->list()->isEnabled());
    // A choice while the listing is pending changes nothing.
    dialog->itemSelected();
    EXPECT_EQ(asked.size(), 1u);
    s.refreshing = false;
    // refreshDone rebuilds the list from the selector's new entries and enables it again, and
    // posts no result to the opener.
    dialog->refreshDone(&s);
    EXPECT_TRUE(dialog->list()->isEnabled());
    ASSERT_EQ(dialog->list()->count(), 2);
    EXPECT_EQ(dialog->list()->text(0), QStringLiteral("docs"));
    EXPECT_EQ(dialog->list()->text(1), QStringLiteral("readme.txt"));
    pumpEvents();
    EXPECT_TRUE(opener.results.empty());

    // A document accepts later, with the selector.
    dialog->list()->setCurrentItem(1);
    // Choosing a document accepts through a later event, so the result appears only after the
    // pump, with the selector as data and its index in selected.
    dialog->itemSelected();
    EXPECT_TRUE(opener.results.empty());
    pumpEvents();
    ASSERT_EQ(opener.count(DialogAccepted), 1);
    EXPECT_EQ(opener.results[0].data, &s);
    EXPECT_EQ(s.selected, 1);
}

TEST(DirDialog, TheCentreKeyAcceptsTheCurrentItemEvenAFolder)
{
    Opener opener;
    DirSelector s = folder();
    auto *dialog = new EzxDirDialog(&opener, &s);
    dialog->show();
    // Index 2 is the folder "alpha"; the OK key accepts it as the choice instead of asking for its
    // listing.
    dialog->list()->setCurrentItem(2);
    dialog->softKey(7)->click();
    pumpEvents();
    ASSERT_EQ(opener.count(DialogAccepted), 1);
    EXPECT_EQ(s.selected, 2);
}

} // namespace
