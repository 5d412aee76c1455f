// The checked-build assertion: in a checked build a condition that does not
// hold stops the program with the file, line and condition; otherwise the
// condition is not even evaluated.
#include <gtest/gtest.h>

#include "core/check.h"

namespace {

#if defined(VEXLAN_CHECKED)
TEST(CheckDeathTest, AFalseConditionStopsWithItsText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int n = 1;
    ENGINE_CHECK(n == 1);
    EXPECT_DEATH(ENGINE_CHECK(n == 2), "engine check failed: .*check_test.cpp:[0-9]+: n == 2");
}
#else
TEST(CheckTest, UncheckedBuildsDoNotEvaluateTheCondition)
{
    int n = 0;
    ENGINE_CHECK(++n == 5);
    EXPECT_EQ(n, 0);
}
#endif

} // namespace
