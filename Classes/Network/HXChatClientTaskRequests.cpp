/*
 * Forwards refresh and catch-up requests to handlers installed at run time. A request raises its
 * atomic counter, copies the handler set under a mutex, then calls the matching function, or only
 * logs when none is set. The count therefore rises with or without a handler.
 */
#include "Classes/Network/HXChatClientTaskRequests.h"

#include "Platform/Foundation/Log.h"

#include <mutex>

namespace {
std::mutex& handlersMutex() {
    static std::mutex mutex;
    return mutex;
}
HXChatClientTaskRequests::Handlers& handlers() {
    static HXChatClientTaskRequests::Handlers value;
    return value;
}
std::atomic<std::uint64_t> inboxCount{0}, groupCount{0}, catchUpCount{0};

// Returns a copy so that the handler runs after the mutex is released. The mutex is not recursive,
// so a handler calling setHandlers under it would deadlock.
HXChatClientTaskRequests::Handlers current() {
    std::lock_guard<std::mutex> guard(handlersMutex());
    return handlers();
}
}  // namespace

void HXChatClientTaskRequests::setHandlers(Handlers newHandlers) {
    std::lock_guard<std::mutex> guard(handlersMutex());
    handlers() = std::move(newHandlers);
}

void HXChatClientTaskRequests::updateInboxAtYourLeisure() {
    ++inboxCount;
    auto h = current();
    if (h.updateInboxAtYourLeisure) {
        h.updateInboxAtYourLeisure();
    } else {
        HXLog("inbox refresh asked for");
    }
}

void HXChatClientTaskRequests::updateGroup(const std::string& groupId) {
    ++groupCount;
    auto h = current();
    if (h.updateGroup) {
        h.updateGroup(groupId);
    } else {
        HXLog("group refresh asked for: %s", groupId.c_str());
    }
}

void HXChatClientTaskRequests::catchUp(const std::vector<std::string>& channels, double lastHeard) {
    ++catchUpCount;
    auto h = current();
    if (h.catchUp) {
        h.catchUp(channels, lastHeard);
    } else {
        HXLog("catch-up asked for: %d channels", static_cast<int>(channels.size()));
    }
}

// The three counters are read one after another, so requests arriving meanwhile can show in one
// and not another.
HXChatClientTaskRequests::Counts HXChatClientTaskRequests::counts() {
    return {inboxCount.load(), groupCount.load(), catchUpCount.load()};
}

void HXChatClientTaskRequests::resetForTesting() {
    setHandlers({});
    inboxCount = 0;
    groupCount = 0;
    catchUpCount = 0;
}
