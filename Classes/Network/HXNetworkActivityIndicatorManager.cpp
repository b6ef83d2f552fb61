#include "Classes/Network/HXNetworkActivityIndicatorManager.h"

#include "Platform/Foundation/DispatchQueue.h"

#include <mutex>

std::shared_ptr<HXNetworkActivityIndicatorManager> HXNetworkActivityIndicatorManager::sharedManager() {
    static std::once_flag once;
    static std::shared_ptr<HXNetworkActivityIndicatorManager> manager;
    std::call_once(once, [] {
        manager = std::make_shared<HXNetworkActivityIndicatorManager>();
        Net::NetworkActivityIndicatorManager::setSharedManager(manager);
    });
    return manager;
}

void HXNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibility() {
    if (isNetworkActivityIndicatorVisible() == applicationIndicatorVisible_.load()) {
        return;
    }
    // The wish is read again on the main queue: a request that ended meanwhile must not leave
    // the indicator on.
    DispatchQueue::main()->async([this] { applicationIndicatorVisible_.store(isNetworkActivityIndicatorVisible()); });
}
