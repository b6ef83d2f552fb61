/*
 * Tests the password store, mostly on its file backend: round trips, file permissions, damaged
 * content, the choice of backend and the delayed file writes. A change is visible to reads at once
 * but reaches the file through a background queue, so tests that inspect the file call
 * flushBackgroundWrites() first. The store is shared static state; resetForTesting() opens the
 * tests and also serves as a restart in their middle. Several tests change environment variables,
 * which belong to the whole process.
 */
#include "Platform/System/Keychain.h"

#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/HeldQueue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

TEST(Keychain, TestsUseTheOwnerOnlyFile) {
    Keychain::resetForTesting();
    EXPECT_EQ(Keychain::backend(), Keychain::Backend::File);
    ASSERT_TRUE(Keychain::setPasswordForServiceAccount("s3cr3t-token", "huxlo", "huxlouser"));
    // The file is written in the background; without the flush, stat could run before the file
    // exists.
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    struct stat st {};
    ASSERT_EQ(::stat(Keychain::filePath().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Keychain, ItemsRoundTripByServiceAndAccount) {
    // Has quotes, a backslash, a newline and a zero byte in the middle. The length is passed as
    // sizeof minus 1 below, because building the string from the pointer alone would stop at that
    // zero.
    static const char kAwkward[] = "with \"quotes\", \\ and \n\0 bytes";
    Keychain::resetForTesting();
    struct Item { std::string service, account, value; };
    const Item items[] = {
        {"huxlo", "huxlouser", "token-1"},
        {"huxlodeviceid", "device_id", "ABCDEF-0123"},
        {"huxlo", "facebook_access_token", std::string(kAwkward, sizeof kAwkward - 1)},
        {"huxlo", "twitter_auth_token", "\xff\xfe not utf-8"},
    };
    // The items are stored before the first one is read, so two pairs that shared a key would
    // overwrite each other and be noticed.
    for (const auto& item : items) ASSERT_TRUE(Keychain::setPasswordForServiceAccount(item.value, item.service, item.account));
    for (const auto& item : items) {
        auto value = Keychain::passwordForServiceAccount(item.service, item.account);
        ASSERT_TRUE(value) << item.account;
        EXPECT_EQ(*value, item.value);
    }
    // Same account under another service is another item.
    EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlodeviceid", "huxlouser"));

    // Storing under an existing service and account replaces the value.
    ASSERT_TRUE(Keychain::setPasswordForServiceAccount("token-2", "huxlo", "huxlouser"));
    EXPECT_EQ(*Keychain::passwordForServiceAccount("huxlo", "huxlouser"), "token-2");

    EXPECT_TRUE(Keychain::deletePasswordForServiceAccount("huxlo", "huxlouser"));
    EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlo", "huxlouser"));
    EXPECT_TRUE(Keychain::deletePasswordForServiceAccount("huxlo", "huxlouser"));   // nothing left: still fine
    EXPECT_EQ(*Keychain::passwordForServiceAccount("huxlodeviceid", "device_id"), "ABCDEF-0123");
}

TEST(Keychain, WidenedModeIsTakenBackAndDamageReadsAsEmpty) {
    Keychain::resetForTesting();
    ASSERT_TRUE(Keychain::setPasswordForServiceAccount("v", "s", "a"));
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    ::chmod(Keychain::filePath().c_str(), 0644);
    // The read has to come before the second stat: using the store is what narrows the widened
    // mode back to 0600.
    EXPECT_EQ(*Keychain::passwordForServiceAccount("s", "a"), "v");
    struct stat st {};
    ::stat(Keychain::filePath().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        FILE* f = std::fopen(Keychain::filePath().c_str(), "w");
        std::fputs("{ not json", f);
        std::fclose(f);
    }
    // Broken JSON counts as an empty store, so the item is absent and the next set starts afresh.
    EXPECT_FALSE(Keychain::passwordForServiceAccount("s", "a"));
    EXPECT_TRUE(Keychain::setPasswordForServiceAccount("w", "s", "a"));
    EXPECT_EQ(*Keychain::passwordForServiceAccount("s", "a"), "w");
}

TEST(Keychain, EnvironmentChoosesTheStore) {
    setenv("HUXLO_KEYCHAIN", "file", 1);
    Keychain::resetForTesting();
    EXPECT_EQ(Keychain::backend(), Keychain::Backend::File);
    // The variable stays unset after this test.
    unsetenv("HUXLO_KEYCHAIN");
    Keychain::resetForTesting();
    Keychain::setAccessibilityType(KeychainAccessibility::Always);
    EXPECT_EQ(Keychain::accessibilityType(), KeychainAccessibility::Always);
}

TEST(Keychain, WithoutASecretServiceTheFileIsChosenQuickly) {
    // Copied before the environment is changed, since setenv and unsetenv may invalidate what
    // getenv returned. HUXLO_HOME must be set, as a string cannot be built from null.
    std::string home = std::getenv("HUXLO_HOME");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string savedBus = bus ? bus : "";
    unsetenv("HUXLO_HOME");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/huxlo-test-bus", 1);
    Keychain::resetForTesting();
    auto start = std::chrono::steady_clock::now();
    // The first backend() after a reset makes the choice, so the clock is placed around this call.
    Keychain::Backend backend = Keychain::backend();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The environment is put back before the expectations, so later tests get it even when one of
    // these fails.
    setenv("HUXLO_HOME", home.c_str(), 1);
    if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Keychain::resetForTesting();
    EXPECT_EQ(backend, Keychain::Backend::File);
    EXPECT_LT(seconds, 10.0) << "well before a bus call would time out (25 s)";
}

TEST(Keychain, AChangeAnswersAtOnceAndItsFileWriteKeepsAnotherProcesssItems) {
    Keychain::resetForTesting();
    const std::string path = Keychain::filePath();
    // The counts below are exact, so items stored by earlier tests must not be in the file.
    std::filesystem::remove(path);  // only this test's items
    ASSERT_TRUE(Keychain::setPasswordForServiceAccount("old-token", "huxlo", "huxlouser"));
    ASSERT_TRUE(Keychain::setPasswordForServiceAccount("to-delete", "huxlo", "twitter_auth_token"));
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    // A missing file reads as an empty object. Parsing is set not to throw, so damaged text gives
    // a discarded value, which the is_object() check further down rejects.
    auto onDisk = [&] { return nlohmann::json::parse(FileSystem::readFile(path).value_or("{}"), nullptr, false); };
    {
        // Keeps the writer queue busy for this scope, so the changes made inside stay pending
        // until it ends.
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        // Both calls return while the writer is held, and reads answer the change at once.
        for (int i = 1; i <= 20; ++i) {
            ASSERT_TRUE(Keychain::setPasswordForServiceAccount("token-" + std::to_string(i), "huxlo", "huxlouser"));
        }
        EXPECT_TRUE(Keychain::deletePasswordForServiceAccount("huxlo", "twitter_auth_token"));
        EXPECT_EQ(Keychain::passwordForServiceAccount("huxlo", "huxlouser").value_or(""), "token-20");
        EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlo", "twitter_auth_token"));
        const auto before = onDisk();
        // Still the two original items: the deletion and the twenty new tokens exist in memory
        // alone.
        EXPECT_EQ(before["items"].size(), 2u) << "the file is untouched until the writer runs";
        // Meanwhile another client process stores an item of its own in the same file.
        auto changed = before;
        // The item key is the JSON text of service and account, and the password is in hex: 68 and
        // 69 are the bytes of "hi", which the last check reads back.
        changed["items"]["[\"huxlo\",\"other-process\"]"] = {{"service", "huxlo"}, {"account", "other-process"},
                                                               {"password", "6869"}, {"accessible", 0}};
        // The foreign item arrives while this process has writes pending, so the writer must merge
        // its changes into the current file; writing out its own view would lose the item.
        ASSERT_TRUE(FileSystem::writeAtomically(path, changed.dump()));
    }
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    const auto after = onDisk();
    ASSERT_TRUE(after.is_object());
    // Two at first, minus the deleted one, plus the one from the other process, makes two again.
    EXPECT_EQ(after["items"].size(), 2u) << after.dump();
    EXPECT_FALSE(after["items"].contains("[\"huxlo\",\"twitter_auth_token\"]")) << "the deletion was written";
    // Read back from the file alone, as a fresh start would.
    Keychain::resetForTesting();
    EXPECT_EQ(Keychain::passwordForServiceAccount("huxlo", "huxlouser").value_or(""), "token-20");
    EXPECT_FALSE(Keychain::passwordForServiceAccount("huxlo", "twitter_auth_token"));
    EXPECT_EQ(Keychain::passwordForServiceAccount("huxlo", "other-process").value_or(""), "hi");
}
