/*
 * Writes lines through the logging macro and reads the diagnostic file back to check their layout,
 * the formatting rules, the move of a large file and the file's permissions. The tests share one
 * log path and one logger, so they search for their own text instead of comparing the whole file.
 */
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {
// The value is the number of the line directly below, so the function must stay there: a line put
// between the two makes the expected text wrong.
constexpr int kLogLine = __LINE__ + 1;
void logSomething() { HXLog("couldn't delete db file %@ (%d)", std::string("/x/Huxlo.sqlite"), 2); }
}  // namespace

TEST(Log, DiagnosticLinesCarryFunctionAndLineAndGoToTheCachesFolder) {
    EXPECT_EQ(Log::diagnosticLogPath(), FileSystem::cachesDirectory() + "/diagnostic.log");
    logSomething();
    HXLog("100%% plain");
    auto text = FileSystem::readFile(Log::diagnosticLogPath());
    ASSERT_TRUE(text.has_value());
    std::string expected = "logSomething line " + std::to_string(kLogLine) + " $ couldn't delete db file /x/Huxlo.sqlite (2)\n";
    EXPECT_NE(text->find(expected), std::string::npos) << *text;
    EXPECT_NE(text->find(" $ 100% plain\n"), std::string::npos) << *text;
}

TEST(Log, FormatReadsAtSignsAsStringsAndKeepsEscapedPercents) {
    EXPECT_EQ(Log::format("%@ and %s", std::string("a"), "b"), "a and b");
    EXPECT_EQ(Log::format("%@ %s %d%%"), "%@ %s %d%");  // no arguments: plain text
    // The doubled percent is used up first and leaves a plain @, so 3 goes to %d.
    EXPECT_EQ(Log::format("%%@ %d", 3), "%@ 3");
    EXPECT_EQ(Log::format("setting badge number to %d", 7), "setting badge number to 7");
}

TEST(Log, ALargeLogIsMovedAsideAndBegunAnew) {
    std::string path = Log::diagnosticLogPath();
    std::string line(1000, 'x');
    // 2200 lines of 1000 characters make 2.2 million bytes before any prefix, more than 2 MiB
    // (2097152).
    for (int i = 0; i < 2200; ++i) {  // a little over 2 MB
        HXLog("%s", line);
    }
    HXLog("after the move");
    Log::flush();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::exists(path + ".1", error));
    // If the file were missing, file_size would return the largest value of its type, and this
    // check would fail as well.
    EXPECT_LT(std::filesystem::file_size(path, error), 1024u * 1024u);
    auto text = FileSystem::readFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("after the move"), std::string::npos);
}

TEST(Log, LinesReachTheFileByThemselvesSoonAfter) {
    std::string path = Log::diagnosticLogPath();
    HXLog("a line nobody flushes");
    // Flush is deliberately not called; the check polls until the line turns up.
    EXPECT_TRUE(HuxloTest::waitUntil([&] {
        auto text = FileSystem::readFile(path);
        return text && text->find("a line nobody flushes") != std::string::npos;
    }));
}

TEST(Log, ARemovedFileIsBegunAnewOwnerOnly) {
    std::string path = Log::diagnosticLogPath();
    std::error_code error;
    std::filesystem::remove(path, error);
    HXLog("after the removal");
    Log::flush();
    auto text = FileSystem::readFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("after the removal"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
