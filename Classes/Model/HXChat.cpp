/*
 * Tells which kind of conversation a row is and where the signed-in user stands in it, by
 * comparing the stored chatType and chatState texts, and runs three lookups through the data
 * manager. The two id queries share one helper that fetches plain dictionaries of a single column,
 * so no entity objects are built for them. The group tests build on each other: a state test such
 * as isMutedGroup holds only for a row whose type is "open" or "group".
 */
#include "Classes/Model/HXChat.h"

#include "Classes/Singletons/HXDataManager.h"

#include "Platform/CoreData/NSPredicate.h"

namespace {
bool equals(const std::optional<std::string>& value, const char* text) { return value && *value == text; }
}  // namespace

// No context or a failed fetch gives none, while a fetch without matches gives an empty list, so a
// caller can tell the two apart.
std::optional<std::vector<std::string>> HXChat::distinctUserIdsWhere(const std::string& format, const CDValue& value) {
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    if (!context) return std::nullopt;
    NSFetchRequest request("HXUser");
    request.setResultType(NSFetchRequestResultType::Dictionary);
    request.setPropertiesToFetch({std::string("userId")});
    request.setReturnsDistinctResults(true);
    request.setPredicate(NSPredicate::predicateWithFormat(format, {value}));
    NSError error;
    auto rows = context->executeDictionaryFetchRequest(request, &error);
    if (!rows) return std::nullopt;
    std::vector<std::string> ids;
    for (auto& row : *rows) {
        auto it = row.find("userId");
        if (it != row.end() && it->second.isString()) ids.push_back(it->second.stringValue());
    }
    return ids;
}

std::optional<std::vector<std::string>> HXChat::idsOfAutostartedDMs() {
    return distinctUserIdsWhere("chatType == %@", CDValue("direct_message_auto"));
}

std::optional<std::vector<std::string>> HXChat::userIDsOfDiscoveredUsers() {
    return distinctUserIdsWhere("foundViaBeacon == %d", CDValue(1));
}

std::shared_ptr<HXChat> HXChat::chatWithId(const std::optional<std::string>& chatId) {
    if (!chatId) return nullptr;
    return std::dynamic_pointer_cast<HXChat>(
        HXDataManager::sharedInstance().entityPredicateKeyFieldValue("HXChat", "chatId == $VALUETOKEN", CDValue(*chatId)));
}

bool HXChat::isDirectMessage() const {
    auto type = chatType();
    return equals(type, "direct_message") || equals(type, "direct_message_auto");
}
bool HXChat::isOpenGroup() const { return equals(chatType(), "open"); }
bool HXChat::isPrivateGroup() const { return equals(chatType(), "group"); }
bool HXChat::isGroup() const { return isPrivateGroup() || isOpenGroup(); }
bool HXChat::isConfirmedGroup() const { return isGroup() && equals(chatState(), "active"); }
bool HXChat::isInvitedGroup() const { return isGroup() && equals(chatState(), "invited"); }
bool HXChat::isMutedGroup() const {
    auto state = chatState();
    return isGroup() && (equals(state, "muted") || equals(state, "mutedoffice"));
}
// Muting and office mode share one state text: "mutedoffice" passes both this test and
// isMutedGroup, while "office" passes only this one.
bool HXChat::isGroupInOfficeMode() const {
    auto state = chatState();
    return isGroup() && (equals(state, "office") || equals(state, "mutedoffice"));
}
bool HXChat::hasMessages() const {
    auto id = lastMessageId();
    return id && !id->empty();
}
