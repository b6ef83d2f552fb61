#pragma once
// What the harnesses share: a private HUXLO_HOME for the processes that open the store, and the
// input split into a few texts.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace HuxloFuzz {

inline void usePrivateHome() {
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "huxlo-fuzz-XXXXXX").string();
        if (char* home = mkdtemp(pattern.data())) setenv("HUXLO_HOME", home, 1);
        return true;
    }();
    (void)done;
}

// The input cut at each zero byte.
inline std::vector<std::string> pieces(const uint8_t* data, size_t size, size_t most = 8) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && out.size() < most) {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

}  // namespace HuxloFuzz
