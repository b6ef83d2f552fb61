#include "Classes/Singletons/HXTracker.h"

#include <mutex>

namespace {
std::mutex trackerMutex;
std::string trackedUserId;
}  // namespace

void HXTracker::setUserID(const std::string& userId) {
    if (userId.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(trackerMutex);
    trackedUserId = userId;
}

std::string HXTracker::currentUserID() {
    std::lock_guard<std::mutex> guard(trackerMutex);
    return trackedUserId;
}
