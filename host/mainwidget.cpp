// The platform-neutral half of the main window.
#include "host/mainwidget.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

#include "host/blitter.h"
#include "host/desktopkeys.h"
#include "host/guihost.h"
#include "host/toolkit/toolkit.h"

namespace {

// The one main window of the process.
MainWidgetCommon *instance = nullptr;

// Looks up the key in the "MainWidgetCommon" translation context, so every menu label, title, hint
// and alert key in this window resolves through the installed translator.
QString menuText(const char *key)
{
    return QCoreApplication::translate("MainWidgetCommon", key);
}

// The strip's markers: a frame for the normal view, four corners for full
// screen; 12 x 12 pixels in the strip's text colour.
QPixmap markerIcon(bool full, const QColor &colour)
{
    // For a full-screen marker each corner draws two four-pixel strokes that bend outward to the
    // pixmap's edges: the corner at x = 8, y = 8 gets a line from (8,11) to (11,11) and one from
    // (11,8) to (11,11). The normal marker is the outline from 0 to 11 with a bar at y = 3.
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(colour);
    if (full) {
        for (int x : {0, 8})
            for (int y : {0, 8}) {
                painter.drawLine(x, y + (y ? 3 : 0), x + 3, y + (y ? 3 : 0));
                painter.drawLine(x + (x ? 3 : 0), y, x + (x ? 3 : 0), y + 3);
            }
    } else {
        painter.drawRect(0, 0, 11, 11);
        painter.drawLine(0, 3, 11, 3);
    }
    return pixmap;
}

} // namespace

void MainWidgetHelper::editContents(QAlien::EditData *data)
{
    // The window opens the contents edit dialog on the record.
    m_owner->editDialog(data);
}

MainWidgetCommon::MainWidgetCommon(QWidget *window) : m_window(window), m_recent(10)
{
    // Only the first window registers itself; a later one asks the application to quit with status
    // 1 and stays unregistered, so filterEvent's start event does nothing for it.
    if (instance) {
        QApplication::exit(1);
        return;
    }
    instance = this;
    m_helper = new MainWidgetHelper(this);
    buildMenus();
}

MainWidgetCommon::~MainWidgetCommon()
{
    // The bridge is deleted before the helper, so its signal connections to the helper end first.
    delete m_bridge;
    m_bridge = nullptr;
    delete m_mainMenu;
    delete m_helper;
    if (instance == this)
        instance = nullptr;
}

void MainWidgetCommon::shutdown()
{
    delete m_bridge;
    m_bridge = nullptr;
    if (m_blitter)
        m_blitter->setGeometry();
}

int MainWidgetCommon::heapBytesFor(const QString &kilobytes)
{
    bool ok = false;
    // Kilobytes come from a text such as "512", giving 524288 bytes. Anything unparsable, zero,
    // negative or above INT32_MAX >> 10 (2097151 KB, whose bytes still fit an int) falls back to
    // the default heap.
    qlonglong kb = kilobytes.trimmed().toLongLong(&ok);
    // The heap's size is an int of bytes.
    if (!ok || kb <= 0 || kb > (qlonglong(INT32_MAX) >> 10))
        return int(HostGui_defaultHeap);
    return int(kb << 10);
}

// ------------------------------------------------------------ menus

