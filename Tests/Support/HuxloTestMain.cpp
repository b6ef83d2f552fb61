// The entry point of every test executable: each process gets a fresh HUXLO_HOME, so no test
// reads or writes the user's own folders or another test's files.
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The leak checker reads its list of system-library leaks from the source tree.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" HUXLO_SOURCE_DIR "/Tests/Support/lsan.supp";
}
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "huxlo-test-XXXXXX").string();
    char* home = mkdtemp(pattern.data());
    if (home == nullptr) {
        return 2;
    }
    setenv("HUXLO_HOME", home, 1);
    // The simulated radio's air is this process's own, so parallel test processes never hear each other.
    setenv("HUXLO_RADIO_DIR", (std::string(home) + "/radio").c_str(), 1);
    int result = RUN_ALL_TESTS();
    // Files still on their way to the disk land before the folder goes, not in a folder made again.
    FileSystem::flushBackgroundWrites();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // The process ends as the application does: without running the destructors of process-wide
    // objects that background work of the last test may still be using.
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
    Log::flush();
    std::fflush(nullptr);
    std::_Exit(result);
}
