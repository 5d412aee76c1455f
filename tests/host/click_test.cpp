// A click on a web page with the real engine: the press and release on a
// link's text (no drag) make the engine follow the link (it asks first
// whether to open the other document; the answer is yes), and the page
// the link names is what the screen then shows, named in the title strip;
// a click on a text field opens its editor and one on a check box ticks
// it, in a form with an action as in one without.
#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/dialogs/docdialog.h"
#include "host/ezxmainwidget.h"
#include "tests/host/gui_fixture.h"

namespace {

void writeFile(const QString &path, const char *text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The first pixel of the frame buffer that the test accepts, (-1, -1)
// when none does.
QPoint frameFind(bool (*accept)(int64_t colour))
{
    const int w = ZFrameBuffer::width(), h = ZFrameBuffer::height();
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const uint8_t *p =
                ZFrameBuffer::bits() + size_t(y) * size_t(ZFrameBuffer::lineStep()) + size_t(x) * 3;
            const int64_t c = ZFrameBuffer::shownColour(p);
            if (c >= 0 && accept(c))
                return QPoint(x, y);
        }
    return QPoint(-1, -1);
}

bool frameShows(bool (*accept)(int64_t colour))
{
    return frameFind(accept).x() >= 0;
}

bool isBlue(int64_t c)
{
    return (c & 0xFF) > 0xC0 && ((c >> 16) & 0xFF) < 0x40 && ((c >> 8) & 0xFF) < 0x40;
}

bool isWhite(int64_t c)
{
    return (c & 0xFFFFFF) == 0xFFFFFF;
}

// The colour shown at a pixel of the frame buffer (-1 off it).
int64_t pixel(int x, int y)
{
    const uint8_t *p =
        ZFrameBuffer::bits() + size_t(y) * size_t(ZFrameBuffer::lineStep()) + size_t(x) * 3;
    return ZFrameBuffer::shownColour(p);
}

// The ink inside a rectangle: which of its pixels differ from its
// top-left one (the field's face, white or marked by the focus).
std::vector<bool> inkOf(const QRect &r)
{
    std::vector<bool> ink;
    const int64_t face = pixel(r.left(), r.top());
    for (int y = r.top(); y <= r.bottom(); y++)
        for (int x = r.left(); x <= r.right(); x++)
            ink.push_back(pixel(x, y) != face);
    return ink;
}

size_t inkCount(const std::vector<bool> &ink)
{
    return size_t(std::count(ink.begin(), ink.end(), true));
}

// True when b draws what a draws, where a draws it: nine tenths of a's ink
// is ink in b, and b has no more than a tenth more.
bool sameInk(const std::vector<bool> &a, const std::vector<bool> &b)
{
    size_t both = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        both += a[i] && b[i];
    const size_t na = inkCount(a), nb = inkCount(b);
    return na > 0 && both * 10 >= na * 9 && nb * 10 <= na * 11;
}

bool isRed(int64_t c)
{
    return ((c >> 16) & 0xFF) > 0xC0 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40;
}

} // namespace

TEST(ClickOnAWebPage, AClickOnALinkShowsItsTarget)
{
    QTemporaryDir dir;
    const QByteArray oldData = qgetenv("MYSTUFF_DATA_PATH");
    qputenv("MYSTUFF_DATA_PATH", dir.path().toLocal8Bit());
    // The question whether to follow the link is answered yes (the first
    // button); the texts of the boxes are kept.
    QStringList asked;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&asked] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->buttons().isEmpty())
            return;
        asked.append(box->text());
        box->buttons().value(0)->click();
    });
    answerer.start(20);
    Catalogue catalogue;
    ZFrameBuffer::clear();

    // A white page whose blue link text fills its top left; the link's
    // target is red all over.
    const QString first = dir.filePath(QStringLiteral("first.html"));
    writeFile(first, "<html><body style=\"margin:0; background:#ffffff\">"
                     "<a href=\"second.html\" style=\"font-size:120px; color:#0000ff\">"
                     "XXXX<br>XXXX</a></body></html>");
    writeFile(dir.filePath(QStringLiteral("second.html")),
              "<html><body style=\"background:#ff0000\"><p>target</p></body></html>");
    const QByteArray path = first.toLocal8Bit();
    std::vector<const char *> argv{"vexlanedit", path.constData()};
    int argc = int(argv.size());
    auto window = std::make_unique<EzxMainWidget>(argc, const_cast<char **>(argv.data()));
    window->show();
    pumpEvents();
    ASSERT_TRUE(window->bridge());
    ASSERT_TRUE(runUntil([&] { return window->bridge()->keysEnabled(); }));
    ASSERT_TRUE(runUntil([] { return frameShows(isBlue); }, 20000)) << "the link is drawn";
    EXPECT_FALSE(frameShows(isRed));

    // A press and release on the link's text.
    auto mouse = [&](QEvent::Type type, int x, int y) {
        QMouseEvent e(type, QPointF(x, y), window->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &e);
    };
    // A pixel of the link's text, in the window's coordinates.
    const QPoint onLink = window->mapFromGlobal(frameFind(isBlue));
    mouse(QEvent::MouseButtonPress, onLink.x(), onLink.y());
    mouse(QEvent::MouseButtonRelease, onLink.x(), onLink.y());
    EXPECT_TRUE(runUntil([] { return frameShows(isRed); }, 20000)) << "the target is shown";
    ASSERT_EQ(asked.size(), 1) << asked.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(asked.front().contains(QStringLiteral("second.html")))
        << asked.front().toStdString();
    // The title strip names the page shown, no longer the first one.
    EXPECT_TRUE(runUntil(
        [&] { return window->titleText().endsWith(QStringLiteral("/second.html")); }, 20000))
        << window->titleText().toStdString();

    window.reset();
    qputenv("MYSTUFF_DATA_PATH", oldData);
}

