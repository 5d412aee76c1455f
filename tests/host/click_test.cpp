// A click on a web page with the real engine: the press and release on a
// link's text (no drag) make the engine follow the link (it asks first
// whether to open the other document; the answer is yes), and the page
// the link names is what the screen then shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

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

    window.reset();
    qputenv("MYSTUFF_DATA_PATH", oldData);
}
