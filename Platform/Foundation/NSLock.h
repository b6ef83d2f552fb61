#pragma once
// A plain lock with the platform's operations. It meets the standard Lockable requirements
// (lock, unlock, try_lock), so std::lock_guard<NSLock> and std::unique_lock<NSLock> work too.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NSRecursiveLock.h"

#include <mutex>
#include <string>

class NSLock {
public:
    NSLock() = default;
    NSLock(const NSLock&) = delete;
    NSLock& operator=(const NSLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    // Tries until `limit` (real time measured from now, whatever PlatformClock reads).
    bool lockBeforeDate(Date limit);

    std::string name;

private:
    std::mutex mutex_;
};
