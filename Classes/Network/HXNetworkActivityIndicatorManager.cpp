#include "Classes/Network/HXNetworkActivityIndicatorManager.h"

#include "Platform/Foundation/DispatchQueue.h"

#include <mutex>

std::shared_ptr<HXNetworkActivityIndicatorManager> HXNetworkActivityIndicatorManager::sharedManager() {
    // Never destroyed: requests finishing on other threads at exit still report to it.
    static auto* manager = [] {
        auto* made = new std::shared_ptr<HXNetworkActivityIndicatorManager>(
            std::make_shared<HXNetworkActivityIndicatorManager>());
        Net::NetworkActivityIndicatorManager::setSharedManager(*made);
        return made;
    }();
    return *manager;
}

void HXNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibility() {
    if (isNetworkActivityIndicatorVisible() == applicationIndicatorVisible_.load()) {
        return;
    }
    // The wish is read again on the main queue: a request that ended meanwhile must not leave
    // the indicator on.
    DispatchQueue::main()->async([this] { applicationIndicatorVisible_.store(isNetworkActivityIndicatorVisible()); });
}
