/*
 * Checks where the client's folders lie, how files are replaced whole, how files from outside are
 * read under a cap, and how background writes behave. The tests work on real files below
 * HUXLO_HOME and often count folder entries to catch temporary files left behind. Background
 * writes have two views: this process reads the newest pending bytes, while the disk keeps the old
 * file until the writer gets to it. HeldQueue keeps the writer from running so both views can be
 * compared; the hold must end before flushBackgroundWrites is called.
 */
#include "Platform/Foundation/FileSystem.h"
#include "Tests/Support/HeldQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What the disk holds, read past this process's pending writes.
std::optional<std::string> onDisk(const std::string& path) {
    // A plain stream knows nothing of pending writes, unlike FileSystem::readFile. A file that
    // cannot be opened gives nullopt, so a missing file stays distinct from an empty one.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int entriesIn(const std::string& dir) {
    int entries = 0;
    // With an error code, a folder that cannot be opened counts as 0 entries instead of throwing.
    // Subfolders count as one entry and are not entered.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        (void)entry;
        ++entries;
    }
    return entries;
}

}  // namespace

TEST(FileSystem, FoldersLieUnderHuxloHomeAndAreCreated) {
    // HUXLO_HOME has to be set for the test run: a std::string cannot be built from the null that
    // getenv returns otherwise.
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
    // The call to cachesDirectory() in the argument runs before stat does, and it is what turns
    // the 0755 set above back into 0700.
    ASSERT_EQ(::stat(FileSystem::cachesDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string file = FileSystem::documentsDirectory() + "/owner-only";
    // No mode is given, so the 0600 checked below is the default for written files.
    ASSERT_TRUE(FileSystem::writeAtomically(file, std::string_view("secret")));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileSystem, WithoutHuxloHomeTheXdgFoldersAreUsed) {
    // Copied into a string because the pointer from getenv may not survive the unsetenv below.
    std::string home = std::getenv("HUXLO_HOME");
    std::string base = home + "/xdg";
    unsetenv("HUXLO_HOME");
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    // The four folders are asked for first and HUXLO_HOME is put back before the results are
    // compared, so the tests that follow find their usual home. The XDG folders lie below that
    // home too, which keeps the user's real ones out of it.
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
    // Much shorter than the first version: overwriting in place without cutting the file would
    // leave 99995 of the old letters behind.
    ASSERT_TRUE(FileSystem::writeAtomically(path, "short"));
    EXPECT_EQ(FileSystem::readFile(path).value_or(""), "short");
    std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
    ASSERT_TRUE(FileSystem::writeAtomically(path, bytes, 0600));
    // The length is passed because the content starts with a zero byte, at which a plain literal
    // would end as an empty string.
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
    // The inner folder keeps "blocked" from being empty, so a rename cannot replace it, and it
    // also shows afterwards that nothing inside was removed.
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
                // The folder does not have to exist yet, so the first writes of the four threads
                // may all try to create it; losing that race must not fail a write.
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
    // A writer uses a single letter, so the file must consist of its first character throughout.
    // The size alone would not reveal a mix of two versions, such as half 'a' and half 'b'.
    EXPECT_EQ(text->find_first_not_of(text->front()), std::string::npos);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// A file handed in from outside is read only as a regular file within the cap, and never waited
// on: a pipe nobody writes to, a device or a folder is refused at once.
TEST(FileSystem, AHandedInFileIsReadOnlyAsARegularFileWithinItsCap) {
    const std::string folder = FileSystem::temporaryDirectory() + "/handed-in";
    // Clears what an interrupted run may have left; mkfifo below fails when its path already
    // exists.
    fs::remove_all(folder);
    ASSERT_TRUE(FileSystem::createDirectory(folder));
    const std::string regular = folder + "/picture.png", full = folder + "/full.png", large = folder + "/large.png",
                      empty = folder + "/empty.png", pipe = folder + "/pipe.png", toRegular = folder + "/link.png",
                      toPipe = folder + "/pipe-link.png";
    ASSERT_TRUE(FileSystem::writeAtomically(regular, std::string_view("abc")));
    // Exactly the cap of 16 used below, which must still be read; the next file has 17 bytes and
    // must be refused.
    ASSERT_TRUE(FileSystem::writeAtomically(full, std::string(16, 'x')));
    ASSERT_TRUE(FileSystem::writeAtomically(large, std::string(17, 'x')));
    ASSERT_TRUE(FileSystem::writeAtomically(empty, std::string_view("")));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Links are followed and judged by what they lead to: this one is read like the file itself,
    // the one to the pipe is refused like the pipe.
    fs::create_symlink(regular, toRegular);
    fs::create_symlink(pipe, toPipe);
    using R = FileSystem::ReadRefusal;
    struct Case {
        std::string path;
        R refusal;
        // Expected size of the result; a refused read hands back no bytes, not even the part that
        // fits the cap.
        std::size_t bytes;
    };
    const Case cases[] = {
        {regular, R::None, 3},          {full, R::None, 16},           {empty, R::None, 0},
        {toRegular, R::None, 3},        {large, R::TooLarge, 0},       {pipe, R::NotARegularFile, 0},
        {toPipe, R::NotARegularFile, 0}, {"/dev/zero", R::NotARegularFile, 0}, {folder, R::NotARegularFile, 0},
        {folder + "/missing.png", R::Unreadable, 0}, {"", R::Unreadable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // On a thread of its own, so that a read that waits is seen (and let go) instead of
        // hanging the suite.
        std::atomic<bool> done{false};
        FileSystem::RegularFile file;
        std::thread reader([&] {
            file = FileSystem::readRegularFile(c.path, 16);
            done = true;
        });
        // Polls for up to 1000 times 10 ms, about 10 seconds, and stops as soon as the read is
        // over.
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Kept before the reader is let go, because done turns true afterwards even for a read
        // that hung.
        const bool inTime = done;
        if (!inTime) {
            // Opening a pipe for reading blocks until a writer appears, so a brief writer frees
            // the stuck thread and join can return. O_NONBLOCK makes this open fail instead of
            // hanging when nobody is reading.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        reader.join();
        EXPECT_TRUE(inTime) << "the read waited on the file";
        EXPECT_EQ(file.refusal, c.refusal);
        // An empty file converts to true although it has 0 bytes, so callers must test the result
        // and not the size.
        EXPECT_EQ(bool(file), c.refusal == R::None);
        EXPECT_EQ(file.bytes.size(), c.bytes);
    }
    fs::remove_all(folder);
}

TEST(FileSystem, ABackgroundWriteReturnsAtOnceReadsBackNewAndEndsOnDiskWithTheNewest) {
    const std::string dir = FileSystem::cachesDirectory() + "/background";
    const std::string path = dir + "/record";
    const std::string other = dir + "/other";
    ASSERT_TRUE(FileSystem::writeAtomically(path, "old"));
    {
        // The writer stays blocked until this scope ends, so nothing written below can reach the
        // disk before the checks are done.
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held()) << "the writer queue never ran the holding block";
        // Each call returns while the writer can write nothing: the caller never waits for the disk.
        for (int i = 1; i <= 200; ++i) FileSystem::writeAtomicallyInBackground(path, "version " + std::to_string(i));
        FileSystem::writeAtomicallyInBackground(other, std::vector<std::uint8_t>{1, 2, 3}, 0600);
        // Every read of this process answers the newest bytes at once...
        EXPECT_EQ(FileSystem::readFile(path).value_or(""), "version 200");
        auto regular = FileSystem::readRegularFile(path, 100);
        ASSERT_TRUE(regular);
        EXPECT_EQ(std::string(regular.bytes.begin(), regular.bytes.end()), "version 200");
        // "version 200" has 11 bytes, so the cap of 5 applies to pending bytes just as it does to
        // a file on the disk.
        EXPECT_EQ(FileSystem::readRegularFile(path, 5).refusal, FileSystem::ReadRefusal::TooLarge);
        EXPECT_TRUE(FileSystem::fileExists(other));
        EXPECT_EQ(FileSystem::readFile(other).value_or(""), std::string("\1\2\3"));
        // ...while the disk still holds the old file, whole.
        EXPECT_EQ(onDisk(path).value_or(""), "old");
        EXPECT_FALSE(fs::exists(other));
    }
    // Called after the hold has ended: the flush waits for the writer, which could not have
    // finished inside the scope.
    EXPECT_TRUE(FileSystem::flushBackgroundWrites());
    EXPECT_EQ(onDisk(path).value_or(""), "version 200");
    EXPECT_EQ(onDisk(other).value_or(""), std::string("\1\2\3"));
    struct stat info {};
    ASSERT_EQ(::stat(other.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entriesIn(dir), 2) << "no temporary file is left";
}

TEST(FileSystem, ARemovalDropsTheBackgroundWritesAtAndUnderItsPath) {
    const std::string dir = FileSystem::cachesDirectory() + "/background-removed";
    // The folder name begins with the whole of dir. Comparing plain text prefixes would drop this
    // write as well; the match has to stop at a path separator.
    const std::string kept = FileSystem::cachesDirectory() + "/background-removed-not/kept";
    {
        HuxloTest::HeldQueue held(FileSystem::backgroundWriteQueue());
        ASSERT_TRUE(held.held());
        FileSystem::writeAtomicallyInBackground(dir + "/a", "a");
        FileSystem::writeAtomicallyInBackground(dir + "/sub/b", "b");
        FileSystem::writeAtomicallyInBackground(kept, "kept");
        // The writer has been held since before the first write, so the removal has to act on
        // pending writes and not just on the disk.
        EXPECT_TRUE(FileSystem::removeItem(dir));
        EXPECT_FALSE(FileSystem::fileExists(dir + "/a"));
        EXPECT_FALSE(FileSystem::readFile(dir + "/sub/b").has_value());
        // Written again after the removal: that one stays.
        FileSystem::writeAtomicallyInBackground(dir + "/a", "again");
    }
    EXPECT_TRUE(FileSystem::flushBackgroundWrites());
    EXPECT_EQ(onDisk(dir + "/a").value_or(""), "again");
    // The dropped write to sub/b must not even have created its folder.
    EXPECT_FALSE(fs::exists(dir + "/sub"));
    EXPECT_EQ(onDisk(kept).value_or(""), "kept");
}

TEST(FileSystem, AFailedBackgroundWriteIsReportedByTheFlushAndLeavesTheOldFile) {
    const std::string dir = FileSystem::cachesDirectory() + "/background-failed";
    const std::string path = dir + "/file";
    ASSERT_TRUE(FileSystem::writeAtomically(path, "old"));
    // A folder where the file should go: the rename fails.
    fs::create_directories(dir + "/blocked/inside");
    // Collects any failure left from earlier writes, so the false below can come only from this
    // test.
    ASSERT_TRUE(FileSystem::flushBackgroundWrites());
    // The call itself reports nothing; the failed rename comes to light at the next flush.
    FileSystem::writeAtomicallyInBackground(dir + "/blocked", "new");
    FileSystem::writeAtomicallyInBackground(path, "newer");
    EXPECT_FALSE(FileSystem::flushBackgroundWrites());
    EXPECT_TRUE(fs::is_directory(dir + "/blocked/inside"));
    EXPECT_EQ(onDisk(path).value_or(""), "newer") << "one failure does not stop the writes after it";
    EXPECT_TRUE(FileSystem::flushBackgroundWrites()) << "a failure is reported once";
}
