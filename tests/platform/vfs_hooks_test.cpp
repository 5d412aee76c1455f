// Host stream hooks: which stream events reach the host and with what,
// the record's life, and objects with a finaliser.
#include "tests/platform/file_fixture.h"

#include <string>

#include "core/result.h"
#include "platform/vfs/hosthooks.h"
#include "platform/vfs/vfs.h"
#include "platform/platformstate.h"

namespace {

// One log shared by every callback, cleared in SetUp, with each entry followed by a space.
std::string &events()
{
    static std::string log;
    return log;
}

void note(const std::string &s)
{
    events() += s + " ";
}

// Records the flag and hands back cookie 77.
int onOpen(void *, const Url *, uint32_t flag, uint32_t *cookie)
{
    note("open" + std::to_string(flag));
    *cookie = 77;
    return 0;
}
int onNotify(void *, uint32_t cookie, uintptr_t value)
{
    note("notify" + std::to_string(cookie) + ":" + std::to_string(value));
    return 0;
}
int onBuffer(void *, uint32_t cookie, VfsHandle *, const uint8_t *, size_t len)
{
    note("buffer" + std::to_string(cookie) + ":" + std::to_string(len));
    return 0;
}
int onConsumed(void *, uint32_t cookie, size_t n)
{
    note("consumed" + std::to_string(cookie) + ":" + std::to_string(n));
    return 0;
}
int onSeek(void *, uint32_t cookie, uint64_t offset)
{
    note("seek" + std::to_string(cookie) + ":" + std::to_string(offset));
    return 0;
}
// "+ctx" shows whether the install's context pointer reached the callback.
int onClose(void *hookCtx, uint32_t cookie)
{
    note("close" + std::to_string(cookie) + (hookCtx ? "+ctx" : ""));
    return 0;
}

// TearDown frees the hooks before the heap check, so an installed record and its context must both
// be released by HostHooks_free.
class VfsHooksTest : public HeapFixture {
  protected:
    size_t baseline = 0;
    // Ten digits plus the NUL; the memory stream uses the first 10 bytes.
    static constexpr uint8_t data[] = "0123456789";

    void SetUp() override
    {
        HeapFixture::SetUp();
        events().clear();
        baseline = TestHeap_usedBytes();
    }

    void TearDown() override
    {
        HostHooks_free(ctx);
        EXPECT_EQ(TestHeap_usedBytes(), baseline);
        HeapFixture::TearDown();
    }

