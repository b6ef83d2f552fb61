#pragma once
// What the conversation index operations share: starting the GET of one page of an index, and
// reading a member of a loosely typed answer.
//
// Catching up after a gap in the real-time connection: an index page given `catchUpSince` (seconds
// since 1970) also asks for the newest messages of every conversation its answer shows active
// since then, whether or not its row changed, and the next page follows while a full page holds
// nothing older: the index lists conversations newest first, so that reaches every conversation
// that changed during the gap.

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Singletons/HXSettingsManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace HXIndexPaging {

// Starts the GET of page `page` of `path` for a new operation of type Operation (which has `page`,
// `pageSize` and `catchUpSince` fields); none while nobody is signed in.
template <typename Operation>
std::shared_ptr<Operation> spawnPage(HXAPIClient& client, const std::string& path, std::int32_t page,
                                     std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate,
                                     std::optional<double> catchUpSince = std::nullopt) {
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return nullptr;
    auto operation = std::make_shared<Operation>();
    operation->page = page;
    operation->pageSize = pageSize;
    operation->catchUpSince = catchUpSince;
    operation->setDelegate(std::move(delegate));
    client.getPathParametersAndOperation(path, {{"page", page}, {"per_page", pageSize}}, operation);
    return operation;
}

// The member `key` of a JSON object; none for a missing member or a value that is not an object.
inline const nlohmann::json* child(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace HXIndexPaging
