#pragma once
// A unit of work that runs once, either started directly or by an NSOperationQueue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class NSOperationQueue;

// The platform's queue priorities; a queue starts waiting operations of higher priority first.
enum NSOperationQueuePriority : int {
    NSOperationQueuePriorityVeryLow = -8,
    NSOperationQueuePriorityLow = -4,
    NSOperationQueuePriorityNormal = 0,
    NSOperationQueuePriorityHigh = 4,
    NSOperationQueuePriorityVeryHigh = 8,
};

class NSOperation : public std::enable_shared_from_this<NSOperation> {
public:
    virtual ~NSOperation() = default;

    // Runs main() on the calling thread, then the completion block, unless cancelled first.
    // A second start does nothing.
    void start();

    // The work; subclasses override it.
    virtual void main() {}

    // A cancelled operation that has not begun never runs main(); one already running is not stopped.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

    int queuePriority() const { return queuePriority_.load(); }
    void setQueuePriority(int priority) { queuePriority_.store(priority); }

    std::function<void()> completionBlock() const;
    void setCompletionBlock(std::function<void()> block);

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> queuePriority_{NSOperationQueuePriorityNormal};
    mutable std::mutex completionMutex_;
    std::function<void()> completionBlock_;
};

// An NSOperation whose work is a block.
class NSBlockOperation : public NSOperation {
public:
    explicit NSBlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    static std::shared_ptr<NSBlockOperation> blockOperationWithBlock(std::function<void()> block) {
        return std::make_shared<NSBlockOperation>(std::move(block));
    }
    void main() override {
        if (block_) {
            block_();
        }
    }

private:
    std::function<void()> block_;
};
