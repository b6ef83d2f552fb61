#pragma once
// What the harnesses share: a private HUXLO_HOME for the processes that open the store, the
// manual clock, the main queue run dry, and the input split into a few texts. Harnesses that reach
// the HTTP layer are run without a network (scripts/test runs every harness in a namespace of its
// own with only a loopback that is down), so a fuzzed address never leaves the process.

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/PlatformClock.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace HuxloFuzz {

inline void usePrivateHome() {
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "huxlo-fuzz-XXXXXX").string();
        if (char* home = mkdtemp(pattern.data())) {
            setenv("HUXLO_HOME", home, 1);
            // A run that ends normally leaves no folder behind; one that crashed keeps it to look at.
            std::atexit([] {
                std::error_code ec;
                if (const char* folder = std::getenv("HUXLO_HOME")) std::filesystem::remove_all(folder, ec);
            });
        }
        return true;
    }();
    (void)done;
}

// Timers fire only when a harness moves the clock: an input's delayed work is its own to run.
inline void useManualClock() {
    static const bool done = [] {
        PlatformClock::useManualClock(1.0e9);
        return true;
    }();
    (void)done;
}

// Runs what the main queue holds now (and what that queues in turn), without waiting.
inline void drainMainQueue(int passes = 64) {
    auto loop = NSRunLoop::mainRunLoop();
    for (int i = 0; i < passes && loop->runOnce(0); ++i) {
    }
}

// Moves the manual clock on in steps, running the main loop after each, so that chains of
// delayed calls play out.
inline void advanceClock(double seconds, double step = 0.25) {
    for (double done = 0; done < seconds; done += step) {
        PlatformClock::advance(step);
        drainMainQueue();
    }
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
