#include "Platform/Foundation/NSLock.h"

#include <algorithm>
#include <chrono>

#include <thread>

bool NSLock::lockBeforeDate(Date limit) {
    // Polls in short steps: waits of this kind are rare and short, and a plain mutex keeps the
    // common lock and unlock as cheap as they can be.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, limit.timeIntervalSinceNow())));
    while (!mutex_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
