/*
 * Checks that HUXLO_HOME is set in the test process and names an existing directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(TestSupport, GivesEveryTestProcessItsOwnHome) {
    const char* home = std::getenv("HUXLO_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(home));
}
