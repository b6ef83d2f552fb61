/*
 * Merges one answer about a direct conversation in two stages: first the page of messages with the
 * partner's summary (last message, detail text, unread count), then the read receipt. Each stage
 * takes the message lock for itself. A favorite event can arrive at any moment and sets an atomic
 * flag, which is tested before the merge, at its save and before the read mark is written. When a
 * page does not join up with the stored messages, a new operation is sent for the page before it,
 * with a smaller allowance each time.
 */
#include "Classes/Network/HXUpdateUserDirectMessagesOperation.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXGroupsIndexOperation.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Network/HXUpdateMessagesMergeSupport.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <unordered_map>

using namespace HXUpdateMessagesMergeSupport;

namespace {
// The result points into the payload, so it holds only while the payload is left unchanged.
const nlohmann::json* responseField(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto response = payload.find("response");
    if (response == payload.end() || !response->is_object()) return nullptr;
    auto it = response->find(key);
    return it == response->end() ? nullptr : &*it;
}
}  // namespace

HXUpdateUserDirectMessagesOperation::HXUpdateUserDirectMessagesOperation() {
    NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kHXEventFavoriteEvent, nullptr,
                                                      [this](const NSNotification&) { favoriteWasSet(); });
}

HXUpdateUserDirectMessagesOperation::~HXUpdateUserDirectMessagesOperation() {
    // The observer's callback holds a bare pointer to this operation, so it must be removed under
    // the same key before the object goes away.
    NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void HXUpdateUserDirectMessagesOperation::pageBackFrom(const nlohmann::json& page) {
    // A newest page grants 25. The older pages then run with 25, 24 and so on down to 1, and the
    // one with 1 computes 0 and stops, which makes 25 older pages at most.
    const int pagesLeft = updateMode_ == 1 ? kGapPagesToFill : gapPagesLeft_ - 1;
    const auto oldest = oldestMessageId(page);
    if (!oldest || pagesLeft <= 0) return;
    auto older = std::make_shared<HXUpdateUserDirectMessagesOperation>();
    older->setUserId(userId_);
    // Mode 0 keeps older messages from being marked unread, and lets their changes be saved even
    // if a like is in flight.
    older->setUpdateMode(0);
    older->gapPagesLeft_ = pagesLeft;
    HXAPIClient::sharedV3Client().getPathParametersAndOperation(
        "direct_messages", {{"other_user_id", userId_}, {"before_id", *oldest}}, older);
}

void HXUpdateUserDirectMessagesOperation::performOperation() {
    const std::string userId = userId_;
    // A like made before the merge began may be missing from this newest page, so a new one is
    // asked for and this one is left unmerged.
    if (setAFavoriteWhileProcessing_ && updateMode_ == 1) {
        HXOperationHandlers::updateMessagesForUser(userId);
        return;
    }
    // No request at all counts as status 0 and so as a failure. 304 and 404 go on, since a receipt
    // may still have to be applied.
    const int status = httpRequest ? httpRequest->statusCode() : 0;
    if (status != 200 && status != 304 && status != 404) {
        failed = true;
        return;
    }
    auto partner = HXUser::userWithMessagesById(userId);
    if (!partner) return;

    const nlohmann::json* page = responseField(payloadToProcess, "direct_messages");
    if (page && page->is_array() && !page->empty()) {
        auto keys = keyListsForPage(*page);
        NSLock& messageLock = HXDirectMessage::messageLock();
        lock(messageLock);
        partner->refreshLocally();

        std::vector<std::shared_ptr<HXDirectMessage>> found;
        if (auto objects = HXDataManager::sharedInstance().entitiesPredicateKeyVariablesPrefetchSortDescriptorsFetchLimit(
                "HXDirectMessage", "loadedAsFavorite == NO AND (directMessageId IN $IDS OR sourceGuid in $SOURCE_GUIDS)",
                {{"IDS", textList(keys.ids)}, {"SOURCE_GUIDS", textList(keys.guids)}}, {}, {}, 0)) {
            for (const auto& object : *objects) {
                if (auto message = std::dynamic_pointer_cast<HXDirectMessage>(object)) found.push_back(message);
            }
        }
        // A full page that shares nothing with what is stored leaves a gap between them. The stored
        // messages were received and stay: the older pages are fetched until the gap closes.
        const bool gap = found.empty() && !partner->directMessages().empty() && page->size() == 20 &&
                         (updateMode_ == 1 || gapPagesLeft_ > 0);
        // Each stored message is entered under both its id and its guid, so one map serves both
        // lookups below.
        std::unordered_map<std::string, std::shared_ptr<HXDirectMessage>> known;
        for (const auto& message : found) {
            if (auto id = message->directMessageId()) known[*id] = message;
            if (auto guid = message->sourceGuid()) known[*guid] = message;
        }
        const double lastFull = NSUserDefaults::standardUserDefaults().floatForKey(kHXTimeLastDidFullRefresh);
        const bool onScreen = partner->isUserShowing();

        bool changed = false;
        bool unreadChanged = false;
        for (const auto& item : *page) {
            // Counts every entry of the page, including those skipped for want of an id.
            ++itemsAdded;
            auto id = messageId(item);
            if (!id) continue;
            auto guid = sourceGuid(item);
            std::shared_ptr<HXDirectMessage> message;
            if (auto it = known.find(*id); it != known.end()) message = it->second;
            // A message still stored under its client guid "g1" comes back as id "80" with
            // source_guid "g1". The id finds nothing, the guid finds the stored row, and that row
            // is updated instead of a second one being inserted.
            if (!message && guid) {
                if (auto it = known.find(*guid); it != known.end()) message = it->second;
            }
            // The page fetch leaves out rows loaded as favorites, so the id is looked up once more
            // before anything is inserted.
            if (!message) message = HXDirectMessage::messageWithId(*id);
            bool inserted = false;
            if (message) {
                message->refreshLocally();
            } else {
                message = std::dynamic_pointer_cast<HXDirectMessage>(HXDirectMessage::insertInDefaultManagedObjectContext());
                if (!message) continue;
                inserted = true;
            }
            message->updateWithDictionary(item);
            message->safeSetBooleanWithValueForKeyDefaultIfNil(false, "loadedAsFavorite", false);
            // Entered again so that a repeat of this message later in the page meets the same row.
            known[*id] = message;
            if (guid) known[*guid] = message;

            if (inserted && !onScreen) {
                const auto created = message->createdAt();
                const auto lastDate = partner->lastMessageDate();
                // Take a last full refresh at 100 and a partner's last message at 200. A partner's
                // message of 250 is marked unread, one of 150 only if the partner already has
                // unread messages, and one of 90 not at all.
                if (later(created, lastFull) && !message->isDeviceUser() && !message->systemValue() && updateMode_ == 1 &&
                    ((lastDate && created && *lastDate < *created) || partner->unreadCountValue() != 0)) {
                    message->setUnreadValue(true);
                    unreadChanged = true;
                }
            }
            if (!message->trustedLineValue()) message->setTrustedLineValue(true);
            if (message->failedUploadingValue()) message->setFailedUploadingValue(false);
            // A row that was already stored counts only when it has changes, which is why the two
            // flags above are tested before they are set.
            if (inserted || message->hasChanges()) changed = true;
            // A message not yet tied to the partner is attached here, and that also brings the
            // conversation back into the inbox.
            if (message->user() != partner) {
                partner->addDirectMessagesObject(message);
                if (!partner->showInInboxValue()) partner->setShowInInboxValue(true);
            }
            // Works for any order of the page: an older message fails the date test, while an
            // equal date passes, so the current last message can have its fields refreshed.
            if (notEarlier(message->createdAt(), partner->lastMessageDate()) && !message->systemValue() &&
                !(message->pendingValue() && message->failedUploadingValue())) {
                // Written only when different, so that a page that brings nothing new changes nothing.
                if (partner->lastMessage() != message) partner->setLastMessage(message);
                if (partner->lastMessageId() != message->directMessageId()) partner->setLastMessageId(message->directMessageId());
                if (partner->lastMessageDate() != message->createdAt()) partner->setLastMessageDate(message->createdAt());
                // Only a message from the other side may supply the conversation's picture.
                if (!message->isDeviceUser() && message->avatarUrl()) {
                    partner->safeSetStringWithValueForKeyClearIfNil(NSStringHXAdditions::previewPhotoUrl(*message->avatarUrl()),
                                                                   "avatarUrl", false);
                }
            }
            auto blurb = message->messageBlurb();
            // The detail text comes from a message dated exactly as the last one, so older pages
            // leave it alone, and an empty blurb keeps the previous text.
            if (message->createdAt() && message->createdAt() == partner->lastMessageDate() && !message->systemValue() &&
                blurb && !blurb->empty() && !message->hiddenValue()) {
                partner->safeSetStringWithValueForKeyClearIfNil(*blurb, "detail", false);
            }
        }
        // Counted after the loop, so that the unread marks just set are included.
        const std::int64_t unread = partner->lookupNumberOfUnreadMessages();
        if (unread != partner->unreadCountValue()) {
            partner->setUnreadCountValue(unread);
            changed = true;
            unreadChanged = true;
        }
        // Read once, so that the save rule and the paging below act on the same answer even if a
        // like arrives between them.
        const bool like = setAFavoriteWhileProcessing_;
        applySaveRule(*this, partner->hasChanges() || changed, like, updateMode_,
                      [userId] { HXOperationHandlers::updateMessagesForUser(userId); });
        unlock(messageLock);
        // The gap was judged before the merge, as afterwards the page's own messages are among the
        // stored ones. After a dropped merge no older page is asked for; the fresh refresh judges
        // the gap anew.
        if (gap && !like) pageBackFrom(*page);
        // Posted after the unlock, so observers do not run while this operation holds the message
        // lock.
        if (unreadChanged) NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged, nullptr);
        // The merge may have been dropped with the context: look the partner up again.
        partner = HXUser::userWithId(userId);
        if (!partner) return;
    }

    // The read receipt.
    if (const auto* code = responseField(payloadToProcess, "statusCode"); code && code->is_number() && JSONValue::doubleValue(*code) == 304) {
        return;
    }
    const nlohmann::json* receipt = responseField(payloadToProcess, "read_receipt");
    if (!receipt || !receipt->is_object() || !receipt->contains("read_at")) return;
    // The message id is wrapped as a "source_guid" just to reuse that function's test: a text
    // passes, while a number or a missing id gives none and ends the receipt.
    auto receiptId = sourceGuid({{"source_guid", receipt->value("message_id", nlohmann::json())}});
    if (!receiptId) return;
    auto receiptMessage = HXDirectMessage::messageWithId(*receiptId);
    // A receipt for a message that is not stored is dropped.
    if (!receiptMessage) return;
    auto markedId = partner->lastReadIdByOtherUser();
    if (markedId && *markedId == *receiptId) return;
    if (markedId) {
        auto marked = HXDirectMessage::messageWithId(*markedId);
        // The read mark never moves back.
        if (marked && marked->createdAt() && receiptMessage->createdAt() && *receiptMessage->createdAt() < *marked->createdAt()) {
            return;
        }
    }
    // Tested afresh, because a like may have come in since the merge.
    if (setAFavoriteWhileProcessing_) return;
    // Stays empty when the value is neither a number nor a readable text; the message is then
    // still marked read, but without a date. A text such as "1500.5" is read as seconds since
    // 1970.
    std::optional<Date> readAt;
    const auto& value = (*receipt)["read_at"];
    if (value.is_number()) readAt = Date::dateWithTimeIntervalSince1970(value.get<double>());
    if (value.is_string()) {
        try {
            readAt = Date::dateWithTimeIntervalSince1970(std::stod(value.get<std::string>()));
        } catch (...) {
        }
    }
    NSLock& messageLock = HXDirectMessage::messageLock();
    lock(messageLock);
    partner->markMessageReadWithIdAndDate(*receiptId, readAt);
    unlock(messageLock);
}
