#include "Platform/Foundation/NSOperationQueue.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSThread.h"

#include <algorithm>

namespace {
thread_local NSOperationQueue* currentOperationQueue = nullptr;
}

NSOperationQueue::NSOperationQueue(int maxConcurrentOperationCount, std::string name)
    : name_(std::move(name)), maxConcurrent_(std::max(1, maxConcurrentOperationCount)) {}

NSOperationQueue::~NSOperationQueue() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        for (auto& op : waiting_) {
            op->cancel();
        }
        waiting_.clear();
    }
    workAvailable_.notify_all();
    // The operations under way finish. One may wait for the main thread (a save's merge does):
    // when the main thread is the one destroying the queue (the process-wide queues at exit), it
    // runs what they wait for until they are done, instead of joining them with its loop stopped.
    if (NSThread::isMainThread()) {
        DispatchQueue::serveMainSyncsWhile([this] {
            std::lock_guard<std::mutex> guard(mutex_);
            return !executing_.empty();
        });
    }
    for (auto& worker : workers_) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else if (worker.joinable()) {
            worker.join();
        }
    }
}

void NSOperationQueue::addOperation(std::shared_ptr<NSOperation> operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) {
            return;
        }
        // Higher priority first; equal priorities keep the order they were added in.
        auto position = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& other) {
            return other->queuePriority() < operation->queuePriority();
        });
        waiting_.insert(position, std::move(operation));
        // Workers are started lazily, never more than the limit.
        if (static_cast<int>(workers_.size()) < maxConcurrent_) {
            workers_.emplace_back([this] { workerLoop(); });
        }
    }
    workAvailable_.notify_one();
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(NSBlockOperation::blockOperationWithBlock(std::move(block)));
}

void NSOperationQueue::workerLoop() {
    currentOperationQueue = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] {
            return stopping_ || (!waiting_.empty() && static_cast<int>(executing_.size()) < maxConcurrent_);
        });
        if (stopping_) {
            return;
        }
        auto operation = waiting_.front();
        waiting_.pop_front();
        executing_.push_back(operation);
        lock.unlock();
        operation->start();
        lock.lock();
        executing_.erase(std::find(executing_.begin(), executing_.end(), operation));
        if (waiting_.empty() && executing_.empty()) {
            idle_.notify_all();
        }
        workAvailable_.notify_one();
    }
}

std::vector<std::shared_ptr<NSOperation>> NSOperationQueue::operations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::shared_ptr<NSOperation>> all(executing_.begin(), executing_.end());
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    return all;
}

size_t NSOperationQueue::operationCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return executing_.size() + waiting_.size();
}

int NSOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return maxConcurrent_;
}

void NSOperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        maxConcurrent_ = std::max(1, count);
        while (static_cast<int>(workers_.size()) < maxConcurrent_ && !waiting_.empty()) {
            workers_.emplace_back([this] { workerLoop(); });
        }
    }
    workAvailable_.notify_all();
}

void NSOperationQueue::cancelAllOperations() {
    std::deque<std::shared_ptr<NSOperation>> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dropped.swap(waiting_);
        for (auto& op : executing_) {
            op->cancel();
        }
        if (executing_.empty()) {
            idle_.notify_all();
        }
    }
    // A dropped operation still finishes (its completion block runs), as a cancelled one does.
    for (auto& op : dropped) {
        op->cancel();
        op->start();
    }
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
    if (NSThread::isMainThread()) {
        // An operation may wait for the main thread meanwhile.
        DispatchQueue::serveMainSyncsWhile([this] {
            std::lock_guard<std::mutex> guard(mutex_);
            return !(waiting_.empty() && executing_.empty());
        });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && executing_.empty(); });
}

NSOperationQueue* NSOperationQueue::currentQueue() { return currentOperationQueue; }
