// The platform layer's record in the engine context: made with the first of
// its words, kept while any of them is set, freed with the last, and never
// left behind by a start that runs out of memory.
#include <gtest/gtest.h>

#include <functional>

#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/aboutstream.h"
#include "platform/platformstate.h"
#include "platform/url/file.h"
#include "platform/vfs/vfs.h"
#include "tests/support/heap_fixture.h"

namespace {

// Do-nothing functions whose addresses give the memoryList and settingsChanged words a non-null
// value of the right type.
void noMemoryList(EngineContext *, const char *const **, uint32_t *) {}
void noSettingsCall(EngineInstance *) {}

// Gives each test a zeroed EngineContext linked both ways with the leak-checked heap's instance,
// and takes the heap use after that setup as the baseline, so later checks count only what the
// code under test allocates.
class PlatformStateTest : public LeakCheckedHeapTest<> {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LeakCheckedHeapTest<>::SetUp());
        // Mem_calloc zeroes the context, so platformState starts out null.
        ctx = static_cast<EngineContext *>(Mem_calloc(1, sizeof(EngineContext)));
        ASSERT_NE(ctx, nullptr);
        ctx->instance = heap.instance;
        heap.instance->context = ctx;
        // Read after the context is allocated, so the context's own bytes are not counted as a
        // leak.
        baseline = TestHeap_usedBytes();
    }
    void TearDown() override
    {
        // Injection is switched off first so that no cleanup step is cut short by an injected
        // allocation failure.
        Mem_failAfter(0);
        // Both users of the record are stopped, even if a test left either one running; the next
        // check relies on both having let go of it.
        Vfs_unregisterTypes(ctx);
        AlienFile_finiLayer(ctx);
        EXPECT_EQ(ctx->platformState, nullptr);
        EXPECT_EQ(TestHeap_usedBytes(), baseline) << "heap bytes leaked";
        heap.instance->context = nullptr;
        Mem_free(ctx);
        baseline = TestHeap_usedBytes();
        LeakCheckedHeapTest<>::TearDown();
    }
    EngineContext *ctx = nullptr;
};

TEST_F(PlatformStateTest, EachWordKeepsTheRecordUntilItIsCleared)
{
    int marker = 0;
    struct Word {
        const char *name;
        std::function<void(PlatformState *, bool)> set;
    };
    // Each word is set alone in its own round, which shows that any one of the five is enough to
    // keep the record.
    const Word words[] = {
        {"fileLayer",
         [](PlatformState *s, bool on) {
             // The test only needs the field to be non-null, so the record's own address is reused
             // as the value.
             s->fileLayer = on ? reinterpret_cast<FileLayer *>(s) : nullptr;
         }},
        {"streamTypes",
         [](PlatformState *s, bool on) {
             s->streamTypes = on ? reinterpret_cast<VfsTypeRegistry *>(s) : nullptr;
         }},
        {"hostHooksState",
         [&](PlatformState *s, bool on) { s->hostHooksState = on ? &marker : nullptr; }},
        {"memoryList",
         [](PlatformState *s, bool on) { s->memoryList = on ? noMemoryList : nullptr; }},
        {"settingsChanged",
         [](PlatformState *s, bool on) { s->settingsChanged = on ? noSettingsCall : nullptr; }},
    };
    for (const Word &w : words) {
        PlatformState *state = Platform_makeState(ctx);
        ASSERT_NE(state, nullptr) << w.name;
        // A second make on the same context returns the existing record rather than a new one.
        EXPECT_EQ(Platform_makeState(ctx), state) << "one record per context";
        w.set(state, true);
        // With one word set, dropping an empty record must leave this record in place.
        Platform_dropEmptyState(ctx);
        EXPECT_EQ(Platform_state(ctx), state) << w.name << " keeps the record";
        w.set(state, false);
        // With every word cleared, the drop frees the record and heap use returns to the baseline,
        // so each round starts with no record.
        Platform_dropEmptyState(ctx);
        EXPECT_EQ(ctx->platformState, nullptr) << w.name;
        EXPECT_EQ(TestHeap_usedBytes(), baseline) << w.name;
    }
    // With a null context, both lookups return null and the drop does nothing.
    EXPECT_EQ(Platform_state(nullptr), nullptr);
    EXPECT_EQ(Platform_makeState(nullptr), nullptr);
    Platform_dropEmptyState(nullptr);
    // The first allocation fails, so the record cannot be made and none is left in the context.
    Mem_failAfter(1);
    EXPECT_EQ(Platform_makeState(ctx), nullptr);
    Mem_failAfter(0);
    EXPECT_EQ(ctx->platformState, nullptr);
}

// The file layer and the stream types each make the record at their start
// and leave none when their start runs out of memory; the record stays while
// either of them is up and goes with the second to stop.
TEST_F(PlatformStateTest, FileLayerAndStreamTypesShareTheRecord)
{
    // Fails the n-th allocation for n = 1, 2, … until the start succeeds. For example, a start
    // that needs three allocations fails at n = 1 to 3, and each failure must report Res_noMemory
    // with no record and no heap bytes left; it then succeeds at n = 4. The bound of 10 keeps the
    // loop finite, and the ASSERT after it catches a start that never succeeded.
    int r = Res_noMemory;
    for (uint64_t n = 1; n < 10 && r != Res_ok; n++) {
        Mem_failAfter(n);
        r = AlienFile_initLayer(ctx);
        Mem_failAfter(0);
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory);
            EXPECT_EQ(ctx->platformState, nullptr) << "failure at allocation " << n;
            EXPECT_EQ(TestHeap_usedBytes(), baseline) << "failure at allocation " << n;
        }
    }
    ASSERT_EQ(r, Res_ok);
    ASSERT_NE(Platform_state(ctx), nullptr);
    EXPECT_NE(Platform_state(ctx)->fileLayer, nullptr);
    AlienFile_finiLayer(ctx);
    EXPECT_EQ(ctx->platformState, nullptr);

    const VfsTypeEntry entry = {&VfsAboutOps, nullptr, nullptr, nullptr, nullptr};
    r = Res_noMemory;
    for (uint64_t n = 1; n < 10 && r != Res_ok; n++) {
        Mem_failAfter(n);
        r = Vfs_registerType(ctx, VfsType_about, &entry);
        Mem_failAfter(0);
        if (r != Res_ok) {
            EXPECT_EQ(r, Res_noMemory);
            // Unlike the file-layer loop, this one checks only that no record is left, not the
            // heap bytes.
            EXPECT_EQ(ctx->platformState, nullptr) << "failure at allocation " << n;
        }
    }
    ASSERT_EQ(r, Res_ok);
    EXPECT_EQ(Vfs_typeOps(ctx, VfsType_about), &VfsAboutOps);
    // With the types already registered, the file layer uses the same record, so both fields are
    // set on one state.
    ASSERT_EQ(AlienFile_initLayer(ctx), Res_ok);
    PlatformState *state = Platform_state(ctx);
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state->fileLayer, nullptr);
    EXPECT_NE(state->streamTypes, nullptr);
    // Removing the types clears their entries, but the record stays because fileLayer is still
    // set.
    Vfs_unregisterTypes(ctx);
    EXPECT_EQ(Platform_state(ctx), state) << "the file layer still holds the record";
    EXPECT_EQ(Vfs_typeOps(ctx, VfsType_about), nullptr);
    AlienFile_finiLayer(ctx);
    EXPECT_EQ(ctx->platformState, nullptr);
}

} // namespace
