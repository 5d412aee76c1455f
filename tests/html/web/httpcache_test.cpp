// The HTTP cache: header reading and freshness against the table that
// make_freshness.py wrote from a small model of the expiration rules; a
// fake origin stream whose small bodies stay in memory and large ones go
// to data files that come back after a restart; the file cache index with
// its backup protocol, damaged indexes and damaged data files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "html/web/filecache.h"
#include "html/web/webstate.h"
#include "html/web/httpcache.h"
#include "platform/url/url.h"
#include "platform/vfs/memfile.h"
#include "platform/vfs/vfs.h"
#include "tests/support/task_fixture.h"

namespace {

// Splits one fixture line on tab characters and keeps empty columns, so "a\t\tb" gives {"a", "",
// "b"}, a trailing tab adds an empty last column, and a line with no tab comes back as a single
// column.
std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        cols.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return cols;
        start = tab + 1;
    }
}

// Replays every row of the freshness fixture through HttpCache_readHeaders,
// HttpCache_computeFreshness and HttpCache_useDecision, and compares the computed fields and the
// decisions for five kinds with the row's expected columns.
TEST(HttpCacheFreshness, MatchesTheModel)
{
    TestEngine e{};
    ASSERT_TRUE(TestEngine_open(&e));
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/web/freshness.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> c = split(line);
        // Each row has 19 columns: six header texts, the URL, a number for computeFreshness, three
        // times, three expected fields, and five expected decisions.
        ASSERT_EQ(c.size(), 19u) << line;
        // A column holding "-" stands for an absent header and becomes a null pointer; the pointer
        // for any other column stays valid while c lives.
        auto text = [&](int i) { return c[size_t(i)] == "-" ? nullptr : c[size_t(i)].c_str(); };
        HttpCacheHeaders h = {text(0), text(1), text(2), text(3), text(4), text(5)};
        std::string urlText = c[6];
        // A URL ending in "#posted" gets the data bytes "a=1" attached before freshness is
        // computed; the test requires more than seven characters, so a URL that is only "#posted"
        // is not treated this way.
        bool posted = urlText.size() > 7 && urlText.substr(urlText.size() - 7) == "#posted";
        Url *url = Url_newFromCstr(urlText.c_str());
        ASSERT_NE(url, nullptr);
        if (posted) {
            ASSERT_EQ(Url_copyDataBytes(url, reinterpret_cast<const uint8_t *>("a=1"), 3), 0);
        }
        // The fields start out unset (-1) apart from the sixth, which is 0, and the seventh, which
        // comes from column 8; readHeaders then fills them from the headers, using column 9 as its
        // time argument.
        HttpCacheFields f = {-1, -1, -1, -1, -1, 0, std::stoll(c[8]), -1, -1, -1, -1, 0};
        int64_t now = std::stoll(c[10]);
        HttpCache_readHeaders(&f, &h, std::stoll(c[9]));
        // Column 7 is the number passed to computeFreshness, and the last argument is 0 in every
        // row.
        HttpCache_computeFreshness(&f, url, std::stoi(c[7]), 0);
        EXPECT_EQ(f.freshnessLifetime, std::stoll(c[11])) << line;
        EXPECT_EQ(f.correctedInitialAge, std::stoll(c[12])) << line;
        EXPECT_EQ(f.mustRevalidate, uint32_t(std::stoi(c[13]))) << line;
        for (uint32_t kind = 0; kind < 5; kind++) {
            // Both outputs start at 9, so if useDecision leaves either one unwritten the two-digit
            // result (for example "99") cannot match an expected pair such as "10".
            uint32_t fresh = 9, usable = 9;
            HttpCache_useDecision(&f, kind, now, &fresh, &usable);
            std::string got = std::to_string(fresh) + std::to_string(usable);
            // Columns 14 to 18 hold the expected fresh and usable digits for kinds 0 to 4 in that
            // order.
            EXPECT_EQ(got, c[14 + kind]) << "kind " << kind << ": " << line;
        }
        Url_free(url);
        rows++;
    }
    // If the fixture is missing rows or was cut short, this check fails even though every row that
    // was read matched.
    EXPECT_GT(rows, 400);
    TestEngine_close(&e);
}

// Directives are found anywhere in a header value, however long, and in
// any letter case.
TEST(HttpCacheFreshness, DirectivesAfterALongPreambleAreRead)
{
    // Each piece is 31 characters, so 65 of them are appended and the preamble is 2015 bytes long,
    // with no recognised directive anywhere in it.
    std::string pad;
    while (pad.size() < 2000)
        pad += "x-extension=\"some long value\", ";
    struct Case {
        std::string cacheControl, pragma;
        int64_t maxAge;
        uint32_t noCache;
    } cases[] = {
        {pad + "MAX-AGE=300", "", 300, 0},
        {pad + "No-Store", "", -1, 1},
        {pad + "private, no-cache", "", -1, 1},
        {"", pad + "NO-CACHE", -1, 1},
        {pad, pad, -1, 0},
    };
    // An empty string in a case means the header is absent and is passed as null; the last case
    // pads both headers and expects neither max-age nor no-cache to be found.
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        HttpCacheHeaders h = {};
        h.cacheControl = c.cacheControl.empty() ? nullptr : c.cacheControl.c_str();
        h.pragma = c.pragma.empty() ? nullptr : c.pragma.c_str();
        // Both the response time in the fields and the time passed to readHeaders are 1000, so
        // only the directives decide maxAge and noCache.
        HttpCacheFields f = {-1, -1, -1, -1, -1, 0, 1000, -1, -1, -1, -1, 0};
        HttpCache_readHeaders(&f, &h, 1000);
        EXPECT_EQ(f.maxAge, c.maxAge) << "case " << i;
        EXPECT_EQ(f.noCache, c.noCache) << "case " << i;
    }
}

