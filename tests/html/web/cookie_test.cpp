// The cookie store: the scripted operations against the goldens that
// make_cookie_goldens.py wrote with struct from the file layouts, a second
// store reading them back, corrupt files, the parser's and the store's
// cases (limits, MAX-AGE then EXPIRES, VERSION, server keys with high
// bytes, a 600-byte text in three blocks, the dot boundary of a domain),
// policies, and the atomic replacement of the files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/time/date.h"
#include "core/host/hostservices.h"
#include "html/web/cookie.h"
#include "html/web/httpcache.h"
#include "html/web/webstate.h"
#include "platform/url/url.h"
#include "tests/support/task_fixture.h"

namespace {

constexpr int64_t kNow = 1704067200; // 2024-01-01 00:00:00 UTC

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

std::string le32(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

std::string record(uint32_t flags, uint32_t block, uint32_t key, uint32_t expiry, uint32_t lastUse)
{
    return le32(flags) + le32(block) + le32(key) + le32(expiry) + le32(lastUse);
}

class CookieTest : public TaskFixture {
  protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        static int serial = 0;
        dir = "/tmp/i70/cookies-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        mkdir("/tmp/i70", 0700);
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/ck").c_str(), 0700);
        setenv("OKALA_DIRECTORY", dir.c_str(), 1);
        ctx()->config = Config_createStore(ctx(), u"test");
        ASSERT_NE(ctx()->config, nullptr);
        inTask([&] { Config_setUstrA(ctx(), ctx()->config, u"Paths", "Cookies", u"/ck", 0); });
        setNow(kNow);
    }
    void TearDown() override
    {
        if (Html_cookieStore(ctx()))
            inTask([&] { CookieStore_close(ctx()); });
        inTask([&] { Config_freeStore(ctx(), ctx()->config); });
        ctx()->config = nullptr;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        unsetenv("OKALA_DIRECTORY");
        TaskFixture::TearDown();
    }
    void setNow(int64_t seconds)
    {
        BrokenTime t;
        Time_gmtime(seconds, &t);
        HostLocalTime lt = {t.year + 1900, t.mon + 1, t.mday, t.hour, t.min, t.sec, t.wday, 0};
        Headless_setLocalTime(e.host, &lt);
    }
    void inTask(std::function<void()> body)
    {
        Task_detach(spawn("cookies", 3, std::move(body)));
        TestEngine_runAll(&e, 100000);
    }
    void open()
    {
        inTask([&] { ASSERT_EQ(CookieStore_open(ctx()), 0); });
        ASSERT_NE(Html_cookieStore(ctx()), nullptr);
    }
    void close()
    {
        inTask([&] { CookieStore_close(ctx()); });
    }
    int store(const char *url, const char *value)
    {
        int r = -1;
        inTask([&] {
            Url *u = Url_newFromCstr(url);
            r = Cookie_storeHeader(ctx(), u, value, 0);
            Url_free(u);
        });
        return r;
    }
    std::string request(const char *url, int secure = 0)
    {
        std::string text; // nothing sent: empty
        inTask([&] {
            Url *u = Url_newFromCstr(url);
            char *out = nullptr;
            EXPECT_EQ(Cookie_buildRequestHeader(ctx(), u, secure, 0, &out), 0);
            if (out)
                text = out;
            Mem_free(out);
            Url_free(u);
        });
        return text;
    }
    std::string file(const char *name)
    {
        return readFile(dir + "/ck/" + name);
    }
    std::string golden(const char *name)
    {
        return readFile(std::string(VEXLAN_FIXTURES) + "/web/cookies/" + name);
    }
    std::string dir;
};

const char *kPage = "http://www.example.com/dir/page.html";
const char *k2025 = "; expires=Wed, 01 Jan 2025 00:00:00 GMT";

TEST_F(CookieTest, ScriptedOperationsMatchTheGoldensAndSurviveARestart)
{
    open();
    EXPECT_EQ(store(kPage, (std::string("a=1") + k2025).c_str()), 0);
    EXPECT_EQ(store(kPage, "s=session; path=/"), 0);
    EXPECT_EQ(store(kPage, "b=2; domain=.example.com; path=/; max-age=3600"), 0);
    EXPECT_EQ(store(kPage, (std::string("a=changed") + k2025).c_str()), 0);
    EXPECT_EQ(store(kPage, "c=3; max-age=0"), 0);
    std::string longText = readFile(std::string(VEXLAN_FIXTURES) + "/web/cookies/long600.txt");
    std::string longValue = longText.substr(0, longText.find(';')) + k2025;
    EXPECT_EQ(store("http://www.other.org/", longValue.c_str()), 0);
    EXPECT_EQ(request("http://www.other.org/"), longText.substr(0, longText.find(';')));
    inTask([&] {
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "ads.example.net", CookiePolicy_block), 0);
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "tracker.example.org", CookiePolicy_confirm), 0);
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "x.example.net", CookiePolicy_block), 0);
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "x.example.net", CookiePolicy_remove), 0);
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "a.b", CookiePolicy_block), Res_cookieNoDomain);
        EXPECT_EQ(CookieStore_getPolicy(ctx(), "www.ads.example.net"),
                  uint32_t(CookiePolicy_block));
        EXPECT_EQ(CookieStore_getPolicy(ctx(), "x.example.net"), uint32_t(CookiePolicy_accept));
    });
    EXPECT_EQ(store("http://ads.example.net/", (std::string("z=1") + k2025).c_str()), 0);
    inTask([&] { EXPECT_EQ(CookieStore_deleteDomain(ctx(), "www.other.org"), 0); });
    EXPECT_EQ(store(kPage, (std::string("d=4; path=/x") + k2025).c_str()), 0);

    EXPECT_EQ(file("cdata.dat"), golden("cdata.dat"));
    EXPECT_EQ(file("cindex.dat"), golden("cindex.dat"));
    EXPECT_EQ(file("cpolicy.dat"), golden("cpolicy.dat"));
    EXPECT_EQ(request("http://www.example.com/dir/x"), "a=changed; s=session; b=2");
    EXPECT_FALSE(exists(dir + "/ck/cindex.dat.new"));
    close();

    // A second store reads them back; the session cookie is gone.
    open();
    EXPECT_EQ(Html_cookieStore(ctx())->count, 3u);
    EXPECT_EQ(Html_cookieStore(ctx())->openStatus, 0);
    EXPECT_EQ(request("http://www.example.com/dir/x"), "a=changed; b=2");
    EXPECT_EQ(request("http://www.example.com/x/y"), "b=2; d=4");
    EXPECT_EQ(request("http://ads.example.net/"), "");
    inTask([&] {
        EXPECT_EQ(CookieStore_getPolicy(ctx(), "tracker.example.org"),
                  uint32_t(CookiePolicy_confirm));
    });
    close();
    EXPECT_EQ(file("cdata.dat"), golden("cdata.dat"));
    EXPECT_EQ(file("cindex.dat"), golden("cindex.dat"));
    EXPECT_EQ(file("cpolicy.dat"), golden("cpolicy.dat"));
}

