// vexlanedit: the document viewer's program. `vexlanedit [document]`
// installs the translations for the system's language, shows the main
// window and runs the event loop; the window starts the engine and opens
// the document.
#include <QByteArray>
#include <QDir>
#include <QTranslator>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/ezxmainwidget.h"
#include "host/startup.h"
#include "host/toolkit/toolkit.h"

namespace {

// Qt keeps its runtime files in XDG_RUNTIME_DIR and warns on every start
// when the session (a virtual screen's, a service's) leaves it unset: the
// program gives it the private folder Qt would fall back to, made when
// missing. A folder that is not the user's own is left to Qt.
void setRuntimeDirectory()
{
    const char *set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    const QByteArray path =
        QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(qulonglong(getuid()));
    mkdir(path.constData(), 0700);
    struct stat info {};
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return;
    if ((info.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0)
        return;
    setenv("XDG_RUNTIME_DIR", path.constData(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    setRuntimeDirectory();
    ZApplication app(argc, argv);
    QTranslator translator;
    if (!Startup_installTranslations(&translator, argv[0]))
        return 1;
    int result;
    {
        EzxMainWidget window(argc, argv, nullptr);
        app.setMainWidget(&window);
        window.show();
        result = app.exec();
    }
    QCoreApplication::removeTranslator(&translator);
    return result;
}