// Reads a whole file as bytes. When the file is missing, the stream copy inserts nothing and the
// function returns an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates or truncates the file, so the old contents are gone even when bytes is shorter than they
// were.
void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads a little-endian 32-bit word at the offset without checking bounds, so at + 4 must be
// within s. The top byte is widened before the shift by 24 so that a byte of 0x80 or more does not
// overflow int.
uint32_t word(const std::string &s, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// The records of an index: their start offsets, and the end.
std::vector<size_t> recordStarts(const std::string &index)
{
    // The index starts with an 8-byte header, the magic and the version; records follow it.
    std::vector<size_t> starts;
    size_t pos = 8;
    // A record has a 100-byte fixed part; a tail shorter than that is not counted as a record.
    while (pos + 100 <= index.size()) {
        starts.push_back(pos);
        size_t next = pos + 100;
        for (int i = 0; i < 10; i++)
            next += (word(index, pos + 60 + 4 * size_t(i)) + 3) & ~3u;
        pos = next;
    }
    // The final entry is the offset where parsing stopped; it equals index.size() only when the
    // records exactly fill the file.
    starts.push_back(pos);
    return starts;
}

// Builds a body of n bytes from a seed; because % binds before +, byte i is seed + (i * 7) % 251.
// For example, body(3, 'a') is "aho", and different seeds give different bodies of the same
// length.
std::string body(size_t n, char seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = char(seed + i * 7 % 251);
    return s;
}

// Gives each test its own cache directory and configuration store, runs cache calls inside engine
// tasks, and fetches bodies from memory streams that act as origins.
class FileCacheTest : public TaskFixture {
  protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        static int serial = 0;
        // Each test gets its own directory: the process id plus a counter shared by all tests in
        // the process, so runs of the same test in one process never share files.
        dir = "/tmp/i70/filecache-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        mkdir("/tmp/i70", 0700);
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/fc").c_str(), 0700);
        // The file URLs the cache uses are resolved against this directory, and the tests read
        // data files at dir plus the URL's path, for example dir + "/fc/1a.dat".
        setenv("OKALA_DIRECTORY", dir.c_str(), 1);
        ctx()->config = Config_createStore(ctx(), u"test");
        ASSERT_NE(ctx()->config, nullptr);
        inTask([&] {
            // The cache directory is the fc subdirectory created above. Both settings are written
            // before any install, so they are already in the store when the cache starts.
            Config_setUstrA(ctx(), ctx()->config, u"Paths", "File.cache", u"file://localhost/fc",
                            0);
            Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxSize", 1000, 0);
        });
    }
    void TearDown() override
    {
        inTask([&] {
            HttpCache_uninstall(ctx());
            Config_freeStore(ctx(), ctx()->config);
        });
        ctx()->config = nullptr;
        // Removes the whole test directory, including the index, any backup and all data files, so
        // no test can see files left by another.
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        unsetenv("OKALA_DIRECTORY");
        TaskFixture::TearDown();
    }
    // Runs body as a detached task and drives the engine until it ends (at most 100000 steps), so
    // body has finished and its by-reference captures have been written when inTask returns. An
    // ASSERT inside body only leaves the lambda.
    void inTask(std::function<void()> body)
    {
        Task_detach(spawn("cache", 3, std::move(body)));
        TestEngine_runAll(&e, 100000);
    }
    void install()
    {
        // The ASSERT inside the lambda only ends the lambda, so the check after it on
        // Html_httpCache is what stops the test when install fails.
        inTask([&] { ASSERT_EQ(HttpCache_install(ctx()), 0); });
        ASSERT_NE(Html_httpCache(ctx()), nullptr);
    }
    void uninstall()
    {
        inTask([&] { HttpCache_uninstall(ctx()); });
    }
    // Fetches url from a memory stream holding bytes, as an origin.
    void fetch(const char *url, const std::string &bytes, int32_t status = 200)
    {
        // The steps follow a fixed order: open the origin, finish (which sets totalLength), choose
        // a store with that length known, prepare the store for that many bytes, fetch everything,
        // close, and publish.
        inTask([&] {
            HttpCache *cache = Html_httpCache(ctx());
            Url *u = Url_newFromCstr(url);
            HttpCacheEntry *entry = nullptr;
            ASSERT_EQ(HttpCacheEntry_create(cache, u, &entry, nullptr), 0);
            Url_free(u);
            uint32_t accepted = 0;
            ASSERT_EQ(Vfs_openMemory(ctx(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                     bytes.size(), 0, 1, &entry->origin, &accepted),
                      0);
            // When a test sets originType, the memory stream is retyped so that stream type's
            // registered ops, for example a custom getInfo, answer for the origin.
            if (originType != VfsType_none)
                entry->origin->type = originType;
            entry->httpStatus = status;
            // The entry is given one reference here, and that reference is dropped by
            // CacheEntry_release after publish.
            entry->core.refCount = 1;
            ASSERT_EQ(entry->ops->openOrigin(entry), 0);
            EXPECT_EQ(entry->fetchState, 1u);
            ASSERT_EQ(entry->ops->finish(entry), 0);
            EXPECT_EQ(entry->totalLength, bytes.size());
            HttpCacheEntry_chooseStore(entry);
            ASSERT_EQ(entry->store->prepare(entry, entry->totalLength, 0), 0);
            // UINT64_MAX as the limit asks for the whole body in one call, so stored must equal
            // the body size and complete must be 1 afterwards.
            ASSERT_EQ(entry->ops->fetch(entry, UINT64_MAX), 0);
            EXPECT_EQ(entry->stored, bytes.size());
            EXPECT_EQ(entry->complete, 1u);
            EXPECT_EQ(entry->ops->closeOrigin(entry), 1);
            HttpCacheEntry_publish(entry);
            CacheEntry_release(&entry->core);
        });
    }
    // The cached body of url ("<none>" when not cached) and whether it is
    // in a data file.
    std::string cached(const char *url, bool *inFile = nullptr)
    {
        std::string out = "<none>";
        inTask([&] {
            HttpCache *cache = Html_httpCache(ctx());
            Url *u = Url_newFromCstr(url);
            uint32_t fresh, usable;
            CacheEntry *core = CacheStore_lookup(cache->store, u, &fresh, &usable, 0);
            Url_free(u);
            if (!core)
                return;
            HttpCacheEntry *entry = reinterpret_cast<HttpCacheEntry *>(core);
            if (inFile)
                *inFile = entry->store == &HttpCache_fileStore;
            out.clear();
            // Reads up to 3000 bytes at a time until stored is reached, so a body of 10000 bytes
            // takes at least four reads, and each block is released after it is copied.
            for (uint64_t at = 0; at < entry->stored;) {
                const uint8_t *p = nullptr;
                size_t n = 0;
                ASSERT_EQ(entry->store->read(entry, at, 3000, &p, &n), 0);
                // A zero-length read would leave at where it is and loop forever, so the test
                // stops there instead.
                ASSERT_GT(n, 0u);
                out.append(reinterpret_cast<const char *>(p), n);
                entry->store->releaseRead(entry, p);
                at += n;
            }
            CacheEntry_release(core);
        });
        return out;
    }
    std::string path(const char *name)
    {
        return dir + "/fc/" + name;
    }
    // The stream type row fetch gives its memory origins (none: the memory
    // row).
    uint32_t originType = VfsType_none;
    // The test's own directory; SetUp makes the fc subdirectory inside it, and path() joins names
    // onto that subdirectory.
    std::string dir;
};

const char *kSmall = "http://www.example.com/small";
const char *kLarge = "http://www.example.com/large";
const char *kHuge = "http://www.example.com/huge";
// The only URL here that uses https and a query string.
const char *kThird = "https://www.example.org/third?x=1";

// A 100-byte body stays in memory and bodies of 800 and 10000 bytes go to data files. The index
// written on uninstall lists only the two file entries, so after a restart the small body is gone
// and the two large ones read back.
TEST_F(FileCacheTest, SmallBodiesStayInMemoryLargeOnesComeBackAfterARestart)
{
    install();
    fetch(kSmall, body(100, 'a'));
    fetch(kLarge, body(800, 'b'));
    fetch(kHuge, body(10000, 'c'));
    bool inFile = true;
    EXPECT_EQ(cached(kSmall, &inFile), body(100, 'a'));
    EXPECT_FALSE(inFile);
    EXPECT_EQ(cached(kLarge, &inFile), body(800, 'b'));
    EXPECT_TRUE(inFile);
    EXPECT_EQ(cached(kHuge), body(10000, 'c'));
    EXPECT_TRUE(exists(path("index.dat")));
    // No backup is left behind once a save has completed.
    EXPECT_FALSE(exists(path("index-bak.dat")));
    uninstall();

    std::string index = readFile(path("index.dat"));
    ASSERT_GE(index.size(), 8u);
    EXPECT_EQ(word(index, 0), 0xCACEF17Fu);
    EXPECT_EQ(word(index, 4), 3u);
    std::vector<size_t> starts = recordStarts(index);
    // Two records and the end offset: the memory entry for kSmall has no record in the index.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts.back(), index.size());
    size_t r = starts[0];
    EXPECT_EQ(word(index, r + 36), 800u); // content length, low word
    EXPECT_EQ(word(index, r + 40), 0u);
    EXPECT_EQ(word(index, r + 44), 200u);                   // HTTP status
    EXPECT_EQ(word(index, r + 48), 800u);                   // stored length
    EXPECT_EQ(word(index, r + 64), 2 * strlen(kLarge) + 2); // the cached URL, UTF-16
    EXPECT_EQ(word(index, r + 68), 0u);                     // no content type

    // After a restart the index supplies the file entries; the memory entry did not survive.
    install();
    EXPECT_EQ(cached(kSmall), "<none>");
    EXPECT_EQ(cached(kLarge, &inFile), body(800, 'b'));
    EXPECT_TRUE(inFile);
    EXPECT_EQ(cached(kHuge), body(10000, 'c'));
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 2u);
    // 800 + 10000 bytes, the stored lengths of the two data files.
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.bytesInUse, 10800u);
}

