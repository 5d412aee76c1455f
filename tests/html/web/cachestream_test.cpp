// Cache streams over a fake origin: the first open fills the cache, a fresh
// entry is served without the origin, a stale one is revalidated (the
// origin's "not modified" keeps the stored body), a redirect is followed
// and remembered under both URLs, origin errors are reported and not
// cached, an entry in use survives eviction, and the Cache row's
// properties, control codes and readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/docmsg.h"
#include "document/edr/node.h"
#include "document/edr/loadprogress.h"
#include "graphics/image.h"
#include "core/stream/bytestream.h"
#include "graphics/imagecodec.h"
#include "graphics/pixelbuf.h"
#include "html/css/css.h"
#include "html/parser.h"
#include "html/docweb.h"
#include "core/task/eventproc.h"
#include "core/task/timerq.h"
#include "core/task/worker.h"
#include "platform/api/request.h"
#include "html/web/httpcache.h"
#include "html/web/webstate.h"
#include "core/time/httpdate.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "tests/support/task_fixture.h"

namespace {

// One resource of the fake origin.
struct Resource {
    // The bytes the origin serves for this address; each test compares what it reads against it.
    std::string body;
    // Passed to the cache as its Cache-Control header, or as no header when empty. The default
    // keeps an entry fresh for the whole test, so a second open is answered without reaching the
    // origin; "max-age=0" makes it stale at once.
    std::string cacheControl = "max-age=1000";
    // When both this and the entry's stored Last-Modified are set, an open whose parsed date is
    // not later than the stored one is answered "not modified" without a body.
    std::string lastModified; // "" none
    std::string refresh;      // "" none
    // When set, the opened stream's URL is replaced by this one, and fakeFinish hands it to the
    // cache as the final URL of the response.
    std::string finalUrl;     // "" no redirect
    // Copied into the entry's httpStatus on each full answer; tests set 404 to check that an error
    // answer is read but not kept.
    int32_t status = 200;
    // Returned after the open has been counted and its referrer recorded, so a failing open still
    // adds to opens.
    int failOpen = 0;     // the origin's open fails with this
    // Counts every open that found the resource, including failing ones and "not modified"
    // answers; tests that allow either answer use opens minus notModified.
    int opens = 0;        // origin opens
    int notModified = 0;  // conditional requests answered "not modified"
    // Overwritten at every counted open with Url_getCstr of the entry's URL, or "" when that gives
    // null.
    std::string referrer; // the referrer of the last open ("" none)
};

// The fake origin of the running test (tests only: one at a time).
std::map<std::string, Resource> *g_origin = nullptr;

// Finds the resource by the Latin-1 text of the entry's URL, using find rather than [], so an
// unknown address is never added to the map. A null text becomes the key "", and the text is freed
// before the lookup.
Resource *resourceOf(HttpCacheEntry *entry)
{
    // Mem_free is also reached with a null text.
    char *text = Url_toLatin1(entry->core.url);
    std::string key = text ? text : "";
    Mem_free(text);
    auto it = g_origin->find(key);
    return it == g_origin->end() ? nullptr : &it->second;
}

// Answers an entry's open from the map: an unknown address fails with Res_fileCannotOpen, a
// matching Last-Modified gives a bodyless 304, and anything else gets a memory stream over the
// resource's body.
int fakeOpenOrigin(HttpCacheEntry *entry)
{
    Resource *r = resourceOf(entry);
    if (!r)
        return Res_fileCannotOpen;
    // Counting and the referrer come before the failOpen check, so an open that fails still shows
    // up in opens and referrer.
    r->opens++;
    const char *referrer = Url_getCstr(entry->core.url);
    r->referrer = referrer ? referrer : "";
    if (r->failOpen)
        return r->failOpen;
    const HttpCacheFields &f = entry->fields;
    // -1 in the entry's lastModified means there is nothing to compare. Example: stored "Sun, 06
    // Nov 1994" and resource "Sun, 06 Nov 1994" give lm equal to the stored value, so this is a
    // 304. After the resource moves to "Mon, 07 Nov 1994", lm is later, and the full body is sent
    // instead.
    if (f.lastModified != -1 && !r->lastModified.empty()) {
        int64_t lm = HttpDate_parse(r->lastModified.c_str());
        // A date that fails to parse gives 0 and falls through to a full answer.
        if (lm && lm <= f.lastModified) {
            r->notModified++;
            entry->httpStatus = 304;
            // No origin stream is opened on this path, so entry->origin stays as fakeInit left it
            // and fakeFinish reports no length and no final URL.
            entry->fetchState = 2;
            return Res_ok;
        }
    }
    uint32_t accepted = 0;
    // The stream is opened in mode 1, the same mode the tests use to read; an open error is
    // returned as the origin's error.
    int err = Vfs_openMemory(entry->cache->ctx, reinterpret_cast<const uint8_t *>(r->body.data()),
                             r->body.size(), 0, 1, &entry->origin, &accepted);
    if (err)
        return err;
    if (!r->finalUrl.empty()) {
        // The stream's own URL is freed before the redirect target takes its place, so the handle
        // owns exactly one URL.
        Url_free(entry->origin->url);
        entry->origin->url = Url_newFromCstr(r->finalUrl.c_str());
    }
    entry->httpStatus = r->status;
    // The two successful paths set distinct fetchState values: 1 here, where a body stream exists,
    // and 2 above, where none does.
    entry->fetchState = 1;
    return Res_ok;
}

// The headers come from the resource; the rest is the cache's own work.
int fakeFinish(HttpCacheEntry *entry)
{
    // Builds the response headers from the resource. Empty strings become null pointers, so ""
    // means "no such header" rather than an empty header.
    Resource *r = resourceOf(entry);
    HttpCacheHeaders h = {};
    h.cacheControl = r->cacheControl.empty() ? nullptr : r->cacheControl.c_str();
    h.lastModified = r->lastModified.empty() ? nullptr : r->lastModified.c_str();
    const Url *finalUrl = nullptr;
    // Only a full answer has an origin stream. Its VfsInfo_size value is a pointer to a 64-bit
    // length, and 0 means no length is known, so totalLength is left alone.
    if (entry->origin) {
        uintptr_t value = 0;
        if (Vfs_getInfo(entry->origin, VfsInfo_size, &value) == Res_ok && value)
            entry->totalLength = *reinterpret_cast<const uint64_t *>(value);
        finalUrl = entry->origin->url;
    }
    // Parsing the headers, the Refresh value and the final URL is left to
    // HttpCacheEntry_readResponse, so the cache decides freshness and redirect handling itself.
    return HttpCacheEntry_readResponse(entry, &h, r->refresh.empty() ? nullptr : r->refresh.c_str(),
                                       finalUrl);
}

// A copy of the real entry operations in which SetUp replaces openOrigin and finish. One test also
// swaps fetch and puts it back. Because SetUp copies HttpCache_entryOps again, no test's override
// reaches the next test.
HttpCacheEntryOps g_fakeOps;

// Set as the cache's entryInit by install(true). Each new entry then starts with no origin stream
// and uses g_fakeOps.
int fakeInit(HttpCacheEntry *entry)
{
    entry->origin = nullptr;
    entry->ops = &g_fakeOps;
    return Res_ok;
}

class CacheStreamTest : public TaskFixture {
  protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        static int serial = 0;
        // The directory name joins the process id and a per-process serial, so tests and parallel
        // runs never share a cache directory.
        dir = "/tmp/i70r/cachestream-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        mkdir("/tmp/i70r", 0700);
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/fc").c_str(), 0700);
        setenv("OKALA_DIRECTORY", dir.c_str(), 1);
        g_fakeOps = HttpCache_entryOps;
        g_fakeOps.openOrigin = fakeOpenOrigin;
        g_fakeOps.finish = fakeFinish;
        // The operation callbacks get only an entry, so they reach this test's map through this
        // global. TearDown clears it.
        g_origin = &origin;
        // The config store must exist before install, because installing reads its settings. The
        // settings themselves are written inside a task.
        ctx()->config = Config_createStore(ctx(), u"test");
        ASSERT_NE(ctx()->config, nullptr);
        inTask([&] {
            Config_setUstrA(ctx(), ctx()->config, u"Paths", "File.cache", u"file://localhost/fc",
                            0);
            // A memory budget of 1000 bytes. The eviction test relies on four 400-byte bodies not
            // fitting in it.
            Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxSize", 1000, 0);
        });
    }
    void TearDown() override
    {
        inTask([&] {
            // The cache is uninstalled before the config store it read from is freed.
            HttpCache_uninstall(ctx());
            Config_freeStore(ctx(), ctx()->config);
        });
        ctx()->config = nullptr;
        g_origin = nullptr;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        unsetenv("OKALA_DIRECTORY");
        TaskFixture::TearDown();
    }
    void inTask(std::function<void()> body)
    {
        // The body runs as a detached task, and the engine is run until it is done, within its
        // limit of 100000. The lambda captures by reference, which holds because nothing returns
        // before runAll. An ASSERT inside it only leaves the lambda.
        Task_detach(spawn("cache", 3, std::move(body)));
        TestEngine_runAll(&e, 100000);
    }
    // Installs the cache; with fake set its entries use the fake origin.
    void install(bool fake = true)
    {
        // An ASSERT failing inside the task ends only the lambda, so the check after it is what
        // stops the test when no cache was installed.
        inTask([&] { ASSERT_EQ(HttpCache_install(ctx()), 0); });
        ASSERT_NE(Html_httpCache(ctx()), nullptr);
        // entryInit is set after installing, so only entries created from here on use the test
        // origin.
        if (fake)
            Html_httpCache(ctx())->entryInit = fakeInit;
    }
    // Opens url through the cache (in a task); the result of the open.
    int open(const char *url, VfsHandle **out, uint32_t mode = 1)
    {
        // -1 stays the result if the task never ran. Vfs_openCached also sets *out, which the
        // error tests check for null.
        int r = -1;
        inTask([&] {
            Url *u = Url_newFromCstr(url);
            uint32_t accepted = 0;
            r = Vfs_openCached(ctx(), u, mode, out, &accepted, 0, 0, 0);
            Url_free(u);
        });
        return r;
    }
    // Reads the stream to its end in pieces of want bytes.
    std::string readAll(VfsHandle *h, size_t want = 1000)
    {
        std::string out;
        inTask([&] {
            // Each piece is released with readDone of its full size. The loop ends at the first
            // request that gives zero bytes, which marks the end of the stream.
            for (;;) {
                const uint8_t *p = nullptr;
                size_t n = 0;
                ASSERT_EQ(Vfs_getReadBuf(h, want, &p, &n), 0);
                if (!n)
                    break;
                out.append(reinterpret_cast<const char *>(p), n);
                ASSERT_EQ(Vfs_readDone(h, n), 0);
            }
        });
        return out;
    }
    int close(VfsHandle *h)
    {
        int r = -1;
        inTask([&] { r = Vfs_close(h); });
        return r;
    }
    // Opens, reads and closes url; "<error N>" when the open fails.
    std::string get(const char *url)
    {
        VfsHandle *h = nullptr;
        int r = open(url, &h);
        // A failed open becomes the text "<error N>", so a test can compare it with a body in one
        // expectation.
        if (r)
            return "<error " + std::to_string(r) + ">";
        std::string body = readAll(h);
        EXPECT_EQ(close(h), 0);
        return body;
    }
    bool cached(const char *url)
    {
        bool found = false;
        inTask([&] {
            Url *u = Url_newFromCstr(url);
            found = FileCacheLookupProbe(u);
            Url_free(u);
        });
        return found;
    }
    bool FileCacheLookupProbe(const Url *u)
    {
        // The store's lock is held around the lookup, and findEntry takes no reference, so nothing
        // needs releasing afterwards.
        Lock_acquire(&Html_httpCache(ctx())->store->lock);
        bool found = CacheStore_findEntry(Html_httpCache(ctx())->store, u) != nullptr;
        Lock_release(&Html_httpCache(ctx())->store->lock);
        return found;
    }
    std::string body(size_t n, char seed)
    {
        std::string s(n, 0);
        for (size_t i = 0; i < n; i++)
            s[i] = char(seed + i * 7 % 251);
        return s;
    }
    std::map<std::string, Resource> origin;
    std::string dir;
};

