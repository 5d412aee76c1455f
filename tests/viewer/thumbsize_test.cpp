// The thumbnail side limits follow their settings through two watches,
// and the watches go when the limits are given up.
#include "document/edr/docstate.h"
#include "document/edr/page.h"
#include "tests/core/config_fixture.h"
#include "viewer/pageview/docview.h"
#include "viewer/viewer.h"

namespace {

// Fixture whose limits() reads the thumbSizes array from the document state, or gives nullptr when
// there is no state record; the tests use that nullptr to see that freeing removed the limits.
class ThumbSizeTest : public ConfigFixture {
  protected:
    const int32_t *limits()
    {
        const DocumentState *state = Document_state(ctx);
        return state ? state->thumbSizes : nullptr;
    }
};

TEST_F(ThumbSizeTest, LimitsFollowTheSettings)
{
    // The state record as it stood before any watch, compared at the end to show that a record
    // created for the limits is removed along with them.
    void *record = ctx->documentState;
    // Seeded with -1 so that a call that writes nothing would show up as a mismatch.
    int32_t minimum = -1, maximum = -1;
    App_thumbnailLimits(ctx, &minimum, &maximum);
    EXPECT_EQ(minimum, 0) << "no limits before the watches";
    EXPECT_EQ(maximum, 0);
    ASSERT_EQ(Thumb_watchSizeSettings(ctx), 0);
    ASSERT_NE(limits(), nullptr);
    // Unset settings give their defaults from the start, before any change.
    App_thumbnailLimits(ctx, &minimum, &maximum);
    EXPECT_EQ(minimum, 32);
    // An unset maximum reads as 0, while an unset minimum reads as 32.
    EXPECT_EQ(maximum, 0);
    Config_setIntA(ctx, store, nullptr, "Vexlan_thumbMinSize", 48, 0);
    // The two limits follow two differently named settings, each through its own watch.
    Config_setIntA(ctx, store, nullptr, "DispmanthumbMaxSize", 1048, 0);
    App_thumbnailLimits(ctx, &minimum, &maximum);
    EXPECT_EQ(minimum, 48);
    EXPECT_EQ(maximum, 1048);
    // Once unwatched, changes no longer reach the limits.
    Thumb_unwatchSizeSettings(ctx);
    Config_setIntA(ctx, store, nullptr, "Vexlan_thumbMinSize", 64, 0);
    App_thumbnailLimits(ctx, &minimum, &maximum);
    // Still 48, not 64, because the watch was dropped before the change.
    EXPECT_EQ(minimum, 48);
    Thumb_freeSizeSettings(ctx);
    EXPECT_EQ(limits(), nullptr);
    EXPECT_EQ(ctx->documentState, record) << "a record made for the limits goes with them";
    // Unwatching and freeing again after both were already done must do no harm.
    Thumb_unwatchSizeSettings(ctx);
    Thumb_freeSizeSettings(ctx);
}

TEST_F(ThumbSizeTest, LimitsStartFromTheSettingsAsTheyStand)
{
    // Stored before the watch exists, so this value must be picked up when the watch starts.
    Config_setIntA(ctx, store, nullptr, "DispmanthumbMaxSize", 4096, 0);
    ASSERT_EQ(Thumb_watchSizeSettings(ctx), 0);
    int32_t minimum = -1, maximum = -1;
    App_thumbnailLimits(ctx, &minimum, &maximum);
    EXPECT_EQ(minimum, 32) << "the unset minimum takes its default";
    EXPECT_EQ(maximum, 4096) << "a value stored before the watch counts";
    Thumb_unwatchSizeSettings(ctx);
    Thumb_freeSizeSettings(ctx);
}

TEST_F(ThumbSizeTest, OutOfMemoryLeavesNoWatch)
{
    void *record = ctx->documentState;
    for (uint64_t n = 1; n <= 6; n++) {
        // Makes allocation fail at a point set by n, for n from 1 to 6; 0 switches this off
        // straight after the call so the cleanup is unaffected.
        Mem_failAfter(n);
        int r = Thumb_watchSizeSettings(ctx);
        Mem_failAfter(0);
        // Once n is past the allocations the watch needs, it succeeds and is torn down as usual.
        if (r == 0) {
            Thumb_unwatchSizeSettings(ctx);
            Thumb_freeSizeSettings(ctx);
            continue;
        }
        // A failed watch returns 1 and leaves neither limits nor a new state record behind.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(limits(), nullptr);
        EXPECT_EQ(ctx->documentState, record);
    }
}

} // namespace
