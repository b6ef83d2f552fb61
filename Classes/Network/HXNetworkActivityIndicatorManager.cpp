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
    const bool wish = isNetworkActivityIndicatorVisible();
    if (wish == applicationIndicatorVisible_.load()) {
        return;
    }
    std::weak_ptr<Net::NetworkActivityIndicatorManager> weak = Net::NetworkActivityIndicatorManager::sharedManager();
    DispatchQueue::main()->async([this, weak, wish] {
        if (weak.lock().get() == this) {
            applicationIndicatorVisible_.store(wish);
        }
    });
}
