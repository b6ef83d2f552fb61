#pragma once
// The notification center: observers by name and sender, synchronous posting on the posting thread.
//
// - An empty name observes every name; a null sender observes every sender.
// - addObserver with a std::weak_ptr owner: the callback runs only while the owner lives (it is
//   held for the length of the call), so an observer that is destroyed is never called; its entry
//   is dropped on the next post. With a raw owner the owner must remove itself before it dies.
// - addObserverForName: a block observer; with a queue the block runs on that queue (at once when
//   the poster is already on it, otherwise asynchronously), without one on the posting thread.
//   The center keeps the returned token until removeObserver(token); a removed observer is not
//   called, not even for a posting already queued to its queue.
// - Observers added or removed while a notification is being posted take effect for the next
//   post, except that a removed observer is never called again.

#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSNotification.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSNotificationObserverToken {
public:
    bool isActive() const { return active_.load(std::memory_order_acquire); }

private:
    friend class NSNotificationCenter;
    std::atomic<bool> active_{true};
};

class NSNotificationCenter {
public:
    using Callback = std::function<void(const NSNotification&)>;
    using Token = std::shared_ptr<NSNotificationObserverToken>;

    static NSNotificationCenter& defaultCenter();
    // Allows `NSNotificationCenter::defaultCenter()->post...` as well as `.post...`.
    NSNotificationCenter* operator->() { return this; }

    NSNotificationCenter() = default;
    NSNotificationCenter(const NSNotificationCenter&) = delete;
    NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

    void addObserver(std::weak_ptr<void> observer, const std::string& name, const void* sender, Callback callback);
    void addObserver(const void* owner, const std::string& name, const void* sender, Callback callback);
    Token addObserverForName(const std::string& name, const void* sender, std::shared_ptr<DispatchQueue> queue,
                             Callback block);

    // Removes every entry of the owner / token; the three-argument form only those registered for
    // that name (empty: any) and sender (null: any).
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name, const void* sender);
    void removeObserver(const Token& token);
    template <class T>
    void removeObserver(const std::shared_ptr<T>& owner) {
        removeObserver(static_cast<const void*>(owner.get()));
    }

    void postNotification(const NSNotification& notification);
    void postNotificationName(const std::string& name, const void* sender = nullptr,
                              const nlohmann::json& userInfo = nullptr);

    // The number of live entries (tests).
    size_t observerCount() const;

private:
    struct Entry {
        std::shared_ptr<NSNotificationObserverToken> token;  // the entry's activity flag
        const void* owner = nullptr;
        bool weakOwner = false;
        std::weak_ptr<void> weak;
        std::string name;
        const void* sender = nullptr;
        std::shared_ptr<DispatchQueue> queue;
        Callback callback;
    };
    void add(Entry entry);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};
