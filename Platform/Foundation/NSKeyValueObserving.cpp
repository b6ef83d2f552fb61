/*
 * Keeps a list of observations and calls those whose key matches when a value changes.
 * observationMutex_ guards the list but is released before a callback runs, so a callback may add
 * or remove observers without deadlock. Since notification works on a copy of the matches, each
 * token carries an active flag that removal clears, and weakly held observers are locked for the
 * length of their call.
 */
#include "Platform/Foundation/NSKeyValueObserving.h"

#include <algorithm>

NSKeyValueObservable::Token NSKeyValueObservable::add(Observation observation) {
    observation.token = std::make_shared<NSKeyValueObservationToken>();
    // Without an owner the token's address stands in, so removal by a null owner does not match
    // this observation.
    if (!observation.owner) {
        observation.owner = observation.token.get();
    }
    auto shared = std::make_shared<Observation>(std::move(observation));
    Token token = shared->token;
    {
        std::lock_guard lock(observationMutex_);
        observations_.push_back(shared);
    }
    // The observation is already listed at this point, and the callback runs before the caller has
    // received the token. The new value is filled in whatever the New option says, and the old
    // value stays null.
    if (shared->options & NSKeyValueObservingOptionInitial) {
        NSKeyValueChange change;
        change.object = this;
        change.keyPath = shared->keyPath;
        change.newValue = observedValueForKey(shared->keyPath);
        // Holding the strong reference keeps the observer alive until its callback returns.
        std::shared_ptr<void> hold;
        if (shared->weakOwner) {
            hold = shared->weak.lock();
        }
        if (!shared->weakOwner || hold) {
            shared->callback(change);
        }
    }
    return token;
}

NSKeyValueObservable::Token NSKeyValueObservable::addObserverForKeyPath(const std::string& keyPath,
                                                                        std::weak_ptr<void> observer,
                                                                        Callback callback, unsigned options) {
    auto owner = observer.lock();
    // An expired observer or an empty callback registers nothing; the caller still gets a token
    // that is not null, but inactive.
    if (!owner || !callback) {
        auto dead = std::make_shared<NSKeyValueObservationToken>();
        dead->active_ = false;
        return dead;
    }
    Observation observation;
    observation.keyPath = keyPath;
    // The raw address is kept only to be compared in removeObserver; lifetime is judged through
    // weak.
    observation.owner = owner.get();
    observation.weakOwner = true;
    observation.weak = observer;
    observation.options = options;
    observation.callback = std::move(callback);
    return add(std::move(observation));
}

NSKeyValueObservable::Token NSKeyValueObservable::addObserverForKeyPath(const std::string& keyPath, const void* owner,
                                                                        Callback callback, unsigned options) {
    if (!callback) {
        auto dead = std::make_shared<NSKeyValueObservationToken>();
        dead->active_ = false;
        return dead;
    }
    Observation observation;
    observation.keyPath = keyPath;
    observation.owner = owner;
    observation.options = options;
    observation.callback = std::move(callback);
    return add(std::move(observation));
}

void NSKeyValueObservable::removeObserver(const Token& token) {
    if (!token) {
        return;
    }
    // Cleared before the list is touched, so a notification that has already copied this
    // observation skips it when its turn comes.
    token->active_ = false;
    std::lock_guard lock(observationMutex_);
    std::erase_if(observations_, [&](const auto& o) { return o->token == token; });
}

void NSKeyValueObservable::removeObserver(const void* owner, const std::string& keyPath) {
    std::lock_guard lock(observationMutex_);
    std::erase_if(observations_, [&](const auto& o) {
        // An empty keyPath matches every key of the owner.
        if (o->owner == owner && (keyPath.empty() || o->keyPath == keyPath)) {
            o->token->active_ = false;
            return true;
        }
        return false;
    });
}

size_t NSKeyValueObservable::observationCount() const {
    std::lock_guard lock(observationMutex_);
    return static_cast<size_t>(std::count_if(observations_.begin(), observations_.end(), [](const auto& o) {
        // Observations of destroyed observers stay listed until the next change notification
        // removes them, so they are left out of the count here.
        return !o->weakOwner || !o->weak.expired();
    }));
}

void NSKeyValueObservable::didChangeValueForKey(const std::string& key, const nlohmann::json& oldValue,
                                                const nlohmann::json& newValue) {
    std::vector<std::shared_ptr<Observation>> matching;
    {
        std::lock_guard lock(observationMutex_);
        // Expired observers are removed on a change of any key, not just those of this one.
        std::erase_if(observations_, [](const auto& o) {
            if (o->weakOwner && o->weak.expired()) {
                o->token->active_ = false;
                return true;
            }
            return false;
        });
        for (const auto& observation : observations_) {
            // Keys are compared whole; a dotted path is not taken apart.
            if (observation->keyPath == key) {
                matching.push_back(observation);
            }
        }
    }
    for (const auto& observation : matching) {
        // Checked again for each call, as an earlier callback in this loop may have removed this
        // observation. One added meanwhile is not in the copy and waits for the next change.
        if (!observation->token->isActive()) {
            continue;
        }
        std::shared_ptr<void> hold;
        if (observation->weakOwner) {
            hold = observation->weak.lock();
            if (!hold) {
                continue;
            }
        }
        NSKeyValueChange change;
        change.object = this;
        change.keyPath = key;
        // Each value is passed only if asked for: with New alone (1) the old value stays null, and
        // with Initial alone (4) both do.
        if (observation->options & NSKeyValueObservingOptionOld) {
            change.oldValue = oldValue;
        }
        if (observation->options & NSKeyValueObservingOptionNew) {
            change.newValue = newValue;
        }
        observation->callback(change);
    }
}
