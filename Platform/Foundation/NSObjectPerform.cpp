/*
 * Schedules work on run loops: delayed performs go to the calling thread's loop, and
 * performOnThread passes a function to another thread's loop. Waiting for another thread other
 * than the main one uses a shared flag and condition, set when the function has run or its block
 * is destroyed unrun.
 */
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/DispatchQueue.h"

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSThread.h"

#include <condition_variable>
#include <mutex>

std::shared_ptr<NSTimer> performAfterDelay(const void* target, const std::string& selectorName,
                                           const nlohmann::json& argument, double seconds, std::function<void()> fn) {
    return NSRunLoop::currentRunLoop()->addPerformRequest(target, selectorName, argument, seconds, std::move(fn));
}

std::shared_ptr<NSTimer> performAfterDelay(const void* target, const std::string& selectorName, double seconds,
                                           std::function<void()> fn) {
    return performAfterDelay(target, selectorName, nlohmann::json(), seconds, std::move(fn));
}

void cancelPreviousPerformRequests(const void* target, const std::string& selectorName, const nlohmann::json& argument) {
    // The requests are looked up on the calling thread's loop, so those scheduled from another
    // thread are not found.
    NSRunLoop::currentRunLoop()->cancelPerformRequests(target, &selectorName, &argument);
}

void cancelPreviousPerformRequests(const void* target) {
    NSRunLoop::currentRunLoop()->cancelPerformRequests(target, nullptr, nullptr);
}

std::shared_ptr<NSTimer> performBlockAfterDelay(double seconds, std::function<void()> fn) {
    return NSTimer::scheduledTimerWithTimeIntervalRepeatsBlock(seconds, false, std::move(fn));
}

void performOnThread(const std::shared_ptr<NSThread>& thread, std::function<void()> fn, bool waitUntilDone) {
    if (!thread || !fn) {
        return;
    }
    // Waiting for its own loop would block the thread for good, since that loop could not run the
    // block.
    if (waitUntilDone && thread == NSThread::currentThread()) {
        fn();
        return;
    }
    if (!waitUntilDone) {
        thread->runLoop()->performBlock(std::move(fn));
        return;
    }
    if (thread->isMain()) {
        // As a sync on the main queue, which a main thread waiting for this one (at exit) serves.
        DispatchQueue::main().sync(fn);
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };
    // Shared between waiter and block, because the waiter can give up while the block still
    // exists.
    auto done = std::make_shared<Done>();
    // The guard marks the work done also when the loop drops it unrun (its thread ended).
    struct Signal {
        std::shared_ptr<Done> done;
        ~Signal() {
            if (!done) {
                return;
            }
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->condition.notify_all();
        }
    };
    auto signal = std::make_shared<Signal>();
    signal->done = done;
    thread->runLoop()->performBlock([fn = std::move(fn), signal]() mutable {
        fn();
        // Releasing the guard here wakes the waiter as soon as fn returns, whenever the loop
        // destroys the block.
        signal.reset();
    });
    // The caller's reference must go before the wait, or a dropped block would not be the last
    // owner and the guard would not fire.
    signal.reset();
    std::unique_lock lock(done->mutex);
    while (!done->done) {
        // Waking every 100 ms allows a check for a finished thread whose loop still holds the
        // block. A thread that ends 30 ms into a wait is noticed at about 100 ms.
        if (done->condition.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout &&
            thread->isFinished() && !thread->isMain()) {
            break;
        }
    }
}

void performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
    performOnThread(NSThread::mainThread(), std::move(fn), waitUntilDone);
}