void MainWidgetCommon::buildMenus()
{
    // The submenus are made with their parent menu, and each one reports its choices through
    // activated(int) to the same helper slot, so one id space serves every menu.
    m_mainMenu = new QPopupMenu(nullptr, "main");
    m_fileMenu = new QPopupMenu(m_mainMenu, "file");
    m_recentMenu = new QPopupMenu(m_fileMenu, "recent");
    m_viewMenu = new QPopupMenu(m_mainMenu, "view");
    m_documentMenu = new QPopupMenu(m_mainMenu, "document");

    m_fileMenu->insertItem(menuText("RES_MENU_OPEN"), Menu_open);
    m_fileMenu->insertItem(menuText("RES_MENU_SAVE"), Menu_save);
    m_fileMenu->insertItem(menuText("RES_MENU_RECENT"), m_recentMenu, Menu_recent);

    m_viewMenu->setCheckable(true);
    m_viewMenu->insertItem(menuText("RES_MENU_NEXTPAGE"), Menu_nextPage);
    m_viewMenu->insertItem(menuText("RES_MENU_PREVPAGE"), Menu_prevPage);
    m_viewMenu->insertSeparator();
    m_viewMenu->insertItem(menuText("RES_MENU_FITWIDTH"), Menu_fitWidth);
    m_viewMenu->insertItem(menuText("RES_MENU_FITHEIGHT"), Menu_fitHeight);
    m_viewMenu->insertSeparator();
    m_viewMenu->insertItem(menuText("RES_MENU_ROTATEDOC"), Menu_rotate);
    m_viewMenu->insertSeparator();
    m_viewMenu->insertItem(menuText("RES_MENU_REFLOW"), Menu_reflow);

    m_documentMenu->insertItem(menuText("RES_MENU_GOTOPAGE"), Menu_gotoPage);
    m_documentMenu->insertItem(menuText("RES_MENU_GOTOELEMENT"), Menu_gotoElement);
    m_documentMenu->insertSeparator();
    m_documentMenu->insertItem(menuText("RES_MENU_SEARCH"), Menu_search);
    m_documentMenu->insertItem(menuText("RES_MENU_SEARCH_AGAIN"), Menu_searchAgain);
    m_documentMenu->insertSeparator();
    m_documentMenu->insertItem(menuText("RES_MENU_COPY"), Menu_copy);

    m_mainMenu->insertItem(menuText("RES_MENU_FILE"), m_fileMenu, Menu_file);
    m_mainMenu->insertItem(menuText("RES_MENU_VIEW"), m_viewMenu, Menu_view);
    m_mainMenu->insertItem(menuText("RES_MENU_DOCUMENT"), m_documentMenu, Menu_document);
    m_mainMenu->insertSeparator();
    m_mainMenu->insertItem(menuText("RES_MENU_PREFERENCES"), Menu_preferences);
    m_mainMenu->insertItem(menuText("RES_MENU_HELP"), Menu_help);
    m_mainMenu->insertItem(menuText("RES_MENU_ABOUT"), Menu_about);

    for (QPopupMenu *menu : {m_mainMenu, m_fileMenu, m_recentMenu, m_viewMenu, m_documentMenu})
        QObject::connect(menu, SIGNAL(activated(int)), m_helper, SLOT(menuSelectedSlot(int)));
    QObject::connect(m_mainMenu, SIGNAL(aboutToShow()), m_helper, SLOT(menuAboutToShowSlot()));
}

// A pure mapping from a menu state to an item's enabled flag. With no page information both page
// counters are 0, so next, previous and go-to-page are all off.
bool MainWidgetCommon::menuEnabled(int id, const MenuState &s)
{
    switch (id) {
    // Saving an unedited copy under a new name is a habit: the document
    // need not have changed, only allow saving.
    case Menu_save: return s.editable;
    case Menu_recent: return s.hasRecent;
    case Menu_searchAgain: return s.searchAgain;
    case Menu_copy: return s.selection;
    case Menu_reflow: return s.reflowAvailable;
    case Menu_nextPage: return s.currentPage < s.pageCount;
    case Menu_prevPage: return s.currentPage > 1;
    case Menu_gotoPage: return s.pageCount > 1;
    case Menu_gotoElement: return s.spreadsheet;
    case Menu_view:
    case Menu_document: return s.loaded;
    default: return true;
    }
}

MenuState MainWidgetCommon::menuState() const
{
    MenuState s;
    s.loaded = m_documentLoaded;
    // The state starts from defaults and is filled from the bridge only when the engine exists;
    // without it, every engine-derived flag keeps its default.
    s.canSave = m_bridge && m_bridge->canSave();
    if (m_bridge) {
        const EditModeReport &record = m_bridge->editingRecord();
        s.editable = record.editable && record.savable;
        s.spreadsheet = record.defaults[1] != 0;
        s.reflowAvailable = m_bridge->reflowAvailable();
        s.selection = m_bridge->hasSelection();
    }
    s.searchAgain = m_searchAgain;
    s.reflowOn = m_reflowOn;
    s.hasRecent = !m_recent.entries().isEmpty();
    s.currentPage = m_currentPage;
    s.pageCount = m_pageCount;
    return s;
}

