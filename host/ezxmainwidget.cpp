// The program's main window.
#include "host/ezxmainwidget.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QtMath>

#include <cstring>

#include "host/blitter.h"
#include "host/desktopkeys.h"
#include "host/hostfiles.h"
#include "host/dialogs/contentseditdialog.h"
#include "host/dialogs/dirdialog.h"
#include "host/dialogs/simpleeditdialog.h"
#include "host/dialogs/smalldialogs.h"

namespace {

QString commonText(const char *key)
{
    return QCoreApplication::translate("MainWidgetCommon", key);
}

// The phone's own keys that the window leaves alone: the soft keys.
bool isSoftKey(int key)
{
    return key == Qt::Key_F1 || key == Qt::Key_F2 || key == Qt::Key_F5;
}

} // namespace

// Dot 0 sits at the top, at (12, 4), and the dots go clockwise in 45-degree steps. For index 3,
// dot 3 is at angle 3π/4 and its centre is (12 + 8·0.707, 12 + 8·0.707) ≈ (17.7, 17.7). It is
// drawn with radius 3 in colours[3 % 3], red, and every other dot is grey with radius 2. Index 8
// lights all eight dots, each in colours[dot % 3].
QPixmap EzxMainWidget::holdFrame(int index)
{
    // A ring of eight dots in red, green, blue and grey; the dot of the
    // frame is lit, and the ninth frame lights them all.
    static const QColor colours[4] = {QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 90, 220),
                                      QColor(128, 128, 128)};
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int dot = 0; dot < 8; dot++) {
        const double angle = dot * M_PI / 4;
        const QPointF centre(12 + 8 * qSin(angle), 12 - 8 * qCos(angle));
        const bool lit = index == 8 || dot == index;
        painter.setBrush(lit ? colours[dot % 3] : colours[3]);
        painter.drawEllipse(centre, lit ? 3.0 : 2.0, lit ? 3.0 : 2.0);
    }
    return pixmap;
}

// The start document is not opened here. It travels in custom event 1000, posted to the window
// itself, as a strdup'd UTF-8 copy that free releases, or as null when there is none, so it is
// handled only once the event loop delivers it.
EzxMainWidget::EzxMainWidget(int &argc, char **argv, QWidget *parent)
    : ZMainWidget(true, parent), MainWidgetCommon(this), m_windowRect(ZGlobal::getScreenR()),
      m_statusHeight(ZGlobal::getGnbR().height()), m_softKeyHeight(ZGlobal::getCstR().height())
{
    setGeometry(m_windowRect);
    if (parent)
        parent->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("vexlanedit"));
    // The start document: the first argument, as the program is run on the
    // desktop (`vexlanedit [document]`); no launcher puts an argument of its
    // own before it here.
    const QString start = HostFiles_startDocument(argc > 1 && argv ? argv[1] : nullptr);
    QCoreApplication::postEvent(
        this, new QCustomEvent(1000, start.isEmpty() ? nullptr : strdup(start.toUtf8().constData()),
                               free));
    m_titleFontSize = 12;
    for (int i = 0; i < 9; i++)
        m_frames[i] = holdFrame(i);
    // The label ignores the mouse, so a press-and-hold on the content beneath the animation still
    // reaches the window.
    m_hold = new QLabel(this);
    m_hold->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hold->resize(24, 24);
    m_hold->hide();
}

EzxMainWidget::~EzxMainWidget()
{
    shutdown();
}

