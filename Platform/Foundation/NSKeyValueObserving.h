#pragma once
// Key-value observation for objects whose properties are loosely typed values (settings, stored
// entities): a class derives from NSKeyValueObservable and calls didChangeValueForKey with the old
// and new value whenever a property changes; observers registered for that key are called
// synchronously on the changing thread, after the change, with the old and new value.
//
// An observer held by std::weak_ptr is never called after it has been destroyed; a raw owner must
// remove itself before it goes. The returned token removes its observation when passed to
// removeObserver.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NSKeyValueChange {
    const void* object = nullptr;  // the observed object
    std::string keyPath;
    nlohmann::json oldValue;
    nlohmann::json newValue;
};

enum NSKeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 1,
    NSKeyValueObservingOptionOld = 2,
    // Call the observer once at registration, with the current value as new value.
    NSKeyValueObservingOptionInitial = 4,
};

class NSKeyValueObservationToken {
public:
    bool isActive() const { return active_.load(std::memory_order_acquire); }

private:
    friend class NSKeyValueObservable;
    std::atomic<bool> active_{true};
};

class NSKeyValueObservable {
public:
    using Callback = std::function<void(const NSKeyValueChange&)>;
    using Token = std::shared_ptr<NSKeyValueObservationToken>;

    NSKeyValueObservable() = default;
    virtual ~NSKeyValueObservable() = default;
    NSKeyValueObservable(const NSKeyValueObservable&) = delete;
    NSKeyValueObservable& operator=(const NSKeyValueObservable&) = delete;

    Token addObserverForKeyPath(const std::string& keyPath, std::weak_ptr<void> observer, Callback callback,
                                unsigned options = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);
    Token addObserverForKeyPath(const std::string& keyPath, const void* owner, Callback callback,
                                unsigned options = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);
    void removeObserver(const Token& token);
    // Every observation of the owner, or only those of `keyPath` when it is not empty.
    void removeObserver(const void* owner, const std::string& keyPath = {});
    template <class T>
    void removeObserver(const std::shared_ptr<T>& owner, const std::string& keyPath = {}) {
        removeObserver(static_cast<const void*>(owner.get()), keyPath);
    }

    // Tells the observers of `key` that it changed from `oldValue` to `newValue`.
    void didChangeValueForKey(const std::string& key, const nlohmann::json& oldValue, const nlohmann::json& newValue);

    size_t observationCount() const;

protected:
    // The current value of a key, for the Initial option.
    virtual nlohmann::json observedValueForKey(const std::string& key) const { return nullptr; }

private:
    struct Observation {
        Token token;
        std::string keyPath;
        const void* owner = nullptr;
        bool weakOwner = false;
        std::weak_ptr<void> weak;
        unsigned options = 0;
        Callback callback;
    };
    Token add(Observation observation);

    mutable std::mutex observationMutex_;
    std::vector<std::shared_ptr<Observation>> observations_;
};