// The web layer's record in the context comes with the first of the cookie
// store and the response cache and goes with the last of them.
TEST_F(CookieTest, TheWebRecordLivesAsLongAsTheStoreOrTheCache)
{
    EXPECT_EQ(Html_state(ctx()), nullptr);
    open();
    ASSERT_NE(Html_state(ctx()), nullptr);
    EXPECT_EQ(Html_httpCache(ctx()), nullptr);
    inTask([&] { ASSERT_EQ(HttpCache_install(ctx()), 0); });
    ASSERT_NE(Html_httpCache(ctx()), nullptr);
    close();
    EXPECT_EQ(Html_cookieStore(ctx()), nullptr);
    EXPECT_NE(Html_state(ctx()), nullptr); // the cache still holds it
    inTask([&] { HttpCache_uninstall(ctx()); });
    EXPECT_EQ(Html_state(ctx()), nullptr);
    // Closing again, or with no context, does nothing.
    inTask([&] {
        CookieStore_close(ctx());
        HttpCache_uninstall(ctx());
    });
    EXPECT_EQ(Html_state(ctx()), nullptr);
    EXPECT_EQ(Html_state(nullptr), nullptr);
    HtmlState *state = nullptr;
    EXPECT_EQ(Html_takeState(nullptr, &state), Res_missingArgument);
}