bool EzxMainWidget::init(const char *startDocument)
{
    // 1. The content size.
    m_width = m_windowRect.width();
    // bottom() − top() is one less than the height, so a rectangle spanning rows 0 to 319 gives
    // 319 − 15 = 304.
    m_height = m_fullHeight = m_windowRect.bottom() - m_windowRect.top() - 15;
    // 2. The blitter; a frame buffer it cannot serve ends the program.
    m_blitter = std::make_unique<DirectPainterBlitter>(this, m_width, m_fullHeight);
    // When the blitter cannot serve the frame buffer, the exit is queued and true is returned, so
    // the caller does not report a failed start. The program quits when the event loop runs, and
    // the soft keys are never built; later methods check for that by testing for null.
    if (!m_blitter->probe()) {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        return true;
    }
    // 3. The soft-key bar: menu, full screen, exit.
    m_softKeys = new QFrame(this);
    const QRect bar = ZGlobal::getCstR();
    m_softKeys->resize(bar.size());
    m_menuButton = new ZPushButton(QStringLiteral("CST_Menu"), m_softKeys, 6);
    m_fullButton = new ZPushButton(QString(), m_softKeys, 7);
    m_exitButton = new ZPushButton(QStringLiteral("CST_Exit"), m_softKeys, 5);
    placeSoftKeys();
    connect(m_menuButton, &QPushButton::clicked, this, &EzxMainWidget::showMenu);
    connect(m_exitButton, &QPushButton::clicked, this, &QWidget::close);
    setCSTWidget(m_softKeys);
    // Running this after the bar exists lets it show or hide the soft keys and set the blitter's
    // clip for the current full-screen state.
    contentResized();
    m_softKeys->show();
    // 4. The content's height below the strip and above the soft keys.
    m_height = m_windowRect.bottom() - m_windowRect.top() - m_softKeyHeight - 15;
    // 5. The engine.
    return MainWidgetCommon::init(startDocument);
}

void EzxMainWidget::placeSoftKeys()
{
    // A resize can arrive before init has built the bar.
    if (!m_softKeys || !m_menuButton)
        return;
    // For a width of 240, third is 80: menu 0–80, full screen 80–160, exit 160–240. For 241, the
    // middle button takes the leftover pixel and is 81 wide.
    const int width = m_softKeys->width(), height = m_softKeyHeight, third = width / 3;
    m_menuButton->setGeometry(0, 0, third, height);
    m_fullButton->setGeometry(third, 0, width - 2 * third, height);
    m_exitButton->setGeometry(width - third, 0, third, height);
}

void EzxMainWidget::resizeEvent(QResizeEvent *event)
{
    ZMainWidget::resizeEvent(event);
    placeSoftKeys();
    windowResized();
}

void EzxMainWidget::windowResized()
{
    // The rectangle is kept up to date even before the blitter and bridge exist.
    m_windowRect = geometry();
    if (!m_blitter || !m_bridge)
        return;
    // The window's height as it would be over the status bar: moving it
    // below the bar and back (setRaised) is no new size.
    const int whole = height() + (m_raised ? m_statusHeight : 0);
    const int full = whole - titleHeight;
    const int normal = whole - m_statusHeight - m_softKeyHeight - titleHeight;
    // Without this early return, each move between the two positions would rebuild the blitter and
    // resize the engine's screen.
    if (width() == m_width && full == m_fullHeight && normal == m_height)
        return;
    // The engine gets the new width, normal height and full height before the members change and
    // the blitter is rebuilt at the full height.
    m_bridge->setContentSize(width(), normal, full);
    m_width = width();
    m_height = normal;
    m_fullHeight = full;
    // The clip is carried over to the new blitter only when that blitter passes its probe.
    const QRect clip = m_blitter->clipRect();
    m_blitter = std::make_unique<DirectPainterBlitter>(this, m_width, m_fullHeight);
    if (m_blitter->probe())
        m_blitter->setClipRect(clip);
    contentResized();
    repaintTitle();
}

void EzxMainWidget::showMenu()
{
    QPoint corner;
    // The toolkit computes the popup's corner from the menu button's position.
    ZGlobal::getPopupMenuTopLeft(m_menuButton, m_mainMenu, corner);
    m_mainMenu->exec(corner);
}

void EzxMainWidget::setRaised(bool below)
{
    // Returning early on an unchanged state keeps repeated Hide or FocusOut events from resetting
    // the geometry.
    if (below == m_raised)
        return;
    // The state changes first: the resize that follows is no new content
    // size (windowResized).
    m_raised = below;
    // Below the status bar, the window's top moves to the bar's height; otherwise the top is 0 and
    // the window is raised over the bar.
    m_windowRect.setTop(below ? m_statusHeight : 0);
    setGeometry(m_windowRect);
    if (!below)
        raise();
}

void EzxMainWidget::clearStripPixels()
{
    const int top = geometry().top();
    // Rows are clipped to the frame buffer. For a top of 24, a 16-row strip and a 320-row buffer,
    // rows 24 to 39 are zeroed; a window whose top is at or past the buffer's end clears nothing.
    const int rows = std::min(titleHeight, ZFrameBuffer::height() - top);
    if (top < 0 || rows <= 0)
        return;
    memset(ZFrameBuffer::bits() + size_t(top) * size_t(ZFrameBuffer::lineStep()), 0,
           size_t(rows) * size_t(ZFrameBuffer::lineStep()));
}

