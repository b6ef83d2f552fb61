#pragma once
// What the conversation index operations share: starting the GET of one page of an index, and
// reading a member of a loosely typed answer.

#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Singletons/HXSettingsManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace HXIndexPaging {

// Starts the GET of page `page` of `path` for a new operation of type Operation (which has `page`
// and `pageSize` fields); none while nobody is signed in.
template <typename Operation>
std::shared_ptr<Operation> spawnPage(HXAPIClient& client, const std::string& path, std::int32_t page,
                                     std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    if (!HXSettingsManager::sharedSettings().userIsLoggedIn()) return nullptr;
    auto operation = std::make_shared<Operation>();
    operation->page = page;
    operation->pageSize = pageSize;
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
