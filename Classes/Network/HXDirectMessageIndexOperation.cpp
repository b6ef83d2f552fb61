/*
 * Merges one page of the chat list into the stored partners and then decides whether to ask for
 * the page after it. The spawn functions go through HXIndexPaging::spawnPage with the "chats"
 * path; performOperation later reads the answer, updates the users, saves once for the whole page
 * and spawns page + 1 when more is needed. Runs share two values in the user defaults: the time of
 * the last full refresh, which decides what counts as unread, and a flag that the end of the list
 * has been reached. A common lock is held while a page is merged.
 */
#include "Classes/Network/HXDirectMessageIndexOperation.h"

#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXUser.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXIndexPaging.h"
#include "Classes/Network/HXOperationHandlers.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSONValue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <charconv>

namespace {

constexpr double kSevenDays = 7 * 24 * 60 * 60;

using HXIndexPaging::child;

// A number, or a text of digits, as a whole number; 0 otherwise.
std::int64_t integerValue(const nlohmann::json* value) {
    if (value == nullptr) return 0;
    if (value->is_number()) return JSONValue::longLongValue(*value);
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        std::int64_t result = 0;
        auto begin = text.data();
        while (begin < text.data() + text.size() && *begin == ' ') ++begin;
        // from_chars leaves result at 0 when no digits follow or the number doesn't fit, and stops
        // at the first other character: " 12ab" gives 12.
        std::from_chars(begin, text.data() + text.size(), result);
        return result;
    }
    return 0;
}

}  // namespace

NSLock& HXDirectMessageIndexOperation::dmIndexLock() {
    // Created on first use and never deleted, so an operation still running while the process
    // exits doesn't meet a destroyed lock.
    static NSLock* lock = new NSLock;
    return *lock;
}

std::shared_ptr<HXDirectMessageIndexOperation> HXDirectMessageIndexOperation::spawnForPagePageSizeWithDelegate(
    std::int32_t page, std::int32_t pageSize, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return HXIndexPaging::spawnPage<HXDirectMessageIndexOperation>(HXAPIClient::sharedClient(), "chats", page, pageSize, std::move(delegate));
}

std::shared_ptr<HXDirectMessageIndexOperation> HXDirectMessageIndexOperation::spawnForRecentWithDelegate(
    std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return spawnForPagePageSizeWithDelegate(1, 20, std::move(delegate));
}

std::shared_ptr<HXDirectMessageIndexOperation> HXDirectMessageIndexOperation::spawnCatchingUpSinceWithDelegate(
    double since, std::weak_ptr<HXBaseOperationDelegate> delegate) {
    return HXIndexPaging::spawnPage<HXDirectMessageIndexOperation>(HXAPIClient::sharedClient(), "chats", 1, 20,
                                                                   std::move(delegate), since);
}

