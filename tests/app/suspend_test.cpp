// The host's suspend and resume on a running application: while the
// engine is suspended nothing is handed to the host's screen, whatever the
// viewer draws; the resume hands the picture drawn meanwhile over at once.
#include <gtest/gtest.h>

#include "tests/platform/app_fixture.h"
#include "viewer/screen/screen.h"

namespace {

class SuspendTest : public AppFixture {
  protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        const int32_t g[11] = {0, 0, 0, 240, 300, 240, 320, 0, 0, 0x10005, 0x10000};
        Headless_setScreenGeometry(host, g);
        ASSERT_EQ(start(), 1);
        settle();
    }
    // Drives the engine until no new screen update came for a while.
    void settle()
    {
        for (int round = 0; round < 200; round++) {
            int before = Headless_screenUpdateCount(host);
            drive([] { return false; }, 50);
            if (Headless_screenUpdateCount(host) == before)
                return;
        }
    }
    Screen *screen()
    {
        return ScreenBinding_screen(Fv_fromApp(inst)->screen);
    }
};

TEST_F(SuspendTest, NothingReachesTheScreenUntilTheResume)
{
    int shown = Headless_screenUpdateCount(host);
    EXPECT_EQ(Engine_suspend(inst), 1);
    // A document opened while suspended is laid out and drawn, not shown.
    ASSERT_TRUE(open(writeFile("a.txt", "Some text to show.\n")));
    settle();
    onAppThread([&] { Screen_presentNow(screen()); });
    EXPECT_EQ(Headless_screenUpdateCount(host), shown);
    onAppThread([&] { EXPECT_EQ(Screen_hasPendingUpdates(screen()), 1); });

    EXPECT_EQ(Engine_resume(inst), 1);
    EXPECT_GT(Headless_screenUpdateCount(host), shown);
    onAppThread([&] { EXPECT_EQ(Screen_hasPendingUpdates(screen()), 0); });
    // Shown again as usual.
    int resumed = Headless_screenUpdateCount(host);
    onAppThread([&] { Screen_presentNow(screen()); });
    EXPECT_EQ(Headless_screenUpdateCount(host), resumed + 1);
}

// A resume with nothing held back hands nothing over.
TEST_F(SuspendTest, AResumeWithNothingHeldBackShowsNothingNew)
{
    int shown = Headless_screenUpdateCount(host);
    EXPECT_EQ(Engine_suspend(inst), 1);
    EXPECT_EQ(Engine_resume(inst), 1);
    settle();
    EXPECT_EQ(Headless_screenUpdateCount(host), shown);
}

} // namespace