void MainWidgetCommon::updateMenus(const MenuState &s)
{
    // The recent menu is rebuilt on every opening. Item n gets id Menu_recentBase + n, and
    // menuSelected maps it back by index. Its label is the text after the last slash, or the whole
    // path when there is none: "/home/a/b.pdf" shows "b.pdf".
    m_recentMenu->clear();
    const QStringList &entries = m_recent.entries();
    for (int n = 0; n < entries.size(); n++) {
        const QString &path = entries.at(n);
        m_recentMenu->insertItem(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1),
                                 Menu_recentBase + n);
    }
    m_fileMenu->setItemEnabled(Menu_save, menuEnabled(Menu_save, s));
    m_fileMenu->setItemEnabled(Menu_recent, menuEnabled(Menu_recent, s));
    m_documentMenu->setItemEnabled(Menu_searchAgain, menuEnabled(Menu_searchAgain, s));
    m_documentMenu->setItemEnabled(Menu_copy, menuEnabled(Menu_copy, s));
    m_viewMenu->setItemChecked(Menu_reflow, s.reflowOn);
    for (int id : {Menu_reflow, Menu_nextPage, Menu_prevPage})
        m_viewMenu->setItemEnabled(id, menuEnabled(id, s));
    for (int id : {Menu_gotoPage, Menu_gotoElement})
        m_documentMenu->setItemEnabled(id, menuEnabled(id, s));
    for (int id : {Menu_view, Menu_document})
        m_mainMenu->setItemEnabled(id, menuEnabled(id, s));
}

void MainWidgetCommon::menuAboutToShow()
{
    updateMenus(menuState());
}

void MainWidgetCommon::menuSelected(int id)
{
    // Recent entries are tested first, so Menu_recentBase must lie above every fixed id. The index
    // is rechecked against the current list before it is opened.
    if (id >= Menu_recentBase) {
        const QStringList &entries = m_recent.entries();
        if (id - Menu_recentBase < entries.size())
            openDocument(entries.at(id - Menu_recentBase));
        return;
    }
    switch (id) {
    case Menu_open: openDialog(); break;
    case Menu_save: saveDialog(); break;
    case Menu_nextPage:
        if (m_bridge)
            m_bridge->pageStep(1);
        break;
    case Menu_prevPage:
        if (m_bridge)
            m_bridge->pageStep(-1);
        break;
    case Menu_fitWidth:
        if (m_bridge)
            m_bridge->fitWidth();
        break;
    case Menu_fitHeight:
        if (m_bridge)
            m_bridge->fitHeight();
        break;
    case Menu_rotate:
        if (m_bridge)
            m_bridge->rotate();
        break;
    case Menu_reflow:
        m_reflowOn = !m_reflowOn;
        if (m_bridge)
            m_bridge->setReflow(m_reflowOn);
        break;
    case Menu_gotoPage: prompt("GOTOPAGE", QString(), Menu_gotoPage); break;
    case Menu_gotoElement: prompt("GOTOELEMENT", QString(), Menu_gotoElement); break;
    case Menu_search:
        // A new search cancels any running one before the prompt opens.
        if (m_bridge)
            m_bridge->cancelSearch();
        prompt("SEARCH", QString(), Menu_search);
        break;
    case Menu_searchAgain:
        if (m_bridge)
            m_bridge->searchAgain();
        break;
    case Menu_copy: copySelection(); break;
    case Menu_preferences:
        // The dialog kind is set before each dialog opens, so takeDialogKind can fall back on it
        // for a dialog that never registered its data.
        m_dialogKind = Dialog_preferences;
        preferencesDialog(&m_settings);
        break;
    case Menu_help:
        m_dialogKind = Dialog_help;
        helpDialog();
        break;
    case Menu_about:
        m_dialogKind = Dialog_about;
        aboutDialog();
        break;
    default: break;
    }
}

// ------------------------------------------------------------ dialogs

void MainWidgetCommon::dialogOpened(int kind, const void *data)
{
    if (data)
        m_openDialogs.insert(data, kind);
}

