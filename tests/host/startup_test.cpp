// Program start: the language code and the catalogue lookup.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <vector>

#include "host/guihost.h"
#include "host/startup.h"
#include "tests/host/gui_fixture.h"

// Each system locale must map to the lower-cased language and region joined by a hyphen, with any
// encoding or modifier after a dot or at sign dropped: "pt_BR@euro" gives "pt-br", a bare "de"
// stays "de", and an empty locale gives an empty code.
TEST(Startup, LanguageCodes)
{
    const struct {
        const char *system;
        const char *code;
    } cases[] = {
        {"en_GB.UTF-8", "en-gb"}, {"zh_HK", "zh-hk"}, {"fr_CA", "fr-ca"}, {"de", "de"}, {"C", "c"},
        {"pt_BR@euro", "pt-br"},  {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Startup_languageCode(QString::fromLatin1(c.system)), QString::fromLatin1(c.code))
            << c.system;
}

namespace {

// A program directory holding copies of the built catalogue under the
// given language codes.
class CatalogueLookup : public ::testing::Test {
  protected:
    // Every test of the fixture stops here unless the built en-gb catalogue exists. All catalogues
    // the tests provide are byte copies of it, so only their file names differ.
    void SetUp() override
    {
        source = catalogueDirectory() + QStringLiteral("/vexlanedit-en-gb.qm");
        ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
    }
    // Copies go into the fixture's own directory, the one program() points into.
    void provide(std::vector<const char *> codes)
    {
        provideIn(dir, codes);
    }
    // Each code becomes a file "vexlanedit-<code>.qm" in the given directory, the name pattern the
    // lookup searches for.
    void provideIn(QTemporaryDir &where, std::vector<const char *> codes)
    {
        for (const char *code : codes)
            ASSERT_TRUE(QFile::copy(
                source,
                where.filePath(QStringLiteral("vexlanedit-%1.qm").arg(QLatin1String(code)))));
    }
    // The program file itself is never created. The lookup uses only its directory and base name,
    // as the expected directory and baseName values show.
    QByteArray program() const
    {
        return dir.filePath(QStringLiteral("vexlanedit")).toLocal8Bit();
    }

    // Path of the built catalogue that SetUp checks and provideIn copies.
    QString source;
    QTemporaryDir dir;
    // Receives whichever catalogue the lookup loads.
    QTranslator translator;
    // Records what the lookup picked: file, language used, directory, base name and help path.
    CatalogueChoice choice;
};

} // namespace

// An exact code wins, even beside a sibling such as pt-pt. Otherwise another region of the same
// language is loaded while the requested code is kept: zh-hk uses zh-tw and fr-ca uses fr-fr. With
// "de", the catalogue de-de is not chosen; the lookup falls back to en-gb and reports en-gb as the
// language.
TEST_F(CatalogueLookup, RegionFallbacks)
{
    const struct {
        const char *language;
        std::vector<const char *> present;
        const char *file;
        const char *used;
    } cases[] = {
        {"en-gb", {"en-gb", "fr-fr"}, "vexlanedit-en-gb.qm", "en-gb"},
        {"zh-hk", {"zh-tw", "en-gb"}, "vexlanedit-zh-tw.qm", "zh-hk"},
        {"fr-ca", {"fr-fr", "en-gb"}, "vexlanedit-fr-fr.qm", "fr-ca"},
        {"de", {"de-de", "en-gb"}, "vexlanedit-en-gb.qm", "en-gb"},
        {"pt-br", {"pt-br", "pt-pt"}, "vexlanedit-pt-br.qm", "pt-br"},
    };
    for (const auto &c : cases) {
        // A fresh directory per case, so files provided for one case cannot match in the next.
        QTemporaryDir fresh;
        provideIn(fresh, c.present);
        QTranslator t;
        const QByteArray programPath = fresh.filePath(QStringLiteral("vexlanedit")).toLocal8Bit();
        ASSERT_TRUE(Startup_findCatalogue(&t, programPath.constData(),
                                          QString::fromLatin1(c.language), &choice))
            << c.language;
        EXPECT_EQ(choice.file, QString::fromLatin1(c.file)) << c.language;
        EXPECT_EQ(choice.language, QString::fromLatin1(c.used)) << c.language;
        EXPECT_EQ(choice.directory, fresh.path());
        EXPECT_EQ(choice.baseName, QStringLiteral("vexlanedit"));
        // The help path is the chosen catalogue with ".qm" swapped for ".qht" in the same
        // directory. For example, "vexlanedit-zh-tw.qm" becomes "<dir>/vexlanedit-zh-tw.qht".
        EXPECT_EQ(choice.helpPath, fresh.path() + QLatin1Char('/') +
                                       QString::fromLatin1(c.file).chopped(3) +
                                       QStringLiteral(".qht"))
            << c.language;
    }
}

TEST_F(CatalogueLookup, AProgramWithoutADirectorySearchesTheCurrentOne)
{
    provide({"fr-fr"});
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // A program name with no directory part makes the lookup search ".", so the current directory
    // is switched to the one holding the catalogue.
    bool found = Startup_findCatalogue(&translator, "vexlanedit", QStringLiteral("fr-ca"), &choice);
    // Restored before any assertion, so a failed lookup cannot leave later tests in the temporary
    // directory.
    QDir::setCurrent(before);
    ASSERT_TRUE(found);
    EXPECT_EQ(choice.directory, QStringLiteral("."));
    EXPECT_EQ(choice.helpPath, QStringLiteral("./vexlanedit-fr-fr.qht"));
}

// The broken fr-be file matches the fr-ca fallback and sorts before fr-fr. It fails to load, so
// the lookup must move on to fr-fr.
TEST_F(CatalogueLookup, AFileThatDoesNotLoadIsSkipped)
{
    QFile bad(dir.filePath(QStringLiteral("vexlanedit-fr-be.qm")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a catalogue");
    bad.close();
    provide({"fr-fr"});
    ASSERT_TRUE(Startup_findCatalogue(&translator, program().constData(), QStringLiteral("fr-ca"),
                                      &choice));
    EXPECT_EQ(choice.file, QStringLiteral("vexlanedit-fr-fr.qm"));
}

// A pattern that matches several catalogues takes the first by name, case
// ignored, whatever order the directory lists them in.
TEST_F(CatalogueLookup, OfSeveralMatchingCataloguesTheFirstByNameWins)
{
    // The capitals would come first if case counted.
    ASSERT_TRUE(QFile::copy(source, dir.filePath(QStringLiteral("VEXLANEDIT-FR-ZZ.QM"))));
    // Ignoring case, fr-be sorts first of all these. By plain byte order, the capitalised FR-ZZ
    // copy would come before every lower-case name.
    provide({"fr-lu", "fr-fr", "fr-ch", "fr-ca", "fr-be", "fr-mc", "fr-sn"});
    ASSERT_TRUE(Startup_findCatalogue(&translator, program().constData(), QStringLiteral("fr-xx"),
                                      &choice));
    EXPECT_EQ(choice.file, QStringLiteral("vexlanedit-fr-be.qm"));
}

TEST_F(CatalogueLookup, NothingFoundPrintsTheMessageAndFails)
{
    provide({"fr-fr"});
    EXPECT_FALSE(
        Startup_findCatalogue(&translator, program().constData(), QStringLiteral("de"), &choice));
    // The whole start-up: the message on standard output.
    const QByteArray all = qgetenv("LC_ALL");
    qputenv("LC_ALL", "de_DE.UTF-8");
    testing::internal::CaptureStdout();
    bool installed = Startup_installTranslations(&translator, program().constData());
    std::string out = testing::internal::GetCapturedStdout();
    qputenv("LC_ALL", all);
    EXPECT_FALSE(installed);
    // The exact text, newline included, is what must reach standard output.
    EXPECT_EQ(out, "main: unable to load translations, aborting!!!\n");
}

TEST_F(CatalogueLookup, InstallingSetsTheLanguageAndTheHelpPath)
{
    provide({"fr-fr"});
    const QByteArray all = qgetenv("LC_ALL");
    qputenv("LC_ALL", "fr_CA.UTF-8");
    // The system locale fr_CA.UTF-8 becomes the code fr-ca, which falls back to the fr-fr
    // catalogue.
    bool installed = Startup_installTranslations(&translator, program().constData());
    qputenv("LC_ALL", all);
    ASSERT_TRUE(installed);
    // Taken out of the application right away, so later tests are not translated by this fixture's
    // catalogue.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_STREQ(HostGui_languageCode(), "fr-ca");
    EXPECT_EQ(Startup_helpPath(), dir.filePath(QStringLiteral("vexlanedit-fr-fr.qht")));
    // The language code and help path are process-wide, so they are reset to en-gb and empty for
    // the tests that follow.
    HostGui_setLanguageCode("en-gb");
    Startup_setHelpPath(QString());
}