const char *kPage = "http://www.example.com/page";
const char *kOther = "http://www.example.com/other";
const char *kMoved = "http://www.example.com/moved";

TEST_F(CacheStreamTest, AFreshEntryIsServedWithoutTheOrigin)
{
    origin[kPage].body = body(300, 'a');
    install();
    // The first get fills the entry from the origin.
    EXPECT_EQ(get(kPage), body(300, 'a'));
    EXPECT_EQ(origin[kPage].opens, 1);
    EXPECT_TRUE(cached(kPage));
    // The origin's copy changes, but the max-age=1000 entry is fresh, so the old body must come
    // back without a second open.
    origin[kPage].body = "changed at the origin";
    EXPECT_EQ(get(kPage), body(300, 'a')) << "served from the cache";
    EXPECT_EQ(origin[kPage].opens, 1);
    // Small reads cross the fetch steps and the stored end alike.
    VfsHandle *h = nullptr;
    ASSERT_EQ(open(kPage, &h), 0);
    // In 7-byte pieces, 300 bytes take 42 full reads and one of 6, then an empty read.
    EXPECT_EQ(readAll(h, 7), body(300, 'a'));
    EXPECT_EQ(close(h), 0);
}

TEST_F(CacheStreamTest, AStaleEntryRevalidatesAndNotModifiedKeepsTheBody)
{
    Resource &r = origin[kPage];
    r.body = body(200, 'b');
    // max-age=0 makes each later open revalidate. An unchanged Last-Modified then gets the 304
    // path of fakeOpenOrigin.
    r.cacheControl = "max-age=0";
    r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    install();
    EXPECT_EQ(get(kPage), body(200, 'b'));
    EXPECT_EQ(r.opens, 1);
    // The origin's new body is never opened on the 304 path, so the stored 200 bytes must be what
    // comes back.
    r.body = "a body the cache must not take";
    EXPECT_EQ(get(kPage), body(200, 'b'));
    EXPECT_EQ(r.opens, 2);
    EXPECT_EQ(r.notModified, 1) << "the second open was a conditional request";
    // A newer document at the origin replaces the entry.
    r.body = body(150, 'c');
    r.lastModified = "Mon, 07 Nov 1994 08:49:37 GMT";
    EXPECT_EQ(get(kPage), body(150, 'c'));
    EXPECT_EQ(r.opens, 3);
    EXPECT_EQ(r.notModified, 1);
    // The replaced entry keeps the newer date, so the next open is conditional again and counts a
    // second "not modified".
    EXPECT_EQ(get(kPage), body(150, 'c'));
    EXPECT_EQ(r.notModified, 2);
}