// A null record is Dialog_none. A record given to dialogOpened returns its kind once and is
// forgotten. Any other record gets the kind last set by menuSelected, prompt or zipEntry.
int MainWidgetCommon::takeDialogKind(const void *data)
{
    if (!data)
        return Dialog_none;
    const auto it = m_openDialogs.find(data);
    if (it == m_openDialogs.end())
        return m_dialogKind;
    const int kind = it.value();
    m_openDialogs.erase(it);
    return kind;
}

// ------------------------------------------------------------ prompts

void MainWidgetCommon::prompt(const char *kind, const QString &text, int id)
{
    // Keys are built from the kind: "GOTOPAGE" reads "RES_TITLE_GOTOPAGE" and "RES_HINT_GOTOPAGE".
    // The record is owned from here on by whoever closes the prompt, and promptClosed deletes it.
    auto *p = new PromptRecord;
    p->title = menuText(QByteArray("RES_TITLE_").append(kind).constData());
    p->hint = menuText(QByteArray("RES_HINT_").append(kind).constData());
    p->text = text;
    p->id = id;
    // The page prompt names the pages there are.
    if (id == Menu_gotoPage && m_pageCount > 0)
        p->hint = menuText("RES_HINT_GOTOPAGERANGE").arg(m_pageCount);
    m_dialogKind = Dialog_prompt;
    promptDialog(p);
}

void MainWidgetCommon::promptClosed(PromptRecord *p, bool accepted)
{
    if (!p)
        return;
    if (m_bridge) {
        switch (p->id) {
        // Id 1 is the password prompt opened by getPassword. A cancelled prompt still answers the
        // engine, with an empty password.
        case 1: m_bridge->passwordEntered(accepted ? p->text : QString()); break;
        case Menu_gotoPage:
            if (accepted)
                gotoPageNumber(p->text);
            break;
        case Menu_gotoElement:
            if (accepted)
                m_bridge->gotoElement(p->text);
            break;
        case Menu_search:
            if (accepted) {
                m_bridge->startSearch(p->text);
                m_searchAgain = true;
            }
            break;
        default: break;
        }
    }
    // The record is deleted even when there is no engine, so each prompt's record is freed exactly
    // once on closing.
    delete p;
}

void MainWidgetCommon::gotoPageNumber(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    // A page count of 0 means no count is known, so only the lower bound is checked then. With 5
    // pages, "7" raises the alert with 7 and 5 filled in.
    if (!ok || number < 1 || (m_pageCount > 0 && number > m_pageCount)) {
        // A page the document does not have is said, not ignored.
        QString message = menuText("RES_ALERT_NOSUCHPAGE").arg(text.trimmed()).arg(m_pageCount);
        errorBox(&message);
        return;
    }
    // Only reached from promptClosed, which has already checked that the bridge exists.
    m_bridge->gotoPage(number);
}

void MainWidgetCommon::getPassword(const QString &text)
{
    prompt("PASSWORD", text, 1);
}

void MainWidgetCommon::askQuestion(QAlien::Question *question)
{
    // The engine's question is answered in place: 1 for yes, 0 otherwise.
    if (question)
        question->answer = questionBox(&question->text) ? 1 : 0;
}

// ------------------------------------------------------------ start-up

