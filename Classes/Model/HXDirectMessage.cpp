/*
 * Stores and looks up direct messages by their server id, and pairs that id with the partner's
 * serverChatId for likes.
 */
#include "Classes/Model/HXDirectMessage.h"

#include "Classes/Model/HXModelValues.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXDataManager.h"

#include <mutex>

void HXDirectMessage::updateWithDictionary(const nlohmann::json& dictionary) {
    // The id goes in before the common reader runs, so code there that calls uniqueIdForMessage or
    // likePathIds sees the new id.
    safeSetStringWithValueForKeyClearIfNil(HXModelValues::member(dictionary, "id"), HXDirectMessageAttributes::directMessageId, false);
    HXMessage::updateWithDictionary(dictionary);
}

std::shared_ptr<HXDirectMessage> HXDirectMessage::messageWithId(const nlohmann::json& directMessageId) {
    // The predicate compares texts, so "42" is looked up while the JSON number 42 gives null.
    if (!directMessageId.is_string()) return nullptr;
    return std::dynamic_pointer_cast<HXDirectMessage>(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXDirectMessage", "directMessageId == $VALUETOKEN", CDValue(directMessageId.get<std::string>()), {}, {}));
}

std::string HXDirectMessage::uniqueIdForMessage() const { return "message" + directMessageId().value_or("(null)"); }

NSLock& HXDirectMessage::messageLock() {
    static NSLock* lock = nullptr;
    static std::once_flag once;
    // Created once, even when threads race here, and never deleted, so the reference stays valid
    // until the process ends.
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

std::optional<std::pair<std::string, std::string>> HXDirectMessage::likePathIds() const {
    auto u = user();
    auto id = directMessageId();
    if (!u || !id) return std::nullopt;
    auto chat = u->serverChatId();
    if (!chat) return std::nullopt;
    return std::make_pair(*chat, *id);
}
