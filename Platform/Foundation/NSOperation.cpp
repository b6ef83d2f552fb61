/*
 * Runs an operation at most once, tracking its state in atomic flags and guarding the completion
 * block with a mutex.
 */
#include "Platform/Foundation/NSOperation.h"

void NSOperation::start() {
    // The exchange lets just one of several concurrent callers through.
    if (started_.exchange(true)) {
        return;
    }
    if (!cancelled_.load()) {
        executing_.store(true);
        main();
        executing_.store(false);
    }
    // Also reached when cancelled, so such an operation still finishes and its completion block
    // sees isFinished as true.
    finished_.store(true);
    // Taken out before it runs so that it runs once, even if main() already called it.
    std::function<void()> completion;
    {
        std::lock_guard<std::mutex> guard(completionMutex_);
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
    }
    if (completion) {
        completion();
    }
}

void NSOperation::cancel() { cancelled_.store(true); }

std::function<void()> NSOperation::completionBlock() const {
    std::lock_guard<std::mutex> guard(completionMutex_);
    return completionBlock_;
}

void NSOperation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard<std::mutex> guard(completionMutex_);
    completionBlock_ = std::move(block);
}
