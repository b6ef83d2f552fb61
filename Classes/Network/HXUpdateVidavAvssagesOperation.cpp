/*
 * Takes a fetched page of messages, matches each to a stored line or inserts one, and brings the
 * group's last message, detail text and unread count into step. The merge and the save decision
 * run under the line lock; the request for the next older page and the unread notification follow
 * after its release. An observer registered for the life of the object raises a flag when a
 * favorite is set, and that flag is read before the merge and again before the save.
 */
#include "Classes/Network/HXUpdateVidavAvssagesOperation.h"

#include "Classes/Model/HXGroup.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Network/HXUpdateMessagesMergeSupport.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Net/URLEncoding.h"

#include <unordered_map>

using namespace HXUpdateMessagesMergeSupport;

// The callback holds a bare this, so the registration must end with the object; the destructor
// removes it under the same key.
HXUpdateVidavAvssagesOperation::HXUpdateVidavAvssagesOperation() {
    NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kHXEventFavoriteEvent, nullptr,
                                                      [this](const NSNotification&) { favoriteWasSet(); });
}

HXUpdateVidavAvssagesOperation::~HXUpdateVidavAvssagesOperation() {
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void HXUpdateVidavAvssagesOperation::performOperation() {
    const std::string groupId = groupId_;
    // Only a newest page is dropped here; an older page with the flag set is still merged, and the
    // flag is weighed again at the save.
    if (setAFavoriteWhileProcessing_ && updateMode_ == 1) {
        HXOperationHandlers::updateMessagesForGroup(groupId);
        return;
    }
    auto group = HXGroup::groupWithLinesById(groupId);
    if (!group) return;
    const int status = httpRequest ? httpRequest->statusCode() : 0;
    // Without a request the status is 0 and counts as failed. The mark alone doesn't end the run:
    // a payload with messages is still merged.
    if (status != 200 && status != 304) failed = true;

    const nlohmann::json* page = nullptr;
    if (payloadToProcess.is_object()) {
        auto response = payloadToProcess.find("response");
        if (response != payloadToProcess.end() && response->is_object()) {
            auto messages = response->find("messages");
            if (messages != response->end() && messages->is_array()) page = &*messages;
        }
    }
    if (!page || page->empty()) return;

    auto keys = keyListsForPage(*page);
    NSLock& lineLock = HXLine::lineLock();
    // The exits above need no unlock. Between here and the unlock there must be no return, since
    // the lock is released by hand.
    lock(lineLock);
    group->refreshLocally();

    std::vector<std::shared_ptr<HXLine>> found;
    if (auto objects = HXDataManager::sharedInstance().entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
            "HXLine", "loadedAsFavorite == NO AND (lineId IN $IDS OR sourceGuid in $SOURCE_GUIDS)",
            {{"IDS", textList(keys.ids)}, {"SOURCE_GUIDS", textList(keys.guids)}}, {"attachments"}, {}, 0)) {
        for (const auto& object : *objects) {
            if (auto line = std::dynamic_pointer_cast<HXLine>(object)) found.push_back(line);
        }
    }
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    // A full page that shares nothing with what is stored leaves a gap between them. The stored
    // messages were received and stay: the older pages are fetched until the gap closes.
    const bool gap = found.empty() && !group->lines().empty() && page->size() == 20 &&
                     (updateMode_ == 1 || gapPagesLeft_ > 0);
    (void)context;
    std::unordered_map<std::string, std::shared_ptr<HXLine>> byId, byGuid;
    for (const auto& line : found) {
        if (auto id = line->lineId()) byId[*id] = line;
        if (auto guid = line->sourceGuid()) byGuid[*guid] = line;
    }
    const double lastFull = NSUserDefaults::standardUserDefaults().floatForKey(kHXTimeLastDidFullRefresh);
    const bool onScreen = group->isGroupShowing() && HXViewManager::sharedManager().isShowingCenter();

    bool changed = false;
    bool unreadChanged = false;
    for (const auto& message : *page) {
        ++itemsAdded;
        auto id = messageId(message);
        if (!id) continue;  // nothing to match or store it by
        auto guid = sourceGuid(message);
        std::shared_ptr<HXLine> line;
        if (auto it = byId.find(*id); it != byId.end()) line = it->second;
        // The guid is tried only when the id finds nothing, so an id match wins if the two point
        // to different lines.
        if (!line && guid) {
            if (auto it = byGuid.find(*guid); it != byGuid.end()) line = it->second;
        }
        if (!line) line = HXLine::lineWithId(*id);
        bool inserted = false;
        if (line) {
            line->refreshLocally();
        } else {
            line = std::dynamic_pointer_cast<HXLine>(HXLine::insertInDefaultManagedObjectContext());
            if (!line) continue;
            inserted = true;
        }
        line->updateWithDictionary(message);
        line->safeSetBooleanWithValueForKeyDefaultIfNil(false, "loadedAsFavorite", false);
        line->safeSetBooleanWithValueForKeyDefaultIfNil(true, "trustedLine", false);
        line->safeSetBooleanWithValueForKeyDefaultIfNil(false, "failedUploading", false);
        // A repeat of this message later in the page finds it here.
        byId[*id] = line;
        if (guid) byGuid[*guid] = line;

        if (inserted && !onScreen) {
            // Both dates are read afresh for each message, since the group's date moves as the
            // loop runs. With a last date of 100, a new message at 120 passes the date test and
            // may move the date to 120; one at 110 after it then depends on the unread count.
            const auto created = line->createdAt();
            const auto lastDate = group->lastMessageDate();
            if (later(created, lastFull) && !line->isDeviceUser() && !line->systemValue() && updateMode_ == 1 &&
                ((lastDate && created && *lastDate < *created) || group->unreadCountValue() != 0)) {
                line->setUnreadValue(true);
                unreadChanged = true;
            }
        }
        if (line->group() != group) group->addLinesObject(line);

        auto last = group->lastMessage();
        // Either comparison is enough, so a line can also take over when the group's own date and
        // its last message's date disagree.
        const bool candidate = !last || (group->lastMessageDate() && notEarlier(line->createdAt(), group->lastMessageDate())) ||
                               notEarlier(line->createdAt(), last->createdAt());
        if (candidate && !line->systemValue() && !(line->pendingValue() && line->failedUploadingValue())) {
            // Written only when different, so that a page that brings nothing new changes nothing.
            if (group->lastMessage() != line) group->setLastMessage(line);
            if (group->lastMessageDate() != line->createdAt()) group->setLastMessageDate(line->createdAt());
            if (group->lastMessageId() != line->lineId()) group->setLastMessageId(line->lineId());
        }
        auto blurb = line->messageBlurb();
        // The detail text follows the line whose date is now the group's last date; an empty blurb
        // leaves the earlier text.
        if (line->createdAt() && line->createdAt() == group->lastMessageDate() && !line->systemValue() && blurb &&
            !blurb->empty()) {
            group->safeSetStringWithValueForKeyClearIfNil(*blurb, "detail", false);
        }
        if (inserted || line->hasChanges()) changed = true;
    }
    group->refreshLocally();
    group->updateUnreadCount();
    group->updateFailedFlag();

    // Read once, so that the save rule and the gap fetch below act on the same answer even if a
    // like arrives between them.
    const bool like = setAFavoriteWhileProcessing_;
    applySaveRule(*this, group->hasChanges() || changed, like, updateMode_,
                  [groupId] { HXOperationHandlers::updateMessagesForGroup(groupId); });
    unlock(lineLock);
    if (gap && !like) {
        // A newest page starts the chain at 25, and each older page passes on one less: 25, 24,
        // down to 1, whose follower would get 0 and is not fetched. That makes at most 25 older
        // pages, or 500 messages.
        const int pagesLeft = updateMode_ == 1 ? kGapPagesToFill : gapPagesLeft_ - 1;
        const auto oldest = oldestMessageId(*page);
        if (oldest && pagesLeft > 0) {
            auto older = std::make_shared<HXUpdateVidavAvssagesOperation>();
            older->setGroupId(groupId);
            // Mode 0 keeps the older messages from being marked unread.
            older->setUpdateMode(0);
            older->gapPagesLeft_ = pagesLeft;
            HXAPIClient::sharedV3Client().getPathParametersAndOperation(
                "groups/" + Net::URLEncoding::percentEncodedPathSegment(groupId) + "/messages", {{"before_id", *oldest}}, older);
        }
    }
    if (unreadChanged) NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged, nullptr);
}
