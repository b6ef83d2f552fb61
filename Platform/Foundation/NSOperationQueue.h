#pragma once
// Runs operations on worker threads of its own, at most maxConcurrentOperationCount at once,
// starting waiting operations by priority and then in the order they were added.

#include "Platform/Foundation/NSOperation.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NSOperationQueue : public std::enable_shared_from_this<NSOperationQueue> {
public:
    explicit NSOperationQueue(int maxConcurrentOperationCount = 4, std::string name = {});
    ~NSOperationQueue();
    NSOperationQueue(const NSOperationQueue&) = delete;
    NSOperationQueue& operator=(const NSOperationQueue&) = delete;

    static std::shared_ptr<NSOperationQueue> create(int maxConcurrentOperationCount, std::string name = {}) {
        return std::make_shared<NSOperationQueue>(maxConcurrentOperationCount, std::move(name));
    }

    void addOperation(std::shared_ptr<NSOperation> operation);
    void addOperationWithBlock(std::function<void()> block);

    // A snapshot of the operations waiting or executing.
    std::vector<std::shared_ptr<NSOperation>> operations() const;
    size_t operationCount() const;

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);
    const std::string& name() const { return name_; }

    // Cancels every waiting and executing operation; waiting ones are dropped without running main().
    void cancelAllOperations();

    // Blocks until no operation is waiting or executing.
    void waitUntilAllOperationsAreFinished();

    // The queue whose worker is running the calling thread's operation, or none.
    static NSOperationQueue* currentQueue();

private:
    void workerLoop();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<NSOperation>> waiting_;
    std::vector<std::shared_ptr<NSOperation>> executing_;
    std::vector<std::thread> workers_;
    int maxConcurrent_;
    bool stopping_ = false;
};
