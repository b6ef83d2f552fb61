/*
 * Merges one page of groups into the store, marks groups with unseen messages as unread, asks for
 * the messages of recently active ones and spawns the next page while there is more to read. The
 * list sits directly under "response" and comes from the V3 client. Progress is kept in the user
 * defaults: this operation sets the last full refresh time, which the direct-message index also
 * reads for its unread marks, and its own flag that the end of the group list was reached. One
 * lock covers the merge of a page.
 */
#include "Classes/Network/HXGroupsIndexOperation.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXIndexPaging.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSUserDefaults.h"

namespace {

constexpr double kSevenDays = 7 * 24 * 60 * 60;

using HXIndexPaging::child;

}  // namespace

// Separate from the lock of the direct-message index, so a page of groups and a page of chats
// don't hold each other up.
NSLock& HXGroupsIndexOperation::groupIndexLock() {
    static NSLock* lock = new NSLock;
    return *lock;
}

std::shared_ptr<HXGroupsIndexOperation> HXGroupsIndexOperation::spawnForPagePageSizeWithDelegate(
    std::int32_t page, std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return HXIndexPaging::spawnPage<HXGroupsIndexOperation>(HXAPIClient::sharedV3Client(), "groups", page, pageSize, std::move(delegate));
}

std::shared_ptr<HXGroupsIndexOperation> HXGroupsIndexOperation::spawnForRecentWithDelegate(
    std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return spawnForPagePageSizeWithDelegate(1, 20, std::move(delegate));
}

std::shared_ptr<HXGroupsIndexOperation> HXGroupsIndexOperation::spawnCatchingUpSinceWithDelegate(
    double since, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return HXIndexPaging::spawnPage<HXGroupsIndexOperation>(HXAPIClient::sharedV3Client(), "groups", 1, 20,
                                                            std::move(delegate), since);
}

