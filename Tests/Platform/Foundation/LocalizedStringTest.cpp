/*
 * Looks up user-visible texts by key and checks that a missing key, or a table that can't be
 * parsed, gives the key itself back. The last test swaps the table by pointing an environment
 * variable at a temporary folder and reloading.
 */
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

TEST(NSLocalizedString, LooksUpTheTableAndFallsBackToTheKey) {
    EXPECT_EQ(NSLocalizedString("time-friendly-just-now"), "Just now");
    EXPECT_EQ(NSString::stringWithFormat(NSLocalizedString("time-friendly-minutes-ago"), 2), "2 minutes ago");
    EXPECT_EQ(NSLocalizedString("no-such-key-anywhere"), "no-such-key-anywhere");
}

TEST(NSLocalizedString, EveryTextIsATextAndTheTableParses) {
    std::optional<std::string> text = FileSystem::readFile(LocalizedStrings::tablePath());
    ASSERT_TRUE(text);
    nlohmann::json table = nlohmann::json::parse(*text, nullptr, false);
    // A table that fails to parse comes back as a discarded value, which is no object, so this
    // check covers syntax errors too.
    ASSERT_TRUE(table.is_object());
    for (auto it = table.begin(); it != table.end(); ++it) {
        EXPECT_TRUE(it.value().is_string()) << it.key();
    }
}

TEST(NSLocalizedString, ADamagedTableReadsAsKeys) {
    std::string folder = FileSystem::temporaryDirectory() + "/strings-test";
    ASSERT_TRUE(FileSystem::writeAtomically(folder + "/Strings/en.json", std::string_view("{ broken")));
    setenv("HUXLO_RESOURCES_DIR", folder.c_str(), 1);
    LocalizedStrings::reload();
    EXPECT_EQ(NSLocalizedString("time-friendly-just-now"), "time-friendly-just-now");
    ASSERT_TRUE(FileSystem::writeAtomically(folder + "/Strings/en.json", std::string_view(R"({"greeting": "Hi"})")));
    LocalizedStrings::reload();
    EXPECT_EQ(NSLocalizedString("greeting"), "Hi");
    // The variable belongs to the whole process. Without removing it and reloading, later tests
    // would go on reading the temporary table.
    unsetenv("HUXLO_RESOURCES_DIR");
    LocalizedStrings::reload();
    EXPECT_EQ(NSLocalizedString("time-friendly-just-now"), "Just now");
}

}  // namespace
