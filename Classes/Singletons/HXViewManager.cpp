#include "Classes/Singletons/HXViewManager.h"

#include "Platform/Foundation/NSUserDefaults.h"

namespace {
std::optional<std::string> lastChatViewed() {
    auto value = NSUserDefaults::standardUserDefaults().objectForKey(kHXLastChatViewedKey);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}
}  // namespace

HXViewManager& HXViewManager::sharedManager() {
    static HXViewManager manager;
    return manager;
}

bool HXViewManager::lastChatWasGroup() const {
    auto last = lastChatViewed();
    return last && last->rfind("group", 0) == 0;
}

bool HXViewManager::lastChatWasUser() const {
    auto last = lastChatViewed();
    return last && last->rfind("user", 0) == 0;
}

std::optional<std::string> HXViewManager::referenceIdForLastChat() const {
    auto last = lastChatViewed();
    if (!last) return std::nullopt;
    auto dash = last->find('-');
    if (dash == std::string::npos) return std::nullopt;
    return last->substr(dash + 1);
}

void HXViewManager::clearLastChat() {
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kHXLastChatViewedKey);
    defaults.synchronize();
}
