#pragma once
// A lock with a condition to wait on: lock, then wait (which unlocks while waiting) in a loop that
// tests the predicate; signal or broadcast with the lock held.

#include "Platform/Foundation/Date.h"

#include <condition_variable>
#include <mutex>

class NSCondition {
public:
    NSCondition() = default;
    NSCondition(const NSCondition&) = delete;
    NSCondition& operator=(const NSCondition&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return mutex_.try_lock(); }

    // The caller holds the lock.
    void wait();
    // False when `limit` came first (real time from now, whatever PlatformClock reads).
    bool waitUntilDate(Date limit);
    bool waitForTimeInterval(double seconds);
    void signal() { condition_.notify_one(); }
    void broadcast() { condition_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable_any condition_;
};
