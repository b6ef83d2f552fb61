#pragma once
// A lock the thread holding it may take again; each lock needs its unlock.

#include <mutex>
#include <string>

class NSRecursiveLock {
public:
    NSRecursiveLock() = default;
    NSRecursiveLock(const NSRecursiveLock&) = delete;
    NSRecursiveLock& operator=(const NSRecursiveLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return mutex_.try_lock(); }

    std::string name;

private:
    std::recursive_mutex mutex_;
};