namespace {

// A memory origin that reports a load state and redirect or authentication
// details, as a web source does.
const VfsSourceDetails kDetails = {{u"realm", u"user", nullptr, u"http://www.example.com/to"},
                                   {7, 9}};

// Answers the load-state and source-details queries itself and passes every other code to the
// memory stream's getInfo.
int detailsInfo(VfsHandle *handle, uint32_t code, uintptr_t *value)
{
    if (code == VfsInfo_loadState) {
        *value = 1;
        return Res_ok;
    }
    if (code == VfsInfo_sourceDetails) {
        *value = reinterpret_cast<uintptr_t>(&kDetails);
        return Res_ok;
    }
    return VfsMemOps.getInfo(handle, code, value);
}

// A copy of the memory stream ops with getInfo replaced. It lives at namespace scope, so the ops
// pointer passed in the type entry does not point into the test body's locals.
VfsTypeOps g_detailsOps;

// The entry's copy of the details: its four texts ("-" for none) and words.
std::string detailsOf(const HttpCacheEntry *entry)
{
    if (!entry->auth)
        return "<none>";
    std::string out;
    for (const char16_t *t : entry->auth->texts) {
        std::string text = "-";
        if (t) {
            text.clear();
            // Narrows each UTF-16 unit to char, which is enough for the ASCII texts used here.
            for (; *t; t++)
                text += char(*t);
        }
        out += text + " ";
    }
    return out + std::to_string(entry->auth->words[0]) + " " +
           std::to_string(entry->auth->words[1]);
}

} // namespace

