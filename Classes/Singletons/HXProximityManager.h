#pragma once
// What the two kinds of nearby-users manager share: advertising on request and the list of users
// discovered so far (empty at creation).

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class HXProximityManager {
public:
    virtual ~HXProximityManager() = default;
    virtual void startBroadcasting() = 0;
    virtual void stopBroadcasting() = 0;
    bool isBroadcasting() const { return broadcasting_.load(); }
    std::vector<std::string> discoveredUsers() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return discoveredUsers_;
    }

protected:
    std::atomic<bool> broadcasting_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> discoveredUsers_;
};