TEST_F(CookieTest, ParsingSetCookieValues)
{
    struct Case {
        const char *text;
        bool kept;
        const char *name, *value, *domain, *path;
        int64_t expires;
        uint32_t secure;
    } cases[] = {
        {"Set-Cookie2: a=1", false, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"set-cookie2:a=1", false, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"Set-Cookie: a = 1 ; Path=/p; path=/q; Secure", true, "a", "1", nullptr, "/p", 0, 1},
        {"x=y; max-age=60; expires=Thu, 01 Jan 1970 00:00:01 GMT", true, "x", "y", nullptr, nullptr,
         1, 0},
        {"x=y; expires=Thu, 01 Jan 1970 00:00:01 GMT; max-age=60", true, "x", "y", nullptr, nullptr,
         1, 0},
        {"x=y; max-age=60", true, "x", "y", nullptr, nullptr, kNow + 60, 0},
        {"x=y; expires=never", true, "x", "y", nullptr, nullptr, 0, 0},
        {"x=y; version=2", false, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"x=y; VERSION=1; comment=hi; other=z", true, "x", "y", nullptr, nullptr, 0, 0},
        {"x; domain=A.com; domain=b.com", true, "x", nullptr, "A.com", nullptr, 0, 0},
        {"\tx=\ty\t", true, "x", "y", nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        Cookie *k = Cookie_parseSetCookie(c.text, kNow);
        ASSERT_EQ(k != nullptr, c.kept) << c.text;
        if (!k)
            continue;
        auto same = [](const char *a, const char *b) {
            return (!a && !b) || (a && b && !strcmp(a, b));
        };
        EXPECT_TRUE(same(k->name, c.name)) << c.text;
        EXPECT_TRUE(same(k->value, c.value)) << c.text;
        EXPECT_TRUE(same(k->domain, c.domain)) << c.text;
        EXPECT_TRUE(same(k->path, c.path)) << c.text;
        EXPECT_EQ(k->expires, c.expires) << c.text;
        EXPECT_EQ(k->secure, c.secure) << c.text;
        Cookie_free(k);
    }
    // Name and value of 4097 bytes are refused; 4096 pass.
    std::string name(2048, 'n');
    Cookie *k = Cookie_parseSetCookie((name + "=" + std::string(2048, 'v')).c_str(), kNow);
    ASSERT_NE(k, nullptr);
    Cookie_free(k);
    EXPECT_EQ(Cookie_parseSetCookie((name + "=" + std::string(2049, 'v')).c_str(), kNow), nullptr);
}

TEST_F(CookieTest, RegistrableDomainsAndServerKeys)
{
    struct Case {
        const char *host;
        const char *domain; // null: none
    } cases[] = {
        {"www.example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"example.com", "example.com"},
        {"www.bbc.co.uk", "bbc.co.uk"},
        {"a.b.example.de", "example.de"},
        {"www.example.de", "example.de"},
        {"x.abc.de", "abc.de"},
        {"shop.ORG.uk", "shop.ORG.uk"},
        {"localhost", "localhost"},
        {"a.b", nullptr},
        {"www.example.info", "example.info"},
        {"mycom", "mycom"},
    };
    for (const Case &c : cases) {
        size_t start = 0, n = 0;
        int has = Cookie_registrableDomain(c.host, strlen(c.host), &start, &n);
        ASSERT_EQ(has != 0, c.domain != nullptr) << c.host;
        if (has) {
            EXPECT_EQ(std::string(c.host + start, n), c.domain) << c.host;
        }
    }
    EXPECT_EQ(Cookie_serverKey("Aa", 2), Cookie_serverKey("BB", 2));
    EXPECT_EQ(Cookie_serverKey("abc", 3), uint32_t(96354));
    // A byte of 0x80 or above counts as negative.
    EXPECT_EQ(Cookie_serverKey("\x01\xE1", 2), 0u);
    EXPECT_EQ(Cookie_serverKey("\xFF", 1), 0xFFFFFFFFu);
    EXPECT_EQ(Cookie_serverKey("aaaaaaaaaaaaaaaaaaaa", 20), uint32_t([] {
                  uint32_t h = 0;
                  for (int i = 0; i < 20; i++)
                      h = h * 31 + 97;
                  return h;
              }()));
}

TEST_F(CookieTest, DomainsMustMatchTheHostAtADotBoundary)
{
    open();
    const char *cases[][3] = {
        // url, Set-Cookie value, expected result
        {"http://www.example.com/", "a=1; domain=example.com", "0"},
        {"http://www.example.com/", "a=1; domain=.example.com", "0"},
        {"http://example.com/", "a=1; domain=.example.com", "0"},
        {"http://badexample.com/", "a=1; domain=example.com", "13572"},
        {"http://www.example.com/", "a=1; domain=other.com", "13572"},
        {"http://www.example.com/", "a=1; domain=w.www.example.com", "13572"},
        {"http://www.example.com/", "a=1; domain=com", "13572"},
        // An address keeps a cookie only for itself: dropped without error.
        {"http://10.0.0.1/", "a=1; domain=0.0.1", "0"},
    };
    for (auto &c : cases)
        EXPECT_EQ(store(c[0], c[1]), atoi(c[2])) << c[0] << " " << c[1];
    // No host: 13571.
    EXPECT_EQ(store("about:blank", "a=1"), Res_cookieNoHost);
    EXPECT_EQ(request("http://badexample.com/"), "");
    EXPECT_EQ(request("http://10.0.0.1/"), "");
    // Two cookies a: domains "example.com" and ".example.com" are told
    // apart (the one from example.com itself lost its dot and replaced the
    // first).
    EXPECT_EQ(request("http://www.example.com/"), "a=1; a=1");
    EXPECT_EQ(Html_cookieStore(ctx())->count, 2u);
    // A name whose server key collides with example.com's and that
    // ends in it without a dot before gets nothing.
    EXPECT_EQ(Cookie_hostKey("\x01\xE1"
                             "example.com"),
              Cookie_hostKey("example.com"));
    EXPECT_EQ(Cookie_domainMatches(".example.com", "www.example.com"), 1);
    EXPECT_EQ(Cookie_domainMatches("example.com", "EXAMPLE.com"), 1);
    EXPECT_EQ(Cookie_domainMatches("example.com", "badexample.com"), 0);
    EXPECT_EQ(Cookie_domainMatches("example.com", "\x01\xE1"
                                                  "example.com"),
              0);
}

TEST_F(CookieTest, SecurePathsAndExpiry)
{
    open();
    EXPECT_EQ(store("https://www.example.com/a/b", "s=1; secure; path=/"), 0);
    EXPECT_EQ(store("http://www.example.com/a/b", "p=2; path=/A"), 0);
    EXPECT_EQ(store("http://www.example.com/a/b", "d=3"), 0);
    EXPECT_EQ(store("http://www.example.com/a/b", "e=4; max-age=10"), 0);
    EXPECT_EQ(request("http://www.example.com/a/b"), "p=2; d=3; e=4");
    EXPECT_EQ(request("https://www.example.com/a/x", 1), "s=1; p=2; d=3; e=4");
    EXPECT_EQ(request("http://www.example.com/"), "");
    setNow(kNow + 10);
    EXPECT_EQ(request("http://www.example.com/a/b"), "p=2; d=3");
}

// A cookie whose expiry lies before 1970 (a date of the past or a large
// negative MAX-AGE, the way a site deletes a cookie) is persistent and
// expired: the index keeps it expired, rather than writing the 0 that
// means no expiry and bringing the cookie back for good.
TEST_F(CookieTest, ExpiriesBeforeTheEpochStayExpiredAcrossARestart)
{
    open();
    EXPECT_EQ(store(kPage, (std::string("z=3") + k2025).c_str()), 0);
    // Each one stored takes the place of the one before, which has expired.
    for (const char *value :
         {"x=1; expires=Sun, 01 Jan 1950 00:00:00 GMT", "y=2; max-age=-99999999999"}) {
        EXPECT_EQ(store(kPage, value), 0) << value;
        EXPECT_EQ(request(kPage), "z=3") << value;
        close();
        std::string index = file("cindex.dat");
        ASSERT_EQ(index.size(), 40u) << value;
        EXPECT_NE(index.substr(20 + 12, 4), le32(0)) << value;
        open();
        EXPECT_EQ(request(kPage), "z=3") << value;
    }
}

// Cookies whose time has come go when the next one is stored: their
// blocks are freed (the next chain takes the first of them), the index
// keeps the others in order, and session cookies stay.
TEST_F(CookieTest, ExpiredCookiesGiveBackTheirBlocks)
{
    open();
    std::string big = "b=" + std::string(400, 'q') + "; max-age=10";
    EXPECT_EQ(store(kPage, "a=1; max-age=10"), 0);                    // block 0
    EXPECT_EQ(store(kPage, big.c_str()), 0);                          // blocks 1 and 2
    EXPECT_EQ(store(kPage, (std::string("c=3") + k2025).c_str()), 0); // block 3
    EXPECT_EQ(store(kPage, "s=4"), 0);                                // in memory
    EXPECT_EQ(store(kPage, "e=5; max-age=10"), 0);                    // block 4
    setNow(kNow + 10);
    EXPECT_EQ(store(kPage, (std::string("d=6") + k2025).c_str()), 0);
    const CookieStore *st = Html_cookieStore(ctx());
    ASSERT_EQ(st->count, 3u);
    EXPECT_EQ(st->records[0].firstBlock, 3);
    EXPECT_EQ(st->records[2].firstBlock, 0); // the first block freed
    std::string data = file("cdata.dat");
    ASSERT_EQ(data.size(), 16u + 5 * 268);
    auto header = [&](size_t block) { return data.substr(16 + block * 268, 12); };
    const std::string freeBlock = le32(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
    for (size_t block : {1u, 2u, 4u})
        EXPECT_EQ(header(block), freeBlock) << block;
    EXPECT_EQ(request(kPage), "c=3; s=4; d=6");
    EXPECT_EQ(file("cindex.dat").size(), 40u);
}

// Deleting a domain's cookies frees their blocks and keeps the others in
// order; deleting every domain's leaves an empty store.
TEST_F(CookieTest, DeletingADomainGivesBackItsBlocks)
{
    open();
    const char *other = "http://www.other.org/";
    EXPECT_EQ(store(kPage, (std::string("a=1") + k2025).c_str()), 0); // block 0
    EXPECT_EQ(store(other, (std::string("o=2") + k2025).c_str()), 0); // block 1
    EXPECT_EQ(store(kPage, "s=3"), 0);                                // in memory
    EXPECT_EQ(store(kPage, (std::string("b=4") + k2025).c_str()), 0); // block 2
    EXPECT_EQ(store(other, (std::string("p=5") + k2025).c_str()), 0); // block 3
    inTask([&] { EXPECT_EQ(CookieStore_deleteDomain(ctx(), "www.example.com"), 0); });
    const CookieStore *st = Html_cookieStore(ctx());
    ASSERT_EQ(st->count, 2u);
    EXPECT_EQ(st->records[0].firstBlock, 1);
    EXPECT_EQ(st->records[1].firstBlock, 3);
    std::string data = file("cdata.dat");
    ASSERT_EQ(data.size(), 16u + 4 * 268);
    const std::string freeBlock = le32(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
    for (size_t block : {0u, 2u})
        EXPECT_EQ(data.substr(16 + block * 268, 12), freeBlock) << block;
    EXPECT_EQ(request(kPage), "");
    EXPECT_EQ(request(other), "o=2; p=5");
    inTask([&] { EXPECT_EQ(CookieStore_deleteDomain(ctx(), nullptr), 0); });
    EXPECT_EQ(st->count, 0u);
    data = file("cdata.dat");
    for (size_t block : {1u, 3u})
        EXPECT_EQ(data.substr(16 + block * 268, 12), freeBlock) << block;
    EXPECT_EQ(file("cindex.dat"), "empty");
}

TEST_F(CookieTest, LimitsReplaceTheLeastRecentlyUsed)
{
    open();
    // 21 cookies of one domain: the 21st replaces the oldest of that domain.
    for (int i = 0; i < 21; i++) {
        setNow(kNow + i);
        std::string v = "c" + std::to_string(i) + "=" + std::to_string(i) + k2025;
        EXPECT_EQ(store("http://www.example.com/", v.c_str()), 0);
    }
    EXPECT_EQ(Html_cookieStore(ctx())->count, 20u);
    std::string sent = request("http://www.example.com/");
    EXPECT_EQ(sent.find("c0="), std::string::npos);
    EXPECT_NE(sent.find("c20=20"), std::string::npos);
    close();
    // The overall limit (lowered to 5 here, as 300 would be): the next
    // cookie replaces the least recently used of all.
    inTask([&] { Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_maxCookies", 5, 0); });
    writeFile(dir + "/ck/cindex.dat", "");
    writeFile(dir + "/ck/cdata.dat", "");
    open();
    const char *hosts[] = {"a.example.com", "b.example.org", "c.example.net",
                           "d.example.edu", "e.example.gov", "f.example.mil"};
    for (int i = 0; i < 6; i++) {
        setNow(kNow + 100 - i * 10 + (i == 5 ? 60 : 0));
        std::string v = std::string("k=") + std::to_string(i) + k2025;
        EXPECT_EQ(store((std::string("http://") + hosts[i] + "/").c_str(), v.c_str()), 0);
    }
    EXPECT_EQ(Html_cookieStore(ctx())->count, 5u);
    // The oldest was the fifth (stamped kNow + 60).
    EXPECT_EQ(request("http://e.example.gov/"), "");
    EXPECT_EQ(request("http://f.example.mil/"), "k=5");
    EXPECT_EQ(request("http://a.example.com/"), "k=0");
}

TEST_F(CookieTest, ASixHundredByteTextTakesThreeBlocksChainedBothWays)
{
    open();
    std::string value =
        "big=" + std::string(600 - 1 - 4 - strlen(";Domain=www.example.com;Path=/"), 'q');
    EXPECT_EQ(store("http://www.example.com/", (value + k2025).c_str()), 0);
    std::string data = file("cdata.dat");
    ASSERT_EQ(data.size(), 16u + 3 * 268);
    auto word = [&](size_t block, int k) {
        const unsigned char *p =
            reinterpret_cast<const unsigned char *>(data.data()) + 16 + block * 268 + 4 * k;
        return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    };
    EXPECT_EQ(word(0, 0), 256u);
    EXPECT_EQ(word(0, 1), 1u);
    EXPECT_EQ(word(0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(word(1, 0), 256u);
    EXPECT_EQ(word(1, 1), 2u);
    EXPECT_EQ(word(1, 2), 0u);
    EXPECT_EQ(word(2, 0), 88u);
    EXPECT_EQ(word(2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(word(2, 2), 1u);
    EXPECT_EQ(request("http://www.example.com/"), value);
}

TEST_F(CookieTest, CorruptIndexFilesResetTheStore)
{
    std::string header = std::string("Cook") + "Version 1.0" + std::string(1, '\0');
    std::string oneBlock =
        header + le32(4) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + "a=1" + std::string(253, '\0');
    uint32_t key = Cookie_hostKey("example.com");
    struct Case {
        const char *what;
        std::string index;
        bool reset;
        uint32_t count;
    } cases[] = {
        {"good", record(1, 0, key, 0, 5), false, 1},
        {"21 bytes", record(1, 0, key, 0, 5) + "x", true, 0},
        {"empty", "empty", true, 0},
        {"empty padded", "empty" + std::string(15, '\0'), true, 0},
        {"session kind", record(1 << 2, 0, key, 0, 5), true, 0},
        {"bit 7", record(0x80, 0, key, 0, 5), true, 0},
        {"transient marks", record(0x61, 0, key, 0, 5), false, 1},
        {"zero bytes", "", false, 0},
        {"chain out of the file", record(0, 7, key, 0, 5), false, 0},
    };
    for (const Case &c : cases) {
        writeFile(dir + "/ck/cdata.dat", oneBlock);
        writeFile(dir + "/ck/cindex.dat", c.index);
        open();
        EXPECT_EQ(Html_cookieStore(ctx())->openStatus, c.reset ? Res_cookieCorruptIndex : 0)
            << c.what;
        EXPECT_EQ(Html_cookieStore(ctx())->count, c.count) << c.what;
        if (c.count) {
            EXPECT_EQ(Html_cookieStore(ctx())->records[0].flags, 1u) << c.what;
        }
        EXPECT_EQ(file("cdata.dat"), c.reset ? header : oneBlock) << c.what;
        if (c.reset) {
            EXPECT_FALSE(exists(dir + "/ck/cindex.dat")) << c.what;
        }
        close();
    }
}

TEST_F(CookieTest, BadDataFilesAndChains)
{
    std::string header = std::string("Cook") + "Version 1.0" + std::string(1, '\0');
    uint32_t key = Cookie_hostKey("example.com");
    auto block = [](uint32_t used, uint32_t next, uint32_t prev, const std::string &text) {
        return le32(used) + le32(next) + le32(prev) + text + std::string(256 - text.size(), '\0');
    };
    // A bad data header: the files are deleted and made afresh.
    writeFile(dir + "/ck/cdata.dat", std::string("Junk") + "Version 1.0" + std::string(1, '\0'));
    writeFile(dir + "/ck/cindex.dat", record(0, 0, key, 0, 5));
    writeFile(dir + "/ck/cpolicy.dat", "BLOCK example.com\n");
    open();
    EXPECT_EQ(Html_cookieStore(ctx())->count, 0u);
    EXPECT_EQ(file("cdata.dat"), header);
    EXPECT_FALSE(exists(dir + "/ck/cpolicy.dat"));
    close();
    // A chain looping through two blocks, a block naming itself, a block
    // claiming more than its payload: the records are dropped.
    std::string data =
        header + block(3, 1, 0xFFFFFFFF, "a=1") + block(3, 0, 0, "b=2") +
        block(3, 2, 0xFFFFFFFF, "c=3") + block(300, 0xFFFFFFFF, 0xFFFFFFFF, "d=4") +
        block(23, 0xFFFFFFFF, 0xFFFFFFFF, std::string("e=5;Domain=example.com") + '\0');
    writeFile(dir + "/ck/cdata.dat", data);
    writeFile(dir + "/ck/cindex.dat", record(0, 0, key, 0, 5) + record(0, 2, key, 0, 5) +
                                          record(0, 3, key, 0, 5) + record(0, 4, key, 0, 5));
    open();
    ASSERT_EQ(Html_cookieStore(ctx())->count, 1u);
    EXPECT_EQ(Html_cookieStore(ctx())->records[0].firstBlock, 4);
    EXPECT_EQ(request("http://example.com/"), "e=5");
    close();
    // Freeing a looping chain stops after as many blocks as the file holds.
    inTask([&] {
        Url *u = Url_newFromCstr("file://localhost/ck/loop.dat");
        writeFile(dir + "/ck/loop.dat",
                  header + block(3, 1, 0xFFFFFFFF, "a=1") + block(3, 0, 0, "b=2"));
        CookieFile *f = nullptr;
        ASSERT_EQ(CookieFile_open(ctx(), u, 256, &f), 0);
        char *text = nullptr;
        size_t n = 0;
        EXPECT_EQ(CookieFile_readChain(f, 0, &text, &n), -1);
        CookieFile_freeChain(f, 0);
        EXPECT_EQ(CookieFile_writeChain(f, "xyz", 4), 0);
        // Several chains judged at once: text, an empty text, a block past
        // the file, no block.
        EXPECT_EQ(CookieFile_writeChain(f, "", 1), 1);
        const int32_t firsts[4] = {0, 1, 5, -1};
        uint8_t holds[4] = {9, 9, 9, 9};
        EXPECT_EQ(CookieFile_chainsHoldText(f, firsts, 4, holds), 0);
        EXPECT_EQ(std::string(holds, holds + 4), std::string("\1\0\0\0", 4));
        EXPECT_EQ(CookieFile_chainsHoldText(nullptr, firsts, 4, holds), -1);
        EXPECT_EQ(holds[0], 0);
        // Held (twice), chains are read from the bytes held, which a write
        // keeps; a change behind the store's back shows after the release.
        auto chain = [&](int32_t first, std::string *out) {
            char *t = nullptr;
            size_t length = 0;
            int r = CookieFile_readChain(f, first, &t, &length);
            *out = t ? std::string(t, length) : "";
            Mem_free(t);
            return r;
        };
        std::string got;
        ASSERT_EQ(CookieFile_hold(f), 0);
        ASSERT_EQ(CookieFile_hold(f), 0);
        EXPECT_EQ(CookieFile_writeChain(f, "new", 4), 2);
        CookieFile_release(f);
        EXPECT_EQ(chain(2, &got), 0);
        EXPECT_EQ(got, std::string("new", 4));
        writeFile(dir + "/ck/loop.dat", header);
        EXPECT_EQ(chain(0, &got), 0);
        EXPECT_EQ(got, std::string("xyz", 4));
        CookieFile_release(f);
        EXPECT_EQ(chain(2, &got), -1);
        CookieFile_release(f); // not held: nothing to do
        EXPECT_EQ(CookieFile_hold(nullptr), Res_missingArgument);
        CookieFile_close(f);
        Url_free(u);
    });
}

// A chain is read over no more blocks than a text of 16384 bytes fills:
// empty blocks would let every record of an index walk one chain as long
// as the data file.
TEST_F(CookieTest, AChainRunsOverNoMoreBlocksThanItsLongestTextFills)
{
    std::string header = std::string("Cook") + "Version 1.0" + std::string(1, '\0');
    // n blocks chained forwards and backwards from first; the last holds
    // last, the others used bytes of 'x' each.
    auto chain = [](uint32_t first, uint32_t n, uint32_t used, const std::string &last) {
        std::string b;
        for (uint32_t i = 0; i < n; i++) {
            bool end = i + 1 == n;
            std::string text = end ? last : std::string(used, 'x');
            b += le32(uint32_t(text.size())) + le32(end ? 0xFFFFFFFF : first + i + 1) +
                 le32(i ? first + i - 1 : 0xFFFFFFFF) + text + std::string(256 - text.size(), '\0');
        }
        return b;
    };
    const std::string a1 = std::string("a=1") + '\0';
    struct Case {
        const char *what;
        uint32_t blocks, used;
        std::string last;
        int result;
        size_t length;
    } cases[] = {
        {"two empty blocks before the text", 3, 0, a1, 0, 4},
        {"64 full blocks: 16384 bytes", 64, 256, std::string(256, 'y'), 0, 16384},
        {"63 empty blocks before the text", 64, 0, a1, 0, 4},
        {"64 empty blocks before the text", 65, 0, a1, -1, 0},
        {"64 one-byte blocks before the text", 65, 1, a1, -1, 0},
    };
    for (const Case &c : cases) {
        inTask([&] {
            Url *u = Url_newFromCstr("file://localhost/ck/long.dat");
            writeFile(dir + "/ck/long.dat", header + chain(0, c.blocks, c.used, c.last));
            CookieFile *f = nullptr;
            ASSERT_EQ(CookieFile_open(ctx(), u, 256, &f), 0);
            char *text = nullptr;
            size_t n = 0;
            EXPECT_EQ(CookieFile_readChain(f, 0, &text, &n), c.result) << c.what;
            EXPECT_EQ(n, c.length) << c.what;
            Mem_free(text);
            CookieFile_close(f);
            Url_free(u);
        });
    }
    // Records naming a chain too long are dropped at the open, whatever
    // their number; the record of a sound chain stays.
    uint32_t key = Cookie_hostKey("example.com");
    std::string index;
    for (int i = 0; i < 50; i++)
        index += record(0, 0, key, 0, 5);
    index += record(0, 65, key, 0, 5);
    writeFile(dir + "/ck/cdata.dat",
              header + chain(0, 65, 0, a1) +
                  chain(65, 1, 0, std::string("b=2;Domain=example.com") + '\0'));
    writeFile(dir + "/ck/cindex.dat", index);
    open();
    ASSERT_EQ(Html_cookieStore(ctx())->count, 1u);
    EXPECT_EQ(Html_cookieStore(ctx())->records[0].firstBlock, 65);
    EXPECT_EQ(request("http://example.com/"), "b=2");
    close();
}

TEST_F(CookieTest, PolicyFileWindows)
{
    std::string longLine = "BLOCK " + std::string(300, 'a') + ".com\nBLOCK late.example.com\n";
    struct Case {
        std::string text;
        const char *host;
        uint32_t policy;
    } cases[] = {
        {"# comment\n\r\n  \tBLOCK\tads.example.com\nCONFIRM example.com", "x.ads.example.com", 1},
        {"# comment\n\r\n  \tBLOCK\tads.example.com\nCONFIRM example.com", "www.example.com", 2},
        {"blockads.example.com\n", "ads.example.com", 1},
        {"BLOCK default\nCONFIRM good.example.com\n", "other.org", 1},
        {"BLOCK default\nCONFIRM good.example.com\n", "good.example.com", 2},
        {"ALLOW x.example.com\nBLOCK y.example.com", "y.example.com", 1},
        {longLine, "late.example.com", 0},
    };
    for (const Case &c : cases) {
        writeFile(dir + "/ck/cpolicy.dat", c.text);
        open();
        inTask([&] { EXPECT_EQ(CookieStore_getPolicy(ctx(), c.host), c.policy) << c.text; });
        close();
    }
}

// Whichever allocation fails while the store opens, the policy and data
// files stay as they were (a store that fails to open writes no index at
// its close: one made of the records read so far would lose the others),
// and a store that opened with its files holds every policy of the
// file (the next policy change rewrites the file from the policies held). One
// whose file names could not be made opens disabled and touches no file.
TEST_F(CookieTest, AnOpenUnderFailingAllocationsKeepsFilesAndPolicies)
{
    const std::string policies = "BLOCK ads.example.com\nCONFIRM example.org\n";
    writeFile(dir + "/ck/cpolicy.dat", policies);
    open();
    ASSERT_EQ(store(kPage, std::string("a=1").append(k2025).c_str()), 0);
    close();
    const std::string data = file("cdata.dat"), index = file("cindex.dat");
    bool failed = true;
    for (uint64_t n = 1; failed && n < 2000; n++) {
        int err = 0;
        uint32_t blocked = CookiePolicy_block, confirmed = CookiePolicy_confirm;
        inTask([&] {
            Mem_failAfter(n);
            err = CookieStore_open(ctx());
            failed = Mem_failPending() == 0;
            Mem_failAfter(0);
            if (!err && Html_cookieStore(ctx())->enabled) {
                blocked = CookieStore_getPolicy(ctx(), "ads.example.com");
                confirmed = CookieStore_getPolicy(ctx(), "example.org");
            }
            if (Html_cookieStore(ctx()))
                CookieStore_close(ctx());
        });
        if (!err) {
            EXPECT_EQ(blocked, uint32_t(CookiePolicy_block)) << "failing allocation " << n;
            EXPECT_EQ(confirmed, uint32_t(CookiePolicy_confirm)) << "failing allocation " << n;
        }
        ASSERT_EQ(file("cpolicy.dat"), policies) << "failing allocation " << n;
        ASSERT_EQ(file("cdata.dat"), data) << "failing allocation " << n;
        ASSERT_EQ(file("cindex.dat"), index) << "failing allocation " << n;
    }
    EXPECT_FALSE(failed);
    open();
    EXPECT_EQ(request("http://www.example.com/dir/"), "a=1");
}

TEST_F(CookieTest, LastUseIsRewrittenInPlaceAfterADay)
{
    open();
    EXPECT_EQ(store(kPage, (std::string("a=1") + k2025).c_str()), 0);
    EXPECT_EQ(store(kPage, (std::string("b=2") + k2025).c_str()), 0);
    setNow(kNow + 86401);
    EXPECT_EQ(request("http://www.example.com/dir/"), "a=1; b=2");
    std::string index = file("cindex.dat");
    ASSERT_EQ(index.size(), 40u);
    EXPECT_EQ(index.substr(16, 4), le32(uint32_t(kNow + 86391)));
    EXPECT_EQ(index.substr(36, 4), le32(uint32_t(kNow + 86391)));
    // Times after 2106 are kept saturated in the file (a and b have
    // expired by then and are dropped).
    close();
    setNow(int64_t(1) << 33);
    open();
    EXPECT_EQ(store(kPage, "c=3; max-age=100"), 0);
    index = file("cindex.dat");
    ASSERT_EQ(index.size(), 20u);
    EXPECT_EQ(index.substr(12, 8), le32(0xFFFFFFFF) + le32(0xFFFFFFFF));
    EXPECT_EQ(request("http://www.example.com/dir/"), "c=3");
}

TEST_F(CookieTest, FilesAreReplacedWholeThroughATemporaryFile)
{
    open();
    EXPECT_EQ(store(kPage, (std::string("a=1") + k2025).c_str()), 0);
    std::string before = file("cindex.dat");
    // A directory in the temporary file's place makes the write fail: the
    // old index stays as it was.
    mkdir((dir + "/ck/cindex.dat.new").c_str(), 0700);
    EXPECT_EQ(store(kPage, (std::string("b=2") + k2025).c_str()), 0);
    EXPECT_EQ(file("cindex.dat"), before);
    rmdir((dir + "/ck/cindex.dat.new").c_str());
    EXPECT_EQ(store(kPage, (std::string("c=3") + k2025).c_str()), 0);
    EXPECT_EQ(file("cindex.dat").size(), 60u);
}

// A pattern named again (in any case) keeps its first place in the file and
// takes the last line's word; the next change writes each pattern once.
TEST_F(CookieTest, APolicyLineRepeatedKeepsItsPlaceAndTakesTheLastWord)
{
    writeFile(dir + "/ck/cpolicy.dat", "BLOCK a.example.com\nCONFIRM b.example.com\n"
                                       "confirm A.Example.COM\nBLOCK b.example.com\n"
                                       "BLOCK b.example.com\n");
    open();
    inTask([&] {
        EXPECT_EQ(CookieStore_getPolicy(ctx(), "www.a.example.com"),
                  uint32_t(CookiePolicy_confirm));
        EXPECT_EQ(CookieStore_getPolicy(ctx(), "b.example.com"), uint32_t(CookiePolicy_block));
        EXPECT_EQ(CookieStore_setPolicy(ctx(), "c.example.com", CookiePolicy_confirm), 0);
    });
    close();
    EXPECT_EQ(file("cpolicy.dat"),
              "CONFIRM a.example.com\nBLOCK b.example.com\nCONFIRM c.example.com\n");
}

// While the writes are put off the files stay as they were (a crash then
// keeps the last consistent pair) and the store answers from memory; at
// the end the data file, then the index, is written and the chain only
// the old index named is freed. A chain written and replaced meanwhile is
// freed at once; a write that fails at the end is made at the next change.
TEST_F(CookieTest, WritesPutOffReachTheFilesInOrderAtTheEnd)
{
    open();
    EXPECT_EQ(store(kPage, (std::string("a=1") + k2025).c_str()), 0); // block 0
    const std::string index0 = file("cindex.dat"), data0 = file("cdata.dat");
    inTask([&] { CookieStore_beginWrites(ctx()); });
    inTask([&] { CookieStore_beginWrites(ctx()); });                  // nested
    EXPECT_EQ(store(kPage, (std::string("a=2") + k2025).c_str()), 0); // block 1
    EXPECT_EQ(store(kPage, (std::string("b=3") + k2025).c_str()), 0); // block 2
    EXPECT_EQ(store(kPage, (std::string("b=4") + k2025).c_str()), 0); // block 3, 2 freed
    EXPECT_EQ(store(kPage, "s=5"), 0);
    EXPECT_EQ(file("cindex.dat"), index0);
    EXPECT_EQ(file("cdata.dat"), data0);
    EXPECT_EQ(request(kPage), "a=2; b=4; s=5");
    inTask([&] { EXPECT_EQ(CookieStore_endWrites(ctx()), 0); });
    EXPECT_EQ(file("cindex.dat"), index0); // the inner end writes nothing
    inTask([&] { EXPECT_EQ(CookieStore_endWrites(ctx()), 0); });
    std::string index = file("cindex.dat"), data = file("cdata.dat");
    ASSERT_EQ(index.size(), 40u);
    EXPECT_EQ(index.substr(4, 4), le32(1));
    EXPECT_EQ(index.substr(24, 4), le32(3));
    ASSERT_EQ(data.size(), 16u + 4 * 268);
    for (size_t block : {0u, 2u})
        EXPECT_EQ(data.substr(16 + block * 268, 12), le32(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF))
            << block;
    EXPECT_EQ(data.substr(16 + 3 * 268 + 12, 4), "b=4;");

    // The data file cannot be replaced at the end: neither file changes,
    // and the next change outside writes both.
    inTask([&] { CookieStore_beginWrites(ctx()); });
    EXPECT_EQ(store(kPage, (std::string("c=6") + k2025).c_str()), 0);
    mkdir((dir + "/ck/cdata.dat.new").c_str(), 0700);
    inTask([&] { EXPECT_NE(CookieStore_endWrites(ctx()), 0); });
    EXPECT_EQ(file("cindex.dat"), index);
    EXPECT_EQ(file("cdata.dat"), data);
    rmdir((dir + "/ck/cdata.dat.new").c_str());
    EXPECT_EQ(store(kPage, (std::string("d=7") + k2025).c_str()), 0);
    EXPECT_EQ(file("cindex.dat").size(), 80u);
    close();
    open();
    EXPECT_EQ(request(kPage), "a=2; b=4; c=6; d=7");
}

} // namespace