// The origin's redirect or authentication details are copied into the
// entry (readers get them as property 8); a data file's index record keeps
// their texts over a restart, its two words are not read back.
TEST_F(FileCacheTest, SourceDetailsAreKeptWithTheEntry)
{
    g_detailsOps = VfsMemOps;
    g_detailsOps.getInfo = detailsInfo;
    const VfsTypeEntry type = {&g_detailsOps, nullptr, nullptr, nullptr, nullptr};
    // Registers the details ops under VfsType_about, so fetch can retype its memory origin to that
    // type.
    inTask([&] { ASSERT_EQ(Vfs_registerType(ctx(), VfsType_about, &type), Res_ok); });
    install();
    // Only the large fetch uses the details origin; originType is set back to none so the small
    // fetch gets a plain memory origin.
    originType = VfsType_about;
    fetch(kLarge, body(800, 'd'));
    originType = VfsType_none;
    fetch(kSmall, body(100, 'e'));
    auto details = [&](const char *url) {
        std::string out = "<not cached>";
        inTask([&] {
            Url *u = Url_newFromCstr(url);
            uint32_t fresh = 0, usable = 0;
            CacheEntry *core =
                CacheStore_lookup(Html_httpCache(ctx())->store, u, &fresh, &usable, 0);
            Url_free(u);
            if (core) {
                out = detailsOf(reinterpret_cast<HttpCacheEntry *>(core));
                CacheEntry_release(core);
            }
        });
        return out;
    };
    EXPECT_EQ(details(kLarge), "realm user - http://www.example.com/to 7 9");
    EXPECT_EQ(details(kSmall), "<none>");
    uninstall();
    install();
    // After the restart the texts come back from the index record, but both words read as 0,
    // unlike the 7 and 9 seen before.
    EXPECT_EQ(details(kLarge), "realm user - http://www.example.com/to 0 0");
}

TEST_F(FileCacheTest, DamagedIndexesKeepTheRecordsBeforeTheDamage)
{
    install();
    fetch(kLarge, body(800, 'b'));
    fetch(kHuge, body(5000, 'c'));
    fetch(kThird, body(700, 'd'));
    uninstall();
    std::string good = readFile(path("index.dat"));
    std::vector<size_t> starts = recordStarts(good);
    // Three records and the end offset.
    ASSERT_EQ(starts.size(), 4u);
    struct Case {
        const char *what;
        std::string index;
        int result;
        int kept;
    } cases[] = {
        {"whole", good, 0, 3},
        {"cut inside the third record", good.substr(0, starts[2] + 50), Res_fileRead, 2},
        {"cut at the end of the second", good.substr(0, starts[2]), 0, 2},
        {"header only", good.substr(0, 8), 0, 0},
        {"version 2", good.substr(0, 4) + std::string("\x02\0\0\0", 4) + good.substr(8), 0, 0},
        {"bad magic", "XXXX" + good.substr(4), 0, 0},
        {"cut inside the header", good.substr(0, 5), 0, 0},
    };
    // Returns a copy of the good index in which length word number item of the given record is set
    // to value, written little-endian the way word() reads it.
    auto withLength = [&](size_t record, int item, uint32_t value) {
        std::string s = good;
        size_t at = starts[record] + 60 + 4 * size_t(item);
        for (int i = 0; i < 4; i++)
            s[at + size_t(i)] = char(value >> (8 * i));
        return s;
    };
    // Each case is loaded twice: once by install, and once more by the explicit call, whose result
    // is checked and whose count must not grow from records that are already loaded.
    for (const Case &c : cases) {
        writeFile(path("index.dat"), c.index);
        int r = -1;
        install();
        // A cut inside the third record returns Res_fileRead but keeps the two records before it;
        // a cut exactly at a record boundary loads cleanly.
        inTask([&] {
            // A second load over the first: the entries are already there.
            r = FileCache_loadIndex(Html_httpCache(ctx()));
        });
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(int(Html_httpCache(ctx())->fileClass.count), c.kept) << c.what;
        // Reset the data files: uninstall keeps them, and rewrites the index.
        uninstall();
    }
    // Each damaged length drops its record and every record after it: the records before it stay,
    // so damage in record 0 keeps none.
    struct Bad {
        const char *what;
        std::string index;
        int kept;
    } bad[] = {
        {"odd UTF-16 length", withLength(1, 1, 7), 1},
        {"length past the file", withLength(2, 0, 0x7FFFFFF0), 2},
        {"huge length", withLength(0, 9, 0xFFFFFFFF), 0},
    };
    for (const Bad &b : bad) {
        writeFile(path("index.dat"), b.index);
        install();
        EXPECT_EQ(int(Html_httpCache(ctx())->fileClass.count), b.kept) << b.what;
        uninstall();
        // Uninstall rewrote the index from only the records it kept, so the good index is written
        // back before the next case.
        writeFile(path("index.dat"), good);
    }
}

TEST_F(FileCacheTest, ALeftoverBackupIsReadAndRestored)
{
    install();
    fetch(kLarge, body(800, 'b'));
    fetch(kHuge, body(5000, 'c'));
    uninstall();
    std::string good = readFile(path("index.dat"));
    // An interrupted save: the backup holds the last good index, index.dat
    // is whatever the save had written.
    writeFile(path("index-bak.dat"), good);
    // 30 bytes hold the 8-byte header and only part of the first 100-byte record.
    writeFile(path("index.dat"), good.substr(0, 30));
    install();
    EXPECT_EQ(cached(kHuge), body(5000, 'c'));
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 2u);
    // The backup was loaded in place of the damaged index, then written back as index.dat and
    // removed.
    EXPECT_FALSE(exists(path("index-bak.dat")));
    EXPECT_EQ(readFile(path("index.dat")), good);
    uninstall();
}