    // Reads, seeks, notifies and closes a memory stream with cookie.
    void exercise(uint32_t cookie)
    {
        VfsHandle *h = nullptr;
        uint32_t accepted = 0;
        // The cookie is set by hand after the open, so onOpen takes no part here.
        ASSERT_EQ(Vfs_openMemory(ctx, data, 10, 0, 0x31, &h, &accepted), Res_ok);
        h->hookCookie = cookie;
        const uint8_t *p = nullptr;
        size_t len = 0;
        ASSERT_EQ(Vfs_getReadBuf(h, 4, &p, &len), Res_ok);
        ASSERT_EQ(Vfs_readDone(h, 4), Res_ok);
        ASSERT_EQ(Vfs_seek(h, 2), Res_ok);
        // 0x100000000 is 4 GiB and fails with Res_fileSeek, leaving no seek entry in the log.
        EXPECT_EQ(Vfs_seek(h, 0x100000000), Res_fileSeek); // failures are not reported
        EXPECT_EQ(Vfs_notifyMonitor(h, 5), Res_ok);
        EXPECT_EQ(Vfs_close(h), Res_ok);
    }
};

constexpr uint8_t VfsHooksTest::data[];

TEST_F(VfsHooksTest, WithoutHooksNothingIsReported)
{
    exercise(9);
    uint32_t cookie = 5;
    EXPECT_EQ(HostHooks_onOpen(ctx, nullptr, 1, &cookie), Res_ok);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(HostHooks_onNotify(ctx, 1, 2), Res_ok);
    EXPECT_EQ(HostHooks_onBuffer(ctx, 1, nullptr, nullptr, 0), Res_ok);
    EXPECT_EQ(HostHooks_onConsumed(ctx, 1, 2), Res_ok);
    EXPECT_EQ(HostHooks_onSeek(ctx, 1, 2), Res_ok);
    EXPECT_EQ(HostHooks_onClose(ctx, 1), Res_ok);
    EXPECT_EQ(HostHooks_onClose(nullptr, 1), Res_ok);
    EXPECT_EQ(
        HostHooks_install(nullptr, onOpen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        Res_ok);
    EXPECT_EQ(events(), "");
}

TEST_F(VfsHooksTest, WatchedStreamsReportEveryStep)
{
    // The test never frees this block, so HostHooks_free must.
    void *hookCtx = Mem_malloc(32);
    ASSERT_EQ(
        HostHooks_install(ctx, onOpen, onNotify, onBuffer, onConsumed, onSeek, onClose, hookCtx),
        Res_ok);
    exercise(0);
    EXPECT_EQ(events(), "") << "a stream without a cookie is not watched";
    exercise(3);
    // No open entry, since the cookie was set directly. The buffer entry reports all 10 bytes
    // although 4 were asked for, and only the successful seek to 2 appears.
    EXPECT_EQ(events(), "buffer3:10 consumed3:4 seek3:2 notify3:5 close3+ctx ");
}

TEST_F(VfsHooksTest, OnlyTheSlotsGivenReport)
{
    ASSERT_EQ(HostHooks_install(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, onClose, nullptr),
              Res_ok);
    exercise(4);
    EXPECT_EQ(events(), "close4 ");
}

TEST_F(VfsHooksTest, ReinstallingKeepsOneRecordAndFreesTheOldContext)
{
    ASSERT_EQ(
        HostHooks_install(ctx, onOpen, nullptr, nullptr, nullptr, nullptr, nullptr, Mem_malloc(16)),
        Res_ok);
    // The record pointer must survive reinstalls unchanged.
    void *record = ctx->streamHooks;
    void *second = Mem_malloc(16);
    ASSERT_EQ(HostHooks_install(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, onClose, second),
              Res_ok);
    // Installing the same context block twice must not free it: the close below still sees it.
    ASSERT_EQ(HostHooks_install(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, onClose, second),
              Res_ok);
    EXPECT_EQ(ctx->streamHooks, record);
    uint32_t cookie = 1;
    // onOpen is no longer installed, so the cookie is set to 0.
    EXPECT_EQ(HostHooks_onOpen(ctx, nullptr, 0, &cookie), Res_ok);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(HostHooks_onClose(ctx, 2), Res_ok);
    EXPECT_EQ(events(), "close2+ctx ");
    HostHooks_free(ctx);
    EXPECT_EQ(ctx->streamHooks, nullptr);
    // A second free on an empty record is allowed.
    HostHooks_free(ctx);
    // Out of memory: nothing is installed and the block stays the caller's.
    void *third = Mem_malloc(16);
    // The record's allocation fails: nothing is installed and third stays the test's to free.
    Mem_failAfter(1);
    EXPECT_EQ(HostHooks_install(ctx, onOpen, nullptr, nullptr, nullptr, nullptr, nullptr, third),
              Res_noMemory);
    Mem_failAfter(0);
    EXPECT_EQ(ctx->streamHooks, nullptr);
    Mem_free(third);
}

TEST_F(VfsHooksTest, ModuleStepsClearTheirWord)
{
    // The word lives in the platform record, beside the fixture's file
    // layer, which keeps the record.
    ASSERT_NE(Platform_state(ctx), nullptr);
    // ctx is stored as a marker; both module steps must reset the word to null.
    Platform_state(ctx)->hostHooksState = ctx;
    EXPECT_EQ(HostHooks_initModule(ctx), Res_ok);
    EXPECT_EQ(Platform_state(ctx)->hostHooksState, nullptr);
    Platform_state(ctx)->hostHooksState = ctx;
    HostHooks_finiModule(ctx);
    EXPECT_EQ(Platform_state(ctx)->hostHooksState, nullptr);
    // Both module steps accept a null ctx.
    EXPECT_EQ(HostHooks_initModule(nullptr), Res_ok);
    HostHooks_finiModule(nullptr);
    EXPECT_EQ(HostHooks_noop(), Res_ok);
}

// Cache streams come from the HTTP cache (none here: the open is refused);
// a URL with a handler object goes the plain way.
TEST_F(VfsHooksTest, CachedOpens)
{
    ASSERT_EQ(HostHooks_install(ctx, onOpen, nullptr, nullptr, nullptr, nullptr, onClose, nullptr),
              Res_ok);
    Url *web = url("http://example.com/page");
    VfsHandle *h = reinterpret_cast<VfsHandle *>(1);
    uint32_t accepted = 9;
    // h and accepted are preset to nonzero values so the check shows the refusal clears both.
    EXPECT_EQ(Vfs_openCached(ctx, web, 0x201, &h, &accepted, 0, 0, 0), Res_vfsNotAvailable);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(events(), "") << "no type row has flags, so the host is not asked";
    // Two no-op handler operations; the handler's type decides the kind of handle opened.
    static const UrlHandlerOps ops = {[](UrlHandler *) {}, [](UrlHandler *) {}};
    UrlHandler handler = {&ops, nullptr, VfsType_about};
    Url *about = url("about:blank");
    Url_setHandler(about, &handler);
    // A URL with a handler opens directly: type about, cookie 0, and no hook events even with
    // onOpen installed.
    ASSERT_EQ(Vfs_openCached(ctx, about, 1, &h, &accepted, 0, 0, 0), Res_ok);
    EXPECT_EQ(h->type, VfsType_about);
    EXPECT_EQ(h->hookCookie, 0u);
    EXPECT_EQ(Vfs_close(h), Res_ok);
    EXPECT_EQ(events(), "");
    Url_free(web);
    Url_free(about);
}

// Obj_newDefault fills in both a finalizer and Obj_clone, and a clone copies the words into a new
// object.
TEST_F(VfsHooksTest, ObjectsWithAFinaliser)
{
    Obj *a = Obj_newDefault();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->finalize, nullptr);
    EXPECT_EQ(a->clone, Obj_clone);
    a->words[0] = 42;
    Obj *b = a->clone(a);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->words[0], 42u);
    static int finalized = 0;
    // Only b's finalizer counts, so the count of 1 also shows that a's default finalizer leaves it
    // alone.
    b->finalize = [](Obj *) { finalized++; };
    // Each call nulls the pointer it is given; calling it again on null, or with a null address,
    // is accepted.
    Obj_finalizeFree(&a);
    Obj_finalizeFree(&b);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(finalized, 1);
    Obj_finalizeFree(&a);
    Obj_finalizeFree(nullptr);
    EXPECT_EQ(Obj_clone(nullptr), nullptr);
    // When allocation fails, Obj_newDefault returns null.
    Mem_failAfter(1);
    EXPECT_EQ(Obj_newDefault(), nullptr);
    Mem_failAfter(0);
}

} // namespace
