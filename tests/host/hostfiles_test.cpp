// The host's files: the settings file and the recent files list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/hostfiles.h"

namespace {

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_TRUE here returns only from this helper; the test goes on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Sets an environment variable while it lives, then puts the old value back.
class EnvironmentValue {
  public:
    // The earlier state is saved before any change. A null value unsets the variable rather than
    // setting it.
    EnvironmentValue(const char *name, const QByteArray *value) : m_name(name)
    {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // A variable that was set before, even to an empty value, is set again; one that was not set
    // is removed.
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(HostFiles, TheDirectoryComesFromTheEnvironmentOrIsTheHome)
{
    QByteArray dir("/some/where");
    {
        EnvironmentValue set("MYSTUFF_DATA_PATH", &dir);
        // A set directory is joined to the file name with one slash.
        EXPECT_EQ(HostFiles_path(".vexlaneditrc"), QStringLiteral("/some/where/.vexlaneditrc"));
    }
    // Unset or empty: the home directory, never the file system's root.
    QByteArray empty;
    // The first run leaves the variable unset; the second sets it to an empty value.
    const QByteArray *values[] = {nullptr, &empty};
    for (const QByteArray *value : values) {
        EnvironmentValue unset("MYSTUFF_DATA_PATH", value);
        EXPECT_EQ(HostFiles_path(".vexlaneditmru"),
                  QDir::homePath() + QStringLiteral("/.vexlaneditmru"));
    }
}

TEST(HostFiles, TheStartDocumentIsMadeAbsolute)
{
    // The engine's file URLs start at the root: "notes.txt" from the shell
    // must reach it as the working directory's file.
    const QString here = QDir::currentPath();
    // A relative path is resolved against the working directory and cleaned: "./docs/../notes.txt"
    // becomes the same file as "notes.txt".
    EXPECT_EQ(HostFiles_startDocument("notes.txt"), here + "/notes.txt");
    EXPECT_EQ(HostFiles_startDocument("./docs/../notes.txt"), here + "/notes.txt");
    EXPECT_EQ(HostFiles_startDocument("/tmp/notes.txt"), QStringLiteral("/tmp/notes.txt"));
    // A URL with a scheme is passed through unchanged.
    EXPECT_EQ(HostFiles_startDocument("file://root/a.txt"), QStringLiteral("file://root/a.txt"));
    EXPECT_TRUE(HostFiles_startDocument("").isEmpty());
    EXPECT_TRUE(HostFiles_startDocument(nullptr).isEmpty());
}

TEST(HostSettings, LinesAreReadWithinBoundsAndBadOnesSkipped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditrc"));
    // 300 characters, long enough to pass the reader's line bound.
    const QByteArray longKey(300, 'K'), longValue(300, '7');
    const struct {
        const char *name;
        QByteArray text;
        bool single, autoEncoding;
        int encoding;
    } cases[] = {
        {"encoding 3", "Encoding=3\n", false, true, 3},
        {"all three", "SinglePage=1\nAutoEncoding=0\nEncoding=7\n", true, false, 7},
        {"non-zero is on", "SinglePage=5\n", true, true, 0},
        {"encoding out of range", "Encoding=8\n", false, true, 0},
        {"negative encoding", "Encoding=-1\n", false, true, 0},
        {"empty line and a line of '='", "\n=\n=5\nEncoding=2\n", false, true, 2},
        {"no '=' and no value", "SinglePage\nAutoEncoding=\nEncoding=4\n", false, true, 4},
        {"not a number", "Encoding=three\nSinglePage=1x\n", false, true, 0},
        {"unknown keys", "Colour=3\nencoding=5\n", false, true, 0},
        {"long key skipped whole", longKey + "=1\nEncoding=6\n", false, true, 6},
        {"long value skipped whole", "Encoding=" + longValue + "\nSinglePage=1\n", true, true, 0},
        {"no final end of line", "AutoEncoding=0", false, false, 0},
        {"a NUL inside a line", QByteArray("Encoding=") + '\0' + "2\nSinglePage=1\n", true, true,
         0},
        {"carriage returns", "Encoding=5\r\n", false, true, 5},
        {"binary", QByteArray("\0\0=\xff\n\x01\n", 7) + "Encoding=1\n", false, true, 1},
    };
    for (const auto &c : cases) {
        writeAll(path, c.text);
        HostSettings s;
        // Preset to 99 so each case shows that reading resets the defaults first. "non-zero is on"
        // names no Encoding, yet 0 is expected.
        s.encoding = 99;
        ASSERT_TRUE(HostSettings_read(path, &s)) << c.name;
        EXPECT_EQ(s.singlePage, c.single) << c.name;
        EXPECT_EQ(s.autoEncoding, c.autoEncoding) << c.name;
        EXPECT_EQ(s.encoding, c.encoding) << c.name;
    }
}

TEST(HostSettings, AMissingFileLeavesTheDefaultsAndWritingGivesTheThreeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditrc"));
    HostSettings s;
    s.singlePage = true;
    s.encoding = 5;
    // A missing file reports false but still resets the defaults: singlePage and encoding go back
    // to false and 0.
    EXPECT_FALSE(HostSettings_read(path, &s));
    EXPECT_FALSE(s.singlePage);
    EXPECT_TRUE(s.autoEncoding);
    EXPECT_EQ(s.encoding, 0);

    s.singlePage = true;
    s.autoEncoding = false;
    s.encoding = 3;
    ASSERT_TRUE(HostSettings_write(path, s));
    EXPECT_EQ(readAll(path), QByteArray("SinglePage=1\nAutoEncoding=0\nEncoding=3\n"));
    HostSettings back;
    ASSERT_TRUE(HostSettings_read(path, &back));
    EXPECT_TRUE(back.singlePage);
    EXPECT_FALSE(back.autoEncoding);
    EXPECT_EQ(back.encoding, 3);
    // A file that cannot be written is skipped.
    EXPECT_FALSE(HostSettings_write(dir.filePath(QStringLiteral("missing/.vexlaneditrc")), s));
}

TEST(RecentFiles, AddingMovesToTheFrontAndTheLimitDropsTheOldest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditmru"));
    // A limit of 10 entries, kept in the file at path.
    RecentFiles recent(10, path);
    EXPECT_TRUE(recent.entries().isEmpty());
    for (int i = 0; i < 10; i++)
        recent.add(QStringLiteral("/docs/%1.txt").arg(i));
    ASSERT_EQ(recent.entries().size(), 10);
    EXPECT_EQ(recent.entries().front(), QStringLiteral("/docs/9.txt"));
    // Again: to the front, no growth.
    recent.add(QStringLiteral("/docs/4.txt"));
    ASSERT_EQ(recent.entries().size(), 10);
    EXPECT_EQ(recent.entries().front(), QStringLiteral("/docs/4.txt"));
    // A repeated add moves the entry to the front instead of adding a copy.
    EXPECT_EQ(recent.entries().count(QStringLiteral("/docs/4.txt")), 1);
    // The eleventh drops the oldest.
    recent.add(QStringLiteral("/docs/new.txt"));
    ASSERT_EQ(recent.entries().size(), 10);
    EXPECT_EQ(recent.entries().front(), QStringLiteral("/docs/new.txt"));
    EXPECT_FALSE(recent.entries().contains(QStringLiteral("/docs/0.txt")));
    EXPECT_TRUE(recent.entries().contains(QStringLiteral("/docs/1.txt")));
    // Every change is written, most recent first, each line ended.
    QByteArray file = readAll(path);
    // Most recent first: new, then 4, which was moved to the front, then 9.
    EXPECT_TRUE(file.startsWith("/docs/new.txt\n/docs/4.txt\n/docs/9.txt\n"));
    EXPECT_TRUE(file.endsWith(".txt\n"));
    // After the eleventh add the file holds exactly ten lines.
    EXPECT_EQ(file.count('\n'), 10);
    recent.remove(QStringLiteral("/docs/4.txt"));
    // A removal rewrites the file as well.
    EXPECT_EQ(readAll(path).count('\n'), 9);
}

TEST(RecentFiles, AHandWrittenLongerListIsKeptAndNonAsciiSurvives)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditmru"));
    QByteArray twelve;
    for (int i = 0; i < 12; i++)
        twelve += "/hand/" + QByteArray::number(i) + "\n";
    writeAll(path, twelve);
    const QString accented =
        QStringLiteral("/home/z\u00fcrich/\u65e5\u672c\u8a9e \u00e9t\u00e9.txt");
    {
        // A loaded list longer than the limit is kept whole. An add drops only the single last
        // entry, so twelve stay.
        RecentFiles recent(10, path);
        ASSERT_EQ(recent.entries().size(), 12);
        EXPECT_EQ(recent.entries().at(11), QStringLiteral("/hand/11"));
        recent.add(accented);
        // Only the last one goes: twelve stay.
        ASSERT_EQ(recent.entries().size(), 12);
        EXPECT_FALSE(recent.entries().contains(QStringLiteral("/hand/11")));
        EXPECT_TRUE(recent.entries().contains(QStringLiteral("/hand/10")));
    }
    QByteArray file = readAll(path);
    // Entries are written as UTF-8 and read back as the same string.
    EXPECT_TRUE(file.startsWith(accented.toUtf8() + "\n"));
    EXPECT_TRUE(file.endsWith("\n"));
    RecentFiles again(10, path);
    ASSERT_EQ(again.entries().size(), 12);
    EXPECT_EQ(again.entries().front(), accented);
}

// Every line of the file is an entry, empty ones too, and a copy of the
// dropped last entry goes with it.
TEST(RecentFiles, EveryLineLoadsAndTheDroppedEntryTakesItsCopies)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditmru"));
    writeAll(path, "/a\n\n/old\n/b\n/old\n");
    {
        // Limit 5, and the file holds five lines, including an empty one and two copies of /old.
        // Adding /new gives six; dropping the last entry also drops its earlier copy, leaving
        // four.
        RecentFiles recent(5, path);
        EXPECT_EQ(recent.entries(),
                  QStringList({QStringLiteral("/a"), QString(), QStringLiteral("/old"),
                               QStringLiteral("/b"), QStringLiteral("/old")}));
        recent.add(QStringLiteral("/new"));
        EXPECT_EQ(recent.entries(), QStringList({QStringLiteral("/new"), QStringLiteral("/a"),
                                                 QString(), QStringLiteral("/b")}));
    }
    // The empty entry is written as an empty line.
    EXPECT_EQ(readAll(path), QByteArray("/new\n/a\n\n/b\n"));
}

TEST(RecentFiles, AnEmptyListWritesAnEmptyFileAndAnUnwritableOneStaysInMemory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".vexlaneditmru"));
    writeAll(path, "/only\n");
    {
        // Removing the only entry rewrites the file as empty instead of deleting it.
        RecentFiles recent(10, path);
        recent.remove(QStringLiteral("/only"));
    }
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(readAll(path), QByteArray());
    // The directory does not exist, so nothing can be written, yet the add still takes effect in
    // memory.
    RecentFiles nowhere(10, dir.filePath(QStringLiteral("no/such/dir/.vexlaneditmru")));
    nowhere.add(QStringLiteral("/a"));
    EXPECT_EQ(nowhere.entries().size(), 1);
}