void EzxMainWidget::contentResized()
{
    // Full screen covers the status bar, hides the soft keys and lets the blitter draw over the
    // whole widget. Otherwise the window goes under the bar, the keys show, and the clip stops
    // above the key band, never with a negative height.
    if (m_fullScreen) {
        setRaised(false);
        if (m_softKeys)
            m_softKeys->hide();
        if (m_blitter)
            m_blitter->setClipRect(QRect(0, 0, width(), height()));
    } else {
        setRaised(true);
        if (m_softKeys)
            m_softKeys->show();
        if (m_blitter)
            m_blitter->setClipRect(QRect(0, 0, width(), std::max(0, height() - m_softKeyHeight)));
    }
    // The content slot takes the soft keys' band when they hide and gives
    // it back when they show.
    layoutSlots();
    placeSoftKeys();
    clearStripPixels();
    update();
}

// ------------------------------------------------------------ dialogs

// The file dialogs start in the shown document's folder, where there is
// one (a document inside an archive has none of its own on disk).
static void startInDocumentFolder(QFileDialog *dialog, const QString &document)
{
    // With no document, the dialog keeps its own start folder.
    if (document.isEmpty())
        return;
    const QFileInfo info(document);
    if (info.isFile() && info.dir().exists())
        dialog->setDirectory(info.absolutePath());
}

void EzxMainWidget::openDialog()
{
    // The document opens only when the dialog is accepted, and update then repaints what the
    // dialog covered.
    ZOpenDlg dialog(QStringList(QStringLiteral("*")), QStringLiteral("card"), false, this);
    startInDocumentFolder(dialog.dialog(), m_bridge ? m_bridge->documentName() : QString());
    if (dialog.exec() == QDialog::Accepted)
        openDocument(dialog.getFile());
    update();
}

void EzxMainWidget::saveDialog()
{
    // Only kinds 1 and 2 can be saved: kind 1 gets the *.doc filter and kind 2 the *.xls filter.
    // Any other kind, or no bridge, returns without a dialog.
    const int kind = m_bridge ? m_bridge->documentKind() : 0;
    if (kind != 1 && kind != 2)
        return;
    ZSaveDlg dialog(QStringList(kind == 1 ? QStringLiteral("*.doc") : QStringLiteral("*.xls")),
                    QStringLiteral("card"), this);
    startInDocumentFolder(dialog.dialog(), m_bridge->documentName());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The chosen name is kept in m_saveName as well as passed to the engine.
    m_saveName = dialog.getSaveName();
    m_bridge->saveDocument(m_saveName);
}

void EzxMainWidget::alertBox(QString *text)
{
    // The three boxes differ only in their icon and buttons; a null text shows an empty message.
    ZMessageBox::information(
        this, ZSkin::skin()->getPixmap(QStringLiteral("Dialog_Exclamatory_Mark.g")),
        text ? *text : QString(), commonText("RES_OK"), QString(), QString(), 1);
}

void EzxMainWidget::errorBox(QString *text)
{
    ZMessageBox::information(this, ZSkin::skin()->getPixmap(QStringLiteral("Dialog_Error.g")),
                             text ? *text : QString(), commonText("RES_OK"), QString(), QString(),
                             1);
}

bool EzxMainWidget::questionBox(QString *text)
{
    // Only the first button, Yes, returns index 0, so any other way of closing the box counts as
    // No.
    return ZMessageBox::information(
               this, ZSkin::skin()->getPixmap(QStringLiteral("Dialog_Question_Mark.g")),
               text ? *text : QString(), commonText("RES_YES"), commonText("RES_NO"), QString(),
               1) == 0;
}

// Each dialog reports back with event 1001 or 1002 (dialogClosed).
void EzxMainWidget::promptDialog(PromptRecord *prompt)
{
    // The dialogs are modeless and show returns at once; dialogOpened records the kind and payload
    // that the closing event is later matched against.
    dialogOpened(Dialog_prompt, prompt);
    (new EzxSimpleEditDialog(this, prompt))->show();
}