TEST_F(CacheStreamTest, ARedirectIsFollowedAndFoundUnderBothUrls)
{
    origin[kPage].body = body(100, 'd');
    origin[kPage].finalUrl = kMoved;
    // kMoved's own origin body differs from the redirected one, so reading it back proves the
    // answer came from the cache.
    origin[kMoved].body = "the moved page must come from the cache";
    install();
    VfsHandle *h = nullptr;
    ASSERT_EQ(open(kPage, &h), 0);
    EXPECT_EQ(readAll(h), body(100, 'd'));
    std::string seen;
    inTask([&] {
        Url *u = nullptr;
        ASSERT_EQ(Vfs_getUrl(h, &u), 0);
        char *text = Url_toLatin1(u);
        seen = text ? text : "";
        Mem_free(text);
    });
    EXPECT_EQ(seen, kMoved) << "the reader's URL is the final one";
    EXPECT_EQ(close(h), 0);
    EXPECT_EQ(get(kPage), body(100, 'd'));
    EXPECT_EQ(get(kMoved), body(100, 'd'));
    EXPECT_EQ(origin[kPage].opens, 1);
    // kMoved is never opened at the origin: the entry stored under it came from kPage's redirect.
    EXPECT_EQ(origin[kMoved].opens, 0);
}

TEST_F(CacheStreamTest, WithoutCachedRedirectionsOnlyTheFinalUrlFindsTheEntry)
{
    inTask(
        [&] { Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheRedirections", 0, 0); });
    origin[kPage].body = body(100, 'e');
    origin[kPage].finalUrl = kMoved;
    install();
    EXPECT_EQ(get(kPage), body(100, 'e'));
    // kMoved has no resource in the map, so an origin open would fail. Getting the body proves it
    // came from the entry stored under the final URL.
    EXPECT_EQ(get(kMoved), body(100, 'e'));
    EXPECT_EQ(get(kPage), body(100, 'e'));
    // kPage itself was not remembered, so its second get goes to the origin again.
    EXPECT_EQ(origin[kPage].opens, 2);
}

TEST_F(CacheStreamTest, OriginErrorsAreReportedAndNotCached)
{
    origin[kPage].body = body(100, 'f');
    origin[kPage].failOpen = Res_fileCannotOpen;
    origin[kOther].body = "not found";
    origin[kOther].status = 404;
    install();
    // A non-null start value shows that a failed open writes null to the handle.
    VfsHandle *h = reinterpret_cast<VfsHandle *>(1);
    EXPECT_EQ(open(kPage, &h), Res_fileCannotOpen);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(cached(kPage));
    origin[kPage].failOpen = 0;
    // The recovered entry is made stale, so the last step of the test has to reach the origin
    // again.
    origin[kPage].cacheControl = "max-age=0";
    EXPECT_EQ(get(kPage), body(100, 'f'));
    EXPECT_EQ(origin[kPage].opens, 2);
    EXPECT_TRUE(cached(kPage));
    // An error answer is read, but never kept.
    EXPECT_EQ(get(kOther), "not found");
    EXPECT_FALSE(cached(kOther));
    EXPECT_EQ(get(kOther), "not found");
    // Neither 404 answer was kept, so both gets reached the origin.
    EXPECT_EQ(origin[kOther].opens, 2);
    // A stale entry whose origin fails is not served: the error is.
    origin[kPage].failOpen = Res_fileRead;
    // The failing revalidation's error is returned in place of the stale 100 bytes.
    EXPECT_EQ(get(kPage), "<error 782>");
}

TEST_F(CacheStreamTest, AnEntryInUseIsNotEvicted)
{
    const char *urls[] = {"http://h/a", "http://h/b", "http://h/c", "http://h/d"};
    for (int i = 0; i < 4; i++)
        origin[urls[i]].body = body(400, char('a' + i));
    install();
    VfsHandle *held = nullptr;
    ASSERT_EQ(open(urls[0], &held), 0);
    // urls[0] is read to its end but kept open, so its entry stays in use while the others are
    // fetched.
    EXPECT_EQ(readAll(held, 100).size(), 400u);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(get(urls[i]), body(400, char('a' + i)));
    // After b, c and d the cache is back within its 1000-byte budget. b, the oldest idle entry,
    // gave way, and the held a did not.
    EXPECT_LE(Html_httpCache(ctx())->memoryClass.bytesInUse, 1000u);
    EXPECT_FALSE(cached(urls[1])) << "the oldest idle entry made room";
    EXPECT_TRUE(cached(urls[0]));
    EXPECT_EQ(get(urls[0]), body(400, 'a')) << "the busy entry is still served";
    // The held entry is still fresh, so serving it again needs no second origin open.
    EXPECT_EQ(origin[urls[0]].opens, 1);
    EXPECT_EQ(close(held), 0);
}

TEST_F(CacheStreamTest, ReadersShareAnEntryWhileItFills)
{
    // Without a memory budget nothing is kept, and nothing goes to files.
    inTask([&] { Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxSize", 0, 0); });
    origin[kPage].body = body(9000, 'g');
    install();
    VfsHandle *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(kPage, &a), 0);
    // The clone reads the same entry as a, which the shared count and memory store are then
    // checked against.
    inTask([&] { ASSERT_EQ(Vfs_clone(a, &b), 0); });
    HttpCacheEntry *entry = HttpCache_handleEntry(static_cast<HttpCacheHandle *>(a->priv));
    EXPECT_EQ(entry->core.shared, 1u);
    EXPECT_EQ(entry->store, &HttpCache_memoryStore);
    std::string first, second;
    inTask([&] {
        for (int turn = 0; turn < 40; turn++) {
            // Each turn, a asks for 700 bytes and b for 300. a reaches 9000 after 13 turns, and
            // 40×300 = 12000 is past the end, so substr clamps and b also reads the whole body.
            // Reads after the end give 0 bytes and append nothing.
            for (auto [h, out, want] :
                 {std::tuple{a, &first, size_t(700)}, std::tuple{b, &second, size_t(300)}}) {
                const uint8_t *p = nullptr;
                size_t n = 0;
                ASSERT_EQ(Vfs_getReadBuf(h, want, &p, &n), 0);
                out->append(reinterpret_cast<const char *>(p), n);
                ASSERT_EQ(Vfs_readDone(h, n), 0);
            }
        }
    });
    EXPECT_EQ(first, body(9000, 'g'));
    EXPECT_EQ(second, body(9000, 'g').substr(0, 40 * 300));
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    // With no budget the entry was dropped once both readers closed, so the next get opens the
    // origin again.
    EXPECT_FALSE(cached(kPage));
    EXPECT_EQ(get(kPage), body(9000, 'g'));
    EXPECT_EQ(origin[kPage].opens, 2);
}

// A fetch that gives way to other tasks while it reads the origin, as a
// network read does.
EngineContext *g_yieldContext = nullptr;

int yieldingFetch(HttpCacheEntry *entry, uint64_t wanted)
{
    // Rescheduling first lets other tasks run in the middle of a fetch, before the real fetch
    // reads. The context comes from a global because fetch gets only the entry and a length.
    Task_reschedule(g_yieldContext);
    return HttpCache_entryOps.fetch(entry, wanted);
}

// A second reader joins the entry while the first reader's fetch has given
// way: the first reader entered without the entry lock (it was the only
// reader) and must leave without releasing it, and both readers then read
// the whole body under the lock.
TEST_F(CacheStreamTest, AReaderThatJoinsDuringAFetchSharesTheEntrySafely)
{
    origin[kPage].body = body(5000, 'j');
    install();
    // Set after install, and before the open, so the first fetch already yields. It is put back at
    // the end, and SetUp's fresh copy covers a test that stops early.
    g_fakeOps.fetch = yieldingFetch;
    g_yieldContext = ctx();
    VfsHandle *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(kPage, &a), 0);
    int readResult = -1, cloneResult = -1;
    std::string first;
    // "first" starts reading and gives way inside the fetch. "second" then clones a and reads from
    // b while that fetch is still under way.
    Task_detach(spawn("first", 3, [&] {
        const uint8_t *p = nullptr;
        size_t n = 0;
        readResult = Vfs_getReadBuf(a, 700, &p, &n);
        first.assign(reinterpret_cast<const char *>(p), n);
        if (!readResult)
            readResult = Vfs_readDone(a, n);
    }));
    int secondRead = -1;
    std::string second;
    Task_detach(spawn("second", 3, [&] {
        cloneResult = Vfs_clone(a, &b);
        const uint8_t *p = nullptr;
        size_t n = 0;
        if (!cloneResult)
            secondRead = Vfs_getReadBuf(b, 300, &p, &n);
        second.assign(reinterpret_cast<const char *>(p), n);
        if (!secondRead)
            secondRead = Vfs_readDone(b, n);
    }));
    // A negative result from runAll means the engine aborted, and then the values below mean
    // nothing.
    ASSERT_GE(TestEngine_runAll(&e, 100000), 0) << "the engine aborted";
    EXPECT_EQ(readResult, 0);
    EXPECT_EQ(cloneResult, 0);
    EXPECT_EQ(first, body(5000, 'j').substr(0, 700));
    HttpCacheEntry *entry = HttpCache_handleEntry(static_cast<HttpCacheHandle *>(a->priv));
    EXPECT_EQ(entry->core.shared, 1u);
    // An owner left set after both tasks ended would mean one of the readers left without
    // releasing the entry lock.
    EXPECT_EQ(entry->core.entryLock.owner, nullptr) << "no lock is left held";
    // Each reader continues from where its task stopped, so its first piece plus the rest must
    // make up the whole body.
    EXPECT_EQ(first + readAll(a), body(5000, 'j'));
    EXPECT_EQ(secondRead, 0);
    EXPECT_EQ(second + readAll(b), body(5000, 'j'));
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    g_fakeOps.fetch = HttpCache_entryOps.fetch;
}

// The end of the data is told after the entry's lock is released, so a
// reader of a shared entry may read its stream from the callback.
TEST_F(CacheStreamTest, TheEndIsToldOutsideTheEntryLock)
{
    origin[kPage].body = body(3000, 'p');
    install();
    VfsHandle *a = nullptr, *b = nullptr;
    ASSERT_EQ(open(kPage, &a), 0);
    inTask([&] { ASSERT_EQ(Vfs_clone(a, &b), 0); });
    struct Seen {
        VfsHandle *stream;
        int calls;
        uint32_t left;
    } seen = {b, 0, 0};
    inTask([&] {
        auto told = [](VfsHandle *, void *arg, uint32_t) -> int {
            Seen *s = static_cast<Seen *>(arg);
            s->calls++;
            return Vfs_getLength32(s->stream, &s->left);
        };
        // Subscribing reports the current events right away, which is the first call.
        ASSERT_EQ(Vfs_subscribe(b, told, &seen, 8), 0);
    });
    EXPECT_EQ(seen.calls, 1) << "the current events at once";
    // Reading a to its end fills the entry, and the end is then told to b's subscriber, which is
    // the second call, seeing all 3000 bytes.
    EXPECT_EQ(readAll(a), body(3000, 'p'));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.left, 3000u);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
}

TEST_F(CacheStreamTest, PropertiesPositionsAndControlCodes)
{
    Resource &r = origin[kPage];
    r.body = body(2500, 'h');
    r.refresh = "5; url=next.html";
    r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    install();
    VfsHandle *h = reinterpret_cast<VfsHandle *>(1);
    // Mode 2 is refused with Res_vfsNotAvailable, and the handle is set to null.
    EXPECT_EQ(open(kPage, &h, 2), Res_vfsNotAvailable) << "write access is refused";
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(open(kPage, &h, 0x11), 0);
    inTask([&] {
        uintptr_t value = 0;
        ASSERT_EQ(Vfs_getInfo(h, VfsInfo_size, &value), 0);
        ASSERT_NE(value, 0u);
        // The size property is a pointer to a 64-bit length, not the length itself.
        EXPECT_EQ(*reinterpret_cast<const uint64_t *>(value), 2500u);
        EXPECT_EQ(Vfs_getInfo(h, 4, &value), 0);
        EXPECT_EQ(int64_t(value), 784111777) << "Last-Modified";
        EXPECT_EQ(Vfs_getInfo(h, 17, &value), 0);
        EXPECT_EQ(value, 200u);
        EXPECT_EQ(Vfs_getInfo(h, 9, &value), Res_vfsNotAvailable);
        char *text = nullptr;
        ASSERT_EQ(Vfs_slot18(h, "refresh:", &text), 0);
        EXPECT_STREQ(text, "5; url=next.html");
        Mem_free(text);
        // The stored response has no Date header, so that lookup is not available.
        EXPECT_EQ(Vfs_slot18(h, "Date:", &text), Res_vfsNotAvailable);
        EXPECT_EQ(Vfs_seek(h, 2000), 0);
        uint64_t at = 0;
        ASSERT_EQ(Vfs_tell(h, &at), 0);
        EXPECT_EQ(at, 2000u);
        const uint8_t *p = nullptr;
        size_t n = 0;
        // After seeking to 2000, a 4096-byte request gives only the 500 stored bytes left.
        ASSERT_EQ(Vfs_getReadBuf(h, 4096, &p, &n), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), n), body(2500, 'h').substr(2000));
        // Consuming 4096 bytes of a 500-byte buffer moves the position only to the stored end,
        // 2500.
        EXPECT_EQ(Vfs_readDone(h, 4096), 0);
        ASSERT_EQ(Vfs_tell(h, &at), 0);
        EXPECT_EQ(at, 2500u) << "consuming stops at the stored end";
        // 2500 is the last valid position, so seeking one byte past it fails with Res_fileSeek.
        EXPECT_EQ(Vfs_seek(h, 2501), Res_fileSeek);
        uint32_t left = 9;
        EXPECT_EQ(Vfs_getLength32(h, &left), 0);
        EXPECT_EQ(Vfs_setInfo(h, 5, 0), Res_vfsInfoNotSettable);
        // Cancelling puts the reader in the error state.
        EXPECT_EQ(Vfs_setInfo(h, 3, 0), 0);
        EXPECT_EQ(Vfs_tell(h, &at), Res_vfsBufferLent);
    });
    EXPECT_EQ(close(h), Res_vfsBufferLent);
    // The body had been read to its end before the cancel, so the entry is complete and stays in
    // the cache.
    EXPECT_TRUE(cached(kPage)) << "a cancelled reader leaves a complete entry";
}

