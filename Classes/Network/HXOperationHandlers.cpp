#include "Classes/Network/HXOperationHandlers.h"

#include "Platform/Foundation/Log.h"

#include <mutex>

namespace {

struct Handlers {
    std::mutex mutex;
    HXOperationHandlers::IdHandler groupMessages;
    HXOperationHandlers::IdHandler userMessages;
    HXOperationHandlers::EventHandler event;
    HXOperationHandlers::ScreenHandler removedFromOpenGroup;
};

Handlers& handlers() {
    static auto* instance = new Handlers;
    return *instance;
}

template <class F>
F copyOf(F Handlers::*member) {
    auto& h = handlers();
    std::lock_guard<std::mutex> guard(h.mutex);
    return h.*member;
}

template <class F>
void store(F Handlers::*member, F value) {
    auto& h = handlers();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.*member = std::move(value);
}

}  // namespace

void HXOperationHandlers::setUpdateMessagesForGroupHandler(IdHandler handler) { store(&Handlers::groupMessages, std::move(handler)); }
void HXOperationHandlers::setUpdateMessagesForUserHandler(IdHandler handler) { store(&Handlers::userMessages, std::move(handler)); }
void HXOperationHandlers::setLogEventHandler(EventHandler handler) { store(&Handlers::event, std::move(handler)); }
void HXOperationHandlers::setRemovedFromOpenGroupHandler(ScreenHandler handler) {
    store(&Handlers::removedFromOpenGroup, std::move(handler));
}

void HXOperationHandlers::updateMessagesForGroup(const std::string& groupId) {
    if (auto handler = copyOf(&Handlers::groupMessages)) {
        handler(groupId);
    } else {
        HXLog("messages of group %s wanted", groupId.c_str());
    }
}

void HXOperationHandlers::updateMessagesForUser(const std::string& userId) {
    if (auto handler = copyOf(&Handlers::userMessages)) {
        handler(userId);
    } else {
        HXLog("messages of user %s wanted", userId.c_str());
    }
}

void HXOperationHandlers::logEvent(const std::string& eventName) {
    if (auto handler = copyOf(&Handlers::event)) handler(eventName);
}

void HXOperationHandlers::removedFromOpenGroup() {
    if (auto handler = copyOf(&Handlers::removedFromOpenGroup)) handler();
}

void HXOperationHandlers::resetForTesting() {
    auto& h = handlers();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.groupMessages = nullptr;
    h.userMessages = nullptr;
    h.event = nullptr;
    h.removedFromOpenGroup = nullptr;
}
