/*
 * Keeps a list of observer entries and hands each posted notification to those that match, in the
 * order they were registered. Registration and removal edit the list under one mutex, while
 * posting copies the matching entries under it and calls them after letting it go. Each entry has
 * a token whose active flag is cleared on removal, which is how a posting already under way, or
 * waiting on a queue, learns that the observer is gone.
 */
#include "Platform/Foundation/NSNotificationCenter.h"

#include <algorithm>

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    // Never destroyed: threads may still post while the process exits.
    static auto* center = new NSNotificationCenter;
    return *center;
}

void NSNotificationCenter::add(Entry entry) {
    entry.token = std::make_shared<NSNotificationObserverToken>();
    auto shared = std::make_shared<Entry>(std::move(entry));
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(shared));
}

void NSNotificationCenter::addObserver(std::weak_ptr<void> observer, const std::string& name, const void* sender,
                                       Callback callback) {
    // Locked only to check that the observer still exists and to read its address; the entry
    // itself keeps just the weak pointer.
    auto owner = observer.lock();
    if (!owner || !callback) {
        return;
    }
    Entry entry;
    // The plain address is what removeObserver compares, so weakly held observers can be removed
    // by pointer too.
    entry.owner = owner.get();
    entry.weakOwner = true;
    entry.weak = observer;
    entry.name = name;
    entry.sender = sender;
    entry.callback = std::move(callback);
    add(std::move(entry));
}

void NSNotificationCenter::addObserver(const void* owner, const std::string& name, const void* sender,
                                       Callback callback) {
    if (!callback) {
        return;
    }
    Entry entry;
    entry.owner = owner;
    entry.name = name;
    entry.sender = sender;
    entry.callback = std::move(callback);
    add(std::move(entry));
}

NSNotificationCenter::Token NSNotificationCenter::addObserverForName(const std::string& name, const void* sender,
                                                                     std::shared_ptr<DispatchQueue> queue,
                                                                     Callback block) {
    auto entry = std::make_shared<Entry>();
    entry->token = std::make_shared<NSNotificationObserverToken>();
    // The token's own address serves as the owner, so removing by token can use the ordinary
    // removal by owner.
    entry->owner = entry->token.get();
    entry->name = name;
    entry->sender = sender;
    entry->queue = std::move(queue);
    entry->callback = std::move(block);
    Token token = entry->token;
    if (!entry->callback) {
        // Without a block nothing is registered, and the caller gets a token that is already
        // inactive rather than null.
        token->active_ = false;
        return token;
    }
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return token;
}

void NSNotificationCenter::removeObserver(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [owner](const std::shared_ptr<Entry>& e) {
        if (e->owner == owner) {
            e->token->active_ = false;
            return true;
        }
        return false;
    });
}

void NSNotificationCenter::removeObserver(const void* owner, const std::string& name, const void* sender) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
        // The filters compare with what was registered: an entry added with an empty name, which
        // observes every name, is not removed by asking for "A", only by an empty name.
        if (e->owner == owner && (name.empty() || e->name == name) && (sender == nullptr || e->sender == sender)) {
            e->token->active_ = false;
            return true;
        }
        return false;
    });
}

void NSNotificationCenter::removeObserver(const Token& token) {
    if (token) {
        // That overload takes the mutex itself, and the mutex is not recursive, so it must not be
        // held here.
        removeObserver(static_cast<const void*>(token.get()));
        token->active_ = false;
    }
}

size_t NSNotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    // Entries whose weak owner has died stay in the list until the next post, so they are left out
    // of the count.
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
        return !e->weakOwner || !e->weak.expired();
    }));
}

void NSNotificationCenter::postNotificationName(const std::string& name, const void* sender,
                                                const nlohmann::json& userInfo) {
    postNotification(NSNotification(name, sender, userInfo));
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
    // Callbacks run without the mutex, so they may add, remove or post themselves. The shared
    // pointers keep an entry valid even if it is erased from the list meanwhile.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        // Entries of destroyed owners go now.
        std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) {
            if (e->weakOwner && e->weak.expired()) {
                e->token->active_ = false;
                return true;
            }
            return false;
        });
        for (const auto& entry : entries_) {
            if ((entry->name.empty() || entry->name == notification.name) &&
                (entry->sender == nullptr || entry->sender == notification.object)) {
                matching.push_back(entry);
            }
        }
    }
    for (const auto& entry : matching) {
        if (!entry->token->isActive()) {
            continue;  // removed by an earlier observer of this posting
        }
        if (entry->queue && !entry->queue->isCurrent()) {
            entry->queue->async([entry, notification] {
                // Checked again because the observer may have been removed between the posting and
                // the queue reaching this block. The notification is captured by value, as the
                // poster's may be gone by then.
                if (entry->token->isActive()) {
                    entry->callback(notification);
                }
            });
            continue;
        }
        if (entry->weakOwner) {
            // An earlier callback may have released the last reference to this owner, so it is
            // locked again here and held until its callback returns.
            auto hold = entry->weak.lock();
            if (!hold) {
                continue;
            }
            entry->callback(notification);
        } else {
            entry->callback(notification);
        }
    }
}
