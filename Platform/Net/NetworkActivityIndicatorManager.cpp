#include "Platform/Net/NetworkActivityIndicatorManager.h"

#include <mutex>

namespace Net {

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<NetworkActivityIndicatorManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<NetworkActivityIndicatorManager>(
        std::make_shared<NetworkActivityIndicatorManager>());
    return *slot;
}

}  // namespace

std::shared_ptr<NetworkActivityIndicatorManager> NetworkActivityIndicatorManager::sharedManager() {
    std::lock_guard lock(sharedMutex());
    return sharedSlot();
}

void NetworkActivityIndicatorManager::setSharedManager(std::shared_ptr<NetworkActivityIndicatorManager> manager) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = manager ? std::move(manager) : std::make_shared<NetworkActivityIndicatorManager>();
}

void NetworkActivityIndicatorManager::setEnabled(bool enabled) {
    enabled_ = enabled;
    updateNetworkActivityIndicatorVisibility();
}

bool NetworkActivityIndicatorManager::isNetworkActivityIndicatorVisible() const {
    return enabled_.load() && count_.load() > 0;
}

void NetworkActivityIndicatorManager::incrementActivityCount() {
    ++count_;
    updateNetworkActivityIndicatorVisibility();
}

void NetworkActivityIndicatorManager::decrementActivityCount() {
    int current = count_.load();
    while (current > 0 && !count_.compare_exchange_weak(current, current - 1)) {
    }
    updateNetworkActivityIndicatorVisibility();
}

void NetworkActivityIndicatorManager::requestDidStart() {
    sharedManager()->incrementActivityCount();
}

void NetworkActivityIndicatorManager::requestDidFinish() {
    sharedManager()->decrementActivityCount();
}

}  // namespace Net