bool MainWidgetCommon::init(const char *startDocument)
{
    m_titleColour = QColor(255, 255, 255);
    m_titleBackground = QColor(40, 60, 110);
    m_normalIcon = markerIcon(false, m_titleColour);
    m_fullIcon = markerIcon(true, m_titleColour);
    if (m_normalIcon.isNull() || m_fullIcon.isNull())
        return false;
    // The strip's font: "Arial" is drawn with Liberation Sans here.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));

    // The heap size is itself a translated string read as kilobytes, so a translation can change
    // the engine's heap.
    const int heap = heapBytesFor(menuText("RES_MEMORY_HEAP_KB"));
    m_bridge = new QAlien(heap, m_width, m_height, m_fullHeight);
    // The window may grow to the screen's size.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_bridge->setMaximumSize(screen->size().width(), screen->size().height() - titleHeight);
    QAlien *b = m_bridge;
    MainWidgetHelper *h = m_helper;
    // All notices are connected before the bridge's init, so signals sent while the engine starts
    // reach the window.
    QObject::connect(b, &QAlien::screenUpdateAvailable, h, &MainWidgetHelper::renderUpdate);
    QObject::connect(b, &QAlien::busy, h, &MainWidgetHelper::busy);
    QObject::connect(b, &QAlien::closedown, h, &MainWidgetHelper::closedown);
    QObject::connect(b, &QAlien::editContents, h, &MainWidgetHelper::editContents);
    QObject::connect(b, &QAlien::showAlert, h, &MainWidgetHelper::showAlert);
    QObject::connect(b, &QAlien::showError, h, &MainWidgetHelper::showError);
    QObject::connect(b, &QAlien::saved, h, &MainWidgetHelper::saved);
    QObject::connect(b, &QAlien::askQuestion, h, &MainWidgetHelper::askQuestion);
    QObject::connect(b, &QAlien::editingMode, h, &MainWidgetHelper::editingMode);
    QObject::connect(b, &QAlien::pageInfo, h, &MainWidgetHelper::pageInfo);
    QObject::connect(b, &QAlien::locInfo, h, &MainWidgetHelper::locInfo);
    QObject::connect(b, &QAlien::docLoaded, h, &MainWidgetHelper::docLoaded);
    QObject::connect(b, &QAlien::docNamed, h, &MainWidgetHelper::docNamed);
    QObject::connect(b, &QAlien::resizeCompleted, h, &MainWidgetHelper::resizeCompleted);
    QObject::connect(b, &QAlien::getPassword, h, &MainWidgetHelper::getPassword);
    QObject::connect(b, &QAlien::zipEntry, h, &MainWidgetHelper::zipEntry);
    if (auto *app = qobject_cast<ZApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &ZApplication::signalOpenDoc, h, &MainWidgetHelper::openDoc);

    m_startDocument = startDocument ? QString::fromUtf8(startDocument) : QString();
    if (!m_bridge->init(m_startDocument)) {
        // After a failed start the bridge is null, and every method that uses it checks for that.
        delete m_bridge;
        m_bridge = nullptr;
        return false;
    }
    m_bridge->setDesktopSelection(true);
    m_settingsPath = HostFiles_path(".vexlaneditrc");
    // Stored settings reach the engine only when the file could be read; otherwise the engine
    // keeps its own defaults.
    if (HostSettings_read(m_settingsPath, &m_settings))
        m_bridge->applySettings(m_settings.singlePage, m_settings.autoEncoding,
                                m_settings.encoding);
    return true;
}

void MainWidgetCommon::settingsChanged(const HostSettings &settings)
{
    m_settings = settings;
    if (m_bridge)
        m_bridge->applySettings(m_settings.singlePage, m_settings.autoEncoding,
                                m_settings.encoding);
    // The write falls back to the default path when init never set one.
    HostSettings_write(m_settingsPath.isEmpty() ? HostFiles_path(".vexlaneditrc") : m_settingsPath,
                       m_settings);
}

// ------------------------------------------------------------ input

void MainWidgetCommon::keyPress(QKeyEvent *event)
{
    if (m_bridge)
        m_bridge->processKeyEvent(event, true);
}

void MainWidgetCommon::keyRelease(QKeyEvent *event)
{
    if (m_bridge)
        m_bridge->processKeyEvent(event, false);
}

void MainWidgetCommon::mousePress(QMouseEvent *event)
{
    // The press point is kept, and the content sees coordinates below the strip: a press at y = 30
    // with a 20-pixel strip reaches the engine at y = 10.
    const QPoint p = event->position().toPoint();
    m_pressX = p.x();
    m_pressY = p.y();
    if (p.y() < titleHeight && m_documentLoaded) {
        // The title strip switches full screen; its release is no tap.
        if (m_bridge)
            m_bridge->toggleFullScreen();
        // After a press on the strip, the moves and the release that follow are swallowed, until
        // that release clears the flag.
        m_ignoreRelease = true;
        return;
    }
    if (m_bridge)
        m_bridge->mouseEvent(p.x(), p.y() - titleHeight, 0);
}