// Makes each allocation inside FileCache_saveIndex fail in turn. A save that fails must return
// Res_noMemory and leave the last good index in the backup; a save that succeeds must write the
// same index again.
TEST_F(FileCacheTest, ASaveThatRunsOutOfMemoryFailsAndKeepsTheLastIndex)
{
    install();
    fetch(kLarge, body(800, 'b'));
    fetch(kHuge, body(5000, 'c'));
    // The index is read while the cache is still installed, and the test requires it to hold more
    // than the 8-byte header.
    const std::string good = readFile(path("index.dat"));
    ASSERT_GT(good.size(), 8u);
    bool failed = true;
    // n picks which allocation fails. The loop goes on while Mem_failPending() reads 0 after the
    // save, and the check after the loop requires that point to be reached before n reaches 2000.
    for (uint64_t n = 1; failed && n < 2000; n++) {
        int err = Res_ok;
        // Each attempt starts from a completed save.
        writeFile(path("index.dat"), good);
        unlink(path("index-bak.dat").c_str());
        inTask([&] {
            Mem_failAfter(n);
            err = FileCache_saveIndex(Html_httpCache(ctx()));
            failed = Mem_failPending() == 0;
            // Turns failure injection off inside the task, so allocations outside the save are
            // never made to fail.
            Mem_failAfter(0);
        });
        if (err == Res_ok) {
            // Nothing changed since the last save: the same index, whole.
            EXPECT_EQ(readFile(path("index.dat")), good) << "failing allocation " << n;
        } else {
            EXPECT_EQ(err, Res_noMemory) << "failing allocation " << n;
            EXPECT_EQ(readFile(path("index-bak.dat")), good) << "failing allocation " << n;
        }
    }
    EXPECT_FALSE(failed);
    uninstall();
    // Even after every failed save attempt, both entries load again from the index.
    install();
    EXPECT_EQ(cached(kLarge), body(800, 'b'));
    EXPECT_EQ(cached(kHuge), body(5000, 'c'));
    uninstall();
}

TEST_F(FileCacheTest, ATruncatedDataFileDropsItsEntryOnly)
{
    install();
    fetch(kLarge, body(800, 'b'));
    fetch(kHuge, body(5000, 'c'));
    std::string dataFile;
    inTask([&] {
        // The head of the store list is the kLarge entry, as the 800-byte size check below
        // confirms.
        HttpCacheEntry *e = reinterpret_cast<HttpCacheEntry *>(Html_httpCache(ctx())->store->head);
        char16_t *p = nullptr;
        // Url_getPart returns 1 when it finds the path and gives back a buffer that the caller
        // frees; the path, for example "/fc/1a.dat", is relative to dir.
        ASSERT_EQ(Url_getPart(e->dataUrl, UrlPart_path, &p), 1);
        for (char16_t *q = p; *q; q++)
            dataFile += char(*q);
        Mem_free(p);
    });
    uninstall();
    std::string bytes = readFile(dir + dataFile);
    ASSERT_EQ(bytes.size(), 800u);
    // One byte short of the 800 recorded, so the length check on load rejects this record.
    writeFile(dir + dataFile, bytes.substr(0, 799));
    install();
    EXPECT_EQ(cached(kLarge), "<none>");
    EXPECT_EQ(cached(kHuge), body(5000, 'c'));
    // The rejected record's data file is deleted, while the other entry's file is kept.
    EXPECT_FALSE(exists(dir + dataFile));
}

// Makes a published, idle file-store entry with the given fields.
void makeFileEntry(HttpCache *cache, const char *url, const char *dataUrl, const int64_t times[7],
                   uint64_t length, int32_t status, uint64_t stored, uint32_t noCache,
                   HttpCacheEntry **out)
{
    // Creates an entry, sets its seven times in the order date, lastModified, expires, age,
    // maxAge, requestTime and responseTime, then its length, status, stored count and noCache
    // flag, and binds it to the file store with the given data URL. An ASSERT failure returns
    // early and leaves *out unset, so callers start it at nullptr.
    Url *u = Url_newFromCstr(url);
    HttpCacheEntry *e = nullptr;
    ASSERT_EQ(HttpCacheEntry_create(cache, u, &e, nullptr), 0);
    Url_free(u);
    HttpCacheFields &f = e->fields;
    int64_t *fields[7] = {&f.date,   &f.lastModified, &f.expires,     &f.age,
                          &f.maxAge, &f.requestTime,  &f.responseTime};
    for (int i = 0; i < 7; i++)
        *fields[i] = times[i];
    f.noCache = noCache;
    e->totalLength = length;
    e->httpStatus = status;
    e->stored = stored;
    (void)HttpCache_fileStore.select(e);
    e->dataUrl = Url_newFromCstr(dataUrl);
    // One reference for the caller, which releases it after HttpCacheEntry_publish.
    e->core.refCount = 1;
    *out = e;
}