TEST_F(CacheStreamTest, ARetargetedReaderReadsTheReplacement)
{
    origin[kPage].body = body(100, 'i');
    origin[kOther].body = body(120, 'j');
    install();
    VfsHandle *h = nullptr, *other = nullptr;
    ASSERT_EQ(open(kPage, &h), 0);
    ASSERT_EQ(open(kOther, &other), 0);
    inTask([&] {
        HttpCacheHandle *reader = static_cast<HttpCacheHandle *>(h->priv);
        HttpCacheEntry *replacement =
            HttpCache_handleEntry(static_cast<HttpCacheHandle *>(other->priv));
        // The test takes its own reference on the replacement for the reader before retargeting,
        // so other's reference to the same entry stays its own.
        CacheEntry_addRefLocked(&replacement->core);
        ASSERT_EQ(HttpCache_handleRetarget(reader, replacement), 0);
        EXPECT_EQ(HttpCache_handleEntry(reader), replacement);
        // The retargeted reader is at the head of the replacement's reader list.
        EXPECT_EQ(replacement->readers, reader);
    });
    EXPECT_EQ(readAll(h), body(120, 'j'));
    EXPECT_EQ(close(h), 0);
    // Both handles now read the same 120-byte entry.
    EXPECT_EQ(readAll(other), body(120, 'j'));
    EXPECT_EQ(close(other), 0);
}