void MainWidgetCommon::mouseRelease(QMouseEvent *event)
{
    if (m_ignoreRelease) {
        m_ignoreRelease = false;
        return;
    }
    const QPoint p = event->position().toPoint();
    if (m_bridge)
        m_bridge->mouseEvent(p.x(), p.y() - titleHeight, 1);
}

void MainWidgetCommon::mouseMove(QMouseEvent *event)
{
    if (m_ignoreRelease)
        return;
    const QPoint p = event->position().toPoint();
    if (m_bridge)
        m_bridge->mouseEvent(p.x(), p.y() - titleHeight, 2);
}

void MainWidgetCommon::mouseDoubleClick(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (p.y() < titleHeight && m_documentLoaded) {
        // A quick second press on the strip is a press like the first:
        // every press switches full screen, and its release is no tap.
        if (m_bridge)
            m_bridge->toggleFullScreen();
        m_ignoreRelease = true;
        return;
    }
    if (m_bridge)
        m_bridge->mouseEvent(p.x(), p.y() - titleHeight, 3);
}

void MainWidgetCommon::wheel(QWheelEvent *event)
{
    if (!m_bridge)
        return;
    // One notch is 120 eighths of a degree; touchpads send less at a time.
    constexpr int notch = 120;
    constexpr int scrollPerNotch = 48;
    const QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // With Control held, each whole notch of vertical turn is one zoom step, and the leftover
        // stays for the next event. Any horizontal remainder is dropped so it cannot leak into a
        // later scroll.
        m_wheelX = 0;
        m_wheelY += delta.y();
        while (m_wheelY >= notch) {
            m_wheelY -= notch;
            m_bridge->zoomStep(true);
        }
        while (m_wheelY <= -notch) {
            m_wheelY += notch;
            m_bridge->zoomStep(false);
        }
        return;
    }
    // The remainders are kept in pixels times a notch, so that no part of
    // a small turn is lost.
    m_wheelX += delta.x() * scrollPerNotch;
    m_wheelY += delta.y() * scrollPerNotch;
    // Example: a touchpad sending 7 adds 336. That scrolls 2 pixels and keeps 96, and a full notch
    // of 120 scrolls 48 pixels. Division truncates toward zero, so a negative remainder keeps its
    // sign.
    const int dx = m_wheelX / notch, dy = m_wheelY / notch;
    m_wheelX -= dx * notch;
    m_wheelY -= dy * notch;
    // The wheel turned away from the reader (positive) shows what is above:
    // the content moves down, as a drag down would move it.
    m_bridge->wheel(dx, dy);
}

void MainWidgetCommon::desktopCommand(int command)
{
    switch (command) {
    case Desktop_find:
        if (m_documentLoaded)
            menuSelected(Menu_search);
        break;
    case Desktop_findAgain:
        // Find-again starts a fresh search when no search has been run since the document loaded.
        if (m_searchAgain)
            menuSelected(Menu_searchAgain);
        else if (m_documentLoaded)
            menuSelected(Menu_search);
        break;
    case Desktop_gotoPage:
        if (m_documentLoaded && m_pageCount > 1)
            menuSelected(Menu_gotoPage);
        break;
    case Desktop_fullScreen:
        if (m_documentLoaded && m_bridge)
            m_bridge->toggleFullScreen();
        break;
    case Desktop_open: menuSelected(Menu_open); break;
    case Desktop_quit:
        if (m_window)
            m_window->close();
        break;
    case Desktop_copy: copySelection(); break;
    case Desktop_select:
        // The engine does nothing when nothing is focused.
        if (m_bridge)
            m_bridge->selectFocus();
        break;
    default: break;
    }
}

bool MainWidgetCommon::copySelection()
{
    return m_bridge && m_bridge->copySelection();
}

