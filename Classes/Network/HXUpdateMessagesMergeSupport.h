#pragma once
// What the two message page merges share: the key lists of a page, the date tests, the oldest
// message a gap is paged back from, and the save rule that drops a merge made while a like was
// in flight.
#include "Classes/Network/HXBaseOperation.h"
#include "Platform/CoreData/CDValue.h"
#include "Platform/Foundation/Date.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace HXUpdateMessagesMergeSupport {

// A page message's id as the store keeps it (a text as it is, a number as its decimal text).
std::optional<std::string> messageId(const nlohmann::json& message);
// Its client guid when it is a text.
std::optional<std::string> sourceGuid(const nlohmann::json& message);

struct KeyLists {
    std::vector<std::string> ids;    // every id, and every guid too (a pending message is stored under its guid)
    std::vector<std::string> guids;  // the guids alone
};
KeyLists keyListsForPage(const nlohmann::json& page);
CDValue textList(const std::vector<std::string>& texts);

// The id of the page's oldest message by "created_at", whatever order the service lists them in;
// none when that message has no id. An older page asked for "before_id" it follows on.
std::optional<std::string> oldestMessageId(const nlohmann::json& page);

bool notEarlier(const std::optional<Date>& date, const std::optional<Date>& than);
bool later(const std::optional<Date>& date, double secondsSince1970);

// The save rule: with changes and no like in flight (or an older page), save; when a like was
// made meanwhile on a newest page, or nothing changed while a like was made, drop the merge and
// ask for a fresh refresh 0.2 s later; otherwise nothing.
void applySaveRule(HXBaseOperation& operation, bool changes, bool likeInFlight, int updateMode,
                   std::function<void()> freshRefresh);

}  // namespace HXUpdateMessagesMergeSupport