TEST_F(CacheStreamTest, ALargeBodyGoesToADataFileAndComesBackAfterARestart)
{
    Resource &r = origin[kPage];
    r.body = body(5000, 'k');
    r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    install();
    EXPECT_EQ(get(kPage), body(5000, 'k'));
    inTask([&] {
        Url *u = Url_newFromCstr(kPage);
        uint32_t fresh = 0, usable = 0;
        // Looks the entry up under the store's lock and takes a reference, which
        // CacheEntry_release gives back. A body of 5000 bytes against the 1000-byte memory budget
        // is expected in the file store.
        CacheEntry *core = CacheStore_lookup(Html_httpCache(ctx())->store, u, &fresh, &usable, 0);
        Url_free(u);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(reinterpret_cast<HttpCacheEntry *>(core)->store, &HttpCache_fileStore);
        CacheEntry_release(core);
    });
    // Uninstalling and installing again drops everything in memory, so the next get can only find
    // the body through the index and its data file.
    inTask([&] { HttpCache_uninstall(ctx()); });
    install();
    r.body = "the origin's copy must not be read";
    EXPECT_EQ(get(kPage), body(5000, 'k'));
    // The reinstalled entry may or may not be revalidated. Subtracting the 304 answers leaves only
    // the first full download either way.
    EXPECT_EQ(r.opens - r.notModified, 1) << "the body came from the data file";
}

