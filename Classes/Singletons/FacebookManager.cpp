/*
 * Hands out a fixed permission list and keeps one shared object that observes the application
 * becoming active; the observer is registered under the object's own address, which is also the
 * key the destructor removes it by.
 */
#include "Classes/Singletons/FacebookManager.h"

#include "Platform/Foundation/NSNotificationCenter.h"

#include <mutex>

namespace {
constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
}

std::vector<std::string> FacebookManager::permissions() { return {"offline_access", "publish_stream", "email"}; }

void FacebookManager::appBecameActive() {}

FacebookManager::FacebookManager() {
    NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kApplicationDidBecomeActiveNotification,
                                                      nullptr, [this](const NSNotification&) { appBecameActive(); });
}

FacebookManager::~FacebookManager() { NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this)); }

FacebookManager& FacebookManager::sharedManager() {
    static std::once_flag once;
    static FacebookManager* manager = nullptr;
    // Allocated once and not deleted here, so the returned reference stays valid until the process
    // ends.
    std::call_once(once, [] { manager = new FacebookManager(); });
    return *manager;
}