// A text field of a web page edited through the host's editor: a click on
// it opens the editor with the field's text, and what is typed there is
// what the page then shows; with the field focused, the select key
// (Return) opens the editor again. The same for a password field, and in a
// form with an action (an address, as a link has): the click is on the
// field, not on a link, and no question is asked.
namespace {

void editThroughTheEditor(const char *html)
{
    QTemporaryDir dir;
    const QByteArray oldData = qgetenv("MYSTUFF_DATA_PATH");
    qputenv("MYSTUFF_DATA_PATH", dir.path().toLocal8Bit());
    // The editor's answer: the text it was opened with is kept and the
    // next text of the list is typed and accepted.
    QStringList opened;
    QStringList toType{QString(), QStringLiteral("XXXX")};
    // Any other question (whether to follow a link) is answered no and
    // kept.
    QStringList asked;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            box && !box->buttons().isEmpty()) {
            asked.append(box->text());
            box->buttons().back()->click();
            return;
        }
        auto *editor = qobject_cast<DocumentDialog *>(QApplication::activeModalWidget());
        if (!editor || editor->fields().size() != 1 || toType.isEmpty())
            return;
        opened.append(editor->fields().front()->text());
        editor->fields().front()->setText(toType.takeFirst());
        editor->accept();
    });
    answerer.start(20);
    Catalogue catalogue;
    ZFrameBuffer::clear();

    // A blue page whose only white is the face of a field with large text.
    const QString page = dir.filePath(QStringLiteral("field.html"));
    writeFile(page, html);
    const QByteArray path = page.toLocal8Bit();
    std::vector<const char *> argv{"vexlanedit", path.constData()};
    int argc = int(argv.size());
    auto window = std::make_unique<EzxMainWidget>(argc, const_cast<char **>(argv.data()));
    window->show();
    pumpEvents();
    ASSERT_TRUE(window->bridge());
    ASSERT_TRUE(runUntil([&] { return window->bridge()->keysEnabled(); }));
    ASSERT_TRUE(runUntil([] { return frameShows(isBlue) && frameShows(isWhite); }, 20000))
        << "the page is drawn";
    pumpEvents();

    // The field's face, less its edges (where the focus is marked): the
    // white of the rows that show the blue page.
    QRect face;
    const int w = ZFrameBuffer::width(), h = ZFrameBuffer::height();
    for (int y = 0; y < h; y++) {
        bool page = false;
        for (int x = 0; x < w && !page; x++)
            page = isBlue(pixel(x, y));
        for (int x = 0; page && x < w; x++)
            if (isWhite(pixel(x, y)))
                face |= QRect(x, y, 1, 1);
    }
    face.adjust(8, 8, -8, -8);
    ASSERT_TRUE(face.isValid());
    const std::vector<bool> text = inkOf(face);
    ASSERT_GT(inkCount(text), 100u) << "the field shows its text";

    // A click on the field: the editor opens with its text, and the empty
    // text typed there empties the field on the page.
    const QPoint onField = window->mapFromGlobal(face.center());
    auto mouse = [&](QEvent::Type type, int x, int y) {
        QMouseEvent e(type, QPointF(x, y), window->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &e);
    };
    mouse(QEvent::MouseButtonPress, onField.x(), onField.y());
    mouse(QEvent::MouseButtonRelease, onField.x(), onField.y());
    ASSERT_TRUE(runUntil([&] { return opened.size() == 1; }, 20000)) << "the editor opens";
    EXPECT_EQ(opened.front(), QStringLiteral("XXXX"));
    EXPECT_TRUE(runUntil([&] { return inkCount(inkOf(face)) == 0; }, 20000))
        << "the field is emptied";

    // The field keeps the focus: Return opens the editor on it again, with
    // its new (empty) text, and the text typed there is drawn as before.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &press);
    QCoreApplication::sendEvent(window.get(), &release);
    ASSERT_TRUE(runUntil([&] { return opened.size() == 2; }, 20000)) << "Return opens the editor";
    EXPECT_EQ(opened.back(), QString());
    EXPECT_TRUE(runUntil([&] { return sameInk(text, inkOf(face)); }, 20000))
        << "the typed text is drawn where the first one was";
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral(" | ")).toStdString();

    window.reset();
    qputenv("MYSTUFF_DATA_PATH", oldData);
}

} // namespace

