/*
 * Turns a page of message JSON into the keys and dates a merge needs, then decides whether that
 * merge is kept. A merge builds its key lists first, wraps them for its store fetch, and ends with
 * the save rule, whose outcome decides if its objects may still be used. The functions hold no
 * state of their own. The save rule does act on the shared managed object context, so a reset
 * there drops whatever is unsaved in it.
 */
#include "Classes/Network/HXUpdateMessagesMergeSupport.h"

#include "Classes/Model/HXBaseManagedObject.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/JSONValue.h"

#include <set>

namespace HXUpdateMessagesMergeSupport {

std::optional<std::string> messageId(const nlohmann::json& message) {
    if (!message.is_object() || !message.contains("id")) return std::nullopt;
    auto id = HXBaseManagedObject::idString(message["id"]);
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> sourceGuid(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find("source_guid");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

KeyLists keyListsForPage(const nlohmann::json& page) {
    KeyLists lists;
    std::set<std::string> seenIds, seenGuids;
    for (const auto& message : page) {
        // First-seen order is kept and repeats are dropped. A message with id "7" and guid "a"
        // gives ids ["7", "a"] and guids ["a"].
        if (auto id = messageId(message); id && seenIds.insert(*id).second) lists.ids.push_back(*id);
        if (auto guid = sourceGuid(message)) {
            if (seenIds.insert(*guid).second) lists.ids.push_back(*guid);
            if (seenGuids.insert(*guid).second) lists.guids.push_back(*guid);
        }
    }
    return lists;
}

CDValue textList(const std::vector<std::string>& texts) {
    std::vector<CDValue> values;
    values.reserve(texts.size());
    for (const auto& text : texts) values.emplace_back(text);
    return CDValue(std::move(values));
}

std::optional<std::string> oldestMessageId(const nlohmann::json& page) {
    if (!page.is_array() || page.empty()) return std::nullopt;
    const nlohmann::json* oldest = &page.front();
    double oldestTime = JSONValue::doubleValue(JSONValue::member(*oldest, "created_at"));
    for (const auto& message : page) {
        const auto& created = JSONValue::member(message, "created_at");
        if (created.is_null()) continue;
        const double time = JSONValue::doubleValue(created);
        // The starting message may be undated, in which case the first dated one replaces it
        // whatever its time. Times of none, 50, 40 pick 50 and then 40; on equal times the one
        // listed first stays.
        if (JSONValue::member(*oldest, "created_at").is_null() || time < oldestTime) {
            oldest = &message;
            oldestTime = time;
        }
    }
    return messageId(*oldest);
}

bool notEarlier(const std::optional<Date>& date, const std::optional<Date>& than) {
    // Without a bound even a missing date passes; with one, a missing date fails and an equal date
    // passes.
    if (!than) return true;
    if (!date) return false;
    return !(*date < *than);
}

bool later(const std::optional<Date>& date, double secondsSince1970) {
    return date && date->timeIntervalSince1970() > secondsSince1970;
}

void applySaveRule(HXBaseOperation& operation, bool changes, bool likeInFlight, int updateMode,
                   std::function<void()> freshRefresh) {
    if (changes && (!likeInFlight || updateMode == 0)) {
        operation.preSaveTime = HXBaseOperation::now();
        HXDataManager::sharedInstance().save();
        operation.postSaveTime = HXBaseOperation::now();
        return;
    }
    // Also reached in mode 0 when nothing changed. After the reset, callers must look their
    // objects up again.
    if (likeInFlight) {
        // The like's own save must not be overwritten by this page: drop the merge and come back.
        if (auto context = HXDataManager::sharedInstance().managedObjectContext()) context->reset();
        constexpr float kRefreshDelay = 0.2f;
        HXBackgroundManager::sharedManager()->backgroundDispatchQueue()->after(static_cast<double>(kRefreshDelay),
                                                                              std::move(freshRefresh));
    }
}

}  // namespace HXUpdateMessagesMergeSupport
