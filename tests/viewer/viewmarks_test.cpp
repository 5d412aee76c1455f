// Clearing the marks left on the display manager's views.
#include <gtest/gtest.h>

#include "core/context/context.h"
#include "core/task/lock.h"
#include "tests/document/edr_fixture.h"
#include "viewer/dispman/dispman.h"
#include "viewer/pageview/viewmarks.h"

namespace {

using ViewMarksTest = EdrFixture;

TEST_F(ViewMarksTest, ClearingViewMarksVisitsEveryViewOfTheDisplayManager)
{
    // The whole body runs inside the fixture's run callback, using its ctx().
    run([&] {
        // Without a display manager there is nothing to visit.
        void *saved = Dispman_of(ctx());
        (void)Dispman_set(ctx(), nullptr);
        // With no display manager set, this call must simply return.
        DocList_clearViewMarks(ctx());
        // A local display manager with an initialized view lock and two chained views, a then b,
        // stands in for the real one.
        DispmanCtx dm{};
        ASSERT_EQ(Lock_init(ctx(), &dm.viewLock), 0);
        DispmanView a{}, b{};
        a.next = &b;
        dm.views = &a;
        a.drawThrough = 1;
        a.spare = 7;
        b.drawThrough = 1;
        b.spare = 9;
        // The marks are set to nonzero values, while count, panning and suspended are controls
        // that must survive the clearing.
        a.hqList.interruptedPasses = 3;
        b.hqList.interruptedPasses = 9;
        b.hqList.count = 2;
        b.panning = 1;
        b.suspended = 1;
        (void)Dispman_set(ctx(), &dm);
        DocList_clearViewMarks(ctx());
        (void)Dispman_set(ctx(), static_cast<DispmanCtx *>(saved));
        // The saved manager was put back before these checks, so a failing check still leaves the
        // context as it was.
        EXPECT_EQ(a.drawThrough, 0);
        EXPECT_EQ(a.spare, 0);
        EXPECT_EQ(b.drawThrough, 0);
        EXPECT_EQ(b.spare, 0);
        EXPECT_EQ(a.hqList.interruptedPasses, 0);
        EXPECT_EQ(b.hqList.interruptedPasses, 0);
        // The display manager's own state stays.
        EXPECT_EQ(b.hqList.count, 2);
        EXPECT_EQ(b.panning, 1);
        EXPECT_EQ(b.suspended, 1);
        Lock_fini(&dm.viewLock);
    });
}

} // namespace
