// A set behind a lock of its own: each operation takes the lock for exactly one step on the wrapped set.
// allObjects and setCopy are consistent snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// Keeps distinct elements that several threads may add, remove and query. Results come back as
// copies, so nothing a caller holds points into the guarded set. A containsObject followed by
// addObject is two separate lock periods, and another thread may change the set between them. The
// mutex is not recursive: a thread that holds lock() and calls an element operation blocks itself.
template <typename T = std::string, typename Hash = std::hash<T>>
class HXThreadSafeMutableSet {
public:
    using Set = std::unordered_set<T, Hash>;

    // The list's distinct elements; none when no list is given.
    static std::shared_ptr<HXThreadSafeMutableSet> threadsafeSetWithArray(const std::optional<std::vector<T>>& array) {
        if (!array) {
            return nullptr;
        }
        auto wrapper = std::make_shared<HXThreadSafeMutableSet>();
        // Needs no lock because no other thread can see the new wrapper yet. Duplicates collapse:
        // {"a", "b", "a"} gives a count of 2.
        wrapper->set_.insert(array->begin(), array->end());
        return wrapper;
    }
    static std::shared_ptr<HXThreadSafeMutableSet> threadsafeSetWithCapacity(std::size_t capacity) {
        auto wrapper = std::make_shared<HXThreadSafeMutableSet>();
        wrapper->set_.reserve(capacity);
        return wrapper;
    }

    HXThreadSafeMutableSet() : lock_(std::make_shared<std::mutex>()) {}

    void addObject(T object) {
        std::lock_guard<std::mutex> guard(*lock_);
        set_.insert(std::move(object));
    }
    void removeObject(const T& object) {
        std::lock_guard<std::mutex> guard(*lock_);
        set_.erase(object);
    }
    void removeAllObjects() {
        std::lock_guard<std::mutex> guard(*lock_);
        set_.clear();
    }
    bool containsObject(const T& object) const {
        std::lock_guard<std::mutex> guard(*lock_);
        return set_.count(object) > 0;
    }
    std::vector<T> allObjects() const {
        std::lock_guard<std::mutex> guard(*lock_);
        // The order is the hash table's, not the order of insertion.
        return std::vector<T>(set_.begin(), set_.end());
    }
    std::uint32_t count() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return static_cast<std::uint32_t>(set_.size());
    }
    Set setCopy() const {
        std::lock_guard<std::mutex> guard(*lock_);
        return set_;
    }

    std::shared_ptr<std::mutex> lock() const { return lock_; }
    // Call before the wrapper is shared, since other threads read lock_ unguarded. A null argument
    // gets a fresh mutex, so lock_ is never null.
    void setLock(std::shared_ptr<std::mutex> lock) { lock_ = lock ? std::move(lock) : std::make_shared<std::mutex>(); }
    Set set() const { return setCopy(); }
    void setSet(Set set) {
        std::lock_guard<std::mutex> guard(*lock_);
        set_ = std::move(set);
    }

private:
    std::shared_ptr<std::mutex> lock_;
    Set set_;
};