// The third text property that readers get as property 15 is the one the
// index keeps: it answers the same after a restart.
TEST_F(CacheStreamTest, TheThirdTextPropertyComesBackAfterARestart)
{
    origin[kPage].body = body(5000, 'q');
    install();
    EXPECT_EQ(get(kPage), body(5000, 'q'));
    inTask([&] {
        Url *u = Url_newFromCstr(kPage);
        uint32_t fresh = 0, usable = 0;
        CacheEntry *core = CacheStore_lookup(Html_httpCache(ctx())->store, u, &fresh, &usable, 0);
        Url_free(u);
        ASSERT_NE(core, nullptr);
        HttpCacheEntry *entry = reinterpret_cast<HttpCacheEntry *>(core);
        // The entry is read back from the store, and texts[0] must be empty before the test sets
        // it. The new string is left to the entry, which keeps it through the release.
        ASSERT_EQ(entry->texts[0], nullptr);
        entry->texts[0] = Ustr_dup(u"third");
        CacheEntry_release(core);
    });
    auto third = [&] {
        std::u16string out = u"<none>";
        VfsHandle *h = nullptr;
        EXPECT_EQ(open(kPage, &h), 0);
        inTask([&] {
            uintptr_t value = 0;
            if (Vfs_getInfo(h, 15, &value) == Res_ok && value)
                out = reinterpret_cast<const char16_t *>(value);
        });
        EXPECT_EQ(close(h), 0);
        return out;
    };
    EXPECT_EQ(third(), u"third");
    inTask([&] { HttpCache_uninstall(ctx()); });
    install();
    EXPECT_EQ(third(), u"third");
}

TEST_F(CacheStreamTest, APartlyReadResponseIsNotKept)
{
    origin[kPage].body = body(3000, 'n');
    install();
    VfsHandle *h = nullptr;
    ASSERT_EQ(open(kPage, &h), 0);
    inTask([&] {
        const uint8_t *p = nullptr;
        size_t n = 0;
        // Only 100 of 3000 bytes are read before closing.
        ASSERT_EQ(Vfs_getReadBuf(h, 100, &p, &n), 0);
        EXPECT_EQ(n, 100u);
        ASSERT_EQ(Vfs_readDone(h, n), 0);
    });
    EXPECT_EQ(close(h), 0);
    // A body closed before its end is not kept, so the next get downloads it again.
    EXPECT_FALSE(cached(kPage));
    EXPECT_EQ(get(kPage), body(3000, 'n'));
    EXPECT_EQ(origin[kPage].opens, 2);
}

TEST_F(CacheStreamTest, WithoutADataFileALargeBodyStaysInMemory)
{
    inTask([&] {
        // The data-file directory does not exist, and the budget is raised to 100000, so a
        // 60000-byte body can only be kept in memory.
        Config_setUstrA(ctx(), ctx()->config, u"Paths", "File.cache",
                        u"file://localhost/no/such/dir", 0);
        Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_CacheMaxSize", 100000, 0);
    });
    origin[kPage].body = body(60000, 'o');
    install();
    VfsHandle *h = nullptr;
    ASSERT_EQ(open(kPage, &h), 0);
    EXPECT_EQ(HttpCache_handleEntry(static_cast<HttpCacheHandle *>(h->priv))->store,
              &HttpCache_memoryStore);
    EXPECT_EQ(readAll(h, 4096), body(60000, 'o'));
    EXPECT_EQ(close(h), 0);
    EXPECT_EQ(get(kPage), body(60000, 'o'));
    // The memory copy serves the second get, so the origin is opened only once.
    EXPECT_EQ(origin[kPage].opens, 1);
}

TEST_F(CacheStreamTest, MemoryBodiesGrowFrom1024ByDoubling)
{
    install();
    inTask([&] {
        HttpCacheEntry *entry = nullptr;
        // An entry with no URL, put straight into the memory store and written through its write
        // operation.
        ASSERT_EQ(HttpCacheEntry_create(Html_httpCache(ctx()), nullptr, &entry, nullptr), 0);
        ASSERT_EQ(HttpCache_memoryStore.select(entry), 0);
        std::string bytes = body(2100, 'm');
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
        ASSERT_EQ(entry->store->write(entry, p, 100), 0);
        // Even a 100-byte write gets the first capacity, 1024.
        EXPECT_EQ(entry->capacity, 1024u);
        ASSERT_EQ(entry->store->write(entry, p + 100, 2000), 0);
        // 2100 bytes need more than 1024 and more than 2048, so capacity doubles twice, to 4096.
        EXPECT_EQ(entry->capacity, 4096u);
        EXPECT_EQ(entry->stored, 2100u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry->body), 2100), bytes);
        HttpCacheEntry_free(entry);
    });
}

