// A queue for the network tests' callbacks that the test thread itself drains: blocks handed to
// `queue()` run on the thread that calls `waitUntil`, in order, while it waits for a condition
// with a bounded time-out (no sleeping).
#pragma once

#include "Platform/Net/CallbackQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <algorithm>

namespace NetTest {

class TestQueue {
public:
    TestQueue() : state_(std::make_shared<State>()) {}

    Net::CallbackQueue queue() const {
        auto state = state_;
        return Net::CallbackQueue([state](Net::CallbackQueue::Block block) {
            {
                std::lock_guard lock(state->mutex);
                state->blocks.push_back(std::move(block));
            }
            state->condition.notify_all();
        });
    }

    // Runs queued blocks until `condition` holds or `timeoutSeconds` pass; returns the condition.
    bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds = 60.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                std::chrono::duration<double>(timeoutSeconds));
        for (;;) {
            if (condition()) return true;
            std::function<void()> block;
            {
                std::unique_lock lock(state_->mutex);
                // Wakes for each block, and every 10 ms to read conditions that no block changes.
                auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
                if (!state_->condition.wait_until(lock, wake, [&] { return !state_->blocks.empty(); })) {
                    if (std::chrono::steady_clock::now() >= deadline) return condition();
                    continue;
                }
                block = std::move(state_->blocks.front());
                state_->blocks.pop_front();
            }
            block();
        }
    }

    // Runs whatever is queued now, for checks that something did not happen.
    void drain() {
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->blocks.empty()) return;
                block = std::move(state_->blocks.front());
                state_->blocks.pop_front();
            }
            block();
        }
    }

    // Waits `seconds` while running blocks (to see that nothing more arrives).
    void runFor(double seconds) {
        waitUntil([] { return false; }, seconds);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<std::function<void()>> blocks;
    };
    std::shared_ptr<State> state_;
};

}  // namespace NetTest
