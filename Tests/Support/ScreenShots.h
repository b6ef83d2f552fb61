#pragma once
// Where screen tests write the pictures they render: build/<preset>/screens/NAME.png.

#include <filesystem>
#include <string>

namespace HuxloTest {

inline std::string screenshotPath(const std::string& name) {
    std::filesystem::path folder(HUXLO_SCREENS_DIR);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return (folder / (name + ".png")).string();
}

}  // namespace HuxloTest