// The real origin: whatever the stream layer opens. A local file has no
// expiry, so each open reads it again.
TEST_F(CacheStreamTest, ALocalFileIsReadThroughTheCache)
{
    // The real entry operations are used, so reads go to the local file under the test directory.
    install(false);
    std::string file = dir + "/sheet.css";
    std::ofstream(file) << "p { color: red }";
    EXPECT_EQ(get("file://localhost/sheet.css"), "p { color: red }");
    // The second read sees the new contents, because a local file is never kept fresh in the
    // cache.
    std::ofstream(file) << "p { color: blue }";
    EXPECT_EQ(get("file://localhost/sheet.css"), "p { color: blue }");
    // Only the "<error " prefix is checked; the exact code is left to the stream layer.
    EXPECT_EQ(get("file://localhost/missing.css").rfind("<error ", 0), 0u);
}

// A style sheet read through the cache charges its download to the page's
// load progress, and carries the page's address as its referrer only while
// the referrer policy allows it.
TEST_F(CacheStreamTest, AStyleSheetIsChargedToItsPageAndCarriesItsReferrer)
{
    install();
    const char *kSheet = "http://www.example.com/look.css";
    // 17 bytes of rule and newline plus 3000 spaces make 3017 bytes.
    origin[kSheet].body = "p { color: red }\n" + std::string(3000, ' ');
    for (uint32_t policy : {0u, 1u}) {
        // The loop reads the same sheet address twice, first under policy 0 and then under policy
        // 1.
        SCOPED_TRACE(policy);
        inTask([&] {
            Config_setIntA(ctx(), ctx()->config, nullptr, "Vexlan_httpReferrerPolicy", policy, 0);
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            Url *page = Url_newFromCstr(kPage);
            ASSERT_EQ(Edr_Doc_setUrl(doc, page), 0);
            Url_free(page);
            LoadProgress *tracker = nullptr;
            ASSERT_EQ(LoadProgress_create(ctx(), &tracker), 0);
            // The document holds the tracker from here on; no extra release is made for it.
            Edr_Doc_setLoadStats(doc, tracker); // the document's from here
            Request *sheet = nullptr;
            ASSERT_EQ(Request_new(ctx(), 2, &sheet), 0);
            Url *url = Url_newFromCstr(kSheet);
            EXPECT_EQ(Css_loadStyleSheet(ctx(), doc, url, sheet), 0);
            Url_free(url);
            EXPECT_NE(Request_firstItem(sheet), nullptr);
            int32_t done = -7, total = -7;
            LoadProgress_get(tracker, 4, &done, &total);
            // Only the first pass is checked, because the sheet is fresh in the cache by the
            // second and opens stays at 1.
            if (policy == 0) {
                // The first read fetches from the origin.
                EXPECT_EQ(done, int32_t(origin[kSheet].body.size()));
                EXPECT_EQ(total, int32_t(origin[kSheet].body.size()));
            }
            Request_release(sheet);
            Edr_Doc_release(doc);
        });
        EXPECT_EQ(origin[kSheet].opens, 1);
        // The referrer goes only where the policy lets it: to addresses of
        // a stream type that carries one.
        bool typed = false;
        inTask([&] {
            Url *u = Url_newFromCstr(kSheet);
            // Any non-zero type flag for the sheet's address counts as a stream type that can
            // carry a referrer.
            typed = Vfs_getTypeFlags(ctx(), u) != 0;
            Url_free(u);
        });
        EXPECT_EQ(origin[kSheet].referrer, policy == 0 && typed ? kPage : "");
    }
}

// A codec that takes any picture and reads the whole of it for its size
// so that the download goes on after the picture was recognised.
int drainRecognise(int32_t *score, ImageHook, void *, const uint8_t *, uint32_t count, uint32_t)
{
    *score = count ? 100 : 0;
    return Res_ok;
}

// Reads every byte before setting the header, so recognising the picture pulls the whole download.
// Recognition itself scores any non-empty data 100 and empty data 0. The 1 read back as the first
// info value in the test comes from this header.
int drainHeader(EngineContext *, ByteStream *stream, ImageObject *image, ImageHook, void *)
{
    uint8_t byte = 0;
    while (ByteStream_readByte(stream, &byte) == Res_ok) {
    }
    return ImageDec_setHeader(image, 1, 1, 72, 0, 3, nullptr);
}

int drainDecode(EngineContext *context, void *, ByteStream *stream, ImageObject *image,
                const ImageCodecParams *params)
{
    int r = drainHeader(context, stream, image, nullptr, nullptr);
    PixelBuf *pic = nullptr;
    if (r == Res_ok)
        r = ImageDec_getBuffers(image, &pic, params->pixelFormat, nullptr, 0, 0);
    // One buffer is taken and one row reported done, after a header read the same way as
    // drainHeader.
    return r != Res_ok ? r : ImageDec_rowsDone(image, 0, 0, 1, 1);
}

int32_t drainTypeId()
{
    return 99;
}

