// The entry point of every test executable: each process gets a fresh HUXLO_HOME, so no test
// reads or writes the user's own folders or another test's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "huxlo-test-XXXXXX").string();
    char* home = mkdtemp(pattern.data());
    if (home == nullptr) {
        return 2;
    }
    setenv("HUXLO_HOME", home, 1);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
