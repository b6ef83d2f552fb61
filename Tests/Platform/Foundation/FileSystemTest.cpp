#include "Platform/Foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(FileSystem, FoldersLieUnderHuxloHomeAndAreCreated) {
    std::string home = std::getenv("HUXLO_HOME");
    const std::vector<std::pair<std::string, std::string>> folders = {
        {FileSystem::documentsDirectory(), home + "/Documents"},
        {FileSystem::cachesDirectory(), home + "/Caches"},
        {FileSystem::temporaryDirectory(), home + "/tmp"},
        {FileSystem::configDirectory(), home + "/config"},
    };
    for (const auto& [got, expected] : folders) {
        EXPECT_EQ(fs::path(got), fs::path(expected).lexically_normal());
        EXPECT_TRUE(fs::is_directory(got)) << got;
        // Only the owner enters the client's folders, even one an older run left open.
        struct stat info {};
        ASSERT_EQ(::stat(got.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << got;
    }
    ::chmod(FileSystem::cachesDirectory().c_str(), 0755);
    struct stat info {};
    ASSERT_EQ(::stat(FileSystem::cachesDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string file = FileSystem::documentsDirectory() + "/owner-only";
    ASSERT_TRUE(FileSystem::writeAtomically(file, std::string_view("secret")));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileSystem, WithoutHuxloHomeTheXdgFoldersAreUsed) {
    std::string home = std::getenv("HUXLO_HOME");
    std::string base = home + "/xdg";
    unsetenv("HUXLO_HOME");
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    std::string documents = FileSystem::documentsDirectory();
    std::string caches = FileSystem::cachesDirectory();
    std::string config = FileSystem::configDirectory();
    std::string temporary = FileSystem::temporaryDirectory();
    setenv("HUXLO_HOME", home.c_str(), 1);
    EXPECT_EQ(documents, base + "/data/huxlo");
    EXPECT_EQ(caches, base + "/cache/huxlo");
    EXPECT_EQ(config, base + "/config/huxlo");
    EXPECT_EQ(temporary, base + "/tmp/huxlo");
}

TEST(FileSystem, WriteAtomicallyReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    std::string dir = FileSystem::documentsDirectory() + "/atomic";
    std::string path = dir + "/file.json";
    ASSERT_TRUE(FileSystem::writeAtomically(path, std::string(100000, 'a')));  // creates the folder
    ASSERT_TRUE(FileSystem::writeAtomically(path, "short"));
    EXPECT_EQ(FileSystem::readFile(path).value_or(""), "short");
    std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
    ASSERT_TRUE(FileSystem::writeAtomically(path, bytes, 0600));
    EXPECT_EQ(FileSystem::readFile(path).value_or(""), std::string("\0\1\2\xff", 4));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(FileSystem, AFailedWriteLeavesTheOldFile) {
    std::string dir = FileSystem::documentsDirectory() + "/atomic-fail";
    std::string path = dir + "/file";
    ASSERT_TRUE(FileSystem::writeAtomically(path, "old"));
    // A folder where the file should go: the rename fails, the temporary file is removed.
    std::string blocked = dir + "/blocked";
    fs::create_directories(blocked + "/inside");
    EXPECT_FALSE(FileSystem::writeAtomically(blocked, "new"));
    EXPECT_TRUE(fs::is_directory(blocked + "/inside"));
    EXPECT_FALSE(FileSystem::writeAtomically("", "x"));
    EXPECT_EQ(FileSystem::readFile(path).value_or(""), "old");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // the file and the blocking folder
    EXPECT_FALSE(FileSystem::readFile(dir + "/missing").has_value());
}

TEST(FileSystem, ConcurrentAtomicWritesLeaveOneWholeVersion) {
    std::string path = FileSystem::documentsDirectory() + "/atomic-race/file";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&path, t] {
            std::string content(20000, static_cast<char>('a' + t));
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(FileSystem::writeAtomically(path, content));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    auto text = FileSystem::readFile(path);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), 20000u);
    EXPECT_EQ(text->find_first_not_of(text->front()), std::string::npos);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}