void HXGroupsIndexOperation::performOperation() {
    NSLock& indexLock = groupIndexLock();
    if (!tryLock(indexLock)) return;
    auto& defaults = NSUserDefaults::standardUserDefaults();

    const nlohmann::json* list = child(payloadToProcess, "response");
    if (list == nullptr || !list->is_array()) {
        const int status = httpRequest ? httpRequest->statusCode() : 0;
        // An answer of 200 without a list ends the run quietly; any other status, or no request at
        // all, marks it failed.
        if (status != 200) failed = true;
        unlock(indexLock);
        return;
    }
    groupsReturned = static_cast<std::int32_t>(list->size());

    // While the flag is set, a page without groups is logged as a new user and a page with groups
    // as an existing one.
    if (defaults.boolForKey(kHXUserFlagJustRegistered)) {
        HXOperationHandlers::logEvent(groupsReturned < 1 ? "New_User_success" : "Existing_SMS_users_success");
        HXOperationHandlers::logEvent("Finish_registration");
    }

    const double lastFullRefresh = defaults.floatForKey(kHXTimeLastDidFullRefresh);
    const double nowSeconds = Date::now().timeIntervalSince1970();
    // Counted before the merge, because the inserts below would hide that the store was empty.
    const std::int32_t storedBefore = HXDataManager::sharedInstance().numberOfGroups();

    // A catch-up reads on while every group of a full page was active since its start.
    bool reachedOlderGroup = false;
    if (groupsReturned > 0) {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& entry : *list) {
            if (const auto* id = child(entry, "group_id")) ids.push_back(*id);
        }
        HXGroup::primeCacheWithIdsRelationshipKeyPathsManagedObjectContext(
            ids, {"members"}, HXDataManager::sharedInstance().managedObjectContext());
        for (const auto& entry : *list) {
            const auto* id = child(entry, "group_id");
            if (id == nullptr) continue;
            auto group = HXGroup::fetchOrInsertWithId(*id);
            if (!group) continue;
            // Has to come before the tests below: they ask whether this update changed the group,
            // and they read the updatedAt it may have set.
            group->updateWithDictionary(entry);
            bool messagesAsked = false;
            if (group->isInserted() || group->isUpdated()) {
                ++groupsUpdated;
                const auto* messages = child(entry, "messages");
                const auto* lastMessageId = messages ? child(*messages, "last_message_id") : nullptr;
                // A newest message that isn't stored means there is something to fetch. An id that
                // isn't a string is passed over.
                if (lastMessageId != nullptr && lastMessageId->is_string() && !HXLine::lineWithId(*lastMessageId)) {
                    // A group without a date gets 0, which passes neither the unread test nor the
                    // seven-day test.
                    const double updatedAt = group->updatedAt() ? group->updatedAt()->timeIntervalSince1970() : 0;
                    // Uses the refresh time read before the loop, so a first fill, where it is 0,
                    // marks nothing. An existing unread count is never lowered to 1.
                    if (lastFullRefresh != 0 && updatedAt > lastFullRefresh && group->unreadCountValue() == 0) {
                        group->setUnreadCountValue(1);
                    }
                    if (updatedAt > nowSeconds - kSevenDays) {
                        if (auto groupId = group->groupId()) HXOperationHandlers::updateMessagesForGroup(*groupId);
                        messagesAsked = true;
                    }
                }
            }
            if (catchUpSince) {
                // The group's newest message may have come in already while earlier ones of the
                // gap did not: every group active since the gap began fetches its newest page.
                const auto* updated = child(entry, "updated_at");
                // An entry without "updated_at" counts as older than the gap, so it stops the
                // catch-up after this page instead of letting it read on without a bound.
                if (updated == nullptr || JSONValue::doubleValue(*updated) < *catchUpSince) {
                    reachedOlderGroup = true;
                } else if (!messagesAsked) {
                    // Reached only when the block above didn't already ask, so a group gets one
                    // request per page entry.
                    if (auto groupId = group->groupId()) HXOperationHandlers::updateMessagesForGroup(*groupId);
                }
            }
        }
        if (groupsUpdated > 0) {
            preSaveTime = now();
            HXDataManager::sharedInstance().save();
            postSaveTime = now();
            // The time is set anew when none was recorded, when the store held no groups, or when
            // the recorded time lies in the future, as after the clock was set back; a future time
            // would keep new groups from being marked unread.
            if (lastFullRefresh == 0 || storedBefore == 0 || lastFullRefresh > nowSeconds) {
                // Set five minutes back: at 10000 it becomes 9700, so a group updated at 9800
                // still counts as newer than the refresh.
                defaults.setObjectForKey(static_cast<float>(nowSeconds - 300), kHXTimeLastDidFullRefresh);
                defaults.synchronize();
            }
        }
        HXGroup::flushCache();
    } else if (page == 1 && (lastFullRefresh == 0 || storedBefore == 0)) {
        // With no groups to merge, the present time is taken without the five-minute margin.
        defaults.setObjectForKey(static_cast<float>(nowSeconds), kHXTimeLastDidFullRefresh);
        defaults.synchronize();
    }

    // Fewer groups than asked for means the list has ended; an empty page counts too.
    if (!failed && groupsReturned < pageSize) {
        defaults.setBoolForKey(true, kHXTimeLastDidFullRefreshGroups);
        defaults.synchronize();
    }
    // A full page with no older group may have more of the gap behind it. One older group is
    // enough to stop.
    const bool catchUpReadsOn = catchUpSince && !failed && groupsReturned == pageSize && !reachedOlderGroup;
    // A catch-up that must read on passes this test even when nothing changed. Otherwise paging
    // ends once the list has been read to its end and at least one group of the page was
    // unchanged.
    if (!catchUpReadsOn && groupsUpdated != pageSize && defaults.boolForKey(kHXTimeLastDidFullRefreshGroups)) {
        unlock(indexLock);
        return;
    }
    // Passes the same gap start on, so the limit doesn't move from page to page.
    HXIndexPaging::spawnPage<HXGroupsIndexOperation>(HXAPIClient::sharedV3Client(), "groups", page + 1, pageSize,
                                                     std::weak_ptr<HXBaseOperationDelegate>(delegate()), catchUpSince);
    spawnedAnotherRequest = true;
    unlock(indexLock);
}
