// The display manager's handler registry and a view's clip rectangle.
#include <gtest/gtest.h>

#include "core/mem/mem.h"
#include "core/task/lock.h"
#include "tests/support/heap_fixture.h"
#include "tests/viewer/dispman_fixture.h"
#include "viewer/dispman/dispman.h"
#include "viewer/dispman/handlerreg.h"
#include "viewer/pageview/docview.h"

namespace {

struct Calls {
    int count = 0;
    DispmanCtx *owner = nullptr;
    void *data = nullptr, *argument = nullptr;
};
Calls g_calls;

int record(DispmanCtx *owner, void *data, void *argument)
{
    g_calls.count++;
    g_calls.owner = owner;
    g_calls.data = data;
    g_calls.argument = argument;
    return 77;
}

// A display-manager record holding a registry of its own, as start-up
// leaves it.
class HandlerRegTest : public LeakCheckedContextTest<> {
  protected:
    void SetUp() override
    {
        LeakCheckedContextTest<>::SetUp();
        ASSERT_EQ(HandlerReg_init(&reg, &dm), 0);
        dm.handlers = &reg;
    }
    void TearDown() override
    {
        // fini frees what is still registered (the leak check sees it).
        HandlerReg_fini(&reg);
        LeakCheckedContextTest<>::TearDown();
    }
    DispmanCtx dm{};
    HandlerRegistry reg{};
};

// Everything goes through the interface record, called with its own owner.
TEST_F(HandlerRegTest, TheInterfaceAddsCallsAndRemovesThroughItsOwner)
{
    int data = 0, other = 0, arg = 0;
    const HandlerRegIface &iface = reg.iface;
    EXPECT_EQ(reg.owner, &dm);
    EXPECT_EQ(iface.owner, &dm);
    EXPECT_EQ(iface.registerFn, &HandlerReg_add);
    EXPECT_EQ(iface.unregister, &HandlerReg_remove);
    void *key = iface.registerFn(iface.owner, record, &data);
    ASSERT_NE(key, nullptr);
    void *second = iface.registerFn(iface.owner, record, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(key, second);
    EXPECT_EQ(Coll_count(&reg.entries), 2u);
    // The newest entry is first.
    EXPECT_EQ(Coll_first(&reg.entries), second);

    g_calls = {};
    HandlerKeyRecord rec{{nullptr, nullptr}, key, nullptr};
    EXPECT_EQ(HandlerReg_call(iface.owner, &rec, &arg), 77);
    EXPECT_EQ(g_calls.count, 1);
    EXPECT_EQ(g_calls.owner, &dm);
    EXPECT_EQ(g_calls.data, &data);
    EXPECT_EQ(g_calls.argument, &arg);
    // The record's data word replaces the registered one.
    rec.data = &other;
    EXPECT_EQ(HandlerReg_call(iface.owner, &rec, nullptr), 77);
    EXPECT_EQ(g_calls.data, &other);

    // A removed key answers 0 and calls nothing; removing it again is an
    // error, not a second free.
    EXPECT_EQ(iface.unregister(iface.owner, key), 0);
    EXPECT_EQ(Coll_count(&reg.entries), 1u);
    g_calls = {};
    EXPECT_EQ(HandlerReg_call(iface.owner, &rec, &arg), 0);
    EXPECT_EQ(g_calls.count, 0);
    EXPECT_NE(iface.unregister(iface.owner, key), 0);
    EXPECT_NE(iface.unregister(iface.owner, nullptr), 0);
    HandlerKeyRecord none{};
    EXPECT_EQ(HandlerReg_call(iface.owner, &none, nullptr), 0);
    EXPECT_EQ(HandlerReg_call(iface.owner, nullptr, nullptr), 0);
    EXPECT_EQ(g_calls.count, 0);
}

// An owner without a registry (or none at all) registers, removes and calls
// nothing.
TEST_F(HandlerRegTest, AnOwnerWithoutRegistryDoesNothing)
{
    DispmanCtx bare{};
    void *key = HandlerReg_add(&dm, record, nullptr);
    ASSERT_NE(key, nullptr);
    HandlerKeyRecord rec{{nullptr, nullptr}, key, nullptr};
    g_calls = {};
    for (DispmanCtx *owner : {&bare, static_cast<DispmanCtx *>(nullptr)}) {
        EXPECT_EQ(HandlerReg_add(owner, record, nullptr), nullptr);
        EXPECT_EQ(HandlerReg_call(owner, &rec, nullptr), 0);
        EXPECT_NE(HandlerReg_remove(owner, key), 0);
    }
    EXPECT_EQ(g_calls.count, 0);
    EXPECT_EQ(Coll_count(&reg.entries), 1u);
}

TEST_F(HandlerRegTest, OutOfMemory)
{
    HandlerRegistry other{};
    Mem_failAfter(1);
    EXPECT_EQ(HandlerReg_init(&other, &dm), 1);
    Mem_failAfter(1);
    EXPECT_EQ(HandlerReg_add(&dm, record, nullptr), nullptr);
    Mem_failAfter(0);
    EXPECT_EQ(Coll_count(&reg.entries), 0u);
}

TEST_F(HandlerRegTest, ClipRectangleIsClippedToTheView)
{
    DispView view{};
    ASSERT_EQ(Lock_init(ctx, &view.lock), 0);
    view.rect[0] = 10;
    view.rect[1] = 20;
    view.rect[2] = 110;
    view.rect[3] = 220;
    struct {
        int32_t in[4], out[4];
    } cases[] = {
        {{20, 30, 50, 60}, {20, 30, 50, 60}},   // inside
        {{0, 0, 500, 500}, {10, 20, 110, 220}}, // larger than the view
        {{100, 200, 300, 300}, {100, 200, 110, 220}},
    };
    for (auto &c : cases) {
        View_setClipRect(&view, c.in);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(view.clip[i], c.out[i]) << i;
    }
    // Null leaves the clip rectangle.
    View_setClipRect(&view, nullptr);
    EXPECT_EQ(view.clip[2], 110);
    View_setClipRect(nullptr, cases[0].in);
    Lock_fini(&view.lock);
}

class DispmanHandlersTest : public DispmanFixture {};

// The running display manager owns a registry whose interface is handed
// out with the display manager as its owner; shutting it down frees what
// is still registered.
TEST_F(DispmanHandlersTest, TheDisplayManagersRegistryWorksThroughItsInterface)
{
    start();
    run([&] { Dispman_fini(ctx()); });
    size_t used = TestHeap_usedBytes();
    start();
    HandlerRegistry *reg = dm()->handlers;
    ASSERT_NE(reg, nullptr);
    const HandlerRegIface &iface = reg->iface;
    EXPECT_EQ(iface.owner, dm());
    int data = 0, arg = 0;
    run([&] {
        void *key = iface.registerFn(iface.owner, record, &data);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(iface.registerFn(iface.owner, record, nullptr), nullptr);
        g_calls = {};
        HandlerKeyRecord rec{{nullptr, nullptr}, key, nullptr};
        EXPECT_EQ(HandlerReg_call(iface.owner, &rec, &arg), 77);
        EXPECT_EQ(g_calls.owner, dm());
        EXPECT_EQ(g_calls.data, &data);
        EXPECT_EQ(iface.unregister(iface.owner, key), 0);
        g_calls = {};
        EXPECT_EQ(HandlerReg_call(iface.owner, &rec, &arg), 0);
        EXPECT_EQ(g_calls.count, 0);
    });
    run([&] { Dispman_fini(ctx()); });
    EXPECT_EQ(TestHeap_usedBytes(), used);
}

} // namespace