void EzxMainWidget::editDialog(QAlien::EditData *data)
{
    // A null record opens nothing and records no dialog.
    if (!data)
        return;
    m_dialogKind = Dialog_edit;
    dialogOpened(Dialog_edit, data);
    (new EzxContentsEditDialog(this, nullptr, data))->show();
}

// The dialog works on a copy; the settings change only when it is accepted.
void EzxMainWidget::preferencesDialog(HostSettings *settings)
{
    // The copy goes out with the dialog and comes back in the closing event, where dialogClosed
    // deletes it whether or not it was accepted. Null settings start from a default HostSettings.
    auto *copy = new HostSettings(settings ? *settings : HostSettings());
    dialogOpened(Dialog_preferences, copy);
    (new EzxPrefDialog(this, copy))->show();
}

void EzxMainWidget::aboutDialog()
{
    // The array is static, so the pointer given to the dialog stays valid for the dialog's whole
    // life; aboutText reads all three entries.
    static QString texts[3] = {QStringLiteral("1.0"), QStringLiteral("1"),
                               QStringLiteral("personal use")};
    dialogOpened(Dialog_about, texts);
    (new EzxAboutDialog(this, texts))->show();
}

// No dialogOpened call is made here, so no dialog kind is recorded for the help viewer.
void EzxMainWidget::helpDialog()
{
    (new EzxHelpDialog(this))->show();
}

void EzxMainWidget::directoryDialog(int)
{
    dialogOpened(Dialog_directory, &m_selector);
    auto *dialog = new EzxDirDialog(this, &m_selector);
    // The dialog asks the helper to reread the folder, and the helper's completion signal goes
    // back to the same dialog.
    connect(dialog, &EzxDirDialog::refresh, m_helper, &MainWidgetHelper::refreshDir);
    connect(m_helper, &MainWidgetHelper::refreshDirDone, dialog, &EzxDirDialog::refreshDone);
    dialog->show();
}

// ------------------------------------------------------------ state

void EzxMainWidget::busy(bool on)
{
    if (on)
        ZApplication::startShowWaitCursor(0, QString());
    else
        ZApplication::stopShowWaitCursor();
}

void EzxMainWidget::editingMode(QAlien::EditingMode mode)
{
    m_mode = int(mode);
    // The 24 × 24 square around the press point, where the animation sits, is repainted before the
    // label is updated.
    update(QRect(m_pressX - 12, m_pressY - 12, 24, 24));
    drawExtras();
}

void EzxMainWidget::drawExtras()
{
    // The animation shows above the frame buffer's content, in its own
    // small widget.
    if (m_mode != QAlien::ModePressed) {
        // Any mode other than pressed restarts the animation at frame 0 and hides it.
        m_frame = 0;
        m_hold->hide();
        return;
    }
    m_hold->setPixmap(m_frames[m_frame]);
    m_hold->move(m_pressX - 12, m_pressY - 12);
    m_hold->show();
    m_hold->raise();
    // The frames cycle 0, 1, …, 8 (all dots lit) and then back to 0.
    m_frame = m_frame >= 8 ? 0 : m_frame + 1;
}

void EzxMainWidget::closedown()
{
    // Posting the close, instead of closing directly, runs it from the event loop through the
    // Close case of event().
    QCoreApplication::postEvent(this, new QCloseEvent);
}

void EzxMainWidget::docLoaded(bool loaded)
{
    if (m_fullButton) {
        // Disconnecting first keeps repeated docLoaded(true) calls from connecting twice, which
        // would toggle full screen twice per click and so leave it unchanged.
        disconnect(m_fullButton, &QPushButton::clicked, this, &EzxMainWidget::fullScreenSlot);
        m_fullButton->setText(loaded ? commonText("RES_FULLSCREEN") : QString());
        if (loaded)
            connect(m_fullButton, &QPushButton::clicked, this, &EzxMainWidget::fullScreenSlot);
    }
    m_fullButtonOn = loaded;
    MainWidgetCommon::docLoaded(loaded);
}

void EzxMainWidget::fullScreenSlot()
{
    if (m_bridge)
        m_bridge->toggleFullScreen();
}

// ------------------------------------------------------------ events