TEST(ClickOnAWebPage, ATextFieldIsEditedThroughTheEditor)
{
    // A blue page whose only white is the face of a field with large text.
    for (const char *html :
         {"<html><body style=\"margin:0; background:#0000ff\"><form>"
          "<input value=\"XXXX\" style=\"font-size:80px; width:400px\"></form>"
          "</body></html>",
          "<html><body style=\"margin:0; background:#0000ff\">"
          "<form action=\"elsewhere.html\">"
          "<input value=\"XXXX\" style=\"font-size:80px; width:400px\"></form>"
          "</body></html>",
          "<html><body style=\"margin:0; background:#0000ff\">"
          "<form action=\"elsewhere.html\"><input type=\"password\" value=\"XXXX\" "
          "style=\"font-size:80px; width:400px\"></form></body></html>"}) {
        SCOPED_TRACE(html);
        editThroughTheEditor(html);
    }
}

namespace {

bool isDark(int64_t c)
{
    const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
    return r < 100 && g < 100 && b < 100;
}

// The boxes of the controls drawn on the page's blue band, left to right:
// each stretch of columns where something other than blue shows on the
// rows that show blue (stretches closer than a few columns, the parts of a
// radio button's diamond with the blue showing through, are one).
std::vector<QRect> controlBoxes()
{
    const int w = ZFrameBuffer::width(), h = ZFrameBuffer::height();
    std::vector<int> rows;
    for (int y = 0; y < h; y++) {
        bool band = false;
        for (int x = 0; x < w && !band; x++)
            band = isBlue(pixel(x, y));
        if (band)
            rows.push_back(y);
    }
    std::vector<QRect> boxes;
    if (rows.empty())
        return boxes;
    QRect box;
    int blue = 0;
    for (int x = 0; x < w; x++) {
        QRect column;
        for (int y : rows)
            if (!isBlue(pixel(x, y)))
                column |= QRect(x, y, 1, 1);
        if (column.isValid()) {
            box |= column;
            blue = 0;
        } else if (box.isValid() && ++blue >= 10) {
            boxes.push_back(box);
            box = QRect();
        }
    }
    if (box.isValid())
        boxes.push_back(box);
    return boxes;
}

int darkCount(const QRect &r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y++)
        for (int x = r.left(); x <= r.right(); x++)
            n += isDark(pixel(x, y));
    return n;
}

// A page of two 100-pixel controls in a form with an action, the second
// on from the start, open in the program's window: every question the
// program asks is answered and noted, and the two controls' boxes are
// found on the screen.
struct TwoControls {
    QTemporaryDir dir;
    QByteArray oldData = qgetenv("MYSTUFF_DATA_PATH");
    QStringList asked;
    QTimer answerer;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<EzxMainWidget> window;
    QRect box, ticked; // the control off, and the one on
    int tick = 0;      // the dark pixels of the one on
    int clear = 0;     // the dark pixels of the one off