// Saves two hand-built entries and compares the index byte for byte with the fixture, then loads
// it back over data files of the recorded lengths and checks how each field comes back.
TEST_F(FileCacheTest, TheSavedIndexMatchesTheGolden)
{
    install();
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        // Times in makeFileEntry order; expires is -1 (unset) and maxAge is 600, which becomes the
        // freshness lifetime on reload.
        const int64_t first[7] = {1700000000, 1690000000, -1, 30, 600, 1699999990, 1700000000};
        HttpCacheEntry *a = nullptr;
        makeFileEntry(cache, "http://www.example.com/page?x=1", "file://localhost/fc/1a.dat", first,
                      1000, 200, 1000, 0, &a);
        ASSERT_NE(a, nullptr);
        // The sizes include the terminator: 20 bytes is "text/html" as 10 UTF-16 units, 12 bytes
        // is "utf-8" or "third" as 6 units, and 5 bytes is "main" as 5 chars.
        a->contentType = static_cast<char16_t *>(Mem_malloc(20));
        memcpy(a->contentType, u"text/html", 20);
        a->charset = static_cast<char16_t *>(Mem_malloc(12));
        memcpy(a->charset, u"utf-8", 12);
        a->texts[0] = static_cast<char16_t *>(Mem_malloc(12));
        memcpy(a->texts[0], u"third", 12);
        a->streamName = static_cast<char *>(Mem_malloc(5));
        memcpy(a->streamName, "main", 5);
        HttpCacheEntry_publish(a);
        CacheEntry_release(&a->core);

        // A date of 2^33, which does not fit in 32 bits and reads back as 0xFFFFFFFE; an expires
        // of 0, which reads back as 0; and a length of 2^32 + 5, which needs both the low and high
        // length words.
        const int64_t second[7] = {int64_t(1) << 33, -1, 0, -1, -1, 1699999990, 1700000000};
        HttpCacheEntry *b = nullptr;
        makeFileEntry(cache, "https://a.example.org/", "file://localhost/fc/7.dat", second,
                      (uint64_t(1) << 32) + 5, 301, 3, 1, &b);
        ASSERT_NE(b, nullptr);
        b->auth = static_cast<HttpCacheAuth *>(Mem_calloc(1, sizeof(HttpCacheAuth)));
        // Includes an empty text, which must come back as an empty string rather than null.
        const char16_t *texts[4] = {u"https://b.example.org/", u"realm", u"", u"x"};
        for (int i = 0; i < 4; i++) {
            size_t n = (std::u16string(texts[i]).size() + 1) * sizeof(char16_t);
            b->auth->texts[i] = static_cast<char16_t *>(Mem_malloc(n));
            memcpy(b->auth->texts[i], texts[i], n);
        }
        b->auth->words[0] = 301;
        b->auth->words[1] = 7;
        HttpCacheEntry_publish(b);
        CacheEntry_release(&b->core);
    });
    uninstall();
    EXPECT_EQ(readFile(path("index.dat")),
              readFile(std::string(VEXLAN_FIXTURES) + "/web/filecache/index.dat"));
    EXPECT_FALSE(exists(path("index-bak.dat")));

    // Read back over data files of the stored lengths.
    writeFile(path("1a.dat"), std::string(1000, 'x'));
    // Data files matching the stored lengths of 1000 and 3 bytes; without them, the length check
    // on load would drop both records.
    writeFile(path("7.dat"), "abc");
    install();
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        ASSERT_EQ(cache->fileClass.count, 2u);
        // Records load in saved order, so the first entry is the head of the list and the second
        // follows it.
        HttpCacheEntry *a = reinterpret_cast<HttpCacheEntry *>(cache->store->head);
        HttpCacheEntry *b = reinterpret_cast<HttpCacheEntry *>(a->core.next);
        EXPECT_EQ(a->fields.date, 1700000000);
        EXPECT_EQ(a->fields.expires, -1);
        EXPECT_EQ(a->fields.maxAge, 600);
        EXPECT_EQ(std::u16string(a->contentType), u"text/html");
        EXPECT_EQ(std::string(a->streamName), "main");
        EXPECT_EQ(a->fields.freshnessLifetime, 600);
        EXPECT_EQ(b->fields.date, int64_t(0xFFFFFFFE));
        EXPECT_EQ(b->fields.expires, 0);
        EXPECT_EQ(b->totalLength, (uint64_t(1) << 32) + 5);
        EXPECT_EQ(b->fields.noCache, 1u);
        // mustRevalidate is not stored directly; it comes back set for the entry that was saved
        // with noCache 1.
        EXPECT_EQ(b->fields.mustRevalidate, 1u);
        ASSERT_NE(b->auth, nullptr);
        EXPECT_EQ(b->auth->words[0], 0u); // not read back
        EXPECT_EQ(std::u16string(b->auth->texts[1]), u"realm");
        EXPECT_EQ(std::u16string(b->auth->texts[2]), u"");
    });
}

// An index is read from disk: a record whose data file is not one of the
// cache's own names (outside its directory, or not a number and ".dat") is
// dropped without reading or deleting the file it names.
TEST_F(FileCacheTest, AnIndexRecordNamingAFileOutsideTheCacheIsDroppedAndTheFileKept)
{
    // Five data URLs: outside the cache directory, escaping it with "..", not ending in ".dat",
    // "12345.dat", and "1a.dat". The test expects only the last to be kept as the cache's own
    // name.
    const char *names[] = {"file://localhost/victim.dat", "file://localhost/fc/../victim.dat",
                           "file://localhost/fc/notes.txt", "file://localhost/fc/12345.dat",
                           "file://localhost/fc/1a.dat"};
    install();
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        const int64_t times[7] = {1700000000, -1, -1, -1, 600, 1699999990, 1700000000};
        int serial = 0;
        for (const char *name : names) {
            std::string url = "http://www.example.com/" + std::to_string(serial++);
            HttpCacheEntry *e = nullptr;
            makeFileEntry(cache, url.c_str(), name, times, 6, 200, 6, 0, &e);
            ASSERT_NE(e, nullptr);
            HttpCacheEntry_publish(e);
            CacheEntry_release(&e->core);
        }
    });
    uninstall();
    // The index as saved, written back later for the wrong-length pass.
    const std::string planted = readFile(path("index.dat"));
    // Every named file exists with the recorded length: only the cache's
    // own data file is taken.
    writeFile(dir + "/victim.dat", "secret");
    // Each file gets exactly the 6 bytes the records state, so only the name check can drop a
    // record.
    writeFile(path("notes.txt"), "secret");
    writeFile(path("12345.dat"), "secret");
    writeFile(path("1a.dat"), "cached");
    install();
    // Only the record for URL 4, the one naming "1a.dat", is kept.
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 1u);
    EXPECT_EQ(cached("http://www.example.com/0"), "<none>");
    EXPECT_EQ(cached("http://www.example.com/1"), "<none>");
    EXPECT_EQ(cached("http://www.example.com/4"), "cached");
    uninstall();
    // Dropped records leave the files they name untouched.
    EXPECT_EQ(readFile(dir + "/victim.dat"), "secret");
    EXPECT_EQ(readFile(path("notes.txt")), "secret");
    EXPECT_EQ(readFile(path("12345.dat")), "secret");

    // A wrong length drops a record whose file would be deleted: only the
    // cache's own file goes.
    writeFile(dir + "/victim.dat", "secret!");
    // Every file is now 7 bytes against a recorded 6, so every record fails the length check;
    // "12345.dat" keeps its 6 bytes but is still dropped by name.
    writeFile(path("notes.txt"), "secret!");
    writeFile(path("1a.dat"), "cached!");
    writeFile(path("index.dat"), planted);
    install();
    // None is kept, and of the named files only the cache's own "1a.dat" is deleted.
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 0u);
    uninstall();
    EXPECT_TRUE(exists(dir + "/victim.dat"));
    EXPECT_TRUE(exists(path("notes.txt")));
    EXPECT_FALSE(exists(path("1a.dat")));
}

