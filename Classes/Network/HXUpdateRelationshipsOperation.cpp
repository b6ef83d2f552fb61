/*
 * Pages through the service's relationships and merges each page into the stored rows, with the
 * update time of the newest stored row as the cursor. Each request carries a new operation, which
 * takes the relationship lock, merges its page and saves. If the save moved the cursor, it starts
 * the next request, so the chain runs from operation to operation and not in a loop. The page
 * completion handler is shared by all of these operations and has a mutex of its own.
 */
#include "Classes/Network/HXUpdateRelationshipsOperation.h"

#include "Classes/Model/HXRelationship.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXDeviceUser.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/CoreData/NSFetchRequest.h"
#include "Platform/CoreData/NSPredicate.h"
#include "Platform/Foundation/Log.h"

#include <map>
#include <mutex>

namespace {

std::mutex handlerMutex;
std::function<void()> pageCompletion;

// Gives ids one text form, so that the number 42 and the text "42" meet under the same key. A
// fraction, null or other type gives none.
std::optional<std::string> idText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    return std::nullopt;
}

}  // namespace

void HXUpdateRelationshipsOperation::setPageCompletionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(handlerMutex);
    pageCompletion = std::move(handler);
}

void HXUpdateRelationshipsOperation::updateRelationshipsSince(const std::optional<std::string>& since) {
    auto operation = std::make_shared<HXUpdateRelationshipsOperation>();
    operation->setCompletionBlock([] {
        HXLog("maybe autofilling");
        std::function<void()> handler;
        {
            // The handler is copied under the mutex and run after its release, so it may itself
            // call setPageCompletionHandler without a deadlock.
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler = pageCompletion;
        }
        if (handler) handler();
    });
    nlohmann::json parameters = nlohmann::json::object();
    // Without a cursor, as when nothing is stored yet, "since" is left out of the request.
    if (since && !since->empty()) parameters["since"] = *since;
    HXAPIClient::sharedV4Client().getPathParametersAndOperation("relationships", parameters, operation);
}

void HXUpdateRelationshipsOperation::updateRecentRelationships() {
    auto newest = HXRelationship::mostRecentlyUpdatedRelationship();
    updateRelationshipsSince(newest ? newest->updatedAtISO8601() : std::nullopt);
}

void HXUpdateRelationshipsOperation::performOperation() {
    // An answer that arrives once the token is gone must not bring rows back, so the stored ones
    // are deleted and the page is not merged.
    if (HXSettingsManager::sharedSettings().token().empty()) {
        HXDataManager::sharedInstance().deleteRelationships();
        return;
    }
    // The merge does no locking itself and relies on this hold for its lookups, inserts and save.
    // Its early returns come back here, so the unlock still runs.
    lock(HXRelationship::relationshipLock());
    getSomeMoreRecentRelationships();
    unlock(HXRelationship::relationshipLock());
}

void HXUpdateRelationshipsOperation::getSomeMoreRecentRelationships() {
    if (!payloadToProcess.is_object()) return;
    const auto& page = payloadToProcess["response"];
    if (!page.is_array() || page.empty()) return;

    auto context = HXDataManager::sharedInstance().managedObjectContext();
    // Read before the merge, because the merge can change which row is newest; the paging test at
    // the end needs the old value.
    const auto newestBefore = HXRelationship::mostRecentlyUpdatedRelationship();
    const auto cursorBefore = newestBefore ? newestBefore->updatedAtISO8601() : std::nullopt;
    auto user = HXSettingsManager::sharedSettings().user();
    // Empty when there is no user, and then no entry with a real user id is taken for the user's
    // own.
    const std::string ownId = user ? user->userId() : std::string();
    std::map<std::string, std::shared_ptr<HXRelationship>> byUserId;
    std::map<std::string, std::shared_ptr<HXRelationship>> byRelationshipId;
    // The stored rows of the whole page come in two fetches (by user id and by relationship id),
    // not one fetch per entry.
    {
        std::vector<CDValue> userIds;
        std::vector<CDValue> relationshipIds;
        for (const auto& entry : page) {
            if (!entry.is_object()) continue;
            if (entry.contains("user_id")) {
                if (auto id = idText(entry["user_id"])) userIds.emplace_back(*id);
            }
            if (entry.contains("id")) {
                if (auto id = idText(entry["id"])) relationshipIds.emplace_back(*id);
            }
        }
        auto fetchInto = [&](const char* format, const std::vector<CDValue>& ids, bool byUser) {
            if (ids.empty() || !context) return;
            NSFetchRequest request("HXRelationship");
            request.setPredicate(NSPredicate::predicateWithFormatArgs(format, CDValue(ids)));
            auto rows = context->executeFetchRequest(request);
            if (!rows) return;
            for (const auto& object : *rows) {
                auto row = std::dynamic_pointer_cast<HXRelationship>(object);
                if (!row) continue;
                auto key = byUser ? row->userId() : row->relationshipId();
                // If two stored rows share a key, emplace keeps the first one fetched.
                if (key && !key->empty()) (byUser ? byUserId : byRelationshipId).emplace(*key, row);
            }
        };
        fetchInto("userId IN %@", userIds, true);
        fetchInto("relationshipId IN %@", relationshipIds, false);
    }
    bool changed = false;
    for (const auto& entry : page) {
        if (!entry.is_object()) continue;
        const auto userId = entry.contains("user_id") ? idText(entry["user_id"]) : std::nullopt;
        if (userId && *userId == ownId) continue;
        // An entry without an id or a name is passed over before any row is looked up, so a stored
        // row keeps its values.
        if (!entry.contains("id") || entry["id"].is_null()) continue;
        if (!entry.contains("name") || entry["name"].is_null()) continue;
        const auto relationshipId = idText(entry["id"]);

        std::shared_ptr<HXRelationship> row;
        if (userId) {
            // The user id is tried before the relationship id. With a stored row of user "5" and
            // relationship "9", an entry with user_id 5 and id 12 updates that row and inserts no
            // second one for the same user.
            if (auto found = byUserId.find(*userId); found != byUserId.end()) row = found->second;
        }
        if (!row && relationshipId) {
            if (auto found = byRelationshipId.find(*relationshipId); found != byRelationshipId.end()) row = found->second;
        }
        if (!row) row = HXRelationship::insertInManagedObjectContext(context);
        row->updateWithDictionary(entry);
        if (!row->loadedViaRefreshValue()) row->setLoadedViaRefreshValue(true);
        // Indexed again after the update, since the row may be new or its ids may have changed. A
        // later entry of this page with the same id then finds it and does not insert a duplicate.
        if (auto id = row->relationshipId()) byRelationshipId[*id] = row;
        if (auto id = row->userId(); id && !id->empty()) byUserId[*id] = row;
        changed = true;
    }
    // A page whose entries were all passed over saves nothing and ends the paging.
    if (changed) {
        HXDataManager::sharedInstance().save();
        // The next page starts after the newest stored row. A service that answers with that row
        // again would keep the chain going for ever, so it goes on only when the cursor moved.
        const auto newestAfter = HXRelationship::mostRecentlyUpdatedRelationship();
        const auto cursorAfter = newestAfter ? newestAfter->updatedAtISO8601() : std::nullopt;
        // The cursors are compared for difference, not order. From "A" to "B" the chain goes on;
        // "B" before and after ends it, as does a newest row without an update time.
        if (cursorAfter && cursorAfter != cursorBefore) {
            updateRecentRelationships();
        } else {
            HXLog("relationships page brought nothing newer; paging ends");
        }
    }
}