    explicit TwoControls(const char *control)
    {
        qputenv("MYSTUFF_DATA_PATH", dir.path().toLocal8Bit());
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!question || question->buttons().isEmpty())
                return;
            asked.append(question->text());
            question->buttons().back()->click();
        });
        answerer.start(20);
        catalogue = std::make_unique<Catalogue>();
        ZFrameBuffer::clear();
        const QString page = dir.filePath(QStringLiteral("controls.html"));
        const std::string html = std::string("<html><body style=\"margin:0; background:#0000ff\">"
                                             "<form action=\"elsewhere.html\">") +
                                 control +
                                 " style=\"width:100px; height:100px\">"
                                 "&nbsp;&nbsp;&nbsp;&nbsp;" +
                                 control +
                                 " checked style=\"width:100px; height:100px\">"
                                 "</form></body></html>";
        writeFile(page, html.c_str());
        const QByteArray path = page.toLocal8Bit();
        std::vector<const char *> argv{"vexlanedit", path.constData()};
        int argc = int(argv.size());
        window = std::make_unique<EzxMainWidget>(argc, const_cast<char **>(argv.data()));
        window->show();
        pumpEvents();
    }

    ~TwoControls()
    {
        window.reset();
        qputenv("MYSTUFF_DATA_PATH", oldData);
    }

    // Waits for the page and finds the two controls; false when they are
    // not drawn as expected.
    ::testing::AssertionResult ready()
    {
        if (!window->bridge() || !runUntil([&] { return window->bridge()->keysEnabled(); }))
            return ::testing::AssertionFailure() << "the program takes no keys";
        if (!runUntil([] { return controlBoxes().size() == 2; }, 20000)) {
            auto failure = ::testing::AssertionFailure() << "the two boxes are drawn: ";
            for (const QRect &r : controlBoxes())
                failure << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << "; ";
            return failure;
        }
        pumpEvents();
        const std::vector<QRect> boxes = controlBoxes();
        if (boxes.size() != 2)
            return ::testing::AssertionFailure() << boxes.size() << " boxes";
        box = boxes[0];
        ticked = boxes[1];
        tick = darkCount(ticked);
        clear = darkCount(box);
        if (tick <= 2 || clear >= tick / 2)
            return ::testing::AssertionFailure()
                   << "the control on shows its mark (" << tick << " dark pixels), the other none ("
                   << clear << ")";
        return ::testing::AssertionSuccess();
    }

    void click(const QPoint &at)
    {
        const QPoint p = window->mapFromGlobal(at);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(p), window->mapToGlobal(QPointF(p)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &e);
        }
    }
};

} // namespace

// A click on a check box ticks it (it is drawn as the box ticked from the
// start beside it is), a second click clears it, and the select key
// (Return) on the focused box ticks it again, in a form with an action:
// no question about a link is asked.
TEST(ClickOnAWebPage, AClickTicksACheckBox)
{
    TwoControls page("<input type=\"checkbox\"");
    ASSERT_TRUE(page.ready());
    const QRect box = page.box;
    auto shownTicked = [&] {
        const int n = darkCount(box);
        return n * 4 >= page.tick * 3 && n * 4 <= page.tick * 5;
    };
    page.click(box.center());
    EXPECT_TRUE(runUntil(shownTicked, 20000)) << "a click ticks the box: " << darkCount(box)
                                              << " dark pixels, the ticked box " << page.tick;
    // The second click comes later than a double press would.
    runUntil([] { return false; }, 500);
    page.click(box.center());
    EXPECT_TRUE(runUntil([&] { return darkCount(box) == page.clear; }, 20000))
        << "a second click clears it: " << darkCount(box) << " dark pixels";
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(page.window.get(), &press);
    QCoreApplication::sendEvent(page.window.get(), &release);
    EXPECT_TRUE(runUntil(shownTicked, 20000)) << "Return ticks the focused box";
    EXPECT_TRUE(page.asked.isEmpty()) << page.asked.join(QStringLiteral(" | ")).toStdString();
}

// A click on a radio button turns it on and the other of its name off.
TEST(ClickOnAWebPage, AClickTurnsARadioButtonOn)
{
    TwoControls page("<input type=\"radio\" name=\"r\"");
    ASSERT_TRUE(page.ready());
    page.click(page.box.center());
    // The button clicked shows at least the dot of the one that was on
    // (and its focus); the one that was on goes off, as only turning the
    // clicked one on makes it.
    EXPECT_TRUE(runUntil([&] { return darkCount(page.box) * 4 >= page.tick * 3; }, 20000))
        << "a click turns the button on: " << darkCount(page.box) << " dark pixels, the one on "
        << page.tick;
    EXPECT_TRUE(runUntil([&] { return darkCount(page.ticked) == page.clear; }, 20000))
        << "the other goes off: " << darkCount(page.ticked) << " dark pixels";
    EXPECT_TRUE(page.asked.isEmpty()) << page.asked.join(QStringLiteral(" | ")).toStdString();
}