// A damaged index naming one data file in several records keeps the first
// record that fits the file; a later record of that file, of the wrong
// length or not, is dropped without deleting the file the kept entry reads.
TEST_F(FileCacheTest, RecordsSharingADataFileLeaveItToTheFirstKept)
{
    // Records 0 and 2 name "1a.dat" with the correct stored length of 6, record 1 names it with 9,
    // and record 3 names "2b.dat".
    const struct {
        const char *dataUrl;
        uint64_t stored;
    } records[] = {
        {"file://localhost/fc/1a.dat", 6},
        {"file://localhost/fc/1a.dat", 9},
        {"file://localhost/fc/1a.dat", 6},
        {"file://localhost/fc/2b.dat", 6},
    };
    install();
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        const int64_t times[7] = {1700000000, -1, -1, -1, 600, 1699999990, 1700000000};
        int serial = 0;
        for (const auto &r : records) {
            std::string url = "http://www.example.com/" + std::to_string(serial++);
            HttpCacheEntry *e = nullptr;
            // Every entry records a content length of 6, and only stored varies between records.
            makeFileEntry(cache, url.c_str(), r.dataUrl, times, 6, 200, r.stored, 0, &e);
            ASSERT_NE(e, nullptr);
            HttpCacheEntry_publish(e);
            CacheEntry_release(&e->core);
        }
    });
    uninstall();
    writeFile(path("1a.dat"), "cached");
    writeFile(path("2b.dat"), "second");
    install();
    // Records 0 and 3 are kept. Record 1 fails the length check and record 2 repeats a file
    // already in use, and neither deletes "1a.dat".
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 2u);
    EXPECT_TRUE(exists(path("1a.dat")));
    EXPECT_EQ(cached("http://www.example.com/0"), "cached");
    EXPECT_EQ(cached("http://www.example.com/1"), "<none>");
    EXPECT_EQ(cached("http://www.example.com/2"), "<none>");
    EXPECT_EQ(cached("http://www.example.com/3"), "second");
    uninstall();
    EXPECT_EQ(readFile(path("1a.dat")), "cached");
}