// A picture downloaded through the cache charges its bytes to the load
// progress of the document that opened it. A later open of the same
// address shares the picture and is charged nothing; once the opener's
// handle is released, the rest of the download charges nobody, so a
// document that has gone is never touched.
TEST_F(CacheStreamTest, APictureDownloadIsChargedToTheDocumentThatOpenedIt)
{
    install();
    const char *kPic = "http://www.example.com/pic.png";
    const char *kShared = "http://www.example.com/shared.png";
    origin[kPic].body = body(20000, 'p');
    origin[kShared].body = body(30000, 's');
    inTask([&] {
        // Pictures are read when asked for their size, not decoded at once.
        Config_setIntA(ctx(), ctx()->config, nullptr, "DynamicSubsampling", 1, 0);
        // The service runs with no workers, so loading happens within this task.
        ASSERT_EQ(ImageService_acquire(ctx(), nullptr, ImageStore_noWorkers, Pixel_format565), 0);
        auto *codec = static_cast<ImageCodec *>(Mem_calloc(1, sizeof(ImageCodec)));
        ASSERT_NE(codec, nullptr);
        codec->recognise = drainRecognise;
        codec->readHeader = drainHeader;
        codec->decode = drainDecode;
        codec->typeId = drainTypeId;
        ASSERT_EQ(Plugin_register(ctx(), codec), 0);
        Edr_Doc *docs[2] = {};
        LoadProgress *trackers[2] = {};
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(Edr_Doc_create(ctx(), &docs[i], nullptr), 0);
            ASSERT_EQ(LoadProgress_create(ctx(), &trackers[i]), 0);
            // Each tracker gets an extra reference so it can be read after its document is
            // released. Both are released at the end.
            LoadProgress_addRef(trackers[i]); // kept past its document
            Edr_Doc_setLoadStats(docs[i], trackers[i]);
        }
        using Counts = std::pair<int32_t, int32_t>;
        auto charged = [&](int i) {
            int32_t done = -7, total = -7;
            LoadProgress_get(trackers[i], 4, &done, &total);
            return Counts(done, total);
        };
        auto readSize = [](ImageHandle *h) {
            int32_t info[6] = {};
            EXPECT_EQ(Image_getDocImageInfo(h, info, nullptr, nullptr), 0);
            EXPECT_EQ(info[0], 1);
        };

        Url *pic = Url_newFromCstr(kPic);
        ImageHandle *first = nullptr, *second = nullptr;
        // docs[0] opens the picture first and so is the one that pays for it.
        ASSERT_EQ(Image_openUrl(ctx(), pic, Edr_Doc_chargeLoad, docs[0], nullptr, &first), 0);
        ASSERT_EQ(Image_openUrl(ctx(), pic, Edr_Doc_chargeLoad, docs[1], nullptr, &second), 0);
        // The second open of the same address shares the first one's picture.
        EXPECT_EQ(first->image, second->image);
        readSize(second);
        // Reading the size pulls the whole 20000 bytes through drainHeader, all charged to
        // docs[0]. docs[1] is charged nothing.
        EXPECT_EQ(charged(0), Counts(20000, 20000));
        EXPECT_EQ(charged(1), Counts(0, 0));
        ImageHandle_release(first);
        ImageHandle_release(second);
        Url_free(pic);

        // The opener goes while the shared picture is still downloading.
        Url *shared = Url_newFromCstr(kShared);
        ASSERT_EQ(Image_openUrl(ctx(), shared, Edr_Doc_chargeLoad, docs[0], nullptr, &first), 0);
        ASSERT_EQ(Image_openUrl(ctx(), shared, Edr_Doc_chargeLoad, docs[1], nullptr, &second), 0);
        Counts before = charged(0);
        // The shared picture is not fully downloaded here, so less than the two bodies' 50000
        // bytes has been charged.
        EXPECT_LT(before.first, 20000 + 30000);
        ImageHandle_release(first);
        Edr_Doc_release(docs[0]);
        readSize(second);
        // The rest of the 30000 bytes comes after docs[0]'s handle and document are gone, so its
        // tracker does not move.
        EXPECT_EQ(charged(0), before);
        EXPECT_EQ(charged(1), Counts(0, 0));
        ImageHandle_release(second);
        Url_free(shared);

        Edr_Doc_release(docs[1]);
        for (LoadProgress *t : trackers)
            LoadProgress_release(t);
        ImageService_shutdown(ctx());
    });
    // Each picture address reached the origin once, however many handles opened it.
    EXPECT_EQ(origin[kPic].opens, 1);
    EXPECT_EQ(origin[kShared].opens, 1);
}

// A page's "Refresh:" header schedules its redirection; a load that cannot
// copy the header fails rather than answering 0 without the redirection.
TEST_F(CacheStreamTest, ARefreshHeaderIsScheduledOrTheLoadFails)
{
    Resource &r = origin[kPage];
    r.body = "<p>x";
    r.refresh = "0; url=next.html";
    // The document's timers run on the application's event processor.
    ASSERT_EQ(Worker_initPool(ctx()), 0);
    // The document's timers need the worker pool, the event processor, the app and the timer
    // thread, all set up before install. They are stopped in a task at the end.
    ASSERT_EQ(AppMsg_createDispatcher(ctx(), &ctx()->eventProc), 0);
    inTask([&] { ASSERT_EQ(Edr_App_init(ctx(), 0), 0); });
    ASSERT_EQ(TimerQ_startThread(ctx(), ctx()->eventProc), 0);
    install();
    bool failed = true;
    // Each pass fails the n-th allocation of one load. The loop goes on while Mem_failPending()
    // gives 0 after the load, and stops at the first n where it does not. The expectation after it
    // checks that this happens before n reaches 5000.
    for (uint64_t n = 1; failed && n < 5000; n++) {
        VfsHandle *h = nullptr;
        ASSERT_EQ(open(kPage, &h), 0);
        inTask([&] {
            Edr_Doc *doc = nullptr;
            ASSERT_EQ(Edr_Doc_create(ctx(), &doc, nullptr), 0);
            // A redirect object is made for each document before the load and destroyed before its
            // release.
            ASSERT_EQ(Redirect_create(doc), 0);
            Mem_failAfter(n);
            int err = Html_loadDocument(ctx(), doc, h, Edr_Doc_root(doc), 0, nullptr);
            failed = Mem_failPending() == 0;
            // Failing allocations is turned off before anything else runs in the task.
            Mem_failAfter(0);
            // A failed load is allowed. A load that answers Res_ok must have scheduled the
            // refresh.
            if (err == Res_ok) {
                // A refresh after 0 seconds is due within a millisecond,
                // before any of the document's own timers.
                EXPECT_LE(TimerQ_nextDue(ctx()) - Time_nowMs(), 1) << "failing allocation " << n;
            }
            Redirect_destroy(doc);
            Edr_Doc_release(doc);
        });
        // Each pass closes its own handle.
        EXPECT_EQ(close(h), 0);
    }
    EXPECT_FALSE(failed);
    inTask([&] {
        EXPECT_EQ(TimerQ_stopThread(ctx(), ctx()->eventProc), 0);
        Edr_App_fini(ctx());
        AppMsg_destroyDispatcher(ctx()->eventProc);
        ctx()->eventProc = nullptr;
        Worker_shutdownPool(ctx());
    });
}

} // namespace