void HXDirectMessageIndexOperation::performOperation() {
    HXLog("performing dm list operation");
    NSLock& indexLock = dmIndexLock();
    // Without the lock the operation ends with nothing merged and failed unchanged. From here on
    // each way out has to unlock by hand, so a new early return needs its own unlock.
    if (!tryLock(indexLock)) return;
    auto& defaults = NSUserDefaults::standardUserDefaults();

    const nlohmann::json* response = child(payloadToProcess, "response");
    const nlohmann::json* list = response ? child(*response, "chats") : nullptr;
    if (list == nullptr || !list->is_array()) {
        // A 200 answer without a list isn't a failure, but it ends the paging. A missing request
        // counts as status 0 and therefore as failed.
        const int status = httpRequest ? httpRequest->statusCode() : 0;
        if (status != 200) failed = true;
        unlock(indexLock);
        return;
    }
    usersReturned = static_cast<std::int32_t>(list->size());
    const double lastFullRefresh = defaults.floatForKey(kHXTimeLastDidFullRefresh);
    const double nowSeconds = Date::now().timeIntervalSince1970();

    // A catch-up reads on while every conversation of a full page was active since its start.
    bool reachedOlderConversation = false;
    if (usersReturned < 1) {
        // An empty first page means there is nothing to fill in, so the refresh time starts now
        // and conversations that appear later can be marked unread.
        if (lastFullRefresh == 0 && page == 1) {
            defaults.setObjectForKey(static_cast<float>(nowSeconds), kHXTimeLastDidFullRefresh);
            defaults.synchronize();
        }
    } else {
        // The ids of the whole page are gathered first, so the cache is primed in one call before
        // the loop below asks for users one at a time.
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& entry : *list) {
            const auto* other = child(entry, "other_user");
            if (const auto* id = other ? child(*other, "id") : nullptr) ids.push_back(*id);
        }
        HXUser::primeCacheWithIds(ids);
        bool unreadChanged = false;
        for (const auto& entry : *list) {
            const auto* other = child(entry, "other_user");
            const auto* id = other ? child(*other, "id") : nullptr;
            // A skipped entry still counts in usersReturned, so it can't make a full page look
            // like the last one.
            if (id == nullptr) continue;
            auto user = HXUser::fetchOrInsertWithId(*id);
            if (user) {
                // What the store knew before this answer: the partner's own "last_message" date,
                // read just below, would otherwise always equal the entry's and hide its news.
                const auto lastDate = user->lastMessageDate();
                user->updateWithDictionary(*other);
                const std::int64_t updated = integerValue(child(entry, "updated_at"));
                bool messagesAsked = false;
                // A missing or unreadable "updated_at" gives 0 and skips the news below; in a
                // catch-up the same 0 counts as older than the gap.
                if (updated >= 1) {
                    const Date date = Date::dateWithTimeIntervalSince1970(static_cast<double>(updated));
                    // Only a strictly later date is news: with 1000 stored, an entry of 1000
                    // changes nothing here and one of 1001 goes on. A partner with no stored date
                    // takes any entry.
                    if (!lastDate || date > *lastDate) {
                        user->setLastMessageDate(date);
                        if (!user->showInInboxValue()) user->setShowInInboxValue(true);
                        const auto* lastMessage = child(entry, "last_message");
                        const auto* text = lastMessage ? child(*lastMessage, "text") : nullptr;
                        const auto* picture = lastMessage ? child(*lastMessage, "picture_url") : nullptr;
                        std::optional<std::string> detail;
                        // Text wins over a picture. With neither, detail stays empty and the
                        // stored line is kept.
                        if (text && text->is_string() && !text->get_ref<const std::string&>().empty()) {
                            detail = text->get<std::string>();
                        } else if (picture && picture->is_string()) {
                            detail = NSLocalizedString("photo-attached-blurb");
                        }
                        if (detail && user->detail() != detail) user->setDetail(detail);
                        const auto* messageId = lastMessage ? child(*lastMessage, "id") : nullptr;
                        // A last message already in the store brings neither an unread mark nor a
                        // load.
                        if (messageId && !messageId->is_null() && !HXDirectMessage::messageWithId(*messageId)) {
                            const double lastSeconds = date.timeIntervalSince1970();
                            // With no full refresh recorded, nothing is marked, or the first fill
                            // would show old conversations as unread. With a refresh at 1000, a
                            // chat of 1200 is marked and one of 900 isn't. A count above 0 is left
                            // alone, as is a conversation on screen.
                            if (lastFullRefresh != 0 && lastSeconds > lastFullRefresh && user->unreadCountValue() == 0 &&
                                !user->isUserShowing()) {
                                user->setUnreadCountValue(1);
                                unreadChanged = true;
                            }
                            // Conversations quiet for seven days or more keep their new date and
                            // detail line but load no messages here.
                            if (lastSeconds > nowSeconds - kSevenDays) {
                                if (auto userId = user->userId()) HXOperationHandlers::updateMessagesForUser(*userId);
                                messagesAsked = true;
                            }
                        }
                    }
                }
                if (catchUpSince) {
                    // As for groups: the newest message may be in while earlier ones of the gap
                    // are not, so every conversation active since the gap began fetches its page.
                    if (static_cast<double>(updated) < *catchUpSince) {
                        // The rest of the page is still merged; only the next page is dropped.
                        // With a gap start of 5000, an entry of 4900 ends the reading and one of
                        // exactly 5000 is still fetched.
                        reachedOlderConversation = true;
                    } else if (!messagesAsked) {
                        if (auto userId = user->userId()) HXOperationHandlers::updateMessagesForUser(*userId);
                    }
                }
                // This count decides both whether the page is saved and whether paging goes on.
                if (user->isInserted() || user->isUpdated()) ++usersUpdated;
            }
            HXUser::flushCache();
        }
        if (usersUpdated > 0) {
            preSaveTime = now();
            HXDataManager::sharedInstance().save();
            postSaveTime = now();
            // Posted after the save, so a listener that reads the store finds the new marks.
            if (unreadChanged) NSNotificationCenter::defaultCenter().postNotificationName(kHXUnreadCountChanged);
        }
    }

    // A short page, say 12 of 20, is the end of the list. The flag is kept in the defaults, so
    // later runs know that the whole list was read once.
    if (!failed && usersReturned < pageSize) {
        defaults.setBoolForKey(true, kHXTimeLastDidFullRefreshDMs);
        defaults.synchronize();
    }
    const bool catchUpReadsOn = catchUpSince && !failed && usersReturned == pageSize && !reachedOlderConversation;
    // Until the flag is set, paging goes on whatever changed. Once it is set, 3 changed users of
    // 20 end it, while 20 of 20 suggest more changes further down and read on. A short page can't
    // have pageSize changes, so it ends here.
    if (!catchUpReadsOn && usersUpdated != pageSize && defaults.boolForKey(kHXTimeLastDidFullRefreshDMs)) {
        unlock(indexLock);
        return;
    }
    // The delegate and the unchanged gap start travel with the next page, so every page of a
    // catch-up measures against the same moment.
    HXIndexPaging::spawnPage<HXDirectMessageIndexOperation>(HXAPIClient::sharedClient(), "chats", page + 1, pageSize,
                                                            std::weak_ptr<HXBaseOperationDelegate>(delegate()), catchUpSince);
    spawnedAnotherRequest = true;
    unlock(indexLock);
}