// A record of a URL already kept is dropped; once the entry of that URL
// was evicted by the entry limit during the same load, a later record of it
// is kept again.
TEST_F(FileCacheTest, ARepeatedUrlIsDroppedWhileListedAndKeptOnceEvicted)
{
    // Five records: URL 0 appears three times with different files, and every file holds 6 bytes
    // as recorded.
    const struct {
        const char *url;
        const char *name;
        const char *text;
    } records[] = {
        {"http://www.example.com/0", "1a.dat", "first!"},
        {"http://www.example.com/1", "2b.dat", "second"},
        {"http://www.example.com/0", "3c.dat", "third!"},
        {"http://www.example.com/2", "4d.dat", "fourth"},
        {"http://www.example.com/0", "5e.dat", "fifth!"},
    };
    install();
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        const int64_t times[7] = {1700000000, -1, -1, -1, 600, 1699999990, 1700000000};
        for (const auto &r : records) {
            std::string dataUrl = std::string("file://localhost/fc/") + r.name;
            HttpCacheEntry *e = nullptr;
            makeFileEntry(cache, r.url, dataUrl.c_str(), times, 6, 200, 6, 0, &e);
            ASSERT_NE(e, nullptr);
            HttpCacheEntry_publish(e);
            CacheEntry_release(&e->core);
        }
    });
    uninstall();
    for (const auto &r : records)
        writeFile(path(r.name), r.text);
    // The entry limit of 2 is written before install, so it applies while the index is being
    // loaded.
    inTask([&] { Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxEntries", 2, 0); });
    install();
    // Load trace: URL 0 (1a) and URL 1 (2b) are kept; URL 0 again (3c) is dropped because it is
    // already listed; URL 2 (4d) evicts URL 0, deleting 1a; URL 0 (5e) is kept again and evicts
    // URL 1, deleting 2b.
    EXPECT_EQ(Html_httpCache(ctx())->fileClass.count, 2u);
    EXPECT_EQ(cached("http://www.example.com/0"), "fifth!");
    EXPECT_EQ(cached("http://www.example.com/1"), "<none>");
    EXPECT_EQ(cached("http://www.example.com/2"), "fourth");
    // The repeated record leaves its file; the evicted entries' files go.
    EXPECT_TRUE(exists(path("3c.dat")));
    EXPECT_FALSE(exists(path("1a.dat")));
    EXPECT_FALSE(exists(path("2b.dat")));
    uninstall();
}

// HttpCacheEntry_lastModified prefers the lastModified field, then date, then, only when the
// device-date setting is on, the request time, and returns -1 when none of these applies.
TEST_F(FileCacheTest, LastModifiedFallsBackToDateThenTheDeviceClock)
{
    install();
    inTask([&] {
        HttpCacheEntry *e = nullptr;
        ASSERT_EQ(HttpCacheEntry_create(Html_httpCache(ctx()), nullptr, &e, nullptr), 0);
        e->fields.requestTime = 77;
        // Only requestTime is set and the setting is off, so there is nothing to fall back on.
        EXPECT_EQ(HttpCacheEntry_lastModified(e), -1);
        // Written directly to the store without HttpCache_applySettings, and the next call already
        // sees it, so this setting is read at the time of the call.
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_UseDeviceDateForLastModified", 1, 0);
        EXPECT_EQ(HttpCacheEntry_lastModified(e), 77);
        e->fields.date = 50;
        EXPECT_EQ(HttpCacheEntry_lastModified(e), 50);
        e->fields.lastModified = 40;
        EXPECT_EQ(HttpCacheEntry_lastModified(e), 40);
        // The entry was never published, so it is freed directly rather than released.
        HttpCacheEntry_free(e);
    });
}

// The readers of an entry: added newest first, told of the events their
// masks share with the given one (with their user word), and taken out
// from anywhere in the chain; settings read into the cache record.
std::vector<std::string> *gHeard;

// Logs "user:event", with "!" when a handle is passed; none of the expected logs contain "!", so
// notifyHandles passes a null handle in these calls.
int heard(VfsHandle *handle, void *arg, uint32_t bit)
{
    gHeard->push_back(std::string(static_cast<const char *>(arg)) + ":" + std::to_string(bit) +
                      (handle ? "!" : ""));
    return 0;
}

// Three readers with masks 1, 3 and 3, the last without a callback; the log records which readers
// hear which events and in what order.
TEST_F(FileCacheTest, ReaderChainsAndSettings)
{
    install();
    inTask([&] {
        std::vector<std::string> log;
        gHeard = &log;
        HttpCacheEntry *e = nullptr;
        ASSERT_EQ(HttpCacheEntry_create(Html_httpCache(ctx()), nullptr, &e, nullptr), 0);
        HttpCacheHandle a{}, b{}, c{};
        a.notify = heard;
        a.userData = const_cast<char *>("a");
        a.mask = 1;
        b.notify = heard;
        b.userData = const_cast<char *>("b");
        b.mask = 3;
        c.userData = const_cast<char *>("c"); // no callback
        c.mask = 3;
        HttpCacheEntry_addHandle(e, &a);
        HttpCacheEntry_addHandle(e, &b);
        HttpCacheEntry_addHandle(e, &c);
        // Added newest first, so the chain is c, b, a.
        EXPECT_EQ(e->readers, &c);
        HttpCacheEntry_notifyHandles(e, 1);
        HttpCacheEntry_notifyHandles(e, 2);
        HttpCacheEntry_notifyHandles(e, 4);
        // Event 1 matches b and a (c has no callback), event 2 only b, and event 4 no mask; the
        // log follows chain order.
        EXPECT_EQ(log, (std::vector<std::string>{"b:1", "a:1", "b:2"}));
        HttpCacheEntry_removeHandle(e, &b);
        // Removing b from the middle of the chain links c straight to a.
        EXPECT_EQ(c.next, &a);
        log.clear();
        HttpCacheEntry_notifyHandles(e, 3);
        // a's mask of 1 shares bit 1 with event 3, and the logged number is the event passed in,
        // not the shared bits.
        EXPECT_EQ(log, std::vector<std::string>{"a:3"});
        HttpCacheEntry_removeHandle(e, &c);
        HttpCacheEntry_removeHandle(e, &a);
        EXPECT_EQ(e->readers, nullptr);
        HttpCacheEntry_free(e);
        // Settings: query URLs and redirections cached or not, the limits.
        HttpCache *cache = Html_httpCache(ctx());
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheQueryUrls", 1, 0);
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheRedirections", 0, 0);
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxSize", 5000, 0);
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxEntries", 7, 0);
        // With redirections turned off, flags hold only HttpCache_queryUrls, and the size and
        // entry limits are copied into the memory class budget.
        HttpCache_applySettings(cache);
        EXPECT_EQ(cache->flags, uint32_t(HttpCache_queryUrls));
        EXPECT_EQ(cache->maxSize, 5000u);
        EXPECT_EQ(cache->maxEntries, 7u);
        EXPECT_EQ(cache->memoryClass.byteBudget, 5000u);
        EXPECT_EQ(cache->memoryClass.maxEntries, 7);
        gHeard = nullptr;
    });
    uninstall();
}

// After a 404 fetch, FileCache_hasEntry finds the entry unless its third argument is 1, which
// skips error statuses. A URL with attached data bytes or a different path does not match.
TEST_F(FileCacheTest, HasEntryComparesUrlsAndSkipsErrorsWhenAsked)
{
    install();
    fetch(kLarge, body(800, 'b'), 404);
    inTask([&] {
        HttpCache *cache = Html_httpCache(ctx());
        Url *u = Url_newFromCstr(kLarge);
        EXPECT_EQ(FileCache_hasEntry(cache, u, 0), 1);
        EXPECT_EQ(FileCache_hasEntry(cache, u, 1), 0);
        // The same address with data bytes "x" attached no longer matches the cached entry.
        ASSERT_EQ(Url_copyDataBytes(u, reinterpret_cast<const uint8_t *>("x"), 1), 0);
        EXPECT_EQ(FileCache_hasEntry(cache, u, 0), 0);
        Url_free(u);
        u = Url_newFromCstr("http://www.example.com/other");
        EXPECT_EQ(FileCache_hasEntry(cache, u, 0), 0);
        Url_free(u);
    });
}

} // namespace
