#pragma once
// A dispatch queue held busy by a test: from construction until release() (or the end of the
// scope), the queue runs nothing else, so a test sees what a caller does before the queue's work
// runs. The block that holds it shares its state, so a test that ends early never leaves the
// queue waiting on a gate that is gone.

#include "Platform/Foundation/DispatchQueue.h"
#include "Tests/Support/TestRunLoop.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace HuxloTest {

class HeldQueue {
public:
    explicit HeldQueue(const DispatchQueuePtr& queue) : state_(std::make_shared<State>()), hold_(state_->gate) {
        queue->async([state = state_] {
            state->holding = true;
            std::lock_guard wait(state->gate);
        });
        held_ = waitUntil([state = state_] { return state->holding.load(); });
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;

    // Whether the queue is running the holding block now (false when it never started it).
    bool held() const { return held_; }
    void release() {
        if (hold_.owns_lock()) hold_.unlock();
    }

private:
    struct State {
        std::mutex gate;
        std::atomic<bool> holding{false};
    };
    std::shared_ptr<State> state_;
    std::unique_lock<std::mutex> hold_;
    bool held_ = false;
};

}  // namespace HuxloTest
