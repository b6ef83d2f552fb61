#include "Classes/Singletons/HXApplicationTaskManager.h"

#include <mutex>

namespace {
std::mutex gMutex;
}

HXApplicationTaskManager& HXApplicationTaskManager::sharedManager() {
    static HXApplicationTaskManager manager;
    return manager;
}

void HXApplicationTaskManager::resetCoreDataWithAlert(bool showAlert) {
    resetRequests_.fetch_add(1);
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        handler = handler_;
    }
    if (handler) handler(showAlert);
}

void HXApplicationTaskManager::setResetCoreDataHandler(std::function<void(bool)> handler) {
    std::lock_guard<std::mutex> lock(gMutex);
    handler_ = std::move(handler);
}

void HXApplicationTaskManager::resetForTesting() {
    auto& m = sharedManager();
    m.resetRequests_ = 0;
    m.setResetCoreDataHandler(nullptr);
}