bool MainWidgetCommon::filterEvent(QEvent *event)
{
    // Handled events return true so they go no further; any other event returns false and takes
    // its normal course.
    switch (int(event->type())) {
    case QEvent::Wheel: wheel(static_cast<QWheelEvent *>(event)); return true;
    case QEvent::MouseButtonPress: mousePress(static_cast<QMouseEvent *>(event)); return true;
    case QEvent::MouseButtonRelease: mouseRelease(static_cast<QMouseEvent *>(event)); return true;
    case QEvent::MouseButtonDblClick:
        mouseDoubleClick(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseMove: mouseMove(static_cast<QMouseEvent *>(event)); return true;
    case QEvent::Paint: {
        // The frame buffer shows beneath the window by itself; the window
        // paints its extras and the strip.
        drawExtras();
        // The painter is made only after drawExtras, inside the window's paint event.
        QPainter painter(m_window);
        paintTitle(painter);
        return true;
    }
    case 1000: {
        // A second main window only waits for the application to quit.
        if (instance != this)
            return true;
        // Event 1000 carries the start document's path as its data. A failed start ends the
        // process with status 0.
        auto *start = static_cast<QCustomEvent *>(event);
        if (!init(static_cast<const char *>(start->data())))
            exit(0);
        return true;
    }
    default: return false;
    }
}

// ------------------------------------------------------------ engine notices

void MainWidgetCommon::renderUpdate(const short *pixels, int x, int y, int w, int h)
{
    if (!m_blitter)
        return;
    if (m_bridge)
        m_blitter->setSourceRowBytes(m_bridge->updateRowBytes());
    // QRect's two-corner form is inclusive, so the far corner is at w - 1 and h - 1, shifted down
    // past the strip: x = 0, y = 0, w = 10, h = 5 covers (0, strip) to (9, strip + 4).
    QRect rect(QPoint(x, y + titleHeight), QPoint(x + w - 1, y + titleHeight + h - 1));
    m_blitter->blit(pixels, &rect);
}

void MainWidgetCommon::docLoaded(bool loaded)
{
    if (loaded) {
        // The title is the path last asked for, set by openDocument or docNamed. Loading either
        // way clears search-again.
        m_title = m_startDocument;
        m_recent.add(m_title);
        m_documentLoaded = true;
    } else {
        m_currentPage = 0;
        m_title.clear();
        m_documentLoaded = false;
    }
    m_searchAgain = false;
    repaintTitle();
}

void MainWidgetCommon::docNamed(const QString &name)
{
    // The name is kept even before loading, so a later docLoaded takes it as the title.
    m_startDocument = name;
    if (m_documentLoaded) {
        m_title = name;
        repaintTitle();
    }
}

void MainWidgetCommon::pageInfo(QString *text)
{
    if (text) {
        m_pageText = *text;
        m_currentPage = m_bridge ? m_bridge->currentPage() : 0;
        m_pageCount = m_bridge ? m_bridge->pageCount() : 0;
    } else {
        // Without page text the counters drop to 0, which turns off next, previous and go-to-page.
        m_pageText = QStringLiteral("-/-");
        m_currentPage = m_pageCount = 0;
    }
    repaintTitle();
}

void MainWidgetCommon::locInfo(QString *text)
{
    m_locationText = text ? *text : QString();
    repaintTitle();
}

void MainWidgetCommon::resized(int height)
{
    // Full screen is recognised only by the height equal to m_fullHeight; unchanged heights do
    // nothing.
    bool full = height == m_fullHeight;
    if (full == m_fullScreen)
        return;
    m_fullScreen = full;
    contentResized();
    repaintTitle();
}

void MainWidgetCommon::saved(bool ok)
{
    if (!ok)
        return;
    // A successful save renames the title to m_saveName and adds it to the recent list.
    m_title = m_saveName;
    m_recent.add(m_title);
    repaintTitle();
}

void MainWidgetCommon::openDocument(const QString &path)
{
    if (path.isEmpty() || !m_bridge)
        return;
    m_startDocument = path;
    // The rotation is reset before the new document opens.
    m_bridge->resetRotation();
    m_bridge->openDocument(path);
}

void MainWidgetCommon::repaintTitle()
{
    // Only the strip's area is repainted.
    if (m_window)
        m_window->update(0, 0, m_width, titleHeight);
}

QString MainWidgetCommon::titleRightText() const
{
    // With location "B3" and pages "2/5" this gives "B3 | 2/5". A one-page document shows only its
    // location.
    QString right = m_locationText;
    // No empty place before the page: the bar only parts the two.
    if (m_pageCount > 1)
        right += (right.isEmpty() ? QString() : QStringLiteral(" | ")) + m_pageText;
    return right;
}

void MainWidgetCommon::paintTitle(QPainter &painter)
{
    // The strip's full width is its own, with the window's width used while m_width is not yet
    // set.
    const int width = m_width > 0 ? m_width : m_window->width();
    painter.fillRect(0, 0, width, titleHeight, m_titleBackground);
    if (!m_documentLoaded)
        return;
    // The marker sits 15 pixels from the right, and the texts stop 20 pixels from the right to
    // leave it room.
    painter.drawPixmap(width - 15, 1, m_fullScreen ? m_fullIcon : m_normalIcon);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(m_titleFontSize);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(m_titleColour);
    const QString right = titleRightText();
    const QRect rightArea(QPoint(width / 2, 0), QPoint(width - 20, titleHeight - 1));
    QRect used;
    painter.drawText(rightArea, Qt::AlignRight | Qt::AlignVCenter, right, &used);
    const QString name = m_title.mid(m_title.lastIndexOf(QLatin1Char('/')) + 1);
    // The name ends 4 pixels before where the right text was drawn. std::max keeps its rectangle
    // from turning inside out when the right text fills the strip.
    const int end = right.isEmpty() ? width - 20 : used.left() - 4;
    painter.drawText(QRect(QPoint(2, 0), QPoint(std::max(2, end), titleHeight - 1)),
                     Qt::AlignLeft | Qt::AlignVCenter, name);
}

// ------------------------------------------------------------ archive folders

QString MainWidgetCommon::selectedPath() const
{
    // The caller must have checked that the selection is in range. ".." climbs one level: "a/b/c"
    // gives "a/b", and a path with no slash gives an empty one.
    const DirEntry &entry = m_selector.entries.at(m_selector.selected);
    if (entry.name == QLatin1String(".."))
        return m_selector.path.left(
            std::max<qsizetype>(0, m_selector.path.lastIndexOf(QLatin1Char('/'))));
    return m_selector.path + QLatin1Char('/') + entry.name;
}

void MainWidgetCommon::zipEntry(const QString &path, DirEntry *entry)
{
    // A listing arrives one entry per call. A call for a different path starts a new list, and a
    // call with a null entry ends the listing.
    if (path != m_selector.path) {
        m_selector.path = path;
        m_selector.entries.clear();
    }
    if (entry) {
        m_selector.entries.append(*entry);
        return;
    }
    // At the end of a listing the selection is reset and the busy state cleared. A refresh reports
    // back to its dialog; otherwise a non-empty listing opens the folder dialog, and an empty one
    // opens none.
    m_selector.selected = -1;
    busy(false);
    if (m_selector.refreshing) {
        m_selector.refreshing = false;
        Q_EMIT m_helper->refreshDirDone(&m_selector);
    } else if (!m_selector.entries.isEmpty()) {
        m_dialogKind = Dialog_directory;
        directoryDialog(0);
    }
}

void MainWidgetCommon::refreshDir(DirSelector *selector)
{
    if (selector != &m_selector || m_selector.selected < 0 ||
        m_selector.selected >= m_selector.entries.size())
        return;
    // A refresh is asked for only by this window's own selector with an in-range selection. A file
    // selection clears the flag and does nothing.
    m_selector.refreshing = false;
    if (!m_selector.entries.at(m_selector.selected).isDirectory)
        return;
    busy(true);
    m_selector.refreshing = true;
    // The path is taken before the list is cleared, since selectedPath reads the selected entry.
    // The new listing then arrives through zipEntry.
    const QString path = selectedPath();
    m_selector.entries.clear();
    if (m_bridge)
        m_bridge->openDocument(path);
}

void MainWidgetCommon::directoryClosed(bool accepted)
{
    m_selector.refreshing = false;
    if (!accepted || m_selector.selected < 0 || m_selector.selected >= m_selector.entries.size())
        return;
    // Both the flag and the path are read before the list is cleared. A folder is listed through
    // the bridge directly, leaving the title's path and rotation as they are; a file goes through
    // openDocument.
    const bool directory = m_selector.entries.at(m_selector.selected).isDirectory;
    const QString path = selectedPath();
    m_selector.entries.clear();
    if (directory) {
        if (m_bridge)
            m_bridge->openDocument(path);
    } else {
        openDocument(path);
    }
}
