/*
 * Adds to the common message reader what is particular to group messages: the server id, the
 * lookup by it, the lock for merges and the pair of ids that addresses a like request.
 */
#include "Classes/Model/HXLine.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXModelValues.h"
#include "Classes/Singletons/HXDataManager.h"

#include <mutex>

void HXLine::updateWithDictionary(const nlohmann::json& dictionary) {
    // The id goes in first because the common reader calls uniqueIdForMessage, which builds on it;
    // in the reverse order a new line would store "line(null)" as its reference.
    safeSetStringWithValueForKeyClearIfNil(HXModelValues::member(dictionary, "id"), HXLineAttributes::lineId, false);
    HXMessage::updateWithDictionary(dictionary);
}

std::shared_ptr<HXLine> HXLine::lineWithId(const nlohmann::json& lineId) {
    if (!lineId.is_string()) return nullptr;
    return std::dynamic_pointer_cast<HXLine>(HXDataManager::sharedInstance().entityPredicateKeyFieldValuePrefetchSortDescriptors(
        "HXLine", "lineId == $VALUETOKEN", CDValue(lineId.get<std::string>()), {}, {}));
}

std::string HXLine::uniqueIdForMessage() const { return "line" + lineId().value_or("(null)"); }

NSLock& HXLine::lineLock() {
    static NSLock* lock = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { lock = new NSLock(); });
    return *lock;
}

std::optional<std::pair<std::string, std::string>> HXLine::likePathIds() const {
    auto g = group();
    auto id = lineId();
    if (!g || !id) return std::nullopt;
    auto gid = g->groupId();
    if (!gid) return std::nullopt;
    return std::make_pair(*gid, *id);
}