bool EzxMainWidget::handleKey(QKeyEvent *event, bool pressed)
{
    if (!m_bridge)
        return false;
    const int key = event->key();
    // Returning false makes event() ignore the soft keys, leaving them to the toolkit.
    if (isSoftKey(key))
        return false;
    const DesktopBinding binding = DesktopKeys_binding(key, event->modifiers());
    // A bound command consumes both its press and its release, but runs only on the press;
    // Desktop_engineKey falls through so that the engine gets the key.
    if (binding.command != Desktop_none && binding.command != Desktop_engineKey) {
        // A command runs on its press (F3 again on each repeat).
        if (pressed && (!event->isAutoRepeat() || binding.command == Desktop_findAgain))
            desktopCommand(binding.command);
        return true;
    }
    if (pressed)
        keyPress(event);
    else
        keyRelease(event);
    return true;
}

void EzxMainWidget::dialogClosed(QEvent *event, bool accepted)
{
    auto *custom = static_cast<QCustomEvent *>(event);
    // Ownership of the payload leaves the event for the edit, prompt and preferences kinds; the
    // directory kind and any others leave it in the event.
    switch (takeDialogKind(custom->data())) {
    case Dialog_edit:
        if (m_bridge)
            m_bridge->editDone(static_cast<QAlien::EditData *>(custom->takeData()));
        break;
    case Dialog_prompt:
        promptClosed(static_cast<PromptRecord *>(custom->takeData()), accepted);
        break;
    case Dialog_preferences: {
        std::unique_ptr<HostSettings> copy(static_cast<HostSettings *>(custom->takeData()));
        if (accepted && copy)
            settingsChanged(*copy);
        break;
    }
    case Dialog_directory: directoryClosed(accepted); break;
    default: break;
    }
    // Clearing the kind after every close lets the next dialog start from none.
    m_dialogKind = Dialog_none;
}

// The engine refuses to stop while the document has edits that are not
// saved: the user decides whether to close without them.
bool EzxMainWidget::closeDiscardingEdits()
{
    // When nothing can be saved, no question is asked and false is returned, so the window stays
    // open.
    if (!m_bridge || !m_bridge->canSave())
        return false;
    // Cancel is the default, and any answer but Discard, including closing the box, keeps the
    // window and its edits.
    if (QMessageBox::question(
            this, tr("Unsaved changes"),
            tr("The document has changes that are not saved. Close without saving them?"),
            QMessageBox::Discard | QMessageBox::Cancel,
            QMessageBox::Cancel) != QMessageBox::Discard)
        return false;
    m_bridge->stopDiscarding();
    return true;
}

bool EzxMainWidget::event(QEvent *e)
{
    // filterEvent sees every event before the cases below.
    if (filterEvent(e))
        return true;
    switch (int(e->type())) {
    // Hiding or losing focus, except to a popup such as the menu, moves the window under the
    // status bar; showing it raises the window over the bar.
    case QEvent::Hide: setRaised(true); break;
    case QEvent::FocusOut:
        if (static_cast<QFocusEvent *>(e)->reason() != Qt::PopupFocusReason)
            setRaised(true);
        break;
    case QEvent::Show: setRaised(false); break;
    case QEvent::WindowActivate:
        if (m_blitter) {
            // setRaised ignores an unchanged state, so passing through normal mode first and then
            // back to full screen re-applies the geometry, the soft keys and the clip on
            // activation.
            const bool full = m_fullScreen;
            m_fullScreen = false;
            contentResized();
            if (full) {
                m_fullScreen = true;
                contentResized();
            }
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (handleKey(static_cast<QKeyEvent *>(e), e->type() == QEvent::KeyPress))
            return true;
        // Unhandled keys are ignored and skip ZMainWidget::event, so they propagate to the parent.
        e->ignore();
        return false;
    case 1001:
    // Event 1001 reports an accepted dialog and 1002 a rejected one.
    case 1002: dialogClosed(e, int(e->type()) == 1001); return true;
    case QEvent::Close:
        // The program exits when there is no bridge, when the engine agrees to stop, or when the
        // user discards the edits; otherwise the close is ignored and the window stays.
        if (!m_bridge || m_bridge->stop() || closeDiscardingEdits()) {
            e->accept();
            QApplication::exit(0);
        } else {
            e->ignore();
        }
        return true;
    default: break;
    }
    return ZMainWidget::event(e);
}
